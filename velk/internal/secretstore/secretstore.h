// Package secretstore keeps the application's secrets on a Linux desktop, in
// place of the keychain: one private file, "secrets.json" in the user's data
// folder ($XDG_DATA_HOME/velk, else ~/.local/share/velk). The folder is 0700,
// the file 0600; it is written whole under a lock, so that processes sharing
// it never lose each other's secrets, and a file that is a link, belongs to
// someone else or can be read by others is refused. Values never appear in a
// message or a log.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <string_view>
#include <utility>

#include "base/error.h"
#include "velk/internal/platform/app.h"

namespace velk::secretstore {

// The secrets of a file: (service, account) → value.
using Items = std::map<std::pair<std::string, std::string>, std::string>;

class Store final : public platform::Secrets {
 public:
  // The store in `dir`, made on the first write.
  explicit Store(std::string dir);

  // Deleting a missing secret succeeds.
  base::Error DeleteSecret(const std::string& service, const std::string& account) override;
  // platform::ErrSecretNotFound when there is none.
  base::Result<platform::Bytes> Secret(const std::string& service, const std::string& account) override;
  base::Error SetSecret(const std::string& service, const std::string& account,
                        std::span<const std::uint8_t> value) override;

  const std::string& Path() const { return path_; }

 private:
  base::Result<Items> load() const;
  base::Error ensureDir() const;
  std::string dir_;
  std::string path_;
};

// $XDG_DATA_HOME/velk when that is an absolute path, else ~/.local/share/velk.
std::string DefaultDir();

// The file's text and back. A text that does not read is an error that
// names `path` but never quotes the text.
base::Result<Items> Parse(std::string_view text, const std::string& path);
std::string Format(const Items& items);

}  // namespace velk::secretstore
