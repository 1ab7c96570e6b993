// The record of one terminal session (package-private): what the session's
// threads, the view and the mirror share. Fields marked "mu" are guarded by
// the session lock, "rmu" by the render lock.
#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "velk/plugins/terminal/internal/vt/render_state.h"
#include "velk/plugins/terminal/internal/vt/vt.h"
#include "velk/plugins/terminal/paste.h"
#include "velk/plugins/terminal/terminal.h"

namespace velk::terminal {

struct gridSize {
  int cols = 0, rows = 0, cellW = 0, cellH = 0;
  friend bool operator==(const gridSize&, const gridSize&) = default;
};

struct events {
  bool title = false;
  int bells = 0;
  std::vector<std::pair<std::string, std::string>> notify;
};

// Ordered writes to the source from any thread, drained by one writer.
class inputQueue {
 public:
  // Queues `p`, then `done` once it (and everything before it) was written;
  // dropped silently once the queue is closed.
  void pushDone(std::string p, std::function<void()> done = {});
  // Drops what is queued and stops the writer.
  void close();
  // The writer loop: writes items in order until the queue closes or a write fails.
  void run(Conn& w);

 private:
  struct queued {
    std::string p;
    std::function<void()> done;
  };
  std::mutex mu_;
  std::condition_variable cond_;
  std::deque<queued> queue_;
  bool closed_ = false;
};

// The redraw hook, published atomically.
class drawHook {
 public:
  using Fn = std::shared_ptr<const std::function<void()>>;
  void store(Fn f);
  Fn load() const;
  void call() const {
    if (Fn f = load(); f && *f) (*f)();
  }

 private:
#if defined(__cpp_lib_atomic_shared_ptr)
  std::atomic<Fn> fn_;
#else
  mutable std::mutex mu_;
  Fn fn_;
#endif
};

struct view;

struct session : std::enable_shared_from_this<session> {
  Options opts;                                   // mu
  inputQueue in;
  mutable std::mutex mu;
  std::unique_ptr<vt::Terminal> term;             // mu
  gridSize size{80, 24, 8, 16};                   // mu
  gridSize asked;                                 // mu
  events pending;                                 // mu
  bool closed = false;                            // mu
  std::vector<std::string> clipOut;               // mu
  std::vector<bool> clipForward;                  // mu: reads for a mirror's receiver (true: primary)
  std::vector<std::shared_ptr<clipboardRequest>> clipReads;  // mu: reads for the view
  std::shared_ptr<pasteOffer> offer;              // mu
  bool replying = false;                          // mu: the next bytes written answer a read of the offer
  std::vector<Keybind> binds;
  float fontSize = 0;                             // mu
  std::shared_ptr<Conn> src;                      // mu
  std::shared_ptr<pty::PTY> proc;                 // mu
  std::optional<pty::Options> launch;             // mu
  std::shared_ptr<Signal> timer;                  // mu: raising it stops the start timer
  std::once_flag srcOnce;
  base::Error srcErr;
  std::mutex connMu;
  gridSize connSize;                              // connMu
  bool connBusy = false;                          // connMu
  std::mutex rmu;
  std::optional<vt::RenderState> rs;              // rmu
  bool held = false;                              // rmu
  std::chrono::steady_clock::time_point heldSince;  // rmu
  drawHook draw;
  Signal done;
  std::atomic<bool> finished{false};
  std::atomic<int64_t> code{0};
  std::shared_ptr<Theme> curTheme;                // mu
  Signal childExited;                             // raised once the child was reaped
  std::shared_ptr<terminal::view> v;              // UI thread: made by the first View

  // Feeds the emulator and fires the events it produced, outside mu.
  void write(std::string_view bytes);
  // Resizes the grid, the emulator and the source. mu held.
  void resize(int cols, int rows, int cell_w, int cell_h);
  // The view's wish for the grid. mu held.
  void viewResize(int cols, int rows, int cell_w, int cell_h);
  // A zoom step of the font, or back to the configured size.
  void zoom(int steps, bool reset);

  void start(std::optional<pty::Options> launch_rec);
  void run();
  void read();
  void ended();
  void finish();
  base::Error closeSrc(const std::shared_ptr<Conn>& s);
  void resizeConn(std::shared_ptr<Conn> c, gridSize g);
  void renderHold(bool on);
  vt::Effects effects();

  // Pastes (paste.cpp). `formats`: the clipboard's, none for the payload's own.
  void pasteData(const transfer::Data& d, std::optional<std::vector<std::string>> formats);
  // Whether the program takes paste events (mode 5522).
  bool readsClipboard();
  // The emulator's clipboard-read callback (reader thread, mu held).
  std::pair<vt::ClipboardReply, vt::ClipboardAnswer> clipboardRead(const vt::ClipboardRead& r);
  // Writes the answer of a read of the offered paste, in pieces, with reports.
  void sendReply(std::string_view bytes);
  void report(PasteStatus st, int64_t sent, int64_t total);
};

}  // namespace velk::terminal
