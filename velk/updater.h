// The framework's self-updater engine (velk::Updater): whether this copy can
// update itself, checking the update feed, and installing an offered update
// (download of a delta or the full archive, verified by size, SHA-256 and
// Ed25519 signature, the new bundle built beside the installed one and
// swapped in with one atomic exchange). The updater plugin drives it; the
// new version starts at App.Relaunch.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/time.h"
#include "velk/internal/update/io.h"
#include "velk/internal/update/update.h"

namespace velk {

inline const base::Error ErrUpdatesDisabled = base::Error::New("velk: updates are not enabled for this build");
inline const base::Error ErrNotBundle = base::Error::New("velk: only app bundles can update themselves");
inline const base::Error ErrIncompleteManifest = base::Error::New("velk: checking for updates: incomplete manifest");
inline const base::Error ErrNoAppBundle = base::Error::New("the update holds no app bundle");

// Whether this is a build made for release (the VELK_PRODUCTION option).
bool productionBuild();

// Reports bytes read so far and the total of the current download.
using UpdateProgress = std::function<void(int64_t done, int64_t total)>;

// What the engine takes from the build and the process, in one record so
// tests can replace it (ScopedUpdateHooks). The defaults are the build's.
struct UpdateHooks {
  std::string Feed;          // the update feed address (VELK_UPDATE_FEED)
  std::string Key;           // the update public key (VELK_UPDATE_KEY)
  bool Production = false;   // productionBuild()
  std::string Executable;    // the executable path taken at start
  // The clock progress reports are spaced by.
  std::function<std::chrono::steady_clock::time_point()> Clock;
  // Trust anchors (PEM) in place of the system's, and the "host:port" every
  // connection goes to: tests keep their traffic on a loopback server.
  std::string TrustPEM;
  std::string ConnectTo;
  // Called at each named step of a check and an install ("probe", "temp",
  // "download", "verified", "delta", "extract", "swap", "exchanged",
  // "cleanup"); tests stop there.
  std::function<void(std::string_view step)> Step;
  // The file system's own flush to stable storage of the volume holding a
  // folder (F_FULLFSYNC on Apple platforms; none elsewhere, where fsync
  // reaches the disk): 0 or an errno value. Network volumes refuse it.
  std::function<int(int fd)> FullSync;
};

// The hooks in force (a copy).
UpdateHooks updateHooks();

// Puts `hooks` in force until it is dropped.
class ScopedUpdateHooks {
 public:
  explicit ScopedUpdateHooks(UpdateHooks hooks);
  ~ScopedUpdateHooks();
  ScopedUpdateHooks(const ScopedUpdateHooks&) = delete;
  ScopedUpdateHooks& operator=(const ScopedUpdateHooks&) = delete;

 private:
  UpdateHooks saved_;
};

// An update the feed offers.
struct Update {
  std::string Version;
  std::string Notes;  // Markdown
  base::Time Date;    // zero when the manifest's is missing or not RFC 3339

  // Downloads, verifies and swaps in the update; `progress` (optional) is
  // called on this thread.
  base::Error Install(const base::Context& ctx, const UpdateProgress& progress) const;

  update::Manifest manifest;
  std::string key;
  std::string current;
};

class UpdaterModule {
 public:
  // Whether this copy can update itself: the build carries a feed and a key,
  // it is a production build or VELK_ENV is "production", it runs from an
  // app bundle, and the bundle's folder is writable.
  bool Enabled() const;
  // The update the feed offers, none when this version is current, or an error.
  base::Result<std::optional<Update>> Check(const base::Context& ctx) const;
};

UpdaterModule& updaterModule();
inline UpdaterModule& Updater = updaterModule();

// Engine steps, reachable for tests.

// The installed bundle: the executable taken at start, links resolved,
// three folders up; ErrNotBundle unless it ends in ".app".
base::Result<std::string> installTarget(const UpdateHooks& hooks);
base::Result<std::optional<Update>> checkUpdate(const base::Context& ctx, const std::string& feed,
                                                const std::string& key, const std::string& current);
// "localhost" exactly, or an IP literal in 127.0.0.0/8, ::1 or IPv4-mapped 127.x.
bool isLoopback(std::string_view host);
// The body of a GET of `url` answered 200; https only, or http to loopback,
// on every hop.
base::Result<std::unique_ptr<update::Reader>> httpGet(const base::Context& ctx, const std::string& url);
// The engine's download step: `size` bytes from `url` to `path`, verifying
// length and signature.
base::Error downloadUpdate(const base::Context& ctx, const std::string& url, int64_t size, const std::string& signature,
                     const std::array<uint8_t, 32>& key, const std::string& path, const UpdateProgress& progress);

// Counts what passes and reports it: on the first read, at the end or an
// error, on reaching the total, and when more than 100 ms passed since the
// last report.
class progressReader : public update::Reader {
 public:
  progressReader(update::Reader& src, int64_t total, UpdateProgress progress,
                 std::function<std::chrono::steady_clock::time_point()> clock);
  base::Result<size_t> Read(std::span<char> buf) override;
  int64_t Count() const { return read_; }

 private:
  update::Reader& src_;
  int64_t read_ = 0;
  int64_t total_;
  UpdateProgress progress_;
  std::function<std::chrono::steady_clock::time_point()> clock_;
  std::optional<std::chrono::steady_clock::time_point> last_;
};

// Swaps the single ".app" folder of `tree` in for `bundle`; replaceable.
inline std::function<base::Error(const std::string& tree, const std::string& bundle)> swapBundle;
base::Error swapBundleDefault(const std::string& tree, const std::string& bundle);

// Exchanges two paths on one volume atomically (both must exist);
// ErrExchangeUnsupported where the volume cannot.
base::Error exchangePaths(const std::string& a, const std::string& b);
// The platform's FullSync (UpdateHooks), none where there is none.
std::function<int(int fd)> platformFullSync();
inline const base::Error ErrExchangeUnsupported = base::Error::New("atomic exchange not supported");
// Writes everything below `dir` to stable storage: every file and folder
// below it synced, then the volume's full flush where there is one (a
// volume that refuses it keeps the fsync, and the log says which was used).
base::Error flushTree(const std::string& dir);
base::Error fsyncTree(const std::string& dir);

// Removes leftovers beside the bundle in `parent` named `name`.
void cleanLeftoversIn(const std::string& parent, const std::string& name);

}  // namespace velk
