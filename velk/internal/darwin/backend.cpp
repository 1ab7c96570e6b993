/*
 * Runs the macOS backend's spine. Init registers the native classes once per binding, creates the
 * shared application and its delegate, attaches a run-loop source and subscribes the delegate to
 * appearance, screen, colour, locale and accessibility changes. Work from other threads enters
 * through post, which queues a function under a mutex and signals the source. The source's
 * perform, reached through the process-wide current backend, drains that queue on the main thread
 * and then lets the handler dispatch. Run blocks in AppKit's loop, Step pumps one event at a time,
 * and Quit and Wake post application-defined events to get the loop moving.
 */
#include "velk/internal/darwin/backend.h"

#include <atomic>
#include <utility>

#include "base/log.h"
#include "velk/internal/darwin/bridge.h"

namespace velk::darwin {

namespace {

// Set by Init and cleared by detachCurrent; the run-loop callback has only this to find its
// backend.
std::atomic<Backend*> currentBackend{nullptr};

// The run-loop source's perform: the backend's queue, then the runtime's.
void perform(void*) {
  // After detachCurrent, a late perform finds null and does nothing.
  if (Backend* be = Backend::current()) be->performSource();
}

// 'aevt' and 'quit': the quit Apple event.
constexpr uintptr_t kCoreEventClass = 0x61657674;
constexpr uintptr_t kQuitEventID = 0x71756974;

}  // namespace

void detachCurrent(Backend* be) {
  // Native callbacks must not reach a backend that is gone.
  currentBackend.compare_exchange_strong(be, nullptr, std::memory_order_acq_rel);
}

Backend* Backend::current() { return currentBackend.load(std::memory_order_acquire); }

UInt activationPolicy(std::string_view policy) {
  if (policy == "accessory") return UInt{1};
  if (policy == "prohibited") return UInt{2};
  return UInt{0};
}

std::string_view powerEvent(std::string_view notification) {
  if (notification == "NSWorkspaceWillSleepNotification") return "suspend";
  if (notification == "NSWorkspaceDidWakeNotification") return "resume";
  if (notification == "com.apple.screenIsLocked") return "lock-screen";
  if (notification == "com.apple.screenIsUnlocked") return "unlock-screen";
  return {};
}

std::string Backend::Name() { return "darwin/wkwebview"; }

bool Backend::IsMainThread() { return b_.pthread_main_np() != 0; }

void Backend::registerClasses() {
  // The once flag lives in the binding, so a second backend on the same binding skips
  // registration; hooks can replace the window classes and menu target, and the other hooks run
  // only when set.
  std::call_once(b_.classesRegistered, [&] {
    registerAppDelegate(b_);
    if (hooks_.registerWindowClasses) {
      hooks_.registerWindowClasses(*this);
    } else {
      registerWindowClasses(*this);
    }
    for (auto* hook : {&hooks_.registerSurfaceClass,
                       &hooks_.registerClipboardProvider, &hooks_.registerAccessClass}) {
      if (*hook) (*hook)(*this);
    }
    if (hooks_.registerMenuTarget) {
      hooks_.registerMenuTarget(*this);
    } else {
      // Without a hook, a class with no methods still lets Init alloc the menu target.
      classDef(b_, "VeLkMenuTarget", "NSObject", {}, {});
    }
    for (auto* hook : {&hooks_.registerSchemeHandler, &hooks_.registerTrayTarget,
                       &hooks_.registerNotificationDelegate}) {
      if (*hook) (*hook)(*this);
    }
  });
}

base::Error Backend::Init(platform::AppHandler& handler, const platform::AppOptions& options) {
  h_ = &handler;
  // Published before registration and before the run-loop source exists, so native callbacks
  // during Init already reach this backend.
  currentBackend.store(this, std::memory_order_release);
  registerClasses();
  withPool(b_, [&] {
    Handle app = b_.send(b_.cls("NSApplication"), "sharedApplication");
    app_.store(app);
    b_.send(app, "setActivationPolicy:", activationPolicy(options.ActivationPolicy));
    // Turned off for every window through the NSWindow class.
    b_.send(b_.cls("NSWindow"), "setAllowsAutomaticWindowTabbing:", boolArg(false));
    delegate_ = alloc(b_, "VeLkAppDelegate");
    b_.send(app, "setDelegate:", delegate_);
    menu_target_ = alloc(b_, "VeLkMenuTarget");
    if (hooks_.attachNotifications) hooks_.attachNotifications(*this);

    Handle loop = b_.CFRunLoopGetMain();
    runLoopSourceContext ctx;
    ctx.perform = &perform;
    Handle source = b_.CFRunLoopSourceCreate(0, 0, &ctx);
    // Common modes let the source fire in tracking and modal loops as well as the default mode.
    b_.CFRunLoopAddSource(loop, source, b_.kCFRunLoopCommonModes);
    // Stored only after the source is attached, so Signal sees 0 and returns until then.
    main_loop_.store(loop);
    source_.store(source);

    // Key-value observation of the application's effectiveAppearance, reported to the delegate.
    b_.send(app, "addObserver:forKeyPath:options:context:", delegate_, nsString(b_, "effectiveAppearance"),
            uintptr_t{1}, uintptr_t{0});
    auto observe = [&](Handle center, std::string_view selector, std::string_view name) {
      b_.send(center, "addObserver:selector:name:object:", delegate_, b_.sel(selector), nsString(b_, name),
              uintptr_t{0});
    };
    Handle center = b_.send(b_.cls("NSNotificationCenter"), "defaultCenter");
    observe(center, "screensChanged:", "NSApplicationDidChangeScreenParametersNotification");
    observe(center, "preferencesChanged:", "NSSystemColorsDidChangeNotification");
    observe(center, "localeChanged:", "NSCurrentLocaleDidChangeNotification");
    Handle workspace = b_.send(b_.send(b_.cls("NSWorkspace"), "sharedWorkspace"), "notificationCenter");
    observe(workspace, "preferencesChanged:", "NSWorkspaceAccessibilityDisplayOptionsDidChangeNotification");
    Handle distributed = b_.send(b_.cls("NSDistributedNotificationCenter"), "defaultCenter");
    // The three distributed notifications for language, time and date preferences all go to
    // localeChanged:.
    observe(distributed, "localeChanged:", "AppleLanguagePreferencesChangedNotification");
    observe(distributed, "localeChanged:", "AppleTimePreferencesChangedNotification");
    observe(distributed, "localeChanged:", "AppleDatePreferencesChangedNotification");
  });
  return {};
}

base::Error Backend::Run() {
  b_.send(app(), "run");
  return {};
}

void Backend::Quit() {
  // While a modal window runs, the flag records the pending quit and abortModal ends that session
  // instead of stopping the loop.
  if (b_.send(app(), "modalWindow") != 0) {
    quit_after_modal_ = true;
    b_.send(app(), "abortModal");
    return;
  }
  b_.send(app(), "stop:", uintptr_t{0});
  // stop: ends run only once an event has been handled, so a quit-subtype event is posted at the
  // head of the queue.
  withPool(b_, [&] { postEvent(kQuitSubtype); });
}

void Backend::Signal() {
  Handle source = source_.load();
  // Before Init there is no source, and the call does nothing.
  if (source == 0) return;
  b_.CFRunLoopSourceSignal(source);
  // Signalling only marks the source; waking the loop makes an idle loop notice it.
  b_.CFRunLoopWakeUp(main_loop_.load());
}

void Backend::Wake() {
  // Before Init there is no application to post to.
  if (app_.load() == 0) return;
  withPool(b_, [&] { postEvent(kWakeSubtype); });
}

void Backend::postEvent(short subtype) {
  // An application-defined event carrying only its subtype; atStart puts it ahead of queued
  // events.
  Handle event = b_.typed.otherEvent(b_.cls("NSEvent"), b_.sel("otherEventWithType:location:modifierFlags:"
                                                                 "timestamp:windowNumber:context:subtype:data1:data2:"),
                                     kApplicationDefined, NSPoint{}, UInt{0}, 0.0, Int{0}, 0, subtype, Int{0}, Int{0});
  b_.send(app(), "postEvent:atStart:", event, boolArg(true));
}

void Backend::Step() {
  // stepping_ counts nested Step calls; the guard decrements on every exit, including the early
  // returns inside the pool.
  ++stepping_;
  struct restore {
    int& n;
    ~restore() { --n; }
  } guard{stepping_};
  withPool(b_, [&] {
    // Waits up to half a second for an event in the default mode; with none, Step returns having
    // done nothing.
    Handle until = b_.typed.objDouble(b_.cls("NSDate"), b_.sel("dateWithTimeIntervalSinceNow:"), 0.5);
    Handle event = b_.typed.nextEvent(app(), b_.sel("nextEventMatchingMask:untilDate:inMode:dequeue:"),
                                      UInt{kAnyEvent}, until, nsString(b_, "kCFRunLoopDefaultMode"), true);
    if (event == 0) return;
    auto type = b_.send(event, "type");
    // Masked to 16 bits to match the short subtype the backend posts.
    auto subtype = b_.send(event, "subtype") & 0xffff;
    // Wake events only end the wait; they are dropped, not dispatched.
    if (type == static_cast<uintptr_t>(kApplicationDefined) && subtype == static_cast<uintptr_t>(kWakeSubtype))
      return;
    b_.send(app(), "sendEvent:", event);
  });
}

void Backend::post(std::function<void()> fn) {
  {
    std::lock_guard lock(queue_mu_);
    queue_.push_back(std::move(fn));
  }
  // Signal runs after the lock is released.
  Signal();
}

void Backend::runOnMain(std::function<void()> fn) {
  if (IsMainThread()) {
    fn();
    return;
  }
  post(std::move(fn));
}

void Backend::drainMainQueue() {
  // The queue gets the spare list's storage, so that a busy queue does not
  // allocate again each pass.
  std::vector<std::function<void()>> taken;
  // taken first gets spare_'s storage, then trades it into queue_ under the lock, so queue_ keeps
  // allocated room while taken holds the queued functions.
  taken.swap(spare_);
  {
    std::lock_guard lock(queue_mu_);
    taken.swap(queue_);
  }
  // Functions run without the lock, so one that posts lands in queue_ for the next pass instead of
  // this one.
  for (auto& fn : taken) fn();
  taken.clear();
  // clear keeps capacity, and the larger buffer is kept in spare_ for the next pass.
  if (taken.capacity() > spare_.capacity()) spare_.swap(taken);
}

void Backend::performSource() {
  withPool(b_, [&] {
    drainMainQueue();
    // h_ is null before Init, so only the queue is drained then.
    if (h_ != nullptr) h_->Dispatch();
  });
}

void Backend::noteLaunching() {
  Handle manager = b_.send(b_.cls("NSAppleEventManager"), "sharedAppleEventManager");
  // Routes the quit Apple event to the delegate's velkHandleQuitEvent:withReplyEvent:.
  b_.send(manager, "setEventHandler:andSelector:forEventClass:andEventID:", delegate_,
          b_.sel("velkHandleQuitEvent:withReplyEvent:"), kCoreEventClass, kQuitEventID);
  // Without the hook, opened_at_login_ stays false.
  if (hooks_.openedAtLogin) opened_at_login_ = hooks_.openedAtLogin(*this);
}

}  // namespace velk::darwin
