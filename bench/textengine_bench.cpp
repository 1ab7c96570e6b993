// The Linux text engine over pinned fonts: a layout cache miss of 1,000-rune
// Latin and Chinese paragraphs (fonts, bidi, shaping, fitting into lines and
// the layout around them) beside HarfBuzz shaping the same text in the same
// font without fitting; a new 14-px glyph image beside FreeType loading and
// rendering the same glyph.

#include <ft2build.h>
#include FT_FREETYPE_H
#include <hb.h>

#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "base/strings.h"
#include "velk/internal/text/engine_linux.h"
#include "velk/internal/text/text.h"

namespace velk::text {
namespace {

const std::string kConfig = std::string(VELK_SOURCE_DIR) + "/velk/internal/text/testdata/fonts.conf";
constexpr const char* kDejaVu = "/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf";
constexpr const char* kWqy = "/usr/share/fonts/truetype/wqy/wqy-microhei.ttc";

std::vector<char32_t> runesOf(std::string_view s) {
  std::vector<char32_t> out;
  while (!s.empty()) {
    const base::RuneAt r = base::DecodeRune(s);
    out.push_back(r.rune);
    s.remove_prefix(r.width);
  }
  return out;
}

// 1,000 runes of Latin or Chinese prose.
std::string paragraph(bool chinese) {
  const std::vector<char32_t> unit = runesOf(chinese ? "我们今天去公园，看见了很多花。他说你好然后走了。"
                                                     : "The quick brown fox jumps over the lazy dog. ");
  std::string out;
  for (size_t i = 0; i < 1000; i++) base::AppendRune(out, unit[i % unit.size()]);
  return out;
}

std::unique_ptr<engine> makeEngine() {
  auto e = newLinuxEngine({.FontconfigFile = kConfig});
  if (!e) std::abort();
  return std::move(*e);
}

void BM_LayoutMiss(benchmark::State& state) {
  const bool chinese = state.range(0) != 0;
  auto sys = newSystem(makeEngine);
  Params p;
  p.Text = paragraph(chinese);
  p.Style.Family = chinese ? "WenQuanYi Micro Hei" : "DejaVu Sans";
  p.Style.Size = 14;
  p.Width = 400;
  benchmark::DoNotOptimize(sys->Shape(p));  // fonts found and faces opened
  for (auto _ : state) benchmark::DoNotOptimize(sys->Shape(p));
  state.SetLabel(chinese ? "chinese" : "latin");
}
BENCHMARK(BM_LayoutMiss)->Arg(0)->Arg(1);

// The engine alone: shaping and fitting the paragraph into lines.
void BM_EngineShape(benchmark::State& state) {
  const bool chinese = state.range(0) != 0;
  auto e = makeEngine();
  const std::vector<char32_t> runes = runesOf(paragraph(chinese));
  Style s;
  s.Family = chinese ? "WenQuanYi Micro Hei" : "DejaVu Sans";
  s.Size = 14;
  for (auto _ : state) {
    e->resetScratch();
    benchmark::DoNotOptimize(e->shape(runes, s, {}, 400, false, false));
  }
  state.SetLabel(chinese ? "chinese" : "latin");
}
BENCHMARK(BM_EngineShape)->Arg(0)->Arg(1);

void BM_LayoutMiss_RawHarfBuzz(benchmark::State& state) {
  const bool chinese = state.range(0) != 0;
  const std::vector<char32_t> runes = runesOf(paragraph(chinese));
  hb_blob_t* blob = hb_blob_create_from_file(chinese ? kWqy : kDejaVu);
  hb_face_t* face = hb_face_create(blob, 0);
  hb_font_t* font = hb_font_create(face);
  const auto upem = static_cast<int>(hb_face_get_upem(face));
  hb_font_set_scale(font, upem, upem);
  hb_buffer_t* buf = hb_buffer_create();
  for (auto _ : state) {
    hb_buffer_clear_contents(buf);
    hb_buffer_add_codepoints(buf, reinterpret_cast<const hb_codepoint_t*>(runes.data()), static_cast<int>(runes.size()),
                             0, static_cast<int>(runes.size()));
    hb_buffer_guess_segment_properties(buf);
    hb_shape(font, buf, nullptr, 0);
    benchmark::DoNotOptimize(hb_buffer_get_glyph_positions(buf, nullptr));
  }
  hb_buffer_destroy(buf);
  hb_font_destroy(font);
  hb_face_destroy(face);
  hb_blob_destroy(blob);
  state.SetLabel(chinese ? "chinese" : "latin");
}
BENCHMARK(BM_LayoutMiss_RawHarfBuzz)->Arg(0)->Arg(1);

// The glyph ids of the printable ASCII letters in DejaVu Sans.
std::vector<uint32_t> letterIDs(engine& e, FontRef& font) {
  e.resetScratch();
  const std::u32string text = U"abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  Style s;
  s.Family = "DejaVu Sans";
  s.Size = 14;
  std::vector<uint32_t> ids;
  for (const shapedLine& l : e.shape(std::span(text.data(), text.size()), s, {}, 0, false, false)) {
    for (const shapedRun& r : l.runs) {
      font = r.font;
      for (const Glyph& g : r.glyphs) ids.push_back(g.ID);
    }
  }
  return ids;
}

void BM_NewGlyph14(benchmark::State& state) {
  auto e = makeEngine();
  FontRef font;
  const std::vector<uint32_t> ids = letterIDs(*e, font);
  size_t i = 0;
  for (auto _ : state) {
    // Shade 5: no smoothing, as the raw FreeType render below.
    benchmark::DoNotOptimize(e->glyph(*font, ids[i++ % ids.size()], 1, 0.25f, 5, false));
  }
}
BENCHMARK(BM_NewGlyph14);

void BM_NewGlyph14_RawFreeType(benchmark::State& state) {
  auto e = makeEngine();
  FontRef font;
  const std::vector<uint32_t> ids = letterIDs(*e, font);
  FT_Library lib = nullptr;
  FT_Init_FreeType(&lib);
  FT_Face face = nullptr;
  FT_New_Face(lib, kDejaVu, 0, &face);
  FT_Set_Char_Size(face, 0, 14 * 64, 72, 72);
  size_t i = 0;
  for (auto _ : state) {
    FT_Load_Glyph(face, ids[i++ % ids.size()], FT_LOAD_NO_HINTING);
    FT_Render_Glyph(face->glyph, FT_RENDER_MODE_NORMAL);
    benchmark::DoNotOptimize(face->glyph->bitmap.buffer);
  }
  FT_Done_Face(face);
  FT_Done_FreeType(lib);
}
BENCHMARK(BM_NewGlyph14_RawFreeType);

}  // namespace
}  // namespace velk::text
