/*
 * Reads and interprets the steward's record and its lock. ReadSteward decodes steward.json.
 * Steward's methods tell whether the recorded process still runs, which tasks it marked stalled
 * and what it still owes. SummonSteward probes steward.lock once before spawning a new steward.
 * UndeliveredOf merges owed messages from task records, proposals and the steward record into one
 * display list, taking nudges in ByID order so the list is stable between reads.
 */
#include "internal/session/steward.h"

#include <signal.h>
#include <sys/types.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>

#include "base/json_read.h"
#include "internal/session/desk.h"

namespace session {

namespace {

constexpr std::string_view kStewardFile = "steward.json";
constexpr std::string_view kStewardLock = "steward.lock";
// The pause between successive tries in stewardLock.
constexpr base::Duration kLockPause = std::chrono::milliseconds(200);

}  // namespace

// Only Every is clamped. For example, 0 becomes 20, 45 becomes 30 and -5 becomes 1. The other
// fields are replaced only when exactly zero.
StewardSettings StewardSettings::Effective() const noexcept {
  StewardSettings s = *this;
  if (s.Every == 0) s.Every = 20;
  s.Every = std::clamp<int64_t>(s.Every, 1, 30);
  if (s.Quiet == 0) s.Quiet = 300;
  if (s.Apart == 0) s.Apart = 600;
  if (s.Most == 0) s.Most = 3;
  return s;
}

base::Time Nudge::Last() const noexcept { return Times.empty() ? base::Time() : Times.back(); }

bool alive(int64_t pid) {
  // kill with a pid of 0 or below targets process groups, and larger values would wrap in the
  // cast, so both are refused. Signal 0 only checks existence, and EPERM means the process exists
  // under another user.
  if (pid <= 0 || pid > std::numeric_limits<pid_t>::max()) return false;
  if (::kill(static_cast<pid_t>(pid), 0) == 0) return true;
  return errno == EPERM;
}

bool Steward::Present() const { return PID > 0 && !Left && alive(PID); }

const Nudge* Steward::NudgeOf(std::string_view task) const {
  auto it = Nudges.find(std::string(task));
  return it == Nudges.end() ? nullptr : &it->second;
}

// The length decides first: "T2" vs "T10" gives -1 because 2 < 3. Only "T3" vs "T2" reaches the
// byte comparison, giving 1.
int ByID(std::string_view a, std::string_view b) noexcept {
  if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
  int c = a.compare(b);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

namespace {

// The task IDs of `nudges`, by ByID.
std::vector<std::string> byID(const std::map<std::string, Nudge>& nudges, bool stalled_only) {
  std::vector<std::string> ids;
  for (const auto& [id, n] : nudges) {
    if (!stalled_only || n.Stalled) ids.push_back(id);
  }
  // Sorting by ByID, not the map's byte order, puts T2 before T10.
  std::sort(ids.begin(), ids.end(), [](const std::string& a, const std::string& b) { return ByID(a, b) < 0; });
  return ids;
}

}  // namespace

std::vector<std::string> Steward::Stalled() const { return byID(Nudges, true); }

std::vector<Undelivered> UndeliveredOf(const Steward* rec, const team::Config& cfg,
                                       const std::vector<task::Record>& tasks,
                                       const std::vector<proposal::Record>& proposals) {
  std::vector<Undelivered> out;
  for (const task::Record& t : tasks) {
    // A task has one Unsubmitted field, and its value tells which of the task's two messages
    // stands typed: the task text or its notice.
    if (t.Undelivered()) out.push_back({t.ID, t.To, t.Unsubmitted == task::kUnsubmittedTask});
    if (t.Notice == task::kPending) {
      // The label depends on Cancelled. The recipient comes from notice(cfg, t), not from the
      // task's To.
      out.push_back(
          {t.ID + (t.Cancelled ? " 的撤回通知" : " 的 Result"), notice(cfg, t).To, t.Unsubmitted == task::kUnsubmittedNotice});
    }
  }
  for (const proposal::Record& pr : proposals) {
    if (pr.Notice == proposal::kPending) {
      out.push_back({"Team 变更提议 " + pr.ID + " 的答复", pr.From, pr.Unsubmitted});
    }
  }
  // Without a steward record only task and proposal entries are owed.
  if (!rec) return out;
  for (const std::string& id : byID(rec->Nudges, false)) {
    const Nudge& n = rec->Nudges.at(id);
    // A nudge is listed only while it stands typed but unsubmitted, so its entry is always marked
    // unsubmitted.
    if (n.Unsubmitted) out.push_back({"对 " + id + " 的催促", n.Member, true});
    if (n.Notice.Fared == task::kPending) {
      out.push_back({id + " 没有进展的通知", n.Notice.To, n.Notice.Unsubmitted});
    }
  }
  for (const Recovery& r : rec->Recoveries) {
    if (r.Notice.Fared == task::kPending) {
      out.push_back({r.Member + " 没能恢复的通知", r.Notice.To, r.Notice.Unsubmitted});
    }
  }
  return out;
}

std::vector<Undelivered> Steward::Undelivered(const team::Config& cfg, const std::vector<task::Record>& tasks,
                                              const std::vector<proposal::Record>& proposals) const {
  return UndeliveredOf(this, cfg, tasks, proposals);
}

base::Result<std::optional<Steward>> ReadSteward(const Project& p) {
  const std::string path = p.teamPath(kStewardFile);
  base::Result<std::string> data = base::ReadFile(path);
  if (!data) {
    if (base::Is(data.error(), base::ErrNotExist)) return std::optional<Steward>();
    return std::unexpected(data.error());
  }
  Steward rec;
  if (base::Error err = base::json::Unmarshal(*data, rec)) {
    return std::unexpected(base::Wrapf(err, "{}：{}", path, err.Text()));
  }
  return std::optional<Steward>(std::move(rec));
}

StewardLock stewardLock(const Project& p, const Env& env, int tries) {
  StewardLock out;
  const std::string path = p.teamPath(kStewardLock);
  // A tries value of zero or below still makes one attempt.
  for (int i = 0; i < std::max(tries, 1); ++i) {
    // Sleeps only between attempts, never before the first.
    if (i > 0) env.Sleep(kLockPause);
    base::Result<base::FileLock> lock = base::FileLock::TryLock(path);
    if (lock) {
      out.Lock = std::move(*lock);
      out.Obtained = true;
      return out;
    }
    // Any failure other than a busy lock ends the attempts at once and is reported in Err.
    if (!base::Is(lock.error(), base::ErrLockBusy)) {
      out.Err = lock.error();
      return out;
    }
  }
  return out;
}

Summoned SummonSteward(const Project& p, const Env& env) {
  // The folder must exist before the lock file can be opened.
  if (base::Error err = p.prepare()) return {false, err};
  {
    // The probe is released when this block ends, so the spawned steward can take the lock itself.
    StewardLock probe = stewardLock(p, env, 1);
    if (probe.Err) return {false, probe.Err};
    // Held by someone else: a steward runs.
    if (!probe.Obtained) return {};
    // Released here, before the new steward tries to take it.
  }
  base::Error err = env.Spawn({"steward", "run", "-dir", p.Dir});
  // Started is true only when the spawn reported no error.
  return {err.ok(), err};
}

}  // namespace session
