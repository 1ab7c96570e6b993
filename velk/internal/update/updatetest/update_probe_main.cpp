// update-probe: the update library's operations as a program, for the
// benchmark, the update engine's tests and checks from outside.
//
//   update-probe compare A B                  prints -1, 0 or 1
//   update-probe verify KEY FILE SIG          key and signature in base64; the
//                                             message is the file's SHA-256
//   update-probe patch OLD PATCH NEWSIZE OUT
//   update-probe delta FILE FROM VERSION BUNDLE TARGET
//
// Success exits 0; a failure prints the error's text as one line and exits 1.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <charconv>
#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "base/crypto.h"
#include "base/file.h"
#include "velk/internal/update/delta.h"
#include "velk/internal/update/update.h"

namespace {

using velk::update::FdReaderAt;

base::Result<base::UniqueFd> openRead(const std::string& path, int64_t& size) {
  // Opened read-only and close-on-exec; the descriptor is wrapped before fstat so it is closed if
  // fstat fails.
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::unexpected(base::MakePathError("open", path, errno));
  base::UniqueFd out(fd);
  struct ::stat st {};
  if (::fstat(fd, &st) != 0) return std::unexpected(base::MakePathError("stat", path, errno));
  size = st.st_size;
  return out;
}

// Writes to a file through a large buffer.
class fileWriter : public velk::update::Writer {
 public:
  // The buffer's capacity, at least 1 MiB, is the limit that triggers a flush.
  fileWriter(int fd, std::string path) : fd_(fd), path_(std::move(path)) { buf_.reserve(1 << 20); }
  base::Error Write(std::string_view data) override {
    // Buffered bytes are written before data that would overflow the buffer, so output order is
    // kept.
    if (buf_.size() + data.size() > buf_.capacity()) BASE_RETURN_IF_ERROR(Flush());
    // Data at least as large as the buffer skips it and goes straight to the file, after the flush
    // above has emptied the buffer.
    if (data.size() >= buf_.capacity()) return base::WriteAll(fd_, data, path_);
    buf_.append(data);
    return {};
  }
  base::Error Flush() {
    // The buffer is cleared even when writing fails.
    base::Error err = base::WriteAll(fd_, buf_, path_);
    buf_.clear();
    return err;
  }

 private:
  int fd_;
  std::string path_;
  std::string buf_;
};

base::Error verify(const std::string& key_text, const std::string& file, const std::string& sig) {
  // The key is parsed before the file is opened, so a bad key is reported as ErrInvalidPublicKey
  // whatever the file.
  std::array<uint8_t, 32> key = BASE_TRY(velk::update::ParsePublicKey(key_text));
  int64_t size = 0;
  base::UniqueFd fd = BASE_TRY(openRead(file, size));
  base::Sha256Hasher h;
  std::vector<char> buf(1 << 16);
  // Reads 64 KiB at a time until read returns 0, hashing as it goes; the message checked is the
  // file's SHA-256 digest.
  for (;;) {
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) return base::MakePathError("read", file, errno);
    if (n == 0) break;
    h.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  auto digest = h.Final();
  return velk::update::Verify(key, std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()), sig);
}

base::Error patch(const std::string& old_path, const std::string& patch_path, std::string_view new_size_text,
                  const std::string& out_path) {
  int64_t new_size = 0;
  // The whole argument must parse as an integer: trailing characters or an int64 overflow give
  // "invalid new size".
  auto [end, ec] = std::from_chars(new_size_text.data(), new_size_text.data() + new_size_text.size(), new_size);
  if (ec != std::errc() || end != new_size_text.data() + new_size_text.size()) {
    return base::Errorf("invalid new size {}", new_size_text);
  }
  int64_t old_size = 0, patch_size = 0;
  base::UniqueFd old_fd = BASE_TRY(openRead(old_path, old_size));
  base::UniqueFd patch_fd = BASE_TRY(openRead(patch_path, patch_size));
  // The output is created or truncated with mode 0644 before patching starts.
  int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (out < 0) return base::MakePathError("open", out_path, errno);
  base::UniqueFd out_fd(out);
  FdReaderAt old(old_fd.get()), p(patch_fd.get());
  fileWriter w(out, out_path);
  // Patch output passes through limitWriter, given new_size, and then the buffering fileWriter.
  velk::update::limitWriter limited(w, new_size);
  BASE_RETURN_IF_ERROR(velk::update::Patch(limited, new_size, old, old_size, p, patch_size));
  // Bytes still in fileWriter's buffer only reach the file here, so this must follow Patch and
  // come before close.
  BASE_RETURN_IF_ERROR(w.Flush());
  // The descriptor is released first so UniqueFd does not close it a second time, and a failing
  // close is reported.
  if (::close(out_fd.release()) != 0) return base::MakePathError("close", out_path, errno);
  return {};
}

base::Error delta(const std::string& file, const std::string& from, const std::string& version,
                  const std::string& bundle, const std::string& target) {
  int64_t size = 0;
  base::UniqueFd fd = BASE_TRY(openRead(file, size));
  FdReaderAt r(fd.get());
  // ApplyDelta is given the delta file's size from fstat along with the versions, the bundle and
  // the target.
  return velk::update::ApplyDelta(r, size, from, version, bundle, target);
}

int usage() {
  std::fputs(
      "usage: update-probe compare A B | verify KEY FILE SIG | patch OLD PATCH NEWSIZE OUT | "
      "delta FILE FROM VERSION BUNDLE TARGET\n",
      stderr);
  // Exit status 2 marks wrong usage, apart from 1 for a failed operation.
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::string> args(argv + 1, argv + argc);
  if (args.empty()) return usage();
  const std::string& cmd = args[0];
  base::Error err;
  // Each command needs its exact argument count; anything else prints usage.
  if (cmd == "compare" && args.size() == 3) {
    // compare cannot fail and prints -1, 0 or 1.
    fmt::print("{}\n", velk::update::Compare(args[1], args[2]));
    return 0;
  } else if (cmd == "verify" && args.size() == 4) {
    err = verify(args[1], args[2], args[3]);
  } else if (cmd == "patch" && args.size() == 5) {
    err = patch(args[1], args[2], args[3], args[4]);
  } else if (cmd == "delta" && args.size() == 6) {
    err = delta(args[1], args[2], args[3], args[4], args[5]);
  } else {
    return usage();
  }
  if (err) {
    std::string text = err.Text();
    // Line breaks become spaces so the error stays one line on standard output.
    for (char& c : text) {
      if (c == '\n') c = ' ';
    }
    fmt::print("{}\n", text);
    return 1;
  }
  return 0;
}
