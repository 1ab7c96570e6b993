// Computed style: the 22 presentation properties in force on an element,
// from its parent's computed style and its own declarations (Elem::Props).
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "velk/internal/svg/values.h"
#include "velk/internal/svg/xml.h"

namespace velk::svg {

// Paint kinds, as specified and as compiled (a compiled paint's URL is a
// gradient).
inline constexpr uint8_t kPaintNone = 0;
inline constexpr uint8_t kPaintColor = 1;
inline constexpr uint8_t kPaintCurrent = 2;  // the caller's colour
inline constexpr uint8_t kPaintURL = 3;
inline constexpr uint8_t kPaintGradient = 3;

// A paint as specified.
struct PaintSpec {
  uint8_t Kind = kPaintNone;
  Rgba Color;                    // of kind Color, or of a URL's fallback
  std::string_view ID;           // of kind URL; views the parsed value
  uint8_t Fallback = kPaintNone;  // a URL's fallback kind: none, colour or current
  friend bool operator==(const PaintSpec&, const PaintSpec&) = default;
};

// The computed style. String views view the declarations' values, which live
// as long as the element tree.
struct Style {
  PaintSpec Fill{.Kind = kPaintColor, .Color = {0, 0, 0, 1}};
  PaintSpec Stroke;
  double FillOpacity = 1;
  double StrokeOpacity = 1;
  bool FillEvenOdd = false;
  bool ClipEvenOdd = false;
  double StrokeWidth = 1;
  double MiterLimit = 4;
  uint8_t Cap = 0;   // 0 butt, 1 round, 2 square
  uint8_t Join = 0;  // 0 miter, 1 round, 2 bevel
  // Dash lengths; null for a solid stroke. Shared, as a list inherits by
  // every descendant unchanged.
  std::shared_ptr<const std::vector<double>> Dashes;
  double DashOffset = 0;
  Rgba Color;              // in force only with ColorSet
  bool ColorSet = false;
  bool Visible = true;
  bool StrokeFirst = false;
  double Opacity = 1;
  bool Display = true;
  std::string_view ClipPath;  // an id; empty for none
  std::string_view Mask;      // an id; empty for none
  bool MaskAlpha = false;
  PaintSpec StopColor{.Kind = kPaintColor, .Color = {0, 0, 0, 1}};
  double StopOpacity = 1;

  // Copies the property `name`'s computed value from `parent`.
  void Inherit(std::string_view name, const Style& parent);
};

// Dash lists parsed once per declaration (and viewport diagonal), so that an
// element whose style is computed again, through use, shares its list.
class DashCache {
 public:
  std::shared_ptr<const std::vector<double>> Get(const std::string& value, double diag);

 private:
  struct Entry {
    double diag;
    std::shared_ptr<const std::vector<double>> dashes;
  };
  std::unordered_map<const std::string*, Entry> entries_;
};

// The initial style, parent of the root element.
Style InitialStyle();

// e's style under `parent` in a vw × vh viewport (percentages of stroke
// widths and dashes resolve against its diagonal sqrt((vw² + vh²) / 2),
// saturating at the largest double).
Style ComputeStyle(const Elem& e, const Style& parent, double vw, double vh, DashCache* dashes = nullptr);

// A paint value; none when invalid. The id views `value`.
std::optional<PaintSpec> ParsePaint(std::string_view value);
// The id of a local reference url(#id), or empty. Views `value`.
std::string_view URLID(std::string_view value);

// For the cascade: the viewports in which declaring `value` for the
// presentation property number `prop` (css.h) can change a computed style,
// one bit each: 1 where the viewport's diagonal is 0, 2 where it is positive.
// 0 when it never can; 3 when it always can.
uint8_t DeclValidity(int prop, std::string_view value);

}  // namespace velk::svg
