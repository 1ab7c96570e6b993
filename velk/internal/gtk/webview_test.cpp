/*
 * Tests the page web view of a window made without a surface, through one window that every test
 * shares. PageHandler records each handler callback in vectors, and two optional hooks let a test
 * decide navigations (Allow) and answer custom-scheme requests (Serve). PageWindow::call and
 * PageWindow::load drive the page, then run the backend with Until until an answer or a finished
 * load arrives. The shared window keeps its records and the page each test leaves behind, so tests
 * look at back() or clear a vector, and reset any hook they set. The last test checks
 * canonicalHeaderKey alone, without the window.
 */
#include <cairo.h>

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/gtk/scheme.h"
#include "velk/internal/gtk/testenv_test.h"

namespace velk::gtk {
namespace {

using gtktest::Until;

// A window handler that records the page's callbacks and serves the custom
// scheme from a table.
class PageHandler : public gtktest::RecordingWindow {
 public:
  // Each vector only grows for the life of the shared window, so a test reads back(), clears a
  // vector first, or counts from a value taken before it acts.
  std::vector<std::string> Messages;
  std::vector<platform::Navigation> Navigations;
  std::vector<std::string> Committed;
  std::vector<std::string> Titles;
  std::vector<platform::NewWindowRequest> NewWindows;
  std::vector<platform::SchemeRequest> Requests;
  std::vector<std::string> Bodies;
  // Counts LoadFinished calls; load compares against the count from before its own load rather
  // than resetting it.
  int Finished = 0;
  // Empty allows every navigation; a test that sets it puts nullptr back so later tests are not
  // refused.
  std::function<bool(const platform::Navigation&)> Allow;
  // Runs after the body has been read and before the request is moved into Requests, so it still
  // holds the request's Responder.
  std::function<void(platform::SchemeRequest&)> Serve;

  void Message(const std::string& text) override { Messages.push_back(text); }
  bool WillNavigate(const platform::Navigation& n) override {
    Navigations.push_back(n);
    return !Allow || Allow(n);
  }
  void NavigationCommitted(const std::string& url) override { Committed.push_back(url); }
  void LoadFinished() override { ++Finished; }
  void TitleChanged(const std::string& title) override { Titles.push_back(title); }
  platform::Window* NewWindow(const platform::NewWindowRequest& r) override {
    NewWindows.push_back(r);
    return nullptr;
  }
  void SchemeRequest(platform::SchemeRequest r) override {
    std::string body;
    // The body is read in 256-byte chunks until a read fails or returns 0: the body 'ping' is one
    // read of 4 bytes, then a read of 0.
    if (r.Body) {
      std::uint8_t buf[256];
      for (;;) {
        base::Result<std::size_t> n = r.Body->Read(buf);
        if (!n || *n == 0) break;
        body.append(reinterpret_cast<const char*>(buf), *n);
      }
    }
    Bodies.push_back(body);
    if (Serve) Serve(r);
    // Moved last: Serve has already written its answer through the request's Responder.
    Requests.push_back(std::move(r));
  }
};

// Writes the text's bytes as they are, without a terminator; each call is one more chunk of the
// streamed answer.
void send(platform::SchemeResponder& r, std::string_view text) {
  r.Write(std::span(reinterpret_cast<const std::uint8_t*>(text.data()), text.size()));
}

// The one page window of these tests: a page is ready only seconds after
// the web process starts, so the tests share it.
struct PageWindow {
  PageHandler handler;
  std::unique_ptr<platform::Window> window;

  // Runs a function body in the page and waits for its answer.
  std::pair<std::string, base::Error> call(const std::string& body) {
    std::optional<std::pair<std::string, base::Error>> answer;
    // The callback captures `answer` by reference, which is safe only because the wait below runs
    // until it is set or times out.
    window->CallAsyncFunction(body, [&](std::string text, base::Error err) { answer.emplace(text, err); });
    EXPECT_TRUE(Until(*testApp().backend, [&] { return answer.has_value(); }, std::chrono::seconds(60)));
    // After a timeout the caller still gets a pair, an empty text with the error "no answer", so a
    // test fails on its checks instead of reading an empty optional.
    return answer.value_or(std::pair<std::string, base::Error>{"", base::Error::New("no answer")});
  }
  // Loads HTML and waits until it finished.
  void load(const std::string& html, const std::string& base = "") {
    int before = handler.Finished;
    window->LoadHTML(html, base);
    EXPECT_TRUE(Until(*testApp().backend, [&] { return handler.Finished > before; }, std::chrono::seconds(60)));
  }
};

PageWindow& pageWindow() {
  // Made on first use and never deleted, so each test after the first finds the web process
  // already running and a page loaded.
  static PageWindow* w = [] {
    auto* p = new PageWindow();
    platform::WindowOptions o;
    o.Title = "page";
    o.X = 120;
    o.Y = 100;
    o.Width = 480;
    o.Height = 360;
    // The 480 × 360 is the content's size, not the frame's.
    o.UseContentSize = true;
    o.Resizable = o.Closable = true;
    o.Schemes = {"velk-test"};
    // The test below reads this value back as "loading", which shows that the script ran before
    // the document was parsed.
    o.UserScripts = {{"window.__startState = document.readyState;", false, false}};
    // The page posts to window.webkit.messageHandlers.velkTestHandler; the test checks that no
    // handler named "velk" is there.
    o.MessageHandler = "velkTestHandler";
    auto made = testApp().backend->NewWindow(o, p->handler);
    EXPECT_TRUE(made.has_value());
    p->window = std::move(*made);
    p->window->Show();
    return p;
  }();
  return *w;
}

TEST(WebViewTest, ScriptsMessagesAndCalls) {
  PageWindow& w = pageWindow();
  w.load("<html><head><title>Hello page</title></head><body>hi</body></html>");
  ASSERT_FALSE(w.handler.Navigations.empty());
  // The first navigation after LoadHTML comes from the program, not from the page.
  EXPECT_TRUE(w.handler.Navigations.front().Unasked) << "the program's own load";
  EXPECT_EQ(w.window->URL(), "about:blank");
  EXPECT_TRUE(Until(*testApp().backend, [&] { return !w.handler.Titles.empty(); }));
  EXPECT_EQ(w.handler.Titles.back(), "Hello page");
  EXPECT_EQ(w.call("return window.__startState").first, "loading") << "a start script runs before the document";

  // The call returns 1 only to end the function; the message reaches the handler separately, hence
  // the wait that follows.
  w.call("window.webkit.messageHandlers.velkTestHandler.postMessage('secret:hello'); return 1");
  ASSERT_TRUE(Until(*testApp().backend, [&] { return !w.handler.Messages.empty(); }));
  EXPECT_EQ(w.handler.Messages.back(), "secret:hello");
  // Only the window's own name finds the handler; WebKit lists none.
  EXPECT_EQ(w.call("return [typeof window.webkit.messageHandlers.velk, "
                   "Object.keys(window.webkit.messageHandlers).length].join()").first,
            "undefined,0");

  struct Row {
    const char* name;
    const char* body;
    const char* text;        // the answer, when no error
    const char* err_prefix;  // the error's beginning, else nullptr
  };
  // A string comes back without quotes, an object or a promise's object as JSON, undefined as ""
  // with no error; a syntax error or a throw comes back as an error whose text begins with the
  // JavaScript error's name.
  std::vector<Row> rows{
      {"expression", "return 6 * 7", "42", nullptr},
      {"string as it is", "return 'a\"b'", "a\"b", nullptr},
      {"promise of an object", "return await new Promise(r => setTimeout(() => r({a: [1, 'x']}), 5))",
       "{\"a\":[1,\"x\"]}", nullptr},
      {"undefined", "return undefined", "", nullptr},
      {"syntax error", "return (", nullptr, "SyntaxError"},
      {"throw", "throw new Error('m')", nullptr, "Error: m"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto [text, err] = w.call(r.body);
    if (r.err_prefix != nullptr) {
      ASSERT_TRUE(err);
      EXPECT_TRUE(err.Text().starts_with(r.err_prefix)) << err.Text();
    } else {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(text, r.text);
    }
  }
}

TEST(WebViewTest, NavigationDecisionsAndNewWindows) {
  PageWindow& w = pageWindow();
  w.load("<p id=x>stay</p>", "https://example.invalid/start");
  // Cleared so that back() below is the script's navigation, not the load's.
  w.handler.Navigations.clear();
  // Refuses only URLs ending in /blocked, so the handler is still asked about the navigation but
  // the page stays.
  w.handler.Allow = [](const platform::Navigation& n) { return !n.URL.ends_with("/blocked"); };
  w.call("location.href = 'https://example.invalid/blocked'; return 1");
  ASSERT_TRUE(Until(*testApp().backend, [&] { return !w.handler.Navigations.empty(); }));
  const platform::Navigation& n = w.handler.Navigations.back();
  EXPECT_EQ(n.URL, "https://example.invalid/blocked");
  EXPECT_TRUE(n.IsMainFrame);
  EXPECT_FALSE(n.Unasked);
  EXPECT_FALSE(n.Reload);
  EXPECT_EQ(w.call("return document.getElementById('x').textContent").first, "stay") << "a refused navigation keeps the page";
  EXPECT_EQ(w.window->URL(), "https://example.invalid/start");
  w.handler.Allow = nullptr;

  w.call("window.open('https://example.invalid/popup', 'named'); return 1");
  ASSERT_TRUE(Until(*testApp().backend, [&] { return !w.handler.NewWindows.empty(); }));
  EXPECT_EQ(w.handler.NewWindows.back().URL, "https://example.invalid/popup");
  // Not related to the opener: a related view would share its scripts and handler.
  EXPECT_EQ(w.handler.NewWindows.back().Native, 0u);
}

// A page's request for a new window reaches the handler only when the new
// window can load it as the page made it and any frame of the page could
// load it itself; the others are refused before anybody is asked.
TEST(WebViewTest, NewWindowsTakeOnlyWhatThePageCouldLoad) {
  PageWindow& w = pageWindow();
  w.load("<form id=post method=post action='https://example.invalid/post' target=_blank>"
         "<input name=q value=1></form>"
         "<form id=get action='https://example.invalid/get' target=_blank><input name=q value=1></form>",
         "https://example.invalid/start");
  struct Row {
    const char* label;
    const char* script;
    const char* asked;  // the URL the handler is asked about, or nullptr
  };
  const Row rows[] = {
      {"a web page", "window.open('https://example.invalid/a')", "https://example.invalid/a"},
      {"a blank page", "window.open('')", ""},
      {"a page of the application's scheme", "window.open('velk-test://app/a')", "velk-test://app/a"},
      {"a form sent with GET", "document.getElementById('get').submit()", "https://example.invalid/get?q=1"},
      {"a form sent with POST", "document.getElementById('post').submit()", nullptr},
      {"a local file", "window.open('file:///etc/hostname')", nullptr},
      {"a script address", "window.open('javascript:1')", nullptr},
      {"another scheme", "window.open('ftp://example.invalid/a')", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    w.handler.NewWindows.clear();
    // A request that reaches the handler comes before one made later (a
    // form is sent when the timer its submission set, due at once, fires).
    w.call(std::string(r.script) + "; setTimeout(() => window.open('https://example.invalid/after'), 50); return 1");
    ASSERT_TRUE(Until(*testApp().backend, [&] {
      return !w.handler.NewWindows.empty() && w.handler.NewWindows.back().URL == "https://example.invalid/after";
    }));
    std::vector<std::string> asked;
    for (const platform::NewWindowRequest& n : w.handler.NewWindows) asked.push_back(n.URL);
    // Drops the marker, so only requests made by the row's script remain.
    asked.pop_back();
    EXPECT_EQ(asked, r.asked != nullptr ? std::vector<std::string>{r.asked} : std::vector<std::string>{});
  }
}

TEST(WebViewTest, SchemeRequestsStreamTheirAnswer) {
  PageWindow& w = pageWindow();
  w.handler.Serve = [](platform::SchemeRequest& r) {
    // The page load gets HTML; every other URL gets the streamed answer with status 201.
    if (r.URL == "velk-test://app/index.html") {
      r.Responder->Respond(200, {{"Content-Type", {"text/html"}}});
      send(*r.Responder, "<title>scheme</title><p>from the scheme</p>");
      r.Responder->Finish();
      return;
    }
    r.Responder->Respond(201, {{"Content-Type", {"text/plain"}}, {"X-Reply", {"one", "two"}}});
    send(*r.Responder, "a");
    send(*r.Responder, "b");
    send(*r.Responder, "c");
    r.Responder->Finish();
    send(*r.Responder, "late");  // after the end: dropped
  };
  int before = w.handler.Finished;
  w.window->LoadURL("velk-test://app/index.html");
  // A load from a custom scheme waits on LoadFinished like LoadHTML, up to 60 seconds.
  ASSERT_TRUE(Until(*testApp().backend, [&] { return w.handler.Finished > before; }, std::chrono::seconds(60)));
  EXPECT_EQ(w.call("return document.querySelector('p').textContent").first, "from the scheme");

  auto [text, err] = w.call(
      "const r = await fetch('velk-test://app/api?q=1', {method: 'POST', headers: {'x-test': 'yes'}, body: 'ping'});"
      "return r.status + ' ' + r.headers.get('x-reply') + ' ' + await r.text()");
  EXPECT_FALSE(err) << err.Text();
  // Fetch joins the two X-Reply values as "one, two", the three writes arrive as "abc", and the
  // write after Finish is missing from the text.
  EXPECT_EQ(text, "201 one, two abc");
  ASSERT_GE(w.handler.Requests.size(), 2u);
  const platform::SchemeRequest& api = w.handler.Requests.back();
  EXPECT_EQ(api.Method, "POST");
  EXPECT_EQ(api.URL, "velk-test://app/api?q=1");
  // The page sent 'x-test'; the handler sees the key in canonical form.
  ASSERT_TRUE(api.Header.contains("X-Test"));
  EXPECT_EQ(api.Header.at("X-Test"), std::vector<std::string>{"yes"});
  EXPECT_EQ(w.handler.Bodies.back(), "ping");
  // The first scheme request on record is checked as a GET with an empty body.
  EXPECT_EQ(w.handler.Requests.front().Method, "GET");
  EXPECT_EQ(w.handler.Bodies.front(), "");
  w.handler.Serve = nullptr;
}

TEST(WebViewTest, PrintsToPDFAndCaptures) {
  PageWindow& w = pageWindow();
  // The colour fills the whole page, so a pixel near the captured image's corner has it.
  w.load("<style>html,body{margin:0;height:100%;background:rgb(20,160,90)}</style><p>print me</p>");

  std::optional<std::pair<platform::Bytes, base::Error>> pdf;
  platform::PDFOptions o;
  o.PageWidth = 8.5;
  o.PageHeight = 11;
  o.MarginTop = o.MarginRight = o.MarginBottom = o.MarginLeft = 0.4;
  w.window->PrintToPDF(o, [&](platform::Bytes b, base::Error e) { pdf.emplace(std::move(b), e); });
  ASSERT_TRUE(Until(*testApp().backend, [&] { return pdf.has_value(); }, std::chrono::seconds(60)));
  ASSERT_FALSE(pdf->second) << pdf->second.Text();
  ASSERT_GE(pdf->first.size(), 5u);
  // A PDF starts with the bytes "%PDF-".
  EXPECT_EQ(std::string(pdf->first.begin(), pdf->first.begin() + 5), "%PDF-");

  std::optional<std::pair<platform::Bytes, base::Error>> png;
  w.window->CapturePage([&](platform::Bytes b, base::Error e) { png.emplace(std::move(b), e); });
  ASSERT_TRUE(Until(*testApp().backend, [&] { return png.has_value(); }, std::chrono::seconds(60)));
  ASSERT_FALSE(png->second) << png->second.Text();
  // Feeds the PNG bytes to Cairo's stream reader from memory, `at` marking how much has been read.
  struct Reader {
    const platform::Bytes* bytes;
    size_t at = 0;
  } reader{&png->first};
  cairo_surface_t* image = cairo_image_surface_create_from_png_stream(
      [](void* closure, unsigned char* data, unsigned int length) {
        auto* r = static_cast<Reader*>(closure);
        // A read past the end fails instead of copying out of bounds, and Cairo then reports an
        // error status.
        if (r->at + length > r->bytes->size()) return CAIRO_STATUS_READ_ERROR;
        std::copy_n(r->bytes->begin() + static_cast<std::ptrdiff_t>(r->at), length, data);
        r->at += length;
        return CAIRO_STATUS_SUCCESS;
      },
      &reader);
  ASSERT_EQ(cairo_surface_status(image), CAIRO_STATUS_SUCCESS);
  int width = cairo_image_surface_get_width(image), height = cairo_image_surface_get_height(image);
  EXPECT_GT(width, 100);
  const unsigned char* px = cairo_image_surface_get_data(image);
  // The pixel five rows from the bottom and five columns from the right, at 4 bytes per pixel,
  // lies inside the page's background.
  const unsigned char* p = px + (height - 5) * cairo_image_surface_get_stride(image) + (width - 5) * 4;
  // Cairo's ARGB32 lies in memory blue, green, red, alpha.
  EXPECT_NEAR(p[2], 20, 3);
  EXPECT_NEAR(p[1], 160, 3);
  EXPECT_NEAR(p[0], 90, 3);
  cairo_surface_destroy(image);
}

TEST(WebViewTest, CanonicalHeaderKeys) {
  struct Row {
    const char* in;
    const char* out;
  };
  for (const Row& r : std::vector<Row>{{"content-type", "Content-Type"},
                                       {"X-TEST", "X-Test"},
                                       {"accept", "Accept"},
                                       {"bad key", "bad key"},
                                       {"x-ünï", "x-ünï"}}) {
    // Each dash-separated word gets a capital first letter and lower-case letters after it
    // ("X-TEST" becomes "X-Test"); a key with a space or non-ASCII letters is returned as given.
    EXPECT_EQ(canonicalHeaderKey(r.in), r.out) << r.in;
  }
}

}  // namespace
}  // namespace velk::gtk
