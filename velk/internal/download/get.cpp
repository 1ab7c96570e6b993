// Verified downloads: one file fetched, checked against its digest and put in
// place atomically, with retries for failures that may pass.
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "base/crypto.h"
#include "base/filepath.h"
#include "velk/internal/download/download.h"

namespace velk::download {
namespace {

// Reads and writes in pieces this large: few calls, little memory.
constexpr size_t kPiece = 256 * 1024;

// Marks a failure met while reading a response body, so that it can be told
// from one before the body (base::As<bodyError>).
struct bodyError {};

// The transport's own text names the address already ("Get \"<url>\": why");
// the body error keeps the reason alone, as Get names the address itself.
std::string reason(const base::Error& err) {
  const std::string& text = err.Text();
  if (text.starts_with("Get \"")) {
    if (size_t end = text.find("\": "); end != std::string::npos) return text.substr(end + 3);
  }
  return text;
}

base::Error bodyFailure(const base::Error& err) {
  // Keeps err as the cause under the shortened reason and tags it with bodyError, which transient
  // and attempt look for.
  return base::Error::WrapWithPayload(reason(err), err, bodyError{});
}

// Order matters. Statuses decide first: 5xx, 408 and 429 are retried, every other code is not.
// Cancellation, deadlines, timeouts and unknown hosts are final even while reading a body, because
// they are checked before bodyError; any other body failure is retried, as are refused, reset,
// partial and empty connections and a bare EOF.
bool transient(const base::Error& err) {
  if (const StatusError* s = base::As<StatusError>(err)) return s->Code >= 500 || s->Code == 408 || s->Code == 429;
  if (base::Is(err, base::ErrCanceled) || base::Is(err, base::ErrDeadlineExceeded)) return false;
  const NetError* net = base::As<NetError>(err);
  if (net && (net->Kind == NetKind::Timeout || net->Kind == NetKind::NoHost)) return false;
  if (base::As<bodyError>(err)) return true;
  if (net && (net->Kind == NetKind::Refused || net->Kind == NetKind::Reset || net->Kind == NetKind::Partial ||
              net->Kind == NetKind::Empty)) {
    return true;
  }
  return base::Is(err, base::ErrEOF);
}

std::string hex(const std::array<uint8_t, 32>& digest) {
  // The digest as hex text, the form compared with Request::SHA256.
  return base::HexEncode(std::string_view(reinterpret_cast<const char*>(digest.data()), digest.size()));
}

// The first error of the copy and the close.
base::Error closeFile(base::UniqueFd& fd, const std::string& path, base::Error err) {
  // The fd is released first so UniqueFd does not close it again. EINTR from close is not
  // reported, and a close failure is returned only when the copy had none.
  int raw = fd.release();
  if (::close(raw) != 0 && !err && errno != EINTR) return base::MakePathError("close", path, errno);
  return err;
}

// Streams the body to the file, the digest and the progress sink in one pass.
base::Error copyBody(Body& body, int fd, const std::string& path, base::Sha256Hasher& hash, const Sink& sink) {
  // Reads at most kBodyLimit bytes: once left reaches 0 the loop ends without reading further, so
  // a longer body is cut there and fails later at the digest check. Read failures are tagged as
  // body errors; write failures are returned as they are.
  std::vector<char> buf(kPiece);
  int64_t left = kBodyLimit;
  while (left > 0) {
    size_t want = static_cast<size_t>(std::min<int64_t>(left, static_cast<int64_t>(buf.size())));
    base::Result<size_t> n = body.Read(std::span(buf.data(), want));
    if (!n) return bodyFailure(n.error());
    if (*n == 0) return {};
    std::string_view got(buf.data(), *n);
    BASE_RETURN_IF_ERROR(base::WriteAll(fd, got, path));
    hash.Update(got);
    if (sink) sink(got);
    left -= static_cast<int64_t>(*n);
  }
  return {};
}

base::Error attempt(const base::Context& ctx, const Request& req, Client& client, const std::string& dest) {
  // Transport errors from Do return unchanged; any code but 200 becomes a StatusError with the
  // URL, code and status text.
  Response resp = BASE_TRY(client.Do(ctx, req));
  if (resp.Code != 200) {
    return base::Error::WithPayload(fmt::format("GET {}: {}", req.URL, resp.Status),
                                    StatusError{req.URL, resp.Code, resp.Status});
  }
  // Truncated on every attempt, so a retry starts from an empty file.
  int raw = ::open(dest.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
  if (raw < 0) return base::MakePathError("open", dest, errno);
  base::UniqueFd fd(raw);
  Sink sink;
  // Progress is asked again on each attempt with that response's announced length and gives the
  // sink for that attempt's bytes.
  if (req.Progress) sink = req.Progress(resp.ContentLength);
  base::Sha256Hasher hash;
  base::Error err = copyBody(*resp.Body, fd.get(), dest, hash, sink);
  err = closeFile(fd, dest, std::move(err));
  if (err) {
    if (base::As<bodyError>(err)) return base::Wrapf(err, "GET {}: {}", req.URL, err.Text());
    return err;
  }
  std::string got = hex(hash.Final());
  // A mismatch is not transient, so Get returns it without retrying.
  if (got != req.SHA256) return base::Errorf("{} has the SHA-256 {}, not {}", req.URL, got, req.SHA256);
  return {};
}

// Removes a temporary file when dropped.
struct removeOnExit {
  std::string path;
  // After a successful rename the unlink finds nothing and its failure is ignored.
  ~removeOnExit() { ::unlink(path.c_str()); }
};

}  // namespace

// Makes one attempt plus one retry per kRetryWaits entry, waiting kRetryWaits[k] before attempt
// k+2; the tests see 1, 2 and 4 seconds across four requests. Request::Sleep replaces the real
// sleep. A wait that ends early or a cancelled context returns the last attempt's error, not the
// cancellation.
base::Error Get(const base::Context& ctx, const Request& req, const std::string& dest) {
  std::shared_ptr<Client> client = req.Client ? req.Client : std::shared_ptr<Client>(NewClient());
  for (size_t k = 0;; ++k) {
    base::Error err = attempt(ctx, req, *client, dest);
    if (!err) return {};
    if (k == std::size(kRetryWaits) || !transient(err)) return err;
    auto wait = std::chrono::duration_cast<std::chrono::nanoseconds>(kRetryWaits[k]);
    base::Error ended = req.Sleep ? req.Sleep(ctx, wait) : base::SleepContext(ctx, wait);
    if (ended || ctx.Err()) return err;
  }
}

// Under an exclusive lock on .lock in dest's directory, a dest that already has the wanted digest
// is kept without a request. Otherwise the body goes to a temporary file in the same directory,
// which is made executable and renamed over dest, so readers see either the old file or the whole
// new one.
base::Error Cached(const base::Context& ctx, const Request& req, const std::string& dest) {
  const std::string dir = base::filepath::Dir(dest);
  BASE_RETURN_IF_ERROR(base::MkdirAll(dir, 0755));
  HeldLock lock = BASE_TRY(Lock(base::filepath::Join({dir, ".lock"}), [&] {
    if (req.Waiting) req.Waiting(dest);
  }));
  // A missing or unreadable dest is simply fetched.
  if (base::Result<std::string> have = FileSHA256(dest); have && *have == req.SHA256) return {};

  std::string name = base::filepath::Join({dir, ".download-XXXXXX"});
  int raw = ::mkstemp(name.data());
  if (raw < 0) return base::MakePathError("open", name, errno);
  ::close(raw);
  removeOnExit cleanup{name};

  BASE_RETURN_IF_ERROR(Get(ctx, req, name));
  if (::chmod(name.c_str(), 0755) != 0) return base::MakePathError("chmod", name, errno);
  if (::rename(name.c_str(), dest.c_str()) != 0) {
    int err = errno;
    // A failed rename still counts as success when dest now holds the right digest.
    if (base::Result<std::string> have = FileSHA256(dest); have && *have == req.SHA256) return {};
    return base::Errorf("rename {} {}: {}", name, dest, base::ErrnoText(err));
  }
  return {};
}

base::Result<std::string> FileSHA256(const std::string& path) {
  int raw = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (raw < 0) return std::unexpected(base::MakePathError("open", path, errno));
  base::UniqueFd fd(raw);
  base::Sha256Hasher hash;
  std::vector<char> buf(1 << 20);
  for (;;) {
    // Reads in 1 MiB pieces and retries on EINTR; an empty file gives the digest of no bytes.
    ssize_t n = ::read(fd.get(), buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return std::unexpected(base::MakePathError("read", path, errno));
    }
    if (n == 0) break;
    hash.Update(std::string_view(buf.data(), static_cast<size_t>(n)));
  }
  return hex(hash.Final());
}

HeldLock& HeldLock::operator=(HeldLock&& o) noexcept {
  if (this != &o) {
    // Any lock this object holds is released before it takes o's.
    Unlock();
    fd_ = std::move(o.fd_);
  }
  return *this;
}

void HeldLock::Unlock() {
  // Does nothing when no lock is held.
  if (fd_.get() < 0) return;
  ::flock(fd_.get(), LOCK_UN);
  fd_.reset();
}

// Tries a non-blocking lock first; only when another holder blocks it is waiting called, once,
// before a blocking retry. The lock file is created if absent and never removed.
base::Result<HeldLock> Lock(const std::string& path, const std::function<void()>& waiting) {
  int raw = ::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0644);
  if (raw < 0) return std::unexpected(base::MakePathError("open", path, errno));
  base::UniqueFd fd(raw);
  int mode = LOCK_EX | LOCK_NB;
  for (;;) {
    if (::flock(fd.get(), mode) == 0) return HeldLock(std::move(fd));
    int err = errno;
    if (err == EINTR) continue;
    if (err == EWOULDBLOCK && (mode & LOCK_NB)) {
      if (waiting) waiting();
      mode = LOCK_EX;
      continue;
    }
    return std::unexpected(base::MakePathError("flock", path, err));
  }
}

}  // namespace velk::download
