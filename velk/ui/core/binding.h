// Value bindings: controls bound to program variables (a checkbox's bool, a
// text input's string, a list's selection) write the user's changes back
// during the build pass, as soon as the control's constructor returns, and
// raise change and submit notices that make the frame build once more.
#pragma once

#include <any>
#include <cstdint>
#include <vector>

#include "velk/ui/ui.h"

namespace velk::ui::detail {

struct Node;
struct State;
class Engine;

// A write-back: applies a control's pending change to the program's variable.
using WriteBack = void (*)(Node& n);

struct ValueInput {
  Node* n = nullptr;
  std::int32_t building = 0;  // constructor depth at registration; 0 outside any
};

struct InputAction {
  Node* node = nullptr;
  Callback<void()> fn;  // stored in the pass's arena
  std::int32_t building = 0;
};

// The engine's bindings of the current build pass. The lists keep their
// storage from pass to pass.
struct Bindings {
  std::vector<ValueInput> inputs;
  std::size_t inputAt = 0;  // first entry of inputs not yet visited
  std::vector<InputAction> afterInputs;
  std::size_t afterInputAt = 0;
  std::vector<std::size_t> waitingInputs, waitingActions;  // deferred indexes
  std::int32_t waitDeepest = 0;  // deepest recorded depth among the waiting
  std::int32_t building = 0;     // element constructors running
  bool applyingInputs = false;
};

// What a state keeps of its binding across passes.
struct BindingState {
  bool pendingSubmit = false;  // a submit raised outside a frame
  std::any valueBinding;       // the binding (a toggle's bool*)
};

// Empties the pass's lists; called as each build pass begins.
void beginBindings(Bindings& b);
// Called by every element constructor as it ends.
void endBuild(Engine& e);
// Applies the ready value inputs, then the ready actions; with all set every
// entry is ready. Does not re-enter itself.
void finalizeInputs(Engine& e, bool all);
// Registers the node's write-back for this pass (a second registration only
// replaces the function).
void registerValueInput(Node& n, WriteBack fn);
// Registers an action run after this pass's value inputs, while its element
// is live and enabled.
void registerAction(Node& n, Callback<void()> fn);
// The change and submit notices of a state: raised now inside a frame,
// pending until the element's next write-back outside one.
void changeNotice(Engine& e, State& st);
void submitNotice(Engine& e, State& st);
// The element exists in an open window with state; no node from it to the
// root is disabled in this pass, nor its state in the last commit.
bool live(const Node& n);
bool enabled(const Node& n);
// The toggle's write-back: a click since the previous pass inverts the bound
// bool and raises the change notice.
void toggleInput(Node& n);

}  // namespace velk::ui::detail
