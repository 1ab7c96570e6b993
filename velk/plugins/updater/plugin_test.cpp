/*
 * Tests the updater plugin against fakes of every hook: a settable clock, timers the test fires by
 * hand, a release check and an install that can be held at a gate, and a temporary user-data
 * folder for the state file. Each test builds an updater, either through PluginTest::make or from
 * its own Fakes. It drives the updater with begin, start, fired timers and answers to the current
 * session's prompt, then joins the updater's threads before reading any result. eventually waits
 * for states reached on other threads, and tables cover nextCheck, the state encoding and the
 * stored choices.
 */
#include "velk/plugins/updater/plugin.h"

#include <gtest/gtest.h>

#include "velk/services.h"

#include <atomic>
#include <condition_variable>
#include <filesystem>
#include <thread>

#include "base/file.h"
#include "base/filepath.h"
#include "velk/mainthread.h"

namespace velk::updater {
namespace {

using namespace std::chrono_literals;

// Polls until `pred` holds, running what the updater's threads posted to
// the main thread meanwhile; a safety net of minutes, never an assertion
// on how long anything took.
bool eventually(const std::function<bool()>& pred) {
  // 60000 passes with a 1 ms sleep each give the condition at least a minute before the helper
  // gives up.
  for (int i = 0; i < 60000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(1ms);
  }
  // One more test after the loop, so a condition that became true during the last sleep still
  // counts.
  return pred();
}

// Whole days and hours from a fixed base second, with no fraction and no offset; for example at(1,
// 9) lies 86400 + 9*3600 - 10*3600 = 82800 s, or 23 h, after at(0, 10).
base::Time at(int day, int hour) { return base::Time::FromUnix(1767225600 + day * 86400 + hour * 3600, 0); }

// A gate a fake check or install waits at until the test opens it.
class Gate {
 public:
  // open_ is set under the lock and the notify comes after it is released, so a waiter that tests
  // open_ under mu_ either sees it or is already asleep and gets woken.
  void Open() {
    {
      std::lock_guard lock(mu_);
      open_ = true;
    }
    cv_.notify_all();
  }
  // Waits until opened or the context ends; false for the latter.
  bool Wait(const base::Context& ctx) {
    // The context's callback takes and drops mu_ before notifying. A waiter that has tested its
    // predicate but not yet slept still holds mu_, so the notify cannot fall into that gap. reg
    // lives until Wait returns.
    auto reg = ctx.AfterDone([this] {
      { std::lock_guard lock(mu_); }
      cv_.notify_all();
    });
    std::unique_lock lock(mu_);
    cv_.wait(lock, [&] { return open_ || ctx.Done(); });
    // When the gate opens and the context ends together, this still reports the gate as opened.
    return open_;
  }

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  bool open_ = false;
};

// Everything the updater reaches, faked: a clock, timers the test fires,
// the release check, the install and the relaunch; the state in a
// temporary user-data folder.
class Fakes {
 public:
  // The folder name joins the process id and a per-process counter, so Fakes made in one test, or
  // by test processes running side by side, never share a state file. remove_all clears what an
  // earlier run with the same id left behind.
  Fakes() {
    dir = std::filesystem::temp_directory_path() /
          ("updater-test-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
    std::filesystem::remove_all(dir);
    std::filesystem::create_directories(dir);
  }
  ~Fakes() { std::filesystem::remove_all(dir); }

  // A timer that only records. Reset makes it the armed timer and appends the delay. Stop and
  // destruction disarm it only while it is still the armed one, so a newer timer stays armed.
  class Timer final : public velk::DelayTimer {
   public:
    Timer(Fakes& f, std::function<void()> fire) : f_(f), fire_(std::move(fire)) {}
    ~Timer() override {
      std::lock_guard lock(f_.mu);
      if (f_.timer == this) f_.timer = nullptr;
    }
    void Reset(base::Duration d) override {
      std::lock_guard lock(f_.mu);
      f_.timer = this;
      f_.delays.push_back(d);
    }
    void Stop() override {
      std::lock_guard lock(f_.mu);
      if (f_.timer == this) f_.timer = nullptr;
    }
    // Runs the updater's callback on the caller's thread, at once.
    void Fire() { fire_(); }

   private:
    Fakes& f_;
    std::function<void()> fire_;
  };

  // Each lambda reads the Fakes' fields when it is called, so a test can change offered,
  // check_error or now between checks without making new hooks.
  Hooks hooks() {
    Hooks h;
    h.Enabled = [this] { return enabled.load(); };
    h.Production = [] { return false; };
    h.Relaunch = [this] { ++relaunches; };
    h.Name = [] { return "Tavro"; };
    h.Version = [] { return "1.0.0"; };
    h.Locale = [] { return "en-US"; };
    h.UserData = [this]() -> base::Result<std::string> { return dir.string(); };
    h.Resources = []() -> base::Result<std::string> { return std::unexpected(base::Error::New("no bundle")); };
    // In order: count the call, run during_check, wait at the gate (canceled if the session's
    // context ends first), then fail with check_error, then report no release when offered is
    // empty.
    h.CheckRelease = [this](const base::Context& ctx) -> base::Result<std::optional<release>> {
      ++checks;
      if (during_check) during_check();
      if (check_gate && !check_gate->Wait(ctx)) return std::unexpected(base::ErrCanceled);
      if (!check_error.empty()) return std::unexpected(base::Error::New(check_error));
      if (offered.empty()) return std::optional<release>();
      return std::optional<release>(release{
          .version = offered,
          .notes = notes,
          .install = [this](const base::Context& c, const velk::UpdateProgress& p) -> base::Error {
            ++installs;
            p(0, 2000000);
            p(1000000, 2000000);
            if (install_gate && !install_gate->Wait(c)) return base::ErrCanceled;
            p(2000000, 2000000);
            return base::Error();
          }});
    };
    h.Now = [this] {
      std::lock_guard lock(mu);
      return now;
    };
    h.Timer = [this](std::function<void()> fire) { return std::make_unique<Timer>(*this, std::move(fire)); };
    // Keeps a single resume callback; the returned remover clears it.
    h.OnResume = [this](std::function<void()> fn) -> velk::Remover {
      std::lock_guard lock(mu);
      resume = std::move(fn);
      return [this] {
        std::lock_guard l(mu);
        resume = nullptr;
      };
    };
    // Ready at once, and every window request yields a null window, so sessions run with no real
    // window.
    h.WhenReady = [](std::function<void()> fn) { fn(); };
    h.NewWindow = [](velk::WindowOptions) { return std::shared_ptr<velk::Window>(); };
    return h;
  }

  // The front-end: records each window opened and the view it opened on.
  frontend::Open open() {
    // Records the title of the view shown when the window opens and whether the session was the
    // user's.
    return [this](std::shared_ptr<frontend::Session> s) {
      std::lock_guard lock(mu);
      opened.push_back(s->Current().first.Title);
      user_opened.push_back(s->User());
    };
  }

  // The last delay asked of the armed timer, or none while no timer is armed.
  std::optional<base::Duration> planned() {
    std::lock_guard lock(mu);
    if (!timer) return std::nullopt;
    return delays.back();
  }
  // The timer is disarmed before it fires, so a Reset made by the callback arms it again and is
  // not wiped out afterwards. ASSERT_NE only returns from this helper.
  void fire() {
    Timer* t = nullptr;
    {
      std::lock_guard lock(mu);
      t = timer;
      timer = nullptr;
    }
    ASSERT_NE(t, nullptr);
    t->Fire();
  }
  std::vector<std::string> openedTitles() {
    std::lock_guard lock(mu);
    return opened;
  }
  std::string file() { return (dir / "updater.json").string(); }

  std::filesystem::path dir;
  std::mutex mu;
  // The fake clock starts at day 0, 10:00.
  base::Time now = at(0, 10);
  Timer* timer = nullptr;
  std::vector<base::Duration> delays;
  std::function<void()> resume;
  std::vector<std::string> opened;
  std::vector<bool> user_opened;
  std::atomic<bool> enabled = true;
  std::atomic<int> relaunches = 0, checks = 0, installs = 0;
  std::string offered = "2.0.0";
  std::string notes = "# New\n\n- faster";
  std::string check_error;
  Gate* check_gate = nullptr;
  std::function<void()> during_check;  // run inside each check, before it answers
  Gate* install_gate = nullptr;
  // Shared by every Fakes in the process to keep their folders apart.
  static inline int counter = 0;
};

// The title of the view the current session shows; empty without one.
std::string title(updater& u) {
  auto s = u.current();
  return s ? s->Current().first.Title : "";
}

// Answers the current session's question.
void answer(updater& u, const frontend::Action& action, bool checked = false) {
  // Answers with the prompt of the view on screen, so the answer goes to the question currently
  // asked; with no session the assertion fails.
  auto s = u.current();
  ASSERT_TRUE(s);
  s->Respond(s->Current().first.Prompt, action, checked);
}

// The default English texts, with no overrides.
text en() { return newText("en", {}); }

class PluginTest : public ::testing::Test {
 protected:
  // Set-up in a test makes an updater active, and this forgets it before the next test.
  void TearDown() override { resetActiveUpdater(); }
  Fakes f;
  std::unique_ptr<updater> make(Options o = {}) { return std::make_unique<updater>(std::move(o), f.open(), f.hooks()); }
};

TEST_F(PluginTest, TwoClicksGiveOneSessionAndPromoteIt) {
  Gate gate;
  f.check_gate = &gate;
  auto u = make();
  // begin runs its session on the calling thread, so it goes on an updater thread to leave the
  // test free while the check waits at the gate.
  u->go([&] { u->begin(true); });
  ASSERT_TRUE(eventually([&] { return f.checks == 1; }));
  u->begin(true);  // the second click returns at once: it only fronts the window
  EXPECT_EQ(f.openedTitles().size(), 1u);
  gate.Open();
  ASSERT_TRUE(eventually([&] { return title(*u) == "A new version of Tavro is available!"; }));
  // Only one window opened, and it opened on the checking view.
  EXPECT_EQ(f.openedTitles(), std::vector<std::string>{en().Checking});
  EXPECT_EQ(f.checks, 1);
  answer(*u, "later");
  // After "later" the session ends; join waits for its thread before the test reads current().
  u->join();
  EXPECT_FALSE(u->current());
}

TEST_F(PluginTest, PromotionDuringABackgroundDownloadOffersTheRelaunch) {
  ASSERT_FALSE(base::WriteFile(f.file(), R"({"automaticDownloads":true})"));
  Gate gate;
  f.install_gate = &gate;
  auto u = make();
  u->go([&] { u->begin(false); });
  // With automaticDownloads stored, the automatic session goes straight to the download, held at
  // the gate halfway.
  ASSERT_TRUE(eventually([&] { return f.installs == 1 && title(*u) == en().Downloading; }));
  EXPECT_TRUE(f.openedTitles().empty()) << "an automatic download shows nothing";
  // The user's begin takes over the running session rather than starting a second check, so the
  // window opens on the download already under way.
  u->go([&] { u->begin(true); });
  ASSERT_TRUE(eventually([&] { return f.openedTitles().size() == 1; }));
  EXPECT_EQ(f.openedTitles()[0], en().Downloading);
  gate.Open();
  ASSERT_TRUE(eventually([&] { return title(*u) == en().Ready; }));
  answer(*u, "later");
  u->join();
  EXPECT_TRUE(u->installed());
  // "later" leaves the update installed and waiting, without a relaunch.
  EXPECT_EQ(f.relaunches, 0);
}

TEST_F(PluginTest, AutomaticInstallIsSilentAndTheMenuThenOffersTheRelaunch) {
  ASSERT_FALSE(base::WriteFile(f.file(), R"({"automaticDownloads":true})"));
  auto u = make();
  // Nothing is gated, so the automatic check and install finish on the test thread before begin
  // returns.
  u->begin(false);
  EXPECT_TRUE(u->installed());
  EXPECT_TRUE(f.openedTitles().empty());
  // Nothing more is planned while the update waits, and a timer's session is dropped.
  EXPECT_FALSE(u->timerPlanned());
  // A second automatic begin while the update waits runs no check.
  u->begin(false);
  EXPECT_EQ(f.checks, 1);

  u->go([&] { u->begin(true); });
  ASSERT_TRUE(eventually([&] { return title(*u) == en().Ready; }));
  EXPECT_EQ(f.checks, 1) << "the waiting update is offered without a check";
  answer(*u, "relaunch");
  u->join();
  EXPECT_EQ(f.relaunches, 1);
  // A vetoed quit leaves the update waiting: the next click offers it again.
  EXPECT_TRUE(u->installed());
  u->go([&] { u->begin(true); });
  ASSERT_TRUE(eventually([&] { return title(*u) == en().Ready; }));
  answer(*u, "later");
  u->join();
  EXPECT_EQ(f.relaunches, 1);
}

TEST_F(PluginTest, SkippedVersionSilencesOnlyAutomaticChecks) {
  // The stored skipped version equals the offered one, so the automatic check finds it and shows
  // nothing.
  ASSERT_FALSE(base::WriteFile(f.file(), R"({"skippedVersion":"2.0.0"})"));
  auto u = make();
  u->begin(false);
  EXPECT_TRUE(f.openedTitles().empty());
  EXPECT_EQ(f.checks, 1);

  f.offered = "2.1.0";
  u->go([&] { u->begin(true); });
  // The view with a checkbox is the offer, and the checkbox holds the automatic-downloads choice.
  ASSERT_TRUE(eventually([&] { return u->current() && u->current()->Current().first.Checkbox; }));
  // "skip" with the box ticked stores both the skipped version and automatic downloads.
  answer(*u, "skip", true);
  u->join();
  EXPECT_EQ(u->stored().SkippedVersion, "2.1.0");
  EXPECT_TRUE(u->stored().AutomaticDownloads);
}

TEST_F(PluginTest, AnswersToTheOffer) {
  struct Row {
    std::string label;
    std::function<void(updater&)> act;
    std::optional<std::string> file;  // none: never written
    int installs;
  };
  std::vector<Row> rows = {
      {"closing stores nothing", [](updater& u) { u.current()->cancel(); }, std::nullopt, 0},
      {"later stores only the checkbox", [](updater& u) { answer(u, "later", true); },
       R"({"automaticDownloads":true,"lastCheck":"2026-01-01T10:00:00Z"})", 0},
      {"install downloads", [](updater& u) { answer(u, "install"); }, R"({"lastCheck":"2026-01-01T10:00:00Z"})", 1},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Each row has its own Fakes, so no row reads a file another row wrote.
    Fakes fakes;
    auto u = std::make_unique<updater>(Options{}, fakes.open(), fakes.hooks());
    u->go([&] { u->begin(true); });
    ASSERT_TRUE(eventually([&] { return u->current() && u->current()->Current().first.Checkbox; }));
    // The check itself was recorded before the offer.
    ASSERT_FALSE(base::Remove(fakes.file()));
    r.act(*u);
    // After an install the session still asks about the relaunch; "later" lets it end.
    if (r.installs > 0) {
      ASSERT_TRUE(eventually([&] { return title(*u) == en().Ready; }));
      answer(*u, "later");
    }
    u->join();
    base::Result<std::string> got = base::ReadFile(fakes.file());
    // The file was removed after the check, so anything read here was written by the answer.
    if (r.file) {
      ASSERT_TRUE(got);
      EXPECT_EQ(*got, *r.file);
    } else {
      EXPECT_FALSE(got);
    }
    EXPECT_EQ(fakes.installs, r.installs);
  }
}

TEST_F(PluginTest, CancelDuringTheDownloadEndsSilentlyWithTheCheckRecorded) {
  Gate gate;
  f.install_gate = &gate;
  auto u = make();
  u->go([&] { u->begin(true); });
  ASSERT_TRUE(eventually([&] { return u->current() && u->current()->Current().first.Checkbox; }));
  answer(*u, "install");
  ASSERT_TRUE(eventually([&] {
    auto s = u->current();
    // 0.5 is the fake install's half report, made just before it waits at the gate.
    return s && s->Current().first.Progress == 0.5;
  }));
  // Cancel ends the install's context, so the gate's Wait returns false and the install returns a
  // cancel.
  answer(*u, "cancel");
  u->join();
  EXPECT_FALSE(u->installed());
  // The check's time, stored before the offer, survives the canceled download.
  EXPECT_EQ(u->stored().LastCheck, at(0, 10));
}

TEST_F(PluginTest, ScheduleAfterFailureSuccessAndRelaunch) {
  auto u = make();
  u->start();
  ASSERT_EQ(f.planned(), 10s) << "every launch checks 10 seconds after start";
  // 10:00: the check fails; retried at 11:00.
  f.check_error = "offline";
  // The check fails at 10:00 with no earlier check, so the next one is one hour after the failure.
  f.fire();
  u->join();
  EXPECT_EQ(f.planned(), 1h);
  // 11:00: success plans 11:00 the next day.
  f.check_error.clear();
  f.offered.clear();
  f.now = at(0, 11);
  // A success at 11:00 plans the next check one 24 h interval later.
  f.fire();
  u->join();
  EXPECT_EQ(f.planned(), 24h);
  EXPECT_EQ(u->stored().LastCheck, at(0, 11));
  // A wake from sleep re-plans from the clock.
  f.now = at(0, 23);
  ASSERT_TRUE(f.resume);
  // At 23:00 the check due at 11:00 the next day is 12 h away.
  f.resume();
  u->join();
  EXPECT_EQ(f.planned(), 12h);
  // The next process checks 10 seconds after its start whatever the last check.
  u.reset();
  Fakes g;
  ASSERT_FALSE(base::WriteFile(g.file(), R"({"lastCheck":"2026-01-01T11:00:00Z"})"));
  updater next(Options{}, g.open(), g.hooks());
  next.start();
  EXPECT_EQ(g.planned(), 10s);
}

// A server that accepts and never answers: an automatic check fails at
// the limit and is retried as a failed check is; a check the user sees
// waits, and keeps its cancel.
TEST_F(PluginTest, ASilentServerFailsOnlyAnAutomaticCheck) {
  Gate silent;  // never opened
  f.check_gate = &silent;
  auto u = make();
  u->start();
  ASSERT_EQ(f.planned(), 10s);
  // The check blocks at a gate that never opens, so the timer is fired from an updater thread.
  u->go([&] { f.fire(); });
  // While the automatic check waits, the updater arms the timer for the silent limit.
  ASSERT_TRUE(eventually([&] { return f.checks == 1 && f.planned() == kSilentCheckLimit; }));
  // Firing the limit ends the check as a failure, so no last check is stored and the retry comes
  // an hour later.
  f.fire();  // the limit passes
  u->join();
  EXPECT_EQ(f.planned(), 1h) << "retried on the failed-check schedule";
  EXPECT_EQ(u->stored().LastCheck, base::Time());
  EXPECT_TRUE(f.openedTitles().empty());

  // Taken over by the user before the limit: the limit no longer ends it.
  Gate late;
  f.check_gate = &late;
  u->go([&] { f.fire(); });
  ASSERT_TRUE(eventually([&] { return f.checks == 2 && f.planned() == kSilentCheckLimit; }));
  u->go([&] { u->begin(true); });
  ASSERT_TRUE(eventually([&] { return f.openedTitles().size() == 1; }));
  // This fires the limit timer armed for the second check. The user took the session over first,
  // so it is still checking afterwards.
  f.fire();
  EXPECT_EQ(title(*u), en().Checking);
  late.Open();
  ASSERT_TRUE(eventually([&] { return title(*u) == "A new version of Tavro is available!"; }));
  answer(*u, "later");
  u->join();

  // The user's own check sets no limit; its cancel ends it.
  Gate never;
  f.check_gate = &never;
  u->go([&] { u->begin(true); });
  ASSERT_TRUE(eventually([&] { return f.checks == 3; }));
  // A check the user started arms no limit timer.
  EXPECT_EQ(f.planned(), std::nullopt);
  u->current()->cancel();
  u->join();
  EXPECT_FALSE(u->current());
}

// The limit passes just as the server answers: the answer came, and it is
// the check's outcome, as it would be a moment earlier.
TEST_F(PluginTest, AnAnswerAsTheLimitPassesIsTheOutcome) {
  // Runs inside the fake check before it answers. It fires the limit timer while the answer is
  // still inside the hook.
  f.during_check = [&] {
    ASSERT_EQ(f.planned(), kSilentCheckLimit);
    f.fire();  // the limit, while the answer is on its way back
  };
  f.offered = "";
  auto u = make();
  u->start();
  u->go([&] { f.fire(); });
  u->join();
  EXPECT_EQ(f.checks, 1);
  // The answer wins over the limit: the check counts as a success at the clock's 10:00.
  EXPECT_EQ(u->stored().LastCheck, at(0, 10)) << "recorded as a check that succeeded";
  EXPECT_EQ(f.planned(), 24h) << "planned on the successful-check schedule";

  f.offered = "2.0.0";
  u->go([&] { f.fire(); });
  ASSERT_TRUE(eventually([&] { return f.checks == 2 && title(*u) != en().Checking; }));
  EXPECT_EQ(title(*u), "A new version of Tavro is available!") << "offered as any release found";
  // The window opens straight on the offer, never on the checking view.
  EXPECT_EQ(f.openedTitles(), std::vector<std::string>{"A new version of Tavro is available!"});
  // Answers only if a session is still showing, so the join below cannot hang on an open offer.
  if (u->current()) answer(*u, "later");
  u->join();
}

TEST_F(PluginTest, NextCheck) {
  struct Row {
    std::string label;
    base::Time last, failed;
    base::Duration interval;
    base::Time now, want;
  };
  base::Duration forever = base::Duration::max();
  // Row 3 expects at(1, 9), one interval after the last check, which is later than an hour after
  // the failure. Row 4 expects at(0, 11), an hour after the failure, because the interval after
  // the last check passed days ago. A last check after now counts from now: at(0, 10) plus 24 h is
  // at(1, 10).
  std::vector<Row> rows = {
      {"no check yet", {}, {}, 24h, at(0, 10), base::Time().Add(24h)},
      {"a success", at(0, 11), {}, 24h, at(0, 12), at(1, 11)},
      {"a failure retries within the hour", at(0, 9), at(0, 10), 24h, at(0, 10), at(1, 9)},
      {"a failure long after the last check", at(-3, 9), at(0, 10), 24h, at(0, 10), at(0, 11)},
      {"a short interval retries after it", at(0, 9), at(0, 10), 30min, at(0, 10), at(0, 10).Add(30min)},
      {"a last check in the future", at(5, 0), {}, 24h, at(0, 10), at(1, 10)},
      {"a huge interval saturates", at(0, 9), {}, forever, at(0, 10), at(0, 9).Add(forever)},
      {"a huge interval after a failure", at(0, 9), at(0, 10), forever, at(0, 10), at(0, 9).Add(forever)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    base::Time got = nextCheck(r.last, r.failed, r.interval, r.now);
    EXPECT_EQ(got, r.want);
    // Whatever the row, the result is never earlier than the earlier of the last check and now.
    EXPECT_GE(got, r.last > r.now ? r.now : r.last);
  }
}

TEST_F(PluginTest, FutureLastCheckPlansOneIntervalFromNow) {
  // The stored last check lies later than the fake clock.
  ASSERT_FALSE(base::WriteFile(f.file(), R"({"lastCheck":"2026-03-01T00:00:00Z"})"));
  f.offered.clear();
  auto u = make();
  u->start();
  // The clock was set back; a failed check records no new last check, and
  // the next one is one interval after now.
  f.check_error = "offline";
  // The failed check stores no last check, and the next one still comes one interval after now,
  // not the hour after the failure.
  f.fire();
  u->join();
  EXPECT_EQ(f.planned(), 24h);
  f.check_error.clear();
  f.now = at(0, 11);
  f.fire();
  u->join();
  EXPECT_EQ(f.planned(), 24h);
}

TEST_F(PluginTest, HugeIntervalPlansWithoutOverflow) {
  // An interval of Duration::max must plan a very long delay rather than wrap around to a short or
  // negative one.
  auto u = make({.Interval = base::Duration::max()});
  f.offered.clear();
  u->start();
  f.fire();
  u->join();
  ASSERT_TRUE(f.planned());
  EXPECT_GT(*f.planned(), 24h * 365 * 100);
}

TEST_F(PluginTest, DevelopmentBuildShowsUnavailableAndNeverChecks) {
  // With updates disabled, no timer is ever armed and the user's check shows the unavailable view.
  f.enabled = false;
  auto u = make();
  u->start();
  EXPECT_FALSE(f.planned());
  u->go([&] { u->begin(true); });
  ASSERT_TRUE(eventually([&] { return title(*u) == en().Unavailable; }));
  EXPECT_EQ(u->current()->Current().first.Message, en().DevelopmentBuild);
  answer(*u, "ok");
  u->join();
  EXPECT_EQ(f.checks, 0);
  EXPECT_FALSE(f.planned());
}

TEST_F(PluginTest, AutomaticChecksFollowTheStoredChoice) {
  struct Row {
    std::string label, file;
    bool disable, planned;
  };
  // A stored automaticChecks decides in both directions, whatever DisableAutomaticChecks says;
  // without one the option decides.
  std::vector<Row> rows = {{"default", "", false, true},
                           {"disabled by the program", "", true, false},
                           {"the user turned them on", R"({"automaticChecks":true})", true, true},
                           {"the user turned them off", R"({"automaticChecks":false})", false, false}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    Fakes g;
    if (!r.file.empty()) {
      ASSERT_FALSE(base::WriteFile(g.file(), r.file));
    }
    updater u(Options{.DisableAutomaticChecks = r.disable}, g.open(), g.hooks());
    u.start();
    EXPECT_EQ(g.planned().has_value(), r.planned);
  }
}

TEST_F(PluginTest, StateFile) {
  struct Row {
    std::string label;
    state s;
    std::string bytes;
  };
  std::vector<Row> rows = {
      {"empty", {}, "{}"},
      {"everything",
       {.AutomaticChecks = false,
        .AutomaticDownloads = true,
        .SkippedVersion = "2.0.0<b>",
        .LastCheck = base::Time::FromUnix(1767261600, 123456789, 3600)},
       R"({"automaticChecks":false,"automaticDownloads":true,"skippedVersion":"2.0.0\u003cb\u003e",)"
       R"("lastCheck":"2026-01-01T11:00:00.123456789+01:00"})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(marshalState(r.s), r.bytes);
    state back;
    EXPECT_FALSE(unmarshalState(r.bytes, back));
    EXPECT_EQ(back, r.s);
  }
  // A damaged file keeps what decoded.
  state s;
  // The wrong type for skippedVersion and the bad time make this an error, yet automaticDownloads,
  // decoded first, is kept.
  EXPECT_TRUE(unmarshalState(R"({"automaticDownloads":true,"skippedVersion":7,"lastCheck":"x"})", s));
  EXPECT_TRUE(s.AutomaticDownloads);
  state t;
  // A file cut off in the middle leaves the state at its defaults.
  EXPECT_TRUE(unmarshalState("{\"skippedVersion\":", t));
  EXPECT_EQ(t, state{});

  // Written whole, through "updater.json.tmp", as the plugin saves it.
  f.offered.clear();
  auto u = make();
  // No release is offered, so the automatic check stores only its time.
  u->begin(false);
  base::Result<std::string> got = base::ReadFile(f.file());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, R"({"lastCheck":"2026-01-01T10:00:00Z"})");
  EXPECT_FALSE(std::filesystem::exists(f.file() + ".tmp"));
}

TEST_F(PluginTest, UnreadableStateAndNoUserDataFolder) {
  ASSERT_FALSE(base::WriteFile(f.file(), "not json"));
  // A copy of the hooks taken before the user-data folder is replaced, so only v loses the folder.
  Hooks h = f.hooks();
  auto u = make();
  u->start();
  // An unreadable state file still plans the launch check.
  EXPECT_EQ(f.planned(), 10s);
  h.UserData = []() -> base::Result<std::string> { return std::unexpected(base::Error::New("no home")); };
  f.offered.clear();
  updater v(Options{}, f.open(), h);
  v.begin(false);
  EXPECT_FALSE(v.stored().LastCheck.IsZero()) << "kept in memory";
  // Without a folder, v writes nothing and the damaged file stays as it was.
  EXPECT_EQ(*base::ReadFile(f.file()), "not json");
}

TEST_F(PluginTest, ErrorsShowOnlyInSessionsTheUserSees) {
  f.check_error = "feed unreachable";
  auto u = make();
  // The failed automatic check opens no window.
  u->begin(false);
  EXPECT_TRUE(f.openedTitles().empty());
  u->go([&] { u->begin(true); });
  ASSERT_TRUE(eventually([&] { return title(*u) == en().Error; }));
  frontend::View v = u->current()->Current().first;
  EXPECT_EQ(v.Message, en().CheckError);
  // The error's own text becomes the view's detail under the generic message.
  EXPECT_EQ(v.Detail, "feed unreachable");
  answer(*u, "ok");
  u->join();
  f.check_error.clear();
  f.offered.clear();
  u->go([&] { u->begin(true); });
  ASSERT_TRUE(eventually([&] { return title(*u) == en().UpToDate; }));
  EXPECT_EQ(u->current()->Current().first.Message, "Tavro 1.0.0 is currently the newest version available.");
  answer(*u, "ok");
  u->join();
}

TEST_F(PluginTest, SetUpAndMisuse) {
  updater a(Options{}, f.open(), f.hooks());
  updater b(Options{}, f.open(), f.hooks());
  EXPECT_FALSE(a.setup());
  // A second set-up while another updater is active fails with ErrAnotherPlugin and leaves the
  // first active.
  EXPECT_TRUE(base::Is(b.setup(), ErrAnotherPlugin));
  EXPECT_EQ(activeUpdater(), &a);
  a.join();  // the start thread

  updater c(Options{.Strings = {{"de", Strings{.Progress = "%s"}}}}, f.open(), f.hooks());
  base::Error err = c.setup();
  ASSERT_TRUE(err);
  // A Progress format must take two strings, and the error names the language and the string at
  // fault.
  EXPECT_EQ(err.Text(), "strings of \"de\": Progress \"%s\" is not a format of 2 strings");

  std::shared_ptr<velk::MenuItem> item = MenuItem();
  EXPECT_EQ(item->Label, "Check for Updates…");
  // These updaters live on the stack and are destroyed when the test body ends, before TearDown,
  // so the active updater is forgotten here first.
  resetActiveUpdater();
}

TEST(PluginDeathTest, WithoutThePlugin) {
  resetActiveUpdater();
  // A regular expression, so the parentheses are escaped.
  const char* want = "updater: the plugin is not used: call velk.Use\\(updater.Plugin\\) before App.Run";
  // With no active updater, both calls abort with the same message.
  EXPECT_DEATH(CheckForUpdates(), want);
  EXPECT_DEATH(MenuItem(), want);
}

TEST(PluginValue, NameServiceAndLanguage) {
  Fakes f;
  // Puts the fakes in force, so the updater the plugin makes at set-up takes them.
  ScopedHooks hooks(f.hooks());
  velk::Plugin p = NewPlugin({.Language = "zh-Hans"}, f.open());
  EXPECT_EQ(p.Name, "updater");
  const velk::Service* svc = std::any_cast<velk::Service>(&p.Service);
  ASSERT_TRUE(svc) << "the page service is offered";
  std::vector<std::string> names;
  for (const auto& [name, m] : svc->Methods()) names.push_back(name);
  EXPECT_EQ(names, (std::vector<std::string>{"Fit", "Respond", "Watch"}));
  ASSERT_FALSE(p.Setup());
  updater* u = activeUpdater();
  ASSERT_TRUE(u);
  // The "zh-Hans" language option picks the Chinese texts, and the interval defaults to 24 h.
  EXPECT_EQ(u->txt().MenuItem, "检查更新…");
  EXPECT_EQ(u->options().Interval, 24h);
  u->join();  // the start it ran works with this test's fakes
  resetActiveUpdater();
}

}  // namespace
}  // namespace velk::updater
