/*
 * Starts the program. It parses the command line, registers the updater and sets the application
 * menu, and logs where the tavro tools were found. It then builds the first App state, either a
 * preview team or the project at the starting folder, and runs the framework's loop. When the
 * framework is ready, the WhenReady callback builds the window record, the native window and the
 * activity tracking into one shared Shown. The listeners hold Shown by shared_ptr and the
 * callbacks inside it hold it weakly. startApp is the record's start hook: it turns the state's
 * wake into a frame request and wires a live state's reminders to the window.
 */
#include "app/main.h"

#include <unistd.h>

#include <utility>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/look/settings.h"
#include "app/model/model.h"
#include "app/recent.h"
#include "app/startup.h"
#include "base/filepath.h"
#include "base/log.h"
#include "base/process.h"
#include "velk/app.h"
#include "velk/mainthread.h"
#include "velk/menu.h"
#include "velk/modules.h"
#include "velk/plugins.h"
#include "velk/ui/ui.h"
#include "velk/window.h"

namespace app {

namespace {

// The item gets its label and action from the framework, by role name.
std::shared_ptr<velk::MenuItem> role(std::string name) { return velk::NewMenuItem({.Role = std::move(name)}); }

void writeErr(std::string_view text) {
  while (!text.empty()) {
    // Writes straight to descriptor 2 and loops over short writes. An error or a zero-length write
    // stops silently.
    ssize_t n = ::write(2, text.data(), text.size());
    if (n <= 0) return;
    text.remove_prefix(static_cast<size_t>(n));
  }
}

std::string getenvOr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  // An empty variable counts as unset.
  return v && *v ? std::string(v) : std::string(fallback);
}

// What the ready callback makes and the listeners share; main thread only.
struct Shown {
  std::shared_ptr<App> first;
  std::unique_ptr<Window> record;
  std::shared_ptr<velk::Window> native;
  // The active and resign listeners keep this flag current, and the reminders' `front` check reads
  // it.
  bool active = false;
};

// The window's options: the team's name as title, 1440 × 900 (at least
// 960 × 620), the title bar hidden under 52 points of content, the geometry
// remembered as "main".
velk::WindowOptions mainWindow(const App& a, std::shared_ptr<velk::Content> content) {
  return {.Title = a.team.Project,
          .Width = 1440,
          .Height = 900,
          .MinWidth = 960,
          .MinHeight = 620,
          .TitleBarStyle = "hidden",
          .TitleBarHeight = 52,
          .StateKey = "main",
          .Content = std::move(content)};
}

}  // namespace

std::shared_ptr<velk::Menu> appMenu(std::shared_ptr<velk::MenuItem> updater_item) {
  std::vector<std::shared_ptr<velk::MenuItem>> app_items{role("about")};
  if (updater_item) app_items.push_back(std::move(updater_item));
  // An empty string stands for a separator. The result is about, the updater's item if any, -,
  // services, -, hide, hideOthers, unhide, -, quit.
  for (const char* r : {"", "services", "", "hide", "hideOthers", "unhide", "", "quit"}) {
    app_items.push_back(*r ? role(r) : velk::NewSeparator());
  }
  return velk::NewMenu({
      velk::NewMenuItem({.Role = "appMenu", .Submenu = std::move(app_items)}),
      role("fileMenu"),
      role("editMenu"),
      role("viewMenu"),
      role("windowMenu"),
  });
}

void useUpdates(const Updater& updater) {
  std::shared_ptr<velk::MenuItem> item;
  if (updater.plugin) {
    if (base::Error err = velk::Use(updater.plugin())) base::Misusef("{}", err.Text());
    // The menu item is made only after the plugin has been registered, and only if there is a
    // plugin.
    if (updater.item) item = updater.item();
  }
  velk::App.SetMenu(appMenu(std::move(item)));
}

void startApp(App& a, velk::Window& w, std::function<bool()> front) {
  // The closures hold the window weakly, so they don't keep it alive. Once it is gone, waking and
  // raising do nothing.
  std::weak_ptr<velk::Window> weak = w.weak_from_this();
  auto invalidate = [weak] {
    if (std::shared_ptr<velk::Window> win = weak.lock()) win->Invalidate();
  };
  if (a.live) {
    a.reminders.front = std::move(front);
    a.reminders.show = a.desktop([](const velk::NotificationOptions& o) { return velk::NewNotification(o)->Show(); });
    a.reminders.raise = [weak] {
      if (std::shared_ptr<velk::Window> win = weak.lock()) {
        win->Show();
        win->Focus();
      }
    };
  }
  // The wake is handed over last, after the reminders' hooks are in place.
  a.begin(std::move(invalidate));
}

void notificationClicked(Window* shown, const std::shared_ptr<App>& first, const std::string& id,
                         const std::function<void()>& wake) {
  // Before the window exists, `first` takes the click.
  std::shared_ptr<App> a = shown ? shown->shown.load() : first;
  // A state without a live link ignores the click, and the window is not woken.
  if (!a || !a->live) return;
  a->clicked(id);
  if (wake) wake();
}

int Main(std::span<const std::string> args, const Hooks& hooks) {
  const std::vector<std::string>& all = velk::Args();
  // This is the fallback name for usage messages when the framework reports no arguments.
  std::string program = all.empty() ? std::string("team-view") : all.front();
  std::expected<Flags, FlagExit> parsed = parseFlags(args, program, velk::startup::startFolder());
  if (!parsed) {
    writeErr(parsed.error().message);
    return parsed.error().code;
  }
  const Flags flags = *parsed;

  velk::App.SetVersion(std::string(kVersion));
  useUpdates(hooks.updater);

  if (inBundle()) {
    // PATH is only repaired inside the bundle. A failure is logged and the inherited PATH is kept.
    if (base::Error err = loginPATH()) base::Logf("没有读到登录 shell 的 PATH，按原有的 PATH 查找 tavro：{}", err.Text());
  }
  base::Result<std::string> team_bin = teamBin();
  // TAVRO_BIN_PATH overrides the name looked up. The log shows the resolved path, or the bare name
  // when the lookup fails.
  std::string bin = getenvOr("TAVRO_BIN_PATH", "tavro");
  base::Result<std::string> tavro = base::LookPath(bin);
  base::Logf("Sunny Tavro {}；tavro：{}；tavro-team：{}", kVersion, tavro ? *tavro : bin,
             team_bin ? *team_bin : team_bin.error().Text());

  const std::string cfg = look::ConfigDir();
  std::shared_ptr<App> state;
  if (flags.preview) {
    state = newApp(model::PreviewTeam(flags.dir, base::Time::Now()), cfg);
  } else {
    std::string dir = startDir(flags.dir, flags.dirSet, cfg);
    state = openProject(dir, cfg);
    // A folder with no team is not added to the remembered folders.
    if (!state->missing) {
      if (base::Error err = remember(cfg, state->team.Dir)) {
        base::Logf("没有记下打开过 {}：{}", state->team.Dir, err.Text());
      }
    }
  }

  auto shown = std::make_shared<Shown>();
  shown->first = state;
  // Shown is captured by shared_ptr here and in the click listener, so it lives as long as the
  // loop runs. Closures stored inside it hold it weakly.
  velk::App.WhenReady([shown, ready = hooks.ready] {
    velk::App.OnDidBecomeActive([shown] { shown->active = true; });
    velk::App.OnDidResignActive([shown] { shown->active = false; });
    std::weak_ptr<Shown> weak = shown;
    shown->record = newWindow(
        shown->first,
        [weak](App& a) {
          std::shared_ptr<Shown> s = weak.lock();
          // The start hook does nothing until the native window is there.
          if (!s || !s->native) return;
          velk::Window* w = s->native.get();
          startApp(a, *w, [weak, w] {
            std::shared_ptr<Shown> sh = weak.lock();
            // Reminders count as in front only while the application is active and this window has
            // focus.
            return sh && sh->active && w->IsFocused();
          });
        },
        [weak](std::string_view title) {
          if (std::shared_ptr<Shown> s = weak.lock(); s && s->native) s->native->SetTitle(std::string(title));
        });
    Window* record = shown->record.get();
    shown->native =
        velk::NewWindow(mainWindow(*shown->first, velk::ui::View([record](velk::ui::Context& c) { record->view(c); })));
    // Seeded from the window's focus until the first activation event arrives.
    shown->active = shown->native->IsFocused();
    shown->native->OnClosed([weak] {
      if (std::shared_ptr<Shown> s = weak.lock()) s->record->close();
    });
    // The record is started only after `native` is set, so its start hook finds the window.
    record->start(*record->a);
    if (ready) ready(*shown->native, *record);
  });
  velk::App.OnNotificationClick([shown](const std::string& id) {
    velk::RunOnMain([&] {
      notificationClicked(shown->record.get(), shown->first, id, [&] {
        if (shown->native) shown->native->Invalidate();
      });
    });
  });

  if (base::Error err = velk::App.Run()) {
    base::Log(err.Text());
    // A failed run loop is logged and exits with 1.
    return 1;
  }
  return 0;
}

}  // namespace app
