/*
 * Tests the FSEvents watch driver against a fake FSEvents binding. fseEvent is checked on its own
 * for how it turns paths and flags into notices. The fixture tests then cover fseWatch's stream
 * sharing, buffering, overflow and stream removal, and the loop built by newFileWatch. Each
 * fixture test makes a temporary folder with an inner folder and a sibling symlink to it. Stream
 * paths and fired event paths are compared against the folder's canonical form.
 */
#include "velk/internal/darwin/fsewatch.h"

#include <atomic>
#include <filesystem>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/fsevents_fake.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeFSEvents;
namespace fs = std::filesystem;

TEST(FSEvent, FlagsBecomeKinds) {
  // Each row is one event under the root /w/root: the expected kind (none when no notice results),
  // the expected relative name, and whether the notice carries ErrWatchOverflow.
  struct row {
    const char* name;
    std::string path;
    std::uint32_t flags;
    bool subtree;
    std::optional<platform::FileWatchKind> kind;
    std::string rel;
    bool overflow = false;
  };
  const std::string root = "/w/root";
  // Created, removed, renamed, mount, root-changed and folder-modified events all expect kind 0,
  // and only a modified file expects 1. In the unmount row the unmount bit outranks the created
  // bit beside it. History-done, a nested path without Subtree, a sibling sharing the root's
  // prefix (/w/rootless) and the root's parent all give no notice.
  std::vector<row> rows{
      {"root changed", "/w/root", kFSERootChanged | kFSEModified | kFSEIsFile, false, 0, ""},
      {"unmount", "/w/root/a", kFSEUnmount | kFSECreated, false, 6, "a"},
      {"mount", "/w/root/a", kFSEMount, false, 0, "a"},
      {"created file", "/w/root/a", kFSECreated | kFSEModified | kFSEIsFile, false, 0, "a"},
      {"removed", "/w/root/a", kFSERemoved, false, 0, "a"},
      {"renamed", "/w/root/a", kFSERenamed, false, 0, "a"},
      {"modified file", "/w/root/a", kFSEModified | kFSEIsFile, false, 1, "a"},
      {"modified folder", "/w/root/a", kFSEModified, false, 0, "a"},
      {"history done", "/w/root/a", kFSEHistoryDone, false, std::nullopt, ""},
      {"nested, no subtree", "/w/root/a/b", kFSEModified | kFSEIsFile, false, std::nullopt, ""},
      {"nested, subtree", "/w/root/a/b", kFSEModified | kFSEIsFile, true, 1, "a/b"},
      {"outside", "/w/rootless/a", kFSECreated, true, std::nullopt, ""},
      {"parent", "/w", kFSECreated, true, std::nullopt, ""},
  };
  // Each of the four rescan bits, alone with Modified, turns even a nested non-subtree path into
  // an overflow notice with an empty name.
  for (std::uint32_t bit : {0x1u, 0x2u, 0x4u, 0x8u})
    rows.push_back({"rescan bit", "/w/root/a/b", bit | kFSEModified, false, 0, "", true});
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.name) + " " + std::to_string(r.flags));
    // The id 9 is the stream's target and must come back as every notice's Target.
    auto n = fseEvent(root, r.subtree, 9, r.path, r.flags);
    ASSERT_EQ(n.has_value(), r.kind.has_value());
    if (!n) continue;
    EXPECT_EQ(n->Target, 9u);
    EXPECT_EQ(n->Kind, *r.kind);
    EXPECT_EQ(n->Name, r.rel);
    EXPECT_EQ(n->Err == platform::ErrWatchOverflow, r.overflow);
  }
  EXPECT_EQ(fseEvent("/", true, 1, "/etc/x", kFSECreated)->Name, "etc/x");  // a root ending in "/"
}

class FSEWatch : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Load(b);
    loadFSEvents(b, fse, once);
    ASSERT_FALSE(fse.err);
    // The process id keeps concurrent runs apart, and remove_all clears a leftover folder before
    // the inner folder and the link are made.
    dir = fs::path(::testing::TempDir()) / ("fse-" + std::to_string(::getpid()));
    fs::remove_all(dir);
    fs::create_directories(dir / "inner");
    fs::create_symlink(dir, dir.string() + "-link");
    // Streams watch resolved paths, so expectations and fired event paths use real rather than
    // dir.
    real = canonicalPath(fse, dir.string());
  }
  void TearDown() override {
    fs::remove(dir.string() + "-link");
    fs::remove_all(dir);
  }
  // Builds a directory target. When stat succeeds, the device and inode become the identity Add
  // compares; a missing path leaves Info empty.
  platform::FileWatchTarget target(std::uint64_t id, const std::string& path, bool subtree = false) {
    platform::FileWatchTarget t;
    t.ID = id;
    t.Path = path;
    t.Directory = true;
    t.Subtree = subtree;
    struct ::stat st;
    if (::stat(path.c_str(), &st) == 0) {
      t.Info = platform::FileInfo{};
      t.Info->Device = static_cast<std::uint64_t>(st.st_dev);
      t.Info->Inode = static_cast<std::uint64_t>(st.st_ino);
    }
    return t;
  }
  FakeAppKit fake;
  FakeFSEvents events{fake};
  Binding b;
  fseBindings fse;
  std::once_flag once;
  fs::path dir;
  std::string real;
};

TEST_F(FSEWatch, AddsOneStreamPerFolderOfTheResolvedPath) {
  fseWatch w(fse);
  // Adding through the link opens one stream on the resolved folder. The inner folder then rides
  // on that stream instead of opening a second.
  ASSERT_FALSE(w.Add(target(1, dir.string() + "-link")));
  ASSERT_FALSE(w.Add(target(2, (dir / "inner").string())));  // inside: no second stream
  auto streams = events.Streams();
  ASSERT_EQ(streams.size(), 1u);
  EXPECT_EQ(streams[0].Path, real);
  // These equal kFSECreateFlags, kFSESinceNow and kFSELatency.
  EXPECT_EQ(streams[0].Flags, 0x16u);
  EXPECT_EQ(streams[0].Since, ~std::uint64_t{0});
  EXPECT_EQ(streams[0].Latency, 0.01);
  EXPECT_TRUE(streams[0].Started);
  EXPECT_EQ(events.Queues(), std::vector<std::string>{"velk.watch"});

  platform::FileWatchTarget file = target(3, (dir / "inner").string());
  file.Directory = false;
  EXPECT_EQ(w.Add(file), platform::Unsupported());
  // A separate watch keeps the failures below away from w's stream.
  fseWatch other(fse);
  platform::FileWatchTarget moved = target(4, dir.string());
  // An inode off by one, and no identity at all for an existing folder, both count as a changed
  // identity.
  moved.Info->Inode++;
  EXPECT_EQ(other.Add(moved).Text(), "watch target identity changed");
  moved.Info.reset();
  EXPECT_EQ(other.Add(moved).Text(), "watch target identity changed");
  EXPECT_TRUE(other.Add(target(5, (dir / "missing").string())));
  events.FailNextStart();
  // When the stream fails to start, Add reports it and the created stream is still released.
  EXPECT_EQ(other.Add(target(6, dir.string())).Text(), "cannot start an FSEventStream");
  EXPECT_TRUE(events.Streams().back().Released);
  w.Close();
  EXPECT_TRUE(events.Streams()[0].Released);
}

TEST_F(FSEWatch, EventsAreBufferedUntilWaitAndOverflowIntoOneNotice) {
  fseWatch w(fse);
  ASSERT_FALSE(w.Add(target(7, dir.string())));
  // Of these three events only the file under the root becomes a notice: the empty path lies
  // outside the root, and x/y is nested while the target has no Subtree.
  events.Fire(real, {{real + "/a", kFSEModified | kFSEIsFile}, {"", kFSECreated}, {real + "/x/y", kFSECreated}});
  auto got = w.Wait();
  events.Drain();
  ASSERT_FALSE(got.Err);
  ASSERT_EQ(got.Notices.size(), 1u);
  EXPECT_EQ(got.Notices[0].Name, "a");
  EXPECT_EQ(got.Notices[0].Kind, platform::kFileWatchModified);

  // A bare wake-up makes Wait return with no notices.
  w.Wake();
  EXPECT_TRUE(w.Wait().Notices.empty());

  // Going past kFSEBufferLimit (4096) before a Wait collapses everything into one overflow notice
  // whose Target is 0.
  events.Fire(real, {{real + "/b", kFSECreated}}, static_cast<int>(kFSEBufferLimit) + 1);
  events.Drain();
  got = w.Wait();
  ASSERT_EQ(got.Notices.size(), 1u);
  EXPECT_EQ(got.Notices[0].Target, 0u);
  EXPECT_EQ(got.Notices[0].Err, platform::ErrWatchOverflow);
  // The overflow is over once reported.
  events.Fire(real, {{real + "/c", kFSECreated}});
  got = w.Wait();
  ASSERT_EQ(got.Notices.size(), 1u);
  EXPECT_EQ(got.Notices[0].Name, "c");
}

// The events of one callback arrive together at the next Wait, in order,
// and the buffer's limit holds within one callback as across several.
TEST_F(FSEWatch, OneCallbacksEventsArriveTogether) {
  struct row {
    const char* label;
    int files;
    bool overflow;
  };
  const std::vector<row> rows{
      {"a few", 3, false},
      {"exactly the limit", static_cast<int>(kFSEBufferLimit), false},
      {"one past the limit", static_cast<int>(kFSEBufferLimit) + 1, true},
  };
  fseWatch w(fse);
  ASSERT_FALSE(w.Add(target(12, dir.string())));
  for (const row& r : rows) {
    SCOPED_TRACE(r.label);
    // The empty path and the sibling folder outside the root are dropped, so they don't count
    // toward the limit. That is why 4096 files plus these two still fit, while 4097 files
    // overflow.
    std::vector<FakeFSEvents::Event> batch{{"", kFSECreated}, {real + "-outside/x", kFSECreated}};
    for (int i = 0; i < r.files; i++) batch.push_back({real + "/f" + std::to_string(i), kFSEModified | kFSEIsFile});
    events.Fire(real, std::move(batch));
    auto got = w.Wait();  // no Drain: the first wake-up must bring the whole call
    ASSERT_FALSE(got.Err);
    if (r.overflow) {
      ASSERT_EQ(got.Notices.size(), 1u);
      EXPECT_EQ(got.Notices[0].Target, 0u);
      EXPECT_EQ(got.Notices[0].Err, platform::ErrWatchOverflow);
      continue;
    }
    // Notices keep the callback's order, so the i-th notice names f followed by i.
    ASSERT_EQ(got.Notices.size(), static_cast<std::size_t>(r.files));
    for (std::size_t i = 0; i < got.Notices.size(); i++) {
      EXPECT_EQ(got.Notices[i].Target, 12u);
      EXPECT_EQ(got.Notices[i].Kind, platform::kFileWatchModified);
      ASSERT_EQ(got.Notices[i].Name, "f" + std::to_string(i));
    }
  }
  events.Drain();
  // Nothing was left behind for a later Wait.
  w.Wake();
  EXPECT_TRUE(w.Wait().Notices.empty());
}

TEST_F(FSEWatch, NoCallbackReachesARemovedStream) {
  auto w = std::make_unique<fseWatch>(fse);
  ASSERT_FALSE(w->Add(target(8, dir.string(), true)));
  // 2000 nested events on a subtree stream, so callbacks may still be pending when Remove runs.
  events.Fire(real, {{real + "/a/b", kFSECreated}}, 2000);
  w->Remove(8);  // waits for the queue's barrier
  EXPECT_TRUE(events.Streams()[0].Released);
  events.Drain();
  const int delivered = events.Callbacks();
  // Destroying the watch frees the stream records. A later Fire on the same path must reach no
  // callback, as the unchanged count shows.
  w.reset();     // the record and the buffer are gone
  events.Fire(real, {{real + "/a", kFSECreated}});
  events.Drain();
  EXPECT_EQ(events.Callbacks(), delivered);
}

TEST_F(FSEWatch, TheLoopDeliversNoticesThroughTheContract) {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<platform::FileWatchNotice> seen;
  // The notify callback may run off the test's thread, hence the mutex and the condition variable
  // around seen.
  auto watch = newFileWatch(b, fse, once, [&](const platform::FileWatchNotice& n) {
    std::lock_guard lock(mu);
    seen.push_back(n);
    cv.notify_all();
  });
  ASSERT_TRUE(watch) << watch.error().Text();
  ASSERT_FALSE((*watch)->Add(target(11, dir.string())));
  events.Fire(real, {{real + "/new", kFSECreated}});
  {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return !seen.empty(); });
    EXPECT_EQ(seen[0].Target, 11u);
    EXPECT_EQ(seen[0].Name, "new");
  }
  (*watch)->Close();
}

}  // namespace
}  // namespace velk::darwin
