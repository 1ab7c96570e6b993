/*
 * Tests the settings round trip. Written saves each sample into a fresh folder and checks the
 * exact JSON text, the file and folder modes, and that LoadSettings gives the same value back.
 * Read feeds file texts to LoadSettings. SaveFailures checks Save's errors and that a second save
 * never leaves a mixed file.
 */
#include "app/look/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include "app/look/fixture_test.h"

namespace app::look {
namespace {

TEST(Settings, Written) {
  struct Row {
    const char* name;
    Settings s;
    const char* want;
  };
  const Row rows[] = {
      {"the defaults", DefaultSettings(),
       "{\n  \"theme\": \"轻灰\",\n  \"theme-dark\": \"轻灰·夜\",\n  \"font-size\": 13\n}\n"},
      {"font keys only when set", {"纸本", "蓝图·夜", "Avenir", "", "Menlo, monospace", 14.5f},
       "{\n  \"theme\": \"纸本\",\n  \"theme-dark\": \"蓝图·夜\",\n  \"font-ui\": \"Avenir\",\n"
       "  \"font-mono\": \"Menlo, monospace\",\n  \"font-size\": 14.5\n}\n"},
      {"empty names are written", {"", "", "", "Songti SC", "", 13.1f},
       "{\n  \"theme\": \"\",\n  \"theme-dark\": \"\",\n  \"font-name\": \"Songti SC\",\n  \"font-size\": 13.1\n}\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir d;
    // The "new/tavro-team" parents do not exist yet, so each save also shows that Save makes
    // missing folders.
    const std::string dir = d.dir + "/new/tavro-team";
    ASSERT_FALSE(r.s.Save(dir));
    base::Result<std::string> got = base::ReadFile(dir + "/appearance.json");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(*got, r.want);
    struct stat st {};
    ASSERT_EQ(::stat((dir + "/appearance.json").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0644u);
    ASSERT_EQ(::stat(dir.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, 0755u);
    // Comparing whole Settings needs the float sizes 14.5 and 13.1 to read back exactly from the
    // text written for them.
    EXPECT_EQ(LoadSettings(dir), r.s) << "reads back";
  }
}

TEST(Settings, Read) {
  const Settings def = DefaultSettings();
  struct Row {
    const char* name;
    const char* file;  // null: no file
    Settings want;
  };
  const Row rows[] = {
      {"no file", nullptr, def},
      {"only a theme", R"({"theme": "纸本"})", {"纸本", "轻灰·夜", "", "", "", 13}},
      {"member names regardless of case", R"({"THEME": "蓝图", "Theme-Dark": "蓝图·夜", "FONT-mono": "Menlo"})",
       {"蓝图", "蓝图·夜", "", "", "Menlo", 13}},
      {"unknown members ignored", R"({"zoom": 2, "font-ui": "Inter"})", {"轻灰", "轻灰·夜", "Inter", "", "", 13}},
      {"not JSON", "{\"theme\": \"纸本\"", def},
      {"empty", "", def},
      {"font size 0", R"({"font-size": 0})", def},
      {"negative font size", R"({"font-size": -4})", def},
      {"a tiny font size", R"({"font-size": 1})", {"轻灰", "轻灰·夜", "", "", "", 6}},
      {"a huge font size", R"({"font-size": 1e30})", {"轻灰", "轻灰·夜", "", "", "", 72}},
      {"a wrong type keeps what else is valid", R"({"theme": 5, "theme-dark": "纸本·夜"})",
       {"轻灰", "纸本·夜", "", "", "", 13}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    TempDir d;
    // Rows without a file leave the folder empty, and LoadSettings must then give the defaults.
    if (r.file) d.Put("appearance.json", r.file);
    EXPECT_EQ(LoadSettings(d.dir), r.want);
  }
  EXPECT_EQ(LoadSettings(""), def) << "no settings folder: the defaults";
}

TEST(Settings, SaveFailures) {
  EXPECT_EQ(DefaultSettings().Save("").Text(), "找不到用户的主目录");
  TempDir d;
  d.Put("file", "x");
  // A plain file named "file" stands where a folder is needed, so "file/sub" cannot be made and
  // Save must return an error.
  EXPECT_TRUE(DefaultSettings().Save(d.dir + "/file/sub")) << "the folder cannot be made";
  // A failed write leaves the previous file whole.
  const std::string dir = d.dir + "/cfg";
  ASSERT_FALSE(DefaultSettings().Save(dir));
  // A folder now takes the name "appearance.json.tmp", which may make the next save fail. The
  // check below accepts the old theme only when Save reported an error, and the new one only when
  // it did not.
  ASSERT_EQ(::mkdir((dir + "/appearance.json.tmp").c_str(), 0755), 0);
  Settings s = DefaultSettings();
  s.Theme = "纸本";
  const base::Error err = s.Save(dir);
  EXPECT_EQ(LoadSettings(dir).Theme, err ? "轻灰" : "纸本") << "the file is whole, old or new";
}

}  // namespace
}  // namespace app::look
