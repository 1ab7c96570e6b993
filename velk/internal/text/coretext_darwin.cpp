// The platform's text engine on Apple systems: Core Text, or the stub when
// it cannot be bound.
#if defined(__APPLE__)
#include "base/log.h"
#include "velk/internal/text/coretext_binding.h"

namespace velk::text {

std::unique_ptr<engine> newEngine() {
  objc::DlLoader loader;
  return coreTextOrStub(loadCoreText(loader), [](std::string_view s) { base::Log(s); });
}

}  // namespace velk::text
#endif
