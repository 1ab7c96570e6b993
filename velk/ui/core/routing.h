// The input routing's records: what nodes, states and the engine keep for
// pointer, keyboard, focus and text input. Included by engine.h.
#pragma once

#include <array>
#include <memory>
#include <optional>
#include <cstdint>
#include <string>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "base/time.h"
#include "velk/internal/platform/access.h"
#include "velk/internal/scene/affine.h"
#include "velk/ui/core/events.h"
#include "velk/ui/ui.h"

namespace velk::ui::detail {

struct State;

using InputFn = Callback<bool(const InputEvent&)>;

// One movement sample of a press: time and the offsets since the press.
struct DragSample {
  base::Time at;
  float x = 0, y = 0, wx = 0, wy = 0;
};

// The movement of one press: local and window offsets since the press, and
// a ring of the last 8 samples for release velocities.
struct DragTrack {
  float x = 0, y = 0, ox = 0, oy = 0, wx = 0, wy = 0;
  bool far = false;  // moved 4 points or more from the press point
  std::array<DragSample, 8> samples{};
  int n = 0, last = 0;

  void start(float wx0, float wy0, base::Time t);
  void move(float dx, float dy, float dwx, float dwy, base::Time t);
  // Local then window velocities in points per second at time t.
  std::array<float, 4> velocities(base::Time t) const;
};

struct KeyPress {
  Modifiers mods = 0;
  Key key = 0;
};

// One shortcut registration; id 0 is the window's.
struct ShortcutReg {
  std::uint64_t id = 0;
  Modifiers mods = 0;
  Key key = 0;
  bool overlay = false;
  std::int32_t serial = 0;
  bool retried = false;
};

// Text, marked text, an edit command or a key for an editor.
struct EditEvent {
  std::uint8_t kind = 0;  // 0 key, 1 committed text, 2 marked text, 3 command
  Modifiers mods = 0;
  Key key = 0;
  std::string text;
  std::int64_t caret = 0;
  bool replace = false;
  std::int64_t from = 0, to = 0;
};

// What a node says about input in one pass.
struct NodeInput {
  InputFn fn;
  ui::Rect caret;
  bool takesText = false, noIME = false, groupSelects = false;
  std::uint8_t focusGroup = 0;  // orientation bits: 1 horizontal, 2 vertical
};

// What a state keeps for input between frames.
struct StateInput {
  InputFn handler;              // valid while handlerEpoch is the engine's pass
  std::uint64_t handlerEpoch = 0;
  ui::Rect caret;
  bool takesText = false, noIME = false;
  std::uint64_t scope = 0;      // the modal element it was committed in
  Modifiers pressMods = 0;
  float pressX = 0, pressY = 0;
  DragTrack drag;
  float releaseVX = 0, releaseVY = 0, releaseWX = 0, releaseWY = 0;
  scene::Affine world;          // layout space to the window
  scene::Affine inv;            // the inverse, when world is set and invertible
  bool invOK = true;
  bool roundClip = false;       // under a clip with rounded corners
  std::string typed;            // type-ahead text
  base::Time typedAt;
  bool typing = false, noticeQueued = false;
  bool changed = false, changeDelivered = false, submitted = false, submitDelivered = false,
       pendingChange = false;
};

struct Core;

// One binding of a handle in one window.
struct RefState {
  std::weak_ptr<Core> window;
  Element element;        // bound in the latest pass
  std::uint64_t id = 0;   // as of the last applied pass
  bool requested = false;  // a focus request waits
};

struct HandleState {
  std::vector<RefState> bindings;
  bool pending = false;  // focus asked for before any binding
};

// One callback recorded in a pass.
struct Action {
  Element element;
  std::shared_ptr<HandleState> handle;
  std::weak_ptr<Core> window;
  std::uint8_t kind = 0;  // 0 click, 1 change, 2 submit, 3 element shortcut, 4 window shortcut
  Modifiers mods = 0;
  Key key = 0;
  Callback<void()> fn;
  bool ready = false;
};

// A variable whose value says which element of a set has focus.
struct FocusMember {
  std::shared_ptr<void> value;
  Element element;
  std::uint64_t id = 0;
};
struct FocusField {
  const FocusType* type = nullptr;
  std::shared_ptr<void> last, wanted;
  bool pending = false;
  std::uint64_t epoch = 0;  // the pass whose members these are
  std::vector<FocusMember> members, committed;
};

struct GroupInfo {
  std::uint8_t orient = 0;
  bool rtl = false, selects = false;
  std::uint64_t checked = 0;
};

// The engine's input fields.
struct Routing {
  Modifiers mods = 0;
  // The modifier keys as pressed with the last pointer event, where the
  // platform lays `mods` out otherwise (InputEvent::PhysicalMods).
  std::optional<Modifiers> pressedMods;
  std::vector<Key> byPosition;  // physical keys routed by position, still down
  bool windowFocused = true, focusRead = false;
  struct {
    std::uint64_t id = 0, prev = 0;
    std::int64_t base = 0;
  } lastPress;
  base::Time blinkStart;
  std::vector<State*> chain;    // the hover list's alternate storage
  State* pressed = nullptr;
  std::int64_t pressButton = 0, pressClicks = 0;
  std::uint64_t pressDragger = 0;
  std::vector<std::uint64_t> downs;  // presses that began since the last pass
  std::vector<KeyPress> keys, retried;
  std::vector<ShortcutReg> delivered, unrouted;
  std::vector<std::uint64_t> focusChain;
  std::unordered_map<std::uint64_t, GroupInfo> groups;
  std::unordered_map<std::uint64_t, std::uint64_t> memberOf, groupLast;
  platform::TextInputState ime;
  std::vector<State*> notices;
  std::vector<Action> actions;                     // of the pass, in order
  std::vector<std::weak_ptr<HandleState>> refs;    // handles bound in this window
  std::unordered_map<void*, FocusField> focusFields;
};

class Engine;
struct Node;

// The element queries of input (pointer.cpp, keyboard.cpp, focus.cpp).
namespace ops {
bool Clicked(Node& n);
std::int64_t Clicks(Node& n);
bool DoubleClicked(Node& n);
bool RightClicked(Node& n);
Modifiers ClickModifiers(Node& n);
bool Hovered(Node& n);
bool Pressed(Node& n);
std::tuple<float, float, bool> PointerPosition(Node& n);
std::tuple<float, float, bool> Dragged(Node& n);
std::tuple<float, float> DragVelocity(Node& n);
std::tuple<float, float, bool> DragEnded(Node& n);
bool Shortcut(Node& n, Modifiers mods, Key key);
bool OverlayShortcut(Node& n, Modifiers mods, Key key);
bool PressedOutside(Node& n);
bool Focused(Node& n);
bool FocusVisible(Node& n);
bool FocusWithin(Node& n);
void Focus(Node& n);
void AutoFocus(Node& n);
void FocusGroup(Node& n, Orientation o);
void TextCaret(Node& n, ui::Rect r);
void InputMethod(Node& n, bool on);
bool InView(Node& n);
ui::Rect LayoutBounds(Node& n);
bool Changed(Node& n);
bool Submitted(Node& n);
void SetChanged(Node& n);
}  // namespace ops

// Calls into work built elsewhere (scrolling, value drags, the editor, the
// static text selection, menus, web views). Each answers "not taken" until
// the work that owns it fills it in input_hooks.cpp.
namespace hooks {
// Scrolling: the wheel, scrollbar presses and drags, keyboard scrolling,
// bringing an element into view.
bool scrollWheel(Engine& e, float dx, float dy, bool precise, Modifiers m);
bool scrollbarPress(Engine& e, float x, float y);
bool scrollbarDragging(Engine& e);
void scrollbarMove(Engine& e, float x, float y);
bool scrollbarRelease(Engine& e);
bool scrollKey(Engine& e, Modifiers m, Key k);
void reveal(Engine& e, std::uint64_t id);
// Value drags and draggables.
bool dragCancel(Engine& e);
void dragMove(Engine& e, float x, float y);
bool dragEnd(Engine& e);
std::uint64_t pressDragger(Engine& e, const std::vector<State*>& chain);
bool draggableDeclared(Engine& e, const State* s);
// The text editor of an element.
bool hasEditor(const State* s);
bool editorReadOnly(const State* s);
bool editorHasTextKey(const State* s);
bool editorWants(Engine& e, State* s, Modifiers m, Key k);
bool editorTextKey(Engine& e, State* s, Modifiers m, Key k);
void editorPress(Engine& e, State* s, float x, float y, std::int64_t clicks, std::int64_t button, Modifiers m);
void editorRelease(Engine& e, State* s);
void editorQueue(Engine& e, State* s, EditEvent ev);
void editorSelectAll(Engine& e, State* s);
std::shared_ptr<platform::TextInputClient> textClient(Engine& e, State* s);
std::optional<platform::RectF> textCaret(Engine& e, State* s);
void textReplace(Engine& e, State* s, const EditEvent& ev);
void textSetMarked(Engine& e, State* s, const EditEvent& ev, std::int64_t utf16_caret);
// The static text selection.
bool textSelectionKey(Engine& e, Modifiers m, Key k);
bool textSelectionCommand(Engine& e, const std::string& name);
bool textSelectionPress(Engine& e, State* s, float x, float y, std::int64_t clicks, Modifiers m);
bool textSelectionDragging(Engine& e);
void moveTextSelection(Engine& e, float x, float y);
void stopTextSelectionDrag(Engine& e);
// Menus and context menus.
bool menuKey(Engine& e, State* s);
bool openMenuButton(Engine& e, State* s);
bool menuPress(Engine& e, State* s, float x, float y);
bool menuRelease(Engine& e);
// The static text selection as menus reach it: a secondary press on
// selectable text, where the static text under the point may become the
// target (true: the selection took the press, keeping or collapsing itself);
// and whether the selection in the scope of s is non-empty (none when the
// selection does not live in that scope).
bool textSelectionMenu(Engine& e, State*& target, float x, float y);
std::optional<bool> textSelectionSelected(Engine& e, const State& s);
// Web views inside content.
void tabIntoWebView(Engine& e, State* s, bool backward);
}  // namespace hooks

}  // namespace velk::ui::detail
