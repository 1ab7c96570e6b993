#include "velk/internal/darwin/pages.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <vector>

#include <unistd.h>

#include <gtest/gtest.h>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/recording_handler.h"
#include "velk/internal/darwin/darwintest/webkit_fake.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeWebKit;
using darwintest::RecordingHandler;

platform::WindowOptions page() {
  platform::WindowOptions o;
  o.Title = "Page";
  o.Width = 800;
  o.Height = 600;
  o.Resizable = o.Closable = o.Movable = true;
  o.Opacity = 1;
  o.Schemes = {"velk"};
  return o;
}

class Pages : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Load(bd);
    be = std::make_unique<Backend>(bd);
    ASSERT_FALSE(be->Init(app, {}));
  }
  void TearDown() override {
    windows.clear();
    be.reset();
  }

  window& open(const platform::WindowOptions& o = page()) {
    auto w = be->NewWindow(o, h);
    EXPECT_TRUE(w.has_value());
    windows.push_back(std::move(*w));
    return *be->recordOf(windows.back().get());
  }

  // Runs fn inside a pool, as WebKit calls the delegate.
  template <class F>
  void pooled(F&& fn) {
    objc::Pool pool(bd.rt);
    fn();
  }

  // WebKit asks the window's delegate about a navigation: the answer given.
  std::int64_t decide(window& w, const FakeWebKit::Action& a, Handle delegate = 0) {
    FakeWebKit::Answer answer;
    pooled([&] {
      fake.Runtime.Invoke<void, Handle, Handle, Handle>(delegate != 0 ? delegate : w.delegate,
                                                        "webView:decidePolicyForNavigationAction:decisionHandler:",
                                                        w.web, kit.NewAction(a), answer.Block());
    });
    EXPECT_EQ(answer.Calls(), 1);
    return answer.Value();
  }

  FakeAppKit fake;
  FakeWebKit kit{fake};
  Binding bd;
  headless::QuietHandler app;
  RecordingHandler h;
  std::unique_ptr<Backend> be;
  std::vector<std::unique_ptr<platform::Window>> windows;
};

// ---- the web view and its operations ----

// The script-message handler goes by the name the window was given, and
// only by it: a frame that posts to "velk" finds nothing. A window given no
// name has no handler; closing the window removes it.
TEST_F(Pages, TheMessageHandlerGoesByTheWindowsOwnName) {
  struct Row {
    const char* label;
    std::string name;
    std::vector<std::string> want;
  };
  const Row rows[] = {
      {"the window's name", "velkABCDEFGHIJKLMNOPQRSTUVWXYZ", {"velkABCDEFGHIJKLMNOPQRSTUVWXYZ"}},
      {"no name", "", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    platform::WindowOptions o = page();
    o.MessageHandler = r.name;
    RecordingHandler rh;  // one a window: it hears nothing after its window closed
    auto made = be->NewWindow(o, rh);
    ASSERT_TRUE(made.has_value());
    Handle web = be->recordOf(made->get())->web;
    ASSERT_NE(web, 0u);
    EXPECT_EQ(kit.WebView(web).MessageHandlers, r.want);
    (*made)->Close();
    EXPECT_TRUE(kit.WebView(web).MessageHandlers.empty()) << "closing removes it";
  }
}

TEST_F(Pages, WebViewConfiguration) {
  platform::WindowOptions o = page();
  o.DevTools = true;
  o.TitleBarStyle = "hidden";
  o.UserScripts = {{"a()", false, false}, {"b()", true, true}};
  o.UserAgent = "Agent/1";
  o.UserAgentSuffix = "Velk/2";
  o.Zoom = 1.5;
  o.MessageHandler = "velkQRSTUVWXYZ234567ABCDEFGHIJ";
  window& w = open(o);
  ASSERT_NE(w.web, 0u);
  const auto s = kit.WebView(w.web);
  EXPECT_EQ(s.SchemeHandlers.at("velk"), "VeLkSchemeHandler");
  EXPECT_EQ(s.Preferences.at("developerExtrasEnabled"), 1);
  EXPECT_EQ(s.Preferences.at("allowFileAccessFromFileURLs"), 1);
  EXPECT_EQ(s.MessageHandlers, std::vector<std::string>{"velkQRSTUVWXYZ234567ABCDEFGHIJ"});
  ASSERT_EQ(s.Scripts.size(), 3u);  // the options' two, then the title bar's
  EXPECT_EQ(s.Scripts[0].Source, "a()");
  EXPECT_TRUE(s.Scripts[0].MainFrameOnly);
  EXPECT_EQ(s.Scripts[1].InjectionTime, 1);
  EXPECT_FALSE(s.Scripts[1].MainFrameOnly);
  EXPECT_NE(s.Scripts[2].Source.find("velk:title-bar"), std::string::npos);
  EXPECT_EQ(s.Scripts[2].InjectionTime, 0);
  EXPECT_EQ(s.ApplicationName, "Velk/2");
  EXPECT_EQ(s.CustomUserAgent, "Agent/1 Velk/2");
  EXPECT_EQ(s.Zoom, 1.5);
  EXPECT_EQ(s.NavigationDelegate, w.delegate);
  EXPECT_EQ(s.Observed, std::vector<std::string>{"title"});

  // Scripts are replaced; the title bar's stays last.
  w.SetUserScripts({{"c()", false, true}});
  EXPECT_EQ(kit.WebView(w.web).Scripts.size(), 2u);
  EXPECT_EQ(kit.WebView(w.web).Scripts[0].Source, "c()");

  EXPECT_EQ(w.UserAgent(), "Agent/1 Velk/2");
  w.SetUserAgent("");
  EXPECT_EQ(w.UserAgent(), "WebKit/1");
}

TEST_F(Pages, ZoomOneLeavesThePageAloneAndOnlyASuffixNamesTheApplication) {
  platform::WindowOptions o = page();
  o.Zoom = 1;
  o.UserAgentSuffix = "Velk/2";
  window& w = open(o);
  const auto s = kit.WebView(w.web);
  EXPECT_EQ(s.Zoom, 1);
  EXPECT_FALSE(s.CustomUserAgent.has_value());
  EXPECT_EQ(s.ApplicationName, "Velk/2");
  EXPECT_EQ(s.Scripts.size(), 0u);
}

TEST_F(Pages, LoadsAndDroppedFiles) {
  window& w = open();
  w.LoadURL("velk://localhost/");
  w.LoadHTML("<p>", "");
  w.LoadFile("/tmp/a.html", "/tmp");
  w.Reload(true);
  EXPECT_EQ(kit.WebView(w.web).Loads,
            (std::vector<std::string>{"url velk://localhost/", "html ", "file /tmp/a.html /tmp", "reloadFromOrigin"}));
  w.dropped = {"/tmp/a"};
  EXPECT_EQ(w.DroppedFiles(), std::vector<std::string>{"/tmp/a"});
  EXPECT_TRUE(w.DroppedFiles().empty());
  w.OpenDevTools();  // without DevTools: nothing, and nothing to crash on
  EXPECT_FALSE(w.IsDevToolsOpened());
}

TEST_F(Pages, CallAsyncFunction) {
  window& w = open();
  std::vector<std::string> results;
  auto record = [&](std::string r, base::Error e) { results.push_back(e ? "error " + e.Text() : "ok " + r); };
  w.CallAsyncFunction("return 1", record);
  // WebKit keeps its own copy; ours went with the send.
  EXPECT_EQ(fake.Runtime.LiveBlocks(), 1);
  kit.CompleteScript("");
  w.CallAsyncFunction("throw 1", record);
  kit.CompleteScript("", "boom");
  w.CallAsyncFunction("return 2", record);
  windows.clear();  // the window goes before WebKit answers
  kit.CompleteScript("2");
  EXPECT_EQ(results, (std::vector<std::string>{"ok ", "error boom", "ok 2"}));
  EXPECT_EQ(fake.Runtime.LiveBlocks(), 0);
}

TEST_F(Pages, CallAsyncFunctionNeedsTheMethod) {
  kit.Remove("callAsyncJavaScript:arguments:inFrame:inContentWorld:completionHandler:");
  window& w = open();
  std::string err;
  w.CallAsyncFunction("return 1", [&](std::string, base::Error e) { err = e.Text(); });
  EXPECT_EQ(err, "velk: Eval requires macOS 11 or later");
}

TEST_F(Pages, CapturePage) {
  window& w = open();
  std::vector<std::string> got;
  auto record = [&](Bytes png, base::Error e) {
    got.push_back(e ? "error " + e.Text() : std::string(png.begin(), png.end()));
  };
  w.CapturePage(record);
  kit.CompleteSnapshot("", "no image");
  w.CapturePage(record);
  kit.CompleteSnapshot("");
  EXPECT_EQ(got, (std::vector<std::string>{"error no image", ""}));
}

// ---- printing to PDF ----

TEST_F(Pages, PrintToPDF) {
  window& w = open();
  platform::PDFOptions o;
  o.Landscape = true;
  o.PageWidth = 8.5;
  o.PageHeight = 11;
  o.MarginTop = 0.5;
  struct result {
    std::string bytes, err;
    int calls = 0;
  } r;
  auto record = [&](Bytes pdf, base::Error e) {
    r.calls++;
    r.bytes.assign(pdf.begin(), pdf.end());
    r.err = e ? e.Text() : "";
  };
  w.PrintToPDF(o, record);
  auto p = kit.LastPrint();
  EXPECT_EQ(p.Paper.Width, 792);
  EXPECT_EQ(p.Paper.Height, 612);
  EXPECT_EQ(p.Orientation, 1);
  EXPECT_EQ(p.Top, 36);
  EXPECT_FALSE(p.ShowsPanel);
  EXPECT_EQ(p.Context, 1u);
  EXPECT_TRUE(std::filesystem::path(p.SavingURL).filename().string().starts_with("velk-"));
  EXPECT_TRUE(std::filesystem::exists(p.SavingURL));
  kit.FinishPrint(true, "%PDF-1.7");
  EXPECT_EQ(r.calls, 1);
  EXPECT_EQ(r.bytes, "%PDF-1.7");
  EXPECT_EQ(r.err, "");

  // A failed operation: the error, and no file left behind.
  w.PrintToPDF(o, record);
  kit.FinishPrint(false, "");
  EXPECT_EQ(r.calls, 2);
  EXPECT_EQ(r.err, "velk: printing to PDF failed");
  EXPECT_FALSE(std::filesystem::exists(kit.LastPrint().SavingURL));

  // The window closes mid-job: told at once, and the late completion only
  // deletes the file.
  w.PrintToPDF(o, record);
  windows.clear();
  EXPECT_EQ(r.calls, 3);
  EXPECT_EQ(r.err, "velk: window has been destroyed");
  kit.FinishPrint(true, "%PDF");
  EXPECT_EQ(r.calls, 3);
  EXPECT_FALSE(std::filesystem::exists(kit.LastPrint().SavingURL));
}

// ---- decisions ----

TEST_F(Pages, NavigationDecisions) {
  window& w = open();
  w.LoadURL("velk://localhost/");
  EXPECT_EQ(decide(w, {"velk://localhost/", true, true, kNavigationOther}), 1);
  EXPECT_EQ(decide(w, {"velk://localhost/b", true, true, kNavigationLink}), 1);
  ASSERT_EQ(h.Navigations.size(), 2u);
  EXPECT_TRUE(h.Navigations[0].Unasked);
  EXPECT_FALSE(h.Navigations[1].Unasked);
  EXPECT_TRUE(h.Navigations[1].UserInitiated);

  h.AllowNavigation = false;
  EXPECT_EQ(decide(w, {"https://a.test/", true, true, kNavigationLink}), 0);
  EXPECT_EQ(decide(w, {"https://a.test/f", true, true, kNavigationLink, true}), 2);

  // A delegate without a window allows.
  Handle stray = alloc(bd, "VeLkWindowDelegate");
  EXPECT_EQ(decide(w, {"https://a.test/", true, true, kNavigationLink}, stray), 1);
  release(bd, stray);
}

// A drop never moves the page: WebKit's load of a dropped file is refused
// once, and when the page's script kept the drop from the bridge the window
// hears of it then. A file the program loads after a drop goes as its own.
TEST_F(Pages, ADroppedFileNeverLoadsInTheWindow) {
  const std::string file = "file:///tmp/saved%20page.html";
  {
    window& w = open();
    w.dropped = w.dropPaths = {"/tmp/saved page.html"};
    w.dropX = 200, w.dropY = 150;
    EXPECT_EQ(decide(w, {file, true, true, kNavigationOther}), 0);
    EXPECT_TRUE(h.Navigations.empty()) << "nobody is asked about the drop's load";
    std::vector<platform::SurfaceEvent> events = h.TakeEvents();
    ASSERT_EQ(events.size(), 1u);
    EXPECT_EQ(events[0].Kind, platform::kEventFileDrop);
    EXPECT_EQ(events[0].Files, std::vector<std::string>{"/tmp/saved page.html"});
    EXPECT_EQ(events[0].X, 200);
    EXPECT_EQ(events[0].Y, 150);
    EXPECT_EQ(decide(w, {file, true, true, kNavigationOther}), 1) << "a later navigation is the page's";
    EXPECT_EQ(h.Navigations.size(), 1u);
  }
  {
    // The bridge reported the drop first: refused all the same, heard once.
    window& w = open();
    w.dropped = w.dropPaths = {"/tmp/saved page.html"};
    EXPECT_EQ(w.DroppedFiles(), std::vector<std::string>{"/tmp/saved page.html"});
    EXPECT_EQ(decide(w, {file, true, true, kNavigationOther}), 0);
    EXPECT_TRUE(h.TakeEvents().empty());
  }
  {
    // A file-drop listener opens the file: the drop's load goes as the
    // program's, then the program's own.
    h.Navigations.clear();
    window& w = open();
    w.dropped = w.dropPaths = {"/tmp/saved page.html"};
    (void)w.DroppedFiles();
    w.LoadURL(file);
    EXPECT_EQ(decide(w, {file, true, true, kNavigationOther}), 1);
    EXPECT_EQ(decide(w, {file, true, true, kNavigationOther}), 1);
    ASSERT_EQ(h.Navigations.size(), 2u);
    EXPECT_TRUE(h.Navigations[0].Unasked);
  }
}

// A page's drag from one window onto another carries what the page set, a
// local file's address among it: the window it lands on hears of no files,
// neither through the bridge's drop nor when WebKit's load of the file
// comes, and that load is refused all the same. Another application's drag
// of the same file is a drop of it.
TEST_F(Pages, APagesDragIsNoDropOfFiles) {
  const std::string file = "file:///tmp/local-secret.txt";
  window& from = open();
  struct Row {
    const char* name;
    bool from_page;
    std::vector<std::string> files;  // what the window hears of
  };
  const Row rows[] = {
      {"a page's drag from another window", true, {}},
      {"another application's drag", false, {"/tmp/local-secret.txt"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    window& w = open();
    const FakeAppKit::DragInfo d{
        .Items = {{{"public.file-url", file}}}, .Location = {200, 150}, .Source = row.from_page ? from.web : 0};
    auto drop = [&] {
      bool taken = false;
      pooled([&] { taken = fake.Runtime.Invoke<bool, Handle>(w.web, "performDragOperation:", fake.NewDrag(d)); });
      EXPECT_TRUE(taken);
    };
    drop();  // the bridge reports it
    EXPECT_EQ(w.DroppedFiles(), row.files);
    EXPECT_EQ(decide(w, {file, true, true, kNavigationOther}), 0) << "WebKit's load of the file";
    EXPECT_TRUE(h.TakeEvents().empty());
    drop();  // the page's script keeps it from the bridge
    EXPECT_EQ(decide(w, {file, true, true, kNavigationOther}), 0) << "WebKit's load of the file";
    std::vector<std::string> heard;
    for (const platform::SurfaceEvent& e : h.TakeEvents()) heard.insert(heard.end(), e.Files.begin(), e.Files.end());
    EXPECT_EQ(heard, row.files);
    EXPECT_TRUE(w.DroppedFiles().empty());
    EXPECT_TRUE(h.Navigations.empty()) << "nobody is asked about the drop's load";
  }
}

// The program's own load goes unasked, and only that load: a page's
// main-frame navigation WebKit asks about first, or one after a load to a
// fragment of the page (which WebKit never asks about), is the page's, and
// the listeners' refusal cancels it.
TEST_F(Pages, OnlyTheProgramsOwnLoadGoesUnasked) {
  struct row {
    const char* name;
    const char* load;  // the program's, on a window showing "https://a.test/"
    std::vector<FakeWebKit::Action> decisions;
    std::vector<bool> unasked;  // what the handler is told of each
  };
  const row rows[] = {
      {"a fragment load, then the page's navigation",
       "https://a.test/#b",
       {{"https://evil.test/", true, true, kNavigationOther}},
       {false}},
      {"a fragment load, then a frame's click moving the top",
       "https://a.test/#b",
       {{"https://evil.test/", true, true, kNavigationLink, std::nullopt, {{"https", "frame.test", 0}}}},
       {false}},
      {"the page's navigation before the program's",
       "https://b.test",
       {{"https://evil.test/", true, true, kNavigationOther}, {"https://b.test/", true, true, kNavigationOther}},
       {false, true}},
  };
  h.AllowNavigation = false;  // every listener refuses
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    h.Navigations.clear();
    window& w = open();
    kit.SetURL(w.web, "https://a.test/");
    w.LoadURL(r.load);
    for (std::size_t i = 0; i < r.decisions.size(); ++i) {
      const std::int64_t answer = decide(w, r.decisions[i]);
      ASSERT_EQ(h.Navigations.size(), i + 1);
      EXPECT_EQ(h.Navigations[i].Unasked, r.unasked[i]);
      if (!r.unasked[i]) {
        EXPECT_EQ(answer, 0);  // cancelled
      }
    }
  }
}

// A reload or a move back or forward goes unasked only to an address the
// main frame's navigations were allowed to: WebKit asks about its server's
// redirect, and about a move to an address a page wrote into its history,
// with the move's own type, and those are the listeners' to refuse. A
// frame's navigation allows nothing to the main frame.
TEST_F(Pages, ReloadsAndHistoryMovesGoUnaskedOnlyWhereNavigationsWereAllowed) {
  window& w = open();
  struct Step {
    const char* name;
    FakeWebKit::Action action;
    bool unasked;  // as the handler is told
    bool allow;    // the handler's answer: the framework allows what is unasked, the listeners refuse the rest
  };
  const Step steps[] = {
      {"the program's load", {"https://a.test/", true, true, kNavigationOther}, true, true},
      {"its reload", {"https://a.test/", true, true, kNavigationReload}, true, true},
      {"the reload's redirect", {"https://evil.test/", true, true, kNavigationReload}, false, false},
      {"a frame's load", {"https://frame.test/", true, false, kNavigationOther}, false, true},
      {"back to where the frame went", {"https://frame.test/", true, true, kNavigationBackForward}, false, false},
      {"back to an address a page wrote", {"https://a.test/pushed", true, true, kNavigationBackForward}, false, false},
      {"refused before", {"https://a.test/pushed", true, true, kNavigationReload}, false, false},
      {"back to the program's load", {"https://a.test/", true, true, kNavigationBackForward}, true, true},
      {"its redirect", {"https://evil.test/", true, true, kNavigationBackForward}, false, false},
  };
  w.LoadURL("https://a.test/");
  for (const Step& s : steps) {
    SCOPED_TRACE(s.name);
    h.Navigations.clear();
    h.AllowNavigation = s.allow;
    EXPECT_EQ(decide(w, s.action), s.allow ? 1 : 0);
    ASSERT_EQ(h.Navigations.size(), 1u);
    EXPECT_EQ(h.Navigations[0].Unasked, s.unasked);
  }
}

// WKWebView shows a page again from its back-forward cache: the move asks
// nobody, its commit is reported before anything the restored document says
// (the framework forgets the document it showed before at the commit), and
// the restored document's new introduction, a message of the main frame,
// reaches the window; a frame's message does not.
TEST_F(Pages, ARestoredDocumentSpeaksAfterItsCommit) {
  window& w = open();
  w.LoadURL("https://a.test/");
  EXPECT_EQ(decide(w, {"https://a.test/", true, true, kNavigationOther}), 1);
  kit.SetURL(w.web, "https://a.test/");
  h.Take();
  h.Navigations.clear();
  FakeWebKit::Answer answer;
  pooled([&] {
    fake.Runtime.Invoke<void, Handle, Handle, Handle>(
        w.delegate, "webView:decidePolicyForNavigationAction:decisionHandler:", w.web,
        kit.NewAction({"https://a.test/", true, true, kNavigationBackForward}), answer.Block());
    fake.Runtime.Invoke<void, Handle, Handle>(w.delegate, "webView:didStartProvisionalNavigation:", w.web, Handle{0});
    fake.Runtime.Invoke<void, Handle, Handle>(w.delegate, "webView:didCommitNavigation:", w.web, Handle{0});
    for (bool main : {false, true}) {
      fake.Runtime.Invoke<void, Handle, Handle>(w.delegate, "userContentController:didReceiveScriptMessage:", w.ucc,
                                                kit.NewMessage(main, main ? "introduction" : "a frame's", true));
    }
  });
  EXPECT_EQ(answer.Value(), 1);
  ASSERT_EQ(h.Navigations.size(), 1u);
  EXPECT_TRUE(h.Navigations[0].Unasked);
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"will navigate https://a.test/", "navigation started https://a.test/",
                                                "navigation committed https://a.test/", "message introduction"}));
}

TEST_F(Pages, ResponseDecisions) {
  window& w = open();
  auto decide = [&](const FakeWebKit::Response& r) {
    FakeWebKit::Answer answer;
    pooled([&] {
      fake.Runtime.Invoke<void, Handle, Handle, Handle>(
          w.delegate, "webView:decidePolicyForNavigationResponse:decisionHandler:", w.web, kit.NewResponse(r),
          answer.Block());
    });
    EXPECT_EQ(answer.Calls(), 1);
    return answer.Value();
  };
  EXPECT_EQ(decide({"https://a.test/", std::nullopt}), 1);
  EXPECT_EQ(decide({"https://a.test/f", " AttAchment; filename=a"}), 2);
  EXPECT_EQ(decide({"https://a.test/v", std::nullopt, true, false}), 2);

  // A scheme response that is an attachment: cancelled, then downloaded by
  // the framework.
  be->pages().dispositions.store("velk://localhost/f.zip", "attachment");
  h.Take();
  EXPECT_EQ(decide({"velk://localhost/f.zip", std::nullopt}), 0);
  EXPECT_EQ(h.Take(), std::vector<std::string>{"scheme download velk://localhost/f.zip"});

  kit.RemoveDownloadClass();
  EXPECT_EQ(decide({"https://a.test/f", "attachment"}), 0);
}

TEST_F(Pages, MediaMessagesAndNewWindows) {
  window& w = open();
  auto media = [&](Handle delegate, std::int64_t type) {
    FakeWebKit::Answer answer;
    pooled([&] {
      fake.Runtime.Invoke<void, Handle, Handle, Handle, objc::Int, Handle>(
          delegate, "webView:requestMediaCapturePermissionForOrigin:initiatedByFrame:type:decisionHandler:", w.web,
          kit.NewOrigin("https", "a.test", 8080), Handle{0}, static_cast<objc::Int>(type), answer.Block());
    });
    EXPECT_EQ(answer.Calls(), 1);
    return answer.Value();
  };
  h.GrantPermissions = true;
  EXPECT_EQ(media(w.delegate, 2), 1);
  EXPECT_EQ(h.Take().back(), "permission camera,microphone https://a.test:8080");
  Handle stray = alloc(bd, "VeLkWindowDelegate");
  EXPECT_EQ(media(stray, 0), 2);
  release(bd, stray);

  auto message = [&](bool main, std::optional<std::string> body, bool is_string) {
    pooled([&] {
      fake.Runtime.Invoke<void, Handle, Handle>(w.delegate, "userContentController:didReceiveScriptMessage:", w.ucc,
                                                kit.NewMessage(main, body, is_string));
    });
  };
  message(false, "from an iframe", true);
  message(true, "7", false);
  message(true, std::nullopt, true);
  message(true, "hello", true);
  EXPECT_EQ(h.Take(), std::vector<std::string>{"message hello"});

  Handle made = 1;
  pooled([&] {
    made = fake.Runtime.Invoke<Handle, Handle, Handle, Handle, Handle>(
        w.delegate, "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:", w.web, Handle{0},
        kit.NewAction({"https://b.test/"}), Handle{0});
  });
  EXPECT_EQ(made, 0u);
  EXPECT_EQ(h.Take(), std::vector<std::string>{"new window https://b.test/"});
}

// A page's request for a new window, and each navigation, names the origin
// of the frame that asked (its document's security origin): a blank popup
// is judged by it. None for an opaque origin or without a frame.
TEST_F(Pages, NewWindowsAndNavigationsNameTheFrameThatAsked) {
  window& w = open();
  using Origin = FakeWebKit::Action::Origin;
  struct Row {
    const char* label;
    std::optional<Origin> source;
    const char* want;
  };
  const std::vector<Row> rows{
      {"a frame of another site", Origin{"https", "ads.test", 8443}, "https://ads.test:8443"},
      {"the page's own", Origin{"velk", "localhost", 0}, "velk://localhost"},
      {"a local file", Origin{"file", "", 0}, "file://"},
      {"an opaque origin", Origin{"", "", 0}, ""},
      {"no frame", std::nullopt, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Handle made = 1;
    pooled([&] {
      made = fake.Runtime.Invoke<Handle, Handle, Handle, Handle, Handle>(
          w.delegate, "webView:createWebViewWithConfiguration:forNavigationAction:windowFeatures:", w.web, Handle{0},
          kit.NewAction({.URL = "about:blank", .HasFrame = false, .Source = r.source}), Handle{0});
    });
    EXPECT_EQ(made, 0u);
    ASSERT_FALSE(h.NewWindows.empty());
    EXPECT_EQ(h.NewWindows.back().SourceOrigin, r.want);

    FakeWebKit::Answer answer;
    pooled([&] {
      fake.Runtime.Invoke<void, Handle, Handle, Handle>(
          w.delegate, "webView:decidePolicyForNavigationAction:decisionHandler:", w.web,
          kit.NewAction({.URL = "about:blank", .Source = r.source}), answer.Block());
    });
    EXPECT_EQ(answer.Value(), 1);
    ASSERT_FALSE(h.Navigations.empty());
    EXPECT_EQ(h.Navigations.back().SourceOrigin, r.want);
  }
}

TEST_F(Pages, ProgressAndFailures) {
  window& w = open();
  kit.SetURL(w.web, "https://a.test/");
  pooled([&] {
    fake.Runtime.Invoke<void, Handle, Handle>(w.delegate, "webView:didStartProvisionalNavigation:", w.web, Handle{0});
    fake.Runtime.Invoke<void, Handle, Handle>(w.delegate, "webView:didCommitNavigation:", w.web, Handle{0});
    fake.Runtime.Invoke<void, Handle, Handle>(w.delegate, "webView:didFinishNavigation:", w.web, Handle{0});
  });
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"navigation started https://a.test/",
                                                "navigation committed https://a.test/", "load finished"}));
  // Cancelled loads and policy interruptions are no failures.
  struct row {
    const char* selector;
    std::int64_t code;
    bool reported;
  };
  const row rows[] = {
      {"webView:didFailProvisionalNavigation:withError:", -999, false},
      {"webView:didFailNavigation:withError:", 102, false},
      {"webView:didFailNavigation:withError:", -1003, true},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.code);
    pooled([&] {
      Handle err = fake.NewError("offline", {{"NSErrorFailingURLStringKey", "https://b.test/"}});
      fake.Runtime.On(err, "code", [code = r.code](Handle, const objc::objctest::Words&) {
        return static_cast<uintptr_t>(code);
      });
      fake.Runtime.Invoke<void, Handle, Handle, Handle>(w.delegate, r.selector, w.web, Handle{0}, err);
    });
    const auto calls = h.Take();
    if (r.reported) {
      EXPECT_EQ(calls, std::vector<std::string>{"load failed https://b.test/ -1003 offline"});
    } else {
      EXPECT_TRUE(calls.empty());
    }
  }
  pooled([&] { fake.Runtime.Invoke<void, Handle>(w.delegate, "webViewWebContentProcessDidTerminate:", w.web); });
  pooled([&] { fake.Runtime.Invoke<void, Handle>(w.delegate, "webViewDidClose:", w.web); });
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"render process gone terminated", "closed by page"}));
}

TEST_F(Pages, Downloads) {
  window& w = open();
  auto destination = [&](Handle download) {
    FakeWebKit::Answer answer;
    pooled([&] {
      fake.Runtime.Invoke<void, Handle, Handle, Handle, Handle>(
          w.delegate, "download:decideDestinationUsingResponse:suggestedFilename:completionHandler:", download,
          Handle{0}, fake.NewString("a.zip"), answer.ObjectBlock());
    });
    EXPECT_EQ(answer.Calls(), 1);
    return answer.ObjectText();
  };
  Handle refused = 0, taken = 0;
  pooled([&] {
    refused = retain(bd, kit.NewDownload("https://a.test/r.zip"));
    taken = retain(bd, kit.NewDownload("https://a.test/a.zip"));
  });
  // An empty destination cancels, and nothing finishes.
  EXPECT_EQ(destination(refused), "");
  pooled([&] { fake.Runtime.Invoke<void, Handle>(w.delegate, "downloadDidFinish:", refused); });

  const auto dir = std::filesystem::temp_directory_path() / ("velk-pages-test-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dir);
  const std::string path = (dir / "a.zip").string();
  std::ofstream(path) << "old";
  h.DownloadPath = path;
  EXPECT_EQ(destination(taken), path);
  EXPECT_FALSE(std::filesystem::exists(path));
  pooled([&] { fake.Runtime.Invoke<void, Handle>(w.delegate, "downloadDidFinish:", taken); });
  pooled([&] { fake.Runtime.Invoke<void, Handle>(w.delegate, "downloadDidFinish:", taken); });
  std::vector<std::string> calls = h.Take();
  EXPECT_EQ(std::count(calls.begin(), calls.end(), "download finished https://a.test/a.zip " + path + " ok"), 1);
  EXPECT_EQ(std::count_if(calls.begin(), calls.end(), [](const std::string& c) { return c.starts_with("download finished https://a.test/r"); }), 0);
  std::filesystem::remove_all(dir);
  release(bd, refused);
  release(bd, taken);
}

// ---- the URL-scheme handler ----

class Scheme : public Pages {
 protected:
  Handle start(Handle web, const FakeWebKit::Request& r) {
    Handle task = kit.NewTask(r);
    pooled([&] {
      fake.Runtime.Invoke<void, Handle, Handle>(schemeHandler(*be), "webView:startURLSchemeTask:", web, task);
    });
    tasks.push_back(task);
    return task;
  }
  void stop(Handle web, Handle task) {
    kit.MarkStopped(task);
    pooled([&] { fake.Runtime.Invoke<void, Handle, Handle>(schemeHandler(*be), "webView:stopURLSchemeTask:", web, task); });
  }
  void TearDown() override {
    h.Requests.clear();
    Pages::TearDown();
    for (Handle t : tasks) release(bd, t);
  }
  std::vector<Handle> tasks;
};

TEST_F(Scheme, AWindowThatIsGoneGets503) {
  Handle task = start(0x999, {"velk://localhost/", "GET"});
  const auto t = kit.Task(task);
  EXPECT_EQ(t.Status, 503);
  EXPECT_TRUE(t.Finished);
  EXPECT_TRUE(h.Requests.empty());
}

TEST_F(Scheme, RequestsAndAnswers) {
  window& w = open();
  start(w.web, {"velk://localhost/a", "", {{"content-type", "text/plain"}, {"Content-Type", "text/html"}}});
  ASSERT_EQ(h.Requests.size(), 1u);
  platform::SchemeRequest& get = h.Requests[0];
  EXPECT_EQ(get.Method, "GET");
  EXPECT_EQ(get.Body, nullptr);
  EXPECT_EQ(get.Header, (platform::Header{{"Content-Type", {"text/plain", "text/html"}}}));
  get.Responder->Respond(200, {{"Cache-Control", {"no-cache", "no-store"}}});
  get.Responder->Write(std::vector<std::uint8_t>{'h', 'i'});
  get.Responder->Finish();
  auto t = kit.Task(tasks[0]);
  EXPECT_EQ(t.Status, 200);
  EXPECT_EQ(t.Headers.at("Cache-Control"), "no-cache, no-store");
  EXPECT_EQ(t.Body, "hi");
  EXPECT_TRUE(t.Finished);
  get.Responder->Finish();  // after release: nothing reaches the task

  std::string big(150000, 'x');
  start(w.web, {"velk://localhost/post", "POST", {}, std::nullopt, big});
  ASSERT_EQ(h.Requests.size(), 2u);
  std::string body;
  std::vector<std::uint8_t> buf(7000);
  for (;;) {
    auto n = h.Requests[1].Body->Read(buf);
    ASSERT_TRUE(n.has_value());
    if (*n == 0) break;
    body.append(buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(*n));
  }
  EXPECT_EQ(body, big);
  EXPECT_EQ(kit.Task(tasks[1]).StreamCloses, 1);
  h.Requests[1].Responder->Finish();  // an implied 200 head
  EXPECT_EQ(kit.Task(tasks[1]).Status, 200);
}

TEST_F(Scheme, StopAndFailure) {
  window& w = open();
  Handle stopped = start(w.web, {"velk://localhost/s"});
  auto& req = h.Requests.back();
  stop(w.web, stopped);
  EXPECT_TRUE(req.Context.Err());
  req.Responder->Write(std::vector<std::uint8_t>{'x'});
  req.Responder->Finish();
  EXPECT_EQ(kit.Task(stopped).Status, -1);

  Handle failed = start(w.web, {"velk://localhost/f"});
  h.Requests.back().Responder->Respond(200, {});
  h.Requests.back().Responder->Fail(base::Error::New("velk: gone"));
  EXPECT_EQ(kit.Task(failed).Failed, "velk: gone");

  // A status NSHTTPURLResponse refuses fails the task instead.
  Handle refused = start(w.web, {"velk://localhost/r"});
  h.Requests.back().Responder->Respond(42, {});
  h.Requests.back().Responder->Write(std::vector<std::uint8_t>{'x'});
  EXPECT_EQ(kit.Task(refused).Failed, "velk: invalid response status 42");

  // The disposition of a scheme response is remembered by URL.
  start(w.web, {"velk://localhost/d.zip"});
  h.Requests.back().Responder->Respond(200, {{"Content-Disposition", {"attachment"}}});
  ASSERT_NE(be->pages().dispositions.find("velk://localhost/d.zip"), nullptr);
  EXPECT_EQ(*be->pages().dispositions.find("velk://localhost/d.zip"), "attachment");
  h.Requests.back().Responder->Finish();
}

TEST_F(Scheme, ABodyOverTheCapNeverReachesTheFramework) {
  window& w = open();
  be->pages().maxRequestBody = 100000;
  start(w.web, {"velk://localhost/up", "POST", {}, std::nullopt, std::string(100000, 'x')});
  EXPECT_EQ(h.Requests.size(), 1u);
  const std::string over(100001, 'x');
  const FakeWebKit::Request rows[] = {
      {"velk://localhost/body", "POST", {}, over, std::nullopt},
      {"velk://localhost/stream", "POST", {}, std::nullopt, over},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.URL);
    Handle task = start(w.web, r);
    EXPECT_EQ(h.Requests.size(), 1u);
    EXPECT_EQ(kit.Task(task).Failed, "velk: request body too large");
  }
}

}  // namespace
}  // namespace velk::darwin
