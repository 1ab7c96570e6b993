// How full each Member's agent context is. The engine cannot ask the agents,
// so every bring-online run writes reporter files into `.tavro-team/members`
// that make them report: claude gets a settings file whose status-line
// command runs `tavro-team session usage claude`, pi an extension that writes
// the context file itself and appends its token usage to the Member's ledger.
// The snapshot reads `.tavro-team/context/<id>.json`; codex has no source.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"
#include "internal/session/project.h"
#include "internal/team/team.h"

namespace session {

// A Member's context use as shown.
struct ContextUsage {
  std::optional<double> Used;  // the fraction in use; absent without a valid report
  std::string Source;          // contextSources of the kind; empty for other kinds

  // "未知" without a fraction, else the percentage rounded half to even ("42%").
  std::string String() const;

  friend bool operator==(const ContextUsage&, const ContextUsage&) = default;
};

// The content of a context file, written by the reporters and only read and
// deleted here.
struct contextFile {
  std::string Kind;           // the kind that wrote it: "claude" or "pi"
  std::optional<double> Used; // fraction of the window in use, 0 to 1
  std::string Transcript;
  std::string Session;
  base::Time At;
};

// The absolute path of `.tavro-team/context/<id>.json`.
std::string contextPath(const Project& p, std::string_view id);

// The context use of Member `id`, now of agent kind `kind`. A missing,
// unreadable or malformed file, one written by another kind, or a negative
// fraction give no fraction. Never fails.
ContextUsage ContextUsageOf(const Project& p, std::string_view id, std::string_view kind);

// Deletes the Member's context file; a missing file is no error.
base::Error forgetContext(const Project& p, std::string_view id);

// Writes the reporter files of every Member: `<id>.claude.json` for claude,
// `<id>.usage.ts` for pi, nothing for other kinds. Returns the first failure
// unwrapped.
base::Error writeReporters(const Project& p, const team::Config& cfg);

// The pi extension of Member `id` that reports into `context_path` and
// appends usage to `ledger_path`.
std::string piReporter(std::string_view id, std::string_view context_path, std::string_view ledger_path);

// `s` as one word of a POSIX shell: unchanged when made only of letters,
// digits and "-_./:@", else single-quoted.
std::string shellQuote(std::string_view s);

// The path of the `tavro-team` program named in claude's status-line command.
// Replaceable (tests); not to be changed while an operation runs.
extern std::function<std::string()> teamTool;

}  // namespace session

template <>
struct base::json::Describe<session::ContextUsage> {
  static constexpr auto fields = std::tuple{F("used", &session::ContextUsage::Used),
                                            F("source", &session::ContextUsage::Source)};
};

template <>
struct base::json::Describe<session::contextFile> {
  static constexpr auto fields = std::tuple{
      F("kind", &session::contextFile::Kind),
      F("used", &session::contextFile::Used, kOmitEmpty),
      F("transcript", &session::contextFile::Transcript, kOmitEmpty),
      F("session", &session::contextFile::Session, kOmitEmpty),
      F("at", &session::contextFile::At)};
};
