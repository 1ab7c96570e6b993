#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/file.h"

namespace base {
namespace {

using namespace std::chrono_literals;

TEST(Run, CapturesBothOutputsWhole) {
  // More than a pipe's buffer on both streams at once must not deadlock.
  RunOutput r = base::Run(Background(), {"sh", "-c", "head -c 200000 /dev/zero; head -c 100000 /dev/zero >&2; echo end"});
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(r.stdout_data.size(), 200004u);
  EXPECT_EQ(r.stderr_data.size(), 100000u);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Run, StdinIsNullDevice) {
  RunOutput r = base::Run(Background(), {"cat"});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.stdout_data, "");
}

TEST(Run, NonZeroExit) {
  RunOutput r = base::Run(Background(), {"sh", "-c", "echo boom >&2; exit 3"});
  EXPECT_EQ(r.err.Text(), "exit status 3");
  ASSERT_NE(As<ExitError>(r.err), nullptr);
  EXPECT_EQ(As<ExitError>(r.err)->code, 3);
  EXPECT_EQ(r.stderr_data, "boom\n");
}

TEST(Run, MissingProgram) {
  RunOutput a = base::Run(Background(), {"no-such-program-velk"});
  EXPECT_EQ(a.err.Text(), "exec: \"no-such-program-velk\": executable file not found in $PATH");
  RunOutput b = base::Run(Background(), {"/nonexistent/tool"});
  EXPECT_EQ(b.err.Text(), "fork/exec /nonexistent/tool: no such file or directory");
}

TEST(Run, DeadlineKillsHangingProgram) {
  // Long enough for a loaded machine to start the shell and let it print.
  auto [ctx, cancel] = WithTimeout(Background(), 2s);
  auto start = std::chrono::steady_clock::now();
  RunOutput r = base::Run(ctx, {"sh", "-c", "echo started; exec sleep 30"});
  EXPECT_TRUE(Is(r.err, ErrDeadlineExceeded)) << r.err.Text();
  EXPECT_EQ(r.stdout_data, "started\n");
  EXPECT_LT(std::chrono::steady_clock::now() - start, 20s);
}

TEST(Run, CancelReturnsEvenWhenAChildKeepsThePipes) {
  auto [ctx, cancel] = WithCancel(Background());
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(50ms);
    c();
  });
  // The shell's background child inherits the output pipes and outlives the kill.
  RunOutput r = base::Run(ctx, {"sh", "-c", "sleep 3 & wait"});
  t.join();
  EXPECT_TRUE(Is(r.err, ErrCanceled)) << r.err.Text();
}

TEST(Run, GroupKillsTheProgramsBackgroundChildren) {
  // The shell leaves a background child holding standard output and a FIFO,
  // tells its group through a second FIFO and exits; only killing the group
  // ends the read. The steps follow each other through the FIFOs, never
  // through elapsed time.
  char tmpl[] = "/tmp/base-group-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  const std::string group_fifo = dir + "/group";
  const std::string held_fifo = dir + "/held";
  ASSERT_EQ(::mkfifo(group_fifo.c_str(), 0600), 0);
  ASSERT_EQ(::mkfifo(held_fifo.c_str(), 0600), 0);
  auto [ctx, cancel] = WithCancel(Background());
  pid_t group = 0;
  UniqueFd held;
  std::thread ender([&, end = cancel] {
    Result<std::string> text = ReadFile(group_fifo);
    if (text && !text->empty()) group = std::stoi(*text);
    if (group > 0) {
      held.reset(::open(held_fifo.c_str(), O_RDONLY));
      // The shell leads the group: wait for its exit without reaping it.
      siginfo_t info{};
      while (::waitid(P_PID, static_cast<id_t>(group), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
      }
    }
    end();
  });
  RunOutput r = base::Run(ctx, {"sh", "-c", "sleep 600 3>\"$1\" & echo $$ > \"$2\"", "sh", held_fifo, group_fifo},
                          {.group = true});
  for (const std::string& fifo : {group_fifo, held_fifo}) {
    // Releases the thread when the shell never opened its end.
    int fd = ::open(fifo.c_str(), O_WRONLY | O_NONBLOCK);
    if (fd >= 0) ::close(fd);
  }
  ender.join();
  std::filesystem::remove_all(dir);
  EXPECT_TRUE(Is(r.err, ErrCanceled)) << r.err.Text();
  ASSERT_GT(group, 0) << "the shell did not run";
  ASSERT_GE(held.get(), 0);
  // The child's end of the FIFO closes when it dies; the bound only turns a
  // survivor into a failure instead of a hang.
  pollfd p{held.get(), POLLIN, 0};
  ASSERT_EQ(::poll(&p, 1, 30'000), 1) << "a process of group " << group << " outlived the run";
  char c;
  EXPECT_EQ(::read(held.get(), &c, 1), 0);
}

TEST(Run, GroupLeadsASessionWithoutTheCallersTerminal) {
  // In the caller's session an interactive shell would stop itself, waiting to
  // own the caller's terminal from a background group.
  RunOutput r = base::Run(Background(), {"sh", "-c", "ps -o sid= -p $$; echo $$"}, {.group = true});
  ASSERT_FALSE(r.err) << r.err.Text() << r.stderr_data;
  std::istringstream in(r.stdout_data);
  long sid = 0, pid = 0;
  in >> sid >> pid;
  EXPECT_GT(pid, 0) << r.stdout_data;
  EXPECT_EQ(sid, pid) << "leads a session of its own";
  EXPECT_NE(sid, static_cast<long>(::getsid(0)));
}

TEST(Run, EndedContextStartsNothing) {
  auto [ctx, cancel] = WithCancel(Background());
  cancel();
  RunOutput r = base::Run(ctx, {"sh", "-c", "exit 0"});
  EXPECT_TRUE(Is(r.err, ErrCanceled));
}

TEST(Run, EnvironmentAndFolder) {
  RunOutput r = base::Run(Background(), {"/bin/sh", "-c", "echo $VELK_X; pwd"}, {.env = {"VELK_X=1"}, .dir = "/tmp"});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(r.stdout_data, "1\n/tmp\n");
}

TEST(SpawnDetached, StartsInNewSessionWithoutZombie) {
  unsigned char rnd[4];
  RandomBytes(rnd, sizeof rnd);
  std::string file = "/tmp/base-spawn-" + HexEncode(std::string_view(reinterpret_cast<char*>(rnd), 4));
  ASSERT_FALSE(SpawnDetached({"sh", "-c", "ps -o sid= -p $$ > " + file + ".tmp; echo $$ >> " + file +
                                              ".tmp; mv " + file + ".tmp " + file}));
  // The middle process has been reaped and the program is not our child.
  EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);
  for (int i = 0; i < 500 && !std::filesystem::exists(file); ++i) std::this_thread::sleep_for(10ms);
  auto content = ReadFile(file);
  ASSERT_TRUE(content) << "the program did not run";
  std::remove(file.c_str());
  std::istringstream in(*content);
  long sid = 0, pid = 0;
  in >> sid >> pid;
  EXPECT_NE(sid, static_cast<long>(::getsid(0))) << "runs in a session of its own";
  EXPECT_NE(pid, static_cast<long>(::getpid()));
}

TEST(SpawnDetached, ReportsStartFailure) {
  Error e = SpawnDetached({"/nonexistent/tavro-team", "steward"});
  EXPECT_EQ(e.Text(), "fork/exec /nonexistent/tavro-team: no such file or directory");
}

TEST(LookPath, SearchesPathAsGoDoes) {
  const char* old = std::getenv("PATH");
  const std::string saved = old ? old : "";
  char tmpl[] = "/tmp/base-lookpath-XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl), nullptr);
  const std::string dir = tmpl;
  ASSERT_FALSE(WriteFile(dir + "/velk-tool", "#!/bin/sh\n", 0755));
  ASSERT_FALSE(WriteFile(dir + "/velk-data", "x", 0644));
  struct Row {
    const char* label;
    std::string path;
    const char* name;
    std::string want;  // empty: not found
  } rows[] = {
      {"found in a listed folder", "/nonexistent:" + dir, "velk-tool", dir + "/velk-tool"},
      {"not executable", dir, "velk-data", ""},
      {"PATH empty", "", "velk-tool", ""},
      {"a name with a slash is used as it is", "", "./x/velk-tool", "./x/velk-tool"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    ::setenv("PATH", r.path.c_str(), 1);
    Result<std::string> got = LookPath(r.name);
    EXPECT_EQ(got ? *got : std::string(), r.want);
  }
  // The working folder, named by an empty element, is refused as Go refuses it.
  char cwd[4096];
  ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
  ASSERT_EQ(::chdir(dir.c_str()), 0);
  ::setenv("PATH", "/nonexistent::", 1);
  Result<std::string> rel = LookPath("velk-tool");
  ASSERT_EQ(::chdir(cwd), 0);
  ::setenv("PATH", saved.c_str(), 1);
  std::filesystem::remove_all(dir);
  ASSERT_FALSE(rel);
  EXPECT_EQ(rel.error().Text(), "exec: \"velk-tool\": cannot run executable found relative to current directory");
}

TEST(Executable, IsThisTestProgram) {
  std::string exe = Executable();
  EXPECT_TRUE(exe.ends_with("/base_test")) << exe;
}

}  // namespace
}  // namespace base
