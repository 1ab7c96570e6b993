#include "base/process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>

#include "base/file.h"
#include "base/filepath.h"
#include "base/strings.h"

#if defined(__APPLE__)
#include <mach-o/dyld.h>
#endif

extern char** environ;

namespace base {

namespace {

// A pipe whose ends are closed on exec, so that concurrently started programs
// never inherit them.
bool MakePipe(UniqueFd& read_end, UniqueFd& write_end) {
  int fds[2];
#if defined(__linux__)
  if (::pipe2(fds, O_CLOEXEC) != 0) return false;
#else
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
#endif
  read_end.reset(fds[0]);
  write_end.reset(fds[1]);
  return true;
}

}  // namespace

bool IsExecutableFile(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode) && (st.st_mode & 0111) != 0;
}

Result<std::string> LookPath(const std::string& name) {
  if (name.find('/') != std::string::npos) return name;
  const char* path_env = std::getenv("PATH");
  std::string_view list = path_env ? path_env : "";
  if (!list.empty()) {
    for (std::string_view dir : Split(list, ":")) {
      if (dir.empty()) dir = ".";
      std::string candidate = filepath::Join({dir, name});
      if (!IsExecutableFile(candidate)) continue;
      if (!filepath::IsAbs(candidate)) {
        return std::unexpected(
            Errorf("exec: \"{}\": cannot run executable found relative to current directory", name));
      }
      return candidate;
    }
  }
  return std::unexpected(Errorf("exec: \"{}\": executable file not found in $PATH", name));
}

namespace {

std::vector<char*> CArgv(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const auto& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

Error StatusError(int status) {
  if (WIFEXITED(status)) {
    int code = WEXITSTATUS(status);
    if (code == 0) return {};
    return Error::WithPayload(fmt::format("exit status {}", code), ExitError{code});
  }
  if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    const char* name = sig == SIGKILL ? "killed" : ::strsignal(sig);
    return Errorf("signal: {}", name ? name : std::to_string(sig));
  }
  return Errorf("unexpected wait status {}", status);
}

}  // namespace

RunOutput Run(const Context& ctx, const std::vector<std::string>& argv, const RunOptions& opts) {
  RunOutput out;
  if (argv.empty()) Misuse("base::Run: empty argument list; give the program as the first argument");
  if (Error e = ctx.Err()) {
    out.err = e;
    return out;
  }
  auto path = LookPath(argv[0]);
  if (!path) {
    out.err = path.error();
    return out;
  }

  UniqueFd out_r, out_w, err_r, err_w, wake_r, wake_w;
  if (!MakePipe(out_r, out_w) || !MakePipe(err_r, err_w) || !MakePipe(wake_r, wake_w)) {
    out.err = Errorf("pipe: {}", ErrnoText(errno));
    return out;
  }

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, out_w.get(), 1);
  posix_spawn_file_actions_adddup2(&actions, err_w.get(), 2);
  if (!opts.dir.empty()) posix_spawn_file_actions_addchdir_np(&actions, opts.dir.c_str());
  std::vector<char*> cargv = CArgv(argv);
  std::vector<char*> cenv = opts.env.empty() ? std::vector<char*>{} : CArgv(opts.env);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // The group is led in a session of its own: inside the caller's session a
  // program would sit in a background group of the caller's terminal, where an
  // interactive shell (a login shell asked for its PATH) stops itself waiting
  // to own that terminal. Without one it cannot, and its group ID is its own.
  if (opts.group) posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSID);
  pid_t pid = -1;
  int rc = ::posix_spawn(&pid, path->c_str(), &actions, &attr, cargv.data(), opts.env.empty() ? environ : cenv.data());
  posix_spawnattr_destroy(&attr);
  posix_spawn_file_actions_destroy(&actions);
  out_w.reset();
  err_w.reset();
  if (rc != 0) {
    out.err = Errorf("fork/exec {}: {}", *path, ErrnoText(rc));
    return out;
  }

  // Ending the context kills the program and wakes the reader, even when a
  // child of the program still holds the output pipes open. The leader is
  // reaped only after reading ends, so its ID still names the group here.
  std::mutex kill_mu;
  bool reaped = false;
  bool kill_sent = false;
  const int wake_fd = wake_w.get();
  auto reg = ctx.AfterDone([&] {
    std::lock_guard lock(kill_mu);
    if (!reaped) {
      ::kill(opts.group ? -pid : pid, SIGKILL);
      kill_sent = true;
    }
    char c = 'x';
    [[maybe_unused]] ssize_t n = ::write(wake_fd, &c, 1);
  });

  bool killed = false;
  pollfd fds[3] = {{out_r.get(), POLLIN, 0}, {err_r.get(), POLLIN, 0}, {wake_r.get(), POLLIN, 0}};
  UniqueFd* sources[2] = {&out_r, &err_r};
  std::string* sinks[2] = {&out.stdout_data, &out.stderr_data};
  char buf[65536];
  while (fds[0].fd >= 0 || fds[1].fd >= 0) {
    int n = ::poll(fds, 3, killed ? 0 : -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (n == 0) break;  // killed and nothing more to read now
    for (int i = 0; i < 2; ++i) {
      if (fds[i].fd < 0 || fds[i].revents == 0) continue;
      ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
      if (got > 0) {
        sinks[i]->append(buf, static_cast<size_t>(got));
      } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
        sources[i]->reset();
        fds[i].fd = -1;  // poll ignores negative descriptors
      }
    }
    if (fds[2].revents) {
      killed = true;
      fds[2].fd = -1;
    }
  }
  out_r.reset();
  err_r.reset();
  {
    // The kill may close the pipes before its wake-up is seen: whether it came
    // before the reading ended is decided here, not by which the poll saw first.
    std::lock_guard lock(kill_mu);
    killed = killed || kill_sent;
  }

  // Wait for the exit without reaping, so that the kill above can never hit a
  // recycled process ID; then reap.
  siginfo_t info{};
  while (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT) != 0 && errno == EINTR) {
  }
  {
    std::lock_guard lock(kill_mu);
    reaped = true;
  }
  reg = {};
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }

  if (WIFEXITED(status)) out.exit_code = WEXITSTATUS(status);
  // A run the context cut short fails with its error, even when the program
  // itself had already exited well: its output may be incomplete.
  if (Error e = ctx.Err(); e && (killed || !(WIFEXITED(status) && WEXITSTATUS(status) == 0))) {
    out.err = e;
  } else {
    out.err = StatusError(status);
  }
  return out;
}

Error SpawnDetached(const std::vector<std::string>& argv) {
  if (argv.empty()) Misuse("base::SpawnDetached: empty argument list; give the program as the first argument");
  auto path = LookPath(argv[0]);
  if (!path) return path.error();
  // Everything the children need is made before fork: after it, only
  // async-signal-safe calls are allowed.
  std::vector<char*> cargv = CArgv(argv);
  const char* cpath = path->c_str();
  UniqueFd report_r, report_w;
  if (!MakePipe(report_r, report_w)) return Errorf("pipe: {}", ErrnoText(errno));
  const int report_fd = report_w.get();

  pid_t child = ::fork();
  if (child < 0) {
    return Errorf("fork/exec {}: {}", *path, ErrnoText(errno));
  }
  if (child == 0) {
    ::setsid();
    pid_t grandchild = ::fork();
    if (grandchild != 0) ::_exit(grandchild < 0 ? 1 : 0);
    int devnull = ::open("/dev/null", O_RDWR);
    if (devnull >= 0) {
      ::dup2(devnull, 0);
      ::dup2(devnull, 1);
      ::dup2(devnull, 2);
      if (devnull > 2) ::close(devnull);
    }
    ::execve(cpath, cargv.data(), environ);
    int err = errno;
    [[maybe_unused]] ssize_t n = ::write(report_fd, &err, sizeof err);
    ::_exit(127);
  }
  report_w.reset();
  int status = 0;
  while (::waitpid(child, &status, 0) < 0 && errno == EINTR) {
  }
  // The report pipe closes on a successful exec; an errno arrives otherwise.
  int exec_err = 0;
  ssize_t got;
  do {
    got = ::read(report_r.get(), &exec_err, sizeof exec_err);
  } while (got < 0 && errno == EINTR);
  if (got == static_cast<ssize_t>(sizeof exec_err)) return Errorf("fork/exec {}: {}", *path, ErrnoText(exec_err));
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return Errorf("fork/exec {}: fork failed", *path);
  return {};
}

std::string Executable() {
#if defined(__APPLE__)
  uint32_t size = 0;
  _NSGetExecutablePath(nullptr, &size);
  std::string buf(size, '\0');
  if (_NSGetExecutablePath(buf.data(), &size) != 0) return {};
  char resolved[PATH_MAX];
  if (!::realpath(buf.c_str(), resolved)) return {};
  return resolved;
#else
  char buf[PATH_MAX];
  ssize_t n = ::readlink("/proc/self/exe", buf, sizeof buf);
  if (n <= 0 || static_cast<size_t>(n) >= sizeof buf) return {};
  return std::string(buf, static_cast<size_t>(n));
#endif
}

}  // namespace base
