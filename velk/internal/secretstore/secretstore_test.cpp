/*
 * Tests of Store and of Parse and Format: secrets surviving into a second Store on the same
 * folder, refusal of unsafe files, how DefaultDir reads the environment, two processes writing at
 * once, and a writer killed mid-write. Each StoreTest gets a fresh folder from mkdtemp, which
 * TearDown removes with everything in it. The tests that start processes run the secretstore-child
 * program found through VELK_TEST_BINARY_DIR, and they skip when that variable is unset.
 */
#include "velk/internal/secretstore/secretstore.h"

#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"

namespace velk::secretstore {
namespace {

platform::Bytes B(std::string_view s) { return platform::Bytes(s.begin(), s.end()); }

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the XXXXXX in place, so the template must be a writable array. dir_ is left
    // uncreated two levels down, so the first test can check that only a write makes it.
    char tmpl[] = "/tmp/secretstore-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    home_ = tmpl;
    dir_ = home_ + "/data/velk";
  }
  void TearDown() override { std::filesystem::remove_all(home_); }
  static unsigned Mode(const std::string& path) {
    struct stat st {};
    // lstat reports a link's own mode rather than its target's. A missing path gives 0, which
    // never matches 0700 or 0600, and & 07777 drops the file-type bits.
    return ::lstat(path.c_str(), &st) == 0 ? st.st_mode & 07777 : 0u;
  }
  // Runs the child program; outside CTest, none.
  pid_t Spawn(const std::string& prefix, int count) {
    const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
    // -1 tells the calling test to skip instead of failing.
    if (!bin) return -1;
    std::string exe = std::string(bin) + "/velk/internal/secretstore/secretstore-child";
    std::vector<std::string> args = {exe, dir_, prefix, std::to_string(count)};
    std::vector<char*> argv;
    // posix_spawn needs non-const char pointers; they point into args, which outlives the call.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = -1;
    // environ passes this process's environment, VELK_TEST_BINARY_DIR included, on to the child.
    EXPECT_EQ(::posix_spawn(&pid, exe.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  }
  std::string home_;
  std::string dir_;
};

TEST_F(StoreTest, RoundTripAcrossStores) {
  Store s(dir_);
  // Nothing stored yet: reading misses, deleting succeeds and writes nothing.
  EXPECT_TRUE(base::Is(s.Secret("svc", "me").error(), platform::ErrSecretNotFound));
  // A false base::Error means success, so this asserts that deleting a missing secret succeeds.
  EXPECT_FALSE(s.DeleteSecret("svc", "me"));
  EXPECT_FALSE(std::filesystem::exists(dir_));

  // The length is passed explicitly so the string keeps the bytes after the NUL in the literal.
  const std::string binary("\x00\xff\n\"secret\"", 11);
  struct Row {
    const char* label;
    std::string service, account, value;
  };
  const std::vector<Row> rows = {
      {"plain", "svc", "me", "hunter2"},
      {"zero bytes", "svc", "empty", ""},
      {"binary bytes, other service", "other", "me", binary},
      {"overwrite", "svc", "me", "hunter3"},
  };
  // Rows run in order, so the overwrite row replaces the first value for (svc, me).
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ASSERT_FALSE(s.SetSecret(r.service, r.account, B(r.value)));
  }
  // The second Store shares nothing with s but the folder, so it reads only what s wrote.
  Store again(dir_);  // as another process would see it
  EXPECT_EQ(again.Secret("svc", "me").value(), B("hunter3"));
  base::Result<platform::Bytes> empty = again.Secret("svc", "empty");
  ASSERT_TRUE(empty.has_value());
  EXPECT_TRUE(empty->empty());
  EXPECT_EQ(again.Secret("other", "me").value(), B(binary));

  // Deleting through again and then reading through s shows that s sees changes written by another
  // Store.
  EXPECT_FALSE(again.DeleteSecret("svc", "me"));
  EXPECT_TRUE(base::Is(s.Secret("svc", "me").error(), platform::ErrSecretNotFound));
  EXPECT_FALSE(s.DeleteSecret("svc", "me"));  // missing: still success
  EXPECT_EQ(s.Secret("other", "me").value(), B(binary));

  EXPECT_EQ(Mode(dir_), 0700u);
  EXPECT_EQ(Mode(s.Path()), 0600u);
  // The values are not in the file in the clear.
  EXPECT_EQ(base::ReadFile(s.Path()).value().find("hunter"), std::string::npos);
}

// Each row plants a bad file at the store's path before anything reads it. Reading and setting
// must then fail with the path and the reason and no value text, and deleting must report an error
// too.
TEST_F(StoreTest, UnsafeFilesAreRefused) {
  struct Row {
    const char* label;
    std::function<void(const std::string& path)> plant;
    std::string want;
  };
  const std::string elsewhere = home_ + "/elsewhere";
  const std::vector<Row> rows = {
      {"a link to another file",
       [&](const std::string& path) {
         ASSERT_FALSE(base::WriteFile(elsewhere, "{\"secrets\": null}\n", 0600));
         ASSERT_EQ(::symlink(elsewhere.c_str(), path.c_str()), 0);
       },
       "is a symbolic link"},
      {"readable by others",
       [](const std::string& path) {
         ASSERT_FALSE(base::WriteFile(path, "{\"secrets\": null}\n", 0644));
         // The mode given to WriteFile can be narrowed by the umask, so chmod sets 0644 exactly.
         ASSERT_EQ(::chmod(path.c_str(), 0644), 0);
       },
       "is open to other users (mode 0644)"},
      {"not a file", [](const std::string& path) { ASSERT_FALSE(base::MkdirAll(path)); }, "is not a file"},
      {"not JSON",
       [](const std::string& path) {
         ASSERT_FALSE(base::WriteFile(path, "{\"secrets\": [{\"value\": \"hunter2", 0600));
       },
       "is not a valid secrets file"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Each row starts from an empty home_ with a 0700 folder, so only the planted file is at
    // fault.
    std::filesystem::remove_all(home_);
    ASSERT_FALSE(base::MkdirAll(dir_, 0700));
    Store s(dir_);
    r.plant(s.Path());
    base::Result<platform::Bytes> got = s.Secret("svc", "me");
    ASSERT_FALSE(got.has_value());
    // The error must contain the path followed by the row's reason, such as "<path> is not a
    // file".
    EXPECT_NE(got.error().Text().find(s.Path() + " " + r.want), std::string::npos) << got.error().Text();
    EXPECT_EQ(got.error().Text().find("hunter"), std::string::npos) << got.error().Text();
    base::Error set = s.SetSecret("svc", "me", B("hunter2"));
    EXPECT_NE(set.Text().find(r.want), std::string::npos) << set.Text();
    EXPECT_TRUE(s.DeleteSecret("svc", "me"));
  }
  // The link's target was never written through.
  EXPECT_FALSE(std::filesystem::exists(elsewhere));
}

TEST_F(StoreTest, DefaultDir) {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  const char* home = std::getenv("HOME");
  // The environment is process-wide, so the values it had are saved here and put back at the end.
  std::string saved_xdg = xdg ? xdg : "", saved_home = home ? home : "";
  ::setenv("HOME", home_.c_str(), 1);
  ::setenv("XDG_DATA_HOME", "/x/data", 1);
  EXPECT_EQ(DefaultDir(), "/x/data/velk");
  ::setenv("XDG_DATA_HOME", "relative", 1);  // not absolute: ignored
  EXPECT_EQ(DefaultDir(), home_ + "/.local/share/velk");
  ::unsetenv("XDG_DATA_HOME");
  EXPECT_EQ(DefaultDir(), home_ + "/.local/share/velk");
  if (xdg) ::setenv("XDG_DATA_HOME", saved_xdg.c_str(), 1);
  if (home) ::setenv("HOME", saved_home.c_str(), 1);
}

// Two processes writing different accounts at once keep both's secrets.
TEST_F(StoreTest, WritersInTwoProcessesKeepBoth) {
  // With a nonzero count, each child writes accounts a0 to a39 or b0 to b39, one value each.
  pid_t a = Spawn("a", 40);
  if (a < 0) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  pid_t b = Spawn("b", 40);
  for (pid_t pid : {a, b}) {
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    // Both children must exit normally with status 0, meaning no SetSecret failed.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  Store s(dir_);
  for (std::string prefix : {"a", "b"}) {
    for (int i = 0; i < 40; ++i) {
      std::string want = "value " + std::to_string(i) + " of " + prefix;
      // value_or turns a missing secret into a mismatch here instead of an exception.
      EXPECT_EQ(s.Secret("velk", prefix + std::to_string(i)).value_or(B("?")), B(want));
    }
  }
}

// A writer killed at any moment leaves a file that reads.
TEST_F(StoreTest, KilledWriterLeavesAReadableFile) {
  Store s(dir_);
  // "first" is written before any child runs. Children started with count 0 write only k0 to k19,
  // so "first" must never change.
  ASSERT_FALSE(s.SetSecret("velk", "first", B("1")));
  // The fixed seed makes the number of reads per round repeat between runs.
  std::mt19937 rng(79);
  for (int round = 0; round < 60; ++round) {
    pid_t pid = Spawn("k", 0);
    if (pid < 0) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    // Between 1 and 30 reads happen while the child is writing, and each one must find a file that
    // parses.
    for (int reads = std::uniform_int_distribution<int>(1, 30)(rng); reads > 0; --reads) {
      base::Result<platform::Bytes> got = s.Secret("velk", "first");
      ASSERT_TRUE(got.has_value()) << got.error().Text();
    }
    ::kill(pid, SIGKILL);
    ::waitpid(pid, nullptr, 0);
    base::Result<platform::Bytes> got = s.Secret("velk", "first");
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(*got, B("1"));
  }
  // The lock died with the writer: writing still works.
  EXPECT_FALSE(s.SetSecret("velk", "last", B("2")));
}

// Each text either parses to the given number of secrets and survives a Format and Parse round
// trip, or fails with an error that does not quote it.
TEST(ParseTest, Texts) {
  struct Row {
    const char* label;
    std::string text;
    bool ok;
    size_t count;
  };
  const std::vector<Row> rows = {
      {"empty list", "{\"secrets\": []}", true, 0},
      {"null list", "{\"secrets\": null}", true, 0},
      {"one", R"({"secrets": [{"service": "s", "account": "a", "value": "aGk="}]})", true, 1},
      {"bad base64", R"({"secrets": [{"service": "s", "account": "a", "value": "hunter2!"}]})", false, 0},
      {"not JSON", "hunter2", false, 0},
      {"empty", "", false, 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    base::Result<Items> got = Parse(r.text, "/p");
    ASSERT_EQ(got.has_value(), r.ok) << (got ? "" : got.error().Text());
    if (got) {
      EXPECT_EQ(got->size(), r.count);
      EXPECT_EQ(Parse(Format(*got), "/p").value(), *got);
    } else {
      EXPECT_EQ(got.error().Text().find("hunter2"), std::string::npos);
    }
  }
}

}  // namespace
}  // namespace velk::secretstore
