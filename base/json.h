// JSON records, written byte for byte as Go's encoding/json writes them and
// read with Go's decoding rules.
//
// A record describes its fields once; the table drives writing and reading:
//
//   struct Member { std::string ID, Name, Parent; std::vector<std::string> Args; };
//   template <> struct base::json::Describe<Member> {
//     static constexpr auto fields = std::tuple{
//         base::json::F("id", &Member::ID),
//         base::json::F("name", &Member::Name),
//         base::json::F("parent", &Member::Parent, base::json::kOmitEmpty),
//         base::json::F("args", &Member::Args, base::json::kOmitEmpty)};
//   };
//   std::string text = base::json::MarshalIndent(m) + "\n";
//   base::Error err = base::json::Unmarshal(text, m);   // base/json_read.h
//
// Go's zero values map to C++ as follows: an empty std::vector or std::map is
// a nil slice or map and is written as null; wrap it in std::optional where a
// present-but-empty list ([] or {}) must survive a round trip. std::optional
// is a pointer: nullopt is written as null and omitted by kOmitEmpty.
// Other types take part by specialising Codec<T>.
//
// Writing: "<", ">", "&", U+2028 and U+2029 as \u escapes; control bytes as
// \u00xx except \" \\ \n \r \t \b \f; invalid UTF-8 as \ufffd; float64 in Go's
// shortest form (1e+21, 1e-7); map keys sorted; fields in table order.
// Indented output uses two spaces per level and has no final newline.
#pragma once

#include <chrono>
#include <concepts>
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <vector>

#include <nlohmann/json_fwd.hpp>

#include "base/error.h"

namespace base::json {

// A parsed JSON value, in document order.
using Value = nlohmann::ordered_json;

// Field flags.
inline constexpr unsigned kOmitEmpty = 1;  // Go's ",omitempty"
inline constexpr unsigned kEmbed = 2;      // an embedded struct: its fields appear in this object

template <class C, class M>
struct Field {
  std::string_view key;
  M C::*member;
  unsigned flags = 0;
};

template <class C, class M>
constexpr Field<C, M> F(std::string_view key, M C::*member, unsigned flags = 0) {
  return {key, member, flags};
}

// Specialise with `static constexpr auto fields = std::tuple{F(...), ...};`.
template <class T>
struct Describe;

// Specialise for a type with its own form:
//   static void Write(Writer&, const T&);
//   static Error Read(const Value&, T&);
//   static bool Empty(const T&);   // for kOmitEmpty
template <class T>
struct Codec;

// A JSON value kept as its text (Go's json.RawMessage). Empty means absent and
// is written as null. Written compacted, or re-indented inside indented output.
struct Raw {
  std::string text;
  friend bool operator==(const Raw&, const Raw&) = default;
};

// Writes JSON tokens in Go's form. Commas, colons and indentation are its job.
// Everything is appended to one string; misplaced tokens (a key outside an
// object, an unbalanced end) are a misuse and stop the process.
class Writer {
 public:
  explicit Writer(bool indent) : indent_(indent) {}

  // Writes an empty std::vector or std::map as [] or {} instead of null
  // (the page bridge's setting: a script reads an absent list as empty).
  void SetEmptyCollections(bool on) { empty_collections_ = on; }
  bool EmptyCollections() const { return empty_collections_; }
  // Makes a value JSON cannot hold (NaN, an infinity) a reported error
  // rather than a misuse: null is written in its place and Refused() names
  // the first one ("json: unsupported value: NaN"), for writers of values
  // the program did not vet, such as a service's results.
  void RefuseUnsupported(bool on) { refuse_ = on; }
  const std::string& Refused() const { return refused_; }

  void Null();
  void Bool(bool v);
  void Int(int64_t v);
  void Uint(uint64_t v);
  // Go's float64 encoding. NaN and infinities are not JSON: writing one is a
  // misuse and stops the process (see RefuseUnsupported).
  void Float(double v);
  // Go's float32 encoding: the shortest digits that read back as the same
  // float (13.1, where the float64 form of the same value is longer).
  void Float32(float v);
  void String(std::string_view s);
  void BeginObject();
  void Key(std::string_view k);
  void EndObject();
  void BeginArray();
  void EndArray();
  // A complete JSON text written in place of a value, compacted or
  // re-indented to fit as Go does with a json.RawMessage ("<", ">", "&",
  // U+2028 and U+2029 in it escaped). Text that is not JSON is a misuse.
  void RawValue(std::string_view json);

  std::string Take() { return std::move(out_); }

 private:
  class RawScanner;
  void BeforeValue();
  void Separate();
  void Newline();
  void Open(char c, bool object);
  void Close(char c, bool object);
  void AfterKey();

  std::string out_;
  bool indent_;
  // Per open container: whether it is an object, whether it has an element.
  std::vector<bool> is_object_;
  std::vector<bool> has_elem_;
  bool after_key_ = false;
  bool empty_collections_ = false;
  bool refuse_ = false;
  std::string refused_;
  bool Unsupported(double v);
};

// Appends `s` as a JSON string in Go's escaping to `out`.
void AppendString(std::string& out, std::string_view s);

template <class T>
concept Described = requires { Describe<T>::fields; };
template <class T>
concept Coded = requires(Writer& w, const T& v) { Codec<T>::Write(w, v); };

template <class T>
struct IsVector : std::false_type {};
template <class T, class A>
struct IsVector<std::vector<T, A>> : std::true_type {};
template <class T>
struct IsOptional : std::false_type {};
template <class T>
struct IsOptional<std::optional<T>> : std::true_type {};
template <class T>
struct IsStringMap : std::false_type {};
template <class T, class C, class A>
struct IsStringMap<std::map<std::string, T, C, A>> : std::true_type {};

template <class T>
void Encode(Writer& w, const T& v);

template <class T>
bool IsEmptyValue(const T& v) {
  if constexpr (Coded<T>) {
    return Codec<T>::Empty(v);
  } else if constexpr (std::is_same_v<T, bool>) {
    return !v;
  } else if constexpr (std::is_arithmetic_v<T>) {
    return v == 0;
  } else if constexpr (std::is_same_v<T, std::string> || IsVector<T>::value || IsStringMap<T>::value) {
    return v.empty();
  } else if constexpr (IsOptional<T>::value) {
    return !v.has_value();
  } else {
    return false;  // Go never omits a struct
  }
}

template <class T>
void EncodeFields(Writer& w, const T& v) {
  std::apply(
      [&](const auto&... f) {
        auto one = [&](const auto& field) {
          const auto& m = v.*(field.member);
          using M = std::remove_cvref_t<decltype(m)>;
          if constexpr (Described<M>) {
            if (field.flags & kEmbed) {
              EncodeFields<M>(w, m);
              return;
            }
          }
          if ((field.flags & kOmitEmpty) && IsEmptyValue(m)) return;
          w.Key(field.key);
          Encode(w, m);
        };
        (void)one;  // a record without fields
        (one(f), ...);
      },
      Describe<T>::fields);
}

template <class T>
void Encode(Writer& w, const T& v) {
  if constexpr (Coded<T>) {
    Codec<T>::Write(w, v);
  } else if constexpr (std::is_same_v<T, bool>) {
    w.Bool(v);
  } else if constexpr (std::is_integral_v<T> && std::is_signed_v<T>) {
    w.Int(static_cast<int64_t>(v));
  } else if constexpr (std::is_integral_v<T>) {
    w.Uint(static_cast<uint64_t>(v));
  } else if constexpr (std::is_same_v<T, float>) {
    w.Float32(v);
  } else if constexpr (std::is_floating_point_v<T>) {
    w.Float(static_cast<double>(v));
  } else if constexpr (std::is_convertible_v<const T&, std::string_view>) {
    w.String(std::string_view(v));
  } else if constexpr (IsOptional<T>::value) {
    using Inner = typename T::value_type;
    if (!v) {
      w.Null();
    } else if constexpr (IsVector<Inner>::value) {
      if (v->empty()) {  // a present empty list: [] where the bare vector writes null
        w.BeginArray();
        w.EndArray();
      } else {
        Encode(w, *v);
      }
    } else if constexpr (IsStringMap<Inner>::value) {
      if (v->empty()) {
        w.BeginObject();
        w.EndObject();
      } else {
        Encode(w, *v);
      }
    } else {
      Encode(w, *v);
    }
  } else if constexpr (IsVector<T>::value) {
    if (v.empty()) {
      if (w.EmptyCollections()) {
        w.BeginArray();
        w.EndArray();
      } else {
        w.Null();
      }
      return;
    }
    w.BeginArray();
    for (const auto& e : v) Encode(w, e);
    w.EndArray();
  } else if constexpr (IsStringMap<T>::value) {
    if (v.empty()) {
      if (w.EmptyCollections()) {
        w.BeginObject();
        w.EndObject();
      } else {
        w.Null();
      }
      return;
    }
    w.BeginObject();
    for (const auto& [k, e] : v) {
      w.Key(k);
      Encode(w, e);
    }
    w.EndObject();
  } else if constexpr (Described<T>) {
    w.BeginObject();
    EncodeFields(w, v);
    w.EndObject();
  } else {
    static_assert(sizeof(T) == 0, "base::json: describe this type with Describe<T> or give it a Codec<T>");
  }
}

// Compact JSON (Go's json.Marshal).
template <class T>
std::string Marshal(const T& v) {
  Writer w(false);
  Encode(w, v);
  return w.Take();
}

// JSON indented by two spaces, without a final newline (Go's MarshalIndent
// with an empty prefix and "  ").
template <class T>
std::string MarshalIndent(const T& v) {
  Writer w(true);
  Encode(w, v);
  return w.Take();
}

// A duration is its whole number of nanoseconds (Go's time.Duration).
template <>
struct Codec<std::chrono::nanoseconds> {
  static void Write(Writer& w, std::chrono::nanoseconds d) { w.Int(d.count()); }
  static Error Read(const Value& v, std::chrono::nanoseconds& d);
  static bool Empty(std::chrono::nanoseconds d) { return d.count() == 0; }
};

template <>
struct Codec<Raw> {
  static void Write(Writer& w, const Raw& r);
  static Error Read(const Value& v, Raw& r);
  static bool Empty(const Raw& r) { return r.text.empty(); }
};

}  // namespace base::json
