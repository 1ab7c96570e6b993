/*
 * Fakes the Core Foundation preference calls for the AppleLanguages key in two domains, the
 * current application's (`own`) and any application's (`global`), plus the NSLocale, NSCalendar
 * and NSDateFormatter answers for the region. A domain holds an optional Value of item strings.
 * copyValue turns it into an NSString, an NSNumber or an array, and setValue reads an array back
 * into strings. Copies are handed out through CFCopies, so Unreleased can count those not
 * released. Every function reaches the state through the global `ls`, which the constructor sets
 * and the destructor clears.
 */
#include "velk/internal/darwin/darwintest/locale_fake.h"

#include <map>
#include <mutex>

#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/cf_copies.h"
#include "velk/internal/darwin/darwintest/fake_objects.h"

namespace velk::darwin::darwintest {

using fakeobjects::msg;
using objc::objctest::FakeRuntime;
using objc::objctest::Words;
using Value = FakeLocale::Value;

struct FakeLocale::state {
  mutable std::mutex mu;
  // The constants' values, whose addresses are the symbols.
  Handle anyApplication = 0, currentApplication = 0, currentUser = 0, anyHost = 0;
  // NSArray only serves the isKindOfClass: check; arrays are made from NSMutableArray.
  Class nsArray = 0, nsMutableArray = 0, nsString = 0, nsNumber = 0;
  Handle locale = 0, calendar = 0;
  // An empty optional means the domain has no value.
  std::optional<Value> global, own;
  bool failSync = false;
  // `syncs` logs "own" or "any" for each synchronize call, and `templates` logs each template
  // asked of the formatter.
  std::vector<std::string> syncs, templates;
  std::unique_ptr<CFCopies> copies;
  std::vector<std::string> system{"en-US"};
  std::string localeID = "en_US", pattern = "h a";
  std::int64_t firstWeekday = 1;
};

namespace {

FakeLocale::state* ls = nullptr;
std::string text(Handle h) { return FakeAppKit::Current().Text(h); }

// The domain an application constant names; none (and a failed test) for
// another user or host.
std::optional<Value>* domain(Handle application, Handle user, Handle host) {
  // Only the current user with any host is accepted; anything else fails the test and yields null.
  if (user != ls->currentUser || host != ls->anyHost) {
    ADD_FAILURE() << "darwintest: preferences outside the current user and any host";
    return nullptr;
  }
  if (application == ls->currentApplication) return &ls->own;
  if (application == ls->anyApplication) return &ls->global;
  ADD_FAILURE() << "darwintest: preferences of an unknown application";
  return nullptr;
}

// AppleLanguages is the only key the fake serves; any other key fails the test.
bool languagesKey(Handle key) {
  if (text(key) == "AppleLanguages") return true;
  ADD_FAILURE() << "darwintest: preference key " << text(key);
  return false;
}

Handle item(const std::string& s) {
  // A '#' prefix makes a number, so "#42" becomes numberWithLongLong: 42; std::stoll throws when
  // no number follows the '#'.
  if (s.starts_with('#')) return msg(ls->nsNumber, "numberWithLongLong:", static_cast<uintptr_t>(std::stoll(s.substr(1))));
  return FakeAppKit::Current().NewString(s);
}

Handle arrayOf(const std::vector<std::string>& items) {
  Handle a = msg(ls->nsMutableArray, "arrayWithCapacity:", items.size());
  for (const auto& s : items) msg(a, "addObject:", item(s));
  return a;
}

Handle copyValue(Handle key, Handle application, Handle user, Handle host) {
  if (!languagesKey(key)) return 0;
  std::optional<Value> v;
  {
    std::lock_guard lock(ls->mu);
    // A rejected domain leaves `v` empty, so 0 is returned.
    if (auto* d = domain(application, user, host)) v = *d;
  }
  if (!v) return 0;
  // An array value gives an array of every item; a scalar gives its first item, or an empty string
  // when there are none.
  Handle h = v->Array ? arrayOf(v->Items) : item(v->Items.empty() ? std::string() : v->Items.front());
  fakeobjects::retainObj(h);  // the caller's copy
  // CFCopies records the copy so that Unreleased can count it.
  return ls->copies->HandOut(h);
}

void setValue(Handle key, Handle value, Handle application, Handle user, Handle host) {
  if (!languagesKey(key)) return;
  std::optional<Value> v;
  // A null value clears the domain; otherwise only Items is filled, with each element's text.
  if (value != 0) {
    v.emplace();
    for (uintptr_t i = 0, n = msg(value, "count"); i < n; i++) v->Items.push_back(text(msg(value, "objectAtIndex:", i)));
  }
  std::lock_guard lock(ls->mu);
  // A rejected domain leaves both domains unchanged.
  if (auto* d = domain(application, user, host)) *d = std::move(v);
}

unsigned char synchronize(Handle application, Handle user, Handle host) {
  std::lock_guard lock(ls->mu);
  auto* d = domain(application, user, host);
  // A rejected domain is logged as "any".
  ls->syncs.push_back(d == &ls->own ? "own" : "any");
  // The failure is one-shot and the sync is logged either way.
  return std::exchange(ls->failSync, false) ? 0 : 1;
}

}  // namespace

FakeLocale::FakeLocale(FakeAppKit& f) : s_(std::make_unique<state>()) {
  ls = s_.get();
  FakeRuntime& rt = f.Runtime;
  Class object = rt.AddClass("NSObject");
  s_->nsArray = rt.AddClass("NSArray", object);
  s_->nsMutableArray = rt.AddClass("NSMutableArray", object);
  s_->nsString = rt.AddClass("NSString", object);
  s_->nsNumber = rt.AddClass("NSNumber", object);
  // The kinds the preference values are tested for.
  for (Class c : {s_->nsMutableArray, s_->nsString, s_->nsNumber}) {
    // Each class matches itself, and NSMutableArray also matches NSArray, so an array value passes
    // an NSArray check.
    rt.On(c, "isKindOfClass:", [c](Handle, const Words& w) -> uintptr_t {
      return w[0] == c || (c == ls->nsMutableArray && w[0] == ls->nsArray) ? 1 : 0;
    });
  }

  const std::string cf(kCoreFoundation);
  Class constant = rt.AddClass("__CFPreferencesConstant", object);
  for (auto [slot, name] : std::initializer_list<std::pair<Handle*, const char*>>{
           {&s_->anyApplication, "kCFPreferencesAnyApplication"},
           {&s_->currentApplication, "kCFPreferencesCurrentApplication"},
           {&s_->currentUser, "kCFPreferencesCurrentUser"},
           {&s_->anyHost, "kCFPreferencesAnyHost"}}) {
    *slot = rt.NewObject(constant, name);
    // The symbol is the slot's address, so reading it yields the constant object.
    f.Loader.AddSymbol(cf, name, static_cast<void*>(slot));
  }
  f.Loader.AddSymbol(cf, "CFPreferencesCopyValue", reinterpret_cast<void*>(&copyValue));
  f.Loader.AddSymbol(cf, "CFPreferencesSetValue", reinterpret_cast<void*>(&setValue));
  f.Loader.AddSymbol(cf, "CFPreferencesSynchronize", reinterpret_cast<void*>(&synchronize));
  // CFCopies is created after the preference symbols are registered.
  s_->copies = std::make_unique<CFCopies>(f);

  Class locale = rt.AddClass("NSLocale", object);
  Class calendar = rt.AddClass("NSCalendar", object);
  Class formatter = rt.AddClass("NSDateFormatter", object);
  s_->locale = rt.NewObject(locale, "currentLocale");
  s_->calendar = rt.NewObject(calendar, "currentCalendar");
  // Each call builds a fresh array from the current system languages.
  rt.On(locale, "preferredLanguages", [](Handle, const Words&) -> uintptr_t {
    std::vector<std::string> langs;
    {
      std::lock_guard lock(ls->mu);
      langs = ls->system;
    }
    return arrayOf(langs);
  });
  // Always the same locale object, which the formatter check below compares against.
  rt.On(locale, "autoupdatingCurrentLocale", [](Handle, const Words&) -> uintptr_t { return ls->locale; });
  rt.On(locale, "localeIdentifier", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ls->mu);
    // The identifier is copied under the lock; the string object is made from that copy.
    std::string id = ls->localeID;
    return FakeAppKit::Current().NewString(id);
  });
  rt.On(calendar, "autoupdatingCurrentCalendar", [](Handle, const Words&) -> uintptr_t { return ls->calendar; });
  rt.On(calendar, "firstWeekday", [](Handle, const Words&) -> uintptr_t {
    std::lock_guard lock(ls->mu);
    return static_cast<uintptr_t>(ls->firstWeekday);
  });
  rt.On(formatter, "dateFormatFromTemplate:options:locale:", [](Handle, const Words& w) -> uintptr_t {
    // The locale must be the autoupdating locale; the template is logged, and the set pattern is
    // returned whatever the template asked for.
    if (w[2] != ls->locale) ADD_FAILURE() << "darwintest: an hour pattern of another locale";
    std::string pattern;
    {
      std::lock_guard lock(ls->mu);
      ls->templates.push_back(text(w[0]));
      pattern = ls->pattern;
    }
    return FakeAppKit::Current().NewString(pattern);
  });
}

FakeLocale::~FakeLocale() { ls = nullptr; }

void FakeLocale::SetLanguages(bool own, std::optional<Value> v) {
  std::lock_guard lock(s_->mu);
  (own ? s_->own : s_->global) = std::move(v);
}

std::optional<Value> FakeLocale::Languages(bool own) const {
  std::lock_guard lock(s_->mu);
  return own ? s_->own : s_->global;
}

void FakeLocale::FailNextSync() {
  std::lock_guard lock(s_->mu);
  s_->failSync = true;
}

std::vector<std::string> FakeLocale::Syncs() const {
  std::lock_guard lock(s_->mu);
  return s_->syncs;
}

int FakeLocale::Unreleased() const { return s_->copies->Unreleased(); }

void FakeLocale::SetSystemLanguages(std::vector<std::string> languages) {
  std::lock_guard lock(s_->mu);
  s_->system = std::move(languages);
}

// Answers for localeIdentifier, firstWeekday and dateFormatFromTemplate:options:locale: from here
// on.
void FakeLocale::SetRegion(const std::string& locale, std::int64_t first_weekday, const std::string& hour_pattern) {
  std::lock_guard lock(s_->mu);
  s_->localeID = locale;
  s_->firstWeekday = first_weekday;
  s_->pattern = hour_pattern;
}

std::vector<std::string> FakeLocale::Templates() const {
  std::lock_guard lock(s_->mu);
  return s_->templates;
}

}  // namespace velk::darwin::darwintest
