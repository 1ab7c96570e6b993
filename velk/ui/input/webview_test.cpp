/*
 * Tests web-view placement through a fake window. Fixture attaches a view callback that each test
 * reassigns; frame() runs one frame, and placements() recomputes the engine's list from the
 * committed hits. The cases cover clipping and covers, one view shown by two elements,
 * device-pixel snapping, the host sending only changes, hole painting, steady frames that allocate
 * nothing, and the events a page reports: presses, Tab out of a page and Tab into it.
 */
#include "velk/ui/input/webview.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {
namespace {

using detail::PlacedWebView;
using platform::RectF;

using uitest::FakeWebView;

// The attached lambda captures this and reads view on every build, so tests may replace view
// between frames, and the Fixture has to stay where it was built.
struct Fixture {
  uitest::Window w;
  std::function<void(Context&)> view = [](Context&) {};
  explicit Fixture(double scale = 1) : w(uitest::Options{.Scale = scale}) {
    w.Attach([this](Context& c) { view(c); });
  }
  void frame() {
    w.Invalidate();
    w.Frame();
  }
  detail::Engine& e() { return w.Peek(); }
  // Recomputes from the committed hits rather than reading what was sent, so it still answers when
  // the host sent nothing.
  const std::vector<PlacedWebView>& placements() { return e().web.get().Placements(e().committed.hits); }
};

// An offset of 60 puts the 40-high view at y 60 to 100, wholly below the 50-high clip, so Note
// drops it. The first frame without places sends one empty list; once shown_ is false, the next
// frame sends nothing.
TEST(WebView, ScrolledOutOfViewThenGone) {
  Fixture f;
  FakeWebView v;
  float offset = 0;
  bool shown = true;
  f.view = [&](Context& c) {
    Box(c).Size(200, 50).Clip().Children([&] {
      Box(c).Height(offset);
      if (shown) WebView(c, &v).Size(100, 40);
    });
  };
  // A reference, so it grows as later frames send lists.
  const auto& sent = f.w.Surface().Placements;
  f.frame();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 1u);
  EXPECT_EQ(sent[0][0].Frame, (RectF{0, 0, 100, 40}));
  offset = 60;  // below the clip
  f.frame();
  EXPECT_TRUE(f.e().web.get().Places().empty());
  ASSERT_EQ(sent.size(), 2u) << "one empty placement";
  EXPECT_TRUE(sent[1].empty());
  shown = false;
  f.frame();
  EXPECT_EQ(sent.size(), 2u) << "nothing more while there are none";
}

// The view's own child follows the view in the hit list, so it counts as a cover. The absolute box
// {50,50,100,100}, clipped to the 100x100 frame, gives {50,50,50,50}.
TEST(WebView, CoversClippedAndNotRepeated) {
  Fixture f;
  FakeWebView v;
  f.view = [&](Context& c) {
    WebView(c, &v).Size(100, 100).Children([&] { Box(c).Size(10, 10); });
    Box(c).Absolute().Left(50).Top(50).Size(100, 100).Children([&] { Box(c).Size(20, 20); });
  };
  f.frame();
  const auto& out = f.placements();
  ASSERT_EQ(out.size(), 1u);
  // The child at the top-left, then the absolute box limited to the page's
  // clip; the absolute box's child lies inside it and is not repeated.
  EXPECT_EQ(out[0].covers, (std::vector<RectF>{{0, 0, 10, 10}, {50, 50, 50, 50}}));
}

// Both elements show the same view. The column and its gap of 10 put the second element at y 40,
// so want tells which element's frame was chosen.
TEST(WebView, HiddenAndSharedViews) {
  struct Case {
    const char* name;
    bool firstHidden;
    RectF want;
    bool fullyCovered;
  };
  const Case cases[] = {
      {"two visible elements: the first places it", false, {0, 0, 60, 30}, false},
      {"hidden then visible: placed where visible", true, {0, 40, 60, 30}, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    FakeWebView v;
    f.view = [&](Context& cx) {
      Column(cx).Gap(10).Children([&] {
        Box(cx).Size(60, 30).Children([&] {
          Element inner = WebView(cx, &v).Size(60, 30);
          if (c.firstHidden) detail::nodeOf(inner)->flags |= 0x8000000;  // leaving: hidden but laid out
        });
        WebView(cx, &v).Size(60, 30);
      });
    };
    f.frame();
    const auto& out = f.placements();
    ASSERT_EQ(out.size(), 1u);
    EXPECT_EQ(out[0].frame, c.want);
  }
  // A hidden element alone: placed, and covered whole.
  Fixture f;
  FakeWebView v;
  f.view = [&](Context& c) {
    Element el = WebView(c, &v).Size(60, 30);
    detail::nodeOf(el)->flags |= 0x8000000;
  };
  f.frame();
  const auto& out = f.placements();
  ASSERT_EQ(out.size(), 1u);
  // An inert place's only cover is its whole clip, so the platform masks all of the page.
  EXPECT_EQ(out[0].covers, (std::vector<RectF>{out[0].clip}));
}

// At scale 2: 10.3 gives round(20.6)/2 = 10.5, and 10.2 gives round(20.4)/2 = 10.0. At scale 0 the
// value is returned unchanged.
TEST(WebView, SnappedToDevicePixels) {
  EXPECT_EQ(detail::snapRect({10.3f, 0, 20, 10}, 2).X, 10.5f);
  EXPECT_EQ(detail::snapRect({10.2f, 0, 20, 10}, 2).X, 10.0f);
  EXPECT_EQ(detail::snapRect({10.3f, 0, 20, 10}, 0).X, 10.3f);  // no scale yet
  Fixture f(2);
  FakeWebView v;
  f.view = [&](Context& c) { WebView(c, &v).Left(10.3f).Absolute().Size(50, 20); };
  f.frame();
  ASSERT_EQ(f.placements().size(), 1u);
  EXPECT_EQ(f.placements()[0].frame.X, 10.5);
}

// without(false) yields no platform view, so only one placement is sent and Views keeps only
// &with, index-aligned with it.
TEST(WebView, HostSendsChangesOnlyAndSkipsAbsentViews) {
  surface::Conn conn;
  int calls = 0;
  std::vector<platform::WebViewPlacement> got;
  conn.PlaceWebViews = [&](const std::vector<platform::WebViewPlacement>& l) { ++calls, got = l; };
  FakeWebView with, without(false);
  detail::WebViewHost host;
  std::vector<PlacedWebView> list{{&with, {0, 0, 10, 10}, {0, 0, 10, 10}, {}}, {&without, {0, 0, 5, 5}, {0, 0, 5, 5}, {}}};
  EXPECT_TRUE(host.Place(list, conn));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].WebView, with.Platform());
  EXPECT_EQ(host.Views(), std::vector<surface::WebView*>{&with});
  // The same list again matches placed_ field by field, so nothing is sent and the callback count
  // stays at 1.
  EXPECT_FALSE(host.Place(list, conn));
  EXPECT_EQ(calls, 1);
  // A new cover makes samePlacement fail, so the list is sent again.
  list[0].covers.push_back({1, 1, 2, 2});
  EXPECT_TRUE(host.Place(list, conn));
  EXPECT_EQ(calls, 2);
  // An empty list differs from the one placement kept, so it is sent, which is how the views get
  // hidden.
  EXPECT_TRUE(host.Place({}, conn));
  EXPECT_TRUE(got.empty());
}

// At scale 2, the outer padding of 10 plus the view's padding of 4 puts the content box at 14
// points, that is 28 device pixels. The content box is 92x52 points, that is 184x104 device
// pixels. Radius 8 becomes 16 device pixels, less padding 4 at scale 2, which leaves 8.
TEST(WebView, HolePaintedOverTheContentBox) {
  Fixture f(2);
  FakeWebView v;
  std::size_t holes = 0;
  f.view = [&](Context& c) {
    Box(c).Background(RGBA(255, 255, 255)).Padding(10).Children([&] {
      WebView(c, &v).Size(100, 60).Padding(4).Radius(8);
      // This box is painted after the hole, so its painter already holds the hole's rectangle in
      // holes.
      Box(c).Size(10, 10).Draw([&](Painter& p, Rect) { holes = p.holes ? p.holes->size() : 0; });
    });
  };
  f.frame();
  const scene::Scene& sc = f.e().scene();
  const scene::Op* hole = nullptr;
  for (const scene::Op& op : sc.Ops)
    if (op.Kind == scene::Kind::Hole) hole = &op;
  ASSERT_NE(hole, nullptr);
  EXPECT_EQ(hole->Rect, (scene::Rect{28, 28, 184, 104})) << "the content box in device pixels";
  EXPECT_TRUE(hole->Continuous);
  EXPECT_EQ(hole->Radii, (scene::Float4{8, 8, 8, 8})) << "16 device pixels less the padding";
  EXPECT_EQ(hole->Opacity, 1);
  EXPECT_EQ(holes, 1u) << "what is painted later over the hole is not on an opaque background";
}

// The frame places its web views through the host after presenting: the
// surface gets a placement only when it changed, and one empty list after
// the last view went.
TEST(WebView, PlacedThroughTheHost) {
  Fixture f;
  FakeWebView v, absent(false);
  bool shown = true, other = false;
  f.view = [&](Context& c) {
    if (shown) WebView(c, &v).Size(100, 40);
    if (other) WebView(c, &absent).Size(10, 10);
  };
  auto& sent = f.w.Surface().Placements;
  f.frame();
  ASSERT_EQ(sent.size(), 1u);
  ASSERT_EQ(sent[0].size(), 1u);
  EXPECT_EQ(sent[0][0].WebView, v.Platform());
  EXPECT_EQ(sent[0][0].Frame, (RectF{0, 0, 100, 40}));
  f.frame();
  EXPECT_EQ(sent.size(), 1u) << "unchanged: nothing sent";
  other = true;
  f.frame();
  // absent yields no platform view, so the host's translated list equals the last one and nothing
  // is sent.
  EXPECT_EQ(sent.size(), 1u) << "a view without a platform view is left out";
  shown = other = false;
  f.frame();
  ASSERT_EQ(sent.size(), 2u);
  EXPECT_TRUE(sent[1].empty()) << "one empty placement hides the views";
  f.frame();
  EXPECT_EQ(sent.size(), 2u);
}

// Three warm-up frames let every reused vector reach its size. Later frames then only overwrite
// entries and swap the host's lists, so nothing is allocated, and the unchanged placement sends
// nothing.
TEST(WebView, SteadyFramesSendAndAllocateNothing) {
  Fixture f;
  FakeWebView v;
  f.view = [&](Context& c) {
    WebView(c, &v).Size(100, 40);
    Box(c).Absolute().Size(20, 20);
  };
  for (int i = 0; i < 3; ++i) f.frame();
  const std::size_t sent = f.w.Surface().Placements.size();
  // A counter of allocations made so far; only its difference across the five frames is checked.
  const std::uint64_t before = uitest::Allocations();
  for (int i = 0; i < 5; ++i) f.frame();
  EXPECT_EQ(uitest::Allocations() - before, 0u);
  EXPECT_EQ(f.w.Surface().Placements.size(), sent);
}

// Both buttons update the pointer position and hover; only the primary button clears focus.
TEST(WebView, PressesInAPage) {
  struct Case {
    const char* name;
    std::int64_t button;
    bool keepsFocus;
  };
  for (const Case& c : {Case{"a secondary press keeps the focus", 1, true}, Case{"a primary press drops it", 0, false}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    FakeWebView v;
    std::uint64_t field = 0;
    f.view = [&](Context& cx) {
      field = Box(cx).Focusable().Size(20, 20).ID();
      WebView(cx, &v).Size(100, 40);
    };
    f.frame();
    // Focus is set first so the press has a focus to keep or drop.
    f.e().setFocus(field, true);
    platform::SurfaceEvent e;
    e.Kind = platform::kEventWebViewPointer, e.X = 50, e.Y = 40, e.Button = c.button;
    f.w.Event(e);
    EXPECT_EQ(f.e().committed.focused == field, c.keepsFocus);
    EXPECT_EQ(f.e().committed.pointerX, 50);
    ASSERT_FALSE(f.e().committed.hover.empty());
  }
}

// The event names the platform view. The host maps it back to v, focus goes to the element that
// shows it, and then moves one step: to ids[2] forward or to ids[0] backward.
TEST(WebView, TabOutOfAPage) {
  struct Case {
    const char* name;
    Modifiers mods;
    int want;  // index of the element focused after
  };
  for (const Case& c : {Case{"Tab: the element after the page", 0, 2}, Case{"Shift-Tab: the element before", ModShift, 0}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    FakeWebView v;
    std::uint64_t ids[3] = {};
    f.view = [&](Context& cx) {
      ids[0] = Box(cx).Focusable().Size(20, 20).ID();
      ids[1] = WebView(cx, &v).Focusable().Size(100, 40).ID();
      ids[2] = Box(cx).Focusable().Size(20, 20).ID();
    };
    f.frame();
    platform::SurfaceEvent e;
    e.Kind = platform::kEventWebViewTabOut, e.WebView = v.Platform(), e.Mods = c.mods;
    EXPECT_TRUE(f.w.Event(e));
    EXPECT_EQ(f.e().committed.focused, ids[c.want]);
  }
}

// A platform web view that records Tab moving the focus into it.
class TabbedPage final : public platform::WebView {
 public:
  std::vector<bool> TabbedInto;  // each TabInto's backwards flag, in order

  void CallAsyncFunction(const std::string&, platform::StringCallback) override {}
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  void CapturePage(platform::BytesCallback) override {}
  void Close() override {}
  void CloseDevTools() override {}
  std::vector<std::string> DroppedFiles() override { return {}; }
  void Eval(const std::string&) override {}
  void Focus() override {}
  void GoBack() override {}
  void GoForward() override {}
  bool IsDevToolsOpened() override { return false; }
  bool IsLoading() override { return false; }
  void LoadFile(const std::string&, const std::string&) override {}
  void LoadHTML(const std::string&, const std::string&) override {}
  void LoadURL(const std::string&) override {}
  void OpenDevTools() override {}
  void Print() override {}
  void PrintToPDF(const platform::PDFOptions&, platform::BytesCallback) override {}
  void Reload(bool) override {}
  void SetBackgroundColor(const platform::Color&) override {}
  void SetUserAgent(const std::string&) override {}
  void SetUserScripts(const std::vector<platform::UserScript>&) override {}
  void SetZoom(double) override {}
  void StopLoading() override {}
  std::string URL() override { return {}; }
  std::string UserAgent() override { return {}; }
  std::uintptr_t WebViewHandle() override { return 0; }
  double Zoom() override { return 1; }
  void TabInto(bool backwards) override { TabbedInto.push_back(backwards); }
};

// Returns its page for any connection, so the host never leaves this view out.
class TabbedWebView final : public surface::WebView {
 public:
  platform::WebView* SurfaceWebView(const surface::Conn&) override { return &Page; }
  TabbedPage Page;
};

// Tab onto an element showing a page moves the focus on into the page: to
// its first element, or its last with Shift-Tab; Tab away from it does not.
TEST(WebView, TabIntoAPage) {
  // from chooses where focus starts; want lists the backwards flags TabInto must have received,
  // empty when it must not be called.
  struct Case {
    const char* name;
    int from;  // index of the element focused before
    Modifiers mods;
    std::vector<bool> want;  // TabInto's backwards flags
  };
  const Case cases[] = {
      {"Tab from before", 0, 0, {false}},
      {"Shift-Tab from after", 2, ModShift, {true}},
      {"Tab away from it", 1, 0, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    TabbedWebView v;
    std::uint64_t ids[3] = {};
    f.view = [&](Context& cx) {
      ids[0] = Box(cx).Focusable().Size(20, 20).ID();
      ids[1] = WebView(cx, &v).Focusable().Size(100, 40).ID();
      ids[2] = Box(cx).Focusable().Size(20, 20).ID();
    };
    f.frame();
    // Focus starts on the chosen element before the Tab key is sent.
    f.e().setFocus(ids[c.from], true);
    f.w.Key(KeyTab, c.mods);
    EXPECT_EQ(v.Page.TabbedInto, c.want);
  }
}

// Padding 2 plus border 3 shrink the radii by 5: 12 becomes 7. The corner of 4 would go below zero
// and ends at 0. At scale 2 every length doubles, so 24 less 10 gives 14.
TEST(WebView, HoleRadiiInsetByPaddingAndBorder) {
  detail::Node n;
  n.w = 100, n.h = 100;
  n.radius = {12, 12, 12, 4};
  n.pad = {2, 2, 2, 2};
  n.border = {3, 3, 3, 3};
  scene::Float4 r = detail::holeRadii(n, 1);
  EXPECT_EQ(r, (scene::Float4{7, 7, 7, 0}));
  scene::Float4 r2 = detail::holeRadii(n, 2);
  EXPECT_EQ(r2, (scene::Float4{14, 14, 14, 0}));
}

}  // namespace
}  // namespace velk::ui
