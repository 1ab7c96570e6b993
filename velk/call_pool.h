// The threads page calls run on. A call admitted starts at once, on an idle
// thread or a new one, while its window has fewer calls running than it may:
// a call that waits for a page (a long poll, a channel streaming for its
// document's life) never holds up another window's call. Past its window's
// running limit a call waits in that window's own queue and starts, on the
// thread of a call that ended, when one of them ends. What bounds a flood is
// admission: past a number of calls waiting per window, of calls running
// for the process, or of bytes the messages of a window's calls (running and
// waiting) and of every call hold, a call is refused at once and the page is
// answered.
//
//   base::Error err = pageCalls().Run(&window, body.size(), [=] { handleCall(...); });
//   if (err) answer(err.Text());
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <functional>
#include <map>
#include <mutex>

#include "base/error.h"

namespace velk {

// A page's calls running at once. A page keeps a call open per stream or
// long poll it watches; 256 is far beyond what a real page needs at once,
// and a quarter of the process's calls, so a page gone wild leaves room for
// the other windows.
inline constexpr size_t kWindowCalls = 256;
// A page's calls waiting for one of its running calls to end. A page sends
// bursts of short calls (a Promise.all over a list); each waiting call holds
// its message, counted in the byte budgets below, and a record of a few
// hundred bytes, which this count bounds.
inline constexpr size_t kWindowQueuedCalls = 4096;
// Every window's calls in progress at once. Each holds a thread while it
// runs: 1024 threads stay well inside the few thousand a macOS or Linux
// process may have, with room for the rest of the program, and their stacks
// are address space reserved, not memory used.
inline constexpr size_t kCalls = 1024;
// The bytes the messages of a page's calls in progress may hold. A call
// message may be up to 64 MiB; a page may have two of the longest in
// progress at once.
inline constexpr size_t kWindowCallBytes = size_t{128} << 20;
// The bytes the messages of every call in progress may hold. A call holds
// its message and its decoded arguments, about twice its length until it
// ends: 256 MiB of messages (four of the longest) keep the memory calls take
// in the hundreds of MiB, where unbounded they could take tens of GiB.
inline constexpr size_t kCallBytes = size_t{256} << 20;

// A call refused because too many are in progress or waiting; the page's answer.
inline const base::Error ErrTooManyCalls = base::Error::New("velk: too many calls in progress, try again later");
// A call refused because the calls in progress hold too many bytes.
inline const base::Error ErrTooMuchCallData =
    base::Error::New("velk: the calls in progress hold too much data, try again later");

// The admission limits of a callPool. Counts and bytes are per owner (a
// window) and for the whole pool.
struct callLimits {
  size_t Calls = kCalls;
  size_t OwnerCalls = kWindowCalls;
  size_t OwnerQueued = kWindowQueuedCalls;
  size_t Bytes = kCallBytes;
  size_t OwnerBytes = kWindowCallBytes;
};

// Runs each admitted job on a thread of its own: at once on an idle one or a
// new one while its owner runs fewer jobs than it may, else once a job ends,
// on that job's thread, in the order its owner's jobs came. A thread ends
// after a while without work. A job the limits do not admit, or one that
// would start at once and no thread can be had for, is refused. No operation
// throws.
class callPool {
 public:
  // Starts a thread that runs the given function (std::thread by default);
  // may throw std::system_error as std::thread does.
  using Starter = std::function<void(std::function<void()>)>;
  // A thread ends after `idle` without work.
  explicit callPool(callLimits limits, Starter start = nullptr,
                    std::chrono::milliseconds idle = std::chrono::seconds(10));
  // Waits for the jobs running to end and the threads with them.
  ~callPool();
  callPool(const callPool&) = delete;
  callPool& operator=(const callPool&) = delete;

  // Runs `job` now, or once one of the owner's running jobs ends when the
  // owner runs as many as allowed, counted against `owner` with `bytes`
  // from now until it returns and is destroyed. ErrTooManyCalls when the
  // owner has as many jobs waiting as allowed, when the pool has as many
  // running as allowed, or when no thread can be had; ErrTooMuchCallData
  // when `bytes` more would pass the owner's or the pool's budget.
  base::Error Run(const void* owner, size_t bytes, std::function<void()> job);

  // Counts `bytes` more against `owner` and the pool until Release gives
  // them back: what a running job builds beyond what it was admitted with
  // (a call's decoded arguments). ErrTooMuchCallData when they would pass
  // the owner's or the pool's budget; nothing is counted then.
  base::Error Hold(const void* owner, size_t bytes);
  void Release(const void* owner, size_t bytes);
  // The owner's budget of bytes.
  size_t OwnerBytes();

  // Threads started and not yet ended.
  size_t Threads();
  // Jobs running, jobs waiting, and the bytes every job admitted and not
  // yet ended is counted with.
  size_t Running();
  size_t Queued();
  size_t Bytes();
  // Replaces the limits for the jobs admitted from now on.
  void SetLimits(callLimits limits);

 private:
  struct job {
    const void* owner = nullptr;
    size_t bytes = 0;
    std::function<void()> fn;
  };
  struct use {
    size_t calls = 0;  // running
    size_t bytes = 0;  // running and waiting
    std::deque<job> waiting;
  };
  void work();
  // Counts `j` out of its owner's and the pool's use. Under mu_.
  void releaseLocked(const job& j);
  // A waiting job that may start now, taken off its owner's queue and
  // counted as running: the next of `owner` first, else the next of the
  // owners after it in turn. False when none may. Under mu_.
  bool nextWaitingLocked(const void* owner, job& out);

  Starter start_;
  const std::chrono::milliseconds idle_time_;
  std::mutex mu_;
  std::condition_variable wake_;
  std::condition_variable ended_;
  callLimits limits_;
  bool stopping_ = false;
  // Jobs handed to a thread that has not taken them yet: never more than
  // the idle threads and the threads starting.
  std::deque<job> handed_;
  std::map<const void*, use> owners_;
  // Calls running and bytes of every job admitted, over every owner.
  use total_;
  size_t queued_ = 0;
  size_t threads_ = 0;
  size_t idle_ = 0;
};

// The process's pool of page calls, with the limits above.
callPool& pageCalls();

}  // namespace velk
