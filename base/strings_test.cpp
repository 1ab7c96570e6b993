/*
 * Checks the string helpers against answers recorded from Go in JSON files under testdata, plus a
 * few direct cases. Texts in the files are hex, so unhex turns a vector into bytes and hexOf turns
 * a result back into that form. The rune-table tests build strings of consecutive code points with
 * runes and split each output per input rune with perRune. They skip the code points listed by
 * since13. Unicode15 covers those code points from the system Unicode database when it is
 * installed, and is skipped otherwise.
 */
#include "base/strings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>
#include <string_view>
#include <vector>

// The vectors in testdata/strings_vectors.json are Go's own answers, written
// by tools/govectors; regenerate with
//   (cd tools/govectors && go run . ../../base/testdata)

namespace base {
namespace {

using nlohmann::json;

// The vectors are parsed once, on first use, and shared by every test. The path is relative, so
// the tests must run from the directory that holds testdata.
const json& vectors() {
  static const json v = [] {
    std::ifstream in("testdata/strings_vectors.json");
    return json::parse(in);
  }();
  return v;
}

// Reads two hex digits per byte; an odd trailing digit is ignored.
std::string unhex(const json& j) {
  const auto& s = j.get_ref<const std::string&>();
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

// Builds every code point from lo to hi inclusive, in order. Surrogates in the span become U+FFFD,
// which keeps one output rune per input rune.
std::string runes(char32_t lo, char32_t hi) {
  std::string s;
  for (char32_t r = lo; r <= hi; ++r) AppendRune(s, r);
  return s;
}

// Gives two lower-case hex digits per byte, the vectors' format; this also keeps failure messages
// readable for invalid bytes.
std::string hexOf(std::string_view s) {
  std::string out;
  for (char c : s) out += fmt::format("{:02x}", static_cast<unsigned char>(c));
  return out;
}

TEST(StringsTest, DecodeRune) {
  struct Row {
    std::string_view in;
    char32_t rune;
    size_t width;
  };
  // The rows cover the inline fast path (two-byte leads, and three-byte leads other than E0 and
  // ED) and the slow path. They include overlong, surrogate, out-of-range, truncated and
  // stray-continuation inputs, each failing with width 1.
  const Row rows[] = {
      {"", kReplacementChar, 0},          {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},              {"\xE4\xB8\xAD", 0x4E2D, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},   {"\xEF\xBF\xBD", kReplacementChar, 3},
      {"\xFF", kReplacementChar, 1},      {"\xC3", kReplacementChar, 1},
      {"\xC0\x80", kReplacementChar, 1},  {"\xE0\x80\x80", kReplacementChar, 1},
      {"\xED\xA0\x80", kReplacementChar, 1}, {"\xF4\x90\x80\x80", kReplacementChar, 1},
      {"\xE4\xB8", kReplacementChar, 1},  {"\x80", kReplacementChar, 1},
      {"\xC2\x80", 0x80, 2},              {"\xDF\xBF", 0x7FF, 2},
      {"\xC2" "a", kReplacementChar, 1},     {"\xE1\x80", kReplacementChar, 1},
      {"\xE0\xA0\x80", 0x800, 3},         {"\xED\x9F\xBF", 0xD7FF, 3},
      {"\xEE\x80\x80", 0xE000, 3},        {"\xEC\xBF\x41", kReplacementChar, 1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(hexOf(row.in));
    RuneAt r = DecodeRune(row.in);
    EXPECT_EQ(r.rune, row.rune);
    EXPECT_EQ(r.width, row.width);
  }
}

TEST(StringsTest, AppendRuneAndValidUTF8) {
  std::string s;
  // A surrogate and a value past 0x10FFFF each encode as U+FFFD; 0x10FFFF is the largest four-byte
  // form.
  AppendRune(s, 0xD800);
  AppendRune(s, 0x110000);
  AppendRune(s, 0x10FFFF);
  EXPECT_EQ(s, "\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
  // A truncated three-byte sequence gives one replacement per byte, not one for the whole
  // sequence.
  EXPECT_EQ(ToValidUTF8("a\xE4\xB8z\xFF"), "a\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");
  EXPECT_EQ(ToValidUTF8("ok 中"), "ok 中");
}

TEST(StringsTest, PerStringVectors) {
  const json& v = vectors();
  // Rows are [input hex, expected hex] unless the section says otherwise. QuotePrefix rows add the
  // rune limit and Split rows the separator, and the UTF-16 rows hold code units as integers.
  for (const auto& row : v["trimSpace"]) {
    SCOPED_TRACE("TrimSpace " + row[0].get<std::string>());
    EXPECT_EQ(hexOf(TrimSpace(unhex(row[0]))), row[1].get<std::string>());
  }
  for (const auto& row : v["toLower"]) {
    SCOPED_TRACE("ToLower " + row[0].get<std::string>());
    EXPECT_EQ(hexOf(ToLower(unhex(row[0]))), row[1].get<std::string>());
  }
  for (const auto& row : v["quote"]) {
    SCOPED_TRACE("Quote " + row[0].get<std::string>());
    EXPECT_EQ(Quote(unhex(row[0])), unhex(row[1]));
  }
  for (const auto& row : v["quotePrefix"]) {
    SCOPED_TRACE(fmt::format("QuotePrefix {} {}", row[0].get<std::string>(), row[1].get<int>()));
    EXPECT_EQ(QuotePrefix(unhex(row[0]), row[1].get<size_t>()), unhex(row[2]));
  }
  for (const auto& row : v["runeCount"]) {
    SCOPED_TRACE("RuneCount " + row[0].get<std::string>());
    EXPECT_EQ(RuneCount(unhex(row[0])), row[1].get<size_t>());
  }
  for (const auto& row : v["validUTF8"]) {
    SCOPED_TRACE("ValidUTF8 " + row[0].get<std::string>());
    EXPECT_EQ(ValidUTF8(unhex(row[0])), row[1].get<bool>());
  }
  for (const auto& row : v["fields"]) {
    SCOPED_TRACE("Fields " + row[0].get<std::string>());
    std::string in = unhex(row[0]);
    std::vector<std::string> got, want;
    for (auto f : Fields(in)) got.push_back(hexOf(f));
    // A null answer stands for no fields, that is, an empty vector.
    if (!row[1].is_null()) want = row[1].get<std::vector<std::string>>();
    EXPECT_EQ(got, want);
  }
  for (const auto& row : v["toUTF16"]) {
    SCOPED_TRACE("ToUTF16 " + row[0].get<std::string>());
    std::u16string want;
    for (const auto& u : row[1]) want += static_cast<char16_t>(u.get<int>());
    EXPECT_EQ(ToUTF16(unhex(row[0])), want);
  }
  for (const auto& row : v["fromUTF16"]) {
    std::u16string in;
    for (const auto& u : row[0]) in += static_cast<char16_t>(u.get<int>());
    SCOPED_TRACE("FromUTF16 " + row[0].dump());
    EXPECT_EQ(hexOf(FromUTF16(in)), row[1].get<std::string>());
  }
  for (const auto& row : v["split"]) {
    SCOPED_TRACE("Split " + row.dump());
    std::vector<std::string> got;
    const std::string in = unhex(row[0]), sep = unhex(row[1]);
    for (auto p : Split(in, sep)) got.push_back(hexOf(p));
    EXPECT_EQ(got, row[2].get<std::vector<std::string>>());
  }
}

// The code points assigned after Unicode 13.0 (the version of the Go that
// wrote the vectors), from testdata/unicode_since_13.txt.
bool since13(char32_t r) {
  // The file holds pairs of inclusive hex bounds, separated by white space, and is parsed once. A
  // token starting with # drops the rest of its line.
  static const std::vector<std::pair<char32_t, char32_t>> ranges = [] {
    std::vector<std::pair<char32_t, char32_t>> out;
    std::ifstream in("testdata/unicode_since_13.txt");
    std::string lo, hi;
    while (in >> lo) {
      if (lo.starts_with("#")) {
        std::getline(in, lo);
        continue;
      }
      in >> hi;
      out.emplace_back(static_cast<char32_t>(std::stoul(lo, nullptr, 16)),
                       static_cast<char32_t>(std::stoul(hi, nullptr, 16)));
    }
    return out;
  }();
  // A linear scan; RuneTables uses the list only to skip runes.
  for (const auto& [lo, hi] : ranges) {
    if (r >= lo && r <= hi) return true;
  }
  return false;
}

// What a rune became in Go's output for the runes `lo`..`hi`: one quoted
// token, or one rune, per input rune.
std::vector<std::string> perRune(std::string_view out, bool quoted) {
  std::vector<std::string> tokens;
  if (quoted) out = out.substr(1, out.size() - 2);
  for (size_t i = 0; i < out.size();) {
    size_t n;
    if (quoted && out[i] == '\\') {
      const char e = out[i + 1];
      n = e == 'x' ? 4 : e == 'u' ? 6 : e == 'U' ? 10 : 2;
    } else {
      n = DecodeRune(out.substr(i)).width;
    }
    tokens.emplace_back(out.substr(i, n));
    i += n;
  }
  return tokens;
}

// Go's answers, rune by rune, for the runes its Unicode version knew; those
// assigned since are checked against the Unicode database (Unicode15 below).
TEST(StringsTest, RuneTables) {
  const json& v = vectors();
  // Each row is [lo, hi, Go's output for runes(lo, hi)]. The token counts are asserted equal
  // first, so that indexing by r - lo stays in bounds. Runes assigned after Unicode 13 are then
  // skipped, because the recorded answers predate them.
  auto check = [](const json& row, bool quoted, auto fn) {
    const auto lo = row[0].get<char32_t>(), hi = row[1].get<char32_t>();
    const std::vector<std::string> want = perRune(row[2].get_ref<const std::string&>(), quoted);
    const std::vector<std::string> got = perRune(fn(runes(lo, hi)), quoted);
    ASSERT_EQ(got.size(), want.size());
    for (char32_t r = lo; r <= hi; ++r) {
      if (since13(r)) continue;
      EXPECT_EQ(got[r - lo], want[r - lo]) << fmt::format("U+{:04X}", static_cast<uint32_t>(r));
    }
  };
  for (const auto& row : v["quoteRunes"]) {
    SCOPED_TRACE(fmt::format("Quote U+{:04X}..U+{:04X}", row[0].get<uint32_t>(), row[1].get<uint32_t>()));
    check(row, true, [](const std::string& s) { return Quote(s); });
  }
  for (const auto& row : v["toLowerRunes"]) {
    SCOPED_TRACE(fmt::format("ToLower U+{:04X}..U+{:04X}", row[0].get<uint32_t>(), row[1].get<uint32_t>()));
    check(row, false, [](const std::string& s) { return ToLower(s); });
  }
  std::set<char32_t> spaces;
  for (const auto& r : v["spaces"]) spaces.insert(r.get<char32_t>());
  // IsSpace is checked for every code point against the set Go reported.
  for (char32_t r = 0; r <= 0x10FFFF; ++r) {
    if (IsSpace(r) != spaces.contains(r)) ADD_FAILURE() << fmt::format("IsSpace(U+{:04X})", static_cast<uint32_t>(r));
  }
}

TEST(StringsTest, EqualFold) {
  const json& v = vectors();
  for (const auto& row : v["equalFold"]) {
    SCOPED_TRACE("EqualFold " + row.dump());
    EXPECT_EQ(EqualFold(unhex(row[0]), unhex(row[1])), row[2].get<bool>());
  }
  // Rows are [rune, a rune it folds with, whether it also folds with rune + 1]. EqualFold is
  // checked in both directions because it orders the two runes itself.
  for (const auto& row : v["foldRunes"]) {
    auto r = row[0].get<char32_t>();
    std::string a, b, next;
    AppendRune(a, r);
    AppendRune(b, row[1].get<char32_t>());
    AppendRune(next, r + 1);
    SCOPED_TRACE("EqualFold " + row.dump());
    EXPECT_TRUE(EqualFold(a, b));
    EXPECT_TRUE(EqualFold(b, a));
    EXPECT_EQ(EqualFold(a, next), row[2].get<bool>());
  }
}

// Unicode 15.0, as current Go builds have it: runes new since Unicode 13 are
// printed by Quote and case-mapped. With the Unicode database installed
// (Debian's unicode-data), every code point is checked against it: printable
// means general category L, M, N, P or S, or U+0020; ToLowerRune follows the
// simple lower-case mapping; runes equal under the simple and common case
// foldings are EqualFold.
TEST(StringsTest, Unicode15) {
  // These fixed cases cover runes assigned after Unicode 13 and run even without the database;
  // U+1FAF9 must be escaped because it is unassigned.
  EXPECT_EQ(Quote("\u061D\U0001F6DD\u0870"), "\"\u061D\U0001F6DD\u0870\"");
  EXPECT_EQ(Quote("\U0001FAF8"), "\"\U0001FAF8\"");  // RIGHTWARDS PUSHING HAND, 15.0
  EXPECT_EQ(Quote("\U0001FAF9"), "\"\\U0001faf9\"");  // unassigned
  EXPECT_EQ(ToLowerRune(0x2C2F), 0x2C5Fu);
  EXPECT_EQ(ToLowerRune(0xA7C0), 0xA7C1u);
  EXPECT_TRUE(EqualFold("\u2C2F", "\u2C5F"));
  EXPECT_TRUE(EqualFold("\U00010570", "\U00010597"));  // Vithkuqi

  std::ifstream data("/usr/share/unicode/UnicodeData.txt");
  std::ifstream folding("/usr/share/unicode/CaseFolding.txt");
  // Without both files the rest of the test is skipped, not failed.
  if (!data || !folding) GTEST_SKIP() << "the Unicode database is not installed (Debian: unicode-data)";
  // Code points absent from the data stay in category C and map to themselves.
  std::vector<char> category(0x110000, 'C');  // C: unassigned, control, surrogate, private use
  std::vector<char32_t> lower(0x110000);
  for (char32_t r = 0; r < lower.size(); ++r) lower[r] = r;
  std::string line;
  char32_t first = 0;
  while (std::getline(data, line)) {
    std::vector<std::string_view> f = Split(line, ";");
    const auto r = static_cast<char32_t>(std::stoul(std::string(f[0]), nullptr, 16));
    // Large blocks appear as a First line and a Last line. The First line's code point is
    // remembered, and the whole span takes the Last line's category.
    if (f[1].ends_with(", First>")) {
      first = r;
      continue;
    }
    for (char32_t c = f[1].ends_with(", Last>") ? first : r; c <= r; ++c) category[c] = f[2][0];
    // Field 13 is the simple lower-case mapping; an empty field leaves the rune mapping to itself.
    if (!f[13].empty()) lower[r] = static_cast<char32_t>(std::stoul(std::string(f[13]), nullptr, 16));
  }
  int wrong = 0;
  // Stops after 20 failures to keep the output short.
  for (char32_t r = 0; r < category.size() && wrong < 20; ++r) {
    if ((r >= 0xD800 && r <= 0xDFFF) || r == '"' || r == '\\') continue;  // no rune; quoted with a backslash
    std::string s;
    AppendRune(s, r);
    const bool printable = r == 0x20 || std::string_view("LMNPS").find(category[r]) != std::string_view::npos;
    // A rune counts as printed when Quote leaves its bytes unescaped between the quotes.
    const bool printed = Quote(s) == "\"" + s + "\"";
    if (printed != printable) ADD_FAILURE() << fmt::format("Quote U+{:04X}", static_cast<uint32_t>(r)), ++wrong;
    if (ToLowerRune(r) != lower[r]) ADD_FAILURE() << fmt::format("ToLowerRune U+{:04X}", static_cast<uint32_t>(r)), ++wrong;
  }
  while (std::getline(folding, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::vector<std::string_view> f = Split(line, "; ");
    // Only the C and S lines are kept; these are the one-rune foldings that EqualFold is expected
    // to honour.
    if (f[1] != "C" && f[1] != "S") continue;
    std::string a, b;
    AppendRune(a, static_cast<char32_t>(std::stoul(std::string(f[0]), nullptr, 16)));
    AppendRune(b, static_cast<char32_t>(std::stoul(std::string(f[2]), nullptr, 16)));
    EXPECT_TRUE(EqualFold(a, b)) << line;
  }
}

TEST(StringsTest, Join) {
  // Covers an empty list, a single part (no separator) and an empty middle part with a multi-byte
  // separator.
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_EQ(Join({"a"}, ","), "a");
  EXPECT_EQ(Join({"a", "", "b"}, "：" ), "a：：b");
}

// testdata/unquote_vectors.json: [input, ok, output] as strconv.Unquote
// answers, texts in hex; written by tools/govectors (see above).
TEST(StringsTest, UnquoteVectors) {
  std::ifstream in("testdata/unquote_vectors.json");
  const json v = json::parse(in);
  // Requiring more than 100 rows keeps a nearly empty vector file from passing vacuously.
  ASSERT_GT(v.at("unquote").size(), 100u);
  for (const json& row : v.at("unquote")) {
    const std::string input = unhex(row[0]);
    SCOPED_TRACE(row[0].get<std::string>());
    Result<std::string> got = Unquote(input);
    // Success must agree with Go, and every failure must be ErrSyntax.
    ASSERT_EQ(got.has_value(), row[1].get<bool>());
    if (got) {
      EXPECT_EQ(hexOf(*got), row[2].get<std::string>());
    } else {
      EXPECT_TRUE(Is(got.error(), ErrSyntax));
    }
  }
}

}  // namespace
}  // namespace base
