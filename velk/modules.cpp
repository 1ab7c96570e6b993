/*
 * Holds the process-wide modules for shell, theme, global shortcuts, notifications, power, network
 * and clipboard. Each one sends backend work to the main thread through onMain and keeps its own
 * state under a module mutex. Calls that go through onMain start as ErrLoopStopped and keep that
 * value unless the main-thread step runs. The theme section also converts preferences to and from
 * JSON and parses hex and rgb() colour text. Each module is a leaked singleton returned by its
 * accessor at the end.
 */
#include "velk/modules.h"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <tuple>

#include <fast_float/fast_float.h>

#include "base/crypto.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/strings.h"
#include "velk/app.h"
#include "velk/internal/platform/app.h"
#include "velk/mainthread.h"
#include "velk/window.h"

namespace velk {

namespace {

// Indexed by a 5-bit value, one character per random byte.
constexpr std::string_view kBase32 = "ABCDEFGHIJKLMNOPQRSTUVWXYZ234567";

// The JSON form of ThemePreferences.
struct PrefsWire {
  // Absent in the JSON when the accent is fully transparent.
  std::optional<std::string> Accent;
  bool ReduceMotion = false;
  bool ReduceTransparency = false;
  bool HighContrast = false;
  double TextScale = 0;
};

}  // namespace

}  // namespace velk

template <>
struct base::json::Describe<velk::PrefsWire> {
  static constexpr auto fields = std::tuple{
      base::json::F("accent", &velk::PrefsWire::Accent),
      base::json::F("reduceMotion", &velk::PrefsWire::ReduceMotion),
      base::json::F("reduceTransparency", &velk::PrefsWire::ReduceTransparency),
      base::json::F("highContrast", &velk::PrefsWire::HighContrast),
      base::json::F("textScale", &velk::PrefsWire::TextScale)};
};

namespace velk {

namespace {

// Six hex digits when opaque, eight otherwise; example: {255, 0, 0, 128} gives "#ff000080".
std::string colorHex(const platform::Color& c) {
  if (c.A == 255) return fmt::format("#{:02x}{:02x}{:02x}", c.R, c.G, c.B);
  return fmt::format("#{:02x}{:02x}{:02x}{:02x}", c.R, c.G, c.B, c.A);
}

// Returns -1 for a non-hex character, which parseColor rejects.
int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// A decimal number as Go's ParseFloat reads one (an optional sign, digits,
// a fraction and an exponent), with no locale; not-a-number and the
// infinities are refused: they are no colour.
std::optional<double> parseNumber(std::string_view s) {
  // A leading plus is stripped here, so "+5" reads as 5, while "+" alone leaves nothing and is
  // refused.
  if (s.starts_with('+')) s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  double v = 0;
  auto [ptr, ec] = fast_float::from_chars(s.data(), s.data() + s.size(), v, fast_float::chars_format::general);
  // The whole text must be consumed, so "12px" is refused rather than read as 12.
  if (ec != std::errc() || ptr != s.data() + s.size() || !std::isfinite(v)) return std::nullopt;
  return v;
}

// Limited to 0..255, halves away from zero.
std::uint8_t channel(double v) {
  v = std::round(std::clamp(v, 0.0, 255.0));
  return static_cast<std::uint8_t>(v);
}

// Keeps each shown notification alive under its ID, so a click reported later can still reach its
// listeners.
struct NotificationRegistry {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<Notification>> shown;
};

NotificationRegistry& notifications() {
  static NotificationRegistry* r = new NotificationRegistry();
  return *r;
}

// Once set, clipboardOnMain skips every clipboard operation.
std::atomic<bool> clipboard_closed{false};

}  // namespace

// Checks only on the main thread, and only before App.Run has initialised the backend; on other
// threads it does nothing.
void requireRunning(std::string_view operation) {
  if (isMainThread() && !App.initialized) {
    base::Misusef("velk: {} called before App.Run; call it once the application is ready (App.WhenReady)", operation);
  }
}

// ---- Shell -------------------------------------------------------------------

base::Error ShellModule::OpenExternal(const std::string& url) {
  // Returns the backend's error, or ErrLoopStopped if the main-thread step never ran.
  requireRunning("Shell.OpenExternal");
  base::Error err = ErrLoopStopped;
  onMain([&] { err = backend().Shell().OpenExternal(url); });
  return err;
}

base::Error ShellModule::OpenPath(const std::string& path) {
  requireRunning("Shell.OpenPath");
  base::Error err = ErrLoopStopped;
  onMain([&] { err = backend().Shell().OpenPath(path); });
  return err;
}

// ---- Theme -------------------------------------------------------------------

std::string MarshalThemePreferences(const ThemePreferences& prefs) {
  // An accent with alpha 0 is left out, so unmarshalling that JSON leaves Accent at its default.
  PrefsWire w;
  if (prefs.Accent.A != 0) w.Accent = colorHex(prefs.Accent);
  w.ReduceMotion = prefs.ReduceMotion;
  w.ReduceTransparency = prefs.ReduceTransparency;
  w.HighContrast = prefs.HighContrast;
  w.TextScale = prefs.TextScale;
  return base::json::Marshal(w);
}

// out is written only after every field, including the accent colour, has parsed; on any error it
// is left untouched.
base::Error UnmarshalThemePreferences(std::string_view data, ThemePreferences& out) {
  PrefsWire w;
  BASE_RETURN_IF_ERROR(base::json::Unmarshal(data, w));
  ThemePreferences p;
  if (w.Accent) p.Accent = BASE_TRY(parseColor(*w.Accent));
  p.ReduceMotion = w.ReduceMotion;
  p.ReduceTransparency = w.ReduceTransparency;
  p.HighContrast = w.HighContrast;
  p.TextScale = w.TextScale;
  out = p;
  return {};
}

// A percentage maps 0..100 onto 0..255; a plain alpha is a fraction of 255; other plain values are
// taken as 0..255. Examples: "50%" gives 127.5, which rounds to 128; alpha "0.5" gives 128; "300"
// clamps to 255.
base::Result<std::uint8_t> colorComponent(std::string_view text, bool alpha) {
  bool percent = text.ends_with('%');
  if (percent) text.remove_suffix(1);
  std::optional<double> v = parseNumber(text);
  if (!v) return std::unexpected(base::Errorf("velk: invalid color component {}", base::Quote(text)));
  double x = *v;
  if (percent) {
    x = 255 * (x / 100);
  } else if (alpha) {
    x = 255 * x;
  }
  return channel(x);
}

// Accepts "transparent", #rgb, #rgba, #rrggbb, #rrggbbaa and rgb( or rgba( with three or four
// parts. Case and surrounding space are ignored.
base::Result<platform::Color> parseColor(std::string_view text) {
  std::string s = base::ToLower(base::TrimSpace(text));
  auto invalid = [&] { return std::unexpected(base::Errorf("velk: invalid color {}", base::Quote(s))); };
  if (s == "transparent") return platform::Color{0, 0, 0, 0};
  if (s.starts_with('#')) {
    std::string hex = s.substr(1);
    // Shorthand doubles each digit. Example: "#1a2" becomes "11aa22", then "11aa22ff", which gives
    // R 17, G 170, B 34, A 255.
    if (hex.size() == 3 || hex.size() == 4) {
      std::string twice;
      for (char c : hex) twice += {c, c};
      hex = twice;
    }
    if (hex.size() == 6) {
      hex += "ff";
    }
    if (hex.size() != 8) return invalid();
    std::uint32_t v = 0;
    // The eight digits build one 32-bit value, which is then split into R, G, B and A from the top
    // byte down.
    for (char c : hex) {
      int d = hexValue(c);
      if (d < 0) return invalid();
      v = v << 4 | static_cast<std::uint32_t>(d);
    }
    return platform::Color{static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                           static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  }
  if (!s.starts_with("rgb")) return invalid();
  size_t open = s.find('(');
  size_t close = s.rfind(')');
  // The last ')' closes the body, and text after it is ignored.
  if (open == std::string::npos || close == std::string::npos || close < open) return invalid();
  std::vector<std::string_view> parts;
  std::string_view body = std::string_view(s).substr(open + 1, close - open - 1);
  size_t start = 0;
  // Commas, spaces and slashes all separate parts, and empty runs are dropped. Example: "10, 20,
  // 30 / 50%" gives four parts, the last being alpha.
  for (size_t i = 0; i <= body.size(); ++i) {
    if (i == body.size() || body[i] == ',' || body[i] == ' ' || body[i] == '/') {
      if (i > start) parts.push_back(body.substr(start, i - start));
      start = i + 1;
    }
  }
  if (parts.size() != 3 && parts.size() != 4) return invalid();
  // Alpha stays 255 when only three parts are given.
  platform::Color c{0, 0, 0, 255};
  std::uint8_t* channels[] = {&c.R, &c.G, &c.B, &c.A};
  for (size_t i = 0; i < parts.size(); ++i) {
    base::Result<std::uint8_t> v = colorComponent(parts[i], i == 3);
    // A bad component is reported as an invalid colour, with the whole text quoted.
    if (!v) return invalid();
    *channels[i] = *v;
  }
  return c;
}

// An empty source is stored as "system". The lock is released before the main-thread step, which
// reads the source again through apply.
void ThemeModule::SetSource(ThemeSource source) {
  {
    std::lock_guard lock(mu_);
    source_ = source.empty() ? ThemeSource("system") : std::move(source);
  }
  onMain([this] {
    // Before Run the source is only recorded; Run applies it.
    if (!App.initialized) return;
    apply();
    updateBackgrounds();
    contentThemeChanged();
  });
}

// Reports "system" while no source has been stored.
ThemeSource ThemeModule::Source() const {
  std::lock_guard lock(mu_);
  return source_.empty() ? ThemeSource("system") : source_;
}

// Sends nothing to the backend until a source has been stored.
void ThemeModule::apply() {
  ThemeSource source;
  {
    std::lock_guard lock(mu_);
    source = source_;
  }
  if (!source.empty()) backend().Theme().SetSource(source);
}

// Asks the backend only when the cache has been invalidated; a text scale of 0 or below is read as
// 1.0.
ThemePreferences ThemeModule::preferences() {
  if (!prefs_ok_) {
    platform::Preferences p = backend().Theme().Preferences();
    prefs_ = ThemePreferences{p.Accent, p.ReduceMotion, p.ReduceTransparency, p.HighContrast,
                              p.TextScale <= 0 ? 1.0 : p.TextScale};
    prefs_ok_ = true;
  }
  return prefs_;
}

// The cache is cleared before the listeners fire, so a listener that reads preferences gets the
// new values.
void ThemeModule::themeChanged() {
  prefs_ok_ = false;
  on_updated_.Fire();
}

// Backgrounds and content are updated before the module's listeners fire, and the preferences are
// sent last.
void themeChangedFromSystem() {
  updateBackgrounds();
  contentThemeChanged();
  themeModule().themeChanged();
  sendPreferences();
}

// ---- Global shortcuts ------------------------------------------------------------

base::Result<std::int64_t> GlobalShortcutModule::Register(const std::string& accelerator, std::function<void()> fn) {
  // Ids start at 1 and are never reused. The callback is stored before the backend is asked and is
  // removed again if registration fails, including when the loop has stopped.
  std::int64_t id = 0;
  {
    std::lock_guard lock(mu_);
    id = ++next_;
    fns_[id] = std::move(fn);
  }
  base::Error err = ErrLoopStopped;
  onMain([&] { err = backend().RegisterHotkey(id, accelerator); });
  if (err) {
    std::lock_guard lock(mu_);
    fns_.erase(id);
    return std::unexpected(err);
  }
  return id;
}

// An unknown id, or one already unregistered, sends nothing to the backend.
void GlobalShortcutModule::Unregister(std::int64_t id) {
  {
    std::lock_guard lock(mu_);
    if (fns_.erase(id) == 0) return;
  }
  onMain([id] { backend().UnregisterHotkey(id); });
}

// The callback is copied and run outside the lock, so it may itself register or unregister
// shortcuts.
void GlobalShortcutModule::pressed(std::int64_t id) {
  std::function<void()> fn;
  {
    std::lock_guard lock(mu_);
    auto it = fns_.find(id);
    if (it == fns_.end()) return;
    fn = it->second;
  }
  if (fn) fn();
}

// ---- Notifications -----------------------------------------------------------------

std::string randomBase32(size_t n) {
  // Example: 26 characters carry 5 random bits each, 130 bits in all.
  std::string bytes(n, '\0');
  base::RandomBytes(bytes.data(), n);
  std::string out(n, '\0');
  // 256 is a multiple of 32, so the low five bits are uniform.
  for (size_t i = 0; i < n; ++i) out[i] = kBase32[static_cast<unsigned char>(bytes[i]) & 31u];
  return out;
}


// Without a program ID, the notification gets "velk-" followed by 26 random characters.
std::shared_ptr<Notification> NewNotification(NotificationOptions options) {
  std::shared_ptr<Notification> n(new Notification());
  n->id_ = options.ID.empty() ? "velk-" + randomBase32(26) : options.ID;
  if (options.Sender) {
    // A sender is shown by name; without one of its own it takes the title.
    if (options.Sender->Name.empty()) options.Sender->Name = options.Title;
    // Having a sender enables notification senders in the backend at creation, before Show is
    // called.
    backend().EnableNotificationSenders();
  }
  n->opts_ = std::move(options);
  return n;
}

// The notification is registered before the backend is asked, so an early click finds it. Show
// waits for the backend's result. On failure the entry is removed only if this call added it and
// it still holds this object.
base::Error Notification::Show() {
  requireRunning("Notification.Show");
  std::shared_ptr<Notification> self = shared_from_this();
  bool existed = false;
  {
    NotificationRegistry& r = notifications();
    std::lock_guard lock(r.mu);
    existed = r.shown.contains(id_);
    r.shown[id_] = self;
  }
  // The queue is shared with the backend callback, so delivery has somewhere to go whenever the
  // callback runs.
  auto results = std::make_shared<ResultQueue<base::Error>>();
  bool asked = false;
  onMain([&] {
    platform::Notification pn;
    pn.ID = id_;
    pn.Title = opts_.Title;
    pn.Subtitle = opts_.Subtitle;
    pn.Body = opts_.Body;
    pn.Silent = opts_.Silent;
    pn.Group = opts_.Group;
    if (opts_.Sender) pn.Sender = platform::NotificationSender{opts_.Sender->ID, opts_.Sender->Name, opts_.Sender->Avatar};
    asked = true;
    backend().ShowNotification(pn, [results](base::Error err) { deliver(*results, std::move(err)); });
  });
  base::Error err = asked ? await(*results) : ErrLoopStopped;
  if (err && !existed) {
    NotificationRegistry& r = notifications();
    std::lock_guard lock(r.mu);
    auto it = r.shown.find(id_);
    if (it != r.shown.end() && it->second == self) r.shown.erase(it);
  }
  return err;
}

// The notification's own click listeners fire first, then the application-wide listeners, which
// also fire for IDs not in the registry.
void notificationClicked(const std::string& id) {
  if (std::shared_ptr<Notification> n = registeredNotification(id)) n->on_click_.Fire();
  App.onNotificationClick.Fire(id);
}

std::shared_ptr<Notification> registeredNotification(const std::string& id) {
  NotificationRegistry& r = notifications();
  std::lock_guard lock(r.mu);
  auto it = r.shown.find(id);
  return it == r.shown.end() ? nullptr : it->second;
}

// ---- Power ---------------------------------------------------------------------------

Remover PowerModule::add(Listeners<>& list, std::function<void()> fn) {
  // Only the first listener makes the backend start watching, and that call is deferred until the
  // application is ready.
  Remover remove = list.Add(std::move(fn));
  bool was = false;
  {
    std::lock_guard lock(mu_);
    was = watching_;
    watching_ = true;
  }
  // The system reports power events only once asked; ask once, when ready.
  if (!was) App.WhenReady([] { backend().Power().Watch(); });
  return remove;
}

// Names other than these four are ignored.
void PowerModule::event(const std::string& name) {
  if (name == "suspend") suspend_.Fire();
  else if (name == "resume") resume_.Fire();
  else if (name == "lock-screen") lock_screen_.Fire();
  else if (name == "unlock-screen") unlock_screen_.Fire();
}

// ---- Network --------------------------------------------------------------------------

NetworkStatus NetworkModule::Status() const {
  std::lock_guard lock(mu_);
  return last_;
}

// Every status is stored, but listeners fire only when Online or Metered changed; changes to any
// other field of the status fire nothing.
void NetworkModule::changed(const NetworkStatus& status) {
  bool differs = false;
  {
    std::lock_guard lock(mu_);
    differs = last_.Online != status.Online || last_.Metered != status.Metered;
    last_ = status;
  }
  if (differs) on_change_.Fire(status);
}

// ---- Clipboard ---------------------------------------------------------------------------

base::Error clipboardOnMain(const std::function<base::Error()>& op) {
  // After markClipboardClosed the operation is skipped and ErrLoopStopped is returned. The acquire
  // load pairs with the release store there.
  base::Error err = ErrLoopStopped;
  onMain([&] {
    if (!clipboard_closed.load(std::memory_order_acquire)) err = op();
  });
  return err;
}

void markClipboardClosed() { clipboard_closed.store(true, std::memory_order_release); }

base::Error ClipboardModule::Flush() {
  requireRunning("Clipboard.Flush");
  return clipboardOnMain([] { return backend().Clipboard().Flush(); });
}

// ---- The process's modules -------------------------------------------------------------------

ShellModule& shellModule() {
  static ShellModule* m = new ShellModule();
  return *m;
}
ThemeModule& themeModule() {
  static ThemeModule* m = new ThemeModule();
  return *m;
}
GlobalShortcutModule& globalShortcutModule() {
  static GlobalShortcutModule* m = new GlobalShortcutModule();
  return *m;
}
PowerModule& powerModule() {
  static PowerModule* m = new PowerModule();
  return *m;
}
NetworkModule& networkModule() {
  static NetworkModule* m = new NetworkModule();
  return *m;
}
ClipboardModule& clipboardModule() {
  static ClipboardModule* m = new ClipboardModule();
  return *m;
}

}  // namespace velk
