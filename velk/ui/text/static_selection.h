// Static text selection across elements: the text elements inside a
// container marked Selectable are selected with the pointer and the keyboard
// as one continuous selection in tree order, and copied as plain text or
// through the container's copy hook. The engine keeps the window's one
// selection and the selectable texts of the frame; each text's read-only
// editor gives caret geometry, hit testing and movement rules, and holds the
// text's part of the selection for the painter. Everything runs on the UI
// thread.
#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/ui/ui.h"

namespace velk::ui::detail {

class Engine;
struct Node;
struct State;

// A position in the static text of a scope: a text element and a rune
// offset in its text.
struct textPoint {
  std::uint64_t id = 0;
  int at = 0;
  friend bool operator==(const textPoint&, const textPoint&) = default;
};

// The window's selection. scope 0 is no selection.
struct textSelection {
  std::uint64_t scope = 0;  // the Selectable container it lives in
  textPoint anchor, caret;  // the fixed and the moving end
  std::array<textPoint, 2> start{};  // anchor and caret as the press set them
  int unit = 0;                      // the drag unit: 1 character, 2 word, 3 line
  bool dragging = false;
  float desiredX = 0;  // kept while moving vertically, in layout points
  bool hasDesired = false;
};

// The selection's ordered ends; ok is false for an empty selection (found,
// but nothing selected) and when there is none (start.id 0).
struct textBounds {
  textPoint start, end;
  bool ok = false;
};

// ---- The frame's steps ------------------------------------------------------


// ---- Queries and input --------------------------------------------------------

textBounds textSelectionBounds(const Engine& e);
bool textSelectionIncludes(const Engine& e, std::uint64_t id);
// The point of the scope under a window point; id 0 when none.
textPoint textSelectionAt(Engine& e, std::uint64_t scope, float x, float y);
// A primary press: whether the static selection took it.
bool pressTextSelection(Engine& e, State* s, float x, float y, Modifiers m, std::int64_t clicks);
void moveTextSelection(Engine& e, float x, float y);
// A command ("copy", "selectAll"; every other name is taken and ignored)
// for the static selection of the focused element f: whether it was taken.
// An edit command chosen in a menu goes here first.
bool textSelectionCommand(Engine& e, State* f, std::string_view name);
// A key for the static selection of the focused element f.
bool textSelectionKey(Engine& e, State* f, Modifiers m, Key k);
// A secondary press at a window point on s, before its context menu opens:
// keeps a selection shown under the press or collapses it there.
bool textSelectionMenu(Engine& e, State* s, float x, float y);
// The selected pieces of the scope, in tree order.
std::vector<SelectedText> selectedTexts(const Engine& e, std::uint64_t scope);


}  // namespace velk::ui::detail
