/*
 * Applies a delta update. The file starts with kDeltaMagic and a uvarint index length, followed by
 * a raw-DEFLATE JSON index, then one payload per entry, back to back in index order. ApplyDelta
 * checks the header, and checkEntries checks every entry, before anything is written. The new tree
 * is then built in a fresh folder: ApplyDelta makes folders and links itself and hands files to
 * applyFile, which inflates a payload, copies an installed file or runs Patch over one, then
 * checks size and SHA-256. Links are judged last by removeLinksLeadingOut, which archive
 * extraction also uses.
 */
#include "velk/internal/update/delta.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <unordered_set>

#include "base/crypto.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/json_read.h"
#include "base/root.h"
#include "base/strings.h"

namespace velk::update {
namespace {

// A raw DEFLATE stream that does not hold together (bad data, or input that
// ends before the stream does).
const base::Error errCorrupt = base::Error::New("flate: corrupt input");

// 32 KiB: the inflater's input size and the unit in which payloads and patches are copied.
constexpr size_t kBlock = 32768;
// Inflater input size and parse buffer size for a patch's control stream.
constexpr size_t kControlBuffer = 4096;

// Bytes [offset, end) of a ReaderAt, read in order.
class sectionReader : public Reader {
 public:
  // Reads stop at offset plus length; callers pass offsets and lengths that are already checked
  // against the file.
  sectionReader(ReaderAt& r, int64_t offset, int64_t length) : r_(r), at_(offset), end_(offset + length) {}
  base::Result<size_t> Read(std::span<char> buf) override {
    if (at_ >= end_) return 0;
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), end_ - at_));
    size_t n = BASE_TRY(r_.ReadAt(buf.first(want), at_));
    // A file that ends before end_ is an error, not a quiet end, so an inflater reading this
    // section cannot take a cut delta for a whole one.
    if (n == 0) return std::unexpected(base::Error::New("unexpected end of the delta update"));
    at_ += static_cast<int64_t>(n);
    return n;
  }

 private:
  ReaderAt& r_;
  int64_t at_, end_;
};

// A ReaderAt over bytes [offset, offset + length) of another.
class sectionReaderAt : public ReaderAt {
 public:
  sectionReaderAt(ReaderAt& r, int64_t offset, int64_t length) : r_(r), offset_(offset), length_(length) {}
  base::Result<size_t> ReadAt(std::span<char> buf, int64_t offset) override {
    if (offset < 0 || offset >= length_) return 0;
    size_t want = static_cast<size_t>(std::min<int64_t>(static_cast<int64_t>(buf.size()), length_ - offset));
    return r_.ReadAt(buf.first(want), offset_ + offset);
  }

 private:
  ReaderAt& r_;
  int64_t offset_, length_;
};

// Inflates raw DEFLATE read from `src`.
class inflater : public Reader {
 public:
  explicit inflater(Reader& src, size_t in_size = kBlock) : src_(src), in_(in_size) {
    // -15 means raw DEFLATE, with no zlib or gzip wrapper, and a 32 KiB window.
    if (inflateInit2(&z_, -15) != Z_OK) base::Misusef("update: zlib could not start inflating");
  }
  ~inflater() override { inflateEnd(&z_); }
  inflater(const inflater&) = delete;
  inflater& operator=(const inflater&) = delete;

  base::Result<size_t> Read(std::span<char> buf) override {
    // After the stream's end every read returns zero, and any input left in the source after it is
    // never read.
    if (done_ || buf.empty()) return 0;
    z_.next_out = reinterpret_cast<Bytef*>(buf.data());
    z_.avail_out = static_cast<uInt>(std::min<size_t>(buf.size(), 1u << 30));
    const uInt start = z_.avail_out;
    for (;;) {
      // More input is fetched only once zlib has used all it was given.
      if (z_.avail_in == 0 && !src_end_) {
        size_t n = BASE_TRY(src_.Read(in_));
        if (n == 0) {
          src_end_ = true;
        } else {
          z_.next_in = reinterpret_cast<Bytef*>(in_.data());
          z_.avail_in = static_cast<uInt>(n);
        }
      }
      int rc = inflate(&z_, Z_NO_FLUSH);
      size_t produced = start - z_.avail_out;
      if (rc == Z_STREAM_END) {
        done_ = true;
        return produced;
      }
      if (rc == Z_DATA_ERROR || rc == Z_NEED_DICT || rc == Z_MEM_ERROR || rc == Z_STREAM_ERROR) {
        return std::unexpected(errCorrupt);
      }
      // Returns as soon as anything is produced, so a read may fill less than buf; readFull loops
      // until it has a full count.
      if (produced > 0) return produced;
      // No output: more input is needed, and there is none.
      if (z_.avail_in == 0 && src_end_) return std::unexpected(errCorrupt);
    }
  }

 private:
  Reader& src_;
  std::vector<char> in_;
  z_stream z_{};
  bool src_end_ = false;
  bool done_ = false;
};

// Reads exactly buf.size() bytes; false when the stream ends first.
base::Result<bool> readFull(Reader& r, std::span<char> buf) {
  size_t got = 0;
  while (got < buf.size()) {
    size_t n = BASE_TRY(r.Read(buf.subspan(got)));
    if (n == 0) return false;
    got += n;
  }
  return true;
}

// Reads uvarints from a stream through a small buffer.
class uvarintReader {
 public:
  explicit uvarintReader(Reader& r) : r_(r), buf_(kControlBuffer) {}
  // ErrDamagedPatch for a malformed number or the end of the stream; other
  // errors of the stream as they are.
  base::Result<uint64_t> Next() {
    uint64_t v = 0;
    // Ten bytes at most: nine bytes carry 63 bits and the tenth may add only bit 63, so a tenth
    // byte above 1 is refused. For example, 0xAC 0x02 gives 0x2C | 2 << 7, which is 300.
    for (int i = 0; i < 10; ++i) {
      if (at_ == len_) {
        len_ = BASE_TRY(r_.Read(buf_));
        at_ = 0;
        if (len_ == 0) return std::unexpected(ErrDamagedPatch);
      }
      auto b = static_cast<uint8_t>(buf_[at_++]);
      if (i == 9 && b > 1) return std::unexpected(ErrDamagedPatch);
      v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if (b < 0x80) return v;
    }
    return std::unexpected(ErrDamagedPatch);
  }

 private:
  Reader& r_;
  std::vector<char> buf_;
  size_t at_ = 0, len_ = 0;
};

// A stream error inside a patch: a stream that does not inflate is damaged.
base::Error damagedIfCorrupt(const base::Error& err) {
  return base::Is(err, errCorrupt) ? ErrDamagedPatch : err;
}

// Writes to a file through a buffer and hashes what it writes.
class fileSink : public Writer {
 public:
  fileSink(int fd, std::string path) : fd_(fd), path_(std::move(path)) { buf_.reserve(kBlock * 2); }
  base::Error Write(std::string_view data) override {
    // Every byte is hashed and counted at once, whether it is buffered or written through.
    hash_.Update(data);
    written_ += static_cast<int64_t>(data.size());
    // The buffer is flushed first to keep the bytes in order; data at least as large as its
    // capacity then goes straight to the file. With a 64 KiB capacity and 10 KiB buffered, a 70
    // KiB write flushes the 10 KiB, then writes the 70 KiB directly.
    if (buf_.size() + data.size() > buf_.capacity()) BASE_RETURN_IF_ERROR(Flush());
    if (data.size() >= buf_.capacity()) return base::WriteAll(fd_, data, path_);
    buf_.append(data);
    return {};
  }
  base::Error Flush() {
    base::Error err = base::WriteAll(fd_, buf_, path_);
    buf_.clear();
    return err;
  }
  int64_t Written() const { return written_; }
  std::string Hex() {
    auto d = hash_.Final();
    return base::HexEncode(std::string_view(reinterpret_cast<const char*>(d.data()), d.size()));
  }

 private:

  int fd_;
  std::string path_;
  std::string buf_;
  base::Sha256Hasher hash_;
  int64_t written_ = 0;
};

std::string parentOf(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string(".") : std::string(p.substr(0, slash));
}

// Walks the entries in order, keeping the offset where each payload starts; the payloads must fill
// the file from start to size exactly. With size 100 and start 40, payloads of 10 and 50 end at
// 100 and pass.
base::Error checkEntries(const deltaIndex& index, int64_t size, int64_t start) {
  std::unordered_set<std::string_view> seen;
  int64_t offset = start;
  int64_t output = 0;
  for (const deltaEntry& e : index.Entries) {
    // Paths must be valid and distinct; seen holds views into the index's strings, which outlive
    // the set.
    if (!validPath(e.Path, false) || !seen.insert(e.Path).second) return ErrDamagedDelta;
    // A payload must fit in what is left of the file; the subtraction form cannot overflow.
    if (e.Size < 0 || e.Data < 0 || e.Data > size - offset) return ErrDamagedDelta;
    bool is_link = !e.Link.empty();
    if (e.Dir && is_link) return ErrDamagedDelta;
    if (e.Dir || is_link) {
      if (e.Size != 0 || e.Data != 0 || !e.From.empty()) return ErrDamagedDelta;
    } else {
      if (!e.From.empty() && !validPath(e.From, true)) return ErrDamagedDelta;
      // A file needs a source or a payload; applyFile copies a source that has no payload
      // unchanged.
      if (e.From.empty() && e.Data == 0) return ErrDamagedDelta;
      // The sizes of all files are summed with an overflow check and held within kMaxDeltaOutput.
      if (__builtin_add_overflow(output, e.Size, &output) || output > kMaxDeltaOutput) return ErrDamagedDelta;
    }
    if (is_link) {
      if (e.Link.find('\0') != std::string::npos) return ErrDamagedDelta;
      // The same lexical check as for archives: the text, cleaned from the link's folder, must
      // stay in the bundle. Routes through other links are judged after writing.
      if (e.Link.front() == '/' || !validPath(base::filepath::Clean(parentOf(e.Path) + "/" + e.Link), true)) {
        return base::Errorf("delta update link {} points outside the app", base::Quote(e.Path));
      }
    }
    offset += e.Data;
  }
  if (offset != size) return ErrDamagedDelta;
  return {};
}

}  // namespace

// A "/"-separated path inside the bundle without empty, "." or ".."
// elements; "." alone only where `dot` allows it. A NUL byte would cut the
// path short at the system's interface, so it is refused too.
bool validPath(std::string_view p, bool dot) {
  // "a/b" passes, while "a//b", "/a", "a/", "a/./b" and "../a" each hold an empty, "." or ".."
  // element and fail.
  if (p == ".") return dot;
  if (p.empty() || p.find('\0') != std::string_view::npos) return false;
  size_t at = 0;
  for (;;) {
    size_t slash = p.find('/', at);
    std::string_view elem = p.substr(at, slash == std::string_view::npos ? std::string_view::npos : slash - at);
    if (elem.empty() || elem == "." || elem == "..") return false;
    if (slash == std::string_view::npos) return true;
    at = slash + 1;
  }
}

// Decodes out.size() numbers one after another, by the same rule as uvarintReader::Next, and
// returns how many bytes they took. Running out of bytes counts as damage.
base::Result<size_t> uvarints(std::string_view bytes, std::span<uint64_t> out) {
  size_t at = 0;
  for (uint64_t& v : out) {
    v = 0;
    for (int i = 0;; ++i) {
      if (i == 10 || at == bytes.size()) return std::unexpected(ErrDamagedPatch);
      auto b = static_cast<uint8_t>(bytes[at++]);
      if (i == 9 && b > 1) return std::unexpected(ErrDamagedPatch);
      v |= static_cast<uint64_t>(b & 0x7f) << (7 * i);
      if (b < 0x80) break;
    }
  }
  return at;
}

base::Error limitWriter::Write(std::string_view data) {
  // A write that would pass the limit is refused whole, and nothing of it is written.
  if (static_cast<uint64_t>(data.size()) > static_cast<uint64_t>(left_)) return ErrTooLong;
  left_ -= static_cast<int64_t>(data.size());
  return dst_.Write(data);
}

// The patch header holds three uvarints: the count n of control triples, and the compressed
// lengths c of the control stream and d of the diff stream. The extra stream runs to the end.
// Thirty bytes are enough for three ten-byte uvarints.
base::Error Patch(Writer& out, int64_t new_size, ReaderAt& old, int64_t old_size, ReaderAt& patch, int64_t patch_len) {
  if (new_size < 0 || patch_len < 0 || old_size < 0) return ErrDamagedPatch;
  std::array<char, 30> head{};
  size_t head_len = static_cast<size_t>(std::min<int64_t>(patch_len, 30));
  size_t got = BASE_TRY(patch.ReadAt(std::span(head).first(head_len), 0));
  if (got != head_len) return ErrDamagedPatch;
  std::array<uint64_t, 3> ncd{};
  size_t h = BASE_TRY(uvarints(std::string_view(head.data(), head_len), ncd));
  const auto [n, c, d] = ncd;
  const auto plen = static_cast<uint64_t>(patch_len);
  // c and d must fit after the header, tested in this order so no subtraction wraps, since h is at
  // most patch_len; n is bounded by the output size plus one.
  if (n > static_cast<uint64_t>(new_size) + 1 || c > plen - h || d > plen - h - c) return ErrDamagedPatch;
  const auto ih = static_cast<int64_t>(h), ic = static_cast<int64_t>(c), id = static_cast<int64_t>(d);

  // The control stream is [h, h+c), the diff stream is [h+c, h+c+d), and the extra stream runs
  // from there to the end.
  sectionReader ctrl_raw(patch, ih, ic), diff_raw(patch, ih + ic, id), extra_raw(patch, ih + ic + id, patch_len - ih - ic - id);
  inflater ctrl_z(ctrl_raw, kControlBuffer), diff_z(diff_raw), extra_z(extra_raw);
  uvarintReader ctrl(ctrl_z);
  std::vector<char> diff_buf(kBlock), old_buf(kBlock);

  uint64_t remaining = static_cast<uint64_t>(new_size);
  int64_t old_pos = 0;
  for (uint64_t i = 0; i < n; ++i) {
    // Each number is read only if the ones before it were, so the first failure is the one
    // reported.
    base::Result<uint64_t> add = ctrl.Next(), copy, seek_raw;
    if (add) copy = ctrl.Next();
    if (add && copy) seek_raw = ctrl.Next();
    for (const auto* r : {&add, &copy, &seek_raw}) {
      if (!*r) return damagedIfCorrupt(r->error());
    }
    // add and copy may not together exceed what is left of new_size, checked without overflow.
    if (*add > remaining || *copy > remaining - *add) return ErrDamagedPatch;
    remaining -= *add + *copy;

    // Diff bytes are added, byte by byte with wrapping, to the old bytes at old_pos. old_pos
    // advances with them and may lie before or past the old file.
    for (uint64_t left = *add; left > 0;) {
      const size_t block = static_cast<size_t>(std::min<uint64_t>(left, kBlock));
      base::Result<bool> full = readFull(diff_z, std::span(diff_buf).first(block));
      if (!full) return damagedIfCorrupt(full.error());
      if (!*full) return ErrDamagedPatch;
      int64_t end = 0;
      if (__builtin_add_overflow(old_pos, static_cast<int64_t>(block), &end)) return ErrDamagedPatch;
      // Only the part inside the old file is read; the rest counts as zeros.
      const int64_t lo = std::max<int64_t>(old_pos, 0), hi = std::min(end, old_size);
      // With old_pos -10, a block of 100 and an old file of 50 bytes: lo is 0, hi 50, skip 10 and
      // len 50, so old bytes 0 to 50 fill [10, 60) and the rest is zero. A block wholly outside
      // the old file is written as the diff bytes alone.
      if (lo < hi) {
        const auto skip = static_cast<size_t>(lo - old_pos), len = static_cast<size_t>(hi - lo);
        std::fill(old_buf.begin(), old_buf.begin() + static_cast<ptrdiff_t>(skip), 0);
        std::fill(old_buf.begin() + static_cast<ptrdiff_t>(skip + len), old_buf.begin() + static_cast<ptrdiff_t>(block), 0);
        size_t r = BASE_TRY(old.ReadAt(std::span(old_buf).subspan(skip, len), lo));
        if (r != len) return base::Error::New("the old file ended early");
        for (size_t k = 0; k < block; ++k) diff_buf[k] = static_cast<char>(diff_buf[k] + old_buf[k]);
      }
      BASE_RETURN_IF_ERROR(out.Write(std::string_view(diff_buf.data(), block)));
      old_pos = end;
      left -= block;
    }

    // Extra bytes are copied as they are and leave old_pos alone.
    for (uint64_t left = *copy; left > 0;) {
      const size_t block = static_cast<size_t>(std::min<uint64_t>(left, kBlock));
      base::Result<bool> full = readFull(extra_z, std::span(diff_buf).first(block));
      if (!full) return damagedIfCorrupt(full.error());
      if (!*full) return ErrDamagedPatch;
      BASE_RETURN_IF_ERROR(out.Write(std::string_view(diff_buf.data(), block)));
      left -= block;
    }

    // Zig-zag: 0, 1, 2, 3 ... are 0, -1, 1, -2 ...
    const auto seek = static_cast<int64_t>((*seek_raw >> 1) ^ (~(*seek_raw & 1) + 1));
    // After each seek, old_pos must stay within kMaxPatchSeek of zero in either direction.
    if (__builtin_add_overflow(old_pos, seek, &old_pos) || old_pos < -kMaxPatchSeek || old_pos > kMaxPatchSeek) {
      return ErrDamagedPatch;
    }
  }
  if (remaining != 0) return ErrDamagedPatch;
  return {};
}

base::Error applyFile(const deltaEntry& e, ReaderAt& delta, int64_t offset, const base::Root& installed,
                      const base::Root& target) {
  // O_EXCL: each path is written once into the fresh tree, and its mode gains owner write.
  base::UniqueFd fd = BASE_TRY(target.OpenFile(e.Path, O_WRONLY | O_CREAT | O_EXCL, (e.Mode & 0777) | 0200));
  fileSink sink(fd.get(), e.Path);
  // Output is capped at the entry's size, and the sink below hashes what passes.
  limitWriter out(sink, e.Size);
  auto run = [&]() -> base::Error {
    // There are three ways to write a file: with no source the payload is inflated; with a source
    // but no payload the installed file is copied; with both, Patch runs against the installed
    // file.
    if (e.From.empty()) {
      sectionReader payload(delta, offset, e.Data);
      inflater z(payload);
      std::vector<char> buf(kBlock);
      for (;;) {
        size_t n = BASE_TRY(z.Read(buf));
        if (n == 0) return {};
        BASE_RETURN_IF_ERROR(out.Write(std::string_view(buf.data(), n)));
      }
    }
    // O_NONBLOCK: a FIFO in the installed bundle must not hang the open; it
    // is refused below as not a file.
    base::UniqueFd old_fd = BASE_TRY(installed.OpenFile(e.From, O_RDONLY | O_NONBLOCK));
    struct ::stat st {};
    if (::fstat(old_fd.get(), &st) != 0) return base::MakePathError("stat", e.From, errno);
    if (!S_ISREG(st.st_mode)) return base::Errorf("{} is not a file", e.From);
    FdReaderAt old(old_fd.get());
    if (e.Data == 0) {
      std::vector<char> buf(kBlock * 2);
      for (int64_t at = 0;;) {
        size_t n = BASE_TRY(old.ReadAt(buf, at));
        if (n == 0) return {};
        BASE_RETURN_IF_ERROR(out.Write(std::string_view(buf.data(), n)));
        at += static_cast<int64_t>(n);
      }
    }
    sectionReaderAt payload(delta, offset, e.Data);
    return Patch(out, e.Size, old, st.st_size, payload, e.Data);
  };
  base::Error err = run();
  if (!err) err = sink.Flush();
  int closed = closeFile(fd.release());
  if (!err && closed != 0) err = base::MakePathError("close", e.Path, errno);
  auto wrong = [&] { return base::Errorf("the delta update made {} wrong", e.Path); };
  if (err) {
    // Errors that come from the payload itself all read as this file made wrong. I/O errors and a
    // missing installed file keep their own text.
    if (base::Is(err, ErrDamagedPatch) || base::Is(err, ErrTooLong) || base::Is(err, errCorrupt)) return wrong();
    return err;
  }
  // Too much output already failed at limitWriter; too little output, or other content, fails here
  // on the count and the hash.
  if (sink.Written() < e.Size || sink.Hex() != e.SHA256) return wrong();
  return {};
}

// Replaceable, so a test can make closing fail.
int (*closeFile)(int fd) = ::close;

// A link is refused when the root cannot stat through it for any reason but absence: a target
// outside, a loop, or a path through a file. A link to a missing file inside the tree stays.
// Returns the index of the earliest refused link.
std::optional<size_t> removeLinksLeadingOut(const base::Root& root, const std::vector<std::string>& links) {
  std::vector<size_t> refused;
  for (size_t i = 0; i < links.size(); ++i) {
    base::Result<struct ::stat> st = root.Stat(links[i]);
    if (!st && !base::Is(st.error(), base::ErrNotExist)) refused.push_back(i);
  }
  // All are judged before any is removed, since removing one changes where
  // others lead; the last made goes first, as its name may pass through an
  // earlier one. A removal that fails leaves the refusal as it is: the
  // caller discards the tree.
  for (auto it = refused.rbegin(); it != refused.rend(); ++it) {
    const std::string& path = links[*it];
    // The link's folder is opened through the root and its last element is unlinked there, which
    // removes the link itself, not what it points at.
    const size_t slash = path.rfind('/');
    const std::string folder = slash == std::string::npos ? "." : path.substr(0, slash);
    base::Result<base::UniqueFd> dir = root.OpenFile(folder, O_RDONLY | O_DIRECTORY);
    if (dir) (void)::unlinkat(dir->get(), path.c_str() + (slash == std::string::npos ? 0 : slash + 1), 0);
  }
  if (refused.empty()) return std::nullopt;
  return refused.front();
}

base::Error ApplyDelta(ReaderAt& delta, int64_t size, std::string_view installed, std::string_view version,
                       const std::string& bundle, const std::string& target) {
  constexpr auto kMagic = static_cast<int64_t>(kDeltaMagic.size());
  std::array<char, 23> head{};
  const auto head_len = static_cast<size_t>(std::clamp<int64_t>(size, 0, 23));
  size_t got = BASE_TRY(delta.ReadAt(std::span(head).first(head_len), 0));
  // Input that does not start with the magic is not a delta at all, an error kept apart from a
  // damaged delta.
  if (got < kDeltaMagic.size() || std::string_view(head.data(), kDeltaMagic.size()) != kDeltaMagic) return ErrNotDelta;
  uint64_t index_len = 0;
  base::Result<size_t> h = uvarints(std::string_view(head.data(), got).substr(kDeltaMagic.size()), std::span(&index_len, 1));
  // The index must fit in what follows the header.
  if (!h || index_len > static_cast<uint64_t>(size - kMagic - static_cast<int64_t>(*h))) return ErrDamagedDelta;
  const int64_t index_at = kMagic + static_cast<int64_t>(*h);
  const int64_t payload_start = index_at + static_cast<int64_t>(index_len);

  std::string text;
  {
    sectionReader raw(delta, index_at, static_cast<int64_t>(index_len));
    inflater z(raw);
    std::vector<char> buf(kBlock);
    for (;;) {
      base::Result<size_t> n = z.Read(buf);
      // An index that does not inflate is a damaged delta; read errors keep their own text.
      if (!n) return base::Is(n.error(), errCorrupt) ? ErrDamagedDelta : n.error();
      if (*n == 0) break;
      text.append(buf.data(), *n);
      // Checked as the text grows, so a small compressed index cannot inflate without bound.
      if (static_cast<int64_t>(text.size()) > kMaxDeltaIndex) return ErrDamagedDelta;
    }
  }
  deltaIndex index;
  if (base::json::Unmarshal(text, index, {.Strict = true})) return ErrDamagedDelta;
  text = {};
  // The delta must be made for exactly the installed version and the version asked for.
  if (index.From != installed || index.Version != version) {
    return base::Errorf("the delta updates {} to {}, not {} to {}", index.From, index.Version, installed, version);
  }
  BASE_RETURN_IF_ERROR(checkEntries(index, size, payload_start));

  // The target must not exist yet; mkdir fails on one that does.
  if (::mkdir(target.c_str(), 0755) != 0) return base::MakePathError("mkdir", target, errno);
  std::unique_ptr<base::Root> old_root = BASE_TRY(base::Root::Open(bundle));
  std::unique_ptr<base::Root> new_root = BASE_TRY(base::Root::Open(target));
  std::vector<std::string> links;
  auto write = [&]() -> base::Error {
    int64_t offset = payload_start;
    for (const deltaEntry& e : index.Entries) {
      // Parents are made for every entry, so the index need not list folders.
      if (std::string parent = parentOf(e.Path); parent != ".") BASE_RETURN_IF_ERROR(new_root->MkdirAll(parent, 0755));
      if (e.Dir) {
        BASE_RETURN_IF_ERROR(new_root->MkdirAll(e.Path, 0755));
      } else if (!e.Link.empty()) {
        BASE_RETURN_IF_ERROR(new_root->Symlink(e.Link, e.Path));
        links.push_back(e.Path);
      } else {
        BASE_RETURN_IF_ERROR(applyFile(e, delta, offset, *old_root, *new_root));
      }
      offset += e.Data;
    }
    return {};
  };
  base::Error err = write();
  // Also after a failure part way: the partial tree stays until the caller
  // removes it, and holds no way out meanwhile.
  std::optional<size_t> out = removeLinksLeadingOut(*new_root, links);
  // A write error wins over a refused link; the links were removed either way.
  if (err) return err;
  if (out) return base::Errorf("delta update link {} points outside the app", base::Quote(links[*out]));
  return {};
}

}  // namespace velk::update
