/*
 * Exercises the display model with GoogleTest: status words and labels, how one fixed engine
 * snapshot becomes a Team, the Team's queries and usage merge, Member::Since, Record::Took,
 * Change::apply with Team::After, the token Tally, and the preview team. Every time in the inputs
 * is an offset from kNow, so no result depends on the clock. The FromSnapshot-based tests share
 * snapshotFixture, which is built to hit edge cases. UsageTotals reads its expected numbers from a
 * text file by a relative path, so the tests must run from the package folder.
 */
#include "app/model/model.h"

#include <chrono>
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

namespace app::model {
namespace {

using std::chrono::minutes;
using std::chrono::seconds;

// Every relative time below is an offset from this one instant. Tally's Today total depends on
// where local midnight falls for it.
const base::Time kNow = base::Time::FromUnix(1792603800, 0, 8 * 3600);  // 2026-10-22 01:30 +08:00

// Each row checks both steps: the word maps to a Status, and that Status maps to its label.
// "asleep" and the empty word show that any word outside the table reads Unknown, not Offline.
TEST(StatusTest, WordsAndLabels) {
  struct Row {
    std::string_view word;
    Status want;
    std::string_view label;
  };
  const Row rows[] = {
      {"offline", Status::Offline, "离线"}, {"idle", Status::Idle, "空闲"},
      {"working", Status::Working, "工作中"}, {"blocked", Status::Blocked, "等待你"},
      {"done", Status::Done, "待查看"},      {"unknown", Status::Unknown, "未知"},
      {"asleep", Status::Unknown, "未知"},   {"", Status::Unknown, "未知"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.word);
    EXPECT_EQ(StatusOf(r.word), r.want);
    EXPECT_EQ(Label(StatusOf(r.word)), r.label);
  }
  // Enum values out of range, above and below, fall back to the Offline label. Unknown words, by
  // contrast, read Unknown.
  EXPECT_EQ(Label(static_cast<Status>(9)), "离线");
  EXPECT_EQ(Label(static_cast<Status>(-1)), "离线");
}

// Three engine Members: lead, a configured root with a running task; coder, with no engine name
// and a status word outside the table; and old, which is out of the configuration and has no
// parent, so Root must skip it. P2 is pending but absent from Proposals, and P1 is both listed and
// unsent.
session::Snapshot snapshotFixture() {
  session::Snapshot s;
  s.Config.Project = "shop";
  // The configuration supplies Parent and Instructions, and the engine's Members list supplies
  // status, tab and skills, so FromSnapshot must join the two by ID.
  s.Config.Members = {{.ID = "lead", .Name = "主管", .Instructions = "带队", .Agent = "claude"},
                      {.ID = "coder", .Name = "码农", .Parent = "lead", .Instructions = "写代码", .Agent = "codex"}};
  s.Workspace = "w3";
  s.Socket = "/tmp/tavro.sock";
  s.Members = {
      {.ID = "lead", .Name = "主管", .Kind = "claude", .Tab = "w3:t1", .Status = "working", .InConfig = true},
      {.ID = "coder", .Kind = "codex", .Status = "napping", .InConfig = true, .Skills = {"a", "b"}, .Nudged = 2},
      // Removed from the configuration, yet named like a root.
      {.ID = "old", .Name = "老人", .Kind = "pi", .Status = "idle", .InConfig = false, .Pending = "已移出"},
  };
  // The task text opens with a markdown heading. EdgeCases expects the Headline "做登录页", so the
  // heading line is skipped.
  task::Record t1{.ID = "T1", .To = "lead", .Task = "## 要求\n做登录页\n", .Sent = kNow.Add(-minutes(5))};
  // T2 returned a minute before kNow with Notice "pending". EdgeCases expects this to surface as
  // one Undelivered entry for T2's result.
  task::Record t2{.ID = "T2", .From = "lead", .To = "coder", .Task = "写代码", .Sent = kNow.Add(-minutes(3)),
                  .Returned = kNow.Add(-minutes(1)), .Notice = "pending"};
  // Only lead holds a current task, and the same T1 is also in Records, so the Member's Task and
  // the Record share one ID.
  s.Tasks["lead"] = t1;
  s.Records = {t1, t2};
  s.Sessions["lead"] = session::Seen{.Activity = "思考中", .Pane = "p1", .Terminal = "term1", .Screen = {"x"}};
  proposal::Record listed{.ID = "P1", .From = "lead", .Status = "rejected"};
  proposal::Record pending{.ID = "P2", .From = "lead", .Reason = "加人",
                           .Changes = {{.Kind = "added", .Member = "qa", .Name = "测试",
                                        .Fields = {{"name", "", "测试"}, {"parent", "", "lead"}}}},
                           .Status = "pending"};
  s.Proposals = {listed};
  // Team::Proposal comes from this field, yet TeamTest expects ProposalOf("P2") to be null, since
  // P2 is not in the list.
  s.Proposal = pending;  // pending, but missing from the list
  s.Unsent = {listed};
  // The building card takes its status word, activity, terminal and screen by position. EdgeCases
  // checks that "blocked" reads Blocked and that the card's ID and Name are kBuilding.
  s.Building = session::BuildingStatus{{.Tab = "w3:t9", .Pane = "p9", .Kind = "codex", .Agent = "x_build"},
                                       "blocked", "问问题", "term9", {"?"}, ""};
  return s;
}

TEST(FromSnapshotTest, EdgeCases) {
  const Team t = FromSnapshot(snapshotFixture(), "/src/shop", kNow);
  EXPECT_EQ(t.Project, "shop");
  EXPECT_EQ(t.Dir, "/src/shop");
  EXPECT_EQ(t.Workspace, "w3");
  // All three engine Members are kept in the engine's order, the removed one included.
  ASSERT_EQ(t.Members.size(), 3u);

  const Member& lead = t.Members[0];
  EXPECT_EQ(lead.Status, Status::Working);
  EXPECT_EQ(lead.Instructions, "带队");
  EXPECT_EQ(lead.Task, "T1");
  EXPECT_EQ(lead.Headline, "做登录页");
  EXPECT_EQ(lead.Source, "");
  // Elapsed is kNow minus T1's Sent: five minutes.
  EXPECT_EQ(lead.Elapsed, minutes(5));
  EXPECT_EQ(lead.Activity, "思考中");
  EXPECT_EQ(lead.Terminal, "term1");

  const Member& coder = t.Members[1];
  EXPECT_EQ(coder.Name, "coder") << "no name from the engine: the ID";
  // "napping" is not in the status table, so it reads Unknown.
  EXPECT_EQ(coder.Status, Status::Unknown);
  EXPECT_EQ(Label(coder.Status), "未知");
  EXPECT_EQ(coder.Parent, "lead");
  EXPECT_EQ(coder.Agent, "codex");
  EXPECT_EQ(coder.Nudged, 2);

  // old keeps the engine's name, but with no configuration entry it gets no Parent or
  // Instructions.
  const Member& old = t.Members[2];
  EXPECT_TRUE(old.Removed);
  EXPECT_EQ(old.Name, "老人");
  EXPECT_EQ(old.Parent, "");
  EXPECT_EQ(old.Instructions, "");

  ASSERT_NE(t.Root(), nullptr);
  EXPECT_EQ(t.Root()->ID, "lead");
  // With lead erased, coder has a Parent and old has none but is Removed, so no root remains.
  Team orphaned = t;
  orphaned.Members.erase(orphaned.Members.begin());
  EXPECT_EQ(orphaned.Root(), nullptr) << "a removed Member is never the root";

  ASSERT_EQ(t.Records.size(), 2u);
  EXPECT_TRUE(t.Records[0].Open());
  EXPECT_EQ(t.Records[1].Returned, kNow.Add(-minutes(1)));
  EXPECT_FALSE(t.Records[1].Open());
  ASSERT_TRUE(t.Proposal);
  EXPECT_EQ(t.Proposal->ID, "P2");
  EXPECT_EQ(t.Proposal->Reason, "加人");
  EXPECT_EQ(t.Unsent, std::vector<std::string>{"P1"});
  ASSERT_TRUE(t.Building);
  EXPECT_EQ(t.Building->ID, "建 Team");
  EXPECT_EQ(t.Building->Name, "建 Team");
  EXPECT_EQ(t.Building->Status, Status::Blocked);
  // Member(kBuilding) returns a pointer into the Building optional itself.
  EXPECT_EQ(t.Member("建 Team"), &*t.Building);
  // The returned T2's result still waits for delivery to lead.
  ASSERT_EQ(t.Undelivered.size(), 1u);
  EXPECT_EQ(t.Undelivered[0].What, "T2 的 Result");
}

TEST(TeamTest, Queries) {
  Team t = FromSnapshot(snapshotFixture(), "/src/shop", kNow);
  EXPECT_EQ(t.Member("coder")->Agent, "codex");
  EXPECT_EQ(t.Member("nobody"), nullptr);
  EXPECT_EQ(t.Children("lead"), std::vector<std::string>{"coder"});
  // Only lead is Working. Offline counts 0 because coder reads Unknown and old reads Idle.
  EXPECT_EQ(t.Count(Status::Working), 1);
  EXPECT_EQ(t.Count(Status::Offline), 0);
  // FromUser keeps only Records with an empty From, so T1 is kept and T2 is not.
  ASSERT_EQ(t.FromUser().size(), 1u);
  EXPECT_EQ(t.FromUser()[0].ID, "T1");
  EXPECT_EQ(t.Record("T2")->To, "coder");
  EXPECT_EQ(t.Record("T3"), nullptr);
  EXPECT_EQ(t.ProposalOf("P1")->Status, "rejected");
  EXPECT_EQ(t.ProposalOf("P2"), nullptr);
  // old has both Pending and Removed set but counts once; no other Member has either.
  EXPECT_EQ(t.pending(), 1);
  // coder's own Nudged is 2, yet without a Steward the list is empty, so Nudged() reads the
  // steward's table, not the Member field.
  EXPECT_TRUE(t.Nudged().empty());
  t.Steward = session::Steward{};
  // Nudges is keyed by task ID. coder appears under two tasks, yet the result is sorted and names
  // each Member once.
  t.Steward->Nudges["T9"].Member = "writer";
  t.Steward->Nudges["T1"].Member = "coder";
  t.Steward->Nudges["T2"].Member = "coder";
  EXPECT_EQ(t.Nudged(), (std::vector<std::string>{"coder", "writer"}));

  TeamUsage u;
  u.Members["lead"] = usage::Sum{.Input = 5, .Records = 1};
  u.Today = usage::Sum{.Output = 3};
  u.Tasks["T1"].Input = 5;
  // The stale 99 shows that withUsage overwrites each Member's sum rather than adding to it.
  t.Members[1].Usage.Input = 99;
  t.withUsage(u);
  EXPECT_EQ(t.Members[0].Usage.Input, 5);
  EXPECT_EQ(t.Members[1].Usage, usage::Sum{}) << "a Member without an entry gets the zero sum";
  EXPECT_EQ(t.Today.Output, 3);
  EXPECT_EQ(t.Tasks.at("T1").Input, 5);
}

TEST(MemberTest, Since) {
  struct Row {
    const char* name;
    std::vector<Status> history;
    Status now;
    base::Duration want;
  };
  const Row rows[] = {
      {"two trailing", {Status::Idle, Status::Working, Status::Working}, Status::Working, minutes(2)},
      {"status changed", {Status::Idle, Status::Working, Status::Working}, Status::Blocked, minutes(0)},
      {"no history", {}, Status::Idle, minutes(0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Member m;
    m.History = r.history;
    m.Status = r.now;
    EXPECT_EQ(m.Since(), r.want);
  }
}

TEST(RecordTest, Took) {
  const base::Time sent = kNow.Add(-minutes(10));
  struct Row {
    const char* name;
    Record r;
    base::Duration want;
  };
  // When both are set, Returned wins over Cancelled: three minutes, not five. An open record runs
  // to kNow, giving ten minutes. A Sent later than kNow clamps to zero.
  const Row rows[] = {
      {"withdrawn after 90 s", {.Sent = sent, .Cancelled = sent.Add(seconds(90))}, seconds(90)},
      {"returned", {.Sent = sent, .Returned = sent.Add(minutes(3)), .Cancelled = sent.Add(minutes(5))}, minutes(3)},
      {"open", {.Sent = sent}, minutes(10)},
      {"sent after now", {.Sent = kNow.Add(minutes(1))}, minutes(0)},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(r.r.Took(kNow), r.want);
  }
}

TEST(ChangeTest, ApplyAndAfter) {
  struct Row {
    const char* name;
    std::string after;
    std::vector<std::string> want;
  };
  // Skills split only at a comma followed by a blank, so a bare comma stays inside one skill. An
  // empty After gives no skills at all, not one empty string.
  const Row rows[] = {
      {"comma and blank", "code-review, tech-doc", {"code-review", "tech-doc"}},
      {"comma alone", "code-review,tech-doc", {"code-review,tech-doc"}},
      {"empty", "", {}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    Member m;
    m.Skills = {"old"};
    Change{.Kind = "adjusted", .Member = "m", .Name = "", .Fields = {{"skills", "old", r.after}}}.apply(m);
    EXPECT_EQ(m.Skills, r.want);
  }

  // The unknown field "colour" is ignored, while the four known fields take their After values.
  Member m{.ID = "m", .Name = "甲"};
  Change{.Kind = "adjusted",
         .Member = "m",
         .Name = "甲",
         .Fields = {{"name", "甲", "乙"}, {"agent", "", "pi"}, {"parent", "", "lead"}, {"instructions", "", "新"},
                    {"colour", "", "red"}}}
      .apply(m);
  EXPECT_EQ(m.Name, "乙");
  EXPECT_EQ(m.Agent, "pi");
  EXPECT_EQ(m.Parent, "lead");
  EXPECT_EQ(m.Instructions, "新");

  const Team t = FromSnapshot(snapshotFixture(), "/src/shop", kNow);
  Proposal p = *t.Proposal;
  // Extra changes: coder is renamed, ghost matches no Member and adds nothing, and a removal keeps
  // lead. The only new Member is qa, from P2's added change.
  p.Changes.push_back({.Kind = "adjusted", .Member = "coder", .Name = "", .Fields = {{"name", "", "新码农"}}});
  p.Changes.push_back({.Kind = "adjusted", .Member = "ghost", .Name = "", .Fields = {{"name", "", "鬼"}}});
  p.Changes.push_back({.Kind = "removed", .Member = "lead", .Name = "", .Fields = {}});
  const Team after = t.After(p);
  ASSERT_EQ(after.Members.size(), t.Members.size() + 1) << "one added, the ghost adjusts nothing, removal keeps";
  EXPECT_EQ(after.Members.back().ID, "qa");
  EXPECT_EQ(after.Members.back().Name, "测试");
  EXPECT_EQ(after.Members.back().Parent, "lead");
  EXPECT_EQ(after.Member("coder")->Name, "新码农");
  EXPECT_EQ(t.Member("coder")->Name, "coder") << "the original team is unchanged";
  EXPECT_EQ(p.Change("qa"), &p.Changes[0]);
  EXPECT_EQ(p.Change("nobody"), nullptr);
}

TEST(TallyTest, TotalsTodayAndTasks) {
  usage::ByMember book;
  auto rec = [](base::Time at, std::string req, int64_t in) {
    return usage::Record{.At = at, .Kind = "claude", .Session = "s", .Request = std::move(req), .Input = in};
  };
  // lead has 10 tokens a minute before local midnight and 20 a minute after, and coder has 5 four
  // minutes before kNow. lead's total is 10 + 20 = 30, while Today is 20 + 5 = 25 from two
  // records.
  const base::Time midnight = usage::Today(kNow);
  book.Records["lead"] = {rec(midnight.Add(-minutes(1)), "1", 10), rec(midnight.Add(minutes(1)), "2", 20)};
  book.Records["coder"] = {rec(kNow.Add(-minutes(4)), "1", 5)};
  const std::vector<usage::Span> spans = {
      {.ID = "T1", .From = "", .To = "lead", .Sent = midnight, .End = {}},
      {.ID = "T2", .From = "lead", .To = "coder", .Sent = kNow.Add(-minutes(10)), .End = kNow.Add(-minutes(2))},
  };
  // "absent" has no ledger, yet it still gets a zero Sum entry.
  const TeamUsage u = Tally(book, {"lead", "coder", "absent"}, spans, kNow);
  EXPECT_EQ(u.Members.at("lead").Input, 30) << "records before midnight count in the total";
  EXPECT_EQ(u.Members.at("coder").Input, 5);
  EXPECT_EQ(u.Members.at("absent"), usage::Sum{});
  EXPECT_EQ(u.Today.Input, 25) << "but not in Today";
  EXPECT_EQ(u.Today.Records, 2);
  EXPECT_EQ(u.Tasks.at("T1").Tasks, (std::vector<std::string>{"T1", "T2"}));
  EXPECT_EQ(u.Tasks.at("T1").Input, 25);
  EXPECT_EQ(u.Tasks.at("T2").Input, 5);
}

// Tally attributes each task through its chain as usage::OfTask does over
// the whole list, on chains that branch, overlap and end early.
TEST(TallyTest, TasksAsOfTask) {
  // Five Members each get one record a minute over the two hours before kNow, with Input m + 1, so
  // each Member's share differs.
  usage::ByMember book;
  const std::vector<std::string> ids{"lead", "a", "b", "c", "d"};
  for (size_t m = 0; m < ids.size(); ++m) {
    for (int j = 0; j < 120; ++j) {
      book.Records[ids[m]].push_back({.At = kNow.Add(minutes(j - 120)), .Kind = "claude", .Session = "s",
                                      .Request = std::to_string(j), .Input = static_cast<int64_t>(m + 1)});
    }
  }
  std::vector<usage::Span> spans;
  // Spans are numbered T1, T2 and so on, in the order they are added. Times are minutes into the
  // two-hour window, and a negative end leaves End zero, so the task stays open.
  auto add = [&](std::string from, std::string to, int sent, int end) {
    spans.push_back({.ID = "T" + std::to_string(spans.size() + 1), .From = std::move(from), .To = std::move(to),
                     .Sent = kNow.Add(minutes(sent - 120)),
                     .End = end < 0 ? base::Time() : kNow.Add(minutes(end - 120))});
  };
  for (int k = 0; k < 6; ++k) {
    const int at = k * 18;
    add("", "lead", at, k == 5 ? -1 : at + 15);
    add("lead", k % 2 ? "a" : "b", at + 1, at + 10);
    add(k % 2 ? "a" : "b", "c", at + 2, at + 30);  // outlives the Todo
    add("c", "d", at + 3, -1);
    add("lead", "d", at + 16, at + 17);  // after the Todo ended
  }
  add("", "a", 0, -1);  // a Todo straight to a Member that also delegates
  const TeamUsage u = Tally(book, ids, spans, kNow);
  // There is one entry per span, and each must equal usage::OfTask for that ID, so Tally's single
  // pass must agree with the per-task function.
  ASSERT_EQ(u.Tasks.size(), spans.size());
  for (const usage::Span& sp : spans) {
    SCOPED_TRACE(sp.ID);
    EXPECT_EQ(u.Tasks.at(sp.ID), usage::OfTask(book, spans, sp.ID, kNow));
  }
  // T1's chain reaches past its direct child, so its list holds more than two tasks.
  EXPECT_GT(u.Tasks.at("T1").Tasks.size(), 2u);
}

TEST(PreviewTest, History) {
  // Runs expand in order, count times each. An empty list gives an empty history.
  EXPECT_EQ(history({{Status::Idle, 2}, {Status::Done, 1}}),
            (std::vector<Status>{Status::Idle, Status::Idle, Status::Done}));
  EXPECT_TRUE(history({}).empty());
}

TEST(PreviewTest, SampleTeam) {
  const Team t = PreviewTeam("/work/demo", kNow);
  EXPECT_EQ(t.Project, "velk-tavro");
  EXPECT_EQ(t.Dir, "/work/demo");
  EXPECT_EQ(t.Workspace, "w18");
  EXPECT_TRUE(t.Preview);
  EXPECT_TRUE(t.StewardPresent);
  EXPECT_FALSE(t.Building);

  const std::vector<std::string> ids{"orchestrator", "researcher", "writer", "coder", "tester"};
  ASSERT_EQ(t.Members.size(), ids.size());
  for (size_t i = 0; i < ids.size(); ++i) {
    const Member& m = t.Members[i];
    SCOPED_TRACE(m.ID);
    EXPECT_EQ(m.ID, ids[i]);
    // Each sample Member has a full History of 30 entries, the most it holds, and its last entry
    // equals the current Status.
    EXPECT_EQ(m.History.size(), 30u);
    EXPECT_EQ(m.History.back(), m.Status);
    EXPECT_EQ(m.Screen.size(), 2u);
    // A Member with a task shows it as the open record it holds.
    if (!m.Task.empty()) {
      const Record* r = t.Record(m.Task);
      ASSERT_NE(r, nullptr);
      EXPECT_TRUE(r->Open());
      EXPECT_EQ(r->To, m.ID);
      EXPECT_EQ(r->From, m.Source);
      // Elapsed must be measured from the held record's Sent.
      EXPECT_EQ(kNow.Sub(r->Sent), m.Elapsed);
    }
  }
  EXPECT_EQ(t.Root()->ID, "orchestrator");
  EXPECT_EQ(t.Member("tester")->Parent, "coder");
  EXPECT_EQ(t.Member("coder")->Pending, "身份说明已改变");
  EXPECT_FALSE(t.Member("coder")->Context.Used);
  EXPECT_EQ(t.Member("tester")->Context.Used, 0.86);
  EXPECT_EQ(t.Member("researcher")->Nudged, 1);
  EXPECT_EQ(t.Member("orchestrator")->Skills, (std::vector<std::string>{"openspec-ff-change", "domain-modeling"}));

  struct Row {
    std::string id;
    bool open;
    bool returned;
    bool withdrawn;
    int elapsed_min;  // for open records
  };
  // The nine sample records in order: three returned, one withdrawn, four open with their ages in
  // minutes, then T9 returned.
  const Row rows[] = {{"T1", false, true, false, 0},  {"T2", false, true, false, 0}, {"T3", false, true, false, 0},
                      {"T4", false, false, true, 0},  {"T5", true, false, false, 20}, {"T6", true, false, false, 19},
                      {"T7", true, false, false, 11}, {"T8", true, false, false, 5},  {"T9", false, true, false, 0}};
  ASSERT_EQ(t.Records.size(), 9u);
  for (size_t i = 0; i < 9; ++i) {
    const Row& r = rows[i];
    const Record& rec = t.Records[i];
    SCOPED_TRACE(r.id);
    EXPECT_EQ(rec.ID, r.id);
    EXPECT_EQ(rec.Open(), r.open);
    EXPECT_EQ(!rec.Returned.IsZero(), r.returned);
    EXPECT_EQ(!rec.Cancelled.IsZero(), r.withdrawn);
    // A record has a Result exactly when it has returned.
    EXPECT_EQ(rec.Returned.IsZero(), rec.Result.empty());
    if (r.open) {
      EXPECT_EQ(rec.Took(kNow), minutes(r.elapsed_min));
    }
    EXPECT_TRUE(rec.Delivery.empty());
  }
  const Record& t9 = *t.Record("T9");
  EXPECT_EQ(t9.Notice, "pending");
  EXPECT_EQ(t9.Unsubmitted, "notice");
  ASSERT_EQ(t.Undelivered.size(), 1u);
  EXPECT_EQ(t.Undelivered[0].What, "T9 的 Result");
  EXPECT_EQ(t.Undelivered[0].To, "orchestrator");
  EXPECT_TRUE(t.Undelivered[0].Unsubmitted);

  ASSERT_EQ(t.Proposals.size(), 3u);
  ASSERT_TRUE(t.Proposal);
  // The pending proposal equals PreviewProposal and is also last in the list. P2 was decided at
  // P3's submission, by P3, and carries the same change as P3's second.
  EXPECT_EQ(*t.Proposal, PreviewProposal(kNow));
  EXPECT_EQ(t.Proposals[2], *t.Proposal);
  const Proposal& p2 = t.Proposals[1];
  EXPECT_EQ(p2.Decided, t.Proposal->Submitted);
  EXPECT_EQ(p2.By, "P3");
  ASSERT_EQ(p2.Changes.size(), 1u);
  EXPECT_EQ(p2.Changes[0], t.Proposal->Changes[1]);
  EXPECT_EQ(t.Proposals[0].Status, "rejected");
  EXPECT_EQ(t.Proposal->Changes[1].Fields.size(), 5u);
  // Applying the pending proposal grows the five sample Members to six.
  EXPECT_EQ(t.After(*t.Proposal).Members.size(), 6u);

  ASSERT_TRUE(t.Steward);
  const session::Steward& st = *t.Steward;
  // The steward collected eight seconds before kNow, and the writer's usage entry is stamped with
  // that same collection time.
  EXPECT_EQ(st.Collected, kNow.Add(-seconds(8)));
  EXPECT_EQ(st.Round, (session::Round{.Calls = 4, .Took = 230, .Collect = 12}));
  EXPECT_EQ(t.Nudged(), std::vector<std::string>{"researcher"});
  ASSERT_EQ(st.Usage.size(), 5u);
  // researcher has no usage path, only a problem text.
  EXPECT_TRUE(st.Usage.at("researcher").Path.empty());
  EXPECT_EQ(st.Usage.at("researcher").Problem, "claude 的状态行还没有报告 transcript");
  EXPECT_TRUE(st.Usage.at("coder").Path.starts_with("/Users/me/.codex/sessions/"));
  EXPECT_EQ(st.Usage.at("writer").Path,
            "/Users/me/.claude/projects/-Users-me-velk-tavro/a91f3c07-2d58-4e1b-b6a4-0c8d5f27e913.jsonl");
  EXPECT_EQ(st.Usage.at("writer").At, st.Collected);
}

// The totals against tools/previewusage/totals.py, computed independently
// (regenerate: python3 tools/previewusage/totals.py > app/model/testdata/preview_totals.txt).
TEST(PreviewTest, UsageTotals) {
  std::ifstream in("testdata/preview_totals.txt");
  ASSERT_TRUE(in) << "run from the package folder";
  const Team t = PreviewTeam("/work/demo", kNow);
  std::string line;
  int rows = 0;
  while (std::getline(in, line)) {
    std::istringstream ls(line);
    std::string who;
    usage::Sum want;
    // Each line holds a name or "today", then input, output, cache-read, cache-write and record
    // counts. Six lines cover the five Members plus today.
    ls >> who >> want.Input >> want.Output >> want.CacheRead >> want.CacheWrite >> want.Records;
    SCOPED_TRACE(who);
    if (who == "today") {
      EXPECT_EQ(t.Today, want);
    } else {
      ASSERT_NE(t.Member(who), nullptr);
      EXPECT_EQ(t.Member(who)->Usage, want);
    }
    ++rows;
  }
  EXPECT_EQ(rows, 6);
  // Every record is counted under some task window or none; the open Todo T5
  // counts its receiver and the chain it delegated.
  EXPECT_EQ(t.Tasks.size(), 9u);
  EXPECT_EQ(t.Tasks.at("T5").Tasks.front(), "T5");
}

}  // namespace
}  // namespace app::model
