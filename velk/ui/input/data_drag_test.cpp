/*
 * Exercises platform data drags through a test window: incoming offers are negotiated against five
 * side-by-side targets, drops read only the accepted formats and reach the element for a single
 * pass, and the registered drop formats are checked for sorting, change-only updates and no
 * allocations. A second fixture builds a draggable text source so the outgoing side can be
 * followed: the start handed to the host with its preview, preview sizing, a failed start, a
 * vanished source, a closing window and a nil source. Peek exposes the engine, so tests check
 * drags, dataOver and the pressed state directly.
 */
#include "velk/ui/input/data_drag.h"

#include <gtest/gtest.h>

#include <any>
#include <memory>
#include <string>
#include <vector>

#include "velk/ui/uitest/uitest.h"

namespace velk::ui {
namespace {

using Formats = std::vector<transfer::Format>;
constexpr transfer::Operation kCopy = transfer::kCopy, kMove = transfer::kMove;

// Only the Offer is filled; Data and Local stay empty unless a test sets them.
platform::DataDragEvent offer(Formats formats, transfer::Operation ops, transfer::Operation suggested) {
  platform::DataDragEvent ev;
  auto o = std::make_shared<transfer::Offer>();
  o->Formats = std::move(formats), o->Operations = ops, o->Suggested = suggested;
  ev.Offer = o;
  return ev;
}

// Five targets side by side, each 60 × 60, from x = 0: copy-only text,
// wanting nothing (0), the drag-session format alone, a disabled text
// target, and a list taking int values or moved text.
struct Targets {
  uitest::Window w{uitest::Options{320, 200, 1}};
  int copyDrops = 0, listDrops = 0, listValues = 0;
  std::string copyText;
  transfer::Operation copyOp = 0;
  int listValue = 0;
  // Starts true, so the fourth target's format stays out of the registered set until
  // DropFormatsSortedAndSentOnlyWhenChanged enables it.
  bool disabled = true;

  Targets() {
    w.Attach([this](Context& c) {
      Row(c).Children([&] {
        // The Drop pointer is non-null only in the pass that follows a drop on this box.
        if (const transfer::Drop* d = Box(c).Size(60, 60).DataDrop({{"text/plain"}, kCopy})) {
          ++copyDrops, copyOp = d->Operation;
          if (auto b = d->Data.Read("text/plain")) copyText.assign(b->begin(), b->end());
        }
        (void)Box(c).Size(60, 60).DataDrop({{"text/plain"}, 0});
        (void)Box(c).Size(60, 60).DataDrop({{std::string(transfer::kFormatDragSession)}, kCopy});
        (void)Box(c).Size(60, 60).Disabled(disabled).DataDrop({{"text/x-disabled"}, kCopy});
        // One element holds both a value target and a data target, so the tests can see which path
        // wins for an offer that carries an in-process value.
        Element list = Box(c).Size(60, 60);
        if (const std::any* v = list.DropValue([](const std::any& a) { return std::any_cast<int>(&a) != nullptr; })) {
          ++listValues, listValue = std::any_cast<int>(*v);
        }
        if (list.DataDrop({{"text/plain"}, kMove})) ++listDrops;
      });
    });
    // This first frame registers the targets; without it, neither hit tests nor DropFormats would
    // see them.
    w.Frame();
  }
};

TEST(DataDrag, Negotiation) {
  struct Case {
    const char* name;
    double x;
    Formats offered;
    transfer::Operation ops, suggested;
    std::shared_ptr<const void> local;
    transfer::Operation want;
    Formats accepted;
  };
  const auto value = detail::makeLocal(std::any(7));
  const Case cases[] = {
      {"copy and move, move suggested, copy-only target",
       30,
       {"text/plain"},
       kCopy | kMove,
       kMove,
       nullptr,
       kCopy,
       {"text/plain"}},
      {"suggested copy taken", 30, {"text/plain"}, kCopy | kMove, kCopy, nullptr, kCopy, {"text/plain"}},
      {"move only on a copy-only target", 30, {"text/plain"}, kMove, kMove, nullptr, 0, {}},
      {"a target wanting 0 wants copy", 90, {"text/plain"}, kCopy | kMove, kMove, nullptr, kCopy, {"text/plain"}},
      {"a format not offered", 30, {"image/png"}, kCopy, kCopy, nullptr, 0, {}},
      {"the drag-session format alone never accepts",
       150,
       {std::string(transfer::kFormatDragSession)},
       kCopy,
       kCopy,
       nullptr,
       0,
       {}},
      {"a disabled target does not accept", 210, {"text/x-disabled"}, kCopy, kCopy, nullptr, 0, {}},
      {"an in-process value is taken as copy", 270, {"text/plain"}, kCopy | kMove, kMove, value, kCopy, {}},
      {"only move: the value path is skipped for the data path",
       270,
       {"text/plain"},
       kMove,
       kMove,
       value,
       kMove,
       {"text/plain"}},
      {"no target under the point", 310, {"text/plain"}, kCopy, kCopy, nullptr, 0, {}},
  };
  Targets t;
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    platform::DataDragEvent ev = offer(k.offered, k.ops, k.suggested);
    ev.Local = k.local;
    // The stale Formats and Operation 3 show that both fields are overwritten on every outcome,
    // refusals included.
    ev.Formats = {"stale"}, ev.Operation = 3;
    const bool taken = t.w.DataDragOver(k.x, 30, ev);
    EXPECT_EQ(ev.Operation, k.want);
    EXPECT_EQ(ev.Formats, k.accepted);
    // DataDragOver reports a take exactly when a non-zero operation is agreed.
    EXPECT_EQ(taken, k.want != 0);
    // dataOver is non-zero only while an element takes the drag.
    EXPECT_EQ(t.w.Peek().drags.get().dataOver != 0, k.want != 0);
    // Leaving after each case resets dataOver, so the cases do not leak into one another.
    t.w.DataDragLeave(ev);
    EXPECT_EQ(t.w.Peek().drags.get().dataOver, 0u);
  }
}

TEST(DataDrag, DropsReadOnlyTheAcceptedFormatsForOnePass) {
  Targets t;
  platform::DataDragEvent ev = offer({"text/plain", "text/html"}, kCopy | kMove, kMove);
  ev.Data = std::make_shared<const transfer::Data>(transfer::New({transfer::NewItem(
      {transfer::MakeBytes("text/plain", "hello"), transfer::MakeBytes("text/html", "<b>hello</b>")})}));
  // The target only copies, so the suggested move becomes copy, and only text/plain is read; the
  // offered text/html is never requested.
  EXPECT_TRUE(t.w.DataDrop(30, 30, ev));
  EXPECT_EQ(ev.Formats, Formats{"text/plain"});
  EXPECT_EQ(t.copyDrops, 1);
  EXPECT_EQ(t.copyText, "hello");
  EXPECT_EQ(t.copyOp, kCopy);
  // A later pass no longer sees the drop, so the count stays at 1.
  t.w.Invalidate(), t.w.Frame();
  EXPECT_EQ(t.copyDrops, 1) << "seen by one pass";

  // The list takes the in-process value as a value drop.
  platform::DataDragEvent local = offer({"text/plain"}, kCopy, kCopy);
  local.Local = detail::makeLocal(std::any(42));
  // At x = 270 the list's value predicate accepts the int, so the value path is taken and the data
  // path of the same element never fires.
  EXPECT_TRUE(t.w.DataDrop(270, 30, local));
  EXPECT_EQ(t.listValues, 1);
  EXPECT_EQ(t.listValue, 42);
  EXPECT_EQ(t.listDrops, 0);
}

TEST(DataDrag, FailedMaterializationRefuses) {
  Targets t;
  platform::DataDragEvent ev = offer({"text/plain"}, kCopy, kCopy);
  // The offer lists the format, the payload cannot give it.
  ev.Data = std::make_shared<const transfer::Data>(
      transfer::TextData("x").Materialize({"image/png"}).value_or(transfer::Data{}));
  // The offer promises text/plain, but the payload cannot supply it, so the drop is refused and
  // the operation answered is 0.
  EXPECT_FALSE(t.w.DataDrop(30, 30, ev));
  EXPECT_EQ(ev.Operation, 0);
  EXPECT_EQ(t.copyDrops, 0);
  platform::DataDragEvent none = offer({"text/plain"}, kCopy, kCopy);
  // An event with no Data at all is refused in the same way.
  EXPECT_FALSE(t.w.DataDrop(30, 30, none)) << "no payload at all";
  EXPECT_EQ(t.copyDrops, 0);
}

TEST(DataDrag, DropFormatsSortedAndSentOnlyWhenChanged) {
  {
    uitest::Window w;
    w.Attach([](Context& c) { Box(c).Size(10, 10); });
    w.Frame();
    // An empty UI registers just the fixed formats, in sorted string order.
    EXPECT_EQ(w.Surface().DropFormats,
              (Formats{"application/x-velk-drag-session", "application/x-velk-file-list", "text/uri-list"}));
    const int sets = w.Surface().DropFormatSets;
    w.Invalidate(), w.Frame();
    // DropFormatSets counts surface calls; an identical set sends nothing.
    EXPECT_EQ(w.Surface().DropFormatSets, sets) << "unchanged: no call";
  }
  Targets t;
  // text/plain comes from three targets yet appears once; the drag-session target adds nothing
  // new; 'p' sorts before 'u', so it lands before text/uri-list.
  EXPECT_EQ(t.w.Surface().DropFormats,
            (Formats{"application/x-velk-drag-session", "application/x-velk-file-list", "text/plain", "text/uri-list"}))
      << "the disabled target's format is not registered";
  const int sets = t.w.Surface().DropFormatSets;
  t.disabled = false;
  t.w.Invalidate(), t.w.Frame();
  EXPECT_EQ(t.w.Surface().DropFormatSets, sets + 1);
  // Once enabled, text/x-disabled is registered and sorts last, because 'x' follows 'u'.
  EXPECT_EQ(t.w.Surface().DropFormats.back(), "text/x-disabled");
  t.w.Invalidate(), t.w.Frame();
  // The next unchanged frame makes no further call.
  EXPECT_EQ(t.w.Surface().DropFormatSets, sets + 1);
}

TEST(DataDrag, SteadyDropFormatsAllocateNothing) {
  Targets t;
  std::vector<std::uint64_t> ids;
  t.w.Peek().states().Each([&](detail::State* s) {
    if (detail::registered(t.w.Peek(), s) && detail::registered(t.w.Peek(), s)->hasTarget) ids.push_back(s->id);
  });
  // The five Targets boxes all count as targets in the current epoch.
  ASSERT_EQ(ids.size(), 5u);
  const int sets = t.w.Surface().DropFormatSets;
  std::vector<std::uint64_t>& targets = t.w.Peek().drags.get().targets;
  // Reserving before the measurement keeps the assign from counting as an allocation, so the
  // targets list matches what a frame would collect.
  targets.reserve(ids.size());
  targets.assign(ids.begin(), ids.end());
  const std::uint64_t before = uitest::Allocations();
  // The measured section is just syncDropFormats on an unchanged set; it must neither allocate nor
  // call the surface.
  detail::syncDropFormats(t.w.Peek());
  EXPECT_EQ(uitest::Allocations() - before, 0u);
  EXPECT_EQ(t.w.Surface().DropFormatSets, sets);
}

// A source of text data at (0, 0) whose size and presence the test sets.
struct Source {
  uitest::Window w;
  float width = 100, height = 40;
  bool build = true, withValue = false, clipped = false;
  int dones = 0;
  transfer::Result last;
  std::optional<transfer::Image> preview;
  std::uint64_t id = 0;

  explicit Source(uitest::Options o = {}) : w(o) {
    w.Attach([this](Context& c) {
      Column(c).Children([&] {
        auto done = [this](const transfer::Result& r) { ++dones, last = r; };
        transfer::DragOptions opts{static_cast<transfer::Operation>(kCopy | kMove), preview, {}, done};
        Element box;
        // With build false the closure returns early and the source element vanishes from the next
        // pass.
        if (!build) return;  // the source is gone
        if (clipped) {
          // The box sits at Top(100) inside a clip of its own size, so no part of it is visible.
          Box(c).Size(width, height).Clip().Children([&] { box = Box(c).Size(width, height).Absolute().Top(100); });
        } else {
          box = Box(c).Size(width, height);
        }
        id = box.ID();
        box.Background(RGBA(200, 30, 10)).DragData(transfer::TextData("payload"), opts);
        // Drag adds an in-process value, which the host receives as Local.
        if (withValue) box.Drag(std::string("in-process"));
      });
    });
    w.Frame();
  }
};

TEST(DataDrag, StartReachesTheHostWithItsPreview) {
  Source s;
  s.withValue = true;
  s.w.Invalidate(), s.w.Frame();
  s.w.Press(30, 10);
  // The move is exactly 4 points from the press; the threshold test uses >=, so the drag starts
  // here.
  s.w.Move(34, 10);
  ASSERT_EQ(s.w.DataDrags.size(), 1u);
  const uitest::DataDragStart& d = s.w.DataDrags[0];
  ASSERT_TRUE(d.Data);
  EXPECT_EQ(d.Data->Read("text/plain").value_or(transfer::Bytes{}),
            transfer::Bytes({'p', 'a', 'y', 'l', 'o', 'a', 'd'}));
  ASSERT_TRUE(d.Local);
  // Local points at a std::any holding the value, as the header describes.
  EXPECT_EQ(std::any_cast<std::string>(*static_cast<const std::any*>(d.Local.get())), "in-process");
  EXPECT_EQ(d.Options.Operations, kCopy | kMove);
  EXPECT_EQ(d.Options.PreviewWidth, 100);
  EXPECT_EQ(d.Options.PreviewHeight, 40);
  // 100 × 40 pixels at 4 bytes each.
  ASSERT_EQ(d.Options.Preview.size(), 100u * 40 * 4);
  // Red and blue come out in RGBA order.
  EXPECT_EQ(d.Options.Preview[0], 200);
  EXPECT_EQ(d.Options.Preview[2], 10);
  EXPECT_EQ(d.Options.Preview[3], 255);
  // The hot spot is the press point relative to the element, (30, 10).
  EXPECT_EQ(d.Options.Hotspot, (platform::Point{30, 10}));
  EXPECT_EQ(d.X, 34);

  // Moves and releases belong to the platform while its drag runs.
  s.w.Move(80, 80);
  s.w.Release(80, 80);
  // A release during a native drag is swallowed; the drag stays until the host ends it.
  EXPECT_TRUE(s.w.Peek().drags.get().drag.has_value());
  // Escape is handled, and for a native drag it asks the host to cancel.
  EXPECT_TRUE(s.w.KeyDown(KeyEscape));
  EXPECT_EQ(s.w.DataDragCancels, 1);

  transfer::Result r;
  r.Operation = kCopy;
  // The host's end report delivers the result to the done callback once, then clears both the drag
  // and the press.
  s.w.EndDataDrag(r);
  EXPECT_EQ(s.dones, 1);
  EXPECT_EQ(s.last.Operation, kCopy);
  EXPECT_FALSE(s.w.Peek().drags.get().drag.has_value());
  EXPECT_EQ(s.w.Peek().in.pressed, nullptr);
}

TEST(DataDrag, PreviewSizes) {
  struct Case {
    const char* name;
    float w, h;
    bool clipped;
    std::int64_t pw, ph;
    platform::Point hot;
  };
  const Case cases[] = {
      {"600 × 40 is capped at 512 × 40", 600, 40, false, 512, 40, {30, 10}},
      {"the hot spot is clamped into the image", 20, 8, false, 20, 8, {19, 7}},
      {"an element clipped to nothing has none", 100, 40, true, 0, 0, {0, 0}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    // The wide window lets a 600-point box fit before the cap is applied.
    Source s({700, 200, 2});
    s.width = k.w, s.height = k.h, s.clipped = k.clipped;
    s.w.Invalidate(), s.w.Frame();
    detail::State* st = s.w.Peek().state(s.id);
    ASSERT_NE(st, nullptr);
    // The press point is set directly on the state, so dataPreview runs without any pointer
    // events.
    st->in.pressX = 30, st->in.pressY = 10;
    std::optional<detail::Preview> p = detail::dataPreview(s.w.Peek(), *st);
    EXPECT_EQ(p.has_value(), k.pw > 0);
    if (!p) continue;
    EXPECT_EQ(p->image.Width, k.pw);
    EXPECT_EQ(p->image.Height, k.ph);
    EXPECT_EQ((platform::Point{p->hot.X, p->hot.Y}), k.hot);
  }
}

TEST(DataDrag, FailedStartReportsOnlyTheError) {
  Source s;
  // The host will fail the start, so the error reaches the source's done callback.
  s.w.FailDataDrag = base::Error::New("no drag here");
  s.w.Press(30, 10);
  s.w.Move(40, 10);
  EXPECT_TRUE(s.w.DataDrags.empty());
  EXPECT_EQ(s.dones, 1);
  EXPECT_EQ(s.last.Err.Text(), "no drag here");
  EXPECT_EQ(s.last.Operation, 0);
  EXPECT_FALSE(s.last.Canceled);
  // A failed start leaves neither a drag nor a press behind.
  EXPECT_FALSE(s.w.Peek().drags.get().drag.has_value()) << "no drag";
  EXPECT_EQ(s.w.Peek().in.pressed, nullptr) << "no press";
}

TEST(DataDrag, SourceGoneCancelsThroughTheHost) {
  Source s;
  s.w.Press(30, 10);
  s.w.Move(40, 10);
  ASSERT_EQ(s.w.DataDrags.size(), 1u);
  s.build = false;
  // The frame without the source prunes the native drag through the host's cancel.
  s.w.Invalidate(), s.w.Frame();
  EXPECT_EQ(s.w.DataDragCancels, 1);
  s.w.EndDataDrag({.Canceled = true});
  EXPECT_EQ(s.dones, 1);
  EXPECT_TRUE(s.last.Canceled);
}

TEST(DataDrag, ClosingCancelsTheRunningDrag) {
  Source s;
  s.w.Press(30, 10);
  s.w.Move(40, 10);
  ASSERT_EQ(s.w.DataDrags.size(), 1u);
  // Detaching the window cancels the running native drag.
  s.w.Detach();
  EXPECT_EQ(s.w.DataDragCancels, 1);
  s.w.EndDataDrag({});
  EXPECT_EQ(s.dones, 1) << "the application still hears the end";
}

TEST(DataDragDeathTest, NilSourceStops) {
  // The check comes first: a bare node is enough, and no window's threads
  // are in the way of the child.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  detail::Node n;
  // An empty std::function is a nil source, and DragDataFrom stops the process on it.
  EXPECT_DEATH(detail::ops::DragDataFrom(n, std::function<transfer::Data()>{}), "ui: nil drag data source");
}

TEST(FileDropEvents, ReachTheEngineThroughTheSurface) {
  uitest::Window w;
  std::vector<std::string> got;
  bool over = false;
  w.Attach([&](Context& c) {
    Element e = Box(c).Size(50, 50);
    over = e.FileDragOver();
    if (auto files = e.DroppedFiles(); !files.empty()) got = files;
  });
  w.Frame();
  EXPECT_TRUE(w.FileDragOver(10, 10));
  EXPECT_TRUE(over);
  w.FileDragLeave();
  EXPECT_FALSE(over);
  // (100, 100) lies outside the 50 × 50 box, so nothing takes the files.
  EXPECT_FALSE(w.FileDrop(100, 100, {"/tmp/a"}));
  EXPECT_TRUE(w.FileDrop(10, 10, {"/tmp/a", "/tmp/b"}));
  EXPECT_EQ(got, (std::vector<std::string>{"/tmp/a", "/tmp/b"}));
}

}  // namespace
}  // namespace velk::ui
