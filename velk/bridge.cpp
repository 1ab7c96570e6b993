// The page bridge protocol: page messages in (the secret, then a JSON object
// naming its kind), batches of messages out (one evaluation of
// __velk.receive([...]) per flush), events held until the document's DOM is
// ready, and the scripts installed in every page.
#include "velk/bridge.h"

#include <thread>
#include <utility>
#include <vector>

#include "base/json_read.h"
#include "base/log.h"
#include "base/strings.h"
#include "velk/locale.h"
#include "velk/mainthread.h"
#include "velk/modules.h"

namespace velk {

namespace {

// Every member a non-call page message may carry.
struct pageMessage {
  std::string t;
  double x = 0;
  double y = 0;
  std::int64_t c = 0;
  std::int64_t n = 0;
  std::string k;
};

constexpr std::string_view kCallPrefix = R"({"t":"call",)";
constexpr std::string_view kEventPrefix = R"(window.__velk&&window.__velk.receive({"t":"event","n":)";

}  // namespace
}  // namespace velk

template <>
struct base::json::Describe<velk::pageMessage> {
  static constexpr auto fields = std::tuple{
      base::json::F("t", &velk::pageMessage::t), base::json::F("x", &velk::pageMessage::x),
      base::json::F("y", &velk::pageMessage::y), base::json::F("c", &velk::pageMessage::c),
      base::json::F("n", &velk::pageMessage::n), base::json::F("k", &velk::pageMessage::k)};
};

template <>
struct base::json::Describe<velk::callMessage> {
  static constexpr auto fields = std::tuple{
      base::json::F("id", &velk::callMessage::ID), base::json::F("k", &velk::callMessage::Key),
      base::json::F("m", &velk::callMessage::Method), base::json::F("a", &velk::callMessage::Args)};
};

namespace velk {

std::string_view bridgePlatform() {
#if defined(__APPLE__)
  return "darwin";
#else
  return "linux";
#endif
}

base::Result<message> encodeRawEvent(std::string_view name, std::string_view payload_json) {
  if (base::Result<base::json::Value> v = base::json::Parse(payload_json); !v) {
    return std::unexpected(
        base::Wrapf(v.error(), "velk: cannot encode event {}: {}", base::Quote(name), v.error()));
  }
  return eventMessage(name, std::string(payload_json));
}

message eventMessage(std::string_view name, std::string payload_json) {
  message m;
  m.head.reserve(32 + name.size());
  m.head += R"({"t":"event","n":)";
  base::json::AppendString(m.head, name);
  m.head += R"(,"p":)";
  m.value = std::move(payload_json);
  m.tail = "}";
  return m;
}

base::Result<message> localeEvent(const std::string& locale) {
  return encodeEvent("velk:locale", bridge::Locale{locale, appRightToLeft() ? "rtl" : "ltr"});
}

std::string preferencesScript() {
  std::string out(kEventPrefix);
  out += R"("velk:preferences","p":)";
  out += MarshalThemePreferences(themeModule().preferences());
  out += "});";
  return out;
}

message encodeReply(std::int64_t id, std::string_view key, std::string_view result_json) {
  message m;
  m.head.reserve(96);
  m.head += R"({"t":"reply","id":)";
  m.head += std::to_string(id);
  m.head += R"(,"k":)";
  base::json::AppendString(m.head, key);
  m.head += R"(,"ok":true,"v":)";
  m.value = result_json.empty() ? std::string("null") : std::string(result_json);
  m.tail = "}";
  return m;
}

message encodeFailure(std::int64_t id, std::string_view key, std::string_view error) {
  message m;
  m.head.reserve(96);
  m.head += R"({"t":"reply","id":)";
  m.head += std::to_string(id);
  m.head += R"(,"k":)";
  base::json::AppendString(m.head, key);
  m.head += R"(,"ok":false,"e":)";
  base::json::AppendString(m.value, error);
  m.tail = "}";
  return m;
}

base::Result<callMessage> decodeCall(std::string_view body) {
  callMessage c;
  BASE_RETURN_IF_ERROR(base::json::Unmarshal(body, c, {.ExactNames = true}));
  return c;
}

base::Error untrustedCall() {
  return base::Error::New(
      "velk: this page may not call the program's methods: add its origin to PageOptions.TrustedOrigins");
}

// ---- Scripts ------------------------------------------------------------------------------

std::string Window::bridgeScript() {
  std::int64_t window_id = top().id;
  return bridge::Script(bridge::Config{.Platform = std::string(bridgePlatform()),
                                       .WindowID = window_id,
                                       .Version = std::string(bridge::kVersion),
                                       .Secret = secret,
                                       .Locale = appLocale(),
                                       .Dir = appRightToLeft() ? "rtl" : "ltr"});
}

std::vector<platform::UserScript> Window::pageScripts() {
  std::vector<platform::UserScript> scripts;
  scripts.push_back({.Source = bridgeScript()});
  scripts.push_back({.Source = preferencesScript()});
  if (!preload.empty()) scripts.push_back({.Source = preload});
  // No hidden title bar's script: the backend installs its own beside
  // these, with the geometry it knows, and two would send the event twice
  // per document.
  return scripts;
}

// ---- Page to program ------------------------------------------------------------------------

void Window::handleMessage(const std::string& s) {
  if (secret.empty() || !s.starts_with(secret)) return;
  std::string_view b = std::string_view(s).substr(secret.size());
  if (b.size() > kCallPrefix.size() && b.starts_with(kCallPrefix)) {
    CallContext ctx = pageContext();
    if (!trusted) {
      // Answered here: a page the window does not trust starts no thread.
      base::Result<callMessage> call = decodeCall(b);
      if (!call) {
        base::Logf("velk: malformed call from window {}: {}", id, call.error());
        return;
      }
      enqueue(encodeFailure(call->ID, call->Key, untrustedCall().Text()), false);
      return;
    }
    std::thread([w = shared_from_this(), ctx = std::move(ctx), body = std::string(b)]() mutable {
      handleCall(w, std::move(ctx), std::move(body), true);
    }).detach();
    return;
  }
  pageMessage m;
  if (base::json::Unmarshal(b, m, {.ExactNames = true})) return;
  if (m.t == "drag") {
    if (native) native->StartDrag();
  } else if (m.t == "drop") {
    if (native) pageFilesDropped(*this, native->DroppedFiles(), m.x, m.y);
  } else if (m.t == "escape") {
    escape();
  } else if (m.t == "chan-ack") {
    channelAck(m.c, m.k, m.n);
  } else if (m.t == "dblclick") {
    if (native) native->TitleBarDoubleClicked();
  } else if (m.t == "dom-ready") {
    {
      std::lock_guard lock(outMu);
      domReady = true;
      for (message& h : held) outbox.push_back(std::move(h));
      held.clear();
    }
    sendTitleBar();
    sendLocale();
    flush();
    onDOMReady.Fire();
    readyToShow();
  } else if (m.t == "chan-close") {
    pageClosedChannel(m.c, m.k);
  }
}

// ---- Program to page ------------------------------------------------------------------------

void Window::enqueue(message m, bool hold) {
  if (showsContent()) return;
  bool post = false;
  {
    std::lock_guard lock(outMu);
    if (hold && !domReady) {
      if (held.size() >= kHeldEvents) held.pop_front();
      held.push_back(std::move(m));
      return;
    }
    outbox.push_back(std::move(m));
    if (!flushing) {
      flushing = true;
      post = true;
    }
  }
  if (!post) return;
  std::weak_ptr<Window> weak = weak_from_this();
  if (!mainLoop().Post([weak] {
        if (std::shared_ptr<Window> w = weak.lock()) w->flush();
      })) {
    std::lock_guard lock(outMu);
    flushing = false;  // the loop has stopped: nothing will send these
  }
}

void Window::flush() {
  std::vector<message> batch;
  {
    std::lock_guard lock(outMu);
    batch.swap(outbox);
    flushing = false;
  }
  if (!native || batch.empty()) return;
  size_t n = 64;
  for (const message& m : batch) n += m.size() + 1;
  std::string text;
  text.reserve(n);
  text += "__velk.receive([";
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) text += ',';
    text += batch[i].head;
    text += batch[i].value;
    text += batch[i].tail;
  }
  text += "])";
  native->Eval(text);
}

void Window::sendLocale() {
  if (base::Result<message> m = localeEvent(appLocale())) enqueue(std::move(*m), true);
}

void Window::sendTitleBar() {
  if (!hiddenTitleBar || !native || showsContent()) return;
  platform::TitleBar t = native->TitleBar();
  double zoom = native->Zoom();
  if (!(zoom > 0)) zoom = 1;
  bridge::TitleBar p{static_cast<double>(t.Height) / zoom, static_cast<double>(t.Left) / zoom,
                     static_cast<double>(t.Right) / zoom};
  if (base::Result<message> m = encodeEvent("velk:title-bar", p)) enqueue(std::move(*m), true);
}

void Window::sendPreferences(const ThemePreferences& prefs, const std::string& script) {
  if (!native || showsContent() || userScripts.size() < 2 || userScripts[1].Source == script) return;
  std::vector<platform::UserScript> scripts = userScripts;
  scripts[1].Source = script;
  userScripts = scripts;
  native->SetUserScripts(scripts);
  if (base::Result<message> m = encodeRawEvent("velk:preferences", MarshalThemePreferences(prefs))) {
    enqueue(std::move(*m), true);
  }
}

void Window::pageNavigated() {
  std::lock_guard lock(outMu);
  domReady = false;
}

// ---- Broadcasts -----------------------------------------------------------------------------

void sendPreferences() {
  std::vector<std::shared_ptr<Window>> pages;
  for (const std::shared_ptr<Window>& w : pageWindows()) {
    if (!w->showsContent() && w->native) pages.push_back(w);
  }
  if (pages.empty()) return;
  ThemePreferences prefs = themeModule().preferences();
  std::string script = preferencesScript();
  for (const std::shared_ptr<Window>& w : pages) w->sendPreferences(prefs, script);
}

void pagesLocaleChanged(const std::string& locale) {
  base::Result<message> event = localeEvent(locale);
  if (!event) return;
  for (const std::shared_ptr<Window>& w : pageWindows()) {
    if (w->showsContent() || !w->native) continue;
    w->userScripts = w->pageScripts();
    w->native->SetUserScripts(w->userScripts);
    w->enqueue(*event, true);
  }
}

}  // namespace velk
