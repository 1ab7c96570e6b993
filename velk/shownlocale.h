// The shown-locale record: which language the application shows, published
// as one immutable record that any thread reads without a lock.
#pragma once

#include <string>
#include <vector>

#include "velk/i18n/i18n.h"

namespace velk {

struct ShownLocale {
  std::string Locale;                  // the canonical tag the application shows
  std::vector<std::string> Preferred;  // the user's languages, canonical, most preferred first
  i18n::Region Region;                 // regional settings
};

// The last published record; null before the first computation. A record
// stays valid for the life of the process.
const ShownLocale* currentShownLocale() noexcept;
// Publishes a new record (the application locale does, on the main thread).
void publishShownLocale(ShownLocale record);

}  // namespace velk
