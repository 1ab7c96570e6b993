/*
 * Registers fakes of NSTextInputContext and of the view, window and screen rectangle conversions
 * on the fake runtime. Every view answers the same shared context object, whose discardMarkedText
 * and invalidateCharacterCoordinates messages increment global counters that the constructor
 * resets. View conversions flip y within the view's frame height, and window conversions shift by
 * the window frame's origin, reading frames from the current FakeAppKit.
 */
#include "velk/internal/darwin/darwintest/ime_fake.h"

#include <atomic>

namespace velk::darwin::darwintest {

using objc::objctest::FakeRuntime;
using objc::objctest::Words;

namespace {

// Calls counted since the last construction; Discards and Invalidations read them.
std::atomic<int> discards{0}, invalidations{0};
Handle shared = 0;

// A view's rectangle in its window (bottom-left origin) and back: the
// view's y axis runs down from the top of its frame.
NSRect flip(Handle view, NSRect r) {
  const double height = FakeAppKit::Current().View(view).Frame.Size.Height;
  // For a view 100 high, a rectangle at y 10 and 20 high becomes y 100 - 10 - 20 = 70.
  return NSRect{{r.Origin.X, height - r.Origin.Y - r.Size.Height}, r.Size};
}

// A sign of 1 converts to the screen and -1 from it: with the window at (200, 300), (5, 5) becomes
// (205, 305) and back.
NSRect shift(Handle win, NSRect r, double sign) {
  const NSPoint origin = FakeAppKit::Current().Window(win).Frame.Origin;
  return NSRect{{r.Origin.X + sign * origin.X, r.Origin.Y + sign * origin.Y}, r.Size};
}

}  // namespace

FakeInputContext::FakeInputContext(FakeAppKit& f) {
  FakeRuntime& rt = f.Runtime;
  // Resets both counters so that each fake counts only its own calls.
  discards = invalidations = 0;
  const Class object = rt.AddClass("NSObject");
  const Class view = rt.AddClass("NSView", object);
  const Class window = rt.AddClass("NSWindow", object);
  const Class context = rt.AddClass("NSTextInputContext", object);
  shared = rt.NewObject(context, "inputContext");
  rt.On(view, "inputContext", [](Handle, const Words&) -> uintptr_t { return shared; });
  // The comma expression increments the counter and returns 0.
  rt.On(context, "discardMarkedText", [](Handle, const Words&) -> uintptr_t { return ++discards, 0; });
  rt.On(context, "invalidateCharacterCoordinates",
        [](Handle, const Words&) -> uintptr_t { return ++invalidations, 0; });
  // Both directions use flip because flipping twice gives back the original rectangle; the other
  // view argument is ignored.
  rt.OnTyped<NSRect(Handle, NSRect, Handle)>(view, "convertRect:toView:",
                                             [](Handle self, NSRect r, Handle) { return flip(self, r); });
  rt.OnTyped<NSRect(Handle, NSRect, Handle)>(view, "convertRect:fromView:",
                                             [](Handle self, NSRect r, Handle) { return flip(self, r); });
  rt.OnTyped<NSRect(Handle, NSRect)>(window, "convertRectToScreen:",
                                     [](Handle self, NSRect r) { return shift(self, r, 1); });
  rt.OnTyped<NSRect(Handle, NSRect)>(window, "convertRectFromScreen:",
                                     [](Handle self, NSRect r) { return shift(self, r, -1); });
}

// Clears the shared context handle; the counters keep their values until the next construction.
FakeInputContext::~FakeInputContext() { shared = 0; }

int FakeInputContext::Discards() const { return discards; }
int FakeInputContext::Invalidations() const { return invalidations; }

}  // namespace velk::darwin::darwintest
