/*
 * Makes test fixtures without outside assets. It rasterises synthetic letters and faces into a
 * mask atlas and a colour atlas, cached per letter, size and kind, and turns strings into
 * glyph-run ops. It also draws premultiplied images into buffers of exact size. A test effect
 * paints a closed-form colour that tests can recompute. Each effect's Pixels factory makes a
 * testPixels that records Begin calls and counts Color calls in a shared EffectLog, using its
 * mutex and atomics.
 */
#include "velk/internal/raster/rastertest/fixtures.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/error.h"

namespace velk::raster::rastertest {

namespace {

// A 5 × 7 font: 35 cells per letter, rows top to bottom, '#' inked.
constexpr const char* kLetters[26] = {
    "...........###.....#.#####...#.####",  // a
    "#....#....#.##.##..##...##...#####.",  // b
    "...........###.#....#....#...#.###.",  // c
    "....#....#.##.##..###...##...#.####",  // d
    "...........###.#...#######.....###.",  // e
    "..##..#..#.#...###...#....#....#...",  // f
    "......#####...##...#.####....#.###.",  // g
    "#....#....#.##.##..##...##...##...#",  // h
    "..#........##....#....#....#...###.",  // i
    "...#........##....#....#.#..#..##..",  // j
    "#....#....#..#.#.#..##...#.#..#..#.",  // k
    ".##....#....#....#....#....#...###.",  // l
    "..........##.#.#.#.##.#.##...##...#",  // m
    "..........#.##.##..##...##...##...#",  // n
    "...........###.#...##...##...#.###.",  // o
    "..........####.#...#####.#....#....",  // p
    "...........##.##..##.####....#....#",  // q
    "..........#.##.##..##....#....#....",  // r
    "...........###.#.....###.....#####.",  // s
    ".#....#...###...#....#....#..#..##.",  // t
    "..........#...##...##...##..##.##.#",  // u
    "..........#...##...##...#.#.#...#..",  // v
    "..........#...##...##.#.##.#.#.#.#.",  // w
    "..........#...#.#.#...#...#.#.#...#",  // x
    "..........#...##...#.####....#.###.",  // y
    "..........#####...#...#...#...#####",  // z

};

// Cells are read row by row, so column 2 of row 1 is entry 7 of the letter's string. Out-of-range
// cells and unknown characters are blank; the period and comma are drawn here; uppercase letters
// are folded to lowercase.
bool inked(char ch, int col, int row) {
  if (col < 0 || col >= 5 || row < 0 || row >= 7) return false;
  if (ch == '.') return row == 6 && col == 2;
  if (ch == ',') return (row == 5 && col == 2) || (row == 6 && col == 1);
  if (ch >= 'A' && ch <= 'Z') ch = static_cast<char>(ch - 'A' + 'a');
  if (ch < 'a' || ch > 'z') return false;
  const char* cells = kLetters[ch - 'a'];
  return cells[row * 5 + col] == '#';
}

// The share of 4 × 4 samples of the pixel (x, y), moved by dx, that fall on
// ink when a font pixel measures `cell` and the letter starts one pixel in.
float letterCoverage(char ch, float cell, std::int64_t x, std::int64_t y, float dx) {
  // Samples are moved back one pixel so the letter starts one pixel into the glyph box. At cell 2,
  // pixel x = 3 with j = 0 gives sx = 2.125, which is column 1.
  int n = 0;
  for (int i = 0; i < 4; i++) {
    for (int j = 0; j < 4; j++) {
      const float sx = static_cast<float>(x) + (static_cast<float>(j) + 0.5f) / 4 + dx - 1;
      const float sy = static_cast<float>(y) + (static_cast<float>(i) + 0.5f) / 4 - 1;
      // Negative samples are skipped because the integer cast truncates toward zero, which would
      // map −0.5 to column 0 and ink the margin.
      if (sx < 0 || sy < 0) continue;
      if (inked(ch, static_cast<int>(sx / cell), static_cast<int>(sy / cell))) n++;
    }
  }
  return static_cast<float>(n) / 16;
}

std::uint8_t byteOf(float v) { return scene::ToByte(v); }

std::shared_ptr<scene::Image> exactImage(std::int64_t w, std::int64_t h) {
  auto img = std::make_shared<scene::Image>();
  img->W = w;
  img->H = h;
  // Exactly w·h·4 bytes: a read past either end leaves the allocation.
  img->Pix = std::vector<std::uint8_t>(static_cast<std::size_t>(w * h * 4));
  return img;
}

void put(scene::Image& img, std::int64_t x, std::int64_t y, float r, float g, float b, float a) {
  // Pixels are RGBA, row by row; the colour channels are premultiplied by alpha here.
  std::uint8_t* p = img.Pix.data() + (y * img.W + x) * 4;
  p[0] = byteOf(r * a);
  p[1] = byteOf(g * a);
  p[2] = byteOf(b * a);
  p[3] = byteOf(a);
}

// A linear ramp across the edge. d = 0 gives 0.5, d = −edge/2 gives 1 and d = +edge/2 gives 0, so
// negative d means inside.
float smooth(float edge, float d) { return std::clamp(0.5f - d / edge, 0.0f, 1.0f); }

}  // namespace

// Only pointers are stored, so this atlas must outlive any scene attached to it.
void GlyphAtlas::Attach(scene::Scene& s) {
  s.MaskAtlas = &Mask;
  s.ColorAtlas = &Colour;
}

scene::Glyph GlyphAtlas::Letter(char ch, float size, GlyphKind kind) {
  const auto key = std::make_tuple(ch, size, kind);
  // The cache key uses the exact float size, so sizes that differ in any bit make separate glyphs.
  if (auto it = made_.find(key); it != made_.end()) return it->second;
  const float cell = size / 8;
  // The box is 5 × 7 cells, rounded up, plus a 1-pixel margin on each side. Size 16 gives cell 2
  // and a 12 × 16 glyph.
  const auto w = static_cast<std::int64_t>(std::ceil(5 * cell)) + 2;
  const auto h = static_cast<std::int64_t>(std::ceil(7 * cell)) + 2;
  // Every kind except Mask goes into the four-byte colour atlas.
  scene::Atlas& atlas = kind == GlyphKind::Mask ? Mask : Colour;
  const auto at = atlas.Alloc(w, h);
  // A failed allocation is reported through base::Misusef.
  if (!at) base::Misusef("rastertest: the glyph atlas is full; make fewer sizes of letters");
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * atlas.BPP));
  for (std::int64_t y = 0; y < h; y++) {
    for (std::int64_t x = 0; x < w; x++) {
      std::uint8_t* p = px.data() + (y * w + x) * atlas.BPP;
      switch (kind) {
        case GlyphKind::Mask:
          p[0] = byteOf(letterCoverage(ch, cell, x, y, 0));
          break;
        case GlyphKind::Subpixel:
          p[0] = byteOf(letterCoverage(ch, cell, x, y, -1.0f / 3));
          p[1] = byteOf(letterCoverage(ch, cell, x, y, 0));
          p[2] = byteOf(letterCoverage(ch, cell, x, y, 1.0f / 3));
          // Alpha is the largest of the three channel coverages.
          p[3] = std::max({p[0], p[1], p[2]});
          break;
        case GlyphKind::Colour: {
          // A round face: a disc shaded from top to bottom, two eyes, a smile.
          const float cx = static_cast<float>(w) / 2, cy = static_cast<float>(h) / 2;
          // One pixel less than the half-size leaves a 1-pixel margin around the disc.
          const float rad = std::min(cx, cy) - 1;
          const float fx = static_cast<float>(x) + 0.5f - cx, fy = static_cast<float>(y) + 0.5f - cy;
          const float d = std::sqrt(fx * fx + fy * fy) - rad;
          const float disc = smooth(1, d);
          // One of five hues. For 'a' (97), 97 × 37 = 3589, and 3589 % 5 = 4, giving 0.8.
          const float hue = static_cast<float>((ch * 37) % 5) / 5;
          float r = 1.0f, g = 0.78f - 0.3f * hue - 0.2f * (fy / rad), b = 0.2f + 0.6f * hue;
          // Two eye discs of radius 0.14 rad, centred 0.35 rad left and right and 0.25 rad above
          // the middle.
          const float eye = std::min(std::hypot(fx + rad * 0.35f, fy + rad * 0.25f),
                                     std::hypot(fx - rad * 0.35f, fy + rad * 0.25f)) -
                            rad * 0.14f;
          const float mouth = std::fabs(std::hypot(fx, fy + rad * 0.1f) - rad * 0.55f) - rad * 0.07f;
          const float ink = std::max(smooth(1, eye), fy > rad * 0.1f ? smooth(1, mouth) : 0.0f);
          r = r * (1 - ink) + 0.35f * ink;
          g = std::clamp(g, 0.0f, 1.0f) * (1 - ink) + 0.2f * ink;
          b = b * (1 - ink) + 0.1f * ink;
          // Colour is premultiplied by the disc's coverage, matching the colour atlas's
          // premultiplied pictures.
          p[0] = byteOf(r * disc);
          p[1] = byteOf(g * disc);
          p[2] = byteOf(b * disc);
          p[3] = byteOf(disc);
          break;
        }
      }
    }
  }
  // The row stride is w × BPP because px is packed without padding.
  atlas.Put(at->X, at->Y, w, h, px, w * atlas.BPP);
  scene::Glyph g;
  g.W = static_cast<float>(w);
  g.H = static_cast<float>(h);
  g.U = static_cast<std::uint16_t>(at->X);
  g.V = static_cast<std::uint16_t>(at->Y);
  g.UW = static_cast<std::uint16_t>(w);
  g.VH = static_cast<std::uint16_t>(h);
  g.Color = {0, 0, 0, 255};
  g.Colored = kind == GlyphKind::Colour;
  g.Subpixel = kind == GlyphKind::Subpixel;
  made_.emplace(key, g);
  return g;
}

scene::Op GlyphAtlas::Text(scene::Scene& s, std::string_view text, float x, float y, float size, scene::Color c,
                           GlyphKind kind, bool thin) {
  scene::Op op;
  op.Kind = scene::Kind::GlyphRun;
  // Start and End give the half-open range of this run in s.Glyphs. The op is returned for the
  // caller to append.
  op.Start = static_cast<std::int32_t>(s.Glyphs.size());
  float pen = x;
  for (char ch : text) {
    if (ch != ' ') {
      scene::Glyph g = Letter(ch, size, kind);
      // The −1 offsets cancel the glyph box's 1-pixel margin, so the ink starts at the pen.
      g.X = pen - 1;
      g.Y = y - 1;
      // Faces are tinted white with c's alpha so they keep their own colours.
      g.Color = kind == GlyphKind::Colour ? scene::Color{255, 255, 255, c.A} : c;
      g.Thin = thin;
      s.Glyphs.push_back(g);
    }
    pen += kind == GlyphKind::Colour ? size * 1.1f : Advance(size);
  }
  op.End = static_cast<std::int32_t>(s.Glyphs.size());
  // For "ab" at size 16 from x = 0, the pen ends at 24, so the rect is {−1, y − 1, 26, 18}.
  op.Rect = {x - 1, y - 1, pen - x + 2, size + 2};
  return op;
}

GlyphAtlas& SharedGlyphs() {
  // A function-local static, created on the first call.
  static GlyphAtlas* a = new GlyphAtlas;  // lives as long as the scenes pointing to it
  return *a;
}

std::shared_ptr<scene::Image> Photo(std::int64_t w, std::int64_t h) {
  auto img = exactImage(w, h);
  const auto fw = static_cast<float>(w), fh = static_cast<float>(h);
  for (std::int64_t y = 0; y < h; y++) {
    for (std::int64_t x = 0; x < w; x++) {
      // u and v are pixel-centre positions from 0 to 1.
      const float u = (static_cast<float>(x) + 0.5f) / fw, v = (static_cast<float>(y) + 0.5f) / fh;
      // Sky from deep blue to a warm horizon.
      float r = 0.15f + 0.85f * v, g = 0.3f + 0.45f * v, b = 0.75f - 0.35f * v;
      // The sun.
      const float sd = std::hypot((u - 0.7f) * fw, (v - 0.35f) * fh) - 0.12f * fh;
      const float sun = smooth(1.5f, sd);
      r = r * (1 - sun) + 1.0f * sun;
      g = g * (1 - sun) + 0.85f * sun;
      b = b * (1 - sun) + 0.35f * sun;
      // Two rows of hills.
      const float hill1 = 0.62f + 0.06f * std::sin(u * 9.0f) + 0.03f * std::sin(u * 23.0f);
      const float hill2 = 0.72f + 0.05f * std::sin(u * 6.0f + 1.3f);
      // (hill − v) × fh is negative below each hill line, so k1 and k2 approach 1 there. The
      // nearer hill is blended last, so it covers the farther one.
      const float k1 = smooth(1.5f, (hill1 - v) * fh), k2 = smooth(1.5f, (hill2 - v) * fh);
      r = r * (1 - k1) + 0.22f * k1;
      g = g * (1 - k1) + 0.45f * k1;
      b = b * (1 - k1) + 0.3f * k1;
      r = r * (1 - k2) + 0.1f * k2;
      g = g * (1 - k2) + 0.3f * k2;
      b = b * (1 - k2) + 0.2f * k2;
      // A lake with ripples.
      if (v > 0.85f) {
        const float ripple = 0.05f * std::sin(static_cast<float>(y) * 1.7f);
        r = 0.2f + ripple;
        g = 0.4f + ripple;
        b = 0.65f + ripple;
      }
      // Alpha is 1, so the photo is opaque and put's premultiply leaves the colours as they are.
      put(*img, x, y, std::clamp(r, 0.0f, 1.0f), std::clamp(g, 0.0f, 1.0f), std::clamp(b, 0.0f, 1.0f), 1);
    }
  }
  return img;
}

std::shared_ptr<scene::Image> Sprite() {
  // A little ghost: outline, body, eyes.
  constexpr const char* kRows[12] = {
      "............", "....####....", "..########..", ".##########.", ".#WW##WW###.", ".#WB##WB###.",
      ".##########.", ".##########.", ".##########.", ".##.##.##.#.", ".#...#...#..", "............",
  };
  auto img = exactImage(12, 12);
  for (std::int64_t y = 0; y < 12; y++) {
    for (std::int64_t x = 0; x < 12; x++) {
      // Characters other than '#', 'W' and 'B' leave the zero bytes of the new vector, which are
      // transparent.
      switch (kRows[y][x]) {
        case '#': put(*img, x, y, 0.93f, 0.3f, 0.55f, 1); break;
        case 'W': put(*img, x, y, 1, 1, 1, 1); break;
        case 'B': put(*img, x, y, 0.1f, 0.2f, 0.8f, 1); break;
        default: break;
      }
    }
  }
  return img;
}

std::shared_ptr<scene::Image> Solid(std::int64_t w, std::int64_t h, scene::Color c) {
  auto img = exactImage(w, h);
  // Bytes are stored as given, without the premultiply that put applies.
  for (std::size_t i = 0; i < img->Pix.size(); i += 4) {
    img->Pix[i] = c.R;
    img->Pix[i + 1] = c.G;
    img->Pix[i + 2] = c.B;
    img->Pix[i + 3] = c.A;
  }
  return img;
}

std::vector<EffectLog::Begin> EffectLog::Snapshot() {
  // Returns a copy taken under the lock, so callers can read it while effects keep recording.
  std::lock_guard lock(Mu);
  return Begins;
}

namespace {

class testPixels : public scene::EffectPixels {
 public:
  testPixels(bool backdrop, float alpha, std::shared_ptr<EffectLog> log)
      : backdrop_(backdrop), alpha_(alpha), log_(std::move(log)) {}

  void Begin(const scene::EffectOp&, std::span<const std::uint32_t>, const scene::Rect& rect,
             const scene::Float4& radii) override {
    // With no log, nothing is recorded.
    if (log_ == nullptr) return;
    std::lock_guard lock(log_->Mu);
    // Stores how many Color calls had been counted when this Begin ran.
    log_->Begins.push_back({rect, radii, log_->Colours.load()});
  }
  scene::Float4 Color(float x, float y, const scene::BackdropImage* b) const override {
    if (log_ != nullptr) {
      // fetch_add returns the count before the increment, so only the first Color call checks
      // whether any Begin came before it.
      if (log_->Colours.fetch_add(1, std::memory_order_relaxed) == 0) {
        std::lock_guard lock(log_->Mu);
        if (log_->Begins.empty()) log_->ColourBeforeBegin = true;
      }
    }
    return TestEffectColour(backdrop_, alpha_, x, y, b);
  }

 private:
  bool backdrop_;
  float alpha_;
  std::shared_ptr<EffectLog> log_;
};

}  // namespace

scene::Float4 TestEffectColour(bool backdrop, float alpha, float x, float y, const scene::BackdropImage* b) {
  if (backdrop) {
    std::array<float, 3> under{};
    // With no backdrop image, under stays zero and the result is 0.4 grey. A backdrop of 0.5 gives
    // 0.7.
    if (b != nullptr) under = b->Sample(x, y);
    return {0.6f * under[0] + 0.4f, 0.6f * under[1] + 0.4f, 0.6f * under[2] + 0.4f, 1};
  }
  // Diagonal bands 16 pixels wide of violet and teal.
  const bool odd = static_cast<std::int64_t>(std::floor((x + y) / 16)) % 2 != 0;
  const scene::Float4 c = odd ? scene::Float4{0.55f, 0.25f, 0.95f, 1} : scene::Float4{0.1f, 0.75f, 0.7f, 1};
  // The result is premultiplied by alpha.
  return {c[0] * alpha, c[1] * alpha, c[2] * alpha, alpha};
}

std::shared_ptr<scene::Effect> TestEffect(bool backdrop, std::shared_ptr<EffectLog> log, float alpha) {
  auto e = std::make_shared<scene::Effect>();
  e->Name = backdrop ? "frost" : "bands";
  e->Backdrop = backdrop;
  // Captures by value, so each call to Pixels builds a new testPixels that shares the same log.
  e->Pixels = [backdrop, alpha, log]() { return std::make_unique<testPixels>(backdrop, alpha, log); };
  return e;
}

}  // namespace velk::raster::rastertest
