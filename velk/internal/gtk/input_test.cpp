/*
 * Checks the key, modifier and cursor tables on their own, then drives real windows with xdo and
 * synthesised GDK key events. It covers pointer buttons, click counts, the wheel, keys, modifiers,
 * repeats, pointer leaves, typed text, dead-key composition, text-input clients, the candidate
 * rectangle and cursor names. Each input case clears handler.Events before acting and then reads
 * back the surface events that were recorded.
 */
#include <gdk/gdk.h>

#include <algorithm>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velk/internal/gtk/keys.h"
#include "velk/internal/gtk/testenv_test.h"

namespace velk::gtk {
namespace {

using platform::SurfaceEvent;

// The tables on their own.

TEST(KeysTest, KeyvalsHardwareCodesModifiersAndCursors) {
  struct Row {
    const char* label;
    unsigned keyval;
    platform::Key key;
  };
  // Each keyval with the platform key it should map to; keyvals without a mapping, such as eacute
  // and F13, expect 0.
  const Row keys[] = {
      {"Return", GDK_KEY_Return, 1},     {"KP_Enter", GDK_KEY_KP_Enter, 1}, {"Escape", GDK_KEY_Escape, 2},
      {"ISO_Left_Tab", GDK_KEY_ISO_Left_Tab, 4}, {"Page_Down", GDK_KEY_Page_Down, 11}, {"F12", GDK_KEY_F12, 27},
      {"Menu", GDK_KEY_Menu, 39},        {"XF86Back", GDK_KEY_Back, 76},    {"XF86Forward", GDK_KEY_Forward, 77},
      {"A", GDK_KEY_A, 50},              {"z", GDK_KEY_z, 75},              {"grave", GDK_KEY_grave, 38},
      {"eacute", GDK_KEY_eacute, 0},     {"F13", GDK_KEY_F13, 0},
  };
  for (const Row& r : keys) EXPECT_EQ(keyForKeyval(r.keyval), r.key) << r.label;

  struct Code {
    unsigned x;  // X keycode: evdev code + 8
    platform::Key key;
  };
  // Each X keycode with its expected physical key; the last three rows expect 0 for codes with no
  // mapping.
  const Code codes[] = {{9, 2},  {10, 41}, {19, 40}, {24, 66}, {38, 50}, {61, 32}, {65, 5},
                        {104, 1}, {135, 39}, {166, 76}, {3, 0},  {255, 0}, {94, 0}};
  for (const Code& c : codes) EXPECT_EQ(physicalKey(c.x), c.key) << "keycode " << c.x;

  // As shortcuts read them, macOS's layout: Ctrl is Super, Super is Ctrl;
  // as pressed, each is itself. A Ctrl chord without Super is a terminal's.
  struct Mods {
    const char* label;
    unsigned state;
    platform::Modifiers shortcut, pressed;
    bool control_chord;
  };
  const Mods mods[] = {
      {"shift", GDK_SHIFT_MASK, platform::kModShift, platform::kModShift, false},
      {"ctrl", GDK_CONTROL_MASK, platform::kModSuper, platform::kModCtrl, true},
      {"alt", GDK_MOD1_MASK, platform::kModAlt, platform::kModAlt, false},
      {"super", GDK_SUPER_MASK | GDK_MOD4_MASK, platform::kModCtrl, platform::kModSuper, false},
      {"mod4 alone is super", GDK_MOD4_MASK, platform::kModCtrl, platform::kModSuper, false},
      {"ctrl+shift", GDK_CONTROL_MASK | GDK_SHIFT_MASK, platform::kModSuper | platform::kModShift,
       platform::kModCtrl | platform::kModShift, true},
      {"ctrl+super", GDK_CONTROL_MASK | GDK_MOD4_MASK, platform::kModSuper | platform::kModCtrl,
       platform::kModCtrl | platform::kModSuper, false},
      {"locks", GDK_LOCK_MASK | GDK_MOD2_MASK, 0, 0, false},
  };
  for (const Mods& m : mods) {
    SCOPED_TRACE(m.label);
    EXPECT_EQ(modifiersOf(m.state), m.shortcut);
    EXPECT_EQ(pressedModifiersOf(m.state), m.pressed);
    EXPECT_EQ(controlChord(m.state), m.control_chord);
  }

  // Cursor numbers past the last named one fall back to "default", as 23 does.
  EXPECT_STREQ(cursorName(0), "default");
  EXPECT_STREQ(cursorName(2), "text");
  EXPECT_STREQ(cursorName(3), "grab");
  EXPECT_STREQ(cursorName(6), "nwse-resize");
  EXPECT_STREQ(cursorName(21), "context-menu");
  EXPECT_STREQ(cursorName(22), "none");
  EXPECT_STREQ(cursorName(23), "default");
}

// Real input.

TEST(InputTest, PointerButtonsWheelAndKeysArriveAsSurfaceEvents) {
  auto w = openInputWindow();
  ASSERT_TRUE(w);
  // screen gives the screen position of content point 40,50 as xdo arguments.
  std::vector<std::string> at = w->screen(40, 50);
  struct Row {
    const char* label;
    std::vector<std::string> xdo;
    std::function<void(const std::vector<SurfaceEvent>&)> check;
  };
  // Keeps only the events of one kind, in their order of arrival.
  auto only = [](const std::vector<SurfaceEvent>& events, platform::SurfaceEventKind kind) {
    std::vector<SurfaceEvent> out;
    for (const SurfaceEvent& e : events) {
      if (e.Kind == kind) out.push_back(e);
    }
    return out;
  };
  // Expects exactly one press and one release of the given button index, with the press a single
  // click at 40,50.
  auto button = [&](std::int64_t b) {
    return [&, b](const std::vector<SurfaceEvent>& ev) {
      auto down = only(ev, platform::kEventPointerDown), up = only(ev, platform::kEventPointerUp);
      ASSERT_EQ(down.size(), 1u);
      ASSERT_EQ(up.size(), 1u);
      EXPECT_EQ(down[0].Button, b);
      EXPECT_EQ(up[0].Button, b);
      EXPECT_EQ(down[0].Clicks, 1);
      EXPECT_DOUBLE_EQ(down[0].X, 40);
      EXPECT_DOUBLE_EQ(down[0].Y, 50);
    };
  };
  // Sums DY over every scroll event, so a step split across several events still totals plus or
  // minus 40; a wheel is never precise.
  auto wheel = [&](double dy) {
    return [&, dy](const std::vector<SurfaceEvent>& ev) {
      auto s = only(ev, platform::kEventScroll);
      ASSERT_FALSE(s.empty());
      double sum = 0;
      for (const SurfaceEvent& e : s) sum += e.DY;
      EXPECT_DOUBLE_EQ(sum, dy);
      EXPECT_FALSE(s[0].Precise);
    };
  };
  // pressed defaults to mods for keys whose shortcut and pressed modifiers agree; the release only
  // needs some physical modifiers present.
  auto key = [&](platform::Key k, platform::Key physical, platform::Modifiers mods,
                 std::optional<platform::Modifiers> pressed = std::nullopt) {
    return [&, k, physical, mods, pressed](const std::vector<SurfaceEvent>& ev) {
      auto down = only(ev, platform::kEventKeyDown), up = only(ev, platform::kEventKeyUp);
      ASSERT_EQ(down.size(), 1u);
      ASSERT_EQ(up.size(), 1u);
      EXPECT_EQ(down[0].Key, k);
      EXPECT_EQ(down[0].PhysicalKey, physical);
      EXPECT_EQ(down[0].Mods, mods);
      EXPECT_EQ(down[0].PhysicalMods, pressed.value_or(mods));
      EXPECT_FALSE(down[0].Repeat);
      EXPECT_EQ(up[0].Key, k);
      EXPECT_TRUE(up[0].PhysicalMods.has_value());
    };
  };
  // Buttons 4 and 5 are wheel steps up and down; the double click repeats button 1 after 60 ms, so
  // the second press counts 2 and so does the last release.
  const Row rows[] = {
      {"left", {"click", "1"}, button(0)},
      {"right", {"click", "3"}, button(1)},
      {"middle", {"click", "2"}, button(2)},
      {"side button 8 is back",
       {"click", "8"},
       [&](const std::vector<SurfaceEvent>& ev) {
         EXPECT_TRUE(only(ev, platform::kEventPointerDown).empty());
         EXPECT_TRUE(only(ev, platform::kEventPointerUp).empty());
         auto down = only(ev, platform::kEventKeyDown), up = only(ev, platform::kEventKeyUp);
         ASSERT_EQ(down.size(), 1u);
         ASSERT_EQ(up.size(), 1u);
         EXPECT_EQ(down[0].Key, 76);
         EXPECT_EQ(up[0].Key, 76);
       }},
      {"double click",
       {"click", "--repeat", "2", "--delay", "60", "1"},
       [&](const std::vector<SurfaceEvent>& ev) {
         auto down = only(ev, platform::kEventPointerDown);
         ASSERT_EQ(down.size(), 2u);
         EXPECT_EQ(down[0].Clicks, 1);
         EXPECT_EQ(down[1].Clicks, 2);
         EXPECT_EQ(only(ev, platform::kEventPointerUp).back().Clicks, 2);
       }},
      {"wheel up", {"click", "4"}, wheel(-40)},
      {"wheel down", {"click", "5"}, wheel(40)},
      {"a", {"key", "a"}, key(50, 50, 0)},
      {"shift+a", {"key", "shift+a"}, key(50, 50, platform::kModShift)},
      {"Return", {"key", "Return"}, key(1, 1, 0)},
      {"KP_Enter", {"key", "KP_Enter"}, key(1, 1, 0)},
      {"F5", {"key", "F5"}, key(20, 20, 0)},
      {"Menu", {"key", "Menu"}, key(39, 39, 0)},
      {"ctrl+c reports Super, pressed Ctrl", {"key", "ctrl+c"}, key(52, 52, platform::kModSuper, platform::kModCtrl)},
      {"ctrl+shift+v", {"key", "ctrl+shift+v"},
       key(71, 71, platform::kModSuper | platform::kModShift, platform::kModCtrl | platform::kModShift)},
      {"super+c reports Ctrl, pressed Super", {"key", "super+c"}, key(52, 52, platform::kModCtrl, platform::kModSuper)},
  };
  // The pointer is placed once, so every click in the rows lands at 40,50.
  w->xdo({"mousemove", at[0], at[1]});
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    w->handler.Events.clear();
    w->xdo(r.xdo);
    r.check(w->handler.Events);
  }

  // Modifier keys report the state after the change.
  w->handler.Events.clear();
  // ctrl+shift+a yields four modifier events: Ctrl down, Shift down and the two releases, the last
  // of which leaves no modifier.
  w->xdo({"key", "ctrl+shift+a"});
  auto mods = w->events(platform::kEventModifiers);
  ASSERT_EQ(mods.size(), 4u);
  EXPECT_EQ(mods[0].Mods, platform::kModSuper);
  EXPECT_EQ(mods[1].Mods, platform::kModSuper | platform::kModShift);
  EXPECT_EQ(mods[3].Mods, 0);

  // A key pressed again while held repeats (the X server sends no repeats
  // of its test device: the presses are synthesised).
  w->handler.Events.clear();
  // Press, press, release, press on one hardware keycode: only the second press is a repeat,
  // because the release removes the code from held_.
  for (GdkEventType type : {GDK_KEY_PRESS, GDK_KEY_PRESS, GDK_KEY_RELEASE, GDK_KEY_PRESS}) {
    GdkEvent* e = gdk_event_new(type);
    e->key.keyval = GDK_KEY_b;
    e->key.hardware_keycode = 56;
    HandleKey(*w->window, e);
    gdk_event_free(e);
  }
  auto downs = w->events(platform::kEventKeyDown);
  ASSERT_EQ(downs.size(), 3u);
  // PhysicalKey follows hardware_keycode 56, not the keyval.
  EXPECT_EQ(downs[0].PhysicalKey, 51);
  EXPECT_FALSE(downs[0].Repeat);
  EXPECT_TRUE(downs[1].Repeat);
  EXPECT_FALSE(downs[2].Repeat);

  // Moving with a button held reports it; leaving the window reports kind 5.
  w->handler.Events.clear();
  // With the right button held, moves report button 1 and the new position.
  w->xdo({"mousedown", "3"});
  w->xdo({"mousemove", w->screen(60, 70)[0], w->screen(60, 70)[1]});
  w->xdo({"mouseup", "3"});
  auto moves = w->events(platform::kEventPointerMove);
  ASSERT_FALSE(moves.empty());
  EXPECT_EQ(moves.back().Button, 1);
  EXPECT_DOUBLE_EQ(moves.back().X, 60);
  // A point to the left of the content lies outside the window, so a pointer-leave event must
  // appear.
  EXPECT_TRUE(w->xdoUntil({"mousemove", w->screen(-50, 80)[0], w->screen(-50, 80)[1]},
                          [&] { return !w->events(platform::kEventPointerLeave).empty(); }));
  w->window->Close();
}

// With a hidden title bar, the window buttons are drawn over the surface. Hovering them leaves the
// drawing area but must not report a leave, while going on out of the window must.
TEST(InputTest, ThePointerLeavesTheWindowNotForItsOwnTitleBarButtons) {
  TestApp& app = testApp();
  gtktest::RecordingWindow handler;
  platform::WindowOptions o;
  o.Title = "buttons";
  o.X = 220;
  o.Y = 160;
  o.Width = 400;
  o.Height = 240;
  o.UseContentSize = o.Closable = o.Resizable = o.Minimizable = o.Maximizable = true;
  o.TitleBarStyle = "hidden";
  o.Surface = true;
  auto made = app.backend->NewWindow(o, handler);
  ASSERT_TRUE(made.has_value());
  std::unique_ptr<platform::Window> win = std::move(*made);
  win->Show();
  // Waits until the window is managed and the surface has its 400-pixel width before moving the
  // pointer.
  ASSERT_TRUE(gtktest::Until(*app.backend,
                             [&] { return gtktest::Managed(*win) && win->Surface()->Size().Width == 400; }));
  platform::Rect c = win->ContentBounds();
  auto move = [&](std::int64_t x, std::int64_t y, const std::function<bool()>& done) {
    c = win->ContentBounds();
    ASSERT_FALSE(gtktest::Xdo({"mousemove", std::to_string(c.X + x), std::to_string(c.Y + y)}));
    bool ok = gtktest::Until(*app.backend, done);
    std::string seen;
    for (const SurfaceEvent& e : handler.Events) seen += fmt::format(" {}@{},{}", e.Kind, e.X, e.Y);
    EXPECT_TRUE(ok) << "moving to " << x << ", " << y << ":" << seen;
  };
  // Passes once the last non-frame event is a move to x.
  auto movedTo = [&](double x) {
    // Frame events may follow the move: look at the last other one.
    return [&, x] {
      auto last = std::find_if(handler.Events.rbegin(), handler.Events.rend(),
                               [](const SurfaceEvent& e) { return e.Kind != platform::kEventFrame; });
      return last != handler.Events.rend() && last->Kind == platform::kEventPointerMove && last->X == x;
    };
  };
  auto left = [&] {
    return std::any_of(handler.Events.begin(), handler.Events.end(),
                       [](const SurfaceEvent& e) { return e.Kind == platform::kEventPointerLeave; });
  };
  move(200, 120, movedTo(200));
  // Onto the maximise button: the pointer has not left.
  platform::TitleBar bar = win->TitleBar();
  // bar.Left must exceed 10 so that the point ten pixels to its left stays inside the content.
  ASSERT_GT(bar.Left, 10);
  c = win->ContentBounds();
  ASSERT_FALSE(gtktest::Xdo({"mousemove", std::to_string(c.X + bar.Left - 10), std::to_string(c.Y + 26)}));
  // The condition never holds, so this only lets 200 ms of events arrive before checking that no
  // leave came.
  gtktest::Until(*app.backend, [] { return false; }, std::chrono::milliseconds(200));
  EXPECT_FALSE(left());
  // Out of the window, also by way of the buttons.
  ASSERT_FALSE(gtktest::Xdo({"mousemove", std::to_string(c.X + bar.Left - 10), std::to_string(c.Y + 26)}));
  // From the button straight up out of the window, which must produce a leave.
  move(bar.Left - 10, -120, left);
  win->Close();
}

// The content's editor for the input method: records the calls and keeps
// the composition as the toolkit's editor does.
class RecordingClient : public platform::TextInputClient {
 public:
  std::vector<std::string> Calls;
  std::optional<platform::TextRange> Marked;

  // Fixed bounds of zero width exercise the one-pixel minimum of the candidate rectangle.
  platform::RangeBounds BoundsForRange(platform::TextRange) override { return {{30, 40, 0, 18}, {0, 0}, true}; }
  std::optional<std::int64_t> IndexForPoint(double, double) override { return std::nullopt; }
  std::optional<platform::TextRange> MarkedRange() override { return Marked; }
  // A replace ends any composition, as a commit does.
  void ReplaceText(std::optional<platform::TextRange> range, const std::string& text) override {
    Calls.push_back(range ? fmt::format("replace {}-{} {}", range->Start, range->End, text) : "replace " + text);
    Marked.reset();
  }
  platform::TextSelection Selection() override { return {}; }
  void SetMarkedText(std::optional<platform::TextRange>, const std::string& text,
                     platform::TextRange selected) override {
    Calls.push_back(fmt::format("mark {} {}-{}", text, selected.Start, selected.End));
    if (text.empty()) {
      Marked.reset();
    } else {
      Marked = platform::TextRange{0, 1};
    }
  }
  platform::RangeText TextForRange(platform::TextRange) override { return {}; }
  void UnmarkText() override { Marked.reset(); }
};

// An active input with a zero-width caret at 10,20, optionally with a client.
platform::TextInputState active(std::shared_ptr<platform::TextInputClient> client = nullptr) {
  platform::TextInputState s;
  s.Active = true;
  s.Caret = {10, 20, 0, 16};
  s.Client = std::move(client);
  return s;
}

std::string texts(const std::vector<SurfaceEvent>& events) {
  std::string out;
  for (const SurfaceEvent& e : events) out += e.Text;
  return out;
}

TEST(InputTest, TypedTextReachesTheContentThroughTheInputMethod) {
  auto w = openInputWindow();
  ASSERT_TRUE(w);
  w->surface().SetTextInput(active());
  // The 20 ms delay spaces the typed keys out; the commits joined together must match the typed
  // string.
  w->xdo({"type", "--delay", "20", "héllo wörld"});
  EXPECT_EQ(texts(w->events(platform::kEventCommit)), "héllo wörld");

  // A dead key composes: the marked text, its end, then the committed text;
  // the key that ends the composition reaches only the input method.
  w->handler.Events.clear();
  w->xdo({"key", "dead_acute", "e"});
  std::vector<std::string> seen;
  for (const SurfaceEvent& e : w->handler.Events) {
    if (e.Kind == platform::kEventCompose) seen.push_back(fmt::format("compose {} {}", e.Text, e.Caret));
    if (e.Kind == platform::kEventCommit) seen.push_back("commit " + e.Text);
    if (e.Kind == platform::kEventKeyDown && e.Key == 54) seen.push_back("key e");
  }
  // No key down for e appears: while composing, the input method took it.
  EXPECT_EQ(seen, (std::vector<std::string>{"compose ´ 1", "compose  0", "commit é"}));

  // Shortcuts are not text.
  w->handler.Events.clear();
  // Ctrl maps to kModSuper, so text input is off and only the key down arrives.
  w->xdo({"key", "ctrl+a"});
  EXPECT_TRUE(w->events(platform::kEventCommit).empty());
  ASSERT_EQ(w->events(platform::kEventKeyDown).size(), 1u);

  // Without an input method the typed character is committed directly.
  platform::TextInputState plain = active();
  plain.NoInputMethod = true;
  w->surface().SetTextInput(plain);
  w->handler.Events.clear();
  // eacute is committed as typed, while Left has no character, so it gives only a key down.
  w->xdo({"key", "eacute", "Left"});
  EXPECT_EQ(texts(w->events(platform::kEventCommit)), "é");
  EXPECT_EQ(w->events(platform::kEventKeyDown).size(), 2u);

  // An inactive input takes no text.
  w->surface().SetTextInput({});
  w->handler.Events.clear();
  w->xdo({"key", "x"});
  EXPECT_TRUE(w->events(platform::kEventCommit).empty());
  w->window->Close();
}

TEST(InputTest, AClientGetsTheCompositionAndLosesItWhenAnotherTakesOver) {
  auto w = openInputWindow();
  ASSERT_TRUE(w);
  auto first = std::make_shared<RecordingClient>();
  w->surface().SetTextInput(active(first));
  w->xdo({"key", "dead_acute", "e", "a"});
  // With a client nothing arrives as commit events; the text goes through ReplaceText.
  EXPECT_EQ(first->Calls, (std::vector<std::string>{"mark ´ 1-1", "replace é", "replace a"}));
  EXPECT_TRUE(w->events(platform::kEventCommit).empty());
  // The candidate window goes to the client's bounds of the selection, at
  // least a point wide.
  EXPECT_EQ(Probe(w->surface()).Candidates, (platform::Rect{30, 40, 1, 18}));

  // Another editor takes the focus while composing: the composition goes.
  first->Calls.clear();
  w->xdo({"key", "dead_acute"});
  ASSERT_EQ(first->Calls, (std::vector<std::string>{"mark ´ 1-1"}));
  auto second = std::make_shared<RecordingClient>();
  // Switching clients while composing resets the context silently: the first client gets no
  // further call, and the second receives e uncomposed.
  w->surface().SetTextInput(active(second));
  w->xdo({"key", "e"});
  EXPECT_EQ(second->Calls, (std::vector<std::string>{"replace e"}));
  EXPECT_EQ(first->Calls.size(), 1u);
  w->window->Close();
}

TEST(InputTest, TheCandidateWindowFollowsTheCaretAndTheCursorItsName) {
  auto w = openInputWindow();
  ASSERT_TRUE(w);
  platform::TextInputState s = active();
  w->surface().SetTextInput(s);
  // A zero caret width is rounded up to one pixel.
  EXPECT_EQ(Probe(w->surface()).Candidates, (platform::Rect{10, 20, 1, 16}));
  s.Caret = {31, 22, 2, 16};
  w->surface().SetTextInput(s);
  EXPECT_EQ(Probe(w->surface()).Candidates, (platform::Rect{31, 22, 2, 16}));

  struct Row {
    platform::Cursor cursor;
    const char* name;
  };
  // Unknown cursor 200 falls back to "default".
  for (Row r : {Row{1, "pointer"}, Row{2, "text"}, Row{22, "none"}, Row{200, "default"}, Row{0, "default"}}) {
    w->surface().SetCursor(r.cursor);
    EXPECT_EQ(Probe(w->surface()).Cursor, r.name) << int{r.cursor};
  }
  w->window->Close();
}

}  // namespace
}  // namespace velk::gtk
