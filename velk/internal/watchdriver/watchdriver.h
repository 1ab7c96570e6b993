// Package watchdriver turns a blocking, single-threaded change source of the
// operating system (a Driver) into the thread-safe platform::FileWatch that a
// backend hands out: callers on any thread add and remove targets, and one
// background thread owns the driver, carries out those requests between its
// waits and hands every change notice to a callback.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include "base/error.h"
#include "velk/internal/platform/app.h"

namespace velk::watchdriver {

// "file watch closed": the watch was closed, or ended before it answered.
extern const base::Error ErrClosed;

// What one Wait collected. An error ends the watch.
struct WaitResult {
  std::vector<platform::FileWatchNotice> Notices;
  base::Error Err;
};

// A change source. Only the watch's own thread calls it, except Wake.
class Driver {
 public:
  virtual ~Driver() = default;
  // Starts watching a target.
  virtual base::Error Add(const platform::FileWatchTarget& target) = 0;
  // Stops watching everything and releases the source. Wake stays safe to call.
  virtual void Close() = 0;
  // Stops watching the target with this ID.
  virtual void Remove(std::uint64_t id) = 0;
  // Blocks until there are notices or Wake was called; returns what it
  // collected (possibly nothing).
  virtual WaitResult Wait() = 0;
  // Any thread: makes a pending or the next Wait return at once.
  virtual void Wake() = 0;
};

using Notify = std::function<void(const platform::FileWatchNotice&)>;

// The platform::FileWatch of a driver. Notices reach `notify` on the watch's
// thread, so it must not block for long. Destroying the watch closes it.
class Watch : public platform::FileWatch {
 public:
  Watch(std::unique_ptr<Driver> driver, Notify notify);
  ~Watch() override;
  Watch(const Watch&) = delete;
  Watch& operator=(const Watch&) = delete;

  // The driver's answer, or ErrClosed.
  base::Error Add(const platform::FileWatchTarget& target) override;
  // Waits until the watch's thread has ended; the driver is closed once.
  void Close() override;
  // Refused silently once closed.
  void Remove(std::uint64_t id) override;

 private:
  struct Reply {
    bool answered = false;
    base::Error err;
  };
  struct Command {
    platform::FileWatchTarget target;
    std::uint64_t remove = 0;
    std::shared_ptr<Reply> reply;  // none for a removal
  };
  bool send(Command cmd);
  void run();

  std::unique_ptr<Driver> driver_;
  Notify notify_;
  std::mutex mu_;
  std::condition_variable cv_;  // replies and the end of the thread
  std::vector<Command> queue_;
  bool closed_ = false;
  bool done_ = false;
  std::thread thread_;
};

// Makes the watch and starts its thread.
std::unique_ptr<Watch> New(std::unique_ptr<Driver> driver, Notify notify);

// The change source of this system (inotify on Linux), or
// platform::Unsupported() where there is none.
base::Result<std::unique_ptr<Driver>> NewSystemDriver();

}  // namespace velk::watchdriver
