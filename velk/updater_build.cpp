// The build's update values, set by CMake options on this file alone.
#include <string_view>

#include "velk/updater.h"

#ifndef VELK_UPDATE_FEED
#define VELK_UPDATE_FEED ""
#endif
#ifndef VELK_UPDATE_KEY
#define VELK_UPDATE_KEY ""
#endif

namespace velk {

bool productionBuild() {
#if defined(VELK_PRODUCTION_BUILD) && VELK_PRODUCTION_BUILD
  return true;
#else
  return false;
#endif
}

namespace detail {
std::string_view builtUpdateFeed() { return VELK_UPDATE_FEED; }
std::string_view builtUpdateKey() { return VELK_UPDATE_KEY; }
}  // namespace detail

}  // namespace velk
