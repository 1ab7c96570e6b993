// Reading JSON with Go's decoding rules (include only from .cpp files: it
// brings in the parser).
//
// Unknown keys are ignored; missing keys leave what the target held (zero for
// a new record); null leaves a value unchanged and empties an optional; keys
// match a field exactly first, then case-insensitively; invalid UTF-8 inside
// strings reads as U+FFFD; integers must be integral and fit their type.
#pragma once

#include <limits>

#include <nlohmann/json.hpp>

#include "base/json.h"

namespace base::json {

// How a text is read. The zero value reads as Go's encoding/json does.
struct ReadOptions {
  // Strict reading, for documents whose bytes are signed or otherwise
  // trusted as they stand: member names match fields exactly
  // (case-sensitive), and a member named twice in one object or a byte that
  // is not UTF-8 makes the text unreadable instead of being passed over.
  bool Strict = false;
  // Member names match fields exactly (case-sensitive); nothing else of
  // Strict (the page bridge's setting).
  bool ExactNames = false;
};

// Parses `data` as one JSON value (surrounding white space allowed).
Result<Value> Parse(std::string_view data, ReadOptions opts = {});

// A decoding error naming what was expected and where ("members[2].id").
Error TypeError(std::string_view want, const Value& got, std::string_view path);

// Whether two keys are equal under Go's case folding.
bool EqualFoldKey(std::string_view a, std::string_view b);

template <class T>
Error Decode(const Value& v, T& out, std::string_view path = {}, ReadOptions opts = {});

namespace internal {

inline std::string Sub(std::string_view path, std::string_view key) {
  std::string s(path);
  if (!s.empty()) s += '.';
  s += key;
  return s;
}

// Calls `fn(field)` for the field of T (embedded ones included) that Go would
// fill from `key`: an exact match first, else the first case-insensitive one.
template <class T, class Fn>
bool ForField(T& obj, std::string_view key, bool exact, Fn&& fn) {
  bool found = false;
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          if (found) return;
          auto& m = obj.*(field.member);
          using M = std::remove_cvref_t<decltype(m)>;
          if (field.flags & kEmbed) {
            if constexpr (Described<M>) found = ForField(m, key, exact, fn);
            return;
          }
          if (exact ? field.key == key : EqualFoldKey(field.key, key)) {
            found = true;
            fn(m);
          }
        };
        (void)one;  // a record without fields
        (one(f), ...);
      },
      Describe<T>::fields);
  return found;
}

template <class T>
Error DecodeObject(const Value& v, T& out, std::string_view path, ReadOptions opts) {
  if (!v.is_object()) return TypeError("object", v, path);
  Error first;
  for (auto it = v.begin(); it != v.end(); ++it) {
    const std::string& key = it.key();
    auto decode = [&](auto& member) {
      Error e = Decode(it.value(), member, Sub(path, key), opts);
      if (e && !first) first = e;
    };
    if (!ForField(out, key, true, decode) && !opts.Strict && !opts.ExactNames) ForField(out, key, false, decode);
  }
  return first;
}

}  // namespace internal

template <class T>
Error Decode(const Value& v, T& out, std::string_view path, ReadOptions opts) {
  if constexpr (Coded<T>) {
    if (v.is_null() && !std::is_same_v<T, Raw>) return {};
    return Codec<T>::Read(v, out);
  } else if constexpr (IsOptional<T>::value) {
    if (v.is_null()) {
      out.reset();
      return {};
    }
    typename T::value_type inner{};
    if (out) inner = std::move(*out);
    Error e = Decode(v, inner, path, opts);
    out = std::move(inner);
    return e;
  } else {
    if (v.is_null()) return {};
    if constexpr (std::is_same_v<T, bool>) {
      if (!v.is_boolean()) return TypeError("bool", v, path);
      out = v.template get<bool>();
    } else if constexpr (std::is_integral_v<T>) {
      if (v.is_number_unsigned()) {
        auto n = v.template get<uint64_t>();
        if (n > static_cast<uint64_t>(std::numeric_limits<T>::max())) return TypeError("integer in range", v, path);
        out = static_cast<T>(n);
      } else if (v.is_number_integer()) {
        auto n = v.template get<int64_t>();
        if constexpr (std::is_unsigned_v<T>) {
          if (n < 0) return TypeError("unsigned integer", v, path);
          if (static_cast<uint64_t>(n) > static_cast<uint64_t>(std::numeric_limits<T>::max()))
            return TypeError("integer in range", v, path);
        } else {
          if (n < static_cast<int64_t>(std::numeric_limits<T>::min()) ||
              n > static_cast<int64_t>(std::numeric_limits<T>::max()))
            return TypeError("integer in range", v, path);
        }
        out = static_cast<T>(n);
      } else {
        return TypeError("integer", v, path);
      }
    } else if constexpr (std::is_floating_point_v<T>) {
      if (!v.is_number()) return TypeError("number", v, path);
      out = static_cast<T>(v.template get<double>());
    } else if constexpr (std::is_same_v<T, std::string>) {
      if (!v.is_string()) return TypeError("string", v, path);
      out = v.template get_ref<const std::string&>();
    } else if constexpr (IsVector<T>::value) {
      if (!v.is_array()) return TypeError("array", v, path);
      out.clear();
      out.reserve(v.size());
      Error first;
      size_t i = 0;
      for (const auto& e : v) {
        typename T::value_type item{};
        Error err = Decode(e, item, std::string(path) + "[" + std::to_string(i++) + "]", opts);
        if (err && !first) first = err;
        out.push_back(std::move(item));
      }
      return first;
    } else if constexpr (IsStringMap<T>::value) {
      if (!v.is_object()) return TypeError("object", v, path);
      Error first;
      for (auto it = v.begin(); it != v.end(); ++it) {
        typename T::mapped_type item{};
        Error err = Decode(it.value(), item, internal::Sub(path, it.key()), opts);
        if (err && !first) first = err;
        out[it.key()] = std::move(item);
      }
      return first;
    } else if constexpr (Described<T>) {
      return internal::DecodeObject(v, out, path, opts);
    } else {
      static_assert(sizeof(T) == 0, "base::json: describe this type with Describe<T> or give it a Codec<T>");
    }
    return {};
  }
}

// Parses `data` and decodes it into `out` as read with `opts`.
template <class T>
Error Unmarshal(std::string_view data, T& out, ReadOptions opts) {
  Result<Value> v = Parse(data, opts);
  if (!v) return v.error();
  return Decode(*v, out, {}, opts);
}

// Go's json.Unmarshal. A separate overload, so that Unmarshal<T> still names
// a function of two arguments where one is passed as a decoder.
template <class T>
Error Unmarshal(std::string_view data, T& out) {
  return Unmarshal(data, out, ReadOptions{});
}

}  // namespace base::json
