/*
 * Turns a feed address containing "{version}" into a concrete one. parseTaggedFeed splits a GitHub
 * release-download address into a repository and an unescaped tag prefix. latestTagged then pages
 * through the releases API with the caller's Getter, using getReleases for each page, until it
 * finds a published release whose tag has that prefix. ResolveFeed splices that tag back into the
 * address. Addresses without the placeholder are returned before any request is made.
 */
#include "velk/internal/update/feed.h"

#include "base/json_read.h"
#include "base/url.h"

namespace velk::update {
namespace {

constexpr std::string_view kPlaceholder = "{version}";
constexpr std::string_view kGitHub = "https://github.com/";
// Cap on one page's body. A longer body is cut off here and then fails to decode.
constexpr size_t kMaxReleasesBody = 64 << 20;
constexpr int kPerPage = 100;
constexpr int kMaxPages = 10;

}  // namespace

base::Result<taggedFeed> parseTaggedFeed(const std::string& feed) {
  auto notFeed = [&] { return std::unexpected(base::Errorf("{} is not a feed of GitHub releases", feed)); };
  if (!feed.starts_with(kGitHub)) return notFeed();
  std::string_view rest = std::string_view(feed).substr(kGitHub.size());
  std::vector<std::string_view> parts;
  // Takes at most five slash-terminated parts: owner, name, "releases", "download" and the tagged
  // directory. Whatever follows the fifth slash, slashes included, is the asset and is not
  // checked. An address with fewer than five slashes after the host is rejected.
  while (parts.size() < 5) {
    size_t slash = rest.find('/');
    if (slash == std::string_view::npos) break;
    parts.push_back(rest.substr(0, slash));
    rest.remove_prefix(slash + 1);
  }
  if (parts.size() != 5) return notFeed();
  // The sixth part takes the rest.
  if (parts[2] != "releases" || parts[3] != "download" || parts[4].size() < kPlaceholder.size() ||
      !parts[4].ends_with(kPlaceholder)) {
    return notFeed();
  }
  // For "v{version}" the prefix is "v"; for "desk%20top-{version}" it is "desk top-" after
  // unescaping.
  base::Result<std::string> prefix = base::PathUnescape(parts[4].substr(0, parts[4].size() - kPlaceholder.size()));
  if (!prefix) return std::unexpected(base::Wrapf(prefix.error(), "{} is not a feed of GitHub releases: {}", feed, prefix.error()));
  return taggedFeed{fmt::format("{}/{}", parts[0], parts[1]), std::move(*prefix)};
}

base::Result<std::vector<release>> getReleases(const base::Context& ctx, const Getter& get, const std::string& page) {
  std::unique_ptr<Reader> body = BASE_TRY(get(ctx, page));
  std::string data;
  char buf[32768];
  while (data.size() < kMaxReleasesBody) {
    // Each request is shrunk so the total never passes the cap. Once the cap is reached, the loop
    // ends without reading further.
    base::Result<size_t> n = body->Read(std::span(buf, std::min(sizeof buf, kMaxReleasesBody - data.size())));
    if (!n) return std::unexpected(base::Wrapf(n.error(), "reading the releases of {}: {}", page, n.error()));
    if (*n == 0) break;
    data.append(buf, *n);
  }
  // Drops the body before decoding, so it is closed whether or not the JSON decodes.
  body.reset();
  std::vector<release> out;
  if (base::Error err = base::json::Unmarshal(data, out)) {
    return std::unexpected(base::Wrapf(err, "reading the releases of {}: {}", page, err));
  }
  return out;
}

base::Result<std::string> latestTagged(const base::Context& ctx, const Getter& get, const std::string& repository,
                                       const std::string& prefix) {
  for (int page = 1; page <= kMaxPages; ++page) {
    std::string address =
        fmt::format("{}/repos/{}/releases?per_page={}&page={}", ReleasesAPI, repository, kPerPage, page);
    std::vector<release> releases = BASE_TRY(getReleases(ctx, get, address));
    for (const release& r : releases) {
      // An empty prefix matches any tag, so the first published release wins.
      if (!r.Draft && !r.Prerelease && r.TagName.starts_with(prefix)) return r.TagName;
    }
    // A page shorter than kPerPage is the last one; full pages continue up to kMaxPages.
    if (releases.size() < static_cast<size_t>(kPerPage)) break;
  }
  return std::unexpected(base::Wrapf(ErrNoRelease, "{} in {} tagged {}", ErrNoRelease, repository, prefix));
}

base::Result<std::string> ResolveFeed(const base::Context& ctx, const std::string& feed, const Getter& get) {
  if (feed.find(kPlaceholder) == std::string::npos) return feed;
  taggedFeed tagged = BASE_TRY(parseTaggedFeed(feed));
  std::string tag = BASE_TRY(latestTagged(ctx, get, tagged.Repository, tagged.Prefix));
  // Rebuilds the directory from the re-escaped prefix, so if the feed spells the prefix
  // differently, nothing matches and the feed comes back unchanged. For example, with prefix "v"
  // and tag "v1.9.0", "/v{version}/" becomes "/v1.9.0/". Only the first occurrence is replaced.
  std::string old_text = fmt::format("/{}{}/", base::PathEscape(tagged.Prefix), kPlaceholder);
  std::string new_text = fmt::format("/{}/", base::PathEscape(tag));
  std::string out = feed;
  if (size_t at = out.find(old_text); at != std::string::npos) out.replace(at, old_text.size(), new_text);
  return out;
}

}  // namespace velk::update
