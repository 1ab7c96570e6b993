// The text system of picture tests on Linux: the pinned test fonts of the
// text engine (its testdata/fonts.conf), so goldens do not move with the
// machine's fonts; the stub engine when they cannot be loaded.
#pragma once

#include <memory>

namespace velk::text {
class System;
}  // namespace velk::text

namespace velk::ui::uitest {

std::unique_ptr<text::System> PinnedFonts();

}  // namespace velk::ui::uitest
