// Contexts carry cancellation and deadlines across calls (Go's context).
//
//   auto [ctx, cancel] = base::WithTimeout(parent, 10s);
//   base::Result<Reply> r = client.Call(ctx, ...);   // every tool call takes one
//   cancel();                                         // releases the timer early
//
// A Context is a small value that is copied freely; copies share one state.
// The background context never ends. A child ends when its parent ends, when
// its cancel function is called or when its deadline passes, whichever comes
// first; `Err` then reports ErrCanceled or ErrDeadlineExceeded for good.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>

#include "base/error.h"

namespace base {

namespace internal {
struct ContextState;
}

// Go's context.Canceled and context.DeadlineExceeded.
inline const Error ErrCanceled = Error::New("context canceled");
inline const Error ErrDeadlineExceeded = Error::New("context deadline exceeded");

class Context {
 public:
  using Clock = std::chrono::steady_clock;

  // The background context: never ends, has no deadline.
  Context() noexcept = default;

  // Success while the context lives; then ErrCanceled or ErrDeadlineExceeded.
  Error Err() const;
  bool Done() const { return bool(Err()); }
  // The time at which the context ends by itself, if any (the earliest of its
  // own and its ancestors' deadlines).
  std::optional<Clock::time_point> Deadline() const;

  // Blocks until the context ends.
  void Wait() const;
  // Blocks until the context ends or `timeout` passes; true when it ended.
  bool WaitFor(Clock::duration timeout) const;

  // Runs `f` once when the context ends, on the thread that ends it (or a
  // timer thread for deadlines); at once on this thread when it has already
  // ended. Dropping the returned registration unregisters `f`; once that drop
  // returns, `f` is not running and will not run. The background context never
  // runs `f`.
  class Registration {
   public:
    Registration() = default;
    Registration(Registration&&) noexcept = default;
    Registration& operator=(Registration&&) noexcept;
    ~Registration();

   private:
    friend class Context;
    std::weak_ptr<internal::ContextState> state_;
    uint64_t id_ = 0;
  };
  [[nodiscard]] Registration AfterDone(std::function<void()> f) const;

 private:
  friend struct ContextFactory;
  explicit Context(std::shared_ptr<internal::ContextState> s) : state_(std::move(s)) {}
  std::shared_ptr<internal::ContextState> state_;
};

// Ends its context (with ErrCanceled) when called; calling it again does
// nothing. Cheap to copy.
using CancelFunc = std::function<void()>;

struct WithCancelResult {
  Context ctx;
  CancelFunc cancel;
};

Context Background();
WithCancelResult WithCancel(const Context& parent);
WithCancelResult WithDeadline(const Context& parent, Context::Clock::time_point deadline);
WithCancelResult WithTimeout(const Context& parent, Context::Clock::duration timeout);

// Sleeps for `d` or until `ctx` ends; the context's error when it ended first.
Error SleepContext(const Context& ctx, Context::Clock::duration d);

}  // namespace base
