// The shipped build: a program built with the production flag ignores the
// development variables that let a page load from a development server or a
// front end from a folder, whatever the environment says. The check runs the
// test program of this tree and of the production tree (./dev test builds it
// there) with both variables set.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "base/file.h"
#include "base/process.h"

extern char** environ;

namespace velk {
namespace {

TEST(Production, TheShippedBuildIgnoresTheDevelopmentVariables) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  if (bin == nullptr) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  std::filesystem::path here = std::filesystem::path(bin) / "velk" / "velk-testapp";
  // The production tree sits beside this one (build/<preset>).
  std::filesystem::path shipped =
      std::filesystem::path(bin).parent_path() / "production" / "velk" / "velk-testapp";
  if (!std::filesystem::exists(shipped)) {
    GTEST_SKIP() << "no production build at " << shipped
                 << ": cmake --preset production && cmake --build --preset production --target velk-testapp"
                 << " (./dev test does)";
  }

  std::filesystem::path dist = std::filesystem::temp_directory_path() / ("velk-dist-" + std::to_string(::getpid()));
  std::filesystem::create_directories(dist);
  ASSERT_FALSE(base::WriteFile((dist / "index.html").string(), "<p>from the folder</p>\n"));

  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view v(*e);
    if (v.starts_with("VELK_DEV_URL=") || v.starts_with("VELK_FRONTEND_DIST=") || v.starts_with("VELK_ENV=")) continue;
    env.emplace_back(v);
  }
  env.push_back("VELK_DEV_URL=http://localhost:5173/");
  env.push_back("VELK_FRONTEND_DIST=" + dist.string());

  struct Row {
    const char* name;
    std::filesystem::path exe;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"development build: both variables honoured", here,
       "dev 1\nurl http://localhost:5173/index.html\nfrontend 200 <p>from the folder</p>\n"},
      {"production build: both ignored", shipped,
       "dev 0\nurl velk://localhost/index.html\nfrontend 404 "},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    base::RunOutput out = base::Run(base::Background(), {row.exe.string(), "build"}, {.env = env});
    ASSERT_FALSE(out.err) << out.err.Text() << "\n" << out.stderr_data;
    if (std::string_view(row.want).ends_with('\n')) {
      EXPECT_EQ(out.stdout_data, row.want);
    } else {
      // The "No frontend" page's first line follows the status.
      EXPECT_TRUE(out.stdout_data.starts_with(row.want)) << out.stdout_data;
    }
  }
  std::filesystem::remove_all(dist);
}

}  // namespace
}  // namespace velk
