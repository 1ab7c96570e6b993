/*
 * Implements the download Client over libcurl. Each Do builds a Transfer, which is a multi handle
 * running one easy handle, and drives it until the final response's header is in. It then either
 * follows a redirect with a fresh Transfer, or hands the Transfer to a Body that pulls the rest.
 * Header waits and reads both go through drive, which checks the context between poll rounds; a
 * cancel calls curl_multi_wakeup through the context registration, so a blocked poll returns at
 * once. Body bytes come in through onData, which copies them into the buffer of the waiting read,
 * keeps any overflow in pending_, and pauses the transfer when no read is waiting.
 */
#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <mutex>

#include "base/strings.h"
#include "base/url.h"
#include "velk/internal/download/download.h"

namespace velk::download {
namespace {

// Used whenever ClientOptions.MaxRedirects is zero or negative.
constexpr int kDefaultRedirects = 10;
// Large reads keep the number of callbacks low on fast links.
constexpr long kBufferSize = 256 * 1024;
// The longest wait for network activity before the context is looked at
// again; a cancel wakes the wait at once.
constexpr int kPollMillis = 1000;

// NewClient calls this before any handle exists, so curl_global_init runs once per process,
// whichever thread makes the first client.
void globalInit() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Gives callers a NetKind to decide retries on; every code not listed, CURLE_OK included, maps to
// Other.
NetKind kindOf(CURLcode c) {
  switch (c) {
    case CURLE_OPERATION_TIMEDOUT:
      return NetKind::Timeout;
    case CURLE_COULDNT_RESOLVE_HOST:
    case CURLE_COULDNT_RESOLVE_PROXY:
      return NetKind::NoHost;
    case CURLE_COULDNT_CONNECT:
      return NetKind::Refused;
    case CURLE_RECV_ERROR:
    case CURLE_SEND_ERROR:
      return NetKind::Reset;
    case CURLE_PARTIAL_FILE:
      return NetKind::Partial;
    case CURLE_GOT_NOTHING:
      return NetKind::Empty;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_PEER_FAILED_VERIFICATION:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_CACERT_BADFILE:
      return NetKind::TLS;
    default:
      return NetKind::Other;
  }
}

// A redirect is followed only for these codes and only with a non-empty Location (see Do), so 300
// and 304 come back as ordinary responses.
bool isRedirect(int code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// One exchange: a multi handle driving one easy handle, so that the caller
// can wait on it with a wake-up that a cancel triggers from any thread.
class Transfer {
 public:
  // Sets every option and adds the easy handle to the multi handle but sends nothing; the first
  // drive call starts the exchange. The callbacks get this as their data pointer, so the object
  // must stay at one address, which is why copying is deleted and Do keeps it on the heap.
  Transfer(const ClientOptions& opts, const Request& req, const std::string& url, const base::Context& ctx)
      : ctx_(ctx), url_(url) {
    multi_ = curl_multi_init();
    easy_ = curl_easy_init();
    if (!multi_ || !easy_) base::Misusef("download: libcurl could not make a transfer");
    // Cleared so that failure can tell whether libcurl wrote a message and otherwise fall back to
    // curl_easy_strerror.
    errbuf_[0] = '\0';
    curl_easy_setopt(easy_, CURLOPT_URL, url.c_str());
    curl_easy_setopt(easy_, CURLOPT_HTTPGET, 1L);
    // Keeps libcurl from using signals, since transfers may run on any thread.
    curl_easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    // Do follows redirects itself, one Transfer per hop, so every hop passes the limit and
    // CheckRedirect.
    curl_easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
#if LIBCURL_VERSION_NUM >= 0x075500
    curl_easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
#endif
    curl_easy_setopt(easy_, CURLOPT_ERRORBUFFER, errbuf_);
    curl_easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy_, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy_, CURLOPT_WRITEFUNCTION, &Transfer::onData);
    curl_easy_setopt(easy_, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy_, CURLOPT_BUFFERSIZE, kBufferSize);
    if (!opts.TrustPEM.empty()) {
      // CURL_BLOB_COPY makes libcurl keep its own copy, so the blob on the stack may go away after
      // setopt.
      curl_blob blob{const_cast<char*>(opts.TrustPEM.data()), opts.TrustPEM.size(), CURL_BLOB_COPY};
      curl_easy_setopt(easy_, CURLOPT_CAINFO_BLOB, &blob);
      // With no CA directory, only the given PEM decides trust.
      curl_easy_setopt(easy_, CURLOPT_CAPATH, nullptr);
    }
    if (!opts.ConnectTo.empty()) {
      std::string rule = "::" + opts.ConnectTo;
      connect_to_ = curl_slist_append(nullptr, rule.c_str());
      curl_easy_setopt(easy_, CURLOPT_CONNECT_TO, connect_to_);
    }
    // Zero or negative durations leave libcurl's own defaults in place.
    if (opts.Timeout.count() > 0) curl_easy_setopt(easy_, CURLOPT_TIMEOUT_MS, static_cast<long>(opts.Timeout.count()));
    if (opts.ConnectTimeout.count() > 0) {
      curl_easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(opts.ConnectTimeout.count()));
    }
    for (const Header& h : req.Headers) {
      // A header with an empty value is passed as "Name;", which libcurl sends as a header with no
      // value; "Name:" would instead remove that header.
      std::string line = h.Value.empty() ? h.Name + ";" : h.Name + ": " + h.Value;
      headers_ = curl_slist_append(headers_, line.c_str());
    }
    if (headers_) curl_easy_setopt(easy_, CURLOPT_HTTPHEADER, headers_);
    curl_multi_add_handle(multi_, easy_);
    CURLM* multi = multi_;
    // The wake-up captures the multi handle rather than this, and it is registered last, once the
    // handle is fully set up.
    wake_ = ctx_.AfterDone([multi] { curl_multi_wakeup(multi); });
  }

  ~Transfer() {
    wake_ = {};  // no wake-up runs once this returns
    // The easy handle leaves the multi handle before either is cleaned up, and the lists are freed
    // only after the easy handle that referred to them.
    curl_multi_remove_handle(multi_, easy_);
    curl_easy_cleanup(easy_);
    curl_multi_cleanup(multi_);
    curl_slist_free_all(headers_);
    curl_slist_free_all(connect_to_);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  // Drives the transfer until the final response's header is in.
  base::Error waitHeader() {
    // drive returns either when the final header is done or when the transfer has ended, so both
    // cases are checked.
    BASE_RETURN_IF_ERROR(drive([this] { return header_done_; }));
    // An exchange that ended without a final header fails even when libcurl saw no error, as
    // Empty, so Do never returns a response without a status.
    if (done_ && !header_done_) return failure(result_ == CURLE_OK ? CURLE_GOT_NOTHING : result_);
    return {};
  }

  // Serves bytes left over from an earlier onData first; after that it reports the end or a
  // failure, or lends buf to onData and drives until at least one byte lands. For example, a
  // 16384-byte chunk meeting a 1000-byte buffer fills it and leaves 15384 bytes in pending_, which
  // the following reads drain without calling libcurl.
  base::Result<size_t> read(std::span<char> buf) {
    // An empty buffer returns 0 at once, without driving the transfer.
    if (buf.empty()) return 0;
    if (pending_at_ < pending_.size()) {
      size_t n = std::min(buf.size(), pending_.size() - pending_at_);
      std::memcpy(buf.data(), pending_.data() + pending_at_, n);
      pending_at_ += n;
      if (pending_at_ == pending_.size()) {
        pending_.clear();
        pending_at_ = 0;
      }
      return n;
    }
    if (done_) return finish();
    out_ = buf.data();
    room_ = buf.size();
    got_ = 0;
    // out_ and room_ must be set before unpausing, because libcurl may call onData from inside
    // curl_easy_pause.
    if (paused_) {
      paused_ = false;
      curl_easy_pause(easy_, CURLPAUSE_CONT);  // may hand over held data at once
    }
    base::Error err = drive([this] { return got_ > 0; });
    size_t got = got_;
    out_ = nullptr;
    room_ = 0;
    got_ = 0;
    // Bytes received beat an error from the same round; that error surfaces on a later call.
    if (got > 0) return got;
    if (err) return std::unexpected(err);
    return finish();
  }

  int code() const { return code_; }
  const std::string& status() const { return status_; }
  const std::vector<Header>& headers() const { return headers_list_; }
  // libcurl's figure for the announced length, or -1 when the length is unknown or the query
  // fails.
  int64_t contentLength() {
    curl_off_t n = -1;
    if (curl_easy_getinfo(easy_, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &n) != CURLE_OK) return -1;
    return n;
  }

 private:
  base::Result<size_t> finish() {
    // A clean end reads as 0, the end of the body; any other result becomes a NetError on each
    // call.
    if (result_ == CURLE_OK) return 0;
    return std::unexpected(failure(result_));
  }

  base::Error failure(CURLcode c) const {
    // libcurl's detailed message, when present, is preferred over the generic text for the code.
    std::string why = errbuf_[0] != '\0' ? std::string(errbuf_) : std::string(curl_easy_strerror(c));
    return base::Error::WithPayload(fmt::format("Get {}: {}", base::Quote(url_), why),
                                    NetError{kindOf(c), static_cast<int>(c)});
  }

  // Runs the transfer until `enough` holds or it ends; the context's error
  // when that ends first.
  template <class F>
  base::Error drive(F enough) {
    for (;;) {
      // Checked before each perform, so an ended context stops network work at the next round.
      if (base::Error err = ctx_.Err()) return err;
      int running = 0;
      CURLMcode mc = curl_multi_perform(multi_, &running);
      if (mc != CURLM_OK) {
        return base::Errorf("Get {}: {}", base::Quote(url_), curl_multi_strerror(mc));
      }
      int left = 0;
      // Drains every queued message; only the end of this easy handle is recorded.
      while (CURLMsg* msg = curl_multi_info_read(multi_, &left)) {
        if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy_) {
          done_ = true;
          result_ = msg->data.result;
        }
      }
      // Tested after perform, so the callbacks of this round have already run.
      if (enough() || done_) return {};
      // Checked again before blocking, so a cancel that came during perform is not slept through.
      if (base::Error err = ctx_.Err()) return err;
      // Blocks for at most kPollMillis, or until the context's wake-up calls curl_multi_wakeup.
      mc = curl_multi_poll(multi_, nullptr, 0, kPollMillis, nullptr);
      if (mc != CURLM_OK) return base::Errorf("Get {}: {}", base::Quote(url_), curl_multi_strerror(mc));
    }
  }

  static size_t onHeader(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    // libcurl passes one line per call, status lines of interim and redirect responses included,
    // with the line ending attached.
    std::string_view line(data, size * n);
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
    if (line.starts_with("HTTP/")) {
      // A new response (after an interim one): start over.
      t->headers_list_.clear();
      t->header_done_ = false;
      // The code is up to three digits after the first space. For example, "HTTP/1.1 404 Not
      // Found" gives code 404 and the phrase "Not Found", while "HTTP/2 503" gives an empty phrase
      // and the status "503 Service Unavailable".
      std::string_view rest = line.substr(std::min(line.find(' '), line.size()));
      rest = base::TrimSpace(rest);
      int code = 0;
      size_t i = 0;
      while (i < rest.size() && i < 3 && rest[i] >= '0' && rest[i] <= '9') code = code * 10 + (rest[i++] - '0');
      t->code_ = code;
      std::string_view phrase = base::TrimSpace(rest.substr(i));
      t->status_ = phrase.empty() ? fmt::format("{} {}", code, StatusText(code))
                                  : fmt::format("{} {}", code, phrase);
      // For a code with no standard phrase and none sent, for example 599, the status reads "599
      // status code 599".
      if (phrase.empty() && StatusText(code).empty()) t->status_ = fmt::format("{} status code {}", code, code);
    } else if (line.empty()) {
      // A blank line ends a header block, but only a final (2xx or above) block ends waitHeader; a
      // 1xx block is skipped.
      if (t->code_ >= 200) t->header_done_ = true;
    } else if (size_t colon = line.find(':'); colon != std::string_view::npos) {
      // Lines without a colon are ignored; repeated names are all kept in arrival order.
      t->headers_list_.push_back(Header{std::string(base::TrimSpace(line.substr(0, colon))),
                                        std::string(base::TrimSpace(line.substr(colon + 1)))});
    }
    // Returning the full length tells libcurl the line was taken; any other value would abort the
    // transfer.
    return size * n;
  }

  // Hands body bytes to the waiting read; with no room left the transfer
  // pauses and libcurl keeps the bytes until the next read.
  static size_t onData(char* data, size_t size, size_t n, void* self) {
    auto* t = static_cast<Transfer*>(self);
    size_t len = size * n;
    // With no read waiting, libcurl holds this chunk and hands it over again once read unpauses.
    if (t->room_ == 0) {
      t->paused_ = true;
      return CURL_WRITEFUNC_PAUSE;
    }
    size_t take = std::min(len, t->room_);
    std::memcpy(t->out_ + t->got_, data, take);
    t->got_ += take;
    t->room_ -= take;
    // room_ is now zero, so any further chunk in the same round pauses instead of overwriting
    // pending_. The overflow is kept here, and len is returned so libcurl counts the whole chunk
    // as taken.
    if (take < len) t->pending_.assign(data + take, len - take);
    return len;
  }

  base::Context ctx_;
  std::string url_;
  CURLM* multi_ = nullptr;
  CURL* easy_ = nullptr;
  curl_slist* headers_ = nullptr;
  curl_slist* connect_to_ = nullptr;
  // libcurl writes a failure message here; failure reads it.
  char errbuf_[CURL_ERROR_SIZE];
  // While it is held, a cancel of ctx wakes the multi handle; dropping it ends that.
  base::Context::Registration wake_;

  int code_ = 0;
  std::string status_;
  std::vector<Header> headers_list_;
  bool header_done_ = false;

  // Set only while read is driving; between reads room_ is zero, which makes onData pause.
  char* out_ = nullptr;
  size_t room_ = 0;
  size_t got_ = 0;
  // Bytes past the reader's buffer, served from pending_at_ onward before libcurl is driven again.
  std::string pending_;
  size_t pending_at_ = 0;
  bool paused_ = false;
  // Set once libcurl reports this handle finished, with result_ as its outcome.
  bool done_ = false;
  CURLcode result_ = CURLE_OK;
};

// Owns the Transfer, so dropping the body tears the exchange down.
class transferBody final : public Body {
 public:
  explicit transferBody(std::unique_ptr<Transfer> t) : t_(std::move(t)) {}
  base::Result<size_t> Read(std::span<char> buf) override { return t_->read(buf); }

 private:
  std::unique_ptr<Transfer> t_;
};

class curlClient final : public Client {
 public:
  explicit curlClient(ClientOptions opts) : opts_(std::move(opts)) {}

  // Each hop is a new Transfer; the loop ends with a response, an error, or the redirect limit.
  base::Result<Response> Do(const base::Context& ctx, const Request& req) override {
    int limit = opts_.MaxRedirects > 0 ? opts_.MaxRedirects : kDefaultRedirects;
    std::string url = req.URL;
    for (int hop = 0;; ++hop) {
      // An ended context fails before any handle is made or request sent.
      if (base::Error err = ctx.Err()) return std::unexpected(err);
      auto t = std::make_unique<Transfer>(opts_, req, url, ctx);
      BASE_RETURN_IF_ERROR(t->waitHeader());
      Response r;
      r.Code = t->code();
      r.Status = t->status();
      r.URL = url;
      r.Headers = t->headers();
      r.ContentLength = t->contentLength();
      // Looked up without regard to case, through Response::Get.
      std::string location = r.Get("Location");
      if (isRedirect(r.Code) && !location.empty()) {
        // hop counts the redirects already followed. With the default of 10 and a chain starting
        // at /r0, hops 0 to 9 reach /r10, and at hop 10 /r10 still redirects, so the error names
        // /r10.
        if (hop >= limit) return std::unexpected(base::Errorf("Get {}: stopped after {} redirects", base::Quote(url), limit));
        base::Result<base::URL> from = base::ParseURL(url);
        base::Result<base::URL> to = base::ParseURL(location);
        if (!from) return std::unexpected(from.error());
        if (!to) {
          return std::unexpected(
              base::Wrapf(to.error(), "Get {}: failed to parse Location header {}: {}", base::Quote(url),
                          base::Quote(location), to.error()));
        }
        std::string next = from->ResolveReference(*to).String();
        // The rule sees the resolved address before anything is sent to it.
        if (req.CheckRedirect) {
          if (base::Error err = req.CheckRedirect(next)) {
            return std::unexpected(base::Wrapf(err, "Get {}: {}", base::Quote(next), err));
          }
        }
        url = std::move(next);
        // t goes out of scope here, closing the redirect response before the next hop opens.
        continue;
      }
      // The body takes ownership of the transfer, which holds the rest of the response.
      r.Body = std::make_unique<transferBody>(std::move(t));
      return r;
    }
  }

 private:
  ClientOptions opts_;
};

}  // namespace

// Linear scan in arrival order; with a repeated header only the first value is reachable here.
std::string Response::Get(std::string_view name) const {
  for (const Header& h : Headers) {
    if (base::EqualFold(h.Name, name)) return h.Value;
  }
  return {};
}

std::unique_ptr<Client> NewClient(ClientOptions opts) {
  // Global libcurl setup has to come before any Transfer makes a handle.
  globalInit();
  return std::make_unique<curlClient>(std::move(opts));
}

// onHeader uses this phrase when the server sends none.
std::string_view StatusText(int code) {
  switch (code) {
    case 100: return "Continue";
    case 101: return "Switching Protocols";
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 203: return "Non-Authoritative Information";
    case 204: return "No Content";
    case 205: return "Reset Content";
    case 206: return "Partial Content";
    case 300: return "Multiple Choices";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 406: return "Not Acceptable";
    case 408: return "Request Timeout";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 412: return "Precondition Failed";
    case 413: return "Request Entity Too Large";
    case 414: return "Request URI Too Long";
    case 415: return "Unsupported Media Type";
    case 416: return "Requested Range Not Satisfiable";
    case 418: return "I'm a teapot";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 501: return "Not Implemented";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    case 505: return "HTTP Version Not Supported";
    default: return "";
  }
}

}  // namespace velk::download
