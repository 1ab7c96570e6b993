// Content sniffing after the WHATWG MIME Sniffing Standard, with the
// signatures and order of Go's net/http.
#include <array>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

#include "velk/internal/http/http.h"

namespace velk::http {

namespace {

using Bytes = std::span<const std::uint8_t>;

// Only this many leading bytes are examined; longer input is cut before matching.
constexpr std::size_t kSniffLen = 512;

// Skipped before the whitespace-tolerant checks. Vertical tab is not included.
bool isWS(std::uint8_t b) { return b == '\t' || b == '\n' || b == '\x0c' || b == '\r' || b == ' '; }

// A byte that marks binary data.
bool isTT(std::uint8_t b) {
  // Tab, LF, FF, CR and 0x1b fall outside these ranges, so text may contain them.
  return b <= 0x08 || b == 0x0b || (b >= 0x0e && b <= 0x1a) || (b >= 0x1c && b <= 0x1f);
}

// A view over the same bytes, with no copy.
Bytes bytesOf(std::string_view s) { return {reinterpret_cast<const std::uint8_t*>(s.data()), s.size()}; }

bool startsWith(Bytes data, std::string_view sig) {
  return data.size() >= sig.size() && std::equal(sig.begin(), sig.end(), data.begin(),
                                                  [](char a, std::uint8_t b) { return static_cast<std::uint8_t>(a) == b; });
}

// Exact compares a prefix, Masked ANDs each byte with the mask first, HTML ignores letter case and
// needs a terminator, and MP4 and Text are computed checks with no pattern.
enum class Kind { Exact, Masked, HTML, MP4, Text };

// For Masked rows the pattern must be at least as long as the mask, since each mask index also
// reads the pattern. skip_ws is consulted only for Masked rows.
struct Sig {
  Kind kind;
  std::string_view pat;
  std::string_view mask;
  bool skip_ws;
  std::string_view ct;
};

using namespace std::string_view_literals;

constexpr std::string_view kHTML = "text/html; charset=utf-8";

// matchMasked reads the pattern at every mask index, so this mask and pattern are given together
// at equal length.
constexpr std::string_view kEOTMask =
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00\xFF\xFF"sv;
constexpr std::string_view kEOTPat =
    "\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00\x00"
    "\x00\x00\x00\x00\x00\x00\x00\x00LP"sv;

// Rows are tried in order and the first match wins, so order is priority. Text comes last, so any
// signature beats plain text. "<B" before "<BR" is harmless: "<br>" fails "<B" because 'r' is
// neither space nor '>'.
constexpr auto kSigs = std::to_array<Sig>({
    {Kind::HTML, "<!DOCTYPE HTML", {}, true, kHTML},
    {Kind::HTML, "<HTML", {}, true, kHTML},
    {Kind::HTML, "<HEAD", {}, true, kHTML},
    {Kind::HTML, "<SCRIPT", {}, true, kHTML},
    {Kind::HTML, "<IFRAME", {}, true, kHTML},
    {Kind::HTML, "<H1", {}, true, kHTML},
    {Kind::HTML, "<DIV", {}, true, kHTML},
    {Kind::HTML, "<FONT", {}, true, kHTML},
    {Kind::HTML, "<TABLE", {}, true, kHTML},
    {Kind::HTML, "<A", {}, true, kHTML},
    {Kind::HTML, "<STYLE", {}, true, kHTML},
    {Kind::HTML, "<TITLE", {}, true, kHTML},
    {Kind::HTML, "<B", {}, true, kHTML},
    {Kind::HTML, "<BODY", {}, true, kHTML},
    {Kind::HTML, "<BR", {}, true, kHTML},
    {Kind::HTML, "<P", {}, true, kHTML},
    {Kind::HTML, "<!--", {}, true, kHTML},
    {Kind::Masked, "<?xml", "\xFF\xFF\xFF\xFF\xFF", true, "text/xml; charset=utf-8"},
    {Kind::Exact, "%PDF-", {}, false, "application/pdf"},
    {Kind::Exact, "%!PS-Adobe-", {}, false, "application/postscript"},
    {Kind::Masked, "\xFE\xFF\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16be"},
    {Kind::Masked, "\xFF\xFE\x00\x00"sv, "\xFF\xFF\x00\x00"sv, false, "text/plain; charset=utf-16le"},
    {Kind::Masked, "\xEF\xBB\xBF\x00"sv, "\xFF\xFF\xFF\x00"sv, false, "text/plain; charset=utf-8"},
    {Kind::Exact, "\x00\x00\x01\x00"sv, {}, false, "image/x-icon"},
    {Kind::Exact, "\x00\x00\x02\x00"sv, {}, false, "image/x-icon"},
    {Kind::Exact, "BM", {}, false, "image/bmp"},
    {Kind::Exact, "GIF87a", {}, false, "image/gif"},
    {Kind::Exact, "GIF89a", {}, false, "image/gif"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00WEBPVP"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF\xFF\xFF"sv, false,
     "image/webp"},
    {Kind::Exact, "\x89PNG\x0D\x0A\x1A\x0A", {}, false, "image/png"},
    {Kind::Exact, "\xFF\xD8\xFF", {}, false, "image/jpeg"},
    {Kind::Masked, "FORM\x00\x00\x00\x00" "AIFF"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/aiff"},
    {Kind::Masked, "ID3", "\xFF\xFF\xFF", false, "audio/mpeg"},
    {Kind::Masked, "OggS\x00"sv, "\xFF\xFF\xFF\xFF\xFF", false, "application/ogg"},
    {Kind::Masked, "MThd\x00\x00\x00\x06"sv, "\xFF\xFF\xFF\xFF\xFF\xFF\xFF\xFF", false, "audio/midi"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00" "AVI "sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "video/avi"},
    {Kind::Masked, "RIFF\x00\x00\x00\x00WAVE"sv, "\xFF\xFF\xFF\xFF\x00\x00\x00\x00\xFF\xFF\xFF\xFF"sv, false,
     "audio/wave"},
    {Kind::MP4, {}, {}, false, "video/mp4"},
    {Kind::Exact, "\x1A\x45\xDF\xA3", {}, false, "video/webm"},
    {Kind::Masked, kEOTPat, kEOTMask, false, "application/vnd.ms-fontobject"},
    {Kind::Exact, "\x00\x01\x00\x00"sv, {}, false, "font/ttf"},
    {Kind::Exact, "OTTO", {}, false, "font/otf"},
    {Kind::Exact, "ttcf", {}, false, "font/collection"},
    {Kind::Exact, "wOFF", {}, false, "font/woff"},
    {Kind::Exact, "wOF2", {}, false, "font/woff2"},
    {Kind::Exact, "\x1F\x8B\x08", {}, false, "application/x-gzip"},
    {Kind::Exact, "PK\x03\x04", {}, false, "application/zip"},
    {Kind::Exact, "Rar!\x1A\x07\x00"sv, {}, false, "application/x-rar-compressed"},
    {Kind::Exact, "Rar!\x1A\x07\x01\x00"sv, {}, false, "application/x-rar-compressed"},
    {Kind::Exact, "\x00\x61\x73\x6D"sv, {}, false, "application/wasm"},
    {Kind::Text, {}, {}, false, "text/plain; charset=utf-8"},
});

// Zero mask bytes act as wildcards, and data shorter than the mask never matches.
bool matchMasked(Bytes data, const Sig& s) {
  if (data.size() < s.mask.size()) return false;
  for (std::size_t i = 0; i < s.mask.size(); i++) {
    if ((data[i] & static_cast<std::uint8_t>(s.mask[i])) != static_cast<std::uint8_t>(s.pat[i])) return false;
  }
  return true;
}

// Clearing bit 0x20 folds lowercase letters onto the uppercase signature; other bytes must match
// exactly. One more byte, a space or '>', must follow, so "<html>" matches "<HTML" but "<htmlx"
// does not.
bool matchHTML(Bytes data, std::string_view sig) {
  if (data.size() < sig.size() + 1) return false;
  for (std::size_t i = 0; i < sig.size(); i++) {
    std::uint8_t b = data[i];
    auto want = static_cast<std::uint8_t>(sig[i]);
    if (want >= 'A' && want <= 'Z') b &= 0xDF;
    if (b != want) return false;
  }
  std::uint8_t next = data[sig.size()];
  return next == ' ' || next == '>';
}

bool matchMP4(Bytes data) {
  if (data.size() < 12) return false;
  // The first four bytes are a big-endian box length. It must be a multiple of 4 and fit within
  // the (possibly cut) data, and "ftyp" must follow at offset 4.
  std::uint32_t box = (std::uint32_t{data[0]} << 24) | (std::uint32_t{data[1]} << 16) | (std::uint32_t{data[2]} << 8) |
                      std::uint32_t{data[3]};
  if (data.size() < box || box % 4 != 0) return false;
  if (!startsWith(data.subspan(4), "ftyp")) return false;
  // Brands are scanned in 4-byte steps inside the box, and one starting with "mp4" is enough.
  for (std::size_t st = 8; st < box; st += 4) {
    if (st == 12) continue;  // the minor version
    if (startsWith(data.subspan(st), "mp4")) return true;
  }
  return false;
}

// Rejects on any binary byte; empty data counts as text.
bool matchText(Bytes data) {
  for (std::uint8_t b : data) {
    if (isTT(b)) return false;
  }
  return true;
}

}  // namespace

// Exact and MP4 rows match the untouched bytes, while HTML, text and whitespace-tolerant Masked
// rows see the bytes after leading whitespace. Empty or whitespace-only input gives "text/plain;
// charset=utf-8". Octet-stream is returned only when even the text check fails.
std::string DetectContentType(std::span<const std::uint8_t> data) {
  if (data.size() > kSniffLen) data = data.first(kSniffLen);
  std::size_t first = 0;
  while (first < data.size() && isWS(data[first])) first++;
  Bytes trimmed = data.subspan(first);
  for (const Sig& s : kSigs) {
    bool ok = false;
    switch (s.kind) {
      case Kind::Exact:
        ok = startsWith(data, s.pat);
        break;
      case Kind::Masked:
        ok = matchMasked(s.skip_ws ? trimmed : data, s);
        break;
      case Kind::HTML:
        ok = matchHTML(trimmed, s.pat);
        break;
      case Kind::MP4:
        ok = matchMP4(data);
        break;
      case Kind::Text:
        ok = matchText(trimmed);
        break;
    }
    if (ok) return std::string(s.ct);
  }
  return "application/octet-stream";
}

// Reinterprets the characters as bytes without copying.
std::string DetectContentType(std::string_view data) { return DetectContentType(bytesOf(data)); }

}  // namespace velk::http
