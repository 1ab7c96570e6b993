// The decisions of the accessibility bridge that need no native object: the
// AppKit role and subrole of a node, which attributes AppKit may set, the
// action names and the selectors a node allows, the check mark of a menu
// item, and the accessible text attributes: the font a text run asks for
// (AppKit's weight scale included) and the attribute spans of a range of a
// node's value. The element class and the surface view's methods (access.cpp)
// turn these into messages.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/platform/access.h"

namespace velk::darwin {

// The AppKit role and subrole of a node; both empty for a role outside the
// table, the subrole empty where there is none.
struct accessRole {
  std::string_view role, subrole;
  friend bool operator==(const accessRole&, const accessRole&) = default;
};
// From the role table, then: the segment state makes the subrole
// "AXSegment"; a text field becomes a search field, a secure field or (for
// multi-line text) a text area.
accessRole accessRoleOf(platform::AccessRole role, platform::AccessStates states) noexcept;

// Whether AppKit may set an attribute of a node.
bool accessSettable(const platform::AccessNode& node, std::string_view attribute) noexcept;

// The action table: AppKit's action name, the node's action bit it needs
// and the kind it sends.
struct accessAction {
  std::string_view name;
  platform::AccessActions bit;
  platform::AccessActionKind kind;
};
std::span<const accessAction> accessActions() noexcept;
// The names of the actions a node offers, in table order.
std::vector<std::string_view> accessActionNames(platform::AccessActions actions);
// The selector table: whether a node allows a selector; none for a selector
// outside the table (the superclass answers).
std::optional<bool> accessSelectorAllowed(platform::AccessActions actions, std::string_view selector) noexcept;
// The mark AppKit shows beside a menu item: "-" mixed, "✓" checked, none.
std::optional<std::string_view> accessMarkChar(platform::AccessStates states) noexcept;

// AppKit's font weight (−1 … 1) of a weight on the 100 … 900 scale.
double nsFontWeight(std::int64_t weight) noexcept;

// The font a run asks for.
struct accessFontRequest {
  enum class Kind : std::uint8_t { System, Monospace, Family } kind = Kind::System;
  double size = 14;          // points
  double weight = 0;         // AppKit's scale, for the system and monospaced fonts
  std::uint64_t traits = 0;  // the font manager's traits: 1 italic, 2 bold
  bool italic = false;       // the system font (and a family's fallback) made italic
};
accessFontRequest accessFontOf(const platform::AccessTextRun& run) noexcept;

// What an attributed string of a range of a node's value carries.
struct accessSpan {
  enum class Attr : std::uint8_t { Font, Foreground, Background, Underline, Strikethrough, Link } attr;
  std::uint64_t location = 0, length = 0;  // in the returned string's units
  std::size_t run = 0;  // the run whose value it takes; the default font's is none
  bool defaultFont = false;
};
struct accessText {
  std::string text;  // the range's characters (unpaired surrogates at its edges as U+FFFD)
  std::vector<accessSpan> spans;  // in the order they are added
};
// The range (UTF-16 units, clamped to the value) and its attribute spans: the
// default font over the whole text, then each run's attributes over its
// overlap with the range (a link span whose URL AppKit refuses is left out
// by the caller).
accessText accessAttributed(const platform::AccessNode& node, std::uint64_t location, std::uint64_t length);

}  // namespace velk::darwin
