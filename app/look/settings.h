// The appearance settings of a user, kept in "appearance.json" of the
// settings folder.
#pragma once

#include <string>

#include "base/error.h"

namespace app::look {

// Which theme to use in light and in dark appearance, three font families
// and the terminals' font size. Names are stored as given and matched
// exactly.
struct Settings {
  std::string Theme;      // "theme": used while the system appearance is light
  std::string ThemeDark;  // "theme-dark": used while it is dark
  std::string FontUI;     // "font-ui", left out when empty: interface family; empty: the theme's
  std::string FontName;   // "font-name", left out when empty: Member names; empty: the theme's
  std::string FontMono;   // "font-mono", left out when empty: monospaced; empty: the theme's, else "monospace"
  float FontSize = 0;     // "font-size", left out when 0: terminal font size, points

  // Writes "appearance.json" in `dir` (made with its parents, 0755), whole
  // or not at all. No folder (no home folder was found) is an error.
  base::Error Save(const std::string& dir) const;
  friend bool operator==(const Settings&, const Settings&) = default;
};

// "轻灰" in light appearance, "轻灰·夜" in dark, no font families, 13 points.
Settings DefaultSettings();

// The settings folder: "tavro-team" in $XDG_CONFIG_HOME when that is set and
// not empty, else in ~/.config; empty when no home folder is known.
std::string ConfigDir();

// The settings of `dir`: the defaults, with what a readable "appearance.json"
// validly supplies (member names matched regardless of case). A font size
// not above 0 reads as 13; others are kept within 6 to 72.
Settings LoadSettings(const std::string& dir);

// The user's configuration folder ($XDG_CONFIG_HOME when set and not empty,
// else ~/.config), or empty when neither it nor a home folder is known.
std::string configHome();

}  // namespace app::look
