// The application handler the backend reports to, the termination-signal
// watcher, and relaunching the executable.

#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/file.h"
#include "base/log.h"
#include "velk/app.h"
#include "velk/internal/platform/app.h"
#include "velk/locale.h"
#include "velk/mainthread.h"
#include "velk/menu.h"
#include "velk/modules.h"
#include "velk/window.h"

namespace velk {

namespace {

class Handler final : public platform::AppHandler {
 public:
  void Activated(bool has_visible_windows) override { App.onActivate.Fire(has_visible_windows); }
  void DidBecomeActive() override { App.onDidBecomeActive.Fire(); }
  void DidResignActive() override { App.onDidResignActive.Fire(); }
  void Dispatch() override { mainLoop().Drain(); }
  void DisplaysChanged() override { App.onDisplaysChanged.Fire(); }
  void HotkeyPressed(std::int64_t id) override { globalShortcutModule().pressed(id); }
  // Done from the queue, not inside the system's notification.
  void LocaleChanged() override { (void)mainLoop().Post(localeChangedFromSystem); }
  void MenuItemClicked(std::int64_t id) override {
    std::shared_ptr<Window> focused = FocusedWindow();
    menuItemClicked(id, focused.get());
  }
  void NetworkChanged(const platform::NetworkStatus& status) override {
    networkModule().changed(NetworkStatus{status.Online, status.Metered});
  }
  void NotificationClicked(const std::string& id) override { notificationClicked(id); }
  void OpenFiles(const std::vector<std::string>& paths) override {
    for (const std::string& p : paths) App.onOpenFile.Fire(p);
  }
  void OpenURLs(const std::vector<std::string>& urls) override {
    for (const std::string& u : urls) App.onOpenURL.Fire(u);
  }
  void PowerEvent(const std::string& name) override { powerModule().event(name); }
  bool QuitRequested() override { return App.prepareQuit(); }
  void Ready() override { App.handleReady(); }
  void Terminating() override { App.finish(); }
  void ThemeChanged() override { themeChangedFromSystem(); }
};

// The signal queue: one slot, filled by the signal handler when empty (a
// signal arriving while it is full is dropped), and a pipe whose byte wakes
// the watcher. Both are safe to touch from a signal handler.
static_assert(std::atomic<int>::is_always_lock_free);
std::atomic<int> signal_slot{0};
int signal_pipe[2] = {-1, -1};

extern "C" void onTerminationSignal(int signo) {
  int saved_errno = errno;
  int empty = 0;
  if (signal_slot.compare_exchange_strong(empty, signo)) {
    char byte = 1;
    ssize_t n = ::write(signal_pipe[1], &byte, 1);
    (void)n;
  }
  errno = saved_errno;
}

// Waits for the next signal of the queue.
int takeSignal() {
  for (;;) {
    char byte = 0;
    ssize_t n = ::read(signal_pipe[0], &byte, 1);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return 0;  // the pipe is gone: never happens while the process runs
    if (int signo = signal_slot.exchange(0); signo != 0) return signo;
  }
}

void watchSignals() {
  int first = takeSignal();
  if (first == 0) return;
  App.Quit();  // dropped when the loop has stopped
  int second = takeSignal();
  if (second == 0) return;
  // At once: no quit listener, finish step or state save runs.
  std::_Exit(128 + second);
}

}  // namespace

platform::AppHandler& appHandler() {
  static Handler* h = new Handler();
  return *h;
}

void quitOnSignals() {
  static std::once_flag once;
  std::call_once(once, [] {
    if (::pipe(signal_pipe) != 0) {
      base::Logf("velk: cannot watch termination signals: {}", base::ErrnoText(errno));
      return;
    }
    for (int fd : signal_pipe) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    for (int signo : {SIGINT, SIGTERM}) {
      struct sigaction old {};
      ::sigaction(signo, nullptr, &old);
      if (old.sa_handler == SIG_IGN) continue;  // ignored since the process started: stays so
      struct sigaction sa {};
      sa.sa_handler = onTerminationSignal;
      sigemptyset(&sa.sa_mask);
      sa.sa_flags = SA_RESTART;
      ::sigaction(signo, &sa, nullptr);
    }
    std::thread(watchSignals).detach();
  });
}

void relaunchNow() {
  if (startup::devMarker()) std::_Exit(75);  // the development runner restarts the program
  base::Result<std::string> exe = startup::executablePath();
  if (!exe) return;
  // Everything the child needs is made before fork: after it, only calls
  // that are safe in a copy of a threaded process.
  std::vector<std::string> args = Args();
  if (args.empty()) args.push_back(*exe);
  args[0] = *exe;
  std::vector<char*> argv;
  for (std::string& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  const std::string& dir = startup::startFolder();
  pid_t pid = ::fork();
  if (pid != 0) return;  // the parent does not wait; a failed start is not reported
  if (!dir.empty() && ::chdir(dir.c_str()) != 0) ::_exit(127);
  int null_fd = ::open("/dev/null", O_RDONLY);
  if (null_fd >= 0) ::dup2(null_fd, 0);
  ::execv(argv[0], argv.data());
  ::_exit(127);
}

}  // namespace velk
