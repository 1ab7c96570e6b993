/*
 * Reads and sets the application's appearance through AppKit. IsDark asks which of the light and
 * dark names best matches the application's effective appearance. Preferences reads the workspace
 * accessibility flags and the accent colour, and SetSource forces light or dark or clears any
 * forced appearance. Each of these runs its messages inside an autorelease pool, while the helpers
 * above them convert components and source names without AppKit.
 */
#include "velk/internal/darwin/theme.h"

#include <algorithm>
#include <array>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"

namespace velk::darwin {

// Clamps to 0..1 and rounds to the nearest value: 0.5 gives 127.5 + 0.5 = 128, anything below 0
// gives 0 and anything above 1 gives 255.
std::uint8_t accentComponent(double c) noexcept {
  return static_cast<std::uint8_t>(std::clamp(c, 0.0, 1.0) * 255 + 0.5);
}

// Alpha is always 255; the colour's own alpha is ignored.
platform::Color accentColor(double r, double g, double b) noexcept {
  return {accentComponent(r), accentComponent(g), accentComponent(b), 255};
}

// Any source other than dark or light, including an empty one, gives an empty name, which
// SetSource turns into no forced appearance.
std::string_view forcedAppearance(std::string_view source) noexcept {
  if (source == "dark") return kAppearanceDark;
  if (source == "light") return kAppearanceLight;
  return {};
}

bool theme::IsDark() {
  Binding& b = be_.binding();
  bool dark = false;
  withPool(b, [&] {
    Handle names[] = {nsString(b, kAppearanceLight), nsString(b, kAppearanceDark)};
    // best is whichever of the two names better fits the effective appearance, and only an exact
    // dark name counts as dark.
    Handle best = b.send(b.send(be_.app(), "effectiveAppearance"), "bestMatchFromAppearancesWithNames:",
                         nsArray(b, names));
    dark = goString(b, best) == kAppearanceDark;
  });
  return dark;
}

platform::Preferences theme::Preferences() {
  Binding& b = be_.binding();
  platform::Preferences p;
  withPool(b, [&] {
    Handle ws = b.send(b.cls("NSWorkspace"), "sharedWorkspace");
    p.ReduceMotion = b.sendBool(ws, "accessibilityDisplayShouldReduceMotion");
    p.ReduceTransparency = b.sendBool(ws, "accessibilityDisplayShouldReduceTransparency");
    p.HighContrast = b.sendBool(ws, "accessibilityDisplayShouldIncreaseContrast");
    // The accent colour is dynamic: resolve it for the application's own
    // appearance, then put the drawing appearance back.
    Class appearance = b.cls("NSAppearance");
    Handle saved = b.send(appearance, "currentAppearance");
    b.send(appearance, "setCurrentAppearance:", b.send(be_.app(), "effectiveAppearance"));
    Handle accent = b.send(b.send(b.cls("NSColor"), "controlAccentColor"), "colorUsingColorSpace:",
                           b.send(b.cls("NSColorSpace"), "sRGBColorSpace"));
    b.send(appearance, "setCurrentAppearance:", saved);
    // Without an sRGB conversion, Accent keeps its default while the accessibility flags are still
    // filled in.
    if (accent == 0) return;
    std::array<double, 4> c{};
    // The four components are written through pointers passed as plain integers.
    b.send(accent, "getRed:green:blue:alpha:", reinterpret_cast<uintptr_t>(&c[0]),
           reinterpret_cast<uintptr_t>(&c[1]), reinterpret_cast<uintptr_t>(&c[2]),
           reinterpret_cast<uintptr_t>(&c[3]));
    p.Accent = accentColor(c[0], c[1], c[2]);
  });
  return p;
}

void theme::SetSource(const std::string& source) {
  Binding& b = be_.binding();
  withPool(b, [&] {
    std::string_view name = forcedAppearance(source);
    Handle a = name.empty() ? 0 : b.send(b.cls("NSAppearance"), "appearanceNamed:", nsString(b, name));
    // Passing 0 clears the forced appearance, so the application follows the system appearance
    // again.
    b.send(be_.app(), "setAppearance:", a);
  });
}

}  // namespace velk::darwin
