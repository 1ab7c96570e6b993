// The backend's menus, status-bar items, flyouts and popovers, as the files
// that make them share them (menus.cpp, tray.cpp, flyout.cpp, popover.cpp).
// Main thread only.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/flyoutcore.h"
#include "velk/internal/darwin/menumodel.h"
#include "velk/internal/darwin/window.h"
#include "velk/internal/platform/app.h"

namespace velk::darwin {

// What the backend keeps for its menus, status-bar items and flyouts. The
// registry retains each native item once; dropping an owner releases them.
struct Backend::popupState {
  explicit popupState(Binding& binding) : b(binding) {}
  ~popupState();
  popupState(const popupState&) = delete;
  popupState& operator=(const popupState&) = delete;

  Binding& b;
  menuRegistry registry;
  // The shared VeLkTrayTarget, made by the first status-bar item and kept.
  Handle trayTarget = 0;
  // Every status-bar item record alive, destroyed or not.
  std::vector<tray*> trayRecords;
  // The two event monitors of the flyouts, installed on the first
  // activating show and kept for the life of the process (each holds its
  // handler block).
  Handle outsideMonitor = 0, anchorMonitor = 0;
  releaseSwallower swallow;
  // The dock tile's progress bar: its four views, retained while it is
  // shown, all none otherwise.
  struct {
    Handle view = 0, icon = 0, track = 0, fill = 0;
  } dockProgress;
};

// applyItemState: enabled, hidden, check mark and tooltip.
void applyItemState(Binding& b, Handle native, const platform::MenuItem& item);

// VeLkMenuTarget and VeLkTrayTarget.
void registerMenuTarget(Backend& be);
void registerTrayTarget(Backend& be);

// A status-bar item: the backend's platform::Tray. The caller owns it;
// destroying it runs Destroy. After Destroy every operation does nothing,
// Dark answers false and Bounds the zero rectangle.
class tray final : public platform::Tray {
 public:
  tray(Backend& be, platform::TrayHandler& h, std::int64_t owner);
  ~tray() override;
  tray(const tray&) = delete;
  tray& operator=(const tray&) = delete;

  Backend& b;
  platform::TrayHandler* h;
  Handle item = 0;    // the status item, retained; none after Destroy
  Handle button = 0;  // its button, not retained
  std::int64_t owner = 0;
  bool dark = false;

  platform::Rect Bounds() override;
  bool Dark() override;
  void Destroy() override;
  void PopUpMenu(const platform::Menu& menu) override;
  void SetID(const std::string& id) override;
  base::Error SetImage(std::span<const std::uint8_t> image, bool template_image) override;
  void SetMenu(const platform::Menu* menu) override;
  void SetTitle(const std::string& title) override;
  void SetToolTip(const std::string& text) override;

  // Whether the item's button is being pressed at this moment.
  bool pressed();
  // A token that expires when the record is destroyed.
  std::weak_ptr<tray* const> token() const { return alive_; }

 private:
  std::shared_ptr<tray* const> alive_;
};

// The backend's own status-bar item behind a contract tray; none for any
// other (or a destroyed one).
tray* trayOf(Backend& be, const platform::Tray* t);

// Flyouts (flyout.cpp).
void createFlyout(window& w);
void roundFlyout(window& w);
void showFlyout(window& w, bool activate);
void hideFlyout(window& w);
void dismissFlyout(window& w);
void watchOutsideClicks(Backend& be);
void watchAnchorPresses(Backend& be);
window* flyoutAnchoredAt(Backend& be, Handle event);

// Popovers (popover.cpp).
void createPopover(window& w, NSSize content);
void showPopover(window& w);
void placePopover(window& w);
void hidePopover(window& w);
void closePopover(window& w);
void cleanupPopover(window& w);
std::vector<objc::MethodDef> popoverDelegateMethods();

}  // namespace velk::darwin
