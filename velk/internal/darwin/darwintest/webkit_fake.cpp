/*
 * Fakes the WebKit, Foundation and printing objects that the backend messages, by registering
 * handlers on a FakeAppKit's runtime. State is kept in maps keyed by object handle, so a test can
 * read it back afterwards. Each handler reaches the single live state through ks, which the
 * constructor sets before it installs anything. Tests build navigation actions, responses,
 * downloads, messages and scheme tasks with the New* methods, then read what the backend did
 * through WebView, Task and LastPrint. Completion blocks for scripts and snapshots wait in queues
 * until CompleteScript or CompleteSnapshot answers them. Misuse of scheme tasks and answer blocks
 * is collected as violations, and the destructor fails the test unless TakeViolations has taken
 * them.
 */
#include "velk/internal/darwin/darwintest/webkit_fake.h"

#include <algorithm>
#include <cstring>
#include <deque>
#include <fstream>
#include <mutex>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_objects.h"
#include "velk/internal/objc/blocks.h"

namespace velk::darwin::darwintest {

using objc::objctest::FakeRuntime;
using objc::objctest::Words;
using fakeobjects::msg;

// webs is keyed by web views, configurations, preference objects and user content controllers
// alike, and WebView joins these entries together. The mutex is recursive because liveTask calls
// violation while its caller already holds the lock.
struct FakeWebKit::state {
  FakeAppKit& appkit;
  explicit state(FakeAppKit& a) : appkit(a) {}
  mutable std::recursive_mutex mu;
  std::vector<std::string> violations;

  Class config = 0, prefs = 0, ucc = 0, script = 0, web = 0, request = 0, response = 0, task = 0, dict = 0,
        stream = 0, action = 0, frame = 0, navResponse = 0, download = 0, message = 0, origin = 0, world = 0,
        printInfo = 0, printOp = 0, view = 0, string = 0, inspector = 0;
  // Kept in the order the web views were initialised.
  std::vector<Handle> webViews;
  std::map<Handle, WebViewState> webs;
  std::map<Handle, Handle> configOf;  // web view -> configuration
  std::map<Handle, Handle> prefsOf, uccOf;  // configuration -> preferences, user content controller
  std::map<Handle, std::string> urlOf;  // web view -> current URL
  struct history {
    bool back = false, forward = false, loading = false;
  };
  std::map<Handle, history> histories;  // web view -> what it answers
  std::map<Handle, Handle> inspectors, inspected;  // web view -> its inspector, and back
  std::map<Handle, WebViewState::Script> scripts;
  std::map<Handle, std::map<std::string, Handle>> dicts;
  std::map<Handle, std::vector<std::string>> dictKeys;
  // First in, first out: each Complete call answers the oldest block it has kept.
  std::deque<Handle> scriptBlocks, snapshotBlocks;
  // Keys are "orientation", "width", "height", and each margin's selector name, such as
  // "setTopMargin:".
  std::map<Handle, std::map<std::string, double>> infoValues;
  std::map<Handle, Handle> infoDict;
  // Replaced by each printOperationWithPrintInfo: and then updated by the operation's setters and
  // its run.
  PrintState last;
  Handle lastOp = 0, sharedInfo = 0;

  // Foundation objects.
  struct requestState {
    std::string url, method;
    std::vector<std::pair<std::string, std::string>> headers;
    std::optional<std::string> body, stream;
  };
  std::map<Handle, requestState> requests;
  // Each stream keeps its bytes and how far reading has got.
  std::map<Handle, std::pair<std::string, std::size_t>> streams;  // bytes, position
  // Lets close count against the scheme task that owns the stream's request.
  std::map<Handle, Handle> streamTask;
  std::map<Handle, TaskState> tasks;
  std::map<Handle, Handle> taskRequest;
  // The fields dictionary was retained when the response was initialised.
  std::map<Handle, std::pair<std::int64_t, Handle>> responses;  // status, fields

  std::map<Handle, Action> actions;
  std::map<Handle, Response> navResponses;
  std::map<Handle, std::string> downloads;
  std::map<Handle, Handle> downloadDelegate;
  struct messageState {
    bool main = true;
    Handle body = 0;
  };
  std::map<Handle, messageState> messages;
  std::map<Handle, bool> frames;
  std::map<Handle, Handle> frameOrigins;  // frame -> its security origin
  struct originState {
    std::string protocol, host;
    std::int64_t port = 0;
  };
  std::map<Handle, originState> origins;
};

namespace {

FakeWebKit* liveKit = nullptr;
FakeWebKit::state* ks = nullptr;

FakeRuntime& rtf() { return FakeRuntime::Current(); }
// Treats a nil handle as empty text, so a missing string or URL reads as "".
std::string text(Handle s) { return s == 0 ? std::string() : FakeAppKit::Current().Text(s); }
Handle str(const std::string& t) { return FakeAppKit::Current().NewString(t); }
Handle made(Class cls, const std::string& name) { return fakeobjects::autoreleased(rtf().NewObject(cls, name)); }
Handle urlFor(const std::string& u) { return msg(rtf().AddClass("NSURL"), "URLWithString:", str(u)); }
std::string urlText(Handle url) { return url == 0 ? std::string() : text(msg(url, "absoluteString")); }
// Copies length bytes from the data object. Nil data, or zero length, gives an empty string.
std::string bytesOf(Handle data) {
  if (data == 0) return {};
  auto n = msg(data, "length");
  auto* p = reinterpret_cast<const char*>(msg(data, "bytes"));
  return n == 0 || p == nullptr ? std::string() : std::string(p, n);
}

// Violations pile up until TakeViolations or the destructor.
void violation(std::string what) {
  std::lock_guard lock(ks->mu);
  ks->violations.push_back(std::move(what));
}

// A message to a scheme task: refused once the task is over.
FakeWebKit::TaskState* liveTask(Handle task, const char* sel) {
  // The caller holds ks->mu. An unknown task gets a fresh TaskState through operator[]. Once a
  // task has stopped, finished or failed, each message to it is recorded as a violation and
  // answers nil.
  auto& t = ks->tasks[task];
  if (t.Stopped || t.Finished || !t.Failed.empty()) {
    violation(fmt::format("{} sent to a scheme task after its end", sel));
    return nullptr;
  }
  return &t;
}

FakeWebKit::WebViewState& webOf(Handle web) { return ks->webs[web]; }
Class cls(const std::string& name) { return rtf().AddClass(name, rtf().AddClass("NSObject")); }

void installObjects(FakeRuntime& rt) {
  // Registers the Foundation and AppKit pieces that the WebKit handlers below rely on.
  Class obj = rt.AddClass("NSObject");
  ks->string = rt.AddClass("NSString", obj);
  ks->view = rt.AddClass("NSView", obj);
  ks->dict = rt.AddClass("NSMutableDictionary", obj);
  rt.On(ks->dict, "dictionary", [](Handle, const Words&) -> uintptr_t { return made(ks->dict, "NSMutableDictionary"); });
  // allKeys returns keys in the order they were first set. Setting a key again changes its value
  // without moving it.
  rt.On(ks->dict, "setObject:forKey:", [](Handle self, const Words& a) -> uintptr_t {
    std::string key = text(a[1]);
    std::lock_guard lock(ks->mu);
    auto& keys = ks->dictKeys[self];
    if (std::find(keys.begin(), keys.end(), key) == keys.end()) keys.push_back(key);
    ks->dicts[self][key] = a[0];
    return 0;
  });
  rt.On(ks->dict, "objectForKey:", [](Handle self, const Words& a) -> uintptr_t {
    std::string key = text(a[0]);
    std::lock_guard lock(ks->mu);
    auto& d = ks->dicts[self];
    auto it = d.find(key);
    return it == d.end() ? 0 : it->second;
  });
  rt.On(ks->dict, "allKeys", [](Handle self, const Words&) -> uintptr_t {
    std::vector<std::string> keys;
    {
      std::lock_guard lock(ks->mu);
      keys = ks->dictKeys[self];
    }
    Handle arr = msg(cls("NSMutableArray"), "arrayWithCapacity:", keys.size());
    for (auto& k : keys) msg(arr, "addObject:", str(k));
    return arr;
  });
  // The kinds the backend tests for.
  rt.On(obj, "isKindOfClass:", [](Handle self, const Words& a) -> uintptr_t {
    // Answers by the receiver's class name, and only for NSString, NSView and WKWebView. ks->web
    // is read when the call is made, so it works once installWebKit has set it. Any other class
    // answers NO.
    const std::string name = rtf().ClassName(self);
    if (a[0] == ks->string) return name == "NSString";
    if (a[0] == ks->view)
      return name == "NSView" || name == "VeLkWebView" || name == "WKWebView" || name == "VeLkSurfaceView" ||
             name == "VeLkClipView";
    if (a[0] == ks->web) return name == "VeLkWebView" || name == "WKWebView";
    return 0;
  });
  // Views: ancestry and the key-view loop.
  rt.On(ks->view, "isDescendantOf:", [](Handle self, const Words& a) -> uintptr_t {
    // Walks from the receiver up through superview, so a view counts as its own descendant.
    for (Handle v = self; v != 0; v = msg(v, "superview"))
      if (v == a[0]) return 1;
    return 0;
  });
  rt.On(ks->view, "subviews", [](Handle self, const Words&) -> uintptr_t {
    Handle arr = msg(cls("NSMutableArray"), "arrayWithCapacity:", 0);
    for (Handle v : FakeAppKit::Current().View(self).Subviews) msg(arr, "addObject:", v);
    return arr;
  });
  rt.On(ks->view, "setNextKeyView:", [](Handle, const Words&) -> uintptr_t { return 0; });
  // The description is read only from a userInfo dictionary made by this fake. Any other userInfo
  // leaves it empty.
  rt.On(cls("NSError"), "errorWithDomain:code:userInfo:", [](Handle, const Words& a) -> uintptr_t {
    Handle d = 0;
    {
      std::lock_guard lock(ks->mu);
      auto& dict = ks->dicts[a[2]];
      auto it = dict.find("NSLocalizedDescription");
      if (it != dict.end()) d = it->second;
    }
    return FakeAppKit::Current().NewError(text(d), {{"domain", text(a[0])}});
  });

  // Requests, streams, responses and scheme tasks.
  ks->request = cls("NSURLRequest");
  // Only the URL is recorded. The method, headers and body come only from requests made by
  // NewTask.
  rt.On(ks->request, "requestWithURL:", [](Handle, const Words& a) -> uintptr_t {
    Handle r = made(ks->request, "NSURLRequest");
    std::lock_guard lock(ks->mu);
    ks->requests[r].url = urlText(a[0]);
    return r;
  });
  rt.On(ks->request, "URL", [](Handle self, const Words&) -> uintptr_t {
    std::string u;
    {
      std::lock_guard lock(ks->mu);
      u = ks->requests[self].url;
    }
    return urlFor(u);
  });
  rt.On(ks->request, "HTTPMethod", [](Handle self, const Words&) -> uintptr_t {
    std::string m;
    {
      std::lock_guard lock(ks->mu);
      m = ks->requests[self].method;
    }
    // An empty method answers nil.
    return m.empty() ? 0 : str(m);
  });
  rt.On(ks->request, "allHTTPHeaderFields", [](Handle self, const Words&) -> uintptr_t {
    std::vector<std::pair<std::string, std::string>> headers;
    {
      std::lock_guard lock(ks->mu);
      headers = ks->requests[self].headers;
    }
    Handle d = msg(ks->dict, "dictionary");
    for (auto& [k, v] : headers) msg(d, "setObject:forKey:", str(v), str(k));
    return d;
  });
  rt.On(ks->request, "HTTPBody", [](Handle self, const Words&) -> uintptr_t {
    std::optional<std::string> body;
    {
      std::lock_guard lock(ks->mu);
      body = ks->requests[self].body;
    }
    return body ? FakeAppKit::Current().NewData({body->begin(), body->end()}) : 0;
  });
  ks->stream = cls("NSInputStream");
  // Each call makes a new stream that reads from the start and is linked to the scheme task that
  // owns this request.
  rt.On(ks->request, "HTTPBodyStream", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    auto& r = ks->requests[self];
    if (!r.stream) return 0;
    Handle st = made(ks->stream, "NSInputStream");
    ks->streams[st] = {*r.stream, 0};
    for (auto& [task, req] : ks->taskRequest)
      if (req == self) ks->streamTask[st] = task;
    return st;
  });
  rt.On(ks->stream, "open", [](Handle, const Words&) -> uintptr_t { return 0; });
  rt.On(ks->stream, "close", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    // Counts closes on the owning task. A stream that no task owns counts against task handle 0.
    ks->tasks[ks->streamTask[self]].StreamCloses++;
    return 0;
  });
  rt.On(ks->stream, "read:maxLength:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    auto& [bytes, pos] = ks->streams[self];
    // Short reads of small bodies, as a real stream gives.
    const std::size_t n = std::min<std::size_t>({a[1], bytes.size() - pos, bytes.size() < 1000000 ? 40000 : a[1]});
    // Small bodies are read in slices of at most 40000 bytes. Example: a 100000-byte body read
    // with maxLength 65536 gives 40000, 40000, 20000 and then 0.
    std::memcpy(reinterpret_cast<void*>(a[0]), bytes.data() + pos, n);
    pos += n;
    return n;
  });
  ks->response = cls("NSHTTPURLResponse");
  rt.On(ks->response, "initWithURL:statusCode:HTTPVersion:headerFields:", [](Handle self, const Words& a) -> uintptr_t {
    const auto status = static_cast<std::int64_t>(a[1]);
    // A status outside 100 to 999 releases the receiver and answers nil, as a failed init does.
    if (status < 100 || status > 999) {
      msg(self, "release");
      return 0;
    }
    fakeobjects::retainObj(a[3]);
    std::lock_guard lock(ks->mu);
    ks->responses[self] = {status, a[3]};
    return self;
  });
  ks->task = cls("WKURLSchemeTask");
  // Like every message to a task, request answers nil once the task has ended.
  rt.On(ks->task, "request", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    if (liveTask(self, "request") == nullptr) return 0;
    return ks->taskRequest[self];
  });
  rt.On(ks->task, "didReceiveResponse:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    auto* t = liveTask(self, "didReceiveResponse:");
    if (t == nullptr) return 0;
    // A second head is recorded as a violation, but it still replaces the first status and adds
    // its headers.
    if (t->Status != -1) violation("a second response head");
    auto [status, fields] = ks->responses[a[0]];
    t->Status = status;
    // The header values are read from the fake dictionary kept for the response's fields.
    for (auto& [k, v] : ks->dicts[fields]) t->Headers[k] = text(v);
    return 0;
  });
  rt.On(ks->task, "didReceiveData:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    auto* t = liveTask(self, "didReceiveData:");
    if (t == nullptr) return 0;
    // Data sent before a head is recorded as a violation but is still added to Body.
    if (t->Status == -1) violation("body before the head");
    t->Body += bytesOf(a[0]);
    return 0;
  });
  rt.On(ks->task, "didFinish", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    auto* t = liveTask(self, "didFinish");
    if (t == nullptr) return 0;
    if (t->Status == -1) violation("finished without a head");
    t->Finished = true;
    return 0;
  });
  rt.On(ks->task, "didFailWithError:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    auto* t = liveTask(self, "didFailWithError:");
    if (t == nullptr) return 0;
    // An empty description is stored as "(no description)", so Failed is not empty and the task
    // counts as ended.
    t->Failed = text(msg(a[0], "localizedDescription"));
    if (t->Failed.empty()) t->Failed = "(no description)";
    return 0;
  });
}

// Registers the classes and handlers that configuration, web views, printing and navigation use.
// WKWebView is added as a subclass of NSView.
void installWebKit(FakeRuntime& rt) {
  Class obj = rt.AddClass("NSObject");
  ks->prefs = cls("WKPreferences");
  ks->ucc = cls("WKUserContentController");
  ks->script = cls("WKUserScript");
  ks->config = cls("WKWebViewConfiguration");
  ks->web = rt.AddClass("WKWebView", ks->view);
  ks->world = cls("WKContentWorld");
  ks->download = cls("WKDownload");
  ks->action = cls("WKNavigationAction");
  ks->frame = cls("WKFrameInfo");
  ks->navResponse = cls("WKNavigationResponse");
  ks->message = cls("WKScriptMessage");
  ks->origin = cls("WKSecurityOrigin");
  ks->printInfo = cls("NSPrintInfo");
  ks->printOp = cls("NSPrintOperation");
  ks->inspector = cls("_WKInspector");
  (void)obj;

  rt.On(ks->config, "init", [](Handle self, const Words&) -> uintptr_t {
    // Each configuration gets its own preferences object at init. That object holds the preference
    // values.
    Handle p = rtf().NewObject(ks->prefs, "WKPreferences");
    std::lock_guard lock(ks->mu);
    ks->prefsOf[self] = p;
    return self;
  });
  rt.On(ks->config, "preferences", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    return ks->prefsOf[self];
  });
  rt.On(ks->config, "setUserContentController:", [](Handle self, const Words& a) -> uintptr_t {
    fakeobjects::retainObj(a[0]);
    std::lock_guard lock(ks->mu);
    ks->uccOf[self] = a[0];
    return 0;
  });
  rt.On(ks->config, "setURLSchemeHandler:forURLScheme:", [](Handle self, const Words& a) -> uintptr_t {
    std::string scheme = text(a[1]);
    fakeobjects::retainObj(a[0]);
    std::lock_guard lock(ks->mu);
    // Scheme handlers go into the configuration's own entry, and only the handler's class name is
    // kept.
    ks->webs[self].SchemeHandlers[scheme] = rtf().ClassName(a[0]);
    return 0;
  });
  rt.On(ks->config, "setApplicationNameForUserAgent:", [](Handle self, const Words& a) -> uintptr_t {
    std::string name = text(a[0]);
    std::lock_guard lock(ks->mu);
    ks->webs[self].ApplicationName = name;
    return 0;
  });
  auto setPref = [](const std::string& key) {
    return [key](Handle self, const Words& a) -> uintptr_t {
      std::lock_guard lock(ks->mu);
      // Reads the BOOL from the low byte of the argument word.
      ks->webs[self].Preferences[key] = static_cast<std::int64_t>(a[0] & 0xff);
      return 0;
    };
  };
  rt.On(ks->prefs, "setValue:forKey:", [](Handle self, const Words& a) -> uintptr_t {
    std::string key = text(a[1]);
    // The value is taken from the argument's longLongValue.
    auto v = static_cast<std::int64_t>(msg(a[0], "longLongValue"));
    std::lock_guard lock(ks->mu);
    ks->webs[self].Preferences[key] = v;
    return 0;
  });
  rt.On(ks->prefs, "setElementFullscreenEnabled:", setPref("elementFullscreenEnabled"));
  rt.On(ks->prefs, "setTabFocusesLinks:", setPref("tabFocusesLinks"));
  rt.On(ks->prefs, "setShouldPrintBackgrounds:", setPref("shouldPrintBackgrounds"));
  rt.On(ks->prefs, "shouldPrintBackgrounds", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    auto& p = ks->webs[self].Preferences;
    // A preference never set answers 0.
    return p.contains("shouldPrintBackgrounds") ? static_cast<uintptr_t>(p["shouldPrintBackgrounds"]) : 0;
  });

  rt.On(ks->ucc, "addScriptMessageHandler:name:", [](Handle self, const Words& a) -> uintptr_t {
    std::string name = text(a[1]);
    std::lock_guard lock(ks->mu);
    // Handlers and scripts go into the controller's entry. Removing a name erases every handler
    // listed under it.
    ks->webs[self].MessageHandlers.push_back(name);
    return 0;
  });
  rt.On(ks->ucc, "removeScriptMessageHandlerForName:", [](Handle self, const Words& a) -> uintptr_t {
    std::string name = text(a[0]);
    std::lock_guard lock(ks->mu);
    std::erase(ks->webs[self].MessageHandlers, name);
    return 0;
  });
  rt.On(ks->script, "initWithSource:injectionTime:forMainFrameOnly:", [](Handle self, const Words& a) -> uintptr_t {
    std::string source = text(a[0]);
    std::lock_guard lock(ks->mu);
    // Stores the source, the injection time and whether the script is for the main frame only,
    // keyed by the script object.
    ks->scripts[self] = {source, static_cast<std::int64_t>(a[1]), (a[2] & 0xff) != 0};
    return self;
  });
  rt.On(ks->ucc, "addUserScript:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    // Copies the script as it is now into the controller's list.
    ks->webs[self].Scripts.push_back(ks->scripts[a[0]]);
    return 0;
  });
  rt.On(ks->ucc, "removeAllUserScripts", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    ks->webs[self].Scripts.clear();
    return 0;
  });

  rt.OnTyped<Handle(Handle, NSRect, Handle)>(ks->web, "initWithFrame:configuration:",
                                             [](Handle self, NSRect frame, Handle config) {
    // Runs the plain initWithFrame: first, then retains the configuration and records the web
    // view.
    FakeRuntime::TypedSend<Handle, NSRect>(self, rtf().SelOf("initWithFrame:"), frame);
    fakeobjects::retainObj(config);
    std::lock_guard lock(ks->mu);
    ks->webViews.push_back(self);
    ks->configOf[self] = config;
    return self;
  });
  rt.On(ks->web, "configuration", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    return ks->configOf[self];
  });
  // Adds one line to the web view's Loads, such as "url <u>", "html <base>", "file <path>
  // <access>", or the name of a plain selector.
  auto record = [](Handle self, std::string line) {
    std::lock_guard lock(ks->mu);
    webOf(self).Loads.push_back(std::move(line));
  };
  rt.On(ks->web, "setNavigationDelegate:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    // Stores the delegate and answers 0.
    return webOf(self).NavigationDelegate = a[0], 0;
  });
  rt.On(ks->web, "setUIDelegate:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    return webOf(self).UIDelegate = a[0], 0;
  });
  rt.On(ks->web, "setAutoresizingMask:", [](Handle, const Words&) -> uintptr_t { return 0; });
  // Answers YES, so the web view takes any drop.
  rt.On(ks->web, "performDragOperation:", [](Handle, const Words&) -> uintptr_t { return 1; });  // WebKit takes it
  rt.On(ks->web, "setValue:forKey:", [](Handle self, const Words& a) -> uintptr_t {
    std::string key = text(a[1]);
    auto v = msg(a[0], "longLongValue");
    std::lock_guard lock(ks->mu);
    // Only the "drawsBackground" key is stored. Other keys are ignored.
    if (key == "drawsBackground") webOf(self).DrawsBackground = v != 0;
    return 0;
  });
  rt.On(ks->web, "setInspectable:", [](Handle, const Words&) -> uintptr_t { return 0; });
  rt.On(ks->web, "setCustomUserAgent:", [](Handle self, const Words& a) -> uintptr_t {
    std::optional<std::string> ua;
    // A nil agent clears the custom agent, and customUserAgent then answers nil.
    if (a[0] != 0) ua = text(a[0]);
    std::lock_guard lock(ks->mu);
    webOf(self).CustomUserAgent = ua;
    return 0;
  });
  rt.On(ks->web, "customUserAgent", [](Handle self, const Words&) -> uintptr_t {
    std::optional<std::string> ua;
    {
      std::lock_guard lock(ks->mu);
      ua = webOf(self).CustomUserAgent;
    }
    return ua ? str(*ua) : 0;
  });
  // Always answers "WebKit/1", whatever custom agent is set.
  rt.On(ks->web, "_userAgent", [](Handle, const Words&) -> uintptr_t { return str("WebKit/1"); });
  rt.OnTyped<void(Handle, double)>(ks->web, "setPageZoom:", [](Handle self, double z) {
    std::lock_guard lock(ks->mu);
    webOf(self).Zoom = z;
  });
  rt.OnTyped<double(Handle)>(ks->web, "pageZoom", [](Handle self) {
    std::lock_guard lock(ks->mu);
    return webOf(self).Zoom;
  });
  rt.On(ks->web, "addObserver:forKeyPath:options:context:", [](Handle self, const Words& a) -> uintptr_t {
    std::string path = text(a[1]);
    std::lock_guard lock(ks->mu);
    // The same key path can be observed more than once. Removing it erases every entry for that
    // path.
    webOf(self).Observed.push_back(path);
    return 0;
  });
  rt.On(ks->web, "removeObserver:forKeyPath:", [](Handle self, const Words& a) -> uintptr_t {
    std::string path = text(a[1]);
    std::lock_guard lock(ks->mu);
    std::erase(webOf(self).Observed, path);
    return 0;
  });
  rt.On(ks->web, "loadRequest:", [record](Handle self, const Words& a) -> uintptr_t {
    std::string u;
    {
      std::lock_guard lock(ks->mu);
      // The URL comes from the fake's record of the request, so a request it did not make records
      // "url " with no URL.
      u = ks->requests[a[0]].url;
    }
    record(self, "url " + u);
    return 0;
  });
  rt.On(ks->web, "loadHTMLString:baseURL:", [record](Handle self, const Words& a) -> uintptr_t {
    record(self, "html " + urlText(a[1]));
    return 0;
  });
  rt.On(ks->web, "loadFileURL:allowingReadAccessToURL:", [record](Handle self, const Words& a) -> uintptr_t {
    record(self, "file " + text(msg(a[0], "path")) + " " + text(msg(a[1], "path")));
    return 0;
  });
  for (const char* sel : {"reload", "reloadFromOrigin", "stopLoading", "goBack", "goForward"}) {
    rt.On(ks->web, sel, [record, sel](Handle self, const Words&) -> uintptr_t {
      record(self, sel);
      return 0;
    });
  }
  rt.On(ks->web, "setUnderPageBackgroundColor:", [](Handle self, const Words& a) -> uintptr_t {
    auto colour = FakeAppKit::Current().Color(a[0]);
    std::lock_guard lock(ks->mu);
    webOf(self).UnderPageBackground = colour;
    return 0;
  });
  using history = FakeWebKit::state::history;
  // Each getter answers whatever SetHistory last gave for that web view, or NO if it was never
  // set.
  auto answer = [](bool history::* field) {
    return [field](Handle self, const Words&) -> uintptr_t {
      std::lock_guard lock(ks->mu);
      return ks->histories[self].*field ? 1 : 0;
    };
  };
  rt.On(ks->web, "canGoBack", answer(&history::back));
  rt.On(ks->web, "canGoForward", answer(&history::forward));
  rt.On(ks->web, "isLoading", answer(&history::loading));
  // The developer tools: one inspector per web view, kept by the fake.
  rt.On(ks->web, "_inspector", [](Handle self, const Words&) -> uintptr_t {
    // The inspector is made on first use and kept. inspected maps it back to its web view, so
    // show, close and isVisible act on that web view's state.
    std::lock_guard lock(ks->mu);
    Handle& i = ks->inspectors[self];
    if (i == 0) {
      i = rtf().NewObject(ks->inspector, "_WKInspector");
      ks->inspected[i] = self;
    }
    return i;
  });
  auto show = [](bool shown) {
    return [shown](Handle self, const Words&) -> uintptr_t {
      std::lock_guard lock(ks->mu);
      webOf(ks->inspected[self]).InspectorShown = shown;
      return 0;
    };
  };
  rt.On(ks->inspector, "show", show(true));
  rt.On(ks->inspector, "close", show(false));
  rt.On(ks->inspector, "isVisible", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    return webOf(ks->inspected[self]).InspectorShown ? 1 : 0;
  });
  rt.On(ks->web, "URL", [](Handle self, const Words&) -> uintptr_t {
    std::string u;
    {
      std::lock_guard lock(ks->mu);
      u = ks->urlOf[self];
    }
    // Answers nil until SetURL gives this web view a URL.
    return u.empty() ? 0 : urlFor(u);
  });
  rt.On(ks->web, "evaluateJavaScript:completionHandler:", [](Handle self, const Words& a) -> uintptr_t {
    std::string js = text(a[0]);
    std::lock_guard lock(ks->mu);
    // The script is recorded, but its completion block is neither kept nor called.
    webOf(self).Evaluated.push_back(js);
    return 0;
  });
  // The class handle itself stands as the page world.
  rt.On(ks->world, "pageWorld", [](Handle, const Words&) -> uintptr_t { return ks->world; });
  rt.On(ks->web, "callAsyncJavaScript:arguments:inFrame:inContentWorld:completionHandler:",
        [](Handle self, const Words& a) -> uintptr_t {
          std::string js = text(a[0]);
          // The block at a[4] is kept and queued, and CompleteScript answers it later.
          Handle kept = rtf().KeepBlock(a[4]);
          std::lock_guard lock(ks->mu);
          webOf(self).Evaluated.push_back(js);
          ks->scriptBlocks.push_back(kept);
          return 0;
        });
  rt.On(ks->web, "takeSnapshotWithConfiguration:completionHandler:", [](Handle, const Words& a) -> uintptr_t {
    // The block at a[1] is kept and queued, and CompleteSnapshot answers it later.
    Handle kept = rtf().KeepBlock(a[1]);
    std::lock_guard lock(ks->mu);
    ks->snapshotBlocks.push_back(kept);
    return 0;
  });

  // Printing.
  rt.On(ks->printInfo, "sharedPrintInfo", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    // Made once and then returned on every call.
    if (ks->sharedInfo == 0) ks->sharedInfo = rtf().NewObject(ks->printInfo, "sharedPrintInfo");
    return ks->sharedInfo;
  });
  rt.On(ks->printInfo, "copy", [](Handle, const Words&) -> uintptr_t {
    // The copy is a new object that starts with no stored values.
    return rtf().NewObject(ks->printInfo, "NSPrintInfo");
  });
  rt.On(ks->printInfo, "dictionary", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    auto& d = ks->infoDict[self];
    // Each print info gets its own dictionary on first use, and that dictionary is kept.
    if (d == 0) d = rtf().NewObject(ks->dict, "printDictionary");
    return d;
  });
  rt.On(ks->printInfo, "setJobDisposition:", [](Handle, const Words&) -> uintptr_t { return 0; });
  rt.On(ks->printInfo, "setOrientation:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    // A stored orientation is what makes printOperationWithPrintInfo: report a value other than
    // -1.
    ks->infoValues[self]["orientation"] = static_cast<double>(a[0]);
    return 0;
  });
  rt.OnTyped<void(Handle, NSSize)>(ks->printInfo, "setPaperSize:", [](Handle self, NSSize size) {
    std::lock_guard lock(ks->mu);
    ks->infoValues[self]["width"] = size.Width;
    ks->infoValues[self]["height"] = size.Height;
  });
  for (const char* m : {"setTopMargin:", "setRightMargin:", "setBottomMargin:", "setLeftMargin:"}) {
    std::string key = m;
    // Each margin is stored under its selector name, the same keys printOperationWithPrintInfo:
    // reads.
    rt.OnTyped<void(Handle, double)>(ks->printInfo, m, [key](Handle self, double v) {
      std::lock_guard lock(ks->mu);
      ks->infoValues[self][key] = v;
    });
  }
  for (const char* m : {"setHorizontalPagination:", "setVerticalPagination:", "setHorizontallyCentered:",
                        "setVerticallyCentered:"})
    rt.On(ks->printInfo, m, [](Handle, const Words&) -> uintptr_t { return 0; });
  // The operation answers view with a fresh, retained view. The settings of the print info passed
  // in are copied into last at this moment, so changes made later to that print info are not seen.
  rt.On(ks->web, "printOperationWithPrintInfo:", [](Handle, const Words& a) -> uintptr_t {
    Handle op = made(ks->printOp, "NSPrintOperation");
    Handle view = made(ks->view, "printView");
    FakeRuntime::TypedSend<Handle, NSRect>(view, rtf().SelOf("initWithFrame:"), NSRect{});
    rtf().On(op, "view", [view](Handle, const Words&) -> uintptr_t { return view; });
    fakeobjects::retainObj(view);
    std::lock_guard lock(ks->mu);
    FakeWebKit::PrintState p;
    auto& saving = ks->dicts[ks->infoDict[a[0]]];
    // The saving path comes from the print info's dictionary, under NSPrintJobSavingURL.
    if (auto it = saving.find("NSPrintJobSavingURL"); it != saving.end()) p.SavingURL = text(msg(it->second, "path"));
    auto& v = ks->infoValues[a[0]];
    // operator[] reads any value that was never set as 0.
    p.Paper = {v["width"], v["height"]};
    // -1 means no orientation was set.
    p.Orientation = v.contains("orientation") ? static_cast<std::int64_t>(v["orientation"]) : -1;
    p.Top = v["setTopMargin:"];
    p.Right = v["setRightMargin:"];
    p.Bottom = v["setBottomMargin:"];
    p.Left = v["setLeftMargin:"];
    ks->last = p;
    ks->lastOp = op;
    return op;
  });
  rt.On(ks->printOp, "setShowsPrintPanel:", [](Handle, const Words& a) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    // Reads the BOOL from the low byte of the argument word.
    ks->last.ShowsPanel = (a[0] & 0xff) != 0;
    return 0;
  });
  rt.On(ks->printOp, "setShowsProgressPanel:", [](Handle, const Words&) -> uintptr_t { return 0; });
  rt.On(ks->printOp, "runOperationModalForWindow:delegate:didRunSelector:contextInfo:",
        [](Handle self, const Words& a) -> uintptr_t {
          std::lock_guard lock(ks->mu);
          // The delegate and context are kept for FinishPrint. Runs counts how many times the
          // operation was run.
          ks->last.Delegate = a[1];
          ks->last.Context = a[3];
          ks->last.Runs++;
          ks->lastOp = self;
          return 0;
        });

  // Navigation objects.
  rt.On(ks->action, "request", [](Handle self, const Words&) -> uintptr_t {
    // Builds a new request for the action's URL on each call.
    std::string u;
    {
      std::lock_guard lock(ks->mu);
      u = ks->actions[self].URL;
    }
    return msg(ks->request, "requestWithURL:", urlFor(u));
  });
  rt.On(ks->action, "targetFrame", [](Handle self, const Words&) -> uintptr_t {
    FakeWebKit::Action a;
    {
      std::lock_guard lock(ks->mu);
      a = ks->actions[self];
    }
    // An action without a frame answers nil. Otherwise a new frame reports the action's MainFrame.
    if (!a.HasFrame) return 0;
    Handle f = made(ks->frame, "WKFrameInfo");
    std::lock_guard lock(ks->mu);
    ks->frames[f] = a.MainFrame;
    return f;
  });
  rt.On(ks->action, "sourceFrame", [](Handle self, const Words&) -> uintptr_t {
    std::optional<FakeWebKit::Action::Origin> source;
    {
      std::lock_guard lock(ks->mu);
      source = ks->actions[self].Source;
    }
    // An action without a source answers nil. Otherwise a new frame, never the main frame, is
    // returned with a new security origin made from Source.
    if (!source) return 0;
    Handle f = made(ks->frame, "WKFrameInfo");
    Handle o = made(ks->origin, "WKSecurityOrigin");
    std::lock_guard lock(ks->mu);
    ks->frames[f] = false;
    ks->origins[o] = {source->Protocol, source->Host, source->Port};
    ks->frameOrigins[f] = o;
    return f;
  });
  rt.On(ks->frame, "securityOrigin", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    auto it = ks->frameOrigins.find(self);
    // Frames without a recorded origin answer nil.
    return it == ks->frameOrigins.end() ? 0 : it->second;
  });
  rt.On(ks->action, "navigationType", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    return static_cast<uintptr_t>(ks->actions[self].Type);
  });
  rt.On(ks->frame, "isMainFrame", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    return ks->frames[self] ? 1 : 0;
  });
  rt.On(ks->navResponse, "response", [](Handle self, const Words&) -> uintptr_t {
    FakeWebKit::Response r;
    {
      std::lock_guard lock(ks->mu);
      r = ks->navResponses[self];
    }
    // The response is an HTTP response only when HeaderFields is set. Only then does it answer
    // allHeaderFields, holding Content-Disposition if Disposition is set.
    const char* kind = r.HeaderFields ? "NSHTTPURLResponse" : "NSURLResponse";
    Handle resp = made(cls(kind), kind);
    Handle url = urlFor(r.URL);
    rtf().On(resp, "URL", [url](Handle, const Words&) -> uintptr_t { return url; });
    fakeobjects::retainObj(url);
    if (r.HeaderFields) {
      Handle fields = msg(ks->dict, "dictionary");
      if (r.Disposition) msg(fields, "setObject:forKey:", str(*r.Disposition), str("Content-Disposition"));
      fakeobjects::retainObj(fields);
      rtf().On(resp, "allHeaderFields", [fields](Handle, const Words&) -> uintptr_t { return fields; });
    }
    return resp;
  });
  rt.On(ks->navResponse, "canShowMIMEType", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    return ks->navResponses[self].CanShow ? 1 : 0;
  });
  rt.On(ks->download, "originalRequest", [](Handle self, const Words&) -> uintptr_t {
    std::string u;
    {
      std::lock_guard lock(ks->mu);
      // Answers with a new request for the URL given to NewDownload.
      u = ks->downloads[self];
    }
    return msg(ks->request, "requestWithURL:", urlFor(u));
  });
  rt.On(ks->download, "setDelegate:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    ks->downloadDelegate[self] = a[0];
    return 0;
  });
  rt.On(ks->message, "frameInfo", [](Handle self, const Words&) -> uintptr_t {
    bool main;
    {
      std::lock_guard lock(ks->mu);
      main = ks->messages[self].main;
    }
    // Each call makes a new frame that reports whether the message came from the main frame.
    Handle f = made(ks->frame, "WKFrameInfo");
    std::lock_guard lock(ks->mu);
    ks->frames[f] = main;
    return f;
  });
  rt.On(ks->message, "body", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    return ks->messages[self].body;
  });
  rt.On(ks->origin, "protocol", [](Handle self, const Words&) -> uintptr_t {
    std::string p;
    {
      std::lock_guard lock(ks->mu);
      p = ks->origins[self].protocol;
    }
    return str(p);
  });
  rt.On(ks->origin, "host", [](Handle self, const Words&) -> uintptr_t {
    std::string h;
    {
      std::lock_guard lock(ks->mu);
      h = ks->origins[self].host;
    }
    return str(h);
  });
  rt.On(ks->origin, "port", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    return static_cast<uintptr_t>(ks->origins[self].port);
  });
}

}  // namespace

FakeWebKit::FakeWebKit(FakeAppKit& appkit) : s_(std::make_unique<state>(appkit)) {
  // The globals are set before the handlers are installed, because the handlers reach the state
  // through ks.
  liveKit = this;
  ks = s_.get();
  installObjects(appkit.Runtime);
  installWebKit(appkit.Runtime);
}

FakeWebKit::~FakeWebKit() {
  {
    // Any script or snapshot block that was never completed is dropped here.
    std::lock_guard lock(ks->mu);
    for (Handle b : ks->scriptBlocks) rtf().DropBlock(b);
    for (Handle b : ks->snapshotBlocks) rtf().DropBlock(b);
    ks->scriptBlocks.clear();
    ks->snapshotBlocks.clear();
  }
  // Any violations still collected fail the test, listed one per line.
  EXPECT_TRUE(s_->violations.empty()) << fmt::format("{}", fmt::join(s_->violations, "\n"));
  liveKit = nullptr;
  ks = nullptr;
}

FakeWebKit& FakeWebKit::Current() {
  // With no live FakeWebKit, the test is failed and the process aborts.
  if (liveKit == nullptr) {
    ADD_FAILURE() << "darwintest: no FakeWebKit";
    std::abort();
  }
  return *liveKit;
}

std::vector<std::string> FakeWebKit::TakeViolations() {
  std::lock_guard lock(s_->mu);
  // Taking the violations empties the list, so the destructor does not report them again.
  return std::exchange(s_->violations, {});
}

FakeWebKit::WebViewState FakeWebKit::WebView(Handle web) const {
  std::lock_guard lock(s_->mu);
  // Starts from the web view's own entry, then adds the scheme handlers and application name of
  // its configuration, the preferences of the configuration's preference object, and the message
  // handlers and scripts of its content controller. Missing links read as empty through
  // operator[].
  WebViewState out = s_->webs[web];
  Handle config = s_->configOf[web];
  const auto& c = s_->webs[config];
  out.SchemeHandlers = c.SchemeHandlers;
  out.ApplicationName = c.ApplicationName;
  out.Preferences = s_->webs[s_->prefsOf[config]].Preferences;
  const auto& u = s_->webs[s_->uccOf[config]];
  out.MessageHandlers = u.MessageHandlers;
  out.Scripts = u.Scripts;
  return out;
}

std::vector<Handle> FakeWebKit::WebViews() const {
  std::lock_guard lock(s_->mu);
  return s_->webViews;
}

void FakeWebKit::SetURL(Handle web, const std::string& url) {
  std::lock_guard lock(s_->mu);
  s_->urlOf[web] = url;
}

void FakeWebKit::SetHistory(Handle web, bool can_go_back, bool can_go_forward, bool loading) {
  std::lock_guard lock(s_->mu);
  s_->histories[web] = {can_go_back, can_go_forward, loading};
}

void FakeWebKit::Remove(const std::string& selector) {
  // Turns the selector off for both WKWebView and WKPreferences, so neither class answers it any
  // longer.
  for (Class c : {s_->web, s_->prefs}) s_->appkit.Runtime.Off(c, selector);
}

int FakeWebKit::PendingCompletions() const {
  std::lock_guard lock(s_->mu);
  return static_cast<int>(s_->scriptBlocks.size() + s_->snapshotBlocks.size());
}

void FakeWebKit::CompleteScript(const std::string& result, const std::string& error) {
  Handle block;
  {
    std::lock_guard lock(s_->mu);
    // With no script completion pending, the test fails and nothing is called.
    if (s_->scriptBlocks.empty()) {
      ADD_FAILURE() << "darwintest: no script completion pending";
      return;
    }
    block = s_->scriptBlocks.front();
    s_->scriptBlocks.pop_front();
  }
  auto rt = rtf().Bind();
  // The pool holds the autoreleased objects made for the call. An empty result is passed as nil,
  // and an empty error likewise.
  objc::Pool pool(rt);
  Handle value = result.empty() ? 0 : str(result);
  Handle err = error.empty() ? 0 : s_->appkit.NewError(error, {});
  objc::CallBlock<void, Handle, Handle>(block, value, err);
  rtf().DropBlock(block);
}

// Answers the oldest snapshot block. Non-empty tiff becomes an image whose TIFFRepresentation
// holds those bytes, and an empty error is passed as nil.
void FakeWebKit::CompleteSnapshot(const std::string& tiff, const std::string& error) {
  Handle block;
  {
    std::lock_guard lock(s_->mu);
    if (s_->snapshotBlocks.empty()) {
      ADD_FAILURE() << "darwintest: no snapshot completion pending";
      return;
    }
    block = s_->snapshotBlocks.front();
    s_->snapshotBlocks.pop_front();
  }
  auto rt = rtf().Bind();
  objc::Pool pool(rt);
  Handle image = 0;
  if (!tiff.empty()) {
    image = made(cls("NSImage"), "NSImage");
    Handle data = s_->appkit.NewData({tiff.begin(), tiff.end()});
    rtf().On(image, "TIFFRepresentation", [data](Handle, const Words&) -> uintptr_t { return data; });
    fakeobjects::retainObj(data);
  }
  Handle err = error.empty() ? 0 : s_->appkit.NewError(error, {});
  objc::CallBlock<void, Handle, Handle>(block, image, err);
  rtf().DropBlock(block);
}

FakeWebKit::PrintState FakeWebKit::LastPrint() const {
  std::lock_guard lock(s_->mu);
  return s_->last;
}

void FakeWebKit::FinishPrint(bool success, const std::string& pdf) {
  PrintState p = LastPrint();
  auto rt = rtf().Bind();
  objc::Pool pool(rt);
  const std::string& path = p.SavingURL;
  // The PDF is written to the saving path only when both are non-empty. The delegate is then sent
  // the fixed selector with the last operation, success and the stored context.
  if (!pdf.empty() && !path.empty()) std::ofstream(path, std::ios::binary) << pdf;
  rtf().Invoke<void, Handle, bool, void*>(p.Delegate, "velkPrintOperationDidRun:success:contextInfo:", s_->lastOp,
                                          success, reinterpret_cast<void*>(p.Context));
}

// The decision block stores an integer and the object block stores an object. Both add to the same
// calls_ counter, so any second call through either block is recorded as a violation.
FakeWebKit::Answer::Answer() {
  auto rt = rtf().BindAll();
  block_ = objc::NewBlock(rt, [this](objc::Int v) {
    if (++calls_ > 1) violation("a decision handler answered twice");
    value_ = static_cast<std::int64_t>(v);
  });
  objBlock_ = objc::NewBlock(rt, [this](Handle h) {
    if (++calls_ > 1) violation("a completion handler called twice");
    object_ = h;
    // A string object keeps its own text. Any other object keeps the text of its path, and nil
    // keeps "".
    text_ = h == 0 ? std::string() : rtf().ClassName(h) == "NSString" ? text(h) : text(msg(h, "path"));
  });
}

FakeWebKit::Answer::~Answer() {
  auto rt = rtf().BindAll();
  objc::ReleaseBlock(rt, block_);
  objc::ReleaseBlock(rt, objBlock_);
}

std::string FakeWebKit::Answer::ObjectText() const { return text_; }

Handle FakeWebKit::NewAction(const Action& a) {
  Handle h = made(s_->action, "WKNavigationAction");
  // shouldPerformDownload is answered only when ShouldDownload is set. Otherwise this action does
  // not answer it.
  if (a.ShouldDownload) {
    bool v = *a.ShouldDownload;
    rtf().On(h, "shouldPerformDownload", [v](Handle, const Words&) -> uintptr_t { return v ? 1 : 0; });
  }
  std::lock_guard lock(s_->mu);
  s_->actions[h] = a;
  return h;
}

Handle FakeWebKit::NewResponse(const Response& r) {
  Handle h = made(s_->navResponse, "WKNavigationResponse");
  std::lock_guard lock(s_->mu);
  s_->navResponses[h] = r;
  return h;
}

Handle FakeWebKit::NewDownload(const std::string& url) {
  Handle h = made(s_->download, "WKDownload");
  std::lock_guard lock(s_->mu);
  s_->downloads[h] = url;
  return h;
}

Handle FakeWebKit::DownloadDelegate(Handle download) const {
  std::lock_guard lock(s_->mu);
  return s_->downloadDelegate[download];
}

Handle FakeWebKit::NewMessage(bool main_frame, std::optional<std::string> body, bool string_body) {
  Handle h = made(s_->message, "WKScriptMessage");
  Handle b = 0;
  // A body that is not a string is the number 7. No body makes body answer nil.
  if (body) b = string_body ? str(*body) : msg(cls("NSNumber"), "numberWithLongLong:", 7);
  std::lock_guard lock(s_->mu);
  s_->messages[h] = {main_frame, b};
  return h;
}

Handle FakeWebKit::NewOrigin(const std::string& protocol, const std::string& host, std::int64_t port) {
  Handle h = made(s_->origin, "WKSecurityOrigin");
  std::lock_guard lock(s_->mu);
  s_->origins[h] = {protocol, host, port};
  return h;
}

void FakeWebKit::RemoveDownloadClass() { s_->appkit.Runtime.RemoveClass("WKDownload"); }

Handle FakeWebKit::NewTask(const Request& r) {
  // The task and its request are not autoreleased, and the test owns them. The task starts with a
  // default TaskState.
  Handle task = rtf().NewObject(s_->task, "WKURLSchemeTask");
  Handle req = rtf().NewObject(s_->request, "taskRequest");
  std::lock_guard lock(s_->mu);
  s_->requests[req] = {r.URL, r.Method, r.Headers, r.Body, r.Stream};
  s_->taskRequest[task] = req;
  s_->tasks[task];
  return task;
}

FakeWebKit::TaskState FakeWebKit::Task(Handle task) const {
  std::lock_guard lock(s_->mu);
  return s_->tasks[task];
}

void FakeWebKit::MarkStopped(Handle task) {
  // After this, every message the backend sends to the task is recorded as a violation.
  std::lock_guard lock(s_->mu);
  s_->tasks[task].Stopped = true;
}

}  // namespace velk::darwin::darwintest
