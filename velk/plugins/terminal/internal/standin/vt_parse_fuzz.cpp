// Any bytes, fed in pieces to small terminals that resize between them: the
// cursor stays in the grid, rows keep their width and their wide cells their
// spacers, and the VT formatter's output, fed to a fresh terminal of the same
// size, shows the same text in the same styles.
//
// Input: byte 0 picks the columns (1-16), byte 1 the rows (1-8); then the
// bytes are written, except that 0xFE followed by two bytes resizes.
#include <cstddef>
#include <cstdint>
#include <string>

#include "cmake/fuzz/fuzz.h"
#include "velk/plugins/terminal/internal/standin/terminal.h"

using velk::standin::CellStyle;
using velk::standin::CellWide;
using velk::standin::Row;
using velk::standin::Terminal;
using velk::standin::Wide;

namespace {

void checkGrid(const Terminal& t) {
  const auto& c = t.CursorState();
  FUZZ_CHECK(c.x >= 0 && c.x < t.Cols());
  FUZZ_CHECK(c.y >= 0 && c.y < t.Rows());
  const auto& s = t.Active();
  FUZZ_CHECK(s.rows.size() == s.history + static_cast<size_t>(t.Rows()));
  for (size_t i = s.history; i < s.rows.size(); i++) {
    const Row& r = *s.rows[i];
    FUZZ_CHECK(r.cells.size() == static_cast<size_t>(t.Cols()));
    for (size_t x = 0; x < r.cells.size(); x++) {
      Wide w = CellWide(r.cells[x]);
      if (w == Wide::Wide) FUZZ_CHECK(x + 1 < r.cells.size() && CellWide(r.cells[x + 1]) == Wide::SpacerTail);
      if (w == Wide::SpacerTail) FUZZ_CHECK(x > 0 && CellWide(r.cells[x - 1]) == Wide::Wide);
    }
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  int cols = 1 + data[0] % 16, rows = 1 + data[1] % 8;
  Terminal t(cols, rows);
  // No scrollback is dropped: the copy below must hold every row.
  t.scrollback_limit = size_t{1} << 40;
  size_t i = 2, start = 2;
  while (i < size) {
    if (data[i] == 0xFE && i + 2 < size) {
      t.Write(std::span<const uint8_t>(data + start, i - start));
      checkGrid(t);
      t.Resize(1 + data[i + 1] % 16, 1 + data[i + 2] % 8, 8, 16);
      checkGrid(t);
      i += 3;
      start = i;
    } else {
      i++;
    }
  }
  t.Write(std::span<const uint8_t>(data + start, size - start));
  checkGrid(t);

  // The VT form reads back to the same text and styles.
  GhosttyFormatterTerminalExtra extra{};
  extra.screen.style = true;
  std::string vt = t.FormatVT(extra);
  Terminal u(t.Cols(), t.Rows());
  u.scrollback_limit = t.scrollback_limit;
  u.Write(vt);
  FUZZ_CHECK(u.FormatPlain(false, true) == t.FormatPlain(false, true));
  const auto& a = t.Active();
  const auto& b = u.Active();
  FUZZ_CHECK(a.rows.size() == b.rows.size());
  for (size_t k = 0; k < a.rows.size(); k++) {
    const Row& ra = *a.rows[k];
    const Row& rb = *b.rows[k];
    for (size_t x = 0; x < ra.cells.size() && x < rb.cells.size(); x++) {
      if (velk::standin::CellCodepoint(ra.cells[x]) == 0 && velk::standin::CellCodepoint(rb.cells[x]) <= ' ' &&
          CellStyle(ra.cells[x]) == 0)
        continue;
      FUZZ_CHECK(t.Styles().Get(CellStyle(ra.cells[x])) == u.Styles().Get(CellStyle(rb.cells[x])));
    }
  }
  return 0;
}
