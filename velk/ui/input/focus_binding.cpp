// Focus bindings: a two-way link between an application variable and which
// element of a set has focus.
#include <algorithm>

#include "base/error.h"
#include "velk/ui/core/engine.h"

namespace velk::ui {

using detail::Engine;
using detail::FocusField;
using detail::FocusMember;
using detail::Node;

namespace detail {

bool enabledNow(Engine& e, Node& n);

namespace {

// The value of the first member met walking up from the focused element.
const FocusMember* memberAtFocus(Engine& e, const std::vector<FocusMember>& members) {
  int steps = 0;
  for (const State* s = e.committed.focused ? e.state(e.committed.focused) : nullptr; s && steps < 4096; ++steps) {
    for (const FocusMember& m : members)
      if (m.id == s->id) return &m;
    s = s->parent ? e.state(s->parent) : nullptr;
  }
  return nullptr;
}

}  // namespace

void Engine::applyFocusBindings() {
  // Bindings no member registered in this pass go: their variable may be gone.
  std::erase_if(in.focusFields, [&](const auto& kv) { return kv.second.epoch != epoch_; });
  for (auto& [ptr, f] : in.focusFields) {
    const FocusType& t = *f.type;
    void* field = ptr;
    if (!t.eq(field, f.last.get())) {
      f.last = t.clone(field), f.wanted = f.last;
      f.pending = !t.zero(field);
      if (t.zero(field)) {
        const FocusMember* m = memberAtFocus(*this, f.committed);
        if (m && !t.zero(m->value.get())) committed.focused = 0, consume();
      }
    }
    if (f.pending) {
      const FocusMember* want = nullptr;
      for (const FocusMember& m : f.members)
        if (t.eq(m.value.get(), f.wanted.get())) {
          want = &m;
          break;
        }
      Node* n = want ? nodeOf(want->element) : nullptr;
      if (!n || n->rt != this || !n->st || closed_ || !enabledNow(*this, *n)) continue;
      if (committed.focused != n->id) committed.focused = n->id, in.blinkStart = host_.now(), consume();
      f.pending = false;
      continue;
    }
    const FocusMember* at = memberAtFocus(*this, f.members);
    if (!at) {
      bool wanted_here = std::any_of(f.members.begin(), f.members.end(),
                                     [&](const FocusMember& m) { return t.eq(m.value.get(), f.wanted.get()); });
      if (!t.zero(f.wanted.get()) && !wanted_here) {
        f.pending = true;  // the wanted element is not built in this pass
        continue;
      }
      // Focus left the set: the variable takes the zero value.
      if (!t.zero(f.last.get())) {
        t.reset(field);
        f.last = t.clone(field), f.wanted = f.last;
        consume();
      }
      continue;
    }
    if (!t.eq(at->value.get(), f.last.get())) {
      t.assign(field, at->value.get());
      f.last = t.clone(field), f.wanted = f.last;
      consume();
    }
  }
}

}  // namespace detail

Element Element::focusBind(void* field, const void* value, const detail::FocusType& type) const {
  Node* n = node();
  if (!n) return *this;
  Engine& e = *n->rt;
  auto [it, made] = e.in.focusFields.try_emplace(field);
  FocusField& f = it->second;
  if (made || f.type != &type) {
    if (!made && f.type != &type) base::Misuse("ui: FocusBind value must match the field type");
    f.type = &type;
    f.last = type.clone(field), f.wanted = f.last;
    f.pending = !type.zero(field);
  }
  if (f.epoch != e.epoch()) f.members.clear(), f.epoch = e.epoch();
  for (const FocusMember& m : f.members)
    if (type.eq(m.value.get(), value)) base::Misuse("ui: FocusBind value bound twice in one window");
  n->flags |= detail::kFocusable;
  f.members.push_back({type.clone(value), *this, n->id});
  return *this;
}

}  // namespace velk::ui
