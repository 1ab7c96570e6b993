// The live link as the window sees it: every result a background operation
// posts through the link asks the window for a frame as it is posted, and a
// read asks for one only when it changed what is shown.
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/apptest/view.h"
#include "app/live.h"
#include "app/model/model.h"
#include "velk/modules.h"
#include "velk/plugins/terminal/terminal.h"

namespace app {
namespace {

// A team of two online Members, the same at every read.
session::Snapshot stillTeam() {
  session::Snapshot s;
  s.Config.Project = "demo";
  s.Config.Members = {team::Member{.ID = "lead", .Name = "项目协调", .Agent = "claude"},
                      team::Member{.ID = "dev", .Name = "开发", .Parent = "lead", .Agent = "claude"}};
  s.Workspace = "ws-1";
  s.Members = {session::MemberStatus{.ID = "lead", .Name = "项目协调", .Kind = "claude", .Status = "idle", .InConfig = true},
               session::MemberStatus{.ID = "dev", .Name = "开发", .Kind = "claude", .Status = "idle", .InConfig = true}};
  s.Sessions["lead"] = session::Seen{.Terminal = "term-1"};
  s.Sessions["dev"] = session::Seen{.Terminal = "term-2"};
  return s;
}

base::Error refused() { return base::Error::New("拒绝了"); }

// Every engine operation a user starts answers at once, changing nothing:
// only the posted result can show that it ended.
Engine stillEngine() {
  Engine e;
  e.TakeSnapshot = [](const base::Context&, const session::Project&, const session::Env&)
      -> base::Result<session::Snapshot> { return stillTeam(); };
  e.Send = [](auto&&...) { return task::UpdateResult{.Err = refused()}; };
  e.Cancel = [](auto&&...) { return task::UpdateResult{.Err = refused()}; };
  e.Approve = [](const base::Context&, const session::Project&, const session::Env&, std::string_view,
                 const session::Progress& progress) {
    progress(session::Result{.Member = "dev"});
    return session::ApproveResult{.Err = refused()};
  };
  e.Reject = [](auto&&...) { return proposal::UpdateResult{.Err = refused()}; };
  e.Compact = [](auto&&...) -> base::Result<std::string> { return std::string("已送入压缩命令"); };
  e.Rotate = [](const base::Context&, const session::Project&, const session::Env&, std::string_view, bool,
                const session::StepProgress& progress) {
    progress(session::Step{.What = "交接", .Done = true});
    return session::RotateResult{.Err = refused()};
  };
  e.UpTeam = [](const base::Context&, const session::Project&, const session::Env&,
                const session::Progress& progress) {
    progress(session::Result{.Member = "dev"});
    return session::UpTeamResult{.Err = refused()};
  };
  e.Down = [](auto&&...) { return session::DownResult{.Err = refused()}; };
  e.SummonSteward = [](auto&&...) { return session::Summoned{.Started = true}; };
  return e;
}

// Each result posted through the link asks the window for a frame as it is
// posted, before anything draws: with the team still, nothing else would
// show it. A read that brings the same team asks for none.
TEST(Live, EveryPostedResultAsksForAFrame) {
  apptest::TestLoop loop;
  std::shared_ptr<App> st = newApp(model::Team{}, "");
  const base::Time at = base::Time::FromUnix(1'800'000'000, 0);
  st->now = [at] { return at; };
  st->sampled = at;
  st->engine = stillEngine();
  // The link reads on threads of its own: the test waits for the
  // operations' threads only. Its thread reads once, then waits for the end.
  Threads reader;
  st->live = newLive(session::Project{.Dir = "/nonexistent", .ID = "x"}, session::Env{}, st->engine, reader);
  st->live->pause = [](const base::Context& ctx, base::Duration) { ctx.Wait(); };
  // An attach client that ends: the emulator stand-in runs a command in
  // its place (CTest points to it).
  const base::Error standin = apptest::UseStandin();
  int frames = 0;
  // However the test ends, the link's thread ends before what it uses.
  struct Join {
    std::shared_ptr<App> a;
    Threads reader;
    ~Join() {
      a->close();
      a->threads.waitIdle();
      reader.waitIdle();
    }
  } join{st, reader};
  st->begin([&frames] { ++frames; }, &loop.loop);
  // The first read shows the team.
  for (int i = 0; i < 2000 && !st->loaded; ++i) {
    st->threads.waitIdle();
    loop.loop.Drain();
    if (!st->loaded) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  ASSERT_TRUE(st->loaded);
  ASSERT_EQ(st->team.Members.size(), 2u);
  const model::Proposal p{.ID = "P1", .From = "lead"};

  struct Row {
    std::string name;
    std::function<void(App&)> act;          // on the main thread
    std::function<bool(const App&)> shown;  // once the results ran
    bool asks = true;                       // a frame is asked for
    bool terminal = false;                  // needs the emulator stand-in
  };
  const Row rows[] = {
      {"a Todo refused", [](App& a) { a.send("做登录页"); },
       [](const App& a) { return !a.sending && a.failed && a.notice == "拒绝了"; }},
      {"a withdrawal refused", [](App& a) { a.withdraw("T1"); },
       [](const App& a) { return a.cancelling.empty() && a.notice == "拒绝了"; }},
      {"an approval, its progress and its failure", [&p](App& a) { a.approve(p); },
       [](const App& a) { return !a.reply && a.reviewNote == "拒绝了"; }},
      {"a rejection refused", [&p](App& a) { a.reject(p, ""); },
       [](const App& a) { return !a.reply && a.reviewNote == "拒绝了"; }},
      {"bringing the team online", [](App& a) { a.bringUp(false); },
       [](const App& a) { return a.upping && a.upping->done && a.upping->results.size() == 1; }},
      {"taking the team down", [](App& a) { a.takeDown(false); },
       [](const App& a) { return !a.down.going && a.down.why == "拒绝了"; }},
      {"a compaction", [](App& a) { a.compact(a.team.Members[1]); },
       [](const App& a) { return a.compacted && !a.compacted->pending && a.compacted->text == "已送入压缩命令"; }},
      {"a rotation and its steps", [](App& a) { a.rotate(a.team.Members[1], false); },
       [](const App& a) {
         auto it = a.rotations.find("dev");
         return it != a.rotations.end() && it->second.done && it->second.steps.size() == 1;
       }},
      {"summoning the steward", [](App& a) { a.summonSteward(); },
       [](const App& a) { return !a.summoning && a.stewardNote == "值守已启动，下一次刷新后显示它的巡查"; }},
      {"a reminder that could not be shown",
       [](App& a) {
         a.desktop([](const velk::NotificationOptions&) { return refused(); })(velk::NotificationOptions{.ID = "x/r"});
       },
       [](const App& a) { return a.reminders.err.Text() == "拒绝了"; }},
      {"an attach client that ended",
       [](App& a) {
         a.startTerminal = [](velk::terminal::Options o) {
           o.Command = {"/bin/sh", "-c", "exit 3"};
           return velk::terminal::New(std::move(o));
         };
         a.connect(a.team.Members[1], false, false);
       },
       [](const App& a) {
         return a.attached && a.attached->ended && a.attached->closed &&
                a.attached->detail.starts_with("tavro terminal attach 退出");
       },
       true, true},
      {"a failed attachment retried by a read of the same team",
       [](App& a) {
         auto ended = std::make_shared<Attachment>();
         ended->member = "dev", ended->terminal = "term-2", ended->n = ++a.attaches;
         ended->ended = true, ended->detail = "tavro terminal attach 退出（退出码 1）";
         a.attached = ended;
         a.threads.Go([l = a.live] { l->refresh(); });
       },
       [](const App& a) { return a.attached && a.attached->retried && a.attached->n == a.attaches; }},
      {"a read of the same team", [](App& a) { a.threads.Go([l = a.live] { l->refresh(); }); },
       [](const App& a) { return a.loaded && !a.refreshErr; }, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    if (r.terminal && standin) {
      std::printf("skipped: %s\n", standin.Text().c_str());
      continue;
    }
    st->startTerminal = [](velk::terminal::Options) -> base::Result<std::shared_ptr<velk::terminal::Terminal>> {
      return std::unexpected(base::Error::New("terminal: 没有终端库"));
    };
    st->notice.clear(), st->failed = false, st->reviewNote.clear(), st->stewardNote.clear();
    st->reminders.err = {};
    st->upping.reset(), st->down = {}, st->compacted.reset(), st->rotations.clear();
    const int before = frames;
    r.act(*st);
    // The results run as the main-thread queue hands them over; some start
    // one more read. A terminal's child ends on a thread of its own.
    for (int i = 0; i < 2000 && !r.shown(*st); ++i) {
      st->threads.waitIdle();
      loop.loop.Drain();
      if (!r.shown(*st)) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    for (int i = 0; i < 3; ++i) {
      st->threads.waitIdle();
      loop.loop.Drain();
    }
    EXPECT_TRUE(r.shown(*st));
    if (r.asks) {
      EXPECT_GT(frames, before) << "nothing asked the window to show the result";
    } else {
      EXPECT_EQ(frames, before);
    }
  }
}

}  // namespace
}  // namespace app
