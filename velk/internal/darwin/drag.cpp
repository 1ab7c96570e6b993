/*
 * Runs native AppKit drags that start from a surface. startDataDrag builds a macDataSource and
 * registers its VeLkDragSource object in one table and one VeLkDragProvider per dragged item in
 * another, then begins the dragging session from the surface's recorded mouse press. AppKit calls
 * a provider for each type a receiver wants, which is when that item is read, and calls the source
 * when the session ends. The source converts the end point and operation and hands them to finish.
 * finish runs once per drag: it empties both tables, releases the native objects and calls the
 * request's Done.
 */
#include "velk/internal/darwin/drag.h"

#include <cmath>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/clipboard.h"
#include "velk/internal/darwin/dragcore.h"
#include "velk/internal/darwin/screen.h"
#include "velk/internal/darwin/surface.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/imagecodec/imagecodec.h"
#include "velk/transfer/transfer.h"

namespace velk::darwin {

// One drag started from a surface, from StartDataDrag to finish.
struct macDataSource {
  Backend* be = nullptr;
  // finish moves Done out and then clears the request, which drops the payload.
  platform::DragRequest r;
  surface* s = nullptr;  // cleared when the surface goes first
  Handle obj = 0;        // its VeLkDragSource, owned
  Handle session = 0;    // retained
  std::vector<Handle> providers;  // retained
  base::Error err;  // the first failure while supplying data
  // Set by cancelDataDrag, or when the event current at the end is an Escape key down; it is
  // reported only for a canceled drag.
  bool escaped = false;
  // Makes finish run once, and makes provideData supply nothing once the drag has ended.
  bool finished = false;
  transfer::Point end;  // top-left-origin screen points
};

namespace {

using H = Handle;

constexpr char kSourceClass[] = "VeLkDragSource";
constexpr char kProviderClass[] = "VeLkDragProvider";
constexpr std::string_view kURL = "public.url";
// Event type compared with the current event in endedAtPoint and used for the posted Escape.
constexpr UInt kKeyDown{10};
constexpr std::uint16_t kEscapeKeyCode = 53;
// Side in points of the fallback image used when there is no usable preview.
constexpr double kDefaultImageSide = 32;
constexpr double kFanOut = 3;  // points between the frames of successive items

// Given to Done when beginDraggingSessionWithItems returns nil.
const base::Error ErrNoSession = base::Error::New("velk: AppKit failed to start drag");

// The item a provider promises, and its drag, which this shared pointer keeps alive until finish
// erases the entry.
struct macDataProvider {
  std::shared_ptr<macDataSource> src;
  transfer::Item item;
};

// Both tables are touched on the main thread only.
std::map<H, std::shared_ptr<macDataSource>>& sources() {
  // Allocated once and never freed; keyed by the VeLkDragSource handle.
  static auto* t = new std::map<H, std::shared_ptr<macDataSource>>();
  return *t;
}
std::map<H, macDataProvider>& providers() {
  static auto* t = new std::map<H, macDataProvider>();
  return *t;
}

// Rounds halves away from zero, e.g. 100.5 becomes 101.
std::int32_t nearest(double v) { return static_cast<std::int32_t>(std::llround(v)); }

// Ends a drag once: the tables and the surface forget it, its objects are
// let go and Done hears the outcome.
void finish(const std::shared_ptr<macDataSource>& src, std::uint64_t operation) {
  // Both AppKit's end callback and a failed start reach here; the flag turns a second call into a
  // no-op.
  if (src->finished) return;
  src->finished = true;
  Binding& b = src->be->binding();
  // After this, sourceOperationMask answers 0 and endedAtPoint ignores the object; the caller's
  // shared_ptr keeps src alive.
  sources().erase(src->obj);
  // Only clears the surface's pointer if it still names this drag, so a newer drag from the same
  // surface keeps its own.
  if (src->s != nullptr && src->s->dataDrag == src.get()) src->s->dataDrag = nullptr;
  src->s = nullptr;
  for (H p : std::exchange(src->providers, {})) {
    providers().erase(p);
    release(b, p);
  }
  release(b, std::exchange(src->session, 0));
  // Autoreleased rather than released because finish usually runs inside endedAtPoint, a method of
  // this very object.
  if (H obj = std::exchange(src->obj, 0); obj != 0) b.send(obj, "autorelease");
  auto done = std::move(src->r.Done);
  base::Error err = std::move(src->err);
  src->r = {};  // the payload is no longer held
  transfer::Result res;
  // Any recorded error forces operation 0, so a drag whose provider failed reports Canceled even
  // if the receiver accepted it.
  res.Operation = err ? transfer::Operation{0} : operationsFromMask(operation);
  res.Canceled = res.Operation == 0;
  res.Escaped = res.Canceled && src->escaped;
  res.Point = src->end;
  res.Err = std::move(err);
  if (done) done(res);
}

// ---- VeLkDragSource ----

UInt sourceOperationMask(H self, Sel, H, Int) {
  auto it = sources().find(self);
  return UInt{it == sources().end() ? 0 : maskFromOperations(it->second->r.Operations)};
}

void endedAtPoint(H self, Sel, H, NSPoint p, UInt operation) {
  auto it = sources().find(self);
  if (it == sources().end()) return;
  // Copied so the drag outlives the table erase inside finish.
  std::shared_ptr<macDataSource> src = it->second;
  Binding& b = src->be->binding();
  H app = b.send(b.cls("NSApplication"), "sharedApplication");
  if (H e = b.send(app, "currentEvent"); e != 0 && UInt{b.send(e, "type")} == kKeyDown &&
                                          b.send(e, "keyCode") == kEscapeKeyCode)
    src->escaped = true;
  // AppKit screen points have a bottom-left origin; subtracting from the primary screen height
  // flips them, e.g. (100.5, 800) with height 900 becomes (101, 100).
  src->end = {nearest(p.X), nearest(primaryScreenHeight(b) - p.Y)};
  finish(src, static_cast<std::uint64_t>(operation));
}

// ---- VeLkDragProvider ----

void provideData(H self, Sel, H, H item, H type) {
  auto it = providers().find(self);
  if (it == providers().end()) return;
  macDataProvider& p = it->second;
  if (p.src->finished) return;  // a provider asked after the end supplies nothing
  Binding& b = p.src->be->binding();
  pasteboardTypes& types = p.src->be->types();
  const std::string name = goString(b, type);
  transfer::Bytes bytes;
  // The session type carries the request's Session bytes rather than item data.
  if (name == types.macType(transfer::kFormatDragSession)) {
    bytes.assign(p.src->r.Session.begin(), p.src->r.Session.end());
  } else {
    const auto format = types.macFormat(name);
    if (!format) return;
    auto got = p.item.Read(*format);
    if (!got) {
      // Only the first read failure is kept; the type gets no data and finish later reports the
      // error.
      if (!p.src->err) p.src->err = got.error();
      return;
    }
    // One URL per pasteboard item.
    bytes = macClipboardProvided(name, std::move(*got));
  }
  b.send(item, "setData:forType:", nsData(b, bytes), type);
}

// The dragged image (autoreleased or shared) and its size in points: the
// preview when it is whole and encodes, else the system's documents image.
std::pair<H, NSSize> dragImage(Binding& b, const platform::DragRequest& r) {
  // Needs at least Width×Height×4 bytes; only that many are copied and extra bytes are ignored.
  if (!r.Preview.empty() && usablePreview(r.Preview.size(), r.Width, r.Height)) {
    transfer::Bytes rgba(r.Preview.begin(),
                         r.Preview.begin() + static_cast<std::ptrdiff_t>(r.Width * r.Height * 4));
    // Swaps the first and third byte of every 4-byte pixel before PNG encoding.
    for (std::size_t i = 0; i + 3 < rgba.size(); i += 4) std::swap(rgba[i], rgba[i + 2]);
    if (auto png = imagecodec::EncodePNG(rgba, r.Width, r.Height)) {
      H image = b.send(alloc(b, "NSImage"), "initWithData:", nsData(b, *png));
      if (image != 0) {
        b.send(image, "autorelease");
        // The pixel dimensions are taken as points, e.g. a 2×1 preview gives a 2-point-wide frame.
        const NSSize size{static_cast<double>(r.Width), static_cast<double>(r.Height)};
        b.typed.voidSize(image, b.sel("setSize:"), size);
        return {image, size};
      }
    }
  }
  // A missing, short or unencodable preview falls through to this named image at 32×32.
  return {b.send(b.cls("NSImage"), "imageNamed:", nsString(b, "NSMultipleDocuments")),
          NSSize{kDefaultImageSide, kDefaultImageSide}};
}

// The pasteboard items of the drag (autoreleased), each promising its
// item's types to a provider of its own.
std::vector<H> pasteboardItems(Binding& b, const std::shared_ptr<macDataSource>& src) {
  std::vector<H> out;
  // No data gives no items, so the session starts with an empty list.
  if (!src->r.Data) return out;
  pasteboardTypes& types = src->be->types();
  for (const transfer::Item& item : src->r.Data->Items()) {
    H board_item = b.send(alloc(b, "NSPasteboardItem"), "autorelease");
    // Owned through src->providers until finish releases it.
    H provider = alloc(b, kProviderClass);
    providers()[provider] = {src, item};
    src->providers.push_back(provider);
    std::vector<H> names;
    for (const auto& f : item.Formats()) {
      // The session type is skipped here and appended once below, so it is always the last type.
      if (!transfer::ValidFormat(f) || f == transfer::kFormatDragSession) continue;
      names.push_back(nsString(b, types.macType(f)));
      // A URI list is also promised as public.url, for which provideData sends a single URL.
      if (f == transfer::kFormatURIList) names.push_back(nsString(b, kURL));
    }
    names.push_back(nsString(b, types.macType(transfer::kFormatDragSession)));
    b.send(board_item, "setDataProvider:forTypes:", provider, nsArray(b, names));
    out.push_back(board_item);
  }
  return out;
}

}  // namespace

void registerDataDragClasses(Backend& be) {
  Binding& b = be.binding();
  using objc::Method;
  // Skips a class that already exists, so calling this again registers nothing twice.
  if (b.rt.getClass(kSourceClass) == 0) {
    const objc::MethodDef methods[] = {
        Method<&sourceOperationMask>("draggingSession:sourceOperationMaskForDraggingContext:"),
        Method<&endedAtPoint>("draggingSession:endedAtPoint:operation:"),
    };
    const std::string_view protocols[] = {"NSDraggingSource"};
    classDef(b, kSourceClass, "NSObject", protocols, methods);
  }
  if (b.rt.getClass(kProviderClass) == 0) {
    const objc::MethodDef methods[] = {
        Method<&provideData>("pasteboard:item:provideDataForType:"),
    };
    const std::string_view protocols[] = {"NSPasteboardItemDataProvider"};
    classDef(b, kProviderClass, "NSObject", protocols, methods);
  }
}

void startDataDrag(surface& s, platform::DragRequest request) {
  Binding& b = s.w.b.binding();
  withPool(b, [&] {
    auto src = std::make_shared<macDataSource>();
    src->be = &s.w.b;
    src->r = std::move(request);
    src->s = &s;
    src->obj = alloc(b, kSourceClass);
    // Registered before the session starts, so sourceOperationMask can find it and finish can
    // erase it on any failure.
    sources()[src->obj] = src;
    // A drag still running from this surface no longer points at it: only
    // the current one is told when the surface goes.
    if (s.dataDrag != nullptr) s.dataDrag->s = nullptr;
    s.dataDrag = src.get();

    const auto [image, size] = dragImage(b, src->r);
    NSPoint start{src->r.X, src->r.Y};
    // A negative X or Y means no explicit start, so the press location is converted from window to
    // view coordinates.
    if (start.X < 0 || start.Y < 0) {
      const NSPoint in_window = b.typed.point(s.w.lastMouseDown, b.sel("locationInWindow"));
      start = b.typed.pointPointObj(s.view, b.sel("convertPoint:fromView:"), in_window, 0);
    }
    std::vector<H> dragged;
    double i = 0;
    for (H board_item : pasteboardItems(b, src)) {
      H d = b.send(b.send(alloc(b, "NSDraggingItem"), "initWithPasteboardWriter:", board_item), "autorelease");
      // Puts the hot spot under the start point and shifts each item by kFanOut, e.g. X 40 and
      // HotX 4 give origins 36, 39, 42.
      const NSRect frame{{start.X - static_cast<double>(src->r.HotX) + kFanOut * i,
                          start.Y - static_cast<double>(src->r.HotY) + kFanOut * i},
                         size};
      b.typed.voidRectObj(d, b.sel("setDraggingFrame:contents:"), frame, image);
      dragged.push_back(d);
      i += 1;
    }
    H session = b.send(s.view, "beginDraggingSessionWithItems:event:source:", nsArray(b, dragged),
                       s.w.lastMouseDown, src->obj);
    // AppKit refused, so the drag ends now at the cursor with ErrNoSession and operation 0.
    if (session == 0) {
      src->err = ErrNoSession;
      const platform::Point at = screen(b).CursorPoint();
      src->end = {static_cast<std::int32_t>(at.X), static_cast<std::int32_t>(at.Y)};
      finish(src, 0);
      return;
    }
    // Held until finish releases it.
    src->session = retain(b, session);
    b.send(session, "setAnimatesToStartingPositionsOnCancelOrFail:", boolArg(true));
  });
}

void cancelDataDrag(surface& s) {
  if (s.dataDrag == nullptr) return;
  // Set here because the event current when AppKit ends the session may not be this Escape.
  s.dataDrag->escaped = true;
  Binding& b = s.w.b.binding();
  withPool(b, [&] {
    // AppKit's dragging loop ends the session on this key; the end
    // callback then reports the drag.
    H escape = nsString(b, "\x1b");
    H e = b.typed.keyEvent(b.cls("NSEvent"),
                           b.sel("keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:"
                                 "characters:charactersIgnoringModifiers:isARepeat:keyCode:"),
                           kKeyDown, NSPoint{}, UInt{0}, 0.0, Int{b.sendInt(s.w.win, "windowNumber")}, 0, escape,
                           escape, false, kEscapeKeyCode);
    // Put at the head of the queue so the dragging loop sees it next.
    if (e != 0) b.send(b.send(b.cls("NSApplication"), "sharedApplication"), "postEvent:atStart:", e, boolArg(true));
  });
}

void forgetDataDrag(surface& s) {
  if (s.dataDrag == nullptr) return;
  // Done still comes later from AppKit's end callback; clearing s keeps finish away from the
  // surface that is going.
  cancelDataDrag(s);
  s.dataDrag->s = nullptr;
  s.dataDrag = nullptr;
}

}  // namespace velk::darwin
