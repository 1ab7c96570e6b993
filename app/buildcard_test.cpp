/*
 * Tests drive App through ViewHarness: settle renders, Dump returns the rendered tree as text, and
 * ClickLabel clicks an element by its label. buildingApp gives every test the same two-Member team
 * with a Working building session and no terminal. The first test walks the end button through its
 * disabled, confirming, cancelled and confirmed states. The second checks the panel's texts
 * against a golden dump, the failed-end band, and closing.
 */
#include <memory>
#include <string>

#include <gtest/gtest.h>

#include "app/app.h"
#include "app/apptest/view.h"

namespace app {
namespace {

// A fixed clock keeps any time-derived text in the dumps the same on every run.
const base::Time kNow = base::Time::FromUnix(1792603800, 0, 8 * 3600);

// A team of two with a team-building session whose agent works; its server
// told no terminal.
std::shared_ptr<App> buildingApp() {
  model::Team t{.Project = "demo", .Dir = "/work/demo", .Workspace = "ws-1"};
  t.Members = {{.ID = "lead", .Name = "协调", .Agent = "claude", .Status = model::Status::Idle},
               {.ID = "coder", .Name = "开发", .Parent = "lead", .Agent = "codex", .Status = model::Status::Idle}};
  // Working status makes the end button ask before ending. No Terminal is set, so the panel shows
  // the unattached message and no reconnect.
  t.Building = model::Member{.ID = std::string(model::kBuilding),
                             .Name = std::string(model::kBuilding),
                             .Agent = "claude",
                             .Tab = "建 Team",
                             .Status = model::Status::Working,
                             .Activity = "读 README 和 docs",
                             .Screen = {"● 我先看看这个项目的结构。", "", "  Read README.md", "> 要几个 Member？"}};
  std::shared_ptr<App> a = newApp(std::move(t), "");
  a->now = [] { return kNow; };
  // The canvas unmoved: the cards are where the dump says.
  a->refit = false;
  return a;
}

// Counts occurrences of `what` in s, restarting one byte after each match, so overlapping matches
// are counted too.
size_t count(const std::string& s, std::string_view what) {
  size_t n = 0;
  for (size_t at = s.find(what); at != std::string::npos; at = s.find(what, at + 1)) ++n;
  return n;
}

TEST(BuildingCard, EndingAsksWhileWorking) {
  apptest::ViewHarness h(buildingApp());
  App& a = h.app();
  h.settle();
  std::string d = h.Dump();
  // The quotes match the card's exact label rather than the longer labels that contain the same
  // words.
  EXPECT_NE(d.find("\"建 Team 会话\""), std::string::npos) << d;
  EXPECT_NE(d.find("建 Team 会话 · claude"), std::string::npos);
  EXPECT_NE(d.find("读 README 和 docs"), std::string::npos) << "the activity is the card's line";

  // While an end call runs the button does nothing.
  a.ending = true;
  h.settle();
  ASSERT_TRUE(h.ClickLabel("结束建 Team 会话"));
  EXPECT_FALSE(a.endingBuild);
  a.ending = false;
  h.settle();

  ASSERT_TRUE(h.ClickLabel("结束建 Team 会话"));
  EXPECT_TRUE(a.endingBuild) << "the agent works: the end is confirmed first";
  d = h.Dump();
  EXPECT_NE(d.find("它还在工作，仍然结束？"), std::string::npos) << d;
  EXPECT_NE(d.find("确认结束建 Team 会话"), std::string::npos);
  EXPECT_EQ(d.find("建 Team 会话 · claude"), std::string::npos) << "the agent line gives way";
  ASSERT_TRUE(h.ClickLabel("取消"));
  EXPECT_FALSE(a.endingBuild);

  // Without a live link, confirming ends nothing but closes the question.
  ASSERT_TRUE(h.ClickLabel("结束建 Team 会话"));
  ASSERT_TRUE(h.ClickLabel("确认结束建 Team 会话"));
  EXPECT_FALSE(a.endingBuild);
  EXPECT_FALSE(a.ending);
}

TEST(BuildingPanel, ShowsTheSessionAndAFailedEnd) {
  apptest::ViewHarness h(buildingApp());
  App& a = h.app();
  h.settle();
  ASSERT_TRUE(h.ClickLabel("建 Team 会话"));
  EXPECT_EQ(a.selected, model::kBuilding);
  std::string d = h.Dump();
  for (const char* text : {"连不上建 Team 会话", "Tavro 没有告知它的终端", "在这里和它对话 · 关闭面板即断开",
                           "分析这个 Project，和你商定 Team，你同意后写入 Team 配置并让它上线；Team 上线后点「结束」"}) {
    EXPECT_NE(d.find(text), std::string::npos) << text << "\n" << d;
  }
  EXPECT_EQ(d.find("重新连接"), std::string::npos) << "nothing to reconnect to";
  // Counting the quoted label counts elements labelled exactly that; only the panel header's
  // button should remain.
  EXPECT_EQ(count(d, "\"结束建 Team 会话\""), 1u) << "the selected card has no end control; the header has it";
  // VELK_UPDATE_GOLDENS=1 rewrites the dump.
  const base::Error err = h.GoldenText("building-panel");
  EXPECT_FALSE(err) << err.Text();

  a.notice = "关不掉建 Team 的 Tab";
  a.failed = true;
  h.settle();
  d = h.Dump();
  const size_t band = d.find("没有结束");
  ASSERT_NE(band, std::string::npos) << d;
  EXPECT_NE(d.find("关不掉建 Team 的 Tab", band), std::string::npos);

  // Closing the panel clears the selection.
  ASSERT_TRUE(h.ClickLabel("关闭"));
  EXPECT_TRUE(a.selected.empty());
}

}  // namespace
}  // namespace app
