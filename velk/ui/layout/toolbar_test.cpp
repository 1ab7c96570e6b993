#include "velk/ui/layout/toolbar.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "velk/internal/text/texttest/breaking.h"
#include "velk/ui/uitest/declare.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::Node;
using detail::ToolbarItem;

// A toolbar of width w with gap 4: A 40, B 40 (a checked toggle), a group
// of two 30-wide buttons with gap 4, C (40, labelled by its text, disabled
// through its parent), an absolutely placed badge, and a 20-wide overflow
// button. Regular items sum to 196.
struct Bar {
  std::unique_ptr<text::System> sys = text::texttest::NewBreakingSystem();
  std::unique_ptr<uitest::Window> w;
  float width = 196;
  std::vector<ToolbarItem> overflow;
  Node *a = nullptr, *b = nullptr, *group = nullptr, *g1 = nullptr, *g2 = nullptr, *cItem = nullptr;
  Node *badge = nullptr, *button = nullptr;
  Bar() {
    detail::setEngineTextSystem(sys.get());
    w = std::make_unique<uitest::Window>(uitest::Options{.Width = 400, .Height = 100});
    w->Attach([this](Context& c) { view(c); });
    detail::setEngineTextSystem(nullptr);
  }
  static Element item(Context& c, float width, std::string_view label) {
    return Box(c).Size(width, 20).Label(label).OnClick([] {});
  }
  void view(Context& c) {
    uitest::Toolbar(c, &overflow).Size(width, 30).Gap(4).Children([&] {
      a = detail::nodeOf(item(c, 40, "A"));
      b = detail::nodeOf(item(c, 40, "B").Checked(true));
      b->flags |= detail::kToggleItem;
      group = detail::nodeOf(Row(c).Gap(4).Children([&] {
        g1 = detail::nodeOf(item(c, 30, "G1"));
        g2 = detail::nodeOf(item(c, 30, "G2"));
      }));
      badge = detail::nodeOf(Box(c).Absolute().Size(500, 10));
      Box(c).Disabled(true).Children([&] {
        cItem = detail::nodeOf(Box(c).Size(40, 20).OnClick([] {}).Children([&] { Text(c, "Paste"); }));
      });
      button = detail::nodeOf(item(c, 20, "More").Children([&] {}));
      button->flags |= detail::kMenuButtonItem;
    });
  }
  void frame(float wd) {
    width = wd;
    w->Invalidate();
    w->Frame();
  }
};

bool hidden(const Node* n) {
  return n->collapsed && (n->flags & detail::kAbsolute) && (n->flags & detail::kInvisible);
}

TEST(Toolbar, Overflow) {
  struct Case {
    const char* name;
    float width;
    std::vector<const char*> list;  // labels, "*" before one that starts a group
    int shown;                      // regular items left in the row
  };
  const std::vector<Case> cases = {
      {"items that fit hide the overflow button", 196, {}, 4},
      {"half a point of overflow still fits", 195.5f, {}, 4},
      {"room is kept for the button; a group gives one entry per button, marked, and marks the next",
       150, {"*G1", "G2", "*Paste"}, 2},
      {"a single item before a group is not marked", 100, {"B", "*G1", "G2", "*Paste"}, 1},
      {"nothing fits beside the button", 10, {"A", "B", "*G1", "G2", "*Paste"}, 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    Bar bar;
    bar.frame(k.width);
    std::vector<std::string> got;
    for (const ToolbarItem& it : bar.overflow) got.push_back((it.startsGroup ? "*" : "") + it.label);
    std::vector<std::string> want(k.list.begin(), k.list.end());
    EXPECT_EQ(got, want);
    Node* items[] = {bar.a, bar.b, bar.group, bar.cItem->parent};
    for (int i = 0; i < 4; ++i) EXPECT_EQ(hidden(items[i]), i >= k.shown) << "item " << i;
    EXPECT_EQ(hidden(bar.button), k.shown == 4);
    EXPECT_FALSE(bar.badge->collapsed || (bar.badge->flags & detail::kInvisible)) << "the absolute badge";
  }
}

TEST(Toolbar, EntriesAndPositions) {
  Bar bar;
  bar.frame(100);
  ASSERT_EQ(bar.overflow.size(), 4u);
  ToolbarItem b = bar.overflow[0];
  EXPECT_EQ(b.id, bar.b->id);
  EXPECT_TRUE(b.toggle && b.checked && !b.menu && !b.disabled);
  ToolbarItem paste = bar.overflow[3];
  EXPECT_EQ(paste.id, bar.cItem->id);
  EXPECT_TRUE(paste.disabled) << "disabled through its parent";
  EXPECT_FALSE(paste.toggle || paste.checked);
  // The visible row: A, then the overflow button after the gap.
  EXPECT_FLOAT_EQ(bar.a->x, 0);
  EXPECT_FLOAT_EQ(bar.button->x, 44);
  EXPECT_FLOAT_EQ(bar.button->y, 5);
}

TEST(Toolbar, WideningRestores) {
  Bar bar;
  bar.frame(100);
  EXPECT_EQ(bar.overflow.size(), 4u);
  bar.frame(300);
  EXPECT_TRUE(bar.overflow.empty());
  for (Node* n : {bar.a, bar.b, bar.group, bar.cItem->parent}) EXPECT_FALSE(hidden(n));
  EXPECT_TRUE(hidden(bar.button));
  EXPECT_FLOAT_EQ(bar.cItem->parent->x, 40 + 4 + 40 + 4 + 64 + 4);
  bar.frame(150);
  EXPECT_EQ(bar.overflow.size(), 3u);
}

TEST(Toolbar, RuleRunTwiceRestoresFirst) {
  // Measuring and laying out may run the rule twice in a pass: the second
  // run starts from the restored row.
  Bar bar;
  bar.frame(150);
  Node& t = *bar.a->parent;
  detail::layoutToolbar(t, 300);
  EXPECT_TRUE(bar.overflow.empty());
  EXPECT_FALSE(hidden(bar.group));
  detail::layoutToolbar(t, 100);
  EXPECT_EQ(bar.overflow.size(), 4u);
}

}  // namespace
}  // namespace velk::ui
