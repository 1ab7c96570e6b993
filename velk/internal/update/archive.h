// Full archives: a gzip-compressed tar archive whose entries form the new
// tree, one application bundle at its root.
#pragma once

#include <cstdint>
#include <string>

#include "base/error.h"
#include "velk/internal/update/io.h"

namespace velk::update {

inline const base::Error ErrArchiveTooLarge = base::Error::New("update archive is too large");

// The files of one archive may not declare more bytes in all: a signature
// binds the archive's bytes, not what they inflate to.
inline constexpr int64_t kMaxArchiveOutput = int64_t{8} << 30;

// Extracts the archive read from `in` into the folder `target`, which must
// exist. Every entry is written through a root confined to `target`: a name
// or a chain of links that leads outside fails, and so does a hard link, a
// device or any other kind of entry than a file, a folder or a link.
base::Error ExtractArchive(Reader& in, const std::string& target);

}  // namespace velk::update
