// Desktop notifications through the framework's notifier, beside libnotify,
// both sending 1,000 notifications to the same in-process notification server
// on the same private bus. Prints libnotify's time over ours.
#include <libnotify/notify.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <vector>

#include "ratios.h"
#include "velk/internal/freedesktop/freedesktop.h"
#include "velk/internal/freedesktop/freedesktoptest/freedesktoptest.h"

namespace {

using velk::freedesktop::freedesktoptest::Bus;
using velk::freedesktop::freedesktoptest::MainQueue;
using velk::freedesktop::freedesktoptest::Server;

// Each timed iteration sends this many notifications, ids() makes one ID per notification, and the
// velk benchmark waits until this many completions have arrived.
constexpr int kCount = 1000;

// The private bus and its server, started once; null when either failed.
struct World {
  std::unique_ptr<Bus> bus;
  std::unique_ptr<Server> server;
};

// The lambda runs only on the first call, and both benchmarks share its result. The bus and the
// server are moved in together only after both have started, so a non-null server also means a
// usable bus; that is why the benchmarks check only the server.
World& world() {
  static World w = [] {
    World out;
    auto bus = Bus::Start();
    if (!bus) {
      std::fprintf(stderr, "notify_bench: %s\n", bus.error().Text().c_str());
      return out;
    }
    auto server = Server::Start((*bus)->Address());
    if (!server) {
      std::fprintf(stderr, "notify_bench: %s\n", server.error().Text().c_str());
      return out;
    }
    // The environment variable is set here, inside world(), and each benchmark calls world()
    // before any libnotify call, so notify_init sees the private bus.
    out.bus = std::move(*bus);
    out.server = std::move(*server);
    // libnotify reaches the session bus named by the environment.
    setenv("DBUS_SESSION_BUS_ADDRESS", out.bus->Address().c_str(), 1);
    return out;
  }();
  return w;
}

// The IDs are built once ("reminder-0" to "reminder-999") and reused, so building strings is never
// part of the timed loop.
const std::vector<std::string>& ids() {
  static const std::vector<std::string> v = [] {
    std::vector<std::string> out;
    for (int i = 0; i < kCount; ++i) out.push_back("reminder-" + std::to_string(i));
    return out;
  }();
  return v;
}

void BM_Notify1000_velk(benchmark::State& state) {
  World& w = world();
  if (!w.server) {
    state.SkipWithError("no private bus");
    return;
  }
  // The notifier posts its callbacks to this queue, so completions run only inside main.RunUntil
  // on this thread. The notifier is declared after main, so it is destroyed first.
  MainQueue main;
  auto notifier = velk::freedesktop::NewNotifier(
      {.Address = w.bus->Address(), .AppName = "bench", .Post = [&](std::function<void()> fn) { main.Post(std::move(fn)); }});
  // failed counts across every iteration and is checked only after the loop, so a single failed
  // completion marks the whole run.
  int failed = 0;
  for (auto _ : state) {
    int done = 0;
    for (const std::string& id : ids()) {
      notifier->Show({.ID = id, .Title = "Reminder", .Body = "Review the proposal"}, [&](base::Error err) {
        if (err) ++failed;
        ++done;
      });
    }
    // When RunUntil returns false, the run stops with an error instead of recording a batch whose
    // completions did not all arrive.
    if (!main.RunUntil([&] { return done == kCount; })) {
      state.SkipWithError("completions did not come");
      return;
    }
    // The server is reset between batches outside the timed region, so the reset cost is left out
    // of both benchmarks alike.
    state.PauseTiming();
    w.server->Reset();
    state.ResumeTiming();
  }
  if (failed) state.SkipWithError("a notification failed");
  state.SetItemsProcessed(state.iterations() * kCount);
}
// Wall time is used because much of the work happens in the bus and the server, not only in this
// thread's CPU time.
BENCHMARK(BM_Notify1000_velk)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Notify1000_libnotify(benchmark::State& state) {
  World& w = world();
  if (!w.server) {
    state.SkipWithError("no private bus");
    return;
  }
  // notify_is_initted makes repeated runs skip notify_init, so it is called once per process.
  if (!notify_is_initted() && !notify_init("bench")) {
    state.SkipWithError("notify_init failed");
    return;
  }
  for (auto _ : state) {
    for (int i = 0; i < kCount; ++i) {
      NotifyNotification* n = notify_notification_new("Reminder", "Review the proposal", nullptr);
      GError* error = nullptr;
      if (!notify_notification_show(n, &error)) {
        g_clear_error(&error);
        g_object_unref(n);
        state.SkipWithError("notify_notification_show failed");
        return;
      }
      g_object_unref(n);
    }
    state.PauseTiming();
    w.server->Reset();
    state.ResumeTiming();
  }
  state.SetItemsProcessed(state.iterations() * kCount);
}
BENCHMARK(BM_Notify1000_libnotify)->Unit(benchmark::kMillisecond)->UseRealTime();

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    peerRatios("velk", "libnotify time / velk time (above 1: velk is faster)", true);
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
