// Private to the package: the system clipboard (X's CLIPBOARD selection)
// through GtkClipboard. Main thread only.
#pragma once

#include <memory>

#include "velk/internal/platform/app.h"

namespace velk::gtk {

std::unique_ptr<platform::Clipboard> newClipboard();

}  // namespace velk::gtk
