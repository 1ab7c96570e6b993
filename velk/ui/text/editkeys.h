// The keys and modifiers the editor handles, and its control-key bindings.
#pragma once

#include <optional>

#include "velk/ui/core/events.h"
#include "velk/ui/ui.h"

namespace velk::ui {

// The key Control+key stands for (B Left, F Right, P Up, N Down, H
// Backspace, D Delete), if any.
std::optional<Key> controlKey(Key k);

}  // namespace velk::ui
