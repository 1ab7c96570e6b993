/*
 * Converts span lists to and from a compact byte string, and merges a span's settings over a base
 * style. EncodeSpans appends each span's ten fields in a fixed order through the put helpers.
 * DecodeSpans reads the same order back with a reader, so the two orders must change together.
 * When a varint, float or string cannot be read, the reader empties its input, which ends decoding
 * and drops the partly read span.
 */
#include <bit>
#include <cstring>

#include "velk/internal/text/style.h"

namespace velk::text {
namespace {

// Writes 7 bits per byte, lowest first, and sets the high bit on every byte but the last: 300
// becomes 0xAC 0x02. A 64-bit value takes at most 10 bytes.
void putUvarint(std::string& out, uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>(static_cast<uint8_t>(v) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

// Writes the float's bit pattern as 4 bytes, least significant first, so the packed bytes do not
// depend on the host's byte order.
void putFloat(std::string& out, float f) {
  const uint32_t bits = std::bit_cast<uint32_t>(f);
  for (int i = 0; i < 4; i++) out.push_back(static_cast<char>(static_cast<uint8_t>(bits >> (8 * i))));
}

void putString(std::string& out, std::string_view s) {
  putUvarint(out, s.size());
  out.append(s);
}

// Reads fields from the front of a packed list. A failed read leaves nothing
// to read, so every later field of the span fails too.
struct reader {
  std::string_view in;
  bool ok = true;

  void fail() {
    ok = false;
    in = {};
  }
  uint64_t uvarint() {
    uint64_t v = 0;
    for (size_t i = 0; i < in.size() && i < 10; i++) {
      const auto b = static_cast<uint8_t>(in[i]);
      // Nine bytes carry 63 bits, so a tenth byte may only supply the top bit, 0 or 1.
      if (i == 9 && b > 1) break;  // more than 64 bits
      v |= uint64_t{b & 0x7Fu} << (7 * i);
      if (b < 0x80) {
        in.remove_prefix(i + 1);
        return v;
      }
    }
    fail();
    return 0;
  }
  float float32() {
    if (in.size() < 4) {
      fail();
      return 0;
    }
    uint32_t bits = 0;
    for (size_t i = 0; i < 4; i++) bits |= uint32_t{static_cast<uint8_t>(in[i])} << (8 * i);
    in.remove_prefix(4);
    return std::bit_cast<float>(bits);
  }
  std::string string() {
    const uint64_t n = uvarint();
    if (!ok) return {};
    if (n > in.size()) {
      fail();
      return {};
    }
    std::string s(in.substr(0, n));
    in.remove_prefix(n);
    return s;
  }
  bool byte() {
    if (in.empty()) return false;  // a missing slant byte is not a failed read
    const bool v = in.front() != 0;
    in.remove_prefix(1);
    return v;
  }
};

}  // namespace

Style Span::style(const Style& base) const {
  Style s = base;
  if (!Family.empty()) s.Family = Family;
  if (Size > 0) s.Size = Size;
  // Weights above 1000 are cut before narrowing to int, so a huge int64 cannot overflow the int.
  if (Weight > 0) s.Weight = Weight > 1000 ? 1000 : static_cast<int>(Weight);
  if (Italic) s.Italic = true;
  if (LetterSpacing != 0) s.LetterSpacing = LetterSpacing;
  if (!Features.empty()) s.Features = Features;
  if (!Lang.empty()) s.Lang = Lang;
  return s;
}

std::string EncodeSpans(const std::vector<Span>& spans) {
  std::string out;
  for (const Span& s : spans) {
    putUvarint(out, s.End < 0 ? 0 : static_cast<uint64_t>(s.End));
    putString(out, s.Family);
    putFloat(out, s.Size);
    putUvarint(out, s.Weight < 0 ? 0 : static_cast<uint64_t>(s.Weight));
    out.push_back(s.Italic ? 1 : 0);
    putFloat(out, s.LetterSpacing);
    putString(out, s.Features);
    putFloat(out, s.ObjectWidth);
    putFloat(out, s.ObjectHeight);
    putString(out, s.Lang);
  }
  return out;
}

std::vector<Span> DecodeSpans(std::string_view packed) {
  std::vector<Span> spans;
  reader r{packed};
  while (!r.in.empty()) {
    Span s;
    // Values of 2^63 and above read as negative after the cast; the same holds for Weight.
    s.End = static_cast<int64_t>(r.uvarint());
    s.Family = r.string();
    s.Size = r.float32();
    s.Weight = static_cast<int64_t>(r.uvarint());
    s.Italic = r.byte();
    s.LetterSpacing = r.float32();
    s.Features = r.string();
    s.ObjectWidth = r.float32();
    s.ObjectHeight = r.float32();
    s.Lang = r.string();
    // A failure in any field drops this span and everything after it; the spans read before it are
    // kept.
    if (!r.ok) break;
    spans.push_back(std::move(s));
  }
  return spans;
}

}  // namespace velk::text
