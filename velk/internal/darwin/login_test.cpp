/*
 * Tests login.cpp in two parts. Pure tests cover the escaping, the property list and the path
 * rules. Fixture tests run the appController login methods against a fake login service and a
 * temporary HOME. The fake records register and unregister calls and can need approval, refuse,
 * lose the service or set the launch event. The fixture points HOME at a per-process folder and
 * restores it afterwards, so agent files never reach the real home.
 */
#include "velk/internal/darwin/login.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/strings.h"
#include "velk/internal/darwin/appcontroller.h"
#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/login_fake.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeLogin;
namespace fs = std::filesystem;

// testdata/launch_agent.plist comes from tools/govectors/darwin (the same
// template filled through Go's xml.EscapeText); run it again to regenerate.
TEST(LaunchAgent, PlistMatchesTheGoldenWithEveryEscape) {
  // The inputs carry every escaped character along with a stray byte, a control byte and other raw
  // sequences. The expected text is read from the golden file, relative to the working folder.
  const std::string got = launchAgentPlist("dev.velk.a&b", "/Applications/Tom & \"Jerry's\" <Best>.app",
                                           "--login\tx\xff\x01\r\n\xEF\xBF\xBD\xed\xa0\x80");
  const std::string path = "testdata/launch_agent.plist";
  auto want = base::ReadFile(path);
  ASSERT_TRUE(want) << want.error().Text();
  EXPECT_EQ(got, *want);
}

TEST(LaunchAgent, EscapesCharacterData) {
  struct row {
    std::string in, want;
  };
  // NUL and 0x1F become U+FFFD while 0x7F is kept, and a lone lead byte becomes U+FFFD.
  for (const row& r : std::vector<row>{
           {"plain é 世", "plain é 世"},
           {"&<>\"'", "&amp;&lt;&gt;&#34;&#39;"},
           {"\t\n\r", "&#x9;&#xA;&#xD;"},
           {std::string("\0\x1f\x7f", 3), "\xEF\xBF\xBD\xEF\xBF\xBD\x7f"},
           {"\xEF\xBF\xBE", "\xEF\xBF\xBD"},          // U+FFFE is outside XML's range
           {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},  // U+1F600 is inside it
           {"\xC3", "\xEF\xBF\xBD"},
       }) {
    SCOPED_TRACE(r.in);
    EXPECT_EQ(xmlEscapeText(r.in), r.want);
  }
}

TEST(LaunchAgent, PathNeedsAHomeAndAPlainIdentifier) {
  EXPECT_EQ(*launchAgentPath("/Users/me", "dev.velk.app"), "/Users/me/Library/LaunchAgents/dev.velk.app.plist");
  EXPECT_EQ(*launchAgentPath("/Users/me", "a&<b>"), "/Users/me/Library/LaunchAgents/a&<b>.plist");
  EXPECT_EQ(launchAgentPath("", "dev.velk.app").error().Text(),
            "velk: cannot find the home folder: $HOME is not defined");
  // "../x" fails through its "/", not as "..". The NUL case is built with an explicit length so
  // the byte stays in the string.
  for (std::string id : {std::string(), std::string("."), std::string(".."), std::string("../x"),
                         std::string("a/b"), std::string("a\0b", 3)}) {
    SCOPED_TRACE(id);
    auto got = launchAgentPath("/Users/me", id);
    ASSERT_FALSE(got);
    EXPECT_EQ(got.error().Text(), "velk: invalid login item identifier " + base::Quote(id));
  }
}

// fake is declared before login, which takes it, and before the Backend built on the binding. HOME
// is saved, pointed at the temporary folder and, in TearDown, restored or unset.
class Login : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Load(b);
    be = std::make_unique<Backend>(b);
    ASSERT_FALSE(be->Init(h, {}));
    // The process id in the folder name keeps concurrent runs of this binary apart.
    home = fs::path(::testing::TempDir()) / ("login-" + std::to_string(::getpid()));
    fs::create_directories(home);
    if (const char* old = std::getenv("HOME")) saved = old;
    ::setenv("HOME", home.c_str(), 1);
  }
  void TearDown() override {
    if (saved) ::setenv("HOME", saved->c_str(), 1);
    else ::unsetenv("HOME");
    fs::remove_all(home);
  }
  platform::AppController& app() { return be->App(); }
  fs::path agent(const std::string& id) { return home / "Library" / "LaunchAgents" / (id + ".plist"); }

  FakeAppKit fake;
  FakeLogin login{fake};
  Binding b;
  headless::QuietHandler h;
  std::unique_ptr<Backend> be;
  fs::path home;
  std::optional<std::string> saved;
};

// The calls list at the end holds only four entries because the first turn-off made no call. No
// Library folder appears because the service path never writes an agent.
TEST_F(Login, TheMainAppServiceRegistersAndReportsApprovalAndRefusals) {
  // Turning off while not registered asks nothing.
  EXPECT_FALSE(app().SetOpenAtLogin(false, "dev.velk.t", "Tåst", "--login"));
  EXPECT_TRUE(login.Calls().empty());

  EXPECT_FALSE(app().SetOpenAtLogin(true, "dev.velk.t", "Tåst", "--login"));
  EXPECT_TRUE(app().OpenAtLogin("dev.velk.t", "", ""));
  EXPECT_FALSE(app().SetOpenAtLogin(false, "dev.velk.t", "Tåst", "--login"));
  EXPECT_FALSE(app().OpenAtLogin("dev.velk.t", "", ""));

  login.NeedApproval(true);
  EXPECT_EQ(app().SetOpenAtLogin(true, "dev.velk.t", "Tåst", "--login").Text(),
            "velk: allow Tåst to open at login in System Settings > General > Login Items");
  // Status 2 is kServiceRequiresApproval: the error does not remove the registration.
  EXPECT_EQ(login.Status(), 2);  // the registration stays

  login.RefuseNext("Operation not permitted");
  EXPECT_EQ(app().SetOpenAtLogin(false, "dev.velk.t", "Tåst", "--login").Text(), "velk: Operation not permitted");
  EXPECT_EQ(login.Calls(), (std::vector<std::string>{"register", "unregister", "register", "unregister"}));
  EXPECT_FALSE(fs::exists(home / "Library"));
}

// With the service removed, the agent is written for the fake bundle at /Applications/Test.app.
// The modes checked are 0644 for the file and 0755 for its folder.
TEST_F(Login, WithoutTheServiceALaunchAgentIsWrittenAndRemoved) {
  login.RemoveService();
  const std::string id = "dev.velk.a&b";
  ASSERT_FALSE(app().SetOpenAtLogin(true, id, "Test", "--hidden"));
  auto text = base::ReadFile(agent(id));
  ASSERT_TRUE(text) << text.error().Text();
  EXPECT_EQ(*text, launchAgentPlist(id, "/Applications/Test.app", "--hidden"));
  struct ::stat st;
  ASSERT_EQ(::stat(agent(id).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);
  ASSERT_EQ(::stat(agent(id).parent_path().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0755u);
  EXPECT_TRUE(app().OpenAtLogin(id, "", ""));
  EXPECT_FALSE(app().OpenAtLogin("dev.velk.other", "", ""));

  // Turning on again replaces the file.
  ASSERT_FALSE(app().SetOpenAtLogin(true, id, "Test", "--other"));
  EXPECT_EQ(*base::ReadFile(agent(id)), launchAgentPlist(id, "/Applications/Test.app", "--other"));

  EXPECT_FALSE(app().SetOpenAtLogin(false, id, "Test", ""));
  EXPECT_FALSE(fs::exists(agent(id)));
  // Removing an agent that is already gone still succeeds.
  EXPECT_FALSE(app().SetOpenAtLogin(false, id, "Test", ""));
  EXPECT_FALSE(app().OpenAtLogin(id, "", ""));
}

// Each failing call must leave no file: not outside a bundle, not for an identifier that escapes
// the folder, and not in the working folder when HOME is unset.
TEST_F(Login, NothingIsWrittenOutsideABundleOrTheAgentsFolder) {
  login.RemoveService();
  ASSERT_FALSE(app().SetOpenAtLogin(true, "dev.velk.t", "Test", ""));
  fake.SetBundle("/usr/local/bin", {});
  EXPECT_EQ(app().SetOpenAtLogin(true, "dev.velk.u", "Test", "").Text(),
            "velk: starting at login needs an app bundle; run the app with velk dev or build it with velk build");
  EXPECT_FALSE(fs::exists(agent("dev.velk.u")));
  // dev.velk.t's agent was written above, but the bundle check runs before the file check.
  EXPECT_FALSE(app().OpenAtLogin("dev.velk.t", "", ""));  // though its file exists

  fake.SetBundle("/Applications/Test.app", {});
  EXPECT_EQ(app().SetOpenAtLogin(true, "../x", "Test", "").Text(), "velk: invalid login item identifier \"../x\"");
  EXPECT_FALSE(fs::exists(home / "Library" / "x.plist"));
  ::unsetenv("HOME");
  const fs::path cwd = fs::current_path();
  EXPECT_EQ(app().SetOpenAtLogin(true, "dev.velk.v", "Test", "").Text(),
            "velk: cannot find the home folder: $HOME is not defined");
  EXPECT_FALSE(fs::exists(cwd / "Library"));
}

// Only the login-item code gives true; no event, no parameter or another code gives false.
TEST_F(Login, OnlyTheLoginItemMarkMakesALoginLaunch) {
  struct row {
    const char* name;
    bool event;
    std::optional<std::uint32_t> prop;
    bool want;
  };
  for (const row& r : std::vector<row>{{"no event", false, std::nullopt, false},
                                       {"no property", true, std::nullopt, false},
                                       {"another value", true, 0x6F617070, false},
                                       {"login item", true, 0x6C676974, true}}) {
    SCOPED_TRACE(r.name);
    if (r.event) login.SetLaunchEvent(r.prop);
    else login.NoLaunchEvent();
    // The delegate call makes the backend record the launch state again, so each row sees its own
    // event.
    fake.CallDelegate("applicationWillFinishLaunching:");
    EXPECT_EQ(app().OpenedAtLogin(), r.want);
  }
}

}  // namespace
}  // namespace velk::darwin
