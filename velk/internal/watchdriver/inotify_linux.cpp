// The Linux change source: one inotify instance per watch, woken by an eventfd.
#if defined(__linux__)

#include <poll.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/file.h"
#include "base/filepath.h"
#include "velk/internal/watchdriver/watchdriver.h"

namespace velk::watchdriver {
namespace {

// Events about entries of a folder plus the folder's own deletion or move. IN_ONLYDIR makes
// inotify_add_watch fail on anything that isn't a folder, and watch reads the same bit to mark the
// watch as a folder.
constexpr uint32_t kDirMask = IN_CREATE | IN_DELETE | IN_MODIFY | IN_ATTRIB | IN_MOVED_FROM |
                              IN_MOVED_TO | IN_DELETE_SELF | IN_MOVE_SELF | IN_ONLYDIR;
// A file target hears about changes to its content or attributes and its own deletion or move.
constexpr uint32_t kFileMask = IN_MODIFY | IN_ATTRIB | IN_DELETE_SELF | IN_MOVE_SELF;

class Inotify final : public Driver {
 public:
  Inotify(base::UniqueFd fd, base::UniqueFd wake) : fd_(std::move(fd)), wake_(std::move(wake)) {}
  ~Inotify() override { Close(); }

  // Removes any target with the same ID first, so a repeated Add replaces it. When the first watch
  // fails, Remove also erases the entry that targets_[] just created.
  base::Error Add(const platform::FileWatchTarget& target) override {
    if (fd_.get() < 0) return ErrClosed;
    Remove(target.ID);
    Target& t = targets_[target.ID];
    t.path = base::filepath::Clean(target.Path);
    t.subtree = target.Directory && target.Subtree;
    if (base::Error err = watch(target.ID, t, t.path, "", target.Directory ? kDirMask : kFileMask)) {
      Remove(target.ID);
      return err;
    }
    // Failures below the top folder are ignored; only the target itself must be watchable.
    if (t.subtree) watchNested(target.ID, t, t.path, "");
    return {};
  }

  void Close() override {
    if (fd_.get() < 0) return;
    fd_.reset();  // drops every watch of the instance
    by_wd_.clear();
    targets_.clear();
  }

  // Several targets can share one watch descriptor, because inotify returns the existing
  // descriptor for an inode already watched on the same instance. The kernel watch is removed only
  // once the last target using it is gone.
  void Remove(std::uint64_t id) override {
    auto it = targets_.find(id);
    if (it == targets_.end()) return;
    for (int wd : it->second.wds) {
      auto w = by_wd_.find(wd);
      if (w == by_wd_.end()) continue;
      std::erase_if(w->second, [&](const Watched& x) { return x.target == id; });
      if (w->second.empty()) {
        if (fd_.get() >= 0) ::inotify_rm_watch(fd_.get(), wd);
        by_wd_.erase(w);
      }
    }
    targets_.erase(it);
  }

  WaitResult Wait() override {
    WaitResult out;
    if (fd_.get() < 0) return out;
    // Waits with no timeout on both the inotify queue and the eventfd that Wake writes to.
    pollfd fds[2] = {{fd_.get(), POLLIN, 0}, {wake_.get(), POLLIN, 0}};
    if (::poll(fds, 2, -1) < 0) {
      // An interrupted poll returns an empty result, and the caller simply waits again.
      if (errno != EINTR) out.Err = base::Errorf("watchdriver: poll: {}", base::ErrnoText(errno));
      return out;
    }
    if (fds[1].revents & POLLIN) {
      // Reading an eventfd resets its counter to zero, so the next poll blocks again instead of
      // returning at once.
      uint64_t n = 0;
      (void)!::read(wake_.get(), &n, sizeof n);
    }
    if (fds[0].revents & POLLIN) readEvents(out);
    return out;
  }

  void Wake() override {
    uint64_t one = 1;
    (void)!::write(wake_.get(), &one, sizeof one);
  }

 private:
  struct Target {
    std::string path;
    bool subtree = false;
    std::vector<int> wds;
  };
  struct Watched {
    std::uint64_t target;
    std::string rel;  // the watched folder relative to the target; empty for the target
    bool dir;
  };

  base::Error watch(std::uint64_t id, Target& t, const std::string& path, const std::string& rel,
                    uint32_t mask) {
    // IN_MASK_ADD ORs this mask into an existing watch on the inode instead of replacing it, so a
    // file target and a folder target on the same inode both keep their events.
    int wd = ::inotify_add_watch(fd_.get(), path.c_str(), mask | IN_MASK_ADD);
    if (wd < 0) return base::MakePathError("watch", path, errno);
    t.wds.push_back(wd);
    by_wd_[wd].push_back(Watched{id, rel, (mask & IN_ONLYDIR) != 0});
    return {};
  }

  // Watches every folder below `path`; folders that vanish meanwhile are skipped.
  void watchNested(std::uint64_t id, Target& t, const std::string& path, const std::string& rel) {
    std::error_code ec;
    // The walk stops at its first error, and folders that disappear during the walk produce no
    // watch.
    std::filesystem::recursive_directory_iterator it(path, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      // Symlinked folders are skipped, so only real subfolders get watches.
      if (!it->is_directory(ec) || it->is_symlink(ec)) continue;
      std::string sub = it->path().lexically_relative(path).string();
      (void)watch(id, t, it->path().string(), rel.empty() ? sub : rel + "/" + sub, kDirMask);
    }
  }

  void readEvents(WaitResult& out) {
    // Aligned so the records can be read through inotify_event pointers.
    alignas(inotify_event) char buf[16384];
    for (;;) {
      // The descriptor is non-blocking, so reading continues until EAGAIN drains the queue.
      ssize_t n = ::read(fd_.get(), buf, sizeof buf);
      if (n < 0) {
        if (errno == EAGAIN || errno == EINTR) return;
        out.Err = base::Errorf("watchdriver: read: {}", base::ErrnoText(errno));
        return;
      }
      if (n == 0) return;
      for (ssize_t off = 0; off < n;) {
        const auto* ev = reinterpret_cast<const inotify_event*>(buf + off);
        // Each record is a header followed by ev->len bytes of NUL-padded name.
        off += static_cast<ssize_t>(sizeof(inotify_event) + ev->len);
        handle(*ev, out);
      }
    }
  }

  void handle(const inotify_event& ev, WaitResult& out) {
    // The notice has target 0 and an empty name, so it is not tied to any single target.
    if (ev.mask & IN_Q_OVERFLOW) {
      // The instance's queue was full and events were lost, for any of its
      // targets: everything has to be looked at again.
      out.Notices.push_back({0, platform::kFileWatchChanged, "", platform::ErrWatchOverflow});
      return;
    }
    auto w = by_wd_.find(ev.wd);
    if (w == by_wd_.end()) return;
    // The kernel sends IN_IGNORED once a watch is gone (removed, its inode deleted, or unmounted).
    // Remove copes with the descriptor still listed in Target::wds.
    if (ev.mask & IN_IGNORED) {
      by_wd_.erase(w);
      return;
    }
    std::string name = ev.len > 0 ? std::string(ev.name) : std::string();
    std::vector<Watched> watchers = w->second;  // watchNested may change by_wd_
    for (const Watched& x : watchers) {
      // For example, a watcher with rel "old/deep" and the name "f" gives "old/deep/f"; the
      // target's own watch gives "f"; an event with no name, about the watched item itself, keeps
      // x.rel.
      std::string rel = name.empty() ? x.rel : (x.rel.empty() ? name : x.rel + "/" + name);
      platform::FileWatchNotice notice{x.target, platform::kFileWatchChanged, rel, {}};
      // A nested folder's deletion already reached its parent as a named event, so only the
      // target's own removal becomes Gone.
      if (ev.mask & (IN_DELETE_SELF | IN_MOVE_SELF | IN_UNMOUNT)) {
        // Nested folders report their own removal through their parent too.
        if (!x.rel.empty()) continue;
        notice.Kind = platform::kFileWatchGone;
        notice.Name.clear();
      } else if ((ev.mask & IN_MODIFY) && !(ev.mask & IN_ISDIR)) {
        notice.Kind = platform::kFileWatchModified;
      } else if ((ev.mask & (IN_CREATE | IN_MOVED_TO)) && (ev.mask & IN_ISDIR)) {
        auto t = targets_.find(x.target);
        if (t != targets_.end() && t->second.subtree && x.dir) {
          std::string path = base::filepath::Join({t->second.path, rel});
          if (!watch(x.target, t->second, path, rel, kDirMask)) watchNested(x.target, t->second, path, rel);
        }
      }
      out.Notices.push_back(std::move(notice));
    }
  }

  base::UniqueFd fd_;
  base::UniqueFd wake_;
  std::unordered_map<int, std::vector<Watched>> by_wd_;
  std::map<std::uint64_t, Target> targets_;
};

}  // namespace

base::Result<std::unique_ptr<Driver>> NewSystemDriver() {
  // Non-blocking, so readEvents ends on EAGAIN instead of blocking the watch's thread.
  base::UniqueFd fd(::inotify_init1(IN_NONBLOCK | IN_CLOEXEC));
  if (fd.get() < 0) return std::unexpected(base::Errorf("watchdriver: inotify: {}", base::ErrnoText(errno)));
  // The eventfd starts at zero; Wake adds one and Wait reads it back to zero.
  base::UniqueFd wake(::eventfd(0, EFD_NONBLOCK | EFD_CLOEXEC));
  if (wake.get() < 0) return std::unexpected(base::Errorf("watchdriver: eventfd: {}", base::ErrnoText(errno)));
  return std::unique_ptr<Driver>(std::make_unique<Inotify>(std::move(fd), std::move(wake)));
}

}  // namespace velk::watchdriver

#endif  // __linux__
