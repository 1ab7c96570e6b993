#include "velk/internal/darwin/darwintest/fake_appkit.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <string_view>
#include <utility>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/error.h"
#include "base/strings.h"
#include "velk/internal/darwin/darwintest/drag_fake.h"
#include "velk/internal/darwin/darwintest/frames_fake.h"
#include "velk/internal/darwin/darwintest/menu_fake.h"

namespace velk::darwin::darwintest {

using objc::objctest::FakeRuntime;
using objc::objctest::Words;

// fake_windows.cpp.
void installWindows(FakeAppKit& f);
void uninstallWindows();
void deallocWindows(Handle h);
std::uint32_t fakeLayoutType(std::int16_t keyboard_type);
Handle fakeCFDataCreate(Handle allocator, const std::uint8_t* bytes, long length);
Handle fakeProviderCreate(Handle data);
Handle fakeImageCreate(std::size_t, std::size_t, std::size_t, std::size_t, std::size_t, Handle space, std::uint32_t,
                       Handle provider, const double*, bool, std::int32_t);
Handle fakeColorSpaceCreate(Handle name);
void fakeCFRelease(Handle h);
// The system services' fakes (pasteboard_fake.cpp): what an object held,
// released once it is gone.
void deallocServices(Handle h);
// Accessibility (access_fake.cpp).
void installAccess(FakeAppKit& f);
void deallocAccess(Handle h);

namespace {

// Claimed by the constructor with a compare-exchange and cleared by the destructor.
std::atomic<FakeAppKit*> live{nullptr};
// The loader exposes this variable's address as the symbol, so code reading kCFRunLoopCommonModes
// gets this handle. CFRunLoopAddSource registers a source only for it.
Handle commonModes = 0;  // the value of kCFRunLoopCommonModes

// The only value runModal returns.
constexpr std::int64_t kModalAbort = -1001;

}  // namespace

// All fields are guarded by mu. Handlers reach this state through st, and the test's methods reach
// it through s_.
struct FakeAppKit::state {
  mutable std::mutex mu;
  std::condition_variable cv;
  // The fake clock. It starts at zero, only Advance moves it, and deadlines from
  // dateWithTimeIntervalSinceNow: are measured against it.
  base::Duration now{};

  // Side tables.
  std::map<Handle, std::string> strings;
  std::map<Handle, std::vector<std::uint8_t>> data;
  std::map<Handle, std::string> urls;
  // The entries are retained by addObject: or OpenURLs and released by the dealloc hook.
  std::map<Handle, std::vector<Handle>> arrays;
  std::map<Handle, std::map<std::string, Handle>> dicts;
  std::map<Handle, std::int64_t> numbers;
  std::map<Handle, std::pair<std::string, Handle>> errors;  // description, userInfo
  std::map<Handle, std::pair<uintptr_t, uintptr_t>> events;  // type, subtype
  std::map<Handle, base::Duration> dates;
  std::map<Handle, std::int32_t> descriptors;
  // Descriptor to keyword to parameter descriptor, as set by setParamDescriptor:forKeyword:.
  // SendQuitEvent reads the reply's entries.
  std::map<Handle, std::map<uintptr_t, Handle>> params;
  // URL string to the URL filePathURL answers for it, added by AddFileReference.
  std::map<std::string, std::string> fileRefs;
  std::map<Handle, std::string> noteNames;

  // Classes.
  Class nsObject = 0, nsString = 0, nsData = 0, nsURL = 0, nsArray = 0, nsDict = 0, nsNumber = 0, nsError = 0,
        nsEvent = 0, nsDate = 0, nsApp = 0, nsWindow = 0, center = 0, distCenter = 0, workspace = 0, bundle = 0,
        aeManager = 0, aeDescriptor = 0, notification = 0, source = 0, nsPanel = 0;
  std::vector<std::string> keyViewLoop;  // "<selector>" of each key-view step AppKit ran

  // The application.
  Handle app = 0, delegate = 0, defaultCenter = 0, workspaceObj = 0, workspaceCenter = 0, distributed = 0,
         manager = 0, mainBundle = 0;
  // Starts at 0 until setActivationPolicy: is sent.
  std::uint64_t policy = 0;
  int activations = 0;
  bool tabbing = true;
  // stop: only sets stopping while running, and runApp checks it after each event it handles.
  bool running = false, stopping = false, launched = false;
  // modalAborted is set only while modal, and it ends runModal's loop.
  bool modal = false, modalAborted = false;
  // Events posted and retained once each. The run loops release an event after dispatching it, and
  // nextEventMatchingMask:... autoreleases it instead.
  std::deque<Handle> queue;
  // The type of each event passed to sendEvent:, in order.
  std::vector<uintptr_t> sent;
  // center is "default", "distributed", "workspace" or "kvo". For kvo, name is the key path and
  // sel is 0.
  struct observer {
    std::string center;
    std::string name;
    Handle obj;
    Sel sel;
  };
  std::vector<observer> observers;
  // A source is performed only when it is both added to common modes and signalled.
  struct sourceState {
    Handle handle;
    runLoopSourceContext ctx;
    bool signalled = false;
    bool added = false;
  };
  std::vector<sourceState> sources;
  int performs = 0;
  // Only the last handler registered is kept.
  Handle quitObj = 0;
  Sel quitSel = 0;
  uintptr_t quitClass = 0, quitID = 0;
  std::string bundlePath = "/Applications/Test.app";
  std::map<std::string, std::string> info;
};

namespace {

// Points into the live instance's state. Handlers are captureless and reach the state only through
// it, so it must be set before any install runs.
FakeAppKit::state* st = nullptr;

FakeRuntime& rtf() { return FakeRuntime::Current(); }

std::string selName(Sel s) { return rtf().SelName(s); }

// A new object of `cls`, autoreleased (the system's factories' rule).
Handle made(Class cls, const std::string& name = {}) {
  Handle h = rtf().NewObject(cls, name);
  FakeRuntime::Send(h, rtf().SelOf("autorelease"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
  return h;
}

// Autoreleased, and its text is kept until it deallocates.
Handle makeString(const std::string& text) {
  Handle h = made(st->nsString, "string");
  std::lock_guard lock(st->mu);
  st->strings[h] = text;
  return h;
}

// A handle with no recorded text, including nil, reads as an empty string.
std::string textOf(Handle h) {
  std::lock_guard lock(st->mu);
  auto it = st->strings.find(h);
  return it == st->strings.end() ? std::string() : it->second;
}

Handle makeURL(const std::string& text) {
  Handle h = made(st->nsURL, "url");
  std::lock_guard lock(st->mu);
  st->urls[h] = text;
  return h;
}

std::string urlOf(Handle h) {
  std::lock_guard lock(st->mu);
  auto it = st->urls.find(h);
  return it == st->urls.end() ? std::string() : it->second;
}

// Runs `fn` as the system runs its callbacks: inside a pool.
template <class F>
auto pooled(F&& fn) {
  // The pool drains when this scope exits, after fn's result is computed. Objects autoreleased
  // inside fn are gone once the caller gets the result.
  auto rt = rtf().Bind();
  objc::Pool pool(rt);
  return fn();
}

// Core Foundation and libSystem stand-ins.
Handle cfRunLoopGetMain() { return 0x4c00; }
// Copies the context. A new source is neither signalled nor added.
Handle cfRunLoopSourceCreate(Handle, long, runLoopSourceContext* ctx) {
  Handle h = rtf().NewObject(st->source, "CFRunLoopSource");
  std::lock_guard lock(st->mu);
  st->sources.push_back({h, *ctx, false, false});
  return h;
}
// Registers only for the common-modes handle. A source added to any other mode is never performed.
void cfRunLoopAddSource(Handle, Handle source, Handle mode) {
  std::lock_guard lock(st->mu);
  for (auto& s : st->sources)
    if (s.handle == source && mode == commonModes) s.added = true;
}
// Signalling does not notify the condition variable. A loop already asleep wakes only on
// CFRunLoopWakeUp or another notify.
void cfRunLoopSourceSignal(Handle source) {
  std::lock_guard lock(st->mu);
  for (auto& s : st->sources)
    if (s.handle == source) s.signalled = true;
}
void cfRunLoopWakeUp(Handle) {
  std::lock_guard lock(st->mu);
  st->cv.notify_all();
}
Handle srgbName = 0;  // the value of kCGColorSpaceSRGB
std::vector<std::pair<Binding::observerCallback, std::uint64_t>> runLoopObservers;  // added: callback, activities
// Records the callback and activities and discards the context, so callbacks get nullptr. Handles
// count up from 0x4d00, so the first observer gets 0x4d01.
Handle cfObserverCreate(Handle, unsigned long activities, unsigned char, long, Binding::observerCallback cb, void*) {
  runLoopObservers.emplace_back(cb, 0);
  runLoopObservers.back().second = activities;
  return 0x4d00 + runLoopObservers.size();
}
void cfAddObserver(Handle, Handle, Handle) {}
std::int32_t lsSet(Handle, Handle) { return 0; }
Handle lsCopy(Handle) { return 0; }
Handle iopsInfo() { return 0; }
Handle iopsType(Handle) { return 0; }
double cgIdle(std::int32_t, std::uint32_t) { return 0; }
std::uint32_t cgBuiltin(std::uint32_t) { return 1; }
double cgRotation(std::uint32_t) { return 0; }
std::int64_t cgEventField(Handle, std::uint32_t) { return 0; }
std::uint8_t lmKbdType() { return 40; }
void nsBeep() {}
Handle carbonTarget() { return 0; }
std::int32_t carbonRegister(std::uint32_t, std::uint32_t, eventHotKeyID, Handle, std::uint32_t, Handle*) { return 0; }
std::int32_t carbonUnregister(Handle) { return 0; }
std::int32_t carbonInstall(Handle, void*, std::uint32_t, const eventTypeSpec*, void*, Handle*) { return 0; }
std::int32_t carbonParam(Handle, std::uint32_t, std::uint32_t, std::uint32_t*, unsigned long, unsigned long*, void*) {
  return 0;
}
// Answers from the fake runtime's idea of the main thread.
int pthreadMainNp() { return rtf().OnMainThread() ? 1 : 0; }

// Performs the signalled sources (main thread, no lock held); true when one ran.
bool performSignalled() {
  // Flags are cleared and contexts copied under mu. perform then runs unlocked, so it may signal
  // again or call handlers that lock mu, which is not recursive.
  std::vector<runLoopSourceContext> due;
  {
    std::lock_guard lock(st->mu);
    for (auto& s : st->sources)
      if (s.added && s.signalled) {
        s.signalled = false;
        due.push_back(s.ctx);
        st->performs++;
      }
  }
  for (auto& ctx : due) ctx.perform(ctx.info);
  return !due.empty();
}

// Waits for an event, performing sources meanwhile; 0 when `deadline` (if
// any) passes first. Returns the event retained by the queue.
Handle waitEvent(const base::Duration* deadline, const std::function<bool()>& stop) {
  // Order per pass: perform due sources, check stop, take the oldest queued event, then check the
  // deadline. Stop wins over queued events. With an empty queue and now at the deadline, it
  // returns 0 after one pass of sources.
  for (;;) {
    performSignalled();
    std::unique_lock lock(st->mu);
    if (stop && stop()) return 0;
    if (!st->queue.empty()) {
      Handle e = st->queue.front();
      st->queue.pop_front();
      return e;
    }
    if (deadline != nullptr && st->now >= *deadline) return 0;
    bool signalled = false;
    for (auto& s : st->sources) signalled = signalled || (s.added && s.signalled);
    // A source signalled meanwhile is performed on the next pass instead of sleeping past it.
    if (signalled) continue;
    // Woken by enqueue, Advance, CFRunLoopWakeUp and abortModal.
    st->cv.wait(lock);
  }
}

void sendEventToApp(Handle event) {
  FakeRuntime::Send(st->app, rtf().SelOf("sendEvent:"), event, 0, 0, 0, 0, 0, 0, 0, 0, 0);
}

// Not autoreleased. The caller owns the new object's reference.
Handle newEvent(uintptr_t type, uintptr_t subtype) {
  Handle e = rtf().NewObject(st->nsEvent, "NSEvent");
  std::lock_guard lock(st->mu);
  st->events[e] = {type, subtype};
  return e;
}

// at_start puts the event ahead of all queued ones.
void enqueue(Handle event, bool at_start) {
  std::lock_guard lock(st->mu);
  if (at_start) {
    st->queue.push_front(event);
  } else {
    st->queue.push_back(event);
  }
  st->cv.notify_all();
}

void releaseObj(Handle h) { FakeRuntime::Send(h, rtf().SelOf("release"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0); }

// Runs at most once. Without a delegate it still marks launch done, so a delegate set later never
// gets these callbacks. Both callbacks share one notification in one pool.
void launch() {
  Handle delegate;
  {
    std::lock_guard lock(st->mu);
    if (st->launched) return;
    st->launched = true;
    delegate = st->delegate;
  }
  if (delegate == 0) return;
  pooled([&] {
    Handle n = made(st->notification, "NSNotification");
    rtf().Invoke<void, Handle>(delegate, "applicationWillFinishLaunching:", n);
    rtf().Invoke<void, Handle>(delegate, "applicationDidFinishLaunching:", n);
    return 0;
  });
}

// The application's run loop: events one by one, each inside its own pool,
// until stop: was sent and an event has been handled.
void runApp() {
  // stop: sent before run has no effect, because it is ignored while not running and run resets
  // stopping. stop: sent while handling an event ends the loop right after that event. stop: from
  // another thread needs an event posted before run returns.
  launch();
  {
    std::lock_guard lock(st->mu);
    st->running = true;
    st->stopping = false;
  }
  for (;;) {
    Handle e = waitEvent(nullptr, nullptr);
    pooled([&] {
      sendEventToApp(e);
      releaseObj(e);
      return 0;
    });
    std::lock_guard lock(st->mu);
    if (st->stopping) {
      st->running = false;
      st->stopping = false;
      return;
    }
  }
}

// Returns only through abortModal, so runModalForWindow: always answers kModalAbort.
std::int64_t runModal() {
  {
    std::lock_guard lock(st->mu);
    st->modal = true;
    st->modalAborted = false;
  }
  for (;;) {
    // The stop check runs while waitEvent holds mu, so it reads modalAborted safely.
    Handle e = waitEvent(nullptr, [] { return st->modalAborted; });
    if (e == 0) break;
    pooled([&] {
      sendEventToApp(e);
      releaseObj(e);
      return 0;
    });
  }
  std::lock_guard lock(st->mu);
  st->modal = false;
  return kModalAbort;
}

void installFoundation(FakeAppKit& f) {
  FakeRuntime& rt = f.Runtime;
  FakeAppKit::state& s = *st;
  s.nsObject = rt.AddClass("NSObject");
  s.nsString = rt.AddClass("NSString", s.nsObject);
  s.nsData = rt.AddClass("NSData", s.nsObject);
  s.nsURL = rt.AddClass("NSURL", s.nsObject);
  s.nsArray = rt.AddClass("NSMutableArray", s.nsObject);
  s.nsDict = rt.AddClass("NSDictionary", s.nsObject);
  s.nsNumber = rt.AddClass("NSNumber", s.nsObject);
  s.nsError = rt.AddClass("NSError", s.nsObject);
  s.nsDate = rt.AddClass("NSDate", s.nsObject);
  s.notification = rt.AddClass("NSNotification", s.nsObject);
  s.source = rt.AddClass("CFRunLoopSource", s.nsObject);
  s.bundle = rt.AddClass("NSBundle", s.nsObject);

  // Accepts only encoding 4 with valid UTF-8 bytes. Otherwise it releases self and answers nil, as
  // a failed initializer does.
  rt.On(s.nsString, "initWithBytes:length:encoding:", [](Handle self, const Words& w) -> uintptr_t {
    std::string text(reinterpret_cast<const char*>(w[0]), w[1]);
    if (w[2] != 4 || !base::ValidUTF8(text)) {
      releaseObj(self);  // the system refuses the bytes: nil
      return 0;
    }
    std::lock_guard lock(st->mu);
    st->strings[self] = std::move(text);
    return self;
  });
  rt.On(s.nsString, "lengthOfBytesUsingEncoding:", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    // Answers the stored byte count whatever encoding is asked for.
    return st->strings[self].size();
  });
  rt.On(s.nsString, "UTF8String", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    // Points into the table entry. The pointer stays valid until the string's text changes or it
    // deallocates.
    return reinterpret_cast<uintptr_t>(st->strings[self].c_str());
  });
  // Compares recorded texts, so nil equals an empty string.
  rt.On(s.nsString, "isEqualToString:", [](Handle self, const Words& w) -> uintptr_t {
    return textOf(self) == textOf(w[0]) ? 1 : 0;
  });

  rt.On(s.nsData, "dataWithBytes:length:", [](Handle, const Words& w) -> uintptr_t {
    Handle d = made(st->nsData, "NSData");
    const auto* p = reinterpret_cast<const std::uint8_t*>(w[0]);
    std::lock_guard lock(st->mu);
    // A null bytes pointer gives empty data whatever length is passed.
    st->data[d] = p == nullptr ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(p, p + w[1]);
    return d;
  });
  rt.On(s.nsData, "length", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    return st->data[self].size();
  });
  rt.On(s.nsData, "bytes", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    return reinterpret_cast<uintptr_t>(st->data[self].data());
  });

  rt.On(s.nsURL, "URLWithString:", [](Handle, const Words& w) -> uintptr_t {
    std::string text = textOf(w[0]);
    // Answers nil for text without a colon or with a space. For example, "host/path" and "a b:c"
    // both give nil.
    if (text.find(':') == std::string::npos || text.find(' ') != std::string::npos) return 0;
    return makeURL(text);
  });
  rt.On(s.nsURL, "fileURLWithPath:", [](Handle, const Words& w) -> uintptr_t {
    return makeURL("file://" + textOf(w[0]));
  });
  rt.On(s.nsURL, "isFileURL", [](Handle self, const Words&) -> uintptr_t {
    return urlOf(self).starts_with("file:") ? 1 : 0;
  });
  rt.On(s.nsURL, "path", [](Handle self, const Words&) -> uintptr_t {
    std::string u = urlOf(self);
    return makeString(u.starts_with("file://") ? u.substr(7) : std::string());
  });
  rt.On(s.nsURL, "absoluteString", [](Handle self, const Words&) -> uintptr_t { return makeString(urlOf(self)); });
  rt.On(s.nsURL, "filePathURL", [](Handle self, const Words&) -> uintptr_t {
    std::string u = urlOf(self);
    std::string target;
    {
      std::lock_guard lock(st->mu);
      auto it = st->fileRefs.find(u);
      if (it != st->fileRefs.end()) target = it->second;
    }
    if (!target.empty()) return makeURL(target);
    return u.starts_with("file://") && !u.starts_with("file:///.file/") ? self : 0;
  });

  rt.On(s.nsArray, "arrayWithCapacity:", [](Handle, const Words&) -> uintptr_t {
    Handle a = made(st->nsArray, "NSArray");
    std::lock_guard lock(st->mu);
    // Creates the entry, so a new array counts 0.
    st->arrays[a];
    return a;
  });
  rt.On(s.nsArray, "addObject:", [](Handle self, const Words& w) -> uintptr_t {
    // Retained here and released by the dealloc hook when the array goes.
    FakeRuntime::Send(w[0], rtf().SelOf("retain"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    std::lock_guard lock(st->mu);
    st->arrays[self].push_back(w[0]);
    return 0;
  });
  rt.On(s.nsArray, "count", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    return st->arrays[self].size();
  });
  rt.On(s.nsArray, "objectAtIndex:", [](Handle self, const Words& w) -> uintptr_t {
    std::lock_guard lock(st->mu);
    auto& a = st->arrays[self];
    // An index past the end answers nil.
    return w[0] < a.size() ? a[w[0]] : 0;
  });

  rt.On(s.nsDict, "objectForKey:", [](Handle self, const Words& w) -> uintptr_t {
    std::string key = textOf(w[0]);
    std::lock_guard lock(st->mu);
    auto& d = st->dicts[self];
    auto it = d.find(key);
    return it == d.end() ? 0 : it->second;
  });

  // Shared by both factories. It stores the first argument word, so numberWithBool:YES stores 1.
  auto number = [](Handle, const Words& w) -> uintptr_t {
    Handle n = made(st->nsNumber, "NSNumber");
    std::lock_guard lock(st->mu);
    st->numbers[n] = static_cast<std::int64_t>(w[0]);
    return n;
  };
  rt.On(s.nsNumber, "numberWithLongLong:", number);
  rt.On(s.nsNumber, "numberWithBool:", number);
  rt.On(s.nsNumber, "longLongValue", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    return static_cast<uintptr_t>(st->numbers[self]);
  });
  rt.On(s.nsNumber, "unsignedIntValue", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    // Keeps the low 32 bits of the stored value.
    return static_cast<std::uint32_t>(st->numbers[self]);
  });

  rt.On(s.nsError, "localizedDescription", [](Handle self, const Words&) -> uintptr_t {
    std::string d;
    {
      std::lock_guard lock(st->mu);
      d = st->errors[self].first;
    }
    return makeString(d);
  });
  rt.On(s.nsError, "userInfo", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    return st->errors[self].second;
  });

  rt.OnTyped<Handle(Handle, double)>(s.nsDate, "dateWithTimeIntervalSinceNow:", [](Handle, double seconds) {
    Handle d = made(st->nsDate, "NSDate");
    std::lock_guard lock(st->mu);
    // The deadline is the fake clock plus the interval. For example, now 2s and seconds 0.5 give
    // 2.5s.
    st->dates[d] = st->now + std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(seconds));
    return d;
  });

  rt.On(s.notification, "name", [](Handle self, const Words&) -> uintptr_t {
    std::string name;
    {
      std::lock_guard lock(st->mu);
      name = st->noteNames[self];
    }
    return makeString(name);
  });

  s.mainBundle = rt.NewObject(s.bundle, "mainBundle");
  rt.On(s.bundle, "mainBundle", [](Handle, const Words&) -> uintptr_t { return st->mainBundle; });
  rt.On(s.bundle, "bundlePath", [](Handle, const Words&) -> uintptr_t {
    std::string p;
    {
      std::lock_guard lock(st->mu);
      p = st->bundlePath;
    }
    return makeString(p);
  });
  // A key absent from SetBundle's info answers nil.
  rt.On(s.bundle, "objectForInfoDictionaryKey:", [](Handle, const Words& w) -> uintptr_t {
    std::string key = textOf(w[0]), v;
    {
      std::lock_guard lock(st->mu);
      auto it = st->info.find(key);
      if (it == st->info.end()) return 0;
      v = it->second;
    }
    return makeString(v);
  });
}

void installAppKit(FakeAppKit& f) {
  FakeRuntime& rt = f.Runtime;
  FakeAppKit::state& s = *st;
  s.nsApp = rt.AddClass("NSApplication", s.nsObject);
  s.nsWindow = rt.AddClass("NSWindow", s.nsObject);
  s.nsPanel = rt.AddClass("NSPanel", s.nsWindow);
  s.nsEvent = rt.AddClass("NSEvent", s.nsObject);
  s.center = rt.AddClass("NSNotificationCenter", s.nsObject);
  s.distCenter = rt.AddClass("NSDistributedNotificationCenter", s.center);
  s.workspace = rt.AddClass("NSWorkspace", s.nsObject);
  s.aeManager = rt.AddClass("NSAppleEventManager", s.nsObject);
  s.aeDescriptor = rt.AddClass("NSAppleEventDescriptor", s.nsObject);
  rt.AddProtocol("NSApplicationDelegate");
  // AppKit's objects belong to the main thread; events may be posted from
  // any thread.
  rt.MainThreadOnly(s.nsApp, {"postEvent:atStart:", "retain", "release"});
  rt.MainThreadOnly(s.nsWindow);

  // Shared singletons. Their class factories answer these same handles.
  s.app = rt.NewObject(s.nsApp, "NSApp");
  s.defaultCenter = rt.NewObject(s.center, "defaultCenter");
  s.distributed = rt.NewObject(s.distCenter, "distributedCenter");
  s.workspaceObj = rt.NewObject(s.workspace, "sharedWorkspace");
  s.workspaceCenter = rt.NewObject(s.center, "workspaceCenter");
  s.manager = rt.NewObject(s.aeManager, "sharedAppleEventManager");

  rt.On(s.nsApp, "sharedApplication", [](Handle, const Words&) -> uintptr_t { return st->app; });
  rt.On(s.nsApp, "setActivationPolicy:", [](Handle, const Words& w) -> uintptr_t {
    std::lock_guard lock(st->mu);
    st->policy = w[0];
    // Always answers YES.
    return 1;
  });
  rt.On(s.nsApp, "activationPolicy", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    return st->policy;
  });
  rt.On(s.nsApp, "activateIgnoringOtherApps:", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    st->activations++;
    return 0;
  });
  rt.On(s.nsApp, "setDelegate:", [](Handle, const Words& w) -> uintptr_t {
    std::lock_guard lock(st->mu);
    st->delegate = w[0];
    return 0;
  });
  rt.On(s.nsApp, "delegate", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    return st->delegate;
  });
  rt.On(s.nsApp, "run", [](Handle, const Words&) -> uintptr_t {
    runApp();
    return 0;
  });
  rt.On(s.nsApp, "stop:", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    if (st->running) st->stopping = true;
    return 0;
  });
  rt.On(s.nsApp, "modalWindow", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    return st->modal ? st->app : 0;  // any non-nil window
  });
  rt.On(s.nsApp, "runModalForWindow:", [](Handle, const Words&) -> uintptr_t {
    return static_cast<uintptr_t>(runModal());
  });
  rt.On(s.nsApp, "abortModal", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    // Notifies even when not modal, which wakes waiting loops harmlessly.
    if (st->modal) st->modalAborted = true;
    st->cv.notify_all();
    return 0;
  });
  rt.On(s.nsApp, "postEvent:atStart:", [](Handle, const Words& w) -> uintptr_t {
    // Retained for the queue. The loop that takes the event balances this.
    FakeRuntime::Send(w[0], rtf().SelOf("retain"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    enqueue(w[0], w[1] != 0);
    return 0;
  });
  rt.On(s.nsApp, "sendEvent:", [](Handle, const Words& w) -> uintptr_t {
    std::lock_guard lock(st->mu);
    // An event with no recorded type records 0.
    st->sent.push_back(st->events[w[0]].first);
    return 0;
  });
  rt.OnTyped<Handle(Handle, UInt, Handle, Handle, bool)>(
      s.nsApp, "nextEventMatchingMask:untilDate:inMode:dequeue:", [](Handle, UInt, Handle date, Handle, bool) {
        base::Duration deadline;
        {
          std::lock_guard lock(st->mu);
          deadline = st->dates[date];
        }
        Handle e = waitEvent(&deadline, nullptr);
        if (e == 0) return Handle{0};
        // Balances the queue's retain, so the caller gets an autoreleased event.
        FakeRuntime::Send(e, rtf().SelOf("autorelease"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        return e;
      });
  rt.On(s.nsApp, "addObserver:forKeyPath:options:context:", [](Handle, const Words& w) -> uintptr_t {
    std::string path = textOf(w[1]);
    std::lock_guard lock(st->mu);
    // Only the key path is kept. The options and context are ignored.
    st->observers.push_back({"kvo", path, w[0], 0});
    return 0;
  });
  for (const char* sel : {"selectKeyViewFollowingView:", "selectKeyViewPrecedingView:"}) {
    std::string name = sel;
    rt.On(s.nsWindow, name, [name](Handle, const Words&) -> uintptr_t {
      std::lock_guard lock(st->mu);
      st->keyViewLoop.push_back(name);
      return 0;
    });
  }
  rt.On(s.nsWindow, "setAllowsAutomaticWindowTabbing:", [](Handle, const Words& w) -> uintptr_t {
    std::lock_guard lock(st->mu);
    st->tabbing = w[0] != 0;
    return 0;
  });

  rt.OnTyped<Handle(Handle, UInt, NSPoint, UInt, double, Int, Handle, short, Int, Int)>(
      s.nsEvent, "otherEventWithType:location:modifierFlags:timestamp:windowNumber:context:subtype:data1:data2:",
      [](Handle, UInt type, NSPoint, UInt, double, Int, Handle, short subtype, Int, Int) {
        // The subtype goes through 16 bits unsigned, so a subtype of -1 is stored as 65535.
        Handle e = newEvent(static_cast<uintptr_t>(type), static_cast<std::uint16_t>(subtype));
        FakeRuntime::Send(e, rtf().SelOf("autorelease"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
        return e;
      });
  rt.On(s.nsEvent, "type", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    return st->events[self].first;
  });
  rt.On(s.nsEvent, "subtype", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(st->mu);
    return st->events[self].second;
  });

  rt.On(s.center, "defaultCenter", [](Handle, const Words&) -> uintptr_t { return st->defaultCenter; });
  rt.On(s.distCenter, "defaultCenter", [](Handle, const Words&) -> uintptr_t { return st->distributed; });
  rt.On(s.workspace, "sharedWorkspace", [](Handle, const Words&) -> uintptr_t { return st->workspaceObj; });
  rt.On(s.workspace, "notificationCenter", [](Handle, const Words&) -> uintptr_t { return st->workspaceCenter; });
  rt.On(s.center, "addObserver:selector:name:object:", [](Handle self, const Words& w) -> uintptr_t {
    std::string name = textOf(w[2]);
    std::lock_guard lock(st->mu);
    // The center is named by which singleton received the message. Any other center counts as
    // "default".
    std::string which = self == st->distributed ? "distributed" : self == st->workspaceCenter ? "workspace" : "default";
    st->observers.push_back({which, name, w[0], w[1]});
    return 0;
  });

  rt.On(s.aeManager, "sharedAppleEventManager", [](Handle, const Words&) -> uintptr_t { return st->manager; });
  // A later registration replaces the earlier one. SendQuitEvent checks the stored class and ID
  // before using it.
  rt.On(s.aeManager, "setEventHandler:andSelector:forEventClass:andEventID:",
        [](Handle, const Words& w) -> uintptr_t {
          std::lock_guard lock(st->mu);
          st->quitObj = w[0];
          st->quitSel = w[1];
          st->quitClass = w[2];
          st->quitID = w[3];
          return 0;
        });
  rt.On(s.aeDescriptor, "descriptorWithInt32:", [](Handle, const Words& w) -> uintptr_t {
    Handle d = made(st->aeDescriptor, "NSAppleEventDescriptor");
    std::lock_guard lock(st->mu);
    // Keeps the argument's low 32 bits as a signed value.
    st->descriptors[d] = static_cast<std::int32_t>(static_cast<std::uint32_t>(w[0]));
    return d;
  });
  rt.On(s.aeDescriptor, "setParamDescriptor:forKeyword:", [](Handle self, const Words& w) -> uintptr_t {
    std::lock_guard lock(st->mu);
    st->params[self][w[1]] = w[0];
    return 0;
  });
}

// Points a binding's typed-send slot at the fake runtime's typed dispatch, so typed calls reach
// the registered handlers.
template <class R, class... A>
void fakeSlot(R (*&slot)(Handle, Sel, A...)) {
  slot = &FakeRuntime::TypedSend<R, A...>;
}
template <class R, class... A>
void fakeSuperSlot(R (*&slot)(const objc::Runtime::Super*, Sel, A...)) {
  slot = &FakeRuntime::TypedSuperSend<R, A...>;
}

template <class F>
void addSym(FakeAppKit& f, std::string_view lib, const char* name, F* fn) {
  f.Loader.AddSymbol(std::string(lib), name, reinterpret_cast<void*>(fn));
}

}  // namespace

// Order matters: live is claimed first, st is set before any install uses it, libraries exist
// before symbols are added, and menus install after windows.
FakeAppKit::FakeAppKit() : s_(std::make_unique<state>()) {
  FakeAppKit* none = nullptr;
  // Fails when another instance is live. Misusef reports the misuse.
  if (!live.compare_exchange_strong(none, this))
    base::Misusef("darwintest: a second FakeAppKit made while one lives; destroy the first before making another");
  st = s_.get();
  Runtime.SetStrict(true);
  Runtime.Declare(AppleClasses());
  Runtime.RegisterAll(Loader, std::string(kLibObjC));
  for (std::string_view lib : {kFoundation, kCoreFoundation, kCoreGraphics, kAppKit, kWebKit, kCarbon, kCoreServices,
                               kUniformTypeIdentifiers, kUserNotifications, kServiceManagement})
    Loader.AddLibrary(std::string(lib));
  addSym(*this, kLibObjC, "pthread_main_np", &pthreadMainNp);
  addSym(*this, kCoreFoundation, "CFRunLoopGetMain", &cfRunLoopGetMain);
  addSym(*this, kCoreFoundation, "CFRunLoopSourceCreate", &cfRunLoopSourceCreate);
  addSym(*this, kCoreFoundation, "CFRunLoopAddSource", &cfRunLoopAddSource);
  addSym(*this, kCoreFoundation, "CFRunLoopSourceSignal", &cfRunLoopSourceSignal);
  addSym(*this, kCoreFoundation, "CFRunLoopWakeUp", &cfRunLoopWakeUp);
  addSym(*this, kCoreFoundation, "CFRelease", &fakeCFRelease);
  addSym(*this, kCoreFoundation, "CFDataCreate", &fakeCFDataCreate);
  addSym(*this, kCoreGraphics, "CGDataProviderCreateWithCFData", &fakeProviderCreate);
  addSym(*this, kCoreGraphics, "CGDataProviderRelease", &fakeCFRelease);
  addSym(*this, kCoreGraphics, "CGImageCreate", &fakeImageCreate);
  addSym(*this, kCoreGraphics, "CGImageRelease", &fakeCFRelease);
  addSym(*this, kCoreGraphics, "CGColorSpaceCreateWithName", &fakeColorSpaceCreate);
  // Exposes the variable's address. srgbName is filled later in this constructor, before any
  // loaded code reads it.
  Loader.AddSymbol(std::string(kCoreGraphics), "kCGColorSpaceSRGB", static_cast<void*>(&srgbName));
  addSym(*this, kCoreFoundation, "CFRunLoopObserverCreate", &cfObserverCreate);
  addSym(*this, kCoreFoundation, "CFRunLoopAddObserver", &cfAddObserver);
  Loader.AddSymbol(std::string(kCoreFoundation), "kCFRunLoopCommonModes", static_cast<void*>(&commonModes));
  addSym(*this, kCoreServices, "LSSetDefaultHandlerForURLScheme", &lsSet);
  addSym(*this, kCoreServices, "LSCopyDefaultHandlerForURLScheme", &lsCopy);
  addSym(*this, kIOKit, "IOPSCopyPowerSourcesInfo", &iopsInfo);
  addSym(*this, kIOKit, "IOPSGetProvidingPowerSourceType", &iopsType);
  addSym(*this, kCoreGraphics, "CGEventSourceSecondsSinceLastEventType", &cgIdle);
  addSym(*this, kCoreGraphics, "CGDisplayIsBuiltin", &cgBuiltin);
  addSym(*this, kCoreGraphics, "CGDisplayRotation", &cgRotation);
  addSym(*this, kCoreGraphics, "CGEventGetIntegerValueField", &cgEventField);
  addSym(*this, kCarbon, "KBGetLayoutType", &fakeLayoutType);
  addSym(*this, kCarbon, "LMGetKbdType", &lmKbdType);
  addSym(*this, kAppKit, "NSBeep", &nsBeep);
  addSym(*this, kCarbon, "GetApplicationEventTarget", &carbonTarget);
  addSym(*this, kCarbon, "RegisterEventHotKey", &carbonRegister);
  addSym(*this, kCarbon, "UnregisterEventHotKey", &carbonUnregister);
  addSym(*this, kCarbon, "InstallEventHandler", &carbonInstall);
  addSym(*this, kCarbon, "GetEventParameter", &carbonParam);

  installFoundation(*this);
  installAppKit(*this);
  installWindows(*this);
  installMenus(*this);  // after the windows: it adds to NSView and NSWindow
  installAccess(*this);
  installFrames(*this);
  installDrags(*this);
  // The signatures the system calls these selectors with, as its compiler
  // encodes them: a method registered with another one would be called
  // wrongly on a Mac.
  Runtime.Document({
      {"applicationWillFinishLaunching:", "v24@0:8@16"},
      {"applicationDidFinishLaunching:", "v24@0:8@16"},
      {"applicationShouldTerminate:", "Q24@0:8@16"},
      {"applicationWillTerminate:", "v24@0:8@16"},
      {"applicationDockMenu:", "@24@0:8@16"},
      {"applicationShouldHandleReopen:hasVisibleWindows:", "B28@0:8@16B24"},
      {"applicationDidBecomeActive:", "v24@0:8@16"},
      {"applicationDidResignActive:", "v24@0:8@16"},
      {"application:openURLs:", "v32@0:8@16@24"},
      {"applicationSupportsSecureRestorableState:", "B24@0:8@16"},
      {"applicationShouldTerminateAfterLastWindowClosed:", "B24@0:8@16"},
      {"observeValueForKeyPath:ofObject:change:context:", "v48@0:8@16@24@32^v40"},
      {"canBecomeKeyWindow", "B16@0:8"},
      {"canBecomeMainWindow", "B16@0:8"},
      {"cancelOperation:", "v24@0:8@16"},
      {"selectKeyViewFollowingView:", "v24@0:8@16"},
      {"selectKeyViewPrecedingView:", "v24@0:8@16"},
      {"windowShouldClose:", "B24@0:8@16"},
      {"windowWillClose:", "v24@0:8@16"},
      {"windowDidBecomeKey:", "v24@0:8@16"},
      {"windowDidResignKey:", "v24@0:8@16"},
      {"windowDidResize:", "v24@0:8@16"},
      {"windowDidMove:", "v24@0:8@16"},
      {"window:willUseFullScreenPresentationOptions:", "Q32@0:8@16Q24"},
      {"windowDidChangeOcclusionState:", "v24@0:8@16"},
      {"windowDidMiniaturize:", "v24@0:8@16"},
      {"windowDidDeminiaturize:", "v24@0:8@16"},
      {"windowDidEnterFullScreen:", "v24@0:8@16"},
      {"windowDidExitFullScreen:", "v24@0:8@16"},
      {"isFlipped", "B16@0:8"},
      {"acceptsFirstResponder", "B16@0:8"},
      {"acceptsFirstMouse:", "B24@0:8@16"},
      {"mouseDownCanMoveWindow", "B16@0:8"},
      {"wantsUpdateLayer", "B16@0:8"},
      {"updateLayer", "v16@0:8"},
      {"setFrameSize:", "v32@0:8{CGSize=dd}16"},
      {"viewDidChangeBackingProperties", "v16@0:8"},
      {"becomeFirstResponder", "B16@0:8"},
      {"resignFirstResponder", "B16@0:8"},
      {"mouseDown:", "v24@0:8@16"},
      {"mouseUp:", "v24@0:8@16"},
      {"mouseDragged:", "v24@0:8@16"},
      {"rightMouseDown:", "v24@0:8@16"},
      {"rightMouseUp:", "v24@0:8@16"},
      {"rightMouseDragged:", "v24@0:8@16"},
      {"otherMouseDown:", "v24@0:8@16"},
      {"otherMouseUp:", "v24@0:8@16"},
      {"otherMouseDragged:", "v24@0:8@16"},
      {"mouseMoved:", "v24@0:8@16"},
      {"mouseEntered:", "v24@0:8@16"},
      {"mouseExited:", "v24@0:8@16"},
      {"cursorUpdate:", "v24@0:8@16"},
      {"scrollWheel:", "v24@0:8@16"},
      {"keyDown:", "v24@0:8@16"},
      {"keyUp:", "v24@0:8@16"},
      {"flagsChanged:", "v24@0:8@16"},
      {"copy:", "v24@0:8@16"},
      {"cut:", "v24@0:8@16"},
      {"paste:", "v24@0:8@16"},
      {"selectAll:", "v24@0:8@16"},
      {"undo:", "v24@0:8@16"},
      {"redo:", "v24@0:8@16"},
      {"delete:", "v24@0:8@16"},
      {"pasteAsPlainText:", "v24@0:8@16"},
      {"validateMenuItem:", "B24@0:8@16"},
      {"draggingEntered:", "Q24@0:8@16"},
      {"draggingUpdated:", "Q24@0:8@16"},
      {"draggingExited:", "v24@0:8@16"},
      {"prepareForDragOperation:", "B24@0:8@16"},
      {"performDragOperation:", "B24@0:8@16"},
  });
  srgbName = Runtime.NewObject(s_->nsString, "kCGColorSpaceSRGB");
  // Its text is the name itself, so textOf on the mode handle answers that name.
  commonModes = Runtime.NewObject(s_->nsString, "kCFRunLoopCommonModes");
  s_->strings[commonModes] = "kCFRunLoopCommonModes";
  // Array items are moved out under mu but released after unlocking. A release can dealloc an
  // item, which re-enters this hook and locks mu again.
  Runtime.OnDealloc([](Handle h) {
    std::vector<Handle> held;  // what the object retained, released once it is gone
    {
      std::lock_guard lock(st->mu);
      if (auto it = st->arrays.find(h); it != st->arrays.end()) held = std::move(it->second);
    }
    for (Handle item : held) releaseObj(item);
    deallocWindows(h);
    deallocMenus(h);
    deallocServices(h);
    deallocAccess(h);
    std::lock_guard lock(st->mu);
    st->strings.erase(h);
    st->data.erase(h);
    st->urls.erase(h);
    st->arrays.erase(h);
    st->numbers.erase(h);
    st->events.erase(h);
    st->dates.erase(h);
    st->descriptors.erase(h);
    st->params.erase(h);
    st->noteNames.erase(h);
  });
  Runtime.MarkLeaks();
}

// Calls each observer registered with bit 0x20 in its activities, passing handle 0x4d01 whichever
// observer it is.
void FakeAppKit::EndRunLoopPass() {
  for (auto& [cb, activities] : runLoopObservers)
    if ((activities & 0x20) != 0) cb(0x4d01, 0x20, nullptr);
}

int FakeAppKit::RunLoopObservers() const { return static_cast<int>(runLoopObservers.size()); }

// Clears the observer list and the dealloc hook before uninstalling, so no hook runs on state
// being torn down. live is released last.
FakeAppKit::~FakeAppKit() {
  runLoopObservers.clear();
  Runtime.OnDealloc(nullptr);
  uninstallWindows();
  uninstallMenus();
  uninstallFrames();
  st = nullptr;
  live.store(nullptr);
}

// Misusef reports a call made with no live instance.
FakeAppKit& FakeAppKit::Current() {
  FakeAppKit* f = live.load();
  if (f == nullptr) base::Misusef("darwintest: no live FakeAppKit; make one first");
  return *f;
}

// Resolves symbols from the fake loader, then points every typed-send slot at the runtime.
void FakeAppKit::Load(Binding& b) {
  darwin::Load(b, Loader);
  b.typed.Each([](auto& slot) { fakeSlot(slot); }, [](auto& slot) { fakeSuperSlot(slot); });
}

// Notifies so a loop waiting for a deadline rechecks the clock.
void FakeAppKit::Advance(base::Duration d) {
  std::lock_guard lock(s_->mu);
  s_->now += d;
  s_->cv.notify_all();
}

// The new event's own reference becomes the queue's, so no extra retain is needed.
void FakeAppKit::PostKeyEvent() { enqueue(newEvent(kKeyDown, 0), false); }

std::vector<uintptr_t> FakeAppKit::SentEvents() const {
  std::lock_guard lock(s_->mu);
  return s_->sent;
}

bool FakeAppKit::Running() const {
  std::lock_guard lock(s_->mu);
  return s_->running;
}

bool FakeAppKit::Modal() const {
  std::lock_guard lock(s_->mu);
  return s_->modal;
}

// Blocks in runModal until abortModal is sent, and answers kModalAbort.
std::int64_t FakeAppKit::RunModal() {
  return static_cast<std::int64_t>(
      FakeRuntime::Send(s_->app, Runtime.SelOf("runModalForWindow:"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0));
}

int FakeAppKit::Performs() const {
  std::lock_guard lock(s_->mu);
  return s_->performs;
}

// Needs a handler registered for class 0x61657674 and ID 0x71756974, or it records a test failure
// and answers 0. It answers the integer of the reply's parameter under keyword 0x6572726E. Without
// a reply, or without that parameter, it answers 0.
std::int32_t FakeAppKit::SendQuitEvent(bool with_reply) {
  Handle obj;
  Sel sel;
  {
    std::lock_guard lock(s_->mu);
    obj = s_->quitObj;
    sel = s_->quitSel;
    if (s_->quitClass != 0x61657674 || s_->quitID != 0x71756974) obj = 0;
  }
  if (obj == 0) {
    ADD_FAILURE() << "darwintest: no handler for the quit Apple event";
    return 0;
  }
  return pooled([&]() -> std::int32_t {
    Handle event = made(s_->aeDescriptor, "quitEvent");
    Handle reply = with_reply ? made(s_->aeDescriptor, "replyEvent") : 0;
    Runtime.Invoke<void, Handle, Handle>(obj, selName(sel), event, reply);
    std::lock_guard lock(s_->mu);
    auto& p = s_->params[reply];
    auto it = p.find(0x6572726E);
    return it == p.end() ? 0 : s_->descriptors[it->second];
  });
}

std::uint64_t FakeAppKit::Terminate() {
  return pooled([&] {
    return static_cast<std::uint64_t>(Runtime.Invoke<UInt, Handle>(Delegate(), "applicationShouldTerminate:", App()));
  });
}

// The URLs are retained into a new array, so the dealloc hook releases them with it. The array is
// drained with the pool after the delegate returns.
void FakeAppKit::OpenURLs(const std::vector<std::string>& urls) {
  pooled([&] {
    Handle a = made(s_->nsArray, "NSArray");
    std::vector<Handle> items;
    for (const auto& u : urls) items.push_back(makeURL(u));
    for (Handle item : items) FakeRuntime::Send(item, Runtime.SelOf("retain"), 0, 0, 0, 0, 0, 0, 0, 0, 0, 0);
    {
      std::lock_guard lock(s_->mu);
      s_->arrays[a] = items;
    }
    Runtime.Invoke<void, Handle, Handle>(Delegate(), "application:openURLs:", App(), a);
    return 0;
  });
}

bool FakeAppKit::Reopen(bool has_visible_windows) {
  return pooled([&] {
    return Runtime.Invoke<bool, Handle, bool>(Delegate(), "applicationShouldHandleReopen:hasVisibleWindows:", App(),
                                              has_visible_windows);
  });
}

// Copies the matching observers first, so a handler may add observers without deadlocking. Each
// observer gets its own pool and a fresh notification carrying the name.
void FakeAppKit::Notify(Center center, const std::string& name) {
  std::string which = center == Center::Distributed ? "distributed"
                      : center == Center::Workspace ? "workspace"
                                                    : "default";
  std::vector<state::observer> due;
  {
    std::lock_guard lock(s_->mu);
    for (auto& o : s_->observers)
      if (o.center == which && o.name == name) due.push_back(o);
  }
  for (auto& o : due) {
    pooled([&] {
      Handle n = made(s_->notification, "NSNotification");
      {
        std::lock_guard lock(s_->mu);
        s_->noteNames[n] = name;
      }
      Runtime.Invoke<void, Handle>(o.obj, selName(o.sel), n);
      return 0;
    });
  }
}

// Reaches only KVO observers of "effectiveAppearance". key_path is passed as the path argument,
// and the change dictionary is nil.
void FakeAppKit::ChangeAppearance(const std::string& key_path) {
  std::vector<Handle> due;
  {
    std::lock_guard lock(s_->mu);
    for (auto& o : s_->observers)
      if (o.center == "kvo" && o.name == "effectiveAppearance") due.push_back(o.obj);
  }
  for (Handle obj : due) {
    pooled([&] {
      Runtime.Invoke<void, Handle, Handle, Handle, void*>(obj, "observeValueForKeyPath:ofObject:change:context:",
                                                          makeString(key_path), App(), 0, nullptr);
      return 0;
    });
  }
}

void FakeAppKit::CallDelegate(const std::string& selector) {
  pooled([&] {
    Handle n = made(s_->notification, "NSNotification");
    Runtime.Invoke<void, Handle>(Delegate(), selector, n);
    return 0;
  });
}

Handle FakeAppKit::DockMenu() {
  return pooled([&] { return Runtime.Invoke<Handle, Handle>(Delegate(), "applicationDockMenu:", App()); });
}

Handle FakeAppKit::App() const { return s_->app; }

Handle FakeAppKit::Delegate() const {
  std::lock_guard lock(s_->mu);
  return s_->delegate;
}

std::uint64_t FakeAppKit::ActivationPolicy() const {
  std::lock_guard lock(s_->mu);
  return s_->policy;
}

int FakeAppKit::Activations() const {
  std::lock_guard lock(s_->mu);
  return s_->activations;
}

bool FakeAppKit::AutomaticTabbing() const {
  std::lock_guard lock(s_->mu);
  return s_->tabbing;
}

// Formats each observer as "<center> <name> <selector>", or "kvo <path>" for key-value observers.
std::vector<std::string> FakeAppKit::Observers() const {
  std::vector<state::observer> obs;
  {
    std::lock_guard lock(s_->mu);
    obs = s_->observers;
  }
  std::vector<std::string> out;
  for (auto& o : obs)
    out.push_back(o.center == "kvo" ? "kvo " + o.name : fmt::format("{} {} {}", o.center, o.name, selName(o.sel)));
  return out;
}

// Answers empty with no handler. Otherwise the class and ID are in hex, for example class 0x1 and
// ID 0x2 give "0x1 0x2 set".
std::string FakeAppKit::QuitHandler() const {
  std::lock_guard lock(s_->mu);
  if (s_->quitObj == 0) return {};
  return fmt::format("{:#x} {:#x} {}", s_->quitClass, s_->quitID, s_->quitSel != 0 ? "set" : "none");
}

// Counts only sources added to common modes.
int FakeAppKit::Sources() const {
  std::lock_guard lock(s_->mu);
  int n = 0;
  for (auto& s : s_->sources) n += s.added ? 1 : 0;
  return n;
}

Handle FakeAppKit::NewString(const std::string& text) { return makeString(text); }

Handle FakeAppKit::NewData(const std::vector<std::uint8_t>& bytes) {
  Handle d = made(s_->nsData, "NSData");
  std::lock_guard lock(s_->mu);
  s_->data[d] = bytes;
  return d;
}

// Each user-info value becomes a string in a new dictionary. That dictionary is what userInfo
// answers.
Handle FakeAppKit::NewError(const std::string& description, const std::map<std::string, std::string>& user_info) {
  Handle info = made(s_->nsDict, "userInfo");
  std::map<std::string, Handle> values;
  for (auto& [k, v] : user_info) values[k] = makeString(v);
  Handle e = made(s_->nsError, "NSError");
  std::lock_guard lock(s_->mu);
  s_->dicts[info] = std::move(values);
  s_->errors[e] = {description, info};
  return e;
}

Handle FakeAppKit::NewNumber(std::int64_t value) {
  Handle n = made(s_->nsNumber, "NSNumber");
  std::lock_guard lock(s_->mu);
  s_->numbers[n] = value;
  return n;
}

Handle FakeAppKit::NewDictionary(const std::map<std::string, Handle>& entries) {
  Handle d = made(s_->nsDict, "NSDictionary");
  std::lock_guard lock(s_->mu);
  s_->dicts[d] = entries;
  return d;
}

void FakeAppKit::AddFileReference(const std::string& ref, const std::string& path_url) {
  std::lock_guard lock(s_->mu);
  s_->fileRefs[ref] = path_url;
}

std::vector<std::string> FakeAppKit::KeyViewLoop() const {
  std::lock_guard lock(s_->mu);
  return s_->keyViewLoop;
}

std::string FakeAppKit::Text(Handle str) const { return textOf(str); }

// Replaces the whole info dictionary, so keys left out answer nil afterwards.
void FakeAppKit::SetBundle(const std::string& path, const std::map<std::string, std::string>& info) {
  std::lock_guard lock(s_->mu);
  s_->bundlePath = path;
  s_->info = info;
}

}  // namespace velk::darwin::darwintest
