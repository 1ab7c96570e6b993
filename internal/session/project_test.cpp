/*
 * Tests the project layer against real folders. ProjectID's naming rule is checked through a table
 * of paths, Open through its absolute and cleaned Dir, and Find through its upward search for
 * team.json and its error text. Config is checked for how it wraps a missing file, and prepare for
 * how it merges the runtime entries into the team folder's .gitignore. The TempDir fixture gives
 * each test a fresh canonical folder and removes it afterwards, and Prepare adds a fixed umask.
 * The helpers read, write and stat with the standard library, so the checks do not lean on the
 * base file functions under test.
 */
#include "internal/session/project.h"

#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"

namespace session {
namespace {

namespace fs = std::filesystem;

// A missing or unreadable file yields an empty string rather than an error, so a content check
// then fails by mismatch.
std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// Parent folders are created first so a test can write a deep path in one step; an existing file
// is truncated, not appended to.
void writeAll(const std::string& path, std::string_view data) {
  fs::create_directories(fs::path(path).parent_path());
  std::ofstream(path, std::ios::binary) << data;
}

// The 07777 mask keeps the setuid, setgid and sticky bits along with the permissions; a failed
// stat is reported as a test failure and yields 0.
unsigned modeOf(const std::string& path) {
  struct stat st {};
  EXPECT_EQ(::stat(path.c_str(), &st), 0) << path;
  return static_cast<unsigned>(st.st_mode) & 07777u;
}

// Open and Find resolve relative paths against this folder, so expectations for relative inputs
// are built from it.
std::string cwd() {
  char buf[PATH_MAX];
  EXPECT_NE(::getcwd(buf, sizeof buf), nullptr);
  return buf;
}

// A fresh folder (its real path, so that the working folder agrees with it).
class TempDir : public ::testing::Test {
 protected:
  // mkdtemp fills in the XXXXXX template with a unique new folder; canonical resolves any symlinks
  // in the temporary root, so that after chdir into it, getcwd (which reports the real path)
  // agrees with Path().
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "session_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = fs::canonical(tmpl).string();
  }
  // Removes the whole tree, including team folders and files the test created.
  void TearDown() override { fs::remove_all(dir_); }
  std::string Path(std::string_view rel) const { return dir_ + "/" + std::string(rel); }

  std::string dir_;
};

// Each row follows the name rule: lower-case the base name, keep only a-z and 0-9, turn each run
// of other characters after the first kept one into a single "-", prefix "p" when empty or
// starting with a digit, cut to 10 and drop a final "-". For example, "123abc" becomes "p123abc",
// "ÄÖ9" keeps only "9" and becomes "p9", and "abcdefghi-jk" is cut to "abcdefghi-" and then loses
// the "-".
TEST(ProjectID, Examples) {
  struct Row {
    const char* path;
    const char* want;
  } rows[] = {
      {"/Users/me/My Project", "my-project-1aad"},
      {"/work/123abc", "p123abc-20f7"},
      {"/", "p-8a5e"},
      {"/src/über-tool", "ber-tool-c696"},
      {"/home/dev/averyverylongname", "averyveryl-c10d"},
      {"/a/abcdefghi-jk", "abcdefghi-03f0"},
      // Leading separators vanish, runs collapse, the cut drops a final "-".
      {"/x/--Hello__World--", "hello-worl-314f"},
      {"/x/Straße", "stra-e-7348"},
      {"/x/ÄÖ9", "p9-9ca2"},
      {"/x/a b.c", "a-b-c-7cc2"},
      // The digest is of the cleaned path, and the name of its last element.
      {"/x/--Hello__World--/", "hello-worl-314f"},
      {"/x/a/./b/..", "a-2437"},
      {"//x//a/", "a-2437"},
      {"/x/a/b", "b-08fa"},
      // One base name in two folders: the digest tells them apart.
      {"/one/app", "app-cb64"},
      {"/two/app", "app-2d3f"},
  };
  // SCOPED_TRACE names the input path, so a failing row can be told apart from the others.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    EXPECT_EQ(ProjectID(row.path), row.want);
  }
}

// Open only cleans the path lexically, so these folders need not exist; the ID matches the table's
// row for "/x/a" because the digest is taken of the cleaned path.
TEST(Open, MakesAbsoluteAndClean) {
  base::Result<Project> p = Open("/x/a/./b/..");
  ASSERT_TRUE(p) << p.error().Text();
  EXPECT_EQ(p->Dir, "/x/a");
  EXPECT_EQ(p->ID, "a-2437");

  // Relative to the working folder; a trailing slash changes nothing.
  const std::string here = cwd();
  // All four spellings clean to the same folder, so each gives the same Dir and ID.
  for (const char* rel : {"a/b/", "a/b", "./a/b/.", "a/c/../b"}) {
    SCOPED_TRACE(rel);
    p = Open(rel);
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->Dir, here + "/a/b");
    EXPECT_EQ(p->ID, ProjectID(here + "/a/b"));
  }
  // "." resolves to the working folder itself, with no trailing "/.".
  p = Open(".");
  ASSERT_TRUE(p);
  EXPECT_EQ(p->Dir, here);
}

using FindProject = TempDir;

// The marker is found by stat, so the team.json directory under inner counts, while
// outer/sub/.tavro-team, which has no team.json, is passed over. The walk is lexical, so a start
// folder that does not exist still reaches outer.
TEST_F(FindProject, NearestProjectUpward) {
  writeAll(Path("outer/.tavro-team/team.json"), "{}");
  // Anything under that name counts; it is not read.
  fs::create_directories(Path("outer/inner/.tavro-team/team.json"));
  fs::create_directories(Path("outer/sub/deep"));
  fs::create_directories(Path("outer/inner/x/y"));
  // A team folder without team.json does not make a project.
  fs::create_directories(Path("outer/sub/.tavro-team"));

  struct Row {
    const char* start;
    const char* want;
  } rows[] = {
      {"outer", "outer"},
      {"outer/sub/deep", "outer"},
      {"outer/sub/deep/../", "outer"},
      {"outer/inner", "outer/inner"},
      {"outer/inner/x/y", "outer/inner"},
      {"outer/missing/folder", "outer"},
  };
  // Each result must also carry the ID that ProjectID gives its folder, as Open would set it.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.start);
    base::Result<Project> p = session::Find(Path(row.start));
    ASSERT_TRUE(p) << p.error().Text();
    EXPECT_EQ(p->Dir, Path(row.want));
    EXPECT_EQ(p->ID, ProjectID(Path(row.want)));
  }
}

// The message names the start folder in its absolute, cleaned form, so the trailing slash is gone.
TEST_F(FindProject, NoProjectNamesAbsoluteStart) {
  fs::create_directories(Path("a/b"));
  base::Result<Project> p = session::Find(Path("a/b/"));
  ASSERT_FALSE(p);
  EXPECT_EQ(p.error().Text(), Path("a/b") +
                                  " 及其上级目录中都没有 Team 配置（.tavro-team/team.json），在 Project 目录中执行或用 -dir 指定");

  // A relative start folder is reported in its absolute form.
  const std::string here = cwd();
  // The working folder is restored before any assertion, so a failing ASSERT cannot leave the
  // process inside a folder that TearDown deletes.
  ASSERT_EQ(::chdir(dir_.c_str()), 0);
  p = session::Find("a/./b");
  ASSERT_EQ(::chdir(here.c_str()), 0);
  ASSERT_FALSE(p);
  EXPECT_TRUE(p.error().Text().starts_with(Path("a/b") + " 及其上级目录中都没有 Team 配置")) << p.error().Text();
}

using ProjectConfig = TempDir;

// Without team.json, the wrapped message still matches ErrNotExist through base::Is, so callers
// can test for the missing case.
TEST_F(ProjectConfig, LoadsOrExplains) {
  base::Result<Project> p = Open(dir_);
  ASSERT_TRUE(p);

  base::Result<team::Config> cfg = p->Config();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Text(), dir_ + " 没有 Team 配置，先执行 tavro-team init");
  EXPECT_TRUE(base::Is(cfg.error(), base::ErrNotExist));

  const std::string path = Path(".tavro-team/team.json");
  // A minimal valid configuration: one member with no parent, which Root() returns.
  writeAll(path, R"({"project": "demo", "members": [{"id": "lead", "agent": "claude"}]})");
  cfg = p->Config();
  ASSERT_TRUE(cfg) << cfg.error().Text();
  EXPECT_EQ(cfg->Project, "demo");
  ASSERT_NE(cfg->Root(), nullptr);
  EXPECT_EQ(cfg->Root()->ID, "lead");

  // Other failures are team::Load's, unchanged.
  writeAll(path, R"({"project": "demo", "members": [{"id": "lead", "agent": "gpt"}]})");
  // An invalid agent fails validation, and Config passes on team::Load's error untouched: its
  // path-prefixed text and its team::Problem type.
  cfg = p->Config();
  ASSERT_FALSE(cfg);
  EXPECT_EQ(cfg.error().Text(), path + "：Member lead：不支持的 Agent 类型 \"gpt\"，可用 claude、codex、pi");
  EXPECT_NE(base::As<team::Problem>(cfg.error()), nullptr);
}

// The entries of kIgnored in their order, one per line with a final newline; a new or empty ignore
// file receives exactly this.
const std::string kAllEntries =
    "state.json\nstate.lock\nmembers/\ntasks/\ntasks.lock\nproposals/\nproposals.lock\n"
    "draft.json\nsteward.json\nsteward.lock\nsteward.log\ncontext/\nhandoff/\nusage/\n";

// The umask is set to 022 so that created modes (0755 folder, 0644 file) do not depend on the
// runner's umask, and it is restored in TearDown. The Project is built directly, not through Open.
class Prepare : public TempDir {
 protected:
  void SetUp() override {
    TempDir::SetUp();
    old_umask_ = ::umask(022);
    project_.Dir = dir_;
    project_.ID = ProjectID(dir_);
  }
  void TearDown() override {
    ::umask(old_umask_);
    TempDir::TearDown();
  }
  std::string ignore() const { return Path(".tavro-team/.gitignore"); }

  Project project_;
  mode_t old_umask_ = 0;
};

// Only the missing entries are appended, in kIgnored order, after the user's content, with a
// newline first when the last line lacks one. A line counts only when it is equal to the entry
// exactly, so "/state.json", "state.json " and "# usage/" do not. A complete file without a final
// newline stays unchanged, because the addition would be only "\n".
TEST_F(Prepare, IgnoreFile) {
  struct Row {
    const char* label;
    std::string before;
    std::string want;
  } rows[] = {
      {"empty file", "", kAllEntries},
      {"no final newline", "node_modules/", "node_modules/\n" + kAllEntries},
      {"final newline", "node_modules/\n", "node_modules/\n" + kAllEntries},
      {"some listed",
       "usage/\nstate.json\n",
       "usage/\nstate.json\nstate.lock\nmembers/\ntasks/\ntasks.lock\nproposals/\nproposals.lock\n"
       "draft.json\nsteward.json\nsteward.lock\nsteward.log\ncontext/\nhandoff/\n"},
      {"only exact lines count", "/state.json\nstate.json \n# usage/\n", "/state.json\nstate.json \n# usage/\n" + kAllEntries},
      {"complete without final newline", kAllEntries.substr(0, kAllEntries.size() - 1),
       kAllEntries.substr(0, kAllEntries.size() - 1)},
      {"complete", "x\n" + kAllEntries, "x\n" + kAllEntries},
      {"one missing, no final newline", "state.json\nstate.lock\nmembers/\ntasks/\ntasks.lock\nproposals/\n"
                                        "proposals.lock\ndraft.json\nsteward.json\nsteward.lock\nsteward.log\n"
                                        "context/\nhandoff/",
       "state.json\nstate.lock\nmembers/\ntasks/\ntasks.lock\nproposals/\nproposals.lock\ndraft.json\n"
       "steward.json\nsteward.lock\nsteward.log\ncontext/\nhandoff/\nusage/\n"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    writeAll(ignore(), row.before);
    ASSERT_FALSE(project_.prepare());
    EXPECT_EQ(readAll(ignore()), row.want);
    // Idempotent: a second run changes nothing.
    ASSERT_FALSE(project_.prepare());
    EXPECT_EQ(readAll(ignore()), row.want);
    // No temporary file is left behind under this name after a replacement.
    EXPECT_FALSE(fs::exists(ignore() + ".tmp"));
  }
}

// prepare creates the missing parent folders as well; with umask 022 the team folder gets 0755 and
// the new ignore file gets 0644.
TEST_F(Prepare, NewTeamFolder) {
  project_.Dir = Path("new/project");
  ASSERT_FALSE(project_.prepare());
  EXPECT_EQ(readAll(Path("new/project/.tavro-team/.gitignore")), kAllEntries);
  EXPECT_EQ(modeOf(Path("new/project/.tavro-team")), 0755u);
  EXPECT_EQ(modeOf(Path("new/project/.tavro-team/.gitignore")), 0644u);
  // Nothing else is created.
  size_t entries = 0;
  for ([[maybe_unused]] const auto& e : fs::directory_iterator(Path("new/project/.tavro-team"))) ++entries;
  EXPECT_EQ(entries, 1u);
}

// Modes such as 0664 carry group write, which the 022 umask would strip from a newly created file;
// they survive only because prepare sets the replacement to the old file's bits.
TEST_F(Prepare, KeepsMode) {
  for (unsigned mode : {0600u, 0664u, 0640u}) {
    SCOPED_TRACE(mode);
    writeAll(ignore(), "node_modules/\n");
    ASSERT_EQ(::chmod(ignore().c_str(), static_cast<mode_t>(mode)), 0);
    ASSERT_FALSE(project_.prepare());
    EXPECT_EQ(readAll(ignore()), "node_modules/\n" + kAllEntries);
    EXPECT_EQ(modeOf(ignore()), mode);
  }
}

// A second hard link keeps the old inode. Its unchanged content after prepare shows that a new
// file was moved into place, rather than the old one being written over.
TEST_F(Prepare, ReplacesRatherThanRewrites) {
  // The old file is replaced by a new one (a new inode), so a crash while
  // writing can only lose the unfinished copy, never the user's file.
  writeAll(ignore(), "node_modules/\n");
  const std::string keep = Path("old-link");
  ASSERT_EQ(::link(ignore().c_str(), keep.c_str()), 0);
  ASSERT_FALSE(project_.prepare());
  EXPECT_EQ(readAll(keep), "node_modules/\n");
  EXPECT_EQ(readAll(ignore()), "node_modules/\n" + kAllEntries);
}

// Processes starting on a new folder at once all prepare it: none fails for
// another's temporary file, and what they leave is the one whole file.
TEST_F(Prepare, ConcurrentFirstUse) {
  // 20 rounds of 8 threads on a fresh folder each, to make overlapping first uses likely. Every
  // thread must succeed, and the folder must end with only the complete .gitignore and no leftover
  // temporaries.
  for (int round = 0; round < 20; ++round) {
    SCOPED_TRACE(round);
    const std::string dir = Path("p" + std::to_string(round));
    std::vector<base::Error> errs(8);
    std::vector<std::thread> threads;
    for (size_t i = 0; i < errs.size(); ++i) {
      threads.emplace_back([&, i] {
        Project p;
        p.Dir = dir;
        errs[i] = p.prepare();
      });
    }
    for (std::thread& t : threads) t.join();
    for (const base::Error& e : errs) EXPECT_FALSE(e) << e.Text();
    EXPECT_EQ(readAll(dir + "/.tavro-team/.gitignore"), kAllEntries);
    size_t entries = 0;
    for ([[maybe_unused]] const auto& e : fs::directory_iterator(dir + "/.tavro-team")) ++entries;
    EXPECT_EQ(entries, 1u);
  }
  // Another writer's temporary under the shared name is not in the way.
  fs::create_directories(ignore() + ".tmp");
  // A directory occupying the ".tmp" name does not block prepare, because each writer goes through
  // a temporary of its own.
  EXPECT_FALSE(project_.prepare());
  EXPECT_EQ(readAll(ignore()), kAllEntries);
}

// A file in place of the team folder makes the folder creation fail. A directory at the ignore
// file's path makes reading fail with an error other than ErrNotExist, which prepare returns
// instead of treating the file as empty.
TEST_F(Prepare, Failures) {
  // The team folder's name is taken by a file.
  writeAll(Path(".tavro-team"), "");
  EXPECT_TRUE(project_.prepare());
  fs::remove(Path(".tavro-team"));

  // The ignore file cannot be read.
  fs::create_directories(ignore());
  base::Error err = project_.prepare();
  ASSERT_TRUE(err);
  EXPECT_FALSE(base::Is(err, base::ErrNotExist));
}

}  // namespace
}  // namespace session
