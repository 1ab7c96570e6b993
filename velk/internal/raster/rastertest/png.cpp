/*
 * Moves the renderer's premultiplied images to and from 8-bit RGBA PNG files through libpng, and
 * builds golden-image checks on top of that. WritePNG unpremultiplies a copy before encoding.
 * ReadPNG widens any PNG to RGBA, then premultiplies it and puts red at byte 2 and blue at byte 0
 * of each pixel. Both route libpng errors through pngError, which jumps back to a setjmp in the
 * caller. CompareGolden reads the golden with ReadPNG and, on a mismatch, writes a three-panel
 * picture with WritePNG.
 */
#include "velk/internal/raster/rastertest/png.h"

#include <png.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <vector>

namespace velk::raster::rastertest {

namespace {

// Lets file close the stream when it leaves scope, on every return path of WritePNG and ReadPNG,
// including those reached after a libpng error.
struct fileCloser {
  void operator()(std::FILE* f) const { std::fclose(f); }
};
using file = std::unique_ptr<std::FILE, fileCloser>;

// libpng calls this on a fatal error; png_longjmp returns to the setjmp in WritePNG or ReadPNG
// with value 1, which takes the error branch there.
[[noreturn]] void pngError(png_structp png, png_const_charp) { png_longjmp(png, 1); }
void pngWarning(png_structp, png_const_charp) {}

// Scales a premultiplied channel back by alpha, rounding to nearest and capping at 255; a = 0
// gives 0. Example: c = 64, a = 128 gives (16320 + 64) / 128 = 128.
std::uint8_t unpremul(std::uint8_t c, std::uint8_t a) {
  if (a == 0) return 0;
  return static_cast<std::uint8_t>(std::min(255, (c * 255 + a / 2) / a));
}
// The reverse, rounded: premulByte(128, 128) = (16384 + 127) / 255 = 64, so the example above
// round-trips.
std::uint8_t premulByte(std::uint8_t c, std::uint8_t a) { return static_cast<std::uint8_t>((c * a + 127) / 255); }

}  // namespace

base::Error WritePNG(const std::string& path, const Image& img) {
  file f(std::fopen(path.c_str(), "wb"));
  if (!f) return base::Errorf("rastertest: cannot write {}", path);
  // The vector is held here by value, so unpremultiplying it leaves img untouched.
  std::vector<std::uint8_t> rgba = img.RGBA();
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const std::uint8_t a = rgba[i + 3];
    for (std::size_t c = 0; c < 3; c++) rgba[i + c] = unpremul(rgba[i + c], a);
  }
  std::vector<png_bytep> rows(static_cast<std::size_t>(img.H));
  for (std::int64_t y = 0; y < img.H; y++) rows[static_cast<std::size_t>(y)] = rgba.data() + y * img.W * 4;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  png_infop info = png_create_info_struct(png);
  // Returns 0 first, then 1 if pngError jumps back from any libpng call below.
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    return base::Errorf("rastertest: cannot encode {}", path);
  }
  png_init_io(png, f.get());
  png_set_IHDR(png, info, static_cast<png_uint_32>(img.W), static_cast<png_uint_32>(img.H), 8, PNG_COLOR_TYPE_RGBA,
               PNG_INTERLACE_NONE, PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_set_compression_level(png, 6);
  png_write_info(png, info);
  png_write_image(png, rows.data());
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  return {};
}

base::Result<Image> ReadPNG(const std::string& path) {
  file f(std::fopen(path.c_str(), "rb"));
  if (!f) return std::unexpected(base::Errorf("rastertest: cannot read {}", path));
  png_structp png = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, pngError, pngWarning);
  png_infop info = png_create_info_struct(png);
  Image img;
  std::vector<png_bytep> rows;
  if (setjmp(png_jmpbuf(png))) {
    png_destroy_read_struct(&png, &info, nullptr);
    return std::unexpected(base::Errorf("rastertest: {} is not a PNG this reader knows", path));
  }
  png_init_io(png, f.get());
  png_read_info(png, info);
  // These four transforms turn palette, grey, low-depth and 16-bit files into 8-bit RGBA, adding
  // an opaque alpha after the colour where there is none; png_read_update_info applies them.
  png_set_expand(png);
  png_set_strip_16(png);
  png_set_gray_to_rgb(png);
  png_set_add_alpha(png, 0xff, PNG_FILLER_AFTER);
  png_read_update_info(png, info);
  const auto w = static_cast<std::int64_t>(png_get_image_width(png, info));
  const auto h = static_cast<std::int64_t>(png_get_image_height(png, info));
  img = NewImage(w, h);
  std::vector<std::uint8_t> rgba(static_cast<std::size_t>(w * h * 4));
  rows.resize(static_cast<std::size_t>(h));
  for (std::int64_t y = 0; y < h; y++) rows[static_cast<std::size_t>(y)] = rgba.data() + y * w * 4;
  png_read_image(png, rows.data());
  png_destroy_read_struct(&png, &info, nullptr);
  // The file holds red, green, blue, alpha unpremultiplied; each colour is premultiplied and red
  // and blue swap places.
  for (std::size_t i = 0; i < rgba.size(); i += 4) {
    const std::uint8_t a = rgba[i + 3];
    img.Pix[i + 0] = premulByte(rgba[i + 2], a);
    img.Pix[i + 1] = premulByte(rgba[i + 1], a);
    img.Pix[i + 2] = premulByte(rgba[i + 0], a);
    img.Pix[i + 3] = a;
  }
  return img;
}

namespace {

std::filesystem::path outputFolder() {
  if (const char* d = std::getenv("VELK_RASTER_PNG"); d != nullptr && *d != 0) return d;
  return std::filesystem::temp_directory_path() / "velk-raster";
}

}  // namespace

void Save(const Image& img, std::string_view name) {
  const char* d = std::getenv("VELK_RASTER_PNG");
  // Unlike outputFolder there is no fallback folder: without the variable nothing is written, and
  // write errors are dropped.
  if (d == nullptr || *d == 0) return;
  std::error_code ec;
  std::filesystem::create_directories(d, ec);
  (void)WritePNG((std::filesystem::path(d) / (std::string(name) + ".png")).string(), img);
}

base::Error CompareGolden(const Image& actual, const std::string& golden_path, int tolerance) {
  // Only the exact value 1 rewrites the golden and skips the comparison.
  if (const char* u = std::getenv("VELK_UPDATE_GOLDEN"); u != nullptr && std::string_view(u) == "1") {
    return WritePNG(golden_path, actual);
  }
  auto expected = ReadPNG(golden_path);
  if (!expected) return base::Wrapf(expected.error(), "rastertest: golden {}: {}", golden_path, expected.error());
  const Image& want = *expected;
  std::error_code ec;
  std::filesystem::create_directories(outputFolder(), ec);
  const std::int64_t w = std::max(actual.W, want.W), h = std::max(actual.H, want.H);
  Image diff = NewImage(w, h);
  // Starting at 256 makes any size mismatch fail, even when every shared pixel matches, unless
  // tolerance is 256 or more.
  int worst = actual.W == want.W && actual.H == want.H ? 0 : 256;
  std::int64_t bad = 0;
  for (std::int64_t y = 0; y < h; y++) {
    for (std::int64_t x = 0; x < w; x++) {
      const bool in_a = x < actual.W && y < actual.H, in_e = x < want.W && y < want.H;
      // A pixel present in only one image counts as the largest difference.
      int d = 255;
      if (in_a && in_e) {
        d = 0;
        for (int c = 0; c < 4; c++) {
          const int av = actual.Pix[static_cast<std::size_t>(y * actual.Stride + x * 4 + c)];
          const int ev = want.Pix[static_cast<std::size_t>(y * want.Stride + x * 4 + c)];
          d = std::max(d, std::abs(av - ev));
        }
      }
      worst = std::max(worst, d);
      std::uint8_t* p = diff.Pix.data() + y * diff.Stride + x * 4;
      if (d > tolerance) {
        bad++;
        p[0] = 0, p[1] = 0, p[2] = 255, p[3] = 255;  // red where out of tolerance
      } else {
        // Grey at 40 levels per step: d = 3 gives 120, and d = 7 or more saturates at 255.
        const auto g = static_cast<std::uint8_t>(std::min(255, d * 40));
        p[0] = g, p[1] = g, p[2] = g, p[3] = 255;
      }
    }
  }
  // Success depends only on the worst difference; bad only feeds the message.
  if (worst <= tolerance) return {};
  // actual | expected | difference
  Image side = NewImage(w * 3, h);
  auto blit = [&](const Image& src, std::int64_t ox) {
    for (std::int64_t y = 0; y < src.H; y++) {
      std::copy_n(src.Pix.data() + y * src.Stride, src.W * 4, side.Pix.data() + y * side.Stride + ox * 4);
    }
  };
  blit(actual, 0);
  blit(want, w);
  blit(diff, 2 * w);
  const std::string name = std::filesystem::path(golden_path).stem().string();
  const std::string out = (outputFolder() / (name + "-failed.png")).string();
  // A failure to write the picture is returned instead of the mismatch message.
  BASE_RETURN_IF_ERROR(WritePNG(out, side));
  return base::Errorf(
      "rastertest: {} differs from its golden: {} pixels beyond {} levels (worst {}); actual, expected and "
      "difference side by side in {}",
      golden_path, bad, tolerance, worst, out);
}

}  // namespace velk::raster::rastertest
