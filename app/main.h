// The program's entry: the command line, the updater and the application
// menu, the repair of PATH, the tool lookups, the first application state,
// and, once the framework is ready, the one window and the live link.
//
//   int main(int, char**) {
//     const std::vector<std::string>& args = velk::Args();
//     return app::Main({args.begin() + 1, args.end()});
//   }
#pragma once

#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"

namespace velk {
class Menu;
class MenuItem;
class Window;
struct Plugin;
}  // namespace velk

namespace app {

struct App;
struct Window;

// The version the application reports.
inline constexpr std::string_view kVersion = "0.1.0";

// The updater as the program builds it: its plugin (made with the language
// "zh-Hans" and the native update window) and the menu item that checks for
// updates, made once the plugin is in use. Either may be empty: a build
// without an updater registers nothing and its application menu has no such
// item.
struct Updater {
  std::function<velk::Plugin()> plugin;
  std::function<std::shared_ptr<velk::MenuItem>()> item;
};

// What a program (or a test program) adds to the start.
struct Hooks {
  Updater updater;
  // Called on the main thread once the window and its record exist, before
  // the first frame.
  std::function<void(velk::Window& native, Window& record)> ready;
};

// The application menu: the application's own menu (about, the updater's
// item when there is one, services, hide, quit), then the file, edit, view
// and window menus, every item filled in by the framework from its role.
std::shared_ptr<velk::Menu> appMenu(std::shared_ptr<velk::MenuItem> updater_item);

// Registers the updater's plugin (a failure is a program error and stops
// the process) and sets the application menu with its item.
void useUpdates(const Updater& updater);

// The start hook of the shown state: its wake becomes the window's frame
// request; a live state also gets its reminders' front, show and raise (over
// `front`, whether the application is active and the window focused), then
// its link starts.
void startApp(App& a, velk::Window& w, std::function<bool()> front);

// A click on a desktop notification: the state the window shows now (`shown`,
// else `first` before the window exists) takes it when it has a live link,
// and the window is asked for a frame. The click arrives on the main thread,
// so it is handled there at once: posting it to the link's queue would wait
// on the very thread that drains that queue while the queue is full.
void notificationClicked(Window* shown, const std::shared_ptr<App>& first, const std::string& id,
                         const std::function<void()>& wake);

// The program: `args` are the arguments after the program name. Runs the
// application on the calling (main) thread until it quits; the exit status:
// 0, 2 for a bad command line, 1 when the run loop failed.
int Main(std::span<const std::string> args, const Hooks& hooks = {});

}  // namespace app
