// PNG through libpng's full interface: the simplified interface applies the
// file's gamma, which the toolkit does not (gAMA and iCCP are ignored).
//
// libpng reports errors by longjmp to the last setjmp on its read struct.
// The functions that call setjmp (pngHeader, pngRows) hold only plain values,
// so nothing with a destructor is skipped by the jump, and they return a flag
// that the C++ code around them turns into an error.
#include <csetjmp>
#include <cstring>

#include <png.h>

#include "velk/internal/imagecodec/codec.h"
#include "velk/internal/imagecodec/imagecodec.h"

namespace velk::imagecodec::detail {
namespace {

struct PngSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
  char message[256];
};

struct PngInfo {
  png_uint_32 w, h;
  int depth, color, interlace;
  bool alpha;
};

extern "C" void pngError(png_structp png, png_const_charp message) {
  auto* src = static_cast<PngSource*>(png_get_error_ptr(png));
  std::snprintf(src->message, sizeof src->message, "%s", message);
  png_longjmp(png, 1);
}

extern "C" void pngWarning(png_structp, png_const_charp) {}

extern "C" void pngRead(png_structp png, png_bytep out, std::size_t n) {
  auto* src = static_cast<PngSource*>(png_get_io_ptr(png));
  if (n > src->size - src->pos) png_error(png, "unexpected end of data");
  std::memcpy(out, src->data + src->pos, n);
  src->pos += n;
}

bool pngHeader(png_structp png, png_infop info, PngInfo* out) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_read_info(png, info);
  int compression = 0, filter = 0;
  png_get_IHDR(png, info, &out->w, &out->h, &out->depth, &out->color, &out->interlace, &compression, &filter);
  out->alpha = (out->color & PNG_COLOR_MASK_ALPHA) != 0 || png_get_valid(png, info, PNG_INFO_tRNS) != 0;
  return true;
}

// Sets the transformations to 8-bit RGBA and reads the rows into out
// (rows of stride bytes), premultiplying each as it comes when the image
// has alpha and is not interlaced; an interlaced one is premultiplied by
// the caller once every pass has been read.
bool pngRows(png_structp png, png_infop info, const PngInfo* in, std::uint8_t* out, std::size_t stride) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_expand(png);  // palette to RGB, grey below 8 bits to 8, tRNS to alpha
  if (in->depth == 16) png_set_scale_16(png);
  if ((in->color & PNG_COLOR_MASK_COLOR) == 0) png_set_gray_to_rgb(png);
  if (!in->alpha) png_set_filler(png, 0xff, PNG_FILLER_AFTER);
  const int passes = png_set_interlace_handling(png);
  png_read_update_info(png, info);
  if (png_get_rowbytes(png, info) != stride) png_error(png, "unexpected row size after conversion");
  for (int pass = 0; pass < passes; ++pass) {
    std::uint8_t* row = out;
    for (png_uint_32 y = 0; y < in->h; ++y, row += stride) {
      png_read_row(png, row, nullptr);
      if (passes == 1 && in->alpha) premultiply(row, in->w);
    }
  }
  png_read_end(png, nullptr);
  return true;
}

struct PngRead {
  png_structp png = nullptr;
  png_infop info = nullptr;
  ~PngRead() { png_destroy_read_struct(&png, info != nullptr ? &info : nullptr, nullptr); }
};

std::uint32_t be32(const std::uint8_t* p) {
  return std::uint32_t{p[0]} << 24 | std::uint32_t{p[1]} << 16 | std::uint32_t{p[2]} << 8 | p[3];
}

}  // namespace

base::Result<scene::DecodedImage> decodePNG(Bytes data, std::int64_t max_pixels) {
  // The size is checked from the IHDR chunk before libpng allocates anything for it.
  if (data.size() >= 24 && std::memcmp(data.data() + 12, "IHDR", 4) == 0) {
    BASE_RETURN_IF_ERROR(CheckSize(be32(data.data() + 16), be32(data.data() + 20), max_pixels));
  }
  PngSource src{data.data(), data.size(), 0, {}};
  PngRead r;
  r.png = png_create_read_struct(PNG_LIBPNG_VER_STRING, &src, pngError, pngWarning);
  if (r.png == nullptr) return std::unexpected(failure("png", "cannot create the decoder"));
  r.info = png_create_info_struct(r.png);
  if (r.info == nullptr) return std::unexpected(failure("png", "cannot create the decoder"));
  png_set_read_fn(r.png, &src, pngRead);

  PngInfo info{};
  if (!pngHeader(r.png, r.info, &info)) return std::unexpected(failure("png", src.message));
  BASE_RETURN_IF_ERROR(CheckSize(info.w, info.h, max_pixels));
  scene::DecodedImage img = newRGBA(info.w, info.h);
  const auto stride = static_cast<std::size_t>(img.Stride);
  if (!pngRows(r.png, r.info, &info, img.Pix.data(), stride)) return std::unexpected(failure("png", src.message));
  if (info.interlace != PNG_INTERLACE_NONE && info.alpha) {
    premultiply(img.Pix.data(), static_cast<std::size_t>(info.w) * info.h);
  }
  return img;
}

}  // namespace velk::imagecodec::detail
