// The fake AppKit's windows, views, toolbars, colours, visual effect views,
// screens and user defaults.
#include <algorithm>
#include <array>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

using objc::objctest::FakeRuntime;
using objc::objctest::Words;

namespace {

// Heights in points. The title bar is the one titleBarOf gives a titled window. The toolbar height
// is the one contentLayoutRect takes off a titled window that has a toolbar. The menu bar height
// is taken off the screen by zoom: and visibleFrame.
constexpr double kTitleBarHeight = 28, kToolbarTitleBarHeight = 52, kMenuBarHeight = 25;
// Style-mask bits the fake reads; toggleFullScreen: also sets and clears kFullScreen on the
// window's StyleMask.
constexpr std::uint64_t kTitled = 1, kFullScreen = 0x4000, kFullSizeContent = 0x8000;

// A view's record, keyed by its handle in windowsState::views. initWithFrame: or newView makes it,
// and deallocWindows erases it and releases the retained members.
struct viewState {
  std::string cls;
  NSRect frame;
  // The superview does not hold a retain through this field; freeing the superview zeroes it in
  // each of its subviews.
  Handle superview = 0;  // weak
  std::vector<Handle> subviews;  // retained
  std::int64_t material = -1;
  bool hidden = false;
  bool enabled = true;
  // Made once by setWantsLayer: YES; released when the view is freed.
  Handle layer = 0;  // retained
  // Only YES sends count; TakeNeedsDisplay answers the count and resets it to zero.
  int needsDisplay = 0;  // setNeedsDisplay: YES since the test last looked
  // Each area is retained by addTrackingArea: and released by removeTrackingArea: or when the view
  // is freed.
  std::vector<Handle> tracking;  // retained
  std::vector<std::string> dragTypes;
  int interpreted = 0;  // interpretKeyEvents: calls
};

// Made by displayLinkWithTarget:selector:. DisplayLink looks the link up by target, and
// TickDisplay sends sel to that view with the link as its argument.
struct linkState {
  Handle target = 0;
  Sel sel = 0;
  // DisplayLink skips invalidated links, and freeing a link that was never invalidated records a
  // test failure.
  bool paused = false, invalidated = false;
};

// A window's private record. pub is what Window() copies out. The record stays in the map after
// the window is freed, with Freed set, so a test can still read it.
struct windowState {
  FakeAppKit::WindowState pub;
  Handle titleBar = 0;  // the title-bar container, retained
  // The close, miniaturize and zoom buttons. The title-bar view holds them as subviews; this array
  // holds no retain.
  std::array<Handle, 3> buttons{};
  // Written when zoom: zooms in or full screen is entered, and restored on the way back. Both
  // share it, so one overwrites what the other saved.
  NSRect saved;  // the frame before zoom or full screen
  // Observer and key-path pairs in the order they were added; removeObserver:forKeyPath: erases
  // the first matching pair.
  std::vector<std::pair<Handle, std::string>> observers;  // key-value observers of the window
  bool occluded = false;
};

// All state of the fake windows, behind one mutex. Handlers hold mu only around map access.
// Message sends, delegate calls, retains and releases happen with it released, because they can
// reach handlers that lock mu again, and std::mutex is not recursive.
struct windowsState {
  std::mutex mu;
  Class nsObject = 0, nsWindow = 0, nsView = 0, nsButton = 0, nsEffect = 0, nsToolbar = 0, nsColor = 0,
        nsScreen = 0, nsDefaults = 0, nsArray = 0, notification = 0;
  // Windows in the order initWithContentRect:styleMask:backing:defer: ran; entries are never
  // removed, so Windows() also lists freed windows.
  std::vector<Handle> order;  // windows in creation order
  std::map<Handle, windowState> windows;
  std::map<Handle, viewState> views;
  std::map<Handle, std::string> toolbars;
  std::map<Handle, std::array<double, 4>> colors;
  // The front screen is the primary one; installWindows adds one screen of 1440 x 900 and nothing
  // adds more.
  std::vector<Handle> screens;
  std::map<Handle, NSRect> screenFrames;
  std::map<std::string, std::string> defaults;
  Handle clearColor = 0, standardDefaults = 0;
  std::vector<std::int64_t> attention;
  std::int64_t nextAttention = 0;
  Handle keyWindow = 0;
  Class nsEvent = 0, nsLayer = 0, nsTracking = 0, nsLink = 0, nsRunLoop = 0, nsCursor = 0, nsImage = 0;
  Handle mainRunLoop = 0;
  std::map<Handle, FakeAppKit::InputEvent> events;
  std::map<Handle, linkState> links;
  std::map<std::string, Handle> cursors;
  std::string currentCursor;
  std::int64_t framesPerSecond = 120;
  Class cfType = 0;
  std::map<Handle, std::vector<std::uint8_t>> cfData;
  // providerData maps a data provider to the CFData it retained; imageProvider maps a CGImage to
  // the provider it retained. LayerContents follows both to reach the bytes.
  std::map<Handle, Handle> providerData, imageProvider;  // provider: its data; image: its provider
  std::map<Handle, Handle> layerContents;  // retained
  std::map<Handle, double> layerScale;
  bool failImages = false;
  Class nsBoard = 0, nsBoardItem = 0, nsDragInfo = 0;
  // Each pasteboard item's types mapped to their bytes, filled by NewDrag.
  std::map<Handle, std::map<std::string, std::vector<std::uint8_t>>> boardItems;
  // A pasteboard's items; releasing the pasteboard in deallocWindows releases each item.
  std::map<Handle, std::vector<Handle>> boards;  // pasteboard: items, retained
  struct dragInfo {
    Handle board = 0;  // retained
    std::uint64_t mask = 0;
    NSPoint location;
    Handle source = 0;
  };
  std::map<Handle, dragInfo> drags;
  std::uint64_t currentFlags = 0;
  // Answered by fakeLayoutType until SetKeyboardLayout changes it.
  std::uint32_t layoutType = 0x414E5349;  // 'ANSI'
};

// The state of the live fake. installWindows makes it and uninstallWindows deletes it;
// deallocWindows checks it for null because objects can be freed after that.
windowsState* ws = nullptr;

FakeRuntime& rtf() { return FakeRuntime::Current(); }
// Sends with up to two word arguments; the remaining argument words are zero.
uintptr_t msg(Handle self, const char* sel, uintptr_t a0 = 0, uintptr_t a1 = 0) {
  return FakeRuntime::Send(self, rtf().SelOf(sel), a0, a1, 0, 0, 0, 0, 0, 0, 0, 0);
}
void retainObj(Handle h) {
  if (h != 0) msg(h, "retain");
}
void releaseObj(Handle h) {
  if (h != 0) msg(h, "release");
}
Handle autoreleased(Handle h) {
  msg(h, "autorelease");
  return h;
}

// AppKit's call of a delegate method taking a notification: nothing when
// the delegate does not implement it. Made in the caller's pool, or a pool
// of its own when there is none.
void tell(Handle win, const std::string& selector) {
  // The delegate is read under the lock and called outside it, so its method can send messages
  // back to the window.
  Handle d;
  {
    std::lock_guard lock(ws->mu);
    auto it = ws->windows.find(win);
    if (it == ws->windows.end()) return;
    d = it->second.pub.Delegate;
  }
  // Delegates may leave out any of these optional methods; then no notification object is made at
  // all.
  if (d == 0 || !rtf().HasMethod(d, selector)) return;
  auto call = [&] {
    // A fresh notification object each time; no name or object is set on it.
    Handle n = autoreleased(rtf().NewObject(ws->notification, "NSNotification"));
    rtf().Invoke<void, Handle>(d, selector, n);
  };
  // When a handler runs inside the test's pool (UserClose, for example), the notification goes to
  // that pool. SetOcclusion calls this with no pool in place, so a pool is made here.
  if (rtf().PoolDepth() > 0) {
    call();
  } else {
    auto rt = rtf().Bind();
    objc::Pool pool(rt);
    call();
  }
}

// Registers a view under the given kind instead of its runtime class name, for the title-bar
// views. The caller releases the view once another view holds it, as the window's init does.
Handle newView(Class cls, const std::string& kind, NSRect frame, const std::string& name = {}) {
  Handle v = rtf().NewObject(cls, name);
  std::lock_guard lock(ws->mu);
  ws->views[v] = viewState{kind, frame};
  return v;
}

// Retains the child first. When the child moves from another superview, it leaves that list and
// the old superview's retain is dropped at the end, so the child keeps one retain from its
// superview. With subviews [A, B, C] and relative B: below gives [A, X, B, C], above gives [A, B,
// X, C]. Without a relative found, below puts X at the back (front of the list) and above at the
// end.
void addSubview(Handle parent, Handle child, bool below, Handle relative = 0) {
  retainObj(child);
  Handle old = 0;
  {
    std::lock_guard lock(ws->mu);
    auto c = ws->views.find(child);
    if (c == ws->views.end()) return;
    old = std::exchange(c->second.superview, parent);
    if (old != 0) std::erase(ws->views[old].subviews, child);
    auto& subs = ws->views[parent].subviews;
    auto rel = relative != 0 ? std::find(subs.begin(), subs.end(), relative) : subs.end();
    if (rel != subs.end()) {
      subs.insert(below ? rel : rel + 1, child);
    } else if (below) {
      subs.insert(subs.begin(), child);
    } else {
      subs.push_back(child);
    }
  }
  // Released outside the lock, since a release can free the object and reach deallocWindows.
  if (old != 0) releaseObj(child);
}

// A window's frame change, as AppKit reports it.
void setFrame(Handle win, NSRect frame) {
  // The title-bar container stays pinned to the window's top and full width. For a new frame of
  // 800 x 600 with a 28-point bar, the bar's origin becomes y 572 and its width 800.
  NSRect old;
  {
    std::lock_guard lock(ws->mu);
    auto& w = ws->windows[win];
    old = std::exchange(w.pub.Frame, frame);
    if (w.titleBar != 0) {
      auto& bar = ws->views[w.titleBar].frame;
      bar.Origin.Y = frame.Size.Height - bar.Size.Height;
      bar.Size.Width = frame.Size.Width;
    }
  }
  // Only real changes notify: a resize when the size changes, then a move when the origin changes,
  // so one call can send both.
  if (old.Size.Width != frame.Size.Width || old.Size.Height != frame.Size.Height) tell(win, "windowDidResize:");
  if (old.Origin.X != frame.Origin.X || old.Origin.Y != frame.Origin.Y) tell(win, "windowDidMove:");
}

// An empty rect when there are no screens.
NSRect screenFrame() {
  std::lock_guard lock(ws->mu);
  return ws->screens.empty() ? NSRect{} : ws->screenFrames[ws->screens.front()];
}

std::uint64_t styleOf(Handle win) {
  std::lock_guard lock(ws->mu);
  return ws->windows[win].pub.StyleMask;
}

// A titled window without full-size content gives 28. kFullSizeContent gives 0, and so does a
// window without kTitled.
double titleBarOf(std::uint64_t style) { return (style & kTitled) != 0 && (style & kFullSizeContent) == 0 ? kTitleBarHeight : 0; }

void makeKey(Handle win) {
  // An early return for the current key window keeps a second makeKey from repeating the
  // notifications.
  Handle old;
  {
    std::lock_guard lock(ws->mu);
    old = ws->keyWindow;
    if (old == win) return;
  }
  // Only a window whose class agrees becomes key.
  if (rtf().HasMethod(win, "canBecomeKeyWindow") && !rtf().Invoke<bool>(win, "canBecomeKeyWindow")) return;
  {
    std::lock_guard lock(ws->mu);
    ws->keyWindow = win;
    // old may be 0, or a window with no record, so it is looked up instead of indexed.
    if (auto it = ws->windows.find(old); it != ws->windows.end()) it->second.pub.Key = false;
    ws->windows[win].pub.Key = true;
  }
  // The previous key window resigns before the new one becomes key, as AppKit orders them.
  if (old != 0) tell(old, "windowDidResignKey:");
  tell(win, "windowDidBecomeKey:");
}

// Acts only on the current key window; any other window is left alone.
void resignKey(Handle win) {
  {
    std::lock_guard lock(ws->mu);
    if (ws->keyWindow != win) return;
    ws->keyWindow = 0;
    ws->windows[win].pub.Key = false;
  }
  tell(win, "windowDidResignKey:");
}

void closeWindow(Handle win) {
  // Closes and ReleasedWhenClosed are read before windowWillClose:. A setReleasedWhenClosed: sent
  // from that delegate method does not change this close.
  bool release_it;
  {
    std::lock_guard lock(ws->mu);
    auto& w = ws->windows[win].pub;
    w.Closes++;
    release_it = w.ReleasedWhenClosed;
  }
  tell(win, "windowWillClose:");
  resignKey(win);
  {
    std::lock_guard lock(ws->mu);
    auto& w = ws->windows[win].pub;
    w.Visible = false;
    // A closing sheet leaves its parent, and the window is taken out of every window's child list.
    if (w.SheetParent != 0) ws->windows[w.SheetParent].pub.Sheet = 0;
    w.SheetParent = 0;
    for (auto& [h, other] : ws->windows) std::erase(other.pub.Children, win);
  }
  // Released last, with nothing locked: this may free the window and run deallocWindows.
  if (release_it) releaseObj(win);
}

// Registers an NSWindow handler whose fn runs with mu held, on the window's record. fn must not
// send messages or call anything that locks mu. Indexing makes an empty record for a handle that
// has none.
template <class F>
void onWindow(FakeRuntime& rt, const char* sel, F fn) {
  rt.On(ws->nsWindow, sel, [fn](Handle self, const Words& w) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    return fn(ws->windows[self], w);
  });
}

void installWindowMessages(FakeRuntime& rt) {
  Class cw = ws->nsWindow;
  // The class form with an explicit style: a titled 600-point-high frame gives a 572-point content
  // height.
  rt.OnTyped<NSRect(Handle, NSRect, UInt)>(cw, "contentRectForFrameRect:styleMask:", [](Handle, NSRect r, UInt style) {
    r.Size.Height -= titleBarOf(static_cast<std::uint64_t>(style));
    return r;
  });
  // The frame grows by the title bar the style needs. The container view is always 28 points tall
  // at the top, even for untitled windows. The three buttons sit at x 7, 27 and 47, y 7, 14 x 14.
  // Each made view is released once a superview holds it. The container itself is held through
  // titleBar until the window is freed.
  rt.OnTyped<Handle(Handle, NSRect, UInt, UInt, bool)>(
      cw, "initWithContentRect:styleMask:backing:defer:", [](Handle self, NSRect content, UInt style, UInt, bool) {
        const auto mask = static_cast<std::uint64_t>(style);
        NSRect frame = content;
        frame.Size.Height += titleBarOf(mask);
        Handle bar = newView(ws->nsView, "NSTitlebarContainerView",
                             NSRect{{0, frame.Size.Height - kTitleBarHeight}, {frame.Size.Width, kTitleBarHeight}});
        Handle inner = newView(ws->nsView, "NSTitlebarView", NSRect{{0, 0}, {frame.Size.Width, kTitleBarHeight}});
        addSubview(bar, inner, false);
        releaseObj(inner);
        std::array<Handle, 3> buttons{};
        for (int i = 0; i < 3; i++) {
          buttons[static_cast<size_t>(i)] = newView(ws->nsButton, "NSButton", NSRect{{7.0 + 20.0 * i, 7}, {14, 14}});
          addSubview(inner, buttons[static_cast<size_t>(i)], false);
          releaseObj(buttons[static_cast<size_t>(i)]);
        }
        // The lock is taken only after the views are made, since newView and addSubview lock mu
        // themselves.
        std::lock_guard lock(ws->mu);
        windowState w;
        w.pub.Frame = frame;
        w.pub.StyleMask = mask;
        w.titleBar = bar;
        w.buttons = buttons;
        // A second init on the same object replaces its record wholesale but appends it to order
        // again.
        ws->windows[self] = std::move(w);
        ws->order.push_back(self);
        return self;
      });
  rt.OnTyped<NSRect(Handle)>(cw, "frame", [](Handle self) {
    std::lock_guard lock(ws->mu);
    return ws->windows[self].pub.Frame;
  });
  // Takes off 52 for a titled window with a toolbar, 28 for a titled one without, and nothing for
  // an untitled one, whatever kFullSizeContent says. A titled 800 x 628 window with a toolbar
  // answers 800 x 576.
  rt.OnTyped<NSRect(Handle)>(cw, "contentLayoutRect", [](Handle self) {
    std::lock_guard lock(ws->mu);
    auto& w = ws->windows[self].pub;
    double bar = (w.StyleMask & kTitled) == 0 ? 0 : w.Toolbar != 0 ? kToolbarTitleBarHeight : kTitleBarHeight;
    return NSRect{{0, 0}, {w.Frame.Size.Width, w.Frame.Size.Height - bar}};
  });
  // The instance forms use the window's current style mask.
  rt.OnTyped<NSRect(Handle, NSRect)>(cw, "contentRectForFrameRect:", [](Handle self, NSRect r) {
    r.Size.Height -= titleBarOf(styleOf(self));
    return r;
  });
  rt.OnTyped<NSRect(Handle, NSRect)>(cw, "frameRectForContentRect:", [](Handle self, NSRect r) {
    r.Size.Height += titleBarOf(styleOf(self));
    return r;
  });
  // The display flag is ignored. The change goes through setFrame, so the delegate gets
  // windowDidResize: or windowDidMove: as it applies.
  rt.OnTyped<void(Handle, NSRect, bool)>(cw, "setFrame:display:",
                                         [](Handle self, NSRect r, bool) { setFrame(self, r); });
  rt.OnTyped<void(Handle, NSSize)>(cw, "setMinSize:", [](Handle self, NSSize s) {
    std::lock_guard lock(ws->mu);
    ws->windows[self].pub.MinSize = s;
  });
  rt.OnTyped<void(Handle, NSSize)>(cw, "setMaxSize:", [](Handle self, NSSize s) {
    std::lock_guard lock(ws->mu);
    ws->windows[self].pub.MaxSize = s;
  });
  rt.OnTyped<void(Handle, double)>(cw, "setAlphaValue:", [](Handle self, double a) {
    std::lock_guard lock(ws->mu);
    ws->windows[self].pub.Alpha = a;
  });
  rt.OnTyped<double(Handle)>(cw, "alphaValue", [](Handle self) {
    std::lock_guard lock(ws->mu);
    return ws->windows[self].pub.Alpha;
  });

  // Every window reports a scale of 2.0.
  rt.OnTyped<double(Handle)>(cw, "backingScaleFactor", [](Handle) { return 2.0; });
  // Always the primary screen, or nil when there is none.
  rt.On(cw, "screen", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    return ws->screens.empty() ? 0 : ws->screens.front();
  });
  using W = windowState;
  onWindow(rt, "styleMask", [](W& w, const Words&) -> uintptr_t { return w.pub.StyleMask; });
  // These setters assign and answer 0 through the comma operator.
  onWindow(rt, "setStyleMask:", [](W& w, const Words& a) -> uintptr_t { return w.pub.StyleMask = a[0], 0; });
  onWindow(rt, "setReleasedWhenClosed:", [](W& w, const Words& a) -> uintptr_t {
    return w.pub.ReleasedWhenClosed = a[0] != 0, 0;
  });
  onWindow(rt, "setDelegate:", [](W& w, const Words& a) -> uintptr_t { return w.pub.Delegate = a[0], 0; });
  onWindow(rt, "delegate", [](W& w, const Words&) -> uintptr_t { return w.pub.Delegate; });
  onWindow(rt, "setTabbingMode:", [](W& w, const Words& a) -> uintptr_t {
    return w.pub.TabbingMode = static_cast<std::int64_t>(a[0]), 0;
  });
  onWindow(rt, "setTitlebarAppearsTransparent:", [](W& w, const Words& a) -> uintptr_t {
    return w.pub.TitleTransparent = a[0] != 0, 0;
  });
  onWindow(rt, "setTitleVisibility:", [](W& w, const Words& a) -> uintptr_t {
    return w.pub.TitleVisibility = static_cast<std::int64_t>(a[0]), 0;
  });
  // An index above 2 answers nil.
  onWindow(rt, "standardWindowButton:", [](W& w, const Words& a) -> uintptr_t {
    return a[0] < 3 ? w.buttons[a[0]] : 0;
  });
  onWindow(rt, "toolbar", [](W& w, const Words&) -> uintptr_t { return w.pub.Toolbar; });
  onWindow(rt, "setMovable:", [](W& w, const Words& a) -> uintptr_t { return w.pub.Movable = a[0] != 0, 0; });
  onWindow(rt, "isMovable", [](W& w, const Words&) -> uintptr_t { return w.pub.Movable; });
  onWindow(rt, "setHidesOnDeactivate:", [](W& w, const Words& a) -> uintptr_t {
    return w.pub.HidesOnDeactivate = a[0] != 0, 0;
  });
  onWindow(rt, "setCollectionBehavior:", [](W& w, const Words& a) -> uintptr_t { return w.pub.Collection = a[0], 0; });
  onWindow(rt, "collectionBehavior", [](W& w, const Words&) -> uintptr_t { return w.pub.Collection; });
  onWindow(rt, "setLevel:", [](W& w, const Words& a) -> uintptr_t {
    return w.pub.Level = static_cast<std::int64_t>(a[0]), 0;
  });
  onWindow(rt, "level", [](W& w, const Words&) -> uintptr_t { return static_cast<uintptr_t>(w.pub.Level); });
  onWindow(rt, "setHasShadow:", [](W& w, const Words& a) -> uintptr_t { return w.pub.HasShadow = a[0] != 0, 0; });
  onWindow(rt, "hasShadow", [](W& w, const Words&) -> uintptr_t { return w.pub.HasShadow; });
  onWindow(rt, "setOpaque:", [](W& w, const Words& a) -> uintptr_t { return w.pub.Opaque = a[0] != 0, 0; });
  // Always accepts, answering YES; the responders are not told.
  onWindow(rt, "makeFirstResponder:", [](W& w, const Words& a) -> uintptr_t { return w.pub.FirstResponder = a[0], 1; });
  onWindow(rt, "firstResponder", [](W& w, const Words&) -> uintptr_t { return w.pub.FirstResponder; });
  onWindow(rt, "isVisible", [](W& w, const Words&) -> uintptr_t { return w.pub.Visible; });
  onWindow(rt, "isKeyWindow", [](W& w, const Words&) -> uintptr_t { return w.pub.Key; });
  onWindow(rt, "isMiniaturized", [](W& w, const Words&) -> uintptr_t { return w.pub.Miniaturized; });
  // A window filling its screen in full screen counts as zoomed to AppKit.
  onWindow(rt, "isZoomed", [](W& w, const Words&) -> uintptr_t {
    return w.pub.Zoomed || (w.pub.StyleMask & kFullScreen) != 0;
  });
  // Both only make the window visible; neither changes the key window.
  onWindow(rt, "orderFrontRegardless", [](W& w, const Words&) -> uintptr_t { return w.pub.Visible = true, 0; });
  onWindow(rt, "orderBack:", [](W& w, const Words&) -> uintptr_t { return w.pub.Visible = true, 0; });
  onWindow(rt, "setIgnoresMouseEvents:", [](W& w, const Words& a) -> uintptr_t {
    return w.pub.IgnoresMouse = a[0] != 0, 0;
  });
  onWindow(rt, "setSharingType:", [](W& w, const Words& a) -> uintptr_t {
    return w.pub.Sharing = static_cast<std::int64_t>(a[0]), 0;
  });
  onWindow(rt, "setDocumentEdited:", [](W& w, const Words& a) -> uintptr_t {
    return w.pub.DocumentEdited = a[0] != 0, 0;
  });
  // Answers 2 only while the window is visible and not marked occluded by SetOcclusion, and 0
  // otherwise.
  onWindow(rt, "occlusionState", [](W& w, const Words&) -> uintptr_t { return w.pub.Visible && !w.occluded ? 2 : 0; });
  onWindow(rt, "performWindowDragWithEvent:", [](W& w, const Words& a) -> uintptr_t {
    return w.pub.Drags.push_back(a[0]), 0;
  });
  // The key path is read as the NSString's text; options and context are not kept.
  onWindow(rt, "addObserver:forKeyPath:options:context:", [](W& w, const Words& a) -> uintptr_t {
    w.observers.emplace_back(a[0], FakeAppKit::Current().Text(a[1]));
    return 0;
  });
  // A removal must match an earlier add of the same observer and key path; otherwise a test
  // failure is recorded and nothing changes.
  onWindow(rt, "removeObserver:forKeyPath:", [](W& w, const Words& a) -> uintptr_t {
    auto key = std::pair{a[0], FakeAppKit::Current().Text(a[1])};
    if (auto it = std::find(w.observers.begin(), w.observers.end(), key); it != w.observers.end()) {
      w.observers.erase(it);
    } else {
      ADD_FAILURE() << "darwintest: removeObserver:forKeyPath: for " << key.second << " without its observer";
    }
    return 0;
  });
  // A child already present is not added again. The ordering argument is ignored, and children
  // hold no retain.
  onWindow(rt, "addChildWindow:ordered:", [](W& w, const Words& a) -> uintptr_t {
    if (std::find(w.pub.Children.begin(), w.pub.Children.end(), a[0]) == w.pub.Children.end())
      w.pub.Children.push_back(a[0]);
    return 0;
  });
  onWindow(rt, "removeChildWindow:", [](W& w, const Words& a) -> uintptr_t {
    return std::erase(w.pub.Children, a[0]), 0;
  });

  rt.On(cw, "setTitle:", [](Handle self, const Words& a) -> uintptr_t {
    // The text is read before mu is taken, like every call into the fake's other parts.
    std::string text = FakeAppKit::Current().Text(a[0]);
    std::lock_guard lock(ws->mu);
    ws->windows[self].pub.Title = std::move(text);
    return 0;
  });
  rt.On(cw, "title", [](Handle self, const Words&) -> uintptr_t {
    std::string text;
    {
      std::lock_guard lock(ws->mu);
      text = ws->windows[self].pub.Title;
    }
    // A new string on each call, autoreleased into the caller's pool.
    return FakeAppKit::Current().NewString(text);
  });
  rt.On(cw, "setRepresentedURL:", [](Handle self, const Words& a) -> uintptr_t {
    // Stored as the URL's absoluteString; a nil URL stores "".
    std::string url = a[0] != 0 ? FakeAppKit::Current().Text(msg(a[0], "absoluteString")) : std::string();
    std::lock_guard lock(ws->mu);
    ws->windows[self].pub.RepresentedURL = std::move(url);
    return 0;
  });
  // Each slot retains the new object before swapping it in and releases the old one outside the
  // lock. Because of the retain first, setting the object already held cannot free it.
  auto retainedSlot = [&rt, cw](const char* sel, Handle FakeAppKit::WindowState::*field) {
    rt.On(cw, sel, [field](Handle self, const Words& a) -> uintptr_t {
      retainObj(a[0]);
      Handle old;
      {
        std::lock_guard lock(ws->mu);
        old = std::exchange(ws->windows[self].pub.*field, a[0]);
      }
      releaseObj(old);
      return 0;
    });
  };
  retainedSlot("setToolbar:", &FakeAppKit::WindowState::Toolbar);
  retainedSlot("setBackgroundColor:", &FakeAppKit::WindowState::Background);
  retainedSlot("setContentView:", &FakeAppKit::WindowState::ContentView);
  rt.On(cw, "contentView", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    return ws->windows[self].pub.ContentView;
  });

  rt.On(cw, "makeKeyAndOrderFront:", [](Handle self, const Words&) -> uintptr_t {
    {
      std::lock_guard lock(ws->mu);
      // Visible is set before makeKey, so a delegate sees a visible window in windowDidBecomeKey:.
      ws->windows[self].pub.Visible = true;
    }
    makeKey(self);
    return 0;
  });
  rt.On(cw, "orderOut:", [](Handle self, const Words&) -> uintptr_t {
    {
      std::lock_guard lock(ws->mu);
      ws->windows[self].pub.Visible = false;
    }
    // Hides the window and resigns key only if it was key.
    resignKey(self);
    return 0;
  });
  // Centres on the primary screen: a 1440 x 900 screen and an 800 x 600 window give an origin of
  // (320, 150). The move goes through setFrame, so windowDidMove: follows when the origin changed.
  rt.On(cw, "center", [](Handle self, const Words&) -> uintptr_t {
    NSRect screen = screenFrame();
    NSRect f;
    {
      std::lock_guard lock(ws->mu);
      f = ws->windows[self].pub.Frame;
    }
    f.Origin = {screen.Origin.X + (screen.Size.Width - f.Size.Width) / 2,
                screen.Origin.Y + (screen.Size.Height - f.Size.Height) / 2};
    setFrame(self, f);
    return 0;
  });
  rt.On(cw, "miniaturize:", [](Handle self, const Words&) -> uintptr_t {
    {
      std::lock_guard lock(ws->mu);
      auto& w = ws->windows[self].pub;
      // A second miniaturize: is a no-op with no notification; the key window resigns before
      // windowDidMiniaturize:.
      if (w.Miniaturized) return 0;
      w.Miniaturized = true;
    }
    resignKey(self);
    tell(self, "windowDidMiniaturize:");
    return 0;
  });
  rt.On(cw, "performMiniaturize:", [](Handle self, const Words&) -> uintptr_t { return msg(self, "miniaturize:"); });
  rt.On(cw, "deminiaturize:", [](Handle self, const Words&) -> uintptr_t {
    {
      std::lock_guard lock(ws->mu);
      auto& w = ws->windows[self].pub;
      // Deminiaturizing a window that is not miniaturized does nothing, and the window does not
      // become key again.
      if (!w.Miniaturized) return 0;
      w.Miniaturized = false;
    }
    tell(self, "windowDidDeminiaturize:");
    return 0;
  });
  // Toggles. The first call saves the frame and fills the primary screen less the menu bar, so a
  // 1440 x 900 screen gives origin (0, 0) and size 1440 x 875. The next call restores the saved
  // frame. Zoomed flips even when the target equals the current frame.
  rt.On(cw, "zoom:", [](Handle self, const Words&) -> uintptr_t {
    NSRect target;
    {
      std::lock_guard lock(ws->mu);
      auto& w = ws->windows[self];
      if (!w.pub.Zoomed) {
        w.saved = w.pub.Frame;
        NSRect s = ws->screens.empty() ? NSRect{} : ws->screenFrames[ws->screens.front()];
        target = NSRect{s.Origin, {s.Size.Width, s.Size.Height - kMenuBarHeight}};
      } else {
        target = w.saved;
      }
      w.pub.Zoomed = !w.pub.Zoomed;
    }
    setFrame(self, target);
    return 0;
  });
  rt.On(cw, "performZoom:", [](Handle self, const Words&) -> uintptr_t { return msg(self, "zoom:"); });
  // Also toggles, on the kFullScreen bit. Entering saves the frame and takes the whole screen
  // frame, menu bar included. Leaving restores the saved frame and clears the bit. The delegate
  // hears of the frame change before the enter or exit notification.
  rt.On(cw, "toggleFullScreen:", [](Handle self, const Words&) -> uintptr_t {
    NSRect target;
    bool entering;
    {
      std::lock_guard lock(ws->mu);
      auto& w = ws->windows[self];
      entering = (w.pub.StyleMask & kFullScreen) == 0;
      if (entering) {
        w.saved = w.pub.Frame;
        target = ws->screens.empty() ? NSRect{} : ws->screenFrames[ws->screens.front()];
        w.pub.StyleMask |= kFullScreen;
      } else {
        target = w.saved;
        w.pub.StyleMask &= ~kFullScreen;
      }
    }
    setFrame(self, target);
    tell(self, entering ? "windowDidEnterFullScreen:" : "windowDidExitFullScreen:");
    return 0;
  });
  rt.On(cw, "close", [](Handle self, const Words&) -> uintptr_t {
    closeWindow(self);
    return 0;
  });
  // The delegate is asked only when it implements windowShouldClose:; a NO answer stops the close.
  // A window without a delegate always closes.
  rt.On(cw, "performClose:", [](Handle self, const Words&) -> uintptr_t {
    Handle d;
    {
      std::lock_guard lock(ws->mu);
      d = ws->windows[self].pub.Delegate;
    }
    if (d != 0 && rtf().HasMethod(d, "windowShouldClose:") &&
        !rtf().Invoke<bool, Handle>(d, "windowShouldClose:", self))
      return 0;
    closeWindow(self);
    return 0;
  });
  // Shows the sheet and links both windows. The completion handler is neither kept nor called, and
  // the key window is unchanged.
  rt.On(cw, "beginSheet:completionHandler:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    ws->windows[self].pub.Sheet = a[0];
    auto& sheet = ws->windows[a[0]].pub;
    sheet.SheetParent = self;
    sheet.Visible = true;
    return 0;
  });
  // Only the attached sheet can be ended. Any other window records a test failure and nothing
  // changes.
  rt.On(cw, "endSheet:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    auto& parent = ws->windows[self].pub;
    if (parent.Sheet != a[0]) {
      ADD_FAILURE() << "darwintest: endSheet: for a window that is not the attached sheet";
      return 0;
    }
    parent.Sheet = 0;
    auto& sheet = ws->windows[a[0]].pub;
    sheet.SheetParent = 0;
    sheet.Visible = false;
    return 0;
  });
}

void installViews(FakeRuntime& rt) {
  Class cv = ws->nsView;
  // The class name comes from the runtime, so subclasses of NSView keep their own name. A second
  // init replaces the record.
  rt.OnTyped<Handle(Handle, NSRect)>(cv, "initWithFrame:", [](Handle self, NSRect r) {
    std::string kind = rtf().ClassName(self);
    std::lock_guard lock(ws->mu);
    ws->views[self] = viewState{kind, r};
    return self;
  });
  rt.OnTyped<NSRect(Handle)>(cv, "frame", [](Handle self) {
    std::lock_guard lock(ws->mu);
    return ws->views[self].frame;
  });
  // bounds is the frame's size at a zero origin.
  rt.OnTyped<NSRect(Handle)>(cv, "bounds", [](Handle self) {
    std::lock_guard lock(ws->mu);
    return NSRect{{0, 0}, ws->views[self].frame.Size};
  });
  rt.OnTyped<void(Handle, NSRect)>(cv, "setFrame:", [](Handle self, NSRect r) {
    std::lock_guard lock(ws->mu);
    ws->views[self].frame = r;
  });
  rt.OnTyped<void(Handle, NSSize)>(cv, "setFrameSize:", [](Handle self, NSSize size) {
    std::lock_guard lock(ws->mu);
    ws->views[self].frame.Size = size;
  });
  rt.OnTyped<void(Handle, NSPoint)>(cv, "setFrameOrigin:", [](Handle self, NSPoint p) {
    std::lock_guard lock(ws->mu);
    ws->views[self].frame.Origin = p;
  });
  rt.On(cv, "addSubview:", [](Handle self, const Words& a) -> uintptr_t {
    addSubview(self, a[0], false);
    return 0;
  });
  rt.On(cv, "addSubview:positioned:relativeTo:", [](Handle self, const Words& a) -> uintptr_t {
    // Only a position of -1 places the view below; any other value places it above.
    addSubview(self, a[0], static_cast<std::int64_t>(a[1]) == -1, a[2]);
    return 0;
  });
  // Drops the superview's retain. A view with no superview is left as it is.
  rt.On(cv, "removeFromSuperview", [](Handle self, const Words&) -> uintptr_t {
    {
      std::lock_guard lock(ws->mu);
      auto& v = ws->views[self];
      if (v.superview == 0) return 0;
      std::erase(ws->views[v.superview].subviews, self);
      v.superview = 0;
    }
    releaseObj(self);
    return 0;
  });
  rt.On(cv, "superview", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    return ws->views[self].superview;
  });
  rt.On(cv, "setHidden:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    ws->views[self].hidden = a[0] != 0;
    return 0;
  });
  rt.On(cv, "isHidden", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    return ws->views[self].hidden;
  });
  // Enabled state is kept only for NSButton and its subclasses.
  rt.On(ws->nsButton, "setEnabled:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    ws->views[self].enabled = a[0] != 0;
    return 0;
  });
  rt.On(ws->nsButton, "isEnabled", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    return ws->views[self].enabled;
  });
  rt.On(ws->nsEffect, "setMaterial:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    ws->views[self].material = static_cast<std::int64_t>(a[0]);
    return 0;
  });
  // Accepted and not recorded.
  for (const char* sel : {"setBlendingMode:", "setState:"})
    rt.On(ws->nsEffect, sel, [](Handle, const Words&) -> uintptr_t { return 0; });
  for (const char* sel : {"setAutoresizingMask:", "setLayerContentsRedrawPolicy:"})
    rt.On(cv, sel, [](Handle, const Words&) -> uintptr_t { return 0; });
  // YES makes the layer once; later YES sends and any NO keep the existing layer.
  rt.On(cv, "setWantsLayer:", [](Handle self, const Words& a) -> uintptr_t {
    if (a[0] == 0) return 0;
    {
      std::lock_guard lock(ws->mu);
      if (ws->views[self].layer != 0) return 0;
    }
    // The layer object is made outside the lock, and mu is then taken again to store it.
    Handle layer = rtf().NewObject(ws->nsLayer, "CALayer");
    std::lock_guard lock(ws->mu);
    ws->views[self].layer = layer;
    return 0;
  });
  rt.On(cv, "layer", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    return ws->views[self].layer;
  });
  rt.On(ws->nsLayer, "setContentsGravity:", [](Handle, const Words&) -> uintptr_t { return 0; });
  // Layer contents are retained and swapped, with the old contents released outside the lock.
  rt.On(ws->nsLayer, "setContents:", [](Handle self, const Words& a) -> uintptr_t {
    retainObj(a[0]);
    Handle old;
    {
      std::lock_guard lock(ws->mu);
      old = std::exchange(ws->layerContents[self], a[0]);
    }
    releaseObj(old);
    return 0;
  });
  rt.On(ws->nsLayer, "contents", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    return ws->layerContents[self];
  });
  // Kept per layer for LayerContents; a layer never given a scale reports 0.
  rt.OnTyped<void(Handle, double)>(ws->nsLayer, "setContentsScale:", [](Handle self, double scale) {
    std::lock_guard lock(ws->mu);
    ws->layerScale[self] = scale;
  });
  rt.On(cv, "setNeedsDisplay:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    if (a[0] != 0) ws->views[self].needsDisplay++;
    return 0;
  });
  rt.On(cv, "addTrackingArea:", [](Handle self, const Words& a) -> uintptr_t {
    retainObj(a[0]);
    std::lock_guard lock(ws->mu);
    ws->views[self].tracking.push_back(a[0]);
    return 0;
  });
  rt.On(cv, "removeTrackingArea:", [](Handle self, const Words& a) -> uintptr_t {
    {
      std::lock_guard lock(ws->mu);
      // An area that was never added is not released, since this view never retained it.
      if (std::erase(ws->views[self].tracking, a[0]) == 0) return 0;
    }
    releaseObj(a[0]);
    return 0;
  });
  // Reads the names through count and objectAtIndex:. Each call replaces the view's earlier
  // registration.
  rt.On(cv, "registerForDraggedTypes:", [](Handle self, const Words& a) -> uintptr_t {
    std::vector<std::string> names;
    const auto n = msg(a[0], "count");
    for (uintptr_t i = 0; i < n; i++) names.push_back(FakeAppKit::Current().Text(msg(a[0], "objectAtIndex:", i)));
    std::lock_guard lock(ws->mu);
    ws->views[self].dragTypes = std::move(names);
    return 0;
  });
  // Only counted; the events themselves are not looked at.
  rt.On(cv, "interpretKeyEvents:", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    ws->views[self].interpreted++;
    return 0;
  });
  // Views fill their window's content area from its top left (flipped).
  rt.OnTyped<NSPoint(Handle, NSPoint, Handle)>(cv, "convertPoint:fromView:", [](Handle self, NSPoint p, Handle) {
    std::lock_guard lock(ws->mu);
    // The fromView argument is ignored. In a 600-point-high view, a point at y 100 becomes y 500.
    return NSPoint{p.X, ws->views[self].frame.Size.Height - p.Y};
  });
  // Sent to a view, this makes an autoreleased link and records its target and selector.
  // TickDisplay finds the link through that target.
  rt.On(cv, "displayLinkWithTarget:selector:", [](Handle, const Words& a) -> uintptr_t {
    Handle link = autoreleased(rtf().NewObject(ws->nsLink, "CADisplayLink"));
    std::lock_guard lock(ws->mu);
    ws->links[link] = linkState{a[0], a[1]};
    return link;
  });
  rt.On(ws->nsLink, "setPaused:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    ws->links[self].paused = a[0] != 0;
    return 0;
  });
  rt.On(ws->nsLink, "invalidate", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    ws->links[self].invalidated = true;
    return 0;
  });
  // Adding a link to a run loop does nothing; only TickDisplay makes it fire.
  rt.On(ws->nsLink, "addToRunLoop:forMode:", [](Handle, const Words&) -> uintptr_t { return 0; });
  rt.On(ws->nsRunLoop, "mainRunLoop", [](Handle, const Words&) -> uintptr_t { return ws->mainRunLoop; });
  // Tracking areas keep nothing from their init; the view holds them through addTrackingArea:.
  rt.OnTyped<Handle(Handle, NSRect, UInt, Handle, Handle)>(
      ws->nsTracking, "initWithRect:options:owner:userInfo:", [](Handle self, NSRect, UInt, Handle, Handle) {
        return self;
      });

  // Events the test makes.
  auto field = [&rt](const char* sel, uintptr_t (*get)(const FakeAppKit::InputEvent&)) {
    rt.On(ws->nsEvent, sel, [get](Handle self, const Words&) -> uintptr_t {
      std::lock_guard lock(ws->mu);
      return get(ws->events[self]);
    });
  };
  field("modifierFlags", [](const FakeAppKit::InputEvent& e) -> uintptr_t { return e.Flags; });
  field("buttonNumber", [](const FakeAppKit::InputEvent& e) -> uintptr_t { return static_cast<uintptr_t>(e.Button); });
  field("clickCount", [](const FakeAppKit::InputEvent& e) -> uintptr_t { return static_cast<uintptr_t>(e.Clicks); });
  field("keyCode", [](const FakeAppKit::InputEvent& e) -> uintptr_t { return e.KeyCode; });
  field("isARepeat", [](const FakeAppKit::InputEvent& e) -> uintptr_t { return e.Repeat; });
  field("hasPreciseScrollingDeltas", [](const FakeAppKit::InputEvent& e) -> uintptr_t { return e.Precise; });
  // Events carry no CGEvent; the answer is always nil.
  field("CGEvent", [](const FakeAppKit::InputEvent&) -> uintptr_t { return 0; });
  // One handler for each text field; the string is made after the lock is released.
  for (bool ignoring : {false, true}) {
    rt.On(ws->nsEvent, ignoring ? "charactersIgnoringModifiers" : "characters",
          [ignoring](Handle self, const Words&) -> uintptr_t {
            std::string text;
            {
              std::lock_guard lock(ws->mu);
              auto& e = ws->events[self];
              text = ignoring ? e.CharactersIgnoringModifiers : e.Characters;
            }
            return FakeAppKit::Current().NewString(text);
          });
  }
  rt.OnTyped<NSPoint(Handle)>(ws->nsEvent, "locationInWindow", [](Handle self) {
    std::lock_guard lock(ws->mu);
    return ws->events[self].Location;
  });
  rt.OnTyped<double(Handle)>(ws->nsEvent, "scrollingDeltaX", [](Handle self) {
    std::lock_guard lock(ws->mu);
    return ws->events[self].DX;
  });
  rt.OnTyped<double(Handle)>(ws->nsEvent, "scrollingDeltaY", [](Handle self) {
    std::lock_guard lock(ws->mu);
    return ws->events[self].DY;
  });

  // Cursors: one shared object per class method.
  for (const char* name :
       {"arrowCursor", "pointingHandCursor", "IBeamCursor", "openHandCursor", "resizeLeftRightCursor",
        "resizeUpDownCursor", "operationNotAllowedCursor", "crosshairCursor", "closedHandCursor", "resizeUpCursor",
        "resizeRightCursor", "resizeDownCursor", "resizeLeftCursor", "columnResizeCursor", "rowResizeCursor",
        "IBeamCursorForVerticalLayout", "dragCopyCursor", "dragLinkCursor", "contextualMenuCursor",
        "_windowResizeNorthWestSouthEastCursor", "_windowResizeNorthEastSouthWestCursor"}) {
    // These are registered during installation, before any other thread can send. The names are
    // kept so that set can map an object back to its class method.
    Handle c = rt.NewObject(ws->nsCursor, name);
    ws->cursors[name] = c;
    rt.On(ws->nsCursor, name, [c](Handle, const Words&) -> uintptr_t { return c; });
  }
  // The resize cursors by position, as "frameResize <position>".
  rt.On(ws->nsCursor, "frameResizeCursorFromPosition:inDirections:", [](Handle, const Words& a) -> uintptr_t {
    // One object per position, made on the first ask and answered again after that; the directions
    // argument is ignored. Position 3 gives "frameResize 3".
    const std::string name = fmt::format("frameResize {}", a[0]);
    std::lock_guard lock(ws->mu);
    Handle& c = ws->cursors[name];
    if (c == 0) c = rtf().NewObject(ws->nsCursor, name);
    return c;
  });
  // Looks the object up among the shared cursors. One not found, such as a cursor made by
  // initWithImage:hotSpot:, is recorded as "custom".
  rt.On(ws->nsCursor, "set", [](Handle self, const Words&) -> uintptr_t {
    std::string name;
    std::lock_guard lock(ws->mu);
    for (auto& [n, c] : ws->cursors)
      if (c == self) name = n;
    ws->currentCursor = name.empty() ? "custom" : name;
    return 0;
  });
  rt.OnTyped<Handle(Handle, Handle, NSPoint)>(ws->nsCursor, "initWithImage:hotSpot:",
                                              [](Handle self, Handle image, NSPoint) {
                                                // A nil image makes init answer nil; the hot spot is
                                                // ignored.
                                                return image != 0 ? self : Handle{0};
                                              });
  rt.On(ws->nsImage, "initWithData:", [](Handle self, const Words& a) -> uintptr_t {
    // With nil data the allocated object is released and nil answered, the way a failed init
    // behaves.
    if (a[0] == 0) {
      releaseObj(self);
      return 0;
    }
    return self;
  });

  rt.On(ws->nsToolbar, "initWithIdentifier:", [](Handle self, const Words& a) -> uintptr_t {
    // The identifier's text is kept for Toolbar().
    std::string id = FakeAppKit::Current().Text(a[0]);
    std::lock_guard lock(ws->mu);
    ws->toolbars[self] = std::move(id);
    return self;
  });
  rt.On(ws->nsToolbar, "setShowsBaselineSeparator:", [](Handle, const Words&) -> uintptr_t { return 0; });

  // Records the components under the new, autoreleased colour for Color().
  rt.OnTyped<Handle(Handle, double, double, double, double)>(
      ws->nsColor, "colorWithSRGBRed:green:blue:alpha:", [](Handle, double r, double g, double b, double a) {
        Handle c = autoreleased(rtf().NewObject(ws->nsColor, "NSColor"));
        std::lock_guard lock(ws->mu);
        ws->colors[c] = {r, g, b, a};
        return c;
      });
  // Always the one clear colour made at installation.
  rt.On(ws->nsColor, "clearColor", [](Handle, const Words&) -> uintptr_t { return ws->clearColor; });

  // A new array of the current screens each time. The list is copied under the lock and added
  // outside it, since addObject: goes through the runtime.
  rt.On(ws->nsScreen, "screens", [](Handle, const Words&) -> uintptr_t {
    Handle a = msg(ws->nsArray, "arrayWithCapacity:", 0);
    std::vector<Handle> screens;
    {
      std::lock_guard lock(ws->mu);
      screens = ws->screens;
    }
    for (Handle s : screens) msg(a, "addObject:", s);
    return a;
  });
  rt.OnTyped<NSRect(Handle)>(ws->nsScreen, "frame", [](Handle self) {
    std::lock_guard lock(ws->mu);
    return ws->screenFrames[self];
  });
  // Takes only the menu bar height off the height: 1440 x 900 gives 1440 x 875 at the same origin.
  rt.OnTyped<NSRect(Handle)>(ws->nsScreen, "visibleFrame", [](Handle self) {
    std::lock_guard lock(ws->mu);
    NSRect f = ws->screenFrames[self];
    f.Size.Height -= kMenuBarHeight;
    return f;
  });
  rt.On(ws->nsDefaults, "standardUserDefaults", [](Handle, const Words&) -> uintptr_t { return ws->standardDefaults; });
  // A missing key answers nil; a present one answers a new string.
  rt.On(ws->nsDefaults, "stringForKey:", [](Handle, const Words& a) -> uintptr_t {
    std::string key = FakeAppKit::Current().Text(a[0]), value;
    {
      std::lock_guard lock(ws->mu);
      auto it = ws->defaults.find(key);
      if (it == ws->defaults.end()) return 0;
      value = it->second;
    }
    return FakeAppKit::Current().NewString(value);
  });
}

}  // namespace

// Must run before any of these handlers is sent, with the application object already made, because
// attention and currentEvent are registered on f.App(). NSButton and NSVisualEffectView are
// declared under NSView, so they answer every view message too.
void installWindows(FakeAppKit& f) {
  ws = new windowsState();
  FakeRuntime& rt = f.Runtime;
  ws->nsObject = rt.AddClass("NSObject");
  ws->nsWindow = rt.AddClass("NSWindow", ws->nsObject);
  ws->nsView = rt.AddClass("NSView", ws->nsObject);
  ws->nsButton = rt.AddClass("NSButton", ws->nsView);
  ws->nsEffect = rt.AddClass("NSVisualEffectView", ws->nsView);
  ws->nsToolbar = rt.AddClass("NSToolbar", ws->nsObject);
  ws->nsColor = rt.AddClass("NSColor", ws->nsObject);
  ws->nsScreen = rt.AddClass("NSScreen", ws->nsObject);
  ws->nsDefaults = rt.AddClass("NSUserDefaults", ws->nsObject);
  ws->nsArray = rt.AddClass("NSMutableArray", ws->nsObject);
  ws->notification = rt.AddClass("NSNotification", ws->nsObject);
  ws->nsEvent = rt.AddClass("NSEvent", ws->nsObject);
  ws->nsLayer = rt.AddClass("CALayer", ws->nsObject);
  ws->nsTracking = rt.AddClass("NSTrackingArea", ws->nsObject);
  ws->nsLink = rt.AddClass("CADisplayLink", ws->nsObject);
  ws->nsRunLoop = rt.AddClass("NSRunLoop", ws->nsObject);
  ws->nsCursor = rt.AddClass("NSCursor", ws->nsObject);
  ws->nsImage = rt.AddClass("NSImage", ws->nsObject);
  // The object NSRunLoop's mainRunLoop answers.
  ws->mainRunLoop = rt.NewObject(ws->nsRunLoop, "mainRunLoop");
  rt.AddProtocol("NSTextInputClient");
  ws->cfType = rt.AddClass("CFType", ws->nsObject);
  ws->nsBoard = rt.AddClass("NSPasteboard", ws->nsObject);
  ws->nsBoardItem = rt.AddClass("NSPasteboardItem", ws->nsObject);
  ws->nsDragInfo = rt.AddClass("NSDraggingInfo", ws->nsObject);
  // The dragging-info getters read the record NewDrag made for that info object.
  rt.On(ws->nsDragInfo, "draggingPasteboard", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    return ws->drags[self].board;
  });
  rt.On(ws->nsDragInfo, "draggingSource", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    return ws->drags[self].source;
  });
  rt.On(ws->nsDragInfo, "draggingSourceOperationMask", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    return ws->drags[self].mask;
  });
  rt.OnTyped<NSPoint(Handle)>(ws->nsDragInfo, "draggingLocation", [](Handle self) {
    std::lock_guard lock(ws->mu);
    return ws->drags[self].location;
  });
  // A new array on each call.
  rt.On(ws->nsBoard, "pasteboardItems", [](Handle self, const Words&) -> uintptr_t {
    std::vector<Handle> items;
    {
      std::lock_guard lock(ws->mu);
      items = ws->boards[self];
    }
    Handle a = msg(ws->nsArray, "arrayWithCapacity:", items.size());
    for (Handle i : items) msg(a, "addObject:", i);
    return a;
  });
  // The first item holding the type wins, and its bytes are read as text; nil when no item has it.
  rt.On(ws->nsBoard, "stringForType:", [](Handle self, const Words& a) -> uintptr_t {
    std::string type = FakeAppKit::Current().Text(a[0]), text;
    {
      std::lock_guard lock(ws->mu);
      bool found = false;
      for (Handle item : ws->boards[self]) {
        auto& held = ws->boardItems[item];
        if (auto it = held.find(type); it != held.end()) {
          text.assign(it->second.begin(), it->second.end());
          found = true;
          break;
        }
      }
      if (!found) return 0;
    }
    return FakeAppKit::Current().NewString(text);
  });
  // The file URLs of a drag's pasteboard, whatever the classes and options
  // asked for: the backend reads nothing else through it.
  rt.On(ws->nsBoard, "readObjectsForClasses:options:", [](Handle self, const Words&) -> uintptr_t {
    // Items without "public.file-url" are skipped, and the rest keep their item order.
    std::vector<std::string> urls;
    {
      std::lock_guard lock(ws->mu);
      for (Handle item : ws->boards[self]) {
        auto& held = ws->boardItems[item];
        if (auto it = held.find("public.file-url"); it != held.end()) {
          urls.emplace_back(it->second.begin(), it->second.end());
        }
      }
    }
    Handle a = msg(ws->nsArray, "arrayWithCapacity:", urls.size());
    for (auto& u : urls) {
      msg(a, "addObject:", msg(rtf().AddClass("NSURL"), "URLWithString:", FakeAppKit::Current().NewString(u)));
    }
    return a;
  });
  // Types come in the map's sorted order, not the order they were given.
  rt.On(ws->nsBoardItem, "types", [](Handle self, const Words&) -> uintptr_t {
    std::vector<std::string> names;
    {
      std::lock_guard lock(ws->mu);
      for (auto& [type, bytes] : ws->boardItems[self]) names.push_back(type);
    }
    Handle a = msg(ws->nsArray, "arrayWithCapacity:", names.size());
    for (auto& n : names) msg(a, "addObject:", FakeAppKit::Current().NewString(n));
    return a;
  });
  // Nil for a type the item does not hold.
  rt.On(ws->nsBoardItem, "dataForType:", [](Handle self, const Words& a) -> uintptr_t {
    std::string type = FakeAppKit::Current().Text(a[0]);
    std::vector<std::uint8_t> bytes;
    {
      std::lock_guard lock(ws->mu);
      auto& held = ws->boardItems[self];
      auto it = held.find(type);
      if (it == held.end()) return 0;
      bytes = it->second;
    }
    return FakeAppKit::Current().NewData(bytes);
  });
  // These classes are marked main-thread only on the runtime.
  for (Class c : {ws->nsView, ws->nsToolbar, ws->nsColor, ws->nsScreen, ws->nsCursor}) rt.MainThreadOnly(c);
  rt.AddProtocol("NSWindowDelegate");
  rt.AddProtocol("NSPopoverDelegate");
  // The clear colour's components are all zero, so Color answers {0, 0, 0, 0} for it.
  ws->clearColor = rt.NewObject(ws->nsColor, "clearColor");
  ws->colors[ws->clearColor] = {0, 0, 0, 0};
  ws->standardDefaults = rt.NewObject(ws->nsDefaults, "standardUserDefaults");
  Handle screen = rt.NewObject(ws->nsScreen, "mainScreen");
  ws->screens.push_back(screen);
  // The primary screen at the origin; SetScreenSize replaces its frame.
  ws->screenFrames[screen] = NSRect{{0, 0}, {1440, 900}};

  // Request numbers count up from 1 and are never reused. Cancelling removes that number, and an
  // unknown number is ignored.
  rt.On(f.App(), "requestUserAttention:", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    ws->attention.push_back(++ws->nextAttention);
    return static_cast<uintptr_t>(ws->nextAttention);
  });
  rt.On(f.App(), "cancelUserAttentionRequest:", [](Handle, const Words& a) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    std::erase(ws->attention, static_cast<std::int64_t>(a[0]));
    return 0;
  });
  // A fresh event carrying only the modifier flags of the last NewDrag; every other field keeps
  // its default.
  rt.On(f.App(), "currentEvent", [](Handle, const Words&) -> uintptr_t {
    std::uint64_t flags;
    {
      std::lock_guard lock(ws->mu);
      flags = ws->currentFlags;
    }
    return FakeAppKit::Current().NewInputEvent(FakeAppKit::InputEvent{.Flags = flags});
  });
  rt.On(f.App(), "keyWindow", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    return ws->keyWindow;
  });
  installWindowMessages(rt);
  installViews(rt);
  // Every screen answers 120.
  rt.On(ws->nsScreen, "maximumFramesPerSecond", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ws->mu);
    return static_cast<uintptr_t>(ws->framesPerSecond);
  });
}

// After this, deallocWindows does nothing and every window's state is gone.
void uninstallWindows() {
  delete ws;
  ws = nullptr;
}

// Runs for each freed object. Under the lock it collects every reference the object held and
// clears them, then releases them with the lock released, since a release can free more objects
// and come back here. A window's record stays with Freed set and its slots zeroed, and it stops
// being the key window.
void deallocWindows(Handle h) {
  if (ws == nullptr) return;
  std::vector<Handle> held;
  {
    std::lock_guard lock(ws->mu);
    if (auto it = ws->windows.find(h); it != ws->windows.end()) {
      auto& w = it->second;
      held = {w.pub.ContentView, w.pub.Toolbar, w.pub.Background, w.titleBar};
      if (ws->keyWindow == h) ws->keyWindow = 0;
      w.pub.ContentView = w.pub.Toolbar = w.pub.Background = w.titleBar = 0;
      w.pub.Freed = true;
    }
    if (auto it = ws->views.find(h); it != ws->views.end()) {
      // Subviews lose their superview before they are released, so none points at the erased view.
      held = std::move(it->second.subviews);
      for (Handle sub : held) ws->views[sub].superview = 0;
      if (it->second.layer != 0) held.push_back(it->second.layer);
      for (Handle t : it->second.tracking) held.push_back(t);
      ws->views.erase(it);
    }
    ws->events.erase(h);
    ws->cfData.erase(h);
    ws->boardItems.erase(h);
    if (auto it = ws->boards.find(h); it != ws->boards.end()) {
      for (Handle i : it->second) held.push_back(i);
      ws->boards.erase(it);
    }
    if (auto it = ws->drags.find(h); it != ws->drags.end()) {
      held.push_back(it->second.board);
      ws->drags.erase(it);
    }
    if (auto it = ws->layerContents.find(h); it != ws->layerContents.end()) {
      held.push_back(it->second);
      ws->layerContents.erase(it);
    }
    // A provider gives up its data, and an image gives up its provider.
    for (auto* links : {&ws->providerData, &ws->imageProvider})
      if (auto it = links->find(h); it != links->end()) {
        held.push_back(it->second);
        links->erase(it);
      }
    // A display link freed while still valid records a test failure.
    if (auto it = ws->links.find(h); it != ws->links.end() && !it->second.invalidated)
      ADD_FAILURE() << "darwintest: a display link freed without invalidate";
    ws->toolbars.erase(h);
    ws->colors.erase(h);
  }
  for (Handle x : held) releaseObj(x);
}

// An unknown handle answers a default state, with Freed false.
FakeAppKit::WindowState FakeAppKit::Window(Handle w) const {
  std::lock_guard lock(ws->mu);
  auto it = ws->windows.find(w);
  return it == ws->windows.end() ? WindowState{} : it->second.pub;
}

std::vector<Handle> FakeAppKit::Windows() const {
  std::lock_guard lock(ws->mu);
  return ws->order;
}

// A freed view's record is erased, so View answers defaults afterwards, unlike Window.
FakeAppKit::ViewState FakeAppKit::View(Handle v) const {
  std::lock_guard lock(ws->mu);
  auto it = ws->views.find(v);
  if (it == ws->views.end()) return {};
  return ViewState{it->second.cls, it->second.frame, it->second.superview, it->second.subviews,
                   it->second.material, it->second.hidden, it->second.enabled};
}

// An unknown window, or a button number outside 0 to 2, answers 0.
Handle FakeAppKit::Button(Handle w, int which) const {
  std::lock_guard lock(ws->mu);
  auto it = ws->windows.find(w);
  return it == ws->windows.end() || which < 0 || which > 2 ? 0 : it->second.buttons[static_cast<size_t>(which)];
}

std::string FakeAppKit::Toolbar(Handle w) const {
  std::lock_guard lock(ws->mu);
  auto it = ws->windows.find(w);
  if (it == ws->windows.end() || it->second.pub.Toolbar == 0) return {};
  // The identifier given to initWithIdentifier:.
  return ws->toolbars[it->second.pub.Toolbar];
}

// Nullopt for any handle that is not a recorded colour.
std::optional<std::array<double, 4>> FakeAppKit::Color(Handle c) const {
  std::lock_guard lock(ws->mu);
  auto it = ws->colors.find(c);
  if (it == ws->colors.end()) return std::nullopt;
  return it->second;
}

// Key paths in the order they were added; one added twice appears twice.
std::vector<std::string> FakeAppKit::WindowObservers(Handle w) const {
  std::lock_guard lock(ws->mu);
  std::vector<std::string> out;
  auto it = ws->windows.find(w);
  if (it != ws->windows.end())
    for (auto& [obs, key] : it->second.observers) out.push_back(key);
  return out;
}

// performClose: inside a pool, so the delegate is asked windowShouldClose: first.
void FakeAppKit::UserClose(Handle w) {
  auto rt = Runtime.Bind();
  objc::Pool pool(rt);
  msg(w, "performClose:", 0);
}

// Goes straight to setFrame, so MinSize and MaxSize are not applied; the delegate still hears of
// the resize and move.
void FakeAppKit::UserResize(Handle w, NSRect frame) {
  auto rt = Runtime.Bind();
  objc::Pool pool(rt);
  setFrame(w, frame);
}

// Through makeKeyAndOrderFront:, so the window shows, and becomes key only if canBecomeKeyWindow
// allows it.
void FakeAppKit::UserFocus(Handle w) {
  auto rt = Runtime.Bind();
  objc::Pool pool(rt);
  msg(w, "makeKeyAndOrderFront:", 0);
}

// Sets the flag that occlusionState reads; tell makes its own pool for the notification.
void FakeAppKit::SetOcclusion(Handle w, bool occluded) {
  {
    std::lock_guard lock(ws->mu);
    ws->windows[w].occluded = occluded;
  }
  tell(w, "windowDidChangeOcclusionState:");
}

// Collects the effectiveAppearance observers under the lock. Each is then called in its own pool
// with the key path, the window, a nil change and a null context.
void FakeAppKit::ChangeWindowAppearance(Handle w) {
  std::vector<Handle> due;
  {
    std::lock_guard lock(ws->mu);
    for (auto& [obs, key] : ws->windows[w].observers)
      if (key == "effectiveAppearance") due.push_back(obs);
  }
  for (Handle obs : due) {
    auto rt = Runtime.Bind();
    objc::Pool pool(rt);
    Runtime.Invoke<void, Handle, Handle, Handle, void*>(obs, "observeValueForKeyPath:ofObject:change:context:",
                                                        NewString("effectiveAppearance"), w, 0, nullptr);
  }
}

// Replaces the primary screen's frame. No one is notified, and existing windows keep their frames.
void FakeAppKit::SetScreenSize(double width, double height) {
  std::lock_guard lock(ws->mu);
  ws->screenFrames[ws->screens.front()] = NSRect{{0, 0}, {width, height}};
}

// Nullopt erases the key, so stringForKey: answers nil.
void FakeAppKit::SetUserDefault(const std::string& key, std::optional<std::string> value) {
  std::lock_guard lock(ws->mu);
  if (value) {
    ws->defaults[key] = *value;
  } else {
    ws->defaults.erase(key);
  }
}

// A new autoreleased event for each call. Its record is erased when the event is freed.
Handle FakeAppKit::NewInputEvent(const InputEvent& e) {
  Handle h = autoreleased(Runtime.NewObject(ws->nsEvent, "NSEvent"));
  std::lock_guard lock(ws->mu);
  ws->events[h] = e;
  return h;
}

// The event lives in this pool until the view's method returns.
void FakeAppKit::SendToView(Handle view, const std::string& selector, const InputEvent& e) {
  auto rt = Runtime.Bind();
  objc::Pool pool(rt);
  Runtime.Invoke<void, Handle>(view, selector, NewInputEvent(e));
}

std::string FakeAppKit::CurrentCursor() const {
  std::lock_guard lock(ws->mu);
  return ws->currentCursor;
}

// The first valid link, in handle order, whose target is the view.
Handle FakeAppKit::DisplayLink(Handle view) const {
  std::lock_guard lock(ws->mu);
  for (auto& [link, l] : ws->links)
    if (l.target == view && !l.invalidated) return link;
  return 0;
}

// True also when the view has no valid link.
bool FakeAppKit::LinkPaused(Handle view) const {
  Handle link = DisplayLink(view);
  std::lock_guard lock(ws->mu);
  return link == 0 || ws->links[link].paused;
}

// Sends the link's selector to the view, with the link as its argument, inside a pool. Nothing
// happens without a link or while it is paused.
void FakeAppKit::TickDisplay(Handle view) {
  Handle link = DisplayLink(view);
  Sel sel;
  {
    std::lock_guard lock(ws->mu);
    if (link == 0 || ws->links[link].paused) return;
    sel = ws->links[link].sel;
  }
  auto rt = Runtime.Bind();
  objc::Pool pool(rt);
  Runtime.Invoke<void, Handle>(view, Runtime.SelName(sel), link);
}

// Answers the count and resets it, so two looks in a row give n and then 0.
int FakeAppKit::TakeNeedsDisplay(Handle view) {
  std::lock_guard lock(ws->mu);
  return std::exchange(ws->views[view].needsDisplay, 0);
}

int FakeAppKit::Interpreted(Handle view) const {
  std::lock_guard lock(ws->mu);
  auto it = ws->views.find(view);
  return it == ws->views.end() ? 0 : it->second.interpreted;
}

std::vector<std::string> FakeAppKit::DraggedTypes(Handle view) const {
  std::lock_guard lock(ws->mu);
  auto it = ws->views.find(view);
  return it == ws->views.end() ? std::vector<std::string>{} : it->second.dragTypes;
}

void FakeAppKit::SetKeyboardLayout(std::uint32_t layout_type) {
  std::lock_guard lock(ws->mu);
  ws->layoutType = layout_type;
}

// Core Foundation and Core Graphics objects: counted runtime objects, each
// holding what it was made from.
Handle fakeCFDataCreate(Handle, const std::uint8_t* bytes, long length) {
  // Copies length bytes from bytes into the object's record.
  Handle h = rtf().NewObject(ws->cfType, "CFData");
  std::lock_guard lock(ws->mu);
  ws->cfData[h] = std::vector<std::uint8_t>(bytes, bytes + length);
  return h;
}
// The provider retains its data, which is released when the provider is freed.
Handle fakeProviderCreate(Handle data) {
  retainObj(data);
  Handle h = rtf().NewObject(ws->cfType, "CGDataProvider");
  std::lock_guard lock(ws->mu);
  ws->providerData[h] = data;
  return h;
}
// Answers null while FailImages is set or when the colour space is null; otherwise it retains the
// provider. The size and format arguments are ignored.
Handle fakeImageCreate(std::size_t, std::size_t, std::size_t, std::size_t, std::size_t, Handle space, std::uint32_t,
                       Handle provider, const double*, bool, std::int32_t) {
  {
    std::lock_guard lock(ws->mu);
    if (ws->failImages || space == 0) return 0;
  }
  retainObj(provider);
  Handle h = rtf().NewObject(ws->cfType, "CGImage");
  std::lock_guard lock(ws->mu);
  ws->imageProvider[h] = provider;
  return h;
}
// The colour space argument is ignored.
Handle fakeColorSpaceCreate(Handle) { return rtf().NewObject(ws->cfType, "CGColorSpace"); }
// Releases only the fake's own CFType objects; any other handle is ignored.
void fakeCFRelease(Handle h) {
  if (h != 0 && rtf().ClassName(h) == "CFType") releaseObj(h);
}

// Each call makes a new pasteboard and dragging info. The autoreleased pasteboard gets one more
// retain, which the info holds and gives up when it is freed. The items are held by the
// pasteboard. The drag's flags become what currentEvent reports.
Handle FakeAppKit::NewDrag(const DragInfo& d) {
  Handle board = autoreleased(Runtime.NewObject(ws->nsBoard, "NSPasteboard"));
  std::vector<Handle> items;
  for (auto& held : d.Items) {
    Handle item = Runtime.NewObject(ws->nsBoardItem, "NSPasteboardItem");
    std::lock_guard lock(ws->mu);
    // Each item's text is stored as its bytes.
    for (auto& [type, text] : held) ws->boardItems[item][type] = std::vector<std::uint8_t>(text.begin(), text.end());
    items.push_back(item);
  }
  retainObj(board);
  Handle info = autoreleased(Runtime.NewObject(ws->nsDragInfo, "NSDraggingInfo"));
  std::lock_guard lock(ws->mu);
  ws->boards[board] = items;
  ws->drags[info] = {board, d.Mask, d.Location, d.Source};
  ws->currentFlags = d.Flags;
  return info;
}

// Sends draggingEntered: with a fresh dragging info and answers the view's operation.
std::uint64_t FakeAppKit::DragOver(Handle view, const DragInfo& d) {
  auto rt = Runtime.Bind();
  objc::Pool pool(rt);
  return static_cast<std::uint64_t>(Runtime.Invoke<UInt, Handle>(view, "draggingEntered:", NewDrag(d)));
}

void FakeAppKit::DragExit(Handle view, const DragInfo& d) {
  auto rt = Runtime.Bind();
  objc::Pool pool(rt);
  Runtime.Invoke<void, Handle>(view, "draggingExited:", NewDrag(d));
}

// performDragOperation: is sent only after prepareForDragOperation: answers YES, and both get the
// same info object.
bool FakeAppKit::Drop(Handle view, const DragInfo& d) {
  auto rt = Runtime.Bind();
  objc::Pool pool(rt);
  Handle info = NewDrag(d);
  if (!Runtime.Invoke<bool, Handle>(view, "prepareForDragOperation:", info)) return false;
  return Runtime.Invoke<bool, Handle>(view, "performDragOperation:", info);
}

void FakeAppKit::FailImages(bool fail) {
  std::lock_guard lock(ws->mu);
  ws->failImages = fail;
}

// Nothing while the view's layer has no contents. Otherwise it follows image to provider to data
// to reach the bytes; the scale is 0 when it was never set.
std::optional<FakeAppKit::LayerImage> FakeAppKit::LayerContents(Handle view) const {
  std::lock_guard lock(ws->mu);
  Handle layer = ws->views[view].layer;
  Handle image = ws->layerContents[layer];
  if (image == 0) return std::nullopt;
  Handle data = ws->providerData[ws->imageProvider[image]];
  return LayerImage{image, ws->cfData[data], ws->layerScale[layer]};
}

// The keyboard argument is ignored; the layout set by SetKeyboardLayout is answered.
std::uint32_t fakeLayoutType(std::int16_t) {
  std::lock_guard lock(ws->mu);
  return ws->layoutType;
}

// Request numbers not yet cancelled, in the order they were made.
std::vector<std::int64_t> FakeAppKit::AttentionRequests() const {
  std::lock_guard lock(ws->mu);
  return ws->attention;
}

}  // namespace velk::darwin::darwintest
