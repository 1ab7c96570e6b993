/*
 * Parses each embedded SVG icon the first time its name is asked for, then keeps it in one
 * process-wide map guarded by a mutex. Later requests return the stored pointer without parsing
 * again. A counter records every parse, and parsed() reports it.
 */
#include "app/icons/icons.h"

#include <map>
#include <memory>
#include <mutex>
#include <string>

#include "base/error.h"
#include "velk/i18n/fs.h"
#include "velk/ui/paint/icon.h"

namespace app::icons {

std::shared_ptr<const velk::i18n::FS> embeddedIcons();

namespace {

// The largest icon document read.
constexpr std::size_t kMaxIcon = 64 * 1024;

struct cache {
  std::mutex mu;
  std::map<std::string, std::shared_ptr<const velk::ui::SVG>, std::less<>> icons;
  std::size_t parsed = 0;
};

cache& theCache() {
  static cache c;
  return c;
}

}  // namespace

const velk::ui::SVG* Get(std::string_view name) {
  cache& c = theCache();
  std::lock_guard lock(c.mu);
  // With std::less<>, the map can be searched with the string_view directly, without building a
  // std::string.
  if (auto it = c.icons.find(name); it != c.icons.end()) return it->second.get();
  base::Result<std::string> doc = embeddedIcons()->ReadFile(std::string(name) + ".svg", kMaxIcon);
  if (!doc) base::Misusef("icons: {}", doc.error());
  base::Result<std::shared_ptr<const velk::ui::SVG>> svg = velk::ui::ParseSVG(*doc);
  if (!svg) base::Misusef("icons: {}: {}", name, svg.error());
  ++c.parsed;
  // Entries are never erased and map nodes do not move, so the returned raw pointer stays valid
  // for as long as the cache lives.
  return c.icons.emplace(name, std::move(*svg)).first->second.get();
}

std::size_t parsed() {
  cache& c = theCache();
  std::lock_guard lock(c.mu);
  return c.parsed;
}

}  // namespace app::icons
