/*
 * Decides whether a stored cookie applies to a request URL. The URL host has its port and brackets
 * stripped and is lowercased, and it must match the lowercased cookie domain. The escaped URL path
 * must fall under the cookie path, and a Secure cookie needs an https scheme in any letter case.
 * The anonymous helpers do the domain and path tests and keep no state.
 */
#include <arpa/inet.h>

#include "base/strings.h"
#include "base/url.h"
#include "velk/internal/platform/helpers.h"

namespace velk::platform {

namespace {

bool isIP(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool domainMatches(const std::string& host, const std::string& domain) {
  if (domain.starts_with('.')) {
    std::string_view rest = std::string_view(domain).substr(1);
    if (host == rest) return true;
    // The byte before the suffix must be a dot. So rest "example.test" matches "a.example.test"
    // but not "badexample.test", and an IP host never matches by suffix, only by the exact test
    // above.
    return host.size() > rest.size() && host.ends_with(rest) && host[host.size() - rest.size() - 1] == '.' &&
           !isIP(host);
  }
  return host == domain;
}

bool pathMatches(std::string_view url_path, std::string_view cookie_path) {
  if (url_path.empty() || url_path.front() != '/') url_path = "/";
  if (cookie_path.empty()) cookie_path = "/";
  if (url_path == cookie_path) return true;
  if (!url_path.starts_with(cookie_path)) return false;
  // Reached only when url_path is strictly longer than cookie_path, so the index is in range.
  // "/docs" covers "/docs/a" but not "/docsx".
  return cookie_path.back() == '/' || url_path[cookie_path.size()] == '/';
}

}  // namespace

bool CookieMatchesURL(const Cookie& cookie, const CookieURL& url) {
  base::URL u;  // for its Hostname: the host without port and IPv6 brackets
  u.Host = url.Host;
  const std::string host = base::ToLower(u.Hostname());
  if (!domainMatches(host, base::ToLower(cookie.Domain))) return false;
  if (!pathMatches(url.EscapedPath, cookie.Path)) return false;
  return !cookie.Secure || base::EqualFold(url.Scheme, "https");
}

}  // namespace velk::platform
