// The records of an editor's undo history: steps that group the changes of
// one user action, or of a run of typing, with the selection before and
// after them.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velk/ui/text/selection.h"

namespace velk::ui {

// One replacement: `removed` was the text at [at, at + its runes) before,
// `inserted` is the text there after.
struct change {
  int at = 0;
  std::string removed;
  std::string inserted;
  bool app = false;  // a whole-text replacement by the program, not the user
  int insertedRunes = 0;  // the runes of `inserted`, so that typing extends a change in constant time

  friend bool operator==(const change&, const change&) = default;
};

struct undoStep {
  std::vector<change> changes;  // in the order they were made
  int caret = 0, anchor = 0;            // before the step
  int caretAfter = 0, anchorAfter = 0;  // after its latest change
  editorSelection selectionBefore;
  editorSelection selectionAfter;

  // The text before the step, given the text after it.
  std::string before(std::string t) const;
};

}  // namespace velk::ui
