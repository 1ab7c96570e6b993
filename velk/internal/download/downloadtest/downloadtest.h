// Package downloadtest is a scripted HTTP and HTTPS server on the loopback
// interface for tests of downloads: replies are set per route (status,
// header, body, a length that lies, a stall until released, a throttled
// pace, a reset), its certificates come from a CA it makes at start, and it
// logs every request that arrived. One port serves both plain HTTP and TLS.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/download/download.h"

namespace velk::download::downloadtest {

struct Reply {
  int Status = 200;
  // The status line's text after the code; empty gives the standard phrase,
  // "-" sends none.
  std::string Reason;
  std::vector<Header> Headers;
  std::string Body;
  // The announced Content-Length; -1 announces the body's size, -2 none (the
  // end of the connection ends the body).
  int64_t Length = -1;
  // A redirect's target (a Location header).
  std::string Location;
  // After this many body bytes the reply waits until Release (or the
  // server closes); -1 never.
  int64_t StallAt = -1;
  // Throttling: the body goes out in pieces of Chunk bytes with Pause between.
  size_t Chunk = 0;
  std::chrono::microseconds Pause{0};
  // Ends the connection with a reset after the body.
  bool Reset = false;
};

struct Logged {
  std::string Method;
  std::string Target;  // path and query as requested
  std::string Host;
  std::string UserAgent;
  bool TLS = false;
};

struct Options {
  // Names and addresses the certificate covers beyond the defaults
  // (localhost, 127.0.0.1, ::1, github.com, api.github.com, example.test).
  std::vector<std::string> Hosts;
};

class Server {
 public:
  // Listens on 127.0.0.1, port 0; stops the process when it cannot.
  static std::unique_ptr<Server> Start(const Options& opts = {});
  ~Server();
  Server(const Server&) = delete;
  Server& operator=(const Server&) = delete;

  // Every request for `target` (path and query, or the path alone) gets
  // `reply`; a list is served in turn, its last reply repeating.
  void Route(const std::string& target, Reply reply);
  void Route(const std::string& target, std::vector<Reply> replies);

  int Port() const { return port_; }
  // "https://127.0.0.1:<port><path>" (or another scheme and host).
  std::string URL(std::string_view path, std::string_view scheme = "https", std::string_view host = "127.0.0.1") const;
  // The CA certificate (PEM) clients trust.
  const std::string& TrustPEM() const { return ca_pem_; }
  // "127.0.0.1:<port>", for ClientOptions::ConnectTo.
  std::string ConnectTo() const;
  // Client options reaching this server for any address.
  ClientOptions Client() const;
  // The requests that arrived, in order.
  std::vector<Logged> Log() const;
  // Lets every stalled reply go on (and later ones pass their stall).
  void Release();
  // Stops listening and ends every connection; the destructor does it too.
  void Close();

 private:
  struct Impl;
  Server() = default;
  std::unique_ptr<Impl> impl_;
  int port_ = 0;
  std::string ca_pem_;
};

}  // namespace velk::download::downloadtest
