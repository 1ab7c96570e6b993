// Value drag and drop within a window. An element offers an application
// value with Element::Drag; pressing it (or a plain element inside it) and
// moving the pointer 4 points starts a drag: a translucent copy of the
// source follows the pointer, with an item-count badge when the value's
// type has an ItemCount() above 1; a vertically scrollable container under
// the pointer scrolls near its edges; the release hands the value to the
// innermost enabled target under the pointer whose accept predicate takes
// it, where the target's builder reads it for one pass (Element::DropValue).
// Escape cancels until the release. A source that also offers platform
// data hands its drag to the platform instead (data_drag.h).
//
// Values travel as std::any. Everything here runs on the window's main
// thread; the drag belongs to the window's engine.
#pragma once

#include <any>
#include <concepts>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/transfer/transfer.h"
#include "velk/ui/core/engine.h"

namespace velk::ui {
namespace detail {

// Node and state flags of drag and drop.
inline constexpr std::uint32_t kTracksDrags = 0x1000, kValueDrop = 0x4000000;

// The press must move this far (points) before a drag starts.
inline constexpr float kDragThreshold = 4;

// Platform data a source offers (data_drag.cpp): made when a drag starts.
struct DataSource {
  std::function<transfer::Data()> data;
  transfer::DragOptions options;
};

using CountFn = DragCountFn;

// What an element offers and takes in the latest pass that built it, and
// what was dropped on it since.
struct DragState {
  // Registrations, valid only while `epoch` is the pass that made them.
  std::uint64_t epoch = 0;
  std::any dragValue;
  CountFn count = nullptr;
  std::function<std::any()> dragFn;
  std::function<bool(const std::any&)> accepts;
  std::unique_ptr<DataSource> dataSource;
  bool hasSource = false, hasTarget = false;
  std::unique_ptr<transfer::DropOptions> dataTarget;
  // Drops, seen by the next pass that builds the element.
  std::any droppedValue;
  float dropX = 0, dropY = 0;
  std::unique_ptr<transfer::Drop> dataDropped;
};

// The window's running value drag.
struct ValueDrag {
  std::uint64_t src = 0;
  std::any value;
  CountFn count = nullptr;
  float offX = 0, offY = 0;  // the grab point in the source's local space
  std::uint64_t over = 0;    // the accepting target under the pointer
  Node* elem = nullptr;      // the source's node of this frame, once built
  bool canceled = false;
  bool native = false;  // handed to the platform; only its end is awaited
};

// The engine's drag and drop fields.
struct Drags {
  std::optional<ValueDrag> drag;
  // Platform drags over the window (data_drag.cpp).
  std::optional<platform::DataDragEvent> incoming;
  std::uint64_t dataOver = 0;
  float x = 0, y = 0;
  std::vector<transfer::Format> dropFormats;  // as last sent to the window
  std::vector<std::string_view> dropScratch;  // this frame's, viewing the targets' formats
  std::vector<std::uint64_t> targets;         // elements that declared a data target, by pass
  std::vector<State*> chain;                  // scratch hit chain
};


// The element's registrations of this pass, made afresh on the first call
// of the pass (drag sources and drop targets hold only what the current
// pass declared).
DragState& registration(Node& n);
// The element's registrations when its latest build made them in the pass
// the engine is in (or, between frames, the last pass); none otherwise.
DragState* registered(const Engine& e, State* s);

// Whether the state offers a drag in its latest pass.
bool dragSource(const Engine& e, State* s);

// ---- Engine operations, called by input routing and the frame ----------------

// The element a press may hand over to: the first enabled drag source after
// the pressed element in the hit chain (innermost first), unless the pressed
// element is a source itself or reads the pointer, edits or selects text.
std::uint64_t pressDragger(Engine& e, const std::vector<State*>& chain);
// At every pointer move while a press is held.
void dragMove(Engine& e, float x, float y);
// At a release: true when the release belonged to a value drag.
bool dragEnd(Engine& e);
// Escape without modifiers: true when it cancelled a drag.
bool dragCancel(Engine& e);
// Once a frame before building: forgets the source's node and scrolls the
// container under the pointer near its edges.
void dragScroll(Engine& e);
// The accepting value target at a window point, 0 for none.
std::uint64_t valueTarget(Engine& e, float x, float y, const std::any& value);

// What a reorderable list reads while a drag runs: the accepting target
// under the pointer (0 none), and the drop point of a value dropped on n.
std::uint64_t dragOver(const Engine& e);
ui::Point dropPoint(const Node& n);

// The decimal label of a count, digits most significant first.
std::string countLabel(std::int64_t n);

// Registers value as n's drag value for this pass, with the counter of
// its items (none when its type has no ItemCount()).
void dragAny(Node& n, std::any value, CountFn count);

}  // namespace detail
}  // namespace velk::ui
