/*
 * Checks the locale helpers and the LocaleState machinery. Pure functions for tag normalisation,
 * locale resolution, region parsing, web language lists and translation hints are checked row by
 * row against tables. LocaleStateTest builds each LocaleState over a fresh headless backend, with
 * callbacks that read fixture fields and hooks that record events. Those tests check what Start
 * and Update publish, hand to SetLanguages and announce, and in what order. The last test runs the
 * process-wide functions against the real environment before any locale is published.
 */
#include "velk/locale.h"

#include <cstdlib>
#include <deque>
#include <filesystem>
#include <map>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"
#include "velk/app.h"
#include "velk/internal/headless/headless.h"

namespace velk {
namespace {

using Strings = std::vector<std::string>;

TEST(LocaleTest, NormalizeTags) {
  // Underscores become hyphens and duplicates after that collapse to their first occurrence, so
  // "fr_FR" and "fr-FR" yield one "fr-FR" after "fr-CA".
  EXPECT_EQ(normalizeTags({"fr-CA", "fr_FR", "fr-FR"}), (Strings{"fr-CA", "fr-FR"}));
  // Empty and malformed entries yield nothing, and the two German spellings leave a single
  // "de-DE".
  EXPECT_EQ(normalizeTags({"", "not a tag!", "de_DE.UTF-8", "de-DE"}), (Strings{"de-DE"}));
  EXPECT_EQ(normalizeTags({}), Strings{});
}

TEST(LocaleTest, ResolveLocale) {
  struct Row {
    const char* label;
    std::string saved;
    Strings preferred, languages;
    std::string want;
  } rows[] = {
      {"accented pseudo-locale though no catalog has it", "en-XA", {"de"}, {"en", "de"}, "en-XA"},
      {"bidi pseudo-locale", "ar-XB", {}, {"en"}, "ar-XB"},
      {"saved wins over preferred", "de", {"fr"}, {"en", "de", "fr"}, "de"},
      {"preferred when nothing saved", "", {"fr-CA", "de"}, {"en", "de", "fr"}, "fr"},
      {"no match: the first language", "", {"ja"}, {"de", "en"}, "de"},
      {"english-only application", "de", {"de-DE", "fr"}, {"en"}, "en"},
  };
  for (const Row& r : rows) {
    // Labels each failure with its row, since all rows share one EXPECT.
    SCOPED_TRACE(r.label);
    EXPECT_EQ(resolveLocale(r.saved, r.preferred, r.languages), r.want);
  }
}

TEST(LocaleTest, RegionLocaleAndCode) {
  struct Row {
    std::string id, want;
  } rows[] = {
      {"en_US@rg=gbzzzz", "en-GB"},
      {"de@rg=atzzzz", "de-AT"},
      {"en_US@rg=g", "en-US"},  // one character is no region
      {"en_US@RG=GBZZZZ", "en-GB"},
      {"en_US@calendar=gregorian;rg=frzzzz;rg=dezzzz", "en-DE"},
      {"es_419@rg=mxzzzz", "es-MX"},
      {"en_US", "en-US"},
      {"fr_CA@calendar=buddhist", "fr-CA"},
      {"", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(regionLocale(r.id), r.want);
  }
  // The region is taken after the language and any script subtag: "Hant" is skipped, and a
  // three-digit area code counts.
  EXPECT_EQ(regionCode("en-US"), "US");
  EXPECT_EQ(regionCode("es-419"), "419");
  EXPECT_EQ(regionCode("zh-Hant-TW"), "TW");
  EXPECT_EQ(regionCode("en"), "");
  EXPECT_EQ(regionCode("US"), "");  // the first subtag is the language
}

TEST(LocaleTest, RegionOf) {
  struct Row {
    const char* label;
    platform::Region in;
    Strings preferred;
    i18n::Region want;
  } rows[] = {
      {"the platform's values kept", {"de_DE", 3, 12}, {}, {"de-DE", 3, 12}},
      {"unknown weekday from the locale data", {"en_US", -1, 0}, {}, {"en-US", 0, 12}},
      {"no locale: the first preferred language", {"", -1, 0}, {"de-DE"}, {"de-DE", 1, 24}},
      {"nothing at all: Monday and 24 hours", {"", -1, 0}, {}, {"", 1, 24}},
      {"out-of-range values completed", {"en_GB", 9, 7}, {}, {"en-GB", 1, 24}},
      {"region override", {"en_US@rg=gbzzzz", -1, 0}, {}, {"en-GB", 1, 24}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Fields are compared one by one rather than as a whole struct.
    i18n::Region got = regionOf(r.in, r.preferred);
    EXPECT_EQ(got.Locale, r.want.Locale);
    EXPECT_EQ(got.FirstWeekday, r.want.FirstWeekday);
    EXPECT_EQ(got.HourCycle, r.want.HourCycle);
  }
}

TEST(LocaleTest, WebLanguages) {
  // The first member leads the result; "EN" is dropped as a case-insensitive duplicate of it.
  EXPECT_EQ(webLanguages({"en", {"EN", "de-DE", "en-GB"}, {}}), (Strings{"en", "de-DE", "en-GB"}));
  EXPECT_EQ(webLanguages({"de", {}, {}}), (Strings{"de"}));
}

TEST(LocaleTest, MissingTranslations) {
  // Takes application languages, then framework languages. Hints are not produced for every
  // uncatalogued language: "de" yields none, while "zh-TW" yields a line naming the "zh-Hant"
  // folder.
  Strings lines = missingTranslations({"en", "zh-Hans", "zh-TW"}, {"en"});
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_TRUE(lines[0].starts_with("velk: the application is written in zh-Hans")) << lines[0];
  EXPECT_NE(lines[0].find("velk/locales/zh-Hans"), std::string::npos);
  EXPECT_NE(lines[1].find("velk/locales/zh-Hant"), std::string::npos);
  EXPECT_TRUE(missingTranslations({"en", "zh-Hans"}, {"en", "zh-Hans"}).empty());
  EXPECT_TRUE(missingTranslations({"en", "de"}, {"en"}).empty());
}

TEST(LocaleTest, LocaleFile) {
  std::string dir = ::testing::TempDir() + "velk-locale-file";
  // Removing the directory first makes the first read see neither folder nor file.
  std::filesystem::remove_all(dir);
  App.SetPath("userData", dir);
  EXPECT_EQ(readLocaleFile(), "");  // no folder, no file
  // MkdirAll and WriteFile return an error value, falsy on success.
  ASSERT_FALSE(base::MkdirAll(dir));
  ASSERT_FALSE(base::WriteFile(dir + "/locale", " fr_FR \n"));
  EXPECT_EQ(localeFilePath(), dir + "/locale");
  // Surrounding whitespace is trimmed, but the underscore form is returned as written.
  EXPECT_EQ(readLocaleFile(), "fr_FR");
  // Restores userData so later tests do not read this temporary folder.
  App.SetPath("userData", "");
}

// The locale machinery over a backend of the test's own, an environment of
// its own and hooks that record what they are told.
class LocaleStateTest : public ::testing::Test {
 protected:
  LocaleStateTest() : backend_(headless::New()) {}

  // Every callback captures this and reads the fixture's fields at call time, so a test may change
  // env_, file_, languages_ or initialized_ after make().
  std::unique_ptr<LocaleState> make() {
    LocaleEnv e;
    e.Controller = &backend_->App();
    e.Initialized = [this] { return initialized_; };
    e.Getenv = [this](const char* name) {
      auto it = env_.find(name);
      return it == env_.end() ? std::string() : it->second;
    };
    e.ReadLocaleFile = [this] { return file_; };
    e.Languages = [this] { return languages_; };
    e.FrameworkLanguages = [] { return Strings{"en"}; };
    // The pointer goes into published_; a deque keeps existing elements in place on push_back, so
    // a pointer from an earlier call stays valid.
    e.Current = [this] { return published_.empty() ? nullptr : &published_.back(); };
    e.Publish = [this](ShownLocale r) { published_.push_back(std::move(r)); };
    e.Log = [this](const std::string& line) { logged_.push_back(line); };
    e.Hooks.PlatformTexts = [this](const std::string& locale) {
      events_.push_back("texts:" + locale);
      // Only the call is recorded; the texts themselves are empty.
      return platform::Texts{};
    };
    e.Hooks.RelabelMenus = [this] { events_.push_back("menus"); };
    e.Hooks.ContentLocaleChanged = [this] { events_.push_back("content"); };
    e.Hooks.PagesLocaleChanged = [this](const std::string& locale) { events_.push_back("pages:" + locale); };
    return std::make_unique<LocaleState>(std::move(e));
  }

  std::unique_ptr<headless::Backend> backend_;
  bool initialized_ = true;
  std::map<std::string, std::string> env_;
  std::string file_;
  Strings languages_{"en", "de", "fr"};
  std::deque<ShownLocale> published_;
  Strings events_;
  Strings logged_;
};

TEST_F(LocaleStateTest, UpdateNotificationMatrix) {
  struct State {
    Strings preferred;
    platform::Region region;
  };
  struct Row {
    const char* label;
    State before, after;
    bool from_system;
    bool initialized;
    Strings events;     // after the first computation
    Strings languages;  // handed to SetLanguages; empty: not called
  } rows[] = {
      {"nothing changed", {{"en-US"}, {"en_US", 0, 12}}, {{"en-US"}, {"en_US", 0, 12}}, true, true, {}, {}},
      {"only the preferred languages: SetLanguages, no notices",
       {{"en-US"}, {"en_US", 0, 12}}, {{"en-US", "en-GB"}, {"en_US", 0, 12}}, true, true, {},
       {"en", "en-US", "en-GB"}},
      {"only the hour cycle: native content only",
       {{"en-US"}, {"en_US", 0, 12}}, {{"en-US"}, {"en_US", 0, 24}}, true, true, {"content"}, {}},
      {"only the region override: native content only",
       {{"en-US"}, {"en_US", 0, 12}}, {{"en-US"}, {"en_US@rg=gbzzzz", 0, 12}}, true, true, {"content"}, {}},
      {"the locale: texts, content, pages, menus in order",
       {{"en-US"}, {"en_US", 0, 12}}, {{"de-DE"}, {"en_US", 0, 12}}, true, true,
       {"texts:de", "content", "pages:de", "menus"}, {"de", "de-DE"}},
      {"the locale, not from the system: texts only",
       {{"en-US"}, {"en_US", 0, 12}}, {{"de-DE"}, {"en_US", 0, 12}}, false, true, {"texts:de"}, {"de", "de-DE"}},
      {"before the backend is initialised: no SetLanguages",
       {{"en-US"}, {"en_US", 0, 12}}, {{"fr-FR"}, {"en_US", 0, 12}}, true, false,
       {"texts:fr", "content", "pages:fr", "menus"}, {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // A new backend per row; make() must follow, since it stores this backend's controller.
    backend_ = headless::New();
    published_.clear();
    events_.clear();
    initialized_ = r.initialized;
    std::unique_ptr<LocaleState> s = make();
    backend_->SetPreferredLanguages(r.before.preferred);
    backend_->SetRegion(r.before.region);
    s->Update(false);
    // The first computation publishes the standard texts and tells nobody.
    ASSERT_EQ(published_.size(), 1u);
    // The first computation only asks for texts in the resolved locale and never calls
    // SetLanguages.
    EXPECT_EQ(events_, (Strings{"texts:" + published_.back().Locale}));
    EXPECT_TRUE(backend_->Languages().empty());
    events_.clear();

    backend_->SetPreferredLanguages(r.after.preferred);
    backend_->SetRegion(r.after.region);
    s->Update(r.from_system);
    EXPECT_EQ(published_.size(), 2u);
    EXPECT_EQ(events_, r.events);
    EXPECT_EQ(backend_->Languages(), r.languages);
  }
}

TEST_F(LocaleStateTest, SavedLocaleSources) {
  struct Row {
    const char* label;
    std::string velk_locale;
    std::optional<std::string> platform_saved;
    std::string file;
    std::string want_saved;
    std::string want_locale;
  } rows[] = {
      {"VELK_LOCALE wins", "de_DE", std::string("fr"), "fr", "de-DE", "de"},
      {"VELK_LOCALE of spaces: the platform's", "   ", std::string("fr"), "de", "fr", "fr"},
      {"the platform keeps an empty choice: no file", "", std::string(""), "de", "", "en"},
      {"the platform keeps none: the file", "", std::nullopt, " de ", "de", "de"},
      {"an invalid value counts as none", "", std::nullopt, "no such locale!", "", "en"},
      {"pseudo-locale", "en-XA", std::nullopt, "", "en-XA", "en-XA"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    backend_ = headless::New();
    published_.clear();
    // The map is replaced whole, leaving VELK_LOCALE as the only variable.
    env_ = {{"VELK_LOCALE", r.velk_locale}};
    file_ = r.file;
    backend_->SetSavedLocale(r.platform_saved);
    backend_->SetPreferredLanguages({"ja"});
    std::unique_ptr<LocaleState> s = make();
    s->Start();
    EXPECT_EQ(s->Saved(), r.want_saved);
    EXPECT_EQ(published_.back().Locale, r.want_locale);
  }
}

TEST_F(LocaleStateTest, StartReadsTheSavedLocaleOncePerStart) {
  env_ = {{"VELK_LOCALE", "de"}};
  std::unique_ptr<LocaleState> s = make();
  s->Start();
  EXPECT_EQ(published_.back().Locale, "de");
  // Start always hands the languages over and relabels the menus.
  EXPECT_EQ(backend_->Languages(), (Strings{"de", "en-US"}));
  EXPECT_EQ(events_, (Strings{"texts:de", "menus"}));

  // A system change re-reads the languages, not the saved locale.
  env_ = {{"VELK_LOCALE", "fr"}};
  // VELK_LOCALE now differs, yet Update(true) keeps "de" because the saved value was read at
  // Start.
  s->Update(true);
  EXPECT_EQ(published_.back().Locale, "de");
  // A new start reads it afresh.
  s->Start();
  EXPECT_EQ(published_.back().Locale, "fr");
}

TEST_F(LocaleStateTest, Direction) {
  std::unique_ptr<LocaleState> s = make();
  struct Row {
    std::string direction, locale;
    bool want;
  } rows[] = {
      {"", "en", false}, {"", "ar-XB", true}, {"", "he", true},   {"rtl", "en", true},
      {"ltr", "ar", false}, {"RTL", "en", false}, {"Ltr", "ar", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.direction + " " + r.locale);
    env_ = {{"VELK_DIRECTION", r.direction}};
    // One LocaleState serves all rows because VELK_DIRECTION is looked up on each call.
    EXPECT_EQ(s->RightToLeft(r.locale), r.want);
  }
}

TEST_F(LocaleStateTest, StartHintsAtMissingFrameworkTranslations) {
  languages_ = {"en", "zh-Hans"};
  std::unique_ptr<LocaleState> s = make();
  // "zh-Hans" has no framework catalog besides "en", so Start logs exactly one hint.
  s->Start();
  ASSERT_EQ(logged_.size(), 1u);
  EXPECT_NE(logged_[0].find("zh-Hans"), std::string::npos);
}

TEST_F(LocaleStateTest, FromEnvironment) {
  env_ = {{"VELK_LOCALE", "fr_FR"}};
  // "fr_FR" resolves against the catalog to "fr"; with no variable, the first language "en" is
  // returned.
  EXPECT_EQ(make()->FromEnvironment(), "fr");
  env_ = {};
  EXPECT_EQ(make()->FromEnvironment(), "en");
  EXPECT_TRUE(published_.empty());  // nothing published
}

TEST(LocaleProcessTest, BeforeRun) {
  ::setenv("VELK_DIRECTION", "rtl", 1);
  // Uses the real process environment, unlike the fixture tests.
  EXPECT_TRUE(appRightToLeft());  // no locale needed
  ::unsetenv("VELK_DIRECTION");
  // Skips when a locale was already published, since that state persists across this process's
  // tests.
  if (currentShownLocale() != nullptr) GTEST_SKIP() << "an earlier test of this process published a locale";
  // Another thread before Run answers from the environment, publishing nothing.
  ::setenv("VELK_LOCALE", "en-XA", 1);
  std::string got;
  // Joined before unsetenv so the thread reads the variable while it is still set.
  std::thread([&] { got = currentLocale(); }).join();
  ::unsetenv("VELK_LOCALE");
  EXPECT_EQ(got, "en-XA");
  EXPECT_EQ(currentShownLocale(), nullptr);
}

}  // namespace
}  // namespace velk
