// Fakes of the desktop the shell, screens and theme reach, installed on a
// FakeAppKit by constructing a FakeDesktop before FakeAppKit::Load: the
// screens (frames, numbers, scale, rotation, built-in flag, names) and the
// mouse, the application's appearance (the system's, or one forced) with
// the drawing appearance and the accent colour that resolves against it,
// the workspace (opening URLs, the Finder, icons, accessibility options),
// the file manager's Trash, and bitmaps that images are drawn into.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeDesktop {
 public:
  struct Screen {
    NSRect Frame, Visible;
    std::uint32_t Number = 0;
    double Scale = 1, Rotation = 0;
    bool Builtin = false;
    std::string Name;  // "" for a screen that does not answer localizedName
  };

  explicit FakeDesktop(FakeAppKit& f);
  ~FakeDesktop();
  FakeDesktop(const FakeDesktop&) = delete;
  FakeDesktop& operator=(const FakeDesktop&) = delete;

  void SetScreens(const std::vector<Screen>& screens);
  void SetMouse(NSPoint p);
  // The system's appearance ("NSAppearanceNameAqua" at first).
  void SetSystemAppearance(const std::string& name);
  // The name of the appearance set on the application ("" for none).
  std::string ForcedAppearance() const;
  // The drawing appearance's name ("" for none).
  std::string CurrentAppearance() const;
  // The accent colour's sRGB components per appearance name; none gives
  // no colour.
  void SetAccent(std::optional<std::array<double, 3>> light, std::optional<std::array<double, 3>> dark);
  void SetAccessibility(bool reduce_motion, bool reduce_transparency, bool increase_contrast);
  // URLs the workspace refuses to open; every other one opens.
  void RefuseToOpen(const std::string& url);
  std::vector<std::string> Opened() const;
  std::vector<std::string> Revealed() const;
  // Paths iconForFile: answers none for.
  void NoIcon(const std::string& path);
  // The Trash: paths moved, and a failure (description, "" for one without
  // an error object) for the next move.
  std::vector<std::string> Trashed() const;
  void FailNextTrash(const std::string& description);

  struct state;

 private:
  FakeAppKit& f_;
};

}  // namespace velk::darwin::darwintest
