#include "base/root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <functional>
#include <optional>
#include <vector>

namespace base {
namespace {

// As Linux's limit on links met while resolving one path.
constexpr int kMaxLinks = 40;

Error escapes(std::string_view op, std::string_view path) {
  return Error::Wrap(fmt::format("{} {}: {}", op, path, ErrPathEscapes), ErrPathEscapes);
}

void splitInto(std::string_view path, std::vector<std::string>& parts) {
  size_t at = 0;
  while (at <= path.size()) {
    size_t slash = path.find('/', at);
    if (slash == std::string_view::npos) slash = path.size();
    std::string_view part = path.substr(at, slash - at);
    if (!part.empty()) parts.emplace_back(part);
    at = slash + 1;
  }
}

Result<std::string> readLink(int dir, const std::string& name) {
  std::string buf(256, '\0');
  for (;;) {
    ssize_t n = ::readlinkat(dir, name.c_str(), buf.data(), buf.size());
    if (n < 0) return std::unexpected(Error::New(ErrnoText(errno)));
    if (static_cast<size_t>(n) < buf.size()) {
      buf.resize(static_cast<size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

// The outcome of the last element's operation: done, or a link to follow.
enum class Step { kDone, kFollow };

// Walks `path` inside the root: opens every folder on the way with
// O_NOFOLLOW, follows links by reading them, and calls `last(dir, name)`
// for the final element, which returns kFollow when that element is a link
// the operation follows. `name` is "." when the path ends at a folder.
// With `make_mode`, a folder the path itself names on the way (not one a
// link's target names) that does not exist is made with that mode.
// Only the current folder is held open: ".." walks again from the root to
// the folder above, so a path thousands of folders deep costs one pass and
// a handful of descriptors.
// Errors carry `op` and `path` as Go's PathError does.
Error walk(int root, std::string_view op, std::string_view path,
           const std::function<Result<Step>(int dir, const std::string& name)>& last,
           std::optional<unsigned> make_mode = std::nullopt) {
  if (path.empty()) return MakePathError(std::string(op), std::string(path), ENOENT);
  if (path.front() == '/') return escapes(op, path);
  std::vector<std::string> rest;  // elements still to walk, last first
  {
    std::vector<std::string> parts;
    splitInto(path, parts);
    rest.assign(parts.rbegin(), parts.rend());
  }
  // The path's own elements lie at the bottom of `rest`, under those of
  // the link targets being followed.
  size_t own = rest.size();
  std::vector<std::string> names;  // the folders walked down from the root
  UniqueFd current;                // the last of them; the root when none
  auto here = [&] { return names.empty() ? root : current.get(); };
  int links = 0;
  auto follow = [&](const std::string& name) -> Error {
    if (++links > kMaxLinks) return MakePathError(std::string(op), std::string(path), ELOOP);
    Result<std::string> target = readLink(here(), name);
    if (!target) return Error::Wrap(fmt::format("{} {}: {}", op, path, target.error()), target.error());
    if (!target->empty() && target->front() == '/') return escapes(op, path);
    std::vector<std::string> parts;
    splitInto(*target, parts);
    for (auto it = parts.rbegin(); it != parts.rend(); ++it) rest.push_back(*it);
    return {};
  };
  for (;;) {
    if (rest.empty()) rest.emplace_back(".");  // the path named a folder
    const bool is_own = rest.size() <= own;
    if (is_own) own = rest.size() - 1;
    std::string name = std::move(rest.back());
    rest.pop_back();
    if (name == "..") {
      if (names.empty()) return escapes(op, path);
      names.pop_back();
      current.reset();
      int dir = root;
      for (const std::string& n : names) {
        int fd = ::openat(dir, n.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) return MakePathError(std::string(op), std::string(path), errno);
        current.reset(fd);
        dir = fd;
      }
      continue;
    }
    if (name == "." && !rest.empty()) continue;
    if (rest.empty()) {
      Result<Step> step = last(here(), name);
      if (!step) return step.error();
      if (*step == Step::kDone) return {};
      BASE_RETURN_IF_ERROR(follow(name));
      continue;
    }
    int fd = ::openat(here(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0 && errno == ENOENT && make_mode && is_own) {
      if (::mkdirat(here(), name.c_str(), static_cast<mode_t>(*make_mode)) != 0 && errno != EEXIST) {
        return MakePathError(std::string(op), std::string(path), errno);
      }
      fd = ::openat(here(), name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    }
    if (fd >= 0) {
      current.reset(fd);
      names.push_back(std::move(name));
      continue;
    }
    int err = errno;
    if (err == ELOOP || err == ENOTDIR || err == EMLINK) {
      struct ::stat st {};
      if (::fstatat(here(), name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode)) {
        BASE_RETURN_IF_ERROR(follow(name));
        continue;
      }
    }
    return MakePathError(std::string(op), std::string(path), err);
  }
}

bool isLink(int dir, const std::string& name) {
  struct ::stat st {};
  return ::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISLNK(st.st_mode);
}

}  // namespace

Result<std::unique_ptr<Root>> Root::Open(const std::string& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(MakePathError("open", dir, errno));
  return std::unique_ptr<Root>(new Root(dir, UniqueFd(fd)));
}

Result<UniqueFd> Root::OpenFile(std::string_view path, int flags, unsigned mode) const {
  const bool follow_last = (flags & O_NOFOLLOW) == 0;
  const bool exclusive = (flags & O_CREAT) && (flags & O_EXCL);
  UniqueFd out;
  Error err = walk(fd_.get(), "openat", path, [&](int dir, const std::string& name) -> Result<Step> {
    int fd = ::openat(dir, name.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0) {
      out.reset(fd);
      return Step::kDone;
    }
    int e = errno;
    if (follow_last && !exclusive && (e == ELOOP || e == EMLINK || e == ENOTDIR) && isLink(dir, name)) return Step::kFollow;
    return std::unexpected(MakePathError("openat", std::string(path), e));
  });
  if (err) return std::unexpected(err);
  return out;
}

Error Root::Mkdir(std::string_view path, unsigned mode) const {
  return walk(fd_.get(), "mkdirat", path, [&](int dir, const std::string& name) -> Result<Step> {
    if (::mkdirat(dir, name.c_str(), static_cast<mode_t>(mode)) != 0) {
      return std::unexpected(MakePathError("mkdirat", std::string(path), errno));
    }
    return Step::kDone;
  });
}

Error Root::MkdirAll(std::string_view path, unsigned mode) const {
  // One walk that makes the missing folders as it goes; at the end, a
  // folder (or a link to one) that is there already is success. As on the
  // way, only the path's own last folder is made, never a missing one a
  // link names.
  bool followed = false;
  return walk(
      fd_.get(), "mkdirat", path,
      [&](int dir, const std::string& name) -> Result<Step> {
        int err = EEXIST;
        if (!followed) {
          if (::mkdirat(dir, name.c_str(), static_cast<mode_t>(mode)) == 0) return Step::kDone;
          err = errno;
        }
        struct ::stat st {};
        if (err != EEXIST) return std::unexpected(MakePathError("mkdirat", std::string(path), err));
        if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
          err = errno;
        } else if (S_ISDIR(st.st_mode)) {
          return Step::kDone;
        } else if (S_ISLNK(st.st_mode)) {
          followed = true;
          return Step::kFollow;
        } else {
          err = ENOTDIR;
        }
        return std::unexpected(MakePathError("mkdirat", std::string(path), err));
      },
      mode);
}

Error Root::Symlink(std::string_view target, std::string_view path) const {
  std::string text(target);
  return walk(fd_.get(), "symlinkat", path, [&](int dir, const std::string& name) -> Result<Step> {
    if (::symlinkat(text.c_str(), dir, name.c_str()) != 0) {
      return std::unexpected(MakePathError("symlinkat", std::string(path), errno));
    }
    return Step::kDone;
  });
}

Result<struct ::stat> Root::Lstat(std::string_view path) const {
  struct ::stat st {};
  Error err = walk(fd_.get(), "lstatat", path, [&](int dir, const std::string& name) -> Result<Step> {
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(MakePathError("lstatat", std::string(path), errno));
    }
    return Step::kDone;
  });
  if (err) return std::unexpected(err);
  return st;
}

Result<struct ::stat> Root::Stat(std::string_view path) const {
  struct ::stat st {};
  Error err = walk(fd_.get(), "statat", path, [&](int dir, const std::string& name) -> Result<Step> {
    if (::fstatat(dir, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      return std::unexpected(MakePathError("statat", std::string(path), errno));
    }
    return S_ISLNK(st.st_mode) ? Step::kFollow : Step::kDone;
  });
  if (err) return std::unexpected(err);
  return st;
}

}  // namespace base
