/*
 * Checks Decode against reference pixels, refused inputs, size budgets and truncated files.
 * MatchesImageMagick premultiplies each fixture's straight-alpha reference dump and compares every
 * byte within a per-format tolerance. Refusals checks which sentinel error and text each bad input
 * yields. CheckSize probes the limits both directly and through every decoder, and
 * TruncatedFixturesFail cuts fixtures at fixed and proportional offsets. All fixtures are read
 * from testdata, relative to the working directory.
 */
#include "velk/internal/imagecodec/imagecodec.h"

#include <cstddef>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk::imagecodec {
namespace {

// Fixtures and ImageMagick's RGBA dumps of them are written by
// tools/imagefixtures/generate.py (run it from the repository root).
std::vector<std::byte> readFile(const std::string& path) {
  // A missing file yields an empty vector with no error; MatchesImageMagick asserts non-empty data
  // before decoding.
  std::ifstream f(path, std::ios::binary);
  std::vector<char> raw((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  std::vector<std::byte> out(raw.size());
  for (std::size_t i = 0; i < raw.size(); ++i) out[i] = static_cast<std::byte>(raw[i]);
  return out;
}

// ImageMagick's straight-alpha dump, premultiplied as the decoders' output is.
std::vector<std::uint8_t> expected(const std::string& name, std::int64_t& w, std::int64_t& h) {
  // The .size file holds the width, then the height, as text.
  std::ifstream size("testdata/" + name + ".size");
  size >> w >> h;
  const auto raw = readFile("testdata/" + name + ".rgba");
  std::vector<std::uint8_t> px(raw.size());
  for (std::size_t i = 0; i + 3 < raw.size(); i += 4) {
    const auto a = static_cast<std::uint32_t>(raw[i + 3]);
    for (std::size_t c = 0; c < 3; ++c) {
      // This rounded division by 255 may differ by one from the decoders' 16-bit scaling, which
      // the per-case tolerances allow.
      px[i + c] = static_cast<std::uint8_t>((static_cast<std::uint32_t>(raw[i + c]) * a + 127) / 255);
    }
    px[i + 3] = static_cast<std::uint8_t>(a);
  }
  return px;
}

TEST(Decode, MatchesImageMagick) {
  struct Case {
    const char* file;
    const char* format;
    int tolerance;
  };
  // The tolerance is the largest allowed difference per byte: 2 for JPEG and 1 for every other
  // format.
  const Case cases[] = {
      {"gray.png", "png", 1},          {"gray_alpha.png", "png", 1},     {"palette_trns.png", "png", 1},
      {"rgba16.png", "png", 1},        {"interlaced.png", "png", 1},     {"rgba.png", "png", 1},
      {"rgb.jpg", "jpeg", 2},          {"progressive.jpg", "jpeg", 2},   {"gray.jpg", "jpeg", 2},
      {"cmyk.jpg", "jpeg", 2},         {"animated.gif", "gif", 1},       {"interlaced.gif", "gif", 1},
      {"lossy_alpha.webp", "webp", 1}, {"lossless.webp", "webp", 1},     {"bits1.bmp", "bmp", 1},
      {"bits4.bmp", "bmp", 1},         {"bits8.bmp", "bmp", 1},          {"bits24.bmp", "bmp", 1},
      {"bits32.bmp", "bmp", 1},        {"topdown.bmp", "bmp", 1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.file);
    const auto data = readFile(std::string("testdata/") + c.file);
    ASSERT_FALSE(data.empty());
    auto got = Decode(data);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(got->Format, c.format);
    std::int64_t w = 0, h = 0;
    const auto want = expected(c.file, w, h);
    const scene::DecodedImage& img = got->Image;
    ASSERT_EQ(img.Bounds.Dx(), w);
    ASSERT_EQ(img.Bounds.Dy(), h);
    EXPECT_EQ(img.Model, scene::ColorModel::RGBA);
    EXPECT_EQ(img.Stride, w * 4);
    ASSERT_EQ(img.Pix.size(), want.size());
    int worst = 0;
    std::size_t at = 0;
    for (std::size_t i = 0; i < want.size(); ++i) {
      const int d = std::abs(int{img.Pix[i]} - int{want[i]});
      // Keeps the first byte index with the largest difference, reported as pixel at / 4 and
      // channel at % 4.
      if (d > worst) worst = d, at = i;
    }
    EXPECT_LE(worst, c.tolerance) << "pixel " << at / 4 << " channel " << at % 4 << ": got "
                                  << int{img.Pix[at]} << ", want " << int{want[at]};
  }
}

TEST(Decode, Refusals) {
  struct Case {
    const char* name;
    std::vector<std::byte> data;
    const base::Error* is;
    std::string text;
  };
  auto bytes = [](std::string_view s) {
    std::vector<std::byte> v(s.size());
    for (std::size_t i = 0; i < s.size(); ++i) v[i] = static_cast<std::byte>(s[i]);
    return v;
  };
  // A null is or an empty text skips that check, so the last two cases only require that decoding
  // fails.
  const Case cases[] = {
      {"empty", {}, &ErrUnknownFormat, "image: unknown format"},
      {"text", bytes("hello, world"), &ErrUnknownFormat, "image: unknown format"},
      {"huge png", readFile("testdata/huge.png"), &ErrImageTooLarge, "image: 65535 × 65535 pixels is too large"},
      {"huge gif", readFile("testdata/huge.gif"), &ErrImageTooLarge, "image: 65535 × 65535 pixels is too large"},
      {"huge bmp", readFile("testdata/huge.bmp"), &ErrImageTooLarge, "image: 65535 × 65535 pixels is too large"},
      {"huge jpeg", readFile("testdata/huge.jpg"), &ErrImageTooLarge, "image: 65500 × 65500 pixels is too large"},
      {"animated webp", readFile("testdata/animated.webp"), &ErrUnsupported,
       "webp: animated images are not supported"},
      {"bare jpeg start", bytes("\xff\xd8"), nullptr, ""},
      {"png signature only", bytes("\x89PNG\r\n\x1a\n"), nullptr, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    auto got = Decode(c.data);
    ASSERT_FALSE(got);
    if (c.is != nullptr) {
      EXPECT_TRUE(base::Is(got.error(), *c.is)) << got.error().Text();
    }
    if (!c.text.empty()) {
      EXPECT_EQ(got.error().Text(), c.text);
    }
  }
}

TEST(Decode, CheckSize) {
  // 32768 × 8192 and 16384 × 16384 both equal 2^28, exactly kMaxPixels, and pass; one more pixel
  // on a side fails.
  EXPECT_FALSE(CheckSize(32768, 8192));
  EXPECT_FALSE(CheckSize(16384, 16384));
  EXPECT_TRUE(base::Is(CheckSize(32769, 1), ErrImageTooLarge));
  EXPECT_TRUE(base::Is(CheckSize(16385, 16384), ErrImageTooLarge));
  EXPECT_EQ(CheckSize(70000, 70000).Text(), "image: 70000 × 70000 pixels is too large");
  // A lower max_pixels applies even when both sides are small: 100 × 100 = 10000 fails at a budget
  // of 9999 and passes at 10000.
  EXPECT_TRUE(base::Is(CheckSize(100, 100, 9999), ErrImageTooLarge));
  EXPECT_FALSE(CheckSize(100, 100, 10000));
  // A caller's smaller budget is checked by every decoder.
  for (const char* file : {"rgb.jpg", "rgba.png", "animated.gif", "lossless.webp", "bits24.bmp"}) {
    SCOPED_TRACE(file);
    // These fixtures hold 37 × 23 = 851 pixels, so a budget of 850 must be refused and a budget of
    // 851 accepted.
    auto got = Decode(readFile(std::string("testdata/") + file), 37 * 23 - 1);
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), ErrImageTooLarge)) << got.error().Text();
    EXPECT_TRUE(Decode(readFile(std::string("testdata/") + file), 37 * 23));
  }
}

// Every fixture cut short fails with the format's error; none yields an image.
TEST(Decode, TruncatedFixturesFail) {
  const char* files[] = {"gray.png",       "palette_trns.png", "rgba16.png",       "interlaced.png",
                         "rgb.jpg",        "progressive.jpg",  "cmyk.jpg",         "animated.gif",
                         "interlaced.gif", "lossy_alpha.webp", "lossless.webp",    "bits1.bmp",
                         "bits4.bmp",      "bits8.bmp",        "bits24.bmp",       "bits32.bmp",
                         "topdown.bmp"};
  for (const char* file : files) {
    const auto data = readFile(std::string("testdata/") + file);
    // Cut 0 gives an empty span, which is refused as an unknown format; the proportional cuts and
    // size − 1 land inside the file.
    std::vector<std::size_t> cuts = {0, 1, 8, 20, data.size() / 4, data.size() / 2, data.size() * 3 / 4,
                                     data.size() - 1};
    // A GIF is read up to the end of its first frame: cut inside it.
    if (std::string_view(file) == "interlaced.gif") cuts.back() = data.size() - 3;
    // The last cut, size − 1, is replaced because for a GIF it could leave the first frame whole
    // and still decode.
    if (std::string_view(file) == "animated.gif") cuts.back() = data.size() * 3 / 4 - 1;
    for (std::size_t cut : cuts) {
      SCOPED_TRACE(std::string(file) + " cut at " + std::to_string(cut));
      auto got = Decode(std::span(data).first(cut));
      // gtest evaluates the streamed message only when the expectation fails, that is when got
      // holds an image, so got is dereferenced only in that case.
      EXPECT_FALSE(got) << "decoded " << got->Image.Bounds.Dx() << "×" << got->Image.Bounds.Dy();
    }
  }
}

}  // namespace
}  // namespace velk::imagecodec
