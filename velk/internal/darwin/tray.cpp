// Status-bar items: the backend's platform::Tray, a status item whose
// button reports left and right clicks and appearance changes through the
// shared VeLkTrayTarget, and carries a menu of its own.
#include <algorithm>
#include <utility>

#include "velk/internal/darwin/appcontroller.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/popups.h"

namespace velk::darwin {

namespace {

// Mask passed to sendActionOn:, so the action fires on mouse-up and trayClicked can tell the two
// buttons apart by the event type.
constexpr uintptr_t kSendOnLeftAndRightUp = 0x14;
// Length passed to statusItemWithLength:, so the item sizes itself to its title or image.
constexpr double kVariableLength = -1.0;

// Resolves an AppKit callback's button to its record through the current backend's trays map. The
// result is null when there is no backend or when Destroy has already erased the button, so late
// callbacks are dropped.
tray* trayFor(Handle button) {
  Backend* be = Backend::current();
  if (be == nullptr) return nullptr;
  auto it = be->trays.find(button);
  return it == be->trays.end() ? nullptr : it->second;
}

// Action of the shared target: a right-mouse-up current event reports RightClicked; any other
// event type, or no current event, reports Clicked.
void trayClicked(Handle, Sel, Handle sender) {
  tray* t = trayFor(sender);
  if (t == nullptr) return;
  Binding& b = t->b.binding();
  Handle event = b.send(t->b.app(), "currentEvent");
  if (event != 0 && b.send(event, "type") == kRightMouseUp) {
    t->h->RightClicked();
  } else {
    t->h->Clicked();
  }
}

// Observer callback for the button's effectiveAppearance. The handler hears only real flips
// between light and dark, because the cached flag is compared first; two identical dark changes
// give one call.
void appearanceChanged(Handle, Sel, Handle, Handle object, Handle, void*) {
  tray* t = trayFor(object);
  if (t == nullptr) return;
  const bool d = t->Dark();
  if (d == t->dark) return;
  t->dark = d;
  t->h->AppearanceChanged();
}

}  // namespace

// Defines the Objective-C class VeLkTrayTarget with both callbacks; NewTray creates one shared
// instance of it per backend.
void registerTrayTarget(Backend& be) {
  const objc::MethodDef methods[] = {
      objc::Method<&trayClicked>("velkTrayClicked:"),
      objc::Method<&appearanceChanged>("observeValueForKeyPath:ofObject:change:context:"),
  };
  classDef(be.binding(), "VeLkTrayTarget", "NSObject", {}, methods);
}

// Maps a platform::Tray back to its record by a linear search of trayRecords. Null or
// already-destroyed trays yield nullptr, because the destructor erases the record from the list.
tray* trayOf(Backend& be, const platform::Tray* t) {
  if (t == nullptr) return nullptr;
  auto& records = be.popups().trayRecords;
  auto it = std::find_if(records.begin(), records.end(),
                         [&](tray* r) { return static_cast<const platform::Tray*>(r) == t; });
  return it == records.end() ? nullptr : *it;
}

// The shared target is allocated lazily on the first tray. The record registers itself in
// trayRecords while it is constructed. The status item is retained so it outlives the pool.
base::Result<std::unique_ptr<platform::Tray>> Backend::NewTray(platform::TrayHandler& handler) {
  popupState& s = popups();
  if (s.trayTarget == 0) s.trayTarget = alloc(b_, "VeLkTrayTarget");
  auto t = std::make_unique<tray>(*this, handler, newOwner());
  withPool(b_, [&] {
    Handle bar = b_.send(b_.cls("NSStatusBar"), "systemStatusBar");
    t->item = retain(b_, b_.typed.objDouble(bar, b_.sel("statusItemWithLength:"), kVariableLength));
    t->button = b_.send(t->item, "button");
    b_.send(t->button, "setTarget:", s.trayTarget);
    b_.send(t->button, "setAction:", b_.sel("velkTrayClicked:"));
    b_.send(t->button, "sendActionOn:", kSendOnLeftAndRightUp);
    b_.send(t->button, "addObserver:forKeyPath:options:context:", s.trayTarget,
            nsString(b_, "effectiveAppearance"), uintptr_t{0}, uintptr_t{0});
  });
  // The trays entry is what lets trayClicked and appearanceChanged find this record; Destroy
  // erases it.
  trays[t->button] = t.get();
  // Seeds the cache so the first appearance callback compares against the real state, not a
  // default.
  t->dark = t->Dark();
  return t;
}

// alive_ is the liveness cell behind token(); PopUpMenu checks it after menu tracking, which may
// have destroyed the record.
tray::tray(Backend& be, platform::TrayHandler& handler, std::int64_t o)
    : b(be), h(&handler), owner(o), alive_(std::make_shared<tray* const>(this)) {
  b.popups().trayRecords.push_back(this);
}

// Destroy runs first, and it does nothing if the tray is already destroyed. Resetting alive_ then
// expires every token before the record leaves trayRecords.
tray::~tray() {
  Destroy();
  alive_.reset();
  std::erase(b.popups().trayRecords, this);
}

// Asks the button's effective appearance to pick the best match between Aqua and DarkAqua; only a
// DarkAqua match counts as dark. A destroyed tray reports light.
bool tray::Dark() {
  if (item == 0) return false;
  Binding& bd = b.binding();
  bool dark_now = false;
  withPool(bd, [&] {
    const Handle names[] = {nsString(bd, "NSAppearanceNameAqua"), nsString(bd, "NSAppearanceNameDarkAqua")};
    Handle best = bd.send(bd.send(button, "effectiveAppearance"), "bestMatchFromAppearancesWithNames:",
                          nsArray(bd, names));
    dark_now = goString(bd, best) == "NSAppearanceNameDarkAqua";
  });
  return dark_now;
}

void tray::SetID(const std::string& id) {
  if (item == 0) return;
  Binding& bd = b.binding();
  withPool(bd, [&] { bd.send(item, "setAutosaveName:", nsString(bd, id)); });
}

void tray::SetTitle(const std::string& title) {
  if (item == 0) return;
  Binding& bd = b.binding();
  withPool(bd, [&] { bd.send(button, "setTitle:", nsString(bd, title)); });
}

void tray::SetToolTip(const std::string& text) {
  if (item == 0) return;
  Binding& bd = b.binding();
  withPool(bd, [&] { bd.send(button, "setToolTip:", nsString(bd, text)); });
}

// When initWithData: answers nil, the result is ErrInvalidImage and the button keeps its previous
// image. The autorelease balances the alloc. The image is resized only when trayImageSize returns
// a size; in the tests a 36×72 image ends up 9×18.
base::Error tray::SetImage(std::span<const std::uint8_t> data, bool template_image) {
  if (item == 0) return {};
  Binding& bd = b.binding();
  base::Error err;
  withPool(bd, [&] {
    Handle image = bd.send(bd.send(bd.cls("NSImage"), "alloc"), "initWithData:", nsData(bd, data));
    if (image == 0) {
      err = ErrInvalidImage;
      return;
    }
    bd.send(image, "autorelease");
    if (auto size = trayImageSize(bd.typed.size(image, bd.sel("size"))))
      bd.typed.voidSize(image, bd.sel("setSize:"), *size);
    bd.send(image, "setTemplate:", boolArg(template_image));
    bd.send(button, "setImage:", image);
  });
  return err;
}

// Items built under this owner are dropped before the new menu is built under the same owner, so
// menu actions never reach a stale item. A null menu detaches it.
void tray::SetMenu(const platform::Menu* menu) {
  if (item == 0) return;
  Binding& bd = b.binding();
  withPool(bd, [&] {
    b.dropOwner(owner);
    bd.send(item, "setMenu:", menu == nullptr ? Handle{0} : b.buildMenu(*menu, "", owner));
  });
}

// The popup is built under a fresh owner so it never mixes with the item's own menu. The previous
// menu and the item are retained, and the button is copied to a local, because the click may
// destroy this record. The record is touched again only if its token is alive, the item still
// exists and the attached menu is still the popup; a SetMenu made during tracking therefore wins
// over the restore.
void tray::PopUpMenu(const platform::Menu& m) {
  if (item == 0) return;
  Binding& bd = b.binding();
  withPool(bd, [&] {
    Backend& be = b;  // the record may be gone when the menu closes
    const std::int64_t popup_owner = be.newOwner();
    Handle menu = be.buildMenu(m, "", popup_owner);
    Handle previous = retain(bd, bd.send(item, "menu"));
    Handle status_item = retain(bd, item);
    Handle status_button = button;
    auto token = this->token();
    bd.send(status_item, "setMenu:", menu);
    // AppKit opens the attached menu and tracks it: a chosen item may
    // destroy this record.
    bd.send(status_button, "performClick:", uintptr_t{0});
    if (auto alive = token.lock(); alive && item != 0 && bd.send(item, "menu") == menu) {
      bd.send(item, "setMenu:", previous);
    }
    release(bd, status_item);
    release(bd, previous);
    be.dropOwner(popup_owner);
  });
}

// Converts the button window's AppKit frame into top-left coordinates using the primary screen's
// height. The result is empty before the button has a window; in the tests a frame at y 875 with
// height 25 maps to y 0.
platform::Rect tray::Bounds() {
  if (item == 0) return {};
  Binding& bd = b.binding();
  Handle w = bd.send(button, "window");
  if (w == 0) return {};
  return rectFromMac(bd.typed.rect(w, bd.sel("frame")), primaryScreenHeight(bd));
}

// Erasing the trays entry first makes callbacks during teardown find nothing. The appearance
// observer is removed before the item is released. Zeroing item is the guard every other method
// checks, so a second Destroy and any later call send nothing.
void tray::Destroy() {
  if (item == 0) return;
  Binding& bd = b.binding();
  withPool(bd, [&] {
    b.trays.erase(button);
    bd.send(button, "removeObserver:forKeyPath:", b.popups().trayTarget, nsString(bd, "effectiveAppearance"));
    b.dropOwner(owner);
    bd.send(bd.send(bd.cls("NSStatusBar"), "systemStatusBar"), "removeStatusItem:", item);
    release(bd, std::exchange(item, 0));
    button = 0;
  });
}

// Two sources decide. A left or right mouse-down current event in the bar window is hit-tested
// against the button's bounds in button coordinates. Otherwise, while any mouse button is held,
// the global mouse location is tested against the bar window's frame. In the tests a press at x 24
// on a 24-wide button counts as outside.
bool tray::pressed() {
  if (item == 0) return false;
  Binding& bd = b.binding();
  bool down = false;
  withPool(bd, [&] {
    Handle bar_window = bd.send(button, "window");
    if (bar_window == 0) return;
    Handle event = bd.send(b.app(), "currentEvent");
    if (event != 0 && bd.send(event, "window") == bar_window) {
      const uintptr_t type = bd.send(event, "type");
      if (type == kLeftMouseDown || type == kRightMouseDown) {
        const NSPoint in_window = bd.typed.point(event, bd.sel("locationInWindow"));
        const NSPoint p = bd.typed.pointPointObj(button, bd.sel("convertPoint:fromView:"), in_window, 0);
        down = macContains(bd.typed.rect(button, bd.sel("bounds")), p);
        return;
      }
    }
    // No button held: no press, whatever the mouse position.
    if (bd.send(bd.cls("NSEvent"), "pressedMouseButtons") == 0) return;
    const NSPoint mouse = bd.typed.point(bd.cls("NSEvent"), bd.sel("mouseLocation"));
    down = macContains(bd.typed.rect(bar_window, bd.sel("frame")), mouse);
  });
  return down;
}

}  // namespace velk::darwin
