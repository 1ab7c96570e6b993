/*
 * Builds team change proposals from a proposed member list. Changes pairs Members of two lists by
 * ID and compares them through fieldsOf, which flattens a Member into keyed texts in one fixed
 * order. Propose takes the proposal store's lock, lists the stored records to pick the next ID,
 * and fills a pending record with the Changes from the configuration's Members to the proposed
 * ones. It writes the record with Put while the lock object is still alive.
 */
#include "internal/tavro/tavrotest/propose.h"

#include <algorithm>
#include <string_view>
#include <utility>

#include "internal/session/approve.h"

namespace tavro::tavrotest {

namespace {

// Joins with ", " and no trailing separator: {"go", "review"} gives "go, review", and an empty
// list gives "".
std::string joined(const std::vector<std::string>& list) {
  std::string out;
  for (const std::string& s : list) {
    if (!out.empty()) out += ", ";
    out += s;
  }
  return out;
}

// A Member's fields by JSON key, in team.json's order (the ID aside).
std::vector<std::pair<std::string_view, std::string>> fieldsOf(const team::Member& m) {
  // Changes matches before and after fields by index, so both sides must come from this function
  // to stay aligned.
  return {{"name", m.Name},   {"parent", m.Parent},          {"instructions", m.Instructions},
          {"agent", m.Agent}, {"args", joined(m.Args)}, {"skills", joined(m.Skills)}};
}

const team::Member* find(const std::vector<team::Member>& list, std::string_view id) {
  // Takes the first match by ID, so a later Member with a repeated ID is never compared.
  auto it = std::ranges::find(list, id, &team::Member::ID);
  return it == list.end() ? nullptr : &*it;
}

}  // namespace

std::vector<team::Change> Changes(const std::vector<team::Member>& before, const std::vector<team::Member>& after) {
  std::vector<team::Change> out;
  for (const team::Member& m : after) {
    const team::Member* was = find(before, m.ID);
    if (was && *was == m) continue;
    team::Change c{.Kind = was ? "adjusted" : "added", .Member = m.ID, .Name = m.Name, .Fields = {}};
    const auto now = fieldsOf(m);
    // For an added Member old stays empty and is never indexed; the before text is then the empty
    // string.
    const auto old = was ? fieldsOf(*was) : decltype(now){};
    for (size_t i = 0; i < now.size(); ++i) {
      const std::string& b = was ? old[i].second : std::string();
      // This also skips the empty fields of an added Member, so one that sets only parent and
      // agent yields just those two Fields.
      if (now[i].second == b) continue;
      c.Fields.push_back({.Field = std::string(now[i].first), .Before = b, .After = now[i].second});
    }
    out.push_back(std::move(c));
  }
  // Removals come after all additions and adjustments, in before's order.
  for (const team::Member& m : before) {
    if (find(after, m.ID)) continue;
    out.push_back({.Kind = "removed", .Member = m.ID, .Name = m.Name, .Fields = {}});
  }
  return out;
}

base::Result<proposal::Record> Propose(const session::Project& p, const team::Config& cfg, Proposing what) {
  proposal::Store store(p.teamDir());
  base::Result<base::FileLock> lock = store.Lock();
  if (!lock) return std::unexpected(lock.error());
  base::Result<std::vector<proposal::Record>> all = store.List();
  if (!all) return std::unexpected(all.error());
  int64_t last = 0;
  // The new ID is one past the highest number among the stored IDs: with P1 and P3 stored it is
  // P4, and with none it is P1.
  for (const proposal::Record& r : *all) last = std::max(last, proposal::number(r.ID));
  proposal::Record rec{.ID = "P" + std::to_string(last + 1),
                       .From = std::move(what.From),
                       .Reason = std::move(what.Reason),
                       .Members = {},
                       .Base = session::baseDigest(cfg),
                       .Changes = Changes(cfg.Members, what.Members),
                       .Submitted = what.Submitted,
                       .Status = std::string(proposal::kPending),
                       .Decided = std::nullopt,
                       .Note = "",
                       .By = "",
                       .Notice = "",
                       .Message = "",
                       .Unsubmitted = false};
  // Moved only after the initializer above has run Changes on what.Members, which needs the list
  // intact.
  rec.Members = std::move(what.Members);
  if (base::Error e = store.Put(rec)) return std::unexpected(e);
  return rec;
}

}  // namespace tavro::tavrotest
