// Messages in the catalog language, close to ICU MessageFormat: literal text
// with {name} placeholders, typed number, date and time arguments with an
// optional style, and plural, selectordinal and select arguments choosing
// between nested sub-messages. A message is parsed once (when its catalog file
// loads) into an immutable tree that any thread may format. Formatting never
// fails: a missing argument shows as "{name}", a value of the wrong kind as
// its text, a choice without a matching case takes its "other" case.
//
//   const velk::i18n::Message* m = ...;              // from Catalog::Message
//   std::string s = m->Format("de-DE", {{"n", 3}, {"name", "Ada"}});
#pragma once

#include <concepts>
#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <variant>
#include <vector>

#include <fmt/format.h>

#include "base/error.h"
#include "base/time.h"
#include "velk/i18n/i18n.h"

namespace velk::i18n {

// The value of one named argument: none, a boolean, an integer of any width,
// a floating-point number, a string, a time, plural operands, an error (its
// text), a value with a string form (anything with a `String()` method) or
// any other value fmt can format (its default text).
class Value {
 public:
  struct Stringer {
    std::string form;
  };
  struct Other {
    std::string text;
  };
  using Storage = std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, float, std::string,
                               base::Time, Operands, base::Error, Stringer, Other>;

  Value() = default;
  Value(std::nullptr_t) {}  // NOLINT(google-explicit-constructor)
  Value(bool b) : v_(b) {}  // NOLINT(google-explicit-constructor)
  template <std::integral T>
    requires(!std::same_as<T, bool> && !std::same_as<T, char>)
  Value(T n) {  // NOLINT(google-explicit-constructor)
    if constexpr (std::is_signed_v<T>) {
      v_ = static_cast<std::int64_t>(n);
    } else {
      v_ = static_cast<std::uint64_t>(n);
    }
  }
  Value(double d) : v_(d) {}                          // NOLINT(google-explicit-constructor)
  Value(float f) : v_(f) {}                           // NOLINT(google-explicit-constructor)
  Value(std::string s) : v_(std::move(s)) {}          // NOLINT(google-explicit-constructor)
  Value(std::string_view s) : v_(std::string(s)) {}   // NOLINT(google-explicit-constructor)
  Value(const char* s) : v_(std::string(s)) {}        // NOLINT(google-explicit-constructor)
  Value(base::Time t) : v_(t) {}                      // NOLINT(google-explicit-constructor)
  Value(Operands o) : v_(o) {}                        // NOLINT(google-explicit-constructor)
  // A success (empty) error is no value, as a nil error is.
  Value(base::Error e) {  // NOLINT(google-explicit-constructor)
    if (e) v_ = std::move(e);
  }
  template <class T>
    requires requires(const T& t) {
      { t.String() } -> std::convertible_to<std::string>;
    }
  Value(const T& t) : v_(Stringer{std::string(t.String())}) {}  // NOLINT(google-explicit-constructor)
  // Any other value that fmt can format, as its default text.
  template <class T>
  static Value Of(const T& t) {
    Value v;
    v.v_ = Other{fmt::format("{}", t)};
    return v;
  }

  const Storage& storage() const noexcept { return v_; }

 private:
  Storage v_;
};

// The named arguments of one formatting call.
using Values = std::map<std::string, Value, std::less<>>;

// One argument of a message as listed by Message::Args.
struct Arg {
  std::string Name;
  // "" for a simple placeholder, else "number", "date", "time", "plural",
  // "selectordinal" or "select".
  std::string Kind;
  friend bool operator==(const Arg&, const Arg&) = default;
};

// Why a message does not parse; the payload of its error (base::As).
struct SyntaxError {
  std::string Message;      // the whole message source
  std::int64_t Offset = 0;  // byte offset where parsing stopped
  std::string Err;          // the reason
  // "i18n: <Err> at offset <Offset> of <quoted Message>".
  std::string Error() const;
};

enum class nodeKind : std::uint8_t {
  text = 0,         // literal text, quoting resolved
  placeholder = 1,  // {name}
  pound = 2,        // # inside a plural or selectordinal case
  number = 3,
  date = 4,
  time = 5,
  plural = 6,
  selectordinal = 7,
  select = 8,
};

struct msgCase;
struct node {
  nodeKind kind = nodeKind::text;
  std::string text;   // literal text, or the argument name
  std::string style;  // of number, date and time arguments, trimmed
  std::int64_t offset = 0;
  std::vector<msgCase> cases;  // of choice arguments, in source order
};
struct msgCase {
  std::string key;  // category or select keyword, or "=" and the number text
  Operands exact;   // of an exact-value case
  std::vector<node> nodes;
};

// A parsed message. Immutable once parsed; shared by every formatting call.
class Message {
 public:
  // The source text exactly as written.
  const std::string& String() const noexcept { return source_; }
  // Every argument used anywhere, each once, in depth-first order of first
  // appearance; Kind is the type of its first typed occurrence.
  std::vector<Arg> Args() const;
  // The distinct case keys of every choice argument named `name`, in order of
  // first appearance ("=1" for exact-value cases).
  std::vector<std::string> Cases(std::string_view name) const;
  // Formats the message for a locale. In a pseudo-locale numbers, values and
  // plural rules are English and the pseudo transforms apply.
  std::string Format(std::string_view locale, const Values& args = {}) const;

  // The shared worker: `locale` for values, `plural_locale` for plural rules.
  std::string format(std::string_view locale, std::string_view plural_locale, const Values& args) const;

  struct Key;  // construction is the parser's own
  Message(const Key&, std::string source, std::vector<node> nodes)
      : source_(std::move(source)), nodes_(std::move(nodes)) {}
  const std::vector<node>& nodes() const noexcept { return nodes_; }

 private:
  std::string source_;
  std::vector<node> nodes_;
};

}  // namespace velk::i18n
