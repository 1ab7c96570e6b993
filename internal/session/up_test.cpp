/*
 * Tests Outcome words and labels, the JSON names and omissions of Result, the ordering of
 * removed(), and tavroContext across inside and outside calls, state files and server conditions.
 * The fixture points Env at a tavrotest Fake and answers only TAVRO_ENV from a member string.
 * Before each call, a row sets that string, writes or deletes state.json and sets the Fake's
 * server status.
 */
#include "internal/session/up.h"

#include <filesystem>
#include <memory>
#include <optional>

#include <gtest/gtest.h>

#include "base/file.h"
#include "internal/tavro/tavrotest/fake.h"

namespace session {
namespace {

TEST(OutcomeTest, Labels) {
  struct Row {
    const Outcome& o;
    std::string_view word, label;
  };
  for (const Row& row : {Row{kOnline, "online", "在线"}, Row{kResumed, "resumed", "已恢复"},
                         Row{kStarted, "started", "新启动"}, Row{kWaiting, "waiting", "等待用户"},
                         Row{kFailed, "failed", "失败"}, Row{kAdjusted, "adjusted", "已调整"},
                         Row{kDeferred, "deferred", "调整推迟"}, Row{kRemoved, "removed", "已移出"},
                         Row{kKept, "kept", "未移出"}}) {
    SCOPED_TRACE(row.word);
    EXPECT_EQ(row.o.Word(), row.word);
    EXPECT_EQ(row.o.Label(), row.label);
  }
  // A word outside the table and an empty Outcome both give an empty label.
  EXPECT_EQ(Outcome("unknown").Label(), "");
  EXPECT_EQ(Outcome().Label(), "");
}

TEST(ResultTest, JSON) {
  Result r{.Member = "coder", .Outcome = kStarted, .Lost = true, .Reason = "旧会话<丢失>", .Tab = "t1",
           .Agent = "p-1a2b-coder"};
  EXPECT_EQ(base::json::Marshal(r),
            R"({"member":"coder","outcome":"started","lost":true,"reason":"旧会话\u003c丢失\u003e","tab":"t1","agent":"p-1a2b-coder"})");
  EXPECT_EQ(base::json::Marshal(Result{.Member = "a", .Outcome = kOnline}),
            R"({"member":"a","outcome":"online","agent":""})");
}

TEST(RemovedTest, Table) {
  team::Config cfg;
  cfg.Members = {{.ID = "lead", .Agent = "claude"}, {.ID = "coder", .Parent = "lead", .Agent = "codex"}};
  State all;
  all.Members["lead"] = {};
  all.Members["coder"] = {};
  EXPECT_EQ(removed(cfg, all), std::vector<std::string>{});
  State extra = all;
  extra.Members["b"] = {};
  extra.Members["a"] = {};
  extra.Members["Z"] = {};
  // "Z" sorts before "a" because uppercase letters have lower byte values.
  EXPECT_EQ(removed(cfg, extra), (std::vector<std::string>{"Z", "a", "b"}));
  EXPECT_EQ(removed(cfg, State{}), std::vector<std::string>{});
}

class TavroContextTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "up_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    p_.Dir = tmpl;
    p_.ID = "up-test";
    ASSERT_FALSE(base::MkdirAll(p_.teamDir()));
    fake_ = std::make_shared<tavro::tavrotest::Fake>();
    env_.Tavro = fake_;
    // Only TAVRO_ENV is answered; any other name reads as empty.
    env_.Getenv = [this](std::string_view name) { return name == "TAVRO_ENV" ? tavro_env_ : std::string(); };
  }
  void TearDown() override { std::filesystem::remove_all(p_.Dir); }

  // Writes a state.json that holds only the socket and workspace, through SaveState.
  void bind(std::string socket, std::string workspace) {
    State st;
    st.Tavro = std::move(socket);
    st.Workspace = std::move(workspace);
    ASSERT_FALSE(SaveState(p_, st));
  }

  Project p_;
  Env env_;
  std::shared_ptr<tavro::tavrotest::Fake> fake_;
  std::string tavro_env_;
};

// A distinct error object lets the rows check that the caller's own error comes back, not just its
// text.
const base::Error kCallersError = base::Error::New("调用方的未上线提示");

TEST_F(TavroContextTest, Table) {
  const std::string socket = "/tmp/tavro-fake.sock";
  struct Row {
    const char* name;
    std::string tavro_env;
    std::string state_socket, state_workspace;  // both empty: no state file
    const char* state_content = nullptr;         // raw state.json instead
    tavro::tavrotest::ServerState server;
    std::string want_err;  // empty: success
  };
  const std::string other_session =
      "Team 在另一个 Tavro 会话（/tmp/other.sock）中上线，当前运行的 Tavro 不是它；在那个 Tavro 会话中执行";
  // The "inside" rows pass with any state, even a broken file, because inside nothing is read.
  // Rows with an empty server status rely on the Fake running at `socket`.
  const Row rows[] = {
      {"inside, never online", "1", "", "", nullptr, {}, ""},
      {"inside does not read the state", "1", "", "", "{broken", {}, ""},
      {"inside, bound elsewhere", "1", "/tmp/other.sock", "ws-1", nullptr, {}, ""},
      {"outside, never online", "", "", "", nullptr, {}, "调用方的未上线提示"},
      {"outside, socket but no workspace", "", socket, "", nullptr, {}, "调用方的未上线提示"},
      {"outside, bound here", "", socket, "ws-1", nullptr, {}, ""},
      {"outside, bound elsewhere", "", "/tmp/other.sock", "ws-1", nullptr, {}, other_session},
      {"outside, broken state", "", "", "", "{broken", {}, "*"},
      {"server not running", "1", "", "", nullptr, {.Running = false, .Version = "0.9.5", .Socket = socket},
       "Tavro 服务没有运行"},
      {"server too old", "", socket, "ws-1", nullptr, {.Running = true, .Version = "0.9.4", .Socket = socket},
       "Tavro 0.9.4 太旧，需要 0.9.5 或更新"},
      {"TAVRO_ENV must be exactly 1", "yes", "", "", nullptr, {}, "调用方的未上线提示"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // Each row starts without state.json, so a file left by an earlier row cannot leak into it.
    std::filesystem::remove(p_.teamPath("state.json"));
    if (row.state_content) {
      ASSERT_FALSE(base::WriteFile(p_.teamPath("state.json"), row.state_content));
    } else if (!row.state_socket.empty() || !row.state_workspace.empty()) {
      bind(row.state_socket, row.state_workspace);
    }
    tavro_env_ = row.tavro_env;
    fake_->SetServer(row.server);

    base::Result<tavro::Server> srv = tavroContext(base::Background(), p_, env_, kCallersError);
    if (row.want_err.empty()) {
      ASSERT_TRUE(srv) << srv.error().Text();
      EXPECT_EQ(srv->Socket, socket);
      EXPECT_TRUE(srv->Running);
    } else {
      ASSERT_FALSE(srv);
      // "*" accepts any error; it is used for the broken state, whose parse message is not fixed
      // here.
      if (row.want_err != "*") {
        EXPECT_EQ(srv.error().Text(), row.want_err);
      }
      // For the not-online rows, the very error passed in must come back.
      if (row.want_err == "调用方的未上线提示") {
        EXPECT_EQ(srv.error(), kCallersError);
      }
    }
  }
}

TEST_F(TavroContextTest, NeverOnlineOutsideAsksNothingOfTheServer) {
  // Clearing the call log first shows that the never-online outside case returns before asking the
  // server anything.
  fake_->ClearCalls();
  base::Result<tavro::Server> srv = tavroContext(base::Background(), p_, env_, ErrOutsideTavroUp);
  ASSERT_FALSE(srv);
  EXPECT_EQ(srv.error(), ErrOutsideTavroUp);
  EXPECT_TRUE(fake_->Calls().empty());
}

TEST_F(TavroContextTest, HandsBackTheStateItRead) {
  const std::string socket = "/tmp/tavro-fake.sock";
  bind(socket, "ws-1");
  std::optional<State> read;
  ASSERT_TRUE(tavroContext(base::Background(), p_, env_, ErrOutsideTavroUp, &read));
  ASSERT_TRUE(read);
  EXPECT_EQ(read->Tavro, socket);
  EXPECT_EQ(read->Workspace, "ws-1");

  // Inside the server the state is not read, so nothing comes back.
  tavro_env_ = "1";
  // Resetting first shows that the inside path leaves `read` empty.
  read.reset();
  ASSERT_TRUE(tavroContext(base::Background(), p_, env_, ErrOutsideTavroUp, &read));
  EXPECT_FALSE(read);
}

TEST_F(TavroContextTest, ServerErrorsComeBackUnchanged) {
  tavro_env_ = "1";
  // The Fake's Server call fails with code "boom"; tavroContext passes the error on, so HasCode
  // still finds the code.
  fake_->Fail("Server", "boom", "status failed");
  base::Result<tavro::Server> srv = tavroContext(base::Background(), p_, env_, ErrOutsideTavroUp);
  ASSERT_FALSE(srv);
  EXPECT_TRUE(tavro::HasCode(srv.error(), "boom"));
}

}  // namespace
}  // namespace session
