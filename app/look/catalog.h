// The catalog of themes: which exist, in which order, and which of two
// themes of one name is kept.
#pragma once

#include <functional>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "app/look/theme.h"
#include "base/error.h"
#include "velk/plugins/terminal/ghostty_themes.h"

namespace app::look {

struct Catalog {
  std::vector<Theme> themes;                         // in catalog order
  std::map<std::string, size_t, std::less<>> byName;  // index in themes
  std::vector<base::Error> errs;                     // theme files that failed, in reading order

  // The theme of that name (exactly, letter case included), or null.
  const Theme* Find(std::string_view name) const;
  // Adds a theme unless its name is taken (the first theme of a name wins).
  void add(Theme t);
};

// Where Ghostty themes come from: the names, and the colours of one name.
struct Ghostty {
  std::function<std::vector<std::string>()> List = terminal::GhosttyThemes;
  std::function<base::Result<terminal::Theme>(std::string_view)> Lookup = terminal::GhosttyTheme;
};

// The catalog: the built-in themes; the "*.json" files, then the
// "*.quibtheme" files of the application's theme folder `themes` (source
// "自定义"); the "*.quibtheme" files of the sibling product's folder `quib`
// (source "Quib"); then every Ghostty theme. Files are read in byte order
// of their paths; an empty folder name reads nothing.
Catalog LoadCatalog(const std::string& themes, const std::string& quib, const Ghostty& ghostty = {});

// The sibling product's theme folder: "quib/themes" of the configuration
// folder ($XDG_CONFIG_HOME when set and not empty, else ~/.config); empty
// when there is no home folder.
std::string QuibThemesDir();

}  // namespace app::look
