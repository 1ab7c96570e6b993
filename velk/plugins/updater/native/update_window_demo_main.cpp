// update-window-demo: every view of the update window (checking, up to
// date, unavailable, error, available with and without notes, downloading
// at 0 and 42 %, installing, ready), left to right and right to left, for a
// person to look at.
//
//   update-window-demo -o <folder>
//   update-window-demo --window [-o <folder>] [--step]
//
// The first draws the native window through the toolkit's capture into
// "native-<view>.png" and "native-<view>-rtl.png", each at the size the
// window takes for that view, and prints each path written on its own line.
//
// With --window both front-ends run in real windows side by side, the native
// window at the left and the page window at the right, each driven by an
// update session of its own: every view is shown, the windows settle on
// their size, and one line per view and direction is printed,
//
//   view <view>-<ltr|rtl> native <window id> <width> <height> page <window id> <width> <height>
//
// with the content sizes read back from the windows. With -o each window's
// capture is written as "native-<view>-<dir>.png" and "page-<view>-<dir>.png";
// with --step the next view waits for Enter.
#include <atomic>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <iostream>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/context.h"
#include "base/error.h"
#include "base/file.h"
#include "base/json.h"
#include "base/log.h"
#include "velk/app.h"
#include "velk/internal/imagecodec/imagecodec.h"
#include "velk/internal/platform/app.h"
#include "velk/mainthread.h"
#include "velk/page.h"
#include "velk/plugins/updater/native/native.h"
#include "velk/plugins/updater/page.h"
#include "velk/plugins/updater/plugin.h"
#include "velk/plugins/updater/strings.h"
#include "velk/services.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/window.h"

namespace {

using velk::frontend::View;

// A session that serves one fixed view and keeps the size the window asks for.
class stillSession final : public velk::frontend::Session {
 public:
  stillSession(View v, velk::frontend::Texts t, std::optional<std::string> icon)
      : view_(std::move(v)), texts_(std::move(t)), icon_(std::move(icon)) {}
  std::pair<View, velk::frontend::Signal> Current() override { return {view_, changed_}; }
  velk::frontend::Signal Done() override { return done_; }
  bool User() override { return true; }
  velk::frontend::Texts Texts() override { return texts_; }
  std::optional<std::string> Icon() override { return icon_; }
  base::Result<std::shared_ptr<velk::Window>> NewWindow(std::shared_ptr<velk::Content>) override {
    return std::unexpected(base::Error::New("update-window-demo: the pictures are drawn without windows"));
  }
  void Fit(double width, double height) override {
    std::lock_guard lock(mu_);
    fit_ = {width, height};
  }
  void Respond(int, const velk::frontend::Action&, bool) override {}

  std::optional<std::pair<double, double>> fit() {
    std::lock_guard lock(mu_);
    return fit_;
  }

 private:
  View view_;
  velk::frontend::Texts texts_;
  std::optional<std::string> icon_;
  velk::frontend::Signal changed_, done_;
  std::mutex mu_;
  std::optional<std::pair<double, double>> fit_;
};

// The application icon: a 64-pixel blue tile with rounded corners and a
// white downward arrow, made here so the program needs no files.
base::Result<std::string> iconPNG() {
  constexpr int kSide = 64;
  std::vector<std::uint8_t> px(kSide * kSide * 4);
  const auto inside_rounded = [](double x, double y) {
    constexpr double r = 14, lo = r, hi = kSide - r;
    const double dx = x < lo ? lo - x : (x > hi ? x - hi : 0);
    const double dy = y < lo ? lo - y : (y > hi ? y - hi : 0);
    return dx * dx + dy * dy <= r * r;
  };
  const auto arrow = [](double x, double y) {
    const bool shaft = std::abs(x - 32) <= 5 && y >= 14 && y <= 36;
    const bool head = y >= 32 && y <= 50 && std::abs(x - 32) <= 50 - y;
    return shaft || head;
  };
  for (int y = 0; y < kSide; ++y) {
    for (int x = 0; x < kSide; ++x) {
      std::uint8_t* p = &px[static_cast<std::size_t>((y * kSide + x) * 4)];
      const double cx = x + 0.5, cy = y + 0.5;
      if (!inside_rounded(cx, cy)) continue;
      if (arrow(cx, cy)) {
        p[0] = p[1] = p[2] = p[3] = 255;
      } else {
        p[0] = 0, p[1] = 122, p[2] = 255, p[3] = 255;  // the accent blue
      }
    }
  }
  base::Result<std::vector<std::uint8_t>> png = velk::imagecodec::EncodePNG(px, kSide, kSide);
  if (!png) return std::unexpected(png.error());
  return std::string(png->begin(), png->end());
}

constexpr std::string_view kNotes =
    "## What's new\n\n"
    "- Faster **start-up** on large projects\n"
    "- A `--quiet` flag for scripts\n"
    "  - quieter logs\n"
    "    - and fewer of them\n\n"
    "1. Open the project\n2. Pick a Member\n\n"
    "> Thanks to everyone who reported problems.\n\n"
    "```\nvelk --quiet\n```\n\n"
    "See [the full notes](https://example.com/notes).\n";

constexpr std::string_view kHebrewNotes =
    "## מה חדש\n\n"
    "- הפעלה **מהירה** יותר\n"
    "- דגל `--quiet` חדש\n"
    "  - פחות הודעות\n\n"
    "1. פתחו את הפרויקט\n2. בחרו חבר צוות\n\n"
    "> תודה לכל מי שדיווח על תקלות.\n";

struct shot {
  std::string name;
  View view;
};

std::vector<shot> views(const velk::updater::text& t, bool rtl) {
  constexpr std::int64_t kTotal = 10'000'000;
  View available_notes = t.availableView("Velk", "1.3.0", "1.2.0", rtl ? kHebrewNotes : kNotes, false);
  View available = t.availableView("Velk", "1.3.0", "1.2.0", "", true);
  return {
      {"checking", t.checkingView()},
      {"up-to-date", t.upToDateView("Velk", "1.2.0")},
      {"unavailable", t.unavailableView("Velk", false)},
      {"error", t.errorView(t.CheckError, base::Error::New("connection refused"))},
      {"available", available},
      {"available-notes", available_notes},
      {"downloading-0", t.downloadingView(0, kTotal)},
      {"downloading-42", t.downloadingView(kTotal * 42 / 100, kTotal)},
      {"installing", t.installingView()},
      {"ready", t.readyView("Velk", "1.3.0")},
  };
}

// Draws the view in a window of the given size; returns the size the window
// asked for, or none.
std::optional<std::pair<double, double>> draw(const View& view, const velk::frontend::Texts& texts,
                                              const std::optional<std::string>& icon, double width, double height,
                                              const std::string& path) {
  auto s = std::make_shared<stillSession>(view, texts, icon);
  velk::updater::native::window w(s, [](std::function<void()> fn) { fn(); });
  velk::ui::uitest::Window win({.Width = width, .Height = height, .Scale = 1});
  win.Attach([&w](velk::ui::Context& c) {
    c.SetTheme(*velk::ui::LightTheme());
    w.view(c);
  });
  // Whole frames, as a real window builds on each change: the window
  // measures in the frame after the one whose layout inputs changed. A
  // moving bar asks only for paint-only frames, which would never measure.
  for (int i = 0; i < 3; ++i) {
    win.Conn().Changed();
    win.Frame();
  }
  if (!path.empty()) {
    if (base::Error err = win.WritePNG(path)) {
      base::Logf("update-window-demo: {}", err);
      return std::nullopt;
    }
  }
  return s->fit();
}

// ---- --window: both front-ends in real windows ------------------------------------------

using Size = std::pair<std::int64_t, std::int64_t>;

// What decides whether a window shows `v`: its notes and prompt aside.
bool sameView(const View& a, const View& b) {
  return a.Release == b.Release && a.Title == b.Title && a.Message == b.Message && a.Detail == b.Detail &&
         a.Bar == b.Bar && a.Progress == b.Progress && a.Checkbox == b.Checkbox && a.Buttons == b.Buttons;
}

// The native window's session as the demo watches it: every call goes to
// the update session, and the frames that took the expected view and the
// last size the window asked for are kept, so the demo can tell when the
// window has settled on a view.
class watchedSession final : public velk::frontend::Session {
 public:
  explicit watchedSession(std::shared_ptr<velk::frontend::Session> s) : s_(std::move(s)) {}
  std::pair<View, velk::frontend::Signal> Current() override {
    auto current = s_->Current();
    std::lock_guard lock(mu_);
    if (expected_ && sameView(current.first, *expected_)) ++frames_;
    return current;
  }
  velk::frontend::Signal Done() override { return s_->Done(); }
  bool User() override { return s_->User(); }
  velk::frontend::Texts Texts() override { return s_->Texts(); }
  std::optional<std::string> Icon() override { return s_->Icon(); }
  base::Result<std::shared_ptr<velk::Window>> NewWindow(std::shared_ptr<velk::Content> content) override {
    return s_->NewWindow(std::move(content));
  }
  void Fit(double width, double height) override {
    {
      std::lock_guard lock(mu_);
      fit_ = {width, height};
    }
    s_->Fit(width, height);
  }
  void Respond(int prompt, const velk::frontend::Action& action, bool checked) override {
    s_->Respond(prompt, action, checked);
  }

  // Counts the window's reads of `v` from now on.
  void expect(const View& v) {
    std::lock_guard lock(mu_);
    expected_ = v;
    frames_ = 0;
  }
  // How often the window read the expected view, and the size it last asked for.
  std::pair<int, std::optional<std::pair<double, double>>> seen() {
    std::lock_guard lock(mu_);
    return {frames_, fit_};
  }

 private:
  std::shared_ptr<velk::frontend::Session> s_;
  std::mutex mu_;
  std::optional<View> expected_;
  int frames_ = 0;
  std::optional<std::pair<double, double>> fit_;
};

// One front-end with its own updater: the check it starts never ends, and
// the demo sets the session's views itself.
struct frontEnd {
  std::string name;  // "native" or "page"
  std::shared_ptr<velk::updater::updater> u;
  std::mutex mu;
  std::shared_ptr<velk::Window> win;        // the session's window, once made
  std::shared_ptr<watchedSession> watched;  // the native window's session

  std::shared_ptr<velk::Window> window() {
    std::lock_guard lock(mu);
    return win;
  }
};

velk::updater::Hooks demoHooks(frontEnd& fe, const std::atomic<bool>& rtl, const std::string& user_data) {
  velk::updater::Hooks h = velk::updater::defaultHooks();
  h.Enabled = [] { return true; };
  h.Production = [] { return true; };
  h.Name = [] { return std::string("Velk"); };
  h.Version = [] { return std::string("1.2.0"); };
  // Right to left takes a language written so; its texts are the English
  // ones (below), so that both directions show the same words.
  h.Locale = [&rtl] { return std::string(rtl.load() ? "he" : "en"); };
  h.UserData = [user_data]() -> base::Result<std::string> { return user_data; };
  h.Resources = []() -> base::Result<std::string> {
    return std::unexpected(base::Error::New("update-window-demo: no bundle"));
  };
  h.CheckRelease = [](const base::Context& ctx) -> base::Result<std::optional<velk::updater::release>> {
    ctx.Wait();
    return std::optional<velk::updater::release>();
  };
  h.NewWindow = [&fe](velk::WindowOptions o) {
    std::shared_ptr<velk::Window> w = velk::NewWindow(std::move(o));
    std::lock_guard lock(fe.mu);
    fe.win = w;
    return w;
  };
  return h;
}

// The page's own state, read in the page: whether it shows the view, its
// viewport, and the size its fitting rule asks for at this moment (the
// page script's rule, measured the same way).
std::string pageProbe(const View& v) {
  base::json::Value want = base::json::Value::object();
  want["title"] = v.Title;
  want["message"] = v.Message;
  want["detail"] = v.Detail;
  want["release"] = v.Release;
  base::json::Value labels = base::json::Value::array();
  for (const auto& b : v.Buttons) labels.push_back(b.Label);
  want["buttons"] = labels;
  // A progress of 0 reaches the page as unknown: no value.
  if (v.Bar && v.Progress > 0) {
    want["progress"] = std::to_string(static_cast<int>(std::lround(v.Progress * 100)));
  } else {
    want["progress"] = nullptr;
  }
  return "(() => { const want = " + want.dump() + R"(;
  const $ = (id) => document.getElementById(id);
  const main = $("main");
  const labels = [...document.querySelectorAll("footer button")].map((b) => b.textContent);
  const shown = $("title").textContent === want.title && $("message").textContent === want.message &&
      $("detail").textContent === want.detail && main.classList.contains("release") === want.release &&
      JSON.stringify(labels) === JSON.stringify(want.buttons) && $("bar").getAttribute("aria-valuenow") === want.progress;
  const cs = getComputedStyle(main), px = (n) => parseFloat(n) || 0;
  const aside = $("aside").getBoundingClientRect().width, group = $("buttons").getBoundingClientRect().width;
  const icon = main.classList.contains("noicon") ? 0 : $("icon").getBoundingClientRect().height;
  const footer = document.querySelector("footer").getBoundingClientRect().height;
  return [shown, innerWidth, innerHeight,
          Math.ceil(px(cs.paddingLeft) + aside + (aside > 0 ? 40 : 0) + group + px(cs.paddingRight)),
          Math.ceil(px(cs.paddingTop) + Math.max(icon, $("body").scrollHeight) + px(cs.rowGap) + footer + px(cs.paddingBottom))];
})())";
}

// Whether the window has settled on `v`: it shows it and has the size its
// front-end asks for at that size (a fixed point); why not, otherwise.
std::string unsettled(frontEnd& fe, const View& v, Size& size) {
  std::shared_ptr<velk::Window> win = fe.window();
  if (!win || win->IsDestroyed()) return "no window";
  size = win->ContentSize();
  if (fe.watched) {
    // Each frame measures again and asks for a new size when it differs.
    win->Invalidate();
    auto [frames, fit] = fe.watched->seen();
    if (frames < 2) return fmt::format("{} frames of the view", frames);
    if (!fit) return "no size asked";
    const Size want = velk::updater::fitSize(v.Release, fit->first, fit->second);
    if (want != size) {
      return fmt::format("asked for {} × {}, shows {} × {}", want.first, want.second, size.first, size.second);
    }
    return "";
  }
  std::optional<velk::Page> page = win->Page();
  if (!page) return "no page";
  base::Result<std::optional<base::json::Value>> got = page->Eval(pageProbe(v));
  if (!got) return "the page: " + got.error().Text();
  if (!got->has_value() || !(*got)->is_array() || (*got)->size() != 5) return "the page answered nothing";
  const base::json::Value& a = **got;
  if (!a[0].get<bool>()) return "the page shows another view";
  const auto whole = [](const base::json::Value& n) { return static_cast<std::int64_t>(n.get<double>()); };
  if (Size{whole(a[1]), whole(a[2])} != size) {
    return fmt::format("the page's viewport is {} × {}", whole(a[1]), whole(a[2]));
  }
  const Size want = velk::updater::fitSize(v.Release, a[3].get<double>(), a[4].get<double>());
  if (want != size) {
    return fmt::format("the page asks for {} × {}, shows {} × {}", want.first, want.second, size.first, size.second);
  }
  return "";
}

// The native window at the left of the work area's middle, the page window
// at the right. Each session centres its window whenever it resizes it, and
// a window fully covered by the other draws nothing (the toolkit skips the
// frames of an occluded window, WebKit pauses a hidden page), so the demo
// keeps them apart while it waits; a window already in place is not moved.
void sideBySide(frontEnd& left, frontEnd& right) {
  std::shared_ptr<velk::Window> l = left.window(), r = right.window();
  if (!l || !r) return;
  std::vector<velk::platform::Display> displays;
  velk::RunOnMain([&] { displays = velk::backend().Screen().Displays(); });
  if (displays.empty()) return;
  velk::platform::Rect area = displays.front().WorkArea;
  for (const auto& d : displays)
    if (d.Primary) area = d.WorkArea;
  constexpr std::int64_t kGap = 24;
  const velk::Rectangle lb = l->Bounds(), rb = r->Bounds();
  const std::int64_t mid = area.X + area.Width / 2;
  const auto place = [](velk::Window& w, const velk::Rectangle& b, std::int64_t x, std::int64_t y) {
    if (b.X != x || b.Y != y) w.SetPosition(x, y);
  };
  place(*l, lb, mid - kGap / 2 - lb.Width, area.Y + (area.Height - lb.Height) / 2);
  place(*r, rb, mid + kGap / 2, area.Y + (area.Height - rb.Height) / 2);
}

// Waits until every window settled on `v` and kept its size over several
// reads (a resize on its way shows in one of them); the sizes, or an error
// once the bound against a hang passed.
base::Result<std::vector<Size>> settle(std::vector<frontEnd*>& fes, const View& v) {
  constexpr int kSteady = 8;  // reads in a row
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  std::vector<Size> last(fes.size());
  int steady = 0;
  std::string why;
  while (steady < kSteady) {
    if (std::chrono::steady_clock::now() > deadline) {
      return std::unexpected(base::Error::New(fmt::format("update-window-demo: \"{}\" never settled: {}", v.Title, why)));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    if (fes.size() == 2) sideBySide(*fes[0], *fes[1]);
    std::vector<Size> sizes(fes.size());
    why.clear();
    for (std::size_t i = 0; i < fes.size() && why.empty(); ++i) {
      std::string w = unsettled(*fes[i], v, sizes[i]);
      if (!w.empty()) why = fes[i]->name + ": " + w;
    }
    steady = !why.empty() ? 0 : (sizes == last ? steady + 1 : 1);
    last = std::move(sizes);
  }
  return last;
}

// Writes the window's capture as `name` in `out`; the capture's size.
base::Result<Size> capture(frontEnd& fe, const std::string& out, const std::string& name) {
  std::shared_ptr<velk::Window> win = fe.window();
  if (!win) return std::unexpected(base::Error::New("update-window-demo: no window to capture"));
  base::Result<std::vector<std::uint8_t>> png = win->CapturePage();
  if (!png) return std::unexpected(base::Wrapf(png.error(), "update-window-demo: capturing {}: {}", name, png.error()));
  // The PNG header: the width and the height, big-endian, from byte 16.
  if (png->size() < 24) return std::unexpected(base::Error::New("update-window-demo: the capture is no PNG"));
  const auto be32 = [&](std::size_t at) {
    std::int64_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | (*png)[at + i];
    return v;
  };
  const std::string path = (std::filesystem::path(out) / name).string();
  BASE_RETURN_IF_ERROR(
      base::WriteFile(path, std::string_view(reinterpret_cast<const char*>(png->data()), png->size())));
  return Size{be32(16), be32(20)};
}

// Opens a session of each front-end in `dir` and walks it through every view.
base::Error showDirection(std::vector<frontEnd*>& fes, bool rtl, const std::string& out, bool step) {
  const char* dir = rtl ? "rtl" : "ltr";
  for (frontEnd* fe : fes) {
    {
      std::lock_guard lock(fe->mu);
      fe->win = nullptr;
    }
    fe->u->go([u = fe->u] { u->begin(true); });
  }
  std::vector<std::shared_ptr<velk::updater::session>> sessions;
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  for (frontEnd* fe : fes) {
    for (;;) {
      std::shared_ptr<velk::updater::session> s = fe->u->current();
      std::shared_ptr<velk::Window> win = fe->window();
      if (s && win && win->IsVisible()) {
        sessions.push_back(s);
        break;
      }
      if (std::chrono::steady_clock::now() > deadline) {
        return base::Error::New(fmt::format("update-window-demo: the {} window never showed", fe->name));
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
  }
  const velk::updater::text& t = sessions.front()->texts();
  for (const shot& k : views(t, rtl)) {
    for (std::size_t i = 0; i < fes.size(); ++i) {
      if (fes[i]->watched) fes[i]->watched->expect(k.view);
      sessions[i]->set(k.view);
    }
    std::vector<Size> sizes = BASE_TRY(settle(fes, k.view));
    if (!out.empty()) {
      // A window's last frame can still be of its size before the resize:
      // the capture is taken again until it has the settled size.
      for (std::size_t i = 0; i < fes.size(); ++i) {
        const std::string name = fmt::format("{}-{}-{}.png", fes[i]->name, k.name, dir);
        for (int attempt = 0;; ++attempt) {
          const Size got = BASE_TRY(capture(*fes[i], out, name));
          if (got == sizes[i]) break;
          if (attempt == 40) {
            return base::Error::New(fmt::format("update-window-demo: {} stays {} × {} in its capture, not {} × {}", name,
                                                got.first, got.second, sizes[i].first, sizes[i].second));
          }
          fes[i]->window()->Invalidate();
          std::this_thread::sleep_for(std::chrono::milliseconds(50));
        }
      }
    }
    std::string line = fmt::format("view {}-{}", k.name, dir);
    for (std::size_t i = 0; i < fes.size(); ++i) {
      line += fmt::format(" {} {} {} {}", fes[i]->name, fes[i]->window()->ID(), sizes[i].first, sizes[i].second);
    }
    fmt::print("{}\n", line);
    std::fflush(stdout);
    if (step) {
      fmt::print(stderr, "update-window-demo: Enter shows the next view\n");
      std::string ignored;
      if (!std::getline(std::cin, ignored)) step = false;
    }
  }
  for (std::size_t i = 0; i < fes.size(); ++i) {
    sessions[i]->close();
    fes[i]->u->join();
  }
  return {};
}

int windowMode(const std::string& out, bool step, const std::string& icon) {
  // The virtual X server of a test run has no GPU: WebKit's DMA-BUF renderer
  // leaves a page loaded while its window was hidden blank once the window
  // shows (the page window opens hidden), so WebKit takes its shared-memory
  // renderer.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  std::string user_data = (std::filesystem::temp_directory_path() / "velk-update-demo-XXXXXX").string();
  if (::mkdtemp(user_data.data()) == nullptr) {
    base::Logf("update-window-demo: a temporary folder: {}", std::strerror(errno));
    return 1;
  }
  velk::App.SetPath("userData", user_data);
  velk::App.OnWindowAllClosed([] {});

  std::atomic<bool> rtl{false};
  velk::updater::Options options;
  options.Icon = icon;
  options.Strings = {{"he", velk::updater::englishStrings()}};
  frontEnd native, page;
  native.name = "native";
  page.name = "page";
  native.u = std::make_shared<velk::updater::updater>(
      options,
      [&native](std::shared_ptr<velk::frontend::Session> s) {
        auto watched = std::make_shared<watchedSession>(std::move(s));
        {
          std::lock_guard lock(native.mu);
          native.watched = watched;
        }
        velk::updater::native::Open(watched);
      },
      demoHooks(native, rtl, user_data));
  page.u = std::make_shared<velk::updater::updater>(options, velk::updater::openWindow, demoHooks(page, rtl, user_data));

  int status = 1;
  std::thread driver;
  velk::App.WhenReady([&] {
    if (base::Error err = velk::bindInternal("plugin:updater", velk::updater::pageService(page.u))) {
      base::Logf("update-window-demo: {}", err);
      velk::App.Quit();
      return;
    }
    driver = std::thread([&] {
      std::vector<frontEnd*> fes{&native, &page};
      base::Error err;
      for (bool r : {false, true}) {
        rtl = r;
        if ((err = showDirection(fes, r, out, step))) break;
      }
      if (err) {
        base::Logf("{}", err);
        for (frontEnd* fe : fes) {
          if (std::shared_ptr<velk::updater::session> s = fe->u->current()) s->close();
        }
      } else {
        status = 0;
      }
      velk::App.Quit();
    });
  });
  if (base::Error err = velk::App.Run()) {
    base::Logf("update-window-demo: {}", err);
    status = 1;
  }
  if (driver.joinable()) driver.join();
  native.u->join();
  page.u->join();
  std::error_code ec;
  std::filesystem::remove_all(user_data, ec);
  return status;
}

int usage() {
  base::Logf("usage: update-window-demo -o <folder> | --window [-o <folder>] [--step]");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  bool window = false, step = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-o" && i + 1 < argc) {
      out = argv[++i];
    } else if (arg == "--window") {
      window = true;
    } else if (arg == "--step") {
      step = true;
    } else {
      return usage();
    }
  }
  if (!window && (out.empty() || step)) return usage();
  if (!out.empty()) {
    std::error_code ec;
    std::filesystem::create_directories(out, ec);
    if (ec) {
      base::Logf("update-window-demo: {}: {}", out, ec.message());
      return 1;
    }
  }
  base::Result<std::string> icon = iconPNG();
  if (!icon) {
    base::Logf("update-window-demo: the icon: {}", icon.error());
    return 1;
  }
  if (window) return windowMode(out, step, *icon);
  for (bool rtl : {false, true}) {
    velk::updater::text t = velk::updater::newText("en", {});
    t.rtl = rtl;
    const velk::frontend::Texts texts = t.texts();
    for (const shot& k : views(t, rtl)) {
      // The session opens the window small and then takes the size the
      // content asks for: measure at the first size, draw at the second.
      const double w0 = k.view.Release ? 620 : 480, h0 = k.view.Release ? 440 : 148;
      std::optional<std::pair<double, double>> asked = draw(k.view, texts, *icon, w0, h0, "");
      if (!asked) {
        base::Logf("update-window-demo: {} asked for no size", k.name);
        return 1;
      }
      const auto [w, h] = velk::updater::fitSize(k.view.Release, asked->first, asked->second);
      const std::string path =
          (std::filesystem::path(out) / fmt::format("native-{}{}.png", k.name, rtl ? "-rtl" : "")).string();
      if (!draw(k.view, texts, *icon, static_cast<double>(w), static_cast<double>(h), path)) return 1;
      fmt::print("{}\n", path);
    }
  }
  return 0;
}
