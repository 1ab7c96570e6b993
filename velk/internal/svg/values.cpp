#include "velk/internal/svg/values.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <string>
#include <utility>

#include "base/strings.h"

namespace velk::svg {
namespace {

struct named {
  std::string_view name;
  uint32_t rgb;
};

// The named colours of CSS Color Module Level 4, sorted by name.
constexpr std::array<named, 148> kNamed = {{
    {"aliceblue", 0xf0f8ff},
    {"antiquewhite", 0xfaebd7},
    {"aqua", 0x00ffff},
    {"aquamarine", 0x7fffd4},
    {"azure", 0xf0ffff},
    {"beige", 0xf5f5dc},
    {"bisque", 0xffe4c4},
    {"black", 0x000000},
    {"blanchedalmond", 0xffebcd},
    {"blue", 0x0000ff},
    {"blueviolet", 0x8a2be2},
    {"brown", 0xa52a2a},
    {"burlywood", 0xdeb887},
    {"cadetblue", 0x5f9ea0},
    {"chartreuse", 0x7fff00},
    {"chocolate", 0xd2691e},
    {"coral", 0xff7f50},
    {"cornflowerblue", 0x6495ed},
    {"cornsilk", 0xfff8dc},
    {"crimson", 0xdc143c},
    {"cyan", 0x00ffff},
    {"darkblue", 0x00008b},
    {"darkcyan", 0x008b8b},
    {"darkgoldenrod", 0xb8860b},
    {"darkgray", 0xa9a9a9},
    {"darkgreen", 0x006400},
    {"darkgrey", 0xa9a9a9},
    {"darkkhaki", 0xbdb76b},
    {"darkmagenta", 0x8b008b},
    {"darkolivegreen", 0x556b2f},
    {"darkorange", 0xff8c00},
    {"darkorchid", 0x9932cc},
    {"darkred", 0x8b0000},
    {"darksalmon", 0xe9967a},
    {"darkseagreen", 0x8fbc8f},
    {"darkslateblue", 0x483d8b},
    {"darkslategray", 0x2f4f4f},
    {"darkslategrey", 0x2f4f4f},
    {"darkturquoise", 0x00ced1},
    {"darkviolet", 0x9400d3},
    {"deeppink", 0xff1493},
    {"deepskyblue", 0x00bfff},
    {"dimgray", 0x696969},
    {"dimgrey", 0x696969},
    {"dodgerblue", 0x1e90ff},
    {"firebrick", 0xb22222},
    {"floralwhite", 0xfffaf0},
    {"forestgreen", 0x228b22},
    {"fuchsia", 0xff00ff},
    {"gainsboro", 0xdcdcdc},
    {"ghostwhite", 0xf8f8ff},
    {"gold", 0xffd700},
    {"goldenrod", 0xdaa520},
    {"gray", 0x808080},
    {"green", 0x008000},
    {"greenyellow", 0xadff2f},
    {"grey", 0x808080},
    {"honeydew", 0xf0fff0},
    {"hotpink", 0xff69b4},
    {"indianred", 0xcd5c5c},
    {"indigo", 0x4b0082},
    {"ivory", 0xfffff0},
    {"khaki", 0xf0e68c},
    {"lavender", 0xe6e6fa},
    {"lavenderblush", 0xfff0f5},
    {"lawngreen", 0x7cfc00},
    {"lemonchiffon", 0xfffacd},
    {"lightblue", 0xadd8e6},
    {"lightcoral", 0xf08080},
    {"lightcyan", 0xe0ffff},
    {"lightgoldenrodyellow", 0xfafad2},
    {"lightgray", 0xd3d3d3},
    {"lightgreen", 0x90ee90},
    {"lightgrey", 0xd3d3d3},
    {"lightpink", 0xffb6c1},
    {"lightsalmon", 0xffa07a},
    {"lightseagreen", 0x20b2aa},
    {"lightskyblue", 0x87cefa},
    {"lightslategray", 0x778899},
    {"lightslategrey", 0x778899},
    {"lightsteelblue", 0xb0c4de},
    {"lightyellow", 0xffffe0},
    {"lime", 0x00ff00},
    {"limegreen", 0x32cd32},
    {"linen", 0xfaf0e6},
    {"magenta", 0xff00ff},
    {"maroon", 0x800000},
    {"mediumaquamarine", 0x66cdaa},
    {"mediumblue", 0x0000cd},
    {"mediumorchid", 0xba55d3},
    {"mediumpurple", 0x9370db},
    {"mediumseagreen", 0x3cb371},
    {"mediumslateblue", 0x7b68ee},
    {"mediumspringgreen", 0x00fa9a},
    {"mediumturquoise", 0x48d1cc},
    {"mediumvioletred", 0xc71585},
    {"midnightblue", 0x191970},
    {"mintcream", 0xf5fffa},
    {"mistyrose", 0xffe4e1},
    {"moccasin", 0xffe4b5},
    {"navajowhite", 0xffdead},
    {"navy", 0x000080},
    {"oldlace", 0xfdf5e6},
    {"olive", 0x808000},
    {"olivedrab", 0x6b8e23},
    {"orange", 0xffa500},
    {"orangered", 0xff4500},
    {"orchid", 0xda70d6},
    {"palegoldenrod", 0xeee8aa},
    {"palegreen", 0x98fb98},
    {"paleturquoise", 0xafeeee},
    {"palevioletred", 0xdb7093},
    {"papayawhip", 0xffefd5},
    {"peachpuff", 0xffdab9},
    {"peru", 0xcd853f},
    {"pink", 0xffc0cb},
    {"plum", 0xdda0dd},
    {"powderblue", 0xb0e0e6},
    {"purple", 0x800080},
    {"rebeccapurple", 0x663399},
    {"red", 0xff0000},
    {"rosybrown", 0xbc8f8f},
    {"royalblue", 0x4169e1},
    {"saddlebrown", 0x8b4513},
    {"salmon", 0xfa8072},
    {"sandybrown", 0xf4a460},
    {"seagreen", 0x2e8b57},
    {"seashell", 0xfff5ee},
    {"sienna", 0xa0522d},
    {"silver", 0xc0c0c0},
    {"skyblue", 0x87ceeb},
    {"slateblue", 0x6a5acd},
    {"slategray", 0x708090},
    {"slategrey", 0x708090},
    {"snow", 0xfffafa},
    {"springgreen", 0x00ff7f},
    {"steelblue", 0x4682b4},
    {"tan", 0xd2b48c},
    {"teal", 0x008080},
    {"thistle", 0xd8bfd8},
    {"tomato", 0xff6347},
    {"turquoise", 0x40e0d0},
    {"violet", 0xee82ee},
    {"wheat", 0xf5deb3},
    {"white", 0xffffff},
    {"whitesmoke", 0xf5f5f5},
    {"yellow", 0xffff00},
    {"yellowgreen", 0x9acd32},
}};

bool hasSuffix(std::string_view s, std::string_view suffix) noexcept {
  return s.size() >= suffix.size() && s.substr(s.size() - suffix.size()) == suffix;
}

int hexDigit(char c) noexcept {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

double clamp01(double v) noexcept { return std::clamp(v, 0.0, 1.0); }

// A number with an optional trailing '%': the number and whether it had one.
std::optional<std::pair<double, bool>> numberOrPercent(std::string_view s) {
  bool pct = hasSuffix(s, "%");
  if (pct) s.remove_suffix(1);
  std::optional<double> v = ParseNumber(s);
  if (!v) return std::nullopt;
  return std::pair{*v, pct};
}

bool isListSep(char c) noexcept { return c == ',' || c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

// Pieces of s between list separators (commas, spaces, tabs, line breaks).
std::vector<std::string_view> splitList(std::string_view s) {
  std::vector<std::string_view> out;
  size_t i = 0;
  while (i < s.size()) {
    while (i < s.size() && isListSep(s[i])) ++i;
    size_t start = i;
    while (i < s.size() && !isListSep(s[i])) ++i;
    if (i > start) out.push_back(s.substr(start, i - start));
  }
  return out;
}

}  // namespace

std::optional<uint32_t> NamedColor(std::string_view name) {
  auto it = std::lower_bound(kNamed.begin(), kNamed.end(), name,
                             [](const named& n, std::string_view v) { return n.name < v; });
  if (it == kNamed.end() || it->name != name) return std::nullopt;
  return it->rgb;
}

std::optional<Rgba> ParseColor(std::string_view value) {
  std::string_view v = base::TrimSpace(value);
  if (size_t icc = v.find("icc-color("); icc != std::string_view::npos && icc > 0) {
    v = base::TrimSpace(v.substr(0, icc));
  }
  if (v.empty()) return std::nullopt;
  if (v.front() == '#') return ParseHex(v.substr(1));
  std::string lower = base::ToLower(v);
  std::string_view l = lower;
  if (size_t open = l.find('('); open != std::string_view::npos && open > 0 && l.back() == ')') {
    std::string_view name = l.substr(0, open);
    bool rgb = name == "rgb" || name == "rgba";
    bool hsl = name == "hsl" || name == "hsla";
    if (!rgb && !hsl) return std::nullopt;
    std::optional<std::vector<std::string_view>> args = ColorArgs(l.substr(open + 1, l.size() - open - 2));
    if (!args) return std::nullopt;
    return rgb ? ParseRGB(*args) : ParseHSL(*args);
  }
  if (l == "transparent") return Rgba{0, 0, 0, 0};
  if (std::optional<uint32_t> rgb = NamedColor(l)) {
    return Rgba{static_cast<double>(*rgb >> 16) / 255, static_cast<double>((*rgb >> 8) & 0xff) / 255,
                static_cast<double>(*rgb & 0xff) / 255, 1};
  }
  return std::nullopt;
}

std::optional<Rgba> ParseHex(std::string_view digits) {
  if (digits.size() > 8) return std::nullopt;
  std::array<int, 8> d{};
  for (size_t i = 0; i < digits.size(); ++i) {
    d[i] = hexDigit(digits[i]);
    if (d[i] < 0) return std::nullopt;
  }
  std::array<double, 4> ch = {0, 0, 0, 1};
  switch (digits.size()) {
    case 3:
    case 4:
      for (size_t i = 0; i < digits.size(); ++i) ch[i] = static_cast<double>(17 * d[i]) / 255;
      break;
    case 6:
    case 8:
      for (size_t i = 0; i < digits.size() / 2; ++i) ch[i] = static_cast<double>(16 * d[2 * i] + d[2 * i + 1]) / 255;
      break;
    default:
      return std::nullopt;
  }
  return Rgba{ch[0], ch[1], ch[2], ch[3]};
}

std::optional<std::vector<std::string_view>> ColorArgs(std::string_view text) {
  // A "/" stands alone whatever surrounds it, as if written with spaces.
  std::vector<std::string_view> pieces;
  for (std::string_view part : splitList(text)) {
    size_t i = 0;
    while (i < part.size()) {
      size_t slash = part.find('/', i);
      if (slash == std::string_view::npos) {
        pieces.push_back(part.substr(i));
        break;
      }
      if (slash > i) pieces.push_back(part.substr(i, slash - i));
      pieces.push_back(part.substr(slash, 1));
      i = slash + 1;
    }
  }
  if (pieces.size() == 5 && pieces[3] == "/") {
    pieces.erase(pieces.begin() + 3);
    return pieces;
  }
  for (std::string_view p : pieces) {
    if (p == "/") return std::nullopt;
  }
  return pieces;
}

std::optional<Rgba> ParseRGB(std::span<const std::string_view> args) {
  if (args.size() != 3 && args.size() != 4) return std::nullopt;
  std::array<double, 4> ch = {0, 0, 0, 1};
  for (size_t i = 0; i < args.size(); ++i) {
    auto v = numberOrPercent(args[i]);
    if (!v) return std::nullopt;
    auto [n, pct] = *v;
    ch[i] = clamp01(pct ? n / 100 : i < 3 ? n / 255 : n);
  }
  return Rgba{ch[0], ch[1], ch[2], ch[3]};
}

std::optional<Rgba> ParseHSL(std::span<const std::string_view> args) {
  if (args.size() != 3 && args.size() != 4) return std::nullopt;
  std::string_view h = args[0];
  double factor = 1;
  // "grad" before "rad", so that the one is not taken for the other.
  for (auto [unit, f] : {std::pair<std::string_view, double>{"deg", 1}, {"grad", 0.9}, {"rad", 57.29577951308232}, {"turn", 360}}) {
    if (hasSuffix(h, unit)) {
      h.remove_suffix(unit.size());
      factor = f;
      break;
    }
  }
  std::optional<double> hn = ParseNumber(h);
  if (!hn) return std::nullopt;
  double hue = std::fmod(*hn * factor, 360);
  if (hue < 0) hue += 360;
  if (!std::isfinite(hue)) hue = 0;  // an angle too large to be one
  double sl[2];
  for (size_t i = 1; i < 3; ++i) {
    auto v = numberOrPercent(args[i]);
    if (!v || !v->second) return std::nullopt;
    sl[i - 1] = clamp01(v->first / 100);
  }
  double alpha = 1;
  if (args.size() == 4) {
    auto v = numberOrPercent(args[3]);
    if (!v) return std::nullopt;
    alpha = clamp01(v->second ? v->first / 100 : v->first);
  }
  double s = sl[0];
  double l = sl[1];
  double a = s * std::min(l, 1 - l);
  auto f = [&](double n) {
    double k = std::fmod(n + hue / 30, 12);
    return l - a * std::max(-1.0, std::min({k - 3, 9 - k, 1.0}));
  };
  return Rgba{f(0), f(8), f(4), alpha};
}

std::optional<double> ParseNumber(std::string_view value) {
  Scanner s(base::TrimSpace(value));
  std::optional<double> v = s.Number();
  if (!v || !s.Done()) return std::nullopt;
  return v;
}

double ParseOpacity(std::string_view value, double def) {
  auto v = numberOrPercent(base::TrimSpace(value));
  if (!v) return def;
  return clamp01(v->second ? v->first / 100 : v->first);
}

std::optional<double> ParseLength(std::string_view value, double ref) {
  Scanner s(base::TrimSpace(value));
  std::optional<double> n = s.Number();
  if (!n) return std::nullopt;
  std::string unit = base::ToLower(s.Rest());
  double v;
  if (unit.empty() || unit == "px") {
    v = *n;
  } else if (unit == "%") {
    v = *n * ref / 100;
  } else if (unit == "pt") {
    v = *n * 4 / 3;
  } else if (unit == "pc") {
    v = *n * 16;
  } else if (unit == "in") {
    v = *n * 96;
  } else if (unit == "cm") {
    v = *n * 96 / 2.54;
  } else if (unit == "mm") {
    v = *n * 96 / 25.4;
  } else if (unit == "q") {
    v = *n * 96 / 101.6;
  } else if (unit == "em" || unit == "rem") {
    v = *n * 16;
  } else if (unit == "ex") {
    v = *n * 8;
  } else {
    return std::nullopt;
  }
  // A unit or an infinite reference can take a finite number past the
  // doubles (or to NaN, as 0% of infinity); such a length is no length.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::vector<double> ParseDashes(std::string_view value, double ref) {
  if (value == "none") return {};
  std::vector<double> out;
  double sum = 0;
  for (std::string_view piece : splitList(value)) {
    std::optional<double> v = ParseLength(piece, ref);
    if (!v || *v < 0) return {};
    out.push_back(*v);
    sum += *v;
  }
  if (!(sum > 0) || !std::isfinite(sum)) return {};
  if (out.size() % 2 == 1) {
    size_t n = out.size();
    for (size_t i = 0; i < n; ++i) out.push_back(out[i]);
  }
  return out;
}

std::optional<Box> ParseViewBox(std::string_view value) {
  std::vector<double> n = Numbers(value);
  if (n.size() != 4 || !(n[2] > 0) || !(n[3] > 0)) return std::nullopt;
  return Box{n[0], n[1], n[2], n[3]};
}

Aspect ParseAspect(std::string_view value) {
  std::vector<std::string_view> words = base::Fields(value);
  size_t i = 0;
  if (!words.empty() && words[0] == "defer") i = 1;
  if (i == words.size()) return {};
  std::string_view w = words[i];
  if (w == "none") return {.None = true};
  auto align = [](std::string_view s) -> double {
    if (s == "Min") return 0;
    if (s == "Mid") return 0.5;
    if (s == "Max") return 1;
    return -1;
  };
  if (w.size() != 8 || w[0] != 'x' || w[4] != 'Y') return {};
  double ax = align(w.substr(1, 3));
  double ay = align(w.substr(5, 3));
  if (ax < 0 || ay < 0) return {};
  return {.None = false, .AX = ax, .AY = ay, .Slice = i + 1 < words.size() && words[i + 1] == "slice"};
}

Matrix ViewBoxTransform(const Box& vb, const Aspect& aspect, double w, double h) noexcept {
  if (vb.W <= 0 || vb.H <= 0) return {};
  double sx = w / vb.W;
  double sy = h / vb.H;
  if (aspect.None) return {sx, 0, 0, sy, -vb.X * sx, -vb.Y * sy};
  double s = aspect.Slice ? std::max(sx, sy) : std::min(sx, sy);
  return {s, 0, 0, s, aspect.AX * (w - vb.W * s) - vb.X * s, aspect.AY * (h - vb.H * s) - vb.Y * s};
}

}  // namespace velk::svg
