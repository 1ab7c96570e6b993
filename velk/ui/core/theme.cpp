// Themes and system preferences: the built-in light and dark themes, and
// how the engine's default theme follows the system's accent colour,
// contrast and text size.
#include "velk/ui/core/theme.h"

#include <cmath>

#include "velk/ui/core/engine.h"

namespace velk::ui {

namespace {

// Mix targets for the accent shades, and the default accent text colour.
constexpr Color kWhite = RGBA(255, 255, 255), kBlack = RGBA(0, 0, 0);

}  // namespace

std::unique_ptr<Theme> LightTheme() {
  auto t = std::make_unique<Theme>();
  t->Dark = false;
  t->Background = Hex("#ffffff"), t->Surface = Hex("#f4f4f5"), t->SurfaceHover = Hex("#e9e9ec");
  t->SurfacePressed = Hex("#dddde1"), t->Border = Hex("#d9d9de"), t->Text = Hex("#18181b");
  t->TextMuted = Hex("#71717a"), t->Accent = Hex("#2563eb"), t->AccentHover = Hex("#1d4ed8");
  t->AccentPressed = Hex("#1e40af"), t->AccentText = Hex("#ffffff"), t->Danger = Hex("#dc2626");
  t->Warning = Hex("#d97706"), t->Success = Hex("#16a34a"), t->Selection = Hex("#2563eb40");
  t->Focus = Hex("#2563eb8c"), t->Scrollbar = Hex("#00000052");
  t->Radius = 6, t->Spacing = 4, t->FontSize = 13;
  return t;
}

std::unique_ptr<Theme> DarkTheme() {
  auto t = std::make_unique<Theme>();
  t->Dark = true;
  t->Background = Hex("#18181b"), t->Surface = Hex("#27272a"), t->SurfaceHover = Hex("#323236");
  t->SurfacePressed = Hex("#3c3c41"), t->Border = Hex("#3f3f46"), t->Text = Hex("#f4f4f5");
  t->TextMuted = Hex("#a1a1aa"), t->Accent = Hex("#3b82f6"), t->AccentHover = Hex("#60a5fa");
  t->AccentPressed = Hex("#2563eb"), t->AccentText = Hex("#ffffff"), t->Danger = Hex("#ef4444");
  t->Warning = Hex("#f59e0b"), t->Success = Hex("#22c55e"), t->Selection = Hex("#3b82f666");
  t->Focus = Hex("#60a5fa99"), t->Scrollbar = Hex("#ffffff59");
  t->Radius = 6, t->Spacing = 4, t->FontSize = 13;
  return t;
}

// Both fall back when the field is zero or negative; for example, Space(2) gives 8 with the
// fallback and 10 with Spacing 5.
float Theme::Space(float n) const { return n * (Spacing > 0 ? Spacing : 4); }
float Theme::Rem(float n) const { return n * (FontSize > 0 ? FontSize : 13); }

namespace detail {

// An accent with alpha 0 means no system accent and skips the whole accent block. Any other alpha
// is replaced by 255, so a translucent accent gives the same tokens as an opaque one.
void follow(Theme& t, const Preferences& p) {
  if (p.Accent.A != 0) {
    Color a = p.Accent.SRGB();
    a.A = 255;
    t.Accent = a;
    if (t.Dark) {
      t.AccentHover = a.Mix(kWhite, 0.2f);
      t.AccentPressed = a.Mix(kBlack, 0.15f);
      t.Selection = a.Alpha(0.4f);
      t.Focus = a.Mix(kWhite, 0.2f).Alpha(0.6f);
    } else {
      t.AccentHover = a.Mix(kBlack, 0.12f);
      t.AccentPressed = a.Mix(kBlack, 0.25f);
      t.Selection = a.Alpha(0.25f);
      t.Focus = a.Alpha(0.55f);
    }
    t.AccentText = kWhite;
    // Rec. 709 luma weights, with 0.5 added so the int cast rounds. For #ffd60a: 54.2 + 153.1 +
    // 0.7 + 0.5 = 208.5, which casts to 208, above 165, so the accent text turns dark.
    const float luma = 0.2126f * static_cast<float>(a.R) + 0.7152f * static_cast<float>(a.G) +
                       0.0722f * static_cast<float>(a.B) + 0.5f;
    if (static_cast<int>(luma) > 165) t.AccentText = Hex("#18181b");
  }
  // Border and muted text move toward the text colour, focus becomes opaque, and the scrollbar's
  // alpha is multiplied by 1.6. For the light theme's scrollbar, that is 82 × 1.6 ≈ 131.
  if (p.HighContrast) {
    t.Border = t.Border.Mix(t.Text, 0.45f);
    t.TextMuted = t.TextMuted.Mix(t.Text, 0.4f);
    t.Focus.A = 255;
    t.Scrollbar = t.Scrollbar.Alpha(1.6f);
  }
  // A scale of 1, or one that is not positive, leaves the size untouched.
  if (p.TextScale > 0 && p.TextScale != 1) {
    // A scale so large that the size overflows leaves the size alone: an
    // infinite size would reach the text layout's integer conversions.
    const float size = t.FontSize * p.TextScale;
    if (std::isfinite(size)) t.FontSize = size;
  }
}

// The accent keeps only its four 8-bit components. Every other scale value is clamped to 1, so
// follow always receives a usable factor.
Preferences preferencesOf(const platform::Preferences& p) {
  Preferences out;
  out.Accent = RGBA(p.Accent.R, p.Accent.G, p.Accent.B, p.Accent.A);
  out.ReduceMotion = p.ReduceMotion, out.HighContrast = p.HighContrast;
  out.TextScale = static_cast<float>(p.TextScale);
  // Not a number, not positive, or beyond float range: the normal size.
  if (!(out.TextScale > 0) || !std::isfinite(out.TextScale)) out.TextScale = 1;
  return out;
}

// Fetched from the host only while prefsKnown_ is false; a new fetch also marks the cached theme
// stale.
const Preferences& Engine::preferences() {
  if (!prefsKnown_) prefs_ = preferencesOf(host_.preferences()), prefsKnown_ = true, themeOK_ = false;
  return prefs_;
}

// The dark flag is also asked once and then cached; a theme is rebuilt only when themeOK_ is
// false, which either unknown flag forces.
const Theme& Engine::defaultTheme() {
  if (!darkKnown_) dark_ = host_.isDark(), darkKnown_ = true, themeOK_ = false;
  if (!prefsKnown_) themeOK_ = false;
  if (!themeOK_) {
    const Preferences& p = preferences();
    // A fresh built-in theme is copied into theme_ before follow adapts it, so adaptations never
    // pile up across rebuilds.
    theme_ = *(dark_ ? DarkTheme() : LightTheme());
    follow(theme_, p);
    themeOK_ = true;
  }
  return theme_;
}

}  // namespace detail

// Outside a build, building() yields no engine, and these accessors return empty defaults.
Preferences Context::Preferences() const {
  detail::Engine* e = building();
  return e ? e->preferences() : ui::Preferences{};
}

std::string Context::Locale() const {
  detail::Engine* e = building();
  return e ? e->lang() : std::string{};
}

i18n::Region Context::Region() const {
  // Not cached: every call asks the host.
  detail::Engine* e = building();
  return e ? e->host().region() : i18n::Region{};
}

}  // namespace velk::ui
