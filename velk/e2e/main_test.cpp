// End-to-end tests of framework windows: the real application runs on the
// GTK backend (under a virtual X server of its own, with openbox as window manager) and the tests
// run inside it, on the main thread, once the application is ready; then it
// quits. User data lives in a temporary folder of the run.
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "base/json_read.h"
#include "base/log.h"
#include "velk/app.h"
#include "velk/e2e/e2e_test.h"
#include "velk/internal/gtk/gtktest/gtktest.h"

namespace velk::e2e {

const std::string& UserData() {
  static const std::string* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "velk-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return new std::string(pattern);
  }();
  return *dir;
}

std::string eval(Page page, const std::string& script) {
  base::Result<std::optional<base::json::Value>> v = page.Eval(script);
  if (!v) return "error: " + v.error().Text();
  return v->has_value() ? (*v)->dump() : "";
}

}  // namespace velk::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  using velk::App;
  App.SetPath("userData", velk::e2e::UserData());
  // The tests close every window they open; the application keeps running.
  App.OnWindowAllClosed([] {});
  int status = 1;
  App.WhenReady([&] {
    if (base::Error err = velk::gtk::gtktest::EnsureWindowManager(velk::backend())) {
      base::Logf("velk-e2e: {}", err);
    } else {
      status = RUN_ALL_TESTS();
    }
    App.Quit();
  });
  if (base::Error err = App.Run()) {
    base::Logf("velk-e2e: {}", err);
    status = 1;
  }
  std::filesystem::remove_all(velk::e2e::UserData());
  return status;
}
