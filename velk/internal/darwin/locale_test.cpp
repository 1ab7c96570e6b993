/*
 * Tests locale.cpp against a fake AppKit and a fake preference store. The fake records which
 * domain was synchronized, how many copied values are still unreleased and which date templates
 * were asked for. The fixture builds a Backend on the faked binding. Each test then sets the
 * store, calls the appController methods and checks both their results and the fake's records.
 */
#include "velk/internal/darwin/locale.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/locale_fake.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeLocale;
using Value = FakeLocale::Value;
using strings = std::vector<std::string>;

// Members are built in declaration order, so fake exists before locale takes it. SetUp loads the
// fake into the binding before the Backend is made, and sets a system list of ja-JP and en as the
// NSLocale fallback.
class Languages : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Load(b);
    be = std::make_unique<Backend>(b);
    ASSERT_FALSE(be->Init(h, {}));
    locale.SetSystemLanguages({"ja-JP", "en"});
  }
  platform::AppController& app() { return be->App(); }

  FakeAppKit fake;
  FakeLocale locale{fake};
  Binding b;
  headless::QuietHandler h;
  std::unique_ptr<Backend> be;
};

// Each row sets the global list and expects either its strings or the system fallback. Every row
// also checks that the last sync was on the any-application domain and that no copied value leaks,
// including the non-array one.
TEST_F(Languages, TheGlobalListOrTheSystemsWhenItHasNoStrings) {
  struct row {
    const char* name;
    std::optional<Value> global;
    strings want;
  };
  for (const row& r : std::vector<row>{
           {"missing", std::nullopt, {"ja-JP", "en"}},
           {"not an array", Value{false, {"fr"}}, {"ja-JP", "en"}},
           {"empty", Value{true, {}}, {"ja-JP", "en"}},
           {"with non-strings", Value{true, {"de-CH", "#7", "fr"}}, {"de-CH", "fr"}},
           {"only non-strings", Value{true, {"#1"}}, {"ja-JP", "en"}},
       }) {
    SCOPED_TRACE(r.name);
    locale.SetLanguages(false, r.global);
    EXPECT_EQ(app().PreferredLanguages(), r.want);
    EXPECT_EQ(locale.Syncs().back(), "any");
    EXPECT_EQ(locale.Unreleased(), 0);
  }
}

// Later steps build on what earlier steps saved or removed, so the steps must stay in this order.
TEST_F(Languages, TheSavedChoiceLivesInTheApplicationsOwnList) {
  // Always engaged: the platform keeps the choice, empty when none.
  EXPECT_EQ(app().SavedLocale(), std::optional<std::string>(""));
  locale.SetLanguages(true, Value{true, {"fr", "de"}});
  EXPECT_EQ(app().SavedLocale(), std::optional<std::string>("fr"));
  locale.SetLanguages(true, Value{false, {"fr"}});
  EXPECT_EQ(app().SavedLocale(), std::optional<std::string>(""));
  EXPECT_EQ(locale.Unreleased(), 0);

  EXPECT_TRUE(app().SaveLocale("zh-Hans"));
  EXPECT_EQ(locale.Languages(true), (Value{true, {"zh-Hans"}}));
  EXPECT_EQ(locale.Syncs().back(), "own");
  EXPECT_EQ(app().SavedLocale(), std::optional<std::string>("zh-Hans"));
  // Saving touches only the application's own list; the global list stays missing.
  EXPECT_EQ(locale.Languages(false), std::nullopt);

  EXPECT_TRUE(app().SaveLocale(""));
  EXPECT_EQ(locale.Languages(true), std::nullopt);
  EXPECT_EQ(app().SavedLocale(), std::optional<std::string>(""));

  // A write that does not reach the disk is no saved choice.
  locale.FailNextSync();
  EXPECT_FALSE(app().SaveLocale("fr"));
  EXPECT_TRUE(app().SaveLocale("fr"));

  app().SetLanguages({"de"}, true);
  // After SetLanguages, the own list still holds the "fr" saved above.
  EXPECT_EQ(locale.Languages(true), (Value{true, {"fr"}}));
}

// Weekdays 1 to 7 come back as 0 to 6, and 0 or 8 give -1. A pattern whose only hour letter is
// inside quotes gives a cycle of 0.
TEST_F(Languages, RegionFromTheLocaleCalendarAndHourPattern) {
  struct row {
    const char* name;
    std::string id;
    std::int64_t first;
    std::string pattern;
    platform::Region want;
  };
  for (const row& r : std::vector<row>{
           {"week from Monday, 24 hours", "de_DE", 2, "HH 'Uhr'", {"de_DE", 1, 24}},
           {"week from Sunday, 12 hours", "en_US", 1, "h a", {"en_US", 0, 12}},
           {"Saturday", "ar_EG", 7, "h a", {"ar_EG", 6, 12}},
           {"no usable weekday", "xx", 0, "H", {"xx", -1, 24}},
           {"weekday past Saturday", "xx", 8, "H", {"xx", -1, 24}},
           {"no hour letter", "xx", 1, "'h'mm", {"xx", 0, 0}},
       }) {
    SCOPED_TRACE(r.name);
    locale.SetRegion(r.id, r.first, r.pattern);
    const platform::Region got = app().Region();
    EXPECT_EQ(got.Locale, r.want.Locale);
    EXPECT_EQ(got.FirstWeekday, r.want.FirstWeekday);
    EXPECT_EQ(got.HourCycle, r.want.HourCycle);
  }
  EXPECT_EQ(locale.Templates().front(), "j");
}

}  // namespace
}  // namespace velk::darwin
