/*
 * Checks exifOrientation against JPEG and TIFF bytes built by hand, DecodeBitmap against fixture
 * files and reference PNGs, orient against a coordinate table, and halve's sizes and rounding. It
 * also checks how smaller and Update build, refill and drop the level chain. Byte helpers write
 * TIFF and JPEG structures in either byte order, so each malformed case changes one field or
 * length. The level tests reuse one bitmap across cases, so their expectations depend on the order
 * in which the cases run.
 */
#include "velk/ui/paint/bitmap.h"

#include <cmath>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/imagecodec/imagecodec.h"
#include "velk/internal/scene/scene.h"

namespace velk::ui {
namespace {

using Bytes = std::vector<std::byte>;

// Reads the whole file in binary mode and copies the chars into bytes.
Bytes readFile(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  const std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  Bytes out(raw.size());
  std::memcpy(out.data(), raw.data(), raw.size());
  return out;
}

// ---- EXIF orientation ----------------------------------------------------------

void put(Bytes& b, std::initializer_list<int> v) {
  for (int x : v) b.push_back(static_cast<std::byte>(x));
}
// Writes in the chosen byte order; put32 writes two halves, the low half first when little,
// mirroring read32.
void put16(Bytes& b, std::uint32_t v, bool little) {
  little ? put(b, {int(v & 0xff), int(v >> 8)}) : put(b, {int(v >> 8), int(v & 0xff)});
}
void put32(Bytes& b, std::uint32_t v, bool little) {
  if (little) {
    put16(b, v & 0xffff, true), put16(b, v >> 16, true);
  } else {
    put16(b, v >> 16, false), put16(b, v & 0xffff, false);
  }
}

struct Entry {
  std::uint32_t tag, type, value;
};

// A TIFF header whose first directory holds `entries` (each value in the
// entry's first bytes) and, when `second` is set, a second directory.
Bytes tiff(bool little, std::vector<Entry> entries, std::uint32_t dir = 8, std::vector<Entry> second = {}) {
  // The header is the byte order mark and 42, then the offset of the first directory, with zero
  // padding up to dir. A dir below 8 adds no padding, so the header then points into itself. SHORT
  // values are padded to 4 bytes, and every entry's count is 1. For one entry at dir 8, after is 8
  // + 2 + 12 + 4 = 26.
  Bytes t;
  put(t, little ? std::initializer_list<int>{'I', 'I', 42, 0} : std::initializer_list<int>{'M', 'M', 0, 42});
  put32(t, dir, little);
  while (t.size() < dir) t.push_back(std::byte{0});
  auto directory = [&](const std::vector<Entry>& list, std::uint32_t next) {
    put16(t, static_cast<std::uint32_t>(list.size()), little);
    for (const Entry& e : list) {
      put16(t, e.tag, little), put16(t, e.type, little), put32(t, 1, little);
      if (e.type == 3) {
        put16(t, e.value, little), put16(t, 0, little);
      } else {
        put32(t, e.value, little);
      }
    }
    put32(t, next, little);
  };
  const auto after = static_cast<std::uint32_t>(dir + 2 + entries.size() * 12 + 4);
  directory(entries, second.empty() ? 0 : after);
  if (!second.empty()) directory(second, 0);
  return t;
}

// The big-endian length counts its own two bytes plus the payload, as exifOrientation expects.
Bytes segment(int marker, const Bytes& payload) {
  Bytes s;
  put(s, {0xff, marker});
  put16(s, static_cast<std::uint32_t>(payload.size() + 2), false);
  s.insert(s.end(), payload.begin(), payload.end());
  return s;
}

Bytes exifPayload(const Bytes& t) {
  Bytes p;
  put(p, {'E', 'x', 'i', 'f', 0, 0});
  p.insert(p.end(), t.begin(), t.end());
  return p;
}

// The end marker left after the segments is shorter than 4 bytes, so the segment walk stops there.
Bytes jpeg(std::initializer_list<Bytes> segments) {
  Bytes j;
  put(j, {0xff, 0xd8});
  for (const Bytes& s : segments) j.insert(j.end(), s.begin(), s.end());
  put(j, {0xff, 0xd9});
  return j;
}

TEST(Exif, Orientation) {
  struct Case {
    std::string name;
    Bytes data;
    int want;
  };
  std::vector<Case> cases;
  for (bool little : {true, false}) {
    for (std::uint32_t o = 1; o <= 8; ++o) {
      cases.push_back({std::string(little ? "II " : "MM ") + std::to_string(o),
                       jpeg({segment(0xe1, exifPayload(tiff(little, {{0x0112, 3, o}})))}), int(o)});
    }
  }
  // An APP1 payload that does not begin with the Exif id; the length 41 is given because the
  // literal holds a NUL.
  const Bytes xmp = [] {
    Bytes p;
    for (char c : std::string_view("http://ns.adobe.com/xap/1.0/\0<x:xmpmeta/>", 41)) p.push_back(std::byte(c));
    return p;
  }();
  // 14 bytes are exactly the id plus a TIFF header, which does not pass the more-than-14 check, so
  // the segment is skipped.
  Bytes exact14 = exifPayload({});
  put(exact14, {'I', 'I', 42, 0, 8, 0, 0, 0});  // 6 + 8 bytes
  // Trimming 6 bytes removes the two-byte end marker and four payload bytes, so the declared
  // length fails the bounds check.
  Bytes runs_past = jpeg({segment(0xe1, exifPayload(tiff(true, {{0x0112, 3, 6}})))});
  runs_past.resize(runs_past.size() - 6);  // the segment now ends past the data
  Bytes short_len = jpeg({});
  // A segment whose length field says 1, below the 2 bytes the field itself takes.
  short_len.insert(short_len.begin() + 2, {std::byte{0xff}, std::byte{0xe0}, std::byte{0}, std::byte{1}});
  Bytes entry_past = jpeg({segment(0xe1, [] {
    Bytes t = tiff(true, {{0x0112, 3, 6}});
    t.resize(t.size() - 8);  // the entry's last 4 bytes and the next offset gone
    return exifPayload(t);
  }())});
  // With only 9 bytes, directory offset 8 is above n - 2 = 7.
  Bytes count_past = jpeg({segment(0xe1, exifPayload([] {
    Bytes t = tiff(true, {});
    t.resize(9);  // directory offset 8, count cut in half
    return t;
  }()))});
  // Type 4 does not match SHORT, so the loop moves on; in the next case, the SHORT entry after it
  // still counts.
  cases.push_back({"LONG entry ignored", jpeg({segment(0xe1, exifPayload(tiff(true, {{0x0112, 4, 6}})))}), 0});
  cases.push_back({"LONG then SHORT", jpeg({segment(0xe1, exifPayload(tiff(true, {{0x0112, 4, 6}, {0x0112, 3, 3}})))}),
                   3});
  cases.push_back({"value 9", jpeg({segment(0xe1, exifPayload(tiff(false, {{0x0112, 3, 9}})))}), 0});
  cases.push_back({"value 0", jpeg({segment(0xe1, exifPayload(tiff(false, {{0x0112, 3, 0}})))}), 0});
  cases.push_back({"payload of exactly 14 bytes", jpeg({segment(0xe1, exact14)}), 0});
  cases.push_back({"segment length below 2", short_len, 0});
  cases.push_back({"segment past the end", runs_past, 0});
  // The scan marker stops the walk before the APP1 segment after it is reached.
  cases.push_back({"SOS before APP1",
                   jpeg({segment(0xda, Bytes(4)), segment(0xe1, exifPayload(tiff(true, {{0x0112, 3, 6}})))}), 0});
  cases.push_back({"IFD offset below 8", jpeg({segment(0xe1, exifPayload(tiff(true, {{0x0112, 3, 6}}, 7)))}), 0});
  cases.push_back({"entry count past the end", count_past, 0});
  cases.push_back({"entry past the end", entry_past, 0});
  // The second directory is never followed, so its orientation tag is ignored.
  cases.push_back({"only in the second IFD",
                   jpeg({segment(0xe1, exifPayload(tiff(true, {{0x0100, 3, 48}}, 8, {{0x0112, 3, 6}})))}), 0});
  cases.push_back({"after other tags", jpeg({segment(0xe1, exifPayload(tiff(true, {{0x0100, 3, 48}, {0x0112, 3, 5}})))}),
                   5});
  cases.push_back({"XMP APP1 skipped",
                   jpeg({segment(0xe0, Bytes(14)), segment(0xe1, xmp),
                         segment(0xe1, exifPayload(tiff(false, {{0x0112, 3, 8}})))}),
                   8});
  cases.push_back({"bad byte order", jpeg({segment(0xe1, [] {
                     Bytes t = tiff(true, {{0x0112, 3, 6}});
                     t[0] = t[1] = std::byte{'X'};
                     return exifPayload(t);
                   }())}),
                   0});
  // These lack the start marker, have fewer than 4 bytes, or put a 0 where a segment's 0xff
  // belongs.
  cases.push_back({"not a JPEG", exifPayload(tiff(true, {{0x0112, 3, 6}})), 0});
  cases.push_back({"too short", Bytes{std::byte{0xff}, std::byte{0xd8}, std::byte{0xff}}, 0});
  cases.push_back({"no marker byte", [] {
                     Bytes b = jpeg({});
                     b.insert(b.begin() + 2, std::byte{0});
                     return b;
                   }(),
                   0});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(exifOrientation(c.data), c.want);
  }
}

// ---- Decoding against ImageMagick's -auto-orient -----------------------------

scene::DecodedImage expectedPNG(const std::string& path) {
  // A failed decode records a failure and returns an empty image, so expectNear's size checks fail
  // rather than read bad memory.
  auto d = imagecodec::Decode(readFile(path));
  EXPECT_TRUE(d) << path;
  return d ? std::move(d->Image) : scene::DecodedImage{};
}

// Sizes must match exactly; pixels may differ by at most tolerance in any byte.
void expectNear(const scene::Image& got, const scene::DecodedImage& want, int tolerance) {
  ASSERT_EQ(got.W, want.Bounds.Dx());
  ASSERT_EQ(got.H, want.Bounds.Dy());
  ASSERT_EQ(got.Pix.size(), want.Pix.size());
  int worst = 0;
  for (std::size_t i = 0; i < got.Pix.size(); ++i) worst = std::max(worst, std::abs(got.Pix[i] - want.Pix[i]));
  EXPECT_LE(worst, tolerance);
}

// Fixtures from tools/imagefixtures/generate.py (run from the repository root).
TEST(DecodeBitmap, TurnsJPEGsUpright) {
  // Each byte order and orientation must come out upright: 32 wide when the sides swap, otherwise
  // 48, with the declared size equal to the image's. A LONG orientation entry and a PNG's eXIf
  // chunk are both left unapplied, so they match the plain picture.
  for (const char* order : {"ii", "mm"}) {
    for (int o = 1; o <= 8; ++o) {
      const std::string name = std::string("testdata/orient/") + order + "_" + std::to_string(o);
      SCOPED_TRACE(name);
      auto bm = DecodeBitmap(readFile(name + ".jpg"));
      ASSERT_TRUE(bm) << bm.error().Text();
      EXPECT_EQ((*bm)->Size(), std::make_pair((*bm)->img->W, (*bm)->img->H));
      EXPECT_EQ((*bm)->img->W, o >= 5 ? 32 : 48);
      expectNear(*(*bm)->img, expectedPNG(name + ".png"), 2);
    }
  }
  {
    SCOPED_TRACE("LONG entry");
    auto bm = DecodeBitmap(readFile("testdata/orient/long_6.jpg"));
    ASSERT_TRUE(bm);
    expectNear(*(*bm)->img, expectedPNG("testdata/orient/plain.png"), 2);
  }
  {
    SCOPED_TRACE("PNG with eXIf");
    const Bytes png = readFile("testdata/orient/exif_6.png");
    auto bm = DecodeBitmap(png);
    ASSERT_TRUE(bm);
    EXPECT_EQ((*bm)->img->W, 48);
    expectNear(*(*bm)->img, expectedPNG("testdata/orient/plain.png"), 2);
  }
}

// Ten zero bytes match no format; half a JPEG fails inside the JPEG decoder with a "jpeg: " error
// text.
TEST(DecodeBitmap, Errors) {
  auto unknown = DecodeBitmap(Bytes(10));
  ASSERT_FALSE(unknown);
  EXPECT_TRUE(base::Is(unknown.error(), imagecodec::ErrUnknownFormat));
  const Bytes jpg = readFile("testdata/orient/ii_6.jpg");
  auto cut = DecodeBitmap(std::span(jpg).first(jpg.size() / 2));
  ASSERT_FALSE(cut);
  EXPECT_TRUE(cut.error().Text().starts_with("jpeg: ")) << cut.error().Text();
}

// ---- Orientation, halving and levels -------------------------------------------

// A w × h image whose pixel (x, y) is (x, y, index low byte, 255).
std::shared_ptr<scene::Image> numbered(std::int64_t w, std::int64_t h) {
  // Channels 0 and 1 are x and y truncated to a byte, so the coordinate checks need sides up to
  // 256.
  auto img = std::make_shared<scene::Image>();
  img->W = w, img->H = h;
  img->Pix.resize(static_cast<std::size_t>(w * h * 4));
  for (std::int64_t y = 0; y < h; ++y) {
    for (std::int64_t x = 0; x < w; ++x) {
      std::uint8_t* p = img->Pix.data() + (y * w + x) * 4;
      p[0] = static_cast<std::uint8_t>(x), p[1] = static_cast<std::uint8_t>(y);
      p[2] = static_cast<std::uint8_t>(y * w + x), p[3] = 255;
    }
  }
  return img;
}

// Orientations 0 and 9 must copy unchanged. 37 × 45 leaves partial 32-pixel tiles in both
// directions, and each result must be a new image at version 1.
TEST(Orient, EveryOrientationAgainstTheTable) {
  const std::int64_t W = 37, H = 45;  // tiles of 32 with remainders on both sides
  const auto src = numbered(W, H);
  for (int o = 0; o <= 9; ++o) {
    SCOPED_TRACE(o);
    const auto dst = orient(*src, o);
    const bool swap = o >= 5 && o <= 8;
    ASSERT_EQ(dst->W, swap ? H : W);
    ASSERT_EQ(dst->H, swap ? W : H);
    EXPECT_NE(dst->ID(), src->ID());
    EXPECT_EQ(dst->Version(), 1u);
    for (std::int64_t y = 0; y < dst->H; ++y) {
      for (std::int64_t x = 0; x < dst->W; ++x) {
        std::int64_t sx = x, sy = y;
        switch (o) {
          case 2: sx = W - 1 - x; break;
          case 3: sx = W - 1 - x, sy = H - 1 - y; break;
          case 4: sy = H - 1 - y; break;
          case 5: sx = y, sy = x; break;
          case 6: sx = y, sy = H - 1 - x; break;
          case 7: sx = W - 1 - y, sy = H - 1 - x; break;
          case 8: sx = W - 1 - y, sy = x; break;
          default: break;
        }
        const std::uint8_t* d = dst->Pix.data() + (y * dst->W + x) * 4;
        ASSERT_EQ(d[0], sx) << x << "," << y;
        ASSERT_EQ(d[1], sy) << x << "," << y;
      }
    }
  }
}

// Orientation 6 of a 4000 × 3000 picture: 3000 × 4000, the top-left pixel
// the source's bottom-left.
TEST(Orient, SixOnALargePicture) {
  // This exercises the tiled path: the marked source pixel (0, 2999) must land at destination (0,
  // 0).
  scene::Image src;
  src.W = 4000, src.H = 3000;
  src.Pix.assign(4000u * 3000 * 4, 0);
  src.Pix[(2999u * 4000) * 4] = 77;
  const auto dst = orient(src, 6);
  EXPECT_EQ(dst->W, 3000);
  EXPECT_EQ(dst->H, 4000);
  EXPECT_EQ(dst->Pix[0], 77);
}

// 5 × 3 halves to 3 × 2 by rounding up. Pixel (2, 1) comes from source column 4 and row 2, each
// used twice.
TEST(Halve, SizesAndRounding) {
  const auto src = numbered(5, 3);
  const auto half = halve(*src);
  ASSERT_EQ(half->W, 3);
  ASSERT_EQ(half->H, 2);
  // Column 2 averages source column 4 with itself; row 1 source row 2 with itself.
  const std::uint8_t* p = half->Pix.data() + (1 * 3 + 2) * 4;
  EXPECT_EQ(p[0], 4);
  EXPECT_EQ(p[1], 2);
  // Pixel (1, 0) averages columns 2 and 3 of rows 0 and 1: (10 + 2) / 4 = 3 and (2 + 2) / 4 = 1.
  const std::uint8_t* q = half->Pix.data() + (0 * 3 + 1) * 4;
  EXPECT_EQ(q[0], (2 + 3 + 2 + 3 + 2) / 4);
  EXPECT_EQ(q[1], (0 + 0 + 1 + 1 + 2) / 4);

  scene::Image mix;
  mix.W = 2, mix.H = 2;
  mix.Pix = {255, 255, 255, 255, 0, 0, 0, 0, 0, 0, 0, 0, 255, 255, 255, 255};
  // A sum of 510 plus 2, shifted right by 2, gives 128, so exact halves round up.
  const auto m = halve(mix);
  EXPECT_EQ(m->Pix, (std::vector<std::uint8_t>{128, 128, 128, 128}));

  scene::Image one;
  one.W = 1, one.H = 1;
  one.Pix = {9, 8, 7, 6};
  // A 1 × 1 image takes only the odd-column path and keeps its pixel.
  const auto o = halve(one);
  EXPECT_EQ(o->W, 1);
  EXPECT_EQ(o->Pix, one.Pix);
}

TEST(Levels, Smaller) {
  Bitmap bm(numbered(1000, 10));
  struct Case {
    float ratio;
    std::int64_t width;
    std::size_t levels;
  };
  // In order: 1, 1.99 and NaN build nothing. 5 builds 500 and 250, 2.5 and 4 reuse them, and -3
  // returns img and keeps both. Infinity halves the width through 500, 250, 125, 63, 32, 16, 8, 4
  // and 2 to 1, ten levels, while the height reaches 1 sooner.
  const Case cases[] = {
      {1.0f, 1000, 0},  {1.99f, 1000, 0}, {std::numeric_limits<float>::quiet_NaN(), 1000, 0},
      {5.0f, 250, 2},   {2.5f, 500, 2},   {4.0f, 250, 2},
      {-3.0f, 1000, 2}, {std::numeric_limits<float>::infinity(), 1, 10},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ratio);
    EXPECT_EQ(bm.smaller(c.ratio)->W, c.width);
    EXPECT_EQ(bm.levels.size(), c.levels);
  }
  // 250 was built from 500.
  EXPECT_EQ(bm.levels[1]->W, 250);

  // A 1 × 1 image is already the smallest, so no ratio builds a level.
  Bitmap tiny(numbered(1, 1));
  for (float r : {2.0f, 100.0f, std::numeric_limits<float>::infinity()}) {
    EXPECT_EQ(tiny.smaller(r), tiny.img);
  }
  EXPECT_TRUE(tiny.levels.empty());

  // Setting Scene marks the canvas case, for which smaller returns img and builds nothing.
  Bitmap canvas(numbered(8, 8));
  canvas.img->Scene = std::make_shared<scene::Scene>();
  EXPECT_EQ(canvas.smaller(4), canvas.img);
  EXPECT_TRUE(canvas.levels.empty());
}

// Every byte is v, with the stride of packed rows.
scene::DecodedImage solid(std::int64_t w, std::int64_t h, std::uint8_t v) {
  scene::DecodedImage d;
  d.Bounds = {0, 0, w, h};
  d.Stride = w * 4;
  d.Pix.assign(static_cast<std::size_t>(w * h * 4), v);
  return d;
}

TEST(Levels, UpdateRefreshesOnlyUsedLevels) {
  Bitmap bm;
  bm.Update(solid(8, 8, 10));
  const std::uint64_t id = bm.img->ID();
  const std::uint8_t* before = bm.img->Pix.data();
  ASSERT_EQ(bm.smaller(8)->W, 1);  // levels 4, 2, 1
  ASSERT_EQ(bm.levels.size(), 3u);
  std::vector<std::uint64_t> ids, versions;
  for (const auto& l : bm.levels) ids.push_back(l->ID()), versions.push_back(l->Version());

  // Same size: the image keeps its id and buffer, its version moves to 2, and fresh drops to 0.
  bm.Update(solid(8, 8, 50));
  EXPECT_EQ(bm.img->ID(), id);
  EXPECT_EQ(bm.img->Version(), 2u);
  EXPECT_EQ(bm.img->Pix.data(), before);  // copied into the same buffer
  EXPECT_EQ(bm.fresh, 0);

  // smaller(2) refills only level 0, bumping its version, while level 1 keeps its old pixels until
  // smaller(4) reaches it. Level 2 is never reached, and every level keeps its id.
  const auto& half = bm.smaller(2);
  EXPECT_EQ(half->Pix[0], 50);
  EXPECT_EQ(bm.levels[0]->Version(), versions[0] + 1);
  EXPECT_EQ(bm.levels[1]->Version(), versions[1]);  // still stale, untouched
  EXPECT_EQ(bm.levels[1]->Pix[0], 10);
  EXPECT_EQ(bm.smaller(4)->Pix[0], 50);
  EXPECT_EQ(bm.levels[1]->Version(), versions[1] + 1);
  EXPECT_EQ(bm.levels[2]->Version(), versions[2]);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(bm.levels[i]->ID(), ids[i]);

  // A new size gives a new image and drops all levels.
  bm.Update(solid(6, 4, 1));
  EXPECT_NE(bm.img->ID(), id);
  EXPECT_EQ(bm.Size(), std::make_pair(std::int64_t{6}, std::int64_t{4}));
  EXPECT_TRUE(bm.levels.empty());

  Bitmap canvas(std::make_shared<scene::Image>());
  canvas.img->Scene = std::make_shared<scene::Scene>();
  const auto surface = canvas.img;
  // A canvas ignores Update, so its zero-width image stays.
  canvas.Update(solid(2, 2, 1));
  EXPECT_EQ(canvas.img, surface);
  EXPECT_EQ(canvas.img->W, 0);
}

}  // namespace
}  // namespace velk::ui
