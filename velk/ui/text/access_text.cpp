// What an editable text input tells assistive technology, and the selection
// it sets. Positions cross the platform boundary in UTF-16 units; the editor
// counts runes.
#include <algorithm>

#include "velk/ui/core/engine.h"
#include "velk/ui/input/access.h"
#include "velk/ui/text/editor.h"
#include "velk/ui/text/ime_client.h"
#include "velk/ui/text/text_area.h"

namespace velk::ui::detail {

bool accessTextOf(const Node& n, AccessText& out) {
  const editor* ed = n.st ? n.st->edit.get() : nullptr;
  if (!ed) return false;
  out.readOnly = ed->readOnly;
  out.multiLine = ed->multiline;
  out.password = ed->password;
  out.placeholder = ed->placeholder;
  if (ed->password) return true;
  out.value = ed->String();
  int lo = 0, hi = 0;
  if (ed->sel.visualSelection) {
    // A visual selection reads as one span, from its first range's start
    // to its last range's end; the caret twice when it selects nothing.
    if (ed->sel.selected.empty()) {
      lo = hi = ed->sel.caret;
    } else {
      lo = ed->sel.selected.front().Start, hi = ed->sel.selected.back().End;
    }
  } else {
    std::tie(lo, hi) = std::minmax(ed->sel.caret, ed->sel.anchor);
  }
  out.selStart = ed->buf.utf16At(lo), out.selEnd = ed->buf.utf16At(hi);
  return true;
}

bool accessSetSelection(Engine& e, std::uint64_t id, std::int64_t start, std::int64_t end) {
  State* s = e.state(id);
  editor* ed = s ? s->edit.get() : nullptr;
  if (!ed) return false;
  const std::int64_t units = ed->buf.utf16At(ed->buf.n);
  const auto clampUnit = [units](std::int64_t u) { return static_cast<int>(std::clamp<std::int64_t>(u, 0, units)); };
  ed->sel = {};
  ed->sel.anchor = ed->buf.runeAtUTF16(clampUnit(start));
  ed->sel.caret = ed->buf.runeAtUTF16(clampUnit(end));
  ed->hasDesired = false;
  if (ed->area) ed->area->reveal = true;
  if (ed->client) ed->client->publish();
  e.requestFrame();
  return true;
}

}  // namespace velk::ui::detail
