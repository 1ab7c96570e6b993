// The layout and painting of text inputs and text areas inside the engine's
// layout and paint passes, the builders of input elements, and the text
// client's adapter toward the platform. Package-private.
#pragma once

#include <cstdint>
#include <string>

#include <memory>

#include "velk/internal/platform/access.h"
#include "velk/internal/text/layout.h"
#include "velk/internal/text/style.h"
#include "velk/ui/ui.h"

namespace velk::text {
class System;
}

namespace velk::ui {
class editor;
class Painter;
class TextBuffer;
}  // namespace velk::ui

namespace velk::ui::detail {

struct Node;
struct State;
class Engine;

// Builders (text_input.cpp).
Node* textInputBase(Node* n, std::string* value, bool multiline, TextBuffer* doc);
void textInputStyle(Node& n, bool multiline);

// Single-line inputs (input_layout.cpp).
text::Params inputParams(const Node& n, editor& ed, float w);
text::LayoutRef shapeInput(editor& ed, text::System& sys, const text::Params& p);
text::Params placeholderParams(const Node& n, const editor& ed, float w);
// The caret rectangle in window points, from the element's committed box.
ui::Rect caretRect(editor& ed, const State& st);

// Text areas (input_layout.cpp).
void areaLayout(Node& n, editor& ed, float w, float h);
void areaPaint(Node& n, editor& ed, Painter& p, float ox, float oy);
float areaWrappedHeight(Node& n, editor& ed, float w);

// The caret blink: whether the caret shows at now, and the frame the next
// phase change needs (none after 30 s without an edit).
struct blink {
  bool on = true;
  bool again = false;
  base::Duration after{};
};
blink blinkAt(base::Time start, base::Time now);

// Releases the adapter handed to the platform before, when another client
// takes its place.
void releaseReplaced(Engine& e, const std::shared_ptr<platform::TextInputClient>& old,
                     const std::shared_ptr<platform::TextInputClient>& now);

}  // namespace velk::ui::detail
