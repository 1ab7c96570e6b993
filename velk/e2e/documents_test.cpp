// The bridge and the documents a window shows one after another, in real
// WebKitGTK: what the program sends one document never reaches the next,
// a document shown again from the back-forward cache speaks again, one that
// replaced the page without a load is told it is not heard, and nothing a
// page makes up itself moves or closes its window.
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <webkit2/webkit2.h>

#include "base/json_read.h"
#include "velk/e2e/e2e_test.h"
#include "velk/e2e/site_test.h"
#include "velk/page.h"
#include "velk/services.h"
#include "velk/window.h"

namespace velk::e2e {
namespace {

// Values of about 1 KiB, each marked.
std::string marked(const std::string& mark, std::int64_t i) {
  std::string s = fmt::format("{}-{}-", mark, i);
  s.resize(1024, 'x');
  return s;
}

// A gate the test's calls wait at until the test opens it or their page
// goes away.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
};
Gate& gate() {
  static Gate* g = new Gate();
  return *g;
}

void bindDocuments() {
  static const bool bound = [] {
    Service s("Documents");
    // Streams marked values until the page closes the channel or goes away.
    s.Method("Stream", [](Channel<std::string> ch, std::string mark) -> base::Error {
      for (std::int64_t i = 0;; ++i) BASE_RETURN_IF_ERROR(ch.Send(marked(mark, i)));
    });
    // Answers once the gate opens or the page is gone.
    s.Method("Wait", [](const CallContext& ctx) {
      Gate& g = gate();
      std::unique_lock lock(g.mu);
      while (!g.open && !ctx.Ctx.Done()) g.cv.wait_for(lock, std::chrono::milliseconds(20));
      return std::string("waited");
    });
    s.Method("Ping", [] { return std::string("pong"); });
    EXPECT_FALSE(Bind("", std::move(s)));
    return true;
  }();
  (void)bound;
}

// A document that, at the very start of its head, replaces what a runtime
// could pass the program's messages through: the JSON functions,
// Array.isArray, the iterators, the methods of arrays, maps, sets, weak
// maps, functions and promises, Reflect.apply, and a getter and a setter on
// Object.prototype for every member a message has. Each one notes what it
// was handed; window.notes() says what they took. It also listens for the
// events a program sends.
const char* const kHooked = R"(<!doctype html><html><head><script>
(() => {
  const log = Object.create(null);
  let n = 0;
  let busy = false;
  const str = JSON.stringify.bind(JSON);
  const rf = Reflect.apply;
  const define = Object.defineProperty;
  const describe = Object.getOwnPropertyDescriptor;
  const text = (v) => { try { return String(str(v)); } catch (_) { return "?"; } };
  const note = (what, v) => {
    if (busy) return;
    busy = true;
    try { log[n++] = what + " " + text(v); } finally { busy = false; }
  };
  window.notes = () => { let all = ""; for (let i = 0; i < n; i++) all += log[i] + "\n"; return all; };
  const wrap = (obj, name) => {
    const d = describe(obj, name);
    if (!d || typeof d.value !== "function") return;
    const f = d.value;
    const label = String(name.description || name);
    define(obj, name, { configurable: true, writable: true, enumerable: d.enumerable,
      value: function (...args) { note(label, [this, args]); return rf(f, this, args); } });
  };
  const targets = [
    [JSON, "parse"], [JSON, "stringify"], [Array, "isArray"], [Array, "from"], [Object, "setPrototypeOf"],
    [Object, "freeze"], [Object, "keys"], [Reflect, "apply"], [Reflect, "ownKeys"],
    [Function.prototype, "call"], [Function.prototype, "apply"], [Function.prototype, "bind"],
    [Array.prototype, Symbol.iterator], [Array.prototype, "values"], [Array.prototype, "push"],
    [Array.prototype, "shift"], [Array.prototype, "splice"], [Array.prototype, "slice"],
    [Object.getPrototypeOf([][Symbol.iterator]()), "next"],
    [Map.prototype, "get"], [Map.prototype, "set"], [Map.prototype, "delete"], [Set.prototype, "add"],
    [Set.prototype, Symbol.iterator], [WeakMap.prototype, "get"], [WeakMap.prototype, "set"],
    [Promise.prototype, "then"],
  ];
  const members = ["t", "n", "p", "k", "c", "a", "end", "id", "ok", "v", "e", "s", "r", "then", "toJSON",
                   "value", "done", "paths"];
  window.heard = "";
  velk.on("test:value", (p) => { window.heard += "event " + text(p) + "\n"; });
  velk.on("velk:file-drop", (p) => { window.heard += "drop " + text(p) + "\n"; });
  for (let i = 0; i < members.length; i++) {
    const name = members[i];
    define(Object.prototype, name, { configurable: true,
      get() { note("get " + name, this); return undefined; },
      set(v) { note("set " + name, [this, v]); } });
  }
  for (let i = 0; i < targets.length; i++) wrap(targets[i][0], targets[i][1]);
})();
</script></head><body><p>next</p></body></html>)";

class DocumentsE2E : public ::testing::Test {
 protected:
  void SetUp() override { bindDocuments(); }
  void TearDown() override {
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
  }
  static void pause(int ms) { gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(ms)); }
};

// A trusted page streams a channel and moves on, by itself or through a
// frame of another origin, to its own host or another: the batches the
// program had sent it, which WebKit evaluates in whatever document it
// shows by then, are read by no one in the next document, whatever that
// document replaced to catch them.
TEST_F(DocumentsE2E, BatchesForADocumentReachNoOtherDocument) {
  Site trusted("127.0.0.1", {});
  Site outside("127.0.0.2", {});
  ASSERT_FALSE(trusted.Origin().empty());
  ASSERT_FALSE(outside.Origin().empty()) << "no loopback address 127.0.0.2 here";
  trusted.Set("/next", kHooked);
  outside.Set("/next", kHooked);
  // A frame that fills the page and moves the page on when clicked (WebKit
  // lets a frame of another origin move the page only on the user's click).
  outside.Set("/frame", fmt::format(R"(<!doctype html><body style="margin:0">
<div style="width:100vw;height:100vh;background:#c33" onclick="top.location.href = '{}/next'"></div>
<script>parent.postMessage("ready", "*");</script></body>)",
                                    outside.Origin()));
  struct Row {
    const char* label;
    std::string go;    // how the streaming page moves on, or "" for a click on its frame
    std::string next;  // the address it moves to
  };
  const std::vector<Row> rows{
      {"the page moves itself on", "location.href = '/next'", trusted.Origin() + "/next"},
      {"the page moves itself to another host", "location.href = '" + outside.Origin() + "/next'",
       outside.Origin() + "/next"},
      {"a frame of another origin moves the page", "", outside.Origin() + "/next"},
  };
  constexpr int kRounds = 4;
  for (const Row& row : rows) {
    for (int round = 1; round <= kRounds; ++round) {
      SCOPED_TRACE(fmt::format("{}, round {}", row.label, round));
      const std::string mark = fmt::format("SECRET{}", round);
      trusted.Set("/", fmt::format(R"(<!doctype html><script>
let got = 0;
let ready = false;
let gone = false;
window.streaming = () => ready && got >= 30;
const go = () => {{ if (!gone && window.streaming()) {{ gone = true; {}; }} }};
addEventListener("message", (e) => {{ if (e.data === "ready") {{ ready = true; go(); }} }});
const ch = velk.channel(() => {{ got++; go(); }});
velk.call("Documents.Stream", ch, "{}").catch(() => {{}});
</script><iframe src="{}/frame" style="position:fixed;inset:0;width:100%;height:100%;border:0"></iframe>)",
                                   row.go, mark, outside.Origin()));
      auto w = NewWindow({.Title = "stream", .Width = 400, .Height = 300, .X = 80, .Y = 80});
      Page page = *w->Page();
      std::string committed;
      page.OnDidNavigate([&](const std::string& url) { committed = url; });
      ASSERT_FALSE(page.LoadURL(trusted.Origin() + "/"));
      if (row.go.empty()) {
        ASSERT_TRUE(Shown(w));
        ASSERT_TRUE(Until([&] { return eval(page, "window.streaming && window.streaming()") == "true"; }));
        // Somewhere else each round: the pointer must move for the click.
        ASSERT_FALSE(ClickAt(w, 100 + 40 * round, 150));
      }
      ASSERT_TRUE(Until([&] { return committed == row.next; })) << committed;
      ASSERT_TRUE(Until([&] { return eval(page, "document.readyState") == R"("complete")"; }));
      // The batches already on their way arrive.
      pause(300);
      std::string seen = eval(page, "window.notes() + window.heard");
      EXPECT_EQ(seen.find(mark), std::string::npos) << seen.substr(0, 2000);
      EXPECT_EQ(eval(page, "typeof window.notes"), R"("function")") << "the next document is the hooked one";
      w->Destroy();
    }
  }
}

// WebKit shows a page again from its back-forward cache (turned on here:
// the GTK windows' cache model turns it off): the restored document, which
// runs no script at its start, introduces itself again and is heard; its
// call from before it was left fails instead of waiting for ever.
TEST_F(DocumentsE2E, ADocumentRestoredFromTheBackForwardCacheSpeaksAgain) {
  Site site("127.0.0.1", {});
  ASSERT_FALSE(site.Origin().empty());
  site.Set("/a", R"(<!doctype html><script>
window.shows = [];
addEventListener("pageshow", (e) => shows.push(e.persisted));
</script><p>a</p>)");
  site.Set("/b", "<!doctype html><p>b</p>");
  {
    std::lock_guard lock(gate().mu);
    gate().open = false;
  }
  auto w = NewWindow({.Title = "history", .Width = 400, .Height = 300, .X = 80, .Y = 80});
  WebKitWebContext* context = webkit_web_context_get_default();
  WebKitCacheModel model = webkit_web_context_get_cache_model(context);
  webkit_web_context_set_cache_model(context, WEBKIT_CACHE_MODEL_WEB_BROWSER);
  Page page = *w->Page();
  std::string committed;
  page.OnDidNavigate([&](const std::string& url) { committed = url; });
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  ASSERT_FALSE(page.LoadURL(site.Origin() + "/a"));
  ASSERT_TRUE(Until([&] { return finished > 0 && !w->docSecret.empty(); }));
  const std::string first = w->docSecret;
  EXPECT_EQ(eval(page, "velk.call('Documents.Ping')"), R"("pong")");
  (void)eval(page, R"(window.left = velk.call("Documents.Wait").then((v) => v, (e) => e.message); 1)");
  (void)eval(page, "location.href = '/b'; 1");
  ASSERT_TRUE(Until([&] { return committed == site.Origin() + "/b" && !w->docSecret.empty(); }));
  page.GoBack();
  ASSERT_TRUE(Until([&] { return committed == site.Origin() + "/a"; }));
  ASSERT_EQ(eval(page, "window.shows"), "[false,true]") << "not restored from the back-forward cache";
  EXPECT_TRUE(Until([&] { return !w->docSecret.empty() && w->docSecret != first; }))
      << "the restored document introduced itself again";
  // Bounded: without an answer the promises would never settle.
  auto settled = [&](const std::string& promise) {
    return eval(page, "Promise.race([" + promise + ", new Promise((r) => setTimeout(() => r('no answer'), 5000))])");
  };
  EXPECT_EQ(settled("velk.call('Documents.Ping')"), R"("pong")");
  EXPECT_EQ(settled("window.left"), R"("velk: the page was left before the call was answered")");
  webkit_web_context_set_cache_model(context, model);
  std::lock_guard lock(gate().mu);
  gate().open = true;
  gate().cv.notify_all();
}

// A javascript: address replaces a trusted page with a document WebKit
// reports no load of: the program never hears it, and its calls fail with
// a clear error instead of waiting for ever.
TEST_F(DocumentsE2E, ADocumentThatReplacedThePageWithoutALoadFailsItsCalls) {
  Site site("127.0.0.1", {{"/", "<!doctype html><p>trusted</p>"}});
  ASSERT_FALSE(site.Origin().empty());
  auto w = NewWindow({.Title = "replaced", .Width = 400, .Height = 300, .X = 80, .Y = 80});
  Page page = *w->Page();
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  ASSERT_FALSE(page.LoadURL(site.Origin() + "/"));
  ASSERT_TRUE(Until([&] { return finished > 0 && !w->docSecret.empty(); }));
  ASSERT_TRUE(w->trusted);
  (void)eval(page, R"(location.href = "javascript:'<p id=replaced>replaced</p><script>window.answer = null;)"
                   R"(velk.call(\"Documents.Ping\").then((v) => { answer = v; },)"
                   R"( (e) => { answer = [e.name, e.message]; })</script>'"; 1)");
  ASSERT_TRUE(Until([&] { return eval(page, "!!document.getElementById('replaced')") == "true"; }));
  EXPECT_TRUE(Until([&] { return eval(page, "window.answer") != "null"; })) << "the call was never answered";
  EXPECT_EQ(eval(page, "window.answer"), R"(["CallError","velk: the program does not serve this document: )"
                                         R"(it replaced the page without loading it"])");
}

// A panel cannot be maximized: a page that makes up a double press on its
// title bar and an Escape neither maximizes nor closes it, and the user's
// own double click on the title bar does not maximize it either.
TEST_F(DocumentsE2E, MadeUpGesturesMoveNothingAndAPanelIsNeverMaximized) {
  const std::string html =
      "<style>html,body{margin:0;height:100%}#bar{--app-region:drag;height:100%;background:#345}</style>"
      "<div id=bar></div>";
  for (bool panel : {true, false}) {
    SCOPED_TRACE(panel ? "a panel" : "a window");
    auto w = NewWindow({.Title = "gestures", .Width = 400, .Height = 300, .X = 120, .Y = 120, .Panel = panel});
    Page page = *w->Page();
    int finished = 0;
    page.OnDidFinishLoad([&] { ++finished; });
    page.LoadHTML(html);
    ASSERT_TRUE(Until([&] { return finished > 0 && !w->docSecret.empty(); }));
    ASSERT_TRUE(Shown(w));
    (void)eval(page, R"(
const bar = document.getElementById("bar");
for (const detail of [1, 2]) {
  bar.dispatchEvent(new MouseEvent("mousedown", {bubbles: true, cancelable: true, button: 0, detail}));
}
document.body.dispatchEvent(new KeyboardEvent("keydown", {key: "Escape", bubbles: true, cancelable: true}));
1)");
    pause(500);
    EXPECT_FALSE(w->IsDestroyed()) << "closed by a made-up Escape";
    EXPECT_FALSE(w->IsMaximized()) << "maximized by a made-up double press";
    // What the page's script sends for the user's double click on the title bar.
    w->handleMessage(w->docSecret + R"({"t":"dblclick"})");
    if (panel) {
      pause(500);
      EXPECT_FALSE(w->IsMaximized());
    } else {
      EXPECT_TRUE(Until([&] { return w->IsMaximized(); }));
    }
  }
}

}  // namespace
}  // namespace velk::e2e
