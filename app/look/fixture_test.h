// Test helpers of the look package: a temporary folder, colours as text.
#pragma once

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <string_view>

#include <fmt/format.h>

#include "base/file.h"
#include "velk/ui/ui.h"

namespace app::look {

// A temporary folder, removed afterwards.
class TempDir {
 public:
  TempDir() {
    std::string tmpl = ::testing::TempDir() + "look_XXXXXX";
    if (!::mkdtemp(tmpl.data())) std::abort();
    dir = tmpl;
  }
  ~TempDir() { std::filesystem::remove_all(dir); }
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  // Writes `text` to `name` in the folder, making its folders.
  std::string Put(const std::string& name, std::string_view text) const {
    const std::string path = dir + "/" + name;
    std::filesystem::create_directories(std::filesystem::path(path).parent_path());
    EXPECT_FALSE(base::WriteFile(path, text));
    return path;
  }
  std::string dir;
};

// "#rrggbbaa".
inline std::string hex(velk::ui::Color c) { return fmt::format("#{:02x}{:02x}{:02x}{:02x}", c.R, c.G, c.B, c.A); }

}  // namespace app::look
