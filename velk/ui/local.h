// Per-element local values: a widget keeps its own per-instance values in
// the element's state, under a key, for as long as the state lives.
#pragma once

#include <memory>
#include <utility>

#include "velk/ui/engine.h"

namespace velk::ui::detail {

template <class T>
inline constexpr char localTag = 0;

// The value of type T kept under key in the node's state, made from init()
// when the state holds none of that type under the key (a value of another
// type is replaced). The reference stays valid while the state lives. The
// node must have a state.
template <class T, class K, class Init>
T& coreLocal(Node& n, const K& key, Init&& init) {
  State& st = *n.st;
  const std::uint64_t h = keyOf(key).h;
  const void* type = &localTag<T>;
  for (State::Local& l : st.locals) {
    if (l.key != h) continue;
    if (l.type != type) l.type = type, l.value = std::make_shared<T>(std::forward<Init>(init)());
    return *static_cast<T*>(l.value.get());
  }
  auto v = std::make_shared<T>(std::forward<Init>(init)());
  T& ref = *v;
  st.locals.push_back({h, type, std::move(v)});
  return ref;
}

}  // namespace velk::ui::detail
