// The terminal emulator stand-in beside libvterm on the same bytes, each
// keeping 10 MB of scrollback: plain log lines, a mixed stream (16, 256 and
// 24-bit colours, cursor motion, erasing, wide text, combining marks), text
// in a new colour every few characters, and a few bytes of REP in insert
// mode that print millions of cells; a full 200x60 screen read (the render
// state against vterm_screen_get_cell), one dirty row, and the scrollback's
// bytes per line. The same screen read
// through the binding (package vt, over the stand-in's shared library), and
// the binding's key and mouse encoders per event. @xterm/headless runs the
// same streams and scrollback through tools/vtref/bench.mjs when Node and the
// package are there (npm ci in tools/vtref).
#include <benchmark/benchmark.h>
#include <vterm.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <string_view>
#include <vector>

#if defined(__GLIBC__)
#include <malloc.h>
#endif

#include "alloc_count.h"
#include "ratios.h"
#include "velk/plugins/terminal/internal/standin/abi.h"
#include "velk/plugins/terminal/internal/standin/terminal.h"
#include "velk/plugins/terminal/internal/vt/encode.h"
#include "velk/plugins/terminal/internal/vt/render_state.h"
#include "velk/plugins/terminal/internal/vt/vt.h"

namespace {

constexpr size_t kStreamBytes = 8 << 20;

const std::string& plainLines() {
  static const std::string s = [] {
    std::string out;
    std::mt19937 rng(1);
    char line[128];
    while (out.size() < kStreamBytes) {
      int n = std::snprintf(line, sizeof line, "2026-12-14 05:%02u:%02u INFO worker-%u processed request %u in %u ms\r\n",
                            static_cast<unsigned>(rng() % 60), static_cast<unsigned>(rng() % 60),
                            static_cast<unsigned>(rng() % 16), static_cast<unsigned>(rng() % 100000),
                            static_cast<unsigned>(rng() % 500));
      out.append(line, static_cast<size_t>(n));
    }
    return out;
  }();
  return s;
}

const std::string& mixedStream() {
  static const std::string s = [] {
    const char* pieces[] = {"\x1b[1;31merror\x1b[0m ", "\x1b[38;5;117mpath/to/file.cpp\x1b[0m:",
                            "\x1b[38;2;200;120;40mwarm\x1b[0m ", "\xe4\xb8\xad\xe6\x96\x87 ",
                            "\x1b[K", "\x1b[2J\x1b[H", "\x1b[10;5H", "\r\n", "\x1b[4mlink\x1b[24m ",
                            "plain words here ", "\x1b[7m rev \x1b[27m", "\x1b[3A", "\x1b[2B", "\t",
                            "\x1b[42m  \x1b[49m", "\x1b[1;24r\x1b[24;1H\n", "cafe\xcc\x81 ",
                            "n\xcc\x83o\xcc\x88\xcc\x84 "};
    std::string out;
    std::mt19937 rng(2);
    while (out.size() < kStreamBytes) out += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    return out;
  }();
  return s;
}

void feedStandin(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    velk::standin::Terminal t(80, 24);
    // In reads of a pseudo-terminal's size, as the terminal session feeds it.
    for (size_t off = 0; off < bytes.size(); off += 65536)
      t.Write(std::string_view(bytes).substr(off, 65536));
    benchmark::DoNotOptimize(t.CursorState().x);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

// libvterm keeps no scrollback of its own: it hands each line that leaves
// the top of the screen to sb_pushline. A terminal over it copies the cells
// into history of its own; this one keeps them, as the stand-in keeps its
// history, up to the stand-in's limit of bytes (10 MB), reusing the oldest
// line's buffer once there.
struct VtermScrollback {
  static inline const size_t kLimit = velk::standin::Terminal(1, 1).scrollback_limit;
  size_t bytes = 0;
  std::deque<std::vector<VTermScreenCell>> lines;
  static int push(int cols, const VTermScreenCell* cells, void* user) {
    auto* sb = static_cast<VtermScrollback*>(user);
    const size_t need = static_cast<size_t>(cols) * sizeof(VTermScreenCell) + sizeof(std::vector<VTermScreenCell>);
    std::vector<VTermScreenCell> line;
    while (!sb->lines.empty() && sb->bytes + need > kLimit) {
      line = std::move(sb->lines.front());
      sb->lines.pop_front();
      sb->bytes -= line.capacity() * sizeof(VTermScreenCell) + sizeof line;
    }
    line.assign(cells, cells + cols);
    sb->bytes += line.capacity() * sizeof(VTermScreenCell) + sizeof line;
    sb->lines.push_back(std::move(line));
    return 1;
  }
};

void feedVterm(benchmark::State& state, const std::string& bytes) {
  for (auto _ : state) {
    VTerm* vt = vterm_new(24, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    VtermScrollback history;
    VTermScreenCallbacks callbacks{};
    callbacks.sb_pushline = VtermScrollback::push;
    vterm_screen_set_callbacks(screen, &callbacks, &history);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    // libvterm takes its input in reads of a pseudo-terminal's size.
    for (size_t off = 0; off < bytes.size(); off += 65536)
      vterm_input_write(vt, bytes.data() + off, std::min<size_t>(65536, bytes.size() - off));
    benchmark::DoNotOptimize(history.lines.size());
    vterm_free(vt);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_plain_standin(benchmark::State& state) { feedStandin(state, plainLines()); }
void BM_plain_libvterm(benchmark::State& state) { feedVterm(state, plainLines()); }
void BM_mixed_standin(benchmark::State& state) { feedStandin(state, mixedStream()); }
void BM_mixed_libvterm(benchmark::State& state) { feedVterm(state, mixedStream()); }

// Runs tools/vtref/bench.mjs and returns the number after "key": in its
// reply; false (with the benchmark skipped) when Node or the package is missing.
bool runXterm(benchmark::State& state, const std::string& args, const char* key, double* out) {
  const char* script = "tools/vtref/bench.mjs";
  if (!std::filesystem::exists(script) || !std::filesystem::exists("tools/vtref/node_modules/@xterm/headless")) {
    state.SkipWithError("@xterm/headless not installed: npm ci in tools/vtref (run from the source folder)");
    return false;
  }
  std::string cmd = "node --expose-gc " + std::string(script) + " " + args + " 2>/dev/null";
  FILE* p = popen(cmd.c_str(), "r");
  std::string reply;
  char buf[256];
  while (p && std::fgets(buf, sizeof buf, p)) reply += buf;
  if (!p || pclose(p) != 0) {
    state.SkipWithError("node failed");
    return false;
  }
  std::string want = std::string("\"") + key + "\":";
  auto at = reply.find(want);
  if (at == std::string::npos) {
    state.SkipWithError("no figure from bench.mjs");
    return false;
  }
  *out = std::strtod(reply.c_str() + at + want.size(), nullptr);
  return true;
}

// @xterm/headless on the same bytes, the best of three runs in one Node
// process (its JIT warmed by the first).
void feedXterm(benchmark::State& state, const std::string& bytes, const char* name) {
  auto path = std::filesystem::temp_directory_path() / (std::string("velk-vt-bench-") + name + ".vt");
  std::ofstream(path, std::ios::binary).write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  for (auto _ : state) {
    double ns = 0;
    if (!runXterm(state, "stream " + path.string() + " 80 24 3", "nsPerRun", &ns)) break;
    state.SetIterationTime(ns / 1e9);
  }
  std::filesystem::remove(path);
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_plain_xterm(benchmark::State& state) { feedXterm(state, plainLines(), "plain"); }
void BM_mixed_xterm(benchmark::State& state) { feedXterm(state, mixedStream(), "mixed"); }

// Insert mode, then REP of a character 100 times over at the largest count:
// 807 bytes that print 6.5 million cells, each one inserted at the cursor.
// With a combining mark on the character every cell holds a cluster.
std::string insertRepeat(std::string_view character) {
  std::string out = "\x1b[4h";
  out += character;
  for (int i = 0; i < 100; i++) out += "\x1b[65535b";
  return out;
}
const std::string& insertRepeatMark() {
  static const std::string s = insertRepeat("e\xcc\x81");
  return s;
}
const std::string& insertRepeatASCII() {
  static const std::string s = insertRepeat("a");
  return s;
}

// 16 MiB of text in many colours: an SGR every 1 to 8 characters, each a
// random foreground of the 256 colours or of 24 bits, and a line break now
// and then. Half the SGRs make a style not seen before: history holds far
// more styles than the 65,535 ids, which are freed again and again.
const std::string& colourStream() {
  static const std::string s = [] {
    std::string out;
    std::mt19937 rng(3);
    char sgr[64];
    while (out.size() < (size_t{16} << 20)) {
      const unsigned kind = rng() % 2, r = rng() % 256, g = rng() % 256, b = rng() % 256;
      const int n = kind == 0 ? std::snprintf(sgr, sizeof sgr, "\x1b[38;5;%um", r)
                              : std::snprintf(sgr, sizeof sgr, "\x1b[38;2;%u;%u;%um", r, g, b);
      out.append(sgr, static_cast<size_t>(n));
      for (unsigned k = 1 + rng() % 8; k > 0; k--) out += static_cast<char>('!' + rng() % 94);
      if (rng() % 12 == 0) out += "\r\n";
    }
    return out;
  }();
  return s;
}

void BM_insertrep_standin(benchmark::State& state) { feedStandin(state, insertRepeatMark()); }
void BM_insertrep_libvterm(benchmark::State& state) { feedVterm(state, insertRepeatMark()); }
void BM_insertrep_xterm(benchmark::State& state) { feedXterm(state, insertRepeatMark(), "insertrep"); }
void BM_insertrepascii_standin(benchmark::State& state) { feedStandin(state, insertRepeatASCII()); }
void BM_insertrepascii_libvterm(benchmark::State& state) { feedVterm(state, insertRepeatASCII()); }
void BM_insertrepascii_xterm(benchmark::State& state) { feedXterm(state, insertRepeatASCII(), "insertrepascii"); }
void BM_colours_standin(benchmark::State& state) { feedStandin(state, colourStream()); }
void BM_colours_libvterm(benchmark::State& state) { feedVterm(state, colourStream()); }
void BM_colours_xterm(benchmark::State& state) { feedXterm(state, colourStream(), "colours"); }

BENCHMARK(BM_plain_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_libvterm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_plain_xterm)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mixed_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mixed_libvterm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_mixed_xterm)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insertrep_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insertrep_libvterm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insertrep_xterm)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insertrepascii_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insertrepascii_libvterm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insertrepascii_xterm)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_colours_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_colours_libvterm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_colours_xterm)->UseManualTime()->Iterations(1)->Unit(benchmark::kMillisecond);

// A 200x60 screen of styled text.
std::string screenful(int seed) {
  std::string out;
  std::mt19937 rng(static_cast<unsigned>(seed));
  for (int y = 0; y < 60; y++) {
    out += "\x1b[" + std::to_string(y + 1) + ";1H";
    for (int x = 0; x < 200; x += 10) {
      out += "\x1b[38;5;" + std::to_string(rng() % 256) + "m" + std::string("abcdefghij").substr(0, 10);
    }
  }
  return out;
}

struct RenderReader {
  GhosttyRenderState rs = nullptr;
  GhosttyRenderStateRowIterator it = nullptr;
  GhosttyRenderStateRowCells cells = nullptr;
  std::vector<uint8_t> known;  // style ids resolved so far
  RenderReader() {
    ghostty_render_state_new(nullptr, &rs);
    ghostty_render_state_row_iterator_new(nullptr, &it);
    ghostty_render_state_row_cells_new(nullptr, &cells);
    known.assign(65536, false);
  }
  ~RenderReader() {
    ghostty_render_state_row_cells_free(cells);
    ghostty_render_state_row_iterator_free(it);
    ghostty_render_state_free(rs);
  }
  // Reads the rows the render state reports dirty; returns a checksum.
  uint64_t Read(GhosttyTerminal t) {
    ghostty_render_state_begin_update(rs, t);
    ghostty_render_state_end_update(rs);
    int32_t dirty = 0;
    ghostty_render_state_get(rs, GHOSTTY_RS_DIRTY, &dirty);
    ghostty_render_state_get(rs, GHOSTTY_RS_ROW_ITERATOR, &it);
    uint64_t sum = 0;
    while (ghostty_render_state_row_iterator_next(it)) {
      bool row_dirty = false;
      ghostty_render_state_row_get(it, GHOSTTY_ROW_DIRTY, &row_dirty);
      if (dirty != GHOSTTY_DIRTY_FULL && !row_dirty) continue;
      GhosttyCellsView view{};
      ghostty_render_state_row_get(it, GHOSTTY_ROW_CELLS_VIEW, &view);
      ghostty_render_state_row_get(it, GHOSTTY_ROW_CELLS, &cells);
      for (size_t x = 0; x < view.len; x++) {
        uint64_t c = view.ptr[x];
        sum += velk::standin::CellCodepoint(c);
        uint16_t id = velk::standin::CellStyle(c);
        if (!known[id]) {
          known[id] = true;
          GhosttyStyle st{};
          st.size = sizeof st;
          ghostty_render_state_row_cells_select(cells, static_cast<uint16_t>(x));
          ghostty_render_state_row_cells_get(cells, GHOSTTY_CELL_STYLE, &st);
          sum += static_cast<uint64_t>(st.fg_color.value.palette);
        }
      }
    }
    ghostty_render_state_clean(rs);
    return sum;
  }
};

void BM_screenread_standin(benchmark::State& state) {
  // Two terminals with different rows, read alternately: every read is a full one.
  GhosttyTerminal a = nullptr, b = nullptr;
  ghostty_terminal_new(nullptr, &a, 200, 60);
  ghostty_terminal_new(nullptr, &b, 200, 60);
  std::string sa = screenful(1), sb = screenful(2);
  ghostty_terminal_vt_write(a, reinterpret_cast<const uint8_t*>(sa.data()), sa.size());
  ghostty_terminal_vt_write(b, reinterpret_cast<const uint8_t*>(sb.data()), sb.size());
  RenderReader r;
  bool flip = false;
  r.Read(a);
  r.Read(b);
  int64_t allocs = benchalloc::allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.Read(flip ? a : b));
    flip = !flip;
  }
  state.counters["allocs/frame"] =
      static_cast<double>(benchalloc::allocations.load() - allocs) / static_cast<double>(state.iterations());
  ghostty_terminal_free(a);
  ghostty_terminal_free(b);
}

void BM_screenread_libvterm(benchmark::State& state) {
  VTerm* vt = vterm_new(60, 200);
  vterm_set_utf8(vt, 1);
  VTermScreen* screen = vterm_obtain_screen(vt);
  vterm_screen_reset(screen, 1);
  std::string s = screenful(1);
  vterm_input_write(vt, s.data(), s.size());
  for (auto _ : state) {
    uint64_t sum = 0;
    VTermScreenCell cell;
    for (int y = 0; y < 60; y++)
      for (int x = 0; x < 200; x++) {
        vterm_screen_get_cell(screen, VTermPos{y, x}, &cell);
        sum += cell.chars[0] + cell.fg.indexed.idx;
      }
    benchmark::DoNotOptimize(sum);
  }
  vterm_free(vt);
}

void BM_dirtyrow_standin(benchmark::State& state) {
  GhosttyTerminal t = nullptr;
  ghostty_terminal_new(nullptr, &t, 200, 60);
  std::string s = screenful(1);
  ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(s.data()), s.size());
  RenderReader r;
  r.Read(t);
  const char* poke = "\x1b[30;100Hx";
  int64_t allocs = benchalloc::allocations.load();
  for (auto _ : state) {
    ghostty_terminal_vt_write(t, reinterpret_cast<const uint8_t*>(poke), 10);
    benchmark::DoNotOptimize(r.Read(t));
  }
  state.counters["allocs/frame"] =
      static_cast<double>(benchalloc::allocations.load() - allocs) / static_cast<double>(state.iterations());
  ghostty_terminal_free(t);
}

// The stand-in's own C++ API decoding every field the binding's cells carry
// (code point, grapheme, style, width, link, background), into the same
// records: what the binding's read is held to.
void BM_screenfields_standin(benchmark::State& state) {
  namespace sd = velk::standin;
  GhosttyTerminal a = nullptr, b = nullptr;
  ghostty_terminal_new(nullptr, &a, 200, 60);
  ghostty_terminal_new(nullptr, &b, 200, 60);
  std::string sa = screenful(1), sb = screenful(2);
  ghostty_terminal_vt_write(a, reinterpret_cast<const uint8_t*>(sa.data()), sa.size());
  ghostty_terminal_vt_write(b, reinterpret_cast<const uint8_t*>(sb.data()), sb.size());
  RenderReader r;
  std::vector<velk::vt::Cell> row;
  auto read = [&](GhosttyTerminal t) {
    ghostty_render_state_begin_update(r.rs, t);
    ghostty_render_state_end_update(r.rs);
    int32_t dirty = 0;
    ghostty_render_state_get(r.rs, GHOSTTY_RS_DIRTY, &dirty);
    ghostty_render_state_get(r.rs, GHOSTTY_RS_ROW_ITERATOR, &r.it);
    uint64_t sum = 0;
    while (ghostty_render_state_row_iterator_next(r.it)) {
      bool row_dirty = false;
      ghostty_render_state_row_get(r.it, GHOSTTY_ROW_DIRTY, &row_dirty);
      if (dirty != GHOSTTY_DIRTY_FULL && !row_dirty) continue;
      GhosttyCellsView view{};
      ghostty_render_state_row_get(r.it, GHOSTTY_ROW_CELLS_VIEW, &view);
      row.resize(view.len);
      for (size_t x = 0; x < view.len; x++) {
        const uint64_t c = view.ptr[x];
        velk::vt::Cell& k = row[x];
        const uint32_t tag = sd::CellTag(c);
        const auto content = static_cast<uint32_t>(c >> sd::cellbits::kContentLsb);
        k.Codepoint = static_cast<int32_t>(sd::CellCodepoint(c));
        k.Grapheme = tag == 1;
        k.Style = sd::CellStyle(c);
        k.Wide = static_cast<uint8_t>(sd::CellWide(c));
        k.Hyperlink = sd::CellHyperlink(c);
        k.HasBackground = tag >= 2;
        k.Palette = tag == 2;
        k.Background = {static_cast<uint8_t>(tag >= 2 ? content : 0), static_cast<uint8_t>(tag == 3 ? content >> 8 : 0),
                        static_cast<uint8_t>(tag == 3 ? content >> 16 : 0)};
      }
      ghostty_render_state_row_get(r.it, GHOSTTY_ROW_CELLS, &r.cells);
      for (size_t x = 0; x < row.size(); x++) {
        sum += static_cast<uint64_t>(row[x].Codepoint);
        const uint16_t id = row[x].Style;
        if (!r.known[id]) {
          r.known[id] = true;
          GhosttyStyle st{};
          st.size = sizeof st;
          ghostty_render_state_row_cells_select(r.cells, static_cast<uint16_t>(x));
          ghostty_render_state_row_cells_get(r.cells, GHOSTTY_CELL_STYLE, &st);
          sum += static_cast<uint64_t>(st.fg_color.value.palette);
        }
      }
    }
    ghostty_render_state_clean(r.rs);
    return sum;
  };
  bool flip = false;
  read(a);
  read(b);
  for (auto _ : state) {
    benchmark::DoNotOptimize(read(flip ? a : b));
    flip = !flip;
  }
  ghostty_terminal_free(a);
  ghostty_terminal_free(b);
}

// ---- Through the binding ----

bool loadBinding(benchmark::State& state) {
  if (base::Error err = velk::vt::Load(VELK_GHOSTTY_VT_PATH)) {
    state.SkipWithError(err.Text().c_str());
    return false;
  }
  return true;
}

// The painter's read: update, every row it must draw, the packed cells, and
// the full style of each style id not yet resolved.
struct BindingReader {
  velk::vt::RenderState rs;
  std::vector<uint8_t> known;
  BindingReader() : rs(std::move(*velk::vt::NewRenderState())) { known.assign(65536, false); }
  uint64_t Read(const velk::vt::Terminal& t) {
    (void)rs.Update(t);
    const bool full = rs.Dirty() == 2;
    (void)rs.Rows();
    uint64_t sum = 0;
    while (rs.NextRow()) {
      if (!full && !rs.RowDirty()) continue;
      const std::vector<velk::vt::Cell>& cells = rs.RowCells();
      for (size_t x = 0; x < cells.size(); x++) {
        sum += static_cast<uint64_t>(cells[x].Codepoint);
        const uint16_t id = cells[x].Style;
        if (!known[id]) {
          known[id] = true;
          sum += rs.CellStyle(static_cast<int>(x)).FG.Index;
        }
      }
    }
    rs.Clean();
    return sum;
  }
};

void BM_screenread_binding(benchmark::State& state) {
  if (!loadBinding(state)) return;
  auto a = std::move(*velk::vt::NewTerminal(200, 60, {}));
  auto b = std::move(*velk::vt::NewTerminal(200, 60, {}));
  a->Write(screenful(1));
  b->Write(screenful(2));
  BindingReader r;
  bool flip = false;
  r.Read(*a);
  r.Read(*b);
  int64_t allocs = benchalloc::allocations.load();
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.Read(flip ? *a : *b));
    flip = !flip;
  }
  state.counters["allocs/frame"] =
      static_cast<double>(benchalloc::allocations.load() - allocs) / static_cast<double>(state.iterations());
}

void BM_dirtyrow_binding(benchmark::State& state) {
  if (!loadBinding(state)) return;
  auto t = std::move(*velk::vt::NewTerminal(200, 60, {}));
  t->Write(screenful(1));
  BindingReader r;
  r.Read(*t);
  int64_t allocs = benchalloc::allocations.load();
  for (auto _ : state) {
    t->Write("\x1b[30;100Hx");
    benchmark::DoNotOptimize(r.Read(*t));
  }
  state.counters["allocs/frame"] =
      static_cast<double>(benchalloc::allocations.load() - allocs) / static_cast<double>(state.iterations());
}

// A key press (Sync and Encode, as the view does per key) and a mouse move
// with motion tracking in the SGR format.
void BM_keypress_binding(benchmark::State& state) {
  if (!loadBinding(state)) return;
  auto t = std::move(*velk::vt::NewTerminal(80, 24, {}));
  auto enc = std::move(*velk::vt::NewKeyEncoder());
  velk::vt::KeyEvent ev{1, 20, 2, 0, "", 'a', false};
  enc.Sync(*t, false);
  benchmark::DoNotOptimize(enc.Encode(ev).size());
  int64_t allocs = benchalloc::allocations.load();
  for (auto _ : state) {
    enc.Sync(*t, false);
    benchmark::DoNotOptimize(enc.Encode(ev).size());
  }
  state.counters["allocs/event"] =
      static_cast<double>(benchalloc::allocations.load() - allocs) / static_cast<double>(state.iterations());
}

void BM_mousemove_binding(benchmark::State& state) {
  if (!loadBinding(state)) return;
  auto t = std::move(*velk::vt::NewTerminal(80, 24, {}));
  t->Write("\x1b[?1003h\x1b[?1006h");
  auto enc = std::move(*velk::vt::NewMouseEncoder());
  float x = 0;
  enc.Sync(*t, 800, 480, 10, 20, 0, 0, false);
  benchmark::DoNotOptimize(enc.Encode(2, 0, 0, x, 100).size());
  int64_t allocs = benchalloc::allocations.load();
  for (auto _ : state) {
    x = x >= 790 ? 0 : x + 10;  // a new cell every event, so each one is reported
    enc.Sync(*t, 800, 480, 10, 20, 0, 0, false);
    benchmark::DoNotOptimize(enc.Encode(2, 0, 0, x, 100).size());
  }
  state.counters["allocs/event"] =
      static_cast<double>(benchalloc::allocations.load() - allocs) / static_cast<double>(state.iterations());
}

BENCHMARK(BM_screenread_standin);
BENCHMARK(BM_screenread_libvterm);
BENCHMARK(BM_screenread_binding);
BENCHMARK(BM_screenfields_standin);
BENCHMARK(BM_dirtyrow_standin);
BENCHMARK(BM_dirtyrow_binding);
BENCHMARK(BM_keypress_binding);
BENCHMARK(BM_mousemove_binding);

// Live bytes per scrollback line after 100,000 lines, plain and styled.
double standinBytesPerLine[2] = {0, 0};
void scrollbackBytes(benchmark::State& state, bool styled) {
  for (auto _ : state) {
    benchalloc::live = 0;
    benchalloc::peak = 0;
    benchalloc::tracking = true;
    auto* t = new velk::standin::Terminal(80, 24);
    t->scrollback_limit = size_t{1} << 40;
    std::string line;
    for (int i = 0; i < 100000; i++) {
      line = styled ? "\x1b[32m" + std::to_string(i) + "\x1b[0m \x1b[1mINFO\x1b[0m some log text of moderate length here\r\n"
                    : std::to_string(i) + " INFO some log text of a moderate length, seventy or so columns wide\r\n";
      t->Write(line);
    }
    benchalloc::tracking = false;
    state.counters["bytes/line"] = static_cast<double>(benchalloc::live.load()) / 100000.0;
    standinBytesPerLine[styled ? 1 : 0] = static_cast<double>(benchalloc::live.load()) / 100000.0;
    delete t;
  }
}
// @xterm/headless's heap growth per line on the same lines; of_xterm is the
// stand-in's bytes per line over it.
void scrollbackXterm(benchmark::State& state, bool styled) {
  for (auto _ : state) {
    double bytes = 0;
    if (!runXterm(state, styled ? "scrollback styled 100000" : "scrollback plain 100000", "bytesPerLine", &bytes))
      break;
    state.counters["bytes/line"] = bytes;
    if (bytes > 0 && standinBytesPerLine[styled ? 1 : 0] > 0)
      state.counters["standin_of_xterm"] = standinBytesPerLine[styled ? 1 : 0] / bytes;
  }
}
void BM_scrollback_plain(benchmark::State& state) { scrollbackBytes(state, false); }
void BM_scrollback_styled(benchmark::State& state) { scrollbackBytes(state, true); }
void BM_scrollback_plain_xterm(benchmark::State& state) { scrollbackXterm(state, false); }
void BM_scrollback_styled_xterm(benchmark::State& state) { scrollbackXterm(state, true); }
BENCHMARK(BM_scrollback_plain)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scrollback_styled)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scrollback_plain_xterm)->Iterations(1)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_scrollback_styled_xterm)->Iterations(1)->Unit(benchmark::kMillisecond);

// Scrollback at its limit (10 MB, the default) when every cell carries 0, 2
// or 31 combining marks: the growth of resident memory over the limit once
// 16,000 lines (more than the limit holds of plain ones) have scrolled
// through, and the bytes the allocator was asked for. The goal is within 1.2
// times the limit.
double residentBytes() {
#if defined(__linux__)
  long pages = 0, resident = 0;
  if (std::FILE* f = std::fopen("/proc/self/statm", "r")) {
    if (std::fscanf(f, "%ld %ld", &pages, &resident) != 2) resident = 0;
    std::fclose(f);
  }
  return static_cast<double>(resident) * 4096.0;
#else
  return 0;  // no figure; live bytes below still count
#endif
}

void BM_scrollback_marks(benchmark::State& state) {
  const auto marks = static_cast<int>(state.range(0));
  std::string cell = "e";
  for (int k = 0; k < marks; k++) cell += "\xcc\x81";
  std::string line;
  for (int x = 0; x < 80; x++) line += cell;
  line += "\r\n";
  for (auto _ : state) {
#if defined(__GLIBC__)
    malloc_trim(0);  // what earlier benchmarks freed must not hide the growth
#endif
    const double before = residentBytes();
    benchalloc::live = 0;
    benchalloc::tracking = true;
    auto* t = new velk::standin::Terminal(80, 24);
    for (int i = 0; i < 16000; i++) t->Write(line);
    benchalloc::tracking = false;
    const double limit = static_cast<double>(t->scrollback_limit);
    const double grown = residentBytes() - before;
    state.counters["history_rows"] = static_cast<double>(t->HistoryRows());
    state.counters["resident_MB"] = grown / 1e6;
    state.counters["resident_of_limit"] = grown / limit;
    state.counters["live_of_limit"] = static_cast<double>(benchalloc::live.load()) / limit;
    delete t;
  }
}
BENCHMARK(BM_scrollback_marks)->Arg(0)->Arg(2)->Arg(31)->Iterations(1)->Unit(benchmark::kMillisecond);

// Scrollback full of links after 60,000 lines, at a limit of 10 and 40 MB:
// a link every 4 cells and a link on every cell, each to a short URI of its
// own, and what the terminal holds over the limit: the bytes it asked the
// allocator for and keeps (live_of_limit) and the growth of resident memory
// (resident_of_limit; this executable's counting adds a header to every
// block, which short URIs feel most). The goal is within 1.2 times the limit
// for every kind of line.
void BM_scrollback_links(benchmark::State& state) {
  const auto every = static_cast<int>(state.range(0));
  const auto limit = static_cast<size_t>(state.range(1)) << 20;
  for (auto _ : state) {
#if defined(__GLIBC__)
    malloc_trim(0);  // what earlier benchmarks freed must not hide the growth
#endif
    const double before = residentBytes();
    benchalloc::live = 0;
    benchalloc::tracking = true;
    auto* t = new velk::standin::Terminal(80, 24);
    t->scrollback_limit = limit;
    std::string line;
    for (int i = 0; i < 60000; i++) {
      line.clear();
      for (int x = 0; x < 80; x += every) {
        line += "\x1b]8;;https://x.test/" + std::to_string(i) + "/" + std::to_string(x) + "\x1b\\";
        line.append(static_cast<size_t>(every), 'l');
        line += "\x1b]8;;\x1b\\";
      }
      line += "\r\n";
      t->Write(line);
    }
    benchalloc::tracking = false;
    state.counters["history_rows"] = static_cast<double>(t->HistoryRows());
    state.counters["live_of_limit"] = static_cast<double>(benchalloc::live.load()) / static_cast<double>(limit);
    state.counters["resident_of_limit"] = (residentBytes() - before) / static_cast<double>(limit);
    delete t;
  }
}
BENCHMARK(BM_scrollback_links)->Args({4, 10})->Args({1, 10})->Args({4, 40})->Args({1, 40})->Iterations(1)->Unit(benchmark::kMillisecond);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    peerRatios("standin", "peer time / stand-in time (above 1: the stand-in is faster)", true);
    ratioLine("one dirty row / full 200x60 read", "BM_dirtyrow_standin", "BM_screenread_standin");
    peerRatios("binding", "peer time / binding time (the stand-in's own: above 0.91 keeps within 10%)", true);
    ratioLine("binding: one dirty row / full 200x60 read", "BM_dirtyrow_binding", "BM_screenread_binding");
    ratioLine("binding read / stand-in API, same fields", "BM_screenread_binding", "BM_screenfields_standin");
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}

// REP of a regional indicator with grapheme clustering on (mode 2027, on by
// default in the terminal session): 100 times a flag's first half and REP
// at the largest count, 1,208 bytes. The indicators pair up into flags, so
// every other repetition joins the cell written before it; at 80x24 and at
// 300x100, since the work must not grow with the screen.
namespace {

const std::string& flagRepeat() {
  static const std::string s = [] {
    std::string out = "\x1b[?2027h";
    for (int i = 0; i < 100; i++) out += "\xf0\x9f\x87\xab\x1b[65535b";
    return out;
  }();
  return s;
}

void feedStandinSized(benchmark::State& state, const std::string& bytes, int cols, int rows) {
  for (auto _ : state) {
    velk::standin::Terminal t(cols, rows);
    t.Write(bytes);
    benchmark::DoNotOptimize(t.CursorState().x);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void feedVtermSized(benchmark::State& state, const std::string& bytes, int cols, int rows) {
  for (auto _ : state) {
    VTerm* vt = vterm_new(rows, cols);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    vterm_input_write(vt, bytes.data(), bytes.size());
    vterm_free(vt);
  }
  state.SetBytesProcessed(state.iterations() * static_cast<int64_t>(bytes.size()));
}

void BM_flagrep_80x24_standin(benchmark::State& state) { feedStandinSized(state, flagRepeat(), 80, 24); }
void BM_flagrep_80x24_libvterm(benchmark::State& state) { feedVtermSized(state, flagRepeat(), 80, 24); }
void BM_flagrep_300x100_standin(benchmark::State& state) { feedStandinSized(state, flagRepeat(), 300, 100); }
void BM_flagrep_300x100_libvterm(benchmark::State& state) { feedVtermSized(state, flagRepeat(), 300, 100); }

BENCHMARK(BM_flagrep_80x24_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_flagrep_80x24_libvterm)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_flagrep_300x100_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_flagrep_300x100_libvterm)->Unit(benchmark::kMillisecond);

}  // namespace

// REP between left and right margins (DECLRMM, DECSLRM 1;2): every line a
// repetition fills scrolls the two columns of the region, at 80x24 and
// 300x100 with clusters on. 100 times a regional indicator and REP at the
// largest count (the indicators pair up into flags), 100 times a flag and
// REP, one regional indicator and then 100 REPs, and an x with 31
// combining marks and then 100 REPs: each under 1.3 KB, millions of
// repetitions that leave a screenful of rows behind.
namespace {

std::string marginRepeat(std::string_view first, std::string_view each, int times) {
  std::string out = "\x1b[?2027h\x1b[?69h\x1b[1;2s";
  out += first;
  for (int i = 0; i < times; i++) {
    out += each;
    out += "\x1b[65535b";
  }
  return out;
}
const std::string kIndicator = "\xf0\x9f\x87\xab";
const std::string& marginIndicators() {
  static const std::string s = marginRepeat("", kIndicator, 100);
  return s;
}
const std::string& marginFlags() {
  static const std::string s = marginRepeat("", kIndicator + "\xf0\x9f\x87\xb7", 100);
  return s;
}
const std::string& marginIndicatorOnce() {
  static const std::string s = marginRepeat(kIndicator, "", 100);
  return s;
}
const std::string& marginMarks() {
  static const std::string s = [] {
    std::string x = "x";
    for (int k = 0; k < 31; k++) x += "\xcc\x81";
    return marginRepeat(x, "", 100);
  }();
  return s;
}

void BM_marginrep_indicators_80x24_standin(benchmark::State& state) { feedStandinSized(state, marginIndicators(), 80, 24); }
void BM_marginrep_indicators_300x100_standin(benchmark::State& state) { feedStandinSized(state, marginIndicators(), 300, 100); }
void BM_marginrep_flags_80x24_standin(benchmark::State& state) { feedStandinSized(state, marginFlags(), 80, 24); }
void BM_marginrep_flags_300x100_standin(benchmark::State& state) { feedStandinSized(state, marginFlags(), 300, 100); }
void BM_marginrep_once_80x24_standin(benchmark::State& state) { feedStandinSized(state, marginIndicatorOnce(), 80, 24); }
void BM_marginrep_once_300x100_standin(benchmark::State& state) { feedStandinSized(state, marginIndicatorOnce(), 300, 100); }
void BM_marginrep_marks_80x24_standin(benchmark::State& state) { feedStandinSized(state, marginMarks(), 80, 24); }
void BM_marginrep_marks_300x100_standin(benchmark::State& state) { feedStandinSized(state, marginMarks(), 300, 100); }

BENCHMARK(BM_marginrep_indicators_80x24_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_marginrep_indicators_300x100_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_marginrep_flags_80x24_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_marginrep_flags_300x100_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_marginrep_once_80x24_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_marginrep_once_300x100_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_marginrep_marks_80x24_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_marginrep_marks_300x100_standin)->Unit(benchmark::kMillisecond);

// REP that no longer changes the screen: autowrap off, then a character at
// the last columns, CR and REP at the largest count, over and over to 4 KB
// (the row fills at once and every later repetition writes its edge again):
// a wide character, the same with clusters on, and an accented letter with
// CUP home in place of CR. And REP of a letter in insert mode with a link,
// with protected cells (DECSCA) and with DEC graphics designated, which
// take the run printer's way as plain text does: 4 KB each, at 300x100.
std::string repeatTo4K(std::string out, std::string_view each = "") {
  while (out.size() + each.size() + 8 <= 4096) {
    out += each;
    out += "\x1b[65535b";
  }
  return out;
}
const std::string& noWrapWide() {
  static const std::string s = repeatTo4K("\x1b[?7l", "\x1b[1;299H\xe4\xb8\xad\r");
  return s;
}
const std::string& noWrapClusters() {
  static const std::string s = repeatTo4K("\x1b[?2027h\x1b[?7l", "\x1b[1;299H\xe4\xb8\xad\r");
  return s;
}
const std::string& noWrapHome() {
  static const std::string s = repeatTo4K("\x1b[?7l", "\x1b[1;300H\xc3\xa9\x1b[H");
  return s;
}
const std::string& insertLink() {
  static const std::string s = repeatTo4K("\x1b[4h\x1b]8;;https://example.test/a\x1b\\a");
  return s;
}
const std::string& insertProtected() {
  static const std::string s = repeatTo4K("\x1b[4h\x1b[1\"qa");
  return s;
}
const std::string& insertDecGraphics() {
  static const std::string s = repeatTo4K("\x1b[4h\x1b(0A");
  return s;
}

void BM_nowraprep_wide_standin(benchmark::State& state) { feedStandinSized(state, noWrapWide(), 300, 100); }
void BM_nowraprep_clusters_standin(benchmark::State& state) { feedStandinSized(state, noWrapClusters(), 300, 100); }
void BM_nowraprep_home_standin(benchmark::State& state) { feedStandinSized(state, noWrapHome(), 300, 100); }
void BM_insertrep_link_standin(benchmark::State& state) { feedStandinSized(state, insertLink(), 300, 100); }
void BM_insertrep_protected_standin(benchmark::State& state) { feedStandinSized(state, insertProtected(), 300, 100); }
void BM_insertrep_decgraphics_standin(benchmark::State& state) { feedStandinSized(state, insertDecGraphics(), 300, 100); }
void BM_insertrep_plain_standin(benchmark::State& state) {
  static const std::string s = repeatTo4K("\x1b[4ha");
  feedStandinSized(state, s, 300, 100);
}

BENCHMARK(BM_nowraprep_wide_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nowraprep_clusters_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_nowraprep_home_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insertrep_link_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insertrep_protected_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insertrep_decgraphics_standin)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_insertrep_plain_standin)->Unit(benchmark::kMillisecond);

}  // namespace
