/*
 * Implements the helpers both renderers share for effect ops: clipping uniform runs to a word
 * list, packing uniform words into a shader's byte block, and deciding whether two ops draw alike.
 * It also covers the backdrop geometry. BackdropOf picks the downsampling factor, blur sigma and
 * reach for an effect's area. Backdrop maps frame rectangles into the downsampled image, and
 * BackdropImage::Sample reads that image bilinearly. The other free functions give image coverage,
 * Gaussian weights and rounded-rectangle distances.
 */
#include "velk/internal/scene/effect.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "velk/internal/scene/scene.h"

namespace velk::scene {

namespace {

// An offset at or past the end yields an empty span; otherwise the count is cut to what remains,
// so a run of 5 from offset 1 in 3 words gives 2 words.
template <class T>
std::span<T> runIn(const WordRun& r, std::span<T> words) {
  if (r.Offset >= words.size()) return {};
  return words.subspan(r.Offset, std::min<std::size_t>(r.Count, words.size() - r.Offset));
}

bool sameWords(std::span<const std::uint32_t> a, std::span<const std::uint32_t> b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin());
}

bool hasImage(const EffectOp& e) {
  return std::any_of(e.Images.begin(), e.Images.end(), [](const auto& im) { return im != nullptr; });
}

// Both reuse PixelBox's rounding, which floors the left edge and ceils the right edge (X plus W,
// here just v).
std::int64_t floorInt(float v) { return PixelBox({v, 0, 0, 0}).MinX; }
std::int64_t ceilInt(float v) { return PixelBox({0, 0, v, 0}).MaxX; }

}  // namespace

std::span<const std::uint32_t> WordRun::In(std::span<const std::uint32_t> words) const {
  return runIn(*this, words);
}
std::span<std::uint32_t> WordRun::In(std::span<std::uint32_t> words) const { return runIn(*this, words); }

std::span<const std::uint8_t> ShaderLayout::Pack(std::vector<std::uint8_t>& dst,
                                                 std::span<const std::uint32_t> words) const {
  // A negative Size counts as zero; assign both resizes dst and zeroes any old bytes, so gaps
  // between lanes are zero.
  const auto size = static_cast<std::size_t>(std::max<std::int64_t>(Size, 0));
  dst.assign(size, 0);
  // Words beyond the lanes and lanes beyond the words are ignored, and a negative lane drops its
  // word.
  const std::size_t n = std::min(Lanes.size(), words.size());
  for (std::size_t i = 0; i < n; ++i) {
    if (Lanes[i] < 0) continue;
    const auto off = static_cast<std::size_t>(Lanes[i]);
    // Byte k holds bits 8k to 8k+7, so 0x04030201 at lane 0 writes 1, 2, 3, 4; a word that
    // straddles Size keeps only its low bytes.
    for (std::size_t k = 0; k < 4; ++k) {
      if (off + k >= size) break;
      dst[off + k] = static_cast<std::uint8_t>(words[i] >> (8 * k));
    }
  }
  return dst;
}

bool EffectOp::Same(std::span<const std::uint32_t> words, const EffectOp& b,
                    std::span<const std::uint32_t> b_words) const {
  const EffectOp& a = *this;
  // The cheap field checks run first, and the uniform words are compared only after sizes,
  // masking, origin and images agree.
  if (a.Effect != b.Effect || a.Blur != b.Blur || a.Params != b.Params) return false;
  const auto ua = a.Uniforms.In(words), ub = b.Uniforms.In(b_words);
  if (ua.size() != ub.size()) return false;
  if (a.Masked() != b.Masked()) return false;
  // Masked ops match when they cover the same number of glyphs, not the same glyph indices.
  if (a.Masked() && a.Glyphs[1] - a.Glyphs[0] != b.Glyphs[1] - b.Glyphs[0]) return false;
  if (a.Origin != b.Origin) return false;
  // Any bound image on either op makes them differ, even when b is this op.
  if (hasImage(a) || hasImage(b)) return false;
  if (!sameWords(ua, ub)) return false;
  return sameWords(a.WideUniforms.In(words), b.WideUniforms.In(b_words));
}

IPoint Backdrop::Size() const {
  // A non-positive Down would divide by zero, so it yields an empty size.
  if (Down <= 0) return {};
  // Rounds up: an area of 15 by 11 pixels with Down 4 gives 4 by 3.
  return {(Area.Dx() + Down - 1) / Down, (Area.Dy() + Down - 1) / Down};
}

Rect Backdrop::ImageSrc(const Rect& r) const {
  const auto d = static_cast<float>(Down);
  // Example: with Area starting at (10, 20) and Down 4, the frame rectangle (18, 24, 8, 4) becomes
  // (2, 1, 2, 1).
  return {(r.X - static_cast<float>(Area.MinX)) / d, (r.Y - static_cast<float>(Area.MinY)) / d,
          r.W / d, r.H / d};
}

std::array<float, 3> BackdropImage::Sample(float x, float y) const {
  // A missing or short pixel buffer gives black instead of reading out of range.
  if (W <= 0 || H <= 0 || Pix.size() < static_cast<std::size_t>(W * H * 4)) return {};
  const Vec p = Transform.Point(x, y);
  const auto d = static_cast<float>(Backdrop.Down);
  // Subtracting 0.5 puts downsampled pixel centres at integer coordinates, so frame x 0.5 with
  // Down 1 lands exactly on pixel 0.
  const float fx = (p.X - static_cast<float>(Backdrop.Area.MinX)) / d - 0.5f;
  const float fy = (p.Y - static_cast<float>(Backdrop.Area.MinY)) / d - 0.5f;
  const float fix = std::floor(fx), fiy = std::floor(fy);
  const float tx = fx - fix, ty = fy - fiy;
  const std::int64_t ix = floorInt(fx), iy = floorInt(fy);
  // Clamping both neighbours repeats the edge pixels for points outside the image rather than
  // reading outside Pix.
  const auto col = [&](std::int64_t c) { return std::clamp<std::int64_t>(c, 0, W - 1); };
  const auto row = [&](std::int64_t r) { return std::clamp<std::int64_t>(r, 0, H - 1); };
  const std::int64_t x0 = col(ix), x1 = col(ix + 1), y0 = row(iy), y1 = row(iy + 1);
  const auto at = [&](std::int64_t px, std::int64_t py, std::size_t c) {
    return Pix[static_cast<std::size_t>((py * W + px) * 4) + c];
  };
  std::array<float, 3> out{};
  for (std::size_t c = 0; c < 3; ++c) {
    out[c] = (1 - ty) * ((1 - tx) * at(x0, y0, c) + tx * at(x1, y0, c)) +
             ty * ((1 - tx) * at(x0, y1, c) + tx * at(x1, y1, c));
  }
  return out;
}

Backdrop BackdropOf(const Rect& area, float blur, std::int64_t width, std::int64_t height) {
  const float s = blur > 0 ? blur : 0;
  std::int64_t down = 1;
  while (down < 8 && s / (2 * static_cast<float>(down)) >= 2) down *= 2;
  Backdrop b;
  b.Down = down;
  // The variance d²/12 of a d-wide box is taken out before sigma is scaled to downsampled pixels;
  // blur 4 with Down 2 gives sqrt(16 − 1/3)/2 ≈ 1.98.
  if (s != 0) {
    const double sd = static_cast<double>(s);
    const auto dd = static_cast<double>(down);
    b.Sigma = static_cast<float>(std::sqrt(std::max(sd * sd - dd * dd / 12, 0.0)) / dd);
  }
  // The reach is three standard deviations rounded up, or 0 without blur.
  b.Radius = ceilInt(3 * b.Sigma);
  // The margin is one downsampled pixel plus the reach, in frame pixels. Blur 4 gives 2 + 6 × 2 =
  // 14, so area (50, 50, 10, 10) reads 36 to 74 before clipping to the frame.
  const auto margin = static_cast<float>(down + b.Radius * down);
  const IRect r{floorInt(area.X - margin), floorInt(area.Y - margin), ceilInt(area.X + area.W + margin),
                ceilInt(area.Y + area.H + margin)};
  b.Area = r.Intersect({0, 0, width, height});
  return b;
}

IRect ImageArea(const Rect& src, std::int64_t w, std::int64_t h) {
  Rect r = src;
  // A negative extent is flipped so PixelBox sees a normal rectangle: X 7.5 with W −5 becomes X
  // 2.5 with W 5.
  if (r.W < 0) {
    r.X += r.W;
    r.W = -r.W;
  }
  if (r.H < 0) {
    r.Y += r.H;
    r.H = -r.H;
  }
  return PixelBox(r).Intersect({0, 0, w, h});
}

float BlurWeight(float i, float sigma) {
  // Without blur every offset weighs 1.
  if (sigma <= 0) return 1;
  const auto di = static_cast<double>(i), ds = static_cast<double>(sigma);
  return static_cast<float>(std::exp(-di * di / (2 * ds * ds)));
}

float SDRoundRect(const Rect& r, float x, float y, const Float4& radii) {
  // q is the point relative to the centre, and its signs choose the corner. Radii 0 is top-left, 1
  // top-right, 2 bottom-right and 3 bottom-left, with a zero coordinate counted as right or below.
  const float qx = x - r.X - r.W / 2;
  const float qy = y - r.Y - r.H / 2;
  float rad;
  if (qy < 0) {
    rad = qx < 0 ? radii[0] : radii[1];
  } else {
    rad = qx < 0 ? radii[3] : radii[2];
  }
  // The box is shrunk by rad: positive parts give the outside distance and the larger negative
  // part the inside one. At the centre of a 10 by 10 square with no radii this yields −5.
  const float ax = std::abs(qx) - r.W / 2 + rad;
  const float ay = std::abs(qy) - r.H / 2 + rad;
  const float ox = std::max(ax, 0.0f), oy = std::max(ay, 0.0f);
  return std::sqrt(ox * ox + oy * oy) + std::min(std::max(ax, ay), 0.0f) - rad;
}

}  // namespace velk::scene
