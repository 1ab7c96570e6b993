// Native menus: the menu bar, live item updates and context menus, built
// from the contract's menu snapshots. Standard roles go to AppKit's own
// actions through the responder chain; every other item reports its ID
// through the shared VeLkMenuTarget.
#include <utility>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/popups.h"

namespace velk::darwin {

namespace {

// Value passed to setUserInterfaceLayoutDirection: for right-to-left popups.
constexpr uintptr_t kLayoutRightToLeft = 1;

// Action of the shared VeLkMenuTarget: reads the sender's tag, which buildItem set to the item ID,
// and reports it; a click with no current backend or no handler is dropped.
void menuItemClicked(Handle, Sel, Handle sender) {
  Backend* be = Backend::current();
  if (be == nullptr || be->handler() == nullptr) return;
  be->handler()->MenuItemClicked(be->binding().sendInt(sender, "tag"));
}

// Deleter for popups_, which is created on demand in popups().
void deletePopups(Backend::popupState* s) { delete s; }

}  // namespace

// Releases every handle still retained in the registry, whichever owner tracked it.
Backend::popupState::~popupState() {
  for (Handle h : registry.clear()) release(b, h);
}

// Defines the NSObject subclass VeLkMenuTarget with the one method velkMenuItemClicked:, which
// buildItem uses as the action of items without a standard role.
void registerMenuTarget(Backend& be) {
  const objc::MethodDef methods[] = {objc::Method<&menuItemClicked>("velkMenuItemClicked:")};
  classDef(be.binding(), "VeLkMenuTarget", "NSObject", {}, methods);
}

Backend::popupState& Backend::popups() {
  // Created on first use, so before any menu is built there is no registry; dropOwner and
  // UpdateMenuItem return early in that case.
  if (!popups_) popups_ = {new popupState(b_), &deletePopups};
  return *popups_;
}

std::int64_t Backend::newOwner() { return popups().registry.newOwner(); }

void Backend::dropOwner(std::int64_t owner) {
  if (!popups_) return;
  for (Handle h : popups_->registry.drop(owner)) release(b_, h);
}

// Shared by building and updating. setHidden takes the inverse of Visible, and the tooltip is
// written only when non-empty, so an update with no tooltip leaves the last one shown.
void applyItemState(Binding& b, Handle native, const platform::MenuItem& item) {
  b.send(native, "setEnabled:", boolArg(item.Enabled));
  b.send(native, "setHidden:", boolArg(!item.Visible));
  b.send(native, "setState:", static_cast<uintptr_t>(checkState(item)));
  if (!item.ToolTip.empty()) b.send(native, "setToolTip:", nsString(b, item.ToolTip));
}

// Menus and items are autoreleased, so the enclosing pool frees them once nothing else holds them;
// the registry keeps its own retain on each item. Auto-enabling is off so the setEnabled from
// applyItemState is what AppKit shows.
Handle Backend::buildMenu(const platform::Menu& m, std::string_view title, std::int64_t owner) {
  Handle menu = b_.send(b_.send(b_.cls("NSMenu"), "alloc"), "initWithTitle:", nsString(b_, title));
  b_.send(menu, "autorelease");
  b_.send(menu, "setAutoenablesItems:", boolArg(false));
  for (const auto& item : m.Items) {
    if (item.Type == platform::kMenuSeparator) {
      Handle sep = b_.send(b_.cls("NSMenuItem"), "separatorItem");
      b_.send(sep, "setHidden:", boolArg(!item.Visible));
      b_.send(menu, "addItem:", sep);
      // Separators are tracked under their ID too, so UpdateMenuItem can change their visibility.
      popups().registry.track(owner, item.ID, retain(b_, sep));
      continue;
    }
    b_.send(menu, "addItem:", buildItem(item, owner));
    if (item.Role == "zoomIn") {
      // Cmd+= fires zoom-in too, through a hidden twin where AppKit lets
      // hidden items take their key equivalents.
      Handle twin = buildItem(zoomTwin(item), owner);
      b_.send(twin, "setHidden:", boolArg(true));
      // The selector is checked first because it may be absent; without it the twin remains a
      // plain hidden item.
      if (respondsTo(b_, twin, "setAllowsKeyEquivalentWhenHidden:"))
        b_.send(twin, "setAllowsKeyEquivalentWhenHidden:", boolArg(true));
      b_.send(menu, "addItem:", twin);
      // buildItem already tracked the twin under the same ID, after the visible item; marking it
      // lets UpdateMenuItem tell the two apart.
      popups().registry.markTwin(item.ID, twin);
    }
  }
  return menu;
}

// Chooses how a click travels. By default the item uses the velkMenuItemClicked: action on the
// shared target, which reports the tag. A known role swaps in AppKit's selector with a nil target
// so the click goes through the responder chain; role "copy" gives action copy: and target 0. An
// item with a submenu gets no action at all.
Handle Backend::buildItem(const platform::MenuItem& item, std::int64_t owner) {
  Sel action = b_.sel("velkMenuItemClicked:");
  Handle target = menu_target_;
  if (std::string_view role = roleSelector(item.Role); !role.empty()) {
    action = b_.sel(role);
    target = 0;
  }
  if (item.Submenu) action = target = 0;
  const keyEquivalentOf key = keyEquivalent(item.Accelerator);
  Handle native = b_.send(b_.send(b_.cls("NSMenuItem"), "alloc"), "initWithTitle:action:keyEquivalent:",
                          nsString(b_, item.Label), action, nsString(b_, key.Key));
  b_.send(native, "autorelease");
  // The mask matters only with a key; keyEquivalent already answers mask 0 when there is no key.
  if (!key.Key.empty()) b_.send(native, "setKeyEquivalentModifierMask:", key.Mask);
  b_.send(native, "setTarget:", target);
  b_.send(native, "setTag:", item.ID);
  applyItemState(b_, native, item);
  if (item.Submenu) {
    // The submenu is built under the same owner, so dropping that owner also releases every nested
    // item.
    Handle sub = buildMenu(*item.Submenu, item.Label, owner);
    b_.send(native, "setSubmenu:", sub);
    // Hands the submenu to the application as its help, services or windows menu, matched by exact
    // role name.
    if (item.Role == "help") {
      b_.send(app(), "setHelpMenu:", sub);
    } else if (item.Role == "services") {
      b_.send(app(), "setServicesMenu:", sub);
    } else if (item.Role == "window" || item.Role == "windowMenu") {
      b_.send(app(), "setWindowsMenu:", sub);
    }
  }
  // Retained here and released only through dropOwner or popupState's destructor.
  popups().registry.track(owner, item.ID, retain(b_, native));
  return native;
}

void Backend::SetApplicationMenu(const platform::Menu& menu) {
  withPool(b_, [&] {
    // Drops the previous bar's items from the registry first, so later updates reach only the new
    // items.
    dropOwner(0);
    // The runtime hands an empty menu for none.
    if (menu.Items.empty()) {
      b_.send(app(), "setMainMenu:", uintptr_t{0});
      return;
    }
    b_.send(app(), "setMainMenu:", buildMenu(menu, "", 0));
  });
}

// Without any built menu there is nothing to update. The key equivalent is computed once and
// applied to every native item under the ID, across all owners.
void Backend::UpdateMenuItem(const platform::MenuItem& item) {
  if (!popups_) return;
  withPool(b_, [&] {
    const keyEquivalentOf key = keyEquivalent(item.Accelerator);
    for (const nativeItem& n : popups_->registry.items(item.ID)) {
      // The twin is known by its record, not by asking AppKit, which on
      // systems without key equivalents for hidden items cannot tell it
      // from the visible item and would show it.
      if (n.twin) {
        // The twin takes only the enabled state; its title, its "=" key and its hidden flag stay
        // as built.
        b_.send(n.item, "setEnabled:", boolArg(item.Enabled));
        continue;
      }
      if (item.Type == platform::kMenuSeparator) {
        // A separator has no title or key to change, only state such as visibility.
        applyItemState(b_, n.item, item);
        continue;
      }
      b_.send(n.item, "setTitle:", nsString(b_, item.Label));
      if (Handle sub = b_.send(n.item, "submenu"); sub != 0) b_.send(sub, "setTitle:", nsString(b_, item.Label));
      b_.send(n.item, "setKeyEquivalent:", nsString(b_, key.Key));
      // Mask 0 when the new accelerator has no expressible key, so an old mask does not linger.
      b_.send(n.item, "setKeyEquivalentModifierMask:", key.Key.empty() ? std::uint64_t{0} : key.Mask);
      applyItemState(b_, n.item, item);
    }
  });
}

void Backend::PopupMenu(const platform::Menu& m, platform::Window* w, std::optional<platform::Point> point) {
  withPool(b_, [&] {
    // Each popup gets its own owner, and dropAtEnd drops it whenever the lambda exits, so the
    // popup's items are released as soon as tracking returns.
    const std::int64_t owner = newOwner();
    struct dropAtEnd {
      Backend& be;
      std::int64_t owner;
      ~dropAtEnd() { be.dropOwner(owner); }
    } drop{*this, owner};
    Handle menu = buildMenu(m, "", owner);

    Handle view = 0;
    NSPoint at;
    window* r = recordOf(w);
    // A missing or closed window leaves view 0, and the menu then appears at the screen mouse
    // location.
    if (r != nullptr && !r->closed) view = r->surface != nullptr ? r->surfaceView() : r->web;
    if (view != 0) {
      if (point) {
        at = {static_cast<double>(point->X), static_cast<double>(point->Y)};
        // A given point is measured from the top; for an unflipped view it is turned bottom-up, so
        // y 20 in a view 600 points high becomes 580.
        if (!b_.sendBool(view, "isFlipped")) at.Y = b_.typed.rect(view, b_.sel("bounds")).Size.Height - at.Y;
      } else {
        const NSPoint in_window = b_.typed.point(r->win, b_.sel("mouseLocationOutsideOfEventStream"));
        // Without a point, the mouse location in window coordinates is converted into the view; a
        // from-view of 0 means the window.
        at = b_.typed.pointPointObj(view, b_.sel("convertPoint:fromView:"), in_window, 0);
      }
    } else {
      at = b_.typed.point(b_.cls("NSEvent"), b_.sel("mouseLocation"));
    }

    // A chosen item may close the window while the menu tracks, freeing
    // its views: the view is held until the direction is restored.
    retain(b_, view);
    std::int64_t direction = 0;
    if (m.RightToLeft) {
      b_.send(menu, "setUserInterfaceLayoutDirection:", kLayoutRightToLeft);
      if (view != 0) {
        // The view's own direction is saved so it can be put back after tracking.
        direction = b_.sendInt(view, "userInterfaceLayoutDirection");
        b_.send(view, "setUserInterfaceLayoutDirection:", kLayoutRightToLeft);
      }
    }
    // Blocks while the menu tracks; a positioning item of 0 means none.
    b_.typed.boolObjPointObj(menu, b_.sel("popUpMenuPositioningItem:atLocation:inView:"), 0, at, view);
    if (m.RightToLeft && view != 0) b_.send(view, "setUserInterfaceLayoutDirection:", direction);
    release(b_, view);
  });
}

}  // namespace velk::darwin
