// The user's languages and region on macOS: the "AppleLanguages"
// preference read and written through Core Foundation's preference
// functions (the application's own list keeps the language chosen for it),
// and the regional locale, first weekday and hour cycle from Foundation's
// current locale, calendar and date-format templates.
#pragma once

#include <string>
#include <vector>

#include "velk/internal/darwin/backend.h"

namespace velk::darwin {

// The "AppleLanguages" list of this application's own domain (own) or of
// every application's: its string items in order, empty when the value is
// missing or not an array.
std::vector<std::string> appleLanguages(Backend& be, bool own);

}  // namespace velk::darwin
