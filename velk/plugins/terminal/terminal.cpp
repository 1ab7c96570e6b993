/*
 * Runs one terminal session from creation to teardown: New builds the emulator and render state,
 * then either runs a given connection at once or parks the launch options until the first resize
 * or a timer starts the child. Once started, a reader thread feeds source bytes through
 * session::write into the emulator, whose effects queue events in `pending` under the session
 * lock; write then fires those events outside the lock, while a writer thread drains inputQueue
 * into the source. finish and closeSrc do their work once, however many threads reach them, and
 * Terminal::Close tears down the source, child, queue and emulator.
 */
#include "velk/plugins/terminal/terminal.h"

#include <algorithm>
#include <cstdlib>
#include <thread>

#include "base/file.h"
#include "base/filepath.h"
#include "base/process.h"
#include "velk/plugins/terminal/load.h"
#include "velk/plugins/terminal/session.h"

// Read in New to copy the program's whole environment for the child.
extern char** environ;

namespace velk::terminal {
namespace {

using namespace std::chrono_literals;

constexpr size_t kReadSize = 65536;
constexpr int64_t kDefaultScrollback = 10485760;
constexpr vt::Mode kGraphemeClustering = 2027;
// How long a session waits for its first size before it starts the child.
constexpr auto kStartAfter = 500ms;
// How long after the child's exit the master stays open for other holders.
constexpr auto kMasterGrace = 100ms;
// How long a closed session's child has to end before it is killed.
constexpr auto kKillAfter = 2s;

// The child's pseudo-terminal as the session's source.
class ptySource final : public Conn {
 public:
  // Adapts the child's pseudo-terminal to Conn, so the reader, the writer and closeSrc treat a
  // child and a given connection alike.
  explicit ptySource(std::shared_ptr<pty::PTY> p) : p_(std::move(p)) {}
  pty::IO Read(std::span<char> buf) override { return p_->Read(buf); }
  pty::IO Write(std::string_view data) override { return p_->Write(data); }
  base::Error Close() override { return p_->Close(); }

 private:
  std::shared_ptr<pty::PTY> p_;
};

// An unset variable reads as empty, so callers test with empty().
std::string envOr(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

// Sets name=value (or a bare name): the first entry of that name is
// replaced, else the entry is appended.
void setEntry(std::vector<std::string>& env, const std::string& entry) {
  // The key is everything before the first '=', or the whole entry when there is none; only
  // entries spelled `key=` match, so a bare existing "PATH" is not replaced and the new entry is
  // appended.
  std::string key = entry.substr(0, entry.find('='));
  for (std::string& e : env) {
    if (e.starts_with(key + "=")) {
      e = entry;
      return;
    }
  }
  env.push_back(entry);
}

std::string processValue(const std::vector<std::string>& env, std::string_view name) {
  for (const std::string& e : env) {
    // The '=' must follow the name at once, so looking up "LANG" skips "LANGUAGE=..."; a missing
    // variable and an empty value both give an empty string.
    if (e.size() > name.size() && e.starts_with(name) && e[name.size()] == '=') return e.substr(name.size() + 1);
  }
  return {};
}

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

std::string unescapePath(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    // Only a '%' followed by two hex digits is decoded: "a%2Fb" gives "a/b", while "50%" or "%zz"
    // are copied unchanged.
    if (s[i] == '%' && i + 2 < s.size() && hexDigit(s[i + 1]) >= 0 && hexDigit(s[i + 2]) >= 0) {
      out += static_cast<char>(hexDigit(s[i + 1]) * 16 + hexDigit(s[i + 2]));
      i += 2;
    } else {
      out += s[i];
    }
  }
  return out;
}

// The library's cursor shape for the option's.
vt::CursorStyle cursorShape(CursorStyle c) {
  switch (c) {
    case 1: return 0;  // bar
    case 2: return 2;  // underline
    default: return 1;  // block
  }
}

// The program and argument vector of a command, or the login shell.
base::Result<std::pair<std::string, std::vector<std::string>>> resolveCommand(const Options& o) {
  if (!o.Command.empty()) {
    // A command not found on the search path fails New here, before anything is started.
    std::string path = BASE_TRY(base::LookPath(o.Command[0]));
    return std::pair{path, o.Command};
  }
  std::string shell = envOr("SHELL");
  // Used when SHELL is unset or empty.
  if (shell.empty()) shell = "/bin/zsh";
  // The argument vector holds only argv[0]: the shell's base name with a leading '-', so
  // "/bin/bash" gives "-bash", the login-shell convention.
  return std::pair{shell, std::vector<std::string>{"-" + base::filepath::Base(shell)}};
}

}  // namespace

// ---- input queue -----------------------------------------------------------

void inputQueue::pushDone(std::string p, std::function<void()> done) {
  {
    std::lock_guard lock(mu_);
    // After close, pushes are discarded and their `done` never runs.
    if (closed_) return;
    queue_.push_back({std::move(p), std::move(done)});
  }
  cond_.notify_one();
}

void inputQueue::close() {
  {
    std::lock_guard lock(mu_);
    closed_ = true;
    // Items still queued are dropped along with their `done` callbacks.
    queue_.clear();
  }
  cond_.notify_all();
}

void inputQueue::run(Conn& w) {
  for (;;) {
    queued item;
    {
      std::unique_lock lock(mu_);
      cond_.wait(lock, [&] { return closed_ || !queue_.empty(); });
      if (closed_) return;
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    // An empty payload writes nothing but still runs its `done`, after everything queued before
    // it.
    if (!item.p.empty()) {
      // A failed write closes the queue, so later pushes are dropped and their `done` never runs.
      if (w.Write(item.p).Err) {
        close();
        return;
      }
    }
    if (item.done) item.done();
  }
}

// Without atomic shared_ptr support the pointer is swapped under mu_; either way call() works on a
// copy, so the hook it runs stays alive even if store replaces it meanwhile.
void drawHook::store(Fn f) {
#if defined(__cpp_lib_atomic_shared_ptr)
  fn_.store(std::move(f));
#else
  std::lock_guard lock(mu_);
  fn_ = std::move(f);
#endif
}

drawHook::Fn drawHook::load() const {
#if defined(__cpp_lib_atomic_shared_ptr)
  return fn_.load();
#else
  std::lock_guard lock(mu_);
  return fn_;
#endif
}

// ---- pure helpers ----------------------------------------------------------

std::string fileURLPath(std::string_view s) {
  if (!s.starts_with("file://")) return std::string(s);
  std::string_view rest = s.substr(7);
  if (size_t slash = rest.find('/'); slash != std::string_view::npos) rest = rest.substr(slash);
  return unescapePath(rest);
}

std::vector<std::string> environment(std::vector<std::string> process, const std::vector<std::string>& extra) {
  // The locale test looks only at the inherited environment; a LANG in `extra` is applied
  // afterwards and overrides the default.
  const bool no_locale = processValue(process, "LANG").empty() && processValue(process, "LC_ALL").empty() &&
                         processValue(process, "LC_CTYPE").empty();
  setEntry(process, "TERM=xterm-256color");
  setEntry(process, "COLORTERM=truecolor");
  if (no_locale) setEntry(process, "LANG=en_US.UTF-8");
  for (const std::string& e : extra) setEntry(process, e);
  return process;
}

// ---- the session -------------------------------------------------------------

vt::Effects session::effects() {
  // The emulator runs these callbacks inside term->Write under mu, so they touch the mu fields
  // without locking and leave program callbacks to write.
  vt::Effects e;
  e.WritePTY = [this](std::string_view b) {
    // While a read of the offered paste is being answered, this one write goes to sendReply
    // instead of the queue, and the flag is cleared.
    if (std::exchange(replying, false)) return sendReply(b);
    in.pushDone(std::string(b));
  };
  e.ClipboardRead = [this](const vt::ClipboardRead& r) { return clipboardRead(r); };
  e.Bell = [this] { pending.bells++; };
  e.TitleChanged = [this] { pending.title = true; };
  e.RenderHold = [this](bool on) { renderHold(on); };
  e.Clipboard = [this](std::string_view text, bool primary) {
    // Refused writes (primary selection, or NoClipboardWrite) report false to the emulator;
    // accepted text waits in clipOut and a redraw is requested.
    if (primary || opts.NoClipboardWrite) return false;
    clipOut.emplace_back(text);
    draw.call();
    return true;
  };
  e.Size = [this] { return vt::SizeReport{size.cols, size.rows, size.cellW, size.cellH}; };
  e.Dark = [this] {
    if (!curTheme) return true;
    const ui::Color& bg = curTheme->Background;
    // The weights sum to 1000, so black gives 0 and reads as dark, while white gives 255000 and
    // reads as light; with no theme the answer is dark.
    return 299 * int(bg.R) + 587 * int(bg.G) + 114 * int(bg.B) < 128000;
  };
  e.Notify = [this](std::string_view title, std::string_view body) {
    pending.notify.emplace_back(std::string(title), std::string(body));
  };
  return e;
}

void session::write(std::string_view bytes) {
  // Events are taken out under mu and delivered after it is released, so program callbacks never
  // run under the session lock.
  events ev;
  std::string title;
  {
    std::lock_guard lock(mu);
    // Once Close has reset term, nothing is fed and no events fire, but the redraw below still
    // runs.
    if (term) {
      term->Write(bytes);
      ev = std::exchange(pending, {});
      if (ev.title) title = term->Title();
    }
  }
  if (ev.title && opts.OnTitle) opts.OnTitle(title);
  if (opts.OnBell) {
    for (int i = 0; i < ev.bells; ++i) opts.OnBell();
  }
  if (opts.OnNotify) {
    for (const auto& [t, b] : ev.notify) opts.OnNotify(t, b);
  }
  draw.call();
}

void session::start(std::optional<pty::Options> l) {
  // Empty when a resize took the launch before the timer did; there is then nothing to start.
  if (!l) return;
  gridSize at;
  {
    std::lock_guard lock(mu);
    at = size;
  }
  // The child starts at the grid known now; the pixel size is cells times cell size, so 80 × 24
  // with 8 × 16 cells gives 640 × 384.
  l->Cols = at.cols;
  l->Rows = at.rows;
  l->Width = at.cols * at.cellW;
  l->Height = at.rows * at.cellH;
  base::Result<std::unique_ptr<pty::PTY>> started = pty::PTY::Start(*l);
  if (!started) {
    // A start failure is shown in red in the emulator, the exit code becomes -1, and the session
    // finishes without a source.
    write("\x1b[31m" + started.error().Text() + "\x1b[0m");
    code = -1;
    finish();
    return;
  }
  std::shared_ptr<pty::PTY> p = std::move(*started);
  auto self = shared_from_this();
  // The watcher records the exit code and raises childExited, then gives the session kMasterGrace
  // to end by itself; if it has not, it closes the source through closeSrc.
  auto watcher = [self, p] {
    self->code = p->Wait().Code;
    self->childExited.Raise();
    if (!self->done.WaitFor(kMasterGrace)) {
      std::shared_ptr<Conn> s;
      {
        std::lock_guard lock(self->mu);
        s = self->src;
      }
      if (s) (void)self->closeSrc(s);
    }
  };
  {
    std::unique_lock lock(mu);
    // Close ran while the child was starting and found neither source nor launch, so this thread
    // must end the child itself.
    if (closed) {
      lock.unlock();
      // Closed while it started: the child gets its hang-up, and the kill
      // after the grace every closed session's child gets.
      (void)p->Close();
      std::thread(watcher).detach();
      std::thread([self, p] {
        if (!self->childExited.WaitFor(kKillAfter)) (void)p->Kill();
      }).detach();
      finish();
      return;
    }
    proc = p;
    src = std::make_shared<ptySource>(p);
    // A resize that arrived while the child was starting is passed on here.
    if (!(size == at)) (void)p->Resize(size.cols, size.rows, size.cols * size.cellW, size.rows * size.cellH);
  }
  std::thread(watcher).detach();
  run();
}

void session::run() {
  auto self = shared_from_this();
  std::shared_ptr<Conn> s;
  {
    std::lock_guard lock(mu);
    s = src;
  }
  // Both threads are detached and hold the session alive; the writer also keeps its own reference
  // to the source.
  std::thread([self] { self->read(); }).detach();
  std::thread([self, s] { self->in.run(*s); }).detach();
}

void session::read() {
  std::shared_ptr<Conn> s;
  {
    std::lock_guard lock(mu);
    s = src;
  }
  std::vector<char> buf(kReadSize);
  for (;;) {
    // Bytes that arrive together with an error are fed before the loop stops.
    pty::IO r = s->Read(buf);
    if (r.N > 0) write(std::string_view(buf.data(), r.N));
    if (r.Err) break;
  }
  ended();
}

void session::ended() {
  std::shared_ptr<Conn> s;
  std::shared_ptr<pty::PTY> p;
  {
    std::lock_guard lock(mu);
    s = src;
    p = proc;
  }
  (void)closeSrc(s);
  // The status line below needs the child's exit code, so this waits for it.
  if (p) code = p->Wait().Code;
  {
    std::lock_guard lock(mu);
    if (term && !closed) {
      std::string msg;
      if (opts.Conn) {
        msg = "[Disconnected]";
      } else if (code == 0) {
        msg = "[Process exited]";
      } else {
        msg = fmt::format("[Process exited with code {}]", code.load());
      }
      // Starts a new line only when the cursor is not at column 0.
      std::string line = term->Cursor().first != 0 ? "\r\n" : "";
      term->Write(line + "\x1b[0;2m" + msg + "\x1b[0m");
      // Events raised by the status line itself are discarded.
      pending = {};
    }
  }
  finish();
}

void session::finish() {
  // Only the first caller goes on, so OnExit fires once whether the reader, start or Close gets
  // here first.
  if (finished.exchange(true)) return;
  done.Raise();
  in.close();
  if (opts.OnExit) opts.OnExit(static_cast<int>(code.load()));
  draw.call();
}

base::Error session::closeSrc(const std::shared_ptr<Conn>& s) {
  // Only the first call closes anything; later calls, whatever `s` they pass, get that first
  // result back.
  std::call_once(srcOnce, [&] { srcErr = s->Close(); });
  return srcErr;
}

void session::resize(int cols, int rows, int cell_w, int cell_h) {
  if (!term) return;
  std::optional<pty::Options> l;
  // The first resize takes the pending launch and raises the timer, so the timer thread and a
  // resize never both start the child.
  if (launch) {
    l = std::move(launch);
    launch.reset();
    if (timer) timer->Raise();
  }
  auto startLater = [&] {
    // start takes mu itself, so it runs on a new thread rather than under the lock held here.
    if (l) std::thread([self = shared_from_this(), l] { self->start(l); }).detach();
  };
  gridSize g{cols, rows, cell_w, cell_h};
  // An unchanged size still starts the child.
  if (g == size) {
    startLater();
    return;
  }
  size = g;
  (void)term->Resize(cols, rows, cell_w, cell_h);
  if (proc) {
    (void)proc->Resize(cols, rows, cols * cell_w, rows * cell_h);
  } else if (src && dynamic_cast<ResizableConn*>(src.get()) && !opts.ResizeByConn) {
    // A resizable connection gets the size from a worker, unless it decides the grid itself.
    resizeConn(src, g);
  }
  startLater();
}

void session::viewResize(int cols, int rows, int cell_w, int cell_h) {
  if (!opts.ResizeByConn || !src || !dynamic_cast<ResizableConn*>(src.get())) {
    resize(cols, rows, cell_w, cell_h);
    return;
  }
  if (!term) return;
  // Only the cell size is applied here; columns and rows stay as they are until the connection
  // resizes.
  if (cell_w != size.cellW || cell_h != size.cellH) {
    size.cellW = cell_w;
    size.cellH = cell_h;
    (void)term->Resize(size.cols, size.rows, cell_w, cell_h);
  }
  // `asked` keeps a repeated wish from reaching the connection again.
  if (cols != asked.cols || rows != asked.rows) {
    asked = {cols, rows, cell_w, cell_h};
    resizeConn(src, asked);
  }
}

// Coalesces resizes: only the newest size is kept, and a single worker applies sizes until the
// newest equals the last one applied. A then B during A's resize applies A, then B, then stops.
void session::resizeConn(std::shared_ptr<Conn> c, gridSize g) {
  {
    std::lock_guard lock(connMu);
    connSize = g;
    if (connBusy) return;
    connBusy = true;
  }
  std::thread([self = shared_from_this(), c] {
    auto* rc = dynamic_cast<ResizableConn*>(c.get());
    gridSize last;
    for (;;) {
      gridSize want;
      {
        std::lock_guard lock(self->connMu);
        want = self->connSize;
        if (want == last) {
          self->connBusy = false;
          return;
        }
      }
      (void)rc->Resize(want.cols, want.rows);
      last = want;
    }
  }).detach();
}

void session::renderHold(bool on) {
  std::lock_guard lock(rmu);
  // Starting a hold snapshots the emulator into the render state and stamps the time; this is
  // reached from an effect under mu, so rmu is taken after mu.
  if (on && rs && term) {
    (void)rs->Update(*term);
    heldSince = sessionClock()->Now();
  }
  held = on;
}

void session::zoom(int steps, bool reset) {
  {
    std::lock_guard lock(mu);
    if (reset) {
      fontSize = 0;
    } else if (steps != 0) {
      // fontSize 0 means the configured size: from 13 points, +2 gives 15 and -20 gives 1, the
      // floor.
      float current = fontSize > 0 ? fontSize : opts.Font.key(1).size;
      fontSize = std::max(1.0f, current + static_cast<float>(steps));
    }
  }
  draw.call();
}

// ---- Terminal ----------------------------------------------------------------

base::Result<std::shared_ptr<Terminal>> New(Options o) {
  BASE_RETURN_IF_ERROR(Load());
  auto s = std::make_shared<session>();
  // Keybinds are built before `o` is moved into the session.
  s->binds = keybinds(o.Keybinds, o.NoDefaultKeybinds);
  s->opts = std::move(o);
  const Options& opts = s->opts;
  s->term = BASE_TRY(vt::NewTerminal(80, 24, s->effects()));
  s->term->SetTerminfoName("xterm-256color");
  s->term->SetModeDefault(kGraphemeClustering, true);
  // Scrollback 0 becomes the default, and a negative value becomes 0.
  s->term->SetScrollback(opts.Scrollback == 0 ? kDefaultScrollback : std::max<int64_t>(opts.Scrollback, 0));
  s->term->SetDefaultCursor(cursorShape(opts.Cursor), !opts.NoBlink);
  base::Result<vt::RenderState> rs = vt::NewRenderState();
  if (!rs) {
    s->term->Free();
    return std::unexpected(rs.error());
  }
  s->rs = std::move(*rs);
  std::shared_ptr<Terminal> t(new Terminal(s));

  // A given connection runs at once; no child, launch or timer is involved.
  if (opts.Conn) {
    s->src = opts.Conn;
    s->run();
    return t;
  }
  base::Result<std::pair<std::string, std::vector<std::string>>> cmd = resolveCommand(opts);
  if (!cmd) {
    s->rs.reset();
    s->term->Free();
    return std::unexpected(cmd.error());
  }
  std::string dir = opts.Dir.empty() ? envOr("HOME") : opts.Dir;
  std::vector<std::string> process;
  for (char** e = environ; e && *e; ++e) process.emplace_back(*e);
  pty::Options launch{.Path = cmd->first,
                      .Args = cmd->second,
                      .Dir = dir,
                      .Env = environment(std::move(process), opts.Env)};
  // The timer thread waits on this signal; whoever takes the launch first (a resize or Close)
  // raises it.
  auto stop = std::make_shared<Signal>();
  {
    std::lock_guard lock(s->mu);
    s->launch = std::move(launch);
    s->timer = stop;
  }
  std::thread([s, stop] {
    if (stop->WaitFor(kStartAfter)) return;
    std::optional<pty::Options> l;
    {
      std::lock_guard lock(s->mu);
      // May be empty if a resize took the launch between the wait and the lock; start then
      // returns.
      l = std::move(s->launch);
      s->launch.reset();
    }
    s->start(std::move(l));
  }).detach();
  return t;
}

Terminal::~Terminal() = default;

const Signal& Terminal::Done() const { return s_->done; }
int64_t Terminal::ExitCode() const { return s_->code.load(); }

std::string Terminal::Title() const {
  std::lock_guard lock(s_->mu);
  return s_->term ? s_->term->Title() : std::string();
}

std::string Terminal::Dir() const {
  std::string pwd;
  {
    std::lock_guard lock(s_->mu);
    if (s_->term) pwd = s_->term->Pwd();
  }
  return fileURLPath(pwd);
}

void Terminal::SetFont(terminal::Font f) {
  {
    std::lock_guard lock(s_->mu);
    s_->opts.Font = std::move(f);
    // A new font drops any zoom.
    s_->fontSize = 0;
  }
  s_->draw.call();
}

void Terminal::SetTheme(std::shared_ptr<Theme> light, std::shared_ptr<Theme> dark) {
  {
    std::lock_guard lock(s_->mu);
    s_->opts.Theme = std::move(light);
    s_->opts.DarkTheme = std::move(dark);
  }
  s_->draw.call();
}

void Terminal::SetCopyOnSelect(CopyOnSelect c) {
  std::lock_guard lock(s_->mu);
  s_->opts.CopyOnSelect = c;
}

std::pair<int, int> Terminal::Size() const {
  std::lock_guard lock(s_->mu);
  return {s_->size.cols, s_->size.rows};
}

std::string Terminal::Text() const {
  std::lock_guard lock(s_->mu);
  return s_->term ? s_->term->Text() : std::string();
}

std::optional<std::string> Terminal::Snapshot() const {
  std::lock_guard lock(s_->mu);
  if (!s_->term) return std::nullopt;
  return s_->term->VT();
}

void Terminal::Resize(int cols, int rows) {
  std::lock_guard lock(s_->mu);
  // Zero or negative counts become 1; the current cell size is kept.
  s_->resize(std::max(cols, 1), std::max(rows, 1), s_->size.cellW, s_->size.cellH);
}

void Terminal::Send(std::string_view bytes) {
  if (bytes.empty()) return;
  s_->in.pushDone(std::string(bytes));
}

void Terminal::Feed(std::string_view bytes) { s_->write(bytes); }

void Terminal::ClearScrollback() { s_->write("\x1b[3J"); }

bool Terminal::ClearScreen() {
  {
    std::lock_guard lock(s_->mu);
    if (!s_->term || s_->term->AltScreen()) return false;
    s_->term->SetSelection(nullptr);
    s_->term->ScrollToBottom();
    auto [x, y] = s_->term->Cursor();
    if (y == 0) {
      s_->term->Write("\x1b[3J");
    } else {
      // Erases the scrollback, deletes the y lines above the cursor so its line becomes the top
      // one, and returns the cursor to row 1 in its column: a cursor at (4, 10) deletes 10 lines
      // and lands at row 1, column 5.
      s_->term->Write(fmt::format("\x1b[3J\x1b[H\x1b[{}M\x1b[1;{}H", y, x + 1));
    }
    // Events raised by these writes are dropped.
    s_->pending = {};
  }
  s_->draw.call();
  return true;
}

base::Error Terminal::Close() {
  session& s = *s_;
  std::shared_ptr<pty::PTY> p;
  std::shared_ptr<Conn> src;
  std::optional<pty::Options> l;
  {
    std::lock_guard lock(s.mu);
    if (s.closed) return {};
    s.closed = true;
    s.clipOut.clear();
    s.clipReads.clear();
    s.clipForward.clear();
    // A paste offer in flight is stopped, and clipboard traffic waiting for the view is dropped.
    if (s.offer) s.offer->stop.Raise();
    s.offer.reset();
    p = s.proc;
    src = s.src;
    l = std::move(s.launch);
    s.launch.reset();
    if (s.timer) s.timer->Raise();
  }
  base::Error result;
  if (src) {
    result = s.closeSrc(src);
  } else if (l) {
    s.code = -1;
    s.finish();
  }
  if (p) {
    // A child that has not exited within kKillAfter is killed; the watcher raises childExited when
    // it does exit.
    std::thread([self = s_, p] {
      if (!self->childExited.WaitFor(kKillAfter)) (void)p->Kill();
    }).detach();
  }
  s.in.close();
  {
    std::lock_guard lock(s.mu);
    // Locks in session-then-render order; with term gone, later resizes and writes do nothing and
    // queries return empty.
    std::lock_guard render(s.rmu);
    s.rs.reset();
    s.term.reset();
  }
  s.draw.call();
  return result;
}

}  // namespace velk::terminal
