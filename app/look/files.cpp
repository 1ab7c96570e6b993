/*
 * Decodes the two theme file formats into Theme values. A JSON file is decoded through the
 * Describe tables into themeFile. It then starts from an inherited catalog theme, from a theme
 * built from its terminal colours, or from the first built-in, and its colours, fonts and shape
 * are laid over that. A .quibtheme file goes through a small line-based TOML reader and may
 * inherit from a file beside it. Its terminal colours come first, then its token and panel
 * colours, and the remaining shades are derived from those. Both formats parse colours with
 * ParseColor and prefix errors with the file's base name.
 */
#include "app/look/files.h"

#include <algorithm>
#include <cmath>
#include <optional>

#include <fast_float/fast_float.h>
#include <fmt/format.h>

#include "app/look/catalog.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/strings.h"

// The JSON theme file.
namespace app::look {
namespace {

// Fields mirror the JSON keys; an empty string means the key was absent or empty, and decoding
// skips it.
struct themeTerminal {
  std::string Foreground, Background;
  std::vector<std::string> Palette;
};
struct themeFont {
  std::string UI, Name, Mono;
};
struct themeShape {
  // Optional, so that an explicit false or 0 in the file can be told from a missing key.
  std::optional<float> Radius;
  std::optional<bool> Float, Ruled, Square, March;
  std::string Grid;
};
struct themeFile {
  std::string Name, Inherits;
  std::map<std::string, std::string> Colors;
  themeTerminal Terminal;
  themeFont Font;
  themeShape Shape;
};

}  // namespace
}  // namespace app::look

template <>
struct base::json::Describe<app::look::themeTerminal> {
  using T = app::look::themeTerminal;
  static constexpr auto fields = std::tuple{F("foreground", &T::Foreground), F("background", &T::Background),
                                            F("palette", &T::Palette)};
};
template <>
struct base::json::Describe<app::look::themeFont> {
  using T = app::look::themeFont;
  static constexpr auto fields = std::tuple{F("ui", &T::UI), F("name", &T::Name), F("mono", &T::Mono)};
};
template <>
struct base::json::Describe<app::look::themeShape> {
  using T = app::look::themeShape;
  static constexpr auto fields =
      std::tuple{F("radius", &T::Radius), F("float", &T::Float), F("ruled", &T::Ruled),
                 F("square", &T::Square), F("march", &T::March),   F("grid", &T::Grid)};
};
template <>
struct base::json::Describe<app::look::themeFile> {
  using T = app::look::themeFile;
  // "colors" decodes into a std::map, so its entries come back sorted by key name.
  static constexpr auto fields =
      std::tuple{F("name", &T::Name),         F("inherits", &T::Inherits), F("colors", &T::Colors),
                 F("terminal", &T::Terminal), F("font", &T::Font),         F("shape", &T::Shape)};
};

namespace app::look {

namespace {

// Used only to darken the inset of dark .quibtheme themes.
constexpr ui::Color kBlack = ui::RGBA(0, 0, 0);

template <class... Args>
std::unexpected<base::Error> fail(fmt::format_string<Args...> f, Args&&... args) {
  return std::unexpected(base::Errorf(f, std::forward<Args>(args)...));
}

// "<file>: <cause>", the cause kept reachable.
std::unexpected<base::Error> inFile(std::string_view file, const base::Error& cause) {
  return std::unexpected(base::Wrapf(cause, "{}: {}", file, cause));
}

// A decimal number as strconv.ParseFloat takes it; only finite numbers
// count, as nothing downstream has a use for infinities or NaN.
std::optional<double> number(std::string_view s) {
  std::string_view digits = s;
  bool negative = false;
  // One leading sign is removed here and applied after parsing.
  if (!digits.empty() && (digits[0] == '+' || digits[0] == '-')) {
    negative = digits[0] == '-';
    digits.remove_prefix(1);
  }
  // A second sign, or nothing after the sign, is rejected: "-", "+-1" and "--2" all give nullopt.
  if (digits.empty() || digits[0] == '+' || digits[0] == '-') return std::nullopt;
  double v = 0;
  auto [ptr, ec] = fast_float::from_chars(digits.data(), digits.data() + digits.size(), v,
                                          fast_float::chars_format::general);
  // The whole text must be consumed, so "1.5px" fails, and "inf" parses but is rejected as not
  // finite.
  if (ec != std::errc() || ptr != digits.data() + digits.size() || !std::isfinite(v)) return std::nullopt;
  return negative ? -v : v;
}

// The file's name without its extension (from its last "." on).
std::string stem(std::string_view file) {
  // "ocean.v2.json" gives "ocean.v2", a name without a dot is kept whole, and ".json" gives "".
  const size_t dot = file.rfind('.');
  return std::string(dot == std::string_view::npos ? file : file.substr(0, dot));
}

// The line without a "#" comment; quotes (either kind, closed by the same
// kind, escapes not considered) protect a "#".
std::string_view withoutComment(std::string_view line) {
  // For example, `bg = "a#b" # note` keeps `bg = "a#b" `. An unclosed quote keeps the rest of the
  // line.
  char quote = 0;
  for (size_t i = 0; i < line.size(); ++i) {
    const char c = line[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == '#') {
      return line.substr(0, i);
    }
  }
  return line;
}

std::string_view trimAll(std::string_view s, std::string_view cutset) {
  // Every character of `cutset` is removed from both ends; text made only of those characters
  // gives "".
  const size_t b = s.find_first_not_of(cutset);
  if (b == std::string_view::npos) return {};
  return s.substr(b, s.find_last_not_of(cutset) - b + 1);
}

const TOMLValue* lookup(const TOMLTables& tables, std::string_view table, std::string_view key) {
  auto t = tables.find(table);
  if (t == tables.end()) return nullptr;
  auto v = t->second.find(key);
  return v == t->second.end() ? nullptr : &v->second;
}

// Null unless the value exists and holds a string, so `background = 1` counts as absent wherever
// text() is used.
const std::string* text(const TOMLValue* v) { return v ? std::get_if<std::string>(v) : nullptr; }

}  // namespace

base::Result<ui::Color> ParseColor(std::string_view in) {
  const std::string_view s = base::TrimSpace(in);
  const auto invalid = [&] {
    std::string shown(s);
    // Erasing index 3 turns a shown "rgba(" into "rgb(" in the error message.
    if (shown.starts_with("rgba(")) shown.erase(3, 1);
    return fail("invalid color {}", base::Quote(shown));
  };
  // A colour starting with '#' is handled entirely by parseHex; any failure becomes the same
  // "invalid color" error.
  if (s.starts_with('#')) {
    base::Result<ui::Color> c = ui::parseHex(s);
    if (!c) return invalid();
    return *c;
  }
  std::string_view rest;
  if (s.starts_with("rgba(")) {
    rest = s.substr(5);
  } else if (s.starts_with("rgb(")) {
    rest = s.substr(4);
  } else {
    return invalid();
  }
  // A missing closing parenthesis is tolerated: "rgb(1,2,3" parses.
  if (rest.ends_with(')')) rest.remove_suffix(1);
  const std::vector<std::string_view> parts = base::Split(rest, ",");
  // At least three parts are needed, and parts after the fourth are ignored. "rgb(" also takes a
  // fourth part as alpha.
  if (parts.size() < 3) return invalid();
  std::array<std::uint8_t, 4> c{0, 0, 0, 255};
  for (size_t i = 0; i < std::min<size_t>(parts.size(), 4); ++i) {
    std::optional<double> v = number(base::TrimSpace(parts[i]));
    if (!v) return invalid();
    if (i < 3) {
      // The fraction is dropped; out-of-range channels are clamped.
      c[i] = static_cast<std::uint8_t>(std::clamp(std::trunc(*v), 0.0, 255.0));
    } else {
      // Alpha is a fraction: 0.5 gives 0.5*255+0.5 = 128, values at or below 0 give 0, and values
      // at or above 1 give 255.
      c[3] = *v <= 0 ? 0 : *v >= 1 ? 255 : static_cast<std::uint8_t>(*v * 255 + 0.5);
    }
  }
  return ui::RGBA(c[0], c[1], c[2], c[3]);
}

// Splits at commas outside quotes and trims each item. Empty items are dropped, so "a, b," gives
// two items. Quotes are kept for the caller to remove.
std::vector<std::string> splitItems(std::string_view body) {
  std::vector<std::string> out;
  char quote = 0;
  size_t start = 0;
  auto take = [&](size_t end) {
    std::string_view item = base::TrimSpace(body.substr(start, end - start));
    if (!item.empty()) out.emplace_back(item);
  };
  for (size_t i = 0; i < body.size(); ++i) {
    const char c = body[i];
    if (quote) {
      if (c == quote) quote = 0;
    } else if (c == '"' || c == '\'') {
      quote = c;
    } else if (c == ',') {
      take(i);
      start = i + 1;
    }
  }
  take(body.size());
  return out;
}

std::string unquote(std::string_view s) {
  // Only text wrapped in two matching quote characters is changed; anything else is returned as it
  // is.
  if (s.size() < 2 || s.front() != s.back() || (s.front() != '"' && s.front() != '\'')) return std::string(s);
  if (s.front() == '"') {
    // Double-quoted text goes through base::Unquote first. If that fails, or the quotes are
    // single, the outer quotes are stripped literally.
    if (base::Result<std::string> u = base::Unquote(s)) return std::move(*u);
  }
  return std::string(s.substr(1, s.size() - 2));
}

base::Result<TOMLTables> ParseTOML(std::string_view data) {
  // Keys before any header land in the table named "", which is where DecodeQuibTheme looks for
  // "inherits".
  TOMLTables tables;
  const std::vector<std::string_view> lines = base::Split(data, "\n");
  std::string current;
  for (size_t i = 0; i < lines.size(); ++i) {
    const size_t line_no = i + 1;
    const std::string_view line = base::TrimSpace(withoutComment(lines[i]));
    if (line.empty()) continue;
    if (line.starts_with('[')) {
      std::string_view name = line;
      while (name.starts_with('[')) name.remove_prefix(1);
      while (name.ends_with(']')) name.remove_suffix(1);
      current = base::TrimSpace(name);
      // The table is created even if no key follows, so a bare "[terminal]" header is enough for
      // contains() to find it.
      tables[current];
      continue;
    }
    const size_t eq = line.find('=');
    if (eq == std::string_view::npos) return fail("line {}: no =", line_no);
    // Quotes around a key are removed: `"font-ui" = …` is stored as font-ui.
    const std::string key(trimAll(base::TrimSpace(line.substr(0, eq)), "\""));
    const std::string_view value = base::TrimSpace(line.substr(eq + 1));
    TOMLValue v;
    if (value.starts_with('[')) {
      std::string list(value);
      auto open = [&] {
        return std::count(list.begin(), list.end(), '[') > std::count(list.begin(), list.end(), ']');
      };
      // An array continues onto later lines while '[' outnumbers ']' (brackets inside strings
      // count too), stopping at the end of the data. Advancing `i` keeps those lines from being
      // parsed again.
      while (open() && i + 1 < lines.size()) {
        ++i;
        list += ' ';
        list += base::TrimSpace(withoutComment(lines[i]));
      }
      std::string_view body = list;
      body.remove_prefix(1);
      if (body.ends_with(']')) body.remove_suffix(1);
      std::vector<std::string> items = splitItems(body);
      for (std::string& item : items) item = unquote(item);
      v = std::move(items);
    } else if (value.starts_with('"') || value.starts_with('\'')) {
      v = unquote(value);
    } else if (value == "true" || value == "false") {
      v = value == "true";
    } else if (std::optional<double> n = number(value)) {
      v = *n;
    } else {
      return fail("line {}: {} is no value", line_no, base::Quote(value));
    }
    // A repeated key overwrites the earlier value, and a repeated header adds to its existing
    // table.
    tables[current].insert_or_assign(key, std::move(v));
  }
  return tables;
}

base::Error setColors(const TOMLTables& tables, std::string_view table,
                      const std::vector<std::pair<std::string_view, ui::Color*>>& slots) {
  for (const auto& [key, slot] : slots) {
    const std::string* t = text(lookup(tables, table, key));
    // Absent, empty and non-string values are skipped. Slots are filled in list order, so a later
    // key overwrites an earlier key aimed at the same slot.
    if (!t || t->empty()) continue;
    base::Result<ui::Color> c = ParseColor(*t);
    // The first bad colour stops the fill; slots set before it keep their new values.
    if (!c) return base::Wrapf(c.error(), "[{}] {}: {}", table, key, c.error());
    *slot = *c;
  }
  return {};
}

// Accepts a comma-separated string or a list of names. Generic and platform family names are
// dropped and aliases are mapped, while other names keep their letter case. "Inter, -apple-system,
// sans-serif" gives "Inter, system-ui".
std::string Faces(const TOMLValue* value) {
  std::vector<std::string> items;
  if (const std::string* t = text(value)) {
    for (std::string_view part : base::Split(*t, ",")) items.emplace_back(part);
  } else if (const auto* list = value ? std::get_if<std::vector<std::string>>(value) : nullptr) {
    items = *list;
  }
  std::vector<std::string> kept;
  for (const std::string& item : items) {
    const std::string_view name = trimAll(base::TrimSpace(item), "\"'");
    const std::string lower = base::ToLower(name);
    if (lower.empty() || lower == "serif" || lower == "sans-serif" || lower == "ui-sans-serif" ||
        lower == "segoe ui" || lower == "blinkmacsystemfont") {
      continue;
    }
    if (lower == "system-ui" || lower == "-apple-system") {
      kept.emplace_back("system-ui");
    } else if (lower == "ui-monospace") {
      kept.emplace_back("monospace");
    } else {
      kept.emplace_back(name);
    }
  }
  // A list that reduces to just "system-ui" gives "", so the caller keeps the font it already has.
  if (kept.size() == 1 && kept[0] == "system-ui") return "";
  return base::Join(kept, ", ");
}

// ---- JSON theme files

namespace {

// The keys of "colors", in the order they are applied.
enum class slot { background, surface, border, text, muted, accent, work, wait, done, edge, inset };
// Entries follow the enum's order, which is the order in which sorting by slot applies them.
constexpr std::array<std::pair<std::string_view, slot>, 11> kColorKeys = {{
    {"background", slot::background},
    {"surface", slot::surface},
    {"border", slot::border},
    {"text", slot::text},
    {"muted", slot::muted},
    {"accent", slot::accent},
    {"work", slot::work},
    {"wait", slot::wait},
    {"done", slot::done},
    {"edge", slot::edge},
    {"inset", slot::inset},
}};

void applyColor(Theme& t, slot s, ui::Color c) {
  switch (s) {
    case slot::background: t.UI.Background = c; break;
    case slot::surface:
      t.UI.Surface = c;
      // The hover shade mixes in the text colour already in the theme. A "text" entry is applied
      // after "surface", so it does not reach this shade.
      t.UI.SurfaceHover = c.Mix(t.UI.Text, 0.05f);
      break;
    case slot::border: t.UI.Border = c; break;
    case slot::text: t.UI.Text = c; break;
    case slot::muted: t.UI.TextMuted = c; break;
    case slot::accent: SetAccent(t.UI, c); break;
    case slot::work: t.Work = c; break;
    // A "wait" colour sets both Wait and UI.Warning; "done" likewise sets Done and UI.Success.
    case slot::wait: t.Wait = t.UI.Warning = c; break;
    case slot::done: t.Done = t.UI.Success = c; break;
    case slot::edge: t.Edge = c; break;
    case slot::inset: t.Inset = c; break;
  }
}

// The members of the file's "terminal" object in the order the file gives
// them ("foreground", "background", "palette"), so that the first bad
// colour in the file is the one reported.
std::vector<std::string_view> terminalOrder(const base::json::Value& doc) {
  std::vector<std::string_view> order;
  if (!doc.is_object()) return order;
  const base::json::Value* term = nullptr;
  // When several keys match "terminal" regardless of letter case, the last one is used.
  for (auto it = doc.begin(); it != doc.end(); ++it) {
    if (base::json::EqualFoldKey(it.key(), "terminal")) term = &it.value();
  }
  if (!term || !term->is_object()) return order;
  for (auto it = term->begin(); it != term->end(); ++it) {
    for (std::string_view k : {"foreground", "background", "palette"}) {
      // Each name is taken once, at its first matching key. {"palette": …, "foreground": …} gives
      // palette, then foreground.
      if (base::json::EqualFoldKey(it.key(), k) && std::find(order.begin(), order.end(), k) == order.end()) {
        order.push_back(k);
      }
    }
  }
  return order;
}

}  // namespace

base::Result<Theme> DecodeTheme(std::string_view data, std::string_view file, const Catalog& so_far) {
  base::Result<base::json::Value> doc = base::json::Parse(data);
  if (!doc) return inFile(file, doc.error());
  themeFile f;
  if (base::Error err = base::json::Decode(*doc, f)) return inFile(file, err);
  // A file without a name, such as "ocean.json", is named "ocean".
  std::string name = f.Name.empty() ? stem(file) : f.Name;

  Theme t;
  // Inheritance takes priority over terminal colours: with "inherits" set, the terminal block is
  // ignored.
  if (!f.Inherits.empty()) {
    const Theme* parent = so_far.Find(f.Inherits);
    // The parent must already be in the catalog, either a built-in or a file read earlier.
    if (!parent) return fail("{}: no theme {} to inherit", file, base::Quote(f.Inherits));
    t = *parent;
  } else if (!f.Terminal.Background.empty()) {
    base::Result<ui::Color> bg = ParseColor(f.Terminal.Background);
    // A background with luminance of 0.5 or more picks the light base. An unparsable background
    // picks the dark base here and is reported by the loop below.
    std::unique_ptr<terminal::Theme> term =
        bg && luminance(*bg) >= 0.5 ? terminal::LightTheme() : terminal::DarkTheme();
    std::vector<std::string_view> order = terminalOrder(*doc);
    for (std::string_view k : {"foreground", "background", "palette"}) {
      if (std::find(order.begin(), order.end(), k) == order.end()) order.push_back(k);
    }
    for (std::string_view k : order) {
      std::vector<std::pair<const std::string*, ui::Color*>> colors;
      if (k == "foreground") colors.emplace_back(&f.Terminal.Foreground, &term->Foreground);
      if (k == "background") colors.emplace_back(&f.Terminal.Background, &term->Background);
      if (k == "palette") {
        // At most 16 palette entries are used; any beyond that are ignored.
        for (size_t i = 0; i < std::min<size_t>(f.Terminal.Palette.size(), 16); ++i) {
          colors.emplace_back(&f.Terminal.Palette[i], &term->Palette[i]);
        }
      }
      for (auto [in, out] : colors) {
        if (in->empty()) continue;
        base::Result<ui::Color> c = ParseColor(*in);
        if (!c) return inFile(file, c.error());
        *out = *c;
      }
    }
    t = FromTerminal(name, "自定义", *term);
  } else {
    // With neither inheritance nor a terminal background, the first built-in is the starting
    // point.
    t = Builtins()[0];
  }
  // The file's name and source replace the parent's.
  t.Name = std::move(name);
  t.Source = "自定义";

  // Every entry is checked first, in key order: its colour, then its key.
  std::vector<std::pair<slot, ui::Color>> colors;
  for (const auto& [key, value] : f.Colors) {
    base::Result<ui::Color> c = ParseColor(value);
    if (!c) return std::unexpected(base::Wrapf(c.error(), "{}: {}: {}", file, key, c.error()));
    auto k = std::find_if(kColorKeys.begin(), kColorKeys.end(), [&](const auto& e) { return e.first == key; });
    if (k == kColorKeys.end()) return fail("{}: no color {}", file, base::Quote(key));
    colors.emplace_back(k->second, *c);
  }
  // Applied in the table's order: "surface" and "accent" derive shades from
  // the colours standing when they are applied.
  std::sort(colors.begin(), colors.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  for (const auto& [s, c] : colors) applyColor(t, s, c);

  if (!f.Font.UI.empty()) t.FontUI = f.Font.UI;
  if (!f.Font.Name.empty()) t.FontName = f.Font.Name;
  if (!f.Font.Mono.empty()) t.FontMono = f.Font.Mono;

  const themeShape& s = f.Shape;
  // The radius is clamped, so 100 becomes 64 and -3 becomes 0.
  if (s.Radius) t.Radius = std::clamp(*s.Radius, 0.0f, 64.0f);
  if (s.Float) t.Float = *s.Float;
  if (s.Ruled) t.Ruled = *s.Ruled;
  if (s.Square) t.Square = *s.Square;
  if (s.March) t.March = *s.March;
  // A grid value other than these three leaves the pattern unchanged.
  if (s.Grid == "none") t.Pattern = GridNone;
  if (s.Grid == "dots") t.Pattern = GridDots;
  if (s.Grid == "lines") t.Pattern = GridLines;
  return t;
}

base::Result<Theme> ReadTheme(const std::string& path, const Catalog& so_far) {
  base::Result<std::string> data = base::ReadFile(path);
  // A read failure is returned without the file-name prefix that decode errors carry.
  if (!data) return std::unexpected(data.error());
  return DecodeTheme(*data, base::filepath::Base(path), so_far);
}

// ---- ".quibtheme" files

base::Result<Theme> DecodeQuibTheme(std::string_view data, std::string_view file, const std::string& dir, int depth) {
  base::Result<TOMLTables> parsed = ParseTOML(data);
  if (!parsed) return inFile(file, parsed.error());
  const TOMLTables& tables = *parsed;
  const std::string* meta_name = text(lookup(tables, "meta", "name"));
  // The name comes from [meta] name, falling back to the file's stem.
  std::string name = meta_name && !meta_name->empty() ? *meta_name : stem(file);
  const std::string* mode = text(lookup(tables, "meta", "mode"));
  // Only the exact value "light" selects the light defaults.
  const bool light = mode && *mode == "light";

  std::optional<Theme> parent;
  const std::string* inherits = text(lookup(tables, "", "inherits"));
  // Inheritance is followed only while depth is below 4, so a chain such as a→b→a stops after a
  // few reads instead of recursing forever.
  if (inherits && !inherits->empty() && depth < 4) {
    // The parent is the file "<inherits>.quibtheme" in the same folder, not a theme from the
    // catalog.
    base::Result<Theme> p = ReadQuibTheme(base::filepath::Join({dir, *inherits + ".quibtheme"}), depth + 1);
    if (!p) {
      return std::unexpected(
          base::Wrapf(p.error(), "{}: inherits {}: {}", file, base::Quote(*inherits), p.error()));
    }
    parent = std::move(*p);
  }

  Theme t;
  if (tables.contains("terminal")) {
    // The terminal colours start from the parent's, or from the light or dark default.
    terminal::Theme term = parent ? parent->Term : *(light ? terminal::LightTheme() : terminal::DarkTheme());
    const std::string* bg = nullptr;
    // The background is taken from the first of these tables that gives a non-empty value other
    // than "none".
    for (std::string_view table : {"terminal", "panel", "window"}) {
      const std::string* v = text(lookup(tables, table, "background"));
      if (v && !v->empty() && *v != "none") {
        bg = v;
        break;
      }
    }
    if (bg) {
      base::Result<ui::Color> c = ParseColor(*bg);
      if (!c) return std::unexpected(base::Wrapf(c.error(), "{}: background: {}", file, c.error()));
      term.Background = *c;
    } else if (!parent) {
      term.Background = ui::Hex(light ? "#ffffff" : "#1e1e1e");
    }
    if (base::Error err = setColors(tables, "terminal", {{"foreground", &term.Foreground}, {"cursor", &term.Cursor}})) {
      return inFile(file, err);
    }
    // The palette counts only when given as a list, and only its first 16 entries are used.
    if (const auto* palette = std::get_if<std::vector<std::string>>(lookup(tables, "terminal", "palette"))) {
      for (size_t i = 0; i < std::min<size_t>(palette->size(), 16); ++i) {
        base::Result<ui::Color> c = ParseColor((*palette)[i]);
        if (!c) return inFile(file, c.error());
        term.Palette[i] = *c;
      }
    }
    t = FromTerminal(name, "Quib", term);
  } else if (parent) {
    t = std::move(*parent);
  } else {
    return fail("{}: no terminal colors", file);
  }
  t.Name = std::move(name);
  t.Source = "Quib";

  // Each of these is used below only when its alpha is non-zero.
  ui::Color accent, warning, success;
  // Of the text keys, "text" wins over "primary", which wins over "foreground".
  if (base::Error err = setColors(tables, "token",
                                  {{"foreground", &t.UI.Text},
                                   {"primary", &t.UI.Text},
                                   {"text", &t.UI.Text},
                                   {"secondary", &t.UI.TextMuted},
                                   {"accent", &accent},
                                   {"warning", &warning},
                                   {"success", &success}})) {
    return inFile(file, err);
  }
  // Panel colours override the UI colours derived from the terminal theme.
  if (base::Error err = setColors(tables, "panel",
                                  {{"background", &t.UI.Background},
                                   {"surface", &t.UI.Surface},
                                   {"border", &t.UI.Border}})) {
    return inFile(file, err);
  }

  ui::Theme& u = t.UI;
  // These shades are recomputed after the token and panel colours, replacing those that
  // FromTerminal set.
  u.SurfaceHover = u.Surface.Mix(u.Text, 0.05f);
  u.SurfacePressed = u.Surface.Mix(u.Text, 0.09f);
  // The terminal background becomes the UI surface, replacing the background parsed above.
  t.Term.Background = u.Surface;
  t.Inset = u.Dark ? u.Background.Mix(kBlack, 0.12f) : u.Background;
  t.Edge = u.Border.Mix(u.Text, 0.10f);
  t.Idle = u.Border.Mix(u.TextMuted, 0.25f);
  if (accent.A != 0) {
    SetAccent(u, accent);
    t.Work = accent;
    // If Done lies within a squared RGB distance of 3600 (a distance of 60) of the accent, it
    // switches to palette[4]. A difference of (30,30,30) gives 2700, so it switches.
    const int dr = t.Done.R - accent.R, dg = t.Done.G - accent.G, db = t.Done.B - accent.B;
    if (dr * dr + dg * dg + db * db < 3600) t.Done = t.Term.Palette[4];
  }
  if (warning.A != 0) t.Wait = u.Warning = warning;
  // Applied after the accent check, so an explicit success colour always decides Done.
  if (success.A != 0) t.Done = u.Success = success;
  if (const double* r = std::get_if<double>(lookup(tables, "token", "radius"))) {
    const float radius = static_cast<float>(std::clamp(*r, 0.0, 64.0));
    u.Radius = radius;
    // The theme radius is 2.5 times the token radius, clamped to 4..16: 1 gives 4, 4 gives 10, and
    // 10 gives 16.
    t.Radius = std::clamp(2.5f * radius, 4.0f, 16.0f);
  }
  // Only the presence of the key counts: any value, even false, sets Float.
  if (lookup(tables, "token", "shadow")) t.Float = true;
  if (std::string f = Faces(lookup(tables, "token", "font-ui")); !f.empty()) t.FontUI = std::move(f);
  if (std::string f = Faces(lookup(tables, "token", "font-mono")); !f.empty()) t.FontMono = std::move(f);
  return t;
}

base::Result<Theme> ReadQuibTheme(const std::string& path, int depth) {
  base::Result<std::string> data = base::ReadFile(path);
  if (!data) return std::unexpected(data.error());
  // The file's own folder is passed on so that "inherits" resolves beside it.
  return DecodeQuibTheme(*data, base::filepath::Base(path), base::filepath::Dir(path), depth);
}

}  // namespace app::look
