#include "velk/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "velk/app.h"
#include "velk/fake_native_window_test.h"
#include "velk/internal/headless/headless.h"
#include "velk/locale.h"
#include "velk/mainthread.h"
#include "velk/modules.h"

namespace velk {
namespace {

using Lines = std::vector<std::string>;
using testing::FakeNativeWindow;

constexpr std::string_view kSecret = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";

headless::Backend& headlessBackend() { return dynamic_cast<headless::Backend&>(backend()); }

class Blank final : public Content {
 public:
  void AttachContent(std::shared_ptr<surface::Conn>) override {}
};

// Windows over recording native windows; the test plays the page through
// handleMessage and reads the evaluations the window asked for.
class BridgeTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    static headless::QuietHandler app;
    ASSERT_FALSE(headlessBackend().Init(app, {}));
    for (auto& fn : App.markReady()) fn();
  }
  void SetUp() override { off_all_closed = App.OnWindowAllClosed([] {}); }
  void TearDown() override {
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
    mainLoop().Drain();
    off_all_closed();
  }

  // A page window in the window list; `native` is left pointing at its native window.
  std::shared_ptr<Window> pageWindow(FakeNativeWindow** native = nullptr) {
    auto n = std::make_unique<FakeNativeWindow>();
    if (native) *native = n.get();
    calls = n->calls;
    auto w = std::make_shared<Window>(std::move(n));
    w->secret = std::string(kSecret);
    w->handler = newWindowHandler(*w);
    addWindow(w);
    return w;
  }
  // The evaluations asked for so far (the queue drained first).
  Lines evals() {
    mainLoop().Drain();
    Lines out;
    for (const std::string& c : *calls) {
      if (c.starts_with("eval ")) out.push_back(c.substr(5));
    }
    return out;
  }
  void message(Window& w, std::string_view body) { w.handleMessage(std::string(kSecret) + std::string(body)); }

  std::shared_ptr<Lines> calls;
  Remover off_all_closed;
};

std::string event(int i) { return fmt::format(R"({{"t":"event","n":"e","p":{}}})", i); }

TEST_F(BridgeTest, PageMessagesTable) {
  struct Row {
    const char* label;
    std::string text;  // the whole message
    Lines calls;       // what the native window was asked
  };
  const std::string s(kSecret);
  const std::vector<Row> rows{
      {"drag", s + R"({"t":"drag"})", {"start drag"}},
      {"double click", s + R"({"t":"dblclick"})", {"title bar double click"}},
      {"secret one character short", s.substr(1) + R"({"t":"drag"})", {}},
      {"secret in the middle", "x" + s + R"({"t":"drag"})", {}},
      {"no secret", R"({"t":"drag"})", {}},
      {"member names are exact", s + R"({"T":"drag"})", {}},
      {"not JSON", s + R"({"t":"drag")", {}},
      {"unknown kind", s + R"({"t":"shake"})", {}},
      {"exactly the call prefix is no call", s + R"({"t":"call",)", {}},
      {"only t call takes the non-call path", s + R"({"t":"call"})", {}},
      {"a drop without files", s + R"({"t":"drop","x":3.7,"y":4.2})", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    auto w = pageWindow();
    w->handler->Message(r.text);
    mainLoop().Drain();
    EXPECT_EQ(*calls, r.calls);
    w->Destroy();
  }
}

TEST_F(BridgeTest, DropReachesTheWindowTruncated) {
  FakeNativeWindow* n = nullptr;
  auto w = pageWindow(&n);
  n->dropped = {"/tmp/a"};
  std::vector<FileDropEvent> drops;
  w->OnFileDrop([&](FileDropEvent& e) { drops.push_back(e); });
  message(*w, R"({"t":"drop","x":3.7,"y":-4.2})");
  ASSERT_EQ(drops.size(), 1u);
  EXPECT_EQ(drops[0].Paths, Lines{"/tmp/a"});
  EXPECT_EQ(drops[0].X, 3);
  EXPECT_EQ(drops[0].Y, -4);
  EXPECT_TRUE(evals().empty()) << "an untrusted page hears nothing of the drop";
}

TEST_F(BridgeTest, HeldEventsAreReleasedAtDOMReady) {
  FakeNativeWindow* n = nullptr;
  auto w = pageWindow(&n);
  w->hiddenTitleBar = true;
  n->title_bar = {28, 78, 10};
  n->zoom = 2;
  int dom_ready = 0;
  int ready_to_show = 0;
  w->OnDOMReady([&] { ++dom_ready; });
  w->OnReadyToShow([&] { ++ready_to_show; });

  // A reply while the page loads goes at once.
  w->enqueue(encodeReply(1, "k", "true"), false);
  EXPECT_EQ(evals(), (Lines{R"(__velk.receive([{"t":"reply","id":1,"k":"k","ok":true,"v":true}]))"}));
  calls->clear();

  for (int i = 0; i < 1030; ++i) w->enqueue(*encodeRawEvent("e", std::to_string(i)), true);
  // Queued, its flush posted but not yet run when the DOM is reported.
  w->enqueue(encodeFailure(2, "k", "no"), false);
  message(*w, R"({"t":"dom-ready"})");
  Lines sent = evals();
  ASSERT_EQ(sent.size(), 1u) << "one evaluation";
  std::string want = R"(__velk.receive([{"t":"reply","id":2,"k":"k","ok":false,"e":"no"})";
  for (int i = 6; i < 1030; ++i) want += "," + event(i);
  want += R"(,{"t":"event","n":"velk:title-bar","p":{"height":14,"left":39,"right":5}})";
  want += fmt::format(R"(,{{"t":"event","n":"velk:locale","p":{{"locale":{},"dir":"{}"}}}}]))",
                      bridge::Marshal(appLocale()), appRightToLeft() ? "rtl" : "ltr");
  EXPECT_EQ(sent[0], want);
  EXPECT_EQ(dom_ready, 1);
  EXPECT_EQ(ready_to_show, 1);

  // Ready: events go at once; a second dom-ready shows nothing new.
  calls->clear();
  w->enqueue(*encodeRawEvent("e", "7"), true);
  EXPECT_EQ(evals(), Lines{"__velk.receive([" + event(7) + "])"});
  message(*w, R"({"t":"dom-ready"})");
  EXPECT_EQ(ready_to_show, 1);

  // A committed navigation holds events again.
  calls->clear();
  w->handler->NavigationCommitted("about:blank");
  w->enqueue(*encodeRawEvent("e", "8"), true);
  EXPECT_TRUE(evals().empty());
}

TEST_F(BridgeTest, OneBatchExactText) {
  auto w = pageWindow();
  message(*w, R"({"t":"dom-ready"})");
  mainLoop().Drain();
  calls->clear();
  w->enqueue(*encodeEvent("velk:file-drop", FileDropEvent{{"/a\u2028b"}, 1, 2}), true);
  w->enqueue(encodeReply(3, "key\"", ""), false);
  w->enqueue(encodeFailure(4, "key", "velk: <bad> \"x\""), false);
  EXPECT_EQ(evals(), (Lines{R"(__velk.receive([{"t":"event","n":"velk:file-drop","p":{"paths":["/a\u2028b"],"x":1,"y":2}},)"
                            R"({"t":"reply","id":3,"k":"key\"","ok":true,"v":null},)"
                            R"({"t":"reply","id":4,"k":"key","ok":false,"e":"velk: \u003cbad\u003e \"x\""}]))"}));
  base::Result<velk::message> bad = encodeRawEvent("x", "{nope");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with(R"(velk: cannot encode event "x": )")) << bad.error().Text();
}

TEST_F(BridgeTest, ContentWindowsNeverEvaluate) {
  auto w = pageWindow();
  w->content = std::make_shared<Blank>();
  message(*w, R"({"t":"dom-ready"})");
  w->enqueue(encodeReply(1, "k", "1"), false);
  w->enqueue(*encodeRawEvent("e", "1"), true);
  sendPreferences();
  pagesLocaleChanged("fr");
  EXPECT_TRUE(evals().empty());
  EXPECT_TRUE(calls->empty()) << (*calls)[0];
}

TEST_F(BridgeTest, PreferencesChangeOnlyWhenTheScriptDoes) {
  FakeNativeWindow* n = nullptr;
  auto w = pageWindow(&n);
  w->userScripts = w->pageScripts();
  ASSERT_EQ(w->userScripts.size(), 2u);
  EXPECT_EQ(w->userScripts[1].Source, preferencesScript());
  message(*w, R"({"t":"dom-ready"})");
  mainLoop().Drain();
  calls->clear();

  sendPreferences();
  EXPECT_TRUE(calls->empty()) << "unchanged preferences send nothing";

  ThemePreferences prefs;
  prefs.Accent = {10, 11, 12, 255};
  prefs.TextScale = 1.25;
  std::string script = R"(window.__velk&&window.__velk.receive({"t":"event","n":"velk:preferences","p":)" +
                       MarshalThemePreferences(prefs) + "});";
  w->sendPreferences(prefs, script);
  EXPECT_EQ(evals(), (Lines{R"(__velk.receive([{"t":"event","n":"velk:preferences","p":)"
                            R"({"accent":"#0a0b0c","reduceMotion":false,"reduceTransparency":false,)"
                            R"("highContrast":false,"textScale":1.25}}]))"}));
  ASSERT_EQ(n->scripts.size(), 2u);
  EXPECT_EQ(n->scripts[1].Source, script);
  EXPECT_EQ(w->userScripts[1].Source, script);
  EXPECT_EQ(w->userScripts[0].Source, w->bridgeScript());
  calls->clear();
  w->sendPreferences(prefs, script);
  EXPECT_TRUE(calls->empty()) << "the same script again sends nothing";
}

TEST_F(BridgeTest, ScriptsAndLocaleChange) {
  FakeNativeWindow* n = nullptr;
  auto w = pageWindow(&n);
  w->preload = "window.preloaded = 1;";
  w->hiddenTitleBar = true;
  n->title_bar = {30, 80, 0};
  std::vector<platform::UserScript> scripts = w->pageScripts();
  ASSERT_EQ(scripts.size(), 3u) << "the hidden title bar's script is the backend's";
  EXPECT_EQ(scripts[0].Source, bridge::Script({.Platform = std::string(bridgePlatform()), .WindowID = w->id,
                                               .Version = "0.5.5", .Secret = std::string(kSecret),
                                               .Locale = appLocale(), .Dir = appRightToLeft() ? "rtl" : "ltr"}));
  EXPECT_EQ(scripts[1].Source, preferencesScript());
  EXPECT_EQ(scripts[2].Source, "window.preloaded = 1;");
  for (const platform::UserScript& s : scripts) EXPECT_FALSE(s.AtDocumentEnd || s.AllFrames);

  message(*w, R"({"t":"dom-ready"})");
  mainLoop().Drain();
  calls->clear();
  pagesLocaleChanged("fr");
  EXPECT_EQ(n->scripts.size(), 3u);
  for (const platform::UserScript& s : n->scripts) {
    EXPECT_NE(s.Source, bridge::TitleBarScript(30, 80, 0, 1)) << "a locale change adds no title-bar script";
  }
  ASSERT_EQ(evals().size(), 1u);
  EXPECT_NE(evals()[0].find(R"({"t":"event","n":"velk:locale","p":{"locale":"fr",)"), std::string::npos);
}

TEST_F(BridgeTest, CallsOfAnUntrustedPageAreRefusedOnTheMainThread) {
  auto w = pageWindow();
  ASSERT_FALSE(w->trusted);
  message(*w, R"({"t":"call","id":5,"k":"lk","m":"Files.Read","a":[]})");
  EXPECT_EQ(evals(), (Lines{R"(__velk.receive([{"t":"reply","id":5,"k":"lk","ok":false,"e":)"
                            R"("velk: this page may not call the program's methods: add its origin to )"
                            R"(PageOptions.TrustedOrigins"}]))"}));
  calls->clear();
  message(*w, R"({"t":"call","id":"x"})");
  EXPECT_TRUE(evals().empty()) << "a malformed call is only logged";
}

TEST_F(BridgeTest, CallsOfATrustedPageAreAnsweredFromTheirThread) {
  auto w = pageWindow();
  w->trusted = true;
  message(*w, R"({"t":"call","id":6,"k":"lk","m":"Files.Read","a":[1]})");
  Lines sent;
  for (int i = 0; i < 2000 && sent.empty(); ++i) {
    sent = evals();
    if (sent.empty()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(sent, (Lines{R"(__velk.receive([{"t":"reply","id":6,"k":"lk","ok":false,"e":"method Files.Read is not bound"}]))"}));
}

}  // namespace
}  // namespace velk
