// The proposal review: the sample proposal drawn to a golden, the field rows
// of a change, sample-mode answers, and approving and rejecting a live
// team's proposal through the real engine, with entries held or failed.
// Regenerate the goldens with VELK_UPDATE_GOLDENS=1 and look at every
// picture before committing it.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "app/app.h"
#include "app/apptest/apptest.h"
#include "app/apptest/view.h"
#include "app/engine.h"
#include "app/model/model.h"
#include "app/view.h"
#include "internal/proposal/proposal.h"
#include "internal/session/approve.h"
#include "internal/tavro/tavrotest/propose.h"

namespace app {
namespace {

using namespace std::chrono_literals;

// A fixed clock for the preview team, so that whatever the view derives from the time is the same
// on every run and the goldens keep matching.
const base::Time kNow = base::Time::FromUnix(1'800'000'000, 0);

// Plain substring searches over the whole dump. A quoted want such as "\"codex\"" therefore pins
// an entire text value rather than a fragment of one. Every failure prints the full dump.
void expectDump(const std::string& dump, std::initializer_list<std::string_view> want,
                std::initializer_list<std::string_view> never = {}) {
  for (std::string_view w : want) EXPECT_NE(dump.find(w), std::string::npos) << "missing " << w << " in\n" << dump;
  for (std::string_view n : never) EXPECT_EQ(dump.find(n), std::string::npos) << "unexpected " << n << " in\n" << dump;
}

// Whether `a` comes before `b` in the dump, both present.
bool before(const std::string& dump, std::string_view a, std::string_view b) {
  // Both positions are first occurrences. The result is also false when either text is missing,
  // not only when `b` comes first.
  const size_t i = dump.find(a), j = dump.find(b);
  return i != std::string::npos && j != std::string::npos && i < j;
}

// Both goldens are checked even when the first one fails, since neither check is an ASSERT. One
// compares the text dump and the other the drawn picture.
TEST(Review, PreviewGolden) {
  apptest::ViewHarness h(newApp(model::PreviewTeam("/tmp/demo", kNow), ""));
  h.app().openReview();
  h.settle();
  base::Error err = h.GoldenText("review-preview");
  EXPECT_TRUE(err.ok()) << err.Text();
  err = h.Golden("review-preview");
  EXPECT_TRUE(err.ok()) << err.Text();
}

TEST(Review, FieldRows) {
  model::Team t = model::PreviewTeam("/tmp/demo", kNow);
  model::Proposal& p = *t.Proposal;
  // The fields are listed as skills, color, name, parent, each as name, old value, new value. The
  // checks below expect the panel's own order, and color never appears at all.
  p.Changes = {
      model::Change{.Kind = "adjusted",
                    .Member = "writer",
                    .Name = "文档整理",
                    .Fields = {{"skills", "", "tech-doc"},
                               {"color", "red", "blue"},
                               {"name", "文档", "文档整理"},
                               {"parent", "orchestrator", "coder"}}},
      model::Change{.Kind = "added",
                    .Member = "reviewer",
                    .Name = "代码评审",
                    .Fields = {{"name", "", "代码评审"}, {"agent", "", "codex"}}},
      model::Change{.Kind = "removed", .Member = "researcher", .Name = "资料调研", .Fields = {{"name", "资料调研", ""}}},
  };
  // `p` refers into `t`, so every edit to the proposal happens before `t` is moved into the app.
  apptest::ViewHarness h(newApp(std::move(t), ""));
  h.app().openReview();
  h.settle();
  const std::string dump = h.Dump();
  // A parent shows as name · ID, for both the old value and the new one.
  expectDump(dump, {"\"改动 · 3 个 Member\"", "\"项目协调 · orchestrator\"", "\"开发 · coder\"", "\"codex\"",
                    "\"它的 Agent 会话结束，Named Tab 关闭；委派记录保留。\""},
             {"red", "blue"});
  // The table's order, not the change's: parent, name, skills.
  EXPECT_TRUE(before(dump, "\"父 Member\"", "\"名称\""));
  EXPECT_TRUE(before(dump, "\"名称\"", "\"项目 Skill\""));
  // An empty old value reads 无 above the new one.
  EXPECT_TRUE(before(dump, "\"无\"", "\"tech-doc\""));
  // The added Member shows no name row: one 名称 only, in the adjusted card.
  const size_t first = dump.find("\"名称\"");
  // Searching again from just past the first match; npos means the label occurs once.
  EXPECT_EQ(dump.find("\"名称\"", first + 1), std::string::npos);
  // The removed card shows nothing but its line.
  EXPECT_FALSE(before(dump, "它的 Agent 会话结束", "\"资料调研\" @")) << "no field row after the removal line";
}

// In sample mode neither answer writes anything or starts a reply. Each answer only replaces
// `reviewNote`, and the dump still holds the approve button afterwards.
TEST(Review, SampleMode) {
  apptest::ViewHarness h(newApp(model::PreviewTeam("/tmp/demo", kNow), ""));
  App& a = h.app();
  a.openReview();
  a.approve(*a.team.Proposal);
  EXPECT_EQ(a.reviewNote, "示例数据：没有写入 Team 配置");
  EXPECT_FALSE(a.reply);
  a.reject(*a.team.Proposal, "不要");
  EXPECT_EQ(a.reviewNote, "示例数据：没有拒绝 P3，Orchestrator 不会收到通知");
  EXPECT_FALSE(a.reply);
  h.settle();
  expectDump(h.Dump(), {"\"示例数据：没有拒绝 P3，Orchestrator 不会收到通知\"", "\"批准并上线\""});
}

// A live team of four with a pending proposal P1 from the orchestrator that
// adjusts the writer's instructions and adds a reviewer under the coder.
struct Reviewing {
  // `entries` runs on a fresh Engine before the app is built, so a test can swap the engine's
  // Approve, Reject or UpTeam before the app is built with it. The app's clock is the same fake
  // that stamped Submitted. refresh and settle load the filed proposal before the review opens.
  explicit Reviewing(std::function<void(Engine&)> entries = nullptr) {
    base::Result<team::Config> cfg = lt.p.Config();
    EXPECT_TRUE(cfg.has_value());
    std::vector<team::Member> members = cfg->Members;
    // Index 3 relies on the order of the live team's config; the reviewer becomes a fifth Member.
    members[3].Instructions = "写文档和发布说明";
    members.push_back(
        {.ID = "reviewer", .Name = "评审", .Parent = "coder", .Instructions = "评审改动", .Agent = "claude"});
    // Filed as the `tavro-team` tool files it: the writer adjusted, the
    // reviewer added with every field it sets.
    base::Result<proposal::Record> rec = tavro::tavrotest::Propose(
        lt.p, *cfg,
        {.From = "orchestrator", .Reason = "需要评审。合并前有人看设计", .Members = members, .Submitted = lt.fake->Now()});
    EXPECT_TRUE(rec.has_value());
    Engine e;
    if (entries) entries(e);
    std::shared_ptr<App> a = newLiveApp(lt.p, lt.UserEnv(), "", e);
    h = std::make_unique<apptest::ViewHarness>(a);
    a->now = [f = lt.fake.get()] { return f->Now(); };
    a->live->refresh();
    h->settle();
    EXPECT_TRUE(a->team.Proposal.has_value());
    a->openReview();
    h->settle();
  }
  App& a() { return h->app(); }
  // Frames without waiting for the background threads.
  void frames() {
    // CloseDuringApproval needs this while its approval is held on a promise that has not been
    // released.
    h->ui().Invalidate();
    h->ui().Settle();
  }
  // `lt` is declared before `h`, so the harness and its app are destroyed before the live team
  // they use.
  apptest::LiveTeam lt;
  std::unique_ptr<apptest::ViewHarness> h;
};

// A proposal filed as the tool files one, the demo's among them: the added
// Member's card shows every field it sets, and the canvas behind the panel
// previews its card under its parent.
TEST(Review, AnAddedMemberShowsEveryField) {
  Reviewing r;
  const std::string dump = r.h->Dump();
  const size_t card = dump.find("\"reviewer\"");
  ASSERT_NE(card, std::string::npos) << dump;
  // Everything from the first "reviewer" on, so the wanted rows must appear at or after the
  // reviewer's card.
  const std::string added = dump.substr(card);
  expectDump(added, {"\"父 Member\"", "\"开发 · coder\"", "\"Agent 类型\"", "\"claude\"", "\"职责说明\"",
                     "\"评审改动\""});
  // The team as it would be once the proposal is applied; it must both hold the reviewer and lay
  // out a card for it.
  const model::Team shown = r.a().team.After(*r.a().team.Proposal);
  const model::Member* m = shown.Member("reviewer");
  ASSERT_NE(m, nullptr);
  EXPECT_EQ(m->Parent, "coder");
  EXPECT_EQ(m->Agent, "claude");
  EXPECT_NE(layoutTree(shown).Find("reviewer"), nullptr) << "the preview has a card for it";
  base::Error err = r.h->GoldenText("review-live");
  EXPECT_TRUE(err.ok()) << err.Text();
  err = r.h->Golden("review-live");
  EXPECT_TRUE(err.ok()) << err.Text();
}

TEST(Review, ApproveLive) {
  Reviewing r;
  r.a().approve(*r.a().team.Proposal);
  r.h->settle();
  ASSERT_TRUE(r.a().reply);
  const Reply& rep = *r.a().reply;
  EXPECT_TRUE(rep.done);
  EXPECT_FALSE(rep.err) << rep.err.Text();
  ASSERT_FALSE(rep.results.empty());
  const std::string dump = r.h->Dump();
  // One row per Member, in arrival order, then the told line and 完成.
  std::string last;
  for (const session::Result& one : rep.results) {
    const std::string row = "text \"" + r.a().nameOf(one.Member) + "\" @";
    // Each Member's row is searched from the start of the previous row, so the rows must appear in
    // the dump in the order the results arrived.
    const size_t at = dump.find(row, last.empty() ? 0 : dump.find(last));
    EXPECT_NE(at, std::string::npos) << row << " in order in\n" << dump;
    last = row;
  }
  std::string told;
  // The expected line comes from the app's own wording for the notice this reply carries.
  r.a().told("orchestrator", rep.notice, told);
  EXPECT_TRUE(before(dump, last, "\"" + told + "\"")) << dump;
  EXPECT_TRUE(before(dump, told, "\"完成\""));
  // With every change applied, no "make the changes take effect" button is offered.
  expectDump(dump, {"已批准\""}, {"让调整生效\""});
  r.a().closeReview();
  EXPECT_FALSE(r.a().reply) << "a finished reply goes with the panel";
}

TEST(Review, CloseDuringApproval) {
  // The engine's Approve waits on this promise, which keeps the reply running until the test
  // releases it. The shared_future is copied into both lambdas.
  auto release = std::make_shared<std::promise<void>>();
  std::shared_future<void> go = release->get_future().share();
  Reviewing r([go](Engine& e) {
    e.Approve = [go](Engine::Ctx ctx, Engine::P p, Engine::E env, std::string_view id, const session::Progress& pr) {
      go.wait();
      return session::Approve(ctx, p, env, id, pr);
    };
  });
  r.a().approve(*r.a().team.Proposal);
  r.frames();
  expectDump(r.h->Dump(), {"\"已写入 Team 配置，正在让它生效…\"", "正在批准并上线"});
  // The running reply is named as the work underway.
  EXPECT_EQ(r.a().underway(), "对 Team 变更提议 P1 的答复");
  r.a().closeReview();
  EXPECT_TRUE(r.a().reply) << "a running reply stays";
  r.a().openReview();
  r.frames();
  // The reopened panel shows the running progress instead of the approve button again.
  expectDump(r.h->Dump(), {"\"已写入 Team 配置，正在让它生效…\""}, {"\"批准并上线\""});
  r.a().closeReview();
  release->set_value();
  r.h->settle();
  // Once released and settled, the reply is gone because the panel was closed; only the notice
  // reports the approval.
  EXPECT_FALSE(r.a().reply);
  EXPECT_TRUE(r.a().notice.starts_with("已批准 P1，Team 配置已更新；")) << r.a().notice;
}

TEST(Review, ApprovalErrors) {
  {
    SCOPED_TRACE("no record: the note, and the two buttons again");
    Reviewing r([](Engine& e) {
      e.Approve = [](Engine::Ctx, Engine::P, Engine::E, std::string_view, const session::Progress&) {
        // This error comes back without calling session::Approve, so nothing is written. The reply
        // is dropped and both buttons return.
        return session::ApproveResult{.Err = base::Error::New("Team 配置不合法")};
      };
    });
    r.a().approve(*r.a().team.Proposal);
    r.h->settle();
    EXPECT_FALSE(r.a().reply);
    EXPECT_EQ(r.a().reviewNote, "Team 配置不合法");
    expectDump(r.h->Dump(), {"\"批准并上线\"", "\"拒绝\"", "\"Team 配置不合法\""});
  }
  {
    SCOPED_TRACE("unapplied: 让调整生效 brings the team in line");
    // A shared_ptr, so the copy of the lambda held by the engine counts into the same atomic that
    // the test reads.
    auto ups = std::make_shared<std::atomic<int>>(0);
    Reviewing r([ups](Engine& e) {
      e.Approve = [](Engine::Ctx ctx, Engine::P p, Engine::E env, std::string_view id, const session::Progress& pr) {
        session::ApproveResult res = session::Approve(ctx, p, env, id, pr);
        // The real approval is written, then reported as not fully applied, which offers the "make
        // the changes take effect" button.
        if (res.Approval) res.Approval->Unapplied = base::Error::New("writer 正忙");
        return res;
      };
      e.UpTeam = [ups](Engine::Ctx, Engine::P, Engine::E, const session::Progress&) {
        ++*ups;
        return session::UpTeamResult{};
      };
    });
    r.a().approve(*r.a().team.Proposal);
    r.h->settle();
    ASSERT_TRUE(r.a().reply);
    expectDump(r.h->Dump(),
               {"\"让调整生效\"", "已批准，没有全部生效\"", "\"没有全部生效：writer 正忙；稍后点「让调整生效」\"", "\"完成\""});
    ASSERT_TRUE(r.h->ClickLabel("让调整生效"));
    ASSERT_TRUE(r.a().upping);
    EXPECT_TRUE(r.a().upping->adjust);
    EXPECT_TRUE(r.a().upping->done);
    // Exactly one UpTeam call came from the click.
    EXPECT_EQ(*ups, 1);
    EXPECT_TRUE(r.a().upOpen);
    EXPECT_FALSE(r.a().reviewing) << "the bring-online panel takes the review's place";
    expectDump(r.h->Dump(), {"text \"让调整生效\""}, {"\"没有全部生效：writer 正忙"});
  }
}

TEST(Review, RejectLive) {
  {
    SCOPED_TRACE("with a note");
    Reviewing r;
    r.a().rejecting = true;
    r.a().rejectNote = "先不加人";
    r.a().reject(*r.a().team.Proposal, r.a().rejectNote);
    r.h->settle();
    EXPECT_FALSE(r.a().reply);
    EXPECT_FALSE(r.a().reviewing || r.a().rejecting);
    EXPECT_TRUE(r.a().rejectNote.empty());
    EXPECT_TRUE(r.a().notice.starts_with("已拒绝 P1，Team 配置不变；")) << r.a().notice;
    // The record is read back from the proposal store under the team folder, where the rejection
    // and its note were written.
    base::Result<proposal::Record> got = proposal::Store(r.lt.p.teamDir()).Get("P1");
    ASSERT_TRUE(got.has_value());
    EXPECT_EQ(got->Status, "rejected");
    EXPECT_EQ(got->Note, "先不加人");
  }
  {
    SCOPED_TRACE("an error keeps the note");
    Reviewing r([](Engine& e) {
      e.Reject = [](Engine::Ctx, Engine::P, Engine::E, std::string_view, std::string_view) {
        // A failing Reject leaves the review and the reject form open and keeps the typed note, so
        // the user can retry.
        return proposal::UpdateResult{.Err = base::Error::New("提议已被处理")};
      };
    });
    r.a().rejecting = true;
    r.a().rejectNote = "先不加人";
    r.a().reject(*r.a().team.Proposal, r.a().rejectNote);
    r.h->settle();
    EXPECT_FALSE(r.a().reply);
    EXPECT_TRUE(r.a().reviewing && r.a().rejecting);
    EXPECT_EQ(r.a().rejectNote, "先不加人");
    EXPECT_EQ(r.a().reviewNote, "提议已被处理");
    expectDump(r.h->Dump(), {"\"确认拒绝\"", "\"提议已被处理\""});
  }
}

}  // namespace
}  // namespace app
