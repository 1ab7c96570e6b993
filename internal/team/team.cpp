/*
 * Implements the team configuration: labels for Members and Changes, and walks over the Member
 * tree, where Parent names another Member's ID and each look-up scans Members in list order. It
 * also gives the summary text of a Change and loads and saves team.json through the JSON
 * descriptions. Load decodes and then validates, and wraps either failure with the path.
 */
#include "internal/team/team.h"

#include <utility>

#include "base/file.h"
#include "base/json_read.h"

namespace team {

namespace {

// Shared by Member and Change labels. ("coder", "写代码的人") gives "coder（写代码的人）", while ("coder",
// "coder") and ("coder", "") give just "coder".
std::string labelOf(std::string_view id, std::string_view name) {
  if (name.empty() || name == id) return std::string(id);
  std::string s(id);
  s += "（";
  s += name;
  s += "）";
  return s;
}

struct FieldLabelEntry {
  std::string_view field;
  std::string_view label;
};

// FieldLabel searches this table linearly; a key absent here, such as "id", gets an empty label.
constexpr FieldLabelEntry kFieldLabels[] = {
    {"name", "名称"},
    {"parent", "父 Member"},
    {"agent", "Agent 类型"},
    {"instructions", "职责说明"},
    {"args", "附加启动参数"},
    {"skills", "项目 Skill"},
};

}  // namespace

std::string Member::Label() const { return labelOf(ID, Name); }

const team::Member* Template::Member(std::string_view id) const {
  for (const team::Member& m : Members) {
    if (m.ID == id) return &m;
  }
  return nullptr;
}

team::Member* Template::Member(std::string_view id) {
  // Reuses the const search. Casting the constness away is sound because this overload runs only
  // on a non-const object.
  return const_cast<team::Member*>(std::as_const(*this).Member(id));
}

std::vector<team::Member> Template::Children(std::string_view id) const {
  std::vector<team::Member> out;
  for (const team::Member& m : Members) {
    if (m.Parent == id) out.push_back(m);
  }
  return out;
}

const team::Member* Template::Root() const {
  for (const team::Member& m : Members) {
    if (m.Parent.empty()) return &m;
  }
  return nullptr;
}

std::vector<team::Member> Template::Order() const {
  std::vector<team::Member> out;
  const team::Member* root = Root();
  if (!root) return out;
  // Each Member is visited at most once, so that an unvalidated list whose
  // IDs repeat (a Member listed as its own child) cannot recurse forever; a
  // valid list is unaffected.
  std::vector<bool> visited(Members.size(), false);
  // The generic lambda takes itself as a parameter to recurse, because a lambda cannot name
  // itself.
  auto visit = [&](auto& self, size_t i) -> void {
    if (visited[i]) return;
    visited[i] = true;
    out.push_back(Members[i]);
    const std::string& id = Members[i].ID;
    // Rescans every Member for children at each visit, so siblings keep their list order.
    for (size_t j = 0; j < Members.size(); ++j) {
      if (Members[j].Parent == id) self(self, j);
    }
  };
  // Root points into Members, so the pointer difference is its index.
  visit(visit, static_cast<size_t>(root - Members.data()));
  return out;
}

std::string Problem::Error() const {
  if (Member.empty()) return Reason;
  return "Member " + Member + "：" + Reason;
}

std::string Change::Label() const { return labelOf(Member, Name); }

std::string Change::Summary() const {
  // Any Kind other than added or removed is summarized as an adjustment, even an empty one.
  if (Kind == "added") return "新增 " + Label();
  if (Kind == "removed") return "移出 " + Label();
  std::string s = "调整 " + Label() + "：";
  for (size_t i = 0; i < Fields.size(); ++i) {
    if (i) s += "、";
    // A field without a label still gets its separator, which leaves "、" next to an empty text.
    s += FieldLabel(Fields[i].Field);
  }
  return s;
}

std::string_view FieldLabel(std::string_view field) {
  for (const FieldLabelEntry& e : kFieldLabels) {
    if (e.field == field) return e.label;
  }
  return {};
}

base::Result<Config> Load(const std::string& path) {
  std::string data = BASE_TRY(base::ReadFile(path));
  Config cfg;
  if (base::Error err = base::json::Unmarshal(data, cfg)) return std::unexpected(base::Wrapf(err, "{}：{}", path, err));
  if (base::Error err = cfg.Validate()) return std::unexpected(base::Wrapf(err, "{}：{}", path, err));
  return cfg;
}

base::Error Save(const std::string& path, const Config& cfg) {
  // A trailing newline follows the indented JSON.
  return base::ReplaceFile(path, base::json::MarshalIndent(cfg) + "\n", 0644);
}

}  // namespace team
