// Platform data drags: drags that cross the window's edge, run by the
// platform. Outgoing, an element offers transfer data (Element::DragData or
// DragDataFrom); past the drag threshold the engine hands the data, a
// preview of the element and the end-of-drag callback to the window.
// Incoming, the element under the pointer that takes the offered formats
// (Element::DataDrop), or the in-process value (Element::DropValue), is
// found, an operation agreed, and on drop only the accepted formats are
// read and handed to the element for one pass. After every frame the
// window learns the union of formats the content takes.
//
// An in-process value crosses the platform as a std::any behind the
// event's Local pointer; engines write and read it only so.
#pragma once

#include <any>
#include <memory>
#include <optional>

#include "velk/transfer/transfer.h"
#include "velk/ui/input/dragdrop.h"

namespace velk::ui::detail {

// The in-process value of a platform drag event: the std::any an engine put
// behind Local, or none.
const std::any* localValue(const platform::DataDragEvent& ev);
std::shared_ptr<const void> makeLocal(const std::any& value);

// A drag image of the visible part of the source in the last frame: at
// most 512 points each way, one pixel a point, with the press point as its
// hot spot. None for an element with nothing visible.
struct Preview {
  transfer::Image image;
  transfer::Point hot;
};
std::optional<Preview> dataPreview(Engine& e, const State& s);

// Starts the platform drag of the pressed source s at pointer (x, y); the
// engine's value drag is already made and marked native.
void startDataDrag(Engine& e, State& s, float x, float y);

// The element taking a platform drag at (x, y): answers the event's
// Operation (0 refuses) and Formats (the accepted ones).
State* dataTargetAt(Engine& e, platform::DataDragEvent& ev, float x, float y);
// Drag over, leave and drop events; over and drop answer whether an
// element takes the drag.
bool dataDragOver(Engine& e, platform::DataDragEvent* ev, float x, float y);
void clearDataOver(Engine& e);
bool dataDrop(Engine& e, platform::DataDragEvent* ev, float x, float y);
// The surface's data-drag and file-drag events; false for other kinds.
bool dragEvent(Engine& e, const platform::SurfaceEvent& ev);


// Formats always registered: files, links and the program's own drags.
inline constexpr std::string_view kFixedFormats[] = {transfer::kFormatFileList, transfer::kFormatURIList,
                                                     transfer::kFormatDragSession};

}  // namespace velk::ui::detail
