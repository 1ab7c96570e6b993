#include "base/filepath.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <nlohmann/json.hpp>

// testdata/filepath_vectors.json holds Go's answers, written by
// tools/govectors; regenerate with
//   (cd tools/govectors && go run . ../../base/testdata)

namespace base::filepath {
namespace {

using nlohmann::json;

TEST(FilepathTest, GoVectors) {
  std::ifstream in("testdata/filepath_vectors.json");
  const json v = json::parse(in);
  for (const auto& row : v["clean"]) {
    SCOPED_TRACE("Clean " + row[0].dump());
    EXPECT_EQ(Clean(row[0].get<std::string>()), row[1].get<std::string>());
  }
  for (const auto& row : v["base"]) {
    SCOPED_TRACE("Base " + row[0].dump());
    EXPECT_EQ(Base(row[0].get<std::string>()), row[1].get<std::string>());
  }
  for (const auto& row : v["dir"]) {
    SCOPED_TRACE("Dir " + row[0].dump());
    EXPECT_EQ(Dir(row[0].get<std::string>()), row[1].get<std::string>());
  }
  for (const auto& row : v["isAbs"]) {
    SCOPED_TRACE("IsAbs " + row[0].dump());
    EXPECT_EQ(IsAbs(row[0].get<std::string>()), row[1].get<bool>());
  }
  for (const auto& row : v["join"]) {
    SCOPED_TRACE("Join " + row[0].dump());
    const auto parts = row[0].get<std::vector<std::string>>();
    std::string got;
    switch (parts.size()) {
      case 0: got = Join({}); break;
      case 1: got = Join({parts[0]}); break;
      case 2: got = Join({parts[0], parts[1]}); break;
      case 3: got = Join({parts[0], parts[1], parts[2]}); break;
      case 4: got = Join({parts[0], parts[1], parts[2], parts[3]}); break;
      default: FAIL() << "add a case for " << parts.size() << " parts";
    }
    EXPECT_EQ(got, row[1].get<std::string>());
  }
}

// Abs joins to the working folder, named as $PWD names it when that is the
// same folder (as Go's os.Getwd does), so a folder reached through a symbolic
// link keeps the name the user sees.
TEST(FilepathTest, Abs) {
  const std::string cwd = std::filesystem::current_path().string();
  const char* old_pwd = std::getenv("PWD");
  const std::string saved = old_pwd ? old_pwd : "";

  EXPECT_EQ(Abs("/a/../b/").value(), "/b");
  ::unsetenv("PWD");
  EXPECT_EQ(Abs("x/./y/").value(), cwd + "/x/y");
  EXPECT_EQ(Abs("").value(), cwd);

  const auto link = std::filesystem::temp_directory_path() / fmt::format("filepath_test_{}", ::getpid());
  std::filesystem::remove(link);
  std::filesystem::create_directory_symlink(cwd, link);
  ::setenv("PWD", link.c_str(), 1);
  EXPECT_EQ(Abs("x").value(), link.string() + "/x");
  ::setenv("PWD", "/", 1);  // names another folder: ignored
  EXPECT_EQ(Abs("x").value(), cwd + "/x");
  ::setenv("PWD", "relative", 1);
  EXPECT_EQ(Abs("x").value(), cwd + "/x");
  std::filesystem::remove(link);

  if (old_pwd) {
    ::setenv("PWD", saved.c_str(), 1);
  } else {
    ::unsetenv("PWD");
  }
}

}  // namespace
}  // namespace base::filepath
