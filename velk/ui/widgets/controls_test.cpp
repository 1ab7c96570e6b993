/*
 * Unit tests of the basic controls, each driving a uitest window with pointer input and then
 * reading node fields, painted colours or captured pixels. Fixture attaches one view to the
 * window, and that view forwards to a replaceable std::function, so a test can set or swap the
 * view before the frames it runs. Tests that care about painting read values inside style or
 * DrawOver callbacks, because those only run while a frame is painted. Table-driven tests build a
 * fresh Fixture or window per row, so no focus, hover or clock state carries over between rows.
 */
#include "velk/ui/widgets/controls.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <cstdint>
#include <functional>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "velk/ui/layout/form.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/core/extra.h"

namespace velk::ui {
namespace {

using detail::Node;

// Window 320 × 200 at scale 1; e() exposes its engine for tests that read or set committed state
// directly.
struct Fixture {
  uitest::Window w{{320, 200, 1}};
  std::function<void(Context&)> view = [](Context&) {};
  Fixture() {
    // The lambda captures this, so a Fixture must stay where it was built; tests keep it as a
    // local and never copy it.
    w.Attach([this](Context& c) { view(c); });
  }
  detail::Engine& e() { return w.Peek(); }
  // Invalidate first so the frame is drawn even when no input or timer asked for one.
  void frame() { w.Invalidate(), w.Frame(); }
};

// A text input's box as the text input element lays it out: the box holds
// the input, and the box's style function asks inputBorder for its border.
TEST(InputBorder, FollowsErrorFocusAndHover) {
  struct Row {
    const char* name;
    bool invalid, focus, hover, windowFocused;
    Color (*want)(const Theme&);
  };
  const Row rows[] = {
      {"idle keeps its border", false, false, false, true, [](const Theme& t) { return t.Border; }},
      {"hovered", false, false, true, true, [](const Theme& t) { return t.Border.Mix(t.Text, 0.25f); }},
      {"focused", false, true, false, true, [](const Theme& t) { return t.Accent; }},
      {"focused and hovered", false, true, true, true, [](const Theme& t) { return t.Accent; }},
      {"focused in a window without focus", false, true, false, false, [](const Theme& t) { return t.Border; }},
      {"invalid", true, false, false, true, [](const Theme& t) { return t.Danger; }},
      {"invalid and focused", true, true, true, true, [](const Theme& t) { return t.Danger; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    // Written by the style function, which only runs when the box is painted, so it holds the
    // colour of the last painted frame.
    Color painted;
    Theme theme;
    f.view = [&](Context& c) {
      theme = *c.Theme();
      Element box = Box(c).Size(200, 30).Border(1, c.Theme()->Border);
      box.Children([&] {
        Element input = Box(c).Size(180, 20).Focusable();
        if (r.focus) input.Focus();
        Node* in = detail::nodeOf(input);
        if (r.invalid) in->invalid = true;
        Node* bx = detail::nodeOf(box);
        // The theme is copied by value into the style function; in points into the same pass as
        // the box, so reading it while painting is fine.
        detail::setStyle(*bx, [in, &painted, t = *c.Theme()](Node& n) {
          detail::inputBorder(t, n, *in);
          painted = n.borderC;
        });
      });
    };
    // The first frame builds and applies Focus; window focus and hover are changed between frames,
    // and the second frame paints with them.
    f.frame();
    if (!r.windowFocused) f.w.WindowFocus(false);
    if (r.hover) f.w.Move(100, 15);
    f.frame();
    // The expected table reads as a priority: Danger beats focus and hover, Accent (focus) beats
    // the hover mix, and focus in an unfocused window falls back to plain Border.
    EXPECT_EQ(painted, r.want(theme));
  }
}

// The painted background of a button at rest, hovered and pressed.
TEST(Button, HoverAndPressColours) {
  struct Row {
    const char* name;
    bool primary, own, disabled;
    Color (*rest)(const Theme&), (*hover)(const Theme&), (*press)(const Theme&);
  };
  auto own = [](const Theme&) { return RGBA(10, 200, 30); };
  const Row rows[] = {
      {"plain", false, false, false, [](const Theme& t) { return t.Surface; },
       [](const Theme& t) { return t.SurfaceHover; }, [](const Theme& t) { return t.SurfacePressed; }},
      {"primary", true, false, false, [](const Theme& t) { return t.Accent; },
       [](const Theme& t) { return t.AccentHover; }, [](const Theme& t) { return t.AccentPressed; }},
      {"its own background stays", false, true, false, own, own, own},
      {"disabled never changes", false, false, true, [](const Theme& t) { return t.Surface; },
       [](const Theme& t) { return t.Surface; }, [](const Theme& t) { return t.Surface; }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    Color painted;
    Theme theme;
    f.view = [&](Context& c) {
      theme = *c.Theme();
      // Placed at (10, 10) and 100 × 30, so (50, 25) is inside and (300, 190) is outside the
      // button.
      Element b = (r.primary ? PrimaryButton(c, "OK") : Button(c, "OK")).Absolute().Left(10).Top(10).Size(100, 30);
      if (r.own) b.Background(RGBA(10, 200, 30));
      if (r.disabled) b.Disabled(true);
      // DrawOver runs during painting, after the button's style function has set bg for the
      // current hover and press state.
      b.DrawOver([&painted, n = detail::nodeOf(b)](Painter&, Rect) { painted = n->bg; });
    };
    // Two frames: the first builds and lays out, the second paints with hover state settled.
    f.frame();
    f.frame();
    EXPECT_EQ(painted, r.rest(theme)) << "at rest";
    // No frame() follows Move, Press or Release; the test relies on each input drawing a frame of
    // its own that updates painted.
    f.w.Move(50, 25);
    EXPECT_EQ(painted, r.hover(theme)) << "hovered";
    f.w.Press(50, 25);
    EXPECT_EQ(painted, r.press(theme)) << "pressed";
    f.w.Release(50, 25);
    f.w.Move(300, 190);
    EXPECT_EQ(painted, r.rest(theme)) << "left";
  }
}

TEST(Button, StyleAndLabel) {
  Fixture f;
  Node* n = nullptr;
  f.view = [&](Context& c) { n = detail::nodeOf(Button(c, "Save")); };
  f.frame();
  ASSERT_NE(n, nullptr);
  // pad is top, right, bottom, left: 6 vertical and 14 horizontal, with a 6-point gap and a
  // 1-point border on every side.
  EXPECT_EQ(n->pad, (std::array<float, 4>{6, 14, 6, 14}));
  EXPECT_EQ(n->gapX, 6);
  EXPECT_EQ(n->border, (std::array<float, 4>{1, 1, 1, 1}));
  ASSERT_NE(n->first, nullptr);
  EXPECT_EQ(n->first->text, "Save");
  EXPECT_TRUE(n->first->single);
  EXPECT_EQ(n->first->maxLines, 1);
  Node* p = nullptr;
  f.view = [&](Context& c) { p = detail::nodeOf(PrimaryButton(c, "")); };
  f.frame();
  // A primary button has zero border widths, and an empty label adds no child.
  EXPECT_EQ(p->border, (std::array<float, 4>{})) << "no border on a primary button";
  EXPECT_EQ(p->first, nullptr) << "no label";
}

// The columns of a row of pixels that show the accent colour (the capture
// is in the renderer's order: blue, green, red, alpha).
std::pair<int, int> accentSpan(const raster::Image& img, int y, Color accent, float scale) {
  // first and last stay -1 until a matching column is found, and the function returns (-1, -1)
  // when none is.
  int first = -1, last = -1;
  for (int x = 0; x < img.W; ++x) {
    const std::uint8_t* p = &img.Pix[static_cast<std::size_t>(y * img.Stride + x * 4)];
    // Bytes are blue, green, red, alpha, so p[2] is red and p[0] is blue; each channel must be
    // within 7 of the accent to count.
    const bool on = std::abs(p[2] - accent.R) < 8 && std::abs(p[1] - accent.G) < 8 && std::abs(p[0] - accent.B) < 8;
    if (on) {
      if (first < 0) first = x;
      last = x;
    }
  }
  if (first < 0) return {-1, -1};
  // The end is exclusive, and both are divided by scale and truncated; at scale 1, accent in
  // columns 10 to 59 gives (10, 60).
  return {static_cast<int>(static_cast<float>(first) / scale), static_cast<int>(static_cast<float>(last + 1) / scale)};
}

// A 200-point bar at x 10: the accent's columns, as [first, end) in points
// ((-1, -1) for none).
TEST(Progress, FillsAndAnimates) {
  struct Row {
    const char* name;
    double value;
    bool rtl;
    std::int64_t ms;  // the frame time's Unix milliseconds modulo 1400
    std::pair<int, int> want;
  };
  const Row rows[] = {
      {"more than 1 is full", 1.7, false, 0, {10, 210}},
      {"0 is empty", 0, false, 0, {-1, -1}},
      {"a fraction from the start", 0.25, false, 0, {10, 60}},
      {"right to left from the end", 0.25, true, 0, {160, 210}},
      {"indeterminate, entering", -1, false, 0, {-1, -1}},
      {"indeterminate, halfway", -1, false, 700, {80, 140}},
      {"indeterminate, leaving", -1, false, 1300, {191, 210}},
      {"indeterminate, gone past the end but for 0.2 points", -1, false, 1399, {-1, -1}},
      {"indeterminate right to left, halfway", -1, true, 700, {80, 140}},
      {"not a number is indeterminate", std::nan(""), false, 700, {80, 140}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    uitest::Window w({220, 40, 1});
    Color accent;
    w.Attach([&](Context& c) {
      accent = c.Theme()->Accent;
      Progress(c, r.value).Absolute().Left(10).Top(10).Width(200).Direction(r.rtl ? RTL : LTR);
    });
    // Moves the clock to the next multiple of 1400 ms plus r.ms; for now 5000 that is 5600 + 700 =
    // 6300, an advance of 1300 ms.
    const std::int64_t now = w.Clock().Now().UnixMilli();
    const std::int64_t to = (now / 1400 + 1) * 1400 + r.ms;
    w.Clock().Advance(std::chrono::milliseconds(to - now));
    w.Frame();
    // Edge columns are partly covered: ends agree within a point.
    const auto [first, end] = accentSpan(w.Capture(), 13, accent, 1);
    // For 0.25 of 200 points the fill covers [10, 60) left to right and [160, 210) right to left;
    // the indeterminate segment at 700 ms is [80, 140) in either direction.
    EXPECT_NEAR(first, r.want.first, 1);
    EXPECT_NEAR(end, r.want.second, 1);
    // Only indeterminate bars must keep asking for frames; a determinate one is not checked.
    if (r.value < 0 || std::isnan(r.value)) {
      EXPECT_TRUE(w.FrameWanted()) << "keeps repainting";
    }
  }
}

TEST(Progress, Accessibility) {
  Fixture f;
  Node* n = nullptr;
  f.view = [&](Context& c) { n = detail::nodeOf(Progress(c, 0.4)); };
  f.frame();
  const detail::PaintExtra& px = detail::extraIn(*n);
  // The accessibility extra carries a role number and a range of minimum, maximum and current
  // value, here 0, 1 and 0.4.
  EXPECT_EQ(px.role, 10);
  EXPECT_TRUE(px.hasRange);
  EXPECT_EQ(px.accRange, (std::array<double, 3>{0, 1, 0.4}));
  // The bar's height is Length{6, 1}, the same 6 that the pixel test's row 13 relies on.
  EXPECT_EQ(n->height, (detail::Length{6, 1}));
}

TEST(Link, ClickOpensItsURL) {
  struct Row {
    const char* name;
    std::string url;
    std::vector<std::string> opened;
  };
  const Row rows[] = {
      {"a URL goes to the system", "https://example.com/a", {"https://example.com/a"}},
      {"a bare path without a router goes to the system too", "/members/2", {"/members/2"}},
      {"an empty URL does nothing", "", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    std::vector<std::string> opened;
    // The host's OpenURL is replaced so that every URL sent to the system is recorded and none is
    // opened.
    f.w.Conn().OpenURL = [&](const std::string& u, std::function<void(base::Error)>) { opened.push_back(u); };
    bool underlined = false;
    f.view = [&](Context& c) {
      Element l = Link(c, "docs", r.url).Absolute().Left(10).Top(10);
      // Read on every build, so after the pointer moves the rebuilt link reports whether it is
      // underlined.
      underlined = detail::nodeOf(l)->ts.underline;
    };
    f.frame();
    EXPECT_FALSE(underlined);
    f.w.Move(15, 15);
    EXPECT_TRUE(underlined) << "underlined while hovered";
    f.w.Click(15, 15);
    // The Fixture has no router, so the bare path also reaches OpenURL, while an empty URL reaches
    // nothing.
    EXPECT_EQ(opened, r.opened);
  }
}

TEST(Divider, LineAcrossItsParent) {
  Fixture f;
  Node *v = nullptr, *h = nullptr;
  f.view = [&](Context& c) {
    // In a row 20 high the divider is vertical, 1 × 20; in a column 50 wide it is horizontal, 50 ×
    // 1.
    Row(c).Height(20).Children([&] { v = detail::nodeOf(Divider(c)); });
    Column(c).Width(50).Children([&] { h = detail::nodeOf(Divider(c)); });
  };
  f.frame();
  EXPECT_EQ(v->w, 1);
  EXPECT_EQ(v->h, 20);
  EXPECT_EQ(h->h, 1);
  EXPECT_EQ(h->w, 50);
}

TEST(Checkbox, ClickDrawsTheNewStateInTheNextPass) {
  Fixture f;
  bool v = false;
  using Pass = std::tuple<bool, bool, bool>;  // box drawn checked, bound value, Changed
  std::vector<Pass> passes;
  Theme theme;
  f.view = [&](Context& c) {
    theme = *c.Theme();
    Element cb = Checkbox(c, &v, "Notify me").Absolute().Left(10).Top(10);
    const Node* box = detail::nodeOf(cb)->first;
    // Each build records whether the box is painted in Accent, the bound value and Changed.
    passes.push_back({box->bg == c.Theme()->Accent, v, cb.Changed()});
  };
  f.frame();
  // Cleared after the first frame and again after the press, so only the builds caused by the
  // release remain.
  passes.clear();
  f.w.Move(18, 18);
  f.w.Press(18, 18);
  passes.clear();
  f.w.Release(18, 18);
  ASSERT_GE(passes.size(), 2u);
  // The write-back happens during the first pass, so v and Changed are already true while the box
  // was built from the old state; the next pass shows Accent with Changed false.
  EXPECT_EQ(passes[0], (Pass{false, true, true})) << "the first pass builds the old box; the write-back toggles";
  EXPECT_EQ(passes[1], (Pass{true, true, false})) << "the next pass draws the new state";
  EXPECT_TRUE(v);
}

TEST(Checkbox, BoxLook) {
  struct Row {
    const char* name;
    bool value, hover;
    Color (*bg)(const Theme&), (*border)(const Theme&);
    float borderWidth;
  };
  const Row rows[] = {
      {"unchecked", false, false, [](const Theme& t) { return t.Background; },
       [](const Theme& t) { return t.Border.Mix(t.Text, 0.25f); }, 1},
      {"unchecked and hovered", false, true, [](const Theme& t) { return t.Background; },
       [](const Theme& t) { return t.Accent; }, 1},
      {"checked", true, true, [](const Theme& t) { return t.Accent; }, [](const Theme&) { return Color{}; }, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Fixture f;
    bool v = r.value;
    Theme theme;
    const Node* shown = nullptr;  // read after the frame: the painter ran its style function
    f.view = [&](Context& c) {
      theme = *c.Theme();
      Element cb = Checkbox(c, &v, "Label").Absolute().Left(10).Top(10);
      Node* box = detail::nodeOf(cb)->first;
      // The box is 16 wide, and the checkbox row carries kNoRing.
      EXPECT_EQ(box->width, (detail::Length{16, 1}));
      EXPECT_TRUE(detail::nodeOf(cb)->flags & detail::kNoRing);
      shown = box;
    };
    f.frame();
    // (60, 18) is over the label, to the right of the box, yet it still gives the box the hover
    // border.
    if (r.hover) f.w.Move(60, 18);  // over the label: the whole row counts
    f.frame();
    ASSERT_NE(shown, nullptr);
    EXPECT_EQ(shown->bg, r.bg(theme));
    // A checked box has a zero border, so its border colour is not compared.
    if (r.borderWidth > 0) {
      EXPECT_EQ(shown->borderC, r.border(theme));
    }
    EXPECT_EQ(shown->border[0], r.borderWidth);
  }
}

// The chevron of a closed select is drawn on every frame; a steady frame
// draws it without allocating.
TEST(Select, SteadyFramesAllocateNothing) {
  Fixture f;
  std::string v = "two";
  const std::vector<std::string> options{"one", "two", "three"};
  f.view = [&](Context& c) { Select(c, &v, options).Absolute().Left(10).Top(10); };
  // Three warm-up frames let caches fill before allocations are counted.
  for (int i = 0; i < 3; ++i) f.frame();
  const std::uint64_t before = uitest::Allocations();
  for (int i = 0; i < 5; ++i) f.frame();
  // uitest::Allocations counts allocations; five steady frames must add none.
  EXPECT_EQ(uitest::Allocations() - before, 0u);
}

TEST(Select, OpensChoosesAndCloses) {
  Fixture f;
  std::string v = "two";
  const std::vector<std::string> options{"one", "two", "three"};
  Node* trigger = nullptr;
  bool changed = false;
  f.view = [&](Context& c) {
    Element s = Select(c, &v, options).Absolute().Left(10).Top(10);
    trigger = detail::nodeOf(s);
    // Changed is true only in the pass that writes the new value, so it is ORed across every pass.
    changed = changed || s.Changed();
  };
  f.frame();
  ASSERT_NE(trigger, nullptr);
  EXPECT_GE(trigger->w, 140);
  EXPECT_EQ(trigger->first->text, "two");
  // (30, 20) is inside the trigger, placed at (10, 10) and at least 140 wide, so the click opens
  // the panel.
  f.w.Click(30, 20);
  // The panel: one row per option, the current value highlighted.
  std::vector<const Node*> rows;
  const Node* panel = nullptr;
  // Every used slot of the engine is scanned for the node whose role is 16; if several match, the
  // last one wins.
  for (std::int64_t i = 0; i < f.e().used(); ++i) {
    const Node& n = f.e().slot(i);
    if (detail::extraIn(n).role == 16) panel = &n;  // the popover role
  }
  ASSERT_NE(panel, nullptr);
  for (const Node* r = panel->first; r; r = r->next) rows.push_back(r);
  ASSERT_EQ(rows.size(), 3u);
  // "two" is option 1, so the second row is highlighted and painted in Accent.
  EXPECT_TRUE(rows[1]->highlighted);
  const Theme& t = f.e().passTheme;
  EXPECT_EQ(rows[1]->bg, t.Accent);
  EXPECT_TRUE(panel->flags & detail::kScrollY);
  // Clicking 5 points inside the third row picks "three" and writes it back through the pointer.
  f.w.Click(rows[2]->x + 5, rows[2]->y + 5);
  EXPECT_EQ(v, "three");
  EXPECT_TRUE(changed);
}

TEST(Overlay, OpenerIsTheFocusOfTheFrameItAppeared) {
  Fixture f;
  bool open = false;
  std::uint64_t first = 0, second = 0, layer = 0;
  f.view = [&](Context& c) {
    first = Button(c, "one").ID();
    second = Button(c, "two").ID();
    if (open) {
      detail::overlay(*detail::engineOf(c), [&] { layer = Box(c).Size(10, 10).ID(); });
    }
  };
  f.frame();
  // Focus is set straight in the committed state, with no input event, before the frame in which
  // the overlay first appears.
  f.e().committed.focused = first;
  open = true;
  f.frame();
  // Moving focus after the overlay has appeared must not change its recorded opener.
  f.e().committed.focused = second;
  f.frame();
  const auto& o = f.e().committed.openers;
  ASSERT_EQ(o.size(), 1u);
  // Exactly one entry pairs the overlay element's ID with first, the focus of the frame in which
  // the overlay appeared.
  EXPECT_EQ(o[0], std::make_pair(layer, first));
  open = false;
  // Focus sits inside the overlay when it closes, so the frame that drops the overlay gives focus
  // back to its opener.
  f.e().committed.focused = layer;
  f.frame();
  EXPECT_EQ(f.e().committed.focused, first) << "focus returns to the opener";
}

}  // namespace
}  // namespace velk::ui
