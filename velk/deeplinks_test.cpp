/*
 * Checks the launch-argument filters against explicit scheme and extension lists, the order in
 * which deliverArgs fires the open listeners, and the rule for choosing the package record. File
 * cases run in a fresh temporary folder per test. It holds text files, a file named only by its
 * extension, a directory with a document's extension and a symbolic link, so the regular-file and
 * relative-path rules are exercised on disk.
 */
#include "velk/deeplinks.h"

#include <filesystem>

#include <gtest/gtest.h>

#include "base/file.h"
#include "velk/app.h"

namespace velk {
namespace {

using Strings = std::vector<std::string>;

// With the built lists empty nothing is taken, not even an absolute path to an existing file.
TEST(DeepLinksTest, BuiltListsTakeNothing) {
  Strings args{"myapp://open", "notes.txt", "https://example.com", "/etc/hosts"};
  EXPECT_TRUE(urlArgs(args).empty());
  EXPECT_TRUE(fileArgs(args, "/").empty());
}

TEST(DeepLinksTest, URLArgs) {
  // The empty entry between the commas must match nothing, and the last entry shows that + is
  // allowed in a scheme.
  LaunchTypes types{"myapp,,other+x", ""};
  struct Row {
    std::string arg;
    bool taken;
  } rows[] = {
      {"myapp://open?x=1", true},
      {"MYAPP://x", true},
      {"other+x:thing", true},
      {"c:\\file", false},  // a one-letter scheme is a drive
      {"1app://x", false},
      {"my_app://x", false},
      {"https://example.com", false},
      {"myapp", false},
      {":myapp", false},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.arg);
    EXPECT_EQ(urlArgs({r.arg}, types), r.taken ? Strings{r.arg} : Strings{});
  }
  // Registered schemes live in a process-wide set, so after this step zzrun stays handled for the
  // rest of the test binary.
  EXPECT_FALSE(handlesScheme("zzrun", types));
  addRunningScheme("ZZRun");
  EXPECT_TRUE(handlesScheme("zzrun", types));
  EXPECT_EQ(urlArgs({"zzrun:go"}, types), Strings{"zzrun:go"});
}

class FileArgsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the test and emptied first, so leftovers from an earlier run
    // cannot change the results.
    dir_ = ::testing::TempDir() + "velk-file-args-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    std::filesystem::remove_all(dir_);
    // The file helpers return an error that is empty on success, hence ASSERT_FALSE. The directory
    // named folder.txt passes the extension check but fails the regular-file check.
    ASSERT_FALSE(base::MkdirAll(dir_ + "/folder.txt"));
    for (const char* name : {"notes.TXT", ".txt", "a.txt", "b.md", "noext"}) {
      ASSERT_FALSE(base::WriteFile(dir_ + "/" + name, "x"));
    }
    // The link targets a.txt and is reported under its own name, not the target's.
    std::filesystem::create_symlink(dir_ + "/a.txt", dir_ + "/link.txt");
  }
  std::string dir_;
};

TEST_F(FileArgsTest, Documents) {
  LaunchTypes types{"", "txt"};
  struct Row {
    std::string arg;
    Strings want;
  } rows[] = {
      {"notes.TXT", {dir_ + "/notes.TXT"}},          // relative, extension in any case
      {".txt", {dir_ + "/.txt"}},                    // the whole name is the extension
      {dir_ + "/a.txt", {dir_ + "/a.txt"}},
      {"link.txt", {dir_ + "/link.txt"}},            // links are followed
      {"file://" + dir_ + "/a.txt", {dir_ + "/a.txt"}},
      {"file://" + dir_ + "/no%20such.txt", {}},
      {"folder.txt", {}},                            // not a regular file
      {"missing.txt", {}},
      {"b.md", {}},
      {"noext", {}},
      {"./sub/../a.txt", {dir_ + "/a.txt"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.arg);
    // Each argument is resolved against the test folder. The ./sub/../ row expects the joined path
    // without those elements, even though no sub folder exists.
    EXPECT_EQ(fileArgs({r.arg}, dir_, types), r.want);
  }
}

TEST_F(FileArgsTest, DeliveryPutsURLsFirst) {
  LaunchTypes types{"myapp", "txt"};
  Strings got;
  Remover off_url = App.OnOpenURL([&](const std::string& u) { got.push_back("url " + u); });
  Remover off_file = App.OnOpenFile([&](const std::string& p) { got.push_back("file " + p); });
  // Two URLs and two files are interleaved with an unhandled b.md; the listeners must see the URLs
  // first, each group in argument order.
  deliverArgs({"a.txt", "myapp://one", "b.md", ".txt", "myapp://two"}, dir_, types);
  // The listeners are removed before checking, so later tests do not fire into this test's local
  // vector.
  off_url();
  off_file();
  EXPECT_EQ(got, (Strings{"url myapp://one", "url myapp://two", "file " + dir_ + "/a.txt", "file " + dir_ + "/.txt"}));
}

TEST(DeepLinksTest, PackageInfo) {
  platform::PackageInfo built{"Sunny Tavro", "0.1.0", "com.sunnytavro.app"};
  platform::PackageInfo bundle{"Bundle", "2.0", "com.example.bundle"};
  std::optional<platform::PackageInfo> got = choosePackageInfo(bundle, built);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Identifier, "com.example.bundle");
  got = choosePackageInfo(std::nullopt, built);
  ASSERT_TRUE(got);
  EXPECT_EQ(got->Name, "Sunny Tavro");
  EXPECT_EQ(got->Version, "0.1.0");
  // A built record with an empty identifier and no running record gives none.
  EXPECT_FALSE(choosePackageInfo(std::nullopt, {"Name", "1", ""}));
  // Without a bundle this process reports the build-time record.
  ASSERT_TRUE(packageInfo());
  // This relies on the test process reporting no running package record, so the build-time one is
  // chosen.
  EXPECT_EQ(packageInfo()->Identifier, "com.sunnytavro.app");
}

}  // namespace
}  // namespace velk
