#include "app/startup.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/recent.h"
#include "base/context.h"
#include "base/file.h"
#include "base/process.h"
#include "base/filepath.h"
#include "base/strings.h"

namespace app {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A fresh folder, removed with the test.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "app-startup-XXXXXX").string();
    path_ = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    fs::remove_all(path_, ec);
  }
  std::string operator/(std::string_view name) const { return base::filepath::Join({path_, name}); }
  const std::string& str() const { return path_; }

 private:
  std::string path_;
};

// Sets an environment variable for the life of the object.
class ScopedEnv {
 public:
  ScopedEnv(const char* name, const std::string& value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    ::setenv(name, value.c_str(), 1);
  }
  ~ScopedEnv() {
    if (old_) ::setenv(name_, old_->c_str(), 1);
    else ::unsetenv(name_);
  }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

void makeTeam(const std::string& dir) {
  ASSERT_FALSE(base::MkdirAll(dir + "/.tavro-team"));
  ASSERT_FALSE(base::WriteFile(dir + "/.tavro-team/team.json", "{}"));
}

TEST(ParseFlags, GoSyntax) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
    std::string dir;
    bool dirSet;
    bool preview;
  };
  const Case cases[] = {
      {"none", {}, "/cwd", false, false},
      {"spaced value", {"-dir", "/x"}, "/x", true, false},
      {"joined value", {"-dir=/x"}, "/x", true, false},
      {"two dashes", {"--dir", "/x", "-preview"}, "/x", true, true},
      {"explicit root", {"-dir", "/"}, "/", true, false},
      {"switch off", {"-preview=false"}, "/cwd", false, false},
      {"stops at a plain argument", {"file", "-preview"}, "/cwd", false, false},
      {"stops after --", {"--", "-preview"}, "/cwd", false, false},
  };
  for (const Case& c : cases) {
    auto f = parseFlags(c.args, "team-view", "/cwd");
    ASSERT_TRUE(f) << c.name << ": " << f.error().message;
    EXPECT_EQ(f->dir, c.dir) << c.name;
    EXPECT_EQ(f->dirSet, c.dirSet) << c.name;
    EXPECT_EQ(f->preview, c.preview) << c.name;
  }
}

TEST(ParseFlags, BadFlagsPrintTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string first;
    int code;
  };
  const Case cases[] = {
      {{"-x"}, "flag provided but not defined: -x", 2},
      {{"-dir"}, "flag needs an argument: -dir", 2},
      {{"-preview=maybe"}, "invalid boolean value \"maybe\" for -preview: parse error", 2},
      {{"---dir"}, "bad flag syntax: ---dir", 2},
      {{"-h"}, "Usage of team-view:", 0},
  };
  for (const Case& c : cases) {
    auto f = parseFlags(c.args, "team-view", "/cwd");
    ASSERT_FALSE(f) << c.first;
    EXPECT_EQ(f.error().code, c.code) << c.first;
    EXPECT_TRUE(f.error().message.starts_with(c.first + "\n")) << f.error().message;
  }
  EXPECT_EQ(parseFlags(std::vector<std::string>{"-h"}, "team-view", "/w").error().message,
            "Usage of team-view:\n"
            "  -dir string\n"
            "    \tProject 目录；从这里向上查找 Team 配置 (default \"/w\")\n"
            "  -preview\n"
            "    \t呈现示例数据，不读取 Project，也不运行 tavro\n");
}

TEST(StartDir, DesktopLaunchTakesTheFirstRecentProjectAtItsOwnFolder) {
  TempDir t;
  std::string cfg = t / "cfg";
  std::string team = t / "team";
  std::string inner = team + "/src";  // finds the team above it: not an exact match
  makeTeam(team);
  ASSERT_FALSE(base::MkdirAll(inner));
  ASSERT_FALSE(remember(cfg, team));
  ASSERT_FALSE(remember(cfg, inner));
  ASSERT_FALSE(remember(cfg, t / "gone"));
  ScopedEnv home("HOME", t / "home");

  EXPECT_EQ(startDir("/", false, cfg), team);
  EXPECT_EQ(startDir("/", true, cfg), "/") << "an explicit -dir / opens / itself";
  EXPECT_EQ(startDir("/srv", false, cfg), "/srv");
  EXPECT_EQ(startDir("/", false, t / "empty-cfg"), t / "home");
  {
    ScopedEnv nohome("HOME", "");
    EXPECT_EQ(startDir("/", false, t / "empty-cfg"), "/");
  }
}

TEST(Recent, NewestFirstWithoutRepeatsAtMostTen) {
  TempDir t;
  std::string cfg = t / "deep/cfg";
  for (int i = 0; i < 12; ++i) ASSERT_FALSE(remember(cfg, fmt::format("/p{}", i)));
  ASSERT_FALSE(remember(cfg, "/p5"));
  std::vector<std::string> want{"/p5", "/p11", "/p10", "/p9", "/p8", "/p7", "/p6", "/p4", "/p3", "/p2"};
  EXPECT_EQ(loadRecent(cfg), want);
  auto bytes = base::ReadFile(cfg + "/recent.json");
  ASSERT_TRUE(bytes);
  EXPECT_TRUE(bytes->starts_with("[\n  \"/p5\",\n  \"/p11\",")) << *bytes;
  EXPECT_TRUE(bytes->ends_with("\"/p2\"\n]\n")) << *bytes;

  for (std::string bad : {"{}", "[1, 2]", "not json"}) {
    ASSERT_FALSE(base::WriteFile(cfg + "/recent.json", bad));
    EXPECT_TRUE(loadRecent(cfg).empty()) << bad;
  }
}

TEST(Between, FirstAndLastMarker) {
  struct Case {
    std::string_view text;
    std::optional<std::string_view> want;
  };
  const Case cases[] = {
      {"noise\nMM/usr/bin:/binMM\nmore noise", "/usr/bin:/bin"},
      {"MMaMMbMM", "aMMb"},
      {"MMMM", ""},
      {"MMM", std::nullopt},  // the two occurrences overlap
      {"MM only once", std::nullopt},
      {"nothing", std::nullopt},
  };
  for (const Case& c : cases) EXPECT_EQ(between(c.text, "MM"), c.want) << c.text;
}

TEST(MergePATH, LoginEntriesFirstWithoutRepeats) {
  EXPECT_EQ(mergePATH("/opt/bin:/usr/bin", "/usr/bin::/bin:"), "/opt/bin:/usr/bin:/bin");
  EXPECT_EQ(mergePATH("", "/a:/a"), "/a");
  EXPECT_EQ(mergePATH("", ""), "");
}

TEST(FindTeamBin, Order) {
  TempDir t;
  std::string resources = t / "res";
  std::string exeDir = t / "exe";
  ASSERT_FALSE(base::MkdirAll(resources + "/tavro-team"));  // a folder: skipped
  ASSERT_FALSE(base::MkdirAll(exeDir));
  ASSERT_FALSE(base::WriteFile(exeDir + "/tavro-team", "#!/bin/sh\n"));
  auto onPath = [](const std::string&) -> base::Result<std::string> { return std::string("/usr/bin/tavro-team"); };
  auto nowhere = [](const std::string& n) -> base::Result<std::string> { return std::unexpected(base::Errorf("no {}", n)); };

  EXPECT_EQ(findTeamBin("/does/not/exist", resources, exeDir + "/team-view", nowhere).value(), "/does/not/exist");
  EXPECT_EQ(findTeamBin("", resources, exeDir + "/team-view", nowhere).value(), exeDir + "/tavro-team");
  EXPECT_EQ(findTeamBin("", resources, "team-view", onPath).value(), "/usr/bin/tavro-team")
      << "an executable in \".\" is not looked beside";
  auto missing = findTeamBin("", "", t / "elsewhere/team-view", nowhere);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().Text(), "找不到 tavro-team：应用包、Team 视图旁边和 PATH 中都没有");
}

TEST(InBundle, ContentsMacOSOfAnAppBehindALink) {
  TempDir t;
  std::string exe = t / "Team View.app/Contents/MacOS/team-view";
  ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(exe)));
  ASSERT_FALSE(base::WriteFile(exe, ""));
  fs::create_symlink(exe, t / "link");
  ASSERT_FALSE(base::MkdirAll(t / "plain/MacOS"));
  ASSERT_FALSE(base::WriteFile(t / "plain/MacOS/x", ""));

  EXPECT_TRUE(inBundle(exe));
  EXPECT_TRUE(inBundle(t / "link"));
  EXPECT_FALSE(inBundle(t / "plain/MacOS/x"));
  EXPECT_FALSE(inBundle(""));
}

class LoginPATH : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!base::IsExecutableFile("/bin/bash")) GTEST_SKIP() << "bash is not installed";
  }
  TempDir t_;
  ScopedEnv home_{"HOME", t_.str()};
  ScopedEnv shell_{"SHELL", "/bin/bash"};
  ScopedEnv path_{"PATH", "/usr/bin::/bin"};
};

TEST_F(LoginPATH, TakesTheShellsPathAroundProfileNoise) {
  ASSERT_FALSE(base::WriteFile(t_ / ".bash_profile", "echo welcome\nexport PATH=/opt/tools/bin:$PATH\n"));
  // Unbounded, so that a slow machine cannot fail the run.
  ASSERT_FALSE(loginPATH(base::Background()));
  // The system profile may set its own entries; the user's come first and
  // each entry appears once.
  std::string path = std::getenv("PATH");
  EXPECT_TRUE(path.starts_with("/opt/tools/bin:")) << path;
  std::vector<std::string_view> entries = base::Split(path, ":");
  std::set<std::string_view> unique(entries.begin(), entries.end());
  EXPECT_EQ(unique.size(), entries.size()) << path;
  EXPECT_TRUE(unique.contains("/usr/bin") && unique.contains("/bin") && !unique.contains("")) << path;
}

// Opening a FIFO blocks until its other end is opened; this opens the writing
// end without blocking, to release a reader still waiting.
void releaseFIFO(const std::string& path) {
  int fd = ::open(path.c_str(), O_WRONLY | O_NONBLOCK);
  if (fd >= 0) ::close(fd);
}

TEST_F(LoginPATH, ABackgroundJobHoldingTheOutputCannotHangTheStart) {
  // The profile leaves a job that holds the shell's output and a FIFO open,
  // then tells the shell's process group through a second FIFO. The run ends
  // only once the shell itself has exited, so that only the job holds the
  // output; then nothing of the group may survive the end of the run. The
  // steps follow each other through the FIFOs, never through elapsed time.
  std::string group_fifo = t_ / "group";
  std::string held_fifo = t_ / "held";
  ASSERT_EQ(::mkfifo(group_fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(held_fifo.c_str(), 0600), 0);
  ASSERT_FALSE(base::WriteFile(t_ / ".bash_profile",
                               "sleep 600 3>\"$HOME/held\" &\n"
                               "echo $$ > \"$HOME/group\"\n"));
  auto [ctx, cancel] = base::WithCancel(base::Background());
  pid_t pgid = 0;
  base::UniqueFd held;
  std::thread ender([&, end = cancel] {
    base::Result<std::string> group = base::ReadFile(group_fifo);
    if (group && !group->empty()) pgid = std::stoi(*group);
    if (pgid > 0) {
      held.reset(::open(held_fifo.c_str(), O_RDONLY));
      // The shell leads its group and is this process's child: wait for its
      // exit without reaping it, which is the run's to do.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(pgid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
    }
    end();
  });
  base::Error err = loginPATH(ctx);
  releaseFIFO(group_fifo);
  releaseFIFO(held_fifo);
  ender.join();

  EXPECT_TRUE(base::Is(err, base::ErrCanceled)) << err.Text();
  EXPECT_EQ(std::string(std::getenv("PATH")), "/usr/bin::/bin") << "PATH is kept on failure";
  ASSERT_GT(pgid, 0) << "the profile did not run";
  ASSERT_TRUE(held.get() >= 0);
  // The job's end of the FIFO closes when it dies. The bound only turns a
  // surviving job into a failure instead of a hang.
  pollfd p{held.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30'000), 1) << "a process of the shell's group outlived the run";
  char c;
  EXPECT_EQ(::read(held.get(), &c, 1), 0) << "the job's end is closed";
}

TEST_F(LoginPATH, NoMarkersIsAnError) {
  ScopedEnv shell("SHELL", "/bin/true");
  EXPECT_EQ(loginPATH().Text(), "登录 shell 没有给出 PATH");
}

TEST(SpawnTeam, TheToolIsNoChildOfTheProgram) {
  TempDir t;
  std::string tool = t / "tavro-team";
  // The report is renamed into place: a redirection creates its file before
  // the echo writes, and a poll between the two would read it empty.
  ASSERT_FALSE(base::WriteFile(tool, "#!/bin/sh\necho \"$PPID $*\" > \"$0.tmp\" && mv \"$0.tmp\" \"$0.ran\"\n", 0755));
  ScopedEnv bin("TAVRO_TEAM_BIN", tool);
  ASSERT_FALSE(spawnTeam({"steward", "run", "-dir", "/p"}));
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1) << "the spawner left a child to reap";
  base::Result<std::string> ran;
  for (int i = 0; i < 500 && !(ran = base::ReadFile(tool + ".ran")); ++i) std::this_thread::sleep_for(10ms);
  ASSERT_TRUE(ran);
  ASSERT_TRUE(ran->ends_with(" steward run -dir /p\n")) << *ran;
  EXPECT_NE(std::stoi(*ran), ::getpid());
}

TEST(OpenProject, FolderWithoutTeamIsMissing) {
  TempDir t;
  std::string dir = t / "bare";
  ASSERT_FALSE(base::MkdirAll(dir));
  auto a = openProject(dir, t / "cfg");
  EXPECT_TRUE(a->missing);
  EXPECT_EQ(a->team.Dir, dir);
  EXPECT_EQ(a->team.Project, "bare");
  EXPECT_FALSE(a->live);
  ASSERT_TRUE(a->opener);
  EXPECT_TRUE(a->opener(dir)->missing);
}

}  // namespace
}  // namespace app
