/*
 * Implements the self-updater engine behind the header's API, with hooks for the build's feed,
 * key, executable and volume flush held under one mutex and copied per call. Check resolves the
 * feed, reads at most 1 MiB of manifest, and offers an Update only when its version compares newer
 * than the running one. Install locks a temp folder beside the bundle and downloads the delta or
 * the full archive through downloadUpdate, which caps, hashes and signature-checks it. It builds
 * the new bundle under the folder's "app" tree and hands it to swapBundle. cleanLeftoversIn later
 * removes unheld temp and probe folders and dead processes' aside bundles.
 */
#include "velk/updater.h"

#include <arpa/inet.h>
#include <dirent.h>
#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstring>
#include <mutex>
#include <utility>

#include "base/crypto.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "velk/app.h"
#include "velk/internal/download/download.h"
#include "velk/internal/update/archive.h"
#include "velk/internal/update/delta.h"
#include "velk/internal/update/feed.h"

namespace velk {

namespace detail {
// The build's values (updater_build.cpp).
std::string_view builtUpdateFeed();
std::string_view builtUpdateKey();
}  // namespace detail

namespace {

// readCapped stops at this many bytes (1048576), so a longer manifest body is cut there rather
// than refused.
constexpr int64_t kMaxManifest = 1 << 20;
// Delta and full archive sizes must lie in 1..2^30 bytes; anything else is refused before any
// request is made.
constexpr int64_t kMaxDownload = int64_t{1} << 30;
// Size of the heap buffer downloadUpdate copies through, so at most 65536 bytes are read per call.
constexpr size_t kCopyChunk = 64 * 1024;
// Progress reports come at most this far apart, apart from the first, the last, reaching the
// total, and an error.
constexpr auto kProgressEvery = std::chrono::milliseconds(100);
// Names the writability probes made by Enabled; the cleaner treats them like install temp folders,
// for any bundle in the same parent folder.
constexpr std::string_view kProbePrefix = ".velk-update-";

// Guards the hooks slot; updateHooks and ScopedUpdateHooks lock it, hooksSlot itself does not, so
// every caller must hold it.
std::mutex hooks_mu;

// Returns the single hooks record, built on first use from the build's values and the platform's
// flush, and never destroyed, so it stays usable while the process exits.
UpdateHooks& hooksSlot() {
  static UpdateHooks* h = [] {
    auto* d = new UpdateHooks();
    d->Feed = detail::builtUpdateFeed();
    d->Key = detail::builtUpdateKey();
    d->Production = productionBuild();
    base::Result<std::string> exe = startup::executablePath();
    // When the executable path cannot be found, Executable stays empty and installTarget later
    // answers ErrNotBundle.
    if (exe) d->Executable = *exe;
    d->FullSync = platformFullSync();
    return d;
  }();
  return *h;
}

void step(const UpdateHooks& h, std::string_view name) {
  if (h.Step) h.Step(name);
}

// For a bundle named "Foo.app" these give ".Foo.app.update-" for install folders and
// ".Foo.app.old-" for a bundle moved aside.
std::string tempPrefix(const std::string& name) { return "." + name + ".update-"; }
std::string asidePrefix(const std::string& name) { return "." + name + ".old-"; }

// A folder made with a random suffix and held by a lock on its own
// descriptor while it lives, so the leftover cleaner can tell it from one
// an interrupted process left behind.
struct HeldFolder {
  std::string path;
  // The exclusive flock sits on this descriptor; once it closes, the cleaner can take and remove
  // the folder.
  base::UniqueFd fd;
};

// Creates a random folder under `parent`, opens it without following links and takes a
// non-blocking exclusive lock, up to 8 tries. Each try also compares device and inode of the
// descriptor and of the path, so a folder removed and replaced at that name between mkdtemp and
// flock is not mistaken for the one locked.
base::Result<HeldFolder> makeHeldFolder(const std::string& parent, std::string_view prefix) {
  // A cleaner running at the same moment (the program's own at its start,
  // or another instance's) may take the new folder before it is locked: it
  // sees a folder nobody holds. That is no failure; a new name is tried.
  constexpr int kTries = 8;
  base::Error last;
  for (int i = 0; i < kTries; ++i) {
    std::string tmpl = base::filepath::Join({parent, std::string(prefix) + "XXXXXX"});
    // A mkdtemp failure such as a read-only parent ends the attempts at once; only a race with a
    // cleaner is retried.
    if (!::mkdtemp(tmpl.data())) return std::unexpected(base::MakePathError("mkdirtemp", tmpl, errno));
    base::UniqueFd fd(::open(tmpl.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0 || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      const int e = errno;
      if (fd.get() >= 0) ::rmdir(tmpl.c_str());  // the cleaner holding it removes it either way
      last = base::MakePathError(fd.get() < 0 ? "open" : "flock", tmpl, e);
      // ENOENT means a cleaner removed the folder before it was opened, EWOULDBLOCK that a cleaner
      // holds its lock; both retry with a new name, other errors end.
      if (e == ENOENT || e == EWOULDBLOCK) continue;
      return std::unexpected(last);
    }
    struct stat by_fd {}, by_path {};
    if (::fstat(fd.get(), &by_fd) != 0 || ::lstat(tmpl.c_str(), &by_path) != 0 || by_fd.st_ino != by_path.st_ino ||
        by_fd.st_dev != by_path.st_dev) {
      last = base::MakePathError("mkdirtemp", tmpl, ENOENT);
      continue;
    }
    return HeldFolder{std::move(tmpl), std::move(fd)};
  }
  return std::unexpected(last);
}

// Makes a rename inside `dir` durable; a failure only loses that.
void syncFolder(const std::string& dir) {
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() >= 0) (void)::fsync(fd.get());
}

// Removes everything below the open folder `dfd`, never following a link.
base::Error removeContents(int dfd, const std::string& path) {
  // fdopendir takes ownership of the descriptor it gets and closedir closes it, so a duplicate is
  // handed over and `dfd` stays open for fstatat and unlinkat below.
  int dup_fd = ::dup(dfd);
  if (dup_fd < 0) return base::MakePathError("open", path, errno);
  DIR* d = ::fdopendir(dup_fd);
  if (!d) {
    ::close(dup_fd);
    return base::MakePathError("open", path, errno);
  }
  // All names are read before any is removed, so the listing never runs over a folder being
  // changed.
  std::vector<std::string> names;
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") names.emplace_back(n);
  }
  ::closedir(d);
  // Removal is best effort: the first error is kept and returned, while the remaining siblings are
  // still removed.
  base::Error first;
  for (const std::string& n : names) {
    std::string p = path + "/" + n;
    struct stat st {};
    // An entry that vanished since the listing is skipped without error.
    if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) continue;
    if (S_ISDIR(st.st_mode)) {
      base::UniqueFd sub(::openat(dfd, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (sub.get() < 0) {
        if (!first) first = base::MakePathError("open", p, errno);
        continue;
      }
      ::fchmod(sub.get(), 0700);  // a read-only folder could not be emptied
      if (base::Error err = removeContents(sub.get(), p); err && !first) first = err;
      if (::unlinkat(dfd, n.c_str(), AT_REMOVEDIR) != 0 && !first) first = base::MakePathError("unlinkat", p, errno);
    } else if (::unlinkat(dfd, n.c_str(), 0) != 0 && errno != ENOENT && !first) {
      first = base::MakePathError("unlinkat", p, errno);
    }
  }
  return first;
}

// Go's os.RemoveAll without following links: a link is removed, not what it names.
base::Error removeAll(const std::string& path) {
  struct stat st {};
  // A path that does not exist is success, so removing twice is harmless; a link or file at the
  // top is unlinked itself.
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? base::Error() : base::MakePathError("lstat", path, errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return base::MakePathError("unlink", path, errno);
    return {};
  }
  base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return base::MakePathError("open", path, errno);
  ::fchmod(fd.get(), 0700);
  BASE_RETURN_IF_ERROR(removeContents(fd.get(), path));
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT) return base::MakePathError("unlinkat", path, errno);
  return {};
}

// Names in `dir` without "." and "..", sorted; on an open failure sets `err` and returns none, and
// leaves `err` untouched otherwise, so callers pass a cleared one.
std::vector<std::string> listNames(const std::string& dir, base::Error& err) {
  std::vector<std::string> out;
  DIR* d = ::opendir(dir.c_str());
  if (!d) {
    err = base::MakePathError("open", dir, errno);
    return out;
  }
  while (dirent* e = ::readdir(d)) {
    std::string_view n = e->d_name;
    if (n != "." && n != "..") out.emplace_back(n);
  }
  ::closedir(d);
  std::sort(out.begin(), out.end());
  return out;
}

// A response body as the update library reads it.
class bodyReader final : public update::Reader {
 public:
  // Owns the response body, which lives as long as this reader.
  explicit bodyReader(std::unique_ptr<download::Body> body) : body_(std::move(body)) {}
  base::Result<size_t> Read(std::span<char> buf) override { return body_->Read(buf); }

 private:
  std::unique_ptr<download::Body> body_;
};

// Reads from a descriptor it does not own or close, retrying reads cut short by a signal (EINTR);
// `path` only names the file in errors.
class fdReader final : public update::Reader {
 public:
  fdReader(int fd, std::string path) : fd_(fd), path_(std::move(path)) {}
  base::Result<size_t> Read(std::span<char> buf) override {
    for (;;) {
      ssize_t n = ::read(fd_, buf.data(), buf.size());
      if (n >= 0) return static_cast<size_t>(n);
      if (errno != EINTR) return std::unexpected(base::MakePathError("read", path_, errno));
    }
  }

 private:
  int fd_;
  std::string path_;
};

// Allows https to any host and plain http only to a loopback host; a URL that does not parse fails
// with the parse error. httpGet applies it to the first URL and to each redirect.
base::Error httpsRule(const std::string& url) {
  base::Result<base::URL> u = base::ParseURL(url);
  if (!u) return u.error();
  std::string scheme = base::ToLower(u->Scheme);
  if (scheme == "https" || (scheme == "http" && isLoopback(u->Hostname()))) return {};
  return base::Errorf("refusing to download {}: updates need HTTPS", url);
}

// Reads until end of data or `cap` bytes. Example: a 40000-byte body with cap 1048576 is read as
// 32768, then 7232, then 0 bytes, which ends the loop.
base::Result<std::string> readCapped(update::Reader& r, int64_t cap) {
  std::string data;
  char buf[32768];
  while (static_cast<int64_t>(data.size()) < cap) {
    size_t want = static_cast<size_t>(std::min<int64_t>(sizeof buf, cap - static_cast<int64_t>(data.size())));
    size_t n = BASE_TRY(r.Read(std::span(buf, want)));
    if (n == 0) break;
    data.append(buf, n);
  }
  return data;
}

// Downloads and verifies the delta into the held folder as update.delta, creates `tree`, and
// rebuilds the new bundle from the installed one as tree/<bundle name>; mkdir fails if `tree`
// already exists.
base::Error applyDelta(const base::Context& ctx, const UpdateHooks& h, const Update& u, const update::Delta& d,
                       const std::array<uint8_t, 32>& key, const std::string& tmp, const std::string& tree,
                       const std::string& bundle, const UpdateProgress& progress) {
  if (d.Size < 1 || d.Size > kMaxDownload) return base::Errorf("invalid size {}", d.Size);
  std::string file = base::filepath::Join({tmp, "update.delta"});
  BASE_RETURN_IF_ERROR(downloadUpdate(ctx, d.URL, d.Size, d.Signature, key, file, progress));
  base::Result<base::UniqueFd> fd = base::OpenNoFollow(file, O_RDONLY | O_CLOEXEC);
  if (!fd) return fd.error();
  if (::mkdir(tree.c_str(), 0755) != 0) return base::MakePathError("mkdir", tree, errno);
  update::FdReaderAt at(fd->get());
  // The delta is read by position through FdReaderAt, with the installed bundle as base and the
  // delta's From and the manifest's version passed along.
  BASE_RETURN_IF_ERROR(update::ApplyDelta(at, d.Size, d.From, u.manifest.Version, bundle,
                                          base::filepath::Join({tree, base::filepath::Base(bundle)})));
  step(h, "delta");
  return {};
}

// Parses the key first, so a bad key fails before anything is written; then makes the held folder
// beside the bundle and tries the delta before the full archive.
base::Error installUpdate(const base::Context& ctx, const UpdateHooks& h, const Update& u, const std::string& bundle,
                          const UpdateProgress& progress) {
  std::array<uint8_t, 32> key = BASE_TRY(update::ParsePublicKey(u.key));
  std::string parent = base::filepath::Dir(bundle);
  std::string name = base::filepath::Base(bundle);
  base::Result<HeldFolder> held = makeHeldFolder(parent, tempPrefix(name));
  if (!held) return base::Wrapf(held.error(), "cannot write next to the app: {}", held.error());
  // Declared after `held`, so its destructor runs first: the folder, including the old bundle an
  // exchange moved into `tree`, is removed on every return while the lock still keeps cleaners
  // off.
  struct Remover {
    std::string path;
    ~Remover() { (void)removeAll(path); }
  } remover{held->path};
  step(h, "temp");
  std::string tree = base::filepath::Join({held->path, "app"});
  // Uses the replaceable swapBundle when one is set; "cleanup" is reported only after a successful
  // swap.
  auto swap = [&] {
    base::Error err = swapBundle ? swapBundle(tree, bundle) : swapBundleDefault(tree, bundle);
    if (!err) step(h, "cleanup");
    return err;
  };

  if (const update::Delta* d = u.manifest.Delta(u.current)) {
    base::Error err = applyDelta(ctx, h, u, *d, key, held->path, tree, bundle, progress);
    if (!err) return swap();
    // A cancelled or expired context returns the delta's error instead of starting the full
    // download.
    if (ctx.Err()) return err;
    base::Logf("velk: downloading the whole update, as its delta update failed: {}", err);
    // Clears the partial tree so the mkdir before extraction succeeds; the delta file itself stays
    // until the held folder is removed.
    BASE_RETURN_IF_ERROR(removeAll(tree));
  }
  if (u.manifest.Size < 1 || u.manifest.Size > kMaxDownload) return base::Errorf("invalid size {}", u.manifest.Size);
  std::string file = base::filepath::Join({held->path, "update.tar.gz"});
  BASE_RETURN_IF_ERROR(downloadUpdate(ctx, u.manifest.URL, u.manifest.Size, u.manifest.Signature, key, file, progress));
  {
    base::Result<base::UniqueFd> fd = base::OpenNoFollow(file, O_RDONLY | O_CLOEXEC);
    if (!fd) return fd.error();
    if (::mkdir(tree.c_str(), 0755) != 0) return base::MakePathError("mkdir", tree, errno);
    fdReader in(fd->get(), file);
    BASE_RETURN_IF_ERROR(update::ExtractArchive(in, tree));
  }
  step(h, "extract");
  return swap();
}

// The bundle holding the executable `exe` (links resolved), or "". Touches
// no shared constant: the leftover cleaner may still run while the process
// exits.
std::string bundleOf(std::string exe) {
  if (exe.empty()) return {};
  char resolved[PATH_MAX];
  // If realpath fails, the path is used as given.
  if (::realpath(exe.c_str(), resolved)) exe = resolved;
  // Three folders up: "/Apps/Foo.app/Contents/MacOS/foo" gives "/Apps/Foo.app", and any result not
  // ending in ".app" gives "".
  std::string bundle = base::filepath::Dir(base::filepath::Dir(base::filepath::Dir(exe)));
  return bundle.ends_with(".app") ? bundle : std::string();
}

// Treats a process as alive when signal 0 reaches it or is refused with EPERM (it exists but
// belongs to someone else); the own pid always counts as alive.
bool pidAlive(long pid) {
  // Zero, negatives and values beyond the 32-bit range that strtol may return count as dead.
  if (pid <= 0 || pid > INT32_MAX) return false;
  if (pid == ::getpid()) return true;
  return ::kill(static_cast<pid_t>(pid), 0) == 0 || errno == EPERM;
}

// Recursively fsyncs every file and folder below `dfd`, skipping links and entries that cannot be
// stat'ed or opened, and syncs `dfd` itself last so its entries are durable; keeps the first
// error.
base::Error fsyncBelow(int dfd, const std::string& path) {
  int dup_fd = ::dup(dfd);
  DIR* d = dup_fd >= 0 ? ::fdopendir(dup_fd) : nullptr;
  if (!d) return base::MakePathError("open", path, errno);
  base::Error first;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n == "." || n == "..") continue;
    struct stat st {};
    if (::fstatat(dfd, n.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0 || S_ISLNK(st.st_mode)) continue;
    base::UniqueFd fd(::openat(dfd, n.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (fd.get() < 0) continue;
    if (S_ISDIR(st.st_mode)) {
      if (base::Error err = fsyncBelow(fd.get(), path + "/" + n); err && !first) first = err;
    } else if (::fsync(fd.get()) != 0 && !first) {
      first = base::MakePathError("fsync", path + "/" + n, errno);
    }
  }
  ::closedir(d);
  if (::fsync(dfd) != 0 && !first) first = base::MakePathError("fsync", path, errno);
  return first;
}

}  // namespace

// Opens the top without following a link, so a link at `dir` fails with the open error.
base::Error fsyncTree(const std::string& dir) {
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (fd.get() < 0) return base::MakePathError("open", dir, errno);
  return fsyncBelow(fd.get(), dir);
}

// A refused full flush is logged, not returned, since the fsync pass already succeeded.
base::Error flushTree(const std::string& dir) {
  BASE_RETURN_IF_ERROR(fsyncTree(dir));
  UpdateHooks h = updateHooks();
  if (!h.FullSync) return {};
  base::UniqueFd fd(::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (fd.get() < 0) return base::MakePathError("open", dir, errno);
  // The file system's journal, not only the disk's cache; a volume that
  // cannot (a network share) has had every fsync already.
  if (int e = h.FullSync(fd.get()); e != 0) {
    base::Logf("velk: flushing the update: {} refused F_FULLFSYNC ({}); used fsync", dir, base::ErrnoText(e));
  } else {
    base::Logf("velk: flushing the update: {} with F_FULLFSYNC", dir);
  }
  return {};
}

// Returns a copy taken under the lock, so each engine call works on one consistent set even while
// a test swaps hooks.
UpdateHooks updateHooks() {
  std::lock_guard lock(hooks_mu);
  return hooksSlot();
}

// Stores the previous hooks and restores them in the destructor; nested scopes restore correctly
// only when dropped in reverse order.
ScopedUpdateHooks::ScopedUpdateHooks(UpdateHooks hooks) {
  std::lock_guard lock(hooks_mu);
  saved_ = std::exchange(hooksSlot(), std::move(hooks));
}

ScopedUpdateHooks::~ScopedUpdateHooks() {
  std::lock_guard lock(hooks_mu);
  hooksSlot() = std::move(saved_);
}

// Created once and never destroyed, so the Updater reference stays valid at exit.
UpdaterModule& updaterModule() {
  static UpdaterModule* m = new UpdaterModule();
  return *m;
}

bool isLoopback(std::string_view host) {
  if (host == "localhost") return true;
  std::string h(host);
  in_addr a4{};
  if (::inet_pton(AF_INET, h.c_str(), &a4) == 1) return (ntohl(a4.s_addr) >> 24) == 127;
  in6_addr a6{};
  if (::inet_pton(AF_INET6, h.c_str(), &a6) != 1) return false;
  static constexpr uint8_t kLoop[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  if (std::memcmp(a6.s6_addr, kLoop, 16) == 0) return true;
  static constexpr uint8_t kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  return std::memcmp(a6.s6_addr, kMapped, 12) == 0 && a6.s6_addr[12] == 127;
}

// Builds a client from the hooks' trust anchors and connect override, sends a User-Agent with the
// app's name and version, rechecks the rule on every redirect, and treats any status but 200 as an
// error.
base::Result<std::unique_ptr<update::Reader>> httpGet(const base::Context& ctx, const std::string& url) {
  BASE_RETURN_IF_ERROR(httpsRule(url));
  UpdateHooks h = updateHooks();
  std::unique_ptr<download::Client> client =
      download::NewClient(download::ClientOptions{.TrustPEM = h.TrustPEM, .ConnectTo = h.ConnectTo});
  download::Request req{
      .URL = url,
      .Headers = {{"User-Agent", fmt::format("VeLk/0.5.5 {}/{}", App.Name(), App.Version())}},
      .CheckRedirect = httpsRule,
  };
  download::Response resp = BASE_TRY(client->Do(ctx, req));
  if (resp.Code != 200) return std::unexpected(base::Errorf("GET {}: {}", url, resp.Status));
  return std::make_unique<bodyReader>(std::move(resp.Body));
}

progressReader::progressReader(update::Reader& src, int64_t total, UpdateProgress progress,
                               std::function<std::chrono::steady_clock::time_point()> clock)
    : src_(src), total_(total), progress_(std::move(progress)), clock_(std::move(clock)) {}

// Counts bytes only on success. Reports on the first call (no last time yet), on error or zero
// bytes, once the count reaches the total, or after more than 100 ms. Example: calls at 0, 50 and
// 120 ms report at 0 and 120 only.
base::Result<size_t> progressReader::Read(std::span<char> buf) {
  base::Result<size_t> n = src_.Read(buf);
  if (n) read_ += static_cast<int64_t>(*n);
  if (progress_) {
    auto t = clock_ ? clock_() : std::chrono::steady_clock::now();
    bool ended = !n || *n == 0;
    if (ended || read_ >= total_ || !last_ || t - *last_ > kProgressEvery) {
      last_ = t;
      progress_(read_, total_);
    }
  }
  return n;
}

// Writes the body to `path` and hashes each written piece, reporting "download" once half has
// arrived; then checks the close, the exact length and the signature over the SHA-256 digest.
base::Error downloadUpdate(const base::Context& ctx, const std::string& url, int64_t size, const std::string& signature,
                     const std::array<uint8_t, 32>& key, const std::string& path, const UpdateProgress& progress) {
  UpdateHooks h = updateHooks();
  std::unique_ptr<update::Reader> body = BASE_TRY(httpGet(ctx, url));
  base::UniqueFd fd(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, 0666));
  if (fd.get() < 0) return base::MakePathError("open", path, errno);
  progressReader pr(*body, size, progress, h.Clock);
  base::Sha256Hasher hash;
  std::unique_ptr<char[]> buf = std::make_unique<char[]>(kCopyChunk);
  // Asks for one byte more than expected, so an oversized body shows up: for size 1000 a 1500-byte
  // body stops at 1001 and fails the length check.
  int64_t limit = size + 1;
  int64_t copied = 0;
  bool half_told = false;
  base::Error copy_err;
  while (copied < limit) {
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(kCopyChunk), limit - copied));
    base::Result<size_t> n = pr.Read(std::span(buf.get(), want));
    if (!n) {
      copy_err = n.error();
      break;
    }
    if (*n == 0) break;
    std::string_view piece(buf.get(), *n);
    if (base::Error err = base::WriteAll(fd.get(), piece, path)) {
      copy_err = err;
      break;
    }
    hash.Update(piece);
    copied += static_cast<int64_t>(*n);
    // For size 1000 this fires once, when 500 bytes have been written.
    if (!half_told && copied * 2 >= size) {
      half_told = true;
      step(h, "download");
    }
  }
  // Closed by hand so a failure at close, such as a deferred write error, is reported rather than
  // lost.
  int raw = fd.release();
  if (::close(raw) != 0 && !copy_err) copy_err = base::MakePathError("close", path, errno);
  if (copy_err) return base::Wrapf(copy_err, "downloading: {}", copy_err);
  if (copied != size) return base::Errorf("downloaded {} bytes, want {}", copied, size);
  std::array<uint8_t, 32> digest = hash.Final();
  BASE_RETURN_IF_ERROR(
      update::Verify(key, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), signature));
  step(h, "verified");
  return {};
}

base::Result<std::string> installTarget(const UpdateHooks& hooks) {
  std::string bundle = bundleOf(hooks.Executable);
  if (bundle.empty()) return std::unexpected(ErrNotBundle);
  return bundle;
}

// Checks in order: feed and key present, production build or VELK_ENV set to "production", a
// bundle to install into, then a probe folder created and locked beside it to prove it writable,
// removed again before returning.
bool UpdaterModule::Enabled() const {
  UpdateHooks h = updateHooks();
  if (h.Feed.empty() || h.Key.empty()) return false;
  const char* env = std::getenv("VELK_ENV");
  if (!h.Production && !(env && std::string_view(env) == "production")) return false;
  base::Result<std::string> bundle = installTarget(h);
  if (!bundle) return false;
  base::Result<HeldFolder> probe = makeHeldFolder(base::filepath::Dir(*bundle), kProbePrefix);
  if (!probe) return false;
  step(h, "probe");
  ::rmdir(probe->path.c_str());
  return true;
}

// Enabled takes its own copy of the hooks; a fresh copy is taken after it for the feed and key.
base::Result<std::optional<Update>> UpdaterModule::Check(const base::Context& ctx) const {
  if (!Enabled()) return std::unexpected(ErrUpdatesDisabled);
  UpdateHooks h = updateHooks();
  return checkUpdate(ctx, h.Feed, h.Key, App.Version());
}

// Resolves the feed through httpGet, then fetches and decodes the manifest; a missing version, URL
// or signature gives the unwrapped ErrIncompleteManifest, and a version not newer than `current`
// gives an empty result, not an error.
base::Result<std::optional<Update>> checkUpdate(const base::Context& ctx, const std::string& feed,
                                                const std::string& key, const std::string& current) {
  auto wrap = [](const base::Error& err) {
    return std::unexpected(base::Wrapf(err, "velk: checking for updates: {}", err));
  };
  update::Getter get = [](const base::Context& c, const std::string& url) { return httpGet(c, url); };
  base::Result<std::string> address = update::ResolveFeed(ctx, feed, get);
  if (!address) return wrap(address.error());
  base::Result<std::unique_ptr<update::Reader>> body = httpGet(ctx, *address);
  if (!body) return wrap(body.error());
  base::Result<std::string> data = readCapped(**body, kMaxManifest);
  // Drops the response right after reading, before decoding.
  body->reset();
  if (!data) return wrap(data.error());
  base::Result<update::Manifest> m = update::DecodeManifest(*data);
  if (!m) return wrap(m.error());
  if (m->Version.empty() || m->URL.empty() || m->Signature.empty()) return std::unexpected(ErrIncompleteManifest);
  if (update::Compare(m->Version, current) <= 0) return std::optional<Update>();
  Update u;
  u.Version = m->Version;
  u.Notes = m->Notes;
  // An unparsable date leaves Date at its default.
  if (base::Result<base::Time> t = base::Time::ParseRFC3339(m->Date)) u.Date = *t;
  u.manifest = std::move(*m);
  u.key = key;
  u.current = current;
  return std::optional<Update>(std::move(u));
}

base::Error Update::Install(const base::Context& ctx, const UpdateProgress& progress) const {
  UpdateHooks h = updateHooks();
  std::string bundle = BASE_TRY(installTarget(h));
  if (base::Error err = installUpdate(ctx, h, *this, bundle, progress)) {
    return base::Wrapf(err, "velk: installing the update: {}", err);
  }
  return {};
}

// Takes the single ".app" entry of `tree`, which must be a real folder, flushes it to stable
// storage, then exchanges it with `bundle`; where the volume cannot exchange, two renames are used
// instead.
base::Error swapBundleDefault(const std::string& tree, const std::string& bundle) {
  UpdateHooks h = updateHooks();
  base::Error err;
  std::vector<std::string> names = listNames(tree, err);
  if (err) return err;
  // A tree holding "Foo.app" and any other entry, or one entry not ending in ".app", is refused.
  if (names.size() != 1 || !names[0].ends_with(".app")) return ErrNoAppBundle;
  std::string fresh = base::filepath::Join({tree, names[0]});
  struct stat st {};
  if (::lstat(fresh.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) return ErrNoAppBundle;
  BASE_RETURN_IF_ERROR(flushTree(fresh));
  step(h, "swap");
  err = exchangePaths(fresh, bundle);
  if (!err) {
    step(h, "exchanged");
    // Syncs the parent so the exchanged names survive a crash.
    syncFolder(base::filepath::Dir(bundle));
    return {};
  }
  if (!base::Is(err, ErrExchangeUnsupported)) return err;
  // The volume cannot exchange: two renames, the installed bundle aside
  // in between.
  std::string parent = base::filepath::Dir(bundle);
  // The pid suffix, as in ".Foo.app.old-4242", lets cleanLeftoversIn tell whether the process that
  // moved it aside still runs.
  std::string aside =
      base::filepath::Join({parent, asidePrefix(base::filepath::Base(bundle)) + std::to_string(::getpid())});
  if (::rename(bundle.c_str(), aside.c_str()) != 0) {
    return base::Errorf("rename {} {}: {}", bundle, aside, base::ErrnoText(errno));
  }
  // If the new bundle cannot take the name, the old one is renamed back without checking that
  // rename, and the first error is returned.
  if (::rename(fresh.c_str(), bundle.c_str()) != 0) {
    base::Error first = base::Errorf("rename {} {}: {}", fresh, bundle, base::ErrnoText(errno));
    (void)::rename(aside.c_str(), bundle.c_str());
    return first;
  }
  step(h, "exchanged");
  (void)removeAll(aside);
  return {};
}

// Probe and temp folders are removed only when their lock can be taken, so live holders keep
// theirs; aside bundles go only when their pid is dead, and go back into place if the bundle is
// missing.
void cleanLeftoversIn(const std::string& parent, const std::string& name) {
  base::Error err;
  std::string bundle = base::filepath::Join({parent, name});
  for (const std::string& n : listNames(parent, err)) {
    std::string p = base::filepath::Join({parent, n});
    if (n.starts_with(kProbePrefix) || n.starts_with(tempPrefix(name))) {
      // Held by a live check or install: left alone.
      base::UniqueFd fd(::open(p.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
      if (fd.get() < 0) {
        // ELOOP (a link) or ENOTDIR (a file) means the entry is no held folder, so it is removed
        // directly.
        if (errno == ELOOP || errno == ENOTDIR) (void)removeAll(p);
        continue;
      }
      if (::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;
      (void)removeAll(p);
    } else if (n.starts_with(asidePrefix(name))) {
      // From ".Foo.app.old-4242" this leaves "4242"; a suffix that does not parse whole is
      // skipped.
      std::string_view digits = std::string_view(n).substr(asidePrefix(name).size());
      char* end = nullptr;
      std::string d(digits);
      long pid = std::strtol(d.c_str(), &end, 10);
      if (d.empty() || *end != '\0' || pidAlive(pid)) continue;
      struct stat st {};
      // If the rename back fails, the aside folder is removed below.
      if (::lstat(bundle.c_str(), &st) != 0 && errno == ENOENT) {
        // Interrupted between the two renames: the aside bundle goes back.
        if (::rename(p.c_str(), bundle.c_str()) == 0) continue;
      }
      (void)removeAll(p);
    }
  }
}

// Does nothing when the executable is not inside a ".app" bundle.
void cleanUpdateLeftovers() {
  std::string bundle = bundleOf(updateHooks().Executable);
  if (bundle.empty()) return;
  cleanLeftoversIn(base::filepath::Dir(bundle), base::filepath::Base(bundle));
}

}  // namespace velk
