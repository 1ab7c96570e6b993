// Package standin is the project's own VT emulator behind the C interface of
// libghostty-vt: a VT500-style parser, the primary and alternate screens with
// paged scrollback, interned styles, selection, formatters, the render state
// and the key, mouse, focus and paste encoders. It is built twice: as this
// static library with its C++ API, and as libghostty-vt.so exporting the C
// interface of abi.h. It depends on the C++ standard library only.
#pragma once

#include <algorithm>
#include <array>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "velk/plugins/terminal/internal/standin/abi.h"

namespace velk::standin {

// A decimal number as the escape sequences write it.
std::string num(long long v);
// Appends cp as UTF-8.
void appendUTF8(std::string& out, uint32_t cp);

// Bit positions of the packed cell. The manifest describes the same fields.
namespace cellbits {
inline constexpr int kTagLsb = 0, kTagWidth = 2;
inline constexpr int kContentLsb = 2, kContentWidth = 24;
inline constexpr int kCodepointWidth = 21;
inline constexpr int kStyleLsb = 26, kStyleWidth = 16;
inline constexpr int kWideLsb = 42, kWideWidth = 2;
inline constexpr int kHyperlinkLsb = 44;
inline constexpr int kProtectedLsb = 45;
}  // namespace cellbits

enum class Wide : uint8_t { Narrow = 0, Wide = 1, SpacerTail = 2, SpacerHead = 3 };

constexpr uint64_t MakeCell(uint32_t cp, uint16_t style, Wide wide = Wide::Narrow, bool grapheme = false) {
  return (grapheme ? 1ull : 0ull) | (static_cast<uint64_t>(cp & 0x1FFFFF) << cellbits::kContentLsb) |
         (static_cast<uint64_t>(style) << cellbits::kStyleLsb) |
         (static_cast<uint64_t>(wide) << cellbits::kWideLsb);
}
constexpr uint32_t CellTag(uint64_t c) { return static_cast<uint32_t>(c & 3); }
constexpr uint32_t CellCodepoint(uint64_t c) {
  return CellTag(c) <= 1 ? static_cast<uint32_t>((c >> cellbits::kContentLsb) & 0x1FFFFF) : 0;
}
constexpr uint16_t CellStyle(uint64_t c) { return static_cast<uint16_t>(c >> cellbits::kStyleLsb); }
constexpr Wide CellWide(uint64_t c) { return static_cast<Wide>((c >> cellbits::kWideLsb) & 3); }
constexpr bool CellHyperlink(uint64_t c) { return ((c >> cellbits::kHyperlinkLsb) & 1) != 0; }
constexpr bool CellProtected(uint64_t c) { return ((c >> cellbits::kProtectedLsb) & 1) != 0; }
constexpr uint64_t WithStyle(uint64_t c, uint16_t s) {
  return (c & ~(0xFFFFull << cellbits::kStyleLsb)) | (static_cast<uint64_t>(s) << cellbits::kStyleLsb);
}
constexpr uint64_t WithWide(uint64_t c, Wide w) {
  return (c & ~(3ull << cellbits::kWideLsb)) | (static_cast<uint64_t>(w) << cellbits::kWideLsb);
}
constexpr uint64_t WithFlag(uint64_t c, int lsb, bool on) {
  return on ? (c | (1ull << lsb)) : (c & ~(1ull << lsb));
}

struct Color {
  uint8_t Kind = 0;  // 0 default, 1 palette, 2 RGB
  uint8_t Index = 0;
  uint8_t R = 0, G = 0, B = 0;
  bool operator==(const Color&) const = default;
};

struct Style {
  Color FG, BG, UnderlineColor;
  bool Bold = false, Italic = false, Faint = false, Blink = false, Inverse = false, Invisible = false,
       Strikethrough = false, Overline = false;
  uint8_t Underline = 0;
  bool operator==(const Style&) const = default;
};

// Styles by id; equal ids mean equal styles, id 0 is the default style.
// The ids fit the cell's 16 bits: once they run out, the terminal frees the
// ids no cell uses any more (Reclaim) and hands them out again.
class StyleTable {
 public:
  static constexpr size_t kMaxIDs = 0xFFFF;
  StyleTable();
  // The style's id; 0 for the default style, and 0 with Full() set when
  // every id is taken.
  uint16_t Intern(const Style& s);
  const Style& Get(uint16_t id) const { return id < styles_.size() ? styles_[id] : styles_[0]; }
  // One past the highest id handed out; freed ids below it read as the default style.
  size_t Size() const { return styles_.size(); }
  // Whether the last Intern of a new style found no free id.
  bool Full() const { return full_; }
  size_t Free() const { return free_.size() + (kMaxIDs - styles_.size()); }
  // Frees every id whose entry in live is 0 (live has kMaxIDs entries or
  // more; id 0 always stays). Returns how many were freed.
  size_t Reclaim(const std::vector<uint8_t>& live);
  // Bumped whenever ids are freed: a copy of the table taken before then may
  // give an id another style now.
  uint64_t Epoch() const { return epoch_; }
  // The freed ids handed out again since the epoch last changed, in order:
  // a copy of the table kept within one epoch takes their new styles from
  // here, as neither the size nor the epoch tells of them.
  const std::vector<uint16_t>& Reused() const { return reused_; }
  // Forgets every style but the default one (a full reset).
  void Clear();

 private:
  // Enters id, whose style hashes to h, in the index.
  void index(uint16_t id, uint64_t h);
  // Makes the index anew with `slots` slots from the ids in use.
  void reindex(size_t slots);

  std::vector<Style> styles_;
  // The ids in use by their style's hash, open addressed and at most half
  // full: each slot holds an id in its low 16 bits and 16 more bits of the
  // hash above them (0: empty), so that a probe compares styles only when
  // those bits match.
  std::vector<uint32_t> index_;
  size_t indexed_ = 0;                 // ids in the index
  std::array<uint32_t, 64> recent_{};  // index slots of styles met lately, by hash
  std::vector<uint16_t> free_;         // freed ids, the lowest last
  std::vector<uint16_t> reused_;       // freed ids handed out again in this epoch
  bool full_ = false;
  uint64_t epoch_ = 0;
};

class Terminal;
struct RepeatPattern;

// Values by column, in column order. A row holds few of them and is edited
// by column ranges (a run printed over it, cells inserted or deleted), which
// a sorted array does in place: no block per entry, and no copy of an entry
// to move it.
template <typename V>
class ColumnMap {
 public:
  bool operator==(const ColumnMap&) const = default;
  using value_type = std::pair<uint16_t, V>;
  using iterator = typename std::vector<value_type>::iterator;
  using const_iterator = typename std::vector<value_type>::const_iterator;

  iterator begin() { return v_.begin(); }
  iterator end() { return v_.end(); }
  const_iterator begin() const { return v_.begin(); }
  const_iterator end() const { return v_.end(); }
  bool empty() const { return v_.empty(); }
  size_t size() const { return v_.size(); }
  size_t capacity() const { return v_.capacity(); }
  void shrink_to_fit() { v_.shrink_to_fit(); }
  void reserve(size_t n) { v_.reserve(n); }

  iterator find(uint16_t x) {
    auto it = lower(x);
    return it != v_.end() && it->first == x ? it : v_.end();
  }
  const_iterator find(uint16_t x) const { return const_cast<ColumnMap*>(this)->find(x); }
  size_t count(uint16_t x) const { return find(x) != end() ? 1 : 0; }
  // The value at x, made when missing.
  V& operator[](uint16_t x) {
    auto it = lower(x);
    if (it == v_.end() || it->first != x) it = v_.insert(it, value_type(x, V{}));
    return it->second;
  }
  size_t erase(uint16_t x) {
    auto it = find(x);
    if (it == v_.end()) return 0;
    v_.erase(it);
    return 1;
  }
  // Drops the entries of the columns from..to-1.
  void Erase(int from, int to) {
    if (from < to) v_.erase(lower(from), lower(to));
  }
  // Moves the entries of the columns from..to-1 by `by` columns; those that
  // would leave those columns are dropped.
  void Shift(int from, int to, int by) {
    auto first = lower(from), last = lower(to);
    auto out = first;
    for (auto it = first; it != last; ++it) {
      const int x = it->first + by;
      if (x < from || x >= to) continue;
      it->first = static_cast<uint16_t>(x);
      if (out != it) *out = std::move(*it);
      ++out;
    }
    v_.erase(out, last);
  }
  // Sets `count` columns from x on, `step` apart, to v; they hold nothing
  // now, nor does any column between them.
  void Fill(int x, int count, int step, const V& v) {
    auto it = lower(x);
    const auto at = it - v_.begin();
    v_.insert(it, static_cast<size_t>(count), value_type(0, v));
    for (int k = 0; k < count; k++) v_[static_cast<size_t>(at + k)].first = static_cast<uint16_t>(x + k * step);
  }

 private:
  iterator lower(int x) {
    // Text is mostly written left to right: a column past every entry is
    // answered without a search.
    if (v_.empty() || v_.back().first < x) return v_.end();
    if (v_.back().first == x) return v_.end() - 1;
    return std::lower_bound(v_.begin(), v_.end(), x, [](const value_type& e, int c) { return e.first < c; });
  }
  std::vector<value_type> v_;
};

// The grapheme clusters of a row by column: the code points after each
// cell's own. Their code points lie in one text of the row, each cluster a
// stretch of it, so that a run of cells with one cluster holds it once and
// clusters are copied, moved and let go of with their columns alone. A
// cluster that changes takes a new stretch at the end; the text is made
// anew when more of it is left behind than in use.
class Clusters {
  struct Span {
    uint32_t at = 0;
    uint16_t len = 0;
    bool operator==(const Span&) const = default;
  };

 public:
  bool operator==(const Clusters& o) const;
  // The cluster at x; empty when there is none.
  std::u32string_view Find(uint16_t x) const {
    auto it = spans_.find(x);
    return it == spans_.end() ? std::u32string_view() : text(it->second);
  }
  void Set(uint16_t x, std::u32string_view cps);
  // Adds cp to the cluster at x (made when missing) unless it holds `cap`.
  void Append(uint16_t x, char32_t cp, size_t cap);
  void Erase(int from, int to);
  void Shift(int from, int to, int by);
  // Sets `count` columns from x on, `step` apart, to cps; they hold no
  // cluster now, nor does any column between them.
  void Fill(int x, int count, int step, std::u32string_view cps);
  template <typename F>
  void ForEach(F f) const {
    for (const auto& [x, span] : spans_) f(x, text(span));
  }
  // Drops the text left behind and the spare room.
  void Compact();
  // Room held for columns, and for code points.
  size_t Capacity() const { return spans_.capacity(); }
  size_t TextCapacity() const { return text_.capacity(); }
  static constexpr size_t kColumnBytes = sizeof(ColumnMap<Span>::value_type);

 private:
  std::u32string_view text(const Span& s) const { return std::u32string_view(text_).substr(s.at, s.len); }
  // A stretch at the end of the text holding cps.
  Span add(std::u32string_view cps);
  void compactText();
  ColumnMap<Span> spans_;
  std::u32string text_;
  size_t check_at_ = 64;  // the text's length at which to see how much of it is left behind
  int owner_ = -1;        // the column whose stretch alone ends the text, which may grow in place
};

// Extra content of a row: grapheme clusters and hyperlinks by column.
struct RowExtra {
  Clusters graphemes;
  ColumnMap<uint32_t> links;
};

struct Row {
  std::vector<uint64_t> cells;
  uint64_t id = 0;
  Terminal* owner = nullptr;
  bool wrapped = false;       // the line goes on in the next row
  bool continuation = false;  // this row continues the row above
  bool clean = false;         // every cell is the default blank (all zero bits)
  uint32_t charge = 0;        // bytes counted against the scrollback limit while in history
  uint64_t gen = 0;  // the terminal's generation at the row's last change
  std::unique_ptr<RowExtra> extra;
};

// The bytes a row holds, as the scrollback limit counts them: its cells and
// record, and its grapheme clusters and links with what the allocator adds
// to each of their blocks.
size_t RowCharge(const Row& row);

struct Cursor {
  int x = 0, y = 0;
  uint16_t style = 0;
  Style pen;
  bool pending_wrap = false;
  bool origin = false;
  std::array<uint8_t, 4> charsets{};  // 0 ASCII, 1 DEC special graphics
  int gl = 0;
  int single_shift = -1;
  bool protect = false;
  uint32_t link = 0;
};

// One screen: the primary one keeps scrollback, the alternate one none.
struct Screen {
  std::deque<std::unique_ptr<Row>> rows;  // history then the active rows
  size_t history = 0;                     // rows of rows above the active area
  size_t history_bytes = 0;
  Cursor cursor;
  Cursor saved;
  bool has_saved = false;
};

struct Selection {
  const Row* start = nullptr;
  const Row* end = nullptr;
  uint16_t start_x = 0, end_x = 0;
  bool rectangle = false;
  bool active = false;
};

// The callbacks a host sets; each gets the terminal handle and user data first.
struct Callbacks {
  void* userdata = nullptr;
  GhosttyWritePtyFn write_pty = nullptr;
  GhosttyEventFn bell = nullptr;
  GhosttyEventFn title_changed = nullptr;
  GhosttyEventFn pwd_changed = nullptr;
  GhosttyRenderHoldFn render_hold = nullptr;
  GhosttySizeQueryFn size = nullptr;
  GhosttyColorSchemeQueryFn color_scheme = nullptr;
  GhosttyDeviceAttributesFn device_attributes = nullptr;
  GhosttyClipboardWriteFn clipboard_write = nullptr;
  GhosttyClipboardReadFn clipboard_read = nullptr;
  GhosttyNotificationFn notification = nullptr;
  GhosttyProgressFn progress = nullptr;
};

// Terminal modes this emulator tracks.
struct Modes {
  bool cursor_keys = false;      // 1
  bool reverse = false;          // 5
  bool origin = false;           // 6
  bool autowrap = true;          // 7
  bool x10_mouse = false;        // 9
  bool cursor_blink = false;     // 12
  bool cursor_visible = true;    // 25
  bool reverse_wrap = false;     // 45
  bool keypad = false;           // 66
  bool lr_margins = false;       // 69 (DECLRMM): CSI s sets the left and right margins
  bool mouse_normal = false;     // 1000
  bool mouse_button = false;     // 1002
  bool mouse_any = false;        // 1003
  bool focus = false;            // 1004
  bool mouse_utf8 = false;       // 1005
  bool mouse_sgr = false;        // 1006
  bool alt_scroll = false;       // 1007
  bool mouse_urxvt = false;      // 1015
  bool mouse_sgr_pixels = false; // 1016
  bool bracketed_paste = false;  // 2004
  bool sync_output = false;      // 2026
  bool graphemes = false;        // 2027
  bool paste_events = false;     // 5522
  bool insert = false;           // ANSI 4
  bool newline = false;          // ANSI 20
};

class Terminal {
 public:
  Terminal(int cols, int rows);
  ~Terminal();
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Feeds program output; callbacks fire before it returns.
  void Write(std::span<const uint8_t> bytes);
  void Write(std::string_view s) {
    Write(std::span<const uint8_t>(reinterpret_cast<const uint8_t*>(s.data()), s.size()));
  }
  void Resize(int cols, int rows, int cell_width, int cell_height);
  void FullReset();

  int Cols() const { return cols_; }
  int Rows() const { return rows_; }
  bool AltActive() const { return alt_active_; }
  const Screen& Active() const { return alt_active_ ? alt_ : primary_; }
  Screen& Active() { return alt_active_ ? alt_ : primary_; }
  const Cursor& CursorState() const { return Active().cursor; }
  const Modes& ModeState() const { return modes_; }
  const StyleTable& Styles() const { return styles_; }
  StyleTable& Styles() { return styles_; }
  const std::string& Title() const { return title_; }
  const std::string& Pwd() const { return pwd_; }
  size_t HistoryRows() const { return Active().history; }

  // Mode numbers as records carry them (ANSI modes with GHOSTTY_MODE_ANSI).
  bool GetMode(uint16_t mode, bool* value) const;
  bool SetMode(uint16_t mode, bool value);
  bool SetModeDefault(uint16_t mode, bool value);

  // Viewport: rows from the bottom of history; 0 shows the active area.
  size_t ViewportTop() const;  // index into Active().rows
  bool AtBottom() const { return viewport_offset_ == 0; }
  size_t ViewportOffset() const { return viewport_offset_; }
  void ScrollViewport(int tag, int64_t value);
  const Row* ViewportRow(int y) const;
  const Row* RowAt(size_t index) const {
    return index < Active().rows.size() ? Active().rows[index].get() : nullptr;
  }
  bool IndexOf(const Row* row, size_t* index) const;

  // Text of a cell (grapheme cluster or its code point).
  std::u32string CellText(const Row& row, int x) const;
  std::string_view LinkURI(uint32_t id) const {
    return id > 0 && id <= links_.size() ? std::string_view(links_[id - 1]) : std::string_view();
  }

  // Colours.
  GhosttyColorRgb foreground{0xFF, 0xFF, 0xFF}, background{0, 0, 0}, cursor_color{0xFF, 0xFF, 0xFF};
  bool cursor_color_set = false;
  std::array<GhosttyColorRgb, 256> palette{};
  std::array<GhosttyColorRgb, 256> default_palette{};
  GhosttyColorRgb default_foreground{0xFF, 0xFF, 0xFF}, default_background{0, 0, 0};
  GhosttyColorRgb default_cursor{0xFF, 0xFF, 0xFF};
  bool default_cursor_set = false;

  Callbacks callbacks;
  GhosttyTerminal handle = nullptr;  // the C handle given to callbacks
  Selection selection;
  size_t scrollback_limit = 10'000'000;  // bytes
  int cursor_style = 1;                  // 0 bar, 1 block, 2 underline, 3 hollow
  bool cursor_blinking_default = false;
  int cursor_style_program = -1;  // from DECSCUSR, -1 when the default holds
  uint8_t kitty_flags = 0;
  std::vector<uint8_t> kitty_stack;  // flags pushed before the current ones
  bool modify_other_keys = false;
  int mouse_shape = 0;
  bool password_input = false;
  int cell_width = 1, cell_height = 1;
  std::string terminfo = "xterm-ghostty";
  std::string paste_password;  // one-time password of the last paste event
  bool resize_pull_back = false;

  // Change tracking for render states.
  uint64_t generation = 1;       // bumped by every change
  uint64_t full_generation = 1;  // bumped by resize, clear and screen switch
  static uint64_t NewRowID();

  // Selection helpers.
  void ClearSelectionIfRow(const Row* row);
  std::string SelectionText(const Selection& sel, bool unwrap, bool trim, bool vt) const;
  Selection SelectAll() const;
  std::string FormatPlain(bool unwrap, bool trim) const;
  std::string FormatVT(const GhosttyFormatterTerminalExtra& extra) const;

  // Replies to the program.
  void Reply(std::string_view bytes);

 private:
  friend class Parser;
  struct ParserState;

  // Printing and editing.
  void Print(uint32_t cp);
  void PrintASCII(const uint8_t* p, size_t n);
  // Notes the last character printed (at column x of the cursor's row; the
  // parser's repeat and cluster rules read it) and moves the cursor past it.
  void Printed(Cursor& c, int x, uint32_t cp, int advance);
  void Execute(uint8_t c);
  void LineFeed();
  void Index();
  void ReverseIndex();
  void CarriageReturn();
  void Backspace();
  void Tab(int n);
  void BackTab(int n);
  void ScrollUp(int n);
  void ScrollDown(int n);
  void EraseDisplay(int mode, bool selective);
  void EraseLine(int mode, bool selective);
  void EraseChars(int n);
  void InsertChars(int n);
  void DeleteChars(int n);
  void InsertLines(int n);
  void DeleteLines(int n);
  void SetCursor(int x, int y);
  void SetColumnMargins(int left, int right);
  void ScrollColumns(int n, bool up);
  // Copies the columns between the left and right margins of src into dst,
  // with their clusters and links.
  void CopyColumns(Row& dst, const Row& src);
  // SL and SR: the columns between the margins move left or right by n
  // within the scroll region; the cursor stays.
  void ScrollSideways(int n, bool left);
  // Left and right margins in effect (the whole width unless mode 69 set narrower ones).
  bool HasColumnMargins() const { return left_ != 0 || right_ != cols_ - 1; }
  // The last column the cursor at x writes to before it wraps.
  int WrapEdge(int x) const { return x <= right_ ? right_ : cols_ - 1; }
  void MoveCursor(int dx, int dy);
  void SaveCursor();
  void RestoreCursor();
  void SoftReset();
  void SwitchScreen(bool alt, bool clear, bool save_cursor);
  void SetPrivateMode(int mode, bool on);
  void SetAnsiMode(int mode, bool on);
  void ReportMode(int mode, bool priv);
  void SGR(std::span<const int32_t> params, std::span<const uint8_t> sub);
  void DSR(int n, bool priv);
  void DeviceAttributes(int kind);
  void SizeReport(int n);
  void DECALN();
  void RepeatLast(int n);
  // Whether Print, from the parser's place, joins cp (of the given width) to
  // the cluster of the cell written last, or with none (`written` false) to
  // the character under the cursor; it still begins a cell of its own when
  // that cell holds nothing to join.
  bool JoinsLast(uint32_t cp, int width, bool written) const;
  // With a wrap pending and autowrap on, moves the cursor to the start of
  // the next line, as the next character printed would; else clears it.
  void TakePendingWrap();
  // Writes k more repetitions of what one repetition of REP wrote, from the
  // cursor on, all before the wrap edge.
  void RepeatRun(const RepeatPattern& pat, int k);

  bool QuickCSI(const uint8_t* data, size_t n, size_t* i);
  void Dispatch(uint8_t final, bool priv_q, uint8_t priv_marker, uint8_t inter,
                std::span<const int32_t> params, std::span<const uint8_t> sub);
  void DispatchEsc(uint8_t final, uint8_t inter);
  void OSC(std::string_view body, std::string_view terminator);
  void OSCColor(int which, std::string_view spec, std::string_view terminator);
  void OSCClipboard(std::string_view body, std::string_view terminator);
  void OSCKittyClipboard(std::string_view body, std::string_view terminator);

  Row& ActiveRow(int y);
  // Called wherever rows are added, dropped, reordered or resized, or move
  // between history and the active area: ActiveRow's memo is then stale.
  void RowsMoved() { ++rows_epoch_; }
  void ClearRow(Row& row, int from, int to, uint16_t style);
  void MarkDirty(Row& row) {
    row.gen = ++generation;
    row.clean = false;
  }
  void NewRow(std::unique_ptr<Row>& slot);
  void PushHistoryBudget();
  void SetCell(Row& row, int x, uint64_t cell);
  void FixWideAt(Row& row, int x);
  uint16_t BlankStyle();
  // The style's id, freeing the ids no cell uses when the table is full.
  uint16_t InternStyle(const Style& s);
  void ReclaimStyles();
  // Every history row is to be looked at again by the next reclaim.
  void ForgetReservedStyles();
  // The id of a link to uri, freeing the ids no cell or cursor names when
  // the links made since the last time hold enough.
  uint32_t InternLink(std::string_view uri);
  void SweepLinks();
  uint64_t BlankCell(uint16_t style) const;
  void ResizeScreen(Screen& s, int cols, int rows, bool reflow);
  void ReflowScreen(Screen& s, int old_cols, int cols);

  int cols_, rows_;
  Screen primary_, alt_;
  bool alt_active_ = false;
  StyleTable styles_;
  Modes modes_, default_modes_;
  std::vector<bool> tabs_;
  int top_ = 0, bottom_ = 0;  // scroll region, inclusive
  int left_ = 0, right_ = 0;  // left and right margins, inclusive (mode 69)
  size_t viewport_offset_ = 0;
  uint32_t last_printed_ = 0;
  std::string title_, pwd_;
  // Link URIs by id - 1. History rows are charged the URIs they name; the
  // ids no row or cursor names any more are freed (their URIs emptied) once
  // the URIs made since the last sweep hold enough, so that history full of
  // links holds what it is charged. A deque: a vector's spare room would
  // hold a third more.
  std::deque<std::string> links_;
  std::vector<uint32_t> free_links_;  // freed ids, the lowest last
  uint32_t last_link_ = 0;            // the id given last, which the next link to the same URI takes
  size_t link_bytes_ = 0;             // what the URIs in use hold
  size_t link_sweep_at_ = 0;          // link_bytes_ at which the next link sweeps first
  size_t dropped_uri_bytes_ = 0;      // what rows dropped from history since the last sweep were charged for URIs
  std::unique_ptr<ParserState> parser_;

  // A kitty clipboard write in progress (OSC 5522 type=write, then wdata).
  struct KittyWrite {
    bool active = false;
    bool primary = false;
    std::string id;
    std::vector<std::pair<std::string, std::string>> contents;  // MIME type, data, in order
    size_t bytes = 0;
  };
  KittyWrite kitty_write_;
  std::unique_ptr<Row> spare_row_;  // the last row dropped from history, for reuse
  uint64_t rows_epoch_ = 1;         // bumped by RowsMoved
  uint64_t column_scrolls_ = 0;     // lines scrolled between the left and right margins
  uint64_t row_memo_key_ = 0;       // the epoch, screen and y of row_memo_
  uint32_t reclaim_wait_ = 0;       // new styles to refuse before the next reclaim
  // Styles reserved for history rows that a reclaim looked at (1 by id; id
  // 0 always), how many, and how many of the oldest rows of the primary
  // screen's history hold no other style.
  std::vector<uint8_t> reserved_;
  size_t reserved_count_ = 0;
  size_t checked_history_ = 0;
  Row* row_memo_ = nullptr;
  void KittyWriteData(std::string_view mime_b64, std::string_view payload, std::string_view terminator);
};

// Base64 (RFC 4648, "=" padded).
std::string Base64Encode(std::string_view in);
bool Base64Decode(std::string_view in, std::string* out);

// Unicode width of a code point: 0 (combining), 1 or 2.
int CodepointWidth(uint32_t cp);
// Whether the code point extends the grapheme cluster before it.
bool ExtendsGrapheme(uint32_t prev, uint32_t cp);

// The xterm palette of 256 colours.
std::array<GhosttyColorRgb, 256> XtermPalette();

// SGR text of a style, ESC "[0;...m".
std::string StyleSGR(const Style& s);

}  // namespace velk::standin
