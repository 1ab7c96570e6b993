/*
 * Chooses the language and the regional settings the application shows and publishes them as a
 * ShownLocale record. Pure helpers turn the saved choice, the system's preferred languages and
 * region report, and the catalog languages into that record. LocaleState runs these helpers over a
 * LocaleEnv, compares the new record with the previously published one and calls the hooks for
 * whatever changed. processEnv binds the process's single state to the real backend, files and
 * record slot. The entry points serve the record to any thread: they compute it on the main thread
 * when none is published, and before Run they answer from the environment instead.
 */
#include "velk/locale.h"

#include <algorithm>
#include <atomic>
#include <optional>
#include <cstdlib>

#include "base/file.h"
#include "base/filepath.h"
#include "base/log.h"
#include "base/strings.h"
#include "velk/app.h"
#include "velk/internal/l10n/l10n.h"
#include "velk/internal/platform/app.h"
#include "velk/mainthread.h"
#include "velk/paths.h"
#include "velk/roles.h"
#include "velk/window.h"

namespace velk {

namespace {

// The languages for which framework translations exist as separate packages.
const std::vector<std::string>& frameworkTranslations() {
  // The list is allocated once and never freed, so the returned reference stays valid for the rest
  // of the process.
  static const std::vector<std::string>* list = new std::vector<std::string>{"zh-Hans", "zh-Hant"};
  return *list;
}

std::string getenvString(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

// These are ASCII-only checks that do not depend on the C locale, and the subtag tests in
// regionCode rely on that.
bool isAsciiUpper(char c) { return c >= 'A' && c <= 'Z'; }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

std::string asciiUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  return out;
}

// Whether Run has reached the locale: from then on the main thread serves
// shownLocale, so other threads may wait for it.
std::atomic<bool> locale_started{false};

// Binds each LocaleEnv member to the process's real sources (the backend's app controller, App's
// initialized flag, the locale file, the catalogs and the published-record slot). localeState
// builds its one state from this.
LocaleEnv processEnv() {
  LocaleEnv e;
  e.Controller = &backend().App();
  e.Initialized = [] { return App.initialized; };
  e.Getenv = getenvString;
  e.ReadLocaleFile = readLocaleFile;
  e.Languages = appLanguages;
  e.FrameworkLanguages = [] { return l10n::Catalog().Languages(); };
  e.Current = currentShownLocale;
  e.Publish = publishShownLocale;
  e.Log = [](const std::string& line) { base::Log(line); };
  e.Hooks.PlatformTexts = platformTexts;
  e.Hooks.RelabelMenus = relabelMenus;
  e.Hooks.ContentLocaleChanged = contentLocaleChanged;
  e.Hooks.PagesLocaleChanged = pagesLocaleChanged;
  return e;
}

// The library asks for the current locale through this from the start.
[[maybe_unused]] const bool kLocaleFuncInstalled = [] {
  // The function is installed during static initialisation, so the library may call currentLocale
  // before Run.
  i18n::SetLocaleFunc(currentLocale);
  return true;
}();

}  // namespace

// ---- Pure computations -------------------------------------------------------

std::vector<std::string> appLanguages() {
  std::vector<std::string> langs = i18n::Languages();
  // With no registered catalogs, resolveLocale still receives a non-empty language list.
  if (langs.empty()) langs.emplace_back("en");
  return langs;
}

std::string resolveLocale(const std::string& saved, const std::vector<std::string>& preferred,
                          const std::vector<std::string>& languages) {
  // A pseudo-locale is shown even though no catalog has it: it exists to
  // test the interface's texts.
  if (!saved.empty() && i18n::IsPseudo(saved)) return saved;
  std::vector<std::string> wanted;
  wanted.reserve(preferred.size() + 1);
  // The saved choice is placed ahead of the system's preferences in the list handed to
  // i18n::Match.
  if (!saved.empty()) wanted.push_back(saved);
  wanted.insert(wanted.end(), preferred.begin(), preferred.end());
  std::string m = i18n::Match(wanted, languages);
  if (!m.empty()) return m;
  // When nothing matches, the result is the first catalog language, or "en" for an empty list, so
  // it is never empty.
  return languages.empty() ? std::string("en") : languages.front();
}

std::vector<std::string> normalizeTags(const std::vector<std::string>& tags) {
  std::vector<std::string> out;
  out.reserve(tags.size());
  for (const std::string& t : tags) {
    std::string n = i18n::Normalize(t);
    // Tags that normalise to "" are skipped, and a tag equal to an earlier one after normalisation
    // is dropped while the first position is kept.
    if (n.empty()) continue;
    if (std::find(out.begin(), out.end(), n) != out.end()) continue;
    out.push_back(std::move(n));
  }
  return out;
}

std::vector<std::string> webLanguages(const ShownLocale& record) {
  std::vector<std::string> out{record.Locale};
  for (const std::string& p : record.Preferred) {
    bool listed = false;
    for (const std::string& have : out) {
      // For example, locale "en-US" with preferred {"en-us", "de"} gives {"en-US", "de"}.
      if (base::EqualFold(have, p)) {
        listed = true;
        break;
      }
    }
    if (!listed) out.push_back(p);
  }
  return out;
}

std::string regionCode(std::string_view tag) {
  std::vector<std::string_view> parts = base::Split(tag, "-");
  // The first part, the language, is skipped. In "zh-Hant-TW", "Hant" has four characters, so "TW"
  // is the first match.
  for (size_t i = 1; i < parts.size(); ++i) {
    std::string_view p = parts[i];
    if (p.size() == 2 && isAsciiUpper(p[0])) return std::string(p);
    if (p.size() == 3 && isAsciiDigit(p[0])) return std::string(p);
  }
  return {};
}

std::string regionLocale(std::string_view identifier) {
  size_t at = identifier.find('@');
  if (at == std::string_view::npos) return i18n::Normalize(identifier);
  std::string_view keywords = identifier.substr(at + 1);
  std::string_view rg;
  for (std::string_view piece : base::Split(keywords, ";")) {
    size_t eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    // Keywords are ';'-separated key=value pairs, and pieces without '=' are ignored. When "rg"
    // appears more than once (any case), the last one wins.
    if (base::EqualFold(piece.substr(0, eq), "rg")) rg = piece.substr(eq + 1);
  }
  std::string base_tag = i18n::Normalize(identifier.substr(0, at));
  // Only the first two characters of the rg value are used, upper-cased, and they replace any
  // existing region. Tracing "en-US" with rg "gbzzzz": the code is "US", the tag is cut to "en",
  // and then "-GB" is appended.
  if (rg.size() >= 2 && !base_tag.empty()) {
    std::string tag = base_tag;
    std::string code = regionCode(tag);
    if (!code.empty() && tag.ends_with("-" + code)) tag.resize(tag.size() - code.size() - 1);
    tag += "-" + asciiUpper(rg.substr(0, 2));
    std::string n = i18n::Normalize(tag);
    // If the rebuilt tag does not normalise, the base tag is returned without the override.
    if (!n.empty()) return n;
  }
  return base_tag;
}

i18n::Region regionOf(const platform::Region& region, const std::vector<std::string>& preferred) {
  i18n::Region r;
  r.Locale = regionLocale(region.Locale);
  // An unreadable system locale falls back to the first preferred language.
  if (r.Locale.empty() && !preferred.empty()) r.Locale = preferred.front();
  // Values outside 0..6, such as the -1 that Update passes without a controller, count as unknown
  // and are taken from the locale data.
  if (region.FirstWeekday >= 0 && region.FirstWeekday <= 6) {
    r.FirstWeekday = static_cast<int>(region.FirstWeekday);
  } else {
    r.FirstWeekday = r.Locale.empty() ? 1 : i18n::FirstWeekday(r.Locale);
  }
  // Only 12 and 24 are accepted from the platform; any other value, 0 included, comes from the
  // locale data.
  if (region.HourCycle == 12 || region.HourCycle == 24) {
    r.HourCycle = static_cast<int>(region.HourCycle);
  } else {
    r.HourCycle = r.Locale.empty() ? 24 : i18n::HourCycle(r.Locale);
  }
  return r;
}

base::Result<std::string> localeFilePath() {
  // Reading must not create the user-data folder.
  Application::PathLookup dir = BASE_TRY(App.lookupPath("userData"));
  return base::filepath::Join({dir.path, "locale"});
}

std::string readLocaleFile() {
  base::Result<std::string> path = localeFilePath();
  // A missing path and an unreadable file both read as no saved locale.
  if (!path) return {};
  base::Result<std::string> data = base::ReadFile(*path);
  if (!data) return {};
  return std::string(base::TrimSpace(*data));
}

std::vector<std::string> missingTranslations(const std::vector<std::string>& app_languages,
                                             const std::vector<std::string>& framework_languages) {
  std::vector<std::string> lines;
  for (const std::string& lang : app_languages) {
    // A line is produced only for a language that has a translation package that the framework
    // catalog does not already list.
    std::string tag = i18n::Match(std::vector<std::string>{lang}, frameworkTranslations());
    if (tag.empty()) continue;
    if (std::find(framework_languages.begin(), framework_languages.end(), tag) != framework_languages.end()) {
      continue;
    }
    lines.push_back(fmt::format(
        "velk: the application is written in {} but the framework's own strings are in English there; "
        "link the framework's translation package velk/locales/{} the way the code generator links the "
        "application's catalogs, or translate the framework's keys in the application's catalog under "
        "\"velk.\" followed by the key",
        lang, tag));
  }
  return lines;
}

// ---- The locale state --------------------------------------------------------

std::string LocaleState::savedLocale() {
  if (env_.Controller) {
    // A locale kept by the controller takes precedence; the file is read only when the controller
    // has none.
    if (std::optional<std::string> kept = env_.Controller->SavedLocale()) return *kept;
  }
  return env_.ReadLocaleFile ? env_.ReadLocaleFile() : std::string();
}

void LocaleState::load() {
  {
    std::lock_guard lock(mu_);
    if (loaded_) return;
    // loaded_ is set under the lock, so the reading below happens once until Start clears the
    // flag. The reading itself runs without the lock.
    loaded_ = true;
  }
  std::string value = env_.Getenv("VELK_LOCALE");
  // VELK_LOCALE is used unless it is blank, and only then is the saved choice read. Either way the
  // value is stored normalised.
  if (base::TrimSpace(value).empty()) value = savedLocale();
  std::string n = i18n::Normalize(value);
  std::lock_guard lock(mu_);
  saved_ = std::move(n);
}

std::string LocaleState::Saved() {
  std::lock_guard lock(mu_);
  return saved_;
}

bool LocaleState::RightToLeft(const std::string& locale) {
  std::string dir = env_.Getenv("VELK_DIRECTION");
  // Only the exact strings "rtl" and "ltr" override the direction; any other value defers to
  // i18n::Direction.
  if (dir == "rtl") return true;
  if (dir == "ltr") return false;
  return i18n::Direction(locale) == 1;
}

std::string LocaleState::FromEnvironment() {
  // This uses only VELK_LOCALE and the catalog languages, with no saved file, controller or
  // preferences, so it needs nothing from the main thread.
  return resolveLocale(i18n::Normalize(env_.Getenv("VELK_LOCALE")), {}, env_.Languages());
}

void LocaleState::Update(bool from_system) {
  load();
  std::vector<std::string> preferred =
      normalizeTags(env_.Controller ? env_.Controller->PreferredLanguages() : std::vector<std::string>{});
  ShownLocale next;
  {
    std::lock_guard lock(mu_);
    next.Locale = resolveLocale(saved_, preferred, env_.Languages());
  }
  const LocaleHooks& hooks = env_.Hooks;
  // Without a controller, FirstWeekday -1 and HourCycle 0 make regionOf take both values from the
  // locale data.
  platform::Region region = env_.Controller ? env_.Controller->Region() : platform::Region{"", -1, 0};
  next.Region = regionOf(region, preferred);
  next.Preferred = std::move(preferred);

  // prev is taken before Publish so that the old record can be compared with the new one; null
  // means this is the first computation.
  const ShownLocale* prev = env_.Current();
  env_.Publish(next);
  const ShownLocale& cur = *env_.Current();

  // Platform texts are refreshed whenever the locale changes, including on the first computation.
  if ((!prev || prev->Locale != cur.Locale) && hooks.PlatformTexts) {
    platform::SetTexts(hooks.PlatformTexts(cur.Locale));
  }
  // The first computation tells nobody: nothing has been shown yet.
  if (!prev) return;

  bool locale_changed = prev->Locale != cur.Locale;
  bool languages_changed = locale_changed || prev->Preferred != cur.Preferred;
  // The backend is told about language changes only after its Init has succeeded.
  if (languages_changed && env_.Controller && env_.Initialized && env_.Initialized()) {
    env_.Controller->SetLanguages(webLanguages(cur), RightToLeft(cur.Locale));
  }
  bool region_changed = prev->Region.Locale != cur.Region.Locale ||
                        prev->Region.FirstWeekday != cur.Region.FirstWeekday ||
                        prev->Region.HourCycle != cur.Region.HourCycle;
  // Windows and menus hear only of changes the system reported, and only when the locale or the
  // region moved; a change of preferred languages alone stops here.
  if (!from_system || !(locale_changed || region_changed)) return;
  if (hooks.ContentLocaleChanged) hooks.ContentLocaleChanged();
  if (locale_changed) {
    if (hooks.PagesLocaleChanged) hooks.PagesLocaleChanged(cur.Locale);
    if (hooks.RelabelMenus) hooks.RelabelMenus();
  }
}

void LocaleState::Start() {
  {
    std::lock_guard lock(mu_);
    // Clearing loaded_ makes Update read VELK_LOCALE and the saved choice again, even if an
    // earlier call loaded them.
    loaded_ = false;
  }
  Update(false);
  const ShownLocale& cur = *env_.Current();
  // Start hands the languages to the backend unconditionally, whatever Update decided.
  if (env_.Controller) env_.Controller->SetLanguages(webLanguages(cur), RightToLeft(cur.Locale));
  // Role labels made before the locale was known take its language now.
  if (env_.Hooks.RelabelMenus) env_.Hooks.RelabelMenus();
  std::vector<std::string> framework = env_.FrameworkLanguages ? env_.FrameworkLanguages() : std::vector<std::string>{};
  for (const std::string& line : missingTranslations(env_.Languages(), framework)) {
    if (env_.Log) env_.Log(line);
  }
}

LocaleState& localeState() {
  // The state is created on first use and never destroyed.
  static LocaleState* s = new LocaleState(processEnv());
  return *s;
}

// ---- The process's entry points -------------------------------------------------

void startLocale() {
  // The flag is set before Start, so other threads calling currentLocale from then on wait for the
  // main thread instead of answering from the environment.
  locale_started.store(true, std::memory_order_release);
  localeState().Start();
}

void updateLocale(bool from_system) { localeState().Update(from_system); }

void localeChangedFromSystem() { updateLocale(true); }

const ShownLocale& shownLocale() {
  if (const ShownLocale* rec = currentShownLocale()) return *rec;
  onMain([] {
    // This check runs on the main thread and skips the computation when the record was published
    // in the meantime.
    if (!currentShownLocale()) updateLocale(false);
  });
  if (const ShownLocale* rec = currentShownLocale()) return *rec;
  // The loop stopped before it could compute one: answer from the
  // environment without publishing.
  static const ShownLocale* fallback = new ShownLocale{localeState().FromEnvironment(), {}, {}};
  // The fallback is computed once, by the first call that needs it, and is never refreshed.
  return *fallback;
}

std::string appLocale() { return shownLocale().Locale; }

bool appRightToLeft() {
  // VELK_DIRECTION answers without computing the shown locale.
  std::string dir = getenvString("VELK_DIRECTION");
  if (dir == "rtl") return true;
  if (dir == "ltr") return false;
  return i18n::Direction(shownLocale().Locale) == 1;
}

std::string currentLocale() {
  if (const ShownLocale* rec = currentShownLocale()) return rec->Locale;
  // Once Run has begun, or on the main thread itself, shownLocale is able to produce the record.
  if (locale_started.load(std::memory_order_acquire) || isMainThread()) return shownLocale().Locale;
  // Before Run another thread cannot wait for the main thread.
  return localeState().FromEnvironment();
}

}  // namespace velk
