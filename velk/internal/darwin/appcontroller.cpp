/*
 * Implements the macOS application controller by sending Objective-C messages through the
 * backend's binding to the shared application, its dock tile, the main bundle and the shared
 * document controller. Calls that make temporary objects run inside withPool, so autoreleased
 * strings, data and images are drained before the call returns. The dock menu's handle and owner
 * number and the progress bar's four views live in the Backend record, so later calls replace or
 * reuse them instead of stacking new ones. updateDockProgress builds the bar over the dock tile on
 * the first non-empty mode, updates it on each call and tears it down on the empty mode.
 */
#include "velk/internal/darwin/appcontroller.h"

#include <utility>

#include "velk/internal/darwin/bridge.h"
#include "velk/internal/darwin/controllercore.h"
#include "velk/internal/darwin/popups.h"

namespace velk::darwin {

namespace {

using platform::Unsupported;

// Attention request kinds for requestUserAttention:; Bounce sends the first for a critical bounce
// and the second otherwise.
constexpr uintptr_t kCriticalRequest = 0, kInformationalRequest = 10;
constexpr uintptr_t kBoxCustom = 4, kNoTitle = 0;
constexpr double kBoxRadius = 7;

Handle dockTile(Binding& b, Handle app) { return b.send(app, "dockTile"); }

// A custom box of the bar, added as the last subview of `parent`.
Handle makeBox(Binding& b, Handle parent, const platform::Color& fill, const platform::Color& border, double width) {
  // The returned box keeps the reference taken by alloc/init, so the caller must release it;
  // updateDockProgress does this when the bar is removed.
  Handle box = b.send(b.cls("NSBox"), "alloc");
  box = b.typed.objRect(box, b.sel("initWithFrame:"), NSRect{});
  b.send(box, "setBoxType:", kBoxCustom);
  b.send(box, "setTitlePosition:", kNoTitle);
  b.send(box, "setFillColor:", nsColor(b, fill));
  b.send(box, "setBorderColor:", nsColor(b, border));
  b.typed.voidDouble(box, b.sel("setBorderWidth:"), width);
  b.typed.voidDouble(box, b.sel("setCornerRadius:"), kBoxRadius);
  b.send(parent, "addSubview:", box);
  return box;
}

}  // namespace

void appController::SetActivationPolicy(const std::string& policy) {
  Binding& b = be_.binding();
  b.send(be_.app(), "setActivationPolicy:", activationPolicy(policy));
  // Only the exact lowercase "regular" activates; "Regular" also maps to policy 0 but does not
  // bring the application forward.
  if (policy == "regular") Activate();
}

void appController::Activate() { be_.binding().send(be_.app(), "activateIgnoringOtherApps:", boolArg(true)); }
void appController::Hide() { be_.binding().send(be_.app(), "hide:", uintptr_t{0}); }
void appController::Unhide() { be_.binding().send(be_.app(), "unhide:", uintptr_t{0}); }
bool appController::IsHidden() { return be_.binding().sendBool(be_.app(), "isHidden"); }

void appController::SetBadge(const std::string& label) {
  Binding& b = be_.binding();
  withPool(b, [&] {
    // An empty label sends nil, which removes the badge, so Badge then answers the empty text.
    b.send(dockTile(b, be_.app()), "setBadgeLabel:", label.empty() ? Handle{0} : nsString(b, label));
  });
}

std::string appController::Badge() {
  Binding& b = be_.binding();
  std::string label;
  withPool(b, [&] { label = goString(b, b.send(dockTile(b, be_.app()), "badgeLabel")); });
  return label;
}

std::int64_t appController::Bounce(bool critical) {
  // Answers AppKit's request identifier, which CancelBounce takes back to end that request.
  return be_.binding().sendInt(be_.app(), "requestUserAttention:", critical ? kCriticalRequest : kInformationalRequest);
}

void appController::CancelBounce(std::int64_t id) {
  be_.binding().send(be_.app(), "cancelUserAttentionRequest:", id);
}

void appController::SetDockMenu(const platform::Menu& menu) {
  Binding& b = be_.binding();
  // One owner for the dock menu for the life of the process.
  if (be_.dockMenuOwner() == 0) be_.dockMenuOwner() = be_.newOwner();
  const std::int64_t owner = be_.dockMenuOwner();
  withPool(b, [&] {
    // Dropping the owner first frees the previous menu's native items before the same owner number
    // serves the new menu.
    be_.dropOwner(owner);
    release(b, be_.dockMenu());
    // The release balances the retain taken when the previous menu was stored, and the handle is
    // zeroed so an empty menu leaves none; buildMenu answers an autoreleased menu, so the new one
    // is retained to outlive this pool.
    be_.setDockMenu(0);
    // The runtime hands an empty menu for none.
    if (!menu.Items.empty()) be_.setDockMenu(retain(b, be_.buildMenu(menu, "", owner)));
  });
}

base::Error appController::SetDockIcon(std::span<const std::uint8_t> image) {
  Binding& b = be_.binding();
  base::Error err;
  withPool(b, [&] {
    if (image.empty()) {
      // Nil restores the bundle's own icon.
      b.send(be_.app(), "setApplicationIconImage:", uintptr_t{0});
      return;
    }
    Handle icon = b.send(b.send(b.cls("NSImage"), "alloc"), "initWithData:", nsData(b, image));
    // initWithData: answers nil for data it cannot decode; the current icon is then left unchanged
    // and the error returned.
    if (icon == 0) {
      err = ErrInvalidImage;
      return;
    }
    b.send(be_.app(), "setApplicationIconImage:", icon);
    // Balances the reference from alloc/init once the icon has been handed to the application.
    release(b, icon);
  });
  return err;
}

void appController::ShowAboutPanel(const platform::AboutPanelOptions& o) {
  Binding& b = be_.binding();
  withPool(b, [&] {
    // Only non-empty fields enter the dictionary, so an empty options record leaves AppKit to fill
    // in the bundle's values.
    Handle options = b.send(b.cls("NSMutableDictionary"), "dictionary");
    const std::pair<const char*, const std::string*> fields[] = {
        {"ApplicationName", &o.ApplicationName},
        {"ApplicationVersion", &o.ApplicationVersion},
        {"Version", &o.Version},
        {"Copyright", &o.Copyright},
    };
    for (const auto& [key, value] : fields) {
      if (!value->empty()) b.send(options, "setObject:forKey:", nsString(b, *value), nsString(b, key));
    }
    if (!o.Credits.empty()) {
      // Credits go in as an attributed string; autorelease hands it to the enclosing pool once the
      // dictionary holds it.
      Handle credits = b.send(b.send(b.cls("NSAttributedString"), "alloc"), "initWithString:", nsString(b, o.Credits));
      b.send(credits, "autorelease");
      b.send(options, "setObject:forKey:", credits, nsString(b, "Credits"));
    }
    // Every call activates the application before the panel is ordered front.
    Activate();
    b.send(be_.app(), "orderFrontStandardAboutPanelWithOptions:", options);
  });
}

std::optional<platform::PackageInfo> appController::Package() {
  Binding& b = be_.binding();
  std::optional<platform::PackageInfo> info;
  withPool(b, [&] {
    Handle bundle = b.send(b.cls("NSBundle"), "mainBundle");
    // The suffix test is case-sensitive and needs the dot, so "/Applications/Team.APP" or a path
    // of just "app" gives no record; returning here leaves info empty.
    if (!goString(b, b.send(bundle, "bundlePath")).ends_with(".app")) return;
    auto value = [&](std::string_view key) {
      return goString(b, b.send(bundle, "objectForInfoDictionaryKey:", nsString(b, key)));
    };
    platform::PackageInfo p;
    p.Name = value("CFBundleDisplayName");
    // Falls back to CFBundleName when the display name is missing; any absent key gives empty
    // text.
    if (p.Name.empty()) p.Name = value("CFBundleName");
    p.Version = value("CFBundleShortVersionString");
    p.Identifier = goString(b, b.send(bundle, "bundleIdentifier"));
    info = std::move(p);
  });
  return info;
}

base::Error appController::AddRecentDocument(const std::string& path) {
  Binding& b = be_.binding();
  withPool(b, [&] {
    Handle controller = b.send(b.cls("NSDocumentController"), "sharedDocumentController");
    b.send(controller, "noteNewRecentDocumentURL:", fileURL(b, path));
  });
  // Always answers no error, and the same holds for ClearRecentDocuments.
  return {};
}

base::Error appController::ClearRecentDocuments() {
  Binding& b = be_.binding();
  withPool(b, [&] {
    Handle controller = b.send(b.cls("NSDocumentController"), "sharedDocumentController");
    b.send(controller, "clearRecentDocuments:", uintptr_t{0});
  });
  return {};
}

void updateDockProgress(Backend& be, const std::string& mode, double fraction) {
  Binding& b = be.binding();
  auto& bar = be.popups().dockProgress;
  Handle tile = dockTile(b, be.app());
  if (mode.empty()) {
    // With no bar there is nothing to remove, and no redraw is requested.
    if (bar.view == 0) return;
    b.send(tile, "setContentView:", uintptr_t{0});
    // std::exchange zeroes each field as it is released, so a later non-empty mode rebuilds the
    // whole bar.
    for (Handle* v : {&bar.fill, &bar.track, &bar.icon, &bar.view}) release(b, std::exchange(*v, 0));
    b.send(tile, "display");
    return;
  }
  const NSSize size = b.typed.size(tile, b.sel("size"));
  // Built once, sized to the tile at that moment; the subviews go in as icon, track, fill, so the
  // fill is drawn over the track.
  if (bar.view == 0) {
    const NSRect frame{{0, 0}, size};
    bar.view = b.typed.objRect(b.send(b.cls("NSView"), "alloc"), b.sel("initWithFrame:"), frame);
    bar.icon = b.typed.objRect(b.send(b.cls("NSImageView"), "alloc"), b.sel("initWithFrame:"), frame);
    b.send(bar.view, "addSubview:", bar.icon);
    bar.track = makeBox(b, bar.view, {40, 40, 40, 200}, {160, 160, 160, 255}, 1.5);
    bar.fill = makeBox(b, bar.view, {51, 153, 255, 255}, {51, 153, 255, 255}, 0);
    b.send(tile, "setContentView:", bar.view);
  }
  // Read again on every update, so an icon set while the bar shows appears from the next update.
  b.send(bar.icon, "setImage:", b.send(be.app(), "applicationIconImage"));
  // dockBar turns the tile size, mode and fraction into the track and fill frames and whether the
  // fill shows; a hidden fill keeps its view and frame.
  const dockBarFrames frames = dockBar(size.Width, size.Height, mode, fraction);
  b.typed.voidRect(bar.track, b.sel("setFrame:"), frames.track);
  b.send(bar.fill, "setHidden:", boolArg(!frames.fillShown));
  b.typed.voidRect(bar.fill, b.sel("setFrame:"), frames.fill);
  b.send(tile, "display");
}

// True only when the runtime knows the WKWebView class.
bool Backend::WebViewAvailable() { return b_.rt.getClass("WKWebView") != 0; }

}  // namespace velk::darwin
