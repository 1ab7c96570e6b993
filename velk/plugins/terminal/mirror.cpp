/*
 * Turns a session's terminal into a stream of VT bytes that rebuilds its screen and scrollback on
 * another terminal. Frame locks the session and holds output back for up to a second while a
 * synchronized update is pending. Otherwise frame reads the rows the render state marks changed
 * into lines: each line is the row's text with SGR and hyperlink sequences, plus its wrap and
 * wide-character flags. frame compares the size, alternate-screen state, row ids and scrollback
 * count with the previous frame. From that it chooses one of three paths: a full restart that
 * clears everything and resends history, a redraw of only the rows whose key differs from sent_,
 * or writing newly scrolled-off history rows before the screen. state then appends modes, title,
 * clipboard requests and the cursor, each only when it changed. History uses the same line reader
 * to give the whole main-screen text as one string.
 */
#include "velk/plugins/terminal/mirror.h"

#include <algorithm>
#include <array>
#include <map>
#include <mutex>

#include <fmt/format.h>

#include "base/base64.h"
#include "base/strings.h"
#include "velk/plugins/terminal/internal/vt/render_state.h"
#include "velk/plugins/terminal/session.h"

namespace velk::terminal {

// One screen or history row as VT bytes.
struct line {
  std::string vt;          // the cells as text with SGR and hyperlink sequences
  // pad and History use end to size padding and to find the last row with content.
  int end = 0;             // cells up to and including the last non-blank one
  bool wrap = false;       // soft-wrapped into the next row
  bool spacerHead = false; // the last cell is a spacer head
  bool startsWide = false; // the first cell is a wide character
};

namespace {

using namespace std::chrono_literals;

constexpr std::string_view kReset = "\x1b[0m";
constexpr std::string_view kST = "\x1b\\";
// How long a synchronized update may hold frames back.
constexpr auto kHoldAtMost = 1s;

// Every frame sends each of these modes as set or reset. The order fixes the string that is
// compared with modes_.
constexpr std::array<int, 15> kModes = {1, 66, 1004, 1007, 2004, 2027, 9, 1000, 1002, 1003, 1005, 1006, 1015, 1016, 5};
// Indexed by MouseShape(); any shape outside this range sends no shape sequence.
constexpr std::array<std::string_view, 34> kShapeNames = {
    "default",    "context-menu", "help",      "pointer",     "progress",    "wait",        "cell",
    "crosshair",  "text",         "vertical-text", "alias",   "copy",        "move",        "no-drop",
    "not-allowed", "grab",        "grabbing",  "all-scroll",  "col-resize",  "row-resize",  "n-resize",
    "e-resize",   "s-resize",     "w-resize",  "ne-resize",   "nw-resize",   "se-resize",   "sw-resize",
    "ew-resize",  "ns-resize",    "nesw-resize", "nwse-resize", "zoom-in",   "zoom-out"};

// `s` without C0, DEL and C1 controls (and bytes that are not UTF-8), so
// that it cannot end the string sequence it is sent in.
std::string printable(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    const auto b = static_cast<unsigned char>(s[i]);
    // The lead byte gives the length: 0xxxxxxx gives 1, 110xxxxx gives 2, 1110xxxx gives 3 and
    // 11110xxx gives 4. Any other byte gives 0 and is dropped on its own, so "a\x80b" becomes
    // "ab".
    const size_t n = b < 0x80 ? 1 : (b >> 5) == 6 ? 2 : (b >> 4) == 14 ? 3 : (b >> 3) == 30 ? 4 : 0;
    bool ok = n != 0 && i + n <= s.size();
    for (size_t k = 1; ok && k < n; ++k) ok = (static_cast<unsigned char>(s[i + k]) & 0xC0) == 0x80;
    if (!ok) {
      ++i;
      continue;
    }
    // C1 controls U+0080 to U+009F encode as C2 80 to C2 9F. So a two-byte sequence led by C2 with
    // a second byte below A0 is dropped.
    const bool control = n == 1 ? (b < 0x20 || b == 0x7F)
                                : n == 2 && b == 0xC2 && static_cast<unsigned char>(s[i + 1]) < 0xA0;
    if (!control) out.append(s.substr(i, n));
    i += n;
  }
  return out;
}

// Gives the cursor-style code; a blinking cursor uses one less than its steady code, so a blinking
// bar gives 5.
int cursorCode(const vt::Cursor& c) {
  int code = 2;
  switch (c.Style) {
    case 0: code = 6; break;  // bar
    case 2: code = 4; break;  // underline
    default: code = 2;        // block, hollow block
  }
  return c.Blinking ? code - 1 : code;
}

}  // namespace

// Reads rows into lines. The SGR text of each style met is kept, checked
// against the style itself on every use, so that a later row whose id
// means another style still gets its own text.
class reader {
 public:
  // The row the render state's iterator is on, `y` rows from the viewport's top.
  line read(const vt::Terminal& term, vt::RenderState& rs, int y);

 private:
  const std::string& styleSGR(uint16_t id, const vt::Style& st);

  struct known {
    bool used = false;
    vt::Style style;
    std::string sgr;
  };
  std::array<known, 256> styles_;
  std::vector<uint32_t> graphemes_;
};

// Caches SGR text by style id, keyed by id % 256. Ids 1 and 257 share a slot and overwrite each
// other, yet each still gets the right text because the stored style is compared on every lookup.
const std::string& reader::styleSGR(uint16_t id, const vt::Style& st) {
  // One slot per id: a row's few styles are found at once, and a slot
  // whose style differs is written again.
  known& k = styles_[id % styles_.size()];
  if (!k.used || k.style != st) {
    k.used = true;
    k.style = st;
    k.sgr = st.SGR();
  }
  return k.sgr;
}

// Builds the row's bytes by walking cells from the left. New SGR text is written only where the
// style choice changes, hyperlink opens and closes are written only where the target changes, and
// each cell's text or a space follows.
line reader::read(const vt::Terminal& term, vt::RenderState& rs, int y) {
  line l;
  const std::vector<vt::Cell>& cells = rs.RowCells();
  l.wrap = rs.RowWrapped();
  const int n = static_cast<int>(cells.size());
  // Scans from the right for the last cell that prints or colours something. A blank cell with
  // only a background counts, so coloured trailing cells are kept.
  for (int x = n - 1; x >= 0; --x) {
    const vt::Cell& c = cells[static_cast<size_t>(x)];
    if (c.Codepoint || c.Grapheme || c.HasBackground || c.Style != 0 || c.Wide == 2) {
      l.end = x + 1;
      break;
    }
  }
  if (n > 0) {
    l.spacerHead = cells.back().Wide == 3;
    l.startsWide = cells.front().Wide == 1;
  }
  // The extra 64 bytes leave room for escape sequences beyond one byte per cell.
  if (l.end > 0) l.vt.reserve(static_cast<size_t>(l.end) + 64);
  // The SGR text in force, and what chose it: a run of cells with the same
  // choice needs no new text. Kinds: 0 the reset, 1 a style id, 2 a
  // background-only blank.
  std::string sgr(kReset), link;
  struct choice {
    int kind = 0;
    uint16_t style = 0;
    bool palette = false;
    vt::RGB bg;
    bool operator==(const choice&) const = default;
  } cur;
  std::string target;
  for (int x = 0; x < l.end; ++x) {
    const vt::Cell& c = cells[static_cast<size_t>(x)];
    // Cells of Wide 2 or 3 write nothing themselves.
    if (c.Wide == 2 || c.Wide == 3) continue;
    choice want;
    // A blank cell with only a background gets SGR built from that background alone, as a palette
    // index (Color kind 1) or as RGB (kind 2).
    if (c.HasBackground && !c.Codepoint && !c.Grapheme) {
      want = {2, 0, c.Palette, c.Background};
    } else if (c.Style != 0) {
      want = {1, c.Style, false, {}};
    }
    // Text is appended only when it differs from the SGR in force. So two style ids that render to
    // the same SGR text emit it once.
    if (!(want == cur)) {
      std::string_view text = kReset;
      std::string made;
      if (want.kind == 2) {
        vt::Style st;
        st.BG = want.palette ? vt::Color{1, want.bg.R, {}} : vt::Color{2, 0, want.bg};
        made = st.SGR();
        text = made;
      } else if (want.kind == 1) {
        text = styleSGR(c.Style, rs.CellStyle(x));
      }
      if (text != sgr) {
        l.vt += text;
        sgr = text;
      }
      cur = want;
    }
    // The target is looked up for each linked cell and for the first unlinked cell after a link.
    // That first unlinked cell's empty target closes the link with an empty OSC 8.
    if (c.Hyperlink || !link.empty()) {
      target.clear();
      if (c.Hyperlink) {
        if (auto [ref, ok] = term.CellAt(x, y); ok) target = printable(term.Hyperlink(ref));
      }
      if (target != link) {
        l.vt += "\x1b]8;;";
        l.vt += target;
        l.vt += kST;
        link = target;
      }
    }
    graphemes_.clear();
    if (c.Grapheme) rs.CellGraphemes(x, graphemes_);
    if (!graphemes_.empty()) {
      for (uint32_t r : graphemes_) base::AppendRune(l.vt, static_cast<char32_t>(r));
    } else if (c.Codepoint) {
      base::AppendRune(l.vt, static_cast<char32_t>(c.Codepoint));
    } else {
      l.vt += ' ';
    }
  }
  // A link still open at the row's end is closed, so it does not run into the next row.
  if (!link.empty()) {
    l.vt += "\x1b]8;;";
    l.vt += kST;
  }
  // The row always ends in the default style; the reset is appended only when another style is in
  // force.
  if (sgr != kReset) l.vt += kReset;
  return l;
}

namespace {

// Exactly max(to - from, 0) history rows, numbered from the scrollback's top.
std::vector<line> readLines(vt::Terminal& term, int64_t from, int64_t to) {
  // Scrolls the viewport through the history one screen at a time and keeps only the next expected
  // row number from each page. For example, from 0 to 50 with 24 screen rows it reads pages at 0,
  // 24 and 48, keeping 24, 24 and 2 rows.
  std::vector<line> out;
  if (to <= from) return out;
  const auto want = static_cast<size_t>(to - from);
  out.reserve(want);
  const int64_t screen = term.Size().second;
  base::Result<vt::RenderState> rs = vt::NewRenderState();
  reader rd;
  int64_t y = from;
  while (rs && y < to) {
    term.ScrollToRow(y);
    // A truthy result from Update or Rows stops the reading; the resize below leaves the unread
    // rows empty.
    if (rs->Update(term) || rs->Rows()) break;
    const auto offset = static_cast<int64_t>(term.Scrollbar().Offset);
    for (int i = 0; rs->NextRow(); ++i) {
      const int64_t at = offset + i;
      if (at == from + static_cast<int64_t>(out.size()) && at < to) out.push_back(rd.read(term, *rs, i));
    }
    // If the viewport did not get past y, no further rows can be read and the loop ends instead of
    // spinning.
    if (y < offset + screen) {
      y = offset + screen;
    } else {
      break;
    }
  }
  // The viewport is always returned to the bottom, as the mirror and later frames read the live
  // screen.
  term.ScrollToBottom();
  out.resize(want);
  return out;
}

// The first byte carries the wrap flag, so a row whose text is unchanged but whose wrap flag
// flipped still counts as different.
std::string keyOf(const line& l) { return (l.wrap ? std::string(1, '\x01') : std::string(1, '\x00')) + l.vt; }

// keyOf(l) == key, without building the key.
bool sameKey(std::string_view key, const line& l) {
  return key.size() == l.vt.size() + 1 && key[0] == (l.wrap ? '\x01' : '\x00') && key.substr(1) == l.vt;
}

// Pads a soft-wrapped row to the full width so the receiving terminal wraps onto the next row
// itself. For width 80 and end 50 that is 30 spaces. It is 29 when the row ends in a spacer head
// and the next row starts wide, because the wide character moved to the next row.
void pad(std::string& buf, const line& l, const line& next, int width) {
  const int last = l.spacerHead && next.startsWide ? width - 1 : width;
  if (l.end < last) buf.append(static_cast<size_t>(last - l.end), ' ');
}

}  // namespace

Mirror::Mirror(std::shared_ptr<session> s) : s_(std::move(s)), reader_(std::make_unique<reader>()) {}

Mirror::~Mirror() = default;

base::Result<std::unique_ptr<Mirror>> Terminal::NewMirror() {
  // A mirror needs the library's render state, so it cannot be made before Load succeeds.
  if (!vt::Loaded()) return std::unexpected(base::Error::New("terminal: libghostty-vt is not loaded"));
  return std::make_unique<Mirror>(s_);
}

void Mirror::Reset() {
  std::lock_guard lock(s_->mu);
  // Clearing started_ makes the next frame a full restart.
  started_ = false;
}

void Mirror::Close() {
  std::lock_guard lock(s_->mu);
  // After Close every Frame returns nothing and does not ask the caller to wait.
  closed_ = true;
}

// Returns the bytes to send and whether the frame is being held. The true case comes only while
// mode 2026 is on and the session has held for less than kHoldAtMost.
std::pair<std::string, bool> Mirror::Frame() {
  std::lock_guard lock(s_->mu);
  if (!s_->term || closed_) return {{}, false};
  if (s_->term->GetMode(2026)) {
    std::lock_guard render(s_->rmu);
    if (s_->held && sessionClock()->Now() - s_->heldSince < kHoldAtMost) return {{}, true};
  }
  std::string buf;
  frame(buf);
  return {std::move(buf), false};
}

void Mirror::frame(std::string& buf) {
  vt::Terminal& term = *s_->term;
  const auto [cols, rows] = term.Size();
  const bool alt = term.AltScreen();
  const auto count = static_cast<int64_t>(term.ScrollbackRows());
  // Render state reads the viewport, so the viewport is moved to the live screen first.
  if (!term.AtBottom()) term.ScrollToBottom();
  if (!rs_) {
    base::Result<vt::RenderState> made = vt::NewRenderState();
    if (!made) return;
    rs_ = std::make_unique<vt::RenderState>(std::move(*made));
  }
  vt::RenderState& rs = *rs_;
  // A truthy result from either call drops the frame without changing any kept state.
  if (rs.Update(term) || rs.Rows()) return;
  // Only the rows the library reports changed since the last frame are
  // read again; a full change (size, screen, clear) reads them all.
  const bool full = rs.Dirty() == 2 || static_cast<int>(screen_.size()) != rows;
  if (full) screen_.assign(static_cast<size_t>(std::max(rows, 0)), {});
  std::vector<vt::RowID> ids;
  ids.reserve(screen_.size());
  for (int i = 0; rs.NextRow(); ++i) {
    ids.push_back(rs.RowID());
    // The cache grows when the render state yields more rows than it holds; the resize below trims
    // it to the rows actually seen.
    if (static_cast<size_t>(i) >= screen_.size()) screen_.emplace_back();
    if (full || rs.RowDirty()) screen_[static_cast<size_t>(i)] = reader_->read(term, rs, i);
  }
  screen_.resize(ids.size());
  rs.Clean();
  const std::vector<line>& lines = screen_;
  // Restarting on the alternate screen sends no history.
  const int64_t restartCount = alt ? 0 : count;
  // The first frame and any size change always restart.
  if (!started_ || cols != cols_ || rows != rows_) {
    restart(buf, lines, alt, restartCount);
  } else if (alt != alt_) {
    if (!alt && count != scrollback_) {
      restart(buf, lines, alt, restartCount);
    } else if (alt) {
      buf += "\x1b[?1049h";
      main_ = std::move(sent_);
      sent_.assign(lines.size(), {});
      redraw(buf, lines);
    } else {
      buf += "\x1b[?1049l";
      sent_ = std::move(main_);
      main_.clear();
      redraw(buf, lines);
    }
  } else {
    // amount is how many rows scrolled off the top since the last frame. It comes from where the
    // current first row's id sits among the previous ids: [a,b,c,d] then [c,d,e,f] gives 2. Growth
    // of the scrollback is used when the first row did not move or was not found. With neither,
    // the mirror restarts.
    std::optional<int64_t> amount;
    if (alt) {
      amount = 0;
    } else if (!ids.empty() && !ids_.empty()) {
      const auto k = std::find(ids_.begin(), ids_.end(), ids.front());
      const int64_t growth = count - scrollback_;
      if (k == ids_.begin() && growth > 0) {
        amount = growth;
      } else if (k != ids_.end()) {
        amount = k - ids_.begin();
      } else if (growth > 0) {
        amount = growth;
      }
    }
    if (!amount) {
      restart(buf, lines, alt, restartCount);
    } else if (*amount == 0) {
      // The alternate screen has no scrollback of its own: its count says
      // nothing about the main screen's, which must not be erased.
      if (!alt && count < scrollback_) buf += "\x1b[3J";
      redraw(buf, lines);
    } else {
      // When the scrollback shrank, the mirror's saved lines are erased before the new rows are
      // written.
      if (count < scrollback_) buf += "\x1b[3J";
      // The rows that left the screen are written ahead of the screen itself, starting from home,
      // so the receiving terminal scrolls them into its own scrollback.
      std::vector<line> all = readLines(term, count - *amount, count);
      all.insert(all.end(), lines.begin(), lines.end());
      write(buf, all);
    }
  }
  started_ = true;
  cols_ = cols;
  rows_ = rows;
  alt_ = alt;
  ids_ = std::move(ids);
  // scrollback_ tracks only the main screen's count, as the alternate screen's count says nothing
  // about it.
  if (!alt) scrollback_ = count;
  state(buf, rs.Cursor());
}

// Leaves the alternate screen, resets the style, clears the screen and the scrollback, and forgets
// the sent modes and cursor so that state sends them again.
void Mirror::restart(std::string& buf, const std::vector<line>& rows, bool alt, int64_t count) {
  buf += "\x1b[?1049l\x1b[0m\x1b[H\x1b[2J\x1b[3J";
  modes_.clear();
  cursor_.clear();
  sent_.assign(rows.size(), {});
  main_.clear();
  if (alt) {
    buf += "\x1b[?1049h";
    redraw(buf, rows);
    return;
  }
  // The whole history goes out ahead of the screen rows.
  std::vector<line> all = readLines(*s_->term, 0, count);
  all.insert(all.end(), rows.begin(), rows.end());
  write(buf, all);
}

// Keys are kept only for the last sent_.size() rows, the screen rows. With 100 history rows and 24
// screen rows, first is 100, and rows 100 to 123 are recorded.
void Mirror::write(std::string& buf, const std::vector<line>& rows) {
  buf += "\x1b[H";
  const size_t n = rows.size(), first = n - std::min(n, sent_.size());
  for (size_t i = 0; i < n; ++i) {
    const line* next = i + 1 < n ? &rows[i + 1] : nullptr;
    std::string key = row(buf, rows[i], next, i > 0 && rows[i - 1].wrap);
    if (i >= first) sent_[i - first] = std::move(key);
    // No CRLF follows a soft-wrapped row, because its padding makes the output wrap by itself.
    if (i + 1 < n && !rows[i].wrap) buf += "\r\n";
  }
}

// Rewrites only rows whose kept key differs from the new line.
void Mirror::redraw(std::string& buf, const std::vector<line>& rows) {
  const size_t n = rows.size();
  if (sent_.size() != n) sent_.assign(n, {});
  for (size_t i = 0; i < n;) {
    if (!sent_[i].empty() && sameKey(sent_[i], rows[i])) {
      ++i;
      continue;
    }
    size_t g = i;
    while (g > 0 && rows[g - 1].wrap) --g;
    buf += fmt::format("\x1b[{}H", g + 1);
    size_t j = g;
    // Keeps writing while the row wraps and another row follows; the loop moves i past the whole
    // group.
    for (;; ++j) {
      const bool more = rows[j].wrap && j + 1 < n;
      sent_[j] = row(buf, rows[j], more ? &rows[j + 1] : nullptr, j > g);
      if (!more) break;
    }
    i = j + 1;
  }
}

// Writes one row and returns its key. A row that starts a line is erased first; a continuation row
// is not, since the previous row's output has just wrapped into it.
std::string Mirror::row(std::string& buf, const line& l, const line* next, bool continues) const {
  int width = s_->term->Size().first;
  // Falls back to the session's size when the terminal reports no width.
  if (width <= 0) width = s_->size.cols;
  buf += kReset;
  if (continues) {
    // An empty continuation row writes a space and a carriage return, so the cursor moves onto
    // that row even though it has no text.
    if (l.vt.empty()) buf += " \r";
  } else {
    buf += "\x1b[2K";
  }
  buf += l.vt;
  buf += kReset;
  // A wrapped row with a row after it is padded so the output wraps. Any other row shorter than
  // the width is erased from its end to the end of the line.
  if (l.wrap && next) {
    pad(buf, l, *next, width);
  } else if (l.end < width) {
    buf += "\x1b[K";
  }
  return keyOf(l);
}

void Mirror::state(std::string& buf, const vt::Cursor& c) {
  vt::Terminal& term = *s_->term;
  std::string modes;
  // The full mode string is rebuilt each frame but appended only when it differs from the last one
  // sent.
  for (int m : kModes) modes += fmt::format("\x1b[?{}{}", m, term.GetMode(static_cast<vt::Mode>(m)) ? 'h' : 'l');
  modes += fmt::format("\x1b[={};1u", term.KittyKeyboardFlags());
  modes += fmt::format("\x1b[>4;{}m", term.ModifyOtherKeys() ? 2 : 1);
  if (const int shape = term.MouseShape(); shape >= 0 && shape < static_cast<int>(kShapeNames.size())) {
    modes += fmt::format("\x1b]22;{}{}", kShapeNames[static_cast<size_t>(shape)], kST);
  }
  if (modes != modes_) {
    buf += modes;
    modes_ = std::move(modes);
  }
  if (std::string title = printable(term.Title()); title != title_) {
    buf += fmt::format("\x1b]2;{}{}", title, kST);
    title_ = std::move(title);
  }
  // Clipboard writes go out base64 encoded, and queued clipboard reads go out as '?' requests.
  // Both queues are cleared under the session lock, so each request is sent once.
  for (const std::string& text : s_->clipOut) buf += fmt::format("\x1b]52;c;{}{}", base::Base64Encode(text), kST);
  s_->clipOut.clear();
  for (bool primary : s_->clipForward) buf += fmt::format("\x1b]52;{};?{}", primary ? 'p' : 'c', kST);
  s_->clipForward.clear();
  const auto [x, y] = term.Cursor();
  std::string cursor = fmt::format("{}\x1b[{};{}H\x1b[?25{}\x1b[{} q", kReset, y + 1, x + 1, c.Visible ? 'h' : 'l',
                                   cursorCode(c));
  // The cursor is also resent whenever anything else was appended this frame, because that output
  // moved the real cursor.
  if (cursor != cursor_ || !buf.empty()) {
    buf += cursor;
    cursor_ = std::move(cursor);
  }
}

// Gives the main screen's history and screen as one string, ending at the cursor's row or at the
// last row above it that has content. Each row ends in a reset and then either CRLF or, for a
// soft-wrapped row, its padding. It gives nothing on the alternate screen or when there is no
// content.
std::optional<std::string> Terminal::History() const {
  session& s = *s_;
  std::lock_guard lock(s.mu);
  if (!s.term || s.term->AltScreen()) return std::nullopt;
  vt::Terminal& term = *s.term;
  const auto [cols, rows] = term.Size();
  const int width = cols > 0 ? cols : s.size.cols;
  const auto count = static_cast<int64_t>(term.ScrollbackRows());
  const std::vector<line> all = readLines(term, 0, count + rows);
  if (all.empty()) return std::nullopt;
  // The cursor's row is counted from the scrollback's top and clamped to the rows actually read.
  int64_t last = std::min<int64_t>(count + term.Cursor().second, static_cast<int64_t>(all.size()) - 1);
  while (last >= 0 && all[static_cast<size_t>(last)].end == 0) --last;
  if (last < 0) return std::nullopt;
  std::string out;
  size_t size = 0;
  // Each row reserves its text, up to a full width of padding, and 8 bytes for the reset and line
  // end.
  for (int64_t i = 0; i <= last; ++i) size += all[static_cast<size_t>(i)].vt.size() + static_cast<size_t>(width) + 8;
  out.reserve(size);
  for (int64_t i = 0; i <= last; ++i) {
    const line& l = all[static_cast<size_t>(i)];
    out += l.vt;
    out += kReset;
    if (l.wrap && i != last) {
      pad(out, l, all[static_cast<size_t>(i + 1)], width);
    } else {
      out += "\r\n";
    }
  }
  return out;
}

}  // namespace velk::terminal
