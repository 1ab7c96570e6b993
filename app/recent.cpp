/*
 * Stores the recently opened folders as a JSON array in the settings folder, newest first, and
 * decides which folders hold a project one may switch to. remember serialises its
 * read-modify-write with a process-wide mutex, then a file lock; loadRecent reads under neither.
 * describe classifies a folder by a fixed order of checks, and listProjects merges the tavro
 * server's answers, the current folder and the recent list into one ProjectList.
 */
#include "app/recent.h"

#include <cstdlib>
#include <filesystem>
#include <mutex>

#include <fmt/format.h>

#include "app/app.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/strings.h"
#include "internal/session/state.h"

namespace app {

namespace {

constexpr size_t kMaxRecent = 10;
// shownDir's limits: a path of 60 code points keeps points 0 to 16, an ellipsis and points 26 to
// 59, which is 52 counting the ellipsis.
constexpr size_t kShownMax = 52, kShownHead = 17, kShownTail = 34;

std::string recentPath(const std::string& cfg) { return base::filepath::Join({cfg, "recent.json"}); }

// One writer of recent.json at a time within the process; the file lock
// keeps other instances out (and each other's threads, as flock locks belong
// to the open file).
std::mutex& recentMu() {
  // A function-local static built on first use, so every remember call in the process shares this
  // one mutex.
  static std::mutex mu;
  return mu;
}

std::string home() {
  const char* h = std::getenv("HOME");
  return h ? std::string(h) : std::string();
}

// The file system reports that nothing is there; false when the folder
// exists or cannot be examined for another reason.
bool missingDir(const std::string& dir) {
  std::error_code ec;
  // status with an error_code does not throw; only a not_found type counts as missing, so describe
  // goes on to open a folder that fails for another reason.
  return std::filesystem::status(dir, ec).type() == std::filesystem::file_type::not_found;
}

bool building(const session::Project& p) {
  base::Result<session::State> st = session::ReadState(p);
  return st && st->Build;
}

}  // namespace

std::vector<std::string> loadRecent(const std::string& cfg) {
  if (cfg.empty()) return {};
  base::Result<std::string> data = base::ReadFile(recentPath(cfg));
  if (!data) return {};
  std::vector<std::string> list;
  // A non-empty error means the file is not an array of strings, and whatever was partly decoded
  // is discarded.
  if (base::json::Unmarshal(*data, list)) return {};
  return list;
}

base::Error remember(const std::string& cfg, const std::string& dir) {
  // The folder is made first because the lock file lives inside it.
  if (base::Error e = base::MkdirAll(cfg, 0755)) return e;
  // The mutex is taken before the file lock, and both stay held until the replacement in the
  // return statement has finished.
  std::lock_guard in_process(recentMu());
  base::Result<base::FileLock> lock = base::FileLock::Lock(recentPath(cfg) + ".lock");
  if (!lock) return lock.error();
  std::vector<std::string> list = loadRecent(cfg);
  // Example: with ten entries a to j, remembering c gives c, a, b, d to j; remembering a new k
  // gives eleven, and the resize drops j.
  std::erase(list, dir);
  list.insert(list.begin(), dir);
  if (list.size() > kMaxRecent) list.resize(kMaxRecent);
  return base::ReplaceFileUnique(recentPath(cfg), base::json::MarshalIndent(list) + "\n", 0644);
}

base::Result<session::Project> findProject(std::string_view dir) {
  base::Result<session::Project> found = session::Find(dir);
  if (found) return found;
  base::Result<session::Project> here = session::Open(dir);
  if (here && building(*here)) return *here;
  return std::unexpected(found.error());
}

base::Result<session::Project> locate(std::string_view dir, bool upward) {
  base::Result<std::string> abs = base::filepath::Abs(dir);
  if (!abs) return std::unexpected(abs.error());
  std::error_code ec;
  const std::filesystem::file_status st = std::filesystem::status(*abs, ec);
  // A status error or a missing path stops here; any other type, a plain file included, goes on to
  // the project lookup.
  if (ec || st.type() == std::filesystem::file_type::not_found) return std::unexpected(base::Error::New(fmt::format("{} 不存在，没有切换", *abs)));
  if (upward) {
    base::Result<session::Project> p = findProject(*abs);
    if (!p) {
      return std::unexpected(base::Error::New(
          fmt::format("{} 及其上级目录中都没有 Team 配置（{}/team.json），没有切换", *abs, ".tavro-team")));
    }
    return p;
  }
  base::Result<session::Project> p = session::Open(*abs);
  if (p && (p->Config() || building(*p))) return p;
  return std::unexpected(
      base::Error::New(fmt::format("{} 中没有 Team 配置（{}/team.json），没有切换", *abs, ".tavro-team")));
}

Choice describe(const std::string& dir, const std::set<std::string, std::less<>>& online) {
  // The name defaults to the folder's last path element; a loaded configuration replaces it with
  // the project name and sets the member count.
  Choice ch{.name = base::filepath::Base(dir), .dir = dir, .online = online.contains(dir)};
  // The checks run in order: missing folder, no project, loaded configuration, team being built; a
  // folder that opens but passes neither of the last two gets the same note as one that does not
  // open.
  if (missingDir(dir)) {
    ch.why = "目录已不存在";
    return ch;
  }
  base::Result<session::Project> p = session::Open(dir);
  if (!p) {
    ch.why = "没有 Team 配置";
    return ch;
  }
  if (base::Result<team::Config> cfg = p->Config()) {
    ch.name = cfg->Project;
    ch.members = static_cast<int>(cfg->Members.size());
    return ch;
  }
  if (building(*p)) {
    ch.building = true;
    return ch;
  }
  ch.why = "没有 Team 配置";
  return ch;
}

ProjectList listProjects(const base::Context& ctx, const session::Env& env, const std::string& cfg,
                         const std::string& cur, const Engine& engine) {
  ProjectList out;
  std::vector<session::Known> known;
  // Without a tavro server in the environment both queries are skipped, and their lists stay empty
  // with no error text.
  if (env.Tavro) {
    if (base::Result<std::vector<session::Known>> k = engine.OnlineProjects(ctx, *env.Tavro)) {
      known = std::move(*k);
    } else {
      out.tavro = k.error().Text();
    }
    if (base::Result<std::vector<session::Workspace>> w = engine.WorkspacesWithoutTeam(ctx, *env.Tavro)) {
      out.bare = std::move(*w);
    } else {
      out.bareWhy = w.error().Text();
    }
  }
  std::set<std::string, std::less<>> online;
  for (const session::Known& k : known) online.insert(k.Dir);
  if (!cur.empty()) out.current = describe(cur, online);
  // The current folder appears only as current, and recent folders skip it and any folder already
  // listed online.
  for (const session::Known& k : known) {
    if (k.Dir == cur) continue;
    out.online.push_back({.name = k.Name, .dir = k.Dir, .members = k.Members, .online = true});
  }
  for (const std::string& dir : loadRecent(cfg)) {
    if (dir == cur || online.contains(dir)) continue;
    out.recent.push_back(describe(dir, online));
  }
  return out;
}

std::string expand(std::string_view text) {
  std::string_view t = base::TrimSpace(text);
  if (t == "~" || t.starts_with("~/")) return home() + std::string(t.substr(1));
  return std::string(t);
}

std::string homed(std::string_view path) {
  const std::string h = home();
  // Without HOME the path comes back unchanged.
  if (h.empty()) return std::string(path);
  if (path == h) return "~";
  // The slash check stops a longer sibling from matching: with HOME /home/ab, /home/ab/x becomes
  // ~/x while /home/abc stays as it is.
  if (path.starts_with(h) && path.size() > h.size() && path[h.size()] == '/') {
    return "~" + std::string(path.substr(h.size()));
  }
  return std::string(path);
}

std::string shownDir(std::string_view path) {
  std::string s = homed(path);
  if (base::RuneCount(s) <= kShownMax) return s;
  // Byte offsets of every code point.
  std::vector<size_t> at;
  // Each DecodeRune width advances to the next code point, so at holds the byte offset where every
  // code point starts.
  for (size_t i = 0; i < s.size();) {
    at.push_back(i);
    i += base::DecodeRune(std::string_view(s).substr(i)).width;
  }
  const size_t n = at.size();
  // The head ends where the 18th code point starts, and the tail begins 34 code points before the
  // end.
  return s.substr(0, at[kShownHead]) + "…" + s.substr(at[n - kShownTail]);
}

}  // namespace app
