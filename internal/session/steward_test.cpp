/*
 * Tests the steward record and its helpers: settings limits, nudge bookkeeping, ID ordering, the
 * presence check, the list of undelivered messages, and reading and summoning the steward through
 * files in a temporary project. The file fixture replaces Env's Sleep and Spawn with recorders, so
 * tests see pauses and launches without waiting or starting anything. It can also hold
 * steward.lock from a separate process through flock(1), the way a running steward would. Table
 * rows are traced with SCOPED_TRACE, so a failing row names itself.
 */
#include "internal/session/steward.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <memory>

#include "base/file.h"
#include "base/json.h"
#include "internal/session/fixture_test.h"
#include "internal/tavro/tavrotest/fake.h"

namespace session {
namespace {

// Gives a fixed base time plus `sec` seconds, so tests only compare small offsets; at(1) is one
// second after at(0).
base::Time at(int64_t sec) { return base::Time::FromUnix(1767225600 + sec, 0); }

TEST(StewardSettingsTest, Effective) {
  struct Row {
    const char* name;
    StewardSettings in, want;
  };
  // Only Every is limited, to 1..30 (45 becomes 30, -5 becomes 1). An all-zero input gets 20, 300,
  // 600 and 3. The last row shows that nonzero Quiet, Apart and Most pass through unchanged, even
  // when negative.
  const Row rows[] = {
      {"all defaults", {}, {20, 300, 600, 3}},
      {"every above 30", {.Every = 45}, {30, 300, 600, 3}},
      {"every below 1", {.Every = -5}, {1, 300, 600, 3}},
      {"every in range", {.Every = 7}, {7, 300, 600, 3}},
      {"others kept, negatives too", {.Every = 1, .Quiet = -1, .Apart = 5, .Most = 9}, {1, -1, 5, 9}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.in.Effective(), row.want);
  }
}

TEST(NudgeTest, Last) {
  EXPECT_TRUE(Nudge{}.Last().IsZero());  // no nudge yet: the zero time, no crash
  // Last is the final entry of Times, at(5) here, not the earliest one.
  EXPECT_EQ((Nudge{.Times = {at(1), at(5)}}.Last()), at(5));
}

TEST(ByIDTest, Order) {
  struct Row {
    std::string_view a, b;
    int want;
  };
  // The expected signs order by letter and then by number value: T2 before T10 although "T10" is
  // the smaller byte string, P9 before T1, and the empty ID first.
  for (const Row& row : {Row{"T2", "T10", -1}, Row{"T10", "T2", 1}, Row{"T3", "T3", 0}, Row{"T3", "T4", -1},
                         Row{"P9", "T1", -1}, Row{"", "T1", -1}}) {
    SCOPED_TRACE(std::string(row.a) + " " + std::string(row.b));
    EXPECT_EQ(ByID(row.a, row.b), row.want);
  }
}

TEST(StewardTest, NudgesAndStalled) {
  Steward rec;
  rec.Nudges["T10"] = {.Member = "coder", .Stalled = at(3)};
  rec.Nudges["T2"] = {.Member = "coder"};
  rec.Nudges["T1"] = {.Member = "writer", .Stalled = at(1)};
  // Only nudges with a nonzero Stalled time are listed, in ByID order: T1 before T10, while T2 is
  // left out because its Stalled is zero.
  EXPECT_EQ(rec.Stalled(), (std::vector<std::string>{"T1", "T10"}));
  ASSERT_NE(rec.NudgeOf("T2"), nullptr);
  EXPECT_EQ(rec.NudgeOf("T2")->Member, "coder");
  // An ID without an entry gives null; NudgeOf does not add one.
  EXPECT_EQ(rec.NudgeOf("T7"), nullptr);
  EXPECT_TRUE(Steward{}.Stalled().empty());
}

TEST(StewardTest, Present) {
  // The expectations require 0 and -1 to count as not alive, so alive must reject them itself
  // rather than pass them on as process IDs.
  EXPECT_TRUE(alive(::getpid()));
  EXPECT_FALSE(alive(0));
  EXPECT_FALSE(alive(-1));

  // A process that has ended and been reaped.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // The child leaves with _exit, so the forked copy runs no test teardown or exit handlers.
  if (child == 0) ::_exit(0);
  int status = 0;
  // Waiting reaps the child, so its PID no longer names a running process for the "process gone"
  // row.
  ASSERT_EQ(::waitpid(child, &status, 0), child);

  struct Row {
    const char* name;
    Steward rec;
    bool want;
  };
  // Present needs a nonzero PID, a zero Left time and a live process. The "left" row is false even
  // though its PID is this test process.
  const Row rows[] = {
      {"running", {.PID = ::getpid()}, true},
      {"no pid", {}, false},
      {"left, process still there", {.PID = ::getpid(), .Left = at(9)}, false},
      {"process gone", {.PID = child}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(row.rec.Present(), row.want);
  }
}

TEST(StewardTest, Undelivered) {
  const team::Config cfg = teamtest::TestConfig();
  const std::vector<task::Record> tasks{
      // Open, text not yet delivered, standing typed.
      {.ID = "T1", .From = "lead", .To = "coder", .Delivery = "pending", .Unsubmitted = "task"},
      // Returned; its result notice is owed to the delegator.
      {.ID = "T2", .From = "coder", .To = "tester", .Returned = at(2), .Notice = "pending", .Unsubmitted = "notice"},
      // Withdrawn; the withdrawal notice is owed to the receiver.
      {.ID = "T3", .From = "lead", .To = "writer", .Cancelled = at(3), .Notice = "pending"},
      // Returned with a pending delivery mark: not open, nothing owed for the text.
      {.ID = "T4", .To = "lead", .Returned = at(4), .Notice = "sent", .Delivery = "pending"},
  };
  const std::vector<proposal::Record> proposals{
      {.ID = "P1", .From = "coder", .Notice = "pending", .Unsubmitted = true},
      {.ID = "P2", .From = "lead", .Notice = "sent"},
  };
  // Task debts come first, then proposal debts. The third field follows whether typed text stands
  // unsubmitted: T1 and T2 carry an Unsubmitted mark, P1 has it set, T3 has none. T4 and P2 owe
  // nothing because their notices went out.
  const std::vector<Undelivered> owed{
      {"T1", "coder", true},
      {"T2 的 Result", "coder", true},
      {"T3 的撤回通知", "writer", false},
      {"Team 变更提议 P1 的答复", "coder", true},
  };
  // No steward record: the team's own debts only.
  EXPECT_EQ(UndeliveredOf(nullptr, cfg, tasks, proposals), owed);

  Steward rec;
  rec.Nudges["T10"] = {.Member = "coder", .Unsubmitted = true};
  rec.Nudges["T2"] = {.Member = "tester", .Notice = {.To = "coder", .Fared = "pending", .Unsubmitted = true}};
  rec.Nudges["T1"] = {.Member = "writer", .Unsubmitted = true, .Notice = {.To = "lead", .Fared = "pending"}};
  rec.Nudges["T5"] = {.Member = "writer", .Notice = {.To = "lead", .Fared = "sent"}};
  rec.Recoveries = {
      {.Member = "tester", .Notice = {.To = "coder", .Fared = "pending"}},
      {.Member = "writer", .Notice = {.To = "lead", .Fared = "missed"}},
  };
  std::vector<Undelivered> want = owed;
  // The steward's debts follow the team's, with nudges in ByID order (T1, T2, T10). A nudge owes
  // itself only when Unsubmitted, so T2 gives just its notice. A notice counts only while Fared is
  // "pending", so T5 and the "missed" writer recovery add nothing.
  want.insert(want.end(), {
                              {"对 T1 的催促", "writer", true},
                              {"T1 没有进展的通知", "lead", false},
                              {"T2 没有进展的通知", "coder", true},
                              {"对 T10 的催促", "coder", true},
                              {"tester 没能恢复的通知", "coder", false},
                          });
  EXPECT_EQ(rec.Undelivered(cfg, tasks, proposals), want);
}

class StewardFileTest : public ::testing::Test {
 protected:
  // The team folder is created because the lock and the steward records live there. Spawn returns
  // spawn_err_, empty unless a test sets it to make the launch fail.
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "session_steward_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    p_ = *Open(tmpl);
    ASSERT_FALSE(base::MkdirAll(p_.teamDir()));
    env_.Sleep = [this](base::Duration d) { slept_.push_back(d); };
    env_.Spawn = [this](const std::vector<std::string>& args) {
      spawned_.push_back(args);
      return spawn_err_;
    };
  }
  // The holder is stopped first, so its flock process does not outlive the test or keep the lock
  // on the folder being removed.
  void TearDown() override {
    release();
    std::filesystem::remove_all(p_.Dir);
  }

  // Holds steward.lock in another process (flock(1)), as a running steward
  // does, until release().
  void holdInAnotherProcess() {
    int fds[2];
    ASSERT_EQ(::pipe(fds), 0);
    holder_ = ::fork();
    ASSERT_GE(holder_, 0);
    // In its own process group, the child's flock, sh and sleep can be killed together. Its stdout
    // goes to the pipe so the parent learns when the lock is taken.
    if (holder_ == 0) {
      ::setpgid(0, 0);
      ::dup2(fds[1], 1);
      ::close(fds[0]);
      ::close(fds[1]);
      // flock -o keeps the lock descriptor out of the command, so only flock itself holds the
      // lock. If exec fails, the child exits with 127 and prints nothing.
      const std::string lock = p_.teamPath("steward.lock");
      ::execlp("flock", "flock", "-o", lock.c_str(), "sh", "-c", "echo held; exec sleep 600",
               static_cast<char*>(nullptr));
      ::_exit(127);
    }
    ::close(fds[1]);
    char buf[8] = {};
    // Blocks until the shell prints "held", which happens only after flock has the lock, so the
    // test never races it. Reading 0 bytes means flock did not start.
    ssize_t n = ::read(fds[0], buf, 4);
    ::close(fds[0]);
    ASSERT_EQ(n, 4) << "flock(1) did not start";
    ASSERT_EQ(std::string(buf, 4), "held");
  }
  void release() {
    // holder_ is 0 when nothing is held, so TearDown may call this after a test already did. The
    // negative PID kills the whole group, and the plain PID reaches flock itself.
    if (holder_ <= 0) return;
    ::kill(-holder_, SIGKILL);
    ::kill(holder_, SIGKILL);
    int status = 0;
    ::waitpid(holder_, &status, 0);
    holder_ = 0;
  }

  Project p_;
  Env env_;
  std::vector<base::Duration> slept_;
  std::vector<std::vector<std::string>> spawned_;
  // Returned by the recording Spawn; empty means the launch succeeded.
  base::Error spawn_err_;
  // PID of the flock holder and its group; 0 when none runs.
  pid_t holder_ = 0;
};

// A missing file gives success with no record, and a damaged one gives an error starting with the
// file path and a full-width colon. A full record comes back equal after a round trip.
TEST_F(StewardFileTest, ReadMissingDamagedAndWhole) {
  base::Result<std::optional<Steward>> none = ReadSteward(p_);
  ASSERT_TRUE(none) << none.error().Text();
  EXPECT_FALSE(*none);

  // "pid" is given as a string where a number is expected, which makes decoding fail.
  ASSERT_FALSE(base::WriteFile(p_.teamPath("steward.json"), "{\"pid\": \"x\"}"));
  base::Result<std::optional<Steward>> bad = ReadSteward(p_);
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with(p_.teamPath("steward.json") + "：")) << bad.error().Text();

  Steward rec;
  rec.PID = 4242;
  rec.Started = at(0);
  rec.Patrolled = at(20);
  rec.Settings = {.Every = 10, .Most = 5};
  rec.Round = {.Calls = 7, .Took = 120, .Collect = 30};
  rec.Misses = 2;
  rec.Nudges["T3"] = {.Member = "coder",
                      .Times = {at(5), at(9)},
                      .Stalled = at(10),
                      .Notice = {.To = "lead", .Text = "T3 没有进展", .Fared = "pending"}};
  rec.Screens["coder"] = {.Hash = "abc", .Changed = at(4)};
  rec.Recoveries = {{.Member = "tester",
                     .Task = "T2",
                     .At = at(6),
                     .Outcome = kFailed,
                     .Reason = "起不来",
                     .Notice = {.To = "coder", .Fared = "sent"}}};
  rec.Usage["coder"] = {.Path = "/t/s.jsonl", .Offset = 99, .Session = "s1", .At = at(8)};
  rec.Collected = at(8);
  const std::string text = base::json::MarshalIndent(rec) + "\n";
  EXPECT_NE(text.find("\"every_seconds\": 10"), std::string::npos);
  EXPECT_EQ(text.find("quiet_seconds"), std::string::npos);  // zero settings are left out
  // Left is zero in this record, so it is omitted as well.
  EXPECT_EQ(text.find("\"left\""), std::string::npos);
  ASSERT_FALSE(base::WriteFile(p_.teamPath("steward.json"), text));
  base::Result<std::optional<Steward>> got = ReadSteward(p_);
  ASSERT_TRUE(got) << got.error().Text();
  ASSERT_TRUE(*got);
  // Whole-record equality needs every nested field to survive: nudges, screens, recoveries and
  // usage.
  EXPECT_EQ(**got, rec);
  EXPECT_EQ((*got)->NudgeOf("T3")->Last(), at(9));
}

TEST_F(StewardFileTest, SummonStartsTheSteward) {
  // With no lock held, summoning spawns "steward run -dir <project>" exactly once and reports
  // Started.
  Summoned s = SummonSteward(p_, env_);
  EXPECT_FALSE(s.Err) << s.Err.Text();
  EXPECT_TRUE(s.Started);
  ASSERT_EQ(spawned_.size(), 1u);
  EXPECT_EQ(spawned_[0], (std::vector<std::string>{"steward", "run", "-dir", p_.Dir}));
  // The probe is released before the steward starts, so it can take the lock.
  StewardLock probe = stewardLock(p_, env_, 1);
  EXPECT_TRUE(probe.Obtained);
  // Summoning also writes a .gitignore into the team folder.
  EXPECT_TRUE(std::filesystem::exists(p_.teamPath(".gitignore")));
}

TEST_F(StewardFileTest, FailedSpawnIsNotStarted) {
  // The spawn error comes back unchanged in Err, and Started stays false.
  spawn_err_ = base::Error::New("exec tavro-team: no such file");
  Summoned s = SummonSteward(p_, env_);
  EXPECT_FALSE(s.Started);
  EXPECT_EQ(s.Err, spawn_err_);
}

TEST_F(StewardFileTest, RunningStewardInAnotherProcess) {
  holdInAnotherProcess();
  // With the lock held elsewhere, a steward counts as already running: no error, no spawn, and a
  // single try without pauses.
  Summoned s = SummonSteward(p_, env_);
  EXPECT_FALSE(s.Err) << s.Err.Text();
  EXPECT_FALSE(s.Started);
  EXPECT_TRUE(spawned_.empty());
  EXPECT_TRUE(slept_.empty());  // one attempt, no waiting

  // Three attempts give two 200 ms pauses, since the last failed attempt does not sleep; an
  // unobtained lock is not held.
  StewardLock probe = stewardLock(p_, env_, 3);
  EXPECT_FALSE(probe.Err);
  EXPECT_FALSE(probe.Obtained);
  EXPECT_FALSE(probe.Lock.held());
  // Pauses between attempts only.
  EXPECT_EQ(slept_, (std::vector<base::Duration>{std::chrono::milliseconds(200), std::chrono::milliseconds(200)}));

  // Once the holder is gone, summoning launches a steward again.
  release();
  s = SummonSteward(p_, env_);
  EXPECT_TRUE(s.Started);
  EXPECT_EQ(spawned_.size(), 1u);
}

TEST_F(StewardFileTest, UnusableTeamFolder) {
  // A file where the team folder should be.
  std::filesystem::remove_all(p_.teamDir());
  // A file in place of the team folder makes summoning fail before any spawn.
  ASSERT_FALSE(base::WriteFile(p_.teamDir(), "not a folder"));
  Summoned s = SummonSteward(p_, env_);
  EXPECT_TRUE(s.Err);
  EXPECT_FALSE(s.Started);
  EXPECT_TRUE(spawned_.empty());
  std::filesystem::remove(p_.teamDir());
}

}  // namespace
}  // namespace session
