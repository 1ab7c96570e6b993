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
#include "velk/internal/text/function_ref.h"
#include "velk/internal/text/layout.h"
#include "velk/internal/text/style.h"

namespace velk::scene {
struct TextParams;
}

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

// A coverage mask as a Mask draw function returns it: W × H bytes, rows of
// W bytes, one byte of coverage a pixel.
struct MaskBitmap {
  int W = 0, H = 0;
  std::vector<uint8_t> Pix;
};

struct FontMetrics {
  float Ascent = 0;
  float Descent = 0;
  float LineHeight = 0;
};

// The text system. Every public operation holds the system's one lock for
// its whole run, except Baseline and JoinsGlyphs once the engine is made
// (their answers depend on nothing that changes); any thread may call them
// (in practice the main thread, and Preload a background one).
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
  // A new layout of `p` that keeps what it can of `before`, a layout a text
  // system made of the same request with other text (the text before an
  // edit): the paragraphs, and the lines of a paragraph, ahead of the first
  // difference are taken over where nothing after them can change them, and
  // only the rest is shaped. The answer is the layout Shape(p) gives. When
  // `before` is the last reference to its layout, the lines are moved out of
  // it rather than copied.
  LayoutRef Shape(const Params& p, std::shared_ptr<const text::Layout> before);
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

  // The strokes of an underline (DecorationUnderline) or strikethrough over
  // the glyphs [i, j) of a line, for the layout drawn with its origin at
  // (x, y) points at `scale` pixels a point; a thickness above 0 (points)
  // replaces the engine's, snapped to whole pixels. Empty when nothing is
  // drawn.
  std::vector<Stroke> Decorate(const text::Layout* l, int line, int i, int j, float x, float y, float scale,
                               Decoration d, float thickness);

  // The frame cycle of the atlases: BeginFrame before painting; when Full
  // answers true after painting, MakeRoom and paint the whole frame again
  // (at most twice); then EndFrame.
  void BeginFrame();
  // Whether a placement in either atlas failed since the frame started or
  // since the last MakeRoom.
  bool Full();
  // Frees room in the atlases that ran full, keeping the images used in
  // this frame; the atlases grow as needed.
  void MakeRoom();
  // The image of one glyph at `scale` pixels a layout unit for a pen at x
  // (device pixels). Drawn with its top-left corner at (floor(x) + Left,
  // snapped baseline + Top). OK false: draw nothing.
  GlyphImage Glyph(const FontRef& font, uint32_t id, float scale, float x, Shade shade, bool subpixel);
  // One glyph of a batch: its font, ID, pen and shade.
  struct GlyphAsk {
    const FontRef* font = nullptr;  // not null; kept by the caller
    uint32_t id = 0;
    float x = 0;
    Shade shade = 0;
  };
  // Glyph for each ask at one scale, under one lock: out[i] answers asks[i]
  // (out holds at least as many).
  void Glyphs(std::span<const GlyphAsk> asks, float scale, bool subpixel, std::span<GlyphImage> out);
  // The mask-atlas image of a coverage mask identified by `key` (a hash of
  // what it shows). `draw` is called only when the mask is not placed yet,
  // with the system's lock held (so it must not call into this system); its
  // pixel list must hold W × H bytes. A mask seen in one frame only lives
  // on transient shelves; one that recurs within 8 frames is placed for good.
  GlyphImage Mask(uint64_t key, FunctionRef<MaskBitmap()> draw);
  // The engine's snapped baseline for a y position.
  float Baseline(float y);
  // The engine's coverage correction; also learns whether glyphs carry
  // subpixel coverage. Call it once per paint.
  scene::TextParams TextParams();

  // Whether the engine draws runs of overlapping glyphs as one image.
  bool JoinsGlyphs();
  // Whether two images, their top-left corners at (ax, ay) and (bx, by),
  // share an inked pixel.
  bool Shares(const GlyphImage& a, float ax, float ay, const GlyphImage& b, float bx, float by);
  // One image of the glyphs `ids` at pen xs (device pixels), their coverage
  // summed; Left and Top from floor(xs[0]) and the baseline.
  GlyphImage GlyphRun(const FontRef& font, std::span<const uint32_t> ids, std::span<const float> xs, float scale,
                      Shade shade, bool subpixel);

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
