/*
 * Carries out the macOS shell calls through the shared NSWorkspace and NSFileManager, each inside
 * an autorelease pool from withPool, and turns refusals into base::Error values. FileIcon checks
 * the size, resolves the path, asks the workspace for the file's icon and hands it to pngOfImage.
 * That function draws the image into a square sRGB bitmap and encodes the bitmap as PNG.
 */
#include "velk/internal/darwin/shell.h"

#include <filesystem>
#include <system_error>

#include "base/strings.h"

namespace velk::darwin {

namespace {
constexpr UInt kPNGFileType{4};
constexpr Int kInterpolationHigh{3};
constexpr UInt kCompositeSourceOver{2};
}  // namespace

std::optional<Bytes> pngOfImage(Binding& b, Handle image, std::int64_t size) {
  std::optional<Bytes> out;
  withPool(b, [&] {
    // Null planes make the bitmap allocate its own buffer, and a zero bytes-per-row and
    // bits-per-pixel let it work them out. For a size of 64 that is 64 × 64 × 4 = 16384 bytes.
    Handle rep = b.typed.initBitmap(
        b.send(b.cls("NSBitmapImageRep"), "alloc"),
        b.sel("initWithBitmapDataPlanes:pixelsWide:pixelsHigh:bitsPerSample:samplesPerPixel:hasAlpha:isPlanar:"
              "colorSpaceName:bytesPerRow:bitsPerPixel:"),
        nullptr, Int{size}, Int{size}, Int{8}, Int{4}, true, false, nsString(b, "NSCalibratedRGBColorSpace"),
        Int{0}, Int{0});
    if (rep == 0) return;
    // Autoreleased at once, so the pool frees it on every early return below.
    b.send(rep, "autorelease");
    rep = b.send(rep, "bitmapImageRepByRetaggingWithColorSpace:", b.send(b.cls("NSColorSpace"), "sRGBColorSpace"));
    if (rep == 0) return;
    Class gc = b.cls("NSGraphicsContext");
    Handle ctx = b.send(gc, "graphicsContextWithBitmapImageRep:", rep);
    if (ctx == 0) return;
    // The graphics state is saved before the current context is switched and restored after
    // drawing, so the caller's context is back in place before encoding.
    b.send(gc, "saveGraphicsState");
    b.send(gc, "setCurrentContext:", ctx);
    b.send(ctx, "setImageInterpolation:", kInterpolationHigh);
    const auto side = static_cast<double>(size);
    // A zero source rect draws the whole image, scaled into the full size × size square.
    b.typed.voidRectRectUIntDouble(image, b.sel("drawInRect:fromRect:operation:fraction:"),
                                   NSRect{{0, 0}, {side, side}}, NSRect{}, kCompositeSourceOver, 1.0);
    b.send(gc, "restoreGraphicsState");
    out = goBytes(b, b.send(rep, "representationUsingType:properties:", kPNGFileType,
                            b.send(b.cls("NSDictionary"), "dictionary")));
    // An empty PNG counts as a failure, so callers only ever see none or some bytes.
    if (out && out->empty()) out.reset();
  });
  return out;
}

Handle shell::workspace() { return b_.send(b_.cls("NSWorkspace"), "sharedWorkspace"); }

void shell::Beep() { b_.NSBeep(); }

base::Error shell::OpenExternal(const std::string& url) {
  base::Error err;
  withPool(b_, [&] {
    Handle u = nsURL(b_, url);
    // nsURL gives 0 for a string it cannot parse as a URL, which is reported apart from a URL that
    // no application accepts.
    if (u == 0) err = base::Errorf("velk: invalid URL {}", base::Quote(url));
    else if (!b_.sendBool(workspace(), "openURL:", u))
      err = base::Errorf("velk: no application can open {}", base::Quote(url));
  });
  return err;
}

base::Error shell::OpenPath(const std::string& path) {
  base::Error err;
  withPool(b_, [&] {
    if (!b_.sendBool(workspace(), "openURL:", fileURL(b_, path)))
      err = base::Errorf("velk: cannot open {}", base::Quote(path));
  });
  return err;
}

void shell::ShowItemInFolder(const std::string& path) {
  withPool(b_, [&] {
    Handle urls[] = {fileURL(b_, path)};
    b_.send(workspace(), "activateFileViewerSelectingURLs:", nsArray(b_, urls));
  });
}

base::Error shell::TrashItem(const std::string& path) {
  base::Error err;
  withPool(b_, [&] {
    Handle native = 0;
    Handle fm = b_.send(b_.cls("NSFileManager"), "defaultManager");
    // The error out-parameter gets native's address and is only read when the move fails; a
    // successful move returns with err left empty.
    if (b_.sendBool(fm, "trashItemAtURL:resultingItemURL:error:", fileURL(b_, path), uintptr_t{0},
                    reinterpret_cast<uintptr_t>(&native)))
      return;
    err = nsError(b_, native);
    // nsError can yield no error even though the move failed, so a generic message stands in.
    if (!err) err = base::Error::New("velk: cannot move to trash");
  });
  return err;
}

base::Result<platform::Bytes> shell::FileIcon(const std::string& path, std::int64_t size) {
  // The bitmap is size × size × 4 bytes: a size from the program is
  // bounded before anything is made.
  if (size < 1 || size > kMaxIconSize) return std::unexpected(base::Errorf("velk: invalid icon size {}", size));
  std::error_code ec;
  // canonical resolves symlinks and fails on a missing path, so the icon is that of the link's
  // target and a missing file is reported here, before any drawing.
  std::filesystem::path resolved = std::filesystem::canonical(path, ec);
  if (ec) return std::unexpected(base::Errorf("lstat {}: {}", path, ec.message()));
  std::optional<Bytes> png;
  withPool(b_, [&] {
    Handle icon = b_.send(workspace(), "iconForFile:", nsString(b_, resolved.string()));
    if (icon != 0) png = pngOfImage(b_, icon, size);
  });
  if (!png) return std::unexpected(base::Errorf("velk: no icon for {}", base::Quote(resolved.string())));
  return std::move(*png);
}

}  // namespace velk::darwin
