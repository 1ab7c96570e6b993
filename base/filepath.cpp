/*
 * Handles slash-separated paths lexically. Clean reduces a path to its shortest equivalent form,
 * and Join, Dir and Abs build their results and pass them through Clean. Only Abs consults the
 * system, for the working folder, which getwd takes from $PWD or from getcwd.
 */
#include "base/filepath.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "base/file.h"

namespace base::filepath {

std::string Clean(std::string_view path) {
  if (path.empty()) return ".";
  const bool rooted = path[0] == '/';
  const size_t n = path.size();
  // The result is never longer than the input (plus "." for an empty result).
  std::string out;
  out.reserve(n);
  size_t r = 0;
  size_t dotdot = 0;  // where ".." may no longer back up
  if (rooted) {
    out += '/';
    // For a rooted path the leading slash is kept, and ".." can never back over it.
    r = dotdot = 1;
  }
  while (r < n) {
    if (path[r] == '/') {
      ++r;
    } else if (path[r] == '.' && (r + 1 == n || path[r + 1] == '/')) {
      ++r;
    } else if (path[r] == '.' && path[r + 1] == '.' && (r + 2 == n || path[r + 2] == '/')) {
      r += 2;
      // Back over the last element: for "a/b/.." out is "a/b", w stops at the slash and out
      // becomes "a"; for "a/.." w reaches 0 and out becomes "".
      if (out.size() > dotdot) {
        size_t w = out.size() - 1;
        while (w > dotdot && out[w] != '/') --w;
        out.resize(w);
      } else if (!rooted) {
        if (!out.empty()) out += '/';
        out += "..";
        dotdot = out.size();
      }
    } else {
      // A separator goes before each element unless out is empty or just "/".
      if ((rooted && out.size() != 1) || (!rooted && !out.empty())) out += '/';
      for (; r < n && path[r] != '/'; ++r) out += path[r];
    }
  }
  // For example, "a/.." cleans to the empty string and becomes ".".
  if (out.empty()) out = ".";
  return out;
}

namespace {

// Go's os.Getwd: $PWD when it names the working folder (so a folder reached
// through a symbolic link keeps that name), else getcwd.
Result<std::string> getwd() {
  struct stat dot {};
  if (::stat(".", &dot) != 0) {
    return std::unexpected(Error::New(fmt::format("filepath: stat .: {}", ErrnoText(errno))));
  }
  // $PWD is used only when it is absolute and names the same device and inode as ".".
  if (const char* pwd = std::getenv("PWD"); pwd != nullptr && pwd[0] == '/') {
    struct stat d {};
    if (::stat(pwd, &d) == 0 && d.st_dev == dot.st_dev && d.st_ino == dot.st_ino) return std::string(pwd);
  }
  std::string buf(256, '\0');
  // The buffer doubles on ERANGE, from 256 to 512 and so on, until the path fits.
  while (::getcwd(buf.data(), buf.size()) == nullptr) {
    if (errno != ERANGE) {
      return std::unexpected(Error::New(fmt::format("filepath: getwd: {}", ErrnoText(errno))));
    }
    buf.resize(buf.size() * 2);
  }
  // The string is trimmed at the NUL that getcwd wrote.
  buf.resize(std::strlen(buf.c_str()));
  return buf;
}

}  // namespace

Result<std::string> Abs(std::string_view path) {
  if (IsAbs(path)) return Clean(path);
  std::string wd = BASE_TRY(getwd());
  // Join cleans the result, so "x/./y/" becomes wd + "/x/y" and an empty path gives wd itself.
  return Join({wd, path});
}

std::string Base(std::string_view path) {
  if (path.empty()) return ".";
  while (!path.empty() && path.back() == '/') path.remove_suffix(1);
  if (size_t i = path.rfind('/'); i != std::string_view::npos) path.remove_prefix(i + 1);
  // Only slashes were present, as in "///", so the base is "/".
  if (path.empty()) return "/";
  return std::string(path);
}

std::string Dir(std::string_view path) {
  size_t i = path.rfind('/');
  // The path is kept through its last slash and then cleaned: "a/b/" gives "a/b", and a path with
  // no slash gives Clean("") = ".".
  return Clean(i == std::string_view::npos ? std::string_view() : path.substr(0, i + 1));
}

std::string Join(std::initializer_list<std::string_view> parts) {
  auto it = parts.begin();
  while (it != parts.end() && it->empty()) ++it;
  if (it == parts.end()) return "";
  std::string joined(*it);
  for (++it; it != parts.end(); ++it) {
    joined += '/';
    joined += *it;
  }
  return Clean(joined);
}

bool IsAbs(std::string_view path) noexcept { return !path.empty() && path[0] == '/'; }

}  // namespace base::filepath
