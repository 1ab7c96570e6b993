/*
 * Tests the form helpers: help and error annotation, the colours of an input's border, the shared
 * label width, a label centred on a control without text, and the anchor and baseline queries.
 * Each test builds a view in a fixture window and runs one or more frames. It then checks nodes it
 * captured during the build, or values it read there, against figures worked out from the breaking
 * text engine's metrics. A second frame is run where a query reads the committed state of the
 * previous one.
 */
#include "velk/ui/layout/form.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "velk/internal/text/texttest/breaking.h"
#include "velk/ui/input/access.h"
#include "velk/ui/uitest/declare.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::Node;

// A window laying out with the space-breaking text engine: every rune half
// the font size wide, lines as high as the size, the baseline at 0.8 of it.
struct Fixture : uitest::ViewWindow {
  // A 400 by 300 window whose text sizes follow from rune counts alone, so the expected widths and
  // baselines below can be computed by hand.
  Fixture() : ViewWindow(text::texttest::NewBreakingSystem(), {.Width = 400, .Height = 300}) {}
};

// Collects the strings of n's direct text children in sibling order; used on a field's content to
// read the help and error lines that were appended there.
std::vector<std::string> texts(const Node& n) {
  std::vector<std::string> out;
  for (const Node* c = n.first; c; c = c->next)
    if (c->kind == detail::kText) out.emplace_back(c->text);
  return out;
}

// Each case runs on a plain box and on a form field. On the plain box the texts mark the box
// itself. On a field they go to the control, and each text becomes its own line under the field's
// content. An empty text returns before anything changes.
TEST(Forms, DescriptionAndError) {
  struct Case {
    const char* name;
    std::function<void(Element)> annotate;
    bool invalid;
    std::string description;
  };
  const std::vector<Case> cases = {
      {"an empty error leaves the element valid", [](Element e) { e.Error(""); }, false, ""},
      {"an empty description adds nothing", [](Element e) { e.Description(""); }, false, ""},
      {"an error marks the element and describes it", [](Element e) { e.Error("必填"); }, true, "必填"},
      {"two descriptions read as two lines",
       [](Element e) { e.Description("at least 8 characters").Description("no spaces"); }, false,
       "at least 8 characters\nno spaces"},
      {"help then error", [](Element e) { e.Description("help").Error("wrong"); }, true, "help\nwrong"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    Node *plain = nullptr, *field = nullptr, *control = nullptr;
    f.view = [&](Context& c) {
      Element e = Box(c).Size(10, 10);
      k.annotate(e);
      plain = detail::nodeOf(e);
      uitest::Form(c).Children([&] {
        Element fe = uitest::Field(c, "Name", [&] { return Box(c).Size(80, 20).Focusable(); });
        k.annotate(fe);
        field = detail::nodeOf(fe);
        control = field->field->control;
      });
    };
    f.frame();
    EXPECT_EQ(plain->invalid, k.invalid);
    EXPECT_EQ(plain->description, k.description);
    // On a field the control carries the texts, and each is a line under it.
    EXPECT_EQ(control->invalid, k.invalid);
    EXPECT_EQ(control->description, k.description);
    // fieldText returns the control, so the field element itself is never marked or described.
    EXPECT_FALSE(field->invalid);
    EXPECT_TRUE(field->description.empty());
    std::vector<std::string> lines = texts(*field->field->content);
    std::vector<std::string> want;
    // Splits the expected description at each newline into the lines the content should hold, e.g.
    // "help\nwrong" gives "help" and "wrong"; an empty description expects no lines.
    for (std::size_t at = 0; !k.description.empty() && at != std::string::npos;) {
      std::size_t nl = k.description.find('\n', at);
      want.push_back(k.description.substr(at, nl == std::string::npos ? nl : nl - at));
      at = nl == std::string::npos ? nl : nl + 1;
    }
    EXPECT_EQ(lines, want);
  }
}

TEST(Forms, LineColoursAndAccessibleDescription) {
  Fixture f;
  Node* field = nullptr;
  Theme theme;
  std::string name;
  f.view = [&](Context& c) {
    theme = *c.Theme();
    uitest::Form(c).Children([&] {
      field = detail::nodeOf(uitest::Field(c, "Name", [&] { return TextInput(c, &name); })
                                 .Description("help")
                                 .Error("wrong"));
    });
  };
  f.frame();
  f.frame();  // the access tree reads the committed frame
  const Node* content = field->field->content;
  // The content's first child is the control; the help and error lines follow it in the order they
  // were annotated, since each is appended as the last child.
  const Node* help = content->first->next;
  const Node* error = help->next;
  ASSERT_TRUE(help && error);
  EXPECT_EQ(help->ts.color, theme.TextMuted);
  EXPECT_EQ(error->ts.color, theme.Danger);
  // The lines use a font one point below the theme's rem, as addLine sets it.
  EXPECT_EQ(help->ts.size, theme.Rem(1) - 1);
  EXPECT_EQ(help->ts.set & 0x12, 0x12u) << "text colour and font size set";
  platform::AccessTree tree = detail::accessTree(f.w->Peek(), {});
  bool found = false;
  for (const platform::AccessNode& n : tree.Nodes)
    if (n.ID == field->field->control->id) {
      found = true;
      EXPECT_EQ(n.Description, "help\nwrong");
    }
  EXPECT_TRUE(found);
}

// inputBorder's precedence: invalid shows danger, then focus shows the accent only while the
// window has focus, then hover mixes the border toward the text. Otherwise the colour is left as
// it was, which the preset kOwn detects.
TEST(Forms, InputBorder) {
  struct Case {
    const char* name;
    bool invalid, focused, hovered, windowFocused;
    Color (*want)(const Theme&);  // none: unchanged
  };
  const std::vector<Case> cases = {
      {"plain keeps its colour", false, false, false, true, nullptr},
      {"hovered mixes the border toward the text", false, false, true, true,
       [](const Theme& t) { return t.Border.Mix(t.Text, 0.25f); }},
      {"focused and hovered shows the accent", false, true, true, true, [](const Theme& t) { return t.Accent; }},
      {"focused in a window without focus is only hovered", false, true, true, false,
       [](const Theme& t) { return t.Border.Mix(t.Text, 0.25f); }},
      {"invalid shows danger even when focused", true, true, true, true, [](const Theme& t) { return t.Danger; }},
      {"invalid alone", true, false, false, true, [](const Theme& t) { return t.Danger; }},
  };
  const Color kOwn{1, 2, 3, 255, {}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Fixture f;
    Color got;
    // The first frame only builds and settles the autofocus; the border is computed in the second
    // frame, after the pointer and window focus have changed.
    bool measure = false;
    f.view = [&](Context& c) {
      Element input;
      Element box = Box(c).Size(100, 30).Padding(5).Children([&] {
        input = Box(c).Size(80, 20).Focusable();
        if (k.invalid) input.Error("wrong");
        if (k.focused) input.AutoFocus();
      });
      if (measure) {
        Node* b = detail::nodeOf(box);
        b->borderC = kOwn;
        detail::inputBorder(*c.Theme(), *b, *detail::nodeOf(input));
        got = b->borderC;
      }
    };
    f.frame();
    f.w->Settle();
    // (50, 15) lies inside the 100 by 30 box at the origin, so the box is hovered.
    if (k.hovered) f.w->Move(50, 15);
    if (!k.windowFocused) f.w->WindowFocus(false);
    measure = true;
    f.frame();
    Theme theme = *LightTheme();
    EXPECT_EQ(got, k.want ? k.want(theme) : kOwn);
  }
}

TEST(Forms, LabelsShareTheWidestWidth) {
  Fixture f;
  Node *short_ = nullptr, *long_ = nullptr, *c1 = nullptr, *c2 = nullptr;
  f.view = [&](Context& c) {
    uitest::Form(c).Gap(4).Children([&] {
      Node* a = detail::nodeOf(uitest::Field(c, "Name", [&] { return Box(c).Size(50, 20); }));
      Node* b = detail::nodeOf(uitest::Field(c, "Longer label", [&] { return Box(c).Size(50, 20); }));
      short_ = a->field->label, long_ = b->field->label;
      c1 = a->field->control, c2 = b->field->control;
    });
  };
  f.frame();
  // With every rune half the font size wide, "Longer label" (12 runes) measures 12 * font / 2, and
  // alignLabels gives the shorter label that width too.
  const float font = LightTheme()->Rem(1);
  EXPECT_FLOAT_EQ(short_->w, 12 * font / 2);
  EXPECT_FLOAT_EQ(long_->w, 12 * font / 2);
  EXPECT_FLOAT_EQ(c1->x, c2->x) << "the controls start in one column";
  EXPECT_FLOAT_EQ(c1->x, 12 * font / 2 + 8);
}

// With no text in the control, anchor places the label at half the control's height plus half the
// reference ascent less descent.
TEST(Forms, LabelCentredOnACheckboxWithoutText) {
  Fixture f;
  Node *label = nullptr, *box = nullptr;
  f.view = [&](Context& c) {
    uitest::Form(c).Children([&] {
      Node* row = detail::nodeOf(
          uitest::Field(c, "Agree", [&] { return Box(c).Size(16, 16).Focusable(); }).Description("needed to go on"));
      label = row->field->label, box = row->field->control;
    });
  };
  f.frame();
  // The content column (box, gap, help line) is taller than the label: the
  // row's centring alone would not put the label on the box.
  EXPECT_NEAR(label->y + label->h / 2, box->y + box->h / 2, 0.01);
  EXPECT_GT(box->y, 0.0f);
}

TEST(Forms, AnchorsAndBaselines) {
  Fixture f;
  Node *text = nullptr, *column = nullptr, *row = nullptr, *hidden = nullptr, *plain = nullptr;
  f.view = [&](Context& c) {
    Box(c).Children([&] {
      text = detail::nodeOf(Text(c, "x").FontSize(10).Padding(3));
      column = detail::nodeOf(Column(c).Padding(2).Children([&] {
        Box(c).Size(10, 4);
        Text(c, "y").FontSize(20);
      }));
      row = detail::nodeOf(Row(c).AlignItems(AlignStart).Children([&] {
        Box(c).Size(10, 30).Focusable();
        Text(c, "z").FontSize(10);
      }));
      hidden = detail::nodeOf(Text(c, "h").Invisible());
      plain = detail::nodeOf(Box(c).Size(10, 0));
    });
  };
  f.frame();
  ASSERT_TRUE(detail::firstBaseline(*text));
  // A size-10 line has its baseline at 0.8 * 10 = 8, and the text's top padding of 3 is added: 11.
  EXPECT_FLOAT_EQ(*detail::firstBaseline(*text), 3 + 8);
  // Offsets are children's y, read here after placement in window points.
  // A column's baseline is its first child's that has one, offset by its y.
  EXPECT_FLOAT_EQ(*detail::firstBaseline(*column), column->first->next->y + 16);
  // The first line found is the size-20 text's, whose ascent is 0.8 * 20 = 16.
  EXPECT_EQ(detail::firstLine(*column)->Ascent, 16);
  EXPECT_FALSE(detail::firstBaseline(*hidden));
  EXPECT_EQ(detail::firstLine(*hidden), nullptr);
  struct Case {
    const char* name;
    const Node* n;
    detail::FormAnchor want;
  };
  const std::vector<Case> cases = {
      {"text: its baseline, exact", text, {11, true, true}},
      {"a column returns its first anchor, here a box's centre", column, {column->first->y + 5, false, true}},
      {"a row prefers a later exact anchor to a control's centre", row, {row->first->next->y + 8, true, true}},
      {"invisible: none", hidden, {0, false, false}},
      {"no children and no height: none", plain, {0, false, false}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // Reference ascent 8 and descent 2 are those of a size-10 line in this engine.
    detail::FormAnchor a = detail::anchor(*k.n, 8, 2);
    EXPECT_EQ(a.found, k.want.found);
    EXPECT_EQ(a.exact, k.want.exact);
    if (a.found) {
      EXPECT_FLOAT_EQ(a.y, k.want.y);
    }
  }
  // A control without text: a label centred on it.
  detail::FormAnchor a = detail::anchor(*row->first, 8, 2);
  EXPECT_TRUE(a.found && !a.exact);
  // 0.5 * 30 + 0.5 * (8 - 2) = 15 + 3.
  EXPECT_FLOAT_EQ(a.y, 15 + 3);
}

}  // namespace
}  // namespace velk::ui
