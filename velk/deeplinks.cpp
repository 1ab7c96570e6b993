/*
 * Picks URLs and document paths out of launch arguments, fires the application's open-URL and
 * open-file listeners with them, and chooses the package record. A scheme counts as handled when
 * it is in the build-time list or was added at run time to a mutex-guarded set, so handlesScheme
 * and addRunningScheme may be called from any thread. urlArgs and fileArgs filter independently.
 * deliverArgs runs both and fires all URLs before any files, and launchArgs feeds it the process
 * arguments without the program path.
 */
#include "velk/deeplinks.h"

#include <sys/stat.h>

#include <mutex>
#include <set>

#include "base/filepath.h"
#include "base/strings.h"
#include "base/url.h"
#include "velk/app.h"
#include "velk/internal/platform/app.h"

namespace velk {

const platform::PackageInfo& builtPackage() {
  // Allocated once and never deleted, so the reference stays valid even while other statics are
  // being destroyed.
  static const platform::PackageInfo* info = new platform::PackageInfo{"Sunny Tavro", "0.1.0", "com.sunnytavro.app"};
  return *info;
}

namespace {

struct RunningSchemes {
  std::mutex mu;
  std::set<std::string> schemes;  // lower case
};

RunningSchemes& runningSchemes() {
  // Never destroyed, like the package record, so late callers still find a live mutex and set.
  static RunningSchemes* s = new RunningSchemes();
  return *s;
}

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// Whether `s` is a scheme word of at least two characters (so that a
// Windows drive letter never reads as one).
bool isSchemeWord(std::string_view s) {
  // The first character must be a letter and the length at least two: for "c:\file" the part
  // before the colon is "c", one letter, so it is rejected.
  if (s.size() < 2 || !isAsciiLetter(s[0])) return false;
  for (char c : s.substr(1)) {
    if (!isAsciiLetter(c) && !isAsciiDigit(c) && c != '+' && c != '-' && c != '.') return false;
  }
  return true;
}

bool listHas(std::string_view list, std::string_view item, bool fold) {
  // Empty entries, as between the two commas of "a,,b", are skipped, so they never match an empty
  // item; with fold set the comparison ignores case.
  for (std::string_view entry : base::Split(list, ",")) {
    if (entry.empty()) continue;
    if (fold ? base::EqualFold(entry, item) : entry == item) return true;
  }
  return false;
}

// The extension of a path's last element, lower case, without the dot; none
// when the element has no dot.
std::optional<std::string> extensionOf(std::string_view path) {
  std::string_view base = path.substr(path.rfind('/') + 1);  // npos + 1 is 0: the whole path
  // Only the last element is searched, so "dir.d/file" has no extension, "a.tar.gz" gives "gz" and
  // ".txt" gives "txt".
  size_t dot = base.rfind('.');
  if (dot == std::string_view::npos) return std::nullopt;
  return base::ToLower(base.substr(dot + 1));
}

bool isRegularFile(const std::string& path) {
  struct stat st {};
  // stat follows symbolic links, so a link to a regular file passes, while a directory or a
  // missing path does not.
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

}  // namespace

const LaunchTypes& buildLaunchTypes() {
  // This application handles no URL scheme and opens no document kind.
  static const LaunchTypes* types = new LaunchTypes{"", ""};
  return *types;
}

std::optional<platform::PackageInfo> choosePackageInfo(const std::optional<platform::PackageInfo>& running,
                                                       const platform::PackageInfo& built) {
  // A running record wins even when its identifier is empty; the build-time one is used only when
  // it has an identifier.
  if (running) return running;
  if (!built.Identifier.empty()) return built;
  return std::nullopt;
}

std::optional<platform::PackageInfo> packageInfo() {
  // Computed once on the first call, under the language's guarantee for local statics, and
  // returned by copy each time.
  static const std::optional<platform::PackageInfo> info = choosePackageInfo(backend().App().Package(), builtPackage());
  return info;
}

bool handlesScheme(std::string_view scheme, const LaunchTypes& types) {
  // The built list is compared with case folded. The running set holds lower-case names, so the
  // lowered scheme is looked up there.
  std::string lower = base::ToLower(scheme);
  if (listHas(types.Schemes, lower, true)) return true;
  RunningSchemes& r = runningSchemes();
  std::lock_guard lock(r.mu);
  return r.schemes.contains(lower);
}

void addRunningScheme(std::string_view scheme) {
  RunningSchemes& r = runningSchemes();
  std::lock_guard lock(r.mu);
  r.schemes.insert(base::ToLower(scheme));
}

std::vector<std::string> urlArgs(const std::vector<std::string>& args, const LaunchTypes& types) {
  std::vector<std::string> out;
  for (const std::string& arg : args) {
    // The scheme is everything before the first colon. An argument without a colon is skipped, and
    // one starting with a colon has an empty scheme that isSchemeWord rejects.
    size_t colon = arg.find(':');
    if (colon == std::string::npos) continue;
    std::string_view scheme = std::string_view(arg).substr(0, colon);
    if (isSchemeWord(scheme) && handlesScheme(scheme, types)) out.push_back(arg);
  }
  return out;
}

std::vector<std::string> fileArgs(const std::vector<std::string>& args, const std::string& working_dir,
                                  const LaunchTypes& types) {
  std::vector<std::string> out;
  // With no document kinds, nothing is parsed or checked on disk.
  if (types.Extensions.empty()) return out;
  for (const std::string& arg : args) {
    std::string path = arg;
    // A file URL contributes its path; anything else is taken as a path as it stands.
    if (base::Result<base::URL> u = base::ParseURL(arg); u && u->Scheme == "file") path = u->Path;
    std::optional<std::string> ext = extensionOf(path);
    if (!ext || !listHas(types.Extensions, *ext, false)) continue;
    // The extension is checked before the path is made absolute or looked up, so arguments of
    // other kinds cost no file-system call.
    if (!path.starts_with('/')) path = base::filepath::Join({working_dir, path});
    if (!isRegularFile(path)) continue;
    out.push_back(std::move(path));
  }
  return out;
}

void deliverArgs(const std::vector<std::string>& args, const std::string& working_dir, const LaunchTypes& types) {
  // All URLs fire before any file, whatever their order on the command line.
  for (const std::string& url : urlArgs(args, types)) App.onOpenURL.Fire(url);
  for (const std::string& path : fileArgs(args, working_dir, types)) App.onOpenFile.Fire(path);
}

void launchArgs() {
  const std::vector<std::string>& all = Args();
  std::vector<std::string> args;
  // Drops the first argument, the program path; with no other arguments nothing is delivered.
  if (all.size() > 1) args.assign(all.begin() + 1, all.end());
  deliverArgs(args, startup::startFolder());
}

}  // namespace velk
