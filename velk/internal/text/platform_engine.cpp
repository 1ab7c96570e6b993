#include "velk/internal/text/engine.h"

#if !defined(__APPLE__)
namespace velk::text {

#if !defined(__linux__)
// No native engine exists on this platform yet: the stub stands in. Linux
// has its own factory beside its engine.
std::unique_ptr<engine> newEngine() { return std::make_unique<stubEngine>(); }
#endif

}  // namespace velk::text
#endif
