/*
 * Checks the session environment helpers. tabEnv is run against a table of program paths and PATH
 * values. The AsUser and ViewEnv wrappers are checked alone and chained. NewEnv's defaults are
 * checked against the real process: its environment, clock, UUID format and uniqueness, and a
 * detached spawn of this test binary that must leave no child behind.
 */
#include "internal/session/env.h"

#include <sys/wait.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <regex>
#include <set>
#include <thread>

#include <gtest/gtest.h>

#include "base/process.h"

namespace session {
namespace {

// The transparent comparator lets find take the string_view name directly.
Lookup mapLookup(std::map<std::string, std::string, std::less<>> vars) {
  return [vars = std::move(vars)](std::string_view name) -> std::string {
    auto it = vars.find(name);
    return it == vars.end() ? std::string() : it->second;
  };
}

// Each row supplies Bin and the variables Getenv sees; tabEnv must return exactly the wanted
// entries.
TEST(TabEnv, Table) {
  struct Row {
    const char* label;
    std::string bin;
    std::map<std::string, std::string, std::less<>> vars;
    std::vector<std::string> want;
  } rows[] = {
      {"tool folder first, empty and repeated elements dropped",
       "/opt/tools/tavro-team",
       {{"PATH", "/usr/bin::/opt/tools:/bin"}},
       {"PATH=/opt/tools:/usr/bin:/bin"}},
      {"another program", "/opt/tools/tavro-team2", {{"PATH", "/usr/bin"}}, {}},
      {"no program", "", {{"PATH", "/usr/bin"}}, {}},
      {"unset search path", "/opt/tools/tavro-team", {}, {"PATH=/opt/tools"}},
      {"empty search path", "/opt/tools/tavro-team", {{"PATH", ""}}, {"PATH=/opt/tools"}},
      {"already first", "/usr/local/bin/tavro-team", {{"PATH", "/usr/local/bin:/usr/bin:/usr/local/bin"}},
       {"PATH=/usr/local/bin:/usr/bin"}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Env env;
    env.Bin = row.bin;
    env.Getenv = mapLookup(row.vars);
    // The "already first" row shows that every copy of the tool folder, including a trailing one,
    // is removed before it is placed first once.
    EXPECT_EQ(tabEnv(env), row.want);
  }
}

TEST(Lookups, AsUserAndViewEnv) {
  // TAVRO_ENV is "0" here so the test can show that AsUser leaves it unchanged and ViewEnv
  // replaces it.
  Lookup base_lookup = mapLookup({{"TAVRO_PANE_ID", "p7"}, {"TAVRO_ENV", "0"}, {"HOME", "/h"}});

  Lookup user = AsUser(base_lookup);
  EXPECT_EQ(user("TAVRO_PANE_ID"), "");
  EXPECT_EQ(user("TAVRO_ENV"), "0");
  EXPECT_EQ(user("HOME"), "/h");

  Lookup view = ViewEnv(mapLookup({{"TAVRO_PANE_ID", "p7"}}));
  EXPECT_EQ(view("TAVRO_ENV"), "1");
  EXPECT_EQ(view("TAVRO_PANE_ID"), "p7");
  // A variable the inner lookup lacks still reads as empty through ViewEnv.
  EXPECT_EQ(view("HOME"), "");

  // With ViewEnv outside AsUser, both overrides apply and all other names pass through to the map.
  Lookup both = ViewEnv(AsUser(base_lookup));
  EXPECT_EQ(both("TAVRO_ENV"), "1");
  EXPECT_EQ(both("TAVRO_PANE_ID"), "");
  EXPECT_EQ(both("HOME"), "/h");
}

TEST(NewID, RandomVersion4) {
  // The pattern pins the version digit 4 and the variant digit 8, 9, a or b.
  const std::regex form("^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$");
  Env env = NewEnv(nullptr);
  std::set<std::string> seen;
  for (int i = 0; i < 256; ++i) {
    std::string id = env.NewID();
    ASSERT_TRUE(std::regex_match(id, form)) << id;
    seen.insert(id);
  }
  // All 256 identifiers must differ; a single repeat leaves the set smaller.
  EXPECT_EQ(seen.size(), 256u);
}

TEST(NewEnv, Defaults) {
  Env env = NewEnv(nullptr);
  EXPECT_EQ(env.Tavro, nullptr);
  EXPECT_EQ(env.Bin, base::Executable());
  EXPECT_FALSE(env.Bin.empty());
  EXPECT_EQ(env.Bin.front(), '/');

  ASSERT_EQ(::setenv("SESSION_ENV_TEST_VAR", "value", 1), 0);
  EXPECT_EQ(env.Getenv("SESSION_ENV_TEST_VAR"), "value");
  ::unsetenv("SESSION_ENV_TEST_VAR");
  EXPECT_EQ(env.Getenv("SESSION_ENV_TEST_VAR"), "");

  EXPECT_FALSE(env.Now().IsZero());
  // A zero sleep must return at once; the test would hang if it did not.
  env.Sleep(base::Duration::zero());
}

// The default Spawn starts this program itself, detached, and leaves no child
// behind to reap. The started copy runs no tests and writes its report file,
// which shows that it ran with the given arguments.
TEST(NewEnv, SpawnStartsOwnProgramWithoutZombie) {
  namespace fs = std::filesystem;
  std::string tmpl = ::testing::TempDir() + "session_spawn_XXXXXX";
  ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
  const std::string report = tmpl + "/report.json";

  Env env = NewEnv(nullptr);
  // The filter matches no test, so the spawned copy only writes its report; a false Error means
  // Spawn succeeded.
  ASSERT_FALSE(env.Spawn({"--gtest_filter=NoSuchSuite.NoSuchTest", "--gtest_output=json:" + report}));

  // No child of ours is left, running or dead: the intermediate process was
  // reaped and the program itself belongs to init.
  int status = 0;
  // With WNOHANG, -1 and ECHILD come only when the process has no children at all; 0 would mean a
  // running child and a pid a finished one.
  EXPECT_EQ(::waitpid(-1, &status, WNOHANG), -1);
  EXPECT_EQ(errno, ECHILD);

  // Waiting for an outside process; nothing here asserts on time.
  for (int i = 0; i < 2000 && !fs::exists(report); ++i) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  EXPECT_TRUE(fs::exists(report));
  fs::remove_all(tmpl);
}

}  // namespace
}  // namespace session
