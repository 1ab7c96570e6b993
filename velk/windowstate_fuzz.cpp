// "window-state.json" of any bytes: the file store loads the states or fails
// with an error naming the file; states it loads are saved and load again
// unchanged.
#include <cstdlib>
#include <filesystem>
#include <string>

#include "base/file.h"
#include "cmake/fuzz/fuzz.h"
#include "velk/window.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string file = fuzz::Folder() + "/window-state.json";
  FUZZ_CHECK(!base::WriteFile(file, fuzz::Text(data, size)));
  std::unique_ptr<velk::WindowStateStore> store = velk::NewFileWindowStateStore(file);
  base::Result<velk::WindowStates> states = store->LoadWindowStates();
  if (!states) {
    FUZZ_CHECK(states.error().Text().find(file) != std::string::npos);
    return 0;
  }
  const std::string saved = fuzz::Folder() + "/saved.json";
  std::unique_ptr<velk::WindowStateStore> copy = velk::NewFileWindowStateStore(saved);
  FUZZ_CHECK(!copy->SaveWindowStates(*states));
  base::Result<velk::WindowStates> again = copy->LoadWindowStates();
  FUZZ_CHECK(again.has_value());
  FUZZ_CHECK(*again == *states);
  return 0;
}
