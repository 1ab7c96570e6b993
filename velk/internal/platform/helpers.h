// The small computations that every backend and the UI engine must do the same
// way: the work area of a flyout's anchor, which cookies apply to a URL, which
// key a typed character stands for and how a UTF-16 position maps to a byte
// offset. Pure functions, callable from any thread. (Flyout::Place,
// RectF::Contains, TextSelection::Caret, WebViewPlacement::At and Ranged sit
// with their records.)
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/platform/records.h"
#include "velk/internal/platform/window.h"

namespace velk::platform {

// The work area of the display that holds the larger part of `anchor` (the
// earlier display on equal parts), or of the display nearest its centre when
// none overlaps; the zero rectangle without displays.
Rect WorkAreaFor(const Rect& anchor, const std::vector<Display>& displays) noexcept;

// The parts of a parsed URL that cookie matching reads.
struct CookieURL {
  std::string Scheme;
  std::string Host;         // as in the URL: may carry a port and IPv6 brackets
  std::string EscapedPath;  // the path as escaped in the URL
};

// Whether a stored cookie applies to the URL, by the domain and path matching of
// RFC 6265 and its Secure flag; Expires is not looked at.
bool CookieMatchesURL(const Cookie& cookie, const CookieURL& url);

// The key a typed character stands for: letters (either case), digits, space
// and the punctuation keys; 0 for any other character.
Key KeyForRune(char32_t r) noexcept;

// The byte offset in UTF-8 `text` of the character at UTF-16 position `index`:
// 0 for an index of 0 or less, the start of the character for an index inside a
// surrogate pair, the text's length past its end. Invalid bytes count as one
// character of one unit.
std::int64_t UTF16ByteOffset(std::string_view text, std::int64_t index) noexcept;

}  // namespace velk::platform
