// What the end-to-end tests of the update window share: the run's user-data
// folder and a wait on the running application's loop.
#pragma once

#include <atomic>
#include <functional>
#include <string>
#include <thread>

#include "velk/app.h"
#include "velk/internal/gtk/gtktest/gtktest.h"
#include "velk/plugins/updater/plugin.h"

namespace velk::updater::native::e2e {

const std::string& UserData();

// Steps the application's loop until `predicate` holds; false when it did
// not within the bound (a guard against a hang, not a measure of speed).
inline bool Until(const std::function<bool()>& predicate) { return gtk::gtktest::Until(backend(), predicate); }

// Joins the updater's threads while the loop turns: a session's end closes
// its window through the main thread.
inline void Join(updater& u) {
  std::atomic<bool> done{false};
  std::thread joiner([&] {
    u.join();
    done = true;
  });
  gtk::gtktest::Until(backend(), [&] { return done.load(); }, std::chrono::seconds(60));
  joiner.join();
}

}  // namespace velk::updater::native::e2e
