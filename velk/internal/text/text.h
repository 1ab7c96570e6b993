// Package text: the text engine of the process. One text system, reached
// through Shared(), finds fonts, lays out text into lines of positioned
// glyphs (cached, with a byte budget and frame-driven eviction), and keeps
// glyph images in the scene's atlases; a platform engine does the shaping.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/internal/scene/atlas.h"
#include "velk/internal/text/boundaries.h"
#include "velk/internal/text/layout.h"
#include "velk/internal/text/style.h"

namespace velk::text {

class engine;
struct systemState;

// Linear-light value of every 8-bit sRGB channel value.
extern const std::array<float, 256> SRGBToLinear;

// A shading variant of a glyph image: 0 to 3 the text colour's lightness in
// quarters, 4 thickened, 5 flat (no font smoothing).
using Shade = uint8_t;

// Underline (0) or strikethrough (1).
using Decoration = uint8_t;
inline constexpr Decoration DecorationUnderline = 0;
inline constexpr Decoration DecorationStrikethrough = 1;

// One decoration stroke, device pixels, y down.
struct Stroke {
  float X0 = 0, X1 = 0, Top = 0, Bottom = 0;
  friend bool operator==(const Stroke&, const Stroke&) = default;
};

// Where one image lies in an atlas: the colour atlas when Colored or
// Subpixel is set, else the mask atlas.
struct GlyphImage {
  bool OK = false;  // false: draw nothing
  bool Colored = false;
  bool Subpixel = false;
  bool Thin = false;
  uint16_t X = 0, Y = 0, W = 0, H = 0;
  float Left = 0;  // from the whole-pixel pen x
  float Top = 0;   // from the baseline, negative above it
  friend bool operator==(const GlyphImage&, const GlyphImage&) = default;
};

struct FontMetrics {
  float Ascent = 0;
  float Descent = 0;
  float LineHeight = 0;
};

// The text system. Every public operation holds the system's one lock for
// its whole run; any thread may call them (in practice the main thread, and
// Preload a background one).
class System {
 public:
  ~System();
  System(const System&) = delete;
  System& operator=(const System&) = delete;

  // The layout of `p`, from the cache when an equal request was laid out
  // before; the same object for equal requests while it stays cached.
  LayoutRef Layout(const Params& p);
  // A new layout of `p`, never cached.
  LayoutRef Shape(const Params& p);
  // Ascent, descent and line height of the style's font.
  FontMetrics Metrics(const Style& style);
  // Grows whenever held layouts went stale (fonts, language, rendering).
  uint64_t Generation();
  // Layouts computed so far.
  uint64_t LayoutsMade();
  // Ends a frame of any window: advances the frame counter and evicts layouts.
  void EndFrame();
  void SetFontRendering(const std::string& a, const std::string& b, const std::string& c);
  void SetUIFamily(const std::string& family);
  void SetLanguage(const std::string& lang);
  std::string Language();
  // Adds fonts from font data; the engine's error is returned unchanged.
  base::Error RegisterFont(std::span<const uint8_t> data, const std::string& name);
  // The application's registered families, then the installed ones, each
  // group sorted by name.
  std::vector<FontFamily> FontFamilies();
  // Makes the engine and loads the default font, so that a first frame does
  // not wait for them.
  void Preload();

  // The mask atlas (one byte a pixel) and the colour atlas (four).
  scene::Atlas MaskAtlas;
  scene::Atlas ColorAtlas;

 private:
  friend struct systemTestPeer;
  friend std::unique_ptr<System> newSystem(std::function<std::unique_ptr<engine>()> make_engine);
  explicit System(std::function<std::unique_ptr<engine>()> make_engine);

  std::unique_ptr<systemState> s_;
};

// The process's text system, made on the first call.
System& Shared();

// A new text system whose engine `make_engine` makes on first need (the
// platform's engine when empty).
std::unique_ptr<System> newSystem(std::function<std::unique_ptr<engine>()> make_engine = {});

}  // namespace velk::text
