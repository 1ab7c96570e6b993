/*
 * Tests Watch, first against FakeDriver, whose calls go into a shared log and whose Wait the test
 * releases, checking command order, closing, driver answers and a failing Wait. On Linux,
 * InotifyTest runs the system driver on a temporary folder. Both sets of tests wait on a
 * Collector, which gathers notices from the watch's thread and gives up after 20 seconds.
 */
#include "velk/internal/watchdriver/watchdriver.h"

#include <fcntl.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"

namespace velk::watchdriver {
namespace {

using platform::FileWatchNotice;
using platform::FileWatchTarget;

// A driver whose Wait blocks until the test hands it notices or an error, or
// until Wake. It logs what the watch's thread asked of it.
class FakeDriver : public Driver {
 public:
  // State shared by the test and the fake under mu. It is held through a shared_ptr so it outlives
  // the driver, which the watch owns and destroys.
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    std::vector<std::string> log;
    std::vector<FileWatchNotice> notices;
    base::Error fail;
    bool woken = false;
    int waiting = 0;  // the thread is inside Wait
    base::Error add_err;
  };
  explicit FakeDriver(std::shared_ptr<Shared> s) : s_(std::move(s)) {}
  base::Error Add(const FileWatchTarget& t) override {
    std::lock_guard lock(s_->mu);
    s_->log.push_back("add " + std::to_string(t.ID));
    return s_->add_err;
  }
  void Close() override {
    std::lock_guard lock(s_->mu);
    s_->log.push_back("close");
  }
  void Remove(std::uint64_t id) override {
    std::lock_guard lock(s_->mu);
    s_->log.push_back("remove " + std::to_string(id));
  }
  WaitResult Wait() override {
    std::unique_lock lock(s_->mu);
    ++s_->waiting;
    s_->cv.notify_all();
    // Returns once woken, once notices are queued, or once a failure is set.
    s_->cv.wait(lock, [&] { return s_->woken || !s_->notices.empty() || s_->fail; });
    --s_->waiting;
    // Clearing woken makes each Wake release a single Wait.
    s_->woken = false;
    WaitResult r;
    r.Notices.swap(s_->notices);
    // The failure is taken out, so it is reported by one Wait only.
    r.Err = std::exchange(s_->fail, base::Error());
    return r;
  }
  void Wake() override {
    std::lock_guard lock(s_->mu);
    s_->woken = true;
    s_->cv.notify_all();
  }

 private:
  std::shared_ptr<Shared> s_;
};

// Collects notices from the watch's thread.
struct Collector {
  std::mutex mu;
  std::condition_variable cv;
  std::vector<FileWatchNotice> got;
  // The callback captures this, so the Collector must outlive the watch that calls it.
  Notify fn() {
    return [this](const FileWatchNotice& n) {
      std::lock_guard lock(mu);
      got.push_back(n);
      cv.notify_all();
    };
  }
  // Waits until `pred` holds over the notices; false if it never does.
  bool WaitFor(const std::function<bool(const std::vector<FileWatchNotice>&)>& pred) {
    std::unique_lock lock(mu);
    // wait_for with a predicate returns the predicate's value at the end, so false means 20
    // seconds passed without it holding.
    return cv.wait_for(lock, std::chrono::seconds(20), [&] { return pred(got); });
  }
};

// Close joins the thread, so the driver's only logged call is "close"; Add and Remove after that
// never reach the driver.
TEST(WatchTest, AddAfterCloseIsRefusedWithoutTheDriver) {
  auto s = std::make_shared<FakeDriver::Shared>();
  Collector c;
  auto w = New(std::make_unique<FakeDriver>(s), c.fn());
  w->Close();
  w->Close();  // a second close changes nothing
  base::Error err = w->Add(FileWatchTarget{1, "/x", true, {}, false});
  EXPECT_TRUE(base::Is(err, ErrClosed));
  EXPECT_EQ(err.Text(), "file watch closed");
  w->Remove(1);
  std::lock_guard lock(s->mu);
  EXPECT_EQ(s->log, (std::vector<std::string>{"close"}));
}

TEST(WatchTest, RequestsWhileWaitingRunInOrder) {
  auto s = std::make_shared<FakeDriver::Shared>();
  Collector c;
  auto w = New(std::make_unique<FakeDriver>(s), c.fn());
  {
    std::unique_lock lock(s->mu);
    // Waits until the thread is blocked in Wait, so each request below has to go through Wake to
    // be carried out.
    s->cv.wait(lock, [&] { return s->waiting > 0; });  // blocked in Wait
  }
  // An empty Error converts to false, so EXPECT_FALSE means the add succeeded.
  EXPECT_FALSE(w->Add(FileWatchTarget{7, "/x", true, {}, false}));
  // Remove gets no answer, but the Add queued after it returns only after the thread has run both,
  // which keeps the log's order fixed.
  w->Remove(7);
  EXPECT_FALSE(w->Add(FileWatchTarget{7, "/x", true, {}, false}));
  w->Close();
  std::lock_guard lock(s->mu);
  EXPECT_EQ(s->log, (std::vector<std::string>{"add 7", "remove 7", "add 7", "close"}));
}

TEST(WatchTest, DriverAnswerIsReturned) {
  auto s = std::make_shared<FakeDriver::Shared>();
  s->add_err = platform::Unsupported();
  Collector c;
  auto w = New(std::make_unique<FakeDriver>(s), c.fn());
  // base::Is matches the Unsupported error against ErrUnsupported, which shows the driver's own
  // error is handed back.
  EXPECT_TRUE(base::Is(w->Add(FileWatchTarget{1, "/x", false, {}, false}), base::ErrUnsupported));
}

TEST(WatchTest, FailingWaitEndsTheWatch) {
  auto s = std::make_shared<FakeDriver::Shared>();
  Collector c;
  auto w = New(std::make_unique<FakeDriver>(s), c.fn());
  base::Error boom = base::Error::New("boom");
  {
    std::lock_guard lock(s->mu);
    s->notices.push_back({3, platform::kFileWatchModified, "a", {}});
    // Notices and a failure come out of one Wait: run delivers the notice first, then a last
    // notice carrying only the error, and ends.
    s->fail = boom;
    s->cv.notify_all();
  }
  ASSERT_TRUE(c.WaitFor([](auto& got) { return got.size() == 2; }));
  w->Close();
  {
    std::lock_guard lock(c.mu);
    EXPECT_EQ(c.got[0].Target, 3u);
    EXPECT_EQ(c.got[0].Name, "a");
    EXPECT_TRUE(c.got[1].Err == boom);
    EXPECT_EQ(c.got[1].Target, 0u);
    EXPECT_EQ(c.got[1].Kind, 0);
    EXPECT_EQ(c.got[1].Name, "");
  }
  EXPECT_TRUE(base::Is(w->Add(FileWatchTarget{1, "/x", true, {}, false}), ErrClosed));
  std::lock_guard lock(s->mu);
  // The thread ended on its own and Close ran afterwards, yet the driver is closed only once.
  EXPECT_EQ(std::count(s->log.begin(), s->log.end(), "close"), 1);
}

#if defined(__linux__)

class InotifyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder name includes the process ID and the test's name, so parallel runs and separate
    // tests don't share it.
    dir_ = std::filesystem::temp_directory_path() /
           ("watchdriver-" + std::to_string(::getpid()) + "-" +
            ::testing::UnitTest::GetInstance()->current_test_info()->name());
    std::filesystem::remove_all(dir_);
    std::filesystem::create_directories(dir_);
    auto d = NewSystemDriver();
    ASSERT_TRUE(d.has_value()) << d.error().Text();
    watch_ = New(std::move(*d), c_.fn());
  }
  void TearDown() override {
    if (watch_) watch_->Close();
    std::filesystem::remove_all(dir_);
  }
  static void Write(const std::filesystem::path& p, const std::string& text) {
    std::ofstream(p) << text;
  }
  static auto Has(std::uint64_t id, platform::FileWatchKind kind, std::string name) {
    return [=](const std::vector<FileWatchNotice>& got) {
      for (const auto& n : got) {
        if (n.Target == id && n.Kind == kind && n.Name == name) return true;
      }
      return false;
    };
  }
  std::filesystem::path dir_;
  Collector c_;
  std::unique_ptr<Watch> watch_;
};

TEST_F(InotifyTest, FolderChanges) {
  ASSERT_FALSE(watch_->Add(FileWatchTarget{1, dir_.string(), true, {}, false}));
  Write(dir_ / "a.txt", "x");
  // A new file produces IN_CREATE, reported as Changed, and its write produces IN_MODIFY, reported
  // as Modified.
  EXPECT_TRUE(c_.WaitFor(Has(1, platform::kFileWatchChanged, "a.txt")));
  EXPECT_TRUE(c_.WaitFor(Has(1, platform::kFileWatchModified, "a.txt")));
  std::filesystem::remove(dir_ / "a.txt");
  std::filesystem::create_directory(dir_ / "sub");
  EXPECT_TRUE(c_.WaitFor(Has(1, platform::kFileWatchChanged, "sub")));
  // Not a subtree watch: changes inside "sub" are not reported, so the next
  // notice after this marker is the marker itself.
  Write(dir_ / "sub" / "inner", "x");
  Write(dir_ / "marker", "x");
  ASSERT_TRUE(c_.WaitFor(Has(1, platform::kFileWatchChanged, "marker")));
  std::lock_guard lock(c_.mu);
  for (const auto& n : c_.got) EXPECT_NE(n.Name, "sub/inner");
}

TEST_F(InotifyTest, SubtreeFollowsNewFolders) {
  std::filesystem::create_directories(dir_ / "old" / "deep");
  // Adding a subtree target walks the existing folders, so old/deep is watched from the start.
  ASSERT_FALSE(watch_->Add(FileWatchTarget{2, dir_.string(), true, {}, true}));
  Write(dir_ / "old" / "deep" / "f", "x");
  EXPECT_TRUE(c_.WaitFor(Has(2, platform::kFileWatchChanged, "old/deep/f")));
  std::filesystem::create_directory(dir_ / "new");
  // The new folder is watched only once the thread has handled its creation; a file written before
  // that could go unseen.
  ASSERT_TRUE(c_.WaitFor(Has(2, platform::kFileWatchChanged, "new")));
  // The new folder is watched once its creation was seen.
  Write(dir_ / "new" / "g", "x");
  EXPECT_TRUE(c_.WaitFor(Has(2, platform::kFileWatchChanged, "new/g")));
}

TEST_F(InotifyTest, FileTargetModifiedAndGone) {
  Write(dir_ / "f", "1");
  ASSERT_FALSE(watch_->Add(FileWatchTarget{3, (dir_ / "f").string(), false, {}, false}));
  Write(dir_ / "f", "2");
  // Notices about a file target carry an empty name.
  EXPECT_TRUE(c_.WaitFor(Has(3, platform::kFileWatchModified, "")));
  std::filesystem::remove(dir_ / "f");
  EXPECT_TRUE(c_.WaitFor(Has(3, platform::kFileWatchGone, "")));
}

TEST_F(InotifyTest, RemovedTargetIsQuiet) {
  std::filesystem::create_directory(dir_ / "o");
  ASSERT_FALSE(watch_->Add(FileWatchTarget{4, dir_.string(), true, {}, false}));
  // Both targets share the folder's watch descriptor; removing target 4 must keep the kernel watch
  // alive for target 5.
  ASSERT_FALSE(watch_->Add(FileWatchTarget{5, dir_.string(), true, {}, false}));  // same folder twice
  watch_->Remove(4);
  // Removal is not answered; an add behind it is, once both were carried out.
  ASSERT_FALSE(watch_->Add(FileWatchTarget{6, (dir_ / "o").string(), true, {}, false}));
  Write(dir_ / "after", "x");
  ASSERT_TRUE(c_.WaitFor(Has(5, platform::kFileWatchChanged, "after")));
  std::lock_guard lock(c_.mu);
  for (const auto& n : c_.got) EXPECT_NE(n.Target, 4u);
}

TEST_F(InotifyTest, Errors) {
  base::Error missing = watch_->Add(FileWatchTarget{6, (dir_ / "missing").string(), true, {}, false});
  // ENOENT from inotify_add_watch comes back matching base::ErrNotExist.
  EXPECT_TRUE(base::Is(missing, base::ErrNotExist)) << missing.Text();
  Write(dir_ / "file", "x");
  // IN_ONLYDIR makes a folder watch on a plain file fail, so an error is expected.
  EXPECT_TRUE(watch_->Add(FileWatchTarget{7, (dir_ / "file").string(), true, {}, false}));  // not a folder
}

TEST_F(InotifyTest, CloseWhileEventsArrive) {
  ASSERT_FALSE(watch_->Add(FileWatchTarget{8, dir_.string(), true, {}, false}));
  std::atomic<bool> stop{false};
  std::thread writer([&] {
    for (int i = 0; !stop.load() && i < 2000; ++i) Write(dir_ / ("f" + std::to_string(i % 10)), "x");
  });
  // Waits for the first notice, so Close runs while events are still arriving.
  ASSERT_TRUE(c_.WaitFor([](auto& got) { return !got.empty(); }));
  watch_->Close();
  size_t seen = 0;
  {
    std::lock_guard lock(c_.mu);
    seen = c_.got.size();
  }
  stop = true;
  writer.join();
  std::lock_guard lock(c_.mu);
  // Close joins the thread, so no callback runs after it returns.
  EXPECT_EQ(c_.got.size(), seen);  // nothing after Close returned
  EXPECT_TRUE(base::Is(watch_->Add(FileWatchTarget{9, dir_.string(), true, {}, false}), ErrClosed));
}

// The watch's thread is held (its callback blocks) while more files appear
// than the system's queue holds: the loss comes as one overflow notice for
// everything, and the watch goes on.
TEST_F(InotifyTest, OverflowIsOneNoticeAndTheWatchGoesOn) {
  // The file count is made to exceed the kernel's queue limit: 20,000 by default, or the limit
  // plus 100 when it is readable and larger.
  int files = 20000;
  if (std::ifstream limit("/proc/sys/fs/inotify/max_queued_events"); limit) {
    int max = 0;
    if (limit >> max && max + 100 > files) files = max + 100;
  }
  // The fixture's watch is replaced by one with a gated callback; TearDown closes the new one.
  watch_->Close();
  std::mutex gate_mu;
  std::condition_variable gate_cv;
  bool held = true;
  Collector c;
  // The callback blocks until the gate opens, stalling the thread on its first notice while the
  // kernel queue fills.
  watch_ = New(NewSystemDriver().value(), [&](const FileWatchNotice& n) {
    {
      std::unique_lock lock(gate_mu);
      gate_cv.wait(lock, [&] { return !held; });
    }
    c.fn()(n);
  });
  ASSERT_FALSE(watch_->Add(FileWatchTarget{1, dir_.string(), true, {}, false}));
  for (int i = 0; i < files; ++i) {
    // Creating each file queues at least one event; the descriptor closes at the end of each
    // iteration.
    base::UniqueFd fd(::open((dir_ / ("f" + std::to_string(i))).c_str(), O_CREAT | O_WRONLY | O_CLOEXEC, 0644));
    if (fd.get() < 0) {
      ADD_FAILURE() << "cannot make file " << i;  // the gate still opens below
      break;
    }
  }
  {
    std::lock_guard lock(gate_mu);
    held = false;
  }
  gate_cv.notify_all();
  auto overflow = [](const FileWatchNotice& n) { return base::Is(n.Err, platform::ErrWatchOverflow); };
  // The watch is closed before FAIL returns, so its thread never calls into the gate or the
  // collector after they are destroyed.
  if (!c.WaitFor([&](auto& got) { return std::ranges::any_of(got, overflow); })) {
    watch_->Close();
    FAIL() << "no overflow notice";
  }
  Write(dir_ / "after", "x");
  bool after = c.WaitFor(Has(1, platform::kFileWatchChanged, "after"));
  watch_->Close();  // before the gate and the collector go
  ASSERT_TRUE(after);
  std::lock_guard lock(c.mu);
  // The queue overflowed once, so exactly one overflow notice with target 0 and an empty name is
  // expected.
  EXPECT_EQ(std::ranges::count_if(c.got, overflow), 1);
  for (const auto& n : c.got) {
    if (!overflow(n)) continue;
    EXPECT_EQ(n.Target, 0u);
    EXPECT_EQ(n.Name, "");
  }
}

#endif  // __linux__

}  // namespace
}  // namespace velk::watchdriver
