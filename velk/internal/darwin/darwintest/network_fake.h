// A fake of the Network framework's path monitor, installed on a FakeAppKit
// by constructing a FakeNetwork before FakeAppKit::Load: the monitor keeps
// its update handler, and Update hands it a path from a thread of its own
// (waiting until the handler returns), as the monitor's queue does.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeNetwork {
 public:
  explicit FakeNetwork(FakeAppKit& f);
  ~FakeNetwork();
  FakeNetwork(const FakeNetwork&) = delete;
  FakeNetwork& operator=(const FakeNetwork&) = delete;

  // nw_path_monitor_create answers none.
  void NoMonitor();
  // A new path reaches the started monitor's handler; false when the
  // monitor is not started.
  bool Update(std::int32_t status, bool expensive, bool constrained);
  // Monitors created, and the labels of the queues made.
  int Monitors() const;
  std::vector<std::string> Queues() const;

  struct state;

 private:
  std::unique_ptr<state> s_;
};

}  // namespace velk::darwin::darwintest
