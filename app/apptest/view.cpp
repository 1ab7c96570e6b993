/*
 * Hosts the app window's view in a headless test window with pinned fonts, and points the App's
 * clock, wake-up and preference hooks at that window. settleFrames drives frames: it waits for the
 * App's threads, passes on theme-source changes, drains the main-thread queue, and draws until no
 * frame is asked for. Dump flattens the accessibility tree into indented lines. ClickLabel parses
 * those lines back for bounds, and GoldenText compares them with files. Golden compares pixels
 * instead.
 */
#include "app/apptest/view.h"

#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <string>
#include <fstream>
#include <sstream>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/file.h"
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"
#include "velk/plugins/terminal/load.h"
#include "velk/plugins/terminal/terminal.h"
#include "velk/internal/platform/access.h"
#include "velk/modules.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/input/access.h"
#include "velk/ui/uitest/fonts.h"
#include "velk/internal/text/text.h"
#if defined(__linux__)
#include "velk/internal/text/engine_linux.h"
#endif

namespace app::apptest {

namespace {

namespace ui = velk::ui;

// Indexed by AccessNode::Role; Dump prints "?" for any role past the end of this table.
constexpr std::string_view kRoles[] = {
    "group",    "text",     "button",     "link",      "checkbox",   "radio",        "switch",    "slider",
    "progress", "field",    "image",      "list",      "scroll",     "dialog",       "popover",   "tooltip",
    "popup",    "tablist",  "tab",        "splitter",  "status",     "table",        "row",       "cell",
    "header",   "tree",     "treeitem",   "listitem",  "menubutton", "toolbar",      "radiogroup", "toggle",
    "combobox", "disclosure", "meter",    "spin",      "colorwell",  "alertdialog",  "menu",      "menubar",
    "menuitem", "checkitem", "radioitem", "heading"};

// The pinned test fonts; tests of the application run from the app folder.
std::unique_ptr<velk::text::System> pinnedFonts() {
#if defined(__linux__)
  // The fontconfig path is relative to the working folder; if the Linux engine cannot be built, a
  // stub engine stands in so the harness still constructs.
  return velk::text::newSystem([]() -> std::unique_ptr<velk::text::engine> {
    auto e = velk::text::newLinuxEngine({.FontconfigFile = "../velk/internal/text/testdata/fonts.conf"});
    if (e) return std::move(*e);
    return std::make_unique<velk::text::stubEngine>();
  });
#else
  return ui::uitest::PinnedFonts();
#endif
}

// Rounds to the nearest half point: 12.3 becomes 24.6, then 25, then 12.5; {:g} prints 12.0 as
// "12".
std::string half(double v) { return fmt::format("{:g}", std::round(v * 2) / 2); }

}  // namespace

// An empty path returns before the environment is touched; setenv overwrites any earlier value,
// but Load fails if this process already looked for the library without it.
base::Error UseStandin() {
  const std::string path = velk::vt::vttest::StandinPath();
  if (path.empty()) {
    return base::Error::New("apptest: the emulator stand-in is found through VELK_TEST_BINARY_DIR; run through CTest");
  }
  ::setenv("VELK_GHOSTTY_VT", path.c_str(), 1);
  if (base::Error err = velk::terminal::Load()) {
    return base::Wrapf(err, "apptest: the terminal library was looked for in this process without the stand-in: {}",
                       err);
  }
  return {};
}

ViewHarness::ViewHarness(std::shared_ptr<App> a) : ViewHarness(std::move(a), Options{}) {}

ViewHarness::ViewHarness(std::shared_ptr<App> a, Options o)
    : vw_(pinnedFonts(), ui::uitest::Options{o.Width, o.Height, 1}) {
  velk::ui::uitest::Window& w = *vw_.w;
  const double bar = o.TitleBar;
  // The title bar height is truncated to whole points for the platform.
  w.Conn().TitleBar = [bar] { return velk::platform::TitleBar{static_cast<std::int64_t>(bar), 0, 0}; };
  w.Conn().Preferences = [this] {
    velk::platform::Preferences p;
    p.ReduceMotion = reduce_;
    return p;
  };
  w.Conn().IsDark = [] { return velk::Theme.Source() == "dark"; };
  source_ = velk::Theme.Source();
  // The App and the window share one virtual clock, so each Advance in settleFrames moves the
  // App's time too.
  a->now = [&w] { return w.Clock().Now(); };
  a->opened = a->now();
  a->wake = [&w] { w.Invalidate(); };
  lib_ = o.Terminals;
  // Only Standin loads anything; loaded_ keeps the load error, which terminals() hands to every
  // terminal start.
  if (lib_ == Library::Standin) loaded_ = UseStandin();
  win_ = newWindow(std::move(a), nullptr, nullptr);
  terminals();
  // Runs terminals() on every frame, because a frame may swap in a new state whose startTerminal
  // is empty.
  vw_.view = [this](ui::Context& c) {
    // A state swapped in by the last frame gets the same terminals.
    terminals();
    win_->view(c);
  };
}

// Any startTerminal already set, such as one a test installed, is kept. With Standin loaded and no
// error, it stays empty, so connect falls back to velk::terminal::New.
void ViewHarness::terminals() {
  App& a = *win_->a;
  if (a.startTerminal) return;
  if (lib_ == Library::Absent) {
    a.startTerminal = [](velk::terminal::Options) -> base::Result<std::shared_ptr<velk::terminal::Terminal>> {
      return std::unexpected(ErrNoLibrary);
    };
  } else if (loaded_) {
    a.startTerminal = [err = loaded_](velk::terminal::Options)
        -> base::Result<std::shared_ptr<velk::terminal::Terminal>> { return std::unexpected(err); };
  }
}

// Closing comes first so that work queued by the close is included in the wait for idle.
ViewHarness::~ViewHarness() {
  win_->close();
  win_->a->threads.waitIdle();
}

// ThemeChanged is optional; when present it makes the window re-read Preferences, which read
// reduce_.
void ViewHarness::reduceMotion(bool on) {
  reduce_ = on;
  if (vw_.w->Conn().ThemeChanged) vw_.w->Conn().ThemeChanged();
  vw_.w->Invalidate();
}

void ViewHarness::start() {
  velk::ui::uitest::Window& w = *vw_.w;
  win_->a->begin([&w] { w.Invalidate(); }, &loop_.loop);
}

void ViewHarness::settle(int limit) { settleFrames(limit, true); }

void ViewHarness::settleAsked(int limit) { settleFrames(limit, false); }

// With forced, receive() runs every pass and the first pass always invalidates. The loop stops
// once no frame is wanted, even after posted tasks run. The clock does not advance before the
// first frame, only between frames. With limit 0, nothing runs.
void ViewHarness::settleFrames(int limit, bool forced) {
  for (int i = 0; i < limit; ++i) {
    win_->a->threads.waitIdle();
    if (const std::string s = velk::Theme.Source(); s != source_) {
      source_ = s;
      if (vw_.w->Conn().ThemeChanged) vw_.w->Conn().ThemeChanged();
    }
    loop_.loop.Drain();
    if (forced) win_->a->receive();
    if (forced && i == 0) vw_.w->Invalidate();
    if (!vw_.w->FrameWanted()) {
      vw_.w->RunPosted();
      loop_.loop.Drain();
      if (!vw_.w->FrameWanted()) return;
    }
    // Time moves a frame on between frames, so that what animates arrives.
    if (i > 0) vw_.w->Clock().Advance(std::chrono::milliseconds(16));
    vw_.w->Frame();
  }
}

std::string ViewHarness::Dump() {
  // depth[i] is the indent that node i's children get, and a hidden group passes its parent's
  // depth through unchanged. A parent must come before its children in Nodes, because its depth is
  // read here.
  const velk::platform::AccessTree tree = ui::detail::accessTree(vw_.engine());
  std::vector<int> depth(tree.Nodes.size(), 0);
  std::string out;
  for (size_t i = 0; i < tree.Nodes.size(); ++i) {
    const velk::platform::AccessNode& n = tree.Nodes[i];
    const int parent = n.Parent >= 0 ? depth[static_cast<size_t>(n.Parent)] : 0;
    const bool shown = n.Role != velk::platform::kRoleGroup || !n.Label.empty() || !n.Value.empty();
    depth[i] = parent + (shown ? 1 : 0);
    if (!shown) continue;
    const std::string_view role = n.Role < std::size(kRoles) ? kRoles[n.Role] : std::string_view("?");
    out += std::string(static_cast<size_t>(parent) * 2, ' ');
    out += role;
    if (!n.Label.empty()) out += fmt::format(" \"{}\"", n.Label);
    // A value equal to the label is not printed twice.
    if (!n.Value.empty() && n.Value != n.Label) out += fmt::format(" = \"{}\"", n.Value);
    out += fmt::format(" @{},{} {}x{}\n", half(n.Bounds.X), half(n.Bounds.Y), half(n.Bounds.W),
                       half(n.Bounds.H));
  }
  return out;
}

bool ViewHarness::ClickLabel(std::string_view label) {
  const std::string dump = Dump();
  const std::string quoted = fmt::format(" \"{}\"", label);
  for (size_t at = dump.find(quoted); at != std::string::npos; at = dump.find(quoted, at + 1)) {
    const size_t end = dump.find('\n', at);
    const std::string line = dump.substr(at + quoted.size(), end - at - quoted.size());
    // What may follow the label: the value, then the bounds.
    if (!line.starts_with(" @") && !line.starts_with(" = \"")) continue;
    // The last " @" is taken so that a value containing " @" cannot be misread as the bounds. For
    // "@10,20 100x30", the click lands at (60,35).
    const size_t b = line.rfind(" @");
    double x = 0, y = 0, w = 0, h = 0;
    if (b == std::string::npos || std::sscanf(line.c_str() + b, " @%lf,%lf %lfx%lf", &x, &y, &w, &h) != 4) continue;
    vw_.w->Click(x + w / 2, y + h / 2);
    settle();
    return true;
  }
  return false;
}

base::Error ViewHarness::GoldenText(std::string_view name) {
  const std::string path = fmt::format("testdata/golden/{}.txt", name);
  const std::string got = Dump();
  const char* update = std::getenv("VELK_UPDATE_GOLDENS");
  // Only the exact value "1" rewrites the golden; the result then reports only whether the write
  // succeeded.
  if (update && std::string_view(update) == "1") {
    std::ofstream f(path, std::ios::binary);
    f << got;
    return f ? base::Error{} : base::Error::New(fmt::format("apptest: cannot write {}", path));
  }
  std::ifstream f(path, std::ios::binary);
  if (!f) return base::Error::New(fmt::format("apptest: no golden {} (VELK_UPDATE_GOLDENS=1 writes it)", path));
  std::stringstream want;
  want << f.rdbuf();
  if (want.str() == got) return {};
  const std::string actual = fmt::format("testdata/golden/{}.actual.txt", name);
  // Writes the actual dump beside the golden so it can be compared by hand.
  std::ofstream(actual, std::ios::binary) << got;
  return base::Error::New(fmt::format("apptest: {} differs; the tree drawn is in {}", path, actual));
}

base::Error ViewHarness::Golden(std::string_view name) { return ui::uitest::Golden(vw_.w->Capture(), std::string(name)); }

}  // namespace app::apptest
