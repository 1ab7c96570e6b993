// The desktop shell of macOS: opening URLs, files and applications with
// the workspace, revealing items in the Finder, the Trash, the alert sound
// and file icons as PNG. Main thread only.
#pragma once

#include <cstdint>
#include <optional>
#include <string>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/darwin.h"
#include "velk/internal/platform/app.h"

namespace velk::darwin {

// The largest file icon, in pixels a side: an icon is size × size × 4
// bytes while it is drawn.
inline constexpr std::int64_t kMaxIconSize = 1024;

// The image drawn into a size × size sRGB bitmap, as PNG bytes; none when
// the system cannot make the bitmap, its context or the PNG. The size is in
// pixels: no scale factor applies.
std::optional<Bytes> pngOfImage(Binding& b, Handle image, std::int64_t size);

class shell final : public platform::Shell {
 public:
  explicit shell(Binding& b) : b_(b) {}
  void Beep() override;
  base::Result<platform::Bytes> FileIcon(const std::string& path, std::int64_t size) override;
  base::Error OpenApplication(const std::string& path) override { return OpenPath(path); }
  base::Error OpenExternal(const std::string& url) override;
  base::Error OpenPath(const std::string& path) override;
  void ShowItemInFolder(const std::string& path) override;
  base::Error TrashItem(const std::string& path) override;

 private:
  Handle workspace();
  Binding& b_;
};

}  // namespace velk::darwin
