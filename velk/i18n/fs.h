// A read-only file tree, the source of catalog files: a folder on disk, files
// held in memory, or files embedded into the program.
//
//   auto tree = velk::i18n::NewMemFS({{"en.json", R"({"hello": "Hello, {name}!"})"}});
//   auto names = tree->Glob("*.json");         // {"en.json"}
#pragma once

#include <cstddef>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velk::i18n {

// A file is larger than the reader's limit.
inline const base::Error ErrTooLarge = base::Error::New("i18n: the file is too large");

class FS {
 public:
  virtual ~FS() = default;
  // The names of the entries at the root that match a shell pattern ("*.json":
  // "*" and "?" never match "/"), in name order.
  virtual base::Result<std::vector<std::string>> Glob(std::string_view pattern) const = 0;
  // The whole content of the file `name` (slash-separated, relative to the
  // root, no "." or ".." parts); ErrTooLarge when it holds more than `limit`
  // bytes ("i18n: de.json is larger than 4194304 bytes"), base::ErrNotExist
  // when there is no such file.
  virtual base::Result<std::string> ReadFile(std::string_view name, std::size_t limit) const = 0;
};

// Files held in memory, keyed by slash-separated path ("en.json", "sub/x.json").
std::shared_ptr<const FS> NewMemFS(std::map<std::string, std::string> files);
// The files below a folder on disk.
std::shared_ptr<const FS> NewDirFS(std::string dir);

}  // namespace velk::i18n
