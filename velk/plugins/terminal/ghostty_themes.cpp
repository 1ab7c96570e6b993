/*
 * Loads Ghostty-format colour themes from text, from files and from a built-in table, and lists
 * the theme names available. ParseGhosttyTheme walks the text line by line, gathers each named
 * colour and palette entry into a slot that is either a colour or unset, then starts from the
 * light or dark default theme according to the background's brightness and lays the set colours
 * over it. ghosttyTheme resolves a name as an absolute path, else as a file in the given folder,
 * else in the built-in table, exactly by binary search and then ignoring case. ghosttyThemes
 * merges the built-in names with the folder's entries, sorted and without duplicates. The built-in
 * table is parsed on first use and shared by lookup and listing.
 */
#include "velk/plugins/terminal/ghostty_themes.h"

#include <dirent.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <optional>

#include <fmt/format.h>

#include "base/file.h"
#include "base/filepath.h"
#include "base/strings.h"
#include "velk/i18n/fs.h"

namespace velk::terminal {

// Source of the embedded table.tsv that builtins reads.
std::shared_ptr<const velk::i18n::FS> embeddedGhostty();

namespace {

// Theme file lines longer than this fail the parse.
constexpr size_t kMaxLine = 64 * 1024;

// A failure of a function that returns a Result.
template <class... Args>
std::unexpected<base::Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  // Returns a std::unexpected, which converts to a base::Result of any value type, so each parser
  // can write return fail(...).
  return std::unexpected(base::Errorf(f, std::forward<Args>(args)...));
}

// One built-in theme: palette 0 to 15, background, foreground, cursor
// colour, cursor text, selection background, selection foreground.
struct Row {
  std::string name;
  // Filled from fields 1 to 22 of a table line, in the order themeOf reads them.
  std::array<ui::Color, 22> colors{};
};

// Returns -1 for any character that is no hex digit; hexColor treats that as a failed colour.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The built-in table, read once from the embedded table.tsv, sorted by
// name in byte order. The file is part of the program: a malformed line
// stops it.
const std::vector<Row>& builtins() {
  // A function-local static, so the table is built once, on the first call of ghosttyTheme,
  // ghosttyThemes or ghosttyBuiltins, and the file read is capped at 1 MiB.
  static const std::vector<Row> rows = [] {
    base::Result<std::string> text = embeddedGhostty()->ReadFile("table.tsv", 1 << 20);
    if (!text) base::Misusef("terminal: the built-in Ghostty table is missing: {}", text.error());
    std::vector<Row> out;
    for (std::string_view line : base::Split(*text, "\n")) {
      if (line.empty() || line.starts_with('#')) continue;
      std::vector<std::string_view> f = base::Split(line, "\t");
      // 23 fields: the name and the 22 colours.
      if (f.size() != 23) base::Misusef("terminal: a built-in Ghostty row has {} fields", f.size());
      Row r;
      r.name = f[0];
      for (size_t i = 0; i < 22; ++i) {
        base::Result<ui::Color> c = ui::parseHex(f[i + 1]);
        // Besides parsing, each colour field must be exactly six characters long.
        if (!c || f[i + 1].size() != 6) base::Misusef("terminal: bad built-in Ghostty colour {}", base::Quote(f[i + 1]));
        r.colors[i] = *c;
      }
      out.push_back(std::move(r));
    }
    // Byte order of the names is what the lower_bound in ghosttyTheme relies on.
    std::sort(out.begin(), out.end(), [](const Row& a, const Row& b) { return a.name < b.name; });
    return out;
  }();
  return rows;
}

Theme themeOf(const Row& r) {
  Theme t;
  for (size_t i = 0; i < 16; ++i) t.Palette[i] = r.colors[i];
  t.Background = r.colors[16];
  t.Foreground = r.colors[17];
  t.Cursor = r.colors[18];
  t.CursorText = r.colors[19];
  t.Selection = r.colors[20];
  t.SelectionText = r.colors[21];
  return t;
}

// A colour in hex: "#" and 3, 6, 9 or 12 digits, or exactly 3 or 6 digits
// without "#". Each third of the digits is one component, scaled to 8 bits
// rounding down.
std::optional<ui::Color> hexColor(std::string_view v) {
  const bool hash = v.starts_with('#');
  if (hash) v.remove_prefix(1);
  const size_t n = v.size();
  // With "#" the length must be a multiple of 3 from 3 to 12; without it only 3 or 6, so "a0b0"
  // and nine bare digits fail.
  if (hash ? (n != 3 && n != 6 && n != 9 && n != 12) : (n != 3 && n != 6)) return std::nullopt;
  const size_t group = n / 3;
  // The largest value a group can hold; with at most 4 digits per group the products below fit
  // easily. For "#80008000ffff" the group is 4 and max 65535, so 0x8000 gives 32768 * 255 / 65535
  // = 127 (0x7f); for "#111", 1 * 255 / 15 = 17 (0x11); for "#00a00a00a", 10 * 255 / 4095 = 0.
  const std::uint64_t max = (std::uint64_t{1} << (4 * group)) - 1;
  std::array<std::uint8_t, 3> c{};
  for (size_t g = 0; g < 3; ++g) {
    std::uint64_t value = 0;
    for (size_t i = 0; i < group; ++i) {
      const int d = hexDigit(v[g * group + i]);
      if (d < 0) return std::nullopt;
      value = value << 4 | static_cast<std::uint64_t>(d);
    }
    c[g] = static_cast<std::uint8_t>(value * 255 / max);
  }
  return ui::RGBA(c[0], c[1], c[2]);
}

// Go's syntax check of underscores in an integer literal.
bool underscoreOK(std::string_view s) {
  // saw holds the class of the last character: '^' at the start, '0' a digit or base prefix, '_'
  // an underscore, '!' anything else. An underscore must follow a digit or prefix and be followed
  // by a digit: "1_5" passes, "1__0" fails at the second underscore, "1_" fails at the end.
  char saw = '^';
  size_t i = 0;
  if (!s.empty() && (s[0] == '-' || s[0] == '+')) s.remove_prefix(1);
  bool hex = false;
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  // The prefix counts as a digit, so an underscore straight after "0x" is allowed.
  if (s.size() >= 2 && s[0] == '0' && (lower(s[1]) == 'b' || lower(s[1]) == 'o' || lower(s[1]) == 'x')) {
    i = 2;
    saw = '0';
    hex = lower(s[1]) == 'x';
  }
  for (; i < s.size(); ++i) {
    if ((s[i] >= '0' && s[i] <= '9') || (hex && lower(s[i]) >= 'a' && lower(s[i]) <= 'f')) {
      saw = '0';
      continue;
    }
    if (s[i] == '_') {
      if (saw != '0') return false;
      saw = '_';
      continue;
    }
    if (saw == '_') return false;
    saw = '!';
  }
  return saw != '_';
}

// An unsigned integer of at most 8 bits as Go's strconv.ParseUint(s, 0, 8)
// reads it: decimal, 0x, 0o, 0b or a leading 0 for octal, underscores
// between digits.
std::optional<unsigned> paletteIndex(std::string_view s0) {
  std::string_view s = s0;
  if (s.empty()) return std::nullopt;
  unsigned base = 10;
  auto lower = [](char c) { return static_cast<char>(c | 0x20); };
  // A leading 0 chooses the base: "0b11" reads 3, "0o5" reads 5, "014" reads octal 12, and a lone
  // "0" leaves nothing to read and gives 0. The prefix forms need a third character, so "0x" alone
  // falls to octal and fails on "x".
  if (s[0] == '0') {
    if (s.size() >= 3 && lower(s[1]) == 'b') {
      base = 2, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'o') {
      base = 8, s.remove_prefix(2);
    } else if (s.size() >= 3 && lower(s[1]) == 'x') {
      base = 16, s.remove_prefix(2);
    } else {
      base = 8, s.remove_prefix(1);
    }
  }
  unsigned n = 0;
  bool underscores = false;
  for (char c : s) {
    unsigned d = 0;
    if (c == '_') {
      underscores = true;
      continue;
    }
    if (c >= '0' && c <= '9') {
      d = static_cast<unsigned>(c - '0');
    } else if (lower(c) >= 'a' && lower(c) <= 'z') {
      d = static_cast<unsigned>(lower(c) - 'a' + 10);
    } else {
      return std::nullopt;
    }
    if (d >= base) return std::nullopt;
    n = n * base + d;
    // Stops as soon as the value passes 255, so "256" fails after reading 25 and then 256, and no
    // input can overflow n.
    if (n > 255) return std::nullopt;
  }
  // Underscore placement is checked on the whole input, prefix and all, after the value has been
  // read.
  if (underscores && !underscoreOK(s0)) return std::nullopt;
  return n;
}

// A setting of a theme file: a colour, or unset.
struct Setting {
  // False when the file left the key out, gave it an empty value or named a cell colour.
  bool set = false;
  ui::Color color;
};

base::Result<Setting> colorSetting(std::string_view v, int line) {
  // These values unset the key, so a later "cursor-color = cell-foreground" clears a cursor colour
  // set above it.
  if (v.empty() || v == "cell-foreground" || v == "cell-background") return Setting{};
  std::optional<ui::Color> c = hexColor(v);
  if (!c) return fail("terminal: line {} of the theme: {} is no color in hex", line, base::Quote(v));
  return Setting{true, *c};
}

// A non-empty XDG_CONFIG_HOME wins; else $HOME/.config; with no usable HOME the result is empty
// and ghosttyFolder gives no folder.
std::string configFolder() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  return base::filepath::Join({home, ".config"});
}

base::Result<Theme> readThemeFile(const std::string& path) {
  base::Result<std::string> data = base::ReadFile(path);
  // The wrap keeps the read error underneath, so ghosttyTheme can still recognise a missing file
  // with base::Is.
  if (!data) return std::unexpected(base::Wrapf(data.error(), "terminal: {}", data.error()));
  base::Result<Theme> t = ParseGhosttyTheme(*data);
  // A parse error gets the file path appended, as in "... sets nothing in /dir/Broken".
  if (!t) return std::unexpected(base::Wrapf(t.error(), "{} in {}", t.error(), path));
  return t;
}

}  // namespace

base::Result<Theme> ParseGhosttyTheme(std::string_view data) {
  std::array<Setting, 6> named{};  // background, foreground, cursor, cursor text, selection, selection text
  std::array<Setting, 16> palette{};
  int line_no = 0;
  // Splitting by hand counts every line, blank and comment lines too, for error messages; a final
  // line without newline is read, and a trailing newline adds no empty line.
  for (size_t pos = 0; pos < data.size();) {
    const size_t nl = data.find('\n', pos);
    std::string_view line = data.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
    pos = nl == std::string_view::npos ? data.size() : nl + 1;
    ++line_no;
    if (line.ends_with('\r')) line.remove_suffix(1);
    // The limit is checked after the carriage return is removed and before trimming.
    if (line.size() > kMaxLine) {
      return fail("terminal: line {} of the theme is longer than {} bytes", line_no, kMaxLine);
    }
    const std::string_view t = base::TrimSpace(line);
    // A comment must start the line; a "#" after a value stays in the value and fails the colour,
    // as "#101010 # dark" does.
    if (t.empty() || t.starts_with('#')) continue;
    // The key is matched exactly, case included, so "Background" is an unknown key and ignored.
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("terminal: line {} of the theme sets nothing", line_no);
    const std::string_view key = base::TrimSpace(line.substr(0, eq));
    std::string_view value = base::TrimSpace(line.substr(eq + 1));
    // One pair of surrounding double quotes is removed; the colour inside is not trimmed again.
    if (value.size() >= 2 && value.front() == '"' && value.back() == '"') value = value.substr(1, value.size() - 2);
    static constexpr std::array<std::string_view, 6> kKeys = {"background", "foreground", "cursor-color",
                                                              "cursor-text", "selection-background",
                                                              "selection-foreground"};
    if (auto it = std::find(kKeys.begin(), kKeys.end(), key); it != kKeys.end()) {
      // Errors of colorSetting return at once; otherwise a later line for the same key replaces an
      // earlier one.
      named[static_cast<size_t>(it - kKeys.begin())] = BASE_TRY(colorSetting(value, line_no));
    } else if (key == "palette") {
      // The value must be "index=colour"; the index is what comes before the first "=". Indexes 16
      // to 255 parse but are dropped below, while 256 or a value without "=" fails.
      const size_t peq = value.find('=');
      std::optional<unsigned> index;
      if (peq != std::string_view::npos) index = paletteIndex(base::TrimSpace(value.substr(0, peq)));
      if (!index) {
        return fail("terminal: line {} of the theme: {} is no palette entry, as 0=#000000", line_no,
                            base::Quote(value));
      }
      const Setting s = BASE_TRY(colorSetting(base::TrimSpace(value.substr(peq + 1)), line_no));
      if (*index < 16) palette[*index] = s;
    }
  }
  const Setting& bg = named[0];
  // A weighted brightness with weights summing to 1000, light at 128 or more on the 0 to 255
  // scale. White gives 255000 and takes the light defaults; #101010 gives 16000 and takes the dark
  // ones; no background at all takes the dark ones.
  const bool light = bg.set && 299 * bg.color.R + 587 * bg.color.G + 114 * bg.color.B >= 128000;
  std::unique_ptr<Theme> t = light ? LightTheme() : DarkTheme();
  if (bg.set) t->Background = bg.color;
  if (named[1].set) t->Foreground = named[1].color;
  // Cursor and selection colours never come from the defaults: unset, they are a zero Color, whose
  // alpha the tests expect to be 0.
  t->Cursor = named[2].set ? named[2].color : ui::Color{};
  t->CursorText = named[3].set ? named[3].color : ui::Color{};
  t->Selection = named[4].set ? named[4].color : ui::Color{};
  t->SelectionText = named[5].set ? named[5].color : ui::Color{};
  for (size_t i = 0; i < 16; ++i) {
    if (palette[i].set) t->Palette[i] = palette[i].color;
  }
  return *t;
}

std::string ghosttyFolder() {
  std::string config = configFolder();
  if (config.empty()) return "";
  return base::filepath::Join({config, "ghostty", "themes"});
}

size_t ghosttyBuiltins() { return builtins().size(); }

base::Result<Theme> ghosttyTheme(std::string_view name, const std::string& folder) {
  // An absolute path is read as it is, with no fall-back to the built-in table.
  if (name.starts_with('/')) return readThemeFile(std::string(name));
  // Rejecting separators and dot names keeps a name, joined to the folder, one entry directly
  // inside it.
  if (name.empty() || name == "." || name == ".." || name.find_first_of("/\\") != std::string_view::npos) {
    return fail("terminal: {} names no theme of Ghostty's", base::Quote(name));
  }
  if (!folder.empty()) {
    base::Result<Theme> t = readThemeFile(base::filepath::Join({folder, std::string(name)}));
    // Only a missing file falls through to the built-in table; a file that exists but fails to
    // read or parse returns its error.
    if (t || !base::Is(t.error(), base::ErrNotExist)) return t;
  }
  const std::vector<Row>& rows = builtins();
  // Exact match by binary search first; the case-insensitive scan then takes the first match in
  // byte order.
  auto it = std::lower_bound(rows.begin(), rows.end(), name, [](const Row& r, std::string_view n) { return r.name < n; });
  if (it != rows.end() && it->name == name) return themeOf(*it);
  for (const Row& r : rows) {
    if (base::EqualFold(r.name, name)) return themeOf(r);
  }
  return fail("terminal: Ghostty has no theme {}", base::Quote(name));
}

std::vector<std::string> ghosttyThemes(const std::string& folder) {
  std::vector<std::string> names;
  names.reserve(builtins().size());
  for (const Row& r : builtins()) names.push_back(r.name);
  if (!folder.empty()) {
    // A folder that cannot be opened adds nothing, leaving only the built-in names.
    if (DIR* d = ::opendir(folder.c_str())) {
      while (const dirent* e = ::readdir(d)) {
        std::string n = e->d_name;
        // Skips ".", ".." and hidden files.
        if (n.empty() || n[0] == '.') continue;
        struct stat st {};
        const std::string path = base::filepath::Join({folder, n});
        // lstat does not follow links, so only real directories are skipped; an entry whose lstat
        // fails is still listed.
        if (::lstat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
        names.push_back(std::move(n));
      }
      ::closedir(d);
    }
  }
  // Lower case first, then bytes; each name is lowered once.
  std::vector<std::pair<std::string, std::string>> keyed;
  keyed.reserve(names.size());
  // Pairs sort by the lowered name, then by the original bytes.
  for (std::string& n : names) keyed.emplace_back(base::ToLower(n), std::move(n));
  std::sort(keyed.begin(), keyed.end());
  names.clear();
  for (auto& [lower, n] : keyed) {
    // Equal names have equal keys and so sit together; only exact duplicates are dropped, so
    // "Dracula" and "dracula" both stay.
    if (names.empty() || names.back() != n) names.push_back(std::move(n));
  }
  return names;
}

// The folder is taken from the environment anew on each call.
base::Result<Theme> GhosttyTheme(std::string_view name) { return ghosttyTheme(name, ghosttyFolder()); }
std::vector<std::string> GhosttyThemes() { return ghosttyThemes(ghosttyFolder()); }

}  // namespace velk::terminal
