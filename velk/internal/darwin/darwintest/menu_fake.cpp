/*
 * Fakes the AppKit messages for menus, the status bar, images, popovers, mouse events and flyout
 * windows on the fake runtime, and gives tests helpers to inspect and drive them. installMenus
 * creates the menusState behind the global ms, adds the classes and registers every handler;
 * uninstallMenus drops the kept monitor blocks and deletes that state. deallocMenus releases what
 * a dying object held and removes its per-object entries. Handlers lock ms->mu only around state
 * access and unlock it before sending messages, tracking, running blocks or invoking delegates.
 * Retaining slots change through swapRetained, which releases the previous value.
 */
#include "velk/internal/darwin/darwintest/menu_fake.h"

#include <algorithm>
#include <map>
#include <mutex>
#include <utility>

#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/fake_objects.h"
#include "velk/internal/objc/blocks.h"

namespace velk::darwin::darwintest {

using objc::objctest::FakeRuntime;
using objc::objctest::Words;
using fakeobjects::autoreleased;
using fakeobjects::msg;
using fakeobjects::releaseObj;
using fakeobjects::retainObj;
using fakeobjects::swapRetained;

namespace {

// Per-item state: pub is what tests read, and the other fields are internal wiring.
// observerObjects runs parallel to pub.Observers, with one entry for each addObserver: call, so
// removing by key path erases the same index from both.
struct statusState {
  StatusItemState pub;
  Handle item = 0;
  Handle window = 0;  // retained
  bool dark = false;
  std::vector<Handle> observerObjects;
  Handle target = 0;
  std::string action;
};

struct popoverState {
  PopoverState pub;
};

// The maps are keyed by object handle and reached through operator[], so a message to an object
// never seen before creates and uses default state instead of failing.
struct menusState {
  std::mutex mu;
  Class nsObject = 0, nsMenu = 0, nsItem = 0, nsStatusBar = 0, nsStatusItem = 0, nsButton = 0, nsAppearance = 0,
        nsPopover = 0, nsController = 0, nsWindow = 0, nsView = 0, nsEvent = 0, mouseEvent = 0, monitor = 0,
        notification = 0;
  std::map<Handle, MenuState> menus;
  std::map<Handle, MenuItemState> items;
  Handle mainMenu = 0, windowsMenu = 0, servicesMenu = 0, helpMenu = 0;  // main retained
  bool hiddenKeys = true;
  std::function<void(Handle)> tracking;
  std::vector<PopupState> popups;
  std::vector<std::string> chain;
  // Layout direction of each view as set by setUserInterfaceLayoutDirection:; track copies it into
  // each popup record, and it is 0 when never set.
  std::map<Handle, std::int64_t> directions;
  Handle bar = 0;
  std::vector<Handle> statusOrder;
  std::map<Handle, statusState> status;  // by item
  std::map<Handle, Handle> buttonItem;
  std::map<Handle, Handle> appearances;  // button: its appearance object
  std::map<Handle, NSSize> imageSizes;
  std::map<Handle, bool> imageTemplates;
  std::vector<Handle> popoverOrder;
  std::map<Handle, popoverState> popovers;
  std::map<Handle, Handle> controllerView;  // retained
  std::map<Handle, Handle> viewWindow;      // content view: the window a popover made
  // The event that the currentEvent handler wraps; currentInstalled makes SetCurrentEvent register
  // that handler only once.
  std::optional<MouseEvent> current;
  bool currentInstalled = false;
  // State of each event handle made by newMouseEvent, read back by the type, window and
  // locationInWindow handlers.
  std::map<Handle, MouseEvent> events;
  std::uint64_t pressed = 0;
  NSPoint mouse;
  // Handler blocks kept by KeepBlock when a monitor is added. Nothing here removes a monitor, so
  // the blocks stay until uninstallMenus drops them.
  std::vector<Handle> globalBlocks, localBlocks;
};

// Set only between installMenus and uninstallMenus. deallocMenus checks it for null; every other
// function assumes it is set.
menusState* ms = nullptr;

FakeRuntime& rtf() { return FakeRuntime::Current(); }
std::string text(Handle s) { return FakeAppKit::Current().Text(s); }


// Registers a menu-item handler that runs fn on the item's state with the lock held, so fn may
// only touch that state.
template <class F>
void onItem(FakeRuntime& rt, const char* sel, F fn) {
  rt.On(ms->nsItem, sel, [fn](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ms->mu);
    return fn(ms->items[self], a);
  });
}

// Records the popup with the view's layout direction, 0 if never set. It then runs the test's
// tracking callback, if there is one, with the lock released so the callback can click items. The
// callback runs in a fresh autorelease pool, so whatever it autoreleases is drained when tracking
// ends.
void track(Handle menu, Handle view, NSPoint at) {
  std::function<void(Handle)> fn;
  {
    std::lock_guard lock(ms->mu);
    std::int64_t dir = ms->directions.contains(view) ? ms->directions[view] : 0;
    ms->popups.push_back({menu, view, at, dir});
    fn = ms->tracking;
  }
  if (!fn) return;
  // The tracking loop handles each event inside a pool of its own.
  auto rt = rtf().Bind();
  objc::Pool pool(rt);
  fn(menu);
}

// Returns a new autoreleased event object whose accessors answer from a copy of e.
Handle newMouseEvent(const MouseEvent& e) {
  Handle h = autoreleased(rtf().NewObject(ms->mouseEvent, "NSEvent"));
  std::lock_guard lock(ms->mu);
  ms->events[h] = e;
  return h;
}

void installMenuMessages(FakeAppKit& f, FakeRuntime& rt) {
  // The title is read before locking, so the lock is never held across a call into FakeAppKit.
  rt.On(ms->nsMenu, "initWithTitle:", [](Handle self, const Words& a) -> uintptr_t {
    std::string title = text(a[0]);
    std::lock_guard lock(ms->mu);
    ms->menus[self].Title = std::move(title);
    return self;
  });
  rt.On(ms->nsMenu, "setTitle:", [](Handle self, const Words& a) -> uintptr_t {
    std::string title = text(a[0]);
    std::lock_guard lock(ms->mu);
    ms->menus[self].Title = std::move(title);
    return 0;
  });
  rt.On(ms->nsMenu, "setAutoenablesItems:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ms->mu);
    ms->menus[self].AutoEnables = a[0] != 0;
    return 0;
  });
  rt.On(ms->nsMenu, "setUserInterfaceLayoutDirection:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ms->mu);
    ms->menus[self].Direction = static_cast<std::int64_t>(a[0]);
    return 0;
  });
  // The menu takes a reference on each item it is given, and deallocMenus releases it when the
  // menu dies. Adding the same item twice retains it twice and lists it twice.
  rt.On(ms->nsMenu, "addItem:", [](Handle self, const Words& a) -> uintptr_t {
    retainObj(a[0]);
    std::lock_guard lock(ms->mu);
    ms->menus[self].Items.push_back(a[0]);
    return 0;
  });
  // Always reports success and ignores the positioning item. It returns only after the tracking
  // callback has finished.
  rt.OnTyped<bool(Handle, Handle, NSPoint, Handle)>(
      ms->nsMenu, "popUpMenuPositioningItem:atLocation:inView:", [](Handle self, Handle, NSPoint at, Handle view) {
        track(self, view, at);
        return true;
      });

  rt.On(ms->nsItem, "separatorItem", [](Handle, const Words&) -> uintptr_t {
    Handle h = autoreleased(rtf().NewObject(ms->nsItem, "NSMenuItem"));
    std::lock_guard lock(ms->mu);
    ms->items[h].Separator = true;
    return h;
  });
  // A null action selector leaves Action empty, and ClickItem treats an item with an empty action
  // as doing nothing.
  rt.On(ms->nsItem, "initWithTitle:action:keyEquivalent:", [](Handle self, const Words& a) -> uintptr_t {
    MenuItemState s;
    s.Title = text(a[0]);
    s.Action = a[1] != 0 ? rtf().SelName(a[1]) : "";
    s.KeyEquivalent = text(a[2]);
    std::lock_guard lock(ms->mu);
    ms->items[self] = std::move(s);
    return self;
  });
  rt.On(ms->nsItem, "setTitle:", [](Handle self, const Words& a) -> uintptr_t {
    std::string t = text(a[0]);
    std::lock_guard lock(ms->mu);
    ms->items[self].Title = std::move(t);
    return 0;
  });
  rt.On(ms->nsItem, "setKeyEquivalent:", [](Handle self, const Words& a) -> uintptr_t {
    std::string t = text(a[0]);
    std::lock_guard lock(ms->mu);
    ms->items[self].KeyEquivalent = std::move(t);
    return 0;
  });
  rt.On(ms->nsItem, "setToolTip:", [](Handle self, const Words& a) -> uintptr_t {
    std::string t = text(a[0]);
    std::lock_guard lock(ms->mu);
    ms->items[self].ToolTip = std::move(t);
    return 0;
  });
  // The slot's address is taken under the lock and used after it. That works because std::map
  // keeps element addresses stable; swapRetained is handed the mutex for the swap itself.
  rt.On(ms->nsItem, "setSubmenu:", [](Handle self, const Words& a) -> uintptr_t {
    Handle* slot;
    {
      std::lock_guard lock(ms->mu);
      slot = &ms->items[self].Submenu;
    }
    swapRetained(ms->mu, *slot, a[0]);
    return 0;
  });
  using I = MenuItemState;
  // The setters use the comma operator to store the value and return 0.
  onItem(rt, "submenu", [](I& s, const Words&) -> uintptr_t { return s.Submenu; });
  onItem(rt, "setKeyEquivalentModifierMask:", [](I& s, const Words& a) -> uintptr_t { return s.Mask = a[0], 0; });
  onItem(rt, "setTarget:", [](I& s, const Words& a) -> uintptr_t { return s.Target = a[0], 0; });
  onItem(rt, "setTag:", [](I& s, const Words& a) -> uintptr_t { return s.Tag = static_cast<std::int64_t>(a[0]), 0; });
  onItem(rt, "tag", [](I& s, const Words&) -> uintptr_t { return static_cast<uintptr_t>(s.Tag); });
  onItem(rt, "setEnabled:", [](I& s, const Words& a) -> uintptr_t { return s.Enabled = a[0] != 0, 0; });
  onItem(rt, "setHidden:", [](I& s, const Words& a) -> uintptr_t { return s.Hidden = a[0] != 0, 0; });
  onItem(rt, "isHidden", [](I& s, const Words&) -> uintptr_t { return s.Hidden; });
  onItem(rt, "setState:", [](I& s, const Words& a) -> uintptr_t { return s.State = static_cast<std::int64_t>(a[0]), 0; });
  // The pair of allowsKeyEquivalentWhenHidden messages is installed by default;
  // SetHiddenKeyEquivalents(false) removes it again.
  SetHiddenKeyEquivalents(true);

  // The application retains its main menu. The windows, services and help menus are stored without
  // retaining them.
  rt.On(f.App(), "setMainMenu:", [](Handle, const Words& a) -> uintptr_t {
    swapRetained(ms->mu, ms->mainMenu, a[0]);
    return 0;
  });
  rt.On(f.App(), "mainMenu", [](Handle, const Words&) -> uintptr_t { return ms->mainMenu; });
  rt.On(f.App(), "setWindowsMenu:", [](Handle, const Words& a) -> uintptr_t { return ms->windowsMenu = a[0], 0; });
  rt.On(f.App(), "setServicesMenu:", [](Handle, const Words& a) -> uintptr_t { return ms->servicesMenu = a[0], 0; });
  rt.On(f.App(), "setHelpMenu:", [](Handle, const Words& a) -> uintptr_t { return ms->helpMenu = a[0], 0; });

  rt.On(ms->nsView, "setUserInterfaceLayoutDirection:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ms->mu);
    ms->directions[self] = static_cast<std::int64_t>(a[0]);
    return 0;
  });
  // A view that was never given a direction answers 0 and gains an entry.
  rt.On(ms->nsView, "userInterfaceLayoutDirection", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ms->mu);
    return static_cast<uintptr_t>(ms->directions[self]);
  });
  // Only a content view that was placed in a popover's window knows its window; any other view
  // answers nil.
  rt.On(ms->nsView, "window", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ms->mu);
    auto it = ms->viewWindow.find(self);
    return it == ms->viewWindow.end() ? 0 : it->second;
  });
}

void installStatusBar(FakeRuntime& rt) {
  // A single bar object, returned by every systemStatusBar call.
  ms->bar = rt.NewObject(ms->nsStatusBar, "systemStatusBar");
  rt.On(ms->nsStatusBar, "systemStatusBar", [](Handle, const Words&) -> uintptr_t { return ms->bar; });
  // Each item gets its own button and appearance object. buttonItem maps the button back to its
  // item, so button messages reach the item's state.
  rt.OnTyped<Handle(Handle, double)>(ms->nsStatusBar, "statusItemWithLength:", [](Handle, double) {
    // The bar keeps the item (its one reference) until removeStatusItem:.
    Handle item = rtf().NewObject(ms->nsStatusItem, "NSStatusItem");
    Handle button = rtf().NewObject(ms->nsButton, "NSStatusBarButton");
    Handle appearance = rtf().NewObject(ms->nsAppearance, "NSAppearance");
    std::lock_guard lock(ms->mu);
    ms->statusOrder.push_back(item);
    auto& s = ms->status[item];
    s.item = item;
    s.pub.Button = button;
    ms->buttonItem[button] = item;
    ms->appearances[button] = appearance;
    return item;
  });
  // Removing the same item a second time fails the test and releases nothing more. The first
  // removal releases the bar's reference, and deallocMenus then releases what the item holds.
  rt.On(ms->nsStatusBar, "removeStatusItem:", [](Handle, const Words& a) -> uintptr_t {
    {
      std::lock_guard lock(ms->mu);
      auto& s = ms->status[a[0]];
      if (s.pub.Removed) {
        ADD_FAILURE() << "darwintest: removeStatusItem: twice";
        return 0;
      }
      s.pub.Removed = true;
    }
    releaseObj(a[0]);
    return 0;
  });
  auto onStatus = [&rt](const char* sel, auto fn) {
    rt.On(ms->nsStatusItem, sel, [fn](Handle self, const Words& a) -> uintptr_t {
      std::lock_guard lock(ms->mu);
      return fn(ms->status[self], a);
    });
  };
  onStatus("button", [](statusState& s, const Words&) -> uintptr_t { return s.pub.Button; });
  onStatus("menu", [](statusState& s, const Words&) -> uintptr_t { return s.pub.Menu; });
  rt.On(ms->nsStatusItem, "setMenu:", [](Handle self, const Words& a) -> uintptr_t {
    Handle* slot;
    {
      std::lock_guard lock(ms->mu);
      slot = &ms->status[self].pub.Menu;
    }
    swapRetained(ms->mu, *slot, a[0]);
    return 0;
  });
  rt.On(ms->nsStatusItem, "setAutosaveName:", [](Handle self, const Words& a) -> uintptr_t {
    std::string t = text(a[0]);
    std::lock_guard lock(ms->mu);
    ms->status[self].pub.AutosaveName = std::move(t);
    return 0;
  });

  // A button not made by statusItemWithLength: maps to item 0, so all such buttons share one
  // default state.
  auto onButton = [&rt](const char* sel, auto fn) {
    rt.On(ms->nsButton, sel, [fn](Handle self, const Words& a) -> uintptr_t {
      std::lock_guard lock(ms->mu);
      return fn(ms->status[ms->buttonItem[self]], a);
    });
  };
  onButton("setTarget:", [](statusState& s, const Words& a) -> uintptr_t { return s.target = a[0], 0; });
  onButton("setAction:", [](statusState& s, const Words& a) -> uintptr_t {
    return s.action = rtf().SelName(a[0]), 0;
  });
  // Accepted and ignored.
  onButton("sendActionOn:", [](statusState&, const Words&) -> uintptr_t { return 0; });
  onButton("highlight:", [](statusState& s, const Words& a) -> uintptr_t { return s.pub.Highlighted = a[0] != 0, 0; });
  onButton("window", [](statusState& s, const Words&) -> uintptr_t { return s.window; });
  // Answers the appearance object made with the button; bestMatchFromAppearancesWithNames: then
  // reads the item's dark flag through it.
  onButton("effectiveAppearance", [](statusState& s, const Words&) -> uintptr_t {
    return ms->appearances[s.pub.Button];
  });
  // Stores the observer and the key path at matching positions. SetStatusDark later notifies every
  // stored observer, whatever key path it registered for.
  onButton("addObserver:forKeyPath:options:context:", [](statusState& s, const Words& a) -> uintptr_t {
    s.observerObjects.push_back(a[0]);
    s.pub.Observers.push_back(FakeAppKit::Current().Text(a[1]));
    return 0;
  });
  // Removes only the first registration of this key path, together with the observer at the same
  // index; the observer argument itself is not compared. A key path that was never registered
  // fails the test.
  rt.On(ms->nsButton, "removeObserver:forKeyPath:", [](Handle self, const Words& a) -> uintptr_t {
    std::string key = text(a[1]);
    std::lock_guard lock(ms->mu);
    auto& s = ms->status[ms->buttonItem[self]];
    auto it = std::find(s.pub.Observers.begin(), s.pub.Observers.end(), key);
    if (it == s.pub.Observers.end()) {
      ADD_FAILURE() << "darwintest: removeObserver:forKeyPath: for " << key << " without its observer";
      return 0;
    }
    s.observerObjects.erase(s.observerObjects.begin() + (it - s.pub.Observers.begin()));
    s.pub.Observers.erase(it);
    return 0;
  });
  // The title and the tool tip share one handler, and the captured flag picks which field it
  // writes.
  for (const char* sel : {"setTitle:", "setToolTip:"}) {
    const bool title = std::string_view(sel) == "setTitle:";
    rt.On(ms->nsButton, sel, [title](Handle self, const Words& a) -> uintptr_t {
      std::string t = text(a[0]);
      std::lock_guard lock(ms->mu);
      auto& s = ms->status[ms->buttonItem[self]];
      (title ? s.pub.Title : s.pub.ToolTip) = std::move(t);
      return 0;
    });
  }
  // Copies the size and template flag the image has at this moment, so later changes to the image
  // do not reach the item. The image itself is retained in place of the previous one.
  rt.On(ms->nsButton, "setImage:", [](Handle self, const Words& a) -> uintptr_t {
    Handle* slot;
    {
      std::lock_guard lock(ms->mu);
      auto& s = ms->status[ms->buttonItem[self]];
      s.pub.ImageSize = ms->imageSizes[a[0]];
      s.pub.Template = ms->imageTemplates[a[0]];
      slot = &s.pub.Image;
    }
    swapRetained(ms->mu, *slot, a[0]);
    return 0;
  });
  // Every button reports a fixed 24 by 22 rectangle at the origin.
  rt.OnTyped<NSRect(Handle)>(ms->nsButton, "bounds", [](Handle self) {
    std::lock_guard lock(ms->mu);
    auto& s = ms->status[ms->buttonItem[self]];
    (void)s;
    return NSRect{{0, 0}, {24, 22}};
  });
  // The button fills its window.
  rt.OnTyped<NSPoint(Handle, NSPoint, Handle)>(ms->nsButton, "convertPoint:fromView:",
                                              [](Handle, NSPoint p, Handle) { return p; });
  // A menu takes precedence: it is tracked as a popup from the button at the origin point. The
  // target and action are used only when there is no menu and both are set. The state is copied
  // out first so that the lock is free while tracking or invoking.
  rt.On(ms->nsButton, "performClick:", [](Handle self, const Words&) -> uintptr_t {
    Handle menu, target;
    std::string action;
    {
      std::lock_guard lock(ms->mu);
      auto& s = ms->status[ms->buttonItem[self]];
      menu = s.pub.Menu;
      target = s.target;
      action = s.action;
    }
    if (menu != 0) {
      retainObj(menu);  // AppKit holds the menu while it tracks
      track(menu, self, {});
      releaseObj(menu);
    } else if (target != 0 && !action.empty()) {
      rtf().Invoke<void, Handle>(target, action, self);
    }
    return 0;
  });
  // Finds the button that owns this appearance and answers the dark or the light name by that
  // item's dark flag; an appearance that belongs to no button answers light.
  rt.On(ms->nsAppearance, "bestMatchFromAppearancesWithNames:", [](Handle self, const Words&) -> uintptr_t {
    bool dark = false;
    {
      std::lock_guard lock(ms->mu);
      for (auto& [button, appearance] : ms->appearances) {
        if (appearance == self) dark = ms->status[ms->buttonItem[button]].dark;
      }
    }
    return FakeAppKit::Current().NewString(dark ? "NSAppearanceNameDarkAqua" : "NSAppearanceNameAqua");
  });
}

// Images: data "bad" does not decode; "<w>x<h>" gives that size.
void installImages(FakeRuntime& rt) {
  Class image = rt.AddClass("NSImage", ms->nsObject);
  // A nil data object or the bytes "bad" release the allocated object and return nil. Otherwise
  // atof reads each side of the first 'x': "32x16" gives width 32 and height 16, while data
  // without an 'x' gives a 0 by 0 size.
  rt.On(image, "initWithData:", [](Handle self, const Words& a) -> uintptr_t {
    std::string bytes;
    if (a[0] != 0) {
      auto n = msg(a[0], "length");
      auto* p = reinterpret_cast<const char*>(msg(a[0], "bytes"));
      if (p != nullptr) bytes.assign(p, n);
    }
    if (a[0] == 0 || bytes == "bad") {
      releaseObj(self);
      return 0;
    }
    double w = 0, h = 0;
    if (auto x = bytes.find('x'); x != std::string::npos) {
      w = std::atof(bytes.substr(0, x).c_str());
      h = std::atof(bytes.substr(x + 1).c_str());
    }
    std::lock_guard lock(ms->mu);
    ms->imageSizes[self] = {w, h};
    return self;
  });
  // An image that never got a size answers 0 by 0.
  rt.OnTyped<NSSize(Handle)>(image, "size", [](Handle self) {
    std::lock_guard lock(ms->mu);
    return ms->imageSizes[self];
  });
  rt.OnTyped<void(Handle, NSSize)>(image, "setSize:", [](Handle self, NSSize s) {
    std::lock_guard lock(ms->mu);
    ms->imageSizes[self] = s;
  });
  rt.On(image, "setTemplate:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ms->mu);
    ms->imageTemplates[self] = a[0] != 0;
    return 0;
  });
}

// Does nothing when the popover is not shown. Otherwise it marks the popover hidden under the
// lock, orders its window out, and sends popoverDidClose: to the delegate if it implements it. The
// notification is autoreleased, so a pool is created for it only when none is active.
void closePopover(Handle self) {
  Handle delegate, win;
  {
    std::lock_guard lock(ms->mu);
    auto& p = ms->popovers[self].pub;
    if (!p.Shown) return;
    p.Shown = false;
    delegate = p.Delegate;
    win = p.Window;
  }
  if (win != 0) msg(win, "orderOut:");
  if (delegate != 0 && rtf().HasMethod(delegate, "popoverDidClose:")) {
    auto call = [&] {
      Handle n = autoreleased(rtf().NewObject(ms->notification, "NSNotification"));
      rtf().Invoke<void, Handle>(delegate, "popoverDidClose:", n);
    };
    if (rtf().PoolDepth() > 0) {
      call();
    } else {
      auto rt = rtf().Bind();
      objc::Pool pool(rt);
      call();
    }
  }
}

void installPopovers(FakeRuntime& rt) {
  // The controller retains its view; when the controller dies, deallocMenus releases the view and
  // erases the entry.
  rt.On(ms->nsController, "setView:", [](Handle self, const Words& a) -> uintptr_t {
    Handle* slot;
    {
      std::lock_guard lock(ms->mu);
      slot = &ms->controllerView[self];
    }
    swapRetained(ms->mu, *slot, a[0]);
    return 0;
  });
  rt.On(ms->nsController, "view", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ms->mu);
    return ms->controllerView[self];
  });
  // Records the popover in creation order and creates its default state.
  rt.On(ms->nsPopover, "init", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ms->mu);
    ms->popoverOrder.push_back(self);
    ms->popovers[self];
    return self;
  });
  auto onPopover = [&rt](const char* sel, auto fn) {
    rt.On(ms->nsPopover, sel, [fn](Handle self, const Words& a) -> uintptr_t {
      std::lock_guard lock(ms->mu);
      return fn(ms->popovers[self].pub, a);
    });
  };
  using P = PopoverState;
  onPopover("setBehavior:", [](P& p, const Words& a) -> uintptr_t {
    return p.Behavior = static_cast<std::int64_t>(a[0]), 0;
  });
  onPopover("setDelegate:", [](P& p, const Words& a) -> uintptr_t { return p.Delegate = a[0], 0; });
  onPopover("isShown", [](P& p, const Words&) -> uintptr_t { return p.Shown; });
  onPopover("setAnimates:", [](P& p, const Words& a) -> uintptr_t { return p.Animates = a[0] != 0, 0; });
  rt.On(ms->nsPopover, "setContentViewController:", [](Handle self, const Words& a) -> uintptr_t {
    Handle* slot;
    {
      std::lock_guard lock(ms->mu);
      slot = &ms->popovers[self].pub.Controller;
    }
    swapRetained(ms->mu, *slot, a[0]);
    return 0;
  });
  rt.OnTyped<void(Handle, NSSize)>(ms->nsPopover, "setContentSize:", [](Handle self, NSSize s) {
    std::lock_guard lock(ms->mu);
    ms->popovers[self].pub.ContentSize = s;
  });
  rt.OnTyped<void(Handle, NSRect)>(ms->nsPopover, "setPositioningRect:", [](Handle self, NSRect r) {
    std::lock_guard lock(ms->mu);
    ms->popovers[self].pub.PositioningRect = r;
  });
  // Showing a popover that is already shown does nothing, so Shows counts only real transitions,
  // and both ShownRect and PositioningRect take the rect. The first show builds a window that is
  // kept for later shows: it is not released when closed, it takes the controller's view as its
  // content, and that view is mapped to it. Every show orders the window to the front.
  rt.OnTyped<void(Handle, NSRect, Handle, UInt)>(
      ms->nsPopover, "showRelativeToRect:ofView:preferredEdge:", [](Handle self, NSRect r, Handle view, UInt edge) {
        Handle controller, win;
        {
          std::lock_guard lock(ms->mu);
          auto& p = ms->popovers[self].pub;
          if (p.Shown) return;
          p.Shown = true;
          p.Shows++;
          p.ShownRect = r;
          p.PositioningRect = r;
          p.ShownView = view;
          p.Edge = static_cast<std::uint64_t>(edge);
          controller = p.Controller;
          win = p.Window;
        }
        if (win == 0) {
          // AppKit's own window for the popover, holding the content view.
          win = FakeRuntime::TypedSend<Handle, NSRect, UInt, UInt, bool>(
              msg(ms->nsWindow, "alloc"), rtf().SelOf("initWithContentRect:styleMask:backing:defer:"),
              NSRect{{0, 0}, {100, 100}}, UInt{0}, UInt{2}, false);
          msg(win, "setReleasedWhenClosed:", 0);
          Handle content = msg(controller, "view");
          msg(win, "setContentView:", content);
          std::lock_guard lock(ms->mu);
          ms->popovers[self].pub.Window = win;
          ms->viewWindow[content] = win;
        }
        msg(win, "orderFrontRegardless");
      });
  // Goes straight to closePopover, so the delegate gets popoverDidClose: without being asked
  // popoverShouldClose:, unlike in UserClosePopover.
  rt.On(ms->nsPopover, "close", [](Handle self, const Words&) -> uintptr_t {
    closePopover(self);
    return 0;
  });
}

void installMouse(FakeRuntime& rt) {
  rt.On(ms->mouseEvent, "type", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ms->mu);
    return ms->events[self].Type;
  });
  rt.On(ms->mouseEvent, "window", [](Handle self, const Words&) -> uintptr_t {
    std::lock_guard lock(ms->mu);
    return ms->events[self].Window;
  });
  rt.OnTyped<NSPoint(Handle)>(ms->mouseEvent, "locationInWindow", [](Handle self) {
    std::lock_guard lock(ms->mu);
    return ms->events[self].Location;
  });
  // Answers whatever SetPressedMouseButtons last set.
  rt.On(ms->nsEvent, "pressedMouseButtons", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ms->mu);
    return ms->pressed;
  });
  rt.OnTyped<NSPoint(Handle)>(ms->nsEvent, "mouseLocation", [](Handle) {
    std::lock_guard lock(ms->mu);
    return ms->mouse;
  });
  // The window-relative point is the screen point minus the window frame's origin: a mouse at
  // (300, 200) over a window at (250, 150) gives (50, 50).
  rt.OnTyped<NSPoint(Handle)>(ms->nsWindow, "mouseLocationOutsideOfEventStream", [](Handle self) {
    NSRect frame = FakeAppKit::Current().Window(self).Frame;
    std::lock_guard lock(ms->mu);
    return NSPoint{ms->mouse.X - frame.Origin.X, ms->mouse.Y - frame.Origin.Y};
  });
  // Each new monitor keeps its handler block and returns a fresh autoreleased monitor object. No
  // monitor is removed here, so GlobalMonitors only grows.
  for (bool global : {true, false}) {
    rt.On(ms->nsEvent,
          global ? "addGlobalMonitorForEventsMatchingMask:handler:" : "addLocalMonitorForEventsMatchingMask:handler:",
          [global](Handle, const Words& a) -> uintptr_t {
            Handle kept = rtf().KeepBlock(a[1]);
            {
              std::lock_guard lock(ms->mu);
              (global ? ms->globalBlocks : ms->localBlocks).push_back(kept);
            }
            return autoreleased(rtf().NewObject(ms->monitor, "NSEventMonitor"));
          });
  }
  // Windows: what flyouts ask beyond the core fake.
  rt.On(ms->nsWindow, "orderFront:", [](Handle self, const Words&) -> uintptr_t {
    return msg(self, "orderFrontRegardless");
  });
  rt.On(ms->nsWindow, "makeKeyWindow", [](Handle self, const Words&) -> uintptr_t {
    return msg(self, "makeKeyAndOrderFront:");
  });
  // Searches the Children list of every window FakeAppKit knows and answers the first window that
  // lists this one; a window that no other window lists answers nil.
  rt.On(ms->nsWindow, "parentWindow", [](Handle self, const Words&) -> uintptr_t {
    auto& f = FakeAppKit::Current();
    for (Handle w : f.Windows()) {
      auto children = f.Window(w).Children;
      if (std::find(children.begin(), children.end(), self) != children.end()) return w;
    }
    return 0;
  });
}

}  // namespace

// Creates the state, the classes and every handler, then installs the dock fake; every other
// function here dereferences ms and needs this to have run.
void installMenus(FakeAppKit& f) {
  ms = new menusState();
  FakeRuntime& rt = f.Runtime;
  ms->nsObject = rt.AddClass("NSObject");
  ms->nsMenu = rt.AddClass("NSMenu", ms->nsObject);
  ms->nsItem = rt.AddClass("NSMenuItem", ms->nsObject);
  ms->nsStatusBar = rt.AddClass("NSStatusBar", ms->nsObject);
  ms->nsStatusItem = rt.AddClass("NSStatusItem", ms->nsObject);
  ms->nsView = rt.AddClass("NSView", ms->nsObject);
  ms->nsButton = rt.AddClass("NSStatusBarButton", rt.AddClass("NSButton", ms->nsView));
  ms->nsAppearance = rt.AddClass("NSAppearance", ms->nsObject);
  ms->nsPopover = rt.AddClass("NSPopover", ms->nsObject);
  ms->nsController = rt.AddClass("NSViewController", ms->nsObject);
  ms->nsWindow = rt.AddClass("NSWindow", ms->nsObject);
  ms->nsEvent = rt.AddClass("NSEvent", ms->nsObject);
  ms->mouseEvent = rt.AddClass("NSMouseEventForTests", ms->nsEvent);
  ms->monitor = rt.AddClass("NSEventMonitor", ms->nsObject);
  ms->notification = rt.AddClass("NSNotification", ms->nsObject);
  // Supplies the type encodings of the action and delegate selectors that the fake invokes on
  // objects from the code under test.
  rt.Document({
      {"velkMenuItemClicked:", "v24@0:8@16"},
      {"velkTrayClicked:", "v24@0:8@16"},
      {"popoverShouldClose:", "B24@0:8@16"},
      {"popoverDidClose:", "v24@0:8@16"},
  });
  installMenuMessages(f, rt);
  installStatusBar(rt);
  installImages(rt);
  installPopovers(rt);
  installMouse(rt);
  installDock(f);
}

void uninstallMenus() {
  uninstallDock();
  // The monitors end with the system, and with them their handler blocks.
  for (Handle b : ms->globalBlocks) rtf().DropBlock(b);
  for (Handle b : ms->localBlocks) rtf().DropBlock(b);
  delete ms;
  ms = nullptr;
}

// The dock fake is told first, and this runs even when ms is null. Under the lock it collects
// every reference the dying object held, whether it was a menu, an item, a status item, a popover
// or a controller. It releases them only after unlocking, since a release can free further objects
// and lead back into this function. A status item's menu and image slots are zeroed, but its entry
// stays so that StatusItem still reports it.
void deallocMenus(Handle h) {
  deallocDock(h);
  if (ms == nullptr) return;
  std::vector<Handle> held;
  {
    std::lock_guard lock(ms->mu);
    if (auto it = ms->menus.find(h); it != ms->menus.end()) held = it->second.Items;
    if (auto it = ms->items.find(h); it != ms->items.end() && it->second.Submenu != 0) held.push_back(it->second.Submenu);
    if (auto it = ms->status.find(h); it != ms->status.end()) {
      held.push_back(it->second.pub.Button);
      held.push_back(it->second.pub.Menu);
      held.push_back(it->second.pub.Image);
      held.push_back(ms->appearances[it->second.pub.Button]);
      if (it->second.window != 0) held.push_back(it->second.window);
      it->second.pub.Menu = it->second.pub.Image = 0;
    }
    if (auto it = ms->popovers.find(h); it != ms->popovers.end()) {
      held.push_back(it->second.pub.Controller);
      held.push_back(it->second.pub.Window);
    }
    if (auto it = ms->controllerView.find(h); it != ms->controllerView.end()) {
      held.push_back(it->second);
      ms->controllerView.erase(it);
    }
    ms->events.erase(h);
    ms->imageSizes.erase(h);
    ms->viewWindow.erase(h);
    ms->directions.erase(h);
  }
  for (Handle x : held) releaseObj(x);
}

// Returns a copy; an unknown item gains a default entry.
MenuItemState MenuItem(Handle item) {
  std::lock_guard lock(ms->mu);
  auto s = ms->items[item];
  return s;
}

MenuState Menu(Handle menu) {
  std::lock_guard lock(ms->mu);
  return ms->menus[menu];
}

// True while the fake runtime still counts at least one retain on obj.
bool Alive(Handle obj) { return rtf().Retains(obj) > 0; }

Handle MainMenu() { return ms->mainMenu; }
Handle WindowsMenu() { return ms->windowsMenu; }
Handle ServicesMenu() { return ms->servicesMenu; }
Handle HelpMenu() { return ms->helpMenu; }

// False removes both handlers from the item class; true installs them again.
void SetHiddenKeyEquivalents(bool supported) {
  FakeRuntime& rt = rtf();
  if (!supported) {
    rt.Off(ms->nsItem, "setAllowsKeyEquivalentWhenHidden:");
    rt.Off(ms->nsItem, "allowsKeyEquivalentWhenHidden");
    return;
  }
  onItem(rt, "setAllowsKeyEquivalentWhenHidden:", [](MenuItemState& s, const Words& a) -> uintptr_t {
    return s.AllowsWhenHidden = a[0] != 0, 0;
  });
  onItem(rt, "allowsKeyEquivalentWhenHidden", [](MenuItemState& s, const Words&) -> uintptr_t {
    return s.AllowsWhenHidden;
  });
}

// track copies the callback at each popup, so it must be set before the menu pops up.
void OnMenuTracking(std::function<void(Handle)> fn) {
  std::lock_guard lock(ms->mu);
  ms->tracking = std::move(fn);
}

std::vector<PopupState> Popups() {
  std::lock_guard lock(ms->mu);
  return ms->popups;
}

// An item with a target gets its action sent directly, with the item as sender. Without a target,
// the action is logged for ChainActions and, only for the close, miniaturize and zoom actions,
// sent to the key window if there is one. An item with an empty action does nothing.
void ClickItem(Handle item) {
  MenuItemState s = MenuItem(item);
  if (s.Action.empty()) return;
  if (s.Target != 0) {
    rtf().Invoke<void, Handle>(s.Target, s.Action, item);
    return;
  }
  Handle key = 0;
  {
    std::lock_guard lock(ms->mu);
    ms->chain.push_back(s.Action);
  }
  key = msg(FakeAppKit::Current().App(), "keyWindow");
  if (key != 0 && (s.Action == "performClose:" || s.Action == "performMiniaturize:" || s.Action == "performZoom:"))
    msg(key, s.Action.c_str(), item);
}

std::vector<std::string> ChainActions() {
  std::lock_guard lock(ms->mu);
  return ms->chain;
}

// A view that never got a direction answers 0.
std::int64_t Direction(Handle view) {
  std::lock_guard lock(ms->mu);
  return ms->directions[view];
}

std::vector<Handle> StatusItems() {
  std::lock_guard lock(ms->mu);
  return ms->statusOrder;
}

StatusItemState StatusItem(Handle item) {
  std::lock_guard lock(ms->mu);
  return ms->status[item].pub;
}

// Makes a window with frame as its content rect, or none for nullopt, and swaps it into the
// button's item. The allocation reference becomes the item's own, and the previous window is
// released.
void SetStatusWindow(Handle button, std::optional<NSRect> frame) {
  Handle win = 0;
  if (frame) {
    win = FakeRuntime::TypedSend<Handle, NSRect, UInt, UInt, bool>(
        msg(ms->nsWindow, "alloc"), rtf().SelOf("initWithContentRect:styleMask:backing:defer:"), *frame, UInt{0},
        UInt{2}, false);
  }
  Handle old;
  {
    std::lock_guard lock(ms->mu);
    old = std::exchange(ms->status[ms->buttonItem[button]].window, win);
  }
  releaseObj(old);
}

Handle StatusWindow(Handle button) {
  std::lock_guard lock(ms->mu);
  return ms->status[ms->buttonItem[button]].window;
}

// Sets the current event to one of type 4 for a right click or 2 otherwise, in the button's
// window, clicks inside a pool, and then clears the current event again.
void ClickStatusButton(Handle button, bool right) {
  Handle win = StatusWindow(button);
  SetCurrentEvent(MouseEvent{right ? uintptr_t{4} : uintptr_t{2}, win, {}});
  auto rt = rtf().Bind();
  objc::Pool pool(rt);
  msg(button, "performClick:");
  SetCurrentEvent(std::nullopt);
}

// Stores the flag that bestMatchFromAppearancesWithNames: reads, then notifies each stored
// observer with the key path effectiveAppearance, the button as object, a nil change and a null
// context. The observers are notified even when the flag is unchanged.
void SetStatusDark(Handle button, bool dark) {
  std::vector<Handle> observers;
  {
    std::lock_guard lock(ms->mu);
    auto& s = ms->status[ms->buttonItem[button]];
    s.dark = dark;
    observers = s.observerObjects;
  }
  auto rt = rtf().Bind();
  objc::Pool pool(rt);
  for (Handle o : observers) {
    rtf().Invoke<void, Handle, Handle, Handle, void*>(o, "observeValueForKeyPath:ofObject:change:context:",
                                                      FakeAppKit::Current().NewString("effectiveAppearance"), button,
                                                      Handle{0}, nullptr);
  }
}

std::vector<Handle> Popovers() {
  std::lock_guard lock(ms->mu);
  return ms->popoverOrder;
}

PopoverState Popover(Handle popover) {
  std::lock_guard lock(ms->mu);
  return ms->popovers[popover].pub;
}

// When the delegate implements popoverShouldClose: and answers false, the popover stays as it was
// and the call returns false. Otherwise it closes as close does and returns true, even for a
// popover that was not shown.
bool UserClosePopover(Handle popover) {
  Handle delegate;
  {
    std::lock_guard lock(ms->mu);
    delegate = ms->popovers[popover].pub.Delegate;
  }
  auto rt = rtf().Bind();
  objc::Pool pool(rt);
  if (delegate != 0 && rtf().HasMethod(delegate, "popoverShouldClose:") &&
      !rtf().Invoke<bool, Handle>(delegate, "popoverShouldClose:", popover))
    return false;
  closePopover(popover);
  return true;
}

// Each currentEvent call wraps the stored event in a new autoreleased event object, or answers nil
// while none is set. The handler stays registered after the event is set back to nullopt.
void SetCurrentEvent(std::optional<MouseEvent> e) {
  bool install;
  {
    std::lock_guard lock(ms->mu);
    ms->current = e;
    install = !std::exchange(ms->currentInstalled, true);
  }
  // Taken over from the core fake only by the tests that set it.
  if (install) {
    rtf().On(FakeAppKit::Current().App(), "currentEvent", [](Handle, const Words&) -> uintptr_t {
      std::optional<MouseEvent> now;
      {
        std::lock_guard lock(ms->mu);
        now = ms->current;
      }
      return now ? newMouseEvent(*now) : 0;
    });
  }
}

void SetPressedMouseButtons(std::uint64_t buttons) {
  std::lock_guard lock(ms->mu);
  ms->pressed = buttons;
}

void SetMouseLocation(NSPoint screen) {
  std::lock_guard lock(ms->mu);
  ms->mouse = screen;
}

int GlobalMonitors() {
  std::lock_guard lock(ms->mu);
  return static_cast<int>(ms->globalBlocks.size());
}

// Sends a new event of type 1 with no window to every global monitor in the order they were added;
// what the handlers return is ignored.
void OutsideMouseDown() {
  std::vector<Handle> blocks;
  {
    std::lock_guard lock(ms->mu);
    blocks = ms->globalBlocks;
  }
  auto rt = rtf().Bind();
  objc::Pool pool(rt);
  Handle e = newMouseEvent(MouseEvent{1, 0, {}});
  for (Handle b : blocks) objc::CallBlock<void, Handle>(b, e);
}

// Passes the event through the local monitors in the order they were added, each one getting what
// the previous one returned. A monitor that returns nil stops the chain: with two monitors where
// the first returns nil, the second never runs and nil is returned.
Handle LocalEvent(const MouseEvent& m) {
  std::vector<Handle> blocks;
  {
    std::lock_guard lock(ms->mu);
    blocks = ms->localBlocks;
  }
  auto rt = rtf().Bind();
  objc::Pool pool(rt);
  Handle e = newMouseEvent(m);
  for (Handle b : blocks) {
    if (e == 0) break;
    e = objc::CallBlock<Handle, Handle>(b, e);
  }
  return e;
}

}  // namespace velk::darwin::darwintest
