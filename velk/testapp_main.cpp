// A small program that runs the application object on the headless backend,
// for the tests that need a process of their own (signals, relaunching,
// exit statuses). It reports each step as one line on standard output.
//
//   velk-testapp sigterm    ready, menu built; quits in order on SIGTERM
//   velk-testapp veto       as sigterm, but every quit is vetoed ("vetoed")
//   velk-testapp relaunch   relaunches itself once; the new instance reports
//                           "relaunched" with its arguments and exits

#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <optional>
#include <string>

#include "velk/app.h"
#include "velk/internal/headless/headless.h"
#include "velk/menu.h"

namespace {

void say(const std::string& line) {
  std::string l = line + "\n";
  ssize_t n = ::write(1, l.data(), l.size());
  (void)n;
}

// The labels of the installed application menu, one level deep.
std::string installedMenu() {
  auto* b = dynamic_cast<velk::headless::Backend*>(&velk::backend());
  std::optional<velk::platform::Menu> m = b ? b->ApplicationMenu() : std::nullopt;
  if (!m) return "none";
  std::string out;
  for (const auto& it : m->Items) {
    out += "[" + it.Label;
    if (it.Submenu) {
      for (const auto& sub : it.Submenu->Items) out += "|" + sub.Label;
    }
    out += "]";
  }
  return out;
}

}  // namespace

int main(int argc, char** argv) {
  std::string mode = argc > 1 ? argv[1] : "sigterm";
  if (std::getenv("VELK_TESTAPP_RELAUNCHED")) {
    std::string line = "relaunched";
    for (size_t i = 1; i < velk::Args().size(); ++i) line += " " + velk::Args()[i];
    say(line);
    return 0;
  }
  velk::App.SetVersion("0.1.0");
  velk::App.SetMenu(velk::NewMenu({
      velk::NewMenuItem({.Role = "appMenu"}),
      velk::NewMenuItem({.Label = "Team",
                         .Submenu = {velk::NewMenuItem({.Label = "Up", .Accelerator = "CmdOrCtrl+U"}),
                                     velk::NewSeparator(), velk::NewMenuItem({.Role = "close"})}}),
  }));
  velk::App.OnBeforeQuit([&](velk::QuitEvent& e) {
    say("before-quit");
    if (mode == "veto") {
      e.PreventDefault();
      say("vetoed");
    }
  });
  velk::App.OnWillQuit([](velk::QuitEvent&) { say("will-quit"); });
  velk::App.OnQuit([] { say("quit"); });
  velk::App.WhenReady([&] {
    say("ready");
    say("menu " + installedMenu());
    if (mode == "relaunch") {
      ::setenv("VELK_TESTAPP_RELAUNCHED", "1", 1);
      velk::App.Relaunch();
    }
  });
  base::Error err = velk::App.Run();
  say("returned " + (err ? err.Text() : std::string("ok")));
  return err ? 1 : 0;
}
