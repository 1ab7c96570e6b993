#include "base/strings.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <fstream>
#include <nlohmann/json.hpp>
#include <set>

// The vectors in testdata/strings_vectors.json are Go's own answers, written
// by tools/govectors; regenerate with
//   (cd tools/govectors && go run . ../../base/testdata)

namespace base {
namespace {

using nlohmann::json;

const json& vectors() {
  static const json v = [] {
    std::ifstream in("testdata/strings_vectors.json");
    return json::parse(in);
  }();
  return v;
}

std::string unhex(const json& j) {
  const auto& s = j.get_ref<const std::string&>();
  std::string out;
  for (size_t i = 0; i + 1 < s.size(); i += 2) out += static_cast<char>(std::stoi(s.substr(i, 2), nullptr, 16));
  return out;
}

std::string runes(char32_t lo, char32_t hi) {
  std::string s;
  for (char32_t r = lo; r <= hi; ++r) AppendRune(s, r);
  return s;
}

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
  const Row rows[] = {
      {"", kReplacementChar, 0},          {"a", 'a', 1},
      {"\xC3\xA9", 0xE9, 2},              {"\xE4\xB8\xAD", 0x4E2D, 3},
      {"\xF0\x9F\x98\x80", 0x1F600, 4},   {"\xEF\xBF\xBD", kReplacementChar, 3},
      {"\xFF", kReplacementChar, 1},      {"\xC3", kReplacementChar, 1},
      {"\xC0\x80", kReplacementChar, 1},  {"\xE0\x80\x80", kReplacementChar, 1},
      {"\xED\xA0\x80", kReplacementChar, 1}, {"\xF4\x90\x80\x80", kReplacementChar, 1},
      {"\xE4\xB8", kReplacementChar, 1},  {"\x80", kReplacementChar, 1},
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
  AppendRune(s, 0xD800);
  AppendRune(s, 0x110000);
  AppendRune(s, 0x10FFFF);
  EXPECT_EQ(s, "\xEF\xBF\xBD\xEF\xBF\xBD\xF4\x8F\xBF\xBF");
  EXPECT_EQ(ToValidUTF8("a\xE4\xB8z\xFF"), "a\xEF\xBF\xBD\xEF\xBF\xBDz\xEF\xBF\xBD");
  EXPECT_EQ(ToValidUTF8("ok 中"), "ok 中");
}

TEST(StringsTest, PerStringVectors) {
  const json& v = vectors();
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

TEST(StringsTest, RuneTables) {
  const json& v = vectors();
  for (const auto& row : v["quoteRunes"]) {
    SCOPED_TRACE(fmt::format("Quote U+{:04X}..U+{:04X}", row[0].get<uint32_t>(), row[1].get<uint32_t>()));
    EXPECT_EQ(Quote(runes(row[0].get<char32_t>(), row[1].get<char32_t>())), row[2].get<std::string>());
  }
  for (const auto& row : v["toLowerRunes"]) {
    SCOPED_TRACE(fmt::format("ToLower U+{:04X}..U+{:04X}", row[0].get<uint32_t>(), row[1].get<uint32_t>()));
    EXPECT_EQ(ToLower(runes(row[0].get<char32_t>(), row[1].get<char32_t>())), row[2].get<std::string>());
  }
  std::set<char32_t> spaces;
  for (const auto& r : v["spaces"]) spaces.insert(r.get<char32_t>());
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

TEST(StringsTest, Join) {
  EXPECT_EQ(Join({}, ","), "");
  EXPECT_EQ(Join({"a"}, ","), "a");
  EXPECT_EQ(Join({"a", "", "b"}, "：" ), "a：：b");
}

}  // namespace
}  // namespace base
