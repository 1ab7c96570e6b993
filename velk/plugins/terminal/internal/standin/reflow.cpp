// Reflow: when the width changes, the primary screen's soft-wrapped lines,
// history included, are wrapped again at the new width, and the cursor
// stays on the character it was on.
#include <algorithm>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velk/plugins/terminal/internal/standin/terminal.h"

namespace velk::standin {

namespace {

// One logical line: the cells of its rows joined, with their extras.
struct logical {
  std::vector<uint64_t> cells;
  std::unordered_map<size_t, std::u32string> graphemes;
  std::unordered_map<size_t, uint32_t> links;
};

size_t usedLength(const std::vector<uint64_t>& cells) {
  size_t n = cells.size();
  while (n > 0 && cells[n - 1] == 0) n--;
  return n;
}

}  // namespace

void Terminal::ReflowScreen(Screen& s, int old_cols, int cols) {
  if (old_cols == cols || s.rows.empty()) return;
  const size_t active = s.rows.size() - s.history;
  const size_t cursor_row = s.history + static_cast<size_t>(std::clamp(s.cursor.y, 0, static_cast<int>(active) - 1));
  // Blank rows below the cursor are not content: they come back as blank
  // rows at the bottom.
  size_t keep = s.rows.size();
  while (keep > cursor_row + 1) {
    const Row& r = *s.rows[keep - 1];
    if (r.wrapped || r.continuation || usedLength(r.cells) != 0 || (r.extra && !r.extra->links.empty())) break;
    keep--;
  }
  // Rows are replaced: a selection would point at rows that are gone.
  selection = {};

  std::vector<std::unique_ptr<Row>> out;
  out.reserve(keep + keep / 4 + 1);
  size_t new_cursor_row = 0;
  int new_cursor_x = 0;
  bool pending_after = false;
  const auto ucols = static_cast<size_t>(cols);

  auto newRow = [&]() -> Row& {
    auto r = std::make_unique<Row>();
    r->cells.assign(ucols, 0);
    r->id = NewRowID();
    r->owner = this;
    r->gen = ++generation;
    out.push_back(std::move(r));
    return *out.back();
  };

  logical line;
  size_t i = 0;
  while (i < keep) {
    // Gather the rows of one logical line.
    line.cells.clear();
    line.graphemes.clear();
    line.links.clear();
    bool has_cursor = false;
    size_t cursor_at = 0;
    for (;;) {
      const Row& r = *s.rows[i];
      const size_t base = line.cells.size();
      if (i == cursor_row) {
        has_cursor = true;
        // A cursor waiting to wrap stands for the cell after its own.
        cursor_at = base + static_cast<size_t>(std::max(s.cursor.x, 0)) + (s.cursor.pending_wrap ? 1 : 0);
      }
      // A wrapped row is full to the old width (history rows are kept trimmed).
      const size_t len = r.wrapped ? static_cast<size_t>(old_cols) : usedLength(r.cells);
      for (size_t x = 0; x < len; x++) line.cells.push_back(x < r.cells.size() ? r.cells[x] : 0);
      // A spacer head only stood for the wide character that did not fit.
      if (r.wrapped && !line.cells.empty() && CellWide(line.cells.back()) == Wide::SpacerHead) line.cells.pop_back();
      if (r.extra) {
        r.extra->graphemes.ForEach([&](uint16_t x, std::u32string_view g) {
          if (x < len) line.graphemes[base + x] = std::u32string(g);
        });
        for (const auto& [x, l] : r.extra->links)
          if (x < len) line.links[base + x] = l;
      }
      const bool more = r.wrapped && i + 1 < keep;
      i++;
      if (!more) break;
    }
    // The cursor's cell stays part of its line even past the text.
    const bool pending = has_cursor && s.cursor.pending_wrap;
    const size_t end = has_cursor ? std::max(line.cells.size(), cursor_at + (pending ? 0 : 1)) : line.cells.size();
    Row* row = &newRow();
    size_t x = 0;
    bool placed_cursor = false;
    for (size_t k = 0; k < end; k++) {
      const uint64_t cell = k < line.cells.size() ? line.cells[k] : 0;
      const Wide w = CellWide(cell);
      if (w == Wide::SpacerTail) continue;  // written with its wide character
      const bool wide = w == Wide::Wide;
      const size_t need = wide && cols >= 2 ? 2 : 1;
      if (x + need > ucols && k >= line.cells.size() && k == cursor_at) {
        // The cursor just past a full row waits to wrap, as after printing.
        new_cursor_row = out.size() - 1;
        new_cursor_x = cols - 1;
        pending_after = true;
        placed_cursor = true;
        break;
      }
      if (x + need > ucols) {
        if (need == 2 && x < ucols) row->cells[x] = MakeCell(0, CellStyle(cell), Wide::SpacerHead);
        row->wrapped = true;
        row = &newRow();
        row->continuation = true;
        x = 0;
      }
      if (has_cursor && !placed_cursor && k >= cursor_at) {
        new_cursor_row = out.size() - 1;
        new_cursor_x = static_cast<int>(x);
        placed_cursor = true;
      }
      if (wide && cols < 2) {
        // Too narrow for it: the character gives way to a blank.
        row->cells[x] = MakeCell(0, CellStyle(cell));
      } else {
        row->cells[x] = cell;
        if (wide) {
          const uint64_t tail = k + 1 < line.cells.size() ? line.cells[k + 1] : 0;
          row->cells[x + 1] = CellWide(tail) == Wide::SpacerTail ? tail : MakeCell(0, CellStyle(cell), Wide::SpacerTail);
        }
      }
      auto g = line.graphemes.find(k);
      auto l = line.links.find(k);
      if ((g != line.graphemes.end() && !(wide && cols < 2)) || l != line.links.end()) {
        if (!row->extra) row->extra = std::make_unique<RowExtra>();
        if (g != line.graphemes.end() && !(wide && cols < 2)) row->extra->graphemes.Set(static_cast<uint16_t>(x), g->second);
        if (l != line.links.end()) row->extra->links[static_cast<uint16_t>(x)] = l->second;
      }
      x += need;
    }
    if (has_cursor && !placed_cursor) {
      // Only a cursor waiting to wrap stands past the line's last cell; on
      // a full row it waits again.
      new_cursor_row = out.size() - 1;
      new_cursor_x = static_cast<int>(std::min(x, ucols - 1));
      pending_after = x >= ucols;
    }
  }

  // The bottom rows are the active area; the rest is history. Rows missing
  // below come back blank.
  while (out.size() < active) newRow();
  size_t history = out.size() - active;
  if (new_cursor_row < history) {
    // The cursor's line would sit in history: the rows below it give way.
    history = new_cursor_row;
    out.resize(history + active);
  }
  // History keeps each row trimmed to its text, as scrolling leaves it.
  s.history_bytes = 0;
  for (size_t y = 0; y < out.size(); y++) {
    Row& r = *out[y];
    r.clean = usedLength(r.cells) == 0 && !r.extra;
    if (y < history) {
      const size_t len = usedLength(r.cells);
      if (len < r.cells.size()) {
        r.cells.resize(len);
        r.cells.shrink_to_fit();
      }
      if (r.extra) r.extra->graphemes.Compact();
      r.charge = static_cast<uint32_t>(std::min<size_t>(RowCharge(r), UINT32_MAX));
      s.history_bytes += r.charge;
    }
  }
  s.rows.clear();
  for (auto& r : out) s.rows.push_back(std::move(r));
  s.history = history;
  s.cursor.y = static_cast<int>(new_cursor_row - history);
  s.cursor.x = std::clamp(new_cursor_x, 0, cols - 1);
  s.cursor.pending_wrap = pending_after;
}

}  // namespace velk::standin
