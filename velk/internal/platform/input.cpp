/*
 * Maps a typed character to the key it stands for and converts a UTF-16 position in UTF-8 text to
 * a byte offset. Letters of either case and digits are computed as offsets from kKeyA and kKey0,
 * and the rest go through a switch. The offset walk decodes one character at a time and counts
 * UTF-16 units.
 */
#include "base/strings.h"
#include "velk/internal/platform/helpers.h"

namespace velk::platform {

Key KeyForRune(char32_t r) noexcept {
  if (r >= U'a' && r <= U'z') return static_cast<Key>(kKeyA + (r - U'a'));
  if (r >= U'A' && r <= U'Z') return static_cast<Key>(kKeyA + (r - U'A'));
  if (r >= U'0' && r <= U'9') return static_cast<Key>(kKey0 + (r - U'0'));
  switch (r) {
    case U' ': return kKeySpace;
    case U'-': return kKeyMinus;
    case U'=': return kKeyEqual;
    case U',': return kKeyComma;
    case U'.': return kKeyPeriod;
    case U'/': return kKeySlash;
    case U';': return kKeySemicolon;
    case U'\'': return kKeyQuote;
    case U'[': return kKeyLeftBracket;
    case U']': return kKeyRightBracket;
    case U'\\': return kKeyBackslash;
    case U'`': return kKeyBackquote;
    default: return kKeyUnknown;
  }
}

std::int64_t UTF16ByteOffset(std::string_view text, std::int64_t index) noexcept {
  std::int64_t n = index;
  std::size_t i = 0;
  while (i < text.size()) {
    const base::RuneAt r = base::DecodeRune(text.substr(i));
    // An invalid byte decodes as U+FFFD of width 1: one unit, like any
    // character of the basic plane.
    const std::int64_t units = r.rune >= 0x10000 ? 2 : 1;
    // This test returns the character's start both at the target (n 0) and inside a surrogate pair
    // (n 1, units 2). A negative index returns 0 at once. For "a" followed by U+1F600, index 2
    // leaves n 1 at the emoji, giving 1.
    if (n < units) return static_cast<std::int64_t>(i);
    n -= units;
    i += r.width;
  }
  return static_cast<std::int64_t>(text.size());
}

}  // namespace velk::platform
