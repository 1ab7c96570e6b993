/*
 * Signal keeps one shared flag guarded by a mutex and a condition variable: Fire sets it and wakes
 * all waiters, and the wait calls check it, so a wait begun after the firing returns at once; Show
 * chooses between focused and inactive display, and the Buttons reader decodes through a plain
 * Button vector.
 */
#include "velk/plugins/updater/internal/frontend/frontend.h"

#include "base/json_read.h"
#include "velk/window.h"

namespace velk::frontend {

void Signal::Fire() const {
  {
    std::lock_guard lock(s_->mu);
    s_->fired = true;
  }
  // The lock is released before notifying, so a woken waiter need not block again on the mutex.
  s_->cv.notify_all();
}

bool Signal::Fired() const {
  std::lock_guard lock(s_->mu);
  return s_->fired;
}

void Signal::Wait() const {
  std::unique_lock lock(s_->mu);
  s_->cv.wait(lock, [&] { return s_->fired; });
}

bool Signal::WaitFor(std::chrono::nanoseconds timeout) const {
  std::unique_lock lock(s_->mu);
  return s_->cv.wait_for(lock, timeout, [&] { return s_->fired; });
}

void Show(const std::shared_ptr<velk::Window>& window, bool activate) {
  if (!window) return;
  if (activate) {
    window->Show();
    window->Focus();
  } else {
    window->ShowInactive();
  }
}

}  // namespace velk::frontend

// The list is decoded as a plain vector of Button and then copied, which reuses the vector codec
// for the Buttons type.
base::Error base::json::Codec<velk::frontend::Buttons>::Read(const Value& v, velk::frontend::Buttons& out) {
  std::vector<velk::frontend::Button> list;
  BASE_RETURN_IF_ERROR(Decode(v, list));
  out.assign(list.begin(), list.end());
  return {};
}
