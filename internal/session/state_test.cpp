/*
 * Tests for the state file, its lock and Binding::observe. SaveState output is compared byte for
 * byte with golden files and then read back with ReadState. Empty and corrupt inputs are checked
 * for what ReadState returns. LockState is tried against a holder in another process and in this
 * one, and observe is driven through a table of binding before, reported agent and binding after.
 * Each StateTest case works in a fresh temporary project whose team folder SetUp creates and
 * TearDown removes, so files left by one case never reach the next.
 */
#include "internal/session/state.h"

#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/file.h"

// Handed to posix_spawn so the flock child inherits this process's environment.
extern char** environ;

namespace session {
namespace {

// A failed read yields a marker string with the error text instead of aborting, so it shows up
// inside an EXPECT_EQ mismatch.
std::string readAll(const std::string& path) {
  base::Result<std::string> data = base::ReadFile(path);
  return data ? *data : std::string("<unreadable: ") + data.error().Text() + ">";
}

class StateTest : public ::testing::Test {
 protected:
  // mkdtemp rewrites the XXXXXX suffix in place, which is why it gets tmpl's buffer. The team
  // folder is made here because LockState fails with ErrNotExist without it.
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "state_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    p_.Dir = tmpl;
    p_.ID = "state-test";
    ASSERT_FALSE(base::MkdirAll(p_.teamDir()));
  }
  // Removes the whole temporary project, team folder included.
  void TearDown() override { std::filesystem::remove_all(p_.Dir); }

  std::string path(std::string_view name) const { return p_.teamPath(name); }

  Project p_;
};

// The states of testdata/state_*.golden.json, written by Go's encoding/json as
// the companion tool writes state.json; regenerate them with
// `go run state_golden_gen.go` in testdata/ after changing both.
State fullState() {
  State st;
  // The socket path holds <, > and &, and other fields hold non-ASCII text, so the golden
  // comparison also pins how the writer encodes such characters.
  st.Tavro = "/tmp/tavro-501/<s>&.sock";
  st.Workspace = "ws-7";
  // This binding sets every field, so each kOmitEmpty key of Binding is written. The other two
  // bindings leave most of their fields empty, so those keys are dropped.
  st.Members["lead"] = {.Tab = "tab-1",
                        .Pane = "pane-1",
                        .Kind = "claude",
                        .Session = "0b6f…",
                        .Path = "/home/u/.claude/projects/x/0b6f.jsonl",
                        .Talked = true,
                        .Brief = "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855",
                        .Args = "6e340b9cffb37a989ca544e6bb780a2c78901d3fb33738768511a30617afa01d"};
  // std::map orders keys by byte, so the file lists a-tester, coder, lead whatever the insertion
  // order here.
  st.Members["coder"] = {.Tab = "tab-2", .Pane = "pane-2", .Kind = "codex", .Waiting = true};
  st.Members["a-tester"] = {.Tab = "tab-3", .Pane = "pane-3", .Kind = "pi", .Session = "会话-1"};
  // With Build set the "build" key is written; the empty row leaves it out.
  st.Build = Building{.Tab = "tab-9", .Pane = "pane-9", .Kind = "claude", .Agent = "proj-1a2b-builder"};
  return st;
}

TEST_F(StateTest, GoldenBytesAndRoundTrip) {
  struct Row {
    const char* golden;
    State st;
  };
  for (const Row& row : {Row{"testdata/state_full.golden.json", fullState()},
                         Row{"testdata/state_empty.golden.json", State{}}}) {
    SCOPED_TRACE(row.golden);
    // Each row overwrites state.json, so rows do not depend on each other's files.
    ASSERT_FALSE(SaveState(p_, row.st));
    EXPECT_EQ(readAll(path("state.json")), readAll(row.golden));
    struct stat st {};
    ASSERT_EQ(::stat(path("state.json").c_str(), &st), 0);
    // The mask keeps the setuid, setgid and sticky bits too, so any of them set also fails the
    // check.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // SaveState writes a temporary file and renames it; none may be left behind.
    EXPECT_FALSE(std::filesystem::exists(path("state.json.tmp")));

    base::Result<State> back = ReadState(p_);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, row.st);
  }
}

// Each form below must read as the default State: no file, an empty object, null members, and
// unknown keys, which are ignored.
TEST_F(StateTest, ReadingEmptyForms) {
  struct Row {
    const char* name;
    const char* content;  // null: no file
  };
  for (const Row& row : {Row{"no file", nullptr}, Row{"empty object", "{}"}, Row{"null members", R"({"members":null})"},
                         Row{"unknown keys", R"({"later":{"x":1},"members":{}})"}}) {
    SCOPED_TRACE(row.name);
    // Clears the previous row's file; for the "no file" row nothing is written back.
    std::filesystem::remove(path("state.json"));
    if (row.content) {
      ASSERT_FALSE(base::WriteFile(path("state.json"), row.content));
    }
    base::Result<State> st = ReadState(p_);
    ASSERT_TRUE(st) << st.error().Text();
    EXPECT_EQ(*st, State{});
    EXPECT_FALSE(st->Build);
  }
  // Saving such a state writes only the member map, as an empty object.
  ASSERT_FALSE(SaveState(p_, State{}));
  // The expected bytes show two-space indentation and a trailing newline. Empty tavro and
  // workspace are omitted, but members has no kOmitEmpty and is kept.
  EXPECT_EQ(readAll(path("state.json")), "{\n  \"members\": {}\n}\n");
}

TEST_F(StateTest, CorruptFileFails) {
  // A truncated document, members as an array (Codec Read returns a type error) and a string where
  // a bool belongs each fail decoding.
  for (const char* content : {"{\"members\": ", R"({"members": []})", R"({"members": {"a": {"talked": "yes"}}})"}) {
    SCOPED_TRACE(content);
    ASSERT_FALSE(base::WriteFile(path("state.json"), content));
    base::Result<State> st = ReadState(p_);
    ASSERT_FALSE(st);
    // The file is named, as team.json's errors name theirs.
    EXPECT_TRUE(st.error().Text().starts_with(path("state.json") + "：json: ")) << st.error().Text();
  }
  // A folder where the file should be is a read failure, not an empty state.
  std::filesystem::remove(path("state.json"));
  // A directory at the file's path makes the read fail with something other than ErrNotExist, so
  // ReadState returns the error instead of an empty state.
  ASSERT_FALSE(base::MkdirAll(path("state.json")));
  EXPECT_FALSE(ReadState(p_));
}

// Another process holds state.lock (util-linux flock, as the companion tool's
// own lock would): the lock is refused at once with ErrUpBusy, and granted
// once that process lets go.
TEST_F(StateTest, LockHeldByAnotherProcessIsBusy) {
  if (::access("/usr/bin/flock", X_OK) != 0) GTEST_SKIP() << "util-linux flock is not installed";
  // A saved state lets the test check afterwards that a refused lock left state.json untouched.
  ASSERT_FALSE(SaveState(p_, fullState()));
  const std::string before = readAll(path("state.json"));

  int to_child[2];
  int from_child[2];
  ASSERT_EQ(::pipe(to_child), 0);
  ASSERT_EQ(::pipe(from_child), 0);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  // The child reads stdin from to_child and writes stdout into from_child. Its copies of the
  // parent's ends are closed so that closing them in the parent gives the child end of file.
  posix_spawn_file_actions_adddup2(&fa, to_child[0], 0);
  posix_spawn_file_actions_adddup2(&fa, from_child[1], 1);
  posix_spawn_file_actions_addclose(&fa, to_child[1]);
  posix_spawn_file_actions_addclose(&fa, from_child[0]);
  std::string lock_path = path("state.lock");
  // flock takes the lock, then runs this script, which reports "held" and blocks in read until its
  // stdin reaches end of file.
  std::string script = "echo held; read x";
  std::vector<char*> argv{const_cast<char*>("flock"), lock_path.data(), const_cast<char*>("-c"), script.data(),
                          nullptr};
  pid_t pid = 0;
  ASSERT_EQ(::posix_spawn(&pid, "/usr/bin/flock", &fa, nullptr, argv.data(), environ), 0);
  posix_spawn_file_actions_destroy(&fa);
  ::close(to_child[0]);
  ::close(from_child[1]);

  // Wait until the other process reports that it holds the lock.
  char buf[5] = {};
  // This blocking read returns only after the child printed "held\n", so the lock is known to be
  // held before LockState is tried.
  ASSERT_EQ(::read(from_child[0], buf, 5), 5);
  ASSERT_EQ(std::string_view(buf, 5), "held\n");

  // TryLock does not wait, so the refusal comes at once and is mapped to ErrUpBusy with its exact
  // text.
  base::Result<base::FileLock> busy = LockState(p_);
  ASSERT_FALSE(busy);
  EXPECT_EQ(busy.error(), ErrUpBusy);
  EXPECT_EQ(busy.error().Text(), "另一个 tavro-team up 正在执行");
  EXPECT_EQ(readAll(path("state.json")), before);

  ::close(to_child[1]);  // the other process ends and lets go
  int status = 0;
  // Waiting for the child's exit guarantees flock has released the lock; without it the retry
  // below could race the child.
  ASSERT_EQ(::waitpid(pid, &status, 0), pid);
  ::close(from_child[0]);
  base::Result<base::FileLock> lock = LockState(p_);
  ASSERT_TRUE(lock) << lock.error().Text();
}

TEST_F(StateTest, LockExcludesOtherHoldersInTheSameProcess) {
  // The second TryLock on the same file from the same process is refused while the first is held.
  base::Result<base::FileLock> first = LockState(p_);
  ASSERT_TRUE(first) << first.error().Text();
  base::Result<base::FileLock> second = LockState(p_);
  ASSERT_FALSE(second);
  EXPECT_TRUE(base::Is(second.error(), ErrUpBusy));
  // Releases explicitly; otherwise first would hold the lock until it goes out of scope.
  first->Unlock();
  EXPECT_TRUE(LockState(p_));
}

TEST_F(StateTest, LockNeedsTheTeamFolder) {
  // Dir does not exist, so opening the lock file fails. LockState maps only ErrLockBusy to
  // ErrUpBusy and passes this error through.
  Project missing{.Dir = p_.Dir + "/nowhere", .ID = "x"};
  base::Result<base::FileLock> lock = LockState(missing);
  ASSERT_FALSE(lock);
  EXPECT_FALSE(base::Is(lock.error(), ErrUpBusy));
  EXPECT_TRUE(base::Is(lock.error(), base::ErrNotExist));
}

// An empty session_kind leaves Session unset, as when the server reports no session. Status
// defaults to "idle".
tavro::Agent agent(std::string kind, std::string session_kind, std::string value, std::string status = "idle") {
  tavro::Agent a;
  a.Kind = std::move(kind);
  a.Status = std::move(status);
  if (!session_kind.empty()) a.Session = tavro::Session{.Kind = std::move(session_kind), .Value = std::move(value)};
  return a;
}

// Example, "new id, claude idle": the new id s2 replaces s1 and Talked becomes false, because the
// kind is not codex. The claude rule then asks Worked(), which an idle agent does not satisfy, so
// Talked stays false.
TEST(ObserveTest, Table) {
  struct Row {
    const char* name;
    Binding before;
    tavro::Agent agent;
    Binding after;
    bool changed;
  };
  const Row rows[] = {
      {"same session id", {.Kind = "codex", .Session = "s1", .Talked = true}, agent("codex", "id", "s1"),
       {.Kind = "codex", .Session = "s1", .Talked = true}, false},
      {"new id, claude idle", {.Kind = "claude", .Session = "s1", .Talked = true}, agent("claude", "id", "s2"),
       {.Kind = "claude", .Session = "s2"}, true},
      {"new id, claude that worked", {.Kind = "claude"}, agent("claude", "id", "s2", "working"),
       {.Kind = "claude", .Session = "s2", .Talked = true}, true},
      {"new id, codex", {.Kind = "codex"}, agent("codex", "id", "s2"),
       {.Kind = "codex", .Session = "s2", .Talked = true}, true},
      {"new id, pi", {.Kind = "pi", .Talked = true}, agent("pi", "id", "s2", "working"),
       {.Kind = "pi", .Session = "s2"}, true},
      {"empty id ignored", {.Kind = "pi", .Session = "s1"}, agent("pi", "id", ""), {.Kind = "pi", .Session = "s1"},
       false},
      {"other transcript", {.Kind = "pi", .Session = "s1", .Path = "/a", .Talked = true},
       agent("pi", "path", "/b"), {.Kind = "pi", .Path = "/b"}, true},
      {"first transcript", {.Kind = "pi", .Session = "s1", .Talked = true}, agent("pi", "path", "/a"),
       {.Kind = "pi", .Session = "s1", .Path = "/a", .Talked = true}, true},
      {"same transcript", {.Kind = "pi", .Path = "/a"}, agent("pi", "path", "/a"), {.Kind = "pi", .Path = "/a"},
       false},
      {"claude working without session", {.Kind = "claude"}, agent("claude", "", "", "working"),
       {.Kind = "claude", .Talked = true}, true},
      {"claude blocked and ready", {.Kind = "claude"},
       [] {
         // A blocked agent that is Ready counts as having worked for claude, as this row's
         // expected Talked shows.
         tavro::Agent a = agent("claude", "", "", "blocked");
         a.Ready = true;
         return a;
       }(),
       {.Kind = "claude", .Talked = true}, true},
      {"claude talked stays talked", {.Kind = "claude", .Talked = true}, agent("claude", "", "", "idle"),
       {.Kind = "claude", .Talked = true}, false},
      {"codex working does not talk by status", {.Kind = "codex"}, agent("codex", "", "", "working"),
       {.Kind = "codex"}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Binding b = row.before;
    // observe must report a change exactly when the binding differs from before, and leave the
    // binding as the row expects.
    EXPECT_EQ(b.observe(row.agent), row.changed);
    EXPECT_EQ(b, row.after);
  }
}

}  // namespace
}  // namespace session
