/*
 * Exercises the Router with gtest cases. Most cases build an App: a uitest window whose attached
 * build calls Router::View with a page callback. A case then navigates outside a frame through
 * go() and checks the committed node tree, engine state, invalidation counts or captured pixels.
 * The cases cover location resolution and query parsing, history limits and moves, pattern
 * matching with parameters across nested Route levels, and whether pages keep their ids and
 * element state. They also cover transition choice, timing and geometry, kept scroll positions,
 * focus, announcements, back and forward keys, and link handling. App's constructor already
 * renders one frame with the default page, so a case that replaces page or around sees its
 * callback used from the next frame on.
 */
#include "velk/ui/widgets/router.h"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "velk/ui/input/access.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::Node;
using detail::State;
using std::chrono::milliseconds;

// Flag bits the tests read from page nodes: every page root under the router carries kPageRoot,
// and during a slide the leaving page carries kExitGhost.
constexpr std::uint32_t kPageRoot = 0x10000000, kExitGhost = 0x8000000;

// A window showing one router; page builds the current page (by default a
// page titled by its path).
struct App {
  uitest::Window w{uitest::Options{.Width = 400, .Height = 300}};
  Router router;
  // Titles each page by its path, so Router::Title shows which page was built last.
  std::function<void(Context&, Route&)> page = [](Context&, Route& r) { r.Title(r.Path()); };
  // When set, the attached build calls this instead of the default View, so a test can wrap the
  // router in other elements or pass its own page callback; it must call router.View itself or no
  // routed area is built.
  std::function<void(Context&)> around;  // builds the router itself when set

  App() {
    // The build reads around and page on every frame, so assigning either later takes effect from
    // the next frame.
    w.Attach([this](Context& c) {
      if (around) return around(c);
      router.View(c, [&](Route& r) { page(c, r); });
    });
    // One frame up front so the router's container exists before any test calls container() or
    // pages().
    w.Frame();
  }
  // The window's engine, where tests read the committed tree, node states, focus and the frame
  // counter.
  detail::Engine& e() { return w.Peek(); }
  // The routed area's container (the first one built).
  Node* container() { return find(e().root(), [](const Node& n) { return n.widget == "Router"; }); }
  // Depth-first pre-order search over first/next child links; returns the first node satisfying
  // pred, or null for a null start or no match.
  static Node* find(Node* n, const std::function<bool(const Node&)>& pred) {
    if (!n) return nullptr;
    if (pred(*n)) return n;
    for (Node* c = n->first; c; c = c->next)
      if (Node* f = find(c, pred)) return f;
    return nullptr;
  }
  // The router container's direct children in tree order: during a slide the tests expect two, the
  // leaving page first, and otherwise one.
  std::vector<Node*> pages() {
    std::vector<Node*> out;
    for (Node* c = container()->first; c; c = c->next) out.push_back(c);
    return out;
  }
  // A navigation made outside a frame, then the frame it asked for.
  void go(const std::function<void()>& nav) {
    nav();
    // The frame commits the navigation, so the tree, focus and announcements reflect it before the
    // caller checks them.
    w.Frame();
  }
};

// ---- Locations -----------------------------------------------------------------

TEST(Router, ResolvesThroughPush) {
  struct Row {
    const char* name;
    const char* from;
    const char* push;
    const char* want;
  };
  // Each row starts at from, pushes push and expects want; e.g. from /projects/42 the relative
  // settings replaces the last segment giving /projects/settings, and /a//b/../c/ collapses to
  // /a/c.
  const Row rows[] = {
      {"a relative name goes next to the current one", "/projects/42", "settings", "/projects/settings"},
      {"repeated slashes, dot segments and a trailing slash are cleaned", "/", "/a//b/../c/", "/a/c"},
      {"the fragment is dropped", "/", "/a?x=1#top", "/a?x=1"},
      {"../x climbs one level", "/projects/42/edit", "../x", "/projects/x"},
      {"../ past the root stays at the root", "/a", "../../..", "/"},
      {"a query-only reference keeps the path", "/list?page=1", "?page=2", "/list?page=2"},
      {"an absolute URL keeps only its path and query", "/a", "https://host/p/q?x=1#f", "/p/q?x=1"},
      {"an escaped slash stays escaped", "/", "/files/a%2Fb", "/files/a%2Fb"},
      {"a cleaned path no longer carries its escaped slash", "/", "/files//a%2Fb", "/files/a/b"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    App app;
    // The starting location is committed in its own frame, so the invalidation count read next
    // covers only the push under test.
    app.go([&] { app.router.Push(r.from); });
    const int asked = app.w.Invalidations();
    app.router.Push(r.push);
    EXPECT_EQ(app.router.Location(), r.want);
    // Each successful push here asks for exactly one frame.
    EXPECT_EQ(app.w.Invalidations(), asked + 1);
  }
  // Text that does not parse changes nothing and asks for no frame.
  App app;
  app.go([&] { app.router.Push("/a"); });
  const int asked = app.w.Invalidations();
  // Each bad text is rejected by both Push and Replace, leaving location /a and two entries, the
  // root and /a.
  for (const char* bad : {"/%zz", "http://[::1/x", "a b:c"}) {
    SCOPED_TRACE(bad);
    app.router.Push(bad);
    app.router.Replace(bad);
    EXPECT_EQ(app.router.Location(), "/a");
    EXPECT_EQ(app.router.Entries(), 2u);
  }
  // None of the six rejected calls asked for a frame.
  EXPECT_EQ(app.w.Invalidations(), asked);
}

TEST(Router, IsPathAndQuery) {
  // isPath accepts absolute and relative paths with or without a query, and rejects a scheme, a
  // reference starting with //, and a bad percent escape.
  const std::pair<const char*, bool> paths[] = {
      {"/projects/42", true}, {"settings/usage", true}, {"../x?y=1", true}, {"mailto:x@y", false},
      {"//host/p", false},    {"https://h/p", false},   {"/%zz", false},
  };
  for (auto [text, want] : paths) {
    SCOPED_TRACE(text);
    EXPECT_EQ(isPath(text), want);
  }
  Router r;
  // A repeated key yields its first value, and an empty value and a missing key both give an empty
  // string; Path leaves out the query.
  r.Push("/list?page=2&page=3&tab=");
  EXPECT_EQ(r.Query("page"), "2");
  EXPECT_EQ(r.Query("tab"), "");
  EXPECT_EQ(r.Query("absent"), "");
  EXPECT_EQ(r.Path(), "/list");
  r.Push("/list?a=1;b=2");
  EXPECT_EQ(r.Query("a"), "") << "a query with a semicolon does not parse";
}

// ---- History -----------------------------------------------------------------------

TEST(Router, History) {
  Router r;
  EXPECT_EQ(r.Location(), "/") << "a fresh router is at the root";
  EXPECT_EQ(r.Entries(), 1u);
  EXPECT_FALSE(r.CanGoBack());
  r.Push("/");
  EXPECT_EQ(r.Entries(), 1u) << "pushing the current location adds nothing";
  // Three pushes give four entries (/, /a, /b, /c); two Backs land on /a with /b and /c still
  // ahead.
  r.Push("/a"), r.Push("/b"), r.Push("/c");
  r.Back(), r.Back();
  EXPECT_EQ(r.Location(), "/a");
  EXPECT_TRUE(r.CanGoForward());
  // Pushing /d from /a discards /b and /c, leaving /, /a, /d.
  r.Push("/d");
  EXPECT_EQ(r.Entries(), 3u) << "a push after going back drops the forward entries";
  EXPECT_FALSE(r.CanGoForward());
  r.Back();
  EXPECT_EQ(r.Location(), "/a");
  r.Forward();
  EXPECT_EQ(r.Location(), "/d");

  // 101 pushes onto the root would make 102 entries; the history keeps 100, so the root and /p0
  // drop out and Go(-1000) stops at the oldest left, /p1.
  Router full;
  for (int i = 0; i < 101; ++i) full.Push("/p" + std::to_string(i));
  EXPECT_EQ(full.Entries(), 100u);
  EXPECT_EQ(full.Location(), "/p100");
  EXPECT_TRUE(full.CanGoBack());
  full.Go(-1000);
  EXPECT_EQ(full.Location(), "/p1") << "the oldest entries went";

  // At() is the current entry's index from the oldest: /, /1, /2 puts it at 2, and Go clamps a
  // delta out of range, even INT64_MAX, to the first or last entry.
  Router at2;
  at2.Push("/1"), at2.Push("/2");
  ASSERT_EQ(at2.At(), 2);
  at2.Go(-5);
  EXPECT_EQ(at2.At(), 0);
  at2.Go(INT64_MAX);
  EXPECT_EQ(at2.At(), 2);
}

TEST(Router, GoAsksForFramesOnlyWhenItMoves) {
  App app;
  app.go([&] { app.router.Push("/a"); });
  int asked = app.w.Invalidations();
  // Go(0) and Forward at the newest entry do not move, so no frame is asked for; Back moves and
  // asks for one.
  app.router.Go(0);
  app.router.Forward();
  EXPECT_EQ(app.w.Invalidations(), asked);
  app.router.Back();
  EXPECT_EQ(app.w.Invalidations(), asked + 1);
}

TEST(Router, ReplaceKeepsTheTitleOfTheSamePath) {
  App app;
  // The page sets a title only for /list, so any other path leaves the title empty.
  app.page = [](Context&, Route& r) {
    if (r.Match("/list")) r.Title("List");
  };
  app.go([&] { app.router.Push("/list?page=1"); });
  EXPECT_EQ(app.router.Title(), "List");
  // No frame runs after Replace, so Title comes from the router itself: kept while the path stays
  // /list, cleared for /other; the entry count stays at two because Replace swaps the current
  // entry.
  app.router.Replace("/list?page=2");
  EXPECT_EQ(app.router.Title(), "List");
  EXPECT_EQ(app.router.Location(), "/list?page=2");
  EXPECT_EQ(app.router.Entries(), 2u);
  app.router.Replace("/other");
  EXPECT_EQ(app.router.Title(), "");
  EXPECT_EQ(app.router.Entries(), 2u);
}

TEST(Router, PushDuringABuildBuildsAgainInTheSameFrame) {
  App app;
  app.router.Transition = TransitionNone;  // no leaving page built beside
  std::vector<std::string> seen;
  app.page = [&](Context&, Route& r) {
    seen.push_back(r.Path());
    // Building the root page pushes /b, so the router builds again inside the same frame: seen
    // records / then /b, the frame counter rises by one and no further frame is requested.
    if (r.Match("/")) app.router.Push("/b");
  };
  seen.clear();
  const int asked = app.w.Invalidations();
  const std::uint64_t frame = app.e().frame();
  app.w.Frame();
  EXPECT_EQ(app.e().frame(), frame + 1);
  EXPECT_EQ(seen, (std::vector<std::string>{"/", "/b"}));
  EXPECT_EQ(app.w.Invalidations(), asked) << "no further frame asked for";
}

TEST(Router, OutlivesItsWindow) {
  // The router is declared outside the window's scope, so it is still alive after the window is
  // destroyed at the closing brace.
  Router r;
  {
    uitest::Window w;
    w.Attach([&](Context& c) { r.View(c, [](Route&) {}); });
    w.Frame();
  }
  r.Push("/after");  // asks nothing of the window that went
  EXPECT_EQ(r.Location(), "/after");
}

// ---- Matching -------------------------------------------------------------------------

// Runs check with the route of loc's page, in a window of its own.
void withRoute(const std::string& loc, const std::function<void(Route&)>& check) {
  // Runs check on the first build of loc's page; loc must differ from /, or check never runs and
  // the final expectation fails.
  App app;
  bool ran = false;
  app.page = [&](Context&, Route& r) {
    // The path test skips the root page, which may be built beside the new one as the leaving page
    // of a transition; ran keeps check from running on later builds.
    if (!ran && r.Path() != "/") ran = true, check(r);
  };
  app.go([&] { app.router.Push(loc); });
  EXPECT_TRUE(ran);
}

TEST(Router, Matching) {
  struct Row {
    const char* loc;
    const char* pattern;
    bool match;
    std::map<std::string, std::string> params;
  };
  // A {name} takes exactly one segment and a {name...} takes zero or more, including none at the
  // end. Percent escapes are decoded before comparing, and a pattern without a leading slash or
  // with a trailing one still matches. Parameters of a failed match read as empty.
  const Row rows[] = {
      {"/users/7", "/users/{id}", true, {{"id", "7"}}},
      {"/users/7/edit", "/users/{id}", false, {{"id", ""}}},
      {"/users", "/users/{id}", false, {{"id", ""}}},
      {"/files", "/files/{path...}", true, {{"path", ""}}},
      {"/files/a/b", "/files/{path...}", true, {{"path", "a/b"}}},
      {"/files/a%2Fb", "/files/{name}", true, {{"name", "a/b"}}},
      {"/files/a%2Fb/c", "/files/{name}/{leaf}", true, {{"name", "a/b"}, {"leaf", "c"}}},
      {"/caf%C3%A9", "/café", true, {}},
      {"/a/b", "a/b/", true, {}},
      {"/a/b", "/a/c", false, {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(std::string(row.loc) + " against " + row.pattern);
    withRoute(row.loc, [&](Route& r) {
      EXPECT_EQ(r.Match(row.pattern), row.match);
      for (const auto& [name, value] : row.params) EXPECT_EQ(r.Param(name), value) << name;
    });
  }
  // A pattern too long to keep split matches the same way.
  std::string loc, pattern;
  // Builds a 40-segment location /s0/s1/…/s39 and a pattern equal to it except that segment 7 is
  // {seven}.
  for (int i = 0; i < 40; ++i) loc += "/s" + std::to_string(i), pattern += i == 7 ? "/{seven}" : "/s" + std::to_string(i);
  withRoute(loc, [&](Route& r) {
    EXPECT_FALSE(r.Match(pattern + "/more"));
    EXPECT_TRUE(r.Match(pattern));
    EXPECT_EQ(r.Param("seven"), "s7");
    EXPECT_TRUE(r.Match("/s0/{rest...}"));
    // rest covers everything after the leading /s0/, which is 4 characters, so its length is
    // loc.size() - 4.
    EXPECT_EQ(r.Param("rest").size(), loc.size() - 4);
  });
  withRoute("/users/7", [](Route& r) {
    ASSERT_TRUE(r.Match("/users/{id}"));
    EXPECT_FALSE(r.Match("/users/{other}/edit"));
    EXPECT_EQ(r.Param("id"), "7") << "a failed match keeps the last parameters";
    EXPECT_EQ(r.Param("other"), "");
    // /{id}/{id} binds id twice, first to users and then to 7, so reading 7 shows that the later
    // binding is found first.
    ASSERT_TRUE(r.Match("/{id}/{id}"));
    EXPECT_EQ(r.Param("id"), "7") << "this level's parameters are searched last to first";
  });
}

TEST(Router, ParamsOfOuterLevels) {
  App app;
  std::map<std::string, std::string> got;
  app.page = [&](Context& c, Route& r) {
    // The outer level binds org=o1, id=outer and rest=inner/x, and the inner Route sees only the
    // rest, as path /inner/x.
    if (!r.Match("/org/{org}/{id}/{rest...}")) return;
    r.View(c, [&](Route& inner) {
      // The inner id=inner hides the outer id=outer, while org and rest are still found on the
      // outer level.
      if (!inner.Match("/{id}/{leaf}")) return;
      got = {{"id", inner.Param("id")},
             {"org", inner.Param("org")},
             {"leaf", inner.Param("leaf")},
             {"rest", inner.Param("rest")},
             {"path", inner.Path()}};
    });
  };
  app.go([&] { app.router.Push("/org/o1/outer/inner/x"); });
  EXPECT_EQ(got, (std::map<std::string, std::string>{
                     {"id", "inner"}, {"org", "o1"}, {"leaf", "x"}, {"rest", "inner/x"}, {"path", "/inner/x"}}));
}

// A rest parameter matching nothing begins at the end: the level below gets
// no segments.
TEST(Router, RestAtTheEnd) {
  App app;
  std::string inner_path = "unset";
  std::int64_t inner_matches = -1;
  app.page = [&](Context& c, Route& r) {
    if (!r.Match("/files/{path...}")) return;
    r.View(c, [&](Route& inner) {
      inner_path = inner.Path();
      inner_matches = inner.Match("/") ? 1 : 0;
    });
  };
  // With /files the rest is empty, so the inner path is / and the pattern / matches it.
  app.go([&] { app.router.Push("/files"); });
  EXPECT_EQ(inner_path, "/");
  EXPECT_EQ(inner_matches, 1);
}

TEST(RouterDeathTest, Misuse) {
  // A rest parameter that does not end the pattern ends the process with this message.
  EXPECT_DEATH(withRoute("/a/edit", [](Route& r) { r.Match("/{x...}/edit"); }),
               "ui: \\{x\\.\\.\\.\\} does not end the pattern /\\{x\\.\\.\\.\\}/edit");
  // Calling View after a match whose pattern has no rest parameter also ends the process.
  EXPECT_DEATH(withRoute("/a", [](Route& r) {
                 r.Match("/{x}");
                 Context c;
                 r.View(c, [](Route&) {});
               }),
               "ui: Route.View with no \\{name\\.\\.\\.\\} in the pattern matched");
}

// ---- Shared pages and the settings layout ------------------------------------------------

// An application with a /settings/{rest...} layout and three pages.
struct Settings : App {
  // Ids of the outer route's page, the inner route's page and a box in the layout, recorded on
  // every build for the tests to compare across navigations.
  std::uint64_t outer = 0, inner = 0, panel = 0;
  // The inner path last matched, or /other; it keeps its old value when nothing matches.
  std::string shown;
  Settings() {
    page = [this](Context& c, Route& r) {
      outer = r.Page().ID();
      // Only /settings/… gets the layout with a nested View; p + 1 skips the leading slash, so
      // inner /a is titled Settings a.
      if (r.Match("/settings/{rest...}")) {
        r.Title("Settings");
        panel = Box(c).Size(10, 10).ID();  // state that lives with the layout's page
        r.View(c, [&](Route& in) {
          inner = in.Page().ID();
          for (const char* p : {"/a", "/b"})
            if (in.Match(p)) shown = in.Path(), in.Title(std::string("Settings ") + (p + 1));
        });
      } else if (r.Match("/other")) {
        shown = "/other";
        r.Title("Other");
      }
    };
  }
};

TEST(Router, LayoutsKeepTheirPage) {
  Settings app;
  app.w.Frame();
  const std::uint64_t root_page = app.outer;
  const Node* box = app.container();
  ASSERT_NE(box, nullptr);
  // The root page's id is the container's id keyed with page number 1.
  EXPECT_EQ(root_page, detail::keyedID(box->id, detail::keyOf(std::uint64_t{1}))) << "the first page is 1";
  app.go([&] { app.router.Push("/settings/a"); });
  // Records the layout's page id and the box state's birth so the push to /settings/b can show
  // that both survive.
  const std::uint64_t layout = app.outer, first_inner = app.inner;
  const State* panel = app.e().state(app.panel);
  ASSERT_NE(panel, nullptr);
  const std::uint64_t born = panel->born;
  EXPECT_NE(layout, root_page);
  app.go([&] { app.router.Push("/settings/b"); });
  EXPECT_EQ(app.shown, "/b");
  // Moving between two settings pages keeps the outer page but builds a new inner one.
  EXPECT_EQ(app.outer, layout) << "the layout keeps its page number";
  EXPECT_NE(app.inner, first_inner);
  ASSERT_NE(app.e().state(app.panel), nullptr);
  EXPECT_EQ(app.e().state(app.panel)->born, born) << "and its elements' state";
  app.go([&] { app.router.Push("/other"); });
  EXPECT_NE(app.outer, layout) << "another page draws a new number";
  // Back returns to the /settings/b entry, and the test expects the layout's earlier page id
  // there, not a fresh number.
  app.go([&] { app.router.Back(); });
  EXPECT_EQ(app.outer, layout) << "back to the layout's entry, its page again";
  EXPECT_EQ(app.shown, "/b");
}

// The test application of the settings layout driven by Push, the Back and
// Forward keys and Go.
TEST(Router, SettingsApplication) {
  Settings app;
  for (const char* loc : {"/settings/a", "/settings/b", "/other"}) app.go([&] { app.router.Push(loc); });
  // 400 ms lets each transition end before the next step; AnimationTimes shows that a slide takes
  // 250 ms.
  app.w.Clock().Advance(milliseconds(400)), app.w.Frame();
  EXPECT_EQ(app.router.Title(), "Other");
  app.w.Key(KeyBack);
  app.w.Clock().Advance(milliseconds(400)), app.w.Frame();
  EXPECT_EQ(app.router.Location(), "/settings/b");
  // Super+[ goes back like KeyBack, and Super+] goes forward like KeyForward.
  app.w.Key(KeyLeftBracket, ModSuper);
  app.w.Clock().Advance(milliseconds(400)), app.w.Frame();
  EXPECT_EQ(app.router.Location(), "/settings/a");
  EXPECT_EQ(app.shown, "/a");
  // No frame runs between these keys: the location changes on the key event itself.
  app.w.Key(KeyForward);
  EXPECT_EQ(app.router.Location(), "/settings/b");
  app.w.Key(KeyRightBracket, ModSuper);
  EXPECT_EQ(app.router.Location(), "/other");
  // From /other at index 3 (root, /settings/a, /settings/b, /other), Go(-3) reaches the root.
  app.go([&] { app.router.Go(-3); });
  EXPECT_EQ(app.router.Location(), "/");
  EXPECT_FALSE(app.router.CanGoBack());
}

// ---- Transitions ---------------------------------------------------------------------------

TEST(Router, TransitionDecisions) {
  enum Kind { kSlideForward, kSlideBack, kFade, kNone };
  struct Row {
    const char* name;
    const char* from;
    const char* to;
    Transition transition;
    bool reduce, instant;
    Kind want;
  };
  // Auto slides forward to a deeper path, slides back to a shallower one and fades between
  // siblings. Reduced motion turns a slide into a fade, and Fade always fades. None or
  // DisableAnimations leaves the page unanimated.
  const Row rows[] = {
      {"a deeper path slides forward", "/a", "/a/b", TransitionAuto, false, false, kSlideForward},
      {"a shallower path slides back", "/a/b", "/a", TransitionAuto, false, false, kSlideBack},
      {"a sibling cross-fades", "/a", "/c", TransitionAuto, false, false, kFade},
      {"reduced motion cross-fades", "/a", "/a/b", TransitionAuto, true, false, kFade},
      {"Transition 1 always cross-fades", "/a", "/a/b", TransitionFade, false, false, kFade},
      {"Transition 2 never animates", "/a", "/a/b", TransitionNone, false, false, kNone},
      {"DisableAnimations does not animate", "/a", "/a/b", TransitionAuto, false, true, kNone},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    App app;
    app.router.Transition = r.transition;
    if (r.reduce) {
      app.w.Conn().Preferences = [] { return platform::Preferences{.ReduceMotion = true}; };
      app.e().themeChanged();  // as the system tells of a change
    }
    bool instant = false;
    // instant is read in every frame, so setting it after the first push affects only the build
    // for the second.
    app.around = [&](Context& c) {
      if (instant) c.DisableAnimations();
      app.router.View(c, [&](Route& route) { app.page(c, route); });
    };
    app.go([&] { app.router.Push(r.from); });
    // 500 ms lets the first push's animation finish, so only the second push's transition is
    // checked.
    app.w.Clock().Advance(milliseconds(500)), app.w.Frame();
    instant = r.instant;
    app.go([&] { app.router.Push(r.to); });
    std::vector<Node*> pages = app.pages();
    for (const Node* p : pages) EXPECT_TRUE(p->flags & kPageRoot);
    const Node* now = pages.back();
    // The mask includes kExitGhost, so the check also shows that the shown page is not the leaving
    // one.
    EXPECT_EQ(now->flags & (detail::kFocusable | detail::kNoRing | 0x20000000 | kExitGhost),
              detail::kFocusable | detail::kNoRing | 0x20000000)
        << "the shown page: focusable, no ring, not a tab stop";
    switch (r.want) {
      case kSlideForward:
      case kSlideBack: {
        ASSERT_EQ(pages.size(), 2u);
        EXPECT_TRUE(pages[0]->flags & kExitGhost) << "the leaving page first";
        EXPECT_FALSE(pages[1]->flags & kExitGhost);
        // Forward puts the new page, the second child, on top; back puts the leaving page, the
        // first child, on top.
        Node* top = pages[r.want == kSlideForward ? 1 : 0];
        EXPECT_TRUE(top->flags & detail::kAbsolute) << "the page on top";
        break;
      }
      case kFade:
        ASSERT_EQ(pages.size(), 1u);
        // A fade starts the new page at opacity 0 in the frame right after the push.
        EXPECT_TRUE(pages[0]->opacitySet);
        EXPECT_EQ(pages[0]->opacity, 0);
        break;
      case kNone:
        ASSERT_EQ(pages.size(), 1u);
        EXPECT_FALSE(pages[0]->opacitySet);
        break;
    }
  }
}

// Geometry of a slide read from the committed tree halfway through.
TEST(Router, SlideGeometry) {
  struct Row {
    const char* name;
    int dir;
    bool around_bg;
  };
  for (const Row& r : {Row{"forward, under a red panel", 1, true}, Row{"back, on the window", -1, false}}) {
    SCOPED_TRACE(r.name);
    App app;
    app.around = [&](Context& c) {
      auto view = [&] { app.router.View(c, [&](Route& route) { app.page(c, route); }); };
      if (r.around_bg) {
        Column(c).Fill().Background(RGBA(200, 0, 0)).Children([&] { Box(c).Fill().Children(view); });
      } else {
        view();
      }
    };
    app.go([&] { app.router.Push(r.dir > 0 ? "/a" : "/a/b"); });
    app.w.Clock().Advance(milliseconds(500)), app.w.Frame();
    app.go([&] { app.router.Push(r.dir > 0 ? "/a/b" : "/a"); });
    app.w.Clock().Advance(milliseconds(125)), app.w.Frame();
    // 125 ms is half of the 250 ms slide, so the eased progress is EaseOut(0.5). f is that
    // progress for forward and its complement for back, so in both directions the top page sits
    // (1-f) of the width toward the end and the page under shifts back by 0.3·f of the width.
    const float progress = EaseOut(0.5f);
    const float f = r.dir > 0 ? progress : 1 - progress;
    std::vector<Node*> pages = app.pages();
    ASSERT_EQ(pages.size(), 2u);
    Node* top = pages[r.dir > 0 ? 1 : 0];
    Node* under = pages[r.dir > 0 ? 0 : 1];
    const Node* box = app.container();
    // Both pages paint the background under the router: the red column when wrapped, otherwise the
    // theme's background.
    const Color bg = r.around_bg ? RGBA(200, 0, 0) : app.e().passTheme.Background;
    EXPECT_NEAR(top->st->x, box->x + (1 - f) * box->w, 0.01);
    EXPECT_NEAR(under->st->x, box->x - 0.3f * f * box->w, 0.01);
    EXPECT_EQ(top->st->y, box->y);
    EXPECT_EQ(top->st->w, box->w);
    EXPECT_EQ(top->bg, bg);
    EXPECT_EQ(under->bg, bg);
    ASSERT_EQ(top->shadows.size(), 1u);
    EXPECT_EQ(top->shadows[0].blur, 16);
    EXPECT_EQ(top->shadows[0].color, RGBA(0, 0, 0, 38));
    EXPECT_TRUE(under->shadows.empty());
    EXPECT_TRUE((box->flags & detail::kClipX) && (box->flags & detail::kClipY));
    // The overlay darkens the page beneath by 0.06·f of black.
    raster::Image img = app.w.Capture();
    // Probes a pixel 2 px inside the container's top-left corner, which lies on the page beneath,
    // since the top page starts (1-f) of the width further along.
    const auto px = static_cast<std::int64_t>(box->x + 2), py = static_cast<std::int64_t>(box->y + 2);
    // Four bytes per pixel, in rows of W pixels.
    const std::uint8_t* p = img.Pix.data() + (py * img.W + px) * 4;
    // The overlay's alpha is 0.06·f·255 rounded; with f at most 1 it stays at or below 15, because
    // 0.06×255 = 15.3.
    const auto alpha = static_cast<int>(std::lround(0.06f * f * 255));
    EXPECT_LE(alpha, 15);
    EXPECT_NEAR(p[2], bg.R * (255 - alpha) / 255.0, 1.5);
    // The slide ends after 250 ms, leaving the new page alone.
    app.w.Clock().Advance(milliseconds(130)), app.w.Frame();
    EXPECT_EQ(app.pages().size(), 1u);
  }
}

TEST(Router, AnimationTimes) {
  struct Row {
    const char* name;
    const char* from;
    const char* to;
    std::optional<Animation> anim;
    int half_ms, done_ms;
  };
  Animation linear;
  linear.Duration = milliseconds(1000), linear.Ease = Linear;
  // Each row checks once at half_ms and once at done_ms. The router's linear 1000 ms Animation
  // replaces both built-in timings, so its progress at 500 ms is exactly 0.5.
  const Row rows[] = {
      {"a cross-fade takes 150 ms", "/a", "/c", std::nullopt, 75, 150},
      {"a slide takes 250 ms", "/a", "/a/b", std::nullopt, 125, 250},
      {"the router's animation replaces both", "/a", "/c", linear, 500, 1000},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    App app;
    app.router.Animation = r.anim;
    app.go([&] { app.router.Push(r.from); });
    // 2000 ms outlasts any first animation, so only the second push's transition is measured.
    app.w.Clock().Advance(milliseconds(2000)), app.w.Frame();
    app.go([&] { app.router.Push(r.to); });
    EXPECT_TRUE(app.w.FrameWanted()) << "the animation keeps frames coming";
    app.w.Clock().Advance(milliseconds(r.half_ms)), app.w.Frame();
    const float want = r.anim ? 0.5f : EaseOut(0.5f);
    std::vector<Node*> pages = app.pages();
    Node* shown = pages.back();
    // One page means a fade, read from its opacity; two mean a slide, read from the new page's x.
    if (pages.size() == 1) {
      EXPECT_NEAR(shown->opacity, want, 1e-4);
    } else {
      const Node* box = app.container();
      EXPECT_NEAR(shown->st->x, box->x + (1 - want) * box->w, 0.01);
    }
    app.w.Clock().Advance(milliseconds(r.done_ms - r.half_ms)), app.w.Frame();
    EXPECT_EQ(app.pages().size(), 1u);
    EXPECT_FALSE(app.pages()[0]->opacitySet) << "done";
  }
}

// ---- Kept pages ----------------------------------------------------------------------------

TEST(Router, KeptPagesRestoreTheirScroll) {
  App app;
  std::map<std::string, std::uint64_t> scrolls;
  app.page = [&](Context& c, Route& r) {
    // Maps each path to the id of its scroll as last built.
    scrolls[r.Path()] = Scroll(c).Fill().Children([&] { Box(c).Height(5000); }).ID();
  };
  app.router.Transition = TransitionNone;
  auto scroll = [&](const std::string& path) -> double {
    const State* s = app.e().state(scrolls[path]);
    // -1 marks a scroll that has no state.
    return s ? s->scrollY : -1;
  };
  // Pushes /p1 to /p15 and scrolls each to 100+i, e.g. /p7 to 107.
  for (int i = 1; i <= 15; ++i) {
    const std::string path = "/p" + std::to_string(i);
    app.go([&] { app.router.Push(path); });
    app.e().state(scrolls[path])->scrollY = 100 + i;
  }
  // Walking back from /p15, the pages /p14 to /p5 are the ten nearest and keep 100+i (e.g. /p9 at
  // 109); /p4 is the eleventh and reads 0.
  for (int i = 14; i >= 4; --i) {
    SCOPED_TRACE(i);
    app.go([&] { app.router.Back(); });
    app.w.Frame();
    EXPECT_EQ(scroll("/p" + std::to_string(i)), i >= 5 ? 100 + i : 0)
        << (i >= 5 ? "one of the 10 nearest pages" : "the 11th starts fresh");
  }
}

// ---- Focus, announcements and keys -------------------------------------------------------------

TEST(Router, FocusReturnsToTheFieldLeft) {
  App app;
  std::uint64_t field = 0;
  app.page = [&](Context& c, Route& r) {
    if (r.Match("/form")) {
      Box(c).Size(100, 20);
      field = Box(c).Size(100, 20).Focusable().ID();  // a text field
    }
  };
  app.go([&] { app.router.Push("/form"); });
  app.w.Clock().Advance(milliseconds(400)), app.w.Frame();  // the slide in ends
  // The click at y=30 is expected to land on the second 20-px box, below the first, which gives
  // the field focus as the assert checks.
  app.w.Click(50, 30);
  ASSERT_EQ(app.e().committed.focused, field);
  app.go([&] { app.router.Push("/next"); });
  EXPECT_EQ(app.e().committed.focused, app.pages().back()->id) << "the new page takes focus";
  app.w.Clock().Advance(milliseconds(400)), app.w.Frame();
  app.go([&] { app.router.Back(); });
  // Back gives focus back to the field that held it when /form was left.
  EXPECT_EQ(app.e().committed.focused, field);
}

TEST(Router, NavigationFromASidebarAnnounces) {
  App app;
  Handle sidebar;
  app.around = [&](Context& c) {
    Row(c).Fill().Children([&] {
      Box(c).Width(80).Focusable().Bind(sidebar);
      app.router.View(c, [&](Route& route) { app.page(c, route); });
    });
  };
  app.page = [](Context&, Route& r) {
    if (r.Match("/inbox")) r.Title("收件箱");
  };
  app.w.Frame();
  // Focus sits in the sidebar before the push, so the new page is expected to announce its title
  // while focus stays put.
  sidebar.Focus();
  app.w.Frame();
  const std::uint64_t focused = app.e().committed.focused;
  ASSERT_NE(focused, 0u);
  // Announcements reach assistive technology with the tree sent after the
  // frame; the host asks for trees first.
  platform::SurfaceEvent on;
  on.Kind = platform::kEventAccessStart;
  app.w.Event(on);
  app.go([&] { app.router.Push("/inbox"); });
  EXPECT_EQ(app.e().committed.focused, focused) << "focus stays in the sidebar";
  std::vector<std::string> announced;
  for (const platform::AccessTree& t : app.w.Surface().Trees)
    announced.insert(announced.end(), t.Announcements.begin(), t.Announcements.end());
  // Only the new page's title is announced, once.
  EXPECT_EQ(announced, std::vector<std::string>{"收件箱"});
}

TEST(Router, BackAndForwardKeys) {
  struct Row {
    const char* name;
    Key key;
    Modifiers mods;
    const char* want;
  };
  // From /b in /, /a, /b, /c, the back keys go to /a and the forward keys go to /c; [ without
  // Super or Back with Shift leaves /b.
  const Row rows[] = {
      {"Back", KeyBack, 0, "/a"},
      {"Super+[", KeyLeftBracket, ModSuper, "/a"},
      {"Forward", KeyForward, 0, "/c"},
      {"Super+]", KeyRightBracket, ModSuper, "/c"},
      {"[ alone does nothing", KeyLeftBracket, 0, "/b"},
      {"Shift+Back does nothing", KeyBack, ModShift, "/b"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    App app;
    for (const char* loc : {"/a", "/b", "/c"}) app.go([&] { app.router.Push(loc); });
    app.go([&] { app.router.Back(); });
    ASSERT_EQ(app.router.Location(), "/b");
    ASSERT_NE(app.e().committed.focused, 0u) << "focus is on the page";
    app.w.Key(r.key, r.mods);
    EXPECT_EQ(app.router.Location(), r.want);
  }
}

TEST(Router, OnlyTheFirstRouterAnswersWindowWide) {
  App app;
  Router second;
  Handle outside;
  app.around = [&](Context& c) {
    Column(c).Fill().Children([&] {
      Box(c).Height(20).Focusable().Bind(outside);
      // Both routers share one window, and app.router is built first.
      app.router.View(c, [](Route&) {});
      second.View(c, [](Route&) {});
    });
  };
  app.w.Frame();
  // Gives each router the entries /, /a, /b, pushed outside a frame and committed by the next one.
  for (Router* r : {&app.router, &second}) {
    r->Push("/a"), r->Push("/b");
  }
  app.w.Frame();
  // Focus on a box outside both routers, so only a window-wide shortcut can take the Back key.
  outside.Focus();
  app.w.Frame();
  app.w.Key(KeyBack);
  EXPECT_EQ(app.router.Location(), "/a") << "the first router answers window-wide";
  EXPECT_EQ(second.Location(), "/b") << "the second does not";
  // With focus inside the second router, its own shortcut takes the key.
  second.Focus();
  app.w.Frame();
  app.w.Key(KeyBack);
  EXPECT_EQ(second.Location(), "/a");
  // The first router stays at /a, so only the focused second router handled this key.
  EXPECT_EQ(app.router.Location(), "/a");
}

// While a slide runs, the leaving page is built inert: it announces
// nothing, registers no window shortcut, and sees no current router.
TEST(Router, LeavingPageIsInert) {
  App app;
  std::map<std::string, bool> routed, shortcut;
  app.page = [&](Context& c, Route& r) {
    const std::string path = r.Path();
    // Records, per path, whether the build sees this router as the current one.
    routed[path] = c.Router() == &app.router;
    c.Announce("built " + path);
    if (c.Shortcut(ModCtrl, KeyA)) shortcut[path] = true;
  };
  platform::SurfaceEvent on;  // announcements travel with the trees sent to the host
  on.Kind = platform::kEventAccessStart;
  app.w.Event(on);
  app.go([&] { app.router.Push("/a"); });
  app.w.Clock().Advance(milliseconds(400)), app.w.Frame();
  // Clears earlier trees and records so only the builds for the push to /a/b are checked.
  app.w.Surface().Trees.clear();
  routed.clear();
  app.go([&] { app.router.Push("/a/b"); });
  ASSERT_EQ(app.pages().size(), 2u);
  EXPECT_EQ(routed, (std::map<std::string, bool>{{"/a", false}, {"/a/b", true}}));
  std::vector<std::string> announced;
  for (const platform::AccessTree& t : app.w.Surface().Trees)
    announced.insert(announced.end(), t.Announcements.begin(), t.Announcements.end());
  EXPECT_EQ(announced, std::vector<std::string>{"built /a/b"});
  // A Context made outside any build reports no router.
  Context outside;
  EXPECT_EQ(outside.Router(), nullptr);
  // Ctrl+A reaches the shown page's window shortcut only.
  shortcut.clear();
  app.w.Key(KeyA, ModCtrl);
  EXPECT_TRUE(shortcut["/a/b"]);
  EXPECT_FALSE(shortcut["/a"]);
}

// ---- Pictures --------------------------------------------------------------------------------

// A forward slide halfway: the new page (blue) comes in from the end side
// over the old one (amber) shifted toward the start and darkened; a shadow
// lies along the new page's leading edge.
TEST(Router, LinksPushBarePathsOntoTheRouter) {
  struct Row {
    const char* name;
    const char* url;
    const char* location;
    std::vector<std::string> opened;
  };
  // A bare or relative path goes to the router; a URL with a scheme goes to the connection's
  // OpenURL and leaves the location at /.
  const Row rows[] = {
      {"a bare path is pushed", "/members/2", "/members/2", {}},
      {"a relative path resolves against the location", "settings", "/settings", {}},
      {"a URL with a scheme goes to the system", "https://example.com/a", "/", {"https://example.com/a"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    App a;
    std::vector<std::string> opened;
    // Records each URL handed to the system instead of opening it.
    a.w.Conn().OpenURL = [&](const std::string& u, std::function<void(base::Error)>) { opened.push_back(u); };
    a.page = [&](Context& c, Route& route) {
      route.Title(route.Path());
      // The link sits at (10, 10), so the click at (15, 15) lands on it.
      Link(c, "go", r.url).Absolute().Left(10).Top(10);
    };
    a.w.Frame();
    a.w.Click(15, 15);
    a.w.Frame();
    EXPECT_EQ(a.router.Location(), r.location);
    EXPECT_EQ(opened, r.opened);
  }
}

TEST(Router, SlidePicture) {
  App app;
  // Amber boxes on /a and blue boxes on /a/b, so the capture shows which page is where.
  app.page = [](Context& c, Route& r) {
    const bool deep = r.Match("/a/b");
    Column(c).Fill().Padding(20).Gap(10).Children([&] {
      for (int i = 0; i < 3; ++i)
        Box(c).Height(40).Radius(6).Background(deep ? RGBA(60, 110, 220) : RGBA(240, 170, 40));
    });
  };
  app.go([&] { app.router.Push("/a"); });
  app.w.Clock().Advance(milliseconds(500)), app.w.Frame();
  app.go([&] { app.router.Push("/a/b"); });
  // 60 ms into the 250 ms slide, both pages are on screen for the comparison.
  app.w.Clock().Advance(milliseconds(60)), app.w.Frame();
  // Compares the capture with the stored router_slide image and prints the error's text on a
  // mismatch.
  const base::Error err = uitest::Golden(app.w.Capture(), "router_slide");
  EXPECT_TRUE(err.ok()) << err.Text();
}

}  // namespace
}  // namespace velk::ui
