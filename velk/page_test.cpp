/*
 * Tests the page layer on the headless backend. Each test makes hidden page windows and either
 * calls Page operations and checks what the in-memory native page recorded, or plays the page
 * engine by calling the window's platform handler directly (WillNavigate, NavigationCommitted,
 * NewWindow, TitleChanged, PermissionRequested, Message) and checks the trust, events and windows
 * that follow. The backend is initialised once per suite. Each test starts with empty displays, an
 * empty window-all-closed listener and external opens captured in `opened`. TearDown destroys
 * every window, drains the main loop and unsets VELK_ENV and VELK_DEV_URL, so any test may set the
 * environment the trust and URL rules read.
 */
#include "velk/page.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <thread>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/filepath.h"
#include "velk/app.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/headless/window.h"
#include "velk/eval.h"
#include "velk/mainthread.h"

namespace velk {
namespace {

using Lines = std::vector<std::string>;

// The cast on a reference throws std::bad_cast unless the running backend is the headless one, so
// a wrong backend fails at once instead of misbehaving.
headless::Backend& headlessBackend() { return dynamic_cast<headless::Backend&>(backend()); }

// Only windows made by the headless backend carry a MemoryWindow; the cast throws for any other
// native window.
headless::MemoryWindow& memory(const std::shared_ptr<Window>& w) {
  return dynamic_cast<headless::MemoryWindow&>(*w->native);
}
// Dereferences the page without a check, so call it only for page windows, never for a Content
// window that has none.
headless::MemoryPage& memoryPage(const std::shared_ptr<Window>& w) { return *memory(w).Page(); }

// Content that attaches nothing, so NewWindow makes a window that shows Content and therefore has
// no page.
class Blank final : public Content {
 public:
  void AttachContent(std::shared_ptr<surface::Conn>) override {}
};

// Page windows on the headless backend; the test plays the page engine
// through each window's handler.
class PageTest : public ::testing::Test {
 protected:
  // The handler is a function-local static so it outlives this call; after Init succeeds, each
  // callback that markReady hands back is run, putting the app in its ready state before any test
  // makes a window.
  static void SetUpTestSuite() {
    static headless::QuietHandler app;
    ASSERT_FALSE(headlessBackend().Init(app, {}));
    for (auto& fn : App.markReady()) fn();
  }
  void SetUp() override {
    headlessBackend().SetDisplays({});
    off_all_closed = App.OnWindowAllClosed([] {});
    // Every http or https address a window without a window-open handler opens is recorded here
    // instead of being handed to the system.
    setExternalOpener([this](const std::string& url) { opened.push_back(url); });
  }
  // Windows are destroyed before the drain, so main-loop work their destruction queues has run
  // before the next test starts.
  void TearDown() override {
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
    mainLoop().Drain();
    off_all_closed();
    setExternalOpener(nullptr);
    unsetenv("VELK_ENV");
    unsetenv("VELK_DEV_URL");
  }
  // Hidden is forced on, overriding whatever the caller passed, so no test shows a window.
  std::shared_ptr<Window> pageWindow(WindowOptions o = {}) {
    o.Hidden = true;
    return NewWindow(o);
  }

  Lines opened;
  Remover off_all_closed;
};

// A main-frame navigation by default; every other field keeps its default, so rows change only
// what they test.
platform::Navigation nav(std::string url, bool main = true) {
  platform::Navigation n;
  n.URL = std::move(url);
  n.IsMainFrame = main;
  return n;
}

// ---- Trust -------------------------------------------------------------------------

TEST_F(PageTest, TrustTable) {
  // html_base nullptr means no LoadHTML document, "" means a committed one at about:blank; an
  // unset opener_trusted means no page asked for the window, while true or false gives the
  // opener's trust.
  struct Row {
    const char* name;
    std::string url;
    bool want;
    std::vector<std::string> origins = {};
    bool production = false;
    const char* html_base = nullptr;         // a shown LoadHTML document at this base
    std::optional<bool> opener_trusted = {};  // a window a page asked for
  };
  // Worked rows: with a document at base "", "about:blank#top" loses "#top" and matches the
  // document's address, so it is trusted; "about:srcdoc" has a document but is not its address, so
  // it is not; a popup's about:blank follows opener_trusted.
  std::vector<Row> rows{
      {"own LoadHTML document", "about:blank", true, {}, false, ""},
      {"own LoadHTML document with a fragment", "about:blank#top", true, {}, false, ""},
      {"about without a document", "about:blank", false},
      {"about of another document", "about:srcdoc", false, {}, false, ""},
      {"popup of an untrusted page", "about:blank", false, {}, false, nullptr, false},
      {"popup of a trusted page", "about:blank", true, {}, false, nullptr, true},
      {"a file the program did not load", "file:///tmp/a.html", false},
      {"the local origin without a local document", "file://", false},
      {"velk scheme", "velk://localhost/index.html", true},
      {"scheme in upper case", "VELK://localhost/", true},
      {"development origin in upper case", "HTTP://DEVHOST:5173/app", true},
      {"development origin, another port", "http://devhost:5174/", false},
      {"trusted origin, other case", "HTTPS://Example.COM/page", true, {"https://example.com/"}},
      {"trusted origin, another port", "https://example.com:8443/", false, {"https://example.com/"}},
      {"any origin", "https://any.org/x", true, {"*"}},
      {"untrusted", "https://any.org/x", false, {"https://example.com"}},
      {"localhost in development", "http://localhost:3000/", true},
      {"127.0.0.1 in development", "https://127.0.0.1/", true},
      {"::1 in development", "http://[::1]:8080/", true},
      {"localhost in production", "http://localhost:3000/", false, {}, true},
      {"development origin in production", "http://devhost:5173/", false, {}, true},
      {"unparsable", "%zz://x", false},
      {"no scheme", "index.html", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // Production turns off both the development origin and the localhost addresses, which is why
    // the same addresses flip between the development and production rows.
    if (r.production) {
      setenv("VELK_ENV", "production", 1);
    } else {
      unsetenv("VELK_ENV");
    }
    // The development server is set in every row, so only VELK_ENV and the row's own fields decide
    // the result.
    setenv("VELK_DEV_URL", "http://devhost:5173/", 1);
    // A Window with no native window is built only to hold the trust fields set below; no page is
    // needed to ask isTrusted.
    Window w(nullptr);
    w.trustedOrigins = r.origins;
    // shown is true, so the document counts as the committed page.
    if (r.html_base != nullptr) w.html = std::make_shared<htmlDocument>(htmlDocument{"<p>", r.html_base, true});
    w.openerTrusted = r.opener_trusted;
    EXPECT_EQ(w.isTrusted(r.url), r.want) << r.url;
  }
}

// A local document is the program's only with the query the program gave
// it: the document reads its query, and one a page chose (or a path with a
// "?" in it, written escaped) is not the program's.
TEST_F(PageTest, AFileIsTheProgramsOnlyWithItsOwnQuery) {
  const std::string dir = std::filesystem::temp_directory_path() / "velk-page-query";
  std::filesystem::create_directories(dir);
  // The second name holds a literal "?", so its file address must write it escaped as %3F to name
  // the file rather than start a query.
  const std::string plain = dir + "/a.html", odd = dir + "/b?x.html";
  ASSERT_FALSE(base::WriteFile(plain, "<p>"));
  ASSERT_FALSE(base::WriteFile(odd, "<p>"));
  auto w = pageWindow();
  Page page = *w->Page();
  // Three loads by the program: the rows show that each is kept, since the plain file is trusted
  // both with no query and with "?mode=1".
  ASSERT_FALSE(page.LoadFile(plain));
  ASSERT_FALSE(page.LoadFile(odd));
  ASSERT_FALSE(page.LoadURL("file://" + plain + "?mode=1"));
  struct Row {
    std::string url;
    bool trusted;
  };
  // A fragment changes nothing; a different query, or an empty "?", is not the query the program
  // gave; and the unescaped "?" reads as file b with a query, not as the loaded file.
  const std::vector<Row> rows{
      {"file://" + plain, true},
      {"file://" + plain + "#part", true},
      {"file://" + plain + "?mode=1", true},
      {"file://" + plain + "?mode=2", false},
      {"file://" + plain + "?", false},
      {"file://" + dir + "/b%3Fx.html", true},
      {"file://" + dir + "/b?x.html", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.url);
    EXPECT_EQ(w->isTrusted(r.url), r.trusted);
  }
  // Removes the folder; the window keeps the file addresses it was given until TearDown destroys
  // it.
  std::filesystem::remove_all(dir);
}

TEST_F(PageTest, DocumentAddressTable) {
  struct Row {
    const char* base;
    const char* url;
    bool want;
  };
  // Worked row: a base with "#one" and an address ending "/#two" lose their fragments, then the
  // address loses one trailing "/", and both end as the same text. A base ending in "//" loses
  // only one slash, so it still differs from the bare host.
  std::vector<Row> rows{
      {"", "about:blank", true},
      {"", "about:blank#x", true},
      {"https://a.org/app/", "https://a.org/app", true},
      {"https://a.org/app#one", "https://a.org/app/#two", true},
      {"https://a.org/app", "https://a.org/other", false},
      {"https://a.org//", "https://a.org", false},  // one trailing "/" only
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.base) + " | " + r.url);
    // The document has empty text and is not shown; isAt is judged on the address alone.
    EXPECT_EQ((htmlDocument{"", r.base}.isAt(r.url)), r.want);
  }
}

TEST_F(PageTest, URLResolution) {
  // In production, text without a scheme resolves against the application's scheme at localhost
  // even though VELK_DEV_URL is set, and the development origin is not recognised.
  setenv("VELK_ENV", "production", 1);
  setenv("VELK_DEV_URL", "http://devhost:5173/", 1);
  EXPECT_EQ(resolveURL("settings.html").value(), "velk://localhost/settings.html");
  EXPECT_EQ(resolveURL("https://a.org/x?y").value(), "https://a.org/x?y");
  EXPECT_FALSE(isDevOrigin("http://devhost:5173"));
  // Without VELK_ENV the run counts as development, so a path resolves against the development
  // server and its origin matches in any letter case.
  unsetenv("VELK_ENV");
  EXPECT_EQ(resolveURL("/app/settings.html").value(), "http://devhost:5173/app/settings.html");
  EXPECT_TRUE(isDevOrigin("HTTP://DEVHOST:5173"));
  // Text that begins with ":" gives an error, not an address.
  EXPECT_FALSE(resolveURL(":nothing").has_value());
}

TEST_F(PageTest, ResolveFilePrefersTheWorkingFolder) {
  base::Result<std::string> exe = startup::executablePath();
  ASSERT_TRUE(exe);
  // The executable's own file name is sure to exist beside it, so once the working-folder copy is
  // removed, the second candidate in resolveFile's order wins.
  std::string name = base::filepath::Base(*exe);  // exists beside the executable
  std::string dir = (std::filesystem::temp_directory_path() / "velk-page-XXXXXX").string();
  // mkdtemp replaces the trailing X characters in the buffer, so `dir` then names the folder it
  // made.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  std::string previous = std::filesystem::current_path().string();
  // The working folder is process-wide state; it is set back before the folder is removed at the
  // end.
  std::filesystem::current_path(dir);
  ASSERT_FALSE(base::WriteFile(dir + "/" + name, "here"));

  // The working folder comes first, even though a file of the same name exists beside the
  // executable.
  EXPECT_EQ(resolveFile(name).value(), base::filepath::Join({dir, name}));
  std::filesystem::remove(dir + "/" + name);
  EXPECT_EQ(resolveFile(name).value(), base::filepath::Join({base::filepath::Dir(*exe), name}));
  // A relative name found in no candidate folder gives the quoted not-found error.
  base::Result<std::string> missing = resolveFile("missing.html");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "velk: file \"missing.html\" not found");
  // An absolute path that does not exist is not searched for elsewhere, and its error comes from
  // the file system, not the not-found message.
  base::Result<std::string> absolute = resolveFile(dir + "/none.html");
  ASSERT_FALSE(absolute);
  EXPECT_NE(absolute.error().Text().find("no such file"), std::string::npos) << absolute.error().Text();

  std::filesystem::current_path(previous);
  std::filesystem::remove_all(dir);
}

// ---- Operations ----------------------------------------------------------------------

TEST_F(PageTest, OperationsReachTheNativePage) {
  // The URL given in the options is loaded at creation and is the first recorded call.
  auto w = pageWindow({.URL = "https://a.org/start"});
  std::optional<Page> page = w->Page();
  ASSERT_TRUE(page);
  headless::MemoryPage& native = memoryPage(w);
  EXPECT_EQ(page->URL(), "https://a.org/start");

  // With no base URL the document keeps an empty baseURL, which means about:blank; the native call
  // records it as "at " followed by nothing.
  page->LoadHTML("<p>hi</p>");
  ASSERT_TRUE(w->html);
  EXPECT_EQ(w->html->baseURL, "");
  ASSERT_FALSE(page->LoadURL("https://b.org/"));
  // Loading any URL drops the remembered LoadHTML document, so a later reload is no longer the
  // program's own document.
  EXPECT_FALSE(w->html) << "a load elsewhere forgets the document";
  page->Reload();
  page->ReloadIgnoringCache();
  // Zero and negative factors are ignored, so the zoom stays at its starting 1.
  page->SetZoomFactor(0);
  page->SetZoomFactor(-1);
  EXPECT_EQ(page->ZoomFactor(), 1) << "0 and negative factors change nothing";
  page->SetZoomFactor(1.5);
  EXPECT_EQ(page->ZoomFactor(), 1.5);
  page->SetUserAgent("agent/1");
  EXPECT_EQ(page->UserAgent(), "agent/1");
  // Zoom and user agent changes leave no entry in Calls; only loads and reloads are recorded
  // there.
  EXPECT_EQ(native.Calls, (Lines{"load url https://a.org/start", "load html <p>hi</p> at ", "load url https://b.org/",
                                 "reload", "reload bypass"}));

  std::string file = std::filesystem::temp_directory_path() / "velk-page-file.html";
  ASSERT_FALSE(base::WriteFile(file, "<p>"));
  ASSERT_FALSE(page->LoadFile(file));
  // LoadFile grants read access to the file's folder, shown as the "reading" part of the recorded
  // call.
  EXPECT_EQ(native.Calls.back(), "load file " + file + " reading " + base::filepath::Dir(file));
  std::filesystem::remove(file);

  // A malformed escape fails at once as an error, unlike load failures, which arrive as page
  // events.
  base::Error err = page->LoadURL("%zz");
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find("invalid URL escape"), std::string::npos) << err.Text();
}

TEST_F(PageTest, PrintAndCaptureWaitForTheirOneResult) {
  auto w = pageWindow();
  Page page = *w->Page();
  headless::MemoryPage& native = memoryPage(w);
  native.PDF = {'%', 'P', 'D', 'F', '-'};
  native.PNG = {0x89, 'P', 'N', 'G'};

  // A width of 0 replaces the whole paper size with 8.5 × 11 inches even though a height of 20 was
  // given, and missing margins become 0.4 inch on each side.
  base::Result<platform::Bytes> pdf = page.PrintToPDF({.PageSize = {0, 20}});
  ASSERT_TRUE(pdf);
  EXPECT_EQ(*pdf, native.PDF);
  EXPECT_EQ(native.LastPDF.PageWidth, 8.5);
  EXPECT_EQ(native.LastPDF.PageHeight, 11);
  EXPECT_EQ(native.LastPDF.MarginTop, 0.4);
  EXPECT_EQ(native.LastPDF.MarginLeft, 0.4);
  // Margins{1, 2, 3, 4} fill Top, Right, Bottom, Left in that order, so the right margin reaches
  // the native page as 2.
  ASSERT_TRUE(page.PrintToPDF({.PageSize = {4, 6}, .Landscape = true, .Margins = Margins{1, 2, 3, 4}}));
  EXPECT_EQ(native.LastPDF.PageWidth, 4);
  EXPECT_TRUE(native.LastPDF.Landscape);
  EXPECT_EQ(native.LastPDF.MarginRight, 2);
  // The native error comes back unchanged as the result's error.
  native.PDFError = base::Error::New("no printer");
  EXPECT_EQ(page.PrintToPDF({}).error().Text(), "no printer");

  EXPECT_EQ(w->CapturePage().value(), native.PNG);

  // After Destroy, operations with a result give ErrWindowDestroyed, while LoadURL returns no
  // error and does nothing, and the URL getter answers "".
  w->Destroy();
  EXPECT_TRUE(base::Is(page.PrintToPDF({}).error(), ErrWindowDestroyed));
  EXPECT_TRUE(base::Is(w->CapturePage().error(), ErrWindowDestroyed));
  EXPECT_FALSE(page.LoadURL("https://a.org/")) << "a destroyed window's load does nothing";
  EXPECT_EQ(page.URL(), "");
}

TEST_F(PageTest, ContentWindowsHaveNoPage) {
  // A window built with Content has no page, so Page() is empty.
  auto w = NewWindow({.Hidden = true, .Content = std::make_shared<Blank>()});
  EXPECT_FALSE(w->Page());
  // A Page can still be built by hand on such a window: calls that return an error give
  // ErrNotAPage, setters do nothing, and getters answer zero values.
  Page page(w);
  EXPECT_TRUE(base::Is(page.LoadURL("https://a.org/"), ErrNotAPage));
  EXPECT_TRUE(base::Is(page.LoadFile("/etc/hostname"), ErrNotAPage));
  EXPECT_EQ(page.PrintToPDF({}).error().Text(), "velk: the window shows Content, not a web page");
  page.SetZoomFactor(2);
  EXPECT_EQ(page.ZoomFactor(), 0);
  EXPECT_FALSE(page.CanGoBack());
}

// ---- Callbacks -----------------------------------------------------------------------

TEST_F(PageTest, WillNavigate) {
  auto w = pageWindow();
  Page page = *w->Page();
  headless::MemoryPage& native = memoryPage(w);
  // Records every event the listener hears, and prevents any navigation whose URL ends in
  // "/blocked".
  std::vector<NavigateEvent> heard;
  page.OnWillNavigate([&](NavigateEvent& e) {
    heard.push_back(e);
    if (e.URL.ends_with("/blocked")) e.PreventDefault();
  });
  // The test calls the handler as the page engine would, so the answer is what the engine would be
  // told.
  platform::WindowHandler& h = *w->handler;

  struct Row {
    const char* name;
    platform::Navigation navigation;
    bool allowed;
    bool heard;
  };
  // Copies a navigation and applies one change to it, so each row can set a single flag inline.
  auto with = [](platform::Navigation n, auto change) {
    change(n);
    return n;
  };
  // Sub-frame and unasked navigations skip the listeners and are allowed even to "/blocked"; asked
  // main-frame navigations are heard with their UserInitiated flag, and the listener can refuse
  // them.
  std::vector<Row> rows{
      {"sub-frame", nav("https://a.org/blocked", false), true, false},
      {"unasked", with(nav("https://a.org/blocked"), [](auto& n) { n.Unasked = true; }), true, false},
      {"user navigation prevented", with(nav("https://a.org/blocked"), [](auto& n) { n.UserInitiated = true; }),
       false, true},
      {"script navigation", nav("https://a.org/next"), true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    heard.clear();
    EXPECT_EQ(h.WillNavigate(r.navigation), r.allowed);
    ASSERT_EQ(heard.size(), r.heard ? 1u : 0u);
    if (r.heard) {
      EXPECT_EQ(heard[0].URL, r.navigation.URL);
      EXPECT_EQ(heard[0].UserInitiated, r.navigation.UserInitiated);
    }
  }

  // A reload of a shown LoadHTML document is refused and its text loaded again.
  page.LoadHTML("<p>kept</p>", "https://a.org/doc");
  // Committing at the document's base URL marks the LoadHTML document as shown.
  h.NavigationCommitted("https://a.org/doc");
  ASSERT_TRUE(w->html && w->html->shown);
  native.Calls.clear();
  heard.clear();
  platform::Navigation reload = nav("https://a.org/doc");
  // An unasked reload at the shown document's address is the case treated as reloading the
  // program's own text.
  reload.Reload = reload.Unasked = true;
  // The engine's reload is refused and the text is loaded again through the main loop, so nothing
  // is recorded until Drain, no listener hears it, and the document is not shown again until its
  // next commit.
  EXPECT_FALSE(h.WillNavigate(reload));
  EXPECT_TRUE(native.Calls.empty()) << "loaded again later, from the main loop";
  mainLoop().Drain();
  EXPECT_EQ(native.Calls, (Lines{"load html <p>kept</p> at https://a.org/doc"}));
  ASSERT_TRUE(w->html);
  EXPECT_FALSE(w->html->shown);
  EXPECT_TRUE(heard.empty());
  h.NavigationCommitted("https://a.org/doc");
  EXPECT_TRUE(w->html->shown);
  // The next commit elsewhere forgets it: a reload there is the page's own.
  h.NavigationCommitted("https://a.org/else");
  EXPECT_FALSE(w->html);
  EXPECT_TRUE(h.WillNavigate(reload));
}

TEST_F(PageTest, CommitRenewsTrustAndContextBeforeListeners) {
  auto w = pageWindow({.Page = {.TrustedOrigins = {"https://app.org"}}});
  Page page = *w->Page();
  // Before any commit, the page context already names this window as the caller.
  CallContext before = w->pageContext();
  EXPECT_EQ(CallerWindow(before), w);
  Lines seen;
  // The listener checks the state at the moment it runs: every commit has already ended the
  // previous context, made a new one and set trusted for the new address.
  page.OnDidNavigate([&](const std::string& url) {
    CallContext now = w->pageContext();
    seen.push_back(fmt::format("{} trusted={} old-done={} new-done={}", url, w->trusted, before.Ctx.Done(),
                               now.Ctx.Done()));
  });
  // The first commit is at a trusted origin from the options, the second at an origin that is not,
  // so trusted is true and then false in the listener.
  w->handler->NavigationCommitted("https://app.org/");
  w->handler->NavigationCommitted("https://other.org/");
  EXPECT_EQ(seen, (Lines{"https://app.org/ trusted=true old-done=true new-done=false",
                         "https://other.org/ trusted=false old-done=true new-done=false"}));
  w->Destroy();
  // Destroying the window ends its current page context too.
  EXPECT_TRUE(w->pageContext().Ctx.Done()) << "a closed window's context ends";
}

TEST_F(PageTest, TitleLoadAndProcessEvents) {
  auto w = pageWindow({.Title = "own"});
  Page page = *w->Page();
  Lines seen;
  // The listener prevents the title "keep", so that title is heard but never applied.
  page.OnPageTitleUpdated([&](TitleEvent& e) {
    seen.push_back("title " + e.Title);
    if (e.Title == "keep") e.PreventDefault();
  });
  page.OnDidFinishLoad([&] { seen.push_back("finished"); });
  w->OnReadyToShow([&] { seen.push_back("ready"); });
  page.OnDidFailLoad([&](LoadError& e) { seen.push_back(LoadErrorValue(e).Text()); });
  page.OnRenderProcessGone([&](const std::string& reason) { seen.push_back("gone " + reason); });
  platform::WindowHandler& h = *w->handler;

  // An empty page title is not heard and leaves the window's own title.
  h.TitleChanged("");
  EXPECT_EQ(w->Title(), "own");
  h.TitleChanged("keep");
  EXPECT_EQ(w->Title(), "own");
  // A title that is not prevented is set on both the Window and its native window.
  h.TitleChanged("Page title");
  EXPECT_EQ(w->Title(), "Page title");
  EXPECT_EQ(memory(w).Title(), "Page title");
  // "ready" follows only the first finished load: the second LoadFinished reports "finished"
  // alone.
  h.LoadFinished();
  h.LoadFinished();
  // The failure reaches the listener as a LoadError, and LoadErrorValue formats it with its code,
  // here -1003.
  h.LoadFailed("https://x.org/", -1003, "host not found");
  h.RenderProcessGone("terminated");
  EXPECT_EQ(seen, (Lines{"title keep", "title Page title", "finished", "ready", "finished",
                         "velk: failed to load https://x.org/: host not found (-1003)", "gone terminated"}));
}

TEST_F(PageTest, NewWindowRequests) {
  auto w = pageWindow();
  Page page = *w->Page();
  platform::WindowHandler& h = *w->handler;
  auto request = [](std::string url, std::int64_t width = 0, std::int64_t height = 0) {
    platform::NewWindowRequest r;
    r.URL = std::move(url);
    r.Width = width;
    r.Height = height;
    return r;
  };

  // Without a handler: http and https open in the browser, the rest is dropped.
  EXPECT_EQ(h.NewWindow(request("https://a.org/")), nullptr);
  EXPECT_EQ(h.NewWindow(request("HTTPS://B.org/")), nullptr);
  EXPECT_EQ(h.NewWindow(request("ftp://c.org/")), nullptr);
  EXPECT_EQ(h.NewWindow(request("file:///etc/passwd")), nullptr);
  EXPECT_EQ(opened, (Lines{"https://a.org/", "HTTPS://B.org/"}));
  EXPECT_EQ(Windows().size(), 1u);

  std::vector<WindowOpenRequest> asked;
  // The handler refuses addresses ending in "refused"; the URL in the options it returns is not
  // loaded, and the unusable colour does not stop the window from opening.
  page.SetWindowOpenHandler([&](const WindowOpenRequest& r) -> std::optional<WindowOptions> {
    asked.push_back(r);
    if (r.URL.ends_with("refused")) return std::nullopt;
    return WindowOptions{.Title = "popup", .URL = "https://ignored/", .BackgroundColor = "nocolour"};
  });
  EXPECT_EQ(h.NewWindow(request("https://a.org/refused")), nullptr);
  // The request's size wins, 400 × 300, and the new page is left to load the request itself, so
  // its URL is still "".
  platform::Window* sized = h.NewWindow(request("about:blank", 400, 300));
  ASSERT_NE(sized, nullptr);
  EXPECT_EQ(sized->Bounds().Width, 400);
  EXPECT_EQ(sized->Bounds().Height, 300);
  EXPECT_EQ(sized->URL(), "") << "the new page loads the request by itself";
  platform::Window* plain = h.NewWindow(request("about:blank"));
  ASSERT_NE(plain, nullptr);
  // A request with no size gives a window of 800 × 600.
  EXPECT_EQ(plain->Bounds().Width, 800);
  EXPECT_EQ(plain->Bounds().Height, 600);
  // The refused request was asked too, so three requests reached the handler and the sized one is
  // the second.
  ASSERT_EQ(asked.size(), 3u);
  EXPECT_EQ(asked[1].Width, 400);

  // The popup of an untrusted page stays untrusted at about:blank; a trusted
  // page's popup is trusted there.
  std::vector<std::shared_ptr<Window>> all = Windows();
  ASSERT_EQ(all.size(), 3u);
  // The opener has committed nothing and so is untrusted; its popup at about:blank stays
  // untrusted.
  all[1]->handler->NavigationCommitted("about:blank");
  EXPECT_FALSE(all[1]->trusted);
  // Listing the file as the program's own makes the opener trusted once it commits that file.
  w->ownFiles = {"/app/index.html"};
  h.NavigationCommitted("file:///app/index.html");
  ASSERT_TRUE(w->trusted);
  platform::NewWindowRequest own = request("about:blank");
  // The asking frame's origin is the opener's own, so the popup takes the opener's trust.
  own.SourceOrigin = "file://";
  platform::Window* trusted_popup = h.NewWindow(own);
  ASSERT_NE(trusted_popup, nullptr);
  std::shared_ptr<Window> popup = Windows().back();
  popup->handler->NavigationCommitted("about:blank");
  EXPECT_TRUE(popup->trusted);
}

// A blank popup's document has the origin of the frame that asked for it:
// it is trusted only when that frame's origin is trusted in a trusted
// window, and stops being so once a frame of no trusted origin (or one the
// platform cannot name) moves it.
TEST_F(PageTest, ABlankPopupIsJudgedByTheFrameThatAsked) {
  // asked_by "" means the platform could not name the asking frame; moved_by, when set, is the
  // origin of a later navigation's frame, unasked marks it as a history move, and trusted_after is
  // the trust at the following about:blank.
  struct Row {
    const char* label;
    const char* opener;  // the opener's committed address
    const char* asked_by;  // the origin of the frame that asked, "" unknown
    bool trusted;  // at its first about:blank
    const char* moved_by = nullptr;  // a later navigation's frame origin
    bool unasked = false;
    bool trusted_after = false;  // at the next about:blank
  };
  const std::vector<Row> rows{
      {"the trusted page's own frame", "file:///app/index.html", "file://", true},
      {"a frame of another site in the trusted page", "file:///app/index.html", "https://ads.example", false},
      {"a frame the platform cannot name", "file:///app/index.html", "", false},
      {"an opaque origin", "file:///app/index.html", "://", false},
      {"an untrusted page's own frame", "https://evil.org/", "https://evil.org", false},
      {"a trusted origin framed by an untrusted page", "https://evil.org/", "file://", false},
      {"moved by the frame that asked", "file:///app/index.html", "file://", true, "file://", false, true},
      {"moved by a frame of another site", "file:///app/index.html", "file://", true, "https://ads.example", false,
       false},
      {"moved by a frame no one can name", "file:///app/index.html", "file://", true, "", false, false},
      {"moved back by history", "file:///app/index.html", "file://", true, "", true, true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    auto w = pageWindow();
    w->ownFiles = {"/app/index.html"};
    // The opener is trusted only in rows where it commits the file listed in ownFiles.
    w->handler->NavigationCommitted(r.opener);
    // The handler opens every request, so trust alone decides each row.
    w->Page()->SetWindowOpenHandler([](const WindowOpenRequest&) { return WindowOptions{.Title = "popup"}; });
    platform::NewWindowRequest request;
    request.URL = "about:blank";
    request.SourceOrigin = r.asked_by;
    ASSERT_NE(w->handler->NewWindow(request), nullptr);
    std::shared_ptr<Window> popup = Windows().back();
    popup->handler->NavigationCommitted("about:blank");
    EXPECT_EQ(popup->trusted, r.trusted);
    // A later navigation to about:blank is always allowed, but the shown document keeps its trust
    // until the next commit; only the asking frame's own origin, or an unasked move with no frame
    // origin, keeps the trust after it.
    if (r.moved_by != nullptr) {
      platform::Navigation n = nav("about:blank");
      n.SourceOrigin = r.moved_by;
      n.Unasked = r.unasked;
      EXPECT_TRUE(popup->handler->WillNavigate(n));
      EXPECT_EQ(popup->trusted, r.trusted) << "the document shown keeps its trust";
      popup->handler->NavigationCommitted("about:blank");
      EXPECT_EQ(popup->trusted, r.trusted_after);
    }
    popup->Destroy();
    w->Destroy();
  }
}

// A trusted page's popup owes its opener's trust only to the document it
// was opened on: once it showed anything else, about:blank is as untrusted
// there as anywhere.
TEST_F(PageTest, APopupKeepsItsOpenersTrustOnlyWhereItWasOpened) {
  // want gives the popup's trust after each commit in order.
  struct Row {
    const char* label;
    const char* opened_on;  // the request's URL
    std::vector<std::string> commits;
    std::vector<bool> want;  // trusted after each commit
  };
  // An empty request address counts like about:blank; once the popup commits any other address, or
  // its first commit is not the address it was opened on, about:blank is no longer trusted there.
  const std::vector<Row> rows{
      {"opened on about:blank", "about:blank", {"about:blank", "about:blank#x"}, {true, true}},
      {"opened on nothing", "", {"about:blank"}, {true}},
      {"moved on to an untrusted page and back", "about:blank",
       {"about:blank", "https://evil.org/", "about:blank"}, {true, false, false}},
      {"opened on an untrusted page, then about:blank", "https://evil.org/login",
       {"https://evil.org/login", "about:blank"}, {false, false}},
      {"an untrusted page's first document is not the request", "https://evil.org/login",
       {"about:blank"}, {false}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    auto w = pageWindow();
    w->ownFiles = {"/app/index.html"};
    // The opener commits the program's own file, so each popup starts from a trusted opener and an
    // asking frame of the same origin.
    w->handler->NavigationCommitted("file:///app/index.html");
    ASSERT_TRUE(w->trusted);
    w->Page()->SetWindowOpenHandler([](const WindowOpenRequest&) { return WindowOptions{.Title = "popup"}; });
    platform::NewWindowRequest request;
    request.URL = r.opened_on;
    request.SourceOrigin = "file://";
    ASSERT_NE(w->handler->NewWindow(request), nullptr);
    std::shared_ptr<Window> popup = Windows().back();
    for (size_t i = 0; i < r.commits.size(); ++i) {
      popup->handler->NavigationCommitted(r.commits[i]);
      EXPECT_EQ(popup->trusted, r.want[i]) << r.commits[i];
    }
    popup->Destroy();
    w->Destroy();
  }
}

// A popup answers to whoever asked for it: the frame that asked where the
// platform names it, else the opener's document. Of an untrusted asker no
// document is trusted, whatever its address, until the program loads one
// itself; and its page (or its server's redirect) does not move it into
// the application's schemes or a data: document.
TEST_F(PageTest, APopupIsTrustedOnlyWhenWhoeverAskedWas) {
  // Each popup is opened on an address in the application's scheme and commits it; trust then
  // depends only on who asked.
  struct Row {
    const char* label;
    const char* opener;    // the opener's committed address
    const char* asked_by;  // the origin of the frame that asked, "" unknown
    bool trusted;          // at velk://localhost/index.html
  };
  // With no named frame, the opener's document decides; a named frame of another origin withholds
  // trust even in a trusted opener.
  const std::vector<Row> rows{
      {"an untrusted page", "https://evil.org/", "", false},
      {"an untrusted page's frame", "https://evil.org/", "https://evil.org", false},
      {"a trusted page", "velk://localhost/", "", true},
      {"a trusted page's own frame", "velk://localhost/", "velk://localhost", true},
      {"another site's frame in a trusted page", "velk://localhost/", "https://ads.example", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    auto w = pageWindow();
    w->handler->NavigationCommitted(r.opener);
    w->Page()->SetWindowOpenHandler([](const WindowOpenRequest&) { return WindowOptions{.Title = "popup"}; });
    platform::NewWindowRequest request;
    request.URL = "velk://localhost/index.html?x=1";
    request.SourceOrigin = r.asked_by;
    ASSERT_NE(w->handler->NewWindow(request), nullptr);
    std::shared_ptr<Window> popup = Windows().back();
    popup->handler->NavigationCommitted("velk://localhost/index.html?x=1");
    EXPECT_EQ(popup->trusted, r.trusted);
    // The origin of the committed address is no more trusted than the address itself.
    EXPECT_EQ(popup->isTrusted("velk://localhost/"), r.trusted) << "nor its origin";
    popup->Destroy();
    w->Destroy();
  }

  // A trusted opener's popup showing an outside web page: its own moves may not enter the
  // application's scheme or a data: document, while web addresses and about:blank are allowed.
  auto w = pageWindow();
  w->handler->NavigationCommitted("velk://localhost/");
  w->Page()->SetWindowOpenHandler([](const WindowOpenRequest&) { return WindowOptions{.Title = "popup"}; });
  platform::NewWindowRequest request;
  request.URL = "https://login.example/";
  ASSERT_NE(w->handler->NewWindow(request), nullptr);
  std::shared_ptr<Window> popup = Windows().back();
  popup->handler->NavigationCommitted("https://login.example/");
  struct Move {
    const char* url;
    bool allowed;
  };
  // Each target is tried as an asked navigation and again as an unasked one, with the same answer.
  for (const Move& m : {Move{"velk://localhost/index.html", false}, Move{"data:text/html,<p>x", false},
                        Move{"https://login.example/next", true}, Move{"about:blank", true}}) {
    SCOPED_TRACE(m.url);
    EXPECT_EQ(popup->handler->WillNavigate(nav(m.url)), m.allowed);
    // Nor by a reload or a history move the platform tells unasked.
    platform::Navigation back = nav(m.url);
    back.Unasked = true;
    EXPECT_EQ(popup->handler->WillNavigate(back), m.allowed);
  }
  // The program's own LoadURL into the scheme allows exactly one unasked navigation to that
  // address; a second one is refused again.
  ASSERT_FALSE(popup->Page()->LoadURL("velk://localhost/index.html"));
  platform::Navigation own = nav("velk://localhost/index.html");
  own.Unasked = true;
  EXPECT_TRUE(popup->handler->WillNavigate(own)) << "the program's own load";
  EXPECT_FALSE(popup->handler->WillNavigate(own)) << "once";
}

// A popup's first document is the one its opener asked for, which the open
// handler allowed: loading it is no move, into the application's scheme
// too, whether the platform tells it unasked (Linux, where the backend loads
// it) or asks (macOS, where WebKit loads it). Anything else first, a
// redirect, is a move; a data: document never comes.
TEST_F(PageTest, APopupsFirstDocumentIsNoMove) {
  // first is the first navigation the popup's engine reports, unasked or not.
  struct Row {
    const char* label;
    const char* opened_on;
    const char* first;
    bool unasked;
    bool allowed;
  };
  // The first navigation equal to the requested application-scheme address is allowed either way;
  // a different first address is a redirect and refused, and a requested data: document is refused
  // even as its first.
  const std::vector<Row> rows{
      {"the application's scheme, asked", "velk://localhost/popup.html", "velk://localhost/popup.html", false, true},
      {"the application's scheme, unasked", "velk://localhost/popup.html", "velk://localhost/popup.html", true, true},
      {"a web page redirected into the application's scheme", "https://a.example/r", "velk://localhost/popup.html",
       false, false},
      {"the same, unasked", "https://a.example/r", "velk://localhost/popup.html", true, false},
      {"a data: document", "data:text/html,<p>x", "data:text/html,<p>x", false, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    auto w = pageWindow();
    w->handler->NavigationCommitted("velk://localhost/");
    w->Page()->SetWindowOpenHandler([](const WindowOpenRequest&) { return WindowOptions{.Title = "popup"}; });
    platform::NewWindowRequest request;
    request.URL = r.opened_on;
    ASSERT_NE(w->handler->NewWindow(request), nullptr);
    std::shared_ptr<Window> popup = Windows().back();
    platform::Navigation first = nav(r.first);
    first.Unasked = r.unasked;
    EXPECT_EQ(popup->handler->WillNavigate(first), r.allowed);
    popup->Destroy();
    w->Destroy();
  }
}

// Without a handler, permissions go to origins the window trusts and are refused to any other.
TEST_F(PageTest, PermissionsAndFileDrops) {
  auto w = pageWindow({.Page = {.TrustedOrigins = {"https://app.org"}}});
  Page page = *w->Page();
  platform::WindowHandler& h = *w->handler;
  EXPECT_TRUE(h.PermissionRequested({"camera"}, "https://app.org"));
  EXPECT_FALSE(h.PermissionRequested({"camera"}, "https://evil.org"));
  std::vector<PermissionRequest> asked;
  // Once a handler is set it decides alone, refusing here even the trusted origin, and gets every
  // permission of a request in one call.
  page.SetPermissionHandler([&](const PermissionRequest& r) {
    asked.push_back(r);
    return false;
  });
  EXPECT_FALSE(h.PermissionRequested({"camera", "microphone"}, "https://app.org"));
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_EQ(asked[0].Permissions, (std::vector<Permission>{"camera", "microphone"}));

  std::vector<FileDropEvent> drops;
  w->OnFileDrop([&](FileDropEvent& e) { drops.push_back(e); });
  // A drop with no paths is not heard: two listener events arrive in all.
  pageFilesDropped(*w, {}, 1, 2);
  h.NavigationCommitted("https://evil.org/");
  // Dropped from a page of an untrusted origin, this drop is still heard by the window's listener,
  // with 10.9 and 20.2 truncated to 10 and 20.
  pageFilesDropped(*w, {"/tmp/a"}, 10.9, 20.2);
  h.NavigationCommitted("https://app.org/");
  // The hello message, prefixed by the window's secret, carries in "r" the token that later
  // appears as the first argument of __velk.receive; dom-ready is prefixed by the document secret.
  h.Message(w->secret + R"({"t":"hello","s":"ZYXWVUTSRQPONMLKJIHGFEDCBA","r":"KKKKKKKKKKKKKKKKKKKKKKKKKK"})");
  h.Message(w->docSecret + R"({"t":"dom-ready"})");
  mainLoop().Drain();
  memoryPage(w).Calls.clear();
  // The paths are put into JSON and the JSON into a quoted script string, so the quotes of "b"
  // come out escaped twice in the recorded eval.
  pageFilesDropped(*w, {"/tmp/a", "/tmp/\"b\""}, 3, 4);
  ASSERT_EQ(drops.size(), 2u);
  EXPECT_EQ(drops[0].X, 10);
  EXPECT_EQ(drops[0].Y, 20);
  mainLoop().Drain();
  EXPECT_EQ(memoryPage(w).Calls,
            (Lines{R"(eval __velk.receive('KKKKKKKKKKKKKKKKKKKKKKKKKK',)"
                   R"('[{"t":"event","n":"velk:file-drop","p":{"paths":["/tmp/a","/tmp/\\"b\\""],"x":3,"y":4}}]'))"}));
}

}  // namespace
}  // namespace velk

namespace velk {
namespace {

// ---- Evaluation ------------------------------------------------------------------------

constexpr const char* kCatch = "}catch(e){return JSON.stringify({ok:false,e:String(e&&e.message||e)})}";

// AsyncAnswer plays the engine's async call. In "retry" mode any body without the async arrow
// wrapper fails with the error a top-level return gives, and the wrapped body answers {"n":5}.
TEST_F(PageTest, EvalWrapsRetriesAndDecodes) {
  auto w = pageWindow();
  Page page = *w->Page();
  headless::MemoryPage& native = memoryPage(w);
  std::string reply;
  native.AsyncAnswer = [&](const std::string& body) -> std::pair<std::string, base::Error> {
    if (body.find("await(async()=>") == std::string::npos && reply == "retry") {
      return {"", base::Error::New("SyntaxError: Return statements are only valid inside functions.")};
    }
    if (reply == "retry") return {R"({"ok":true,"v":{"n":5}})", {}};
    if (reply == "fail") return {"", base::Error::New("TypeError: no page")};
    return {reply, {}};
  };

  reply = R"({"ok":true,"v":[1,"x"]})";
  // Trailing semicolons and whitespace are dropped and the rest is placed between newlines inside
  // await(...), so "[1, 'x'];; \n\t" is sent as "\n[1, 'x']\n".
  base::Result<std::optional<base::json::Value>> v = page.Eval("[1, 'x'];; \n\t");
  ASSERT_TRUE(v) << v.error().Text();
  ASSERT_TRUE(v->has_value());
  EXPECT_EQ((*v)->dump(), R"([1,"x"])");
  EXPECT_EQ(native.Calls.back(), std::string("call try{return JSON.stringify({ok:true,v:await(\n[1, 'x']\n)})") + kCatch);

  reply = "retry";
  native.Calls.clear();
  {
    // The statement form is posted to the main loop, which this test turns
    // by hand: the evaluation waits on a thread of its own.
    std::atomic<bool> done{false};
    // The retry is posted to the main loop, which the waiting Eval cannot turn, so Eval runs on
    // its own thread while this one drains the loop until it is done.
    std::thread t([&] {
      v = page.Eval("const n = 5;\nreturn {n};");
      done = true;
    });
    while (!done) {
      mainLoop().Drain();
      std::this_thread::yield();
    }
    t.join();
  }
  ASSERT_TRUE(v) << v.error().Text();
  EXPECT_EQ((*v)->dump(), R"({"n":5})");
  // The first recorded call is the expression form that failed; the second is the statement body
  // wrapped in an async arrow function.
  ASSERT_EQ(native.Calls.size(), 2u) << "the statement form runs from the main loop";
  EXPECT_EQ(native.Calls[1], std::string("call try{return JSON.stringify({ok:true,v:await(async()=>{\n"
                                         "const n = 5;\nreturn {n};\n})()})") + kCatch);

  struct Row {
    const char* name;
    std::string reply;
    const char* error;  // nullptr: no value, no error
  };
  // {"ok":true} without "v" is no value; ok false is an EvalError; a reply that is not the
  // expected JSON is reported with its text quoted; an engine error passes through as it is.
  std::vector<Row> rows{
      {"undefined", R"({"ok":true})", nullptr},
      {"throw", R"({"ok":false,"e":"m"})", "velk: javascript error: m"},
      {"unexpected", "garbage", "velk: unexpected eval result \"garbage\": "},
      {"other engine error", "fail", "TypeError: no page"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    reply = r.reply;
    v = page.Eval("x");
    if (r.error == nullptr) {
      ASSERT_TRUE(v) << v.error().Text();
      EXPECT_FALSE(v->has_value());
    } else {
      ASSERT_FALSE(v);
      EXPECT_TRUE(v.error().Text().starts_with(r.error)) << v.error().Text();
    }
  }
  reply = R"({"ok":false,"e":"boom"})";
  v = page.Eval("x");
  ASSERT_FALSE(v);
  // The payload of a thrown script's error is the EvalError, and its Message holds the page's own
  // error text.
  ASSERT_NE(base::As<EvalError>(v.error()), nullptr);
  EXPECT_EQ(base::As<EvalError>(v.error())->Message, "boom");

  reply = R"({"ok":true,"v":1})";
  // The context is canceled before the call, so EvalContext returns the context's error,
  // ErrCanceled.
  base::WithCancelResult c = base::WithCancel(base::Background());
  c.cancel();
  v = page.EvalContext(c.ctx, "1");
  ASSERT_FALSE(v);
  EXPECT_TRUE(base::Is(v.error(), base::ErrCanceled));

  // EvalAs with no page gives ErrNotAPage; with a page it decodes the JSON 1 into an int.
  EXPECT_TRUE(base::Is(EvalAs<int>(std::nullopt, "1").error(), ErrNotAPage));
  EXPECT_EQ(EvalAs<int>(page, "1").value(), 1);
  w->Destroy();
  // Eval on a destroyed window gives ErrWindowDestroyed instead of reaching the native page.
  EXPECT_TRUE(base::Is(page.Eval("1").error(), ErrWindowDestroyed));
}

TEST_F(PageTest, FindInPage) {
  auto w = pageWindow();
  Page page = *w->Page();
  headless::MemoryPage& native = memoryPage(w);
  // The text is written as a JSON string, so its quote is escaped, and all three options are
  // always written, false ones included.
  EXPECT_EQ(findScript("a\"b", {.MatchCase = true, .FindNext = true}),
            R"(window.__velk.find("a\"b",{"backward":false,"matchCase":true,"next":true}))");
  native.AsyncAnswer = [](const std::string&) -> std::pair<std::string, base::Error> {
    return {R"({"ok":true,"v":{"matches":3,"active":1}})", {}};
  };
  // The bridge's reply is decoded into matches 3 and active 1.
  EXPECT_EQ(page.FindInPage("x").value(), (FindResult{3, 1}));
  native.AsyncAnswer = [](const std::string&) -> std::pair<std::string, base::Error> {
    return {R"({"ok":false,"e":"window.__velk is undefined"})", {}};
  };
  // A throw in the page is wrapped with the prefix "velk: finding in the page: " in front of the
  // EvalError text.
  EXPECT_EQ(page.FindInPage("x").error().Text(),
            "velk: finding in the page: velk: javascript error: window.__velk is undefined");
  // The recorded expression calls stopFind only when window.__velk exists, so a page without the
  // bridge does not throw.
  page.StopFindInPage();
  EXPECT_EQ(native.Calls.back(), "eval window.__velk && window.__velk.stopFind()");
}

}  // namespace
}  // namespace velk
