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
//
// The main view of that team in a headless window of 1440 × 900, reduced
// motion, settled:
//
//   BM_App_MainViewSteady    a whole steady frame: build, layout, paint and
//                            software present
//   BM_App_Toolkit10k        the toolkit's 10,000-element view of ui_bench in
//                            the same window
//   BM_App_RefreshToPixels   App::take of a changed snapshot, then the frame
//   BM_App_HourOfActivity    1,800 reads 2 s apart on the stand-in's clock over
//                            a changing team, a frame after each; the heap in
//                            use after 10 and after 60 minutes
//
//   BM_App_RecordsPanel2000  the records list of 2,000 tasks and 50 proposals
//                            open beside the canvas, steady
//
// Goals: the steady frame and the records panel's frame each within 2× of
// the toolkit's 10k frame with no allocation; refresh to pixels within 3× of the steady frame; less than
// 256 KiB of heap growth over the last 50 minutes.
//
//   BM_App_RemindPass     one reminder pass over a 30-Member team whose three
//                         blocked Members were announced already (nothing new
//                         is due); allocations per pass as a counter
//   BM_App_ListProjects   the switcher's search over 50 recent folders and
//                         the in-process stand-in server
//
// Goals: the pass at most 2 % of the steady frame with no allocation; the
// search within 5 ms.
// The same window with a side panel or the composer open:
//
//   BM_App_MemberPanelSteady  a steady frame with a Member's panel open (its
//                             recent tasks, usage, current task and terminal
//                             area)
//   BM_App_ComposerKeystroke  a key typed into the open composer holding a
//                             2,000-character draft, through to the next
//                             presented frame (characters in turn, the draft
//                             put back every 64 keys outside the timing)
//   BM_App_ComposerSteady     a steady frame with that composer open and
//                             focused, nothing typed: what of a keystroke is
//                             the open composer's and what the key's
//
// Goals: the panel frame within 1.5× of the steady frame with no allocation;
// a keystroke within 1.2× of the steady frame.
//
//   BM_App_AppearanceThemes/N  a steady frame with the appearance panel open
//                              on its themes tab, all themes listed: the six
//                              built-in ones and Ghostty-made ones up to 623,
//                              then 10,000
//
// Goals: within 1.2× of the steady frame, and flat (within ±15 %) from 623 to
// 10,000 themes: the list builds only the rows in view.
//
// The same window on a display of 60 ticks a second (the virtual clock moved
// on tick by tick, timers firing, a tick delivered while a frame is wanted),
// motion on:
//
//   BM_App_IdleSecond         one second with the team idle: the CPU time
//                             the window's thread spends per second
//   BM_App_OneSpinnerSecond   one second with one Member working, its card's
//                             spinner turning
//
// Goals: the idle second within 1 ms; a spinner's frame (the second's time
// over its frames) at most 0.2 of the steady frame: its frames are painted
// again without a build, damaging only the spinner.

#include <stdlib.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include <benchmark/benchmark.h>

#if defined(__GLIBC__)
#include <malloc.h>
#endif
#include "app/app.h"
#include "app/look/catalog.h"
#include "app/apptest/view.h"
#include "app/recent.h"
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
#include "velk/plugins/terminal/theme.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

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
    const std::int64_t before = static_cast<std::int64_t>(velk::ui::uitest::Allocations());
    app::model::TeamUsage u = app::model::Read(book, *snap, t.now);
    const std::int64_t mid = static_cast<std::int64_t>(velk::ui::uitest::Allocations());
    a->take(&*snap, u, {});
    take_allocs += static_cast<std::int64_t>(velk::ui::uitest::Allocations()) - mid;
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

// ---- The main view ----------------------------------------------------------

namespace ui = velk::ui;

// A state showing the bench team after one read, in a settled window.
struct Shown {
  Shown() {
    Team& t = team();
    a = app::newApp(app::model::Team{.Project = "shop", .Dir = t.p.Dir}, "");
    h = std::make_unique<app::apptest::ViewHarness>(a);
    a->now = [&t] { return t.fake->Now(); };
    a->sampled = a->now();
    read();
    h->settle();
  }
  // One read of the team, taken by the state.
  void read() {
    Team& t = team();
    base::Result<session::Snapshot> s = session::TakeSnapshot(base::Background(), t.p, t.env);
    if (!s) check(s.error());
    t.fake->ClearCalls();
    const app::model::TeamUsage u = app::model::Read(book, *s, t.fake->Now());
    a->take(&*s, u, {});
  }
  void frame() {
    h->ui().Invalidate();
    h->ui().Frame();
  }
  usage::Book book{usage::Ledger{team().p.teamPath("usage")}};
  std::shared_ptr<app::App> a;
  std::unique_ptr<app::apptest::ViewHarness> h;
};

// The figures printed after the runs.
double steadyAllocs = -1, heap10 = -1, heap60 = -1;

void BM_App_MainViewSteady(benchmark::State& state) {
  Shown v;
  if (v.a->team.Members.size() != kMembers) std::abort();
  for (int i = 0; i < 3; ++i) v.frame();
  std::uint64_t allocs = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    const std::uint64_t before = ui::uitest::Allocations();
    v.frame();
    allocs += ui::uitest::Allocations() - before;
    ++frames;
  }
  steadyAllocs = static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(frames, 1));
  state.counters["allocs_per_frame"] = steadyAllocs;
}
BENCHMARK(BM_App_MainViewSteady)->Unit(benchmark::kMicrosecond);

double panelAllocs = -1;

void BM_App_MemberPanelSteady(benchmark::State& state) {
  Shown v;
  // m1 leads m4 and has handed back tasks: every band of the panel shows.
  v.a->selected = "m1";
  v.h->settle();
  if (!v.a->team.Member("m1")) std::abort();
  for (int i = 0; i < 3; ++i) v.frame();
  std::uint64_t allocs = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    const std::uint64_t before = ui::uitest::Allocations();
    v.frame();
    allocs += ui::uitest::Allocations() - before;
    ++frames;
  }
  panelAllocs = static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(frames, 1));
  state.counters["allocs_per_frame"] = panelAllocs;
}
BENCHMARK(BM_App_MemberPanelSteady)->Unit(benchmark::kMicrosecond);

void BM_App_AppearanceThemes(benchmark::State& state) {
  const size_t n = static_cast<size_t>(state.range(0));
  auto cat = std::make_shared<app::look::Catalog>();
  for (const app::look::Theme& t : app::look::Builtins()) cat->add(t);
  const std::unique_ptr<velk::terminal::Theme> dark = velk::terminal::DarkTheme(), light = velk::terminal::LightTheme();
  for (size_t i = cat->themes.size(); i < n; ++i) {
    cat->add(app::look::FromTerminal(fmt::format("Ghostty {:05}", i), "Ghostty", i % 2 ? *dark : *light));
  }
  Shown v;
  v.a->themes = cat;
  v.a->toggleAppearance();
  v.a->appear.mode = 0;
  v.h->settle();
  if (v.a->themes->themes.size() != n) std::abort();
  for (int i = 0; i < 3; ++i) v.frame();
  for (auto _ : state) v.frame();
  state.counters["themes"] = static_cast<double>(n);
}
BENCHMARK(BM_App_AppearanceThemes)->Arg(623)->Arg(10000)->Unit(benchmark::kMicrosecond);

// Opens the composer holding a 2,000-character draft and focuses it with a
// key typed and erased; returns the draft.
std::string openComposer(Shown& v) {
  std::string draft;
  const std::string_view sentence = "登录页在密码错误时报错，请修复并补上测试。";  // 21 characters
  while (draft.size() < 2000 * 3) draft += sentence;
  // 2,000 characters: the sentence's characters are all three bytes.
  draft.resize(2000 * 3);
  v.a->draft = draft;
  v.a->composing = true;
  v.h->settle();
  // The keys reach the draft.
  v.h->ui().Type("字");
  if (v.a->draft.size() != draft.size() + 3) std::abort();
  v.h->ui().Key(velk::ui::KeyBackspace);
  if (v.a->draft != draft) std::abort();
  return draft;
}

void BM_App_ComposerKeystroke(benchmark::State& state) {
  Shown v;
  const std::string draft = openComposer(v);
  // Typing makes texts not seen before, as a person typing does: a text
  // seen before could be answered from a cache of layouts. Every 64 keys
  // the draft goes back to its 2,000 characters, outside the timing.
  const std::string_view keys[] = {"字", "子", "自", "资", "紫", "仔", "滋", "姿"};
  std::size_t typed = 0;
  for (auto _ : state) {
    v.h->ui().Type(keys[typed % std::size(keys)]);
    if (++typed % 64 == 0) {
      state.PauseTiming();
      v.a->draft = draft;
      v.h->settle();
      state.ResumeTiming();
    }
  }
  if (v.a->draft.size() != draft.size() + 3 * (typed % 64)) std::abort();
}
BENCHMARK(BM_App_ComposerKeystroke)->Unit(benchmark::kMicrosecond);

void BM_App_ComposerSteady(benchmark::State& state) {
  Shown v;
  (void)openComposer(v);
  for (int i = 0; i < 3; ++i) v.frame();
  for (auto _ : state) v.frame();
}
BENCHMARK(BM_App_ComposerSteady)->Unit(benchmark::kMicrosecond);

// The frames of one second of the display, per second, as counters.
void displaySeconds(benchmark::State& state, Shown& v) {
  ui::uitest::Window& w = v.h->ui();
  (void)w.Run(std::chrono::seconds(1));
  std::int64_t ticks = 0, seconds = 0;
  const std::uint64_t built = w.Peek().frame();
  for (auto _ : state) {
    ticks += w.Run(std::chrono::seconds(1));
    ++seconds;
  }
  const double n = static_cast<double>(std::max<std::int64_t>(seconds, 1));
  state.counters["frames_per_s"] = static_cast<double>(ticks) / n;
  state.counters["built_per_s"] = static_cast<double>(w.Peek().frame() - built) / n;
}

// The bench team as the stand-in's agents left it between two reads, made
// idle: every Member idle without a task, no task open.
void makeIdle(Shown& v) {
  for (app::model::Member& m : v.a->team.Members) {
    m.Status = app::model::Status::Idle;
    m.Task.clear(), m.Headline.clear(), m.Source.clear();
  }
  for (app::model::Record& r : v.a->team.Records) {
    if (r.Open()) r.Returned = v.a->now();
  }
}

void BM_App_IdleSecond(benchmark::State& state) {
  Shown v;
  v.h->reduceMotion(false);
  makeIdle(v);
  v.h->settle();
  displaySeconds(state, v);
}
BENCHMARK(BM_App_IdleSecond)->Unit(benchmark::kMicrosecond);

double spinnerFrames = -1;

void BM_App_OneSpinnerSecond(benchmark::State& state) {
  Shown v;
  v.h->reduceMotion(false);
  makeIdle(v);
  // m5 works on a task of its parent's: its card's status and the connector
  // to it move.
  for (app::model::Member& m : v.a->team.Members) {
    if (m.ID == "m5") m.Status = app::model::Status::Working, m.Task = "T2", m.Source = m.Parent;
  }
  v.h->settle();
  displaySeconds(state, v);
  spinnerFrames = state.counters["frames_per_s"];
}
BENCHMARK(BM_App_OneSpinnerSecond)->Unit(benchmark::kMicrosecond);

void BM_App_Toolkit10k(benchmark::State& state) {
  ui::uitest::Window w({1440, 900, 1});
  w.Attach([](ui::Context& c) {
    ui::Column(c).Padding(8).Gap(2).Children([&] {
      for (int i = 0; i < 5000; ++i) {
        ui::Text(c, "A line of text");
        ui::Box(c).Size(120, 18).Padding(2, 6).Radius(4).Background(ui::RGBA(40, 120, 200)).Border(1, ui::RGBA(0, 0, 0, 40));
      }
    });
  });
  for (int i = 0; i < 3; ++i) w.Invalidate(), w.Frame();
  for (auto _ : state) {
    w.Invalidate();
    w.Frame();
  }
}
BENCHMARK(BM_App_Toolkit10k)->Unit(benchmark::kMicrosecond);

// A team of ten with 2,000 tasks and 50 proposals, its records panel open
// on the list.
void BM_App_RecordsPanel2000(benchmark::State& state) {
  const base::Time now = base::Time::FromUnix(1'800'000'000, 0);
  app::model::Team t{.Project = "shop", .Workspace = "w1"};
  for (int i = 0; i < kMembers; ++i) {
    app::model::Member m;
    m.ID = i == 0 ? "lead" : "m" + std::to_string(i);
    m.Name = "成员" + std::to_string(i);
    m.Parent = i == 0 ? "" : "lead";
    m.Agent = "claude";
    m.Status = app::model::Status::Idle;
    t.Members.push_back(m);
  }
  for (int i = 1; i <= 2000; ++i) {
    app::model::Record r;
    r.ID = "T" + std::to_string(i);
    r.From = i % 3 == 0 ? "" : "lead";
    r.To = "m" + std::to_string(1 + i % (kMembers - 1));
    r.Task = "## 要求\n把登录页的错误提示改成中文，并补上单元测试。\n\n## 期望交付\n代码和测试";
    r.Sent = now.Add(-std::chrono::minutes(4000 - 2 * i));
    if (i % 4 != 0) r.Returned = r.Sent.Add(std::chrono::minutes(1));
    t.Records.push_back(r);
  }
  for (int i = 1; i <= 50; ++i) {
    app::model::Proposal p;
    p.ID = "P" + std::to_string(i);
    p.From = "lead";
    p.Reason = "合并前没有人看设计。提议新增代码评审。";
    p.Submitted = now.Add(-std::chrono::minutes(4000 - 80 * i));
    p.Status = "rejected";
    t.Proposals.push_back(p);
  }
  std::shared_ptr<app::App> a = app::newApp(std::move(t), "");
  a->now = [now] { return now; };
  app::apptest::ViewHarness h(a);
  a->openRecords("");
  h.settle();
  auto frame = [&] {
    h.ui().Invalidate();
    h.ui().Frame();
  };
  for (int i = 0; i < 3; ++i) frame();
  std::uint64_t allocs = 0;
  std::int64_t frames = 0;
  for (auto _ : state) {
    const std::uint64_t before = ui::uitest::Allocations();
    frame();
    allocs += ui::uitest::Allocations() - before;
    ++frames;
  }
  state.counters["allocs_per_frame"] = static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(frames, 1));
}
BENCHMARK(BM_App_RecordsPanel2000)->Unit(benchmark::kMicrosecond);

void BM_App_RefreshToPixels(benchmark::State& state) {
  Team& t = team();
  Shown v;
  // Two snapshots that differ in one Member's status, taken in turn.
  base::Result<session::Snapshot> s1 = session::TakeSnapshot(base::Background(), t.p, t.env);
  t.fake->SetStatus(session::agentName(t.p, "m4"), "blocked");
  base::Result<session::Snapshot> s2 = session::TakeSnapshot(base::Background(), t.p, t.env);
  t.fake->SetStatus(session::agentName(t.p, "m4"), "working");
  t.fake->ClearCalls();
  if (!s1 || !s2) std::abort();
  const app::model::TeamUsage u = app::model::Read(v.book, *s1, t.fake->Now());
  bool odd = false;
  for (auto _ : state) {
    v.a->take(odd ? &*s2 : &*s1, u, {});
    odd = !odd;
    v.frame();
  }
}
BENCHMARK(BM_App_RefreshToPixels)->Unit(benchmark::kMicrosecond);

// The heap in use, in bytes; -1 where the C library cannot say.
double heapInUse() {
#if defined(__GLIBC__)
  const struct mallinfo2 m = mallinfo2();
  return static_cast<double>(m.uordblks + m.hblkhd);
#else
  return -1;
#endif
}

void BM_App_HourOfActivity(benchmark::State& state) {
  Team& t = team();
  const char* words[] = {"working", "idle", "blocked", "done"};
  for (auto _ : state) {
    Shown v;
    for (int i = 1; i <= 1800; ++i) {
      // Two Members change every read; the clock moves the link's period.
      t.fake->SetStatus(session::agentName(t.p, "m" + std::to_string(1 + i % 9)), words[i % 4]);
      t.fake->SetStatus(session::agentName(t.p, "m" + std::to_string(1 + (i * 7) % 9)), words[(i / 3) % 4]);
      t.fake->Sleep(std::chrono::seconds(2));
      v.read();
      v.frame();
      if (i == 300) heap10 = heapInUse();
      if (i == 1800) heap60 = heapInUse();
    }
  }
  state.counters["heap_10min_KiB"] = heap10 / 1024;
  state.counters["heap_60min_KiB"] = heap60 / 1024;
}
BENCHMARK(BM_App_HourOfActivity)->Unit(benchmark::kMillisecond)->Iterations(1);

// The figures printed after the runs.
double remindAllocs = -1;

void BM_App_RemindPass(benchmark::State& state) {
  app::model::Team t{.Project = "demo", .Dir = "/work/demo", .Workspace = "ws-1"};
  for (int i = 0; i < 30; ++i) {
    t.Members.push_back({.ID = "m" + std::to_string(i), .Name = "Member " + std::to_string(i),
                         .Parent = i == 0 ? "" : "m0",
                         .Status = i % 10 == 3 ? app::model::Status::Blocked : app::model::Status::Working,
                         .Activity = "允许运行 go test 吗"});
  }
  for (int i = 0; i < 200; ++i) {
    t.Records.push_back({.ID = "T" + std::to_string(i), .From = i % 4 == 0 ? "" : "m0", .To = "m1", .Task = "做"});
  }
  std::shared_ptr<app::App> a = app::newLiveApp(team().p, team().env, "");
  a->team = std::move(t);
  a->loaded = true;
  int shown = 0;
  a->reminders.show = [&shown](const velk::NotificationOptions&) { ++shown; };
  a->remind();  // the three blocked Members are announced here, once
  std::uint64_t allocs = 0;
  std::int64_t passes = 0;
  for (auto _ : state) {
    const std::uint64_t before = ui::uitest::Allocations();
    a->remind();
    allocs += ui::uitest::Allocations() - before;
    ++passes;
  }
  if (shown != 3) std::abort();
  remindAllocs = static_cast<double>(allocs) / static_cast<double>(std::max<std::int64_t>(passes, 1));
  state.counters["allocs_per_pass"] = remindAllocs;
  a->close();
}
BENCHMARK(BM_App_RemindPass)->Unit(benchmark::kMicrosecond);

void BM_App_ListProjects(benchmark::State& state) {
  const std::string root = team().p.Dir + "-recent";
  const std::string cfg = root + "/cfg";
  for (int i = 0; i < 50; ++i) {
    const std::string dir = root + "/p" + std::to_string(i);
    if (i % 2 == 0) {
      team::Config c;
      c.Project = "p" + std::to_string(i);
      c.Members.push_back({.ID = "lead", .Agent = "claude"});
      (void)base::MkdirAll(dir + "/.tavro-team");
      (void)team::Save(dir + "/.tavro-team/team.json", c);
    } else {
      (void)base::MkdirAll(dir);
    }
    (void)app::remember(cfg, dir);
  }
  for (auto _ : state) {
    app::ProjectList l = app::listProjects(base::Background(), team().env, cfg, team().p.Dir);
    benchmark::DoNotOptimize(l);
  }
  std::error_code ec;
  std::filesystem::remove_all(root, ec);
}
BENCHMARK(BM_App_ListProjects)->Unit(benchmark::kMillisecond);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    line("\nengine read time / the link's own work (goal: at least 1)\n");
    ratioLine("EngineSnapshot / ReadTally", "BM_App_EngineSnapshot", "BM_App_ReadTally");
    line("\nthe main view (goals: steady at most 2, refresh at most 3, no allocation, growth below 256 KiB)\n");
    ratioLine("MainViewSteady / Toolkit10k", "BM_App_MainViewSteady", "BM_App_Toolkit10k");
    ratioLine("RecordsPanel2000 / Toolkit10k", "BM_App_RecordsPanel2000", "BM_App_Toolkit10k");
    ratioLine("RefreshToPixels / MainViewSteady", "BM_App_RefreshToPixels", "BM_App_MainViewSteady");
    if (steadyAllocs >= 0) line("  %-44s %8.1f\n", "allocations per steady frame", steadyAllocs);
    line("\nreminders and the switcher (goals: the pass at most 0.02, no allocation; the search within 5 ms)\n");
    ratioLine("RemindPass / MainViewSteady", "BM_App_RemindPass", "BM_App_MainViewSteady");
    if (remindAllocs >= 0) line("  %-44s %8.1f\n", "allocations per reminder pass", remindAllocs);
    line("\nside panel and composer (goals: panel at most 1.5 with no allocation, keystroke at most 1.2)\n");
    ratioLine("MemberPanelSteady / MainViewSteady", "BM_App_MemberPanelSteady", "BM_App_MainViewSteady");
    ratioLine("ComposerKeystroke / MainViewSteady", "BM_App_ComposerKeystroke", "BM_App_MainViewSteady");
    ratioLine("ComposerSteady / MainViewSteady", "BM_App_ComposerSteady", "BM_App_MainViewSteady");
    if (panelAllocs >= 0) line("  %-44s %8.1f\n", "allocations per member panel frame", panelAllocs);
    line("\nthe appearance panel (goals: at most 1.2; 10,000 themes within 0.85 to 1.15 of 623)\n");
    ratioLine("AppearanceThemes/623 / MainViewSteady", "BM_App_AppearanceThemes/623", "BM_App_MainViewSteady");
    ratioLine("AppearanceThemes/10000 / MainViewSteady", "BM_App_AppearanceThemes/10000", "BM_App_MainViewSteady");
    ratioLine("AppearanceThemes/10000 / AppearanceThemes/623", "BM_App_AppearanceThemes/10000",
              "BM_App_AppearanceThemes/623");
    line("\nthe display over a second (goals: idle within 1 ms; a spinner's frame at most 0.2 of the steady frame)\n");
    if (const double idle = seconds("BM_App_IdleSecond"); idle > 0) {
      line("  %-44s %8.3f ms\n", "idle: CPU per second", idle * 1e3);
    }
    const double spin = seconds("BM_App_OneSpinnerSecond"), steady = seconds("BM_App_MainViewSteady");
    if (spin >= 0 && steady > 0 && spinnerFrames > 0) {
      line("  %-44s %8.3f\n", "spinner frame / MainViewSteady", spin / spinnerFrames / steady);
    }
    if (heap10 >= 0 && heap60 >= 0) {
      line("  %-44s %8.1f KiB\n", "heap in use after 10 minutes", heap10 / 1024);
      line("  %-44s %8.1f KiB\n", "heap in use after 60 minutes", heap60 / 1024);
      line("  %-44s %8.1f KiB\n", "growth over the last 50 minutes", (heap60 - heap10) / 1024);
    }
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
