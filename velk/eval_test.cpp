/*
 * Checks on the headless backend that every evaluation path of an embedded web view reaches that
 * view's own engine and never its host window. Before NewWebView, the host's surface is swapped
 * for a WebViewSurface, so the view is built as a ScriptedWebView that forwards script calls to
 * one shared headless MemoryPage. The test sets that page's AsyncAnswer to canned replies and
 * counts its Calls. EvalTest starts the backend once per suite and destroys every window after
 * each test.
 */
#include "velk/eval.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velk/app.h"
#include "velk/forwarding_surface_test.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/headless/page.h"
#include "velk/internal/headless/window.h"
#include "velk/mainthread.h"
#include "velk/page.h"
#include "velk/webview.h"

namespace velk {
namespace {

// The reference cast throws std::bad_cast when the active backend is not the headless one.
headless::Backend& headlessBackend() { return dynamic_cast<headless::Backend&>(backend()); }

// A platform web view whose engine is a headless page the test scripts.
class ScriptedWebView final : public platform::WebView {
 public:
  explicit ScriptedWebView(std::shared_ptr<headless::MemoryPage> page) : page_(std::move(page)) {}
  // Only CallAsyncFunction, CapturePage and Eval reach the page; every other member does nothing
  // or returns a fixed answer.
  void CallAsyncFunction(const std::string& body, platform::StringCallback cb) override {
    page_->CallAsyncFunction(body, cb);
  }
  bool CanGoBack() override { return false; }
  bool CanGoForward() override { return false; }
  void CapturePage(platform::BytesCallback cb) override { page_->CapturePage(cb); }
  void Close() override {}
  void CloseDevTools() override {}
  std::vector<std::string> DroppedFiles() override { return {}; }
  void Eval(const std::string& script) override { page_->Eval(script); }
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
  std::string URL() override { return ""; }
  std::string UserAgent() override { return ""; }
  std::uintptr_t WebViewHandle() override { return 0; }
  double Zoom() override { return 1; }
  void TabInto(bool) override {}

 private:
  std::shared_ptr<headless::MemoryPage> page_;
};

// The host's memory surface, making scripted web views on one shared page.
class WebViewSurface final : public testing::ForwardingSurface {
 public:
  explicit WebViewSurface(platform::Surface& inner) : ForwardingSurface(inner) {}
  // One page shared by every view this surface makes, so the test can script it before or after
  // the view exists.
  std::shared_ptr<headless::MemoryPage> page = std::make_shared<headless::MemoryPage>();

  base::Result<std::unique_ptr<platform::WebView>> NewWebView(const platform::WindowOptions&,
                                                               platform::WindowHandler&) override {
    // The options and handler are ignored.
    return std::make_unique<ScriptedWebView>(page);
  }
  // Placement is ignored, since no view is on a screen.
  void PlaceWebViews(const std::vector<platform::WebViewPlacement>&) override {}
};

class Blank final : public Content {
 public:
  void AttachContent(std::shared_ptr<surface::Conn>) override {}
};

class EvalTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    // Static, so the handler outlives the whole suite; Init returning an empty error means
    // success.
    static headless::QuietHandler app;
    ASSERT_FALSE(headlessBackend().Init(app, {}));
    // Calls each function that App.markReady() hands back.
    for (auto& fn : App.markReady()) fn();
  }
  // The Remover is kept so TearDown can unregister the listener.
  void SetUp() override { off_all_closed = App.OnWindowAllClosed([] {}); }
  void TearDown() override {
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
    // Runs work still posted to the main loop before the next test starts.
    mainLoop().Drain();
    off_all_closed();
  }
  Remover off_all_closed;
};

// Every way of evaluating answers from the embedded web view's own page,
// never from the host that shows toolkit content; the host's surface is
// replaced before the view is made, as the connection hands it over.
TEST_F(EvalTest, AnEmbeddedWebViewEvaluatesInItsOwnPage) {
  std::shared_ptr<Window> host = NewWindow({.Hidden = true, .Content = std::make_shared<Blank>()});
  // The wrapper is owned by the test for its whole run; the connection holds only a plain pointer
  // to it.
  auto surface = std::make_unique<WebViewSurface>(*host->conn->Surface);
  host->conn->Surface = surface.get();
  base::Result<std::shared_ptr<WebView>> made = host->NewWebView({});
  ASSERT_TRUE(made) << made.error().Text();
  Page page = (*made)->Page();
  headless::MemoryPage& engine = *surface->page;
  // A body containing the find call gets 2 matches with the first active; every other body gets
  // 42. Both replies use the {ok,v} shape that eval decodes.
  engine.AsyncAnswer = [](const std::string& body) -> std::pair<std::string, base::Error> {
    if (body.find("window.__velk.find(") != std::string::npos) {
      return {R"({"ok":true,"v":{"matches":2,"active":1}})", {}};
    }
    return {R"({"ok":true,"v":42})", {}};
  };

  struct Row {
    const char* name;
    std::function<std::string()> run;
    std::string want;
  };
  auto text = [](const base::Error& err) { return "error: " + err.Text(); };
  std::vector<Row> rows{
      {"Eval",
       [&]() -> std::string {
         auto v = page.Eval("6 * 7");
         // dump() of the number 42 gives "42".
         return v ? (*v)->dump() : text(v.error());
       },
       "42"},
      {"EvalAs",
       [&]() -> std::string {
         auto v = EvalAs<int>(page, "6 * 7");
         return v ? std::to_string(*v) : text(v.error());
       },
       "42"},
      {"FindInPage",
       [&]() -> std::string {
         auto v = page.FindInPage("cat");
         // Matches 2 and Active 1 give "2/1".
         return v ? std::to_string(v->Matches) + "/" + std::to_string(v->Active) : text(v.error());
       },
       "2/1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Each path must make exactly one engine call; the expression form succeeds, so no
    // statement-body retry follows.
    size_t before = engine.Calls.size();
    EXPECT_EQ(r.run(), r.want);
    EXPECT_EQ(engine.Calls.size(), before + 1) << "the view's own engine was asked";
  }
  page.StopFindInPage();
  // StopFindInPage goes through Eval rather than CallAsyncFunction, and the page records it with
  // an "eval " prefix.
  EXPECT_EQ(engine.Calls.back(), "eval window.__velk && window.__velk.stopFind()");
  // The host shows Blank content, so it has no page.
  EXPECT_TRUE(base::Is(EvalAs<int>(host->Page(), "1").error(), ErrNotAPage)) << "the host itself has no page";
  (*made)->Destroy();
  // The Page copy outlives the destroyed view and reports ErrWindowDestroyed.
  EXPECT_TRUE(base::Is(EvalAs<int>(page, "1").error(), ErrWindowDestroyed));
}

}  // namespace
}  // namespace velk
