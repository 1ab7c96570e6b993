// The decisions of the native menus that need no native object: the key
// equivalent of an accelerator, the action of a standard role, an item's
// check mark, the hidden zoom-in twin, and the registry of native items by
// item ID with the menu owners that group them.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/darwin/darwin.h"
#include "velk/internal/platform/records.h"

namespace velk::darwin {

// NSEvent modifier flags of key equivalents.
inline constexpr std::uint64_t kShiftFlag = 1ULL << 17, kControlFlag = 1ULL << 18, kOptionFlag = 1ULL << 19,
                               kCommandFlag = 1ULL << 20;

// A menu item's key equivalent: the UTF-8 text AppKit matches and its
// modifier mask; an empty key means none (and a mask of 0).
struct keyEquivalentOf {
  std::string Key;
  std::uint64_t Mask = 0;
  friend bool operator==(const keyEquivalentOf&, const keyEquivalentOf&) = default;
};
keyEquivalentOf keyEquivalent(std::string_view accelerator);

// The AppKit action a standard role sends through the responder chain; ""
// for a role AppKit does not answer (the item then reports its ID).
std::string_view roleSelector(std::string_view role);

// The state AppKit shows: 1 (a check mark) for a checked check box or radio
// item, else 0.
std::int64_t checkState(const platform::MenuItem& item);

// The hidden twin that follows a "zoomIn" item so that Cmd+= fires it too.
platform::MenuItem zoomTwin(const platform::MenuItem& item);

// A native item recorded for a menu item, with the owner that built it.
struct nativeItem {
  std::int64_t owner = 0;
  Handle item = 0;
  bool twin = false;  // the hidden zoom-in twin
  friend bool operator==(const nativeItem&, const nativeItem&) = default;
};

// Which native items stand for which menu items. Owner 0 is the application
// menu; every other menu source takes a new owner number, never 0 and never
// reused. The registry keeps no references itself: whoever tracks an item
// retains it, and releases what drop hands back.
class menuRegistry {
 public:
  std::int64_t newOwner() { return ++counter_; }
  void track(std::int64_t owner, std::int64_t id, Handle item) { byID_[id].push_back({owner, item}); }
  // Marks a tracked item as the hidden zoom-in twin of its ID.
  void markTwin(std::int64_t id, Handle item);
  // Forgets every item of `owner` and answers them; the other owners'
  // entries keep their order and an ID left with none is removed.
  std::vector<Handle> drop(std::int64_t owner);
  // The items recorded under an ID, in recording order (empty for none).
  std::vector<nativeItem> items(std::int64_t id) const;
  // Every item of every owner, forgetting them all.
  std::vector<Handle> clear();
  bool has(std::int64_t id) const { return byID_.contains(id); }

 private:
  std::int64_t counter_ = 0;
  std::map<std::int64_t, std::vector<nativeItem>> byID_;
};

}  // namespace velk::darwin
