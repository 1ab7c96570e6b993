/*
 * Writes the per-Member files that make agents report how full their context is, and reads those
 * reports back. writeReporters gives each claude Member a settings file whose status-line command
 * runs the tavro-team program with the Member and project; each pi Member gets a generated
 * extension that writes the context file and appends usage records to a ledger. ContextUsageOf
 * later reads the context file and keeps the fraction only when it passes its checks. teamTool
 * finds the program, shellQuote makes each command word safe for a POSIX shell, and the Describe
 * specializations let base::json write the claude settings.
 */
#include "internal/session/context.h"

#include <fmt/format.h>

#include "base/file.h"
#include "base/filepath.h"
#include "base/json_read.h"
#include "base/process.h"
#include "base/strings.h"
#include "internal/session/brief.h"

namespace session {

namespace {

constexpr std::string_view kTeamTool = "tavro-team";

// Search order: the running program itself when it is named tavro-team; otherwise an executable
// tavro-team in the same directory; otherwise a PATH lookup; last, the bare name, left for the
// shell to resolve when the command runs.
std::string defaultTeamTool() {
  std::string self = base::Executable();
  if (!self.empty()) {
    if (base::filepath::Base(self) == kTeamTool) {
      if (base::filepath::IsAbs(self)) return self;
      base::Result<std::string> abs = base::filepath::Abs(self);
      // If the absolute path cannot be made, the path is returned as it was given.
      return abs ? *abs : self;
    }
    std::string beside = base::filepath::Join({base::filepath::Dir(self), kTeamTool});
    if (base::IsExecutableFile(beside)) return beside;
  }
  base::Result<std::string> found = base::LookPath(std::string(kTeamTool));
  return found ? *found : std::string(kTeamTool);
}

// The claude settings whose status-line command records the context use.
struct statusLine {
  std::string Command;
  std::string Type;
};
struct claudeSettings {
  statusLine StatusLine;
};

}  // namespace

}  // namespace session

// These specializations map the claude settings structs to the "statusLine", "command" and "type"
// JSON keys.
template <>
struct base::json::Describe<session::statusLine> {
  static constexpr auto fields =
      std::tuple{F("command", &session::statusLine::Command), F("type", &session::statusLine::Type)};
};
template <>
struct base::json::Describe<session::claudeSettings> {
  static constexpr auto fields = std::tuple{F("statusLine", &session::claudeSettings::StatusLine)};
};

namespace session {

// Called only by writeReporters, and only when some Member is a claude agent.
std::function<std::string()> teamTool = defaultTeamTool;

std::string ContextUsage::String() const {
  if (!Used) return "未知";
  // Used 0.423 gives 42.3, printed as "42%".
  return fmt::format("{:.0f}%", *Used * 100);
}

std::string contextPath(const Project& p, std::string_view id) {
  return base::filepath::Join({p.Dir, kTeamDir, "context", std::string(id) + ".json"});
}

ContextUsage ContextUsageOf(const Project& p, std::string_view id, std::string_view kind) {
  ContextUsage u{.Source = std::string(contextSources[kind])};
  // Codex has no reporter, so only Source is filled in.
  if (kind == "codex") return u;
  base::Result<std::string> data = base::ReadFile(contextPath(p, id));
  if (!data) return u;
  contextFile f;
  if (base::json::Unmarshal(*data, f)) return u;
  // A file left behind by another kind is ignored, so a Member switched from pi to claude shows no
  // stale fraction.
  if (f.Kind != kind || !f.Used || *f.Used < 0) return u;
  u.Used = f.Used;
  return u;
}

base::Error forgetContext(const Project& p, std::string_view id) {
  base::Error err = base::Remove(contextPath(p, id));
  if (err && !base::Is(err, base::ErrNotExist)) return err;
  return {};
}

base::Error writeReporters(const Project& p, const team::Config& cfg) {
  // The members folder is created before any reporter file is written.
  BASE_RETURN_IF_ERROR(base::MkdirAll(p.teamPath("members"), 0755));
  std::string tool;  // found once, for the first claude Member
  for (const team::Member& m : cfg.Members) {
    if (m.Agent == "pi") {
      std::string ledger = base::filepath::Join({p.Dir, kTeamDir, "usage", m.ID + ".jsonl"});
      BASE_RETURN_IF_ERROR(
          base::WriteFile(memberFile(p, m.ID, ".usage.ts"), piReporter(m.ID, contextPath(p, m.ID), ledger), 0644));
    } else if (m.Agent == "claude") {
      // The path is quoted because it may hold spaces or other shell characters.
      if (tool.empty()) tool = shellQuote(teamTool());
      // Tool /usr/bin/tavro-team, Member a-1 and project "/p q" give: /usr/bin/tavro-team session
      // usage claude a-1 -dir '/p q'.
      std::string command =
          fmt::format("{} session usage claude {} -dir {}", tool, shellQuote(m.ID), shellQuote(p.Dir));
      claudeSettings settings{.StatusLine = {.Command = std::move(command), .Type = "command"}};
      BASE_RETURN_IF_ERROR(
          base::WriteFile(memberFile(p, m.ID, ".claude.json"), base::json::MarshalIndent(settings) + "\n", 0644));
    }
  }
  return {};
}

std::string shellQuote(std::string_view s) {
  auto plain = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '.' || c == '/' || c == ':' || c == '@';
  };
  // An empty string is never left bare, so it becomes '' and still counts as one shell word.
  bool safe = !s.empty();
  for (char c : s) safe = safe && plain(c);
  if (safe) return std::string(s);
  std::string out = "'";
  for (char c : s) {
    if (c == '\'') {
      // A single quote closes the quoting, adds an escaped quote and reopens it: it's becomes
      // 'it'\''s'.
      out += "'\\''";
    } else {
      out += c;
    }
  }
  out += '\'';
  return out;
}

std::string piReporter(std::string_view id, std::string_view context_path, std::string_view ledger_path) {
  // A JSON string literal is a JavaScript one; Go's escaping also covers
  // U+2028 and U+2029, which older engines do not take inside strings.
  std::string file;
  // AppendString writes a complete quoted JSON string, so both paths go into the script as
  // ready-made literals.
  base::json::AppendString(file, context_path);
  std::string ledger;
  base::json::AppendString(ledger, ledger_path);
  // The Member ID stands in comments only; IDs are validated to [a-z0-9-],
  // but a line break would end the comment, so none is let through.
  std::string who;
  // Carriage returns and line feeds become spaces, so the ID cannot end the script comment it
  // appears in.
  for (char c : id) who += (c == '\n' || c == '\r') ? ' ' : c;
  // Doubled braces print as literal JavaScript braces; the three {} fields receive who, file and
  // ledger in that order.
  return fmt::format(
      R"js(// 由 tavro-team 生成，每次上线时重写：把 Member {} 的 Agent 会话的上下文占用
// 写到 Project 中，供 Team 状态和 Team 视图读取；每条 assistant 消息结束时把
// 它的用量记录追加到 Project 的账本。
import {{ appendFileSync, mkdirSync, renameSync, writeFileSync }} from "node:fs";
import {{ dirname }} from "node:path";

const file = {};
const ledger = {};

function report(ctx) {{
	try {{
		const usage = ctx.getContextUsage();
		const out = {{ kind: "pi", at: new Date().toISOString() }};
		if (usage && typeof usage.percent === "number") {{
			out.used = usage.percent / 100;
		}}
		mkdirSync(dirname(file), {{ recursive: true }});
		writeFileSync(file + ".tmp", JSON.stringify(out));
		renameSync(file + ".tmp", file);
	}} catch {{
		// Reporting must never disturb the agent.
	}}
}}

function record(message, ctx) {{
	try {{
		if (!message || message.role !== "assistant" || !message.usage) {{
			return;
		}}
		const usage = message.usage;
		const count = (n) => (typeof n === "number" && n > 0 ? n : 0);
		const when = new Date(message.timestamp);
		const entry = {{
			at: isNaN(when.getTime()) ? new Date().toISOString() : when.toISOString(),
			kind: "pi",
			session: ctx.sessionManager.getSessionId() || "",
			request: message.responseId || String(message.timestamp),
			model: message.responseModel || message.model || "",
			provider: message.provider || "",
			input: count(usage.input),
			output: count(usage.output),
			cache_read: count(usage.cacheRead),
			cache_write: count(usage.cacheWrite),
			source: ctx.sessionManager.getSessionFile() || "",
		}};
		if (entry.input + entry.output + entry.cache_read + entry.cache_write === 0) {{
			return;
		}}
		mkdirSync(dirname(ledger), {{ recursive: true }});
		appendFileSync(ledger, JSON.stringify(entry) + "\n");
	}} catch {{
		// Reporting must never disturb the agent.
	}}
}}

export default function (pi) {{
	pi.on("session_start", (_event, ctx) => report(ctx));
	pi.on("agent_settled", (_event, ctx) => report(ctx));
	pi.on("session_compact", (_event, ctx) => report(ctx));
	pi.on("message_end", (event, ctx) => record(event && event.message, ctx));
}}
)js",
      who, file, ledger);
}

}  // namespace session
