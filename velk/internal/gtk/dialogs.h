// Private to the package: message boxes and file choosers as GTK dialogs,
// modal to their parent window. Each callback is called once, when the
// dialog ends. Main thread only.
#pragma once

#include <memory>

#include "velk/internal/platform/app.h"

namespace velk::gtk {

std::unique_ptr<platform::Dialogs> newDialogs();

}  // namespace velk::gtk
