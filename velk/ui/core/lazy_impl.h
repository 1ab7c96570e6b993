// The members of detail::Lazy, for the file that completes its record type
// and instantiates them there: template class Lazy<T>;
#pragma once

#include <memory>
#include <utility>

#include "velk/ui/core/engine.h"

namespace velk::ui::detail {

template <class T>
Lazy<T>& Lazy<T>::operator=(Lazy&& o) noexcept {
  p_ = std::move(o.p_);
  return *this;
}
template <class T>
Lazy<T>::Lazy() noexcept = default;
template <class T>
Lazy<T>::~Lazy() = default;
template <class T>
T& Lazy<T>::get() {
  if (!p_) p_ = std::make_unique<T>();
  return *p_;
}

}  // namespace velk::ui::detail
