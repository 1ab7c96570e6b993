// Package transfer: the one payload model for data that moves between the
// program and the outside, through the clipboard or through drag and drop.
//
// A payload (`Data`) is an ordered list of items; each item offers its content
// in one or more formats named by MIME-like texts, and the receiver reads the
// format it prefers. Copies of payloads and items share their representations'
// bytes; bytes are copied only when made, read or snapshot. The drag records
// (offers, operations, options, results, drops) live here too. The package has
// no state and no platform code; every operation may be called from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "velk/internal/platform/transfer_fwd.h"  // Format, Operation

namespace velk::transfer {

using Bytes = std::vector<std::uint8_t>;

inline const base::Error ErrUnavailable = base::Error::New("transfer: representation unavailable");
inline const base::Error ErrProviderPanicked = base::Error::New("transfer: provider panicked");

// Formats with a defined meaning.
inline constexpr std::string_view kFormatText = "text/plain";                     // UTF-8 text
inline constexpr std::string_view kFormatURIList = "text/uri-list";               // URIs, one a line
inline constexpr std::string_view kFormatFileList = "application/x-velk-file-list";  // "file" URLs
// Marks drags the program starts itself; a payload must not offer it.
inline constexpr std::string_view kFormatDragSession = "application/x-velk-drag-session";

// Drag operations (a set).
inline constexpr Operation kCopy = 1;
inline constexpr Operation kMove = 2;

// Whether `f` names a format: not empty, free of NUL, CR and LF.
bool ValidFormat(std::string_view f) noexcept;

// Produces a representation's bytes on its first read. An exception it throws
// is kept as ErrProviderPanicked.
using Provider = std::function<base::Result<Bytes>()>;

class Item;

// One format of an item and its value. Copies share the value.
class Representation {
 public:
  Representation() = default;
  const Format& format() const noexcept { return format_; }
  bool HasValue() const noexcept { return value_ != nullptr; }

 private:
  struct Value;
  friend Representation MakeBytes(Format format, Bytes bytes);
  friend Representation FromProvider(Format format, Provider provider);
  friend class Item;
  friend Item NewItem(std::vector<Representation> reps);
  friend class Data;
  Format format_;
  std::shared_ptr<Value> value_;
};

// A representation holding a copy of `bytes` (the format's own constructor is
// named for what it makes: `Bytes` is the byte type). An invalid format stops
// the process.
Representation MakeBytes(Format format, Bytes bytes);
inline Representation MakeBytes(Format format, std::string_view bytes) {
  return MakeBytes(std::move(format), Bytes(bytes.begin(), bytes.end()));
}
// A representation whose bytes `provider` makes on the first read, once.
Representation FromProvider(Format format, Provider provider);

// One item of a payload: its representations in order, one per format.
class Item {
 public:
  Item() = default;
  // The item's formats in representation order.
  std::vector<Format> Formats() const;
  // The bytes of the representation of `format` (a fresh copy on every call).
  base::Result<Bytes> Read(std::string_view format) const;

 private:
  friend Item NewItem(std::vector<Representation> reps);
  friend class Data;
  std::vector<Representation> reps_;
};

// An item of `reps`. A representation without a value or a format given twice
// stops the process.
Item NewItem(std::vector<Representation> reps);

// A payload: ordered items. The zero value is empty.
class Data {
 public:
  Data() = default;
  const std::vector<Item>& Items() const noexcept { return items_; }
  bool Empty() const noexcept { return items_.empty(); }
  // Every format some item offers, once each, in order of first appearance.
  std::vector<Format> Formats() const;
  // The first of `wanted` that the payload offers.
  std::optional<Format> Preferred(const std::vector<Format>& wanted) const;
  // The bytes of `format`: every offering item's joined for the text and list
  // formats (lists by CRLF, text by LF), the first offering item's otherwise.
  base::Result<Bytes> Read(std::string_view format) const;
  // The URIs of the "text/uri-list", trimmed, without comments and empty lines.
  base::Result<std::vector<std::string>> URLs() const;
  // The local absolute file paths of the file list, or of the URIs without one.
  base::Result<std::vector<std::string>> Files() const;
  // An independent copy: new value records, bytes copied, providers run again.
  Data Snapshot() const;
  // A payload of fixed bytes restricted to `formats`; ErrUnavailable when
  // nothing is left.
  base::Result<Data> Materialize(const std::vector<Format>& formats) const;

 private:
  friend Data New(std::vector<Item> items);
  std::vector<Item> items_;
};

Data New(std::vector<Item> items);
// One item with one "text/plain" representation holding `text`.
Data TextData(std::string_view text);
// One item per path offering its "file" URL as a file list and as a URI list.
// Each path must be absolute and free of NUL.
base::Result<Data> FileData(const std::vector<std::string>& paths);

// The first of `wanted` among `offered`.
std::optional<Format> PreferredFormat(const std::vector<Format>& offered, const std::vector<Format>& wanted);

// The operations a drag may use: copy for none, else the set limited to copy
// and move.
constexpr Operation Allowed(Operation ops) noexcept {
  return ops == 0 ? kCopy : static_cast<Operation>(ops & (kCopy | kMove));
}
// The operation a file drop is performed with: copy when copy is offered,
// none otherwise (a suggested move is never taken).
constexpr Operation Negotiate(Operation offered, Operation /*suggested*/) noexcept {
  return (offered & kCopy) != 0 ? kCopy : Operation{0};
}

// What a drag source offers a target.
struct Offer {
  std::vector<Format> Formats;
  Operation Operations = 0;  // allowed
  Operation Suggested = 0;   // the one the source suggests
  std::optional<Format> Preferred(const std::vector<Format>& wanted) const {
    return PreferredFormat(Formats, wanted);
  }
};

// An image shown under the pointer: RGBA pixels, row by row.
struct Image {
  Bytes Pixels;
  std::int32_t Width = 0;
  std::int32_t Height = 0;
};

struct Point {
  std::int32_t X = 0;
  std::int32_t Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

// How a data drag ended.
struct Result {
  transfer::Operation Operation = 0;  // what the destination performed; 0 when it took nothing
  bool Canceled = false;
  bool Escaped = false;  // ended by Escape or by cancellation
  transfer::Point Point;  // screen point, top-left origin, where it ended
  base::Error Err;
};

// How a data drag starts.
struct DragOptions {
  transfer::Operation Operations = 0;  // allowed; 0 means copy
  std::optional<Image> Preview;
  transfer::Point Hotspot;  // the preview point under the pointer
  std::function<void(const transfer::Result&)> Done;
};

// A data drop handed to a drop target.
struct Drop {
  transfer::Data Data;
  transfer::Operation Operation = 0;
};

// What a drop target accepts.
struct DropOptions {
  std::vector<Format> Formats;
  transfer::Operation Operations = 0;
};

}  // namespace velk::transfer
