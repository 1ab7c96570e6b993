#include "velk/shownlocale.h"

#include <atomic>
#include <deque>
#include <mutex>

namespace velk {

namespace {

// Readers load one pointer; every record ever published is kept (they change
// only with the user's languages, so few are made), so none dangles.
struct Slot {
  std::atomic<const ShownLocale*> current{nullptr};
  std::mutex mu;
  std::deque<ShownLocale> published;
};

Slot& slot() {
  static Slot* s = new Slot();
  return *s;
}

}  // namespace

const ShownLocale* currentShownLocale() noexcept { return slot().current.load(std::memory_order_acquire); }

void publishShownLocale(ShownLocale record) {
  Slot& s = slot();
  std::lock_guard lock(s.mu);
  s.published.push_back(std::move(record));
  s.current.store(&s.published.back(), std::memory_order_release);
}

}  // namespace velk
