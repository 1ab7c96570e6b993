// Classes whose methods are C++ functions: the type encodings of their
// signatures, made at compile time, the method implementations around them,
// and DefineClass, which creates and registers such a class.
//
// A method is `R fn(Handle self, Sel cmd, Args...)`. Arguments and results
// are encoded with the runtime's type codes: Handle (uintptr_t) is an object
// ('@'), UInt and Int are NSUInteger and NSInteger ('Q', 'q'), bool is BOOL
// on arm64 ('B'), double 'd', float 'f', pointers '^v' ('*' for char
// strings), and a record type carries its own code in a static member
// `kObjCType` (NSRect's is "{CGRect={CGPoint=dd}{CGSize=dd}}").
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include "base/error.h"
#include "velk/internal/objc/objc.h"

namespace velk::objc {

// NSUInteger and NSInteger, apart from the handles that share their width.
enum class UInt : std::uint64_t {};
enum class Int : std::int64_t {};

// The type code of T as `value`; types without one have none.
template <class T>
struct Encoding {};
template <class T>
concept Encodable = requires { Encoding<T>::value; };

template <class T>
concept ObjCRecord = requires {
  { T::kObjCType } -> std::convertible_to<std::string_view>;
};

template <>
struct Encoding<void> {
  static constexpr std::string_view value = "v";
};
template <>
struct Encoding<unsigned long> {  // Handle, Class, Sel's width: an object
  static constexpr std::string_view value = "@";
};
template <>
struct Encoding<UInt> {
  static constexpr std::string_view value = "Q";
};
template <>
struct Encoding<Int> {
  static constexpr std::string_view value = "q";
};
template <>
struct Encoding<unsigned long long> {
  static constexpr std::string_view value = "Q";
};
template <>
struct Encoding<long long> {
  static constexpr std::string_view value = "q";
};
template <>
struct Encoding<long> {
  static constexpr std::string_view value = "q";
};
template <>
struct Encoding<int> {
  static constexpr std::string_view value = "i";
};
template <>
struct Encoding<unsigned> {
  static constexpr std::string_view value = "I";
};
template <>
struct Encoding<short> {
  static constexpr std::string_view value = "s";
};
template <>
struct Encoding<unsigned short> {
  static constexpr std::string_view value = "S";
};
template <>
struct Encoding<signed char> {
  static constexpr std::string_view value = "c";
};
template <>
struct Encoding<unsigned char> {
  static constexpr std::string_view value = "C";
};
template <>
struct Encoding<bool> {
  static constexpr std::string_view value = "B";
};
template <>
struct Encoding<double> {
  static constexpr std::string_view value = "d";
};
template <>
struct Encoding<float> {
  static constexpr std::string_view value = "f";
};
template <>
struct Encoding<const char*> {
  static constexpr std::string_view value = "*";
};
template <class T>
  requires(std::is_pointer_v<T> && !std::is_same_v<T, const char*>)
struct Encoding<T> {
  static constexpr std::string_view value = "^v";
};
template <ObjCRecord T>
struct Encoding<T> {
  static constexpr std::string_view value = T::kObjCType;
};

namespace detail {
template <std::string_view const&... parts>
struct join {
  static constexpr auto storage = [] {
    std::array<char, (parts.size() + ... + 0) + 1> out{};
    std::size_t i = 0;
    auto put = [&](std::string_view p) {
      for (char c : p) out[i++] = c;
    };
    (put(parts), ...);
    return out;
  }();
  static constexpr std::string_view value{storage.data(), storage.size() - 1};
};
inline constexpr std::string_view kSelfSel = "@:";
inline constexpr std::string_view kBlockSelf = "@?";
}  // namespace detail

// The encoding of a method `R (Handle, Sel, Args...)`: "v@:@" for
// `void fn(Handle, Sel, Handle)`.
template <class R, class... Args>
inline constexpr std::string_view MethodEncoding =
    detail::join<Encoding<R>::value, detail::kSelfSel, Encoding<Args>::value...>::value;
// The encoding of a block taking Args and answering R: "v@?@".
template <class R, class... Args>
inline constexpr std::string_view BlockEncoding =
    detail::join<Encoding<R>::value, detail::kBlockSelf, Encoding<Args>::value...>::value;

// One method of a class being defined.
struct MethodDef {
  std::string selector;
  void* imp = nullptr;
  std::string_view types;  // static, NUL-terminated text (the runtime may keep it)
};

namespace detail {
[[noreturn]] void escaped(const char* where, const char* what) noexcept;

template <auto Fn, class F>
struct methodOf;
template <auto Fn, class R, class... Args>
struct methodOf<Fn, R (*)(Handle, Sel, Args...)> {
  // What the runtime calls: an exception must not unwind through it.
  static R imp(Handle self, Sel cmd, Args... args) noexcept {
    try {
      return Fn(self, cmd, args...);
    } catch (const std::exception& e) {
      escaped("an Objective-C method", e.what());
    } catch (...) {
      escaped("an Objective-C method", "unknown exception");
    }
  }
  static constexpr std::string_view types = MethodEncoding<R, Args...>;
};
}  // namespace detail

// The method `selector` implemented by Fn, `R Fn(Handle self, Sel, Args...)`.
// An exception escaping Fn stops the process.
template <auto Fn>
MethodDef Method(std::string_view selector) {
  using M = detail::methodOf<Fn, decltype(Fn)>;
  return MethodDef{std::string(selector), reinterpret_cast<void*>(&M::imp), M::types};
}

// Creates and registers the class `name` below the class `super` (looked up
// afresh), conforming to each protocol of `protocols` the runtime knows (an
// unknown one is skipped) and with `methods` in order. Fails when the name is
// taken, the superclass is missing or a method cannot be added; the reason
// says which.
base::Result<Class> DefineClass(const Runtime& rt, std::string_view name, std::string_view super,
                                std::span<const std::string_view> protocols, std::span<const MethodDef> methods);

}  // namespace velk::objc
