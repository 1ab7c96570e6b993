// The team snapshot the application's live link reads every 2 s: a team of
// 10 Members online in the in-process stand-in server, 200 task records and
// 50 proposals in the team folder. The stand-in answers at once, so the
// figure is the engine's own work: reading and decoding the team folder,
// building the rows and the write-back check.

#include <stdlib.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "base/file.h"
#include "internal/proposal/proposal.h"
#include "internal/session/deliver.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/session/snapshot.h"
#include "internal/session/state.h"
#include "internal/task/task.h"
#include "internal/tavro/tavrotest/fake.h"
#include "internal/team/team.h"
#include "online_team.h"

namespace {

// Builds a template under the system temp folder ending in six X's; mkdtemp fills them in place in
// the string's buffer and creates the folder, so the returned string is that folder's path.
// Failure aborts the run.
std::string tempDir(const char* name) {
  std::string tmpl = (std::filesystem::temp_directory_path() / (std::string(name) + "_XXXXXX")).string();
  if (!::mkdtemp(tmpl.data())) std::abort();
  return tmpl;
}

// Any error prints its text to stderr and aborts, so a benchmark never runs on a half-built team
// folder.
void check(const base::Error& err) {
  if (err) {
    fprintf(stderr, "snapshot_bench: %s\n", err.Text().c_str());
    std::abort();
  }
}

struct Team {
  // Members must be at least 2, since task recipients are picked modulo members - 1.
  Team(int members, int tasks, int proposals) {
    p = session::Open(tempDir("snapshot_bench")).value();
    check(base::MkdirAll(p.teamDir()));
    fake = std::make_shared<tavro::tavrotest::Fake>();
    env.Tavro = fake;
    env.Getenv = [](std::string_view) { return std::string(); };
    // The clock and sleeps go through the fake, so time comes from the fake and not the wall
    // clock.
    env.Now = [f = fake.get()] { return f->Now(); };
    env.Sleep = [f = fake.get()](base::Duration d) { f->Sleep(d); };

    team::Config cfg;
    cfg.Project = "shop";
    for (int i = 0; i < members; ++i) {
      team::Member m;
      // Member 0 is the root "lead" and every other member's parent; agents cycle by index, so
      // lead gets claude, m1 codex, m2 pi, m3 claude.
      m.ID = i == 0 ? "lead" : "m" + std::to_string(i);
      m.Name = "成员" + std::to_string(i);
      m.Parent = i == 0 ? "" : "lead";
      m.Instructions = "负责模块 " + std::to_string(i) + " 的实现、测试和文档。";
      m.Agent = i % 3 == 0 ? "claude" : (i % 3 == 1 ? "codex" : "pi");
      cfg.Members.push_back(m);
    }
    check(team::Save(p.teamPath("team.json"), cfg));

    check(bench::BringOnline(*fake, p, cfg));

    task::Store ts(p.teamDir());
    const base::Time sent = base::Time::FromUnix(1767196800, 0, 8 * 3600);
    for (int i = 1; i <= tasks; ++i) {
      task::Record r;
      r.ID = "T" + std::to_string(i);
      // Every fourth task (T4, T8, …) has an empty sender.
      r.From = i % 4 ? "lead" : "";
      // Recipients skip the lead: with 10 members, T5 goes to 1 + 5 % 9 = member 6, "m6".
      r.To = cfg.Members[static_cast<size_t>(1 + i % (members - 1))].ID;
      r.Task = "## 要求\n把登录页的错误提示改成中文，并补上单元测试。\n\n## 期望交付\n代码和测试\n\n## 验收条件\n所有测试通过";
      r.Sent = sent.Add(std::chrono::minutes(i));
      r.Delivery = "sent";
      // With 200 tasks and 10 members, T1 to T189 are returned; the last 11 stay open.
      if (i < tasks - members) {
        r.Result = "已完成，见提交 abc123。";
        r.Returned = sent.Add(std::chrono::minutes(i + 30));
        r.Notice = "sent";
      }
      check(ts.Put(r));
    }

    proposal::Store ps(p.teamDir());
    for (int i = 1; i <= proposals; ++i) {
      proposal::Record r;
      r.ID = "P" + std::to_string(i);
      r.From = "lead";
      r.Reason = "需要一名专职测试";
      // Each proposal carries a full copy of the member list.
      r.Members = cfg.Members;
      r.Base = std::string(64, 'a');
      r.Changes = {{.Kind = "added", .Member = "qa", .Name = "测试"}};
      r.Submitted = sent.Add(std::chrono::hours(i));
      // Only the last proposal is pending; the rest are rejected.
      r.Status = i == proposals ? "pending" : "rejected";
      r.Notice = "sent";
      check(ps.Put(r));
    }
  }
  ~Team() { std::filesystem::remove_all(p.Dir); }

  session::Project p;
  std::shared_ptr<tavro::tavrotest::Fake> fake;
  session::Env env;
};

void BM_Snapshot(benchmark::State& state) {
  // The team is fixed at 10 members; the two arguments are the task and proposal counts.
  Team t(10, static_cast<int>(state.range(0)), static_cast<int>(state.range(1)));
  const base::Context ctx = base::Background();
  for (auto _ : state) {
    base::Result<session::Snapshot> s = session::TakeSnapshot(ctx, t.p, t.env);
    if (!s) check(s.error());
    benchmark::DoNotOptimize(s);
    t.fake->ClearCalls();  // the stand-in's call log would grow without end
  }
}
// Each pair is (tasks, proposals).
BENCHMARK(BM_Snapshot)->Args({200, 0})->Args({200, 50})->Args({500, 50})->Unit(benchmark::kMillisecond);

}  // namespace
