// Attached Member terminals: the attach command line, and attachments over
// real pseudo-terminals running the fake tavro client (fake-tavro terminal
// attach) against a state file the test scripts.
#include <gtest/gtest.h>

#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/apptest/view.h"
#include "app/model/model.h"
#include "base/file.h"
#include "internal/tavro/tavrotest/statefile.h"
#include "velk/plugins/terminal/internal/vt/vttest/vttest.h"
#include "velk/plugins/terminal/terminal.h"
#include "velk/plugins/terminal/theme.h"

namespace app {
namespace {

using Strings = std::vector<std::string>;

TEST(AttachCommand, Lines) {
  struct Row {
    const char* name;
    std::vector<std::string_view> env;
    std::string_view socket;
    bool takeover;
    Strings want;
  };
  const Row rows[] = {
      {"tavro variables unset in environment order, socket known",
       {"HOME=/h", "TAVRO_PANE_ID=p-1", "PATH=/bin", "TAVRO_ENV=x=y"},
       "/tmp/t.sock",
       false,
       {"/usr/bin/env", "-u", "TAVRO_PANE_ID", "-u", "TAVRO_ENV", "TAVRO_SOCKET_PATH=/tmp/t.sock", "/opt/tavro",
        "terminal", "attach", "term-7"}},
      {"no socket, no variables", {"HOME=/h", "XTAVRO_A=1"}, "", false,
       {"/usr/bin/env", "/opt/tavro", "terminal", "attach", "term-7"}},
      {"takeover", {"TAVRO_="}, "", true,
       {"/usr/bin/env", "-u", "TAVRO_", "/opt/tavro", "terminal", "attach", "term-7", "--takeover"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(attachCommandIn(r.env, "/opt/tavro", r.socket, "term-7", r.takeover), r.want);
  }
  // The process's own environment.
  ::setenv("TAVRO_ATTACH_TEST", "1", 1);
  const Strings got = attachCommand("tavro", "", "t", false);
  ::unsetenv("TAVRO_ATTACH_TEST");
  EXPECT_NE(std::find(got.begin(), got.end(), "TAVRO_ATTACH_TEST"), got.end());
}

// Waits (in real time: the other side is another process) until `done`.
bool waitFor(const std::function<bool()>& done) {
  for (int i = 0; i < 2000; ++i) {
    if (done()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return done();
}

// A team of two online Members whose panes live in a fake-tavro state file;
// the App's tool is a script that runs fake-tavro on that file (the attach
// command unsets every TAVRO_ variable).
class AttachTest : public ::testing::Test {
 protected:
  void SetUp() override {
    const char* bin = std::getenv("VELK_TEST_BINARY_DIR");
    standin_ = velk::vt::vttest::StandinPath();
    if (!bin || standin_.empty()) GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    ::setenv("VELK_GHOSTTY_VT", standin_.c_str(), 1);
    dir_ = ::testing::TempDir() + "attach_XXXXXX";
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    state_ = dir_ + "/state.json";
    tool_ = dir_ + "/tavro";
    ASSERT_TRUE(base::WriteFile(tool_, fmt::format("#!/bin/sh\nTAVRO_FAKE_STATE='{}' TAVRO_FAKE_LOG='{}/log' exec '{}/internal/tavro/tavrotest/fake-tavro' \"$@\"\n",
                                                   state_, dir_, bin))
                    .ok());
    std::filesystem::permissions(tool_, std::filesystem::perms::owner_all);
    edit([](tavro::tavrotest::State& s) {
      for (int i = 1; i <= 2; ++i) {
        tavro::tavrotest::PaneState p;
        p.ID = fmt::format("pane-{}", i);
        p.Terminal = fmt::format("term-{}", i);
        p.Screen = {fmt::format("屏幕 {} 第一行", i), "❯ 等待输入"};
        s.Panes.push_back(p);
        tavro::tavrotest::AgentState a;
        a.Name = fmt::format("agent-{}", i);
        a.Kind = "claude";
        a.Pane = p.ID;
        s.Agents.push_back(a);
      }
    });

    model::Team t;
    t.Project = "demo";
    t.Dir = dir_;
    t.Workspace = "ws-1";
    model::Member lead;
    lead.ID = "lead";
    lead.Name = "项目协调";
    lead.Status = model::Status::Idle;
    lead.Terminal = "term-1";
    model::Member dev = lead;
    dev.ID = "dev";
    dev.Name = "开发";
    dev.Parent = "lead";
    dev.Terminal = "term-2";
    t.Members = {lead, dev};
    a_ = newApp(t, "");
    a_->live = newLive(session::Project{.Dir = dir_, .ID = "x"}, session::Env{}, Engine{}, a_->threads);
    a_->live->bin = tool_;
    a_->loaded = true;
  }
  void TearDown() override {
    if (a_) a_->close();
    if (!dir_.empty()) std::filesystem::remove_all(dir_);
    ::unsetenv("VELK_GHOSTTY_VT");
  }

  void edit(const std::function<void(tavro::tavrotest::State&)>& f) {
    base::Result<tavro::tavrotest::StateFile> file = tavro::tavrotest::StateFile::Open(state_);
    ASSERT_TRUE(file.has_value());
    f(file->state());
    ASSERT_TRUE(file->Save().ok());
    file->Unlock();
  }
  tavro::tavrotest::State read() {
    base::Result<tavro::tavrotest::StateFile> file = tavro::tavrotest::StateFile::Open(state_);
    if (!file) return {};
    tavro::tavrotest::State s = file->state();
    file->Unlock();
    return s;
  }
  int64_t holder(int pane) { return read().Panes.at(static_cast<size_t>(pane - 1)).Attached; }
  // Runs what the link brought until the attachment ended.
  bool ended() {
    return waitFor([&] {
      a_->receive();
      return a_->attached && a_->attached->ended;
    });
  }

  std::string standin_, dir_, state_, tool_;
  std::shared_ptr<App> a_;
};

// Frames keep one attachment and one client while the terminal stays; the
// client draws the pane and redraws it; typed lines reach the agent; a new
// terminal ID starts a new attachment and hangs the old client up.
TEST_F(AttachTest, FollowsThePanel) {
  apptest::ViewHarness h(a_);
  App& a = h.app();
  a.selected = "dev";
  h.settle();
  ASSERT_TRUE(a.attached && a.attached->term) << (a.attached ? a.attached->detail : "none");
  const int n = a.attached->n;
  ASSERT_TRUE(waitFor([&] { return holder(2) != 0; }));
  const int64_t pid = holder(2);
  ASSERT_TRUE(waitFor([&] { return a.attached->term->Text().find("屏幕 2 第一行") != std::string::npos; }))
      << a.attached->term->Text();
  for (int i = 0; i < 3; ++i) {
    h.ui().Invalidate();
    h.ui().Frame();
  }
  EXPECT_EQ(a.attached->n, n);
  EXPECT_EQ(holder(2), pid);

  edit([](tavro::tavrotest::State& s) { s.Panes[1].Screen = {"重画之后"}; });
  EXPECT_TRUE(waitFor([&] { return a.attached->term->Text().find("重画之后") != std::string::npos; }))
      << a.attached->term->Text();
  a.attached->term->Send("修一下登录\r");
  EXPECT_TRUE(waitFor([&] {
    const tavro::tavrotest::State s = read();
    return !s.Agents[1].Prompts.empty() && s.Agents[1].Prompts.back() == "修一下登录";
  }));

  std::vector<model::Member>& members = a.team.Members;
  members[1].Terminal = "term-1";
  h.settle();
  ASSERT_TRUE(a.attached);
  EXPECT_EQ(a.attached->n, n + 1);
  EXPECT_EQ(a.attached->terminal, "term-1");
  EXPECT_TRUE(waitFor([&] { return holder(2) == 0; })) << "the replaced client was hung up and let go";
  EXPECT_TRUE(waitFor([&] { return holder(1) != 0; }));

  a.closePanel();
  EXPECT_FALSE(a.attached);
  EXPECT_TRUE(waitFor([&] { return holder(1) == 0; })) << "closing the panel detaches";
}

// An exit without a "tavro:" line is retried once after the next snapshot
// while the Member is online; the retry's failure stays.
TEST_F(AttachTest, RetriesOnce) {
  edit([](tavro::tavrotest::State& s) { s.Mode = "empty-stderr"; });
  apptest::ViewHarness h(a_);
  App& a = h.app();
  a.selected = "dev";
  h.settle();
  ASSERT_TRUE(ended());
  EXPECT_EQ(a.attached->end, tavro::AttachEnd::Other);
  EXPECT_EQ(a.attached->detail, "tavro terminal attach 退出（退出码 1）");
  h.settle();
  EXPECT_NE(h.Dump().find("tavro terminal attach 退出（退出码 1） · 下一次刷新时自动重试"), std::string::npos)
      << h.Dump();

  // Offline, nothing is retried.
  a.team.Members[1].Status = model::Status::Offline;
  a.retry();
  EXPECT_EQ(a.attached->n, 1);
  a.team.Members[1].Status = model::Status::Idle;
  a.retry();
  ASSERT_EQ(a.attached->n, 2);
  EXPECT_TRUE(a.attached->retried);
  ASSERT_TRUE(ended());
  a.retry();
  EXPECT_EQ(a.attached->n, 2) << "a failed retry stays";
  h.settle();
  const std::string dump = h.Dump();
  EXPECT_NE(dump.find("\"tavro terminal attach 退出（退出码 1）\""), std::string::npos) << dump;
  EXPECT_NE(dump.find("重新连接"), std::string::npos) << dump;
}

// A terminal held by another client ends "already attached" and is not
// retried; taking over adds "--takeover". A late end of a replaced
// attachment is ignored; the client replaced by a takeover and a closed pane
// end as such.
TEST_F(AttachTest, Ends) {
  edit([](tavro::tavrotest::State& s) { s.Panes[1].Attached = ::getpid(); });
  apptest::ViewHarness h(a_);
  App& a = h.app();
  a.selected = "dev";
  h.settle();
  ASSERT_TRUE(ended());
  EXPECT_EQ(a.attached->end, tavro::AttachEnd::AlreadyAttached) << a.attached->detail;
  a.retry();
  EXPECT_EQ(a.attached->n, 1);
  h.settle();
  EXPECT_NE(h.Dump().find("另一个客户端正在控制这个终端"), std::string::npos);
  ASSERT_TRUE(h.ClickLabel("改由这里控制"));
  h.settle();
  ASSERT_EQ(a.attached->n, 2);
  EXPECT_TRUE(waitFor([&] { return holder(2) != 0 && holder(2) != ::getpid(); }));
  const base::Result<std::string> log = base::ReadFile(dir_ + "/log");
  ASSERT_TRUE(log.has_value());
  EXPECT_NE(log->find("[\"terminal\",\"attach\",\"term-2\",\"--takeover\"]"), std::string::npos) << *log;

  // Another client takes over.
  std::shared_ptr<Attachment> first = a.attached;
  edit([](tavro::tavrotest::State& s) { s.Panes[1].Attached = ::getpid(); });
  ASSERT_TRUE(ended());
  EXPECT_EQ(a.attached->end, tavro::AttachEnd::TakenOver) << a.attached->detail;
  EXPECT_TRUE(a.attached->closed);

  // The pane closes under a running attachment.
  edit([](tavro::tavrotest::State& s) { s.Panes[1].Attached = 0; });
  a.connect(a.team.Members[1], false, false);
  ASSERT_TRUE(waitFor([&] { return holder(2) != 0; }));
  std::shared_ptr<Attachment> replaced = a.attached;
  edit([](tavro::tavrotest::State& s) { s.Panes.erase(s.Panes.begin() + 1); });
  ASSERT_TRUE(ended());
  EXPECT_EQ(a.attached->end, tavro::AttachEnd::Ended) << a.attached->detail;

  // A late end of an attachment that was replaced changes nothing.
  a.connect(a.team.Members[0], false, false);
  Attachment& now = *a.attached;
  a.ended(*replaced, 0);
  a.ended(*first, 1);
  EXPECT_EQ(a.attached.get(), &now);
  EXPECT_FALSE(now.ended);
}

// A new look restyles the attached terminal and the Members' own terminals,
// once.
TEST_F(AttachTest, Restyles) {
  apptest::ViewHarness h(a_);
  App& a = h.app();
  base::Result<std::shared_ptr<velk::terminal::Terminal>> own = velk::terminal::New({.Command = {"/bin/cat"}});
  ASSERT_TRUE(own.has_value()) << own.error().Text();
  a.terms.push_back(*own);
  a.selected = "dev";
  h.settle();
  ASSERT_TRUE(a.attached && a.attached->term);
  std::vector<velk::terminal::Terminal*> seen;
  std::vector<std::string> themes;
  a.restyle = [&](velk::terminal::Terminal* t, const velk::terminal::Theme&, const velk::terminal::Font& f) {
    seen.push_back(t);
    themes.push_back(f.Family);
  };
  look::Settings s = a.set;
  s.Theme = "纸本";
  s.ThemeDark = "纸本·夜";
  a.set = s;
  h.settle();
  h.ui().Invalidate();
  h.ui().Frame();
  const std::vector<velk::terminal::Terminal*> want = {own->get(), a.attached->term.get()};
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace app
