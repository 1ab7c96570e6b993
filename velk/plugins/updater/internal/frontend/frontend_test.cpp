/*
 * Tests how a View is marshalled to JSON, covering omitted defaults and the always-present fields
 * and the unwritten notes, and how Buttons are read back. It also tests that a Signal wakes every
 * waiter sharing its state and stays fired.
 */
#include "velk/plugins/updater/internal/frontend/frontend.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/json_read.h"

namespace velk::frontend {
namespace {

TEST(View, JSON) {
  struct Row {
    std::string label;
    View view;
    std::string want;
  };
  // The rows show that prompt, title and buttons are written even when zero or empty, that a zero
  // progress is dropped, that a negative progress is kept, and that the notes are not written.
  std::vector<Row> rows = {
      {"empty buttons are []", View{.Title = "t"}, R"({"prompt":0,"title":"t","buttons":[]})"},
      {"zero progress omitted", View{.Prompt = 2, .Title = "t", .Bar = true, .Progress = 0},
       R"({"prompt":2,"title":"t","bar":true,"buttons":[]})"},
      {"everything",
       View{.Prompt = 3,
            .Release = true,
            .Title = "New",
            .Message = "m",
            .Detail = "d",
            .Notes = markdown::Parse("# notes are not written"),
            .Bar = true,
            .Progress = -1,
            .Checkbox = true,
            .Checked = true,
            .Buttons = {{.Action = "skip", .Label = "Skip", .Aside = true},
                        {.Action = "later", .Label = "Later", .Cancel = true},
                        {.Action = "install", .Label = "Install", .Default = true, .Disabled = true}}},
       R"({"prompt":3,"release":true,"title":"New","message":"m","detail":"d","bar":true,"progress":-1,)"
       R"("checkbox":true,"checked":true,"buttons":[{"action":"skip","label":"Skip","aside":true},)"
       R"({"action":"later","label":"Later","cancel":true},{"action":"install","label":"Install","default":true,)"
       R"("disabled":true}]})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(base::json::Marshal(r.view), r.want);
  }
  // The omitted flags come back false, so the decoded Buttons compare equal to one Button with
  // only Default set.
  Buttons back;
  ASSERT_FALSE(base::json::Unmarshal(R"([{"action":"ok","label":"OK","default":true}])", back));
  EXPECT_EQ(back, (Buttons{{.Action = "ok", .Label = "OK", .Default = true}}));
}

TEST(Signal, FiresOnceForEveryWaiter) {
  Signal s;
  EXPECT_FALSE(s.Fired());
  // With a zero timeout on an unfired signal, WaitFor reports at once that it did not fire.
  EXPECT_FALSE(s.WaitFor(std::chrono::nanoseconds(0)));
  std::vector<std::thread> waiters;
  // Each thread holds a copy of s, and copies share one state, so the single Fire below wakes all
  // three.
  for (int i = 0; i < 3; ++i) waiters.emplace_back([copy = s] { copy.Wait(); });
  s.Fire();
  for (std::thread& t : waiters) t.join();
  // A second Fire is harmless: the flag stays set, and a zero-timeout wait now reports that it
  // fired.
  s.Fire();
  EXPECT_TRUE(s.Fired());
  EXPECT_TRUE(s.WaitFor(std::chrono::nanoseconds(0)));
}

}  // namespace
}  // namespace velk::frontend
