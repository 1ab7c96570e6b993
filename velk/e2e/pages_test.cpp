#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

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

// A page's frame (unnamed, as most are) loads, is moved by the page and
// follows a link without the navigation listeners hearing of it: they are
// asked about the page's own navigations only, which they may still veto,
// also when the page moves a frame and itself at once.
TEST_F(PagesE2E, SubFrameNavigationsNeverReachTheListeners) {
  Site site("127.0.0.1", {{"/", "<!doctype html><p id=top>top</p><iframe id=f src='/frame?1'></iframe>"},
                          {"/frame?1", "<!doctype html><p>one</p><a id=a href='/frame?3'>on</a>"},
                          {"/frame?2", "<!doctype html><p>two</p>"},
                          {"/frame?3", "<!doctype html><p>three</p>"},
                          {"/next", "<!doctype html><p id=top>next</p>"},
                          {"/next?plain", "<!doctype html><p id=top>next</p>"},
                          {"/next?again", "<!doctype html><p id=top>next</p>"}});
  ASSERT_FALSE(site.Origin().empty());
  auto w = NewWindow({.Title = "frames", .Width = 480, .Height = 320, .X = 120, .Y = 100});
  Page page = *w->Page();
  std::vector<std::string> asked;
  page.OnWillNavigate([&](NavigateEvent& e) {
    asked.push_back(e.URL);
    e.PreventDefault();
  });
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  auto eval = [&](const std::string& script) {
    base::Result<std::optional<base::json::Value>> v = page.Eval(script);
    return v && v->has_value() ? (*v)->dump() : std::string();
  };
  auto frame = [&] { return eval("(frames[0].document.querySelector('p') || {}).textContent || ''"); };
  ASSERT_FALSE(page.LoadURL(site.Origin() + "/"));
  ASSERT_TRUE(Until([&] { return finished > 0 && frame() == R"("one")"; })) << frame();
  (void)eval("document.getElementById('f').src = '/frame?2'; 1");
  ASSERT_TRUE(Until([&] { return frame() == R"("two")"; })) << frame();
  (void)eval("document.getElementById('f').src = '/frame?1'; 1");
  ASSERT_TRUE(Until([&] { return frame() == R"("one")"; })) << frame();
  (void)eval("frames[0].document.getElementById('a').click(); 1");
  ASSERT_TRUE(Until([&] { return frame() == R"("three")"; })) << frame();
  EXPECT_TRUE(asked.empty()) << asked.front();

  const char* moves[] = {"location.href = '/next'; 1", "location.href = '/next?plain'; 1",
                         "document.getElementById('f').src = '/frame?2'; location.href = '/next?again'; 1"};
  for (const char* move : moves) {
    const size_t before = asked.size();
    (void)eval(move);
    ASSERT_TRUE(Until([&] { return asked.size() > before; })) << move;
  }
  gtk::gtktest::Until(backend(), [] { return false; }, std::chrono::milliseconds(300));
  EXPECT_EQ(asked, (std::vector<std::string>{site.Origin() + "/next", site.Origin() + "/next?plain",
                                             site.Origin() + "/next?again"}));
  EXPECT_EQ(page.URL(), site.Origin() + "/") << "the vetoed navigations keep the page";
  EXPECT_EQ(eval("document.getElementById('top').textContent"), R"("top")");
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
