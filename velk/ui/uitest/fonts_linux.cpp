/*
 * Builds the text system from the pinned test fontconfig file, resolved from velk/ui, and falls
 * back to the stub engine when that fails.
 */
#include "velk/ui/uitest/fonts.h"

#include "velk/internal/text/engine_linux.h"
#include "velk/internal/text/text.h"

namespace velk::ui::uitest {

std::unique_ptr<text::System> PinnedFonts() {
  return text::newSystem([]() -> std::unique_ptr<text::engine> {
    // Tests run from velk/ui.
    auto e = text::newLinuxEngine({.FontconfigFile = "../internal/text/testdata/fonts.conf"});
    if (e) return std::move(*e);
    return std::make_unique<text::stubEngine>();
  });
}

}  // namespace velk::ui::uitest
