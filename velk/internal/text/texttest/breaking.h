// A text engine for tests of layout: the stub's metrics (every rune half the
// font size wide, ascent 0.8 and descent 0.2 of the size) with lines broken
// at spaces within the width. A word wider than the width is broken between
// runes, unless NoBreakWords keeps it whole (then it overflows its line).
#pragma once

#include <memory>

#include "velk/internal/text/text.h"
#include "velk/internal/text/texttest/fake.h"

namespace velk::text::texttest {

// The shaper of the breaking engine, for Options::Shape.
Shaper BreakAtSpaces();
// A text system whose engine is a Fake shaping with BreakAtSpaces.
std::unique_ptr<System> NewBreakingSystem();

}  // namespace velk::text::texttest
