#include "base/json.h"

#include <array>
#include <cctype>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>

#include "base/json_read.h"
#include "base/strings.h"

namespace base::json {
namespace {

constexpr char kHex[] = "0123456789abcdef";

// ASCII bytes written as they are inside a string: all but control bytes,
// '"', '\\' and the HTML-sensitive '<', '>' and '&'.
constexpr std::array<bool, 128> kPlain = [] {
  std::array<bool, 128> t{};
  for (int b = 0x20; b < 0x80; ++b) t[static_cast<size_t>(b)] = true;
  for (char c : {'"', '\\', '<', '>', '&'}) t[static_cast<size_t>(c)] = false;
  return t;
}();

void appendEscapedByte(std::string& out, unsigned char b) {
  switch (b) {
    case '"': out += "\\\""; return;
    case '\\': out += "\\\\"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    default: break;
  }
  const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
  out.append(esc, 6);
}

// Go's float64 and float32 forms: shortest digits that read back as the
// same float of that size, in positional notation for 1e-6 <= |v| < 1e21 and
// in exponent notation with at least one exponent digit ("1e-7", "1e+21")
// outside it.
template <class F>
void appendFloat(std::string& out, F v) {
  char sci[32];
  auto res = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  std::string_view s(sci, static_cast<size_t>(res.ptr - sci));
  const F a = std::fabs(v);
  if (a != 0 && (a < static_cast<F>(1e-6) || a >= static_cast<F>(1e21))) {
    // "1e-07" becomes "1e-7".
    size_t n = s.size();
    if (n >= 4 && s[n - 4] == 'e' && s[n - 3] == '-' && s[n - 2] == '0') {
      out.append(s.substr(0, n - 2));
      out += s[n - 1];
    } else {
      out.append(s);
    }
    return;
  }
  // Positional form from the shortest digits; std::to_chars in fixed form
  // would print the exact binary value of large numbers instead.
  if (s[0] == '-') {
    out += '-';
    s.remove_prefix(1);
  }
  size_t e_pos = s.find('e');
  int exp = 0;
  std::from_chars(s.data() + e_pos + 1 + (s[e_pos + 1] == '+' ? 1 : 0), s.data() + s.size(), exp);
  char digits[24];
  size_t nd = 0;
  for (size_t i = 0; i < e_pos; ++i) {
    if (s[i] != '.') digits[nd++] = s[i];
  }
  if (exp < 0) {
    out += "0.";
    out.append(static_cast<size_t>(-exp - 1), '0');
    out.append(digits, nd);
  } else if (static_cast<size_t>(exp) + 1 >= nd) {
    out.append(digits, nd);
    out.append(static_cast<size_t>(exp) + 1 - nd, '0');
  } else {
    auto int_len = static_cast<size_t>(exp) + 1;
    out.append(digits, int_len);
    out += '.';
    out.append(digits + int_len, nd - int_len);
  }
}

// Go's decoder refuses text nested deeper than this.
constexpr int kMaxDepth = 10000;

// Go's decoder reads each invalid UTF-8 byte as U+FFFD and an escaped
// surrogate that is not part of a pair as U+FFFD; the parser below rejects
// both, so the text is mended first. Returns false when nothing needed it.
// Sets `too_deep` (and stops) where arrays and objects nest deeper than
// kMaxDepth, so that nothing walks such a value.
// Sets `first_invalid` to the offset of the first byte that is not UTF-8.
bool mendText(std::string_view s, std::string& out, bool& too_deep, size_t& first_invalid) {
  int depth = 0;
  size_t done = 0;  // s[..done) is in `out`
  bool changed = false;
  auto replace = [&](size_t from, size_t len, std::string_view with) {
    if (!changed) {
      out.reserve(s.size() + 16);
      changed = true;
    }
    out.append(s.substr(done, from - done));
    out.append(with);
    done = from + len;
  };
  auto hex4 = [&](size_t i) -> int {
    if (i + 4 > s.size()) return -1;
    int v = 0;
    for (size_t k = i; k < i + 4; ++k) {
      char c = s[k];
      int d = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : c >= 'A' && c <= 'F' ? c - 'A' + 10 : -1;
      if (d < 0) return -1;
      v = v * 16 + d;
    }
    return v;
  };
  bool in_string = false;
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    if (b >= 0x80) {
      RuneAt r = DecodeRune(s.substr(i));
      if (r.width == 1) {
        if (first_invalid == std::string_view::npos) first_invalid = i;
        replace(i, 1, "\xEF\xBF\xBD");
      }
      i += r.width;
      continue;
    }
    if (b == '"') {
      in_string = !in_string;
    } else if (!in_string && (b == '[' || b == '{')) {
      if (++depth > kMaxDepth) {
        too_deep = true;
        return changed;
      }
    } else if (!in_string && (b == ']' || b == '}')) {
      --depth;
    } else if (in_string && b == '\\' && i + 1 < s.size()) {
      if (s[i + 1] == 'u') {
        int r = hex4(i + 2);
        if (r >= 0xD800 && r <= 0xDFFF) {
          int low = (r < 0xDC00 && i + 12 <= s.size() && s[i + 6] == '\\' && s[i + 7] == 'u') ? hex4(i + 8) : -1;
          if (low >= 0xDC00 && low <= 0xDFFF) {
            i += 12;
          } else {
            replace(i, 6, "\\ufffd");
            i += 6;
          }
          continue;
        }
      }
      i += 2;
      continue;
    }
    ++i;
  }
  if (changed) out.append(s.substr(done));
  return changed;
}

// Builds a Value from the parser's events. The library's own builder grows
// each object in place, and its entries (with their const keys) are copied,
// not moved, when the object's storage grows: a deep copy of every value
// read so far, recursing once per level. Entries here wait in a vector of
// movable pairs and become the object when it closes. A key given twice keeps
// its first place and its last value, as the library does.
class Builder {
 public:
  explicit Builder(bool refuse_duplicates) : refuse_duplicates_(refuse_duplicates) {}

  bool null() { return put(Value(nullptr)); }
  bool boolean(bool v) { return put(Value(v)); }
  bool number_integer(Value::number_integer_t v) { return put(Value(v)); }
  bool number_unsigned(Value::number_unsigned_t v) { return put(Value(v)); }
  bool number_float(Value::number_float_t v, const std::string&) { return put(Value(v)); }
  bool string(std::string& v) { return put(Value(std::move(v))); }
  bool binary(Value::binary_t&) { return false; }  // not JSON text
  bool start_object(size_t) {
    open_.push_back({true, Value(), {}, 0});
    return true;
  }
  bool key(std::string& k) {
    Open& o = open_.back();
    for (size_t i = 0; i < o.entries.size(); ++i) {
      if (o.entries[i].first == k) {
        if (refuse_duplicates_) {
          error_ = fmt::format("duplicate member {}", Quote(k));
          return false;
        }
        o.slot = i;
        return true;
      }
    }
    o.slot = o.entries.size();
    o.entries.emplace_back(std::move(k), Value());
    return true;
  }
  bool end_object() {
    Open o = std::move(open_.back());
    open_.pop_back();
    Value v(Value::value_t::object);
    auto& m = v.get_ref<Value::object_t&>();
    m.reserve(o.entries.size());
    for (auto& [k, e] : o.entries) m.emplace_back(std::move(k), std::move(e));
    return put(std::move(v));
  }
  bool start_array(size_t) {
    open_.push_back({false, Value(Value::value_t::array), {}, 0});
    return true;
  }
  bool end_array() {
    Value v = std::move(open_.back().array);
    open_.pop_back();
    return put(std::move(v));
  }
  bool parse_error(size_t, const std::string&, const nlohmann::detail::exception& e) {
    error_ = e.what();
    return false;
  }

  const std::string& error() const { return error_; }
  Value take() { return std::move(root_); }

 private:
  struct Open {
    bool object;
    Value array;
    std::vector<std::pair<std::string, Value>> entries;
    size_t slot;  // the entry the next value fills
  };

  bool put(Value v) {
    if (open_.empty()) {
      root_ = std::move(v);
    } else if (Open& o = open_.back(); o.object) {
      o.entries[o.slot].second = std::move(v);
    } else {
      o.array.get_ref<Value::array_t&>().push_back(std::move(v));
    }
    return true;
  }

  bool refuse_duplicates_;
  std::vector<Open> open_;
  Value root_;
  std::string error_;
};

std::string_view kindOf(const Value& v) {
  switch (v.type()) {
    case Value::value_t::null: return "null";
    case Value::value_t::boolean: return "bool";
    case Value::value_t::string: return "string";
    case Value::value_t::array: return "array";
    case Value::value_t::object: return "object";
    default: return "number";
  }
}

}  // namespace

void AppendString(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  const char* p = s.data();
  const size_t n = s.size();
  size_t start = 0;
  for (size_t i = 0; i < n;) {
    auto b = static_cast<unsigned char>(p[i]);
    if (b < 0x80) {
      if (kPlain[b]) {
        ++i;
        continue;
      }
      out.append(p + start, i - start);
      appendEscapedByte(out, b);
      start = ++i;
      continue;
    }
    RuneAt r = DecodeRune(s.substr(i));
    if (r.width == 1) {
      out.append(p + start, i - start);
      out += "\\ufffd";
      start = ++i;
      continue;
    }
    if (r.rune == 0x2028 || r.rune == 0x2029) {
      out.append(p + start, i - start);
      out += r.rune == 0x2028 ? "\\u2028" : "\\u2029";
      i += r.width;
      start = i;
      continue;
    }
    i += r.width;
  }
  out.append(p + start, n - start);
  out += '"';
}

void Writer::Newline() {
  out_ += '\n';
  out_.append(2 * has_elem_.size(), ' ');
}

void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
    return;
  }
  if (has_elem_.empty()) {
    if (!out_.empty()) Misuse("base::json::Writer: a second value at the top level; write one value per Writer");
    return;
  }
  if (is_object_.back()) Misuse("base::json::Writer: a value in an object without its key; call Key first");
  Separate();
}

void Writer::Separate() {
  if (has_elem_.back()) {
    out_ += ',';
  } else {
    has_elem_.back() = true;
  }
  if (indent_) Newline();
}

void Writer::AfterKey() {
  out_ += ':';
  if (indent_) out_ += ' ';
  after_key_ = true;
}

void Writer::Open(char c, bool object) {
  BeforeValue();
  out_ += c;
  is_object_.push_back(object);
  has_elem_.push_back(false);
}

void Writer::Close(char c, bool object) {
  if (has_elem_.empty() || is_object_.back() != object || after_key_) {
    Misusef("base::json::Writer: '{}' does not close an open {}; balance Begin and End calls", c,
            object ? "object" : "array");
  }
  const bool had = has_elem_.back();
  has_elem_.pop_back();
  is_object_.pop_back();
  if (had && indent_) Newline();
  out_ += c;
}

void Writer::Null() {
  BeforeValue();
  out_ += "null";
}

void Writer::Bool(bool v) {
  BeforeValue();
  out_ += v ? "true" : "false";
}

void Writer::Int(int64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

void Writer::Uint(uint64_t v) {
  BeforeValue();
  char buf[24];
  auto r = std::to_chars(buf, buf + sizeof buf, v);
  out_.append(buf, static_cast<size_t>(r.ptr - buf));
}

// True when v is not a JSON number and was refused in its place.
bool Writer::Unsupported(double v) {
  if (std::isfinite(v)) return false;
  if (!refuse_) Misusef("base::json::Writer: {} is not a JSON number; keep NaN and infinities out of records", v);
  if (refused_.empty()) {
    refused_ = std::isnan(v) ? "json: unsupported value: NaN"
               : v > 0       ? "json: unsupported value: +Inf"
                             : "json: unsupported value: -Inf";
  }
  Null();
  return true;
}

void Writer::Float(double v) {
  if (Unsupported(v)) return;
  BeforeValue();
  appendFloat(out_, v);
}

void Writer::Float32(float v) {
  if (Unsupported(static_cast<double>(v))) return;
  BeforeValue();
  appendFloat(out_, v);
}

void Writer::String(std::string_view s) {
  BeforeValue();
  AppendString(out_, s);
}

void Writer::BeginObject() { Open('{', true); }
void Writer::EndObject() { Close('}', true); }
void Writer::BeginArray() { Open('[', false); }
void Writer::EndArray() { Close(']', false); }

void Writer::Key(std::string_view k) {
  if (has_elem_.empty() || !is_object_.back() || after_key_) {
    Misuse("base::json::Writer: Key outside an object or right after another key");
  }
  Separate();
  AppendString(out_, k);
  AfterKey();
}

// Walks a JSON text, checking it as Go's scanner does, and writes its tokens
// through the Writer: white space dropped, strings and numbers copied with
// Go's HTML escaping applied, structure laid out by the Writer.
class Writer::RawScanner {
 public:
  RawScanner(Writer& w, std::string_view s) : w_(w), s_(s) {}

  void Run() {
    ScanValue();
    SkipSpace();
    if (i_ != s_.size()) Fail("text after the value");
  }

 private:
  [[noreturn]] void Fail(std::string_view what) {
    Misusef("base::json::Writer: RawValue holds no valid JSON ({} at offset {}); store only JSON texts in a Raw", what,
            i_);
  }
  void SkipSpace() {
    while (i_ < s_.size() && (s_[i_] == ' ' || s_[i_] == '\t' || s_[i_] == '\n' || s_[i_] == '\r')) ++i_;
  }
  char Peek() {
    SkipSpace();
    if (i_ >= s_.size()) Fail("unexpected end");
    return s_[i_];
  }

  // Iterative, so that deep nesting takes no stack: `open` holds, for each
  // array or object entered, whether it is an object.
  void ScanValue() {
    std::vector<bool> open;
    for (;;) {
      char c = Peek();
      if (c == '{' || c == '[') {
        if (open.size() >= static_cast<size_t>(kMaxDepth)) Fail("nesting too deep");
        ++i_;
        const bool object = c == '{';
        open.push_back(object);
        if (object) {
          w_.BeginObject();
        } else {
          w_.BeginArray();
        }
        if (Peek() == (object ? '}' : ']')) {
          ++i_;
          open.pop_back();
          if (object) {
            w_.EndObject();
          } else {
            w_.EndArray();
          }
        } else if (object) {
          Key();
          continue;
        } else {
          continue;
        }
      } else if (c == '"') {
        w_.BeforeValue();
        String();
      } else if (c == '-' || (c >= '0' && c <= '9')) {
        w_.BeforeValue();
        Number();
      } else {
        w_.BeforeValue();
        Literal();
      }
      // After a value: a separator, or the ends of the containers it closes.
      for (;;) {
        if (open.empty()) return;
        const bool object = open.back();
        char d = Peek();
        ++i_;
        if (d == ',') {
          if (object) Key();
          break;
        }
        if (d != (object ? '}' : ']')) Fail(object ? "expected ',' or '}'" : "expected ',' or ']'");
        open.pop_back();
        if (object) {
          w_.EndObject();
        } else {
          w_.EndArray();
        }
      }
    }
  }

  // A key and its colon; the value follows.
  void Key() {
    if (Peek() != '"') Fail("expected a key");
    w_.Separate();
    String();
    w_.AfterKey();
    if (Peek() != ':') Fail("expected ':'");
    ++i_;
  }

  void Literal() {
    for (std::string_view lit : {"true", "false", "null"}) {
      if (s_.substr(i_, lit.size()) == lit) {
        w_.out_ += lit;
        i_ += lit.size();
        return;
      }
    }
    Fail("unexpected character");
  }

  bool Digit() const { return i_ < s_.size() && s_[i_] >= '0' && s_[i_] <= '9'; }

  void Number() {
    size_t start = i_;
    if (s_[i_] == '-') ++i_;
    if (!Digit()) Fail("bad number");
    if (s_[i_] == '0') {
      ++i_;
    } else {
      while (Digit()) ++i_;
    }
    if (i_ < s_.size() && s_[i_] == '.') {
      ++i_;
      if (!Digit()) Fail("bad number");
      while (Digit()) ++i_;
    }
    if (i_ < s_.size() && (s_[i_] == 'e' || s_[i_] == 'E')) {
      ++i_;
      if (i_ < s_.size() && (s_[i_] == '+' || s_[i_] == '-')) ++i_;
      if (!Digit()) Fail("bad number");
      while (Digit()) ++i_;
    }
    w_.out_.append(s_.substr(start, i_ - start));
  }

  void String() {
    std::string& out = w_.out_;
    size_t start = i_++;  // the opening quote
    auto flush = [&](size_t to) { out.append(s_.substr(start, to - start)); };
    for (;;) {
      if (i_ >= s_.size()) Fail("unterminated string");
      auto b = static_cast<unsigned char>(s_[i_]);
      if (b == '"') {
        ++i_;
        break;
      }
      if (b < 0x20) Fail("control character in string");
      if (b == '\\') {
        if (i_ + 1 >= s_.size()) Fail("unterminated string");
        char e = s_[i_ + 1];
        if (e == 'u') {
          for (size_t k = i_ + 2; k < i_ + 6; ++k) {
            if (k >= s_.size() || !std::isxdigit(static_cast<unsigned char>(s_[k]))) Fail("bad \\u escape");
          }
          i_ += 6;
        } else if (std::strchr("\"\\/bfnrt", e) != nullptr && e != '\0') {
          i_ += 2;
        } else {
          Fail("bad escape");
        }
        continue;
      }
      if (b == '<' || b == '>' || b == '&') {
        flush(i_);
        const char esc[6] = {'\\', 'u', '0', '0', kHex[b >> 4], kHex[b & 0xF]};
        out.append(esc, 6);
        start = ++i_;
        continue;
      }
      if (b == 0xE2 && i_ + 2 < s_.size() && s_[i_ + 1] == '\x80' && (s_[i_ + 2] == '\xA8' || s_[i_ + 2] == '\xA9')) {
        flush(i_);
        out += s_[i_ + 2] == '\xA8' ? "\\u2028" : "\\u2029";
        i_ += 3;
        start = i_;
        continue;
      }
      ++i_;
    }
    flush(i_);
  }

  Writer& w_;
  std::string_view s_;
  size_t i_ = 0;
};

void Writer::RawValue(std::string_view json) { RawScanner(*this, json).Run(); }

void Codec<Raw>::Write(Writer& w, const Raw& r) {
  if (r.text.empty()) {
    w.Null();
  } else {
    w.RawValue(r.text);
  }
}

Error Codec<std::chrono::nanoseconds>::Read(const Value& v, std::chrono::nanoseconds& d) {
  if (!v.is_number_integer() ||
      (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(std::numeric_limits<int64_t>::max()))) {
    return TypeError("integer nanoseconds", v, "");
  }
  d = std::chrono::nanoseconds(v.get<int64_t>());
  return {};
}

Error Codec<Raw>::Read(const Value& v, Raw& r) {
  // Value::dump recurses once per level of nesting; this walk keeps its
  // place in a stack instead.
  auto dump = [&r](const Value& x) { r.text += x.dump(-1, ' ', false, Value::error_handler_t::replace); };
  struct Open {
    const Value* v;
    size_t next;
  };
  std::vector<Open> open;
  r.text.clear();
  const Value* at = &v;
  for (;;) {
    if (at->is_structured()) {
      r.text += at->is_object() ? '{' : '[';
      open.push_back({at, 0});
    } else {
      dump(*at);
    }
    at = nullptr;
    while (at == nullptr && !open.empty()) {
      Open& top = open.back();
      const Value& c = *top.v;
      if (top.next == c.size()) {
        r.text += c.is_object() ? '}' : ']';
        open.pop_back();
        continue;
      }
      if (top.next > 0) r.text += ',';
      if (c.is_object()) {
        const auto& [key, value] = *(c.get_ref<const Value::object_t&>().begin() + static_cast<std::ptrdiff_t>(top.next));
        dump(Value(key));
        r.text += ':';
        at = &value;
      } else {
        at = &c[top.next];
      }
      ++top.next;
    }
    if (at == nullptr) return {};
  }
}

Result<Value> Parse(std::string_view data, ReadOptions opts) {
  // The parser stops at a NUL byte as at the end of a C string, which would
  // let a file with anything after a NUL read as its first part. No JSON
  // text holds one (inside a string it must be escaped).
  if (size_t nul = data.find('\0'); nul != std::string_view::npos) {
    return std::unexpected(Error::New(fmt::format("json: invalid character '\\x00' at offset {}", nul)));
  }
  std::string mended;
  bool too_deep = false;
  size_t first_invalid = std::string_view::npos;
  bool changed = mendText(data, mended, too_deep, first_invalid);
  if (opts.Strict && first_invalid != std::string_view::npos) {
    return std::unexpected(Errorf("json: invalid UTF-8 at offset {}", first_invalid));
  }
  if (changed) data = mended;
  // As Go's decoder says it; the parser below would build the value, but
  // every later walk over it would take stack in proportion to its depth.
  if (too_deep) return std::unexpected(Error::New("json: exceeded max depth"));
  auto failure = [](std::string_view what) {
    // "[json.exception.parse_error.101] parse error at ..." loses its tag.
    if (!what.empty() && what[0] == '[') {
      if (size_t close = what.find("] "); close != std::string_view::npos) what.remove_prefix(close + 2);
    }
    return std::unexpected(Error::New(fmt::format("json: {}", what)));
  };
  Builder b(opts.Strict);
  try {
    if (!Value::sax_parse(data.begin(), data.end(), &b)) return failure(b.error());
  } catch (const Value::exception& e) {
    return failure(e.what());
  }
  return b.take();
}

Error TypeError(std::string_view want, const Value& got, std::string_view path) {
  std::string kind(kindOf(got));
  if (got.is_number()) kind += " " + got.dump();
  if (path.empty()) return Errorf("json: cannot unmarshal {} into a value of type {}", kind, want);
  return Errorf("json: cannot unmarshal {} into field {} of type {}", kind, path, want);
}

bool EqualFoldKey(std::string_view a, std::string_view b) { return EqualFold(a, b); }

}  // namespace base::json
