// The C interface as the binding drives it: callbacks, replies, clipboard
// forms, render state, gestures and the encoders.
#include <gtest/gtest.h>

#include <cstring>
#include <map>
#include <string>
#include <vector>

#include "velk/plugins/terminal/internal/standin/abi.h"
#include "velk/plugins/terminal/internal/standin/encode.h"
#include "velk/plugins/terminal/internal/standin/terminal.h"

namespace velk::standin {
namespace {

// What the callbacks saw, reached through the user-data pointer.
struct Host {
  // Bytes the terminal sent toward the program, appended by onWrite and emptied by Take().
  std::string pty;
  int writes = 0;
  int bells = 0, titles = 0, pwds = 0;
  // One entry per render-hold callback, in order: true when holding starts and false when it ends.
  std::vector<bool> holds;
  // One string per content item of each clipboard write. clip_primary records whether the last
  // write named a nonzero location.
  std::vector<std::string> clip_writes;
  bool clip_primary = false;
  // Clipboard reads: how to answer.
  enum class Answer { None, Reply, Refuse } answer = Answer::None;
  // Maps a mime type to its contents. onClipRead returns only the entries whose mime the request
  // named.
  std::map<std::string, std::string> contents;
  // Mime types offered as the available list in every answered read.
  std::vector<std::string> available;
  // Mime types of the last read request. read_list and read_granted copy that request's list and
  // granted flags.
  std::vector<std::string> read_mimes;
  bool read_list = false, read_granted = false;
  int reads = 0;
  bool in_write = false;
  // When false, onSize declines and the terminal gets no size.
  bool size_answer = true;
  std::vector<std::string> notes;
  std::vector<std::pair<int, int>> progress;
};

Host* host(void* ud) { return static_cast<Host*>(ud); }

void onWrite(GhosttyTerminal, void* ud, const uint8_t* p, size_t n) {
  // The bytes are not NUL-terminated, so the length is passed along with them.
  host(ud)->pty.append(reinterpret_cast<const char*>(p), n);
  host(ud)->writes++;
}
void onBell(GhosttyTerminal, void* ud) { host(ud)->bells++; }
void onTitle(GhosttyTerminal, void* ud) { host(ud)->titles++; }
void onPwd(GhosttyTerminal, void* ud) { host(ud)->pwds++; }
void onHold(GhosttyTerminal, void* ud, bool on) { host(ud)->holds.push_back(on); }
void onClipWrite(GhosttyTerminal, void* ud, const GhosttyClipboardWrite* w) {
  Host* h = host(ud);
  // A nonzero location marks the primary selection. The OSC 52 write with p sets it, and the kitty
  // write leaves it false.
  h->clip_primary = w->location != 0;
  for (size_t i = 0; i < w->contents_len; i++)
    h->clip_writes.emplace_back(reinterpret_cast<const char*>(w->contents[i].data.ptr), w->contents[i].data.len);
  // The reply is sent with result 0 from inside the callback, so each write completes before
  // vt_write returns.
  GhosttyClipboardWriteReply r{sizeof r, 0, false};
  w->reply(w, &r);
}
void onClipRead(GhosttyTerminal, void* ud, const GhosttyClipboardRead* req) {
  Host* h = host(ud);
  h->reads++;
  h->read_mimes.clear();
  for (size_t i = 0; i < req->mimes_len; i++)
    h->read_mimes.emplace_back(reinterpret_cast<const char*>(req->mimes[i].ptr), req->mimes[i].len);
  h->read_list = req->list;
  h->read_granted = req->granted;
  // With Answer::None the request is left unanswered. The terminal's reply to the program then
  // shows how it treats silence: an empty OSC 52 body, or EPERM for kitty.
  if (h->answer == Host::Answer::None) return;
  GhosttyClipboardReadReply r{};
  r.size = sizeof r;
  // 0 grants the read and 1 refuses it. A refused kitty read comes back to the program as EPERM.
  r.result = h->answer == Host::Answer::Reply ? 0 : 1;
  std::vector<GhosttyClipboardContent> cs;
  std::vector<GhosttyString> av;
  // Contents are matched to the requested mimes in request order, and requested mimes the host
  // lacks are skipped. A listing request names no mimes, so it gets no contents.
  for (auto& m : h->read_mimes) {
    auto it = h->contents.find(m);
    if (it == h->contents.end()) continue;
    cs.push_back({{reinterpret_cast<const uint8_t*>(it->first.data()), it->first.size()},
                  {reinterpret_cast<const uint8_t*>(it->second.data()), it->second.size()}});
  }
  for (auto& a : h->available) av.push_back({reinterpret_cast<const uint8_t*>(a.data()), a.size()});
  // These arrays point into local vectors and host strings, so they are valid only until
  // onClipRead returns. reply is called before that happens.
  r.contents = cs.data();
  r.contents_len = cs.size();
  r.available = av.data();
  r.available_len = av.size();
  req->reply(req, &r);
}
bool onSize(GhosttyTerminal, void* ud, GhosttySizeReportSize* s) {
  if (!host(ud)->size_answer) return false;
  *s = {24, 80, 9, 18};
  return true;
}
bool onScheme(GhosttyTerminal, void*, int32_t* dark) {
  *dark = 0;
  return true;
}
void onNote(GhosttyTerminal, void* ud, const GhosttyTerminalDesktopNotification* n) {
  // An OSC 9 notification has no title, so it is stored as an empty title before the bar, for
  // example "|done".
  host(ud)->notes.push_back(std::string(reinterpret_cast<const char*>(n->title.ptr), n->title.len) + "|" +
                            std::string(reinterpret_cast<const char*>(n->body.ptr), n->body.len));
}
void onProgress(GhosttyTerminal, void* ud, const GhosttyTerminalProgressReport* p) {
  host(ud)->progress.emplace_back(p->state, p->progress);
}

template <typename F>
const void* fn(F f) {
  // terminal_set takes one untyped pointer for every option, so each callback is cast to const
  // void* here.
  return reinterpret_cast<const void*>(f);
}

class CAPI : public ::testing::Test {
 protected:
  void SetUp() override {
    // Each test gets a 20-column, 5-row terminal whose callbacks all report into h_ through the
    // user-data pointer.
    ASSERT_EQ(ghostty_terminal_new(nullptr, &t_, 20, 5), GHOSTTY_SUCCESS);
    ghostty_terminal_set(t_, GHOSTTY_OPT_USERDATA, &h_);
    ghostty_terminal_set(t_, GHOSTTY_OPT_WRITE_PTY, fn(&onWrite));
    ghostty_terminal_set(t_, GHOSTTY_OPT_BELL, fn(&onBell));
    ghostty_terminal_set(t_, GHOSTTY_OPT_TITLE_CHANGED, fn(&onTitle));
    ghostty_terminal_set(t_, GHOSTTY_OPT_PWD_CHANGED, fn(&onPwd));
    ghostty_terminal_set(t_, GHOSTTY_OPT_RENDER_HOLD, fn(&onHold));
    ghostty_terminal_set(t_, GHOSTTY_OPT_CLIPBOARD_WRITE, fn(&onClipWrite));
    ghostty_terminal_set(t_, GHOSTTY_OPT_CLIPBOARD_READ, fn(&onClipRead));
    ghostty_terminal_set(t_, GHOSTTY_OPT_SIZE_QUERY, fn(&onSize));
    ghostty_terminal_set(t_, GHOSTTY_OPT_COLOR_SCHEME_QUERY, fn(&onScheme));
    ghostty_terminal_set(t_, GHOSTTY_OPT_NOTIFICATION, fn(&onNote));
    ghostty_terminal_set(t_, GHOSTTY_OPT_PROGRESS, fn(&onProgress));
  }
  void TearDown() override { ghostty_terminal_free(t_); }
  void Write(std::string_view s) {
    ghostty_terminal_vt_write(t_, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  }
  std::string Take() {
    // Moving out leaves h_.pty valid but unspecified, so it is cleared to be empty for the next
    // reply.
    std::string s = std::move(h_.pty);
    h_.pty.clear();
    return s;
  }
  bool Mode(uint16_t m) {
    // The mode number goes in, and its current value comes back in the same struct. If the get
    // fails, the value stays at its initial false.
    GhosttyTerminalModeConfig c{m, false};
    EXPECT_EQ(ghostty_terminal_get(t_, GHOSTTY_DATA_MODE, &c), 0);
    return c.value;
  }

  GhosttyTerminal t_ = nullptr;
  Host h_;
};

TEST_F(CAPI, RepliesLeaveThroughWritePTY) {
  struct Case {
    const char* name;
    std::string in;
    std::string want;
  };
  // DECRQM answers 1 for set, 2 for reset and 0 for an unknown mode. The kitty pair pushes 1 and
  // 3, pops to 1, then pops to 0. Colour queries reply with the same terminator the query used,
  // BEL or ST.
  const std::vector<Case> cases = {
      {"cursor position report", "\x1b[3;5H\x1b[6n", "\x1b[3;5R"},
      {"private cursor position", "\x1b[2;2H\x1b[?6n", "\x1b[?2;2R"},
      {"status report", "\x1b[5n", "\x1b[0n"},
      {"primary device attributes", "\x1b[c", "\x1b[?62;22c"},
      {"secondary device attributes", "\x1b[>c", "\x1b[>1;10;0c"},
      {"DECRQM set", "\x1b[?2004h\x1b[?2004$p", "\x1b[?2004;1$y"},
      {"DECRQM reset", "\x1b[?1004$p", "\x1b[?1004;2$y"},
      {"DECRQM unknown", "\x1b[?4242$p", "\x1b[?4242;0$y"},
      {"ANSI DECRQM", "\x1b[4h\x1b[4$p", "\x1b[4;1$y"},
      {"text area size in cells", "\x1b[18t", "\x1b[8;24;80t"},
      {"text area size in pixels", "\x1b[14t", "\x1b[4;432;720t"},
      {"cell size", "\x1b[16t", "\x1b[6;18;9t"},
      {"colour scheme", "\x1b[?996n", "\x1b[?997;2n"},
      {"kitty keyboard query", "\x1b[>5u\x1b[?u", "\x1b[?5u"},
      {"kitty keyboard push and pop", "\x1b[>1u\x1b[>3u\x1b[<u\x1b[?u\x1b[<u\x1b[?u", "\x1b[?1u\x1b[?0u"},
      {"foreground query with BEL", "\x1b]10;?\x07", "\x1b]10;rgb:ffff/ffff/ffff\x07"},
      {"palette query with ST", "\x1b]4;1;?\x1b\\", "\x1b]4;1;rgb:cdcd/0000/0000\x1b\\"},
      {"palette set then query", "\x1b]4;1;#102030\x07\x1b]4;1;?\x07", "\x1b]4;1;rgb:1010/2020/3030\x07"},
      {"background reset", "\x1b]11;rgb:12/34/56\x07\x1b]111\x07\x1b]11;?\x07", "\x1b]11;rgb:0000/0000/0000\x07"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case starts from a reset terminal and an empty pty buffer. The callbacks set in SetUp
    // still fire after reset, as the size and colour-scheme replies show.
    ghostty_terminal_reset(t_);
    Take();
    Write(c.in);
    EXPECT_EQ(Take(), c.want);
  }
}

TEST_F(CAPI, EventsRunInsideWrite) {
  // One write carries a bell, a title, a working directory, two notifications and a progress
  // report. All their callbacks have run by the time it returns.
  Write("\x07\x1b]2;hello\x07\x1b]7;file:///tmp\x1b\\\x1b]9;done\x07\x1b]777;notify;T;B\x07\x1b]9;4;1;42\x07");
  EXPECT_EQ(h_.bells, 1);
  EXPECT_EQ(h_.titles, 1);
  EXPECT_EQ(h_.pwds, 1);
  GhosttyString s{};
  ASSERT_EQ(ghostty_terminal_get(t_, GHOSTTY_DATA_TITLE, &s), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.ptr), s.len), "hello");
  ASSERT_EQ(ghostty_terminal_get(t_, GHOSTTY_DATA_PWD, &s), 0);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(s.ptr), s.len), "file:///tmp");
  EXPECT_EQ(h_.notes, (std::vector<std::string>{"|done", "T|B"}));
  // OSC 9;4;1;42 is a progress report with state 1 at 42, not a notification, so notes holds only
  // two entries.
  EXPECT_EQ(h_.progress, (std::vector<std::pair<int, int>>{{1, 42}}));
  // Synchronized output holds rendering.
  Write("\x1b[?2026h\x1b[?2026l");
  EXPECT_EQ(h_.holds, (std::vector<bool>{true, false}));
  // Pointer shape from OSC 22.
  Write("\x1b]22;text\x1b\\");
  int32_t shape = 0;
  ASSERT_EQ(ghostty_terminal_get(t_, GHOSTTY_DATA_MOUSE_SHAPE, &shape), 0);
  EXPECT_EQ(shape, 8);
  // modifyOtherKeys.
  uint8_t mok = 0;
  // CSI > 4 ; 2 m sets modifyOtherKeys level 2, which the getter reports as 1.
  Write("\x1b[>4;2m");
  ASSERT_EQ(ghostty_terminal_get(t_, GHOSTTY_DATA_MODIFY_OTHER_KEYS, &mok), 0);
  EXPECT_EQ(mok, 1);
}

TEST_F(CAPI, ClipboardForms) {
  // OSC 52 write hands the decoded text.
  Write("\x1b]52;c;aGVsbG8=\x07");
  EXPECT_EQ(h_.clip_writes, std::vector<std::string>{"hello"});
  Write("\x1b]52;p;eA==\x07");
  EXPECT_TRUE(h_.clip_primary);
  // A kitty write gathers its pieces by type and hands them over at the end;
  // data without a write before it, or a bad piece, goes nowhere.
  h_.clip_writes.clear();
  Take();
  // The id from the opening write is echoed in the DONE reply. The empty wdata closes the write
  // and hands both pieces over as one item.
  Write("\x1b]5522;type=write:id=w1\x1b\\"
        "\x1b]5522;type=wdata:mime=dGV4dC9wbGFpbg==;aGVs\x1b\\"
        "\x1b]5522;type=wdata:mime=dGV4dC9wbGFpbg==;bG8=\x1b\\"
        "\x1b]5522;type=wdata\x1b\\");
  EXPECT_EQ(h_.clip_writes, std::vector<std::string>{"hello"});
  EXPECT_FALSE(h_.clip_primary);
  EXPECT_EQ(Take(), "\x1b]5522;type=write:status=DONE:id=w1\x1b\\");
  // wdata with no write open is dropped, and nothing is replied.
  Write("\x1b]5522;type=wdata:mime=dGV4dC9wbGFpbg==;eA==\x07\x1b]5522;type=wdata\x07");
  EXPECT_EQ(Take(), "");
  // A piece that is not valid base64 ends the write with EINVAL and no clipboard callback, so
  // clip_writes keeps its one entry.
  Write("\x1b]5522;type=write\x07\x1b]5522;type=wdata:mime=dGV4dC9wbGFpbg==;!!\x07");
  EXPECT_EQ(Take(), "\x1b]5522;type=write:status=EINVAL\x07");
  EXPECT_EQ(h_.clip_writes.size(), 1u);

  struct Case {
    const char* name;
    Host::Answer answer;
    std::string in;
    std::string want;
  };
  // Each case sets how onClipRead answers. Kitty replies echo the request's id or loc. An answered
  // kitty read sends OK, one DATA per returned mime, then DONE.
  const std::vector<Case> cases = {
      {"unanswered OSC 52 read with BEL", Host::Answer::None, "\x1b]52;c;?\x07", "\x1b]52;c;\x07"},
      {"unanswered OSC 52 read with ST", Host::Answer::None, "\x1b]52;c;?\x1b\\", "\x1b]52;c;\x1b\\"},
      {"answered OSC 52 read", Host::Answer::Reply, "\x1b]52;c;?\x07", "\x1b]52;c;Y2xpcA==\x07"},
      {"kitty read refused", Host::Answer::None, "\x1b]5522;type=read:id=7;dGV4dC9wbGFpbg==\x1b\\",
       "\x1b]5522;type=read:status=EPERM:id=7\x1b\\"},
      {"kitty primary read refused", Host::Answer::Refuse,
       "\x1b]5522;type=read:loc=primary;dGV4dC9wbGFpbg==\x07", "\x1b]5522;type=read:status=EPERM:loc=primary\x07"},
      {"kitty read answered", Host::Answer::Reply, "\x1b]5522;type=read:id=a1;dGV4dC9wbGFpbg==\x1b\\",
       "\x1b]5522;type=read:status=OK:id=a1\x1b\\"
       "\x1b]5522;type=read:status=DATA:id=a1:mime=dGV4dC9wbGFpbg==;Y2xpcA==\x1b\\"
       "\x1b]5522;type=read:status=DONE:id=a1\x1b\\"},
      {"kitty listing", Host::Answer::Reply, "\x1b]5522;type=read;Lg==\x1b\\",
       "\x1b]5522;type=read:status=OK\x1b\\"
       "\x1b]5522;type=read:status=DATA:mime=Lg==;dGV4dC9wbGFpbiB0ZXh0L2h0bWwK\x1b\\"
       "\x1b]5522;type=read:status=DONE\x1b\\"},
  };
  // Shared by all cases: only text/plain has contents, while both types are listed as available.
  h_.contents = {{"text/plain", "clip"}};
  h_.available = {"text/plain", "text/html"};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    h_.answer = c.answer;
    Take();
    Write(c.in);
    EXPECT_EQ(Take(), c.want);
  }
  // The last case is the listing, which reaches the host as a list request naming no mime types.
  EXPECT_EQ(h_.read_mimes, std::vector<std::string>{});
  EXPECT_TRUE(h_.read_list);
}

TEST_F(CAPI, PasteEventGrantsTheNextRead) {
  // 10 is the byte count of text/plain without its terminator.
  GhosttyString mimes[] = {{reinterpret_cast<const uint8_t*>("text/plain"), 10}};
  GhosttyPaste p{};
  p.size = sizeof p;
  p.mimes = mimes;
  p.mimes_len = 1;
  bool handled = true;
  // handled starts true so the test shows the call writes it. It comes back false while mode 5522
  // is off.
  ASSERT_EQ(ghostty_terminal_paste(t_, &p, &handled), 0);
  EXPECT_FALSE(handled);  // mode 5522 is off
  Write("\x1b[?5522h");
  ASSERT_EQ(ghostty_terminal_paste(t_, &p, &handled), 0);
  EXPECT_TRUE(handled);
  // With the mode on, the paste is announced to the program with a fresh password and the offered
  // mimes.
  std::string sent = Take();
  ASSERT_TRUE(sent.starts_with("\x1b]5522;type=paste:pw="));
  ASSERT_TRUE(sent.ends_with(";dGV4dC9wbGFpbg==\x1b\\"));
  // The prefix is 21 bytes: ESC, ], 5522, the semicolon and type=paste:pw=. The password runs from
  // there to the next semicolon.
  std::string pw = sent.substr(21, sent.find(';', 21) - 21);
  // A wrong password still reaches the host as a read, just not a granted one.
  Write("\x1b]5522;type=read:pw=wrong;dGV4dC9wbGFpbg==\x1b\\");
  EXPECT_FALSE(h_.read_granted);
  Write("\x1b]5522;type=read:pw=" + pw + ";dGV4dC9wbGFpbg==\x1b\\");
  EXPECT_TRUE(h_.read_granted);
  EXPECT_EQ(h_.read_mimes, std::vector<std::string>{"text/plain"});
  // The password is spent.
  Write("\x1b]5522;type=read:pw=" + pw + ";dGV4dC9wbGFpbg==\x1b\\");
  EXPECT_FALSE(h_.read_granted);
}

// ---- Render state ----

struct Render {
  // Render owns a render state, a row iterator and a row-cells handle, created together and freed
  // in reverse order. The iterator and cells are refilled from the state on each read.
  GhosttyRenderState rs = nullptr;
  GhosttyRenderStateRowIterator it = nullptr;
  GhosttyRenderStateRowCells cells = nullptr;
  Render() {
    EXPECT_EQ(ghostty_render_state_new(nullptr, &rs), 0);
    EXPECT_EQ(ghostty_render_state_row_iterator_new(nullptr, &it), 0);
    EXPECT_EQ(ghostty_render_state_row_cells_new(nullptr, &cells), 0);
  }
  ~Render() {
    ghostty_render_state_row_cells_free(cells);
    ghostty_render_state_row_iterator_free(it);
    ghostty_render_state_free(rs);
  }
  int32_t Update(GhosttyTerminal t) {
    // Pulls the terminal into the state between begin and end, then reads the dirty level. The -1
    // remains if that get fails.
    EXPECT_EQ(ghostty_render_state_begin_update(rs, t), 0);
    ghostty_render_state_end_update(rs);
    int32_t d = -1;
    ghostty_render_state_get(rs, GHOSTTY_RS_DIRTY, &d);
    return d;
  }
  // Per row: dirty flag and id.
  std::vector<std::pair<bool, uint64_t>> Rows() {
    std::vector<std::pair<bool, uint64_t>> out;
    // Fetching the iterator from the state restarts it at the top row, so Rows() can be called
    // more than once on the same update.
    EXPECT_EQ(ghostty_render_state_get(rs, GHOSTTY_RS_ROW_ITERATOR, &it), 0);
    while (ghostty_render_state_row_iterator_next(it)) {
      bool dirty = false;
      GhosttyRenderStateRowId id{};
      ghostty_render_state_row_get(it, GHOSTTY_ROW_DIRTY, &dirty);
      ghostty_render_state_row_get(it, GHOSTTY_ROW_ID, &id);
      // Only the first word of the id is kept, which is enough to follow a row across a scroll.
      out.emplace_back(dirty, id.bits[0]);
    }
    return out;
  }
  // Everything the last update lets a painter read but the dirty marks, as
  // text: sizes, colours, cursor, and per row its wrap, selection and cells
  // with their styles and clusters.
  std::string Dump() {
    auto rgb = [](GhosttyColorRgb c) { return std::to_string(c.r) + "," + std::to_string(c.g) + "," + std::to_string(c.b); };
    auto color = [&](const GhosttyStyleColor& c) {
      // A palette colour prints as p and its index, RGB as r,g,b, and no colour as a dash.
      return c.tag == GHOSTTY_STYLE_COLOR_PALETTE ? "p" + std::to_string(c.value.palette)
             : c.tag == GHOSTTY_STYLE_COLOR_RGB   ? rgb(c.value.rgb)
                                                  : std::string("-");
    };
    std::string out;
    uint16_t cols = 0, rows = 0;
    ghostty_render_state_get(rs, GHOSTTY_RS_COLUMNS, &cols);
    ghostty_render_state_get(rs, GHOSTTY_RS_ROWS, &rows);
    out += std::to_string(cols) + "x" + std::to_string(rows) + "\n";
    GhosttyRenderStateColors colors{};
    // The size field is set before the get, as for every sized struct handed to the library.
    colors.size = sizeof colors;
    EXPECT_EQ(ghostty_render_state_get(rs, GHOSTTY_RS_COLORS, &colors), 0);
    out += rgb(colors.background) + " " + rgb(colors.foreground) + " " + rgb(colors.cursor) +
           (colors.cursor_has_value ? "+" : "-");
    for (const GhosttyColorRgb& c : colors.palette) out += " " + rgb(c);
    GhosttyRenderStateCursor cur{};
    cur.size = sizeof cur;
    EXPECT_EQ(ghostty_render_state_get(rs, GHOSTTY_RS_CURSOR, &cur), 0);
    out += "\ncursor " + std::to_string(cur.viewport_has_value) + " " + std::to_string(cur.viewport_x) + "," +
           std::to_string(cur.viewport_y) + " " + std::to_string(cur.wide_tail) + std::to_string(cur.visible) +
           std::to_string(cur.blinking) + std::to_string(cur.password_input) + " " + std::to_string(cur.visual_style) +
           "\n";
    EXPECT_EQ(ghostty_render_state_get(rs, GHOSTTY_RS_ROW_ITERATOR, &it), 0);
    while (ghostty_render_state_row_iterator_next(it)) {
      uint64_t raw = 0;
      bool wrap = false;
      ghostty_render_state_row_get(it, GHOSTTY_ROW_RAW, &raw);
      ghostty_row_get(raw, GHOSTTY_ROW_FIELD_WRAP, &wrap);
      GhosttyRenderStateRowSelection sel{};
      sel.size = sizeof sel;
      // A nonzero result means the row has no selection, which prints as a dash.
      const bool selected = ghostty_render_state_row_get(it, GHOSTTY_ROW_SELECTION, &sel) == 0;
      out += "row " + std::to_string(wrap) + " " +
             (selected ? std::to_string(sel.start_x) + "-" + std::to_string(sel.end_x) : std::string("-"));
      GhosttyCellsView view{};
      EXPECT_EQ(ghostty_render_state_row_get(it, GHOSTTY_ROW_CELLS_VIEW, &view), 0);
      // CELLS_VIEW gives the packed values. CELLS positions the cells handle on the same row for
      // per-cell style and grapheme reads.
      EXPECT_EQ(ghostty_render_state_row_get(it, GHOSTTY_ROW_CELLS, &cells), 0);
      for (uint16_t x = 0; x < view.len; x++) {
        GhosttyStyle st{};
        st.size = sizeof st;
        uint32_t n = 0;
        EXPECT_EQ(ghostty_render_state_row_cells_select(cells, x), 0);
        EXPECT_EQ(ghostty_render_state_row_cells_get(cells, GHOSTTY_CELL_STYLE, &st), 0);
        EXPECT_EQ(ghostty_render_state_row_cells_get(cells, GHOSTTY_CELL_GRAPHEME_LEN, &n), 0);
        std::vector<uint32_t> g(n);
        // The grapheme array is read only when the cell has extra codepoints, since data() of an
        // empty vector may be null.
        if (n > 0) {
          EXPECT_EQ(ghostty_render_state_row_cells_get(cells, GHOSTTY_CELL_GRAPHEMES, g.data()), 0);
        }
        out += " " + std::to_string(view.ptr[x]) + ":" + color(st.fg_color) + "/" + color(st.bg_color) + "/" +
               color(st.underline_color) + "/" + std::to_string(st.bold) + std::to_string(st.italic) +
               std::to_string(st.faint) + std::to_string(st.blink) + std::to_string(st.inverse) +
               std::to_string(st.invisible) + std::to_string(st.strikethrough) + std::to_string(st.overline) +
               std::to_string(st.underline);
        for (uint32_t cp : g) out += "+" + std::to_string(cp);
      }
      out += "\n";
    }
    return out;
  }
};

TEST_F(CAPI, RenderStateDirtyAndRowIDs) {
  Render r;
  // A fresh render state starts fully dirty. After clean, an update with no writes is not dirty at
  // all.
  EXPECT_EQ(r.Update(t_), GHOSTTY_DIRTY_FULL);
  ghostty_render_state_clean(r.rs);
  EXPECT_EQ(r.Update(t_), GHOSTTY_DIRTY_FALSE);
  // One row changes.
  Write("\x1b[3;1Hx");
  // CSI 3;1H moves to the third row, so only row index 2 is marked.
  EXPECT_EQ(r.Update(t_), GHOSTTY_DIRTY_PARTIAL);
  auto rows = r.Rows();
  ASSERT_EQ(rows.size(), 5u);
  for (size_t y = 0; y < 5; y++) EXPECT_EQ(rows[y].first, y == 2) << y;
  ghostty_render_state_clean(r.rs);
  // Scrolling moves ids up with their rows.
  auto before = r.Rows();
  // A newline on the last of the 5 rows scrolls. Row y then holds the id that row y+1 had, and the
  // new bottom row is dirty.
  Write("\x1b[5;1H\n");
  EXPECT_EQ(r.Update(t_), GHOSTTY_DIRTY_PARTIAL);
  auto after = r.Rows();
  for (size_t y = 0; y + 1 < 5; y++) EXPECT_EQ(after[y].second, before[y + 1].second) << y;
  EXPECT_TRUE(after[4].first);
  ghostty_render_state_clean(r.rs);
  // Full after resize, clear and a screen switch.
  for (const char* what : {"resize", "clear", "alt"}) {
    SCOPED_TRACE(what);
    // The resize goes to 21 columns and keeps 5 rows, 2J erases the display, and 1049 switches to
    // the alternate screen. Each of these marks every row dirty.
    if (std::string(what) == "resize") ghostty_terminal_resize(t_, 21, 5, 8, 16);
    if (std::string(what) == "clear") Write("\x1b[2J");
    if (std::string(what) == "alt") Write("\x1b[?1049h");
    EXPECT_EQ(r.Update(t_), GHOSTTY_DIRTY_FULL);
    for (auto& [dirty, id] : r.Rows()) EXPECT_TRUE(dirty);
    ghostty_render_state_clean(r.rs);
  }
}

TEST_F(CAPI, RenderStateCellsStylesAndCursor) {
  Render r;
  // Bold palette-9 'a' goes in column 0 and a wide character over columns 1 and 2. Then, with mode
  // 2027 on, e and a combining mark form one cluster in column 3, which leaves the cursor at
  // column 4.
  Write("\x1b[1;38;5;9ma\x1b[0m\xe4\xb8\xad\x1b[?2027he\xcc\x81");
  r.Update(t_);
  ASSERT_EQ(ghostty_render_state_get(r.rs, GHOSTTY_RS_ROW_ITERATOR, &r.it), 0);
  ASSERT_TRUE(ghostty_render_state_row_iterator_next(r.it));
  GhosttyCellsView view{};
  ASSERT_EQ(ghostty_render_state_row_get(r.it, GHOSTTY_ROW_CELLS_VIEW, &view), 0);
  ASSERT_EQ(view.len, 20u);
  EXPECT_EQ(CellCodepoint(view.ptr[0]), 'a');
  EXPECT_EQ(CellWide(view.ptr[1]), Wide::Wide);
  EXPECT_EQ(CellWide(view.ptr[2]), Wide::SpacerTail);
  // The combining mark is not in the packed cell. It comes back from GRAPHEMES below as the one
  // extra codepoint, 0x301.
  EXPECT_EQ(CellTag(view.ptr[3]), 1u);
  ASSERT_EQ(ghostty_render_state_row_get(r.it, GHOSTTY_ROW_CELLS, &r.cells), 0);
  ASSERT_EQ(ghostty_render_state_row_cells_select(r.cells, 0), 0);
  GhosttyStyle st{};
  st.size = sizeof st;
  ASSERT_EQ(ghostty_render_state_row_cells_get(r.cells, GHOSTTY_CELL_STYLE, &st), 0);
  EXPECT_TRUE(st.bold);
  EXPECT_EQ(st.fg_color.tag, GHOSTTY_STYLE_COLOR_PALETTE);
  EXPECT_EQ(st.fg_color.value.palette, 9);
  ASSERT_EQ(ghostty_render_state_row_cells_select(r.cells, 3), 0);
  uint32_t n = 0;
  ASSERT_EQ(ghostty_render_state_row_cells_get(r.cells, GHOSTTY_CELL_GRAPHEME_LEN, &n), 0);
  ASSERT_EQ(n, 1u);
  uint32_t g = 0;
  ASSERT_EQ(ghostty_render_state_row_cells_get(r.cells, GHOSTTY_CELL_GRAPHEMES, &g), 0);
  EXPECT_EQ(g, 0x301u);
  // Column 20 lies past the last of the 20 columns, so the select fails.
  EXPECT_NE(ghostty_render_state_row_cells_select(r.cells, 20), 0);
  GhosttyRenderStateCursor cur{};
  cur.size = sizeof cur;
  ASSERT_EQ(ghostty_render_state_get(r.rs, GHOSTTY_RS_CURSOR, &cur), 0);
  EXPECT_TRUE(cur.viewport_has_value);
  EXPECT_EQ(cur.viewport_x, 4);
  EXPECT_EQ(cur.viewport_y, 0);
  EXPECT_TRUE(cur.visible);
  // CSI 5 SP q selects a blinking bar cursor.
  Write("\x1b[5 q");
  r.Update(t_);
  ghostty_render_state_get(r.rs, GHOSTTY_RS_CURSOR, &cur);
  EXPECT_EQ(cur.visual_style, GHOSTTY_CURSOR_BAR);
  EXPECT_TRUE(cur.blinking);
  GhosttyRenderStateColors colors{};
  colors.size = sizeof colors;
  ASSERT_EQ(ghostty_render_state_get(r.rs, GHOSTTY_RS_COLORS, &colors), 0);
  // Palette entry 1 defaults to r 205, which matches the cdcd in the palette query reply.
  EXPECT_EQ(colors.palette[1].r, 205);
}

// A render state keeps a copy of the style table. Ids the terminal freed and
// gave other styles, or another terminal's ids, read as the styles they name
// now.
TEST_F(CAPI, RenderStateStylesFollowReusedIDs) {
  auto firstStyle = [](Render& r) {
    GhosttyStyle st{};
    st.size = sizeof st;
    EXPECT_EQ(ghostty_render_state_get(r.rs, GHOSTTY_RS_ROW_ITERATOR, &r.it), 0);
    EXPECT_TRUE(ghostty_render_state_row_iterator_next(r.it));
    EXPECT_EQ(ghostty_render_state_row_get(r.it, GHOSTTY_ROW_CELLS, &r.cells), 0);
    EXPECT_EQ(ghostty_render_state_row_cells_select(r.cells, 0), 0);
    EXPECT_EQ(ghostty_render_state_row_cells_get(r.cells, GHOSTTY_CELL_STYLE, &st), 0);
    return st;
  };
  Render r;
  // Truecolour 1,2,3 gives A a style of its own.
  Write("\x1b[38;2;1;2;3mA");
  r.Update(t_);
  EXPECT_EQ(firstStyle(r).fg_color.value.rgb.r, 1);
  // Erased, then enough new styles to fill every id: the ids are freed and
  // the last style takes A's old one.
  Write("\x1b[0m\x1b[2J\x1b[H");
  std::string flood;
  // 65534 distinct colours, with r from the low byte of i and g from the high byte. The last one,
  // i 65534, is r 254, g 255, b 200.
  for (int i = 1; i <= 65534; i++) flood += "\x1b[38;2;" + std::to_string(i & 255) + ";" + std::to_string(i >> 8) + ";200m";
  Write(flood + "X");
  r.Update(t_);
  GhosttyStyle st = firstStyle(r);
  EXPECT_EQ(st.fg_color.tag, GHOSTTY_STYLE_COLOR_RGB);
  EXPECT_EQ(st.fg_color.value.rgb.r, 65534 & 255);
  EXPECT_EQ(st.fg_color.value.rgb.g, 65534 >> 8);
  EXPECT_EQ(st.fg_color.value.rgb.b, 200);
  // The same render state over another terminal, whose first style differs.
  GhosttyTerminal other = nullptr;
  ASSERT_EQ(ghostty_terminal_new(nullptr, &other, 20, 5), GHOSTTY_SUCCESS);
  const std::string bold = "\x1b[1mB";
  ghostty_terminal_vt_write(other, reinterpret_cast<const uint8_t*>(bold.data()), bold.size());
  // The same render state updated from a terminal whose first cell is bold with no colour.
  r.Update(other);
  st = firstStyle(r);
  EXPECT_TRUE(st.bold);
  EXPECT_EQ(st.fg_color.tag, GHOSTTY_STYLE_COLOR_NONE);
  ghostty_terminal_free(other);
}

// The session keeps one render state from frame to frame and cleans it after
// each. Whatever the terminal did between two frames, freeing style ids and
// handing them out again included, the kept one reads exactly as one made
// for that frame.
TEST_F(CAPI, KeptRenderStateReadsAsAFreshOne) {
  // Turns a colour number into truecolour SGR, with r from the low byte, g from the next and b
  // from the third.
  auto rgb = [](uint32_t c) {
    return "\x1b[38;2;" + std::to_string(c & 255) + ";" + std::to_string((c >> 8) & 255) + ";" +
           std::to_string((c >> 16) & 255) + "m";
  };
  Render kept;
  // Each frame updates the kept state, builds a fresh one from the same terminal, compares their
  // dumps, then cleans the kept one as the session does.
  auto frame = [&](const std::string& what) {
    SCOPED_TRACE(what);
    kept.Update(t_);
    Render fresh;
    fresh.Update(t_);
    EXPECT_EQ(kept.Dump(), fresh.Dump());
    ghostty_render_state_clean(kept.rs);
  };
  frame("first");
  uint32_t next = 1;
  for (int round = 0; round < 4; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    // More distinct colours than there are style ids, one cell each: the
    // ids of those scrolled far enough away are freed along the way.
    std::string flood;
    // 70000 cells on a 5-row screen push most of them into history, each with a new colour.
    for (int i = 0; i < 70000; i++) flood += rgb(next++) + static_cast<char>('a' + i % 26);
    Write(flood);
    frame("after the flood");
    // New colours now take freed ids, one frame after another.
    for (int k = 0; k < 3; k++) {
      // R goes in the top-left cell in a colour that differs per round and k, then S bold and
      // underlined in a new colour. The SGR 0 keeps that style out of later writes.
      Write("\x1b[H" + rgb(0x0A0AC8 + (static_cast<uint32_t>(round * 8 + k) << 16)) + "R\x1b[1;4m" +
            rgb(next++) + "S\x1b[0m");
      frame("new colours at the top, " + std::to_string(k));
    }
  }
}

TEST_F(CAPI, BufferFillersReportTheLengthNeeded) {
  // An OSC 8 hyperlink around the single cell L at the top-left.
  Write("\x1b]8;;https://example.com/a-long-link\x1b\\L\x1b]8;;\x1b\\");
  GhosttyPoint pt{GHOSTTY_POINT_VIEWPORT, {}};
  pt.value.coordinate = {0, 0};
  GhosttyGridRef ref{sizeof ref, nullptr, 0, 0};
  ASSERT_EQ(ghostty_terminal_grid_ref(t_, pt, &ref), 0);
  uint8_t small[4];
  size_t len = 0;
  // The 4-byte buffer is too small for the 31-byte URI. len reports the full length, so the caller
  // can size a second call.
  EXPECT_EQ(ghostty_grid_ref_hyperlink_uri(&ref, small, sizeof small, &len), GHOSTTY_OUT_OF_SPACE);
  EXPECT_EQ(len, 31u);
  std::string uri(len, '\0');
  ASSERT_EQ(ghostty_grid_ref_hyperlink_uri(&ref, reinterpret_cast<uint8_t*>(uri.data()), uri.size(), &len), 0);
  EXPECT_EQ(uri, "https://example.com/a-long-link");
  uint8_t focus[2];
  // Focus gained needs 3 bytes, one more than the buffer has.
  EXPECT_EQ(ghostty_focus_encode(GHOSTTY_FOCUS_GAINED, focus, sizeof focus, &len), GHOSTTY_OUT_OF_SPACE);
  EXPECT_EQ(len, 3u);
  uint32_t cps[1];
  // Row 2 holds e with a combining mark as one cluster of two codepoints, but the buffer holds
  // one.
  Write("\x1b[?2027h\x1b[2;1He\xcc\x81");
  pt.value.coordinate = {0, 1};
  ASSERT_EQ(ghostty_terminal_grid_ref(t_, pt, &ref), 0);
  EXPECT_EQ(ghostty_grid_ref_graphemes(&ref, cps, 1, &len), GHOSTTY_OUT_OF_SPACE);
  EXPECT_EQ(len, 2u);
}

TEST_F(CAPI, SelectionAndFormatters) {
  Write("hello world\r\nsecond line");
  GhosttySelection all{};
  all.size = sizeof all;
  ASSERT_EQ(ghostty_terminal_select_all(t_, &all), 0);
  ASSERT_EQ(ghostty_terminal_set(t_, GHOSTTY_OPT_SELECTION, &all), 0);
  // The fields are size, emit 0, unwrap, trim, and no selection, so the terminal's own selection,
  // set just above, is formatted.
  GhosttyTerminalSelectionFormatOptions o{sizeof o, 0, true, true, nullptr};
  uint8_t* p = nullptr;
  size_t n = 0;
  ASSERT_EQ(ghostty_terminal_selection_format_alloc(t_, nullptr, o, &p, &n), 0);
  // With unwrap and trim, the two lines are joined by a single newline.
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), n), "hello world\nsecond line");
  ghostty_free(nullptr, p, n);
  GhosttyFormatterTerminalOptions fo{};
  fo.size = sizeof fo;
  fo.unwrap = true;
  fo.trim = true;
  // Nested option structs carry their own sizes too.
  fo.extra.size = sizeof fo.extra;
  fo.extra.screen.size = sizeof fo.extra.screen;
  GhosttyFormatter f = nullptr;
  ASSERT_EQ(ghostty_formatter_terminal_new(nullptr, &f, t_, fo), 0);
  ASSERT_EQ(ghostty_formatter_format_alloc(f, nullptr, &p, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(p), n), "hello world\nsecond line");
  ghostty_free(nullptr, p, n);
  ghostty_formatter_free(f);
  // With the selection cleared, formatting without one reports NO_VALUE.
  ASSERT_EQ(ghostty_terminal_set(t_, GHOSTTY_OPT_SELECTION, nullptr), 0);
  EXPECT_EQ(ghostty_terminal_selection_format_alloc(t_, nullptr, o, &p, &n), GHOSTTY_NO_VALUE);
}

// ---- Gestures ----

class Gestures : public CAPI {
 protected:
  void SetUp() override {
    CAPI::SetUp();
    ASSERT_EQ(ghostty_selection_gesture_new(nullptr, &g_), 0);
    // Event k is created with type k: the press is 0, the release 1 and the drag 2. The repeat
    // window, 500 ms in nanoseconds, and the distance 5 are set on the press event.
    for (int k = 0; k < 4; k++) ASSERT_EQ(ghostty_selection_gesture_event_new(nullptr, &ev_[k], k), 0);
    uint64_t interval = 500'000'000;
    double distance = 5;
    ghostty_selection_gesture_event_set(ev_[0], GHOSTTY_GESTURE_FIELD_REPEAT_INTERVAL, &interval);
    ghostty_selection_gesture_event_set(ev_[0], GHOSTTY_GESTURE_FIELD_REPEAT_DISTANCE, &distance);
    // Two rows of text for the clicks and drags to land on.
    Write("foo bar.baz qux\r\nsecond row here");
  }
  void TearDown() override {
    for (auto* e : ev_) ghostty_selection_gesture_event_free(e);
    // The gesture is freed with its terminal, before CAPI::TearDown frees the terminal itself.
    ghostty_selection_gesture_free(g_, t_);
    CAPI::TearDown();
  }
  GhosttyGridRef Ref(int x, int y) {
    GhosttyPoint pt{GHOSTTY_POINT_VIEWPORT, {}};
    pt.value.coordinate = {static_cast<uint16_t>(x), static_cast<uint32_t>(y)};
    GhosttyGridRef ref{sizeof ref, nullptr, 0, 0};
    EXPECT_EQ(ghostty_terminal_grid_ref(t_, pt, &ref), 0);
    return ref;
  }
  int32_t Apply(int kind, GhosttySelection* sel) {
    *sel = {};
    sel->size = sizeof *sel;
    return ghostty_selection_gesture_event(g_, t_, ev_[kind], sel);
  }
  GhosttySelection Press(int x, int y, uint64_t time) {
    GhosttyGridRef ref = Ref(x, y);
    // Surface positions use cells 10 wide and 20 high, matching the geometry Drag passes.
    GhosttySurfacePosition pos{x * 10.0, y * 20.0};
    ghostty_selection_gesture_event_set(ev_[0], GHOSTTY_GESTURE_FIELD_REF, &ref);
    ghostty_selection_gesture_event_set(ev_[0], GHOSTTY_GESTURE_FIELD_POSITION, &pos);
    ghostty_selection_gesture_event_set(ev_[0], GHOSTTY_GESTURE_FIELD_TIME, &time);
    GhosttySelection sel;
    EXPECT_EQ(Apply(0, &sel), 0);
    return sel;
  }
  int32_t Drag(int x, int y, bool alt, GhosttySelection* sel, double py = -1e9) {
    GhosttyGridRef ref = Ref(x, y);
    // A py below -1e8 is the default and means the row's own y. Any other value sets the pixel y
    // directly, to reach above or below the surface.
    GhosttySurfacePosition pos{x * 10.0, py > -1e8 ? py : y * 20.0};
    // 20 columns, cells 10 wide, no left padding, and a surface 100 high.
    GhosttySelectionGestureGeometry geo{20, 10, 0, 100};
    ghostty_selection_gesture_event_set(ev_[2], GHOSTTY_GESTURE_FIELD_REF, &ref);
    ghostty_selection_gesture_event_set(ev_[2], GHOSTTY_GESTURE_FIELD_POSITION, &pos);
    ghostty_selection_gesture_event_set(ev_[2], GHOSTTY_GESTURE_FIELD_GEOMETRY, &geo);
    ghostty_selection_gesture_event_set(ev_[2], GHOSTTY_GESTURE_FIELD_RECTANGLE, &alt);
    return Apply(2, sel);
  }
  std::string Text(const GhosttySelection& sel) {
    GhosttyTerminalSelectionFormatOptions o{sizeof o, 0, true, true, &sel};
    uint8_t* p = nullptr;
    size_t n = 0;
    if (ghostty_terminal_selection_format_alloc(t_, nullptr, o, &p, &n) != 0) return "<none>";
    std::string s(reinterpret_cast<char*>(p), n);
    ghostty_free(nullptr, p, n);
    return s;
  }
  GhosttySelectionGesture g_ = nullptr;
  GhosttySelectionGestureEvent ev_[4] = {};
};

TEST_F(Gestures, ClicksSelectCellsWordsAndLines) {
  // Presses at 1.0, 1.2 and 1.4 s fall within the 500 ms window on the same cell, so they count as
  // single, double and triple clicks.
  GhosttySelection s = Press(5, 0, 1'000'000'000);
  EXPECT_EQ(s.start.node, nullptr);  // a single click clears
  s = Press(5, 0, 1'200'000'000);
  // The word reaches across the dot, so bar.baz is one word.
  EXPECT_EQ(Text(s), "bar.baz");
  s = Press(5, 0, 1'400'000'000);
  EXPECT_EQ(Text(s), "foo bar.baz qux");
  // Too late for a repeat: back to one click.
  s = Press(5, 0, 3'000'000'000);
  EXPECT_EQ(s.start.node, nullptr);
}

TEST_F(Gestures, DragsRectanglesAndAutoscroll) {
  Press(1, 0, 1'000'000'000);
  GhosttySelection s;
  // From the press at column 1 of row 0 to column 5 of row 1, with both ends included.
  ASSERT_EQ(Drag(5, 1, false, &s), 0);
  EXPECT_EQ(Text(s), "oo bar.baz qux\nsecond");
  bool dragged = false;
  ghostty_selection_gesture_get(g_, t_, GHOSTTY_GESTURE_DRAGGED, &dragged);
  EXPECT_TRUE(dragged);
  // With alt, the same drag takes columns 1 to 5 of each row.
  ASSERT_EQ(Drag(5, 1, true, &s), 0);
  EXPECT_TRUE(s.rectangle);
  EXPECT_EQ(Text(s), "oo ba\necond");
  int32_t scroll = -1;
  // A y of -3 is above the surface, so autoscroll is 1. Below, 150 is past its height of 100,
  // which gives 2.
  ASSERT_EQ(Drag(5, 0, false, &s, -3), 0);
  ghostty_selection_gesture_get(g_, t_, GHOSTTY_GESTURE_AUTOSCROLL, &scroll);
  EXPECT_EQ(scroll, 1);
  ASSERT_EQ(Drag(5, 1, false, &s, 150), 0);
  ghostty_selection_gesture_get(g_, t_, GHOSTTY_GESTURE_AUTOSCROLL, &scroll);
  EXPECT_EQ(scroll, 2);
  GhosttySelection rel;
  // The release carries no cell. It ends the drag and stops autoscroll.
  ghostty_selection_gesture_event_set(ev_[1], GHOSTTY_GESTURE_FIELD_REF, nullptr);
  Apply(1, &rel);
  ghostty_selection_gesture_get(g_, t_, GHOSTTY_GESTURE_AUTOSCROLL, &scroll);
  EXPECT_EQ(scroll, 0);
}

// ---- Encoders ----

std::string encodeKey(GhosttyKeyEncoder enc, GhosttyKeyEvent ev, int key, uint16_t mods, std::string text,
                      uint32_t unshifted = 0) {
  // Every field of the event is set on each call, so nothing from an earlier case carries over.
  ghostty_key_event_set_action(ev, GHOSTTY_KEY_ACTION_PRESS);
  ghostty_key_event_set_key(ev, key);
  ghostty_key_event_set_mods(ev, mods);
  ghostty_key_event_set_unshifted_codepoint(ev, unshifted);
  ghostty_key_event_set_utf8(ev, reinterpret_cast<const uint8_t*>(text.data()), text.size());
  uint8_t buf[128];
  size_t n = 0;
  if (ghostty_key_encoder_encode(enc, ev, buf, sizeof buf, &n) != 0) return "<error>";
  return std::string(reinterpret_cast<char*>(buf), n);
}

TEST(Encoders, Keys) {
  GhosttyKeyEncoder enc = nullptr;
  GhosttyKeyEvent ev = nullptr;
  ASSERT_EQ(ghostty_key_encoder_new(nullptr, &enc), 0);
  ASSERT_EQ(ghostty_key_event_new(nullptr, &ev), 0);
  struct Case {
    const char* name;
    bool cursor_keys;
    bool mok;
    uint8_t kitty;
    int key;
    uint16_t mods;
    std::string text;
    std::string want;
  };
  const int S = GHOSTTY_MODS_SHIFT, C = GHOSTTY_MODS_CTRL, A = GHOSTTY_MODS_ALT;
  // Each case sets all three options first. Kitty flag 1 leaves a key with plain text as text,
  // while flag 8 escapes every key, so the same a differs between the two kitty cases.
  const std::vector<Case> cases = {
      {"letter", false, false, 0, GHOSTTY_KEY_A, 0, "a", "a"},
      {"ctrl letter", false, false, 0, GHOSTTY_KEY_C, C, "", "\x03"},
      {"alt letter", false, false, 0, GHOSTTY_KEY_X, A, "x", "\x1bx"},
      {"enter", false, false, 0, GHOSTTY_KEY_ENTER, 0, "\r", "\r"},
      {"backspace", false, false, 0, GHOSTTY_KEY_BACKSPACE, 0, "", "\x7f"},
      {"shift tab", false, false, 0, GHOSTTY_KEY_TAB, S, "", "\x1b[Z"},
      {"escape", false, false, 0, GHOSTTY_KEY_ESCAPE, 0, "", "\x1b"},
      {"arrow", false, false, 0, GHOSTTY_KEY_ARROW_UP, 0, "", "\x1b[A"},
      {"arrow in cursor-key mode", true, false, 0, GHOSTTY_KEY_ARROW_UP, 0, "", "\x1bOA"},
      {"ctrl arrow", false, false, 0, GHOSTTY_KEY_ARROW_LEFT, C, "", "\x1b[1;5D"},
      {"F1", false, false, 0, GHOSTTY_KEY_F1, 0, "", "\x1bOP"},
      {"shift F5", false, false, 0, GHOSTTY_KEY_F5, S, "", "\x1b[15;2~"},
      {"page up", false, false, 0, GHOSTTY_KEY_PAGE_UP, 0, "", "\x1b[5~"},
      {"modifyOtherKeys ctrl i", false, true, 0, GHOSTTY_KEY_I, C, "", "\x1b[27;5;105~"},
      {"modifyOtherKeys ctrl enter", false, true, 0, GHOSTTY_KEY_ENTER, C, "", "\x1b[27;5;13~"},
      {"kitty escape", false, false, 1, GHOSTTY_KEY_ESCAPE, 0, "", "\x1b[27u"},
      {"kitty ctrl a", false, false, 1, GHOSTTY_KEY_A, C, "", "\x1b[97;5u"},
      {"kitty plain text", false, false, 1, GHOSTTY_KEY_A, 0, "a", "a"},
      {"kitty all keys", false, false, 8, GHOSTTY_KEY_A, 0, "a", "\x1b[97u"},
      {"kitty arrow", false, false, 1, GHOSTTY_KEY_ARROW_UP, S, "", "\x1b[1;2A"},
      {"modifier alone", false, false, 0, GHOSTTY_KEY_SHIFT_LEFT, S, "", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    bool ck = c.cursor_keys, mok = c.mok;
    uint8_t kitty = c.kitty;
    ghostty_key_encoder_setopt(enc, GHOSTTY_KEY_OPT_CURSOR_KEY_APPLICATION, &ck);
    ghostty_key_encoder_setopt(enc, GHOSTTY_KEY_OPT_MODIFY_OTHER_KEYS_2, &mok);
    ghostty_key_encoder_setopt(enc, GHOSTTY_KEY_OPT_KITTY_FLAGS, &kitty);
    EXPECT_EQ(encodeKey(enc, ev, c.key, c.mods, c.text), c.want);
  }
  // The option key of macOS: composed text, or Alt when option-as-Alt is set.
  uint8_t none = 0;
  bool off = false;
  ghostty_key_encoder_setopt(enc, GHOSTTY_KEY_OPT_KITTY_FLAGS, &none);
  ghostty_key_encoder_setopt(enc, GHOSTTY_KEY_OPT_MODIFY_OTHER_KEYS_2, &off);
  ghostty_key_event_set_consumed_mods(ev, GHOSTTY_MODS_ALT);
  uint32_t no = 0, yes = 1;
  // With Alt consumed by the layout, option-as-Alt 0 sends the composed text. With 1 it is treated
  // as Alt and sends ESC before the key's own letter.
  ghostty_key_encoder_setopt(enc, GHOSTTY_KEY_OPT_OPTION_AS_ALT, &no);
  EXPECT_EQ(encodeKey(enc, ev, GHOSTTY_KEY_A, GHOSTTY_MODS_ALT, "\xc3\xa5"), "\xc3\xa5");
  ghostty_key_encoder_setopt(enc, GHOSTTY_KEY_OPT_OPTION_AS_ALT, &yes);
  EXPECT_EQ(encodeKey(enc, ev, GHOSTTY_KEY_A, GHOSTTY_MODS_ALT, "\xc3\xa5"), "\x1b" "a");
  ghostty_key_event_set_consumed_mods(ev, 0);
  // Composition sends nothing.
  ghostty_key_event_set_composing(ev, true);
  EXPECT_EQ(encodeKey(enc, ev, GHOSTTY_KEY_A, 0, "a"), "");
  ghostty_key_event_free(ev);
  ghostty_key_encoder_free(enc);
}

// Kitty flag 4 adds the shifted key and the US-layout key to the code (flag 8
// makes every key an escape code, so shifted letters are reported too).
TEST(Encoders, KittyAlternateKeys) {
  KeyOptions opt;
  // Kitty flag 1 asks for escaped keys, 4 for alternate keys and 8 for all keys as escapes.
  opt.kitty_flags = 1 | 4 | 8;
  // The layout is code:shifted:base;mods, where mods is 1 plus shift 1, alt 2 and ctrl 4. Shift-a
  // is 97:65;2, and a Q key that types a gives base 113 with an empty shifted slot.
  struct Row {
    const char* name;
    KeyInput in;
    std::string want;
  } rows[] = {
      {"shift-a", {1, GHOSTTY_KEY_A, GHOSTTY_MODS_SHIFT, 0, false, "A", 'a'}, "\x1b[97:65;2u"},
      {"ctrl-a has no shifted form", {1, GHOSTTY_KEY_A, GHOSTTY_MODS_CTRL, 0, false, "", 'a'}, "\x1b[97;5u"},
      {"shift-1", {1, GHOSTTY_KEY_DIGIT_1, GHOSTTY_MODS_SHIFT | GHOSTTY_MODS_CTRL, 0, false, "!", '1'}, "\x1b[49:33;6u"},
      {"another layout's key", {1, GHOSTTY_KEY_Q, GHOSTTY_MODS_CTRL, 0, false, "", 'a'}, "\x1b[97::113;5u"},
      {"both", {1, GHOSTTY_KEY_Q, GHOSTTY_MODS_SHIFT | GHOSTTY_MODS_ALT, 0, false, "A", 'a'}, "\x1b[97:65:113;4u"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(EncodeKey(opt, row.in), row.want);
  }
  // Without the flag the code stands alone.
  opt.kitty_flags = 1 | 8;
  EXPECT_EQ(EncodeKey(opt, rows[4].in), "\x1b[97;4u");
}

TEST(Encoders, Mouse) {
  GhosttyMouseEncoder enc = nullptr;
  GhosttyMouseEvent ev = nullptr;
  ASSERT_EQ(ghostty_mouse_encoder_new(nullptr, &enc), 0);
  ASSERT_EQ(ghostty_mouse_event_new(nullptr, &ev), 0);
  // 800 by 480 pixels in cells 10 by 20, so x 15, y 25 falls in column 2, row 2, counting from 1.
  GhosttyMouseEncoderSize size{sizeof size, 800, 480, 10, 20, 0, 0, 0, 0};
  ghostty_mouse_encoder_setopt(enc, GHOSTTY_MOUSE_OPT_SIZE, &size);
  struct Case {
    const char* name;
    int event, format;
    int action, button;
    uint16_t mods;
    float x, y;
    std::string want;
  };
  // In X10 form each value is sent as a byte plus 32, so button 0 gives a space and column 2 gives
  // 34, a quote. Release is button code 3, shown as #. SGR adds 32 for motion, uses 35 for motion
  // with no button, and adds 16 for ctrl to the wheel code 64, giving 80.
  const std::vector<Case> cases = {
      {"off", GHOSTTY_MOUSE_EVENT_NONE, 0, 0, 1, 0, 15, 25, ""},
      {"X10 press", GHOSTTY_MOUSE_EVENT_X10, 0, 0, 1, 0, 15, 25, "\x1b[M \"\""},
      {"X10 ignores release", GHOSTTY_MOUSE_EVENT_X10, 0, 1, 1, 0, 15, 25, ""},
      {"normal release", GHOSTTY_MOUSE_EVENT_NORMAL, 0, 1, 1, 0, 15, 25, "\x1b[M#\"\""},
      {"normal ignores motion", GHOSTTY_MOUSE_EVENT_NORMAL, 0, 2, 1, 0, 15, 25, ""},
      {"button motion", GHOSTTY_MOUSE_EVENT_BUTTON, 2, 2, 1, 0, 15, 25, "\x1b[<32;2;2M"},
      {"any motion without button", GHOSTTY_MOUSE_EVENT_ANY, 2, 2, 0, 0, 15, 25, "\x1b[<35;2;2M"},
      {"SGR release", GHOSTTY_MOUSE_EVENT_NORMAL, 2, 1, 3, 0, 15, 25, "\x1b[<1;2;2m"},
      {"SGR wheel with ctrl", GHOSTTY_MOUSE_EVENT_NORMAL, 2, 0, 4, GHOSTTY_MODS_CTRL, 15, 25, "\x1b[<80;2;2M"},
      {"urxvt", GHOSTTY_MOUSE_EVENT_NORMAL, 3, 0, 2, 0, 15, 25, "\x1b[34;2;2M"},
      {"UTF-8 far column", GHOSTTY_MOUSE_EVENT_NORMAL, 1, 0, 1, 0, 7995, 25, "\x1b[M \xcd\x80\""},
      {"X10 too far", GHOSTTY_MOUSE_EVENT_NORMAL, 0, 0, 1, 0, 7995, 25, ""},
      {"SGR pixels", GHOSTTY_MOUSE_EVENT_NORMAL, 4, 0, 1, 0, 15, 25, "\x1b[<0;16;26M"},
  };
  // Widening to 8000 pixels lets x 7995 land in column 800, which plus 32 is 832. The UTF-8 form
  // encodes it in two bytes, while X10 cannot fit it in one and sends nothing.
  size.screen_width = 8000;
  ghostty_mouse_encoder_setopt(enc, GHOSTTY_MOUSE_OPT_SIZE, &size);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ghostty_mouse_encoder_setopt(enc, GHOSTTY_MOUSE_OPT_EVENT, &c.event);
    ghostty_mouse_encoder_setopt(enc, GHOSTTY_MOUSE_OPT_FORMAT, &c.format);
    ghostty_mouse_event_set_action(ev, c.action);
    // A button of 0 in a case means no button is held.
    if (c.button) ghostty_mouse_event_set_button(ev, c.button);
    else ghostty_mouse_event_clear_button(ev);
    ghostty_mouse_event_set_mods(ev, c.mods);
    ghostty_mouse_event_set_position(ev, {c.x, c.y});
    uint8_t buf[64];
    size_t n = 0;
    ASSERT_EQ(ghostty_mouse_encoder_encode(enc, ev, buf, sizeof buf, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), c.want);
  }
  // Modes from the terminal.
  GhosttyTerminal t = nullptr;
  ASSERT_EQ(ghostty_terminal_new(nullptr, &t, 80, 24), 0);
  // 1002 turns on button-motion tracking and 1006 the SGR format. setopt_from_terminal copies
  // both, so a press at 0,0 reports column 1, row 1 in SGR.
  const char* on = "\x1b[?1002h\x1b[?1006h";
  ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(on), std::strlen(on));
  ghostty_mouse_encoder_setopt_from_terminal(enc, t);
  ghostty_mouse_event_set_action(ev, 0);
  ghostty_mouse_event_set_button(ev, 1);
  ghostty_mouse_event_set_position(ev, {0, 0});
  uint8_t buf[64];
  size_t n = 0;
  ASSERT_EQ(ghostty_mouse_encoder_encode(enc, ev, buf, sizeof buf, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), n), "\x1b[<0;1;1M");
  ghostty_terminal_free(t);
  ghostty_mouse_event_free(ev);
  ghostty_mouse_encoder_free(enc);
}

TEST(Encoders, PasteAndFocus) {
  struct Case {
    const char* name;
    std::string in;
    bool bracketed;
    std::string want;
  };
  // Without brackets, LF becomes CR. In bracketed mode, ESC and ^C become spaces, so pasted text
  // cannot close the bracket itself.
  const std::vector<Case> cases = {
      {"LF becomes CR", "a\nb", false, "a\rb"},
      {"bracketed keeps LF", "a\nb", true, "\x1b[200~a\nb\x1b[201~"},
      {"unsafe controls become spaces", "a\x1b[201~\x03" "b", true, "\x1b[200~a [201~ b\x1b[201~"},
      {"tab stays", "a\tb", false, "a\tb"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::string data = c.in;
    uint8_t out[64];
    size_t n = 0;
    ASSERT_EQ(ghostty_paste_encode(reinterpret_cast<uint8_t*>(data.data()), data.size(), c.bracketed, out, sizeof out, &n), 0);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out), n), c.want);
  }
  EXPECT_TRUE(ghostty_paste_is_safe(reinterpret_cast<const uint8_t*>("ls"), 2));
  // A newline makes a paste unsafe, while plain ls is safe.
  EXPECT_FALSE(ghostty_paste_is_safe(reinterpret_cast<const uint8_t*>("ls\n"), 3));
  uint8_t small[4];
  size_t n = 0;
  std::string data = "hello";
  EXPECT_EQ(ghostty_paste_encode(reinterpret_cast<uint8_t*>(data.data()), data.size(), true, small, sizeof small, &n),
            GHOSTTY_OUT_OF_SPACE);
  // 17 bytes: the 6-byte start marker, 5 for hello and the 6-byte end marker.
  EXPECT_EQ(n, 17u);
  uint8_t f[8];
  // Focus lost is the 3-byte ESC [ O.
  ASSERT_EQ(ghostty_focus_encode(GHOSTTY_FOCUS_LOST, f, sizeof f, &n), 0);
  EXPECT_EQ(std::string(reinterpret_cast<char*>(f), n), "\x1b[O");
}

}  // namespace
}  // namespace velk::standin
