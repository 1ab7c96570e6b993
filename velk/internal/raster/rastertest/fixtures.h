#pragma once

#include <atomic>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string_view>
#include <tuple>
#include <vector>

#include "velk/internal/scene/scene.h"

namespace velk::raster::rastertest {

// How a synthetic glyph is stored.
enum class GlyphKind : std::uint8_t {
  Mask,      // one coverage byte per pixel, in the mask atlas
  Subpixel,  // red, green and blue coverages, in the colour atlas
  Colour,    // a premultiplied colour picture (an emoji), in the colour atlas
};

// Glyph bitmaps made without a text engine: letters of a 5 × 7 pixel font
// drawn with anti-aliased edges at any size (subpixel ones sampled a third
// of a pixel apart per channel) and round colour faces standing for emoji,
// placed in a mask atlas and a colour atlas as the text engine places them.
// Used on one thread at a time.
class GlyphAtlas {
 public:
  scene::Atlas Mask{1, 1024, 1024};
  scene::Atlas Colour{4, 1024, 1024};

  // Points the scene's atlases here.
  void Attach(scene::Scene& s);
  // The glyph of a letter (a–z, A–Z drawn as a–z, "." and ","; anything else
  // blank) whose font pixel measures `size` / 8 pixels, or of a face when
  // kind is Colour (the letter picks its colours). X and Y are 0; Color is
  // opaque black. Made once per letter, size and kind.
  scene::Glyph Letter(char ch, float size, GlyphKind kind = GlyphKind::Mask);
  // How far the pen moves after a letter of this size.
  static float Advance(float size) { return 6 * size / 8; }
  // Appends the glyphs of `text` with the pen starting at (x, y) (the top of
  // the letters) to s.Glyphs and returns their glyph-run op; spaces advance
  // the pen only.
  scene::Op Text(scene::Scene& s, std::string_view text, float x, float y, float size, scene::Color c,
                 GlyphKind kind = GlyphKind::Mask, bool thin = false);

 private:
  std::map<std::tuple<char, float, GlyphKind>, scene::Glyph> made_;
};

// The process's shared glyph atlas of the corpus.
GlyphAtlas& SharedGlyphs();

// A w × h "photograph": a sky gradient, a sun, hills and a lake, opaque,
// with pixels of exactly w·h·4 bytes in an allocation of that size.
std::shared_ptr<scene::Image> Photo(std::int64_t w, std::int64_t h);
// A 12 × 12 sprite of hard-edged pixels with a transparent surround.
std::shared_ptr<scene::Image> Sprite();
// A w × h image of one premultiplied colour (red, green, blue, alpha bytes).
std::shared_ptr<scene::Image> Solid(std::int64_t w, std::int64_t h, scene::Color premultiplied);

// What a TestEffect's fallbacks were asked.
struct EffectLog {
  struct Begin {
    scene::Rect Rect;
    scene::Float4 Radii{};
    std::int64_t ColoursBefore = 0;  // Color calls made before this Begin
  };
  std::mutex Mu;
  std::vector<Begin> Begins;  // guarded by Mu
  std::atomic<std::int64_t> Colours{0};
  std::atomic<bool> ColourBeforeBegin{false};

  std::vector<Begin> Snapshot();
};

// An effect whose CPU fallback paints a known function of the point and the
// backdrop (Expected), records its Begin calls in `log` and is safe to call
// from several threads. With `backdrop` it reads the blurred backdrop and
// frosts it: 0.6 of the backdrop and 0.4 of white, opaque. Without, it
// paints diagonal bands of two colours at the given alpha (premultiplied).
std::shared_ptr<scene::Effect> TestEffect(bool backdrop, std::shared_ptr<EffectLog> log, float alpha = 1);
// The colour TestEffect paints at (x, y).
scene::Float4 TestEffectColour(bool backdrop, float alpha, float x, float y, const scene::BackdropImage* b);

}  // namespace velk::raster::rastertest
