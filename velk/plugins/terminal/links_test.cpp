// Finding links in a row of the screen and trimming what ends a sentence.
#include "velk/plugins/terminal/links.h"

#include <gtest/gtest.h>

#include <vector>

namespace velk::terminal {
namespace {

// The link of `p` covering `col` in a row of one-column characters.
std::optional<std::string> at(const pattern& p, std::string_view row, int col) {
  // Each byte becomes one code point in its own column, equal to its index, so only ASCII rows
  // give the code points a reader would expect.
  std::vector<uint32_t> runes;
  std::vector<int> cols;
  for (char c : row) {
    cols.push_back(static_cast<int>(runes.size()));
    runes.push_back(static_cast<unsigned char>(c));
  }
  return matchAt(p, runes, cols, col);
}

// "closing after a stop" drops the '.' first. Then ')' occurs once against no '(', so it goes too.
// A string of punctuation alone trims to empty.
TEST(Links, TrimURL) {
  struct row {
    const char* name;
    std::string_view in, want;
  } rows[] = {
      {"full stop", "https://a.b/c.", "https://a.b/c"},
      {"several", "https://a.b/c?!.,;:", "https://a.b/c"},
      {"balanced parenthesis kept", "https://a.b/w_(x)", "https://a.b/w_(x)"},
      {"unbalanced parenthesis dropped", "https://a.b/w_(x))", "https://a.b/w_(x)"},
      {"closing after a stop", "https://a.b/c).", "https://a.b/c"},
      {"brackets and braces", "x]}", "x"},
      {"balanced bracket", "a[b]", "a[b]"},
      {"all punctuation", ".,", ""},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(trimURL(r.in), r.want);
  }
}

// Columns count from zero. In the full-stop rows the trimmed link ends at column 21, so column 22,
// the stop, is covered by no link. A bare name with no line number is not a path.
TEST(Links, MatchAt) {
  struct row {
    const char* name;
    bool path;
    std::string_view text;
    int col;
    std::optional<std::string> want;
  } rows[] = {
      {"url before a full stop", false, "see https://go.dev/doc.", 10, "https://go.dev/doc"},
      {"the stop is not covered", false, "see https://go.dev/doc.", 22, std::nullopt},
      {"url in parentheses", false, "(https://x.org/a)", 3, "https://x.org/a"},
      {"balanced pair kept", false, "https://w.org/A_(b) x", 0, "https://w.org/A_(b)"},
      {"mail", false, "mail mailto:a@b.org now", 8, "mailto:a@b.org"},
      {"second of two", false, "http://a.b http://c.d", 15, "http://c.d"},
      {"left of the link", false, "abc http://a.b", 1, std::nullopt},
      {"bare name", true, "edit main.go now", 6, std::nullopt},
      {"name with line", true, "at main.go:12 now", 5, "main.go:12"},
      {"name with line and column", true, "main.go:12:5: error", 3, "main.go:12:5"},
      {"dot relative", true, "./run.sh", 2, "./run.sh"},
      {"dot dot relative", true, "../a/b", 0, "../a/b"},
      {"home", true, "cd ~/src/x", 4, "~/src/x"},
      {"rooted", true, "/etc/hosts:3", 1, "/etc/hosts:3"},
      {"two components", true, "src/app/main.go", 8, "src/app/main.go"},
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(at(r.path ? pathPattern() : urlPattern(), r.text, r.col), r.want);
  }
}

// Columns come from the row: a wide character takes two.
TEST(Links, ColumnsOfWideCharacters) {
  // The wide character takes columns 0 and 1, the space column 2, and the URL starts at column 3.
  // Column 1 lies inside the wide character, so no link covers it.
  std::vector<uint32_t> runes{0x4E2D, ' '};
  std::vector<int> cols{0, 2};
  for (char c : std::string_view("http://a.b")) {
    cols.push_back(cols.back() + 1);
    runes.push_back(static_cast<unsigned char>(c));
  }
  EXPECT_EQ(matchAt(urlPattern(), runes, cols, 3), "http://a.b");
  EXPECT_EQ(matchAt(urlPattern(), runes, cols, 1), std::nullopt);
}

TEST(Links, OpenableSchemes) {
  // The scheme is compared in lower case, so "HTTPS" passes. file URLs are refused even though the
  // URL pattern finds them.
  for (std::string_view ok : {"http://a", "HTTPS://a", "ftp://a", "mailto:a@b"}) EXPECT_TRUE(openableScheme(ok)) << ok;
  for (std::string_view no : {"file:///etc/passwd", "javascript:x", "x-app://open", "noscheme"}) {
    EXPECT_FALSE(openableScheme(no)) << no;
  }
}

}  // namespace
}  // namespace velk::terminal
