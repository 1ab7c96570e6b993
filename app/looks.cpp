// Theme application: the theme in force, chosen at the start of every frame,
// and the settings that choose it.
#include <utility>

#include "app/app.h"
#include "base/filepath.h"
#include "velk/plugins/terminal/theme.h"
#include "velk/ui/ui.h"

namespace app {

// The theme in force between frames. It starts as the first built-in, and applyTheme replaces it
// at each frame with a pointer either into the held catalog or into the built-ins.
const look::Theme* current = &look::Builtins()[0];
std::string monoFont = "monospace";
std::string nameFont;

namespace {

// The catalog `current` points into, kept while it is in force.
std::shared_ptr<const look::Catalog>& shownThemes() {
  // Holding a shared_ptr to the catalog here keeps the memory that `current` points into alive,
  // even after App's `themes` is replaced by another catalog.
  static std::shared_ptr<const look::Catalog> held;
  return held;
}

}  // namespace

void App::applyTheme(velk::ui::Context& c) {
  // The pass's theme is still the engine's default: the system appearance's.
  const velk::ui::Theme* pass = c.Theme();
  // With no pass theme, the appearance counts as light.
  dark = pass && pass->Dark;
  const std::string& wanted = dark ? set.ThemeDark : set.Theme;
  // The lookup is by the exact name. When there is no catalog or no such name, the theme falls
  // back to built-in 1 for dark or built-in 0 for light, and the settings keep the unknown name.
  const look::Theme* t = themes ? themes->Find(wanted) : nullptr;
  if (t) {
    if (shownThemes() != themes) shownThemes() = themes;
  } else {
    t = &look::Builtins()[dark ? 1 : 0];
  }
  current = t;
  // The precedence is the settings' font, then the theme's font, then "monospace". An empty string
  // at any step passes on to the next.
  monoFont = !set.FontMono.empty() ? set.FontMono : !t->FontMono.empty() ? t->FontMono : std::string_view("monospace");
  nameFont = !set.FontName.empty() ? set.FontName : t->FontName;

  frameTheme_ = t->UI;
  frameTheme_.Font = !set.FontUI.empty() ? set.FontUI : t->FontUI;
  const velk::ui::Preferences prefs = c.Preferences();
  if (prefs.HighContrast) {
    // These changes are made to the copy in frameTheme_, never to the catalog's theme. Border
    // moves 45% and muted text 40% towards the text colour.
    frameTheme_.Border = frameTheme_.Border.Mix(frameTheme_.Text, 0.45f);
    frameTheme_.TextMuted = frameTheme_.TextMuted.Mix(frameTheme_.Text, 0.40f);
  }
  // A scale of 1.25 turns 13 into 16.25. A scale of 0 or less, or exactly 1, leaves the size as it
  // is.
  if (prefs.TextScale > 0 && prefs.TextScale != 1) frameTheme_.FontSize *= prefs.TextScale;
  c.SetTheme(frameTheme_);

  // Only the theme name, the monospaced family and the font size decide a restyle, so a change of
  // the interface font touches no terminal.
  if (termLook.theme == t->Name && termLook.mono == monoFont && termLook.size == set.FontSize) return;
  termLook = {t->Name, monoFont, set.FontSize};
  const velk::terminal::Font font{.Family = monoFont, .Size = set.FontSize};
  for (velk::terminal::Terminal* term : terminals()) {
    if (restyle) restyle(term, t->Term, font);
  }
}

void App::setSettings(look::Settings s) {
  set = std::move(s);
  // The settings are assigned before the save, so they take effect even when saving fails. A
  // failure only sets `notice` and `failed`.
  if (base::Error err = set.Save(cfg)) {
    notice = "无法保存外观设置：" + err.Text();
    failed = true;
  }
}

std::vector<velk::terminal::Terminal*> App::terminals() const {
  std::vector<velk::terminal::Terminal*> out;
  out.reserve(terms.size() + 1);
  for (const auto& t : terms) out.push_back(t.get());
  // The attached terminal is counted only while it is open and has a terminal.
  if (attached && !attached->closed && attached->term) out.push_back(attached->term.get());
  return out;
}

}  // namespace app
