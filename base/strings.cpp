/*
 * Implements UTF-8 decoding and encoding, UTF-16 conversion, white-space trimming and splitting,
 * simple case mapping and folding, and quoting and unquoting of Go string literals. Nearly every
 * routine walks its input rune by rune through DecodeRune, which is inline in the header and hands
 * the rarer forms to decodeRuneSlow here. DecodeRune reads each invalid byte as U+FFFD of width 1.
 * Results are written back with AppendRune, which turns out-of-range and surrogate values into
 * U+FFFD. Classification and case mapping binary-search the sorted range tables of
 * base/unicode_tables.h. appendEscapedRune and unquoteChar are the per-rune halves of QuotePrefix
 * and Unquote.
 */
#include "base/strings.h"

#include <algorithm>

#include "base/unicode_tables.h"

namespace base {
namespace {

// The largest Unicode code point; runes above it are invalid and are written as U+FFFD.
constexpr char32_t kMaxRune = 0x10FFFF;
constexpr char kLowerHex[] = "0123456789abcdef";

bool isSurrogate(char32_t r) noexcept { return r >= 0xD800 && r <= 0xDFFF; }

// Assumes the table is sorted by lo with ranges that do not overlap. upper_bound finds the first
// range starting after r, so only the range just before it can hold r. E.g., with [0x100,0x17F]
// and [0x200,0x24F], r=0x180 stops before the second range, and 0x180 > 0x17F gives false.
bool inRanges(std::span<const internal::RuneRange> table, char32_t r) noexcept {
  auto it = std::upper_bound(table.begin(), table.end(), r,
                             [](char32_t v, const internal::RuneRange& rr) { return v < rr.lo; });
  return it != table.begin() && r <= std::prev(it)->hi;
}

// Go's utf8.DecodeLastRuneInString.
RuneAt decodeLastRune(std::string_view s) noexcept {
  // An empty string gives width 0, which lets TrimSpace's loop end. The walk backs up over at most
  // three continuation bytes and decodes forward from there. The rune is accepted only if it ends
  // exactly at the end of the string. E.g., 'a' then B8: the walk stops at 'a', the decode is 1
  // wide and ends short, so the answer is {U+FFFD, 1}.
  if (s.empty()) return {kReplacementChar, 0};
  size_t end = s.size();
  auto last = static_cast<unsigned char>(s[end - 1]);
  if (last < 0x80) return {last, 1};
  // Back up to a possible start byte, at most four bytes in all.
  size_t lim = end >= 4 ? end - 4 : 0;
  size_t start = end - 1;
  while (start > lim && (static_cast<unsigned char>(s[start]) & 0xC0) == 0x80) --start;
  RuneAt r = DecodeRune(s.substr(start));
  if (start + r.width != end) return {kReplacementChar, 1};
  return r;
}

// The entry of Go's case table that holds `r`; null when none does.
const internal::CaseRange* caseRangeOf(char32_t r) noexcept {
  // Runs the same upper_bound search as inRanges over the case table. It returns the entry so
  // callers can read its deltas or its alternating flag.
  auto cases = internal::CaseRanges();
  auto c = std::upper_bound(cases.begin(), cases.end(), r,
                            [](char32_t v, const internal::CaseRange& cr) { return v < cr.lo; });
  if (c == cases.begin()) return nullptr;
  --c;
  return r <= c->hi ? &*c : nullptr;
}

// Go's unicode.SimpleFold.
char32_t simpleFold(char32_t r) noexcept {
  if (r > kMaxRune) return r;
  // Runes listed in the orbit table (searched by from) get their successor directly. Any other
  // rune folds to its lower case if that differs, and otherwise to its upper case, so each member
  // of a plain pair maps to the other.
  auto orbit = internal::CaseOrbit();
  auto it = std::lower_bound(orbit.begin(), orbit.end(), r,
                             [](const internal::FoldPair& p, char32_t v) { return p.from < v; });
  if (it != orbit.end() && it->from == r) return it->to;
  if (char32_t l = ToLowerRune(r); l != r) return l;
  // ToUpper through the same case table.
  if (r < 0x80) return r >= 'a' && r <= 'z' ? r - ('a' - 'A') : r;
  const internal::CaseRange* c = caseRangeOf(r);
  if (!c) return r;
  // In an alternating range the even offset from lo is the upper-case form. E.g., lo=0x100 and
  // r=0x101 give 0x100 + (1 & ~1) = 0x100.
  if (c->upper_lower) return c->lo + ((r - c->lo) & ~char32_t{1});
  // Deltas are signed, so the sum is taken in int32_t.
  return static_cast<char32_t>(static_cast<int32_t>(r) + c->upper);
}

void appendEscapedRune(std::string& out, char32_t r) {
  if (r == '"' || r == '\\') {
    out += '\\';
    out += static_cast<char>(r);
    return;
  }
  if (r < 0x80 ? (r >= 0x20 && r < 0x7F) : inRanges(internal::PrintRanges(), r)) {
    AppendRune(out, r);
    return;
  }
  switch (r) {
    case '\a': out += "\\a"; return;
    case '\b': out += "\\b"; return;
    case '\f': out += "\\f"; return;
    case '\n': out += "\\n"; return;
    case '\r': out += "\\r"; return;
    case '\t': out += "\\t"; return;
    case '\v': out += "\\v"; return;
    default: break;
  }
  if (r < ' ' || r == 0x7F) {
    out += "\\x";
    out += kLowerHex[r >> 4];
    out += kLowerHex[r & 0xF];
    return;
  }
  if (r > kMaxRune || isSurrogate(r)) r = kReplacementChar;
  int shift = 12;
  if (r < 0x10000) {
    out += "\\u";
  } else {
    out += "\\U";
    shift = 28;
  }
  for (; shift >= 0; shift -= 4) out += kLowerHex[(r >> shift) & 0xF];
}

}  // namespace

// Validates every lead byte. C0, C1 and F5 to FF are never valid leads. The second-byte limits
// reject overlong forms (E0 needs A0..BF, F0 needs 90..BF), surrogates (ED allows only 80..9F) and
// values above 0x10FFFF (F4 allows only 80..8F). Every failure reports width 1, even after valid
// continuation bytes, so the caller resumes at the next byte; e.g., E0 80 80 gives {U+FFFD, 1}.
RuneAt decodeRuneSlow(std::string_view s) noexcept {
  constexpr RuneAt kBad{kReplacementChar, 1};
  if (s.empty()) return {kReplacementChar, 0};
  auto b = [&](size_t i) { return static_cast<unsigned char>(s[i]); };
  unsigned char b0 = b(0);
  if (b0 < 0x80) return {b0, 1};
  // cont also checks the bound, so a truncated sequence fails instead of reading past the end.
  auto cont = [&](size_t i, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
    return i < s.size() && b(i) >= lo && b(i) <= hi;
  };
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    if (!cont(1)) return kBad;
    return {(char32_t{b0} & 0x1F) << 6 | (char32_t{b(1)} & 0x3F), 2};
  }
  if (b0 >= 0xE0 && b0 <= 0xEF) {
    unsigned char lo = b0 == 0xE0 ? 0xA0 : 0x80;
    unsigned char hi = b0 == 0xED ? 0x9F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2)) return kBad;
    return {(char32_t{b0} & 0x0F) << 12 | (char32_t{b(1)} & 0x3F) << 6 | (char32_t{b(2)} & 0x3F), 3};
  }
  if (b0 >= 0xF0 && b0 <= 0xF4) {
    unsigned char lo = b0 == 0xF0 ? 0x90 : 0x80;
    unsigned char hi = b0 == 0xF4 ? 0x8F : 0xBF;
    if (!cont(1, lo, hi) || !cont(2) || !cont(3)) return kBad;
    return {(char32_t{b0} & 0x07) << 18 | (char32_t{b(1)} & 0x3F) << 12 | (char32_t{b(2)} & 0x3F) << 6 |
                (char32_t{b(3)} & 0x3F),
            4};
  }
  return kBad;
}

// Each branch sets the lead byte's marker and top bits and the middle continuation bytes. The last
// continuation byte is written after the branch for every length. E.g., 0xE9 gives C0|3 = C3, then
// 80|0x29 = A9.
void AppendRune(std::string& out, char32_t r) {
  if (r < 0x80) {
    out += static_cast<char>(r);
    return;
  }
  // Surrogates and values above kMaxRune are replaced before a length is chosen, so they encode as
  // the three bytes of U+FFFD.
  if (r > kMaxRune || isSurrogate(r)) r = kReplacementChar;
  char buf[4];
  size_t n;
  if (r < 0x800) {
    buf[0] = static_cast<char>(0xC0 | (r >> 6));
    n = 2;
  } else if (r < 0x10000) {
    buf[0] = static_cast<char>(0xE0 | (r >> 12));
    buf[1] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    n = 3;
  } else {
    buf[0] = static_cast<char>(0xF0 | (r >> 18));
    buf[1] = static_cast<char>(0x80 | ((r >> 12) & 0x3F));
    buf[2] = static_cast<char>(0x80 | ((r >> 6) & 0x3F));
    n = 4;
  }
  buf[n - 1] = static_cast<char>(0x80 | (r & 0x3F));
  out.append(buf, n);
}

// A valid non-ASCII rune is at least two bytes wide, so width 1 after a non-ASCII byte can only
// mean an invalid byte. A genuine U+FFFD is 3 wide and passes.
bool ValidUTF8(std::string_view s) noexcept {
  for (size_t i = 0; i < s.size();) {
    if (static_cast<unsigned char>(s[i]) < 0x80) {
      ++i;
      continue;
    }
    RuneAt r = DecodeRune(s.substr(i));
    if (r.width == 1) return false;
    i += r.width;
  }
  return true;
}

// Each invalid byte counts as one rune, since DecodeRune gives it width 1; an empty string counts
// 0.
size_t RuneCount(std::string_view s) noexcept {
  size_t n = 0;
  for (size_t i = 0; i < s.size(); ++n) {
    i += static_cast<unsigned char>(s[i]) < 0x80 ? 1 : DecodeRune(s.substr(i)).width;
  }
  return n;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    RuneAt r = DecodeRune(s.substr(i));
    // The width separates an invalid byte (1) from a real U+FFFD in the text (3), which is copied
    // as it is. Each invalid byte gets its own replacement.
    if (r.rune == kReplacementChar && r.width == 1) {
      AppendRune(out, kReplacementChar);
    } else {
      out.append(s.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

std::u16string ToUTF16(std::string_view s) {
  std::u16string out;
  // s.size() is an upper bound: each UTF-8 byte yields at most one UTF-16 unit, and a four-byte
  // rune yields two.
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    RuneAt r = DecodeRune(s.substr(i));
    i += r.width;
    if (r.rune < 0x10000) {
      out += static_cast<char16_t>(r.rune);
    } else {
      // Runes above 0xFFFF become a surrogate pair. E.g., 0x1F600 - 0x10000 = 0xF600; its top ten
      // bits 0x3D give D83D and its low ten bits 0x200 give DE00.
      char32_t v = r.rune - 0x10000;
      out += static_cast<char16_t>(0xD800 + (v >> 10));
      out += static_cast<char16_t>(0xDC00 + (v & 0x3FF));
    }
  }
  return out;
}

std::string FromUTF16(std::u16string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char32_t c = s[i];
    // Only a high surrogate directly followed by a low one is combined. A lone or reversed
    // surrogate becomes U+FFFD, and the unit after it is read on its own.
    if (c >= 0xD800 && c < 0xDC00 && i + 1 < s.size() && s[i + 1] >= 0xDC00 && s[i + 1] <= 0xDFFF) {
      c = 0x10000 + ((c - 0xD800) << 10) + (char32_t{s[i + 1]} - 0xDC00);
      ++i;
    } else if (isSurrogate(c)) {
      c = kReplacementChar;
    }
    AppendRune(out, c);
  }
  return out;
}

bool IsSpace(char32_t r) noexcept {
  // Latin-1 runes are answered by the switch, including 0x85 and 0xA0; larger runes by the table.
  if (r <= 0xFF) {
    switch (r) {
      case '\t': case '\n': case '\v': case '\f': case '\r': case ' ': case 0x85: case 0xA0:
        return true;
      default:
        return false;
    }
  }
  return inRanges(internal::WhiteSpaceRanges(), r);
}

std::string_view TrimSpace(std::string_view s) noexcept {
  // An invalid byte decodes as U+FFFD, which is not white space, so trimming stops there on either
  // side. The end uses decodeLastRune because the last rune's start has to be found by backing up.
  while (!s.empty()) {
    RuneAt r = DecodeRune(s);
    if (!IsSpace(r.rune)) break;
    s.remove_prefix(r.width);
  }
  while (!s.empty()) {
    RuneAt r = decodeLastRune(s);
    if (!IsSpace(r.rune)) break;
    s.remove_suffix(r.width);
  }
  return s;
}

std::vector<std::string_view> Fields(std::string_view s) {
  std::vector<std::string_view> out;
  // npos marks being outside a field. Empty or all-space input gives no fields, and invalid bytes
  // count as field text.
  size_t start = std::string_view::npos;
  for (size_t i = 0; i < s.size();) {
    RuneAt r = DecodeRune(s.substr(i));
    if (IsSpace(r.rune)) {
      if (start != std::string_view::npos) {
        out.push_back(s.substr(start, i - start));
        start = std::string_view::npos;
      }
    } else if (start == std::string_view::npos) {
      start = i;
    }
    i += r.width;
  }
  // A field that reaches the end of s has no space after it, so it is added here.
  if (start != std::string_view::npos) out.push_back(s.substr(start));
  return out;
}

char32_t ToLowerRune(char32_t r) noexcept {
  if (r < 0x80) return r >= 'A' && r <= 'Z' ? r + ('a' - 'A') : r;
  const internal::CaseRange* c = caseRangeOf(r);
  // Runes outside every case range have no lower-case form and come back unchanged.
  if (!c) return r;
  // In an alternating range the even offsets are upper case, the odd ones lower.
  if (c->upper_lower) return c->lo + (((r - c->lo) & ~char32_t{1}) | 1);
  // Otherwise the range's signed lower delta is added; e.g., a range with delta 32 maps 0x410 to
  // 0x430.
  return static_cast<char32_t>(static_cast<int32_t>(r) + c->lower);
}

std::string ToLower(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    auto b = static_cast<unsigned char>(s[i]);
    // ASCII bytes are lowered without decoding. Other bytes go through DecodeRune, so an invalid
    // byte comes out as the three bytes of U+FFFD and the output can be longer than s.
    if (b < 0x80) {
      out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + ('a' - 'A') : b);
      ++i;
      continue;
    }
    RuneAt r = DecodeRune(s.substr(i));
    AppendRune(out, ToLowerRune(r.rune));
    i += r.width;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) noexcept {
  while (!a.empty() && !b.empty()) {
    RuneAt ra = DecodeRune(a);
    RuneAt rb = DecodeRune(b);
    a.remove_prefix(ra.width);
    b.remove_prefix(rb.width);
    char32_t sr = ra.rune, tr = rb.rune;
    if (sr == tr) continue;
    // Swapping puts the smaller rune in sr, so the ASCII test and the orbit walk only need to look
    // upwards.
    if (tr < sr) std::swap(sr, tr);
    // If the larger rune is ASCII, both are, and only an A-Z and a-z pair 32 apart can match.
    if (tr < 0x80) {
      if (sr >= 'A' && sr <= 'Z' && tr == sr + ('a' - 'A')) continue;
      return false;
    }
    // SimpleFold walks the rune's orbit upwards, wrapping round at the end.
    char32_t r = simpleFold(sr);
    while (r != sr && r < tr) r = simpleFold(r);
    // The walk stops on reaching tr, passing it, or coming back round to sr; only the first means
    // the runes fold together.
    if (r != tr) return false;
  }
  // Both sides must run out together; leftover runes on either side mean different rune counts.
  return a.empty() && b.empty();
}

// npos as the limit means no limit, since n never reaches it.
std::string Quote(std::string_view s) { return QuotePrefix(s, std::string_view::npos); }

std::string QuotePrefix(std::string_view s, size_t max_runes) {
  std::string out;
  out.reserve(s.size() + 2);
  out += '"';
  size_t n = 0;
  // n counts runes written, and an invalid byte counts as one. The closing quote is added even
  // when the limit cuts the text.
  for (size_t i = 0; i < s.size() && n < max_runes; ++n) {
    auto b = static_cast<unsigned char>(s[i]);
    // ASCII bytes skip decoding. Only an invalid byte has width 1 with U+FFFD, and it is written
    // as \x of that byte. A real U+FFFD (width 3) goes through appendEscapedRune.
    RuneAt r = b < 0x80 ? RuneAt{b, 1} : DecodeRune(s.substr(i));
    if (r.width == 1 && r.rune == kReplacementChar) {
      out += "\\x";
      out += kLowerHex[b >> 4];
      out += kLowerHex[b & 0xF];
    } else {
      appendEscapedRune(out, r.rune);
    }
    i += r.width;
  }
  out += '"';
  return out;
}

std::vector<std::string_view> Split(std::string_view s, std::string_view sep) {
  std::vector<std::string_view> out;
  if (sep.empty()) {
    // Each rune on its own; an invalid byte is one element, U+FFFD.
    for (size_t i = 0; i < s.size();) {
      RuneAt r = DecodeRune(s.substr(i));
      // The replacement views a string literal, so these parts do not view s. A genuine U+FFFD in
      // s also takes this branch and gets the same bytes.
      out.push_back(r.rune == kReplacementChar ? std::string_view("\xEF\xBF\xBD") : s.substr(i, r.width));
      i += r.width;
    }
    return out;
  }
  size_t start = 0;
  // Each match ends one part, and the search resumes after the separator. The tail is always
  // added, so "" gives {""} and "a," split on "," gives {"a", ""}.
  for (size_t pos; (pos = s.find(sep, start)) != std::string_view::npos; start = pos + sep.size()) {
    out.push_back(s.substr(start, pos - start));
  }
  out.push_back(s.substr(start));
  return out;
}

std::string Join(const std::vector<std::string>& parts, std::string_view sep) {
  std::string out;
  // This is the exact final size: one separator between each pair of parts plus all part sizes. An
  // empty list gives 0 and an empty result.
  size_t n = parts.empty() ? 0 : sep.size() * (parts.size() - 1);
  for (const auto& p : parts) n += p.size();
  out.reserve(n);
  for (size_t i = 0; i < parts.size(); ++i) {
    if (i) out += sep;
    out += parts[i];
  }
  return out;
}

namespace {

// The value of one hex digit of either case, or -1 for any other character.
int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// One character of a quoted literal at the front of `s` (Go's
// strconv.UnquoteChar): appends its bytes to `out` and returns how many
// bytes of `s` it took, or 0 for a syntax error.
size_t unquoteChar(std::string_view s, char quote, std::string& out) {
  // Empty input and an unescaped quote of the literal's kind are not characters here, so both give
  // 0.
  if (s.empty()) return 0;
  const auto c = static_cast<unsigned char>(s[0]);
  if (c == static_cast<unsigned char>(quote)) return 0;
  if (c >= 0x80) {
    const RuneAt r = DecodeRune(s);
    AppendRune(out, r.rune);  // an invalid byte becomes U+FFFD
    return r.width;
  }
  if (c != '\\') {
    out += static_cast<char>(c);
    return 1;
  }
  // A backslash must be followed by at least one character.
  if (s.size() < 2) return 0;
  const char e = s[1];
  switch (e) {
    case 'a': out += '\a'; return 2;
    case 'b': out += '\b'; return 2;
    case 'f': out += '\f'; return 2;
    case 'n': out += '\n'; return 2;
    case 'r': out += '\r'; return 2;
    case 't': out += '\t'; return 2;
    case 'v': out += '\v'; return 2;
    case '\\': out += '\\'; return 2;
    case '\'':
    case '"':
      // A quote may be escaped only inside literals delimited by that same quote: \' inside double
      // quotes is an error.
      if (e != quote) return 0;
      out += e;
      return 2;
    case 'x':
    case 'u':
    case 'U': {
      const size_t n = e == 'x' ? 2 : e == 'u' ? 4 : 8;
      if (s.size() < 2 + n) return 0;
      char32_t v = 0;
      for (size_t j = 0; j < n; ++j) {
        const int x = unhex(s[2 + j]);
        if (x < 0) return 0;
        v = v << 4 | static_cast<char32_t>(x);
      }
      if (e == 'x') {
        out += static_cast<char>(v);  // one byte, not necessarily UTF-8
      } else {
        if (v > 0x10FFFF || (v >= 0xD800 && v <= 0xDFFF)) return 0;
        AppendRune(out, v);
      }
      return 2 + n;
    }
    default:
      break;
  }
  // Anything else must be a three-digit octal escape whose value fits in a byte: \377 gives 255,
  // while \400 gives 256 and fails.
  if (e < '0' || e > '7' || s.size() < 4) return 0;
  unsigned v = static_cast<unsigned>(e - '0');
  for (size_t j = 2; j < 4; ++j) {
    if (s[j] < '0' || s[j] > '7') return 0;
    v = v << 3 | static_cast<unsigned>(s[j] - '0');
  }
  if (v > 255) return 0;
  out += static_cast<char>(v);
  return 4;
}

}  // namespace

// The first later occurrence of the opening character is taken as the closing quote. A back-quoted
// literal must end there, since it cannot contain a back quote, and only its carriage returns are
// removed.
Result<std::string> Unquote(std::string_view s) {
  const auto fail = [] { return Result<std::string>(std::unexpected(ErrSyntax)); };
  if (s.size() < 2) return fail();
  const char quote = s[0];
  const size_t close = s.find(quote, 1);
  if (close == std::string_view::npos) return fail();
  const size_t end = close + 1;  // after the closing quote, unless escapes moved it
  if (quote == '`') {
    if (end != s.size()) return fail();
    std::string out;
    for (char c : s.substr(1, end - 2)) {
      if (c != '\r') out += c;
    }
    return out;
  }
  if (quote != '"' && quote != '\'') return fail();
  const std::string_view head = s.substr(0, end);
  // This is the fast path, taken when no escape or newline comes before that quote. For double
  // quotes the text between the quotes is returned as is if it is valid UTF-8. For single quotes
  // the decoded rune must span exactly the bytes between the quotes and must not be an invalid
  // byte. Either way, the literal must end at that quote.
  if (head.find('\\') == std::string_view::npos && head.find('\n') == std::string_view::npos) {
    const std::string_view inside = s.substr(1, end - 2);
    bool valid = false;
    if (quote == '"') {
      valid = ValidUTF8(inside);
    } else {
      const RuneAt r = DecodeRune(inside);
      valid = r.width + 2 == end && (r.rune != kReplacementChar || r.width != 1);
    }
    if (valid) {
      if (end != s.size()) return fail();
      return std::string(inside);
    }
  }
  // This is the slow path, which decodes one character at a time. An escaped quote does not end
  // the loop, because unquoteChar consumes the backslash and quote together. Invalid UTF-8 here
  // becomes U+FFFD instead of failing.
  std::string out;
  std::string_view in = s.substr(1);
  while (!in.empty() && in[0] != quote) {
    if (in[0] == '\n') return fail();
    const size_t n = unquoteChar(in, quote, out);
    if (n == 0) return fail();
    in.remove_prefix(n);
    // A single-quoted literal holds exactly one character, so the loop stops after the first.
    if (quote == '\'') break;
  }
  // The closing quote must be the last byte of s; any text after it fails.
  if (in.empty() || in[0] != quote || in.size() != 1) return fail();
  return out;
}

}  // namespace base
