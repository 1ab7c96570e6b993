/*
 * Exercises typing into Members' agents and the per-record delivery claim against the TeamTest
 * fixture's fake_ server, whose recorded calls each test inspects. Tables drive deliver and hand
 * through stalls, tool errors, and blocked and offline agents. They check the outcome, the texts
 * the agent took and what stands in its prompt. The claim tests cover the file mode, refused IDs,
 * a folder that cannot be made, and races between forked processes and between threads.
 */
#include "internal/session/deliver.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <barrier>
#include <functional>
#include <thread>

#include <gtest/gtest.h>

#include "internal/session/fixture_test.h"
#include "internal/task/task.h"

namespace session {
namespace {

using tavro::tavrotest::Model;

class DeliverTest : public teamtest::TeamTest {};

TEST_F(DeliverTest, AgentName) { EXPECT_EQ(agentName(p_, "coder"), p_.ID + "-coder"); }

TEST_F(DeliverTest, TypingOutcomes) {
  struct Row {
    const char* label;
    std::function<void()> setup;
    Typed want;
    std::string want_code;  // of the error, when failed
    size_t want_prompts;    // texts the agent took
    std::string want_input; // text left standing in its prompt
  };
  const std::string text = "[tavro-team] hello";
  // Per these rows, one stall is cleared by the Enter fallback and two are not. Only the stall and
  // timeout codes reach that fallback; agent_blocked and other errors come back as Failed with the
  // tool's error.
  Row rows[] = {
      {"takes it at once", [] {}, Typed::Submitted, "", 1, ""},
      {"stalled, Enter starts it", [&] { setStalls("lead", 1); }, Typed::Submitted, "", 1, ""},
      {"stalled, Enter does not help", [&] { setStalls("lead", 2); }, Typed::Unsubmitted, "", 0, text},
      {"time-out reported, already working after Enter",
       [&] {
         fake_->Fail("PromptAgentWait", "timeout");
         // PromptAgentWait reports a timeout, so no prompt is counted as taken. The agent already
         // works, though, so the Enter fallback's wait succeeds.
         fake_->SetStatus(agentName(p_, "lead"), "working");
       },
       Typed::Submitted, "", 0, ""},
      {"blocked while typing", [&] { fake_->SetStatus(agentName(p_, "lead"), "blocked"); }, Typed::Failed,
       "agent_blocked", 0, ""},
      {"another tool error", [&] { fake_->Fail("PromptAgentWait", "agent_not_ready"); }, Typed::Failed,
       "agent_not_ready", 0, ""},
      {"plain failure", [&] { fake_->FailPlain("PromptAgentWait", "socket gone"); }, Typed::Failed, "", 0, ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Online();
    row.setup();
    Delivered d = deliver(ctx_, p_, env_, "lead", text);
    EXPECT_EQ(d.Outcome, row.want);
    EXPECT_EQ(d.Err.ok(), row.want != Typed::Failed);
    if (!row.want_code.empty()) {
      EXPECT_TRUE(tavro::HasCode(d.Err, row.want_code)) << d.Err.Text();
    }
    EXPECT_EQ(agent("lead").Prompts.size(), row.want_prompts);
    EXPECT_EQ(agent("lead").Input, row.want_input);
    // Every wait is bounded by the documented limits.
    for (const auto& call : fake_->CallsOf("PromptAgentWait")) EXPECT_EQ(call.Args.back(), "8000");
    for (const auto& call : fake_->CallsOf("WaitAgent")) EXPECT_EQ(call.Args.at(1), "5000");
  }
}

TEST_F(DeliverTest, EnterFailsWhenKeysCannotBeSent) {
  fake_->Fail("SendKeys", "agent_not_found");
  EXPECT_FALSE(enter(ctx_, p_, env_, "lead"));
  // A failed SendKeys ends enter at once, without waiting on the agent.
  EXPECT_TRUE(fake_->CallsOf("WaitAgent").empty());
}

// A Member missing from the listing is pending while still configured and missed once gone. A
// blocked agent is never typed into and keeps the flag it came with, and an already-typed text
// only gets Enter. A typing error leaves the message pending without the flag.
TEST_F(DeliverTest, HandDecisions) {
  const std::string text = "[tavro-team] notice";
  struct Row {
    const char* label;
    std::function<void()> setup;
    std::string member;
    bool unsubmitted;
    Handed want;
    size_t want_prompts;
    bool typed;  // PromptAgentWait was called
  };
  Row rows[] = {
      {"idle agent takes it", [] {}, "coder", false, {"sent", false}, 1, true},
      {"configured Member offline", [&] { removeAgent("coder"); }, "coder", false, {"pending", false}, 0, false},
      {"Member left the team", [] {}, "gone", false, {"missed", false}, 0, false},
      {"waits for the user", [&] { fake_->SetStatus(agentName(p_, "coder"), "blocked"); }, "coder", false,
       {"pending", false}, 0, false},
      {"waits for the user, typed text stays flagged",
       [&] { fake_->SetStatus(agentName(p_, "coder"), "blocked"); }, "coder", true, {"pending", true}, 0, false},
      {"stalled, Enter starts it", [&] { setStalls("coder", 1); }, "coder", false, {"sent", false}, 1, true},
      {"stalled, Enter does not help", [&] { setStalls("coder", 2); }, "coder", false, {"pending", true}, 0, true},
      {"already typed: Enter only, starts",
       [&] {
         // With the text already standing in the prompt, Enter alone submits it, and that counts
         // as one prompt taken.
         fake_->With([&](Model& m) { m.FindAgent(agentName(p_, "coder"))->Input = text; });
       },
       "coder", true, {"sent", false}, 1, false},
      {"already typed: Enter only, still stalled",
       [&] {
         fake_->With([&](Model& m) {
           m.FindAgent(agentName(p_, "coder"))->Input = text;
           m.FindAgent(agentName(p_, "coder"))->Stalls = 1;
         });
       },
       "coder", true, {"pending", true}, 0, false},
      {"tool error while typing", [&] { fake_->Fail("PromptAgentWait", "boom"); }, "coder", false,
       {"pending", false}, 0, true},
      {"plain failure while typing", [&] { fake_->FailPlain("PromptAgentWait", "broken pipe"); }, "coder", false,
       {"pending", false}, 0, true},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Online();
    row.setup();
    // The listing is taken before ClearCalls, so only the calls hand makes are checked.
    AgentMap listed = agents();
    fake_->ClearCalls();
    EXPECT_EQ(hand(ctx_, p_, env_, cfg_, listed, row.member, text, row.unsubmitted), row.want);
    EXPECT_EQ(agent("coder").Prompts.size(), row.want_prompts);
    EXPECT_EQ(!fake_->CallsOf("PromptAgentWait").empty(), row.typed);
  }
}

// A stalled text is typed once; the next attempt presses Enter only.
TEST_F(DeliverTest, HandNeverTypesTwice) {
  const std::string text = "[tavro-team] once";
  setStalls("coder", 2);
  // With two stalls the first hand types, Enter fails, and it reports pending with the text
  // flagged. Passing that flag back makes the second hand press Enter only.
  Handed first = hand(ctx_, p_, env_, cfg_, agents(), "coder", text, false);
  EXPECT_EQ(first, (Handed{"pending", true}));
  Handed second = hand(ctx_, p_, env_, cfg_, agents(), "coder", text, first.Unsubmitted);
  EXPECT_EQ(second, (Handed{"sent", false}));
  EXPECT_EQ(agent("coder").Prompts, std::vector<std::string>{text});
  EXPECT_EQ(fake_->CallsOf("PromptAgentWait").size(), 1u);
}

TEST_F(DeliverTest, ClaimIsExclusiveAndReleased) {
  base::Result<base::FileLock> first = claim(p_, "tasks", "T1");
  ASSERT_TRUE(first) << first.error().Text();
  EXPECT_TRUE(first->held());
  // The lock file is created at tasks/T1.deliver.lock under the team folder with mode 0644.
  struct stat st {};
  ASSERT_EQ(::stat(p_.teamPath("tasks/T1.deliver.lock").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  // Another open of the claim, as another process would make: not claimed, no error.
  base::Result<base::FileLock> second = claim(p_, "tasks", "T1");
  // A second open in the same process does not get the lock, so the claim is held per open; the
  // result is an unheld lock, not an error.
  ASSERT_TRUE(second);
  EXPECT_FALSE(second->held());
  // Other records and folders are independent.
  EXPECT_TRUE(claim(p_, "tasks", "T2")->held());
  EXPECT_TRUE(claim(p_, "proposals", "T1")->held());

  first->Unlock();
  base::Result<base::FileLock> again = claim(p_, "tasks", "T1");
  ASSERT_TRUE(again);
  EXPECT_TRUE(again->held());
}

TEST_F(DeliverTest, ClaimRefusesIDsThatAreNotFileNames) {
  for (std::string_view id : {"", ".", "..", "../T1", "a/b"}) {
    SCOPED_TRACE(id);
    EXPECT_FALSE(claim(p_, "tasks", id));
  }
  // A folder name that walks up is refused too, and no lock file lands outside its folder.
  EXPECT_FALSE(claim(p_, "..", "T1"));
  EXPECT_FALSE(std::filesystem::exists(p_.Dir + "/T1.deliver.lock"));
  EXPECT_FALSE(std::filesystem::exists(p_.teamPath("T1.deliver.lock")));
}

TEST_F(DeliverTest, ClaimFailsWhenTheFolderCannotBeMade) {
  // A plain file named tasks makes MkdirAll fail, and claim returns that error.
  ASSERT_FALSE(base::WriteFile(p_.teamPath("tasks"), "not a folder"));
  EXPECT_FALSE(claim(p_, "tasks", "T1"));
}

// Processes racing for one record's claim: exactly one gets it. Each child
// holds what it got until every child has tried.
TEST_F(DeliverTest, TwoProcessesClaimingOneDelivery) {
  // Each child writes one byte on the results pipe ('1' held, '0' not held, 'e' error), then
  // blocks on the go pipe until the parent closes its write end. So no child drops its lock before
  // all have tried.
  constexpr int kProcs = 4;
  int results[2], go[2];
  ASSERT_EQ(::pipe(results), 0);
  ASSERT_EQ(::pipe(go), 0);
  std::vector<pid_t> children;
  for (int i = 0; i < kProcs; ++i) {
    pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    // The child closes its unused pipe ends; a leftover writer on go would keep its read from ever
    // seeing end of file.
    if (pid == 0) {
      ::close(results[0]);
      ::close(go[1]);
      base::Result<base::FileLock> c = claim(p_, "tasks", "T7");
      char got = !c ? 'e' : c->held() ? '1' : '0';
      (void)!::write(results[1], &got, 1);
      // The read ends at end of file once the parent closes go. _exit then ends the child without
      // running further test code or exit handlers.
      char buf;
      (void)!::read(go[0], &buf, 1);  // returns at end of file, once the parent lets go
      ::_exit(0);
    }
    children.push_back(pid);
  }
  ::close(results[1]);
  ::close(go[0]);
  // The parent closed its results write end above, so the read loop ends instead of hanging if a
  // child dies before writing.
  std::string got;
  char c;
  while (got.size() < kProcs && ::read(results[0], &c, 1) == 1) got += c;
  ::close(go[1]);
  ::close(results[0]);
  for (pid_t pid : children) {
    int status = 0;
    ::waitpid(pid, &status, 0);
  }
  EXPECT_EQ(std::count(got.begin(), got.end(), '1'), 1) << got;
  EXPECT_EQ(std::count(got.begin(), got.end(), '0'), kProcs - 1) << got;
}

// Two deliverers of one message (threads with their own opens of the claim,
// as two processes have): only the holder types, so the agent gets it once.
TEST_F(DeliverTest, OnlyTheClaimHolderTypes) {
  const std::string text = "[tavro-team] Task T1 的 Result";
  AgentMap listed = agents();
  std::barrier both(2);
  // The lock lives until the lambda returns, so the holder keeps it while typing, and the barrier
  // puts the other thread's claim inside that time.
  auto deliverer = [&] {
    base::Result<base::FileLock> c = claim(p_, "tasks", "T1");
    both.arrive_and_wait();  // both have tried before either lets go
    if (c && c->held()) (void)hand(ctx_, p_, env_, cfg_, listed, "lead", text, false);
  };
  std::thread a(deliverer), b(deliverer);
  a.join();
  b.join();
  EXPECT_EQ(agent("lead").Prompts, std::vector<std::string>{text});
}

}  // namespace
}  // namespace session
