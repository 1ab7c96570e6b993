// The single entry of surface events into a window's engine: pointer and
// modifier state, then each kind handed to the routine that owns it; key
// names, the control-key map, delivery to element handlers and the drag
// track's arithmetic.
#include <algorithm>
#include <cmath>

#include "velk/ui/input/data_drag.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {

// Stores the handler on the element's node. An element with no node returns an empty Element
// rather than itself.
Element Element::setInput(detail::Callback<bool(const InputEvent&)> fn) const {
  detail::Node* n = node();
  if (!n) return {};
  n->in.fn = fn;
  return *this;
}

// Maps a key code to its printable name by range: codes below 16 index the named table, then come
// F1 to F12, then punctuation from KeyMinus to KeyBackquote, then digits and letters. Each of the
// first ranges is tested only by its upper bound, so they must follow one another in this order in
// Key. KeyA + 2 gives letters.substr(2, 1), which is "c". Codes outside every range get an empty
// name.
std::string_view KeyName(Key k) {
  static constexpr std::string_view named[] = {"",       "Enter", "Escape", "Backspace", "Tab",    "Space",
                                               "Delete", "Insert", "Home",  "End",       "PageUp", "PageDown",
                                               "Left",   "Right",  "Up",    "Down"};
  static constexpr std::string_view fn[] = {"F1", "F2", "F3", "F4", "F5", "F6", "F7", "F8", "F9", "F10", "F11", "F12"};
  static constexpr std::string_view punct[] = {"-", "=", ",", ".", "/", ";", "'", "[", "]", "\\", "`"};
  static constexpr std::string_view digits = "0123456789";
  static constexpr std::string_view letters = "abcdefghijklmnopqrstuvwxyz";
  if (k < 16) return named[k];
  if (k <= KeyF12) return fn[k - KeyF1];
  if (k <= KeyBackquote) return punct[k - KeyMinus];
  if (k >= Key0 && k <= Key9) return digits.substr(k - Key0, 1);
  if (k >= KeyA && k <= KeyZ) return letters.substr(k - KeyA, 1);
  return {};
}

// Turns b, f, p, n, h and d into Left, Right, Up, Down, Backspace and Delete. Every other key
// comes back unchanged.
Key ControlKeyEquivalent(Key k) {
  switch (k) {
    case KeyLetter('b'): return KeyLeft;
    case KeyLetter('f'): return KeyRight;
    case KeyLetter('p'): return KeyUp;
    case KeyLetter('n'): return KeyDown;
    case KeyLetter('h'): return KeyBackspace;
    case KeyLetter('d'): return KeyDelete;
    default: return k;
  }
}

namespace detail {

// ---- Drag track ----------------------------------------------------------------

void DragTrack::start(float wx0, float wy0, base::Time t) {
  *this = DragTrack{};
  // The whole track is cleared first, then the window-space origin is recorded. Sample 0 holds
  // zero offsets at the start time.
  ox = wx0, oy = wy0;
  samples[0] = {t, 0, 0, 0, 0};
  n = 1, last = 0;
}

void DragTrack::move(float dx, float dy, float dwx, float dwy, base::Time t) {
  // Moves with no window-space change add nothing, even when dx or dy is not zero.
  if (dwx == 0 && dwy == 0) return;
  x += dx, y += dy, wx += dwx, wy += dwy;
  // far latches once the window-space distance from the origin reaches 4 (16 is 4 squared).
  // Nothing clears it before the next start.
  if (wx * wx + wy * wy >= 16) far = true;
  // samples is an 8-entry ring: last points at the newest entry, and n counts valid entries up to
  // 8.
  last = (last + 1) % 8;
  samples[static_cast<std::size_t>(last)] = {t, x, y, wx, wy};
  n = std::min(n + 1, 8);
}

// Returns per-second velocities as x, y, wx, wy. It returns zeros when there are fewer than two
// samples, when the newest sample is more than 50 ms older than t, or when the time span is not
// positive.
std::array<float, 4> DragTrack::velocities(base::Time t) const {
  if (n < 2) return {};
  const DragSample& newest = samples[static_cast<std::size_t>(last)];
  if (t.Sub(newest.at) > std::chrono::milliseconds(50)) return {};
  // Walks back from the newest sample and keeps the oldest one still within 100 ms of it. Example:
  // newest x 30 at 40 ms and reference x 10 at 0 ms give dt 0.04 s and 500 per second.
  int ref = last;
  for (int k = 1; k < n; ++k) {
    int i = (last - k + 8) % 8;
    if (newest.at.Sub(samples[static_cast<std::size_t>(i)].at) > std::chrono::milliseconds(100)) break;
    ref = i;
  }
  const DragSample& r = samples[static_cast<std::size_t>(ref)];
  double dt = std::chrono::duration<double>(newest.at.Sub(r.at)).count();
  if (dt <= 0) return {};
  auto v = [dt](float a, float b) { return static_cast<float>(static_cast<double>(a - b) / dt); };
  return {v(newest.x, r.x), v(newest.y, r.y), v(newest.wx, r.wx), v(newest.wy, r.wy)};
}

// ---- Delivery ----------------------------------------------------------------------

bool Engine::deliver(State* s, InputEvent ev) {
  // An element without input gets nothing, and the event counts as unhandled.
  if (!hasInput(s)) return false;
  const StateInput& si = s->in;
  float lx = committed.pointerX, ly = committed.pointerY;
  // With a world transform, the window pointer is mapped into the element's untransformed space. A
  // transform with no inverse places it at 0, 0. The element's layout origin is then subtracted.
  if (si.world.Set) {
    if (!si.invOK) {
      lx = ly = 0;
    } else {
      scene::Vec p = si.inv.Point(lx, ly);
      lx = p.X, ly = p.Y;
    }
  }
  ev.X = lx - s->x, ev.Y = ly - s->y;
  ev.Time = host_.now();
  // Scroll deltas are mapped by the same transform at the pointer position, so a transformed
  // element scrolls along its own axes.
  if (ev.Kind == InputScroll && si.world.Set && si.invOK) {
    scene::Vec v = si.inv.VectorAt(committed.pointerX, committed.pointerY, ev.DX, ev.DY);
    ev.DX = v.X, ev.DY = v.Y;
  }
  // The handler may rebuild nothing, but it may close the window.
  InputFn fn = si.handler;
  if (!fn(ev)) return false;
  // Only a handled event asks for a frame, and not after the handler closed the window.
  if (!closed_) requestFrame();
  return true;
}

void Engine::modsChanged(Modifiers m) {
  // Unchanged modifiers request no frame.
  if (m == in.mods) return;
  in.mods = m;
  requestFrame();
}

// ---- Dispatch ------------------------------------------------------------------------

namespace {
constexpr platform::SurfaceEventKind kInserted = 10, kMarked = 11;  // inserted text; marked text set
}  // namespace

// Returns true only for a key down or a drag or drop event that something took. Every other kind
// returns false.
bool Engine::inputEvent(const platform::SurfaceEvent& e) {
  const auto x = static_cast<float>(e.X), y = static_cast<float>(e.Y);
  if (e.Kind == platform::kEventPointerDown || e.Kind == platform::kEventWebViewPointer) {
    // A new press moves the last press's id into prev and clears the current one.
    in.lastPress.prev = in.lastPress.id, in.lastPress.id = 0;
  }
  switch (e.Kind) {
    case platform::kEventPointerMove:
    case platform::kEventPointerDown:
    case platform::kEventPointerUp:
    // Pointer and scroll events carry the modifier state, so it is taken from them directly,
    // without modsChanged's frame request.
    case platform::kEventScroll: in.mods = e.Mods, in.pressedMods = e.PhysicalMods; break;
    default: break;
  }
  bool result = false;
  switch (e.Kind) {
    case platform::kEventPointerMove: pointerMove(x, y); break;
    case platform::kEventPointerDown:
      // The pointer moves to the press point first, so hover matches where the button went down.
      pointerMove(x, y);
      pointerDown(x, y, e.Button, e.Mods, e.Clicks);
      break;
    case platform::kEventPointerUp:
      pointerMove(x, y);
      pointerUp(e.Button, e.Clicks);
      break;
    case platform::kEventPointerLeave: pointerLeave(); break;
    case platform::kEventScroll: {
      pointerMove(x, y);
      // The wheel: an element's own handler first, then scroll containers.
      if (State* s = !committed.hover.empty() ? committed.hover.front() : nullptr) {
        for (State* hs : committed.hover) {
          if (hasInput(hs) && !(hs->flags & kDisabled)) {
            s = hs;
            break;
          }
        }
        InputEvent ev;
        ev.Kind = InputScroll, ev.Mods = e.Mods, ev.PhysicalMods = e.PhysicalMods, ev.Button = -1;
        ev.DX = static_cast<float>(e.DX), ev.DY = static_cast<float>(e.DY), ev.Precise = e.Precise;
        if (!deliver(s, ev)) hooks::scrollWheel(*this, static_cast<float>(e.DX), static_cast<float>(e.DY), e.Precise, e.Mods);
      }
      break;
    }
    case platform::kEventKeyDown:
      // Key events record the physical modifiers before modsChanged, which requests a frame only
      // when the logical ones differ.
      in.pressedMods = e.PhysicalMods;
      modsChanged(e.Mods);
      result = keyDownPhysical(e.Mods, e.Key, e.PhysicalKey, e.Repeat, e.PhysicalMods);
      break;
    case platform::kEventKeyUp:
      in.pressedMods = e.PhysicalMods;
      modsChanged(e.Mods);
      keyUp(e.Mods, e.Key, e.PhysicalKey, e.PhysicalMods);
      break;
    case platform::kEventModifiers:
      in.pressedMods = e.PhysicalMods;
      modsChanged(e.Mods);
      break;
    case kInserted:
    case kMarked: {
      EditEvent ev;
      ev.kind = e.Kind == kInserted ? 1 : 2;
      ev.text = e.Text, ev.caret = e.Caret, ev.mods = in.mods;
      // The replacement range is kept only while a text-input client is attached.
      if (e.Replace && in.ime.Client) ev.replace = true, ev.from = e.From, ev.to = e.To;
      editEvent(std::move(ev));
      break;
    }
    case platform::kEventFocus:
      in.windowFocused = true;
      paintState.get().windowFocused = true;  // focus rings and carets show again
      in.blinkStart = host_.now();
      // A frame is needed only when something read focus this frame, since focus queries answer
      // false while the window is unfocused.
      if (in.focusRead) requestFrame();
      break;
    case platform::kEventBlur: windowBlur(); break;
    case platform::kEventEditCommand: {
      EditEvent ev;
      ev.kind = 3, ev.text = e.Text, ev.mods = in.mods;
      editEvent(std::move(ev));
      break;
    }
    case platform::kEventUncovered:
      if (held_) held_ = false, requestFrame();
      break;
    // File drops and platform data drags (drop.cpp, data_drag.cpp).
    case platform::kEventFileDragOver:
    case platform::kEventFileDragLeave:
    case platform::kEventFileDrop:
    case platform::kEventDataDragOver:
    case platform::kEventDataDragLeave:
    case platform::kEventDataDrop: result = dragEvent(*this, e); break;
    default: break;
  }
  // Text-input state is refreshed after every event kind, handled or not.
  updateTextInput();
  return result;
}

void Engine::keyUp(Modifiers m, Key k, Key physical, std::optional<Modifiers> pressed) {
  // A key pressed by position came down with key 0. Its release reports the physical key too,
  // matching the press, and drops it from the list.
  auto it = std::find(in.byPosition.begin(), in.byPosition.end(), physical);
  if (physical != 0 && it != in.byPosition.end()) {
    if (k == 0) k = physical;
    in.byPosition.erase(it);
  }
  State* f = committed.focused ? states_.Find(committed.focused) : nullptr;
  if (!f || !hasInput(f)) return;
  // focusRead is set before the window-focus check, so a later focus event still requests a frame
  // for this reader.
  in.focusRead = true;
  if (!in.windowFocused) return;
  InputEvent ev;
  ev.Kind = InputKeyUp, ev.Key = k, ev.PhysicalKey = physical, ev.Mods = m, ev.PhysicalMods = pressed;
  deliver(f, std::move(ev));
}

void Engine::windowBlur() {
  in.windowFocused = false;
  paintState.get().windowFocused = false;
  hooks::stopTextSelectionDrag(*this);
  // Modifiers and positional keys are cleared so none stays held after blur.
  modsChanged(0);
  in.pressedMods.reset();
  in.byPosition.clear();
  if (State* p = in.pressed) {
    InputEvent ev;
    // A press in progress ends with a synthesized pointer up that has at least one click, and the
    // element is no longer pressed.
    ev.Kind = InputPointerUp, ev.Button = in.pressButton, ev.Clicks = std::max<std::int64_t>(in.pressClicks, 1);
    ev.Mods = in.mods;
    deliver(p, std::move(ev));
    p->pressed = false;
    in.pressed = nullptr;
    requestFrame();
  }
  if (in.focusRead) requestFrame();
}

// ---- The frame cycle's input steps ---------------------------------------------

void Engine::inputStartFrame() {
  // focusRead is reset before routing so each frame tracks its own focus readers.
  in.focusRead = false;
  routeKeys();
}

void Engine::inputEndPass() {
  // Shortcuts delivered in this pass but never taken by their Shortcut call join the unrouted
  // list. settleKeys retries that list against the next build's registrations.
  for (const ShortcutReg& d : in.delivered) in.unrouted.push_back(d);
  in.delivered.clear();
  in.downs.clear();
  // Type-ahead typing and its queued notice last one pass.
  for (State* s : in.notices) s->in.typing = false, s->in.noticeQueued = false;
  in.notices.clear();
}

void Engine::inputEndFrame() {
  settleKeys();
  updateTextInput();
  updateCursor();  // a rebuild may change the cursor under a resting pointer
}

// ---- Queries of geometry and values -------------------------------------------------

namespace ops {

bool InView(Node& n) {
  State* s = n.st;
  if (!s || n.rt->closed()) return false;
  // An element is in view when its state was seen in this or the previous frame and has a non-zero
  // visible size.
  return n.rt->frame() <= s->seen + 1 && s->vw > 0 && s->vh > 0;
}

ui::Rect LayoutBounds(Node& n) {
  State* s = n.st;
  if (!s || n.rt->closed()) return {};
  return {s->x, s->y, s->w, s->h};
}

bool Changed(Node& n) {
  // Each value query finalizes this pass's input write-backs first, so it reads this pass's
  // values.
  finalizeInputs(*n.rt, false);  // this pass's write-backs first
  State* s = n.st;
  if (!s || n.rt->closed() || !s->in.changed) return false;
  n.rt->consume();
  return true;
}

bool Submitted(Node& n) {
  finalizeInputs(*n.rt, false);
  State* s = n.st;
  // Submitted reads without consuming, unlike Changed.
  return s && !n.rt->closed() && s->in.submitted;
}

void SetChanged(Node& n) {
  State* s = n.st;
  if (!s || n.rt->closed()) return;
  changeNotice(*n.rt, *s);
}


}  // namespace ops

}  // namespace detail
}  // namespace velk::ui
