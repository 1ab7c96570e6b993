/*
 * Builds the theme catalog in a fixed order: the built-ins, then theme files from the two folders,
 * then the themes named by `ghostty`. `add` ignores a name already present, so the order of calls
 * decides which theme of a name survives. Each JSON file is given the catalog built so far, so it
 * can inherit from any theme added before it.
 */
#include "app/look/catalog.h"

#include <dirent.h>

#include <algorithm>

#include "app/look/files.h"
#include "app/look/settings.h"
#include "base/filepath.h"

namespace app::look {

namespace {

// The paths of the folder's entries whose names end with `ext`, in byte
// order; an unreadable folder gives none.
std::vector<std::string> matching(const std::string& dir, std::string_view ext) {
  std::vector<std::string> paths;
  // An empty folder name yields no paths, and so does a folder that cannot be opened; neither
  // records an error.
  if (dir.empty()) return paths;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return paths;
  while (const dirent* e = ::readdir(d)) {
    const std::string_view name = e->d_name;
    // The suffix is compared byte for byte, so "A.JSON" is skipped.
    if (name == "." || name == ".." || !name.ends_with(ext)) continue;
    paths.push_back(base::filepath::Join({dir, std::string(name)}));
  }
  ::closedir(d);
  // readdir gives no fixed order, and sorting makes it repeatable: "a.json" comes before "b.json",
  // so a.json's theme wins a shared name.
  std::sort(paths.begin(), paths.end());
  return paths;
}

template <class Read>
void load(Catalog& c, const std::string& dir, std::string_view ext, std::string_view source, Read read) {
  // A failed read is recorded and skipped. The source is stamped over whatever the reader set, and
  // `add` drops a duplicate silently.
  for (const std::string& path : matching(dir, ext)) {
    base::Result<Theme> t = read(path);
    if (!t) {
      c.errs.push_back(t.error());
      continue;
    }
    t->Source = source;
    c.add(std::move(*t));
  }
}

}  // namespace

const Theme* Catalog::Find(std::string_view name) const {
  auto it = byName.find(name);
  // The pointer stays valid only until the next `add`, whose push_back may reallocate `themes`.
  return it == byName.end() ? nullptr : &themes[it->second];
}

void Catalog::add(Theme t) {
  if (byName.contains(t.Name)) return;
  byName.emplace(t.Name, themes.size());
  themes.push_back(std::move(t));
}

Catalog LoadCatalog(const std::string& themes, const std::string& quib, const Ghostty& ghostty) {
  Catalog c;
  for (const Theme& t : Builtins()) c.add(t);
  // The .quibtheme files are loaded after all JSON files, so a JSON file can inherit only from
  // built-ins and earlier JSON files.
  load(c, themes, ".json", "自定义", [&c](const std::string& path) { return ReadTheme(path, c); });
  load(c, themes, ".quibtheme", "自定义", [](const std::string& path) { return ReadQuibTheme(path); });
  load(c, quib, ".quibtheme", "Quib", [](const std::string& path) { return ReadQuibTheme(path); });
  if (ghostty.List && ghostty.Lookup) {
    for (const std::string& name : ghostty.List()) {
      // Checking the name first avoids calling Lookup for a theme that `add` would discard.
      if (c.byName.contains(name)) continue;  // it would be dropped anyway
      base::Result<terminal::Theme> term = ghostty.Lookup(name);
      // A Ghostty theme that fails to look up is dropped without adding to errs.
      if (!term) continue;
      c.add(FromTerminal(name, "Ghostty", *term));
    }
  }
  return c;
}

std::string QuibThemesDir() {
  const std::string config = configHome();
  if (config.empty()) return "";
  return base::filepath::Join({config, "quib", "themes"});
}

}  // namespace app::look
