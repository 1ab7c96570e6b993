/*
 * Implements the Linux services of the platform layer on top of GTK and GIO. ThemeService reads
 * dark mode, preferences, UI font and font rendering from the default GtkSettings on each query,
 * and once watch has connected to the notify signals in kWatched it forwards each change to the
 * handler's ThemeChanged. ShellService opens URLs and paths and trashes files through GIO.
 * NetworkService answers from GIO's default network monitor and, once Watch has run, reports each
 * network-changed signal. AppControllerService passes most calls to a base controller and answers
 * the rest as unsupported or with neutral values.
 */
#include "velk/internal/gtk/services.h"

#include <cctype>

#include <fmt/format.h>
#include <gio/gio.h>
#include <gtk/gtk.h>

#include "base/strings.h"
#include "velk/internal/freedesktop/freedesktop.h"
#include "velk/internal/secretstore/secretstore.h"

namespace velk::gtk {

namespace {

// The settings whose change is a change of the appearance.
constexpr const char* kWatched[] = {
    "notify::gtk-application-prefer-dark-theme", "notify::gtk-theme-name", "notify::gtk-enable-animations",
    "notify::gtk-xft-dpi", "notify::gtk-font-name", "notify::gtk-xft-antialias", "notify::gtk-xft-hinting",
    "notify::gtk-xft-hintstyle", "notify::gtk-xft-rgba",
};

// Reads a string property. GLib hands back a newly allocated copy, which is freed once it has been
// copied into the std::string; an unset (null) value becomes the empty string.
std::string stringSetting(GtkSettings* settings, const char* name) {
  gchar* value = nullptr;
  g_object_get(settings, name, &value, nullptr);
  std::string out = value ? value : "";
  g_free(value);
  return out;
}

// Reads an int property such as gtk-xft-dpi or gtk-xft-antialias, whose value may be -1 for the
// system default.
int intSetting(GtkSettings* settings, const char* name) {
  gint value = 0;
  g_object_get(settings, name, &value, nullptr);
  return value;
}

// Converts a gboolean to bool by comparing with FALSE, so any non-zero value counts as true.
bool boolSetting(GtkSettings* settings, const char* name) {
  gboolean value = FALSE;
  g_object_get(settings, name, &value, nullptr);
  return value != FALSE;
}

// Lowercases through unsigned char, because passing a negative char to std::tolower is undefined
// behaviour.
std::string lower(std::string s) {
  for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return s;
}

// Maps a 0..1 colour component to 0..255, clamping first and rounding by adding 0.5. For example,
// 1.0 gives 255, 0.5 gives 128 (127.5 + 0.5), and -0.2 gives 0.
std::uint8_t channel(double v) { return static_cast<std::uint8_t>(std::clamp(v, 0.0, 1.0) * 255.0 + 0.5); }

}  // namespace

// Wraps platform::Unsupported(), so callers can still match the error with base::Is, while the
// message names the operation.
base::Error unsupported(const std::string& what) {
  return base::Wrapf(platform::Unsupported(), "velk: {} is not supported on Linux: {}", what,
                     platform::Unsupported().Text());
}

// The appearance.

ThemeService::ThemeService() = default;

// Disconnects every handler connected with this object as data, so no settings signal reaches a
// destroyed ThemeService.
ThemeService::~ThemeService() {
  if (settings_) g_signal_handlers_disconnect_by_data(settings_, this);
}

// The handler is replaced on every call, but signals are connected only on the first call that
// finds default settings. Later calls return early because settings_ is set, so a change is never
// reported twice. With no default GtkSettings nothing is connected, and a later call can try
// again.
void ThemeService::watch(platform::AppHandler& handler) {
  handler_ = &handler;
  GtkSettings* settings = gtk_settings_get_default();
  if (!settings || settings_) return;
  settings_ = settings;
  for (const char* signal : kWatched) {
    // The unary + turns the capture-free lambda into a plain function pointer, as GCallback needs.
    // It reads handler_ when the signal fires, so it always reaches the latest handler given to
    // watch.
    g_signal_connect_data(settings, signal, reinterpret_cast<GCallback>(+[](GObject*, GParamSpec*, gpointer data) {
                            auto* self = static_cast<ThemeService*>(data);
                            if (self->handler_) self->handler_->ThemeChanged();
                          }),
                          this, nullptr, GConnectFlags(0));
  }
}

// A forced source of "dark" or "light" wins. Any other source falls back to GTK: either the
// prefer-dark flag, or a theme name ending in "-dark" in any letter case, so "Adwaita-Dark" counts
// as dark.
bool ThemeService::IsDark() {
  if (source_ == "dark") return true;
  if (source_ == "light") return false;
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return false;
  return boolSetting(s, "gtk-application-prefer-dark-theme") ||
         lower(stringSetting(s, "gtk-theme-name")).ends_with("-dark");
}

platform::Preferences ThemeService::Preferences() {
  platform::Preferences p;
  GtkSettings* s = gtk_settings_get_default();
  // Without default settings, every field keeps its default value.
  if (!s) return p;
  // The accent: the theme's colour of selections.
  GtkStyleContext* style = gtk_style_context_new();
  gtk_style_context_set_screen(style, gdk_screen_get_default());
  GdkRGBA accent;
  // Accent keeps its default when the theme defines no theme_selected_bg_color.
  if (gtk_style_context_lookup_color(style, "theme_selected_bg_color", &accent)) {
    p.Accent = {channel(accent.red), channel(accent.green), channel(accent.blue), channel(accent.alpha)};
  }
  // The style context was created above, so it is released whether or not the colour was found.
  g_object_unref(style);
  p.ReduceMotion = !boolSetting(s, "gtk-enable-animations");
  // Any theme name that contains "highcontrast" after lowercasing, such as "HighContrast", marks
  // high contrast.
  p.HighContrast = lower(stringSetting(s, "gtk-theme-name")).find("highcontrast") != std::string::npos;
  // 1024ths of a dot per inch; 96 is the unscaled size.
  int dpi = intSetting(s, "gtk-xft-dpi");
  // For example, 147456 (96·1024·1.5) gives a scale of 1.5. A non-positive value leaves the scale
  // at 0.
  p.TextScale = dpi > 0 ? dpi / 1024.0 / 96.0 : 0;
  return p;
}

// Returns only the family of the font description, so "DejaVu Sans Bold 13" yields "DejaVu Sans".
// The result is empty when there are no settings, no font name or no family.
std::string ThemeService::UIFont() {
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return {};
  std::string name = stringSetting(s, "gtk-font-name");
  if (name.empty()) return {};
  PangoFontDescription* d = pango_font_description_from_string(name.c_str());
  const char* family = pango_font_description_get_family(d);
  std::string out = family ? family : "";
  pango_font_description_free(d);
  return out;
}

// Each field left empty means the system default; it is filled only from an explicit Xft setting.
platform::FontRendering ThemeService::FontRendering() {
  platform::FontRendering r;
  GtkSettings* s = gtk_settings_get_default();
  if (!s) return r;
  std::string rgba = stringSetting(s, "gtk-xft-rgba");
  // -1 is the system's default: left empty.
  switch (intSetting(s, "gtk-xft-antialias")) {
    case 0: r.Antialias = "none"; break;
    // Antialiasing on becomes "subpixel" only when a subpixel order other than "none" is set;
    // otherwise it is "grayscale".
    case 1: r.Antialias = rgba.empty() || rgba == "none" ? "grayscale" : "subpixel"; break;
    default: break;
  }
  switch (intSetting(s, "gtk-xft-hinting")) {
    case 0: r.Hinting = "none"; break;
    // With hinting on, the hint style string is passed through unchanged, for example
    // "hintslight".
    case 1: r.Hinting = stringSetting(s, "gtk-xft-hintstyle"); break;
    default: break;
  }
  // The subpixel order is copied unless it is "none"; an empty rgba stays empty.
  if (rgba != "none") r.Subpixels = rgba;
  return r;
}

// The desktop shell.

namespace {

class ShellService final : public platform::Shell {
 public:
  void Beep() override {
    if (GdkDisplay* d = gdk_display_get_default()) gdk_display_beep(d);
  }
  base::Result<platform::Bytes> FileIcon(const std::string&, std::int64_t) override {
    return std::unexpected(unsupported("FileIcon"));
  }
  base::Error OpenApplication(const std::string&) override { return unsupported("OpenApplication"); }

  base::Error OpenExternal(const std::string& url) override {
    // A URL names its scheme; GLib's parser checks the rest.
    if (!g_uri_peek_scheme(url.c_str()) || !g_uri_is_valid(url.c_str(), G_URI_FLAGS_NONE, nullptr)) {
      return base::Errorf("velk: invalid URL {}", base::Quote(url));
    }
    // The URL serves both as the thing launched and as the text shown in the error.
    return launch(url, url);
  }

  // Converts the path to a file URI first. g_filename_to_uri fails on a relative path, and that
  // failure is reported as an invalid URL naming the path.
  base::Error OpenPath(const std::string& path) override {
    gchar* uri = g_filename_to_uri(path.c_str(), nullptr, nullptr);
    if (!uri) return base::Errorf("velk: invalid URL {}", base::Quote(path));
    std::string u = uri;
    g_free(uri);
    return launch(u, path);
  }

  // Opens the folder that contains the item rather than selecting the item itself. Any error from
  // OpenPath is dropped, since this method returns nothing.
  void ShowItemInFolder(const std::string& path) override {
    // The folder that holds the item, opened in the file manager.
    gchar* dir = g_path_get_dirname(path.c_str());
    (void)OpenPath(dir);
    g_free(dir);
  }

  // On failure, GIO's message is appended to the error, or "unknown error" if GIO set none.
  base::Error TrashItem(const std::string& path) override {
    GFile* file = g_file_new_for_path(path.c_str());
    GError* error = nullptr;
    bool ok = g_file_trash(file, nullptr, &error) != FALSE;
    g_object_unref(file);
    if (ok) return {};
    std::string message = error ? error->message : "unknown error";
    if (error) g_error_free(error);
    return base::Errorf("velk: cannot move {} to the trash: {}", base::Quote(path), message);
  }

 private:
  // Launches the default application for the URI. GIO's own error is freed and replaced by a
  // message naming `shown`, so OpenPath reports the path rather than its file URI.
  static base::Error launch(const std::string& uri, const std::string& shown) {
    GError* error = nullptr;
    bool ok = g_app_info_launch_default_for_uri(uri.c_str(), nullptr, &error) != FALSE;
    if (error) g_error_free(error);
    if (!ok) return base::Errorf("velk: no application can open {}", base::Quote(shown));
    return {};
  }
};

// What Linux has no place for answers unsupported; the rest is the base's.
class AppControllerService final : public platform::AppController {
 public:
  // Keeps a reference to base, which must outlive this controller.
  explicit AppControllerService(platform::AppController& base) : base_(base) {}

  void Activate() override { base_.Activate(); }
  base::Error AddRecentDocument(const std::string&) override { return unsupported("AddRecentDocument"); }
  void AllowForeground() override { base_.AllowForeground(); }
  // Badge, bounce and dock-menu calls are no-ops with neutral answers (an empty badge, bounce id
  // 0) rather than errors.
  std::string Badge() override { return {}; }
  std::int64_t Bounce(bool) override { return 0; }
  void CancelBounce(std::int64_t) override {}
  void ClearBrowsingData(platform::ErrorCallback callback) override { base_.ClearBrowsingData(std::move(callback)); }
  void ClearCookies(platform::ErrorCallback callback) override { base_.ClearCookies(std::move(callback)); }
  base::Error ClearRecentDocuments() override { return unsupported("ClearRecentDocuments"); }
  void DeleteCookie(const platform::CookieKey& key, platform::ErrorCallback callback) override {
    base_.DeleteCookie(key, std::move(callback));
  }
  void Hide() override { base_.Hide(); }
  bool IsHidden() override { return base_.IsHidden(); }
  // Queries about schemes and login items answer false rather than unsupported, so callers need no
  // error path.
  bool IsURLSchemeRegistered(const std::string&, const std::string&, const std::string&) override { return false; }
  void ListCookies(const std::string& url,
                   std::function<void(std::vector<platform::Cookie>, base::Error)> callback) override {
    base_.ListCookies(url, std::move(callback));
  }
  bool OpenAtLogin(const std::string&, const std::string&, const std::string&) override { return false; }
  bool OpenedAtLogin() override { return base_.OpenedAtLogin(); }
  std::optional<platform::PackageInfo> Package() override { return base_.Package(); }
  // Languages and region come from the freedesktop helpers, not from the base controller.
  std::vector<std::string> PreferredLanguages() override { return freedesktop::PreferredLanguages(); }
  platform::Region Region() override { return freedesktop::Region(); }
  base::Error RegisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return unsupported("RegisterURLScheme");
  }
  // The desktop keeps no per-application language: the runtime keeps its own file.
  bool SaveLocale(const std::string&) override { return false; }
  // Nothing is ever saved, so no locale is ever returned.
  std::optional<std::string> SavedLocale() override { return std::nullopt; }
  void SetActivationPolicy(const std::string& policy) override { base_.SetActivationPolicy(policy); }
  void SetBadge(const std::string&) override {}
  void SetCookie(const platform::Cookie& cookie, platform::ErrorCallback callback) override {
    base_.SetCookie(cookie, std::move(callback));
  }
  base::Error SetDockIcon(std::span<const std::uint8_t>) override { return unsupported("SetDockIcon"); }
  void SetDockMenu(const platform::Menu&) override {}
  base::Error SetJumpList(const platform::JumpList&) override { return unsupported("SetJumpList"); }
  void SetLanguages(const std::vector<std::string>& languages, bool right_to_left) override {
    base_.SetLanguages(languages, right_to_left);
  }
  base::Error SetOpenAtLogin(bool, const std::string&, const std::string&, const std::string&) override {
    return unsupported("SetOpenAtLogin");
  }
  void ShowAboutPanel(const platform::AboutPanelOptions& options) override { base_.ShowAboutPanel(options); }
  void Unhide() override { base_.Unhide(); }
  base::Error UnregisterURLScheme(const std::string&, const std::string&, const std::string&) override {
    return unsupported("UnregisterURLScheme");
  }

 private:
  platform::AppController& base_;
};

}  // namespace

// Each call returns a new shell; ShellService holds no state.
std::unique_ptr<platform::Shell> newShell() { return std::make_unique<ShellService>(); }

// Secrets: the user's private secret file, in place of a keychain.
std::unique_ptr<platform::Secrets> newSecrets() {
  // Secrets are kept in a file store rooted at secretstore::DefaultDir().
  return std::make_unique<secretstore::Store>(secretstore::DefaultDir());
}

// The network.

NetworkService::~NetworkService() {
  // monitor_ is set only once Watch has connected, so there is something to disconnect only in
  // that case.
  if (monitor_) g_signal_handlers_disconnect_by_data(monitor_, this);
}

// Reads availability and metering from the default monitor on every call. With no monitor, the
// status is default-constructed.
platform::NetworkStatus NetworkService::Status() {
  GNetworkMonitor* m = g_network_monitor_get_default();
  if (!m) return {};
  return {g_network_monitor_get_network_available(m) != FALSE, g_network_monitor_get_network_metered(m) != FALSE};
}

// Connects only once. The first call that finds a monitor stores it, and later calls return early,
// so each change is reported once. Reports reach a handler only after setHandler, and the status
// sent is read afresh by Status() rather than taken from the signal's argument.
void NetworkService::Watch() {
  GNetworkMonitor* m = g_network_monitor_get_default();
  if (!m || monitor_) return;
  monitor_ = m;
  auto changed = +[](GNetworkMonitor*, gboolean, gpointer data) {
    auto* self = static_cast<NetworkService*>(data);
    if (self->handler_) self->handler_->NetworkChanged(self->Status());
  };
  g_signal_connect_data(m, "network-changed", reinterpret_cast<GCallback>(changed), this, nullptr, GConnectFlags(0));
}

// Wraps base by reference; base must outlive the returned controller.
std::unique_ptr<platform::AppController> newAppController(platform::AppController& base) {
  return std::make_unique<AppControllerService>(base);
}

}  // namespace velk::gtk
