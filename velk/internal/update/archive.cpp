/*
 * Extracts a gzip-compressed tar stream from a Reader into a folder, through a base::Root opened
 * on that folder. extract feeds libarchive through readSource and walks the entries. Files go to
 * writeFile under a running size limit, links are made and noted, folders are created, and any
 * other kind of entry fails. Afterwards, even after a failure, removeLinksLeadingOut judges the
 * noted links and removes those it refuses.
 */
#include "velk/internal/update/archive.h"

#include <archive.h>
#include <archive_entry.h>
#include <fcntl.h>
#include <unistd.h>

#include <memory>
#include <optional>
#include <vector>

#include "base/file.h"
#include "base/filepath.h"
#include "base/root.h"
#include "base/strings.h"
#include "velk/internal/update/delta.h"

namespace velk::update {
namespace {

constexpr size_t kChunk = 64 * 1024;

// State for readSource: err keeps the Reader's own error for archiveError, and buf holds the chunk
// that libarchive reads until it calls back again.
struct Source {
  Reader* in;
  base::Error err;
  std::unique_ptr<char[]> buf = std::make_unique<char[]>(kChunk);
};

// Returns the bytes read, zero at the Reader's end, or -1 after noting the error both in the
// Source and on the archive.
la_ssize_t readSource(struct archive* a, void* data, const void** out) {
  auto* s = static_cast<Source*>(data);
  base::Result<size_t> n = s->in->Read(std::span(s->buf.get(), kChunk));
  if (!n) {
    s->err = n.error();
    archive_set_error(a, EIO, "%s", n.error().Text().c_str());
    return -1;
  }
  *out = s->buf.get();
  return static_cast<la_ssize_t>(*n);
}

std::string parentOf(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(p.substr(0, slash));
}

using Archive = std::unique_ptr<struct archive, decltype(&archive_read_free)>;

base::Error archiveError(struct archive* a, const Source& src) {
  if (src.err) return src.err;
  const char* text = archive_error_string(a);
  return base::Error::New(text ? text : "damaged update archive");
}

base::Error mkdirAll(const base::Root& root, const std::string& dir) {
  if (dir == ".") return {};
  return root.MkdirAll(dir, 0755);
}

// Makes the parent folders, then the file with its stored permission bits plus owner write, so
// 0400 becomes 0600. A file already there is truncated, and O_NOFOLLOW refuses a link in its
// place. The data then streams in until libarchive reports its end.
base::Error writeFile(struct archive* a, const Source& src, const base::Root& root, const std::string& name,
                      unsigned mode) {
  BASE_RETURN_IF_ERROR(mkdirAll(root, parentOf(name)));
  base::Result<base::UniqueFd> fd =
      root.OpenFile(name, O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW | O_CLOEXEC, (mode & 0777) | 0200);
  if (!fd) return fd.error();
  std::string path = base::filepath::Join({root.Name(), name});
  auto copy = [&]() -> base::Error {
    char buf[kChunk];
    for (;;) {
      la_ssize_t n = archive_read_data(a, buf, sizeof buf);
      if (n < 0) return archiveError(a, src);
      if (n == 0) return {};
      BASE_RETURN_IF_ERROR(base::WriteAll(fd->get(), std::string_view(buf, static_cast<size_t>(n)), path));
    }
  };
  base::Error err = copy();
  // A file system may report a failed write only when the file is closed.
  int closed = closeFile(fd->release());
  if (!err && closed != 0) err = base::MakePathError("close", path, errno);
  return err;
}

// Writes the entries of the archive read from `in` into `root`, noting each
// link made by its cleaned and its stored name.
base::Error extract(Reader& in, const base::Root& root, std::vector<std::string>& links,
                    std::vector<std::string>& stored_links) {
  Archive a(archive_read_new(), &archive_read_free);
  if (!a) base::Misusef("update: libarchive could not make a reader");
  archive_read_support_filter_gzip(a.get());
  archive_read_support_format_tar(a.get());
  Source src{&in, {}};
  if (archive_read_open(a.get(), &src, nullptr, readSource, nullptr) != ARCHIVE_OK) return archiveError(a.get(), src);
  int64_t declared = 0;
  for (bool first = true;; first = false) {
    struct archive_entry* e = nullptr;
    int r = archive_read_next_header(a.get(), &e);
    if (r == ARCHIVE_EOF) {
      // An uncompressed stream with no entries at all fails here as well.
      if (first && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) return base::Error::New("gzip: invalid header");
      return {};
    }
    if (r != ARCHIVE_OK && r != ARCHIVE_WARN) return archiveError(a.get(), src);
    // Only gzip: an uncompressed tar is refused too.
    if (first && archive_filter_code(a.get(), 0) != ARCHIVE_FILTER_GZIP) return base::Error::New("gzip: invalid header");
    const char* raw = archive_entry_pathname(e);
    std::string stored = raw ? raw : "";
    // Cleaning comes first: "./X.app/" becomes "X.app". validPath then refuses "../decoy.txt",
    // "/tmp/x" and "./", which cleans to ".".
    std::string name = base::filepath::Clean(stored);
    if (!validPath(name, false)) return base::Errorf("invalid path in update archive: {}", base::Quote(stored));
    if (archive_entry_hardlink(e) != nullptr) {
      return base::Errorf("unsupported entry in update archive: {}", base::Quote(stored));
    }
    switch (archive_entry_filetype(e)) {
      case AE_IFREG: {
        int64_t size = archive_entry_size(e);
        // The size is compared against what the limit leaves, so the sum cannot overflow. After 10
        // bytes, a claim of 8 GiB minus 9 exceeds the 8 GiB minus 10 that is left.
        if (size < 0 || size > kMaxArchiveOutput - declared) return ErrArchiveTooLarge;
        declared += size;
        BASE_RETURN_IF_ERROR(writeFile(a.get(), src, root, name, archive_entry_perm(e)));
        break;
      }
      case AE_IFLNK: {
        const char* link = archive_entry_symlink(e);
        std::string to = link ? link : "";
        // A lexical check from the link's folder: "../../decoy.txt" in X.app cleans to
        // "../decoy.txt" and fails. Routes through other links are judged only after extraction.
        if (to.starts_with('/') || !validPath(base::filepath::Clean(parentOf(name) + "/" + to), true)) {
          return base::Errorf("update archive link {} points outside the app", base::Quote(stored));
        }
        BASE_RETURN_IF_ERROR(mkdirAll(root, parentOf(name)));
        BASE_RETURN_IF_ERROR(root.Symlink(to, name));
        // The two lists stay index for index, so a refused link is reported by its stored name.
        links.push_back(name);
        stored_links.push_back(stored);
        break;
      }
      case AE_IFDIR:
        // Folders get 0755 whatever mode the entry carries.
        BASE_RETURN_IF_ERROR(mkdirAll(root, name));
        break;
      default:
        return base::Errorf("unsupported entry in update archive: {}", base::Quote(stored));
    }
  }
}

}  // namespace

base::Error ExtractArchive(Reader& in, const std::string& target) {
  base::Result<std::unique_ptr<base::Root>> opened = base::Root::Open(target);
  if (!opened) return opened.error();
  std::vector<std::string> links, stored_links;
  base::Error err = extract(in, **opened, links, stored_links);
  // Also after a failure part way: the partial tree stays until the caller
  // removes it, and holds no way out meanwhile.
  std::optional<size_t> out = removeLinksLeadingOut(**opened, links);
  // An extraction error wins over a refused link; the links were removed either way.
  if (err) return err;
  if (out) return base::Errorf("update archive link {} points outside the app", base::Quote(stored_links[*out]));
  return {};
}

}  // namespace velk::update
