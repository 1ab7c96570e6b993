// update-window-demo run as a person runs it: every view in both directions
// lands as a PNG of the size the window takes for it.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>

namespace velk::updater::native::e2e {
namespace {

// The width and height of a PNG file, from its header; none when it is not one.
std::optional<std::pair<std::uint32_t, std::uint32_t>> pngSize(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  const std::string head(std::istreambuf_iterator<char>(in), {});
  if (head.size() < 24 || head.compare(0, 8, "\x89PNG\r\n\x1a\n") != 0 || head.compare(12, 4, "IHDR") != 0)
    return std::nullopt;
  const auto be32 = [&](std::size_t at) {
    std::uint32_t v = 0;
    for (std::size_t i = 0; i < 4; ++i) v = v << 8 | static_cast<unsigned char>(head[at + i]);
    return v;
  };
  return std::pair{be32(16), be32(20)};
}

TEST(UpdateWindowDemo, WritesEveryViewInBothDirections) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  std::string dir = (std::filesystem::temp_directory_path() / "velk-update-demo-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string demo = std::string(bin) + "/velk/plugins/updater/native/update-window-demo";
  const std::string out = dir + "/pictures";
  ASSERT_EQ(std::system(("'" + demo + "' -o '" + out + "' > '" + dir + "/printed'").c_str()), 0);
  EXPECT_NE(std::system(("'" + demo + "' > /dev/null 2>&1").c_str()), 0) << "-o is required";

  const struct {
    const char* view;
    bool release;  // takes the release size, 620 × 440
  } views[] = {
      {"checking", false},    {"up-to-date", false},     {"unavailable", false},    {"error", false},
      {"available", false},   {"available-notes", true}, {"downloading-0", false}, {"downloading-42", false},
      {"installing", false},  {"ready", false},
  };
  for (const auto& v : views) {
    SCOPED_TRACE(v.view);
    const auto ltr = pngSize(std::filesystem::path(out) / (std::string("native-") + v.view + ".png"));
    const auto rtl = pngSize(std::filesystem::path(out) / (std::string("native-") + v.view + "-rtl.png"));
    ASSERT_TRUE(ltr.has_value());
    ASSERT_TRUE(rtl.has_value());
    if (v.release) {
      EXPECT_EQ(*ltr, (std::pair<std::uint32_t, std::uint32_t>{620, 440}));
    } else {
      // The smallest width, grown only by the buttons; the height within the clamps.
      EXPECT_GE(ltr->first, 480u);
      EXPECT_LE(ltr->first, 1000u);
      EXPECT_GE(ltr->second, 80u);
      EXPECT_LE(ltr->second, 600u);
    }
    EXPECT_EQ(*rtl, *ltr) << "right to left mirrors, it does not resize";
  }
  std::ifstream printed(dir + "/printed");
  const std::string lines(std::istreambuf_iterator<char>(printed), {});
  EXPECT_NE(lines.find(out + "/native-ready-rtl.png\n"), std::string::npos) << lines;
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velk::updater::native::e2e
