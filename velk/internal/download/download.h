// Package download is the framework's HTTP(S) transport: one GET at a time
// over libcurl, with redirects followed by the caller's rule at every hop and
// a body the caller pulls at its own pace, so a download streams to disk
// without being held in memory. The updater's checks and downloads and the
// terminal's verified library downloads stand on it.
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

namespace velk::download {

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

// One GET.
struct Request {
  std::string URL;
  // Extra request headers, sent in this order.
  std::vector<Header> Headers;
  // Asked before following a redirect to `next` (the resolved address); an
  // error stops there, wrapped as `Get "<next>": <error>`.
  std::function<base::Error(const std::string& next)> CheckRedirect;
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

}  // namespace velk::download
