/*
 * Parses, prints and resolves URLs by the rules of Go's net/url. ParseURL cuts the fragment at the
 * first '#', and parse splits the rest into scheme, query, authority and path. Each component is
 * decoded by unescape and re-encoded by escape; both are steered by a Mode, which shouldEscape
 * uses to decide which bytes need percent-encoding. When the default encoding of a decoded value
 * differs from its input, the input is kept in RawPath or RawFragment, and String prefers it while
 * it still decodes to the current value. ResolveReference merges two URLs through resolvePath, and
 * ParseQuery splits a query into repeated key values.
 */
#include "base/url.h"

#include "base/strings.h"

namespace base {

namespace {

// Each URL component leaves a different set of bytes unescaped; the mode selects that set in
// shouldEscape, unescape and escape.
enum class Mode { Path, PathSegment, Host, Zone, UserPassword, QueryComponent, Fragment };

bool isHex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

// Returns 0 for a non-hex character, so callers check with isHex first.
unsigned unhex(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 0;
}

bool isAlnum(unsigned char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }

// Letters and digits are never escaped, and any byte no rule below keeps is escaped. For example,
// '/' stays as it is in Path but becomes %2F in PathSegment, and ' ' is escaped in every mode.
bool shouldEscape(unsigned char c, Mode mode) {
  if (isAlnum(c)) return false;
  // Hosts and zones also keep the sub-delimiters, ':', the brackets, and '<', '>' and '"'.
  if (mode == Mode::Host || mode == Mode::Zone) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '[': case ']': case '<': case '>': case '"':
        return false;
      default:
        break;
    }
  }
  switch (c) {
    case '-': case '_': case '.': case '~':
      return false;
    case '$': case '&': case '+': case ',': case '/': case ':': case ';': case '=': case '?': case '@':
      switch (mode) {
        case Mode::Path: return c == '?';
        case Mode::PathSegment: return c == '/' || c == ';' || c == ',' || c == '?';
        case Mode::UserPassword: return c == '@' || c == '/' || c == '?' || c == ':';
        // A query component escapes every reserved character, while a fragment keeps them all.
        case Mode::QueryComponent: return true;
        case Mode::Fragment: return false;
        default: break;
      }
      break;
    default:
      break;
  }
  if (mode == Mode::Fragment) {
    switch (c) {
      case '!': case '(': case ')': case '*':
        return false;
      default:
        break;
    }
  }
  return true;
}

Error escapeError(std::string_view s) { return Error::New("invalid URL escape " + Quote(s)); }

// Validates the whole string in a first pass and decodes in a second. So no output is built for
// bad input, and the second pass can read s[i + 2] without a bounds check.
Result<std::string> unescape(std::string_view s, Mode mode) {
  for (size_t i = 0; i < s.size();) {
    char c = s[i];
    if (c == '%') {
      // The error quotes at most three bytes starting at the '%': "%zz1" reports "%zz", and a
      // trailing "%4" reports "%4".
      if (i + 2 >= s.size() || !isHex(s[i + 1]) || !isHex(s[i + 2])) {
        std::string_view rest = s.substr(i);
        if (rest.size() > 3) rest = rest.substr(0, 3);
        return std::unexpected(escapeError(rest));
      }
      std::string_view seq = s.substr(i, 3);
      // Only %25 may be used in a host's IPv6 zone for a percent sign; other
      // escapes below 0x80 make no sense in a host name.
      if (mode == Mode::Host && unhex(s[i + 1]) < 8 && seq != "%25") return std::unexpected(escapeError(seq));
      if (mode == Mode::Zone) {
        auto v = static_cast<unsigned char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2]));
        // A zone escape is decoded and must be a byte a host may hold unescaped, or a space; "%25"
        // always passes.
        if (seq != "%25" && v != ' ' && shouldEscape(v, Mode::Host)) return std::unexpected(escapeError(seq));
      }
      i += 3;
      continue;
    }
    auto uc = static_cast<unsigned char>(c);
    // Bytes of 0x80 and above, and '+', are accepted raw in hosts and zones.
    if ((mode == Mode::Host || mode == Mode::Zone) && uc < 0x80 && c != '+' && shouldEscape(uc, mode)) {
      return std::unexpected(Error::New("invalid character " + Quote(s.substr(i, 1)) + " in host name"));
    }
    ++i;
  }
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '%') {
      out.push_back(static_cast<char>(unhex(s[i + 1]) << 4 | unhex(s[i + 2])));
      i += 2;
    } else if (c == '+' && mode == Mode::QueryComponent) {
      out.push_back(' ');
    } else {
      out.push_back(c);
    }
  }
  return out;
}

std::string escape(std::string_view s, Mode mode) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    auto uc = static_cast<unsigned char>(c);
    if (!shouldEscape(uc, mode)) {
      out.push_back(c);
    } else if (c == ' ' && mode == Mode::QueryComponent) {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[uc >> 4]);
      out.push_back(kHex[uc & 15]);
    }
  }
  return out;
}

// Accepts sub-delimiters, '@', brackets and '%' as written, since they may already be valid
// escapes, and checks every other byte with shouldEscape. EscapedPath and EscapedFragment use it
// to decide whether the raw form can be reused.
bool validEncoded(std::string_view s, Mode mode) {
  for (char c : s) {
    switch (c) {
      case '!': case '$': case '&': case '\'': case '(': case ')': case '*': case '+': case ',':
      case ';': case '=': case ':': case '@': case '[': case ']': case '%':
        continue;
      default:
        if (shouldEscape(static_cast<unsigned char>(c), mode)) return false;
    }
  }
  return true;
}

// Valid when empty, or when ':' is followed by digits only; a bare ":" is a valid empty port.
bool validOptionalPort(std::string_view port) {
  if (port.empty()) return true;
  if (port[0] != ':') return false;
  for (char c : port.substr(1)) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

// Allows only unreserved characters, sub-delimiters, ':', '%' and '@'. '@' can appear because the
// authority is split at its last '@'.
bool validUserinfo(std::string_view s) {
  for (char c : s) {
    if (isAlnum(static_cast<unsigned char>(c))) continue;
    switch (c) {
      case '-': case '.': case '_': case ':': case '~': case '!': case '$': case '&': case '\'':
      case '(': case ')': case '*': case '+': case ',': case ';': case '=': case '%': case '@':
        continue;
      default:
        return false;
    }
  }
  return true;
}

struct SchemeSplit {
  std::string_view scheme;
  std::string_view rest;
};

Result<SchemeSplit> getScheme(std::string_view raw) {
  for (size_t i = 0; i < raw.size(); ++i) {
    char c = raw[i];
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z')) continue;
    if ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.') {
      if (i == 0) return SchemeSplit{{}, raw};
      continue;
    }
    if (c == ':') {
      if (i == 0) return std::unexpected(Error::New("missing protocol scheme"));
      return SchemeSplit{raw.substr(0, i), raw.substr(i + 1)};
    }
    return SchemeSplit{{}, raw};
  }
  return SchemeSplit{{}, raw};
}

Result<std::string> parseHost(std::string_view host) {
  // A bracketed host runs to the last ']', and only an optional port may follow it.
  if (host.starts_with('[')) {
    size_t close = host.rfind(']');
    if (close == std::string_view::npos) return std::unexpected(Error::New("missing ']' in host"));
    std::string_view colon_port = host.substr(close + 1);
    if (!validOptionalPort(colon_port)) {
      return std::unexpected(Error::New("invalid port " + Quote(colon_port) + " after host"));
    }
    // An IPv6 zone starts at "%25" inside the brackets. The address, the zone, and the closing
    // bracket with its port are decoded separately (the zone with its looser rules), then joined.
    size_t zone = host.substr(0, close).find("%25");
    if (zone != std::string_view::npos) {
      std::string h1 = BASE_TRY(unescape(host.substr(0, zone), Mode::Host));
      std::string h2 = BASE_TRY(unescape(host.substr(zone, close - zone), Mode::Zone));
      std::string h3 = BASE_TRY(unescape(host.substr(close), Mode::Host));
      return h1 + h2 + h3;
    }
  } else if (size_t colon = host.rfind(':'); colon != std::string_view::npos) {
    // Without brackets, the text after the last colon must be a port.
    std::string_view colon_port = host.substr(colon);
    if (!validOptionalPort(colon_port)) {
      return std::unexpected(Error::New("invalid port " + Quote(colon_port) + " after host"));
    }
  }
  return unescape(host, Mode::Host);
}

Error parseAuthority(std::string_view authority, URL& u) {
  // The last '@' separates the userinfo from the host, so a user name may contain '@'. The name
  // and password split at the first ':', and User stays unset when there is no '@'.
  size_t at = authority.rfind('@');
  std::string_view host_part = at == std::string_view::npos ? authority : authority.substr(at + 1);
  Result<std::string> host = parseHost(host_part);
  if (!host) return host.error();
  u.Host = std::move(*host);
  if (at == std::string_view::npos) return {};
  std::string_view userinfo = authority.substr(0, at);
  if (!validUserinfo(userinfo)) return Error::New("net/url: invalid userinfo");
  URLUserinfo user;
  size_t colon = userinfo.find(':');
  Result<std::string> name = unescape(userinfo.substr(0, colon), Mode::UserPassword);
  if (!name) return name.error();
  user.Username = std::move(*name);
  if (colon != std::string_view::npos) {
    Result<std::string> password = unescape(userinfo.substr(colon + 1), Mode::UserPassword);
    if (!password) return password.error();
    user.Password = std::move(*password);
  }
  u.User = std::move(user);
  return {};
}

Error setPath(URL& u, std::string_view p) {
  Result<std::string> path = unescape(p, Mode::Path);
  if (!path) return path.error();
  u.Path = std::move(*path);
  // RawPath is kept only when escaping the decoded path does not reproduce the input. "/a%2Fb"
  // decodes to "/a/b", which escapes back to "/a/b", so RawPath keeps "/a%2Fb"; "/a%20b"
  // round-trips and leaves RawPath empty.
  u.RawPath = escape(u.Path, Mode::Path) == p ? std::string() : std::string(p);
  return {};
}

Result<URL> parse(std::string_view raw) {
  for (char c : raw) {
    // Bytes below space, and DEL, are refused anywhere in the URL.
    if (static_cast<unsigned char>(c) < ' ' || c == 0x7f) {
      return std::unexpected(Error::New("net/url: invalid control character in URL"));
    }
  }
  URL u;
  if (raw == "*") {
    u.Path = "*";
    return u;
  }
  SchemeSplit split = BASE_TRY(getScheme(raw));
  u.Scheme = ToLower(split.scheme);
  std::string_view rest = split.rest;
  size_t q = rest.find('?');
  // A '?' that is both the first and the last one sets ForceQuery with an empty query, so "x?"
  // prints back with its '?'. Otherwise everything after the first '?' is the query: "a?b?" has
  // RawQuery "b?".
  if (!rest.empty() && rest.back() == '?' && q == rest.size() - 1) {
    u.ForceQuery = true;
    rest.remove_suffix(1);
  } else if (q != std::string_view::npos) {
    u.RawQuery = std::string(rest.substr(q + 1));
    rest = rest.substr(0, q);
  }
  // With a scheme and no leading slash, the rest is opaque, as in "mailto:a@b".
  if (!rest.starts_with('/')) {
    if (!u.Scheme.empty()) {
      u.Opaque = std::string(rest);
      return u;
    }
    // A colon in the first segment would read as a scheme.
    std::string_view segment = rest.substr(0, rest.find('/'));
    if (segment.find(':') != std::string_view::npos) {
      return std::unexpected(Error::New("first path segment in URL cannot contain colon"));
    }
  }
  // "//" starts an authority, except that "///x" without a scheme is read as a path. A scheme
  // followed by one slash, as in "file:/x", sets OmitHost so that String prints no "//".
  if ((!u.Scheme.empty() || !rest.starts_with("///")) && rest.starts_with("//")) {
    std::string_view authority = rest.substr(2);
    rest = {};
    if (size_t slash = authority.find('/'); slash != std::string_view::npos) {
      rest = authority.substr(slash);
      authority = authority.substr(0, slash);
    }
    if (Error err = parseAuthority(authority, u)) return std::unexpected(err);
  } else if (!u.Scheme.empty() && rest.starts_with('/')) {
    u.OmitHost = true;
  }
  if (Error err = setPath(u, rest)) return std::unexpected(err);
  return u;
}

// Prefixes the raw text to the message and keeps the cause as the wrapped error.
Error urlError(std::string_view raw, const Error& cause) {
  return Error::Wrap("parse " + Quote(raw) + ": " + cause.Text(), cause);
}

}  // namespace

Result<URL> ParseURL(std::string_view raw) {
  // The fragment starts at the first '#'. Parse errors quote the text before it, fragment errors
  // quote the whole input, and an empty fragment, as in "a#", is dropped.
  size_t hash = raw.find('#');
  std::string_view u = raw.substr(0, hash);
  Result<URL> url = parse(u);
  if (!url) return std::unexpected(urlError(u, url.error()));
  if (hash == std::string_view::npos) return url;
  std::string_view frag = raw.substr(hash + 1);
  if (frag.empty()) return url;
  Result<std::string> f = unescape(frag, Mode::Fragment);
  if (!f) return std::unexpected(urlError(raw, f.error()));
  url->Fragment = std::move(*f);
  url->RawFragment = escape(url->Fragment, Mode::Fragment) == frag ? std::string() : std::string(frag);
  return url;
}

std::string URL::EscapedPath() const {
  // RawPath is used only while it is valid and still decodes to Path, so a stale RawPath left
  // after Path changes is ignored.
  if (!RawPath.empty() && validEncoded(RawPath, Mode::Path)) {
    Result<std::string> p = unescape(RawPath, Mode::Path);
    if (p && *p == Path) return RawPath;
  }
  if (Path == "*") return "*";
  return escape(Path, Mode::Path);
}

std::string URL::EscapedFragment() const {
  if (!RawFragment.empty() && validEncoded(RawFragment, Mode::Fragment)) {
    Result<std::string> f = unescape(RawFragment, Mode::Fragment);
    if (f && *f == Fragment) return RawFragment;
  }
  return escape(Fragment, Mode::Fragment);
}

std::string URL::String() const {
  std::string buf;
  if (!Scheme.empty()) {
    buf += Scheme;
    buf += ':';
  }
  if (!Opaque.empty()) {
    buf += Opaque;
  } else {
    // The authority is written when there is a scheme, host or user, unless OmitHost applies with
    // no host and no user. The "//" itself appears only when there is a host, a path or a user.
    if (!Scheme.empty() || !Host.empty() || User) {
      if (!(OmitHost && Host.empty() && !User)) {
        if (!Host.empty() || !Path.empty() || User) buf += "//";
        if (User) {
          buf += escape(User->Username, Mode::UserPassword);
          if (User->Password) {
            buf += ':';
            buf += escape(*User->Password, Mode::UserPassword);
          }
          buf += '@';
        }
        if (!Host.empty()) buf += escape(Host, Mode::Host);
      }
    }
    std::string path = EscapedPath();
    // A relative path after a host gets a '/' so it does not run into the host name.
    if (!path.empty() && path[0] != '/' && !Host.empty()) buf += '/';
    if (buf.empty()) {
      // A colon in the first segment would read as a scheme.
      std::string_view segment = std::string_view(path).substr(0, path.find('/'));
      // A path such as "a:b" with nothing before it prints as "./a:b".
      if (segment.find(':') != std::string_view::npos) buf += "./";
    }
    buf += path;
  }
  if (ForceQuery || !RawQuery.empty()) {
    buf += '?';
    buf += RawQuery;
  }
  if (!Fragment.empty()) {
    buf += '#';
    buf += EscapedFragment();
  }
  return buf;
}

namespace {

struct HostPort {
  std::string_view host;
  std::string_view port;
};

// The port is split off at the last colon only when digits follow it, then one pair of brackets is
// removed. "[::1]:80" gives "::1" and "80"; "[::1]" gives "::1" with no port, because ":1]" is not
// a port.
HostPort splitHostPort(std::string_view host_port) {
  HostPort hp{host_port, {}};
  size_t colon = hp.host.rfind(':');
  if (colon != std::string_view::npos && validOptionalPort(hp.host.substr(colon))) {
    hp.port = hp.host.substr(colon + 1);
    hp.host = hp.host.substr(0, colon);
  }
  if (hp.host.size() >= 2 && hp.host.front() == '[' && hp.host.back() == ']') {
    hp.host = hp.host.substr(1, hp.host.size() - 2);
  }
  return hp;
}

}  // namespace

std::string URL::Hostname() const { return std::string(splitHostPort(Host).host); }
std::string URL::Port() const { return std::string(splitHostPort(Host).port); }

namespace {

// Go's resolvePath: the reference's escaped path put after the last slash of
// the base's (or in its place when it is absolute), with "." and ".."
// segments removed; a trailing "." or ".." leaves a trailing slash.
std::string resolvePath(std::string_view base, std::string_view ref) {
  std::string full;
  // An empty ref keeps the base path, a relative ref replaces everything after the base's last
  // slash, and an absolute ref stands alone.
  if (ref.empty()) {
    full = base;
  } else if (ref[0] != '/') {
    size_t slash = base.rfind('/');
    full = std::string(base.substr(0, slash == std::string_view::npos ? 0 : slash + 1));
    full += ref;
  } else {
    full = ref;
  }
  if (full.empty()) return {};
  // Because dst starts as "/", any non-empty result begins with one '/', even for relative input.
  std::string dst = "/";
  bool first = true;
  std::string_view remaining = full, elem;
  bool found = true;
  while (found) {
    size_t slash = remaining.find('/');
    found = slash != std::string_view::npos;
    elem = remaining.substr(0, slash);
    remaining = found ? remaining.substr(slash + 1) : std::string_view();
    if (elem == ".") {
      first = false;
      continue;
    }
    if (elem == "..") {
      // Drop the last segment written, keeping the leading slash.
      size_t index = std::string_view(dst).substr(1).rfind('/');
      if (index == std::string_view::npos) {
        dst.resize(1);
        first = true;
      } else {
        dst.resize(index + 1);
      }
    } else {
      if (!first) dst += '/';
      dst += elem;
      first = false;
    }
  }
  // A path ending in "." or ".." names a directory and keeps a trailing slash: "a/b/.." gives
  // "/a/".
  if (elem == "." || elem == "..") dst += '/';
  // The leading empty segment of an absolute path leaves "//" at the front. Base "/a/b/c" with ref
  // "../d" gives full "/a/b/../d", which the loop turns into "//a/d"; this line makes it "/a/d".
  if (dst.size() > 1 && dst[1] == '/') dst.erase(0, 1);
  return dst;
}

}  // namespace

URL URL::ResolveReference(const URL& ref) const {
  // The result starts as a copy of ref and takes the base's scheme when ref has none.
  URL url = ref;
  if (ref.Scheme.empty()) url.Scheme = Scheme;
  // An escaped path always unescapes: setPath cannot fail on it.
  if (!ref.Scheme.empty() || !ref.Host.empty() || ref.User) {
    (void)setPath(url, resolvePath(ref.EscapedPath(), ""));
    return url;
  }
  // An opaque reference keeps its opaque part and the scheme, and drops any user, host and path.
  if (!ref.Opaque.empty()) {
    url.User.reset();
    url.Host.clear();
    url.Path.clear();
    return url;
  }
  // A reference with no path or query of its own inherits the base's query, and also the base's
  // fragment when it has none.
  if (ref.Path.empty() && !ref.ForceQuery && ref.RawQuery.empty()) {
    url.RawQuery = RawQuery;
    if (ref.Fragment.empty()) {
      url.Fragment = Fragment;
      url.RawFragment = RawFragment;
    }
  }
  url.Host = Host;
  url.User = User;
  (void)setPath(url, resolvePath(EscapedPath(), ref.EscapedPath()));
  return url;
}

// Errors from ParseQuery are dropped; the pairs that did parse are returned.
URLValues URL::Query() const { return ParseQuery(RawQuery).Values; }

std::string URLValues::Get(std::string_view key) const {
  auto it = Map.find(key);
  // Gives the first value of a key, or an empty string when the key is absent.
  return it == Map.end() || it->second.empty() ? std::string() : it->second.front();
}

QueryParse ParseQuery(std::string_view query) {
  QueryParse out;
  while (!query.empty()) {
    size_t amp = query.find('&');
    std::string_view pair = query.substr(0, amp);
    query = amp == std::string_view::npos ? std::string_view() : query.substr(amp + 1);
    if (pair.find(';') != std::string_view::npos) {
      // Go reports the last semicolon over any earlier error.
      out.Err = Error::New("invalid semicolon separator in query");
      continue;
    }
    if (pair.empty()) continue;
    // A pair without '=' is a key with an empty value: "a&b=1" gives a="" and b="1".
    size_t eq = pair.find('=');
    Result<std::string> key = unescape(pair.substr(0, eq), Mode::QueryComponent);
    if (!key) {
      // The first decoding error is kept and the bad pair skipped, while later pairs are still
      // parsed.
      if (!out.Err) out.Err = key.error();
      continue;
    }
    Result<std::string> value =
        unescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1), Mode::QueryComponent);
    if (!value) {
      if (!out.Err) out.Err = value.error();
      continue;
    }
    // Values of a repeated key collect in input order.
    out.Values.Map[std::move(*key)].push_back(std::move(*value));
  }
  return out;
}

Result<std::string> PathUnescape(std::string_view s) { return unescape(s, Mode::PathSegment); }
Result<std::string> QueryUnescape(std::string_view s) { return unescape(s, Mode::QueryComponent); }
// PathSegment mode also escapes '/', so PathEscape("a/b") gives "a%2Fb".
std::string PathEscape(std::string_view s) { return escape(s, Mode::PathSegment); }
std::string QueryEscape(std::string_view s) { return escape(s, Mode::QueryComponent); }

}  // namespace base
