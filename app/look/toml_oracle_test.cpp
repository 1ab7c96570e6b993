// The TOML reader against toml++ on the fixtures that are valid TOML:
// tables, keys, texts, numbers, booleans and lists of texts agree.
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include <gtest/gtest.h>

#include <filesystem>

#include "app/look/files.h"
#include "base/file.h"

namespace app::look {
namespace {

// Compares one table of ours with toml++'s.
void compare(const TOMLTable& ours, const toml::table& theirs, const std::string& where) {
  // Counts toml++'s non-table entries, so the final check can show that ours holds no extra keys.
  size_t values = 0;
  for (const auto& [k, node] : theirs) {
    const std::string key(k.str());
    // The caller compares sub-tables as tables of their own.
    if (node.is_table()) continue;  // a table of its own
    ++values;
    SCOPED_TRACE(where + "." + key);
    auto it = ours.find(key);
    ASSERT_NE(it, ours.end());
    const TOMLValue& v = it->second;
    if (auto s = node.value_exact<std::string>()) {
      // std::get throws when ours holds another kind, and the test reports that as a failure.
      EXPECT_EQ(std::get<std::string>(v), *s);
    } else if (node.is_boolean()) {
      EXPECT_EQ(std::get<bool>(v), *node.value<bool>());
    } else if (node.is_number()) {
      // Integers and floats are both compared as doubles, the kind ours is read as here.
      EXPECT_EQ(std::get<double>(v), *node.value<double>());
    } else if (const toml::array* a = node.as_array()) {
      std::vector<std::string> want;
      for (const toml::node& e : *a) {
        if (auto item = e.value_exact<std::string>()) want.push_back(*item);
      }
      // Arrays with any non-text element are left unchecked but still counted, so ours must still
      // have the key.
      if (want.size() == a->size()) {
        EXPECT_EQ(std::get<std::vector<std::string>>(v), want);
      }
    } else {
      ADD_FAILURE() << "a kind the fixtures do not use";
    }
  }
  EXPECT_EQ(ours.size(), values) << where;
}

TEST(ParseTOML, AgreesWithTomlPlusPlus) {
  int files = 0;
  // The folder is opened relative to the working directory, and files with other extensions are
  // skipped.
  for (const auto& e : std::filesystem::directory_iterator("testdata/themes")) {
    if (e.path().extension() != ".quibtheme") continue;
    const std::string path = e.path().string();
    base::Result<std::string> text = base::ReadFile(path);
    ASSERT_TRUE(text.has_value());
    toml::table root;
    try {
      root = toml::parse(*text);
    } catch (const toml::parse_error&) {
      continue;  // not TOML: only ours is asked
    }
    base::Result<TOMLTables> ours = ParseTOML(*text);
    ++files;
    SCOPED_TRACE(path);
    ASSERT_TRUE(ours.has_value()) << ours.error().Text();
    size_t tables = 0;
    for (const auto& [k, node] : root) {
      if (const toml::table* t = node.as_table()) {
        ++tables;
        ASSERT_TRUE(ours->contains(std::string(k.str()))) << k.str();
        compare(ours->at(std::string(k.str())), *t, std::string(k.str()));
      }
    }
    // Ours keeps top-level keys under the empty name, while toml++ keeps them in the root, whose
    // sub-tables compare skips.
    if (ours->contains("")) {
      ++tables;
      compare(ours->at(""), root, "top level");
    }
    // Ours may hold only the sub-tables toml++ found, plus that top-level entry.
    EXPECT_EQ(ours->size(), tables);
  }
  // At least ten fixtures must be valid TOML, so a folder with few usable files fails instead of
  // passing silently.
  EXPECT_GE(files, 10);
}

}  // namespace
}  // namespace app::look
