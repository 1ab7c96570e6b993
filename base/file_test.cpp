#include "base/file.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>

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
