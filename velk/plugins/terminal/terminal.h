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
};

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
