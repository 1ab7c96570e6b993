// The steward: a background process of the `tavro-team` tool that watches an
// online team (patrols screens, nudges stalled tasks, finishes deliveries,
// restores exited sessions, collects usage). Its loop is that tool's; the
// engine starts it detached unless one already runs (SummonSteward), reads
// its record `steward.json` and interprets it: whether a steward is present,
// its effective settings, what it still owes and which tasks it found stalled.
//
//   session::Summoned s = session::SummonSteward(p, env);
//   base::Result<std::optional<session::Steward>> rec = session::ReadSteward(p);
//   if (rec && *rec && (*rec)->Present()) ...
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/json.h"
#include "base/time.h"
#include "internal/proposal/proposal.h"
#include "internal/session/env.h"
#include "internal/session/project.h"
#include "internal/session/up.h"
#include "internal/task/task.h"
#include "internal/team/team.h"

namespace session {

// The steward's settings as configured; every field 0 means its default.
struct StewardSettings {
  int64_t Every = 0;  // seconds between patrol rounds
  int64_t Quiet = 0;  // seconds without new output after which a Member is nudged
  int64_t Apart = 0;  // least seconds between two nudges about one task
  int64_t Most = 0;   // most nudges about one task before it counts as stalled

  // The settings with defaults (20, 300, 600, 3) for zero fields; Every is
  // kept between 1 and 30.
  StewardSettings Effective() const noexcept;

  friend bool operator==(const StewardSettings&, const StewardSettings&) = default;
};

// Figures of the steward's last patrol round.
struct Round {
  int64_t Calls = 0;    // tool calls made
  int64_t Took = 0;     // milliseconds the round took
  int64_t Collect = 0;  // milliseconds of it spent collecting usage

  friend bool operator==(const Round&, const Round&) = default;
};

// A screen the steward last saw; not read by the engine.
struct Screen {
  std::string Hash;
  base::Time Changed;

  friend bool operator==(const Screen&, const Screen&) = default;
};

// A message the steward owes someone.
struct Notice {
  std::string To;            // the recipient's Member ID
  std::string Text;          // the text to type
  std::string Fared;         // its delivery state: "pending", "sent" or "missed"
  bool Unsubmitted = false;  // it stands typed in the recipient's prompt, not submitted

  friend bool operator==(const Notice&, const Notice&) = default;
};

// The nudging state of one task whose receiver was nudged.
struct Nudge {
  std::string Member;                 // the Member nudged: the task's receiver
  std::vector<base::Time> Times;      // one per nudge, oldest first
  bool Unsubmitted = false;           // the last nudge stands typed, not submitted
  std::optional<base::Time> Stalled;  // when the task was marked as making no progress
  session::Notice Notice;             // to the task's delegator: the task makes no progress

  // The most recent nudge; the zero time when there was none.
  base::Time Last() const noexcept;

  friend bool operator==(const Nudge&, const Nudge&) = default;
};

// An agent session the steward restored, or failed to restore.
struct Recovery {
  std::string Member;
  std::string Task;  // the task the Member held
  base::Time At;
  session::Outcome Outcome;
  std::string Reason;
  session::Notice Notice;  // about a session that could not be restored

  friend bool operator==(const Recovery&, const Recovery&) = default;
};

// Where the steward's usage collector stands for one Member.
struct UsageSource {
  std::string Path;    // the transcript file being read
  int64_t Offset = 0;  // bytes of it already read
  std::string Session;
  std::string Model;
  std::string Provider;
  std::string Problem;           // the collector's last problem
  std::optional<base::Time> At;  // the last collection

  friend bool operator==(const UsageSource&, const UsageSource&) = default;
};

// One message the steward (or the team) still owes, for display.
struct Undelivered {
  std::string What;          // names the message ("T3 的 Result")
  std::string To;            // the recipient's Member ID
  bool Unsubmitted = false;  // it stands typed in the recipient's prompt, waiting for Enter

  friend bool operator==(const Undelivered&, const Undelivered&) = default;
};

// The record `.tavro-team/steward.json`, written by the steward, only read here.
struct Steward {
  int64_t PID = 0;
  base::Time Started;
  base::Time Patrolled;            // its last patrol round
  std::optional<base::Time> Left;  // when it stopped
  std::string Why;                 // why it stopped
  StewardSettings Settings;        // as configured
  session::Round Round;
  int64_t Misses = 0;
  std::map<std::string, Nudge> Nudges;  // by task ID
  std::map<std::string, session::Screen> Screens;
  std::vector<Recovery> Recoveries;          // in the steward's order
  std::map<std::string, UsageSource> Usage;  // by Member ID
  std::optional<base::Time> Collected;       // when usage was last collected

  // A steward runs: the record has a PID, has not left, and that process lives.
  bool Present() const;
  // The nudging state of a task; null when there is none.
  const Nudge* NudgeOf(std::string_view task) const;
  // IDs of the tasks the steward marked as making no progress, by ByID.
  std::vector<std::string> Stalled() const;
  // Everything still owed; UndeliveredOf with this record.
  std::vector<session::Undelivered> Undelivered(const team::Config& cfg, const std::vector<task::Record>& tasks,
                                                const std::vector<proposal::Record>& proposals) const;

  friend bool operator==(const Steward&, const Steward&) = default;
};

// Everything still owed, in a fixed order: the tasks' texts and notices, the
// proposals' answers, then (with a steward record) its nudges, stall notices
// and recovery notices. `rec` may be null (no steward record).
std::vector<Undelivered> UndeliveredOf(const Steward* rec, const team::Config& cfg,
                                       const std::vector<task::Record>& tasks,
                                       const std::vector<proposal::Record>& proposals);

// Reads `steward.json`; nullopt when the file does not exist. A file that
// does not decode fails with "<path>：<cause>".
base::Result<std::optional<Steward>> ReadSteward(const Project& p);

// Whether a process with this ID exists (a null signal reaches it, or is
// refused only for lack of permission).
bool alive(int64_t pid);

// The order of IDs such as task IDs: the shorter first, equal lengths in byte
// order, so that T2 comes before T10. Negative, zero or positive.
int ByID(std::string_view a, std::string_view b) noexcept;

// What summoning came to: whether this call started a steward, and why it
// could not.
struct Summoned {
  bool Started = false;
  base::Error Err;
};

// Starts a steward (`tavro-team steward run -dir <project>`, detached through
// env.Spawn) unless one holds `steward.lock`. A running steward is not an
// error; a failed start is reported as not started, with its error.
Summoned SummonSteward(const Project& p, const Env& env);

// A probe of `steward.lock`.
struct StewardLock {
  base::FileLock Lock;  // held when Obtained; dropping it releases
  bool Obtained = false;
  base::Error Err;  // the lock file could not be opened
};

// Tries `tries` times (at least once), 200 ms apart through env.Sleep, to take
// `steward.lock` without waiting. The team folder must exist.
StewardLock stewardLock(const Project& p, const Env& env, int tries);

}  // namespace session

template <>
struct base::json::Describe<session::StewardSettings> {
  static constexpr auto fields = std::tuple{F("every_seconds", &session::StewardSettings::Every, kOmitEmpty),
                                            F("quiet_seconds", &session::StewardSettings::Quiet, kOmitEmpty),
                                            F("apart_seconds", &session::StewardSettings::Apart, kOmitEmpty),
                                            F("most", &session::StewardSettings::Most, kOmitEmpty)};
};

template <>
struct base::json::Describe<session::Round> {
  static constexpr auto fields = std::tuple{F("calls", &session::Round::Calls), F("took_ms", &session::Round::Took),
                                            F("collect_ms", &session::Round::Collect)};
};

template <>
struct base::json::Describe<session::Screen> {
  static constexpr auto fields = std::tuple{F("hash", &session::Screen::Hash), F("changed", &session::Screen::Changed)};
};

template <>
struct base::json::Describe<session::Notice> {
  static constexpr auto fields = std::tuple{
      F("to", &session::Notice::To, kOmitEmpty), F("text", &session::Notice::Text, kOmitEmpty),
      F("fared", &session::Notice::Fared, kOmitEmpty), F("unsubmitted", &session::Notice::Unsubmitted, kOmitEmpty)};
};

template <>
struct base::json::Describe<session::Nudge> {
  static constexpr auto fields =
      std::tuple{F("member", &session::Nudge::Member), F("times", &session::Nudge::Times),
                 F("unsubmitted", &session::Nudge::Unsubmitted, kOmitEmpty),
                 F("stalled", &session::Nudge::Stalled, kOmitEmpty), F("notice", &session::Nudge::Notice)};
};

template <>
struct base::json::Describe<session::Recovery> {
  static constexpr auto fields = std::tuple{F("member", &session::Recovery::Member),
                                            F("task", &session::Recovery::Task),
                                            F("at", &session::Recovery::At),
                                            F("outcome", &session::Recovery::Outcome),
                                            F("reason", &session::Recovery::Reason, kOmitEmpty),
                                            F("notice", &session::Recovery::Notice)};
};

template <>
struct base::json::Describe<session::UsageSource> {
  static constexpr auto fields = std::tuple{F("path", &session::UsageSource::Path, kOmitEmpty),
                                            F("offset", &session::UsageSource::Offset, kOmitEmpty),
                                            F("session", &session::UsageSource::Session, kOmitEmpty),
                                            F("model", &session::UsageSource::Model, kOmitEmpty),
                                            F("provider", &session::UsageSource::Provider, kOmitEmpty),
                                            F("problem", &session::UsageSource::Problem, kOmitEmpty),
                                            F("at", &session::UsageSource::At, kOmitEmpty)};
};

template <>
struct base::json::Describe<session::Steward> {
  static constexpr auto fields = std::tuple{F("pid", &session::Steward::PID, kOmitEmpty),
                                            F("started", &session::Steward::Started),
                                            F("patrolled", &session::Steward::Patrolled),
                                            F("left", &session::Steward::Left, kOmitEmpty),
                                            F("why", &session::Steward::Why, kOmitEmpty),
                                            F("settings", &session::Steward::Settings),
                                            F("round", &session::Steward::Round),
                                            F("misses", &session::Steward::Misses, kOmitEmpty),
                                            F("nudges", &session::Steward::Nudges, kOmitEmpty),
                                            F("screens", &session::Steward::Screens, kOmitEmpty),
                                            F("recoveries", &session::Steward::Recoveries, kOmitEmpty),
                                            F("usage", &session::Steward::Usage, kOmitEmpty),
                                            F("collected", &session::Steward::Collected, kOmitEmpty)};
};
