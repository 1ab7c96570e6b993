/*
 * Tests the library search and its helpers against a loopback download server that the FindTest
 * fixture starts and routes, per test, to serve `body` at a path named after the platform key. The
 * table test drives Find through every search place and failure, counting server requests per row.
 * The manifest test checks the embedded manifest. The cache-folder test feeds UserCacheDir a fake
 * environment lookup. The last test repeats a real download and load in the probe binary.
 */
#include "velk/plugins/terminal/internal/library/library.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <nlohmann/json.hpp>

#include "base/crypto.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/process.h"
#include "base/strings.h"
#include "velk/internal/download/downloadtest/downloadtest.h"
#include "velk/plugins/terminal/internal/library/manifest.h"
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"

namespace velk::library {
namespace {

using download::downloadtest::Reply;
using download::downloadtest::Server;

// A manifest with one library entry whose one platform is `key`.
std::string manifestFor(const std::string& key, const std::string& url, const std::string& sha,
                        const std::string& library = "libghostty-vt") {
  // The same file entry serves both libraries, so only the library's name tells them apart.
  nlohmann::json file = {{"name", "libghostty-vt.so"}, {"url", url}, {"sha256", sha}};
  // "other" comes first and carries the key too: a search that took the first library instead of
  // the one named `library` would wrongly succeed.
  nlohmann::json doc = {
      {"libraries", {{{"name", "other"}, {"files", {{key, file}}}}, {{"name", library}, {"files", {{key, file}}}}}}};
  return doc.dump(2) + "\n";
}

class FindTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, which is why the pattern is written into
    // `root`'s own writable buffer.
    root = ::testing::TempDir() + "velk-find-XXXXXX";
    ASSERT_NE(::mkdtemp(root.data()), nullptr);
    server->Route("/libghostty-vt-" + std::string(PlatformKey()) + ".so", Reply{.Body = body});
  }
  void TearDown() override { std::filesystem::remove_all(root); }

  std::string url() const { return server->URL("/libghostty-vt-" + std::string(PlatformKey()) + ".so"); }
  // The cache copy sits in a folder named by its SHA-256, so a different body, and thus digest,
  // lands in a different folder.
  std::string cachePath() const { return root + "/cache/velk/natives/" + digest + "/libghostty-vt.so"; }

  std::unique_ptr<Server> server = Server::Start();
  // The literal is split because "\x7fELF" would read E as part of the hex escape.
  std::string body = "\x7f" "ELF the library's bytes";
  std::string digest = base::Sha256Hex(body);
  std::string root;
};

TEST_F(FindTest, SearchesInOrderAndDownloadsOnlyWhenUnpackaged) {
  const std::string key(PlatformKey());
  // For example "linux-amd64" splits into "linux" and "amd64", which the download errors show as
  // "linux/amd64".
  const std::string os = key.substr(0, key.find('-')), arch = key.substr(key.find('-') + 1);
  const std::string good = manifestFor(key, url(), digest);
  // Bit flags, ORed per row, say which places hold a copy before the search.
  enum Place { kResources = 1, kExe = 2, kCacheRight = 4, kCacheDamaged = 8 };
  struct Row {
    std::string label;
    int places;
    bool packaged;
    std::string manifest;
    std::string want;  // a path, or an error's text
    size_t requests;
    // The value for VELK_GHOSTTY_VT; empty leaves the search to the other places.
    std::string env = "";
    bool no_cache = false;
  };
  const std::string missing = "terminal: libghostty-vt.so is missing from the app: build it with velk build";
  // Row one's manifest is not JSON, yet it succeeds with no request: a named path returns before
  // the manifest is read. Packaged rows never request, even for a damaged cache copy.
  const std::vector<Row> rows = {
      {"the environment wins, unread", kResources, false, "not json", "/opt/x/libghostty-vt.so", 0,
       "/opt/x/libghostty-vt.so"},
      {"resources first, unchecked", kResources | kExe | kCacheRight, true, good, root + "/res/libghostty-vt.so", 0},
      {"then the executable's folder", kExe | kCacheRight, true, good, root + "/exe/libghostty-vt.so", 0},
      {"then a verified cache copy", kCacheRight, true, good, cachePath(), 0},
      {"a damaged cache copy is not used", kCacheDamaged, true, good, missing, 0},
      {"a damaged cache copy is fetched again", kCacheDamaged, false, good, cachePath(), 1},
      {"missing and packaged", 0, true, good, missing, 0},
      {"missing and unpackaged", 0, false, good, cachePath(), 1},
      {"no build for the platform", 0, false, manifestFor("plan9-mips", url(), digest),
       "terminal: libghostty-vt has no build for " + key, 0},
      {"only another library has one", 0, false, manifestFor(key, url(), digest, "libother"),
       "terminal: libghostty-vt has no build for " + key, 0},
      {"no address", 0, false, manifestFor(key, "", digest),
       fmt::format("terminal: no download of libghostty-vt.so for {}/{}", os, arch), 0},
      {"no digest", 0, false, manifestFor(key, url(), ""),
       fmt::format("terminal: no download of libghostty-vt.so for {}/{}", os, arch), 0},
      {"the download fails", 0, false, manifestFor(key, server->URL("/gone"), digest),
       fmt::format("terminal: downloading libghostty-vt.so: GET {}: 404 Not Found", server->URL("/gone")), 1},
      {"no cache folder", 0, false, good, "neither $XDG_CACHE_HOME nor $HOME are defined", 0, "", true},
      {"the manifest does not parse", 0, false, "{\"libraries\": 3}", "", 0},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Each row starts from empty places; res and exe exist but hold nothing unless the row's flags
    // add a copy.
    std::filesystem::remove_all(root + "/res");
    std::filesystem::remove_all(root + "/exe");
    std::filesystem::remove_all(root + "/cache");
    ASSERT_FALSE(base::MkdirAll(root + "/res"));
    ASSERT_FALSE(base::MkdirAll(root + "/exe"));
    if (r.places & kResources) {
      ASSERT_FALSE(base::WriteFile(root + "/res/libghostty-vt.so", "anything"));
    }
    if (r.places & kExe) {
      ASSERT_FALSE(base::WriteFile(root + "/exe/libghostty-vt.so", "anything"));
    }
    if (r.places & (kCacheRight | kCacheDamaged)) {
      ASSERT_FALSE(base::MkdirAll(base::filepath::Dir(cachePath())));
      // "planted" hashes differently from `body`, so it fails the digest check.
      ASSERT_FALSE(base::WriteFile(cachePath(), (r.places & kCacheRight) ? body : "planted"));
    }
    Env env;
    env.GhosttyVT = r.env;
    env.Resources = root + "/res";
    env.ExecutableDir = root + "/exe";
    if (r.no_cache) {
      // A lookup that finds no variable makes UserCacheDir fail, and that error is the row's
      // expected text.
      env.UserCache = UserCacheDir([](const char*) { return std::string(); });
    } else {
      env.UserCache = root + "/cache";
    }
    env.Packaged = r.packaged;
    env.Client = download::NewClient(server->Client());
    // The log is shared across rows, so each row's requests are the growth past this count.
    size_t before = server->Log().size();

    base::Result<std::string> got = Find(base::Background(), r.manifest, env);
    // An empty `want` accepts any error with text, a leading '/' expects that path, and anything
    // else is an exact error text.
    if (r.want.empty()) {
      ASSERT_FALSE(got);
      EXPECT_NE(got.error().Text(), "");
    } else if (r.want.starts_with("/")) {
      ASSERT_TRUE(got) << got.error().Text();
      EXPECT_EQ(*got, r.want);
    } else {
      ASSERT_FALSE(got) << *got;
      EXPECT_EQ(got.error().Text(), r.want);
    }
    EXPECT_EQ(server->Log().size() - before, r.requests);
    // A re-fetched copy must have replaced the planted bytes with the served body.
    if (got && *got == cachePath()) {
      EXPECT_EQ(*base::ReadFile(cachePath()), body);
    }
  }
}

TEST(Manifest, EmbeddedOneLibrarySixPlatforms) {
  // The embedded manifest must hold one library with a build for each of six platforms, each with
  // its URL and digest still empty.
  base::Result<nativeLibraries> m = readManifest(EmbeddedManifest());
  ASSERT_TRUE(m) << m.error().Text();
  ASSERT_EQ(m->Libraries.size(), 1u);
  EXPECT_EQ(m->Libraries[0].Name, "libghostty-vt");
  std::map<std::string, std::string> names;
  for (const auto& [key, file] : m->Libraries[0].Files) {
    names[key] = file.Name;
    EXPECT_EQ(file.URL, "") << key << ": addresses are build data, filled when builds are published";
    EXPECT_EQ(file.SHA256, "") << key;
  }
  EXPECT_EQ(names, (std::map<std::string, std::string>{{"darwin-amd64", "libghostty-vt.dylib"},
                                                       {"darwin-arm64", "libghostty-vt.dylib"},
                                                       {"linux-amd64", "libghostty-vt.so"},
                                                       {"linux-arm64", "libghostty-vt.so"},
                                                       {"windows-amd64", "ghostty-vt.dll"},
                                                       {"windows-arm64", "ghostty-vt.dll"}}));
  // The key fixed by this build must be one of them, or Find could never match on this machine.
  EXPECT_TRUE(m->Libraries[0].Files.contains(std::string(PlatformKey())));
  // Written as the tools write it: two-space indent, sorted keys, final line feed.
  EXPECT_EQ(nlohmann::json::parse(EmbeddedManifest()).dump(2) + "\n", EmbeddedManifest());

  // A file given as a number instead of an object must fail, with an error naming "libraries".
  base::Result<nativeLibraries> bad = readManifest("{\"libraries\": [{\"files\": {\"x\": 1}}]}");
  ASSERT_FALSE(bad);
  EXPECT_NE(bad.error().Text().find("libraries"), std::string::npos) << bad.error().Text();
}

TEST(UserCacheDir, FollowsTheSystemsRule) {
  struct Row {
    std::string label;
    std::map<std::string, std::string> env;
    std::string want;
  };
#if defined(__APPLE__)
  const std::vector<Row> rows = {
      {"home", {{"HOME", "/Users/a"}, {"XDG_CACHE_HOME", "/x"}}, "/Users/a/Library/Caches"},
      {"no home", {}, "$HOME is not defined"},
  };
#else
  const std::vector<Row> rows = {
      {"xdg", {{"HOME", "/home/a"}, {"XDG_CACHE_HOME", "/var/cache/a"}}, "/var/cache/a"},
      {"home", {{"HOME", "/home/a"}}, "/home/a/.cache"},
      {"relative xdg", {{"HOME", "/home/a"}, {"XDG_CACHE_HOME", "cache"}}, "path in $XDG_CACHE_HOME is relative"},
      {"nothing", {}, "neither $XDG_CACHE_HOME nor $HOME are defined"},
  };
#endif
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Unset names come back as "", matching the lookup contract UserCacheDir expects.
    base::Result<std::string> got = UserCacheDir([&](const char* name) {
      auto it = r.env.find(name);
      return it == r.env.end() ? std::string() : it->second;
    });
    // Comparing either the value or the error text lets one column hold both outcomes.
    EXPECT_EQ(got ? *got : got.error().Text(), r.want);
  }
}

// Without a package identity the stand-in is fetched over loopback HTTPS,
// verified, and loaded, in a process of its own (loads are per process).
TEST_F(FindTest, DownloadedLibraryLoads) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  if (!bin || vt::vttest::StandinPath().empty()) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  base::Result<std::string> lib = base::ReadFile(vt::vttest::StandinPath());
  ASSERT_TRUE(lib) << lib.error().Text();
  body = *lib;
  digest = base::Sha256Hex(body);
  server->Route("/libghostty-vt-" + std::string(PlatformKey()) + ".so", Reply{.Body = body});
  ASSERT_FALSE(base::WriteFile(root + "/manifest.json", manifestFor(std::string(PlatformKey()), url(), digest)));
  ASSERT_FALSE(base::WriteFile(root + "/ca.pem", server->TrustPEM()));
  // The arguments follow the probe's usage: manifest, cache folder, CA file, and the address every
  // host resolves to.
  base::RunOutput out = base::Run(base::Background(),
                                  {std::string(bin) + "/velk/plugins/terminal/internal/library/library-probe",
                                   root + "/manifest.json", root + "/cache", root + "/ca.pem", server->ConnectTo()});
  EXPECT_EQ(out.stdout_data, "found " + cachePath() + "\nload ok\n") << out.stderr_data;
  // The download announces itself on stderr with its address and target folder.
  EXPECT_NE(out.stderr_data.find("terminal: downloading " + url() + " into " + base::filepath::Dir(cachePath())),
            std::string::npos)
      << out.stderr_data;
  // Exactly one fetch: the cache was empty and the verified download is used as is.
  EXPECT_EQ(server->Log().size(), 1u);
}

}  // namespace
}  // namespace velk::library
