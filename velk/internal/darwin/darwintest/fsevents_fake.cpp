/*
 * A fake of FSEvents, the Core Foundation string and array calls it needs, and the dispatch calls
 * that serve it, each registered as a loader symbol. A watched path goes from
 * CFStringCreateWithCString into `strings`, and CFArrayCreate copies its texts into `arrays`.
 * FSEventStreamCreate then takes a one-path array and records a stream whose public flags are set
 * by the start, stop, invalidate and release calls. Fire posts delivery to a JobThread, which
 * calls each started, non-invalidated stream watching the root; dispatch_sync_f runs on that same
 * thread and waits for it. Every symbol reaches the state through one global pointer set by the
 * constructor.
 */
#include "velk/internal/darwin/darwintest/fsevents_fake.h"

#include <condition_variable>
#include <cstdlib>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

#include "velk/internal/darwin/darwintest/fake_objects.h"
#include "velk/internal/darwin/darwintest/job_thread.h"
#include "velk/internal/darwin/fsewatch.h"

namespace velk::darwin::darwintest {

using objc::objctest::FakeRuntime;

struct FakeFSEvents::state {
  mutable std::mutex mu;
  std::optional<JobThread> jobs;  // started once the fake is installed, ended first

  // The class of every CF object this fake creates.
  Class cfType = 0;
  // The text of each string handle; arrays copy these texts when they are created.
  std::map<Handle, std::string> strings;
  std::map<Handle, std::vector<std::string>> arrays;
  // `pub` is what Streams() reports; cb and info come from create, and queue stays 0 until
  // FSEventStreamSetDispatchQueue is called.
  struct stream {
    Stream pub;
    fseCallback cb = nullptr;
    void* info = nullptr;
    Handle queue = 0;
  };
  std::map<Handle, stream> streams;
  // Stream handles in creation order, the order Streams() reports.
  std::vector<Handle> order;
  int callbacks = 0;
  // The last stream handle given out; create adds 16 before use, so the first stream is 0x5E010.
  Handle next = 0x5E000;
  // Each label passed to dispatch_queue_create, in call order.
  std::vector<std::string> queues;
  // One-shot: consumed by the next FSEventStreamStart.
  bool failStart = false;
};

namespace {

// Set by the constructor and cleared by the destructor after the job thread has ended.
FakeFSEvents::state* fs = nullptr;
int callbacksTable = 0;  // kCFTypeArrayCallBacks: only its address matters

void enqueue(std::function<void()> job) { fs->jobs->Post(std::move(job)); }

// The allocator and encoding arguments are ignored; the text is copied.
Handle stringCreate(Handle, const char* text, std::uint32_t) {
  Handle h = FakeRuntime::Current().NewObject(fs->cfType, "CFType");
  std::lock_guard lock(fs->mu);
  fs->strings[h] = text;
  return h;
}

Handle arrayCreate(Handle, const void** values, long count, const void* callbacks) {
  // Only an array built with kCFTypeArrayCallBacks is accepted; any other callbacks pointer yields
  // 0.
  if (callbacks != &callbacksTable) return 0;
  std::vector<std::string> items;
  {
    std::lock_guard lock(fs->mu);
    // operator[] turns a handle that is not a known string into an empty text.
    for (long i = 0; i < count; i++) items.push_back(fs->strings[reinterpret_cast<Handle>(values[i])]);
  }
  Handle h = FakeRuntime::Current().NewObject(fs->cfType, "CFType");
  std::lock_guard lock(fs->mu);
  fs->arrays[h] = std::move(items);
  return h;
}

Handle create(Handle, fseCallback cb, fseContext* ctx, Handle paths, std::uint64_t since, double latency,
              std::uint32_t flags) {
  std::lock_guard lock(fs->mu);
  // An unknown array handle becomes an empty list here and fails the size check below.
  auto& items = fs->arrays[paths];
  // A stream needs exactly one path and a context; only ctx->info is kept, so the context itself
  // need not outlive the call.
  if (items.size() != 1 || ctx == nullptr) return 0;
  Handle h = fs->next += 16;
  // The stream starts with no queue, so start fails until setQueue has run.
  fs->streams[h] = {{items[0], flags, since, latency}, cb, ctx->info, 0};
  fs->order.push_back(h);
  return h;
}

unsigned char start(Handle s) {
  std::lock_guard lock(fs->mu);
  // The scripted failure is cleared by the exchange, so only one start fails, and it fails before
  // the handle is looked up.
  if (std::exchange(fs->failStart, false)) return 0;
  // at() throws for a handle that create never returned.
  auto& st = fs->streams.at(s);
  if (st.queue == 0) return 0;
  st.pub.Started = true;
  return 1;
}
// Stop, invalidate and release only set flags; streams are never removed, so Streams() still
// reports released ones.
void stop(Handle s) {
  std::lock_guard lock(fs->mu);
  fs->streams.at(s).pub.Started = false;
}
void invalidate(Handle s) {
  std::lock_guard lock(fs->mu);
  fs->streams.at(s).pub.Invalidated = true;
}
void releaseStream(Handle s) {
  std::lock_guard lock(fs->mu);
  fs->streams.at(s).pub.Released = true;
}
void setQueue(Handle s, Handle q) {
  std::lock_guard lock(fs->mu);
  fs->streams.at(s).queue = q;
}
// Every queue gets the same fixed handle; only its label is recorded.
Handle queueCreate(const char* label, Handle) {
  std::lock_guard lock(fs->mu);
  fs->queues.emplace_back(label);
  return 0x0E0E;
}
// Runs fn on the job thread, the fake's only queue, and blocks until it has returned; the locals
// captured by reference outlive the job because the caller waits for `done`.
void syncF(Handle, void* ctx, void (*fn)(void*)) {
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  enqueue([&] {
    fn(ctx);
    std::lock_guard lock(m);
    done = true;
    cv.notify_all();
  });
  std::unique_lock lock(m);
  cv.wait(lock, [&] { return done; });
}
char* realPath(const char* path, char* resolved) { return ::realpath(path, resolved); }

}  // namespace

// `fs` is set before anything can call a symbol, and the job thread starts last, once every symbol
// is registered.
FakeFSEvents::FakeFSEvents(FakeAppKit& f) : s_(std::make_unique<state>()) {
  fs = s_.get();
  s_->cfType = f.Runtime.AddClass("CFType", f.Runtime.AddClass("NSObject"));
  auto add = [&](std::string_view lib, const char* name, void* p) { f.Loader.AddSymbol(std::string(lib), name, p); };
  add(kFSEvents, "FSEventStreamCreate", reinterpret_cast<void*>(&create));
  add(kFSEvents, "FSEventStreamStart", reinterpret_cast<void*>(&start));
  add(kFSEvents, "FSEventStreamStop", reinterpret_cast<void*>(&stop));
  add(kFSEvents, "FSEventStreamInvalidate", reinterpret_cast<void*>(&invalidate));
  add(kFSEvents, "FSEventStreamRelease", reinterpret_cast<void*>(&releaseStream));
  add(kFSEvents, "FSEventStreamSetDispatchQueue", reinterpret_cast<void*>(&setQueue));
  add(kCoreFoundation, "CFStringCreateWithCString", reinterpret_cast<void*>(&stringCreate));
  add(kCoreFoundation, "CFArrayCreate", reinterpret_cast<void*>(&arrayCreate));
  add(kCoreFoundation, "kCFTypeArrayCallBacks", static_cast<void*>(&callbacksTable));
  add(kLibObjC, "dispatch_queue_create", reinterpret_cast<void*>(&queueCreate));
  add(kLibObjC, "dispatch_sync_f", reinterpret_cast<void*>(&syncF));
  add(kLibObjC, "realpath", reinterpret_cast<void*>(&realPath));
  s_->jobs.emplace();
}

// The job thread is ended first, so the jobs still queued, which read `fs`, run before the pointer
// is cleared.
FakeFSEvents::~FakeFSEvents() {
  s_->jobs.reset();
  fs = nullptr;
}

std::vector<FakeFSEvents::Stream> FakeFSEvents::Streams() const {
  std::lock_guard lock(s_->mu);
  std::vector<Stream> out;
  for (Handle h : s_->order) out.push_back(s_->streams.at(h).pub);
  return out;
}

std::vector<std::string> FakeFSEvents::Queues() const {
  std::lock_guard lock(s_->mu);
  return s_->queues;
}

// The events are moved into a shared vector, so the queued job owns them until it runs.
void FakeFSEvents::Fire(const std::string& root, std::vector<Event> events, int times) {
  FireShared(root, std::make_shared<const std::vector<Event>>(std::move(events)), times);
}

namespace {

// Calls the callbacks of the live streams watching root with the events, as
// the queue does.
void fire(const std::string& root, const std::vector<FakeFSEvents::Event>& events, int times) {
  // The system's arrays for the callback, the same on every round.
  std::vector<const char*> paths;
  // The arrays are built once for every round; an empty path is passed as a null pointer, and ids
  // run 1, 2, 3 for three events.
  std::vector<std::uint32_t> flags;
  std::vector<std::uint64_t> ids;
  for (const auto& e : events) {
    paths.push_back(e.Path.empty() ? nullptr : e.Path.c_str());
    flags.push_back(e.Flags);
    ids.push_back(ids.size() + 1);
  }
  // Targets are chosen again each round, so a callback that stops or invalidates a stream takes it
  // out of the later rounds.
  for (int t = 0; t < times; t++) {
    // Streams are copied under the lock and called without it, so a callback may call start, stop
    // or the other symbols.
    std::vector<std::pair<Handle, FakeFSEvents::state::stream>> targets;
    {
      std::lock_guard lock(fs->mu);
      for (auto& [h, st] : fs->streams)
        if (st.pub.Path == root && st.pub.Started && !st.pub.Invalidated) targets.emplace_back(h, st);
    }
    for (auto& [h, st] : targets) {
      {
        std::lock_guard lock(fs->mu);
        // The count goes up before each call, one per stream per round.
        fs->callbacks++;
      }
      st.cb(h, st.info, events.size(), static_cast<void*>(paths.data()), flags.data(), ids.data());
    }
  }
}

}  // namespace

void FakeFSEvents::FireShared(const std::string& root, std::shared_ptr<const std::vector<Event>> events, int times) {
  // The lambda holds the shared pointer, so the events live until the job has run.
  enqueue([root, events = std::move(events), times] { fire(root, *events, times); });
}

// Runs on the calling thread, with no post and no wait.
void FakeFSEvents::FireHere(const std::string& root, const std::vector<Event>& events, int times) {
  fire(root, events, times);
}

void FakeFSEvents::Drain() { s_->jobs->Drain(); }

int FakeFSEvents::Callbacks() const {
  std::lock_guard lock(s_->mu);
  return s_->callbacks;
}

// Takes effect at the next FSEventStreamStart of any stream.
void FakeFSEvents::FailNextStart() {
  std::lock_guard lock(s_->mu);
  s_->failStart = true;
}

}  // namespace velk::darwin::darwintest
