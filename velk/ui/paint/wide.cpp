// Wide colour: extended components, their gamut-mapped fallback, mixing, and
// the painter's indexes into the scene's wide-colour table.
#include "velk/ui/paint/wide.h"

#include <algorithm>
#include <cmath>
#include <limits>

#include "velk/internal/gamut/gamut.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {

namespace {

// A wide component is stored as a 16-bit fixed-point value with 8192 units per 1.0.
constexpr double kUnit = 8192;
constexpr float kSlack = 0.001953125f;  // 1/512

// NaN and infinities fail this comparison, and fromWide then returns black.
bool finite(float v) { return std::abs(static_cast<double>(v)) <= std::numeric_limits<double>::max(); }

// round(8192·v) in doubles, halves away from zero, within ±32767.
std::int16_t quantise(float v) {
  const double q = std::round(kUnit * static_cast<double>(v));
  // The clamp limits values to ±32767/8192, about ±4.0.
  return static_cast<std::int16_t>(std::clamp(q, -32767.0, 32767.0));
}

std::uint8_t byte(double e) { return static_cast<std::uint8_t>(static_cast<std::int64_t>(255 * e + 0.5)); }

float component(const Color& c, int i) {
  // A nonzero wide triple is used over the byte channels, so mixing keeps extended range.
  if (!c.wide.Zero()) return static_cast<float>(i == 0 ? c.wide.R : i == 1 ? c.wide.G : c.wide.B) / 8192.0f;
  return static_cast<float>(i == 0 ? c.R : i == 1 ? c.G : c.B) / 255.0f;
}

scene::Float4 slot(const Color& c) {
  return {static_cast<float>(c.wide.R) / 8192.0f, static_cast<float>(c.wide.G) / 8192.0f,
          static_cast<float>(c.wide.B) / 8192.0f, static_cast<float>(c.A) / 255.0f};
}

// A colour needs a wide triple and nonzero alpha to get a slot.
bool present(const Color* c) { return c && !c->wide.Zero() && c->A != 0; }

}  // namespace

Color fromWide(float r, float g, float b) {
  if (!finite(r) || !finite(g) || !finite(b)) return RGBA(0, 0, 0);
  const std::int16_t q[3] = {quantise(r), quantise(g), quantise(b)};
  float v[3];
  bool inGamut = true;
  for (int i = 0; i < 3; ++i) {
    // Works on the quantised value. With kSlack, a value within 1/512 outside 0 to 1 still counts
    // as in gamut and is clamped.
    v[i] = static_cast<float>(static_cast<double>(q[i]) / kUnit);
    inGamut = inGamut && v[i] >= -kSlack && v[i] <= 1 + kSlack;
  }
  Color c;
  c.A = 255;
  // In-gamut results carry only bytes and no wide triple. For example, 1.0 becomes q=8192, v=1.0,
  // byte 255.
  if (inGamut) {
    auto u8 = [](float x) { return static_cast<std::uint8_t>(std::clamp(x, 0.0f, 1.0f) * 255 + 0.5f); };
    c.R = u8(v[0]), c.G = u8(v[1]), c.B = u8(v[2]);
    return c;
  }
  // Out of gamut (1.01 gives q=8274, v≈1.0100 > 1+1/512), the colour is mapped into sRGB through
  // Oklab and Oklch for the byte fallback, and the quantised triple is kept.
  const gamut::Triple lab = gamut::Oklab(gamut::Decode(static_cast<double>(v[0])), gamut::Decode(static_cast<double>(v[1])),
                                         gamut::Decode(static_cast<double>(v[2])));
  const gamut::Triple lch = gamut::Oklch(lab[0], lab[1], lab[2]);
  const gamut::Triple m = gamut::Map(gamut::kSRGB, lch[0], lch[1], lch[2]);
  c.R = byte(gamut::Encode(m[0])), c.G = byte(gamut::Encode(m[1])), c.B = byte(gamut::Encode(m[2]));
  c.wide = {q[0], q[1], q[2]};
  return c;
}

Color mixWide(const Color& a, const Color& b, float t) {
  float m[3];
  // Interpolates each channel linearly in 0 to 1 units; t=0 gives a and t=1 gives b. Alpha is not
  // mixed: fromWide returns an opaque colour.
  for (int i = 0; i < 3; ++i) m[i] = (1 - t) * component(a, i) + t * component(b, i);
  return fromWide(m[0], m[1], m[2]);
}

bool wideSet(const Color* color, const Color* color2, const Color* border, scene::WideColors& out) {
  out = {};
  if (present(color)) out.Color = slot(*color), out.Set |= scene::kWideColor;
  if (present(color2)) out.Color2 = slot(*color2), out.Set |= scene::kWideColor2;
  if (present(border)) out.Border = slot(*border), out.Set |= scene::kWideBorder;
  return out.Set != 0;
}

// The index of a record in the scene's table: the last one when it is the
// same, none when the table is full.
namespace {
std::uint16_t indexOf(scene::Scene& s, const scene::WideColors& w) {
  // Indexes are 1-based so that 0 can mean no wide colours. A record equal to the last one reuses
  // its index.
  if (!s.Wide.empty() && s.Wide.back() == w) return static_cast<std::uint16_t>(s.Wide.size());
  if (s.Wide.size() >= 65535) return 0;
  s.Wide.push_back(w);
  return static_cast<std::uint16_t>(s.Wide.size());
}
}  // namespace

std::uint16_t Painter::wide(Color a, const Color* b, const Color* border) {
  // Colours without wide parts return 0 before any record is built.
  if (a.wide.Zero() && (!b || b->wide.Zero()) && (!border || border->wide.Zero())) return 0;
  scene::WideColors w;
  if (!wideSet(&a, b, border, w)) return 0;
  return indexOf(*s, w);
}

std::uint16_t Painter::glyphWide(Color c) {
  // A transparent glyph colour gets no wide record.
  if (c.wide.Zero() || c.A == 0) return 0;
  scene::WideColors w;
  if (!wideSet(&c, nullptr, nullptr, w)) return 0;
  return indexOf(*s, w);
}

}  // namespace velk::ui
