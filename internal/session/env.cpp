/*
 * Builds the default Env for the running process, wraps environment lookups to override single
 * variables, derives the PATH entry given to team tabs, and makes random version-4 UUIDs. NewEnv's
 * Spawn and Bin both come from base::Executable(): Spawn puts that path in front of the caller's
 * arguments, and tabEnv puts Bin's folder first on the search path. AsUser and ViewEnv each wrap
 * another Lookup, so they can be chained.
 */
#include "internal/session/env.h"

#include <array>
#include <cstdint>
#include <cstdlib>
#include <thread>
#include <utility>

#include "base/crypto.h"
#include "base/filepath.h"
#include "base/process.h"
#include "base/strings.h"

namespace session {

std::string newUUID() {
  std::array<uint8_t, 16> b{};
  base::RandomBytes(b.data(), b.size());
  // Clears the high nibble of byte 6 and sets it to 0100, so the version digit is always 4.
  b[6] = static_cast<uint8_t>((b[6] & 0x0F) | 0x40);
  // Sets the top two bits of byte 8 to 10, so the first digit of the fourth group is 8, 9, a or b.
  b[8] = static_cast<uint8_t>((b[8] & 0x3F) | 0x80);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string s;
  s.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give groups of 8-4-4-4-12 digits; 32 digits plus 4 dashes
    // make the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) s += '-';
    s += kHex[b[i] >> 4];
    s += kHex[b[i] & 0x0F];
  }
  return s;
}

Env NewEnv(std::shared_ptr<session::Tavro> tavro) {
  Env env;
  env.Tavro = std::move(tavro);
  env.Getenv = [](std::string_view name) -> std::string {
    // getenv needs a NUL-terminated name, which a string_view need not have; an unset variable and
    // one set to empty both give "".
    const char* v = std::getenv(std::string(name).c_str());
    return v ? std::string(v) : std::string();
  };
  env.Sleep = [](base::Duration d) {
    // Zero and negative durations return at once without sleeping.
    if (d > base::Duration::zero()) std::this_thread::sleep_for(d);
  };
  env.Now = [] { return base::Time::Now(); };
  env.NewID = [] { return newUUID(); };
  // The program is started in its own session with null standard streams and
  // is not waited for; the double fork of SpawnDetached leaves no zombie in
  // this long-running process.
  env.Spawn = [](const std::vector<std::string>& args) -> base::Error {
    std::string exe = base::Executable();
    // With no executable path there is nothing to start, so the error is returned before any
    // process is created.
    if (exe.empty()) return base::Error::New("无法确定本程序的可执行文件路径，不能启动 tavro-team");
    std::vector<std::string> argv;
    argv.reserve(args.size() + 1);
    argv.push_back(std::move(exe));
    argv.insert(argv.end(), args.begin(), args.end());
    return base::SpawnDetached(argv);
  };
  env.Bin = base::Executable();
  return env;
}

Lookup AsUser(Lookup getenv) {
  return [getenv = std::move(getenv)](std::string_view name) -> std::string {
    if (name == "TAVRO_PANE_ID") return {};
    return getenv(name);
  };
}

Lookup ViewEnv(Lookup getenv) {
  return [getenv = std::move(getenv)](std::string_view name) -> std::string {
    if (name == "TAVRO_ENV") return "1";
    return getenv(name);
  };
}

std::vector<std::string> tabEnv(const Env& env) {
  // Only an exact base name counts: "/opt/tools/tavro-team2" or an empty Bin gives no entries.
  if (env.Bin.empty() || base::filepath::Base(env.Bin) != "tavro-team") return {};
  const std::string dir = base::filepath::Dir(env.Bin);
  std::vector<std::string> parts{dir};
  // A bare Env may have no Getenv; that is treated like an unset PATH, giving just "PATH=<dir>".
  const std::string path = env.Getenv ? env.Getenv("PATH") : std::string();
  if (!path.empty()) {
    for (std::string_view p : base::Split(path, ":")) {
      // Drops empty elements and every copy of dir, which is already first; for example
      // "/usr/bin::/opt/tools:/bin" with dir "/opt/tools" gives "PATH=/opt/tools:/usr/bin:/bin".
      if (!p.empty() && p != dir) parts.emplace_back(p);
    }
  }
  return {"PATH=" + base::Join(parts, ":")};
}

}  // namespace session
