/*
 * Computes an element's style from its parent's computed style and its own declarations, and tells
 * the cascade which declarations can change a style. ComputeStyle starts from a copy of the
 * parent, resets the properties that do not inherit (opacity, display, clip-path, mask, mask-type,
 * stop-color, stop-opacity) to their initial values, then applies the declarations in order. A
 * later valid declaration overrides an earlier one, and most invalid ones leave the previous
 * value. DeclValidity mirrors these acceptance rules as a two-bit mask over zero and positive
 * viewport diagonals. DashCache lets repeated computations of one declaration share a parsed dash
 * list.
 */
#include "velk/internal/svg/style.h"

#include <algorithm>
#include <cfloat>
#include <cmath>
#include <limits>

#include "base/strings.h"
#include "velk/internal/svg/css.h"

namespace velk::svg {
namespace {

// Both viewport bits set: bit 1 for a zero diagonal and bit 2 for a positive one.
constexpr uint8_t kAlways = 3;

// Compared case-insensitively, so "currentcolor" and "CurrentColor" both count.
bool isCurrentColor(std::string_view v) noexcept { return base::EqualFold(v, "currentColor"); }

// The number of a percentage ("10%"), or none for any other text.
std::optional<double> percentage(std::string_view v) {
  // Only a number followed by "%" and nothing else counts; any other remainder makes this none.
  Scanner sc(base::TrimSpace(v));
  auto n = sc.Number();
  if (!n || sc.Rest() != "%") return std::nullopt;
  return n;
}

// A length in percent of the viewport diagonal, or in absolute units. The
// percentage is taken saturating (an enormous viewport gives the largest
// double, 0% of an infinite one gives 0), so that whether a declaration
// applies never depends on the viewport's magnitude.
std::optional<double> diagLength(std::string_view v, double diag) {
  if (auto p = percentage(v)) {
    // With a 200 × 100 viewport the diagonal is sqrt(25000) ≈ 158.11, so "10%" gives ≈ 15.81.
    double l = *p * diag / 100;
    // NaN only arises as 0% of an infinite diagonal (0 × inf), and is taken as 0.
    if (std::isnan(l)) return 0.0;
    // An infinite product, from a huge percentage or diagonal, saturates to ±DBL_MAX instead of
    // staying infinite.
    return std::clamp(l, -DBL_MAX, DBL_MAX);
  }
  // Anything that is not a percentage goes to ParseLength, and its result, possibly none, is
  // returned as is.
  return ParseLength(v, 0);
}

// Where a stroke width is 0 or more: a percentage of a zero diagonal is ±0,
// of a positive one it has the percentage's sign.
uint8_t strokeWidthValidity(std::string_view value) {
  // A negative percentage is valid only for a zero diagonal, where "-5%" resolves to -0, which
  // still compares >= 0; any non-negative percentage is valid everywhere.
  if (auto p = percentage(value)) return *p >= 0 ? kAlways : 1;
  auto v = ParseLength(value, 0);
  // An absolute length is all or nothing: valid in every viewport when non-negative, never when
  // negative or unreadable.
  return v && *v >= 0 ? kAlways : 0;
}

// NaN is the fallback, so a NaN result can only mean ParseOpacity rejected the value.
bool validOpacity(std::string_view value) { return !std::isnan(ParseOpacity(value, std::numeric_limits<double>::quiet_NaN())); }

// Exact, case-sensitive comparison against each word.
bool oneOf(std::string_view v, std::initializer_list<std::string_view> words) {
  for (std::string_view w : words) {
    if (v == w) return true;
  }
  return false;
}

}  // namespace

// The defaults written in Style's member initialisers are the initial values.
Style InitialStyle() { return Style{}; }

// The value must start with lowercase "url(" after trimming and must have a ")". Text after the
// first ")" is ignored. The result views `value`.
std::string_view URLID(std::string_view value) {
  std::string_view v = base::TrimSpace(value);
  if (v.substr(0, 4) != "url(") return {};
  size_t close = v.find(')');
  if (close == std::string_view::npos) return {};
  std::string_view inner = base::TrimSpace(v.substr(4, close - 4));
  // Strips any run of single or double quotes from each end, not only a matched pair, so "'#b'"
  // inside double quotes gives b; text made only of quotes gives empty.
  size_t b = inner.find_first_not_of("\"'");
  if (b == std::string_view::npos) return {};
  size_t e = inner.find_last_not_of("\"'");
  inner = inner.substr(b, e - b + 1);
  if (inner.empty() || inner[0] != '#') return {};
  return inner.substr(1);
}

// "none" is matched case-sensitively, currentColor case-insensitively. A url may carry one
// fallback of none, a colour or currentColor.
std::optional<PaintSpec> ParsePaint(std::string_view value) {
  std::string_view v = base::TrimSpace(value);
  if (v == "none") return PaintSpec{.Kind = kPaintNone};
  if (isCurrentColor(v)) return PaintSpec{.Kind = kPaintCurrent};
  if (v.substr(0, 4) == "url(") {
    std::string_view id = URLID(v);
    if (id.empty()) return std::nullopt;
    PaintSpec p{.Kind = kPaintURL, .ID = id};
    // URLID has already found a ")", so find cannot return npos here.
    std::string_view rest = base::TrimSpace(v.substr(v.find(')') + 1));
    if (!rest.empty()) {
      auto fb = ParsePaint(rest);
      // A second url as the fallback is rejected, so this recursion never goes deeper than one
      // level.
      if (!fb || fb->Kind == kPaintURL) return std::nullopt;
      p.Fallback = fb->Kind;
      // For a none or currentColor fallback this copies the default colour, which no kind reads.
      p.Color = fb->Color;
    }
    return p;
  }
  if (auto c = ParseColor(v)) return PaintSpec{.Kind = kPaintColor, .Color = *c};
  return std::nullopt;
}

// Every rule here matches what ComputeStyle accepts for the same property, so a 0 result means
// applying the declaration leaves the style unchanged.
uint8_t DeclValidity(int prop, std::string_view v) {
  if (v == "inherit") return kAlways;
  auto valid = [](bool ok) { return ok ? kAlways : uint8_t{0}; };
  switch (prop) {
    case kFill:
    case kStroke:
      return valid(ParsePaint(v).has_value());
    case kFillOpacity:
    case kStrokeOpacity:
    case kOpacity:
    case kStopOpacity:
      return valid(validOpacity(v));
    case kFillRule:
    case kClipRule:
      return valid(v == "evenodd" || v == "nonzero");
    case kStrokeWidth:
      return strokeWidthValidity(v);
    case kStrokeMiterlimit: {
      auto n = ParseNumber(v);
      return valid(n && *n >= 1);
    }
    case kStrokeLinecap:
      return valid(oneOf(v, {"butt", "round", "square"}));
    case kStrokeLinejoin:
      return valid(oneOf(v, {"miter", "miter-clip", "arcs", "round", "bevel"}));
    case kStrokeDashoffset:
      // A diagonal of 1 only checks that the value parses; a percentage parses for every diagonal.
      return valid(diagLength(v, 1).has_value());
    case kColor:
      // currentColor changes nothing.
      return valid(!isCurrentColor(v) && ParseColor(v).has_value());
    case kVisibility:
      return valid(oneOf(v, {"visible", "hidden", "collapse"}));
    case kStopColor:
      return valid(isCurrentColor(v) || ParseColor(v).has_value());
    // These properties are assigned whatever the value, even an invalid one (it becomes a null
    // dash list, an empty id or a default flag), so any declaration can change the style.
    case kStrokeDasharray:
    case kDisplay:
    case kPaintOrder:
    case kClipPath:
    case kMask:
    case kMaskType:
      return kAlways;
    default:
      return 0;
  }
}

// Unknown names copy nothing. For color, ColorSet is copied with Color so that "in force" travels
// with it.
void Style::Inherit(std::string_view name, const Style& p) {
  switch (PropertyIndex(name)) {
    case kFill: Fill = p.Fill; break;
    case kStroke: Stroke = p.Stroke; break;
    case kFillOpacity: FillOpacity = p.FillOpacity; break;
    case kStrokeOpacity: StrokeOpacity = p.StrokeOpacity; break;
    case kFillRule: FillEvenOdd = p.FillEvenOdd; break;
    case kClipRule: ClipEvenOdd = p.ClipEvenOdd; break;
    case kStrokeWidth: StrokeWidth = p.StrokeWidth; break;
    case kStrokeMiterlimit: MiterLimit = p.MiterLimit; break;
    case kStrokeLinecap: Cap = p.Cap; break;
    case kStrokeLinejoin: Join = p.Join; break;
    case kStrokeDasharray: Dashes = p.Dashes; break;
    case kStrokeDashoffset: DashOffset = p.DashOffset; break;
    case kColor:
      Color = p.Color;
      ColorSet = p.ColorSet;
      break;
    case kVisibility: Visible = p.Visible; break;
    case kPaintOrder: StrokeFirst = p.StrokeFirst; break;
    case kOpacity: Opacity = p.Opacity; break;
    case kDisplay: Display = p.Display; break;
    case kClipPath: ClipPath = p.ClipPath; break;
    case kMask: Mask = p.Mask; break;
    case kMaskType: MaskAlpha = p.MaskAlpha; break;
    case kStopColor: StopColor = p.StopColor; break;
    case kStopOpacity: StopOpacity = p.StopOpacity; break;
    default: break;
  }
}

namespace {

// An empty list, including what an unreadable value gives, becomes null, which is a solid stroke.
std::shared_ptr<const std::vector<double>> parseDashList(std::string_view value, double diag) {
  std::vector<double> dashes = ParseDashes(value, diag);
  return dashes.empty() ? nullptr : std::make_shared<const std::vector<double>>(std::move(dashes));
}

}  // namespace

// Keys on the address of the declaration's string, not its text, so equal values in two
// declarations are parsed separately.
std::shared_ptr<const std::vector<double>> DashCache::Get(const std::string& value, double diag) {
  auto [it, fresh] = entries_.try_emplace(&value, Entry{diag, nullptr});
  // A new entry's null placeholder, or an entry made under another diagonal, is parsed again and
  // replaced.
  if (fresh || it->second.diag != diag) it->second = {diag, parseDashList(value, diag)};
  return it->second.dashes;
}

Style ComputeStyle(const Elem& e, const Style& parent, double vw, double vh, DashCache* dash_cache) {
  // Built once and shared by every call, for resetting the properties that do not inherit.
  static const Style initial = InitialStyle();
  Style s = parent;
  s.Opacity = initial.Opacity;
  s.Display = initial.Display;
  s.ClipPath = {};
  s.Mask = {};
  s.MaskAlpha = initial.MaskAlpha;
  s.StopColor = initial.StopColor;
  s.StopOpacity = initial.StopOpacity;
  // For a 100 × 100 viewport this is 100, so percentages read directly as lengths; huge sides can
  // make it infinite, and diagLength then saturates.
  const double diag = std::sqrt((vw * vw + vh * vh) / 2);

  for (const Decl& d : e.Props) {
    std::string_view v = d.Value;
    // "inherit" copies from `parent`, not from `s`, so "1" followed by "inherit" gives the
    // parent's value.
    if (v == "inherit") {
      s.Inherit(d.Name, parent);
      continue;
    }
    switch (PropertyIndex(d.Name)) {
      case kFill:
      case kStroke:
        // Both properties share this case, so the name chooses the field.
        if (auto p = ParsePaint(v)) (d.Name == "fill" ? s.Fill : s.Stroke) = *p;
        break;
      // Passing the current value as the fallback keeps it when the new value is unreadable.
      case kFillOpacity: s.FillOpacity = ParseOpacity(v, s.FillOpacity); break;
      case kStrokeOpacity: s.StrokeOpacity = ParseOpacity(v, s.StrokeOpacity); break;
      case kOpacity: s.Opacity = ParseOpacity(v, s.Opacity); break;
      case kStopOpacity: s.StopOpacity = ParseOpacity(v, s.StopOpacity); break;
      case kFillRule:
      case kClipRule: {
        // Only exact lowercase keywords change the flag; anything else keeps the earlier value.
        bool& flag = d.Name == "fill-rule" ? s.FillEvenOdd : s.ClipEvenOdd;
        if (v == "evenodd") flag = true;
        if (v == "nonzero") flag = false;
        break;
      }
      case kStrokeWidth:
        // Selects the viewport bit: 1 for a zero diagonal, 2 otherwise. "-5%" has validity 1, so
        // it applies only when the diagonal is 0.
        if (strokeWidthValidity(v) & (diag == 0 ? 1 : 2)) {
          if (auto w = diagLength(v, diag)) s.StrokeWidth = *w;
        }
        break;
      case kStrokeMiterlimit:
        if (auto n = ParseNumber(v); n && *n >= 1) s.MiterLimit = *n;
        break;
      case kStrokeLinecap:
        if (v == "butt") s.Cap = 0;
        if (v == "round") s.Cap = 1;
        if (v == "square") s.Cap = 2;
        break;
      case kStrokeLinejoin:
        // miter-clip and arcs are drawn as plain miter joins.
        if (oneOf(v, {"miter", "miter-clip", "arcs"})) s.Join = 0;
        if (v == "round") s.Join = 1;
        if (v == "bevel") s.Join = 2;
        break;
      case kStrokeDasharray:
        // The cache needs the declaration's own string (d.Value), because it keys on that object's
        // address.
        s.Dashes = dash_cache != nullptr ? dash_cache->Get(d.Value, diag) : parseDashList(v, diag);
        break;
      case kStrokeDashoffset:
        if (auto o = diagLength(v, diag)) s.DashOffset = *o;
        break;
      case kColor:
        // currentColor is skipped, leaving Color and ColorSet as they were.
        if (!isCurrentColor(v)) {
          if (auto c = ParseColor(v)) {
            s.Color = *c;
            s.ColorSet = true;
          }
        }
        break;
      // Only exact lowercase "none" hides the element; every other value, including "NONE",
      // displays it.
      case kDisplay: s.Display = v != "none"; break;
      case kVisibility:
        if (v == "visible") s.Visible = true;
        if (v == "hidden" || v == "collapse") s.Visible = false;
        break;
      case kPaintOrder: {
        // Resets first, then the earlier of "fill" and "stroke" among the words decides: "markers
        // stroke fill" puts the stroke first, "normal" does not.
        s.StrokeFirst = false;
        for (std::string_view w : base::Fields(v)) {
          if (w == "fill" || w == "stroke") {
            s.StrokeFirst = w == "stroke";
            break;
          }
        }
        break;
      }
      // "none" and any value that is not a local url(#id) clear the reference.
      case kClipPath: s.ClipPath = URLID(v); break;
      case kMask: s.Mask = URLID(v); break;
      // Only exact lowercase "alpha" selects alpha masking; every other value means luminance.
      case kMaskType: s.MaskAlpha = v == "alpha"; break;
      case kStopColor:
        if (isCurrentColor(v)) {
          s.StopColor = PaintSpec{.Kind = kPaintCurrent};
        } else if (auto c = ParseColor(v)) {
          s.StopColor = PaintSpec{.Kind = kPaintColor, .Color = *c};
        }
        break;
      default:
        break;
    }
  }
  return s;
}

}  // namespace velk::svg
