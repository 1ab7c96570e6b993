// Validation of a member list. The first pass looks at each Member on its own
// and reports every problem at once; only a list whose Members are each valid
// is then checked as a tree (one root, no cycles).
#include <set>
#include <string>
#include <unordered_map>
#include <unordered_set>

#include <fmt/format.h>

#include "base/strings.h"
#include "internal/team/team.h"

namespace team {

namespace {

bool validID(std::string_view id) {
  if (id.empty() || id.size() > kMaxIDLength) return false;
  if (id[0] < 'a' || id[0] > 'z') return false;
  for (char c : id) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-';
    if (!ok) return false;
  }
  return true;
}

bool supportedAgent(std::string_view agent) {
  for (std::string_view a : kAgents) {
    if (a == agent) return true;
  }
  return false;
}

std::string agentList() {
  std::string s;
  for (std::string_view a : kAgents) {
    if (!s.empty()) s += "、";
    s += a;
  }
  return s;
}

std::string joinIDs(const std::vector<std::string>& ids) { return base::Join(ids, "、"); }

// The first cycle of the parent chains, as the IDs from its first repeated
// Member to the end of the walk; empty when there is none.
std::vector<std::string> findCycle(const Template& t) {
  std::unordered_set<std::string> acyclic;
  for (const Member& start : t.Members) {
    std::vector<std::string> walk;
    std::unordered_map<std::string, size_t> at;
    std::string id = start.ID;
    while (!id.empty() && !acyclic.contains(id)) {
      if (auto it = at.find(id); it != at.end()) {
        return {walk.begin() + static_cast<std::ptrdiff_t>(it->second), walk.end()};
      }
      at.emplace(id, walk.size());
      walk.push_back(id);
      const Member* m = t.Member(id);
      id = m ? m->Parent : std::string();
    }
    acyclic.insert(walk.begin(), walk.end());
  }
  return {};
}

}  // namespace

base::Error Template::Validate() const {
  std::vector<Problem> problems;

  std::set<std::string, std::less<>> ids;
  for (const team::Member& m : Members) ids.insert(m.ID);

  std::set<std::string, std::less<>> seen;
  for (size_t i = 0; i < Members.size(); ++i) {
    const team::Member& m = Members[i];
    if (m.ID.empty()) {
      problems.push_back({fmt::format("#{}", i + 1), "Member ID 为空"});
    } else if (!validID(m.ID)) {
      problems.push_back({m.Label(), fmt::format("Member ID 只能由小写字母、数字和连字符组成，以字母开头，至多 {} 个字符",
                                                 kMaxIDLength)});
    } else if (seen.contains(m.ID)) {
      problems.push_back({m.Label(), "Member ID 重复"});
    }
    seen.insert(m.ID);

    if (!supportedAgent(m.Agent)) {
      problems.push_back({m.Label(), fmt::format("不支持的 Agent 类型 {}，可用 {}", base::Quote(m.Agent), agentList())});
    }
    if (!m.Parent.empty() && !ids.contains(m.Parent)) {
      problems.push_back({m.Label(), fmt::format("父 Member {} 不存在", m.Parent)});
    }
  }

  if (problems.empty()) {
    std::vector<std::string> roots;
    for (const team::Member& m : Members) {
      if (m.Parent.empty()) roots.push_back(m.ID);
    }
    if (roots.empty()) {
      problems.push_back({"", "Team 必须恰好有一个根 Member，现在没有"});
    } else if (roots.size() > 1) {
      problems.push_back({"", fmt::format("Team 必须恰好有一个根 Member，现在有 {} 个：{}", roots.size(), joinIDs(roots))});
    }
    if (std::vector<std::string> cycle = findCycle(*this); !cycle.empty()) {
      problems.push_back({"", fmt::format("Member {} 的组织关系成环", joinIDs(cycle))});
    }
  }

  std::vector<base::Error> errs;
  errs.reserve(problems.size());
  for (Problem& p : problems) {
    std::string text = p.Error();
    errs.push_back(base::Error::WithPayload(std::move(text), std::move(p)));
  }
  return base::Error::Join(std::move(errs));
}

}  // namespace team
