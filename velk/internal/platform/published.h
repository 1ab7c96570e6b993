// A value published as a sequence of immutable records: one writer at a time
// publishes a new record, any thread reads the current one without a lock.
// Every record ever published is kept (they change rarely: with the user's
// languages), so a reader's pointer never dangles.
#pragma once

#include <atomic>
#include <deque>
#include <mutex>
#include <utility>

namespace velk::platform {

template <class T>
class Published {
 public:
  // The last published record; null before the first.
  const T* Current() const noexcept { return current_.load(std::memory_order_acquire); }
  void Publish(T record) {
    std::lock_guard lock(mu_);
    records_.push_back(std::move(record));
    current_.store(&records_.back(), std::memory_order_release);
  }

 private:
  std::atomic<const T*> current_{nullptr};
  std::mutex mu_;           // guards records_
  std::deque<T> records_;   // stable addresses
};

}  // namespace velk::platform
