#include "app/recent.h"

#include "base/file.h"
#include "base/filepath.h"
#include "base/json.h"
#include "base/json_read.h"
#include "internal/session/state.h"

namespace app {

namespace {

constexpr size_t kMaxRecent = 10;

std::string recentPath(const std::string& cfg) { return base::filepath::Join({cfg, "recent.json"}); }

}  // namespace

std::vector<std::string> loadRecent(const std::string& cfg) {
  if (cfg.empty()) return {};
  base::Result<std::string> data = base::ReadFile(recentPath(cfg));
  if (!data) return {};
  std::vector<std::string> list;
  if (base::json::Unmarshal(*data, list)) return {};
  return list;
}

base::Error remember(const std::string& cfg, const std::string& dir) {
  std::vector<std::string> list = loadRecent(cfg);
  std::erase(list, dir);
  list.insert(list.begin(), dir);
  if (list.size() > kMaxRecent) list.resize(kMaxRecent);
  if (base::Error e = base::MkdirAll(cfg, 0755)) return e;
  return base::ReplaceFile(recentPath(cfg), base::json::MarshalIndent(list) + "\n", 0644);
}

base::Result<session::Project> findProject(std::string_view dir) {
  base::Result<session::Project> found = session::Find(dir);
  if (found) return found;
  base::Result<session::Project> here = session::Open(dir);
  if (here) {
    base::Result<session::State> st = session::ReadState(*here);
    if (st && st->Build) return *here;
  }
  return std::unexpected(found.error());
}

}  // namespace app
