// The router: Route::Match of a six-segment pattern beside a hand-written
// comparison of the same decoded segments (a failing match, which must not
// allocate, and a succeeding one); a frame during a slide (two pages built)
// beside a frame showing the same page alone; and Push onto a full history
// of 100 entries beside a push onto a short one. The ratios are printed
// last, from the thread's CPU time: the figures stay comparable on a loaded
// machine.
#include <benchmark/benchmark.h>

#include <time.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "velk/ui/widgets/router.h"
#include "velk/ui/uitest/uitest.h"

namespace {

using namespace velk;
using namespace std::chrono_literals;

std::map<std::string, double> nsPerOp;
std::map<std::string, double> allocsPerOp;

// The calling thread's CPU time in nanoseconds.
double cpuNow() {
  timespec ts{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
  return static_cast<double>(ts.tv_sec) * 1e9 + static_cast<double>(ts.tv_nsec);
}

template <class F>
void measure(benchmark::State& state, const char* name, F&& f) {
  const std::uint64_t a0 = ui::uitest::Allocations();
  const double t0 = cpuNow();
  std::int64_t n = 0;
  for (auto _ : state) f(), ++n;
  const double ns = cpuNow() - t0;
  if (n > 0) {
    nsPerOp[name] = ns / static_cast<double>(n);
    allocsPerOp[name] = static_cast<double>(ui::uitest::Allocations() - a0) / static_cast<double>(n);
  }
}

constexpr const char* kLocation = "/org/acme/projects/42/settings/usage";
constexpr const char* kMatching = "/org/{org}/projects/{id}/settings/{tab}";
constexpr const char* kFailing = "/org/{org}/projects/{id}/settings/billing";

// Runs body once with the route of kLocation's page.
template <class F>
void withRoute(F&& body) {
  ui::uitest::Window w;
  ui::Router router;
  router.Push(kLocation);
  bool ran = false;
  w.Attach([&](ui::Context& c) {
    router.View(c, [&](ui::Route& r) {
      if (ran) return;
      ran = true;
      body(r);
    });
  });
  w.Frame();
}

void BM_router_MatchFailing(benchmark::State& state) {
  withRoute([&](ui::Route& r) {
    measure(state, "match fail", [&] { benchmark::DoNotOptimize(r.Match(kFailing)); });
  });
}
BENCHMARK(BM_router_MatchFailing);

void BM_router_MatchSucceeding(benchmark::State& state) {
  withRoute([&](ui::Route& r) {
    measure(state, "match", [&] { benchmark::DoNotOptimize(r.Match(kMatching)); });
  });
}
BENCHMARK(BM_router_MatchSucceeding);

// The same comparison written by hand against the decoded segments: the
// literal segments compared, the parameters' segments taken as views.
std::vector<std::string> segments = {"org", "acme", "projects", "42", "settings", "usage"};

// Recorded as Match records them: names and values copied into a reused
// list.
bool handMatch(const std::vector<std::string>& s, std::string_view last,
               std::vector<std::pair<std::string, std::string>>& params) {
  if (s.size() != 6 || s[0] != "org" || s[2] != "projects" || s[4] != "settings") return false;
  if (!last.empty() && s[5] != last) return false;
  params.clear();
  params.emplace_back("org", s[1]);
  params.emplace_back("id", s[3]);
  params.emplace_back("tab", s[5]);
  return true;
}

void BM_router_HandFailing(benchmark::State& state) {
  std::vector<std::pair<std::string, std::string>> params;
  measure(state, "hand fail", [&] {
    benchmark::DoNotOptimize(segments.data());
    benchmark::DoNotOptimize(handMatch(segments, "billing", params));
  });
}
BENCHMARK(BM_router_HandFailing);

void BM_router_HandSucceeding(benchmark::State& state) {
  std::vector<std::pair<std::string, std::string>> params;
  measure(state, "hand", [&] {
    benchmark::DoNotOptimize(segments.data());
    benchmark::DoNotOptimize(handMatch(segments, {}, params));
    benchmark::DoNotOptimize(params.data());
  });
}
BENCHMARK(BM_router_HandSucceeding);

// A page of 40 rows of boxes and text.
void page(ui::Context& c, ui::Route& r) {
  ui::Column(c).Padding(12).Gap(4).Children([&] {
    for (int i = 0; i < 40; ++i) {
      c.Key(i);
      ui::Row(c).Gap(8).Children([&] {
        ui::Box(c).Size(16, 16).Radius(4).Background(ui::RGBA(60, 110, 220));
        ui::Text(c, r.Path());
      });
    }
  });
}

void frames(benchmark::State& state, const char* name, bool sliding) {
  ui::uitest::Window w(ui::uitest::Options{.Width = 800, .Height = 1000});
  ui::Router router;
  ui::Animation forever;
  forever.Duration = 100000s, forever.Ease = ui::Linear;
  router.Animation = forever;
  router.Push("/a");
  w.Attach([&](ui::Context& c) { router.View(c, [&](ui::Route& r) { page(c, r); }); });
  w.Frame();
  if (sliding) router.Push("/a/b");  // a slide forward that lasts the whole run
  w.Frame();
  measure(state, name, [&] {
    w.Clock().Advance(16ms);
    w.Frame();
  });
}

void BM_router_FrameAlone(benchmark::State& state) { frames(state, "frame alone", false); }
BENCHMARK(BM_router_FrameAlone);
void BM_router_FrameSliding(benchmark::State& state) { frames(state, "frame sliding", true); }
BENCHMARK(BM_router_FrameSliding);

// Pushes in batches of 10, timed alone: onto a router refilled to 100
// entries, or onto a fresh one.
void pushes(benchmark::State& state, const char* name, bool full) {
  double ns = 0;
  std::int64_t n = 0;
  int k = 0;
  for (auto _ : state) {
    state.PauseTiming();
    ui::Router r;
    if (full)
      for (int i = 0; i < 100; ++i) r.Push("/projects/" + std::to_string(i) + "/settings");
    std::vector<std::string> locs;
    for (int i = 0; i < 10; ++i) locs.push_back("/projects/" + std::to_string(1000 + k++) + "/settings");
    state.ResumeTiming();
    const double t0 = cpuNow();
    for (const std::string& l : locs) r.Push(l);
    ns += cpuNow() - t0;
    n += 10;
    benchmark::DoNotOptimize(r.Entries());
  }
  if (n > 0) nsPerOp[name] = ns / static_cast<double>(n);
}

void BM_router_PushShort(benchmark::State& state) { pushes(state, "push short", false); }
BENCHMARK(BM_router_PushShort);
void BM_router_PushFull(benchmark::State& state) { pushes(state, "push full", true); }
BENCHMARK(BM_router_PushFull);

struct Ratios {
  ~Ratios() {
    auto ratio = [](const char* a, const char* b, const char* what, double goal) {
      if (!nsPerOp.contains(a) || !nsPerOp.contains(b)) return;
      std::printf("%s: %.1f ns / %.1f ns = %.2f (goal at most %.1f)\n", what, nsPerOp[a], nsPerOp[b],
                  nsPerOp[a] / nsPerOp[b], goal);
    };
    ratio("match fail", "hand fail", "Match failing / hand-written", 2);
    ratio("match", "hand", "Match succeeding / hand-written", 2);
    ratio("frame sliding", "frame alone", "frame during a slide / page alone", 2.2);
    ratio("push full", "push short", "Push onto 100 entries / onto a short history", 1.2);
    if (allocsPerOp.contains("match fail")) {
      std::printf("allocations per failing Match: %.2f, per succeeding Match: %.2f\n", allocsPerOp["match fail"],
                  allocsPerOp["match"]);
    }
  }
} ratios;

}  // namespace
