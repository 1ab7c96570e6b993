// What the end-to-end tests of the update window share: the run's user-data
// folder and a wait on the running application's loop.
#pragma once

#include <functional>
#include <string>

#include "velk/app.h"
#include "velk/internal/gtk/gtktest/gtktest.h"

namespace velk::updater::native::e2e {

const std::string& UserData();

// Steps the application's loop until `predicate` holds; false when it did
// not within the bound (a guard against a hang, not a measure of speed).
inline bool Until(const std::function<bool()>& predicate) { return gtk::gtktest::Until(backend(), predicate); }

}  // namespace velk::updater::native::e2e
