/*
 * Checks ParseURL, URL::ResolveReference and ParseQuery against answers recorded from Go in a JSON
 * file, then checks URL::Query and the four escape functions on hand-written cases. goVectors
 * loads that file once and every vector test reads one of its three arrays: "parse", "resolve" and
 * "query".
 */
#include "base/url.h"

#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "base/filepath.h"
#include "base/json_read.h"

namespace base {
namespace {

// testdata/url_vectors.json holds Go's own answers for a set of URLs,
// references and queries:
//   (cd base/testdata && go run url_vectors.go > url_vectors.json)
const json::Value& goVectors() {
  // Built once by the static initializer. When the file is missing or does not parse, the failure
  // is recorded and three empty arrays are returned, so each test stops at its size assertion
  // instead of indexing a key that is not there.
  static const json::Value vectors = [] {
    std::ifstream in("testdata/url_vectors.json");
    // The path is relative, so the test binary must be started from the package folder.
    EXPECT_TRUE(in) << "run from the package folder";
    std::stringstream ss;
    ss << in.rdbuf();
    Result<json::Value> v = json::Parse(ss.str());
    EXPECT_TRUE(v) << v.error().Text();
    return v ? *v : json::Value{{"parse", json::Value::array()}, {"resolve", json::Value::array()}, {"query", json::Value::array()}};
  }();
  return vectors;
}

TEST(URLTest, GoVectors) {
  const json::Value& vectors = goVectors()["parse"];
  // The minimum count keeps a truncated file, or the empty fallback, from passing with nothing
  // checked.
  ASSERT_GT(vectors.size(), 40u);
  for (const json::Value& v : vectors) {
    std::string raw = v["in"].get<std::string>();
    SCOPED_TRACE(raw);
    Result<URL> u = ParseURL(raw);
    // A vector with "err" expects the parse to fail with exactly Go's error text; its other fields
    // are not read.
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
      // A null password must leave Password without a value, which is not the same as an empty
      // string.
      if (v["user"]["password"].is_null()) {
        EXPECT_FALSE(u->User->Password);
      } else {
        EXPECT_EQ(u->User->Password, v["user"]["password"].get<std::string>());
      }
    }
  }
}

// The cleaned form is what a router keeps: the resolved path cleaned as
// path.Clean does, written escaped; an escaped slash survives only while the
// raw path still encodes the cleaned one.
TEST(URLTest, GoResolveReference) {
  const json::Value& vectors = goVectors()["resolve"];
  ASSERT_GT(vectors.size(), 100u);
  for (const json::Value& v : vectors) {
    std::string base_text = v["base"].get<std::string>(), ref_text = v["ref"].get<std::string>();
    SCOPED_TRACE(base_text + " + " + ref_text);
    Result<URL> base = ParseURL(base_text);
    Result<URL> ref = ParseURL(ref_text);
    ASSERT_TRUE(base && ref);
    URL u = base->ResolveReference(*ref);
    EXPECT_EQ(u.String(), v["string"].get<std::string>());
    EXPECT_EQ(u.Path, v["path"].get<std::string>());
    EXPECT_EQ(u.RawPath, v["rawPath"].get<std::string>());
    EXPECT_EQ(u.RawQuery, v["rawQuery"].get<std::string>());
    EXPECT_EQ(u.Fragment, v["fragment"].get<std::string>());
    // The "/" prefix roots a relative result before cleaning, so "a/../b" becomes "/b".
    // EscapedPath then works from the cleaned Path.
    u.Path = filepath::Clean("/" + u.Path);
    EXPECT_EQ(u.EscapedPath(), v["cleaned"].get<std::string>());
  }
}

TEST(URLTest, GoParseQuery) {
  const json::Value& vectors = goVectors()["query"];
  ASSERT_GT(vectors.size(), 10u);
  for (const json::Value& v : vectors) {
    std::string in = v["in"].get<std::string>();
    SCOPED_TRACE(in);
    QueryParse q = ParseQuery(in);
    URLValues want;
    // The expected map is keyed by name, and each key's values keep the order given in the file.
    for (const auto& [key, values] : v["values"].items()) want.Map[key] = values.get<std::vector<std::string>>();
    EXPECT_EQ(q.Values, want);
    // Errors are compared as text, with "" standing for no error on either side.
    EXPECT_EQ(q.Err ? q.Err.Text() : std::string(), v.contains("err") ? v["err"].get<std::string>() : std::string());
  }
}

TEST(URLTest, QueryValues) {
  // "page" has two values and Get returns the first, "2". The pair "x=%zz" has a bad escape and is
  // dropped, so "x" is absent. "tab=" keeps its key with an empty value: Has tells it apart from
  // "absent", Get does not.
  Result<URL> u = ParseURL("/list?page=2&page=3&x=%zz&tab=");
  ASSERT_TRUE(u);
  URLValues q = u->Query();
  EXPECT_EQ(q.Get("page"), "2");
  EXPECT_EQ(q.Get("tab"), "");
  EXPECT_TRUE(q.Has("tab"));
  EXPECT_FALSE(q.Has("x"));
  EXPECT_EQ(q.Get("absent"), "");
}

TEST(URLTest, Components) {
  // QueryEscape writes a space as "+" and escapes "&", "=", "/" and each UTF-8 byte of "é".
  // PathEscape writes a space as "%20" and escapes "/" and ";".
  EXPECT_EQ(QueryEscape("a b&c=d/é"), "a+b%26c%3Dd%2F%C3%A9");
  EXPECT_EQ(PathEscape("a b/c;d"), "a%20b%2Fc%3Bd");
  EXPECT_EQ(QueryUnescape("a+b%26c"), "a b&c");
  // PathUnescape leaves "+" as it is; only QueryUnescape reads it as a space.
  EXPECT_EQ(PathUnescape("a+b%2Fc"), "a+b/c");
  Result<std::string> bad = QueryUnescape("x%g1");
  ASSERT_FALSE(bad);
  // The message quotes the bad escape as three characters: "%" and the two that follow.
  EXPECT_EQ(bad.error().Text(), "invalid URL escape \"%g1\"");
}

}  // namespace
}  // namespace base
