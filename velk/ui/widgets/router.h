// In-app navigation between pages addressed by path-like locations
// (/projects/42/settings?tab=usage): a bounded history with push, replace,
// back, forward and go; path patterns with named parameters; nested layouts
// that keep their page while only what lies below them changes; page
// changes that slide or cross-fade; nearby history pages kept alive so that
// going back restores scroll positions and inputs; focus moved to the new
// page or its title announced; the Back and Forward keys.
//
//   ui::Router router;  // kept by the application across frames
//   router.View(c, [&](ui::Route& r) {
//     if (r.Match("/users/{id}")) {
//       r.Title("User");
//       ui::Text(c, r.Param("id"));
//     } else if (r.Match("/settings/{rest...}")) {
//       r.View(c, [&](ui::Route& inner) { ... });  // below the settings layout
//     }
//   });
//   router.Push("/users/7");
//
// Everything here runs on the window's main thread.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/ui/ui.h"

namespace velk::ui {

// How page changes are animated.
using Transition = std::uint8_t;
inline constexpr Transition TransitionAuto = 0;  // slide by direction; cross-fade without one or with reduced motion
inline constexpr Transition TransitionFade = 1;  // always cross-fade
inline constexpr Transition TransitionNone = 2;  // no animation

// One history entry.
struct routeEntry {
  std::string loc;                    // absolute path, then "?" and the raw query when there is one
  std::vector<std::uint64_t> pages;   // page number shown at each nesting level; 0 not drawn yet
  std::vector<std::int64_t> layouts;  // leading segments each level's layout consumed; −1 unknown
  std::string title;                  // set with Route::Title while the page is built
  std::uint64_t focus = 0;            // the element focused inside the page when it was left
};

// The animation state of one nesting level (router.cpp).
struct routeView;

class Router;

// One page being built: the location's segments below the outer levels,
// matched against patterns.
class Route {
 public:
  // Matches this level's segments against a pattern of literal segments,
  // "{name}" (any one segment) and a last "{name...}" (the remaining
  // segments, zero or more). Parameters are recorded only on success.
  // A "{name...}" that does not end the pattern stops the process.
  bool Match(std::string_view pattern);
  // The named parameter of this level (last first), then of the outer
  // levels; "" for none.
  std::string Param(std::string_view name) const;
  // The first value of a query parameter of the location, "" for none.
  std::string Query(std::string_view key) const;
  // Sets the page's title: its accessible label and what is announced.
  void Title(std::string_view title);
  // "/" followed by this level's segments.
  std::string Path() const;
  // Builds the part of the location below the layout whose pattern matched
  // with a "{name...}" parameter (stops the process without one) and
  // returns its container.
  Element View(Context& c, const std::function<void(Route&)>& fn, Here at = Here::current());
  // This level's page element, the zero Element outside the pass that made it.
  Element Page() const { return page_; }

 private:
  friend class Router;
  bool matchSlow(std::string_view pattern);
  Router* router_ = nullptr;
  std::shared_ptr<routeEntry> entry_;
  Element page_;
  std::int64_t level_ = 0;
  std::vector<std::string> segments_;  // decoded
  std::int64_t offset_ = 0;            // segments the outer levels consumed
  std::vector<std::pair<std::string, std::string>> params_, base_;
  std::int64_t rest_ = -1;             // where a matched "{name...}" began
};

// A window's routed area and its history. The application owns it and keeps
// it across frames; it refers to the window that built it last weakly, so a
// router outliving its window does nothing. The embedded Handle is bound to
// the routed area's container in every pass (focus it, ask for its bounds).
class Router : public Handle {
 public:
  Router();
  ~Router();
  Router(const Router&) = delete;
  Router& operator=(const Router&) = delete;

  ui::Transition Transition = TransitionAuto;
  // Replaces the default page animation (250 ms EaseOut for a slide,
  // 150 ms EaseOut for a cross-fade).
  std::optional<ui::Animation> Animation;

  // Navigation. A location is resolved against the current one (RFC 3986):
  // "settings" next to /projects/42 is /projects/settings; the path is
  // cleaned; scheme, host and fragment are dropped; text that does not
  // parse changes nothing. Calls made while a frame is built take effect in
  // another pass of that frame, others ask the window for a frame.
  void Push(std::string_view location);
  void Replace(std::string_view location);
  void Back() { Go(-1); }
  void Forward() { Go(1); }
  void Go(std::int64_t n);
  bool CanGoBack();
  bool CanGoForward();
  // The current location, its path, a query parameter ("" when absent or
  // unparsable) and its title.
  std::string Location();
  std::string Path();
  std::string Query(std::string_view key);
  std::string Title();

  // Builds the routed area: fn builds the current page; returns the area's
  // container, the zero Element outside a frame.
  Element View(Context& c, const std::function<void(Route&)>& fn, Here at = Here::current());

  // The history and the current index, for tests and diagnostics.
  std::size_t Entries() const { return entries_.size(); }
  std::int64_t At() const { return at_; }

 private:
  friend class Route;
  struct Impl;
  using Page = std::function<void(Route&)>;
  routeEntry& current();
  std::optional<std::string> resolve(std::string_view text);
  void changed();

  std::deque<std::shared_ptr<routeEntry>> entries_;  // at most 100
  std::int64_t at_ = 0;
  std::uint64_t pages_ = 0;  // the last page number drawn
  std::weak_ptr<detail::Core> core_;
  ui::Services services_;
  std::unique_ptr<routeView> view_;
};

// Whether text is a URL reference without scheme, host or opaque part: a
// location for Router::Push rather than a URL to open.
bool isPath(std::string_view text);

}  // namespace velk::ui
