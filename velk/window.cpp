#include "velk/window.h"

#include <algorithm>
#include <utility>

#include "base/file.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/log.h"
#include "velk/app.h"
#include "velk/documents.h"
#include "velk/locale.h"
#include "velk/modules.h"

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

// The window list and the focused window, under the window-list lock.
struct WindowList {
  std::mutex mu;
  std::vector<std::shared_ptr<Window>> windows;
  std::weak_ptr<Window> focused;
};

WindowList& windowList() {
  static WindowList* l = new WindowList();
  return *l;
}

// The recorded window states and where they go.
struct StateBook {
  std::mutex mu;
  WindowStates states;
  bool changed = false;
  std::unique_ptr<WindowStateStore> store;
};

StateBook& stateBook() {
  static StateBook* b = new StateBook();
  return *b;
}

class FileStore final : public WindowStateStore {
 public:
  explicit FileStore(std::string path) : path_(std::move(path)) {}
  base::Result<WindowStates> Load() override {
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
  base::Error Save(const WindowStates& states) override {
    std::string text = base::json::MarshalIndent(states) + "\n";
    return writeAppFile(path_, [&](AppFileWriter& w) { return w.Write(text); });
  }

 private:
  std::string path_;
};

// The default store: "window-state.json" in the user-data folder.
class DefaultStore final : public WindowStateStore {
 public:
  base::Result<WindowStates> Load() override {
    std::string path = BASE_TRY(file());
    return FileStore(path).Load();
  }
  base::Error Save(const WindowStates& states) override {
    base::Result<std::string> path = file();
    if (!path) return path.error();
    return FileStore(*path).Save(states);
  }

 private:
  static base::Result<std::string> file() {
    std::string dir = BASE_TRY(App.Path("userData"));
    return dir + "/window-state.json";
  }
};

std::function<base::Error()>& clientGenerator() {
  static auto* g = new std::function<base::Error()>();
  return *g;
}
std::mutex& generatorMu() {
  static auto* mu = new std::mutex();
  return *mu;
}

}  // namespace

std::unique_ptr<WindowStateStore> NewFileWindowStateStore(std::string path) {
  return std::make_unique<FileStore>(std::move(path));
}

Window::Window(std::unique_ptr<platform::Window> native_window) : native(std::move(native_window)) {}
Window::~Window() = default;

bool Window::close() {
  if (!native) return true;
  CloseEvent e;
  e.Window = this;
  onClose.Fire(e);
  if (e.DefaultPrevented()) return false;
  destroy();
  return true;
}

void Window::destroy() {
  std::shared_ptr<Window> self = shared_from_this();  // kept alive to the end
  if (native) {
    native->Close();
    native.reset();
  }
  bool none_left = false;
  bool was_listed = false;
  {
    WindowList& l = windowList();
    std::lock_guard lock(l.mu);
    auto it = std::find(l.windows.begin(), l.windows.end(), self);
    if (it != l.windows.end()) {
      l.windows.erase(it);
      was_listed = true;
    }
    if (l.focused.lock() == self) l.focused.reset();
    none_left = l.windows.empty();
  }
  onClosed.Fire();
  if (was_listed && none_left) App.lastWindowClosed();
}

bool Window::surfaceEvent(const platform::SurfaceEvent& event) {
  if (conn && conn->Event) return conn->Event(event);
  return false;
}

std::vector<std::shared_ptr<Window>> Windows() {
  WindowList& l = windowList();
  std::lock_guard lock(l.mu);
  return l.windows;
}

std::shared_ptr<Window> FocusedWindow() {
  WindowList& l = windowList();
  std::lock_guard lock(l.mu);
  return l.focused.lock();
}

void addWindow(const std::shared_ptr<Window>& window) {
  {
    WindowList& l = windowList();
    std::lock_guard lock(l.mu);
    if (std::find(l.windows.begin(), l.windows.end(), window) != l.windows.end()) return;
    l.windows.push_back(window);
  }
  App.onWindowCreated.Fire(*window);
}

void setFocusedWindow(const std::shared_ptr<Window>& window) {
  WindowList& l = windowList();
  std::lock_guard lock(l.mu);
  l.focused = window;
}

void recordWindowState(const std::string& key, const WindowState& state) {
  StateBook& b = stateBook();
  std::lock_guard lock(b.mu);
  auto [it, added] = b.states.try_emplace(key, state);
  if (!added) {
    if (it->second == state) return;
    it->second = state;
  }
  b.changed = true;
}

WindowStates windowStates() {
  StateBook& b = stateBook();
  std::lock_guard lock(b.mu);
  return b.states;
}

void setWindowStateStore(std::unique_ptr<WindowStateStore> store) {
  StateBook& b = stateBook();
  std::lock_guard lock(b.mu);
  b.store = std::move(store);
}

void saveWindowStates() {
  StateBook& b = stateBook();
  std::lock_guard lock(b.mu);  // held while saving, so two saves never interleave
  if (!b.changed) return;
  if (!b.store) b.store = std::make_unique<DefaultStore>();
  if (base::Error err = b.store->Save(b.states)) {
    base::Logf("velk: saving window states: {}", err);
    return;  // still changed: the next save tries again
  }
  b.changed = false;
}

void updateBackgrounds() {
  bool dark = backend().Theme().IsDark();
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (!w->native || w->showsContent() || !w->lightBackground || !w->darkBackground) continue;
    if (*w->lightBackground == *w->darkBackground) continue;
    w->native->SetBackgroundColor(dark ? *w->darkBackground : *w->lightBackground);
  }
}

void contentThemeChanged() {
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (w->conn && w->conn->ThemeChanged) w->conn->ThemeChanged();
  }
}

void sendPreferences() {
  std::vector<std::shared_ptr<Window>> pages;
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (!w->showsContent() && w->pageEvent) pages.push_back(w);
  }
  if (pages.empty()) return;
  std::string payload = MarshalThemePreferences(themeModule().preferences());
  for (const std::shared_ptr<Window>& w : pages) w->pageEvent("velk:preferences", payload);
}

void contentLocaleChanged() {
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (w->conn && w->conn->LocaleChanged) w->conn->LocaleChanged();
  }
}

void pagesLocaleChanged(const std::string& locale) {
  std::string payload;
  payload += "{\"locale\":";
  base::json::AppendString(payload, locale);
  payload += ",\"direction\":";
  payload += appRightToLeft() ? "\"rtl\"}" : "\"ltr\"}";
  for (const std::shared_ptr<Window>& w : Windows()) {
    if (w->showsContent() || !w->native) continue;
    if (w->refreshBridge) w->refreshBridge();
    if (w->pageEvent) w->pageEvent("velk:locale", payload);
  }
}

base::Error writeClient() {
  std::function<base::Error()> gen;
  {
    std::lock_guard lock(generatorMu());
    gen = clientGenerator();
  }
  if (!gen) return {};
  return gen();
}

void setClientGenerator(std::function<base::Error()> generator) {
  std::lock_guard lock(generatorMu());
  clientGenerator() = std::move(generator);
}

}  // namespace velk
