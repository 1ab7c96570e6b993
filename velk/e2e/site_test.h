// A web site for the end-to-end tests: pages served by path over HTTP on one
// loopback address, every request counted by its path (with its query).
// 127.0.0.1 is an origin a development run trusts, 127.0.0.2 one it does
// not.
#pragma once

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <utility>

#include <fmt/format.h>

namespace velk::e2e {

class Site {
 public:
  Site(const char* address, std::map<std::string, std::string> pages) : pages_(std::move(pages)) {
    fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = 0;
    ::inet_pton(AF_INET, address, &a.sin_addr);
    if (::bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || ::listen(fd_, 16) != 0) return;
    socklen_t len = sizeof a;
    ::getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len);
    origin_ = fmt::format("http://{}:{}", address, ntohs(a.sin_port));
    thread_ = std::thread([this] { serve(); });
  }
  ~Site() {
    ::shutdown(fd_, SHUT_RDWR);
    if (thread_.joinable()) thread_.join();
    ::close(fd_);
  }
  Site(const Site&) = delete;
  Site& operator=(const Site&) = delete;
  // "http://address:port", or "" when the address could not be had.
  const std::string& Origin() const { return origin_; }
  // Replaces or adds a page (before it is asked for); served as HTML unless
  // another type is given.
  void Set(const std::string& path, std::string body, std::string type = "text/html; charset=utf-8") {
    std::lock_guard lock(mu_);
    pages_[path] = std::move(body);
    types_[path] = std::move(type);
  }
  // Answers the path with a redirect (302) to `location`.
  void Redirect(const std::string& path, std::string location) {
    std::lock_guard lock(mu_);
    redirects_[path] = std::move(location);
  }
  // How many requests for the path (with its query) have arrived.
  int Hits(const std::string& path) {
    std::lock_guard lock(mu_);
    auto it = hits_.find(path);
    return it != hits_.end() ? it->second : 0;
  }

 private:
  void serve() {
    for (;;) {
      int c = ::accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      // A connection opened ahead of a request that never comes (WebKit
      // connects ahead) must not keep the site from closing.
      timeval wait{2, 0};
      ::setsockopt(c, SOL_SOCKET, SO_RCVTIMEO, &wait, sizeof wait);
      char buf[4096];
      ssize_t n = ::recv(c, buf, sizeof buf - 1, 0);
      std::string request(buf, n > 0 ? static_cast<size_t>(n) : 0);
      std::string path = "/";
      if (size_t sp = request.find(' '); sp != std::string::npos) {
        size_t end = request.find(' ', sp + 1);
        if (end != std::string::npos) path = request.substr(sp + 1, end - sp - 1);
      }
      std::string body;
      std::string type = "text/html; charset=utf-8";
      std::string status = "200 OK";
      std::string location;
      {
        std::lock_guard lock(mu_);
        ++hits_[path];
        auto it = pages_.find(path);
        if (auto r = redirects_.find(path); r != redirects_.end()) {
          status = "302 Found";
          location = "Location: " + r->second + "\r\n";
        } else if (it != pages_.end()) {
          body = it->second;
          if (auto t = types_.find(path); t != types_.end()) type = t->second;
        } else {
          status = "404 Not Found";
        }
      }
      std::string reply = "HTTP/1.1 " + status + "\r\n" + location + "Content-Type: " + type +
                          "\r\nConnection: close\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
                          body;
      (void)::send(c, reply.data(), reply.size(), MSG_NOSIGNAL);
      ::close(c);
    }
  }
  std::mutex mu_;
  std::map<std::string, std::string> pages_;
  std::map<std::string, std::string> types_;
  std::map<std::string, std::string> redirects_;
  std::map<std::string, int> hits_;
  std::string origin_;
  int fd_ = -1;
  std::thread thread_;
};

}  // namespace velk::e2e
