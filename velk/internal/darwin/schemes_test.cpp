/*
 * Tests URL-scheme registration and the application listing against fake AppKit and Launch
 * Services. The fake main bundle sets the ID and the declared schemes, and the fake records
 * handlers, refusals and unreleased objects. The application tests build a real folder tree with
 * links under a per-process temporary directory and walk it.
 */
#include "velk/internal/darwin/schemes.h"

#include <filesystem>
#include <fstream>
#include <memory>
#include <string>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/darwintest/apps_fake.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeLaunchServices;
namespace fs = std::filesystem;

class Schemes : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Load(b);
    be = std::make_unique<Backend>(b);
    ASSERT_FALSE(be->Init(h, {}));
  }
  platform::AppController& app() { return be->App(); }
  FakeAppKit fake;
  FakeLaunchServices ls{fake};
  Binding b;
  headless::QuietHandler h;
  std::unique_ptr<Backend> be;
};

TEST_F(Schemes, OnlyDeclaredSchemesAreRegisteredAndTheHandlerIsCompared) {
  // The bundle declares "Velk-App" in one type and "other" and "MYAPP" in another. The lower-case
  // requests match them because the comparison ignores case.
  ls.SetMainBundle("dev.velk.Test", std::vector<std::vector<std::string>>{{"Velk-App"}, {"other", "MYAPP"}});
  EXPECT_FALSE(app().RegisterURLScheme("velk-app", "", ""));
  EXPECT_FALSE(app().RegisterURLScheme("myapp", "", ""));
  EXPECT_TRUE(app().IsURLSchemeRegistered("velk-app", "", ""));
  // A handler ID that differs from the bundle's only in case still counts as registered.
  ls.SetHandler("other", "DEV.VELK.TEST");
  EXPECT_TRUE(app().IsURLSchemeRegistered("other", "", ""));
  ls.SetHandler("other", "dev.velk.elsewhere");
  EXPECT_FALSE(app().IsURLSchemeRegistered("other", "", ""));
  EXPECT_FALSE(app().IsURLSchemeRegistered("nobody", "", ""));
  // Every handler copied by the checks above was released.
  EXPECT_EQ(ls.Unreleased(), 0);

  EXPECT_EQ(app().RegisterURLScheme("undeclared", "", "").Text(),
            "velk: the app does not declare the URL scheme \"undeclared\": list it in urlSchemes in velk.config.ts");
  // The refused registration reports the status and leaves the existing "other" handler unchanged.
  ls.RefuseNext(-10814);
  EXPECT_EQ(app().RegisterURLScheme("other", "", "").Text(),
            "velk: cannot handle the URL scheme \"other\" (Launch Services error -10814)");
  // Handlers are stored under the scheme as requested, such as "myapp", not as the bundle spells
  // it.
  EXPECT_EQ(ls.Handlers(), (std::map<std::string, std::string>{{"myapp", "dev.velk.Test"},
                                                                 {"other", "dev.velk.elsewhere"},
                                                                 {"velk-app", "dev.velk.Test"}}));
  EXPECT_EQ(app().UnregisterURLScheme("velk-app", "", ""), platform::Unsupported());
}

TEST_F(Schemes, ABundleWithoutURLTypesDeclaresNothing) {
  ls.SetMainBundle("dev.velk.Test", std::nullopt);
  EXPECT_EQ(app().RegisterURLScheme("velk", "", "").Text(),
            "velk: the app does not declare the URL scheme \"velk\": list it in urlSchemes in velk.config.ts");
  // An empty bundle ID and a single type without schemes: no handler exists, so the scheme is not
  // registered.
  ls.SetMainBundle("", std::vector<std::vector<std::string>>{{}});
  EXPECT_FALSE(app().IsURLSchemeRegistered("velk", "", ""));
  EXPECT_TRUE(ls.Handlers().empty());
}

class Applications : public Schemes {
 protected:
  void SetUp() override {
    Schemes::SetUp();
    root = fs::path(::testing::TempDir()) / ("apps-" + std::to_string(::getpid()));
    fs::remove_all(root);
    // The tree is built so the walk hits one case per entry. Deep/Hidden.app sits two levels down
    // and must not be found. Deep.app is a bundle inside the subfolder, and Zed.app below is a
    // plain file.
    for (const char* d : {"A/B.app", "A/a.app", "A/Utilities/Term.app", "A/Utilities/Deep/Hidden.app",
                          "A/Utilities/Deep.app/Contents", "S/Sys.app", "S/Calc.app", "Finder.app"})
      fs::create_directories(root / d);
    std::ofstream(root / "A/notes.txt") << "x";
    std::ofstream(root / "A/Zed.app") << "not a bundle";
    // Link.app and FinderLink.app point at bundles found later, and SysLink at the whole S folder;
    // all three test duplicate removal.
    fs::create_symlink(root / "S/Sys.app", root / "A/Link.app");
    fs::create_symlink(root / "Finder.app", root / "A/FinderLink.app");
    fs::create_symlink(root / "S", root / "A/SysLink");
  }
  void TearDown() override { fs::remove_all(root); }
  std::string at(const char* p) const { return (root / p).string(); }
  fs::path root;
};

TEST_F(Applications, TheWalkKeepsFirstPositionsAndOneLevelOfSubfolders) {
  const std::vector<std::string> folders{at("A"), at("missing"), at("S")};
  // Byte order puts capitals before "a.app". SysLink gives S/Calc.app's key first, and Link.app
  // gives S/Sys.app's, so S adds nothing. The missing folder adds nothing, and FinderLink.app
  // hides the final Finder.app.
  EXPECT_EQ(applicationPaths(folders, at("Finder.app")),
            (std::vector<std::string>{at("A/B.app"), at("A/FinderLink.app"), at("A/Link.app"),
                                      at("A/SysLink/Calc.app"), at("A/Utilities/Deep.app"),
                                      at("A/Utilities/Term.app"), at("A/Zed.app"), at("A/a.app")}));
  const std::vector<std::string> system{at("S")};
  // Without links to hide it, the Finder bundle comes after the folder's entries.
  EXPECT_EQ(applicationPaths(system, at("Finder.app")),
            (std::vector<std::string>{at("S/Calc.app"), at("S/Sys.app"), at("Finder.app")}));
  EXPECT_EQ(appDirs("/Users/me"), (std::vector<std::string>{"/Applications", "/System/Applications",
                                                             "/System/Library/CoreServices/Applications",
                                                             "/Users/me/Applications"}));
  EXPECT_EQ(appDirs("").size(), 3u);
}

TEST_F(Applications, RecordsNameBundlesAndFallBackToThePath) {
  ls.SetBundleID(at("A/B.app"), "com.example.b");
  ls.SetDisplayName(at("A/a.app"), "Alpha");
  const std::vector<std::string> paths{at("A/B.app"), at("A/Zed.app"), at("A/a.app"), at("gone.app")};
  // Marks the start point, so Leaks reports only objects left over from applicationsAt.
  fake.Runtime.MarkLeaks();
  auto apps = applicationsAt(b, paths);
  EXPECT_TRUE(fake.Runtime.Leaks().empty());
  // Zed.app is a plain file and gone.app does not exist, so neither yields a record.
  ASSERT_EQ(apps.size(), 2u);
  EXPECT_EQ(apps[0].Name, "B");
  EXPECT_EQ(apps[0].ID, "com.example.b");
  EXPECT_EQ(apps[0].Path, at("A/B.app"));
  EXPECT_EQ(apps[1].Name, "Alpha");
  // a.app has a display name but no bundle ID, so its ID is its path.
  EXPECT_EQ(apps[1].ID, at("A/a.app"));
}

}  // namespace
}  // namespace velk::darwin
