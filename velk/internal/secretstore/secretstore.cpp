/*
 * Keeps secrets as bytes, keyed by service and account, in one JSON file named secrets.json inside
 * the folder given to Store. Each value is base64-encoded so that any bytes survive the text
 * format. Reads open the file without following links and then check, on that same open
 * descriptor, that it is a regular file of the effective user with no group or other permission
 * bits. Writes first make sure the folder exists and is owner-only, then lock a neighbouring .lock
 * file, load the current contents, change one entry and write the whole list back with mode 0600.
 * Secret reads without taking the lock.
 */
#include "velk/internal/secretstore/secretstore.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/json.h"
#include "base/json_read.h"
#include "base/strings.h"

namespace velk::secretstore {
namespace {

// One JSON record; the service and account together form its key.
struct Entry {
  std::string Service;
  std::string Account;
  std::string Value;  // base64
};

struct File {
  std::vector<Entry> Secrets;
};

}  // namespace
}  // namespace velk::secretstore

// Maps the JSON keys service, account and value to Entry's fields; File's specialisation below
// wraps the list under secrets.
template <>
struct base::json::Describe<velk::secretstore::Entry> {
  static constexpr auto fields = std::tuple{base::json::F("service", &velk::secretstore::Entry::Service),
                                            base::json::F("account", &velk::secretstore::Entry::Account),
                                            base::json::F("value", &velk::secretstore::Entry::Value)};
};

template <>
struct base::json::Describe<velk::secretstore::File> {
  static constexpr auto fields = std::tuple{base::json::F("secrets", &velk::secretstore::File::Secrets)};
};

namespace velk::secretstore {
namespace {

constexpr const char* kFileName = "secrets.json";

// Refuses what another user could have planted or read: anything but a
// regular file of this user that no one else may read or write.
base::Error checkPrivate(const struct ::stat& st, const std::string& path, const char* what) {
  // Tested first because an lstat of a link describes the link itself, so the type and owner
  // checks below would not see the target.
  if (S_ISLNK(st.st_mode)) return base::Errorf("secretstore: {} is a symbolic link; refusing to use it", path);
  if ((std::string_view(what) == "file" && !S_ISREG(st.st_mode)) ||
      (std::string_view(what) == "folder" && !S_ISDIR(st.st_mode))) {
    return base::Errorf("secretstore: {} is not a {}; refusing to use it", path, what);
  }
  // The owner is compared with the effective uid, the one the process creates files as.
  if (st.st_uid != ::geteuid()) return base::Errorf("secretstore: {} belongs to another user; refusing to use it", path);
  // Only the file is refused for group or other bits; a folder with them passes here, and
  // ensureDir narrows it to 0700.
  if (std::string_view(what) == "file" && (st.st_mode & 077) != 0) {
    return base::Errorf("secretstore: {} is open to other users (mode {:04o}); refusing to use it", path,
                        st.st_mode & 07777);
  }
  return {};
}

base::Result<std::string> readAll(int fd, const std::string& path) {
  std::string out;
  char buf[16384];
  for (;;) {
    // A read interrupted by a signal is retried, and a read of 0 bytes marks the end of the file.
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::MakePathError("read", path, errno));
    }
    if (n == 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

}  // namespace

std::string DefaultDir() {
  const char* xdg = std::getenv("XDG_DATA_HOME");
  // XDG_DATA_HOME counts only when it is an absolute path; otherwise the folder is placed under
  // HOME.
  if (xdg && xdg[0] == '/') return base::filepath::Join({xdg, "velk"});
  const char* home = std::getenv("HOME");
  return base::filepath::Join({home ? home : "", ".local", "share", "velk"});
}

base::Result<Items> Parse(std::string_view text, const std::string& path) {
  File file;
  // The parser's own message may quote the text; only the file is named.
  if (base::Error err = base::json::Unmarshal(text, file)) {
    return std::unexpected(base::Errorf("secretstore: {} is not a valid secrets file", path));
  }
  Items items;
  // A key that appears twice keeps its last value. The first bad base64 value fails the whole
  // file, and the message names the key but not the value.
  for (Entry& e : file.Secrets) {
    base::Result<std::string> value = base::Base64Decode(e.Value);
    if (!value) {
      return std::unexpected(base::Errorf("secretstore: {}: the secret for {} / {} is not valid base64", path,
                                          base::Quote(e.Service), base::Quote(e.Account)));
    }
    items[{std::move(e.Service), std::move(e.Account)}] = std::move(*value);
  }
  return items;
}

std::string Format(const Items& items) {
  File file;
  // Entries are written in the map's iteration order, each value base64-encoded, and the file ends
  // with a newline.
  for (const auto& [key, value] : items) file.Secrets.push_back(Entry{key.first, key.second, base::Base64Encode(value)});
  return base::json::MarshalIndent(file) + "\n";
}

Store::Store(std::string dir) : dir_(base::filepath::Clean(dir)), path_(base::filepath::Join({dir_, kFileName})) {}

base::Result<Items> Store::load() const {
  // A missing file counts as an empty store, so the first SetSecret starts from nothing. fstat is
  // taken on the open descriptor, so the file checked is the file read.
  base::Result<base::UniqueFd> fd = base::OpenNoFollow(path_, O_RDONLY | O_CLOEXEC);
  if (!fd) {
    if (base::Is(fd.error(), base::ErrNotExist)) return Items{};
    if (base::Is(fd.error(), base::ErrSymlink)) {
      return std::unexpected(base::Errorf("secretstore: {} is a symbolic link; refusing to use it", path_));
    }
    return std::unexpected(base::Wrapf(fd.error(), "secretstore: {}", fd.error()));
  }
  struct stat st {};
  if (::fstat(fd->get(), &st) != 0) return std::unexpected(base::MakePathError("stat", path_, errno));
  BASE_RETURN_IF_ERROR(checkPrivate(st, path_, "file"));
  std::string text = BASE_TRY(readAll(fd->get(), path_));
  return Parse(text, path_);
}

base::Error Store::ensureDir() const {
  struct stat st {};
  // lstat is used rather than stat so that a link in place of the folder is refused. Parents are
  // made 0755 and the last folder 0700. EEXIST is tolerated in case another process creates the
  // folder in between, and the folder is then examined again.
  if (::lstat(dir_.c_str(), &st) != 0) {
    if (errno != ENOENT) return base::MakePathError("stat", dir_, errno);
    BASE_RETURN_IF_ERROR(base::MkdirAll(base::filepath::Dir(dir_), 0755));
    if (::mkdir(dir_.c_str(), 0700) != 0 && errno != EEXIST) return base::MakePathError("mkdir", dir_, errno);
    if (::lstat(dir_.c_str(), &st) != 0) return base::MakePathError("stat", dir_, errno);
  }
  BASE_RETURN_IF_ERROR(checkPrivate(st, dir_, "folder"));
  // An owned folder with group or other bits is narrowed to 0700 rather than refused.
  if ((st.st_mode & 077) != 0 && ::chmod(dir_.c_str(), 0700) != 0) return base::MakePathError("chmod", dir_, errno);
  return {};
}

base::Result<platform::Bytes> Store::Secret(const std::string& service, const std::string& account) {
  Items items = BASE_TRY(load());
  auto it = items.find({service, account});
  if (it == items.end()) return std::unexpected(platform::ErrSecretNotFound);
  return platform::Bytes(it->second.begin(), it->second.end());
}

base::Error Store::SetSecret(const std::string& service, const std::string& account,
                             std::span<const std::uint8_t> value) {
  BASE_RETURN_IF_ERROR(ensureDir());
  // The lock is taken before load, so two writers that both lock cannot each read the old list and
  // drop the other's change.
  base::Result<base::FileLock> lock = base::FileLock::Lock(path_ + ".lock");
  if (!lock) return lock.error();
  Items items = BASE_TRY(load());
  items[{service, account}] = std::string(value.begin(), value.end());
  return base::ReplaceFile(path_, Format(items), 0600);
}

base::Error Store::DeleteSecret(const std::string& service, const std::string& account) {
  struct stat st {};
  // No file means there is nothing to delete, so this returns success without creating the folder.
  // Other lstat errors fall through to the checks below.
  if (::lstat(path_.c_str(), &st) != 0 && errno == ENOENT) return {};
  BASE_RETURN_IF_ERROR(ensureDir());
  base::Result<base::FileLock> lock = base::FileLock::Lock(path_ + ".lock");
  if (!lock) return lock.error();
  Items items = BASE_TRY(load());
  // An absent entry leaves the file as it is.
  if (items.erase({service, account}) == 0) return {};
  return base::ReplaceFile(path_, Format(items), 0600);
}

}  // namespace velk::secretstore
