// Package pty starts one child process on a fresh pseudo-terminal and gives
// the caller the master side as a byte stream that can be read, written,
// resized and closed, and the child's exit code once it has ended:
//
//   auto p = velk::pty::PTY::Start({.Path = "/bin/sh", .Args = {"-sh"}, .Cols = 120, .Rows = 40});
//   if (!p) return p.error();
//   velk::pty::IO r = (*p)->Read(buf);     // the reader thread
//   (*p)->Write("ls\r");                   // the writer thread
//   (*p)->Close();                          // the child gets the hang-up
//   auto [code, err] = (*p)->Wait();
//
// One reader and one writer at a time; Close, Resize and Kill from any thread.
// A blocked Read or Write never holds Close off: Close wakes them and waits
// for calls in flight before it closes the descriptor.
#pragma once

#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace velk::pty {

// A read or write on a closed master.
inline const base::Error ErrClosed = base::Error::New("pty: closed");

// How to start a child.
struct Options {
  std::string Path;               // the program, used as given (no PATH search)
  std::vector<std::string> Args;  // the whole argument vector; empty: {Path}
  std::string Dir;                // working folder; empty: the parent's
  std::optional<std::vector<std::string>> Env;  // "NAME=value"; none: the parent's
  int Cols = 0;                   // grid size in cells; either <= 0: 80 x 24
  int Rows = 0;
  int Width = 0;                  // grid size in pixels, passed on as given
  int Height = 0;
};

// What one Read or Write came to: the bytes moved and the error, which a read
// of no bytes after the child's side has gone (or after Close) reports as
// base::ErrEOF. What the child wrote before a Close and no Read had taken is
// still read after it, then the end.
struct IO {
  size_t N = 0;
  base::Error Err;
};

// The child's end: its exit code (128 + the signal for a killed child, -1 for
// another status) and the error of waiting for it.
struct Exit {
  int Code = 0;
  base::Error Err;
};

class PTY {
 public:
  // Opens a pseudo-terminal, starts the child on it (a new session, the
  // terminal its controlling terminal and standard streams, no other
  // descriptor of the parent) and a waiter thread. On failure nothing is
  // left open.
  static base::Result<std::unique_ptr<PTY>> Start(Options o);

  ~PTY();  // closes the master if still open; the child is not killed
  PTY(const PTY&) = delete;
  PTY& operator=(const PTY&) = delete;

  IO Read(std::span<char> buf);
  // Writes all of `data` unless an error (or Close) stops it.
  IO Write(std::string_view data);
  // Closes the master only; the child then gets the hang-up of its terminal.
  // A second Close reports "bad file descriptor".
  base::Error Close();
  // Sets the window size; each value is clamped to 0..65535.
  base::Error Resize(int cols, int rows, int width, int height);
  int Pid() const;
  // SIGKILL to the child's process group, else to the child. Once the child
  // has been reaped its ID may name another program: nothing is signalled and
  // the answer is "no such process".
  base::Error Kill();
  // Blocks until the child has been reaped.
  Exit Wait();
  // A descriptor that becomes readable once the child has been reaped, for
  // callers that poll several events at once. Valid for the PTY's life.
  int Exited() const;

  struct State;

 private:
  explicit PTY(std::shared_ptr<State> s);
  std::shared_ptr<State> s_;
};

}  // namespace velk::pty
