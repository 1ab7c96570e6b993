#include "velk/internal/text/engine.h"

namespace velk::text {

// No native engine exists on this platform yet: the stub stands in.
std::unique_ptr<engine> newEngine() { return std::make_unique<stubEngine>(); }

}  // namespace velk::text
