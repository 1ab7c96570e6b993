/*
 * Tests content transitions in a window that draws with fixed-advance box glyphs. Numbers roll in
 * clip bands over only their changed characters, and a price suffix slides. Wrapped,
 * reduced-motion and non-numeric text cross-fades, and a frame with animations disabled makes no
 * transition. An element missing from the previous pass starts over, and an old bitmap fades under
 * the new one. The fixture's flags are read by the view in every build, so a test changes width,
 * animation or presence by setting a field before a frame.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <functional>
#include <memory>
#include <string>

#include "velk/internal/scene/scene.h"
#include "velk/internal/text/texttest/boxglyphs.h"
#include "velk/ui/motion/motion.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using namespace std::chrono_literals;
using scene::Kind;

// A window drawing with the box-glyph text engine (fixed advances) and one
// text element with a content transition.
struct Fixture {
  text::texttest::BoxGlyphs* eng = nullptr;
  std::unique_ptr<text::System> sys = text::texttest::NewBoxGlyphSystem(&eng);
  std::unique_ptr<uitest::Window> w;
  std::string text;
  ContentTransition ct{.Numeric = true};
  float width = 0;
  bool instant = false;
  bool shown = true;
  Fixture() {
    detail::setEngineTextSystem(sys.get());
    w = std::make_unique<uitest::Window>(uitest::Options{.Width = 300, .Height = 100});
    w->Attach([this](Context& c) {
      // Disabling animations in the frame of the change makes it land at once.
      if (instant) c.DisableAnimations();
      // When hidden, the element is not built or painted, so its record falls a pass behind.
      if (!shown) return;
      Element t = Text(c, text).ContentTransition(ct);
      if (width > 0) t.Width(width);
    });
    detail::setEngineTextSystem(nullptr);
  }
  void frame(base::Duration after = 0ms) {
    w->Clock().Advance(after);
    // frame() invalidates the view so the changed fields are rebuilt; repaint() only paints.
    w->Invalidate();
    w->Peek().forgetRepaint();
    w->Frame();
  }
  // A paint-only frame after d.
  void repaint(base::Duration d) {
    w->Clock().Advance(d);
    w->Frame();
  }
  int clips() {
    int n = 0;
    for (const scene::Op& op : w->Peek().scene().Ops) n += op.Kind == Kind::PushClip ? 1 : 0;
    return n;
  }
  std::vector<scene::Rect> clipRects() {
    std::vector<scene::Rect> out;
    for (const scene::Op& op : w->Peek().scene().Ops)
      if (op.Kind == Kind::PushClip) out.push_back(op.Rect);
    return out;
  }
};

TEST(ContentTransition, NumbersRollOnlyTheirChangedCharacters) {
  struct Row {
    const char* name;
    std::string from, to;
    int bands;
  };
  const Row rows[] = {
      {"1299 to 1300: prefix, old and new middles", "1299", "1300", 3},
      {"$9.99 to $10.99: prefix, suffix, middles", "$9.99", "$10.99", 4},
      {"é to è: the prefix backs up to the character", "\xC3\xA9", "\xC3\xA8", 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    f.text = r.from;
    f.frame();
    // The second frame makes the element painted in the previous pass, so the change that follows
    // can blend.
    f.frame(16ms);
    EXPECT_EQ(f.clips(), 0);
    f.text = r.to;
    f.frame(16ms);
    EXPECT_TRUE(f.w->Peek().redraw()) << "the transition asks for paint-only frames";
    // The change carries no animation, so the default 350 ms spring runs. At 100 ms it is still
    // moving and the bands show.
    f.repaint(100ms);
    EXPECT_EQ(f.clips(), r.bands);
    // Repaints until no redraw is requested, for at most a hundred 16 ms steps.
    for (int i = 0; i < 100 && f.w->Peek().redraw(); ++i) f.repaint(16ms);
    EXPECT_FALSE(f.w->Peek().redraw()) << "the spring comes to rest";
    // At rest the old layout is released and the text draws without bands.
    EXPECT_EQ(f.clips(), 0);
  }
}

TEST(ContentTransition, ThePriceSuffixSlidesByOneDigit) {
  Fixture f;
  f.text = "$9.99";
  f.frame();
  f.frame(16ms);
  f.text = "$10.99";
  f.frame(16ms);
  f.repaint(1ms);
  // One millisecond after the change the suffix sits near the old middle's end, about one digit
  // left of its new place.
  const std::vector<scene::Rect> early = f.clipRects();
  ASSERT_EQ(early.size(), 4u);
  f.repaint(150ms);
  const std::vector<scene::Rect> later = f.clipRects();
  ASSERT_EQ(later.size(), 4u);
  // The suffix band (second) slides right toward its new place; the prefix
  // band never moves.
  EXPECT_GT(later[1].X, early[1].X);
  // The prefix band ends at the new middle's start, b0, which the blend does not change.
  EXPECT_EQ(later[0].X + later[0].W, early[0].X + early[0].W);
}

TEST(ContentTransition, CrossFadesAndDeclines) {
  struct Row {
    const char* name;
    std::function<void(Fixture&)> setup;
    bool transition;
  };
  const Row rows[] = {
      {"wrapped text cross-fades", [](Fixture& f) { f.width = 20; }, true},
      {"reduced motion fades without rolling",
       [](Fixture& f) {
         f.w->Conn().Preferences = [] { return platform::Preferences{.ReduceMotion = true}; };
         f.w->Peek().themeChanged();
       },
       true},
      {"not numeric cross-fades", [](Fixture& f) { f.ct.Numeric = false; }, true},
      {"animations disabled in the frame of the change", [](Fixture& f) { f.instant = true; }, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    f.text = "1299 apples";
    r.setup(f);
    f.frame();
    f.frame(16ms);
    f.text = "1300 pears";
    f.frame(16ms);
    f.repaint(100ms);
    // Wrapped, non-numeric or reduced-motion text cross-fades without clips, and an instant change
    // draws none either.
    EXPECT_EQ(f.clips(), 0) << "no bands";
    EXPECT_EQ(f.w->Peek().redraw() || f.w->Peek().paintState.get().paints == 0, r.transition);
  }
}

TEST(ContentTransition, AnElementNotPaintedInThePreviousPassStartsOver) {
  Fixture f;
  f.text = "1299";
  f.frame();
  f.shown = false;
  // The text changes while the element is not painted, so the record's last paint is more than one
  // pass old when it returns.
  f.frame(16ms);
  f.text = "1300";
  f.frame(16ms);
  f.shown = true;
  f.frame(16ms);
  EXPECT_FALSE(f.w->Peek().redraw()) << "the new content shows without a transition";
  EXPECT_EQ(f.clips(), 0);
}

TEST(ContentTransition, TheOldBitmapFadesOut) {
  Fixture f;
  auto img = [](int size) {
    auto im = std::make_shared<scene::Image>();
    im->W = size, im->H = size;
    // Fully opaque pixels, four bytes each.
    im->Pix.assign(static_cast<std::size_t>(size * size * 4), 255);
    return Bitmap(im);
  };
  const Bitmap a = img(4), b = img(8);
  const Bitmap* current = &a;
  f.w->Attach([&](Context& c) {
    // The box is made an image node whose bitmap pointer is current, so the step compares bitmaps
    // and switching to b counts as a change.
    detail::Node* n = detail::nodeOf(Box(c).Size(40, 40).ContentTransition({}));
    n->kind = detail::kImage;
    detail::extraOf(*n).image = current;
  });
  f.frame();
  f.frame(16ms);
  current = &b;
  f.frame(16ms);
  f.repaint(100ms);
  std::vector<float> opacities;
  for (const scene::Op& op : f.w->Peek().scene().Ops)
    if (op.Kind == Kind::Image) opacities.push_back(op.Opacity);
  // The old bitmap is drawn first at 1-t and the new one at t, so the two opacities add up to 1.
  // At 100 ms the new one already outweighs the old.
  ASSERT_EQ(opacities.size(), 2u) << "the old bitmap under the new one";
  EXPECT_NEAR(opacities[0] + opacities[1], 1, 1e-5);
  EXPECT_GT(opacities[1], opacities[0]);
}

// The rolling counter as a picture (written when VELK_RASTER_PNG names a
// folder): the digits 299 leaving upward and 300 arriving from below.
TEST(ContentTransition, RollingCounterPicture) {
  const char* dir = std::getenv("VELK_RASTER_PNG");
  if (!dir) GTEST_SKIP() << "set VELK_RASTER_PNG to a folder to write the picture";
  uitest::Window w({.Width = 160, .Height = 60, .Scale = 2});
  std::string text = "1299";
  w.Attach([&](Context& c) { Text(c, text).FontSize(32).Padding(8).ContentTransition({.Numeric = true}); });
  w.Frame();
  // The second frame makes the text painted in the previous pass, so the change below rolls.
  w.Frame();
  text = "1300";
  w.Invalidate();
  w.Frame();
  w.Clock().Advance(60ms);
  // Sixty milliseconds into the default spring, both numbers are partly visible.
  w.Frame();
  ASSERT_FALSE(w.WritePNG(std::string(dir) + "/rolling_counter.png"));
}

}  // namespace
}  // namespace velk::ui
