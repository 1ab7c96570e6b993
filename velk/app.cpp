#include "velk/app.h"

#include <unistd.h>

#include <cstdlib>
#include <memory>
#include <string_view>

#include "base/filepath.h"
#include "base/log.h"
#include "velk/internal/headless/headless.h"
#if defined(__linux__)
#include "velk/internal/gtk/gtk.h"
#endif
#if defined(__APPLE__)
#include "velk/internal/darwin/backend.h"
#endif
#include "velk/internal/platform/app.h"
#include "velk/deeplinks.h"
#include "velk/documents.h"
#include "velk/locale.h"
#include "velk/mainthread.h"
#include "velk/updater.h"

namespace velk {

namespace {

constexpr std::string_view kLoginArg = "--velk-opened-at-login";

struct StartState {
  std::vector<std::string> args;
  bool dev = false;
  std::string start_folder;
  // Taken once: after an update swapped the bundle, the system's answer
  // names the moved copy.
  base::Result<std::string> exe = std::unexpected(base::Error::New("velk: the executable's path is not known yet"));
  bool exe_taken = false;
};

StartState& startState() {
  static StartState* s = new StartState();
  return *s;
}

// Runs before the program's entry (an initializer given the process's
// arguments on both glibc and Apple's loader): prepares the process so the
// program's own option parsing never sees the launch-at-login marker and no
// child inherits VELK_DEV.
__attribute__((constructor)) void prepareProcess(int argc, char** argv, char**) {
  StartState& s = startState();
  std::vector<std::string> args;
  if (argv) {
    for (int i = 0; i < argc && argv[i]; ++i) args.emplace_back(argv[i]);
  }
  s.args = startup::takeLoginArg(std::move(args));
  s.dev = startup::takeDevMarker();
  char buf[4096];
  if (::getcwd(buf, sizeof buf)) s.start_folder = buf;
  s.exe = startup::readExecutablePath();
  s.exe_taken = true;
}


// Forwards the queue's needs to the process's backend, made on first use.
class BackendHost final : public LoopHost {
 public:
  void Signal() override { backend().Signal(); }
  void Step() override { backend().Step(); }
  void Wake() override { backend().Wake(); }
  bool IsMainThread() override { return backend().IsMainThread(); }
};

const char* env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// The backend of this platform: GTK on Linux with a display, the macOS
// backend on Apple platforms; otherwise (and when VELK_BACKEND asks for it)
// the headless one, which start-up says plainly.
std::unique_ptr<platform::Backend> newBackend() {
#if defined(__linux__)
  constexpr bool kLinux = true;
#else
  constexpr bool kLinux = false;
#endif
  std::string_view forced = env("VELK_BACKEND");
  [[maybe_unused]] std::string_view name = chooseBackend(forced, env("DISPLAY"), env("WAYLAND_DISPLAY"), kLinux);
#if defined(__linux__)
  if (name == "gtk") return gtk::New();
  if (forced != "headless") base::Log(std::string(kNoDisplayNotice));
#endif
#if defined(__APPLE__)
  if (forced != "headless") return darwin::New();
#endif
  return headless::New();
}

}  // namespace

std::string_view chooseBackend(std::string_view velk_backend, std::string_view display,
                               std::string_view wayland_display, bool linux_build) {
  if (velk_backend == "headless" || !linux_build) return "headless";
  if (velk_backend == "gtk" || !display.empty() || !wayland_display.empty()) return "gtk";
  return "headless";
}

std::string headlessNotice(std::string_view native_platform) {
  if (native_platform.empty()) return {};
  return fmt::format(
      "velk: this build has no {} backend yet: running on the headless backend, which shows no windows, menus, "
      "dialogs or notifications",
      native_platform);
}

namespace startup {

std::vector<std::string> takeLoginArg(std::vector<std::string> args) {
  for (size_t i = 1; i < args.size(); ++i) {
    if (args[i] == kLoginArg) {
      args.erase(args.begin() + static_cast<std::ptrdiff_t>(i));
      break;
    }
  }
  return args;
}

bool takeDevMarker() {
  const char* v = std::getenv("VELK_DEV");
  // A development build honours VELK_DEV; production builds never do.
  bool dev = !productionBuild() && v != nullptr && std::string_view(v) == "1";
  ::unsetenv("VELK_DEV");
  return dev;
}

bool devMarker() { return startState().dev; }
const std::string& startFolder() { return startState().start_folder; }

base::Result<std::string> executablePath() {
  StartState& s = startState();
  if (!s.exe_taken) return readExecutablePath();
  return s.exe;
}

}  // namespace startup

const std::vector<std::string>& Args() { return startState().args; }

LoopHost& backendLoopHost() {
  static BackendHost* host = new BackendHost();
  return *host;
}

platform::Backend& backend() {
  // Made once even when several threads ask at the same time; never
  // destroyed, as threads may still signal it while the process exits.
  static platform::Backend* b = newBackend().release();
  return *b;
}

Application& appInstance() {
  static Application* app = new Application();
  return *app;
}

void Application::WhenReady(std::function<void()> fn) {
  {
    std::lock_guard lock(mu_);
    if (!ready_) {
      when_ready_.push_back(std::move(fn));
      return;
    }
  }
  (void)mainLoop().Post(std::move(fn));  // dropped once the queue stopped
}

bool Application::IsReady() const {
  std::lock_guard lock(mu_);
  return ready_;
}

std::string Application::nameWith(std::string_view package_name) const {
  {
    std::lock_guard lock(mu_);
    if (!name_.empty()) return name_;
  }
  if (!package_name.empty()) return std::string(package_name);
  base::Result<std::string> exe = startup::executablePath();
  if (!exe || exe->empty()) return "VeLk";
  return base::filepath::Base(*exe);
}

std::string Application::Name() const {
  std::optional<platform::PackageInfo> pkg = packageInfo();
  return nameWith(pkg ? pkg->Name : std::string());
}

std::string Application::localName() const {
  std::optional<platform::PackageInfo> pkg = choosePackageInfo(std::nullopt, builtPackage());
  return nameWith(pkg ? pkg->Name : std::string());
}

std::string Application::Version() const {
  {
    std::lock_guard lock(mu_);
    if (!version_.empty()) return version_;
  }
  if (std::optional<platform::PackageInfo> pkg = packageInfo()) return pkg->Version;
  return {};
}

std::string Application::Locale() const { return appLocale(); }

std::vector<std::string> Application::RecentDocuments() const { return velk::RecentDocuments(); }

base::Error Application::ClearRecentDocuments() { return velk::ClearRecentDocuments(); }

void Application::SetVersion(std::string version) {
  std::lock_guard lock(mu_);
  version_ = std::move(version);
}

void Application::SetPath(const PathName& name, std::string path) {
  std::lock_guard lock(mu_);
  paths_[name] = std::move(path);
}

ActivationPolicy Application::activationPolicy() const {
  std::lock_guard lock(mu_);
  return policy_.empty() ? "regular" : policy_;
}

std::vector<std::function<void()>> Application::markReady() {
  std::vector<std::function<void()>> fns;
  {
    std::lock_guard lock(mu_);
    ready_ = true;
    fns.swap(when_ready_);
  }
  ready_cv_.notify_all();
  return fns;
}

void Application::waitReady() const {
  std::unique_lock lock(mu_);
  ready_cv_.wait(lock, [&] { return ready_; });
}

bool Application::markRunning() {
  std::lock_guard lock(mu_);
  if (running_) return false;
  running_ = true;
  return true;
}

}  // namespace velk
