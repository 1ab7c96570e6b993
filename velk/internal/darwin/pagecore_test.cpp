/*
 * Table-driven tests of the page decisions that need no native object. Each navigation row gives
 * the pending own-load address before navigationFor and the one expected after, beside the
 * expected Navigation fields. Drop rows test one fixed drop of two files. The remaining tests
 * check the attachment test, origins, media kinds, user agents, paper sizes, headers, the
 * disposition table's clearing, job numbering, and placement geometry and hit-testing with worked
 * numbers.
 */
#include "velk/internal/darwin/pagecore.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

namespace velk::darwin {
namespace {

TEST(PageCore, NavigationRecord) {
  // One decision each, with the address of the program's own load before
  // and after: only the main frame's load of no other kind to that address
  // is the program's. A reload or a history move is unasked only to an
  // address a navigation was allowed to.
  using own = std::optional<std::string>;
  // `main`, `user`, `unasked` and `reload` are the expected Navigation fields; `after` is what
  // `own` must hold once navigationFor returns.
  struct row {
    const char* name;
    navigationAction action;
    own before;
    bool main, user, unasked, reload;
    own after;
  };
  // A mismatched own address, such as one with a fragment, is left in place, so a later navigation
  // to any other address is still asked.
  const row rows[] = {
      {"the program's load", {"velk://localhost/", true, true, kNavigationOther}, "velk://localhost/", true, false,
       true, false, std::nullopt},
      {"the program's load as WebKit writes it", {"https://a.test/", true, true, kNavigationOther}, "HTTPS://A.test:443",
       true, false, true, false, std::nullopt},
      {"a page's load elsewhere first", {"https://evil.test/", true, true, kNavigationOther}, "velk://localhost/",
       true, false, false, false, "velk://localhost/"},
      {"a link to the program's address", {"velk://localhost/", true, true, kNavigationLink}, "velk://localhost/", true,
       true, false, false, "velk://localhost/"},
      {"after a fragment load", {"https://evil.test/", true, true, kNavigationOther}, "velk://localhost/#b", true,
       false, false, false, "velk://localhost/#b"},
      {"link afterwards", {"velk://localhost/a", true, true, kNavigationLink}, std::nullopt, true, true, false, false,
       std::nullopt},
      {"form", {"https://a.test/", true, true, kNavigationForm}, std::nullopt, true, true, false, false, std::nullopt},
      {"reload", {"https://a.test/", true, true, kNavigationReload}, std::nullopt, true, false, true, true,
       std::nullopt},
      {"back/forward", {"https://a.test/", true, true, kNavigationBackForward}, std::nullopt, true, false, true, false,
       std::nullopt},
      {"a reload's redirect", {"https://evil.test/", true, true, kNavigationReload}, std::nullopt, true, false, false,
       true, std::nullopt},
      {"back to an address a page wrote", {"https://a.test/pushed", true, true, kNavigationBackForward}, std::nullopt,
       true, false, false, false, std::nullopt},
      {"back to an address as WebKit writes it", {"https://a.test/d%C3%A9j%C3%A0", true, true, kNavigationBackForward},
       std::nullopt, true, false, true, false, std::nullopt},
      {"no target frame", {"velk://localhost/", false, false, kNavigationOther}, "velk://localhost/", false, false,
       false, false, "velk://localhost/"},
      {"iframe", {"velk://localhost/", true, false, kNavigationOther}, "velk://localhost/", false, false, false, false,
       "velk://localhost/"},
  };
  // Where navigations were allowed to go before.
  nativecore::AllowedAddresses allowed;
  // The second address is allowed in decoded form, yet the percent-encoded back move in the rows
  // is Unasked, so Has treats both spellings as one address.
  allowed.Add("https://a.test/");
  allowed.Add("https://a.test/d\u00e9j\u00e0");
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    // Copied per row because navigationFor may clear the address it is given.
    own mark = r.before;
    platform::Navigation n = navigationFor(r.action, mark, allowed);
    EXPECT_EQ(n.URL, r.action.url);
    EXPECT_EQ(n.IsMainFrame, r.main);
    EXPECT_EQ(n.UserInitiated, r.user);
    EXPECT_EQ(n.Unasked, r.unasked);
    EXPECT_EQ(n.Reload, r.reload);
    EXPECT_EQ(mark, r.after);
  }
}

// The load WebKit starts for a dropped file: the main frame's, of no other
// kind, to a file of the drop, and not the program's own.
TEST(PageCore, TheNavigationOfADrop) {
  // The first path holds a space, which the file URL below writes as %20.
  const std::vector<std::string> dropped{"/Users/u/Downloads/saved page.html", "/tmp/b.txt"};
  const std::string file = "file:///Users/u/Downloads/saved%20page.html";
  struct row {
    const char* name;
    navigationAction action;
    std::optional<std::string> own;
    bool drop;
  };
  // A different pending own address does not hide the drop; only an own address equal to the file
  // URL does.
  const row rows[] = {
      {"the dropped file", {file, true, true, kNavigationOther}, std::nullopt, true},
      {"the drop's second file", {"file:///tmp/b.txt", true, true, kNavigationOther}, std::nullopt, true},
      {"the program's own load of it", {file, true, true, kNavigationOther}, file, false},
      {"the program loading another", {file, true, true, kNavigationOther}, "https://a.test/", true},
      {"a link the user clicks", {file, true, true, kNavigationLink}, std::nullopt, false},
      {"a frame's", {file, true, false, kNavigationOther}, std::nullopt, false},
      {"another file", {"file:///tmp/c.txt", true, true, kNavigationOther}, std::nullopt, false},
      {"the path on the web", {"https://a.test/tmp/b.txt", true, true, kNavigationOther}, std::nullopt, false},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(isDropNavigation(r.action, dropped, r.own), r.drop);
  }
  // With an empty drop, even the exact file navigation is no drop.
  EXPECT_FALSE(isDropNavigation({file, true, true, kNavigationOther}, {}, std::nullopt)) << "no drop";
}

TEST(PageCore, SmallDecisions) {
  EXPECT_TRUE(isAttachment(" AttAchment; filename=a"));
  EXPECT_TRUE(isAttachment("\tattachment"));
  // Only the start of the trimmed value counts, so "attachment" later in an inline value does not.
  EXPECT_FALSE(isAttachment("inline; filename=attachment"));
  EXPECT_FALSE(isAttachment(""));

  EXPECT_EQ(securityOrigin("https", "a.test", 0), "https://a.test");
  EXPECT_EQ(securityOrigin("http", "localhost", 8080), "http://localhost:8080");

  EXPECT_EQ(mediaKinds(0), std::vector<std::string>{"camera"});
  EXPECT_EQ(mediaKinds(1), std::vector<std::string>{"microphone"});
  EXPECT_EQ(mediaKinds(2), (std::vector<std::string>{"camera", "microphone"}));
  EXPECT_TRUE(mediaKinds(3).empty());

  EXPECT_EQ(composeUserAgent("Agent/1", "Velk/2"), "Agent/1 Velk/2");
  EXPECT_EQ(composeUserAgent("Agent/1", ""), "Agent/1");
  EXPECT_EQ(composeUserAgent("", "Velk/2"), "");
}

// At 72 points each: 8.5 gives 612, 11 gives 792, and margins 1, 0.5, 0.25 and 2 give 72, 36, 18
// and 144.
TEST(PageCore, Paper) {
  platform::PDFOptions o;
  o.PageWidth = 8.5;
  o.PageHeight = 11;
  o.MarginTop = 1;
  o.MarginRight = 0.5;
  o.MarginBottom = 0.25;
  o.MarginLeft = 2;
  paperSetup portrait = paperFor(o);
  EXPECT_EQ(portrait.paper.Width, 612);
  EXPECT_EQ(portrait.paper.Height, 792);
  EXPECT_EQ(portrait.orientation, 0u);
  EXPECT_EQ(portrait.top, 72);
  EXPECT_EQ(portrait.right, 36);
  EXPECT_EQ(portrait.bottom, 18);
  EXPECT_EQ(portrait.left, 144);
  o.Landscape = true;
  paperSetup landscape = paperFor(o);
  EXPECT_EQ(landscape.paper.Width, 792);
  EXPECT_EQ(landscape.paper.Height, 612);
  EXPECT_EQ(landscape.orientation, 1u);
}

TEST(PageCore, Headers) {
  // Keys in the order allKeys gives them.
  platform::Header h;
  // Both spellings canonicalise to "Content-Type", so the two values collect under one key in the
  // order added.
  addRequestHeader(h, "content-type", "text/plain");
  addRequestHeader(h, "Content-Type", "text/html");
  addRequestHeader(h, "x-velk-id", "7");
  addRequestHeader(h, "bad key", "1");
  const platform::Header want = {{"Content-Type", {"text/plain", "text/html"}},
                                 {"X-Velk-Id", {"7"}},
                                 {"bad key", {"1"}}};
  EXPECT_EQ(h, want);

  // X-Empty has no values, so its field is empty; dispositionOf takes only the first of two
  // Content-Disposition values.
  const platform::Header response = {{"Cache-Control", {"no-cache", "no-store"}},
                                     {"Content-Disposition", {"attachment; filename=a", "inline"}},
                                     {"X-Empty", {}}};
  const std::vector<std::pair<std::string, std::string>> fields = {
      {"Cache-Control", "no-cache, no-store"},
      {"Content-Disposition", "attachment; filename=a, inline"},
      {"X-Empty", ""}};
  EXPECT_EQ(responseFields(response), fields);
  EXPECT_EQ(dispositionOf(response), "attachment; filename=a");
  EXPECT_EQ(dispositionOf({}), "");
}

TEST(PageCore, DispositionTableClearsAbove64) {
  dispositionTable t;
  // The 65th store finds 64 entries, which is not above the limit, so nothing is cleared yet.
  for (int i = 1; i <= 65; ++i) t.store("velk://localhost/" + std::to_string(i), i == 1 ? "attachment" : "");
  EXPECT_EQ(t.size(), 65u);
  ASSERT_NE(t.find("velk://localhost/1"), nullptr);
  EXPECT_EQ(*t.find("velk://localhost/1"), "attachment");
  // Now 65 entries exceed the limit, so the table is cleared before storing and holds only the
  // 66th.
  t.store("velk://localhost/66", "inline");
  EXPECT_EQ(t.size(), 1u);
  EXPECT_EQ(t.find("velk://localhost/1"), nullptr);
  EXPECT_EQ(*t.find("velk://localhost/66"), "inline");
}

TEST(PageCore, JobNumbers) {
  std::vector<uintptr_t> used;
  auto taken = [&](uintptr_t n) { return std::find(used.begin(), used.end(), n) != used.end(); };
  // No jobs running gives 1.
  EXPECT_EQ(jobNumber(0, taken), 1u);
  used = {2, 3};  // job 1 finished while 2 and 3 run
  EXPECT_EQ(jobNumber(used.size(), taken), 4u);
  used = {3};
  EXPECT_EQ(jobNumber(used.size(), taken), 2u);
}

TEST(PageCore, PlacementGeometry) {
  const platform::RectF clip{10, 20, 300, 200}, frame{0, 0, 400, 500};
  const NSRect c = clipFrame(clip, 600);
  EXPECT_EQ(c.Origin.X, 10);
  // 600 - 20 - 200 = 380, the clip's bottom edge measured from the container's bottom.
  EXPECT_EQ(c.Origin.Y, 380);
  EXPECT_EQ(c.Size.Width, 300);
  EXPECT_EQ(c.Size.Height, 200);
  const NSRect w = webFrame(frame, clip);
  EXPECT_EQ(w.Origin.X, -10);
  EXPECT_EQ(w.Origin.Y, -20);
  EXPECT_EQ(w.Size.Width, 400);
  EXPECT_EQ(w.Size.Height, 500);

  const Handle surface = 9, a = 1, b = 2, other = 5;
  // `other` lies between `a` and `b`, and `surface` is frontmost; neither affects the order of the
  // clips.
  const std::vector<Handle> subviews = {a, other, b, surface};
  const std::vector<Handle> same = {a, b}, swapped = {b, a}, one = {b};
  EXPECT_TRUE(inStackOrder(subviews, same));
  EXPECT_FALSE(inStackOrder(subviews, swapped));
  EXPECT_TRUE(inStackOrder(subviews, one));
}

TEST(PageCore, WebViewAt) {
  // Two overlapping placements, the second with a cover.
  auto* first = reinterpret_cast<platform::WebView*>(0x10);
  auto* second = reinterpret_cast<platform::WebView*>(0x20);
  std::vector<platform::WebViewPlacement> placed(2);
  placed[0].WebView = first;
  placed[0].Clip = {0, 0, 100, 100};
  placed[1].WebView = second;
  placed[1].Clip = {50, 50, 100, 100};
  // The cover cuts a 10-by-10 hole in the second placement at 60,60, so a point there falls
  // through to the first.
  placed[1].Covers = {{60, 60, 10, 10}};
  bool second_live = true;
  auto live = [&](platform::WebView* v) { return v == first || (v == second && second_live); };
  struct row {
    const char* name;
    double x, y;
    std::optional<std::size_t> want;
  };
  const row rows[] = {
      {"only the first", 10, 10, 0},
      {"overlap: the later wins", 55, 55, 1},
      {"under a cover: the earlier one", 65, 65, 0},
      {"only the second", 140, 65, 1},
      {"right edge outside", 150, 60, std::nullopt},
      {"nowhere", 500, 500, std::nullopt},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(placementAt(placed, r.x, r.y, live), r.want);
  }
  // When the later placement's web view is no longer live, the overlap at 55,55 falls to the
  // earlier one.
  second_live = false;
  EXPECT_EQ(placementAt(placed, 55, 55, live), 0u);
}

}  // namespace
}  // namespace velk::darwin
