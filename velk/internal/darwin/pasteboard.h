// The mapping between payload formats (MIME-like texts) and pasteboard
// types (uniform type identifiers), shared by the clipboard and by drag and
// drop, so that what one writes the other reads back as the same format. A
// format the system cannot name travels as "dev.velk.mime." and its bytes in
// lower-case hexadecimal. Main thread only: the caches have no lock.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "velk/internal/darwin/darwin.h"
#include "velk/transfer/transfer.h"

namespace velk::darwin {

inline constexpr std::string_view kPrivateMIMEPrefix = "dev.velk.mime.";

// "dev.velk.mime." and the hexadecimal form of the format's bytes.
std::string privateType(std::string_view format);
// The bytes a private type carries; none when `type` is no private type or
// its rest is not hexadecimal or empty.
std::optional<std::string> privateTypeFormat(std::string_view type);

class pasteboardTypes {
 public:
  // The system's answers ("" for none): the identifier of the type it
  // knows for a MIME type, and the preferred MIME type of an identifier.
  using Lookup = std::function<std::string(std::string_view)>;
  pasteboardTypes(Lookup type_for_mime, Lookup mime_for_type);
  ~pasteboardTypes();
  pasteboardTypes(const pasteboardTypes&) = delete;
  pasteboardTypes& operator=(const pasteboardTypes&) = delete;

  // The pasteboard type of a valid format; both directions are cached. The
  // text lives as long as this mapping.
  const std::string& macType(std::string_view format);
  // The format of a pasteboard type. A private type decoding to no valid
  // format (one with NUL, CR or LF) keeps its own name; none when even that
  // is no valid format, so that such a type is skipped, never offered.
  std::optional<transfer::Format> macFormat(std::string_view type);

 private:
  // Texts by text, never emptied; each value stays where it is once made.
  class cache;

  const std::string& addType(std::string_view format);

  Lookup typeForMIME_, mimeForType_;
  std::unique_ptr<cache> toType_, toFormat_;
};

// The lookups through the system's UTType class; both answer "" when the
// class is missing (before macOS 11) or knows nothing.
pasteboardTypes::Lookup utTypeForMIME(Binding& b);
pasteboardTypes::Lookup utMIMEForType(Binding& b);

}  // namespace velk::darwin
