/*
 * Reads and writes the "AppleLanguages" preference through Core Foundation functions that are
 * looked up by name once per Backend. It also answers the language, saved-locale and region
 * questions of appController. appleLanguages syncs the chosen domain first and then keeps only the
 * string items of the array. PreferredLanguages uses the any-application list and falls back to
 * NSLocale when that list is empty. SavedLocale and SaveLocale work on the application's own
 * domain, and a save counts only when synchronize succeeds. Every Objective-C call runs inside
 * withPool.
 */
#include "velk/internal/darwin/locale.h"

#include <fmt/format.h>

#include "velk/internal/darwin/appcontroller.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/controllercore.h"

namespace velk::darwin {

// Function pointers bound from Core Foundation by symbol name, plus the domain constants passed to
// them. All stay null or 0 until preferences() fills them.
struct Backend::prefFunctions {
  Handle (*copyValue)(Handle key, Handle application, Handle user, Handle host) = nullptr;
  void (*setValue)(Handle key, Handle value, Handle application, Handle user, Handle host) = nullptr;
  unsigned char (*synchronize)(Handle application, Handle user, Handle host) = nullptr;
  Handle anyApplication = 0, currentApplication = 0, currentUser = 0, anyHost = 0;
};

namespace {

constexpr std::string_view kLanguagesKey = "AppleLanguages";

void deletePrefs(Backend::prefFunctions* p) { delete p; }

// Looks up the symbol in Core Foundation and casts it to the slot's function-pointer type. A
// missing symbol is fatal, with the loader's error text after "velk: ".
template <class F>
void bindCF(F& slot, Binding& b, std::string_view name) {
  auto p = b.loader->Sym(b.coreFoundation, std::string(name));
  if (!p) Fatal(fmt::format("velk: {}", p.error().Text()));
  slot = reinterpret_cast<F>(*p);
}

bool isKind(Binding& b, Handle obj, std::string_view class_name) {
  return b.sendBool(obj, "isKindOfClass:", b.cls(class_name));
}

}  // namespace

// call_once binds the functions and constants only on the first call, even with concurrent
// callers. Every later call returns the same struct, which prefs_ owns through deletePrefs.
const Backend::prefFunctions& Backend::preferences() {
  std::call_once(prefs_once_, [&] {
    auto* p = new prefFunctions();
    bindCF(p->copyValue, b_, "CFPreferencesCopyValue");
    bindCF(p->setValue, b_, "CFPreferencesSetValue");
    bindCF(p->synchronize, b_, "CFPreferencesSynchronize");
    objc::Loader& loader = *b_.loader;
    p->anyApplication = constString(b_, loader, b_.coreFoundation, "kCFPreferencesAnyApplication");
    p->currentApplication = constString(b_, loader, b_.coreFoundation, "kCFPreferencesCurrentApplication");
    p->currentUser = constString(b_, loader, b_.coreFoundation, "kCFPreferencesCurrentUser");
    p->anyHost = constString(b_, loader, b_.coreFoundation, "kCFPreferencesAnyHost");
    prefs_ = {p, &deletePrefs};
  });
  return *prefs_;
}

// Uses the current-application domain when own is set, otherwise the any-application domain. In
// both cases the user is the current one and the host is any host.
std::vector<std::string> appleLanguages(Backend& be, bool own) {
  Binding& b = be.binding();
  const Backend::prefFunctions& p = be.preferences();
  const Handle application = own ? p.currentApplication : p.anyApplication;
  std::vector<std::string> out;
  withPool(b, [&] {
    // Another process (the system settings) may have changed the list.
    (void)p.synchronize(application, p.currentUser, p.anyHost);
    // copyValue follows Core Foundation's Copy rule, so the value is owned here and released at
    // the end of the lambda, whatever its type.
    Handle value = p.copyValue(nsString(b, kLanguagesKey), application, p.currentUser, p.anyHost);
    if (value == 0) return;
    if (isKind(b, value, "NSArray")) {
      // A failed array read counts as an empty array. Null or non-string items are skipped, so
      // ["de-CH", 7, "fr"] gives ["de-CH", "fr"].
      const std::vector<Handle> items = arrayItems(b, value).value_or(std::vector<Handle>{});
      for (Handle item : items)
        if (item != 0 && isKind(b, item, "NSString")) out.push_back(goString(b, item));
    }
    b.CFRelease(value);
  });
  return out;
}

// An empty global list falls back to NSLocale's preferredLanguages. This covers a missing list, a
// non-array value and one with no strings. That fallback does not check item types.
std::vector<std::string> appController::PreferredLanguages() {
  std::vector<std::string> languages = appleLanguages(be_, false);
  if (!languages.empty()) return languages;
  Binding& b = be_.binding();
  withPool(b, [&] {
    if (auto items = arrayItems(b, b.send(b.cls("NSLocale"), "preferredLanguages")))
      for (Handle item : *items) languages.push_back(goString(b, item));
  });
  return languages;
}

// macOS keeps the application's choice in its own preference domain, so
// the answer is always engaged: empty when nothing was chosen.
std::optional<std::string> appController::SavedLocale() {
  // Only the first entry counts: an own list of ["fr", "de"] gives "fr".
  std::vector<std::string> own = appleLanguages(be_, true);
  return own.empty() ? std::string() : std::move(own.front());
}

// Writes a one-item array to the application's own domain, or 0 when the locale is empty. The
// result reflects only the synchronize that follows.
bool appController::SaveLocale(const std::string& locale) {
  Binding& b = be_.binding();
  const Backend::prefFunctions& p = be_.preferences();
  bool saved = false;
  withPool(b, [&] {
    Handle value = 0;  // none removes the key
    if (!locale.empty()) {
      const Handle items[] = {nsString(b, locale)};
      value = nsArray(b, items);
    }
    p.setValue(nsString(b, kLanguagesKey), value, p.currentApplication, p.currentUser, p.anyHost);
    // The choice must reach the disk now; a failed write is no saved choice.
    saved = p.synchronize(p.currentApplication, p.currentUser, p.anyHost) != 0;
  });
  return saved;
}

void appController::SetLanguages(const std::vector<std::string>&, bool) {}

// FirstWeekday stays -1 unless the calendar gives 1 to 7, which is shifted to 0 to 6, so 2 gives 1
// and 8 gives -1. The hour cycle comes from the date pattern that the locale builds for the "j"
// template.
platform::Region appController::Region() {
  Binding& b = be_.binding();
  platform::Region r;
  r.FirstWeekday = -1;
  withPool(b, [&] {
    Handle locale = b.send(b.cls("NSLocale"), "autoupdatingCurrentLocale");
    r.Locale = goString(b, b.send(locale, "localeIdentifier"));
    const std::int64_t first = b.sendInt(b.send(b.cls("NSCalendar"), "autoupdatingCurrentCalendar"), "firstWeekday");
    if (first >= 1 && first <= 7) r.FirstWeekday = first - 1;
    Handle pattern = b.send(b.cls("NSDateFormatter"), "dateFormatFromTemplate:options:locale:", nsString(b, "j"),
                            UInt{0}, locale);
    r.HourCycle = hourCycle(goString(b, pattern));
  });
  return r;
}

}  // namespace velk::darwin
