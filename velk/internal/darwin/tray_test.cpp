/*
 * Tests the darwin tray against a fake AppKit. Each test builds a backend and one tray in SetUp
 * and takes the newest fake status item and its button as the tray's own. Darwintest helpers then
 * drive clicks, appearance changes, images, menus, destruction and press state. The tests check
 * the calls a recording handler receives and the state the fake keeps for the item.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/helpers.h"
#include "velk/internal/darwin/darwintest/menu_fake.h"
#include "velk/internal/darwin/popups.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

namespace dt = darwintest;
using darwintest::FakeAppKit;

// Records each handler call as a word, in order, so a test compares the whole sequence at once.
class trayRecorder final : public platform::TrayHandler {
 public:
  void AppearanceChanged() override { Calls.push_back("appearance"); }
  void Clicked() override { Calls.push_back("clicked"); }
  void RightClicked() override { Calls.push_back("right"); }
  std::vector<std::string> Calls;
};

// Builds a one-item menu whose only item is enabled and visible, so ClickItem can choose it.
platform::Menu menuOf(std::int64_t id, const std::string& label) {
  platform::MenuItem i;
  i.ID = id;
  i.Label = label;
  i.Enabled = i.Visible = true;
  return platform::Menu{{i}, false};
}

class Trays : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Load(bd);
    be = std::make_unique<Backend>(bd);
    ASSERT_FALSE(be->Init(app, {}));
    auto made = be->NewTray(h);
    ASSERT_TRUE(made.has_value());
    t = std::move(*made);
    item = dt::StatusItems().back();
    button = dt::StatusItem(item).Button;
  }
  // The tray goes first because its destructor reaches the backend's tables and popup state.
  void TearDown() override {
    t.reset();
    be.reset();
  }
  tray& record() { return static_cast<tray&>(*t); }

  FakeAppKit fake;
  Binding bd;
  darwintest::MenuClicks app;
  std::unique_ptr<Backend> be;
  trayRecorder h;
  std::unique_ptr<platform::Tray> t;
  Handle item = 0, button = 0;
};

TEST_F(Trays, ClicksAndAppearanceReachTheHandler) {
  // NewTray registers exactly one key-path observer on the button.
  EXPECT_EQ(dt::StatusItem(item).Observers, std::vector<std::string>{"effectiveAppearance"});
  // false then true: a left click, then a right click.
  dt::ClickStatusButton(button, false);
  dt::ClickStatusButton(button, true);
  EXPECT_EQ(h.Calls, (std::vector<std::string>{"clicked", "right"}));
  h.Calls.clear();

  EXPECT_FALSE(t->Dark());
  dt::SetStatusDark(button, true);
  // The second dark setting is no flip, so two flips yield exactly two appearance calls.
  dt::SetStatusDark(button, true);  // no change of light or dark
  EXPECT_TRUE(t->Dark());
  dt::SetStatusDark(button, false);
  EXPECT_EQ(h.Calls, (std::vector<std::string>{"appearance", "appearance"}));
}

TEST_F(Trays, ImagesTitlesAndBounds) {
  const std::string tall = "36x72";
  // SetImage returns a falsy error on success; the image lands scaled to 9 by 18 and marked
  // template.
  EXPECT_FALSE(t->SetImage({reinterpret_cast<const std::uint8_t*>(tall.data()), tall.size()}, true));
  auto s = dt::StatusItem(item);
  EXPECT_EQ(s.ImageSize.Width, 9);
  EXPECT_EQ(s.ImageSize.Height, 18);
  EXPECT_TRUE(s.Template);
  const Handle image = s.Image;

  const std::string bad = "bad";
  // Data the fake cannot read as an image gives the error, and the button keeps the image set
  // before.
  base::Error err = t->SetImage({reinterpret_cast<const std::uint8_t*>(bad.data()), bad.size()}, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "velk: invalid image data");
  EXPECT_TRUE(base::Is(err, ErrInvalidImage));  // the one value the clipboard answers too
  EXPECT_EQ(dt::StatusItem(item).Image, image);

  t->SetTitle("3");
  t->SetToolTip("Three agents");
  t->SetID("agents");
  s = dt::StatusItem(item);
  EXPECT_EQ(s.Title, "3");
  EXPECT_EQ(s.ToolTip, "Three agents");
  EXPECT_EQ(s.AutosaveName, "agents");

  // Before a window exists, Bounds is the empty rect.
  EXPECT_EQ(t->Bounds(), platform::Rect{});  // the button has no window
  dt::SetStatusWindow(button, NSRect{{1000, 875}, {24, 25}});
  EXPECT_EQ(t->Bounds(), (platform::Rect{1000, 0, 24, 25}));
}

TEST_F(Trays, APopupMenuRestoresTheItemsOwnMenu) {
  std::vector<Handle> shown;
  // During tracking, the handler records the popup's items and chooses the first, as a user pick
  // would.
  dt::OnMenuTracking([&](Handle m) {
    shown = dt::Menu(m).Items;
    dt::ClickItem(shown[0]);
  });
  t->PopUpMenu(menuOf(4, "Quit"));
  EXPECT_EQ(app.Clicked, std::vector<std::int64_t>{4});
  // The item had no menu of its own, so none is attached after the popup closes.
  EXPECT_EQ(dt::StatusItem(item).Menu, 0u);  // none of its own: none afterwards
  ASSERT_EQ(shown.size(), 1u);
  // The popup's items die with its owner once tracking ends.
  EXPECT_FALSE(dt::Alive(shown[0]));

  const platform::Menu own = menuOf(1, "Open");
  t->SetMenu(&own);
  const Handle own_menu = dt::StatusItem(item).Menu;
  // A popup over an item that has its own menu puts that same menu back, with its items intact.
  t->PopUpMenu(menuOf(5, "Other"));
  EXPECT_EQ(dt::StatusItem(item).Menu, own_menu);
  EXPECT_EQ(dt::Menu(own_menu).Items.size(), 1u);

  t->SetMenu(nullptr);
  EXPECT_EQ(dt::StatusItem(item).Menu, 0u);
}

TEST_F(Trays, AMenuPickMayDestroyTheItem) {
  // The pick destroys the tray during tracking; the fake runtime must then record no violations,
  // so PopUpMenu may not message anything the destroyed record owned.
  app.OnClick = [&] { t.reset(); };
  dt::OnMenuTracking([&](Handle m) { dt::ClickItem(dt::Menu(m).Items[0]); });
  t->PopUpMenu(menuOf(4, "Remove"));
  EXPECT_EQ(t, nullptr);
  EXPECT_TRUE(dt::StatusItem(item).Removed);
  EXPECT_FALSE(dt::Alive(item));
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

// After Destroy, every method returns early: a second Destroy and every setter or query leave the
// fake runtime's call count unchanged.
TEST_F(Trays, AfterDestroyNothingIsMessaged) {
  const platform::Menu own = menuOf(1, "Open");
  t->SetMenu(&own);
  const Handle own_item = dt::Menu(dt::StatusItem(item).Menu).Items[0];
  t->Destroy();
  EXPECT_TRUE(dt::StatusItem(item).Removed);
  EXPECT_TRUE(dt::StatusItem(item).Observers.empty());
  EXPECT_FALSE(dt::Alive(item));
  EXPECT_FALSE(dt::Alive(own_item));

  const auto before = fake.Runtime.Calls().size();
  t->Destroy();
  t->SetTitle("x");
  t->SetToolTip("x");
  t->SetID("x");
  t->SetMenu(&own);
  t->PopUpMenu(own);
  EXPECT_FALSE(t->SetImage({}, false));
  EXPECT_FALSE(t->Dark());
  EXPECT_EQ(t->Bounds(), platform::Rect{});
  EXPECT_FALSE(record().pressed());
  EXPECT_EQ(fake.Runtime.Calls().size(), before);
}

// Table of press states: a current mouse-down in the bar window is hit-tested against the button,
// and otherwise held buttons are tested against the bar window's frame.
TEST_F(Trays, PressedFollowsTheCurrentEventOrTheMouse) {
  EXPECT_FALSE(record().pressed());  // no window yet
  dt::SetStatusWindow(button, NSRect{{1000, 875}, {24, 22}});
  const Handle bar = dt::StatusWindow(button);
  struct Row {
    const char* name;
    std::optional<dt::MouseEvent> event;
    std::uint64_t buttons;
    NSPoint mouse;
    bool pressed;
  };
  const Row rows[] = {
      {"press inside the button", dt::MouseEvent{1, bar, {3, 4}}, 0, {}, true},
      {"right press at the left bottom corner", dt::MouseEvent{3, bar, {0, 0}}, 0, {}, true},
      {"press at the right edge", dt::MouseEvent{1, bar, {24, 4}}, 0, {}, false},
      {"no event, no button down", std::nullopt, 0, {1005, 880}, false},
      {"no event, held over the item", std::nullopt, 1, {1005, 880}, true},
      {"no event, held elsewhere", std::nullopt, 1, {900, 880}, false},
      {"another window's release, held over it", dt::MouseEvent{2, 0, {}}, 1, {1000, 875}, true},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    dt::SetCurrentEvent(row.event);
    dt::SetPressedMouseButtons(row.buttons);
    dt::SetMouseLocation(row.mouse);
    EXPECT_EQ(record().pressed(), row.pressed);
  }
}

}  // namespace
}  // namespace velk::darwin
