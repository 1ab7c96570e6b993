/*
 * Builds the standing text each Member is given, stores it as one file per Member, and turns a
 * Member and a launch into its agent program's arguments. brief appends paragraphs in a fixed
 * order: identity, then parent or orchestrator role, then children or leaf note, then declared
 * skills, then the closing. briefs runs it for every Member, and writeBriefs writes that map to
 * the paths memberFile forms. args points claude and pi at those files, while codex gets the text
 * inline through tomlString; digest and argsDigest hash texts and argument lists so sessions can
 * be compared.
 */
#include "internal/session/brief.h"

#include <cstdint>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/strings.h"

namespace session {

namespace {

constexpr std::string_view kOrchestrator =
    "你是 Orchestrator：Task 来自用户，可能经外部 Agent 转交。拆分后委派给直接子 Member，整合它们的 Result，"
    "再把最终 Result 交回给用户。\n\n";
constexpr std::string_view kLeaf = "你没有直接子 Member，不能委派，Task 由你自己完成。\n\n";
constexpr std::string_view kClosing =
    "委派 Task、交回 Result、撤回 Task 时，使用 tavro-team 协作 Skill（Skill 名为 tavro-team），通过 tavro-team task "
    "命令完成。以 [tavro-team] 开头的消息来自 Team：交给你的 Task、交回给你的 Result，或撤回通知。\n\n"
    "你是长期在线的 Agent 会话，会先后收到多个 Task。完成一个 Task 后保持在线，等待下一个。\n";

// The words of `s` joined by single blanks.
std::string words(std::string_view s) {
  // Splits at runs of whitespace, so "x\n y" gives "x y" and a text of blanks only gives the empty
  // string.
  std::vector<std::string_view> w = base::Fields(s);
  std::string out;
  for (std::string_view x : w) {
    // The blank goes only between words, so the result has no leading or trailing blank.
    if (!out.empty()) out += ' ';
    out += x;
  }
  return out;
}

}  // namespace

std::string brief(const team::Config& cfg, const team::Member& m, const std::vector<skill::Skill>& skills) {
  std::string b = fmt::format("你是 Project「{}」的 Team 中的一个 Member。\n\n- 名称：{}\n- Member ID：{}\n- 职责：{}\n\n",
                              cfg.Project, m.Name, m.ID, m.Instructions);

  // A Parent for which cfg.Member returns null also yields the orchestrator paragraph, just as an
  // empty Parent does.
  const team::Member* parent = m.Parent.empty() ? nullptr : cfg.Member(m.Parent);
  if (parent != nullptr) {
    b += fmt::format("你的父 Member 是 {}：你的 Task 来自它，Result 交回给它。\n\n", parent->Label());
  } else {
    b += kOrchestrator;
  }

  std::vector<team::Member> children = cfg.Children(m.ID);
  if (children.empty()) {
    b += kLeaf;
  } else {
    b += "你可以把 Task 交给这些直接子 Member：\n\n";
    for (const team::Member& c : children) b += fmt::format("- {}：{}\n", c.Label(), c.Instructions);
    b += "\n";
  }

  if (!m.Skills.empty()) {
    b += "你使用这些项目 Skill，做相应工作时先读取并按它做：\n\n";
    // A skill matches only when both its name and the folder RootOf gives for this agent kind
    // agree; the first match wins, and a skill kept only under another root counts as missing.
    std::string_view root = skill::RootOf(m.Agent);
    for (const std::string& name : m.Skills) {
      const skill::Skill* found = nullptr;
      for (const skill::Skill& s : skills) {
        if (s.Name == name && s.Dir == root) {
          found = &s;
          break;
        }
      }
      // The form follows whether the skill has a description, not what is
      // left of it: every program that builds this brief must build the same
      // bytes, since sessions are compared by its digest.
      if (found == nullptr || found->Description.empty()) {
        // A skill that was not found is still listed, by its name alone.
        b += fmt::format("- {}\n", name);
      } else {
        b += fmt::format("- {}：{}\n", name, words(found->Description));
      }
    }
    b += "\n";
  }

  b += kClosing;
  return b;
}

Briefs briefs(const team::Config& cfg, const std::vector<skill::Skill>& skills) {
  Briefs all;
  // The map keeps briefs ordered by ID, and emplace keeps the first brief if two Members share an
  // ID.
  for (const team::Member& m : cfg.Members) all.emplace(m.ID, brief(cfg, m, skills));
  return all;
}

std::string memberFile(const Project& p, std::string_view id, std::string_view suffix) {
  return base::filepath::Join({p.Dir, kTeamDir, "members", std::string(id) + std::string(suffix)});
}

base::Error writeBriefs(const Project& p, const Briefs& all) {
  BASE_RETURN_IF_ERROR(base::MkdirAll(p.teamPath("members"), 0755));
  for (const auto& [id, text] : all) {
    // Files of IDs not in `all` are left as they are.
    BASE_RETURN_IF_ERROR(base::WriteFile(memberFile(p, id, ".md"), text, 0644));
  }
  return {};
}

std::vector<std::string> args(const Project& p, const team::Member& m, std::string_view brief_text,
                              const launch& l) {
  std::vector<std::string> out;
  if (m.Agent == "claude") {
    // claude and pi read the brief from the file writeBriefs wrote, so brief_text is used only for
    // codex.
    out = {l.resume ? "--resume" : "--session-id",
           l.session,
           "--append-system-prompt-file",
           memberFile(p, m.ID, ".md"),
           "--settings",
           memberFile(p, m.ID, ".claude.json")};
  } else if (m.Agent == "codex") {
    // For example, the text a"b becomes developer_instructions="a\"b".
    out = {"-c", "developer_instructions=" + tomlString(brief_text)};
    // A new codex session passes no identifier; resuming adds the subcommand and the identifier
    // after the override.
    if (l.resume) {
      out.emplace_back("resume");
      out.push_back(l.session);
    }
  } else if (m.Agent == "pi") {
    // pi resumes by transcript path when one is known; otherwise the identifier goes with
    // --session-id, as for a new session.
    if (l.resume && !l.path.empty()) {
      out = {"--session", l.path};
    } else {
      out = {"--session-id", l.session};
    }
    out.insert(out.end(), {"--append-system-prompt", memberFile(p, m.ID, ".md"), "--extension",
                           memberFile(p, m.ID, ".usage.ts")});
  }
  // A kind other than these three gets only the Member's own arguments, which always come last.
  out.insert(out.end(), m.Args.begin(), m.Args.end());
  return out;
}

std::string tomlString(std::string_view s) {
  std::string out = "\"";
  while (!s.empty()) {
    // An invalid byte decodes to U+FFFD, as the tests show.
    base::RuneAt r = base::DecodeRune(s);
    s.remove_prefix(r.width);
    switch (r.rune) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (r.rune < 0x20 || r.rune == 0x7F) {
          out += fmt::format("\\u{:04X}", static_cast<uint32_t>(r.rune));
        } else {
          base::AppendRune(out, r.rune);
        }
    }
  }
  out += '"';
  return out;
}

std::string digest(std::string_view s) { return base::Sha256Hex(s); }

std::string argsDigest(const std::vector<std::string>& list) {
  // {"a","b"} joins to "a\0b" and so differs from {"a b"}, while {} and {""} both join to the
  // empty text.
  return digest(base::Join(list, std::string_view("\0", 1)));
}

}  // namespace session
