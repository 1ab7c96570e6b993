/*
 * Runs shell against a fake AppKit loaded into a Binding, with a fake desktop that records opened
 * URLs, revealed items and trashed paths and can be told to refuse or fail them. Each test gets
 * its own temporary directory, named by process id and removed in TearDown. The icon test checks
 * the whole drawing path through a description string that the fake PNG carries.
 */
#include "velk/internal/darwin/shell.h"

#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/desktop_fake.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeDesktop;
namespace fs = std::filesystem;

class Shell : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Load(b);
    // The process id keeps runs that share the temporary directory apart.
    dir = fs::path(::testing::TempDir()) / ("shell-" + std::to_string(::getpid()));
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  FakeAppKit fake;
  FakeDesktop desktop{fake};
  Binding b;
  shell sh{b};
  fs::path dir;
};

TEST_F(Shell, OpensURLsAndPaths) {
  EXPECT_FALSE(sh.OpenExternal("https://example.com/"));
  auto err = sh.OpenExternal("not a url");
  EXPECT_EQ(err.Text(), "velk: invalid URL \"not a url\"");
  // A refused URL is not recorded, so Opened below lists only the two calls that succeeded.
  desktop.RefuseToOpen("nothing:here");
  EXPECT_EQ(sh.OpenExternal("nothing:here").Text(), "velk: no application can open \"nothing:here\"");
  // OpenApplication goes through OpenPath, so it is recorded as a file URL.
  EXPECT_FALSE(sh.OpenApplication("/Applications/Calculator.app"));
  desktop.RefuseToOpen("file:///missing");
  EXPECT_EQ(sh.OpenPath("/missing").Text(), "velk: cannot open \"/missing\"");
  sh.ShowItemInFolder("/tmp/a");
  EXPECT_EQ(desktop.Opened(), (std::vector<std::string>{"https://example.com/", "file:///Applications/Calculator.app"}));
  EXPECT_EQ(desktop.Revealed(), std::vector<std::string>{"file:///tmp/a"});
}

TEST_F(Shell, TrashReportsTheSystemsError) {
  EXPECT_FALSE(sh.TrashItem("/tmp/a"));
  desktop.FailNextTrash("The file couldn’t be moved.");
  // The system's message is returned as it stands, with no prefix.
  EXPECT_EQ(sh.TrashItem("/tmp/b").Text(), "The file couldn’t be moved.");
  desktop.FailNextTrash("");
  // An empty system message falls back to the generic text.
  EXPECT_EQ(sh.TrashItem("/tmp/c").Text(), "velk: cannot move to trash");
  // Failed moves are not recorded, so only the first path appears.
  EXPECT_EQ(desktop.Trashed(), std::vector<std::string>{"/tmp/a"});
}

TEST_F(Shell, FileIconsOfLinksMissingPathsAndBadSizes) {
  fs::path target = dir / "target.txt", link = dir / "link";
  { std::FILE* f = std::fopen(target.c_str(), "w"); std::fclose(f); }
  fs::create_symlink(target, link);
  // Leaks taken after MarkLeaks lists objects made since this point and never released; the empty
  // check after FileIcon shows the pool and releases cover every object it creates.
  fake.Runtime.MarkLeaks();
  auto png = sh.FileIcon(link.string(), 64);
  ASSERT_TRUE(png) << png.error().Text();
  // The fake PNG describes each step: the bitmap's parameters, the sRGB retag, interpolation 3,
  // the file the icon came from (the link's target, not the link), the destination and source
  // rects, operation 2 and fraction 1.
  EXPECT_EQ(std::string(png->begin(), png->end()),
            "PNG 64x64 8x4 alpha NSCalibratedRGBColorSpace retagged sRGB interpolation 3 drew " + target.string() +
                " in 64x64 from 0x0 op 2 fraction 1");
  EXPECT_TRUE(fake.Runtime.Leaks().empty());
  auto missing = sh.FileIcon((dir / "none").string(), 64);
  ASSERT_FALSE(missing);
  EXPECT_NE(missing.error().Text().find("none"), std::string::npos);
  desktop.NoIcon(target.string());
  EXPECT_EQ(sh.FileIcon(target.string(), 64).error().Text(), "velk: no icon for \"" + target.string() + "\"");
  // Zero and -1 fall below the range, 1025 is one above kMaxIconSize, and 1 << 40 would overflow
  // the bitmap's byte count.
  for (std::int64_t size : {std::int64_t{0}, std::int64_t{-1}, std::int64_t{1025}, std::int64_t{1} << 40}) {
    SCOPED_TRACE(size);
    EXPECT_EQ(sh.FileIcon(target.string(), size).error().Text(), fmt::format("velk: invalid icon size {}", size));
  }
}

}  // namespace
}  // namespace velk::darwin
