/*
 * Tests for message catalogs and the file trees they read. Trees are built in memory with mem or
 * read from testdata, and catalogs are made with newCatalog, newLibraryCatalog or
 * libraryCatalogHook and unwrapped with must. The tests cover creation errors, locale fallback
 * chains, lazy and size-bounded file reads, Add, library catalogs that consult registered
 * application catalogs, Add running alongside formatting threads, and the stored locale function.
 * countingFS wraps a tree so a test can check when files are actually read. The tests that call
 * registerCatalog or SetLocaleFunc undo those changes before they end.
 */
#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/file.h"
#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// Lets a test row build a tree inline from a map of file names to file contents.
std::shared_ptr<const FS> mem(std::map<std::string, std::string> files) { return NewMemFS(std::move(files)); }

// When the result holds an error, records a non-fatal failure showing its text and returns null,
// so callers follow with ASSERT_TRUE before using the catalog.
std::unique_ptr<Catalog> must(base::Result<std::unique_ptr<Catalog>> r) {
  EXPECT_TRUE(r.has_value()) << (r ? "" : r.error().Text());
  return r ? std::move(*r) : nullptr;
}

// Counts the reads of each file of a tree.
class countingFS final : public FS {
 public:
  explicit countingFS(std::shared_ptr<const FS> inner) : inner_(std::move(inner)) {}
  base::Result<std::vector<std::string>> Glob(std::string_view pattern) const override { return inner_->Glob(pattern); }
  // Counts every call, whether or not the inner read succeeds; Glob calls are not counted.
  base::Result<std::string> ReadFile(std::string_view name, std::size_t limit) const override {
    reads_++;
    return inner_->ReadFile(name, limit);
  }
  int reads() const { return reads_; }

 private:
  std::shared_ptr<const FS> inner_;
  // Atomic and mutable because ReadFile is const and may be reached from several formatting
  // threads at once.
  mutable std::atomic<int> reads_{0};
};

// Each row must fail with exactly the expected text. The "no source file" row shows that the
// source spelling en_US.UTF-8 is normalised to en-US before its file is looked for.
TEST(CatalogTest, MakingErrors) {
  const auto good = mem({{"en.json", "{}"}, {"de.json", "{}"}});
  struct Row {
    std::string label;
    std::shared_ptr<const FS> fsys;
    std::string source, ns;  // ns "-" makes an application catalog
    std::string want;
  };
  const std::vector<Row> rows = {
      {"source C", good, "C", "-", "i18n: the source language \"C\" is not a language"},
      {"source empty", good, "", "-", "i18n: the source language \"\" is not a language"},
      {"source pseudo", good, "en-XA", "-", "i18n: the source language \"en-XA\" is not a language"},
      {"underscore name", mem({{"en.json", "{}"}, {"en_US.json", "{}"}}), "en", "-",
       "i18n: en_US.json is not named after a BCP 47 tag, as en.json or zh-Hant.json"},
      {"upper-case name", mem({{"EN.json", "{}"}}), "en", "-",
       "i18n: EN.json is not named after a BCP 47 tag, as en.json or zh-Hant.json"},
      {"lower-case script", mem({{"en.json", "{}"}, {"zh-hant.json", "{}"}}), "en", "-",
       "i18n: zh-hant.json is not named after a BCP 47 tag, as en.json or zh-Hant.json"},
      {"pseudo file", mem({{"en.json", "{}"}, {"ar-XB.json", "{}"}}), "en", "-",
       "i18n: ar-XB.json: the pseudo locales come from the source language and have no files"},
      {"no source file", mem({{"de.json", "{}"}}), "en_US.UTF-8", "-",
       "i18n: the catalog has no en-US.json, the messages of its source language"},
      {"empty namespace", good, "en", "", "i18n: \"\" is not a namespace"},
      {"dotted namespace", good, "en", "a.b", "i18n: \"a.b\" is not a namespace"},
      {"at namespace", good, "en", "@x", "i18n: \"@x\" is not a namespace"},
      {"blank namespace", good, "en", "a b", "i18n: \"a b\" is not a namespace"},
      // The namespace is refused before the tree is read.
      {"bad namespace, bad tree", mem({{"EN.json", "{}"}}), "en", "a.b", "i18n: \"a.b\" is not a namespace"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // A namespace of "-" selects newCatalog; any other namespace goes through libraryCatalogHook,
    // which checks the namespace before the tree (see the last row).
    auto c = r.ns == "-" ? newCatalog(r.fsys, r.source) : libraryCatalogHook(r.fsys, r.source, r.ns);
    ASSERT_FALSE(c.has_value());
    EXPECT_EQ(c.error().Text(), r.want);
  }
  EXPECT_FALSE(newLibraryCatalog(good, "en-US", "velk").has_value());  // en-US.json is missing
  auto lib = must(newLibraryCatalog(mem({{"en.json", "{}"}}), "en", "velk"));
  ASSERT_TRUE(lib);
  EXPECT_EQ(lib->Namespace(), "velk");
  EXPECT_EQ(lib->Source(), "en");
}

TEST(CatalogTest, LanguageChains) {
  auto c = must(newCatalog(mem({
                               {"en.json", R"({"k": "en", "hant": "en", "de": "en", "pt": "en"})"},
                               {"de.json", R"({"k": "de", "de": "de"})"},
                               {"zh.json", R"({"k": "zh"})"},
                               {"zh-Hant.json", R"({"k": "zh-Hant", "hant": "zh-Hant"})"},
                               {"pt-PT.json", R"({"k": "pt-PT"})"},
                           }),
                           "en"));
  ASSERT_TRUE(c);
  // The source comes first, then the rest in byte order, so pt-PT sorts before zh and zh-Hant.
  EXPECT_EQ(c->Languages(), (std::vector<std::string>{"en", "de", "pt-PT", "zh", "zh-Hant"}));
  struct Row {
    std::string locale, key, want;
  };
  // Examples: de-AT falls back to de; de_AT.UTF-8 finds no "pt" in de and ends at the source en.
  // pt-AO and pt-BR reach pt-PT as the best match because there is no pt.json. For zh-TW, zh
  // answers k and zh-Hant answers only the key zh lacks. en-XA formats the source text through the
  // pseudo transforms.
  const std::vector<Row> rows = {
      {"de-AT", "k", "de"},       {"de-DE-u-hc-h12", "k", "de"}, {"de_AT.UTF-8", "pt", "en"},
      {"fr", "k", "en"},          {"", "k", "en"},               {"C", "k", "en"},
      {"en-XA", "k", "[éñ one]"}, {"zh-TW", "k", "zh"},          {"zh-TW", "hant", "zh-Hant"},
      {"zh-Hant-TW", "k", "zh-Hant"}, {"zh-Hant-TW", "de", "en"},  {"pt-AO", "k", "pt-PT"},
      {"pt-BR", "k", "pt-PT"},    {"de", "missing key", "missing key"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.locale + " " + r.key);
    EXPECT_EQ(c->Format(r.locale, r.key), r.want);
  }
  FoundMessage f = c->Message("pt-AO", "k");
  EXPECT_TRUE(f.Found);
  EXPECT_EQ(f.Language, "pt-PT");
  EXPECT_EQ(f.Message->String(), "pt-PT");
  // A key found nowhere gives Found false, a null message and an empty language.
  f = c->Message("de", "nowhere");
  EXPECT_FALSE(f.Found);
  EXPECT_EQ(f.Message, nullptr);
  EXPECT_EQ(f.Language, "");
}

TEST(CatalogTest, FilesDegradeSilently) {
  // The tree holds a syntax error in de ("{"), a non-object in fr, unparseable JSON in it and a
  // file below the root.
  auto tree = std::make_shared<countingFS>(mem({
      {"en.json", R"({"@undo": "note", "": "empty key", "bad": "{", "num": 3, "n": "{n, number}", "undo": "Undo"})"},
      {"de.json", R"({"bad": "{x", "undo": "{", "n": "{n}"})"},
      {"fr.json", R"(["not", "an", "object"])"},
      {"it.json", "{"},
      {"sub/ja.json", R"({"undo": "never read"})"},
  }));
  auto c = must(newCatalog(tree, "en"));
  ASSERT_TRUE(c);
  // sub/ja.json is not at the root, so ja is not a language.
  EXPECT_EQ(c->Languages(), (std::vector<std::string>{"en", "de", "fr", "it"}));
  EXPECT_EQ(tree->reads(), 0);  // nothing is read before it is needed
  EXPECT_EQ(c->Format("de", "undo"), "Undo");  // a syntax error leaves the key to English
  // The two reads are de.json, then en.json as the fallback.
  EXPECT_EQ(tree->reads(), 2);
  EXPECT_EQ(c->Format("de", "n", {{"n", 1234.5}}), "1.234,5");  // de's own message, German values
  EXPECT_EQ(c->Format("en", "n", {{"n", 1234.5}}), "1,234.5");
  EXPECT_EQ(c->Format("fr", "undo"), "Undo");
  EXPECT_EQ(c->Format("it", "undo"), "Undo");
  EXPECT_EQ(c->Format("ja", "undo"), "Undo");
  // fr and it are read once each; ja needs no new read because it falls straight back to the
  // already loaded en.
  EXPECT_EQ(tree->reads(), 4);  // each language file once
  // The empty string is an ordinary key.
  EXPECT_EQ(c->Format("en", ""), "empty key");
  // Keys starting with "@" hold notes, not messages, so the key comes back.
  EXPECT_EQ(c->Format("en", "@undo"), "@undo");
  // "{" does not parse as a message, so the key itself is returned.
  EXPECT_EQ(c->Format("en", "bad"), "bad");
  // A non-string value is not a message.
  EXPECT_EQ(c->Format("en", "num"), "num");
  EXPECT_EQ(tree->reads(), 4);
}

TEST(CatalogTest, HugeCatalogFileIsLeftUnread) {
  // The padding alone is kMaxCatalogBytes long, so the file exceeds the limit and de falls back to
  // English.
  std::string huge = R"({"undo": "Groß", "pad": ")" + std::string(kMaxCatalogBytes, 'x') + "\"}";
  auto deep = [](size_t depth) {
    return R"({"undo": "tief", "x": )" + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  auto c = must(newCatalog(
      mem({{"en.json", R"({"undo": "Undo"})"}, {"de.json", huge}, {"fr.json", deep(200000)}, {"it.json", deep(9999)}}),
      "en"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Format("de", "undo"), "Undo");
  EXPECT_EQ(c->Format("fr", "undo"), "Undo");  // nested deeper than JSON readers allow
  // A nesting depth of 9999 is still read, so it's own message answers.
  EXPECT_EQ(c->Format("it", "undo"), "tief");
}

TEST(CatalogTest, Add) {
  auto c = must(newCatalog(mem({{"en.json", R"({"undo": "Undo"})"}, {"de.json", R"({"undo": "Rückgängig"})"}}), "en"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Format("fr", "undo"), "Undo");
  // Refused because de already exists, and fr from the same tree is not added either (see the next
  // check).
  base::Error err = c->Add(mem({{"de.json", "{}"}, {"fr.json", "{}"}}));
  EXPECT_EQ(err.Text(), "i18n: the catalog has de already");
  EXPECT_EQ(c->Languages(), (std::vector<std::string>{"en", "de"}));
  err = c->Add(mem({{"EN.json", "{}"}}));
  EXPECT_EQ(err.Text(), "i18n: EN.json is not named after a BCP 47 tag, as en.json or zh-Hant.json");
  // A successful Add returns an error that converts to false.
  EXPECT_FALSE(c->Add(mem({{"fr.json", R"({"undo": "Annuler"})"}})));
  EXPECT_EQ(c->Languages(), (std::vector<std::string>{"en", "de", "fr"}));
  EXPECT_EQ(c->Format("fr", "undo"), "Annuler");     // the cached text is stale
  EXPECT_EQ(c->Format("fr-CA", "undo"), "Annuler");  // and so is the cached language order
  // Differently spelled locales reach the same German file.
  EXPECT_EQ(c->Format("de_DE", "undo"), "Rückgängig");
  EXPECT_EQ(c->Format("de-DE", "undo"), "Rückgängig");
}

TEST(CatalogTest, LibraryCatalogConsultsRegisteredCatalogs) {
  auto lib = must(newLibraryCatalog(mem({{"en.json", R"({"undo": "Undo", "redo": "Redo"})"},
                                         {"de.json", R"({"undo": "Rückgängig"})"}}),
                                    "en", "velk"));
  auto app = must(newCatalog(mem({{"en.json", R"({"velk.undo": "Take back"})"},
                                  {"fr.json", R"({"velk.undo": "Reprendre"})"}}),
                             "en"));
  ASSERT_TRUE(lib && app);
  EXPECT_EQ(lib->Format("en", "undo"), "Undo");
  // After registration, the application's keys prefixed with the library's namespace and a dot
  // answer the library's lookups.
  registerCatalog(app.get());
  EXPECT_EQ(lib->Format("en", "undo"), "Take back");
  EXPECT_EQ(lib->Format("fr", "undo"), "Reprendre");   // fr comes from the application's languages
  EXPECT_EQ(lib->Format("de", "undo"), "Rückgängig");  // German before the fallback to English
  // The application has no velk.redo, so the library's own English answers.
  EXPECT_EQ(lib->Format("de", "redo"), "Redo");
  EXPECT_FALSE(app->Add(mem({{"es.json", R"({"velk.undo": "Deshacer"})"}})));
  // A language added to a registered catalog later is also seen by the library.
  EXPECT_EQ(lib->Format("es-MX", "undo"), "Deshacer");
  // The free Languages function includes the languages of registered catalogs.
  std::vector<std::string> langs = Languages();
  EXPECT_NE(std::find(langs.begin(), langs.end(), "es"), langs.end());
  unregisterCatalog(app.get());
  // After unregistering, only the library's own files answer.
  EXPECT_EQ(lib->Format("en", "undo"), "Undo");
}

TEST(CatalogTest, DirectoryTree) {
  auto c = must(newCatalog(NewDirFS("testdata/catalog"), "en"));
  ASSERT_TRUE(c);
  EXPECT_EQ(c->Languages(), (std::vector<std::string>{"en", "de"}));
  EXPECT_EQ(c->Format("de-AT", "hello", {{"name", "Ada"}}), "Hallo, Ada!");
  // fr falls back to the source, and without arguments the placeholder stays as {name}.
  EXPECT_EQ(c->Format("fr", "hello"), "Hello, {name}!");
  // A missing directory fails when the catalog is made, with an ErrNotExist error.
  auto missing = newCatalog(NewDirFS("testdata/no such folder"), "en");
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist)) << missing.error().Text();
}

TEST(FSTest, ReadLimitsAndPaths) {
  for (auto tree : {NewDirFS("testdata/catalog"),
                    mem({{"en.json", R"({"x": 1})"}, {"de.json", "{}"}, {"README.txt", ""}, {"sub/a.json", ""}})}) {
    // Only .json names at the root match, sorted; README.txt and sub/a.json are left out.
    auto names = tree->Glob("*.json");
    ASSERT_TRUE(names.has_value());
    EXPECT_EQ(*names, (std::vector<std::string>{"de.json", "en.json"}));
    auto en = tree->ReadFile("en.json", 1 << 20);
    ASSERT_TRUE(en.has_value());
    // A limit smaller than the file gives ErrTooLarge with the limit in the text.
    base::Error big = tree->ReadFile("en.json", 3).error();
    EXPECT_TRUE(base::Is(big, ErrTooLarge));
    EXPECT_EQ(big.Text(), "i18n: en.json is larger than 3 bytes");
    EXPECT_TRUE(base::Is(tree->ReadFile("none.json", 100).error(), base::ErrNotExist));
    // Both trees refuse parent, absolute, empty-segment, dot-segment and empty paths.
    for (std::string bad : {"../en.json", "/etc/passwd", "a//b", "./en.json", ""}) {
      SCOPED_TRACE(bad);
      EXPECT_FALSE(tree->ReadFile(bad, 100).has_value());
    }
  }
}

TEST(FSTest, DirectoryReadEdges) {
  // A file exactly at the limit is read whole; one byte less refuses it.
  auto tree = NewDirFS("testdata/catalog");
  auto de = tree->ReadFile("de.json", 58);
  ASSERT_TRUE(de.has_value()) << de.error().Text();
  EXPECT_EQ(de->size(), 58u);
  EXPECT_TRUE(base::Is(tree->ReadFile("de.json", 57).error(), ErrTooLarge));
  // A folder opens but does not read.
  auto dir = NewDirFS("testdata")->ReadFile("catalog", 100);
  ASSERT_FALSE(dir.has_value());
  // Opening a directory succeeds but reading it fails, and the error names the joined path.
  EXPECT_EQ(dir.error().Text(), "read testdata/catalog: is a directory");
}

// Add while other threads format: every cache goes stale at once and no data
// is shared without synchronisation (this test runs under ThreadSanitizer).
TEST(CatalogTest, AddWhileFormatting) {
  // Only English exists at first; the languages in langs are added one at a time while four
  // threads keep formatting.
  auto c = must(newCatalog(mem({{"en.json", R"({"undo": "Undo", "n": "{n, plural, one {# file} other {# files}}"})"}}),
                           "en"));
  ASSERT_TRUE(c);
  const std::vector<std::string> langs = {"de", "fr", "it", "es", "nl", "sv", "pl", "pt"};
  std::atomic<bool> stop{false};
  std::atomic<int> rounds{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; t++) {
    threads.emplace_back([&, t] {
      size_t i = 0;
      while (!stop.load()) {
        const std::string& lang = langs[i++ % langs.size()];
        std::string undo = c->Format(lang, "undo");
        // Each thread may see the old fallback or the newly added text, but never anything else.
        ASSERT_TRUE(undo == "Undo" || undo == "Undo " + lang) << undo;
        // A region variant exercises the cached language order, and the plural formats the
        // thread's number.
        std::string n = c->Format(lang + "-XX", "n", {{"n", t}});
        ASSERT_FALSE(n.empty());
        (void)c->Message(lang, "undo");
        (void)c->Languages();
        rounds++;
      }
    });
  }
  for (const std::string& lang : langs) {
    // Let the formatting threads run between two additions.
    for (int seen = rounds.load(); rounds.load() < seen + 16;) std::this_thread::yield();
    std::string text = "Undo " + lang;
    ASSERT_FALSE(c->Add(mem({{lang + ".json", R"({"undo": ")" + text + R"("})"}})));
    // Once Add returns, no thread is answered from a stale cache.
    EXPECT_EQ(c->Format(lang, "undo"), text);
    // The -BE variant checks that the language order for region locales is recomputed after Add as
    // well.
    EXPECT_EQ(c->Format(lang + "-BE", "undo"), text);
  }
  stop = true;
  for (std::thread& th : threads) th.join();
}

TEST(CatalogTest, SetLocaleFunc) {
  // No function is stored at the start, so no other test leaves one set.
  EXPECT_EQ(localeFunc(), nullptr);
  SetLocaleFunc([] { return std::string("de"); });
  ASSERT_NE(localeFunc(), nullptr);
  EXPECT_EQ((*localeFunc())(), "de");
  // Passing null clears the stored function and leaves the state as it was found.
  SetLocaleFunc(nullptr);
  EXPECT_EQ(localeFunc(), nullptr);
}

}  // namespace
}  // namespace velk::i18n
