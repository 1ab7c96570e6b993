// Colours: hexadecimal parsing and the alpha, mix and over arithmetic.
#include <cmath>

#include "base/strings.h"
#include "velk/ui/ui.h"
#include "velk/ui/paint/wide.h"

namespace velk::ui {

namespace {

// Gives the digit's value, 0 to 15, or -1 for any other character; parseHex treats -1 as a
// failure.
int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// The added 0.5 makes the truncating cast round to nearest, so 0 and 255 at t = 0.5 give 127.5 +
// 0.5, which becomes 128.
std::uint8_t mixChannel(std::uint8_t a, std::uint8_t b, float t) {
  float v = static_cast<float>(a) * (1 - t) + static_cast<float>(b) * t + 0.5f;
  return static_cast<std::uint8_t>(std::clamp(v, 0.0f, 255.0f));
}

}  // namespace

base::Result<Color> parseHex(std::string_view in) {
  auto fail = [&] { return std::unexpected(base::Error::New(fmt::format("ui: invalid color {}", base::Quote(in)))); };
  std::string_view s = base::TrimSpace(in);
  // Only one leading '#' is dropped; "#" alone leaves an empty string, which fails in the switch.
  if (!s.empty() && s[0] == '#') s.remove_prefix(1);
  std::array<int, 8> d{};
  for (std::size_t i = 0; i < s.size() && i < 8; ++i) {
    d[i] = hexDigit(s[i]);
    if (d[i] < 0) return fail();
  }
  auto u8 = [](int v) { return static_cast<std::uint8_t>(v); };
  switch (s.size()) {
    case 3:
    case 4:
      // A short digit is repeated, since d × 17 = d × 16 + d: 'a' (10) gives 170. Without a fourth
      // digit, alpha is 255.
      return Color{u8(d[0] * 17), u8(d[1] * 17), u8(d[2] * 17), u8(s.size() == 4 ? d[3] * 17 : 15 * 17), {}};
    case 6:
    case 8:
      return Color{u8(d[0] * 16 + d[1]), u8(d[2] * 16 + d[3]), u8(d[4] * 16 + d[5]),
                   u8(s.size() == 8 ? d[6] * 16 + d[7] : 255), {}};
    default:
      return fail();
  }
}

Color Hex(std::string_view s) {
  auto c = parseHex(s);
  if (!c) base::Misuse(fmt::format("{}", c.error()));
  return *c;
}

Color Color::Alpha(float f) const {
  Color c = *this;
  float a = static_cast<float>(A) / 255 * f;
  // The negated test sends NaN and negative products to 0. Otherwise alpha 100 at 0.5 is 0.196 ×
  // 255 + 0.5 = 50.5, which the cast makes 50.
  if (!(a > 0)) {
    c.A = 0;
  } else if (a >= 1) {
    c.A = 255;
  } else {
    c.A = static_cast<std::uint8_t>(a * 255 + 0.5f);
  }
  return c;
}

Color Color::Mix(const Color& o, float t) const {
  t = std::isnan(t) ? 0 : std::clamp(t, 0.0f, 1.0f);
  Color c{mixChannel(R, o.R, t), mixChannel(G, o.G, t), mixChannel(B, o.B, t), mixChannel(A, o.A, t), {}};
  // With wide components on either side, the colour channels come from mixWide, but the 8-bit
  // mixed alpha is kept.
  if (wide.Zero() && o.wide.Zero()) return c;
  const std::uint8_t alpha = c.A;
  c = mixWide(*this, o, t);
  c.A = alpha;
  return c;
}

Color Color::Over(const Color& bg) const {
  float alpha = static_cast<float>(A) / 255;
  // Mixes toward the background by 1 − alpha, then takes the background's alpha.
  Color c = Mix(bg, 1 - alpha);
  c.A = bg.A;
  return c;
}

}  // namespace velk::ui
