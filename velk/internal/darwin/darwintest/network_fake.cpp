/*
 * Fakes the Network framework's path monitor by registering free functions as its symbols on the
 * FakeAppKit's loader. The functions share one state through a file-level pointer that the
 * constructor sets and the destructor clears, so they reach the most recently constructed
 * FakeNetwork. The code under test creates a monitor, gives it a handler and a queue, and starts
 * it. Update then records a new path handle with its fields and calls the kept handler with it,
 * and the path getters read those fields back.
 */
#include "velk/internal/darwin/darwintest/network_fake.h"

#include <map>
#include <mutex>
#include <thread>

#include "velk/internal/darwin/network.h"
#include "velk/internal/objc/blocks.h"

namespace velk::darwin::darwintest {

using objc::objctest::FakeRuntime;

struct FakeNetwork::state {
  mutable std::mutex mu;
  bool none = false, started = false;
  int monitors = 0;
  Handle handler = 0, queue = 0;
  std::vector<std::string> queues;
  struct path {
    std::int32_t status;
    bool expensive, constrained;
  };
  std::map<Handle, path> paths;
  // Each Update adds 16 before using it, so the first path is 0x9A80. Paths are never removed, so
  // a handler may read an old path later.
  Handle nextPath = 0x9A70;
};

namespace {

FakeNetwork::state* ns = nullptr;
// The only monitor handle create answers; setHandler ignores any other, while setQueue and start
// ignore their handle.
constexpr Handle kMonitor = 0x303;

Handle create() {
  std::lock_guard lock(ns->mu);
  // With NoMonitor set the monitor is neither made nor counted.
  if (ns->none) return 0;
  ns->monitors++;
  return kMonitor;
}
void setHandler(Handle monitor, Handle block) {
  if (monitor != kMonitor) return;
  // The block is kept before the lock is taken so it outlives the caller's copy; the destructor
  // drops it.
  Handle kept = FakeRuntime::Current().KeepBlock(block);
  std::lock_guard lock(ns->mu);
  ns->handler = kept;
}
void setQueue(Handle, Handle queue) {
  std::lock_guard lock(ns->mu);
  ns->queue = queue;
}
void start(Handle) {
  std::lock_guard lock(ns->mu);
  // Starts only once both a handler and a queue are set; starting earlier leaves the monitor
  // stopped, and a later start checks again.
  ns->started = ns->handler != 0 && ns->queue != 0;
}
FakeNetwork::state::path pathOf(Handle p) {
  std::lock_guard lock(ns->mu);
  // at() throws for a handle Update never made.
  return ns->paths.at(p);
}
std::int32_t status(Handle p) { return pathOf(p).status; }
bool expensive(Handle p) { return pathOf(p).expensive; }
bool constrained(Handle p) { return pathOf(p).constrained; }
Handle queueCreate(const char* label, Handle) {
  std::lock_guard lock(ns->mu);
  ns->queues.emplace_back(label == nullptr ? "" : label);
  // A null label is recorded as ""; the first queue is 0x9E0F, the second 0x9E10.
  return 0x9E0E + ns->queues.size();
}

}  // namespace

FakeNetwork::FakeNetwork(FakeAppKit& f) : s_(std::make_unique<state>()) {
  ns = s_.get();
  const std::string lib(kNetwork);
  auto add = [&](const char* name, auto* fn) { f.Loader.AddSymbol(lib, name, reinterpret_cast<void*>(fn)); };
  add("nw_path_monitor_create", &create);
  add("nw_path_monitor_set_update_handler", &setHandler);
  add("nw_path_monitor_set_queue", &setQueue);
  add("nw_path_monitor_start", &start);
  add("nw_path_get_status", &status);
  add("nw_path_is_expensive", &expensive);
  add("nw_path_is_constrained", &constrained);
  // dispatch_queue_create is registered under the objc library rather than the Network one.
  f.Loader.AddSymbol(std::string(kLibObjC), "dispatch_queue_create", reinterpret_cast<void*>(&queueCreate));
}

FakeNetwork::~FakeNetwork() {
  if (s_->handler != 0) FakeRuntime::Current().DropBlock(s_->handler);
  ns = nullptr;
}

void FakeNetwork::NoMonitor() {
  std::lock_guard lock(s_->mu);
  s_->none = true;
}

bool FakeNetwork::Update(std::int32_t st, bool exp, bool con) {
  Handle handler, path;
  {
    std::lock_guard lock(s_->mu);
    if (!s_->started) return false;
    handler = s_->handler;
    path = s_->nextPath += 16;
    s_->paths[path] = {st, exp, con};
  }
  // The handler runs outside the lock, because the path getters it calls take the same mutex.
  // Joining makes Update return only after the handler has.
  std::thread([&] { objc::CallBlock<void, Handle>(handler, path); }).join();
  return true;
}

int FakeNetwork::Monitors() const {
  std::lock_guard lock(s_->mu);
  return s_->monitors;
}

std::vector<std::string> FakeNetwork::Queues() const {
  std::lock_guard lock(s_->mu);
  return s_->queues;
}

}  // namespace velk::darwin::darwintest
