// A small program that runs the application object on the headless backend,
// for the tests that need a process of their own (signals, relaunching,
// exit statuses). It reports each step as one line on standard output.
//
//   velk-testapp sigterm    ready, menu built; quits in order on SIGTERM
//   velk-testapp veto       as sigterm, but every quit is vetoed ("vetoed")
//   velk-testapp relaunch   relaunches itself once; the new instance reports
//                           "relaunched" with its arguments and exits
//   velk-testapp update     checks the feed VELK_TESTAPP_FEED (key
//                           VELK_TESTAPP_KEY) as version VELK_TESTAPP_VERSION,
//                           installs what it offers and relaunches; prints
//                           "update: installed", "update: none" or
//                           "update: failed <error>"; sends itself SIGKILL at
//                           the engine's step VELK_TESTAPP_KILL (or "relaunch")
//   velk-testapp clean      removes update leftovers and exits
//   velk-testapp build      reports what the build takes from the development
//                           variables: "dev 0|1", "url <index.html resolved>",
//                           "frontend <status> <body>" for the scheme's front
//                           end's "/" with VELK_FRONTEND_DIST as it is;
//                           then exits
//
// VELK_TESTAPP_TRUST (a PEM file) and VELK_TESTAPP_CONNECT ("host:port") keep
// the update traffic on a test server; VELK_TESTAPP_FULLSYNC=refuse makes the
// full flush of the installed tree fail; VELK_TESTAPP_EXE stands for the
// executable path taken at start.

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <optional>
#include <span>
#include <string>
#include <thread>

#include "base/file.h"
#include "velk/app.h"
#include "velk/internal/http/http.h"
#include "velk/internal/headless/headless.h"
#include "velk/menu.h"
#include "velk/page.h"
#include "velk/scheme.h"
#include "velk/updater.h"
#include "velk/window.h"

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

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

void killAt(std::string_view step) {
  if (env("VELK_TESTAPP_KILL") == step) ::kill(::getpid(), SIGKILL);
}

// The update hooks of the environment.
velk::UpdateHooks testHooks() {
  velk::UpdateHooks h = velk::updateHooks();
  h.Feed = env("VELK_TESTAPP_FEED");
  h.Key = env("VELK_TESTAPP_KEY");
  if (std::string exe = env("VELK_TESTAPP_EXE"); !exe.empty()) h.Executable = exe;
  if (std::string trust = env("VELK_TESTAPP_TRUST"); !trust.empty()) {
    base::Result<std::string> pem = base::ReadFile(trust);
    if (pem) h.TrustPEM = *pem;
  }
  h.ConnectTo = env("VELK_TESTAPP_CONNECT");
  h.Step = [](std::string_view step) { killAt(step); };
  // A volume that refuses the file system's full flush (a network share).
  if (env("VELK_TESTAPP_FULLSYNC") == "refuse") h.FullSync = [](int) { return ENOTSUP; };
  return h;
}

// Checks and installs; true when the application should relaunch.
bool runUpdate() {
  base::Result<std::optional<velk::Update>> u = velk::Updater.Check(base::Background());
  if (!u) {
    say("update: failed " + u.error().Text());
    return false;
  }
  if (!*u) {
    say("update: none");
    return false;
  }
  if (base::Error err = (*u)->Install(base::Background(), nullptr)) {
    say("update: failed " + err.Text());
    return false;
  }
  say("update: installed");
  killAt("relaunch");
  return true;
}

// Collects one answer of a scheme handler.
class Recorder : public velk::http::ResponseWriter {
 public:
  velk::http::Header& Header() override { return header_; }
  void WriteHeader(int status) override {
    if (status_ == 0) status_ = status;
  }
  base::Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    WriteHeader(200);
    body_.append(reinterpret_cast<const char*>(data.data()), data.size());
    return data.size();
  }
  int status() const { return status_; }
  const std::string& body() const { return body_; }

 private:
  velk::http::Header header_;
  int status_ = 0;
  std::string body_;
};

// What a build does with VELK_DEV_URL and VELK_FRONTEND_DIST: a shipped
// build must ignore both, whatever the environment says.
int reportBuild() {
  say(std::string("dev ") + (velk::IsDev() ? "1" : "0"));
  base::Result<std::string> url = velk::resolveURL("index.html");
  say("url " + (url ? *url : "error " + url.error().Text()));
  base::Result<velk::http::Request> req = velk::http::NewRequest(base::Background(), "GET", "velk://localhost/");
  if (!req) {
    say("frontend error " + req.error().Text());
    return 1;
  }
  Recorder rec;
  velk::frontendHandler()(rec, *req);
  std::string first_line = rec.body().substr(0, rec.body().find('\n'));
  say("frontend " + std::to_string(rec.status()) + " " + first_line);
  return 0;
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
  if (mode == "build") return reportBuild();
  if (mode == "clean") {
    velk::ScopedUpdateHooks hooks(testHooks());
    velk::cleanUpdateLeftovers();
    return 0;
  }
  std::optional<velk::ScopedUpdateHooks> hooks;
  if (mode == "update") hooks.emplace(testHooks());
  velk::App.SetVersion(mode == "update" ? env("VELK_TESTAPP_VERSION") : "0.1.0");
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
    if (mode == "update") {
      std::thread([] {
        if (runUpdate()) {
          velk::App.Relaunch();
        } else {
          velk::App.Quit();
        }
      }).detach();
    }
    if (mode == "relaunch") {
      ::setenv("VELK_TESTAPP_RELAUNCHED", "1", 1);
      velk::App.Relaunch();
    }
  });
  base::Error err = velk::App.Run();
  say("returned " + (err ? err.Text() : std::string("ok")));
  return err ? 1 : 0;
}
