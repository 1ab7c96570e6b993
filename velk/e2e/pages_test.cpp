#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <glib.h>

#include "base/file.h"
#include "base/json_read.h"
#include "velk/e2e/e2e_test.h"
#include "velk/e2e/site_test.h"
#include "velk/page.h"
#include "velk/window.h"

namespace velk::e2e {
namespace {

class PagesE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
  }
};

// A page fills its window with one link; a click on it is vetoed.
TEST_F(PagesE2E, PageWindowLoadsRetitlesAndVetoesALinkClick) {
  auto w = NewWindow({.Title = "before", .Width = 480, .Height = 320, .X = 140, .Y = 120});
  std::optional<Page> page = w->Page();
  ASSERT_TRUE(page);
  int finished = 0;
  std::vector<NavigateEvent> asked;
  page->OnDidFinishLoad([&] { ++finished; });
  page->OnWillNavigate([&](NavigateEvent& e) {
    asked.push_back(e);
    e.PreventDefault();
  });
  page->LoadHTML(
      "<html><head><title>Page title</title><style>"
      "html,body{margin:0;height:100%;background:#1e5aa8;font:32px sans-serif}"
      "a{display:flex;align-items:center;justify-content:center;position:fixed;inset:40px;"
      "background:#f4c430;color:#222;text-decoration:none;border-radius:12px}"
      "</style></head><body><a id=link href='https://example.invalid/next'>Next page</a></body></html>");
  ASSERT_TRUE(Until([&] { return finished > 0 && w->Title() == "Page title"; })) << w->Title();
  EXPECT_TRUE(w->trusted) << "the window's own LoadHTML document";
  EXPECT_TRUE(asked.empty()) << "the program's own load asks nobody";
  ASSERT_TRUE(Until([&] { return w->IsVisible() && w->native && gtk::gtktest::Managed(*w->native); }));
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(500));

  Rectangle r = w->ContentBounds();
  ASSERT_FALSE(gtk::gtktest::Xdo(
      {"mousemove", "--sync", std::to_string(r.X + r.Width / 2), std::to_string(r.Y + r.Height / 2)}));
  ASSERT_FALSE(gtk::gtktest::Xdo({"click", "1"}));
  ASSERT_TRUE(Until([&] { return !asked.empty(); }));
  EXPECT_EQ(asked[0].URL, "https://example.invalid/next");
  EXPECT_TRUE(asked[0].UserInitiated);
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(page->URL(), "about:blank") << "the vetoed click keeps the page";
  EXPECT_EQ(w->Title(), "Page title");

  base::Result<gtk::gtktest::Image> shot = gtk::gtktest::Screenshot(*w->native);
  ASSERT_TRUE(shot) << shot.error().Text();
  ASSERT_FALSE(gtk::gtktest::SavePNG(*shot, "page-window.png"));
  // The link's yellow fills the middle, the page's blue its edge.
  auto at = [&](std::int64_t x, std::int64_t y) {
    const std::uint8_t* p = &shot->Pixels[static_cast<size_t>((y * shot->Width + x) * 4)];
    return std::vector<int>{p[2], p[1], p[0]};
  };
  EXPECT_EQ(at(shot->Width / 2, shot->Height / 2 + 40), (std::vector<int>{0xf4, 0xc4, 0x30}));
  EXPECT_EQ(at(shot->Width / 2, shot->Height - 10), (std::vector<int>{0x1e, 0x5a, 0xa8}));

  base::Result<platform::Bytes> pdf = page->PrintToPDF({});
  ASSERT_TRUE(pdf) << pdf.error().Text();
  EXPECT_EQ(std::string(pdf->begin(), pdf->begin() + 5), "%PDF-");
  base::Result<std::vector<std::uint8_t>> png = w->CapturePage();
  ASSERT_TRUE(png) << png.error().Text();
  EXPECT_GT(png->size(), 100u);
}

// Whatever way a page takes to leave, a navigation the listeners refuse
// never sends its request: its server hears nothing of it, and the page
// stays. The page's frames are asked about too (WebKitGTK does not say
// which frame moves), and a frame the listeners allow still loads.
TEST_F(PagesE2E, RefusedNavigationsNeverReachTheirServer) {
  Site site("127.0.0.1", {});
  Site other("127.0.0.2", {});
  ASSERT_FALSE(site.Origin().empty());
  ASSERT_FALSE(other.Origin().empty()) << "no loopback address 127.0.0.2 here";
  site.Set("/get", "<!doctype html><p id=top>get</p>");
  site.Set("/form", "<!doctype html><p id=top>form</p><form id=f method=post action='/no/post'>"
                    "<input name=q value=body></form>");
  site.Set("/hop-from", "<!doctype html><p id=top>hop</p>");
  site.Redirect("/hop", "/no/target");
  site.Set("/refresh", "<!doctype html><meta http-equiv=refresh content='0;url=/no/refreshed'><p id=top>refresh</p>");
  site.Set("/framed", fmt::format("<!doctype html><style>html,body{{margin:0;height:100%}}"
                                  "iframe{{border:0;width:100%;height:100%;display:block}}</style>"
                                  "<iframe src='{}/frame' onload='document.body.dataset.loaded=1'></iframe>",
                                  other.Origin()));
  other.Set("/frame", fmt::format("<!doctype html><style>html,body{{margin:0;height:100%}}"
                                  "a{{display:block;height:100%;background:#f4c430}}</style>"
                                  "<a href='{}/no/moved' target=_top>move</a>",
                                  site.Origin()));
  auto w = NewWindow({.Title = "gate", .Width = 480, .Height = 320, .X = 120, .Y = 100});
  Page page = *w->Page();
  Gate gate;
  gate.watch(page);
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  ASSERT_TRUE(Shown(w));

  struct Row {
    const char* name;
    const char* start;    // the page the row starts on
    const char* ready;    // what tells the page is ready ("" for its readyState)
    const char* move;     // the script that leaves, or "" for a click in the window
    const char* refused;  // the refused address's path
  };
  const Row rows[] = {
      {"GET with its query", "/get", "", "location.href = '/no/get?q=secret'; 1", "/no/get?q=secret"},
      {"form POST with its body", "/form", "", "document.getElementById('f').submit(); 1", "/no/post"},
      {"the target of a redirect", "/hop-from", "", "location.href = '/hop'; 1", "/no/target"},
      {"meta refresh", "/refresh", "", "", "/no/refreshed"},
      {"a fragment of the page", "/get", "", "location.hash = '/no/part'; 1", "/get#/no/part"},
      {"a frame of another site moving the top on a click", "/framed", "document.body.dataset.loaded", "",
       "/no/moved"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const std::string start = site.Origin() + r.start;
    const int before = finished;
    ASSERT_FALSE(page.LoadURL(start));
    ASSERT_TRUE(Until([&] { return finished > before && eval(page, "document.readyState") == R"("complete")"; }));
    if (*r.ready != '\0') {
      ASSERT_TRUE(Until([&] { return eval(page, r.ready) == R"("1")"; })) << "the allowed frame loads";
    }
    if (*r.move != '\0') {
      (void)eval(page, r.move);
    } else if (std::string(r.start) == "/framed") {
      ASSERT_FALSE(ClickAt(w, 240, 160));
    }
    const std::string refused = site.Origin() + r.refused;
    ASSERT_TRUE(Until([&] { return gate.heard(refused); })) << refused;
    gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(300));
    EXPECT_EQ(site.Hits(r.refused), 0) << "the refused request reached its server";
    EXPECT_EQ(page.URL(), start) << "the refused navigation keeps the page";
  }
  EXPECT_EQ(site.Hits("/hop"), 1) << "the allowed step of the redirect was taken";
  EXPECT_EQ(other.Hits("/frame"), 1);
}

// A reload or a move back or forward goes unasked only to an address a
// navigation was allowed to before. Its server's redirect elsewhere, and a
// move to an address a page wrote into its history that nobody allowed, are
// asked like the page's own navigations: a refused one never sends its
// request, and the window stays where it was. So in a frame of another site
// inside a trusted page.
TEST_F(PagesE2E, ReloadsAndHistoryMovesGoUnaskedOnlyWhereNavigationsWereAllowed) {
  Site site("127.0.0.1", {});
  Site other("127.0.0.2", {});
  ASSERT_FALSE(site.Origin().empty());
  ASSERT_FALSE(other.Origin().empty()) << "no loopback address 127.0.0.2 here";
  auto w = NewWindow({.Title = "moves", .Width = 480, .Height = 320, .X = 120, .Y = 100});
  Page page = *w->Page();
  Gate gate;
  gate.watch(page);
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });

  // A frame of the other site that reloads itself, or goes to `next` and
  // back, when the page around it asks.
  const std::string frame_script =
      "<script>onmessage = (e) => { if (e.data === 'reload') location.reload();"
      " else if (e.data === 'next') location.href = 'next';"
      " else if (e.data === 'back') history.back(); };</script>";
  enum Refused { kSite, kOther };
  struct Row {
    const char* name;
    std::string start;            // the page the row starts on, loaded by the program
    std::string before;           // a script run first (the page then settles where it stays), or ""
    std::string redirect_from;    // a path of `redirector` answered with a redirect to the refused address, or ""
    Site* redirector;
    std::string move;             // the script that reloads or goes back
    Refused refused_on;
    std::string refused;          // the refused request's path
    std::string stays;            // the window's address afterwards
  };
  auto at = [&](const Site& s, const std::string& path) { return s.Origin() + path; };
  for (const char* p : {"/r1", "/r2", "/b1", "/b1next", "/rs", "/ps", "/psnext"}) {
    site.Set(p, fmt::format("<!doctype html><title>{}</title><p>{}</p>", p, p));
  }
  for (const char* f : {"f", "g"}) {
    site.Set(fmt::format("/framed-{}", f),
             fmt::format("<!doctype html><title>framed</title><iframe src='{}/{}/one'"
                         " onload='document.body.dataset.loads = (+document.body.dataset.loads || 0) + 1'>"
                         "</iframe>",
                         other.Origin(), f));
  }
  other.Set("/f/one", "<!doctype html><p>one</p>" + frame_script);
  other.Set("/f/next", "<!doctype html><p>next</p>" + frame_script);
  other.Set("/g/one", "<!doctype html><p>one</p>" + frame_script);
  other.Set("/g/next", "<!doctype html><p>next</p>" + frame_script);
  const std::vector<Row> rows{
      {"a reload redirected to another site", at(site, "/r1"), "", "/r1", &site, "location.reload(); 1", kOther,
       "/no/r1", at(site, "/r1")},
      {"a reload redirected on the same host", at(site, "/r2"), "", "/r2", &site, "location.reload(); 1", kSite,
       "/no/r2", at(site, "/r2")},
      {"back to an address that now redirects", at(site, "/b1"), "location.href = '/b1next'; 1", "/b1", &site,
       "history.back(); 1", kOther, "/no/b1", at(site, "/b1next")},
      {"a frame's reload redirected", at(site, "/framed-f"), "", "/f/one", &other,
       "frames[0].postMessage('reload', '*'); 1", kSite, "/no/f", at(site, "/framed-f")},
      {"a frame back to an address that now redirects", at(site, "/framed-g"),
       "frames[0].postMessage('next', '*'); 1", "/g/one", &other, "history.back(); 1", kSite, "/no/g",
       at(site, "/framed-g")},
      {"replaceState, then a reload", at(site, "/rs"), "", "", nullptr,
       "history.replaceState(null, '', '/no/rs'); location.reload(); 1", kSite, "/no/rs", at(site, "/no/rs")},
      {"pushState, then back", at(site, "/ps"), "history.pushState(null, '', '/no/ps'); location.href = '/psnext'; 1",
       "", nullptr, "history.back(); 1", kSite, "/no/ps", at(site, "/psnext")},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Site& refused_site = r.refused_on == kSite ? site : other;
    const int loaded = finished;
    ASSERT_FALSE(page.LoadURL(r.start));
    ASSERT_TRUE(Until([&] { return finished > loaded && eval(page, "document.readyState") == R"("complete")"; }));
    const bool framed = r.start.find("/framed-") != std::string::npos;
    if (framed) {
      ASSERT_TRUE(Until([&] { return eval(page, "document.body.dataset.loads") == R"("1")"; }));
    }
    if (!r.before.empty()) {
      (void)eval(page, r.before);
      if (framed) {
        ASSERT_TRUE(Until([&] { return eval(page, "document.body.dataset.loads") == R"("2")"; }));
      } else {
        ASSERT_TRUE(Until([&] { return page.URL() == r.stays && eval(page, "document.readyState") == R"("complete")"; }));
      }
    }
    if (!r.redirect_from.empty()) r.redirector->Redirect(r.redirect_from, at(refused_site, r.refused));
    const int redirected = r.redirect_from.empty() ? 0 : r.redirector->Hits(r.redirect_from);
    (void)eval(page, r.move);
    const std::string refused = at(refused_site, r.refused);
    EXPECT_TRUE(Until([&] { return gate.heard(refused) || refused_site.Hits(r.refused) > 0; })) << refused;
    gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(gate.heard(refused)) << refused;
    EXPECT_EQ(refused_site.Hits(r.refused), 0) << "the refused request reached its server";
    EXPECT_EQ(page.URL(), r.stays);
    if (!r.redirect_from.empty()) {
      EXPECT_EQ(r.redirector->Hits(r.redirect_from), redirected + 1) << "the move itself went unasked";
    }
  }
}

// The program's own load of a fragment of the page takes nothing from the
// listeners: the page's next navigation is still theirs to refuse.
TEST_F(PagesE2E, TheProgramsFragmentLoadLeavesTheNextNavigationAsked) {
  Site site("127.0.0.1", {{"/page", "<!doctype html><p id=top>page</p>"}});
  ASSERT_FALSE(site.Origin().empty());
  auto w = NewWindow({.Title = "fragment", .Width = 420, .Height = 300, .X = 100, .Y = 100});
  Page page = *w->Page();
  Gate gate;
  gate.watch(page);
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  ASSERT_FALSE(page.LoadURL(site.Origin() + "/page"));
  ASSERT_TRUE(Until([&] { return finished > 0; }));
  ASSERT_FALSE(page.LoadURL(site.Origin() + "/page#part"));
  ASSERT_TRUE(Until([&] { return eval(page, "location.hash") == R"("#part")"; }));
  EXPECT_TRUE(gate.asked.empty()) << "the program's own loads ask nobody";

  (void)eval(page, "location.href = '/no/after'; 1");
  ASSERT_TRUE(Until([&] { return gate.heard(site.Origin() + "/no/after"); }));
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(site.Hits("/no/after"), 0);
  EXPECT_EQ(page.URL(), site.Origin() + "/page#part");
}

// A page whose frames keep navigating to the address the program is
// loading takes nothing from the program's load: the program's load goes
// unasked and shows, and the frames' loads of it are the page's, asked and
// refused, so the address's server hears the program's request alone.
TEST_F(PagesE2E, AFramesLoadOfTheProgramsAddressIsThePages) {
  Site site("127.0.0.1", {});
  Site other("127.0.0.2", {});
  ASSERT_FALSE(site.Origin().empty());
  ASSERT_FALSE(other.Origin().empty()) << "no loopback address 127.0.0.2 here";
  const std::string target = site.Origin() + "/no/app";
  site.Set("/no/app", "<!doctype html><title>the program's</title><p>app</p>");
  other.Set("/racing", fmt::format("<!doctype html><title>racing</title>"
                                   "<iframe></iframe><iframe></iframe><iframe></iframe><iframe></iframe><script>"
                                   "setInterval(() => {{ for (let i = 0; i < frames.length; i++) "
                                   "frames[i].location.href = '{}'; }}, 0);</script>",
                                   target));
  auto w = NewWindow({.Title = "race", .Width = 420, .Height = 300, .X = 100, .Y = 100});
  Page page = *w->Page();
  Gate gate;
  gate.watch(page);
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    const int before = finished;
    ASSERT_FALSE(page.LoadURL(other.Origin() + "/racing"));
    ASSERT_TRUE(Until([&] { return finished > before && w->Title() == "racing"; }));
    ASSERT_TRUE(Until([&] { return gate.heard(target); })) << "the frames are at it";
    const int hits = site.Hits("/no/app");
    ASSERT_FALSE(page.LoadURL(target));
    ASSERT_TRUE(Until([&] { return w->Title() == "the program's"; })) << page.URL();
    EXPECT_EQ(page.URL(), target);
    EXPECT_EQ(site.Hits("/no/app"), hits + 1) << "a frame's load reached the server";
  }
}

// A document loaded from text that holds a frame is loaded again from its
// text when the page reloads itself, frame and all.
TEST_F(PagesE2E, ALoadHTMLDocumentWithAFrameKeepsItsTextThroughAReload) {
  Site site("127.0.0.1", {{"/frame", "<!doctype html><p>frame</p>"}});
  ASSERT_FALSE(site.Origin().empty());
  auto w = NewWindow({.Title = "reload", .Width = 420, .Height = 300, .X = 100, .Y = 100});
  Page page = *w->Page();
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  page.LoadHTML(fmt::format("<!doctype html><p id=t>kept</p><iframe src='{}/frame'></iframe>", site.Origin()));
  ASSERT_TRUE(Until([&] { return finished > 0 && site.Hits("/frame") == 1; }));
  const int before = finished;
  (void)eval(page, "location.reload(); 1");
  ASSERT_TRUE(Until([&] { return finished > before && site.Hits("/frame") == 2; }));
  EXPECT_EQ(eval(page, "(document.getElementById('t') || {textContent: 'blank'}).textContent"), R"("kept")");
  EXPECT_EQ(page.URL(), "about:blank");
  EXPECT_TRUE(w->trusted);
}

// A local file is trusted when the program loaded it, not when a page's
// navigation reached it, even from a file the program loaded; going back to
// the program's own file trusts it again.
TEST_F(PagesE2E, OnlyTheProgramsOwnFilesAreTrusted) {
  const std::filesystem::path dir = std::filesystem::path(UserData()) / "own-files";
  std::filesystem::create_directories(dir);
  ASSERT_FALSE(base::WriteFile((dir / "a.html").string(), "<!doctype html><a id=a href='b.html'>b</a>"));
  ASSERT_FALSE(base::WriteFile((dir / "b.html").string(), "<!doctype html><p>b</p>"));
  auto w = NewWindow({.Title = "files", .Width = 420, .Height = 300, .X = 100, .Y = 100});
  Page page = *w->Page();
  std::vector<std::string> navigated;
  page.OnDidNavigate([&](const std::string& url) { navigated.push_back(url); });
  ASSERT_FALSE(page.LoadFile((dir / "a.html").string()));
  ASSERT_TRUE(Until([&] { return !navigated.empty(); }));
  EXPECT_TRUE(w->trusted) << navigated.back();
  (void)eval(page, "document.getElementById('a').click(); 1");
  ASSERT_TRUE(Until([&] { return navigated.back().ends_with("/b.html"); }));
  EXPECT_FALSE(w->trusted) << navigated.back();
  page.GoBack();
  ASSERT_TRUE(Until([&] { return navigated.back().ends_with("/a.html"); }));
  EXPECT_TRUE(w->trusted) << navigated.back();
  // The program's file with a query the page chose is no longer the
  // program's document: the document reads its query.
  (void)eval(page, "location.href = 'a.html?from=page'; 1");
  ASSERT_TRUE(Until([&] { return navigated.back().ends_with("/a.html?from=page"); }));
  EXPECT_FALSE(w->trusted) << navigated.back();
  std::filesystem::remove_all(dir);
}

// Presses the left button at (sx, sy) of the screen, drags to (x1, y1) as a
// user would, lingers there and drops. A page's drag begins only once its
// process has seen the pointer move off the press: `from_page` gives it
// that, then its time.
base::Error dragAlong(std::int64_t sx, std::int64_t sy, std::int64_t x1, std::int64_t y1, bool from_page) {
  auto turn = [](int ms = 60) {
    gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(ms));
  };
  auto move = [](std::int64_t mx, std::int64_t my) {
    return gtk::gtktest::Xdo({"mousemove", std::to_string(mx), std::to_string(my)});
  };
  BASE_RETURN_IF_ERROR(move(sx, sy));
  turn();
  BASE_RETURN_IF_ERROR(gtk::gtktest::Xdo({"mousedown", "1"}));
  turn();
  if (from_page) {
    for (int i = 1; i <= 3; ++i) {
      BASE_RETURN_IF_ERROR(move(sx + 8 * i, sy + 4 * i));
      turn();
    }
    turn(400);
  }
  for (int i = 1; i <= 8; ++i) {
    BASE_RETURN_IF_ERROR(move(sx + (x1 - sx) * i / 8, sy + (y1 - sy) * i / 8));
    turn();
  }
  for (int i = 0; i < 4; ++i) {  // a hand is never quite still
    BASE_RETURN_IF_ERROR(move(x1 + 1 + (i % 2), y1));
    turn();
  }
  // The last position reaches the window before the drop: the source sends
  // the next only once the window has answered the one before.
  BASE_RETURN_IF_ERROR(move(x1, y1));
  turn(500);
  return gtk::gtktest::Xdo({"mouseup", "1"});
}

// The program's own load goes unasked however the program wrote its
// address and WebKit writes it back: with dot segments, letters beyond
// ASCII in its query, a host name beyond ASCII.
TEST_F(PagesE2E, TheProgramsOwnLoadGoesUnaskedAsWebKitWritesItsAddress) {
  Site site("127.0.0.1", {});
  ASSERT_FALSE(site.Origin().empty());
  site.Set("/no/dots", "<!doctype html><title>dots</title>");
  site.Set("/no/query?q=%C3%A9t%C3%A9", "<!doctype html><title>query</title>");
  auto w = NewWindow({.Title = "own", .Width = 420, .Height = 300, .X = 100, .Y = 100});
  Page page = *w->Page();
  Gate gate;
  gate.watch(page);
  int ended = 0;
  page.OnDidFinishLoad([&] { ++ended; });
  page.OnDidFailLoad([&](const LoadError&) { ++ended; });
  struct Row {
    const char* name;
    std::string load;
    const char* title;  // the document's, "" for a load that fails
  };
  const Row rows[] = {
      {"dot segments", site.Origin() + "/x/../no/./dots", "dots"},
      {"letters beyond ASCII in the query", site.Origin() + "/no/query?q=\u00e9t\u00e9", "query"},
      {"a host name beyond ASCII", "http://b\u00fccher.invalid/no/idn", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    const int before = ended;
    ASSERT_FALSE(page.LoadURL(r.load));
    ASSERT_TRUE(Until([&] { return ended > before || !gate.asked.empty(); }));
    EXPECT_TRUE(gate.asked.empty()) << gate.asked.front();
    if (*r.title != '\0') {
      EXPECT_TRUE(Until([&] { return w->Title() == r.title; })) << page.URL();
    }
    gate.asked.clear();
  }
}

// Drags what `offer` names from another program's window onto the window,
// to (x, y) of its content, as a user would, and lingers there before the
// drop; answers how the drag ended ("end copy", …). `offer` is the drag
// source's arguments: "--file" and a path, or a format and its text.
std::string dragOnto(const std::shared_ptr<Window>& w, const std::vector<std::string>& offer, std::int64_t x,
                     std::int64_t y) {
  std::vector<std::string> args{VELK_GTK_DRAG_SOURCE};
  args.insert(args.end(), offer.begin(), offer.end());
  auto child = gtk::gtktest::Child::Start(args);
  if (!child) return "error: " + child.error().Text();
  std::optional<std::string> at = (*child)->Line(backend());
  if (!at || !at->starts_with("at ")) return "error: the source never showed";
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(300));  // the window manager's move
  (*child)->Send("where");
  at = (*child)->Line(backend());
  int sx = 0, sy = 0;
  if (!at || std::sscanf(at->c_str(), "at %d %d", &sx, &sy) != 2) return "error: the source has no place";
  const Rectangle content = w->ContentBounds();
  if (base::Error err = dragAlong(sx + 80, sy + 50, content.X + x, content.Y + y, false)) return "error: " + err.Text();
  return (*child)->Line(backend()).value_or("error: the source said nothing");
}

// A drop on a page window never moves the page, whatever the page's script
// does with the drag: the window's file-drop listeners hear of the drop's
// files once, at the drop point, and a dropped link goes nowhere. A site's
// page saved its own text into the downloads folder, and the user drags it
// back. A listener may open the file itself: that load is the program's own.
// A page that refuses the drag has nothing dropped on it at all. A link
// offered in another of the forms WebKit reads goes nowhere either, and a
// file's address with a query or a fragment names the file.
TEST_F(PagesE2E, ADropOnAPageNeverMovesItAndReachesTheWindow) {
  const std::filesystem::path dir = std::filesystem::path(UserData()) / "Downloads";
  std::filesystem::create_directories(dir);
  const std::string saved = (dir / "saved page.html").string();
  ASSERT_FALSE(base::WriteFile(saved, "<!doctype html><title>saved</title><p>saved page</p>"));
  const std::string local = (dir / "local.html").string();
  Site site("127.0.0.2", {{"/other", "<!doctype html><title>other</title>"}});
  ASSERT_FALSE(site.Origin().empty());
  const std::string quiet;
  const std::string stops =  // the drag events stop at the document: no listener after it hears them
      "for (const t of ['dragenter', 'dragover', 'drop'])"
      "  document.addEventListener(t, (e) => e.stopImmediatePropagation(), true);";
  const std::string takes =  // the page's own drop zone
      "for (const t of ['dragenter', 'dragover', 'drop'])"
      "  document.addEventListener(t, (e) => e.preventDefault());";
  const std::string refuses =  // nothing may be dropped here
      "for (const t of ['dragenter', 'dragover'])"
      "  document.addEventListener(t, (e) => { e.preventDefault(); e.dataTransfer.dropEffect = 'none'; }, true);";
  enum Host { kSite, kLocal };
  enum Dropped { kFile, kLink, kNetscapeLink, kFileWithQuery, kFileWithFragment };
  struct Row {
    const char* name;
    Host shown;
    const std::string& script;
    Dropped dropped;
    bool open = false;     // the file-drop listener loads the file
    bool refused = false;  // the page refuses the drag: nothing is dropped
  };
  const Row rows[] = {
      {"a file on a quiet page", kSite, quiet, kFile},
      {"a file on a page that stops the drag events", kSite, stops, kFile},
      {"a file on a page that takes the drop", kSite, takes, kFile},
      {"a file on the program's own local page", kLocal, quiet, kFile},
      {"a file on a local page that stops the drag events", kLocal, stops, kFile},
      {"a link on a quiet page", kSite, quiet, kLink},
      {"a link on a page that stops the drag events", kSite, stops, kLink},
      {"a file a listener opens", kSite, quiet, kFile, true},
      {"a file on a page that refuses the drag", kSite, refuses, kFile, false, true},
      {"a link offered only as _NETSCAPE_URL", kSite, quiet, kNetscapeLink},
      {"a file's address with a query", kSite, quiet, kFileWithQuery},
      {"a file's address with a fragment", kSite, quiet, kFileWithFragment},
  };
  gchar* saved_uri = g_filename_to_uri(saved.c_str(), nullptr, nullptr);
  ASSERT_NE(saved_uri, nullptr);
  const std::string saved_address = saved_uri;
  g_free(saved_uri);
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    const std::string html = fmt::format(
        "<!doctype html><title>page</title><style>html,body{{margin:0;height:100%}}</style><body></body>"
        "<script>{}</script>",
        row.script);
    auto w = NewWindow({.Title = "drop", .Width = 480, .Height = 320, .X = 300, .Y = 200});
    Page page = *w->Page();
    std::vector<FileDropEvent> drops;
    w->OnFileDrop([&](FileDropEvent& e) {
      drops.push_back(e);
      if (row.open) {
        ASSERT_FALSE(page.LoadFile(e.Paths.at(0)));
      }
    });
    std::vector<std::string> navigated;
    page.OnDidNavigate([&](const std::string& url) { navigated.push_back(url); });
    std::string at;
    if (row.shown == kSite) {
      site.Set("/page", html);
      at = site.Origin() + "/page";
      ASSERT_FALSE(page.LoadURL(at));
    } else {
      ASSERT_FALSE(base::WriteFile(local, html));
      ASSERT_FALSE(page.LoadFile(local));
    }
    ASSERT_TRUE(Until([&] { return !navigated.empty() && w->Title() == "page"; }));
    if (row.shown == kLocal) at = page.URL();
    const bool trusted = w->trusted;
    ASSERT_TRUE(Shown(w));

    const int before = site.Hits("/other");
    std::vector<std::string> offer;
    switch (row.dropped) {
      case kFile: offer = {"--file", saved}; break;
      case kLink: offer = {"text/uri-list=" + site.Origin() + "/other"}; break;
      case kNetscapeLink: offer = {"_NETSCAPE_URL=" + site.Origin() + "/other\nother"}; break;
      case kFileWithQuery: offer = {"text/uri-list=" + saved_address + "?x"}; break;
      case kFileWithFragment: offer = {"text/uri-list=" + saved_address + "#x"}; break;
    }
    const bool file = row.dropped == kFile || row.dropped == kFileWithQuery || row.dropped == kFileWithFragment;
    const std::string ended = dragOnto(w, offer, 200, 150);
    if (row.refused) {
      EXPECT_EQ(ended, "end none");
    } else {
      EXPECT_TRUE(ended == "end copy" || ended == "end move") << ended;
    }
    if (row.open) {
      ASSERT_TRUE(Until([&] { return w->Title() == "saved"; })) << page.URL();
      EXPECT_TRUE(w->trusted) << "the program opened the file";
      EXPECT_EQ(navigated.size(), 2u);
    } else {
      if (file && !row.refused) {
        ASSERT_TRUE(Until([&] { return !drops.empty(); })) << "the window heard no drop";
      }
      gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(500));
      EXPECT_EQ(page.URL(), at);
      EXPECT_EQ(w->Title(), "page");
      EXPECT_EQ(navigated.size(), 1u) << navigated.back();
      EXPECT_EQ(w->trusted, trusted);
      EXPECT_EQ(site.Hits("/other"), before);
    }
    if (row.refused) {
      EXPECT_TRUE(drops.empty()) << "nothing was dropped";
    } else if (file) {
      ASSERT_EQ(drops.size(), 1u);
      EXPECT_EQ(drops[0].Paths, std::vector<std::string>{saved});
      EXPECT_EQ(drops[0].X, 200);
      EXPECT_EQ(drops[0].Y, 150);
    } else {
      EXPECT_TRUE(drops.empty()) << "a link is no file";
    }
    w->Destroy();
  }
  std::filesystem::remove_all(dir);
}

// A page of one window drags onto another window of the program what it
// chose, a local file's address among it: that is the page's data, not
// files the user dropped. The window hears of no files, its trusted page
// gets no file-drop event (and so never calls the program with the path),
// and the drop moves it nowhere; a page that takes the drop has it.
TEST_F(PagesE2E, APageCannotForgeAFileDropOnAnotherWindow) {
  const std::filesystem::path dir = std::filesystem::path(UserData()) / "forged";
  std::filesystem::create_directories(dir);
  const std::string secret = (dir / "local-secret.txt").string();
  ASSERT_FALSE(base::WriteFile(secret, "secret"));
  gchar* uri = g_filename_to_uri(secret.c_str(), nullptr, nullptr);
  ASSERT_NE(uri, nullptr);
  const std::string secret_address = uri;
  g_free(uri);
  Site site("127.0.0.2", {});
  ASSERT_FALSE(site.Origin().empty());
  site.Set("/drag", fmt::format(
                        "<!doctype html><title>drag</title><style>html,body{{margin:0;height:100%}}"
                        "#d{{position:fixed;inset:0;background:#f4c430}}</style><div id=d draggable=true></div>"
                        "<script>document.getElementById('d').addEventListener('dragstart', (e) => {{"
                        "  e.dataTransfer.setData('text/uri-list', '{0}');"
                        "  e.dataTransfer.setData('text/plain', '{0}');"
                        "  document.title = 'dragging'; }});</script>",
                        secret_address));
  const std::string heard =  // the trusted page notes what the bridge and the drag tell it
      "<script>window.heard = []; window.entered = 0;"
      "velk.on('velk:file-drop', (p) => window.heard.push('file-drop ' + p.paths.join(',')));"
      "document.addEventListener('dragenter', () => window.entered++, true);"
      "document.addEventListener('drop', () => window.heard.push('drop'), true);</script>";
  const std::string takes =
      "<script>for (const t of ['dragenter', 'dragover', 'drop'])"
      "  document.addEventListener(t, (e) => e.preventDefault());</script>";
  struct Row {
    const char* name;
    std::string script;
    bool takes;
  };
  const Row rows[] = {
      {"a quiet trusted page", heard, false},
      {"a trusted page that takes the drop", heard + takes, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    auto from = NewWindow({.Title = "from", .Width = 400, .Height = 300, .X = 80, .Y = 120});
    auto to = NewWindow({.Title = "to", .Width = 400, .Height = 300, .X = 700, .Y = 120});
    Page source = *from->Page();
    Page page = *to->Page();
    std::vector<FileDropEvent> drops;
    to->OnFileDrop([&](FileDropEvent& e) { drops.push_back(e); });
    from->OnFileDrop([&](FileDropEvent& e) { drops.push_back(e); });
    std::vector<std::string> navigated;
    page.OnDidNavigate([&](const std::string& url) { navigated.push_back(url); });
    ASSERT_FALSE(source.LoadURL(site.Origin() + "/drag"));
    page.LoadHTML("<!doctype html><title>to</title><style>html,body{margin:0;height:100%}</style><body></body>" +
                  row.script);
    ASSERT_TRUE(Until([&] { return from->Title() == "drag" && !navigated.empty() && to->Title() == "to"; }));
    ASSERT_TRUE(Until([&] { return eval(page, "window.heard.length") == "0"; })) << "the page's script ran";
    ASSERT_TRUE(to->trusted);
    ASSERT_TRUE(Shown(from));
    ASSERT_TRUE(Shown(to));

    const Rectangle a = from->ContentBounds(), b = to->ContentBounds();
    ASSERT_FALSE(dragAlong(a.X + 200, a.Y + 150, b.X + 200, b.Y + 150, true));
    EXPECT_EQ(from->Title(), "dragging") << "the page's drag began";
    ASSERT_TRUE(Until([&] { return gtk::gtktest::ButtonsReleased(); }));
    EXPECT_NE(eval(page, "window.entered"), "0") << "the drag reached the other window's page";
    if (row.takes) {
      ASSERT_TRUE(Until([&] { return !drops.empty() || eval(page, "window.heard.length") != "0"; }));
    }
    gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(500));
    EXPECT_TRUE(drops.empty()) << drops.front().Paths.at(0);
    EXPECT_EQ(eval(page, "window.heard.join('|')"), row.takes ? R"("drop")" : R"("")");
    EXPECT_EQ(navigated.size(), 1u) << navigated.back();
    EXPECT_EQ(page.URL(), "about:blank");
    EXPECT_TRUE(to->trusted);
    from->Destroy();
    to->Destroy();
  }
  std::filesystem::remove_all(dir);
}

// The drop's navigation is refused while the page has the drop, and only
// then: once the page has had it, a navigation of its own to the dropped
// address is the page's, asked of the listeners, and goes.
TEST_F(PagesE2E, ADroppedLinksAddressIsThePagesOnceTheDropIsHandled) {
  Site site("127.0.0.2", {{"/other", "<!doctype html><title>other</title>"}});
  ASSERT_FALSE(site.Origin().empty());
  site.Set("/page",
           "<!doctype html><title>page</title><style>html,body{margin:0;height:100%}</style><body></body><script>"
           "window.dropped = 0;"
           "for (const t of ['dragenter', 'dragover', 'drop'])"
           "  document.addEventListener(t, (e) => { e.preventDefault(); if (t === 'drop') window.dropped++; });"
           "</script>");
  auto w = NewWindow({.Title = "drop", .Width = 480, .Height = 320, .X = 300, .Y = 200});
  Page page = *w->Page();
  Gate gate;
  gate.watch(page);
  std::vector<std::string> navigated;
  page.OnDidNavigate([&](const std::string& url) { navigated.push_back(url); });
  ASSERT_FALSE(page.LoadURL(site.Origin() + "/page"));
  ASSERT_TRUE(Until([&] { return !navigated.empty() && w->Title() == "page"; }));
  ASSERT_TRUE(Shown(w));

  const std::string other = site.Origin() + "/other";
  const std::string ended = dragOnto(w, {"text/uri-list=" + other}, 200, 150);
  EXPECT_TRUE(ended == "end copy" || ended == "end move") << ended;
  ASSERT_TRUE(Until([&] { return eval(page, "window.dropped") == "1"; })) << "the page took the drop";
  EXPECT_EQ(site.Hits("/other"), 0) << "the page kept the drop: nothing was loaded";

  (void)eval(page, fmt::format("location.href = '{}'; 1", other));
  ASSERT_TRUE(Until([&] { return w->Title() == "other"; })) << page.URL();
  EXPECT_TRUE(gate.heard(other)) << "the page's own navigation is asked";
  EXPECT_EQ(site.Hits("/other"), 1);
}

// Evaluation on WebKit: expressions, statement bodies, promises, throws.
TEST_F(PagesE2E, EvaluationTable) {
  auto w = NewWindow({.Title = "eval", .Width = 320, .Height = 240, .X = 60, .Y = 60});
  Page page = *w->Page();
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  page.LoadHTML("<title>t</title><p id=p>text</p>");
  ASSERT_TRUE(Until([&] { return finished > 0; }));
  struct Row {
    const char* name;
    const char* script;
    const char* json;   // the value's JSON; "" for no value
    const char* error;  // the error's text, else nullptr
  };
  std::vector<Row> rows{
      {"expression with a semicolon", "document.getElementById('p').textContent;", "\"text\"", nullptr},
      {"statements with return", "const a = 2;\nconst b = 3;\nreturn a * b;", "6", nullptr},
      {"promise of an object", "new Promise(r => setTimeout(() => r({k: [1, null]}), 5))", "{\"k\":[1,null]}",
       nullptr},
      {"throw", "(() => { throw new Error('m'); })()", nullptr, "velk: javascript error: m"},
      {"undefined", "void 0", "", nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    base::Result<std::optional<base::json::Value>> v = page.Eval(r.script);
    if (r.error != nullptr) {
      ASSERT_FALSE(v);
      EXPECT_EQ(v.error().Text(), r.error);
      continue;
    }
    ASSERT_TRUE(v) << v.error().Text();
    EXPECT_EQ(v->has_value() ? (*v)->dump() : "", r.json);
  }
}

}  // namespace
}  // namespace velk::e2e
