/*
 * Tokenizes XML held in memory and builds from it a tree of elements for the SVG renderer.
 * Tokenizer::Impl reads bytes through getc and ungetc, which keep the line count used in error
 * messages; rawToken produces one token at a time, and next adds namespace translation plus a
 * stack of open elements and namespace bindings that checks nesting. ParseXML pulls tokens in
 * order, adds an Elem for each start element under the innermost open one, keeps local names and a
 * filtered, sorted attribute set, keeps character data only inside style elements, and stops at
 * the root's end tag. Token views into `buf` and `values` are overwritten by the next token.
 */
#include "velk/internal/svg/xml.h"

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <deque>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "base/strings.h"

namespace velk::svg {
namespace {

// Name characters of XML 1.0 (Appendix B), as ranges [lo, hi] taking every
// stride-th code point: kFirst may start a name, kSecond may follow.
struct nameRange {
  // lo and hi are inclusive; with stride 2, a range {10, 14, 2} admits 10, 12 and 14.
  uint16_t lo, hi, stride;
};

// Must stay in ascending order by hi, which inTable's binary search relies on.
constexpr nameRange kFirst[] = {
    {0x003A, 0x003A, 1}, {0x0041, 0x005A, 1}, {0x005F, 0x005F, 1}, {0x0061, 0x007A, 1},
    {0x00C0, 0x00D6, 1}, {0x00D8, 0x00F6, 1}, {0x00F8, 0x00FF, 1}, {0x0100, 0x0131, 1},
    {0x0134, 0x013E, 1}, {0x0141, 0x0148, 1}, {0x014A, 0x017E, 1}, {0x0180, 0x01C3, 1},
    {0x01CD, 0x01F0, 1}, {0x01F4, 0x01F5, 1}, {0x01FA, 0x0217, 1}, {0x0250, 0x02A8, 1},
    {0x02BB, 0x02C1, 1}, {0x0386, 0x0386, 1}, {0x0388, 0x038A, 1}, {0x038C, 0x038C, 1},
    {0x038E, 0x03A1, 1}, {0x03A3, 0x03CE, 1}, {0x03D0, 0x03D6, 1}, {0x03DA, 0x03E0, 2},
    {0x03E2, 0x03F3, 1}, {0x0401, 0x040C, 1}, {0x040E, 0x044F, 1}, {0x0451, 0x045C, 1},
    {0x045E, 0x0481, 1}, {0x0490, 0x04C4, 1}, {0x04C7, 0x04C8, 1}, {0x04CB, 0x04CC, 1},
    {0x04D0, 0x04EB, 1}, {0x04EE, 0x04F5, 1}, {0x04F8, 0x04F9, 1}, {0x0531, 0x0556, 1},
    {0x0559, 0x0559, 1}, {0x0561, 0x0586, 1}, {0x05D0, 0x05EA, 1}, {0x05F0, 0x05F2, 1},
    {0x0621, 0x063A, 1}, {0x0641, 0x064A, 1}, {0x0671, 0x06B7, 1}, {0x06BA, 0x06BE, 1},
    {0x06C0, 0x06CE, 1}, {0x06D0, 0x06D3, 1}, {0x06D5, 0x06D5, 1}, {0x06E5, 0x06E6, 1},
    {0x0905, 0x0939, 1}, {0x093D, 0x093D, 1}, {0x0958, 0x0961, 1}, {0x0985, 0x098C, 1},
    {0x098F, 0x0990, 1}, {0x0993, 0x09A8, 1}, {0x09AA, 0x09B0, 1}, {0x09B2, 0x09B2, 1},
    {0x09B6, 0x09B9, 1}, {0x09DC, 0x09DD, 1}, {0x09DF, 0x09E1, 1}, {0x09F0, 0x09F1, 1},
    {0x0A05, 0x0A0A, 1}, {0x0A0F, 0x0A10, 1}, {0x0A13, 0x0A28, 1}, {0x0A2A, 0x0A30, 1},
    {0x0A32, 0x0A33, 1}, {0x0A35, 0x0A36, 1}, {0x0A38, 0x0A39, 1}, {0x0A59, 0x0A5C, 1},
    {0x0A5E, 0x0A5E, 1}, {0x0A72, 0x0A74, 1}, {0x0A85, 0x0A8B, 1}, {0x0A8D, 0x0A8D, 1},
    {0x0A8F, 0x0A91, 1}, {0x0A93, 0x0AA8, 1}, {0x0AAA, 0x0AB0, 1}, {0x0AB2, 0x0AB3, 1},
    {0x0AB5, 0x0AB9, 1}, {0x0ABD, 0x0AE0, 35}, {0x0B05, 0x0B0C, 1}, {0x0B0F, 0x0B10, 1},
    {0x0B13, 0x0B28, 1}, {0x0B2A, 0x0B30, 1}, {0x0B32, 0x0B33, 1}, {0x0B36, 0x0B39, 1},
    {0x0B3D, 0x0B3D, 1}, {0x0B5C, 0x0B5D, 1}, {0x0B5F, 0x0B61, 1}, {0x0B85, 0x0B8A, 1},
    {0x0B8E, 0x0B90, 1}, {0x0B92, 0x0B95, 1}, {0x0B99, 0x0B9A, 1}, {0x0B9C, 0x0B9C, 1},
    {0x0B9E, 0x0B9F, 1}, {0x0BA3, 0x0BA4, 1}, {0x0BA8, 0x0BAA, 1}, {0x0BAE, 0x0BB5, 1},
    {0x0BB7, 0x0BB9, 1}, {0x0C05, 0x0C0C, 1}, {0x0C0E, 0x0C10, 1}, {0x0C12, 0x0C28, 1},
    {0x0C2A, 0x0C33, 1}, {0x0C35, 0x0C39, 1}, {0x0C60, 0x0C61, 1}, {0x0C85, 0x0C8C, 1},
    {0x0C8E, 0x0C90, 1}, {0x0C92, 0x0CA8, 1}, {0x0CAA, 0x0CB3, 1}, {0x0CB5, 0x0CB9, 1},
    {0x0CDE, 0x0CDE, 1}, {0x0CE0, 0x0CE1, 1}, {0x0D05, 0x0D0C, 1}, {0x0D0E, 0x0D10, 1},
    {0x0D12, 0x0D28, 1}, {0x0D2A, 0x0D39, 1}, {0x0D60, 0x0D61, 1}, {0x0E01, 0x0E2E, 1},
    {0x0E30, 0x0E30, 1}, {0x0E32, 0x0E33, 1}, {0x0E40, 0x0E45, 1}, {0x0E81, 0x0E82, 1},
    {0x0E84, 0x0E84, 1}, {0x0E87, 0x0E88, 1}, {0x0E8A, 0x0E8D, 3}, {0x0E94, 0x0E97, 1},
    {0x0E99, 0x0E9F, 1}, {0x0EA1, 0x0EA3, 1}, {0x0EA5, 0x0EA7, 2}, {0x0EAA, 0x0EAB, 1},
    {0x0EAD, 0x0EAE, 1}, {0x0EB0, 0x0EB0, 1}, {0x0EB2, 0x0EB3, 1}, {0x0EBD, 0x0EBD, 1},
    {0x0EC0, 0x0EC4, 1}, {0x0F40, 0x0F47, 1}, {0x0F49, 0x0F69, 1}, {0x10A0, 0x10C5, 1},
    {0x10D0, 0x10F6, 1}, {0x1100, 0x1100, 1}, {0x1102, 0x1103, 1}, {0x1105, 0x1107, 1},
    {0x1109, 0x1109, 1}, {0x110B, 0x110C, 1}, {0x110E, 0x1112, 1}, {0x113C, 0x1140, 2},
    {0x114C, 0x1150, 2}, {0x1154, 0x1155, 1}, {0x1159, 0x1159, 1}, {0x115F, 0x1161, 1},
    {0x1163, 0x1169, 2}, {0x116D, 0x116E, 1}, {0x1172, 0x1173, 1}, {0x1175, 0x119E, 41},
    {0x11A8, 0x11AB, 3}, {0x11AE, 0x11AF, 1}, {0x11B7, 0x11B8, 1}, {0x11BA, 0x11BA, 1},
    {0x11BC, 0x11C2, 1}, {0x11EB, 0x11F0, 5}, {0x11F9, 0x11F9, 1}, {0x1E00, 0x1E9B, 1},
    {0x1EA0, 0x1EF9, 1}, {0x1F00, 0x1F15, 1}, {0x1F18, 0x1F1D, 1}, {0x1F20, 0x1F45, 1},
    {0x1F48, 0x1F4D, 1}, {0x1F50, 0x1F57, 1}, {0x1F59, 0x1F5B, 2}, {0x1F5D, 0x1F5D, 1},
    {0x1F5F, 0x1F7D, 1}, {0x1F80, 0x1FB4, 1}, {0x1FB6, 0x1FBC, 1}, {0x1FBE, 0x1FBE, 1},
    {0x1FC2, 0x1FC4, 1}, {0x1FC6, 0x1FCC, 1}, {0x1FD0, 0x1FD3, 1}, {0x1FD6, 0x1FDB, 1},
    {0x1FE0, 0x1FEC, 1}, {0x1FF2, 0x1FF4, 1}, {0x1FF6, 0x1FFC, 1}, {0x2126, 0x2126, 1},
    {0x212A, 0x212B, 1}, {0x212E, 0x212E, 1}, {0x2180, 0x2182, 1}, {0x3007, 0x3007, 1},
    {0x3021, 0x3029, 1}, {0x3041, 0x3094, 1}, {0x30A1, 0x30FA, 1}, {0x3105, 0x312C, 1},
    {0x4E00, 0x9FA5, 1}, {0xAC00, 0xD7A3, 1},
};
// Holds only characters that may follow but not start a name. isName also accepts kFirst
// characters in later positions.
constexpr nameRange kSecond[] = {
    {0x002D, 0x002E, 1}, {0x0030, 0x0039, 1}, {0x00B7, 0x00B7, 1}, {0x02D0, 0x02D1, 1},
    {0x0300, 0x0345, 1}, {0x0360, 0x0361, 1}, {0x0387, 0x0387, 1}, {0x0483, 0x0486, 1},
    {0x0591, 0x05A1, 1}, {0x05A3, 0x05B9, 1}, {0x05BB, 0x05BD, 1}, {0x05BF, 0x05BF, 1},
    {0x05C1, 0x05C2, 1}, {0x05C4, 0x0640, 124}, {0x064B, 0x0652, 1}, {0x0660, 0x0669, 1},
    {0x0670, 0x0670, 1}, {0x06D6, 0x06DC, 1}, {0x06DD, 0x06DF, 1}, {0x06E0, 0x06E4, 1},
    {0x06E7, 0x06E8, 1}, {0x06EA, 0x06ED, 1}, {0x06F0, 0x06F9, 1}, {0x0901, 0x0903, 1},
    {0x093C, 0x093C, 1}, {0x093E, 0x094C, 1}, {0x094D, 0x094D, 1}, {0x0951, 0x0954, 1},
    {0x0962, 0x0963, 1}, {0x0966, 0x096F, 1}, {0x0981, 0x0983, 1}, {0x09BC, 0x09BC, 1},
    {0x09BE, 0x09BF, 1}, {0x09C0, 0x09C4, 1}, {0x09C7, 0x09C8, 1}, {0x09CB, 0x09CD, 1},
    {0x09D7, 0x09D7, 1}, {0x09E2, 0x09E3, 1}, {0x09E6, 0x09EF, 1}, {0x0A02, 0x0A3C, 58},
    {0x0A3E, 0x0A3F, 1}, {0x0A40, 0x0A42, 1}, {0x0A47, 0x0A48, 1}, {0x0A4B, 0x0A4D, 1},
    {0x0A66, 0x0A6F, 1}, {0x0A70, 0x0A71, 1}, {0x0A81, 0x0A83, 1}, {0x0ABC, 0x0ABC, 1},
    {0x0ABE, 0x0AC5, 1}, {0x0AC7, 0x0AC9, 1}, {0x0ACB, 0x0ACD, 1}, {0x0AE6, 0x0AEF, 1},
    {0x0B01, 0x0B03, 1}, {0x0B3C, 0x0B3C, 1}, {0x0B3E, 0x0B43, 1}, {0x0B47, 0x0B48, 1},
    {0x0B4B, 0x0B4D, 1}, {0x0B56, 0x0B57, 1}, {0x0B66, 0x0B6F, 1}, {0x0B82, 0x0B83, 1},
    {0x0BBE, 0x0BC2, 1}, {0x0BC6, 0x0BC8, 1}, {0x0BCA, 0x0BCD, 1}, {0x0BD7, 0x0BD7, 1},
    {0x0BE7, 0x0BEF, 1}, {0x0C01, 0x0C03, 1}, {0x0C3E, 0x0C44, 1}, {0x0C46, 0x0C48, 1},
    {0x0C4A, 0x0C4D, 1}, {0x0C55, 0x0C56, 1}, {0x0C66, 0x0C6F, 1}, {0x0C82, 0x0C83, 1},
    {0x0CBE, 0x0CC4, 1}, {0x0CC6, 0x0CC8, 1}, {0x0CCA, 0x0CCD, 1}, {0x0CD5, 0x0CD6, 1},
    {0x0CE6, 0x0CEF, 1}, {0x0D02, 0x0D03, 1}, {0x0D3E, 0x0D43, 1}, {0x0D46, 0x0D48, 1},
    {0x0D4A, 0x0D4D, 1}, {0x0D57, 0x0D57, 1}, {0x0D66, 0x0D6F, 1}, {0x0E31, 0x0E31, 1},
    {0x0E34, 0x0E3A, 1}, {0x0E46, 0x0E46, 1}, {0x0E47, 0x0E4E, 1}, {0x0E50, 0x0E59, 1},
    {0x0EB1, 0x0EB1, 1}, {0x0EB4, 0x0EB9, 1}, {0x0EBB, 0x0EBC, 1}, {0x0EC6, 0x0EC6, 1},
    {0x0EC8, 0x0ECD, 1}, {0x0ED0, 0x0ED9, 1}, {0x0F18, 0x0F19, 1}, {0x0F20, 0x0F29, 1},
    {0x0F35, 0x0F39, 2}, {0x0F3E, 0x0F3F, 1}, {0x0F71, 0x0F84, 1}, {0x0F86, 0x0F8B, 1},
    {0x0F90, 0x0F95, 1}, {0x0F97, 0x0F97, 1}, {0x0F99, 0x0FAD, 1}, {0x0FB1, 0x0FB7, 1},
    {0x0FB9, 0x0FB9, 1}, {0x20D0, 0x20DC, 1}, {0x20E1, 0x3005, 3876}, {0x302A, 0x302F, 1},
    {0x3031, 0x3035, 1}, {0x3099, 0x309A, 1}, {0x309D, 0x309E, 1}, {0x30FC, 0x30FE, 1},
};

template <size_t N>
bool inTable(const nameRange (&table)[N], char32_t r) noexcept {
  // Above the last range, so not in the table at all.
  if (r > table[N - 1].hi) return false;
  // The first range whose hi is not below r.
  const nameRange* it = std::lower_bound(std::begin(table), std::end(table), r,
                                         [](const nameRange& nr, char32_t v) { return nr.hi < v; });
  // r falls in the gap before the range found.
  if (it == std::end(table) || r < it->lo) return false;
  // With lo 10 and stride 2, r = 13 gives 3 % 2 = 1 and is rejected.
  return (r - it->lo) % it->stride == 0;
}

// Built at compile time: ASCII letters, digits and the four punctuation bytes.
constexpr std::array<bool, 256> makeNameBytes() {
  std::array<bool, 256> t{};
  for (int c = 'a'; c <= 'z'; ++c) t[static_cast<size_t>(c)] = true;
  for (int c = 'A'; c <= 'Z'; ++c) t[static_cast<size_t>(c)] = true;
  for (int c = '0'; c <= '9'; ++c) t[static_cast<size_t>(c)] = true;
  for (char c : {'_', ':', '.', '-'}) t[static_cast<unsigned char>(c)] = true;
  return t;
}
// Bytes that may appear in a name as ASCII; every byte of 0x80 and above is
// read into a name too and checked with the tables afterwards.
constexpr std::array<bool, 256> kNameByte = makeNameBytes();

// Used by readName to find where a name ends; bytes of 0x80 and above pass so that multi-byte
// UTF-8 characters stay whole and are judged later by isName.
bool nameByte(unsigned char c) noexcept { return c >= 0x80 || kNameByte[c]; }

// Digits, '.' and '-' may follow within a name but not start one.
bool asciiFirst(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_' || c == ':';
}

// Whether s is an XML name: a first character then name characters, valid
// UTF-8 throughout.
bool isName(std::string_view s) noexcept {
  if (s.empty()) return false;
  bool ascii = true;
  for (char c : s) {
    if (static_cast<unsigned char>(c) >= 0x80) {
      ascii = false;
      break;
    }
  }
  // All-ASCII names are checked with the byte table, skipping UTF-8 decoding.
  if (ascii) {
    if (!asciiFirst(static_cast<unsigned char>(s[0]))) return false;
    for (char c : s.substr(1)) {
      if (!kNameByte[static_cast<unsigned char>(c)]) return false;
    }
    return true;
  }
  bool first = true;
  while (!s.empty()) {
    base::RuneAt r = base::DecodeRune(s);
    // DecodeRune gives the replacement character with width 1 for a bad byte, while a real U+FFFD
    // is 3 bytes wide, so only invalid UTF-8 is rejected here.
    if (r.rune == base::kReplacementChar && r.width == 1) return false;
    // A later character may come from either table.
    bool ok = inTable(kFirst, r.rune) || (!first && inTable(kSecond, r.rune));
    if (!ok) return false;
    first = false;
    s.remove_prefix(r.width);
  }
  return true;
}

// The XML Char production: tab, LF, CR and most code points, excluding other controls, surrogates,
// U+FFFE and U+FFFF.
bool inCharacterRange(char32_t r) noexcept {
  return r == 0x09 || r == 0x0A || r == 0x0D || (r >= 0x20 && r <= 0xD7FF) || (r >= 0xE000 && r <= 0xFFFD) ||
         (r >= 0x10000 && r <= 0x10FFFF);
}

// The first problem of text as character data: invalid UTF-8 or a character
// outside the XML range; empty when there is none.
std::string checkText(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    auto c = static_cast<unsigned char>(s[i]);
    // Printable ASCII, the common case, needs no decoding.
    if (c >= 0x20 && c < 0x80) {
      ++i;
      continue;
    }
    if (c < 0x80) {
      // Other control bytes are reported by code point; byte 0x01 gives U+0001.
      if (c != '\t' && c != '\n' && c != '\r') return fmt::format("illegal character code U+{:04X}", c);
      ++i;
      continue;
    }
    base::RuneAt r = base::DecodeRune(s.substr(i));
    if (r.rune == base::kReplacementChar && r.width == 1) return "invalid UTF-8";
    if (!inCharacterRange(r.rune)) return fmt::format("illegal character code U+{:04X}", static_cast<uint32_t>(r.rune));
    i += r.width;
  }
  return {};
}

// The value of param="..." (or '...') in the text of an <?xml ...?>
// instruction, found the simple way: the first occurrence of `param=`.
std::string_view procInstParam(std::string_view param, std::string_view s) {
  // The key includes '=', so white space around it is not matched: version="1.0" gives 1.0, while
  // version = "1.0" gives empty.
  std::string key = std::string(param) + "=";
  size_t at = s.find(key);
  if (at == std::string_view::npos) return {};
  std::string_view v = s.substr(at + key.size());
  if (v.empty() || (v[0] != '\'' && v[0] != '"')) return {};
  // The value ends at the next quote of the same kind that opened it.
  size_t end = v.find(v[0], 1);
  if (end == std::string_view::npos) return {};
  return v.substr(1, end - 1);
}

constexpr std::string_view kXMLURL = "http://www.w3.org/XML/1998/namespace";
constexpr std::string_view kXMLNS = "xmlns";
constexpr std::string_view kXMLPrefix = "xml";

// The error carries the formatted text and a SyntaxError payload with the bare message and the
// line.
base::Error syntaxError(std::string msg, int line) {
  std::string text = fmt::format("XML syntax error on line {}: {}", line, msg);
  return base::Error::WithPayload(std::move(text), SyntaxError{std::move(msg), line});
}

}  // namespace

// The tokenizer follows Go's encoding/xml decoder with Strict off, byte for
// byte where its behaviour shows (tokens, errors and their line numbers), so
// that documents read the same as they did there. It reads from memory; a
// position and an unread byte stand for the decoder's byte reader.
struct Tokenizer::Impl {
  // A name split at its prefix, before namespace translation.
  struct rawName {
    std::string_view space, local;
  };
  enum class kind : uint8_t { start, ns };
  // The stack holds start entries and, beneath each, the namespace bindings its attributes made,
  // so closing the element can undo them.
  struct entry {
    kind k;
    std::string_view space;  // start: the element's space; ns: the earlier URL
    std::string_view local;  // start: the element's local name; ns: the prefix
    bool ok = false;         // ns: whether the prefix was bound before
  };

  std::string_view in;
  size_t pos = 0;
  // One-based; getc and ungetc keep it in step with every '\n' read or unread.
  int line = 1;
  bool eof = false;  // the input ran out (Go's io.EOF), sticky
  base::Error err;   // sticky

  // A pending EndElement: for an empty-element tag, or an end tag to be read again after an inner
  // element was closed for it.
  bool need_close = false;
  rawName to_close;

  std::vector<entry> stk;
  // Prefix to namespace URL; the empty prefix holds the default namespace.
  std::unordered_map<std::string_view, std::string_view> ns;
  // A deque keeps earlier strings in place when more are pushed, so views into them stay valid.
  std::deque<std::string> owned;  // converted inputs and namespace URLs; views point into them

  std::string buf;  // character data, directives
  std::vector<XMLAttr> attrs;
  std::vector<std::string> values;  // attribute values that needed rewriting
  // Per attribute in document order: index into values plus 1, or 0 when the value views the input
  // or a name.
  std::vector<size_t> value_of;     // per attribute: index into values + 1, or 0 for a view

  explicit Impl(std::string_view input) : in(input) {}

  // Records the line at the moment of failure; every later read then stops.
  void fail(std::string msg) { err = syntaxError(std::move(msg), line); }

  bool getc(unsigned char& b) {
    // After an error or the end of input, every read fails.
    if (err || eof) return false;
    if (pos >= in.size()) {
      eof = true;
      return false;
    }
    b = static_cast<unsigned char>(in[pos++]);
    if (b == '\n') ++line;
    return true;
  }
  bool mustgetc(unsigned char& b) {
    if (getc(b)) return true;
    // Turns the end of input into an error, for places where more input is required.
    if (!err && eof) fail("unexpected EOF");
    return false;
  }
  // Valid only right after a successful getc of b; undoes its position and line count.
  void ungetc(unsigned char b) {
    if (b == '\n') --line;
    --pos;
  }
  // Skips XML white space: space, tab, CR and LF.
  void space() {
    unsigned char b;
    while (getc(b)) {
      if (b != ' ' && b != '\r' && b != '\n' && b != '\t') {
        ungetc(b);
        return;
      }
    }
  }

  // The bytes of a name, delimited by any ASCII byte that cannot be in one.
  bool readName(std::string_view& out) {
    size_t start = pos;
    unsigned char b;
    if (!mustgetc(b)) return false;
    // Not a name at all: the byte is pushed back and no error is set, so callers choose the
    // message.
    if (!nameByte(b)) {
      ungetc(b);
      return false;
    }
    // Names hold no line feeds, so the fast scan need not count lines.
    while (pos < in.size() && nameByte(static_cast<unsigned char>(in[pos]))) ++pos;
    // A name must be followed by some byte; a name at the very end of the input is an unexpected
    // EOF.
    if (!mustgetc(b)) return false;
    ungetc(b);
    out = in.substr(start, pos - start);
    return true;
  }
  bool name(std::string_view& out) {
    if (!readName(out)) return false;
    // The bytes read are then checked against the name tables.
    if (!isName(out)) {
      fail("invalid XML name: " + std::string(out));
      return false;
    }
    return true;
  }
  bool nsname(rawName& n) {
    std::string_view s;
    if (!name(s)) return false;
    n = {};
    size_t colon = s.find(':');
    // A prefix is split off only for exactly one colon that is neither first nor last; "a:b:c",
    // ":a" and "a:" stay whole local names with no space.
    if (colon == std::string_view::npos || s.find(':', colon + 1) != std::string_view::npos || colon == 0 ||
        colon + 1 == s.size()) {
      n.local = s;
    } else {
      n.space = s.substr(0, colon);
      n.local = s.substr(colon + 1);
    }
    return true;
  }

  // Character data, an attribute value (quote set) or a CDATA section. The
  // result views the input when nothing was rewritten, else `scratch`.
  bool text(int quote, bool cdata, std::string& scratch, std::string_view& out) {
    size_t start = pos;
    // The result stays a view into the input until something is decoded or rewritten; only then
    // does scratch take a copy.
    bool copy = false;  // scratch holds the text so far; else it is in[start, pos)
    unsigned char b0 = 0, b1 = 0;
    // Bytes to drop from the end of a copy: the "]]" of a CDATA terminator.
    size_t trunc = 0;
    auto toCopy = [&](size_t upto) {
      if (!copy) {
        scratch.assign(in.data() + start, upto - start);
        copy = true;
      }
    };
    for (;;) {
      // The plain run: bytes that need no attention one by one.
      size_t run = pos;
      while (pos < in.size()) {
        auto c = static_cast<unsigned char>(in[pos]);
        if (c == '<' || c == '&' || c == '\r' || c == ']' || c == '>' || c == quote) break;
        ++pos;
      }
      if (pos > run) {
        line += static_cast<int>(std::count(in.begin() + static_cast<ptrdiff_t>(run), in.begin() + static_cast<ptrdiff_t>(pos), '\n'));
        if (copy) scratch.append(in.data() + run, pos - run);
        // b0 and b1 keep the last two bytes for spotting "]]>"; after a one-byte run, b0 takes the
        // previous b1.
        b0 = pos - run >= 2 ? static_cast<unsigned char>(in[pos - 2]) : b1;
        b1 = static_cast<unsigned char>(in[pos - 1]);
      }
      unsigned char b;
      // End of input ends character data, but a CDATA section must see its terminator.
      if (!getc(b)) {
        if (cdata) {
          if (!err && eof) fail("unexpected EOF in CDATA section");
          return false;
        }
        break;
      }
      if (b0 == ']' && b1 == ']' && b == '>') {
        if (cdata) {
          trunc = 2;
          break;
        }
        fail("unescaped ]]> not in CDATA section");
        return false;
      }
      // '<' ends character data and is pushed back to start the next token.
      if (b == '<' && !cdata) {
        if (quote >= 0) {
          fail("unescaped < inside quoted string");
          return false;
        }
        ungetc(b);
        break;
      }
      if (quote >= 0 && b == quote) {
        // The quote ends the value and is not part of it.
        if (!copy) {
          // pos is past the quote, so pos - 1 excludes it.
          out = in.substr(start, pos - 1 - start);
          return checked(out);
        }
        break;
      }
      if (b == '&' && !cdata) {
        size_t amp = pos - 1;
        // A decoded reference replaces the whole "&...;" in the copy; an undecoded one, such as
        // "&nbsp;", is kept as written, and if nothing was copied yet the text can stay a view.
        if (!copy) scratch.clear();
        size_t before = copy ? scratch.size() : 0;
        std::string decoded;
        bool have = false;
        if (!entity(decoded, have)) return false;
        if (have) {
          if (!copy) {
            scratch.assign(in.data() + start, amp - start);
            copy = true;
          } else {
            scratch.resize(before);
          }
          scratch += decoded;
        } else if (copy) {
          scratch.append(in.data() + amp, pos - amp);
        }
        // Bytes before a reference cannot join bytes after it into "]]>".
        b0 = b1 = 0;
        continue;
      }
      if (b == '\r') {
        // A line break written \r or \r\n reads as \n.
        toCopy(pos - 1);
        scratch += '\n';
        // The LF of CR LF is consumed here, bypassing getc, so the line is counted by hand.
        if (pos < in.size() && in[pos] == '\n') {
          ++pos;
          ++line;
          b0 = '\r';
          b1 = '\n';
          continue;
        }
      } else if (copy) {
        scratch += static_cast<char>(b);
      }
      b0 = b1;
      b1 = b;
    }
    if (copy) {
      // Drops the "]]" already appended before the '>' ended the section.
      scratch.resize(scratch.size() - trunc);
      out = scratch;
    } else {
      size_t end = pos;
      if (quote >= 0 && !eof) --end;  // the closing quote
      // A CDATA section's text ends before "]]>", of which pos is past all.
      if (cdata) end -= 1;
      out = in.substr(start, end - start - trunc);
    }
    // Checked after decoding, so a reference to an excluded character such as "&#1;" is an error.
    return checked(out);
  }

  bool checked(std::string_view s) {
    std::string msg = checkText(s);
    if (msg.empty()) return true;
    fail(std::move(msg));
    return false;
  }

  // After '&': a character reference or a predefined entity, decoded into
  // `decoded` (have set), or anything else read as written (have clear).
  // Reads exactly what the reference spans; false on end of input.
  bool entity(std::string& decoded, bool& have) {
    unsigned char b;
    if (!mustgetc(b)) return false;
    // Numeric reference, decimal or, after a lowercase x only, hexadecimal.
    if (b == '#') {
      if (!mustgetc(b)) return false;
      int base = 10;
      if (b == 'x') {
        base = 16;
        if (!mustgetc(b)) return false;
      }
      uint64_t n = 0;
      bool big = false;
      size_t digits = 0;
      for (;;) {
        int d = -1;
        if (b >= '0' && b <= '9') {
          d = b - '0';
        } else if (base == 16 && b >= 'a' && b <= 'f') {
          d = b - 'a' + 10;
        } else if (base == 16 && b >= 'A' && b <= 'F') {
          d = b - 'A' + 10;
        }
        if (d < 0) break;
        ++digits;
        // Once past 0x10FFFF the value stops growing, so the uint64_t cannot overflow; the
        // remaining digits are still consumed.
        if (n > 0x10FFFF) {
          big = true;
        } else {
          n = n * static_cast<uint64_t>(base) + static_cast<uint64_t>(d);
        }
        if (!mustgetc(b)) return false;
      }
      // Without ';' the byte is pushed back and the reference stays undecoded, so "&#65 " reads as
      // written.
      if (b != ';') {
        ungetc(b);
      } else if (digits > 0 && !big && n <= 0x10FFFF) {
        auto r = static_cast<char32_t>(n);
        if (r >= 0xD800 && r <= 0xDFFF) r = base::kReplacementChar;  // as Go's string(rune)
        base::AppendRune(decoded, r);
        have = true;
      }
      return true;
    }
    ungetc(b);
    std::string_view nm;
    // No name at all, as in "& ", is not an error: the '&' is read literally.
    if (!readName(nm) && err) return false;
    if (!mustgetc(b)) return false;
    if (b != ';') {
      ungetc(b);
      return true;
    }
    // Only the five predefined entities decode; any other name stays as written.
    if (isName(nm)) {
      static constexpr std::pair<std::string_view, char> kPredefined[] = {
          {"lt", '<'}, {"gt", '>'}, {"amp", '&'}, {"apos", '\''}, {"quot", '"'}};
      for (auto [k, v] : kPredefined) {
        if (nm == k) {
          decoded = v;
          have = true;
        }
      }
    }
    return true;
  }

  // Go's rawToken: one token without namespace translation or nesting checks.
  // Returns false at the end of input (eof, no err) or on an error.
  bool rawToken(Token& t, std::span<const rawName>& raw_attrs, std::vector<rawName>& names) {
    if (err) return false;
    // The pending end element is produced before any further input is read.
    if (need_close) {
      need_close = false;
      t.Kind = TokenKind::EndElement;
      t.Name = {to_close.space, to_close.local};
      return true;
    }
    unsigned char b;
    if (!getc(b)) return false;
    // Anything not starting with '<' is character data up to the next '<'.
    if (b != '<') {
      ungetc(b);
      std::string_view data;
      if (!text(-1, false, buf, data)) return false;
      t.Kind = TokenKind::CharData;
      t.Data = data;
      return true;
    }
    if (!mustgetc(b)) return false;
    switch (b) {
      case '/': {
        rawName n;
        if (!nsname(n)) {
          if (!err) fail("expected element name after </");
          return false;
        }
        space();
        if (!mustgetc(b)) return false;
        if (b != '>') {
          fail("invalid characters between </" + std::string(n.local) + " and >");
          return false;
        }
        t.Kind = TokenKind::EndElement;
        t.Name = {n.space, n.local};
        return true;
      }
      case '?':
        return procInst(t);
      case '!':
        return bang(t);
      default:
        break;
    }
    ungetc(b);
    rawName n;
    if (!nsname(n)) {
      if (!err) fail("expected element name after <");
      return false;
    }
    // Per-element buffers are reused, which ends the views of the previous start element.
    names.clear();
    values.clear();
    value_of.clear();
    attrs.clear();
    bool empty = false;
    for (;;) {
      space();
      if (!mustgetc(b)) return false;
      if (b == '/') {
        empty = true;
        if (!mustgetc(b)) return false;
        if (b != '>') {
          fail("expected /> in element");
          return false;
        }
        break;
      }
      if (b == '>') break;
      ungetc(b);
      rawName an;
      if (!nsname(an)) {
        if (!err) fail("expected attribute name in element");
        return false;
      }
      space();
      if (!mustgetc(b)) return false;
      std::string_view value;
      // An attribute without '=' takes its own local name as value: <x checked> gives
      // checked="checked".
      if (b != '=') {
        ungetc(b);
        value = an.local;
        value_of.push_back(0);
      } else {
        space();
        if (!attrval(value)) return false;
      }
      names.push_back(an);
      attrs.push_back({{}, value});
    }
    // Values rewritten into `values` are viewed only now that it stops growing.
    for (size_t i = 0; i < attrs.size(); ++i) {
      // value_of[i] - 1 is the slot in values that holds attribute i's rewritten text.
      if (value_of[i] != 0) attrs[i].Value = values[value_of[i] - 1];
    }
    // <x/> yields StartElement now and the matching EndElement on the next call.
    if (empty) {
      need_close = true;
      to_close = n;
    }
    t.Kind = TokenKind::StartElement;
    t.Name = {n.space, n.local};
    // Views names, which the caller owns and keeps until its next call.
    raw_attrs = names;
    return true;
  }

  bool attrval(std::string_view& value) {
    unsigned char b;
    if (!mustgetc(b)) return false;
    if (b == '"' || b == '\'') {
      while (values.size() <= value_of.size()) values.emplace_back();
      std::string& scratch = values[value_of.size()];
      scratch.clear();
      if (!text(b, false, scratch, value)) return false;
      // Comparing data pointers tells whether text returned scratch or a view into the input; an
      // empty value counts as a view.
      bool rewritten = !value.empty() && value.data() == scratch.data();
      value_of.push_back(rewritten ? value_of.size() + 1 : 0);
      return true;
    }
    // Unquoted: a run of ASCII letters, digits, '_', ':' and '-' (maybe none).
    ungetc(b);
    size_t start = pos;
    for (;;) {
      if (!mustgetc(b)) return false;
      if ((b >= 'a' && b <= 'z') || (b >= 'A' && b <= 'Z') || (b >= '0' && b <= '9') || b == '_' || b == ':' || b == '-') continue;
      ungetc(b);
      break;
    }
    value = in.substr(start, pos - start);
    value_of.push_back(0);
    return true;
  }

  bool procInst(Token& t) {
    std::string_view target;
    if (!name(target)) {
      if (!err) fail("expected target name after <?");
      return false;
    }
    space();
    size_t start = pos;
    unsigned char b, b0 = 0;
    for (;;) {
      if (!mustgetc(b)) return false;
      // Stops at the first "?>", which may also appear inside quoted pseudo-attributes.
      if (b0 == '?' && b == '>') break;
      b0 = b;
    }
    // pos - 2 leaves out the "?>".
    std::string_view data = in.substr(start, pos - 2 - start);
    if (target == "xml") {
      std::string_view ver = procInstParam("version", data);
      // A plain error with no line payload, unlike syntax errors.
      if (!ver.empty() && ver != "1.0") {
        err = base::Error::New(fmt::format("xml: unsupported version {}; only version 1.0 is supported", base::Quote(ver)));
        return false;
      }
      std::string_view enc = procInstParam("encoding", data);
      // Compared ignoring case. A label CharsetReader does not know returns nullopt, and the input
      // is then read on unchanged.
      if (!enc.empty() && !base::EqualFold(enc, "utf-8")) {
        // The rest of the input is read through the character set's reader.
        // The earlier input stays alive: this token's views point into it.
        if (std::optional<std::string> converted = CharsetReader(enc, in.substr(pos))) {
          // The converted text replaces the unread rest of the input; bytes already read stay
          // where they are.
          owned.push_back(std::move(*converted));
          in = owned.back();
          pos = 0;
        }
      }
    }
    t.Kind = TokenKind::ProcInst;
    t.Target = target;
    t.Data = data;
    return true;
  }

  bool bang(Token& t) {
    unsigned char b;
    if (!mustgetc(b)) return false;
    if (b == '-') {
      if (!mustgetc(b)) return false;
      if (b != '-') {
        fail("invalid sequence <!- not part of <!--");
        return false;
      }
      size_t start = pos;
      unsigned char b0 = 0, b1 = 0;
      for (;;) {
        if (!mustgetc(b)) return false;
        // In a comment "--" must be followed by '>': "a--b" is an error.
        if (b0 == '-' && b1 == '-') {
          if (b != '>') {
            fail("invalid sequence \"--\" not allowed in comments");
            return false;
          }
          break;
        }
        b0 = b1;
        b1 = b;
      }
      t.Kind = TokenKind::Comment;
      // pos - 3 leaves out the closing "-->".
      t.Data = in.substr(start, pos - 3 - start);
      return true;
    }
    if (b == '[') {
      // Must read exactly "CDATA[", case included.
      for (char want : std::string_view("CDATA[")) {
        if (!mustgetc(b)) return false;
        if (b != static_cast<unsigned char>(want)) {
          fail("invalid <![ sequence");
          return false;
        }
      }
      std::string_view data;
      if (!text(-1, true, buf, data)) return false;
      t.Kind = TokenKind::CharData;
      t.Data = data;
      return true;
    }
    // A directive (<!DOCTYPE ...>, <!ENTITY ...>): kept as text, never
    // interpreted. Quoted angle brackets do not nest; comments inside become
    // one space.
    buf.clear();
    // The byte after "<!" has been read already; the directive text keeps it and leaves out "<!"
    // and the final '>'.
    buf += static_cast<char>(b);
    unsigned char inquote = 0;
    int depth = 0;
    for (;;) {
      if (!mustgetc(b)) return false;
      // Ends at a '>' outside quotes that closes no inner '<'.
      if (inquote == 0 && b == '>' && depth == 0) break;
      // Repeats for a byte read while testing for "<!--" that turned out not to start a comment.
      for (bool again = true; again;) {
        again = false;
        buf += static_cast<char>(b);
        if (b == inquote) {
          inquote = 0;
        } else if (inquote != 0) {
        } else if (b == '\'' || b == '"') {
          inquote = b;
        } else if (b == '>') {
          --depth;
        } else if (b == '<') {
          // After '<' tests for "!--"; on "<!E" the '<' is already stored, the matched "!" is
          // appended, depth rises and 'E' is handled afresh.
          static constexpr std::string_view kOpen = "!--";
          bool comment = true;
          for (size_t i = 0; i < kOpen.size(); ++i) {
            if (!mustgetc(b)) return false;
            if (b != static_cast<unsigned char>(kOpen[i])) {
              buf.append(kOpen.substr(0, i));
              ++depth;
              again = true;  // handle b afresh
              comment = false;
              break;
            }
          }
          if (!comment) continue;
          buf.pop_back();  // the '<'
          unsigned char b0 = 0, b1 = 0;
          for (;;) {
            if (!mustgetc(b)) return false;
            // An inner comment ends at its first "-->"; a lone "--" inside it is not checked here.
            if (b0 == '-' && b1 == '-' && b == '>') break;
            b0 = b1;
            b1 = b;
          }
          buf += ' ';
        }
      }
    }
    t.Kind = TokenKind::Directive;
    t.Data = buf;
    return true;
  }

  // Namespace translation: the default space applies to element names only.
  std::string_view translate(rawName n, bool element) const {
    // The "xmlns" prefix itself stays as the space.
    if (n.space == kXMLNS) return n.space;
    // Unprefixed attributes get no space: the default namespace does not apply to them.
    if (n.space.empty() && !element) return n.space;
    std::string_view space = n.space;
    // The xml prefix maps to the fixed XML namespace URL.
    if (space == kXMLPrefix) {
      space = kXMLURL;
    } else if (space.empty() && n.local == kXMLNS) {
      return space;
    }
    if (auto it = ns.find(space); it != ns.end()) return it->second;
    return space;  // an unbound prefix stays as the space; none stays none
  }

  void pushNs(std::string_view prefix) {
    // Records the earlier binding, or its absence, so closing the element can restore it.
    auto it = ns.find(prefix);
    if (it != ns.end()) {
      stk.push_back({kind::ns, it->second, prefix, true});
    } else {
      stk.push_back({kind::ns, {}, prefix, false});
    }
  }

  std::string_view intern(std::string_view s) {
    // The binding needs its own copy: attribute values in buffers are overwritten by the next
    // start element.
    owned.emplace_back(s);
    return owned.back();
  }

  base::Error next(Token& t) {
    if (err) return err;
    t = Token{};
    std::span<const rawName> raw_attrs;
    if (!rawToken(t, raw_attrs, names_)) {
      if (err) return err;
      // The input ran out while elements were still open.
      if (!stk.empty()) {
        fail("unexpected EOF");
        return err;
      }
      t.Kind = TokenKind::End;
      return {};
    }
    if (t.Kind == TokenKind::StartElement) {
      // Bindings are applied before any names are translated, so <a:x xmlns:a="u"> puts x itself
      // in space u.
      for (size_t i = 0; i < raw_attrs.size(); ++i) {
        const rawName& a = raw_attrs[i];
        if (a.space == kXMLNS) {
          pushNs(a.local);
          ns[a.local] = intern(attrs[i].Value);
        }
        if (a.space.empty() && a.local == kXMLNS) {
          pushNs({});
          ns[std::string_view()] = intern(attrs[i].Value);
        }
      }
      t.Name.Space = translate({t.Name.Space, t.Name.Local}, true);
      for (size_t i = 0; i < raw_attrs.size(); ++i) {
        attrs[i].Name = {translate(raw_attrs[i], false), raw_attrs[i].local};
      }
      t.Attrs = attrs;
      // Pushed after this element's namespace entries, which sit beneath it.
      stk.push_back({kind::start, t.Name.Space, t.Name.Local, false});
    } else if (t.Kind == TokenKind::EndElement) {
      t.Name.Space = translate({t.Name.Space, t.Name.Local}, true);
      if (stk.empty() || stk.back().k != kind::start) {
        fail("unexpected end element </" + std::string(t.Name.Local) + ">");
        return err;
      }
      entry s = stk.back();
      stk.pop_back();
      // For <a><b></a>, </b> comes out first and </a> is read again on the next call.
      if (s.local != t.Name.Local) {
        // An end tag that closes an outer element: report the inner one's
        // end now and read the same end tag again next time.
        need_close = true;
        to_close = {t.Name.Space, t.Name.Local};
        t.Name = {s.space, s.local};
        return {};
      }
      if (s.space != t.Name.Space) {
        fail(fmt::format("element <{}> in space {} closed by </{}> in space {}", s.local, s.space, t.Name.Local,
                         t.Name.Space));
        return err;
      }
      // Undoes, in reverse order, the bindings made by the element just closed.
      while (!stk.empty() && stk.back().k == kind::ns) {
        entry e = stk.back();
        stk.pop_back();
        if (e.ok) {
          ns[e.local] = e.space;
        } else {
          ns.erase(e.local);
        }
      }
    }
    return {};
  }

  // Reused on every call; backs the raw attribute names rawToken returns.
  std::vector<rawName> names_;
};

Tokenizer::Tokenizer(std::string_view input) : impl_(std::make_unique<Impl>(input)) {}
Tokenizer::~Tokenizer() = default;
// Returns a non-empty error once one occurred, and every later call returns that same error.
base::Error Tokenizer::Next(Token& tok) { return impl_->next(tok); }

std::optional<std::string> CharsetReader(std::string_view label, std::string_view input) {
  std::string l = base::ToLower(label);
  // Only these labels are accepted; each byte becomes the code point of its own value, so 0xE9
  // becomes U+00E9, two bytes in UTF-8.
  if (l != "iso-8859-1" && l != "latin1" && l != "latin-1" && l != "windows-1252" && l != "cp1252") {
    return std::nullopt;
  }
  std::string out;
  // A quarter extra, since each byte of 0x80 or more grows to two bytes.
  out.reserve(input.size() + input.size() / 4);
  for (char c : input) base::AppendRune(out, static_cast<unsigned char>(c));
  return out;
}

const std::string* Elem::Get(std::string_view name) const noexcept {
  // Binary search, which needs Attrs sorted by name, as attrSet::take leaves them.
  auto it = std::lower_bound(Attrs.begin(), Attrs.end(), name, [](const Attr& a, std::string_view n) { return a.Name < n; });
  if (it == Attrs.end() || it->Name != name) return nullptr;
  return &it->Value;
}

Elem& Tree::Add(std::string name, Elem* parent) {
  constexpr size_t kChunk = 256;
  // Elements live in fixed chunks of 256 that are never moved, so Parent and Kids pointers stay
  // valid as the tree grows.
  if (size_ % kChunk == 0) chunks_.push_back(std::make_unique<Elem[]>(kChunk));
  Elem& e = chunks_.back()[size_++ % kChunk];
  e.Name = std::move(name);
  e.Parent = parent;
  if (parent != nullptr) {
    parent->Kids.push_back(&e);
  } else if (root_ == nullptr) {
    root_ = &e;
  }
  return e;
}

namespace {

// Stores a start element's attributes by local name: a plain attribute
// replaces an earlier one of its name; a namespaced one is kept only when it
// is an href and no href is stored yet, so a plain href wins in either order.
// Per name that is the last plain value, else the first namespaced one.
class attrSet {
 public:
  void reset() { pending_.clear(); }
  void add(const XMLAttr& a) {
    bool spaced = !a.Name.Space.empty();
    // Namespaced attributes other than href are dropped.
    if (spaced && a.Name.Local != "href") return;
    pending_.push_back({a.Name.Local, a.Value, spaced});
  }
  // The attributes sorted by name. The views added must still be valid.
  std::vector<Attr> take() {
    std::vector<Attr> out;
    if (pending_.size() <= kLinear) {
      out.reserve(pending_.size());
      for (const pending& p : pending_) {
        // First occurrence of a name fixes its place; a later plain value overwrites, and a later
        // namespaced one is ignored.
        auto it = std::find_if(out.begin(), out.end(), [&](const Attr& x) { return x.Name == p.name; });
        if (it == out.end()) {
          out.push_back({std::string(p.name), std::string(p.value)});
        } else if (!p.spaced) {
          it->Value.assign(p.value);
        }
      }
      std::sort(out.begin(), out.end(), [](const Attr& x, const Attr& y) { return x.Name < y.Name; });
      return out;
    }
    // A hostile element with very many attributes: grouped by name in
    // document order rather than searched quadratically.
    std::stable_sort(pending_.begin(), pending_.end(), [](const pending& x, const pending& y) { return x.name < y.name; });
    for (size_t i = 0; i < pending_.size();) {
      size_t j = i;
      const pending* plain = nullptr;
      for (; j < pending_.size() && pending_[j].name == pending_[i].name; ++j) {
        // The last plain value of the group wins; with none, the group's first namespaced value is
        // kept.
        if (!pending_[j].spaced) plain = &pending_[j];
      }
      out.push_back({std::string(pending_[i].name), std::string(plain ? plain->value : pending_[i].value)});
      i = j;
    }
    return out;
  }

 private:
  // Up to this many attributes the quadratic search stays cheap.
  static constexpr size_t kLinear = 16;
  struct pending {
    std::string_view name, value;
    bool spaced;
  };
  std::vector<pending> pending_;
};

}  // namespace

base::Result<Tree> ParseXML(std::string_view data) {
  Tokenizer tz(data);
  Tree tree;
  std::vector<Elem*> open;
  // Depth of nesting inside an element dropped for exceeding kMaxDepth; everything inside it is
  // ignored until its end.
  size_t skip = 0;
  size_t count = 0;
  attrSet attrs;
  Token tok;
  for (;;) {
    if (base::Error err = tz.Next(tok)) {
      std::string text = "svg: " + err.Text();
      return std::unexpected(base::Error::Wrap(std::move(text), std::move(err)));
    }
    switch (tok.Kind) {
      case TokenKind::End:
        goto finish;
      case TokenKind::CharData:
        // Only style elements keep text; successive pieces, text and CDATA alike, are appended.
        if (skip == 0 && !open.empty() && open.back()->Name == "style") open.back()->Text.append(tok.Data);
        break;
      case TokenKind::StartElement: {
        // An element at the depth limit, and all its descendants, are skipped without counting
        // toward kMaxElements.
        if (skip > 0 || open.size() >= kMaxDepth) {
          ++skip;
          break;
        }
        if (++count > kMaxElements) return std::unexpected(ErrTooManyElements);
        Elem& e = tree.Add(std::string(tok.Name.Local), open.empty() ? nullptr : open.back());
        attrs.reset();
        for (const XMLAttr& a : tok.Attrs) attrs.add(a);
        e.Attrs = attrs.take();
        open.push_back(&e);
        break;
      }
      case TokenKind::EndElement:
        if (skip > 0) {
          --skip;
          break;
        }
        if (open.empty()) goto finish;
        open.pop_back();
        // The root is complete: nothing after its end tag is read.
        if (open.empty()) goto finish;
        break;
      default:
        break;
    }
  }
finish:
  // The root is judged by its local name alone, whatever its namespace.
  if (tree.Root() == nullptr || tree.Root()->Name != "svg") return std::unexpected(ErrNoSVG);
  return tree;
}

}  // namespace velk::svg
