/*
 * Checks that messages parsed by parseMessage format as expected. The first test is a table of
 * rows: each row's source is parsed, then formatted with one locale and a set of named values, and
 * the result is compared with the wanted text. The rows cover placeholders, plural, selectordinal,
 * number, date, time and select arguments, and the two pseudo-locales. The second test formats
 * with separate locales for values and for plural rules.
 */
#include <fmt/ranges.h>
#include <gtest/gtest.h>

#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// A value type with a String() method, used to check that such a value is placed into the text
// through that method ("named").
struct Named {
  std::string String() const { return "named"; }
};

// One shared loop checks every row, so a new case only needs a new entry in rows.
TEST(MessageFormatTest, Values) {
  struct Row {
    std::string label, src, locale;
    Values args;
    std::string want;
  };
  // An exact "=0" branch wins over the category. A string "1.0" lands in "other" ("1.0 files")
  // because its visible fraction digit stops English "one" from applying, even though it equals 1.
  const std::string files = "{n, plural, =0 {none} one {# file} other {# files}}";
  // The exact "=1" branch is tested against the value itself, but "#" and the category use the
  // value minus the offset. For example, n=2 becomes 1, which is "one", giving "you and 1 other".
  const std::string others = "{n, plural, offset:1 =1 {only you} one {you and # other} other {you and # others}}";
  // English ordinals: 21 ends in 1 and gives "st", while 112 ends in 12 and falls to "th". The
  // value 3 is "few" and gives "rd".
  const std::string ordinal = "{n, selectordinal, one {#st} two {#nd} few {#rd} other {#th}}";
  // The last argument is an offset of 8 hours in seconds. The date row therefore expects +08:00,
  // and its UTC form expects 06:07:09Z.
  const base::Time t = base::Time::FromUnix(1709618829, 500000000, 8 * 3600);
  const std::vector<Row> rows = {
      {"placeholder", "Hello, {name}!", "en", {{"name", "Ada"}}, "Hello, Ada!"},
      {"missing argument", "Hello, {name}!", "en", {}, "Hello, {name}!"},
      {"plural exact 0", files, "en", {{"n", 0}}, "none"},
      {"plural one", files, "en", {{"n", 1}}, "1 file"},
      {"plural float 1.0", files, "en", {{"n", 1.0}}, "1 file"},
      {"plural string 1.0", files, "en", {{"n", "1.0"}}, "1.0 files"},
      {"plural string 1.50", files, "en", {{"n", "1.50"}}, "1.50 files"},
      {"plural negative", files, "en", {{"n", -1}}, "-1 file"},
      {"plural grouped", files, "en", {{"n", 1234}}, "1,234 files"},
      {"plural german", files, "de", {{"n", 1234}}, "1.234 files"},
      {"plural operands", files, "en", {{"n", Operands{1, 1, 0, 0, 0, 0}}}, "1.0 files"},
      {"plural not a number", "{n, plural, one {# one} other {# other}}", "en", {{"n", "abc"}}, "abc other"},
      {"plural string exact 1.00", "{n, plural, =1 {exact} other {#}}", "en", {{"n", "1.00"}}, "exact"},
      {"offset exact", others, "en", {{"n", 1}}, "only you"},
      {"offset one", others, "en", {{"n", 2}}, "you and 1 other"},
      {"offset other", others, "en", {{"n", 3}}, "you and 2 others"},
      {"offset decimal", "{n, plural, offset:1 other {#}}", "en", {{"n", "2.50"}}, "1.50"},
      {"offset below zero", "{n, plural, offset:2 other {#}}", "en", {{"n", 0.5}}, "-1.5"},
      {"offset huge", "{n, plural, offset:1 other {#}}", "en", {{"n", "100000000000000000000"}},
       "99,999,999,999,999,999,999"},
      {"russian few", "{n, plural, one {# один} few {# несколько} many {# много} other {# др}}", "ru", {{"n", 22}},
       "22 несколько"},
      {"ordinal 21", ordinal, "en", {{"n", 21}}, "21st"},
      {"ordinal 112", ordinal, "en", {{"n", 112}}, "112th"},
      {"ordinal 3", ordinal, "en", {{"n", 3}}, "3rd"},
      {"integer half even down", "{n, number, integer}", "en", {{"n", 2.5}}, "2"},
      {"integer half even up", "{n, number, integer}", "en", {{"n", 3.5}}, "4"},
      {"percent", "{n, number, percent}", "en", {{"n", 0.256}}, "26%"},
      {"skeleton", "{n, number, ::.00 group-off}", "en", {{"n", 1234.5}}, "1234.50"},
      {"default 0.1", "{n, number}", "en", {{"n", 0.1}}, "0.1"},
      {"default rounding", "{n, number}", "en", {{"n", 1234.5678}}, "1,234.568"},
      {"float32", "{n, number}", "en", {{"n", 0.1f}}, "0.1"},
      {"number not a number", "{n, number}", "en", {{"n", true}}, "true"},
      {"number NaN", "{n, number}", "en", {{"n", std::nan("")}}, "NaN"},
      {"number of significant string", "{n, number}", "en", {{"n", " 1.50 "}}, "1.50"},
      {"date of time", "{d, date}", "en", {{"d", t}}, "2024-03-05T14:07:09+08:00"},
      {"time utc", "{d, time, short}", "en", {{"d", t.UTC()}}, "2024-03-05T06:07:09Z"},
      {"date of string", "{d, date}", "en", {{"d", "yesterday"}}, "yesterday"},
      {"select bool", "{x, select, true {yes} other {no}}", "en", {{"x", true}}, "yes"},
      {"select none", "{x, select, true {yes} other {no}}", "en", {{"x", nullptr}}, "no"},
      {"select number key", "{x, select, 3 {three} other {no}}", "en", {{"x", 3.0}}, "three"},
      {"select no match", "{x, select, a {A} other {O}}", "en", {{"x", "b"}}, "O"},
      {"placeholder number is localised", "{x}", "de", {{"x", 1234}}, "1.234"},
      {"select number key is not", "{x, select, 1234 {raw} other {no}}", "de", {{"x", 1234}}, "raw"},
      {"placeholder none", "[{x}]", "en", {{"x", nullptr}}, "[]"},
      {"pound is literal in a select inside a plural",
       "{n, plural, other {{x, select, a {# a} other {#}}}}", "en", {{"n", 5}, {"x", "a"}}, "# a"},
      {"pound string", "{n, plural, other {# items}}", "en", {{"n", "abc"}}, "abc items"},
      {"placeholder of number", "{n}", "de", {{"n", 1234.5}}, "1.234,5"},
      {"placeholder of bool", "{b}", "en", {{"b", false}}, "false"},
      {"placeholder of none", "[{b}]", "en", {{"b", nullptr}}, "[]"},
      {"placeholder of error", "{e}", "en", {{"e", base::Error::New("boom")}}, "boom"},
      {"placeholder of stringer", "{s}", "en", {{"s", Named{}}}, "named"},
      {"placeholder of other", "{s}", "en", {{"s", Value::Of(std::vector<int>{1, 2})}}, "[1, 2]"},
      {"pseudo accents", "Remove {token}", "en-XA", {{"token", "x"}}, "[Ŕéɱöṽé x one]"},
      {"pseudo plural in english", files, "en-XA", {{"n", 1}}, "[1 ƒîļé one]"},
      {"pseudo missing argument", "{a}", "en-XA", {}, "[{a}]"},
      {"pseudo bidi", "Hi {x}", "ar-XB", {{"x", "y"}}, "\u200F\u202EHi\u202C\u200F \u200Fy\u200F"},
  };
  // SCOPED_TRACE attaches the row's label to any failure, so a failed expectation names its case.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    auto m = parseMessage(r.src);
    // ASSERT ends the test at a parse failure, since dereferencing m afterwards would be invalid;
    // the stream shows the parse error.
    ASSERT_TRUE(m.has_value()) << m.error().Text();
    // Format takes a single locale, which serves both for writing values and for choosing plural
    // categories.
    EXPECT_EQ((*m)->Format(r.locale, r.args), r.want);
  }
}

// format takes the values locale first and the plural-rules locale second.
TEST(MessageFormatTest, PluralLocaleAndValuesLocale) {
  auto m = parseMessage("{n, plural, one {# one} other {# other}}");
  ASSERT_TRUE(m.has_value());
  // Values in German, plural rules of French (0 is "one" there).
  EXPECT_EQ((*m)->format("de", "fr", {{"n", 0}}), "0 one");
  // Under English rules 1234.5 has fraction digits, so it is "other", while the number itself is
  // written in German style as "1.234,5".
  EXPECT_EQ((*m)->format("de", "en", {{"n", 1234.5}}), "1.234,5 other");
  // In a pseudo-locale the values locale is the plural locale.
  EXPECT_EQ((*m)->format("en-XA", "de", {{"n", 1234.5}}), "[1.234,5 öţĥéŕ one]");
}

}  // namespace
}  // namespace velk::i18n
