/*
 * Tests for the language-tag functions of internal.h: Normalize over a table of spellings and
 * aliases, every CLDR language alias from a data file, Parent and chain, Match against a supported
 * list, Direction, the process-wide declared language list, and Normalize called from several
 * threads at once. Each table test loops over rows under SCOPED_TRACE so a failure names its
 * input. The alias test opens a relative path, so it needs velk/i18n as the working directory.
 * DeclaredLanguages reads Languages() before declaring anything because other tests add to the
 * same list.
 */
#include <algorithm>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// Inputs include POSIX locale names with encodings and @modifiers, odd case, surrounding ASCII,
// non-breaking and ideographic spaces, and deprecated codes; an empty answer means no tag, as for
// "C", "POSIX", "und", an empty subtag ("en--US") or a repeated extension singleton
// ("en-a-b-a-c").
TEST(TagTest, Normalize) {
  const std::pair<std::string, std::string> rows[] = {
      {"en_US.UTF-8", "en-US"},     {"sr_RS@latin", "sr-Latn-RS"}, {"uz_UZ@cyrillic", "uz-Cyrl-UZ"},
      {"  zh_hant_tw ", "zh-Hant-TW"}, {"C", ""},                  {"POSIX", ""},
      {"", ""},                     {"und", ""},                   {"C.UTF-8", ""},
      {"ca_ES@valencia", "ca-ES"},  {"en_US.UTF-8@euro", "en-US"}, {"EN-us", "en-US"},
      {"iw", "he"},                 {"in-ID", "id-ID"},            {"sh", "sr-Latn"},
      {"tl", "fil"},                {"mo", "ro"},                  {"ger", "de"},
      {"eng", "en"},                {"de-DD", "de-DE"},            {"nb", "nb"},
      {"no", "no"},                 {"cmn", "cmn"},                {"en-Latn-US", "en-Latn-US"},
      {"ca-ES-VALENCIA", "ca-ES-valencia"}, {"en-US-u-nu-latn-x-Foo", "en-US-u-nu-latn-x-foo"},
      {"en-x-a-u-b", "en-x-a-u-b"}, {"x-private", ""},             {"en--US", ""},
      {"e", ""},                    {"toolongtag", ""},            {"xx-YY", ""},
      {"en-US-u", ""},              {"en-a-b-a-c", ""},            {"sr@latin", "sr-Latn-RS"},
      {"en-XA", "en-XA"},           {"ar_XB", "ar-XB"},
      {"\u00A0de_DE\u3000", "de-DE"},
      // CLDR's legacy, deprecated and overlong aliases, macrolanguages left alone.
      {"no-bok", "nb"},             {"NO-NYN", "nn"},              {"no-bokmal", "nb"},
      {"i-klingon", "tlh"},         {"art-lojban", "jbo"},         {"zh-min-nan", "nan"},
      {"zh-min-nan-TW", "nan-TW"},  {"sgn-US", "ase"},             {"sgn-CH-DE", "sgg"},
      {"en-GB-oed", "en-GB-oxendict"}, {"i-default", "en-x-i-default"}, {"zh-guoyu", "zh"},
      {"hbs", "sr-Latn"},           {"prs", "fa-AF"},              {"swc", "sw-CD"},
      {"hbs-Cyrl-BA", "sr-Cyrl-BA"}, {"hy-AM-arevmda", "hyw-AM"}, {"sv-aaland", "sv-AX"},
      {"sv-FI-aaland", "sv-FI"},    {"ja-Latn-hepburn-heploc", "ja-Latn-alalc97"}, {"arb", "arb"},
      {"i-klingon-x-y", "tlh-x-y"}, {"zh", "zh"},                  {"i", ""},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Normalize(in), want);
    // The same input is asked twice, so a result served a second time must equal the first one
    // computed.
    EXPECT_EQ(Normalize(in), want);  // cached
  }
}

// Every language alias of CLDR (testdata/language_aliases.txt, written by
// tools/cldr/generate.js): a tag made of the alias's source normalises as its
// replacement does; macrolanguage members stay themselves. A rule for any
// language ("und-aaland") is tried with Swedish.
TEST(TagTest, EveryCLDRLanguageAlias) {
  std::ifstream in("testdata/language_aliases.txt");
  ASSERT_TRUE(in) << "run from velk/i18n";
  std::string line;
  int rules = 0;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream fields(line);
    std::string source, replacement, reason;
    // Each data line holds source, replacement and reason separated by white space; a missing
    // field stays empty.
    fields >> source >> replacement >> reason;
    SCOPED_TRACE(line);
    ++rules;
    // Macrolanguage members must come back unchanged, as "cmn" and "arb" do in the Normalize
    // table.
    if (reason == "macrolanguage") {
      EXPECT_EQ(Normalize(source), source);
      continue;
    }
    // substr(3) drops only "und" and keeps the hyphen, so "und-aaland" becomes "sv-aaland", which
    // the Normalize table maps to "sv-AX".
    if (source.starts_with("und-")) {
      source = "sv" + source.substr(3);
      replacement = "sv" + replacement.substr(3);
    }
    // The expectation is the normalised replacement rather than its raw text, so a replacement
    // that is not itself canonical still compares equal.
    const std::string want = Normalize(replacement);
    // A replacement still beginning "und-" may normalise to no tag, so only the others must give a
    // non-empty result.
    if (!replacement.starts_with("und-")) {
      EXPECT_NE(want, "");
    }
    EXPECT_EQ(Normalize(source), want);
  }
  // The total guards the data file: a truncated or extended file changes the count of 500 rules
  // and fails here.
  EXPECT_EQ(rules, 500);
}

// Parent is empty for a root language, for script tags such as "sr-Latn" and "zh-Hant" that do not
// fall back to the bare language, and for no tag; extensions are dropped, so "en-US-u-ca-gregory"
// gives "en".
TEST(TagTest, ParentAndChain) {
  const std::pair<std::string, std::string> rows[] = {
      {"en-AU", "en-001"}, {"en-001", "en"},    {"en", ""},          {"es-MX", "es-419"},
      {"pt-AO", "pt-PT"},  {"nb", "no"},        {"sr-Latn", ""},     {"sr-Cyrl", "sr"},
      {"zh-Hant-HK", "zh-Hant"}, {"zh-Hant", ""}, {"zh-TW", "zh"},  {"en-US-u-ca-gregory", "en"},
      {"ca-ES-valencia", "ca-ES"}, {"", ""},    {"C", ""},
  };
  for (const auto& [in, want] : rows) {
    SCOPED_TRACE(in);
    EXPECT_EQ(Parent(in), want);
  }
  // chain starts from the normalised tag ("es_MX" becomes "es-MX") and follows Parent until it is
  // empty; "en-FI-x-foo" loses its private-use part and walks through "en-150" and "en-001".
  EXPECT_EQ(chain("en-AU"), (std::vector<std::string>{"en-AU", "en-001", "en"}));
  EXPECT_EQ(chain("es_MX"), (std::vector<std::string>{"es-MX", "es-419", "es"}));
  EXPECT_EQ(chain("zh-Hant-HK"), (std::vector<std::string>{"zh-Hant-HK", "zh-Hant"}));
  EXPECT_EQ(chain("en-FI-x-foo"), (std::vector<std::string>{"en-FI", "en-150", "en-001", "en"}));
  EXPECT_TRUE(chain("").empty());
}

// The order of wanted tags decides: {"de-AT", "en"} against {"en", "de"} answers "de". The answer
// is the supported entry as written ("en_GB"), a wanted tag can reach a supported one through
// fallback ("fr_CA" to "fr"), and unusable supported entries ("C", "bogus!") are passed over.
TEST(TagTest, Match) {
  struct Row {
    std::vector<std::string> wanted, supported;
    std::string want;
  };
  const Row rows[] = {
      {{"fr"}, {"en", "fr"}, "fr"},
      {{"de"}, {"en", "fr"}, ""},
      {{"en-GB"}, {"de", "en_GB"}, "en_GB"},
      {{"en-AU"}, {"en-US", "en-GB"}, "en-GB"},
      {{"en-US"}, {"en-GB", "en"}, "en"},
      {{"de-AT", "en"}, {"en", "de"}, "de"},
      {{"ja", "fr_CA"}, {"en", "fr"}, "fr"},
      {{"nb"}, {"en", "no"}, "no"},
      {{"zh-TW"}, {"zh-CN", "zh-Hant"}, "zh-Hant"},
      {{"zh-TW"}, {"zh-CN"}, ""},
      {{"en"}, {"C", "bogus!", "en-US"}, "en-US"},
      {{"C"}, {"en"}, ""},
      {{}, {"en"}, ""},
      {{"en"}, {}, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.wanted.empty() ? "(none)" : r.wanted[0]);
    EXPECT_EQ(Match(r.wanted, r.supported), r.want);
  }
}

// 1 means right-to-left and 0 left-to-right; a script subtag overrides the language, so "az-Arab"
// is right-to-left and "ar-Latn" is not, and no tag or an invalid one counts as left-to-right.
TEST(TagTest, Direction) {
  for (std::string rtl : {"ar", "he", "ur-PK", "az-Arab", "fa_IR", "ar-XB", "dv"}) {
    SCOPED_TRACE(rtl);
    EXPECT_EQ(Direction(rtl), 1);
  }
  for (std::string ltr : {"az", "en", "", "!!", "ar-Latn", "zh-TW"}) {
    SCOPED_TRACE(ltr);
    EXPECT_EQ(Direction(ltr), 0);
  }
}

TEST(TagTest, DeclaredLanguages) {
  // The list is process-wide and the catalog tests declare languages too, so
  // only what this test adds is checked.
  std::vector<std::string> want = Languages();
  // The expected list is the current one plus each language this test introduces, appended in
  // order of first appearance when absent.
  for (std::string lang : {"en", "de", "fr", "ja"}) {
    if (std::find(want.begin(), want.end(), lang) == want.end()) want.push_back(lang);
  }
  // The empty entry and the repeated "en" must add nothing; across both calls the new languages
  // appear as en, de, fr, ja.
  const std::vector<std::string> more{"de", "", "en", "fr"};
  declare("en", more);
  declare("fr", std::vector<std::string>{"ja"});
  EXPECT_EQ(Languages(), want);
}

TEST(TagTest, ConcurrentNormalize) {
  std::vector<std::thread> threads;
  // Four threads each normalise two inputs 200 times; threads 1 and 3 add a trailing space, so
  // padded and unpadded spellings are asked for concurrently and must give the same tag.
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([t] {
      for (int i = 0; i < 200; i++) {
        std::string in = i % 2 ? "de_AT" : "pt_br.UTF-8";
        EXPECT_EQ(Normalize(in + std::string(static_cast<size_t>(t % 2), ' ')), i % 2 ? "de-AT" : "pt-BR");
      }
    });
  }
  for (auto& th : threads) th.join();
}

}  // namespace
}  // namespace velk::i18n
