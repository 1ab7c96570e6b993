#include <algorithm>
#include <chrono>
#include <set>
#include <unordered_map>

#include "app/model/model.h"

namespace app::model {

namespace {

// The spans usage::OfTask can reach from the one at `asked`, in their list
// order: a Todo's delegations sent while its holder had it, and theirs, down
// the chain; none for a Task. OfTask over these alone gives what it gives
// over the whole list, without walking the whole list per task.
std::vector<usage::Span> reachable(const std::vector<usage::Span>& spans, size_t asked,
                                   const std::unordered_map<std::string_view, std::vector<size_t>>& by_from,
                                   const base::Time& now) {
  std::vector<size_t> picked{asked};
  if (spans[asked].From.empty()) {
    std::set<size_t> seen{asked};
    for (size_t next = 0; next < picked.size(); ++next) {
      const usage::Span& s = spans[picked[next]];
      // As OfTask's window: from sending to just past its end (now while open).
      const base::Time stop = (s.End.IsZero() ? now : s.End).Add(base::Duration(1));
      auto it = by_from.find(s.To);
      if (it == by_from.end()) continue;
      for (size_t i : it->second) {
        const usage::Span& sub = spans[i];
        if (!(sub.Sent < s.Sent) && sub.Sent < stop && seen.insert(i).second) picked.push_back(i);
      }
    }
    std::ranges::sort(picked);
  }
  std::vector<usage::Span> out;
  out.reserve(picked.size());
  for (size_t i : picked) out.push_back(spans[i]);
  return out;
}

}  // namespace

TeamUsage Tally(const usage::Summer& summer, const std::vector<std::string>& members,
                const std::vector<usage::Span>& spans, const base::Time& now) {
  TeamUsage u;
  const base::Time day = usage::Today(now);
  for (const std::string& id : members) {
    u.Members[id] = summer.Sum(id, base::Time(), base::Time());
    u.Today = u.Today.Plus(summer.Sum(id, day, base::Time()));
  }
  std::unordered_map<std::string_view, std::vector<size_t>> by_from;
  for (size_t i = 0; i < spans.size(); ++i) by_from[spans[i].From].push_back(i);
  for (size_t i = 0; i < spans.size(); ++i) {
    const usage::Span& sp = spans[i];
    if (u.Tasks.contains(sp.ID)) continue;  // a repeated ID: OfTask takes the first
    u.Tasks[sp.ID] = usage::OfTask(summer, reachable(spans, i, by_from, now), sp.ID, now);
  }
  return u;
}

TeamUsage Read(usage::Book& book, const session::Snapshot& s, const base::Time& now) {
  std::vector<std::string> ids;
  ids.reserve(s.Members.size());
  for (const session::MemberStatus& m : s.Members) ids.push_back(m.ID);
  // A ledger that cannot be read leaves the totals at what the book holds;
  // the steward panel tells about collection problems.
  (void)book.Read(ids);
  std::vector<usage::Span> spans;
  spans.reserve(s.Records.size());
  for (const task::Record& r : s.Records) {
    usage::Span sp{.ID = r.ID, .From = r.From, .To = r.To, .Sent = r.Sent, .End = {}};
    if (r.Returned) {
      sp.End = *r.Returned;
    } else if (r.Cancelled) {
      sp.End = *r.Cancelled;
    }
    spans.push_back(std::move(sp));
  }
  return Tally(book, ids, spans, now);
}

std::vector<usage::Span> spansOf(const std::vector<Record>& records) {
  std::vector<usage::Span> spans;
  spans.reserve(records.size());
  for (const Record& r : records) {
    usage::Span sp{.ID = r.ID, .From = r.From, .To = r.To, .Sent = r.Sent, .End = {}};
    if (!r.Returned.IsZero()) {
      sp.End = r.Returned;
    } else if (!r.Cancelled.IsZero()) {
      sp.End = r.Cancelled;
    }
    spans.push_back(std::move(sp));
  }
  return spans;
}

usage::ByMember PreviewUsage(const Team& t, const base::Time& now) {
  usage::ByMember out;
  for (size_t idx = 0; idx < t.Members.size(); ++idx) {
    const Member& m = t.Members[idx];
    const int64_t i = static_cast<int64_t>(idx);
    std::vector<usage::Record>& recs = out.Records[m.ID];
    for (int64_t j = 0; j < 70; ++j) {
      if ((i + j) % (i + 2) == 0) continue;
      const int64_t k = (101 * i + 37 * j) % 97;
      usage::Record r;
      r.At = now.Add(std::chrono::minutes(3 * j + i - 212));
      r.Kind = m.Agent;
      r.Session = m.ID;
      r.Request = std::to_string(j);
      if (m.Agent == "codex") {
        r.Input = 2000 + 90 * k;
        r.Output = 120 + 9 * k;
        r.CacheRead = 15000 + 480 * k;
        r.CacheWrite = 0;
      } else {
        r.Input = 2 + k % 7;
        r.Output = 90 + 11 * k;
        r.CacheRead = 20000 + 720 * k;
        r.CacheWrite = 400 + 60 * k;
      }
      recs.push_back(std::move(r));
    }
  }
  return out;
}

}  // namespace app::model
