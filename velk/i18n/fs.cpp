// The two file trees the package provides: files in memory and a folder.

#include "velk/i18n/fs.h"

#include <fmt/format.h>

#include <fcntl.h>
#include <fnmatch.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <filesystem>
#include <system_error>

#include "base/file.h"

namespace velk::i18n {

namespace {

// ErrTooLarge, saying which file and what limit it passed.
base::Error tooLarge(std::string_view name, std::size_t limit) {
  return base::Error::New(fmt::format("i18n: {} is larger than {} bytes", name, limit)).Also(ErrTooLarge);
}

bool matches(std::string_view pattern, const std::string& name) {
  std::string p(pattern);
  return fnmatch(p.c_str(), name.c_str(), FNM_PATHNAME) == 0;
}

// A slash-separated path inside the tree: no empty, "." or ".." parts and no
// leading slash, so that no name reaches outside the root.
bool validPath(std::string_view name) {
  if (name.empty()) return false;
  size_t start = 0;
  while (true) {
    size_t slash = name.find('/', start);
    std::string_view part = name.substr(start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    if (part.empty() || part == "." || part == "..") return false;
    if (slash == std::string_view::npos) return true;
    start = slash + 1;
  }
}

base::Error invalidPath(std::string_view op, std::string_view name) {
  return base::MakePathError(std::string(op), std::string(name), EINVAL);
}

class memFS final : public FS {
 public:
  explicit memFS(std::map<std::string, std::string> files) : files_(std::move(files)) {}

  base::Result<std::vector<std::string>> Glob(std::string_view pattern) const override {
    std::vector<std::string> out;
    for (const auto& [name, data] : files_) {
      // The root's entries: files, and folders by their first part.
      std::string entry = name.substr(0, name.find('/'));
      if (std::find(out.begin(), out.end(), entry) != out.end()) continue;
      if (matches(pattern, entry)) out.push_back(std::move(entry));
    }
    return out;
  }

  base::Result<std::string> ReadFile(std::string_view name, std::size_t limit) const override {
    if (!validPath(name)) return std::unexpected(invalidPath("open", name));
    auto it = files_.find(std::string(name));
    if (it == files_.end()) return std::unexpected(base::MakePathError("open", std::string(name), ENOENT));
    if (it->second.size() > limit) return std::unexpected(tooLarge(name, limit));
    return it->second;
  }

 private:
  std::map<std::string, std::string> files_;
};

class dirFS final : public FS {
 public:
  explicit dirFS(std::string dir) : dir_(std::move(dir)) {}

  base::Result<std::vector<std::string>> Glob(std::string_view pattern) const override {
    std::error_code ec;
    std::filesystem::directory_iterator it(dir_, ec);
    if (ec) return std::unexpected(base::MakePathError("open", dir_, ec.value()));
    std::vector<std::string> out;
    for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
      std::string name = it->path().filename().string();
      if (matches(pattern, name)) out.push_back(std::move(name));
    }
    if (ec) return std::unexpected(base::MakePathError("readdirent", dir_, ec.value()));
    std::sort(out.begin(), out.end());
    return out;
  }

  base::Result<std::string> ReadFile(std::string_view name, std::size_t limit) const override {
    if (!validPath(name)) return std::unexpected(invalidPath("open", name));
    std::string path = dir_ + "/" + std::string(name);
    base::UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (fd.get() < 0) return std::unexpected(base::MakePathError("open", path, errno));
    std::string data;
    char buf[64 << 10];
    // Read at most one buffer past the limit: a file growing without end (or
    // a device) cannot make us hold more than that.
    for (;;) {
      ssize_t n = ::read(fd.get(), buf, sizeof buf);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) return std::unexpected(base::MakePathError("read", path, errno));
      if (n == 0) return data;
      if (data.size() + static_cast<size_t>(n) > limit) return std::unexpected(tooLarge(name, limit));
      data.append(buf, static_cast<size_t>(n));
    }
  }

 private:
  std::string dir_;
};

}  // namespace

std::shared_ptr<const FS> NewMemFS(std::map<std::string, std::string> files) {
  return std::make_shared<const memFS>(std::move(files));
}

std::shared_ptr<const FS> NewDirFS(std::string dir) { return std::make_shared<const dirFS>(std::move(dir)); }

}  // namespace velk::i18n
