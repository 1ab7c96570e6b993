/*
 * Tests the application menu's shape, clicks on notifications and desktop sends, then runs the
 * built program end to end. `shape` flattens a menu into a string of roles. ClickTest builds a
 * live App over an apptest::LiveTeam with its link not started, so clicks and sends are handled on
 * the test's thread; TearDown closes the App and waits for its threads. ProbeTest runs the
 * team-view-probe binary on the headless backend in a temporary folder, with a fixed PATH, a fixed
 * font configuration and a time zone where it is midday. WindowE2ETest runs the real program under
 * a virtual X server and checks that its screen is not blank.
 */
#include "app/main.h"

#include <stdlib.h>

#include <ctime>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "base/context.h"
#include "base/file.h"
#include "base/process.h"
#include "base/strings.h"
#include "velk/menu.h"
#include "velk/modules.h"

namespace app {
namespace {

// The role of each item (a separator as "-"), the application menu's items
// in brackets (the framework fills in the others).
std::string shape(const std::vector<std::shared_ptr<velk::MenuItem>>& items) {
  std::string out;
  for (const auto& it : items) {
    if (!out.empty()) out += " ";
    if (it->Type == "separator") {
      out += "-";
    } else {
      // An item without a role shows its label, as the updater's "检查更新…" does.
      out += it->Role.empty() ? it->Label : it->Role;
    }
    // Only the application menu's submenu is expanded, in brackets.
    if (it->Role == "appMenu") out += "[" + shape(it->Submenu) + "]";
  }
  return out;
}

TEST(AppMenuTest, RolesInOrderWithTheUpdaterAfterAbout) {
  struct Row {
    const char* name;
    std::shared_ptr<velk::MenuItem> item;
    std::string want;
  };
  const std::vector<Row> rows = {
      {"with the updater's item", velk::NewMenuItem({.Label = "检查更新…"}),
       "appMenu[about 检查更新… - services - hide hideOthers unhide - quit] fileMenu editMenu viewMenu windowMenu"},
      {"without an updater", nullptr,
       "appMenu[about - services - hide hideOthers unhide - quit] fileMenu editMenu viewMenu windowMenu"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::shared_ptr<velk::Menu> m = appMenu(r.item);
    EXPECT_EQ(shape(m->Items()), r.want);
  }
}

// A live App over a LiveTeam, its link not started: clicks and sends are
// handled on the test's thread.
class ClickTest : public ::testing::Test {
 protected:
  void SetUp() override {
    a_ = newLiveApp(lt_.p, lt_.UserEnv(), "");
    // Raising is counted instead of done, so each row can check how often it happened.
    a_->reminders.raise = [this] { ++raised_; };
    // Notification ids are the project id, a slash, then the key. An id with another project's
    // prefix is not taken, as the second row shows.
    prefix_ = lt_.p.ID + "/";
  }
  void TearDown() override {
    a_->close();
    a_->threads.waitIdle();
  }

  apptest::LiveTeam lt_;
  std::shared_ptr<App> a_;
  std::string prefix_;
  int raised_ = 0;
  int woken_ = 0;
};

TEST_F(ClickTest, TheShownLiveStateTakesItsOwnProjectsClicks) {
  struct Row {
    const char* name;
    bool live;
    std::string id;
    int raised;
    std::string kept;
  };
  // Before the first read, a click raises the window and keeps its key in reminders.clicked.
  // Another project's click does neither. A state without a link does nothing at all.
  const std::vector<Row> rows = {
      {"before the first read the key waits", true, "blocked:coder", 1, "blocked:coder"},
      {"another project's click", true, "", 0, ""},
      {"a state without a link ignores clicks", false, "blocked:coder", 0, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    // a_ is shared across the rows, so the counters and the kept click are reset for each one.
    raised_ = woken_ = 0;
    a_->reminders.clicked.clear();
    std::shared_ptr<App> state = a_;
    if (!r.live) {
      // A preview state has no live link.
      state = newApp(model::PreviewTeam("/work/demo", base::Time::Now()), "");
      state->reminders.raise = [this] { ++raised_; };
    }
    std::string id = r.id.empty() ? "other-project/blocked:coder" : prefix_ + r.id;
    notificationClicked(nullptr, state, id, [this] { ++woken_; });
    EXPECT_EQ(raised_, r.raised);
    EXPECT_EQ(state->reminders.clicked, r.kept);
    // Any live state wakes the window, even for a click it did not take.
    EXPECT_EQ(woken_, r.live ? 1 : 0);
  }
}

TEST_F(ClickTest, AClickWithAFullQueueNeitherWaitsNorIsLost) {
  // 64 events wait and nobody drains them: a click posted to the queue
  // would wait for ever on the main thread.
  for (size_t i = 0; i < Live::kEvents; ++i) ASSERT_TRUE(a_->live->post([](App&) {}));
  auto window = newWindow(a_, nullptr, nullptr);
  // With a null `first`, the state comes from the window's `shown`, which is a_.
  notificationClicked(window.get(), nullptr, prefix_ + "blocked:coder", [this] { ++woken_; });
  EXPECT_EQ(raised_, 1);
  EXPECT_EQ(a_->reminders.clicked, "blocked:coder");
  EXPECT_EQ(woken_, 1);
}

TEST_F(ClickTest, AClickAfterTheFirstReadOpensTheBlockedMember) {
  lt_.Status("coder", "blocked");
  // refresh followed by receive completes the first read, so `loaded` is set and the click selects
  // the member and focuses its terminal.
  a_->live->refresh();
  a_->receive();
  ASSERT_TRUE(a_->loaded);
  notificationClicked(nullptr, a_, prefix_ + "blocked:coder", [] {});
  EXPECT_EQ(a_->selected, "coder");
  EXPECT_TRUE(a_->focusTerm);
}

TEST_F(ClickTest, DesktopSendsOnItsOwnThreadAndKeepsTheOutcome) {
  const base::Error denied = base::Error::New("velk: the user does not allow notifications");
  struct Row {
    const char* name;
    base::Error result;
  };
  const std::vector<Row> rows = {{"refused", denied}, {"sent", {}}};
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::string sent;
    // err is set beforehand so that a send replacing it can be seen, even with an empty error on
    // success.
    a_->reminders.err = base::Error::New("earlier");
    auto show = a_->desktop([&](const velk::NotificationOptions& o) {
      sent = o.ID;
      return r.result;
    });
    show({.ID = prefix_ + "result:T1", .Title = "demo", .Subtitle = "Todo 有结果", .Body = "做好了"});
    // The send runs on a worker thread. waitIdle lets it finish, and receive brings the outcome
    // into the state.
    a_->threads.waitIdle();
    a_->receive();
    EXPECT_EQ(sent, prefix_ + "result:T1");
    EXPECT_EQ(a_->reminders.err.Text(), r.result.Text());
  }
}

// The start of the real program on the headless backend, through
// team-view-probe.
class ProbeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
    if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    probe_ = std::string(bin) + "/app/apptest/team-view-probe";
    std::string tmpl = ::testing::TempDir() + "probe_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    tmp_ = tmpl;
  }
  void TearDown() override {
    if (!tmp_.empty()) std::filesystem::remove_all(tmp_);
  }
  base::RunOutput probe(std::vector<std::string> args) {
    std::vector<std::string> argv{probe_, tmp_};
    argv.insert(argv.end(), args.begin(), args.end());
    // The font configuration is resolved against the working directory, so the test has to run
    // from its expected directory.
    std::filesystem::path fonts = std::filesystem::absolute("../velk/internal/text/testdata/fonts.conf");
    return base::Run(base::Background(), argv,
                     {.env = {"PATH=/usr/bin:/bin", "FONTCONFIG_FILE=" + fonts.string(), "VELK_BACKEND=headless",
                              middayZone()}});
  }
  // The program runs on the real clock and its sample team is timed back
  // from now, so its "today" figures hold only far from local midnight: a
  // zone where it is about noon now.
  static std::string middayZone() {
    const std::time_t now = std::time(nullptr);
    std::tm utc{};
    ::gmtime_r(&now, &utc);
    // At 15:00 UTC, east is -3, giving "TZ=NOON+3", a zone 3 hours behind UTC where it is 12:00.
    // At 03:00 UTC it gives "TZ=NOON-9".
    const int east = 12 - utc.tm_hour;  // hours ahead of UTC; POSIX writes them negated
    return fmt::format("TZ=NOON{}{}", east >= 0 ? "-" : "+", east >= 0 ? east : -east);
  }
  std::string probe_, tmp_;
};

// The settled first frame of -preview is testdata/startup-preview.txt (the
// element tree; regenerate with VELK_UPDATE_GOLDENS=1 after looking at
// the PNG, which VELK_RASTER_PNG keeps).
TEST_F(ProbeTest, PreviewStartsWithTheSampleTeamAndNoTool) {
  base::RunOutput out = probe({"-preview"});
  ASSERT_FALSE(out.err) << out.stderr_data;
  EXPECT_NE(out.stderr_data.find("Sunny Tavro 0.1.0；tavro：tavro；tavro-team：找不到 tavro-team："),
            std::string::npos)
      << out.stderr_data;
  EXPECT_TRUE(out.stdout_data.starts_with("menu [appMenu|About ")) << out.stdout_data;
  // These lines are what the probe prints about the state and the window once the first frame is
  // presented.
  for (const char* line : {"title velk-tavro\n", "missing false\n", "live false\n", "presented\n"}) {
    EXPECT_NE(out.stdout_data.find(line), std::string::npos) << line << out.stdout_data;
  }
  // No line of the probe's output may mention an error.
  EXPECT_EQ(out.stdout_data.find("error"), std::string::npos) << out.stdout_data;
  EXPECT_TRUE(std::filesystem::file_size(tmp_ + "/startup.png") > 0);
  if (const char* keep = std::getenv("VELK_RASTER_PNG"); keep && *keep) {
    std::filesystem::copy_file(tmp_ + "/startup.png", std::string(keep) + "/startup-preview.png",
                               std::filesystem::copy_options::overwrite_existing);
  }
  base::Result<std::string> got = base::ReadFile(tmp_ + "/startup.txt");
  ASSERT_TRUE(got);
  const std::string golden = "testdata/startup-preview.txt";
  // With this variable set, the golden is rewritten from this run first, so the comparison below
  // cannot fail.
  if (const char* u = std::getenv("VELK_UPDATE_GOLDENS"); u && std::string_view(u) == "1") {
    ASSERT_FALSE(base::WriteFile(golden, *got));
  }
  base::Result<std::string> want = base::ReadFile(golden);
  ASSERT_TRUE(want) << golden;
  EXPECT_EQ(*got, *want);
}

TEST_F(ProbeTest, AFolderWithoutATeamOpensMissing) {
  std::string empty = tmp_ + "/empty";
  std::filesystem::create_directory(empty);
  base::RunOutput out = probe({"-dir", empty});
  ASSERT_FALSE(out.err) << out.stderr_data;
  // With no team, the title is the folder's own name.
  EXPECT_NE(out.stdout_data.find("title empty\n"), std::string::npos) << out.stdout_data;
  EXPECT_NE(out.stdout_data.find("missing true\n"), std::string::npos) << out.stdout_data;
  EXPECT_NE(out.stdout_data.find("live false\n"), std::string::npos) << out.stdout_data;
}

TEST_F(ProbeTest, AnUnknownFlagPrintsTheUsageAndExitsTwo) {
  base::RunOutput out = probe({"-bogus"});
  EXPECT_EQ(out.exit_code, 2);
  // A bad flag prints the error and the usage to stderr only, and nothing to stdout.
  EXPECT_NE(out.stderr_data.find("flag provided but not defined: -bogus"), std::string::npos) << out.stderr_data;
  EXPECT_NE(out.stderr_data.find("  -preview\n"), std::string::npos) << out.stderr_data;
  EXPECT_EQ(out.stdout_data, "");
}

// The real program on the Linux backend under a virtual X server: its window
// carries the team's name and draws.
TEST(WindowE2ETest, TeamViewOpensAWindowNamedAfterTheTeam) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  // The test is skipped, not failed, when any of the X or image tools is missing.
  for (const char* tool : {"Xvfb", "xdotool", "import", "identify"}) {
    if (!base::LookPath(tool)) GTEST_SKIP() << tool << " is missing: install xvfb, xdotool and imagemagick";
  }
  std::string tmpl = ::testing::TempDir() + "window_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string tmp = tmpl, demo = tmp + "/demo", home = tmp + "/home", shot = tmp + "/screen.png";
  std::filesystem::create_directory(home);
  const std::string tools = std::string(bin) + "/internal/tavro/tavrotest/";
  base::RunOutput made = base::Run(base::Background(), {tools + "fake-agents", "demo", demo});
  ASSERT_FALSE(made.err) << made.stderr_data;

  base::RunOutput out = base::Run(
      base::Background(),
      {"../cmake/xvfb-test", "-screen", "1440x900x24", "bash", "testdata/window_e2e.sh",
       std::string(bin) + "/app/team-view", demo, "demo", shot},
      {.env = {"PATH=" + demo + "/.demo/bin:/usr/bin:/bin", "HOME=" + home, "TAVRO_FAKE_STATE=" + demo + "/.demo/tavro.json",
               "TAVRO_TEAM_BIN=" + demo + "/.demo/bin/tavro-team", "VELK_BACKEND=gtk", "GDK_BACKEND=x11",
               "NO_AT_BRIDGE=1"}});
  EXPECT_FALSE(out.err) << out.stdout_data << out.stderr_data;
  EXPECT_NE(out.stdout_data.find("window "), std::string::npos) << out.stdout_data;
  size_t at = out.stdout_data.rfind("colours ");
  ASSERT_NE(at, std::string::npos) << out.stdout_data;
  // 8 is the length of "colours ". rfind takes the last report the script printed.
  const std::string tail = out.stdout_data.substr(at + 8);
  std::vector<std::string_view> colours = base::Fields(tail);
  ASSERT_FALSE(colours.empty()) << out.stdout_data;
  // The first field after "colours " has to exceed 2, otherwise the screen counts as blank.
  EXPECT_GT(std::stoi(std::string(colours[0])), 2) << "the screen is blank\n" << out.stdout_data;
  if (const char* keep = std::getenv("VELK_RASTER_PNG"); keep && *keep && std::filesystem::exists(shot)) {
    std::filesystem::copy_file(shot, std::string(keep) + "/team-view-window.png",
                               std::filesystem::copy_options::overwrite_existing);
  }
  std::filesystem::remove_all(tmp);
}

}  // namespace
}  // namespace app
