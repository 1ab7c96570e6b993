// The font families windows can set their texts in.
#pragma once

#include <string>
#include <vector>

namespace velk::ui {

// One font family a text can be set in.
struct FontFamily {
  std::string Name;
  bool Monospaced = false;
  bool Registered = false;  // from fonts the application registered
  friend bool operator==(const FontFamily&, const FontFamily&) = default;
};

// The application's registered families, then the installed ones, in the
// text system's order. Listed once per text system; any thread.
std::vector<FontFamily> FontFamilies();

}  // namespace velk::ui
