// A fake of WebKit's default website data store and of NSHTTPCookie,
// installed on a FakeAppKit by constructing a FakeWebsiteData (before
// FakeAppKit::Load). The HTTP cookie store answers from a thread of its
// own, as WebKit does: each request keeps a copy of its completion block
// and runs it later on that thread inside a pool of its own. NSHTTPCookie
// parses the attributes of a Set-Cookie header (Path, SameSite, Domain,
// Expires, Secure, HttpOnly; a missing Domain makes a host-only cookie of
// the URL's host), and makes cookies from properties. Website data other
// than cookies is one flag.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeWebsiteData {
 public:
  explicit FakeWebsiteData(FakeAppKit& f);
  ~FakeWebsiteData();
  FakeWebsiteData(const FakeWebsiteData&) = delete;
  FakeWebsiteData& operator=(const FakeWebsiteData&) = delete;

  struct Cookie {
    std::string Name, Value, Domain, Path;
    std::optional<double> Expires;  // seconds since 1970
    bool SessionOnly = false, Secure = false, HTTPOnly = false;
    std::string SameSite;  // "" for no policy
  };
  // The store's cookies, in its order.
  void Add(const Cookie& c);
  std::vector<Cookie> Cookies() const;
  void SetOtherData(bool present);
  bool OtherData() const;

  // The data store without an HTTP cookie store, or NSHTTPCookie without
  // SameSite policies: the system lacks the cookie API.
  void RemoveCookieAPI();
  void RemoveSameSite();
  // The next header parses into `n` cookies; the next properties make none.
  void NextParseGives(int n);
  void FailNextProperties();
  // "<url> <header>" of each header parsed.
  std::vector<std::string> Headers() const;

  // Waits until the store's thread has run every request made so far.
  void Settle();
  // Requests the store has received.
  int Requests() const;

  struct state;

 private:
  std::unique_ptr<state> s_;
};

}  // namespace velk::darwin::darwintest
