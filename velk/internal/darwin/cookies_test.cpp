/*
 * Tests the cookie code at two levels. The pure helpers (the Set-Cookie header, HTTP dates, key
 * matching) are checked against tables and a JSON vector file. A fixture loads a fake AppKit and a
 * fake website data store into a Binding and starts a Backend, then drives the app controller's
 * cookie operations. Replies from the store arrive only when settle runs, so each test can check
 * whether a callback ran at once, on refusal, or later on the main thread.
 */
#include "velk/internal/darwin/cookies.h"

#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/json.h"
#include "base/json_read.h"
#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/webdata_fake.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {

// One vector from the JSON file: Unix seconds, nanoseconds, the zone offset in seconds, and the
// expected HTTP date text.
struct httpDateVector {
  std::int64_t Unix = 0, Nano = 0;
  std::int32_t Offset = 0;
  std::string Out;
};
struct goVectors {
  std::vector<httpDateVector> Dates;
};

}  // namespace velk::darwin

// Maps the JSON keys to fields so that base::json::Unmarshal can fill the vectors.
template <>
struct base::json::Describe<velk::darwin::httpDateVector> {
  using T = velk::darwin::httpDateVector;
  static constexpr auto fields = std::tuple{F("unix", &T::Unix), F("nano", &T::Nano), F("offset", &T::Offset),
                                            F("out", &T::Out)};
};
template <>
struct base::json::Describe<velk::darwin::goVectors> {
  static constexpr auto fields = std::tuple{F("http_dates", &velk::darwin::goVectors::Dates)};
};

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeWebsiteData;
using platform::Cookie;

// Builds a test cookie with SameSite "lax" unless told otherwise; expiry, Secure and HTTPOnly stay
// unset.
Cookie cookie(std::string name, std::string value, std::string domain, std::string path, std::string same_site = "lax") {
  Cookie c;
  c.Name = std::move(name);
  c.Value = std::move(value);
  c.Domain = std::move(domain);
  c.Path = std::move(path);
  c.SameSite = std::move(same_site);
  return c;
}

// Only a domain with a leading dot gets a Domain attribute, and the URL host drops that dot but
// keeps its case. An empty path or policy still writes "Path=" or "SameSite=". An IPv6 host is
// bracketed, and Secure switches the URL to https. The expiry at -7h renders in GMT with its 500
// ns dropped.
TEST(CookieHeader, CarriesTheAttributesAndTheURLHost) {
  struct row {
    const char* name;
    Cookie c;
    std::string header, url;
  };
  Cookie domain = cookie("a", "secret", ".Example.com", "/x");
  Cookie host = cookie("a", "secret", "example.com", "", "");
  Cookie v6 = cookie("a", "b", "::1", "/", "strict");
  Cookie dated = cookie("a", "b", "example.com", "/", "none");
  dated.Expires = base::Time::FromUnix(1136214245, 500, -7 * 3600);
  dated.Secure = true;
  dated.HTTPOnly = true;
  for (const row& r : std::vector<row>{
           {"domain cookie", domain, "n=v; Path=/x; SameSite=lax; Domain=.Example.com", "http://Example.com/"},
           {"host-only", host, "n=v; Path=; SameSite=", "http://example.com/"},
           {"ipv6", v6, "n=v; Path=/; SameSite=strict", "http://[::1]/"},
           {"expires in another zone, secure, http only", dated,
            "n=v; Path=/; SameSite=none; Expires=Mon, 02 Jan 2006 15:04:05 GMT; Secure; HttpOnly",
            "https://example.com/"},
       }) {
    SCOPED_TRACE(r.name);
    const cookieHeader got = setCookieHeader(r.c);
    EXPECT_EQ(got.header, r.header);
    EXPECT_EQ(got.url, r.url);
  }
}

// testdata/go_vectors.json comes from tools/govectors/darwin (Go's
// http.TimeFormat); run it again to regenerate.
TEST(CookieHeader, HTTPDatesMatchGo) {
  // The path is relative, so the test depends on the working directory.
  auto text = base::ReadFile("testdata/go_vectors.json");
  ASSERT_TRUE(text) << text.error().Text();
  goVectors v;
  // Unmarshal returns an error that is false on success.
  ASSERT_FALSE(base::json::Unmarshal(*text, v));
  // An empty list would let the loop below pass without checking anything.
  ASSERT_FALSE(v.Dates.empty());
  for (const auto& d : v.Dates) {
    SCOPED_TRACE(d.Unix);
    EXPECT_EQ(httpDate(base::Time::FromUnix(d.Unix, d.Nano, d.Offset)), d.Out);
  }
}

// Domains compare exactly, leading dot included, so "example.com" does not match ".example.com".
// An empty field is a wildcard only when it is empty in the key.
TEST(CookieHeader, KeysMatchByNameWithEmptyDomainOrPathMatchingAny) {
  const Cookie c = cookie("a", "", ".example.com", "/x");
  struct row {
    platform::CookieKey key;
    bool want;
  };
  for (const row& r : std::vector<row>{{{"a", ".example.com", "/x"}, true},
                                       {{"a", "", ""}, true},
                                       {{"a", ".example.com", ""}, true},
                                       {{"a", "", "/y"}, false},
                                       {{"a", "example.com", "/x"}, false},
                                       {{"b", "", ""}, false}}) {
    SCOPED_TRACE(r.key.Name + " " + r.key.Domain + " " + r.key.Path);
    EXPECT_EQ(cookieKeyMatches(r.key, c), r.want);
  }
}

class Cookies : public ::testing::Test {
 protected:
  void SetUp() override {
    // The fake must fill the binding before the Backend is built on it.
    fake.Load(b);
    be = std::make_unique<Backend>(b);
    ASSERT_FALSE(be->Init(h, {}));
  }
  // Runs anything still pending before the fixture's members are destroyed.
  void TearDown() override { settle(); }
  // Lets the store answer and runs what it handed to the main thread.
  void settle() {
    // Four rounds, each letting the fake store answer and then running what that answer queued for
    // the main thread, so a reply that queues further work still completes.
    for (int i = 0; i < 4; i++) {
      web.Settle();
      be->performSource();
    }
  }
  platform::AppController& app() { return be->App(); }

  // Records each callback: its error and whether it ran on this thread.
  struct result {
    int calls = 0;
    // Starts true and is ANDed with each call, so a single call off the test thread leaves it
    // false.
    bool onMain = true;
    base::Error err;
    std::vector<Cookie> list;
  };
  platform::ErrorCallback record(result& r) {
    // The thread is captured when the callback is made, which is the test's own thread.
    return [&r, main = std::this_thread::get_id()](base::Error err) {
      r.calls++;
      r.onMain = r.onMain && std::this_thread::get_id() == main;
      r.err = std::move(err);
    };
  }
  std::function<void(std::vector<Cookie>, base::Error)> recordList(result& r) {
    return [&r, main = std::this_thread::get_id()](std::vector<Cookie> list, base::Error err) {
      r.calls++;
      r.onMain = r.onMain && std::this_thread::get_id() == main;
      r.err = std::move(err);
      r.list = std::move(list);
    };
  }

  FakeAppKit fake;
  FakeWebsiteData web{fake};
  Binding b;
  headless::QuietHandler h;
  std::unique_ptr<Backend> be;
};

TEST_F(Cookies, ListingReadsEveryFieldOnTheMainThread) {
  web.Add({.Name = "s", .Value = "1", .Domain = "WWW.Example.com", .Path = "/", .Expires = 1700000000.75,
           .SessionOnly = true, .SameSite = "Lax"});
  web.Add({.Name = "p", .Value = "2", .Domain = ".example.com", .Path = "/a", .Expires = 1700000000.75,
           .Secure = true, .HTTPOnly = true});
  web.Add({.Name = "o", .Value = "3", .Domain = "other.org", .Path = "/"});
  result all, filtered, other;
  app().ListCookies("", recordList(all));
  app().ListCookies("https://www.example.com/a/b", recordList(filtered));
  app().ListCookies("http://nowhere.example.net/", recordList(other));
  EXPECT_EQ(all.calls, 0);  // the store answers later
  settle();
  ASSERT_EQ(all.calls, 1);
  EXPECT_TRUE(all.onMain);
  ASSERT_EQ(all.list.size(), 3u);
  EXPECT_EQ(all.list[0].Domain, "www.example.com");
  EXPECT_TRUE(all.list[0].Expires.IsZero());  // session-only
  EXPECT_EQ(all.list[0].SameSite, "lax");
  EXPECT_EQ(all.list[1].Expires, base::Time::FromUnix(1700000000, 0));
  EXPECT_EQ(all.list[1].Expires.Offset(), 0);
  EXPECT_EQ(all.list[1].SameSite, "none");
  EXPECT_TRUE(all.list[1].Secure && all.list[1].HTTPOnly);
  ASSERT_EQ(filtered.calls, 1);
  ASSERT_EQ(filtered.list.size(), 2u);
  EXPECT_EQ(filtered.list[1].Name, "p");
  ASSERT_EQ(other.calls, 1);
  EXPECT_FALSE(other.err);
  EXPECT_TRUE(other.list.empty());
  // Every block handed to the store has been released.
  EXPECT_EQ(fake.Runtime.LiveBlocks(), 0);

  result bad;
  // A URL that does not parse fails synchronously, without a request to the store.
  app().ListCookies("http://[::1", recordList(bad));
  EXPECT_EQ(bad.calls, 1);  // at once
  EXPECT_TRUE(bad.err);
}

TEST_F(Cookies, SettingKeepsTheValueAndRefusesWhatReadsBackDifferently) {
  // The value survives although the header only carries the placeholder "n=v". The expiry at +1h
  // appears in GMT, and Secure makes the URL https.
  Cookie c = cookie("sid", "a b; c", ".example.com", "/app");
  c.Expires = base::Time::FromUnix(1900000000, 0, 3600);
  c.Secure = true;
  result ok;
  app().SetCookie(c, record(ok));
  settle();
  ASSERT_EQ(ok.calls, 1);
  EXPECT_FALSE(ok.err) << ok.err.Text();
  EXPECT_TRUE(ok.onMain);
  ASSERT_EQ(web.Cookies().size(), 1u);
  EXPECT_EQ(web.Cookies()[0].Value, "a b; c");
  EXPECT_EQ(web.Cookies()[0].Expires, 1900000000.0);
  EXPECT_EQ(web.Headers().back(),
            "https://example.com/ n=v; Path=/app; SameSite=lax; Domain=.example.com; Expires=Sun, 17 Mar 2030 "
            "17:46:40 GMT; Secure");

  struct row {
    const char* name;
    Cookie c;
    std::string err;
  };
  // The fake lowercases the domain and reads an empty policy back as "none". Because the cookie
  // would read back differently, SetCookie refuses it at once with an error quoting both versions,
  // values blanked.
  for (const row& r : std::vector<row>{
           {"capital domain", cookie("sid", "secret", "Example.com", "/"),
            "velk: cookies: Set made NSHTTPCookie {Name:sid Value: Domain:example.com Path:/ "
            "Expires:0001-01-01T00:00:00Z Secure:false HTTPOnly:false SameSite:lax} of {Name:sid Value: "
            "Domain:Example.com Path:/ Expires:0001-01-01T00:00:00Z Secure:false HTTPOnly:false SameSite:lax}"},
           {"empty policy", cookie("sid", "secret", "example.com", "/", ""),
            "velk: cookies: Set made NSHTTPCookie {Name:sid Value: Domain:example.com Path:/ "
            "Expires:0001-01-01T00:00:00Z Secure:false HTTPOnly:false SameSite:none} of {Name:sid Value: "
            "Domain:example.com Path:/ Expires:0001-01-01T00:00:00Z Secure:false HTTPOnly:false SameSite:}"},
       }) {
    SCOPED_TRACE(r.name);
    result refused;
    app().SetCookie(r.c, record(refused));
    EXPECT_EQ(refused.calls, 1);  // at once
    EXPECT_EQ(refused.err.Text(), r.err);
  }
  for (int which = 0; which < 2; which++) {
    // Two ways for construction to fail: the parse yields two cookies, or reading the properties
    // fails. Each reports ErrCookieConstruct synchronously.
    if (which == 0) web.NextParseGives(2);
    else web.FailNextProperties();
    result failed;
    app().SetCookie(cookie("x", "y", "example.com", "/"), record(failed));
    EXPECT_EQ(failed.calls, 1);
    EXPECT_EQ(failed.err, ErrCookieConstruct);
  }
  settle();
  // None of the refused or failed cookies reached the store.
  EXPECT_EQ(web.Cookies().size(), 1u);
}

TEST_F(Cookies, DeletingNeedsExactlyOneMatch) {
  web.Add({.Name = "a", .Value = "1", .Domain = ".example.com", .Path = "/"});
  web.Add({.Name = "a", .Value = "2", .Domain = ".example.com", .Path = "/x"});
  web.Add({.Name = "b", .Value = "3", .Domain = "example.com", .Path = "/"});
  struct row {
    platform::CookieKey key;
    base::Error err;
    std::size_t left;
  };
  // Rows, in order: no match succeeds with nothing removed; two "a" cookies under ".example.com"
  // are ambiguous, so nothing is removed; path "/x" singles out value "2"; the last key is exact.
  for (const row& r : std::vector<row>{{{"none", "", ""}, {}, 3},
                                       {{"a", ".example.com", ""}, ErrAmbiguousCookie, 3},
                                       {{"a", "", "/x"}, {}, 2},
                                       {{"b", "example.com", "/"}, {}, 1}}) {
    SCOPED_TRACE(r.key.Name + " " + r.key.Domain + " " + r.key.Path);
    result done;
    app().DeleteCookie(r.key, record(done));
    settle();
    EXPECT_EQ(done.calls, 1);
    EXPECT_TRUE(done.onMain);
    EXPECT_EQ(done.err, r.err);
    EXPECT_EQ(web.Cookies().size(), r.left);
  }
  // The survivor is the "a" cookie at path "/", which none of the keys removed.
  EXPECT_EQ(web.Cookies()[0].Value, "1");
  EXPECT_EQ(fake.Runtime.LiveBlocks(), 0);
}

// ClearCookies empties cookies and leaves other website data in place; ClearBrowsingData removes
// both.
TEST_F(Cookies, ClearingCookiesKeepsOtherDataAndBrowsingDataRemovesAll) {
  web.Add({.Name = "a", .Value = "1", .Domain = "example.com", .Path = "/"});
  result cleared;
  app().ClearCookies(record(cleared));
  settle();
  EXPECT_EQ(cleared.calls, 1);
  EXPECT_FALSE(cleared.err);
  EXPECT_TRUE(web.Cookies().empty());
  EXPECT_TRUE(web.OtherData());
  web.Add({.Name = "a", .Value = "1", .Domain = "example.com", .Path = "/"});
  result all;
  app().ClearBrowsingData(record(all));
  settle();
  EXPECT_EQ(all.calls, 1);
  EXPECT_TRUE(all.onMain);
  EXPECT_TRUE(web.Cookies().empty());
  EXPECT_FALSE(web.OtherData());
}

// With either the SameSite support or the whole cookie API removed, all four operations fail
// synchronously with the unsupported error, and the store receives no requests.
TEST_F(Cookies, WithoutTheCookieAPIEveryOperationFailsBeforeAsking) {
  for (int which = 0; which < 2; which++) {
    SCOPED_TRACE(which);
    if (which == 0) web.RemoveSameSite();
    else web.RemoveCookieAPI();
    std::vector<base::Error> errs;
    auto keep = [&](base::Error err) { errs.push_back(std::move(err)); };
    app().ListCookies("", [&](std::vector<Cookie>, base::Error err) { keep(std::move(err)); });
    app().SetCookie(cookie("a", "b", "example.com", "/"), keep);
    app().DeleteCookie({"a", "", ""}, keep);
    app().ClearCookies(keep);
    ASSERT_EQ(errs.size(), 4u);
    for (const auto& err : errs) {
      EXPECT_EQ(err.Text(), "velk: cookies: requires macOS 10.15 or newer: not supported on this platform");
      EXPECT_TRUE(base::Is(err, platform::Unsupported()));
    }
    EXPECT_EQ(web.Requests(), 0);
  }
}

}  // namespace
}  // namespace velk::darwin
