/*
 * Tests how the engine places native web views. The Fixture attaches a function that calls
 * whatever `view` holds to a headless uitest::Window, and frame() invalidates and runs one frame,
 * so the committed hit list matches the current view. placements() reads the list the engine
 * computes from those hits without sending it. place() runs the send step with a callback that
 * counts its calls and keeps the last list, so tests can tell a computed placement from one that
 * was actually sent. The host test drives WebViewHost directly through a Conn whose PlaceWebViews
 * records what it gets.
 */
#include "velk/ui/webview.h"

#include <gtest/gtest.h>

#include <functional>

#include "velk/ui/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::PlacedWebView;
using platform::RectF;

// A web view whose platform view is a fixed address, or none.
class FakeWebView final : public surface::WebView {
 public:
  explicit FakeWebView(bool has_view = true) : has_(has_view) {}
  platform::WebView* SurfaceWebView(const surface::Conn&) override {
    // The marker's address is used only for identity: tests compare it with Platform(), and
    // nothing here reads through it.
    return has_ ? reinterpret_cast<platform::WebView*>(&marker_) : nullptr;
  }
  platform::WebView* Platform() { return reinterpret_cast<platform::WebView*>(&marker_); }

 private:
  bool has_;
  int marker_ = 0;
};

struct Fixture {
  uitest::Window w;
  std::function<void(Context&)> view = [](Context&) {};
  // Only Scale is set, so width 320 and height 200 keep their defaults.
  explicit Fixture(double scale = 1) : w(uitest::Options{.Scale = scale}) {
    // The attached function reads `view` on every build, so a test can replace it after
    // construction and the next frame uses the new one.
    w.Attach([this](Context& c) { view(c); });
  }
  void frame() {
    // Marks a frame as wanted, as the connection's Invalidate would, before the tick is delivered.
    w.Invalidate();
    w.Frame();
  }
  detail::Engine& e() { return w.Peek(); }
  const std::vector<PlacedWebView>& placements() { return e().web.Placements(e().committed.hits); }
  // What the engine sends after this frame; counts the sends.
  int sends = 0;
  std::vector<PlacedWebView> sent;
  // The callback overwrites `sent`, so after place() it holds only the last list handed over,
  // while `sends` counts every handing.
  void place() {
    e().web.Place(e().committed.hits, [&](const std::vector<PlacedWebView>& l) { ++sends, sent = l; });
  }
};

// Moving the view below a 50-tall clip leaves nothing visible, and that is sent once as an empty
// list. Removing the element afterwards sends nothing, because the list was already empty.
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
  f.frame();
  f.place();
  ASSERT_EQ(f.sends, 1);
  ASSERT_EQ(f.sent.size(), 1u);
  EXPECT_EQ(f.sent[0].frame, (RectF{0, 0, 100, 40}));
  // The spacer moves the 40-tall view to y 60, past the clip box's height of 50.
  offset = 60;  // below the clip
  f.frame();
  EXPECT_TRUE(f.e().web.Places().empty());
  f.place();
  EXPECT_EQ(f.sends, 2);  // one empty placement
  EXPECT_TRUE(f.sent.empty());
  shown = false;
  f.frame();
  f.place();
  EXPECT_EQ(f.sends, 2);  // nothing more while there are none
}

TEST(WebView, CoversClippedAndNotRepeated) {
  Fixture f;
  FakeWebView v;
  f.view = [&](Context& c) {
    WebView(c, &v).Size(100, 100).Children([&] { Box(c).Size(10, 10); });
    Box(c).Absolute().Left(50).Top(50).Size(100, 100).Children([&] { Box(c).Size(20, 20); });
  };
  // The absolute box spans 50 to 150 on each axis and is cut at 100, which gives {50, 50, 50, 50}.
  f.frame();
  const auto& out = f.placements();
  ASSERT_EQ(out.size(), 1u);
  // The child at the top-left, then the absolute box limited to the page's
  // clip; the absolute box's child lies inside it and is not repeated.
  EXPECT_EQ(out[0].covers, (std::vector<RectF>{{0, 0, 10, 10}, {50, 50, 50, 50}}));
}

TEST(WebView, HiddenAndSharedViews) {
  struct Case {
    const char* name;
    bool firstHidden;
    RectF want;
    bool fullyCovered;
  };
  // In the hidden case, the visible element comes after the 30-tall box plus the gap of 10, so it
  // is placed at y 40.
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
    // Both elements share one FakeWebView, so exactly one placement comes out for it.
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
  // When the only element is hidden, its whole clip rectangle is the single cover.
  EXPECT_EQ(out[0].covers, (std::vector<RectF>{out[0].clip}));
}

// At scale 2, device pixels are 0.5 points apart, so 10.3 snaps to 10.5 and 10.2 to 10.0. A scale
// of 0 leaves the value as it is.
TEST(WebView, SnappedToDevicePixels) {
  EXPECT_EQ(detail::snapRect({10.3f, 0, 20, 10}, 2).X, 10.5f);
  EXPECT_EQ(detail::snapRect({10.2f, 0, 20, 10}, 2).X, 10.0f);
  EXPECT_EQ(detail::snapRect({10.3f, 0, 20, 10}, 0).X, 10.3f);  // no scale yet
  // The same snapping appears in a full frame built at scale 2.
  Fixture f(2);
  FakeWebView v;
  f.view = [&](Context& c) { WebView(c, &v).Left(10.3f).Absolute().Size(50, 20); };
  f.frame();
  ASSERT_EQ(f.placements().size(), 1u);
  EXPECT_EQ(f.placements()[0].frame.X, 10.5);
}

TEST(WebView, HostSendsChangesOnlyAndSkipsAbsentViews) {
  surface::Conn conn;
  int calls = 0;
  std::vector<platform::WebViewPlacement> got;
  conn.PlaceWebViews = [&](const std::vector<platform::WebViewPlacement>& l) { ++calls, got = l; };
  FakeWebView with, without(false);
  detail::WebViewHost host;
  // Each entry gives the fake's pointer, then two rectangles and an empty cover list.
  std::vector<PlacedWebView> list{{&with, {0, 0, 10, 10}, {0, 0, 10, 10}, {}}, {&without, {0, 0, 5, 5}, {0, 0, 5, 5}, {}}};
  // The fake with no platform view is left out both of the sent list and of Views().
  EXPECT_TRUE(host.Place(list, conn));
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0].WebView, with.Platform());
  EXPECT_EQ(host.Views(), std::vector<surface::WebView*>{&with});
  // An identical list is not sent again, and Place answers false.
  EXPECT_FALSE(host.Place(list, conn));
  EXPECT_EQ(calls, 1);
  // An added cover counts as a change, so the list is sent again.
  list[0].covers.push_back({1, 1, 2, 2});
  EXPECT_TRUE(host.Place(list, conn));
  EXPECT_EQ(calls, 2);
  // Going from one placement to none is also a change, and it sends an empty list.
  EXPECT_TRUE(host.Place({}, conn));
  EXPECT_TRUE(got.empty());
}

// Each corner radius loses the padding of 2 plus the border of 3. So 12 becomes 7, and 4 would
// become -1, which is held at 0. At scale 2 every result doubles.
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
