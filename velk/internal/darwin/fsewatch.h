// File watching on macOS: a watchdriver::Driver over FSEvents streams, one
// stream per watched folder, all delivered on one serial dispatch queue
// "velk.watch" of the process. The system calls the event callback on that
// queue; each event becomes at most one notice, buffered (at most 4096 per
// watch, beyond which one overflow notice stands for them all) until the
// watch loop's Wait takes them.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/internal/darwin/darwin.h"
#include "velk/internal/platform/app.h"
#include "velk/internal/watchdriver/watchdriver.h"

namespace velk::darwin {

inline constexpr std::string_view kFSEvents =
    "/System/Library/Frameworks/CoreServices.framework/Frameworks/FSEvents.framework/FSEvents";
// Event flags.
inline constexpr std::uint32_t kFSERescanBits = 0x0F, kFSEHistoryDone = 0x10, kFSERootChanged = 0x20,
                               kFSEMount = 0x40, kFSEUnmount = 0x80, kFSECreated = 0x100, kFSERemoved = 0x200,
                               kFSERenamed = 0x800, kFSEModified = 0x1000, kFSEIsFile = 0x10000;
// Stream creation: file events, watch root, no defer.
inline constexpr std::uint32_t kFSECreateFlags = 0x16;
inline constexpr std::uint64_t kFSESinceNow = ~std::uint64_t{0};
inline constexpr double kFSELatency = 0.01;
inline constexpr std::size_t kFSEBufferLimit = 4096;

using fseCallback = void (*)(Handle stream, void* info, std::size_t count, void* paths, const std::uint32_t* flags,
                             const std::uint64_t* ids);
struct fseContext {
  long version = 0;
  void* info = nullptr;
  void* retain = nullptr;
  void* release = nullptr;
  void* copyDescription = nullptr;
};

// The bound FSEvents, Core Foundation and dispatch functions and the
// shared queue; err says why watching is impossible.
struct fseBindings {
  base::Error err;
  Handle (*create)(Handle allocator, fseCallback cb, fseContext* context, Handle paths, std::uint64_t since,
                   double latency, std::uint32_t flags) = nullptr;
  unsigned char (*start)(Handle stream) = nullptr;
  void (*stop)(Handle stream) = nullptr;
  void (*invalidate)(Handle stream) = nullptr;
  void (*release)(Handle stream) = nullptr;
  void (*setQueue)(Handle stream, Handle queue) = nullptr;
  Handle (*stringCreate)(Handle allocator, const char* text, std::uint32_t encoding) = nullptr;
  Handle (*arrayCreate)(Handle allocator, const void** values, long count, const void* callbacks) = nullptr;
  const void* arrayCallbacks = nullptr;
  void (*syncF)(Handle queue, void* context, void (*fn)(void*)) = nullptr;
  char* (*realpath)(const char* path, char* resolved) = nullptr;
  void (*cfRelease)(Handle object) = nullptr;
  Handle queue = 0;
};
// Binds everything and creates the queue, once per `into`.
void loadFSEvents(Binding& b, fseBindings& into, std::once_flag& once);

// One event of the stream watching `root`: its notice, or none when the
// event is not reported.
std::optional<platform::FileWatchNotice> fseEvent(std::string_view root, bool subtree, std::uint64_t id,
                                                  std::string_view path, std::uint32_t flags);
// The path with links and relative parts resolved; unchanged on failure.
std::string canonicalPath(const fseBindings& fse, const std::string& path);

class fseWatch;

struct fseStream {
  std::uint64_t id = 0;
  std::string path;
  bool subtree = false;
  fseWatch* driver = nullptr;
  Handle stream = 0;
  bool started = false;
  fseContext context;
  // Tears the stream down; no callback touches the record afterwards.
  void stop(const fseBindings& fse);
  // Classifies one callback's events in order, buffers their notices under
  // one lock and wakes the waiting loop.
  void deliver(std::size_t count, const char* const* paths, const std::uint32_t* flags);
};

class fseWatch final : public watchdriver::Driver {
 public:
  explicit fseWatch(const fseBindings& fse) : fse_(fse) {}
  ~fseWatch() override;
  base::Error Add(const platform::FileWatchTarget& target) override;
  void Close() override;
  void Remove(std::uint64_t id) override;
  watchdriver::WaitResult Wait() override;
  void Wake() override;

 private:
  friend struct fseStream;
  void raise();
  const fseBindings& fse_;
  std::mutex mu_;
  std::vector<platform::FileWatchNotice> notices_;
  bool overflow_ = false;
  std::condition_variable wake_cv_;
  bool wake_ = false;  // the one pending wake-up, under mu_
  std::map<std::uint64_t, std::unique_ptr<fseStream>> streams_;  // the loop's thread only
};

// The watch of NewFileWatch: the bindings loaded, the queue checked.
base::Result<std::unique_ptr<platform::FileWatch>> newFileWatch(Binding& b, fseBindings& fse, std::once_flag& once,
                                                                std::function<void(const platform::FileWatchNotice&)> notify);

}  // namespace velk::darwin
