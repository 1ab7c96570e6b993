#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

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

// The will-navigate listeners as a gate that refuses every address under
// "/no/" and lets the rest through; each answer is noted.
struct Gate {
  std::vector<std::string> asked;
  void watch(Page& page) {
    page.OnWillNavigate([this](NavigateEvent& e) {
      asked.push_back(e.URL);
      if (e.URL.find("/no/") != std::string::npos) e.PreventDefault();
    });
  }
  bool heard(const std::string& url) const { return std::ranges::find(asked, url) != asked.end(); }
};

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
  std::filesystem::remove_all(dir);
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
