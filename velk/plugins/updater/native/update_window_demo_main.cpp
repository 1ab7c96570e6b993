// update-window-demo: every view of the native update window (checking, up
// to date, unavailable, error, available with and without notes,
// downloading at 0 and 42 %, installing, ready), left to right and right to
// left, drawn through the toolkit's capture into PNG files for a person to
// look at. Each picture has the size the window takes for that view.
//
//   update-window-demo -o <folder>
//
// The files are "native-<view>.png" and "native-<view>-rtl.png"; each path
// written is printed on its own line.
#include <cmath>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/log.h"
#include "velk/internal/imagecodec/imagecodec.h"
#include "velk/plugins/updater/native/native.h"
#include "velk/plugins/updater/plugin.h"
#include "velk/plugins/updater/strings.h"
#include "velk/ui/uitest/uitest.h"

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

int usage() {
  base::Logf("usage: update-window-demo -o <folder>");
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::string out;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if (arg == "-o" && i + 1 < argc) {
      out = argv[++i];
    } else {
      return usage();
    }
  }
  if (out.empty()) return usage();
  std::error_code ec;
  std::filesystem::create_directories(out, ec);
  if (ec) {
    base::Logf("update-window-demo: {}: {}", out, ec.message());
    return 1;
  }
  base::Result<std::string> icon = iconPNG();
  if (!icon) {
    base::Logf("update-window-demo: the icon: {}", icon.error());
    return 1;
  }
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
