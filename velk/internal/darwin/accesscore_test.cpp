/*
 * Table-driven tests of the pure accessibility decisions: the role and subrole mapping, settable
 * attributes, action names, selector permission, mark characters, font requests with the weight
 * scale, and attributed-text spans. The describe helper flattens each attributed result into one
 * string, so a whole span list is compared in a single check.
 */
#include "velk/internal/darwin/accesscore.h"

#include <gtest/gtest.h>

namespace velk::darwin {
namespace {

using namespace platform;

TEST(AccessCore, Roles) {
  struct Row {
    const char* name;
    AccessRole role;
    AccessStates states;
    accessRole want;
  };
  const Row rows[] = {
      {"search beats protected", kRoleTextField, kStateSearchField | kStateSecure, {"AXTextField", "AXSearchField"}},
      {"protected", kRoleTextField, kStateSecure | kStateMultiLine, {"AXTextField", "AXSecureTextField"}},
      {"multi-line alone", kRoleTextField, kStateMultiLine, {"AXTextArea", ""}},
      {"multi-line on a combo box", kRoleComboBox, kStateMultiLine, {"AXComboBox", ""}},
      {"segment", kRoleButton, kStateSegment, {"AXButton", "AXSegment"}},
      {"switch", kRoleSwitch, 0, {"AXCheckBox", "AXSwitch"}},
      {"tree item", kRoleTreeItem, 0, {"AXRow", "AXOutlineRow"}},
      {"heading", kRoleHeading, 0, {"AXHeading", ""}},
      {"outside the table", 44, kStateSegment, {"", ""}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(accessRoleOf(r.role, r.states), r.want);
  }
}

TEST(AccessCore, SettableAttributes) {
  AccessNode field;
  field.Role = kRoleTextField;
  AccessNode editable = field;
  editable.Actions = kActionSetValue;
  AccessNode slider;
  slider.Role = kRoleSlider;
  AccessNode item;
  item.Role = kRoleTreeItem;
  struct Row {
    const char* name;
    const AccessNode& node;
    std::string_view attribute;
    bool want;
  };
  const Row rows[] = {
      {"read-only field value", field, "AXValue", false}, {"editable field value", editable, "AXValue", true},
      {"slider value", slider, "AXValue", true},          {"focus", slider, "AXFocused", true},
      {"tree item disclosing", item, "AXDisclosing", true}, {"slider disclosing", slider, "AXDisclosing", false},
      {"selected text", editable, "AXSelectedText", true}, {"read-only selected text", field, "AXSelectedText", false},
      {"anything else", editable, "AXTitle", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(accessSettable(r.node, r.attribute), r.want);
  }
}

TEST(AccessCore, ActionsSelectorsAndMarks) {
  // The bits are given out of table order and include focus, which has no table entry. The result
  // follows the table and leaves focus out.
  EXPECT_EQ(accessActionNames(kActionScrollIntoView | kActionDecrement | kActionPress | kActionFocus),
            (std::vector<std::string_view>{"AXPress", "AXDecrement", "AXScrollToVisible"}));
  EXPECT_TRUE(accessActionNames(kActionFocus | kActionSetValue).empty());

  EXPECT_EQ(accessSelectorAllowed(kActionSetValue, "setAccessibilitySelectedText:"), true);
  EXPECT_EQ(accessSelectorAllowed(kActionPress, "setAccessibilityDisclosed:"), false);
  EXPECT_EQ(accessSelectorAllowed(kActionExpand, "setAccessibilityDisclosed:"), true);
  // All bits are set, but a selector outside the table still gives nullopt rather than true.
  EXPECT_EQ(accessSelectorAllowed(0xff, "accessibilityFrame"), std::nullopt);

  EXPECT_EQ(accessMarkChar(kStateChecked | kStateMixed), "-");
  EXPECT_EQ(accessMarkChar(kStateChecked), "\u2713");
  EXPECT_EQ(accessMarkChar(0), std::nullopt);
}

TEST(AccessCore, Fonts) {
  struct Row {
    const char* name;
    AccessTextRun run;
    accessFontRequest want;
  };
  using K = accessFontRequest::Kind;
  const auto run = [](std::string family, float size, std::int64_t weight, bool italic) {
    AccessTextRun r;
    r.Family = std::move(family);
    r.Size = size;
    r.Weight = weight;
    r.Italic = italic;
    return r;
  };
  const Row rows[] = {
      {"default", {}, {K::System, 14, 0, 0, false}},
      {"monospace stays upright", run("monospace", 12, 700, true), {K::Monospace, 12, 0.4, 0, false}},
      {"system-ui italic", run("system-ui", 0, 0, true), {K::System, 14, 0, 0, true}},
      {"family, 650", run("Helvetica", 11, 650, false), {K::Family, 11, 0.3, 2, false}},
      {"family, italic", run("Helvetica", 11, 400, true), {K::Family, 11, 0, 1, true}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const accessFontRequest f = accessFontOf(r.run);
    EXPECT_EQ(f.kind, r.want.kind);
    EXPECT_EQ(f.size, r.want.size);
    EXPECT_EQ(f.weight, r.want.weight);
    EXPECT_EQ(f.traits, r.want.traits);
    EXPECT_EQ(f.italic, r.want.italic);
  }
  // Covers both sides of several bucket edges, negative input and a value far above 900.
  const std::pair<std::int64_t, double> weights[] = {{-5, 0},    {100, -0.8}, {250, -0.6}, {399, -0.4}, {400, 0},
                                                     {500, 0.23}, {650, 0.3}, {700, 0.4},  {899, 0.56}, {2000, 0.62}};
  for (auto [w, want] : weights) EXPECT_EQ(nsFontWeight(w), want) << w;
}

// Each span is written as its attribute number, then "d" for the default font or "r" with its run
// index, then "@location+length".
std::string describe(const accessText& t) {
  std::string s = t.text;
  for (const accessSpan& a : t.spans) {
    s += " " + std::to_string(static_cast<int>(a.attr)) + (a.defaultFont ? "d" : "r" + std::to_string(a.run)) +
         "@" + std::to_string(a.location) + "+" + std::to_string(a.length);
  }
  return s;
}

TEST(AccessCore, AttributedText) {
  AccessTextRun styled;
  styled.Start = 1;
  styled.End = 4;
  styled.Color[3] = 255;
  styled.Underline = true;
  styled.Link = "https://example.com";
  AccessTextRun clear;  // alpha 0: no colours
  clear.Start = 0;
  clear.End = 99;
  clear.Strikethrough = true;
  AccessTextRun backwards;
  backwards.Start = 3;
  backwards.End = 1;
  backwards.Underline = true;
  AccessNode node;
  node.Value = "hello";
  node.TextRuns = {styled, clear, backwards};
  AccessNode emoji;
  emoji.Value = "\U0001F600x";
  AccessTextRun letter;
  letter.Start = 1;
  letter.End = 2;
  // An alpha of 1 is enough to add the background span.
  letter.Background[3] = 1;
  emoji.TextRuns = {letter};
  AccessNode plain;
  plain.Value = "abc";

  struct Row {
    const char* name;
    const AccessNode& node;
    std::uint64_t location, length;
    std::string want;  // text, then attr (0 font ... 5 link), d default or rN, @location+length
  };
  const Row rows[] = {
      {"past the end", node, 7, 2, ""},
      {"no runs", plain, 0, 3, "abc 0d@0+3"},
      {"partly overlapping runs, cut at the end", node, 2, 99,
       "llo 0d@0+3 0r0@0+2 1r0@0+2 3r0@0+2 5r0@0+2 0r1@0+3 4r1@0+3"},
      {"after a pair, the letter is units 2 to 3", emoji, 0, 3, "\U0001F600x 0d@0+3 0r0@2+1 2r0@2+1"},
      {"a huge length", emoji, 2, ~std::uint64_t{0}, "x 0d@0+1 0r0@0+1 2r0@0+1"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(describe(accessAttributed(r.node, r.location, r.length)), r.want);
  }
}

}  // namespace
}  // namespace velk::darwin
