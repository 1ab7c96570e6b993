/*
 * Runs one application-like build through clicks, a drag, Tab inside a modal, Escape and typing,
 * checking each effect in turn. The steps depend on each other: the dialog must be open before Tab
 * is tested, and closed before the editor is clicked.
 */
#include <gtest/gtest.h>

#include <vector>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

// A window as an application builds it: a button, a drag handle, a button
// opening a modal dialog with two fields, and a raw-input element that
// collects typed text.
TEST(InputScenario, ClickDragTabThroughAModalAndType) {
  uitest::Window w(uitest::Options{400, 300, 1});
  int clicks = 0;
  float dragged = 0;
  bool dialog = false;
  std::string typed;
  std::uint64_t field1 = 0, field2 = 0, editor = 0;
  w.Attach([&](Context& c) {
    Button(c, "Go").Absolute().Left(10).Top(10).Size(80, 30).OnClick([&] { ++clicks; });
    Element handle = Box(c).Absolute().Left(100).Top(10).Size(40, 40);
    // Dragged reports this build's pointer movement, so summing dx across builds gives the total.
    if (auto [dx, dy, ok] = handle.Dragged(); ok) dragged += dx;
    Button(c, "Open").Absolute().Left(150).Top(10).Size(80, 30).OnClick([&] { dialog = true; });
    Element raw = Box(c).Absolute().Left(10).Top(60).Size(200, 30).Focusable().TextCaret(Rect{0, 4, 1, 22});
    editor = raw.ID();
    raw.HandleInput([&](const InputEvent& e) {
      if (e.Kind != InputText) return false;
      typed += e.Text;
      return true;
    });
    if (dialog) {
      Box(c).Absolute().Left(50).Top(120).Size(300, 150).Modal().Children([&] {
        field1 = Box(c).Size(100, 20).Focusable().ID();
        field2 = Box(c).Size(100, 20).Focusable().ID();
        c.OnShortcut(0, KeyEscape, [&] { dialog = false; });
      });
    }
  });
  w.Frame();

  w.Click(20, 20);
  EXPECT_EQ(clicks, 1);

  // The press is at x 110, and moves to 130 and 150 add 20 each, so dragged ends at 40.
  w.Move(110, 20), w.Press(110, 20), w.Move(130, 25), w.Move(150, 30), w.Release(150, 30);
  EXPECT_EQ(dragged, 40);

  w.Click(160, 20);
  ASSERT_TRUE(dialog);
  auto focused = [&] { return w.Peek().committed.focused; };
  // Opening the modal moves focus to its first field.
  EXPECT_EQ(focused(), field1);
  w.Key(KeyTab);
  EXPECT_EQ(focused(), field2);
  w.Key(KeyTab);
  EXPECT_EQ(focused(), field1) << "Tab stays in the dialog";
  w.Key(KeyEscape);
  EXPECT_FALSE(dialog) << "the dialog's Escape closed it";

  w.Click(20, 70);
  EXPECT_EQ(focused(), editor);
  ASSERT_FALSE(w.Surface().TextInputs.empty());
  EXPECT_TRUE(w.Surface().TextInputs.back().Active);
  // The handler appends each text event, so both strings end up in order.
  w.Type("你好");
  w.Type("!");
  EXPECT_EQ(typed, "你好!");
}

}  // namespace
}  // namespace velk::ui
