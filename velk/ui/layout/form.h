// Forms: help and error texts of input elements (Description, Error), the
// state colours of a text input's border, and the two layout hooks of form
// layouts: one column width for all labels of a form, and the vertical
// alignment of a form row's children on their first text line.
#pragma once

#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/internal/text/layout.h"
#include "velk/ui/core/engine.h"

namespace velk::ui::detail {

// One form of the current pass, referred to by its box's `form`.
struct FormBuild {
  std::vector<Node*> labels;  // the label elements of the form's fields
  bool aligned = false;       // the labels have their common width in this pass
  // Gives every label the width of the widest, once per pass.
  void alignLabels();
};

// One form field, referred to by the field element's `field`: its label,
// the element holding its control and its help and error lines, and the
// control itself (none: the field element carries the description).
struct FieldParts {
  Node* label = nullptr;
  Node* content = nullptr;
  Node* control = nullptr;
};

// The element that carries a help or error text of n: for a form field, a
// line of text in colour is added under the field's content and the target
// is the field's control (else the field); otherwise n itself.
Node& fieldText(Node& n, std::string_view text, Color colour);
// Sets the border colour of a text input's box by the input's state.
void inputBorder(const Theme& theme, Node& box, const Node& input);
// Moves each child of a form row vertically so that its anchor lands on the
// lowest anchor of the row.
void alignBaselines(Node& row);

// Where a label's baseline sits against n, in n's coordinates, for the
// reference ascent and descent of the row's first line.
struct FormAnchor {
  float y = 0;
  bool exact = false, found = false;
};
FormAnchor anchor(const Node& n, float ascent, float descent);
// The first text line of n, or none.
const text::Line* firstLine(const Node& n);
// y of n's first baseline from its border-box top, or none.
std::optional<float> firstBaseline(const Node& n);

}  // namespace velk::ui::detail
