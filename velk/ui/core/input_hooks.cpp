// The input routing's calls into work built elsewhere. Until that work
// fills them, each answers "not taken" and changes nothing; tabbing into a
// web view is done here.
#include "velk/ui/core/engine.h"

namespace velk::ui::detail::hooks {

// Scrolling's hooks are filled in wheel.cpp, draggableDeclared in draggable.cpp,
// value drags' in dragdrop.cpp.

// The editor's hooks are filled in text_input.cpp, the text client's in
// text_input_adapter.cpp.

// The static text selection's hooks are filled in static_selection.cpp,
// menus' in menu.cpp.

// Tab onto an element showing a page moves the focus on into the page.
void tabIntoWebView(Engine& e, State* s, bool backward) {
  if (!s || !s->webView) return;
  if (platform::WebView* v = e.host().platformWebView(s->webView)) v->TabInto(backward);
}

}  // namespace velk::ui::detail::hooks
