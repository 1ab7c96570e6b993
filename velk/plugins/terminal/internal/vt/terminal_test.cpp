// The terminal handle against the real stand-in, loaded once for the whole
// test program.
#include <gtest/gtest.h>

#include <thread>

#include "velk/plugins/terminal/internal/vt/vt.h"
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"

namespace velk::vt {
namespace {

// A skip in this SetUp skips every test in the program, and a failed load is a fatal failure
// before any test runs.
class LoadStandin : public ::testing::Environment {
 public:
  void SetUp() override {
    if (vttest::StandinPath().empty()) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    base::Error err = vttest::LoadStandin();
    ASSERT_FALSE(err) << err.Text();
  }
};
// Registered during static initialization, so it is in place before the tests run; gtest takes
// ownership of the environment.
const auto* const kEnvironment = ::testing::AddGlobalTestEnvironment(new LoadStandin);

// Records a failure instead of aborting and returns null on error; gtest builds the streamed
// message only when the expectation fails, so error() is never read on a value.
std::unique_ptr<Terminal> newTerminal(int cols, int rows, Effects effects = {}) {
  auto t = NewTerminal(cols, rows, std::move(effects));
  EXPECT_TRUE(t.has_value()) << t.error().Text();
  return t ? std::move(*t) : nullptr;
}

TEST(Terminal, CreationClampsAndIdsAreFresh) {
  auto big = newTerminal(0, 100000);
  ASSERT_TRUE(big);
  // Zero columns rise to 1 and 100000 rows fall to 65535.
  EXPECT_EQ(big->Size(), (std::pair<int, int>{1, 65535}));

  auto a = newTerminal(10, 3);
  auto b = newTerminal(10, 3);
  // Ids come from a counter, so consecutive creations differ by one.
  EXPECT_EQ(b->id(), a->id() + 1);
  const uintptr_t freed = a->id();
  a->Free();
  a->Free();  // a second Free does nothing
  EXPECT_EQ(a->handle(), nullptr);
  auto c = newTerminal(10, 3);
  // The freed id is not handed out again; c continues the counter after b.
  EXPECT_EQ(c->id(), b->id() + 1);
  EXPECT_NE(c->id(), freed);

  // Makes only the next ghostty_terminal_new answer -1, which ResultError names out of memory.
  vttest::Fail("ghostty_terminal_new", -1);
  auto failed = NewTerminal(10, 3, {});
  ASSERT_FALSE(failed.has_value());
  EXPECT_EQ(failed.error().Text(), "libghostty-vt: out of memory");
  // The error still carries the raw code, recovered with base::As.
  ASSERT_NE(base::As<Result>(failed.error()), nullptr);
  EXPECT_EQ(base::As<Result>(failed.error())->Code, -1);
}

TEST(Terminal, ResultTexts) {
  struct Row {
    int32_t code;
    const char* text;
  } rows[] = {{-7, "libghostty-vt: rejected"},     {-6, "libghostty-vt: limit exceeded"},
              {-5, "libghostty-vt: I/O error"},    {-4, "libghostty-vt: no value"},
              {-3, "libghostty-vt: out of space"}, {-2, "libghostty-vt: invalid value"},
              {-1, "libghostty-vt: out of memory"}, {-8, "libghostty-vt: error -8"},
              {42, "libghostty-vt: error 42"}};
  // The named codes run from -1 to -7; any other code, such as -8 or 42, falls back to its number.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.code);
    EXPECT_EQ(ResultError(row.code).Text(), row.text);
    EXPECT_EQ(Result{row.code}.Error(), row.text);
  }
  // Zero is success, an empty error.
  EXPECT_FALSE(ResultError(0));
}

TEST(Terminal, QueriesAndSettings) {
  auto t = newTerminal(20, 4);
  // OSC 0 sets the title and OSC 7 the working directory; ab moves the cursor two columns; mode
  // 1000 turns on mouse tracking and 2004 bracketed paste.
  t->Write("\x1b]0;hello title\x07\x1b]7;file:///tmp\x07" "ab\x1b[?1000h\x1b[?2004h");
  EXPECT_EQ(t->Title(), "hello title");
  EXPECT_EQ(t->Pwd(), "file:///tmp");
  EXPECT_EQ(t->Cursor(), (std::pair<int, int>{2, 0}));
  EXPECT_TRUE(t->MouseTracking());
  EXPECT_TRUE(t->GetMode(2004));
  t->SetMode(2004, false);
  EXPECT_FALSE(t->GetMode(2004));
  EXPECT_FALSE(t->AltScreen());
  t->Write("\x1b[?1049h");
  EXPECT_TRUE(t->AltScreen());
  t->Write("\x1b[?1049l");
  EXPECT_FALSE(t->Resize(30, 5, 8, 16));
  EXPECT_EQ(t->Size(), (std::pair<int, int>{30, 5}));
  // Columns, rows and both cell sizes rise to 1.
  EXPECT_EQ(t->Resize(0, -1, 0, -5), base::Error());  // clamped to 1 × 1 and cell 1 × 1
  EXPECT_EQ(t->Size(), (std::pair<int, int>{1, 1}));

  // Fail arms a single call, so it is repeated before each query that is meant to fail.
  vttest::Fail("ghostty_terminal_get", -2);
  EXPECT_TRUE(t->AtBottom());  // the fallback when the query fails
  vttest::Fail("ghostty_terminal_get", -2);
  EXPECT_EQ(t->Title(), "");
  vttest::Fail("ghostty_terminal_resize", -6);
  EXPECT_EQ(t->Resize(3, 3, 1, 1).Text(), "libghostty-vt: limit exceeded");
}

TEST(Terminal, RowText) {
  auto t = newTerminal(10, 2);
  // CSI 1;3H puts x in column 2; the wide character covers columns 3 and 4, so y lands in column
  // 5.
  t->Write("\x1b[1;3Hx\xe4\xb8\xad" "y");  // two empty cells, x, a wide 中, y
  TextRow row = t->RowText(0);
  ASSERT_GE(row.Codepoints.size(), 5u);
  EXPECT_EQ(std::vector<uint32_t>(row.Codepoints.begin(), row.Codepoints.begin() + 5),
            (std::vector<uint32_t>{' ', ' ', 'x', 0x4E2D, 'y'}));
  // The wide character stands in its first column; its spacer is absent.
  EXPECT_EQ(std::vector<int>(row.Columns.begin(), row.Columns.begin() + 5), (std::vector<int>{0, 1, 2, 3, 5}));
  EXPECT_EQ(row.Codepoints.size(), 9u);  // ten columns less the spacer
}

TEST(Terminal, HyperlinkLongerThanTheFirstBuffer) {
  auto t = newTerminal(20, 2);
  // At 600 bytes the URI exceeds the first buffer Hyperlink tries, so it must ask again with the
  // length the library reports.
  const std::string uri = "https://example.com/" + std::string(580, 'a');
  ASSERT_EQ(uri.size(), 600u);
  t->Write("\x1b]8;;" + uri + "\x1b\\link\x1b]8;;\x1b\\ plain");
  // Column 1 lies inside link; column 6 lies inside plain, past the closing OSC 8.
  auto [ref, found] = t->CellAt(1, 0);
  ASSERT_TRUE(found);
  EXPECT_EQ(t->Hyperlink(ref), uri);
  auto [plain, found2] = t->CellAt(6, 0);
  ASSERT_TRUE(found2);
  EXPECT_EQ(t->Hyperlink(plain), "");
  // A second call that still does not fit, or a length past the buffer
  // reported with success, gives nothing.
  vttest::Fail("ghostty_grid_ref_hyperlink_uri", -3, 700, 2);
  EXPECT_EQ(t->Hyperlink(ref), "");
  vttest::Fail("ghostty_grid_ref_hyperlink_uri", 0, 800, 1);
  EXPECT_EQ(t->Hyperlink(ref), "");
}

TEST(Terminal, Scrolling) {
  auto t = newTerminal(10, 3);
  // Twenty lines written through three rows push rows into scrollback.
  for (int i = 0; i < 20; i++) t->Write(std::to_string(i) + "\r\n");
  EXPECT_TRUE(t->AtBottom());
  EXPECT_GT(t->ScrollbackRows(), 0u);
  // A row before the top clamps to offset 0.
  t->ScrollToRow(-5);
  EXPECT_EQ(t->Scrollbar().Offset, 0u);
  EXPECT_FALSE(t->AtBottom());
  t->ScrollToBottom();
  EXPECT_TRUE(t->AtBottom());
  t->ScrollBy(-2);
  // Two rows up from the bottom, the offset is the total less the three visible rows less two.
  EXPECT_EQ(t->Scrollbar().Offset + 2, t->Scrollbar().Total - 3);
  t->ScrollToTop();
  EXPECT_EQ(t->Scrollbar().Offset, 0u);
}

TEST(Terminal, TextSelectionAndVT) {
  auto t = newTerminal(20, 4);
  // Colour and underline attributes do not reach the plain text.
  t->Write("\x1b[1;31mred\x1b[0m plain\r\n\x1b[4munder\x1b[0m");
  EXPECT_EQ(t->Text(), "red plain\nunder");
  auto [all, ok] = t->SelectAll();
  ASSERT_TRUE(ok);
  t->SetSelection(&all);
  auto [text, has] = t->SelectionText();
  EXPECT_TRUE(has);
  EXPECT_EQ(text, "red plain\nunder");
  t->SetSelection(nullptr);
  EXPECT_EQ(t->SelectionText(), (std::pair<std::string, bool>{"", false}));

  auto copy = newTerminal(20, 4);
  // The VT dump replayed into a fresh terminal gives the same text.
  copy->Write(t->VT());
  EXPECT_EQ(copy->Text(), t->Text());
  EXPECT_FALSE(t->Compress());
  EXPECT_EQ(t->Activity(), 0u);
}

TEST(Terminal, KeyboardState) {
  auto t = newTerminal(10, 2);
  EXPECT_EQ(t->KittyKeyboardFlags(), 0);
  EXPECT_FALSE(t->ModifyOtherKeys());
  // CSI > 5 u sets the kitty keyboard flags to 5, and CSI > 4;2 m turns on modifyOtherKeys.
  t->Write("\x1b[>5u\x1b[>4;2m");
  EXPECT_EQ(t->KittyKeyboardFlags(), 5);
  EXPECT_TRUE(t->ModifyOtherKeys());
  vttest::Fail("ghostty_terminal_get", -2);
  // A failed query reads as off.
  EXPECT_FALSE(t->ModifyOtherKeys());
}

// Terminals made and freed on several threads while others write; the
// registry is shared by all.
TEST(Terminal, ThreadsMakeFreeAndWrite) {
  std::vector<std::thread> threads;
  for (int k = 0; k < 4; k++) {
    threads.emplace_back([k] {
      std::string seen;
      Effects e;
      // Each thread gathers its terminals' replies into its own string, and every NewTerminal gets
      // a copy of e.
      e.WritePTY = [&](std::string_view b) { seen.append(b); };
      for (int i = 0; i < 30; i++) {
        auto t = NewTerminal(20, 5, e);
        // A failed creation ends the thread without the size check.
        if (!t) return;
        (*t)->Write("\x1b[5n line " + std::to_string(k * 100 + i) + "\r\n");
        // Even-numbered threads free explicitly; the others leave it to the unique_ptr at the end
        // of each iteration.
        if (k % 2 == 0) (*t)->Free();
      }
      // ESC [5n is a status query answered with the four bytes ESC [0n, so 30 terminals give 120
      // bytes.
      EXPECT_EQ(seen.size(), 30 * 4u);  // one "ESC [0n" per terminal
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace velk::vt
