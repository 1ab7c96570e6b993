// The input-method client of an editor: the platform's input method sees the
// virtual text (the buffer with the composition shown at the caret, never
// masked) in UTF-16 units, composes into it and commits. Calls arrive
// between frames while edit events may wait in the editor's queue, so every
// operation first applies the queue, and every change is published so that
// the next build writes it back. A password input shows the input method
// only its composition. UI thread only.
#pragma once

#include <cstdint>

#include "velk/internal/text/layout.h"
#include "velk/ui/text/text_input.h"

namespace velk::text {
class System;
}

namespace velk::ui {

namespace detail {
class Engine;
}
class editor;

class widgetTextInput final : public TextInputClient {
 public:
  widgetTextInput(editor* e, detail::Engine* engine, std::uint64_t element) : ed(e), rt(engine), id(element) {}

  editor* ed;
  detail::Engine* rt;  // none in tests that drive an editor alone
  std::uint64_t id;
  bool processing = false;
  text::System* sys = nullptr;  // reshapes a stale layout; the engine's when none

  // Brings the buffer up to date with its document and applies the queue.
  void prepare();
  // Publishes the editor's text: into a document, or marks a string-bound
  // editor's text as changed between frames; restarts the caret blink.
  void publish();
  // The single-line layout of the displayed text, reshaped when stale; none
  // for a text area or an input not laid out yet.
  text::LayoutRef layout();
  // UTF-16 offsets of the virtual text and virtual rune indexes, both ways,
  // snapping inside a surrogate pair to its rune.
  int virtualRune(int u) const;
  int virtualUnits(int r) const;

  Bounds BoundsForRange(platform::TextRange r) override;
  std::pair<std::int64_t, bool> IndexForPoint(Point p) override;
  std::pair<platform::TextRange, bool> MarkedRange() override;
  void ReplaceText(std::optional<platform::TextRange> r, const std::string& text) override;
  platform::TextSelection Selection() override;
  void SetMarkedText(std::optional<platform::TextRange> r, const std::string& text,
                     platform::TextRange selected) override;
  platform::RangeText TextForRange(platform::TextRange r) override;
  void UnmarkText() override;

 private:
  // The element's state still holds this editor.
  bool mine() const;
  text::System* system() const;
  // The virtual text of the runes [a, b).
  std::string virtualSlice(int a, int b) const;
  void publishDocument();
};

}  // namespace velk::ui
