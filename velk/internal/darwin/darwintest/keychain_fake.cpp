/*
 * A fake of the Security framework's keychain item functions and constants, over a table keyed by
 * service and account. Each constant is an object, and its slot's address is the registered
 * symbol, so reading the symbol yields the object. Dictionaries made by dictionaryWithCapacity:
 * record setObject:forKey: in `dicts`, where `field` reads the query back. Every item function
 * first logs the call and consumes any scripted failure, then names the item through keyOf.
 * Returned objects are retained and remembered in `handed`, which lets Unreleased count the ones
 * still retained. The functions reach the state through the global `ks`, which the constructor
 * sets.
 */
#include "velk/internal/darwin/darwintest/keychain_fake.h"

#include <mutex>
#include <set>

#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_objects.h"
#include "velk/internal/darwin/secrets.h"

namespace velk::darwin::darwintest {

using fakeobjects::msg;
using objc::objctest::FakeRuntime;
using objc::objctest::Words;

struct FakeKeychain::state {
  mutable std::mutex mu;
  // The class of the dictionaries the backend builds its queries in.
  Class dictClass = 0;
  // The constants' values, whose addresses are the symbols.
  Handle itemClass = 0, genericPassword = 0, service = 0, account = 0, label = 0, valueData = 0, returnData = 0,
         matchLimit = 0, matchLimitOne = 0, cfTrue = 0;
  // Per dictionary, the key constant mapped to the value handle; later sets of a key overwrite,
  // and entries are never removed.
  std::map<Handle, std::map<Handle, Handle>> dicts;
  std::map<std::pair<std::string, std::string>, Item> items;
  // One scripted status per operation name, consumed by its next call.
  std::map<std::string, std::int32_t> failures;
  std::map<std::int32_t, std::string> messages;
  // When set, data that the next add finds already stored.
  std::optional<std::vector<std::uint8_t>> race;
  bool noData = false;
  // Every object handed to the caller, kept so that Unreleased can check retain counts.
  std::set<Handle> handed;
  // Every item function call in order, including calls that fail.
  std::vector<std::string> calls;
};

namespace {

FakeKeychain::state* ks = nullptr;
FakeRuntime& rtf() { return FakeRuntime::Current(); }

// Yields 0 for a missing key; operator[] creates an empty entry for an unknown dictionary.
Handle field(Handle dict, Handle key) {
  std::lock_guard lock(ks->mu);
  auto& d = ks->dicts[dict];
  auto it = d.find(key);
  return it == d.end() ? 0 : it->second;
}

std::vector<std::uint8_t> bytesOf(Handle data) {
  if (data == 0) return {};
  // Reads the data object's length and bytes; a null bytes pointer gives an empty vector.
  auto n = static_cast<std::size_t>(msg(data, "length"));
  const auto* p = reinterpret_cast<const std::uint8_t*>(msg(data, "bytes"));
  return p == nullptr ? std::vector<std::uint8_t>{} : std::vector<std::uint8_t>(p, p + n);
}

// The item a query names; none (and a failed test) for a malformed query.
std::optional<std::pair<std::string, std::string>> keyOf(Handle query) {
  // A query must carry kSecClass set to the generic-password class; otherwise the test fails and
  // the callers return -50.
  if (field(query, ks->itemClass) != ks->genericPassword) {
    ADD_FAILURE() << "darwintest: keychain query without the generic-password class";
    return std::nullopt;
  }
  auto& f = FakeAppKit::Current();
  return std::pair{f.Text(field(query, ks->service)), f.Text(field(query, ks->account))};
}

// A scripted status for `op`, or 0.
std::int32_t scripted(const std::string& op) {
  std::lock_guard lock(ks->mu);
  // The call is logged before the failure check, so a scripted failure still appears in Calls().
  ks->calls.push_back(op);
  auto it = ks->failures.find(op);
  if (it == ks->failures.end()) return 0;
  std::int32_t s = it->second;
  // Erasing makes the failure one-shot; a scripted status of 0 returns 0 here, so the call
  // proceeds as if nothing were scripted.
  ks->failures.erase(it);
  return s;
}

Handle handOut(Handle h) {
  // The retain happens outside the lock, then the handle is recorded.
  msg(h, "retain");
  std::lock_guard lock(ks->mu);
  ks->handed.insert(h);
  return h;
}

std::int32_t itemAdd(Handle attrs, Handle* result) {
  // A result pointer fails the test, but the add still proceeds.
  if (result != nullptr) ADD_FAILURE() << "darwintest: SecItemAdd asked for a result";
  if (std::int32_t s = scripted("add")) return s;
  auto key = keyOf(attrs);
  if (!key) return -50;
  std::vector<std::uint8_t> data = bytesOf(field(attrs, ks->valueData));
  std::string label = FakeAppKit::Current().Text(field(attrs, ks->label));
  std::lock_guard lock(ks->mu);
  // With a race scripted, the other writer's item (the race data, labelled with the service name)
  // is stored first, so this add then reports kDuplicateItem; the exchange clears the race.
  if (ks->race) ks->items[*key] = {*std::exchange(ks->race, std::nullopt), key->first};
  if (ks->items.contains(*key)) return kDuplicateItem;
  ks->items[*key] = {std::move(data), std::move(label)};
  return 0;
}

std::int32_t itemUpdate(Handle query, Handle attrs) {
  if (std::int32_t s = scripted("update")) return s;
  auto key = keyOf(query);
  if (!key) return -50;
  // Only the data is replaced and the label is kept; attributes without data store an empty value.
  std::vector<std::uint8_t> data = bytesOf(field(attrs, ks->valueData));
  std::lock_guard lock(ks->mu);
  auto it = ks->items.find(*key);
  if (it == ks->items.end()) return kItemNotFound;
  it->second.Data = std::move(data);
  return 0;
}

std::int32_t itemCopy(Handle query, Handle* result) {
  if (std::int32_t s = scripted("copy")) return s;
  auto key = keyOf(query);
  if (!key || result == nullptr) return -50;
  // A read without return data set to true and a limit of one fails the test but is still
  // answered.
  if (field(query, ks->returnData) != ks->cfTrue || field(query, ks->matchLimit) != ks->matchLimitOne)
    ADD_FAILURE() << "darwintest: keychain read without return data and a limit of one";
  std::vector<std::uint8_t> data;
  {
    std::lock_guard lock(ks->mu);
    auto it = ks->items.find(*key);
    if (it == ks->items.end()) return kItemNotFound;
    // The no-data flag is consumed only when the item exists, and the read then succeeds with a
    // null result.
    if (std::exchange(ks->noData, false)) {
      *result = 0;
      return 0;
    }
    data = it->second.Data;
  }
  *result = handOut(FakeAppKit::Current().NewData(data));
  return 0;
}

std::int32_t itemDelete(Handle query) {
  if (std::int32_t s = scripted("delete")) return s;
  auto key = keyOf(query);
  if (!key) return -50;
  std::lock_guard lock(ks->mu);
  // erase returns the number of items removed, so a missing item reports kItemNotFound.
  return ks->items.erase(*key) == 0 ? kItemNotFound : 0;
}

// A status without a message set yields 0 and no string.
Handle errorMessage(std::int32_t status, void*) {
  std::string text;
  {
    std::lock_guard lock(ks->mu);
    auto it = ks->messages.find(status);
    if (it == ks->messages.end()) return 0;
    text = it->second;
  }
  return handOut(FakeAppKit::Current().NewString(text));
}

}  // namespace

// `f_` is kept for RemoveSecurity; `ks` is set before any symbol is registered.
FakeKeychain::FakeKeychain(FakeAppKit& f) : f_(f), s_(std::make_unique<state>()) {
  ks = s_.get();
  FakeRuntime& rt = f.Runtime;
  Class object = rt.AddClass("NSObject");
  Class constant = rt.AddClass("__SecConstant", object);
  const std::string lib(kSecurity);
  auto add = [&](const char* name, auto* fn) { f.Loader.AddSymbol(lib, name, reinterpret_cast<void*>(fn)); };
  add("SecItemAdd", &itemAdd);
  add("SecItemCopyMatching", &itemCopy);
  add("SecItemUpdate", &itemUpdate);
  add("SecItemDelete", &itemDelete);
  add("SecCopyErrorMessageString", &errorMessage);
  // Each constant becomes an object stored in its slot, and the slot's address is registered as
  // the symbol.
  for (auto [slot, name] : std::initializer_list<std::pair<Handle*, const char*>>{
           {&s_->itemClass, "kSecClass"},
           {&s_->genericPassword, "kSecClassGenericPassword"},
           {&s_->service, "kSecAttrService"},
           {&s_->account, "kSecAttrAccount"},
           {&s_->label, "kSecAttrLabel"},
           {&s_->valueData, "kSecValueData"},
           {&s_->returnData, "kSecReturnData"},
           {&s_->matchLimit, "kSecMatchLimit"},
           {&s_->matchLimitOne, "kSecMatchLimitOne"}}) {
    *slot = rt.NewObject(constant, name);
    f.Loader.AddSymbol(lib, name, static_cast<void*>(slot));
  }
  s_->cfTrue = rt.NewObject(constant, "kCFBooleanTrue");
  // kCFBooleanTrue is registered with Core Foundation, not Security, in the same way.
  f.Loader.AddSymbol(std::string(kCoreFoundation), "kCFBooleanTrue", static_cast<void*>(&s_->cfTrue));

  Class mutable_dict = rt.AddClass("NSMutableDictionary", object);
  s_->dictClass = rt.AddClass("__KeychainDictionary", object);
  // The class method hands out objects of the private dictionary class, which is the only class
  // that handles setObject:forKey:.
  rt.On(mutable_dict, "dictionaryWithCapacity:", [](Handle, const Words&) -> uintptr_t {
    return fakeobjects::autoreleased(rtf().NewObject(ks->dictClass, "NSMutableDictionary"));
  });
  rt.On(s_->dictClass, "setObject:forKey:", [](Handle self, const Words& w) -> uintptr_t {
    std::lock_guard lock(ks->mu);
    // w[0] is the object and w[1] the key.
    ks->dicts[self][w[1]] = w[0];
    return 0;
  });
}

// The state itself is freed afterwards by the unique_ptr.
FakeKeychain::~FakeKeychain() { ks = nullptr; }

std::map<std::pair<std::string, std::string>, FakeKeychain::Item> FakeKeychain::Items() const {
  std::lock_guard lock(s_->mu);
  return s_->items;
}

void FakeKeychain::FailNext(const std::string& op, std::int32_t status) {
  std::lock_guard lock(s_->mu);
  // A second FailNext for the same operation replaces the first.
  s_->failures[op] = status;
}

void FakeKeychain::SetMessage(std::int32_t status, const std::string& text) {
  std::lock_guard lock(s_->mu);
  s_->messages[status] = text;
}

void FakeKeychain::RaceNextAdd(std::vector<std::uint8_t> data) {
  std::lock_guard lock(s_->mu);
  s_->race = std::move(data);
}

void FakeKeychain::NoDataNextRead() {
  std::lock_guard lock(s_->mu);
  s_->noData = true;
}

void FakeKeychain::RemoveSecurity() { f_.Loader.RemoveLibrary(std::string(kSecurity)); }

// The handles are copied under the lock, and Retains is asked outside it.
int FakeKeychain::Unreleased() const {
  std::vector<Handle> handed;
  {
    std::lock_guard lock(s_->mu);
    handed.assign(s_->handed.begin(), s_->handed.end());
  }
  int n = 0;
  // Any handed object whose retain count is above 0 counts as unreleased.
  for (Handle h : handed) n += rtf().Retains(h) > 0 ? 1 : 0;
  return n;
}

std::vector<std::string> FakeKeychain::Calls() const {
  std::lock_guard lock(s_->mu);
  return s_->calls;
}

}  // namespace velk::darwin::darwintest
