// Package download fetches files over HTTP(S). Its transport (Client) is one
// GET at a time over libcurl, with redirects followed by the caller's rule at
// every hop and a body the caller pulls at its own pace, so a download streams
// to disk without being held in memory; the updater's checks and downloads
// stand on it. Above it, verified downloads (Get, Cached) fetch one file,
// check it against a pinned SHA-256 digest, retry the failures that may pass
// and put the file in place atomically under a folder lock, so that processes
// sharing a cache never fetch a file twice or see half of one:
//
//   base::Error err = download::Cached(ctx, {.URL = url, .SHA256 = digest}, dest);
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/file.h"

namespace velk::download {

class Client;

// What kind of network failure an error was, for callers that retry some.
enum class NetKind {
  Other,
  Timeout,  // the client's own time limit passed
  NoHost,   // the host name did not resolve
  Refused,  // the connection could not be made
  Reset,    // the connection broke while sending or receiving
  Partial,  // the body ended before its announced length
  Empty,    // the server closed without a reply
  TLS,      // the secure channel or the peer's certificate failed
};

// Payload of a transport error (base::As<NetError>).
struct NetError {
  NetKind Kind = NetKind::Other;
  int Code = 0;  // the transport's own code
};

struct Header {
  std::string Name;
  std::string Value;
};

// How a client reaches servers. Zero fields are the defaults.
struct ClientOptions {
  // PEM certificates trusted in place of the system's trust store.
  std::string TrustPEM;
  // "host:port" every connection goes to, whatever host the address names
  // (the name still selects the certificate): tests keep all traffic on
  // their loopback server.
  std::string ConnectTo;
  // The whole exchange, body included; zero means no limit.
  std::chrono::milliseconds Timeout{0};
  std::chrono::milliseconds ConnectTimeout{0};
  // Redirects followed before "stopped after N redirects"; zero means 10.
  int MaxRedirects = 0;
};

// A copy of the body's bytes as they arrive.
using Sink = std::function<void(std::string_view)>;

// One GET, or one verified download.
struct Request {
  std::string URL;
  // Extra request headers, sent in this order.
  std::vector<Header> Headers;
  // Asked before following a redirect to `next` (the resolved address); an
  // error stops there, wrapped as `Get "<next>": <error>`.
  std::function<base::Error(const std::string& next)> CheckRedirect;

  // The rest is read by Get and Cached only.

  // The expected SHA-256 of the body: 64 lower-case hexadecimal digits.
  std::string SHA256;
  // The client to send with; none means NewClient() (the system's trust store).
  std::shared_ptr<download::Client> Client;
  // Called once per attempt after a 200 status with the announced length (-1
  // when unknown); the sink it returns (if any) gets every body byte.
  std::function<Sink(int64_t length)> Progress;
  // Waits between attempts, returning the context's error when it ends
  // first; none means base::SleepContext.
  std::function<base::Error(const base::Context&, std::chrono::nanoseconds)> Sleep;
  // Called by Cached, with the destination, when another process holds the
  // folder's lock, once before waiting for it.
  std::function<void(const std::string& dest)> Waiting;
};

// A response body, read from start to end; dropping it ends the transfer.
class Body {
 public:
  virtual ~Body() = default;
  // Reads up to `buf.size()` bytes; 0 only at the end. A context that ended
  // is its error at once.
  virtual base::Result<size_t> Read(std::span<char> buf) = 0;
};

struct Response {
  int Code = 0;
  // The status line's text after the version: "404 Not Found"; the standard
  // phrase follows the code when the server sends none.
  std::string Status;
  // The address that answered, after redirects.
  std::string URL;
  // The announced body length, or -1.
  int64_t ContentLength = -1;
  std::vector<Header> Headers;
  std::unique_ptr<download::Body> Body;

  // The first value of a header (names compared without case), or "".
  std::string Get(std::string_view name) const;
};

class Client {
 public:
  virtual ~Client() = default;
  // Sends the GET under `ctx` and returns once the final response's header
  // has arrived. Transport failures read `Get "<url>": <reason>` and carry a
  // NetError; the status is the caller's to judge.
  virtual base::Result<Response> Do(const base::Context& ctx, const Request& req) = 0;
};

// A client over libcurl.
std::unique_ptr<Client> NewClient(ClientOptions opts = {});

// The standard reason phrase of a status code ("Not Found"), or "".
std::string_view StatusText(int code);

// A reply other than 200 OK (payload of Get's error, base::As<StatusError>):
// "GET <url>: <status line>".
struct StatusError {
  std::string URL;
  int Code = 0;
  std::string Status;
};

// Waits after a failed attempt that may pass: after the first, the second
// and the third; the fourth failure is returned.
inline constexpr std::chrono::seconds kRetryWaits[] = {std::chrono::seconds(1), std::chrono::seconds(2),
                                                       std::chrono::seconds(4)};
// The most an attempt reads of a body; anything beyond is never fetched and
// fails the digest.
inline constexpr int64_t kBodyLimit = int64_t{64} << 20;

// Fetches `req.URL` into `dest` (created or truncated) and checks the bytes
// against `req.SHA256`, the body streamed to the file and the digest at once.
// Statuses 408, 429 and 5xx, refused, reset, cut or empty replies and failed
// body reads are tried again after kRetryWaits; time-outs, unknown hosts, a
// wrong digest and an ended context are not. A wait cut short by the context
// returns the last attempt's error.
base::Error Get(const base::Context& ctx, const Request& req, const std::string& dest);

// Puts the verified file at `dest` unless it is there already: under the
// lock of the folder's ".lock", a destination whose digest matches is kept
// without a request; otherwise the file is fetched (Get) into a fresh
// ".download-XXXXXX" beside it, made 0755 and renamed over `dest`, which thus
// only ever holds a whole, verified file. No temporary outlives the call.
base::Error Cached(const base::Context& ctx, const Request& req, const std::string& dest);

// The lower-case hexadecimal SHA-256 of a file's bytes.
base::Result<std::string> FileSHA256(const std::string& path);

// An exclusive advisory lock taken by Lock; released when dropped.
class HeldLock {
 public:
  HeldLock() = default;
  explicit HeldLock(base::UniqueFd fd) : fd_(std::move(fd)) {}
  HeldLock(HeldLock&&) noexcept = default;
  HeldLock& operator=(HeldLock&& o) noexcept;
  ~HeldLock() { Unlock(); }
  // Releases the lock and closes the file; the file itself stays.
  void Unlock();

 private:
  base::UniqueFd fd_;
};

// Takes the exclusive flock of `path` (created 0644 when missing). When
// another holder has it, `waiting` (if any) is called once and the lock is
// then waited for. Failures of flock read "flock <path>: <reason>".
base::Result<HeldLock> Lock(const std::string& path, const std::function<void()>& waiting = {});

}  // namespace velk::download
