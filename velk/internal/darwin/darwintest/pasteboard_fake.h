// Fakes of the system services the clipboard, dialogs, shell, screens and
// theme reach, installed on a live FakeAppKit by constructing them:
// FakePasteboard is the general pasteboard (items, their types, a change
// count, data promised by provider objects and asked for when a pasting
// application pastes, another application's copies) with bitmap
// representations that convert TIFF and draw images. AppKit promises no
// moment for telling a provider it is done with it: the fake tells it at
// once, on a later main-queue turn, or never (SetFinish).
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakePasteboard {
 public:
  // Type and bytes of one representation. For the UTF-16 text types the
  // bytes are the text (the pasteboard hands out its UTF-16 form); for
  // "NSFilenamesPboardType" the paths, one a line; TIFF data is "TIFF"
  // and pixels, which convert to "PNG" and the same pixels.
  using Item = std::vector<std::pair<std::string, std::string>>;

  // When pasteboardFinishedWithDataProvider: reaches a provider whose
  // items the pasteboard let go of: at once (inside clearContents or
  // another application's copy), on a later main-queue turn (Turn), or
  // never.
  enum class Finish { Synchronous, Deferred, Never };

  explicit FakePasteboard(FakeAppKit& f);
  ~FakePasteboard();
  FakePasteboard(const FakePasteboard&) = delete;
  FakePasteboard& operator=(const FakePasteboard&) = delete;

  // Another application's copy: the contents replaced, the change count
  // moved on and the providers of the old contents told they are done.
  void Copy(const std::vector<Item>& items);
  // What a pasting application gets for `type` of item `item`: promised
  // data is asked of its provider now, as AppKit does (main thread, in a
  // pool), once; none when the item has no such data.
  std::optional<std::string> Paste(std::size_t item, const std::string& type);
  // The same without copying the data out: its size.
  std::size_t Provide(std::size_t item, const std::string& type);
  // Each item's types, in order.
  std::vector<std::vector<std::string>> Types() const;
  std::int64_t ChangeCount() const;
  int Clears() const;
  // writeObjects: answers NO while set.
  void RefuseWrites(bool refuse);
  // Runs `fn` before the next data read from the pasteboard.
  void BeforeNextRead(std::function<void()> fn);
  void SetFinish(Finish finish);
  // A later turn of the main queue: the deferred finish calls are made,
  // to providers still alive.
  void Turn();
  // Bytes of a data object.
  std::vector<std::uint8_t> Bytes(Handle data) const;

  struct state;

 private:
  FakeAppKit& f_;
};

}  // namespace velk::darwin::darwintest
