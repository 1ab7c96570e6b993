// The router: locations and their resolution, the bounded history, pattern
// matching, and the routed area's build: one container per nesting level,
// the page of the current entry keyed by its page number, the animated
// change between pages, nearby history pages kept, focus and announcements,
// and the Back and Forward keys.
#include "velk/ui/widgets/router.h"

#include <algorithm>
#include <cmath>
#include <cstring>

#include "base/filepath.h"
#include "base/url.h"
#include "velk/ui/widgets/base.h"
#include "velk/ui/core/binding.h"
#include "velk/ui/widgets/controls.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/motion/motion.h"

namespace velk::ui {

using detail::Engine;
using detail::Node;
using detail::State;

namespace {

// History bound: Push drops entries from the front of the deque once it holds more than this, so
// with at_ moved to the last entry at most 100 remain.
constexpr std::size_t kMaxEntries = 100;
// At most this many history pages per nesting level are marked kept by one call to keep, not
// counting the current and leaving pages.
constexpr int kKeptPages = 10;
// Caps the walk up the focused element's state parents in show, so a long or cyclic parent chain
// ends after 1024 steps.
constexpr int kFocusWalk = 1024;
// A state id that show treats like the routed container itself: focus below it counts as inside
// the routed area.
constexpr std::uint64_t kOverlayID = 0x56D6D2F80FBDE250ull;
// Node flag bits: kPageRoot marks every page container, kExitGhost a page built only for its exit
// animation, kNoTabStop the current page, which is focusable but skipped by Tab.
constexpr std::uint32_t kExitGhost = 0x8000000, kPageRoot = 0x10000000, kNoTabStop = 0x20000000;
constexpr Role kPageRole = 2;  // a group

// The parts of a path between slashes, leading and trailing slashes
// trimmed; none for an empty remainder.
template <class F>
void eachPart(std::string_view p, F&& f) {
  while (!p.empty() && p.front() == '/') p.remove_prefix(1);
  while (!p.empty() && p.back() == '/') p.remove_suffix(1);
  // An empty path or one of slashes only, such as "/" or "//", calls f never.
  if (p.empty()) return;
  // Each part goes to f until f returns false; empty middle parts are passed too, e.g. "/a//b/"
  // gives "a", "" and "b".
  while (true) {
    size_t slash = p.find('/');
    // substr with npos yields the whole remainder as the last part.
    if (!f(p.substr(0, slash))) return;
    if (slash == std::string_view::npos) return;
    p.remove_prefix(slash + 1);
  }
}

// The path of a location: everything before the query.
std::string_view pathOf(std::string_view loc) { return loc.substr(0, loc.find('?')); }

// The decoded segments of a location: its escaped path split at slashes,
// each segment unescaped (kept as written when it does not unescape), so
// that an escaped slash stays inside its segment.
std::vector<std::string> segmentsOf(std::string_view loc) {
  // A location that does not parse yields no segments, which matches only an empty pattern.
  std::vector<std::string> out;
  base::Result<base::URL> u = base::ParseURL(loc);
  if (!u) return out;
  std::string escaped = u->EscapedPath();
  eachPart(escaped, [&](std::string_view part) {
    base::Result<std::string> s = base::PathUnescape(part);
    out.push_back(s ? std::move(*s) : std::string(part));
    return true;
  });
  return out;
}

// "" when the location does not parse; otherwise the URL library's lookup of key in the query.
std::string queryOf(std::string_view loc, std::string_view key) {
  base::Result<base::URL> u = base::ParseURL(loc);
  return u ? u->Query().Get(key) : std::string();
}

// A "{name}" pattern segment's name (dots included), or none.
std::optional<std::string_view> paramName(std::string_view part) {
  // "{}" yields an empty name; "{id...}" yields "id...", which compile and matchSlow treat as a
  // rest parameter.
  if (part.size() < 2 || part.front() != '{' || part.back() != '}') return std::nullopt;
  return part.substr(1, part.size() - 2);
}

}  // namespace

// The animation state of one nesting level.
struct routeView {
  // shown is the entry this level last drew; leaving is the entry animating out, set by show and
  // dropped by build when the progress channel stops.
  std::shared_ptr<routeEntry> shown, leaving;
  // Set by show from comparing the old and new segments below this level.
  int dir = 0;  // +1 forward, −1 back, 0 cross-fade
  // Stamped by show when the page changes.
  base::Time start;
  // One-shot flags set by show and cleared by build after it has moved focus or queued the title.
  bool focusing = false, announcing = false;
  // Driven from 0 to 1 by show; build reads it as the slide or fade fraction.
  detail::channel progress;
};

// ---- Locations and history -------------------------------------------------

Router::Router() : view_(std::make_unique<routeView>()) {}
Router::~Router() = default;

// Creates the root entry "/" lazily, so every method that calls this first can index entries_ with
// at_.
routeEntry& Router::current() {
  if (entries_.empty()) {
    auto root = std::make_shared<routeEntry>();
    root->loc = "/";
    entries_.push_back(std::move(root));
    at_ = 0;
  }
  return *entries_[static_cast<std::size_t>(at_)];
}

// Parses text as a reference and resolves it against the current location, falling back to "/"
// when that does not parse.
std::optional<std::string> Router::resolve(std::string_view text) {
  base::Result<base::URL> ref = base::ParseURL(text);
  if (!ref) return std::nullopt;
  base::Result<base::URL> base = base::ParseURL(current().loc);
  if (!base) base = base::ParseURL("/");
  // E.g. current "/projects/42" and text "../a/./b" resolve to "/a/b"; prefixing "/" before Clean
  // keeps the result absolute.
  base::URL u = base->ResolveReference(*ref);
  // The raw path is kept: an escaped slash survives while it still encodes
  // the cleaned path.
  u.Path = base::filepath::Clean("/" + u.Path);
  std::string loc = u.EscapedPath();
  // Only the escaped path and raw query are assembled, so scheme, host and fragment never reach
  // the location; an empty query leaves no "?".
  if (!u.RawQuery.empty()) loc += '?', loc += u.RawQuery;
  return loc;
}

// Static helpers with access to Router's and Route's private state.
struct Router::Impl {
  // The levels the new entry shares with the current one: all of them for
  // the same path, else those whose layout consumed a prefix both paths
  // have.
  static void share(const routeEntry& cur, routeEntry& next) {
    // Only the query differs: every level keeps its page number, so the whole page tree keeps its
    // keys and is rebuilt with the new query.
    if (pathOf(cur.loc) == pathOf(next.loc)) {
      next.pages = cur.pages, next.layouts = cur.layouts;
      return;
    }
    std::size_t i = 0;
    // The first level never drew or never recorded a layout, so no level can be proven shared.
    if (cur.pages.empty() || cur.layouts.empty() || cur.layouts[0] < 0) {
      next.pages.clear(), next.layouts.clear();  // no layout to share: nothing to decode
      return;
    }
    std::vector<std::string> a = segmentsOf(cur.loc), b = segmentsOf(next.loc);
    // layouts[i] counts absolute leading segments; e.g. pages [5,6], layouts [1],
    // "/settings/profile" to "/settings/billing": level 0 matches on "settings", the loop ends at
    // layouts.size(), and next gets pages [5] and layouts [1].
    for (; i < cur.pages.size() && i < cur.layouts.size(); ++i) {
      const std::int64_t n = cur.layouts[i];
      if (cur.pages[i] == 0 || n < 0) break;
      const auto un = static_cast<std::size_t>(n);
      // The size checks come first so std::equal never reads past either segment list.
      if (un > a.size() || un > b.size() || !std::equal(a.begin(), a.begin() + n, b.begin())) break;
    }
    next.pages.assign(cur.pages.begin(), cur.pages.begin() + static_cast<std::ptrdiff_t>(i));
    next.layouts.assign(cur.layouts.begin(), cur.layouts.begin() + static_cast<std::ptrdiff_t>(i));
  }

  // Returns the entry's page number at a level, assigning a fresh one on first use; entries with
  // equal numbers share the page's key and so its nodes and state.
  static std::uint64_t ensurePage(Router& r, routeEntry& entry, std::int64_t level) {
    const auto l = static_cast<std::size_t>(level);
    // Gaps below the level are filled with 0, meaning not drawn yet.
    if (entry.pages.size() <= l) entry.pages.resize(l + 1, 0);
    // Pre-increment makes the first number 1, keeping 0 free for "not drawn"; numbers are never
    // reused since pages_ only grows.
    if (entry.pages[l] == 0) entry.pages[l] = ++r.pages_;
    return entry.pages[l];
  }

  // Null when the window's core is gone or its engine is closed, so a router outliving its window
  // only invalidates its services.
  static Engine* engine(const Router& r) {
    std::shared_ptr<detail::Core> core = r.core_.lock();
    Engine* e = core ? core->engine : nullptr;
    return e && !e->closed() ? e : nullptr;
  }

  static void container(Node& n) {
    detail::ops::Grow(n, 1);
    // A basis already set (u nonzero) is left as it is.
    if (n.basis.u == 0) detail::ops::BasisPercent(n, 0);
    n.self = AlignStretch;
    // Zero minimums let the routed area shrink below its pages' content size.
    detail::ops::MinWidth(n, 0), detail::ops::MinHeight(n, 0);
    n.widget = "Router";
  }

  static void build(Router& r, Engine& e, Node& box, routeView& v, Route* parent, const Page& fn);
  static void show(Router& r, Engine& e, Node& box, routeView& v, Route* parent, const std::shared_ptr<routeEntry>& entry);
  static Node* page(Router& r, Engine& e, Route* parent, const std::shared_ptr<routeEntry>& entry, const Page& fn,
                    bool leaving, const Here& at);
  static void keep(Router& r, Engine& e, Node& box, const routeView& v, std::int64_t level, const routeEntry& entry);
  static void focusPage(Engine& e, Node& page, const routeEntry& entry);
};

void Router::changed() {
  Engine* e = Impl::engine(*this);
  // Inside a frame the engine is asked to run the view again; outside one, the services saved by
  // the last View request a frame.
  if (e && e->inFrame()) {
    e->consume();  // the view runs again in this frame
    return;
  }
  services_.Invalidate();
}

void Router::Push(std::string_view location) {
  routeEntry& cur = current();
  std::optional<std::string> loc = resolve(location);
  // Text that does not parse, or resolves to the current location, adds no entry and asks for no
  // frame.
  if (!loc || *loc == cur.loc) return;
  auto next = std::make_shared<routeEntry>();
  next->loc = std::move(*loc);
  Impl::share(cur, *next);
  // Forward history is discarded: entries [A,B,C] at at_=0 pushing D become [A,D] with at_=1.
  entries_.resize(static_cast<std::size_t>(at_) + 1);
  entries_.push_back(std::move(next));
  while (entries_.size() > kMaxEntries) entries_.pop_front();
  at_ = static_cast<std::int64_t>(entries_.size()) - 1;
  changed();
}

void Router::Replace(std::string_view location) {
  routeEntry& cur = current();
  std::optional<std::string> loc = resolve(location);
  if (!loc || *loc == cur.loc) return;
  auto next = std::make_shared<routeEntry>();
  next->loc = std::move(*loc);
  Impl::share(cur, *next);
  // The title carries over only when the path is unchanged, i.e. a query-only change.
  if (pathOf(next->loc) == pathOf(cur.loc)) next->title = cur.title;
  // Forward entries stay; only the current slot is overwritten.
  entries_[static_cast<std::size_t>(at_)] = std::move(next);
  changed();
}

void Router::Go(std::int64_t n) {
  // Ensures at least one entry, so last is at least 0.
  current();
  const auto last = static_cast<std::int64_t>(entries_.size()) - 1;
  // Saturating: a step far out of range stops at the ends.
  std::int64_t to = n < 0 ? (n < -at_ ? 0 : at_ + n) : (n > last - at_ ? last : at_ + n);
  // A zero step, or a step past an end already reached, asks for no frame.
  if (to == at_) return;
  at_ = to;
  changed();
}

// The comma operator creates the root entry before at_ is read.
bool Router::CanGoBack() { return current(), at_ > 0; }
bool Router::CanGoForward() { return current(), at_ < static_cast<std::int64_t>(entries_.size()) - 1; }
std::string Router::Location() { return current().loc; }
// The decoded path, "" when the location does not parse.
std::string Router::Path() {
  base::Result<base::URL> u = base::ParseURL(current().loc);
  return u ? u->Path : std::string();
}
std::string Router::Query(std::string_view key) { return queryOf(current().loc, key); }
std::string Router::Title() { return current().title; }

bool isPath(std::string_view text) {
  base::Result<base::URL> u = base::ParseURL(text);
  // "settings" or "/a?b=1" qualify; anything carrying a scheme or host does not.
  return u && u->Scheme.empty() && u->Host.empty() && u->Opaque.empty();
}

// ---- Matching ------------------------------------------------------------------

namespace {

// A pattern split into its segments once: pages match the same literal
// patterns in every pass, so the split is kept in a small per-thread table
// of fixed records (nothing is allocated for it).
struct compiledPattern {
  // Longer patterns, or ones with more parts, fall back to matchSlow.
  static constexpr std::size_t kMaxText = 256, kMaxParts = 32;
  enum Kind : std::uint8_t { kLiteral, kParam, kRest };
  struct Part {
    // The part's offset and length within text, not including slashes.
    std::uint16_t at = 0, len = 0;  // the segment within the text
    Kind kind = kLiteral;
  };
  // Pointer identity of the pattern text last compiled here; null while the slot holds no usable
  // compile.
  const char* data = nullptr;  // where the text was last seen
  std::uint16_t size = 0, nparts = 0;
  // Any rest part lifts the rule that part and segment counts must agree.
  bool rest = false;  // a "{name...}" part, anywhere
  char text[kMaxText];
  Part parts[kMaxParts];

  bool is(std::string_view p) const {
    // Needs the same address, size and bytes: the same literal from the same call hits, the same
    // text elsewhere misses, and changed bytes at a reused address also miss.
    return data == p.data() && size == p.size() && std::memcmp(text, p.data(), p.size()) == 0;
  }
  // False when the pattern is too long or has too many parts to keep.
  bool compile(std::string_view p) {
    // Cleared first, so a compile that fails leaves the slot matching nothing.
    data = nullptr, nparts = 0, rest = false;
    if (p.size() > kMaxText) return false;
    std::memcpy(text, p.data(), p.size());
    size = static_cast<std::uint16_t>(p.size());
    bool fits = true;
    // Parts are split from the copy, so their offsets into text remain valid after the caller's
    // string goes away.
    eachPart(std::string_view(text, size), [&](std::string_view part) {
      // The thirty-third part sets fits to false, and returning false also stops eachPart.
      if (nparts == kMaxParts) return fits = false;
      Part& x = parts[nparts++];
      x.at = static_cast<std::uint16_t>(part.data() - text), x.len = static_cast<std::uint16_t>(part.size());
      std::optional<std::string_view> name = paramName(part);
      // "{rest...}" is kRest, "{id}" kParam, anything else a literal compared byte for byte.
      x.kind = !name ? kLiteral : name->ends_with("...") ? kRest : kParam;
      rest = rest || x.kind == kRest;
      return true;
    });
    if (fits) data = p.data();
    return fits;
  }
  std::string_view part(std::size_t i) const { return {text + parts[i].at, parts[i].len}; }
};

// A direct-mapped cache of 16 slots per thread, indexed by a hash of the text's address and size;
// a colliding pattern evicts the previous one and is compiled again.
const compiledPattern* compiled(std::string_view pattern) {
  thread_local compiledPattern table[16];
  const auto h = reinterpret_cast<std::uintptr_t>(pattern.data()) ^ (pattern.size() * 0x9E3779B97F4A7C15ull);
  // Mixes two shifted copies of the hash and keeps 4 bits for the slot.
  compiledPattern& c = table[static_cast<std::size_t>((h >> 4) ^ (h >> 12)) & 15];
  if (c.is(pattern)) return &c;
  return c.compile(pattern) ? &c : nullptr;
}

}  // namespace

// Two passes over the compiled parts: the first decides the match, the second writes parameters.
bool Route::Match(std::string_view pattern) {
  const compiledPattern* cp = compiled(pattern);
  if (!cp) return matchSlow(pattern);
  const std::size_t nseg = segments_.size(), nparts = cp->nparts;
  // Without a rest parameter the counts must agree.
  if (!cp->rest && nparts != nseg) return false;
  // Compare first, recording nothing, so that a failed match allocates
  // nothing and leaves the parameters as they were.
  std::size_t i = 0;
  std::int64_t rest = -1;
  for (std::size_t k = 0; k < nparts; ++k) {
    const compiledPattern::Part& x = cp->parts[k];
    if (x.kind == compiledPattern::kRest) {
      // Misusef stops the process, so a rest part always ends the parts compared.
      if (k + 1 != nparts) base::Misusef("ui: {} does not end the pattern {}", cp->part(k), pattern);
      // Where the rest begins, relative to this level; it may equal nseg, so "/settings/{tab...}"
      // matches ["settings"] with an empty rest.
      rest = static_cast<std::int64_t>(std::min(i, nseg));
      break;
    }
    // A literal or "{name}" with no segment left fails.
    if (i >= nseg) return false;
    if (x.kind == compiledPattern::kLiteral) {
      const std::string& seg = segments_[i];
      if (seg.size() != x.len || std::memcmp(seg.data(), cp->text + x.at, x.len) != 0) return false;
    }
    ++i;
  }
  // Without a rest part every segment must have been consumed.
  if (rest < 0 && i != nseg) return false;
  // The parameters, written over the strings of the last match.
  std::size_t n = 0;
  // Reuses params_ slots by position, so repeated matches of one pattern reallocate nothing.
  auto param = [&](std::string_view name) -> std::string& {
    if (n == params_.size()) params_.emplace_back();
    auto& [key, value] = params_[n++];
    if (key != name) key.assign(name);  // a page matches the same pattern in every pass
    return value;
  };
  i = 0;
  for (std::size_t k = 0; k < nparts; ++k) {
    const compiledPattern::Part& x = cp->parts[k];
    // The name between the braces; only used for parameter parts.
    const std::string_view name(cp->text + x.at + 1, x.len - 2u);
    if (x.kind == compiledPattern::kRest) {
      // The rest's name drops the "..."; segments ["settings","a","b"] with "/settings/{tab...}"
      // and rest 1 give tab "a/b".
      std::string& joined = param(name.substr(0, name.size() - 3));
      joined.clear();
      for (auto s = static_cast<std::size_t>(rest); s < nseg; ++s) {
        if (s > static_cast<std::size_t>(rest)) joined += '/';
        joined += segments_[s];
      }
      break;
    }
    if (x.kind == compiledPattern::kParam) {
      std::string& value = param(name);
      if (value != segments_[i]) value.assign(segments_[i]);
    }
    ++i;
  }
  // Drops slots left over from an earlier match that recorded more parameters.
  params_.resize(n);
  // Relative to this level; Route::View adds offset_ to record the absolute count.
  rest_ = rest;
  return true;
}

bool Route::matchSlow(std::string_view pattern) {
  // The same as Match, for patterns too long to keep.
  std::size_t i = 0;
  std::int64_t rest = -1;
  std::string_view rest_part;
  bool ok = true;
  eachPart(pattern, [&](std::string_view part) {
    // Reached only on a part after the rest part, which stops the process.
    if (rest >= 0) base::Misusef("ui: {} does not end the pattern {}", rest_part, pattern);
    if (std::optional<std::string_view> name = paramName(part)) {
      if (name->ends_with("...")) {
        rest = static_cast<std::int64_t>(std::min(i, segments_.size()));
        rest_part = part;
        // Keeps walking so any part after the rest is caught as misuse.
        return true;  // on, to find a segment after it
      }
      if (i >= segments_.size()) return ok = false;
    } else if (i >= segments_.size() || segments_[i] != part) {
      return ok = false;
    }
    ++i;
    return true;
  });
  // A failed match returns before params_ is cleared, so earlier parameters survive.
  if (!ok || (rest < 0 && i != segments_.size())) return false;
  params_.clear();
  i = 0;
  eachPart(pattern, [&](std::string_view part) {
    std::optional<std::string_view> name = paramName(part);
    if (name && name->ends_with("...")) {
      std::string joined;
      for (auto k = static_cast<std::size_t>(rest); k < segments_.size(); ++k) {
        if (k > static_cast<std::size_t>(rest)) joined += '/';
        joined += segments_[k];
      }
      params_.emplace_back(std::string(name->substr(0, name->size() - 3)), std::move(joined));
      // Returning false ends the walk at the rest part.
      return false;
    }
    if (name) params_.emplace_back(std::string(*name), segments_[i]);
    ++i;
    return true;
  });
  rest_ = rest;
  return true;
}

std::string Route::Param(std::string_view name) const {
  // Searched from the end, so a later duplicate name wins; this level's parameters precede the
  // outer ones.
  for (auto it = params_.rbegin(); it != params_.rend(); ++it)
    if (it->first == name) return it->second;
  // base_ holds outer levels outermost first, so reverse search finds the nearest outer level
  // first.
  for (auto it = base_.rbegin(); it != base_.rend(); ++it)
    if (it->first == name) return it->second;
  return {};
}

// "" for a Route not built by a router, which has no entry.
std::string Route::Query(std::string_view key) const { return entry_ ? queryOf(entry_->loc, key) : std::string(); }

void Route::Title(std::string_view title) {
  // Stored on the history entry, so Router::Title and the page label set after fn see it.
  if (entry_) entry_->title = title;
}

std::string Route::Path() const {
  // Joins decoded segments, so an escaped slash reappears as a plain one: ["a/b"] gives "/a/b".
  std::string p = "/";
  for (std::size_t i = 0; i < segments_.size(); ++i) {
    if (i > 0) p += '/';
    p += segments_[i];
  }
  return p;
}

// ---- Building --------------------------------------------------------------------

Element Router::View(Context& c, const std::function<void(Route&)>& fn, Here at) {
  Engine* e = detail::engineOf(c);
  // Outside a frame there is no engine, and nothing is built or bound.
  if (!e) return {};
  // Paired with detail::endBuild below.
  ++e->binds.building;
  Node* box = e->newElement(detail::kBox, at);
  Impl::container(*box);
  Element el = e->handle(*box);
  el.Bind(*this);
  // Kept weakly for changed; the services let changed ask for a frame between passes.
  core_ = e->core();
  services_ = c.Services();
  // Back and Forward: the container's shortcuts while focus is inside it;
  // the first router of the pass also answers them window-wide.
  const bool first = e->routers++ == 0;
  auto pressed = [&](Key plain, Key bracket) {
    // Each Shortcut call runs before the || test, so both the plain key and Super with the bracket
    // are registered every pass.
    bool hit = detail::ops::Shortcut(*box, 0, plain);
    hit = detail::ops::Shortcut(*box, ModSuper, bracket) || hit;
    if (!hit && first) {
      hit = c.Shortcut(0, plain);
      hit = c.Shortcut(ModSuper, bracket) || hit;
    }
    return hit;
  };
  // Go runs before build, so the page built in this pass already reflects the key.
  if (pressed(KeyBack, KeyLeftBracket)) Go(-1);
  if (pressed(KeyForward, KeyRightBracket)) Go(1);
  Impl::build(*this, *e, *box, *view_, nullptr, fn);
  detail::endBuild(*e);
  return el;
}

Element Route::View(Context& c, const std::function<void(Route&)>& fn, Here at) {
  // Misuse stops the process when the last match had no rest parameter.
  if (rest_ < 0) base::Misuse("ui: Route.View with no {name...} in the pattern matched");
  Engine* e = detail::engineOf(c);
  if (!e || !router_ || !entry_) return {};
  const auto l = static_cast<std::size_t>(level_);
  if (entry_->layouts.size() <= l) entry_->layouts.resize(l + 1, -1);
  // The absolute count of segments this layout consumed, read by share; e.g. offset_ 0 and
  // "/settings/{rest...}" matched at rest 1 record 1.
  entry_->layouts[l] = offset_ + rest_;
  ++e->binds.building;
  Node* box = e->newElement(detail::kBox, at);
  Router::Impl::container(*box);
  // Each nested container keeps its own animation state across passes; the top level uses the
  // router's view_.
  routeView& v = detail::coreLocal<routeView>(*box, "view", [] { return routeView{}; });
  Router::Impl::build(*router_, *e, *box, v, this, fn);
  detail::endBuild(*e);
  return e->handle(*box);
}

void Router::Impl::build(Router& r, Engine& e, Node& box, routeView& v, Route* parent, const Page& fn) {
  r.current();
  const std::int64_t level = parent ? parent->level_ + 1 : 0;
  // A nested level follows its parent's entry, which is the leaving entry while the outer level
  // animates out.
  std::shared_ptr<routeEntry> entry = parent ? parent->entry_ : r.entries_[static_cast<std::size_t>(r.at_)];
  // The first build adopts the entry without animating.
  if (!v.shown) {
    v.shown = entry;
  } else {
    // Page numbers, not entries, are compared: two entries sharing this level's number change
    // nothing visible here.
    const std::uint64_t was = ensurePage(r, *v.shown, level), now = ensurePage(r, *entry, level);
    if (was != now) {
      show(r, e, box, v, parent, entry);
    } else {
      v.shown = entry;
    }
  }
  // 1 stands for no animation in progress.
  float progress = 1;
  if (v.leaving) {
    v.progress.advance(e.now);
    // Frames keep coming while the channel moves; when it stops the leaving entry is released.
    if (v.progress.active()) {
      progress = std::clamp(static_cast<float>(v.progress.value), 0.0f, 1.0f);
      e.setAnimating();
    } else {
      v.leaving.reset();
    }
  }
  // One call site for every page; the page-number keys tell them apart.
  static constexpr Here here = Here::current();
  Node* saved = e.parent;
  e.parent = &box;
  Node* shown = nullptr;
  if (!v.leaving) {
    shown = page(r, e, parent, entry, fn, false, here);
  } else if (v.dir == 0) {
    shown = page(r, e, parent, entry, fn, false, here);
    if (shown) detail::ops::Opacity(*shown, progress);
  } else {
    // Clipped so a page offset sideways does not paint outside the routed area.
    detail::ops::Clip(box);
    Color bg = e.passTheme.Background;
    // The nearest ancestor background with nonzero alpha, else the theme's, paints both pages so
    // the top one hides the one beneath.
    for (const Node* a = box.parent; a; a = a->parent)
      if (a->bg.A != 0) {
        bg = a->bg;
        break;
      }
    Node* old = page(r, e, parent, v.leaving, fn, true, here);
    shown = page(r, e, parent, entry, fn, false, here);
    // Forward, the new page slides in on top; back, the old one slides out on top; e.g. forward at
    // progress 0.25 puts the top at 75% and the under page at -7.5%.
    Node* top = v.dir > 0 ? shown : old;
    Node* under = v.dir > 0 ? old : shown;
    const float f = v.dir > 0 ? progress : 1 - progress;
    auto paintBackground = [&](Node& n) {
      n.bg = bg;
      if (n.fill == 1 || n.fill == 4) n.fill = 0;  // a gradient gives way; stripes and materials stay
    };
    if (top) {
      detail::ops::Absolute(*top);
      detail::ops::Top(*top, 0);
      detail::ops::WidthPercent(*top, 100), detail::ops::HeightPercent(*top, 100);
      detail::ops::StartPercent(*top, (1 - f) * 100);
      paintBackground(*top);
      detail::ops::Shadow(*top, 0, 0, 16, 0, RGBA(0, 0, 0, 38));
    }
    if (under) {
      detail::ops::StartPercent(*under, f * -30);
      paintBackground(*under);
      const float a = 0.06f * f;
      // Dims the page underneath by up to 6% black: f=1 gives lround(15.3)=15.
      const auto alpha = static_cast<std::uint8_t>(a <= 0 ? 0 : a >= 1 ? 255 : std::lround(a * 255));
      if (alpha > 0) {
        e.handle(*under).DrawOver([alpha](Painter& p, Rect b) { p.Fill(b, 0, RGBA(0, 0, 0, alpha)); });
      }
    }
  }
  // Runs after this level's pages exist so their numbers are skipped.
  keep(r, e, box, v, level, *entry);
  // The new page exists only now, so focus set aside by show moves here, once.
  if (v.focusing && shown) {
    v.focusing = false;
    focusPage(e, *shown, *entry);
  }
  e.parent = saved;
  if (v.announcing) {
    v.announcing = false;
    // Inert passes and untitled pages queue nothing.
    if (!e.inert && !entry->title.empty()) e.announcements_.push_back(entry->title);
  }
}

void Router::Impl::show(Router& r, Engine& e, Node& box, routeView& v, Route* parent,
                        const std::shared_ptr<routeEntry>& entry) {
  const std::int64_t level = parent ? parent->level_ + 1 : 0;
  std::shared_ptr<routeEntry> old = std::move(v.shown);
  v.shown = entry;
  const std::uint64_t old_page = ensurePage(r, *old, level);
  // The same keyed id page gives the old page under this container.
  const std::uint64_t old_id = detail::keyedID(box.id, detail::keyOf(old_page));
  // Remember what had focus inside the page being left, and whether it
  // lies inside the routed area or the overlay layer.
  const std::uint64_t focused = e.committed.focused;
  State* fs = focused ? e.state(focused) : nullptr;
  bool here = false;
  int steps = 0;
  // Walks up from the focused element: inside the old page it is remembered on the old entry for a
  // later return; reaching the routed container or overlay ends the walk.
  for (State* s = fs; s && steps < kFocusWalk; ++steps) {
    if (s->id == old_id) old->focus = focused;
    if (s->id == box.id || s->id == kOverlayID) {
      here = true;
      break;
    }
    s = s->parent ? e.state(s->parent) : nullptr;
  }
  // With no focus, or focus in the routed area or overlay, focus is cleared for focusPage; focus
  // elsewhere stays and the title is announced instead.
  if (!fs || here) {
    e.committed.focused = 0;
    v.focusing = true;
  } else {
    v.announcing = true;  // focus stays outside the routed area
  }
  // A change during an animation drops the earlier leaving page.
  v.leaving.reset();
  v.dir = 0;
  v.start = e.now;
  // Without animation, focus and announcement still happen on the next build.
  if (r.Transition == TransitionNone || e.instantFrame()) return;
  v.leaving = old;
  // Fade and reduced motion leave dir at 0, a cross-fade.
  if (r.Transition == TransitionAuto && !e.reduceMotion()) {
    // Only segments below the outer layouts decide the direction.
    const auto offset = static_cast<std::size_t>(parent ? parent->offset_ + parent->rest_ : 0);
    std::vector<std::string> a = segmentsOf(old->loc), b = segmentsOf(entry->loc);
    a.erase(a.begin(), a.begin() + static_cast<std::ptrdiff_t>(std::min(offset, a.size())));
    b.erase(b.begin(), b.begin() + static_cast<std::ptrdiff_t>(std::min(offset, b.size())));
    // "/users" to "/users/7" slides forward, the reverse slides back, and siblings such as
    // "/users/7" to "/users/8" cross-fade.
    if (b.size() > a.size() && std::equal(a.begin(), a.end(), b.begin())) {
      v.dir = 1;
    } else if (b.size() < a.size() && std::equal(b.begin(), b.end(), a.begin())) {
      v.dir = -1;
    }
  }
  ui::Animation anim;
  if (r.Animation) {
    anim = *r.Animation;
  } else {
    anim.Duration = v.dir != 0 ? std::chrono::milliseconds(250) : std::chrono::milliseconds(150);
    anim.Ease = EaseOut;
  }
  // Restarts from 0 and heads for 1 over the chosen animation.
  v.progress.rest(0, e.now);
  detail::headFor(v.progress, 1, anim, e.now);
}

Node* Router::Impl::page(Router& r, Engine& e, Route* parent, const std::shared_ptr<routeEntry>& entry,
                         const Page& fn, bool leaving, const Here& at) {
  Route route;
  route.router_ = &r;
  route.entry_ = entry;
  // No rest matched yet; Route::View requires a later Match to set it.
  route.rest_ = -1;
  if (parent) {
    route.level_ = parent->level_ + 1;
    // The segments every outer level's layout consumed.
    route.offset_ = parent->offset_ + parent->rest_;
    route.base_ = parent->base_;
    route.base_.insert(route.base_.end(), parent->params_.begin(), parent->params_.end());
  }
  std::vector<std::string> segs = segmentsOf(entry->loc);
  // Clamped so a shorter location leaves this level no segments instead of indexing past the end.
  const auto from = std::min(static_cast<std::size_t>(route.offset_), segs.size());
  route.segments_.assign(std::make_move_iterator(segs.begin() + static_cast<std::ptrdiff_t>(from)),
                         std::make_move_iterator(segs.end()));
  const std::uint64_t number = ensurePage(r, *entry, route.level_);
  // Keying by page number keeps the element's identity across passes and when history returns to
  // the entry.
  e.nextKey = detail::keyOf(number), e.keySet = true;
  Node* p = e.newElement(detail::kBox, at);
  detail::ops::Grow(*p, 1);
  detail::ops::BasisPercent(*p, 0);
  detail::ops::MinWidth(*p, 0), detail::ops::MinHeight(*p, 0);
  p->flags |= kPageRoot;
  if (leaving) {
    p->flags |= kExitGhost;
  } else {
    // The current page is a focus target for focusPage without a focus ring or a Tab stop.
    p->flags |= detail::kFocusable | detail::kNoRing | kNoTabStop;
    detail::ops::Role(*p, kPageRole);
  }
  route.page_ = e.handle(*p);
  ui::Router* saved_router = e.router;
  const bool saved_inert = e.inert;
  // The leaving page builds inert; only the current page becomes the pass's router, so links
  // inside it push here.
  if (leaving) {
    e.inert = true;
  } else {
    e.router = &r;
  }
  Node* saved_parent = e.parent;
  e.parent = p;
  fn(route);
  e.parent = saved_parent;
  e.router = saved_router, e.inert = saved_inert;
  // Set after fn, so a title given during this build labels the page.
  detail::ops::Label(*p, entry->title);
  return p;
}

void Router::Impl::keep(Router& r, Engine& e, Node& box, const routeView& v, std::int64_t level,
                        const routeEntry& entry) {
  const auto l = static_cast<std::size_t>(level);
  const std::uint64_t current = l < entry.pages.size() ? entry.pages[l] : 0;
  const std::uint64_t leaving = v.leaving && l < v.leaving->pages.size() ? v.leaving->pages[l] : 0;
  const std::uint64_t outer = l > 0 && l - 1 < entry.pages.size() ? entry.pages[l - 1] : 0;
  const auto n = static_cast<std::int64_t>(r.entries_.size());
  std::vector<std::uint64_t>& kept = e.committed.kept;
  int marked = 0;
  auto visit = [&](std::int64_t i) {
    if (i < 0 || i >= n || marked >= kKeptPages) return;
    const routeEntry& other = *r.entries_[static_cast<std::size_t>(i)];
    if (l >= other.pages.size() || other.pages[l] == 0) return;
    // An entry under a different outer page draws this level in another container, so it is
    // skipped.
    if (l > 0 && (l - 1 >= other.pages.size() || other.pages[l - 1] != outer)) return;
    const std::uint64_t number = other.pages[l];
    // The current and leaving pages are built anyway.
    if (number == current || number == leaving) return;
    const std::uint64_t id = detail::keyedID(box.id, detail::keyOf(number));
    // Neighbouring entries often share a number; each id is added once.
    if (std::find(kept.begin(), kept.end(), id) != kept.end()) return;
    kept.push_back(id);
    ++marked;
  };
  for (std::int64_t d = 1; marked < kKeptPages; ++d) {
    // Ends when both directions have run past the history.
    if (r.at_ - d < 0 && r.at_ + d >= n) break;
    visit(r.at_ - d);
    visit(r.at_ + d);
  }
}

void Router::Impl::focusPage(Engine& e, Node& page, const routeEntry& entry) {
  // Something already took focus in this pass.
  if (e.committed.focused != 0) return;
  if (entry.focus != 0) {
    State* s = e.state(entry.focus);
    // The remembered element is restored only if it was built in this very frame and pass.
    if (s && s->seen == e.frame() && s->pass == e.passIndex()) {
      e.setFocus(entry.focus, false);  // the caret blink restarts
      return;
    }
  }
  // Otherwise the page container, focusable but no Tab stop, takes focus.
  detail::ops::Focus(page);
}

// ---- What links and overlays ask of the pass's router --------------------------------

namespace detail::hooks {

bool buildInert(const Engine& e) { return e.inert; }

bool routerPush(Engine& e, std::string_view url) {
  // False when no router is building the current page or the URL has a scheme or host; the URL is
  // then not pushed here.
  if (e.router == nullptr || !isPath(url)) return false;
  e.router->Push(url);
  return true;
}

}  // namespace detail::hooks

}  // namespace velk::ui
