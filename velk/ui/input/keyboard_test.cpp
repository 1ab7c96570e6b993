/*
 * Tests for key routing and key naming. In each routing row a fresh Keys fixture is built, the row
 * sets the switches that decide which shortcuts, flag bits or handler the focused box declares,
 * and a rebuild runs the build closure again with them. The row then sends keys and checks the
 * counters that the closure and callbacks gathered. A separate test shows that a key held for the
 * retry still gets a full frame while a painter animates every frame. A last table checks KeyName
 * and ControlKeyEquivalent against fixed answers.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <vector>

#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using namespace std::chrono_literals;

// Raw node flag bits written straight onto the box's node. The rows use them to make the focused
// box act as a check box or a type-ahead list without calling a builder method.
constexpr std::uint32_t kToggle = 0x100000, kTypeAhead = 0x800000;
// The letter used by both the element's and the window's Super shortcut, so the two registrations
// compete for the same key.
constexpr Key K = KeyLetter('k');

// A focused element E (a button, or a check box, or a list with
// type-ahead, or an element with its own handler) beside window-level
// shortcuts; the counts say who got what.
struct Keys {
  uitest::Window w;
  // Switches read inside the build closure. Changing one has no effect until rebuild() runs the
  // closure again.
  bool elementShortcut = false, windowShortcut = false, windowEnter = false, toggle = false, typeAhead = false,
       handler = false, lateShortcut = false;
  // Counters bumped by the closure or by host callbacks. The rows check them after acting.
  int elementHits = 0, windowHits = 0, enterHits = 0, clicks = 0, lateHits = 0, escapes = 0;
  // Every event the handler saw, in order. The handler returns false, so it never claims one.
  std::vector<InputEvent> events;
  std::uint64_t id = 0;
  Keys() {
    // Counts Escapes that nobody in the tree claimed and that reach the host connection.
    w.Conn().Escape = [this] { ++escapes; };
    w.Attach([this](Context& c) {
      Element e = Box(c).Size(50, 20).Focusable();
      id = e.ID();
      if (e.Clicked()) ++clicks;
      // The flags are ORed in again on every build pass for as long as the switch stays set.
      if (toggle) detail::nodeOf(e)->flags |= kToggle;
      if (typeAhead) detail::nodeOf(e)->flags |= kTypeAhead;
      if (elementShortcut && e.Shortcut(ModSuper, K)) ++elementHits;
      // Super+L is declared only once lateShortcut is set. The row that sets it sends the key
      // before any pass has declared it.
      if (lateShortcut && e.Shortcut(ModSuper, KeyLetter('l'))) ++lateHits;
      if (handler) e.HandleInput([this](const InputEvent& ev) {
        events.push_back(ev);
        return false;
      });
      if (windowShortcut && c.Shortcut(ModSuper, K)) ++windowHits;
      if (windowEnter && c.Shortcut(0, KeyEnter)) ++enterHits;
    });
    // The first frame records the box's id. Writing committed.focused directly then focuses the
    // box without a press, so keys route to it from the first key on.
    w.Frame();
    w.Peek().committed.focused = id;
  }
  void rebuild() {
    // Invalidate makes the closure run again, and Settle lets the resulting frames run so that
    // changed switches are in effect.
    w.Invalidate();
    w.Settle();
  }
};

// A key waiting for the retry makes the next frame a full one, though a
// painter animating on every frame would otherwise have it repaint only.
TEST(KeyRouting, RetriedKeyIsNotStarvedByAnAnimatingPainter) {
  uitest::Window w;
  bool late = false;
  int hits = 0;
  w.Attach([&](Context& c) {
    // With a painter that asks for an animation frame on every draw, each frame would otherwise
    // only repaint.
    Box(c).Size(20, 20).Draw([](Painter& p, Rect) { p.AnimationFrame(); });
    // The shortcut is declared only after late turns true, so the key sent next has no claimant in
    // the committed tree.
    if (late && c.Shortcut(ModSuper, KeyLetter('l'))) ++hits;
  });
  w.Frame();
  late = true;
  w.Key(KeyLetter('l'), ModSuper);
  // The loop is bounded at ten frames so that a starved key fails the test instead of looping.
  for (int i = 0; i < 10 && hits == 0; ++i) w.Frame();
  EXPECT_EQ(hits, 1);
  // The retry queue is empty afterwards, so the key is not replayed.
  EXPECT_TRUE(w.Peek().in.retried.empty());
}

TEST(KeyRouting, Table) {
  struct Row {
    const char* name;
    std::function<void(Keys&)> setup, act, check;
  };
  const Row rows[] = {
      {"the focused element's shortcut beats the window's",
       [](Keys& k) { k.elementShortcut = k.windowShortcut = true; }, [](Keys& k) { k.w.Key(K, ModSuper); },
       [](Keys& k) {
         EXPECT_EQ(k.elementHits, 1);
         EXPECT_EQ(k.windowHits, 0);
       }},
      {"a shortcut first built in the routing frame gets the key once through the retry", nullptr,
       [](Keys& k) {
         // The flag is set but no rebuild happens before the key. The key therefore arrives first,
         // and the rebuild is the pass that first declares Super+L.
         k.lateShortcut = true;
         k.w.Key(KeyLetter('l'), ModSuper);
         k.rebuild();
       },
       [](Keys& k) {
         EXPECT_EQ(k.lateHits, 1);
         EXPECT_TRUE(k.w.Peek().in.retried.empty());
         // Neither queue still holds the key, so it is neither replayed nor handed on.
         EXPECT_TRUE(k.w.Peek().in.unrouted.empty());
       }},
      {"a bare unclaimed Escape reaches the host", nullptr, [](Keys& k) { k.w.Key(KeyEscape); },
       [](Keys& k) { EXPECT_EQ(k.escapes, 1); }},
      {"Shift+Escape does not", nullptr, [](Keys& k) { k.w.Key(KeyEscape, ModShift); },
       [](Keys& k) { EXPECT_EQ(k.escapes, 0); }},
      {"Enter on a check box goes to the window's Enter",
       [](Keys& k) { k.toggle = k.windowEnter = true; }, [](Keys& k) { k.w.Key(KeyEnter); },
       [](Keys& k) {
         EXPECT_EQ(k.enterHits, 1);
         EXPECT_EQ(k.clicks, 0);
       }},
      {"Space toggles the check box", [](Keys& k) { k.toggle = k.windowEnter = true; },
       [](Keys& k) { k.w.Key(KeySpace); },
       [](Keys& k) {
         EXPECT_EQ(k.clicks, 1);
         EXPECT_EQ(k.enterHits, 0);
       }},
      {"Enter on a button activates the button though the window has an Enter",
       [](Keys& k) { k.windowEnter = true; }, [](Keys& k) { k.w.Key(KeyEnter); },
       [](Keys& k) {
         EXPECT_EQ(k.clicks, 1);
         EXPECT_EQ(k.enterHits, 0);
       }},
      {"Super with key 0 and physical A routes as Super+A, and so does its key up, once",
       [](Keys& k) { k.handler = true; },
       [](Keys& k) {
         // Key code 0 with Super and physical A, then two key-ups. The second key-up has no
         // matching down.
         k.w.KeyDown(0, ModSuper, KeyA);
         k.w.KeyUp(0, ModSuper, KeyA);
         k.w.KeyUp(0, ModSuper, KeyA);
       },
       [](Keys& k) {
         ASSERT_EQ(k.events.size(), 3u);
         EXPECT_EQ(k.events[0].Kind, InputKeyDown);
         EXPECT_EQ(k.events[0].Key, KeyA);
         EXPECT_EQ(k.events[1].Kind, InputKeyUp);
         EXPECT_EQ(k.events[1].Key, KeyA);
         // The unpaired second key-up is still delivered, but it keeps key 0. Only the up that
         // pairs with the remapped down is rewritten to A.
         EXPECT_EQ(k.events[2].Key, 0);
       }},
      {"key 0 with only Shift keeps key 0", [](Keys& k) { k.handler = true; },
       [](Keys& k) { k.w.KeyDown(0, ModShift, KeyA); },
       [](Keys& k) {
         ASSERT_EQ(k.events.size(), 1u);
         // Shift alone does not trigger the physical-key mapping.
         EXPECT_EQ(k.events[0].Key, 0);
       }},
      {"type-ahead \"a\", 1.2 s, \"b\" leaves \"b\"", [](Keys& k) { k.typeAhead = true; },
       [](Keys& k) {
         k.w.Key(KeyLetter('a'));
         // The 1.2 s gap resets the type-ahead text, so "a" is dropped and only "b" stays.
         k.w.Clock().Advance(1200ms);
         k.w.Key(KeyLetter('b'));
       },
       [](Keys& k) { EXPECT_EQ(k.w.Peek().state(k.id)->in.typed, "b"); }},
      {"a leading Space starts no type-ahead", [](Keys& k) { k.typeAhead = true; },
       [](Keys& k) {
         k.w.Key(KeySpace);
         k.w.Key(KeyLetter('c'));
         // A Space is ignored while the text is empty but appended after "c", which gives "c ".
         k.w.Key(KeySpace);
       },
       [](Keys& k) { EXPECT_EQ(k.w.Peek().state(k.id)->in.typed, "c "); }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Keys k;
    // The comma operator runs setup and rebuild together, and only in rows that have a setup.
    if (r.setup) r.setup(k), k.rebuild();
    r.act(k);
    r.check(k);
  }
}

TEST(KeyNames, Table) {
  struct Case {
    Key k;
    std::string_view want;
  };
  // An empty want means KeyName returns no name. That is the case for KeyContextMenu, KeyBack and
  // 0.
  const Case cases[] = {{KeyEnter, "Enter"}, {KeyPageDown, "PageDown"}, {KeyF(5), "F5"}, {KeyF12, "F12"},
                        {KeyMinus, "-"},     {KeyBackslash, "\\"},     {KeyBackquote, "`"}, {KeyContextMenu, ""},
                        {KeyDigit(7), "7"},  {KeyA, "a"},              {KeyZ, "z"},       {KeyBack, ""},
                        {0, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(c.k);
    EXPECT_EQ(KeyName(c.k), c.want);
  }
  // Control+F maps to Right and Control+H to Backspace. A letter with no equivalent, such as x,
  // comes back unchanged.
  EXPECT_EQ(ControlKeyEquivalent(KeyLetter('f')), KeyRight);
  EXPECT_EQ(ControlKeyEquivalent(KeyLetter('h')), KeyBackspace);
  EXPECT_EQ(ControlKeyEquivalent(KeyLetter('x')), KeyLetter('x'));
}

}  // namespace
}  // namespace velk::ui
