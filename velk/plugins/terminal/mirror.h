// A mirror of a terminal session: its screen, scrollback, modes, title,
// clipboard traffic and cursor re-encoded frame by frame as VT bytes, so that
// a second terminal fed with the frames shows the same thing.
//
//   auto m = t->NewMirror();
//   if (!m) return m.error();
//   auto [bytes, held] = (*m)->Frame();  // held: ask again a little later
//
// Every operation takes the session's lock for its whole duration.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "velk/plugins/terminal/internal/vt/vt.h"

namespace velk::vt {
struct Cursor;
class RenderState;
}

namespace velk::terminal {

struct session;
struct line;
class reader;

class Mirror {
 public:
  explicit Mirror(std::shared_ptr<session> s);
  ~Mirror();
  Mirror(const Mirror&) = delete;
  Mirror& operator=(const Mirror&) = delete;

  // The next frame's bytes, and whether the program holds a synchronized
  // update (then no bytes: ask again). No bytes and not held: nothing to send.
  std::pair<std::string, bool> Frame();
  // The next frame rebuilds the receiver (for a new receiver).
  void Reset();
  // No more frames.
  void Close();

 private:
  void frame(std::string& buf);
  void restart(std::string& buf, const std::vector<line>& rows, bool alt, int64_t count);
  void write(std::string& buf, const std::vector<line>& rows);
  void redraw(std::string& buf, const std::vector<line>& rows);
  std::string row(std::string& buf, const line& l, const line* next, bool continues) const;
  void state(std::string& buf, const vt::Cursor& c);

  std::shared_ptr<session> s_;
  // Guarded by the session's lock.
  bool closed_ = false, started_ = false;
  int cols_ = 0, rows_ = 0;
  bool alt_ = false;
  std::vector<vt::RowID> ids_;
  std::vector<std::string> sent_, main_;
  int64_t scrollback_ = 0;
  std::string modes_, cursor_, title_;
  // The screen as last read: rows the library reports unchanged are not read again.
  std::unique_ptr<vt::RenderState> rs_;
  std::unique_ptr<reader> reader_;
  std::vector<line> screen_;
};

}  // namespace velk::terminal
