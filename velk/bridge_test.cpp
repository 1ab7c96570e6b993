#include "velk/bridge.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "velk/app.h"
#include "velk/call_pool.h"
#include "velk/fake_native_window_test.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/headless/window.h"
#include "velk/locale.h"
#include "velk/mainthread.h"
#include "velk/modules.h"
#include "velk/services.h"

namespace velk {
namespace {

using Lines = std::vector<std::string>;
using testing::FakeNativeWindow;

constexpr std::string_view kSecret = "ABCDEFGHIJKLMNOPQRSTUVWXYZ";
// What the test's documents introduce themselves with: their own secret and
// the key of their batches.
constexpr std::string_view kPageSecret = "ZYXWVUTSRQPONMLKJIHGFEDCBA";
constexpr std::string_view kPageKey = "KKKKKKKKKKKKKKKKKKKKKKKKKK";
constexpr std::string_view kDocSecret = "QRSTUVWXYZ234567ABCDEFGHIJ";

std::string hello(std::string_view secret, std::string_view key) {
  return fmt::format(R"({{"t":"hello","s":"{}","r":"{}"}})", secret, key);
}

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
  // A page window whose trusted page has committed and reported its DOM.
  std::shared_ptr<Window> readyPageWindow(FakeNativeWindow** native) {
    auto w = pageWindow(native);
    w->ownFiles = {"/app/index.html"};  // the program loaded it
    w->handler->NavigationCommitted("file:///app/index.html");
    message(*w, R"({"t":"dom-ready"})");
    return w;
  }
  // The evaluations asked for so far (the queue drained first), each
  // exactly as the page gets it.
  Lines rawEvals() {
    mainLoop().Drain();
    Lines out;
    for (const std::string& c : *calls) {
      if (c.starts_with("eval ")) out.push_back(c.substr(5));
    }
    return out;
  }
  // The same, a batch written as __velk.receive(<the JSON text the page parses>).
  Lines evals() {
    Lines out;
    for (const std::string& e : rawEvals()) {
      std::optional<std::string> batch = batchText(e);
      out.push_back(batch ? "__velk.receive(" + *batch + ")" : e);
    }
    return out;
  }
  // The document introduces itself, as its first message does; the
  // program's answer (whether it runs the document's calls, tested on its
  // own below) is taken off what the window was asked.
  void introduce(Window& w) {
    w.handleMessage(std::string(kSecret) + hello(kPageSecret, kPageKey));
    mainLoop().Drain();
    if (auto* n = dynamic_cast<FakeNativeWindow*>(w.native.get())) {
      std::erase_if(*n->calls, [](const std::string& c) { return isTrustAnswer(c); });
    }
  }
  // Whether `c` is an evaluation of the program's answer alone.
  static bool isTrustAnswer(const std::string& c) {
    std::optional<std::string> batch = c.starts_with("eval ") ? batchText(c.substr(5)) : std::nullopt;
    return batch && batch->starts_with(R"([{"t":"trust",)") && batch->find(R"(},{)") == std::string::npos;
  }
  // One message of the current document, which introduces itself first
  // when it has not yet.
  void message(Window& w, std::string_view body) {
    if (w.docSecret.empty()) introduce(w);
    w.handleMessage(w.docSecret + std::string(body));
  }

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
  introduce(*w);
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
  w->enqueue(*encodeRawEvent("it's", "{\n\"a\":\"\u2028\\n\"}"), true);
  // The batch is JSON text in a quoted script string, after its document's key.
  EXPECT_EQ(rawEvals(),
            (Lines{R"(__velk.receive('KKKKKKKKKKKKKKKKKKKKKKKKKK',)"
                   R"('[{"t":"event","n":"velk:file-drop","p":{"paths":["/a\\u2028b"],"x":1,"y":2}},)"
                   R"({"t":"reply","id":3,"k":"key\\"","ok":true,"v":null},)"
                   R"({"t":"reply","id":4,"k":"key","ok":false,"e":"velk: \\u003cbad\\u003e \\"x\\""},)"
                   R"({"t":"event","n":"it\'s","p":{\n"a":"\u2028\\n"}}]'))"}));
  EXPECT_EQ(evals(), (Lines{R"(__velk.receive([{"t":"event","n":"velk:file-drop","p":{"paths":["/a\u2028b"],"x":1,"y":2}},)"
                            R"({"t":"reply","id":3,"k":"key\"","ok":true,"v":null},)"
                            R"({"t":"reply","id":4,"k":"key","ok":false,"e":"velk: \u003cbad\u003e \"x\""},)"
                            "{\"t\":\"event\",\"n\":\"it's\",\"p\":{\n\"a\":\"\u2028\\n\"}}])"}));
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

// A document's introduction is answered with whether the program runs its
// calls, the trust of the document now shown, and what it refuses with
// which error, so that the page's bridge fails those calls itself. Each
// document hears its own answer.
TEST_F(BridgeTest, TheIntroductionIsAnsweredWithTheDocumentsTrust) {
  const std::string trusted_answer = fmt::format(
      R"(__velk.receive([{{"t":"trust","ok":true,"max":{0},"e":"velk: the call is longer than {0} bytes"}}]))",
      kMaxCallMessage);
  const std::string untrusted_answer =
      R"(__velk.receive([{"t":"trust","ok":false,"e":"velk: this page may not call the program's methods: )"
      R"(add its origin to PageOptions.TrustedOrigins"}]))";
  struct Row {
    const char* label;
    std::string committed;  // "" for none: the window's first document
    Lines answer;
  };
  const Row rows[] = {
      {"the first document, nothing committed", "", {untrusted_answer}},
      {"a file the program loaded", "file:///app/index.html", {trusted_answer}},
      {"an address of no trusted origin", "https://elsewhere.example/", {untrusted_answer}},
      {"the program's file again", "file:///app/index.html", {trusted_answer}},
  };
  auto w = pageWindow();
  w->ownFiles = {"/app/index.html"};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    if (!r.committed.empty()) w->handler->NavigationCommitted(r.committed);
    calls->clear();
    w->handleMessage(std::string(kSecret) + hello(kPageSecret, kPageKey));
    EXPECT_EQ(evals(), r.answer);
    EXPECT_EQ(rawEvals().size(), 1u);
    EXPECT_TRUE(isTrustAnswer("eval " + rawEvals()[0]));
  }
  // A second introduction of the same document gets no second answer.
  calls->clear();
  w->handleMessage(std::string(kSecret) + hello(kDocSecret, kPageKey));
  w->handleMessage(std::string(kPageSecret) + hello(kDocSecret, kPageKey));
  for (const std::string& e : evals()) EXPECT_EQ(e.find(R"("t":"trust")"), std::string::npos) << e;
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

// ---- What a hostile document can do -------------------------------------------------------

// The page's script-message handler goes by a name drawn for each window,
// told to the bridge script alone, in its configuration (not the runtime's
// text a page can read through its functions): no other frame and none of
// the page's own scripts can find a handler to post to.
TEST_F(BridgeTest, OnlyTheBridgeScriptKnowsTheMessageHandler) {
  std::vector<std::string> names;
  for (int i = 0; i < 2; ++i) {
    auto w = NewWindow({.Hidden = true});
    auto& native = dynamic_cast<headless::MemoryWindow&>(*w->native);
    ASSERT_NE(native.Page(), nullptr);
    const std::string name = native.Page()->MessageHandler;
    SCOPED_TRACE(name);
    EXPECT_EQ(name.size(), 30u);
    EXPECT_TRUE(name.starts_with("velk"));
    names.push_back(name);
    const std::vector<platform::UserScript>& scripts = native.Page()->Scripts;
    ASSERT_GE(scripts.size(), 2u);
    const std::string& bridge = scripts[0].Source;
    size_t config = bridge.rfind("})(");
    ASSERT_NE(config, std::string::npos);
    EXPECT_EQ(bridge.find(name), bridge.find(fmt::format(R"("handler":"{}")", name), config) + 11)
        << "named once, in the configuration";
    for (size_t j = 1; j < scripts.size(); ++j) EXPECT_EQ(scripts[j].Source.find(name), std::string::npos);
  }
  EXPECT_NE(names[0], names[1]) << "each window draws its own";
}


// Once a document introduced its own secret, only that secret is heard: the
// window's secret, which an earlier document might have learnt, opens
// nothing, and no one can introduce a second secret for the same document.
TEST_F(BridgeTest, EachDocumentSpeaksWithItsOwnSecret) {
  const std::string s(kSecret);
  const std::string d(kDocSecret);
  const std::string other = "BBBBBBBBBBBBBBBBBBBBBBBBBB";
  struct Step {
    const char* label;
    std::string text;  // the whole message; "" commits a navigation instead
    Lines calls;
  };
  const std::vector<Step> steps{
      {"before any introduction the window's secret is heard", s + R"({"t":"drag"})", {"start drag"}},
      {"a secret of another length is refused", s + hello("ABC", kPageKey), {}},
      {"so is one outside the alphabet", s + hello("abcdefghijklmnopqrstuvwxyz", kPageKey), {}},
      {"so is the window's own", s + hello(s, kPageKey), {}},
      {"so is one without a key for its batches", s + R"({"t":"hello","s":")" + d + R"("})", {}},
      {"or with a key of another length", s + hello(d, "KEY"), {}},
      {"or with the secret as the key", s + hello(d, d), {}},
      {"still the window's secret", s + R"({"t":"drag"})", {"start drag"}},
      {"the document introduces itself", s + hello(d, kPageKey), {}},
      {"its own secret is heard", d + R"({"t":"drag"})", {"start drag"}},
      {"the window's secret is not", s + R"({"t":"drag"})", {}},
      {"a second introduction is refused", s + hello(other, kPageKey), {}},
      {"even with the document's secret", d + hello(other, kPageKey), {}},
      {"so the other secret opens nothing", other + R"({"t":"drag"})", {}},
      {"the first still holds", d + R"({"t":"dblclick"})", {"title bar double click"}},
      {"a new document", "", {}},
      {"the old document's secret is gone with it", d + R"({"t":"drag"})", {}},
      {"the new document introduces itself", s + hello(other, kPageKey), {}},
      {"and is heard", other + R"({"t":"drag"})", {"start drag"}},
      {"while the old one is not", d + R"({"t":"drag"})", {}},
  };
  auto w = pageWindow();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    calls->clear();
    if (step.text.empty()) {
      w->handler->NavigationCommitted("https://app.org/next");
    } else {
      w->handler->Message(step.text);
    }
    mainLoop().Drain();
    Lines got;
    for (const std::string& c : *calls) {
      if (!c.starts_with("eval ")) got.push_back(c);
    }
    EXPECT_EQ(got, step.calls);
  }
}

// A batch names the document it is for by the key that document introduced:
// the evaluation runs in whatever document the page shows when it arrives,
// and only that one reads it. Before an introduction nothing is sent.
TEST_F(BridgeTest, EveryBatchCarriesTheKeyOfItsDocument) {
  const std::string s(kSecret);
  const std::string first = "AAAAAAAAAAAAAAAAAAAAAAAAAA";
  const std::string second = "BBBBBBBBBBBBBBBBBBBBBBBBBB";
  auto w = pageWindow();
  auto reply = [&](int id) {
    w->enqueue(encodeReply(id, "k", "1"), false);
    Lines sent = rawEvals();
    calls->clear();
    return sent;
  };
  EXPECT_EQ(reply(1), Lines{}) << "no document has introduced itself";
  w->handleMessage(s + hello(kPageSecret, first));
  // The answer to the introduction goes first.
  const std::string script = batchScript(first, {trustMessage(false)});  // __velk.receive('<key>','[<it>]')
  const size_t at = script.find("','[") + 4;
  const std::string answered = script.substr(at, script.size() - 3 - at) + ",";
  EXPECT_EQ(reply(2), Lines{"__velk.receive('" + first + R"(','[)" + answered + R"({"t":"reply","id":2,"k":"k","ok":true,"v":1}]'))"});
  w->handler->NavigationCommitted("https://app.org/next");
  EXPECT_EQ(reply(3), Lines{}) << "the first document is gone, the next has not introduced itself";
  w->handleMessage(s + hello(kDocSecret, second));
  EXPECT_EQ(reply(4), Lines{"__velk.receive('" + second + R"(','[)" + answered + R"({"t":"reply","id":4,"k":"k","ok":true,"v":1}]'))"});
}

// Another document that introduces itself while the current one's
// introduction stands (it replaced the page without a load, as a
// javascript: address does) is heard in nothing, but told so in a batch
// for it alone, so that its calls fail instead of waiting for ever.
TEST_F(BridgeTest, AnIntroductionWhileAnotherDocumentStandsIsAnsweredWithARefusal) {
  const std::string s(kSecret);
  const std::string p(kPageSecret);
  const std::string other = "BBBBBBBBBBBBBBBBBBBBBBBBBB";
  const std::string key = "CCCCCCCCCCCCCCCCCCCCCCCCCC";
  const std::string refusal = "__velk.receive('" + key + R"(','[{"t":"refused"}]'))";
  // The answer to an introduction heard: no document here is trusted.
  auto answer = [](std::string_view k) { return "eval " + batchScript(k, {trustMessage(false)}); };
  struct Step {
    const char* label;
    std::string text;  // the whole message; "" commits a navigation instead
    Lines calls;       // what the native window was asked
  };
  const std::vector<Step> steps{
      {"the current document introduces itself", s + hello(p, kPageKey), {answer(kPageKey)}},
      {"another document's introduction is refused", s + hello(other, key), {"eval " + refusal}},
      {"its messages are not heard", other + R"({"t":"drag"})", {}},
      {"nor its calls", other + R"({"t":"call","id":1,"k":"x","m":"velk:window.Close","a":[]})", {}},
      {"the current document still is", p + R"({"t":"drag"})", {"start drag"}},
      {"an introduction without a key gets no answer", s + R"({"t":"hello","s":")" + other + R"("})", {}},
      {"nor one with a key of another form", s + hello(other, "key"), {}},
      {"nor the current document's own second one", p + hello(other, key), {}},
      {"a new document", "", {}},
      {"its introduction is heard", s + hello(other, key), {answer(key)}},
      {"and so is it", other + R"({"t":"drag"})", {"start drag"}},
  };
  auto w = pageWindow();
  for (const Step& step : steps) {
    SCOPED_TRACE(step.label);
    calls->clear();
    if (step.text.empty()) {
      w->handler->NavigationCommitted("https://app.org/next");
    } else {
      w->handler->Message(step.text);
    }
    mainLoop().Drain();
    EXPECT_EQ(*calls, step.calls);
  }
}

// A gate that the test's service waits at, and the calls that reached it.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  int waiting = 0;
  int most = 0;  // the most calls ever waiting at once
};
Gate& gate() {
  static Gate* g = new Gate();
  return *g;
}
void bindBridgeTest() {
  static const bool bound = [] {
    Service s("BridgeTest");
    s.Method("Wait", [](std::string v) {
      Gate& g = gate();
      std::unique_lock lock(g.mu);
      ++g.waiting;
      g.most = std::max(g.most, g.waiting);
      g.cv.notify_all();
      g.cv.wait(lock, [&] { return g.open; });
      --g.waiting;
      return v;
    });
    s.Method("Ping", [] { return std::string("pong"); });
    s.Method("Length", [](base::json::Raw v) { return static_cast<std::int64_t>(v.text.size()); });
    EXPECT_FALSE(Bind("", std::move(s)));
    return true;
  }();
  (void)bound;
}
void setGate(bool open) {
  Gate& g = gate();
  std::lock_guard lock(g.mu);
  g.open = open;
  if (open) g.cv.notify_all();
}
bool waitForWaiting(int n, std::chrono::seconds limit = std::chrono::seconds(30)) {
  Gate& g = gate();
  std::unique_lock lock(g.mu);
  return g.cv.wait_for(lock, limit, [&] { return g.waiting >= n; });
}

// Opens the gate when the test ends, however it ends: calls left waiting
// would hold up the tests after it.
struct openGateAtEnd {
  ~openGateAtEnd() { setGate(true); }
};

// Polls `until` for up to 30 s; false when it never held.
bool eventually(const std::function<bool()>& until) {
  for (int i = 0; i < 30000; ++i) {
    if (until()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return false;
}

// A reply, channel value or event meant for a document is never delivered
// to the one that follows it: whether the answer comes after the commit, or
// was already queued with its flush pending.
TEST_F(BridgeTest, WhatWasMeantForADocumentDiesWithIt) {
  bindBridgeTest();
  setGate(false);
  FakeNativeWindow* n = nullptr;
  auto w = pageWindow(&n);
  n->dropped = {"/secret/plans.txt"};
  w->ownFiles = {"/app/index.html"};  // the program loaded it
  w->handler->NavigationCommitted("file:///app/index.html");
  ASSERT_TRUE(w->trusted);

  // A call still running when the window moves on.
  message(*w, R"({"t":"call","id":1,"k":"trusted","m":"BridgeTest.Wait","a":["the secret"]})");
  // A file dropped on the trusted page while it loads: its event is held.
  message(*w, R"({"t":"drop","x":1,"y":2})");
  ASSERT_TRUE(waitForWaiting(1));
  // A reply and a channel value queued, their flush not yet run.
  w->enqueue(forDocument(encodeReply(2, "trusted", R"("queued")"), w->pageContext()), false);
  w->enqueue(velk::message{R"({"t":"chan","c":1,"k":"trusted","p":)", R"("value")", "}", w->pageContext().Ctx}, false);
  w->handler->NavigationCommitted("https://evil.org/");
  ASSERT_FALSE(w->trusted);
  setGate(true);
  // The untrusted document starts; its own call is answered (refused).
  message(*w, R"({"t":"dom-ready"})");
  message(*w, R"({"t":"call","id":1,"k":"evil","m":"BridgeTest.Wait","a":["x"]})");
  std::string all;
  for (int i = 0; i < 200; ++i) {
    for (const std::string& e : evals()) all += e + "\n";
    calls->clear();
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  EXPECT_EQ(all.find("the secret"), std::string::npos) << all;
  EXPECT_EQ(all.find("queued"), std::string::npos) << all;
  EXPECT_EQ(all.find("value"), std::string::npos) << all;
  EXPECT_EQ(all.find("plans"), std::string::npos) << all;
  EXPECT_NE(all.find(R"({"t":"reply","id":1,"k":"evil","ok":false)"), std::string::npos) << all;
}

// Events queued before the window's first document are that document's.
TEST_F(BridgeTest, EventsBeforeTheFirstDocumentReachIt) {
  auto w = pageWindow();
  w->enqueue(*encodeRawEvent("early", "1"), true);
  w->handler->NavigationCommitted("about:blank");
  message(*w, R"({"t":"dom-ready"})");
  Lines sent = evals();
  ASSERT_EQ(sent.size(), 1u);
  EXPECT_TRUE(sent[0].starts_with(R"(__velk.receive([{"t":"event","n":"early","p":1})")) << sent[0];
}

// How many times `what` occurs in the batches of `evals`.
size_t occurrences(const Lines& evals, std::string_view what) {
  size_t n = 0;
  for (const std::string& e : evals) {
    for (size_t at = e.find(what); at != std::string::npos; at = e.find(what, at + 1)) ++n;
  }
  return n;
}

// A burst of calls runs no more calls of a page at once than a page may
// have; the calls past them wait in the window's queue and are all
// answered as the running ones end. Only past the queue's bound is a call
// refused, at once and with an answer, and the page's handler never throws.
TEST_F(BridgeTest, ABurstOfCallsWaitsItsTurn) {
  bindBridgeTest();
  ASSERT_TRUE(eventually([] { return pageCalls().Running() == 0; }));
  setGate(false);
  openGateAtEnd opens;
  auto w = pageWindow();
  w->ownFiles = {"/app/index.html"};  // the program loaded it
  w->handler->NavigationCommitted("file:///app/index.html");
  message(*w, R"({"t":"dom-ready"})");
  mainLoop().Drain();
  calls->clear();
  struct Row {
    const char* label;
    size_t calls;
    size_t refused;
  };
  const Row rows[] = {
      {"a burst of a thousand", 1000, 0},
      {"past the queue", kWindowCalls + kWindowQueuedCalls + 50, 50},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    setGate(false);
    gate().most = 0;
    calls->clear();
    for (size_t i = 1; i <= r.calls; ++i) {
      EXPECT_NO_THROW(message(*w, fmt::format(R"({{"t":"call","id":{},"k":"k","m":"BridgeTest.Wait","a":["v{}"]}})", i, i)));
    }
    // Nothing waits for a thread: the refusals are all there already.
    EXPECT_EQ(occurrences(evals(), "too many calls in progress"), r.refused);
    ASSERT_TRUE(waitForWaiting(static_cast<int>(kWindowCalls)));
    EXPECT_EQ(pageCalls().Queued(), r.calls - r.refused - kWindowCalls);
    EXPECT_LE(pageCalls().Threads(), kCalls);
    calls->clear();
    setGate(true);
    size_t answered = 0;
    for (int i = 0; i < 30000 && answered < r.calls - r.refused; ++i) {
      answered += occurrences(evals(), R"("ok":true)");
      calls->clear();
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    EXPECT_EQ(answered, r.calls - r.refused);
    EXPECT_EQ(gate().most, static_cast<int>(kWindowCalls));
    EXPECT_TRUE(eventually([] { return pageCalls().Running() == 0 && pageCalls().Bytes() == 0; }));
  }
}

// A trusted page's call that cannot be decoded, its head intact, is
// answered with a failure: the page's promise ends.
TEST_F(BridgeTest, ACallThatCannotBeDecodedIsAnswered) {
  FakeNativeWindow* n = nullptr;
  auto w = readyPageWindow(&n);
  ASSERT_TRUE(w->trusted);
  const std::string deep = std::string(20000, '[') + std::string(20000, ']');
  struct Row {
    const char* label;
    std::string args;
  };
  const Row rows[] = {
      {"arguments nested 20,000 deep", "[" + deep + "]"},
      {"four megabytes of brackets", std::string(size_t{4} << 20, '[')},
  };
  int id = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    n->calls->clear();
    ++id;
    message(*w, fmt::format(R"({{"t":"call","id":{},"k":"lk","m":"Files.Read","a":)", id) + r.args + "}");
    const std::string want = fmt::format(R"({{"t":"reply","id":{},"k":"lk","ok":false,"e":"velk: the call cannot be read: )", id);
    EXPECT_TRUE(eventually([&] { return occurrences(rawEvals(), want) == 1; })) << (evals().empty() ? "" : evals()[0]);
  }
}

// Calls that wait for as long as their page wants (long polls, streams),
// and the calls waiting behind them, hold up no call of another window: its
// Ping is answered at once.
TEST_F(BridgeTest, LongCallsInOneWindowLeaveAnotherAnswered) {
  bindBridgeTest();
  ASSERT_TRUE(eventually([] { return pageCalls().Running() == 0; }));
  setGate(false);
  openGateAtEnd opens;
  FakeNativeWindow* n1 = nullptr;
  FakeNativeWindow* n2 = nullptr;
  auto w1 = readyPageWindow(&n1);
  auto w2 = readyPageWindow(&n2);
  mainLoop().Drain();
  constexpr int kLong = static_cast<int>(kWindowCalls) + 64;
  for (int i = 1; i <= kLong; ++i) {
    message(*w1, fmt::format(R"({{"t":"call","id":{},"k":"k","m":"BridgeTest.Wait","a":["long"]}})", i));
  }
  EXPECT_TRUE(waitForWaiting(static_cast<int>(kWindowCalls), std::chrono::seconds(10)))
      << "the window runs all the calls it may";
  EXPECT_EQ(pageCalls().Queued(), 64u);

  n2->calls->clear();
  auto sent = std::chrono::steady_clock::now();
  message(*w2, R"({"t":"call","id":1,"k":"k","m":"BridgeTest.Ping","a":[]})");
  bool answered = false;
  while (!answered && std::chrono::steady_clock::now() - sent < std::chrono::milliseconds(100)) {
    mainLoop().Drain();
    for (const std::string& c : *n2->calls) answered = answered || c.find(R"("ok":true,"v":"pong")") != std::string::npos;
    std::this_thread::yield();
  }
  EXPECT_TRUE(answered) << "the Ping of window 2 was not answered within 100 ms";

  setGate(true);
  size_t done = 0;
  for (int i = 0; i < 10000 && done < kLong; ++i) {
    mainLoop().Drain();
    done = 0;
    done = occurrences(*n1->calls, R"("ok":true,"v":"long")");
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  EXPECT_EQ(done, static_cast<size_t>(kLong));
}

// The bytes the calls of a page, and of every page, hold until they end
// are bounded: a call past the budget is refused at once with an answer
// saying why, and the budget comes back as calls end.
TEST_F(BridgeTest, CallsPastTheByteBudgetAreRefusedAtOnce) {
  bindBridgeTest();
  ASSERT_TRUE(eventually([] { return pageCalls().Running() == 0; }));
  setGate(false);
  openGateAtEnd opens;
  FakeNativeWindow* n1 = nullptr;
  FakeNativeWindow* n2 = nullptr;
  auto w1 = readyPageWindow(&n1);
  auto w2 = readyPageWindow(&n2);
  mainLoop().Drain();
  n1->calls->clear();
  n2->calls->clear();
  auto call = [](int id) {
    return fmt::format(R"({{"t":"call","id":{},"k":"k","m":"BridgeTest.Wait","a":["{}"]}})", id,
                       std::string(600, 'x'));
  };
  // Budgets of two and a half calls a window and three and a half in all
  // (the real ones are hundreds of MiB).
  const size_t size = call(1).size();
  callLimits limits{.Calls = kCalls, .OwnerCalls = kWindowCalls, .Bytes = size * 7 / 2, .OwnerBytes = size * 5 / 2};
  pageCalls().SetLimits(limits);
  struct restore {
    ~restore() { pageCalls().SetLimits(callLimits{}); }
  } restore_limits;

  message(*w1, call(1));
  message(*w1, call(2));
  message(*w1, call(3));  // past the window's budget
  message(*w2, call(1));
  message(*w2, call(2));  // past the process's budget
  const std::string refusal = fmt::format(R"("ok":false,"e":"{}")", ErrTooMuchCallData.Text());
  mainLoop().Drain();
  EXPECT_EQ(occurrences(*n1->calls, R"("id":3,"k":"k",)" + refusal), 1u) << "the window's budget";
  EXPECT_EQ(occurrences(*n2->calls, R"("id":2,"k":"k",)" + refusal), 1u) << "the process's budget";
  EXPECT_TRUE(waitForWaiting(3)) << "the calls within the budgets run";

  setGate(true);
  EXPECT_TRUE(eventually([] {
    mainLoop().Drain();
    return pageCalls().Running() == 0;
  }));
  mainLoop().Drain();
  EXPECT_EQ(pageCalls().Bytes(), 0u);
  EXPECT_EQ(occurrences(*n1->calls, R"("ok":true)"), 2u);
  EXPECT_EQ(occurrences(*n2->calls, R"("ok":true)"), 1u);
  // Ended calls gave their bytes back: the refused calls now run.
  message(*w1, call(3));
  message(*w2, call(2));
  EXPECT_TRUE(eventually([&] {
    mainLoop().Drain();
    return occurrences(*n1->calls, R"("ok":true)") == 3 && occurrences(*n2->calls, R"("ok":true)") == 2;
  }));
}

// What a page too long to be worth reading sends is refused before its
// body is parsed: an untrusted page's call is answered from its head alone
// (its body is not even JSON here), and a non-call message is ignored.
TEST_F(BridgeTest, LongMessagesAreRefusedUnread) {
  auto w = pageWindow();
  message(*w, R"({"t":"dom-ready"})");
  mainLoop().Drain();
  calls->clear();
  std::string junk(size_t{8} << 20, '[');
  message(*w, R"({"t":"call","id":9,"k":"lk","m":"Files.Read","a":)" + junk);
  EXPECT_EQ(evals(), (Lines{R"(__velk.receive([{"t":"reply","id":9,"k":"lk","ok":false,"e":)"
                            R"("velk: this page may not call the program's methods: add its origin to )"
                            R"(PageOptions.TrustedOrigins"}]))"}));
  calls->clear();
  message(*w, R"({"t":"drag")" + std::string(kMaxPageMessage, ' ') + "}");
  EXPECT_TRUE(calls->empty()) << (*calls)[0];

  // A trusted page's call beyond the limit is refused, not run.
  w->trusted = true;
  std::string huge(kMaxCallMessage, ' ');
  message(*w, R"({"t":"call","id":10,"k":"lk","m":"Files.Read","a":[)" + huge + "]}");
  EXPECT_EQ(evals(), (Lines{fmt::format(R"(__velk.receive([{{"t":"reply","id":10,"k":"lk","ok":false,"e":)"
                                        R"("velk: the call is longer than {} bytes"}}]))",
                                        kMaxCallMessage)}));
}

// What decoding a call builds counts against the budget of its page's
// calls before it is built: the budget takes a call to hold about twice its
// message, which a long string does, but short values build many times
// their length. A call whose decoding alone would pass the page's budget is
// refused unread, with an answer saying why; one that would pass what the
// calls in progress leave is refused as they are; the rest run, and every
// byte comes back when they end.
TEST_F(BridgeTest, WhatDecodingACallBuildsCountsAgainstTheBudget) {
  bindBridgeTest();
  ASSERT_TRUE(eventually([] { return pageCalls().Running() == 0; }));
  setGate(false);
  openGateAtEnd opens;
  FakeNativeWindow* n = nullptr;
  auto w = readyPageWindow(&n);
  mainLoop().Drain();
  pageCalls().SetLimits(callLimits{.Bytes = size_t{4} << 20, .OwnerBytes = size_t{1} << 20});
  struct restore {
    ~restore() { pageCalls().SetLimits(callLimits{}); }
  } restore_limits;
  auto list = [](std::string_view item, size_t bytes) {
    std::string out = "[";
    while (out.size() < bytes) out += std::string(item) + ",";
    out.back() = ']';
    return out;
  };
  auto call = [](int id, std::string_view method, const std::string& arg) {
    return fmt::format(R"({{"t":"call","id":{},"k":"k","m":"BridgeTest.{}","a":[{}]}})", id, method, arg);
  };
  const std::string too_large = R"("ok":false,"e":"velk: the call's arguments would take )";
  const std::string no_room = fmt::format(R"("ok":false,"e":"{}")", ErrTooMuchCallData.Text());
  struct Row {
    const char* label;
    std::string arg;
    bool waiting;      // a call holding 700 KiB runs meanwhile
    std::string want;  // in the answer
  };
  const Row rows[] = {
      {"100 KiB of empty objects", list("{}", 100 << 10), false, too_large},
      {"100 KiB of empty lists", list("[]", 100 << 10), false, too_large},
      {"a string of 512 KiB", "\"" + std::string(512 << 10, 'x') + "\"", false, R"("ok":true)"},
      {"32 KiB of one-digit numbers", list("1", 32 << 10), false, R"("ok":true)"},
      {"the same while 700 KiB are held", list("1", 32 << 10), true, no_room},
  };
  int id = 0;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    if (r.waiting) {
      setGate(false);
      message(*w, call(++id, "Wait", "\"" + std::string(700 << 10, 'w') + "\""));
      ASSERT_TRUE(waitForWaiting(1));
    }
    n->calls->clear();
    message(*w, call(++id, "Length", r.arg));
    const std::string answer = fmt::format(R"({{"t":"reply","id":{},"k":"k",)", id) + r.want;
    EXPECT_TRUE(eventually([&] { return occurrences(evals(), answer) == 1; }))
        << (evals().empty() ? std::string("no answer") : evals()[0].substr(0, 300));
    setGate(true);
    EXPECT_TRUE(eventually([] { return pageCalls().Running() == 0 && pageCalls().Bytes() == 0; }))
        << pageCalls().Bytes() << " bytes still held";
  }
}

}  // namespace
}  // namespace velk
