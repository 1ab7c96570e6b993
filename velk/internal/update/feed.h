// Feed resolution: a tagged feed address of GitHub releases becomes the
// address of the newest published release's manifest.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/json.h"
#include "velk/internal/update/io.h"

namespace velk::update {

inline const base::Error ErrNoRelease = base::Error::New("no release is published");

// The releases API's root; requests go to it followed by "/repos/". Set
// before any resolution starts (tests point it at their fake getter).
inline std::string ReleasesAPI = "https://api.github.com";

// One release of the releases API.
struct release {
  std::string TagName;
  bool Draft = false;
  bool Prerelease = false;
};

// The manifest address for a feed address: a feed without "{version}" is
// returned as it is; a tagged feed has "{version}" replaced by the newest
// published release's tag.
base::Result<std::string> ResolveFeed(const base::Context& ctx, const std::string& feed, const Getter& get);

struct taggedFeed {
  std::string Repository;  // "owner/name"
  std::string Prefix;      // unescaped
};
// The repository and tag prefix of
// "https://github.com/<owner>/<name>/releases/download/<prefix>{version}/<asset>".
base::Result<taggedFeed> parseTaggedFeed(const std::string& feed);
// The tag of the first published release (API order) carrying `prefix`,
// looking at up to ten pages of 100.
base::Result<std::string> latestTagged(const base::Context& ctx, const Getter& get, const std::string& repository,
                                       const std::string& prefix);
// The releases of one page.
base::Result<std::vector<release>> getReleases(const base::Context& ctx, const Getter& get, const std::string& page);

}  // namespace velk::update

template <>
struct base::json::Describe<velk::update::release> {
  using T = velk::update::release;
  static constexpr auto fields =
      std::tuple{F("tag_name", &T::TagName), F("draft", &T::Draft), F("prerelease", &T::Prerelease)};
};
