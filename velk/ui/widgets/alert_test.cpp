/*
 * Tests the alert dialog in a headless window. The Alert fixture attaches a view with one button
 * behind the dialog, and it records every AlertDialog return value built during a frame in
 * `results`. frame() clears those results, then runs one frame and Settle. The lookups scan the
 * engine's used node slots: the panel is found by the dialog's access role, and a button is a
 * Button widget whose first child carries the label. Each Choices row starts from a fresh fixture,
 * acts through synthetic input, and checks the recorded results and the open flag.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "velk/ui/widgets/controls.h"
#include "velk/ui/uitest/uitest.h"
#include "velk/ui/core/extra.h"

namespace velk::ui {
namespace {

using detail::Node;

struct Alert {
  uitest::Window w;
  bool open = true;
  std::string title = "删除这个成员？";
  std::string message = "它的会话会被结束。";
  std::vector<std::string> buttons{"取消", "删除"};
  std::vector<int> results;
  explicit Alert(double width = 400) : w({width, 300, 1}) {
    w.Attach([this](Context& c) {
      Button(c, "behind").Size(80, 30);
      results.push_back(AlertDialog(c, &open, title, message, buttons));
    });
    frame();
  }
  detail::Engine& e() { return w.Peek(); }
  void frame() {
    results.clear();
    // Settle runs the further frames the first one asks for, so one call can record several
    // results.
    w.Invalidate(), w.Frame(), w.Settle();
  }
  const Node* find(bool (*pred)(const Node&)) {
    for (std::int64_t i = 0; i < e().used(); ++i)
      if (pred(e().slot(i))) return &e().slot(i);
    return nullptr;
  }
  const Node* panel() {
    return find([](const Node& n) { return detail::extraIn(n).role == 39; });
  }
  // The button holding the label.
  const Node* button(const std::string& label) {
    for (std::int64_t i = 0; i < e().used(); ++i) {
      const Node& n = e().slot(i);
      if (n.widget == "Button" && n.first && n.first->text == label) return &n;
    }
    return nullptr;
  }
  // Answers 0 when no build has recorded a result.
  int last() const { return results.empty() ? 0 : results.back(); }
};

TEST(AlertDialog, LastButtonIsPrimaryRightmostAndFocused) {
  Alert f;
  const Node* cancel = f.button("取消");
  const Node* confirm = f.button("删除");
  ASSERT_NE(cancel, nullptr);
  ASSERT_NE(confirm, nullptr);
  const Theme& t = f.e().passTheme;
  EXPECT_EQ(confirm->bg, t.Accent);
  EXPECT_EQ(cancel->bg, t.Surface);
  EXPECT_GT(confirm->x, cancel->x);
  const Node* p = f.panel();
  ASSERT_NE(p, nullptr);
  // The button row is aligned to the end, so the primary button's right edge meets the panel's
  // padding of Space(5).
  EXPECT_NEAR(confirm->x + confirm->w, p->x + p->w - t.Space(5), 0.5) << "the row ends at the panel's padding";
  EXPECT_EQ(f.e().committed.focused, confirm->id);
  EXPECT_EQ(detail::rareIn(*p).label, "删除这个成员？");
  EXPECT_EQ(detail::extraIn(*p).description, "它的会话会被结束。");
}

TEST(AlertDialog, Choices) {
  struct Row {
    const char* name;
    void (*act)(Alert&);
    int want;
    bool open;
  };
  const Row rows[] = {
      {"Escape dismisses", [](Alert& f) { f.w.Key(KeyEscape); }, -2, false},
      {"a click on the backdrop does nothing", [](Alert& f) { f.w.Click(5, 290); }, -1, true},
      {"the first button",
       [](Alert& f) {
         // Uses the button's layout from the fixture's last frame and clicks its centre.
         const Node* b = f.button("取消");
         f.w.Click(b->x + b->w / 2, b->y + b->h / 2);
       },
       0, false},
      {"Enter presses the focused primary button", [](Alert& f) { f.w.Key(KeyEnter); }, 1, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Alert f;
    f.results.clear();
    r.act(f);
    ASSERT_FALSE(f.results.empty());
    // Input settles through several passes, so the wanted result only has to appear among them; it
    // need not be the last one.
    const bool chose = std::find(f.results.begin(), f.results.end(), r.want) != f.results.end();
    EXPECT_TRUE(chose) << "results " << ::testing::PrintToString(f.results);
    EXPECT_EQ(f.open, r.open);
    if (!r.open) {
      EXPECT_EQ(f.panel(), nullptr) << "the frame builds again without it";
    }
  }
}

TEST(AlertDialog, ClosedBuildsNothing) {
  Alert f;
  f.open = false;
  f.frame();
  EXPECT_EQ(f.last(), -1);
  EXPECT_EQ(f.panel(), nullptr);
}

TEST(AlertDialog, NoMessageAndNoButtons) {
  Alert f;
  f.message.clear();
  f.buttons.clear();
  f.frame();
  const Node* p = f.panel();
  ASSERT_NE(p, nullptr);
  int texts = 0;
  // Only the panel's direct text children are counted; the button row is a box and does not count.
  for (const Node* c = p->first; c; c = c->next) texts += c->kind == detail::kText;
  EXPECT_EQ(texts, 1) << "the title only";
  // Escape still closes a dialog that has no buttons.
  f.w.Key(KeyEscape);
  EXPECT_FALSE(f.open);
}

TEST(AlertDialog, PanelNeverWiderThanTheWindowLess40) {
  Alert f(200);
  f.title = std::string(40, 'W');
  f.frame();
  const Node* p = f.panel();
  ASSERT_NE(p, nullptr);
  // At a window width of 200, the panel is capped at 160 and centred, which leaves at least 20 on
  // the left.
  EXPECT_LE(p->w, 160.0f);
  EXPECT_GE(p->x, 20 - 0.5f);
}

}  // namespace
}  // namespace velk::ui
