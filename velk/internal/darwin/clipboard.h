// The general pasteboard as the platform's clipboard. A write puts one
// pasteboard item per payload item on the pasteboard and only promises its
// types: the data of a type is produced when someone pastes it, by the
// write's provider object (VeLkClipboardProvider). A read turns the
// pasteboard's items back into a payload. Main thread only: the provider
// table and the current source have no lock, and AppKit calls the provider
// there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.h"
#include "velk/internal/darwin/darwin.h"
#include "velk/internal/darwin/pasteboard.h"
#include "velk/internal/platform/app.h"

namespace velk::darwin {

class Backend;

// The most a single pasteboard type may hold when read: 64 MiB.
inline constexpr std::size_t kClipboardLimit = 0x4000000;

inline const base::Error ErrCannotWritePasteboard = base::Error::New("velk: cannot write pasteboard items");
inline const base::Error ErrCannotPersistPasteboard = base::Error::New("velk: cannot persist pasteboard items");
inline const base::Error ErrClipboardTooLarge = base::Error::New("velk: clipboard representation exceeds 64 MiB");
inline const base::Error ErrCannotConvertImage = base::Error::New("velk: cannot convert clipboard image");

// The format a pasteboard type is read as: the clipboard's own rows
// (UTF-16 text, the file-name lists) before the type mapping.
std::optional<transfer::Format> macClipboardFormat(pasteboardTypes& t, std::string_view type);
// The format a type is listed and read as: TIFF counts as PNG; none for a
// type to skip (no valid format, or the drag-session marker).
std::optional<transfer::Format> macClipboardListed(pasteboardTypes& t, std::string_view type);
// The pasteboard types an item with these formats promises, in order: each
// format's type, then "public.url" after the URI list's and
// "dev.velk.file-list" after the file list's.
std::vector<std::string> macClipboardTypes(pasteboardTypes& t, const std::vector<transfer::Format>& formats);
// The bytes given for a type: for "public.url" and "public.file-url" (which
// hold one URL) the first line, trimmed; the bytes unchanged for others.
transfer::Bytes macClipboardProvided(std::string_view type, transfer::Bytes bytes);
// The formats of a pasteboard holding `types` (in its order): each once,
// skipping what macClipboardListed skips, and the URI list right after the
// file list.
std::vector<transfer::Format> macClipboardFormats(pasteboardTypes& t, const std::vector<std::string>& types);

class clipboard final : public platform::Clipboard {
 public:
  explicit clipboard(Backend& be);
  ~clipboard() override;
  clipboard(const clipboard&) = delete;
  clipboard& operator=(const clipboard&) = delete;

  std::vector<std::string> AvailableFormats() override;
  void Clear() override;
  void Close() override;
  base::Error Flush() override;
  std::vector<transfer::Format> Formats() override;
  base::Result<platform::TransferData> ReadData(const std::vector<transfer::Format>& formats) override;
  std::string ReadHTML() override;
  platform::Bytes ReadImage() override;
  std::string ReadText() override;
  base::Error WriteData(platform::TransferData data, std::function<void()> release) override;
  void WriteHTML(const std::string& html) override;
  base::Error WriteImage(std::span<const std::uint8_t> image) override;
  void WriteText(const std::string& text) override;

  // The provider's methods, as AppKit calls them.
  static void provideData(Handle provider, Handle item, Handle type);
  static void finished(Handle provider);

 private:
  struct source;
  Handle pasteboard();
  // The current source while it still owns the pasteboard; a source whose
  // change count has moved on is released.
  std::shared_ptr<source> current();
  // Takes its own reference: releasing the current source drops current_,
  // which may be the very pointer the caller passed.
  void release(std::shared_ptr<source> s);
  void provide(source& s, Handle item, Handle type);
  base::Result<std::optional<transfer::Item>> readItem(Handle item, const std::vector<transfer::Format>& wanted);

  Backend& be_;
  Binding& b_;
  std::shared_ptr<source> current_;
};

// Registers VeLkClipboardProvider, once per binding.
void registerClipboardClass(Backend& be);

}  // namespace velk::darwin
