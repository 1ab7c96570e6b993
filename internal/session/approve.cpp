/*
 * Records the user's decisions on team change proposals and tells the proposer. approve() works
 * under the proposal store's lock. It requires a pending record whose Base still matches
 * team.json, a member list that validates and skills that can be read; it then saves team.json and
 * afterwards the approved record, putting the old team.json back if the record write fails.
 * Approve() then runs bringUp, summons the steward and gives the other pending notices only when
 * that run completed, and finally calls tell(). Reject() records the rejection under the lock,
 * releases it, and then tells the proposer. tell() types the answer only when this process wins
 * the per-proposal delivery claim; otherwise the answer is left pending.
 */
#include "internal/session/approve.h"

#include <utility>

#include "base/crypto.h"
#include "base/file.h"
#include "base/json.h"
#include "base/strings.h"
#include "internal/session/deliver.h"
#include "internal/session/desk.h"
#include "internal/session/proposals.h"
#include "internal/session/skills.h"
#include "internal/session/steward.h"
#include "internal/skill/skill.h"

namespace session {

// Errors from openDesk pass through unchanged. An empty caller means the command runs outside
// every Member's pane, and only that caller is accepted.
base::Error answering(const base::Context& ctx, const Project& p, const Env& env, std::string_view verb) {
  base::Result<desk> d = openDesk(ctx, p, env);
  if (!d) return d.error();
  if (d->caller.empty()) return {};
  return base::Errorf("只有用户能{} Team 变更提议，{} 不能；在 Member 的 Named Tab 之外执行", verb,
                      partyLabel(d->c, d->caller));
}

// Each decided status gets its own refusal. An unknown status is quoted, so a value such as
// "odd\n" shows its control characters.
base::Result<proposal::Record> undecided(const proposal::Store& store, std::string_view id) {
  proposal::Record rec = BASE_TRY(store.Get(id));
  if (rec.Status == proposal::kPending) return rec;
  if (rec.Status == proposal::kApproved) return std::unexpected(base::Errorf("{} 已经批准", id));
  if (rec.Status == proposal::kRejected) return std::unexpected(base::Errorf("{} 已经被拒绝", id));
  if (rec.Status == proposal::kSuperseded) return std::unexpected(base::Errorf("{} 已被 {} 取代", id, rec.By));
  return std::unexpected(base::Errorf("{} 的状态 {} 不明", id, base::Quote(rec.Status)));
}

// Only the members are wrapped and hashed, so renaming the project never changes the digest. The
// trailing newline makes the hashed bytes match the encoding written to team.json.
std::string baseDigest(const team::Config& cfg) {
  const team::Template members{cfg.Members};
  return base::Sha256Hex(base::json::MarshalIndent(members) + "\n");
}

base::Result<Decided> approve(const Project& p, const proposal::Store& store, std::string_view id, base::Time at) {
  // The lock stays held until return, so the pending check, the Base check and both writes cannot
  // interleave with Reject or another approval, since Reject takes the same store lock.
  base::FileLock lock = BASE_TRY(store.Lock());
  proposal::Record rec = BASE_TRY(undecided(store, id));
  const team::Config current = BASE_TRY(p.Config());
  // Base was computed when the proposal was made. Any later edit to the member list, by hand or by
  // another approval, makes the two differ.
  if (baseDigest(current) != rec.Base) {
    return std::unexpected(base::Errorf(
        "Team 配置在 {} 提出后改动过，批准会覆盖这些改动；{} 仍待批准。可以拒绝它，让 Orchestrator 按当前 Team 配置重新提议",
        id, id));
  }

  // Only the member list comes from the proposal; the project name stays the current one, so a
  // rename made after proposing survives.
  team::Config next;
  next.Project = current.Project;
  next.Members = rec.Members;
  if (base::Error problems = next.Validate()) {
    return std::unexpected(base::Wrapf(problems, "{} 的 Team 配置无效，{} 仍待批准：{}", id, id, problems));
  }
  const std::vector<skill::Skill> skills = BASE_TRY(skill::List(p.Dir));
  if (std::vector<std::string> missing = missingSkills(next, skills); !missing.empty()) {
    return std::unexpected(base::Errorf("有 Member 使用的项目 Skill 读不到，{} 仍待批准，Team 配置没有改动：\n- {}", id,
                                        base::Join(missing, "\n- ")));
  }

  // The bytes to put back should the record not be written: a team.json that
  // changed while the proposal still reads "pending" would let a later
  // rejection tell the proposer that nothing changed.
  const std::string path = p.teamPath("team.json");
  // The old bytes are read before saving so they can be written back if the record write fails.
  const std::string previous = BASE_TRY(base::ReadFile(path));
  BASE_RETURN_IF_ERROR(team::Save(path, next));

  rec.Status = std::string(proposal::kApproved);
  rec.Decided = at;
  if (base::Error err = store.Put(rec)) {
    // If putting team.json back also fails, both errors are joined, and the second one names the
    // file now holding the proposed configuration.
    if (base::Error restore = base::ReplaceFile(path, previous)) {
      return std::unexpected(base::Error::Join(
          {err, base::Wrapf(restore, "无法恢复原来的 Team 配置（{} 已是 {} 提议的配置）：{}", path, id, restore)}));
    }
    return std::unexpected(err);
  }
  return Decided{std::move(rec), std::move(next)};
}

// The checks run in order. Failed and waiting override the kind, and "added" reports online even
// for a deferred Result. Kept applies only to removals, and deferred applies to everything that is
// not added or removed. With no Result the text depends on kind alone, and an unknown kind yields
// "".
std::string changeStatus(const Result* r, std::string_view kind) {
  if (r) {
    if (r->Outcome == kFailed) return "没有完成：" + r->Reason;
    if (r->Outcome == kWaiting) return "Agent 会话停在启动界面，等待用户处理";
    if (kind == "added") return "已上线，可以交 Task";
    if (kind == "removed" && r->Outcome == kKept) return "它空闲且没有未完成的 Task 后移出";
    if (kind == "removed") return "已移出";
    if (r->Outcome == kDeferred) return "它空闲且没有未完成的 Task 后生效";
    return "已生效";
  }
  if (kind == "added") return "还没有上线";
  if (kind == "removed") return "还没有移出";
  if (kind == "adjusted") return "还没有生效";
  return {};
}

std::string approvedNotice(const Approval& a) {
  std::string out =
      fmt::format("[tavro-team] Team 变更提议 {} 已获用户批准，Team 配置已更新：\n", a.Record.ID);
  // The inner loop keeps overwriting `last`, so the final Result for a Member decides its line.
  // For example, a coder with deferred then adjusted is shown as having taken effect.
  for (const team::Change& c : a.Record.Changes) {
    const Result* last = nullptr;
    for (const Result& r : a.Results) {
      if (r.Member == c.Member) last = &r;
    }
    out += fmt::format("\n- {}：{}", c.Summary(), changeStatus(last, c.Kind));
  }
  // The unfinished-run sentence is appended only when bringUp failed, after the lines for every
  // change.
  if (a.Unapplied) {
    out += fmt::format("\n\n上线没有完成（{}），用户之后会再让调整生效。", a.Unapplied.Text());
  }
  return out;
}

std::string rejectedNotice(std::string_view id, std::string_view note) {
  std::string out = fmt::format("[tavro-team] Team 变更提议 {} 未获用户批准，Team 配置不变。", id);
  // The reason follows a blank line and is added only when it is non-empty.
  if (!note.empty()) {
    out += "用户的理由：\n\n";
    out += note;
  }
  return out;
}

proposal::UpdateResult tell(const base::Context& ctx, const Project& p, const Env& env, const team::Config& cfg,
                            std::string_view id, std::string_view text) {
  // The claim is taken before the record is written. A claim error returns no record.
  base::Result<base::FileLock> held = claim(p, kProposalsFolder, id);
  if (!held) return {std::nullopt, held.error()};
  // The update stores the answer and marks it pending before any typing is tried, so a failed
  // delivery still leaves an answer for a later delivery.
  proposal::UpdateResult recorded = proposals(p).Update(id, [&](proposal::Record& r) {
    r.Message = std::string(text);
    r.Notice = std::string(proposal::kPending);
    r.Unsubmitted = false;
  });
  // Without the claim the answer stays pending for the process that holds it
  // (the steward delivering answers, say).
  if (recorded.Err || !recorded.Record || !held->held()) return recorded;
  // A listing failure returns the pending record with no error, so a server that is down delays
  // the answer rather than failing it.
  base::Result<std::vector<tavro::Agent>> listed = env.Tavro->Agents(ctx);
  if (!listed) return recorded;  // stays pending for a later delivery
  return answer(ctx, p, env, cfg, agentMap(*listed), *recorded.Record);
}

// The order matters. The permission check comes first, then the locked decision, then the run,
// then the answers.
ApproveResult Approve(const base::Context& ctx, const Project& p, const Env& env, std::string_view id,
                      const Progress& progress) {
  if (base::Error err = answering(ctx, p, env, kApproveVerb)) return {std::nullopt, err};
  base::Result<Decided> decided = approve(p, proposals(p), id, env.Now());
  if (!decided) return {std::nullopt, decided.error()};

  ApproveResult out{Approval{.Record = std::move(decided->Record)}, {}};
  Approval& a = *out.Approval;
  // A failure of the run becomes Approval.Unapplied rather than the returned error, because the
  // decision is already recorded at this point.
  Ran ran = bringUp(ctx, p, env, progress, "");
  a.Results = std::move(ran.Results);
  a.Unapplied = ran.Err;

  base::Error given;
  // The steward and the other owed answers are handled only after a completed run; when the run
  // was busy, those answers stay pending.
  if (!a.Unapplied) {
    // A steward that cannot be summoned changes nothing of the approval.
    (void)SummonSteward(p, env);
    given = GiveNotices(ctx, p, env).Err;
  }
  // The proposer is told in every case, from the configuration just saved,
  // so that a failure above never leaves the decision without an answer.
  proposal::UpdateResult told = tell(ctx, p, env, decided->Config, id, approvedNotice(a));
  if (told.Record) a.Record = std::move(*told.Record);
  // Errors from giving other notices and from telling the proposer are joined; Unapplied is
  // reported only inside the Approval.
  out.Err = base::Error::Join({given, told.Err});
  return out;
}

proposal::UpdateResult Reject(const base::Context& ctx, const Project& p, const Env& env, std::string_view id,
                              std::string_view reason) {
  if (base::Error err = answering(ctx, p, env, kRejectVerb)) return {std::nullopt, err};
  const proposal::Store store = proposals(p);
  proposal::Record rec;
  {
    base::Result<base::FileLock> lock = store.Lock();
    if (!lock) return {std::nullopt, lock.error()};
    base::Result<proposal::Record> got = undecided(store, id);
    if (!got) return {std::nullopt, got.error()};
    rec = std::move(*got);
    rec.Status = std::string(proposal::kRejected);
    rec.Decided = env.Now();
    rec.Note = std::string(base::TrimSpace(reason));
    if (base::Error err = store.Put(rec)) return {std::nullopt, err};
  }  // the lock is released here

  const std::string text = rejectedNotice(rec.ID, rec.Note);
  base::Result<team::Config> cfg = p.Config();
  // If the configuration cannot be loaded, the recorded rejection is still returned together with
  // the error.
  if (!cfg) return {rec, cfg.error()};
  proposal::UpdateResult told = tell(ctx, p, env, *cfg, id, text);
  // If tell wrote no record, for example because the claim failed, the rejection written above is
  // returned instead.
  if (!told.Record) told.Record = std::move(rec);
  return told;
}

}  // namespace session
