#include "velk/internal/nativecore/address.h"

#include <gtest/gtest.h>

namespace velk::nativecore {
namespace {

TEST(Address, SameAsWebKitWritesIt) {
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
  };
  for (const row& r : rows) {
    SCOPED_TRACE(std::string(r.a) + " ~ " + r.b);
    EXPECT_EQ(sameAddress(r.a, r.b), r.same);
    EXPECT_EQ(sameAddress(r.b, r.a), r.same);
  }
}

}  // namespace
}  // namespace velk::nativecore
