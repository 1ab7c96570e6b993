/*
 * Reads the command line into Flags and picks the folder to open, falling back to recent folders
 * and then home for a desktop launch. It rebuilds PATH from a login shell with setenv, and since
 * teamBin's last resort looks the tool up on PATH, running loginPATH first changes what is found.
 * openProject builds the engine environment and then either a live App or one marked missing, and
 * gives each App an opener that repeats this for another folder with the same config path.
 */
#include "app/startup.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>

#include <fmt/format.h>

#include "app/app.h"
#include "app/recent.h"
#include "base/context.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/process.h"
#include "base/strings.h"
#include "internal/tavro/tavro.h"
#include "velk/app.h"

namespace app {

namespace {

constexpr std::string_view kDirHelp = "Project 目录；从这里向上查找 Team 配置";
constexpr std::string_view kPreviewHelp = "呈现示例数据，不读取 Project，也不运行 tavro";
// Printed on both sides of $PATH, so `between` can cut PATH out of whatever the profile itself
// prints.
constexpr std::string_view kPathMarker = "__TAVRO_TEAM_PATH__";
// A login shell's profile may do anything; the start waits this long for it at most.
constexpr std::chrono::seconds kLoginLimit{5};

// An empty variable counts as unset.
std::string getenvOr(const char* name, std::string_view fallback) {
  const char* v = std::getenv(name);
  return v && *v ? std::string(v) : std::string(fallback);
}

// Go's flag.PrintDefaults for the two flags, in name order.
std::string usage(std::string_view program, const std::string& cwd) {
  std::string out = fmt::format("Usage of {}:\n", program);
  out += fmt::format("  -dir string\n    \t{}", kDirHelp);
  if (!cwd.empty()) out += fmt::format(" (default {})", base::Quote(cwd));
  out += fmt::format("\n  -preview\n    \t{}\n", kPreviewHelp);
  return out;
}

// strconv.ParseBool.
std::optional<bool> parseBool(std::string_view s) {
  // Any other spelling, such as "yes" or an empty value from "-preview=", is a parse error.
  static const std::set<std::string_view> yes{"1", "t", "T", "TRUE", "true", "True"};
  static const std::set<std::string_view> no{"0", "f", "F", "FALSE", "false", "False"};
  if (yes.contains(s)) return true;
  if (no.contains(s)) return false;
  return std::nullopt;
}

}  // namespace

std::expected<Flags, FlagExit> parseFlags(std::span<const std::string> args, std::string_view program,
                                          std::string cwd) {
  // `dir` starts as cwd; later flags override earlier ones, so of two -dir flags the last one
  // wins.
  Flags f{.dir = cwd};
  auto fail = [&](std::string why) {
    return std::unexpected(FlagExit{.message = why + "\n" + usage(program, cwd), .code = 2});
  };
  for (size_t i = 0; i < args.size(); ++i) {
    std::string_view a = args[i];
    // The first argument that is not a flag, or a lone "-", ends parsing; everything after it is
    // ignored.
    if (a.size() < 2 || a[0] != '-') break;
    size_t dashes = 1;
    if (a[1] == '-') {
      if (a.size() == 2) break;  // "--" ends the flags
      dashes = 2;
    }
    std::string_view name = a.substr(dashes);
    // Rejects forms such as "---x" and "-=x".
    if (name.empty() || name[0] == '-' || name[0] == '=') return fail(fmt::format("bad flag syntax: {}", a));
    std::optional<std::string_view> value;
    // Split at the first '=', so "-dir=a=b" sets dir to "a=b".
    if (size_t eq = name.find('='); eq != std::string_view::npos) {
      value = name.substr(eq + 1);
      name = name.substr(0, eq);
    }
    if (name == "preview") {
      // A bare -preview means true. "-preview false" does not take "false" as its value: that
      // argument is no flag, so parsing stops there.
      std::optional<bool> b = value ? parseBool(*value) : std::optional<bool>(true);
      if (!b) return fail(fmt::format("invalid boolean value {} for -preview: parse error", base::Quote(*value)));
      f.preview = *b;
    } else if (name == "dir") {
      if (!value) {
        if (i + 1 >= args.size()) return fail("flag needs an argument: -dir");
        // The next argument is taken even if it starts with a dash, so "-dir -preview" sets dir to
        // "-preview".
        value = args[++i];
      }
      f.dir = std::string(*value);
      f.dirSet = true;
    } else if (name == "h" || name == "help") {
      return std::unexpected(FlagExit{.message = usage(program, cwd), .code = 0});
    } else {
      return fail(fmt::format("flag provided but not defined: -{}", name));
    }
  }
  return f;
}

std::string startDir(const std::string& dir, bool explicitDir, const std::string& cfg) {
  // A recent folder is taken only when session::Find from it lands on that very folder, not on an
  // ancestor.
  if (explicitDir || dir != "/") return dir;
  for (const std::string& recent : loadRecent(cfg)) {
    base::Result<session::Project> p = session::Find(recent);
    if (p && p->Dir == recent) return recent;
  }
  if (const char* home = std::getenv("HOME"); home && *home) return home;
  return "/";
}

bool inBundle(const std::string& exe) {
  if (exe.empty()) return false;
  std::error_code ec;
  // Links are resolved when possible; if canonical fails, the path is tested as given. For
  // /A/X.app/Contents/MacOS/x, the parent is MacOS and two levels above that is X.app.
  std::filesystem::path p = std::filesystem::canonical(exe, ec);
  if (ec) p = exe;
  std::filesystem::path macos = p.parent_path();
  if (macos.filename() != "MacOS") return false;
  std::string bundle = macos.parent_path().parent_path().filename().string();
  return bundle.ends_with(".app");
}

bool inBundle() { return inBundle(base::Executable()); }

std::optional<std::string_view> between(std::string_view text, std::string_view marker) {
  size_t i = text.find(marker);
  size_t j = text.rfind(marker);
  // The two markers must be distinct occurrences that do not overlap. Touching markers give an
  // empty string, and "noise M/bin M" gives "/bin".
  if (i == std::string_view::npos || j <= i || j < i + marker.size()) return std::nullopt;
  return text.substr(i + marker.size(), j - i - marker.size());
}

std::string mergePATH(std::string_view login, std::string_view inherited) {
  std::string out;
  // The set holds views into `login` and `inherited`, which outlive the loop. For example, "/a:/b"
  // and "/b::/c" give "/a:/b:/c".
  std::set<std::string_view, std::less<>> taken;
  for (std::string_view list : {login, inherited}) {
    for (std::string_view entry : base::Split(list, ":")) {
      if (entry.empty() || !taken.insert(entry).second) continue;
      if (!out.empty()) out += ':';
      out += entry;
    }
  }
  return out;
}

base::Error loginPATH() {
  auto [ctx, cancel] = base::WithTimeout(base::Background(), kLoginLimit);
  base::Error err = loginPATH(ctx);
  cancel();
  return err;
}

base::Error loginPATH(const base::Context& ctx) {
  std::string shell = getenvOr("SHELL", "/bin/zsh");
  // The marker fills both {0}; the single quotes keep %s for printf, while "$PATH" is expanded by
  // the shell.
  std::string script = fmt::format("printf '%s%s%s' {0} \"$PATH\" {0}", kPathMarker);
  base::RunOutput out = base::Run(ctx, {shell, "-l", "-i", "-c", script}, {.group = true});
  if (out.err) return out.err;
  std::optional<std::string_view> found = between(out.stdout_data, kPathMarker);
  if (!found) return base::Errorf("登录 shell 没有给出 PATH");
  // The login shell's entries come first, so they take precedence over the inherited ones.
  std::string merged = mergePATH(*found, getenvOr("PATH", ""));
  if (::setenv("PATH", merged.c_str(), 1) != 0) return base::Errorf("setenv PATH: {}", base::ErrnoText(errno));
  return {};
}

base::Result<std::string> findTeamBin(std::string_view env, std::string_view resources, std::string_view exe,
                                      const std::function<base::Result<std::string>(const std::string&)>& look) {
  // Taken as given, with no check that the file exists.
  if (!env.empty()) return std::string(env);
  for (std::string dir : {std::string(resources), base::filepath::Dir(exe)}) {
    // A folder of "." is skipped, so the working folder is never searched.
    if (dir.empty() || dir == ".") continue;
    std::string candidate = base::filepath::Join({dir, "tavro-team"});
    std::error_code ec;
    auto status = std::filesystem::status(candidate, ec);
    // status follows symbolic links, so a broken link is skipped; whether the file is executable
    // is not checked.
    if (!ec && std::filesystem::exists(status) && !std::filesystem::is_directory(status)) return candidate;
  }
  if (base::Result<std::string> p = look("tavro-team")) return p;
  return std::unexpected(base::Errorf("找不到 tavro-team：应用包、Team 视图旁边和 PATH 中都没有"));
}

base::Result<std::string> teamBin() {
  // Without a resources folder, the empty string makes findTeamBin skip that place.
  base::Result<std::string> resources = velk::App.Path("resources");
  return findTeamBin(getenvOr("TAVRO_TEAM_BIN", ""), resources ? *resources : std::string(), base::Executable(),
                     [](const std::string& name) { return base::LookPath(name); });
}

base::Error spawnTeam(const std::vector<std::string>& args) {
  base::Result<std::string> bin = teamBin();
  if (!bin) return bin.error();
  std::vector<std::string> argv{*bin};
  argv.insert(argv.end(), args.begin(), args.end());
  return base::SpawnDetached(argv);
}

session::Env projectEnv(const std::string& bin) {
  session::Env env = session::NewEnv(std::make_shared<tavro::Client>(tavro::Exec(bin)));
  env.Getenv = session::AsUser(env.Getenv);
  env.Spawn = spawnTeam;
  base::Result<std::string> team = teamBin();
  // Bin is empty when the tool is not found; spawnTeam looks it up again on every call.
  env.Bin = team ? *team : std::string();
  return env;
}

std::shared_ptr<App> openProject(const std::string& dir, const std::string& cfg) {
  std::string bin = getenvOr("TAVRO_BIN_PATH", "tavro");
  session::Env env = projectEnv(bin);
  std::shared_ptr<App> a;
  if (base::Result<session::Project> p = findProject(dir)) {
    a = newLiveApp(*p, env, cfg);
    a->live->bin = bin;
  } else {
    base::Result<std::string> abs = base::filepath::Abs(dir);
    std::string where = abs ? *abs : dir;
    // The Team takes the folder's last path component as its Project name, absolute when that path
    // could be resolved.
    a = newApp(model::Team{.Project = base::filepath::Base(where), .Dir = where}, cfg);
    a->missing = true;
    a->reach = env;
  }
  // cfg is captured by value, so every App opened from this one uses the same config path.
  a->opener = [cfg](std::string_view other) { return openProject(std::string(other), cfg); };
  return a;
}

}  // namespace app
