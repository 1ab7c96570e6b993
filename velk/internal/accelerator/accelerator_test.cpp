/*
 * Table tests for Parse: accepted texts with their system, expected modifier bits and key; refused
 * texts with the exact error text on "darwin"; and a check that a key error stays reachable as the
 * cause.
 */
#include "velk/internal/accelerator/accelerator.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace velk::accelerator {
namespace {

TEST(ParseTest, Accepted) {
  struct Row {
    std::string text;
    std::string system;
    std::uint8_t mods;
    std::string key;
  };
  // Mods of 13 is kShift | kAlt | kCmd (8 + 4 + 1) on "darwin"; "Meta", "Super" and "Win" all give
  // kCmd, and "Plus" gives the "+" key just as "Ctrl++" does.
  const std::vector<Row> rows = {
      {"CmdOrCtrl+Plus", "darwin", kCmd, "+"},
      {"CmdOrCtrl+Plus", "linux", kCtrl, "+"},
      {"CommandOrControl+Z", "windows", kCtrl, "z"},
      {"Shift+Alt+CmdOrCtrl+V", "darwin", 13, "v"},
      {"Shift+CmdOrCtrl+Z", "darwin", kShift | kCmd, "z"},
      {"Alt+Cmd+I", "darwin", kAlt | kCmd, "i"},
      {"cmd + q", "darwin", kCmd, "q"},
      {"COMMAND+Q", "darwin", kCmd, "q"},
      {"  Meta+Super+Win+K ", "darwin", kCmd, "k"},
      {"Control+Option+AltGr+x", "darwin", kCtrl | kAlt, "x"},
      {"Ctrl++", "darwin", kCtrl, "+"},
      {"+", "darwin", 0, "+"},
      {"A", "darwin", 0, "a"},
      {"Alt+Alt+X", "darwin", kAlt, "x"},
      {"Alt+\xC3\x89", "darwin", kAlt, "\xC3\xA9"},  // É gives é
      {"Ctrl+=", "darwin", kCtrl, "="},
      {"Ctrl+{", "darwin", kCtrl, "{"},
      {"F1", "darwin", 0, "F1"},
      {"f12", "darwin", 0, "F12"},
      {"F24", "darwin", 0, "F24"},
      {"num5", "darwin", 0, "Num5"},
      {"NUM0", "darwin", 0, "Num0"},
      {"NumAdd", "darwin", 0, "NumAdd"},
      {"Return", "darwin", 0, "Enter"},
      {"Esc", "darwin", 0, "Escape"},
      {"Del", "darwin", 0, "Delete"},
      {"Shift+PageDown", "darwin", kShift, "PageDown"},
      {"MediaPlayPause", "darwin", 0, "MediaPlayPause"},
      {"Cmd+Space", "darwin", kCmd, "Space"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text + " / " + r.system);
    base::Result<Accelerator> got = Parse(r.text, r.system);
    // ASSERT ends the row before got is dereferenced and prints the parse error.
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Modifiers, r.mods);
    EXPECT_EQ(got->Key, r.key);
  }
}

TEST(ParseTest, Refused) {
  struct Row {
    std::string text;
    std::string want;
  };
  // Messages quote the offending part after trimming ("Ctrl+ Foo " reports "Foo") and the whole
  // text as given; "f+1" fails on "f" as a modifier because only the last part is read as a key.
  const std::vector<Row> rows = {
      {"", "accelerator: empty accelerator"},
      {"   ", "accelerator: empty accelerator"},
      {"Cmd+", "accelerator: invalid accelerator \"Cmd+\""},
      {"++", "accelerator: invalid accelerator \"++\""},
      {"+Q", "accelerator: invalid accelerator \"+Q\""},
      {"Cmd++Q", "accelerator: invalid accelerator \"Cmd++Q\""},
      {"Cmd+ +Q", "accelerator: invalid accelerator \"Cmd+ +Q\""},
      {"Hyper+K", "accelerator: unknown modifier \"Hyper\" in \"Hyper+K\""},
      {"Cmd + Foo + K", "accelerator: unknown modifier \"Foo\" in \"Cmd + Foo + K\""},
      {"Cmd+Shift", "accelerator: unknown key \"Shift\" in \"Cmd+Shift\""},
      {"F25", "accelerator: unknown key \"F25\" in \"F25\""},
      {"F0", "accelerator: unknown key \"F0\" in \"F0\""},
      {"f01", "accelerator: unknown key \"f01\" in \"f01\""},
      {"f+1", "accelerator: unknown modifier \"f\" in \"f+1\""},
      {"F1x", "accelerator: unknown key \"F1x\" in \"F1x\""},
      {"Numpad5", "accelerator: unknown key \"Numpad5\" in \"Numpad5\""},
      {"Ctrl+ Foo ", "accelerator: unknown key \"Foo\" in \"Ctrl+ Foo \""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.text);
    base::Result<Accelerator> got = Parse(r.text, "darwin");
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), r.want);
  }
}

TEST(ParseTest, KeyErrorStaysReachable) {
  base::Result<Accelerator> got = Parse("Cmd+Nope", "darwin");
  ASSERT_FALSE(got.has_value());
  // The cause is parseKey's own error, without the "accelerator:" prefix or the quoted whole text.
  EXPECT_EQ(got.error().Cause().Text(), "unknown key \"Nope\"");
}

}  // namespace
}  // namespace velk::accelerator
