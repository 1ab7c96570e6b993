// The update windows end to end: the real application runs on the
// GTK backend (under a virtual X server of its own, with openbox as window manager) and the tests
// run inside it, on the main thread, once it is ready; then it quits. User
// data lives in a temporary folder of the run.
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "base/log.h"
#include "velk/app.h"
#include "velk/internal/gtk/gtktest/gtktest.h"
#include "velk/plugins/updater/native/e2e/e2e_test.h"

namespace velk::updater::native::e2e {

const std::string& UserData() {
  static const std::string* dir = [] {
    std::string pattern = (std::filesystem::temp_directory_path() / "velk-update-e2e-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) std::abort();
    return new std::string(pattern);
  }();
  return *dir;
}

}  // namespace velk::updater::native::e2e

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // The virtual X server has no GPU: WebKit's DMA-BUF renderer leaves a page
  // loaded while its window was hidden blank once the window shows (the page
  // update window opens hidden), so the tests take WebKit's shared-memory one.
  ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
  using velk::App;
  App.SetPath("userData", velk::updater::native::e2e::UserData());
  App.OnWindowAllClosed([] {});
  int status = 1;
  App.WhenReady([&] {
    if (base::Error err = velk::gtk::gtktest::EnsureWindowManager(velk::backend())) {
      base::Logf("velk-update-e2e: {}", err);
    } else {
      status = RUN_ALL_TESTS();
    }
    App.Quit();
  });
  if (base::Error err = App.Run()) {
    base::Logf("velk-update-e2e: {}", err);
    status = 1;
  }
  std::filesystem::remove_all(velk::updater::native::e2e::UserData());
  return status;
}
