/*
 * Implements cancellable contexts on a shared state that holds the error, an optional deadline and
 * a map of end callbacks, all under one mutex. End records the first error, wakes waiters and runs
 * callbacks one at a time with the lock released. Unregister removes a pending callback or waits
 * for one running on another thread. A child registers a callback on its parent that ends it.
 * Deadlines are caught both lazily by CheckErr and by one detached timer thread that holds weak
 * pointers.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <thread>

namespace base {

namespace internal {

struct ContextState {
  std::mutex mu;
  std::condition_variable cv;
  // An empty Error means the context is live. It is set once, by End.
  Error err;
  std::optional<Context::Clock::time_point> deadline;
  // Ids rise from 1, and End always takes the smallest remaining one, so callbacks run in
  // registration order and id 0 never names a callback.
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;
  // The callback being run by End, so that unregistering it can wait for it.
  uint64_t running_id = 0;
  std::thread::id running_thread;
  // Our callback in the parent, which ends us with the parent.
  Context::Registration in_parent;

  // Ends the context with `e` and runs the callbacks; later calls do nothing.
  void End(const Error& e) {
    std::unique_lock lock(mu);
    // A repeated End returns here, so each callback runs at most once and the first error stays.
    if (err) return;
    err = e;
    cv.notify_all();
    while (!callbacks.empty()) {
      auto it = callbacks.begin();
      running_id = it->first;
      running_thread = std::this_thread::get_id();
      // The callback is erased before unlocking, so a concurrent Unregister finds nothing to erase
      // and waits on running_id instead.
      std::function<void()> f = std::move(it->second);
      callbacks.erase(it);
      lock.unlock();
      f();
      // Captured objects are destroyed before relocking and before Unregister waiters are woken.
      f = nullptr;
      lock.lock();
      running_id = 0;
      cv.notify_all();
    }
  }

  // The error, noticing a deadline that has passed before its timer fired.
  Error CheckErr() {
    {
      std::lock_guard lock(mu);
      // When the deadline has passed but the timer has not fired yet, the code falls through and
      // ends the context here.
      if (err || !deadline || Context::Clock::now() < *deadline) return err;
    }
    // End takes the mutex itself. If another thread ended the context first, End does nothing and
    // that earlier error is returned.
    End(ErrDeadlineExceeded);
    std::lock_guard lock(mu);
    return err;
  }

  void Unregister(uint64_t id) {
    std::unique_lock lock(mu);
    if (callbacks.erase(id)) return;
    // The thread check lets a callback drop its own registration without waiting on itself
    // forever.
    if (running_id == id && running_thread != std::this_thread::get_id()) {
      cv.wait(lock, [&] { return running_id != id; });
    }
  }
};

namespace {

// One thread ends contexts whose deadline passed, for the callbacks and
// waiters that would otherwise not notice.
class Timers {
 public:
  static Timers& Get() {
    static Timers* t = new Timers;  // never destroyed: contexts may end during exit
    return *t;
  }

  void Add(Context::Clock::time_point when, std::weak_ptr<ContextState> s) {
    std::lock_guard lock(mu_);
    if (!started_) {
      started_ = true;
      // The timer thread starts lazily, on the first deadline added.
      std::thread([this] { Loop(); }).detach();
    }
    queue_.emplace(when, std::move(s));
    // Wakes the loop so that a new, earlier deadline shortens its current wait.
    cv_.notify_one();
  }

 private:
  void Loop() {
    std::unique_lock lock(mu_);
    for (;;) {
      if (queue_.empty()) {
        cv_.wait(lock);
        continue;
      }
      auto when = queue_.begin()->first;
      if (Context::Clock::now() < when) {
        cv_.wait_until(lock, when);
        continue;
      }
      std::weak_ptr<ContextState> w = std::move(queue_.begin()->second);
      queue_.erase(queue_.begin());
      lock.unlock();
      // A context destroyed before its deadline is skipped. End runs unlocked because its
      // callbacks may add further timers.
      if (auto s = w.lock()) s->End(ErrDeadlineExceeded);
      lock.lock();
    }
  }

  std::mutex mu_;
  std::condition_variable cv_;
  std::multimap<Context::Clock::time_point, std::weak_ptr<ContextState>> queue_;
  bool started_ = false;
};

}  // namespace
}  // namespace internal

using internal::ContextState;

Context::Registration& Context::Registration::operator=(Registration&& o) noexcept {
  if (this != &o) {
    // Any callback this handle holds is unregistered before it takes over the other handle's
    // registration.
    if (auto s = state_.lock()) s->Unregister(id_);
    state_ = std::move(o.state_);
    id_ = std::exchange(o.id_, 0);
  }
  return *this;
}

Context::Registration::~Registration() {
  if (auto s = state_.lock()) s->Unregister(id_);
}

// The background context has no state and never reports an error.
Error Context::Err() const { return state_ ? state_->CheckErr() : Error{}; }

std::optional<Context::Clock::time_point> Context::Deadline() const {
  if (!state_) return std::nullopt;
  std::lock_guard lock(state_->mu);
  return state_->deadline;
}

void Context::Wait() const {
  // Waits in 24-hour slices until WaitFor reports that the context ended.
  while (!WaitFor(std::chrono::hours(24))) {
  }
}

bool Context::WaitFor(Clock::duration timeout) const {
  if (!state_) {
    // The background context never ends, so the whole timeout passes and the result is false.
    std::this_thread::sleep_for(timeout);
    return false;
  }
  const auto until = Clock::now() + timeout;
  {
    std::unique_lock lock(state_->mu);
    auto stop = until;
    // The wait is capped at the deadline. With a 10 s timeout and a deadline 2 s away, it wakes at
    // 2 s and CheckErr ends the context, so the result is true.
    if (state_->deadline && *state_->deadline < stop) stop = *state_->deadline;
    state_->cv.wait_until(lock, stop, [&] { return bool(state_->err); });
  }
  return bool(state_->CheckErr());
}

Context::Registration Context::AfterDone(std::function<void()> f) const {
  Registration reg;
  if (!state_) return reg;
  // An overdue deadline ends the context here, so `f` runs at once instead of being registered.
  if (state_->CheckErr()) {
    f();
    return reg;
  }
  std::unique_lock lock(state_->mu);
  // Rechecked under the lock in case the context ended since CheckErr. `f` then runs unlocked with
  // an empty registration.
  if (state_->err) {
    lock.unlock();
    f();
    return reg;
  }
  reg.id_ = state_->next_id++;
  reg.state_ = state_;
  state_->callbacks.emplace(reg.id_, std::move(f));
  return reg;
}

struct ContextFactory {
  static WithCancelResult Make(const Context& parent, std::optional<Context::Clock::time_point> deadline) {
    auto s = std::make_shared<ContextState>();
    auto parent_deadline = parent.Deadline();
    // The earlier deadline wins: a parent ending in 5 s caps a child asked for 10 s.
    if (parent_deadline && (!deadline || *parent_deadline <= *deadline)) deadline = parent_deadline;
    s->deadline = deadline;
    std::weak_ptr<ContextState> weak = s;
    if (parent.state_) {
      // The registration lives in the child: a child dropped early leaves nothing behind.
      s->in_parent = parent.AfterDone([weak, p = std::weak_ptr<ContextState>(parent.state_)] {
        auto child = weak.lock();
        auto par = p.lock();
        if (!child) return;
        Error e;
        if (par) {
          std::lock_guard lock(par->mu);
          e = par->err;
        }
        // The child inherits the parent's error, e.g. ErrDeadlineExceeded. If the parent state is
        // gone, the child gets ErrCanceled.
        child->End(e ? e : ErrCanceled);
      });
    }
    // The parent's cancel may already be ending the child on another thread.
    bool ended = false;
    {
      std::lock_guard lock(s->mu);
      ended = static_cast<bool>(s->err);
    }
    // A child already ended through its parent needs no timer.
    if (deadline && !ended) {
      if (Context::Clock::now() >= *deadline) {
        s->End(ErrDeadlineExceeded);
      } else {
        internal::Timers::Get().Add(*deadline, weak);
      }
    }
    // Cancel holds only a weak pointer, so calling it after the context is gone, or calling it
    // twice, does nothing.
    return {Context(s), [weak] {
              if (auto c = weak.lock()) c->End(ErrCanceled);
            }};
  }
};

Context Background() { return Context(); }

WithCancelResult WithCancel(const Context& parent) { return ContextFactory::Make(parent, std::nullopt); }

WithCancelResult WithDeadline(const Context& parent, Context::Clock::time_point deadline) {
  return ContextFactory::Make(parent, deadline);
}

WithCancelResult WithTimeout(const Context& parent, Context::Clock::duration timeout) {
  // The timeout becomes an absolute deadline measured from this call.
  return ContextFactory::Make(parent, Context::Clock::now() + timeout);
}

Error SleepContext(const Context& ctx, Context::Clock::duration d) {
  // WaitFor returns true only when the context ended, so its error is returned. A completed sleep
  // returns an empty Error.
  if (ctx.WaitFor(d)) return ctx.Err();
  return {};
}

}  // namespace base
