// BMP, our own reader: uncompressed 1-, 2-, 4- and 8-bit paletted rows and
// 24- and 32-bit ones (32-bit also as bit fields in the standard byte order),
// stored bottom-up or top-down. Every read is bounds-checked; anything else is
// an unsupported-feature error.
#include <algorithm>
#include <cstring>

#include "velk/internal/imagecodec/codec.h"
#include "velk/internal/imagecodec/imagecodec.h"

namespace velk::imagecodec::detail {
namespace {

// Values of the compression field; only these two are accepted.
constexpr std::uint32_t kRGB = 0;
constexpr std::uint32_t kBitFields = 3;

// BMP fields are little-endian.
std::uint32_t le16(const std::uint8_t* p) { return std::uint32_t{p[0]} | std::uint32_t{p[1]} << 8; }
std::uint32_t le32(const std::uint8_t* p) { return le16(p) | le16(p + 2) << 16; }

}  // namespace

// The data-start offset sits at byte 10 and the header size at 14; the header size alone selects
// the field layout. Checks run before any read: header, palette, then every pixel row.
base::Result<scene::DecodedImage> decodeBMP(Bytes data, std::int64_t max_pixels) {
  const std::uint8_t* d = data.data();
  const std::size_t size = data.size();
  if (size < 18) return std::unexpected(failure("bmp", "unexpected end of data"));
  const std::uint32_t offset = le32(d + 10);
  const std::uint32_t header = le32(d + 14);
  // Each accepted size is a known header version; any other is refused as unsupported.
  if (header != 12 && header != 40 && header != 52 && header != 56 && header != 108 && header != 124) {
    return std::unexpected(unsupported("bmp", "unknown header version"));
  }
  // The whole declared header must be present before any field inside it is read.
  if (size < 14 + std::size_t{header}) return std::unexpected(failure("bmp", "unexpected end of data"));

  std::int64_t w = 0, h = 0;
  std::uint32_t bpp = 0, compression = kRGB, used = 0;
  std::size_t entry = 4;  // bytes per palette entry
  std::size_t palette_at = 14 + std::size_t{header};
  bool alpha = false;
  if (header == 12) {
    // The 12-byte header stores unsigned 16-bit dimensions, so its rows are always bottom-up.
    w = le16(d + 18);
    h = le16(d + 20);
    bpp = le16(d + 24);
    entry = 3;
  } else {
    // Height is signed here; a negative value marks top-down rows.
    w = static_cast<std::int32_t>(le32(d + 18));
    h = static_cast<std::int32_t>(le32(d + 22));
    bpp = le16(d + 28);
    compression = le32(d + 30);
    // Number of palette colours; zero means the full 2^bpp.
    used = le32(d + 46);
    if (compression == kBitFields) {
      const std::size_t masks = 54;  // inside the header from version 3 on, after it for version 1
      // A 40-byte header is followed by three 4-byte masks, so the palette moves 12 bytes later
      // and the masks need 66 bytes of data.
      if (header == 40) {
        if (size < 66) return std::unexpected(failure("bmp", "unexpected end of data"));
        palette_at += 12;
      }
      // Only 32-bit pixels with red, green and blue masks 0xff0000, 0xff00 and 0xff are read,
      // which is the same byte order as the uncompressed case.
      const bool standard = bpp == 32 && le32(d + masks) == 0xff0000 && le32(d + masks + 4) == 0xff00 &&
                            le32(d + masks + 8) == 0xff;
      if (!standard) return std::unexpected(unsupported("bmp", "bit fields other than 8-bit BGRA"));
    } else if (compression != kRGB) {
      return std::unexpected(unsupported("bmp", "compressed rows"));
    }
    // The fourth byte is used as alpha only when the header has an alpha mask equal to 0xff000000;
    // otherwise pixels are opaque.
    alpha = bpp == 32 && header >= 56 && le32(d + 66) == 0xff000000;
  }
  if (bpp != 1 && bpp != 2 && bpp != 4 && bpp != 8 && bpp != 24 && bpp != 32) {
    return std::unexpected(unsupported("bmp", "bit depth"));
  }
  const bool top_down = h < 0;
  if (top_down) h = -h;
  if (w <= 0 || h <= 0) return std::unexpected(failure("bmp", "invalid size"));
  BASE_RETURN_IF_ERROR(CheckSize(w, h, max_pixels));

  // The palette, as opaque RGBA.
  std::uint8_t palette[256][4] = {};
  if (bpp <= 8) {
    // For example, 4 bits allow at most 16 entries.
    const std::uint32_t most = 1u << bpp;
    const std::uint32_t n = used == 0 ? most : used;
    if (n > most) return std::unexpected(failure("bmp", "palette larger than the bit depth allows"));
    // The check is written as a division so a large entry count cannot overflow.
    if (palette_at > size || (size - palette_at) / entry < n) {
      return std::unexpected(failure("bmp", "unexpected end of data"));
    }
    for (std::uint32_t i = 0; i < n; ++i) {
      const std::uint8_t* e = d + palette_at + i * entry;
      palette[i][0] = e[2];
      palette[i][1] = e[1];
      palette[i][2] = e[0];
    }
    for (auto& e : palette) e[3] = 255;  // indexes past the palette read as black
  }

  const auto width = static_cast<std::size_t>(w);
  const auto height = static_cast<std::size_t>(h);
  // Rows are padded to 4 bytes. For example, width 3 at 24 bits is 72 bits, so (72+31)/32*4 = 12
  // bytes.
  const std::size_t row = (width * bpp + 31) / 32 * 4;
  // The division form avoids overflowing height times row.
  if (offset > size || (size - offset) / row < height) {
    return std::unexpected(failure("bmp", "unexpected end of data"));
  }
  scene::DecodedImage img = newRGBA(w, h);
  for (std::size_t y = 0; y < height; ++y) {
    const std::uint8_t* in = d + offset + y * row;
    // Bottom-up files store the last image row first.
    const std::size_t out_y = top_down ? y : height - 1 - y;
    std::uint8_t* out = img.Pix.data() + out_y * width * 4;
    switch (bpp) {
      case 32:
        for (std::size_t x = 0; x < width; ++x, in += 4, out += 4) {
          out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = alpha ? in[3] : 255;
        }
        break;
      case 24:
        for (std::size_t x = 0; x < width; ++x, in += 3, out += 4) {
          out[0] = in[2], out[1] = in[1], out[2] = in[0], out[3] = 255;
        }
        break;
      default: {
        // Pixels are packed high bits first. For example, at 4 bits x=1 reads byte 0 with shift
        // 8-4*2 = 0, which is its low nibble.
        const std::uint32_t per_byte = 8 / bpp;
        const std::uint32_t mask = (1u << bpp) - 1;
        for (std::size_t x = 0; x < width; ++x, out += 4) {
          const std::uint32_t shift = 8 - bpp * (static_cast<std::uint32_t>(x % per_byte) + 1);
          const std::uint32_t i = (std::uint32_t{in[x / per_byte]} >> shift) & mask;
          std::memcpy(out, palette[i], 4);
        }
      }
    }
  }
  // Straight alpha from the file becomes premultiplied, and only when alpha was actually read.
  if (alpha) premultiply(img.Pix.data(), width * height);
  return img;
}

}  // namespace velk::imagecodec::detail
