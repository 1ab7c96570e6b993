/*
 * Reads and writes the appearance settings as JSON. The Describe specialisation maps each field to
 * its key. LoadSettings lays a decoded file over DefaultSettings and then normalises the font
 * size. Save marshals the struct and writes it through base::ReplaceFile, while ConfigDir builds
 * on configHome to find the folder both take.
 */
#include "app/look/settings.h"

#include <algorithm>
#include <cstdlib>

#include "base/file.h"
#include "base/filepath.h"
#include "base/json.h"
#include "base/json_read.h"

template <>
struct base::json::Describe<app::look::Settings> {
  using T = app::look::Settings;
  // Keys are written in this order. kOmitEmpty drops empty font names and a zero size, while both
  // theme keys are always written, even when empty.
  static constexpr auto fields = std::tuple{
      F("theme", &T::Theme),
      F("theme-dark", &T::ThemeDark),
      F("font-ui", &T::FontUI, kOmitEmpty),
      F("font-name", &T::FontName, kOmitEmpty),
      F("font-mono", &T::FontMono, kOmitEmpty),
      F("font-size", &T::FontSize, kOmitEmpty),
  };
};

namespace app::look {

namespace {

constexpr const char* kFile = "appearance.json";

}  // namespace

Settings DefaultSettings() { return {.Theme = "轻灰", .ThemeDark = "轻灰·夜", .FontSize = 13}; }

std::string configHome() {
  const char* xdg = std::getenv("XDG_CONFIG_HOME");
  if (xdg && *xdg) return xdg;
  const char* home = std::getenv("HOME");
  if (!home || !*home) return "";
  return base::filepath::Join({home, ".config"});
}

std::string ConfigDir() {
  const std::string config = configHome();
  if (config.empty()) return "";
  return base::filepath::Join({config, "tavro-team"});
}

Settings LoadSettings(const std::string& dir) {
  Settings s = DefaultSettings();
  if (!dir.empty()) {
    if (base::Result<std::string> data = base::ReadFile(base::filepath::Join({dir, kFile}))) {
      // A file that does not decode still gives what it validly supplies.
      if (base::Result<base::json::Value> v = base::json::Parse(*data)) (void)base::json::Decode(*v, s);
    }
  }
  // A size of 0, a negative size or NaN fails the test and becomes 13; other sizes are clamped, so
  // 1 reads as 6 and 1e30 as 72.
  s.FontSize = s.FontSize > 0 ? std::clamp(s.FontSize, 6.0f, 72.0f) : 13;
  return s;
}

base::Error Settings::Save(const std::string& dir) const {
  if (dir.empty()) return base::Error::New("找不到用户的主目录");
  BASE_RETURN_IF_ERROR(base::MkdirAll(dir, 0755));
  // The added newline makes the file end with a line break, as the tests' expected texts show.
  return base::ReplaceFile(base::filepath::Join({dir, kFile}), base::json::MarshalIndent(*this) + "\n", 0644);
}

}  // namespace app::look
