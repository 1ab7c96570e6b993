/*
 * Drives the macOS surface through FakeAppKit. Each test starts from the fixture's 400 × 300
 * window and its surface, feeds native events, display-link ticks, timers or drags into the view,
 * and checks what the recording handler received and the native state the fake kept. Pacing is
 * exercised by ending run-loop passes and advancing the fake clock between calls, because at most
 * one frame is drawn a pass. Tests that reset the window check that only the objects in kKept
 * outlive it.
 */
#include "velk/internal/darwin/surface.h"

#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/frames_fake.h"
#include "velk/internal/darwin/darwintest/recording_handler.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/headless/headless.h"
#include "velk/internal/darwin/surface_window_test.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::RecordingHandler;
using Input = FakeAppKit::InputEvent;

// What the first surface makes for the life of the process.
const std::vector<std::string> kKept = {"CGColorSpace"};

class Surfaces : public SurfaceWindowTest {
 protected:
  // The Surfaces tests need a closable, resizable window, and turning leak marking on lets them
  // compare the runtime's leaks with kKept.
  Surfaces() : SurfaceWindowTest({.closable = true, .resizable = true, .markLeaks = true}) {}
  // Reduces the recorded surface events to their kind numbers as strings, then drops the handler's
  // text log too, so each call sees only what happened since the previous one.
  std::vector<std::string> kinds() {
    std::vector<std::string> out;
    for (auto& e : h.TakeEvents()) out.push_back(std::to_string(e.Kind));
    h.Take();
    return out;
  }

};

TEST_F(Surfaces, CreateThenDestroyLeavesNothingAndLateTicksSendNothing) {
  EXPECT_EQ(fake.Runtime.ClassName(view), "VeLkSurfaceView");
  EXPECT_EQ(fake.View(view).Superview, w->view);
  EXPECT_EQ(fake.Window(w->win).FirstResponder, view);
  EXPECT_EQ(s->Native().View, view);
  EXPECT_NE(s->Native().Layer, 0u);
  EXPECT_EQ(fake.DraggedTypes(view), std::vector<std::string>{"public.file-url"});
  EXPECT_TRUE(fake.LinkPaused(view));
  EXPECT_EQ(s->Size().Width, 400);
  EXPECT_EQ(s->Size().Scale, 2);
  EXPECT_EQ(s->RefreshRate(), 120);
  EXPECT_FALSE(s->WideGamut());  // the screen has no P3 method
  EXPECT_FALSE(s->ShowsMaterial());
  EXPECT_EQ(be->surfaceOf(view), s);
  EXPECT_EQ(fake.RunLoopObservers(), 1);

  // The requested frame runs the link, so there is a live link for window destruction to
  // invalidate.
  s->RequestFrame();
  Handle link = fake.DisplayLink(view);
  ASSERT_NE(link, 0u);
  retain(bd, view);  // AppKit may still tick a view whose window went
  retain(bd, link);
  // Resetting the window destroys the surface, and the extra retains keep the view and link alive.
  // The late tick and click below therefore reach a surface whose window is closed, and send must
  // drop them.
  win.reset();
  EXPECT_EQ(fake.DisplayLink(view), 0u);  // invalidated
  EXPECT_EQ(be->surfaceOf(view), nullptr);
  withPool(bd, [&] { fake.Runtime.Invoke<void, Handle>(view, "velkTick:", link); });
  fake.SendToView(view, "mouseDown:", Input{});
  release(bd, link);
  release(bd, view);
  EXPECT_TRUE(h.Events.empty());
  // The retains above are balanced, and the surface has released every native object it made.
  EXPECT_EQ(fake.Runtime.Leaks(), kKept);
}

TEST_F(Surfaces, FramesFollowTheDisplayLink) {
  // A frame answered false was drawn; true: the content draws later.
  bool later = false;
  h.OnSurfaceEvent = [&](const platform::SurfaceEvent& e) { return later && e.Kind == platform::kEventFrame && e.Paced; };
  // Two requests in a row still give a single frame at the next tick.
  s->RequestFrame();
  s->RequestFrame();
  EXPECT_FALSE(fake.LinkPaused(view));
  fake.TickDisplay(view);
  auto frames = h.TakeEvents();
  ASSERT_EQ(frames.size(), 1u);
  EXPECT_EQ(frames[0].Kind, platform::kEventFrame);
  EXPECT_TRUE(frames[0].Paced);
  fake.TickDisplay(view);  // nothing due: the link pauses
  EXPECT_TRUE(fake.LinkPaused(view));
  EXPECT_TRUE(h.TakeEvents().empty());

  // A content that cannot draw yet keeps getting paced frames until FrameNow.
  later = true;
  // Each ended pass allows another paced frame, so the two ticks below, with a pass between them,
  // send two frames while the content keeps answering that it draws later.
  fake.EndRunLoopPass();
  s->RequestFrame();
  fake.TickDisplay(view);
  fake.EndRunLoopPass();
  fake.TickDisplay(view);
  EXPECT_EQ(h.TakeEvents().size(), 2u);
  later = false;
  // FrameNow draws at once, outside pacing, so its frame is not Paced, and afterwards nothing is
  // due and the next tick pauses the link.
  s->FrameNow();
  auto now = h.TakeEvents();
  ASSERT_EQ(now.size(), 1u);
  EXPECT_FALSE(now[0].Paced);
  fake.EndRunLoopPass();
  fake.TickDisplay(view);
  EXPECT_TRUE(fake.LinkPaused(view));

  // AppKit's own redraw draws at once; a resize asks for one.
  withPool(bd, [&] { fake.Runtime.Invoke<void>(view, "updateLayer"); });
  // Clears the redisplay marks so the count below comes from the resize alone.
  fake.TakeNeedsDisplay(view);
  withPool(bd, [&] { fake.Runtime.Invoke<void, NSSize>(view, "setFrameSize:", NSSize{500, 300}); });
  // One event comes from the direct updateLayer draw and one from the resize.
  EXPECT_EQ(kinds(), (std::vector<std::string>{"0", "1"}));
  EXPECT_EQ(fake.View(view).Frame.Size.Width, 500);  // the superclass ran
  EXPECT_EQ(fake.TakeNeedsDisplay(view), 1);
}

TEST_F(Surfaces, PacingDrawsOncePerPassAndAtOnceAfterAnIdleGap) {
  using darwintest::FakeFrames;
  h.OnSurfaceEvent = [](const platform::SurfaceEvent&) { return false; };  // every frame is drawn
  const auto layerUpdate = [&] { withPool(bd, [&] { fake.Runtime.Invoke<void>(view, "updateLayer"); }); };
  layerUpdate();
  layerUpdate();  // the same pass: postponed to the next tick
  EXPECT_EQ(kinds(), (std::vector<std::string>{"0"}));
  // The postponed frame keeps the link running.
  EXPECT_FALSE(fake.LinkPaused(view));
  fake.EndRunLoopPass();
  // The tick in the next pass draws the postponed frame.
  fake.TickDisplay(view);
  EXPECT_EQ(kinds(), (std::vector<std::string>{"0"}));

  // In live resize every layer update draws.
  FakeFrames::SetLiveResize(true);
  // In live resize, a second layer update in the same pass still draws instead of being postponed.
  layerUpdate();
  EXPECT_EQ(kinds(), (std::vector<std::string>{"0"}));
  FakeFrames::SetLiveResize(false);

  // A tick while the layer waits for display leaves the frame to it.
  fake.EndRunLoopPass();
  s->RequestFrame();
  // The layer already waits for display, so the tick leaves the drawing to the coming updateLayer
  // and sends nothing.
  FakeFrames::SetNeedsDisplay(true);
  fake.TickDisplay(view);
  FakeFrames::SetNeedsDisplay(false);
  EXPECT_TRUE(kinds().empty());
  fake.TickDisplay(view);  // idle: the link pauses
  EXPECT_TRUE(fake.LinkPaused(view));

  // Three idle intervals later a visible window draws in this pass; an
  // occluded one starts the link.
  win->Show();
  (void)h.TakeEvents();
  (void)fake.TakeNeedsDisplay(view);
  // 30 ms is more than three 120 Hz intervals (3 × 8.33 ≈ 25 ms), so the request counts as coming
  // after an idle gap.
  FakeFrames::Advance(std::chrono::milliseconds(30));
  s->RequestFrame();
  // A visible window is marked for display in this pass rather than unpausing the link.
  EXPECT_EQ(fake.TakeNeedsDisplay(view), 1);
  EXPECT_TRUE(fake.LinkPaused(view));
  fake.SetOcclusion(w->win, true);
  // For an occluded window the same request starts the link instead of marking the view.
  s->RequestFrame();
  EXPECT_FALSE(fake.LinkPaused(view));
  EXPECT_EQ(fake.Runtime.Violations().size(), 0u);
}

TEST_F(Surfaces, WithoutADisplayLinkATimerPacesTheFrames) {
  using darwintest::FakeFrames;
  // With this selector off the view has no display link, so the window made below paces its
  // surface with the one-shot timer.
  fake.Runtime.Off(fake.Runtime.AddClass("NSView"), "displayLinkWithTarget:selector:");
  RecordingHandler h2;
  platform::WindowOptions o;
  o.Width = 200;
  o.Height = 100;
  o.Opacity = 1;
  o.Surface = true;
  auto made = be->NewWindow(o, h2);
  ASSERT_TRUE(made.has_value());
  auto* s2 = static_cast<surface*>((*made)->Surface());
  ASSERT_EQ(s2->link, 0u);
  // This draw sets the time of the last frame, so 5 ms later the timer waits only for the rest of
  // the interval.
  withPool(bd, [&] { fake.Runtime.Invoke<void>(s2->view, "updateLayer"); });
  FakeFrames::Advance(std::chrono::milliseconds(5));
  s2->RequestFrame();
  // A second request while the timer is pending adds no second timer.
  s2->RequestFrame();
  const std::vector<double> timers = FakeFrames::Timers();
  // At 120 Hz an interval is 0.008333 s, and 0.005 s of it has passed, so the timer is set for
  // about 0.003333 s.
  ASSERT_EQ(timers.size(), 1u);
  EXPECT_NEAR(timers[0], 0.008333333 - 0.005, 1e-6);  // 120 frames a second
  (void)fake.TakeNeedsDisplay(s2->view);
  // Firing the timer marks the view for display; the frame itself comes from the updateLayer
  // below.
  ASSERT_TRUE(FakeFrames::FireTimer());
  EXPECT_EQ(fake.TakeNeedsDisplay(s2->view), 1);
  fake.EndRunLoopPass();
  withPool(bd, [&] { fake.Runtime.Invoke<void>(s2->view, "updateLayer"); });
  // Two frames: one from the first updateLayer and one from the update after the timer.
  EXPECT_EQ(h2.TakeEvents().size(), 2u);
  // Long after the last frame the view is marked at once.
  FakeFrames::Advance(std::chrono::milliseconds(40));
  s2->RequestFrame();
  EXPECT_EQ(fake.TakeNeedsDisplay(s2->view), 1);
  // Because the view is marked at once, no timer is left pending.
  EXPECT_TRUE(FakeFrames::Timers().empty());
  // Destroys the second window here, while the backend still exists, before the fixture's teardown
  // runs.
  made->reset();
}

TEST_F(Surfaces, ADragWithoutAPressEndsWithItsError) {
  std::vector<transfer::Result> ended;
  platform::DragRequest r;
  r.Done = [&](const transfer::Result& res) { ended.push_back(res); };
  // No mouse press has been seen, so the drag fails at once and Done runs before StartDataDrag
  // returns.
  s->StartDataDrag(r);
  ASSERT_EQ(ended.size(), 1u);
  EXPECT_EQ(ended[0].Err.Text(), "velk: native drag needs a pointer gesture");
  EXPECT_EQ(ended[0].Operation, transfer::Operation{0});
  EXPECT_FALSE(ended[0].Canceled);
  s->CancelDataDrag();  // no drag: nothing happens
  EXPECT_EQ(ended.size(), 1u);
}

TEST_F(Surfaces, PointerButtonsAndWheel) {
  // After the Control press, the drag and release also report button 1, although they carry no
  // Control flag.
  fake.SendToView(view, "mouseDown:", Input{.Location = {10, 262}, .Flags = kFlagControl});
  fake.SendToView(view, "mouseDragged:", Input{.Location = {12, 288}});
  fake.SendToView(view, "mouseUp:", Input{.Location = {12, 288}});
  fake.SendToView(view, "mouseDown:", Input{.Location = {5, 5}, .Clicks = 2});
  auto e = h.TakeEvents();
  ASSERT_EQ(e.size(), 4u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(e[static_cast<size_t>(i)].Button, 1);
  EXPECT_EQ(e[0].X, 10);
  EXPECT_EQ(e[0].Y, 10);  // top-left origin
  EXPECT_EQ(e[0].Mods, platform::kModCtrl);
  EXPECT_EQ(e[3].Button, 0);
  EXPECT_EQ(e[3].Clicks, 2);
  EXPECT_NE(w->lastMouseDown, 0u);  // only the plain press is kept

  // The press and release of other button 3 reach the content as a key down and a key up, not as
  // pointer events.
  fake.SendToView(view, "otherMouseDown:", Input{.Button = 3});
  fake.SendToView(view, "otherMouseUp:", Input{.Button = 3});
  fake.SendToView(view, "otherMouseDown:", Input{.Button = 5});
  fake.SendToView(view, "scrollWheel:", Input{.DY = 1});
  fake.SendToView(view, "scrollWheel:", Input{.DY = 2.5, .Precise = true});
  e = h.TakeEvents();
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].Kind, platform::kEventKeyDown);
  EXPECT_EQ(e[0].Key, 76);
  EXPECT_EQ(e[1].Kind, platform::kEventKeyUp);
  EXPECT_EQ(e[2].Button, 2);
  // A line wheel step of 1 becomes −40, flipped and scaled, while the precise 2.5 is only flipped
  // to −2.5.
  EXPECT_EQ(e[3].DY, -40);
  EXPECT_FALSE(e[3].Precise);
  EXPECT_EQ(e[4].DY, -2.5);
  EXPECT_TRUE(e[4].Precise);

  fake.SendToView(view, "mouseExited:", Input{});
  // The command reaches the content as an event whose Text is pasteAndMatchStyle.
  withPool(bd, [&] { fake.Runtime.Invoke<void, Handle>(view, "pasteAsPlainText:", 0); });
  e = h.TakeEvents();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].Kind, platform::kEventPointerLeave);
  EXPECT_EQ(e[1].Text, "pasteAndMatchStyle");
}

TEST_F(Surfaces, KeysGoToTheContentTheInputMethodOrStraightIn) {
  // With text input active, a plain key goes through interpretKeyEvents (counted by Interpreted)
  // and is also sent to the content.
  s->SetTextInput({.Active = true});
  fake.SendToView(view, "keyDown:", Input{.KeyCode = 0, .Characters = "a", .CharactersIgnoringModifiers = "a"});
  auto e = h.TakeEvents();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Key, 50);
  EXPECT_EQ(fake.Interpreted(view), 1);

  // Command skips the input method.
  fake.SendToView(view, "keyDown:",
                  Input{.Flags = kFlagCommand, .KeyCode = 8, .Characters = "c", .CharactersIgnoringModifiers = "c"});
  e = h.TakeEvents();
  ASSERT_EQ(e.size(), 1u);
  EXPECT_EQ(e[0].Mods, platform::kModSuper);
  // The count stays at 1 because the Command key went only to the content.
  EXPECT_EQ(fake.Interpreted(view), 1);

  // A composition in progress hides the key from the content.
  (void)s->ime.SetMarkedText("k", {0, 0}, {nativecore::kNotFound, 0});
  // With marked text in the document, the key goes only to the input method.
  fake.SendToView(view, "keyDown:", Input{.KeyCode = 34, .Characters = "i", .CharactersIgnoringModifiers = "i"});
  EXPECT_TRUE(h.TakeEvents().empty());
  EXPECT_EQ(fake.Interpreted(view), 2);
  (void)s->ime.UnmarkText();

  // NoInputMethod skips the input method, so a key with text gives a key down followed by a commit
  // of its characters.
  s->SetTextInput({.Active = true, .NoInputMethod = true});
  fake.SendToView(view, "keyDown:", Input{.KeyCode = 19, .Characters = "\xc3\xa9", .CharactersIgnoringModifiers = "2"});
  fake.SendToView(view, "keyDown:", Input{.KeyCode = 123, .Characters = "\xef\x9c\x82"});
  e = h.TakeEvents();
  // Two keys give three events: the key with text gives a key down and a commit, and the arrow key
  // gives only its key down.
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[0].Kind, platform::kEventKeyDown);
  EXPECT_EQ(e[1].Kind, platform::kEventCommit);
  EXPECT_EQ(e[1].Text, "\xc3\xa9");
  EXPECT_EQ(e[2].Key, platform::kKeyLeft);  // an arrow commits nothing

  // Under the ISO layout, key code 10 is reported as the physical backquote key.
  fake.SetKeyboardLayout(kLayoutISO);
  fake.SendToView(view, "keyUp:", Input{.KeyCode = 10, .Characters = "<"});
  // A modifier change is reported as a modifiers event carrying the new mods.
  fake.SendToView(view, "flagsChanged:", Input{.Flags = kFlagShift});
  e = h.TakeEvents();
  ASSERT_EQ(e.size(), 2u);
  EXPECT_EQ(e[0].PhysicalKey, platform::kKeyBackquote);
  EXPECT_EQ(e[1].Kind, platform::kEventModifiers);
  EXPECT_EQ(e[1].Mods, platform::kModShift);
}

TEST_F(Surfaces, PresentPixelsShowsAnImageOrLeavesTheLayer) {
  const std::vector<std::uint8_t> pixels(2 * 12, 0x80);  // 2 rows of 12 bytes: 2 pixels and padding
  // Width 2 takes 8 of the 12 bytes in each row; the narrow stride of 7 below cannot hold it.
  s->PresentPixels(pixels, 12, 2, 2);
  auto shown = fake.LayerContents(view);
  ASSERT_TRUE(shown);
  EXPECT_EQ(shown->Bytes, pixels);
  EXPECT_EQ(shown->Scale, 2);
  struct Row {
    const char* name;
    std::int64_t stride, width, height;
  };
  // Each bad shape is rejected and the layer keeps the earlier image. 3 rows need 36 bytes but
  // only 24 are given, stride 7 is too narrow, the width is negative, the height is zero, and 2^61
  // × 16 = 2^65 overflows 64 bits.
  for (const Row& row : {Row{"short", 12, 2, 3}, Row{"narrow stride", 7, 2, 2}, Row{"negative", 12, -2, 2},
                         Row{"zero", 12, 2, 0}, Row{"overflow", INT64_C(1) << 61, 2, 16}}) {
    SCOPED_TRACE(row.name);
    s->PresentPixels(pixels, row.stride, row.width, row.height);
    EXPECT_EQ(fake.LayerContents(view)->Image, shown->Image);
  }
  fake.FailImages(true);
  // When image creation fails, the previous image stays as well.
  s->PresentPixels(std::vector<std::uint8_t>(16), 8, 2, 2);
  EXPECT_EQ(fake.LayerContents(view)->Image, shown->Image);
  fake.FailImages(false);
  win.reset();
  EXPECT_EQ(fake.Runtime.Leaks(), kKept);  // data, providers and images all released
}

TEST_F(Surfaces, DropFormatsRegisterTheirTypes) {
  // Four formats give four pasteboard types, in the order shown, and they replace the file-url
  // registration seen at creation.
  s->SetDropFormats({"text/plain", "text/uri-list", "application/x-thing", "bad\nformat"});
  EXPECT_EQ(fake.DraggedTypes(view),
            (std::vector<std::string>{"public.utf8-plain-text", "dev.velk.uri-list",
                                      "dev.velk.mime.6170706c69636174696f6e2f782d7468696e67", "public.url"}));
}

TEST_F(Surfaces, DragsFromOtherApplications) {
  std::vector<platform::DataDragEvent> seen;
  bool take = true;
  h.OnSurfaceEvent = [&](const platform::SurfaceEvent& e) {
    if (e.Drag == nullptr) return false;
    seen.push_back(*e.Drag);
    e.Drag->Operation = transfer::kCopy;
    e.Drag->Formats = {"text/uri-list", "text/uri-list"};  // listed twice: read once
    // take decides the handler's answer to each over and drop.
    return take;
  };
  FakeAppKit::DragInfo files{
      .Items = {{{"public.file-url", "file:///.file/id=1"}, {"public.utf8-plain-text", "a"}},
                {{"dev.velk.mime.746578740a", "x"}}},
      .Location = {20, 262},
      .Flags = kFlagOption | kFlagCommand};
  // Tells the fake how to resolve the file reference URL, so the read below returns the path URL
  // rather than the reference.
  fake.AddFileReference("file:///.file/id=1", "file:///Users/me/a.txt");
  EXPECT_EQ(fake.DragOver(view, files), 1u);  // copy
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_TRUE(seen[0].HasFiles);
  // The file-URL item offers a file list, a URI list and text, and the second item's own type
  // passes through unchanged.
  EXPECT_EQ(seen[0].Offer->Formats, (std::vector<transfer::Format>{"application/x-velk-file-list", "text/uri-list",
                                                                   "text/plain", "dev.velk.mime.746578740a"}));
  EXPECT_EQ(seen[0].Offer->Suggested, transfer::kCopy);  // Option wins over Command
  EXPECT_EQ(seen[0].Offer->Operations, transfer::kCopy | transfer::kMove);

  ASSERT_TRUE(fake.Drop(view, files));
  auto e = h.TakeEvents();
  ASSERT_EQ(e.size(), 3u);
  EXPECT_EQ(e[1].Kind, platform::kEventDataDrop);
  EXPECT_EQ(e[1].X, 20);
  EXPECT_EQ(e[1].Y, 10);
  ASSERT_EQ(seen.size(), 3u);
  ASSERT_NE(seen[2].Data, nullptr);
  ASSERT_EQ(seen[2].Data->Items().size(), 1u);  // the second item has no URI list
  auto url = seen[2].Data->Read("text/uri-list");
  ASSERT_TRUE(url);
  EXPECT_EQ(std::string(url->begin(), url->end()), "file:///Users/me/a.txt");

  take = false;
  // A refusing handler makes the over answer no operation and the drop fail.
  EXPECT_EQ(fake.DragOver(view, files), 0u);
  EXPECT_FALSE(fake.Drop(view, files));
  fake.DragExit(view, files);
  EXPECT_EQ(h.TakeEvents().back().Kind, platform::kEventDataDragLeave);
  win.reset();
  EXPECT_EQ(fake.Runtime.Leaks(), kKept);
}

TEST_F(Surfaces, CursorsWithTheirFallbacks) {
  s->SetCursor(2);
  EXPECT_EQ(fake.CurrentCursor(), "");  // not shown until the pointer is inside
  fake.SendToView(view, "mouseEntered:", Input{});
  EXPECT_EQ(fake.CurrentCursor(), "IBeamCursor");
  s->SetCursor(16);
  // Cursor 16 uses columnResizeCursor, and with that selector turned off it falls back to
  // resizeLeftRightCursor.
  EXPECT_EQ(fake.CurrentCursor(), "columnResizeCursor");
  fake.Runtime.Off(bd.cls("NSCursor"), "columnResizeCursor");
  s->SetCursor(16);
  EXPECT_EQ(fake.CurrentCursor(), "resizeLeftRightCursor");
  // An unknown value such as 200 falls back to the arrow.
  s->SetCursor(200);
  EXPECT_EQ(fake.CurrentCursor(), "arrowCursor");
  s->SetCursor(6);
  EXPECT_EQ(fake.CurrentCursor(), "frameResize 3");
  // Values 6 and 7 both go through frameResizeCursorFromPosition:inDirections: with different
  // positions.
  s->SetCursor(7);
  EXPECT_EQ(fake.CurrentCursor(), "frameResize 9");
  fake.Runtime.Off(bd.cls("NSCursor"), "frameResizeCursorFromPosition:inDirections:");
  s->SetCursor(6);  // no frameResizeCursor method: the older private one
  EXPECT_EQ(fake.CurrentCursor(), "_windowResizeNorthWestSouthEastCursor");
  // The hidden cursor is a custom one the backend makes on first use and keeps in hiddenCursor.
  s->SetCursor(platform::kCursorHidden);
  EXPECT_EQ(fake.CurrentCursor(), "custom");
  Handle hidden = be->hiddenCursor;
  s->SetCursor(platform::kCursorHidden);
  EXPECT_EQ(be->hiddenCursor, hidden);  // made once
  EXPECT_TRUE(h.Events.empty());
  // Takes the hidden cursor out of the backend and releases it, since the backend keeps it.
  release(bd, std::exchange(be->hiddenCursor, 0));
}

TEST_F(Surfaces, FocusFollowsKeyOnlyWithTheViewFirst) {
  w->Show();
  // With the view as first responder, showing the window sends focused plus a surface event.
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"focused", "surface 12"}));
  w->Hide();
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"blurred", "surface 13"}));
  // With the first responder cleared, showing the window again only focuses it and sends no
  // surface event.
  bd.send(w->win, "makeFirstResponder:", uintptr_t{0});
  w->Show();
  EXPECT_EQ(h.Take(), std::vector<std::string>{"focused"});
  h.TakeEvents();
}

TEST_F(Surfaces, AClickThatClosesTheWindowEndsCleanly) {
  // The pointer-down handler closes the window, and OnClosed then destroys it, so the surface goes
  // away while its mouse handling is still running. The log must end with closed and nothing may
  // leak.
  h.OnSurfaceEvent = [&](const platform::SurfaceEvent& e) {
    if (e.Kind == platform::kEventPointerDown) w->Close();
    return true;
  };
  h.OnClosed = [&] { win.reset(); };
  fake.SendToView(view, "mouseDown:", Input{});
  EXPECT_EQ(h.Take(), (std::vector<std::string>{"surface 3", "closed"}));
  EXPECT_EQ(win, nullptr);
  EXPECT_EQ(fake.Runtime.Leaks(), kKept);
}

}  // namespace
}  // namespace velk::darwin
