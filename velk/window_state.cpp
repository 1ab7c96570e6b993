// Remembered window geometry: the table of states by key, read once from
// "window-state.json", applied to new windows, captured 300 ms after a
// window's geometry last changed, and written when a window closes and when
// the application finishes.
#include <algorithm>
#include <chrono>

#include "base/file.h"
#include "base/json.h"
#include "base/json_read.h"
#include "velk/app.h"
#include "velk/internal/platform/app.h"
#include "velk/mainthread.h"
#include "velk/window.h"

template <>
struct base::json::Describe<velk::WindowState> {
  static constexpr auto fields = std::tuple{
      base::json::F("x", &velk::WindowState::X),
      base::json::F("y", &velk::WindowState::Y),
      base::json::F("width", &velk::WindowState::Width),
      base::json::F("height", &velk::WindowState::Height),
      base::json::F("maximized", &velk::WindowState::Maximized, base::json::kOmitEmpty),
      base::json::F("fullScreen", &velk::WindowState::FullScreen, base::json::kOmitEmpty)};
};

namespace velk {

namespace {

class FileStore final : public WindowStateStore {
 public:
  explicit FileStore(std::string path) : path_(std::move(path)) {}
  base::Result<WindowStates> LoadWindowStates() override {
    base::Result<std::string> data = base::ReadFile(path_);
    if (!data) {
      if (base::Is(data.error(), base::ErrNotExist)) return WindowStates{};
      return std::unexpected(data.error());
    }
    WindowStates states;
    if (base::Error err = base::json::Unmarshal(*data, states)) {
      return std::unexpected(base::Wrapf(err, "velk: {}: {}", path_, err));
    }
    return states;
  }
  base::Error SaveWindowStates(const WindowStates& states) override {
    return base::ReplaceFile(path_, marshalWindowStates(states), 0644);
  }

 private:
  std::string path_;
};

// The application's store: "window-state.json" in the user-data folder.
class StateFile final : public WindowStateStore {
 public:
  base::Result<WindowStates> LoadWindowStates() override {
    std::string file = BASE_TRY(path());
    return FileStore(file).LoadWindowStates();
  }
  base::Error SaveWindowStates(const WindowStates& states) override {
    base::Result<std::string> file = path();
    if (!file) return file.error();
    return FileStore(*file).SaveWindowStates(states);
  }

 private:
  static base::Result<std::string> path() {
    std::string dir = BASE_TRY(App.Path("userData"));
    return dir + "/window-state.json";
  }
};

// The table, its flags and its store. The design touches them on the main
// thread only; the lock keeps a save from a finishing application and a
// test's reads apart all the same.
struct StateBook {
  std::mutex mu;
  WindowStates states;
  bool loaded = false;
  bool dirty = false;
  std::unique_ptr<WindowStateStore> store;
};

StateBook& stateBook() {
  static StateBook* b = new StateBook();
  return *b;
}

void loadLocked(StateBook& b) {
  if (b.loaded) return;
  b.loaded = true;
  if (!b.store) b.store = std::make_unique<StateFile>();
  base::Result<WindowStates> states = b.store->LoadWindowStates();
  b.states = states ? std::move(*states) : WindowStates{};
}

std::mutex& factoryMu() {
  static auto* mu = new std::mutex();
  return *mu;
}
DelayTimerFactory& timerFactory() {
  static auto* f = new DelayTimerFactory();
  return *f;
}

std::unique_ptr<DelayTimer> newDelayTimer(std::function<void()> fire) {
  DelayTimerFactory factory;
  {
    std::lock_guard lock(factoryMu());
    factory = timerFactory();
  }
  if (factory) return factory(std::move(fire));
  return NewThreadDelayTimer(std::move(fire));
}

platform::Rect primaryWorkArea(const std::vector<platform::Display>& displays) {
  for (const platform::Display& d : displays) {
    if (d.Primary) return d.WorkArea;
  }
  return displays.empty() ? platform::Rect{} : displays.front().WorkArea;
}

}  // namespace

std::string marshalWindowStates(const WindowStates& states) { return base::json::MarshalIndent(states); }

std::unique_ptr<WindowStateStore> NewFileWindowStateStore(std::string path) {
  return std::make_unique<FileStore>(std::move(path));
}

void setDelayTimerFactory(DelayTimerFactory factory) {
  std::lock_guard lock(factoryMu());
  timerFactory() = std::move(factory);
}

void loadWindowStates() {
  StateBook& b = stateBook();
  std::lock_guard lock(b.mu);
  loadLocked(b);
}

void recordWindowState(const std::string& key, const WindowState& state) {
  StateBook& b = stateBook();
  std::lock_guard lock(b.mu);
  loadLocked(b);
  auto [it, added] = b.states.try_emplace(key, state);
  if (!added) {
    if (it->second == state) return;
    it->second = state;
  }
  b.dirty = true;
}

WindowStates windowStates() {
  StateBook& b = stateBook();
  std::lock_guard lock(b.mu);
  loadLocked(b);
  return b.states;
}

bool windowStatesDirty() {
  StateBook& b = stateBook();
  std::lock_guard lock(b.mu);
  return b.dirty;
}

void setWindowStateStore(std::unique_ptr<WindowStateStore> store) {
  StateBook& b = stateBook();
  std::lock_guard lock(b.mu);
  b.store = std::move(store);
  b.states.clear();
  b.loaded = false;
  b.dirty = false;
}

void saveWindowStates() {
  StateBook& b = stateBook();
  std::lock_guard lock(b.mu);  // held while saving, so two saves never interleave
  if (!b.dirty) return;
  if (!b.store) b.store = std::make_unique<StateFile>();
  // A failed save stays dirty: the next one writes the table again.
  if (base::Error err = b.store->SaveWindowStates(b.states)) return;
  b.dirty = false;
}

void restoreWindowState(const std::string& key, platform::WindowOptions& options) {
  WindowStates states = windowStates();
  auto it = states.find(key);
  if (it == states.end() || it->second.Width <= 0 || it->second.Height <= 0) return;
  const WindowState& s = it->second;
  std::vector<platform::Display> displays = backend().Screen().Displays();
  options.UseContentSize = false;
  options.Maximized = s.Maximized;
  options.FullScreen = s.FullScreen;
  for (const platform::Display& d : displays) {
    const platform::Rect& wa = d.WorkArea;
    std::int64_t ow = std::min(s.X + s.Width, wa.X + wa.Width) - std::max(wa.X, s.X);
    std::int64_t oh = std::min(s.Y + s.Height, wa.Y + wa.Height) - std::max(wa.Y, s.Y);
    if (ow >= std::min<std::int64_t>(s.Width, 100) && oh >= std::min<std::int64_t>(s.Height, 50)) {
      options.X = s.X;
      options.Y = s.Y;
      options.Width = s.Width;
      options.Height = s.Height;
      options.Center = false;
      return;
    }
  }
  // No display shows enough of it: the saved size, centred, capped to the
  // primary work area. Without displays there is no work area to cap to, and
  // capping to an empty one would make the window invisible.
  options.Width = s.Width;
  options.Height = s.Height;
  platform::Rect wa = primaryWorkArea(displays);
  if (wa.Width > 0 && wa.Height > 0) {
    options.Width = std::min(options.Width, wa.Width);
    options.Height = std::min(options.Height, wa.Height);
  }
  options.Center = true;
}

void Window::initState(const platform::WindowOptions& used) {
  bool known = windowStates().contains(stateKey);
  if (!known && (used.Maximized || used.FullScreen)) {
    WindowState s{used.X, used.Y, used.Width, used.Height, used.Maximized, used.FullScreen};
    if (used.Center) {
      platform::Rect wa = primaryWorkArea(backend().Screen().Displays());
      s.X = wa.X + (wa.Width - used.Width) / 2;
      s.Y = wa.Y + (wa.Height - used.Height) / 2;
    }
    recordWindowState(stateKey, s);
    return;
  }
  captureState();
}

void Window::captureState() {
  if (stateKey.empty() || !native) return;
  WindowStates states = windowStates();
  WindowState s;
  if (auto it = states.find(stateKey); it != states.end()) s = it->second;
  s.Maximized = native->IsMaximized();
  s.FullScreen = native->IsFullScreen();
  if (!s.Maximized && !s.FullScreen && !native->IsMinimized()) {
    platform::Rect b = native->Bounds();
    if (b.Width > 0 && b.Height > 0) {
      s.X = b.X;
      s.Y = b.Y;
      s.Width = b.Width;
      s.Height = b.Height;
    }
  }
  if (s.Width <= 0 || s.Height <= 0) return;
  recordWindowState(stateKey, s);
}

void Window::stateChanged() {
  // A closed window captures nothing: a late move or resize starts no timer.
  if (stateKey.empty() || !native) return;
  if (!stateTimer) {
    std::weak_ptr<Window> weak = weak_from_this();
    // The timer's thread only posts; the capture runs on the main thread.
    stateTimer = newDelayTimer([weak] {
      mainLoop().Post([weak] {
        if (std::shared_ptr<Window> w = weak.lock()) w->captureState();
      });
    });
  }
  stateTimer->Reset(kStateDelay);
}

void Window::closeState() {
  if (stateTimer) {
    stateTimer->Stop();
    stateTimer.reset();
  }
  captureState();
  saveWindowStates();
}

}  // namespace velk
