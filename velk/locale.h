// The application locale: which language the application shows, chosen once
// at start (VELK_LOCALE, the saved choice, the system's preferred languages,
// the languages the catalogs offer) and again whenever the system says the
// user's languages or regional settings changed; the regional settings kept
// beside it; and the layout direction (VELK_DIRECTION).
//
// The result is published as an immutable ShownLocale record (shownlocale.h)
// that any thread reads without a lock.
//
//   velk::startLocale();                         // Run, after the backend's Init
//   mainLoop().Post(velk::localeChangedFromSystem);  // the handler's LocaleChanged
//   std::string tag = velk::appLocale();          // any thread
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/i18n/i18n.h"
#include "velk/internal/platform/records.h"
#include "velk/shownlocale.h"

namespace velk {

namespace platform {
class AppController;
}

// The current record, computed on the main thread when none is published yet
// (the caller waits for it). Any thread.
const ShownLocale& shownLocale();
// The tag the application shows (App.Locale). Any thread.
std::string appLocale();
// Whether the application lays out right to left. Any thread.
bool appRightToLeft();
// The locale for the localisation library (installed with i18n::SetLocaleFunc
// when the program starts). Any thread.
std::string currentLocale();

// Run's locale step, after the backend's Init: reads the saved locale afresh,
// computes and publishes the record, hands the languages to the backend,
// relabels the menus and hints at missing framework translations. Main thread.
void startLocale();
// Recomputes and publishes the record; `from_system` tells the windows and
// menus about a change the system reported. Main thread.
void updateLocale(bool from_system);
// The step the application handler posts for the system's LocaleChanged.
void localeChangedFromSystem();

// What a locale change reaches beyond the runtime: the menus (standard texts,
// relabelling) and the windows (native content, web pages). The process's
// are platformTexts, relabelMenus, contentLocaleChanged and
// pagesLocaleChanged; empty members are skipped.
struct LocaleHooks {
  std::function<platform::Texts(const std::string& locale)> PlatformTexts;
  std::function<void()> RelabelMenus;
  std::function<void()> ContentLocaleChanged;
  std::function<void(const std::string& locale)> PagesLocaleChanged;
};

// Framework-internal computations, pure and callable from any thread.

// The languages of the registered catalogs, or "en" alone when there are none.
std::vector<std::string> appLanguages();
// The shown locale for a saved choice, the preferred languages and the
// application's languages (never empty).
std::string resolveLocale(const std::string& saved, const std::vector<std::string>& preferred,
                          const std::vector<std::string>& languages);
// Normalised tags, invalid ones and exact duplicates dropped, order kept.
std::vector<std::string> normalizeTags(const std::vector<std::string>& tags);
// The record's locale, then each preferred language not already listed
// (compared without regard to case).
std::vector<std::string> webLanguages(const ShownLocale& record);
// The regional settings from the platform's report, completed from the
// locale data (Monday and 24 hours without any locale).
i18n::Region regionOf(const platform::Region& region, const std::vector<std::string>& preferred);
// A system locale identifier, honouring an "rg" region override after "@"
// ("en_US@rg=gbzzzz" is "en-GB").
std::string regionLocale(std::string_view identifier);
// The region subtag of a tag ("US" of "en-US", "419" of "es-419"); "" for none.
std::string regionCode(std::string_view tag);
// The "locale" file in the user-data folder (the folder is not created).
base::Result<std::string> localeFilePath();
// Its trimmed content; "" when there is no path or it cannot be read.
std::string readLocaleFile();
// The log lines hinting that the framework's own texts are untranslated for
// an application language that has a framework translation package.
std::vector<std::string> missingTranslations(const std::vector<std::string>& app_languages,
                                             const std::vector<std::string>& framework_languages);

// The locale machinery over explicit inputs, so that a test can run it over
// a backend of its own. The process has one (localeState()) over the
// process's backend and hooks.
struct LocaleEnv {
  platform::AppController* Controller = nullptr;
  // Whether the backend's Init has succeeded.
  std::function<bool()> Initialized;
  // The environment variable's value ("" when unset).
  std::function<std::string(const char* name)> Getenv;
  // The locale file's content (readLocaleFile).
  std::function<std::string()> ReadLocaleFile;
  // The application's languages (appLanguages).
  std::function<std::vector<std::string>()> Languages;
  // The framework catalog's languages (for the start-up hint).
  std::function<std::vector<std::string>()> FrameworkLanguages;
  // The record slot (publishShownLocale / currentShownLocale).
  std::function<const ShownLocale*()> Current;
  std::function<void(ShownLocale)> Publish;
  // Writes one line to the log.
  std::function<void(const std::string&)> Log;
  LocaleHooks Hooks;
};

class LocaleState {
 public:
  explicit LocaleState(LocaleEnv env) : env_(std::move(env)) {}
  LocaleState(const LocaleState&) = delete;
  LocaleState& operator=(const LocaleState&) = delete;

  void Start();
  void Update(bool from_system);
  // The saved locale as loaded (for tests).
  std::string Saved();
  // The direction for a locale under VELK_DIRECTION.
  bool RightToLeft(const std::string& locale);
  // The answer of currentLocale before the main thread can compute one.
  std::string FromEnvironment();

 private:
  void load();
  std::string savedLocale();

  LocaleEnv env_;
  std::mutex mu_;  // the locale lock
  std::string saved_;
  bool loaded_ = false;
};

// The process's locale state.
LocaleState& localeState();

}  // namespace velk
