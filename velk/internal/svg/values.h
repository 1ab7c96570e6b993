// Value syntax of SVG attributes and properties: colours, numbers, opacities,
// lengths, dash lists, viewBox and preserveAspectRatio, and the matrix that
// fits a view box into a viewport. Each parser says whether its input was
// valid; callers drop what is not.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string_view>
#include <vector>

#include "velk/internal/svg/geom.h"

namespace velk::svg {

// A colour: four channels in 0..1, not premultiplied.
struct Rgba {
  double R = 0, G = 0, B = 0, A = 0;
  friend bool operator==(const Rgba&, const Rgba&) = default;
};

// How a view box fits a viewport: `None` stretches it in both directions;
// otherwise it is scaled uniformly, aligned by AX and AY (0 Min, 0.5 Mid,
// 1 Max), to fit inside (meet) or to cover (`Slice`). The default is
// xMidYMid meet.
struct Aspect {
  bool None = false;
  double AX = 0.5;
  double AY = 0.5;
  bool Slice = false;
  friend bool operator==(const Aspect&, const Aspect&) = default;
};

// Any colour form the renderer accepts: #hex, rgb()/rgba(), hsl()/hsla(),
// "transparent" and the 148 named colours, an ICC colour suffix ignored.
std::optional<Rgba> ParseColor(std::string_view value);
// The digits after "#": 3, 4, 6 or 8 hex digits.
std::optional<Rgba> ParseHex(std::string_view digits);
// The arguments of a colour function (the text inside its parentheses),
// split at commas and white space; "a b c / d" gives four. None when a "/"
// stands anywhere else. The pieces view into `text`.
std::optional<std::vector<std::string_view>> ColorArgs(std::string_view text);
std::optional<Rgba> ParseRGB(std::span<const std::string_view> args);
std::optional<Rgba> ParseHSL(std::span<const std::string_view> args);
// A named colour (lowercase name) as 0xRRGGBB.
std::optional<uint32_t> NamedColor(std::string_view name);

// Exactly one number, white space around it trimmed.
std::optional<double> ParseNumber(std::string_view value);
// A number or a percentage, clamped to 0..1; `def` when it is neither.
double ParseOpacity(std::string_view value, double def);
// A number with an optional unit right after it (px, %, pt, pc, in, cm, mm,
// q, em, rem, ex; any letter case), in user units; percentages of `ref`.
std::optional<double> ParseLength(std::string_view value, double ref);
// A dash list: even count, non-negative, positive sum; empty for a solid
// stroke ("none", an invalid list or a zero sum).
std::vector<double> ParseDashes(std::string_view value, double ref);
// Four numbers x y w h, w and h above 0.
std::optional<Box> ParseViewBox(std::string_view value);
Aspect ParseAspect(std::string_view value);
// The matrix that fits view box `vb` into a `w` × `h` viewport.
Matrix ViewBoxTransform(const Box& vb, const Aspect& aspect, double w, double h) noexcept;

}  // namespace velk::svg
