/*
 * Decides whether two URL texts name the same address by bringing each into the form WebKit writes
 * back and comparing those forms. canonicalAddress trims the text, drops tabs and newlines, checks
 * and lowercases the scheme, and splits off the fragment and the query. Where an authority
 * follows, it rebuilds the host (hostOf, with punycode for labels beyond ASCII), the port and the
 * path (pathOf, with dot segments resolved). appendEncoded percent-encodes each part with that
 * part's own byte set. Where the form cannot be told it returns none, and the callers then compare
 * exact text; AllowedAddresses keeps these keys, newest last, up to 256.
 */
#include "velk/internal/nativecore/address.h"

#include <algorithm>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/strings.h"

namespace velk::nativecore {
namespace {

// Schemes whose URLs WebKit parses as the web's: a host of names, a path of
// segments, a default port.
bool special(std::string_view scheme) {
  return scheme == "http" || scheme == "https" || scheme == "ws" || scheme == "wss" || scheme == "ftp" ||
         scheme == "file";
}

// Empty for schemes without a default, such as file; canonicalAddress strips leading zeros before
// comparing, so 080 matches 80.
std::string_view defaultPort(std::string_view scheme) {
  if (scheme == "http" || scheme == "ws") return "80";
  if (scheme == "https" || scheme == "wss") return "443";
  if (scheme == "ftp") return "21";
  return {};
}

// The bytes WebKit writes percent-encoded in each part of a URL; a "%" is
// never encoded (an escape stays as it was written).
bool controlSet(unsigned char c) { return c < 0x20 || c > 0x7e; }
bool fragmentSet(unsigned char c) { return controlSet(c) || c == ' ' || c == '"' || c == '<' || c == '>' || c == '`'; }
// special_query adds the single quote only for web schemes.
bool querySet(unsigned char c, bool special_query) {
  return controlSet(c) || c == ' ' || c == '"' || c == '#' || c == '<' || c == '>' || (special_query && c == '\'');
}
bool pathSet(unsigned char c) { return querySet(c, false) || c == '?' || c == '`' || c == '{' || c == '}'; }

template <class Set>
void appendEncoded(std::string& out, std::string_view s, Set encode) {
  // Each encoded byte becomes % and two upper-case hex digits, so a space (0x20) gives %20.
  static constexpr char kHex[] = "0123456789ABCDEF";
  for (char ch : s) {
    const auto c = static_cast<unsigned char>(ch);
    if (encode(c)) {
      out += '%';
      out += kHex[c >> 4];
      out += kHex[c & 15];
    } else {
      out += ch;
    }
  }
}

// A path segment of one or two dots, written plainly or as "%2e".
int dots(std::string_view segment) {
  // Counts dots, written plainly or as %2e in either case, and gives 0 for anything else or for
  // three or more. So ".." and ".%2E" give 2, while "..." and "a." give 0.
  int n = 0;
  while (!segment.empty()) {
    if (segment.front() == '.') {
      segment.remove_prefix(1);
    } else if (segment.size() >= 3 && segment[0] == '%' && segment[1] == '2' && (segment[2] == 'e' || segment[2] == 'E')) {
      segment.remove_prefix(3);
    } else {
      return 0;
    }
    if (++n > 2) return 0;
  }
  return n;
}

// A path as WebKit writes it: "." and ".." segments resolved, the path's
// set encoded.
std::string pathOf(std::string_view path, bool special_scheme) {
  std::string text(path);
  // For web schemes a backslash separates segments like a slash.
  if (special_scheme) std::ranges::replace(text, '\\', '/');
  std::vector<std::string_view> out;
  std::string_view rest = text;
  // Both callers pass a path that starts with a separator, so its first byte is dropped unread.
  rest.remove_prefix(1);  // the leading "/"
  for (;;) {
    const size_t slash = rest.find('/');
    const std::string_view segment = rest.substr(0, slash);
    const bool last = slash == std::string_view::npos;
    // A ".." segment drops the last kept segment, and none is dropped at the root. A trailing "."
    // or ".." leaves an empty last segment so the path ends in a slash: /a/b/.. gives /a/ and
    // /a/./b gives /a/b.
    if (const int d = dots(segment); d == 2) {
      if (!out.empty()) out.pop_back();
      if (last) out.emplace_back();
    } else if (d == 1) {
      if (last) out.emplace_back();
    } else {
      out.push_back(segment);
    }
    if (last) break;
    rest.remove_prefix(slash + 1);
  }
  std::string joined;
  for (std::string_view segment : out) {
    joined += '/';
    appendEncoded(joined, segment, pathSet);
  }
  return joined.empty() ? "/" : joined;
}

// RFC 3492's encoding of one label's runes.
std::optional<std::string> punycode(const std::u32string& label) {
  // These are RFC 3492's parameters; adapt is its bias adaptation, damped by kDamp on the first
  // code point and halved after.
  constexpr std::uint64_t kBase = 36, kTMin = 1, kTMax = 26, kSkew = 38, kDamp = 700;
  auto adapt = [](std::uint64_t delta, std::uint64_t points, bool first) {
    delta = first ? delta / kDamp : delta / 2;
    delta += delta / points;
    std::uint64_t k = 0;
    while (delta > ((kBase - kTMin) * kTMax) / 2) {
      delta /= kBase - kTMin;
      k += kBase;
    }
    return k + (kBase - kTMin + 1) * delta / (delta + kSkew);
  };
  auto digit = [](std::uint64_t d) { return static_cast<char>(d < 26 ? 'a' + d : '0' + (d - 26)); };
  std::string out;
  // Basic code points are copied first, followed by a '-' only when there are any.
  for (char32_t c : label) {
    if (c < 0x80) out += static_cast<char>(c);
  }
  const std::uint64_t basic = out.size();
  std::uint64_t handled = basic;
  if (basic > 0) out += '-';
  std::uint64_t n = 0x80, delta = 0, bias = 72;
  // Each pass takes the smallest code point m not below n. It advances delta by the skipped
  // distance times (handled + 1), then writes a variable-length digit run for each occurrence of
  // m, adapting the bias after each one.
  while (handled < label.size()) {
    std::uint64_t m = UINT32_MAX;
    for (char32_t c : label) {
      if (c >= n && c < m) m = c;
    }
    delta += (m - n) * (handled + 1);
    n = m;
    for (char32_t c : label) {
      if (c < n) ++delta;
      if (c != n) continue;
      std::uint64_t q = delta;
      for (std::uint64_t k = kBase;; k += kBase) {
        const std::uint64_t t = k <= bias ? kTMin : k >= bias + kTMax ? kTMax : k - bias;
        if (q < t) break;
        out += digit(t + (q - t) % (kBase - t));
        q = (q - t) / (kBase - t);
      }
      out += digit(q);
      bias = adapt(delta, handled + 1, handled == basic);
      delta = 0;
      ++handled;
    }
    ++delta;
    ++n;
    if (delta > (std::uint64_t{1} << 40)) return std::nullopt;  // no host name is that long
  }
  return out;
}

// A web host as WebKit writes it: lower case, each label of other letters
// than ASCII's in its "xn--" form. None for what this does not read as
// WebKit would (escapes, IPv6 forms written otherwise, bad UTF-8).
std::optional<std::string> hostOf(std::string_view host) {
  // A percent sign means escapes this does not decode, so the caller falls back to the exact text.
  if (host.find('%') != std::string_view::npos) return std::nullopt;
  // A bracketed IPv6 host is only lowercased.
  if (host.starts_with('[')) return base::ToLower(host);
  if (!base::ValidUTF8(host)) return std::nullopt;
  std::string out;
  std::string_view rest = host;
  for (;;) {
    const size_t dot = rest.find('.');
    const std::string_view label = rest.substr(0, dot);
    // ASCII labels are only lowercased. Other labels are decoded to runes, lowercased rune by rune
    // and written with the xn-- prefix.
    if (std::ranges::all_of(label, [](char c) { return static_cast<unsigned char>(c) < 0x80; })) {
      out += base::ToLower(label);
    } else {
      std::u32string runes;
      for (std::string_view s = label; !s.empty();) {
        const base::RuneAt r = base::DecodeRune(s);
        runes += base::ToLowerRune(r.rune);
        s.remove_prefix(r.width);
      }
      std::optional<std::string> encoded = punycode(runes);
      if (!encoded) return std::nullopt;
      out += "xn--" + *encoded;
    }
    if (dot == std::string_view::npos) break;
    out += '.';
    rest.remove_prefix(dot + 1);
  }
  return out;
}

// The first scheme character must be a letter; later ones may also be digits, +, - or a dot.
bool schemeChar(char c, bool first) {
  const bool alpha = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
  return alpha || (!first && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
}

// A URL in the form WebKit gives it back, or none where this cannot tell
// that form (an address that does not parse, a user name, an escape in a
// host, …), which is then the same only as its own text.
std::optional<std::string> canonicalAddress(std::string_view text) {
  while (!text.empty() && static_cast<unsigned char>(text.front()) <= ' ') text.remove_prefix(1);
  while (!text.empty() && static_cast<unsigned char>(text.back()) <= ' ') text.remove_suffix(1);
  // After control bytes and spaces are trimmed from both ends, tabs and newlines inside the text
  // are dropped too.
  std::string input;
  for (char c : text) {
    if (c != '\t' && c != '\n' && c != '\r') input += c;
  }
  const size_t colon = input.find(':');
  // No colon, or a colon first, means there is no scheme.
  if (colon == std::string::npos || colon == 0) return std::nullopt;
  for (size_t i = 0; i < colon; ++i) {
    if (!schemeChar(input[i], i == 0)) return std::nullopt;
  }
  const std::string scheme = base::ToLower(std::string_view(input).substr(0, colon));
  const bool web = special(scheme);
  std::string_view rest = std::string_view(input).substr(colon + 1);

  std::string_view fragment, query;
  bool has_fragment = false, has_query = false;
  // The fragment is split off first, so a ? inside it stays in the fragment.
  if (size_t hash = rest.find('#'); hash != std::string_view::npos) {
    fragment = rest.substr(hash + 1);
    rest = rest.substr(0, hash);
    has_fragment = true;
  }
  if (size_t q = rest.find('?'); q != std::string_view::npos) {
    query = rest.substr(q + 1);
    rest = rest.substr(0, q);
    has_query = true;
  }

  std::string out = scheme + ":";
  // Web schemes accept a backslash wherever a slash may go.
  auto slash = [&](char c) { return c == '/' || (web && c == '\\'); };
  if (rest.size() >= 2 && slash(rest[0]) && slash(rest[1])) {
    rest.remove_prefix(2);
    size_t end = 0;
    while (end < rest.size() && !slash(rest[end])) ++end;
    std::string_view authority = rest.substr(0, end);
    rest.remove_prefix(end);
    // User information is left to exact text.
    if (authority.find('@') != std::string_view::npos) return std::nullopt;
    std::string_view host = authority, port;
    // The last colon starts a port only if no ] follows it, so [::1] keeps its colons in the host,
    // while [::1]:8080 gives port 8080.
    if (size_t c = authority.rfind(':'); c != std::string_view::npos && authority.find(']', c) == std::string_view::npos) {
      host = authority.substr(0, c);
      port = authority.substr(c + 1);
    }
    if (!std::ranges::all_of(port, [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
    while (port.size() > 1 && port.front() == '0') port.remove_prefix(1);
    if (port.size() > 5 || (port.size() == 5 && port > "65535")) return std::nullopt;
    if (port == defaultPort(scheme)) port = {};
    out += "//";
    if (web) {
      std::optional<std::string> h = hostOf(host);
      if (!h) return std::nullopt;
      if (scheme == "file" && *h == "localhost") h->clear();
      out += *h;
    } else {
      appendEncoded(out, host, controlSet);
    }
    if (!port.empty()) {
      out += ':';
      out += port;
    }
    if (rest.empty() && web) {
      out += '/';
    } else if (!rest.empty()) {
      out += pathOf(rest, web);
    }
  } else if (web) {
    return std::nullopt;  // WebKit reads a host into these; left to exact text
  } else if (!rest.empty() && rest.front() == '/') {
    out += pathOf(rest, false);
  } else {
    appendEncoded(out, rest, controlSet);  // an opaque path: "about:blank", "data:…"
  }
  if (has_query) {
    out += '?';
    appendEncoded(out, query, [web](unsigned char c) { return querySet(c, web); });
  }
  if (has_fragment) {
    out += '#';
    appendEncoded(out, fragment, fragmentSet);
  }
  return out;
}

}  // namespace

// Equal texts match at once. Otherwise both must canonicalize and agree, so a text this cannot
// read matches only itself.
bool sameAddress(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto ca = canonicalAddress(a), cb = canonicalAddress(b);
  return ca && cb && *ca == *cb;
}

// The key is the canonical form, or the raw text when there is none. A repeated key moves to the
// newest end, and at 256 keys the oldest is dropped before the new one is added.
void AllowedAddresses::Add(std::string_view url) {
  constexpr size_t kLimit = 256;
  std::string key = canonicalAddress(url).value_or(std::string(url));
  if (auto it = std::ranges::find(urls_, key); it != urls_.end()) urls_.erase(it);
  if (urls_.size() >= kLimit) urls_.pop_front();
  urls_.push_back(std::move(key));
}

// Uses the same key Add makes, so any text with the same canonical form is found.
bool AllowedAddresses::Has(std::string_view url) const {
  const std::string key = canonicalAddress(url).value_or(std::string(url));
  return std::ranges::find(urls_, key) != urls_.end();
}

}  // namespace velk::nativecore
