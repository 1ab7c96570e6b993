/*
 * Reads network reachability lazily from the Network framework's path monitor. start runs once: it
 * loads the framework, binds the monitor functions and dispatch_queue_create, and starts a monitor
 * whose updates call update on a new serial queue. update writes the latest status under mu_. The
 * first path only wakes Status's waiter; later ones are posted to the main thread and reported if
 * Watch has been called. Status starts the monitor and waits on cv_ for ready_ before reading
 * status_.
 */
#include "velk/internal/darwin/network.h"

#include <fmt/format.h>

#include "velk/internal/objc/blocks.h"

namespace velk::darwin {

namespace {

template <class F>
void bindSym(F& slot, objc::Loader& loader, void* lib, std::string_view name) {
  auto p = loader.Sym(lib, std::string(name));
  // A missing symbol is fatal, as is a library that will not load.
  if (!p) Fatal(fmt::format("velk: {}", p.error().Text()));
  slot = reinterpret_cast<F>(*p);
}

void waitFor(std::unique_lock<std::mutex>& lock, std::condition_variable& cv, std::chrono::milliseconds limit,
             const std::function<bool()>& ready) {
  // Returns on ready and on timeout alike; after a timeout Status answers the status as it stands.
  cv.wait_for(lock, limit, ready);
}

}  // namespace

network::network(Backend& be, waitFn wait) : be_(be), wait_(wait ? std::move(wait) : waitFor) {}

void network::start() {
  std::call_once(started_, [&] {
    Binding& b = be_.binding();
    objc::Loader& loader = *b.loader;
    auto lib = loader.Open(std::string(kNetwork));
    if (!lib) Fatal(fmt::format("velk: cannot load {}: {}", kNetwork, lib.error().Text()));
    bindSym(api_.create, loader, *lib, "nw_path_monitor_create");
    bindSym(api_.setUpdateHandler, loader, *lib, "nw_path_monitor_set_update_handler");
    bindSym(api_.setQueue, loader, *lib, "nw_path_monitor_set_queue");
    bindSym(api_.start, loader, *lib, "nw_path_monitor_start");
    bindSym(api_.status, loader, *lib, "nw_path_get_status");
    bindSym(api_.expensive, loader, *lib, "nw_path_is_expensive");
    bindSym(api_.constrained, loader, *lib, "nw_path_is_constrained");
    // libobjc's handle reaches libSystem, where libdispatch lives.
    bindSym(api_.queueCreate, loader, b.libobjc, "dispatch_queue_create");
    Handle monitor = api_.create();
    // With no monitor, marks ready so Status does not wait out its second; Status then answers the
    // default status.
    if (monitor == 0) {
      std::lock_guard lock(mu_);
      ready_ = true;
      cv_.notify_all();
      return;
    }
    Handle block = objc::NewBlock(b.rt, [this](Handle path) { update(path); });
    api_.setUpdateHandler(monitor, block);
    objc::ReleaseBlock(b.rt, block);
    api_.setQueue(monitor, api_.queueCreate("velk.network", 0));
    api_.start(monitor);  // never cancelled: the monitor lives as long as the process
  });
}

void network::update(Handle path) {
  platform::NetworkStatus s;
  s.Online = api_.status(path) == kPathSatisfied;
  s.Metered = api_.expensive(path) || api_.constrained(path);
  bool first;
  {
    std::lock_guard lock(mu_);
    status_ = s;
    // Only the first update clears first_; it is delivered through ready_ and not reported as a
    // change.
    first = std::exchange(first_, false);
    if (first) {
      ready_ = true;
      cv_.notify_all();
    }
  }
  if (first) return;
  be_.post([this, s] {
    // Checked when the task runs on the main thread, not when it is posted.
    if (!watching_.load()) return;
    if (platform::AppHandler* h = be_.handler()) h->NetworkChanged(s);
  });
}

platform::NetworkStatus network::Status() {
  start();
  std::unique_lock lock(mu_);
  wait_(lock, cv_, std::chrono::seconds(1), [this] { return ready_; });
  return status_;
}

void network::Watch() {
  watching_.store(true);
  start();
}

}  // namespace velk::darwin
