// Text helpers that behave exactly as Go's strings, strconv, unicode/utf8 and
// unicode/utf16 do, where the stored formats and messages depend on it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace base {

inline constexpr char32_t kReplacementChar = 0xFFFD;

// Decodes the rune at the front of `s` as Go's utf8.DecodeRuneInString:
// each invalid byte is U+FFFD of width 1. An empty `s` gives {U+FFFD, 0}.
struct RuneAt {
  char32_t rune;
  size_t width;
};
RuneAt decodeRuneSlow(std::string_view s) noexcept;
// Text is decoded rune by rune in hot loops (layouts, editing offsets): the
// common well-formed forms are decoded in line, the rest by the full rules.
inline RuneAt DecodeRune(std::string_view s) noexcept {
  if (s.empty()) return {kReplacementChar, 0};
  const auto b0 = static_cast<unsigned char>(s[0]);
  if (b0 < 0x80) return {b0, 1};
  auto cont = [&](size_t i) { return i < s.size() && (static_cast<unsigned char>(s[i]) & 0xC0) == 0x80; };
  if (b0 >= 0xC2 && b0 <= 0xDF && cont(1)) {
    return {(char32_t{b0} & 0x1F) << 6 | (static_cast<unsigned char>(s[1]) & 0x3Fu), 2};
  }
  // E0 and ED limit their second byte (overlongs, surrogates): the full rules.
  if (((b0 >= 0xE1 && b0 <= 0xEC) || b0 == 0xEE || b0 == 0xEF) && cont(1) && cont(2)) {
    return {(char32_t{b0} & 0x0F) << 12 | (static_cast<unsigned char>(s[1]) & 0x3Fu) << 6 |
                (static_cast<unsigned char>(s[2]) & 0x3Fu),
            3};
  }
  return decodeRuneSlow(s);
}
// Appends the UTF-8 form of `r` (invalid runes as U+FFFD).
void AppendRune(std::string& out, char32_t r);
bool ValidUTF8(std::string_view s) noexcept;
size_t RuneCount(std::string_view s) noexcept;
// `s` with each invalid byte replaced by U+FFFD (Go's strings.ToValidUTF8
// per byte, as a range loop over the text sees it).
std::string ToValidUTF8(std::string_view s);

// UTF-16 from UTF-8 (invalid bytes as U+FFFD) and back (unpaired surrogates
// as U+FFFD).
std::u16string ToUTF16(std::string_view s);
std::string FromUTF16(std::u16string_view s);

// Unicode White_Space, as Go's unicode.IsSpace.
bool IsSpace(char32_t r) noexcept;
// Go's strings.TrimSpace and strings.Fields.
std::string_view TrimSpace(std::string_view s) noexcept;
std::vector<std::string_view> Fields(std::string_view s);
// Go's strings.ToLower and unicode.ToLower: simple case mapping.
char32_t ToLowerRune(char32_t r) noexcept;
std::string ToLower(std::string_view s);
// Go's strings.EqualFold: equal under simple case folding.
bool EqualFold(std::string_view a, std::string_view b) noexcept;

// Go's strconv.Quote: a double-quoted Go string literal, non-printable runes
// escaped. QuotePrefix quotes at most the first `max_runes` runes of `s`, which
// is what fmt's "%.200q" prints.
std::string Quote(std::string_view s);
std::string QuotePrefix(std::string_view s, size_t max_runes);

// Go's strconv.ErrSyntax.
inline const Error ErrSyntax = Error::New("invalid syntax");
// Go's strconv.Unquote: the value of a Go string literal in double quotes
// (escapes decoded), back quotes (carriage returns dropped) or single quotes
// (one character); anything else is ErrSyntax.
Result<std::string> Unquote(std::string_view s);

// Splits at every occurrence of `sep` (Go's strings.Split; an empty `s` gives
// one empty element; an empty `sep` splits into runes, an invalid byte giving
// "\uFFFD"). The parts view `s` (or static storage).
std::vector<std::string_view> Split(std::string_view s, std::string_view sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);

}  // namespace base
