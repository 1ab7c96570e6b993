// Secrets in the user's keychain: generic-password items keyed by service
// and account, through the Security framework's item functions, which are
// loaded on the first secret operation. Any thread.
#pragma once

#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/error.h"
#include "velk/internal/darwin/darwin.h"
#include "velk/internal/platform/app.h"

namespace velk::darwin {

inline constexpr std::string_view kSecurity = "/System/Library/Frameworks/Security.framework/Security";
// Keychain status codes.
inline constexpr std::int32_t kItemNotFound = -25300, kDuplicateItem = -25299;

// The Security framework's functions and constants.
struct keychainAPI {
  base::Error err;  // why the framework could not be loaded
  std::int32_t (*add)(Handle attributes, Handle* result) = nullptr;
  std::int32_t (*copy)(Handle query, Handle* result) = nullptr;
  std::int32_t (*update)(Handle query, Handle attributes) = nullptr;
  std::int32_t (*remove)(Handle query) = nullptr;
  Handle (*message)(std::int32_t status, void* reserved) = nullptr;
  Handle itemClass = 0, genericPassword = 0, service = 0, account = 0, label = 0, valueData = 0, returnData = 0,
         matchLimit = 0, matchLimitOne = 0, cfTrue = 0;

  // A new mutable dictionary {class: generic password, service, account}
  // (autoreleased).
  Handle query(Binding& b, std::string_view service_name, std::string_view account_name) const;
  // None for 0, the secret-not-found error for an item not found, else
  // "keychain: <op>: <message> (OSStatus <code>)".
  base::Error status(Binding& b, std::string_view op, std::int32_t code) const;
};

// Opens the Security framework through the binding's loader and binds it.
keychainAPI loadKeychain(Binding& b);

class secrets final : public platform::Secrets {
 public:
  explicit secrets(Binding& b) : b_(b) {}
  base::Error DeleteSecret(const std::string& service, const std::string& account) override;
  base::Result<platform::Bytes> Secret(const std::string& service, const std::string& account) override;
  base::Error SetSecret(const std::string& service, const std::string& account,
                        std::span<const std::uint8_t> data) override;

 private:
  // The functions, loaded once; their load error stays.
  const keychainAPI& api();
  Binding& b_;
  std::once_flag once_;
  keychainAPI api_;
};

}  // namespace velk::darwin
