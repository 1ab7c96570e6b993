// The decisions of the native window code that need no native object: the
// style a window's options ask for, the title-bar metrics and window-button
// layout, the conversions between AppKit's bottom-left screen coordinates
// and the framework's top-left ones, the vibrancy materials, the
// all-workspaces behaviour swap and the zoomed-state transitions.
#pragma once

#include <cstdint>
#include <optional>
#include <string_view>

#include "velk/internal/darwin/darwin.h"
#include "velk/internal/platform/records.h"
#include "velk/internal/platform/window.h"

namespace velk::darwin {

// Style-mask bits.
inline constexpr std::uint64_t kStyleTitled = 1, kStyleClosable = 2, kStyleMiniaturizable = 4, kStyleResizable = 8,
                               kStyleNonActivatingPanel = 0x80, kStyleFullScreen = 0x4000,
                               kStyleFullSizeContentView = 0x8000;
// Collection-behaviour bits.
inline constexpr std::uint64_t kJoinAllSpaces = 1, kTransient = 8, kIgnoresCycle = 0x40, kFullScreenPrimary = 0x80,
                               kFullScreenAuxiliary = 0x100, kFullScreenNone = 0x200;
// Window levels.
inline constexpr std::int64_t kLevelNormal = 0, kLevelFloating = 3, kLevelPopUpMenu = 101;
// The largest 32-bit float: an unbounded size.
inline constexpr double kUnbounded = 3.4028234663852886e+38;

// What a window's options ask of its native window (flyouts aside).
struct windowStyle {
  std::uint64_t mask = 0;
  bool hiddenTitleBar = false;  // full-size content, transparent hidden title
  bool hideButtons = false;
  bool toolbar = false;  // the empty "velk.titlebar" toolbar of "hiddenInset"
  bool panel = false;
  std::string_view className;  // "VeLkWindow" or "VeLkPanel"
  std::uint64_t collection = 0;
  std::int64_t level = kLevelNormal;
  std::optional<NSSize> minSize, maxSize;
  bool zoomDisabled = false;
};
windowStyle styleFor(const platform::WindowOptions& o);

// A frame from AppKit's coordinates to the framework's, given the height of
// the primary display, and back. Rounding is to the nearest, halves away
// from zero.
platform::Rect rectFromMac(const NSRect& r, double pivot);
NSRect rectToMac(const platform::Rect& r, double pivot);

// The material number of a vibrancy name; none for an unknown one.
std::optional<std::int64_t> vibrancyMaterial(std::string_view name);

// What the title-bar metrics are computed from.
struct titleBarInputs {
  bool hidden = false;  // a hidden title bar on a window with a frame
  bool closed = false;
  bool fullScreen = false;
  bool hideButtons = false;
  std::optional<platform::Point> custom;  // the buttons' custom position
  std::optional<NSRect> close, zoom;  // the buttons' frames, when they exist
  double frameHeight = 0;
  NSRect contentLayout;
};
platform::TitleBar titleBarMetrics(const titleBarInputs& in);

// The custom window-button layout: the title bar's height and each
// button's origin in it.
struct trafficLights {
  double height = 0;
  NSPoint origins[3];
};
trafficLights layoutButtons(platform::Point at, double close_height, double spacing);

// The collection behaviour after SetVisibleOnAllWorkspaces(on) on behaviour
// `b`; `auxiliary` records that full-screen none was swapped away, so that
// turning it off restores it exactly once.
std::uint64_t workspaceBehavior(std::uint64_t b, bool on, bool& auxiliary);

// The zoomed state to report after a resize: Maximized (true) or
// Unmaximized (false) when it changed from `flag`, which it updates; a
// full-screen window does not count as zoomed.
std::optional<bool> maximizedChange(bool zoomed, bool full_screen, bool& flag);

// The full-screen presentation options for a window that may have a
// toolbar: with an auto-hiding menu bar (4) in full screen (1024), a
// toolbar auto-hides too (2048).
std::uint64_t fullScreenPresentation(bool has_toolbar, std::uint64_t proposed);

// The double-click action the user default "AppleActionOnDoubleClick" names.
enum class titleBarAction { None, Minimize, Zoom };
titleBarAction doubleClickAction(std::optional<std::string_view> setting);

}  // namespace velk::darwin
