/*
 * Builds the tool's argument lists for each Client operation and runs them through the injected
 * Runner. It then reads the reply in one of three ways. JSON operations go through call (a value
 * under "result", decoded into an answer record) or act (only success or failure). Read and Server
 * parse plain text. Every failed run becomes an error before any stdout is read, preferring the
 * tool's JSON error envelope on stderr. AttachEnded separately classifies the trailing text an
 * attach session left behind.
 */
#include "internal/tavro/tavro.h"

#include <optional>
#include <utility>

#include "base/json_read.h"
#include "base/process.h"
#include "base/strings.h"
#include "internal/tavro/answers.h"

namespace tavro {

namespace {

// The error envelope on standard error: {"error": {"code": ..., "message": ...}}.
struct errorEnvelope {
  // Optional, so stderr JSON without an "error" key leaves it empty and counts as no envelope.
  std::optional<tavro::Error> error;
};

}  // namespace
}  // namespace tavro

// The Describe specialisation must sit outside namespace tavro, so the anonymous namespace is
// closed and reopened around it.
template <>
struct base::json::Describe<tavro::errorEnvelope> {
  static constexpr auto fields = std::tuple{F("error", &tavro::errorEnvelope::error)};
};

namespace tavro {

namespace {

using namespace answers;
using Args = std::vector<std::string>;

// "workspace create": how failures name the operation.
std::string what(const Args& args) {
  // {"workspace", "create", "--cwd", "/x"} gives "workspace create". No arguments give an empty
  // string.
  std::string s = args.empty() ? std::string() : args[0];
  if (args.size() > 1) s += " " + args[1];
  return s;
}

// "<prefix>：<standard error text>", else "<prefix>：<run error>" with the run
// error kept reachable.
base::Error runFailure(std::string_view prefix, const Output& out) {
  std::string_view text = base::TrimSpace(out.Stderr);
  // Trimmed stderr wins over the run error when it has any text, since it usually says more than
  // an exit status.
  if (!text.empty()) return base::Errorf("{}：{}", prefix, text);
  // Wrapf keeps out.Err in the chain, so callers can still inspect the underlying run failure.
  return base::Wrapf(out.Err, "{}：{}", prefix, out.Err);
}

// The failure of a run: the tool's own error reply when it wrote one, else
// its standard error text, else the run error.
base::Error failure(const Args& args, const Output& out) {
  errorEnvelope env;
  // Unmarshal returns an error, so `!` means it parsed. Only a parsed envelope with "error"
  // present yields a tavro::Error that HasCode can find. Stderr "boom" is not JSON and falls
  // through to "tavro tab close：boom".
  if (!base::json::Unmarshal(out.Stderr, env) && env.error) return NewError(std::move(*env.error));
  return runFailure("tavro " + what(args), out);
}

// Appends `flag value` for each of `values`.
void appendEach(Args& args, std::string_view flag, const std::vector<std::string>& values) {
  for (const std::string& v : values) {
    // env {"A=1","B=2"} becomes --env A=1 --env B=2. An empty list adds nothing.
    args.emplace_back(flag);
    args.push_back(v);
  }
}

// The raw "result" of the reply on standard output.
base::Result<base::json::Value> result(const Args& args, const Output& out) {
  auto unreadable = [&] {
    // Built lazily so the prefix of stdout is quoted only when a failure is reported.
    return base::Errorf("tavro {}：无法读取输出 {}", what(args), base::QuotePrefix(out.Stdout, 200));
  };
  base::Result<base::json::Value> doc = base::json::Parse(out.Stdout);
  // A parse failure and a non-object document such as `[1]` both report the same unreadable-output
  // error.
  if (!doc || !doc->is_object()) return std::unexpected(unreadable());
  // Go's decoder: an exact key first, else one equal under case folding.
  auto it = doc->find("result");
  if (it == doc->end()) {
    // The exact key is tried first. Only without it does the first key matching "result" under
    // case folding (e.g. "Result") get used.
    for (it = doc->begin(); it != doc->end(); ++it) {
      if (base::json::EqualFoldKey(it.key(), "result")) break;
    }
  }
  if (it == doc->end()) return std::unexpected(unreadable());
  return std::move(it.value());
}

// Runs the tool and decodes the answer record T from "result".
template <class T>
base::Result<T> call(const Runner& run, const base::Context& ctx, const Args& args) {
  Output out = run(ctx, args);
  // The run error is checked first, so a failed run never has its stdout decoded even if it looks
  // valid.
  if (out.Err) return std::unexpected(failure(args, out));
  base::json::Value raw = BASE_TRY(result(args, out));
  // Value-initialised, so fields absent from the result keep their defaults. A type mismatch makes
  // Decode fail and returns that error.
  T answer{};
  BASE_RETURN_IF_ERROR(base::json::Decode(raw, answer));
  return answer;
}

// Runs the tool for an operation without an answer.
base::Error act(const Runner& run, const base::Context& ctx, const Args& args) {
  Output out = run(ctx, args);
  // Stdout is ignored entirely; only the run error matters.
  if (out.Err) return failure(args, out);
  return {};
}

// Turns string_view parameters into owned strings for the Args initialiser lists.
std::string str(std::string_view s) { return std::string(s); }

}  // namespace

std::string Millis(base::Duration d) {
  // Truncates toward zero: 1999µs gives "1" and 999µs gives "0".
  return std::to_string(std::chrono::duration_cast<std::chrono::milliseconds>(d).count());
}

Runner Exec(std::string path) {
  // The path is moved into the lambda, so the Runner owns its copy. Each call prepends it as
  // argv[0].
  return [path = std::move(path)](const base::Context& ctx, const std::vector<std::string>& args) {
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(path);
    argv.insert(argv.end(), args.begin(), args.end());
    base::RunOutput r = base::Run(ctx, argv);
    return Output{std::move(r.stdout_data), std::move(r.stderr_data), std::move(r.err)};
  };
}

base::Result<std::vector<tavro::Agent>> Client::Agents(const base::Context& ctx) {
  auto a = BASE_TRY(call<agentsAnswer>(run_, ctx, {"agent", "list"}));
  return std::move(a.agents);
}

base::Error Client::CloseTab(const base::Context& ctx, std::string_view tab) {
  return act(run_, ctx, {"tab", "close", str(tab)});
}

base::Error Client::CloseWorkspace(const base::Context& ctx, std::string_view workspace) {
  return act(run_, ctx, {"workspace", "close", str(workspace)});
}

base::Result<session::CreatedTab> Client::CreateTab(const base::Context& ctx, std::string_view workspace,
                                                    std::string_view cwd, std::string_view label,
                                                    const std::vector<std::string>& env) {
  Args args{"tab", "create", "--workspace", str(workspace), "--cwd", str(cwd), "--label", str(label), "--no-focus"};
  appendEach(args, "--env", env);
  auto a = BASE_TRY(call<tabAnswer>(run_, ctx, args));
  return session::CreatedTab{std::move(a.tab), std::move(a.root_pane)};
}

base::Result<session::CreatedWorkspace> Client::CreateWorkspace(const base::Context& ctx, std::string_view cwd,
                                                                std::string_view label,
                                                                const std::vector<std::string>& env) {
  Args args{"workspace", "create", "--cwd", str(cwd), "--label", str(label), "--no-focus"};
  appendEach(args, "--env", env);
  auto a = BASE_TRY(call<workspaceAnswer>(run_, ctx, args));
  return session::CreatedWorkspace{std::move(a.workspace), std::move(a.tab), std::move(a.root_pane)};
}

base::Result<tavro::Pane> Client::PaneGet(const base::Context& ctx, std::string_view pane) {
  auto a = BASE_TRY(call<paneAnswer>(run_, ctx, {"pane", "get", str(pane)}));
  return std::move(a.pane);
}

base::Result<std::vector<tavro::Pane>> Client::Panes(const base::Context& ctx, std::string_view workspace) {
  auto a = BASE_TRY(call<panesAnswer>(run_, ctx, {"pane", "list", "--workspace", str(workspace)}));
  return std::move(a.panes);
}

base::Result<tavro::Processes> Client::Processes(const base::Context& ctx, std::string_view pane) {
  auto a = BASE_TRY(call<processesAnswer>(run_, ctx, {"pane", "process-info", "--pane", str(pane)}));
  return std::move(a.process_info);
}

base::Result<tavro::Agent> Client::PromptAgent(const base::Context& ctx, std::string_view agent,
                                               std::string_view text) {
  // The prompt text goes as a single argument, so spaces in it need no quoting.
  auto a = BASE_TRY(call<agentAnswer>(run_, ctx, {"agent", "prompt", str(agent), str(text)}));
  return std::move(a.agent);
}

base::Result<tavro::Agent> Client::PromptAgentWait(const base::Context& ctx, std::string_view agent,
                                                   std::string_view text, base::Duration timeout) {
  auto a = BASE_TRY(call<agentAnswer>(run_, ctx,
                                      {"agent", "prompt", str(agent), str(text), "--wait", "--until", "working",
                                       "--until", "blocked", "--timeout", Millis(timeout)}));
  return std::move(a.agent);
}

base::Result<std::vector<std::string>> Client::Read(const base::Context& ctx, std::string_view agent, int lines) {
  Args args{"agent", "read", str(agent), "--source", "visible", "--lines", std::to_string(lines)};
  // Read bypasses call because the tool answers with plain text, not a JSON envelope.
  Output out = run_(ctx, args);
  if (out.Err) return std::unexpected(failure(args, out));
  std::vector<std::string> result;
  for (std::string_view line : base::Split(out.Stdout, "\n")) {
    // Trailing spaces, tabs and CRs are cut. A line of only whitespace becomes empty.
    size_t end = line.find_last_not_of(" \t\r");
    result.emplace_back(end == std::string_view::npos ? std::string_view() : line.substr(0, end + 1));
  }
  while (!result.empty() && result.back().empty()) result.pop_back();
  return result;
}

base::Error Client::RenameTab(const base::Context& ctx, std::string_view tab, std::string_view label) {
  return act(run_, ctx, {"tab", "rename", str(tab), str(label)});
}

base::Error Client::SendKeys(const base::Context& ctx, std::string_view agent, const std::vector<std::string>& keys) {
  Args args{"agent", "send-keys", str(agent)};
  args.insert(args.end(), keys.begin(), keys.end());
  return act(run_, ctx, args);
}

namespace {

// The value of `key` in "key: value" status lines; the first match wins.
std::string statusValue(std::string_view text, std::string_view key) {
  // Lines longer than this end the reading, as a line scanner would.
  constexpr size_t kMaxLine = 64 * 1024;
  while (!text.empty()) {
    size_t nl = text.find('\n');
    std::string_view line = text.substr(0, nl);
    text = nl == std::string_view::npos ? std::string_view() : text.substr(nl + 1);
    // An over-long line stops the whole scan, so keys on later lines are never found.
    if (line.size() >= kMaxLine) break;
    line = base::TrimSpace(line);
    size_t colon = line.find(':');
    // The key must equal everything before the first colon after trimming the line. "version:"
    // matches but "version :" does not.
    if (colon == std::string_view::npos || line.substr(0, colon) != key) continue;
    return std::string(base::TrimSpace(line.substr(colon + 1)));
  }
  return {};
}

}  // namespace

base::Result<tavro::Server> Client::Server(const base::Context& ctx) {
  Output out = run_(ctx, {"status", "server"});
  // No envelope is parsed here; the error uses the fixed status prefix with stderr or the run
  // error.
  if (out.Err) return std::unexpected(runFailure("无法读取 Tavro 状态", out));
  tavro::Server s;
  // Any status other than exactly "running" leaves Running false.
  s.Running = statusValue(out.Stdout, "status") == "running";
  s.Version = statusValue(out.Stdout, "version");
  s.Socket = statusValue(out.Stdout, "socket");
  // A missing version is an error even when the server is not running.
  if (s.Version.empty()) {
    return std::unexpected(base::Errorf("无法从 tavro status 读出版本：{}", base::QuotePrefix(out.Stdout, 200)));
  }
  return s;
}

base::Result<tavro::Agent> Client::StartAgent(const base::Context& ctx, std::string_view agent, std::string_view kind,
                                              std::string_view pane, const std::vector<std::string>& args) {
  // "--" keeps the agent program's own arguments from being read as the tool's flags.
  Args a{"agent", "start", str(agent), "--kind", str(kind), "--pane", str(pane), "--"};
  a.insert(a.end(), args.begin(), args.end());
  auto r = BASE_TRY(call<agentAnswer>(run_, ctx, a));
  return std::move(r.agent);
}

base::Result<tavro::Tab> Client::Tab(const base::Context& ctx, std::string_view tab) {
  auto a = BASE_TRY(call<tabGetAnswer>(run_, ctx, {"tab", "get", str(tab)}));
  return std::move(a.tab);
}

base::Result<tavro::Agent> Client::WaitAgent(const base::Context& ctx, std::string_view agent, base::Duration timeout,
                                             const std::vector<std::string>& states) {
  Args args{"agent", "wait", str(agent)};
  // Each state becomes its own --until. An empty list passes none.
  appendEach(args, "--until", states);
  args.push_back("--timeout");
  args.push_back(Millis(timeout));
  auto a = BASE_TRY(call<agentAnswer>(run_, ctx, args));
  return std::move(a.agent);
}

base::Result<tavro::Workspace> Client::Workspace(const base::Context& ctx, std::string_view workspace) {
  auto a = BASE_TRY(call<workspaceGetAnswer>(run_, ctx, {"workspace", "get", str(workspace)}));
  return std::move(a.workspace);
}

base::Result<std::vector<tavro::Workspace>> Client::Workspaces(const base::Context& ctx) {
  auto a = BASE_TRY(call<workspacesAnswer>(run_, ctx, {"workspace", "list"}));
  return std::move(a.workspaces);
}

base::Error Client::RenameAgent(const base::Context& ctx, std::string_view agent, std::string_view name) {
  return act(run_, ctx, {"agent", "rename", str(agent), str(name)});
}

namespace {
constexpr std::string_view kShutDown = "tavro: server shut down: ";
}  // namespace

AttachEnding AttachEnded(std::string_view text, int exit_code) {
  std::vector<std::string_view> lines = base::Split(text, "\n");
  // Lines are scanned from the end. The last line starting with "tavro:" decides, and earlier ones
  // are never looked at.
  for (auto it = lines.rbegin(); it != lines.rend(); ++it) {
    std::string_view line = base::TrimSpace(*it);
    if (!line.starts_with("tavro:")) continue;
    if (line.starts_with("tavro: detached from")) return {AttachEnd::Detached, std::string(line)};
    if (line.starts_with(kShutDown)) {
      std::string_view rest = line.substr(kShutDown.size());
      // Each phrase may appear anywhere after the prefix. They are tried in order and the first
      // match wins.
      static constexpr std::pair<std::string_view, AttachEnd> kPhrases[] = {
          {"already has an attached client", AttachEnd::AlreadyAttached},
          {"terminal attach taken over", AttachEnd::TakenOver},
          {"terminal attach ended", AttachEnd::Ended},
      };
      for (const auto& [phrase, end] : kPhrases) {
        if (rest.find(phrase) != std::string_view::npos) return {end, std::string(line)};
      }
    }
    // A "tavro:" line matching nothing known still ends the search as Other with that line.
    return {AttachEnd::Other, std::string(line)};
  }
  // Without any "tavro:" line the exit code is the only explanation.
  return {AttachEnd::Other, fmt::format("tavro terminal attach 退出（退出码 {}）", exit_code)};
}

}  // namespace tavro
