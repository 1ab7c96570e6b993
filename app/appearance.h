// The appearance panel's small pieces, shared with its tests and benchmark.
#pragma once

#include <string>
#include <string_view>

#include "app/look/theme.h"
#include "velk/ui/ui.h"

namespace app {

// Whether `name` contains the query trimmed of surrounding white space, both
// in lower case; an empty query matches every name.
bool matches(std::string_view name, std::string_view query);
// A search field editing `text`, with the placeholder.
velk::ui::Element search(velk::ui::Context& c, std::string* text, std::string_view placeholder);
// A w × h miniature of theme `t`, in its own colours.
velk::ui::Element swatch(velk::ui::Context& c, const look::Theme& t, float w, float h);

}  // namespace app
