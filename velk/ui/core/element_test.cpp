/*
 * Tests element identity, node setters and callables stored with an element. The identity cases
 * cover the root's id, the kind and key type as part of an id, state kept or shifted when siblings
 * are inserted, rekeying, duplicate-key logging, chunk trimming, stale handles and the misuse
 * stops. A table-driven case checks how setters combine on a node during its pass. The
 * stored-callback cases check that the pass arena keeps callables alive only until the next pass
 * or the window's end, honours alignment and size, and stores nothing for a stale handle.
 */
#include <gtest/gtest.h>

#include <array>
#include <map>
#include <memory>

#include "velk/ui/core/engine.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using detail::Node;

// A window whose view is the test's current function.
using Fixture = uitest::ViewWindow;

// The root's id is 1. Keys of equal value but different types (int, long, unsigned long) give
// different ids, so the key's type enters its hash.
TEST(Identity, RootKindsAndKeys) {
  Fixture f;
  std::uint64_t root = 0, box = 0, text = 0, k_int = 0, k_long = 0, k_ulong = 0, k_str = 0;
  f.view = [&](Context& c) {
    root = c.Root().ID();
    box = Box(c).ID();
    text = Text(c, "t").ID();  // same parent, another position: compare kinds below
    c.Key(5);
    k_int = Box(c).ID();
    c.Key(5L);
    k_long = Box(c).ID();
    c.Key(5UL);
    k_ulong = Box(c).ID();
    c.Key(std::string("five"));
    k_str = Box(c).ID();
  };
  f.frame();
  EXPECT_EQ(root, 1u);
  EXPECT_NE(box, 0u);
  EXPECT_NE(k_int, k_long);
  EXPECT_NE(k_long, k_ulong);
  EXPECT_NE(k_int, k_ulong);
  EXPECT_NE(k_str, 0u);

  // The kind is part of the id: a text where the box was gets another id.
  std::uint64_t first = 0;
  // Same parent and position as the earlier box, but a text kind, so the id differs.
  f.view = [&](Context& c) { first = Text(c, "t").ID(); };
  f.frame();
  EXPECT_NE(first, box);
  (void)text;
}

// With an unkeyed box inserted in front, `a` moves from position 0 to 1 and gets a record made in
// this frame. The keyed `b` keeps the id from its key and the parent's id, and with it its record.
TEST(Identity, InsertShiftsUnkeyedKeepsKeyed) {
  Fixture f;
  bool insert = false;
  std::map<std::string, detail::State*> st;
  f.view = [&](Context& c) {
    if (insert) Box(c);
    Node* n = nullptr;
    (void)n;
    auto a = Box(c);
    c.Key("k");
    auto b = Box(c);
    st["a"] = f.w->Peek().state(a.ID());
    st["b"] = f.w->Peek().state(b.ID());
  };
  f.frame();
  // The records of `a` and `b` are read only after a second frame.
  f.frame();
  auto a_born = st["a"]->born, b_born = st["b"]->born;
  insert = true;
  f.frame();
  EXPECT_NE(st["a"]->born, a_born) << "the unkeyed box took the inserted position's state";
  EXPECT_EQ(st["b"]->born, b_born) << "the keyed box kept its state";
}

TEST(Identity, RekeyKeepsOlderState) {
  Fixture f;
  int frame = 0;
  std::uint64_t keyed_id = 0;
  // In the first frame the box is keyed before construction. In later frames it is keyed after, so
  // Box first looks up a positional record made in that pass, and rekey then lands on the same
  // keyed id.
  f.view = [&](Context& c) {
    if (frame == 0) {
      c.Key(7);
      keyed_id = Box(c).ID();
    } else {
      EXPECT_EQ(Box(c).Key(7).ID(), keyed_id);
    }
  };
  f.frame();
  auto born = f.w->Peek().state(keyed_id)->born;
  std::size_t free_before = f.w->Peek().freeStates();
  frame = 1;
  f.frame();
  EXPECT_EQ(f.w->Peek().state(keyed_id)->born, born);
  // The positional record was first made in that pass, so rekey releases it and the free list
  // grows by one.
  EXPECT_EQ(f.w->Peek().freeStates(), free_before + 1) << "the unkeyed state made this pass was freed";
}

TEST(Identity, DuplicateLoggedOnceWithCallSite) {
  Fixture f;
  f.view = [](Context& c) {
    // Both boxes get key 3 under the same parent in one pass. The second frame repeats the clash,
    // but the message is not logged again.
    for (int i = 0; i < 2; ++i) {
      c.Key(3);
      Box(c);
    }
  };
  testing::internal::CaptureStderr();
  f.frame();
  f.frame();
  std::string log = testing::internal::GetCapturedStderr();
  auto first = log.find("ui: two elements under one parent have the key 3, and share one state");
  ASSERT_NE(first, std::string::npos) << log;
  EXPECT_EQ(log.find("ui: two elements", first + 1), std::string::npos) << "logged once: " << log;
  EXPECT_NE(log.find("element_test.cpp:"), std::string::npos) << log;
}

TEST(Identity, ChunksOf32) {
  Fixture f;
  // 33 records need two chunks of 32.
  int n = 32;  // plus the root: 33 records
  f.view = [&](Context& c) {
    for (int i = 0; i < n; ++i) Box(c);
  };
  f.frame();
  EXPECT_EQ(f.w->Peek().chunks(), 2u);
  n = 2;
  f.frame();
  // After a pass of three records, one chunk is in use and one spare is kept.
  EXPECT_EQ(f.w->Peek().chunks(), 2u) << "chunks in use plus one stay";
  // Slot 5 was used in the first pass only, and the trim reset it.
  EXPECT_EQ(f.w->Peek().slot(5).id, 0u) << "stale slots are cleared";
}

TEST(Identity, StaleHandlesDoNothing) {
  Fixture f;
  Element kept;
  bool second = false;
  f.view = [&](Context& c) {
    if (!second) {
      // A handle is valid only within the pass that made it; after the frame ends it no longer
      // resolves.
      kept = Box(c);
      EXPECT_TRUE(kept.Valid());
    } else {
      EXPECT_FALSE(kept.Valid());
      // A setter on a stale handle returns an invalid handle too.
      EXPECT_FALSE(kept.Width(3).Valid());
    }
  };
  f.frame();
  EXPECT_FALSE(kept.Valid());
  second = true;
  f.frame();
  // A handle is 16 bytes and trivially copyable, so it can be kept and copied freely; a stale one
  // does nothing.
  static_assert(sizeof(Element) == 16 && std::is_trivially_copyable_v<Element>);
}

TEST(IdentityDeathTest, Stops) {
  EXPECT_DEATH(
      {
        Fixture f;
        f.view = [](Context& c) { Text(c, "x").Children([&] { Box(c); }); };
        f.frame();
      },
      "ui: only text elements \\(Text, Link, RichText\\) go inside a text");
  EXPECT_DEATH(
      {
        Fixture f;
        f.view = [](Context& c) { Link(c, "docs", "/docs").Key(1); };
        f.frame();
      },
      "ui: Key on a Link, whose state was initialized: use Context.Key before construction");
  // A drawing callback runs while the frame paints, after every view function.
  EXPECT_DEATH(
      {
        Fixture f;
        f.view = [](Context& c) { Box(c).Size(10, 10).Draw([&c](Painter&, Rect) { Box(c); }); };
        f.frame();
      },
      "ui: element created outside of a view function");
}

// Each case builds an element and checks its node in the same pass, since nodes resolve only while
// the frame runs. A failing case is named by its label through SCOPED_TRACE.
TEST(NodeProperties, Setters) {
  Fixture f;
  struct Case {
    const char* label;
    std::function<Element(Context&)> build;
    std::function<void(const Node&)> check;
  };
  const std::array<float, 5> five{1, 2, 3, 4, 5};
  std::vector<Case> cases = {
      {"padding two", [](Context& c) { return Box(c).Padding(1, 2); },
       [](const Node& n) { EXPECT_EQ(n.pad, (std::array<float, 4>{1, 2, 1, 2})); }},
      {"padding five", [&](Context& c) { return Box(c).Padding(std::span<const float>(five)); },
       [](const Node& n) { EXPECT_EQ(n.pad, (std::array<float, 4>{})); }},
      {"radius two keeps", [](Context& c) { return Box(c).Radius(3).Radius(1, 2); },
       [](const Node& n) { EXPECT_EQ(n.radius, (std::array<float, 4>{3, 3, 3, 3})); }},
      {"row centres", [](Context& c) { return Box(c).Row(); }, [](const Node& n) { EXPECT_EQ(n.align, 1); }},
      {"align then row", [](Context& c) { return Box(c).AlignItems(0).Row(); },
       [](const Node& n) { EXPECT_EQ(n.align, 0); }},
      {"row then align", [](Context& c) { return Box(c).Row().AlignItems(0); },
       [](const Node& n) { EXPECT_EQ(n.align, 0); }},
      {"grow sets basis", [](Context& c) { return Box(c).Grow(1); },
       [](const Node& n) { EXPECT_EQ(n.basis, (detail::Length{0, 2})); }},
      {"grow keeps basis", [](Context& c) { return Box(c).Basis(40).Grow(1); },
       [](const Node& n) { EXPECT_EQ(n.basis, (detail::Length{40, 1})); }},
      {"start pads left", [](Context& c) { return Box(c).PaddingStart(8); },
       [](const Node& n) { EXPECT_EQ(n.pad[3], 8); }},
      {"direction flips start", [](Context& c) { return Box(c).PaddingStart(8).Direction(RTL); },
       [](const Node& n) { EXPECT_EQ(n.pad[1], 8); EXPECT_EQ(n.pad[3], 0); }},
      {"padding clears marks", [](Context& c) { return Box(c).PaddingStart(8).Padding(4).Direction(RTL); },
       [](const Node& n) { EXPECT_EQ(n.pad, (std::array<float, 4>{4, 4, 4, 4})); EXPECT_EQ(n.logical, 0); }},
      {"left after start", [](Context& c) { return Box(c).Start(5).Left(10); },
       [](const Node& n) { EXPECT_EQ(n.inset[3].v, 10); EXPECT_EQ(n.logical & 0x40, 0); }},
      {"attach", [](Context& c) { return Box(c).Attach(20, 3); }, [](const Node& n) { EXPECT_EQ(n.attach, 214); }},
      {"background keeps stripes", [](Context& c) { return Box(c).Stripes(RGBA(1, 1, 1), 1, 1, 0).Background(RGBA(2, 2, 2)); },
       [](const Node& n) { EXPECT_EQ(n.fill, 2); }},
      {"plain box has no rare parts", [](Context& c) { return Box(c).Size(4, 4).Background(RGBA(1, 2, 3)).Radius(2); },
       [](const Node& n) { EXPECT_EQ(n.rare, nullptr); }},
      {"gradient and label kept aside", [](Context& c) { return Box(c).Gradient(RGBA(1, 1, 1), RGBA(2, 2, 2), 90).Label("go"); },
       [](const Node& n) {
         EXPECT_EQ(detail::rareIn(n).grad.angle, 90);
         EXPECT_EQ(detail::rareIn(n).label, "go");
         EXPECT_EQ(n.fill, 1);
       }},
      {"background drops gradient", [](Context& c) { return Box(c).Gradient(RGBA(1, 1, 1), RGBA(2, 2, 2), 0).Background(RGBA(2, 2, 2)); },
       [](const Node& n) { EXPECT_EQ(n.fill, 0); }},
      {"opacity high", [](Context& c) { return Box(c).Opacity(1.5f); }, [](const Node& n) { EXPECT_EQ(n.opacity, 1); }},
      {"opacity low", [](Context& c) { return Box(c).Opacity(-1); }, [](const Node& n) { EXPECT_EQ(n.opacity, 0); }},
      {"blur", [](Context& c) { return Box(c).Blur(-3); }, [](const Node& n) { EXPECT_EQ(n.blur, 0); }},
      {"dividers transparent", [](Context& c) { return Box(c).Dividers(1, RGBA(0, 0, 0, 0)); },
       [](const Node& n) { EXPECT_EQ(n.flags & detail::kDividers, 0u); }},
      {"lang cleared", [](Context& c) { return Box(c).Lang("de").Lang(""); },
       [](const Node& n) { EXPECT_EQ(n.ts.set & 0x8000, 0u); }},
      {"cursor zero", [](Context& c) { return Box(c).Cursor(0); }, [](const Node& n) { EXPECT_EQ(n.cursor, 1); }},
      {"row then grid drops the implicit centring", [](Context& c) { return Box(c).Row().Grid(); },
       [](const Node& n) { EXPECT_TRUE(n.grid); EXPECT_FALSE(n.row); EXPECT_EQ(n.align, AlignUnset); }},
      {"explicit centring on a row dropped by grid", [](Context& c) { return Box(c).AlignItems(AlignCenter).Row().Grid(); },
       [](const Node& n) { EXPECT_EQ(n.align, AlignUnset); }},
      {"grid then row centres", [](Context& c) { return Box(c).Grid().Row(); },
       [](const Node& n) { EXPECT_FALSE(n.grid); EXPECT_EQ(n.align, AlignCenter); }},
      {"grid keeps other alignment", [](Context& c) { return Box(c).AlignItems(AlignEnd).Row().Grid().JustifyItems(AlignEnd); },
       [](const Node& n) { EXPECT_EQ(n.align, AlignEnd); EXPECT_EQ(n.justifyItems, AlignEnd); }},
      {"selectable", [](Context& c) { return Box(c).Unselectable().Selectable(); },
       [](const Node& n) { EXPECT_EQ(n.flags & 0x80020000u, 0x20000u); }},
      {"unselectable", [](Context& c) { return Text(c, "t").Selectable().Unselectable(); },
       [](const Node& n) { EXPECT_EQ(n.flags & 0x80020000u, 0x80000000u); }},
      {"selectable inside a text changes nothing",
       [](Context& c) {
         Element inner;
         Text(c, "outer").Children([&] { inner = Text(c, "inner").Selectable().Unselectable(); });
         return inner;
       },
       [](const Node& n) { EXPECT_EQ(n.flags & 0x80020000u, 0u); }},
      {"modal", [](Context& c) { return Box(c).Modal(); }, [](const Node& n) { EXPECT_EQ(n.flags & 0x400000u, 0x400000u); }},
      {"row width", [](Context& c) { return Box(c).RowWidth(300); },
       [](const Node& n) { EXPECT_EQ(n.rowMinW, 300); EXPECT_EQ(n.flags & detail::kScrollX, detail::kScrollX); }},
      {"negative row width clears scrolling", [](Context& c) { return ScrollHorizontal(c).RowWidth(-5); },
       [](const Node& n) { EXPECT_EQ(n.rowMinW, 0); EXPECT_EQ(n.flags & detail::kScrollX, 0u); }},
      {"scroll then row", [](Context& c) { return Scroll(c).Row(); },
       [](const Node& n) { EXPECT_EQ(n.flags & 0x2020u, 0x2020u); EXPECT_TRUE(n.row); }},
  };
  // All cases run in one view and one frame, under one parent, so each case's element is a sibling
  // of the previous ones.
  f.view = [&](Context& c) {
    for (const Case& k : cases) {
      SCOPED_TRACE(k.label);
      Node* n = detail::nodeOf(k.build(c));
      ASSERT_NE(n, nullptr);
      k.check(*n);
    }
  };
  f.frame();
}

// Setting RTL on the outer box after its children are built still moves the inner box's start
// padding from pad[3] to pad[1]. The child that set LTR itself keeps it at pad[3].
TEST(NodeProperties, AncestorDirectionMovesDescendantStart) {
  Fixture f;
  f.view = [](Context& c) {
    Element inner, own;
    auto outer = Box(c).Children([&] {
      inner = Box(c).PaddingStart(8);
      own = Box(c).Direction(LTR).PaddingStart(8);
    });
    outer.Direction(RTL);
    EXPECT_EQ(detail::nodeOf(inner)->pad[1], 8);
    EXPECT_EQ(detail::nodeOf(own)->pad[3], 8);
  };
  f.frame();
}

// ---- Stored callbacks ---------------------------------------------------------

// Counts its live copies through the shared count it holds.
struct Tracked {
  // Each copy of a Tracked shares `alive`, so use_count counts the live copies plus the test's own
  // pointer.
  std::shared_ptr<int> alive;
  int value = 0;
  int operator()(int x) const { return value + x; }
};

// The callable stored with an element survives the view's return and can be called after the
// frame. The next pass's arena reset runs its destructor, and the shared count falls back to one.
TEST(StoredCallbacks, RunAfterTheViewAndDieWithTheNextPass) {
  Fixture f;
  auto alive = std::make_shared<int>(0);
  detail::Callback<int(int)> kept;
  f.view = [&](Context& c) { kept = detail::store<int(int)>(Box(c), Tracked{alive, 40}); };
  f.frame();
  ASSERT_TRUE(kept);
  EXPECT_EQ(kept(2), 42);  // the view has returned; the callable lives on in the arena
  EXPECT_EQ(alive.use_count(), 2);

  f.view = [](Context&) {};
  f.frame();
  // `kept` is not called from here on, since its storage was reset with the pass.
  EXPECT_EQ(alive.use_count(), 1);  // destroyed when the next pass began

  f.view = [&](Context& c) { kept = detail::store<int(int)>(Box(c), Tracked{alive, 1}); };
  f.frame();
  EXPECT_EQ(alive.use_count(), 2);
}

// Callables still in the arena when the window goes are destroyed with it.
TEST(StoredCallbacks, DestroyedWithTheWindow) {
  auto alive = std::make_shared<int>(0);
  {
    Fixture f;
    f.view = [&](Context& c) { Box(c).Draw([alive](Painter&, Rect) {}); };
    f.frame();
    EXPECT_EQ(alive.use_count(), 2);
  }
  EXPECT_EQ(alive.use_count(), 1);
}

// A one-byte capture is stored first, so the next allocation must round up to 16 for the
// alignas(16) capture. The 12000-byte capture needs more room than a 4096-byte block.
TEST(StoredCallbacks, SizesAndAlignments) {
  Fixture f;
  struct alignas(16) Wide {
    std::array<char, 16> b{};
  };
  struct Big {
    std::array<int, 3000> v{};  // larger than an arena block
  };
  Wide wide;
  wide.b[0] = 7;
  Big big;
  big.v[2999] = 9;
  detail::Callback<int()> a, b, c3;
  f.view = [&](Context& c) {
    a = detail::store<int()>(Box(c), [x = 'x']() { return int{x}; });  // one byte, to misalign what follows
    // Returns -1 if the stored copy of `wide` is not 16-byte aligned.
    b = detail::store<int()>(Box(c), [wide]() { return reinterpret_cast<std::uintptr_t>(&wide) % 16 ? -1 : int{wide.b[0]}; });
    c3 = detail::store<int()>(Box(c), [big]() { return big.v[2999]; });
  };
  f.frame();
  EXPECT_EQ(a(), 'x');
  EXPECT_EQ(b(), 7);
  EXPECT_EQ(c3(), 9);
}

TEST(StoredCallbacks, DrawSetsThePaintFunctionsAndUnresolvedHandlesStoreNothing) {
  Fixture f;
  auto alive = std::make_shared<int>(0);
  Element stale;
  Node* below = nullptr;
  Node* above = nullptr;
  f.view = [&](Context& c) {
    stale = Box(c);
    below = detail::nodeOf(Box(c).Draw([](Painter&, Rect) {}));
    above = detail::nodeOf(Box(c).DrawOver([alive](Painter&, Rect) {}));
  };
  f.frame();
  ASSERT_TRUE(below && above);
  // Draw sets only the paint-before function, and DrawOver only the paint-after one.
  EXPECT_TRUE(detail::rareIn(*below).paintFn);
  EXPECT_FALSE(detail::rareIn(*below).paintAfterFn);
  EXPECT_FALSE(detail::rareIn(*above).paintFn);
  EXPECT_TRUE(detail::rareIn(*above).paintAfterFn);

  struct Case {
    const char* name;
    Element e;
  };
  f.view = [](Context&) {};
  f.frame();
  // A stale handle and an empty Element both reject the Draw and the store. The callables passed
  // are not kept, so the shared count stays at one.
  for (const Case& k : {Case{"stale", stale}, Case{"zero", Element{}}}) {
    SCOPED_TRACE(k.name);
    EXPECT_FALSE(k.e.Draw([alive](Painter&, Rect) {}).Valid());
    EXPECT_FALSE(detail::store<void()>(k.e, [alive] {}));
    EXPECT_EQ(alive.use_count(), 1);  // nothing kept
  }
}

}  // namespace
}  // namespace velk::ui
