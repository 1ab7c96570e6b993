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
// base::Error or a base::Result<T>. A Channel<T> parameter streams values to
// the calling page while the operation runs. Types without a bridge JSON form,
// map keys other than strings, integers and floats, and a Channel anywhere
// but as a direct parameter stop the build. Operations run on a thread of their own per call, so they must
// be safe to run concurrently. Include this header from .cpp files only: it
// brings in the JSON reader.
#pragma once

#include <exception>
#include <functional>
#include <map>
#include <tuple>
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

// The program side of a page channel (services.cpp).
struct pageChannel;

// Sending on a closed channel, after its call ended, or on an unbound handle.
inline const base::Error ErrChannelClosed = base::Error::New("velk: channel closed");

template <class T>
class Channel;

namespace detail {

// What one call carries while its operation runs.
struct callState {
  CallContext page;          // the page context the call started under
  CallContext ctx;           // the context handed to the operation
  base::CancelFunc cancel;   // ends ctx (calls that take a channel)
  std::string key;           // the page's load key
  std::vector<std::shared_ptr<pageChannel>> channels;
};

// Creates and registers the program side of channel `id` for the call.
std::shared_ptr<pageChannel> openChannel(callState& call, std::int64_t id);
// The encoded value sent on `c`, blocking off the main thread while the
// page is far behind.
base::Error channelSend(pageChannel& c, std::string json);
// Ends `c` normally: the page receives the end message once.
void channelClose(pageChannel& c);

struct channelInit {
  template <class T>
  static void bind(Channel<T>& ch, std::shared_ptr<pageChannel> side) {
    ch.side_ = std::move(side);
  }
};

}  // namespace detail

// A stream of values of type T from an operation to the page that called
// it; a parameter of the operation, handed over by the framework. Copies
// share one channel. Send and Close may be called from any thread.
template <class T>
class Channel {
 public:
  using value_type = T;

  // Queues `v` for the page. Off the main thread it waits while 1 MiB or
  // more the page has not yet taken is queued. ErrChannelClosed once the
  // channel, its call or its page has ended.
  base::Error Send(const T& v) const {
    if (!side_) return ErrChannelClosed;
    base::Result<std::string> json = bridge::Encode(v);
    if (!json) return base::Wrapf(json.error(), "velk: cannot encode channel value: {}", json.error());
    return detail::channelSend(*side_, std::move(*json));
  }
  // Ends the channel: the page's loop over it finishes. Later calls do nothing.
  void Close() const {
    if (side_) detail::channelClose(*side_);
  }

 private:
  friend struct detail::channelInit;
  std::shared_ptr<pageChannel> side_;
};

namespace detail {

template <class T>
struct isRest : std::false_type {};
template <class T>
struct isRest<Rest<T>> : std::true_type {};
template <class T>
struct isChannel : std::false_type {};
template <class T>
struct isChannel<Channel<T>> : std::true_type {};
template <class T>
struct isResult : std::false_type {};
template <class T>
struct isResult<base::Result<T>> : std::true_type {};
template <class T>
struct isMap : std::false_type {};
template <class K, class V, class C, class A>
struct isMap<std::map<K, V, C, A>> : std::true_type {};
template <class T>
struct isTuple : std::false_type {};
template <class... T>
struct isTuple<std::tuple<T...>> : std::true_type {};
template <class A, class B>
struct isTuple<std::pair<A, B>> : std::true_type {};
template <class F>
struct fieldType;
template <class C, class M>
struct fieldType<base::json::Field<C, M>> {
  using type = M;
};
template <class T>
inline constexpr bool alwaysFalse = false;

// Map keys a page can send and read: strings, integers and floats.
template <class K>
inline constexpr bool mapKey =
    std::is_same_v<K, std::string> || (std::is_arithmetic_v<K> && !std::is_same_v<K, bool>);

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
    return mapKey<typename T::key_type> && bridgeValue<typename T::mapped_type>();
  } else {
    return Described<T> || base::json::Coded<T>;
  }
}

template <class T>
constexpr void checkType();

template <class... F>
constexpr void checkFields(std::tuple<F...>*) {
  (checkType<std::remove_cvref_t<typename fieldType<std::remove_cvref_t<F>>::type>>(), ...);
}

// Stops the build with the rule a type breaks; a record's members are
// checked one by one.
template <class T>
constexpr void checkType() {
  if constexpr (isChannel<T>::value) {
    static_assert(alwaysFalse<T>, "velk: the type holds a Channel, which can only be a parameter");
  } else if constexpr (isMap<T>::value) {
    static_assert(mapKey<typename T::key_type>,
                  "velk: the map key type cannot be encoded as JSON: use a string, an integer or a float");
    checkType<typename T::mapped_type>();
  } else if constexpr (base::json::IsVector<T>::value || base::json::IsOptional<T>::value) {
    checkType<typename T::value_type>();
  } else if constexpr (base::json::Described<T> && !base::json::Coded<T>) {
    checkFields(static_cast<std::remove_cvref_t<decltype(base::json::Describe<T>::fields)>*>(nullptr));
  } else {
    static_assert(!std::is_pointer_v<T> && !std::is_function_v<T> && !std::is_member_pointer_v<T>,
                  "velk: the type cannot be encoded as JSON: pointers and functions cannot cross to a page");
    static_assert(bridgeValue<T>(), "velk: the type cannot be encoded as JSON: describe it with base::json::Describe");
  }
}

// The call's arguments as the page sent them, each raw JSON.
using Args = std::vector<base::json::Raw>;
// Runs the operation: the result's JSON ("" for none) or the call's error.
using Invoker = std::function<base::Result<std::string>(callState& call, const Args& args)>;

// One bound operation.
struct method {
  Invoker fn;
  bool streams = false;  // takes at least one channel
};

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
base::Error argument(callState& call, const Args& args, size_t i, std::decay_t<P>& out) {
  using T = std::decay_t<P>;
  if constexpr (isRest<T>::value) {
    for (size_t j = i; j < args.size(); ++j) {
      typename decltype(out.Values)::value_type v{};
      BASE_RETURN_IF_ERROR(decodeArg(args[j], v, j));
      out.Values.push_back(std::move(v));
    }
    return {};
  } else if constexpr (isChannel<T>::value) {
    std::int64_t id = 0;
    if (i < args.size()) (void)base::json::Unmarshal(args[i].text, id, {.ExactNames = true});
    if (id <= 0) return base::Errorf("invalid argument {}: not a Channel", i + 1);
    channelInit::bind(out, openChannel(call, id));
    return {};
  } else {
    if (i >= args.size()) return {};
    return decodeArg(args[i], out, i);
  }
}

template <class T>
base::Result<std::string> encodedResult(const T& v) {
  base::Result<std::string> json = bridge::Encode(v);
  if (!json) return std::unexpected(base::Wrapf(json.error(), "cannot encode result: {}", json.error()));
  return json;
}

template <class R>
base::Result<std::string> encodeResult(R&& r) {
  using T = std::decay_t<R>;
  if constexpr (std::is_same_v<T, base::Error>) {
    if (r) return std::unexpected(std::move(r));
    return std::string();
  } else if constexpr (isResult<T>::value) {
    if (!r) return std::unexpected(std::move(r.error()));
    if constexpr (std::is_void_v<typename T::value_type>) {
      return std::string();
    } else {
      return encodedResult(*r);
    }
  } else if constexpr (isTuple<T>::value) {
    if (std::get<1>(r)) return std::unexpected(std::move(std::get<1>(r)));
    return encodedResult(std::get<0>(r));
  } else {
    return encodedResult(r);
  }
}

template <class R, class... P, size_t... I>
Invoker makeInvoker(std::function<R(P...)> fn, std::index_sequence<I...>) {
  using Params = std::tuple<P...>;
  return [fn = std::move(fn)](callState& call, const Args& args) -> base::Result<std::string> {
    std::tuple<std::decay_t<P>...> values;
    base::Error err;
    auto one = [&]<size_t K>(std::integral_constant<size_t, K>) {
      if (err) return;
      if constexpr (K == 0 && takesContext<P...>) {
        std::get<K>(values) = call.ctx;
      } else {
        err = argument<std::tuple_element_t<K, Params>>(call, args, takesContext<P...> ? K - 1 : K,
                                                         std::get<K>(values));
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

// The results an operation may have: none, a value, an error, a value and an
// error (base::Result<T>, or a pair whose second is base::Error).
template <class R>
constexpr void checkResult() {
  if constexpr (isResult<R>::value) {
    if constexpr (!std::is_void_v<typename R::value_type>) checkType<std::decay_t<typename R::value_type>>();
  } else if constexpr (isTuple<R>::value) {
    static_assert(std::tuple_size_v<R> == 2, "velk: methods may return at most a value and an error");
    if constexpr (std::tuple_size_v<R> == 2) {
      static_assert(std::is_same_v<std::decay_t<std::tuple_element_t<1, R>>, base::Error>,
                    "velk: the second result must be an error");
      checkType<std::decay_t<std::tuple_element_t<0, R>>>();
    }
  } else if constexpr (!std::is_void_v<R> && !std::is_same_v<R, base::Error>) {
    checkType<std::decay_t<R>>();
  }
}

template <class R, class... P>
method newMethod(std::function<R(P...)> fn) {
  constexpr size_t n = sizeof...(P);
  bool streams = false;
  auto check = [&]<size_t K>(std::integral_constant<size_t, K>) {
    using T = std::decay_t<std::tuple_element_t<K, std::tuple<P...>>>;
    if constexpr (K == 0 && takesContext<P...>) {
      return;
    } else if constexpr (isRest<T>::value) {
      static_assert(K + 1 == n, "velk: Rest can only be the last parameter");
      checkType<std::decay_t<decltype(std::declval<T>().Values[0])>>();
    } else if constexpr (isChannel<T>::value) {
      checkType<typename T::value_type>();
      streams = true;
    } else {
      static_assert(!std::is_same_v<T, CallContext>, "velk: the call context can only be the first parameter");
      checkType<T>();
    }
  };
  (void)check;
  [&]<size_t... K>(std::index_sequence<K...>) { (check(std::integral_constant<size_t, K>{}), ...); }(
      std::make_index_sequence<n>{});
  checkResult<std::decay_t<R>>();
  return method{makeInvoker(std::move(fn), std::make_index_sequence<n>{}), streams};
}

}  // namespace detail

// A named set of operations a page may call, in name order. An operation
// with an empty name, a name holding "." (which joins service and operation
// in a call) or a name already described is refused, and binding the
// service fails saying which.
class Service {
 public:
  explicit Service(std::string name = {}) : name_(std::move(name)) {}

  template <class F>
  Service& Method(std::string name, F fn) {
    detail::method m = detail::newMethod(std::function(std::move(fn)));
    if (accept(name)) methods_.emplace(std::move(name), std::move(m));
    return *this;
  }

  const std::string& Name() const { return name_; }
  const std::map<std::string, detail::method>& Methods() const { return methods_; }
  // Why the first refused operation was refused, for the service bound as
  // `service`; empty when every operation was taken.
  base::Error Refused(const std::string& service) const;

 private:
  enum class refusal { none, emptyName, dotInName, twice };
  // Whether an operation may be described under `name`; notes the first
  // refusal.
  bool accept(const std::string& name);

  std::string name_;
  std::map<std::string, detail::method> methods_;
  refusal refused_ = refusal::none;
  std::string refused_name_;
};

// Binds a service under `name` (empty: the service's own name). The name is
// an identifier: ASCII letters, digits, "_" and "$", not starting with a digit.
base::Error Bind(const std::string& name, Service service);

// Framework-internal: binds without the name rule (plugins, "velk:window").
base::Error bindInternal(const std::string& name, Service service);
// Runs a bound operation by its full name for the page context `page` and
// the call's load key; ErrNotBound's text when none. `found` tells whether
// the operation exists.
base::Result<std::string> callMethod(const std::string& full, const CallContext& page, const std::string& key,
                                     const detail::Args& args, bool& found);

}  // namespace velk

// Reading a map keyed by integers or floats (the writer is in bridge.h).
template <class K, class V, class C, class A>
  requires(std::is_arithmetic_v<K> && !std::is_same_v<K, bool>)
template <class Value>
base::Error base::json::Codec<std::map<K, V, C, A>>::Read(const Value& v, Map& out) {
  if (!v.is_object()) return base::json::TypeError("object", v, "");
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& name = it.key();
    K key{};
    if constexpr (std::is_floating_point_v<K>) {
      Value parsed = Value::parse(name, nullptr, false);
      if (!parsed.is_number()) return base::json::TypeError("number key", Value(name), name);
      key = static_cast<K>(parsed.template get<double>());
    } else {
      auto [end, ec] = std::from_chars(name.data(), name.data() + name.size(), key);
      if (ec != std::errc() || end != name.data() + name.size()) {
        return base::json::TypeError("integer key", Value(name), name);
      }
    }
    V item{};
    BASE_RETURN_IF_ERROR(base::json::Decode(it.value(), item, name, {.ExactNames = true}));
    out[key] = std::move(item);
  }
  return {};
}
