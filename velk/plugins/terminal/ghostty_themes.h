// The Ghostty terminal's themes: files in Ghostty's theme format in the
// user's Ghostty theme folder ("ghostty/themes" of the configuration
// folder), and the published collection built into the program.
//
//   base::Result<terminal::Theme> t = terminal::GhosttyTheme("Dracula");
//   for (const std::string& name : terminal::GhosttyThemes()) { ... }
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/plugins/terminal/theme.h"

namespace velk::terminal {

// The theme of that name: a file path when the name begins with "/", else
// the file of that name in the user's theme folder, else the built-in theme
// of that name (exactly, else ignoring case). A file that exists but fails
// gives its error.
base::Result<Theme> GhosttyTheme(std::string_view name);
// Every name GhosttyTheme takes from the folder and the built-in table,
// sorted (ignoring case first, then byte order), without duplicates.
std::vector<std::string> GhosttyThemes();
// A theme file's colours. What the file leaves unset comes from the light
// theme when its background is light, else from the dark theme; cursor and
// selection colours it leaves unset stay not given.
base::Result<Theme> ParseGhosttyTheme(std::string_view data);

// The user's Ghostty theme folder, or empty when no home folder is known.
std::string ghosttyFolder();
// GhosttyTheme and GhosttyThemes with the theme folder given (empty: none).
base::Result<Theme> ghosttyTheme(std::string_view name, const std::string& folder);
std::vector<std::string> ghosttyThemes(const std::string& folder);
// The number of built-in themes.
size_t ghosttyBuiltins();

}  // namespace velk::terminal
