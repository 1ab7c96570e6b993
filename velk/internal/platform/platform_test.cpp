/*
 * Checks that the unsupported error matches both its own and the general identity, even when
 * wrapped; that published texts are replaced whole and stay readable; and that nested menus copy
 * by value.
 */
#include <gtest/gtest.h>

#include <memory>
#include <thread>

#include "velk/internal/platform/app.h"
#include "velk/internal/platform/records.h"

namespace velk::platform {
namespace {

TEST(UnsupportedTest, TextAndIdentity) {
  const base::Error& err = Unsupported();
  EXPECT_EQ(err.Text(), "not supported on this platform");
  EXPECT_TRUE(base::Is(err, base::ErrUnsupported));
  EXPECT_TRUE(base::Is(err, Unsupported()));
  // A caller's message around it keeps both identities reachable.
  base::Error wrapped = base::Wrapf(err, "velk: cookies: {}", err);
  EXPECT_TRUE(base::Is(wrapped, base::ErrUnsupported));
  EXPECT_TRUE(base::Is(wrapped, Unsupported()));
  // The general error is not this package's.
  EXPECT_FALSE(base::Is(base::ErrUnsupported, Unsupported()));
}

TEST(TextsTest, ReplacedWholeAndReadersSeeWholeRecords) {
  SetTexts(Texts{.OK = "好", .Cancel = "取消", .About = "关于 "});
  const Texts* first = CurrentTexts();
  ASSERT_NE(first, nullptr);
  EXPECT_EQ(first->OK, "好");
  EXPECT_EQ(first->About, "关于 ");

  // Alternates two records whose OK and Cancel agree, so a reader that sees them differ would have
  // seen a half-written record.
  std::thread writer([] {
    for (int i = 0; i < 200; ++i) {
      SetTexts(Texts{.OK = "a", .Cancel = "a"});
      SetTexts(Texts{.OK = "b", .Cancel = "b"});
    }
  });
  for (int i = 0; i < 200; ++i) {
    const Texts* t = CurrentTexts();
    EXPECT_NE(t, nullptr);
    // The first record is skipped because its OK and Cancel differ on purpose.
    if (t && t != first) {
      EXPECT_EQ(t->OK, t->Cancel);
    }
  }
  writer.join();
  // A record a reader holds stays valid after it was replaced.
  EXPECT_EQ(first->Cancel, "取消");
  // Each writer pass ends by publishing the "b" record, so after the join the current record has
  // OK "b".
  EXPECT_EQ(CurrentTexts()->OK, "b");
}

TEST(MenuTest, NestedMenusAreValues) {
  Menu inner{.Items = {MenuItem{.ID = 2, .Label = "Inner"}}};
  Menu outer{.Items = {MenuItem{.ID = 1, .Type = kMenuSubmenu, .Label = "Outer", .Submenu = inner}}};
  Menu copy = outer;
  // Submenu holds a Menu inside an optional, so the copy owns separate nested items and the
  // original keeps "Inner".
  copy.Items[0].Submenu->Items[0].Label = "Changed";
  EXPECT_EQ(outer.Items[0].Submenu->Items[0].Label, "Inner");
}

}  // namespace
}  // namespace velk::platform
