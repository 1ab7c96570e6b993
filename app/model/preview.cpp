/*
 * Builds a fixed sample Team for preview mode: five Members, nine Records, three Proposals and a
 * steward state, all timed relative to the caller's now so the display keeps its ages wherever it
 * is shown. PreviewTeam assembles the whole by calling PreviewProposal and PreviewRecords, then
 * computes usage by passing spansOf over the Records and PreviewUsage over the Members into Tally
 * and attaching the result with withUsage. The steward's per-Member usage sources are filled last,
 * each looked up by Member ID in the anonymous session table, so every Member ID must be a key
 * there. The brief and result helpers put task and result text into fixed headed sections.
 */
#include <chrono>
#include <map>
#include <string>

#include <fmt/format.h>

#include "app/model/model.h"

namespace app::model {

namespace {

using std::chrono::hours;
using std::chrono::minutes;
using std::chrono::seconds;

// The transcript identifiers of the sample Members.
const std::map<std::string, std::string, std::less<>>& sampleSessions() {
  // A function-local static: built on the first call and returned by reference afterwards, so the
  // lookup done once per Member in PreviewTeam never rebuilds the map.
  static const std::map<std::string, std::string, std::less<>> ids{
      {"orchestrator", "c48c9b6d-801d-45c9-9b8c-3ce3dd718fe1"},
      {"researcher", "5e0b7d21-9a43-4c6f-8d12-7f3a9e64b0c5"},
      {"writer", "a91f3c07-2d58-4e1b-b6a4-0c8d5f27e913"},
      {"coder", "01a162aa-cba8-70b3-bfb9-b8b052bcfa16"},
      {"tester", "7d24e6b8-3f15-4a90-9c7e-e2b14d06a8f3"},
  };
  return ids;
}

// A task text in the team's brief layout.
std::string brief(std::string_view requirement, std::string_view deliverable) {
  // Only the requirement and deliverable vary; the third section's acceptance line is fixed text,
  // so every brief carries the same acceptance condition.
  return fmt::format("## 要求\n{}\n\n## 期望交付\n{}\n\n## 验收条件\ngo test ./... 全部通过。\n", requirement,
                     deliverable);
}

// A result in the team's result layout.
std::string result(std::string_view deliverables, std::string_view conclusion, std::string_view evidence) {
  // Three headed sections with no trailing newline, unlike brief, which ends with one.
  return fmt::format("## 交付物\n{}\n\n## 结论\n{}\n\n## 验证证据\n{}", deliverables, conclusion, evidence);
}

// Built fresh on each call. PreviewProposal places it at index 1 of P3's Changes, and PreviewTeam
// copies that same index into P2, so reordering P3's Changes changes what P2 shows.
Change reviewerAdded() {
  return Change{.Kind = "added",
                .Member = "reviewer",
                .Name = "代码评审",
                .Fields = {{"name", "", "代码评审"},
                           {"parent", "", "coder"},
                           {"agent", "", "claude"},
                           {"instructions", "", "评审开发的改动，指出设计缺陷和风险，不直接修改代码。"},
                           {"skills", "", "code-review"}}};
}

// Every Member built with this helper shares the same Source text; only the used fraction differs.
session::ContextUsage context(double used) { return {.Used = used, .Source = "claude 的状态行"}; }

}  // namespace

// Expands run-length pairs into a flat Status list in the given order, one entry per count; a
// negative count is clamped to zero and adds nothing. Example: {{Offline, 6}, {Idle, 2}} gives six
// Offline followed by two Idle, eight entries in all.
std::vector<Status> history(std::initializer_list<std::pair<Status, int>> runs) {
  std::vector<Status> out;
  for (const auto& [s, n] : runs) out.insert(out.end(), static_cast<size_t>(std::max(n, 0)), s);
  return out;
}

// P3, the pending proposal: it adjusts writer, adds reviewer and removes researcher, in that
// order.
Proposal PreviewProposal(const base::Time& now) {
  Proposal p;
  p.ID = "P3";
  p.From = "orchestrator";
  p.Reason =
      "最近几个实现 Task 都是测试通过后才发现接口设计问题：开发自己实现，测试只跑用例，没有人在合并前看设计。"
      "提议在开发下新增代码评审，在测试之前检查改动。资料调研的工作量很小，并入文档整理，移出资料调研。";
  // PreviewTeam reuses this time as P2's Decided time, so P2 reads as superseded at the moment P3
  // was submitted.
  p.Submitted = now.Add(-minutes(12));
  p.Status = "pending";
  p.Changes = {
      Change{.Kind = "adjusted",
             .Member = "writer",
             .Name = "文档整理",
             .Fields = {{"instructions", "整理文案与项目文档。", "整理文案与项目文档，也负责外部资料调研与结论整理。"}}},
      reviewerAdded(),
      Change{.Kind = "removed", .Member = "researcher", .Name = "资料调研", .Fields = {}},
  };
  return p;
}

std::vector<Record> PreviewRecords(const base::Time& now) {
  // Offsets are in minutes from now, and negative offsets lie in the past: at(-190) is 190 minutes
  // before now.
  auto at = [&](int min) { return now.Add(minutes(min)); };
  std::vector<Record> r(9);
  r[0] = {.ID = "T1", .To = "orchestrator", .Task = "规划 Team 运行骨架：上线、委派、交回 Result。", .Sent = at(-190),
          .Returned = at(-140),
          .Result = result("- 拆成三个 Task：上线对账（开发）、接口核对（资料调研）、验证（测试）",
                           "先做上线对账，接口核对并行；验证在实现之后。", "方案已与 ROADMAP 对照。")};
  r[1] = {.ID = "T2", .From = "orchestrator", .To = "coder",
          .Task = brief("实现 tavro-team init 写入 Team 配置。", "改动的文件和测试结果。"), .Sent = at(-130),
          .Returned = at(-82),
          .Result = result("- cmd/tavro-team/init.go：init 子命令\n- internal/team/config.go：Team 配置的读写",
                           "已实现，已有 Team 配置时保持不变。", "go test ./... 全部通过。"),
          .Notice = "sent"};
  r[2] = {.ID = "T3", .From = "coder", .To = "tester",
          .Task = brief("验证 tavro-team init 的各个场景。", "可复现的命令和输出。"), .Sent = at(-80),
          .Returned = at(-61),
          .Result = result("- 四个场景的命令和输出", "全部通过；目录不存在时的报错可以更清楚，已记为建议。",
                           "见 .local/verify/init.log。"),
          .Notice = "sent"};
  r[3] = {.ID = "T4", .From = "orchestrator", .To = "writer",
          .Task = brief("给 README 写 Team 配置一节。", "README 的改动。"), .Sent = at(-58), .Cancelled = at(-47),
          .Notice = "sent"};
  // T5 to T8 carry only Sent, so they stay open; spansOf gives them a zero End, which Tally's
  // reach treats as running until now.
  r[4] = {.ID = "T5", .To = "orchestrator", .Task = "实现 Team 运行骨架，跑通 tavro-team up。", .Sent = at(-20)};
  r[5] = {.ID = "T6", .From = "orchestrator", .To = "researcher",
          .Task = brief("核对 Tavro agent 接口。", "接口清单和差异。"), .Sent = at(-19)};
  r[6] = {.ID = "T7", .From = "orchestrator", .To = "coder",
          .Task = brief("实现 tavro-team up。", "改动的文件和测试结果。"), .Sent = at(-11)};
  r[7] = {.ID = "T8", .From = "coder", .To = "tester",
          .Task = brief("验证上线对账的各个场景。", "可复现的命令和输出。"), .Sent = at(-5)};
  // T9 was sent at -24, before T5 to T8, yet it sits last in the list. The recent-tasks band scans
  // from the back, so list position rather than time makes it writer's first chip, ahead of the
  // cancelled T4.
  r[8] = {.ID = "T9", .From = "orchestrator", .To = "writer",
          .Task = brief("在 GLOSSARY 中写下值守与催促。", "GLOSSARY.md 的改动。"), .Sent = at(-24),
          .Returned = at(-1),
          .Result = result("- GLOSSARY.md：新增「值守」「催促」", "已按讨论的定义写入，_Avoid_ 列出看门狗、守护进程。",
                           "已与 ADR-0005 对照。"),
          .Notice = "pending", .Unsubmitted = "notice"};
  return r;
}

Team PreviewTeam(std::string_view dir, const base::Time& now) {
  // P3 is built first because P2 below copies its Submitted time and its second Change.
  Proposal p3 = PreviewProposal(now);
  std::vector<Record> records = PreviewRecords(now);

  // The steward is filled in across the function and moved into the Team only at the end, once the
  // collection fields have been set.
  session::Steward st;
  // One nudge on T6 three minutes ago, matching the Nudged count of 1 given to researcher below.
  st.Nudges["T6"] = session::Nudge{.Member = "researcher", .Times = {now.Add(-minutes(3))}};

  Team t;
  t.Project = "velk-tavro";
  t.Dir = dir;
  t.Workspace = "w18";
  t.Proposal = p3;
  t.Preview = true;
  t.Records = std::move(records);

  st.Started = now.Add(-minutes(50));
  st.Patrolled = now.Add(-seconds(8));
  // Collect starts at 0 here and is overwritten with 12 once usage has been tallied.
  st.Round = session::Round{.Calls = 4, .Took = 230, .Collect = 0};
  // Mirrors T9, whose Notice is still pending and whose Unsubmitted is set.
  t.Undelivered = {session::Undelivered{.What = "T9 的 Result", .To = "orchestrator", .Unsubmitted = true}};

  Proposal p1;
  p1.ID = "P1";
  p1.From = "orchestrator";
  p1.Reason = "开发和测试常常同时改同一批文件。提议让测试只读代码，不再修改实现。";
  p1.Submitted = now.Add(-hours(26));
  p1.Status = "rejected";
  p1.Decided = now.Add(-hours(25));
  p1.Note = "测试需要补测试代码，只读做不到；改成发现问题只报告、不修改实现即可。";
  p1.Notice = "sent";
  p1.Changes = {Change{.Kind = "adjusted",
                       .Member = "tester",
                       .Name = "测试",
                       .Fields = {{"instructions", "验证实现并整理测试证据。", "只读代码，验证实现并整理测试证据。"}}}};
  Proposal p2;
  p2.ID = "P2";
  p2.From = "orchestrator";
  p2.Reason = "合并前没有人看设计。提议在开发下新增代码评审。";
  p2.Submitted = now.Add(-minutes(40));
  p2.Status = "superseded";
  // P2's decision time is P3's submission, tying the supersession to the newer proposal.
  p2.Decided = p3.Submitted;
  p2.By = "P3";
  // Index 1 is the reviewer addition, so P2 proposes exactly that one Change.
  p2.Changes = {p3.Changes[1]};
  t.Proposals = {p1, p2, p3};
  t.StewardPresent = true;

  // Takes every argument by value and moves it into the Member, so callers may pass temporaries
  // without extra copies.
  auto member = [](std::string id, std::string name, std::string parent, std::string agent, std::string instr,
                   std::string tab, std::vector<std::string> skills) {
    Member m;
    m.ID = std::move(id);
    m.Name = std::move(name);
    m.Parent = std::move(parent);
    m.Agent = std::move(agent);
    m.Instructions = std::move(instr);
    m.Tab = std::move(tab);
    m.Skills = std::move(skills);
    return m;
  };
  Member orch = member("orchestrator", "项目协调", "", "claude", "拆分 Task，委派给直接子 Member，整合 Result。", "w18:t1",
                       {"openspec-ff-change", "domain-modeling"});
  orch.Status = Status::Working;
  orch.Activity = "等待开发回传 Result";
  orch.Task = "T5";
  orch.Headline = "实现 Team 运行骨架，跑通 tavro-team up。";
  orch.Elapsed = minutes(20);
  orch.Context = context(0.72);
  orch.Screen = {"✓ 资料调研 回传 Result", "● 委派 coder：实现 tavro-team up"};
  // The runs add up to 30 entries (6+2+4+4+14); every Member's history below also totals 30, e.g.
  // 6+5+11+8 for researcher.
  orch.History = history({{Status::Offline, 6}, {Status::Idle, 2}, {Status::Working, 4}, {Status::Idle, 4},
                          {Status::Working, 14}});

  Member res = member("researcher", "资料调研", "orchestrator", "claude", "调研外部资料并整理结论。", "w18:t2", {});
  res.Status = Status::Done;
  res.Activity = "已核对 agent start / prompt 接口";
  res.Task = "T6";
  res.Headline = "核对 Tavro agent 接口";
  res.Source = "orchestrator";
  res.Elapsed = minutes(19);
  res.Nudged = 1;
  res.Context = context(0.34);
  res.Screen = {"● Bash(tavro --skill)", "● Read docs/agent-cli.md"};
  res.History = history({{Status::Offline, 6}, {Status::Idle, 5}, {Status::Working, 11}, {Status::Done, 8}});

  Member wri = member("writer", "文档整理", "orchestrator", "claude", "整理文案与项目文档。", "w18:t3", {"tech-doc"});
  wri.Status = Status::Idle;
  wri.Context = context(0.18);
  wri.Screen = {"✓ Update GLOSSARY.md", "✓ 回传 Result"};
  wri.History = history({{Status::Offline, 6}, {Status::Working, 21}, {Status::Done, 2}, {Status::Idle, 1}});

  Member cod = member("coder", "开发", "orchestrator", "codex", "负责实现与技术集成。", "w18:t4", {"openspec-apply-change"});
  cod.Status = Status::Working;
  cod.Activity = "实现 up 的上线对账与会话恢复";
  cod.Task = "T7";
  cod.Headline = "实现 tavro-team up";
  cod.Source = "orchestrator";
  cod.Elapsed = minutes(11);
  cod.Pending = "身份说明已改变";
  // Used is left empty rather than zero: this Member's source gives no per-Member reading, and the
  // Source text says so.
  cod.Context = session::ContextUsage{.Used = std::nullopt, .Source = "codex 不提供按 Member 的来源"};
  cod.Screen = {"✓ Edit cmd/tavro-team/up.go（+48 −12）", "● 委派 tester：验证上线对账"};
  cod.History = history({{Status::Offline, 6}, {Status::Idle, 13}, {Status::Working, 11}});

  Member tes = member("tester", "测试", "coder", "claude", "验证实现并整理测试证据。", "w18:t5", {"openspec-verify-change"});
  tes.Status = Status::Blocked;
  tes.Activity = "询问是否允许运行 go test ./...";
  tes.Task = "T8";
  tes.Headline = "验证上线对账的各个场景";
  tes.Source = "coder";
  tes.Elapsed = minutes(5);
  tes.Context = context(0.86);
  tes.Screen = {"● Read cmd/tavro-team/up_test.go", "? 允许运行 go test ./... 吗"};
  tes.History = history({{Status::Offline, 6}, {Status::Idle, 19}, {Status::Working, 3}, {Status::Blocked, 2}});

  // Order matters beyond display: PreviewUsage varies each Member's figures by its index in this
  // list.
  t.Members = {std::move(orch), std::move(res), std::move(wri), std::move(cod), std::move(tes)};

  // The IDs and spans are taken only after the Members are in place, because PreviewUsage reads
  // t.Members, including each agent string, to shape its records.
  std::vector<std::string> ids;
  for (const Member& m : t.Members) ids.push_back(m.ID);
  const std::vector<usage::Span> spans = spansOf(t.Records);
  t.withUsage(Tally(PreviewUsage(t, now), ids, spans, now));

  // Collection time and Round.Collect are set after the tally, replacing the Collect of 0 set
  // earlier.
  st.Collected = now.Add(-seconds(8));
  st.Round.Collect = 12;
  for (const std::string& id : ids) {
    session::UsageSource src;
    src.At = st.Collected;
    // Requires every Member ID to be a key of the session table; all five Members here are.
    const std::string& session_id = sampleSessions().find(id)->second;
    // Three shapes of source: researcher gets only a Problem and no Path, coder a path in its
    // agent's session layout, and every other Member a path under the project's folder, each with
    // the same offset.
    if (id == "researcher") {
      src.Problem = "claude 的状态行还没有报告 transcript";
    } else if (id == "coder") {
      src.Path = "/Users/me/.codex/sessions/2026/10/22/rollout-2026-10-22T09-12-02-" + session_id + ".jsonl";
      src.Offset = 48213;
    } else {
      src.Path = "/Users/me/.claude/projects/-Users-me-velk-tavro/" + session_id + ".jsonl";
      src.Offset = 48213;
    }
    st.Usage[id] = std::move(src);
  }
  // Moved in last so every steward field set above travels with it.
  t.Steward = std::move(st);
  return t;
}

}  // namespace app::model
