// fake-tavro-team: a stand-in for the `tavro-team` tool with just its steward,
// for demonstrations. `fake-tavro-team steward run -dir <dir>` holds the
// steward lock and keeps `steward.json` as a present steward keeps it: a
// patrol every 5 s that hands over the notices the team still owes (through
// the team engine) and records its round and usage sources. SIGTERM or
// SIGINT ends it with `left` and `why` written.
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "base/filepath.h"
#include "base/json.h"
#include "base/process.h"
#include "internal/session/steward.h"
#include "internal/session/upteam.h"
#include "internal/tavro/tavro.h"

namespace {

// The signal number that asked the steward to stop, or zero while it should keep patrolling; the
// handler writes it and the patrol loop reads it between its naps.
std::atomic<int> stopSignal{0};

// Only records the signal, so a patrol in progress still finishes and saves its record before the
// loop notices the stop.
void onSignal(int sig) { stopSignal.store(sig); }

constexpr auto kPatrol = std::chrono::seconds(5);

// Prints the message with the program's prefix and returns exit status 1, so callers can return
// its result directly.
int fail(std::string_view text) {
  std::fprintf(stderr, "fake-tavro-team: %.*s\n", static_cast<int>(text.size()), text.data());
  return 1;
}

// Each call rewrites the whole steward.json from `rec`, so the file always shows the full record
// of the latest round.
base::Error save(const session::Project& p, const session::Steward& rec) {
  return base::ReplaceFile(p.teamPath("steward.json"), base::json::MarshalIndent(rec) + "\n");
}

// Opens the project, makes its team folder, takes the steward lock and then patrols until a stop
// signal; exit status 1 on any failure before the loop or on the final save.
int steward(const std::string& dir) {
  base::Result<session::Project> p = session::Open(dir);
  if (!p) return fail(p.error().Text());
  if (base::Error e = base::MkdirAll(p->teamDir())) return fail(e.Text());
  // TryLock does not wait: a second steward on the same folder fails here at once.
  base::Result<base::FileLock> lock = base::FileLock::TryLock(p->teamPath("steward.lock"));
  if (!lock) return fail(fmt::format("another steward runs: {}", lock.error().Text()));

  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigaction(SIGTERM, &sa, nullptr);
  sigaction(SIGINT, &sa, nullptr);

  // Notices go through the fake-tavro found in this executable's own folder, so the steward works
  // against the fake server's state.
  session::Env env = session::NewEnv(std::make_shared<tavro::Client>(
      tavro::Exec(base::filepath::Join({base::filepath::Dir(base::Executable()), "fake-tavro"}))));
  env.Getenv = session::AsUser(env.Getenv);
  // GiveNotices gets an environment whose Spawn always fails, so nothing it does can start another
  // steward.
  env.Spawn = [](const std::vector<std::string>&) { return base::Errorf("a steward starts no other steward"); };

  session::Steward rec;
  rec.PID = ::getpid();
  rec.Started = base::Time::Now();
  for (;;) {
    auto began = std::chrono::steady_clock::now();
    session::Gave gave = session::GiveNotices(base::Background(), *p, env);
    if (gave.Err) std::fprintf(stderr, "fake-tavro-team: %s\n", gave.Err.Text().c_str());
    rec.Patrolled = base::Time::Now();
    rec.Round.Calls += 1;
    // Took is the round's length in milliseconds, measured on the steady clock from just before
    // GiveNotices.
    rec.Round.Took = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - began).count();
    // Usage sources are refreshed only when the team config loads; members are added or updated,
    // never removed, and Collected keeps its old time when loading fails.
    if (base::Result<team::Config> cfg = p->Config()) {
      for (const team::Member& m : cfg->Members) {
        session::UsageSource& u = rec.Usage[m.ID];
        u.Session = fmt::format("demo-{}", m.ID);
        u.Path = p->teamPath("usage/" + m.ID + ".jsonl");
        u.At = rec.Patrolled;
      }
      rec.Collected = rec.Patrolled;
    }
    if (base::Error e = save(*p, rec)) std::fprintf(stderr, "fake-tavro-team: %s\n", e.Text().c_str());
    // Naps in 100 ms steps for up to 5 s (50 naps), so a stop signal is seen within about 100 ms
    // instead of after a full patrol interval.
    for (auto waited = std::chrono::milliseconds(0); waited < kPatrol && !stopSignal.load();
         waited += std::chrono::milliseconds(100)) {
      std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    if (int sig = stopSignal.load()) {
      rec.Left = base::Time::Now();
      // SIGTERM and any other stop signal, which here can only be SIGINT, get different reasons in
      // `Why`.
      rec.Why = sig == SIGTERM ? "收到 SIGTERM，已停止" : "收到中断信号，已停止";
      if (base::Error e = save(*p, rec)) return fail(e.Text());
      return 0;
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  // Only the exact form with four arguments runs the steward; anything else prints usage and exits
  // with status 2.
  if (args.size() == 4 && args[0] == "steward" && args[1] == "run" && args[2] == "-dir") return steward(args[3]);
  std::fputs("usage: fake-tavro-team steward run -dir <dir>\n", stderr);
  return 2;
}
