/*
 * Tests answer and Proposals against a fake tavro server. Each test starts from a temporary
 * project with one idle lead agent, stores a pending rejection notice, calls answer, and checks
 * the recorded notice and the server calls made.
 */
#include "internal/session/proposals.h"

#include <filesystem>
#include <memory>

#include <gtest/gtest.h>

#include "base/file.h"
#include "internal/session/fixture_test.h"
#include "internal/tavro/tavrotest/fake.h"

namespace session {
namespace {

// The environment is wired to the fake server, and every variable lookup returns empty, so the
// runner's real environment cannot affect delivery.
class AnswerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "proposals_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    p_.Dir = tmpl;
    p_.ID = "proj-1a2b";
    ASSERT_FALSE(base::MkdirAll(p_.teamDir()));
    fake_ = std::make_shared<tavro::tavrotest::Fake>();
    teamtest::UseFake(env_, fake_);
    env_.Getenv = [](std::string_view) { return std::string(); };
    cfg_.Members = {{.ID = "lead", .Agent = "claude"}};
    session::CreatedWorkspace ws = fake_->AddWorkspace(p_.Dir);
    ASSERT_TRUE(fake_->AddAgent(ws.Pane.ID, agentName(p_, "lead"), "claude", "idle"));
  }
  void TearDown() override { std::filesystem::remove_all(p_.Dir); }

  // The record is stored before answer runs, as answer expects, and the copy is returned for
  // comparisons.
  proposal::Record pending(std::string from) {
    proposal::Record r;
    r.ID = "P1";
    r.From = std::move(from);
    r.Status = "rejected";
    r.Notice = "pending";
    r.Message = "[tavro-team] Team 变更提议 P1 未获用户批准，Team 配置不变。";
    EXPECT_FALSE(proposals(p_).Put(r));
    return r;
  }
  // A failed listing gives an empty map; the listing itself counts as one call on the fake.
  AgentMap agents() { return agentMap(fake_->Agents(base::Background()).value_or(std::vector<tavro::Agent>{})); }

  Project p_;
  Env env_;
  team::Config cfg_;
  std::shared_ptr<tavro::tavrotest::Fake> fake_;
};

// A live proposer gets exactly one prompt and the notice becomes "sent". The listing returns the
// updated record, which shows that answer writes it back to the store.
TEST_F(AnswerTest, DeliversAndRecords) {
  proposal::Record rec = pending("lead");
  proposal::UpdateResult u = answer(base::Background(), p_, env_, cfg_, agents(), rec);
  ASSERT_FALSE(u.Err) << u.Err.Text();
  ASSERT_TRUE(u.Record);
  EXPECT_EQ(u.Record->Notice, "sent");
  EXPECT_FALSE(u.Record->Unsubmitted);
  EXPECT_EQ(fake_->CallsOf("PromptAgentWait").size(), 1u);
  base::Result<std::vector<proposal::Record>> listed = Proposals(p_);
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front(), *u.Record);
}

// "ghost" has no agent in the map, so no prompt is sent and the notice is recorded as "missed".
TEST_F(AnswerTest, ProposerGoneIsMissed) {
  proposal::Record rec = pending("ghost");
  proposal::UpdateResult u = answer(base::Background(), p_, env_, cfg_, agents(), rec);
  ASSERT_FALSE(u.Err) << u.Err.Text();
  EXPECT_EQ(u.Record->Notice, "missed");
  EXPECT_TRUE(fake_->CallsOf("PromptAgentWait").empty());
}

// A notice that is already "sent" is not pending, so the record comes back equal to the input.
TEST_F(AnswerTest, AnswerNotPendingIsLeftAlone) {
  proposal::Record rec = pending("lead");
  rec.Notice = "sent";
  proposal::UpdateResult u = answer(base::Background(), p_, env_, cfg_, agents(), rec);
  ASSERT_FALSE(u.Err);
  EXPECT_EQ(*u.Record, rec);
  EXPECT_EQ(fake_->Calls().size(), 1u);  // only the listing of agents above
}

}  // namespace
}  // namespace session
