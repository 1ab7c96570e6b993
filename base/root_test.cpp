/*
 * Checks Root against real folders: the fixture makes a fresh outer folder that holds the root and
 * one file, "secret", outside it. Each test runs opens, creations and stats through Root and then
 * uses outside() to confirm that nothing new appeared beyond the root. One test walks a very deep
 * path under a low descriptor limit. On Linux, another compares OpenFile on random trees with the
 * kernel's openat2 RESOLVE_BENEATH resolution.
 */
#include "base/root.h"

#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <random>
#include <vector>

#include <gtest/gtest.h>

#ifdef __linux__
#include <linux/openat2.h>
#include <sys/syscall.h>
#endif

namespace base {
namespace {

namespace fs = std::filesystem;

class RootTest : public ::testing::Test {
 protected:
  void SetUp() override {
    char tmpl[] = "/tmp/base-root-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    outer_ = tmpl;
    dir_ = outer_ / "root";
    fs::create_directories(dir_);
    // "secret" is the only file outside the root, and it is the target of every escaping path, so
    // outside() must list it and nothing else after each test.
    std::ofstream(outer_ / "secret") << "outside";
  }
  void TearDown() override { fs::remove_all(outer_); }

  // Every path under `outer_` that is not inside the root.
  std::vector<std::string> outside() const {
    std::vector<std::string> out;
    for (auto it = fs::recursive_directory_iterator(outer_); it != fs::recursive_directory_iterator(); ++it) {
      // The root itself is left out and never descended into, so only entries beside it are
      // listed.
      if (it->path() == dir_) {
        it.disable_recursion_pending();
        continue;
      }
      out.push_back(it->path().string());
    }
    // Sorted so that the comparison does not depend on the order the directory iterator returns.
    std::sort(out.begin(), out.end());
    return out;
  }

  fs::path outer_, dir_;
};

TEST_F(RootTest, OperationsStayInside) {
  fs::create_directories(dir_ / "a/b");
  std::ofstream(dir_ / "a/b/f") << "data";
  // lb leads to a/b inside the root, up climbs two levels to outer/secret, abs is absolute, and
  // loop names itself until the limit of 40 links gives ELOOP.
  fs::create_directory_symlink("b", dir_ / "a/lb");
  fs::create_symlink("../../secret", dir_ / "a/up");
  fs::create_symlink("/etc/passwd", dir_ / "abs");
  fs::create_symlink("loop", dir_ / "loop");
  auto root = Root::Open(dir_.string());
  ASSERT_TRUE(root) << root.error().Text();

  struct Row {
    const char* path;
    const char* error;  // null when the open succeeds
  } rows[] = {
      {"a/b/f", nullptr},
      {"a/lb/f", nullptr},
      {"a/lb/../b/f", nullptr},
      {"./a//b/./f", nullptr},
      {"a/../a/b/f", nullptr},
      {"a", nullptr},
      {".", nullptr},
      {"..", "openat ..: path escapes from parent"},
      {"a/../../secret", "openat a/../../secret: path escapes from parent"},
      {"a/up", "openat a/up: path escapes from parent"},
      {"abs", "openat abs: path escapes from parent"},
      {"/etc/passwd", "openat /etc/passwd: path escapes from parent"},
      {"loop", "openat loop: too many levels of symbolic links"},
      {"a/missing", "openat a/missing: no such file or directory"},
      {"a/b/f/x", "openat a/b/f/x: not a directory"},
  };
  // "a/lb/../b/f" shows that ".." applies after a link is followed: lb becomes b, giving a/b, then
  // ".." returns to a, and b/f is opened from there.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    auto fd = (*root)->OpenFile(r.path, O_RDONLY);
    if (r.error == nullptr) {
      EXPECT_TRUE(fd) << fd.error().Text();
    } else {
      ASSERT_FALSE(fd);
      EXPECT_EQ(fd.error().Text(), r.error);
    }
  }
  // The refusal wraps ErrPathEscapes, so Is matches it and not only its text.
  EXPECT_TRUE(Is((*root)->OpenFile("a/up", O_RDONLY).error(), ErrPathEscapes));

  // A link at the end is not followed where the operation says so.
  auto st = (*root)->Lstat("a/up");
  ASSERT_TRUE(st);
  EXPECT_TRUE(S_ISLNK(st->st_mode));
  EXPECT_FALSE((*root)->Stat("a/up"));
  // With O_NOFOLLOW the link at the end is never followed, so opening it fails.
  EXPECT_FALSE((*root)->OpenFile("a/up", O_RDONLY | O_NOFOLLOW));
  // Creating an exclusive file over a link is refused, never written through.
  EXPECT_TRUE(Is((*root)->OpenFile("a/up", O_WRONLY | O_CREAT | O_EXCL, 0644).error(), ErrExist));

  // The walk follows the link lb, so the new folders are made under a/b.
  EXPECT_FALSE((*root)->MkdirAll("a/lb/new/deeper", 0755));
  EXPECT_TRUE(fs::is_directory(dir_ / "a/b/new/deeper"));
  // The target text is stored unchecked even though it points above the root; only following it
  // later is refused.
  EXPECT_FALSE((*root)->Symlink("../../x", "a/b/new/l"));
  EXPECT_EQ(fs::read_symlink(dir_ / "a/b/new/l"), "../../x");
  // a/up is met as a folder on the way and followed, and its target climbs out of the root.
  EXPECT_EQ((*root)->Mkdir("a/up/x", 0755).Text(), "mkdirat a/up/x: path escapes from parent");
  EXPECT_EQ((*root)->Symlink("x", "../y").Text(), "symlinkat ../y: path escapes from parent");
  EXPECT_EQ(outside(), std::vector<std::string>{(outer_ / "secret").string()});
}

TEST_F(RootTest, MkdirAllMakesOnlyThePathsOwnFolders) {
  fs::create_directories(dir_ / "a/b");
  std::ofstream(dir_ / "a/f") << "data";
  fs::create_directory_symlink("b", dir_ / "a/lb");
  fs::create_symlink("missing", dir_ / "a/dangling");
  fs::create_symlink("../../secret", dir_ / "a/up");
  // Once MkdirAll follows a link at the last element it no longer makes folders, so a/dangling
  // fails with ENOENT and a/missing is never created.
  struct Row {
    const char* path;
    const char* error;     // null on success
    const char* made;      // a folder that must exist afterwards (null: none)
    const char* not_made;  // a path that must not exist afterwards (null: none)
  } rows[] = {
      {"n1/n2/n3", nullptr, "n1/n2/n3", nullptr},
      {"a/b", nullptr, "a/b", nullptr},
      {"a/lb", nullptr, "a/b", nullptr},
      {"a/lb/x/y", nullptr, "a/b/x/y", nullptr},
      {"a/./c/../d", nullptr, "a/d", nullptr},
      {".", nullptr, nullptr, nullptr},
      {"a/f", "mkdirat a/f: not a directory", nullptr, nullptr},
      {"a/f/x", "mkdirat a/f/x: not a directory", nullptr, nullptr},
      {"a/dangling", "mkdirat a/dangling: no such file or directory", nullptr, "a/missing"},
      {"a/dangling/x", "mkdirat a/dangling/x: no such file or directory", nullptr, "a/missing"},
      {"a/up/x", "mkdirat a/up/x: path escapes from parent", nullptr, nullptr},
      {"../x", "mkdirat ../x: path escapes from parent", nullptr, nullptr},
  };
  auto root = Root::Open(dir_.string());
  ASSERT_TRUE(root);
  for (const Row& r : rows) {
    SCOPED_TRACE(r.path);
    Error err = (*root)->MkdirAll(r.path, 0755);
    if (r.error == nullptr) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), r.error);
    }
    if (r.made) {
      EXPECT_TRUE(fs::is_directory(dir_ / r.made));
    }
    // Passing ec stops symlink_status from throwing on a missing path; symlink_status also counts
    // a dangling link as existing.
    std::error_code ec;
    if (r.not_made) {
      EXPECT_FALSE(fs::exists(fs::symlink_status(dir_ / r.not_made, ec)));
    }
  }
  EXPECT_EQ(outside(), std::vector<std::string>{(outer_ / "secret").string()});
}

// A path thousands of folders deep is walked holding a few descriptors,
// not one per folder.
TEST_F(RootTest, DeepPathsNeedFewDescriptors) {
  std::string deep;
  // 3000 elements make 5999 characters, longer than Linux's 4096-byte PATH_MAX, so the path can
  // only be resolved element by element.
  for (int i = 0; i < 3000; ++i) deep += i ? "/d" : "d";
  auto root = Root::Open(dir_.string());
  ASSERT_TRUE(root);
  struct ::rlimit was {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &was), 0);
  struct ::rlimit low = was;
  // 256 descriptors are far fewer than 3000 folders, so holding one descriptor per folder would
  // fail with EMFILE.
  low.rlim_cur = 256;
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &low), 0);
  Error made = (*root)->MkdirAll(deep, 0755);
  Result<UniqueFd> file = (*root)->OpenFile(deep + "/f", O_WRONLY | O_CREAT | O_EXCL, 0644);
  // The ".." makes the walk reopen 2999 folders from the root and then descend into d again.
  Result<UniqueFd> back = (*root)->OpenFile(deep + "/../d/f", O_RDONLY);
  // The limit is restored before any check can report.
  ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &was), 0);
  EXPECT_FALSE(made) << made.Text();
  EXPECT_TRUE(file) << file.error().Text();
  EXPECT_TRUE(back) << back.error().Text();
}

#ifdef __linux__

// The kernel's own confined resolution, as the oracle.
int openBeneath(int dir, const std::string& path) {
  struct open_how how {};
  how.flags = O_RDONLY | O_CLOEXEC;
  // Under RESOLVE_BENEATH the kernel refuses absolute links and climbs out of dir with EXDEV,
  // which matches what Root counts as escaping.
  how.resolve = RESOLVE_BENEATH;
  // The kernel answers EAGAIN when a rename anywhere on the system raced
  // with resolving "..", which a busy machine (other tests) does often; it
  // says nothing of the path, so ask again.
  long fd = -1;
  for (int tries = 0; tries < 1000; ++tries) {
    fd = ::syscall(SYS_openat2, dir, path.c_str(), &how, sizeof how);
    if (fd >= 0 || errno != EAGAIN) break;
  }
  // Success is 0 and failure is the negative errno, so callers compare against -EXDEV and similar
  // values.
  if (fd < 0) return -errno;
  ::close(static_cast<int>(fd));
  return 0;
}

TEST_F(RootTest, AgreesWithTheKernelOnRandomTrees) {
  const char* names[] = {"a", "b", "c"};
  // A fixed seed makes every run build the same trees and paths.
  std::mt19937 rng(7);
  auto pick = [&](int n) { return static_cast<int>(rng() % static_cast<unsigned>(n)); };
  auto randomPath = [&](int max_len) {
    std::string p;
    int len = 1 + pick(max_len);
    for (int i = 0; i < len; ++i) {
      if (i) p += '/';
      int k = pick(10);
      // Out of 10 draws, 6 pick a name (two each), 2 pick "..", 1 picks "." and 1 picks "secret".
      p += k < 6 ? names[k % 3] : k < 8 ? ".." : k < 9 ? "." : "secret";
    }
    return p;
  };
  for (int tree = 0; tree < 40; ++tree) {
    SCOPED_TRACE(tree);
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    // Folders, files and links (relative, absolute inside and outside, chains, loops).
    for (int i = 0; i < 14; ++i) {
      fs::path at = dir_ / randomPath(3);
      std::error_code ec;
      // Entries go only where the parent is already a folder and the name is still free.
      if (!fs::is_directory(at.parent_path(), ec) || fs::exists(fs::symlink_status(at, ec))) continue;
      // The tree is built by following its own links: only where they stay inside.
      if ((fs::canonical(at.parent_path(), ec).string() + "/").rfind(dir_.string() + "/", 0) != 0) continue;
      switch (pick(4)) {
        case 0: fs::create_directory(at, ec); break;
        case 1: std::ofstream(at) << "x"; break;
        default: {
          int k = pick(6);
          // k 0 gives an absolute target inside the root, k 1 an absolute target outside it, and
          // the rest a random relative chain, which may loop or dangle.
          std::string target = k == 0 ? (dir_ / names[pick(3)]).string() : k == 1 ? (outer_ / "secret").string() : randomPath(4);
          fs::create_symlink(target, at, ec);
        }
      }
    }
    auto root = Root::Open(dir_.string());
    ASSERT_TRUE(root);
    int dirfd = ::open(dir_.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    ASSERT_GE(dirfd, 0);
    for (int i = 0; i < 200; ++i) {
      std::string p = randomPath(5);
      int want = openBeneath(dirfd, p);
      // ENOSYS means the kernel has no openat2, so there is nothing to compare with.
      if (want == -ENOSYS) {
        ::close(dirfd);
        GTEST_SKIP() << "openat2 is not available";
      }
      auto got = (*root)->OpenFile(p, O_RDONLY);
      SCOPED_TRACE(p);
      if (want == 0) {
        EXPECT_TRUE(got) << got.error().Text();
      } else if (want == -EXDEV) {
        EXPECT_TRUE(!got && Is(got.error(), ErrPathEscapes)) << (got ? "opened" : got.error().Text());
      } else {
        ASSERT_FALSE(got);
        // Any other kernel error must come back as a PathError carrying the same errno.
        const PathError* pe = As<PathError>(got.error());
        ASSERT_NE(pe, nullptr) << got.error().Text();
        EXPECT_EQ(pe->errnum, -want) << got.error().Text();
      }
      // Creating through the same path never reaches outside.
      switch (i % 3) {
        case 0: (void)(*root)->OpenFile(p, O_WRONLY | O_CREAT | O_EXCL, 0644); break;
        case 1: (void)(*root)->MkdirAll(p, 0755); break;
        default: (void)(*root)->Symlink("t", p); break;
      }
    }
    ::close(dirfd);
    EXPECT_EQ(outside(), std::vector<std::string>{(outer_ / "secret").string()});
  }
}

#endif

}  // namespace
}  // namespace base
