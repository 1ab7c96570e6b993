// The rows of the terminal view across frames: which rows are built again,
// which come out different, which are drawn afresh and which replay their
// last drawing, and that what a frame of replayed rows shows is what a view
// drawing every row afresh shows.
#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

#include "velk/plugins/terminal/testing_test.h"

namespace velk::terminal {
namespace {

class Rows : public ViewTest {
 protected:
  view& v() { return *term->state().v; }
  void frame() {
    w->Invalidate();
    w->Frame();
  }
  // The rows with a stamp of a frame after `since`.
  std::vector<int> rowsWhere(std::uint64_t rowCache::*stamp, std::uint64_t since) {
    std::vector<int> out;
    for (size_t y = 0; y < v().lines.size(); ++y) {
      if (v().lines[y].*stamp > since) out.push_back(static_cast<int>(y));
    }
    return out;
  }
  std::vector<int> allRows() {
    std::vector<int> out;
    for (size_t y = 0; y < v().lines.size(); ++y) out.push_back(static_cast<int>(y));
    return out;
  }
  // The window as it is now, then as a frame that builds and draws every
  // row afresh draws it.
  std::pair<raster::Image, raster::Image> nowAndAfresh() {
    raster::Image now = w->Capture();
    for (rowCache& l : v().lines) l = rowCache{};
    v().groups.clear();  // with the rows, what was kept of their groups
    frame();
    raster::Image afresh = w->Capture();
    frame();  // the rows settle: their drawing is recorded
    return {std::move(now), std::move(afresh)};
  }
  void select(int row, int from, int to) {
    std::lock_guard lock(term->state().mu);
    vt::Terminal& vt = *term->state().term;
    vt::Selection sel;
    sel.start = vt.CellAt(from, row).first;
    sel.end = vt.CellAt(to, row).first;
    vt.SetSelection(&sel);
  }
};

TEST_F(Rows, OnlyWhatChangedIsBuiltAndDrawnAgain) {
  const std::shared_ptr<Theme> dark(DarkTheme());
  open(480, 200, 1, {.Theme = dark, .NoBlink = true});
  feed("\x1b[1;32muser@host\x1b[0m:~$ ls\r\n"
       "\x1b[1;34mbuild\x1b[0m  docs  \x1b[44m run.sh \x1b[0m  README.md\r\n"
       "\x1b[4munderlined\x1b[0m \x1b[3mitalic\x1b[0m wide: 中文\r\n"
       "┌──────┐ ╭──╮\r\n"
       "\x1b[4:3mcurly\x1b[0m\r\n"
       "user@host:~$ ");
  frame();
  struct row {
    const char* name;
    std::function<void()> act;
    std::vector<int> built;    // rows built again
    std::vector<int> changed;  // rows whose display list changed, drawn afresh
    bool all = false;          // every row changed and was drawn afresh
  } rows[] = {
      {"nothing happens", [] {}, {}, {}},
      {"one letter changes", [&] { term->Feed("\x1b[3;1HU"); }, {2}, {2}},
      {"a row is written with what it shows", [&] { term->Feed("\x1b[2;1H\x1b[1;34mbuild\x1b[0m"); }, {1}, {}},
      {"the cursor moves", [&] { term->Feed("\x1b[2;4H"); }, {}, {}},
      {"a selection on one row", [&] { select(1, 2, 8); }, {1}, {1}},
      {"the selection moves to another row", [&] { select(3, 0, 3); }, {1, 3}, {1, 3}},
      {"the selection ends", [&] { v().clearSelection(); }, {3}, {3}},
      {"a new line scrolls every row", [&] { term->Feed("\x1b[99;1H\r\n\r\n\r\nnext"); }, {}, {}, true},
      {"the font grows", [&] { v().zoom(1, false); }, {}, {}, true},
      {"the theme changes", [&] { term->SetTheme(std::shared_ptr<Theme>(LightTheme()), nullptr); }, {}, {}, true},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::uint64_t since = v().painted;
    r.act();
    w->Settle();
    frame();
    if (r.all) {
      // Rows that stayed blank draw nothing either way.
      for (size_t y = 0; y < v().lines.size(); ++y) {
        const rowCache& l = v().lines[y];
        if (l.nruns || !l.bgs.empty() || !l.boxes.empty() || !l.decos.empty()) {
          EXPECT_GT(l.changed, since) << "row " << y;
        }
      }
    } else {
      EXPECT_EQ(rowsWhere(&rowCache::built, since), r.built);
      EXPECT_EQ(rowsWhere(&rowCache::changed, since), r.changed);
      // A row drawn afresh changed, or draws shapes whose masks may not outlive the frame.
      std::vector<int> drawn;
      for (int y : allRows()) {
        if (v().lines[static_cast<size_t>(y)].live || std::ranges::find(r.changed, y) != r.changed.end()) {
          drawn.push_back(y);
        }
      }
      EXPECT_EQ(rowsWhere(&rowCache::drawn, since), drawn);
    }
    // A row that changed is drawn as it is, and recorded once it stayed the
    // same for a frame.
    frame();
    for (size_t y = 0; y < v().lines.size(); ++y) {
      const rowCache& l = v().lines[y];
      EXPECT_EQ(l.text.Held(), !l.live) << "row " << y;
      // A row without backgrounds of its own has nothing to keep.
      EXPECT_EQ(l.back.Held(), !l.bgs.empty() || l.sel) << "row " << y;
    }
    // Settled, the rows are kept in groups of kRowsPerGroup: an unchanged
    // frame refers to a block per group rather than one per row.
    // A group with a row drawing paths draws row by row.
    frame();
    std::size_t blocks = 0, most = 0;
    for (const scene::Op& op : w->Peek().scene().Ops) blocks += op.Kind == scene::Kind::Block;
    for (std::size_t g = 0; g < v().groups.size(); ++g) {
      bool live = false;
      for (std::size_t y = g * kRowsPerGroup; y < std::min((g + 1) * kRowsPerGroup, v().lines.size()); ++y) live = live || v().lines[y].live;
      EXPECT_EQ(v().groups[g].text.Shared(), !live) << "group " << g;
      most += live ? 2 * kRowsPerGroup : 2;
    }
    EXPECT_LE(blocks, most);
    const auto [now, afresh] = nowAndAfresh();
    EXPECT_TRUE(std::ranges::equal(now.Pix, afresh.Pix)) << "the frame of kept rows differs from one drawn afresh";
  }
}

TEST_F(Rows, ShapesDrawnAsPathsAreDrawnEveryFrame) {
  open(480, 120, 1, {.NoBlink = true});
  feed("plain\r\n╭──╮ rounded\r\n\x1b[4:3mcurly\x1b[0m\r\n┌──┐ straight");
  frame();
  const std::vector<bool> live = {false, true, true, false};
  for (size_t y = 0; y < live.size(); ++y) {
    SCOPED_TRACE(y);
    EXPECT_EQ(v().lines[y].live, live[y]);
    EXPECT_EQ(v().lines[y].drawn == v().painted, live[y]);
    EXPECT_EQ(v().lines[y].text.Held(), !live[y]);
  }
}

TEST_F(Rows, SteadyFramesAllocateNothing) {
  open(480, 200, 1, {.NoBlink = true});
  feed("\x1b[1;34mbuild\x1b[0m  docs  \x1b[44m run.sh \x1b[0m  README.md\r\n$ ");
  for (int i = 0; i < 3; ++i) frame();
  const std::uint64_t before = ui::uitest::Allocations();
  for (int i = 0; i < 5; ++i) frame();
  EXPECT_EQ(ui::uitest::Allocations() - before, 0U);
}

}  // namespace
}  // namespace velk::terminal
