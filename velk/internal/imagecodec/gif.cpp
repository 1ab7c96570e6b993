// GIF through giflib, record by record up to the first image: DGifSlurp
// would decode every frame of an animation. The first frame's own bounds give
// the image's size; the graphics control extension before it may name a
// transparent index.
#include <algorithm>
#include <cstring>
#include <vector>

#include <gif_lib.h>

#include "velk/internal/imagecodec/codec.h"
#include "velk/internal/imagecodec/imagecodec.h"

namespace velk::imagecodec::detail {
namespace {

// The read cursor over the input; gifRead keeps pos at or below size.
struct GifSource {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t pos;
};

extern "C" int gifRead(GifFileType* gif, GifByteType* out, int n) {
  auto* src = static_cast<GifSource*>(gif->UserData);
  // Copies at most the bytes left, so a truncated file gives giflib a short count instead of a
  // read past the end; a negative n copies nothing.
  const std::size_t k = std::min(static_cast<std::size_t>(std::max(n, 0)), src->size - src->pos);
  std::memcpy(out, src->data + src->pos, k);
  src->pos += k;
  return static_cast<int>(k);
}

// Closes the giflib handle on every return from decodeGIF, including the error returns.
struct GifRead {
  GifFileType* gif = nullptr;
  ~GifRead() {
    int err = 0;
    if (gif != nullptr) DGifCloseFile(gif, &err);
  }
};

base::Error gifFailure(int code) {
  // GifErrorString gives no text for a code it does not know, hence the fallback.
  const char* text = GifErrorString(code);
  return failure("gif", text != nullptr ? text : "cannot decode");
}

}  // namespace

base::Result<scene::DecodedImage> decodeGIF(Bytes data, std::int64_t max_pixels) {
  GifSource src{data.data(), data.size(), 0};
  GifRead r;
  int err = 0;
  r.gif = DGifOpen(&src, gifRead, &err);
  if (r.gif == nullptr) return std::unexpected(gifFailure(err));
  GifFileType* gif = r.gif;
  int transparent = -1;
  for (;;) {
    GifRecordType type = UNDEFINED_RECORD_TYPE;
    if (DGifGetRecordType(gif, &type) == GIF_ERROR) return std::unexpected(gifFailure(gif->Error));
    if (type == TERMINATE_RECORD_TYPE) return std::unexpected(failure("gif", "no image"));
    if (type == EXTENSION_RECORD_TYPE) {
      int code = 0;
      GifByteType* ext = nullptr;
      if (DGifGetExtension(gif, &code, &ext) == GIF_ERROR) return std::unexpected(gifFailure(gif->Error));
      // In a graphics control block, ext[0] is the block length, bit 0 of ext[1] flags
      // transparency and ext[4] is the index; a later block overrides an earlier one.
      if (code == GRAPHICS_EXT_FUNC_CODE && ext != nullptr && ext[0] >= 4) {
        transparent = (ext[1] & 1) != 0 ? ext[4] : -1;
      }
      // The remaining sub-blocks are drained so that the next record type is read at a record
      // boundary.
      while (ext != nullptr) {
        if (DGifGetExtensionNext(gif, &ext) == GIF_ERROR) return std::unexpected(gifFailure(gif->Error));
      }
      continue;
    }
    if (type != IMAGE_DESC_RECORD_TYPE) continue;

    if (DGifGetImageHeader(gif) == GIF_ERROR) return std::unexpected(gifFailure(gif->Error));
    const GifImageDesc& desc = gif->Image;
    // The frame's own width and height are checked, not the logical screen's, before newRGBA
    // allocates.
    BASE_RETURN_IF_ERROR(CheckSize(desc.Width, desc.Height, max_pixels));
    const ColorMapObject* map = desc.ColorMap != nullptr ? desc.ColorMap : gif->SColorMap;
    if (map == nullptr || map->Colors == nullptr) return std::unexpected(failure("gif", "no color table"));
    const auto w = static_cast<std::size_t>(desc.Width);
    const auto h = static_cast<std::size_t>(desc.Height);
    scene::DecodedImage img = newRGBA(desc.Width, desc.Height);
    if (w == 0 || h == 0) return img;

    // Each palette entry as premultiplied RGBA, the transparent one zero.
    std::uint8_t palette[256][4] = {};
    const int colors = std::clamp(map->ColorCount, 0, 256);
    for (int i = 0; i < colors; ++i) {
      palette[i][0] = map->Colors[i].Red;
      palette[i][1] = map->Colors[i].Green;
      palette[i][2] = map->Colors[i].Blue;
      palette[i][3] = 255;
    }
    // The transparent entry stays all zero, which is already premultiplied.
    if (transparent >= 0 && transparent < 256) std::memset(palette[transparent], 0, 4);

    std::vector<GifPixelType> line(w);
    auto readRow = [&](std::size_t y) -> base::Error {
      if (DGifGetLine(gif, line.data(), desc.Width) == GIF_ERROR) return gifFailure(gif->Error);
      std::uint8_t* out = img.Pix.data() + y * w * 4;
      for (std::size_t x = 0; x < w; ++x, out += 4) {
        const GifPixelType i = line[x];
        // The transparent index is accepted even beyond the colour count; palette has 256 rows, so
        // any byte index stays inside it.
        if (i >= colors && i != transparent) return failure("gif", "invalid pixel value");
        std::memcpy(out, palette[i], 4);
      }
      return {};
    };
    if (desc.Interlace) {
      // giflib returns rows in file order, so interlaced rows are placed here. For h = 5 the
      // passes write row 0, then row 4, then row 2, then rows 1 and 3.
      static constexpr std::size_t kStart[] = {0, 4, 2, 1};
      static constexpr std::size_t kStep[] = {8, 8, 4, 2};
      for (int pass = 0; pass < 4; ++pass) {
        for (std::size_t y = kStart[pass]; y < h; y += kStep[pass]) BASE_RETURN_IF_ERROR(readRow(y));
      }
    } else {
      for (std::size_t y = 0; y < h; ++y) BASE_RETURN_IF_ERROR(readRow(y));
    }
    return img;
  }
}

}  // namespace velk::imagecodec::detail
