/*
 * Chooses download destinations and fills them. downloadStarted runs on the main thread: it
 * reduces the suggested name to a base name, claims a unique file in the downloads folder by an
 * exclusive create, lets the window's will-download listeners change or refuse that path, and
 * unlinks the claimed file when it goes unused. downloadScheme runs a scheme's HTTP handler on the
 * calling thread into a DownloadWriter, which asks the main loop for a destination once the header
 * is written, streams the body into the file and posts the outcome to downloadFinished. A status
 * of 400 or more, an exception from the handler or a failing file call becomes the reported error,
 * and a partly written file is unlinked.
 */
#include "velk/download.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <exception>
#include <string>
#include <thread>
#include <utility>

#include "base/context.h"
#include "base/file.h"
#include "base/filepath.h"
#include "base/log.h"
#include "base/strings.h"
#include "base/url.h"
#include "velk/app.h"
#include "velk/events.h"
#include "velk/internal/http/http.h"
#include "velk/mainthread.h"
#include "velk/scheme.h"
#include "velk/window.h"

namespace velk {

namespace {

// lstat rather than stat, so a link whose target is missing still counts as a taken name.
bool exists(const std::string& path) {
  struct ::stat st{};
  return ::lstat(path.c_str(), &st) == 0;
}

// Creates the free variant of `path` exclusively and answers it; another
// download that took the name first moves this one to the next number.
// Empty when the file cannot be made for another reason.
std::string claimUnique(const std::string& path) {
  // uniquePath only checks names, so another download can create the same one in between; O_EXCL
  // makes the create atomic, and EEXIST sends the loop on to the next number, e.g. "same.txt"
  // taken, then "same (2).txt".
  for (;;) {
    std::string candidate = uniquePath(path);
    // The file is closed at once: it only holds the name until DownloadWriter reopens it with
    // O_TRUNC.
    int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) {
      ::close(fd);
      return candidate;
    }
    // For any other failure, such as a missing permission, downloadStarted falls back to an
    // unclaimed uniquePath name.
    if (errno != EEXIST) return {};
  }
}

// The response writer of one scheme download, used by its thread only.
class DownloadWriter final : public http::ResponseWriter {
 public:
  DownloadWriter(std::shared_ptr<Window> w, std::string url, MainLoop& loop)
      : w_(std::move(w)), url_(std::move(url)), loop_(loop) {}
  DownloadWriter(const DownloadWriter&) = delete;
  DownloadWriter& operator=(const DownloadWriter&) = delete;
  ~DownloadWriter() override {
    if (fd_ >= 0) ::close(fd_);
  }

  http::Header& Header() override { return header_; }

  // Only the first call counts; Write calls it with 200 and downloadScheme calls it after the
  // handler returns, so a handler that writes nothing still gets an empty destination file.
  void WriteHeader(int status) override {
    if (wrote_) return;
    wrote_ = true;
    if (err_) return;  // the handler failed before answering
    // A failing status becomes the error and no destination is asked for, e.g. 404 gives "velk:
    // downloading <url>: 404 Not Found".
    if (status >= 400) {
      err_ = base::Errorf("velk: downloading {}: {} {}", url_, status, http::StatusText(status));
      return;
    }
    std::string name;
    if (base::Result<http::MediaType> m = http::ParseMediaType(http::HeaderGet(header_, "Content-Disposition")); m) {
      if (auto it = m->Params.find("filename"); it != m->Params.end()) name = it->second;
    }
    if (name.empty()) {
      if (base::Result<base::URL> u = base::ParseURL(url_); u) name = base::filepath::Base(u->Path);
    }
    // The handler's thread waits here for the main thread's answer, because downloadStarted and
    // the listeners run on the main thread; with no window the download is refused.
    path_ = loop_.OnMainValue<std::string>([&] { return w_ ? downloadStarted(*w_, url_, name) : std::string(); });
    if (path_.empty()) return;  // refused
    // O_TRUNC because the destination may be the claimed empty file or an existing file a listener
    // chose.
    fd_ = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    if (fd_ < 0) err_ = base::MakePathError("open", path_, errno);
  }

  base::Result<std::size_t> Write(std::span<const std::uint8_t> data) override {
    WriteHeader(200);
    // Refused or failed downloads still accept every byte, so the handler runs to its end without
    // seeing an error.
    if (fd_ < 0 || err_) return data.size();
    std::size_t done = 0;
    while (done < data.size()) {
      ssize_t n = ::write(fd_, data.data() + done, data.size() - done);
      if (n < 0) {
        if (errno == EINTR) continue;
        err_ = base::MakePathError("write", path_, errno);
        return std::unexpected(err_);
      }
      done += static_cast<std::size_t>(n);
    }
    return data.size();
  }

  // Only the first error is kept.
  void fail(base::Error err) {
    if (!err_) err_ = std::move(err);
  }

  // Reports the download's end.
  void end() {
    // Without a file, a refused download reports nothing, and an error is reported with an empty
    // path.
    if (fd_ < 0) {
      if (err_) report("", err_);
      return;
    }
    // A close failure counts only when nothing failed before it; any error unlinks the partial
    // file, yet its path is still reported.
    if (::close(std::exchange(fd_, -1)) != 0 && !err_) err_ = base::MakePathError("close", path_, errno);
    if (err_) ::unlink(path_.c_str());
    report(path_, err_);
  }

 private:
  void report(std::string path, base::Error err) {
    (void)loop_.Post([w = w_, url = url_, path = std::move(path), err = std::move(err)] {
      if (w) downloadFinished(*w, url, path, err);
    });
  }

  std::shared_ptr<Window> w_;
  std::string url_;
  MainLoop& loop_;
  http::Header header_;
  bool wrote_ = false;
  std::string path_;
  int fd_ = -1;
  base::Error err_;
};

}  // namespace

std::string uniquePath(const std::string& path) {
  if (!exists(path)) return path;
  std::string last = base::filepath::Base(path);
  // Only the last dot splits, so "archive.tar.gz" becomes "archive.tar (2).gz" and "README"
  // becomes "README (2)".
  std::size_t dot = last.rfind('.');
  std::string stem = dot == std::string::npos ? last : last.substr(0, dot);
  std::string ext = dot == std::string::npos ? "" : last.substr(dot);
  // The directory part, ending in its slash, kept unchanged before each numbered candidate.
  std::string prefix = path.substr(0, path.size() - last.size());
  for (std::uint64_t n = 2;; n++) {
    std::string candidate = prefix + stem + " (" + std::to_string(n) + ")" + ext;
    if (!exists(candidate)) return candidate;
  }
}

std::string downloadName(const std::string& suggested) {
  std::string s = suggested;
  for (char& c : s) {
    // Backslashes become slashes so Windows-style paths are cut too, e.g. "..\\..\\x.txt" is
    // handled as "../../x.txt".
    if (c == '\\') c = '/';
  }
  // Cleaning under a leading "/" resolves every ".." at the root: "../../etc/passwd" becomes
  // "/etc/passwd" and then "passwd", while "" and ".." become "/", which maps to "download".
  std::string name = base::filepath::Base(base::filepath::Clean("/" + s));
  if (name.empty() || name == "/" || name == ".") return "download";
  return name;
}

std::string downloadStarted(Window& w, const std::string& url, const std::string& suggested_name) {
  DownloadEvent e;
  e.URL = url;
  e.SuggestedName = downloadName(suggested_name);
  std::string claimed;
  // Only with a downloads folder that exists or can be created; otherwise e.Path starts empty,
  // which refuses unless a listener sets a path.
  if (base::Result<std::string> dir = App.Path("downloads"); dir && !dir->empty() && !base::MkdirAll(*dir, 0755)) {
    std::string wanted = base::filepath::Join({*dir, e.SuggestedName});
    claimed = claimUnique(wanted);
    e.Path = claimed.empty() ? uniquePath(wanted) : claimed;
  }
  w.onWillDownload.Fire(e);
  // A listener refuses either with PreventDefault or by emptying e.Path.
  std::string answer = e.DefaultPrevented() ? std::string() : e.Path;
  // The name made for this download is its own: gone again when unused.
  if (!claimed.empty() && answer != claimed) ::unlink(claimed.c_str());
  return answer;
}

void downloadFinished(Window& w, const std::string& url, const std::string& path, base::Error err) {
  Download d;
  d.URL = url;
  d.Path = path;
  d.Err = std::move(err);
  w.onDownloadDone.Fire(d);
}

void schemeDownload(const std::shared_ptr<Window>& w, const std::string& url) {
  // The detached thread keeps its own copy of the window pointer for the whole download.
  std::thread([w, url] { downloadScheme(w, url, mainLoop()); }).detach();
}

void downloadScheme(const std::shared_ptr<Window>& w, const std::string& url, MainLoop& loop) {
  http::Handler handler = Protocol().handlerFor(schemeOf(url));
  base::Result<http::Request> r = http::NewRequest(base::Background(), "GET", url);
  // An unknown scheme or a URL that cannot become a request gets one error report and no file.
  if (!r || !handler) {
    (void)loop.Post([w, url] {
      if (w) downloadFinished(*w, url, "", base::Errorf("velk: cannot download {}", url));
    });
    return;
  }
  // The request's remote address names the window by its ID, or 0 without one.
  r->RemoteAddr = "velk:" + std::to_string(w ? w->ID() : 0);
  DownloadWriter writer(w, url, loop);
  // An exception becomes the download's error; when it comes after the header, end() unlinks the
  // partly written file.
  try {
    handler(writer, *r);
  } catch (const std::exception& e) {
    base::Logf("velk: panic downloading {}: {}", url, e.what());
    writer.fail(base::Errorf("velk: downloading {}: {}", url, e.what()));
  } catch (...) {
    base::Logf("velk: panic downloading {}", url);
    writer.fail(base::Errorf("velk: downloading {}: unknown exception", url));
  }
  writer.WriteHeader(200);
  writer.end();
}

}  // namespace velk
