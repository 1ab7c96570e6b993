// Attached Member terminals: the attach command line, and attachments over
// real pseudo-terminals running the fake tavro client (fake-tavro terminal
// attach) against a state file the test scripts.
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <system_error>
#include <thread>
#include <vector>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/apptest/view.h"
#include "app/model/model.h"
#include "base/file.h"
#include "base/strings.h"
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

// A harness whose terminals run on the emulator stand-in.
const apptest::ViewHarness::Options kStandin{.Terminals = apptest::Library::Standin};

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
    if (!bin || velk::vt::vttest::StandinPath().empty()) {
      GTEST_SKIP() << "run through CTest, which sets VELK_TEST_BINARY_DIR";
    }
    const base::Error loaded = apptest::UseStandin();
    ASSERT_FALSE(loaded) << loaded.Text();
    dir_ = ::testing::TempDir() + "attach_XXXXXX";
    ASSERT_NE(::mkdtemp(dir_.data()), nullptr);
    state_ = dir_ + "/state.json";
    tool_ = dir_ + "/tavro";
    ASSERT_TRUE(base::WriteFile(tool_, fmt::format("#!/bin/sh\nTAVRO_FAKE_STATE='{}' TAVRO_FAKE_LOG='{}/log' exec '{}/internal/tavro/tavrotest/fake-tavro' \"$@\"\n",
                                                   state_, dir_, bin))
                    .ok());
    std::filesystem::permissions(tool_, std::filesystem::perms::owner_all);
    edit([](tavro::tavrotest::State& s) {
      // The third pane is the team-building session's.
      for (int i = 1; i <= 3; ++i) {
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
    // Closing hangs the attach clients up and waits for none of them: one
    // still ending writes its last state into the folder (a lingering one
    // is killed seconds later), so the folder goes once they are done.
    if (!dir_.empty()) {
      std::error_code err;
      EXPECT_TRUE(waitFor([&] {
        std::filesystem::remove_all(dir_, err);
        return !err;
      })) << dir_ << ": " << err.message();
    }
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

  // The team-building session, in the third pane, working.
  void building() {
    a_->team.Building = model::Member{.ID = std::string(model::kBuilding),
                                      .Name = std::string(model::kBuilding),
                                      .Agent = "claude",
                                      .Tab = "建 Team",
                                      .Terminal = "term-3",
                                      .Status = model::Status::Working,
                                      .Activity = "读 README 和 docs",
                                      .Screen = {"● 我先看看这个项目的结构。", "> 要几个 Member？"}};
    // The canvas unmoved: the pictures do not depend on a glide.
    a_->refit = false;
  }
  // The canvas back at its origin and scale, where the dump's bounds of a
  // card are where it is drawn, so that clicking them hits the card.
  void unmoved() {
    a_->panX = a_->panY = 0;
    a_->zoom = 1;
    a_->refit = a_->glide = false;
    a_->focus.clear();
  }
  std::string log() {
    const base::Result<std::string> l = base::ReadFile(dir_ + "/log");
    return l ? *l : std::string();
  }

  std::string dir_, state_, tool_;
  std::shared_ptr<App> a_;
};

// Frames keep one attachment and one client while the terminal stays; the
// client draws the pane and redraws it; typed lines reach the agent; a new
// terminal ID starts a new attachment and hangs the old client up.
TEST_F(AttachTest, FollowsThePanel) {
  apptest::ViewHarness h(a_, kStandin);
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

// The client keeps its terminal raw, as a multiplexer's client does: Ctrl+C
// interrupts the pane's agent (its turn stops, the typed text goes, its
// screen says so) and not the client, which goes on taking lines edited
// with Backspace and Ctrl+U.
TEST_F(AttachTest, CtrlCInterruptsTheAgentNotTheClient) {
  edit([](tavro::tavrotest::State& s) { s.Agents[1].Status = "working"; });
  apptest::ViewHarness h(a_, kStandin);
  App& a = h.app();
  a.selected = "dev";
  h.settle();
  ASSERT_TRUE(a.attached && a.attached->term) << (a.attached ? a.attached->detail : "none");
  ASSERT_TRUE(waitFor([&] { return a.attached->term->Text().find("屏幕 2 第一行") != std::string::npos; }))
      << a.attached->term->Text();
  const int64_t pid = holder(2);
  ASSERT_NE(pid, 0);

  a.attached->term->Send("半句话\x03");
  EXPECT_TRUE(waitFor([&] {
    const tavro::tavrotest::State s = read();
    return s.Agents[1].Keys == Strings{"C-c"} && s.Agents[1].Status == "idle" &&
           s.Panes[1].Screen.back() == tavro::tavrotest::kInterrupted;
  })) << "keys " << base::Join(read().Agents[1].Keys, ",") << ", status " << read().Agents[1].Status;
  EXPECT_TRUE(waitFor([&] { return a.attached->term->Text().find(tavro::tavrotest::kInterrupted) != std::string::npos; }))
      << a.attached->term->Text();

  a.attached->term->Send("ab\x15修一下\x7f\x7f改\r");
  EXPECT_TRUE(waitFor([&] {
    const tavro::tavrotest::State s = read();
    return !s.Agents[1].Prompts.empty();
  }));
  EXPECT_EQ(read().Agents[1].Prompts, Strings{"修改"}) << "the interrupted text went; Backspace and Ctrl+U edit";
  a_->receive();
  EXPECT_FALSE(a.attached->ended) << a.attached->detail;
  EXPECT_EQ(holder(2), pid);
}

// Typing in the composer while the open Member takes and returns work: the
// panel's rows above the terminal come and go, and every key stays in the
// composer; the terminal has the keys again once clicked.
TEST_F(AttachTest, ThePanelsRowsLeaveTheComposerItsKeys) {
  apptest::ViewHarness h(a_, kStandin);
  App& a = h.app();
  a.selected = "dev";
  h.settle();
  ASSERT_TRUE(a.attached && a.attached->term) << (a.attached ? a.attached->detail : "none");
  ASSERT_TRUE(h.ClickLabel("给 Orchestrator 的 Todo"));
  h.ui().Type("ab");
  ASSERT_EQ(a.draft, "ab");

  model::Member& dev = a.team.Members[1];
  struct step {
    const char* name;
    std::function<void()> change;
    const char* typed;
  } steps[] = {
      {"a task and an activity come",
       [&] {
         dev.Task = "T7";
         dev.Headline = "修登录";
         dev.Source = "lead";
         dev.Activity = "读代码";
       },
       "cd"},
      {"the task goes back",
       [&] {
         dev.Task.clear();
         dev.Activity.clear();
         a.team.Records.push_back(model::Record{.ID = "T7", .From = "lead", .To = "dev", .Task = "修登录"});
         a.team.Records.back().Returned = a.now();
       },
       "ef"},
  };
  std::string want = "ab";
  for (const step& s : steps) {
    SCOPED_TRACE(s.name);
    s.change();
    h.ui().Invalidate();
    h.settle();
    h.ui().Type(s.typed);
    want += s.typed;
    EXPECT_EQ(a.draft, want);
  }
  EXPECT_NE(h.Dump().find("\"打开 T7 的记录\""), std::string::npos) << "the returned task shows:\n" << h.Dump();

  ASSERT_TRUE(h.ClickLabel("Terminal Stream"));
  h.ui().Type("gh");
  EXPECT_EQ(a.draft, want) << "the clicked terminal has the keys";
}

// An exit without a "tavro:" line is retried once after the next snapshot
// while the Member is online; the retry's failure stays.
TEST_F(AttachTest, RetriesOnce) {
  edit([](tavro::tavrotest::State& s) { s.Mode = "empty-stderr"; });
  apptest::ViewHarness h(a_, kStandin);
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
  apptest::ViewHarness h(a_, kStandin);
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

// With the team still, an attach client that dies is shown at once and the
// next read's retry replaces it: each asks the window for its frame, as no
// other frame comes to show them.
TEST_F(AttachTest, EndAndRetryAskForTheirFrames) {
  // The link reads the same team each time the test lets it, on threads of
  // its own: settling waits for the App's threads only.
  Threads reader;
  Engine engine;
  engine.TakeSnapshot = [](const base::Context&, const session::Project&,
                           const session::Env&) -> base::Result<session::Snapshot> {
    session::Snapshot s;
    s.Config.Project = "demo";
    s.Config.Members = {team::Member{.ID = "lead", .Name = "项目协调", .Agent = "claude"},
                        team::Member{.ID = "dev", .Name = "开发", .Parent = "lead", .Agent = "claude"}};
    s.Workspace = "ws-1";
    for (const team::Member& m : s.Config.Members) {
      s.Members.push_back({.ID = m.ID, .Name = m.Name, .Kind = "claude", .Status = "idle", .InConfig = true});
    }
    s.Sessions["lead"] = session::Seen{.Terminal = "term-1"};
    s.Sessions["dev"] = session::Seen{.Terminal = "term-2"};
    return s;
  };
  apptest::ReadGate gate;
  a_->live = newLive(session::Project{.Dir = dir_, .ID = "x"}, session::Env{}, engine, reader);
  a_->live->bin = tool_;
  a_->live->pause = gate.Pause();
  // However the test ends, the reading thread ends before what it uses.
  struct Join {
    std::shared_ptr<App> a;
    Threads reader;
    ~Join() {
      a->close();
      reader.waitIdle();
    }
  } join{a_, reader};
  {
    apptest::ViewHarness h(a_, kStandin);
    App& a = h.app();
    a.loaded = false;
    h.start();
    ASSERT_TRUE(gate.Reads(1));
    h.settleAsked();
    ASSERT_TRUE(a.loaded);
    a.selected = "dev";
    h.settle();
    ASSERT_TRUE(a.attached && a.attached->term) << (a.attached ? a.attached->detail : "none");
    const int n = a.attached->n;
    ASSERT_TRUE(waitFor([&] { return holder(2) != 0; }));
    ASSERT_TRUE(waitFor([&] {
      h.settleAsked();
      return h.Dump().find("\"连不上 Terminal Stream\"") == std::string::npos;
    }));

    ::kill(static_cast<pid_t>(holder(2)), SIGKILL);
    EXPECT_TRUE(waitFor([&] {
      h.settleAsked();
      return h.Dump().find("\"连不上 Terminal Stream\"") != std::string::npos;
    })) << "the end is shown\n"
        << h.Dump();
    EXPECT_NE(h.Dump().find(" · 下一次刷新时自动重试"), std::string::npos) << h.Dump();

    gate.Allow();
    ASSERT_TRUE(gate.Reads(2));
    EXPECT_TRUE(waitFor([&] {
      h.settleAsked();
      return a.attached && a.attached->n == n + 1 &&
             h.Dump().find("\"连不上 Terminal Stream\"") == std::string::npos;
    })) << "the retry is shown\n"
        << h.Dump();
    EXPECT_TRUE(a.attached && a.attached->retried);
    EXPECT_TRUE(waitFor([&] { return holder(2) != 0; })) << "the retry holds the terminal";
  }
}

// A new look restyles the attached terminal and the Members' own terminals,
// once.
TEST_F(AttachTest, Restyles) {
  apptest::ViewHarness h(a_, kStandin);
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

// The team-building panel attaches to the session's terminal: the client
// draws the pane, the element has the keyboard when first shown (typed
// lines reach the building agent), frames keep the one client, and a
// terminal focus asked for is taken and cleared. Regenerate the picture
// with VELK_UPDATE_GOLDENS=1.
TEST_F(AttachTest, BuildingPanelTalks) {
  building();
  apptest::ViewHarness h(a_, kStandin);
  App& a = h.app();
  h.settle();
  ASSERT_TRUE(h.ClickLabel("建 Team 会话"));
  ASSERT_EQ(a.selected, model::kBuilding);
  h.settle();
  ASSERT_TRUE(a.attached && a.attached->term) << (a.attached ? a.attached->detail : "none");
  EXPECT_EQ(a.attached->member, model::kBuilding);
  ASSERT_TRUE(waitFor([&] { return holder(3) != 0; }));
  const int64_t pid = holder(3);
  ASSERT_TRUE(waitFor([&] { return a.attached->term->Text().find("屏幕 3 第一行") != std::string::npos; }))
      << a.attached->term->Text();
  h.settle();
  const std::string dump = h.Dump();
  EXPECT_NE(dump.find("\"建 Team 会话的终端\""), std::string::npos) << dump;
  EXPECT_EQ(dump.find("没有连接建 Team 会话"), std::string::npos) << dump;

  h.ui().Type("先要三个 Member");
  h.ui().Key(velk::ui::KeyEnter);
  EXPECT_TRUE(waitFor([&] {
    const tavro::tavrotest::State s = read();
    return !s.Agents[2].Prompts.empty() && s.Agents[2].Prompts.back() == "先要三个 Member";
  })) << "typing goes to the building agent";

  const int n = a.attached->n;
  a.focusTerm = true;
  h.settle();
  EXPECT_FALSE(a.focusTerm) << "the terminal took the focus asked for";
  EXPECT_EQ(a.attached->n, n);
  EXPECT_EQ(holder(3), pid) << "one client across frames";

  edit([](tavro::tavrotest::State& s) { s.Panes[2].Screen = {"● 建议三个 Member：协调、开发、测试", "> "}; });
  ASSERT_TRUE(waitFor([&] { return a.attached->term->Text().find("建议三个") != std::string::npos; }));
  h.settle();
  const base::Error err = h.Golden("building-panel-attached");
  EXPECT_FALSE(err) << err.Text();
}

// Each way the building session's attachment ends is shown with its reason
// under "没有连接建 Team 会话"; "重新连接" is offered unless the tab closed,
// and takes the terminal over only from a client that already held it.
// Regenerate the pictures with VELK_UPDATE_GOLDENS=1.
TEST_F(AttachTest, BuildingPanelEnds) {
  building();
  apptest::ViewHarness h(a_, kStandin);
  App& a = h.app();
  struct Row {
    const char* name;
    std::function<void()> before;  // before the panel opens
    std::function<void()> after;   // once the client holds the terminal; null: it never does
    std::string_view reason;
    bool button;
    bool takeover;
    const char* golden;
  };
  const Row rows[] = {
      {"another client holds the terminal",
       [this] { edit([](tavro::tavrotest::State& s) { s.Panes[2].Attached = ::getpid(); }); }, nullptr,
       "另一个客户端正在控制这个终端", true, true, "building-panel-held"},
      {"another client takes it over", nullptr,
       [this] { edit([](tavro::tavrotest::State& s) { s.Panes[2].Attached = ::getpid(); }); },
       "另一个客户端改由它控制这个终端", true, false, nullptr},
      {"the client is hung up elsewhere", nullptr,
       [this] { ::kill(static_cast<pid_t>(holder(3)), SIGHUP); }, "已断开", true, false, nullptr},
      {"the tab closes", nullptr,
       [this] { edit([](tavro::tavrotest::State& s) { s.Panes.pop_back(); }); }, "它的 Tab 已经关闭",
       false, false, "building-panel-tab-closed"},
      {"the client leaves no reason",
       [this] { edit([](tavro::tavrotest::State& s) { s.Mode = "empty-stderr"; }); }, nullptr,
       "tavro terminal attach 退出（退出码 1）", true, false, nullptr},
      {"the terminal cannot start",
       [this] {
         a_->startTerminal = [](velk::terminal::Options) -> base::Result<std::shared_ptr<velk::terminal::Terminal>> {
           return std::unexpected(base::Error::New("terminal: 找不到 libghostty-vt"));
         };
       },
       nullptr, "terminal: 找不到 libghostty-vt", true, false, nullptr},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    a.closePanel();
    a.startTerminal = nullptr;
    edit([](tavro::tavrotest::State& s) {
      s.Mode.clear();
      if (s.Panes.size() < 3) {
        tavro::tavrotest::PaneState p;
        p.ID = "pane-3";
        p.Terminal = "term-3";
        p.Screen = {"屏幕 3 第一行", "❯ 等待输入"};
        s.Panes.push_back(p);
      }
      s.Panes[2].Attached = 0;
    });
    if (r.before) r.before();
    unmoved();
    h.settle();
    ASSERT_TRUE(h.ClickLabel("建 Team 会话"));
    ASSERT_EQ(a.selected, model::kBuilding);
    if (r.after) {
      ASSERT_TRUE(a.attached && a.attached->term) << (a.attached ? a.attached->detail : "none");
      ASSERT_TRUE(waitFor([&] { return holder(3) != 0; }));
      r.after();
    }
    if (a.attached->term) {
      ASSERT_TRUE(ended());
    }
    h.settle();
    std::string d = h.Dump();
    EXPECT_NE(d.find("\"没有连接建 Team 会话\""), std::string::npos) << d;
    EXPECT_NE(d.find(fmt::format("\"{}\"", r.reason)), std::string::npos) << d;
    EXPECT_EQ(d.find("建 Team 会话的终端"), std::string::npos) << d;
    EXPECT_NE(d.find("\"> 要几个 Member？\""), std::string::npos) << "the last screen lines\n" << d;
    if (r.golden) {
      const base::Error err = h.Golden(r.golden);
      EXPECT_FALSE(err) << err.Text();
    }
    if (!r.button) {
      EXPECT_EQ(d.find("重新连接"), std::string::npos) << d;
      continue;
    }
    // Again, now that nothing stands in the way.
    a.startTerminal = nullptr;
    edit([takeover = r.takeover](tavro::tavrotest::State& s) {
      s.Mode.clear();
      if (!takeover) s.Panes[2].Attached = 0;
    });
    ASSERT_TRUE(base::WriteFile(dir_ + "/log", "").ok());
    const int n = a.attached->n;
    ASSERT_TRUE(h.ClickLabel("重新连接"));
    ASSERT_TRUE(a.attached);
    EXPECT_EQ(a.attached->n, n + 1);
    EXPECT_FALSE(a.attached->ended) << a.attached->detail;
    EXPECT_TRUE(waitFor([&] { return holder(3) != 0 && holder(3) != ::getpid(); }));
    const std::string want = r.takeover ? "[\"terminal\",\"attach\",\"term-3\",\"--takeover\"]"
                                        : "[\"terminal\",\"attach\",\"term-3\"]";
    EXPECT_NE(log().find(want), std::string::npos) << log();
  }
}

// The building panel lets its client go when the server stops telling its
// terminal, when another card is selected (before any panel is built), and
// when the session ends.
TEST_F(AttachTest, BuildingPanelDetaches) {
  building();
  apptest::ViewHarness h(a_, kStandin);
  App& a = h.app();
  a.engine.EndBuilding = [](const base::Context&, const session::Project&, const session::Env&) {
    return base::Error();
  };
  const auto open = [&] {
    a.closePanel();
    unmoved();
    h.settle();
    ASSERT_TRUE(h.ClickLabel("建 Team 会话"));
    ASSERT_TRUE(a.attached && a.attached->term) << (a.attached ? a.attached->detail : "none");
    ASSERT_TRUE(waitFor([&] { return holder(3) != 0; }));
  };

  open();
  a.team.Building->Terminal.clear();
  h.settle();
  std::string d = h.Dump();
  EXPECT_NE(d.find("\"连不上建 Team 会话\""), std::string::npos) << d;
  EXPECT_NE(d.find("\"Tavro 没有告知它的终端\""), std::string::npos) << d;
  EXPECT_EQ(d.find("重新连接"), std::string::npos) << d;
  EXPECT_FALSE(a.attached);
  EXPECT_TRUE(waitFor([&] { return holder(3) == 0; })) << "no terminal told: the client is let go";
  a.team.Building->Terminal = "term-3";

  // From the building card to a Member's and back.
  open();
  a.open("dev");
  EXPECT_FALSE(a.attached) << "selecting another card detaches first";
  EXPECT_TRUE(waitFor([&] { return holder(3) == 0; }));
  h.settle();
  ASSERT_TRUE(waitFor([&] { return holder(2) != 0; }));
  a.team.Building->Terminal.clear();
  unmoved();
  h.settle();
  ASSERT_TRUE(h.ClickLabel("建 Team 会话"));
  EXPECT_FALSE(a.attached);
  EXPECT_TRUE(waitFor([&] { return holder(2) == 0; })) << "the Member's client does not linger behind the card";
  a.team.Building->Terminal = "term-3";

  // Ending the session, confirmed while its agent works.
  open();
  ASSERT_TRUE(h.ClickLabel("结束建 Team 会话"));
  ASSERT_TRUE(h.ClickLabel("确认结束建 Team 会话"));
  h.settle();
  EXPECT_FALSE(a.team.Building);
  EXPECT_TRUE(a.selected.empty());
  EXPECT_FALSE(a.attached);
  EXPECT_TRUE(waitFor([&] { return holder(3) == 0; })) << "the ended session's client is let go";
}

}  // namespace
}  // namespace app
