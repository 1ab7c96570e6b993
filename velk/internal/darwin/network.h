// The network service of macOS: whether the current network path is
// usable and whether it costs (expensive or constrained), from the Network
// framework's path monitor, which starts on first use and runs on its own
// serial queue "velk.network" for the life of the process. Status may be
// called from any thread; changes reach NetworkChanged on the main thread.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <string_view>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/platform/app.h"

namespace velk::darwin {

inline constexpr std::string_view kNetwork = "/System/Library/Frameworks/Network.framework/Network";
// nw_path_status_satisfied.
inline constexpr std::int32_t kPathSatisfied = 1;

class network final : public platform::Network {
 public:
  // How Status waits for the first path: until `ready` answers true or the
  // time has passed (a condition-variable wait by default; tests inject one
  // that takes no time).
  using waitFn = std::function<void(std::unique_lock<std::mutex>&, std::condition_variable&,
                                    std::chrono::milliseconds, const std::function<bool()>& ready)>;

  explicit network(Backend& be, waitFn wait = {});
  // Waits up to 1 second for the first path.
  platform::NetworkStatus Status() override;
  void Watch() override;

 private:
  struct api {
    Handle (*create)() = nullptr;
    void (*setUpdateHandler)(Handle monitor, Handle block) = nullptr;
    void (*setQueue)(Handle monitor, Handle queue) = nullptr;
    void (*start)(Handle monitor) = nullptr;
    std::int32_t (*status)(Handle path) = nullptr;
    bool (*expensive)(Handle path) = nullptr;
    bool (*constrained)(Handle path) = nullptr;
    Handle (*queueCreate)(const char* label, Handle attributes) = nullptr;
  };
  // Starts the path monitor once.
  void start();
  void update(Handle path);

  Backend& be_;
  waitFn wait_;
  std::once_flag started_;
  api api_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool ready_ = false;  // the first path arrived, or there is no monitor
  bool first_ = true;   // the monitor's queue only
  platform::NetworkStatus status_;
  std::atomic<bool> watching_{false};
};

}  // namespace velk::darwin
