/*
 * Decodes image bytes into bitmaps, reads a JPEG's EXIF orientation by walking its segments and
 * then the TIFF directory inside the Exif segment, remaps pixels upright, and builds half-size
 * reduction levels. Pixels are four bytes each, with rows packed W × 4 bytes apart. Update and
 * smaller share the levels and fresh: Update sets fresh to 0, which marks every level stale
 * without freeing it. smaller then refills stale levels in place, each from the one before it,
 * only as far down as a draw asks.
 */
#include "velk/ui/paint/bitmap.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>

#include "velk/internal/imagecodec/imagecodec.h"
#include "velk/internal/scene/scene.h"

namespace velk::ui {

namespace {

// Four-byte reads and writes go through memcpy, so a pixel can be moved as one word at any byte
// offset.
std::uint32_t load(const std::uint8_t* p) {
  std::uint32_t v;
  std::memcpy(&v, p, 4);
  return v;
}

void store(std::uint8_t* p, std::uint32_t v) { std::memcpy(p, &v, 4); }

// The rounded average of four RGBA pixels, two 8-bit channels in each 16-bit
// half of a word: a sum of four bytes plus 2 stays below 2^10.
std::uint32_t average4(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  constexpr std::uint32_t kMask = 0x00ff00ffu;
  const std::uint32_t lo = (a & kMask) + (b & kMask) + (c & kMask) + (d & kMask) + 0x00020002u;
  const std::uint32_t hi =
      ((a >> 8) & kMask) + ((b >> 8) & kMask) + ((c >> 8) & kMask) + ((d >> 8) & kMask) + 0x00020002u;
  // Shifting by 2 divides each 10-bit sum by 4, and the mask drops the bits shifted down from the
  // half above. A channel of 1, 2, 2, 2 gives (7 + 2) >> 2 = 2.
  return ((lo >> 2) & kMask) | (((hi >> 2) & kMask) << 8);
}

// Half a side, rounded up and at least 1: 5 gives 3, and both 1 and 0 give 1.
std::int64_t halfOf(std::int64_t n) { return std::max<std::int64_t>((n + 1) / 2, 1); }

std::uint32_t read16(const std::byte* p, bool little) {
  const auto a = std::to_integer<std::uint32_t>(p[0]), b = std::to_integer<std::uint32_t>(p[1]);
  return little ? (a | b << 8) : (a << 8 | b);
}

std::uint32_t read32(const std::byte* p, bool little) {
  const std::uint32_t a = read16(p, little), b = read16(p + 2, little);
  return little ? (a | b << 16) : (a << 16 | b);
}

}  // namespace

Bitmap::Bitmap(std::shared_ptr<scene::Image> image, bool pix) : img(std::move(image)), pixelated(pix) {
  if (img) w = img->W, h = img->H;
}

void Bitmap::Update(scene::DecodedImage src) {
  if (img && img->Scene) return;
  std::shared_ptr<scene::Image> next = scene::NewImage(std::move(src));
  // Same size: the pixels are copied into the existing buffer, so the image keeps its id while
  // Changed moves its version on. A bitmap with no image yet takes the new one.
  if (img && next->W == img->W && next->H == img->H) {
    std::copy(next->Pix.begin(), next->Pix.end(), img->Pix.begin());
    img->Changed();
  } else {
    img = std::move(next);
    w = img->W, h = img->H;
    levels.clear();
  }
  // Every level is now stale; smaller refills each one in place when it is next reached.
  fresh = 0;
}

const std::shared_ptr<scene::Image>& Bitmap::smaller(float ratio) const {
  if (!img || img->Scene || !(ratio >= 2)) return img;  // a NaN ratio too
  // For ratio 2 or more, log2 is at least 1, so the cast is a floor. Ratio 5 gives 2.32, so n = 2
  // and the result is levels[1], two halvings (1000 to 500 to 250 wide). An infinite ratio makes n
  // unbounded, and the loop then ends at a 1 × 1 level.
  const float l = std::log2(ratio);
  const std::int64_t n = std::isinf(l) ? std::numeric_limits<std::int64_t>::max() : static_cast<std::int64_t>(l);
  const std::shared_ptr<scene::Image>* cur = &img;
  for (std::int64_t i = 0; i < n; ++i) {
    const auto at = static_cast<std::size_t>(i);
    // The next level is not built yet, so it is built from cur, unless cur is already 1 × 1, which
    // is where an unbounded n stops. A 1-pixel-wide but tall image keeps halving its height.
    if (at == levels.size()) {
      if ((*cur)->W < 2 && (*cur)->H < 2) return *cur;
      levels.push_back(halve(**cur));
    } else if (i >= fresh) {
      halveInto(*levels[at], **cur);
      levels[at]->Changed();
    }
    fresh = std::max(fresh, i + 1);
    cur = &levels[at];
  }
  return *cur;
}

base::Result<std::shared_ptr<Bitmap>> DecodeBitmap(std::span<const std::byte> data) {
  // BASE_TRY returns a decoding error from here. Only JPEG bytes are checked for orientation, and
  // an orientation of 0 or 1 keeps the decoded image.
  imagecodec::Decoded decoded = BASE_TRY(imagecodec::Decode(data));
  std::shared_ptr<scene::Image> img = scene::NewImage(std::move(decoded.Image));
  if (decoded.Format == "jpeg") {
    const int o = exifOrientation(data);
    if (o > 1) img = orient(*img, o);
  }
  return std::make_shared<Bitmap>(std::move(img));
}

int exifOrientation(std::span<const std::byte> data) {
  const std::size_t n = data.size();
  auto at = [&](std::size_t i) { return std::to_integer<std::uint32_t>(data[i]); };
  // After the two-byte start marker, each segment is 0xff, a marker byte and a big-endian length
  // that counts its own two bytes, so the next segment starts 2 + len further on.
  if (n < 4 || at(0) != 0xff || at(1) != 0xd8) return 0;
  std::size_t off = 2;
  while (n - off >= 4) {
    if (at(off) != 0xff) return 0;
    const std::uint32_t marker = at(off + 1);
    if (marker == 0xda) return 0;  // start of scan: no metadata follows
    const std::size_t len = read16(data.data() + off + 2, false);
    // A length below 2, or one reaching past the data, ends the walk with 0; this also keeps len -
    // 2 from wrapping.
    if (len < 2 || len > n - off - 2) return 0;
    // An APP1 segment must hold more than the 6-byte Exif id plus the 8-byte TIFF header. Other
    // APP1 segments, such as XMP ones, fail the id check and are skipped.
    if (marker == 0xe1 && len - 2 > 14) {
      const std::span payload = data.subspan(off + 4, len - 2);
      static constexpr unsigned char kExif[] = {'E', 'x', 'i', 'f', 0, 0};
      if (std::memcmp(payload.data(), kExif, sizeof kExif) == 0) return tiffOrientation(payload.subspan(6));
    }
    off += 2 + len;
  }
  return 0;
}

int tiffOrientation(std::span<const std::byte> t) {
  const std::size_t n = t.size();
  if (n < 8) return 0;
  bool little = false;
  if (t[0] == std::byte{'I'} && t[1] == std::byte{'I'}) {
    little = true;
  } else if (!(t[0] == std::byte{'M'} && t[1] == std::byte{'M'})) {
    return 0;
  }
  const std::size_t dir = read32(t.data() + 4, little);
  // The directory must start after the 8-byte header and leave room for its 2-byte entry count; n
  // is at least 8, so n - 2 cannot wrap.
  if (dir < 8 || dir > n - 2) return 0;
  const std::size_t count = read16(t.data() + dir, little);
  std::size_t p = dir + 2;
  // Each entry is 12 bytes: tag, type, a 4-byte count and a 4-byte value field. The loop stops at
  // the count, or when an entry would run past the data, and it reads only this first directory.
  for (std::size_t i = 0; i < count && n - p >= 12; ++i, p += 12) {
    if (read16(t.data() + p, little) != 0x0112) continue;
    if (read16(t.data() + p + 2, little) != 3) continue;  // only SHORT values
    // A SHORT value sits in the first two bytes of the value field. The first matching entry
    // decides, so a value outside 1 to 8 gives 0 without looking further.
    const std::uint32_t v = read16(t.data() + p + 8, little);
    return v >= 1 && v <= 8 ? static_cast<int>(v) : 0;
  }
  return 0;
}

std::shared_ptr<scene::Image> orient(const scene::Image& src, int o) {
  const std::int64_t W = src.W, H = src.H;
  const bool swap = o >= 5 && o <= 8;
  auto dst = std::make_shared<scene::Image>();
  dst->W = swap ? H : W;
  dst->H = swap ? W : H;
  dst->Pix.resize(src.Pix.size());
  if (W <= 0 || H <= 0) return dst;
  // Destination pixel (x, y) copies source pixel base + x·sx + y·sy.
  std::int64_t base = 0, sx = 1, sy = W;
  // Example for o = 6 with W = 4, H = 3: the result is 3 × 4, and its pixel (0, 0) is source index
  // 8, the bottom-left. Each step right moves up one source row (-W), and each step down moves one
  // source pixel right.
  switch (o) {
    case 2: base = W - 1, sx = -1, sy = W; break;
    case 3: base = (H - 1) * W + W - 1, sx = -1, sy = -W; break;
    case 4: base = (H - 1) * W, sx = 1, sy = -W; break;
    case 5: base = 0, sx = W, sy = 1; break;
    case 6: base = (H - 1) * W, sx = -W, sy = 1; break;
    case 7: base = (H - 1) * W + W - 1, sx = -W, sy = -1; break;
    case 8: base = W - 1, sx = W, sy = -1; break;
    default: break;
  }
  const std::uint8_t* in = src.Pix.data();
  std::uint8_t* out = dst->Pix.data();
  const std::int64_t dw = dst->W, dh = dst->H;
  if (sx == 1) {  // whole rows
    for (std::int64_t y = 0; y < dh; ++y) {
      std::memcpy(out + y * dw * 4, in + (base + y * sy) * 4, static_cast<std::size_t>(dw) * 4);
    }
    return dst;
  }
  if (sx == -1) {  // rows reversed
    for (std::int64_t y = 0; y < dh; ++y) {
      const std::uint8_t* s = in + (base + y * sy) * 4;
      std::uint8_t* d = out + y * dw * 4;
      for (std::int64_t x = 0; x < dw; ++x) store(d + x * 4, load(s - x * 4));
    }
    return dst;
  }
  // Columns become rows: copy in square tiles so that both sides stay in cache.
  constexpr std::int64_t kTile = 32;
  for (std::int64_t ty = 0; ty < dh; ty += kTile) {
    const std::int64_t y1 = std::min(ty + kTile, dh);
    for (std::int64_t tx = 0; tx < dw; tx += kTile) {
      const std::int64_t x1 = std::min(tx + kTile, dw);
      for (std::int64_t y = ty; y < y1; ++y) {
        const std::uint8_t* s = in + (base + y * sy) * 4;
        std::uint8_t* d = out + y * dw * 4;
        for (std::int64_t x = tx; x < x1; ++x) store(d + x * 4, load(s + x * sx * 4));
      }
    }
  }
  return dst;
}

std::shared_ptr<scene::Image> halve(const scene::Image& src) {
  auto dst = std::make_shared<scene::Image>();
  dst->W = halfOf(src.W);
  dst->H = halfOf(src.H);
  dst->Pix.resize(static_cast<std::size_t>(dst->W * dst->H * 4));
  halveInto(*dst, src);
  return dst;
}

// GCC vectorises loops like the one below only from -O3 (clang does at -O2).
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC push_options
#pragma GCC optimize("tree-loop-vectorize", "vect-cost-model=dynamic")
#endif
void halveInto(scene::Image& dst, const scene::Image& src) {
  const std::int64_t W = src.W, H = src.H;
  if (W <= 0 || H <= 0) return;
  const std::int64_t dw = dst.W, dh = dst.H, pairs = W / 2;
  const std::uint8_t* in = src.Pix.data();
  std::uint8_t* out = dst.Pix.data();
  for (std::int64_t y = 0; y < dh; ++y) {
    // The source rows are 2y and 2y + 1, the second clamped to the last row. With H = 3, output
    // row 1 therefore averages source row 2 with itself.
    const std::uint8_t* r0 = in + 2 * y * W * 4;
    const std::uint8_t* r1 = in + std::min(2 * y + 1, H - 1) * W * 4;
    std::uint8_t* d = out + y * dw * 4;
    for (std::int64_t x = 0; x < pairs; ++x) {
      const std::uint8_t* a = r0 + x * 8;
      const std::uint8_t* b = r1 + x * 8;
      std::uint8_t* o = d + x * 4;
      // Each channel is (sum of four + 2) >> 2, which rounds halves up: 255, 0, 0, 255 gives 128.
      o[0] = static_cast<std::uint8_t>((a[0] + a[4] + b[0] + b[4] + 2) >> 2);
      o[1] = static_cast<std::uint8_t>((a[1] + a[5] + b[1] + b[5] + 2) >> 2);
      o[2] = static_cast<std::uint8_t>((a[2] + a[6] + b[2] + b[6] + 2) >> 2);
      o[3] = static_cast<std::uint8_t>((a[3] + a[7] + b[3] + b[7] + 2) >> 2);
    }
    if (W % 2 != 0) {  // the last column twice
      const std::int64_t x = W - 1;
      // average4 of a, a, c, c uses the last column twice with the same rounding as above. With W
      // = 1, pairs is 0 and this is the only pixel in each row.
      const std::uint32_t a = load(r0 + x * 4), c = load(r1 + x * 4);
      store(d + pairs * 4, average4(a, a, c, c));
    }
  }
}
#if defined(__GNUC__) && !defined(__clang__)
#pragma GCC pop_options
#endif

}  // namespace velk::ui
