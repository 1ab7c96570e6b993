// The input routing's calls into work built elsewhere. Until that work
// fills them, each answers "not taken" and changes nothing.
#include "velk/ui/engine.h"

namespace velk::ui::detail::hooks {

// Scrolling's hooks are filled in wheel.cpp, draggableDeclared in draggable.cpp,
// value drags' in dragdrop.cpp.


bool hasEditor(const State*) { return false; }
bool editorReadOnly(const State*) { return false; }
bool editorHasTextKey(const State*) { return false; }
bool editorWants(Engine&, State*, Modifiers, Key) { return false; }
bool editorTextKey(Engine&, State*, Modifiers, Key) { return false; }
void editorPress(Engine&, State*, float, float, std::int64_t, std::int64_t, Modifiers) {}
void editorRelease(Engine&, State*) {}
void editorQueue(Engine&, State*, EditEvent) {}
void editorSelectAll(Engine&, State*) {}
std::shared_ptr<platform::TextInputClient> textClient(Engine&, State*) { return nullptr; }
std::optional<platform::RectF> textCaret(Engine&, State*) { return std::nullopt; }
void textReplace(Engine&, State*, const EditEvent&) {}
void textSetMarked(Engine&, State*, const EditEvent&, std::int64_t) {}

bool textSelectionKey(Engine&, Modifiers, Key) { return false; }
bool textSelectionCommand(Engine&, const std::string&) { return false; }
bool textSelectionPress(Engine&, State*, float, float, std::int64_t, Modifiers) { return false; }
bool textSelectionDragging(Engine&) { return false; }
void moveTextSelection(Engine&, float, float) {}
void stopTextSelectionDrag(Engine&) {}

bool menuKey(Engine&, State*) { return false; }
bool openMenuButton(Engine&, State*) { return false; }
bool menuPress(Engine&, State*, float, float) { return false; }
bool menuRelease(Engine&) { return false; }

void tabIntoWebView(Engine&, State*, bool) {}

}  // namespace velk::ui::detail::hooks
