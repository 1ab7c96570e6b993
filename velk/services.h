// Services bound to pages: a program describes a service's operations
// explicitly and binds it under a name; a trusted page calls an operation as
// velk.call("<service>.<operation>", args...) and gets its result or error.
//
//   velk::Service files("Files");
//   files.Method("Read", [](const velk::CallContext& ctx, std::string path) -> base::Result<std::string> {...})
//        .Method("Count", [](velk::Rest<int> xs) { return xs.Values.size(); });
//   base::Error err = velk::Bind("Files", std::move(files));
//
// An operation may take the call context first (supplied by the framework),
// then parameters decoded from the page's JSON arguments with the bridge
// settings (a missing argument is the zero value, extra ones are ignored), a
// last Rest<T> taking the remaining arguments; it returns nothing, a value, a
// base::Error or a base::Result<T>. Types without a bridge JSON form stop
// the build. Operations run on a thread of their own per call, so they must
// be safe to run concurrently. Include this header from .cpp files only: it
// brings in the JSON reader.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json_read.h"
#include "base/log.h"
#include "velk/internal/bridge/bridge.h"
#include "velk/page.h"

namespace velk {

// A last parameter that takes every remaining argument.
template <class T>
struct Rest {
  std::vector<T> Values;
};

namespace detail {

template <class T>
struct isRest : std::false_type {};
template <class T>
struct isRest<Rest<T>> : std::true_type {};
template <class T>
struct isResult : std::false_type {};
template <class T>
struct isResult<base::Result<T>> : std::true_type {};
template <class T>
struct isMap : std::false_type {};
template <class K, class V, class C, class A>
struct isMap<std::map<K, V, C, A>> : std::true_type {};

// Whether values of T cross the bridge as JSON.
template <class T>
constexpr bool bridgeValue() {
  using base::json::Described;
  if constexpr (std::is_same_v<T, bool> || std::is_arithmetic_v<T> || std::is_same_v<T, std::string> ||
                std::is_same_v<T, base::json::Raw> || std::is_same_v<T, std::chrono::nanoseconds>) {
    return true;
  } else if constexpr (base::json::IsOptional<T>::value) {
    return bridgeValue<typename T::value_type>();
  } else if constexpr (base::json::IsVector<T>::value) {
    return bridgeValue<typename T::value_type>();
  } else if constexpr (isMap<T>::value) {
    return std::is_same_v<typename T::key_type, std::string> && bridgeValue<typename T::mapped_type>();
  } else {
    return Described<T> || base::json::Coded<T>;
  }
}

// Stops the build with the rule a type breaks.
template <class T>
constexpr void checkType() {
  if constexpr (isMap<T>::value) {
    static_assert(std::is_same_v<typename T::key_type, std::string>,
                  "velk: a map key must be a string: its type is not supported");
    checkType<typename T::mapped_type>();
  } else if constexpr (base::json::IsVector<T>::value || base::json::IsOptional<T>::value) {
    checkType<typename T::value_type>();
  } else {
    static_assert(!std::is_pointer_v<T> && !std::is_function_v<T> && !std::is_member_pointer_v<T>,
                  "velk: pointers and functions cannot cross to a page: the type is not supported");
    static_assert(bridgeValue<T>(), "velk: the type has no JSON form for pages: describe it with base::json::Describe");
  }
}

// The call's arguments as the page sent them, each raw JSON.
using Args = std::vector<base::json::Raw>;
// Runs the operation: the result's JSON ("" for none) or the call's error.
using Invoker = std::function<base::Result<std::string>(const CallContext& ctx, const Args& args)>;

// Whether an operation's first parameter is the call context.
template <class... P>
inline constexpr bool takesContext =
    sizeof...(P) > 0 && std::is_same_v<std::tuple_element_t<0, std::tuple<P..., void>>, const CallContext&>;

template <class T>
base::Error decodeArg(const base::json::Raw& raw, T& out, size_t index) {
  base::Error err = base::json::Unmarshal(raw.text, out, {.ExactNames = true});
  if (err) return base::Wrapf(err, "invalid argument {}: {}", index + 1, err);
  return {};
}

template <class P>
base::Error argument(const Args& args, size_t i, std::decay_t<P>& out) {
  using T = std::decay_t<P>;
  if constexpr (isRest<T>::value) {
    for (size_t j = i; j < args.size(); ++j) {
      typename decltype(out.Values)::value_type v{};
      BASE_RETURN_IF_ERROR(decodeArg(args[j], v, j));
      out.Values.push_back(std::move(v));
    }
    return {};
  } else {
    if (i >= args.size()) return {};
    return decodeArg(args[i], out, i);
  }
}

template <class R>
base::Result<std::string> encodeResult(R&& r) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, base::Error>) {
    if (r) return std::unexpected(std::move(r));
    return std::string();
  } else if constexpr (isResult<T>::value) {
    if (!r) return std::unexpected(std::move(r.error()));
    return bridge::Marshal(*r);
  } else {
    return bridge::Marshal(r);
  }
}

template <class R, class... P, size_t... I>
Invoker makeInvoker(std::function<R(P...)> fn, std::index_sequence<I...>) {
  using Params = std::tuple<P...>;
  return [fn = std::move(fn)](const CallContext& ctx, const Args& args) -> base::Result<std::string> {
    std::tuple<std::decay_t<P>...> values;
    base::Error err;
    auto one = [&]<size_t K>(std::integral_constant<size_t, K>) {
      if (err) return;
      if constexpr (K == 0 && takesContext<P...>) {
        std::get<K>(values) = ctx;
      } else {
        err = argument<std::tuple_element_t<K, Params>>(args, takesContext<P...> ? K - 1 : K, std::get<K>(values));
      }
    };
    (void)one;  // an operation without parameters
    (one(std::integral_constant<size_t, I>{}), ...);
    if (err) return std::unexpected(std::move(err));
    if constexpr (std::is_void_v<R>) {
      fn(std::get<I>(values)...);
      return std::string();
    } else {
      return encodeResult(fn(std::get<I>(values)...));
    }
  };
}

template <class R, class... P>
Invoker newMethod(std::function<R(P...)> fn) {
  constexpr size_t n = sizeof...(P);
  auto check = []<size_t K>(std::integral_constant<size_t, K>) {
    using T = std::decay_t<std::tuple_element_t<K, std::tuple<P...>>>;
    if constexpr (K == 0 && takesContext<P...>) {
      return;
    } else if constexpr (isRest<T>::value) {
      static_assert(K + 1 == n, "velk: Rest can only be the last parameter");
      checkType<std::decay_t<decltype(std::declval<T>().Values[0])>>();
    } else {
      static_assert(!std::is_same_v<T, CallContext>, "velk: the call context can only be the first parameter");
      checkType<T>();
    }
  };
  (void)check;
  [&]<size_t... K>(std::index_sequence<K...>) { (check(std::integral_constant<size_t, K>{}), ...); }(
      std::make_index_sequence<n>{});
  if constexpr (isResult<R>::value) {
    checkType<typename R::value_type>();
  } else if constexpr (!std::is_void_v<R> && !std::is_same_v<R, base::Error>) {
    checkType<std::decay_t<R>>();
  }
  return makeInvoker(std::move(fn), std::make_index_sequence<n>{});
}

}  // namespace detail

// A named set of operations a page may call, in name order.
class Service {
 public:
  explicit Service(std::string name = {}) : name_(std::move(name)) {}

  template <class F>
  Service& Method(std::string name, F fn) {
    methods_[std::move(name)] = detail::newMethod(std::function(std::move(fn)));
    return *this;
  }

  const std::string& Name() const { return name_; }
  const std::map<std::string, detail::Invoker>& Methods() const { return methods_; }

 private:
  std::string name_;
  std::map<std::string, detail::Invoker> methods_;
};

// Binds a service under `name` (empty: the service's own name). The name is
// an identifier: ASCII letters, digits, "_" and "$", not starting with a digit.
base::Error Bind(const std::string& name, Service service);

// Framework-internal: binds without the name rule (plugins, "velk:window").
base::Error bindInternal(const std::string& name, Service service);
// Runs a bound operation by its full name; ErrNotBound's text when none.
base::Result<std::string> callMethod(const std::string& full, const CallContext& ctx, const detail::Args& args,
                                     bool& found);

}  // namespace velk
