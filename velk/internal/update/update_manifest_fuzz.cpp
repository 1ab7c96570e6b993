// Any text either decodes as a manifest or fails cleanly; a decoded manifest
// written back reads again to the same fields.
#include "cmake/fuzz/fuzz.h"
#include "velk/internal/update/update.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto m = velk::update::DecodeManifest(fuzz::Text(data, size));
  if (!m) {
    FUZZ_CHECK(!m.error().Text().empty());
    return 0;
  }
  auto again = velk::update::DecodeManifest(base::json::Marshal(*m));
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(again->Version == m->Version && again->URL == m->URL && again->Size == m->Size &&
             again->Signature == m->Signature && again->Deltas.size() == m->Deltas.size() &&
             again->Previous.size() == m->Previous.size());
  for (const auto& d : m->Deltas) FUZZ_CHECK(again->Delta(d.From) != nullptr);
  (void)velk::update::Compare(m->Version, again->Version);
  FUZZ_CHECK(velk::update::Compare(m->Version, again->Version) == 0);
  return 0;
}
