// Package base: what every other package of the project stands on.
//
// Errors are values. An empty `Error` means success; a set one carries a text,
// optionally a wrapped cause or several joined causes, an optional identity
// that `Is` compares against, and an optional typed payload that `As<T>` finds.
// Results that carry a value are `base::Result<T>` (std::expected).
//
//   inline const base::Error ErrBusy = base::Error::New("store: busy");
//   base::Result<int> Count();
//   base::Error Save() {
//     int n = BASE_TRY(Count());            // returns the error on failure
//     BASE_RETURN_IF_ERROR(Write(n));
//     return {};                            // success
//   }
//   if (base::Is(err, ErrBusy)) ...
//   if (auto* te = base::As<tavro::Error>(err)) ...
#pragma once

#include <any>
#include <expected>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

namespace base {

class [[nodiscard]] Error {
 public:
  // Success.
  Error() noexcept = default;

  // A new error with its own identity: as a package-level constant it is a
  // sentinel that callers test with `Is`.
  static Error New(std::string text);
  // An error whose text is `text` (which usually ends with the cause's text)
  // and whose cause stays reachable by `Is` and `As`.
  static Error Wrap(std::string text, Error cause);
  // An error that carries `payload`, found again with `As<T>`.
  template <class T>
  static Error WithPayload(std::string text, T payload) {
    return Error(std::move(text), {}, {}, std::any(std::move(payload)), {});
  }
  // Like WithPayload, and wrapping `cause`.
  template <class T>
  static Error WrapWithPayload(std::string text, Error cause, T payload) {
    return Error(std::move(text), std::move(cause), {}, std::any(std::move(payload)), {});
  }
  // All set errors of `errs` as one: its text is their texts joined by "\n";
  // `Is` and `As` look into each. Success when none is set.
  static Error Join(std::vector<Error> errs);

  // A copy of this error that `Is` also reports as `sentinel` (Go's Is method):
  // a system error for a missing file is also base::ErrNotExist.
  Error Also(const Error& sentinel) const;

  explicit operator bool() const noexcept { return node_ != nullptr; }
  bool ok() const noexcept { return node_ == nullptr; }

  // The full text; empty for success.
  const std::string& Text() const noexcept;
  // The wrapped cause, or success.
  const Error& Cause() const noexcept;
  // The joined errors; empty unless made by Join.
  const std::vector<Error>& Joined() const noexcept;

  // Identity, as Go compares error values: two copies of one error are equal.
  friend bool operator==(const Error& a, const Error& b) noexcept { return a.node_ == b.node_; }

 private:
  struct Node;
  Error(std::string text, Error cause, std::vector<Error> joined, std::any payload, Error also);

  template <class T>
  friend const T* As(const Error& err) noexcept;
  friend bool Is(const Error& err, const Error& target) noexcept;
  const std::any* Payload() const noexcept;

  std::shared_ptr<const Node> node_;
};

// Whether `target` is `err` or anything `err` wraps, joins or also counts as.
bool Is(const Error& err, const Error& target) noexcept;

// The first payload of type T in `err` or its causes, depth first; null if none.
template <class T>
const T* As(const Error& err) noexcept {
  if (!err) return nullptr;
  if (const std::any* p = err.Payload()) {
    if (const T* v = std::any_cast<T>(p)) return v;
  }
  if (const T* v = As<T>(err.Cause())) return v;
  for (const Error& e : err.Joined()) {
    if (const T* v = As<T>(e)) return v;
  }
  return nullptr;
}

// A new error with a formatted text.
template <class... Args>
Error Errorf(fmt::format_string<Args...> f, Args&&... args) {
  return Error::New(fmt::format(f, std::forward<Args>(args)...));
}
// A formatted text wrapping `cause`: Wrapf(err, "{}：{}", path, err) is Go's
// fmt.Errorf("%s：%w", path, err).
template <class... Args>
Error Wrapf(Error cause, fmt::format_string<Args...> f, Args&&... args) {
  return Error::Wrap(fmt::format(f, std::forward<Args>(args)...), std::move(cause));
}

// Go's errors.ErrUnsupported: the general unsupported-operation error.
// Sentinels are inline variables in headers, so that a constant of another
// file built from one (with Also or Wrap) is initialised after it.
inline const Error ErrUnsupported = Error::New("unsupported operation");

template <class T>
using Result = std::expected<T, Error>;

// Stops the process after writing `message` (which says what to do instead) to
// standard error. For misuse of an interface by a program, never for failures.
[[noreturn]] void Misuse(std::string_view message);
template <class... Args>
[[noreturn]] void Misusef(fmt::format_string<Args...> f, Args&&... args) {
  Misuse(fmt::format(f, std::forward<Args>(args)...));
}

namespace internal {
// What BASE_TRY returns: converts to an Error or to any Result<T>.
struct Failure {
  Error err;
  operator Error() && { return std::move(err); }  // NOLINT(google-explicit-constructor)
  template <class T>
  operator std::expected<T, Error>() && {  // NOLINT(google-explicit-constructor)
    return std::unexpected(std::move(err));
  }
};
}  // namespace internal

}  // namespace base

// Evaluates a Result<T>; on failure returns its error from the enclosing
// function (which returns Error or any Result), else yields the value.
#define BASE_TRY(expr)                                                             \
  __extension__({                                                                  \
    auto&& base_try_result_ = (expr);                                              \
    if (!base_try_result_)                                                         \
      return ::base::internal::Failure{std::move(base_try_result_).error()};       \
    std::move(*base_try_result_);                                                  \
  })

// Evaluates an Error; when set, returns it from the enclosing function.
#define BASE_RETURN_IF_ERROR(expr)                                                 \
  do {                                                                             \
    if (::base::Error base_err_ = (expr))                                          \
      return ::base::internal::Failure{std::move(base_err_)};                      \
  } while (0)

template <>
struct fmt::formatter<base::Error> : fmt::formatter<std::string_view> {
  auto format(const base::Error& e, fmt::format_context& ctx) const {
    return fmt::formatter<std::string_view>::format(e.Text(), ctx);
  }
};
