// Real loads, each in a fresh process (the load state is per process),
// through vt-load-probe.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>

#include "base/process.h"
#include "base/strings.h"
#include "velk/plugins/terminal/internal/standin/manifest.h"
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"

namespace velk::vt {
namespace {

std::string probe() {
  const char* dir = std::getenv("VELK_TEST_BINARY_DIR");
  return dir ? std::string(dir) + "/velk/plugins/terminal/internal/vt/vttest/vt-load-probe" : std::string();
}

// The probe's lines for these arguments, under extra environment entries.
std::vector<std::string> run(std::vector<std::string> args, std::vector<std::string> env = {}) {
  args.insert(args.begin(), probe());
  if (!env.empty()) {
    env.insert(env.begin(), "/usr/bin/env");
    args.insert(args.begin(), env.begin(), env.end());
  }
  base::RunOutput out = base::Run(base::Background(), args);
  EXPECT_FALSE(out.err) << out.err.Text() << "\n" << out.stderr_data;
  std::vector<std::string> lines;
  for (std::string_view line : base::Split(base::TrimSpace(out.stdout_data), "\n")) lines.emplace_back(line);
  return lines;
}

class Load : public ::testing::Test {
 protected:
  void SetUp() override {
    if (vttest::StandinPath().empty()) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    standin_ = vttest::StandinPath();
  }
  std::string standin_;
};

TEST_F(Load, FirstResultHolds) {
  const std::string missing = "/nonexistent/libghostty-vt.so";
  // The stand-in loads; a later load of a missing path opens nothing.
  EXPECT_EQ(run({standin_, missing}), (std::vector<std::string>{"ok", "ok", "loaded"}));

  // A missing file, then the good path: the first error is kept.
  auto lines = run({missing, standin_});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("loading " + missing + ": ")) << lines[0];
  EXPECT_NE(lines[0].find("No such file"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(lines[2], "not loaded");

  // A library without the functions: the first missing symbol.
  lines = run({"libm.so.6", standin_});
  ASSERT_EQ(lines.size(), 3u);
  EXPECT_TRUE(lines[0].starts_with("libm.so.6 is not a libghostty-vt this package binds: ")) << lines[0];
  EXPECT_NE(lines[0].find("ghostty_terminal_new"), std::string::npos) << lines[0];
  EXPECT_EQ(lines[1], lines[0]);
  EXPECT_EQ(lines[2], "not loaded");
}

TEST_F(Load, ManifestMismatchIsWrapped) {
  auto manifest = nlohmann::json::parse(standin::Manifest());
  manifest["abi"]["pointer_size"] = 4;
  const std::string file = ::testing::TempDir() + "/vt-manifest-4.json";
  std::ofstream(file) << manifest.dump();
  auto lines = run({standin_}, {"GHOSTTY_STANDIN_MANIFEST=" + file});
  EXPECT_EQ(lines, (std::vector<std::string>{
                       standin_ + " is not a libghostty-vt this package binds: built for 4-byte pointers",
                       "not loaded"}));
}

TEST_F(Load, IdsCountFromOneAndAreNeverReused) {
  EXPECT_EQ(run({standin_, "--ids"}), (std::vector<std::string>{"ok", "loaded", "ids 1 2 3"}));
}

}  // namespace
}  // namespace velk::vt
