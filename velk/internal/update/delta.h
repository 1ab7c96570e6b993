// Delta files and binary patches: a delta file rebuilds the new application
// bundle from the installed one; a patch (bsdiff's scheme with raw DEFLATE
// streams and variable-length numbers) rebuilds one file from its old form.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "velk/internal/update/io.h"

namespace base {
class Root;
}

namespace velk::update {

inline const base::Error ErrNotDelta = base::Error::New("not a delta update");
inline const base::Error ErrDamagedDelta = base::Error::New("damaged delta update");
inline const base::Error ErrDamagedPatch = base::Error::New("damaged patch");
inline const base::Error ErrTooLong = base::Error::New("too long");

// "velk delta 1\n"
inline constexpr std::string_view kDeltaMagic = "velk delta 1\n";
// The inflated index is held whole; it may not be larger.
inline constexpr int64_t kMaxDeltaIndex = 16 << 20;
// The rebuilt files of one delta may not add up to more: a signature binds
// a delta's bytes, not what they inflate to.
inline constexpr int64_t kMaxDeltaOutput = int64_t{8} << 30;
// Old positions of a patch stay within ±2^40.
inline constexpr int64_t kMaxPatchSeek = int64_t{1} << 40;

// One entry of the new bundle.
struct deltaEntry {
  std::string Path;
  bool Dir = false;
  std::string Link;
  uint32_t Mode = 0;
  int64_t Size = 0;
  std::string SHA256;
  std::string From;
  int64_t Data = 0;
};

// The index of a delta file.
struct deltaIndex {
  std::string From;
  std::string Version;
  std::vector<deltaEntry> Entries;
};

// Whether `p` is a "/"-separated path inside a tree: no empty, "." or ".."
// element and no NUL byte; "." alone only where `dot` allows it.
bool validPath(std::string_view p, bool dot);

// Which of `links` (paths of links made inside `root`) may lead out of the
// root. A link's text is checked as it comes, but the folder it really
// lands in may differ from its name's (an earlier link on its path), and a
// later link may change where it leads; so once a tree is written, each of
// its links is followed inside the root. A link is refused when it leads
// out, and when it cannot be followed to its end for any reason but a
// missing target: a walk cut short at the limit on links proves nothing,
// and the system, reaching the same link by a shorter name, follows it on.
// The refused links are removed, so that a refused tree holds no way out
// either. Returns the first of them; nullopt when none is refused.
std::optional<size_t> removeLinksLeadingOut(const base::Root& root, const std::vector<std::string>& links);

// How a written file is closed (close(2)); tests put in one that fails.
extern int (*closeFile)(int fd);

// Builds the new bundle in `target` (which must not exist) from the delta
// file `delta` of `size` bytes and the installed bundle folder `bundle`,
// which is only read. The index is checked whole before anything is written;
// a failure while writing leaves what was written in `target`.
base::Error ApplyDelta(ReaderAt& delta, int64_t size, std::string_view installed, std::string_view version,
                       const std::string& bundle, const std::string& target);

// Writes one file entry whose payload is bytes [offset, offset + e.Data) of
// `delta`.
base::Error applyFile(const deltaEntry& e, ReaderAt& delta, int64_t offset, const base::Root& installed,
                      const base::Root& target);

// Writes the file of `new_size` bytes that `patch` (`patch_len` bytes) makes
// from `old` (`old_size` bytes). A patch that does not hold together is
// ErrDamagedPatch; errors of the old file and of `out` are returned as they are.
base::Error Patch(Writer& out, int64_t new_size, ReaderAt& old, int64_t old_size, ReaderAt& patch, int64_t patch_len);

// Decodes `out.size()` uvarints from the start of `bytes`; returns the bytes
// used, or ErrDamagedPatch for a cut, overlong or overflowing number.
base::Result<size_t> uvarints(std::string_view bytes, std::span<uint64_t> out);

// An output with a byte budget: more bytes than it still accepts are
// refused whole with ErrTooLong.
class limitWriter : public Writer {
 public:
  limitWriter(Writer& dst, int64_t budget) : dst_(dst), left_(budget) {}
  base::Error Write(std::string_view data) override;
  int64_t Left() const { return left_; }

 private:
  Writer& dst_;
  int64_t left_;
};

}  // namespace velk::update

template <>
struct base::json::Describe<velk::update::deltaEntry> {
  using T = velk::update::deltaEntry;
  static constexpr auto fields = std::tuple{
      F("path", &T::Path, kOmitEmpty),         F("dir", &T::Dir, kOmitEmpty),         F("link", &T::Link, kOmitEmpty),
      F("mode", &T::Mode, kOmitEmpty), F("size", &T::Size, kOmitEmpty),     F("sha256", &T::SHA256, kOmitEmpty),
      F("from", &T::From, kOmitEmpty), F("data", &T::Data, kOmitEmpty)};
};

template <>
struct base::json::Describe<velk::update::deltaIndex> {
  using T = velk::update::deltaIndex;
  static constexpr auto fields =
      std::tuple{F("from", &T::From), F("version", &T::Version), F("entries", &T::Entries)};
};
