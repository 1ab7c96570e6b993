// File watches: the system's driver, wrapped so that tests can add notices
// of their own and drop the system's.
#include <functional>
#include <memory>
#include <mutex>
#include <set>
#include <utility>
#include <vector>

#include "velk/internal/headless/headless.h"
#include "velk/internal/watchdriver/watchdriver.h"

namespace velk::headless {

namespace {
// Declared early because WatchHooks keeps pointers to drivers before the class is defined.
class HookedDriver;
}  // namespace

// Shared by the backend and every hooked driver; mu guards both the filter and the set of live
// drivers.
struct Backend::WatchHooks {
  std::mutex mu;
  std::function<bool(const platform::FileWatchNotice&)> keep;
  std::set<HookedDriver*> drivers;
};

namespace {

class HookedDriver final : public watchdriver::Driver {
 public:
  // Registers itself under the hooks' lock. The destructor unregisters under the same lock, so an
  // injection never reaches a driver that is being destroyed.
  HookedDriver(std::unique_ptr<watchdriver::Driver> inner, std::shared_ptr<Backend::WatchHooks> hooks)
      : inner_(std::move(inner)), hooks_(std::move(hooks)) {
    std::lock_guard lock(hooks_->mu);
    hooks_->drivers.insert(this);
  }
  ~HookedDriver() override {
    std::lock_guard lock(hooks_->mu);
    hooks_->drivers.erase(this);
  }

  base::Error Add(const platform::FileWatchTarget& target) override { return inner_->Add(target); }
  void Close() override { inner_->Close(); }
  void Remove(std::uint64_t id) override { inner_->Remove(id); }
  // Blocks on the system driver, then filters its notices with a copy of the filter. The copy is
  // taken under the lock and run outside it. Injected notices are added after filtering, so the
  // filter never drops them.
  watchdriver::WaitResult Wait() override {
    watchdriver::WaitResult got = inner_->Wait();
    std::function<bool(const platform::FileWatchNotice&)> keep;
    {
      std::lock_guard lock(hooks_->mu);
      keep = hooks_->keep;
    }
    if (keep) std::erase_if(got.Notices, [&](const platform::FileWatchNotice& n) { return !keep(n); });
    std::lock_guard lock(mu_);
    got.Notices.insert(got.Notices.end(), std::make_move_iterator(injected_.begin()),
                       std::make_move_iterator(injected_.end()));
    injected_.clear();
    return got;
  }
  void Wake() override { inner_->Wake(); }

  // Called under the hooks' lock, which keeps the driver alive meanwhile.
  void inject(const platform::FileWatchNotice& notice) {
    {
      std::lock_guard lock(mu_);
      injected_.push_back(notice);
    }
    // Wakes a Wait blocked in the system driver so that the queued notice goes out without waiting
    // for a real file event.
    inner_->Wake();
  }

 private:
  std::unique_ptr<watchdriver::Driver> inner_;
  std::shared_ptr<Backend::WatchHooks> hooks_;
  std::mutex mu_;
  std::vector<platform::FileWatchNotice> injected_;
};

}  // namespace

std::shared_ptr<Backend::WatchHooks> Backend::newWatchHooks() { return std::make_shared<WatchHooks>(); }

base::Result<std::unique_ptr<platform::FileWatch>> Backend::NewFileWatch(
    std::function<void(const platform::FileWatchNotice&)> notify) {
  // Fails as the system driver does; no hooked driver is made then.
  std::unique_ptr<watchdriver::Driver> driver = BASE_TRY(watchdriver::NewSystemDriver());
  auto hooked = std::make_unique<HookedDriver>(std::move(driver), watch_hooks_);
  return std::unique_ptr<platform::FileWatch>(watchdriver::New(std::move(hooked), std::move(notify)));
}

void Backend::InjectFileWatchNotice(const platform::FileWatchNotice& notice) {
  std::lock_guard lock(watch_hooks_->mu);
  // Each live driver gets its own copy; a driver made later does not see this notice.
  for (HookedDriver* d : watch_hooks_->drivers) d->inject(notice);
}

// Applies from each driver's next Wait on; an empty function keeps everything.
void Backend::SetFileWatchFilter(std::function<bool(const platform::FileWatchNotice&)> keep) {
  std::lock_guard lock(watch_hooks_->mu);
  watch_hooks_->keep = std::move(keep);
}

}  // namespace velk::headless
