// A table for tests of the list's cell selection: no element of the toolkit
// builds tables, so this one builds a header row of fixed-width column
// headers above a list in table-row mode, fills the state's columns and
// installs the engine's cell hooks (a click picks the column under the
// pointer; a point is in the block when its column is).
#pragma once

#include <functional>
#include <span>
#include <string>
#include <string_view>

#include "velk/ui/list/list_state.h"

namespace velk::ui::uitest {

struct TableColumn {
  std::string ID;
  float Width = 60;
  bool RowHeader = false;
};

// The list element of a table of n rows; cell(row, column) fills each cell.
// A column's width is the state's Columns.Widths entry when it has one.
// fit names a column to fit to its widest cell in this build: the header
// row carries the column-fit record, which writes the width it finds into
// the state's Columns.Widths.
Element Table(Context& c, ListState* s, int n, std::span<const TableColumn> columns,
              const std::function<void(int row, int column)>& cell, std::string_view fit = {});

}  // namespace velk::ui::uitest
