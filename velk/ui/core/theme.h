// The default theme's adaptation to the system preferences.
#pragma once

#include "velk/internal/platform/records.h"
#include "velk/ui/ui.h"

namespace velk::ui::detail {

// Adapts the theme in place: the user's accent with shades derived from it,
// stronger contrast, and the text scale.
void follow(Theme& t, const Preferences& p);
// The host's preferences record as the toolkit keeps it: the accent without
// extended components, and a text scale that is always positive and finite.
Preferences preferencesOf(const platform::Preferences& p);

}  // namespace velk::ui::detail
