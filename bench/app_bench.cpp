// The live link's own work per read beside the engine read it follows: a team
// of 10 Members online in the in-process stand-in server, 500 task records in
// delegation chains (a Todo to the lead, the lead to a Member, that Member to
// its own child) and 100,000 token-usage ledger records.
//
//   BM_App_ReadTally       usage::Book catch-up and totals (model::Read), then
//                          App::take: FromSnapshot, withUsage, the samples
//   BM_App_EngineSnapshot  session::TakeSnapshot of the same team
//
// Goal: ReadTally costs no more than EngineSnapshot (the printed ratio,
// engine time / link time, at least 1). The allocations of Read and of take
// per read are reported as counters.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <benchmark/benchmark.h>

#include "alloc_count.h"
#include "app/app.h"
#include "app/model/model.h"
#include "base/file.h"
#include "internal/session/deliver.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/session/snapshot.h"
#include "internal/session/state.h"
#include "internal/task/task.h"
#include "internal/tavro/tavrotest/fake.h"
#include "internal/team/team.h"
#include "internal/usage/usage.h"
#include "online_team.h"
#include "ratios.h"

namespace {

constexpr int kMembers = 10;
constexpr int kTasks = 500;
constexpr int kLedger = 100000;

void check(const base::Error& err) {
  if (err) {
    std::fprintf(stderr, "app_bench: %s\n", err.Text().c_str());
    std::abort();
  }
}

struct Team {
  Team() {
    std::string tmpl = (std::filesystem::temp_directory_path() / "app_bench_XXXXXX").string();
    if (!::mkdtemp(tmpl.data())) std::abort();
    p = session::Open(tmpl).value();
    check(base::MkdirAll(p.teamDir()));
    fake = std::make_shared<tavro::tavrotest::Fake>();
    env.Tavro = fake;
    env.Getenv = [](std::string_view) { return std::string(); };
    env.Now = [f = fake.get()] { return f->Now(); };
    env.Sleep = [f = fake.get()](base::Duration d) { f->Sleep(d); };

    // lead; m1..m3 under the lead; m4..m9 under m1..m3.
    team::Config cfg;
    cfg.Project = "shop";
    for (int i = 0; i < kMembers; ++i) {
      team::Member m;
      m.ID = i == 0 ? "lead" : "m" + std::to_string(i);
      m.Name = "成员" + std::to_string(i);
      m.Parent = i == 0 ? "" : (i <= 3 ? "lead" : "m" + std::to_string(1 + (i - 4) % 3));
      m.Instructions = "负责模块 " + std::to_string(i) + " 的实现、测试和文档。";
      m.Agent = i % 3 == 0 ? "claude" : (i % 3 == 1 ? "codex" : "pi");
      cfg.Members.push_back(m);
    }
    check(team::Save(p.teamPath("team.json"), cfg));

    check(bench::BringOnline(*fake, p, cfg));

    // Chains of three: a Todo to the lead, the lead to mX (1..3), mX to its child.
    task::Store ts(p.teamDir());
    now = fake->Now();
    const base::Time start = now.Add(-std::chrono::minutes(kTasks * 2));
    for (int i = 1; i <= kTasks; ++i) {
      const int link = (i - 1) % 3;
      const int chain = (i - 1) / 3;
      const int mid = 1 + chain % 3;
      task::Record r;
      r.ID = "T" + std::to_string(i);
      r.From = link == 0 ? "" : (link == 1 ? "lead" : "m" + std::to_string(mid));
      r.To = link == 0 ? "lead" : (link == 1 ? "m" + std::to_string(mid) : "m" + std::to_string(mid + 3));
      r.Task = "## 要求\n把登录页的错误提示改成中文，并补上单元测试。\n\n## 期望交付\n代码和测试\n\n## 验收条件\n所有测试通过";
      r.Sent = start.Add(std::chrono::minutes(chain * 6 + link));
      r.Delivery = "sent";
      if (i < kTasks - kMembers) {
        r.Result = "已完成，见提交 abc123。";
        r.Returned = start.Add(std::chrono::minutes(chain * 6 + 5 - link));
        r.Notice = "sent";
      }
      check(ts.Put(r));
    }

    // The ledgers, spread over the same stretch of time.
    usage::Ledger ledger{p.teamPath("usage")};
    for (int m = 0; m < kMembers; ++m) {
      const std::string id = cfg.Members[static_cast<size_t>(m)].ID;
      std::vector<usage::Record> recs;
      const int n = kLedger / kMembers;
      for (int j = 0; j < n; ++j) {
        usage::Record r;
        r.At = start.Add(std::chrono::seconds(j * (kTasks * 120 / n)));
        r.Kind = cfg.Members[static_cast<size_t>(m)].Agent;
        r.Session = "s-" + id;
        r.Request = std::to_string(j);
        r.Input = 100 + j % 17;
        r.Output = 50 + j % 13;
        r.CacheRead = 1000 + j % 101;
        r.CacheWrite = j % 7;
        recs.push_back(std::move(r));
      }
      check(ledger.Append(id, recs));
    }
  }
  ~Team() { std::filesystem::remove_all(p.Dir); }

  session::Project p;
  std::shared_ptr<tavro::tavrotest::Fake> fake;
  session::Env env;
  base::Time now;
};

Team& team() {
  static Team t;
  return t;
}

void BM_App_ReadTally(benchmark::State& state) {
  Team& t = team();
  const base::Result<session::Snapshot> snap = session::TakeSnapshot(base::Background(), t.p, t.env);
  if (!snap) check(snap.error());
  t.fake->ClearCalls();
  // As a link that already caught up: each read finds its ledgers unchanged.
  static usage::Book book(usage::Ledger{t.p.teamPath("usage")});
  (void)app::model::Read(book, *snap, t.now);
  std::shared_ptr<app::App> a = app::newApp(app::model::Team{.Project = "shop", .Dir = t.p.Dir}, "");
  a->now = [&t] { return t.now; };
  a->sampled = t.now;
  std::int64_t read_allocs = 0, take_allocs = 0, reads = 0;
  for (auto _ : state) {
    const std::int64_t before = benchalloc::allocations.load();
    app::model::TeamUsage u = app::model::Read(book, *snap, t.now);
    const std::int64_t mid = benchalloc::allocations.load();
    a->take(&*snap, u, {});
    take_allocs += benchalloc::allocations.load() - mid;
    read_allocs += mid - before;
    ++reads;
    benchmark::DoNotOptimize(a->team);
  }
  if (a->team.Members.size() != kMembers || a->team.Tasks.size() != kTasks) std::abort();
  state.counters["read_allocs"] = static_cast<double>(read_allocs) / static_cast<double>(std::max<std::int64_t>(reads, 1));
  state.counters["take_allocs"] = static_cast<double>(take_allocs) / static_cast<double>(std::max<std::int64_t>(reads, 1));
}
BENCHMARK(BM_App_ReadTally)->Unit(benchmark::kMillisecond);

void BM_App_EngineSnapshot(benchmark::State& state) {
  Team& t = team();
  const base::Context ctx = base::Background();
  for (auto _ : state) {
    base::Result<session::Snapshot> s = session::TakeSnapshot(ctx, t.p, t.env);
    if (!s) check(s.error());
    benchmark::DoNotOptimize(s);
    t.fake->ClearCalls();  // the stand-in's call log would grow without end
  }
}
BENCHMARK(BM_App_EngineSnapshot)->Unit(benchmark::kMillisecond);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    line("\nengine read time / the link's own work (goal: at least 1)\n");
    ratioLine("EngineSnapshot / ReadTally", "BM_App_EngineSnapshot", "BM_App_ReadTally");
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
