// The corpus fed to the emulator and to libvterm, the screens compared cell by
// cell: text, attributes, colours and the cursor. A file whose differences are
// intended is listed in testdata/divergences.txt with the rule behind them;
// any other difference fails with both screens side by side.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk/plugins/terminal/internal/standin/terminal.h"

#if __has_include(<vterm.h>)
#include <vterm.h>
// Defined only when the libvterm header is found; without it the libvterm comparison compiles to a
// skip and only the @xterm/headless comparison runs.
#define VELK_HAVE_VTERM 1
#endif

namespace velk::standin {
namespace {

// Both emulators are built at this size, and the @xterm/headless cursor column is clamped to kCols
// - 1, so its committed screens must be of the same width.
constexpr int kCols = 80, kRows = 24;


// One screen as both sides describe it.
struct Snapshot {
  std::vector<std::string> text;   // row text, trailing blanks trimmed
  std::vector<std::string> attrs;  // per row: the attribute runs
  // Cursor column and row, zero-based, on the visible screen.
  int cx = 0, cy = 0;
};

// Attributes of one cell as a short token: flags then colours.
std::string token(bool bold, bool italic, bool underline, bool reverse, bool strike, const std::string& fg,
                  const std::string& bg) {
  // Flags come in a fixed order before the colours, so equal attributes always give equal strings;
  // e.g. bold with palette foreground 1 and default background gives "bf1". An all-default cell
  // gives "", which runs() leaves out.
  std::string t;
  if (bold) t += 'b';
  if (italic) t += 'i';
  if (underline) t += 'u';
  if (reverse) t += 'r';
  if (strike) t += 's';
  if (!fg.empty()) t += "f" + fg;
  if (!bg.empty()) t += "g" + bg;
  return t;
}

// Runs of equal tokens: "col-col:token" for every non-default run.
std::string runs(const std::vector<std::string>& tokens) {
  // Each run is written as first-last columns with a trailing space; e.g. tokens {"", "b", "b",
  // ""} give "1-2:b ".
  std::string out;
  size_t i = 0;
  while (i < tokens.size()) {
    size_t j = i;
    while (j < tokens.size() && tokens[j] == tokens[i]) j++;
    if (!tokens[i].empty()) out += std::to_string(i) + "-" + std::to_string(j - 1) + ":" + tokens[i] + " ";
    i = j;
  }
  return out;
}

// Kind 1 is a palette index ("4"), Kind 2 a direct colour ("#255,0,0"), anything else the default
// (""). The format matches vtermColor so that both sides' tokens compare as strings.
std::string colorName(const Color& c) {
  if (c.Kind == 1) return std::to_string(c.Index);
  if (c.Kind == 2) return "#" + std::to_string(c.R) + "," + std::to_string(c.G) + "," + std::to_string(c.B);
  return "";
}

Snapshot ours(const std::string& bytes) {
  Terminal t(kCols, kRows);
  t.Write(bytes);
  Snapshot s;
  const Screen& scr = t.Active();
  for (int y = 0; y < kRows; y++) {
    // Visible row y sits after the history rows in the same deque.
    const Row& r = *scr.rows[scr.history + static_cast<size_t>(y)];
    std::string line;
    std::vector<std::string> tokens;
    for (int x = 0; x < kCols; x++) {
      // Columns past a row's stored cells read as the default blank cell.
      uint64_t c = static_cast<size_t>(x) < r.cells.size() ? r.cells[static_cast<size_t>(x)] : 0;
      // A wide character's right half is skipped, so it adds one entry to the text and tokens, as
      // theirs() does by stepping x past it.
      if (CellWide(c) == Wide::SpacerTail) continue;
      std::u32string txt = t.CellText(r, x);
      if (txt.empty()) line += ' ';
      else
        for (char32_t cp : txt) appendUTF8(line, static_cast<uint32_t>(cp));
      const Style& st = t.Styles().Get(CellStyle(c));
      // A blank or space cell records only its background, the same rule theirs() applies to blank
      // cells.
      if (txt.empty() || txt == U" ") tokens.push_back(token(false, false, false, false, false, "", colorName(st.BG)));
      else
        tokens.push_back(token(st.Bold, st.Italic, st.Underline != 0, st.Inverse, st.Strikethrough, colorName(st.FG),
                               colorName(st.BG)));
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    s.text.push_back(line);
    s.attrs.push_back(runs(tokens));
  }
  s.cx = t.CursorState().x;
  s.cy = t.CursorState().y;
  return s;
}

#ifdef VELK_HAVE_VTERM
// Default colours give "" so that they match colorName's default; the vt argument plays no part in
// the result.
std::string vtermColor(VTerm* vt, VTermColor c, bool fg) {
  if (fg ? VTERM_COLOR_IS_DEFAULT_FG(&c) : VTERM_COLOR_IS_DEFAULT_BG(&c)) return "";
  if (VTERM_COLOR_IS_INDEXED(&c)) return std::to_string(c.indexed.idx);
  (void)vt;
  return "#" + std::to_string(c.rgb.red) + "," + std::to_string(c.rgb.green) + "," + std::to_string(c.rgb.blue);
}

// The alternate screen is enabled before the reset so that corpus files switching screens are
// followed; damage is flushed before any cell is read.
Snapshot theirs(const std::string& bytes) {
  VTerm* vt = vterm_new(kRows, kCols);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_enable_altscreen(screen, 1);
  vterm_screen_reset(screen, 1);
  vterm_input_write(vt, bytes.data(), bytes.size());
  vterm_screen_flush_damage(screen);
  Snapshot s;
  for (int y = 0; y < kRows; y++) {
    std::string line;
    std::vector<std::string> tokens;
    for (int x = 0; x < kCols; x++) {
      VTermScreenCell cell;
      vterm_screen_get_cell(screen, VTermPos{y, x}, &cell);
      if (cell.chars[0] == static_cast<uint32_t>(-1)) continue;  // the right half of a wide cell
      // An empty cell adds one space; the loop below then adds nothing, since chars[0] is 0.
      if (cell.chars[0] == 0) line += ' ';
      for (int k = 0; k < VTERM_MAX_CHARS_PER_CELL && cell.chars[k]; k++) appendUTF8(line, cell.chars[k]);
      bool reverse = cell.attrs.reverse != 0;
      // Blank cells: only the background counts (the erase rule of divergences.txt).
      if (cell.chars[0] == 0 || cell.chars[0] == ' ') {
        tokens.push_back(token(false, false, false, false, false, "", vtermColor(vt, cell.bg, false)));
        // A wide cell's right half is stepped over here as well as in the branch below.
        if (cell.width == 2) x++;
        continue;
      }
      tokens.push_back(token(cell.attrs.bold, cell.attrs.italic, cell.attrs.underline != 0, reverse,
                             cell.attrs.strike, vtermColor(vt, cell.fg, true), vtermColor(vt, cell.bg, false)));
      if (cell.width == 2) x++;
    }
    while (!line.empty() && line.back() == ' ') line.pop_back();
    s.text.push_back(line);
    s.attrs.push_back(runs(tokens));
  }
  VTermPos pos;
  vterm_state_get_cursorpos(vterm_obtain_state(vt), &pos);
  s.cx = pos.col;
  s.cy = pos.row;
  // The cursor is read before the terminal is freed.
  vterm_free(vt);
  return s;
}
#endif

// Each line is "name:rule", the key being everything before the first ':'. Blank lines, '#' lines
// and lines without ':' are skipped; an unreadable file gives an empty map, so every difference
// fails.
std::map<std::string, std::string> divergences() {
  std::map<std::string, std::string> out;
  std::ifstream in("testdata/divergences.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    size_t c = line.find(':');
    if (c == std::string::npos) continue;
    out[line.substr(0, c)] = line.substr(c + 1);
  }
  return out;
}

std::string sideBySide(const Snapshot& a, const Snapshot& b, const char* peer = "libvterm") {
  std::ostringstream out;
  out << "row | stand-in | " << peer << "\n";
  for (size_t y = 0; y < a.text.size(); y++) {
    bool same = a.text[y] == b.text[y] && a.attrs[y] == b.attrs[y];
    // Rows whose text or attributes differ are marked " !! "; an attribute line follows only when
    // the attributes differ.
    out << (same ? "    " : " !! ") << y << " | " << a.text[y] << " | " << b.text[y] << "\n";
    if (a.attrs[y] != b.attrs[y]) out << "      attrs | " << a.attrs[y] << " | " << b.attrs[y] << "\n";
  }
  out << "cursor " << a.cx << "," << a.cy << " | " << b.cx << "," << b.cy << "\n";
  return out.str();
}

TEST(Oracle, CorpusAgainstLibvterm) {
#ifndef VELK_HAVE_VTERM
  GTEST_SKIP() << "libvterm is not installed (./dev installs libvterm-dev)";
#else
  auto intended = divergences();
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator("testdata/corpus"))
    if (e.path().extension() == ".vt") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  // An empty or missing corpus fails here instead of passing with nothing compared.
  ASSERT_FALSE(files.empty());
  int matched = 0, diverged = 0;
  for (const auto& path : files) {
    std::string name = path.stem().string();
    SCOPED_TRACE(name);
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Snapshot a = ours(bytes), b = theirs(bytes);
    // A file matches only when text, attribute runs and both cursor coordinates all agree.
    bool same = a.text == b.text && a.attrs == b.attrs && a.cx == b.cx && a.cy == b.cy;
    if (same) {
      matched++;
      continue;
    }
    // A listed name excuses any difference in that file, not only the one its rule describes.
    if (intended.count(name)) {
      diverged++;
      continue;
    }
    // ADD_FAILURE lets the loop go on, so one run reports every unexplained file.
    ADD_FAILURE() << "unexplained divergence from libvterm\n" << sideBySide(a, b);
  }
  std::printf("libvterm: %d match, %d intended divergences, of %zu files\n", matched, diverged, files.size());
#endif
}

// @xterm/headless's screens, committed by tools/vtref/screens.mjs.
TEST(Oracle, CorpusAgainstXtermHeadless) {
  // Needs no libvterm: the peer's screens are JSON files committed beside the corpus, one per .vt
  // file.
  auto intended = divergences();
  std::vector<std::filesystem::path> files;
  for (auto& e : std::filesystem::directory_iterator("testdata/corpus"))
    if (e.path().extension() == ".vt") files.push_back(e.path());
  std::sort(files.begin(), files.end());
  int matched = 0, diverged = 0;
  for (const auto& path : files) {
    std::string name = path.stem().string();
    SCOPED_TRACE(name);
    std::ifstream js("testdata/xterm/" + name + ".json");
    // ASSERT_TRUE ends the whole test at the first file whose JSON screen is missing.
    ASSERT_TRUE(js) << "no screen of @xterm/headless: run tools/vtref/screens.mjs";
    nlohmann::json j = nlohmann::json::parse(js);
    Snapshot b;
    b.text = j["text"].get<std::vector<std::string>>();
    b.attrs = j["attrs"].get<std::vector<std::string>>();
    // A cursor waiting to wrap stands on the last column (the comparison rule
    // of divergences.txt); @xterm/headless counts it one past.
    b.cx = std::min<int>(j["cx"].get<int>(), kCols - 1);
    b.cy = j["cy"];
    std::ifstream in(path, std::ios::binary);
    std::string bytes((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    Snapshot a = ours(bytes);
    if (a.text == b.text && a.attrs == b.attrs && a.cx == b.cx && a.cy == b.cy) {
      matched++;
      continue;
    }
    // Entries for this peer are keyed "xterm/" plus the name, so a file can diverge from one peer
    // and still have to match the other.
    if (intended.count("xterm/" + name)) {
      diverged++;
      continue;
    }
    ADD_FAILURE() << "unexplained divergence from @xterm/headless\n" << sideBySide(a, b, "@xterm/headless");
  }
  std::printf("@xterm/headless: %d match, %d intended divergences, of %zu files\n", matched, diverged, files.size());
}

}  // namespace
}  // namespace velk::standin
