// Value bindings: the pass's value inputs and after-input actions, deferred
// while their control's constructor still runs and applied when it returns.
#include "velk/ui/core/binding.h"

#include "base/log.h"
#include "velk/ui/core/engine.h"

namespace velk::ui::detail {

namespace {

// Ready: every entry when all is set, one registered outside any
// constructor, or one whose constructor has returned.
bool ready(std::int32_t depth, std::int32_t building, bool all) { return all || depth == 0 || depth > building; }

// Nothing deferred can be ready: the deepest waiting entry still waits.
bool nothingReady(const Bindings& b, bool all) { return !all && b.waitDeepest <= b.building; }

// Applies one value input. A submit raised outside a frame is delivered first, and only if the
// element is still live and enabled. Then a pending change notice, then the node's write-back.
// Nodes without a write-back or a state are ignored.
void apply(Engine& e, Node& n) {
  if (!n.valueInput || !n.st) return;
  State& st = *n.st;
  if (st.bind.pendingSubmit) {
    st.bind.pendingSubmit = false;
    if (live(n) && enabled(n)) submitNotice(e, st);
  }
  if (st.in.pendingChange) {
    st.in.pendingChange = false;
    changeNotice(e, st);
  }
  n.valueInput(n);
}

// An after-input action runs only while its node is live and enabled; otherwise it is dropped, not
// deferred.
void run(const InputAction& a) {
  if (!a.node || !live(*a.node) || !enabled(*a.node)) return;
  a.fn();
}

// Walks a waiting list, running the entries now ready and keeping the rest
// in order; returns the deepest depth left waiting.
template <class Entry, class F>
std::int32_t walkWaiting(std::vector<std::size_t>& waiting, const std::vector<Entry>& list, std::int32_t building,
                         bool all, F&& f) {
  // Compacts the list in place: kept indexes slide down to keep in their old order, and deepest
  // stays 0 when every entry ran.
  std::int32_t deepest = 0;
  std::size_t keep = 0;
  for (std::size_t i = 0; i < waiting.size(); ++i) {
    const std::size_t at = waiting[i];
    if (ready(list[at].building, building, all)) {
      f(at);
    } else {
      deepest = std::max(deepest, list[at].building);
      waiting[keep++] = at;
    }
  }
  waiting.resize(keep);
  return deepest;
}

}  // namespace

// Also resets the constructor depth and the waiting-depth summary, so nothing from the previous
// pass counts as waiting.
void beginBindings(Bindings& b) {
  b.inputs.clear(), b.afterInputs.clear(), b.waitingInputs.clear(), b.waitingActions.clear();
  b.inputAt = b.afterInputAt = 0;
  b.waitDeepest = 0;
  b.building = 0;
}

// Lowers the constructor depth, then finalizes only when there are unvisited entries or a waiting
// entry may now be ready. Example: an entry registered at depth 2 waits while building is 2; after
// this call lowers building to 1, waitDeepest 2 > 1, so the entry is applied.
void endBuild(Engine& e) {
  Bindings& b = e.binds;
  if (b.building > 0) --b.building;
  const bool fresh = b.inputAt < b.inputs.size() || b.afterInputAt < b.afterInputs.size();
  const bool waiting = !b.waitingInputs.empty() || !b.waitingActions.empty();
  if (fresh || (waiting && !nothingReady(b, false))) finalizeInputs(e, false);
}

void finalizeInputs(Engine& e, bool all) {
  Bindings& b = e.binds;
  // A write-back or action may run a nested constructor whose endBuild calls back in here, so
  // reentry is refused. The Clear destructor resets the flag on every exit.
  if (b.applyingInputs) return;
  b.applyingInputs = true;
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{b.applyingInputs};

  // While the deepest waiting depth is still being built, no waiting entry can be ready, so the
  // lists are only scanned to recompute deepest.
  const bool walk = !nothingReady(b, all);
  std::int32_t deepest = 0;
  // Indexes, not references: a write-back may register more entries.
  if (walk) {
    deepest = walkWaiting(b.waitingInputs, b.inputs, b.building, all,
                          [&](std::size_t at) { apply(e, *b.inputs[at].n); });
  } else {
    for (std::size_t at : b.waitingInputs) deepest = std::max(deepest, b.inputs[at].building);
  }
  // The size is read again on each step, so entries a write-back registers are visited in this
  // same call.
  for (; b.inputAt < b.inputs.size(); ++b.inputAt) {
    const ValueInput v = b.inputs[b.inputAt];
    if (ready(v.building, b.building, all)) {
      apply(e, *v.n);
    } else {
      b.waitingInputs.push_back(b.inputAt), deepest = std::max(deepest, v.building);
    }
  }
  // Actions run after all value inputs, so an action sees the variables written back in this call.
  if (walk) {
    deepest = std::max(deepest, walkWaiting(b.waitingActions, b.afterInputs, b.building, all,
                                            [&](std::size_t at) { run(b.afterInputs[at]); }));
  } else {
    for (std::size_t at : b.waitingActions) deepest = std::max(deepest, b.afterInputs[at].building);
  }
  for (; b.afterInputAt < b.afterInputs.size(); ++b.afterInputAt) {
    const InputAction a = b.afterInputs[b.afterInputAt];
    if (ready(a.building, b.building, all)) {
      run(a);
    } else {
      b.waitingActions.push_back(b.afterInputAt), deepest = std::max(deepest, a.building);
    }
  }
  // Tells endBuild and the next call how deep the still-waiting entries are.
  b.waitDeepest = deepest;
  // Delivers the change and submit notices queued during this call.
  if (!e.in.notices.empty()) e.consume();
}

void registerValueInput(Node& n, WriteBack fn) {
  Bindings& b = n.rt->binds;
  // Only a node's first registration adds a list entry; later ones just replace the function, so
  // the node is applied once.
  if (!n.valueInput) b.inputs.push_back({&n, b.building});
  n.valueInput = fn;
}

void registerAction(Node& n, Callback<void()> fn) {
  Bindings& b = n.rt->binds;
  b.afterInputs.push_back({&n, fn, b.building});
}

namespace {
// Inside a frame, sets the flag and clears its delivered mark, then queues the state on the
// engine's notice list at most once, guarded by noticeQueued.
template <bool StateInput::*flag, bool StateInput::*delivered>
void notice(Engine& e, State& st) {
  if (e.inFrame()) {
    st.in.*flag = true, st.in.*delivered = false;
    e.noteInput(&st);  // the flag lasts for the rest of this pass
    if (!st.in.noticeQueued) st.in.noticeQueued = true, e.in.notices.push_back(&st);
  }
}
}  // namespace

void changeNotice(Engine& e, State& st) {
  if (e.closed()) return;
  // Outside a frame the change is parked in pendingChange, and apply delivers it at the element's
  // next write-back.
  if (!e.inFrame()) {
    st.in.pendingChange = true;
    return;
  }
  notice<&StateInput::changed, &StateInput::changeDelivered>(e, st);
}

void submitNotice(Engine& e, State& st) {
  if (e.closed()) return;
  if (!e.inFrame()) {
    st.bind.pendingSubmit = true;
    return;
  }
  notice<&StateInput::submitted, &StateInput::submitDelivered>(e, st);
}

bool live(const Node& n) { return n.rt && n.st && !n.rt->closed(); }

// Walks up from the node through every parent in this pass, then checks the flags of the state's
// last commit.
bool enabled(const Node& n) {
  for (const Node* p = &n; p; p = p->parent)
    if (p->flags & kDisabled) return false;
  return !(n.st && (n.st->flags & kDisabled));
}

void toggleInput(Node& n) {
  if (!ops::Clicked(n)) return;
  State& st = *n.st;
  // any_cast on a pointer gives null when the binding holds no bool*. The binding is then set to a
  // null bool*, and the function returns without a notice.
  bool** bound = std::any_cast<bool*>(&st.bind.valueBinding);
  if (!bound) {
    st.bind.valueBinding = static_cast<bool*>(nullptr);
    return;
  }
  // A null bound pointer means there is no variable: the click changes nothing and raises no
  // notice.
  if (!*bound) return;
  **bound = !**bound;
  changeNotice(*n.rt, st);
}

}  // namespace velk::ui::detail
