#include "internal/session/project.h"

#include <sys/stat.h>

#include <array>
#include <cerrno>
#include <cstdint>

#include "base/crypto.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/strings.h"

namespace session {

namespace {

// Runtime files of the team folder that stay out of version control, in the
// order they are added to its .gitignore. team.json and the ignore file itself
// are versioned.
constexpr std::array<std::string_view, 14> kIgnored{
    "state.json", "state.lock",  "members/",  "tasks/",   "tasks.lock", "proposals/", "proposals.lock",
    "draft.json", "steward.json", "steward.lock", "steward.log", "context/", "handoff/",  "usage/",
};

// The permission bits of an existing file; -1 when there is none.
int fileMode(const std::string& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return -1;
  return static_cast<int>(st.st_mode & 07777);
}

}  // namespace

bool pathExists(const std::string& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0;
}

std::string ProjectID(std::string_view dir) {
  std::string cleaned = base::filepath::Clean(dir);
  std::string lower = base::ToLower(base::filepath::Base(cleaned));

  std::string name;
  std::string_view rest = lower;
  while (!rest.empty()) {
    base::RuneAt r = base::DecodeRune(rest);
    rest.remove_prefix(r.width);
    if ((r.rune >= 'a' && r.rune <= 'z') || (r.rune >= '0' && r.rune <= '9')) {
      name += static_cast<char>(r.rune);
    } else if (!name.empty() && name.back() != '-') {
      name += '-';
    }
  }
  if (name.empty() || (name[0] >= '0' && name[0] <= '9')) name.insert(0, "p");
  if (name.size() > 10) name.resize(10);
  while (!name.empty() && name.back() == '-') name.pop_back();

  std::array<uint8_t, 32> sum = base::Sha256(cleaned);
  std::string digest = base::HexEncode(std::string_view(reinterpret_cast<const char*>(sum.data()), 2));
  return name + "-" + digest;
}

base::Result<Project> Open(std::string_view dir) {
  std::string abs = BASE_TRY(base::filepath::Abs(dir));
  Project p;
  p.ID = ProjectID(abs);
  p.Dir = std::move(abs);
  return p;
}

base::Result<Project> Find(std::string_view start) {
  std::string abs = BASE_TRY(base::filepath::Abs(start));
  for (std::string dir = abs;;) {
    if (pathExists(base::filepath::Join({dir, kTeamDir, "team.json"}))) return Open(dir);
    std::string parent = base::filepath::Dir(dir);
    if (parent == dir) break;
    dir = std::move(parent);
  }
  return std::unexpected(
      base::Errorf("{} 及其上级目录中都没有 Team 配置（{}/team.json），在 Project 目录中执行或用 -dir 指定", abs, kTeamDir));
}

std::string Project::teamDir() const { return base::filepath::Join({Dir, kTeamDir}); }

std::string Project::teamPath(std::string_view name) const { return base::filepath::Join({Dir, kTeamDir, name}); }

base::Result<team::Config> Project::Config() const {
  base::Result<team::Config> cfg = team::Load(teamPath("team.json"));
  if (!cfg && base::Is(cfg.error(), base::ErrNotExist)) {
    return std::unexpected(base::Error::Wrap(fmt::format("{} 没有 Team 配置，先执行 tavro-team init", Dir), cfg.error()));
  }
  return cfg;
}

base::Error Project::prepare() const {
  BASE_RETURN_IF_ERROR(base::MkdirAll(teamDir(), 0755));

  const std::string path = teamPath(".gitignore");
  std::string content;
  if (base::Result<std::string> r = base::ReadFile(path)) {
    content = std::move(*r);
  } else if (!base::Is(r.error(), base::ErrNotExist)) {
    return r.error();
  }

  std::vector<std::string_view> lines = base::Split(content, "\n");
  std::string addition;
  if (!content.empty() && content.back() != '\n') addition = "\n";
  for (std::string_view entry : kIgnored) {
    bool listed = false;
    for (std::string_view line : lines) {
      if (line == entry) {
        listed = true;
        break;
      }
    }
    if (!listed) {
      addition += entry;
      addition += '\n';
    }
  }
  if (addition.empty() || addition == "\n") return {};

  // The user's file is replaced whole, never rewritten in place, so that a
  // crash midway leaves the old content; it keeps its permissions. Processes
  // starting on a new folder at once prepare it together, without a lock:
  // each through a temporary of its own.
  const int old_mode = fileMode(path);
  BASE_RETURN_IF_ERROR(
      base::ReplaceFileUnique(path, content + addition, old_mode < 0 ? 0644u : static_cast<unsigned>(old_mode)));
  // The replacement was created under the umask: give it the old file's bits
  // exactly.
  if (old_mode >= 0 && fileMode(path) != old_mode && ::chmod(path.c_str(), static_cast<mode_t>(old_mode)) != 0) {
    return base::MakePathError("chmod", path, errno);
  }
  return {};
}

}  // namespace session
