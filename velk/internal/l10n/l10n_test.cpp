/*
 * Checks the framework catalog: one instance for the process, namespace "velk" with English as its
 * source and only language, the known keys formatted with their arguments, and an embedded tree
 * that holds just en.json.
 */
#include "velk/internal/l10n/l10n.h"

#include <gtest/gtest.h>

namespace velk::l10n {
namespace {

TEST(CatalogTest, EmbeddedEnglish) {
  i18n::Catalog& c = Catalog();
  EXPECT_EQ(&c, &Catalog());  // one catalog for the process
  EXPECT_EQ(c.Source(), "en");
  EXPECT_EQ(c.Namespace(), "velk");
  EXPECT_EQ(c.Languages(), std::vector<std::string>{"en"});
  struct Row {
    const char* key;
    i18n::Values args;
    const char* want;
  } rows[] = {
      {"menuQuitApp", {{"app", "Tavro"}}, "Quit Tavro"},
      {"menuAbout", {{"app", "Tavro"}}, "About Tavro"},
      {"menuOpen", {}, "Open…"},
      {"menuCloseWindow", {}, "Close Window"},
      {"menuClearRecent", {}, "Clear Menu"},
      {"selectFolder", {}, "Select Folder"},
      // The toolkit's own edit menu reads these.
      {"cut", {}, "Cut"},
      {"copy", {}, "Copy"},
      {"paste", {}, "Paste"},
      {"selectAll", {}, "Select All"},
      {"noSuchKey", {}, "noSuchKey"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.key);
    // "noSuchKey" comes back as the key itself, and both the empty locale and "de-CH" give the
    // English text.
    EXPECT_EQ(c.Format("", r.key, r.args), r.want);
    EXPECT_EQ(c.Format("de-CH", r.key, r.args), r.want);  // English stands in for any language
  }
}

TEST(CatalogTest, TreeHoldsOnlyTheMessages) {
  auto tree = embeddedMessages();
  auto names = tree->Glob("*");
  ASSERT_TRUE(names);
  EXPECT_EQ(*names, std::vector<std::string>{"en.json"});
  auto en = tree->ReadFile("en.json", 1 << 20);
  ASSERT_TRUE(en);
  EXPECT_EQ(en->front(), '{');
  EXPECT_EQ(en->back(), '\n');
}

}  // namespace
}  // namespace velk::l10n
