#include "base/file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdlib>
#include <filesystem>
#include <thread>

#include <gtest/gtest.h>

namespace base {
namespace {

class TempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/base-file-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }
  std::string Path(std::string_view name) const { return dir_ + "/" + std::string(name); }
  std::string dir_;
};

using FileTest = TempDir;

TEST_F(FileTest, ReadMissingIsNotExist) {
  auto r = ReadFile(Path("nope"));
  ASSERT_FALSE(r);
  EXPECT_TRUE(Is(r.error(), ErrNotExist));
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
  EXPECT_EQ(st.st_mode & 0777, 0644u & ~[] { mode_t m = ::umask(0); ::umask(m); return m; }());
}

TEST_F(FileTest, ReplaceFileFailureLeavesOldFile) {
  const std::string p = Path("team.json");
  ASSERT_FALSE(ReplaceFile(p, "keep"));
  // A folder in the temporary file's place makes the write fail.
  ASSERT_FALSE(MkdirAll(p + ".tmp"));
  EXPECT_TRUE(ReplaceFile(p, "lost"));
  EXPECT_EQ(ReadFile(p).value(), "keep");
}

// A project folder may come from a cloned repository carrying links: writes
// never go through one to a file elsewhere.
TEST_F(FileTest, WritesDoNotFollowLinks) {
  const std::string outside = Path("outside");
  auto plant = [&](const std::string& link) {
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
  EXPECT_FALSE(std::filesystem::exists(std::filesystem::symlink_status(rec + ".tmp")));

  // A link at the final name is replaced by the file.
  plant(rec);
  ASSERT_FALSE(ReplaceFile(rec, "again\n"));
  EXPECT_EQ(ReadFile(outside).value(), "precious\n");
  EXPECT_TRUE(regular(rec));

  // Lock files and files opened for appending refuse a link.
  const std::string lock = Path("tasks.lock");
  plant(lock);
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
  auto missing = OpenNoFollow(Path("none/x"), O_WRONLY | O_CREAT, 0644);
  ASSERT_FALSE(missing);
  EXPECT_TRUE(Is(missing.error(), ErrNotExist));
}

TEST_F(FileTest, ReplaceFileUniqueLetsWritersRaceWithoutALock) {
  const std::string p = Path(".gitignore");
  std::vector<std::thread> writers;
  std::atomic<int> failures{0};
  for (int w = 0; w < 4; ++w) {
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
  EXPECT_EQ(got, std::string(1000, got.at(0)));
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_), {}), 1);
}

TEST_F(FileTest, MkdirAllMakesParentsAndToleratesExisting) {
  const std::string p = Path("a/b//c/");
  ASSERT_FALSE(MkdirAll(p));
  EXPECT_TRUE(std::filesystem::is_directory(Path("a/b/c")));
  EXPECT_FALSE(MkdirAll(p));
  ASSERT_FALSE(WriteFile(Path("f"), "x"));
  Error e = MkdirAll(Path("f/g"));
  EXPECT_TRUE(e);
}

TEST_F(FileTest, RemoveFileAndEmptyFolder) {
  ASSERT_FALSE(WriteFile(Path("f"), "x"));
  ASSERT_FALSE(MkdirAll(Path("d")));
  EXPECT_FALSE(Remove(Path("f")));
  EXPECT_FALSE(Remove(Path("d")));
  EXPECT_TRUE(Is(Remove(Path("f")), ErrNotExist));
}

TEST_F(FileTest, TryLockIsRefusedWhileHeld) {
  const std::string p = Path("state.lock");
  auto first = FileLock::TryLock(p);
  ASSERT_TRUE(first) << first.error().Text();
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
  pid_t pid = ::fork();
  if (pid == 0) {
    auto r = FileLock::TryLock(p);
    ::_exit(!r && Is(r.error(), ErrLockBusy) ? 0 : 1);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
}

}  // namespace
}  // namespace base
