// team-view-probe: the application's start (app::Main) on the headless
// backend, with a home folder of its own, reporting what it made. For the
// start-up tests and the start-up benchmark.
//
//   team-view-probe <out> [team-view arguments]
//
// It prints, one a line on standard output: "menu <the installed
// application menu>", "title <the window's title>", "missing <true|false>"
// (the folder has no team), "live <true|false>", "presented" at the first
// presented frame and "settled <frames>" once no further frame is wanted
// (at most 120). Then it writes the settled frame's element tree (the
// accessibility tree: role, label, value and place of each element,
// indented by depth) to <out>/startup.txt and its pixels to
// <out>/startup.png, and quits. With <out> "-" it quits at the first
// presented frame and writes nothing. The exit status is app::Main's.
#include <stdlib.h>
#include <unistd.h>

#include <cmath>
#include <cstdio>
#include <filesystem>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "app/app.h"
#include "app/main.h"
#include "base/file.h"
#include "velk/app.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/headless/surface.h"
#include "velk/internal/headless/window.h"
#include "velk/internal/platform/access.h"
#include "velk/mainthread.h"
#include "velk/window.h"

namespace velk::ui::detail {
// Waits until the toolkit's background font load has finished, so that the
// first settled frame is drawn with the real fonts.
void awaitFontPreload();
}  // namespace velk::ui::detail

namespace {

namespace platform = velk::platform;

constexpr int kFrames = 120;

void say(const std::string& line) {
  std::string l = line + "\n";
  std::fwrite(l.data(), 1, l.size(), stdout);
  std::fflush(stdout);
}

std::string menuLine() {
  auto* b = dynamic_cast<velk::headless::Backend*>(&velk::backend());
  std::optional<platform::Menu> m = b ? b->ApplicationMenu() : std::nullopt;
  if (!m) return "none";
  std::string out;
  for (const platform::MenuItem& it : m->Items) {
    out += "[" + (it.Label.empty() ? it.Role : it.Label);
    if (it.Submenu) {
      for (const platform::MenuItem& sub : it.Submenu->Items) {
        out += "|" + (sub.Type == platform::kMenuSeparator ? std::string("-") : sub.Label);
      }
    }
    out += "]";
  }
  return out;
}

std::string roleName(platform::AccessRole r) {
  static const std::map<platform::AccessRole, std::string> names{
      {platform::kRoleGroup, "group"},     {platform::kRoleStaticText, "text"},
      {platform::kRoleButton, "button"},   {platform::kRoleLink, "link"},
      {platform::kRoleCheckbox, "checkbox"}, {platform::kRoleTextField, "textfield"},
      {platform::kRoleImage, "image"},     {platform::kRoleList, "list"},
      {platform::kRoleScrollArea, "scroll"}, {platform::kRoleListItem, "listitem"},
      {platform::kRoleToolbar, "toolbar"}, {platform::kRoleHeading, "heading"},
      {platform::kRoleStatus, "status"},   {platform::kRoleProgressIndicator, "progress"},
  };
  auto it = names.find(r);
  return it != names.end() ? it->second : fmt::format("role{}", r);
}

long whole(double v) { return std::lround(v); }

// The tree, one element a line, two spaces of indent per level.
std::string dump(const platform::AccessTree& t) {
  std::vector<int> depth(t.Nodes.size(), 0);
  std::string out;
  for (size_t i = 0; i < t.Nodes.size(); ++i) {
    const platform::AccessNode& n = t.Nodes[i];
    if (n.Parent >= 0 && static_cast<size_t>(n.Parent) < i) depth[i] = depth[static_cast<size_t>(n.Parent)] + 1;
    out += std::string(static_cast<size_t>(depth[i]) * 2, ' ') + roleName(n.Role);
    if (!n.Label.empty()) out += fmt::format(" {:?}", n.Label);
    if (!n.Value.empty()) out += fmt::format(" value={:?}", n.Value);
    out += fmt::format(" @{},{} {}x{}\n", whole(n.Bounds.X), whole(n.Bounds.Y), whole(n.Bounds.W),
                       whole(n.Bounds.H));
  }
  return out;
}

// Drives the window's frames as a display link would, on the main thread.
struct Driver {
  std::string out;
  velk::Window* window = nullptr;
  velk::headless::MemorySurface* surface = nullptr;
  bool wanted = true;
  bool presented = false;
  int frames = 0;

  void tick() {
    if (wanted && frames < kFrames) {
      wanted = false;
      window->routeSurfaceEvent(platform::SurfaceEvent{.Kind = platform::kEventFrame});
      ++frames;
      if (!presented && surface->FullPresents + surface->DamagePresents > 0) {
        presented = true;
        say("presented");
        if (out == "-") {
          velk::App.Quit();
          return;
        }
      }
      velk::mainLoop().Post([this] { tick(); });
      return;
    }
    finish();
  }

  void finish() {
    say(fmt::format("settled {}", frames));
    std::string tree = surface->Trees.empty() ? std::string() : dump(surface->Trees.back());
    if (base::Error err = base::WriteFile(out + "/startup.txt", tree)) say("error " + err.Text());
    if (base::Error err = velk::headless::WritePNG(*surface, out + "/startup.png")) say("error " + err.Text());
    velk::App.Quit();
  }
};

}  // namespace

int main() {
  const std::vector<std::string>& all = velk::Args();
  if (all.size() < 2) {
    std::fputs("usage: team-view-probe <out folder or -> [team-view arguments]\n", stderr);
    return 2;
  }
  ::setenv("VELK_BACKEND", "headless", 1);
  ::unsetenv("XDG_CONFIG_HOME");
  std::string home = (std::filesystem::temp_directory_path() / "team-view-probe-XXXXXX").string();
  if (!::mkdtemp(home.data())) {
    std::perror("team-view-probe: mkdtemp");
    return 1;
  }
  ::setenv("HOME", home.c_str(), 1);

  Driver d{.out = all[1]};
  app::Hooks hooks;
  hooks.ready = [&d](velk::Window& w, app::Window& record) {
    say("menu " + menuLine());
    say("title " + w.Title());
    say(fmt::format("missing {}", record.a->missing));
    say(fmt::format("live {}", record.a->live != nullptr));
    // The sample team's times are made relative to its start; a clock held
    // there keeps relative texts ("8 秒前") the same however slow the start.
    if (record.a->team.Preview) record.a->now = [at = record.a->opened] { return at; };
    auto* native = dynamic_cast<velk::headless::MemoryWindow*>(w.native.get());
    d.window = &w;
    d.surface = native ? native->Memory() : nullptr;
    if (!d.surface) {
      say("error the window draws into no memory surface");
      velk::App.Quit();
      return;
    }
    d.surface->OnRequestFrame = [&d] { d.wanted = true; };
    d.surface->OnFrameNow = [&d] { d.wanted = true; };
    w.routeSurfaceEvent(platform::SurfaceEvent{.Kind = platform::kEventAccessStart});
    velk::ui::detail::awaitFontPreload();
    velk::mainLoop().Post([&d] { d.tick(); });
  };
  std::vector<std::string> rest(all.begin() + 2, all.end());
  int code = app::Main(rest, hooks);
  std::error_code ec;
  std::filesystem::remove_all(home, ec);
  return code;
}
