/*
 * Stores, reads and deletes keychain generic-password items keyed by service and account. The
 * Security framework is opened and its functions and constants bound once, on the first call to
 * any operation. Each operation builds its query dictionary inside withPool and maps the returned
 * OSStatus to an error through status. A failed framework load is kept, and every later operation
 * returns that same error.
 */
#include "velk/internal/darwin/secrets.h"

#include <fmt/format.h>

#include "velk/internal/darwin/bridge.h"

namespace velk::darwin {

namespace {

// A missing symbol in an opened framework is fatal, unlike a missing framework, which loadKeychain
// reports as a recoverable error.
template <class F>
void bindSym(F& slot, objc::Loader& loader, void* lib, std::string_view name) {
  auto p = loader.Sym(lib, std::string(name));
  if (!p) Fatal(fmt::format("velk: {}", p.error().Text()));
  slot = reinterpret_cast<F>(*p);
}

// setObject:forKey: takes the value first, so the arguments are swapped relative to put's order.
void put(Binding& b, Handle dict, Handle key, Handle value) { b.send(dict, "setObject:forKey:", value, key); }

}  // namespace

keychainAPI loadKeychain(Binding& b) {
  keychainAPI k;
  objc::Loader& loader = *b.loader;
  auto lib = loader.Open(std::string(kSecurity));
  if (!lib) {
    k.err = base::Wrapf(lib.error(), "cannot load the Security framework: {}", lib.error().Text());
    return k;
  }
  bindSym(k.add, loader, *lib, "SecItemAdd");
  bindSym(k.copy, loader, *lib, "SecItemCopyMatching");
  bindSym(k.update, loader, *lib, "SecItemUpdate");
  bindSym(k.remove, loader, *lib, "SecItemDelete");
  bindSym(k.message, loader, *lib, "SecCopyErrorMessageString");
  k.itemClass = constString(b, loader, *lib, "kSecClass");
  k.genericPassword = constString(b, loader, *lib, "kSecClassGenericPassword");
  k.service = constString(b, loader, *lib, "kSecAttrService");
  k.account = constString(b, loader, *lib, "kSecAttrAccount");
  k.label = constString(b, loader, *lib, "kSecAttrLabel");
  k.valueData = constString(b, loader, *lib, "kSecValueData");
  k.returnData = constString(b, loader, *lib, "kSecReturnData");
  k.matchLimit = constString(b, loader, *lib, "kSecMatchLimit");
  k.matchLimitOne = constString(b, loader, *lib, "kSecMatchLimitOne");
  // kCFBooleanTrue comes from Core Foundation, not from Security.
  k.cfTrue = constString(b, loader, b.coreFoundation, "kCFBooleanTrue");
  return k;
}

Handle keychainAPI::query(Binding& b, std::string_view service_name, std::string_view account_name) const {
  // The three query keys leave room for the two more that SetSecret or Secret add.
  Handle q = b.send(b.cls("NSMutableDictionary"), "dictionaryWithCapacity:", uintptr_t{6});
  put(b, q, itemClass, genericPassword);
  put(b, q, service, nsString(b, service_name));
  put(b, q, account, nsString(b, account_name));
  return q;
}

base::Error keychainAPI::status(Binding& b, std::string_view op, std::int32_t code) const {
  // Not-found is tested before success so it maps to the platform's shared not-found error, which
  // callers compare against.
  if (code == kItemNotFound) return platform::ErrSecretNotFound;
  if (code == 0) return {};
  std::string text;
  // The message string may be null. When present it is copied into text and then released.
  if (Handle m = message(code, nullptr); m != 0) {
    text = goString(b, m);
    release(b, m);
  }
  if (text.empty()) text = "unknown error";
  return base::Error::New(fmt::format("keychain: {}: {} (OSStatus {})", op, text, code));
}

const keychainAPI& secrets::api() {
  std::call_once(once_, [&] { api_ = loadKeychain(b_); });
  return api_;
}

base::Error secrets::SetSecret(const std::string& service, const std::string& account,
                               std::span<const std::uint8_t> data) {
  const keychainAPI& k = api();
  if (k.err) return k.err;
  base::Error err;
  withPool(b_, [&] {
    Handle attributes = b_.send(b_.cls("NSMutableDictionary"), "dictionaryWithCapacity:", uintptr_t{1});
    put(b_, attributes, k.valueData, nsData(b_, data));
    // Updating comes first. Only a not-found result falls through to adding; success or any other
    // code is reported as the update's status.
    std::int32_t code = k.update(k.query(b_, service, account), attributes);
    if (code != kItemNotFound) {
      err = k.status(b_, "update", code);
      return;
    }
    Handle item = k.query(b_, service, account);
    put(b_, item, k.valueData, nsData(b_, data));
    put(b_, item, k.label, nsString(b_, service));
    code = k.add(item, nullptr);
    // The item appeared between the update and the add, so the update is retried and its status
    // reported under "update".
    if (code == kDuplicateItem) {
      // Another writer added the item since the update looked.
      err = k.status(b_, "update", k.update(k.query(b_, service, account), attributes));
      return;
    }
    err = k.status(b_, "add", code);
  });
  return err;
}

base::Result<platform::Bytes> secrets::Secret(const std::string& service, const std::string& account) {
  const keychainAPI& k = api();
  if (k.err) return std::unexpected(k.err);
  base::Result<platform::Bytes> out = platform::Bytes{};
  withPool(b_, [&] {
    Handle q = k.query(b_, service, account);
    // These two keys ask the copy for the data of one matching item.
    put(b_, q, k.returnData, k.cfTrue);
    put(b_, q, k.matchLimit, k.matchLimitOne);
    Handle result = 0;
    if (base::Error err = k.status(b_, "read", k.copy(q, &result))) {
      release(b_, result);
      out = std::unexpected(err);
      return;
    }
    // The copy can succeed without returning an object, which is reported as its own error.
    if (result == 0) {
      out = std::unexpected(base::Error::New("keychain: read: no data"));
      return;
    }
    // If the data cannot be converted, the result is empty bytes rather than an error.
    out = goBytes(b_, result).value_or(Bytes{});
    release(b_, result);
  });
  return out;
}

base::Error secrets::DeleteSecret(const std::string& service, const std::string& account) {
  const keychainAPI& k = api();
  if (k.err) return k.err;
  base::Error err;
  withPool(b_, [&] {
    err = k.status(b_, "delete", k.remove(k.query(b_, service, account)));
    // Deleting what is not there leaves the keychain as asked.
    if (base::Is(err, platform::ErrSecretNotFound)) err = {};
  });
  return err;
}

}  // namespace velk::darwin
