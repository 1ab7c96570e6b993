/*
 * Tests the file helpers, each test in a fresh temporary folder. It checks that a missing file is
 * read back as a path error and that replacements swap content whole without leaving a temporary.
 * It also checks that writes refuse symbolic links, that racing unique replacements leave one
 * writer's text, and that locks exclude other holders, a forked process among them. The TempDir
 * fixture makes the folder in SetUp and removes it in TearDown, and Path builds names inside it.
 * ReplaceWithFile is checked through a table of setups and a kill test that drives a separately
 * built child program.
 */
#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include <thread>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include "base/replace_child.h"

namespace base {
namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp rewrites the XXXXXX in place, so tmpl holds the created name afterwards; a failed
    // ASSERT here ends SetUp and the test body does not run.
    char tmpl[] = "/tmp/base-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  // remove_all deletes planted links as links, without following them to their targets.
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }
  std::string dir_;
};

using FileTest = TempDir;

TEST_F(FileTest, ReadMissingIsNotExist) {
  auto r = ReadFile(Path("nope"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNotExist));
  // The text has the form "op path: reason", with the failing operation first.
  EXPECT_EQ(r.error().Text(), "open " + Path("nope") + ": no such file or directory");
  ASSERT_NE(As<PathError>(r.error()), nullptr);
  EXPECT_EQ(As<PathError>(r.error())->op, "open");
}

TEST_F(FileTest, ReplaceFileSwapsWholeAndLeavesNoTemporary) {
  const std::string p = Path("state.json");
  ASSERT_FALSE(ReplaceFile(p, "old\n"));
  ASSERT_FALSE(ReplaceFile(p, "new content\n"));
  EXPECT_EQ(ReadFile(p).value(), "new content\n");
  EXPECT_FALSE(std::filesystem::exists(p + ".tmp"));
  struct stat st {};
  ASSERT_EQ(::stat(p.c_str(), &st), 0);
  // The expected mode is 0644 less the process umask, read by setting the umask to 0 and back:
  // with a umask of 022 that is 0644, and with 077 it is 0600.
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
}

TEST_F(FileTest, ReplaceFileFailureLeavesOldFile) {
  const std::string p = Path("team.json");
  ASSERT_FALSE(ReplaceFile(p, "keep"));
  // A folder in the temporary file's place makes the write fail.
  ASSERT_FALSE(MkdirAll(p + ".tmp"));
  // An Error converts to true on failure, so this expects the replacement to fail.
  EXPECT_TRUE(ReplaceFile(p, "lost"));
  EXPECT_EQ(ReadFile(p).value(), "keep");
}

// A project folder may come from a cloned repository carrying links: writes
// never go through one to a file elsewhere.
TEST_F(FileTest, WritesDoNotFollowLinks) {
  const std::string outside = Path("outside");
  auto plant = [&](const std::string& link) {
    // The outside file is reset to "precious\n" on each plant, so a later read finds that text
    // only if nothing wrote through the link.
    ASSERT_FALSE(WriteFile(outside, "precious\n"));
    std::filesystem::remove(link);
    std::filesystem::create_symlink(outside, link);
  };
  auto regular = [](const std::string& p) {
    return std::filesystem::is_regular_file(std::filesystem::symlink_status(p));
  };

  // A link in the temporary's place is removed, not written through.
  const std::string rec = Path("T1.json");
  plant(rec + ".tmp");
  ASSERT_FALSE(ReplaceFile(rec, "record\n"));
  EXPECT_EQ(ReadFile(outside).value(), "precious\n");
  EXPECT_EQ(ReadFile(rec).value(), "record\n");
  EXPECT_TRUE(regular(rec));
  // symlink_status looks at the link itself, so a dangling link left at the temporary's name would
  // still count as existing.
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(rec + ".tmp")));

  // A link at the final name is replaced by the file.
  plant(rec);
  ASSERT_FALSE(ReplaceFile(rec, "again\n"));
  EXPECT_EQ(ReadFile(outside).value(), "precious\n");
  EXPECT_TRUE(regular(rec));

  // Lock files and files opened for appending refuse a link.
  const std::string lock = Path("tasks.lock");
  plant(lock);
  // Lock and TryLock are taken by address and called without an object, so both entry points get
  // the same check.
  for (auto take : {&FileLock::Lock, &FileLock::TryLock}) {
    auto held = take(lock);
    ASSERT_FALSE(held);
    EXPECT_TRUE(Is(held.error(), ErrSymlink));
    EXPECT_EQ(held.error().Text(), "open " + lock + ": is a symbolic link, which is not followed");
  }
  const std::string ledger = Path("m1.jsonl");
  plant(ledger);
  auto fd = OpenNoFollow(ledger, O_WRONLY | O_APPEND | O_CREAT, 0644);
  ASSERT_FALSE(fd);
  EXPECT_TRUE(Is(fd.error(), ErrSymlink));
  EXPECT_EQ(ReadFile(outside).value(), "precious\n");

  // Missing files are still made, and other failures keep their own text.
  EXPECT_TRUE(OpenNoFollow(Path("new"), O_WRONLY | O_CREAT, 0644));
  // The parent folder "none" does not exist, so the open fails for that reason and reports
  // ErrNotExist rather than a link error.
  auto missing = OpenNoFollow(Path("none/x"), O_WRONLY | O_CREAT, 0644);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
}

TEST_F(FileTest, ReplaceFileUniqueLetsWritersRaceWithoutALock) {
  const std::string p = Path(".gitignore");
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
    // Four threads each write 50 times a 1000-byte text of their own letter, with no lock between
    // them.
    writers.emplace_back([&, w] {
      const std::string text(1000, static_cast<char>('a' + w));
      for (int i = 0; i < 50; ++i) {
        if (ReplaceFileUnique(p, text)) ++failures;
      }
    });
  }
  for (std::thread& t : writers) t.join();
  EXPECT_EQ(failures.load(), 0);
  const std::string got = ReadFile(p).value();
  // got.at(0) picks whichever writer finished last; a file mixing two writers' letters would fail
  // this equality.
  EXPECT_EQ(got, std::string(1000, got.at(0)));
  // Exactly one entry remains in the folder, so no uniquely named temporary is left behind.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(FileTest, MkdirAllMakesParentsAndToleratesExisting) {
  // Doubled and trailing slashes are accepted, and the second call on an existing path is no
  // error.
  const std::string p = Path("a/b//c/");
  ASSERT_FALSE(MkdirAll(p));
  EXPECT_TRUE(std::filesystem::is_directory(Path("a/b/c")));
  EXPECT_FALSE(MkdirAll(p));
  ASSERT_FALSE(WriteFile(Path("f"), "x"));
  // A regular file where a parent folder should be makes MkdirAll fail.
  Error e = MkdirAll(Path("f/g"));
  EXPECT_TRUE(e);
}

TEST_F(FileTest, RemoveFileAndEmptyFolder) {
  ASSERT_FALSE(WriteFile(Path("f"), "x"));
  ASSERT_FALSE(MkdirAll(Path("d")));
  EXPECT_FALSE(Remove(Path("f")));
  EXPECT_FALSE(Remove(Path("d")));
  // Removing a name that is already gone reports ErrNotExist.
  EXPECT_TRUE(Is(Remove(Path("f")), ErrNotExist));
}

TEST_F(FileTest, TryLockIsRefusedWhileHeld) {
  const std::string p = Path("state.lock");
  auto first = FileLock::TryLock(p);
  ASSERT_TRUE(first) << first.error().Text();
  // A second TryLock from the same process is refused while the first lock is held; after Unlock a
  // third one succeeds.
  auto second = FileLock::TryLock(p);
  ASSERT_FALSE(second);
  EXPECT_TRUE(Is(second.error(), ErrLockBusy));
  first->Unlock();
  auto third = FileLock::TryLock(p);
  EXPECT_TRUE(third);
}

TEST_F(FileTest, LockExcludesOtherProcess) {
  const std::string p = Path("tasks.lock");
  auto held = FileLock::Lock(p);
  ASSERT_TRUE(held);
  // The child exits 0 only when its TryLock is refused as busy; _exit skips the test framework's
  // exit handlers and destructors in the forked copy.
  pid_t pid = ::fork();
  if (pid == 0) {
    auto r = FileLock::TryLock(p);
    ::_exit(!r && Is(r.error(), ErrLockBusy) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

struct ReplaceRow {
  const char* label;
  std::function<void(const std::string& dir)> setup;  // makes "dst" and "src"
  bool fails;
  std::string want_dst;  // what "dst" holds afterwards (empty: a folder)
  // Compared against st_mode & 07777, so it includes the set-ID bits.
  unsigned want_mode;
};

TEST_F(FileTest, ReplaceWithFile) {
  const mode_t mask = [] { mode_t m = ::umask(0); ::umask(m); return m; }();
  const std::vector<ReplaceRow> rows = {
      {"destination missing: a rename", [](const std::string& d) { ASSERT_FALSE(WriteFile((d + "/src"), "new", 0640)); },
       false, "new", 0640u & ~mask},
      {"existing 0600 destination keeps 0600",
       [](const std::string& d) {
         ASSERT_FALSE(WriteFile((d + "/dst"), "old", 0600));
         ASSERT_FALSE(WriteFile((d + "/src"), "new", 0644));
         // The chmod calls pin exact modes, because the mode given to WriteFile passes through the
         // umask.
         ASSERT_EQ(::chmod((d + "/dst").c_str(), 0600), 0);
         ASSERT_EQ(::chmod((d + "/src").c_str(), 0644), 0);
       },
       false, "new", 0600},
      // A change of owner, even to the same one, clears the set-ID bits:
      // the mode is set after the owner, so they stay.
      {"set-ID destination keeps its set-ID bits",
       [](const std::string& d) {
         ASSERT_FALSE(WriteFile((d + "/dst"), "old", 0600));
         ASSERT_FALSE(WriteFile((d + "/src"), "new", 0600));
         // 06750 sets both set-ID bits over rwxr-x---.
         ASSERT_EQ(::chmod((d + "/dst").c_str(), 06750), 0);
       },
       false, "new", 06750},
      {"source already in the destination's mode",
       [](const std::string& d) {
         ASSERT_FALSE(WriteFile((d + "/dst"), "old", 0640));
         ASSERT_FALSE(WriteFile((d + "/src"), "new", 0640));
         ASSERT_EQ(::chmod((d + "/dst").c_str(), 0640), 0);
         ASSERT_EQ(::chmod((d + "/src").c_str(), 0640), 0);
       },
       false, "new", 0640},
      {"destination a folder, source missing: untouched", [](const std::string& d) { ASSERT_FALSE(MkdirAll((d + "/dst"))); },
       true, "", 0},
      {"destination a folder: untouched",
       [](const std::string& d) {
         ASSERT_FALSE(MkdirAll((d + "/dst")));
         ASSERT_FALSE(WriteFile((d + "/src"), "new"));
       },
       true, "", 0},
  };
  for (const ReplaceRow& row : rows) {
    SCOPED_TRACE(row.label);
    // The rows share the names dst and src, so each row starts with neither present.
    std::filesystem::remove_all(Path("dst"));
    std::filesystem::remove_all(Path("src"));
    row.setup(dir_);
    Error err = ReplaceWithFile(Path("dst"), Path("src"));
    EXPECT_EQ(static_cast<bool>(err), row.fails) << err.Text();
    // An empty want_dst marks rows where dst is a folder: it must stay one, and the error names
    // src and then dst.
    if (row.want_dst.empty()) {
      EXPECT_TRUE(std::filesystem::is_directory(Path("dst")));
      EXPECT_TRUE(err.Text().starts_with("replace " + Path("src") + " " + Path("dst") + ": ")) << err.Text();
      continue;
    }
    EXPECT_EQ(ReadFile(Path("dst")).value_or("?"), row.want_dst);
    // On success the source name is gone.
    EXPECT_FALSE(std::filesystem::exists(Path("src")));
    struct stat st {};
    ASSERT_EQ(::stat(Path("dst").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, row.want_mode);
  }
  // A missing destination and a missing source: the rename's own error.
  std::filesystem::remove_all(Path("dst"));
  Error err = ReplaceWithFile(Path("dst"), Path("none"));
  // With no destination to copy attributes from, the rename's error comes through unchanged.
  EXPECT_EQ(err.Text(), "rename " + Path("none") + " " + Path("dst") + ": no such file or directory");
  EXPECT_TRUE(Is(err, ErrNotExist));
}

// The privileged give the new file the old one's owner and group; the owner
// change would clear the set-ID bits, which the old mode brings back.
TEST_F(FileTest, ReplaceWithFileKeepsOwnerWhereAllowed) {
  if (::geteuid() != 0) GTEST_SKIP() << "only the privileged may give a file away";
  ASSERT_FALSE(WriteFile(Path("dst"), "old", 0600));
  ASSERT_FALSE(WriteFile(Path("src"), "new", 0644));
  // dst gets another owner and a setuid mode; after the replacement, both ids and 04750 must carry
  // over to the new content.
  ASSERT_EQ(::chown(Path("dst").c_str(), 65534, 65534), 0);
  ASSERT_EQ(::chmod(Path("dst").c_str(), 04750), 0);
  ASSERT_FALSE(ReplaceWithFile(Path("dst"), Path("src")));
  struct stat st {};
  ASSERT_EQ(::stat(Path("dst").c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65534u);
  EXPECT_EQ(st.st_mode & 07777, 04750u);
  EXPECT_EQ(ReadFile(Path("dst")).value_or("?"), "new");
}

// A child replaces one file in a loop and is killed at random moments, or ends
// itself between the flush and the rename: every read sees one whole version.
TEST_F(FileTest, ReplaceWithFileSurvivesKills) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  const std::string child = std::string(bin) + "/base/replace-child";
  const std::string file = Path("data");
  ASSERT_FALSE(WriteFile(file, replacetest::Version(0), 0600));
  auto spawn = [&](std::vector<std::string> args) {
    // The child's arguments are its own path and the file, then any extra arguments.
    args.insert(args.begin(), {child, file});
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    pid_t pid = 0;
    EXPECT_EQ(::posix_spawn(&pid, child.c_str(), nullptr, nullptr, argv.data(), environ), 0);
    return pid;
  };
  auto check = [&] {
    Result<std::string> got = ReadFile(file);
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    ASSERT_TRUE(replacetest::Whole(*got)) << got->substr(0, 40);
  };
  // A fixed seed makes the number of reads in each round the same from run to run.
  std::mt19937 rng(79);
  for (int round = 0; round < 300; ++round) {
    pid_t pid = spawn({});
    ASSERT_GT(pid, 0);
    // Between 1 and 40 reads happen while the child is replacing the file, and each must see one
    // whole version.
    for (int reads = std::uniform_int_distribution<int>(1, 40)(rng); reads > 0; --reads) check();
    ::kill(pid, SIGKILL);
    int status = 0;
    ::waitpid(pid, &status, 0);
    check();
    // An ASSERT inside the check lambda only leaves the lambda, so the loop stops here on a fatal
    // failure.
    if (HasFatalFailure()) return;
  }
  for (int n : {1, 2, 7}) {
    SCOPED_TRACE(n);
    ASSERT_FALSE(WriteFile(file, replacetest::Version(0), 0600));
    pid_t pid = spawn({"exit-at", std::to_string(n)});
    int status = 0;
    ::waitpid(pid, &status, 0);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    Result<std::string> got = ReadFile(file);
    ASSERT_TRUE(got.has_value());
    // For n = 7 the file must read as Version(6), the version before the interrupted one.
    EXPECT_EQ(*got, replacetest::Version(n - 1));
  }
}

}  // namespace
}  // namespace base
