// Package icons: the application's twenty icons, small SVG documents carried
// inside the program (24 × 24, stroked in the current colour). Views ask for
// an icon by name every frame; each document is parsed once and the parsed
// form handed out from then on.
//
//   ui::Icon(c, icons::Get("moon")).FontSize(16);
#pragma once

#include <array>
#include <cstddef>
#include <string_view>

namespace velk::ui {
class SVG;
}

namespace app::icons {

// The names, in file order.
inline constexpr std::array<std::string_view, 20> kNames = {
    "arrow-left", "arrow-right", "arrow-up", "bell",    "check",   "chevron-down", "corner-down-right",
    "external-link", "history", "maximize-2", "minimize-2", "minus", "moon", "network",
    "palette", "plus", "scan", "search", "sun", "x"};

// The parsed icon of that name, never released; any thread may ask. An
// unknown name, or a document that does not parse, stops the program: the
// names are fixed in the views.
const velk::ui::SVG* Get(std::string_view name);

// How many documents were parsed so far.
std::size_t parsed();

}  // namespace app::icons
