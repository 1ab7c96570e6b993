// Package vt is the one way into libghostty-vt, the terminal-emulation
// library: it opens the library once per process and checks its C types
// (Load), and wraps its terminal object (Terminal) with the callbacks by which
// the library reaches back (Effects), the deferred clipboard answers, the
// render state (render_state.h), the key, mouse, focus and paste encoders
// (encode.h) and the selection gestures (gesture.h).
//
// Calls on one terminal, and the effects its Write fires, happen under the
// owner's lock; the package's own registry lock is taken after it, never
// before.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"

namespace velk::vt {

// A result code of a library call as an error value ("libghostty-vt: ..."),
// found again with base::As<vt::Result>.
struct Result {
  int32_t Code = 0;
  std::string Error() const;
};
// The error of a result code; success for 0.
base::Error ResultError(int32_t code);

// Loads the library at path once per process. A later call, whatever its
// path, opens nothing and returns the first call's error (none after a
// success).
base::Error Load(std::string_view path);
// Whether a load has succeeded.
bool Loaded();
// The error of using the library before it is loaded.
inline const base::Error ErrNotLoaded = base::Error::New("libghostty-vt is not loaded");

struct RGB {
  uint8_t R = 0, G = 0, B = 0;
  bool operator==(const RGB&) const = default;
};

// A mode as the library numbers it (ANSI modes carry the bit 0x8000).
using Mode = uint16_t;
// 0 bar, 1 block, 2 underline, 3 hollow block.
using CursorStyle = int32_t;

struct Scrollbar {
  uint64_t Total = 0, Offset = 0, Len = 0;
  bool operator==(const Scrollbar&) const = default;
};

// A reference to one cell; opaque outside the library.
struct GridRef {
  size_t size = sizeof(GridRef);
  void* node = nullptr;
  uint16_t x = 0, y = 0;
};

struct Selection {
  size_t size = sizeof(Selection);
  GridRef start, end;
  bool rectangle = false;
};

// Identifies a row across render-state updates.
struct RowID {
  uint64_t Bits[2] = {0, 0};
  bool operator==(const RowID&) const = default;
};

// A clipboard read request as the owner sees it.
struct ClipboardRead {
  std::vector<std::string> Mimes;  // in the order requested
  bool List = false;               // the child asks which types are available
  bool Primary = false;            // the primary selection rather than the clipboard
  bool Granted = false;            // the library says the read is already allowed
  bool CanRemember = false;
};

// A read the user is asked about first, answered later with
// Terminal::AnswerClipboard in the exact form of the request.
class DeferredClipboardRead {
 public:
  // Takes the library's refusal for this request as its own when it has one
  // of the two forms; the bytes are then kept from the child.
  bool setRefusal(std::string_view r);
  // The complete kitty reply for the contents and the available types.
  std::string kittyAnswer(const std::map<std::string, std::string>& contents,
                          const std::vector<std::string>& available) const;

  bool kitty = false;
  std::string prefix, terminator, refusal;
  std::vector<std::string> mimes;
  bool list = false;
  bool primary = false;
  std::string id;
  // Whether a refusal taught this read its form; one that learned none is
  // never answered.
  bool learned = false;
};

struct ClipboardReply {
  std::map<std::string, std::string> Contents;  // MIME type to bytes
  std::vector<std::string> Available;           // MIME types offered
  std::shared_ptr<DeferredClipboardRead> Deferred;
};

// 1 answer now with the reply; 2 answer later through Deferred; anything
// else refuses without a word to the child.
using ClipboardAnswer = int64_t;
inline constexpr ClipboardAnswer kAnswerNow = 1;
inline constexpr ClipboardAnswer kAnswerLater = 2;

struct SizeReport {
  int Columns = 0, Rows = 0, CellWidth = 0, CellHeight = 0;
};

// The owner's answers to the library. Every member may be empty: its
// callback then does nothing, and a question gets no answer.
struct Effects {
  std::function<void(std::string_view)> WritePTY;
  std::function<void()> Bell;
  std::function<void()> TitleChanged;
  std::function<void()> PwdChanged;
  std::function<void(bool)> RenderHold;
  std::function<bool(std::string_view text, bool primary)> Clipboard;
  std::function<std::pair<ClipboardReply, ClipboardAnswer>(const ClipboardRead&)> ClipboardRead;
  std::function<SizeReport()> Size;
  std::function<bool()> Dark;
  std::function<void(std::string_view title, std::string_view body)> Notify;
  std::function<void(int state, int progress)> Progress;
};

// The code points of a viewport row, each with its column.
struct TextRow {
  std::vector<uint32_t> Codepoints;
  std::vector<int> Columns;
};

// One libghostty-vt terminal.
class Terminal {
 public:
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Releases the library object; a second call does nothing.
  void Free();
  // Feeds the child's output; the effects it causes run before it returns.
  void Write(std::string_view bytes);
  base::Error Resize(int columns, int rows, int cell_width, int cell_height);
  void Reset();

  void SetColors(RGB foreground, RGB background, const RGB* cursor, const RGB* palette256);
  void SetScrollback(int64_t limit);
  void SetTerminfoName(std::string_view name);
  void SetDefaultCursor(CursorStyle style, bool blinking);
  void SetMode(Mode mode, bool value);
  void SetModeDefault(Mode mode, bool value);
  void SetResizePullBack(bool on);
  void SetSelection(const Selection* selection);
  // How many times SetSelection was called: a reader of the render state
  // sees by it that selected spans may have moved without a row changing.
  std::uint64_t SelectionChanges() const { return selections_; }

  std::pair<int, int> Size() const;
  std::pair<int, int> Cursor() const;
  std::string Title() const;
  std::string Pwd() const;
  bool GetMode(Mode mode) const;
  bool MouseTracking() const;
  int MouseShape() const;
  bool AltScreen() const;
  vt::Scrollbar Scrollbar() const;
  bool AtBottom() const;
  std::pair<GridRef, bool> CellAt(int column, int row) const;
  TextRow RowText(int row) const;
  std::string Hyperlink(const GridRef& ref) const;
  std::pair<Selection, bool> SelectAll() const;
  std::pair<std::string, bool> SelectionText() const;
  std::string Text() const;
  std::string VT() const;
  bool Compress();
  uint64_t Activity() const;

  void ScrollToTop();
  void ScrollToBottom();
  void ScrollBy(int64_t delta);
  void ScrollToRow(int64_t row);

  // Keyboard state the screen mirror replays.
  uint64_t ScrollbackRows() const;
  uint8_t KittyKeyboardFlags() const;
  bool ModifyOtherKeys() const;

  // Offers a paste to a program that asked for paste events (mode 5522);
  // true when it went as an event and the program will read the data itself.
  bool PasteEvent(const std::vector<std::string>& mimes);
  // Answers a deferred clipboard read once the user has decided.
  void AnswerClipboard(const std::shared_ptr<DeferredClipboardRead>& read, bool granted,
                       const std::map<std::string, std::string>& contents,
                       const std::vector<std::string>& available);

  // The library's handle and the registry id (for the package's own parts).
  void* handle() const { return h_; }
  uintptr_t id() const { return id_; }

 private:
  friend base::Result<std::unique_ptr<Terminal>> NewTerminal(int columns, int rows, Effects effects);
  friend struct Callbacks;
  explicit Terminal(Effects effects) : effects_(std::move(effects)) {}

  void* h_ = nullptr;
  uintptr_t id_ = 0;
  Effects effects_;
  bool silent_ = false;
  std::uint64_t selections_ = 0;
  std::shared_ptr<DeferredClipboardRead> deferred_;
  std::string* reply_ = nullptr;
};

// A new terminal of columns × rows (each clamped into [1, 65535]).
base::Result<std::unique_ptr<Terminal>> NewTerminal(int columns, int rows, Effects effects);

}  // namespace velk::vt
