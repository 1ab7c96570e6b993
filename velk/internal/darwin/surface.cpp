/*
 * Backs each window's content with a layer-hosting NSView subclass, VeLkSurfaceView, whose
 * Objective-C methods are plain functions that find their surface through the current Backend's
 * bySurface table and forward to it. The surface turns AppKit mouse, key, scroll, focus and drag
 * callbacks into platform::SurfaceEvent values for the window's handler. It also drives a
 * FramePacer through the pacing host, which reaches the display link, a one-shot timer and a
 * run-loop pass counter fed by a main-loop observer. createSurface builds the view and registers
 * the surface in the table, and destroy undoes that. Handlers may close the window during any
 * send, so callers check the window token or live() afterwards.
 */
#include "velk/internal/darwin/surface.h"

#include <chrono>
#include <utility>

#include "velk/internal/darwin/access.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/drag.h"
#include "velk/internal/darwin/dragcore.h"
#include "velk/internal/darwin/pages.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/nativecore/pacer.h"
#include "velk/transfer/transfer.h"

namespace velk::darwin {

namespace {

using H = objc::Handle;

constexpr char kViewClass[] = "VeLkSurfaceView";
constexpr uintptr_t kRedrawDuringViewResize = 2, kSizableBoth = 18;
constexpr uintptr_t kTrackingOptions = 0x247;  // entered/exited, moved, cursor update, active app, visible rect
constexpr std::uint64_t kOcclusionVisible = 2;
constexpr uintptr_t kDisplayGamutP3 = 2;

// A 1 x 1 fully transparent PNG: the image of the hidden cursor.
constexpr std::uint8_t kClearPixelPNG[] = {
    0x89, 0x50, 0x4e, 0x47, 0x0d, 0x0a, 0x1a, 0x0a, 0x00, 0x00, 0x00, 0x0d, 0x49, 0x48, 0x44, 0x52, 0x00,
    0x00, 0x00, 0x01, 0x00, 0x00, 0x00, 0x01, 0x08, 0x06, 0x00, 0x00, 0x00, 0x1f, 0x15, 0xc4, 0x89, 0x00,
    0x00, 0x00, 0x0b, 0x49, 0x44, 0x41, 0x54, 0x78, 0x9c, 0x63, 0x60, 0x00, 0x02, 0x00, 0x00, 0x05, 0x00,
    0x01, 0x7a, 0x5e, 0xab, 0x3f, 0x00, 0x00, 0x00, 0x00, 0x49, 0x45, 0x4e, 0x44, 0xae, 0x42, 0x60, 0x82,
};

// Starts at 1 and only ever grows, so a pacer can tell passes apart by comparing values.
std::uint64_t passCounter = 1;

const base::Error ErrNoGesture = base::Error::New("velk: native drag needs a pointer gesture");

// Null when there is no current backend, the view is not in the table, or its surface is no longer
// live, so every callback below does nothing after teardown.
surface* surfaceFor(H view) {
  Backend* be = Backend::current();
  return be != nullptr ? be->surfaceOf(view) : nullptr;
}

platform::SurfaceEvent event(platform::SurfaceEventKind kind) {
  platform::SurfaceEvent e;
  e.Kind = kind;
  return e;
}

// ---- VeLkSurfaceView ----

bool yes(H, Sel) { return true; }
// Returning false from mouseDownCanMoveWindow keeps a press on the view from dragging the window.
bool no(H, Sel) { return false; }
bool yesFor(H, Sel, H) { return true; }

// Clicks over a placed web view fall through to it.
H hitTest(H self, Sel, NSPoint p) {
  Backend* be = Backend::current();
  if (be == nullptr) return 0;
  // Returning nil makes AppKit pass the click on to the web view underneath.
  if (surface* s = be->surfaceOf(self); s != nullptr && passesThrough(*s, p)) return 0;
  return be->binding().sendSuperPoint(self, kViewClass, "hitTest:", p);
}

void updateLayer(H self, Sel) {
  if (surface* s = surfaceFor(self)) s->updateLayer();
}
void velkTimer(H self, Sel, H) {
  if (surface* s = surfaceFor(self)) s->timerFired();
}
// A tick that reaches no surface pauses the link, so a display link whose surface has gone stops
// calling in.
void velkTick(H self, Sel, H link) {
  if (surface* s = surfaceFor(self)) {
    s->tick();
  } else if (Backend* be = Backend::current()) {
    be->binding().send(link, "setPaused:", boolArg(true));
  }
}
void setFrameSize(H self, Sel, NSSize size) {
  Backend* be = Backend::current();
  if (be == nullptr) return;
  // The superclass's setFrameSize: runs first, so sizeChanged reads the new bounds.
  be->binding().sendSuperSize(self, kViewClass, "setFrameSize:", size);
  if (surface* s = surfaceFor(self)) s->sizeChanged();
}
void backingChanged(H self, Sel) {
  if (surface* s = surfaceFor(self)) s->sizeChanged();
}
bool becomeFirstResponder(H self, Sel) {
  if (surface* s = surfaceFor(self)) s->send(event(platform::kEventFocus));
  return true;
}
bool resignFirstResponder(H self, Sel) {
  if (surface* s = surfaceFor(self)) s->send(event(platform::kEventBlur));
  return true;
}
template <size_t I>
void mouse(H self, Sel, H e) {
  if (surface* s = surfaceFor(self)) s->mouse(mouseMessages()[I], e);
}
void mouseEntered(H self, Sel, H) {
  if (surface* s = surfaceFor(self)) {
    s->inside = true;
    s->applyCursor();
  }
}
void mouseExited(H self, Sel, H) {
  if (surface* s = surfaceFor(self)) {
    s->inside = false;
    s->send(event(platform::kEventPointerLeave));
  }
}
void cursorUpdate(H self, Sel, H) {
  if (surface* s = surfaceFor(self)) s->applyCursor();
}
void scrollWheel(H self, Sel, H e) {
  if (surface* s = surfaceFor(self)) s->scroll(e);
}
void keyDown(H self, Sel, H e) {
  if (surface* s = surfaceFor(self)) s->keyDown(e);
}
void keyUp(H self, Sel, H e) {
  if (surface* s = surfaceFor(self)) s->keyUp(e);
}
void flagsChanged(H self, Sel, H e) {
  if (surface* s = surfaceFor(self)) s->flagsChanged(e);
}
// Also installed as draggingUpdated:, so entering and moving both answer with the operation mask
// of a drag-over event, and 0 (no operation) when there is no surface or the handler refuses.
UInt draggingEntered(H self, Sel, H info) {
  surface* s = surfaceFor(self);
  return UInt{s != nullptr ? s->dataOperation(info) : 0};
}
void draggingExited(H self, Sel, H info) {
  if (surface* s = surfaceFor(self)) s->dataEvent(info, platform::kEventDataDragLeave);
}
bool prepareForDrag(H self, Sel, H) { return surfaceFor(self) != nullptr; }
bool performDrag(H self, Sel, H info) {
  surface* s = surfaceFor(self);
  return s != nullptr && s->dataEvent(info, platform::kEventDataDrop);
}

template <size_t I>
void editCommandMethod(H self, Sel, H) {
  // Each instantiation is bound to one entry of editSelectors and sends that command's name as the
  // event's text.
  surface* s = surfaceFor(self);
  if (s == nullptr) return;
  platform::SurfaceEvent e = event(platform::kEventEditCommand);
  e.Text = std::string(*editCommand(editSelectors()[I]));
  s->send(e);
}

}  // namespace

// What the frame pacer reaches of the view: its display link, display
// marks, a one-shot NSTimer, the window's occlusion, the run-loop pass.
class surface::pacing final : public nativecore::PacerHost {
 public:
  // s_ is declared before pacer, so it is bound before the pacer's constructor receives this host.
  explicit pacing(surface& s) : s_(s), pacer(*this) {}

  base::Duration Now() override {
    Binding& b = s_.w.b.binding();
    // systemUptime is in seconds as a double and is converted to base::Duration; for example 12.5
    // seconds becomes 12500 ms.
    const double up = b.typed.dbl(b.send(b.cls("NSProcessInfo"), "processInfo"), b.sel("systemUptime"));
    return std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(up));
  }
  bool HasLink() override { return s_.link != 0; }
  void PauseLink(bool paused) override {
    if (s_.link != 0) s_.w.b.binding().send(s_.link, "setPaused:", boolArg(paused));
  }
  void MarkForDisplay() override { s_.w.b.binding().send(s_.view, "setNeedsDisplay:", boolArg(true)); }
  bool MarkedForDisplay() override {
    Binding& b = s_.w.b.binding();
    return b.sendBool(b.send(s_.view, "layer"), "needsDisplay");
  }
  void StartTimer(base::Duration wait) override {
    Binding& b = s_.w.b.binding();
    withPool(b, [&] {
      const double seconds = std::chrono::duration<double>(wait).count();
      // The timer does not repeat; each wait calls StartTimer again. It targets the view's
      // velkTimer:, which reaches timerFired.
      H t = b.typed.timer(b.cls("NSTimer"), b.sel("timerWithTimeInterval:target:selector:userInfo:repeats:"), seconds,
                          s_.view, b.sel("velkTimer:"), 0, false);
      // Added in the common modes, so it fires in every mode marked common and not only the
      // default one.
      if (t != 0) b.send(b.send(b.cls("NSRunLoop"), "mainRunLoop"), "addTimer:forMode:", t, b.kCFRunLoopCommonModes);
    });
  }
  // Tests the visible bit of the occlusion state; any other bits are ignored.
  bool Visible() override { return (s_.w.b.binding().send(s_.w.win, "occlusionState") & kOcclusionVisible) != 0; }
  std::uint64_t Pass() override { return runLoopPass(); }
  bool InLiveResize() override { return s_.w.b.binding().sendBool(s_.view, "inLiveResize"); }
  // The GPU layer (the first Metal sublayer) presents with the transaction.
  bool PresentsWithTransaction() override {
    Binding& b = s_.w.b.binding();
    bool with = false;
    withPool(b, [&] {
      const Class metal = b.cls("CAMetalLayer");
      if (metal == 0) return;
      // Only the first sublayer that is a CAMetalLayer counts; with no Metal class or no such
      // sublayer the answer stays false.
      for (H l : arrayItems(b, b.send(b.send(s_.view, "layer"), "sublayers")).value_or(std::vector<H>{})) {
        if (!b.sendBool(l, "isKindOfClass:", metal)) continue;
        with = b.sendBool(l, "presentsWithTransaction");
        return;
      }
    });
    return with;
  }
  double RefreshRate() override { return s_.RefreshRate(); }
  bool SendFrame(bool paced) override {
    platform::SurfaceEvent e = event(platform::kEventFrame);
    e.Paced = paced;
    return s_.send(e);
  }

 private:
  surface& s_;

 public:
  nativecore::FramePacer pacer;
};

std::uint64_t runLoopPass() { return passCounter; }
void nextRunLoopPass() { ++passCounter; }

namespace {

void passEnded(Handle, unsigned long, void*) { nextRunLoopPass(); }

// Counts the main run loop's passes (before it waits and when it exits), so
// that a surface draws at most one frame a pass.
void loadSurfaces(Binding& b) {
  // Runs once per Binding however many surfaces are made; it also fills b.srgb, which
  // PresentPixels uses as its color space.
  std::call_once(b.surfacesLoaded, [&] {
    constexpr unsigned long kBeforeWaitingAndExit = 0xa0;
    constexpr long kOrder = 2000001;
    Handle observer = b.CFRunLoopObserverCreate(0, kBeforeWaitingAndExit, 1, kOrder, &passEnded, nullptr);
    if (observer != 0) b.CFRunLoopAddObserver(b.CFRunLoopGetMain(), observer, b.kCFRunLoopCommonModes);
    b.srgb = b.CGColorSpaceCreateWithName(b.kCGColorSpaceSRGB);
  });
}

}  // namespace

// pacing_ is shared so that pacer entry points can hold a copy while a handler destroys the
// surface.
surface::surface(window& owner, H v) : w(owner), view(v), pacing_(std::make_shared<pacing>(*this)) {}

surface::~surface() { destroy(); }

// A surface stops taking events and native calls as soon as it is destroyed or its window closes.
bool surface::live() const { return !destroyed_ && !w.closed; }

bool surface::send(const platform::SurfaceEvent& e) {
  if (!live()) return false;
  platform::WindowHandler* h = w.handler();
  // False when the surface is not live or the window has no handler; otherwise whatever the
  // handler returns.
  return h != nullptr && h->SurfaceEvent(e);
}

NSPoint surface::location(H e) {
  Binding& b = w.b.binding();
  const NSPoint in_window = b.typed.point(e, b.sel("locationInWindow"));
  // A nil view converts from the window's base coordinates; as the view reports isFlipped, y grows
  // downward from its top edge.
  return b.typed.pointPointObj(view, b.sel("convertPoint:fromView:"), in_window, 0);
}

double surface::scale() {
  Binding& b = w.b.binding();
  const double s = b.typed.dbl(w.win, b.sel("backingScaleFactor"));
  // A factor of zero or less reads as 1.
  return s > 0 ? s : 1;
}

void surface::mouse(const mouseMessage& m, H e) {
  Binding& b = w.b.binding();
  const platform::Modifiers mods = eventMods(b.send(e, "modifierFlags"));
  // Only messages with button 2 ask the event for its buttonNumber; resolvePointer uses it, the
  // modifiers and ctrlClick to choose between no event, a key event and a pointer event.
  const std::int64_t number = m.button == 2 ? b.sendInt(e, "buttonNumber") : 0;
  const pointerAction a = resolvePointer(m, number, mods, ctrlClick);
  platform::SurfaceEvent out = event(a.kind);
  out.Mods = mods;
  switch (a.what) {
    case pointerAction::What::Nothing: return;
    case pointerAction::What::Key:
      out.Key = a.key;
      send(out);
      return;
    case pointerAction::What::Pointer: break;
  }
  if (a.rememberPress) {
    // The previous press is released before the new one is retained, so the window holds at most
    // one; StartDataDrag needs it to start a session.
    release(b, w.lastMouseDown);
    w.lastMouseDown = retain(b, e);
  }
  if (a.becomeFirstResponder) b.send(w.win, "makeFirstResponder:", view);
  const NSPoint p = location(e);
  out.X = p.X;
  out.Y = p.Y;
  out.Button = a.button;
  out.Clicks = b.sendInt(e, "clickCount");
  send(out);  // last: the handler may close the window
}

void surface::scroll(H e) {
  Binding& b = w.b.binding();
  const bool precise = b.sendBool(e, "hasPreciseScrollingDeltas");
  const scrollDeltas d =
      wheelDeltas(b.typed.dbl(e, b.sel("scrollingDeltaX")), b.typed.dbl(e, b.sel("scrollingDeltaY")), precise);
  platform::SurfaceEvent out = event(platform::kEventScroll);
  const NSPoint p = location(e);
  out.X = p.X;
  out.Y = p.Y;
  out.DX = d.DX;
  out.DY = d.DY;
  out.Precise = precise;
  out.Mods = eventMods(b.send(e, "modifierFlags"));
  send(out);
}

namespace {

bool isoKeyboard(Binding& b, H e) {
  if (b.KBGetLayoutType == nullptr) return false;
  std::uint32_t type = 0;
  if (H cg = b.send(e, "CGEvent"); cg != 0 && b.CGEventGetIntegerValueField != nullptr)
    type = static_cast<std::uint32_t>(b.CGEventGetIntegerValueField(cg, 10));
  if (type == 0 && b.LMGetKbdType != nullptr) type = b.LMGetKbdType();
  return b.KBGetLayoutType(static_cast<std::int16_t>(type)) == kLayoutISO;
}

platform::SurfaceEvent keyEvent(Binding& b, platform::SurfaceEventKind kind, H e) {
  platform::SurfaceEvent out = event(kind);
  const auto code = static_cast<std::uint16_t>(b.send(e, "keyCode"));
  out.Key = eventKey(code, goString(b, b.send(e, "charactersIgnoringModifiers")));
  out.PhysicalKey = physicalKey(code, (code == 10 || code == 50) && isoKeyboard(b, e));
  out.Mods = eventMods(b.send(e, "modifierFlags"));
  return out;
}

}  // namespace

void surface::keyDown(H e) {
  Binding& b = w.b.binding();
  platform::SurfaceEvent out = keyEvent(b, platform::kEventKeyDown, e);
  out.Repeat = b.sendBool(e, "isARepeat");
  const keyRoute route = routeKey(ime.State(), out.Mods);
  auto token = w.token();
  // The token is taken before the send: if the handler closes the window, or it expires, the key
  // is not passed on to the input method or to text input.
  if (sendsKeyDown(route, route.inputMethod && hasMarkedText())) {
    send(out);
    if (token.expired() || !live()) return;
  }
  if (route.inputMethod) {
    withPool(b, [&] {
      const H events[] = {e};
      b.send(view, "interpretKeyEvents:", nsArray(b, events));
    });
  } else if (route.textInput) {
    std::string text = typedChars(goString(b, b.send(e, "characters")));
    // kNotFound as the range's location makes the insertion replace the current selection or
    // marked text.
    if (!text.empty()) insertText(std::move(text), nsRange{nativecore::kNotFound, 0});
  }
}

bool surface::dataEvent(H info, platform::SurfaceEventKind kind) {
  // Reset first, so a refused or failed event leaves no operation behind for dataOperation.
  dragOperation = 0;
  Binding& b = w.b.binding();
  pasteboardTypes& types = w.b.types();
  platform::DataDragEvent drag;
  auto offer = std::make_shared<transfer::Offer>();
  H board = 0;
  std::vector<H> items;
  NSPoint at;
  withPool(b, [&] {
    board = b.send(info, "draggingPasteboard");
    offer->Operations = operationsFromMask(b.send(info, "draggingSourceOperationMask"));
    drag.Session = goString(b, b.send(board, "stringForType:",
                                      nsString(b, types.macType(transfer::kFormatDragSession))));
    items = arrayItems(b, b.send(board, "pasteboardItems")).value_or(std::vector<H>{});
    std::vector<std::vector<std::string>> item_types;
    for (H item : items) {
      std::vector<std::string> names;
      for (H t : arrayItems(b, b.send(item, "types")).value_or(std::vector<H>{})) names.push_back(goString(b, t));
      item_types.push_back(std::move(names));
    }
    offeredFormats offered = offerOf(item_types, types);
    offer->Formats = std::move(offered.Formats);
    drag.HasFiles = offered.HasFiles;
    // The suggested operation comes from the modifier flags of the application's current event,
    // not from the drag info.
    offer->Suggested = suggestedOperation(eventMods(b.send(b.send(w.b.app(), "currentEvent"), "modifierFlags")));
    const NSPoint in_window = b.typed.point(info, b.sel("draggingLocation"));
    at = b.typed.pointPointObj(view, b.sel("convertPoint:fromView:"), in_window, 0);
  });
  drag.Offer = offer;
  drag.Operation = offer->Operations;
  platform::SurfaceEvent e = event(kind);
  // e.Drag points at the local drag, which is only valid during the send calls below.
  e.Drag = &drag;
  auto token = w.token();
  // A leave carries no position and no data.
  if (kind == platform::kEventDataDragLeave) return send(e);
  e.X = at.X;
  e.Y = at.Y;
  if (!send(e) || token.expired() || !live()) return false;
  // drag.Operation is set to the offered operations before the send and read back after it, so the
  // handler can narrow it; that value is what dataOperation reports.
  dragOperation = drag.Operation;
  if (kind == platform::kEventDataDragOver) return true;
  // Dropped: read what the content wants, then tell it again.
  withPool(b, [&] {
    std::vector<pasteboardItem> readers;
    for (H item : arrayItems(b, b.send(board, "pasteboardItems")).value_or(std::vector<H>{})) {
      // Each reader captures its pasteboard item and fetches bytes for a type only when readDrop
      // asks for it.
      readers.push_back([&b, item](const std::string& type) -> std::optional<transfer::Bytes> {
        auto bytes = goBytes(b, b.send(item, "dataForType:", nsString(b, type)));
        if (!bytes) return std::nullopt;
        return transfer::Bytes(bytes->begin(), bytes->end());
      });
    }
    // Passed to readDrop so file URL bytes are turned into file paths.
    auto resolve = [&b](const transfer::Bytes& bytes) {
      Bytes out = filePathURLBytes(b, bytes);
      return transfer::Bytes(out.begin(), out.end());
    };
    // drag.Formats is read after the first send, which gives the handler the chance to name the
    // formats it wants; the second send then carries the data.
    drag.Data = std::make_shared<const transfer::Data>(readDrop(readers, drag.Formats, types, resolve));
  });
  return send(e);
}

std::uint64_t surface::dataOperation(H info) {
  if (!dataEvent(info, platform::kEventDataDragOver)) return 0;
  return maskFromOperations(dragOperation);
}

void surface::keyUp(H e) { send(keyEvent(w.b.binding(), platform::kEventKeyUp, e)); }

void surface::flagsChanged(H e) {
  platform::SurfaceEvent out = event(platform::kEventModifiers);
  out.Mods = eventMods(w.b.binding().send(e, "modifierFlags"));
  send(out);
}

void surface::SetCursor(platform::Cursor c) {
  cursor = c;
  // With the pointer outside, the cursor is only stored; mouseEntered applies it later.
  if (inside) applyCursor();
}

void surface::applyCursor() {
  if (!live()) return;
  Binding& b = w.b.binding();
  if (!placed.empty()) {
    // A web view under the pointer shows its own cursor.
    const NSPoint mouse = b.typed.point(b.cls("NSEvent"), b.sel("mouseLocation"));
    // The screen location becomes a zero-size rect so the window can convert it, and its origin is
    // then taken into the view.
    const NSRect in_window = b.typed.rectRect(w.win, b.sel("convertRectFromScreen:"), NSRect{mouse, {}});
    const NSPoint p = b.typed.pointPointObj(view, b.sel("convertPoint:fromView:"), in_window.Origin, 0);
    if (webViewAt(*this, p) != nullptr) return;
  }
  b.send(nsCursor(w.b, cursor), "set");
}

H nsCursor(Backend& be, platform::Cursor c) {
  Binding& b = be.binding();
  const Class cls = b.cls("NSCursor");
  if (auto diagonal = diagonalFor(c)) {
    if (respondsTo(b, cls, "frameResizeCursorFromPosition:inDirections:")) {
      // The public resize-cursor method is used when the class has it; otherwise the private
      // selector. If either gives nil, the code falls through to the ordinary cursor methods.
      if (H found = b.send(cls, "frameResizeCursorFromPosition:inDirections:", diagonal->position, uintptr_t{3}))
        return found;
    } else if (respondsTo(b, cls, diagonal->privateMethod)) {
      if (H found = b.send(cls, diagonal->privateMethod)) return found;
    }
  }
  if (c == platform::kCursorHidden) {
    // The hidden cursor is built once and cached on the backend; if building fails the ordinary
    // cursor methods are used instead.
    if (be.hiddenCursor == 0) {
      withPool(b, [&] {
        H image = b.send(b.send(b.cls("NSImage"), "alloc"), "initWithData:", nsData(b, kClearPixelPNG));
        if (image == 0) return;
        be.hiddenCursor = b.typed.objObjPoint(b.send(cls, "alloc"), b.sel("initWithImage:hotSpot:"), image, NSPoint{});
        release(b, image);
      });
    }
    if (be.hiddenCursor != 0) return be.hiddenCursor;
  }
  const cursorMethods m = cursorMethodsFor(c);
  // The fallback selector is used when the class does not answer the primary one.
  return b.send(cls, respondsTo(b, cls, m.primary) ? m.primary : m.fallback);
}

void surface::tick() {
  auto keep = pacing_;  // the frame's handler may destroy this surface
  keep->pacer.Tick();
}

void surface::RequestFrame() {
  if (!live()) return;
  auto keep = pacing_;
  keep->pacer.RequestFrame();
}

void surface::FrameNow() {
  if (!live()) return;
  auto keep = pacing_;
  keep->pacer.FrameNow();
}

void surface::updateLayer() {
  if (!live()) return;
  auto keep = pacing_;
  keep->pacer.UpdateLayer();
}

void surface::timerFired() {
  if (!live()) return;
  auto keep = pacing_;
  keep->pacer.TimerFired();
}

void surface::sizeChanged() {
  // The pacer hears of the resize before the handler, and the view is marked for display only if
  // the handler left the window open.
  pacing_->pacer.Resized();
  auto token = w.token();
  send(event(platform::kEventResized));
  if (token.expired() || !live()) return;
  w.b.binding().send(view, "setNeedsDisplay:", boolArg(true));
}

void surface::destroy() {
  // A second call returns here, so both the destructor and destroySurface can call it.
  if (destroyed_) return;
  destroyed_ = true;
  forgetDataDrag(*this);
  Binding& b = w.b.binding();
  // The pacer is closed and the display link invalidated before the view is dropped, so no tick
  // reaches a surface that is half torn down.
  pacing_->pacer.Close();
  destroyAccess();
  if (link != 0) {
    b.send(link, "invalidate");
    release(b, std::exchange(link, 0));
  }
  if (tracking != 0) {
    b.send(view, "removeTrackingArea:", tracking);
    release(b, std::exchange(tracking, 0));
  }
  // Removed from the table before the view is released, so no callback can find this surface
  // afterwards.
  w.b.bySurface.erase(view);
  // The view is removed from its superview only when the window still has a view.
  if (w.view != 0) b.send(view, "removeFromSuperview");
  release(b, std::exchange(view, 0));
}

platform::SurfaceNative surface::Native() {
  platform::SurfaceNative n;
  if (!live()) return n;
  n.View = view;
  n.Layer = w.b.binding().send(view, "layer");
  return n;
}

platform::SurfaceSize surface::Size() {
  if (!live()) return {};
  Binding& b = w.b.binding();
  const NSRect bounds = b.typed.rect(view, b.sel("bounds"));
  return {bounds.Size.Width, bounds.Size.Height, scale()};
}

double surface::RefreshRate() {
  if (!live()) return 0;
  Binding& b = w.b.binding();
  H screen = b.send(w.win, "screen");
  // Zero when the window's screen does not answer maximumFramesPerSecond.
  if (!respondsTo(b, screen, "maximumFramesPerSecond")) return 0;
  return static_cast<double>(b.sendInt(screen, "maximumFramesPerSecond"));
}

bool surface::Occluded() {
  return live() && (w.b.binding().send(w.win, "occlusionState") & kOcclusionVisible) == 0;
}

bool surface::ShowsMaterial() { return live() && (w.effect != 0 || w.popover != 0); }

bool surface::WideGamut() {
  if (!live()) return false;
  Binding& b = w.b.binding();
  H screen = b.send(w.win, "screen");
  return respondsTo(b, screen, "canRepresentDisplayGamut:") &&
         b.sendBool(screen, "canRepresentDisplayGamut:", kDisplayGamutP3);
}

void surface::PresentPixels(std::span<const std::uint8_t> pixels, std::int64_t stride, std::int64_t width,
                            std::int64_t height) {
  // A short buffer, a stride below the row's width, a size below one or an
  // overflowing product never reaches Core Graphics.
  if (!live() || !presentablePixels(pixels.size(), stride, width, height)) return;
  Binding& b = w.b.binding();
  constexpr std::uint32_t kLittleEndianPremultipliedFirst = 0x2002;
  const auto rows = static_cast<std::size_t>(height), row = static_cast<std::size_t>(stride);
  // CFDataCreate copies the bytes, so pixels need not outlive the call. Only height × stride bytes
  // are taken: for width 100, height 50 and stride 400 that is 20000.
  Handle data = b.CFDataCreate(0, pixels.data(), static_cast<long>(rows * row));
  if (data == 0) return;
  Handle provider = b.CGDataProviderCreateWithCFData(data);
  Handle image = provider == 0 ? 0
                               : b.CGImageCreate(static_cast<std::size_t>(width), rows, 8, 32, row, b.srgb,
                                                 kLittleEndianPremultipliedFirst, provider, nullptr, false, 0);
  if (image != 0) {
    // Without an image the layer keeps what it showed.
    Handle layer = b.send(view, "layer");
    // The contents scale follows the backing scale, so a 2× window shows the pixels at half their
    // point size.
    b.typed.voidDouble(layer, b.sel("setContentsScale:"), scale());
    b.send(layer, "setContents:", image);
    b.CGImageRelease(image);
  }
  if (provider != 0) b.CGDataProviderRelease(provider);
  b.CFRelease(data);
}

void surface::CancelDataDrag() { cancelDataDrag(*this); }
void surface::SetDropFormats(const std::vector<transfer::Format>& formats) {
  if (!live()) return;
  Binding& b = w.b.binding();
  withPool(b, [&] {
    std::vector<Handle> names;
    bool uri_list = false;
    for (const auto& f : formats) {
      // Invalid formats are skipped, so only valid ones are registered with the view.
      if (!transfer::ValidFormat(f)) continue;  // never offered to the system
      names.push_back(nsString(b, w.b.types().macType(f)));
      uri_list = uri_list || f == transfer::kFormatURIList;
    }
    // A URI list is also registered as public.url.
    if (uri_list) names.push_back(nsString(b, "public.url"));
    b.send(view, "registerForDraggedTypes:", nsArray(b, names));
  });
}
void surface::StartDataDrag(platform::DragRequest request) {
  // Without Done there is no one to report to, so nothing happens.
  if (!request.Done) return;
  if (!live() || w.lastMouseDown == 0) {
    // AppKit starts a dragging session only from a press of the mouse.
    transfer::Result r;
    r.Err = ErrNoGesture;
    request.Done(r);
    return;
  }
  startDataDrag(*this, std::move(request));
}
base::Result<std::unique_ptr<platform::WebView>> surface::NewWebView(const platform::WindowOptions& options,
                                                                     platform::WindowHandler& handler) {
  return newEmbeddedWebView(*this, options, handler);
}
void surface::PlaceWebViews(const std::vector<platform::WebViewPlacement>& placements) {
  placeWebViews(*this, placements);
}

// ---- creation ----

H createSurface(window& w, NSSize content) {
  Binding& b = w.b.binding();
  loadSurfaces(b);
  // The view starts at the content size and, with the autoresizing mask below, follows its
  // superview in both directions.
  H view = b.typed.objRect(b.send(b.cls(kViewClass), "alloc"), b.sel("initWithFrame:"), NSRect{{}, content});
  b.send(view, "setWantsLayer:", boolArg(true));
  b.send(view, "setLayerContentsRedrawPolicy:", kRedrawDuringViewResize);
  b.send(view, "setAutoresizingMask:", kSizableBoth);
  b.send(b.send(view, "layer"), "setContentsGravity:", nsString(b, "resize"));
  auto s = std::make_unique<surface>(w, view);
  // A zero rect works because the options include the visible-rect flag, with which AppKit tracks
  // the view's visible rect instead.
  s->tracking = b.typed.objRectUIntObjObj(b.send(b.cls("NSTrackingArea"), "alloc"),
                                          b.sel("initWithRect:options:owner:userInfo:"), NSRect{},
                                          UInt{kTrackingOptions}, view, 0);
  b.send(view, "addTrackingArea:", s->tracking);
  // The view's display link is only made when the view answers the selector; it is retained,
  // starts paused and is added to the main run loop in the common modes.
  if (respondsTo(b, view, "displayLinkWithTarget:selector:")) {
    s->link = retain(b, b.send(view, "displayLinkWithTarget:selector:", view, b.sel("velkTick:")));
    b.send(s->link, "setPaused:", boolArg(true));
    b.send(s->link, "addToRunLoop:forMode:", b.send(b.cls("NSRunLoop"), "mainRunLoop"), b.kCFRunLoopCommonModes);
  }
  withPool(b, [&] {
    // File URLs are accepted from the start; SetDropFormats registers the formats the content asks
    // for.
    const H types[] = {nsString(b, "public.file-url")};
    b.send(view, "registerForDraggedTypes:", nsArray(b, types));
  });
  // The table holds a plain pointer, while the window owns the surface.
  w.b.bySurface[view] = s.get();
  w.surface = std::move(s);
  return view;
}

namespace {

// The surface of a window, found in the backend's table.
surface* surfaceOfWindow(window& w) {
  // A linear scan of every registered surface; a window has at most the one surface that
  // createSurface stores.
  for (auto& [view, s] : w.b.bySurface)
    if (&s->w == &w) return s;
  return nullptr;
}

}  // namespace

void destroySurface(window& w) {
  if (surface* s = surfaceOfWindow(w)) s->destroy();
}

void surfaceKeyChanged(window& w, bool key) {
  surface* s = surfaceOfWindow(w);
  if (s == nullptr || !s->live()) return;
  // Focus changes with the key window only when this view is the window's first responder.
  if (w.b.binding().send(w.win, "firstResponder") != s->view) return;
  s->send(event(key ? platform::kEventFocus : platform::kEventBlur));
}

surface* Backend::surfaceOf(H view) const {
  auto it = bySurface.find(view);
  // Views that are unknown and surfaces that are no longer live both give null.
  if (it == bySurface.end() || !it->second->live()) return nullptr;
  return it->second;
}

void registerSurfaceClass(Backend& be) {
  using objc::Method;
  // draggingEntered serves both draggingEntered: and draggingUpdated:. mouse<0> to mouse<9> and
  // editCommandMethod<0> to editCommandMethod<7> each bind one fixed index of their table to that
  // entry's selector.
  std::vector<objc::MethodDef> methods = {
      Method<&draggingEntered>("draggingEntered:"),
      Method<&draggingEntered>("draggingUpdated:"),
      Method<&draggingExited>("draggingExited:"),
      Method<&prepareForDrag>("prepareForDragOperation:"),
      Method<&performDrag>("performDragOperation:"),
      Method<&yes>("isFlipped"),
      Method<&hitTest>("hitTest:"),
      Method<&yes>("acceptsFirstResponder"),
      Method<&yesFor>("acceptsFirstMouse:"),
      Method<&no>("mouseDownCanMoveWindow"),
      Method<&yes>("wantsUpdateLayer"),
      Method<&updateLayer>("updateLayer"),
      Method<&velkTick>("velkTick:"),
      Method<&velkTimer>("velkTimer:"),
      Method<&setFrameSize>("setFrameSize:"),
      Method<&backingChanged>("viewDidChangeBackingProperties"),
      Method<&becomeFirstResponder>("becomeFirstResponder"),
      Method<&resignFirstResponder>("resignFirstResponder"),
      Method<&mouse<0>>(mouseMessages()[0].selector),
      Method<&mouse<1>>(mouseMessages()[1].selector),
      Method<&mouse<2>>(mouseMessages()[2].selector),
      Method<&mouse<3>>(mouseMessages()[3].selector),
      Method<&mouse<4>>(mouseMessages()[4].selector),
      Method<&mouse<5>>(mouseMessages()[5].selector),
      Method<&mouse<6>>(mouseMessages()[6].selector),
      Method<&mouse<7>>(mouseMessages()[7].selector),
      Method<&mouse<8>>(mouseMessages()[8].selector),
      Method<&mouse<9>>(mouseMessages()[9].selector),
      Method<&mouseEntered>("mouseEntered:"),
      Method<&mouseExited>("mouseExited:"),
      Method<&cursorUpdate>("cursorUpdate:"),
      Method<&scrollWheel>("scrollWheel:"),
      Method<&keyDown>("keyDown:"),
      Method<&keyUp>("keyUp:"),
      Method<&flagsChanged>("flagsChanged:"),
      Method<&editCommandMethod<0>>(editSelectors()[0]),
      Method<&editCommandMethod<1>>(editSelectors()[1]),
      Method<&editCommandMethod<2>>(editSelectors()[2]),
      Method<&editCommandMethod<3>>(editSelectors()[3]),
      Method<&editCommandMethod<4>>(editSelectors()[4]),
      Method<&editCommandMethod<5>>(editSelectors()[5]),
      Method<&editCommandMethod<6>>(editSelectors()[6]),
      Method<&editCommandMethod<7>>(editSelectors()[7]),
      Method<&yesFor>("validateMenuItem:"),
  };
  for (objc::MethodDef& m : accessViewMethods()) methods.push_back(std::move(m));
  for (objc::MethodDef& m : imeMethods()) methods.push_back(std::move(m));
  // The drag classes are registered before this view class is defined.
  registerDataDragClasses(be);
  const std::string_view protocols[] = {"NSTextInputClient"};
  // Defined as an NSView subclass declaring NSTextInputClient, with the accessibility and input
  // method methods added to the list above.
  classDef(be.binding(), kViewClass, "NSView", protocols, methods);
}

}  // namespace velk::darwin
