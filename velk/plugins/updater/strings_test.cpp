/*
 * Tests the updater's text layer. matchLanguage picks a built-in key for a locale tag. newText
 * merges program overrides with the built-in and English records into a text whose lang, rtl and
 * comma flags and megabytes() follow the chosen key. check and checkStrings validate the format
 * fields. The last test replays recorded format vectors read from a relative testdata path, so it
 * depends on the working directory.
 */
#include "velk/plugins/updater/strings.h"

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/json_read.h"
#include "base/strings.h"
#include "velk/plugins/updater/format.h"

namespace velk::updater {
namespace {

// Keys of the built-in translations in map order, which is the candidate list matchLanguage gets.
// "en" is not among them: the fallback to "en" comes from matchLanguage itself.
std::vector<std::string> builtinKeys() {
  std::vector<std::string> keys;
  for (const auto& [k, v] : translations()) keys.push_back(k);
  return keys;
}

// Rows cover empty and junk tags, underscore forms, encoding and @modifier suffixes, and case
// folding. For Chinese, bare "zh" and regions CN/SG go to Hans, while TW/HK/MO and an explicit
// Hant script go to Hant even with region CN; a Latn script falls back to "en". "pt_PT" still
// lands on "pt-BR", the only Portuguese key.
TEST(Strings, MatchLanguage) {
  struct Row {
    std::string tag, want;
  };
  std::vector<Row> rows = {
      {"", "en"},         {".", "en"},        {"en_US.UTF-8", "en"}, {"de-CH", "de"},      {"DE", "de"},
      {"es-419", "es"},   {"pt_PT", "pt-BR"}, {"fr@euro", "fr"},     {"zh", "zh-Hans"},   {"zh-CN", "zh-Hans"},
      {"zh-SG", "zh-Hans"}, {"zh-TW", "zh-Hant"}, {"zh_HK", "zh-Hant"}, {"zh-MO", "zh-Hant"},
      {"zh-Hant-CN", "zh-Hant"}, {"zh-Latn", "en"}, {"zh_TW.UTF-8", "zh-Hant"}, {"pt-br", "pt-BR"},
      {"ja_JP", "ja"},    {"xx", "en"},       {"--", "en"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.tag);
    EXPECT_EQ(matchLanguage(r.tag, builtinKeys()), r.want);
  }
  // baseLanguage is the lowercased language subtag before the first hyphen.
  EXPECT_EQ(baseLanguage("pt-BR"), "pt");
  EXPECT_EQ(baseLanguage("zh-Hans"), "zh");
  EXPECT_EQ(baseLanguage("DE"), "de");
}

TEST(Strings, Overrides) {
  // A language reached only through an override: right to left, no comma,
  // gaps in English.
  text ar = newText("ar-EG", {{"ar", Strings{.Title = "تحديث البرنامج"}}});
  // "ar-EG" has no built-in key, so it is matched against the override keys and lang becomes the
  // override's key. The fields the override leaves empty, such as OK, come from English.
  EXPECT_EQ(ar.lang, "ar");
  EXPECT_TRUE(ar.rtl);
  EXPECT_FALSE(ar.comma);
  EXPECT_EQ(ar.Title, "تحديث البرنامج");
  EXPECT_EQ(ar.OK, "OK");
  // texts() carries the right-to-left flag into the record the front-end receives.
  EXPECT_TRUE(ar.texts().RTL);

  // "FR" sorts before "fr": the override wins, the built-in French texts
  // fill nothing (exact key only) and the comma set does not know it.
  text fr = newText("fr", {{"FR", Strings{.Cancel = "Annuler!"}}});
  // The override key is kept as written, uppercase included, and the comma set is keyed by exact
  // spelling.
  EXPECT_EQ(fr.lang, "FR");
  EXPECT_FALSE(fr.comma);
  EXPECT_EQ(fr.Cancel, "Annuler!");
  // Title falls back to English rather than French because built-in texts fill gaps only for an
  // exact key match.
  EXPECT_EQ(fr.Title, "Software Update");

  // Built-in French, and an override's gap filled from it.
  text fr2 = newText("fr-CA", {{"fr", Strings{.OK = "D’accord"}}});
  // "fr-CA" matches the override "fr", which is also a built-in key, so French fills the gaps and
  // the comma flag is set.
  EXPECT_EQ(fr2.lang, "fr");
  EXPECT_TRUE(fr2.comma);
  EXPECT_EQ(fr2.OK, "D’accord");
  EXPECT_EQ(fr2.Title, "Mise à jour de logiciels");
  // 1234567 bytes is 1.234567 decimal megabytes, shown to one decimal as "1,2". The French unit
  // follows a no-break space.
  EXPECT_EQ(fr2.megabytes(1234567), "1,2\u00a0Mo");
}

TEST(Strings, BuiltInTexts) {
  std::map<std::string, std::string> titles = {
      {"de", "Softwareaktualisierung"},   {"es", "Actualización de software"},
      {"fr", "Mise à jour de logiciels"}, {"it", "Aggiornamento software"},
      {"ja", "ソフトウェア・アップデート"}, {"ko", "소프트웨어 업데이트"},
      {"nl", "Software-update"},          {"pl", "Aktualizacja oprogramowania"},
      {"pt-BR", "Atualização de Software"}, {"ru", "Обновление ПО"},
      {"tr", "Yazılım Güncelleme"},       {"uk", "Оновлення ПЗ"},
      {"zh-Hans", "软件更新"},             {"zh-Hant", "軟體更新"}};
  // Without this size check an unexpected language would only compare against titles[lang], which
  // inserts and returns an empty string.
  ASSERT_EQ(translations().size(), titles.size());
  for (const auto& [lang, s] : translations()) {
    SCOPED_TRACE(lang);
    EXPECT_EQ(s.Title, titles[lang]);
    // These languages write progress as "x / y" with positional arguments.
    bool slash = lang == "ja" || lang == "ko" || lang == "tr" || lang.starts_with("zh");
    if (slash) {
      EXPECT_EQ(s.Progress, "%[1]s / %[2]s");
    }
    // Only French, Russian and Ukrainian use their own unit joined by a no-break space; every
    // other language uses "MB" after a plain space.
    std::string mb = lang == "fr" ? "%s\u00a0Mo" : (lang == "ru" || lang == "uk") ? "%s\u00a0МБ" : "%s MB";
    EXPECT_EQ(s.Megabytes, mb);
  }
  const Strings& zh = translations().at("zh-Hans");
  EXPECT_EQ(zh.MenuItem, "检查更新…");
  EXPECT_EQ(zh.AvailableMessage, "%[1]s %[2]s 现已推出，你当前的版本是 %[3]s。要现在安装吗？");
  EXPECT_EQ(zh.ReadyMessage, "%[1]s %[2]s 已安装，将在下次打开 %[1]s 时启动。立即重新启动即可开始使用。");
  EXPECT_EQ(englishStrings().UpToDate, "You\u2019re up to date!");
}

// Every built-in record passes the check, fills all 28 fields, and each
// format text shows every one of its arguments.
TEST(Strings, BuiltInFormatsUseEveryArgument) {
  // Argument count of each format field. A field not listed here must contain no '%' at all.
  std::map<std::string_view, int> args = {{"UpToDateMessage", 2}, {"UnavailableMessage", 1}, {"Available", 1},
                                          {"AvailableMessage", 3}, {"Progress", 2},        {"Megabytes", 1},
                                          {"ReadyMessage", 2}};
  // English is added so it meets the same checks as the translations.
  std::map<std::string, Strings> all = translations();
  all["en"] = englishStrings();
  for (const auto& [lang, s] : all) {
    SCOPED_TRACE(lang);
    // check() yields an error value that tests false when the record passes.
    EXPECT_FALSE(s.check());
    for (size_t i = 0; i < fieldNames().size(); ++i) {
      SCOPED_TRACE(fieldNames()[i]);
      EXPECT_FALSE(field(s, i).empty());
      auto n = args.find(fieldNames()[i]);
      if (n == args.end()) {
        EXPECT_EQ(field(s, i).find('%'), std::string::npos);
        continue;
      }
      std::vector<std::string> values;
      // Distinct placeholders show whether each argument reached the output, whatever order or
      // repetition the format uses.
      for (int k = 0; k < n->second; ++k) values.push_back("<arg" + std::to_string(k) + ">");
      std::string out = formatText(field(s, i), values);
      for (const std::string& v : values) EXPECT_NE(out.find(v), std::string::npos) << out;
    }
  }
}

TEST(Strings, CheckStrings) {
  // An empty map passes. Partial records also pass: empty fields draw no error, swapped positional
  // indexes are allowed, a format may leave arguments unused, and "%%" is a literal percent.
  EXPECT_FALSE(checkStrings({}));
  EXPECT_FALSE(checkStrings({{"de", Strings{.Progress = "%[2]s von %[1]s"}}})) << "swapped indexes pass";
  EXPECT_FALSE(checkStrings({{"de", Strings{.AvailableMessage = "%[1]s"}}})) << "indexes may leave some unused";
  EXPECT_FALSE(checkStrings({{"de", Strings{.Megabytes = "%s %%"}}}));
  // Errors are gathered across languages and joined with newlines in map order. A lone "%s" in a
  // two-argument field fails, as does index 3 of 2 and a "%d" verb. The "%d" in Title draws no
  // error.
  base::Error err = checkStrings({{"de", Strings{.Progress = "%s"}},
                                  {"it", Strings{.Title = "%d", .Progress = "%[1]s %[3]s"}},
                                  {"nl", Strings{.Available = "%d"}}});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(),
            "strings of \"de\": Progress \"%s\" is not a format of 2 strings\n"
            "strings of \"it\": Progress \"%[1]s %[3]s\" is not a format of 2 strings\n"
            "strings of \"nl\": Available \"%d\" is not a format of 1 strings");
}

TEST(Strings, Megabytes) {
  struct Row {
    int64_t bytes;
    std::string en, de;
  };
  // Bytes are divided by one million and shown with one decimal: 50000 gives 0.05, rounded to
  // "0.1", and 999999999 gives "1000.0". Negatives keep their sign, and de uses a comma.
  std::vector<Row> rows = {{1234567, "1.2 MB", "1,2 MB"},
                           {0, "0.0 MB", "0,0 MB"},
                           {50000, "0.1 MB", "0,1 MB"},
                           {999999999, "1000.0 MB", "1000,0 MB"},
                           {-2500000, "-2.5 MB", "-2,5 MB"}};
  text en = newText("en", {}), de = newText("de", {});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.bytes);
    EXPECT_EQ(en.megabytes(r.bytes), r.en);
    EXPECT_EQ(de.megabytes(r.bytes), r.de);
  }
  // Russian, a built-in key, gets a comma and its own unit after a no-break space.
  EXPECT_EQ(newText("ru", {}).megabytes(1500000), "1,5\u00a0МБ");
}

// Turns a hex string into bytes two digits at a time. An odd trailing digit is dropped, and a
// non-hex pair makes std::stoi throw.
std::string unhex(const std::string& h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2) out += static_cast<char>(std::stoi(h.substr(i, 2), nullptr, 16));
  return out;
}

// Reference vectors of Go's fmt.Sprintf with text arguments; regenerate
// with tools/govectors (its second folder argument is this testdata folder).
TEST(Format, MatchesGo) {
  base::Result<std::string> data = base::ReadFile("testdata/fmt_vectors.json");
  ASSERT_TRUE(data) << data.error().Text();
  base::Result<base::json::Value> v = base::json::Parse(*data);
  ASSERT_TRUE(v);
  size_t n = 0;
  // Each row is [format, [arguments], expected output], all hex-encoded so arbitrary bytes survive
  // JSON.
  for (const auto& row : (*v)["sprintf"]) {
    std::string format = unhex(row[0].get<std::string>());
    std::vector<std::string> args;
    for (const auto& a : row[1]) args.push_back(unhex(a.get<std::string>()));
    std::string want = unhex(row[2].get<std::string>());
    EXPECT_EQ(formatText(format, args), want) << base::Quote(format) << " with " << args.size() << " arguments";
    ++n;
  }
  // Keeps an empty or truncated vector file from passing with no checks run.
  EXPECT_GT(n, 100u);
}

}  // namespace
}  // namespace velk::updater
