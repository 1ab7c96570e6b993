// Storage: replacing a 4 KiB file whole with base::ReplaceWithFile beside the
// same steps written by hand (flush the source, rename, flush the folder),
// a bare rename for scale; and 10,000 FSEvents events through the macOS
// watch driver's callback and Wait (on the fake FSEvents, whose queue is a
// real thread, and with the callback called inline) beside copying the same
// paths into notices in a vector under one lock, on the calling thread and
// on a queue thread like the fake's.
// Prints the hand-written and plain times over ours.
#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/file.h"
#include "ratios.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/fsevents_fake.h"
#include "velk/internal/darwin/darwintest/job_thread.h"
#include "velk/internal/darwin/fsewatch.h"

namespace {

namespace fs = std::filesystem;
using velk::darwin::darwintest::FakeAppKit;
using velk::darwin::darwintest::FakeFSEvents;

constexpr std::size_t kFileSize = 4096;
constexpr int kEvents = 10000, kBatch = 1000;

// A folder on a disk (TMPDIR, else /var/tmp) so that flushes reach it.
struct folder {
  std::string path;
  folder() {
    const char* tmp = std::getenv("TMPDIR");
    std::string tmpl = std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/var/tmp") + "/velk-storage-bench-XXXXXX";
    path = ::mkdtemp(tmpl.data());
  }
  ~folder() { fs::remove_all(path); }
};

const folder& theFolder() {
  static folder f;
  return f;
}

const std::string& content() {
  static const std::string c(kFileSize, 'v');
  return c;
}

// The new version, written whole but not flushed: what every variant starts from.
void writeSource(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (fd < 0 || ::write(fd, content().data(), content().size()) != static_cast<ssize_t>(content().size())) {
    std::perror("storage_bench: write");
    std::exit(1);
  }
  ::close(fd);
}

struct paths {
  std::string dest, src;
  explicit paths(const std::string& name)
      : dest(theFolder().path + "/" + name), src(theFolder().path + "/" + name + ".new") {
    writeSource(dest);
    ::chmod(dest.c_str(), 0640);
  }
};

void BM_Replace_velk(benchmark::State& state) {
  const paths p("velk");
  for (auto _ : state) {
    writeSource(p.src);
    if (base::Error err = base::ReplaceWithFile(p.dest, p.src)) {
      state.SkipWithError(err.Text().c_str());
      return;
    }
  }
}
BENCHMARK(BM_Replace_velk)->Unit(benchmark::kMicrosecond);

void BM_Replace_handwritten(benchmark::State& state) {
  const paths p("hand");
  for (auto _ : state) {
    writeSource(p.src);
    int fd = ::open(p.src.c_str(), O_RDONLY);
    ::fsync(fd);
    ::close(fd);
    ::rename(p.src.c_str(), p.dest.c_str());
    int dir = ::open(theFolder().path.c_str(), O_RDONLY | O_DIRECTORY);
    ::fsync(dir);
    ::close(dir);
  }
}
BENCHMARK(BM_Replace_handwritten)->Unit(benchmark::kMicrosecond);

void BM_Replace_rename(benchmark::State& state) {
  const paths p("bare");
  for (auto _ : state) {
    writeSource(p.src);
    ::rename(p.src.c_str(), p.dest.c_str());
  }
}
BENCHMARK(BM_Replace_rename)->Unit(benchmark::kMicrosecond);

// The fake system with one watch on a real folder.
struct watchWorld {
  FakeAppKit fake;
  FakeFSEvents events{fake};
  velk::darwin::Binding b;
  velk::darwin::fseBindings fse;
  std::once_flag once;
  std::unique_ptr<velk::darwin::fseWatch> watch;
  std::string root;
  // One batch of events, made once: the system's paths, not the driver's
  // work. paths is the array the callback is handed.
  std::shared_ptr<const std::vector<FakeFSEvents::Event>> batch;
  std::vector<const char*> paths;

  watchWorld() {
    fake.Runtime.SetLogging(false);
    fake.Load(b);
    velk::darwin::loadFSEvents(b, fse, once);
    root = velk::darwin::canonicalPath(fse, theFolder().path);
    velk::platform::FileWatchTarget t;
    t.ID = 1;
    t.Path = root;
    t.Directory = true;
    struct ::stat st;
    if (::stat(root.c_str(), &st) == 0) {
      t.Info = velk::platform::FileInfo{};
      t.Info->Device = static_cast<std::uint64_t>(st.st_dev);
      t.Info->Inode = static_cast<std::uint64_t>(st.st_ino);
    }
    watch = std::make_unique<velk::darwin::fseWatch>(fse);
    if (base::Error err = watch->Add(t)) {
      std::fprintf(stderr, "storage_bench: %s\n", err.Text().c_str());
      std::exit(1);
    }
    auto made = std::make_shared<std::vector<FakeFSEvents::Event>>();
    for (int i = 0; i < kBatch; i++)
      made->push_back({root + "/file" + std::to_string(i), velk::darwin::kFSEModified | velk::darwin::kFSEIsFile});
    for (const auto& e : *made) paths.push_back(e.Path.c_str());
    batch = std::move(made);
  }
};

watchWorld& theWatch() {
  static watchWorld w;
  return w;
}

void BM_Events_velk(benchmark::State& state) {
  watchWorld& w = theWatch();
  for (auto _ : state) {
    std::size_t got = 0;
    // In batches below the driver's buffer limit, so that none overflows.
    for (int i = 0; i < kEvents / kBatch; i++) {
      w.events.FireShared(w.root, w.batch);
      w.events.Drain();
      got += w.watch->Wait().Notices.size();
    }
    if (got != static_cast<std::size_t>(kEvents)) {
      state.SkipWithError("storage_bench: notices lost");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Events_velk)->Unit(benchmark::kMillisecond);

// The same events with the callback called on this thread: the driver's own
// work, without the fake queue's thread switches.
void BM_Events_velkinline(benchmark::State& state) {
  watchWorld& w = theWatch();
  for (auto _ : state) {
    std::size_t got = 0;
    for (int i = 0; i < kEvents / kBatch; i++) {
      w.events.FireHere(w.root, *w.batch);
      got += w.watch->Wait().Notices.size();
    }
    if (got != static_cast<std::size_t>(kEvents)) {
      state.SkipWithError("storage_bench: notices lost");
      return;
    }
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Events_velkinline)->Unit(benchmark::kMillisecond);

// The floor's one batch: each of the system's paths made into a notice named
// by its part below the root, as the driver names it, under one lock.
void copyBatch(const watchWorld& w, std::mutex& mu, std::vector<velk::platform::FileWatchNotice>& buffer) {
  std::lock_guard lock(mu);
  for (const char* p : w.paths) {
    std::string_view rel(p);
    rel.remove_prefix(w.root.size() + 1);
    buffer.push_back({1, velk::platform::kFileWatchModified, std::string(rel), {}});
  }
}

std::size_t takeBatch(std::mutex& mu, std::vector<velk::platform::FileWatchNotice>& buffer) {
  std::vector<velk::platform::FileWatchNotice> taken;
  {
    std::lock_guard lock(mu);
    taken.swap(buffer);
  }
  benchmark::DoNotOptimize(taken.data());
  return taken.size();
}

// The floor: the same paths copied into a vector under one lock per batch,
// then taken, all on the calling thread.
void BM_Events_vector(benchmark::State& state) {
  const watchWorld& w = theWatch();
  std::mutex mu;
  std::vector<velk::platform::FileWatchNotice> buffer;
  for (auto _ : state) {
    std::size_t got = 0;
    for (int i = 0; i < kEvents / kBatch; i++) {
      copyBatch(w, mu, buffer);
      got += takeBatch(mu, buffer);
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Events_vector)->Unit(benchmark::kMillisecond);

// The same floor with the system's half on a queue thread, as the events
// come: each batch copied by a job of a serial thread like the fake
// system's queue, waited for, then taken. The driver's path pays this trip
// too, so the two differ by the driver's own work.
void BM_Events_queuedvector(benchmark::State& state) {
  const watchWorld& w = theWatch();
  velk::darwin::darwintest::JobThread queue;
  std::mutex mu;
  std::vector<velk::platform::FileWatchNotice> buffer;
  for (auto _ : state) {
    std::size_t got = 0;
    for (int i = 0; i < kEvents / kBatch; i++) {
      queue.Post([&] { copyBatch(w, mu, buffer); });
      queue.Drain();
      got += takeBatch(mu, buffer);
    }
    benchmark::DoNotOptimize(got);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}
BENCHMARK(BM_Events_queuedvector)->Unit(benchmark::kMillisecond);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    line("\nvelk time / other time (goals: replace within 1.1 of handwritten, events within 3 of vector)\n");
    ratioLine("replace: velk / handwritten", "BM_Replace_velk", "BM_Replace_handwritten");
    ratioLine("replace: velk / bare rename", "BM_Replace_velk", "BM_Replace_rename");
    // Like with like: both through a queue thread, or both on this thread.
    ratioLine("events: velk / vector, both via a queue", "BM_Events_velk", "BM_Events_queuedvector");
    ratioLine("events: velk inline / vector, both inline", "BM_Events_velkinline", "BM_Events_vector");
    // The earlier comparison: the queue's trips on our side only.
    ratioLine("events: velk via queue / vector inline", "BM_Events_velk", "BM_Events_vector");
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
