#include "base/url.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/json_read.h"

namespace base {
namespace {

// testdata/url_vectors.json holds Go's own answers for a set of URLs:
//   (cd base/testdata && go run url_vectors.go > url_vectors.json)
TEST(URLTest, GoVectors) {
  std::ifstream in("testdata/url_vectors.json");
  ASSERT_TRUE(in) << "run from the package folder";
  std::stringstream ss;
  ss << in.rdbuf();
  Result<json::Value> vectors = json::Parse(ss.str());
  ASSERT_TRUE(vectors) << vectors.error().Text();
  ASSERT_GT(vectors->size(), 40u);
  for (const json::Value& v : *vectors) {
    std::string raw = v["in"].get<std::string>();
    SCOPED_TRACE(raw);
    Result<URL> u = ParseURL(raw);
    if (v.contains("err")) {
      ASSERT_FALSE(u);
      EXPECT_EQ(u.error().Text(), v["err"].get<std::string>());
      continue;
    }
    ASSERT_TRUE(u) << u.error().Text();
    EXPECT_EQ(u->Scheme, v["scheme"].get<std::string>());
    EXPECT_EQ(u->Opaque, v["opaque"].get<std::string>());
    EXPECT_EQ(u->Host, v["host"].get<std::string>());
    EXPECT_EQ(u->Path, v["path"].get<std::string>());
    EXPECT_EQ(u->RawPath, v["rawPath"].get<std::string>());
    EXPECT_EQ(u->ForceQuery, v["forceQuery"].get<bool>());
    EXPECT_EQ(u->RawQuery, v["rawQuery"].get<std::string>());
    EXPECT_EQ(u->Fragment, v["fragment"].get<std::string>());
    EXPECT_EQ(u->RawFragment, v["rawFragment"].get<std::string>());
    EXPECT_EQ(u->String(), v["string"].get<std::string>());
    EXPECT_EQ(u->Hostname(), v["hostname"].get<std::string>());
    EXPECT_EQ(u->Port(), v["port"].get<std::string>());
    if (v["user"].is_null()) {
      EXPECT_FALSE(u->User);
    } else {
      ASSERT_TRUE(u->User);
      EXPECT_EQ(u->User->Username, v["user"]["username"].get<std::string>());
      if (v["user"]["password"].is_null()) {
        EXPECT_FALSE(u->User->Password);
      } else {
        EXPECT_EQ(u->User->Password, v["user"]["password"].get<std::string>());
      }
    }
  }
}

TEST(URLTest, Components) {
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(PathEscape("a b/c;d"), "a%20b%2Fc%3Bd");
  EXPECT_EQ(QueryUnescape("a+b%26c"), "a b&c");
  EXPECT_EQ(PathUnescape("a+b%2Fc"), "a+b/c");
  Result<std::string> bad = QueryUnescape("x%g1");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "invalid URL escape \"%g1\"");
}

}  // namespace
}  // namespace base
