/*
 * Drives drag-and-drop for tests on top of the fake runtime. installDrags registers handlers that
 * record pasteboard items (their provider, promised types and data), dragging items (their
 * pasteboard writer, frame and image) and key events into one global state guarded by a mutex.
 * beginDraggingSessionWithItems:event:source: gathers those records into the single running
 * Session and retains what it refers to. The static FakeDrags methods then play the other side:
 * Provide calls the provider as a receiving application would, and End calls the source's end
 * callback and releases what begin retained, each inside a bound autorelease pool. The mutex is
 * never held while calling into the source or provider, because those callbacks re-enter handlers
 * that lock it.
 */
#include "velk/internal/darwin/darwintest/drag_fake.h"

#include <map>
#include <mutex>
#include <utility>

#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/fake_objects.h"

namespace velk::darwin::darwintest {

using objc::objctest::FakeRuntime;
using objc::objctest::Words;
using namespace fakeobjects;

namespace {

// One instance per install. Every map is keyed by object handle, and all of it is guarded by mu.
struct dragsState {
  std::mutex mu;
  Class nsSession = 0, nsBoard = 0;
  // The single pasteboard handed to every provider callback.
  Handle board = 0;  // the dragging pasteboard
  bool refuse = false;
  // Filled by initWithPasteboardWriter: and setDraggingFrame:contents:. It is read when a session
  // begins.
  std::map<Handle, FakeDrags::Item> dragItems;  // NSDraggingItem to what it drags
  std::map<Handle, Handle> providers;  // pasteboard item to its provider
  std::map<Handle, std::vector<std::string>> promised;  // pasteboard item to its types
  std::map<Handle, std::map<std::string, std::string>> supplied;  // pasteboard item to its data
  // At most one session exists. Beginning another replaces it in this slot.
  std::optional<FakeDrags::Session> running;
  std::vector<FakeDrags::KeyEvent> keys;
};

dragsState* ds = nullptr;

FakeRuntime& rtf() { return FakeRuntime::Current(); }

// Walks an array by count and objectAtIndex:. The array's own handlers answer those calls, so it
// works on the app fake's NSMutableArray.
std::vector<Handle> items(Handle array) {
  std::vector<Handle> out;
  for (std::size_t i = 0, n = msg(array, "count"); i < n; i++) out.push_back(msg(array, "objectAtIndex:", i));
  return out;
}

// Zero-length data returns an empty string without building one from the bytes pointer, which may
// be null for empty data.
std::string bytesOf(Handle data) {
  auto n = static_cast<std::size_t>(msg(data, "length"));
  const auto* p = reinterpret_cast<const char*>(msg(data, "bytes"));
  return n == 0 ? std::string() : std::string(p, n);
}

}  // namespace

// Deleting first makes a later install start from empty state.
void installDrags(FakeAppKit& f) {
  delete ds;
  ds = new dragsState();
  FakeRuntime& rt = f.Runtime;
  const Class object = rt.AddClass("NSObject");
  const Class view = rt.AddClass("NSView", object);
  const Class image = rt.AddClass("NSImage", object);
  const Class dragItem = rt.AddClass("NSDraggingItem", object);
  const Class boardItem = rt.AddClass("NSPasteboardItem", object);
  const Class event = rt.AddClass("NSEvent", object);
  ds->nsSession = rt.AddClass("NSDraggingSession", object);
  ds->nsBoard = rt.AddClass("NSPasteboard", object);
  ds->board = rt.NewObject(ds->nsBoard, "draggingPasteboard");
  rt.AddProtocol("NSDraggingSource");
  rt.AddProtocol("NSPasteboardItemDataProvider");
  // The encodings used when Invoke calls the source's and provider's callbacks.
  rt.Document({
      {"draggingSession:sourceOperationMaskForDraggingContext:", "Q32@0:8@16q24"},
      {"draggingSession:endedAtPoint:operation:", "v48@0:8@16{CGPoint=dd}24Q40"},
      {"pasteboard:item:provideDataForType:", "v40@0:8@16@24@32"},
  });

  // A window's number is its handle's low bits, enough to tell windows apart.
  rt.On(rt.AddClass("NSWindow", object), "windowNumber",
        [](Handle self, const Words&) -> uintptr_t { return self & 0xffffff; });

  // Images made from data and their sizes are the menus' fake's.
  rt.On(image, "imageNamed:", [image](Handle, const Words& a) -> uintptr_t {
    // A fresh autoreleased image named after the request. For example, imageNamed: @"X" makes an
    // object named "NSImage X".
    return autoreleased(rtf().NewObject(image, "NSImage " + FakeAppKit::Current().Text(a[0])));
  });

  // Records the provider handle without retaining it, and replaces any earlier provider and types
  // for this item. It answers YES.
  rt.On(boardItem, "setDataProvider:forTypes:", [](Handle self, const Words& a) -> uintptr_t {
    std::vector<std::string> names;
    for (Handle t : items(a[1])) names.push_back(FakeAppKit::Current().Text(t));
    std::lock_guard lock(ds->mu);
    ds->providers[self] = a[0];
    ds->promised[self] = std::move(names);
    return 1;
  });
  // Stores the bytes per type, so a second setData: for the same type overwrites the first.
  rt.On(boardItem, "setData:forType:", [](Handle self, const Words& a) -> uintptr_t {
    std::string bytes = bytesOf(a[0]), type = FakeAppKit::Current().Text(a[1]);
    std::lock_guard lock(ds->mu);
    ds->supplied[self][type] = std::move(bytes);
    return 1;
  });

  rt.On(dragItem, "initWithPasteboardWriter:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    ds->dragItems[self].BoardItem = a[0];
    return self;
  });
  // Both frame and image overwrite what was recorded before for this dragging item.
  rt.OnTyped<void(Handle, NSRect, Handle)>(dragItem, "setDraggingFrame:contents:",
                                           [](Handle self, NSRect frame, Handle contents) {
                                             std::lock_guard lock(ds->mu);
                                             ds->dragItems[self].Frame = frame;
                                             ds->dragItems[self].Image = contents;
                                           });

  // A refusal answers nil before anything is made or retained. Otherwise each dragging item copies
  // its recorded frame and image and looks up its provider and types by its pasteboard item. A
  // pasteboard item never given a provider yields 0 and no types.
  rt.On(view, "beginDraggingSessionWithItems:event:source:", [](Handle self, const Words& a) -> uintptr_t {
    {
      std::lock_guard lock(ds->mu);
      if (ds->refuse) return 0;
    }
    FakeDrags::Session s{.Obj = autoreleased(rtf().NewObject(ds->nsSession, "NSDraggingSession")),
                         .View = self,
                         .Event = a[1],
                         .Source = a[2]};
    for (Handle d : items(a[0])) {
      FakeDrags::Item it;
      {
        std::lock_guard lock(ds->mu);
        it = ds->dragItems[d];
        it.Provider = ds->providers[it.BoardItem];
        it.Types = ds->promised[it.BoardItem];
      }
      // The session holds its items, their pasteboard items and providers.
      it.Dragging = d;
      // Each is retained once here and released once in End.
      for (Handle h : {d, it.BoardItem, it.Provider}) retainObj(h);
      s.Items.push_back(it);
    }
    retainObj(s.Source);
    retainObj(s.Event);
    std::lock_guard lock(ds->mu);
    // Replaces any running session without ending it.
    ds->running = std::move(s);
    return ds->running->Obj;
  });
  rt.On(ds->nsSession, "setAnimatesToStartingPositionsOnCancelOrFail:", [](Handle self, const Words& a) -> uintptr_t {
    std::lock_guard lock(ds->mu);
    // Only the running session's own object changes it; a message to an earlier session object is
    // ignored.
    if (ds->running && ds->running->Obj == self) ds->running->Animates = a[0] != 0;
    return 0;
  });

  // Records the type, key code, window number and characters, and answers the app fake's input
  // event built from flags, codes, texts and repeat. Location, timestamp and context are ignored.
  rt.OnTyped<Handle(Handle, UInt, NSPoint, UInt, double, Int, Handle, Handle, Handle, bool, std::uint16_t)>(
      event,
      "keyEventWithType:location:modifierFlags:timestamp:windowNumber:context:characters:"
      "charactersIgnoringModifiers:isARepeat:keyCode:",
      [](Handle, UInt type, NSPoint, UInt flags, double, Int number, Handle, Handle chars, Handle ignoring,
         bool repeat, std::uint16_t code) {
        FakeAppKit& fake = FakeAppKit::Current();
        FakeAppKit::InputEvent e{.Flags = static_cast<std::uint64_t>(flags),
                                 .KeyCode = code,
                                 .Characters = fake.Text(chars),
                                 .CharactersIgnoringModifiers = fake.Text(ignoring),
                                 .Repeat = repeat};
        {
          std::lock_guard lock(ds->mu);
          ds->keys.push_back({static_cast<std::uint64_t>(type), code, static_cast<std::int64_t>(number),
                              e.Characters});
        }
        return fake.NewInputEvent(e);
      });
}

void FakeDrags::RefuseSessions(bool refuse) {
  std::lock_guard lock(ds->mu);
  ds->refuse = refuse;
}

std::optional<FakeDrags::Session> FakeDrags::Current() {
  std::lock_guard lock(ds->mu);
  return ds->running;
}

// Asks the source with context 0. It answers 0 when no session runs.
std::uint64_t FakeDrags::OperationMask() {
  auto s = Current();
  if (!s) return 0;
  return static_cast<std::uint64_t>(rtf().Invoke<UInt, Handle, Int>(
      s->Source, "draggingSession:sourceOperationMaskForDraggingContext:", s->Obj, Int{0}));
}

// Works on a copy of the session, so mu is not held while the provider runs and calls
// setData:forType:. Data is found only under the asked type, and data set earlier for that type
// also counts. An item index past the end answers nullopt.
std::optional<std::string> FakeDrags::Provide(std::size_t item, const std::string& type) {
  auto s = Current();
  if (!s || item >= s->Items.size()) return std::nullopt;
  const Item& it = s->Items[item];
  {
    auto rt = rtf().Bind();
    objc::Pool pool(rt);
    // The type string is made inside the pool and is drained with it.
    rtf().Invoke<void, Handle, Handle, Handle>(it.Provider, "pasteboard:item:provideDataForType:", ds->board,
                                               it.BoardItem, FakeAppKit::Current().NewString(type));
  }
  std::lock_guard lock(ds->mu);
  auto& held = ds->supplied[it.BoardItem];
  auto found = held.find(type);
  if (found == held.end()) return std::nullopt;
  return found->second;
}

// The running slot is cleared only if it still holds this session, since the source's callback
// could have begun another. Releases follow the callback, so the source is still alive while it is
// called.
bool FakeDrags::End(std::uint64_t operation, NSPoint at) {
  auto s = Current();
  if (!s) return false;
  {
    auto rt = rtf().Bind();
    objc::Pool pool(rt);
    rtf().Invoke<void, Handle, NSPoint, UInt>(s->Source, "draggingSession:endedAtPoint:operation:", s->Obj, at,
                                              UInt{operation});
  }
  {
    std::lock_guard lock(ds->mu);
    if (ds->running && ds->running->Obj == s->Obj) ds->running.reset();
  }
  // Released in the reverse of the order begin retained them.
  for (const Item& it : s->Items) {
    releaseObj(it.Provider);
    releaseObj(it.BoardItem);
    releaseObj(it.Dragging);
  }
  releaseObj(s->Source);
  releaseObj(s->Event);
  return true;
}

std::vector<FakeDrags::KeyEvent> FakeDrags::KeyEvents() {
  std::lock_guard lock(ds->mu);
  return ds->keys;
}

}  // namespace velk::darwin::darwintest
