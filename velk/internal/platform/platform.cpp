#include <atomic>
#include <deque>
#include <mutex>

#include "velk/internal/platform/records.h"

namespace velk::platform {

const base::Error& Unsupported() noexcept {
  static const base::Error err = base::Error::New("not supported on this platform").Also(base::ErrUnsupported);
  return err;
}

namespace {

// The current standard texts. Readers load one pointer; every record ever
// published is kept, so a reader's pointer never dangles.
struct TextsRef {
  std::atomic<const Texts*> current{nullptr};
  std::mutex mu;             // guards published
  std::deque<Texts> published;  // stable addresses
};

TextsRef& textsRef() {
  static TextsRef ref;
  return ref;
}

}  // namespace

const Texts* CurrentTexts() noexcept { return textsRef().current.load(std::memory_order_acquire); }

void SetTexts(Texts texts) {
  TextsRef& ref = textsRef();
  std::lock_guard lock(ref.mu);
  ref.published.push_back(std::move(texts));
  ref.current.store(&ref.published.back(), std::memory_order_release);
}

}  // namespace velk::platform
