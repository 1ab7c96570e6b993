/*
 * Tests the HTTP layer against recorded JSON vectors and a few fixed cases: sniffing, header key
 * canonicalization, path cleaning, media type parsing, status text, request building, date parsing
 * and the file server. A Recorder stands in for the connection and keeps the status, headers and
 * body a handler writes. vectors() loads the JSON once and every vector test reads its rows from
 * it. FileServerTest writes the vector files into a per-process temporary folder before each test
 * and removes it afterwards, and its serve() sends one request through a FileServer over that
 * folder.
 */
#include "velk/internal/http/http.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/time.h>

#include <filesystem>
#include <map>
#include <string>

#include "base/base64.h"
#include "base/file.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/strings.h"

namespace velk::http {
namespace {

// Records a response whole.
class Recorder final : public ResponseWriter {
 public:
  // Handlers set headers through this reference before any write, so the test sees them in
  // `header`.
  http::Header& Header() override { return header; }
  // Only the first status sticks, so a later WriteHeader cannot overwrite what was already sent.
  void WriteHeader(int s) override {
    if (status == 0) status = s;
  }
  // A body write with no status yet implies 200, as a real writer would send it; the whole span is
  // kept and reported as written.
  base::Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    if (status == 0) status = 200;
    body.append(reinterpret_cast<const char*>(data.data()), data.size());
    return data.size();
  }

  http::Header header;
  // Zero means nothing was written; serve() returns this when the request could not be built.
  int status = 0;
  std::string body;
};

// The vectors written by tools/govectors/http from Go's net/http, mime and
// path (regenerate: `(cd tools/govectors && go run ./http ../../velk/internal/http/testdata)`).
const base::json::Value& vectors() {
  // Loaded once on first use. A missing or unparsable file yields a null value, so the contains()
  // assertions fail and the row loops run zero times. The relative path means the tests must run
  // from the folder that holds testdata.
  static const base::json::Value v = [] {
    base::Result<std::string> text = base::ReadFile("testdata/vectors.json");
    if (!text) return base::json::Value();
    base::Result<base::json::Value> parsed = base::json::Parse(*text);
    return parsed ? *parsed : base::json::Value();
  }();
  return v;
}

// Inputs are base64 in the JSON so arbitrary bytes survive, and a null input stands for the empty
// string.
TEST(HTTP, SniffingMatchesGo) {
  ASSERT_TRUE(vectors().contains("sniff"));
  for (const auto& row : vectors()["sniff"]) {
    std::string in;
    if (!row["in"].is_null()) in = base::Base64Decode(row["in"].get<std::string>()).value();
    // The quoted input names the failing row, since the raw bytes may not print.
    SCOPED_TRACE(base::Quote(in));
    EXPECT_EQ(DetectContentType(in), row["out"].get<std::string>());
  }
}

// Each row pairs one input with its expected output, for header keys and for cleaned paths.
TEST(HTTP, CanonicalKeysAndCleanMatchGo) {
  for (const auto& row : vectors()["canonical"]) {
    SCOPED_TRACE(row["in"].get<std::string>());
    EXPECT_EQ(CanonicalHeaderKey(row["in"].get<std::string>()), row["out"].get<std::string>());
  }
  for (const auto& row : vectors()["clean"]) {
    SCOPED_TRACE(row["in"].get<std::string>());
    EXPECT_EQ(Clean(row["in"].get<std::string>()), row["out"].get<std::string>());
  }
}

// A non-empty "err" means parsing must fail with exactly that text. Otherwise the type and the
// full parameter map must match, and a missing "params" means none.
TEST(HTTP, MediaTypesMatchGo) {
  for (const auto& row : vectors()["media"]) {
    SCOPED_TRACE(row["in"].get<std::string>());
    base::Result<MediaType> m = ParseMediaType(row["in"].get<std::string>());
    std::string want_err = row["err"].get<std::string>();
    if (!want_err.empty()) {
      ASSERT_FALSE(m);
      EXPECT_EQ(m.error().Text(), want_err);
      continue;
    }
    ASSERT_TRUE(m) << m.error().Text();
    EXPECT_EQ(m->Type, row["type"].get<std::string>());
    std::map<std::string, std::string> want;
    if (row["params"].is_object()) {
      for (const auto& [k, v] : row["params"].items()) want[k] = v.get<std::string>();
    }
    EXPECT_EQ(m->Params, want);
  }
}

TEST(HTTP, StatusTextAndRequests) {
  // Unknown codes such as 299 give an empty string rather than a generic phrase.
  EXPECT_EQ(StatusText(404), "Not Found");
  EXPECT_EQ(StatusText(416), "Requested Range Not Satisfiable");
  EXPECT_EQ(StatusText(299), "");
  // An empty method means GET. URL.Path holds the decoded path ("%20" becomes a space), while
  // RequestURI keeps the path and query as sent.
  base::Result<Request> r = NewRequest(base::Background(), "", "velk://localhost/a%20b/c?x=1");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->Method, "GET");
  EXPECT_EQ(r->URL.Path, "/a b/c");
  EXPECT_EQ(r->RequestURI, "/a%20b/c?x=1");
  EXPECT_EQ(r->Host, "localhost");
  // A method with a space is refused with the exact error text.
  base::Result<Request> bad = NewRequest(base::Background(), "GE T", "velk://localhost/");
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "net/http: invalid method \"GE T\"");
  // A host with a space and an invalid escape "%zz" must make NewRequest fail.
  EXPECT_FALSE(NewRequest(base::Background(), "GET", "velk://local host/%zz"));
}

TEST(HTTP, DatesRoundTrip) {
  std::int64_t t = 0;
  // The three accepted HTTP date forms (fixed, obsolete weekday-name and asctime) all parse to the
  // same instant, and FormatTime always writes the fixed form.
  ASSERT_TRUE(ParseTime("Fri, 02 Jan 2026 03:04:05 GMT", t));
  EXPECT_EQ(FormatTime(t), "Fri, 02 Jan 2026 03:04:05 GMT");
  ASSERT_TRUE(ParseTime("Friday, 02-Jan-26 03:04:05 GMT", t));
  EXPECT_EQ(FormatTime(t), "Fri, 02 Jan 2026 03:04:05 GMT");
  ASSERT_TRUE(ParseTime("Fri Jan  2 03:04:05 2026", t));
  EXPECT_EQ(FormatTime(t), "Fri, 02 Jan 2026 03:04:05 GMT");
  // Each must fail: free text, trailing text, an unknown month, an out-of-range day and the empty
  // string.
  for (const char* bad : {"yesterday", "Fri, 02 Jan 2026 03:04:05 GMT x", "Fri, 02 Foo 2026 03:04:05 GMT",
                          "Fri, 32 Jan 2026 03:04:05 GMT", ""}) {
    SCOPED_TRACE(bad);
    EXPECT_FALSE(ParseTime(bad, t));
  }
}

// The Go vectors' files in a temporary folder with their modification time.
class FileServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Named by process id so parallel test processes do not share a folder; remove_all first
    // clears what an aborted run left behind.
    dir = std::filesystem::temp_directory_path() / ("velk-http-" + std::to_string(::getpid()));
    std::filesystem::remove_all(dir);
    const auto& v = vectors();
    ASSERT_TRUE(v.contains("files"));
    // Every file gets the vectors' modification time, so Last-Modified and conditional requests
    // answer as recorded.
    std::int64_t mod = v["modtime"].get<std::int64_t>();
    for (const auto& [name, data] : v["files"].items()) {
      std::filesystem::path p = dir / name;
      std::filesystem::create_directories(p.parent_path());
      ASSERT_FALSE(base::WriteFile(p.string(), data.get<std::string>()));
      // utimes takes access time then modification time, and both are set to the same value.
      struct timeval times[2] = {{static_cast<time_t>(mod), 0}, {static_cast<time_t>(mod), 0}};
      ::utimes(p.c_str(), times);
    }
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  // A FileServer is built fresh for each request over the same folder. The given headers replace
  // the request's own before it is served.
  Recorder serve(const std::string& method, const std::string& path, const Header& header = {}) {
    Recorder rec;
    base::Result<Request> r = NewRequest(base::Background(), method, "velk://localhost" + path);
    EXPECT_TRUE(r);
    if (!r) return rec;
    r->Header = header;
    FileServer(DirFS(dir.string()))(rec, *r);
    return rec;
  }

  std::filesystem::path dir;
};

TEST_F(FileServerTest, RequestsMatchGo) {
  // Only these response headers are compared; any other header the server adds is ignored. A
  // header absent from the vector must be absent from the response.
  const char* keep[] = {"Content-Type", "Content-Length", "Content-Range", "Accept-Ranges", "Last-Modified",
                        "Location", "X-Content-Type-Options"};
  for (const auto& row : vectors()["serve"]) {
    std::string name = row["name"].get<std::string>();
    SCOPED_TRACE(name);
    // This case is checked under Divergences with the expected answer this server gives.
    if (name == "empty file with range") continue;  // below: a newer Go answers it whole
    Header h;
    if (row["header"].is_object()) {
      for (const auto& [k, v] : row["header"].items()) HeaderSet(h, k, v.get<std::string>());
    }
    Recorder rec = serve(row["method"].get<std::string>(), row["path"].get<std::string>(), h);
    EXPECT_EQ(rec.status, row["status"].get<int>());
    for (const char* k : keep) {
      std::string want = row["headers"].contains(k) ? row["headers"][k].get<std::string>() : "";
      EXPECT_EQ(HeaderGet(rec.header, k), want) << k;
    }
    EXPECT_EQ(rec.body, row["body"].get<std::string>());
  }
}

// Where this server differs from the Go release that wrote the vectors.
TEST_F(FileServerTest, Divergences) {
  // Each row is one Range request and the whole-file answer expected for it.
  struct Row {
    const char* name;
    const char* range;
    int status;
    const char* body;
  } rows[] = {
      // Several ranges get the whole file instead of a multipart body: the
      // web views served ask for one range at a time.
      {"several ranges", "bytes=0-1,4-5", 200, "0123456789abcdef"},
      // An empty file asked for with a range is sent whole (as later Go
      // releases do), not refused with 416.
      {"empty file", "bytes=0-", 200, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Header h;
    HeaderSet(h, "Range", row.range);
    // The empty-file row needs the empty file, and every other row uses the 16-byte data file.
    Recorder rec = serve("GET", std::string(row.name) == "empty file" ? "/empty.txt" : "/data.bin", h);
    EXPECT_EQ(rec.status, row.status);
    EXPECT_EQ(rec.body, row.body);
    // A whole-file answer must not carry a Content-Range.
    EXPECT_EQ(HeaderGet(rec.header, "Content-Range"), "");
  }
}

// Covers three ways out of the served folder: a literal "..", a symlink inside the folder that
// points outside it, and a percent-encoded "..". Each must get the same plain 404 body.
TEST_F(FileServerTest, NeverLeavesTheFolder) {
  std::filesystem::create_directories(dir.parent_path() / "velk-http-outside");
  ASSERT_FALSE(base::WriteFile((dir.parent_path() / "velk-http-outside" / "secret.txt").string(), "s"));
  std::filesystem::create_directory_symlink(dir.parent_path() / "velk-http-outside", dir / "link");
  for (const char* path : {"/../velk-http-outside/secret.txt", "/link/secret.txt", "/%2e%2e/secret.txt"}) {
    SCOPED_TRACE(path);
    Recorder rec = serve("GET", path);
    EXPECT_EQ(rec.status, 404);
    EXPECT_EQ(rec.body, "404 page not found\n");
  }
  std::filesystem::remove_all(dir.parent_path() / "velk-http-outside");
}

TEST_F(FileServerTest, FolderWithoutIndexIsNotListed) {
  // A folder with no index file answers 404 instead of a listing.
  Recorder rec = serve("GET", "/nodex/");
  EXPECT_EQ(rec.status, 404);
}

TEST(HTTPMem, MemFSServesFilesAndFolders) {
  // An in-memory tree with a root index and one nested stylesheet.
  Handler h = FileServer(MemFS({{"index.html", "<p>top</p>"}, {"a/b.css", "p{}"}}));
  struct Row {
    const char* path;
    int status;
    const char* type;
  } rows[] = {
      {"/", 200, "text/html; charset=utf-8"},
      {"/a/b.css", 200, "text/css; charset=utf-8"},
      {"/a", 301, ""},
      {"/a/", 404, "text/plain; charset=utf-8"},
      {"/zz", 404, "text/plain; charset=utf-8"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.path);
    Recorder rec;
    Request r = NewRequest(base::Background(), "GET", std::string("velk://localhost") + row.path).value();
    h(rec, r);
    EXPECT_EQ(rec.status, row.status);
    EXPECT_EQ(HeaderGet(rec.header, "Content-Type"), row.type);
  }
}

}  // namespace
}  // namespace velk::http
