/*
 * Tests feed resolution against an in-memory getter. fakeGetter maps request addresses to JSON
 * bodies, records each request and counts bodies opened and destroyed. This lets the tests check
 * which release pages were asked for, that every opened body is closed, and which error text comes
 * back. The page helper must build the same address latestTagged builds from the default
 * ReleasesAPI, or lookups miss and become 404 errors.
 */
#include "velk/internal/update/feed.h"

#include <cstring>
#include <map>

#include <gtest/gtest.h>

#include "base/json.h"

namespace velk::update {
namespace {

// A body served from memory that counts its closing.
class body : public Reader {
 public:
  body(std::string data, int* closed) : data_(std::move(data)), closed_(closed) {}
  // Destruction stands for closing; the shared counter lets tests compare it with fakeGetter's
  // opened count.
  ~body() override { ++*closed_; }
  base::Result<size_t> Read(std::span<char> buf) override {
    // at_ never passes the end, so reads return 0 once the data is used up, which ends
    // getReleases' loop.
    size_t n = std::min(buf.size(), data_.size() - at_);
    std::memcpy(buf.data(), data_.data() + at_, n);
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t at_ = 0;
  int* closed_;
};

// Answers from a table of addresses and records every request.
struct fakeGetter {
  std::map<std::string, std::string> pages;
  std::vector<std::string> requests;
  int opened = 0, closed = 0;

  Getter get() {
    return [this](const base::Context&, const std::string& address) -> base::Result<std::unique_ptr<Reader>> {
      requests.push_back(address);
      auto it = pages.find(address);
      // An unknown address fails with this text, which ResolveFeed is expected to return
      // unwrapped.
      if (it == pages.end()) return std::unexpected(base::Errorf("GET {}: 404 Not Found", address));
      ++opened;
      return std::make_unique<body>(it->second, &closed);
    };
  }
};

std::string page(std::string_view repo, int n) {
  return fmt::format("https://api.github.com/repos/{}/releases?per_page=100&page={}", repo, n);
}

// Builds a JSON array of releases with an extra "assets" field per entry, which decoding must
// tolerate for the resolution tests to succeed.
std::string releases(const std::vector<release>& rs) {
  std::string out = "[";
  for (const release& r : rs) {
    if (out.size() > 1) out += ",";
    out += fmt::format(R"({{"tag_name":{},"draft":{},"prerelease":{},"assets":[]}})", base::json::Marshal(r.TagName),
                       r.Draft, r.Prerelease);
  }
  return out + "]";
}

TEST(ParseTaggedFeed, Shapes) {
  struct Row {
    const char* feed;
    const char* repo;  // null: not a feed
    const char* prefix;
  } rows[] = {
      {"https://github.com/o/app/releases/download/v{version}/latest.json", "o/app", "v"},
      {"https://github.com/o/app/releases/download/{version}/a/b/latest.json", "o/app", ""},
      {"https://github.com/o/app/releases/download/desk%20top-{version}/m.json", "o/app", "desk top-"},
      {"https://example.com/o/app/releases/download/v{version}/latest.json", nullptr, nullptr},
      {"http://github.com/o/app/releases/download/v{version}/latest.json", nullptr, nullptr},
      {"https://github.com/o/app/releases/tag/v{version}/latest.json", nullptr, nullptr},
      {"https://github.com/o/app/releases/download/v{version}x/latest.json", nullptr, nullptr},
      {"https://github.com/o/app/releases/download/v1/{version}.json", nullptr, nullptr},
      {"https://github.com/o/app/releases/download/v{version}", nullptr, nullptr},
  };
  // Rejections cover another host, plain http, "tag" instead of "download", text after the
  // placeholder, a placeholder outside the fifth part, and no asset part at all.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.feed);
    auto t = parseTaggedFeed(r.feed);
    if (!r.repo) {
      ASSERT_FALSE(t);
      EXPECT_EQ(t.error().Text(), fmt::format("{} is not a feed of GitHub releases", r.feed));
      continue;
    }
    ASSERT_TRUE(t) << t.error().Text();
    EXPECT_EQ(t->Repository, r.repo);
    EXPECT_EQ(t->Prefix, r.prefix);
  }
  // An escape that fails to unescape is still reported as not a feed, with the unescaping error
  // appended after the colon.
  auto bad = parseTaggedFeed("https://github.com/o/app/releases/download/%zz{version}/m.json");
  ASSERT_FALSE(bad);
  EXPECT_TRUE(bad.error().Text().starts_with(
      "https://github.com/o/app/releases/download/%zz{version}/m.json is not a feed of GitHub releases: "))
      << bad.error().Text();
}

TEST(ResolveFeed, PicksThePublishedRelease) {
  const std::string feed = "https://github.com/o/app/releases/download/v{version}/latest.json";
  fakeGetter g;
  // The draft, the prerelease and the tag lacking "v" are skipped, so v1.9.0 wins; a match on page
  // 1 means no second request.
  g.pages[page("o/app", 1)] = releases({{"v2.0.0", true, false}, {"v2.0.0-rc.1", false, true},
                                        {"desktop-1.0", false, false}, {"v1.9.0", false, false}});
  auto got = ResolveFeed(base::Background(), feed, g.get());
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, "https://github.com/o/app/releases/download/v1.9.0/latest.json");
  EXPECT_EQ(g.requests, std::vector<std::string>{page("o/app", 1)});
  EXPECT_EQ(g.closed, g.opened);

  // The empty prefix takes the first published release.
  fakeGetter g2;
  // "x" is a draft, so the empty prefix settles on the next published release, "desktop-1.0".
  g2.pages[page("o/app", 1)] = releases({{"x", true, false}, {"desktop-1.0", false, false}});
  got = ResolveFeed(base::Background(), "https://github.com/o/app/releases/download/{version}/m.json", g2.get());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, "https://github.com/o/app/releases/download/desktop-1.0/m.json");
}

TEST(ResolveFeed, PlainAddressesAndFailures) {
  fakeGetter g;
  // No placeholder: no request, whatever the host.
  for (std::string feed : {"https://github.com/o/app/releases/download/v1.0/latest.json", "https://x.test/feed.json"}) {
    auto got = ResolveFeed(base::Background(), feed, g.get());
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, feed);
  }
  EXPECT_TRUE(g.requests.empty());

  // A placeholder on another host fails in parsing, before any request is made.
  auto bad = ResolveFeed(base::Background(), "https://x.test/{version}/feed.json", g.get());
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().Text(), "https://x.test/{version}/feed.json is not a feed of GitHub releases");
  EXPECT_TRUE(g.requests.empty());

  // A refused request is returned as it is.
  auto refused = ResolveFeed(base::Background(), "https://github.com/o/app/releases/download/v{version}/m", g.get());
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().Text(), "GET " + page("o/app", 1) + ": 404 Not Found");
}

TEST(ResolveFeed, PagesUntilAShortPage) {
  fakeGetter g;
  std::vector<release> full;
  for (int i = 0; i < 100; ++i) full.push_back({fmt::format("other-{}", i), false, false});
  // One hundred non-matching releases make page 1 full, forcing a request for page 2, whose empty
  // array ends the search.
  g.pages[page("o/app", 1)] = releases(full);
  g.pages[page("o/app", 2)] = "[]";
  auto got = ResolveFeed(base::Background(), "https://github.com/o/app/releases/download/v{version}/m", g.get());
  ASSERT_FALSE(got);
  EXPECT_TRUE(base::Is(got.error(), ErrNoRelease));
  EXPECT_EQ(got.error().Text(), "no release is published in o/app tagged v");
  EXPECT_EQ(g.requests, (std::vector<std::string>{page("o/app", 1), page("o/app", 2)}));
  EXPECT_EQ(g.closed, 2);

  // Ten full pages are the most looked at.
  fakeGetter g10;
  // Eleven full pages are served, but kMaxPages stops the search after ten requests.
  for (int p = 1; p <= 11; ++p) g10.pages[page("o/app", p)] = releases(full);
  got = ResolveFeed(base::Background(), "https://github.com/o/app/releases/download/v{version}/m", g10.get());
  ASSERT_FALSE(got);
  EXPECT_EQ(g10.requests.size(), 10u);
  EXPECT_EQ(g10.closed, 10);
}

TEST(ResolveFeed, AnEscapeThatDiffersIsNotReplaced) {
  fakeGetter g;
  g.pages[page("o/app", 1)] = releases({{"desk-1.0", false, false}});
  // "desk%2D" unescapes to "desk-", and the release matches. But the search text rebuilt from
  // PathEscape does not match this spelling, so the feed is returned as given.
  const std::string feed = "https://github.com/o/app/releases/download/desk%2D{version}/m.json";
  auto got = ResolveFeed(base::Background(), feed, g.get());
  ASSERT_TRUE(got);
  EXPECT_EQ(*got, feed);
}

TEST(GetReleases, BodiesAreBoundedAndClosed) {
  fakeGetter g;
  const std::string addr = page("o/app", 1);
  struct Row {
    const char* label;
    std::string body;
    bool ok;
  } rows[] = {
      {"not JSON", "<html>", false},
      {"not an array", R"({"tag_name":"v1"})", false},
      {"an array", R"([{"tag_name":"v1","draft":true}])", true},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    g.pages[addr] = r.body;
    int closed = g.closed;
    auto got = getReleases(base::Background(), g.get(), addr);
    EXPECT_EQ(got.has_value(), r.ok);
    if (!got) {
      EXPECT_TRUE(got.error().Text().starts_with("reading the releases of " + addr + ": json: ")) << got.error().Text();
    }
    // Every row, including decode failures, must close the body exactly once.
    EXPECT_EQ(g.closed, closed + 1);
  }
}

// A body that never ends: the read stops at 64 MiB.
class endless : public Reader {
 public:
  explicit endless(size_t* served) : served_(served) {}
  // Never returns 0, so only the size cap in getReleases ends reading.
  base::Result<size_t> Read(std::span<char> buf) override {
    std::fill(buf.begin(), buf.end(), 'x');
    *served_ += buf.size();
    return buf.size();
  }

 private:
  size_t* served_;
};

TEST(GetReleases, ReadsAtMost64MiB) {
  size_t served = 0;
  Getter get = [&](const base::Context&, const std::string&) -> base::Result<std::unique_ptr<Reader>> {
    return std::make_unique<endless>(&served);
  };
  auto got = getReleases(base::Background(), get, "p");
  ASSERT_FALSE(got);
  EXPECT_TRUE(got.error().Text().starts_with("reading the releases of p: json: ")) << got.error().Text();
  // Exactly 64 MiB is served because getReleases shrinks its last request to the remaining room.
  // The truncated 'x' data then fails as JSON.
  EXPECT_EQ(served, size_t{64} << 20);
}

}  // namespace
}  // namespace velk::update
