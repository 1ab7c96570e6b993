/*
 * Tests for WatchFiles and FileWatcher. Each test gets its own empty temporary folder, changes
 * files in it and pulls batches with Next until an expected event appears or the batch reports an
 * error. The tests cover plain create, write and remove events, recursion with Ignore, hints and
 * overflow. They also cover finding lost changes again on the headless backend, a missing root, a
 * cancelled wait, a double stop, and the process-wide stop. That last test ends watching for the
 * whole process, so it is defined last.
 */
#include "velk/filewatch.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <thread>
#include <tuple>

#include <gtest/gtest.h>

#include "base/file.h"
#include "velk/app.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/platform/records.h"

namespace velk {
namespace {

namespace fs = std::filesystem;

class FileWatcherTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name carries the process id and the test name, so no two tests share a folder;
    // remove_all first clears anything left from an earlier run with the same name.
    dir_ = (fs::temp_directory_path() / ("velk-fw-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
  }
  void TearDown() override { fs::remove_all(dir_); }
  std::string P(const std::string& rel) const { return dir_ + "/" + rel; }
  static void Write(const std::string& p, const std::string& text) { std::ofstream(p) << text; }
  // Takes batches (on the main thread, stepping the loop) until `want` was seen.
  static bool Saw(FileWatcher& w, const FileEvent& want, std::vector<FileEvent>* all = nullptr) {
    // Gives up after 50 batches without a match. A batch error such as ErrEOF also ends the search
    // with false.
    for (int i = 0; i < 50; ++i) {
      FileBatch b = w.Next(base::Context());
      if (b.Err) return false;
      for (const FileEvent& e : b.Events) {
        // Every event up to and including the match is kept, so a caller can check what else was
        // reported on the way.
        if (all) all->push_back(e);
        if (e == want) return true;
      }
    }
    return false;
  }
  std::string dir_;
};

TEST_F(FileWatcherTest, CreateWriteRemove) {
  // "old" exists before watching starts, so changing it later is reported as "write" and not
  // "create".
  Write(P("old"), "1");
  auto w = WatchFiles(dir_, {});
  ASSERT_TRUE(w.has_value()) << w.error().Text();
  Write(P("a"), "x");
  EXPECT_TRUE(Saw(**w, {"create", P("a"), "", false}));
  Write(P("old"), "22");
  EXPECT_TRUE(Saw(**w, {"write", P("old"), "", false}));
  fs::remove(P("old"));
  EXPECT_TRUE(Saw(**w, {"remove", P("old"), "", false}));
  fs::create_directory(P("d"));
  EXPECT_TRUE(Saw(**w, {"create", P("d"), "", true}));
  (*w)->Close();
  // After Close, Next hands back ErrEOF and not an empty batch.
  EXPECT_TRUE(base::Is((*w)->Next(base::Context()).Err, ErrEOF));
}

TEST_F(FileWatcherTest, RecursiveIgnoreAndHints) {
  FileWatchOptions opts;
  opts.Recursive = true;
  // The .tmp file is written before "f", so its event, if reported, would be collected before the
  // match; the loop below checks that none was.
  opts.Ignore = [](const std::string& path, bool) { return path.ends_with(".tmp"); };
  auto w = WatchFiles(dir_, opts);
  ASSERT_TRUE(w.has_value());
  fs::create_directories(P("x/y"));
  Write(P("x/y/skip.tmp"), "1");
  Write(P("x/y/f"), "1");
  std::vector<FileEvent> all;
  EXPECT_TRUE(Saw(**w, {"create", P("x/y/f"), "", false}, &all));
  for (const FileEvent& e : all) EXPECT_FALSE(e.Path.ends_with(".tmp")) << e.Path;

  FileWatchOptions hints;
  hints.HintsOnly = true;
  // A second watcher on the same folder, reporting only "change" hints for the written file
  // instead of "create".
  auto h = WatchFiles(dir_, hints);
  ASSERT_TRUE(h.has_value());
  Write(P("hinted"), "1");
  EXPECT_TRUE(Saw(**h, {"change", P("hinted"), "", false}));
}

TEST_F(FileWatcherTest, Overflow) {
  FileWatchOptions opts;
  // Five files written in one burst, with MaxEntries 2, exceed the batch limit, so they collapse
  // into one "overflow" event whose Path is the root and whose IsDir is true.
  opts.MaxEntries = 2;
  opts.Debounce = std::chrono::milliseconds(50);  // gathers the burst into one batch
  auto w = WatchFiles(dir_, opts);
  ASSERT_TRUE(w.has_value());
  for (int i = 0; i < 5; ++i) Write(P("f" + std::to_string(i)), "x");
  EXPECT_TRUE(Saw(**w, {"overflow", dir_, "", true}));
}

// The system lost changes: the watcher says "overflow" once, reports how the
// tree differs from what it knew, and goes on watching.
TEST_F(FileWatcherTest, LostChangesAreFoundAgain) {
  // The filter and injection hooks exist only on the headless backend.
  auto* hb = dynamic_cast<headless::Backend*>(&backend());
  if (!hb) GTEST_SKIP() << "needs the headless backend";
  Write(P("keep"), "1");
  Write(P("old"), "1");
  fs::create_directory(P("gone"));
  Write(P("gone/inner"), "1");
  FileWatchOptions opts;
  opts.Recursive = true;
  auto w = WatchFiles(dir_, opts);
  ASSERT_TRUE(w.has_value());
  // A filter that answers false drops every notice, so none of the changes made below reach the
  // watcher.
  hb->SetFileWatchFilter([](const platform::FileWatchNotice&) { return false; });  // everything is lost
  Write(P("new"), "x");
  Write(P("keep"), "22");
  fs::remove(P("old"));
  fs::remove_all(P("gone"));
  fs::create_directories(P("d/e"));
  Write(P("d/e/f"), "x");
  // The injected overflow notice makes the watcher compare the tree with what it knew. The
  // expected set holds one "overflow" plus one event per difference, including each nested entry
  // under the removed "gone" and the created "d/e".
  hb->InjectFileWatchNotice({0, platform::kFileWatchChanged, "", platform::ErrWatchOverflow});
  FileBatch b = (*w)->Next(base::Context());
  // The filter is cleared before the later checks, so ordinary notices flow again.
  hb->SetFileWatchFilter(nullptr);
  ASSERT_FALSE(b.Err) << b.Err.Text();
  std::vector<FileEvent> want = {
      {"overflow", dir_, "", true},         {"create", P("new"), "", false}, {"write", P("keep"), "", false},
      {"remove", P("old"), "", false},      {"remove", P("gone"), "", true}, {"remove", P("gone/inner"), "", false},
      {"create", P("d"), "", true},         {"create", P("d/e"), "", true},  {"create", P("d/e/f"), "", false},
  };
  // The order of the events found again is not fixed, so both lists are sorted by (Op, Path)
  // before comparing.
  auto order = [](const FileEvent& x, const FileEvent& y) { return std::tie(x.Op, x.Path) < std::tie(y.Op, y.Path); };
  std::ranges::sort(want, order);
  std::ranges::sort(b.Events, order);
  EXPECT_EQ(b.Events, want);
  // Still watching, and what it knows agrees with the folder.
  Write(P("d/e/f"), "longer");
  // "write" and not "create" shows that the file found during the comparison is now part of what
  // the watcher knows.
  EXPECT_TRUE(Saw(**w, {"write", P("d/e/f"), "", false}));
  fs::remove(P("new"));
  EXPECT_TRUE(Saw(**w, {"remove", P("new"), "", false}));
}

TEST_F(FileWatcherTest, Errors) {
  // A missing root fails in WatchFiles itself with ErrNotExist, not later through Next.
  auto missing = WatchFiles(P("missing"), {});
  ASSERT_FALSE(missing.has_value());
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));
}

TEST_F(FileWatcherTest, CancelledWait) {
  auto w = WatchFiles(dir_, {});
  ASSERT_TRUE(w.has_value());
  auto [ctx, cancel] = base::WithCancel(base::Context());
  // The cancel comes from another thread while the main thread waits in Next; the result is the
  // context's error.
  std::thread t([&, c = cancel] { c(); });
  FileBatch b = (*w)->Next(ctx);  // main thread: steps the loop until cancelled
  t.join();
  EXPECT_TRUE(base::Is(b.Err, base::ErrCanceled));
}

TEST_F(FileWatcherTest, StopTwiceAnswersWaitersOnce) {
  auto w = WatchFiles(dir_, {});
  ASSERT_TRUE(w.has_value());
  base::Error boom = base::Error::New("boom");
  std::vector<base::Error> got(2);
  // The counter is raised just before each call to Next, so it shows only that both threads are
  // about to wait, not that they are registered.
  std::atomic<int> waiting{0};
  std::vector<std::thread> ts;
  for (size_t i = 0; i < 2; ++i) {
    ts.emplace_back([&, i] {
      ++waiting;
      got[i] = (*w)->Next(base::Context()).Err;
    });
  }
  while (waiting.load() < 2) std::this_thread::yield();
  (*w)->stop(boom, false);
  (*w)->stop(base::Error::New("second"), true);
  // Both waiters get the first stop's error. The second stop, with another error and clear set,
  // changes nothing for them.
  for (auto& t : ts) t.join();
  // A waiter that had not registered yet sees the stop through Next itself.
  for (const base::Error& e : got) EXPECT_TRUE(e == boom) << e.Text();
  // A Next after the stop still returns the stop error and not ErrEOF.
  EXPECT_TRUE((*w)->Next(base::Context()).Err == boom);
}

// Runs last: it ends file watching for the whole process.
TEST_F(FileWatcherTest, ZStopFileWatches) {
  auto w = WatchFiles(dir_, {});
  ASSERT_TRUE(w.has_value());
  base::Error got;
  // The waiting thread is ended by stopFileWatches with ErrEOF. Later WatchFiles calls fail with
  // exactly ErrWatchingStopped.
  std::thread t([&] { got = (*w)->Next(base::Context()).Err; });
  stopFileWatches();
  t.join();
  EXPECT_TRUE(base::Is(got, ErrEOF));
  auto later = WatchFiles(dir_, {});
  ASSERT_FALSE(later.has_value());
  EXPECT_TRUE(later.error() == ErrWatchingStopped);
}

}  // namespace
}  // namespace velk
