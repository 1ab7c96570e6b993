/*
 * Implements an in-memory platform backend with no display: each platform service either records
 * what the application hands over, answers from values a caller can set, or reports Unsupported. A
 * Backend owns one State, guarded by a single mutex, plus one object per service; most of those
 * objects hold a reference to that State. Events reach the application through one queue: Inject
 * and Signal append closures under loop_mu_, and Run or Step pop them one at a time and call each
 * outside the lock against the handler given to Init. Init must come before Run, and the first Run
 * puts Ready at the front of the queue. Public setters control what the services report, and
 * getters read back menus, notifications, hotkeys and other values the application passed in.
 */
#include "velk/internal/headless/headless.h"

#include <cerrno>
#include <chrono>
#include <cstdio>
#include <thread>
#include <type_traits>
#include <utility>

#include "base/file.h"
#include "velk/internal/headless/surface.h"
#include "velk/internal/headless/window.h"
#include "velk/internal/watchdriver/watchdriver.h"

namespace velk::headless {

namespace {

// Dynamic initialisation runs on the thread that starts the program.
const std::thread::id kMainThread = std::this_thread::get_id();

// Step waits at most this long for an event or a wake-up, then returns having done nothing.
constexpr auto kStepWait = std::chrono::milliseconds(500);

// The only display reported until SetDisplays replaces the list: a primary internal screen whose
// work area equals its bounds, so nothing is reserved for a taskbar.
platform::Display defaultDisplay() {
  platform::Display d;
  d.ID = 1;
  d.Label = "Headless Display";
  d.Bounds = {0, 0, 1920, 1080};
  d.WorkArea = {0, 0, 1920, 1080};
  d.ScaleFactor = 1;
  d.Internal = true;
  d.Primary = true;
  return d;
}

// Copies the mutable fields of item onto every entry with the same ID, searching submenus
// recursively; the entry's ID and submenu stay as they were. Duplicate IDs are all updated, not
// just the first, and the result tells whether any entry matched.
bool updateItem(std::vector<platform::MenuItem>& items, const platform::MenuItem& item) {
  bool found = false;
  for (platform::MenuItem& it : items) {
    if (it.ID == item.ID) {
      it.Label = item.Label;
      it.Accelerator = item.Accelerator;
      it.Enabled = item.Enabled;
      it.Visible = item.Visible;
      it.Checked = item.Checked;
      it.ToolTip = item.ToolTip;
      found = true;
    }
    // A match found deep in a submenu still makes the whole call return true, because the
    // recursive result is ORed into found.
    if (it.Submenu && updateItem(it.Submenu->Items, item)) found = true;
  }
  return found;
}

}  // namespace

// Holds all mutable backend data. The service objects share it by reference, and mu guards every
// field. The initial values here are what the services report until the setters change them.
struct Backend::State {
  std::mutex mu;
  std::vector<std::string> preferred{"en-US"};
  platform::Region region{"en_US", 0, 12};
  std::optional<std::string> saved_locale;
  std::vector<std::string> languages;
  bool languages_rtl = false;
  std::string policy = "regular";
  std::string badge;
  bool hidden = false;
  std::vector<std::string> recent;
  std::vector<platform::Display> displays{defaultDisplay()};
  platform::Point cursor;
  bool system_dark = false;
  std::string theme_source = "system";
  platform::Preferences preferences{{0, 122, 255, 255}, false, false, false, 1};
  platform::FontRendering font_rendering;
  std::string ui_font;
  bool on_battery = false;
  platform::NetworkStatus network{true, false};
  bool network_watched = false;
  bool power_watched = false;
  std::vector<platform::Notification> notifications;
  std::optional<platform::Menu> app_menu;
  std::optional<platform::Menu> dock_menu;
  std::optional<platform::Menu> popup_menu;
  std::optional<platform::Point> popup_point;
  std::map<std::int64_t, std::string> hotkeys;
  std::map<std::pair<std::string, std::string>, platform::Bytes> secrets;
  std::optional<platform::PackageInfo> package;
  std::function<void(std::string_view)> watcher;
  // Counts EnableNotificationSenders calls; NotificationSenderCalls reads it back.
  int sender_calls = 0;
  // When set, Init returns init_error, and ShowNotification passes notification_error to its
  // callback instead of storing the notification.
  base::Error init_error;
  base::Error notification_error;

  // Tells the watcher, if any, of a call of the contract (outside the lock).
  void watch(std::string_view call) {
    // The watcher is copied under the lock and called after the lock is released. mu is not
    // recursive, so a watcher that calls back into the backend does not deadlock.
    std::function<void(std::string_view)> w = get(&State::watcher);
    if (w) w(call);
  }

  // One field read or replaced under the lock.
  template <class T>
  T get(T State::*field) {
    // The copy is made while the lock is held, so the caller gets a consistent value it can use
    // after the lock is released.
    std::lock_guard lock(mu);
    return this->*field;
  }
  template <class T>
  void set(T State::*field, std::type_identity_t<T> value) {
    std::lock_guard lock(mu);
    this->*field = std::move(value);
  }
};

// Application control: settable locale state, recorded badge and policy,
// recent documents kept in memory; cookies and login items are unsupported.
class Backend::AppControllerImpl final : public platform::AppController {
 public:
  // Every method reads or writes the shared State; none of them touch a real OS.
  explicit AppControllerImpl(State& s) : s_(s) {}
  void Activate() override { s_.set(&State::hidden, false); }
  base::Error AddRecentDocument(const std::string& path) override {
    // Removes the path before inserting it at the front, so the list has no duplicates and the
    // newest entry comes first. Adding b to [a, b] gives [b, a]. The list has no size limit.
    std::lock_guard lock(s_.mu);
    std::erase(s_.recent, path);
    s_.recent.insert(s_.recent.begin(), path);
    return {};
  }
  void AllowForeground() override {}
  std::string Badge() override { return s_.get(&State::badge); }
  std::int64_t Bounce(bool) override { return 0; }
  void CancelBounce(std::int64_t) override {}
  // Each unsupported callback here runs synchronously, before the method returns.
  void ClearBrowsingData(platform::ErrorCallback callback) override { callback(platform::Unsupported()); }
  void ClearCookies(platform::ErrorCallback callback) override { callback(platform::Unsupported()); }
  base::Error ClearRecentDocuments() override {
    std::lock_guard lock(s_.mu);
    s_.recent.clear();
    return {};
  }
  void DeleteCookie(const platform::CookieKey&, platform::ErrorCallback callback) override {
    callback(platform::Unsupported());
  }
  void Hide() override { s_.set(&State::hidden, true); }
  bool IsHidden() override { return s_.get(&State::hidden); }
  bool IsURLSchemeRegistered(const std::string&, const std::string&, const std::string&) override {
    return false;
  }
  void ListCookies(const std::string&,
                   std::function<void(std::vector<platform::Cookie>, base::Error)> callback) override {
    callback({}, platform::Unsupported());
  }
  bool OpenAtLogin(const std::string&, const std::string&, const std::string&) override { return false; }
  bool OpenedAtLogin() override { return false; }
  std::optional<platform::PackageInfo> Package() override {
    // The watcher is told of the call before the package value is read.
    s_.watch("Package");
    return s_.get(&State::package);
  }
  std::vector<std::string> PreferredLanguages() override { return s_.get(&State::preferred); }
  platform::Region Region() override { return s_.get(&State::region); }
  base::Error RegisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return platform::Unsupported();
  }
  // Always succeeds; the locale is only stored, and SavedLocale returns it.
  bool SaveLocale(const std::string& locale) override {
    std::lock_guard lock(s_.mu);
    s_.saved_locale = locale;
    return true;
  }
  std::optional<std::string> SavedLocale() override { return s_.get(&State::saved_locale); }
  // Stores the policy string exactly as given, unlike Init, which normalises it. Only "regular"
  // clears hidden; other policies keep the current hidden state.
  void SetActivationPolicy(const std::string& policy) override {
    std::lock_guard lock(s_.mu);
    s_.policy = policy;
    if (policy == "regular") s_.hidden = false;
  }
  void SetBadge(const std::string& text) override { s_.set(&State::badge, text); }
  void SetCookie(const platform::Cookie&, platform::ErrorCallback callback) override {
    callback(platform::Unsupported());
  }
  base::Error SetDockIcon(std::span<const std::uint8_t>) override { return platform::Unsupported(); }
  void SetDockMenu(const platform::Menu& menu) override { s_.set(&State::dock_menu, menu); }
  // The jump list is discarded, and the call reports success.
  base::Error SetJumpList(const platform::JumpList&) override { return {}; }
  void SetLanguages(const std::vector<std::string>& languages, bool right_to_left) override {
    std::lock_guard lock(s_.mu);
    s_.languages = languages;
    s_.languages_rtl = right_to_left;
  }
  base::Error SetOpenAtLogin(bool, const std::string&, const std::string&, const std::string&) override {
    return platform::Unsupported();
  }
  void ShowAboutPanel(const platform::AboutPanelOptions&) override {}
  void Unhide() override { s_.set(&State::hidden, false); }
  base::Error UnregisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return platform::Unsupported();
  }

 private:
  State& s_;
};

// An in-memory clipboard holding one kind of content at a time.
class Backend::ClipboardImpl final : public platform::Clipboard {
 public:
  // Close runs the release callback of any lazily supplied data, so that callback also runs when
  // the clipboard is destroyed.
  ~ClipboardImpl() override { Close(); }
  std::vector<std::string> AvailableFormats() override { return Formats(); }
  void Clear() override { replace({}); }
  void Close() override { replace({}); }
  base::Error Flush() override { return {}; }
  // The list is built only from the text, html and image fields, in that order, so data written
  // through WriteData lists nothing. After WriteHTML the result is text/plain then text/html.
  std::vector<transfer::Format> Formats() override {
    std::lock_guard lock(mu_);
    std::vector<transfer::Format> out;
    if (c_.text) out.emplace_back("text/plain");
    if (c_.html) out.emplace_back("text/html");
    if (c_.image) out.emplace_back("image/png");
    return out;
  }
  // Returns whatever WriteData stored, whatever formats are requested. After any other write it
  // returns an empty TransferData, because each write builds fresh Contents.
  base::Result<platform::TransferData> ReadData(const std::vector<transfer::Format>&) override {
    std::lock_guard lock(mu_);
    return c_.data;
  }
  std::string ReadHTML() override {
    std::lock_guard lock(mu_);
    return c_.html.value_or("");
  }
  platform::Bytes ReadImage() override {
    std::lock_guard lock(mu_);
    return c_.image.value_or(platform::Bytes{});
  }
  std::string ReadText() override {
    std::lock_guard lock(mu_);
    return c_.text.value_or("");
  }
  // The release callback is kept until the contents are replaced, and is then called once by
  // replace.
  base::Error WriteData(platform::TransferData data, std::function<void()> release) override {
    Contents c;
    c.data = std::move(data);
    c.release = std::move(release);
    replace(std::move(c));
    return {};
  }
  void WriteHTML(const std::string& html) override {
    Contents c;
    c.html = html;
    c.text = html;  // the plain-text alternative
    replace(std::move(c));
  }
  base::Error WriteImage(std::span<const std::uint8_t> image) override {
    Contents c;
    c.image = platform::Bytes(image.begin(), image.end());
    replace(std::move(c));
    return {};
  }
  void WriteText(const std::string& text) override {
    Contents c;
    c.text = text;
    replace(std::move(c));
  }

 private:
  // Holds one write's worth of content; every write replaces the whole struct, so writing one kind
  // clears all the others.
  struct Contents {
    std::optional<std::string> text;
    std::optional<std::string> html;
    std::optional<platform::Bytes> image;
    platform::TransferData data;
    std::function<void()> release;
  };
  // Installs new contents; the old lazily supplied data is released outside the lock.
  void replace(Contents c) {
    std::function<void()> release;
    {
      std::lock_guard lock(mu_);
      release = std::move(c_.release);
      c_ = std::move(c);
    }
    if (release) release();
  }
  std::mutex mu_;
  Contents c_;
};

// No dialogs without a display: every callback is called once, unsupported.
class Backend::DialogsImpl final : public platform::Dialogs {
 public:
  // Every callback runs synchronously with a default-constructed result and Unsupported.
  void ShowMessageBox(platform::Window*, const platform::MessageBoxOptions&,
                      std::function<void(platform::MessageBoxResult, base::Error)> callback) override {
    callback({}, platform::Unsupported());
  }
  void ShowOpenDialog(platform::Window*, const platform::OpenDialogOptions&,
                      std::function<void(std::vector<std::string>, base::Error)> callback) override {
    callback({}, platform::Unsupported());
  }
  void ShowSaveDialog(platform::Window*, const platform::SaveDialogOptions&,
                      std::function<void(std::string, base::Error)> callback) override {
    callback({}, platform::Unsupported());
  }
};

class Backend::NetworkImpl final : public platform::Network {
 public:
  explicit NetworkImpl(State& s) : s_(s) {}
  platform::NetworkStatus Status() override { return s_.get(&State::network); }
  // Only records the flag. InjectNetworkChanged checks it to decide whether NetworkChanged is
  // delivered.
  void Watch() override { s_.set(&State::network_watched, true); }

 private:
  State& s_;
};

class Backend::PowerImpl final : public platform::Power {
 public:
  explicit PowerImpl(State& s) : s_(s) {}
  // Idle time is always zero.
  base::Duration IdleTime() override { return {}; }
  // The returned function does nothing, because no keep-awake request was ever made.
  std::function<void()> KeepAwake(bool, const std::string&) override {
    return [] {};
  }
  bool OnBattery() override { return s_.get(&State::on_battery); }
  // Only records that power events were asked for.
  void Watch() override { s_.set(&State::power_watched, true); }

 private:
  State& s_;
};

class Backend::ScreenImpl final : public platform::Screen {
 public:
  explicit ScreenImpl(State& s) : s_(s) {}
  platform::Point CursorPoint() override { return s_.get(&State::cursor); }
  std::vector<platform::Display> Displays() override { return s_.get(&State::displays); }

 private:
  State& s_;
};

// A secret store in memory, for the life of the backend.
class Backend::SecretsImpl final : public platform::Secrets {
 public:
  explicit SecretsImpl(State& s) : s_(s) {}
  base::Error DeleteSecret(const std::string& service, const std::string& account) override {
    std::lock_guard lock(s_.mu);
    // Erasing a missing key is a no-op, so deleting twice succeeds both times.
    s_.secrets.erase({service, account});  // a missing secret is already deleted
    return {};
  }
  base::Result<platform::Bytes> Secret(const std::string& service, const std::string& account) override {
    std::lock_guard lock(s_.mu);
    auto it = s_.secrets.find({service, account});
    // ErrSecretNotFound marks a missing secret, as distinct from other errors.
    if (it == s_.secrets.end()) return std::unexpected(platform::ErrSecretNotFound);
    return it->second;
  }
  base::Error SetSecret(const std::string& service, const std::string& account,
                        std::span<const std::uint8_t> value) override {
    std::lock_guard lock(s_.mu);
    // operator[] overwrites any earlier value for the same service and account pair.
    s_.secrets[{service, account}] = platform::Bytes(value.begin(), value.end());
    return {};
  }

 private:
  State& s_;
};

// No desktop shell.
class Backend::ShellImpl final : public platform::Shell {
 public:
  void Beep() override {}
  base::Result<platform::Bytes> FileIcon(const std::string&, std::int64_t) override {
    return std::unexpected(platform::Unsupported());
  }
  base::Error OpenApplication(const std::string&) override { return platform::Unsupported(); }
  base::Error OpenExternal(const std::string&) override { return platform::Unsupported(); }
  base::Error OpenPath(const std::string&) override { return platform::Unsupported(); }
  void ShowItemInFolder(const std::string&) override {}
  base::Error TrashItem(const std::string&) override { return platform::Unsupported(); }
};

class Backend::ThemeImpl final : public platform::Theme {
 public:
  explicit ThemeImpl(State& s) : s_(s) {}
  platform::FontRendering FontRendering() override { return s_.get(&State::font_rendering); }
  // A source of "dark" or "light" overrides the system setting; any other source, including
  // "system", falls back to system_dark. With SetSource("dark") and system_dark false, the result
  // is true.
  bool IsDark() override {
    std::lock_guard lock(s_.mu);
    if (s_.theme_source == "dark") return true;
    if (s_.theme_source == "light") return false;
    return s_.system_dark;
  }
  platform::Preferences Preferences() override { return s_.get(&State::preferences); }
  void SetSource(const std::string& source) override { s_.set(&State::theme_source, source); }
  std::string UIFont() override { return s_.get(&State::ui_font); }

 private:
  State& s_;
};

// state_ must be built before the services that take *state_, and screen_ before desk_, which
// takes *screen_.
Backend::Backend()
    : state_(std::make_unique<State>()),
      app_(std::make_unique<AppControllerImpl>(*state_)),
      clipboard_(std::make_unique<ClipboardImpl>()),
      dialogs_(std::make_unique<DialogsImpl>()),
      network_(std::make_unique<NetworkImpl>(*state_)),
      power_(std::make_unique<PowerImpl>(*state_)),
      screen_(std::make_unique<ScreenImpl>(*state_)),
      secrets_(std::make_unique<SecretsImpl>(*state_)),
      shell_(std::make_unique<ShellImpl>()),
      theme_(std::make_unique<ThemeImpl>(*state_)),
      desk_(std::make_unique<Desk>(*screen_)) {}

// The destructor is defined here, where State and the service classes are complete, because
// std::unique_ptr needs a complete type to delete.
Backend::~Backend() = default;

platform::AppController& Backend::App() { return *app_; }
base::Result<std::vector<platform::Application>> Backend::Applications() {
  return std::unexpected(platform::Unsupported());
}
platform::Clipboard& Backend::Clipboard() { return *clipboard_; }
platform::Dialogs& Backend::Dialogs() { return *dialogs_; }
// Only counts the calls; nothing else changes.
void Backend::EnableNotificationSenders() {
  std::lock_guard lock(state_->mu);
  ++state_->sender_calls;
}
platform::Network& Backend::Network() { return *network_; }
platform::Power& Backend::Power() { return *power_; }
platform::Screen& Backend::Screen() { return *screen_; }
platform::Secrets& Backend::Secrets() { return *secrets_; }
platform::Shell& Backend::Shell() { return *shell_; }
platform::Theme& Backend::Theme() { return *theme_; }

// If init_error is set, Init returns it before storing the handler, so handler_ stays unset and
// Run later fails. Unknown policies become "regular": "accessory" is kept and "foo" becomes
// "regular". state_->mu is released before loop_mu_ is taken, so the two locks are never held
// together. Calling Init again replaces the handler.
base::Error Backend::Init(platform::AppHandler& handler, const platform::AppOptions& options) {
  {
    std::lock_guard lock(state_->mu);
    if (state_->init_error) return state_->init_error;
    const std::string& p = options.ActivationPolicy;
    state_->policy = (p == "accessory" || p == "prohibited") ? p : "regular";
  }
  std::lock_guard lock(loop_mu_);
  handler_ = &handler;
  // Events injected before Init (and a signal given meanwhile) are served
  // once the loop runs.
  if (!events_.empty()) loop_cv_.notify_all();
  return {};
}

// Compares against the thread id captured during static initialisation.
bool Backend::IsMainThread() { return std::this_thread::get_id() == kMainThread; }
std::string Backend::Name() { return "headless"; }

base::Result<std::unique_ptr<platform::Tray>> Backend::NewTray(platform::TrayHandler&) {
  return std::unexpected(platform::Unsupported());
}

base::Result<std::unique_ptr<platform::Window>> Backend::NewWindow(const platform::WindowOptions& options,
                                                                   platform::WindowHandler& handler) {
  // Each window shares desk_ and, through it, the screen's display data.
  return std::make_unique<MemoryWindow>(options, handler, *desk_);
}

void Backend::InjectSurfaceEvent(MemoryWindow& window, platform::SurfaceEvent event) {
  // The window is captured by reference, so it must outlive the queued event.
  Inject([&window, event = std::move(event)](platform::AppHandler&) { window.Handler().SurfaceEvent(event); });
}

void Backend::InjectClose(MemoryWindow& window) {
  Inject([&window](platform::AppHandler&) {
    // The window is checked again when the event runs, since it may have closed after injection.
    // ShouldClose can veto the close.
    if (window.Closed()) return;
    if (window.Handler().ShouldClose()) window.Close();
  });
}

void Backend::InjectFocus(MemoryWindow& window) {
  Inject([&window](platform::AppHandler&) { window.Focus(); });
}

// Reports support because notifications are recorded, even though nothing is shown.
bool Backend::NotificationsSupported() { return true; }

void Backend::PopupMenu(const platform::Menu& menu, platform::Window*, std::optional<platform::Point> point) {
  // The watcher is called before mu is taken, because watch locks mu itself.
  state_->watch("PopupMenu");
  std::lock_guard lock(state_->mu);
  state_->popup_menu = menu;
  state_->popup_point = point;
}

base::Error Backend::RegisterHotkey(std::int64_t id, const std::string& accelerator) {
  std::lock_guard lock(state_->mu);
  // Registering an id again overwrites its accelerator; the call always succeeds.
  state_->hotkeys[id] = accelerator;
  return {};
}

void Backend::UnregisterHotkey(std::int64_t id) {
  std::lock_guard lock(state_->mu);
  state_->hotkeys.erase(id);
}

void Backend::RemoveAllNotifications() {
  std::lock_guard lock(state_->mu);
  state_->notifications.clear();
}

void Backend::RemoveNotification(const std::string& id) {
  std::lock_guard lock(state_->mu);
  std::erase_if(state_->notifications, [&](const platform::Notification& n) { return n.ID == id; });
}

void Backend::ShowNotification(const platform::Notification& notification, platform::ErrorCallback callback) {
  // The error is checked first; on error nothing is stored.
  if (base::Error err = state_->get(&State::notification_error)) {
    callback(std::move(err));
    return;
  }
  {
    std::lock_guard lock(state_->mu);
    auto& list = state_->notifications;
    // A notification with the same ID replaces the earlier one and moves to the end of the list.
    // The callback runs after the lock is released.
    std::erase_if(list, [&](const platform::Notification& n) { return n.ID == notification.ID; });
    list.push_back(notification);
  }
  callback({});
}

base::Error Backend::ReplaceFile(const std::string& destination, const std::string& source) {
  return base::ReplaceWithFile(destination, source);
}

void Backend::SetApplicationMenu(const platform::Menu& menu) {
  state_->watch("SetApplicationMenu");
  state_->set(&State::app_menu, menu);
}

void Backend::UpdateMenuItem(const platform::MenuItem& item) {
  state_->watch("UpdateMenuItem");
  std::lock_guard lock(state_->mu);
  // Updates matching items in both the application menu and the last popup menu, but not the dock
  // menu. An ID that is not found is silently ignored.
  if (state_->app_menu) updateItem(state_->app_menu->Items, item);
  if (state_->popup_menu) updateItem(state_->popup_menu->Items, item);
}

bool Backend::WebViewAvailable() { return false; }

// The loop.

void Backend::Signal() {
  // Before Init the call does nothing. Otherwise at most one Dispatch closure is pending at a
  // time, and further signals are folded into it.
  std::lock_guard lock(loop_mu_);
  if (!handler_ || dispatch_queued_) return;  // before Init, or folded into the pending one
  dispatch_queued_ = true;
  events_.push_back([this](platform::AppHandler& h) {
    {
      std::lock_guard l(loop_mu_);
      // The flag is cleared before Dispatch runs, so a Signal made during Dispatch queues a new
      // pass instead of being lost.
      dispatch_queued_ = false;
    }
    h.Dispatch();
  });
  loop_cv_.notify_all();
}

void Backend::Wake() {
  // Only makes a waiting processOne return. processOne then clears woken_ without running an
  // event.
  std::lock_guard lock(loop_mu_);
  woken_ = true;
  loop_cv_.notify_all();
}

void Backend::Quit() {
  // Run checks the flag before each wait, and a Run in progress wakes on it. Run clears the flag
  // on entry, so a Quit made before Run has no effect.
  std::lock_guard lock(loop_mu_);
  quit_ = true;
  loop_cv_.notify_all();
}

bool Backend::Running() {
  std::lock_guard lock(loop_mu_);
  return running_;
}

base::Error Backend::Run() {
  // Run works only on the main thread and only after Init, and it cannot be nested.
  if (!IsMainThread()) return base::Error::New("velk: headless: Run called off the main thread");
  {
    std::lock_guard lock(loop_mu_);
    if (!handler_) return base::Error::New("velk: headless: Run called before Init");
    if (running_) return base::Error::New("velk: headless: Run is already running");
    running_ = true;
    quit_ = false;
    // Ready is queued once across all Runs, at the front, so it comes before any events injected
    // earlier.
    if (!ready_sent_) {
      ready_sent_ = true;
      events_.push_front([](platform::AppHandler& h) { h.Ready(); });
    }
  }
  for (;;) {
    {
      std::lock_guard lock(loop_mu_);
      if (quit_) {
        // The quit is consumed here. Events still queued stay for a later Run or Step.
        quit_ = false;
        running_ = false;
        return {};
      }
    }
    // Waits with no deadline until an event, a wake-up or a quit.
    processOne(std::nullopt, true);
  }
}

void Backend::Step() {
  // Handles at most one event, without the thread or Init checks that Run makes and without
  // queuing Ready. A pending quit does not wake it, so with only a quit pending it waits the full
  // 500 ms.
  processOne(std::chrono::steady_clock::now() + kStepWait, false);
}

void Backend::processOne(const std::optional<std::chrono::steady_clock::time_point>& deadline, bool in_run) {
  std::function<void(platform::AppHandler&)> event;
  platform::AppHandler* handler = nullptr;
  {
    std::unique_lock lock(loop_mu_);
    // Events queued before Init do not count as ready, because handler_ is still null; they wait
    // until Init stores a handler.
    auto ready = [&] { return (handler_ && !events_.empty()) || woken_ || (in_run && quit_); };
    if (deadline) {
      loop_cv_.wait_until(lock, *deadline, ready);
    } else {
      loop_cv_.wait(lock, ready);
    }
    if (handler_ && !events_.empty()) {
      event = std::move(events_.front());
      events_.pop_front();
      handler = handler_;
    } else {
      // A timeout, wake-up or quit consumes woken_ and runs nothing.
      woken_ = false;  // the backend's own wake-up is swallowed
    }
  }
  // The event runs outside loop_mu_, so it may call Inject, Signal or Quit itself.
  if (event) event(*handler);
}

void Backend::Inject(std::function<void(platform::AppHandler&)> event) {
  std::lock_guard lock(loop_mu_);
  // Works before Init; the queue is served once a handler is set.
  events_.push_back(std::move(event));
  loop_cv_.notify_all();
}

void Backend::InjectQuitRequested() {
  Inject([this](platform::AppHandler& h) {
    // Quit happens only if the handler's QuitRequested agrees.
    if (h.QuitRequested()) Quit();
  });
}
void Backend::InjectOpenFiles(std::vector<std::string> paths) {
  Inject([paths = std::move(paths)](platform::AppHandler& h) { h.OpenFiles(paths); });
}
void Backend::InjectOpenURLs(std::vector<std::string> urls) {
  Inject([urls = std::move(urls)](platform::AppHandler& h) { h.OpenURLs(urls); });
}
void Backend::InjectLocaleChanged() {
  Inject([](platform::AppHandler& h) { h.LocaleChanged(); });
}
void Backend::InjectThemeChanged() {
  Inject([](platform::AppHandler& h) { h.ThemeChanged(); });
}
void Backend::InjectNetworkChanged(platform::NetworkStatus status) {
  bool watched = false;
  {
    // The status is stored even when nobody is watching, so Status reflects it either way.
    std::lock_guard lock(state_->mu);
    state_->network = status;
    watched = state_->network_watched;
  }
  // NetworkChanged is queued only after Network().Watch() has been called.
  if (watched) Inject([status](platform::AppHandler& h) { h.NetworkChanged(status); });
}
void Backend::InjectMenuClick(std::int64_t id) {
  Inject([id](platform::AppHandler& h) { h.MenuItemClicked(id); });
}
void Backend::InjectNotificationClick(const std::string& id) {
  Inject([id](platform::AppHandler& h) { h.NotificationClicked(id); });
}
void Backend::InjectHotkey(std::int64_t id) {
  Inject([id](platform::AppHandler& h) { h.HotkeyPressed(id); });
}
void Backend::InjectActivated(bool has_visible_windows) {
  Inject([has_visible_windows](platform::AppHandler& h) { h.Activated(has_visible_windows); });
}
void Backend::InjectPowerEvent(const std::string& name) {
  Inject([name](platform::AppHandler& h) { h.PowerEvent(name); });
}
void Backend::InjectDisplaysChanged() {
  Inject([](platform::AppHandler& h) { h.DisplaysChanged(); });
}

// Settable state and what was handed over.

void Backend::SetPreferredLanguages(std::vector<std::string> languages) {
  // Each setter replaces one State field under the lock; services see the new value on their next
  // read. None of the setters injects an event, so callers pair them with the Inject methods when
  // the application must be told.
  state_->set(&State::preferred, std::move(languages));
}
void Backend::SetRegion(platform::Region region) { state_->set(&State::region, std::move(region)); }
// Affects only later Init calls.
void Backend::SetInitError(base::Error err) { state_->set(&State::init_error, std::move(err)); }
void Backend::SetNotificationError(base::Error err) { state_->set(&State::notification_error, std::move(err)); }
void Backend::SetPackage(std::optional<platform::PackageInfo> package) {
  state_->set(&State::package, std::move(package));
}
void Backend::SetCallWatcher(std::function<void(std::string_view)> watcher) {
  // The watcher receives "Package", "PopupMenu", "SetApplicationMenu" or "UpdateMenuItem" as those
  // calls are made.
  state_->set(&State::watcher, std::move(watcher));
}
void Backend::SetSavedLocale(std::optional<std::string> locale) {
  state_->set(&State::saved_locale, std::move(locale));
}
void Backend::SetDisplays(std::vector<platform::Display> displays) {
  // DisplaysChanged is not injected here; InjectDisplaysChanged does that.
  state_->set(&State::displays, std::move(displays));
}
void Backend::SetCursorPoint(platform::Point point) { state_->set(&State::cursor, point); }
void Backend::SetSystemDark(bool dark) { state_->set(&State::system_dark, dark); }
void Backend::SetPreferences(platform::Preferences preferences) {
  state_->set(&State::preferences, std::move(preferences));
}
void Backend::SetFontRendering(platform::FontRendering rendering) {
  state_->set(&State::font_rendering, std::move(rendering));
}
void Backend::SetUIFont(std::string family) { state_->set(&State::ui_font, std::move(family)); }
void Backend::SetOnBattery(bool on_battery) { state_->set(&State::on_battery, on_battery); }
// Each getter returns a copy taken under the lock, so later backend changes do not alter it.
std::vector<platform::Notification> Backend::Notifications() { return state_->get(&State::notifications); }
int Backend::NotificationSenderCalls() { return state_->get(&State::sender_calls); }
std::optional<platform::Menu> Backend::ApplicationMenu() { return state_->get(&State::app_menu); }
std::optional<platform::Menu> Backend::DockMenu() { return state_->get(&State::dock_menu); }
std::optional<platform::Menu> Backend::LastPopupMenu() { return state_->get(&State::popup_menu); }
std::optional<platform::Point> Backend::LastPopupPoint() { return state_->get(&State::popup_point); }
std::vector<std::string> Backend::RecentDocuments() { return state_->get(&State::recent); }
std::map<std::int64_t, std::string> Backend::Hotkeys() { return state_->get(&State::hotkeys); }
std::string Backend::ActivationPolicy() { return state_->get(&State::policy); }
std::vector<std::string> Backend::Languages() { return state_->get(&State::languages); }

// Each call returns a separate backend with its own State and event queue.
std::unique_ptr<Backend> New() { return std::make_unique<Backend>(); }

}  // namespace velk::headless
