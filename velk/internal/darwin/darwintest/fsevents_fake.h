// A fake of FSEvents and of the dispatch queue its callbacks run on,
// installed on a FakeAppKit by constructing a FakeFSEvents before
// FakeAppKit::Load. The queue is a real serial thread: dispatch_sync_f runs
// its function there and waits (a real barrier), and Fire delivers the
// test's events to a stream's C callback there. Core Foundation strings and
// arrays of paths are counted objects released by CFRelease; the path
// resolver is the real realpath.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeFSEvents {
 public:
  explicit FakeFSEvents(FakeAppKit& f);
  ~FakeFSEvents();
  FakeFSEvents(const FakeFSEvents&) = delete;
  FakeFSEvents& operator=(const FakeFSEvents&) = delete;

  struct Stream {
    std::string Path;
    std::uint32_t Flags = 0;
    std::uint64_t Since = 0;
    double Latency = 0;
    bool Started = false, Invalidated = false, Released = false;
  };
  std::vector<Stream> Streams() const;
  std::vector<std::string> Queues() const;

  struct Event {
    std::string Path;
    std::uint32_t Flags = 0;
  };
  // Delivers events on the queue to the live streams watching `root`
  // (`times` times over), without waiting.
  void Fire(const std::string& root, std::vector<Event> events, int times = 1);
  // As Fire, with events the caller fires again and again: shared, not
  // copied per call.
  void FireShared(const std::string& root, std::shared_ptr<const std::vector<Event>> events, int times = 1);
  // As Fire, but calls the callbacks on the calling thread and returns after
  // them: the callback's own cost, without the queue's thread switches. The
  // queue must be idle meanwhile, as only one callback runs at a time.
  void FireHere(const std::string& root, const std::vector<Event>& events, int times = 1);
  // Waits until the queue has run everything given to it.
  void Drain();
  // Callback calls made so far, to any stream.
  int Callbacks() const;
  void FailNextStart();

  struct state;

 private:
  std::unique_ptr<state> s_;
};

}  // namespace velk::darwin::darwintest
