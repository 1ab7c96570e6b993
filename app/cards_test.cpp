// The cards' text helpers and the short duration.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/view.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// Under a minute, whole seconds are shown and the fraction is dropped, so 59.9 seconds gives 59s.
// Hours carry two-digit minutes and do not roll over into days.
TEST(Cards, Short) {
  struct Row {
    base::Duration d;
    const char* want;
  } rows[] = {
      {std::chrono::duration_cast<base::Duration>(std::chrono::duration<double>(59.9)), "59s"},
      {60s, "1m"},
      {3599s, "59m"},
      {1h, "1h00m"},
      {25h + 3min, "25h03m"},
      {0s, "0s"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    EXPECT_EQ(short_(r.d), r.want);
  }
}

// Only the space after the mark is consumed, so "⎿  Done" keeps one leading space in the rest.
TEST(Cards, SplitMark) {
  struct Row {
    const char* in;
    const char* mark;
    const char* rest;
  } rows[] = {
      {"● Edit login.go", "●", "Edit login.go"},
      {"✓ 测试通过", "✓", "测试通过"},
      {"⎿  Done", "⎿", " Done"},
      {" leading space", "", "leading space"},
      {"a word", "", "a word"},
      {"7 items", "", "7 items"},
      {"中 文", "", "中 文"},
      {"** bold", "", "** bold"},
      {"nospace", "", "nospace"},
      {"\xff rest", "\xff", "rest"},  // an invalid byte is one character, as Go reads it
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.in);
    const auto [mark, rest] = splitMark(r.in);
    EXPECT_EQ(mark, r.mark);
    EXPECT_EQ(rest, r.rest);
  }
}

// Runs of spaces longer than two shrink to two, and lastLines skips blank and tab-only lines.
TEST(Cards, CardLineAndLastLines) {
  EXPECT_EQ(cardLine("a   b    c  d e"), "a  b  c  d e");
  EXPECT_EQ(cardLine("●     x"), "●  x");
  const std::vector<std::string> screen = {"one", "two", "  ", "three", "", "\t"};
  const std::vector<std::string_view> last = lastLines(screen, 2);
  ASSERT_EQ(last.size(), 2u);
  EXPECT_EQ(last[0], "two");
  EXPECT_EQ(last[1], "three");
  EXPECT_EQ(lastLines({"  x  "}, 2), (std::vector<std::string_view>{"  x  "})) << "kept untrimmed";
  EXPECT_TRUE(lastLines({"", " "}, 2).empty());
}

TEST(Cards, Phase) {
  // 1.8e18 ns is an exact multiple of 900 ms, so 450 ms remain, which is half a period. A zero
  // period gives phase 0.
  const base::Time t = base::Time::FromUnixNano(1'800'000'000'450'000'000);
  EXPECT_FLOAT_EQ(phaseOf(t, std::chrono::milliseconds(900)), 0.5f);
  EXPECT_EQ(phaseOf(t, base::Duration{0}), 0);
}

}  // namespace
}  // namespace app
