/*
 * Converts bytes to and from standard base64 text. Encoding packs each three input bytes into a
 * 24-bit value and emits four 6-bit symbols, padding a final one- or two-byte group with "=".
 * Decoding looks each symbol up in a reverse table, gathers six bits per symbol and emits three
 * bytes per four symbols; padding may only close the input. Failures name the byte index in the
 * input where decoding stopped.
 */
#include "base/base64.h"

#include <array>
#include <cstdint>

namespace base {
namespace {

constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";

// Reverse table: each alphabet byte maps to its 6-bit value and every other byte to -1, so "=",
// line breaks and URL-alphabet symbols are all -1 and must be handled before the lookup.
constexpr std::array<int8_t, 256> kValues = [] {
  std::array<int8_t, 256> t{};
  t.fill(-1);
  for (int i = 0; i < 64; ++i) t[static_cast<unsigned char>(kAlphabet[i])] = static_cast<int8_t>(i);
  return t;
}();

Error illegal(size_t at) { return Errorf("illegal base64 data at input byte {}", at); }

}  // namespace

std::string Base64Encode(std::string_view bytes) {
  std::string out;
  // Every started group of three bytes becomes four symbols, e.g. 4 bytes reserve (6 / 3) * 4 = 8
  // characters.
  out.reserve((bytes.size() + 2) / 3 * 4);
  size_t i = 0;
  auto at = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    uint32_t v = at(i) << 16 | at(i + 1) << 8 | at(i + 2);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += kAlphabet[v >> 6 & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  if (rest > 0) {
    // For "f" (0x66), v = 0x660000, giving symbols 25 "Z" and 32 "g", then "==", so the output is
    // "Zg==".
    uint32_t v = at(i) << 16 | (rest == 2 ? at(i + 1) << 8 : 0);
    out += kAlphabet[v >> 18 & 63];
    out += kAlphabet[v >> 12 & 63];
    out += rest == 2 ? kAlphabet[v >> 6 & 63] : '=';
    out += '=';
  }
  return out;
}

Result<std::string> Base64Decode(std::string_view text) {
  std::string out;
  out.reserve(text.size() / 4 * 3);
  // Positions in `text` of the significant bytes of the current quantum.
  uint32_t acc = 0;
  int have = 0;
  size_t i = 0;
  // Skipping line breaks here makes them invisible everywhere, including between the two "="
  // signs.
  auto next = [&]() -> int {  // the next significant byte's index, or -1 at the end
    while (i < text.size() && (text[i] == '\r' || text[i] == '\n')) ++i;
    return i < text.size() ? static_cast<int>(i) : -1;
  };
  for (;;) {
    int at = next();
    if (at < 0) break;
    char c = text[i];
    if (c == '=') {
      // Padding ends the data: it may only stand third or fourth in a
      // quantum, "==" after two symbols or "=" after three.
      if (have < 2) return std::unexpected(illegal(i));
      if (have == 2) {
        ++i;
        int second = next();
        // "Zg=" ends after one "=", so the error points one past the end of the text.
        if (second < 0) return std::unexpected(illegal(text.size()));
        if (text[i] != '=') return std::unexpected(illegal(i));
      }
      ++i;
      if (int trailing = next(); trailing >= 0) return std::unexpected(illegal(i));
      // Moves the collected bits to the top of 24. For "Zg", acc = 25 << 6 | 32 = 1632, and
      // shifting by 12 gives 0x660000, so acc >> 16 yields "f".
      acc <<= 6 * (4 - have);
      out += static_cast<char>(acc >> 16 & 255);
      if (have == 3) out += static_cast<char>(acc >> 8 & 255);
      return out;
    }
    int8_t v = kValues[static_cast<unsigned char>(c)];
    // A space, "-" or NUL reports its own index in the text.
    if (v < 0) return std::unexpected(illegal(i));
    acc = acc << 6 | static_cast<uint32_t>(v);
    ++i;
    if (++have == 4) {
      out += static_cast<char>(acc >> 16 & 255);
      out += static_cast<char>(acc >> 8 & 255);
      out += static_cast<char>(acc & 255);
      acc = 0;
      have = 0;
    }
  }
  // A final quantum without its padding.
  if (have != 0) return std::unexpected(illegal(text.size()));
  // An empty text, or one made only of line breaks, decodes to an empty string.
  return out;
}

}  // namespace base
