// The surface view's input-method client. With a client in the content's
// text-input state every question and change goes to it, its ranges
// converted to and from the input method's UTF-16 ranges; without one the
// surface answers from its nativecore::ImeDocument and reports compositions
// and commits as surface events.
#include <algorithm>
#include <utility>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/surface.h"
#include "velk/internal/darwin/window.h"

namespace velk::darwin {

namespace {

using H = objc::Handle;
using nativecore::kNotFound;
using nativecore::UnitRange16;

// Converts AppKit's range to nativecore's UTF-16 unit range field by field, without clamping or
// checking for NSNotFound; rangeOf below does the reverse.
UnitRange16 unitsOf(nsRange r) { return {r.Location, r.Length}; }
nsRange rangeOf(UnitRange16 r) { return {r.Location, r.Length}; }
// The answer for "no range": a location of kNotFound and length 0. It is given when no surface
// exists, when the input is inactive, or when a client has no marked range.
constexpr nsRange kNone{kNotFound, 0};

// The range handed to a client for a text query: each end clamped to 2^31,
// also for a location of NSNotFound.
platform::TextRange queryRange(nsRange r) {
  // Example: {3, 2} gives [3, 5). A length of all ones saturates instead of wrapping, and the end
  // then clamps to kClientLimit.
  const std::uint64_t start = std::min(r.Location, nativecore::kClientLimit);
  const std::uint64_t end = std::min(nativecore::SaturatingAdd(r.Location, r.Length), nativecore::kClientLimit);
  return {static_cast<std::int64_t>(start), static_cast<std::int64_t>(end)};
}

// The text of a string or an attributed string ("" for nil).
std::string stringOf(Binding& b, H obj) {
  if (obj == 0) return {};
  // An attributed string answers "string" with its plain text; a plain string goes to goString as
  // it is.
  if (respondsTo(b, obj, "string")) return goString(b, b.send(obj, "string"));
  return goString(b, obj);
}

// Null when no backend is current or the view has no surface, such as after its window closed. The
// trampolines below then answer neutrally: false, kNone, 0, an empty rectangle or kNotFound, and
// they drop changes.
surface* surfaceFor(H view) {
  Backend* be = Backend::current();
  return be != nullptr ? be->surfaceOf(view) : nullptr;
}

bool hasMarkedText(H self, Sel) {
  surface* s = surfaceFor(self);
  return s != nullptr && s->hasMarkedText();
}
nsRange markedRange(H self, Sel) {
  surface* s = surfaceFor(self);
  return s != nullptr ? s->markedRange() : kNone;
}
nsRange selectedRange(H self, Sel) {
  surface* s = surfaceFor(self);
  return s != nullptr ? s->selectedRange() : kNone;
}
// The text is converted with the binding of the surface's own window before the surface decides
// between the client and the document.
void setMarkedText(H self, Sel, H text, nsRange selected, nsRange replacement) {
  if (surface* s = surfaceFor(self)) s->setMarkedText(stringOf(s->w.b.binding(), text), selected, replacement);
}
void unmarkText(H self, Sel) {
  if (surface* s = surfaceFor(self)) s->unmarkText();
}
// An empty array, so no attributes are accepted in marked text; 0 when no backend is current.
H validAttributes(H, Sel) {
  Backend* be = Backend::current();
  return be != nullptr ? nsArray(be->binding(), {}) : 0;
}
H attributedSubstring(H self, Sel, nsRange range, nsRange* actual) {
  surface* s = surfaceFor(self);
  return s != nullptr ? s->substring(range, actual) : 0;
}
void insertText(H self, Sel, H text, nsRange replacement) {
  if (surface* s = surfaceFor(self)) s->insertText(stringOf(s->w.b.binding(), text), replacement);
}
UInt characterIndexForPoint(H self, Sel, NSPoint p) {
  surface* s = surfaceFor(self);
  return UInt{s != nullptr ? s->characterIndex(p) : kNotFound};
}
NSRect firstRect(H self, Sel, nsRange range, nsRange* actual) {
  surface* s = surfaceFor(self);
  return s != nullptr ? s->firstRect(range, actual) : NSRect{};
}
// Commands such as moving the caret arrive as key events.
void doCommandBySelector(H, Sel, Sel) {}

}  // namespace

// With a client, only the client's marked range counts and the local document's state is ignored.
// Each method below takes the same branch.
bool surface::hasMarkedText() {
  const auto& client = ime.State().Client;
  return client ? client->MarkedRange().has_value() : ime.HasMarkedText();
}

nsRange surface::markedRange() {
  if (const auto& client = ime.State().Client) {
    const auto marked = client->MarkedRange();
    return marked ? rangeOf(nativecore::FromClientRange(*marked)) : kNone;
  }
  return rangeOf(ime.MarkedRange());
}

// An inactive state answers kNone even when a client is set. A client's reversed selection becomes
// length 0 through FromClientRange.
nsRange surface::selectedRange() {
  if (!ime.State().Active) return kNone;
  if (const auto& client = ime.State().Client) return rangeOf(nativecore::FromClientRange(client->Selection().Range));
  return rangeOf(ime.SelectedRange());
}

// With a client, a replacement location of kNotFound becomes no range ("mark none" in the tests),
// and `selected` is clamped by queryRange ({1, 0} reaches the client as 1 1). Without one, the
// document folds the text in and returns the compose event that is sent.
void surface::setMarkedText(std::string text, nsRange selected, nsRange replacement) {
  if (auto client = ime.State().Client) {
    client->SetMarkedText(nativecore::ClientRange(unitsOf(replacement)), text, queryRange(selected));
    return;
  }
  send(ime.SetMarkedText(std::move(text), unitsOf(selected), unitsOf(replacement)));
}

void surface::unmarkText() {
  if (auto client = ime.State().Client) {
    client->UnmarkText();
    return;
  }
  // The document yields an event only when it ends a composition; otherwise nothing is sent.
  if (auto e = ime.UnmarkText()) send(*e);
}

// `actual` is written only when non-null, on both branches, in AppKit's range form.
H surface::substring(nsRange range, nsRange* actual) {
  std::string text;
  if (auto client = ime.State().Client) {
    platform::RangeText got = client->TextForRange(queryRange(range));
    if (actual != nullptr) *actual = rangeOf(nativecore::FromClientRange(got.Actual));
    text = std::move(got.Text);
  } else {
    nativecore::ImeDocument::Substring got = ime.TextFor(unitsOf(range));
    if (actual != nullptr) *actual = rangeOf(got.Actual);
    text = std::move(got.Text);
  }
  Binding& b = w.b.binding();
  // The string is autoreleased, so callers need an autorelease pool in place. A failed init
  // returns 0 rather than sending autorelease to nil.
  H made = b.send(b.send(b.cls("NSAttributedString"), "alloc"), "initWithString:", nsString(b, text));
  return made != 0 ? b.send(made, "autorelease") : 0;
}

void surface::insertText(std::string text, nsRange replacement) {
  if (auto client = ime.State().Client) {
    client->ReplaceText(nativecore::ClientRange(unitsOf(replacement)), text);
    return;
  }
  // The window token is taken before any event goes out. A handler may close the window during
  // send, and the loop must stop before it touches state that may already be gone.
  auto token = w.token();
  // One insert can produce several events: ending a composition gives an empty compose event, then
  // a commit event carries the text.
  for (const platform::SurfaceEvent& e : ime.InsertText(std::move(text), unitsOf(replacement))) {
    send(e);
    if (token.expired() || !live()) return;  // the handler closed the window
  }
}

// Only a client can map a point to an index; without one the answer is kNotFound.
std::uint64_t surface::characterIndex(NSPoint screen) {
  auto client = ime.State().Client;
  if (!client) return kNotFound;
  Binding& b = w.b.binding();
  // The screen point becomes a zero-size rectangle converted to window coordinates. A nil view (0)
  // then converts from the window into the view's coordinates.
  const NSRect in_window = b.typed.rectRect(w.win, b.sel("convertRectFromScreen:"), NSRect{screen, {}});
  const NSRect in_view = b.typed.rectRectObj(view, b.sel("convertRect:fromView:"), in_window, 0);
  const auto index = client->IndexForPoint(in_view.Origin.X, in_view.Origin.Y);
  // A missing or negative index from the client becomes kNotFound rather than wrapping to a huge
  // unsigned value.
  return index && *index >= 0 ? static_cast<std::uint64_t>(*index) : kNotFound;
}

// The caret rectangle is the default, and `actual` is left as AppKit passed it. With a client, a
// range that does not convert (location kNotFound) or bounds that are not Ok give an empty
// rectangle and skip the screen conversion.
NSRect surface::firstRect(nsRange range, nsRange* actual) {
  const platform::RectF caret = ime.State().Caret;
  NSRect r{{caret.X, caret.Y}, {caret.W, caret.H}};
  if (auto client = ime.State().Client) {
    const auto asked = nativecore::ClientRange(unitsOf(range));
    if (!asked) return {};
    const platform::RangeBounds got = client->BoundsForRange(*asked);
    if (!got.Ok) return {};
    r = NSRect{{got.Bounds.X, got.Bounds.Y}, {got.Bounds.W, got.Bounds.H}};
    if (actual != nullptr) *actual = rangeOf(nativecore::FromClientRange(got.Actual));
  }
  // A caret has no width; the candidate window needs a rectangle.
  r.Size.Width = std::max(r.Size.Width, 1.0);
  Binding& b = w.b.binding();
  // View to window (nil target), then window to screen, which is the coordinate space AppKit
  // expects for the candidate window.
  const NSRect in_window = b.typed.rectRectObj(view, b.sel("convertRect:toView:"), r, 0);
  return b.typed.rectRect(w.win, b.sel("convertRectToScreen:"), in_window);
}

// The document compares the new state with the old one. Only a change asks the input context to
// drop marked text or to recompute character positions, so repeating a state costs nothing.
void surface::SetTextInput(const platform::TextInputState& state) {
  const nativecore::ImeDecision d = ime.SetState(state);
  // The state is stored before the liveness check; a closed window or a view without an input
  // context just skips the notification.
  if (!live() || (!d.Discard && !d.Invalidate)) return;
  Binding& b = w.b.binding();
  const H context = b.send(view, "inputContext");
  if (context == 0) return;
  if (d.Discard) b.send(context, "discardMarkedText");
  if (d.Invalidate) b.send(context, "invalidateCharacterCoordinates");
}

// The NSTextInputClient selectors that AppKit calls by name, each bound to a trampoline above; a
// selector string that does not match is never called.
std::vector<objc::MethodDef> imeMethods() {
  using objc::Method;
  return {
      Method<&hasMarkedText>("hasMarkedText"),
      Method<&markedRange>("markedRange"),
      Method<&selectedRange>("selectedRange"),
      Method<&setMarkedText>("setMarkedText:selectedRange:replacementRange:"),
      Method<&unmarkText>("unmarkText"),
      Method<&validAttributes>("validAttributesForMarkedText"),
      Method<&attributedSubstring>("attributedSubstringForProposedRange:actualRange:"),
      Method<&insertText>("insertText:replacementRange:"),
      Method<&characterIndexForPoint>("characterIndexForPoint:"),
      Method<&firstRect>("firstRectForCharacterRange:actualRange:"),
      Method<&doCommandBySelector>("doCommandBySelector:"),
  };
}

}  // namespace velk::darwin
