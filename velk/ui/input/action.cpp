// Actions: callbacks recorded during a pass (click, change, submit,
// shortcuts of elements, handles and the window) and run after the view
// returned, in the same pass.
#include "velk/ui/core/engine.h"

namespace velk::ui {

using detail::Action;
using detail::Engine;
using detail::Node;

namespace detail {

RefState* bindingOf(HandleState& h, Engine& e, bool create);
bool enabledNow(Engine& e, Node& n);

namespace {

// The action's element in this pass, when it qualifies: built, with a
// state, and enabled now and at the last commit.
Node* qualified(Engine& e, const Action& a) {
  Element el = a.element;
  if (a.handle) {
    RefState* r = bindingOf(*a.handle, e, false);
    if (!r) return nullptr;
    el = r->element;
  }
  Node* n = nodeOf(el);
  if (!n || n->rt != &e || !n->st || e.closed() || !enabledNow(e, *n)) return nullptr;
  return n;
}

}  // namespace

void Engine::runPassActions() {
  std::vector<Action>& acts = in.actions;
  // Change and submit notices: every mark is set before any callback runs.
  for (Action& a : acts) {
    a.ready = false;
    if (closing_) break;
    if (a.kind != 1 && a.kind != 2) continue;
    Node* n = qualified(*this, a);
    if (!n) continue;
    StateInput& si = n->st->in;
    a.ready = a.kind == 1 ? si.changed && !si.changeDelivered : si.submitted && !si.submitDelivered;
  }
  for (Action& a : acts) {
    if (!a.ready) continue;
    if (Node* n = qualified(*this, a)) (a.kind == 1 ? n->st->in.changeDelivered : n->st->in.submitDelivered) = true;
  }
  for (std::size_t i = 0; i < acts.size() && !closing_; ++i) {
    if (!acts[i].ready) continue;
    consume();
    acts[i].fn();
  }
  if (!closing_) applyFocusRequests(), applyFocusBindings();
  const std::size_t count = acts.size();
  for (std::size_t i = 0; i < count && !closing_; ++i) {
    Action a = acts[i];
    bool fire = false;
    if (a.kind == 4) {
      fire = public_.Shortcut(a.mods, a.key);
    } else if (a.kind == 0 || a.kind == 3) {
      Node* n = qualified(*this, a);
      if (n) fire = a.kind == 0 ? ops::Clicked(*n) : ops::Shortcut(*n, a.mods, a.key);
    }
    if (!fire) continue;
    consume();
    a.fn();
  }
  in.actions.clear();
}

}  // namespace detail

Element Element::on(std::uint8_t kind, Modifiers mods, ui::Key key, detail::Callback<void()> fn) const {
  Node* n = node();
  if (!n || !fn) return *this;
  if (kind == 0) n->flags |= detail::kClickable;
  Action a;
  a.element = *this, a.kind = kind, a.mods = mods, a.key = key, a.fn = fn;
  n->rt->in.actions.push_back(std::move(a));
  return *this;
}

void Context::onShortcut(ui::Modifiers mods, ui::Key key, detail::Callback<void()> fn) const {
  Engine* e = building();
  if (!e || !fn) return;
  Action a;
  a.mods = mods, a.key = key, a.fn = fn;
  if (e->parent && e->parent != e->root()) {
    a.kind = 3, a.element = e->handle(*e->parent);
  } else {
    a.kind = 4;
  }
  e->in.actions.push_back(std::move(a));
}

ui::Modifiers Context::Modifiers() const {
  Engine* e = building();
  return e ? e->in.mods : 0;
}

void Handle::onShortcut(const Context& c, std::uint8_t mods, std::uint16_t key, const detail::Callback<void()>& fn) {
  Engine* e = detail::engineOf(c);
  if (!e) return;
  Action a;
  a.handle = std::shared_ptr<detail::HandleState>(state_ ? state_ : (state(), state_));
  a.kind = 3, a.mods = mods, a.key = key, a.fn = fn;
  e->in.actions.push_back(std::move(a));
}

}  // namespace velk::ui
