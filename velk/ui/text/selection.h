// The editor's selection: a caret and an anchor in text order, or, after a
// pointer drag or visual caret steps through mixed-direction text, the
// logical ranges of a visually contiguous region.
#pragma once

#include <vector>

#include "velk/internal/text/layout.h"

namespace velk::ui {

struct editorSelection {
  int caret = 0;   // the moving end
  int anchor = 0;  // the fixed end; equal to caret when nothing is selected
  text::Affinity caretAffinity = text::Downstream;
  text::Affinity anchorAffinity = text::Downstream;
  bool visualSelection = false;      // `selected` holds the selection, not [anchor, caret)
  std::vector<text::Range> selected;  // sorted and disjoint logical ranges of a visual selection

  friend bool operator==(const editorSelection&, const editorSelection&) = default;
};

}  // namespace velk::ui
