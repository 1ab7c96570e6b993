/*
 * Tests web views against the headless backend. Each test builds a host window with HostContent
 * and swaps its connection's surface for a RecordingSurface. That surface makes RecordingWebViews
 * that append lines such as "v1 focus" to one shared log, and it keeps every placement list. Tests
 * then check creation errors, how the native window routes calls, placement frames, file drops,
 * destruction order and theme recolouring against that log. The suite initialises the backend
 * once, and TearDown destroys all windows and drains the main loop between tests.
 */
#include "velk/webview.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "base/strings.h"
#include "velk/app.h"
#include "velk/forwarding_surface_test.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/headless/window.h"
#include "velk/mainthread.h"
#include "velk/page.h"

namespace velk {
namespace {

using Lines = std::vector<std::string>;

// A dynamic_cast on a reference throws std::bad_cast if the backend is not the headless one.
headless::Backend& headlessBackend() { return dynamic_cast<headless::Backend&>(backend()); }

// A platform web view that writes what it is asked into a log shared with
// its test.
class RecordingWebView final : public platform::WebView {
 public:
  // The log is shared with the surface, so every view of one host writes into one ordered list,
  // each line prefixed by its name.
  RecordingWebView(std::shared_ptr<Lines> log, std::string name) : log_(std::move(log)), name_(std::move(name)) {}
  void CallAsyncFunction(const std::string&, platform::StringCallback) override {}
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  // Answers synchronously with bytes 1, 2, 3 and an empty error, which CapturePage's test expects
  // verbatim.
  void CapturePage(platform::BytesCallback cb) override { cb({1, 2, 3}, {}); }
  void Close() override { note("close"); }
  void CloseDevTools() override {}
  std::vector<std::string> DroppedFiles() override { return {}; }
  void Eval(const std::string&) override {}
  void Focus() override { note("focus"); }
  void GoBack() override {}
  void GoForward() override {}
  bool IsDevToolsOpened() override { return false; }
  bool IsLoading() override { return false; }
  void LoadFile(const std::string&, const std::string&) override {}
  void LoadHTML(const std::string&, const std::string&) override {}
  void LoadURL(const std::string& url) override { note("load " + url); }
  void OpenDevTools() override {}
  void Print() override {}
  void PrintToPDF(const platform::PDFOptions&, platform::BytesCallback) override {}
  void Reload(bool) override {}
  // Only the red channel is logged, so "#0a0b0c" becomes "background 10".
  void SetBackgroundColor(const platform::Color& c) override { note("background " + std::to_string(c.R)); }
  void SetUserAgent(const std::string&) override {}
  void SetUserScripts(const std::vector<platform::UserScript>&) override {}
  void SetZoom(double) override {}
  void StopLoading() override {}
  std::string URL() override { return ""; }
  std::string UserAgent() override { return ""; }
  std::uintptr_t WebViewHandle() override { return 0; }
  double Zoom() override { return 1; }
  void TabInto(bool) override {}

 private:
  void note(const std::string& what) { log_->push_back(name_ + " " + what); }
  std::shared_ptr<Lines> log_;
  std::string name_;
};

// The host's surface as the connection hands it over, making recording web
// views ("v1", "v2", ...) and keeping every placement list; the rest is the
// memory surface's.
class RecordingSurface final : public testing::ForwardingSurface {
 public:
  // Calls not overridden here go to the surface the connection had before.
  explicit RecordingSurface(platform::Surface& inner) : ForwardingSurface(inner) {}
  std::shared_ptr<Lines> log = std::make_shared<Lines>();
  std::vector<platform::WindowOptions> made;  // the options of each web view
  std::vector<std::vector<platform::WebViewPlacement>> placements;
  // When set, NewWebView fails before recording anything, so made stays empty.
  bool fail = false;

  base::Result<std::unique_ptr<platform::WebView>> NewWebView(const platform::WindowOptions& o,
                                                               platform::WindowHandler&) override {
    if (fail) return std::unexpected(base::Error::New("no web kit"));
    made.push_back(o);
    // The name comes from the count after the push, so the first view is "v1".
    return std::make_unique<RecordingWebView>(log, "v" + std::to_string(made.size()));
  }
  // Placements are recorded and not passed to the inner surface.
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>& p) override { placements.push_back(p); }
};

// Content that keeps its connection and notes, when it is let go, what the
// test asks of the moment.
class HostContent final : public Content {
 public:
  std::shared_ptr<surface::Conn> conn;
  std::function<void()> on_detach;
  void AttachContent(std::shared_ptr<surface::Conn> c) override {
    conn = c;
    // Replaces the connection's Detach hook, so a test's checks run at the moment the host lets
    // its content go.
    c->Detach = [this] {
      if (on_detach) on_detach();
    };
  }
};

// The headless backend, the application ready; a host window with content
// whose connection's surface records web views.
class WebViewTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static headless::QuietHandler app;
    // Init's result must be falsy (no error); the functions markReady returns are run here to
    // finish start-up.
    ASSERT_FALSE(headlessBackend().Init(app, {}));
    for (auto& fn : App.markReady()) fn();
  }
  void SetUp() override {
    // Light appearance and the "system" source make light-dark colours start at their light value,
    // which the theme test relies on.
    headlessBackend().SetSystemDark(false);
    headlessBackend().Theme().SetSource("system");
    // Closing the last window keeps the application running.
    off_all_closed = App.OnWindowAllClosed([] {});
  }
  void TearDown() override {
    // Draining after Destroy runs the deferred releases that destroyWebView posts before the next
    // test starts.
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
    mainLoop().Drain();
    off_all_closed();
  }
  Remover off_all_closed;
  // A window showing content; its connection's surface is a recording one.
  struct Host {
    std::shared_ptr<HostContent> content = std::make_shared<HostContent>();
    std::shared_ptr<Window> w;
    std::unique_ptr<RecordingSurface> surface;
  };
  std::unique_ptr<Host> host() {
    auto h = std::make_unique<Host>();
    h->w = NewWindow({.Hidden = true, .Content = h->content});
    h->surface = std::make_unique<RecordingSurface>(*h->w->conn->Surface);
    // Swapped after NewWindow, so only web views made later come from the recording surface; Host
    // owns it for the test's length.
    h->w->conn->Surface = h->surface.get();
    return h;
  }
  static std::shared_ptr<WebView> view(Host& h, WebViewOptions o = {}) {
    base::Result<std::shared_ptr<WebView>> v = h.w->NewWebView(std::move(o));
    // EXPECT, not ASSERT, because the helper returns a value; a failure yields null.
    EXPECT_TRUE(v) << v.error().Text();
    return v ? *v : nullptr;
  }
};

TEST_F(WebViewTest, CreationIsRefusedWithTheFirstFailingCheck) {
  auto page_window = NewWindow({.Hidden = true});
  auto closed = host();
  closed->w->Close();
  auto failing = host();
  failing->surface->fail = true;
  struct Row {
    const char* name;
    std::shared_ptr<Window> w;
    std::string color;
    std::string want;
  };
  // Rows run in order of checks: an invalid colour wins even without content, and a closed host
  // reports destruction though its colour is valid.
  Row rows[] = {
      {"an invalid colour before the missing content", page_window, "nope", "velk: invalid color \"nope\""},
      {"a window without content", page_window, "", "velk: web views go in windows showing native UI (WindowOptions.Content)"},
      {"a closed host", closed->w, "#fff", "velk: window has been destroyed"},
      {"a surface that cannot make one", failing->w, "", "velk: cannot create a web view: no web kit"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    base::Result<std::shared_ptr<WebView>> v = r.w->NewWebView({.BackgroundColor = r.color});
    ASSERT_FALSE(v);
    EXPECT_EQ(v.error().Text(), r.want);
  }
  // The failing surface row must leave nothing registered.
  EXPECT_TRUE(failing->w->webViews.empty()) << "nothing is registered after a failure";
}

TEST_F(WebViewTest, CreationMakesAChildWindowOfTheHost) {
  auto h = host();
  std::shared_ptr<Window> after_view;
  // The ZoomFactor of 1.5 should reach the surface as the options' Zoom, and the URL as the first
  // log line.
  std::shared_ptr<WebView> v = view(*h, {.URL = "https://example.com/", .Page = {.TrustedOrigins = {"https://example.com"}, .ZoomFactor = 1.5}});
  after_view = NewWindow({.Hidden = true});
  ASSERT_TRUE(v);
  EXPECT_EQ(v->w->id, h->w->id + 1) << "windows and web views share one counter";
  EXPECT_EQ(after_view->id, h->w->id + 2);
  EXPECT_EQ(v->Window(), h->w);
  EXPECT_EQ(v->Page().Window(), h->w) << "the page's window is the host";
  EXPECT_EQ(v->Page().WebView(), v);
  EXPECT_EQ(&v->w->top(), h->w.get());
  // Page calls and the page's window resolve to the host rather than the child.
  EXPECT_EQ(CallerWindow(v->w->pageContext()), h->w) << "page calls come from the host";
  EXPECT_EQ(v->w->trustedOrigins, Lines{"https://example.com"});
  EXPECT_EQ(v->w->secret.size(), 26u);
  EXPECT_NE(v->w->secret, h->w->secret);
  ASSERT_EQ(h->surface->made.size(), 1u);
  EXPECT_EQ(h->surface->made[0].Zoom, 1.5);
  EXPECT_FALSE(h->surface->made[0].UserScripts.empty()) << "the child's bridge scripts";
  EXPECT_EQ(*h->surface->log, Lines{"v1 load https://example.com/"});
  EXPECT_EQ(h->w->webViews, std::vector<std::shared_ptr<Window>>{v->w});
  EXPECT_FALSE(v->IsDestroyed());
  for (const std::shared_ptr<Window>& w : Windows()) EXPECT_NE(w, v->w) << "a web view is not an open window";
}

TEST_F(WebViewTest, TheNativeWindowSendsPageOperationsToTheWebViewAndTheRestToTheHost) {
  auto h = host();
  h->w->SetTitle("Host");
  std::shared_ptr<WebView> v = view(*h);
  ASSERT_TRUE(v);
  platform::Window& n = *v->w->native;
  EXPECT_EQ(n.Surface(), nullptr);
  EXPECT_EQ(n.TitleBar().Height, platform::TitleBar{}.Height);
  // The page title goes to the child, whose native SetTitle drops it.
  pageTitleChanged(*v->w, "Page title");
  EXPECT_EQ(h->w->Title(), "Host") << "a page title never retitles the host";
  n.Focus();
  n.LoadURL("https://a.example/");
  EXPECT_EQ(*h->surface->log, (Lines{"v1 focus", "v1 load https://a.example/"}));
  EXPECT_EQ(n.Title(), h->w->native->Title()) << "window queries are the host's";
  base::Result<std::vector<std::uint8_t>> png = v->CapturePage();
  ASSERT_TRUE(png);
  EXPECT_EQ(*png, (std::vector<std::uint8_t>{1, 2, 3}));
  // An unparsable colour returns a truthy error; a valid one returns none and reaches the view.
  EXPECT_TRUE(v->SetBackgroundColor("bad"));
  EXPECT_FALSE(v->SetBackgroundColor("#0a0b0c"));
  EXPECT_EQ(h->surface->log->back(), "v1 background 10");
}

TEST_F(WebViewTest, OnlyTheHostsConnectionGetsThePlatformWebView) {
  auto h = host();
  auto other = host();
  std::shared_ptr<WebView> v = view(*h);
  ASSERT_TRUE(v);
  EXPECT_NE(v->SurfaceWebView(*h->w->conn), nullptr);
  ::testing::internal::CaptureStderr();
  EXPECT_EQ(v->SurfaceWebView(*other->w->conn), nullptr);
  // Asked twice from the wrong connection; the stderr check below expects one warning.
  EXPECT_EQ(v->SurfaceWebView(*other->w->conn), nullptr);
  std::string log = ::testing::internal::GetCapturedStderr();
  std::string line = fmt::format("velk: the content of window {} shows a web view of window {}", other->w->id, h->w->id);
  EXPECT_NE(log.find(line), std::string::npos) << log;
  EXPECT_EQ(log.find(line), log.rfind(line)) << "logged once";
  v->Destroy();
  EXPECT_EQ(v->SurfaceWebView(*h->w->conn), nullptr) << "a destroyed web view is not placed";
}

TEST_F(WebViewTest, PlacementsRecordTheLastFrameAndReachTheSurfaceUnchanged) {
  auto h = host();
  std::shared_ptr<WebView> v = view(*h);
  ASSERT_TRUE(v);
  platform::WebView* pv = v->SurfaceWebView(*h->w->conn);
  // The second entry's frame wins for X and Y, while its Clip (height 100) and Covers reach the
  // surface unchanged.
  std::vector<platform::WebViewPlacement> list = {
      {pv, {1, 2, 30, 40}, {1, 2, 30, 40}, {}},
      {pv, {100.7, 40.2, 300, 200}, {100.7, 40.2, 300, 100}, {{110, 50, 10, 10}}},
  };
  h->w->conn->PlaceWebViews(list);
  ASSERT_EQ(h->surface->placements.size(), 1u);
  const std::vector<platform::WebViewPlacement>& got = h->surface->placements[0];
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[1].Clip.H, 100);
  EXPECT_EQ(got[1].Covers.size(), 1u);
  EXPECT_EQ(webViewFrame(*v->w).X, 100.7);
  EXPECT_EQ(webViewFrame(*v->w).Y, 40.2);

  // An empty list records nothing, so the previous frame stays.
  h->w->conn->PlaceWebViews({});
  EXPECT_EQ(webViewFrame(*v->w).X, 100.7) << "an unlisted web view keeps its frame";

  std::vector<FileDropEvent> drops;
  h->w->OnFileDrop([&](FileDropEvent& e) { drops.push_back(e); });
  int child_drops = 0;
  v->w->OnFileDrop([&](FileDropEvent&) { ++child_drops; });
  // A drop at 10, 5 in the page is offset by the frame (100.7, 40.2) and arrives at the host as
  // 110, 45.
  pageFilesDropped(*v->w, {"/tmp/a.txt"}, 10, 5);
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].X, 110);
  EXPECT_EQ(drops[0].Y, 45);
  EXPECT_EQ(drops[0].Paths, Lines{"/tmp/a.txt"});
  EXPECT_EQ(child_drops, 0) << "drops go to the host";
}

TEST_F(WebViewTest, DestroyingEndsTheWebViewOnce) {
  auto h = host();
  std::shared_ptr<WebView> v = view(*h);
  ASSERT_TRUE(v);
  base::Context ctx = v->w->pageContext().Ctx;
  v->Destroy();
  // The second Destroy must add nothing, leaving one close line.
  v->Destroy();
  EXPECT_EQ(*h->surface->log, Lines{"v1 close"});
  EXPECT_TRUE(v->IsDestroyed());
  EXPECT_TRUE(ctx.Done());
  EXPECT_TRUE(h->w->webViews.empty());
  // Focus after destruction finds no native object and logs nothing.
  v->Focus();
  EXPECT_EQ(h->surface->log->size(), 1u) << "a destroyed web view takes no focus";
  EXPECT_EQ(v->Page().Window(), h->w) << "the page still answers";
}

TEST_F(WebViewTest, AClosingHostDestroysItsWebViewsBeforeItsContentDetaches) {
  auto h = host();
  std::shared_ptr<WebView> a = view(*h), b = view(*h);
  ASSERT_TRUE(a && b);
  base::Context ctx_a = a->w->pageContext().Ctx, ctx_b = b->w->pageContext().Ctx;
  bool checked = false;
  // Runs inside Close, so these checks show the views were closed, in creation order, before the
  // content detached.
  h->content->on_detach = [&] {
    checked = true;
    EXPECT_EQ(*h->surface->log, (Lines{"v1 close", "v2 close"}));
    EXPECT_TRUE(a->IsDestroyed() && b->IsDestroyed());
    EXPECT_TRUE(ctx_a.Done() && ctx_b.Done());
    EXPECT_TRUE(h->w->webViews.empty());
  };
  h->w->Close();
  EXPECT_TRUE(checked);
}

TEST_F(WebViewTest, PageWindowsListWindowsThenTheirWebViews) {
  auto first = host();
  auto second = host();
  std::shared_ptr<WebView> a = view(*first), b = view(*first);
  ASSERT_TRUE(a && b);
  // Windows come first in creation order, then the first host's web views.
  std::vector<std::shared_ptr<Window>> want = {first->w, second->w, a->w, b->w};
  EXPECT_EQ(pageWindows(), want);
}

TEST_F(WebViewTest, ThemeChangesRecolourOnlyOpaqueWebViews) {
  auto h = host();
  std::shared_ptr<WebView> opaque = view(*h, {.BackgroundColor = "light-dark(#010101, #020202)"});
  std::shared_ptr<WebView> clear = view(*h, {.BackgroundColor = "light-dark(#030303, #040404)", .Transparent = true});
  ASSERT_TRUE(opaque && clear);
  ASSERT_EQ(h->surface->made.size(), 2u);
  EXPECT_EQ(h->surface->made[1].BackgroundColor->R, 3) << "the starting colour is kept";
  EXPECT_TRUE(h->surface->made[1].Transparent);
  // After switching to dark, only the opaque view gets #020202; the transparent one was reset at
  // creation and gets nothing.
  headlessBackend().SetSystemDark(true);
  updateBackgrounds();
  EXPECT_EQ(*h->surface->log, Lines{"v1 background 2"});
}

}  // namespace
}  // namespace velk
