/*
 * Runs a Driver on one background thread. Callers queue add and remove commands under mu_ and call
 * Wake to break the driver's Wait. The thread takes the whole queue, carries each command out in
 * order, answers adds through a shared Reply signalled on cv_, then waits for notices and passes
 * them to notify_. Close sets closed_ and wakes the thread; the thread closes the driver and sets
 * done_, which releases Close and any Add still waiting.
 */
#include "velk/internal/watchdriver/watchdriver.h"

#include <utility>

namespace velk::watchdriver {

const base::Error ErrClosed = base::Error::New("file watch closed");

Watch::Watch(std::unique_ptr<Driver> driver, Notify notify)
    : driver_(std::move(driver)), notify_(std::move(notify)) {
  thread_ = std::thread([this] { run(); });
}

Watch::~Watch() {
  Close();
  if (thread_.joinable()) thread_.join();
}

bool Watch::send(Command cmd) {
  {
    std::lock_guard lock(mu_);
    if (closed_) return false;
    queue_.push_back(std::move(cmd));
  }
  driver_->Wake();
  return true;
}

base::Error Watch::Add(const platform::FileWatchTarget& target) {
  auto reply = std::make_shared<Reply>();
  if (!send(Command{target, 0, reply})) return ErrClosed;
  std::unique_lock lock(mu_);
  // Also wakes on done_, so an Add whose command was queued just as the watch closed returns
  // ErrClosed instead of waiting forever.
  cv_.wait(lock, [&] { return reply->answered || done_; });
  if (reply->answered) return reply->err;
  return ErrClosed;
}

void Watch::Remove(std::uint64_t id) { (void)send(Command{{}, id, nullptr}); }

void Watch::Close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
  }
  driver_->Wake();
  std::unique_lock lock(mu_);
  cv_.wait(lock, [&] { return done_; });
}

void Watch::run() {
  for (;;) {
    std::vector<Command> cmds;
    {
      std::lock_guard lock(mu_);
      cmds.swap(queue_);
      // The queue is taken before the closed check, so commands queued at closing are dropped
      // without being carried out.
      if (closed_) break;
    }
    for (Command& c : cmds) {
      if (!c.reply) {
        driver_->Remove(c.remove);
        continue;
      }
      base::Error err = driver_->Add(c.target);
      {
        std::lock_guard lock(mu_);
        c.reply->answered = true;
        c.reply->err = std::move(err);
      }
      cv_.notify_all();
    }
    WaitResult got = driver_->Wait();
    for (const platform::FileWatchNotice& n : got.Notices) notify_(n);
    if (got.Err) {
      {
        std::lock_guard lock(mu_);
        closed_ = true;
      }
      platform::FileWatchNotice last;
      last.Err = std::move(got.Err);
      notify_(last);
      break;
    }
  }
  driver_->Close();
  {
    std::lock_guard lock(mu_);
    done_ = true;
  }
  cv_.notify_all();
}

std::unique_ptr<Watch> New(std::unique_ptr<Driver> driver, Notify notify) {
  return std::make_unique<Watch>(std::move(driver), std::move(notify));
}

}  // namespace velk::watchdriver
