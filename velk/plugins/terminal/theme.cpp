/*
 * Builds the terminal's colour themes and its font keys. The built-in dark and light themes take
 * foreground and background from the toolkit's theme and their 16 base colours from fixed hex
 * tables; both are also kept as lazily built defaults. palette() widens a theme's 16 colours to
 * the 256-entry xterm palette by adding the colour cube and grey ramp. Font::key fills unset font
 * fields with defaults and turns the feature list into one comma-joined string through
 * featureList.
 */
#include "velk/plugins/terminal/theme.h"

#include <algorithm>

#include "base/strings.h"

namespace velk::terminal {

namespace {

using Palette16 = std::array<const char*, 16>;

// Entries 0 to 7 are the normal ANSI colours and 8 to 15 their bright forms.
constexpr Palette16 kDarkPalette = {"#000000", "#cd3131", "#0dbc79", "#e5e510", "#2472c8", "#bc3fbc",
                                    "#11a8cd", "#e5e5e5", "#666666", "#f14c4c", "#23d18b", "#f5f543",
                                    "#3b8eea", "#d670d6", "#29b8db", "#ffffff"};
// The light palette repeats entries: 9 is 1, and 12 to 14 are 4 to 6.
constexpr Palette16 kLightPalette = {"#000000", "#cd3131", "#00bc00", "#949800", "#0451a5", "#bc05bc",
                                     "#0598bc", "#555555", "#666666", "#cd3131", "#14ce14", "#b5ba00",
                                     "#0451a5", "#bc05bc", "#0598bc", "#a5a5a5"};

// The six levels of the xterm colour cube.
constexpr std::array<std::uint8_t, 6> kCube = {0x00, 0x5F, 0x87, 0xAF, 0xD7, 0xFF};

std::unique_ptr<Theme> builtIn(const ui::Theme& toolkit, const Palette16& palette) {
  auto t = std::make_unique<Theme>();
  t->Foreground = toolkit.Text;
  t->Background = toolkit.Background;
  for (size_t i = 0; i < palette.size(); ++i) t->Palette[i] = ui::Hex(palette[i]);
  return t;
}

}  // namespace

std::unique_ptr<Theme> DarkTheme() { return builtIn(*ui::DarkTheme(), kDarkPalette); }
std::unique_ptr<Theme> LightTheme() { return builtIn(*ui::LightTheme(), kLightPalette); }

const Theme& defaultLightTheme() {
  // Built on the first call and kept for the rest of the program, so the returned reference stays
  // valid.
  static const std::unique_ptr<Theme> t = LightTheme();
  return *t;
}

const Theme& defaultDarkTheme() {
  static const std::unique_ptr<Theme> t = DarkTheme();
  return *t;
}

std::array<RGB, 256> Theme::palette() const {
  std::array<RGB, 256> p{};
  for (size_t i = 0; i < Palette.size(); ++i) p[i] = {Palette[i].R, Palette[i].G, Palette[i].B};
  // Index i splits as 36r + 6g + b. For example, i = 100 gives kCube[2], kCube[4] and kCube[4],
  // that is 0x87, 0xD7 and 0xD7.
  for (size_t i = 0; i < 216; ++i) p[16 + i] = {kCube[i / 36], kCube[(i / 6) % 6], kCube[i % 6]};
  for (size_t i = 0; i < 24; ++i) {
    // The grey ramp runs 8, 18 … 238 over entries 232 to 255.
    const auto v = static_cast<std::uint8_t>(8 + 10 * i);
    p[232 + i] = {v, v, v};
  }
  return p;
}

fontKey Font::key(float scale) const {
  fontKey k;
  // A blank family becomes monospace, and a size of 0 or less becomes 13. A weight of 0 becomes
  // 400, and other weights are clamped to 100..900, so 1000 gives 900.
  k.family = base::TrimSpace(Family).empty() ? std::string("monospace") : Family;
  k.size = Size > 0 ? Size : 13;
  k.weight = std::clamp(Weight > 0 ? Weight : 400, 100, 900);
  k.features = featureList(Features);
  k.lineHeight = LineHeight > 0 ? LineHeight : 1;
  k.thicken = Thicken;
  k.scale = scale;
  return k;
}

// A leading "-" turns a feature off as "name=0", and a leading "+" is dropped. Blank entries are
// skipped, so {" -liga ", "", "ss01"} gives "liga=0,ss01".
std::string featureList(const std::vector<std::string>& features) {
  std::string out;
  for (const std::string& f : features) {
    std::string_view e = base::TrimSpace(f);
    std::string item;
    if (e.starts_with('-')) {
      item = std::string(base::TrimSpace(e.substr(1))) + "=0";
    } else if (e.starts_with('+')) {
      item = base::TrimSpace(e.substr(1));
    } else {
      item = e;
    }
    if (item.empty()) continue;
    if (!out.empty()) out += ',';
    out += item;
  }
  return out;
}

}  // namespace velk::terminal
