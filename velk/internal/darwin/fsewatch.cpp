/*
 * Watches directories through FSEvents. loadFSEvents binds the system functions once and makes the
 * dispatch queue that every stream's callback runs on. Add creates one stream per target; its
 * callback finds the stream's fseStream through a registry keyed by the context's info. deliver
 * classifies each path against the stream's root and appends notices to the owning fseWatch's
 * buffer under mu_, waking Wait. Wait hands the buffered batch to the caller's thread, or a single
 * overflow notice once the buffer limit was hit. Stopping a stream waits on the queue and
 * unregisters it before releasing it.
 */
#include "velk/internal/darwin/fsewatch.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>

#include <fmt/format.h>

#include "base/file.h"

namespace velk::darwin {

namespace {

constexpr std::uint32_t kUTF8 = 0x08000100;  // kCFStringEncodingUTF8

// Stream records by their context's info, for the callback.
std::mutex registryMu;
// Allocated once and never destroyed, so callbacks still find a valid map during static
// destruction.
std::map<void*, fseStream*>& registry() {
  static auto* r = new std::map<void*, fseStream*>();
  return *r;
}

// An empty work item for the dispatch_sync_f barrier in stop.
void nothing(void*) {}

void fseEvents(Handle, void* info, std::size_t count, void* paths, const std::uint32_t* flags, const std::uint64_t*) {
  if (info == nullptr) return;
  fseStream* s;
  {
    std::lock_guard lock(registryMu);
    auto it = registry().find(info);
    // Only the lookup is under registryMu; delivery runs outside it.
    if (it == registry().end()) return;  // being stopped
    s = it->second;
  }
  // The record lives until its stop's barrier, which waits for this call.
  s->deliver(count, static_cast<const char* const*>(paths), flags);
}

// Reports a missing symbol to the caller; bindSym ends the process instead.
template <class F>
bool bindOpt(F& slot, objc::Loader& loader, void* lib, std::string_view name) {
  auto p = loader.Sym(lib, std::string(name));
  if (!p) return false;
  slot = reinterpret_cast<F>(*p);
  return true;
}

template <class F>
void bindSym(F& slot, objc::Loader& loader, void* lib, std::string_view name) {
  auto p = loader.Sym(lib, std::string(name));
  if (!p) Fatal(fmt::format("velk: {}", p.error().Text()));
  slot = reinterpret_cast<F>(*p);
}

}  // namespace

void loadFSEvents(Binding& b, fseBindings& f, std::once_flag& once) {
  // Later calls with the same flag do nothing, so an error in f.err from the first call stays for
  // newFileWatch to return.
  std::call_once(once, [&] {
    objc::Loader& loader = *b.loader;
    auto opened = loader.Open(std::string(kFSEvents));
    // Falls back to the CoreServices handle when the FSEvents library cannot be opened.
    void* lib = opened ? *opened : b.coreServices;
    bindSym(f.create, loader, lib, "FSEventStreamCreate");
    bindSym(f.start, loader, lib, "FSEventStreamStart");
    bindSym(f.stop, loader, lib, "FSEventStreamStop");
    bindSym(f.invalidate, loader, lib, "FSEventStreamInvalidate");
    bindSym(f.release, loader, lib, "FSEventStreamRelease");
    bindSym(f.setQueue, loader, lib, "FSEventStreamSetDispatchQueue");
    bindSym(f.stringCreate, loader, b.coreFoundation, "CFStringCreateWithCString");
    bindSym(f.arrayCreate, loader, b.coreFoundation, "CFArrayCreate");
    auto callbacks = loader.Sym(b.coreFoundation, "kCFTypeArrayCallBacks");
    if (!callbacks) Fatal(fmt::format("velk: {}", callbacks.error().Text()));
    f.arrayCallbacks = *callbacks;
    // libobjc's handle reaches libSystem: libdispatch and the C library.
    Handle (*queue_create)(const char*, Handle) = nullptr;
    bindSym(queue_create, loader, b.libobjc, "dispatch_queue_create");
    bindSym(f.syncF, loader, b.libobjc, "dispatch_sync_f");
    // Prefers the realpath$DARWIN_EXTSN variant and binds plain realpath only when it is absent.
    if (!bindOpt(f.realpath, loader, b.libobjc, "realpath$DARWIN_EXTSN"))
      bindSym(f.realpath, loader, b.libobjc, "realpath");
    f.cfRelease = b.CFRelease;
    // Null attributes make a serial queue, so a stream's callbacks and the stop barrier are
    // ordered.
    f.queue = queue_create("velk.watch", 0);
    if (f.queue == 0) f.err = base::Error::New("cannot create the watch dispatch queue");
  });
}

namespace {

// What one event says, before any notice is made of it: the notice is then
// built once, in the buffer.
struct verdict {
  bool report = false;
  bool rescan = false;  // events were lost: look at the whole target again
  platform::FileWatchKind kind = platform::kFileWatchChanged;
  std::string_view rel;
};

verdict classify(std::string_view root, bool subtree, std::string_view e, std::uint32_t flags) {
  // Inside root: root itself, or root, a slash and the rest (the slash
  // may end root already). Compared in place: this runs for every event.
  std::string_view rel;
  const bool slashed = root.ends_with('/');
  // With root "/a/b", "/a/b/c" gives rel "c" and "/a/bc" is outside it; with root "/", "/x" gives
  // "x"; root itself gives an empty rel.
  if (e.starts_with(root) && (slashed ? e.size() >= root.size() : e.size() > root.size() && e[root.size()] == '/')) {
    rel = e.substr(root.size() + (slashed ? 0 : 1));
  } else if (e != root) {
    return {};
  }
  // A rescan is reported before the subtree and history filters, so it is never dropped by them.
  if (flags & kFSERescanBits) return {.report = true, .rescan = true};
  // Without subtree, only root and its direct entries count: rel "c/d" is dropped.
  if (!subtree && rel.find('/') != std::string_view::npos) return {};
  if (flags & kFSEHistoryDone) return {};
  verdict v{.report = true, .rel = rel};
  // The checks run in order: root changed, then unmount (Gone), then mount, create, remove or
  // rename, and Modified only for a modified file.
  if (flags & kFSERootChanged) v.kind = platform::kFileWatchChanged;
  else if (flags & kFSEUnmount) v.kind = platform::kFileWatchGone;
  else if (flags & (kFSEMount | kFSECreated | kFSERemoved | kFSERenamed)) v.kind = platform::kFileWatchChanged;
  else if ((flags & kFSEModified) && (flags & kFSEIsFile)) v.kind = platform::kFileWatchModified;
  else v.kind = platform::kFileWatchChanged;
  return v;
}

void fill(platform::FileWatchNotice& n, std::uint64_t id, const verdict& v) {
  n.Target = id;
  // An overflow notice carries only Target and Err.
  if (v.rescan) {
    n.Err = platform::ErrWatchOverflow;
    return;
  }
  n.Kind = v.kind;
  n.Name.assign(v.rel);
}

}  // namespace

std::optional<platform::FileWatchNotice> fseEvent(std::string_view root, bool subtree, std::uint64_t id,
                                                  std::string_view e, std::uint32_t flags) {
  const verdict v = classify(root, subtree, e, flags);
  if (!v.report) return std::nullopt;
  std::optional<platform::FileWatchNotice> n(std::in_place);
  fill(*n, id, v);
  return n;
}

std::string canonicalPath(const fseBindings& fse, const std::string& path) {
  char buf[1024];
  // Falls back to the given path when realpath fails or no terminating NUL is found in the buffer.
  if (fse.realpath(path.c_str(), buf) == nullptr) return path;
  std::string_view out(buf, sizeof buf);
  const auto end = out.find('\0');
  return end == std::string_view::npos ? path : std::string(out.substr(0, end));
}

void fseStream::stop(const fseBindings& fse) {
  // Clearing stream at the end makes a second stop do nothing.
  if (stream == 0) return;
  if (started) {
    fse.stop(stream);
    started = false;
  }
  fse.invalidate(stream);
  // A barrier: a callback of this stream still running ends before it.
  fse.syncF(fse.queue, nullptr, &nothing);
  {
    std::lock_guard lock(registryMu);
    registry().erase(context.info);
  }
  fse.release(stream);
  stream = 0;
}

void fseStream::deliver(std::size_t count, const char* const* paths, const std::uint32_t* flags) {
  // One lock and at most one wake-up for the whole call: the system hands
  // over thousands of events at once, and the waiter wants them together.
  bool wake = false;
  {
    std::lock_guard lock(driver->mu_);
    auto& buffered = driver->notices_;
    for (std::size_t i = 0; i < count; i++) {
      // Null paths are skipped without classification.
      if (paths[i] == nullptr) continue;
      const verdict v = classify(path, subtree, paths[i], flags[i]);
      if (!v.report) continue;
      // At the limit, further notices only set overflow_; Wait then replaces the batch with one
      // overflow notice.
      if (buffered.size() >= kFSEBufferLimit) driver->overflow_ = true;
      else fill(buffered.emplace_back(), id, v);
      // A wake-up already pending covers this notice too.
      wake |= !std::exchange(driver->wake_, true);
    }
  }
  if (wake) driver->wake_cv_.notify_one();
}

fseWatch::~fseWatch() { Close(); }

void fseWatch::raise() {
  {
    std::lock_guard lock(mu_);
    wake_ = true;
  }
  wake_cv_.notify_one();
}

base::Error fseWatch::Add(const platform::FileWatchTarget& target) {
  // Only directories can be watched.
  if (!target.Directory) return platform::Unsupported();
  const std::string canon = canonicalPath(fse_, target.Path);
  for (const auto& [id, s] : streams_) {
    std::string prefix = s->path;
    if (!prefix.ends_with('/')) prefix += '/';
    // An enclosing stream already reports this folder.
    if (canon == s->path || canon.starts_with(prefix)) return {};
  }
  struct ::stat st;
  if (::lstat(canon.c_str(), &st) != 0) return base::MakePathError("lstat", canon, errno);
  // Refuses when the caller gave no identity or lstat's device and inode differ from it.
  if (!target.Info || target.Info->Device != static_cast<std::uint64_t>(st.st_dev) ||
      target.Info->Inode != static_cast<std::uint64_t>(st.st_ino))
    return base::Error::New("watch target identity changed");
  Handle str = fse_.stringCreate(0, canon.c_str(), kUTF8);
  if (str == 0) return base::Error::New("cannot make the watch path a CFString");
  const void* values[] = {reinterpret_cast<const void*>(str)};
  Handle paths = fse_.arrayCreate(0, values, 1, fse_.arrayCallbacks);
  if (paths == 0) {
    fse_.cfRelease(str);
    return base::Error::New("cannot make the watch paths a CFArray");
  }
  auto rec = std::make_unique<fseStream>();
  rec->id = target.ID;
  rec->path = canon;
  rec->subtree = target.Subtree;
  rec->driver = this;
  // The record's address is both the stream's info and its registry key.
  rec->context.info = rec.get();
  rec->stream = fse_.create(0, &fseEvents, &rec->context, paths, kFSESinceNow, kFSELatency, kFSECreateFlags);
  // The string and array references made here are released whether or not create succeeded.
  fse_.cfRelease(paths);
  fse_.cfRelease(str);
  if (rec->stream == 0) return base::Error::New("cannot create an FSEventStream");
  {
    std::lock_guard lock(registryMu);
    // Registered before start, so the first callback finds the record.
    registry()[rec->context.info] = rec.get();
  }
  fse_.setQueue(rec->stream, fse_.queue);
  if (!fse_.start(rec->stream)) {
    // stop invalidates, unregisters and releases the unstarted stream.
    rec->stop(fse_);
    return base::Error::New("cannot start an FSEventStream");
  }
  rec->started = true;
  // An earlier stream with this ID is stopped only after the new one has started.
  if (auto old = streams_.find(target.ID); old != streams_.end()) old->second->stop(fse_);
  streams_[target.ID] = std::move(rec);
  return {};
}

void fseWatch::Remove(std::uint64_t id) {
  auto it = streams_.find(id);
  if (it == streams_.end()) return;
  it->second->stop(fse_);
  streams_.erase(it);
}

void fseWatch::Close() {
  for (auto& [id, s] : streams_) s->stop(fse_);
  streams_.clear();
}

watchdriver::WaitResult fseWatch::Wait() {
  std::unique_lock lock(mu_);
  // Returns once wake_ is set; deliver, raise and Wake set it.
  wake_cv_.wait(lock, [&] { return wake_; });
  wake_ = false;
  watchdriver::WaitResult r;
  // swap hands over the whole buffer and leaves notices_ empty.
  r.Notices.swap(notices_);
  // A burst is likely followed by another of its size: room for it now
  // rather than regrowing notice by notice.
  notices_.reserve(std::min(r.Notices.size(), kFSEBufferLimit));
  if (std::exchange(overflow_, false)) {
    // Everything must be looked at again: the kept notices add nothing.
    r.Notices.clear();
    platform::FileWatchNotice n;
    n.Err = platform::ErrWatchOverflow;
    r.Notices.push_back(std::move(n));
  }
  return r;
}

// Wakes Wait even with nothing buffered; it then returns no notices.
void fseWatch::Wake() { raise(); }

base::Result<std::unique_ptr<platform::FileWatch>> newFileWatch(
    Binding& b, fseBindings& fse, std::once_flag& once, std::function<void(const platform::FileWatchNotice&)> notify) {
  loadFSEvents(b, fse, once);
  // The queue-creation error recorded by loadFSEvents ends here before any watch is built.
  if (fse.err) return std::unexpected(fse.err);
  return std::unique_ptr<platform::FileWatch>(watchdriver::New(std::make_unique<fseWatch>(fse), std::move(notify)));
}

}  // namespace velk::darwin
