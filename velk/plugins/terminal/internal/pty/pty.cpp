// select takes descriptors past FD_SETSIZE on macOS only when asked to.
#if defined(__APPLE__)
#define _DARWIN_UNLIMITED_SELECT 1
#endif

#include "velk/plugins/terminal/internal/pty/pty.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/select.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <type_traits>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "velk/plugins/terminal/internal/pty/pty_os.h"
#include "velk/plugins/terminal/internal/pty/pty_wait.h"

extern char** environ;

namespace velk::pty {

namespace detail {

namespace {

std::mutex waiterMu;

Waiter& waiterSlot() {
  static Waiter w = PlatformWaiter();
  return w;
}

// Descriptor sets of any size, without the FD_SET macros (which stop at
// FD_SETSIZE).
using maskBits = std::make_unsigned_t<fd_mask>;
constexpr auto kMaskBits = static_cast<unsigned>(NFDBITS);

void addFd(std::vector<fd_mask>& set, int fd) {
  const auto n = static_cast<unsigned>(fd);
  set[n / kMaskBits] = static_cast<fd_mask>(static_cast<maskBits>(set[n / kMaskBits]) | (maskBits{1} << (n % kMaskBits)));
}

bool hasFd(const std::vector<fd_mask>& set, int fd) {
  const auto n = static_cast<unsigned>(fd);
  return ((static_cast<maskBits>(set[n / kMaskBits]) >> (n % kMaskBits)) & 1U) != 0;
}

}  // namespace

Waiter PlatformWaiter() {
#if defined(__APPLE__)
  return {.With = kMacWaiting};
#else
  return {.With = Waiting::Poll};
#endif
}

Waiter SetWaiter(Waiter w) {
  std::lock_guard lock(waiterMu);
  return std::exchange(waiterSlot(), w);
}

int Wait(Waiter& w, int fd, bool write, int wake) {
  if (w.With == Waiting::Poll) {
    pollfd fds[2] = {{fd, static_cast<short>(write ? POLLOUT : POLLIN), 0}, {wake, POLLIN, 0}};
    if (w.Poll(fds, 2, -1) < 0) return -1;
    if (fds[1].revents != 0) return 1;
    // The descriptor is open (the caller holds it): POLLNVAL is this poll
    // refusing the device, not an answer about it.
    if ((fds[0].revents & POLLNVAL) == 0) return 0;
    w.With = Waiting::Select;
  }
  const int top = std::max(fd, wake);
  const size_t words = static_cast<unsigned>(top) / kMaskBits + 1;
  std::vector<fd_mask> readable(words), writable(words);
  addFd(write ? writable : readable, fd);
  addFd(readable, wake);
  if (::select(top + 1, reinterpret_cast<fd_set*>(readable.data()), reinterpret_cast<fd_set*>(writable.data()),
               nullptr, nullptr) < 0)
    return -1;
  return hasFd(readable, wake) ? 1 : 0;
}

}  // namespace detail

namespace {

base::Error sysError(int e) { return base::Errorf("{}", base::ErrnoText(e)); }

// The most of the child's unread output a Close keeps for later Reads.
constexpr size_t kKeptOnClose = size_t{1} << 20;

// A pipe whose ends are both close-on-exec; false with errno set on failure.
bool cloexecPipe(int fds[2]) {
#if defined(__linux__)
  return ::pipe2(fds, O_CLOEXEC) == 0;
#else
  if (::pipe(fds) != 0) return false;
  ::fcntl(fds[0], F_SETFD, FD_CLOEXEC);
  ::fcntl(fds[1], F_SETFD, FD_CLOEXEC);
  return true;
#endif
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  fd = -1;
}

unsigned short clamp16(int v) { return static_cast<unsigned short>(std::clamp(v, 0, 65535)); }

int setSize(int fd, int cols, int rows, int width, int height) {
  winsize ws{};
  ws.ws_row = clamp16(rows);
  ws.ws_col = clamp16(cols);
  ws.ws_xpixel = clamp16(width);
  ws.ws_ypixel = clamp16(height);
  return ::ioctl(fd, TIOCSWINSZ, &ws) == 0 ? 0 : errno;
}

std::vector<char*> cStrings(const std::vector<std::string>& v) {
  std::vector<char*> out;
  out.reserve(v.size() + 1);
  for (const std::string& s : v) out.push_back(const_cast<char*>(s.c_str()));
  out.push_back(nullptr);
  return out;
}

// What the child reports through its close-on-exec pipe when a step before
// the program runs fails.
struct ChildFailure {
  int stage;  // 0: session or terminal, 1: chdir, 2: exec
  int err;
};

// Only async-signal-safe calls from here to execve or _exit.
[[noreturn]] void child(int slave, int report, const char* path, char* const* argv, char* const* envp,
                        const char* dir, int maxFd) {
  auto fail = [&report](int stage) {
    ChildFailure f{stage, errno};
    [[maybe_unused]] ssize_t n = ::write(report, &f, sizeof f);
    ::_exit(127);
  };
  sigset_t none;
  sigemptyset(&none);
  ::sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int sig : {SIGPIPE, SIGINT, SIGQUIT, SIGHUP, SIGTERM, SIGCHLD, SIGTSTP, SIGTTIN, SIGTTOU}) ::signal(sig, SIG_DFL);
  if (::setsid() < 0) fail(0);
  if (::ioctl(slave, TIOCSCTTY, 0) != 0) fail(0);
  for (int fd = 0; fd < 3; ++fd) {
    if (::dup2(slave, fd) < 0) fail(0);
  }
  if (report != 3) {
    if (::dup2(report, 3) < 0) fail(0);
    report = 3;
  }
  ::fcntl(3, F_SETFD, FD_CLOEXEC);
  os::closeFrom(4, maxFd);
  if (dir && ::chdir(dir) != 0) fail(1);
  ::execve(path, argv, envp);
  fail(2);
  ::_exit(127);
}

}  // namespace

struct PTY::State {
  std::mutex mu;
  std::condition_variable drained;  // Close: the last call in flight has left
  std::condition_variable ended;  // Wait: the child has been reaped
  std::condition_variable shut;   // Close: the master is closed and `kept` final
  int master = -1;
  bool shutDone = false;
  // What the child wrote that no Read had taken when Close closed the master,
  // handed to the Reads after it; `keptAt` is how much they took.
  std::string kept;
  size_t keptAt = 0;
  int wake[2] = {-1, -1};    // written by Close: blocked calls return
  int exited[2] = {-1, -1};  // written once the child is reaped
  pid_t pid = -1;
  int inflight = 0;
  bool closing = false;
  bool reaped = false;
  bool waited = false;
  Exit exit;
  // How Read and Write wait for the master; one each, as each thread may
  // learn on its own that poll refuses it.
  detail::Waiter readWaiter, writeWaiter;

  ~State() {
    closeFd(master);
    closeFd(wake[0]);
    closeFd(wake[1]);
    closeFd(exited[0]);
    closeFd(exited[1]);
  }

  // The descriptor guard: a call on the master counts itself in, so that
  // Close waits for it instead of pulling the descriptor away.
  bool enter() {
    std::lock_guard lock(mu);
    if (closing) return false;
    ++inflight;
    return true;
  }
  // Only a Close waits for the count to drain: the reader leaves once per
  // read, and waking nobody keeps the futex call off that path.
  void leave() {
    std::lock_guard lock(mu);
    if (--inflight == 0 && closing) drained.notify_all();
  }
  // A Read once Close has begun: waits for it to end, then hands out what it
  // kept, and the end of the stream after that.
  IO takeKept(std::span<char> buf) {
    std::unique_lock lock(mu);
    shut.wait(lock, [&] { return shutDone; });
    const size_t n = std::min(buf.size(), kept.size() - keptAt);
    if (n == 0) return {0, base::ErrEOF};
    std::copy_n(kept.data() + keptAt, n, buf.data());
    keptAt += n;
    return {n, {}};
  }

  // On the waiter thread: waits without reaping, marks the child reaped under
  // the lock (Kill checks it there), then reaps.
  void wait() {
    siginfo_t info{};
    int rc;
    while ((rc = ::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOWAIT)) != 0 && errno == EINTR) {
    }
    int status = 0;
    Exit e;
    {
      std::lock_guard lock(mu);
      reaped = true;
      pid_t got;
      while ((got = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
      }
      if (got < 0) {
        e.Err = base::Errorf("wait: {}", base::ErrnoText(errno));
      } else if (WIFSIGNALED(status)) {
        e.Code = 128 + WTERMSIG(status);
      } else if (WIFEXITED(status)) {
        e.Code = WEXITSTATUS(status);
      } else {
        e.Code = -1;
      }
      exit = e;
      waited = true;
    }
    ended.notify_all();
    char c = 'x';
    [[maybe_unused]] ssize_t n = ::write(exited[1], &c, 1);
  }
};

PTY::PTY(std::shared_ptr<State> s) : s_(std::move(s)) {}

PTY::~PTY() {
  bool open;
  {
    std::lock_guard lock(s_->mu);
    open = !s_->closing;
  }
  if (open) [[maybe_unused]] base::Error ignored = Close();  // closing an open master only fails on a broken system
}

base::Result<std::unique_ptr<PTY>> PTY::Start(Options o) {
  if (o.Cols <= 0 || o.Rows <= 0) {
    o.Cols = 80;
    o.Rows = 24;
  }
  if (o.Args.empty()) o.Args = {o.Path};

  auto s = std::make_shared<State>();
  {
    std::lock_guard lock(detail::waiterMu);
    s->readWaiter = s->writeWaiter = detail::waiterSlot();
  }
  if (!cloexecPipe(s->wake) || !cloexecPipe(s->exited)) return std::unexpected(base::Errorf("pty: {}", base::ErrnoText(errno)));

  int master = os::openMaster();
  if (master < 0) return std::unexpected(base::Errorf("pty: {}", base::ErrnoText(errno)));
  s->master = master;
  if (::grantpt(master) != 0 || ::unlockpt(master) != 0) {
    return std::unexpected(base::Errorf("pty: {}", base::ErrnoText(errno)));
  }
  char name[128] = {};
  if (int e = os::slaveName(master, name, sizeof name)) return std::unexpected(base::Errorf("pty: {}", base::ErrnoText(e)));

  int slave = ::open(name, O_RDWR | O_NOCTTY | O_CLOEXEC);
  if (slave < 0) return std::unexpected(base::Errorf("pty: opening {}: {}", name, base::ErrnoText(errno)));
  struct SlaveCloser {
    int fd;
    ~SlaveCloser() { ::close(fd); }
  } slaveCloser{slave};

  if (int e = setSize(master, o.Cols, o.Rows, o.Width, o.Height)) return std::unexpected(sysError(e));

  int report[2];
  if (!cloexecPipe(report)) return std::unexpected(base::Errorf("pty: {}", base::ErrnoText(errno)));
  std::vector<char*> argv = cStrings(o.Args);
  std::vector<char*> envp = o.Env ? cStrings(*o.Env) : std::vector<char*>{};
  char* const* env = o.Env ? envp.data() : environ;
  rlimit files{};
  int maxFd = ::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY
                  ? static_cast<int>(std::min<rlim_t>(files.rlim_cur, 65536))
                  : 65536;

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    ::close(report[0]);
    ::close(report[1]);
    return std::unexpected(base::Errorf("fork/exec {}: {}", o.Path, base::ErrnoText(e)));
  }
  if (pid == 0) child(slave, report[1], o.Path.c_str(), argv.data(), env, o.Dir.empty() ? nullptr : o.Dir.c_str(), maxFd);

  ::close(report[1]);
  ChildFailure f{};
  ssize_t got;
  while ((got = ::read(report[0], &f, sizeof f)) < 0 && errno == EINTR) {
  }
  ::close(report[0]);
  if (got > 0) {
    int status;
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    if (f.stage == 1) return std::unexpected(base::Errorf("chdir {}: {}", o.Dir, base::ErrnoText(f.err)));
    if (f.stage == 2) return std::unexpected(base::Errorf("fork/exec {}: {}", o.Path, base::ErrnoText(f.err)));
    return std::unexpected(base::Errorf("pty: starting {}: {}", o.Path, base::ErrnoText(f.err)));
  }

  s->pid = pid;
  ::fcntl(master, F_SETFL, ::fcntl(master, F_GETFL) | O_NONBLOCK);
  std::thread([s] { s->wait(); }).detach();
  return std::unique_ptr<PTY>(new PTY(std::move(s)));
}

IO PTY::Read(std::span<char> buf) {
  State& s = *s_;
  if (!s.enter()) return s.takeKept(buf);
  IO out;
  bool woken_by_close = false;
  // The master is non-blocking: a read is tried first and the wait (on the
  // master and Close's wake pipe) only runs when nothing is waiting.
  for (;;) {
    ssize_t n = ::read(s.master, buf.data(), buf.size());
    if (n > 0) {
      out.N = static_cast<size_t>(n);
      break;
    }
    if (n == 0 || errno == EIO) {
      out.Err = base::ErrEOF;  // the child's side has gone
      break;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      out.Err = base::Errorf("read /dev/ptmx: {}", base::ErrnoText(errno));
      break;
    }
    const int woken = detail::Wait(s.readWaiter, s.master, false, s.wake[0]);
    if (woken < 0 && errno != EINTR) {
      out.Err = base::Errorf("read /dev/ptmx: {}", base::ErrnoText(errno));
      break;
    }
    if (woken > 0) {
      woken_by_close = true;
      break;
    }
  }
  s.leave();
  if (woken_by_close) return s.takeKept(buf);
  return out;
}

IO PTY::Write(std::string_view data) {
  State& s = *s_;
  if (!s.enter()) return {0, ErrClosed};
  IO out;
  while (out.N < data.size()) {
    ssize_t n = ::write(s.master, data.data() + out.N, data.size() - out.N);
    if (n >= 0) {
      out.N += static_cast<size_t>(n);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN) {
      out.Err = base::Errorf("write /dev/ptmx: {}", base::ErrnoText(errno));
      break;
    }
    const int woken = detail::Wait(s.writeWaiter, s.master, true, s.wake[0]);
    if (woken < 0 && errno != EINTR) {
      out.Err = base::Errorf("write /dev/ptmx: {}", base::ErrnoText(errno));
      break;
    }
    if (woken > 0) {
      out.Err = ErrClosed;
      break;
    }
  }
  s.leave();
  return out;
}

base::Error PTY::Close() {
  State& s = *s_;
  std::unique_lock lock(s.mu);
  if (s.closing) return base::Errorf("close /dev/ptmx: {}", base::ErrnoText(EBADF));
  s.closing = true;
  char c = 'x';
  [[maybe_unused]] ssize_t n = ::write(s.wake[1], &c, 1);
  s.drained.wait(lock, [&] { return s.inflight == 0; });
  // What the child wrote and no Read took yet stays readable after the
  // close: a reader slower than the close (a loaded machine, or the session
  // closing the master a moment after the child's exit) still gets the
  // child's last output. Bounded, as a process still holding the terminal
  // may write without end; the master is non-blocking.
  char chunk[16384];
  while (s.kept.size() < kKeptOnClose) {
    ssize_t got = ::read(s.master, chunk, sizeof chunk);
    if (got > 0) {
      s.kept.append(chunk, static_cast<size_t>(got));
    } else if (got < 0 && errno == EINTR) {
      continue;
    } else {
      break;
    }
  }
  int rc = ::close(s.master);
  s.master = -1;
  s.shutDone = true;
  s.shut.notify_all();
  return rc == 0 ? base::Error{} : base::Errorf("close /dev/ptmx: {}", base::ErrnoText(errno));
}

base::Error PTY::Resize(int cols, int rows, int width, int height) {
  State& s = *s_;
  if (!s.enter()) return sysError(EINVAL);
  int e = setSize(s.master, cols, rows, width, height);
  s.leave();
  return e ? sysError(e) : base::Error{};
}

int PTY::Pid() const { return s_->pid; }

base::Error PTY::Kill() {
  State& s = *s_;
  std::lock_guard lock(s.mu);
  if (s.reaped) return sysError(ESRCH);
  if (::kill(-s.pid, SIGKILL) == 0) return {};
  return ::kill(s.pid, SIGKILL) == 0 ? base::Error{} : sysError(errno);
}

Exit PTY::Wait() {
  State& s = *s_;
  std::unique_lock lock(s.mu);
  s.ended.wait(lock, [&] { return s.waited; });
  return s.exit;
}

int PTY::Exited() const { return s_->exited[0]; }

}  // namespace velk::pty
