// The input routing's calls into work built elsewhere. Until that work
// fills them, each answers "not taken" and changes nothing.
#include "velk/ui/engine.h"

namespace velk::ui::detail::hooks {

// Scrolling's hooks are filled in wheel.cpp, draggableDeclared in draggable.cpp,
// value drags' in dragdrop.cpp.


// The editor's hooks are filled in text_input.cpp, the text client's in
// text_input_adapter.cpp.

bool textSelectionKey(Engine&, Modifiers, Key) { return false; }
bool textSelectionCommand(Engine&, const std::string&) { return false; }
bool textSelectionPress(Engine&, State*, float, float, std::int64_t, Modifiers) { return false; }
bool textSelectionDragging(Engine&) { return false; }
void moveTextSelection(Engine&, float, float) {}
void stopTextSelectionDrag(Engine&) {}

// Menus' hooks are filled in menu.cpp; its calls into the static text
// selection answer "not taken" until the selection fills them.
bool textSelectionMenu(Engine&, State*&, float, float) { return false; }
std::optional<bool> textSelectionSelected(Engine&, const State&) { return std::nullopt; }

void tabIntoWebView(Engine&, State*, bool) {}

}  // namespace velk::ui::detail::hooks
