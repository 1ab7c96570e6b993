#include <gtest/gtest.h>

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json_read.h"
#include "base/strings.h"
#include "velk/bridge.h"
#include "velk/e2e/e2e_test.h"
#include "velk/e2e/site_test.h"
#include "velk/page.h"
#include "velk/window.h"

namespace velk::e2e {
namespace {

class BridgeE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
  }
  // A window showing `html`, loaded.
  std::shared_ptr<Window> pageWindow(const std::string& html, WindowOptions o = {}) {
    if (o.Width == 0) o = {.Title = "bridge", .Width = 480, .Height = 320, .X = 100, .Y = 100, .Panel = o.Panel};
    auto w = NewWindow(o);
    Page page = *w->Page();
    int finished = 0;
    page.OnDidFinishLoad([&finished] { ++finished; });
    page.LoadHTML(html);
    EXPECT_TRUE(Until([&] { return finished > 0; }));
    return w;
  }
};

// Events held while the document loads reach its listeners at dom-ready, in
// order and followed by the window's own locale event, each locale event
// updating velk.locale first; a call reaches the program.
TEST_F(BridgeE2E, HeldEventsLocaleAndCalls) {
  auto w = NewWindow({.Title = "bridge", .Width = 480, .Height = 320, .X = 100, .Y = 100});
  Page page = *w->Page();
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  // Queued as the new document commits, before its DOM is ready.
  page.OnDidNavigate([&](const std::string&) {
    for (int i = 1; i <= 3; ++i) w->enqueue(*encodeRawEvent("test:held", std::to_string(i)), true);
    w->enqueue(*localeEvent("fr"), true);
  });
  page.LoadHTML(
      "<script>window.got = [];"
      "velk.on('test:held', p => got.push(p));"
      "velk.on('velk:locale', p => got.push(p.locale + ' ' + velk.locale));</script><p>held</p>");
  ASSERT_TRUE(Until([&] { return finished > 0; }));
  ASSERT_TRUE(Until([&] { return eval(page, "window.got.length") == "5"; })) << eval(page, "window.got");
  EXPECT_EQ(eval(page, "window.got"), R"([1,2,3,"fr fr","en en"])");
  EXPECT_EQ(eval(page, "[velk.platform, velk.windowId, velk.version, Object.isFrozen(velk)]"),
            fmt::format(R"(["linux",{},"0.5.5",true])", w->ID()));
  EXPECT_EQ(eval(page, "Object.keys(window).includes('__velk')"), "false");
  EXPECT_EQ(eval(page, "velk.call('Files.Read', 1).then(() => 'resolved', e => [e.name, e.message, e.method])"),
            R"(["CallError","method Files.Read is not bound","Files.Read"])");
  EXPECT_EQ(eval(page, "velk.window.isMaximized().catch(e => e.message)"),
            "false");
}

// A press on a draggable region moves the window with the pointer.
TEST_F(BridgeE2E, DraggableRegionMovesTheWindow) {
  auto w = pageWindow(
      "<style>html,body{margin:0;height:100%}#bar{--app-region:drag;height:100%;background:#345}</style>"
      "<div id=bar></div>");
  ASSERT_TRUE(Shown(w));
  Rectangle start = w->Bounds();
  Rectangle c = w->ContentBounds();
  auto at = [&](std::int64_t dx, std::int64_t dy) {
    return std::vector<std::string>{"mousemove", "--sync", std::to_string(c.X + 200 + dx),
                                    std::to_string(c.Y + 100 + dy)};
  };
  ASSERT_FALSE(gtk::gtktest::Xdo(at(0, 0)));
  ASSERT_FALSE(gtk::gtktest::Xdo({"mousedown", "1"}));
  // The press reaches the page in its own process, which then has the
  // window manager start the move: on a loaded machine that can take longer
  // than any fixed wait, so the pointer goes back and forth until the window
  // follows it.
  bool follows = false;
  for (int i = 0; i < 30 && !follows; i++) {
    ASSERT_FALSE(gtk::gtktest::Xdo(at(30, 20)));
    follows = gtk::gtktest::Until(backend(), [&] { return w->Bounds().X == start.X + 30; },
                                  std::chrono::milliseconds(300));
    if (!follows) {
      ASSERT_FALSE(gtk::gtktest::Xdo(at(0, 0)));
    }
  }
  ASSERT_FALSE(gtk::gtktest::Xdo(at(60, 40)));
  ASSERT_FALSE(gtk::gtktest::Xdo({"mouseup", "1"}));
  EXPECT_TRUE(Until([&] { return w->Bounds().X == start.X + 60; })) << w->Bounds().X - start.X;
  EXPECT_EQ(w->Bounds().Y - start.Y, 40);
}

// Escape that no page handler takes closes a panel.
TEST_F(BridgeE2E, EscapeClosesAPanel) {
  auto w = pageWindow("<p>panel</p>", {.Panel = true});
  ASSERT_TRUE(Shown(w));
  ASSERT_FALSE(ClickAt(w, 100, 100));
  ASSERT_FALSE(gtk::gtktest::Xdo({"key", "Escape"}));
  EXPECT_TRUE(Until([&] { return w->IsDestroyed(); }));
}

// Find in page counts matches outside text areas and highlights them.
TEST_F(BridgeE2E, FindInPage) {
  auto w = pageWindow(
      "<style>body{font:28px sans-serif;background:#fff;color:#000}</style>"
      "<p>alpha beta Alpha gamma alpha</p><textarea>alpha</textarea><p style='display:none'>alpha</p>");
  ASSERT_TRUE(Shown(w));
  Page page = *w->Page();
  struct Row {
    const char* label;
    const char* text;
    FindOptions options;
    FindResult want;
  };
  const Row rows[] = {
      {"first", "alpha", {}, {3, 1}},
      {"next", "alpha", {.FindNext = true}, {3, 2}},
      {"next wraps", "alpha", {.FindNext = true}, {3, 3}},
      {"next again", "alpha", {.FindNext = true}, {3, 1}},
      {"backward next", "alpha", {.Backward = true, .FindNext = true}, {3, 3}},
      {"match case", "alpha", {.MatchCase = true, .FindNext = true}, {2, 1}},
      {"another text restarts", "gamma", {.FindNext = true}, {1, 1}},
      {"new backward search starts at the last", "alpha", {.Backward = true}, {3, 3}},
      {"none", "zeta", {}, {0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    base::Result<FindResult> got = page.FindInPage(r.text, r.options);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, r.want) << got->Matches << " " << got->Active;
  }
  ASSERT_TRUE(page.FindInPage("alpha"));
  // The active match's orange and the others' yellow are drawn.
  bool active = false;
  bool other = false;
  auto drawn = [&] {
    base::Result<gtk::gtktest::Image> shot = gtk::gtktest::Screenshot(*w->native);
    if (!shot) return false;
    active = other = false;
    for (size_t i = 0; i + 3 < shot->Pixels.size(); i += 4) {
      const std::uint8_t* p = &shot->Pixels[i];
      if (p[2] == 0xff && p[1] == 0x96 && p[0] == 0x32) active = true;
      if (p[2] == 0xfd && p[1] == 0xeb && p[0] == 0x62) other = true;
    }
    if (active && other) {
      EXPECT_FALSE(gtk::gtktest::SavePNG(*shot, "page-find.png"));
    }
    return active && other;
  };
  EXPECT_TRUE(Until(drawn)) << "active " << active << ", other " << other;
  page.StopFindInPage();
  EXPECT_EQ(eval(page, "CSS.highlights.size"), "0");
}

// A burst of a thousand short calls (each runs its window work on the main
// thread, which the burst keeps busy) is answered in full: the calls past
// the window's running limit wait their turn. A call nested too deep for the
// program to decode is answered with a CallError.
TEST_F(BridgeE2E, BurstsAndUndecodableCallsAreAnswered) {
  auto w = pageWindow("<p>calls</p>");
  Page page = *w->Page();
  ASSERT_TRUE(w->trusted);
  EXPECT_EQ(eval(page, R"(Promise.allSettled(Array.from({length: 1000}, () => velk.window.isMaximized()))
      .then((all) => {
        const failed = all.filter((r) => r.status !== "fulfilled");
        return [all.length - failed.length, failed.length ? failed[0].reason.message : ""];
      }))"),
            R"([1000,""])");
  (void)eval(page, R"(window.deep = null;
let a = [];
for (let i = 0; i < 20000; i++) a = [a];
velk.call("velk:window.SetTitle", a).then(() => { window.deep = "answered"; },
                                           (e) => { window.deep = e.name + ": " + e.message; });
1)");
  std::string deep;
  EXPECT_TRUE(Until([&] {
    deep = eval(page, "window.deep");
    return deep != "null";
  })) << "the call was never answered";
  EXPECT_TRUE(deep.starts_with(R"("CallError: velk: the call cannot be read: )")) << deep;
}

// ---- Other origins ---------------------------------------------------------------------------

// A trusted page opens a popup on an untrusted origin (its open handler
// allows it, as for a help link): the popup is a window of its own, with
// its own identity and secret, judged by its own document; it cannot act
// as its opener, and about:blank does not make it trusted later.
TEST_F(BridgeE2E, APopupOfAnotherOriginIsNotItsOpener) {
  Site trusted("127.0.0.1", {{"/", "<!doctype html><p>opener</p>"}});
  Site outside("127.0.0.2", {{"/help", "<!doctype html><p>help</p>"}});
  ASSERT_FALSE(trusted.Origin().empty());
  ASSERT_FALSE(outside.Origin().empty()) << "no loopback address 127.0.0.2 here";
  auto opener = NewWindow({.Title = "opener", .Width = 400, .Height = 300, .X = 80, .Y = 80});
  Page page = *opener->Page();
  page.SetWindowOpenHandler([](const WindowOpenRequest&) {
    return std::optional<WindowOptions>(WindowOptions{.Title = "popup", .Width = 300, .Height = 200, .X = 200, .Y = 200});
  });
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  ASSERT_FALSE(page.LoadURL(trusted.Origin() + "/"));
  ASSERT_TRUE(Until([&] { return finished > 0; }));
  ASSERT_TRUE(opener->trusted);
  EXPECT_EQ(eval(page, "velk.window.isMaximized()"), "false");

  // The opener gets no handle on it (as with noopener).
  EXPECT_EQ(eval(page, fmt::format("window.open('{}/help', '_blank')", outside.Origin())), "null");
  std::shared_ptr<Window> popup;
  ASSERT_TRUE(Until([&] {
    for (const std::shared_ptr<Window>& w : Windows()) {
      if (w != opener) popup = w;
    }
    if (!popup) return false;
    Page p = *popup->Page();
    // The document itself, not the address asked for.
    return eval(p, "location.href + ' ' + document.readyState") ==
           fmt::format(R"("{}/help complete")", outside.Origin());
  }));
  Page popped = *popup->Page();
  EXPECT_FALSE(popup->trusted);
  EXPECT_EQ(eval(popped, "velk.windowId"), std::to_string(popup->ID())) << "the opener is " << opener->ID();
  EXPECT_EQ(eval(popped, "velk.window.close().then(() => 'ran', e => e.message)"),
            R"("velk: this page may not call the program's methods: add its origin to PageOptions.TrustedOrigins")");
  EXPECT_FALSE(opener->IsDestroyed());
  EXPECT_FALSE(popup->IsDestroyed());

  // Moved on to about:blank, the popup owes nothing to its opener.
  (void)eval(popped, "location.href = 'about:blank'; 1");
  ASSERT_TRUE(Until([&] { return popped.URL() == "about:blank" && eval(popped, "typeof velk") == R"("object")"; }));
  EXPECT_FALSE(popup->trusted);
  EXPECT_EQ(eval(popped, "velk.window.close().then(() => 'ran', e => e.name)"), R"("CallError")");
  EXPECT_FALSE(opener->IsDestroyed());
}

// A trusted page shows a frame of another origin that has learnt the
// window's secret and its handler's name (an untrusted page shown in the
// window earlier could have read them): the frame's messages reach the
// handler, but the document's own secret replaced the window's, so nothing
// the frame sends is obeyed.
TEST_F(BridgeE2E, AFrameOfAnotherOriginCannotSpeakForThePage) {
  Site outside("127.0.0.2", {});
  ASSERT_FALSE(outside.Origin().empty()) << "no loopback address 127.0.0.2 here";
  Site trusted("127.0.0.1", {});
  ASSERT_FALSE(trusted.Origin().empty());
  auto w = NewWindow({.Title = "framed", .Width = 480, .Height = 320, .X = 100, .Y = 100});
  // The frame posts what an attacker holding the window's secret would:
  // calls, an introduction of its own secret, and calls with that one.
  std::string s = w->secret;
  outside.Set("/frame", fmt::format(R"(<!doctype html><script>
const h = window.webkit && window.webkit.messageHandlers && window.webkit.messageHandlers["{1}"];
const mine = "BBBBBBBBBBBBBBBBBBBBBBBBBB";
if (h) {{
  h.postMessage("{0}" + JSON.stringify({{t: "call", id: 1, k: "x", m: "velk:window.SetTitle", a: ["owned"]}}));
  h.postMessage("{0}" + JSON.stringify({{t: "hello", s: mine}}));
  h.postMessage(mine + JSON.stringify({{t: "call", id: 2, k: "x", m: "velk:window.SetTitle", a: ["owned"]}}));
  h.postMessage("{0}" + JSON.stringify({{t: "call", id: 3, k: "x", m: "velk:window.Close", a: []}}));
}}
parent.postMessage(h ? "posted" : "no handler", "*");
</script><p>frame</p>)",
                                    s, w->messageHandler));
  trusted.Set("/", fmt::format(R"(<!doctype html><p>app</p><script>
window.frameSaid = null;
addEventListener("message", (e) => {{ window.frameSaid = e.data; }});
</script><iframe src="{}/frame"></iframe>)",
                               outside.Origin()));
  Page page = *w->Page();
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  ASSERT_FALSE(page.LoadURL(trusted.Origin() + "/"));
  ASSERT_TRUE(Until([&] { return finished > 0 && eval(page, "window.frameSaid") != "null"; }));
  EXPECT_EQ(eval(page, "window.frameSaid"), R"("posted")") << "the frame reached the handler";
  ASSERT_TRUE(w->trusted);
  // The page's own call, after the frame's: answered in order.
  EXPECT_EQ(eval(page, "velk.window.setTitle('mine').then(() => 'ok')"), R"("ok")");
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(500));
  EXPECT_FALSE(w->IsDestroyed());
  EXPECT_EQ(w->Title(), "mine");
}

// How far the process's peak resident size has grown past `before` (KiB of
// VmRSS), in MiB: recorded with the test's result and printed.
std::int64_t peakGrowthMiB(std::int64_t before) {
  const std::int64_t peak = gtk::gtktest::ResidentKiB("VmHWM");
  const std::int64_t grown_mib = (peak - before) / 1024;
  ::testing::Test::RecordProperty("peak_growth_mib", std::to_string(grown_mib));
  std::printf("peak resident size: %lld MiB before, %lld MiB at the peak (+%lld MiB)\n",
              static_cast<long long>(before / 1024), static_cast<long long>(peak / 1024),
              static_cast<long long>(grown_mib));
  return grown_mib;
}

// A frame of another origin, and the page's own later script, post 64 texts
// of 64 MiB to every message handler they can find: the window's handler
// goes by a name only the bridge script knows, so they find none, and the
// program's peak resident size grows by far less than what they sent. The
// page's own bridge still speaks with the program.
TEST_F(BridgeE2E, NoFrameNorLaterScriptFindsAHandlerToFloodTheProgramWith) {
  Site outside("127.0.0.2", {});
  ASSERT_FALSE(outside.Origin().empty()) << "no loopback address 127.0.0.2 here";
  Site trusted("127.0.0.1", {});
  ASSERT_FALSE(trusted.Origin().empty());
  // Posts to the handler a page knows of ("velk") and to any WebKit lists.
  const std::string flood = R"(
function flood() {
  const hs = window.webkit && window.webkit.messageHandlers;
  if (!hs) return "no handlers";
  const names = ["velk"];
  for (const n in hs) names.push(n);
  for (const n of Object.getOwnPropertyNames(hs)) names.push(n);
  const h = names.map((n) => hs[n]).find((x) => x && typeof x.postMessage === "function");
  if (!h) return "no handler";
  const text = "x".repeat(64 << 20);
  for (let i = 0; i < 64; i++) h.postMessage(text);
  return "posted";
})";
  outside.Set("/frame", "<!doctype html><script>" + flood + R"(
parent.postMessage(flood(), "*");
</script><p>frame</p>)");
  trusted.Set("/", fmt::format(R"(<!doctype html><p>app</p><script>{}
window.frameSaid = null;
window.pageSaid = null;
addEventListener("message", (e) => {{
  window.frameSaid = e.data;
  window.pageSaid = flood();
}});
</script><iframe src="{}/frame"></iframe>)",
                               flood, outside.Origin()));
  auto w = NewWindow({.Title = "flooded", .Width = 480, .Height = 320, .X = 100, .Y = 100});
  Page page = *w->Page();
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  ASSERT_TRUE(gtk::gtktest::ResetPeakResident()) << "the kernel keeps no resettable peak here";
  const std::int64_t before = gtk::gtktest::ResidentKiB("VmRSS");
  ASSERT_GT(before, 0);
  ASSERT_FALSE(page.LoadURL(trusted.Origin() + "/"));
  ASSERT_TRUE(Until([&] { return finished > 0 && eval(page, "window.pageSaid") != "null"; }));
  EXPECT_EQ(eval(page, "[window.frameSaid, window.pageSaid]"), R"(["no handler","no handler"])");
  ASSERT_TRUE(w->trusted);
  // The page's own call comes after every text posted above, on the same
  // road: once it is answered the program has taken in all of them.
  EXPECT_EQ(eval(page, "velk.window.setTitle('after').then(() => 'ok')"), R"("ok")");
  EXPECT_EQ(w->Title(), "after");
  EXPECT_LT(peakGrowthMiB(before), 256);
}

// Four windows of a site the program does not trust each make 16 calls of
// 64 MiB, and again before their answer to the introduction has come: the
// bridge holds a document's calls until the program says whether it runs
// them, then fails them in the page with the program's own error, so the
// program never copies them and its peak resident size grows by far less
// than they sent. The program's answer still reaches each page.
TEST_F(BridgeE2E, AnUntrustedPagesCallsCostTheProgramNotTheirSize) {
  const std::string refused =
      "velk: this page may not call the program's methods: add its origin to PageOptions.TrustedOrigins";
  // Calls made at document start wait for the answer; the page keeps
  // their text meanwhile, not the program.
  Site outside("127.0.0.2", {{"/", R"(<!doctype html><p>outside</p><script>
window.early = null;
velk.call("Files.Read", "x".repeat(1 << 20)).then(() => { window.early = "ran"; }, (e) => { window.early = e.message; });
</script>)"}});
  ASSERT_FALSE(outside.Origin().empty()) << "no loopback address 127.0.0.2 here";
  std::vector<std::shared_ptr<Window>> windows;
  for (int i = 0; i < 4; ++i) {
    auto w = NewWindow({.Title = "outside", .Width = 320, .Height = 200, .X = 60 + 40 * i, .Y = 60 + 40 * i});
    Page page = *w->Page();
    int finished = 0;
    page.OnDidFinishLoad([&finished] { ++finished; });
    ASSERT_FALSE(page.LoadURL(outside.Origin() + "/"));
    ASSERT_TRUE(Until([&] { return finished > 0; }));
    EXPECT_FALSE(w->trusted);
    page.OnDidFinishLoad([] {});
    windows.push_back(w);
  }
  for (const std::shared_ptr<Window>& w : windows) {
    Page page = *w->Page();
    ASSERT_TRUE(Until([&] { return eval(page, "window.early") != "null"; }));
    EXPECT_EQ(eval(page, "window.early"), base::Quote(refused)) << "a call made before the answer";
  }
  ASSERT_TRUE(gtk::gtktest::ResetPeakResident()) << "the kernel keeps no resettable peak here";
  const std::int64_t before = gtk::gtktest::ResidentKiB("VmRSS");
  ASSERT_GT(before, 0);
  for (const std::shared_ptr<Window>& w : windows) {
    (void)eval(*w->Page(), R"(window.flood = null;
(async () => {
  const text = "x".repeat(64 << 20);
  const calls = [];
  for (let i = 0; i < 16; i++) calls.push(velk.call("Files.Read", text).then(() => "ran", (e) => e.message));
  window.flood = await Promise.all(calls);
})();
1)");
  }
  // Each call is answered: by the page itself, or by the program once it
  // took the call in whole.
  for (const std::shared_ptr<Window>& w : windows) {
    Page page = *w->Page();
    ASSERT_TRUE(Until([&] { return eval(page, "window.flood") != "null"; }));
    EXPECT_EQ(eval(page, fmt::format("window.flood.filter((m) => m === {}).length", base::Quote(refused))), "16");
  }
  EXPECT_LT(peakGrowthMiB(before), 256);
}

}  // namespace
}  // namespace velk::e2e

