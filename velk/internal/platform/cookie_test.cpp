/*
 * Table test for CookieMatchesURL. Each row pairs a cookie with a URL given as scheme, host and
 * escaped path, plus the expected answer. The rows are grouped into domain, path and Secure cases,
 * and the loop checks each row under a trace of its name, so a failure names its row.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/internal/platform/helpers.h"

namespace velk::platform {
namespace {

TEST(CookieMatchesURLTest, Table) {
  struct Row {
    std::string name;
    Cookie cookie;
    CookieURL url;
    bool want;
  };
  // dotted has a leading dot, so it also covers sub-domains. docs has none, so it matches only the
  // exact host example.test, and then only under /docs.
  const Cookie dotted{.Domain = ".example.test"};
  const Cookie docs{.Domain = "example.test", .Path = "/docs"};
  const std::vector<Row> rows = {
      // Domains.
      {"leading dot: the domain itself", dotted, {"https", "example.test", "/"}, true},
      {"leading dot: a sub-domain", dotted, {"https", "a.example.test", "/"}, true},
      {"leading dot: a deeper sub-domain", dotted, {"https", "x.a.example.test", "/"}, true},
      {"leading dot: not a mere suffix", dotted, {"https", "badexample.test", "/"}, false},
      {"host with a port", dotted, {"https", "a.example.test:8443", "/"}, true},
      {"host in upper case", dotted, {"https", "A.Example.TEST", "/"}, true},
      {"domain in upper case", {.Domain = ".EXAMPLE.test"}, {"https", "a.example.test", "/"}, true},
      {"no dot: exact host only", {.Domain = "example.test"}, {"https", "example.test", "/"}, true},
      {"no dot: no sub-domains", {.Domain = "example.test"}, {"https", "a.example.test", "/"}, false},
      {"leading dot never matches an IPv4 host by suffix", {.Domain = ".0.0.1"}, {"http", "127.0.0.1", "/"},
       false},
      {"leading dot matches an IP host exactly", {.Domain = ".127.0.0.1"}, {"http", "127.0.0.1:80", "/"}, true},
      {"IPv6 host in brackets, exact", {.Domain = "::1"}, {"http", "[::1]:8080", "/"}, true},
      {"empty domain matches nothing", {}, {"https", "example.test", "/"}, false},
      // Paths.
      {"path equal", docs, {"https", "example.test", "/docs"}, true},
      {"path with a slash after", docs, {"https", "example.test", "/docs/"}, true},
      {"path below", docs, {"https", "example.test", "/docs/a"}, true},
      {"path prefix without a slash", docs, {"https", "example.test", "/docsx"}, false},
      {"path above", docs, {"https", "example.test", "/"}, false},
      {"cookie path ending in a slash", {.Domain = "example.test", .Path = "/docs/"},
       {"https", "example.test", "/docs/a"}, true},
      {"empty URL path is the root", {.Domain = "example.test", .Path = "/"}, {"https", "example.test", ""}, true},
      {"URL path not beginning with a slash is the root", docs, {"https", "example.test", "docs"}, false},
      {"empty cookie path is the root", {.Domain = "example.test"}, {"https", "example.test", "/a/b"}, true},
      {"escaped path compared as escaped", {.Domain = "example.test", .Path = "/a%20b"},
       {"https", "example.test", "/a%20b/c"}, true},
      // Security.
      {"secure over https", {.Domain = "example.test", .Secure = true}, {"https", "example.test", "/"}, true},
      {"secure over HTTPS in capitals", {.Domain = "example.test", .Secure = true}, {"HTTPS", "example.test", "/"},
       true},
      {"secure over http", {.Domain = "example.test", .Secure = true}, {"http", "example.test", "/"}, false},
      {"not secure over http", {.Domain = "example.test"}, {"http", "example.test", "/"}, true},
  };
  // SCOPED_TRACE adds the row name to any failure in this iteration. EXPECT_EQ does not stop the
  // loop, so every failing row is reported.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(CookieMatchesURL(r.cookie, r.url), r.want);
  }
}

}  // namespace
}  // namespace velk::platform
