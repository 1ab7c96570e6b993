// The application's appearance: dark or light, the system's accent colour
// and accessibility display options, and the appearance forced by the
// program's theme source. Main thread only.
#pragma once

#include <cstdint>
#include <string>

#include "velk/internal/darwin/darwin.h"
#include "velk/internal/platform/app.h"

namespace velk::darwin {

class Backend;

inline constexpr std::string_view kAppearanceLight = "NSAppearanceNameAqua";
inline constexpr std::string_view kAppearanceDark = "NSAppearanceNameDarkAqua";

// An sRGB component of the accent colour as a byte: clamped to 0..1, times
// 255, plus a half, truncated.
std::uint8_t accentComponent(double c) noexcept;
// The accent colour of three components, opaque (the colour's own alpha is
// not used).
platform::Color accentColor(double r, double g, double b) noexcept;
// The appearance a theme source forces: "dark" and "light" name theirs;
// any other text follows the system ("").
std::string_view forcedAppearance(std::string_view source) noexcept;

class theme final : public platform::Theme {
 public:
  explicit theme(Backend& be) : be_(be) {}
  platform::FontRendering FontRendering() override { return {}; }
  bool IsDark() override;
  platform::Preferences Preferences() override;
  void SetSource(const std::string& source) override;
  std::string UIFont() override { return {}; }

 private:
  Backend& be_;
};

}  // namespace velk::darwin
