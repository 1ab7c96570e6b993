// Cookies and browsing data on WebKit's default website data store, the
// store the application's web views share: listing, setting, deleting and
// clearing cookies, and removing every kind of website data. The pure
// parts (the Set-Cookie header a cookie is built from, HTTP dates, the
// text of a cookie in messages) are here for their tests.
#pragma once

#include <string>

#include "base/error.h"
#include "base/time.h"
#include "velk/internal/darwin/darwin.h"
#include "velk/internal/platform/records.h"

namespace velk::darwin {

inline const base::Error ErrCookieConstruct = base::Error::New("velk: cookies: Set could not construct NSHTTPCookie");
inline const base::Error ErrAmbiguousCookie = base::Error::New("velk: cookies: ambiguous cookie key");

// The Set-Cookie header NSHTTPCookie parses for a cookie, with the name
// and value as placeholders ("n=v"; the real ones are set afterwards), and
// the URL it is parsed for.
struct cookieHeader {
  std::string header, url;
};
cookieHeader setCookieHeader(const platform::Cookie& cookie);
// An instant as an HTTP date in GMT: "Mon, 02 Jan 2006 15:04:05 GMT".
std::string httpDate(base::Time t);
// A cookie in messages: "{Name:... Value:... Domain:... Path:... Expires:...
// Secure:... HTTPOnly:... SameSite:...}".
std::string cookieText(const platform::Cookie& cookie);
// Whether a stored cookie's name, domain and path are those of `key`; an
// empty Domain or Path of the key matches any.
bool cookieKeyMatches(const platform::CookieKey& key, const platform::Cookie& cookie);

// The default data store's HTTP cookie store; "velk: cookies: requires
// macOS 10.15 or newer: not supported on this platform" (matching the
// not-supported error) where the system lacks the cookie API.
base::Result<Handle> cookieStore(Binding& b);
// A native cookie as the contract's record.
platform::Cookie readCookie(Binding& b, Handle cookie);

}  // namespace velk::darwin
