// The decisions of native drag and drop and of software presentation that
// need no native object: AppKit's operation masks, the operation the
// modifiers suggest, the formats a drag offers, the pasteboard types a
// drop's formats are read from (each format once), and whether a pixel
// buffer or a drag preview may be handed to the system at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/darwin/pasteboard.h"
#include "velk/internal/platform/window.h"
#include "velk/transfer/transfer.h"

namespace velk::darwin {

// NSDragOperation bits the framework maps; others are dropped.
inline constexpr std::uint64_t kDragOperationCopy = 1, kDragOperationMove = 16;

transfer::Operation operationsFromMask(std::uint64_t mask) noexcept;
std::uint64_t maskFromOperations(transfer::Operation ops) noexcept;
// Option suggests a copy, else Command a move, else nothing.
transfer::Operation suggestedOperation(platform::Modifiers mods) noexcept;

// What the pasteboard items of a drag offer: each item's types as formats,
// in order and once each, without the drag-session marker; a file list
// also offers a URI list.
struct offeredFormats {
  std::vector<transfer::Format> Formats;
  bool HasFiles = false;
};
offeredFormats offerOf(const std::vector<std::vector<std::string>>& item_types, pasteboardTypes& types);

// The formats a drop reads, in order and once each (an item holds a format
// once) and only valid ones.
std::vector<transfer::Format> dropFormats(const std::vector<transfer::Format>& wanted);
// The pasteboard types a format is read from, in order: its own, and for a
// URI list the system's single URL and then a file URL.
std::vector<std::string> dropTypes(const transfer::Format& format, pasteboardTypes& types);

// Reads a drop: for each pasteboard item (a function answering the bytes
// it holds for a type, none without), the wanted formats it has, each once,
// from the types dropTypes gives; file-URL data first goes through
// `file_url` (a file reference URL becomes a path URL). Items holding none
// of the formats are left out.
using pasteboardItem = std::function<std::optional<transfer::Bytes>(const std::string& type)>;
transfer::Data readDrop(const std::vector<pasteboardItem>& items, const std::vector<transfer::Format>& wanted,
                        pasteboardTypes& types,
                        const std::function<transfer::Bytes(const transfer::Bytes&)>& file_url);

// Whether software pixels can be presented: positive sizes, a stride of at
// least four bytes a pixel, and height × stride bytes present without
// overflow.
bool presentablePixels(std::size_t bytes, std::int64_t stride, std::int64_t width, std::int64_t height) noexcept;
// Whether a drag preview of width × height pixels has all its bytes.
bool usablePreview(std::size_t bytes, std::int64_t width, std::int64_t height) noexcept;

}  // namespace velk::darwin
