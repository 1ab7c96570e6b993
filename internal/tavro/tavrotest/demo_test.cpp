// The demonstration stand-ins end to end: a demo team written by fake-agents,
// animated on a virtual clock, read back through the team engine.
#include <sys/wait.h>

#include <cstdlib>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/process.h"
#include "base/strings.h"
#include "internal/proposal/proposal.h"
#include "internal/session/context.h"
#include "internal/session/desk.h"
#include "internal/session/project.h"
#include "internal/session/state.h"
#include "internal/tavro/tavrotest/model.h"
#include "internal/usage/usage.h"

namespace tavro::tavrotest {
namespace {

// Each test gets a fresh temporary directory and the path of the helper programs built beside the
// tests; fake-agents writes and runs demos there, and TearDown removes the directory.
class DemoTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
    // Skipped, not failed, when the build directory is unknown, since the helper programs cannot
    // be found without it.
    if (!bin) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    tools_ = std::string(bin) + "/internal/tavro/tavrotest/";
    std::string tmpl = ::testing::TempDir() + "demo_XXXXXX";
    // mkdtemp replaces the XXXXXX in place, which is why the string's own buffer is passed.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    tmp_ = tmpl;
  }
  void TearDown() override {
    if (!tmp_.empty()) std::filesystem::remove_all(tmp_);
  }

  // Writes a demo into tmp/<name> and runs it for `steps` virtual seconds.
  std::string demo(const std::string& name, int steps, int seed) {
    std::string dir = tmp_ + "/" + name;
    // Two runs: "demo" writes the project into dir, then "run" animates it for the given number of
    // virtual seconds with a fixed seed.
    base::RunOutput made = base::Run(base::Background(), {tools_ + "fake-agents", "demo", dir});
    EXPECT_FALSE(made.err) << made.stderr_data;
    // The run sees only a bare PATH and TAVRO_FAKE_STATE naming the demo's own state file, so
    // nothing from the caller's environment reaches it.
    base::RunOutput ran = base::Run(base::Background(), {tools_ + "fake-agents", "run", dir, "--steps",
                                                         std::to_string(steps), "--seed", std::to_string(seed)},
                                    {.env = {"PATH=/usr/bin:/bin", "TAVRO_FAKE_STATE=" + dir + "/.demo/tavro.json"}});
    EXPECT_FALSE(ran.err) << ran.stderr_data;
    // The run's stderr is kept as the log that assertions print on failure and that the first test
    // searches for events.
    log_ = ran.stderr_data;
    return dir;
  }

  std::string tools_, tmp_, log_;
};

TEST_F(DemoTest, TheTeamComesOnlineDelegatesThreeLevelsAndReturnsResults) {
  // 240 virtual seconds with seed 7.
  std::string dir = demo("shop", 240, 7);
  base::Result<session::Project> p = session::Open(dir);
  ASSERT_TRUE(p);

  base::Result<session::State> st = session::ReadState(*p);
  ASSERT_TRUE(st) << st.error().Text();
  EXPECT_FALSE(st->Workspace.empty()) << "the team never came online\n" << log_;
  // Five Members in the demo team once it is online.
  EXPECT_EQ(st->Members.size(), 5u);

  base::Result<std::vector<task::Record>> tasks = session::Tasks(*p);
  ASSERT_TRUE(tasks) << tasks.error().Text();
  std::map<std::string, const task::Record*> byTo;
  // emplace keeps the first record for each recipient, so byTo maps each member to the earliest
  // task it received.
  for (const task::Record& r : *tasks) byTo.emplace(r.To, &r);
  ASSERT_TRUE(byTo.contains("orchestrator") && byTo.contains("coder") && byTo.contains("tester")) << log_;
  const task::Record& todo = *byTo["orchestrator"];
  EXPECT_TRUE(todo.From.empty()) << "the root's work is the user's Todo";
  EXPECT_EQ(byTo["coder"]->From, "orchestrator");
  EXPECT_EQ(byTo["tester"]->From, "coder") << "three levels: user → orchestrator → coder → tester";
  EXPECT_TRUE(byTo["tester"]->Task.find("## 验收条件") != std::string::npos) << "Tasks use the brief layout";
  ASSERT_TRUE(todo.Returned) << log_;
  for (const task::Record& r : *tasks) {
    // Sub gives a positive count when a task was sent after the root task returned; those are
    // skipped.
    if (r.Sent.Sub(*todo.Returned).count() > 0) continue;  // later Todos' work may still be open
    EXPECT_TRUE(r.Returned) << r.ID << " to " << r.To << " has no Result\n" << log_;
    EXPECT_TRUE(r.Result.starts_with("## 交付物")) << r.Result;
    if (!r.From.empty()) {
      EXPECT_EQ(r.Notice, task::kSent) << r.ID << ": the delegator was told";
    }
  }
  size_t blocked = 0;
  // Counts every occurrence of "tester blocked", restarting one character past each hit; the demo
  // must block the tester exactly once.
  for (size_t at = log_.find("tester blocked"); at != std::string::npos; at = log_.find("tester blocked", at + 1)) ++blocked;
  EXPECT_EQ(blocked, 1u) << log_;

  base::Result<std::vector<proposal::Record>> proposals = proposal::Store(p->teamDir()).List();
  ASSERT_TRUE(proposals);
  ASSERT_EQ(proposals->size(), 1u);
  EXPECT_EQ(proposals->front().Status, proposal::kPending);
  // The proposal's last Member is placed under coder.
  EXPECT_EQ(proposals->front().Members.back().Parent, "coder");
  // Filed as the tool files it: the added Member with every field it sets,
  // which the review shows and from which the canvas previews its card.
  const std::vector<team::Change> want = {
      {.Kind = "added",
       .Member = "reviewer",
       .Name = "代码审查",
       .Fields = {{"name", "", "代码审查"},
                  {"parent", "", "coder"},
                  {"instructions", "", "审查开发交来的改动，指出风险"},
                  {"agent", "", "claude"}}}};
  EXPECT_EQ(proposals->front().Changes, want);

  // Both the context report and the usage ledger must hold data after the run.
  EXPECT_TRUE(session::ContextUsageOf(*p, "orchestrator", "claude").Used) << "claude reports its context";
  base::Result<std::vector<usage::Record>> ledger = usage::Ledger{p->teamPath("usage")}.Records("tester");
  ASSERT_TRUE(ledger);
  EXPECT_FALSE(ledger->empty());
}

// The app attaches to a pane with every TAVRO_ variable removed; the demo's
// own tavro must still find the demo's state, or no Member's terminal shows.
TEST_F(DemoTest, TheDemosTavroFindsItsStateWithoutTheEnvironment) {
  // A short run with seed 1, then the demo's tavro is started with only a bare PATH, so no
  // TAVRO_FAKE_STATE points it at the state.
  std::string dir = demo("bare", 30, 1);
  base::RunOutput listed = base::Run(base::Background(), {dir + "/.demo/bin/tavro", "workspace", "list", "--json"},
                                     {.env = {"PATH=/usr/bin:/bin"}});
  ASSERT_FALSE(listed.err) << listed.stderr_data;
  EXPECT_NE(listed.stdout_data.find("ws-1"), std::string::npos) << listed.stdout_data;
  // Found along PATH, as the attach command's env starts it.
  base::RunOutput viaPath = base::Run(base::Background(), {"/usr/bin/env", "tavro", "workspace", "list", "--json"},
                                      {.env = {"PATH=" + dir + "/.demo/bin:/usr/bin:/bin"}});
  ASSERT_FALSE(viaPath.err) << viaPath.stderr_data;
  EXPECT_EQ(viaPath.stdout_data, listed.stdout_data);

  // The same program from the build directory has no demo around it and must fail.
  base::RunOutput lost = base::Run(base::Background(), {tools_ + "fake-tavro", "workspace", "list", "--json"},
                                   {.env = {"PATH=/usr/bin:/bin"}});
  EXPECT_TRUE(lost.err) << "a tavro outside a demo has no state to find";
}

TEST_F(DemoTest, TheSameSeedGivesTheSameRecords) {
  // Maps each .json task file name to its content, an unreadable file counting as empty, so
  // comparing maps checks both the names and the bytes.
  auto records = [](const std::string& dir) {
    std::map<std::string, std::string> files;
    for (const auto& e : std::filesystem::directory_iterator(dir + "/.tavro-team/tasks")) {
      if (e.path().extension() == ".json") files[e.path().filename().string()] = base::ReadFile(e.path()).value_or("");
    }
    return files;
  };
  // Two separate directories with the same 60 steps and seed 3 must produce identical task
  // records.
  std::string a = demo("a", 60, 3);
  std::string b = demo("b", 60, 3);
  auto ra = records(a);
  EXPECT_FALSE(ra.empty());
  EXPECT_EQ(ra, records(b));
}

}  // namespace
}  // namespace tavro::tavrotest
