/*
 * Keeps the shared unsupported error and a process-wide Published slot of standard texts, which
 * SetTexts writes and CurrentTexts reads.
 */
#include <utility>

#include "velk/internal/platform/published.h"
#include "velk/internal/platform/records.h"

namespace velk::platform {

const base::Error& Unsupported() noexcept {
  static const base::Error err = base::Error::New("not supported on this platform").Also(base::ErrUnsupported);
  return err;
}

namespace {

// The current standard texts.
Published<Texts>& textsSlot() {
  // Allocated once and never deleted, so published records stay valid even during static
  // destruction.
  static auto* t = new Published<Texts>();
  return *t;
}

}  // namespace

const Texts* CurrentTexts() noexcept { return textsSlot().Current(); }

void SetTexts(Texts texts) { textsSlot().Publish(std::move(texts)); }

}  // namespace velk::platform
