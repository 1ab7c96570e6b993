/*
 * Tests the Linux text engine through its engine interface and through the text system built on
 * it, always over the fonts pinned by testdata/fonts.conf so results don't depend on the machine's
 * font set. Small helpers flatten shaped lines into glyph lists, and draw paints layouts with the
 * CPU renderer from the system's atlases, repeating a frame when an atlas fills. The tests cover
 * line breaking, font fallback, bidirectional order, colour glyphs, decorations, font caching and
 * registration, incremental relayout, and synthetic bold. The same engine also runs the shared
 * conformance suite.
 */
#include "velk/internal/text/engine_linux.h"

#include <gtest/gtest.h>

#include <algorithm>

#include <fmt/format.h>

#include "base/strings.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/png.h"
#include "velk/internal/scene/atlas.h"
#include "velk/internal/text/engine_conformance.h"
#include "velk/internal/text/layout.h"
#include "velk/internal/text/system_test_peer.h"
#include "velk/internal/text/text.h"

namespace velk::text {
namespace {

// The engine over the pinned test fonts (testdata/fonts.conf).
std::unique_ptr<engine> testEngine() {
  // A failure to build the engine is recorded as a non-fatal test failure; a stub engine is
  // returned instead of null, so the test goes on without dereferencing nothing.
  auto e = newLinuxEngine({.FontconfigFile = "testdata/fonts.conf"});
  if (!e) ADD_FAILURE() << e.error().Text();
  return e ? std::move(*e) : std::make_unique<stubEngine>();
}

// Adapts the Linux engine to the shared conformance suite: how to make one, which family to test
// with, and the glyph geometry it should produce.
struct LinuxPlug {
  static conformance::enginePlug plug() {
    conformance::enginePlug p;
    p.make = testEngine;
    p.style.Family = "DejaVu Sans";
    // The geometry example's ink bounds drawn as the engine draws any glyph.
    p.geometry = [](engine&, bool smooth) {
      // The margin follows the header's rule, 2 with smoothing and 1 without; the bitmap takes
      // boxOf's placement and size with zeroed pixels, one byte per pixel.
      const glyphBox b = boxOf(0.3, -2.2, 4.9, 9.3, 0.5, smooth ? 2 : 1);
      bitmap out;
      out.left = b.left;
      out.top = b.top;
      out.w = b.w;
      out.h = b.h;
      out.pix.resize(static_cast<size_t>(b.w * b.h));
      return out;
    };
    return p;
  }
};

}  // namespace

namespace conformance {
// Runs every typed conformance test against LinuxPlug under the name Linux.
INSTANTIATE_TYPED_TEST_SUITE_P(Linux, EngineConformance, ::testing::Types<LinuxPlug>);
}

namespace {

// Shaping result kept as rune ranges per line plus glyphs, both flattened across lines and grouped
// by line.
struct shaped {
  std::vector<std::pair<int, int>> lines;
  std::vector<Glyph> glyphs;  // every line's, in order
  std::vector<std::vector<Glyph>> per_line;
};

shaped shapeText(engine& e, std::u32string_view text, const Style& s, float width, bool rtl = false) {
  // Clears the engine's scratch before each shape, so one call's results never start from
  // another's state.
  e.resetScratch();
  shaped out;
  for (const shapedLine& l : e.shape(std::span(text.data(), text.size()), s, {}, width, rtl, false)) {
    out.lines.emplace_back(l.start, l.end);
    out.per_line.emplace_back();
    for (const shapedRun& r : l.runs) {
      out.glyphs.insert(out.glyphs.end(), r.glyphs.begin(), r.glyphs.end());
      out.per_line.back().insert(out.per_line.back().end(), r.glyphs.begin(), r.glyphs.end());
    }
  }
  return out;
}

std::string familyOf(const Glyph& g) {
  (void)g;
  return {};
}

TEST(LinuxEngineTest, ChineseBreaksBetweenIdeographsNotBeforeClosingPunctuation) {
  auto e = testEngine();
  const std::u32string text = U"我们今天去公园，看见了很多花。他说「你好」然后走了。";
  const Style s;  // the UI family: Chinese
  // The advance of one ideograph, used to set widths that hold an exact number of them.
  const float one = shapeText(*e, U"我", s, 0).glyphs.at(0).Advance;
  for (int n = 2; n <= 9; n++) {
    SCOPED_TRACE(n);
    // The extra half point keeps float rounding from pushing the n-th ideograph onto the next
    // line; for n = 3 the width is 3*one+0.5.
    const auto out = shapeText(*e, text, s, one * static_cast<float>(n) + 0.5f);
    ASSERT_GT(out.lines.size(), 1u);
    for (auto [a, b] : out.lines) {
      // Allows one rune beyond the n that fit, so a line may keep a character that would otherwise
      // have started the next one.
      EXPECT_LE(b - a, n + 1);
      // Only lines that end before the text's end have a next rune to check.
      if (b < static_cast<int>(text.size())) {
        const char32_t next = text[static_cast<size_t>(b)];
        EXPECT_TRUE(next != U'，' && next != U'。' && next != U'」') << "a line starts with " << uint32_t(next);
      }
    }
  }
}

TEST(LinuxEngineTest, HanInLatinTakesTheCJKFallback) {
  auto e = testEngine();
  Style s;
  s.Family = "DejaVu Sans";
  const auto out = shapeText(*e, U"abc中文def", s, 0);
  // Eight runes give eight glyphs: no ligature or split merges or adds any here.
  ASSERT_EQ(out.glyphs.size(), 8u);
  const FontRef latin = out.glyphs[0].Font, han = out.glyphs[3].Font;
  EXPECT_NE(latin, han);
  EXPECT_EQ(out.glyphs[4].Font, han);
  EXPECT_EQ(out.glyphs[5].Font, latin);
  // Glyph 0 is the missing-glyph glyph, so a nonzero ID means the chosen font really covers the
  // rune.
  for (const Glyph& g : out.glyphs) EXPECT_NE(g.ID, 0u) << "no missing glyph at " << g.Cluster;
  (void)familyOf;
}

TEST(LinuxEngineTest, HebrewAndArabicInVisualOrder) {
  auto e = testEngine();
  Style s;
  s.Family = "DejaVu Sans";
  struct Row {
    const char* name;
    std::u32string text;
    int from, to;  // the right-to-left runes
  };
  // In both rows runes 0-2 are "ab ", 3-6 the right-to-left word and 7-9 " cd".
  const Row rows[] = {
      {"hebrew", U"ab \u05E9\u05DC\u05D5\u05DD cd", 3, 7},
      {"arabic", U"ab \u0633\u0644\u0627\u0645 cd", 3, 7},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto out = shapeText(*e, r.text, s, 0);
    std::vector<int> rtl;
    float last_x = -1;
    for (const Glyph& g : out.glyphs) {
      // Glyphs come out in visual order, so X never decreases across the line.
      EXPECT_GE(g.X, last_x);
      last_x = g.X;
      if (g.Cluster >= r.from && g.Cluster < r.to) {
        EXPECT_TRUE(g.RTL);
        rtl.push_back(g.Cluster);
      }
    }
    ASSERT_FALSE(rtl.empty());
    // Read from the right, the right-to-left clusters must rise; from the left they fall, e.g.
    // 6,5,4,3.
    EXPECT_TRUE(std::is_sorted(rtl.rbegin(), rtl.rend())) << "right-to-left clusters fall left to right";
    // The left-to-right ends stay at the ends: cluster 0 first, the last rune (9) last.
    EXPECT_EQ(out.glyphs.front().Cluster, 0);
    EXPECT_EQ(out.glyphs.back().Cluster, static_cast<int>(r.text.size()) - 1);
  }
}

TEST(LinuxEngineTest, EmojiIsAColourBitmap) {
  auto e = testEngine();
  const auto out = shapeText(*e, U"a\U0001F600", Style{}, 0);
  ASSERT_EQ(out.glyphs.size(), 2u);
  const Glyph& emoji = out.glyphs[1];
  EXPECT_NE(emoji.ID, 0u);
  // Colour images hold four bytes per pixel, masks one, which the size checks below rely on.
  const bitmap b = e->glyph(*emoji.Font, emoji.ID, 2, 0, 0, false);
  EXPECT_TRUE(b.color);
  EXPECT_GT(b.w, 20);
  EXPECT_EQ(b.pix.size(), static_cast<size_t>(b.w * b.h * 4));
  EXPECT_GT(*std::max_element(b.pix.begin(), b.pix.end()), 200);
  const bitmap a = e->glyph(*out.glyphs[0].Font, out.glyphs[0].ID, 2, 0.25f, 0, false);
  EXPECT_FALSE(a.color);
  EXPECT_EQ(a.pix.size(), static_cast<size_t>(a.w * a.h));
  // The space's glyph ID is looked up by shaping a lone space.
  const bitmap space = e->glyph(*out.glyphs[0].Font, shapeText(*e, U" ", Style{}, 0).glyphs.at(0).ID, 2, 0, 0, false);
  EXPECT_EQ(space.w, 0) << "a space has no image";
}

TEST(LinuxEngineTest, UnderlineCutUnderDescenders) {
  auto e = testEngine();
  Style s;
  s.Family = "DejaVu Sans";
  s.Size = 20;
  Layout l;
  // Glyph order is g, a, p, space, Han, space, a; g and p are the ones with descenders.
  const std::u32string text = U"gap 中 a";
  l.Runes.assign(text.begin(), text.end());
  Line line;
  // y grows downward here, so strokes below the baseline have Top greater than 20.
  line.Baseline = 20;
  line.Glyphs = shapeText(*e, text, s, 0).glyphs;
  line.End = static_cast<int>(text.size());
  decoRange r;
  r.l = &l;
  r.line = &line;
  r.i = 0;
  // The decoration covers every glyph of the line, in one font, at scale 1.
  r.j = static_cast<int>(line.Glyphs.size());
  r.font = line.Glyphs[0].Font;
  r.scale = 1;
  const auto strokes = e->decorate(r);
  // Gaps under the descenders of g and p only: a piece before the g's, one
  // under a, one from p on under the space, Han and a.
  ASSERT_EQ(strokes.size(), 3u);
  const Glyph &g = line.Glyphs[0], &a = line.Glyphs[1], &p = line.Glyphs[2];
  EXPECT_LT(strokes[0].X1, g.X + g.Advance);
  // The middle piece spans a within a pixel on either side.
  EXPECT_LT(strokes[1].X0, a.X + 1);
  EXPECT_GT(strokes[1].X1, a.X + a.Advance - 1);
  EXPECT_GT(strokes[2].X0, p.X);
  // The last piece reaches the end of the final glyph's advance, less at most one pixel.
  EXPECT_GE(strokes[2].X1, line.Glyphs.back().X + line.Glyphs.back().Advance - 1);
  for (const Stroke& st : strokes) {
    EXPECT_GT(st.Top, 20);
    EXPECT_GT(st.Bottom, st.Top);
  }
  r.d = DecorationStrikethrough;
  const auto strike = e->decorate(r);
  ASSERT_EQ(strike.size(), 1u);
  // A strikethrough has no gaps and lies wholly above the baseline.
  EXPECT_LT(strike[0].Bottom, 20);
}

TEST(LinuxEngineTest, Fonts) {
  auto e = testEngine();
  struct Row {
    const char* name;
    Style style;
    float size;
  };
  const Row rows[] = {
      {"defaults", Style{}, 14},
      {"serif", Style{.Family = "serif", .Size = 20}, 20},
      {"unknown then monospace", Style{.Family = "No Such Font, monospace", .Weight = 1200}, 14},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const FontRef f = e->font(r.style);
    ASSERT_TRUE(f);
    EXPECT_EQ(f->Size, r.size);
    EXPECT_GT(f->Ascent, 0);
    EXPECT_GT(f->Descent, 0);
    // Equal styles must return the identical cached record, not an equal copy.
    EXPECT_EQ(e->font(r.style), f) << "the same record for the same style";
  }
  EXPECT_NE(e->font(Style{.Family = "serif"}), e->font(Style{.Family = "monospace"}));
  // Weights between table entries are interpolated, so 450 and 750 are compared within 1e-9; 50
  // and 1000 are expected exactly.
  EXPECT_NEAR(weightTrait(450), 0.115, 1e-9);
  EXPECT_NEAR(weightTrait(750), 0.48, 1e-9);
  EXPECT_EQ(weightTrait(50), -0.8);
  EXPECT_EQ(weightTrait(1000), 0.62);
}

TEST(LinuxEngineTest, ForgetFontsKeepsHeldFontsDrawable) {
  auto e = testEngine();
  const auto out = shapeText(*e, U"a", Style{.Family = "DejaVu Sans"}, 0);
  const Glyph g = out.glyphs.at(0);
  auto* f = e->asFontForgetter();
  ASSERT_TRUE(f);
  EXPECT_GT(f->fontCount(), 0);
  // After forgetting, the engine holds no fonts, yet the glyph's font is still held by the Glyph
  // copied above.
  f->forgetFonts();
  EXPECT_EQ(f->fontCount(), 0);
  // The layout's font still draws after the engine let go of it.
  const bitmap b = e->glyph(*g.Font, g.ID, 1, 0, 0, false);
  EXPECT_GT(b.w, 0);
  EXPECT_NE(e->font(Style{.Family = "DejaVu Sans"}), g.Font) << "a new record after forgetting";
}

TEST(LinuxEngineTest, RegisterFont) {
  auto e = testEngine();
  EXPECT_EQ(e->registerFont({}, "X").Text(), "velk: no font data");
  const uint8_t junk[] = {1, 2, 3, 4};
  // Data FreeType can't read is refused with its own message, distinct from empty data.
  EXPECT_EQ(e->registerFont(junk, "X").Text(), "velk: cannot add font: not a font FreeType reads");
  FILE* file = std::fopen("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf", "rb");
  ASSERT_TRUE(file);
  std::vector<uint8_t> data;
  for (int c; (c = std::fgetc(file)) != EOF;) data.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  ASSERT_TRUE(e->registerFont(data, "My Mono").ok());
  // The second field marks the family as monospaced, as in systemFamilies' entries.
  EXPECT_EQ(e->appFamilies(), (std::vector<FontFamily>{{"My Mono", true, false}}));
  const FontRef f = e->font(Style{.Family = "My Mono"});
  ASSERT_TRUE(f);
  const auto out = shapeText(*e, U"iW", Style{.Family = "My Mono"}, 0);
  // In a monospaced font a narrow i and a wide W advance alike.
  EXPECT_FLOAT_EQ(out.glyphs.at(0).Advance, out.glyphs.at(1).Advance) << "monospaced";
}

// Returns empty data when the file can't be opened, which registerFont then rejects as having no
// font data.
std::vector<uint8_t> readFile(const char* path) {
  std::vector<uint8_t> data;
  FILE* file = std::fopen(path, "rb");
  if (!file) return data;
  for (int c; (c = std::fgetc(file)) != EOF;) data.push_back(static_cast<uint8_t>(c));
  std::fclose(file);
  return data;
}

// Registered faces are picked by the nearest native weight, a slant
// mismatch costing 4; the regular and bold faces differ in their advances.
TEST(LinuxEngineTest, RegisteredFacePicks) {
  auto e = testEngine();
  ASSERT_TRUE(e->registerFont(readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf"), "Pick").ok());
  ASSERT_TRUE(e->registerFont(readFile("/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf"), "Pick").ok());
  auto advance = [&](Style s) {
    s.Family = "Pick";
    return shapeText(*e, U"m", s, 0).glyphs.at(0).Advance;
  };
  // Both faces share the family "Pick"; the advance of m tells which face a style got.
  const float regular = advance(Style{}), bold = advance(Style{.Weight = 700});
  EXPECT_NE(regular, bold);
  EXPECT_EQ(advance(Style{.Weight = 600}), bold) << "0.4 is 0.1 from 0.3, 0.0 is 0.3 from it";
  EXPECT_EQ(advance(Style{.Weight = 500}), bold) << "0.4 is 0.17 from 0.23, 0.0 is 0.23 from it";
  EXPECT_EQ(advance(Style{.Weight = 450}), regular) << "0.0 is 0.115 from 0.115, 0.4 is 0.285";
  // Both faces are upright, so an italic request costs each the same slant penalty of 4 and the
  // weight alone decides, giving regular for weight 400.
  EXPECT_EQ(advance(Style{.Italic = true}), regular) << "both upright: the nearer weight";
  // Registering two faces under one family name still adds two entries.
  EXPECT_EQ(e->appFamilies().size(), 2u) << "one entry per registration";
}

TEST(LinuxEngineTest, InvalidFamilyName) {
  auto e = testEngine();
  // The first name isn't valid UTF-8; it is skipped and serif, the next name, chosen.
  const FontRef f = e->font(Style{.Family = "Bad\xff\xfeName, serif"});
  ASSERT_TRUE(f) << "the next name of the list";
  // The skipped name leaves the same cached record as asking for serif alone.
  EXPECT_EQ(e->font(Style{.Family = "serif"}), f);
}

TEST(LinuxEngineTest, SystemFamilies) {
  auto e = testEngine();
  const auto list = e->systemFamilies()();
  auto has = [&](const char* n, bool mono) {
    return std::find(list.begin(), list.end(), FontFamily{n, mono, false}) != list.end();
  };
  EXPECT_TRUE(has("DejaVu Sans", false));
  EXPECT_TRUE(has("DejaVu Sans Mono", true));
  EXPECT_TRUE(has("WenQuanYi Micro Hei", false));
}

// What a painter draws of laid-out text, by the CPU renderer from the text
// system's atlases: each block's underline strokes, then one glyph run per
// line.
struct block {
  // Shared ownership of the layout, read again on every pass of the frame loop.
  LayoutRef l;
  float x = 10, y = 10;       // the origin, in points
  std::vector<int> underline;  // the lines underlined whole
};
struct drawing {
  raster::Image img;
  // Counts of colour and mask glyph images placed in the last pass.
  int colour = 0, masks = 0;  // glyph images drawn
};

drawing draw(System& sys, const std::vector<block>& blocks, float scale, int64_t w, int64_t h) {
  scene::Scene sc;
  sc.Reset(w, h, scene::Color{255, 255, 255, 255});
  sc.Scale = scale;
  for (const block& b : blocks) {
    for (int ln : b.underline) {
      const int count = static_cast<int>(b.l->Lines[static_cast<size_t>(ln)].Glyphs.size());
      // Underline strokes are built once, before the frame loop, and stay at the front of the
      // scene's ops.
      for (const Stroke& st : sys.Decorate(b.l.get(), ln, 0, count, b.x, b.y, scale, DecorationUnderline, 0)) {
        scene::Op op;
        op.Kind = scene::Kind::Fill;
        op.Rect = {st.X0, st.Top, st.X1 - st.X0, st.Bottom - st.Top};
        op.Color = {20, 60, 160, 255};
        sc.Ops.push_back(op);
      }
    }
  }
  const size_t strokes = sc.Ops.size();
  drawing out{raster::NewImage(w, h)};
  // The frame cycle: when an atlas ran full, make room and paint again.
  for (int pass = 0; pass < 3; pass++) {
    if (pass > 0) sys.MakeRoom();
    out.colour = out.masks = 0;
    // Drops the glyph runs of a failed pass while keeping the strokes, so a repeated pass doesn't
    // draw twice.
    sc.Ops.resize(strokes);
    sc.Glyphs.clear();
    sys.BeginFrame();
    for (const block& b : blocks) {
      for (const Line& line : b.l->Lines) {
        const float base = sys.Baseline((b.y + line.Baseline) * scale);
        scene::Op run;
        run.Kind = scene::Kind::GlyphRun;
        run.Start = static_cast<int32_t>(sc.Glyphs.size());
        for (const Glyph& g : line.Glyphs) {
          // Inline objects have no glyph image.
          if (g.Object) continue;
          const float x = (b.x + line.X + g.X) * scale;
          // The full x goes to the glyph call, so its image carries the pen's fraction; only whole
          // pixels are added at placement.
          const GlyphImage gi = sys.Glyph(g.Font, g.ID, scale, x, 0, false);
          // Glyphs with no image, such as spaces, are skipped and not counted.
          if (!gi.OK) continue;
          (gi.Colored ? out.colour : out.masks)++;
          scene::Glyph q;
          q.X = std::floor(x) + gi.Left;
          q.Y = base + gi.Top;
          q.W = gi.W;
          q.H = gi.H;
          q.U = gi.X;
          q.V = gi.Y;
          q.UW = gi.W;
          q.VH = gi.H;
          q.Colored = gi.Colored;
          q.Subpixel = gi.Subpixel;
          q.Thin = gi.Thin;
          // Colour images get white, mask images black ink.
          q.Color = gi.Colored ? scene::Color{255, 255, 255, 255} : scene::Color{0, 0, 0, 255};
          sc.Glyphs.push_back(q);
        }
        run.End = static_cast<int32_t>(sc.Glyphs.size());
        // Each run's clip spans the whole image width and the line's height, scaled.
        run.Rect = {0, (b.y + line.Y) * scale, static_cast<float>(w), line.Height * scale};
        sc.Ops.push_back(run);
      }
    }
    // A full atlas means some glyphs missed their place; after three passes the frame is drawn
    // with whatever fit.
    if (!sys.Full()) break;
  }
  sc.MaskAtlas = &sys.MaskAtlas;
  sc.ColorAtlas = &sys.ColorAtlas;
  sc.Text = sys.TextParams();
  raster::Render(out.img, sc);
  // EndFrame follows Render, after the atlases have been read.
  sys.EndFrame();
  return out;
}

// Typing, deleting and breaking lines in real text, each layout made from
// the one before: every one is the layout made afresh, and lines kept ahead
// of an edit are never shaped again for nothing.
TEST(LinuxEngineTest, EditedParagraphsLayOutAsAfresh) {
  auto sys = newSystem(testEngine);
  struct Row {
    const char* label;
    std::string text;
    std::string family;
    std::vector<std::string> typed;  // typed in turn, at the end then in the middle
  };
  const Row rows[] = {
      {"Chinese", "登录页在密码错误时报错，请修复并补上测试。我们今天去公园，看见了很多花。他说「你好」然后走了。"
                  "登录页在密码错误时报错，请修复并补上测试。",
       "", {"字", "，", "「", "好", "。", "1", "a", " "}},
      {"English", "The login page reports an error when the password is wrong; please fix it and add a test. "
                  "Kerning pairs like AV, To and We, ligatures like fi and ffl, and numbers 1,234.5 mixed in.",
       "DejaVu Sans", {"x", " ", "V", "f", "i", ".", "1", "\n"}},
  };
  // Compares every geometric field of two layouts exactly, line by line and glyph by glyph.
  auto same = [](const Layout& a, const Layout& b) {
    if (a.Lines.size() != b.Lines.size() || a.Height != b.Height || a.Width != b.Width) return false;
    for (size_t i = 0; i < a.Lines.size(); i++) {
      const Line& x = a.Lines[i];
      const Line& y = b.Lines[i];
      if (x.Start != y.Start || x.End != y.End || x.X != y.X || x.Y != y.Y || x.Width != y.Width ||
          x.Glyphs.size() != y.Glyphs.size()) {
        return false;
      }
      for (size_t j = 0; j < x.Glyphs.size(); j++) {
        const Glyph& g = x.Glyphs[j];
        const Glyph& h = y.Glyphs[j];
        if (g.Font != h.Font || g.ID != h.ID || g.X != h.X || g.Y != h.Y || g.Advance != h.Advance ||
            g.Cluster != h.Cluster || g.Runes != h.Runes) {
          return false;
        }
      }
    }
    return true;
  };
  for (const Row& r : rows) {
    // Two widths wrap the same text at different places.
    for (const float width : {180.0f, 301.0f}) {
      SCOPED_TRACE(fmt::format("{} at width {}", r.label, width));
      Params p;
      p.Style.Family = r.family;
      p.Style.Size = 14;
      p.Width = width;
      p.Text = r.text;
      LayoutRef before = sys->Shape(p);
      ASSERT_GE(before->Lines.size(), 4u);
      int afresh = 0;
      // The kept-lines counter is read before the edits so only this row's reuse counts.
      const uint64_t kept = systemTestPeer::state(*sys).linesKept;
      auto edit = [&](std::string text) {
        p.Text = std::move(text);
        const uint64_t made = sys->LayoutsMade();
        // The layout before is given up, as an editor gives it: its lines
        // are taken.
        LayoutRef got = sys->Shape(p, std::move(before));
        // A reuse call that made more than one layout counts as one made afresh.
        afresh += sys->LayoutsMade() - made > 1;
        // The reused result must match a layout shaped from nothing for the same text.
        EXPECT_TRUE(same(*got, *sys->Shape(p))) << p.Text;
        // The moved-from layout can't be used again; the new one becomes the base of the next
        // edit.
        before = std::move(got);
      };
      for (const std::string& t : r.typed) edit(p.Text + t);  // typing at the end
      for (auto t = r.typed.rbegin(); t != r.typed.rend(); ++t) {  // and back
        // Removes exactly the bytes of each typed string, last typed first, back to the original
        // text.
        edit(p.Text.substr(0, p.Text.size() - t->size()));
      }
      // Typing at every third rune of the middle third, then taking it out.
      const std::vector<char32_t> runes = before->Runes;
      // Insertion points run every third rune from a third to two thirds of the text; e.g. 90
      // runes give 30, 33, …, 57.
      for (size_t at = runes.size() / 3; at < 2 * runes.size() / 3; at += 3) {
        std::string head, tail;
        // Splits the runes at the insertion point, re-encoding each half.
        for (size_t i = 0; i < runes.size(); i++) base::AppendRune(i < at ? head : tail, runes[i]);
        const std::string text = p.Text;
        edit(head + r.typed[at % r.typed.size()] + tail);
        // Putting the original text back is itself an edit made from the previous layout.
        edit(text);
      }
      // A layout made afresh where the one before would have done is a
      // lost saving; a few are expected where a kept line's neighbour is
      // shaped with it (kerning across the cut).
      EXPECT_LE(afresh, 2);
      // Some lines must have been reused across all these edits.
      EXPECT_GT(systemTestPeer::state(*sys).linesKept - kept, 0u);
    }
  }
}

// A paragraph of Chinese, emoji and mixed-direction text, drawn as the
// painter will draw it: one glyph run per line over the underline strokes.
// Set VELK_RASTER_PNG to a folder to look at it.
TEST(LinuxEngineTest, DrawsAParagraph) {
  auto sys = newSystem(testEngine);
  const float scale = 2;
  Params p;
  p.Text =
      "中文排版：我们今天去公园，看见了很多花。他说「你好」然后走了。😀🎉\n"
      "Mixed: hello שלום and مرحبا world, gap pig.";
  p.Style.Size = 16;
  p.Width = 300;
  const LayoutRef l = sys->Layout(p);
  ASSERT_GE(l->Lines.size(), 3u);
  // 320 points at scale 2 give a 640-pixel-wide image; the height adds 20 points around the
  // layout.
  const auto w = static_cast<int64_t>(std::ceil(320 * scale));
  const auto h = static_cast<int64_t>(std::ceil((l->Height + 20) * scale));
  // Only the last line is underlined.
  const drawing d = draw(*sys, {{l, 10, 10, {static_cast<int>(l->Lines.size()) - 1}}}, scale, w, h);
  EXPECT_EQ(d.colour, 2) << "two emoji";
  EXPECT_GT(d.masks, 60);
  raster::rastertest::Save(d.img, "text-linux-paragraph");
}

// The rule of synthetic bold.
TEST(LinuxEngineTest, SynthesizesBold) {
  struct Row {
    const char* name;
    bool fc_embolden;
    int asked, face;
    bool outlines;
    bool want;
  };
  const Row rows[] = {
      {"bold of a regular face", false, 700, 400, true, true},
      {"semibold of a medium face", false, 600, 500, true, true},
      {"black of a light face", false, 900, 300, true, true},
      {"bold of a bold face", false, 700, 700, true, false},
      {"bold of a semibold face", false, 700, 600, true, false},
      {"medium of a regular face", false, 500, 400, true, false},
      {"just under semibold", false, 599, 400, true, false},
      {"regular", false, 400, 400, true, false},
      {"fontconfig asks", true, 500, 400, true, true},
      {"fontconfig asks of a colour or bitmap face", true, 700, 400, false, false},
      {"bold of a colour or bitmap face", false, 700, 400, false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(synthesizesBold(r.fc_embolden, r.asked, r.face, r.outlines), r.want);
  }
  // At size 24 the strength is one unit; at 16 it is 16/24, about 0.667.
  EXPECT_FLOAT_EQ(boldStrength(24), 1) << "em/24";
  EXPECT_FLOAT_EQ(boldStrength(16), 16.0f / 24);
}

// Which fonts the pinned faces give bold text: WenQuanYi Micro Hei (the
// Chinese UI font) has no bold face, DejaVu has one, emoji are colour.
TEST(LinuxEngineTest, EmboldensFacesWithoutBold) {
  auto e = testEngine();
  // A family of one regular face, registered.
  ASSERT_TRUE(e->registerFont(readFile("/usr/share/fonts/truetype/dejavu/DejaVuSansMono.ttf"), "Solo").ok());
  struct Row {
    const char* name;
    Style style;
    std::u32string text;
    bool want;
  };
  const Row rows[] = {
      {"UI font, regular", Style{}, U"中", false},
      {"UI font, medium", Style{.Weight = 500}, U"中", false},
      {"UI font, semibold", Style{.Weight = 600}, U"中", true},
      {"UI font, bold", Style{.Weight = 700}, U"中", true},
      {"UI font, bold Latin", Style{.Weight = 700}, U"a", true},
      {"UI font, bold italic", Style{.Weight = 700, .Italic = true}, U"中", true},
      {"DejaVu Sans has a bold face", Style{.Family = "DejaVu Sans", .Weight = 700}, U"a", false},
      {"monospace has a bold face", Style{.Family = "monospace", .Weight = 700}, U"a", false},
      {"Han in bold DejaVu falls back", Style{.Family = "DejaVu Sans", .Weight = 700}, U"中", true},
      {"Han in regular DejaVu falls back", Style{.Family = "DejaVu Sans"}, U"中", false},
      {"emoji in bold text", Style{.Weight = 700}, U"\U0001F600", false},
      {"registered regular face, bold", Style{.Family = "Solo", .Weight = 700}, U"a", true},
      {"registered regular face, regular", Style{.Family = "Solo"}, U"a", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const auto out = shapeText(*e, r.text, r.style, 0);
    // Each row's text is a single rune, so one glyph tells which font it got.
    ASSERT_EQ(out.glyphs.size(), 1u);
    ASSERT_TRUE(out.glyphs[0].Font);
    EXPECT_EQ(emboldened(*out.glyphs[0].Font), r.want);
  }
  // The font chosen for the style itself, without shaping, follows the same rule.
  EXPECT_TRUE(emboldened(*e->font(Style{.Weight = 700}))) << "the style's font, as the metrics see it";
  EXPECT_FALSE(emboldened(*e->font(Style{.Family = "DejaVu Sans", .Weight = 700})));
}

// Emboldened text measures as wide as it draws: each glyph's advance grows
// by the strength, and its ink grows by about as much, keeping its left edge.
TEST(LinuxEngineTest, BoldMeasuresItsAddedAdvance) {
  auto sys = newSystem(testEngine);
  Params p;
  p.Text = "中文排版";
  p.Style.Size = 16;
  const LayoutRef regular = sys->Layout(p);
  p.Style.Weight = 700;
  const LayoutRef bold = sys->Layout(p);
  ASSERT_EQ(regular->Lines.size(), 1u);
  ASSERT_EQ(bold->Lines.size(), 1u);
  const float strength = boldStrength(16);
  // Four ideographs each gain the strength, so the line grows by four times it.
  EXPECT_NEAR(bold->Width - regular->Width, 4 * strength, 1e-4);
  const auto& rg = regular->Lines[0].Glyphs;
  const auto& bg = bold->Lines[0].Glyphs;
  ASSERT_EQ(rg.size(), bg.size());
  for (size_t i = 0; i < rg.size(); i++) {
    SCOPED_TRACE(i);
    EXPECT_NEAR(bg[i].Advance - rg[i].Advance, strength, 1e-4);
    // Glyph i moves right by i strengths, as every earlier advance grew.
    EXPECT_NEAR(bg[i].X - rg[i].X, static_cast<float>(i) * strength, 1e-4);
  }
  // The ink at 3 pixels a point: 2 pixels wider, the same left edge.
  auto e = testEngine();
  const bitmap a = e->glyph(*rg[0].Font, rg[0].ID, 3, 0, 0, false);
  const bitmap b = e->glyph(*bg[0].Font, bg[0].ID, 3, 0, 0, false);
  // At 3 pixels a point the strength is 16/24*3 = 2 pixels, so the bold image is two pixels wider.
  EXPECT_EQ(b.w - a.w, 2);
  EXPECT_EQ(b.left, a.left);
  // Taking off the two added pixels, the ink ends within the bold advance rounded up.
  EXPECT_LE(b.left + b.w - 2, static_cast<int>(std::ceil(bg[0].Advance * 3))) << "the ink stays in its advance";
}

// Regular and bold lines of the Chinese UI font (emboldened), of DejaVu Sans
// (its own bold face) and of both mixed with emoji, one bold line underlined.
// Golden: regenerate with VELK_UPDATE_GOLDEN=1 and look at the file.
TEST(LinuxEngineTest, DrawsBold) {
  auto sys = newSystem(testEngine);
  const float scale = 2;
  struct Row {
    const char* text;
    Style style;
    bool underline;
  };
  const Row rows[] = {
      {"常规：中文排版 gap 123", Style{.Size = 16}, false},
      {"粗体：中文排版 gap 123", Style{.Size = 16, .Weight = 700}, true},
      {"粗斜体：中文排版 gap", Style{.Size = 16, .Weight = 700, .Italic = true}, false},
      {"Regular DejaVu 中文 😀", Style{.Family = "DejaVu Sans", .Size = 16}, false},
      {"Bold DejaVu 中文 😀", Style{.Family = "DejaVu Sans", .Size = 16, .Weight = 700}, false},
  };
  std::vector<block> blocks;
  float y = 10;
  for (const Row& r : rows) {
    Params p;
    p.Text = r.text;
    p.Style = r.style;
    // Blocks are stacked down the image, each 6 points below the one before.
    block b{sys->Layout(p), 10, y, {}};
    if (r.underline) b.underline.push_back(0);
    y += b.l->Height + 6;
    blocks.push_back(std::move(b));
  }
  // The image is 480 pixels wide and 4 points taller than the stack, scaled.
  const drawing d = draw(*sys, blocks, scale, static_cast<int64_t>(240 * scale), static_cast<int64_t>((y + 4) * scale));
  // The two emoji come from the DejaVu rows, one on each.
  EXPECT_EQ(d.colour, 2) << "two emoji";
  raster::rastertest::Save(d.img, "text-linux-bold");
  const base::Error err = raster::rastertest::CompareGolden(d.img, "testdata/text-linux-bold.png", 2);
  EXPECT_TRUE(err.ok()) << err.Text();
}

}  // namespace
}  // namespace velk::text
