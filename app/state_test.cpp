/*
 * Tests App state helpers over the preview team: underway() reports the first pending operation by
 * a fixed precedence, nameOf resolves IDs through the building card, the Members and the pending
 * proposal, open() keeps one panel at a time and toggles selection, and a Window swaps in the App
 * queued as next. Each row and test builds a fresh App through sample(), so no flag set by one
 * case leaks into another.
 */
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/app.h"

namespace app {
namespace {

// A fixed instant, so the preview data and every clock text derived from it are the same on each
// run.
const base::Time kNow = base::Time::FromUnix(1792603800, 0, 8 * 3600);

std::shared_ptr<App> sample() { return newApp(model::PreviewTeam("/work/demo", kNow), ""); }

TEST(UnderwayTest, FirstMatchWins) {
  struct Row {
    const char* name;
    std::function<void(App&)> set;
    std::string want;
  };
  // Rows pair a setup with the expected text; several set more than one flag to show which
  // operation outranks the others, for example a reply not yet done beats both sending and
  // summoning.
  const std::vector<Row> rows = {
      {"nothing", [](App&) {}, ""},
      {"finished reply", [](App& a) { a.reply = Reply{.proposal = {.ID = "P3"}, .done = true}; }, ""},
      {"reply first of all",
       [](App& a) {
         a.reply = Reply{.proposal = {.ID = "P3"}};
         a.sending = true;
         a.summoning = true;
       },
       "对 Team 变更提议 P3 的答复"},
      {"sending before cancelling",
       [](App& a) {
         a.sending = true;
         a.cancelling = "T5";
       },
       "交给 Orchestrator 的 Todo"},
      {"cancelling", [](App& a) { a.cancelling = "T5"; }, "撤回 T5"},
      {"compaction pending", [](App& a) { a.compacted = ContextNote{.member = "coder", .pending = true}; },
       "开发 的压缩"},
      {"compaction answered", [](App& a) { a.compacted = ContextNote{.member = "coder", .text = "已送入"}; }, ""},
      {"building",
       [](App& a) {
         a.build.running = true;
         a.build.name = "shop";
       },
       "为 shop 建 Team "},
      {"bringing up", [](App& a) { a.upping = Upping{}; }, "上线"},
      {"brought up", [](App& a) { a.upping = Upping{.done = true}; }, ""},
      {"taking down", [](App& a) { a.down.going = true; }, "下线"},
      {"summoning", [](App& a) { a.summoning = true; }, "启动值守"},
      {"rotations in Member order",
       [](App& a) {
         // Two rotations are pending and coder's is done; the expected name follows the team's
         // Member order, not the order the entries were added here.
         a.rotations["tester"] = Rotation{};
         a.rotations["writer"] = Rotation{};
         a.rotations["coder"] = Rotation{.done = true};
       },
       "文档整理 的轮换"},
      {"rotation of a Member gone", [](App& a) { a.rotations["ghost"] = Rotation{}; }, ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::shared_ptr<App> a = sample();
    r.set(*a);
    EXPECT_EQ(a->underway(), r.want);
  }
}

TEST(NameOfTest, Names) {
  std::shared_ptr<App> a = sample();
  // Clearing the third Member's name checks that nameOf returns an empty name as it is, instead of
  // falling back to the ID.
  a->team.Members[2].Name.clear();
  a->team.Building = model::Member{.ID = "建 Team", .Name = "建 Team"};
  struct Row {
    std::string id;
    std::string want;
  };
  const Row rows[] = {
      {"建 Team", "建 Team"},
      {"coder", "开发"},
      {"writer", ""},  // a Member's empty name stays empty
      {"reviewer", "代码评审"},  // only in the pending proposal
      {"nobody", "nobody"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.id);
    EXPECT_EQ(a->nameOf(r.id), r.want);
  }
  // Without the building card, the ID still comes back unchanged because an unknown ID maps to
  // itself.
  a->team.Building.reset();
  EXPECT_EQ(a->nameOf("建 Team"), "建 Team") << "without a building card, the ID itself";
  EXPECT_EQ(spaced("开发"), " 开发 ");
}

TEST(OpenTest, OnePanelAtATime) {
  std::shared_ptr<App> a = sample();
  a->reviewing = true;
  a->records = true;
  a->projects.open = true;
  a->confirming = "coder";
  // Starting from false lets the second open() prove that it asked for a refit.
  a->refit = false;
  a->open("coder");
  EXPECT_EQ(a->selected, "coder");
  EXPECT_EQ(a->focus, "coder");
  EXPECT_FALSE(a->reviewing || a->records || a->projects.open || a->stewarding || a->upOpen);
  EXPECT_TRUE(a->confirming.empty());
  // Opening the already selected Member while wide deselects it, leaves wide mode and requests a
  // refit.
  a->wide = true;
  a->open("coder");
  EXPECT_TRUE(a->selected.empty());
  EXPECT_FALSE(a->wide);
  EXPECT_TRUE(a->refit);
}

TEST(WindowTest, SwapsInTheNextState) {
  std::shared_ptr<App> first = sample();
  std::vector<App*> started;
  // The callback records each App handed to it; only the swapped-in App should appear, not the
  // first one.
  std::unique_ptr<Window> w = newWindow(first, [&](App& a) { started.push_back(&a); }, nullptr);
  EXPECT_EQ(w->titled, "velk-tavro");
  EXPECT_EQ(w->shown.load(), first);
  EXPECT_FALSE(w->swapNext());

  std::shared_ptr<App> second = newApp(model::Team{.Project = "shop"}, "");
  first->next = second;
  // swapNext closes the old App, clears its next link and makes the new one both the current and
  // the shown state.
  EXPECT_TRUE(w->swapNext());
  EXPECT_TRUE(first->closed());
  EXPECT_FALSE(first->next);
  EXPECT_EQ(w->a, second);
  EXPECT_EQ(w->shown.load(), second);
  EXPECT_EQ(started, std::vector<App*>{second.get()});
  w->close();
  EXPECT_TRUE(second->closed());
}

}  // namespace
}  // namespace app
