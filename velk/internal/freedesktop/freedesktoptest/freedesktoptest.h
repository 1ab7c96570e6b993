// Package freedesktoptest runs the real pieces the notifier talks to, for
// tests and benchmarks: a private message bus (dbus-daemon) and a desktop
// notification server on it that records what it is asked, plus a queue that
// stands in for the application's main thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/error.h"

namespace velk::freedesktop::freedesktoptest {

// A private bus of its own (dbus-daemon with a configuration that activates
// nothing), stopped when destroyed.
class Bus {
 public:
  static base::Result<std::unique_ptr<Bus>> Start();
  ~Bus();
  const std::string& Address() const { return address_; }

 private:
  Bus() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
  std::string address_;
};

// One call the server received.
struct Call {
  std::string Method;  // "Notify" or "CloseNotification"
  std::uint32_t ID = 0;  // the answered ID (Notify) or the closed one
  std::string AppName;
  std::uint32_t ReplacesID = 0;
  std::string Summary;
  std::string Body;
  std::vector<std::string> Actions;
  bool SuppressSound = false;
};

// A notification server owning org.freedesktop.Notifications on a bus, run on
// a thread of its own. IDs count from 1; a Notify replacing a known ID keeps it.
class Server {
 public:
  static base::Result<std::unique_ptr<Server>> Start(const std::string& address);
  ~Server();
  std::vector<Call> Calls();
  // Waits until `n` calls have come (at most ten seconds); false if not.
  bool WaitCalls(size_t n);
  // Emits ActionInvoked for `id`.
  void Invoke(std::uint32_t id, const std::string& action);
  // Emits NotificationClosed for `id` (reason 2, dismissed) and returns once
  // the bus has passed it on: a listener's next call to the bus is answered
  // after the signal reached it.
  void Dismiss(std::uint32_t id);
  // Forgets the calls received so far.
  void Reset();

 private:
  Server() = default;
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// The test's main thread: Post queues, RunUntil runs what was posted until a
// condition holds (at most ten seconds; false if it never does).
class MainQueue {
 public:
  void Post(std::function<void()> fn);
  bool RunUntil(const std::function<bool()>& done);
  std::thread::id Thread() const { return thread_; }

 private:
  std::thread::id thread_ = std::this_thread::get_id();
  std::mutex mu_;
  std::condition_variable cv_;
  std::deque<std::function<void()>> queue_;
};

}  // namespace velk::freedesktop::freedesktoptest
