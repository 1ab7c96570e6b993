#include "velk/internal/nativecore/address.h"

#include <optional>
#include <string>

#include "base/strings.h"
#include "base/url.h"

namespace velk::nativecore {
namespace {

// A URL in the form WebKit gives it back, or none when it does not parse.
std::optional<std::string> canonicalAddress(std::string_view text) {
  auto parsed = base::ParseURL(text);
  if (!parsed) return std::nullopt;
  base::URL u = *parsed;
  const std::string port = u.Port();
  std::string host = base::ToLower(u.Hostname());
  if (u.Host.starts_with('[')) host = "[" + host + "]";
  const bool web = u.Scheme == "http" || u.Scheme == "https";
  if (!port.empty() && !((u.Scheme == "http" && port == "80") || (u.Scheme == "https" && port == "443"))) {
    host += ":" + port;
  }
  u.Host = host;
  if (web && u.Opaque.empty() && u.Path.empty()) {
    u.Path = "/";
    u.RawPath.clear();
  }
  return u.String();
}

}  // namespace

bool sameAddress(std::string_view a, std::string_view b) {
  if (a == b) return true;
  const auto ca = canonicalAddress(a), cb = canonicalAddress(b);
  return ca && cb && *ca == *cb;
}

}  // namespace velk::nativecore
