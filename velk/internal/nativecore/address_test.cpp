/*
 * Checks sameAddress against a table of address pairs, each compared in both orders, so every
 * expected answer must also hold with the two sides swapped. The rows cover case and default
 * ports, escapes and dot segments, letters beyond ASCII in paths, queries and host names, and the
 * application's own velk scheme, which the rows show keeping its host as written.
 */
#include "velk/internal/nativecore/address.h"

#include <gtest/gtest.h>

namespace velk::nativecore {
namespace {

// Pairs marked true must compare equal and pairs marked false must differ; several false rows sit
// next to a true row and differ from it in one detail, such as a port, a fragment, a trailing
// slash or the case of an escape.
TEST(Address, SameAsWebKitWritesIt) {
  // One case: two addresses and whether they must count as the same.
  struct row {
    const char* a;
    const char* b;
    bool same;
  };
  const row rows[] = {
      {"https://a.test/", "https://a.test/", true},
      {"HTTPS://A.test:443", "https://a.test/", true},
      {"http://a.test:80/p?q#f", "http://A.TEST/p?q#f", true},
      {"http://127.0.0.1:8080", "http://127.0.0.1:8080/", true},
      {"http://[::1]:80/", "http://[::1]/", true},
      {"file:///tmp/saved%20page.html", "file:///tmp/saved page.html", true},
      {"about:blank", "about:blank", true},
      {"https://a.test/p", "https://a.test/q", false},
      {"https://a.test/p#a", "https://a.test/p#b", false},
      {"https://a.test:8443/", "https://a.test/", false},
      {"http://a.test/", "https://a.test/", false},
      {"file:///tmp/a", "file:///tmp/a/", false},
      {"%zz", "%ZZ", false},
      // Dot segments, plain and escaped, resolved as WebKit does.
      {"http://a.test/a/../b", "http://a.test/b", true},
      {"http://a.test/a/./b/%2e%2E/c?q#f", "http://a.test/a/c?q#f", true},
      {"http://a.test/a/b/..", "http://a.test/a/", true},
      {"http://a.test/..", "http://a.test/", true},
      {"file:///tmp/x/../a.html", "file:///tmp/a.html", true},
      {"http://a.test/a/../b", "http://a.test/a/b", false},
      {"http://a.test/a..b", "http://a.test/ab", false},
      // Letters beyond ASCII written as their UTF-8 escapes, in upper case.
      {"http://a.test/caf\u00e9?q=\u00e9t\u00e9#\u00e9", "http://a.test/caf%C3%A9?q=%C3%A9t%C3%A9#%C3%A9", true},
      {"http://a.test/p?q=a b&r=\"x\"", "http://a.test/p?q=a%20b&r=%22x%22", true},
      {"http://a.test/p?q=it's", "http://a.test/p?q=it%27s", true},
      {"velk://localhost/p?q=it's", "velk://localhost/p?q=it%27s", false},
      {"http://a.test/caf%c3%a9", "http://a.test/caf%C3%A9", false},
      {"http://a.test/p?q=%C3%A9", "http://a.test/p?q=%C3%A8", false},
      // Host names beyond ASCII in their "xn--" form, in lower case.
      {"http://b\u00fccher.test/", "http://xn--bcher-kva.test/", true},
      {"https://B\u00dcCHER.Test:443/x", "https://xn--bcher-kva.test/x", true},
      {"http://m\u00fcnchen.test/", "http://xn--mnchen-3ya.test/", true},
      {"http://\u4f8b\u3048.test/", "http://xn--r8jz45g.test/", true},
      {"http://b\u00fccher.test/", "http://bucher.test/", false},
      // The application's schemes keep their host as written.
      {"velk://LocalHost/a", "velk://localhost/a", false},
      {"velk://localhost/a/../b", "velk://localhost/b", true},
      {"http://a.test:0080/", "http://a.test/", true},
      {"file://localhost/tmp/a", "file:///tmp/a", true},
  };
  // Each row runs under its own trace, so a failure names the pair rather than a table index.
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " ~ " + r.b);
    EXPECT_EQ(sameAddress(r.a, r.b), r.same);
    // The swapped call makes the comparison symmetric: sameAddress(a, b) and sameAddress(b, a)
    // must agree with the row.
    EXPECT_EQ(sameAddress(r.b, r.a), r.same);
  }
}

}  // namespace
}  // namespace velk::nativecore
