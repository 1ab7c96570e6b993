/*
 * Tests how an App following a LiveTeam applies each read and reports read errors. TakeTest builds
 * a live App whose snapshot hook can be told to fail or to drop all Members, and whose clock is
 * the LiveTeam's, so tests can move time with Advance. Each test changes the LiveTeam (statuses,
 * screens, proposals, records, usage, time), calls read(), then checks the App's team and its
 * flags such as loaded, refit, reviewing, notice and sampled history. ErrorText is a table test of
 * errorText, one test runs a stalling tool binary, and one runs the real reading thread through a
 * hand-drained main loop.
 */
#include "app/app.h"

#include <stdlib.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>

#include <gtest/gtest.h>

#include "app/apptest/apptest.h"
#include "base/file.h"
#include "internal/session/build.h"
#include "internal/session/snapshot.h"
#include "internal/tavro/tavro.h"
#include "internal/tavro/tavrotest/model.h"
#include "velk/mainthread.h"
#include "velk/plugins/terminal/terminal.h"

namespace app {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// A main-thread queue whose main thread is the test's.
struct TestLoop final : velk::LoopHost {
  // Signal, Step and Wake do nothing because the test drives the loop itself with Drain, and
  // IsMainThread reporting true makes the test thread the main thread.
  void Signal() override {}
  void Step() override {}
  void Wake() override {}
  bool IsMainThread() override { return true; }
  velk::MainLoop loop{*this};
};

// An App following a LiveTeam. Reads run on the test thread (refresh, then
// receive), the App's clock is the stand-in server's.
class TakeTest : public ::testing::Test {
 protected:
  // The Engine's TakeSnapshot hook wraps session::TakeSnapshot: with fail_ set it returns a
  // time-out error without reading, and with empty_ set it clears Members from a good snapshot, so
  // tests pick a failing, empty or full read by setting these flags before read().
  void SetUp() override {
    Engine engine;
    engine.TakeSnapshot = [this](const base::Context& ctx, const session::Project& p,
                                 const session::Env& env) -> base::Result<session::Snapshot> {
      if (fail_) return std::unexpected(base::Error::New("读取 Tavro 超时：context deadline exceeded"));
      base::Result<session::Snapshot> s = session::TakeSnapshot(ctx, p, env);
      if (s && empty_) s->Members.clear();
      return s;
    };
    a_ = newLiveApp(lt_.p, lt_.UserEnv(), "", engine);
    // Time comes from the LiveTeam's clock so lt_.Advance moves it; sampled starts at that instant
    // and refit starts false, so a test can see whether a read sets refit.
    a_->now = [f = lt_.fake.get()] { return f->Now(); };
    a_->sampled = a_->now();
    a_->refit = false;
  }
  void TearDown() override {
    // The App is closed and its threads are waited on before the fixture's members go away, so no
    // background work outlives lt_.
    a_->close();
    a_->threads.waitIdle();
  }
  // One read of the link, applied.
  void read() {
    a_->live->refresh();
    a_->receive();
  }

  apptest::LiveTeam lt_;
  std::shared_ptr<App> a_;
  // Read by the snapshot hook on every read; tests change them between reads.
  bool fail_ = false;
  bool empty_ = false;
};

// The sequence is a failed read, then a good read, then another failed read: the first leaves an
// unloaded App with an error and an empty team named from the configuration, the good one loads
// four Members and sets refit, and the last sets the error again while keeping those four Members
// and leaving refit false.
TEST_F(TakeTest, FailedThenGoodReadsKeepTheTeam) {
  fail_ = true;
  read();
  EXPECT_FALSE(a_->loaded);
  ASSERT_TRUE(a_->refreshErr);
  EXPECT_TRUE(a_->team.Members.empty());
  EXPECT_EQ(a_->team.Project, "demo") << "named from the configuration before any read";

  fail_ = false;
  lt_.Status("coder", "working");
  lt_.Screen("coder", {"● Edit login.go", "✓ 测试通过"});
  read();
  EXPECT_TRUE(a_->loaded);
  EXPECT_FALSE(a_->refreshErr);
  EXPECT_TRUE(a_->refit);
  ASSERT_EQ(a_->team.Members.size(), 4u);
  EXPECT_EQ(a_->team.Member("coder")->Status, model::Status::Working);
  ASSERT_FALSE(a_->team.Member("coder")->Screen.empty());
  EXPECT_EQ(a_->team.Member("coder")->Screen.back(), "✓ 测试通过");
  EXPECT_EQ(a_->team.Member("tester")->Name, "tester");
  EXPECT_EQ(a_->team.Root()->ID, "orchestrator");
  EXPECT_EQ(a_->team.Dir, lt_.p.Dir);

  // Cleared by hand so the failing read's effect on refit can be checked.
  a_->refit = false;
  fail_ = true;
  read();
  EXPECT_TRUE(a_->refreshErr);
  EXPECT_EQ(a_->team.Members.size(), 4u) << "a failed read keeps the last good team";
  EXPECT_FALSE(a_->refit);
}

// What a time limit that passed reads as: the context's own text is
// English, every text around it Chinese.
TEST(ErrorText, TimeLimits) {
  // A one-nanosecond limit, waited on for up to five seconds, gives a context whose Err is
  // ErrDeadlineExceeded for session::late below.
  auto [ctx, cancel] = base::WithTimeout(base::Background(), std::chrono::nanoseconds(1));
  (void)ctx.WaitFor(std::chrono::seconds(5));
  cancel();
  ASSERT_TRUE(base::Is(ctx.Err(), base::ErrDeadlineExceeded));
  const base::Error late = base::ErrDeadlineExceeded;
  struct Row {
    const char* name;
    base::Error err;
    std::string want;
  };
  // The deadline error, alone or wrapped into a sentence, must read as 超时, while errors that only
  // contain the English words as plain text keep them unchanged.
  for (const Row& r : {
           Row{"a question the limit cut short", base::Wrapf(late, "无法读取 Tavro 状态：{}", late),
               "无法读取 Tavro 状态：超时"},
           Row{"a read that says it ran out of time", session::late(ctx), "读取 Tavro 超时"},
           Row{"the context's error alone", late, "超时"},
           Row{"another failure", base::Errorf("无法读取 Tavro 状态：exit status 1"), "无法读取 Tavro 状态：exit status 1"},
           Row{"the words without the time limit", base::Errorf("tavro 说：context deadline exceeded"),
               "tavro 说：context deadline exceeded"},
       }) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(errorText(r.err), r.want);
  }
}

// A server that stalls: the tavro tool hangs until the read's time limit
// kills it, and the window says the read ran out of time in Chinese.
TEST_F(TakeTest, StalledServerReadsAsATimeOut) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  const std::string state = ::testing::TempDir() + "stalled-tavro.json";
  tavro::tavrotest::State hang;
  hang.Mode = "hang";
  ASSERT_FALSE(base::WriteFile(state, tavro::tavrotest::Marshal(hang)));
  ::setenv("TAVRO_FAKE_STATE", state.c_str(), 1);
  session::Env env = session::NewEnv(
      std::make_shared<tavro::Client>(tavro::Exec(std::string(bin) + "/internal/tavro/tavrotest/fake-tavro")));
  std::shared_ptr<App> a = newLiveApp(lt_.p, env, "");
  // A 300 ms read limit, so the stalled tool is cut off quickly.
  a->live->timeout = std::chrono::milliseconds(300);
  a->live->refresh();
  a->receive();
  ::unsetenv("TAVRO_FAKE_STATE");
  ASSERT_TRUE(a->refreshErr);
  // The error is shown in Chinese, yet base::Is still finds ErrDeadlineExceeded under the
  // wrapping.
  EXPECT_TRUE(base::Is(a->refreshErr, base::ErrDeadlineExceeded)) << "the cause stays reachable";
  EXPECT_EQ(a->refreshErr.Text(), "无法读取 Tavro 状态：超时");
  a->close();
  a->threads.waitIdle();
}

// refit is set on the first good read even with no Members, is not set by an unchanged read, is
// set again when the Members go from zero to four, and is not set by the next unchanged read.
TEST_F(TakeTest, MembersAppearingRefitOnce) {
  empty_ = true;
  read();
  EXPECT_TRUE(a_->refit) << "the first good read";
  a_->refit = false;
  read();
  EXPECT_FALSE(a_->refit);
  empty_ = false;
  read();
  EXPECT_TRUE(a_->refit) << "0 → 4 Members";
  a_->refit = false;
  read();
  EXPECT_FALSE(a_->refit);
}

TEST_F(TakeTest, BuildingCardOpensAndCloses) {
  read();
  // OpenBuilding makes the team's Building appear on the next read. The App then drops
  // showBuilding and an open review, and selects and focuses the 建 Team card.
  session::OpenedBuilding ob = session::OpenBuilding(base::Background(), lt_.UserEnv(), lt_.p.Dir, "", nullptr);
  ASSERT_FALSE(ob.Err) << ob.Err.Text();
  a_->showBuilding = true;
  a_->reviewing = true;
  a_->reviewID = "P9";
  read();
  ASSERT_TRUE(a_->team.Building);
  EXPECT_FALSE(a_->showBuilding);
  EXPECT_EQ(a_->selected, "建 Team");
  EXPECT_EQ(a_->focus, "建 Team");
  EXPECT_FALSE(a_->reviewing) << "one panel at a time";

  // After EndBuilding the next read clears the selection and wide, and sets refit and glide.
  ASSERT_FALSE(session::EndBuilding(base::Background(), lt_.p, lt_.UserEnv()));
  a_->wide = true;
  a_->refit = false;
  read();
  EXPECT_FALSE(a_->team.Building);
  EXPECT_EQ(a_->selected, "");
  EXPECT_FALSE(a_->wide);
  EXPECT_TRUE(a_->refit);
  EXPECT_TRUE(a_->glide);
}

// A reviewed proposal keeps its panel while it is pending. Once it is superseded, the panel waits
// while a reply is under way and closes on the first read after the reply clears, with a notice
// naming both proposals. A rejected proposal closes both reviewing and rejecting.
TEST_F(TakeTest, FollowClosesTheReviewOfADecidedProposal) {
  base::Result<std::string> p1 = lt_.Propose("orchestrator", "qa", "质检");
  ASSERT_TRUE(p1);
  read();
  ASSERT_TRUE(a_->team.Proposal);
  a_->reviewing = true;
  a_->reviewID = *p1;
  read();
  EXPECT_TRUE(a_->reviewing) << "still the pending one";

  base::Result<std::string> p2 = lt_.Propose("orchestrator", "ops", "运维");
  ASSERT_TRUE(p2);
  ASSERT_FALSE(lt_.Decide(*p1, "superseded"));
  a_->reply = Reply{};  // an answer under way: the panel waits for it
  read();
  EXPECT_TRUE(a_->reviewing);
  a_->reply.reset();
  read();
  EXPECT_FALSE(a_->reviewing);
  EXPECT_EQ(a_->notice, "Team 变更提议 P1 已被 P2 取代");

  a_->reviewing = true;
  a_->rejecting = true;
  a_->reviewID = *p2;
  ASSERT_FALSE(lt_.Decide(*p2, "rejected"));
  read();
  EXPECT_FALSE(a_->reviewing);
  EXPECT_FALSE(a_->rejecting);
  EXPECT_EQ(a_->notice, "Team 变更提议 P2 已有结论，不再等待批准");
}

// The record shown in the records panel is marked viewed only once it is returned, not while it is
// still open.
TEST_F(TakeTest, ReturnedRecordShownIsViewed) {
  base::Result<std::string> id = lt_.Send("", "orchestrator", "做登录页");
  ASSERT_TRUE(id) << id.error().Text();
  a_->records = true;
  a_->record = *id;
  read();
  EXPECT_TRUE(a_->team.Record(*id)->Open());
  EXPECT_FALSE(a_->viewed.contains(*id));
  ASSERT_FALSE(lt_.Return(*id, "做好了"));
  read();
  EXPECT_TRUE(a_->viewed[*id]);

  // A Task handed down by a Member shows on its receiver's card.
  base::Result<std::string> task = lt_.Send("orchestrator", "coder", "## 要求\n写接口\n## 期望交付\n代码\n## 验收条件\n测试通过");
  ASSERT_TRUE(task) << task.error().Text();
  lt_.Advance(minutes(2));
  read();
  const model::Member* coder = a_->team.Member("coder");
  EXPECT_EQ(coder->Task, *task);
  EXPECT_EQ(coder->Source, "orchestrator");
  EXPECT_EQ(coder->Headline, "写接口");
  EXPECT_EQ(coder->Elapsed, minutes(2));
  EXPECT_FALSE(a_->viewed.contains(*task)) << "not the record shown";
}

// After a read the attachment that ended by itself is retried before the
// reminders run: a clicked reminder that opens another panel then takes the
// retried terminal away, rather than leaving it unretried.
TEST_F(TakeTest, RetryComesBeforeReminders) {
  base::Result<std::string> id = lt_.Send("", "orchestrator", "做登录页");
  ASSERT_TRUE(id) << id.error().Text();
  ASSERT_FALSE(lt_.Return(*id, "做好了"));
  read();
  const model::Member* coder = a_->team.Member("coder");
  ASSERT_TRUE(coder && !coder->Terminal.empty() && coder->Status != model::Status::Offline);
  int starts = 0;
  // Each start attempt is counted and then fails, so the retry can be seen without a real
  // terminal.
  a_->startTerminal = [&](velk::terminal::Options) -> base::Result<std::shared_ptr<velk::terminal::Terminal>> {
    ++starts;
    return std::unexpected(base::Error::New("no terminal in this test"));
  };
  a_->selected = "coder";
  // An attachment to coder's terminal that ended by itself, which the next read should retry.
  a_->attached = std::make_shared<Attachment>(
      Attachment{.member = "coder", .terminal = coder->Terminal, .n = 1, .ended = true, .end = tavro::AttachEnd::Other});
  // The click is seen on the same read: it opens the records at the returned Task, which closes
  // the Member panel that the retry had just given a terminal.
  a_->reminders.clicked = "result:" + *id;
  read();
  EXPECT_EQ(starts, 1) << "the retry ran first";
  EXPECT_TRUE(a_->records) << "the clicked reminder opened the records";
  EXPECT_EQ(a_->record, *id);
  EXPECT_FALSE(a_->attached) << "and took the retried terminal away with the Member panel";
}

// One status sample is taken per whole minute since sampled, and sampled moves only by whole
// minutes. For example, 3m30s gives three samples and moves sampled by 3m, keeping 30 s. After a
// week, 30 samples are kept and sampled lands on the last whole minute. Then 40 s plus the 30 s
// carried over crosses one minute, so sampled moves by 1m while history stays at 30.
TEST_F(TakeTest, SamplesPerMissedMinuteAtMostThirty) {
  const base::Time start = a_->sampled;
  read();
  EXPECT_TRUE(a_->history.empty()) << "less than a minute after the state was made";
  lt_.Status("coder", "working");
  lt_.Advance(minutes(3) + seconds(30));
  read();
  EXPECT_EQ(a_->history["coder"].size(), 3u);
  EXPECT_EQ(a_->team.Member("coder")->History, std::vector<model::Status>(3, model::Status::Working));
  EXPECT_EQ(a_->team.Member("coder")->Since(), minutes(3));
  EXPECT_EQ(a_->sampled, start.Add(minutes(3)));

  lt_.Advance(hours(24 * 7));
  read();
  EXPECT_EQ(a_->history["coder"].size(), 30u);
  EXPECT_EQ(a_->sampled, start.Add(minutes(3) + hours(24 * 7))) << "the last whole minute";
  lt_.Advance(seconds(40));
  read();
  EXPECT_EQ(a_->history["coder"].size(), 30u);
  EXPECT_EQ(a_->sampled, start.Add(minutes(4) + hours(24 * 7)));
}

TEST_F(TakeTest, UsageFollowsTheLedger) {
  base::Result<std::string> id = lt_.Send("", "orchestrator", "做登录页");
  ASSERT_TRUE(id);
  // The ledger entry is stamped five seconds ahead and the clock then moves a minute, so the read
  // after that counts it: 7 input tokens for orchestrator, Output 3 on the Task just sent, one
  // record today, and nothing for coder.
  const base::Time at = lt_.fake->Now().Add(seconds(5));
  ASSERT_FALSE(usage::Ledger{lt_.p.teamPath("usage")}.Append(
      "orchestrator",
      {{.At = at, .Kind = "claude", .Session = "s", .Request = "1", .Input = 7, .Output = 3, .CacheRead = 0,
        .CacheWrite = 0}}));
  lt_.Advance(minutes(1));
  read();
  EXPECT_EQ(a_->team.Member("orchestrator")->Usage.Input, 7);
  EXPECT_EQ(a_->team.Member("coder")->Usage, usage::Sum{});
  EXPECT_EQ(a_->team.Tasks.at(*id).Output, 3);
  EXPECT_EQ(a_->team.Today.Records, 1);
}

TEST_F(TakeTest, ReadingThreadFollowsUntilStopped) {
  // The pause lets one more read through each time the test asks for one.
  std::mutex mu;
  std::condition_variable cv;
  int allowed = 0;
  // This replaces the reading thread's wait between reads. Every wait must be two seconds long,
  // and it returns as soon as the test grants one more read or the context ends.
  a_->live->pause = [&](const base::Context& ctx, base::Duration d) {
    EXPECT_EQ(d, seconds(2));
    // Wakes the waiter when the context ends, so close() is not held up by this wait.
    auto reg = ctx.AfterDone([&] {
      std::lock_guard lock(mu);
      cv.notify_all();
    });
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return allowed > 0 || ctx.Done(); });
    if (allowed > 0) --allowed;
  };
  TestLoop loop;
  // Starts the reading thread, then drains the hand-run loop and applies results until the first
  // read has loaded.
  a_->begin([] {}, &loop.loop);
  while (!a_->loaded) {
    loop.loop.Drain();
    a_->receive();
  }
  lt_.Status("writer", "blocked");
  {
    std::lock_guard lock(mu);
    ++allowed;
  }
  cv.notify_all();
  while (a_->team.Member("writer")->Status != model::Status::Blocked) a_->receive();
  a_->close();
  a_->threads.waitIdle();
}

}  // namespace
}  // namespace app
