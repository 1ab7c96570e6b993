// The render state read through the binding from the stand-in.
#include "velk/plugins/terminal/internal/vt/render_state.h"

#include <gtest/gtest.h>

#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"

namespace velk::vt {
namespace {

class Render : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!Loaded()) GTEST_SKIP() << "the stand-in is not loaded";
    auto t = NewTerminal(10, 3, {});
    ASSERT_TRUE(t.has_value());
    t_ = std::move(*t);
    auto rs = NewRenderState();
    ASSERT_TRUE(rs.has_value()) << rs.error().Text();
    rs_ = std::move(*rs);
  }
  // The cells of viewport row y after a fresh update.
  std::vector<Cell> row(int y) {
    // Updates, rebinds the row iterator and steps y + 1 times, since the first NextRow lands on
    // row 0; the list is copied out because the next RowCells reuses it.
    EXPECT_FALSE(rs_.Update(*t_));
    EXPECT_FALSE(rs_.Rows());
    for (int i = 0; i <= y; i++) EXPECT_TRUE(rs_.NextRow());
    return rs_.RowCells();
  }
  std::unique_ptr<Terminal> t_;
  RenderState rs_;
};

TEST_F(Render, CellsDecode) {
  // Sets palette background 1 and erases three columns from column 0, resets, moves four columns
  // right to column 4, then erases two columns under an RGB background, which leaves column 3
  // untouched.
  t_->Write("\x1b[41m\x1b[3X\x1b[0m\x1b[4C\x1b[48;2;1;2;3m\x1b[2X\x1b[0m");
  auto cells = row(0);
  ASSERT_EQ(cells.size(), 10u);
  // A palette background from ECH: the index in R, no character.
  EXPECT_TRUE(cells[0].HasBackground);
  EXPECT_TRUE(cells[0].Palette);
  EXPECT_EQ(cells[0].Background, (RGB{1, 0, 0}));
  EXPECT_EQ(cells[0].Codepoint, 0);
  EXPECT_TRUE(cells[4].HasBackground);
  EXPECT_FALSE(cells[4].Palette);
  EXPECT_EQ(cells[4].Background, (RGB{1, 2, 3}));
  EXPECT_FALSE(cells[3].HasBackground);

  // At row 2, column 1: sets mode 2027, writes e followed by U+0301, writes L inside an OSC 8
  // hyperlink, then writes U+4E2D, which takes columns 2 and 3.
  t_->Write("\x1b[2;1H\x1b[?2027he\xcc\x81\x1b]8;;http://x\x1b\\L\x1b]8;;\x1b\\\xe4\xb8\xad");
  cells = row(1);
  EXPECT_EQ(cells[0].Codepoint, 'e');
  EXPECT_TRUE(cells[0].Grapheme);
  std::vector<uint32_t> buf;
  EXPECT_EQ(rs_.CellGraphemes(0, buf), (std::vector<uint32_t>{0x301}));
  buf.clear();
  EXPECT_TRUE(rs_.CellGraphemes(1, buf).empty());  // no further code points
  EXPECT_TRUE(cells[1].Hyperlink);
  EXPECT_EQ(cells[2].Codepoint, 0x4E2D);
  EXPECT_EQ(cells[2].Wide, 1);
  // The wide character's second column is a spacer of kind 2.
  EXPECT_EQ(cells[3].Wide, 2);
}

TEST_F(Render, Styles) {
  // A gets bold, underline kind 3, palette foreground 1 and an RGB underline colour of 255, 128,
  // 0; B follows a reset.
  t_->Write("\x1b[1;4:3;38;5;1;58;2;255;128;0mA\x1b[0mB");
  auto cells = row(0);
  Style a = rs_.CellStyle(0);
  EXPECT_TRUE(a.Bold);
  EXPECT_EQ(a.Underline, 3);
  EXPECT_EQ(a.FG, (Color{1, 1, {}}));
  EXPECT_EQ(a.UnderlineColor, (Color{2, 0, {255, 128, 0}}));
  // Different styles get different ids.
  EXPECT_NE(cells[0].Style, cells[1].Style);
  EXPECT_EQ(rs_.CellStyle(1), Style{});
  // A column the library refuses to select gives the default style.
  vttest::Fail("ghostty_render_state_row_cells_select", -2);
  EXPECT_EQ(rs_.CellStyle(0), Style{});
  EXPECT_EQ(rs_.CellStyle(99), Style{});
}

// Each row sets a few fields and expects the exact SGR text; the every-flag row shows the fixed
// order of the codes.
TEST(StyleSGR, Examples) {
  Style bold_red;
  bold_red.Bold = true;
  bold_red.FG = {1, 1, {}};
  Style curly;
  curly.Underline = 3;
  curly.UnderlineColor = {2, 0, {255, 128, 0}};
  Style every;
  every.Bold = every.Faint = every.Italic = every.Blink = every.Inverse = every.Invisible = every.Strikethrough =
      every.Overline = true;
  every.Underline = 1;
  every.BG = {2, 0, {1, 2, 3}};
  Style doubled;
  doubled.Underline = 2;
  struct Row {
    const char* name;
    Style style;
    const char* sgr;
  } rows[] = {
      {"default", {}, "\x1b[0m"},
      {"bold, palette 1", bold_red, "\x1b[0;1;38:5:1m"},
      {"curly with RGB colour", curly, "\x1b[0;4:3;58:2::255:128:0m"},
      {"double underline", doubled, "\x1b[0;4:2m"},
      {"every flag", every, "\x1b[0;1;2;3;4;5;7;8;9;53;48:2::1:2:3m"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.style.SGR(), row.sgr);
  }
}

TEST_F(Render, DirtyRowsAndIDs) {
  // Three written lines mark the whole screen, so Dirty is 2; after Clean, one character on row 2
  // leaves only that row dirty.
  t_->Write("a\r\nb\r\nc");
  ASSERT_FALSE(rs_.Update(*t_));
  EXPECT_EQ(rs_.Dirty(), 2);
  EXPECT_EQ(rs_.Size(), (std::pair<int, int>{10, 3}));
  rs_.Clean();
  t_->Write("\x1b[2;1Hx");
  ASSERT_FALSE(rs_.Update(*t_));
  EXPECT_NE(rs_.Dirty(), 2);
  ASSERT_FALSE(rs_.Rows());
  std::vector<bool> dirty;
  std::vector<RowID> ids;
  while (rs_.NextRow()) {
    dirty.push_back(rs_.RowDirty());
    ids.push_back(rs_.RowID());
  }
  EXPECT_EQ(dirty, (std::vector<bool>{false, true, false}));
  rs_.Clean();
  // Scrolling keeps a row's id as it moves up.
  t_->Write("\x1b[3;1H\r\n");
  ASSERT_FALSE(rs_.Update(*t_));
  ASSERT_FALSE(rs_.Rows());
  ASSERT_TRUE(rs_.NextRow());
  // After the scroll, the top row carries the id that row 2 had before.
  EXPECT_EQ(rs_.RowID(), ids[1]);
  rs_.Clean();
  // A resize redraws everything.
  ASSERT_FALSE(t_->Resize(12, 3, 1, 1));
  ASSERT_FALSE(rs_.Update(*t_));
  EXPECT_EQ(rs_.Dirty(), 2);
}

TEST_F(Render, CursorColorsWrapAndSelection) {
  RGB palette[256];
  // Palette entry i has R = i, so entry 200 reads back as {200, 0, 0}.
  for (int i = 0; i < 256; i++) palette[i] = {static_cast<uint8_t>(i), 0, 0};
  const RGB cursor{9, 9, 9};
  t_->SetColors({1, 2, 3}, {4, 5, 6}, &cursor, palette);
  // Twelve characters wrap a 10-column row, so a and b go to row 1 and the cursor ends at x 2, y
  // 1; the cursor is then hidden and given style 3, which reads back as 2.
  t_->Write("0123456789ab\x1b[?25l\x1b[3 q");
  ASSERT_FALSE(rs_.Update(*t_));
  Colors c = rs_.Colors();
  EXPECT_EQ(c.Foreground, (RGB{1, 2, 3}));
  EXPECT_EQ(c.Background, (RGB{4, 5, 6}));
  EXPECT_TRUE(c.HasCursor);
  EXPECT_EQ(c.Palette[200], (RGB{200, 0, 0}));
  Cursor k = rs_.Cursor();
  EXPECT_TRUE(k.InView);
  EXPECT_EQ(k.X, 2);
  EXPECT_EQ(k.Y, 1);
  EXPECT_FALSE(k.Visible);
  EXPECT_EQ(k.Style, 2);
  ASSERT_FALSE(rs_.Rows());
  ASSERT_TRUE(rs_.NextRow());
  EXPECT_TRUE(rs_.RowWrapped());
  EXPECT_EQ(rs_.RowSelection(), (std::tuple<int, int, bool>{0, 0, false}));

  // Selecting everything makes row 0 selected from column 0 to column 9.
  auto [all, ok] = t_->SelectAll();
  ASSERT_TRUE(ok);
  t_->SetSelection(&all);
  ASSERT_FALSE(rs_.Update(*t_));
  ASSERT_FALSE(rs_.Rows());
  ASSERT_TRUE(rs_.NextRow());
  EXPECT_EQ(rs_.RowSelection(), (std::tuple<int, int, bool>{0, 9, true}));
}

TEST_F(Render, FailuresAndFree) {
  // A row the library cannot deliver decodes to nothing.
  ASSERT_FALSE(rs_.Update(*t_));
  ASSERT_FALSE(rs_.Rows());
  ASSERT_TRUE(rs_.NextRow());
  vttest::Fail("ghostty_render_state_row_get", -2);
  EXPECT_TRUE(rs_.RowCells().empty());
  // A begin failure of -1 comes back as the out-of-memory text, and a failed get makes Dirty
  // report 0.
  vttest::Fail("ghostty_render_state_begin_update", -1);
  EXPECT_EQ(rs_.Update(*t_).Text(), "libghostty-vt: out of memory");
  vttest::Fail("ghostty_render_state_get", -2);
  EXPECT_EQ(rs_.Dirty(), 0);

  // A creation that fails half-way frees what it made; freeing twice is harmless.
  vttest::Fail("ghostty_render_state_row_cells_new", -1);
  auto half = NewRenderState();
  ASSERT_FALSE(half.has_value());
  // The library's code, -1, travels inside the error.
  EXPECT_EQ(base::As<Result>(half.error())->Code, -1);
  // The fixture's destructor frees rs_ once more after these two calls.
  rs_.Free();
  rs_.Free();
}

}  // namespace
}  // namespace velk::vt
