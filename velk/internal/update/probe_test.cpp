/*
 * Runs the built update-probe program once per command and checks each exit code and standard
 * output line, then checks that the file the patch command wrote equals the expected new file byte
 * for byte. A temporary folder under /tmp holds the signed download and the patch outputs and is
 * removed at the end. Without VELK_TEST_BINARY_DIR the test is skipped, since that is the only way
 * it finds the program.
 */
#include <cstdlib>
#include <filesystem>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/process.h"
#include "velk/internal/update/updatetest/updatetest.h"

namespace velk::update {
namespace {

namespace fs = std::filesystem;

// update-probe as a process: its outputs, exit codes and one-line errors.
TEST(UpdateProbe, Commands) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  if (bin == nullptr) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  const std::string probe = std::string(bin) + "/velk/internal/update/updatetest/update-probe";
  char tmpl[] = "/tmp/velk-probe-XXXXXX";
  // mkdtemp rewrites the XXXXXX in place, so tmpl then names the folder it created.
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  auto run = [&](std::vector<std::string> args) {
    // The program path goes first, ahead of the command and its arguments.
    args.insert(args.begin(), probe);
    return base::Run(base::Background(), args);
  };

  auto key = updatetest::NewKeyPair();
  const std::string file = dir + "/download";
  // The verify rows sign these same bytes with SignFile, and the probe hashes the file the same
  // way, so only the "the archive" signature matches.
  ASSERT_FALSE(base::WriteFile(file, "the archive"));
  // The good patch row passes the true size of medium.new; the other passes 12, which the patch
  // must refuse as damaged.
  const std::string new_size = std::to_string(fs::file_size("testdata/patches/medium.new"));
  struct Row {
    std::vector<std::string> args;
    int code;
    std::string out;
  } rows[] = {
      {{"compare", "1.10", "1.9"}, 0, "1\n"},
      {{"compare", "v1.0", "1.0"}, 0, "0\n"},
      {{"compare", "1.0-rc.1", "1.0"}, 0, "-1\n"},
      {{"verify", key.PublicText, file, updatetest::SignFile(key, "the archive")}, 0, ""},
      {{"verify", key.PublicText, file, updatetest::SignFile(key, "another archive")}, 1,
       "the update is not signed with the app's key\n"},
      {{"verify", "short", file, "x"}, 1, "invalid update public key\n"},
      {{"patch", "testdata/patches/medium.old", "testdata/patches/medium.patch", new_size, dir + "/out"}, 0, ""},
      {{"patch", "testdata/patches/medium.old", "testdata/patches/medium.patch", "12", dir + "/bad"}, 1,
       "damaged patch\n"},
      {{"delta", "testdata/patches/small.old", "1.0", "2.0", dir, dir + "/new"}, 1, "not a delta update\n"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.args[0] + " " + r.args[1]);
    // The probe prints error texts to standard output, so the expected failure lines are compared
    // as stdout, and stderr is shown only when an exit code differs.
    base::RunOutput out = run(r.args);
    EXPECT_EQ(out.exit_code, r.code) << out.stderr_data;
    EXPECT_EQ(out.stdout_data, r.out);
  }
  // This file only exists if the good patch row above succeeded, so it is read after the loop.
  auto patched = base::ReadFile(dir + "/out");
  auto want = base::ReadFile("testdata/patches/medium.new");
  ASSERT_TRUE(patched && want);
  EXPECT_TRUE(*patched == *want);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace velk::update
