// Systems without a change source of ours: the backend of such a system
// brings its own driver (macOS) or watching is unsupported.
#if !defined(__linux__)

#include "velk/internal/watchdriver/watchdriver.h"

namespace velk::watchdriver {

base::Result<std::unique_ptr<Driver>> NewSystemDriver() { return std::unexpected(platform::Unsupported()); }

}  // namespace velk::watchdriver

#endif
