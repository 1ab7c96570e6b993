// update-window-demo run as a person runs it: every view in both directions
// lands as a PNG of the size the window takes for it, drawn through the
// toolkit's capture or shown in real windows on this test's display.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <optional>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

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

const struct {
  const char* view;
  bool release;  // takes the release size, 620 × 440
} kViews[] = {
    {"checking", false},  {"up-to-date", false},     {"unavailable", false},   {"error", false},
    {"available", false}, {"available-notes", true}, {"downloading-0", false}, {"downloading-42", false},
    {"installing", false}, {"ready", false},
};

TEST(UpdateWindowDemo, WritesEveryViewInBothDirections) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  std::string dir = (std::filesystem::temp_directory_path() / "velk-update-demo-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string demo = std::string(bin) + "/velk/plugins/updater/native/update-window-demo";
  const std::string out = dir + "/pictures";
  ASSERT_EQ(std::system(("'" + demo + "' -o '" + out + "' > '" + dir + "/printed'").c_str()), 0);
  EXPECT_NE(std::system(("'" + demo + "' > /dev/null 2>&1").c_str()), 0) << "-o is required";

  for (const auto& v : kViews) {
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

// One printed line of --window: a window's ID and content size per front-end.
struct shown {
  std::int64_t id = 0, width = 0, height = 0;
};

TEST(UpdateWindowDemo, WindowModeShowsBothFrontEndsInRealWindows) {
  const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
  if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
  std::string dir = (std::filesystem::temp_directory_path() / "velk-update-demo-XXXXXX").string();
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  const std::string demo = std::string(bin) + "/velk/plugins/updater/native/update-window-demo";
  const std::string out = dir + "/pictures";
  // The demo waits until both windows settled on each view before it reads
  // their sizes, so the lines hold the sizes the windows keep.
  ASSERT_EQ(std::system(("'" + demo + "' --window -o '" + out + "' > '" + dir + "/printed'").c_str()), 0);
  EXPECT_NE(std::system(("'" + demo + "' --step -o '" + out + "' > /dev/null 2>&1").c_str()), 0)
      << "--step goes with --window";

  // "view <view>-<dir> native <id> <w> <h> page <id> <w> <h>", by view and front-end.
  std::map<std::string, std::map<std::string, shown>> lines;
  std::vector<std::string> order;
  {
    std::ifstream printed(dir + "/printed");
    std::string line;
    while (std::getline(printed, line)) {
      std::istringstream in(line);
      std::string word, view;
      in >> word >> view;
      ASSERT_EQ(word, "view") << line;
      order.push_back(view);
      for (int i = 0; i < 2; ++i) {
        std::string front;
        shown s;
        ASSERT_TRUE(in >> front >> s.id >> s.width >> s.height) << line;
        lines[view][front] = s;
      }
    }
  }
  ASSERT_EQ(order.size(), 20u) << "ten views in each direction";
  EXPECT_EQ(order.front(), "checking-ltr");
  EXPECT_EQ(order.back(), "ready-rtl");

  for (const auto& v : kViews) {
    for (const char* d : {"ltr", "rtl"}) {
      const std::string view = std::string(v.view) + "-" + d;
      SCOPED_TRACE(view);
      ASSERT_EQ(lines.count(view), 1u);
      for (const char* front : {"native", "page"}) {
        SCOPED_TRACE(front);
        ASSERT_EQ(lines[view].count(front), 1u);
        const shown& s = lines[view][front];
        if (v.release) {
          EXPECT_EQ(std::pair(s.width, s.height), (std::pair<std::int64_t, std::int64_t>(620, 440)));
        } else {
          // The smallest width, grown only by the buttons; the height is
          // the content's, within the clamps.
          EXPECT_GE(s.width, 480);
          EXPECT_LE(s.width, 1000);
          EXPECT_GE(s.height, 80);
          EXPECT_LE(s.height, 600);
        }
        // The capture is the window's content at that size.
        const auto png = pngSize(std::filesystem::path(out) / (std::string(front) + "-" + view + ".png"));
        ASSERT_TRUE(png.has_value());
        EXPECT_EQ(*png, (std::pair<std::uint32_t, std::uint32_t>(static_cast<std::uint32_t>(s.width),
                                                                  static_cast<std::uint32_t>(s.height))));
        EXPECT_EQ(s.id, lines[std::string("checking-") + d][front].id) << "one window shows every view";
        if (std::string(d) == "rtl") {
          const shown& ltr = lines[std::string(v.view) + "-ltr"][front];
          EXPECT_EQ(std::pair(s.width, s.height), std::pair(ltr.width, ltr.height))
              << "right to left mirrors, it does not resize";
          EXPECT_NE(s.id, ltr.id) << "each direction is a session of its own";
        }
      }
      EXPECT_NE(lines[view]["native"].id, lines[view]["page"].id);
    }
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace velk::updater::native::e2e
