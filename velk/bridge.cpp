// The page bridge protocol: page messages in (the document's secret, then a
// JSON object naming its kind; the window's secret only introduces a
// document), batches of messages out (one evaluation of
// __velk.receive('<the document's key>','<the batch as JSON text>') per
// flush, read only by the document that key belongs to), events held until
// the document's DOM is ready, messages that die with their document, calls
// handed to the call pool, and the scripts installed in every page.
#include "velk/bridge.h"

#include <algorithm>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/json_read.h"
#include "base/log.h"
#include "base/strings.h"
#include "velk/call_pool.h"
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
  std::string s;
  std::string r;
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
      base::json::F("n", &velk::pageMessage::n), base::json::F("k", &velk::pageMessage::k),
      base::json::F("s", &velk::pageMessage::s), base::json::F("r", &velk::pageMessage::r)};
};

template <>
struct base::json::Describe<velk::callMessage> {
  static constexpr auto fields = std::tuple{
      base::json::F("id", &velk::callMessage::ID), base::json::F("k", &velk::callMessage::Key),
      base::json::F("m", &velk::callMessage::Method), base::json::F("a", &velk::callMessage::Args)};
};

namespace velk {

std::string pageMessageHandler() { return "velk" + randomBase32(26); }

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

namespace {

// Counts what a tree of values built from the parser's events takes: each
// value's place in its array or object (16 bytes, up to twice that as an
// array grows), a member's entry and name, a string's own record and text,
// an array's or object's list.
class decodedSize {
 public:
  using Value = base::json::Value;
  static constexpr size_t kSlot = 32;
  static constexpr size_t kMember = 48;
  static constexpr size_t kString = 48;
  static constexpr size_t kList = 40;
  // The most one byte of JSON text builds: "{}," a list and a slot in three bytes.
  static constexpr size_t kPerByte = (kSlot + kList + 2) / 3;

  static size_t text(size_t n) { return n > 15 ? n + 1 + 16 : 0; }  // beyond the short-string buffer

  bool null() { return add(kSlot); }
  bool boolean(bool) { return add(kSlot); }
  bool number_integer(Value::number_integer_t) { return add(kSlot); }
  bool number_unsigned(Value::number_unsigned_t) { return add(kSlot); }
  bool number_float(Value::number_float_t, const std::string&) { return add(kSlot); }
  bool string(std::string& v) { return add(kSlot + kString + text(v.size())); }
  bool binary(Value::binary_t&) { return false; }
  bool start_object(size_t) { return open(); }
  bool key(std::string& k) { return add(kMember + text(k.size())); }
  bool end_object() { return close(); }
  bool start_array(size_t) { return open(); }
  bool end_array() { return close(); }
  bool parse_error(size_t at, const std::string&, const nlohmann::detail::exception&) {
    stopped_at = at;
    return false;
  }

  size_t bytes = 0;
  size_t stopped_at = 0;
  // Nested deeper than the reader takes: it refuses the text before it
  // builds anything.
  bool too_deep = false;

 private:
  // As deep as the JSON reader reads.
  static constexpr int kMaxDepth = 10000;

  bool add(size_t n) {
    bytes += n;
    return true;
  }
  bool open() {
    if (++depth_ > kMaxDepth) {
      too_deep = true;
      return false;
    }
    return add(kSlot + kList);
  }
  bool close() {
    --depth_;
    return true;
  }
  int depth_ = 0;
};

}  // namespace

size_t decodedCallBytes(std::string_view body) {
  decodedSize count;
  bool read = false;
  try {
    read = decodedSize::Value::sax_parse(body.begin(), body.end(), &count);
  } catch (const std::exception&) {
    read = false;
  }
  if (!read && !count.too_deep) {
    // What the reader makes of the rest (it mends bytes that are not UTF-8
    // and reads on) is not known here: the most it could build.
    size_t at = std::min(count.stopped_at, body.size());
    count.bytes += (body.size() - at) * decodedSize::kPerByte;
  }
  return count.bytes;
}

base::Error tooLargeToDecode(size_t bytes) {
  return base::Errorf("velk: the call's arguments would take {} MiB to decode, more than a page's calls may hold",
                      (bytes + (size_t{1} << 20) - 1) >> 20);
}

base::Error untrustedCall() {
  return base::Error::New(
      "velk: this page may not call the program's methods: add its origin to PageOptions.TrustedOrigins");
}

base::Error tooLongCall() { return base::Errorf("velk: the call is longer than {} bytes", kMaxCallMessage); }

message trustMessage(bool trusted) {
  message m;
  if (trusted) {
    m.head = fmt::format(R"({{"t":"trust","ok":true,"max":{},"e":)", kMaxCallMessage);
    base::json::AppendString(m.value, tooLongCall().Text());
  } else {
    m.head = R"({"t":"trust","ok":false,"e":)";
    base::json::AppendString(m.value, untrustedCall().Text());
  }
  m.tail = "}";
  return m;
}

// ---- Scripts ------------------------------------------------------------------------------

std::string Window::bridgeScript() {
  std::int64_t window_id = top().id;
  return bridge::Script(bridge::Config{.Platform = std::string(bridgePlatform()),
                                       .WindowID = window_id,
                                       .Version = std::string(bridge::kVersion),
                                       .Secret = secret,
                                       .Locale = appLocale(),
                                       .Dir = appRightToLeft() ? "rtl" : "ltr",
                                       .Handler = messageHandler});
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

// ---- Calls of pages ------------------------------------------------------------------------

std::optional<callHead> readCallHead(std::string_view b) {
  if (!b.starts_with(kCallPrefix)) return std::nullopt;
  b.remove_prefix(kCallPrefix.size());
  constexpr std::string_view kID = R"("id":)";
  if (!b.starts_with(kID)) return std::nullopt;
  b.remove_prefix(kID.size());
  callHead h;
  const char* end = b.data() + std::min<size_t>(b.size(), 20);
  std::from_chars_result r = std::from_chars(b.data(), end, h.ID);
  if (r.ec != std::errc() || r.ptr == b.data()) return std::nullopt;
  b.remove_prefix(static_cast<size_t>(r.ptr - b.data()));
  constexpr std::string_view kKey = R"(,"k":")";
  if (!b.starts_with(kKey)) return std::nullopt;
  b.remove_prefix(kKey.size());
  size_t close = b.substr(0, 256).find('"');
  if (close == std::string_view::npos) return std::nullopt;
  for (char c : b.substr(0, close)) {
    if (c == '\\' || static_cast<unsigned char>(c) < 0x20) return std::nullopt;
  }
  h.Key = std::string(b.substr(0, close));
  return h;
}

base::Error malformedCall(const base::Error& cause) {
  return base::Wrapf(cause, "velk: the call cannot be read: {}", cause);
}

namespace {

// Whether `s` can be a document's own secret: the window secret's length
// and alphabet.
bool isSecret(std::string_view s) {
  if (s.size() != 26) return false;
  for (char c : s) {
    if (!((c >= 'A' && c <= 'Z') || (c >= '2' && c <= '7'))) return false;
  }
  return true;
}

}  // namespace

// ---- Page to program ------------------------------------------------------------------------

void Window::handleMessage(const std::string& s) {
  // Nothing a page sends may end the program: whatever goes wrong with one
  // message is logged and the message dropped.
  try {
    pageMessageIn(s);
  } catch (const std::exception& e) {
    base::Logf("velk: page message of window {}: {}", id, e.what());
  } catch (...) {
    base::Logf("velk: page message of window {}: unknown exception", id);
  }
}

void Window::pageMessageIn(const std::string& s) {
  std::string_view b;
  if (!docSecret.empty()) {
    // The document introduced itself: only its own secret is heard. The
    // window's secret, whoever may have learnt it, opens nothing now; the
    // introduction of another document is answered with a refusal.
    if (!s.starts_with(docSecret)) {
      if (!secret.empty() && s.starts_with(secret)) refuseIntroduction(std::string_view(s).substr(secret.size()));
      return;
    }
    b = std::string_view(s).substr(docSecret.size());
  } else {
    if (secret.empty() || !s.starts_with(secret)) return;
    b = std::string_view(s).substr(secret.size());
  }
  if (b.size() > kCallPrefix.size() && b.starts_with(kCallPrefix)) {
    pageCall(b);
    return;
  }
  if (b.size() > kMaxPageMessage) return;
  pageMessage m;
  if (base::json::Unmarshal(b, m, {.ExactNames = true})) return;
  if (m.t == "hello") {
    // The first document-start message: the document's own secret, and the
    // key the batches meant for it carry. Only the first of a document
    // counts; no frame can speak before the document's own start-up script
    // has.
    if (docSecret.empty() && isSecret(m.s) && isSecret(m.r) && m.s != secret && m.r != secret && m.r != m.s) {
      docSecret = m.s;
      docKey = m.r;
      // The document holds its calls until it hears whether they would
      // run: what the program would refuse then never reaches it.
      enqueue(forDocument(trustMessage(trusted), pageContext()), false);
    }
  } else if (m.t == "drag") {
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

void Window::refuseIntroduction(std::string_view b) {
  if (b.size() > kMaxPageMessage || !native) return;
  pageMessage m;
  if (base::json::Unmarshal(b, m, {.ExactNames = true}) || m.t != "hello" || !isSecret(m.r)) return;
  // A document the window shows without having loaded it (a javascript:
  // address replaced the page): the program hears none of it, and tells it
  // so, so that its calls fail instead of waiting for ever.
  native->Eval(batchScript(m.r, {message{R"({"t":"refused"})", {}, {}, {}}}));
}

void Window::pageCall(std::string_view b) {
  CallContext ctx = pageContext();
  bool trusted_now = trusted;
  // Refusals are decided from the call's head alone: an untrusted page's
  // call, or one too long, costs no parse of its body.
  if (!trusted_now || b.size() > kMaxCallMessage) {
    std::optional<callHead> head = readCallHead(b);
    if (!head && b.size() <= kMaxPageMessage) {
      base::Result<callMessage> call = decodeCall(b);
      if (call) head = callHead{call->ID, call->Key};
    }
    if (!head) {
      base::Logf("velk: malformed call from window {}", id);
      return;
    }
    base::Error why = trusted_now ? tooLongCall() : untrustedCall();
    enqueue(forDocument(encodeFailure(head->ID, head->Key, why.Text()), ctx), false);
    return;
  }
  std::shared_ptr<Window> self = shared_from_this();
  auto body = std::make_shared<std::string>(b);
  base::Error refused = pageCalls().Run(this, b.size(), [self, ctx, body]() mutable {
    handleCall(self, std::move(ctx), std::move(*body), true);
  });
  if (!refused) return;
  // Past the limits of calls in progress: this one is answered at once, unrun.
  if (std::optional<callHead> head = readCallHead(*body)) {
    enqueue(forDocument(encodeFailure(head->ID, head->Key, refused.Text()), ctx), false);
  } else {
    base::Logf("velk: malformed call from window {}", id);
  }
}

// ---- Program to page ------------------------------------------------------------------------

void Window::enqueue(message m, bool hold) {
  if (showsContent()) return;
  if (m.doc.Done()) return;  // its document is gone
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

namespace {

// Appends `text` inside a single-quoted script string: the page reads the
// very text back and parses it as JSON.
void appendQuoted(std::string& out, std::string_view text) {
  for (size_t i = 0; i < text.size(); ++i) {
    char c = text[i];
    switch (c) {
      case '\\':
        out += "\\\\";
        break;
      case '\'':
        out += "\\'";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        // U+2028 and U+2029 end a line in older script engines.
        if (c == '\xe2' && i + 2 < text.size() && text[i + 1] == '\x80' &&
            (text[i + 2] == '\xa8' || text[i + 2] == '\xa9')) {
          out += text[i + 2] == '\xa8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += c;
        }
    }
  }
}

}  // namespace

std::string batchScript(std::string_view key, const std::vector<message>& batch) {
  size_t n = 64 + key.size();
  for (const message& m : batch) n += m.size() + m.size() / 16 + 1;
  std::string text;
  text.reserve(n);
  // The batch travels as JSON text that the page parses: written as script
  // source, a member named "__proto__" would set a prototype instead. The
  // key comes first: the page compares it before it reads anything else.
  text += "__velk.receive('";
  text += key;
  text += "','[";
  for (size_t i = 0; i < batch.size(); ++i) {
    if (i > 0) text += ',';
    appendQuoted(text, batch[i].head);
    appendQuoted(text, batch[i].value);
    appendQuoted(text, batch[i].tail);
  }
  text += "]')";
  return text;
}

std::optional<std::string> batchText(std::string_view script) {
  constexpr std::string_view kOpen = "__velk.receive('";
  constexpr std::string_view kBetween = "','";
  constexpr std::string_view kClose = "')";
  if (!script.starts_with(kOpen) || !script.ends_with(kClose)) return std::nullopt;
  script = script.substr(kOpen.size(), script.size() - kOpen.size() - kClose.size());
  size_t between = script.find(kBetween);
  if (between == std::string_view::npos || !isSecret(script.substr(0, between))) return std::nullopt;
  script.remove_prefix(between + kBetween.size());
  std::string out;
  out.reserve(script.size());
  for (size_t i = 0; i < script.size(); ++i) {
    if (script[i] != '\\') {
      out += script[i];
      continue;
    }
    if (++i == script.size()) return std::nullopt;
    switch (script[i]) {
      case 'n':
        out += '\n';
        break;
      case 'r':
        out += '\r';
        break;
      case 'u':
        if (script.substr(i + 1, 4) == "2028") {
          out += "\u2028";
        } else if (script.substr(i + 1, 4) == "2029") {
          out += "\u2029";
        } else {
          return std::nullopt;
        }
        i += 4;
        break;
      default:
        out += script[i];
    }
  }
  return out;
}

void Window::flush() {
  std::vector<message> batch;
  {
    std::lock_guard lock(outMu);
    batch.swap(outbox);
    flushing = false;
  }
  // Replies and channel traffic of a document that has gone die with it.
  std::erase_if(batch, [](const message& m) { return m.doc.Done(); });
  // The batch is bound to the document that introduced itself last: the
  // evaluation runs in whatever document the page shows when it arrives,
  // and any other document drops it unread. Before an introduction there
  // is no one to send it to.
  if (!native || batch.empty() || docKey.empty()) return;
  native->Eval(batchScript(docKey, batch));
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
  docSecret.clear();
  docKey.clear();
  std::lock_guard lock(outMu);
  domReady = false;
  // What was queued for the document that has gone is not for the new one.
  // Events held for the first document, before any was shown, are its own.
  outbox.clear();
  if (documents++ > 0) held.clear();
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
