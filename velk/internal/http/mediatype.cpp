// Media types with parameters, as Go's mime.ParseMediaType reads them
// (RFC 2045 tokens and quoted strings, RFC 2231 continuations and charsets).
#include <cstring>
#include <map>
#include <string>
#include <string_view>
#include <utility>

#include <fmt/format.h>

#include "base/strings.h"
#include "velk/internal/http/http.h"

namespace velk::http {

namespace {

// strchr also finds the string's terminating zero, so '\0' must be excluded explicitly.
bool isTSpecial(char c) { return std::strchr("()<>@,;:\\\"/[]?=", c) != nullptr && c != '\0'; }
// A token byte is printable ASCII other than space and the special characters; controls and bytes
// of 0x7f and above end a token.
bool isTokenChar(char c) {
  auto u = static_cast<unsigned char>(c);
  return u > 0x20 && u < 0x7f && !isTSpecial(c);
}
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\v' || c == '\f'; }

std::string_view trimLeft(std::string_view v) {
  while (!v.empty() && isSpace(v.front())) v.remove_prefix(1);
  return v;
}

// Splits off the longest token prefix. A leading non-token byte gives an empty token with the
// input unchanged as the rest.
std::pair<std::string_view, std::string_view> consumeToken(std::string_view v) {
  std::size_t n = 0;
  while (n < v.size() && isTokenChar(v[n])) n++;
  return {v.substr(0, n), v.substr(n)};
}

// A token or a quoted string; an empty value with `v` unchanged on failure.
std::pair<std::string, std::string_view> consumeValue(std::string_view v) {
  // Empty input returns an empty value and an empty rest, which the caller treats as failure
  // because the rest is unchanged.
  if (v.empty()) return {};
  if (v[0] != '"') {
    auto [token, rest] = consumeToken(v);
    return {std::string(token), rest};
  }
  std::string out;
  for (std::size_t i = 1; i < v.size(); i++) {
    char c = v[i];
    // A closing quote ends the value and the rest starts after it. So `""` gives an empty value
    // with a shorter rest, which consumeParam does not treat as failure.
    if (c == '"') return {out, v.substr(i + 1)};
    // A backslash before an ordinary character is taken as a literal one
    // (full Windows paths sent unescaped).
    if (c == '\\' && i + 1 < v.size() && isTSpecial(v[i + 1])) {
      // Skips the backslash and keeps the special character it escapes. A backslash before any
      // other byte is kept as itself.
      out += v[++i];
      continue;
    }
    // Line breaks inside a quoted string reject the value, as does a missing closing quote below.
    if (c == '\r' || c == '\n') return {"", v};
    out += c;
  }
  return {"", v};
}

// An empty key marks failure, and then rest is the caller's original input.
struct Param {
  std::string key, value;
  std::string_view rest;
};

// Reads one `; key = value` with optional whitespace around each part. The key is lowercased and
// the value keeps its case. For example, ` ; Charset = "utf-8"; x=y` gives key "charset", value
// "utf-8" and rest "; x=y".
Param consumeParam(std::string_view v) {
  std::string_view rest = trimLeft(v);
  if (rest.empty() || rest[0] != ';') return {"", "", v};
  rest = trimLeft(rest.substr(1));
  auto [token, after] = consumeToken(rest);
  std::string key = base::ToLower(token);
  if (key.empty()) return {"", "", v};
  rest = trimLeft(after);
  if (rest.empty() || rest[0] != '=') return {"", "", v};
  rest = trimLeft(rest.substr(1));
  auto [value, rest2] = consumeValue(rest);
  // Only a value that consumed nothing is a failure; an empty quoted string counts as a value.
  if (value.empty() && rest2 == rest) return {"", "", v};
  return {std::move(key), std::move(value), rest2};
}

int unhex(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Each '%' needs two hex digits after it, so "a%2" and "%zz" both fail.
bool percentUnescape(std::string_view s, std::string& out) {
  out.clear();
  for (std::size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    if (i + 2 >= s.size()) return false;
    int hi = unhex(s[i + 1]);
    int lo = unhex(s[i + 2]);
    if (hi < 0 || lo < 0) return false;
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return true;
}

// "utf-8'lang'a%20b" → "a b"; false for another charset or a bad escape.
bool decode2231(std::string_view v, std::string& out) {
  // The charset comes before the first quote and the language sits between the two quotes; the
  // language is ignored.
  std::size_t q1 = v.find('\'');
  if (q1 == std::string_view::npos) return false;
  std::size_t q2 = v.find('\'', q1 + 1);
  if (q2 == std::string_view::npos) return false;
  std::string charset = base::ToLower(v.substr(0, q1));
  if (charset != "us-ascii" && charset != "utf-8") return false;
  return percentUnescape(v.substr(q2 + 1), out);
}

// A bare type with no subtype is accepted. For example, "text" passes, while "text/" and
// "text/html x" fail.
base::Error checkType(std::string_view s) {
  auto [type, rest] = consumeToken(s);
  if (type.empty()) return base::Error::New("mime: no media type");
  if (rest.empty()) return {};
  if (rest[0] != '/') return base::Error::New("mime: expected slash after first token");
  auto [sub, rest2] = consumeToken(rest.substr(1));
  if (sub.empty()) return base::Error::New("mime: expected token after slash");
  if (!rest2.empty()) return base::Error::New("mime: unexpected content after media subtype");
  return {};
}

}  // namespace

// Splits at the first ';'. The part before it is lowercased, trimmed and checked, and the rest is
// read as parameters until input runs out.
base::Result<MediaType> ParseMediaType(std::string_view v) {
  std::string_view head = v.substr(0, v.find(';'));
  MediaType out;
  out.Type = std::string(base::TrimSpace(base::ToLower(head)));
  if (base::Error err = checkType(out.Type)) return std::unexpected(err);
  // Parameters whose key has a '*' are grouped by the name before the first '*' and resolved after
  // all parameters are read.
  std::map<std::string, std::map<std::string, std::string>> continuation;
  v.remove_prefix(head.size());
  while (!v.empty()) {
    v = trimLeft(v);
    if (v.empty()) break;
    Param p = consumeParam(v);
    if (p.key.empty()) {
      // A lone ';' at the end is tolerated; any other unreadable remainder is an error.
      if (base::TrimSpace(p.rest) == ";") break;  // a trailing semicolon
      return std::unexpected(base::Error::New("mime: invalid media parameter"));
    }
    std::map<std::string, std::string>* params = &out.Params;
    if (std::size_t star = p.key.find('*'); star != std::string::npos) {
      params = &continuation[p.key.substr(0, star)];
    }
    // A repeated name is accepted only with the same value.
    if (auto it = params->find(p.key); it != params->end() && it->second != p.value) {
      return std::unexpected(base::Error::New("mime: duplicate parameter name"));
    }
    (*params)[p.key] = std::move(p.value);
    v = p.rest;
  }
  // `name*` (an extended value) takes precedence. Otherwise the pieces name*0, name*1 and so on
  // are joined in order up to the first missing index. For example, `t*0="a"; t*1*=%20b` gives t =
  // "a b". A resolved value replaces a plain parameter of the same name.
  for (const auto& [key, pieces] : continuation) {
    if (auto it = pieces.find(key + "*"); it != pieces.end()) {
      std::string decoded;
      // An extended value with another charset or a bad escape leaves the parameter out.
      if (decode2231(it->second, decoded)) out.Params[key] = decoded;
      continue;
    }
    std::string joined;
    bool valid = false;
    for (int n = 0;; n++) {
      std::string simple = fmt::format("{}*{}", key, n);
      if (auto it = pieces.find(simple); it != pieces.end()) {
        valid = true;
        joined += it->second;
        continue;
      }
      auto it = pieces.find(simple + "*");
      if (it == pieces.end()) break;
      valid = true;
      std::string decoded;
      // Only piece 0 carries the charset prefix; later extended pieces are just percent-decoded.
      if (n == 0) {
        if (decode2231(it->second, decoded)) joined += decoded;
      } else {
        percentUnescape(it->second, decoded);
        joined += decoded;
      }
    }
    // Without a piece 0 of either form, nothing is added, so a lone t*1 is dropped.
    if (valid) out.Params[key] = joined;
  }
  return out;
}

// The extension includes its leading dot and is matched case-insensitively: ".PNG" finds
// image/png. Unknown extensions give an empty string.
std::string TypeByExtension(std::string_view ext) {
  static const std::map<std::string, std::string, std::less<>> types = {
      {".avif", "image/avif"},
      {".css", "text/css; charset=utf-8"},
      {".gif", "image/gif"},
      {".htm", "text/html; charset=utf-8"},
      {".html", "text/html; charset=utf-8"},
      {".ico", "image/vnd.microsoft.icon"},
      {".jpeg", "image/jpeg"},
      {".jpg", "image/jpeg"},
      {".js", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".map", "application/json"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".svg", "image/svg+xml"},
      {".ttf", "font/ttf"},
      {".txt", "text/plain; charset=utf-8"},
      {".wasm", "application/wasm"},
      {".webp", "image/webp"},
      {".woff", "font/woff"},
      {".woff2", "font/woff2"},
      {".xml", "text/xml; charset=utf-8"},
  };
  auto it = types.find(base::ToLower(ext));
  return it == types.end() ? std::string() : it->second;
}

}  // namespace velk::http
