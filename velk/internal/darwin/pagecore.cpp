/*
 * Implements the decisions behind page web views that need no native object. These are turning a
 * WebKit navigation action into a platform::Navigation while consuming the pending address of the
 * program's own load, spotting the load WebKit starts for a dropped file, and small string and
 * header helpers. The rest are PDF paper in points, a size-capped table of dispositions, print-job
 * numbering, and the geometry used to place and hit-test web views in a surface. Each function
 * depends only on its arguments, apart from `own` and the table's map, which they update.
 */
#include "velk/internal/darwin/pagecore.h"

#include <algorithm>

#include "base/strings.h"
#include "base/url.h"
#include "velk/internal/nativecore/address.h"
#include "velk/internal/http/http.h"

namespace velk::darwin {

platform::Navigation navigationFor(const navigationAction& a, std::optional<std::string>& own,
                                   const nativecore::AllowedAddresses& allowed) {
  platform::Navigation n;
  n.URL = a.url;
  // A navigation with no target frame never counts as the main frame's.
  n.IsMainFrame = a.hasTargetFrame && a.targetIsMain;
  n.UserInitiated = a.type == kNavigationLink || a.type == kNavigationForm;
  // History moves and reloads are Unasked only to an address already allowed, so a reload that
  // redirects elsewhere is still asked.
  n.Unasked = (a.type == kNavigationBackForward || a.type == kNavigationReload) && allowed.Has(a.url);
  n.Reload = a.type == kNavigationReload;
  n.SourceOrigin = a.sourceOrigin;
  if (n.IsMainFrame && own && a.type == kNavigationOther && nativecore::sameAddress(*own, a.url)) {
    own.reset();
    n.Unasked = true;
  }
  return n;
}

bool isDropNavigation(const navigationAction& a, const std::vector<std::string>& dropped,
                      const std::optional<std::string>& own) {
  // Any drop check needs a non-empty drop and a main-frame navigation of type other; anything else
  // returns false before the URL is parsed.
  if (dropped.empty() || !a.hasTargetFrame || !a.targetIsMain || a.type != kNavigationOther) return false;
  if (own && nativecore::sameAddress(*own, a.url)) return false;
  auto parsed = base::ParseURL(a.url);
  if (!parsed || parsed->Scheme != "file") return false;
  return std::ranges::find(dropped, parsed->Path) != dropped.end();
}

bool isAttachment(std::string_view disposition) {
  return base::ToLower(base::TrimSpace(disposition)).starts_with("attachment");
}

std::string securityOrigin(std::string_view protocol, std::string_view host, std::int64_t port) {
  std::string out = std::string(protocol) + "://" + std::string(host);
  if (port != 0) out += ":" + std::to_string(port);
  return out;
}

std::vector<std::string> mediaKinds(std::int64_t capture_type) {
  switch (capture_type) {
    case 0: return {"camera"};
    case 1: return {"microphone"};
    case 2: return {"camera", "microphone"};
    default: return {};
  }
}

std::string composeUserAgent(std::string_view user_agent, std::string_view suffix) {
  if (user_agent.empty()) return {};
  std::string out(user_agent);
  if (!suffix.empty()) {
    out += ' ';
    out += suffix;
  }
  return out;
}

paperSetup paperFor(const platform::PDFOptions& o) {
  paperSetup p;
  // Each size is multiplied by 72, so a width of 8.5 gives 612 points and a height of 11 gives
  // 792.
  p.paper = {72 * o.PageWidth, 72 * o.PageHeight};
  // Landscape swaps the sheet's sides as well as setting orientation 1.
  if (o.Landscape) std::swap(p.paper.Width, p.paper.Height);
  p.orientation = o.Landscape ? 1 : 0;
  p.top = 72 * o.MarginTop;
  p.right = 72 * o.MarginRight;
  p.bottom = 72 * o.MarginBottom;
  p.left = 72 * o.MarginLeft;
  return p;
}

void addRequestHeader(platform::Header& h, std::string_view key, std::string value) {
  // Keys that canonicalise alike share one entry, so "content-type" and "Content-Type" collect
  // under "Content-Type"; a key such as "bad key" is kept unchanged.
  h[http::CanonicalHeaderKey(key)].push_back(std::move(value));
}

std::vector<std::pair<std::string, std::string>> responseFields(const platform::Header& h) {
  std::vector<std::pair<std::string, std::string>> out;
  out.reserve(h.size());
  for (const auto& [name, values] : h) {
    std::string joined;
    for (std::size_t i = 0; i < values.size(); ++i) {
      if (i > 0) joined += ", ";
      joined += values[i];
    }
    out.emplace_back(name, std::move(joined));
  }
  return out;
}

std::string dispositionOf(const platform::Header& h) {
  auto it = h.find("Content-Disposition");
  // A name present with no values is treated like a missing header.
  if (it == h.end() || it->second.empty()) return {};
  return it->second.front();
}

void dispositionTable::store(const std::string& url, std::string disposition) {
  // Clearing happens only when the map already exceeds kLimit, so it grows to 65 entries and the
  // 66th store leaves just that one.
  if (m_.size() > kLimit) m_.clear();
  m_[url] = std::move(disposition);
}

const std::string* dispositionTable::find(const std::string& url) const {
  auto it = m_.find(url);
  return it == m_.end() ? nullptr : &it->second;
}

uintptr_t jobNumber(std::size_t count, const std::function<bool(uintptr_t)>& used) {
  // With jobs 2 and 3 running, count 2 starts at 3, which is used, so 4 is returned; with only 3
  // running, count 1 gives 2.
  uintptr_t n = count + 1;
  while (used(n)) ++n;
  return n;
}

NSRect clipFrame(const platform::RectF& clip, double height) {
  // Flips Y to a bottom-left origin: a clip at y 20, 200 high, in a container 600 high lands at
  // 600 - 20 - 200 = 380.
  return {{clip.X, height - clip.Y - clip.H}, {clip.W, clip.H}};
}

NSRect webFrame(const platform::RectF& frame, const platform::RectF& clip) {
  // The web view's frame is made relative to its clip, so a frame at 0,0 in a clip at 10,20 sits
  // at -10,-20.
  return {{frame.X - clip.X, frame.Y - clip.Y}, {frame.W, frame.H}};
}

bool inStackOrder(std::span<const Handle> subviews, std::span<const Handle> clips) {
  if (clips.size() < 2) return true;
  std::size_t next = 0;
  // A subsequence test: `next` advances only on the next expected clip, so other subviews between
  // clips are ignored.
  for (Handle v : subviews) {
    if (next < clips.size() && v == clips[next]) ++next;
  }
  return next == clips.size();
}

std::optional<std::size_t> placementAt(std::span<const platform::WebViewPlacement> placed, double x, double y,
                                       const std::function<bool(platform::WebView*)>& live) {
  // Walks from the last placement, the frontmost, down; `i-- > 0` tests before decrementing, so
  // the unsigned index never wraps.
  for (std::size_t i = placed.size(); i-- > 0;) {
    if (placed[i].At(x, y) && live(placed[i].WebView)) return i;
  }
  return std::nullopt;
}

}  // namespace velk::darwin
