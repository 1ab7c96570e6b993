#include "velk/plugins/terminal/internal/standin/terminal.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <functional>
#include <new>
#include <string>
#include <vector>

namespace {

// What the heap holds for the blocks made through operator new: each block
// as the allocator makes it, the request and a word of its own in steps of
// 16 bytes, at least 32. Every block carries its size in front of it.
std::atomic<size_t> g_held{0};
constexpr size_t kHeader = alignof(std::max_align_t);

size_t heldFor(size_t n) { return std::max<size_t>(32, (n + 8 + 15) & ~size_t{15}); }

void* counted(size_t n) {
  void* p = std::malloc(n + kHeader);
  if (p == nullptr) return nullptr;
  *static_cast<size_t*>(p) = n;
  g_held.fetch_add(heldFor(n), std::memory_order_relaxed);
  return static_cast<char*>(p) + kHeader;
}

void uncounted(void* p) noexcept {
  if (p == nullptr) return;
  void* block = static_cast<char*>(p) - kHeader;
  g_held.fetch_sub(heldFor(*static_cast<size_t*>(block)), std::memory_order_relaxed);
  std::free(block);
}

}  // namespace

void* operator new(size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t n) {
  if (void* p = counted(n)) return p;
  throw std::bad_alloc();
}
void* operator new(size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void* operator new[](size_t n, const std::nothrow_t&) noexcept { return counted(n); }
void operator delete(void* p) noexcept { uncounted(p); }
void operator delete[](void* p) noexcept { uncounted(p); }
void operator delete(void* p, size_t) noexcept { uncounted(p); }
void operator delete[](void* p, size_t) noexcept { uncounted(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { uncounted(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { uncounted(p); }

namespace velk::standin {
namespace {

std::string utf8(std::u32string_view s) {
  std::string out;
  for (char32_t c : s) {
    auto cp = static_cast<uint32_t>(c);
    if (cp < 0x80) {
      out += static_cast<char>(cp);
    } else if (cp < 0x800) {
      out += static_cast<char>(0xC0 | (cp >> 6));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
      out += static_cast<char>(0xE0 | (cp >> 12));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
      out += static_cast<char>(0xF0 | (cp >> 18));
      out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
      out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
      out += static_cast<char>(0x80 | (cp & 0x3F));
    }
  }
  return out;
}

// The active rows as text, trailing blanks trimmed; spacer cells are skipped.
std::vector<std::string> screen(const Terminal& t) {
  std::vector<std::string> out;
  const Screen& s = t.Active();
  for (int y = 0; y < t.Rows(); y++) {
    const Row& r = *s.rows[s.history + static_cast<size_t>(y)];
    std::string line;
    for (int x = 0; x < t.Cols(); x++) {
      uint64_t c = x < static_cast<int>(r.cells.size()) ? r.cells[static_cast<size_t>(x)] : 0;
      if (CellWide(c) == Wide::SpacerTail || CellWide(c) == Wide::SpacerHead) continue;
      std::u32string txt = t.CellText(r, x);
      line += txt.empty() ? std::string(" ") : utf8(txt);
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    out.push_back(line);
  }
  return out;
}

struct ScreenCase {
  const char* name;
  int cols, rows;
  std::string input;
  std::vector<std::string> want;
  int cx, cy;
};

TEST(Screen, Sequences) {
  const std::vector<ScreenCase> cases = {
      {"plain text and CRLF", 10, 3, "ab\r\ncd", {"ab", "cd", ""}, 2, 1},
      {"LF keeps the column", 10, 3, "ab\ncd", {"ab", "  cd", ""}, 4, 1},
      {"autowrap at the edge", 4, 3, "abcdef", {"abcd", "ef", ""}, 2, 1},
      {"pending wrap then CR", 4, 3, "abcd\rX", {"Xbcd", "", ""}, 1, 0},
      {"no autowrap overwrites the last column", 4, 2, "\x1b[?7labcdef", {"abcf", ""}, 3, 0},
      {"scrolling at the bottom", 5, 2, "1\r\n2\r\n3", {"2", "3"}, 1, 1},
      {"cursor position", 6, 3, "\x1b[2;3HX", {"", "  X", ""}, 3, 1},
      {"cursor moves clamp", 6, 3, "\x1b[10;10HX\x1b[20AY", {"     Y", "", "     X"}, 5, 0},
      {"CUF CUB CUD", 6, 3, "\x1b[3Ca\x1b[2Db\x1b[Bc", {"  ba", "   c", ""}, 4, 1},
      {"erase line right", 6, 1, "abcdef\x1b[3G\x1b[K", {"ab"}, 2, 0},
      {"erase line left", 6, 1, "abcdef\x1b[3G\x1b[1K", {"   def"}, 2, 0},
      {"erase display below", 4, 3, "aaaa\r\nbbbb\r\ncccc\x1b[2;2H\x1b[J", {"aaaa", "b", ""}, 1, 1},
      {"erase display above", 4, 3, "aaaa\r\nbbbb\r\ncccc\x1b[2;2H\x1b[1J", {"", "  bb", "cccc"}, 1, 1},
      {"erase chars", 6, 1, "abcdef\x1b[2G\x1b[2X", {"a  def"}, 1, 0},
      {"insert chars", 6, 1, "abcdef\x1b[2G\x1b[2@", {"a  bcd"}, 1, 0},
      {"delete chars", 6, 1, "abcdef\x1b[2G\x1b[2P", {"adef"}, 1, 0},
      {"insert mode", 6, 1, "abc\x1b[1G\x1b[4hX", {"Xabc"}, 1, 0},
      {"insert lines", 3, 3, "a\r\nb\r\nc\x1b[2H\x1b[L", {"a", "", "b"}, 0, 1},
      {"delete lines", 3, 3, "a\r\nb\r\nc\x1b[1H\x1b[M", {"b", "c", ""}, 0, 0},
      {"scroll region", 3, 4, "a\r\nb\r\nc\r\nd\x1b[2;3r\x1b[3H\n", {"a", "c", "", "d"}, 0, 2},
      {"reverse index at the top", 3, 3, "a\r\nb\x1b[H\x1bM", {"", "a", "b"}, 0, 0},
      {"scroll down CSI T", 3, 3, "a\r\nb\x1b[T", {"", "a", "b"}, 1, 1},
      {"scroll up CSI S", 3, 3, "a\r\nb\r\nc\x1b[S", {"b", "c", ""}, 1, 2},
      {"origin mode", 4, 4, "\x1b[2;3r\x1b[?6h\x1b[HX", {"", "X", "", ""}, 1, 1},
      {"tabs", 20, 1, "a\tb\tc", {"a       b       c"}, 17, 0},
      {"tab clear and set", 20, 1, "\x1b[3g\x1b[5G\x1bH\ra\tb", {"a   b"}, 5, 0},
      {"back tab", 20, 1, "\x1b[20G\x1b[2ZX", {"        X"}, 9, 0},
      {"REP repeats the last character", 10, 1, "ab\x1b[3b", {"abbbb"}, 5, 0},
      {"REP repeats across rows and scrolls", 3, 2, "a\x1b[60000b", {"aaa", "a"}, 1, 1},
      {"a wide character is dropped in one column", 1, 2, "\xe4\xb8\xadx", {"x", ""}, 0, 0},
      {"DECSC and DECRC", 10, 2, "ab\x1b" "7\x1b[2;5Hx\x1b" "8c", {"abc", "    x"}, 3, 0},
      {"DEC special graphics", 5, 1, "\x1b(0qx\x1b(Bq", {"─│q"}, 3, 0},
      {"SO and SI switch G1", 5, 1, "\x1b)0\x0eq\x0fq", {"─q"}, 2, 0},
      {"DECALN", 3, 2, "\x1b#8", {"EEE", "EEE"}, 0, 0},
      {"RIS clears", 5, 2, "abc\x1b" "c", {"", ""}, 0, 0},
      {"UTF-8 text", 5, 1, "h\xc3\xa9llo", {"héllo"}, 4, 0},
      {"invalid UTF-8 becomes U+FFFD", 5, 1, "a\xff" "b\xe2\x82z", {"a\xef\xbf\xbd" "b\xef\xbf\xbdz"}, 5 - 1, 0},
      {"wide characters", 6, 1, "a\xe4\xb8\xad" "b", {"a中b"}, 4, 0},
      {"wide character at the edge wraps", 3, 2, "ab\xe4\xb8\xad", {"ab", "中"}, 2, 1},
      {"combining mark joins the cell", 5, 1, "e\xcc\x81x", {"e\xcc\x81x"}, 2, 0},
      {"CAN aborts a sequence", 5, 1, "\x1b[3\x18" "a", {"a"}, 1, 0},
      {"C0 inside CSI runs", 5, 2, "\x1b[\n2Ca", {"", "  a"}, 3, 1},
      {"OSC is swallowed", 5, 1, "\x1b]0;title\x07" "a\x1b]2;t\x1b\\b", {"ab"}, 2, 0},
      {"DCS and APC are swallowed", 5, 1, "\x1bPqabc\x1b\\x\x1b_gx\x1b\\y", {"xy"}, 2, 0},
      {"alternate screen keeps the primary", 5, 2, "main\x1b[?1049halt\x1b[?1049l", {"main", ""}, 4, 0},
      {"soft reset keeps text", 5, 1, "ab\x1b[4h\x1b[!pc", {"abc"}, 3, 0},
      // Rows erased twice: the second erase finds them blank and skips them,
      // so every way of writing a cell must be seen by the next erase.
      {"erase after text on a cleared screen", 4, 2, "\x1b[2Jab\x1b[2J", {"", ""}, 2, 0},
      {"erase after DECALN", 3, 2, "\x1b[2J\x1b#8\x1b[2J", {"", ""}, 0, 0},
      {"erase after insert chars in a coloured pen", 4, 1, "\x1b[2J\x1b[41m\x1b[2@\x1b[0m\x1b[2Jx", {"x"}, 1, 0},
      {"erase after a wide character", 4, 1, "\x1b[2J\xe4\xb8\xad\x1b[2J\x1b[HX", {"X"}, 1, 0},
      {"erase after a combining mark", 4, 1, "\x1b[2Je\xcc\x81\x1b[1;1H\x1b[2K", {""}, 0, 0},
      {"selective erase keeps protected cells", 5, 1, "\x1b[1\"qab\x1b[0\"qcd\x1b[?2K", {"ab"}, 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(c.cols, c.rows);
    t.Write(c.input);
    EXPECT_EQ(screen(t), c.want);
    EXPECT_EQ(t.CursorState().x, c.cx);
    EXPECT_EQ(t.CursorState().y, c.cy);
  }
}

// Attributes of the active rows: for each row, the runs of cells that are
// not plain, as "from-to:token" (b bold, u underline, f<n> foreground, g<n>
// background; palette indices or #r,g,b), blank cells by background alone.
std::vector<std::string> attributes(const Terminal& t) {
  auto color = [](const Color& c) -> std::string {
    if (c.Kind == 1) return std::to_string(c.Index);
    if (c.Kind == 2) return "#" + std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B);
    return "";
  };
  std::vector<std::string> out;
  const Screen& s = t.Active();
  for (int y = 0; y < t.Rows(); y++) {
    const Row& r = *s.rows[s.history + static_cast<size_t>(y)];
    std::vector<std::string> tokens;
    for (int x = 0; x < t.Cols(); x++) {
      const uint64_t c = r.cells[static_cast<size_t>(x)];
      const Style& st = t.Styles().Get(CellStyle(c));
      std::string tok;
      const bool blank = CellCodepoint(c) == 0 || CellCodepoint(c) == ' ';
      if (!blank && st.Bold) tok += 'b';
      if (!blank && st.Underline != 0) tok += 'u';
      if (!blank && st.FG.Kind != 0) tok += "f" + color(st.FG);
      if (st.BG.Kind != 0) tok += "g" + color(st.BG);
      tokens.push_back(tok);
    }
    std::string runs;
    for (size_t i = 0; i < tokens.size();) {
      size_t j = i;
      while (j < tokens.size() && tokens[j] == tokens[i]) j++;
      if (!tokens[i].empty()) runs += (runs.empty() ? "" : " ") + std::to_string(i) + "-" + std::to_string(j - 1) + ":" + tokens[i];
      i = j;
    }
    out.push_back(runs);
  }
  return out;
}

// Byte streams whose screens follow xterm where the emulator once went its
// own way: text, attributes and the cursor.
TEST(Screen, XtermBehaviours) {
  const std::string acute = "\xcc\x81";  // U+0301, a combining mark
  const struct {
    const char* name;
    int cols, rows;
    std::string input;
    std::vector<std::string> text, attrs;
    int cx, cy;
  } cases[] = {
      // Combining marks.
      {"a mark after a colour change joins the cell written last", 6, 1, "a\x1b[31m" + acute + "b",
       {"a" + acute + "b"}, {"1-1:f1"}, 2, 0},
      {"a mark after a title and a mode change joins it too", 6, 1, "e\x1b]0;t\x07\x1b[?25l" + acute, {"e" + acute},
       {""}, 1, 0},
      {"a mark after a tab joins the character before it", 12, 1, "a\t" + acute + "b", {"a" + acute + "       b"}, {""},
       9, 0},
      {"a mark at the start of a line stands alone", 6, 1, acute + "x", {acute + "x"}, {""}, 2, 0},
      {"a mark after a move to a blank stands alone", 6, 1, "ab\x1b[5G" + acute, {"ab  " + acute}, {""}, 5, 0},
      {"a mark after a move joins the character under the cursor", 6, 1, "ab\r" + acute, {"a" + acute + "b"}, {""}, 0,
       0},
      {"a mark after an erase stands alone", 6, 1, "ab\x1b[K" + acute, {"ab" + acute}, {""}, 3, 0},
      // The alternate screen.
      {"entering the alternate screen clears in the pen's background", 4, 2, "ab\x1b[44m\x1b[?1049h", {"", ""},
       {"0-3:g4", "0-3:g4"}, 2, 0},
      {"mode 1048 saves and restores the cursor and its pen", 6, 2, "\x1b[31mab\x1b[?1048h\x1b[0m\x1b[2;3Hx\x1b[?1048lc",
       {"abc", "  x"}, {"0-2:f1", ""}, 3, 0},
      {"a style set on the alternate screen stays after 47l", 4, 1, "\x1b[?47h\x1b[1m\x1b[?47lB", {"B"}, {"0-0:b"}, 1,
       0},
      {"a style set on the alternate screen stays after 1047l", 4, 1, "\x1b[?1047h\x1b[4m\x1b[?1047lB", {"B"},
       {"0-0:u"}, 1, 0},
      // A wrap pending at the edge.
      {"backspace with a wrap pending moves back", 10, 2, "\x1b[999GA\x08" "B", {"        BA", ""}, {"", ""}, 9, 0},
      {"tab with a wrap pending keeps it", 10, 2, "\x1b[999GA\tB", {"         A", "B"}, {"", ""}, 1, 1},
      // REP.
      {"REP counts past a screenful", 80, 24, "<\x1b[2001b",
       [] {
         std::vector<std::string> rows(23, std::string(80, '<'));
         rows.push_back("<<");
         return rows;
       }(),
       std::vector<std::string>(24, ""), 2, 23},
      {"REP repeats a character with its mark", 6, 1, "e" + acute + "\x1b[3b",
       {"e" + acute + "e" + acute + "e" + acute + "e" + acute}, {""}, 4, 0},
      // Parsing.
      {"ESC before a UTF-8 character is abandoned", 6, 1, "\x1b\xef\xbc\xa9X", {"\xef\xbc\xa9X"}, {""}, 3, 0},
      {"DEL inside a control sequence is ignored", 8, 1, "\x1b[5\x7f" "CX", {"     X"}, {""}, 6, 0},
      {"SL scrolls the region left", 6, 3, "abcdef\r\nghijkl\x1b[2 @", {"cdef", "ijkl", ""}, {"", "", ""}, 5, 1},
      {"SR scrolls the region right", 6, 2, "abcdef\r\nghijkl\x1b[2 A", {"  abcd", "  ghij"}, {"", ""}, 5, 1},
      {"SL fills in the pen's background within the scroll region", 6, 3, "abcdef\x1b[2;3r\x1b[H\x1b[41m\x1b[1 @",
       {"abcdef", "", ""}, {"", "5-5:g1", "5-5:g1"}, 0, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(c.cols, c.rows);
    t.Write(c.input);
    EXPECT_EQ(screen(t), c.text);
    EXPECT_EQ(attributes(t), c.attrs);
    EXPECT_EQ(t.CursorState().x, c.cx);
    EXPECT_EQ(t.CursorState().y, c.cy);
  }
}

// A sequence cut anywhere by the reads that bring it ends the same as one
// written whole: the parser keeps its place between writes.
TEST(Screen, SequencesCutAnywhere) {
  const struct {
    const char* name;
    std::string input;
  } cases[] = {
      {"colours with sub-parameters", "a\x1b[1;38;2;200;120;40mb\x1b[4:3;58:5:2mc\x1b[0m d"},
      {"private modes and a marker", "\x1b[?1049hx\x1b[?1049l\x1b[>1uy\x1b[?25l"},
      {"C0, ESC and CAN inside a sequence", "\x1b[\n2Ca\x1b[3\x1b[4Cb\x1b[5\x18" "c"},
      {"an intermediate then digits is ignored", "\x1b[1 2qx\x1b[2 qy\x1b[!pz"},
      {"too many parameters", "\x1b[" + std::string(40, ';') + "31mred\x1b[0m"},
      {"bytes above 0x7E abort into ignore", "\x1b[3\xc3\xa9mx\x1b[1mb"},
      {"cursor moves and erases", "abc\x1b[2;3H\x1b[K\x1b[1;2r\x1b[3A\x1b[2B\t\xe4\xb8\xad"},
      {"ESC before UTF-8 and DEL inside a sequence", "a\x1b\xef\xbc\xa9X\x1b[5\x7f" "Cb\x1b\x7f" "7c"},
      {"marks after style changes, moves and REP", "a\x1b[31m\xcc\x81" "b\r\xcc\x81\x1b[5G\xcc\x81\x1b[2be\xcc\x81\x1b[2b"},
  };
  GhosttyFormatterTerminalExtra extra{};
  extra.screen.style = true;
  extra.screen.cursor = true;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal whole(12, 4);
    whole.Write(c.input);
    const std::string want = whole.FormatVT(extra);
    for (size_t cut = 1; cut < c.input.size(); cut++) {
      SCOPED_TRACE(cut);
      Terminal t(12, 4);
      t.Write(std::string_view(c.input).substr(0, cut));
      t.Write(std::string_view(c.input).substr(cut));
      EXPECT_EQ(t.FormatVT(extra), want);
      EXPECT_EQ(screen(t), screen(whole));
    }
    Terminal bytes(12, 4);
    for (char b : c.input) bytes.Write(std::string_view(&b, 1));
    EXPECT_EQ(bytes.FormatVT(extra), want);
  }
}

// Every cell of both screens (its bits, wide marks and style id), the rows'
// wrap marks and cluster texts, the style table in id order and both
// cursors: what two terminals fed the same bytes must share.
std::string cellState(const Terminal& t) {
  std::string out;
  auto add = [&out](uint64_t v) { out += std::to_string(v) + ","; };
  const Screen& s = t.Active();
  add(s.history);
  for (size_t k = 0; k < s.rows.size(); k++) {
    const Row& r = *s.rows[k];
    out += "|";
    for (uint64_t c : r.cells) add(c);
    add(r.wrapped);
    add(r.continuation);
    for (size_t x = 0; x < r.cells.size(); x++)
      if (CellTag(r.cells[x]) == 1) out += utf8(t.CellText(r, static_cast<int>(x))) + ";";
  }
  for (size_t id = 0; id < t.Styles().Size(); id++) out += StyleSGR(t.Styles().Get(static_cast<uint16_t>(id)));
  const Cursor& c = t.CursorState();
  for (int v : {c.x, c.y, static_cast<int>(c.style), static_cast<int>(c.pending_wrap)}) add(static_cast<uint64_t>(v));
  return out;
}

// Whole writes take printable runs, control sequences, code points and
// repeated colour changes in one step each; a write of one byte takes none
// of them whole. Both end with the same cells, style ids and cursor, here
// over what the shortcuts could get wrong: colour changes met again from
// other pens, wide characters at the edge and over wide ones, clusters,
// backgrounds, scrolling and a resize between writes.
TEST(Screen, WholeWritesMatchByteWrites) {
  std::string log;
  const char* pieces[] = {"\x1b[1;31merror\x1b[0m ", "\x1b[38;5;117mpath/to/file.cpp\x1b[0m:",
                          "\x1b[38;2;200;120;40mwarm\x1b[0m ", "\xe4\xb8\xad\xe6\x96\x87 ", "\x1b[K", "\x1b[10;5H", "\r\n",
                          "\x1b[4mlink\x1b[24m ", "plain words here and there ", "\x1b[7m rev \x1b[27m", "\x1b[3A", "\x1b[2B", "\t",
                          "2026-12-14 05:14:09 INFO worker-3 processed request 81234 in 12 ms\r\n"};
  for (size_t i = 0; log.size() < 20000; i++) log += pieces[(i * 7 + i / 5) % std::size(pieces)];
  const struct {
    const char* name;
    int cols, rows;
    std::string input;
  } cases[] = {
      {"a colourful log", 80, 24, log},
      {"the same log with clusters on", 37, 9, "\x1b[?2027h" + log},
      {"colour changes from other pens",
       12, 4,
       "\x1b[1;31ma\x1b[0mb\x1b[4m\x1b[1;31mc\x1b[0m\x1b[1;31md\x1b[7m\x1b[0me\x1b[38;2;1;2;3mf\x1b[m\x1b[38:2::1:2:3mg"
       "\x1b[;1mh\x1b[1;mi\x1b[44m\x1b[1;31mj\x1b[49mk\x1b[1;31ml\x1b[0;1;2;3;4;5;7;8;9;53mm\x1b[22;23;24;25;27;28;29;55mn"},
      {"wide characters at the edge and over wide ones", 7, 3,
       "ab\xe4\xb8\xad\xe6\x96\x87\xe4\xb8\xad\xe6\x96\x87x\r\x1b[C\xe6\x96\x87\xc3\xa9\x1b[44m\xe4\xb8\xad\x1b[1;1H\xe6\x96\x87"
       "\x1b[4h\xe4\xb8\xad\x1b[4l\x1b[2;6H\xe4\xb8\xad\xe4\xb8\xad\x1b[0m\xf0\x9f\x98\x80\xe2\x80\x8b\xef\xbf\xbd"},
      {"clusters", 10, 3,
       "\x1b[?2027he\xcc\x81\xe4\xb8\xad\xe2\x9d\xa4\xef\xb8\x8f\xf0\x9f\x87\xab\xf0\x9f\x87\xb7\xf0\x9f\x91\xa8\xe2\x80\x8d"
       "\xf0\x9f\x91\xa9\xd8\x80" "a\xe1\x84\x80\xe1\x85\xa1\xe4\xb8\xad\xe6\x96\x87"},
      {"scrolling, margins and a region", 10, 4,
       "1\r\n2\r\n3\r\n4\r\n5\x1b[2;3r\x1b[2;1Habcdefghijklmnop\n\nq\x1b[r\x1b[?69h\x1b[3;6s\x1b[2;4Hwxyz\xe4\xb8\xad"
       "\x1b[?69l\x1b[1L\x1b[2M\x1b[?1049hALT\xe4\xb8\xad\x1b[?1049lmain\x1b[3J\x1b" "cafter"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal whole(c.cols, c.rows), bytes(c.cols, c.rows);
    const size_t half = c.input.size() / 2;
    whole.Write(std::string_view(c.input).substr(0, half));
    for (char b : std::string_view(c.input).substr(0, half)) bytes.Write(std::string_view(&b, 1));
    ASSERT_EQ(cellState(whole), cellState(bytes));
    // Rows move under the cursor's row between writes.
    whole.Resize(c.cols + 3, c.rows + 1, 8, 16);
    bytes.Resize(c.cols + 3, c.rows + 1, 8, 16);
    whole.Write(std::string_view(c.input).substr(half));
    for (char b : std::string_view(c.input).substr(half)) bytes.Write(std::string_view(&b, 1));
    EXPECT_EQ(cellState(whole), cellState(bytes));
  }
}

// REP prints the last character with the marks its cell holds, count
// times: the terminal writes a row's worth at once, and ends as printing
// them one by one ends (the same cells, clusters, links, wraps, history,
// styles and cursor), here where the shortcuts could go wrong.
TEST(Screen, RepeatWritesWhatItsRepetitionsWould) {
  const std::string acute = "\xcc\x81", text = "0123456789\r\n\xe4\xb8\xad\xe6\x96\x87" "abc\xe4\xb8\xad\r\nxyz";
  const struct {
    const char* name;
    int cols, rows;
    std::string setup, cluster;
    int count;
  } cases[] = {
      {"a cluster in insert mode over text", 10, 3, text + "\x1b[2;3H\x1b[4h", "e" + acute, 25},
      {"plain text in insert mode over text", 10, 3, text + "\x1b[2;2H\x1b[4h", "a", 37},
      {"insert mode from left of the left margin", 10, 3, text + "\x1b[?69h\x1b[3;8s\x1b[2;1H\x1b[4h", "e" + acute, 30},
      {"plain text from left of the left margin", 10, 3, text + "\x1b[?69h\x1b[3;8s\x1b[2;1H\x1b[4h", "a", 30},
      {"a wide character in insert mode", 9, 3, text + "\x1b[H\x1b[4h", "\xe4\xb8\xad", 14},
      {"an emoji widened by VS16", 7, 3, "\x1b[?2027h" + text + "\x1b[H", "\xe2\x9d\xa4\xef\xb8\x8f", 12},
      {"an emoji widened by VS16 in insert mode", 7, 3, "\x1b[?2027h" + text + "\x1b[H\x1b[4h", "\xe2\x9d\xa4\xef\xb8\x8f", 12},
      {"an emoji widened by VS16 between margins", 10, 3, "\x1b[?2027h" + text + "\x1b[?69h\x1b[2;7s\x1b[2;2H",
       "\xe2\x9d\xa4\xef\xb8\x8f", 12},
      {"a flag of two regional indicators", 8, 2, "\x1b[?2027h", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 11},
      {"a link", 10, 3, "\x1b]8;;https://x.test\x1b\\", "e" + acute, 30},
      {"a protected cell in a coloured pen", 10, 3, "\x1b[1\"q\x1b[41m", "e" + acute, 30},
      {"no autowrap at the edge", 8, 2, "\x1b[?7l", "e" + acute, 40},
      {"no autowrap in insert mode", 8, 2, text + "\x1b[4h\x1b[?7l", "\xe4\xb8\xad", 40},
      {"one column", 1, 3, "", "e" + acute, 7},
      {"scrolled between margins", 6, 3, "\x1b[?69h\x1b[2;5s\x1b[3;1H", "e" + acute, 50},
      {"into history", 6, 2, "", "e" + acute, 500},
      // Between margins, more lines than the region holds: the lines the
      // repetitions go round pushing up fill the region.
      {"regional indicators between margins", 8, 4, "\x1b[?2027h" + text + "\x1b[?69h\x1b[2;3s\x1b[4;2H",
       "\xf0\x9f\x87\xab", 301},
      {"regional indicators between margins, clusters off", 8, 4, text + "\x1b[?69h\x1b[2;3s\x1b[4;2H",
       "\xf0\x9f\x87\xab", 300},
      {"a flag between margins", 8, 4, "\x1b[?2027h" + text + "\x1b[?69h\x1b[2;3s\x1b[4;2H",
       "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 300},
      {"a flag between margins three wide", 8, 4, "\x1b[?2027h" + text + "\x1b[?69h\x1b[2;4s\x1b[4;2H",
       "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7", 301},
      {"regional indicators between margins three wide", 8, 5, "\x1b[?2027h" + text + "\x1b[?69h\x1b[2;4s\x1b[5;2H",
       "\xf0\x9f\x87\xab", 300},
      {"a letter with 31 marks between margins", 8, 4, text + "\x1b[?69h\x1b[2;3s\x1b[4;2H",
       "x" + [] { std::string m; for (int k = 0; k < 31; k++) m += "\xcc\x81"; return m; }(), 300},
      {"a wide character between margins three wide", 8, 4, text + "\x1b[?69h\x1b[3;5s\x1b[4;3H", "\xe4\xb8\xad", 301},
      {"a letter between margins", 8, 4, text + "\x1b[?69h\x1b[2;4s\x1b[4;2H", "a", 300},
      {"a letter between margins in insert mode", 8, 4, text + "\x1b[?69h\x1b[2;4s\x1b[4;2H\x1b[4h", "a", 300},
      {"a letter from left of the margins", 8, 4, text + "\x1b[?69h\x1b[3;5s\x1b[4;1H", "a", 300},
      {"a letter with a link between margins", 8, 4,
       text + "\x1b[?69h\x1b[2;4s\x1b[4;2H\x1b]8;;https://x.test\x1b\\", "a", 300},
      {"an emoji widened by VS16 between margins, many lines", 10, 3,
       "\x1b[?2027h" + text + "\x1b[?69h\x1b[2;7s\x1b[2;2H", "\xe2\x9d\xa4\xef\xb8\x8f", 300},
      {"a cluster between margins in a scroll region", 8, 6, text + "\x1b[2;4r\x1b[?69h\x1b[2;3s\x1b[4;2H",
       "e" + acute, 300},
      {"a cluster between margins, the cursor below the region", 8, 6,
       text + "\x1b[2;4r\x1b[?69h\x1b[2;3s\x1b[6;2H", "e" + acute, 300},
      {"a cluster in a one-row region between margins", 8, 4, text + "\x1b[3;3r\x1b[?69h\x1b[2;4s\x1b[3;2H",
       "e" + acute, 300},
      // Without autowrap, past the edge.
      {"no autowrap, a wide character", 8, 2, text + "\x1b[?7l", "\xe4\xb8\xad", 300},
      {"no autowrap, a wide character between margins", 8, 3, text + "\x1b[?7l\x1b[?69h\x1b[2;6s\x1b[2;2H",
       "\xe4\xb8\xad", 300},
      {"no autowrap, a letter with a link in insert mode", 8, 2,
       text + "\x1b[?7l\x1b[4h\x1b]8;;https://x.test\x1b\\", "a", 300},
      // Plain letters that the run printer does not write.
      {"a letter with a link in insert mode", 10, 3, text + "\x1b[2;3H\x1b[4h\x1b]8;;https://x.test\x1b\\", "a", 300},
      {"a protected letter in insert mode", 10, 3, text + "\x1b[2;3H\x1b[4h\x1b[1\"q", "a", 300},
      {"a letter in DEC graphics in insert mode", 10, 3, text + "\x1b[2;3H\x1b[4h\x1b(0", "a", 300},
      {"an unchanged letter in DEC graphics", 10, 3, text + "\x1b[2;3H\x1b(0", "A", 300},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal repeated(c.cols, c.rows), printed(c.cols, c.rows);
    repeated.Write(c.setup + c.cluster + "\x1b[" + std::to_string(c.count) + "b");
    std::string one_by_one = c.setup;
    for (int i = 0; i <= c.count; i++) one_by_one += c.cluster;
    printed.Write(one_by_one);
    EXPECT_EQ(cellState(repeated), cellState(printed));
    // And the parser's place: a mark after it joins the same cell.
    repeated.Write(acute + "x");
    printed.Write(acute + "x");
    EXPECT_EQ(cellState(repeated), cellState(printed));
  }
}

// REP after each way of moving the cursor (or of leaving it where the
// character put it), of every kind of character that joins a cluster, at
// the first, second, middle and last columns, with autowrap and insert mode
// on and off, is its repetitions printed one by one: after a move the cell
// written last is forgotten, so the character repeats without its marks and
// the first repetition starts a cell of its own, which those after it may
// join. The screens end alike, and so does the parser's place (the same
// cluster and a mark printed after both).
TEST(Screen, RepeatAfterAnyMoveWritesWhatItsRepetitionsWould) {
  const struct {
    const char* name;
    std::string cluster;
  } clusters[] = {
      {"a regional indicator", "\xf0\x9f\x87\xab"},
      {"a flag", "\xf0\x9f\x87\xab\xf0\x9f\x87\xb7"},
      {"a Hangul leading consonant", "\xe1\x84\x80"},
      {"a Hangul vowel", "\xe1\x85\xa1"},
      {"a Hangul trailing consonant", "\xe1\x86\xa8"},
      {"a Hangul syllable", "\xea\xb0\x80"},
      {"jamo of a syllable", "\xe1\x84\x80\xe1\x85\xa1\xe1\x86\xa8"},
      {"a Devanagari spacing mark", "\xe0\xa4\x83"},
      {"a consonant with a spacing mark", "\xe0\xa4\x95\xe0\xa4\x83"},
      {"Thai sara am", "\xe0\xb8\xb3"},
      {"a consonant with sara am", "\xe0\xb8\x81\xe0\xb8\xb3"},
      {"a ZWJ sequence", "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9"},
      {"a pictograph and a joiner", "\xf0\x9f\x91\xa8\xe2\x80\x8d"},
      {"a joiner", "\xe2\x80\x8d"},
      {"a heart widened by VS16", "\xe2\x9d\xa4\xef\xb8\x8f"},
      {"VS16", "\xef\xb8\x8f"},
      {"a heart with VS15", "\xe2\x9d\xa4\xef\xb8\x8e"},
      {"a letter with a combining mark", "e\xcc\x81"},
      {"a combining mark", "\xcc\x81"},
      {"a prepended mark", "\xd8\x80"},
      {"a wide character", "\xe4\xb8\xad"},
      {"a letter", "a"},
  };
  constexpr int kCols = 8, kRows = 3;
  // Each move ends at column t (counted from 0) or cannot (an empty text);
  // the character stands at column 2 of the middle row before it. Tabs keep
  // the cell written last, so the character repeats with its marks.
  const struct {
    const char* name;
    std::string (*to)(int t);
    bool keeps;
  } moves[] = {
      {"CUP", [](int t) { return "\x1b[2;" + std::to_string(t + 1) + "H"; }, false},
      {"CUP to the first row", [](int t) { return "\x1b[;" + std::to_string(t + 1) + "H"; }, false},
      {"CHA", [](int t) { return "\x1b[" + std::to_string(t + 1) + "G"; }, false},
      {"CUF", [](int t) { return t == 0 ? std::string() : "\x1b[" + std::to_string(t) + "G\x1b[C"; }, false},
      {"CUB", [](int t) { return t == kCols - 1 ? std::string() : "\x1b[" + std::to_string(t + 2) + "G\x1b[D"; }, false},
      {"BS", [](int t) { return t == kCols - 1 ? std::string() : "\x1b[" + std::to_string(t + 2) + "G\b"; }, false},
      {"CR", [](int t) { return t == 0 ? std::string("\r") : std::string(); }, false},
      {"DECSTBM", [](int t) { return t == 0 ? std::string("\x1b[r") : std::string(); }, false},
      {"CBT", [](int t) { return t == 0 ? std::string("\x1b[Z") : std::string(); }, false},
      {"NEL", [](int t) { return t == 0 ? std::string("\x1b" "E") : std::string(); }, false},
      {"LF", [](int t) { return "\x1b[" + std::to_string(t + 1) + "G\n"; }, false},
      {"RI", [](int t) { return "\x1b[" + std::to_string(t + 1) + "G\x1bM"; }, false},
      {"CUU", [](int t) { return "\x1b[" + std::to_string(t + 1) + "G\x1b[A"; }, false},
      {"VPA", [](int t) { return "\x1b[" + std::to_string(t + 1) + "G\x1b[3d"; }, false},
      {"DECRC", [](int t) { return "\x1b[" + std::to_string(t + 1) + "G\x1b" "7\x1b" "8"; }, false},
      {"HT", [](int t) { return t == kCols - 1 ? std::string("\t") : std::string(); }, true},
      {"CHT", [](int t) { return t == kCols - 1 ? std::string("\x1b[I") : std::string(); }, true},
  };
  const int columns[] = {0, 1, kCols / 2, kCols - 1};
  // A few repetitions, and enough to wrap and scroll; each case takes one of
  // each in turn.
  const int few[] = {1, 2, 3, 4}, many[] = {7, 9, 17, 40};
  size_t turn = 0;
  // Text under the moves: a wide character on the first and last rows.
  const std::string text = "\x1b[?2027h" "ab\xe4\xb8\xad" "cde\x1b[3;1H\xe4\xb8\xadok\x1b[2;1Hxy";
  int failures = 0;
  for (const auto& cl : clusters) {
    // The character REP repeats after a move: the cluster's first.
    const auto lead = static_cast<unsigned char>(cl.cluster[0]);
    const size_t first = lead < 0x80 ? 1 : lead < 0xE0 ? 2 : lead < 0xF0 ? 3 : 4;
    for (int t : columns)
      for (bool wrap : {true, false})
        for (bool insert : {false, true})
          for (int m = -1; m < static_cast<int>(std::size(moves)); m++) {
            // m = -1: no move, the character printed at column t.
            std::string move = m < 0 ? std::string() : moves[m].to(t);
            if (m >= 0 && move.empty()) continue;
            std::string setup = text + (wrap ? "" : "\x1b[?7l") + (insert ? "\x1b[4h" : "");
            // The cluster's first code point begins a cell: a mark printed
            // onto a character would join it.
            setup += m < 0 ? "\x1b[2;" + std::to_string(t + 1) + "H\x1b[X" + cl.cluster : "\x1b[3G" + cl.cluster + move;
            const std::string unit = m < 0 || moves[m].keeps ? cl.cluster : cl.cluster.substr(0, first);
            turn++;
            for (int count : {few[turn % std::size(few)], many[turn / 3 % std::size(many)]}) {
              Terminal repeated(kCols, kRows), printed(kCols, kRows);
              repeated.Write(setup + "\x1b[" + std::to_string(count) + "b");
              std::string one_by_one = setup;
              for (int i = 0; i < count; i++) one_by_one += unit;
              printed.Write(one_by_one);
              const std::string after = cl.cluster + "\xcc\x81x";
              const bool same = cellState(repeated) == cellState(printed);
              repeated.Write(after);
              printed.Write(after);
              if (same && cellState(repeated) == cellState(printed)) continue;
              SCOPED_TRACE(std::string(cl.name) + " after " + (m < 0 ? "no move" : moves[m].name) + " to column " +
                           std::to_string(t) + (wrap ? "" : ", no autowrap") + (insert ? ", insert mode" : "") +
                           ", count " + std::to_string(count));
              EXPECT_EQ(screen(repeated), screen(printed));
              ADD_FAILURE() << (same ? "the parser's place differs" : "the cells, clusters or cursor differ");
              if (++failures == 10) return;
            }
          }
  }
}

// REP at large counts fills the screen with the same cell, the row edited
// once per run of cells, not once per repetition (the generation, which
// every change moves, moves far fewer steps than there are repetitions):
// insert mode and REP of a character with a mark at the largest count, 100
// times over (807 bytes print 6.5 million cells, each inserted at the
// cursor), and REP of a regional indicator with clusters on, where every
// other repetition joins the cell written before it into a flag.
TEST(Screen, RepeatWritesARowAtATime) {
  std::string marks = "\x1b[4he\xcc\x81", flags = "\x1b[?2027h";
  for (int i = 0; i < 100; i++) marks += "\x1b[65535b";
  for (int i = 0; i < 10; i++) flags += "\xf0\x9f\x87\xab\x1b[4093b";
  ASSERT_EQ(marks.size(), 807u);
  const struct {
    const char* name;
    int cols, rows;
    std::string input, cell;
    int width;              // of the cell
    uint64_t reps, cells;  // characters printed, cells they fill
  } cases[] = {
      {"a character with a mark in insert mode", 80, 24, marks, "e\xcc\x81", 1, 1 + 100 * 65535, 1 + 100 * 65535},
      {"a regional indicator", 80, 4, flags, "\xf0\x9f\x87\xab\xf0\x9f\x87\xab", 2, 10 * 4094, 10 * 4094 / 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(c.cols, c.rows);
    const uint64_t before = t.generation;
    t.Write(c.input);
    const auto per_row = static_cast<uint64_t>(c.cols / c.width);
    std::vector<std::string> want;
    for (int y = 0; y < c.rows - 1; y++) {
      std::string row;
      for (uint64_t x = 0; x < per_row; x++) row += c.cell;
      want.push_back(row);
    }
    std::string last;
    for (uint64_t x = 0; x < c.cells % per_row; x++) last += c.cell;
    want.push_back(last);
    EXPECT_EQ(screen(t), want);
    EXPECT_EQ(t.CursorState().x, static_cast<int>(c.cells % per_row) * c.width);
    EXPECT_EQ(t.CursorState().y, c.rows - 1);
    ASSERT_GT(t.HistoryRows(), 0u);
    const Row& oldest = *t.Active().rows[0];
    EXPECT_EQ(utf8(t.CellText(oldest, 0)), c.cell);
    EXPECT_EQ(utf8(t.CellText(oldest, c.cols - c.width)), c.cell);
    EXPECT_TRUE(oldest.wrapped);
    EXPECT_LT(t.generation - before, c.reps / 16);
  }
}

// REP costs what the cells it changes cost, wherever it stands: between
// left and right margins, where every line it fills scrolls the region, the
// repetitions left once they only push the same lines up fill the region
// with them at once; without autowrap, the repetitions past the edge that
// write its cell again and again end once they change nothing; and a letter
// with a link, protected or in the DEC graphics set is written a run at a
// time. Each stream's repetitions move the generation, which every change
// of a row moves, far fewer steps than there are of them (printed one by
// one, each moves it once, and each line scrolled between margins once per
// row of the region).
TEST(Screen, RepeatWorkFollowsTheCellsItChanges) {
  auto repeated = [](std::string head, std::string each, int times, std::string tail = "\x1b[65535b") {
    for (int i = 0; i < times; i++) head += each + tail;
    return head;
  };
  const std::string ri = "\xf0\x9f\x87\xab", margins = "\x1b[?2027h\x1b[?69h\x1b[1;2s";
  std::string marks = "x";
  for (int k = 0; k < 31; k++) marks += "\xcc\x81";
  const struct {
    const char* name;
    int cols, rows;
    std::string input;
    uint64_t reps;  // repetitions asked for
  } cases[] = {
      {"regional indicators between margins", 80, 24, repeated(margins, ri, 100), 100 * 65535},
      {"regional indicators between margins, 300x100", 300, 100, repeated(margins, ri, 100), 100 * 65535},
      {"regional indicators between margins, clusters off", 80, 24,
       repeated("\x1b[?69h\x1b[1;2s", ri, 100), 100 * 65535},
      {"flags between margins", 80, 24, repeated(margins, ri + "\xf0\x9f\x87\xb7", 100), 100 * 65535},
      {"a regional indicator repeated between margins", 80, 24, repeated(margins + ri, "", 100), 100 * 65535},
      {"a letter with 31 marks between margins", 80, 24, repeated(margins + marks, "", 100), 100 * 65535},
      {"a letter between margins", 80, 24, repeated("\x1b[?69h\x1b[3;5s\x1b[24;3Ha", "", 100), 100 * 65535},
      {"no autowrap, a wide character at the edge, CR", 300, 100,
       repeated("\x1b[?7l", "\x1b[1;299H\xe4\xb8\xad\r", 300), 300 * 65535},
      {"no autowrap, a wide character at the edge, CR, clusters on", 300, 100,
       repeated("\x1b[?2027h\x1b[?7l", "\x1b[1;299H\xe4\xb8\xad\r", 300), 300 * 65535},
      {"no autowrap, a letter at the edge, CUP home", 300, 100,
       repeated("\x1b[?7l", "\x1b[1;300H\xc3\xa9\x1b[H", 300), 300 * 65535},
      {"a letter with a link in insert mode", 80, 24,
       repeated("\x1b[4h\x1b]8;;https://x.test\x1b\\a", "", 50), 50 * 65535},
      {"a protected letter in insert mode", 80, 24, repeated("\x1b[4h\x1b[1\"qa", "", 50), 50 * 65535},
      {"a letter in DEC graphics in insert mode", 80, 24, repeated("\x1b[4h\x1b(0A", "", 50), 50 * 65535},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(c.cols, c.rows);
    const uint64_t before = t.generation;
    t.Write(c.input);
    EXPECT_LT(t.generation - before, c.reps / 16);
  }
}

// Left and right margins (mode 69, DECSLRM). The grid is four rows of known
// text with margins on columns 3 to 6 (2 to 5 counted from zero).
TEST(Screen, LeftAndRightMargins) {
  const std::string grid = "abcdefgh\r\nijklmnop\r\nqrstuvwx\r\nyz012345";
  const std::string m = "\x1b[?69h\x1b[3;6s";
  const std::vector<ScreenCase> cases = {
      {"scroll up between the margins", 8, 4, grid + m + "\x1b[S", {"abklmngh", "ijstuvop", "qr0123wx", "yz    45"}, 0, 0},
      {"scroll down between the margins", 8, 4, grid + m + "\x1b[T", {"ab    gh", "ijcdefop", "qrklmnwx", "yzstuv45"}, 0, 0},
      {"LF at the bottom scrolls between the margins", 8, 4, grid + m + "\x1b[4;3H\n",
       {"abklmngh", "ijstuvop", "qr0123wx", "yz    45"}, 2, 3},
      {"insert chars stop at the right margin", 8, 4, grid + m + "\x1b[1;4H\x1b[@",
       {"abc degh", "ijklmnop", "qrstuvwx", "yz012345"}, 3, 0},
      {"delete chars pull from the right margin", 8, 4, grid + m + "\x1b[1;4H\x1b[P",
       {"abcef gh", "ijklmnop", "qrstuvwx", "yz012345"}, 3, 0},
      {"insert chars outside the margins do nothing", 8, 4, grid + m + "\x1b[1;8H\x1b[@",
       {"abcdefgh", "ijklmnop", "qrstuvwx", "yz012345"}, 7, 0},
      {"insert lines between the margins", 8, 4, grid + m + "\x1b[2;4H\x1b[L",
       {"abcdefgh", "ij    op", "qrklmnwx", "yzstuv45"}, 2, 1},
      {"delete lines between the margins", 8, 4, grid + m + "\x1b[2;4H\x1b[M",
       {"abcdefgh", "ijstuvop", "qr0123wx", "yz    45"}, 2, 1},
      {"delete lines outside the margins do nothing", 8, 4, grid + m + "\x1b[2;1H\x1b[M",
       {"abcdefgh", "ijklmnop", "qrstuvwx", "yz012345"}, 0, 1},
      {"origin mode counts from the margins", 8, 2, m + "\x1b[?6h\x1b[1;1HX\x1b[1;9HY", {"  X  Y", ""}, 5, 0},
      {"text wraps from the right margin to the left margin", 8, 2, m + "\x1b[1;3Habcdefg", {"  abcd", "  efg"}, 5, 1},
      {"CR returns to the left margin", 8, 1, m + "\x1b[1;5Hxy\rZ", {"  Z xy"}, 3, 0},
      {"CR left of the margin goes to the first column", 8, 1, m + "\x1b[1;2H\rZ", {"Z"}, 1, 0},
      {"CUF stops at the right margin", 8, 1, m + "\x1b[1;3H\x1b[10CX", {"     X"}, 5, 0},
      {"CUB stops at the left margin", 8, 1, m + "\x1b[1;5H\x1b[10DX", {"  X"}, 3, 0},
      {"tab stops at the right margin", 20, 1, "\x1b[?69h\x1b[1;12s\t\tX", {"           X"}, 11, 0},
      {"CSI s saves the cursor without mode 69", 8, 2, "\x1b[1;3Hab\x1b[s\x1b[2;1H\x1b[uc", {"  abc", ""}, 5, 0},
      {"leaving mode 69 restores the full width", 8, 2, m + "\x1b[?69l\x1b[1;1Habcdefghij", {"abcdefgh", "ij"}, 2, 1},
      {"invalid margins are ignored", 8, 2, "\x1b[?69h\x1b[5;3s\x1b[1;7Habcd", {"      ab", "cd"}, 2, 1},
      {"soft reset restores the full width", 8, 2, m + "\x1b[!p\x1b[1;1Habcdefghij", {"abcdefgh", "ij"}, 2, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(c.cols, c.rows);
    t.Write(c.input);
    EXPECT_EQ(screen(t), c.want);
    EXPECT_EQ(t.CursorState().x, c.cx);
    EXPECT_EQ(t.CursorState().y, c.cy);
  }
}

TEST(Screen, MarginsKeepWideCharactersHistoryAndReports) {
  {
    SCOPED_TRACE("a wide character cut by a margin loses both halves");
    Terminal t(8, 2);
    t.Write("a\xe4\xb8\xad" "bc\x1b[?69h\x1b[3;6s\x1b[S");
    EXPECT_EQ(screen(t), (std::vector<std::string>{"a", ""}));
    const Row& r = *t.Active().rows[t.Active().history];
    for (int x = 0; x < 8; x++) EXPECT_EQ(CellWide(r.cells[static_cast<size_t>(x)]), Wide::Narrow) << x;
  }
  {
    SCOPED_TRACE("lines scrolled between margins never reach history");
    Terminal t(4, 2);
    t.Write("1\r\n2\r\n3");
    ASSERT_EQ(t.HistoryRows(), 1u);
    t.Write("\x1b[?69h\x1b[2;3s\x1b[2;2H\n\n\n");
    EXPECT_EQ(t.HistoryRows(), 1u);
  }
  {
    SCOPED_TRACE("mode report and cursor report in origin mode");
    Terminal t(10, 5);
    std::string replies;
    t.callbacks.userdata = &replies;
    t.callbacks.write_pty = [](GhosttyTerminal, void* ud, const uint8_t* p, size_t n) {
      static_cast<std::string*>(ud)->append(reinterpret_cast<const char*>(p), n);
    };
    t.Write("\x1b[?69$p\x1b[?69h\x1b[?69$p\x1b[4;8s\x1b[2;4r\x1b[?6h\x1b[2;3H\x1b[6n");
    EXPECT_EQ(replies, "\x1b[?69;2$y\x1b[?69;1$y\x1b[2;3R");
    bool on = false;
    ASSERT_TRUE(t.GetMode(69, &on));
    EXPECT_TRUE(on);
  }
  {
    SCOPED_TRACE("the VT formatter carries the margins");
    Terminal t(10, 4);
    t.Write("\x1b[?69h\x1b[3;7s\x1b[?6h\x1b[2;2Hx");
    GhosttyFormatterTerminalExtra extra{};
    extra.modes = true;
    extra.scrolling_region = true;
    extra.screen.cursor = true;
    Terminal u(10, 4);
    u.Write(t.FormatVT(extra));
    EXPECT_EQ(screen(u), screen(t));
    EXPECT_EQ(u.CursorState().x, t.CursorState().x);
    EXPECT_EQ(u.CursorState().y, t.CursorState().y);
    u.Write("abcdefg");
    t.Write("abcdefg");
    EXPECT_EQ(screen(u), screen(t));
  }
}

TEST(Screen, SGRStyles) {
  struct Case {
    const char* name;
    std::string sgr;
    Style want;
  };
  Style bold;
  bold.Bold = true;
  Style pal;
  pal.FG = {1, 1, 0, 0, 0};
  pal.Bold = true;
  Style ul3;
  ul3.Underline = 3;
  ul3.UnderlineColor = {2, 0, 255, 128, 0};
  Style rgb;
  rgb.FG = {2, 0, 1, 2, 3};
  rgb.BG = {1, 200, 0, 0, 0};
  Style faint;
  faint.Faint = true;
  faint.Overline = true;
  faint.Strikethrough = true;
  faint.Inverse = true;
  Style bright;
  bright.FG = {1, 9, 0, 0, 0};
  bright.BG = {1, 12, 0, 0, 0};
  const std::vector<Case> cases = {
      {"default", "\x1b[m", Style{}},
      {"bold", "\x1b[1m", bold},
      {"bold then reset", "\x1b[1;0m", Style{}},
      {"palette foreground", "\x1b[1;31m", pal},
      {"curly underline with colon colour", "\x1b[4:3;58:2::255:128:0m", ul3},
      {"semicolon RGB and 256", "\x1b[38;2;1;2;3;48;5;200m", rgb},
      {"colon RGB without colour space", "\x1b[38:2:1:2:3;48:5:200m", rgb},
      {"faint overline strike inverse", "\x1b[2;53;9;7m", faint},
      {"bright colours", "\x1b[91;104m", bright},
      {"22 clears bold and faint", "\x1b[1;2;22m", Style{}},
      {"4:0 clears underline", "\x1b[4m\x1b[4:0m", Style{}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(5, 1);
    t.Write(c.sgr + "x");
    uint16_t id = CellStyle(t.Active().rows[0]->cells[0]);
    EXPECT_EQ(t.Styles().Get(id), c.want);
    EXPECT_EQ(id == 0, c.want == Style{});
  }
}

TEST(Screen, InternedStylesShareIDs) {
  Terminal t(5, 1);
  t.Write("\x1b[1;31ma\x1b[0mb\x1b[31;1mc");
  const auto& cells = t.Active().rows[0]->cells;
  EXPECT_EQ(CellStyle(cells[0]), CellStyle(cells[2]));
  EXPECT_NE(CellStyle(cells[0]), 0);
  EXPECT_EQ(CellStyle(cells[1]), 0);
}

TEST(Screen, StyleSGRText) {
  Style ul;
  ul.Underline = 3;
  ul.UnderlineColor = {2, 0, 255, 128, 0};
  Style b;
  b.Bold = true;
  b.FG = {1, 1, 0, 0, 0};
  EXPECT_EQ(StyleSGR(Style{}), "\x1b[0m");
  EXPECT_EQ(StyleSGR(b), "\x1b[0;1;38:5:1m");
  EXPECT_EQ(StyleSGR(ul), "\x1b[0;4:3;58:2::255:128:0m");
}

TEST(Screen, WideCellsHaveSpacers) {
  Terminal t(4, 2);
  t.Write("ab\xe4\xb8\xad\xe4\xb8\xad");
  const auto& r0 = t.Active().rows[0]->cells;
  const auto& r1 = t.Active().rows[1]->cells;
  EXPECT_EQ(CellWide(r0[2]), Wide::Wide);
  EXPECT_EQ(CellWide(r0[3]), Wide::SpacerTail);
  EXPECT_EQ(CellWide(r1[0]), Wide::Wide);
  EXPECT_EQ(CellWide(r1[1]), Wide::SpacerTail);
  // Writing over the spacer clears the wide character's head.
  t.Write("\x1b[1;4Hx");
  EXPECT_EQ(CellCodepoint(r0[2]), 0u);
  EXPECT_EQ(CellWide(r0[2]), Wide::Narrow);
  // A wide character at the last column leaves a spacer head and wraps.
  Terminal u(3, 2);
  u.Write("ab\xe4\xb8\xad");
  EXPECT_EQ(CellWide(u.Active().rows[0]->cells[2]), Wide::SpacerHead);
  EXPECT_TRUE(u.Active().rows[0]->wrapped);
}

TEST(Screen, GraphemeClustersUnderMode2027) {
  // A family emoji: man ZWJ woman ZWJ girl.
  const std::string family = "\xf0\x9f\x91\xa8\xe2\x80\x8d\xf0\x9f\x91\xa9\xe2\x80\x8d\xf0\x9f\x91\xa7";
  Terminal off(10, 1);
  off.Write(family);
  Terminal on(10, 1);
  on.Write("\x1b[?2027h" + family);
  EXPECT_EQ(on.CursorState().x, 2);
  EXPECT_EQ(on.CellText(*on.Active().rows[0], 0).size(), 5u);
  EXPECT_GT(off.CursorState().x, 2);
  // Regional indicators pair up into flags.
  Terminal flags(10, 1);
  flags.Write("\x1b[?2027h\xf0\x9f\x87\xa9\xf0\x9f\x87\xaa\xf0\x9f\x87\xab\xf0\x9f\x87\xb7");
  EXPECT_EQ(flags.CellText(*flags.Active().rows[0], 0).size(), 2u);
  EXPECT_EQ(flags.CellText(*flags.Active().rows[0], 2).size(), 2u);
}

TEST(Screen, ScrollbackKeepsRowIDs) {
  Terminal t(5, 2);
  t.Write("one\r\ntwo");
  uint64_t id = t.Active().rows[0]->id;
  t.Write("\r\nthree\r\nfour");
  EXPECT_EQ(t.HistoryRows(), 2u);
  EXPECT_EQ(t.Active().rows[0]->id, id);
  EXPECT_EQ(screen(t), (std::vector<std::string>{"three", "four"}));
  t.ScrollViewport(0, 0);
  EXPECT_FALSE(t.AtBottom());
  EXPECT_EQ(t.ViewportRow(0)->id, id);
  t.ScrollViewport(1, 0);
  EXPECT_TRUE(t.AtBottom());
  // The alternate screen has no history.
  t.Write("\x1b[?1049h\r\n\r\n\r\n");
  EXPECT_EQ(t.HistoryRows(), 0u);
  t.Write("\x1b[?1049l");
  EXPECT_EQ(t.HistoryRows(), 2u);
}

// Scrolling the viewport by a delta ends within history whatever the delta:
// the farthest deltas either way reach the top or the bottom.
TEST(Screen, ScrollViewportByAnyDelta) {
  const struct {
    const char* name;
    int64_t from, delta;  // rows above the bottom before, the delta
    size_t want;
  } cases[] = {
      {"one row up", 3, -1, 4},
      {"two rows down", 3, 2, 1},
      {"up past the top", 3, -100, 10},
      {"down past the bottom", 3, 100, 0},
      {"the farthest up but one", 3, INTPTR_MIN + 1, 10},
      {"the farthest up but one, from the bottom", 0, INTPTR_MIN + 1, 10},
      {"the farthest up but one, from the top", 10, INTPTR_MIN + 1, 10},
      {"the farthest up", 3, INT64_MIN, 10},
      {"the farthest up, from the bottom", 0, INT64_MIN, 10},
      {"the farthest down", 3, INTPTR_MAX, 0},
      {"the farthest down, from the top", 10, INT64_MAX, 0},
      {"nothing", 3, 0, 3},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(5, 2);
    for (int i = 0; i < 11; i++) t.Write("line\r\n");
    ASSERT_EQ(t.HistoryRows(), 10u);
    t.ScrollViewport(2, -c.from);
    ASSERT_EQ(t.ViewportOffset(), static_cast<size_t>(c.from));
    t.ScrollViewport(2, c.delta);
    EXPECT_EQ(t.ViewportOffset(), c.want);
  }
}

TEST(Screen, ScrollbackBudgetInBytes) {
  Terminal t(10, 2);
  t.scrollback_limit = 0;
  t.Write("a\r\nb\r\nc\r\nd");
  EXPECT_EQ(t.HistoryRows(), 0u);
  Terminal u(10, 2);
  u.scrollback_limit = 3 * (sizeof(Row) + 8 * 10);
  for (int i = 0; i < 50; i++) u.Write("0123456789\r\n");
  EXPECT_LE(u.HistoryRows(), 3u);
  EXPECT_GE(u.HistoryRows(), 1u);
}

TEST(Screen, HistoryRowsKeepTheirTextAtTheBudget) {
  // Rows trimmed for history reuse the buffers of rows the budget dropped;
  // lines of mixed lengths must read back whole.
  Terminal t(20, 2);
  t.scrollback_limit = 8 * (sizeof(Row) + 8 * 20);
  const std::vector<std::string> lines = {"short", "a longer line here", "", "mid length", "x"};
  for (int i = 0; i < 40; i++) t.Write(lines[static_cast<size_t>(i) % lines.size()] + "\r\n");
  const Screen& s = t.Active();
  ASSERT_GE(s.history, 5u);
  for (size_t k = 0; k < s.history; k++) {
    const Row& r = *s.rows[k];
    std::string text;
    for (uint64_t c : r.cells) text += c ? static_cast<char>(CellCodepoint(c)) : ' ';
    while (!text.empty() && text.back() == ' ') text.pop_back();
    size_t line = (39 - s.history + k) % lines.size();  // line 39 is the first active row
    EXPECT_EQ(text, lines[line]) << "history row " << k;
    EXPECT_GE(r.cells.capacity(), r.cells.size());
  }
}

// History full of links holds what the limit allows: the terminal's blocks
// (its rows, their links, the link table and its URIs, those of rows
// dropped from history until they are freed, and the screen) hold at most
// 1.2 times the limit, with a link every 4 cells and on every cell, each to
// a short URI of its own, once many times the lines history holds have
// scrolled through it; and history is still charged most of the limit.
TEST(Screen, ScrollbackWithLinksHoldsItsLimit) {
  constexpr size_t kLimit = size_t{1} << 20;
  for (int every : {4, 1}) {
    SCOPED_TRACE("a link every " + std::to_string(every) + " cells");
    const size_t before = g_held.load();
    size_t held = 0, rows = 0, charged = 0;
    {
      Terminal t(80, 24);
      t.scrollback_limit = kLimit;
      std::string line;
      for (int i = 0; i < 3000; i++) {
        line.clear();
        for (int x = 0; x < 80; x += every) {
          line += "\x1b]8;;https://x.test/" + std::to_string(i) + "/" + std::to_string(x) + "\x1b\\";
          line.append(static_cast<size_t>(every), 'l');
          line += "\x1b]8;;\x1b\\";
        }
        t.Write(line + "\r\n");
      }
      held = g_held.load() - before;
      rows = t.HistoryRows();
      charged = t.Active().history_bytes;
    }
    // History still keeps most of what the limit allows.
    EXPECT_GE(static_cast<double>(charged) / static_cast<double>(kLimit), 0.85);
    EXPECT_LE(static_cast<double>(held) / static_cast<double>(kLimit), 1.2) << rows << " rows of history";
  }
}

// History is charged what its rows hold: a row whose cells carry marks or
// links holds far more than its cells, at the least each cell, a column's
// entry per cluster or link, and the marks' code points or the link's URI
// (neighbours with the same cluster or link may share them: here clusters
// differ, and a link spans 4 columns).
TEST(Screen, ScrollbackChargesWhatRowsHold) {
  auto marks = [](int n) {
    std::string line;
    for (int x = 0; x < 80; x++) {
      line += "e";
      for (int k = 0; k < n; k++) line += x % 2 == 0 ? "\xcc\x81" : "\xcc\x82";
    }
    return line;
  };
  // Each link's text is its line's number, and its URI names the line and
  // the column.
  auto uri = [](int line, int x) {
    return "https://example.com/a/somewhat/longer/path/" + std::to_string(line) + "/" + std::to_string(x);
  };
  auto links = [&](int i) {
    std::string line;
    char text[8];
    std::snprintf(text, sizeof text, "%04d", i);
    for (int x = 0; x < 80; x += 4) line += "\x1b]8;;" + uri(i, x) + "\x1b\\" + text + "\x1b]8;;\x1b\\";
    return line;
  };
  const struct {
    const char* name;
    std::function<std::string(int)> line;
    int lines;
    size_t per_cell;
    int marks;
  } cases[] = {
      {"2 marks", [&](int) { return marks(2); }, 2000, sizeof(uint64_t) + Clusters::kColumnBytes + 2 * sizeof(char32_t), 2},
      {"31 marks", [&](int) { return marks(31); }, 2000, sizeof(uint64_t) + Clusters::kColumnBytes + 31 * sizeof(char32_t), 31},
      // More links than a 16-bit id tells apart.
      {"a link every 4 cells", links, 3400,
       sizeof(uint64_t) + sizeof(ColumnMap<uint32_t>::value_type) + (sizeof(std::string) + uri(0, 0).size()) / 4, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(80, 4);
    t.scrollback_limit = size_t{1} << 20;
    for (int i = 0; i < c.lines; i++) t.Write(c.line(i) + "\r\n");
    ASSERT_GT(t.HistoryRows(), 0u);
    EXPECT_LE(t.HistoryRows() * 80 * c.per_cell, t.scrollback_limit);
    // The marks are still there.
    if (c.marks > 0) {
      EXPECT_EQ(t.CellText(*t.Active().rows[0], 79).size(), static_cast<size_t>(c.marks) + 1);
    }
    // Every link, from the oldest row on, still names its own URI.
    size_t named = 0, wrong = 0;
    for (const auto& row : t.Active().rows) {
      if (!row->extra) continue;
      std::string text;
      for (size_t x = 0; x < 4; x++) text += static_cast<char>(CellCodepoint(row->cells[x]));
      for (const auto& [x, link] : row->extra->links) {
        const std::string want = uri(std::stoi(text), x / 4 * 4);
        if (t.LinkURI(link) != want && wrong++ == 0) ADD_FAILURE() << want << " reads as " << t.LinkURI(link);
        named++;
      }
    }
    EXPECT_EQ(wrong, 0u);
    if (c.marks == 0) {
      EXPECT_EQ(named, (t.HistoryRows() + 3) * 80);
    }
  }
}

// Cells name their style by a 16-bit id. Long sessions of 24-bit colour set
// more distinct styles than that; the ids no cell uses any more are freed and
// handed out again, and what is on the screen keeps its colours.
TEST(Screen, StylesNoCellUsesAreReclaimed) {
  auto rgb = [](int i) {
    return "\x1b[38;2;" + std::to_string(i & 255) + ";" + std::to_string((i >> 8) & 255) + ";" +
           std::to_string((i >> 16) & 255) + "m";
  };
  Style red;
  red.FG = {1, 1, 0, 0, 0};
  Style kept;
  kept.Bold = true;
  kept.FG = {1, 2, 0, 0, 0};
  const struct {
    const char* name;
    const char* text;  // written in each style
  } cases[] = {
      {"styles set and never shown", ""},
      {"each style shown, most of them scrolled away", "x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(80, 24);
    // One character in a style of its own stays on the screen throughout.
    t.Write("\x1b[1;32mK\x1b[0m\x1b[2;24r\x1b[24;1H");
    std::string flood;
    constexpr int kStyles = 200003;  // the last one ends short of the edge
    for (int i = 1; i <= kStyles; i++) flood += rgb(i) + c.text;
    t.Write(flood);
    t.Write("\x1b[31mX");
    const Screen& s = t.Active();
    const Row& bottom = *s.rows[s.history + 23];
    const int x = t.CursorState().x - 1;
    EXPECT_EQ(t.Styles().Get(CellStyle(bottom.cells[static_cast<size_t>(x)])), red);
    EXPECT_EQ(t.Styles().Get(CellStyle(s.rows[s.history]->cells[0])), kept);
    if (*c.text) {
      // The last style of the flood still colours its character.
      Style last;
      last.FG = {2, 0, kStyles & 255, (kStyles >> 8) & 255, (kStyles >> 16) & 255};
      EXPECT_EQ(t.Styles().Get(CellStyle(bottom.cells[static_cast<size_t>(x - 1)])), last);
    }
    // A full reset starts the table again.
    t.Write("\x1b" "c\x1b[32mY");
    EXPECT_LE(t.Styles().Size(), 2u);
    Style green;
    green.FG = {1, 2, 0, 0, 0};
    EXPECT_EQ(t.Styles().Get(CellStyle(t.Active().rows[0]->cells[0])), green);
  }
}

// A flood of colours, as a program colouring every word differently writes
// it: 200,000 colour changes, two in three a 24-bit colour not seen before
// and one in three one of the 256 colours, each before 1 to 8 characters.
// History then holds far more styles than there are ids. Every cell keeps
// its character; a cell's colour is the one it was written in or, in old
// history, none; the screen, recent history and the 256 colours that recent
// lines use keep theirs. The ids are freed a large share at a time: the
// style table's epoch counts the reclaims.
TEST(Screen, StylesStayRightThroughAFloodOfColours) {
  struct Written {
    char ch;
    Color fg;
  };
  std::vector<Written> cells;
  std::string flood;
  size_t distinct = 0;
  constexpr int kChanges = 200000;
  for (int i = 0; i < kChanges; i++) {
    Color fg;
    if (i % 3 == 0) {
      fg = {1, static_cast<uint8_t>(i / 3 % 256), 0, 0, 0};
      flood += "\x1b[38;5;" + std::to_string(fg.Index) + "m";
      distinct += i / 3 < 256;
    } else {
      fg = {2, 0, static_cast<uint8_t>(i), static_cast<uint8_t>(i >> 8), static_cast<uint8_t>(i >> 16)};
      flood += "\x1b[38;2;" + std::to_string(fg.R) + ";" + std::to_string(fg.G) + ";" + std::to_string(fg.B) + "m";
      distinct++;
    }
    for (int k = 0; k <= i % 8; k++) {
      const char ch = static_cast<char>('!' + (i + k) % 94);
      flood += ch;
      cells.push_back({ch, fg});
    }
  }
  Terminal t(80, 24);
  t.Write(flood);
  const Screen& s = t.Active();
  ASSERT_TRUE(s.cursor.pending_wrap || s.cursor.x > 0);
  // From the last cell written back to the first row still held.
  size_t row = s.history + static_cast<size_t>(s.cursor.y);
  int x = s.cursor.pending_wrap ? 79 : s.cursor.x - 1;
  size_t n = cells.size(), plain = 0, palette_lost = 0;
  for (;;) {
    const Written& w = cells[--n];
    const uint64_t c = s.rows[row]->cells[static_cast<size_t>(x)];
    ASSERT_EQ(static_cast<char>(CellCodepoint(c)), w.ch) << "row " << row << " column " << x;
    const Style& st = t.Styles().Get(CellStyle(c));
    const bool recent = row + 1000 > s.history;  // the screen and the newest thousand rows of history
    if (st.FG.Kind == 0 && !recent) {
      plain++;
      palette_lost += w.fg.Kind == 1;
    } else {
      ASSERT_EQ(st.FG, w.fg) << "row " << row << " column " << x;
    }
    if (x-- == 0) {
      if (row == 0) break;
      row--;
      x = 79;
    }
    ASSERT_GT(n, 0u);
  }
  EXPECT_GT(plain, 0u) << "the flood outgrew the ids: old history gave some colours up";
  EXPECT_EQ(palette_lost, 0u) << "the 256 colours recent lines use stay in old history";
  // The first reclaim comes once the table is full; each one after it frees
  // at least a quarter of the ids.
  const size_t reclaims = t.Styles().Epoch();
  EXPECT_LE(reclaims, 1 + (distinct - StyleTable::kMaxIDs) / (StyleTable::kMaxIDs / 4)) << distinct << " styles";
}

// A full table of styles in use: the oldest history gives up its colours
// (keeping its text) so that new ones can be shown.
TEST(Screen, StylesOfOldHistoryGiveWayWhenAllAreInUse) {
  Terminal t(80, 4);
  std::string flood;
  for (int i = 1; i <= 100000; i++)
    flood += "\x1b[38;2;" + std::to_string(i & 255) + ";" + std::to_string((i >> 8) & 255) + ";9m" + "x";
  t.Write(flood);
  t.Write("\x1b[31mX");
  const Screen& s = t.Active();
  ASSERT_GT(s.history, 1000u);
  // The newest rows keep their colours, the oldest read as plain text.
  EXPECT_NE(CellStyle(s.rows[s.history - 1]->cells[0]), 0);
  EXPECT_EQ(CellStyle(s.rows[0]->cells[0]), 0);
  EXPECT_EQ(CellCodepoint(s.rows[0]->cells[0]), static_cast<uint32_t>('x'));
  Style red;
  red.FG = {1, 1, 0, 0, 0};
  EXPECT_EQ(t.Styles().Get(CellStyle(s.rows[s.history + static_cast<size_t>(t.CursorState().y)]
                                         ->cells[static_cast<size_t>(t.CursorState().x - 1)])),
            red);
}

TEST(Screen, ResizeKeepsCursorInGrid) {
  Terminal t(10, 5);
  t.Write("a\r\nb\r\nc\r\nd\r\ne");
  t.Resize(4, 2, 8, 16);
  EXPECT_EQ(t.Cols(), 4);
  EXPECT_EQ(t.Rows(), 2);
  EXPECT_EQ(screen(t), (std::vector<std::string>{"d", "e"}));
  EXPECT_EQ(t.CursorState().y, 1);
  t.Resize(20, 6, 8, 16);
  EXPECT_EQ(t.CursorState().y, 1);
  t.Write("\x1b[20C\x1b[10Bz");
  EXPECT_EQ(t.CursorState().x, 19);
  EXPECT_EQ(t.CursorState().y, 5);
}

TEST(Screen, ResizeReflowsWrappedLines) {
  struct Case {
    const char* name;
    int cols, rows;
    const char* input;
    int to_cols;
    std::vector<std::string> want;  // active rows
    size_t history;
    int x, y;
    const char* then = "";  // written after the resize, checked against want_after
    std::vector<std::string> want_after = {};
  };
  const std::vector<Case> cases = {
      {"narrowing wraps", 10, 3, "abcdefgh", 4, {"abcd", "efgh", ""}, 0, 3, 1, "i", {"abcd", "efgh", "i"}},
      {"widening joins", 4, 3, "abcdefgh", 10, {"abcdefgh", "", ""}, 0, 8, 0},
      {"hard newlines stay", 4, 3, "ab\r\ncd", 3, {"ab", "cd", ""}, 0, 2, 1},
      {"a wide character moves whole", 5, 3, "abcd\xe4\xb8\xad", 6, {"abcd\xe4\xb8\xad", "", ""}, 0, 5, 0},
      {"a wide character that no longer fits wraps", 6, 3, "abcd\xe4\xb8\xadx", 5,
       {"abcd", "\xe4\xb8\xadx", ""}, 0, 3, 1},
      {"history lines join", 4, 2, "abcdefgh\r\nij", 8, {"abcdefgh", "ij"}, 0, 2, 1},
      {"lines pushed into history", 8, 2, "abcdefgh\r\nij", 4, {"efgh", "ij"}, 1, 2, 1},
      {"a cursor waiting to wrap waits again", 4, 2, "abcd", 2, {"ab", "cd"}, 0, 1, 1, "e", {"cd", "e"}},
      {"a cursor waiting to wrap moves on when there is room", 4, 2, "abcd", 6, {"abcd", ""}, 0, 4, 0, "e",
       {"abcde", ""}},
      {"the cursor stays on its cell past the text", 10, 2, "ab\x1b[7G", 4, {"ab", ""}, 0, 2, 1, "x",
       {"ab", "  x"}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Terminal t(c.cols, c.rows);
    t.Write(c.input);
    t.Resize(c.to_cols, c.rows, 8, 16);
    EXPECT_EQ(screen(t), c.want);
    EXPECT_EQ(t.HistoryRows(), c.history);
    EXPECT_EQ(t.CursorState().x, c.x);
    EXPECT_EQ(t.CursorState().y, c.y);
    if (*c.then) {
      t.Write(c.then);
      EXPECT_EQ(screen(t), c.want_after);
    }
  }
}

TEST(Screen, ReflowKeepsStylesLinksAndTheAlternateScreen) {
  Terminal t(6, 3);
  t.Write("\x1b[31mab\x1b]8;;https://x.test\x1b\\cdef\x1b]8;;\x1b\\gh\x1b[0m");
  const uint16_t red = CellStyle(t.Active().rows[0]->cells[0]);
  ASSERT_NE(red, 0);
  t.Resize(3, 3, 8, 16);
  EXPECT_EQ(screen(t), (std::vector<std::string>{"abc", "def", "gh"}));
  for (int y = 0; y < 3; y++) {
    const Row& r = *t.Active().rows[t.Active().history + static_cast<size_t>(y)];
    EXPECT_EQ(CellStyle(r.cells[0]), red) << y;
    EXPECT_EQ(r.wrapped, y < 2) << y;
    EXPECT_EQ(r.continuation, y > 0) << y;
  }
  const Row& second = *t.Active().rows[t.Active().history + 1];
  ASSERT_TRUE(second.extra);
  ASSERT_EQ(second.extra->links.count(0), 1u);
  EXPECT_EQ(t.LinkURI(second.extra->links.find(0)->second), "https://x.test");
  EXPECT_TRUE(CellHyperlink(second.cells[0]));
  // The alternate screen is not reflowed: its program redraws.
  Terminal a(6, 2);
  a.Write("\x1b[?1049habcdefgh");
  a.Resize(3, 2, 8, 16);
  EXPECT_EQ(screen(a), (std::vector<std::string>{"abc", "gh"}));
}

TEST(Screen, FormattersRoundTrip) {
  Terminal t(8, 3);
  t.Write("\x1b[1;31mred\x1b[0m plain\r\n\x1b[4:3;58:5:2mwavy\x1b[0m \xe4\xb8\xad\r\nlast line wraps");
  GhosttyFormatterTerminalExtra extra{};
  extra.screen.style = true;
  extra.screen.cursor = true;
  std::string vt = t.FormatVT(extra);
  Terminal u(8, 3);
  u.Write(vt);
  EXPECT_EQ(screen(u), screen(t));
  EXPECT_EQ(u.FormatPlain(true, true), t.FormatPlain(true, true));
  for (int y = 0; y < 3; y++) {
    for (int x = 0; x < 8; x++) {
      uint64_t a = t.Active().rows[t.Active().history + static_cast<size_t>(y)]->cells[static_cast<size_t>(x)];
      uint64_t b = u.Active().rows[u.Active().history + static_cast<size_t>(y)]->cells[static_cast<size_t>(x)];
      EXPECT_EQ(t.Styles().Get(CellStyle(a)), u.Styles().Get(CellStyle(b))) << x << "," << y;
    }
  }
  EXPECT_EQ(u.CursorState().x, t.CursorState().x);
  EXPECT_EQ(u.CursorState().y, t.CursorState().y);
}

TEST(Screen, PlainFormatterUnwrapsAndTrims) {
  Terminal t(4, 3);
  t.Write("abcdef  \r\nx");
  EXPECT_EQ(t.FormatPlain(true, true), "abcdef\nx");
  EXPECT_EQ(t.FormatPlain(false, true), "abcd\nef\nx");
}

TEST(Base64, RoundTrip) {
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"", ""}, {"f", "Zg=="}, {"fo", "Zm8="}, {"foo", "Zm9v"}, {".", "Lg=="}, {"hello world", "aGVsbG8gd29ybGQ="}};
  for (const auto& [plain, enc] : cases) {
    SCOPED_TRACE(plain);
    EXPECT_EQ(Base64Encode(plain), enc);
    std::string back;
    ASSERT_TRUE(Base64Decode(enc, &back));
    EXPECT_EQ(back, plain);
  }
  std::string out;
  EXPECT_FALSE(Base64Decode("ab$d", &out));
}

TEST(Unicode, Widths) {
  EXPECT_EQ(CodepointWidth('a'), 1);
  EXPECT_EQ(CodepointWidth(0x4E2D), 2);
  EXPECT_EQ(CodepointWidth(0x301), 0);
  EXPECT_EQ(CodepointWidth(0x1F600), 2);
  EXPECT_EQ(CodepointWidth(0x200D), 0);
}

}  // namespace
}  // namespace velk::standin
