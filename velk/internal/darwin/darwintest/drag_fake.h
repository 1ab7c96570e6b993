// The dragging sessions of the fake system, installed with every FakeAppKit:
// a view begins a session for dragging items (each a pasteboard item whose
// data a provider promises, a frame and an image), which the test refuses,
// asks for data as a receiving application does, and ends, as AppKit's
// dragging loop does, with an operation at a screen point. While it runs a
// session keeps its source, items and providers; ending it lets them go.
// Synthetic key events made with keyEventWithType:... are recorded.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwin.h"

namespace velk::darwin::darwintest {

class FakeAppKit;

// Installed by FakeAppKit's constructor (a later install replaces the state).
void installDrags(FakeAppKit& f);

class FakeDrags {
 public:
  struct Item {
    NSRect Frame;
    Handle Image = 0;
    Handle Dragging = 0, BoardItem = 0, Provider = 0;
    std::vector<std::string> Types;
  };
  struct Session {
    Handle Obj = 0, View = 0, Event = 0, Source = 0;
    std::vector<Item> Items;
    bool Animates = false;
  };
  struct KeyEvent {
    std::uint64_t Type = 0;
    std::uint16_t KeyCode = 0;
    std::int64_t WindowNumber = 0;
    std::string Characters;
  };

  // beginDraggingSessionWithItems:event:source: answers nil while set.
  static void RefuseSessions(bool refuse);
  // The running session (the last begun and not ended).
  static std::optional<Session> Current();
  // The source's answer for the session's allowed operations.
  static std::uint64_t OperationMask();
  // A receiver asking item `item` of the running session for `type`: the
  // provider is called now (main thread, in a pool); the data it set, none
  // when it set nothing.
  static std::optional<std::string> Provide(std::size_t item, const std::string& type);
  // Ends the running session with an AppKit operation at a bottom-left
  // origin screen point (in a pool), then lets its objects go; false
  // without a running session.
  static bool End(std::uint64_t operation, NSPoint at);
  // Key events made by keyEventWithType:..., in order.
  static std::vector<KeyEvent> KeyEvents();
};

}  // namespace velk::darwin::darwintest
