// Handles and focus requests: a handle's bindings per window, requests
// that wait until their element is built and enabled, and the queries.
#include <algorithm>

#include "base/error.h"
#include "velk/ui/core/engine.h"

namespace velk::ui {

using detail::Engine;
using detail::HandleState;
using detail::Node;
using detail::RefState;

namespace detail {

namespace {

// The engine behind a window core when the window is open.
Engine* openEngine(const std::shared_ptr<Core>& core) {
  // A window counts as open only when its core exists and is not closed, and it has an engine that
  // is not closed; otherwise this returns null.
  if (!core || core->closed || !core->engine || core->engine->closed()) return nullptr;
  return core->engine;
}

// Used with erase_if: a binding is dropped when its window's core has expired or the window is no
// longer open.
bool closedBinding(const RefState& r) { return !openEngine(r.window.lock()); }

}  // namespace

// The handle's binding in e's window; made when asked to create. Bindings
// of closed windows are dropped first: they do nothing, and a long-lived
// handle bound in windows that come and go would otherwise grow forever.
RefState* bindingOf(HandleState& h, Engine& e, bool create) {
  std::erase_if(h.bindings, closedBinding);
  // A window holds at most one binding per handle, because a binding is only created after this
  // search finds none.
  for (RefState& r : h.bindings)
    if (r.window.lock() == e.core()) return &r;
  if (!create || e.closed()) return nullptr;
  RefState& r = h.bindings.emplace_back();
  // A request made by Handle::Focus() while the handle had no binding is handed to the first
  // binding created, then cleared, so only one window takes it.
  r.window = e.core(), r.requested = h.pending;
  h.pending = false;
  return &r;
}

// Enabled means the engine's disabledNow says no and the element's committed state lacks
// kDisabled. A node whose flag has not yet been committed as enabled still counts as disabled.
bool enabledNow(Engine& e, Node& n) { return !e.disabledNow(n) && !(n.st->flags & kDisabled); }

// For each live handle registered with this window, finds this window's binding and refreshes its
// id from the element bound in the current pass. It then applies a pending request only when the
// node belongs to this engine, has state, the window is open and the node is enabled. An
// unsatisfied request stays set and is retried on the next call.
void Engine::applyFocusRequests() {
  std::erase_if(in.refs, [](const std::weak_ptr<HandleState>& ref) { return ref.expired(); });
  for (const std::weak_ptr<HandleState>& ref : in.refs) {
    std::shared_ptr<HandleState> hs = ref.lock();
    if (!hs) continue;
    RefState* r = nullptr;
    for (RefState& b : hs->bindings)
      if (b.window.lock() == core_) r = &b;
    if (!r) continue;
    Node* n = nodeOf(r->element);
    // The id is refreshed even without a request, so Focused, FocusWithin and Bounds read the
    // latest bound element.
    if (n && n->rt == this) r->id = n->id;
    if (!r->requested) continue;
    if (!n || n->rt != this || !n->st || closed_ || !enabledNow(*this, *n)) continue;
    r->id = n->id, r->requested = false;
    // The blink start reset and consume() happen only when focus actually moves to a different
    // element.
    if (committed.focused != n->id) {
      committed.focused = n->id;
      in.blinkStart = host_.now();
      consume();
    }
  }
}

}  // namespace detail

HandleState& Handle::state() {
  if (!state_) state_ = std::make_shared<HandleState>();
  return *state_;
}

// A stale element, whose node is null, is returned unchanged and creates no binding. fresh is
// computed before bindingOf because bindingOf creates the binding. The handle is then pushed into
// e.in.refs only on its first binding in this window, so applyFocusRequests visits it.
Element Element::Bind(Handle& h) const {
  Node* n = node();
  if (!n) return *this;
  Engine& e = *n->rt;
  HandleState& hs = h.state();
  bool fresh = std::none_of(hs.bindings.begin(), hs.bindings.end(),
                            [&](const RefState& r) { return r.window.lock() == e.core(); });
  RefState* r = detail::bindingOf(hs, e, true);
  if (!r) return *this;
  if (fresh) e.in.refs.push_back(h.state_);
  // Binding the same node again is accepted. A different node still reachable through this
  // window's stored element stops the program with Misuse.
  if (Node* old = detail::nodeOf(r->element); old && old != n) {
    base::Misuse("ui: Handle bound to two controls in one build");
  }
  r->element = *this;
  return *this;
}

// May create this window's binding before any Bind, registers the handle if it is not yet listed,
// and marks the request. Outside a frame, changed() is called so that a frame runs and applies the
// request.
void Handle::Focus(const Context& c) {
  auto core = c.core_;
  Engine* e = detail::openEngine(core);
  if (!e) return;
  RefState* r = detail::bindingOf(state(), *e, true);
  if (!r) return;
  bool fresh = std::none_of(e->in.refs.begin(), e->in.refs.end(),
                            [&](const std::weak_ptr<HandleState>& w) { return w.lock() == state_; });
  if (fresh) e->in.refs.push_back(state_);
  r->requested = true;
  if (!e->inFrame()) e->changed();
}

// Drops the bindings of closed windows first. More than one remaining binding stops with Misuse.
// With none, the request is parked in pending for the next binding made. With one, the request is
// marked only if that window is open.
void Handle::Focus() {
  HandleState& hs = state();
  std::erase_if(hs.bindings, detail::closedBinding);
  if (hs.bindings.size() > 1) base::Misuse("ui: Handle.Focus needs a Context when bound in several windows");
  if (hs.bindings.empty()) {
    hs.pending = true;
    return;
  }
  RefState& r = hs.bindings.front();
  Engine* e = detail::openEngine(r.window.lock());
  if (!e) return;
  r.requested = true;
  if (!e->inFrame()) e->changed();
}

// Clears only this window's request, and never creates a binding.
void Handle::CancelFocus(const Context& c) {
  Engine* e = detail::openEngine(c.core_);
  if (!e || !state_) return;
  if (RefState* r = detail::bindingOf(*state_, *e, false)) r->requested = false;
}

// Clears the parked request and the request in every window.
void Handle::CancelFocus() {
  if (!state_) return;
  state_->pending = false;
  for (RefState& r : state_->bindings) r.requested = false;
}

namespace {

// Sets *out only when the window is open. Returns this window's existing binding without creating
// one, so callers read e only after checking that r is non-null.
const RefState* found(const std::shared_ptr<HandleState>& s, const std::shared_ptr<detail::Core>& core,
                      Engine** out) {
  Engine* e = detail::openEngine(core);
  if (!e || !s) return nullptr;
  *out = e;
  return detail::bindingOf(*s, *e, false);
}

}  // namespace

bool Handle::Focused(const Context& c) const {
  Engine* e = nullptr;
  const RefState* r = found(state_, c.core_, &e);
  // An id of 0 means no element of this window was ever bound. Reading focus sets focusRead. The
  // answer is also false while the window itself lacks focus.
  if (!r || r->id == 0 || e->committed.focused != r->id) return false;
  e->in.focusRead = true;
  return e->in.windowFocused;
}

bool Handle::FocusWithin(const Context& c) const {
  Engine* e = nullptr;
  const RefState* r = found(state_, c.core_, &e);
  if (!r || r->id == 0) return false;
  // Walks from the focused element up through its parents, stopping after 4096 steps. Unlike
  // Focused, this ignores whether the window has focus.
  int steps = 0;
  for (const detail::State* s = e->committed.focused ? e->state(e->committed.focused) : nullptr; s && steps < 4096;
       ++steps) {
    if (s->id == r->id) return true;
    s = s->parent ? e->state(s->parent) : nullptr;
  }
  return false;
}

Rect Handle::Bounds(const Context& c) const {
  Engine* e = nullptr;
  const RefState* r = found(state_, c.core_, &e);
  const detail::State* s = r && r->id ? e->state(r->id) : nullptr;
  // The box from the last commit, or the zero Rect when the element has no committed state.
  return s ? Rect{s->x, s->y, s->w, s->h} : Rect{};
}

Element Handle::Resolve(const Context& c) const {
  Engine* e = nullptr;
  const RefState* r = found(state_, c.core_, &e);
  // The stored element is returned only while its node can still be found; otherwise the zero
  // Element is returned.
  return r && detail::nodeOf(r->element) ? r->element : Element{};
}

Element Context::Resolve(const Handle& h) const { return h.Resolve(*this); }

}  // namespace velk::ui
