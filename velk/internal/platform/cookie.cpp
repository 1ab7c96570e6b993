#include <arpa/inet.h>

#include <algorithm>

#include "base/strings.h"
#include "velk/internal/platform/helpers.h"

namespace velk::platform {

namespace {

// The host without its port and IPv6 brackets, as a URL's Hostname reads it.
std::string_view hostname(std::string_view host) {
  if (auto colon = host.rfind(':'); colon != std::string_view::npos) {
    std::string_view port = host.substr(colon + 1);
    if (std::all_of(port.begin(), port.end(), [](char c) { return c >= '0' && c <= '9'; })) {
      host = host.substr(0, colon);
    }
  }
  if (host.size() >= 2 && host.front() == '[' && host.back() == ']') host = host.substr(1, host.size() - 2);
  return host;
}

bool isIP(const std::string& host) {
  unsigned char buf[16];
  return inet_pton(AF_INET, host.c_str(), buf) == 1 || inet_pton(AF_INET6, host.c_str(), buf) == 1;
}

bool domainMatches(const std::string& host, const std::string& domain) {
  if (domain.starts_with('.')) {
    std::string_view rest = std::string_view(domain).substr(1);
    if (host == rest) return true;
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
  return cookie_path.back() == '/' || url_path[cookie_path.size()] == '/';
}

}  // namespace

bool CookieMatchesURL(const Cookie& cookie, const CookieURL& url) {
  const std::string host = base::ToLower(hostname(url.Host));
  if (!domainMatches(host, base::ToLower(cookie.Domain))) return false;
  if (!pathMatches(url.EscapedPath, cookie.Path)) return false;
  return !cookie.Secure || base::EqualFold(url.Scheme, "https");
}

}  // namespace velk::platform
