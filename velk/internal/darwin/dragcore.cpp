/*
 * Holds the AppKit-free helpers of drag and drop: conversions between AppKit operation masks and
 * transfer operations, choosing the formats a drop offers and reads, and size checks on pixel
 * buffers. Format lists keep first-seen order without duplicates. Every product of image
 * dimensions is checked for size_t overflow before it is compared with a buffer length.
 */
#include "velk/internal/darwin/dragcore.h"

#include <algorithm>
#include <limits>

namespace velk::darwin {

namespace {

bool listed(const std::vector<transfer::Format>& v, std::string_view f) {
  return std::find(v.begin(), v.end(), f) != v.end();
}

// a × b when it fits in a size_t.
bool product(std::int64_t a, std::int64_t b, std::size_t& out) {
  const auto ua = static_cast<std::uint64_t>(a), ub = static_cast<std::uint64_t>(b);
  // Negative inputs become huge unsigned values and fail this test, except when the other factor
  // is 0, which gives 0.
  if (ub != 0 && ua > std::numeric_limits<std::size_t>::max() / ub) return false;
  out = static_cast<std::size_t>(ua * ub);
  return true;
}

}  // namespace

transfer::Operation operationsFromMask(std::uint64_t mask) noexcept {
  transfer::Operation ops = 0;
  // Only the copy and move bits count; any other bit in the mask is dropped.
  if ((mask & kDragOperationCopy) != 0) ops |= transfer::kCopy;
  if ((mask & kDragOperationMove) != 0) ops |= transfer::kMove;
  return ops;
}

std::uint64_t maskFromOperations(transfer::Operation ops) noexcept {
  std::uint64_t mask = 0;
  if ((ops & transfer::kCopy) != 0) mask |= kDragOperationCopy;
  if ((ops & transfer::kMove) != 0) mask |= kDragOperationMove;
  return mask;
}

transfer::Operation suggestedOperation(platform::Modifiers mods) noexcept {
  // Alt wins over Super when both are held; no modifier suggests nothing.
  if ((mods & platform::kModAlt) != 0) return transfer::kCopy;
  if ((mods & platform::kModSuper) != 0) return transfer::kMove;
  return 0;
}

offeredFormats offerOf(const std::vector<std::vector<std::string>>& item_types, pasteboardTypes& types) {
  offeredFormats out;
  for (const auto& item : item_types) {
    for (const std::string& type : item) {
      auto format = types.macFormat(type);
      // Types that map to no format, and the session type, are not offered.
      if (!format || *format == transfer::kFormatDragSession) continue;
      if (!listed(out.Formats, *format)) out.Formats.push_back(*format);
      if (*format == transfer::kFormatFileList) {
        out.HasFiles = true;
        // A file list is also offered as a URI list, added once however many items carry files.
        if (!listed(out.Formats, transfer::kFormatURIList)) out.Formats.emplace_back(transfer::kFormatURIList);
      }
    }
  }
  return out;
}

std::vector<transfer::Format> dropFormats(const std::vector<transfer::Format>& wanted) {
  std::vector<transfer::Format> out;
  for (const auto& f : wanted)
    if (transfer::ValidFormat(f) && !listed(out, f)) out.push_back(f);
  return out;
}

std::vector<std::string> dropTypes(const transfer::Format& format, pasteboardTypes& types) {
  std::vector<std::string> out{types.macType(format)};
  if (format == transfer::kFormatURIList) {
    // A URI list is tried as its own type, then public.url, then public.file-url, in that order.
    out.emplace_back("public.url");
    out.emplace_back("public.file-url");
  }
  return out;
}

transfer::Data readDrop(const std::vector<pasteboardItem>& items, const std::vector<transfer::Format>& wanted,
                        pasteboardTypes& types,
                        const std::function<transfer::Bytes(const transfer::Bytes&)>& file_url) {
  const std::vector<transfer::Format> formats = dropFormats(wanted);
  std::vector<transfer::Item> out;
  for (const pasteboardItem& item : items) {
    std::vector<transfer::Representation> reps;
    for (const transfer::Format& f : formats) {
      for (const std::string& type : dropTypes(f, types)) {
        std::optional<transfer::Bytes> bytes = item(type);
        if (!bytes) continue;
        // The first type the item has wins for each format; file URLs go through the converter
        // when one is given.
        if (type == "public.file-url" && file_url) bytes = file_url(*bytes);
        reps.push_back(transfer::MakeBytes(f, std::move(*bytes)));
        break;
      }
    }
    // Items that have none of the wanted formats are dropped, so the result can hold fewer items
    // than the drop.
    if (!reps.empty()) out.push_back(transfer::NewItem(std::move(reps)));
  }
  return transfer::New(std::move(out));
}

bool presentablePixels(std::size_t bytes, std::int64_t stride, std::int64_t width, std::int64_t height) noexcept {
  if (width <= 0 || height <= 0 || stride <= 0) return false;
  std::size_t row = 0, total = 0;
  // Each row must hold width×4 bytes, e.g. width 2 needs a stride of at least 8 and, at height 3,
  // 24 bytes.
  if (!product(width, 4, row) || static_cast<std::uint64_t>(stride) < row) return false;
  return product(height, stride, total) && bytes >= total;
}

bool usablePreview(std::size_t bytes, std::int64_t width, std::int64_t height) noexcept {
  if (width <= 0 || height <= 0) return false;
  std::size_t pixels = 0, total = 0;
  // Tightly packed pixels: a 2×1 preview needs 8 bytes, so 7 fail.
  return product(width, height, pixels) && product(static_cast<std::int64_t>(pixels), 4, total) && bytes >= total;
}

}  // namespace velk::darwin
