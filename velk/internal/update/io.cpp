/*
 * Implements the two ReaderAt types, one over a file descriptor via pread and one over caller-held
 * bytes. Each returns fewer bytes than asked only at the end of the data.
 */
#include "velk/internal/update/io.h"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "base/file.h"

namespace velk::update {

base::Result<size_t> FdReaderAt::ReadAt(std::span<char> buf, int64_t offset) {
  size_t done = 0;
  while (done < buf.size()) {
    // Retries after EINTR and keeps reading after short reads, so a short count means end of file.
    ssize_t n = ::pread(fd_, buf.data() + done, buf.size() - done, static_cast<off_t>(offset) + static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::Errorf("read: {}", base::ErrnoText(errno)));
    }
    if (n == 0) break;
    done += static_cast<size_t>(n);
  }
  return done;
}

base::Result<size_t> BytesReaderAt::ReadAt(std::span<char> buf, int64_t offset) {
  if (offset < 0) return std::unexpected(base::Error::New("negative offset"));
  // An offset at or past the end reads nothing instead of failing.
  if (static_cast<uint64_t>(offset) >= data_.size()) return 0;
  size_t n = std::min(buf.size(), data_.size() - static_cast<size_t>(offset));
  std::memcpy(buf.data(), data_.data() + offset, n);
  return n;
}

}  // namespace velk::update
