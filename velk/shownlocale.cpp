/*
 * Keeps one process-wide published slot of ShownLocale records; both reads and publishes go
 * through it.
 */
#include "velk/shownlocale.h"

#include <utility>

#include "velk/internal/platform/published.h"

namespace velk {

namespace {

platform::Published<ShownLocale>& slot() {
  // Heap-allocated and never deleted, so it outlives static destruction.
  static auto* s = new platform::Published<ShownLocale>();
  return *s;
}

}  // namespace

const ShownLocale* currentShownLocale() noexcept { return slot().Current(); }

void publishShownLocale(ShownLocale record) { slot().Publish(std::move(record)); }

}  // namespace velk
