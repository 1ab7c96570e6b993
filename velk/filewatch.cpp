/*
 * Watches a file or directory tree and hands out batches of change events. WatchFiles takes a
 * snapshot of the tree, starts a platform watch whose callback only queues raw notices under
 * State::mu, and starts a collector thread. The collector drains those notices, turns each into
 * create, remove or write events by comparing fresh lstat results with the snapshot (or into bare
 * change hints under HintsOnly), gathers them over the debounce window and publishes the batch.
 * Next takes a waiting batch or blocks on a queue that publish, stop or the context's cancellation
 * answers. A process-wide registry lets stopFileWatches stop every live watcher, wait for its
 * collector and refuse new watches.
 */
#include "velk/filewatch.h"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/file.h"
#include "base/filepath.h"
#include "velk/app.h"
#include "velk/internal/platform/app.h"
#include "velk/mainthread.h"

namespace velk {

// What Next hands out once a watcher was stopped without an error, as Close does.
const base::Error ErrEOF = base::Error::New("EOF");
const base::Error ErrWatchingStopped = base::Error::New("velk: file watching has stopped");

namespace {

// The cap on events per batch when MaxEntries is zero or negative.
constexpr std::int64_t kDefaultMaxEntries = 10000;

// Any difference in type, size or nanosecond mtime between two snapshots of a file counts as a
// write.
struct Entry {
  bool dir = false;
  std::int64_t size = 0;
  std::int64_t mtime_ns = 0;
  bool operator==(const Entry&) const = default;
};

// lstat records a symlink as itself, not its target; false means the path could not be read, which
// callers take as gone.
bool statEntry(const std::string& path, Entry& e) {
  struct stat st {};
  if (::lstat(path.c_str(), &st) != 0) return false;
  e.dir = S_ISDIR(st.st_mode);
  e.size = static_cast<std::int64_t>(st.st_size);
  e.mtime_ns = base::ModTimeNanos(st);
  return true;
}

}  // namespace

struct FileWatcher::State {
  std::string root;
  FileWatchOptions opts;

  std::mutex mu;
  std::condition_variable cv;  // raw notices and cancellation, for the collector
  // Notices queued by the platform callback and drained in bulk by the collector.
  std::deque<platform::FileWatchNotice> raw;
  // Published events not yet taken by Next.
  std::vector<FileEvent> batch;
  // Set when the batch passed its cap; later events are dropped until Next takes the batch.
  bool overflow = false;
  // The root itself went away; reported once, in the next batch taken.
  bool has_gone = false;
  // Next calls waiting for a batch, served oldest first.
  std::vector<std::shared_ptr<ResultQueue<FileBatch>>> waiters;
  bool stopped = false;
  base::Error err;  // what waiters get once stopped (ErrEOF for a plain stop)
  // Tells the collector to leave its loop.
  bool cancelled = false;
  // Set once the collector has closed the native watch; done_cv wakes stopFileWatches.
  bool done = false;
  std::condition_variable done_cv;

  std::unique_ptr<platform::FileWatch> native;
  std::thread collector;
  // What the collector last saw of each path; its thread alone touches it.
  std::map<std::string, Entry> known;

  // Without an Ignore function nothing is ignored.
  bool ignored(const std::string& path, bool dir) const { return opts.Ignore && opts.Ignore(path, dir); }
  void scan(const std::string& dir, std::vector<FileEvent>* created);
  void rescan(const std::string& path, bool modified, std::vector<FileEvent>& out);
  void rescanAll(std::vector<FileEvent>& out);
  void convert(const platform::FileWatchNotice& n, std::vector<FileEvent>& out);
  void publish(std::vector<FileEvent> events);
  void collect();
  void stop(base::Error e, bool clear);
  FileBatch takeLocked();
};

namespace {

struct Registry {
  std::mutex mu;
  bool stopping = false;
  std::set<std::shared_ptr<FileWatcher::State>> active;
};

Registry& registry() {
  // Allocated once and never destroyed, so calls made while the program exits still find it.
  static Registry* r = new Registry();
  return *r;
}

}  // namespace

// Records the entries below `dir` (all levels when recursive); with `created`,
// reports each as created.
void FileWatcher::State::scan(const std::string& dir, std::vector<FileEvent>* created) {
  // Any iteration error ends the walk silently.
  std::error_code ec;
  auto record = [&](const std::filesystem::path& p) {
    std::string path = p.string();
    Entry e;
    // record answers true only for a directory it recorded; an ignored or unreadable entry answers
    // false.
    if (!statEntry(path, e) || ignored(path, e.dir)) return false;
    known[path] = e;
    if (created) created->push_back(FileEvent{"create", path, "", e.dir});
    return e.dir;
  };
  if (opts.Recursive) {
    std::filesystem::recursive_directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) {
      // An ignored or unreadable directory is not descended into, so nothing below it is recorded.
      if (!record(it->path()) && it->is_directory(ec)) it.disable_recursion_pending();
    }
  } else {
    std::filesystem::directory_iterator it(dir, ec), end;
    for (; !ec && it != end; it.increment(ec)) record(it->path());
  }
}

void FileWatcher::State::rescan(const std::string& path, bool modified, std::vector<FileEvent>& out) {
  Entry now;
  // The path can no longer be read: unknown paths need no event.
  if (!statEntry(path, now)) {
    auto it = known.find(path);
    if (it == known.end()) return;
    out.push_back(FileEvent{"remove", path, "", it->second.dir});
    // What lay below goes with it.
    std::string prefix = path + "/";
    for (auto c = known.erase(it); c != known.end() && c->first.starts_with(prefix);) c = known.erase(c);
    return;
  }
  if (ignored(path, now.dir)) return;
  auto it = known.find(path);
  // A new path is reported as created; under a recursive watch a new directory's content is
  // scanned and reported as created too.
  if (it == known.end()) {
    known[path] = now;
    out.push_back(FileEvent{"create", path, "", now.dir});
    if (now.dir && opts.Recursive) scan(path, &out);
    return;
  }
  Entry before = it->second;
  it->second = now;
  // Directories never get writes; a file gets one when the notice said modified, even with the
  // same stat, or when its size or mtime changed.
  if (!now.dir && (modified || !(before == now))) out.push_back(FileEvent{"write", path, "", false});
}

// Changes were lost: reads the whole tree again and reports how it differs
// from what was known.
void FileWatcher::State::rescanAll(std::vector<FileEvent>& out) {
  // The old snapshot is swapped out and known is rebuilt from nothing.
  std::map<std::string, Entry> was;
  was.swap(known);
  Entry root_entry;
  if (statEntry(root, root_entry)) {
    known[root] = root_entry;
    if (root_entry.dir) scan(root, nullptr);
  }
  for (const auto& [path, before] : was) {
    auto it = known.find(path);
    if (it == known.end()) {
      out.push_back(FileEvent{"remove", path, "", before.dir});
    } else if (it->second.dir != before.dir) {
      out.push_back(FileEvent{"remove", path, "", before.dir});
      out.push_back(FileEvent{"create", path, "", it->second.dir});
    } else if (!before.dir && !(it->second == before)) {
      out.push_back(FileEvent{"write", path, "", false});
    }
  }
  // Paths seen only now are reported as created.
  for (const auto& [path, now] : known) {
    if (!was.contains(path)) out.push_back(FileEvent{"create", path, "", now.dir});
  }
}

void FileWatcher::State::convert(const platform::FileWatchNotice& n, std::vector<FileEvent>& out) {
  // One overflow event naming the root; under HintsOnly there is no snapshot to compare, so no
  // rescan.
  if (base::Is(n.Err, platform::ErrWatchOverflow)) {
    // The system lost changes: say so once, then catch up by looking again.
    out.push_back(FileEvent{"overflow", root, "", true});
    if (!opts.HintsOnly) rescanAll(out);
    return;
  }
  if (n.Err) {
    // Any other error stops the watcher with it, and waiting Next calls receive that error.
    stop(n.Err, false);
    return;
  }
  // A gone notice with no name is about the root; it is flagged rather than turned into an event.
  if (n.Kind == platform::kFileWatchGone && n.Name.empty()) {
    std::lock_guard lock(mu);
    has_gone = true;
    return;
  }
  // Names are relative to the root, e.g. root "/r" and name "a/b" give "/r/a/b"; an empty name
  // means the root.
  std::string path = n.Name.empty() ? root : base::filepath::Join({root, n.Name});
  if (opts.HintsOnly) {
    // Hints are not stat'd, so the filter is asked as if the path were a file.
    if (!ignored(path, false)) out.push_back(FileEvent{"change", path, "", false});
    return;
  }
  rescan(path, n.Kind == platform::kFileWatchModified, out);
}

// The caller holds mu; clearing overflow lets the following publishes collect again.
FileBatch FileWatcher::State::takeLocked() {
  FileBatch b;
  b.Events.swap(batch);
  overflow = false;
  if (has_gone) {
    b.HasGone = true;
    b.Gone = root;
    has_gone = false;
  }
  return b;
}

void FileWatcher::State::publish(std::vector<FileEvent> events) {
  std::shared_ptr<ResultQueue<FileBatch>> waiter;
  FileBatch b;
  {
    std::lock_guard lock(mu);
    // Once stopped, events are dropped.
    if (stopped) return;
    std::int64_t cap = opts.MaxEntries > 0 ? opts.MaxEntries : kDefaultMaxEntries;
    if (!overflow) {
      // With the default cap of 10000, 9990 held events plus 20 new ones exceed it, so the batch
      // becomes a single overflow event.
      if (static_cast<std::int64_t>(batch.size() + events.size()) > cap) {
        batch.assign(1, FileEvent{"overflow", root, "", true});
        overflow = true;
      } else {
        batch.insert(batch.end(), std::make_move_iterator(events.begin()), std::make_move_iterator(events.end()));
      }
    }
    // With no waiter the batch stays for the next Next call; with one, only the oldest waiter gets
    // it.
    if (waiters.empty() || (batch.empty() && !has_gone)) return;
    waiter = waiters.front();
    waiters.erase(waiters.begin());
    b = takeLocked();
  }
  // Delivered after the lock is released.
  deliver(*waiter, std::move(b));
}

void FileWatcher::State::collect() {
  using Clock = std::chrono::steady_clock;
  for (;;) {
    std::vector<FileEvent> events;
    std::deque<platform::FileWatchNotice> notices;
    {
      std::unique_lock lock(mu);
      // The first wait has no deadline; only a notice or cancellation ends it.
      cv.wait(lock, [&] { return cancelled || !raw.empty(); });
      if (cancelled) break;
      notices.swap(raw);
    }
    Clock::time_point first = Clock::now();
    for (const auto& n : notices) convert(n, events);
    // Gather until the changes pause for Debounce or the batch is MaxDelay old.
    bool cancel = false;
    // With Debounce zero the batch is published right away. With Debounce 100 ms and MaxDelay 1 s,
    // each burst of notices pushes the deadline 100 ms on, but never beyond 1 s after the first.
    while (opts.Debounce > base::Duration::zero()) {
      Clock::time_point until = Clock::now() + opts.Debounce;
      if (opts.MaxDelay > base::Duration::zero()) until = std::min(until, first + opts.MaxDelay);
      notices.clear();
      {
        std::unique_lock lock(mu);
        cv.wait_until(lock, until, [&] { return cancelled || !raw.empty(); });
        cancel = cancelled;
        notices.swap(raw);
      }
      // A quiet Debounce period ends the gathering.
      if (cancel || notices.empty()) break;
      for (const auto& n : notices) convert(n, events);
      if (opts.MaxDelay > base::Duration::zero() && Clock::now() >= first + opts.MaxDelay) break;
    }
    if (cancel) break;
    publish(std::move(events));
  }
  // The native watch is closed on this thread after the loop, and only then is done signalled.
  native->Close();
  {
    std::lock_guard lock(mu);
    done = true;
  }
  done_cv.notify_all();
}

void FileWatcher::State::stop(base::Error e, bool clear) {
  // A plain stop is reported as ErrEOF.
  if (!e) e = ErrEOF;
  std::vector<std::shared_ptr<ResultQueue<FileBatch>>> woken;
  {
    std::lock_guard lock(mu);
    // The clear happens before the stopped check, so a later stop with clear still drops events
    // left from an earlier stop.
    if (clear) batch.clear();
    if (stopped) return;
    stopped = true;
    err = e;
    cancelled = true;
    woken.swap(waiters);
  }
  cv.notify_all();
  // Each waiter that was blocked gets an empty batch carrying the error.
  for (auto& w : woken) deliver(*w, FileBatch{{}, "", false, e});
}

base::Result<std::unique_ptr<FileWatcher>> WatchFiles(std::string root, FileWatchOptions options) {
  auto s = std::make_shared<FileWatcher::State>();
  // Cleaned so the root matches the paths that Join builds from it.
  s->root = base::filepath::Clean(root);
  s->opts = std::move(options);
  struct stat root_st {};
  // The root must exist when watching starts.
  if (::lstat(s->root.c_str(), &root_st) != 0) return std::unexpected(base::MakePathError("stat", s->root, errno));
  Entry root_entry{S_ISDIR(root_st.st_mode), static_cast<std::int64_t>(root_st.st_size), base::ModTimeNanos(root_st)};
  // HintsOnly keeps no snapshot.
  if (!s->opts.HintsOnly) {
    s->known[s->root] = root_entry;
    if (root_entry.dir) s->scan(s->root, nullptr);
  }
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    // Refused once stopFileWatches has begun.
    if (r.stopping) return std::unexpected(ErrWatchingStopped);
  }
  FileWatcher::State* raw_state = s.get();
  // The callback only queues the notice and wakes the collector; all conversion happens on the
  // collector thread.
  s->native = BASE_TRY(backend().NewFileWatch([raw_state](const platform::FileWatchNotice& n) {
    {
      std::lock_guard lock(raw_state->mu);
      raw_state->raw.push_back(n);
    }
    raw_state->cv.notify_all();
  }));
  // What was seen of the root, so that a driver can tell when another file
  // took its place before it started watching.
  platform::FileInfo info{base::filepath::Base(s->root),
                          root_entry.size,
                          static_cast<std::uint32_t>(root_st.st_mode & 07777),
                          base::Time::FromUnixNano(root_entry.mtime_ns),
                          root_entry.dir,
                          static_cast<std::uint64_t>(root_st.st_dev),
                          static_cast<std::uint64_t>(root_st.st_ino)};
  // The watch reaches below the root only for a directory watched with Recursive.
  platform::FileWatchTarget target{1, s->root, root_entry.dir, std::move(info), root_entry.dir && s->opts.Recursive};
  if (base::Error err = s->native->Add(target)) {
    // When Add fails, the native watch is closed and no collector is started.
    s->native->Close();
    return std::unexpected(err);
  }
  s->collector = std::thread([raw_state] { raw_state->collect(); });
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.active.insert(s);
  }
  // The registry holds the state too, until Close removes it.
  return std::unique_ptr<FileWatcher>(new FileWatcher(std::move(s)));
}

FileWatcher::~FileWatcher() { Close(); }

const std::string& FileWatcher::Root() const { return s_->root; }

void FileWatcher::stop(base::Error err, bool clear) { s_->stop(std::move(err), clear); }

void FileWatcher::Close() {
  // A second Close, as the destructor makes after an explicit one, finds the state stopped, the
  // thread joined and the entry gone, and changes nothing.
  s_->stop({}, false);
  if (s_->collector.joinable()) s_->collector.join();
  Registry& r = registry();
  std::lock_guard lock(r.mu);
  r.active.erase(s_);
}

FileBatch FileWatcher::Next(const base::Context& ctx) {
  auto q = std::make_shared<ResultQueue<FileBatch>>();
  {
    std::lock_guard lock(s_->mu);
    // Events waiting in the batch are still handed out after a stop, unless that stop cleared
    // them.
    if (!s_->batch.empty() || s_->has_gone) return s_->takeLocked();
    // Stopped with nothing pending: an empty batch carrying the stop's error.
    if (s_->stopped) return FileBatch{{}, "", false, s_->err};
    if (base::Error e = ctx.Err()) return FileBatch{{}, "", false, e};
    s_->waiters.push_back(q);
  }
  std::weak_ptr<State> weak = s_;
  // On cancellation the waiter is removed and given ctx's error; a waiter already served by
  // publish or stop is no longer listed, and nothing is delivered.
  base::Context::Registration reg = ctx.AfterDone([weak, q, ctx] {
    auto s = weak.lock();
    if (!s) return;
    {
      std::lock_guard lock(s->mu);
      auto it = std::find(s->waiters.begin(), s->waiters.end(), q);
      if (it == s->waiters.end()) return;  // already answered
      s->waiters.erase(it);
    }
    deliver(*q, FileBatch{{}, "", false, ctx.Err()});
  });
  // Blocks until publish, stop or the cancellation answers.
  return await(*q);
}

void stopFileWatches() {
  std::vector<std::shared_ptr<FileWatcher::State>> watchers;
  {
    Registry& r = registry();
    std::lock_guard lock(r.mu);
    r.stopping = true;
    watchers.assign(r.active.begin(), r.active.end());
  }
  // Stopping with clear drops events not yet taken; each collector is then awaited until it has
  // closed its native watch.
  for (auto& w : watchers) w->stop({}, true);
  for (auto& w : watchers) {
    std::unique_lock lock(w->mu);
    w->done_cv.wait(lock, [&] { return w->done; });
  }
}

}  // namespace velk
