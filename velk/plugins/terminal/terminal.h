// A terminal session: a libghostty-vt emulator fed by one byte source (a
// child on a pseudo-terminal running a command or the login shell, or a
// connection the program gives), with ordered input to that source, events
// for the program and the state the terminal view paints.
//
//   auto t = terminal::New({.Command = {"htop"}, .OnExit = [](int code) { ... }});
//   if (!t) return t.error();
//   (*t)->Send("q");
//   (*t)->Close();
//
// The child starts at the first resize (the view's first paint) or after
// 500 ms. Threads of a session: the reader (the emulator parses and runs its
// effects there, under the session lock), the writer draining the input
// queue, the start timer, the start thread a resize makes, the child's
// watcher, the kill thread after Close and a connection resize worker. Locks:
// the session lock before the render lock; the callback registry's after the
// session lock; the connection, input-queue and load locks are leaves.
// Program callbacks never run under the session lock.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "velk/plugins/terminal/clock.h"
#include "velk/transfer/transfer.h"
#include "velk/plugins/terminal/internal/pty/pty.h"
#include "velk/plugins/terminal/keys.h"
#include "velk/plugins/terminal/theme.h"

namespace velk::terminal {

// A byte stream the session reads from and writes to instead of a child.
class Conn {
 public:
  virtual ~Conn() = default;
  // Bytes read; an error (base::ErrEOF at the end) once the stream is over.
  virtual pty::IO Read(std::span<char> buf) = 0;
  // Writes all of `data` unless an error stops it.
  virtual pty::IO Write(std::string_view data) = 0;
  virtual base::Error Close() = 0;
};

// A connection that takes a grid size (a remote terminal, say).
class ResizableConn : public Conn {
 public:
  virtual base::Error Resize(int cols, int rows) = 0;
};

// 0 block, 1 bar, 2 underline; any other value is a block.
using CursorStyle = int;

// Space around the cell grid in points; (0, 0) means 6 × 4, negative values none.
struct Padding {
  float X = 0, Y = 0;
};
// How the padding is coloured: the element's background only, edge cell
// backgrounds of full-width coloured rows (and every row of the alternate
// screen), or edge cell backgrounds of every row.
using PaddingColor = int;
inline constexpr PaddingColor PaddingPlain = 0, PaddingExtend = 1, PaddingExtendAll = 2;

// Where a paste stands (OnPasteStatus).
using PasteStatus = int;
inline constexpr PasteStatus PasteOffered = 0,  // the program was told a paste waits
    PasteSending = 1,                            // the program's read of it is being answered
    PasteDone = 2,                               // the last piece of that answer was written
    PasteUnclaimed = 3,                          // 5 s after the offer the program had not read it
    PasteUnsupported = 4;  // no text to paste, and the program takes no bracketed paste

struct PasteProgress {
  PasteStatus Status = PasteOffered;
  int64_t Sent = 0, Total = 0;  // bytes written so far, bytes to write
};

// How the program's reads of the clipboard are answered; other values deny.
using ClipboardAccess = int;
inline constexpr ClipboardAccess ClipboardDeny = 0,  // at once, with nothing
    ClipboardAllow = 1,                               // with the clipboard, at the view's next pass
    ClipboardAsk = 2,      // after OnClipboardRequest or the view's dialog decides
    ClipboardForward = 3;  // passed on through a mirror to its receiver

struct clipboardRequest;

// A program's clipboard read waiting for the application's decision. Allow
// and Deny may be called from any thread; the first answer wins.
struct ClipboardRequest {
  std::vector<std::string> Mimes;  // the requested MIME types
  bool List = false;               // the program also asks which types there are
  bool Primary = false;            // the primary selection rather than the clipboard
  std::string Text;                // the clipboard's plain text, for showing
  std::shared_ptr<clipboardRequest> req;

  void Allow() const;
  void Deny() const;
};

// How to make a session; zero fields are the defaults.
struct Options {
  std::vector<std::string> Command;  // program and arguments; empty: the login shell
  std::string Dir;                   // the child's folder; empty: the home folder
  std::vector<std::string> Env;      // "NAME=value" over the default environment, in order
  std::shared_ptr<terminal::Conn> Conn;  // read and written instead of a child
  bool ResizeByConn = false;         // a resizable Conn decides the grid
  terminal::Font Font;
  std::shared_ptr<terminal::Theme> Theme;  // none: the built-in of the appearance
  std::shared_ptr<terminal::Theme> DarkTheme;  // none: Theme, else the built-in dark
  CursorStyle Cursor = 0;
  bool NoBlink = false;
  int64_t Scrollback = 0;            // 0: 10485760; negative: none
  bool OptionAsAlt = false;
  terminal::CopyOnSelect CopyOnSelect = CopyOnSelectOff;
  std::vector<Keybind> Keybinds;
  bool NoDefaultKeybinds = false;
  RightClickAction RightClick = RightClickMenu;
  bool NoClipboardWrite = false;     // refuse the child's clipboard writes
  bool Transparent = false;
  terminal::Padding Padding;
  terminal::PaddingColor PaddingColor = PaddingPlain;

  std::function<void(const std::string&)> OnTitle;
  std::function<void(int)> OnExit;
  std::function<void()> OnBell;
  std::function<void(const std::string& title, const std::string& body)> OnNotify;
  std::function<void(const std::string&, CopySource)> OnCopy;
  std::function<bool(const std::string&)> OpenLink;
  std::function<bool(ui::Modifiers, ui::Key)> OnKey;
  std::function<bool(int)> OnScroll;
  std::function<bool(Zoom)> OnZoom;
  std::function<bool(terminal::Clear)> OnClear;
  ClipboardAccess ClipboardRead = ClipboardDeny;
  std::function<bool(const transfer::Data&)> OnPaste;           // true: the program pasted it
  std::function<void(PasteProgress)> OnPasteStatus;              // writer or timer thread
  std::function<void(ClipboardRequest)> OnClipboardRequest;      // UI thread
};

class Mirror;

struct session;

class Terminal {
 public:
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Raised once the session has ended.
  const Signal& Done() const;
  // The exit code: 0 until known, -1 when the child never ran.
  int64_t ExitCode() const;
  std::string Title() const;
  // The working folder the child reported, as a path; empty when unknown.
  std::string Dir() const;
  void SetFont(terminal::Font f);
  void SetTheme(std::shared_ptr<Theme> light, std::shared_ptr<Theme> dark);
  void SetCopyOnSelect(CopyOnSelect c);
  std::pair<int, int> Size() const;  // columns, rows
  // The contents as plain text; empty once closed.
  std::string Text() const;
  // The contents as VT sequences; none once closed.
  std::optional<std::string> Snapshot() const;
  // Resizes the grid keeping the cell size; values below 1 become 1.
  void Resize(int cols, int rows);
  // Queues bytes for the source, as if typed.
  void Send(std::string_view bytes);
  // Gives bytes to the emulator as if the source had produced them.
  void Feed(std::string_view bytes);
  // Erases the scrollback and makes the cursor's line the top one; false on
  // the alternate screen or once closed.
  bool ClearScreen();
  void ClearScrollback();
  // Closes the source (a child gets its hang-up and is killed 2 s later if it
  // has not ended); a second call does nothing.
  base::Error Close();

  // Pastes a text (nothing for an empty one) or a payload as the user's
  // paste would: text, a bracketed paste, or an offer to a program that
  // takes paste events. Any thread.
  void Paste(std::string_view text);
  void PasteData(const transfer::Data& d);
  // A mirror replaying this session into another terminal.
  base::Result<std::unique_ptr<terminal::Mirror>> NewMirror();
  // The scrollback and the screen up to the cursor's line as VT bytes; none
  // on the alternate screen, once closed, or when nothing is written.
  std::optional<std::string> History() const;

  // The session's record, for the view and the package's other parts.
  session& state() const { return *s_; }

 private:
  friend base::Result<std::shared_ptr<Terminal>> New(Options o);
  explicit Terminal(std::shared_ptr<session> s) : s_(std::move(s)) {}
  std::shared_ptr<session> s_;
};

// Loads libghostty-vt (Load) and makes a session; a command that cannot be
// found fails here, a child that cannot start shows its error in red.
base::Result<std::shared_ptr<Terminal>> New(Options o);

// A file URL's path ("file://host/a%20b" gives "/a b"); other text unchanged.
std::string fileURLPath(std::string_view s);
// The child's environment: `process` with TERM, COLORTERM, LANG (when no
// locale variable is set) and then `extra` applied.
std::vector<std::string> environment(std::vector<std::string> process, const std::vector<std::string>& extra);

}  // namespace velk::terminal
