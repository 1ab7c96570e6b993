// The test table: header cells, then a list in table-row mode.
#include "velk/ui/uitest/table.h"

#include "velk/ui/list/list_internal.h"

namespace velk::ui::uitest {

namespace {

using detail::listFrame;

int columnAtPoint(listFrame& f, float x, float y) { return f.columnAt(x, y); }

// Installed as the engine's cell-click hook. A click on a column that is not a row header moves
// the cell cursor there. Without Shift the anchor follows, so a plain click picks one column and a
// Shift-click extends from the old anchor. Clicks outside every column or on a row header change
// nothing.
void cellClick(listFrame& f, float x, float y, Modifiers m) {
  const int c = columnAtPoint(f, x, y);
  auto& cols = f.s->inner().tableCols;
  if (c < 0 || cols[static_cast<std::size_t>(c)].rowHeader) return;
  ColumnRange r = f.s->Cells;
  r.Cursor = cols[static_cast<std::size_t>(c)].id;
  if (!(m & ModShift)) r.Anchor = r.Cursor;
  r.All = false;
  f.s->Cells = r;
}

// The in-block hook. A row-header column counts only when All is set; any other column counts when
// the state lists it among its selected columns.
bool cellInBlock(listFrame& f, float x, float y) {
  const int c = columnAtPoint(f, x, y);
  if (c < 0) return false;
  auto& cols = f.s->inner().tableCols;
  if (cols[static_cast<std::size_t>(c)].rowHeader) return f.s->Cells.All;
  const std::vector<std::string> sel = f.s->SelectedColumns();
  return std::find(sel.begin(), sel.end(), cols[static_cast<std::size_t>(c)].id) != sel.end();
}

}  // namespace

Element Table(Context& c, ListState* s, int n, std::span<const TableColumn> columns,
              const std::function<void(int row, int column)>& cell, std::string_view fit) {
  detail::Engine* rt = detail::engineOf(c);
  if (!rt || !s) return {};
  std::vector<detail::tableCol>& cols = s->inner().tableCols;
  // Rebuilt on every build, one entry per header cell in column order, so the hooks index this
  // build's columns.
  cols.clear();
  std::vector<float> widths;
  int fitCol = -1;
  for (std::size_t k = 0; k < columns.size(); ++k) {
    auto w = s->Columns.Widths.find(columns[k].ID);
    // A width stored in the state wins over the declared one: a stored 92 for a column declared 60
    // gives 92.
    widths.push_back(w != s->Columns.Widths.end() ? w->second : columns[k].Width);
    if (!fit.empty() && columns[k].ID == fit) fitCol = static_cast<int>(k);
  }
  detail::tableFit& rec = s->inner().fit;
  // Reset each build. It gains cells only when fit names one of the columns, and then holds the
  // header cell followed by that column's cell in every row built.
  rec = {};
  Element header = Row(c).Shrink(0).Children([&] {
    for (std::size_t k = 0; k < columns.size(); ++k) {
      Element h = Box(c).Width(widths[k]).Height(20).Shrink(0);
      cols.push_back({columns[k].ID, static_cast<int>(k), columns[k].RowHeader, h.ID()});
      if (static_cast<int>(k) == fitCol) rec.cells.push_back(detail::nodeOf(h));
    }
  });
  if (fitCol >= 0) {
    rec.id = std::string(fit);
    rec.layout = &s->Columns;
    detail::Node* hn = detail::nodeOf(header);
    hn->fitRecord = &rec;
    hn->colFit = true;
  }
  rt->cellClick = cellClick;
  rt->cellInBlock = cellInBlock;
  ++rt->binds.building;
  detail::Node* e = rt->newElement(detail::kBox, std::source_location::current());
  e->flags |= detail::kScrollY | detail::kPressTrack;
  e->widget = "List";
  e->list = true;
  detail::buildList(*rt, *e, *e, *s, n, [&c, widths, cell, fitCol, &rec](int row) {
    Row(c).Children([&] {
      for (std::size_t k = 0; k < widths.size(); ++k) {
        Element b = Box(c).Width(widths[k]).Height(20).Shrink(0).Children([&] {
          if (cell) cell(row, static_cast<int>(k));
        });
        // Rows reuse the header's widths so cells line up under their headers.
        if (static_cast<int>(k) == fitCol) rec.cells.push_back(detail::nodeOf(b));
      }
    });
  }, 1);
  detail::endBuild(*rt);
  return rt->handle(*e);
}

}  // namespace velk::ui::uitest
