// An idle team-view on the Linux backend draws nothing: the demo team run to
// its end on the agents' virtual clock (every Member idle, no Todo under way,
// nothing running), team-view shown over it, and the frames the window
// presents over 5 s counted from its VELK_PRESENTED log lines.
#include <stdlib.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/context.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/process.h"
#include "base/strings.h"
#include "base/time.h"

namespace app::e2e {
namespace {

using namespace std::chrono_literals;

// The number of the last "velk: presented frame N" line of the log; -1 for none.
long long lastPresented(const std::string& log) {
  base::Result<std::string> text = base::ReadFile(log);
  if (!text) return -1;
  constexpr std::string_view kLine = "velk: presented frame ";
  const size_t at = text->rfind(kLine);
  if (at == std::string::npos) return -1;
  return std::atoll(text->c_str() + at + kLine.size());
}

TEST(Idle, AnIdleWindowPresentsNoFrames) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  if (!bin || !*bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  const std::string tools = base::filepath::Join({bin, "internal/tavro/tavrotest"});
  const std::string view = base::filepath::Join({bin, "app/team-view"});

  std::string dir = (std::filesystem::temp_directory_path() / "team-view-idle-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const char* path = std::getenv("PATH");
  std::vector<std::string> env = {"PATH=" + dir + "/.demo/bin:" + (path ? path : "/usr/bin:/bin"),
                                  "TAVRO_FAKE_STATE=" + dir + "/.demo/tavro.json",
                                  "TAVRO_TEAM_BIN=" + dir + "/.demo/bin/tavro-team",
                                  "XDG_CONFIG_HOME=" + dir + "/.config",
                                  "XDG_DATA_HOME=" + dir + "/.data",
                                  "XDG_STATE_HOME=" + dir + "/.state",
                                  "VELK_PRESENTED=1"};
  for (char** e = environ; *e; ++e) {
    const std::string_view v = *e;
    bool set = v.starts_with("TAVRO_") || v.starts_with("VELK_PRESENTED=");
    for (std::string_view name : {"PATH=", "XDG_CONFIG_HOME=", "XDG_DATA_HOME=", "XDG_STATE_HOME="}) {
      set = set || v.starts_with(name);
    }
    if (!set) env.emplace_back(v);
  }
  auto run = [&](const std::vector<std::string>& argv, base::Duration limit) {
    auto [ctx, cancel] = base::WithTimeout(base::Background(), limit);
    base::RunOutput out = base::Run(ctx, argv, {.env = env});
    cancel();
    return out;
  };
  base::RunOutput made = run({tools + "/fake-agents", "demo", dir}, 30s);
  ASSERT_FALSE(made.err) << made.err.Text() << made.stderr_data;
  // The demo's work done at once on the agents' own clock: the team is left
  // idle with nothing running.
  base::RunOutput ran = run({tools + "/fake-agents", "run", dir, "--steps", "200"}, 120s);
  ASSERT_FALSE(ran.err) << ran.err.Text() << ran.stderr_data;

  const std::string log = dir + "/view.log";
  auto [ctx, cancel] = base::WithCancel(base::Background());
  std::thread app([&, ctx] {
    (void)base::Run(ctx, {"/bin/sh", "-c", "exec \"$0\" -dir \"$1\" 2>\"$2\"", view, dir, log},
                    {.env = env, .group = true});
  });
  // Shown and read: the first frames drawn, then time for the first reads of
  // the live link and for what the start set moving to end.
  const auto start = std::chrono::steady_clock::now();
  while (lastPresented(log) < 1 && std::chrono::steady_clock::now() - start < 60s) std::this_thread::sleep_for(100ms);
  ASSERT_GE(lastPresented(log), 1) << "team-view presented no frame";
  std::this_thread::sleep_for(5s);
  const long long before = lastPresented(log);
  std::this_thread::sleep_for(5s);
  const long long after = lastPresented(log);
  cancel();
  app.join();
  // Text showing time changes at most once a second.
  EXPECT_LE(after - before, 6) << "frames presented in 5 s by an idle window";
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace app::e2e
