/*
 * Checks the drag code against a fake AppKit. The Drags fixture opens a closable surface window,
 * and press sends a mouse-down to the view so that lastMouseDown is recorded. request builds a
 * copy-or-move request with session bytes "s-1", a negative start so the press is used, and a Done
 * that appends each outcome to ended. FakeDrags exposes the started session, answers provider
 * requests and ends sessions with a chosen operation mask and point. Each test drives AppKit's
 * side by hand and then inspects ended and the runtime's retain counts.
 */
#include "velk/internal/darwin/drag.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwintest/drag_fake.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/recording_handler.h"
#include "velk/internal/darwin/screen.h"
#include "velk/internal/darwin/surface.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/darwin/surface_window_test.h"
#include "velk/transfer/transfer.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeDrags;
using darwintest::RecordingHandler;
using Input = FakeAppKit::InputEvent;

class Drags : public SurfaceWindowTest {
 protected:
  // Closable so the last test can close the window mid-drag.
  Drags() : SurfaceWindowTest({.closable = true}) {}
  // A left press on the view; answers where the content saw it.
  NSPoint press() {
    fake.SendToView(s->view, "mouseDown:", Input{.Location = {40, 200}});
    auto e = h.TakeEvents();
    // The location the handler last received is the start point the frame expectations build on.
    return e.empty() ? NSPoint{} : NSPoint{e.back().X, e.back().Y};
  }
  // A request over `items` whose outcomes land in `ended`.
  platform::DragRequest request(std::vector<transfer::Item> items) {
    platform::DragRequest r;
    r.Data = std::make_shared<const transfer::Data>(transfer::New(std::move(items)));
    r.Operations = transfer::kCopy | transfer::kMove;
    r.Session = "s-1";
    // Negative coordinates make startDataDrag take its start from the recorded press.
    r.X = r.Y = -1;
    r.Done = [this](const transfer::Result& res) { ended.push_back(res); };
    return r;
  }
  std::string sessionType() { return be->types().macType(transfer::kFormatDragSession); }

  std::vector<transfer::Result> ended;
};

transfer::Item text(std::string_view t) { return transfer::NewItem({transfer::MakeBytes("text/plain", t)}); }

// The first row never presses, so no drag can start; the second presses, but the fake refuses the
// session, which ends through finish with operation 0 and so Canceled.
TEST_F(Drags, ADragThatCannotStartEndsAtOnceWithItsError) {
  struct row {
    const char* name;
    bool press, refuse;
    std::string err;
    bool canceled;
  };
  for (const row& r : {row{"no press", false, false, "velk: native drag needs a pointer gesture", false},
                       row{"refused session", true, true, "velk: AppKit failed to start drag", true}}) {
    SCOPED_TRACE(r.name);
    ended.clear();
    if (r.press) press();
    FakeDrags::RefuseSessions(r.refuse);
    s->StartDataDrag(request({text("a")}));
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].Err.Text(), r.err);
    EXPECT_EQ(ended[0].Operation, transfer::Operation{0});
    EXPECT_EQ(ended[0].Canceled, r.canceled);
    EXPECT_FALSE(ended[0].Escaped);
    EXPECT_FALSE(FakeDrags::Current().has_value());
    EXPECT_EQ(s->dataDrag, nullptr);
  }
  // ended holds only the refused-session row here, which ends at the cursor with its coordinates
  // truncated.
  const platform::Point cursor = screen(bd).CursorPoint();
  EXPECT_EQ(ended[0].Point, (transfer::Point{static_cast<std::int32_t>(cursor.X), static_cast<std::int32_t>(cursor.Y)}));
  s->CancelDataDrag();  // no drag: nothing is posted
  EXPECT_TRUE(FakeDrags::KeyEvents().empty());
}

TEST_F(Drags, ItemsFanOutAndTheirDataIsMadeOnlyWhenAsked) {
  const NSPoint at = press();
  int made = 0;
  auto lazy = transfer::NewItem({transfer::FromProvider("text/plain", [&]() -> base::Result<transfer::Bytes> {
    made++;
    return transfer::Bytes{'h', 'i'};
  })});
  // The leading space and second line show that public.url yields only the trimmed first URL while
  // the list type keeps the raw bytes.
  auto links = transfer::NewItem({transfer::MakeBytes("text/uri-list", " https://a/ \r\nhttps://b/\r\n")});
  platform::DragRequest r = request({lazy, links});
  r.HotX = 4;
  r.HotY = 6;
  s->StartDataDrag(std::move(r));
  ASSERT_TRUE(ended.empty());
  auto session = FakeDrags::Current();
  ASSERT_TRUE(session.has_value());
  EXPECT_EQ(session->View, s->view);
  EXPECT_EQ(session->Event, w->lastMouseDown);
  EXPECT_TRUE(session->Animates);
  ASSERT_EQ(session->Items.size(), 2u);
  for (std::size_t i = 0; i < 2; i++) {
    const NSRect f = session->Items[i].Frame;
    // Item i sits at press minus hot spot plus 3i, e.g. item 1 at X-4+3.
    EXPECT_EQ(f.Origin.X, at.X - 4 + 3.0 * static_cast<double>(i));
    EXPECT_EQ(f.Origin.Y, at.Y - 6 + 3.0 * static_cast<double>(i));
    // No preview, so the 32-point fallback image is used.
    EXPECT_EQ(f.Size.Width, 32);
    EXPECT_EQ(fake.Runtime.ClassName(session->Items[i].Provider), "VeLkDragProvider");
  }
  EXPECT_EQ(session->Items[0].Types, (std::vector<std::string>{"public.utf8-plain-text", sessionType()}));
  EXPECT_EQ(session->Items[1].Types,
            (std::vector<std::string>{"dev.velk.uri-list", "public.url", sessionType()}));
  // 17 is the mask for copy together with move.
  EXPECT_EQ(FakeDrags::OperationMask(), 17u);
  // Starting the drag calls no provider.
  EXPECT_EQ(made, 0);

  struct ask {
    std::size_t item;
    std::string type;
    std::optional<std::string> got;
  };
  for (const ask& a : {ask{0, "public.utf8-plain-text", "hi"}, ask{1, "public.url", "https://a/"},
                       ask{1, "dev.velk.uri-list", " https://a/ \r\nhttps://b/\r\n"}, ask{0, sessionType(), "s-1"}}) {
    SCOPED_TRACE(a.type);
    EXPECT_EQ(FakeDrags::Provide(a.item, a.type), a.got);
  }
  // Only the plain-text request ran the lazy provider, and only once.
  EXPECT_EQ(made, 1);

  // A provider AppKit still holds after the end supplies nothing.
  const Handle provider = session->Items[0].Provider, source = session->Source;
  bd.send(provider, "retain");
  // Mask 16 maps to move; x 100.5 rounds to 101, and y 800 flips against the fake's screen height
  // to 100.
  ASSERT_TRUE(FakeDrags::End(16, NSPoint{100.5, 800}));
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].Operation, transfer::kMove);
  EXPECT_FALSE(ended[0].Canceled);
  EXPECT_FALSE(ended[0].Err);
  EXPECT_EQ(ended[0].Point, (transfer::Point{101, 100}));
  EXPECT_EQ(s->dataDrag, nullptr);
  // finish has let go of the source and the session.
  EXPECT_EQ(fake.Runtime.Retains(source), 0);
  EXPECT_EQ(fake.Runtime.Retains(session->Obj), 0);
  // The provider is called directly after the end; it finds no entry and reads nothing.
  withPool(bd, [&] {
    fake.Runtime.Invoke<void, Handle, Handle, Handle>(provider, "pasteboard:item:provideDataForType:", 0,
                                                      session->Items[0].BoardItem,
                                                      nsString(bd, "public.utf8-plain-text"));
  });
  EXPECT_EQ(made, 1);
  // Only the test's own retain keeps the provider alive.
  EXPECT_EQ(fake.Runtime.Retains(provider), 1);
  bd.send(provider, "release");
  // The ended source is no longer in the table, so it allows no operation.
  EXPECT_EQ(FakeDrags::OperationMask(), 0u);
  EXPECT_EQ(ended.size(), 1u);
}

TEST_F(Drags, PreviewsBecomeTheImageWhenWhole) {
  struct row {
    const char* name;
    transfer::Bytes pixels;
    std::int64_t width, height;
    double side;  // the dragged frame's width
  };
  // A 2×1 preview needs 8 bytes: the whole one gives a 2-point frame, while the 7-byte one and the
  // empty one fall back to 32.
  for (const row& r : {row{"none", {}, 0, 0, 32}, row{"whole", transfer::Bytes(2 * 1 * 4, 0x80), 2, 1, 2},
                       row{"short", transfer::Bytes(7, 0x80), 2, 1, 32}}) {
    SCOPED_TRACE(r.name);
    ended.clear();
    press();
    platform::DragRequest q = request({text("a")});
    q.Preview = r.pixels;
    q.Width = r.width;
    q.Height = r.height;
    s->StartDataDrag(std::move(q));
    auto session = FakeDrags::Current();
    ASSERT_TRUE(session.has_value());
    EXPECT_EQ(session->Items[0].Frame.Size.Width, r.side);
    // Mask 1 maps to copy.
    FakeDrags::End(1, NSPoint{});
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_EQ(ended[0].Operation, transfer::kCopy);
  }
}

TEST_F(Drags, AFailingProviderEndsTheDragWithItsError) {
  press();
  auto broken = transfer::NewItem({transfer::FromProvider(
      "text/plain", []() -> base::Result<transfer::Bytes> { return std::unexpected(base::Error::New("gone")); })});
  s->StartDataDrag(request({broken}));
  // The failing read supplies nothing, and its error then makes the accepted copy end as canceled
  // with "gone".
  EXPECT_EQ(FakeDrags::Provide(0, "public.utf8-plain-text"), std::nullopt);
  FakeDrags::End(1, NSPoint{});
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].Err.Text(), "gone");
  EXPECT_EQ(ended[0].Operation, transfer::Operation{0});
  EXPECT_TRUE(ended[0].Canceled);
  EXPECT_FALSE(ended[0].Escaped);
}

// Cancelling directly, or closing the window, is expected to post the same Escape key down; Done
// waits for AppKit's end.
TEST_F(Drags, CancellingOrClosingEscapesAndDoneComesOnceWhenAppKitEnds) {
  for (bool close : {false, true}) {
    SCOPED_TRACE(close ? "window closed" : "cancelled");
    ended.clear();
    press();
    s->StartDataDrag(request({text("a"), text("b")}));
    auto session = FakeDrags::Current();
    ASSERT_TRUE(session.has_value());
    const std::int64_t number = bd.sendInt(w->win, "windowNumber");
    if (close) {
      win->Close();
      win.reset();
    } else {
      s->CancelDataDrag();
    }
    ASSERT_FALSE(FakeDrags::KeyEvents().empty());
    const auto key = FakeDrags::KeyEvents().back();
    EXPECT_EQ(key.Type, 10u);
    EXPECT_EQ(key.KeyCode, 53);
    EXPECT_EQ(key.WindowNumber, number);
    EXPECT_EQ(key.Characters, "\x1b");
    // Posting the key alone does not report the drag.
    EXPECT_TRUE(ended.empty());  // AppKit has not ended the session yet
    FakeDrags::End(0, NSPoint{});
    ASSERT_EQ(ended.size(), 1u);
    EXPECT_TRUE(ended[0].Canceled);
    EXPECT_TRUE(ended[0].Escaped);
    EXPECT_FALSE(ended[0].Err);
    EXPECT_EQ(fake.Runtime.Retains(session->Source), 0);
    for (const auto& item : session->Items) EXPECT_EQ(fake.Runtime.Retains(item.Provider), 0);
    EXPECT_EQ(fake.Runtime.Retains(session->Obj), 0);
    // The source has left the table, so a second end finds no session.
    EXPECT_FALSE(FakeDrags::End(0, NSPoint{}));  // nothing runs any more
    EXPECT_EQ(ended.size(), 1u);
  }
  // The fake runtime saw no misuse of retains or objects across both rounds.
  EXPECT_TRUE(fake.Runtime.Violations().empty());
}

}  // namespace
}  // namespace velk::darwin
