/*
 * Drives the surface view's input-method selectors through a fake AppKit runtime, the way AppKit
 * would invoke them. Each test checks three sources: the surface events a recording handler
 * collects, the transcript a recording client keeps, and the discard and invalidate counts of a
 * fake input context. The tests cover text held in the surface's own document, text owned by a
 * content client, attributed input and a closed window. The fixture's helpers wrap calls that
 * create autoreleased strings in a pool.
 */
#include <memory>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/ime_fake.h"
#include "velk/internal/darwin/darwintest/recording_handler.h"
#include "velk/internal/darwin/surface.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/darwin/surface_window_test.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::RecordingHandler;
using Input = FakeAppKit::InputEvent;
using nativecore::kNotFound;

// All bits set; used as a length to show that range ends saturate and clamp instead of wrapping.
constexpr std::uint64_t kMax = ~std::uint64_t{0};
// Composition text whose marked range the tests expect to be two UTF-16 units long.
const std::string kKana = "\xE3\x81\x8B\xE3\x81\xAA";

// A client that records its calls and answers from its fields.
class RecordingClient final : public platform::TextInputClient {
 public:
  // One formatted line per recorded call, in order; MarkedRange and Selection are answered without
  // being recorded.
  std::vector<std::string> calls;
  // The answers the methods return: the marked range, the selection, the bounds and the index for
  // a point.
  std::optional<platform::TextRange> marked;
  platform::TextSelection selection;
  platform::RangeBounds bounds;
  std::optional<std::int64_t> index;

  platform::RangeBounds BoundsForRange(platform::TextRange r) override {
    calls.push_back(fmt::format("bounds {} {}", r.Start, r.End));
    return bounds;
  }
  std::optional<std::int64_t> IndexForPoint(double x, double y) override {
    calls.push_back(fmt::format("index {} {}", x, y));
    return index;
  }
  std::optional<platform::TextRange> MarkedRange() override { return marked; }
  // A missing range is logged as "none", so the transcript shows whether the replacement
  // converted.
  void ReplaceText(std::optional<platform::TextRange> r, const std::string& text) override {
    calls.push_back(r ? fmt::format("replace {} {} {}", r->Start, r->End, text) : "replace none " + text);
  }
  platform::TextSelection Selection() override { return selection; }
  // Only the replacement's start is logged, next to the text and the selection's ends.
  void SetMarkedText(std::optional<platform::TextRange> r, const std::string& text, platform::TextRange sel) override {
    calls.push_back(fmt::format("mark {} {} {} {}", r ? std::to_string(r->Start) : "none", text, sel.Start, sel.End));
  }
  platform::RangeText TextForRange(platform::TextRange r) override {
    calls.push_back(fmt::format("text {} {}", r.Start, r.End));
    // Always "xy", with an actual range that starts where asked and spans two units, so a query
    // for {3, 2} reports {3, 2} back.
    return {"xy", {r.Start, r.Start + 2}};
  }
  void UnmarkText() override { calls.push_back("unmark"); }
};

class Ime : public SurfaceWindowTest {
 protected:
  // markLeaks asks the fixture to flag objects left unreleased.
  Ime() : SurfaceWindowTest({.markLeaks = true}) {}
  // The default replacement {kNotFound, 0} means "no replacement", as AppKit sends it.
  void setMarked(const std::string& text, nsRange sel, nsRange repl = {kNotFound, 0}) {
    withPool(bd, [&] {
      fake.Runtime.Invoke<void, Handle, nsRange, nsRange>(view, "setMarkedText:selectedRange:replacementRange:",
                                                          fake.NewString(text), sel, repl);
    });
  }
  void insert(const std::string& text, nsRange repl = {kNotFound, 0}) {
    withPool(bd, [&] {
      fake.Runtime.Invoke<void, Handle, nsRange>(view, "insertText:replacementRange:", fake.NewString(text), repl);
    });
  }
  nsRange range(const char* selector) { return fake.Runtime.Invoke<nsRange>(view, selector); }
  NSRect firstRect(nsRange r, nsRange* actual) {
    return fake.Runtime.Invoke<NSRect, nsRange, nsRange*>(view, "firstRectForCharacterRange:actualRange:", r, actual);
  }

  // Counts the discardMarkedText and invalidateCharacterCoordinates messages the surface sends to
  // the view's input context.
  darwintest::FakeInputContext context{fake};
};

// Input methods hand over attributed strings as often as plain ones: the
// text is the attributed string's.
TEST_F(Ime, MarkedAndInsertedTextMayComeAttributed) {
  s->SetTextInput({.Active = true, .Caret = {10, 20, 0, 16}, .Text = "abc", .Start = 2, .End = 2});
  // Builds the attributed strings an input method may pass instead of plain strings.
  auto attributed = [&](const std::string& text) {
    Handle made = bd.send(bd.send(bd.cls("NSAttributedString"), "alloc"), "initWithString:", fake.NewString(text));
    return bd.send(made, "autorelease");
  };
  withPool(bd, [&] {
    fake.Runtime.Invoke<void, Handle, nsRange, nsRange>(view, "setMarkedText:selectedRange:replacementRange:",
                                                        attributed(kKana), nsRange{1, 0}, nsRange{kNotFound, 0});
  });
  withPool(bd, [&] {
    fake.Runtime.Invoke<void, Handle, nsRange>(view, "insertText:replacementRange:", attributed("\xE6\xBC\xA2"),
                                               nsRange{kNotFound, 0});
  });
  // Three events: the compose event, the composition ending when the text is inserted, then the
  // commit.
  auto e = h.TakeEvents();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].Kind, platform::kEventCompose);
  EXPECT_EQ(e[0].Text, kKana);
  EXPECT_EQ(e[2].Kind, platform::kEventCommit);
  EXPECT_EQ(e[2].Text, "\xE6\xBC\xA2");
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

TEST_F(Ime, ComposingWithoutAClientSendsMarkedAndCommittedText) {
  // The document "abc" has its caret at 2, so marked text is placed at 2.
  s->SetTextInput({.Active = true, .Caret = {10, 20, 0, 16}, .Text = "abc", .Start = 2, .End = 2});
  setMarked(kKana, {1, 0});
  auto e = h.TakeEvents();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Kind, platform::kEventCompose);
  EXPECT_EQ(e[0].Text, kKana);
  // The event's caret stays relative to the marked text, while selectedRange below is absolute: 2
  // + 1 = 3.
  EXPECT_EQ(e[0].Caret, 1);
  EXPECT_TRUE(fake.Runtime.Invoke<bool>(view, "hasMarkedText"));
  const nsRange marked = range("markedRange"), selected = range("selectedRange");
  // The marked range starts at the caret (2) and spans the composition's two units.
  EXPECT_EQ(marked.Location, 2u);
  EXPECT_EQ(marked.Length, 2u);
  EXPECT_EQ(selected.Location, 3u);
  EXPECT_EQ(selected.Length, 0u);

  // A key typed while composing reaches only the input method.
  fake.SendToView(view, "keyDown:", Input{.KeyCode = 34, .Characters = "i", .CharactersIgnoringModifiers = "i"});
  EXPECT_TRUE(h.TakeEvents().empty());
  EXPECT_EQ(fake.Interpreted(view), 1);

  // Past the end: empty text, the actual range at the document's end.
  nsRange actual{7, 7};
  withPool(bd, [&] {
    EXPECT_NE((fake.Runtime.Invoke<Handle, nsRange, nsRange*>(
                  view, "attributedSubstringForProposedRange:actualRange:", nsRange{9, kMax}, &actual)),
              0u);
  });
  EXPECT_EQ(actual.Location, 5u);
  EXPECT_EQ(actual.Length, 0u);

  // The caret, one point wide at least, in screen coordinates.
  nsRange untouched{1, 1};
  const NSRect r = firstRect({0, 0}, &untouched);
  const NSRect frame = fake.Window(w->win).Frame;
  // The zero-width caret {10, 20, 0, 16} becomes one point wide. Its y is flipped against the
  // view's height, because y runs down in the content and up on screen: frame.y + height − 20 −
  // 16.
  EXPECT_EQ(r.Size.Width, 1);
  EXPECT_EQ(r.Size.Height, 16);
  EXPECT_EQ(r.Origin.X, frame.Origin.X + 10);
  const double height = fake.View(view).Frame.Size.Height;
  EXPECT_EQ(r.Origin.Y, frame.Origin.Y + height - 20 - 16);
  EXPECT_EQ(untouched.Location, 1u);  // left as AppKit passed it
  // Without a client there is no index for a point.
  EXPECT_EQ((fake.Runtime.Invoke<UInt, NSPoint>(view, "characterIndexForPoint:", NSPoint{1, 1})), UInt{kNotFound});

  insert("\xE6\xBC\xA2");
  e = h.TakeEvents();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].Kind, platform::kEventCompose);
  EXPECT_EQ(e[0].Text, "");
  EXPECT_EQ(e[1].Kind, platform::kEventCommit);
  EXPECT_EQ(e[1].Text, "\xE6\xBC\xA2");
  EXPECT_FALSE(fake.Runtime.Invoke<bool>(view, "hasMarkedText"));

  // Marking again and then unmarking ends the composition with an empty compose event, without a
  // commit.
  setMarked(kKana, {0, 0});
  fake.Runtime.Invoke<void>(view, "unmarkText");
  e = h.TakeEvents();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[1].Kind, platform::kEventCompose);
  EXPECT_EQ(e[1].Text, "");
}

TEST_F(Ime, TheInputContextFollowsTheState) {
  const platform::TextInputState typing{.Active = true, .Caret = {10, 20, 0, 16}, .Text = "abc"};
  s->SetTextInput(typing);
  s->SetTextInput(typing);
  EXPECT_EQ(context.Invalidations(), 1);  // the same state twice invalidates once
  platform::TextInputState moved = typing;
  // A caret moved by one point is a new state and invalidates again. With no marked text nothing
  // is discarded.
  moved.Caret.X += 1;
  s->SetTextInput(moved);
  EXPECT_EQ(context.Invalidations(), 2);
  EXPECT_EQ(context.Discards(), 0);

  // Focus moving to another field with its own client while composing.
  setMarked(kKana, {0, 0});
  (void)h.TakeEvents();
  platform::TextInputState other = moved;
  other.Client = std::make_shared<RecordingClient>();
  // A new client arriving while the document has marked text makes the input context discard it.
  s->SetTextInput(other);
  EXPECT_EQ(context.Discards(), 1);
  EXPECT_TRUE(h.TakeEvents().empty());  // the content caused it: no event
}

TEST_F(Ime, AClientAnswersAndReceivesEverything) {
  auto client = std::make_shared<RecordingClient>();
  // The client range [4, 6) reports as location 4 and length 2.
  client->marked = platform::TextRange{4, 6};
  client->selection = {{5, 3}, false};  // a reversed range answers length 0
  // Zero-width bounds with the actual range [4, 5): firstRect widens them to one point and reports
  // {4, 1}.
  client->bounds = {{30, 40, 0, 10}, {4, 5}, true};
  client->index = 7;
  s->SetTextInput({.Active = true, .Client = client});

  EXPECT_TRUE(fake.Runtime.Invoke<bool>(view, "hasMarkedText"));
  EXPECT_EQ(range("markedRange").Location, 4u);
  EXPECT_EQ(range("markedRange").Length, 2u);
  EXPECT_EQ(range("selectedRange").Length, 0u);

  // The replacement {kNotFound, 0} reaches the client as no range, and the selection {1, 0} as 1
  // 1.
  setMarked(kKana, {1, 0}, {kNotFound, 0});
  insert("z", {5, kMax});  // the end is clamped, never wrapped
  fake.Runtime.Invoke<void>(view, "unmarkText");
  nsRange actual{};
  withPool(bd, [&] {
    (void)fake.Runtime.Invoke<Handle, nsRange, nsRange*>(view, "attributedSubstringForProposedRange:actualRange:",
                                                         nsRange{3, 2}, &actual);
  });
  EXPECT_EQ(actual.Location, 3u);
  EXPECT_EQ(actual.Length, 2u);
  const NSRect r = firstRect({4, 1}, &actual);
  EXPECT_EQ(r.Size.Width, 1);
  EXPECT_EQ(actual.Location, 4u);
  EXPECT_EQ(actual.Length, 1u);
  // A range at kNotFound converts to no client range, so the answer is an empty rectangle and the
  // client is never asked; the transcript has one bounds call.
  EXPECT_EQ(firstRect({kNotFound, 0}, nullptr).Size.Width, 0);
  const NSRect frame = fake.Window(w->win).Frame;
  const double height = fake.View(view).Frame.Size.Height;
  // The screen point converts back to (12, 8) in the view, the coordinates the client receives.
  EXPECT_EQ((fake.Runtime.Invoke<UInt, NSPoint>(view, "characterIndexForPoint:",
                                                 NSPoint{frame.Origin.X + 12, frame.Origin.Y + height - 8})),
            UInt{7});
  // The transcript is in call order and holds only recorded calls: every change went to the
  // client.
  EXPECT_EQ(client->calls, (std::vector<std::string>{
                               "mark none " + kKana + " 1 1",
                               "replace 5 2147483648 z",
                               "unmark",
                               "text 3 5",
                               "bounds 4 5",
                               "index 12 8",
                           }));
  EXPECT_TRUE(h.TakeEvents().empty());  // the client owns the composition
}

TEST_F(Ime, AClosedWindowAnswersNeutrally) {
  s->SetTextInput({.Active = true, .Text = "abc", .Start = 1, .End = 2});
  // The view is retained so it outlives the window. After the reset, surfaceFor finds no surface,
  // every query answers neutrally and changes are dropped.
  retain(bd, view);
  win.reset();
  EXPECT_FALSE(fake.Runtime.Invoke<bool>(view, "hasMarkedText"));
  EXPECT_EQ(range("selectedRange").Location, kNotFound);
  EXPECT_EQ(firstRect({0, 1}, nullptr).Size.Width, 0);
  setMarked(kKana, {0, 0});
  insert("x");
  release(bd, view);
  EXPECT_TRUE(h.Events.empty());
}

}  // namespace
}  // namespace velk::darwin
