// The Todo box's reckoning: delegation chains, the root, side panel widths,
// the composer's place, and the clock and step-time formats.
#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

#include "app/app.h"
#include "app/todo.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// Times are a fixed instant plus sec seconds, read at UTC+8, so test records can be ordered by
// small offsets.
base::Time at(int64_t sec) { return base::Time::FromUnix(1'780'000'000 + sec, 0, 8 * 3600); }

// Only the ids, ends and Sent are set; with no Returned or Cancelled the tests treat the record as
// open.
model::Record rec(std::string id, std::string from, std::string to, int64_t sent) {
  model::Record r;
  r.ID = std::move(id);
  r.From = std::move(from);
  r.To = std::move(to);
  r.Sent = at(sent);
  return r;
}

// The first id is the root and every other Member has it as Parent.
model::Team teamOf(std::vector<std::string> ids) {
  model::Team t;
  for (const std::string& id : ids) {
    model::Member m;
    m.ID = id;
    m.Name = id;
    if (id != ids.front()) m.Parent = ids.front();
    t.Members.push_back(m);
  }
  return t;
}

// Each chain becomes one string with its members joined by ">".
std::vector<std::string> names(const std::vector<Chain>& chains) {
  std::vector<std::string> out;
  for (const Chain& ch : chains) {
    std::string s;
    for (const Step& st : ch) s += (s.empty() ? "" : ">") + st.member;
    out.push_back(s);
  }
  return out;
}

// In the second row o delegates to b and then to a, in Records order, and b goes on to c, giving
// "o>b>c" and then "o>a".
TEST(Todo, Progress) {
  struct Row {
    const char* name;
    std::vector<model::Record> records;  // the Todo is the first
    std::vector<std::string> want;
  } rows[] = {
      {"not delegated", {rec("T1", "", "o", 0)}, {"o"}},
      {"two chains in Records order",
       {rec("T1", "", "o", 0), rec("K1", "o", "b", 5), rec("K2", "o", "a", 6), rec("K3", "b", "c", 7)},
       {"o>b>c", "o>a"}},
      {"closed and user records never extend",
       [] {
         model::Record done = rec("K1", "o", "a", 5);
         done.Returned = at(9);
         return std::vector{rec("T1", "", "o", 0), done, rec("T2", "", "o", 7)};
       }(),
       {"o"}},
      {"a cycle stops one step past the Members",
       {rec("T1", "", "a", 0), rec("K1", "a", "b", 1), rec("K2", "b", "a", 2)},
       {"a>b>a>b>a"}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    model::Team t = teamOf({"o", "a", "b", "c"});
    t.Records = r.records;
    EXPECT_EQ(names(progress(t, t.Records.front())), r.want);
  }
}

TEST(Todo, ProgressStepsCarrySentTimes) {
  model::Team t = teamOf({"o", "a"});
  t.Records = {rec("T1", "", "o", 0), rec("K1", "o", "a", 30)};
  const std::vector<Chain> got = progress(t, t.Records.front());
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(got[0], (Chain{{"o", at(0)}, {"a", at(30)}}));
}

// Hand-edited task files can give one Member many open tasks: the walk
// would copy a chain per branch per level; it stops at kMaxChains.
TEST(Todo, ProgressCapsTheChains) {
  // Twelve Members allow chains of 13 steps. a and b each have two open tasks to the other, so
  // there would be 2^12 branches; the walk keeps only 32.
  std::vector<std::string> ids{"a", "b"};
  for (int i = 0; i < 10; i++) ids.push_back("m" + std::to_string(i));
  model::Team t = teamOf(ids);
  t.Records = {rec("T1", "", "a", 0), rec("K1", "a", "b", 1), rec("K2", "a", "b", 2),
               rec("K3", "b", "a", 3), rec("K4", "b", "a", 4)};
  const std::vector<Chain> got = progress(t, t.Records.front());
  ASSERT_EQ(got.size(), kMaxChains);
  for (const Chain& ch : got) EXPECT_EQ(ch.size(), ids.size() + 1);
  // The first chain always takes the first branch, so its thirteenth step is a, reached through
  // K3, sent at 3.
  EXPECT_EQ(got.front().back().since, at(3));  // depth first: the first branch everywhere
}

TEST(Todo, RootAndTodos) {
  model::Team t = teamOf({"o", "a"});
  EXPECT_EQ(rootOf(t)->ID, "o");
  // Every other Member has a Parent, so with the root removed there is no root at all.
  t.Members[0].Removed = true;
  EXPECT_EQ(rootOf(t), nullptr);
  // The building id with no Building card gives null, not the placeholder Member.
  model::Team b = teamOf({std::string(model::kBuilding)});
  EXPECT_EQ(rootOf(b), nullptr);
  b.Building = model::Member{.ID = std::string(model::kBuilding), .Name = "建 Team 的 Member"};
  EXPECT_EQ(rootOf(b)->Name, "建 Team 的 Member");

  t.Records = {rec("T1", "", "o", 0), rec("T2", "", "o", 1), rec("K1", "o", "a", 2), rec("T3", "", "o", 3)};
  t.Records[0].Returned = at(5);
  t.Records[1].Cancelled = at(6);
  EXPECT_EQ(openTodo(t)->ID, "T3");
  EXPECT_EQ(lastTodo(t)->ID, "T2");
  t.Records.pop_back();
  EXPECT_EQ(openTodo(t), nullptr);
}

TEST(Todo, Widths) {
  struct Row {
    float W;
    bool wide;
    float panel, review;
  } rows[] = {
      {960, false, 560, 420},       {1440, false, 835.2f, 518.4f}, {2000, false, 940, 520},
      {860, false, 536, 420},       {884, false, 560, 420},        {1445, false, 838.1f, 520},
      {1440, true, 1416, 518.4f},
  };
  // Examples: 0.58 × 1440 = 835.2 lies between 560 and 940; at 860, 0.58 × 860 = 498.8 is raised
  // to 560, then capped at 860 − 324 = 536; wide gives 1440 − 24 = 1416. The review width is 0.36
  // × W, kept between 420 and 520.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.W);
    EXPECT_NEAR(panelWidth(r.W, r.wide), r.panel, 0.01);
    EXPECT_NEAR(reviewWidth(r.W), r.review, 0.01);
  }
}

TEST(Todo, PlaceComposer) {
  struct Row {
    float W, left, width;
  } rows[] = {{1440, 420, 600}, {600, 196, 380}, {700, 196, 480}, {500, 196, 280}};
  // At 600, 600 − 392 = 208 is under 320, so the width falls back to 600 − 220 = 380. Centring
  // would give a left of 110, which is raised to 196; 196 + 380 still fits in 600 − 24.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.W);
    const ComposerPlace p = placeComposer(r.W);
    EXPECT_FLOAT_EQ(p.left, r.left);
    EXPECT_FLOAT_EQ(p.width, r.width);
  }
}

TEST(Todo, ClockAndTook) {
  const int32_t zone = 8 * 3600;
  // 2026-03-07 09:05, 2026-12-09 09:05 and 23:59 in UTC+8.
  const base::Time march = base::Time::FromUnix(1772845500, 0, zone);
  const base::Time today = base::Time::FromUnix(1796778300, 0, zone);
  const base::Time late = base::Time::FromUnix(1796831940, 0, zone);
  // today at 09:05 and late at 23:59 fall on the same calendar day, so only the time is shown.
  EXPECT_EQ(clock(today, late), "09:05");
  EXPECT_EQ(clock(march, late), "3 月 7 日 09:05");
  // The same instant read in another zone falls on another day.
  EXPECT_EQ(clock(today.Add(-2h).In(0), late), "12 月 8 日 23:05");

  struct Row {
    base::Duration d;
    const char* want;
  } rows[] = {{400ms, "不到 1 秒"}, {999ms, "不到 1 秒"}, {1s, "1 秒"}, {2500ms, "3 秒"}, {2499ms, "2 秒"}, {61s, "61 秒"}};
  // 1 second and above are rounded by adding 500ms: 2500ms gives 3 seconds, 2499ms gives 2; 999ms
  // is still under a second.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.want);
    EXPECT_EQ(took(r.d), r.want);
  }
}

TEST(Todo, ExpectedHeight) {
  struct Row {
    const char* name;
    std::vector<model::Record> records;
    bool viewed;  // the last Todo's result was opened
    float want;
  } rows[] = {
      {"no Todo", {}, false, 48},
      {"one chain", {rec("T1", "", "o", 0)}, false, 54 + 24},
      {"two chains", {rec("T1", "", "o", 0), rec("K1", "o", "a", 1), rec("K2", "o", "b", 2)}, false, 54 + 48},
      {"a fresh result", {rec("T0", "", "o", 0)}, false, 48 + 36},
      {"an opened result", {rec("T0", "", "o", 0)}, true, 48},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    std::shared_ptr<App> a = newApp(teamOf({"o", "a", "b"}), "");
    // The state is made at −10, before T0's result returns at 5, so that result counts as fresh.
    a->opened = at(-10);
    a->team.Records = r.records;
    for (model::Record& x : a->team.Records) {
      if (x.ID == "T0") x.Returned = at(5);
    }
    // Marking T0 as viewed drops the 36 added for a fresh result.
    if (r.viewed) a->viewed["T0"] = true;
    EXPECT_FLOAT_EQ(a->todosH(), r.want);
  }
  std::shared_ptr<App> none = newApp(model::Team{}, "");
  // A team with no Members expects a height of 0.
  EXPECT_FLOAT_EQ(none->todosH(), 0);
  // Results that came back before the state was made are not fresh.
  model::Record old = rec("T0", "", "o", -30);
  old.Returned = at(-20);
  none->opened = at(-10);
  // old returned at −20, before the state was made at −10, so it is not news.
  EXPECT_FALSE(none->news(old));
}

}  // namespace
}  // namespace app
