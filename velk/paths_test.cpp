/*
 * Tests the platform defaults for named paths, the errors for unknown names and a missing
 * environment, the resources-folder rules for bundles, links and development builds, and how
 * App.Path creates and overrides folders. Each defaultPath case runs against the fixed PathEnv
 * from testEnv. Results therefore depend only on the platform branch, not on the real process
 * environment.
 */
#include "velk/paths.h"

#include <filesystem>
#include <fstream>

#include <gtest/gtest.h>

namespace velk {
namespace {

// TmpDir, CacheHome and ConfigHome stay empty, so the rows below check the fallbacks: "temp"
// becomes "/tmp", and cache and app data are derived from Home.
PathEnv testEnv() {
  PathEnv e;
  e.Home = "/home/u";
  e.AppName = "App";
  e.Executable = "/opt/app/bin/app";
  e.WorkingDir = "/work";
  return e;
}

TEST(PathsTest, Defaults) {
#if defined(__APPLE__)
  // On Apple platforms the cache and app data sit under Library and videos under Movies; elsewhere
  // the expected paths are the fallbacks under Home.
  const std::string cache = "/home/u/Library/Caches/App", app_data = "/home/u/Library/Application Support",
                    videos = "/home/u/Movies";
#else
  const std::string cache = "/home/u/.cache/App", app_data = "/home/u/.config", videos = "/home/u/Videos";
#endif
  // Each row gives a name, its expected path and whether Path must create it; here only cache and
  // userData expect creation.
  struct Row {
    PathName name;
    std::string want;
    bool create;
  } rows[] = {
      {"exe", "/opt/app/bin/app", false},
      {"home", "/home/u", false},
      {"temp", "/tmp", false},
      {"cache", cache, true},
      {"appData", app_data, false},
      {"userData", app_data + "/App", true},
      {"resources", "/opt/app/bin", false},
      {"desktop", "/home/u/Desktop", false},
      {"documents", "/home/u/Documents", false},
      {"downloads", "/home/u/Downloads", false},
      {"music", "/home/u/Music", false},
      {"pictures", "/home/u/Pictures", false},
      {"videos", videos, false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    auto got = defaultPath(r.name, testEnv());
    ASSERT_TRUE(got.has_value()) << got.error().Text();
    EXPECT_EQ(got->Path, r.want);
    EXPECT_EQ(got->Create, r.create);
  }
  // The logs path is not compared here, only that Path must create it.
  auto logs = defaultPath("logs", testEnv());
  ASSERT_TRUE(logs.has_value());
  EXPECT_TRUE(logs->Create);
}

TEST(PathsTest, Errors) {
  // Names match exactly. The wrong case ("Videos", "userdata") and the empty name are all unknown,
  // and the error quotes the name as given.
  for (const char* name : {"Videos", "", "userdata"}) {
    SCOPED_TRACE(name);
    auto got = defaultPath(name, testEnv());
    ASSERT_FALSE(got.has_value());
    EXPECT_EQ(got.error().Text(), fmt::format("velk: unknown path \"{}\"", name));
  }
  PathEnv e = testEnv();
  // An empty TmpDir falls back to "/tmp" rather than giving an empty path.
  e.TmpDir = "";
  EXPECT_EQ(defaultPath("temp", e)->Path, "/tmp");
  e.TmpDir = "/var/t";
  EXPECT_EQ(defaultPath("temp", e)->Path, "/var/t");
  // With no working folder, "resources" fails with WorkingDirErr's text unchanged, even though
  // this executable is not a development build.
  e.WorkingDir.clear();
  e.WorkingDirErr = base::Error::New("getwd: gone");
  EXPECT_EQ(defaultPath("resources", e).error().Text(), "getwd: gone");
  // Without Home, and with ConfigHome empty, userData cannot be derived.
  e.Home.clear();
  EXPECT_FALSE(defaultPath("userData", e).has_value());
}

TEST(PathsTest, ResourcesDir) {
  namespace fs = std::filesystem;
  // A scratch folder named after the process id, cleared first so that leftovers from an earlier
  // run cannot change the layout.
  fs::path root = fs::temp_directory_path() / ("velk-paths-" + std::to_string(::getpid()));
  fs::remove_all(root);
  fs::create_directories(root / "Name.app/Contents/MacOS");
  fs::create_directories(root / (std::string(kDevBuildDirPrefix) + "123/b/exe"));
  fs::create_directories(root / "plain");
  // The bundle executable must exist as a file so that the link below has a real target to
  // resolve.
  std::ofstream(root / "Name.app/Contents/MacOS/Name") << "";
  fs::create_symlink(root / "Name.app/Contents/MacOS/Name", root / "plain/link");
  struct Row {
    const char* label;
    fs::path exe;
    std::string want;
  } rows[] = {
      {"bundle", root / "Name.app/Contents/MacOS/Name", (root / "Name.app/Contents/Resources").string()},
      {"through a link", root / "plain/link", (root / "Name.app/Contents/Resources").string()},
      {"dev build two levels up", root / (std::string(kDevBuildDirPrefix) + "123/b/exe/prog"), "/work/resources"},
      {"plain", root / "plain/prog", (root / "plain").string()},
  };
  // A bundle executable maps to Contents/Resources, and a link is followed to that bundle first.
  // An executable two folders below a kDevBuildDirPrefix folder maps to "<working dir>/resources";
  // anything else maps to its own folder.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(resourcesDir(r.exe.string(), "/work"), r.want);
  }
  fs::remove_all(root);
}

TEST(PathsTest, AppPathCreatesOnceAndOverrides) {
  namespace fs = std::filesystem;
  // App.Path reads the real process environment, so HOME and XDG_CONFIG_HOME point at a scratch
  // folder before the first call.
  fs::path home = fs::temp_directory_path() / ("velk-home-" + std::to_string(::getpid()));
  fs::remove_all(home);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("XDG_CONFIG_HOME", (home / "cfg").c_str(), 1);
  auto a = App.Path("userData");
  ASSERT_TRUE(a.has_value()) << a.error().Text();
  // userData has Create set, so the first Path call makes the folder on disk; the second call
  // returns the same path.
  EXPECT_TRUE(fs::is_directory(*a));
  EXPECT_EQ(*App.Path("userData"), *a);
  auto app_data = App.Path("appData");
  ASSERT_TRUE(app_data.has_value());
  // After everything is deleted, asking for appData again does not recreate it, because its
  // default has Create false.
  fs::remove_all(home);
  (void)App.Path("appData");
  EXPECT_FALSE(fs::exists(*app_data));  // never created
  // SetPath replaces the default, and Path then returns the value as set.
  App.SetPath("userData", "/custom");
  EXPECT_EQ(*App.Path("userData"), "/custom");
}

}  // namespace
}  // namespace velk
