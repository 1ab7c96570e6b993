/*
 * Decides how platform accessibility data maps to AppKit, with no native objects involved: role
 * and subrole strings, settable attributes, action names, selector permission, menu check marks,
 * font requests and attributed-text spans. Three constant tables drive most of it. kRoles is
 * indexed by the role value, kActions pairs each AppKit action with the node bit it needs and the
 * kind it sends, and kSelectors gates selectors by action bit. accessAttributed works in UTF-16
 * units throughout, converting the character-indexed run bounds to units before intersecting them
 * with the clamped range.
 */
#include "velk/internal/darwin/accesscore.h"

#include <algorithm>
#include <array>

#include "base/strings.h"
#include "velk/internal/nativecore/access_mirror.h"

namespace velk::darwin {

namespace {

using namespace platform;

// Indexed directly by the AccessRole value, so entry order must follow the enum. Several roles
// share an AppKit role and differ only by subrole, or not at all. Any role of 44 or above maps to
// an empty pair.
constexpr std::array<accessRole, 44> kRoles = {{
    {"AXGroup", ""},
    {"AXStaticText", ""},
    {"AXButton", ""},
    {"AXLink", ""},
    {"AXCheckBox", ""},
    {"AXRadioButton", ""},
    {"AXCheckBox", "AXSwitch"},
    {"AXSlider", ""},
    {"AXProgressIndicator", ""},
    {"AXTextField", ""},
    {"AXImage", ""},
    {"AXTable", ""},
    {"AXScrollArea", ""},
    {"AXGroup", "AXDialog"},
    {"AXPopover", ""},
    {"AXHelpTag", ""},
    {"AXPopUpButton", ""},
    {"AXTabGroup", ""},
    {"AXRadioButton", "AXTabButton"},
    {"AXSplitter", ""},
    {"AXGroup", "AXApplicationStatus"},
    {"AXTable", ""},
    {"AXRow", "AXTableRow"},
    {"AXCell", ""},
    {"AXCell", ""},
    {"AXOutline", ""},
    {"AXRow", "AXOutlineRow"},
    {"AXRow", "AXTableRow"},
    {"AXMenuButton", ""},
    {"AXToolbar", ""},
    {"AXRadioGroup", ""},
    {"AXCheckBox", "AXToggle"},
    {"AXComboBox", ""},
    {"AXDisclosureTriangle", ""},
    {"AXLevelIndicator", ""},
    {"AXIncrementor", ""},
    {"AXColorWell", ""},
    {"AXGroup", "AXApplicationAlertDialog"},
    {"AXMenu", ""},
    {"AXMenuBar", ""},
    {"AXMenuItem", ""},
    {"AXMenuItem", ""},
    {"AXMenuItem", ""},
    {"AXHeading", ""},
}};

// The third field is the action kind sent for that name. Table order is the order
// accessActionNames returns, whatever order the bits were combined in.
constexpr std::array<accessAction, 4> kActions = {{
    {"AXPress", kActionPress, 0},
    {"AXIncrement", kActionIncrement, 2},
    {"AXDecrement", kActionDecrement, 3},
    {"AXScrollToVisible", kActionScrollIntoView, 5},
}};

struct selectorBit {
  std::string_view selector;
  AccessActions bit;
};
// Setting the value and setting the selected text are both gated by kActionSetValue. Any selector
// missing here yields nullopt, leaving the answer to the superclass.
constexpr std::array<selectorBit, 7> kSelectors = {{
    {"accessibilityPerformPress", kActionPress},
    {"accessibilityPerformIncrement", kActionIncrement},
    {"accessibilityPerformDecrement", kActionDecrement},
    {"setAccessibilityValue:", kActionSetValue},
    {"setAccessibilitySelectedText:", kActionSetValue},
    {"setAccessibilityFocused:", kActionFocus},
    {"setAccessibilityDisclosed:", kActionExpand},
}};

}  // namespace

accessRole accessRoleOf(AccessRole role, AccessStates states) noexcept {
  if (role >= kRoles.size()) return {};
  accessRole r = kRoles[role];
  // The segment subrole applies to any role. For a text field, the checks below then overwrite it
  // with the search or secure subrole.
  if ((states & kStateSegment) != 0) r.subrole = "AXSegment";
  // The order gives search over secure over multi-line. Only multi-line changes the role itself,
  // and only on a text field: a multi-line combo box stays AXComboBox.
  if (role == kRoleTextField) {
    if ((states & kStateSearchField) != 0) {
      r.subrole = "AXSearchField";
    } else if ((states & kStateSecure) != 0) {
      r.subrole = "AXSecureTextField";
    } else if ((states & kStateMultiLine) != 0) {
      r.role = "AXTextArea";
    }
  }
  return r;
}

bool accessSettable(const AccessNode& node, std::string_view attribute) noexcept {
  const bool text = nativecore::AccessText(node.Role);
  const bool edits = (node.Actions & kActionSetValue) != 0;
  // Non-text roles (such as a slider) always accept a value. Text roles accept one only when the
  // node offers kActionSetValue.
  if (attribute == "AXValue") return !text || edits;
  if (attribute == "AXFocused") return true;
  if (attribute == "AXDisclosing") return node.Role == kRoleTreeItem;
  if (attribute == "AXSelectedText") return text && edits;
  return false;
}

std::span<const accessAction> accessActions() noexcept { return kActions; }

std::vector<std::string_view> accessActionNames(AccessActions actions) {
  std::vector<std::string_view> names;
  for (const accessAction& a : kActions) {
    if ((actions & a.bit) != 0) names.push_back(a.name);
  }
  return names;
}

std::optional<bool> accessSelectorAllowed(AccessActions actions, std::string_view selector) noexcept {
  for (const selectorBit& s : kSelectors) {
    if (s.selector == selector) return (actions & s.bit) != 0;
  }
  return std::nullopt;
}

std::optional<std::string_view> accessMarkChar(AccessStates states) noexcept {
  // Mixed is checked first, so a node that is both mixed and checked shows "-".
  if ((states & kStateMixed) != 0) return "-";
  if ((states & kStateChecked) != 0) return "\u2713";
  return std::nullopt;
}

double nsFontWeight(std::int64_t weight) noexcept {
  // Zero or negative means no weight was given, which maps to AppKit's regular 0. Otherwise each
  // hundred on the 100–900 scale is a bucket; for example, 650 falls under 700 and gives 0.3.
  if (weight <= 0) return 0;
  if (weight < 200) return -0.8;
  if (weight < 300) return -0.6;
  if (weight < 400) return -0.4;
  if (weight < 500) return 0;
  if (weight < 600) return 0.23;
  if (weight < 700) return 0.3;
  if (weight < 800) return 0.4;
  if (weight < 900) return 0.56;
  return 0.62;
}

accessFontRequest accessFontOf(const AccessTextRun& run) noexcept {
  accessFontRequest f;
  // A size of zero or less falls back to 14 points.
  f.size = run.Size > 0 ? static_cast<double>(run.Size) : 14;
  f.weight = nsFontWeight(run.Weight);
  if (run.Family == "monospace") {
    f.kind = accessFontRequest::Kind::Monospace;  // always upright
    return f;
  }
  f.italic = run.Italic;
  // An empty family and "system-ui" both stay on the system font. Any other name becomes a family
  // request, whose traits get bold at weight 600 or more, while italic is kept for the fallback.
  if (!run.Family.empty() && run.Family != "system-ui") {
    f.kind = accessFontRequest::Kind::Family;
    f.traits = (run.Weight >= 600 ? 2 : 0) | (run.Italic ? 1 : 0);
  }
  return f;
}

accessText accessAttributed(const AccessNode& node, std::uint64_t location, std::uint64_t length) {
  accessText out;
  const std::u16string units = base::ToUTF16(node.Value);
  // The range is clamped in UTF-16 units, and a range past the end or of zero length returns its
  // (empty) text with no spans at all.
  const nativecore::UnitSpan span = nativecore::ClampUnits(units.size(), location, length);
  out.text = base::FromUTF16(std::u16string_view(units).substr(span.Start, span.End - span.Start));
  if (span.Start == span.End) return out;
  // The default font span always covers the whole returned text and comes before any run's spans.
  out.spans.push_back({accessSpan::Attr::Font, 0, span.End - span.Start, 0, true});

  // offsets maps each character index to its unit offset, with one trailing entry for the end, so
  // there are size − 1 characters. Run bounds are clamped to [0, chars] before the lookup.
  const std::vector<std::size_t> offsets = nativecore::UTF16Offsets(node.Value);
  const auto chars = static_cast<std::int64_t>(offsets.size() - 1);
  for (std::size_t i = 0; i < node.TextRuns.size(); ++i) {
    const AccessTextRun& run = node.TextRuns[i];
    const std::size_t us = offsets[static_cast<std::size_t>(std::clamp<std::int64_t>(run.Start, 0, chars))];
    const std::size_t ue = offsets[static_cast<std::size_t>(std::clamp<std::int64_t>(run.End, 0, chars))];
    if (span.Start >= ue || span.End <= us) continue;
    const std::size_t lo = std::max(span.Start, us), hi = std::min(span.End, ue);
    // A backwards run (End before Start) gives an empty overlap here and is skipped.
    if (hi <= lo) continue;
    // Each span is positioned relative to the start of the returned text, and its run index lets
    // the caller fetch that run's values.
    const auto add = [&](accessSpan::Attr a) { out.spans.push_back({a, lo - span.Start, hi - lo, i, false}); };
    add(accessSpan::Attr::Font);
    // A colour counts only when its alpha byte is nonzero; any nonzero alpha, even 1, adds the
    // span.
    if (run.Color[3] != 0) add(accessSpan::Attr::Foreground);
    if (run.Background[3] != 0) add(accessSpan::Attr::Background);
    if (run.Underline) add(accessSpan::Attr::Underline);
    if (run.Strikethrough) add(accessSpan::Attr::Strikethrough);
    if (!run.Link.empty()) add(accessSpan::Attr::Link);
  }
  return out;
}

}  // namespace velk::darwin
