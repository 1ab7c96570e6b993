// The decisions of page web views, their WebKit callbacks, the URL-scheme
// handler and embedded web views that need no native object: the
// navigation record, the attachment test, security origins, media kinds,
// the user agent, the print-to-PDF paper, request and response headers, the
// disposition table, print-job numbers and the placement geometry of web
// views embedded in a surface.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velk/internal/darwin/darwin.h"
#include "velk/internal/nativecore/address.h"
#include "velk/internal/platform/records.h"
#include "velk/internal/platform/window.h"

namespace velk::darwin {

// WebKit's navigation types; "other" is the program's own load's.
inline constexpr std::int64_t kNavigationLink = 0, kNavigationForm = 1, kNavigationBackForward = 2,
                              kNavigationReload = 3, kNavigationOther = -1;
// WebKit's decisions: navigation and response policies, media permissions.
inline constexpr uintptr_t kPolicyCancel = 0, kPolicyAllow = 1, kPolicyDownload = 2;
inline constexpr uintptr_t kPermissionGrant = 1, kPermissionDeny = 2;
// Load errors that are no failure: cancelled, interrupted by a policy change.
inline constexpr std::int64_t kErrorCancelled = -999, kErrorPolicyChange = 102;

// What WebKit tells of a navigation action.
struct navigationAction {
  std::string url;
  bool hasTargetFrame = false;
  bool targetIsMain = false;
  std::int64_t type = -1;
  std::string sourceOrigin;  // of the frame that asked, "" when none
};
// The navigation the handler is asked about. `own` holds the address of the
// program's own load until WebKit asks about it: only the main-frame
// navigation of no other kind to that address is the program's, clears it
// and is Unasked. A load that is never asked about (one to a fragment of the
// page) leaves it naming only its own address, so a page's navigation to
// any other is still asked. A reload or a move back or forward is Unasked
// only to an address the main frame's navigations were `allowed` to: WebKit
// asks about its server's redirect, and about a move to an address a page
// wrote into its history, with the move's own type.
platform::Navigation navigationFor(const navigationAction& a, std::optional<std::string>& own,
                                   const nativecore::AllowedAddresses& allowed);

// Whether the navigation is the one WebKit makes to load a file dropped on
// the page (`dropped`: the drop's paths): a main-frame navigation of no
// other kind to one of them, unless it is the program's own load.
bool isDropNavigation(const navigationAction& a, const std::vector<std::string>& dropped,
                      const std::optional<std::string>& own);

// Whether a Content-Disposition value marks an attachment: trimmed and
// lower-cased, it begins with "attachment".
bool isAttachment(std::string_view disposition);

// "<protocol>://<host>", with ":<port>" unless the port is 0.
std::string securityOrigin(std::string_view protocol, std::string_view host, std::int64_t port);

// The permissions a media-capture type asks for: camera 0, microphone 1,
// both 2 (camera first); none for any other.
std::vector<std::string> mediaKinds(std::int64_t capture_type);

// The user agent given to WebKit: `user_agent`, then one space and the
// suffix when there is one. Empty for an empty user agent (WebKit's own).
std::string composeUserAgent(std::string_view user_agent, std::string_view suffix);

// The print information of a PDF job, in points.
struct paperSetup {
  NSSize paper;
  std::uint64_t orientation = 0;  // 0 portrait, 1 landscape
  double top = 0, right = 0, bottom = 0, left = 0;
};
paperSetup paperFor(const platform::PDFOptions& o);

// Adds one request header under the canonical MIME form of its key; keys
// that become equal collect their values in the order added.
void addRequestHeader(platform::Header& h, std::string_view key, std::string value);
// The fields of a response: one per name, its values joined with ", ".
std::vector<std::pair<std::string, std::string>> responseFields(const platform::Header& h);
// The first Content-Disposition value of a response, "" without one.
std::string dispositionOf(const platform::Header& h);

// The Content-Disposition of each URL the scheme handler answered. It is
// cleared when it holds more than 64 entries and another is to be stored.
class dispositionTable {
 public:
  static constexpr std::size_t kLimit = 64;
  void store(const std::string& url, std::string disposition);
  const std::string* find(const std::string& url) const;
  std::size_t size() const { return m_.size(); }

 private:
  std::unordered_map<std::string, std::string> m_;
};

// The number of a new print job: from count + 1 upwards, the first one
// `used` refuses.
uintptr_t jobNumber(std::size_t count, const std::function<bool(uintptr_t)>& used);

// Placement geometry. The clip's frame in the container (bottom-left
// origin, `height` high) and the web view's frame in the flipped clip.
NSRect clipFrame(const platform::RectF& clip, double height);
NSRect webFrame(const platform::RectF& frame, const platform::RectF& clip);
// Whether `clips` already lie in that relative order among `subviews`
// (back to front); fewer than two always do.
bool inStackOrder(std::span<const Handle> subviews, std::span<const Handle> clips);
// The index of the placement shown at (x, y): from last to first, the
// first that holds the point (in its clip, under no cover) and whose web
// view `live` accepts.
std::optional<std::size_t> placementAt(std::span<const platform::WebViewPlacement> placed, double x, double y,
                                       const std::function<bool(platform::WebView*)>& live);

}  // namespace velk::darwin
