#include "velk/internal/gtk/embedded.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velk/internal/gtk/testenv_test.h"

namespace velk::gtk {
namespace {

using gtktest::Until;

// The embedded page's handler: counts finished loads.
class PageCalls : public gtktest::RecordingWindow {
 public:
  int Finished = 0;
  void LoadFinished() override { ++Finished; }
};

// Blue pixels for the whole surface, so that what is not the page is known.
void presentBlue(platform::Surface& s, std::int64_t w, std::int64_t h) {
  std::vector<std::uint8_t> px(static_cast<std::size_t>(w * h * 4));
  for (std::size_t i = 0; i < px.size(); i += 4) px[i] = 255, px[i + 3] = 255;
  s.PresentPixels(px, w * 4, w, h);
}

struct Pixel {
  int r = 0, g = 0, b = 0;
};
Pixel at(const gtktest::Image& img, std::int64_t x, std::int64_t y) {
  const std::uint8_t* p = img.Pixels.data() + (y * img.Width + x) * 4;
  return {p[2], p[1], p[0]};
}
bool red(Pixel p) { return p.r > 200 && p.g < 60 && p.b < 60; }
bool blue(Pixel p) { return p.b > 200 && p.r < 60 && p.g < 60; }

constexpr const char* kPage = R"(<!doctype html><html><body style="margin:0;background:#f00">
<a id="first" href="#1">first</a> <a id="last" href="#2">last</a>
<script>window.presses = 0; document.addEventListener('mousedown', () => window.presses++);</script>
</body></html>)";

// One web view in one input window through every step: pages start only
// seconds after their web process, so the steps share it.
TEST(EmbeddedWebView, ShowsClipsCutsTakesClicksAndHandsFocusOn) {
  auto w = openInputWindow();
  ASSERT_TRUE(w);
  platform::Backend& b = *testApp().backend;
  presentBlue(w->surface(), 320, 200);

  PageCalls page;
  platform::WindowOptions o;
  o.Zoom = 1;
  o.TabFocusesLinks = true;
  base::Result<std::unique_ptr<platform::WebView>> made = w->surface().NewWebView(o, page);
  ASSERT_TRUE(made) << made.error().Text();
  platform::WebView& view = **made;
  EmbeddedProbe probe = ProbeWebView(view);
  ASSERT_TRUE(probe.View && probe.Clip);
  view.LoadHTML(kPage, "");
  ASSERT_TRUE(Until(b, [&] { return page.Finished > 0; }, std::chrono::seconds(60)));
  auto call = [&](const std::string& body) {
    std::optional<std::string> answer;
    view.CallAsyncFunction(body, [&](std::string text, base::Error) { answer = text; });
    EXPECT_TRUE(Until(b, [&] { return answer.has_value(); }, std::chrono::seconds(30)));
    return answer.value_or("");
  };

  // Shown with its clip and a cover; the rest is the drawing area's.
  platform::WebViewPlacement p{&view, {20, 30, 200, 120}, {20, 30, 150, 100}, {{100, 60, 30, 30}}};
  w->surface().PlaceWebViews({p});
  auto shot = [&](const char* name, const std::function<bool(const gtktest::Image&)>& ready) {
    std::optional<gtktest::Image> last;
    Until(b, [&] {
      base::Result<gtktest::Image> img = gtktest::Screenshot(*w->window);
      if (!img) return false;
      last = std::move(*img);
      return ready(*last);
    }, std::chrono::seconds(30));
    if (last) {
      EXPECT_FALSE(gtktest::SavePNG(*last, name));
    }
    return last.value_or(gtktest::Image{});
  };
  gtktest::Image clipped = shot("embedded-clip.png", [](const gtktest::Image& i) { return red(at(i, 30, 90)); });
  ASSERT_GE(clipped.Width, 320);
  EXPECT_TRUE(red(at(clipped, 30, 90))) << "inside the clip the page shows";
  EXPECT_TRUE(blue(at(clipped, 190, 90))) << "in the frame but outside the clip the surface shows";
  EXPECT_TRUE(blue(at(clipped, 100, 140))) << "below the clip";
  EXPECT_TRUE(blue(at(clipped, 115, 75))) << "the cover shows the drawing area";
  EXPECT_TRUE(red(at(clipped, 95, 75)));
  EXPECT_TRUE(blue(at(clipped, 10, 10)));

  // A click inside the page: kind 25 first, then the page has it; a click
  // on the cover is the drawing area's.
  w->handler.Events.clear();
  std::vector<std::string> in = w->screen(40, 110);
  in.insert(in.begin(), "mousemove");
  ASSERT_TRUE(w->xdoUntil(in, [] { return true; }));
  ASSERT_TRUE(w->xdoUntil({"click", "1"}, [&] { return !w->events(platform::kEventWebViewPointer).empty(); }));
  platform::SurfaceEvent press = w->events(platform::kEventWebViewPointer).front();
  EXPECT_DOUBLE_EQ(press.X, 40);
  EXPECT_DOUBLE_EQ(press.Y, 110);
  EXPECT_EQ(press.Button, 0);
  EXPECT_TRUE(Until(b, [&] { return call("return window.presses") == "1"; }, std::chrono::seconds(10)));
  EXPECT_TRUE(w->events(platform::kEventPointerDown).empty());
  std::vector<std::string> cover = w->screen(115, 75);
  cover.insert(cover.begin(), "mousemove");
  w->xdo(cover);
  w->xdo({"click", "1"});
  EXPECT_EQ(w->events(platform::kEventPointerDown).size(), 1u) << "the cover's click reaches the surface";
  EXPECT_EQ(w->events(platform::kEventWebViewPointer).size(), 1u);

  // Into the page from the end, then Tab out past its last link.
  view.TabInto(true);
  EXPECT_TRUE(Until(b, [&] { return call("return document.activeElement.id") == "last"; }, std::chrono::seconds(10)));
  w->handler.Events.clear();
  ASSERT_TRUE(w->xdoUntil({"key", "Tab"}, [&] { return !w->events(platform::kEventWebViewTabOut).empty(); }));
  platform::SurfaceEvent out = w->events(platform::kEventWebViewTabOut).front();
  EXPECT_EQ(out.WebView, &view);
  EXPECT_EQ(out.Mods, 0);
  EXPECT_EQ(out.Key, platform::kKeyTab);
  view.TabInto(false);
  EXPECT_TRUE(Until(b, [&] { return call("return document.activeElement.id") == "first"; }, std::chrono::seconds(10)));
  w->handler.Events.clear();
  ASSERT_TRUE(w->xdoUntil({"key", "shift+Tab"}, [&] { return !w->events(platform::kEventWebViewTabOut).empty(); }));
  EXPECT_EQ(w->events(platform::kEventWebViewTabOut).front().Mods, platform::kModShift);

  // The page's own script finds no handler to post a Tab-out of its own
  // with (nor to flood the program with): only the Tab script knows its name.
  w->handler.Events.clear();
  EXPECT_EQ(call("const hs = window.webkit.messageHandlers; let found = 0;"
                 "for (const n of ['velkTabOut', 'velkTab', 'velk']) {"
                 "  try { hs[n].postMessage(true); found++; } catch (e) {} }"
                 "return found"),
            "0");
  EXPECT_TRUE(Until(b, [&] { return call("return 1") == "1"; }, std::chrono::seconds(10)));
  EXPECT_TRUE(w->events(platform::kEventWebViewTabOut).empty()) << "a page posted a Tab-out";

  // A page that puts its own postMessage on the handlers' prototype and
  // makes Tab keydown events of its own catches no handler: the Tab script
  // posts through the handler's own function, bound at document start, and
  // acts only on keys the user pressed. Had it caught one, it posts 16
  // texts of 64 MiB through it, which the program takes in whole.
  (void)call("return 1");
  ASSERT_TRUE(gtktest::ResetPeakResident()) << "the kernel keeps no resettable peak here";
  const std::int64_t before = gtktest::ResidentKiB("VmRSS");
  ASSERT_GT(before, 0);
  w->handler.Events.clear();
  EXPECT_EQ(call(R"(const proto = window.UserMessageHandler && UserMessageHandler.prototype;
if (!proto) return "no prototype";
const real = proto.postMessage;
let caught = null;
proto.postMessage = function () { caught = this; };
try {
  for (const id of ["last", "first"]) {
    const e = document.getElementById(id);
    e.focus();
    e.dispatchEvent(new KeyboardEvent("keydown", {key: "Tab", shiftKey: id === "first", bubbles: true, cancelable: true}));
  }
} finally {
  proto.postMessage = real;
}
if (caught) {
  const text = "x".repeat(64 << 20);
  for (let i = 0; i < 16; i++) real.call(caught, text);
}
return caught ? "caught the handler" : "none")"),
            "none");
  // Whatever was posted has reached the program once this answer has.
  EXPECT_EQ(call("return 1"), "1");
  const std::int64_t peak = gtktest::ResidentKiB("VmHWM");
  std::printf("peak resident size: %lld MiB before, %lld MiB at the peak (+%lld MiB)\n",
              static_cast<long long>(before / 1024), static_cast<long long>(peak / 1024),
              static_cast<long long>((peak - before) / 1024));
  EXPECT_LT((peak - before) / 1024, 256);
  EXPECT_TRUE(w->events(platform::kEventWebViewTabOut).empty()) << "a page's keydown left the view";

  // The same list again changes nothing; a list without the view hides it.
  w->surface().PlaceWebViews({p});
  w->surface().PlaceWebViews({});
  gtktest::Image hidden = shot("embedded-hidden.png", [](const gtktest::Image& i) { return blue(at(i, 30, 90)); });
  EXPECT_TRUE(blue(at(hidden, 30, 90))) << "an unlisted view disappears";

  // Closed twice; a list naming it afterwards is ignored.
  view.Close();
  view.Close();
  EXPECT_FALSE(ProbeWebView(view).Clip);
  w->surface().PlaceWebViews({p});
  view.LoadURL("about:blank");
  w->window->Close();
  made->reset();
}

}  // namespace
}  // namespace velk::gtk
