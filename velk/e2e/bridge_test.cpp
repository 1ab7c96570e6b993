#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/json_read.h"
#include "velk/bridge.h"
#include "velk/e2e/e2e_test.h"
#include "velk/page.h"
#include "velk/window.h"

namespace velk::e2e {
namespace {

class BridgeE2E : public ::testing::Test {
 protected:
  void TearDown() override {
    for (const std::shared_ptr<Window>& w : Windows()) w->Destroy();
  }
  // A window showing `html`, loaded.
  std::shared_ptr<Window> pageWindow(const std::string& html, WindowOptions o = {}) {
    if (o.Width == 0) o = {.Title = "bridge", .Width = 480, .Height = 320, .X = 100, .Y = 100, .Panel = o.Panel};
    auto w = NewWindow(o);
    Page page = *w->Page();
    int finished = 0;
    page.OnDidFinishLoad([&finished] { ++finished; });
    page.LoadHTML(html);
    EXPECT_TRUE(Until([&] { return finished > 0; }));
    return w;
  }
  std::string eval(Page& page, const std::string& script) {
    base::Result<std::optional<base::json::Value>> v = page.Eval(script);
    if (!v) return "error: " + v.error().Text();
    return v->has_value() ? (*v)->dump() : "";
  }
};

// Events held while the document loads reach its listeners at dom-ready, in
// order and followed by the window's own locale event, each locale event
// updating velk.locale first; a call reaches the program.
TEST_F(BridgeE2E, HeldEventsLocaleAndCalls) {
  auto w = NewWindow({.Title = "bridge", .Width = 480, .Height = 320, .X = 100, .Y = 100});
  Page page = *w->Page();
  int finished = 0;
  page.OnDidFinishLoad([&] { ++finished; });
  // Queued as the new document commits, before its DOM is ready.
  page.OnDidNavigate([&](const std::string&) {
    for (int i = 1; i <= 3; ++i) w->enqueue(*encodeRawEvent("test:held", std::to_string(i)), true);
    w->enqueue(*localeEvent("fr"), true);
  });
  page.LoadHTML(
      "<script>window.got = [];"
      "velk.on('test:held', p => got.push(p));"
      "velk.on('velk:locale', p => got.push(p.locale + ' ' + velk.locale));</script><p>held</p>");
  ASSERT_TRUE(Until([&] { return finished > 0; }));
  ASSERT_TRUE(Until([&] { return eval(page, "window.got.length") == "5"; })) << eval(page, "window.got");
  EXPECT_EQ(eval(page, "window.got"), R"([1,2,3,"fr fr","en en"])");
  EXPECT_EQ(eval(page, "[velk.platform, velk.windowId, velk.version, Object.isFrozen(velk)]"),
            fmt::format(R"(["linux",{},"0.5.5",true])", w->ID()));
  EXPECT_EQ(eval(page, "Object.keys(window).includes('__velk')"), "false");
  EXPECT_EQ(eval(page, "velk.call('Files.Read', 1).then(() => 'resolved', e => [e.name, e.message, e.method])"),
            R"(["CallError","method Files.Read is not bound","Files.Read"])");
  EXPECT_EQ(eval(page, "velk.window.isMaximized().catch(e => e.message)"),
            "false");
}

// A press on a draggable region moves the window with the pointer.
TEST_F(BridgeE2E, DraggableRegionMovesTheWindow) {
  auto w = pageWindow(
      "<style>html,body{margin:0;height:100%}#bar{--app-region:drag;height:100%;background:#345}</style>"
      "<div id=bar></div>");
  ASSERT_TRUE(Shown(w));
  Rectangle start = w->Bounds();
  Rectangle c = w->ContentBounds();
  auto at = [&](std::int64_t dx, std::int64_t dy) {
    return std::vector<std::string>{"mousemove", "--sync", std::to_string(c.X + 200 + dx),
                                    std::to_string(c.Y + 100 + dy)};
  };
  ASSERT_FALSE(gtk::gtktest::Xdo(at(0, 0)));
  ASSERT_FALSE(gtk::gtktest::Xdo({"mousedown", "1"}));
  // The press reaches the page in its own process, which then has the
  // window manager start the move: on a loaded machine that can take longer
  // than any fixed wait, so the pointer goes back and forth until the window
  // follows it.
  bool follows = false;
  for (int i = 0; i < 30 && !follows; i++) {
    ASSERT_FALSE(gtk::gtktest::Xdo(at(30, 20)));
    follows = gtk::gtktest::Until(backend(), [&] { return w->Bounds().X == start.X + 30; },
                                  std::chrono::milliseconds(300));
    if (!follows) {
      ASSERT_FALSE(gtk::gtktest::Xdo(at(0, 0)));
    }
  }
  ASSERT_FALSE(gtk::gtktest::Xdo(at(60, 40)));
  ASSERT_FALSE(gtk::gtktest::Xdo({"mouseup", "1"}));
  EXPECT_TRUE(Until([&] { return w->Bounds().X == start.X + 60; })) << w->Bounds().X - start.X;
  EXPECT_EQ(w->Bounds().Y - start.Y, 40);
}

// Escape that no page handler takes closes a panel.
TEST_F(BridgeE2E, EscapeClosesAPanel) {
  auto w = pageWindow("<p>panel</p>", {.Panel = true});
  ASSERT_TRUE(Shown(w));
  ASSERT_FALSE(ClickAt(w, 100, 100));
  ASSERT_FALSE(gtk::gtktest::Xdo({"key", "Escape"}));
  EXPECT_TRUE(Until([&] { return w->IsDestroyed(); }));
}

// Find in page counts matches outside text areas and highlights them.
TEST_F(BridgeE2E, FindInPage) {
  auto w = pageWindow(
      "<style>body{font:28px sans-serif;background:#fff;color:#000}</style>"
      "<p>alpha beta Alpha gamma alpha</p><textarea>alpha</textarea><p style='display:none'>alpha</p>");
  ASSERT_TRUE(Shown(w));
  Page page = *w->Page();
  struct Row {
    const char* label;
    const char* text;
    FindOptions options;
    FindResult want;
  };
  const Row rows[] = {
      {"first", "alpha", {}, {3, 1}},
      {"next", "alpha", {.FindNext = true}, {3, 2}},
      {"next wraps", "alpha", {.FindNext = true}, {3, 3}},
      {"next again", "alpha", {.FindNext = true}, {3, 1}},
      {"backward next", "alpha", {.Backward = true, .FindNext = true}, {3, 3}},
      {"match case", "alpha", {.MatchCase = true, .FindNext = true}, {2, 1}},
      {"another text restarts", "gamma", {.FindNext = true}, {1, 1}},
      {"new backward search starts at the last", "alpha", {.Backward = true}, {3, 3}},
      {"none", "zeta", {}, {0, 0}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    base::Result<FindResult> got = page.FindInPage(r.text, r.options);
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, r.want) << got->Matches << " " << got->Active;
  }
  ASSERT_TRUE(page.FindInPage("alpha"));
  // The active match's orange and the others' yellow are drawn.
  bool active = false;
  bool other = false;
  auto drawn = [&] {
    base::Result<gtk::gtktest::Image> shot = gtk::gtktest::Screenshot(*w->native);
    if (!shot) return false;
    active = other = false;
    for (size_t i = 0; i + 3 < shot->Pixels.size(); i += 4) {
      const std::uint8_t* p = &shot->Pixels[i];
      if (p[2] == 0xff && p[1] == 0x96 && p[0] == 0x32) active = true;
      if (p[2] == 0xfd && p[1] == 0xeb && p[0] == 0x62) other = true;
    }
    if (active && other) {
      EXPECT_FALSE(gtk::gtktest::SavePNG(*shot, "page-find.png"));
    }
    return active && other;
  };
  EXPECT_TRUE(Until(drawn)) << "active " << active << ", other " << other;
  page.StopFindInPage();
  EXPECT_EQ(eval(page, "CSS.highlights.size"), "0");
}

}  // namespace
}  // namespace velk::e2e
