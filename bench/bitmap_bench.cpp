// Bitmaps: DecodeBitmap beside each library's own decode to RGBA of the same
// bytes (12 MP JPEG, 4 MP PNG and WebP, a GIF), orient beside a memcpy of the
// buffer, halving beside pixman's 0.5× bilinear scale (the same 2 × 2
// average), the whole reduction chain beside its first level, and the
// allocations of frames that paint an element through a blur layer.
//
// Names are BM_<subject>_<implementation>; after the runs each velk time is
// printed over its peer's (at most the goal is met: 1.2 for decoding, 3 for
// orient over memcpy, 1.5 for halving over pixman, 1.4 for the chain).
#include <csetjmp>
#include <cstdio>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>
#include <gif_lib.h>
#include <jpeglib.h>
#include <pixman.h>
#include <png.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include "velk/internal/scene/scene.h"
#include "velk/ui/paint/bitmap.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/paint/paint.h"
#include "ratios.h"

namespace {

using velk::scene::Image;

// A picture with smooth areas, edges and some noise, as photographs have.
std::vector<std::uint8_t> picture(int w, int h, bool alpha) {
  // Four bytes per pixel, RGBA, rows top to bottom; the sizes are widened to size_t before
  // multiplying so the product is not computed in int.
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * static_cast<std::size_t>(h) * 4);
  std::uint32_t seed = 12345;
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      // A linear congruential step from a fixed seed, so every call with the same size yields the
      // same bytes and runs stay comparable; the top four bits give noise from 0 to 15.
      seed = seed * 1664525u + 1013904223u;
      const auto noise = static_cast<int>(seed >> 28);
      std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * static_cast<std::size_t>(w) + static_cast<std::size_t>(x)) * 4;
      // Red ramps left to right and green top to bottom, each plus noise and masked to a byte: at
      // x = 2000 of w = 4000, red is 127 plus up to 15.
      p[0] = static_cast<std::uint8_t>((x * 255 / w + noise) & 0xff);
      p[1] = static_cast<std::uint8_t>((y * 255 / h + noise) & 0xff);
      // Blue alternates between 40 and 200 in 64-pixel squares, giving hard edges; with noise at
      // most 15 the largest value is 215, which fits a byte.
      p[2] = static_cast<std::uint8_t>(((x / 64 + y / 64) % 2 ? 200 : 40) + noise);
      // With alpha the channel ramps left to right, so the PNG and WebP inputs carry real
      // transparency; otherwise every pixel is opaque.
      p[3] = alpha ? static_cast<std::uint8_t>(x * 255 / w) : 255;
    }
  }
  return px;
}

// Copies a library-owned buffer into the byte vector that DecodeBitmap takes, so the caller can
// free the library's buffer right after.
std::vector<std::byte> bytesOf(const unsigned char* p, std::size_t n) {
  std::vector<std::byte> out(n);
  std::memcpy(out.data(), p, n);
  return out;
}

// Encodes the picture at quality 90 into memory; jpeg_mem_dest allocates `out` and sets `size`,
// and the buffer is freed once copied.
std::vector<std::byte> encodeJPEG(int w, int h) {
  const auto px = picture(w, h, false);
  jpeg_compress_struct c;
  jpeg_error_mgr err;
  c.err = jpeg_std_error(&err);
  jpeg_create_compress(&c);
  unsigned char* out = nullptr;
  unsigned long size = 0;
  jpeg_mem_dest(&c, &out, &size);
  c.image_width = static_cast<JDIMENSION>(w), c.image_height = static_cast<JDIMENSION>(h);
  // The rows are read as four-byte RGBA through the JCS_EXT_RGBA extension; in_color_space must be
  // set before jpeg_set_defaults, which picks its defaults from it.
  c.input_components = 4, c.in_color_space = JCS_EXT_RGBA;
  jpeg_set_defaults(&c);
  jpeg_set_quality(&c, 90, TRUE);
  jpeg_start_compress(&c, TRUE);
  // One scanline per call, located from next_scanline; the const_cast is needed only because
  // JSAMPROW is not const, and the rows are only read.
  while (c.next_scanline < c.image_height) {
    JSAMPROW row = const_cast<JSAMPROW>(px.data() + static_cast<std::size_t>(c.next_scanline) * static_cast<std::size_t>(w) * 4);
    jpeg_write_scanlines(&c, &row, 1);
  }
  jpeg_finish_compress(&c);
  jpeg_destroy_compress(&c);
  auto bytes = bytesOf(out, size);
  std::free(out);
  return bytes;
}

std::vector<std::byte> encodePNG(int w, int h) {
  const auto px = picture(w, h, true);
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  img.width = static_cast<png_uint_32>(w), img.height = static_cast<png_uint_32>(h);
  img.format = PNG_FORMAT_RGBA;
  png_alloc_size_t size = 0;
  // With a null buffer this call only reports the encoded size in `size`; the second call writes
  // into a buffer of that size and updates `size` to the bytes written.
  png_image_write_to_memory(&img, nullptr, &size, 0, px.data(), 0, nullptr);
  std::vector<unsigned char> out(size);
  png_image_write_to_memory(&img, out.data(), &size, 0, px.data(), 0, nullptr);
  return bytesOf(out.data(), size);
}

std::vector<std::byte> encodeWebP(int w, int h) {
  const auto px = picture(w, h, true);
  std::uint8_t* out = nullptr;
  // Lossy quality 85 with alpha and a stride of w * 4; the returned buffer belongs to libwebp and
  // is released with WebPFree.
  const std::size_t size = WebPEncodeRGBA(px.data(), w, h, w * 4, 85, &out);
  auto bytes = bytesOf(out, size);
  WebPFree(out);
  return bytes;
}

// giflib's output callback: appends each chunk to the vector handed to EGifOpen as UserData and
// returns n to report it all written.
extern "C" int gifWrite(GifFileType* g, const GifByteType* data, int n) {
  auto* out = static_cast<std::vector<std::byte>*>(g->UserData);
  const auto* b = reinterpret_cast<const std::byte*>(data);
  out->insert(out->end(), b, b + n);
  return n;
}

std::vector<std::byte> encodeGIF(int w, int h) {
  std::vector<std::byte> out;
  int err = 0;
  GifFileType* g = EGifOpen(&out, gifWrite, &err);
  GifColorType colours[256];
  for (int i = 0; i < 256; ++i) {
    // The conversions to GifByteType wrap modulo 256, so i * 7 cycles through the range.
    colours[i] = {static_cast<GifByteType>(i), static_cast<GifByteType>(255 - i), static_cast<GifByteType>(i * 7)};
  }
  ColorMapObject* map = GifMakeMapObject(256, colours);
  // One global 256-colour map and one full-size, non-interlaced frame with no local map, so
  // decoders take colours from the global map.
  EGifPutScreenDesc(g, w, h, 8, 0, map);
  EGifPutImageDesc(g, 0, 0, w, h, false, nullptr);
  std::vector<GifPixelType> line(static_cast<std::size_t>(w));
  for (int y = 0; y < h; ++y) {
    // Indices form diagonal bands eight pixels wide; (x / 8 + y / 8) * 13 wraps modulo 256 on
    // conversion.
    for (int x = 0; x < w; ++x) line[static_cast<std::size_t>(x)] = static_cast<GifPixelType>((x / 8 + y / 8) * 13);
    EGifPutLine(g, line.data(), w);
  }
  EGifCloseFile(g, &err);
  GifFreeMapObject(map);
  return out;
}

// ---- The libraries' own decodes to RGBA ----

struct RawJpegErr {
  // `pub` must be the first member so the jpeg_error_mgr pointer libjpeg keeps in c->err can be
  // cast back to RawJpegErr.
  jpeg_error_mgr pub;
  std::jmp_buf jump;
};
// Replaces libjpeg's default error_exit, which ends the process, with a jump back to the setjmp in
// rawJPEG.
extern "C" void rawJpegExit(j_common_ptr c) { std::longjmp(reinterpret_cast<RawJpegErr*>(c->err)->jump, 1); }

// The peer for JPEG: a plain libjpeg decode to RGBA that returns the row stride in bytes, or 0
// when libjpeg reports an error.
std::size_t rawJPEG(const std::vector<std::byte>& data) {
  jpeg_decompress_struct d;
  RawJpegErr err;
  d.err = jpeg_std_error(&err.pub);
  err.pub.error_exit = rawJpegExit;
  // setjmp returns nonzero only when rawJpegExit jumps here, and then the decompressor is
  // destroyed before returning 0.
  if (setjmp(err.jump)) {
    jpeg_destroy_decompress(&d);
    return 0;
  }
  jpeg_create_decompress(&d);
  jpeg_mem_src(&d, reinterpret_cast<const unsigned char*>(data.data()), data.size());
  jpeg_read_header(&d, TRUE);
  // Set after jpeg_read_header, which fills in the defaults, and before jpeg_start_decompress,
  // which fixes the output format.
  d.out_color_space = JCS_EXT_RGBA;
  jpeg_start_decompress(&d);
  // For the 4000-wide input this is 16,000 bytes per row.
  const std::size_t stride = static_cast<std::size_t>(d.output_width) * 4;
  auto* px = static_cast<unsigned char*>(std::malloc(stride * d.output_height));
  while (d.output_scanline < d.output_height) {
    JSAMPROW row = px + d.output_scanline * stride;
    jpeg_read_scanlines(&d, &row, 1);
  }
  jpeg_finish_decompress(&d);
  jpeg_destroy_decompress(&d);
  // Touching the first pixel keeps the decode from being optimised away.
  benchmark::DoNotOptimize(px[0]);
  std::free(px);
  return stride;
}

// The simplified libpng read: the header is read first, then RGBA is requested so libpng converts,
// and PNG_IMAGE_SIZE gives 2000 × 2000 × 4 = 16,000,000 bytes.
std::size_t rawPNG(const std::vector<std::byte>& data) {
  png_image img{};
  img.version = PNG_IMAGE_VERSION;
  png_image_begin_read_from_memory(&img, data.data(), data.size());
  img.format = PNG_FORMAT_RGBA;
  std::vector<unsigned char> px(PNG_IMAGE_SIZE(img));
  png_image_finish_read(&img, nullptr, px.data(), 0, nullptr);
  benchmark::DoNotOptimize(px.data());
  return px.size();
}

std::size_t rawWebP(const std::vector<std::byte>& data) {
  int w = 0, h = 0;
  // libwebp allocates the RGBA result and reports its size; only the width is returned, as a value
  // to keep live.
  std::uint8_t* px = WebPDecodeRGBA(reinterpret_cast<const std::uint8_t*>(data.data()), data.size(), &w, &h);
  benchmark::DoNotOptimize(px);
  WebPFree(px);
  return static_cast<std::size_t>(w);
}

// The peer for GIF: reads from memory through a callback, slurps the whole file and expands the
// first frame's palette indices to opaque RGBA.
std::size_t rawGIF(const std::vector<std::byte>& data) {
  struct Src {
    const std::vector<std::byte>* d;
    std::size_t pos;
  } src{&data, 0};
  // Copies at most what remains: asked for 4096 bytes with 100 left, it copies 100 and returns
  // 100. Having no captures, it converts to the function pointer giflib takes.
  auto read = [](GifFileType* g, GifByteType* out, int n) -> int {
    auto* s = static_cast<Src*>(g->UserData);
    const std::size_t k = std::min(static_cast<std::size_t>(n), s->d->size() - s->pos);
    std::memcpy(out, s->d->data() + s->pos, k);
    s->pos += k;
    return static_cast<int>(k);
  };
  int err = 0;
  GifFileType* g = DGifOpen(&src, read, &err);
  DGifSlurp(g);
  const SavedImage& f = g->SavedImages[0];
  // The frame's own colour map when it has one, otherwise the global map, which is all encodeGIF
  // writes.
  const ColorMapObject* map = f.ImageDesc.ColorMap ? f.ImageDesc.ColorMap : g->SColorMap;
  const std::size_t n = static_cast<std::size_t>(f.ImageDesc.Width) * static_cast<std::size_t>(f.ImageDesc.Height);
  std::vector<std::uint8_t> px(n * 4);
  for (std::size_t i = 0; i < n; ++i) {
    // Each index is looked up in the palette and alpha is set to 255, since transparency is not
    // read.
    const GifColorType c = map->Colors[f.RasterBits[i]];
    px[i * 4] = c.Red, px[i * 4 + 1] = c.Green, px[i * 4 + 2] = c.Blue, px[i * 4 + 3] = 255;
  }
  DGifCloseFile(g, &err);
  benchmark::DoNotOptimize(px.data());
  return n;
}

// Each input is encoded once, on first use, and kept: 4000 × 3000 is 12 megapixels, 2000 × 2000 is
// 4 and 1000 × 1000 is 1.
const std::vector<std::byte>& jpeg12() { static const auto d = encodeJPEG(4000, 3000); return d; }
const std::vector<std::byte>& png4() { static const auto d = encodePNG(2000, 2000); return d; }
const std::vector<std::byte>& webp4() { static const auto d = encodeWebP(2000, 2000); return d; }
const std::vector<std::byte>& gif1() { static const auto d = encodeGIF(1000, 1000); return d; }

// Each iteration decodes afresh; a failed decode marks the benchmark as errored with the decoder's
// message instead of timing the failure.
void decodeOurs(benchmark::State& state, const std::vector<std::byte>& data) {
  for (auto _ : state) {
    auto bm = velk::ui::DecodeBitmap(data);
    if (!bm) state.SkipWithError(bm.error().Text().c_str());
    benchmark::DoNotOptimize(bm);
  }
}

void BM_jpeg12mp_velk(benchmark::State& s) { decodeOurs(s, jpeg12()); }
void BM_jpeg12mp_libjpeg(benchmark::State& s) { for (auto _ : s) benchmark::DoNotOptimize(rawJPEG(jpeg12())); }
void BM_png4mp_velk(benchmark::State& s) { decodeOurs(s, png4()); }
void BM_png4mp_libpng(benchmark::State& s) { for (auto _ : s) benchmark::DoNotOptimize(rawPNG(png4())); }
void BM_webp4mp_velk(benchmark::State& s) { decodeOurs(s, webp4()); }
void BM_webp4mp_libwebp(benchmark::State& s) { for (auto _ : s) benchmark::DoNotOptimize(rawWebP(webp4())); }
void BM_gif1mp_velk(benchmark::State& s) { decodeOurs(s, gif1()); }
void BM_gif1mp_giflib(benchmark::State& s) { for (auto _ : s) benchmark::DoNotOptimize(rawGIF(gif1())); }
BENCHMARK(BM_jpeg12mp_velk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_jpeg12mp_libjpeg)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_png4mp_velk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_png4mp_libpng)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_webp4mp_velk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_webp4mp_libwebp)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif1mp_velk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_gif1mp_giflib)->Unit(benchmark::kMillisecond);

// ---- Orientation and halving ----

const Image& photo12() {
  // Built once by the lambda and shared by both orientation benchmarks: 4000 × 3000 opaque,
  // 48,000,000 bytes.
  static const Image img = [] {
    Image i;
    i.W = 4000, i.H = 3000;
    i.Pix = picture(4000, 3000, false);
    return i;
  }();
  return img;
}

void BM_orient6_velk(benchmark::State& s) {
  // Each iteration produces a new image from the same source, so the result's allocation is part
  // of the time.
  for (auto _ : s) benchmark::DoNotOptimize(velk::ui::orient(photo12(), 6));
}
void BM_orient6_memcpy(benchmark::State& s) {
  for (auto _ : s) {
    // The peer allocates and copies the same 48,000,000 bytes, so the ratio shows what orient
    // costs beyond a plain copy.
    std::vector<std::uint8_t> copy(photo12().Pix.size());
    std::memcpy(copy.data(), photo12().Pix.data(), copy.size());
    benchmark::DoNotOptimize(copy.data());
  }
}
BENCHMARK(BM_orient6_velk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_orient6_memcpy)->Unit(benchmark::kMillisecond);

const Image& square4k() {
  // A 4096 × 4096 source with alpha, 67,108,864 bytes, shared by the halving and chain benchmarks.
  static const Image img = [] {
    Image i;
    i.W = 4096, i.H = 4096;
    i.Pix = picture(4096, 4096, true);
    return i;
  }();
  return img;
}

void BM_halve_velk(benchmark::State& s) {
  // The 2048 × 2048 destination, 16,777,216 bytes, is made once outside the loop, so only
  // halveInto is timed.
  Image dst;
  dst.W = 2048, dst.H = 2048;
  dst.Pix.resize(2048u * 2048 * 4);
  for (auto _ : s) {
    velk::ui::halveInto(dst, square4k());
    benchmark::DoNotOptimize(dst.Pix.data());
  }
}
void BM_halve_pixman(benchmark::State& s) {
  const Image& src = square4k();
  // pixman wraps the source pixels in place; a8b8g8r8 as a 32-bit word lays out R, G, B, A in
  // memory on little-endian machines, matching Image.
  pixman_image_t* in = pixman_image_create_bits(PIXMAN_a8b8g8r8, 4096, 4096,
                                                reinterpret_cast<std::uint32_t*>(const_cast<std::uint8_t*>(src.Pix.data())), 4096 * 4);
  std::vector<std::uint32_t> out(2048u * 2048);
  pixman_image_t* dst = pixman_image_create_bits(PIXMAN_a8b8g8r8, 2048, 2048, out.data(), 2048 * 4);
  pixman_transform_t t;
  // The transform maps destination to source coordinates, so scale 2 samples at twice each
  // position: destination centre 0.5 maps to source 1.0, midway between centres 0.5 and 1.5, and
  // bilinear filtering weighs the four pixels equally.
  pixman_transform_init_scale(&t, pixman_double_to_fixed(2), pixman_double_to_fixed(2));
  pixman_image_set_transform(in, &t);
  pixman_image_set_filter(in, PIXMAN_FILTER_BILINEAR, nullptr, 0);
  for (auto _ : s) {
    // PIXMAN_OP_SRC overwrites the destination without blending.
    pixman_image_composite32(PIXMAN_OP_SRC, in, nullptr, dst, 0, 0, 0, 0, 0, 0, 2048, 2048);
    benchmark::DoNotOptimize(out.data());
  }
  // Only the pixman images are released; their pixel memory belongs to the Image and the vector.
  pixman_image_unref(in);
  pixman_image_unref(dst);
}
BENCHMARK(BM_halve_velk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_halve_pixman)->Unit(benchmark::kMillisecond);

// The whole chain refilled after an update, beside its first level alone.
void BM_chain_velk(benchmark::State& s) {
  // The first call before the loop fills the levels once; clearing `fresh` before each timed call
  // stands for the update that makes them be refilled.
  velk::ui::Bitmap bm(std::make_shared<Image>(square4k()));
  (void)bm.smaller(1e9f);
  for (auto _ : s) {
    bm.fresh = 0;
    benchmark::DoNotOptimize(bm.smaller(1e9f));
  }
}
void BM_chain_level1(benchmark::State& s) {
  velk::ui::Bitmap bm(std::make_shared<Image>(square4k()));
  (void)bm.smaller(2);
  for (auto _ : s) {
    bm.fresh = 0;
    benchmark::DoNotOptimize(bm.smaller(2));
  }
}
BENCHMARK(BM_chain_velk)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_chain_level1)->Unit(benchmark::kMillisecond);

// ---- Effect-layer frames at a steady size ----

// Allocations per whole frame (paint and the CPU renderer's present) of a
// window whose element is painted through a blur layer, beside the same
// window without the blur (whose unchanged frames draw nothing).
void effectFrames(benchmark::State& s, float blur) {
  // A 320 by 200 window holding one absolutely placed box whose only varying property is its blur.
  velk::ui::uitest::Window w({320, 200, 2});
  w.Attach([&](velk::ui::Context& c) {
    velk::ui::Box(c).Size(320, 200).Children([&] {
      velk::ui::Box(c).Absolute().Left(40).Top(30).Size(200, 100).Background(velk::ui::RGBA(30, 90, 220)).Blur(blur);
    });
  });
  // Five warm-up frames outside the count let buffers reach their steady size, so only
  // steady-state allocations are counted.
  for (int i = 0; i < 5; ++i) w.Invalidate(), w.Frame();
  const std::uint64_t before = velk::ui::uitest::Allocations();
  std::int64_t frames = 0;
  for (auto _ : s) {
    w.Invalidate();
    w.Frame();
    ++frames;
  }
  // The allocation counter's growth divided by the frames run; max with 1 keeps a run with no
  // iterations from dividing by zero.
  s.counters["allocs/frame"] =
      static_cast<double>(velk::ui::uitest::Allocations() - before) / static_cast<double>(std::max<std::int64_t>(frames, 1));
}
// The paint pass alone (the element painted into its layer and the layer's
// image item), beside the same pass without the blur.
void effectPaints(benchmark::State& s, float blur) {
  velk::ui::uitest::Window w({320, 200, 2});
  w.Attach([&](velk::ui::Context& c) {
    velk::ui::Box(c).Size(320, 200).Children([&] {
      velk::ui::Box(c).Absolute().Left(40).Top(30).Size(200, 100).Background(velk::ui::RGBA(30, 90, 220)).Blur(blur);
    });
  });
  for (int i = 0; i < 3; ++i) w.Invalidate(), w.Frame();
  // Reaches the engine's painter so the paint pass can run alone, without layout or present.
  velk::ui::detail::Engine& e = w.Peek();
  velk::ui::Painter& p = e.paintState.get().painter;
  auto pass = [&] {
    // Resets the painter's op, canvas and effect lists and its opacity, transform and clip to the
    // full window, so each pass starts from the same state instead of adding to the last.
    p.s->Ops.clear(), p.s->Canvases.clear(), p.s->Effects.clear();
    p.opacity = 1, p.transform = {}, p.clip = {0, 0, 320, 200};
    p.element(*e.root());
  };
  // One pass before counting, so the lists are already sized when allocations are measured.
  pass();
  const std::uint64_t before = velk::ui::uitest::Allocations();
  std::int64_t passes = 0;
  for (auto _ : s) {
    pass();
    ++passes;
  }
  s.counters["allocs/pass"] =
      static_cast<double>(velk::ui::uitest::Allocations() - before) / static_cast<double>(std::max<std::int64_t>(passes, 1));
}
// The same tree with blur 4 and with blur 0, so the difference is the effect layer alone.
void BM_effectpaint_velk(benchmark::State& s) { effectPaints(s, 4); }
void BM_effectpaint_plain(benchmark::State& s) { effectPaints(s, 0); }
BENCHMARK(BM_effectpaint_velk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_effectpaint_plain)->Unit(benchmark::kMicrosecond);

void BM_effectframe_velk(benchmark::State& s) { effectFrames(s, 4); }
void BM_effectframe_plain(benchmark::State& s) { effectFrames(s, 0); }
BENCHMARK(BM_effectframe_velk)->Unit(benchmark::kMicrosecond);
BENCHMARK(BM_effectframe_plain)->Unit(benchmark::kMicrosecond);

// The console output, then each velk time over its peer's.
class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    // The base reporter prints the console table first; the ratios follow it.
    TimesReporter::Finalize();
    peerRatios("velk", "velk time / peer time");
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
