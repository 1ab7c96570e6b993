// The terminal end to end: the application runs on the GTK backend (under a
// virtual X server of its own, with openbox as window manager) and the tests
// run inside it, on the main thread, once it is ready; then it quits.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/log.h"
#include "velk/app.h"
#include "velk/internal/gtk/gtktest/gtktest.h"

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  std::string data = (std::filesystem::temp_directory_path() / "velk-terminal-e2e-XXXXXX").string();
  if (::mkdtemp(data.data()) == nullptr) return 1;
  using velk::App;
  App.SetPath("userData", data);
  App.OnWindowAllClosed([] {});
  int status = 1;
  App.WhenReady([&] {
    if (base::Error err = velk::gtk::gtktest::EnsureWindowManager(velk::backend())) {
      base::Logf("velk-terminal-e2e: {}", err);
    } else {
      status = RUN_ALL_TESTS();
    }
    App.Quit();
  });
  if (base::Error err = App.Run()) {
    base::Logf("velk-terminal-e2e: {}", err);
    status = 1;
  }
  std::filesystem::remove_all(data);
  return status;
}
