// Style sheets and the cascade: every element gets one ordered list of
// property declarations (Elem::Props) from its presentation attributes, the
// rules of the document's style sheets that match it, and its style
// attribute, later ones overriding earlier ones.
//
// The sheet language is a small subset of CSS: compound selectors of a type,
// classes and ids; no combinators, pseudo-classes, attribute selectors or
// at-rules; !important accepted without effect on precedence. Only the 22
// presentation properties are ever kept.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/svg/xml.h"

namespace velk::svg {

// Style rules kept per document; later ones are dropped.
inline constexpr size_t kMaxRules = 4096;
// Rule candidates examined per document; past them no element matches sheet
// rules any more (its attributes and style attribute still apply).
inline constexpr uint64_t kMaxCandidates = 4'194'304;

// A compound selector: type, id and classes all required when given.
struct Selector {
  std::string Tag;                   // empty for any element
  std::string ID;                    // empty for any id
  std::vector<std::string> Classes;  // all required
  int Spec = 0;                      // 1 per type, 100 per class, 10,000 per id

  bool Match(const Elem& e) const;
  friend bool operator==(const Selector&, const Selector&) = default;
};

// One selector with its block's declarations; the rules of one selector list
// share one list.
struct Rule {
  Selector Sel;
  std::shared_ptr<const std::vector<Decl>> Decls;
};

// The presentation properties: the only ones kept, and the only attributes
// read as properties.
enum Prop : int {
  kFill, kFillOpacity, kFillRule, kStroke, kStrokeWidth, kStrokeOpacity, kStrokeLinecap, kStrokeLinejoin,
  kStrokeMiterlimit, kStrokeDasharray, kStrokeDashoffset, kOpacity, kColor, kDisplay, kVisibility,
  kPaintOrder, kClipPath, kClipRule, kMask, kMaskType, kStopColor, kStopOpacity,
};
inline constexpr int kProperties = 22;
inline constexpr std::array<std::string_view, kProperties> kPropertyNames = {
    "fill",         "fill-opacity",      "fill-rule",        "stroke",           "stroke-width",
    "stroke-opacity", "stroke-linecap",  "stroke-linejoin",  "stroke-miterlimit", "stroke-dasharray",
    "stroke-dashoffset", "opacity",      "color",            "display",          "visibility",
    "paint-order",  "clip-path",         "clip-rule",        "mask",             "mask-type",
    "stop-color",   "stop-opacity",
};
// The property's number, or -1 when `name` (exact, case-sensitive) is none.
int PropertyIndex(std::string_view name) noexcept;
inline bool IsPresentationProperty(std::string_view name) noexcept { return PropertyIndex(name) >= 0; }

// The rules of a style sheet in source order; at most `max_rules` of them.
std::vector<Rule> ParseCSS(std::string_view text, size_t max_rules = SIZE_MAX);
// The text with each comment replaced by one space; an unclosed comment cuts it.
std::string StripComments(std::string_view text);
// One selector of a selector list; none when it uses anything beyond type,
// classes and ids.
std::optional<Selector> ParseSelector(std::string_view text);
// The presentation declarations of a block or a style attribute, in order.
std::vector<Decl> ParseDecls(std::string_view text);
// From the index of an opening "{", the index just after the "}" that closes
// it, or the text's length when none does.
size_t BlockEnd(std::string_view text, size_t open) noexcept;
// "-", "_", digits, ASCII letters and every byte 0x80 or above.
bool IsNameChar(char c) noexcept;
// The index after the run of name characters starting at i.
size_t NameEnd(std::string_view text, size_t i) noexcept;

// Fills every element's Props. Each element keeps, per property, only the
// declarations that can decide its computed style (the last valid one), so
// a Props list holds at most a few more than 22 entries whatever the sheets.
void Cascade(Elem& root);

}  // namespace velk::svg
