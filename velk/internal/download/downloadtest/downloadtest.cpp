#include "velk/internal/download/downloadtest/downloadtest.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <condition_variable>
#include <map>
#include <mutex>
#include <set>
#include <thread>

#include "base/error.h"
#include "base/strings.h"

namespace velk::download::downloadtest {
namespace {

using PKey = std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)>;
using Cert = std::unique_ptr<X509, decltype(&X509_free)>;

PKey newKey() {
  // Each call makes a fresh P-256 key; a failure is reported through Misusef instead of returning
  // an empty pointer.
  PKey k(EVP_EC_gen("P-256"), &EVP_PKEY_free);
  if (!k) base::Misusef("downloadtest: libcrypto made no key");
  return k;
}

void addExt(X509* cert, X509* issuer, int nid, const std::string& value) {
  // Adds one extension written in OpenSSL config syntax; the context names issuer and subject so
  // values such as "hash" and "keyid" can be derived from their keys, and no config database is
  // used. X509_add_ext copies the extension, so the local one is freed.
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  X509V3_set_ctx(&ctx, issuer, cert, nullptr, nullptr, 0);
  X509_EXTENSION* ext = X509V3_EXT_conf_nid(nullptr, &ctx, nid, value.c_str());
  if (!ext) base::Misusef("downloadtest: bad certificate extension {}", value);
  X509_add_ext(cert, ext, -1);
  X509_EXTENSION_free(ext);
}

Cert newCert(EVP_PKEY* key, const std::string& cn, X509* issuer, long serial) {
  // Builds an unsigned v3 certificate (version field 2) valid from an hour ago to a week ahead, so
  // a slightly skewed clock still accepts it. With no issuer the issuer name is the subject's own,
  // which gives a self-signed certificate once sign uses the same key.
  Cert c(X509_new(), &X509_free);
  X509_set_version(c.get(), 2);
  ASN1_INTEGER_set(X509_get_serialNumber(c.get()), serial);
  X509_gmtime_adj(X509_getm_notBefore(c.get()), -3600);
  X509_gmtime_adj(X509_getm_notAfter(c.get()), 7 * 24 * 3600);
  X509_set_pubkey(c.get(), key);
  X509_NAME* name = X509_get_subject_name(c.get());
  X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>(cn.c_str()), -1, -1, 0);
  X509_set_issuer_name(c.get(), issuer ? X509_get_subject_name(issuer) : name);
  return c;
}

void sign(X509* cert, EVP_PKEY* key) {
  if (X509_sign(cert, key, EVP_sha256()) <= 0) base::Misusef("downloadtest: libcrypto could not sign");
}

std::string pem(X509* cert) {
  // Serializes through a memory BIO; the data pointer belongs to the BIO, so it is copied into the
  // string before BIO_free.
  BIO* bio = BIO_new(BIO_s_mem());
  PEM_write_bio_X509(bio, cert);
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  std::string out(data, static_cast<size_t>(n));
  BIO_free(bio);
  return out;
}

bool isAddress(const std::string& h) {
  in6_addr a6;
  in_addr a4;
  // True for literal IPv4 or IPv6 addresses, which go into the subject alternative name as IP:
  // entries instead of DNS: names.
  return inet_pton(AF_INET, h.c_str(), &a4) == 1 || inet_pton(AF_INET6, h.c_str(), &a6) == 1;
}

// One connection's byte stream, plain or TLS.
class Conn {
 public:
  // Owns the SSL object but not the socket; the connection thread in run closes fd.
  Conn(int fd, SSL* ssl) : fd_(fd), ssl_(ssl) {}
  ~Conn() {
    if (ssl_) SSL_free(ssl_);
  }
  // Bytes read, 0 at the end or on failure.
  size_t read(char* buf, size_t n) {
    if (ssl_) {
      // Any non-positive TLS result, a clean close or an error, counts as the end.
      int r = SSL_read(ssl_, buf, static_cast<int>(n));
      return r > 0 ? static_cast<size_t>(r) : 0;
    }
    for (;;) {
      // A plain read retries on EINTR; the receive timeout set in serve also ends it with 0.
      ssize_t r = ::recv(fd_, buf, n, 0);
      if (r < 0 && errno == EINTR) continue;
      return r > 0 ? static_cast<size_t>(r) : 0;
    }
  }
  bool write(std::string_view data) {
    while (!data.empty()) {
      if (ssl_) {
        // SSL_write takes an int length, so each call is capped at 1 MiB; partial writes go on
        // from where they stopped.
        int r = SSL_write(ssl_, data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
        if (r <= 0) return false;
        data.remove_prefix(static_cast<size_t>(r));
      } else {
        // MSG_NOSIGNAL keeps a peer that hung up from raising SIGPIPE; a zero or failed send ends
        // the write with false.
        ssize_t r = ::send(fd_, data.data(), data.size(), MSG_NOSIGNAL);
        if (r < 0 && errno == EINTR) continue;
        if (r <= 0) return false;
        data.remove_prefix(static_cast<size_t>(r));
      }
    }
    return true;
  }
  bool tls() const { return ssl_ != nullptr; }

 private:
  int fd_;
  SSL* ssl_;
};

}  // namespace

struct Server::Impl {
  // Loopback listening socket; wake is a pipe whose write end Close uses to pull run out of poll.
  int listen_fd = -1;
  int wake[2] = {-1, -1};
  // Holds the leaf certificate and its key; every TLS connection's SSL object is made from it.
  SSL_CTX* ssl_ctx = nullptr;
  std::thread acceptor;

  // mu guards every field below; cv is notified on Release and Close so stalls and paced writes
  // wake up.
  mutable std::mutex mu;
  std::condition_variable cv;
  // closed is set once by Close and makes stalls and pauses give up; released lets stalls pass and
  // is never cleared.
  bool closed = false;
  bool released = false;
  // Shared, so a large body is never copied per request.
  std::map<std::string, std::vector<std::shared_ptr<const Reply>>> routes;
  // Replies already given per route key; it indexes into that route's list.
  std::map<std::string, size_t> served;
  std::vector<Logged> log;
  // Sockets still being served, so Close can shut them down and unblock their reads and writes.
  std::set<int> live;
  // One thread per accepted connection, joined by Close.
  std::vector<std::thread> conns;

  ~Impl() {
    if (ssl_ctx) SSL_CTX_free(ssl_ctx);
  }

  // Looks up the exact target first, then the target with its query cut off, and counts under
  // whichever key matched. Example: a list of three replies asked for five times gives indexes 0,
  // 1, 2, 2, 2, since min(n, size-1) repeats the last. An unknown route or an empty list gets a
  // fresh 404 and counts nothing.
  std::shared_ptr<const Reply> pick(const std::string& target) {
    std::lock_guard lock(mu);
    auto it = routes.find(target);
    std::string key = target;
    if (it == routes.end()) {
      key = target.substr(0, target.find('?'));
      it = routes.find(key);
    }
    if (it == routes.end() || it->second.empty()) {
      return std::make_shared<const Reply>(Reply{.Status = 404, .Body = "404 page not found\n"});
    }
    size_t& n = served[key];
    std::shared_ptr<const Reply> r = it->second[std::min(n, it->second.size() - 1)];
    ++n;
    return r;
  }

  // Waits until released or closed; false when closed.
  bool stall() {
    std::unique_lock lock(mu);
    cv.wait(lock, [&] { return released || closed; });
    return !closed;
  }

  // Answers exactly one request per connection, always with Connection: close.
  void serve(int fd) {
    // A 10-second receive timeout keeps a silent client from holding the thread forever;
    // TCP_NODELAY sends small paced pieces at once.
    timeval tv{10, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    unsigned char first = 0;
    // Peeks without consuming, so the handshake or the plain reader still sees the byte. A first
    // byte of 0x16 is handled as the start of a TLS handshake, any other byte as plain HTTP; a
    // closed or failed socket ends here.
    ssize_t peeked = ::recv(fd, &first, 1, MSG_PEEK);
    SSL* ssl = nullptr;
    if (peeked == 1 && first == 0x16) {
      ssl = SSL_new(ssl_ctx);
      SSL_set_fd(ssl, fd);
      if (SSL_accept(ssl) != 1) {
        SSL_free(ssl);
        return;
      }
    } else if (peeked != 1) {
      return;
    }
    Conn c(fd, ssl);
    std::string head;
    char buf[4096];
    // Reads until the blank line that ends the head, up to 64 KiB; any request body bytes after it
    // are ignored.
    while (head.find("\r\n\r\n") == std::string::npos && head.size() < 65536) {
      size_t n = c.read(buf, sizeof buf);
      if (n == 0) return;
      head.append(buf, n);
    }
    head.resize(head.find("\r\n\r\n"));
    std::vector<std::string_view> lines = base::Split(head, "\r\n");
    // The request line splits into method and target; fewer than two fields drops the connection
    // unanswered.
    std::vector<std::string_view> request = base::Fields(lines[0]);
    if (request.size() < 2) return;
    Logged l{std::string(request[0]), std::string(request[1]), "", "", c.tls()};
    // Header names match case-insensitively; only Host and User-Agent are kept, and a repeated one
    // overwrites the earlier value.
    for (size_t i = 1; i < lines.size(); ++i) {
      size_t colon = lines[i].find(':');
      if (colon == std::string_view::npos) continue;
      std::string_view name = lines[i].substr(0, colon);
      std::string_view value = base::TrimSpace(lines[i].substr(colon + 1));
      if (base::EqualFold(name, "Host")) l.Host = value;
      if (base::EqualFold(name, "User-Agent")) l.UserAgent = value;
    }
    {
      // Logged before a reply is chosen, so Log also shows requests whose reply later stalls or
      // fails to send.
      std::lock_guard lock(mu);
      log.push_back(l);
    }
    // The shared pointer keeps this reply alive even if Route replaces the list while it is being
    // sent.
    std::shared_ptr<const Reply> picked = pick(l.Target);
    const Reply& r = *picked;
    std::string out = fmt::format("HTTP/1.1 {}", r.Status);
    // An empty Reason gives StatusText's phrase; "-" leaves just "HTTP/1.1 <code>".
    if (r.Reason.empty()) {
      out += fmt::format(" {}", StatusText(r.Status));
    } else if (r.Reason != "-") {
      out += " " + r.Reason;
    }
    out += "\r\nConnection: close\r\n";
    // Length -1 announces the real body size and -2 sends no Content-Length, so the client reads
    // to the close; any other value is sent as given, which lets a test announce more bytes than
    // it sends.
    if (r.Length != -2) out += fmt::format("Content-Length: {}\r\n", r.Length == -1 ? int64_t(r.Body.size()) : r.Length);
    if (!r.Location.empty()) out += fmt::format("Location: {}\r\n", r.Location);
    for (const Header& h : r.Headers) out += fmt::format("{}: {}\r\n", h.Name, h.Value);
    out += "\r\n";
    if (!c.write(out)) return;
    std::string_view body = r.Body;
    size_t sent = 0;
    // Sends body bytes up to end. With Chunk set each write is at most Chunk bytes, and with Pause
    // also set it waits Pause after each piece unless the whole body is out; Close during a wait
    // aborts. Example: a 10-byte body with Chunk 4 goes out as 4, 4, 2 with two pauses.
    auto sendUpTo = [&](size_t end) {
      while (sent < end) {
        size_t piece = end - sent;
        if (r.Chunk > 0) piece = std::min(piece, r.Chunk);
        if (!c.write(body.substr(sent, piece))) return false;
        sent += piece;
        if (r.Chunk > 0 && r.Pause.count() > 0 && sent < body.size()) {
          std::unique_lock lock(mu);
          if (cv.wait_for(lock, r.Pause, [&] { return closed; })) return false;
        }
      }
      return true;
    };
    // A StallAt inside the body sends that many bytes, then blocks until Release or Close; Close
    // ends the connection without the rest. A StallAt at or past the body size never stalls.
    if (r.StallAt >= 0 && static_cast<size_t>(r.StallAt) < body.size()) {
      if (!sendUpTo(static_cast<size_t>(r.StallAt)) || !stall()) return;
    }
    if (!sendUpTo(body.size())) return;
    // SO_LINGER with a zero timeout makes the close in run send a TCP reset instead of a normal
    // close, and the TLS shutdown is skipped.
    if (r.Reset) {
      linger lg{1, 0};
      ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
      return;
    }
    // A TLS close_notify is sent only on a normal finish; run closes the socket afterwards.
    if (ssl) SSL_shutdown(ssl);
  }

  // Blocks in poll on the listening socket and the wake pipe; any event on the pipe ends the loop,
  // and so does a poll error other than EINTR.
  void run() {
    for (;;) {
      pollfd fds[2] = {{listen_fd, POLLIN, 0}, {wake[0], POLLIN, 0}};
      if (::poll(fds, 2, -1) < 0) {
        if (errno == EINTR) continue;
        return;
      }
      if (fds[1].revents) return;
      int fd = ::accept(listen_fd, nullptr, nullptr);
      // A failed accept is skipped and the loop polls again.
      if (fd < 0) continue;
      // Checking closed under the same lock that Close takes means a socket accepted during
      // shutdown is closed here, never left unjoined.
      std::lock_guard lock(mu);
      if (closed) {
        ::close(fd);
        return;
      }
      live.insert(fd);
      // The thread erases its fd from live before closing it, so Close never shuts down a
      // descriptor number that may have been reused.
      conns.emplace_back([this, fd] {
        serve(fd);
        {
          std::lock_guard done(mu);
          live.erase(fd);
        }
        ::shutdown(fd, SHUT_RDWR);
        ::close(fd);
      });
    }
  }
};

std::unique_ptr<Server> Server::Start(const Options& opts) {
  ::signal(SIGPIPE, SIG_IGN);
  std::unique_ptr<Server> s(new Server());
  s->impl_ = std::make_unique<Impl>();
  Impl& m = *s->impl_;

  // The CA, serial 1, is self-signed and marked CA:TRUE with key usage limited to signing
  // certificates and CRLs; its PEM is what clients trust.
  PKey ca_key = newKey();
  Cert ca = newCert(ca_key.get(), "velk test CA", nullptr, 1);
  addExt(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExt(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExt(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  sign(ca.get(), ca_key.get());
  s->ca_pem_ = pem(ca.get());

  PKey key = newKey();
  // The leaf, serial 2, is issued by the CA and covers the default names plus opts.Hosts. Example:
  // hosts "localhost" and "::1" give the SAN "DNS:localhost,IP:::1".
  Cert leaf = newCert(key.get(), "localhost", ca.get(), 2);
  std::vector<std::string> hosts = {"localhost", "127.0.0.1", "::1", "github.com", "api.github.com", "example.test"};
  hosts.insert(hosts.end(), opts.Hosts.begin(), opts.Hosts.end());
  std::string san;
  for (const std::string& h : hosts) {
    if (!san.empty()) san += ",";
    san += (isAddress(h) ? "IP:" : "DNS:") + h;
  }
  addExt(leaf.get(), ca.get(), NID_subject_alt_name, san);
  addExt(leaf.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExt(leaf.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExt(leaf.get(), ca.get(), NID_authority_key_identifier, "keyid");
  // Signed with the CA key, not the leaf's own, so it verifies only against ca_pem_.
  sign(leaf.get(), ca_key.get());

  m.ssl_ctx = SSL_CTX_new(TLS_server_method());
  if (!m.ssl_ctx || SSL_CTX_use_certificate(m.ssl_ctx, leaf.get()) != 1 ||
      SSL_CTX_use_PrivateKey(m.ssl_ctx, key.get()) != 1) {
    base::Misusef("downloadtest: libssl refused the server's certificate");
  }

  // Binds port 0 and reads the chosen port back with getsockname; the wake pipe is made in the
  // same chain, so a failure at any step reports its errno.
  m.listen_fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof addr;
  if (m.listen_fd < 0 || ::bind(m.listen_fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
      ::listen(m.listen_fd, 128) != 0 || ::getsockname(m.listen_fd, reinterpret_cast<sockaddr*>(&addr), &len) != 0 ||
      ::pipe(m.wake) != 0) {
    base::Misusef("downloadtest: cannot listen on 127.0.0.1: {}", std::strerror(errno));
  }
  s->port_ = ntohs(addr.sin_port);
  // The acceptor captures Impl by reference; this stays valid because Close joins the thread and
  // the destructor calls Close.
  m.acceptor = std::thread([&m] { m.run(); });
  return s;
}

Server::~Server() { Close(); }

// Later calls return at once because of the closed flag. Live sockets are shut down under the lock
// so blocked reads and writes fail, stalls and pauses are woken, and one byte on the wake pipe
// ends poll. The acceptor is joined before the connection threads are taken, since it may add one
// until it stops; descriptors close last.
void Server::Close() {
  if (!impl_) return;
  Impl& m = *impl_;
  std::vector<std::thread> conns;
  {
    std::lock_guard lock(m.mu);
    if (m.closed) return;
    m.closed = true;
    for (int fd : m.live) ::shutdown(fd, SHUT_RDWR);
  }
  m.cv.notify_all();
  char byte = 1;
  ssize_t n = ::write(m.wake[1], &byte, 1);
  (void)n;
  m.acceptor.join();
  {
    std::lock_guard lock(m.mu);
    // Swapped out under the lock and joined without it, because each exiting connection thread
    // takes mu.
    conns.swap(m.conns);
  }
  for (std::thread& t : conns) t.join();
  ::close(m.listen_fd);
  ::close(m.wake[0]);
  ::close(m.wake[1]);
}

// A single reply becomes a one-element list, repeated for every request.
void Server::Route(const std::string& target, Reply reply) { Route(target, std::vector<Reply>{std::move(reply)}); }

// Replaces any earlier list for target and resets its counter, so the new list starts from its
// first reply.
void Server::Route(const std::string& target, std::vector<Reply> replies) {
  std::vector<std::shared_ptr<const Reply>> shared;
  for (Reply& r : replies) shared.push_back(std::make_shared<const Reply>(std::move(r)));
  std::lock_guard lock(impl_->mu);
  impl_->routes[target] = std::move(shared);
  impl_->served[target] = 0;
}

std::string Server::URL(std::string_view path, std::string_view scheme, std::string_view host) const {
  std::string h(host);
  if (h.find(':') != std::string::npos) h = "[" + h + "]";
  return fmt::format("{}://{}:{}{}", scheme, h, port_, path);
}

std::string Server::ConnectTo() const { return fmt::format("127.0.0.1:{}", port_); }

// Trusts the test CA and sends every connection to the loopback port, whatever host the URL names.
ClientOptions Server::Client() const {
  ClientOptions o;
  o.TrustPEM = ca_pem_;
  o.ConnectTo = ConnectTo();
  return o;
}

std::vector<Logged> Server::Log() const {
  std::lock_guard lock(impl_->mu);
  // A copy, so the caller can read it while connections keep logging.
  return impl_->log;
}

void Server::Release() {
  {
    std::lock_guard lock(impl_->mu);
    // Never reset: replies that reach their stall afterwards go on without waiting.
    impl_->released = true;
  }
  impl_->cv.notify_all();
}

}  // namespace velk::download::downloadtest
