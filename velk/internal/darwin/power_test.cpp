/*
 * Tests the power service and Backend::ReplaceFile against fake AppKit and power services. The
 * fixture loads the fakes into the binding before it builds and initialises the Backend, so every
 * call the backend makes lands in the fakes. The tests then inspect what the fakes recorded. Power
 * events reach a handler that records their names.
 */
#include "velk/internal/darwin/power.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/power_fake.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

using darwintest::Center;
using darwintest::FakeAppKit;
using darwintest::FakePower;
namespace fs = std::filesystem;

// Stores each power event name in arrival order, so tests can compare the whole sequence.
class powerEvents final : public headless::QuietHandler {
 public:
  void PowerEvent(const std::string& name) override { events.push_back(name); }
  std::vector<std::string> events;
};

class Power : public ::testing::Test {
 protected:
  // Init returns an error value, so ASSERT_FALSE means it succeeded.
  void SetUp() override {
    fake.Load(b);
    be = std::make_unique<Backend>(b);
    ASSERT_FALSE(be->Init(h, {}));
  }
  FakeAppKit fake;
  // Members are built in declaration order: fake before pw, which wraps it, and the Backend last,
  // so it is destroyed first.
  FakePower pw{fake};
  Binding b;
  powerEvents h;
  std::unique_ptr<Backend> be;
};

TEST_F(Power, KeepAwakeHoldsTheActivityUntilItsFirstRelease) {
  auto system = be->Power().KeepAwake(false, "syncing");
  auto both = be->Power().KeepAwake(true, "presenting");
  auto acts = pw.Activities();
  ASSERT_EQ(acts.size(), 2u);
  // 0x100000 alone is the system-sleep bit; 0x10000100000 below adds the display-sleep bit.
  EXPECT_EQ(acts[0].Options, 0x100000u);
  EXPECT_EQ(acts[0].Reason, "syncing");
  EXPECT_EQ(acts[1].Options, 0x10000100000u);
  // One retain left after KeepAwake's pool drained shows the activity was retained for the
  // closure.
  EXPECT_EQ(fake.Runtime.Retains(acts[1].Object), 1);  // kept past the pool
  both();
  both();  // a second call must not end or release it again
  system();
  acts = pw.Activities();
  EXPECT_EQ(acts[0].Ends, 1);
  EXPECT_EQ(acts[1].Ends, 1);
  // After the releases, the activity's retain count is back to zero and the fake runtime recorded
  // no misuse.
  EXPECT_EQ(fake.Runtime.Retains(acts[1].Object), 0);
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

TEST_F(Power, BatteryAndIdleTime) {
  struct row {
    std::optional<std::string> source;
    bool want;
  };
  // No source exercises the null-info path, "AC Power" a non-battery source, and "Battery Power"
  // the only true case.
  for (const row& r : std::vector<row>{{std::nullopt, false}, {"AC Power", false}, {"Battery Power", true}}) {
    SCOPED_TRACE(r.source.value_or("none"));
    pw.SetPowerSource(r.source);
    EXPECT_EQ(be->Power().OnBattery(), r.want);
  }
  // Every copied power-source info was released with CFRelease.
  EXPECT_EQ(pw.Unreleased(), 0);
  pw.SetIdle(2.5000000019);
  // 2.5000000019 s truncates to 2500000001 ns.
  EXPECT_EQ(be->Power().IdleTime(), base::Duration(2500000001));
  // The idle query asks for the combined session state and every event type.
  EXPECT_EQ(pw.IdleQuery(), (std::pair<std::int32_t, std::uint32_t>{0, 0xFFFFFFFF}));
}

TEST_F(Power, WatchedNotificationsBecomePowerEvents) {
  be->Power().Watch();
  auto observers = fake.Observers();
  // The fake describes each observer as center, notification name and selector.
  for (const char* want : {"workspace NSWorkspaceWillSleepNotification velkPowerNotification:",
                           "workspace NSWorkspaceDidWakeNotification velkPowerNotification:",
                           "distributed com.apple.screenIsLocked velkPowerNotification:",
                           "distributed com.apple.screenIsUnlocked velkPowerNotification:"})
    EXPECT_NE(std::ranges::find(observers, want), observers.end()) << want;
  fake.Notify(Center::Workspace, "NSWorkspaceWillSleepNotification");
  fake.Notify(Center::Distributed, "com.apple.screenIsUnlocked");
  // Will-sleep arrives as "suspend" and screen-unlocked as "unlock-screen", in the order they were
  // posted.
  EXPECT_EQ(h.events, (std::vector<std::string>{"suspend", "unlock-screen"}));
}

class Replace : public Power {
 protected:
  void SetUp() override {
    Power::SetUp();
    // The folder is named per process so runs at the same time do not share a directory.
    dir = fs::path(::testing::TempDir()) / ("replace-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // Writes the file, then sets its mode with chmod, so the file ends up with exactly `mode`.
  std::string write(const char* name, const std::string& text, unsigned mode) {
    std::string p = (dir / name).string();
    EXPECT_FALSE(base::WriteFile(p, text, mode));
    ::chmod(p.c_str(), mode);
    return p;
  }
  fs::path dir;
};

TEST_F(Replace, AMissingDestinationIsRenamedAndAnExistingOneReplaced) {
  std::string src = write("new", "one", 0644), dst = (dir / "dest").string();
  // No destination exists yet, so lstat fails with ENOENT and ReplaceFile does a plain rename
  // without the file manager.
  ASSERT_FALSE(be->ReplaceFile(dst, src));
  EXPECT_EQ(*base::ReadFile(dst), "one");
  EXPECT_EQ(pw.Replacements(), 0);  // a plain rename

  ::chmod(dst.c_str(), 0600);
  src = write("new", "two", 0644);
  // Now the destination exists, so the file manager replaces it. The destination keeps its own
  // 0600 mode instead of the source's 0644.
  ASSERT_FALSE(be->ReplaceFile(dst, src));
  EXPECT_EQ(*base::ReadFile(dst), "two");
  EXPECT_FALSE(fs::exists(src));
  struct ::stat st;
  ASSERT_EQ(::stat(dst.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(pw.Replacements(), 1);

  // With both files missing, the rename path runs and its not-exist error is returned unchanged.
  auto missing = be->ReplaceFile((dir / "other").string(), (dir / "none").string());
  EXPECT_TRUE(base::Is(missing, base::ErrNotExist)) << missing.Text();
}

TEST_F(Replace, ARefusalNamesBothFilesAndTheSystemsReason) {
  std::string dst = write("dest", "old", 0644), src = write("new", "new", 0644);
  pw.FailNextReplace("You don’t have permission.");
  // The message names the source, then the destination, then the system's description.
  EXPECT_EQ(be->ReplaceFile(dst, src).Text(), "replace " + src + " " + dst + ": You don’t have permission.");
  pw.FailNextReplace("");
  // An empty description falls back to "cannot replace the file". After both failures the
  // destination still holds its old content.
  EXPECT_EQ(be->ReplaceFile(dst, src).Text(), "replace " + src + " " + dst + ": cannot replace the file");
  EXPECT_EQ(*base::ReadFile(dst), "old");
}

}  // namespace
}  // namespace velk::darwin
