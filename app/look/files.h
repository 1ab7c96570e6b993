// Theme files: the application's own JSON theme files and the ".quibtheme"
// files of the sibling terminal product (a subset of TOML), the colour
// syntax both share and the family-list rule. Every error names the file
// first; a TOML error names its line.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "app/look/theme.h"
#include "base/error.h"

namespace app::look {

struct Catalog;

// A colour text: "#rgb", "#rrggbb", "#rrggbbaa", or "rgb(" / "rgba(" with
// three numbers 0 to 255 and an optional opacity 0 to 1 (the closing ")"
// may be missing). Else "invalid color %q".
base::Result<ui::Color> ParseColor(std::string_view text);

// A value of the TOML subset: a text, a number, a boolean or a list of texts.
using TOMLValue = std::variant<std::string, double, bool, std::vector<std::string>>;
using TOMLTable = std::map<std::string, TOMLValue, std::less<>>;
// Tables by name; keys before the first table line are in the table "".
using TOMLTables = std::map<std::string, TOMLTable, std::less<>>;

// The TOML subset of ".quibtheme" files: comments, tables (a [[x]] line
// names the table x, a dotted name is one name), keys, quoted texts,
// numbers, booleans and lists of texts, over several lines. Errors: "line
// %d: no =", "line %d: %q is no value".
base::Result<TOMLTables> ParseTOML(std::string_view text);
// The items of a list's body, split at commas outside quotes, trimmed,
// empty ones dropped.
std::vector<std::string> splitItems(std::string_view body);
// A text without its quotes: double-quoted texts have their escapes
// decoded (kept as they are when invalid), single-quoted ones are kept as
// they are, anything else is returned unchanged.
std::string unquote(std::string_view text);
// Fills each colour slot whose key the table holds, in the order given (a
// later key of the same slot wins); a text that is no colour is the error
// "[%s] %s: %w" (table, key, colour error). Keys whose value is empty or no
// text are ignored.
base::Error setColors(const TOMLTables& tables, std::string_view table,
                      const std::vector<std::pair<std::string_view, ui::Color*>>& slots);
// A family list as one text: a text split at commas or a list of texts;
// generic names dropped or mapped ("system-ui", "monospace"); a lone
// "system-ui" is no list (empty).
std::string Faces(const TOMLValue* value);

// A JSON theme file of the application (name and inherited theme looked up
// in `so_far`, the catalog as built so far), and its decoding from the
// file's bytes under the file's name.
base::Result<Theme> ReadTheme(const std::string& path, const Catalog& so_far);
base::Result<Theme> DecodeTheme(std::string_view data, std::string_view file, const Catalog& so_far);

// A ".quibtheme" file; `depth` is 0 for a file the catalog names, and
// parents are followed while it is below 4. DecodeQuibTheme reads parents
// from `dir`.
base::Result<Theme> ReadQuibTheme(const std::string& path, int depth = 0);
base::Result<Theme> DecodeQuibTheme(std::string_view data, std::string_view file, const std::string& dir,
                                    int depth = 0);

}  // namespace app::look
