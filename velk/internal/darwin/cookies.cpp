/*
 * Cookie operations of the application controller on WebKit's default website data store, plus the
 * pure helpers they use. Each operation first asks cookieStore, which reports unsupported when a
 * needed class, the cookie store or the sameSitePolicy property is missing. SetCookie builds an
 * NSHTTPCookie from a Set-Cookie header and a URL, overwrites its name and value through its
 * properties, then reads it back and compares it with the request before storing it. List and
 * Delete fetch every cookie with getAllCookies: and filter with readCookie. Completion work
 * reaches the caller through runOnMain.
 */
#include "velk/internal/darwin/cookies.h"

#include <array>
#include <chrono>
#include <cmath>
#include <memory>
#include <utility>

#include <fmt/format.h>

#include "base/strings.h"
#include "base/url.h"
#include "velk/internal/darwin/appcontroller.h"
#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/objc/blocks.h"
#include "velk/internal/platform/helpers.h"

namespace velk::darwin {

namespace {

// Indexed by weekday's c_encoding (0 is Sunday) and by month − 1.
constexpr std::array<std::string_view, 7> kDays{"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
constexpr std::array<std::string_view, 12> kMonths{"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                   "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};

std::string_view boolText(bool v) { return v ? "true" : "false"; }

// Runs `done` on the main thread with no error: the store's completions
// carry none.
std::function<void()> succeed(Backend& be, platform::ErrorCallback done) {
  return [&be, done = std::move(done)] { be.runOnMain([done] { done({}); }); };
}

}  // namespace

cookieHeader setCookieHeader(const platform::Cookie& c) {
  std::string host = c.Domain.starts_with('.') ? c.Domain.substr(1) : c.Domain;
  if (host.find(':') != std::string::npos) host = "[" + host + "]";
  std::string h = fmt::format("n=v; Path={}; SameSite={}", c.Path, c.SameSite);
  if (c.Domain.starts_with('.')) h += "; Domain=" + c.Domain;
  if (!c.Expires.IsZero()) h += "; Expires=" + httpDate(c.Expires);
  if (c.Secure) h += "; Secure";
  if (c.HTTPOnly) h += "; HttpOnly";
  return {std::move(h), fmt::format("{}://{}/", c.Secure ? "https" : "http", host)};
}

std::string httpDate(base::Time t) {
  using namespace std::chrono;
  const std::int64_t unix = t.Unix();
  // Floor division for instants before the epoch: unix −1 gives day (−1 − 86399) / 86400 = −1 and
  // rest 86399, so 23:59:59 of the previous day. Plain truncation would give day 0 and a rest of
  // −1.
  const std::int64_t day = unix >= 0 ? unix / 86400 : (unix - 86399) / 86400;
  const std::int64_t rest = unix - day * 86400;
  const sys_days d{days{day}};
  const year_month_day ymd{d};
  const weekday wd{d};
  return fmt::format("{}, {:02} {} {:04} {:02}:{:02}:{:02} GMT", kDays[wd.c_encoding()],
                     static_cast<unsigned>(ymd.day()), kMonths[static_cast<unsigned>(ymd.month()) - 1],
                     static_cast<int>(ymd.year()), rest / 3600, rest / 60 % 60, rest % 60);
}

// Used in SetCookie's mismatch error, where the values are cleared first.
std::string cookieText(const platform::Cookie& c) {
  return fmt::format("{{Name:{} Value:{} Domain:{} Path:{} Expires:{} Secure:{} HTTPOnly:{} SameSite:{}}}", c.Name,
                     c.Value, c.Domain, c.Path, c.Expires.FormatRFC3339Nano(), boolText(c.Secure),
                     boolText(c.HTTPOnly), c.SameSite);
}

// An empty Domain or Path in the key matches any cookie, but the Name must be equal.
bool cookieKeyMatches(const platform::CookieKey& key, const platform::Cookie& c) {
  return c.Name == key.Name && (key.Domain.empty() || c.Domain == key.Domain) &&
         (key.Path.empty() || c.Path == key.Path);
}

// Fails with Unsupported when either class is missing, the data store lacks httpCookieStore, or
// cookies lack sameSitePolicy.
base::Result<Handle> cookieStore(Binding& b) {
  Class data_store = b.rt.getClass("WKWebsiteDataStore");
  Class cookie = b.rt.getClass("NSHTTPCookie");
  Handle store = data_store == 0 ? 0 : b.send(data_store, "defaultDataStore");
  if (store == 0 || cookie == 0 || !respondsTo(b, store, "httpCookieStore") ||
      !b.sendBool(cookie, "instancesRespondToSelector:", b.sel("sameSitePolicy")))
    return std::unexpected(base::Wrapf(platform::Unsupported(), "velk: cookies: requires macOS 10.15 or newer: {}",
                                       platform::Unsupported().Text()));
  return b.send(store, "httpCookieStore");
}

platform::Cookie readCookie(Binding& b, Handle n) {
  platform::Cookie c;
  c.Name = goString(b, b.send(n, "name"));
  c.Value = goString(b, b.send(n, "value"));
  // Domain and SameSite are lowercased, so they compare equal to the lowercase values SetCookie
  // checks; an empty policy reads as "none".
  c.Domain = base::ToLower(goString(b, b.send(n, "domain")));
  c.Path = goString(b, b.send(n, "path"));
  c.Secure = b.sendBool(n, "isSecure");
  c.HTTPOnly = b.sendBool(n, "isHTTPOnly");
  c.SameSite = base::ToLower(goString(b, b.send(n, "sameSitePolicy")));
  if (c.SameSite.empty()) c.SameSite = "none";
  // Expires stays zero for a session-only cookie or one without a date.
  if (Handle date = b.send(n, "expiresDate"); date != 0 && !b.sendBool(n, "isSessionOnly")) {
    const double s = std::trunc(b.typed.dbl(date, b.sel("timeIntervalSince1970")));
    // Dates beyond what an instant holds are clamped rather than overflowed.
    constexpr double kLimit = 1e15;
    // The seconds are truncated toward zero, NaN becomes 0, and the value is clamped to ±1e15 so
    // the int64 conversion stays in range.
    const double clamped = std::isnan(s) ? 0 : std::fmax(-kLimit, std::fmin(kLimit, s));
    c.Expires = base::Time::FromUnix(static_cast<std::int64_t>(clamped), 0, 0);
  }
  return c;
}

void appController::ListCookies(const std::string& url,
                                std::function<void(std::vector<platform::Cookie>, base::Error)> cb) {
  std::optional<platform::CookieURL> filter;
  // An empty url lists every cookie. An unparsable one calls cb at once, before any store access.
  if (!url.empty()) {
    auto u = base::ParseURL(url);
    if (!u) {
      cb({}, u.error());
      return;
    }
    filter = platform::CookieURL{u->Scheme, u->Host, u->EscapedPath()};
  }
  Binding& b = be_.binding();
  withPool(b, [&] {
    auto store = cookieStore(b);
    if (!store) {
      cb({}, store.error());
      return;
    }
    Backend& be = be_;
    // b and be are captured by reference, and filter and cb by copy. The block reads cookies under
    // its own pool and hands the kept list to the main thread.
    Handle block = objc::NewBlock(b.rt, [&b, &be, filter, cb](Handle list) {
      std::vector<platform::Cookie> kept;
      withPool(b, [&] {
        // A result that is not an array counts as no cookies.
        for (Handle n : arrayItems(b, list).value_or(std::vector<Handle>{})) {
          platform::Cookie c = readCookie(b, n);
          if (!filter || platform::CookieMatchesURL(c, *filter)) kept.push_back(std::move(c));
        }
      });
      be.runOnMain([cb, kept = std::move(kept)]() mutable { cb(std::move(kept), {}); });
    });
    b.send(*store, "getAllCookies:", block);
    objc::ReleaseBlock(b.rt, block);
  });
}

void appController::SetCookie(const platform::Cookie& cookie, platform::ErrorCallback cb) {
  Binding& b = be_.binding();
  withPool(b, [&] {
    auto store = cookieStore(b);
    if (!store) {
      cb(store.error());
      return;
    }
    const cookieHeader h = setCookieHeader(cookie);
    Handle fields = b.send(b.cls("NSDictionary"), "dictionaryWithObject:forKey:", nsString(b, h.header),
                           nsString(b, "Set-Cookie"));
    Handle made = b.send(b.cls("NSHTTPCookie"), "cookiesWithResponseHeaderFields:forURL:", fields, nsURL(b, h.url));
    auto items = arrayItems(b, made);
    // The header must yield exactly one cookie; zero or several fail with ErrCookieConstruct.
    if (!items || items->size() != 1) {
      cb(ErrCookieConstruct);
      return;
    }
    // The name and value go in through the properties, byte for byte: the
    // header could not carry every value unchanged.
    Handle props = b.send(b.send(items->front(), "properties"), "mutableCopy");
    b.send(props, "setObject:forKey:", nsString(b, cookie.Name), nsString(b, "Name"));
    b.send(props, "setObject:forKey:", nsString(b, cookie.Value), nsString(b, "Value"));
    Handle native = b.send(b.cls("NSHTTPCookie"), "cookieWithProperties:", props);
    // mutableCopy returned an owned copy, released once the cookie has been made from it.
    release(b, props);
    if (native == 0) {
      cb(ErrCookieConstruct);
      return;
    }
    platform::Cookie got = readCookie(b, native);
    // Every field except Expires must read back as requested. The message clears both values so no
    // cookie value appears in the error text.
    if (got.Name != cookie.Name || got.Domain != cookie.Domain || got.Path != cookie.Path ||
        got.Value != cookie.Value || got.Secure != cookie.Secure || got.HTTPOnly != cookie.HTTPOnly ||
        got.SameSite != cookie.SameSite) {
      platform::Cookie want = cookie;
      got.Value.clear();
      want.Value.clear();
      cb(base::Error::New(
          fmt::format("velk: cookies: Set made NSHTTPCookie {} of {}", cookieText(got), cookieText(want))));
      return;
    }
    Handle block = objc::NewBlock(b.rt, succeed(be_, std::move(cb)));
    b.send(*store, "setCookie:completionHandler:", native, block);
    objc::ReleaseBlock(b.rt, block);
  });
}

void appController::DeleteCookie(const platform::CookieKey& key, platform::ErrorCallback cb) {
  Binding& b = be_.binding();
  withPool(b, [&] {
    auto found = cookieStore(b);
    if (!found) {
      cb(found.error());
      return;
    }
    // The store is retained because the nested blocks use it after this pool ends. Each exit path
    // releases it: the no-match or ambiguous path, and the deletion's completion.
    Handle store = retain(b, *found);
    Backend& be = be_;
    Handle block = objc::NewBlock(b.rt, [&b, &be, store, key, cb](Handle list) {
      // list is retained for the main-thread search and released once the search is over.
      retain(b, list);
      be.runOnMain([&b, &be, store, list, key, cb] {
        withPool(b, [&] {
          Handle match = 0;
          int matches = 0;
          for (Handle n : arrayItems(b, list).value_or(std::vector<Handle>{})) {
            if (!cookieKeyMatches(key, readCookie(b, n))) continue;
            match = n;
            // The search stops at a second match. Two or more matches fail with
            // ErrAmbiguousCookie, and none is success with nothing deleted.
            if (++matches == 2) break;
          }
          if (matches != 1) {
            release(b, list);
            release(b, store);
            cb(matches == 0 ? base::Error{} : ErrAmbiguousCookie);
            return;
          }
          // The match is retained before the list is released, so it stays valid until the delete
          // completes.
          retain(b, match);
          release(b, list);
          Handle done = objc::NewBlock(b.rt, [&b, &be, store, match, cb] {
            be.runOnMain([&b, store, match, cb] {
              release(b, store);
              release(b, match);
              cb({});
            });
          });
          b.send(store, "deleteCookie:completionHandler:", match, done);
          objc::ReleaseBlock(b.rt, done);
        });
      });
    });
    b.send(store, "getAllCookies:", block);
    objc::ReleaseBlock(b.rt, block);
  });
}

void appController::ClearCookies(platform::ErrorCallback cb) {
  Binding& b = be_.binding();
  withPool(b, [&] {
    // Checked only for macOS support; the removal itself goes through the data store.
    if (auto store = cookieStore(b); !store) {
      cb(store.error());
      return;
    }
    Handle data_store = b.send(b.cls("WKWebsiteDataStore"), "defaultDataStore");
    Handle types = b.send(b.cls("NSSet"), "setWithObject:", nsString(b, "WKWebsiteDataTypeCookies"));
    Handle block = objc::NewBlock(b.rt, succeed(be_, std::move(cb)));
    b.send(data_store, "removeDataOfTypes:modifiedSince:completionHandler:", types,
           b.send(b.cls("NSDate"), "distantPast"), block);
    objc::ReleaseBlock(b.rt, block);
  });
}

void appController::ClearBrowsingData(platform::ErrorCallback cb) {
  Binding& b = be_.binding();
  withPool(b, [&] {
    Class data_class = b.cls("WKWebsiteDataStore");
    // Removes every website data type, not just cookies, from distantPast on; unlike the other
    // operations, no support check comes first.
    Handle types = b.send(data_class, "allWebsiteDataTypes");
    Handle block = objc::NewBlock(b.rt, succeed(be_, std::move(cb)));
    b.send(b.send(data_class, "defaultDataStore"), "removeDataOfTypes:modifiedSince:completionHandler:", types,
           b.send(b.cls("NSDate"), "distantPast"), block);
    objc::ReleaseBlock(b.rt, block);
  });
}

}  // namespace velk::darwin
