/*
 * Implements the platform backend on GTK: windowless services (files, power, applications, file
 * watching) go to a headless backend, while clipboard, dialogs, menus, screens and notifications
 * use GTK, GDK and the session bus. Init must come first on the main thread: it opens GTK,
 * initialises the services and records the app handler, which Run, Signal and NewWindow check for.
 * Run owns a GMainLoop that Quit can end from any thread, or cancel in advance when no loop is
 * turning yet. Signal turns many requests into one idle callback that calls the handler's Dispatch
 * on the main loop. The mutex mu_ guards the handler, the loop, the pending idle source's id and
 * the early-quit flag.
 */
#include <gtk/gtk.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>

#include "base/strings.h"
#include "velk/internal/freedesktop/freedesktop.h"
#include "velk/internal/gtk/clipboard.h"
#include "velk/internal/gtk/dialogs.h"
#include "velk/internal/gtk/gtk.h"
#include "velk/internal/gtk/internal.h"
#include "velk/internal/gtk/menu.h"
#include "velk/internal/gtk/services.h"
#include "velk/internal/headless/headless.h"

namespace velk::gtk {

namespace {

// Dynamic initialisation runs on the thread that starts the program.
const std::thread::id kMainThread = std::this_thread::get_id();

// Upper bound on how long one Step blocks when no other source fires.
constexpr guint kStepWaitMs = 500;

// The screens as GDK knows them, the primary first.
class ScreenImpl final : public platform::Screen {
 public:
  // Answers the origin when there is no display, seat or pointer.
  platform::Point CursorPoint() override {
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return {};
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
    if (!pointer) return {};
    gint x = 0, y = 0;
    gdk_device_get_position(pointer, nullptr, &x, &y);
    return {x, y};
  }

  // IDs are the monitor index plus one, and the primary monitor is moved to the front; e.g. with
  // three monitors where index 2 is primary, the order is IDs 3, 1, 2. When GDK names no primary,
  // the first monitor counts as primary.
  std::vector<platform::Display> Displays() override {
    std::vector<platform::Display> out;
    GdkDisplay* display = gdk_display_get_default();
    if (!display) return out;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      GdkRectangle geometry, work;
      gdk_monitor_get_geometry(m, &geometry);
      gdk_monitor_get_workarea(m, &work);
      platform::Display d;
      d.ID = i + 1;
      const char* model = gdk_monitor_get_model(m);
      d.Label = model ? model : "";
      d.Bounds = {geometry.x, geometry.y, geometry.width, geometry.height};
      d.WorkArea = {work.x, work.y, work.width, work.height};
      d.ScaleFactor = gdk_monitor_get_scale_factor(m);
      d.Primary = m == primary || (primary == nullptr && i == 0);
      if (d.Primary) {
        out.insert(out.begin(), d);
      } else {
        out.push_back(d);
      }
    }
    return out;
  }
};

class Backend final : public platform::Backend {
 public:
  // services_ is declared before app_, so it is built first; app_ needs services_->App().
  Backend()
      : services_(headless::New()),
        app_(newAppController(services_->App())),
        shell_(newShell()),
        clipboard_(newClipboard()),
        dialogs_(newDialogs()),
        secrets_(newSecrets()) {}

  // A pending idle source still holds `this`, so it is removed here. loop_ is normally cleared by
  // Run and is only left set if Run is still inside the loop.
  ~Backend() override {
    std::lock_guard lock(mu_);
    if (dispatch_source_ != 0) g_source_remove(dispatch_source_);
    if (loop_) g_main_loop_unref(loop_);
  }

  // Services that need no window system.
  platform::AppController& App() override { return *app_; }
  base::Result<std::vector<platform::Application>> Applications() override { return services_->Applications(); }
  platform::Clipboard& Clipboard() override { return *clipboard_; }
  platform::Dialogs& Dialogs() override { return *dialogs_; }
  // The secret store needs the session bus's services, which this backend
  // does not reach yet: it answers unsupported rather than keep anything in
  // memory only. Desktop notifications go to the session bus's service.
  void EnableNotificationSenders() override {}
  platform::Network& Network() override { return network_; }
  base::Result<std::unique_ptr<platform::FileWatch>> NewFileWatch(
      std::function<void(const platform::FileWatchNotice&)> notify) override {
    return services_->NewFileWatch(std::move(notify));
  }
  base::Result<std::unique_ptr<platform::Tray>> NewTray(platform::TrayHandler&) override {
    return std::unexpected(unsupported("NewTray"));
  }
  // False before Init, because notifier_ is only made there.
  bool NotificationsSupported() override { return notifier_ && notifier_->Supported(); }
  void PopupMenu(const platform::Menu& menu, platform::Window* window, std::optional<platform::Point> point) override {
    void* content = window ? contentWidget(*window) : nullptr;
    // A point only makes sense relative to a content widget, so it is dropped when there is none.
    popupMenu(menu, content, content ? point : std::nullopt);
  }
  platform::Power& Power() override { return services_->Power(); }
  base::Error RegisterHotkey(std::int64_t, const std::string&) override { return unsupported("RegisterHotkey"); }
  void RemoveAllNotifications() override {
    if (notifier_) notifier_->RemoveAll();
  }
  void RemoveNotification(const std::string& id) override {
    if (notifier_) notifier_->Remove(id);
  }
  base::Error ReplaceFile(const std::string& destination, const std::string& source) override {
    return services_->ReplaceFile(destination, source);
  }
  platform::Screen& Screen() override { return screen_; }
  platform::Secrets& Secrets() override { return *secrets_; }
  // No menu bar: the menu's key equivalents are matched as keys arrive.
  void SetApplicationMenu(const platform::Menu& menu) override { appMenus().Table.set(&menu); }
  platform::Shell& Shell() override { return *shell_; }
  void ShowNotification(const platform::Notification& notification, platform::ErrorCallback callback) override {
    if (!notifier_) {
      if (callback) callback(unsupported("ShowNotification"));
      return;
    }
    notifier_->Show(notification, std::move(callback));
  }
  platform::Theme& Theme() override { return theme_; }
  void UnregisterHotkey(std::int64_t) override {}
  void UpdateMenuItem(const platform::MenuItem& item) override { updateMenuItem(item); }
  bool WebViewAvailable() override { return true; }

  std::string Name() override { return "linux/webkitgtk"; }
  bool IsMainThread() override { return std::this_thread::get_id() == kMainThread; }

  // The services get a quiet handler rather than the app's. handler_ is set last, under the lock,
  // so Run, Signal and NewWindow only see Init as done once everything before it is in place.
  base::Error Init(platform::AppHandler& handler, const platform::AppOptions& options) override {
    if (!IsMainThread()) return base::Error::New("velk: gtk: Init called off the main thread");
    if (!gtk_init_check(nullptr, nullptr)) {
      const char* name = std::getenv("DISPLAY");
      if (!name || !*name) name = std::getenv("WAYLAND_DISPLAY");
      // The error names DISPLAY, or WAYLAND_DISPLAY when DISPLAY is unset or empty, quoted and
      // empty when neither is set.
      return base::Error::New(fmt::format("velk: gtk: cannot open display {}", base::Quote(name ? name : "")));
    }
    // The services keep the activation policy and answer with it.
    quiet_ = std::make_unique<headless::QuietHandler>();
    BASE_RETURN_IF_ERROR(services_->Init(*quiet_, options));
    appMenus().Handler = &handler;
    theme_.watch(handler);
    network_.setHandler(handler);
    // Post lets the notifier hand its callbacks to the main loop from other threads.
    notifier_ = freedesktop::NewNotifier({.Address = {},
                                          .AppName = options.Name,
                                          .Post = &Backend::postToMain,
                                          .Clicked = [&handler](const std::string& id) { handler.NotificationClicked(id); }});
    std::lock_guard lock(mu_);
    handler_ = &handler;
    return {};
  }

  // loop_ is published under the lock so that Quit on another thread can see it. Ready is sent
  // once across all Runs. After the loop returns, it is unreffed and cleared so Run can be called
  // again.
  base::Error Run() override {
    if (!IsMainThread()) return base::Error::New("velk: gtk: Run called off the main thread");
    platform::AppHandler* handler = nullptr;
    {
      std::lock_guard lock(mu_);
      if (!handler_) return base::Error::New("velk: gtk: Run called before Init");
      if (loop_) return base::Error::New("velk: gtk: Run is already running");
      handler = handler_;
      loop_ = g_main_loop_new(nullptr, FALSE);
    }
    if (!ready_sent_) {
      ready_sent_ = true;
      handler->Ready();
    }
    bool quit = false;
    {
      std::lock_guard lock(mu_);
      quit = quit_early_;
      quit_early_ = false;
    }
    // A Quit that came before the loop turned (including one from Ready) skips the loop entirely.
    if (!quit) g_main_loop_run(loop_);
    std::lock_guard lock(mu_);
    g_main_loop_unref(loop_);
    loop_ = nullptr;
    return {};
  }

  // A loop that exists but is not running yet, as during Ready, takes the else branch; the flag is
  // then read by Run after Ready returns.
  void Quit() override {
    std::lock_guard lock(mu_);
    if (loop_ && g_main_loop_is_running(loop_)) {
      g_main_loop_quit(loop_);
    } else {
      // Before Run, or from Ready before the loop turns: the next Run ends at once.
      quit_early_ = true;
    }
  }

  // Callable from any thread. While an idle source is pending, further calls add nothing, so
  // several Signals before the loop turns give a single Dispatch.
  void Signal() override {
    std::lock_guard lock(mu_);
    if (!handler_ || dispatch_source_ != 0) return;  // before Init, or folded into the pending one
    dispatch_source_ = g_idle_add_full(G_PRIORITY_DEFAULT, &Backend::dispatchThunk, this, nullptr);
  }

  void Wake() override { g_main_context_wakeup(nullptr); }

  // Runs one blocking iteration of the default context, and the timer bounds the wait to
  // kStepWaitMs. A timer that fired has already removed itself by returning G_SOURCE_REMOVE. One
  // that did not fire is removed so it can never write to `fired` after this frame is gone.
  void Step() override {
    bool fired = false;
    guint timer = g_timeout_add_full(
        G_PRIORITY_DEFAULT, kStepWaitMs,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &fired, nullptr);
    g_main_context_iteration(nullptr, TRUE);
    if (!fired) g_source_remove(timer);
  }

  base::Result<std::unique_ptr<platform::Window>> NewWindow(const platform::WindowOptions& options,
                                                            platform::WindowHandler& handler) override {
    {
      std::lock_guard lock(mu_);
      if (!handler_) return std::unexpected(base::Error::New("velk: gtk: NewWindow called before Init"));
    }
    return newWindow(options, handler);
  }

 private:
  // Runs `fn` on the main thread's loop, from any thread.
  static void postToMain(std::function<void()> fn) {
    // The heap copy of fn belongs to the source: the destroy notify deletes it after it has run,
    // or when the source is removed.
    g_idle_add_full(
        G_PRIORITY_DEFAULT,
        [](gpointer data) -> gboolean {
          (*static_cast<std::function<void()>*>(data))();
          return G_SOURCE_REMOVE;
        },
        new std::function<void()>(std::move(fn)), [](gpointer data) { delete static_cast<std::function<void()>*>(data); });
  }

  // The id is cleared before Dispatch runs, so a Signal made during Dispatch schedules a fresh
  // call. Dispatch is called outside the lock because std::mutex is not recursive and Dispatch may
  // call Signal.
  static gboolean dispatchThunk(gpointer data) {
    auto* self = static_cast<Backend*>(data);
    platform::AppHandler* handler = nullptr;
    {
      std::lock_guard lock(self->mu_);
      self->dispatch_source_ = 0;
      handler = self->handler_;
    }
    if (handler) handler->Dispatch();
    return G_SOURCE_REMOVE;
  }

  std::unique_ptr<headless::Backend> services_;
  std::unique_ptr<headless::QuietHandler> quiet_;
  std::unique_ptr<platform::AppController> app_;
  std::unique_ptr<platform::Shell> shell_;
  std::unique_ptr<platform::Clipboard> clipboard_;
  std::unique_ptr<platform::Dialogs> dialogs_;
  std::unique_ptr<platform::Secrets> secrets_;
  std::unique_ptr<freedesktop::Notifier> notifier_;  // made by Init
  ThemeService theme_;
  NetworkService network_;
  ScreenImpl screen_;

  // Guards handler_, loop_, dispatch_source_ and quit_early_.
  std::mutex mu_;
  platform::AppHandler* handler_ = nullptr;
  GMainLoop* loop_ = nullptr;
  guint dispatch_source_ = 0;  // the pending Dispatch, 0 when none
  bool quit_early_ = false;
  bool ready_sent_ = false;  // main thread only
};

}  // namespace

std::unique_ptr<platform::Backend> New() { return std::make_unique<Backend>(); }

}  // namespace velk::gtk
