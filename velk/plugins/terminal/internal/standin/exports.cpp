// The C interface of libghostty-vt over the emulator.
#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <random>
#include <string>
#include <unordered_map>
#include <vector>

#include "velk/plugins/terminal/internal/standin/abi.h"
#include "velk/plugins/terminal/internal/standin/encode.h"
#include "velk/plugins/terminal/internal/standin/manifest.h"
#include "velk/plugins/terminal/internal/standin/terminal.h"

using velk::standin::Terminal;
namespace sd = velk::standin;

namespace {

// ---- Failure injection for tests ----

struct Failure {
  // Result code that an injected failure returns from the named entry point.
  int32_t result;
  // Length written to *out_len by the entry points that report one (key, mouse and paste encoding,
  // hyperlink lookup); calls going through FAIL_HOOK ignore it.
  size_t length;
  // Failures still to inject: a positive count drops by one per injected failure and the entry is
  // erased when it reaches zero, while a negative count never runs out because injected only
  // decrements when times > 0.
  int32_t times;
};
// Fast-path flag read without the lock, so calls skip the mutex and the map lookup when nothing is
// registered; injected and ghostty_standin_fail keep it equal to !failures().empty().
std::atomic<bool> g_armed{false};
// Guards the failure map and every count change, so concurrent entry points cannot both consume
// the last remaining failure.
std::mutex g_fail_mu;
// The map is heap-allocated on first use and never destroyed, so entry points called during static
// destruction still find a valid map.
std::unordered_map<std::string, Failure>& failures() {
  static auto* m = new std::unordered_map<std::string, Failure>();
  return *m;
}

// Whether the next call of `name` is to fail; sets *result and *length.
bool injected(const char* name, int32_t* result, size_t* length = nullptr) {
  // A relaxed read is enough here: it only decides whether to take the lock, and the map itself is
  // touched only under g_fail_mu.
  if (!g_armed.load(std::memory_order_relaxed)) return false;
  std::lock_guard lock(g_fail_mu);
  auto it = failures().find(name);
  // Names never registered, or entries with no failures left, let the call run normally.
  if (it == failures().end() || it->second.times == 0) return false;
  *result = it->second.result;
  if (length) *length = it->second.length;
  // Example: times 2 fails the next two calls and then erases the entry; times -1 fails every call
  // and the entry stays.
  if (it->second.times > 0 && --it->second.times == 0) failures().erase(it);
  // Disarms the fast path once the last entry is gone, so later calls skip the lock again.
  if (failures().empty()) g_armed = false;
  return true;
}

// Returns the injected result from the enclosing entry point before any argument is checked; the
// do/while(0) wrapper makes the macro a single statement. Entry points that must also report a
// length call injected directly instead.
#define FAIL_HOOK(name)                  \
  do {                                   \
    int32_t r_;                          \
    if (injected(name, &r_)) return r_;  \
  } while (0)

// The opaque terminal handle is the Terminal's own address, as ghostty_terminal_new stores it, so
// converting back is a plain cast.
Terminal* term(GhosttyTerminal t) { return reinterpret_cast<Terminal*>(t); }

// Reads a value passed inside the void* argument itself rather than behind it, as the terminal
// options do for callback function pointers.
template <typename T>
T readValue(const void* v) {
  T out;
  // Copies the bytes of the pointer variable v, not of what it points to, and at most
  // sizeof(void*) of them, so a null value yields a null function pointer that unsets the
  // callback.
  std::memcpy(&out, &v, std::min(sizeof(T), sizeof(void*)));
  return out;
}

// Hands a string to the caller in a malloc'd buffer that ghostty_free releases with std::free; the
// allocator argument of the callers plays no part.
GhosttyResult copyOut(const std::string& s, uint8_t** out, size_t* out_len) {
  if (!out || !out_len) return GHOSTTY_INVALID_VALUE;
  // An empty result gives a null pointer and length 0 with success, instead of a zero-size
  // allocation.
  if (s.empty()) {
    *out = nullptr;
    *out_len = 0;
    return GHOSTTY_SUCCESS;
  }
  auto* p = static_cast<uint8_t*>(std::malloc(s.size()));
  // On allocation failure *out and *out_len are left as the caller had them.
  if (!p) return GHOSTTY_OUT_OF_MEMORY;
  std::memcpy(p, s.data(), s.size());
  *out = p;
  *out_len = s.size();
  return GHOSTTY_SUCCESS;
}

// Fills a caller buffer with the two-call sizing rule: *out_len always receives the full size, so
// a caller can pass a null buffer and cap 0 to learn the length, then call again.
GhosttyResult fill(const std::string& s, uint8_t* buf, size_t cap, size_t* out_len) {
  if (!out_len) return GHOSTTY_INVALID_VALUE;
  *out_len = s.size();
  // Example: a 5-byte sequence with cap 4 returns OUT_OF_SPACE with *out_len 5 and writes nothing;
  // an empty string succeeds even with a null buffer.
  if (s.size() > cap || (!buf && !s.empty())) return GHOSTTY_OUT_OF_SPACE;
  if (!s.empty()) std::memcpy(buf, s.data(), s.size());
  return GHOSTTY_SUCCESS;
}

// A grid reference's row, when it belongs to a live terminal's active screen.
const sd::Row* refRow(const GhosttyGridRef* ref) {
  // The node field carries the Row pointer stored by ghostty_terminal_grid_ref or fromSelection;
  // only null is rejected here.
  if (!ref || !ref->node) return nullptr;
  return static_cast<const sd::Row*>(ref->node);
}

// Converts a C selection into the terminal's form, returning false when either end is missing or
// not a row of this terminal.
bool toSelection(Terminal& t, const GhosttySelection* in, sd::Selection* out) {
  *out = {};
  if (!in || !in->start.node || !in->end.node) return false;
  size_t a, b;
  auto* sr = static_cast<const sd::Row*>(in->start.node);
  auto* er = static_cast<const sd::Row*>(in->end.node);
  // IndexOf here only confirms that both rows belong to the terminal; the indices a and b are not
  // used afterwards.
  if (!t.IndexOf(sr, &a) || !t.IndexOf(er, &b)) return false;
  out->start = sr;
  out->end = er;
  // Columns past the right edge clamp to the last column: x 200 on an 80-column terminal becomes
  // 79. The ends are not reordered here.
  out->start_x = static_cast<uint16_t>(std::min<int>(in->start.x, t.Cols() - 1));
  out->end_x = static_cast<uint16_t>(std::min<int>(in->end.x, t.Cols() - 1));
  out->rectangle = in->rectangle;
  out->active = true;
  return true;
}

void fromSelection(const sd::Selection& s, GhosttySelection* out) {
  // Grid refs are built as size, node, x, y; y is always 0 because the row is identified by node.
  // The const_cast is needed because the C struct's node is non-const. The caller's size field of
  // *out is left as it was.
  out->start = {sizeof(GhosttyGridRef), const_cast<sd::Row*>(s.start), s.start_x, 0};
  out->end = {sizeof(GhosttyGridRef), const_cast<sd::Row*>(s.end), s.end_x, 0};
  out->rectangle = s.rectangle;
}

// ---- Render state ----

struct RenderRow {
  // Copy of the viewport row's packed cells, cut or zero-padded to exactly the render width.
  std::vector<uint64_t> cells;
  // Copy of the row's extra grapheme code points, or empty when the row has no extra data.
  sd::Clusters graphemes;
  // Id and generation of the source row when cells were last copied; a difference from the live
  // row triggers a fresh copy.
  uint64_t id = 0, gen = 0;
  // The id and generation recorded by the last ghostty_render_state_clean; a row differing from
  // them reports dirty.
  uint64_t clean_id = 0, clean_gen = 0;
  bool wrapped = false, continuation = false;
  bool has_selection = false;
  // Inclusive column range of the selection on this row, meaningful only while has_selection is
  // set.
  uint16_t sel_start = 0, sel_end = 0;
};

}  // namespace

// Snapshot of a terminal's viewport that begin_update refreshes incrementally and readers query
// through the row iterator and row cells handles.
struct GhosttyRenderStateImpl {
  int cols = 0, rows = 0;
  std::vector<RenderRow> rows_data;
  // Copy of the terminal's style table indexed by style id, grown and patched incrementally across
  // updates.
  std::vector<sd::Style> styles;
  // Style table epoch at the last copy; a different epoch makes the next update discard and recopy
  // every style.
  uint64_t style_epoch = 0;
  size_t styles_reused = 0;  // how many of the table's reused ids styles has taken
  GhosttyRenderStateColors colors{};
  GhosttyRenderStateCursor cursor{};
  // clean_full_gen starts at all ones so the first begin_update compares unequal and reports a
  // full redraw.
  uint64_t full_gen = 0, clean_full_gen = ~0ull;
  // -1 can never match a real size, so the first update is always full.
  int clean_cols = -1, clean_rows = -1;
  size_t viewport_top = 0;
  // Same all-ones sentinel as clean_full_gen, forcing the first comparison to differ.
  size_t viewport_offset = 0, clean_viewport_offset = ~size_t{0};
  bool alt = false, clean_alt = false;
  // Used only for identity comparisons, never dereferenced: a render state fed from another
  // terminal recopies styles and palette and reports a full redraw.
  const void* term = nullptr;
  const void* clean_term = nullptr;
  int32_t dirty = 2;
  GhosttyRenderStateRowIterator iter = nullptr;
};

// Walks rs's rows; index -1 means before the first row, so the first next call lands on row 0.
struct GhosttyRowIteratorImpl {
  GhosttyRenderStateImpl* rs = nullptr;
  int index = -1;
};

// Binds one row of a render state; x stays -1 until row_cells_select picks a column, and reads
// before that are rejected.
struct GhosttyRowCellsImpl {
  GhosttyRenderStateImpl* rs = nullptr;
  int row = -1;
  int x = -1;
};

// The opaque encoder and event handles wrap the encode.h structs so the C setters fill them in
// place.
struct GhosttyKeyEncoderImpl {
  sd::KeyOptions opt;
};
struct GhosttyKeyEventImpl {
  sd::KeyInput in;
};
struct GhosttyMouseEncoderImpl {
  // Kept per encoder because EncodeMouse remembers the last reported cell between calls.
  sd::MouseEncoderState st;
};
struct GhosttyMouseEventImpl {
  sd::MouseInput in;
};

// Holds what a formatter needs until format_alloc; the terminal pointer is not owned.
struct GhosttyFormatterImpl {
  Terminal* t = nullptr;
  GhosttyFormatterTerminalOptions opt{};
  // The caller's selection is copied at creation and converted against the terminal only when
  // formatting, so it is checked against the rows present at that time.
  GhosttySelection sel{};
  bool has_sel = false;
};

struct GhosttyGestureEventImpl {
  int32_t kind = 0;
  GhosttyGridRef ref{};
  bool has_ref = false;
  GhosttySurfacePosition pos{};
  double distance = 0;
  // Time of the event, compared against the gesture's last press to detect repeat clicks.
  uint64_t time = 0;
  // Zero keeps the gesture's current repeat window; a nonzero value on a PRESS replaces it.
  uint64_t interval = 0;
  bool rectangle = false;
  GhosttySelectionGestureGeometry geometry{};
  // Viewport cell used by TICK events, which have no grid ref.
  GhosttyPointCoordinate point{};
};

// State of a click-and-drag selection across PRESS, DRAG, TICK and RELEASE events.
struct GhosttyGestureImpl {
  // Default repeat window, in the same units as event times; a PRESS carrying a nonzero interval
  // replaces it.
  uint64_t interval = 500'000'000;
  // Default largest pointer movement between presses that still counts as a repeat click.
  double distance = 5;
  // 1 for character, 2 for word and 3 for line selection; repeated presses cycle 1, 2, 3, 1.
  int clicks = 0;
  uint64_t last_time = 0;
  GhosttySurfacePosition last_pos{};
  bool pressed = false;
  // Latches true once a DRAG or TICK moves off the anchor cell, and is cleared by the next PRESS.
  bool dragged = false;
  // 0 when inside the surface, 1 when the pointer is above its top, 2 when below its bottom;
  // RELEASE and PRESS reset it.
  int32_t autoscroll = 0;
  // The row the press landed on; every selection this gesture builds starts or ends there.
  const sd::Row* anchor = nullptr;
  uint16_t anchor_x = 0;
  GhosttySurfacePosition press_pos{};
};

extern "C" {

// ---- Terminal ----

GhosttyResult ghostty_terminal_new(const GhosttyAllocator*, GhosttyTerminal* out, uint16_t cols, uint16_t rows) {
  // The allocator argument is ignored; zero columns or rows are raised to 1 so the terminal always
  // has a cell.
  FAIL_HOOK("ghostty_terminal_new");
  if (!out) return GHOSTTY_INVALID_VALUE;
  auto* t = new (std::nothrow) Terminal(std::max<int>(cols, 1), std::max<int>(rows, 1));
  if (!t) return GHOSTTY_OUT_OF_MEMORY;
  // The handle is the object's own address, which term() converts back.
  t->handle = reinterpret_cast<GhosttyTerminal>(t);
  *out = t->handle;
  return GHOSTTY_SUCCESS;
}

// Deleting a null handle does nothing.
void ghostty_terminal_free(GhosttyTerminal t) { delete term(t); }

void ghostty_terminal_reset(GhosttyTerminal t) {
  if (t) term(t)->FullReset();
}

// Unlike creation, a zero size is rejected here rather than raised to 1.
GhosttyResult ghostty_terminal_resize(GhosttyTerminal t, uint16_t cols, uint16_t rows, uint32_t cw, uint32_t ch) {
  FAIL_HOOK("ghostty_terminal_resize");
  if (!t || cols == 0 || rows == 0) return GHOSTTY_INVALID_VALUE;
  // Cell sizes are capped at 1 << 20 before the int cast, so a huge uint32_t cannot turn negative.
  term(t)->Resize(cols, rows, static_cast<int>(std::min<uint32_t>(cw, 1u << 20)),
                  static_cast<int>(std::min<uint32_t>(ch, 1u << 20)));
  return GHOSTTY_SUCCESS;
}

// What value means depends on the option: callbacks and user data are passed in the pointer
// itself, everything else points at the value.
GhosttyResult ghostty_terminal_set(GhosttyTerminal h, int32_t option, const void* value) {
  FAIL_HOOK("ghostty_terminal_set");
  if (!h) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *term(h);
  sd::Callbacks& cb = t.callbacks;
  switch (option) {
    // The pointer itself is stored, never dereferenced.
    case GHOSTTY_OPT_USERDATA: cb.userdata = const_cast<void*>(value); return GHOSTTY_SUCCESS;
    // Callbacks are read from the pointer's own bits by readValue, so passing null clears the
    // callback.
    case GHOSTTY_OPT_WRITE_PTY: cb.write_pty = readValue<GhosttyWritePtyFn>(value); return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_BELL: cb.bell = readValue<GhosttyEventFn>(value); return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_TITLE_CHANGED: cb.title_changed = readValue<GhosttyEventFn>(value); return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_SIZE_QUERY: cb.size = readValue<GhosttySizeQueryFn>(value); return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_COLOR_SCHEME_QUERY: cb.color_scheme = readValue<GhosttyColorSchemeQueryFn>(value); return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_DEVICE_ATTRIBUTES: cb.device_attributes = readValue<GhosttyDeviceAttributesFn>(value); return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_PWD_CHANGED: cb.pwd_changed = readValue<GhosttyEventFn>(value); return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_CLIPBOARD_WRITE: cb.clipboard_write = readValue<GhosttyClipboardWriteFn>(value); return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_NOTIFICATION: cb.notification = readValue<GhosttyNotificationFn>(value); return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_PROGRESS: cb.progress = readValue<GhosttyProgressFn>(value); return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_CLIPBOARD_READ: cb.clipboard_read = readValue<GhosttyClipboardReadFn>(value); return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_RENDER_HOLD: cb.render_hold = readValue<GhosttyRenderHoldFn>(value); return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_FOREGROUND:
    case GHOSTTY_OPT_BACKGROUND: {
      if (!value) return GHOSTTY_INVALID_VALUE;
      auto c = *static_cast<const GhosttyColorRgb*>(value);
      // Setting a colour resets both the current and the default value, undoing any change a
      // program made.
      if (option == GHOSTTY_OPT_FOREGROUND) t.foreground = t.default_foreground = c;
      else t.background = t.default_background = c;
      // The full generation bump makes the next render update recopy colours and report a full
      // redraw.
      ++t.full_generation;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_OPT_CURSOR_COLOR:
      // A null value removes the cursor colour, so none is reported to the renderer.
      if (value) {
        t.cursor_color = t.default_cursor = *static_cast<const GhosttyColorRgb*>(value);
        t.cursor_color_set = t.default_cursor_set = true;
      } else {
        t.cursor_color_set = t.default_cursor_set = false;
      }
      ++t.full_generation;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_PALETTE:
      // value must point at 256 RGB entries; null restores the xterm palette. Either way the
      // current palette is replaced by the new default.
      if (value) std::memcpy(t.default_palette.data(), value, sizeof(GhosttyColorRgb) * 256);
      else t.default_palette = sd::XtermPalette();
      t.palette = t.default_palette;
      ++t.full_generation;
      return GHOSTTY_SUCCESS;
    // Accepted and ignored.
    case GHOSTTY_OPT_RESERVED_15: return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_SELECTION: {
      if (!value) {
        // A null value clears the selection; the generation bump lets readers notice the change.
        t.selection = {};
        ++t.generation;
        return GHOSTTY_SUCCESS;
      }
      sd::Selection s;
      // An invalid selection is rejected and the existing selection stays untouched.
      if (!toSelection(t, static_cast<const GhosttySelection*>(value), &s)) return GHOSTTY_INVALID_VALUE;
      t.selection = s;
      ++t.generation;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_OPT_DEFAULT_CURSOR_STYLE:
      if (!value) return GHOSTTY_INVALID_VALUE;
      // Out-of-range styles are clamped into 0..3 rather than rejected.
      t.cursor_style = std::clamp(*static_cast<const int32_t*>(value), 0, 3);
      return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_DEFAULT_CURSOR_BLINK:
      if (!value) return GHOSTTY_INVALID_VALUE;
      t.cursor_blinking_default = *static_cast<const bool*>(value);
      return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_SCROLLBACK_BYTES:
      if (!value) return GHOSTTY_INVALID_VALUE;
      t.scrollback_limit = *static_cast<const size_t*>(value);
      return GHOSTTY_SUCCESS;
    case GHOSTTY_OPT_MODE:
    case GHOSTTY_OPT_MODE_DEFAULT: {
      if (!value) return GHOSTTY_INVALID_VALUE;
      auto m = *static_cast<const GhosttyTerminalModeConfig*>(value);
      // SetMode and SetModeDefault report unknown modes, which become INVALID_VALUE.
      bool ok = option == GHOSTTY_OPT_MODE ? t.SetMode(m.mode, m.value) : t.SetModeDefault(m.mode, m.value);
      return ok ? GHOSTTY_SUCCESS : GHOSTTY_INVALID_VALUE;
    }
    case GHOSTTY_OPT_TERMINFO_NAME: {
      if (!value) return GHOSTTY_INVALID_VALUE;
      auto s = *static_cast<const GhosttyString*>(value);
      // A null string pointer gives an empty name whatever its length.
      t.terminfo.assign(reinterpret_cast<const char*>(s.ptr), s.ptr ? s.len : 0);
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_OPT_RESIZE_PULL_BACK:
      if (!value) return GHOSTTY_INVALID_VALUE;
      t.resize_pull_back = *static_cast<const bool*>(value);
      return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

// out's type depends on data; the caller must pass storage of the matching type.
GhosttyResult ghostty_terminal_get(GhosttyTerminal h, int32_t data, void* out) {
  FAIL_HOOK("ghostty_terminal_get");
  if (!h || !out) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *term(h);
  // Sizes and cursor positions are written as 16-bit values.
  auto put16 = [&](int v) { *static_cast<uint16_t*>(out) = static_cast<uint16_t>(v); };
  switch (data) {
    case GHOSTTY_DATA_COLUMNS: put16(t.Cols()); return GHOSTTY_SUCCESS;
    case GHOSTTY_DATA_ROWS: put16(t.Rows()); return GHOSTTY_SUCCESS;
    case GHOSTTY_DATA_CURSOR_X: put16(t.CursorState().x); return GHOSTTY_SUCCESS;
    case GHOSTTY_DATA_CURSOR_Y: put16(t.CursorState().y); return GHOSTTY_SUCCESS;
    case GHOSTTY_DATA_ACTIVE_SCREEN: *static_cast<int32_t*>(out) = t.AltActive() ? 1 : 0; return GHOSTTY_SUCCESS;
    case GHOSTTY_DATA_KITTY_KEYBOARD_FLAGS: *static_cast<uint8_t*>(out) = t.kitty_flags; return GHOSTTY_SUCCESS;
    // total counts every row of the active screen including history, offset is the viewport's
    // first row and len the visible row count.
    case GHOSTTY_DATA_SCROLLBAR: {
      auto* sb = static_cast<GhosttyTerminalScrollbar*>(out);
      sb->total = t.Active().rows.size();
      sb->offset = t.ViewportTop();
      sb->len = static_cast<uint64_t>(t.Rows());
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_DATA_MOUSE_TRACKING: {
      const sd::Modes& m = t.ModeState();
      *static_cast<bool*>(out) = m.x10_mouse || m.mouse_normal || m.mouse_button || m.mouse_any;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_DATA_TITLE:
    case GHOSTTY_DATA_PWD: {
      const std::string& s = data == GHOSTTY_DATA_TITLE ? t.Title() : t.Pwd();
      *static_cast<GhosttyString*>(out) = {s.empty() ? nullptr : reinterpret_cast<const uint8_t*>(s.data()), s.size()};
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_DATA_SCROLLBACK_ROWS: *static_cast<size_t*>(out) = t.HistoryRows(); return GHOSTTY_SUCCESS;
    case GHOSTTY_DATA_AT_BOTTOM: *static_cast<bool*>(out) = t.AtBottom(); return GHOSTTY_SUCCESS;
    case GHOSTTY_DATA_MODE: {
      auto* m = static_cast<GhosttyTerminalModeConfig*>(out);
      bool v = false;
      // Unknown modes are rejected without writing to m->value.
      if (!t.GetMode(m->mode, &v)) return GHOSTTY_INVALID_VALUE;
      m->value = v;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_DATA_MOUSE_SHAPE: *static_cast<int32_t*>(out) = t.mouse_shape; return GHOSTTY_SUCCESS;
    case GHOSTTY_DATA_MODIFY_OTHER_KEYS: *static_cast<uint8_t*>(out) = t.modify_other_keys ? 1 : 0; return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

void ghostty_terminal_vt_write(GhosttyTerminal t, const uint8_t* p, size_t n) {
  // Empty or null input is ignored.
  if (!t || !p || n == 0) return;
  term(t)->Write(std::span<const uint8_t>(p, n));
}

GhosttyResult ghostty_terminal_compress(GhosttyTerminal t, int32_t, int32_t* status) {
  FAIL_HOOK("ghostty_terminal_compress");
  if (!t || !status) return GHOSTTY_INVALID_VALUE;
  *status = 0;  // nothing to compress: history rows are already kept trimmed
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_terminal_compression_activity(GhosttyTerminal t, uint64_t* out) {
  FAIL_HOOK("ghostty_terminal_compression_activity");
  if (!t || !out) return GHOSTTY_INVALID_VALUE;
  *out = 0;
  return GHOSTTY_SUCCESS;
}

void ghostty_terminal_scroll_viewport(GhosttyTerminal t, GhosttyTerminalScrollViewport req) {
  if (!t) return;
  // A row request is clamped to INT64_MAX so a huge size_t does not wrap negative; the other tags
  // pass their signed delta as is.
  int64_t v = req.tag == GHOSTTY_SCROLL_VIEWPORT_ROW ? static_cast<int64_t>(std::min<size_t>(req.value.row, INT64_MAX))
                                                    : static_cast<int64_t>(req.value.delta);
  term(t)->ScrollViewport(req.tag, v);
}

GhosttyResult ghostty_terminal_grid_ref(GhosttyTerminal h, GhosttyPoint pt, GhosttyGridRef* out) {
  FAIL_HOOK("ghostty_terminal_grid_ref");
  if (!h || !out) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *term(h);
  uint16_t x = pt.value.coordinate.x;
  uint32_t y = pt.value.coordinate.y;
  // The column is checked against the terminal width for every point tag.
  if (x >= t.Cols()) return GHOSTTY_INVALID_VALUE;
  const sd::Screen& s = t.Active();
  size_t index;
  switch (pt.tag) {
    // Active rows sit below the history: with 100 history rows, active y 3 is absolute row 103.
    case GHOSTTY_POINT_ACTIVE: index = s.history + y; if (y >= static_cast<uint32_t>(t.Rows())) return GHOSTTY_INVALID_VALUE; break;
    // Viewport rows are counted from the scrolled viewport's top row.
    case GHOSTTY_POINT_VIEWPORT: index = t.ViewportTop() + y; if (y >= static_cast<uint32_t>(t.Rows())) return GHOSTTY_INVALID_VALUE; break;
    // Screen points are already absolute; the range check is left to RowAt.
    case GHOSTTY_POINT_SCREEN: index = y; break;
    // History points must fall in the history rows above the active area.
    case GHOSTTY_POINT_HISTORY: index = y; if (y >= s.history) return GHOSTTY_INVALID_VALUE; break;
    default: return GHOSTTY_INVALID_VALUE;
  }
  // A null row means the index lay beyond the screen's rows.
  const sd::Row* row = t.RowAt(index);
  if (!row) return GHOSTTY_INVALID_VALUE;
  out->node = const_cast<sd::Row*>(row);
  out->x = x;
  // y is always 0: the row is carried by node, not by a coordinate.
  out->y = 0;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_terminal_select_all(GhosttyTerminal h, GhosttySelection* out) {
  FAIL_HOOK("ghostty_terminal_select_all");
  if (!h || !out) return GHOSTTY_INVALID_VALUE;
  sd::Selection s = term(h)->SelectAll();
  // An inactive result means there is nothing to select.
  if (!s.active) return GHOSTTY_NO_VALUE;
  fromSelection(s, out);
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_terminal_selection_format_alloc(GhosttyTerminal h, const GhosttyAllocator*,
                                                      GhosttyTerminalSelectionFormatOptions opt, uint8_t** out,
                                                      size_t* out_len) {
  FAIL_HOOK("ghostty_terminal_selection_format_alloc");
  if (!h || !out || !out_len) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *term(h);
  sd::Selection s = t.selection;
  // A selection given in opt overrides the terminal's current one; an invalid one is rejected
  // instead of falling back.
  if (opt.selection && !toSelection(t, opt.selection, &s)) return GHOSTTY_INVALID_VALUE;
  if (!s.active) return GHOSTTY_NO_VALUE;
  return copyOut(t.SelectionText(s, opt.unwrap, opt.trim, opt.emit == GHOSTTY_FORMAT_VT), out, out_len);
}

GhosttyResult ghostty_terminal_paste(GhosttyTerminal h, const GhosttyPaste* paste, bool* handled) {
  FAIL_HOOK("ghostty_terminal_paste");
  if (!h || !paste || !handled) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *term(h);
  *handled = false;
  // With paste events off or no write callback the call succeeds with *handled false, leaving the
  // caller to paste by itself.
  if (!t.ModeState().paste_events || !t.callbacks.write_pty) return GHOSTTY_SUCCESS;
  std::string list;
  // Non-empty MIME type names are joined with single spaces; null or empty entries are skipped,
  // and a null list gives an empty one.
  for (size_t i = 0; i < paste->mimes_len && paste->mimes; i++) {
    const GhosttyString& m = paste->mimes[i];
    if (!m.ptr || m.len == 0) continue;
    if (!list.empty()) list += ' ';
    list.append(reinterpret_cast<const char*>(m.ptr), m.len);
  }
  // A fresh one-time password lets the program's next read through.
  static const char kAlpha[] = "abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ0123456789";
  std::random_device rd;
  std::string pw;
  // 24 characters drawn from the 62-character alphabet with std::random_device; the modulus uses
  // sizeof minus 1 to leave out the string's terminating NUL.
  for (int i = 0; i < 24; i++) pw.push_back(kAlpha[rd() % (sizeof kAlpha - 1)]);
  // Stored on the terminal before the reply is sent, so the new password replaces any earlier one.
  t.paste_password = pw;
  // The reply carries the password and the Base64 MIME list, terminated by ESC backslash.
  t.Reply("\x1b]5522;type=paste:pw=" + pw + ";" + sd::Base64Encode(list) + "\x1b\\");
  *handled = true;
  return GHOSTTY_SUCCESS;
}

// ---- Render state ----

GhosttyResult ghostty_render_state_new(const GhosttyAllocator*, GhosttyRenderState* out) {
  FAIL_HOOK("ghostty_render_state_new");
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyRenderStateImpl();
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}

void ghostty_render_state_free(GhosttyRenderState rs) { delete rs; }

GhosttyResult ghostty_render_state_begin_update(GhosttyRenderState rs, GhosttyTerminal h) {
  FAIL_HOOK("ghostty_render_state_begin_update");
  if (!rs || !h) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *term(h);
  rs->cols = t.Cols();
  rs->rows = t.Rows();
  // Rows added by a resize start with id 0 and empty cells, so the check below copies them in.
  rs->rows_data.resize(static_cast<size_t>(rs->rows));
  // Styles keep their ids until the terminal frees unused ones: copy the
  // new ones and the freed ids handed out again, or all of them once ids
  // were freed.
  const sd::StyleTable& st = t.Styles();
  const std::vector<uint16_t>& reused = st.Reused();
  // A new epoch means freed ids were handed out again: the whole table is recopied, as is done
  // when the state is fed a different terminal.
  if (rs->style_epoch != st.Epoch() || rs->term != &t) {
    rs->styles.clear();
    rs->style_epoch = st.Epoch();
  } else {
    // Only reused ids recorded since the last update are refreshed. Example: with 10 styles copied
    // and new reused entries 3 and 12, id 3 is overwritten and id 12 is left for the append loop
    // below.
    for (size_t k = rs->styles_reused; k < reused.size(); k++)
      if (reused[k] < rs->styles.size()) rs->styles[reused[k]] = st.Get(reused[k]);
  }
  rs->styles_reused = reused.size();
  // Appends ids added since the last copy, so styles ends as long as the table.
  for (size_t i = rs->styles.size(); i < st.Size(); i++) rs->styles.push_back(st.Get(static_cast<uint16_t>(i)));
  // Must be computed before full_gen and term are overwritten below; a zero colors.size means no
  // colours were ever copied.
  bool palette_stale = rs->colors.size == 0 || rs->full_gen != t.full_generation || rs->term != &t;
  rs->viewport_top = t.ViewportTop();
  rs->viewport_offset = t.ViewportOffset();
  rs->alt = t.AltActive();
  rs->term = &t;
  rs->full_gen = t.full_generation;

  // Selection bounds by absolute row index.
  size_t sa = 0, sb = 0;
  int sax = 0, sbx = 0;
  bool sel = false;
  // If either end is no longer in the terminal, no row shows a selection.
  if (t.selection.active && t.IndexOf(t.selection.start, &sa) && t.IndexOf(t.selection.end, &sb)) {
    sel = true;
    sax = t.selection.start_x;
    sbx = t.selection.end_x;
    // Orders the ends so start comes first in reading order, swapping their columns along with the
    // rows.
    if (sa > sb || (sa == sb && sax > sbx)) {
      std::swap(sa, sb);
      std::swap(sax, sbx);
    }
    // A rectangle orders its columns on their own: ends at (row 5, col 10) and (row 8, col 3)
    // become columns 3 to 10.
    if (t.selection.rectangle && sax > sbx) std::swap(sax, sbx);
  }
  for (int y = 0; y < rs->rows; y++) {
    RenderRow& rr = rs->rows_data[static_cast<size_t>(y)];
    const sd::Row* row = t.ViewportRow(y);
    // A missing viewport row keeps the previous contents of this slot.
    if (!row) continue;
    // Cells are recopied only when the row's identity or generation changed or the width differs,
    // so unchanged rows cost nothing.
    if (rr.id != row->id || rr.gen != row->gen || rr.cells.size() != static_cast<size_t>(rs->cols)) {
      rr.cells.assign(row->cells.begin(), row->cells.begin() + static_cast<std::ptrdiff_t>(std::min(row->cells.size(), static_cast<size_t>(rs->cols))));
      // Cells past the row's stored length are padded with zero.
      rr.cells.resize(static_cast<size_t>(rs->cols), 0);
      rr.graphemes = row->extra ? row->extra->graphemes : sd::Clusters();
      rr.id = row->id;
      rr.gen = row->gen;
    }
    // Wrap flags and selection are refreshed on every update, not only when cells were recopied.
    rr.wrapped = row->wrapped;
    rr.continuation = row->continuation;
    size_t abs = rs->viewport_top + static_cast<size_t>(y);
    rr.has_selection = sel && abs >= sa && abs <= sb;
    if (rr.has_selection) {
      // In a linear selection only the end rows are partial. Example: rows 10 to 12, columns 4 to
      // 7 on 80 columns give row 10 columns 4 to 79, row 11 0 to 79 and row 12 0 to 7.
      int from = t.selection.rectangle ? sax : (abs == sa ? sax : 0);
      int to = t.selection.rectangle ? sbx : (abs == sb ? sbx : rs->cols - 1);
      rr.sel_start = static_cast<uint16_t>(from);
      rr.sel_end = static_cast<uint16_t>(to);
    }
  }
  // Colours: every change of them counts as a full change, so they are
  // copied only then.
  bool colors_changed = palette_stale;
  rs->colors.size = sizeof(GhosttyRenderStateColors);
  rs->colors.background = t.background;
  rs->colors.foreground = t.foreground;
  rs->colors.cursor = t.cursor_color;
  rs->colors.cursor_has_value = t.cursor_color_set;
  if (colors_changed) std::memcpy(rs->colors.palette, t.palette.data(), sizeof rs->colors.palette);
  // Reverse video swaps only the snapshot; since both colours were just recopied from the
  // terminal, successive updates never swap twice.
  if (t.ModeState().reverse) std::swap(rs->colors.background, rs->colors.foreground);
  // Cursor.
  const sd::Cursor& c = t.CursorState();
  // Absolute row of the cursor: history rows plus its row in the active area.
  size_t cabs = t.Active().history + static_cast<size_t>(c.y);
  rs->cursor = {};
  rs->cursor.size = sizeof(GhosttyRenderStateCursor);
  // The cursor has a viewport position only when its row is on screen; scrolled into history it
  // has none.
  rs->cursor.viewport_has_value = cabs >= rs->viewport_top && cabs < rs->viewport_top + static_cast<size_t>(rs->rows);
  if (rs->cursor.viewport_has_value) {
    rs->cursor.viewport_x = static_cast<uint16_t>(c.x);
    rs->cursor.viewport_y = static_cast<uint16_t>(cabs - rs->viewport_top);
    const RenderRow& rr = rs->rows_data[rs->cursor.viewport_y];
    // Set when the cursor sits on the right half of a wide character.
    rs->cursor.wide_tail = c.x > 0 && sd::CellWide(rr.cells[static_cast<size_t>(c.x)]) == sd::Wide::SpacerTail;
  }
  rs->cursor.visible = t.ModeState().cursor_visible;
  // Once a program has set a cursor style, its blink mode wins over the configured default.
  rs->cursor.blinking = t.cursor_style_program >= 0 ? t.ModeState().cursor_blink : t.cursor_blinking_default;
  rs->cursor.password_input = t.password_input;
  rs->cursor.visual_style = t.cursor_style_program >= 0 ? t.cursor_style_program : t.cursor_style;
  // Dirty state against the last clean.
  bool full = rs->full_gen != rs->clean_full_gen || rs->cols != rs->clean_cols || rs->rows != rs->clean_rows ||
              rs->viewport_offset != rs->clean_viewport_offset || rs->alt != rs->clean_alt || rs->term != rs->clean_term;
  bool any = false;
  // Otherwise it is partial when any row's identity or generation changed since the last clean.
  for (auto& rr : rs->rows_data) any = any || rr.id != rr.clean_id || rr.gen != rr.clean_gen;
  rs->dirty = full ? GHOSTTY_DIRTY_FULL : any ? GHOSTTY_DIRTY_PARTIAL : GHOSTTY_DIRTY_FALSE;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_render_state_end_update(GhosttyRenderState rs) {
  FAIL_HOOK("ghostty_render_state_end_update");
  // No work is done; only the handle is checked.
  return rs ? GHOSTTY_SUCCESS : GHOSTTY_INVALID_VALUE;
}

// Records the current state as the baseline that the next begin_update compares against for
// dirtiness.
GhosttyResult ghostty_render_state_clean(GhosttyRenderState rs) {
  FAIL_HOOK("ghostty_render_state_clean");
  if (!rs) return GHOSTTY_INVALID_VALUE;
  rs->clean_full_gen = rs->full_gen;
  rs->clean_cols = rs->cols;
  rs->clean_rows = rs->rows;
  rs->clean_viewport_offset = rs->viewport_offset;
  rs->clean_alt = rs->alt;
  rs->clean_term = rs->term;
  for (auto& rr : rs->rows_data) {
    rr.clean_id = rr.id;
    rr.clean_gen = rr.gen;
  }
  rs->dirty = GHOSTTY_DIRTY_FALSE;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_render_state_get(GhosttyRenderState rs, int32_t query, void* out) {
  FAIL_HOOK("ghostty_render_state_get");
  if (!rs || !out) return GHOSTTY_INVALID_VALUE;
  switch (query) {
    case GHOSTTY_RS_COLUMNS: *static_cast<uint16_t*>(out) = static_cast<uint16_t>(rs->cols); return GHOSTTY_SUCCESS;
    case GHOSTTY_RS_ROWS: *static_cast<uint16_t*>(out) = static_cast<uint16_t>(rs->rows); return GHOSTTY_SUCCESS;
    case GHOSTTY_RS_DIRTY: *static_cast<int32_t*>(out) = rs->dirty; return GHOSTTY_SUCCESS;
    case GHOSTTY_RS_ROW_ITERATOR: {
      // out points at the caller's own iterator handle, which is bound to this state and rewound
      // to before the first row.
      GhosttyRenderStateRowIterator it = *static_cast<GhosttyRenderStateRowIterator*>(out);
      if (!it) return GHOSTTY_INVALID_VALUE;
      it->rs = rs;
      it->index = -1;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_RS_CURSOR: {
      auto* c = static_cast<GhosttyRenderStateCursor*>(out);
      // The caller sets size to its struct's size first; a smaller one is rejected, and the copy
      // then overwrites size with this build's value.
      if (c->size < sizeof(GhosttyRenderStateCursor)) return GHOSTTY_INVALID_VALUE;
      *c = rs->cursor;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_RS_COLORS: {
      auto* c = static_cast<GhosttyRenderStateColors*>(out);
      if (c->size < sizeof(GhosttyRenderStateColors)) return GHOSTTY_INVALID_VALUE;
      *c = rs->colors;
      return GHOSTTY_SUCCESS;
    }
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GhosttyResult ghostty_render_state_row_iterator_new(const GhosttyAllocator*, GhosttyRenderStateRowIterator* out) {
  FAIL_HOOK("ghostty_render_state_row_iterator_new");
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyRowIteratorImpl();
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}

void ghostty_render_state_row_iterator_free(GhosttyRenderStateRowIterator it) { delete it; }

bool ghostty_render_state_row_iterator_next(GhosttyRenderStateRowIterator it) {
  if (!it || !it->rs) return false;
  // At the end the index is pinned to rows, so row_get rejects the iterator until it is bound
  // again.
  if (it->index + 1 >= it->rs->rows) {
    it->index = it->rs->rows;
    return false;
  }
  it->index++;
  return true;
}

GhosttyResult ghostty_render_state_row_get(GhosttyRenderStateRowIterator it, int32_t query, void* out) {
  FAIL_HOOK("ghostty_render_state_row_get");
  if (!it || !it->rs || !out || it->index < 0 || it->index >= it->rs->rows) return GHOSTTY_INVALID_VALUE;
  RenderRow& rr = it->rs->rows_data[static_cast<size_t>(it->index)];
  switch (query) {
    case GHOSTTY_ROW_DIRTY:
      *static_cast<bool*>(out) = it->rs->dirty == GHOSTTY_DIRTY_FULL || rr.id != rr.clean_id || rr.gen != rr.clean_gen;
      return GHOSTTY_SUCCESS;
    case GHOSTTY_ROW_RAW:
      *static_cast<GhosttyRow*>(out) = (rr.wrapped ? 1u : 0u) | (rr.continuation ? 2u : 0u);
      return GHOSTTY_SUCCESS;
    case GHOSTTY_ROW_CELLS: {
      // Binds the caller's row cells handle to this row with no column selected.
      GhosttyRenderStateRowCells cells = *static_cast<GhosttyRenderStateRowCells*>(out);
      if (!cells) return GHOSTTY_INVALID_VALUE;
      cells->rs = it->rs;
      cells->row = it->index;
      cells->x = -1;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_ROW_SELECTION: {
      // Rows outside the selection answer NO_VALUE rather than an empty range.
      if (!rr.has_selection) return GHOSTTY_NO_VALUE;
      auto* s = static_cast<GhosttyRenderStateRowSelection*>(out);
      s->start_x = rr.sel_start;
      s->end_x = rr.sel_end;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_ROW_CELLS_VIEW:
      *static_cast<GhosttyCellsView*>(out) = {rr.cells.data(), rr.cells.size()};
      return GHOSTTY_SUCCESS;
    case GHOSTTY_ROW_ID:
      *static_cast<GhosttyRenderStateRowId*>(out) = {{rr.id, it->rs->alt ? 1u : 0u}};
      return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GhosttyResult ghostty_render_state_row_cells_new(const GhosttyAllocator*, GhosttyRenderStateRowCells* out) {
  FAIL_HOOK("ghostty_render_state_row_cells_new");
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyRowCellsImpl();
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}

void ghostty_render_state_row_cells_free(GhosttyRenderStateRowCells c) { delete c; }

GhosttyResult ghostty_render_state_row_cells_select(GhosttyRenderStateRowCells c, uint16_t x) {
  FAIL_HOOK("ghostty_render_state_row_cells_select");
  // A handle not yet bound by ROW_CELLS has rs null and is rejected.
  if (!c || !c->rs || c->row < 0 || c->row >= c->rs->rows || x >= c->rs->cols) return GHOSTTY_INVALID_VALUE;
  c->x = x;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_render_state_row_cells_get(GhosttyRenderStateRowCells c, int32_t query, void* out) {
  FAIL_HOOK("ghostty_render_state_row_cells_get");
  if (!c || !c->rs || !out || c->x < 0 || c->row < 0 || c->row >= c->rs->rows) return GHOSTTY_INVALID_VALUE;
  const RenderRow& rr = c->rs->rows_data[static_cast<size_t>(c->row)];
  if (static_cast<size_t>(c->x) >= rr.cells.size()) return GHOSTTY_INVALID_VALUE;
  uint64_t cell = rr.cells[static_cast<size_t>(c->x)];
  switch (query) {
    case GHOSTTY_CELL_RAW: *static_cast<GhosttyCell*>(out) = cell; return GHOSTTY_SUCCESS;
    case GHOSTTY_CELL_STYLE: {
      auto* st = static_cast<GhosttyStyle*>(out);
      uint16_t id = sd::CellStyle(cell);
      // Style ids outside the copied table fall back to style 0.
      const sd::Style& s = id < c->rs->styles.size() ? c->rs->styles[id] : c->rs->styles.at(0);
      auto col = [](const sd::Color& k) {
        GhosttyStyleColor o{};
        // The tag copies the colour's Kind; only Kind 1 (a palette index) and Kind 2 (an RGB
        // value) carry a value.
        o.tag = k.Kind;
        if (k.Kind == 1) o.value.palette = k.Index;
        else if (k.Kind == 2) o.value.rgb = {k.R, k.G, k.B};
        return o;
      };
      // The whole struct is zeroed except size, which is kept as the caller set it.
      size_t size = st->size;
      *st = {};
      st->size = size;
      st->fg_color = col(s.FG);
      st->bg_color = col(s.BG);
      st->underline_color = col(s.UnderlineColor);
      st->bold = s.Bold;
      st->italic = s.Italic;
      st->faint = s.Faint;
      st->blink = s.Blink;
      st->inverse = s.Inverse;
      st->invisible = s.Invisible;
      st->strikethrough = s.Strikethrough;
      st->overline = s.Overline;
      st->underline = s.Underline;
      return GHOSTTY_SUCCESS;
    }
    case GHOSTTY_CELL_GRAPHEME_LEN:
    case GHOSTTY_CELL_GRAPHEMES: {
      // The further code points after the cell's own.
      std::u32string_view g;
      // Only cells tagged 1 look up extra code points; any other cell reports none.
      if (sd::CellTag(cell) == 1) g = rr.graphemes.Find(static_cast<uint16_t>(c->x));
      // No capacity is passed for GRAPHEMES, so the caller sizes out from a GRAPHEME_LEN query on
      // the same cell first.
      if (query == GHOSTTY_CELL_GRAPHEME_LEN) *static_cast<uint32_t*>(out) = static_cast<uint32_t>(g.size());
      else if (!g.empty()) std::memcpy(out, g.data(), g.size() * sizeof(uint32_t));
      return GHOSTTY_SUCCESS;
    }
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GhosttyResult ghostty_row_get(GhosttyRow row, int32_t field, void* out) {
  FAIL_HOOK("ghostty_row_get");
  if (!out) return GHOSTTY_INVALID_VALUE;
  switch (field) {
    // The bit layout is the one ROW_RAW writes.
    case GHOSTTY_ROW_FIELD_WRAP: *static_cast<bool*>(out) = (row & 1) != 0; return GHOSTTY_SUCCESS;
    case GHOSTTY_ROW_FIELD_WRAP_CONTINUATION: *static_cast<bool*>(out) = (row & 2) != 0; return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

// ---- Keys ----

GhosttyResult ghostty_key_encoder_new(const GhosttyAllocator*, GhosttyKeyEncoder* out) {
  FAIL_HOOK("ghostty_key_encoder_new");
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyKeyEncoderImpl();
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}

void ghostty_key_encoder_free(GhosttyKeyEncoder e) { delete e; }

GhosttyResult ghostty_key_encoder_setopt(GhosttyKeyEncoder e, int32_t option, const void* value) {
  FAIL_HOOK("ghostty_key_encoder_setopt");
  if (!e || !value) return GHOSTTY_INVALID_VALUE;
  switch (option) {
    case GHOSTTY_KEY_OPT_CURSOR_KEY_APPLICATION: e->opt.cursor_keys = *static_cast<const bool*>(value); break;
    case GHOSTTY_KEY_OPT_KEYPAD_KEY_APPLICATION: e->opt.keypad = *static_cast<const bool*>(value); break;
    // Accepted and ignored.
    case GHOSTTY_KEY_OPT_IGNORE_KEYPAD_WITH_NUMLOCK: break;
    case GHOSTTY_KEY_OPT_ALT_ESC_PREFIX: e->opt.alt_esc_prefix = *static_cast<const bool*>(value); break;
    case GHOSTTY_KEY_OPT_MODIFY_OTHER_KEYS_2: e->opt.modify_other_keys = *static_cast<const bool*>(value); break;
    // Only the low five flag bits are kept.
    case GHOSTTY_KEY_OPT_KITTY_FLAGS: e->opt.kitty_flags = *static_cast<const uint8_t*>(value) & 31; break;
    // Read as a 32-bit value; any nonzero value turns it on.
    case GHOSTTY_KEY_OPT_OPTION_AS_ALT: e->opt.option_as_alt = *static_cast<const uint32_t*>(value) != 0; break;
    default: return GHOSTTY_INVALID_VALUE;
  }
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_key_encoder_setopt_from_terminal(GhosttyKeyEncoder e, GhosttyTerminal t) {
  FAIL_HOOK("ghostty_key_encoder_setopt_from_terminal");
  if (!e || !t) return GHOSTTY_INVALID_VALUE;
  // Overwrites cursor_keys, keypad, modifyOtherKeys and the kitty flags; the Alt prefix and
  // option-as-Alt settings stay as set.
  sd::KeyOptionsFromTerminal(*term(t), &e->opt);
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_key_encoder_encode(GhosttyKeyEncoder e, GhosttyKeyEvent ev, uint8_t* buf, size_t cap,
                                         size_t* out_len) {
  {
    int32_t r;
    size_t len = 0;
    // Calls injected directly so the injected length can be reported through *out_len.
    if (injected("ghostty_key_encoder_encode", &r, &len)) {
      if (out_len) *out_len = len;
      return r;
    }
  }
  if (!e || !ev) return GHOSTTY_INVALID_VALUE;
  // An event that sends nothing succeeds with *out_len 0.
  return fill(sd::EncodeKey(e->opt, ev->in), buf, cap, out_len);
}

GhosttyResult ghostty_key_event_new(const GhosttyAllocator*, GhosttyKeyEvent* out) {
  FAIL_HOOK("ghostty_key_event_new");
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyKeyEventImpl();
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}

void ghostty_key_event_free(GhosttyKeyEvent ev) { delete ev; }
void ghostty_key_event_set_action(GhosttyKeyEvent ev, int32_t a) { if (ev) ev->in.action = a; }
void ghostty_key_event_set_key(GhosttyKeyEvent ev, int32_t k) { if (ev) ev->in.key = k; }
void ghostty_key_event_set_mods(GhosttyKeyEvent ev, uint16_t m) { if (ev) ev->in.mods = m; }
void ghostty_key_event_set_consumed_mods(GhosttyKeyEvent ev, uint16_t m) { if (ev) ev->in.consumed = m; }
void ghostty_key_event_set_composing(GhosttyKeyEvent ev, bool c) { if (ev) ev->in.composing = c; }
void ghostty_key_event_set_utf8(GhosttyKeyEvent ev, const uint8_t* p, size_t n) {
  if (!ev) return;
  // A null pointer or zero length clears the text.
  if (p && n) ev->in.text.assign(reinterpret_cast<const char*>(p), n);
  else ev->in.text.clear();
}
void ghostty_key_event_set_unshifted_codepoint(GhosttyKeyEvent ev, uint32_t cp) { if (ev) ev->in.unshifted = cp; }

// ---- Mouse ----

GhosttyResult ghostty_mouse_encoder_new(const GhosttyAllocator*, GhosttyMouseEncoder* out) {
  FAIL_HOOK("ghostty_mouse_encoder_new");
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyMouseEncoderImpl();
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}

void ghostty_mouse_encoder_free(GhosttyMouseEncoder e) { delete e; }

GhosttyResult ghostty_mouse_encoder_setopt(GhosttyMouseEncoder e, int32_t option, const void* value) {
  FAIL_HOOK("ghostty_mouse_encoder_setopt");
  if (!e || !value) return GHOSTTY_INVALID_VALUE;
  sd::MouseOptions& o = e->st.opt;
  switch (option) {
    // Out-of-range event and format values are clamped rather than rejected.
    case GHOSTTY_MOUSE_OPT_EVENT: o.event = std::clamp(*static_cast<const int32_t*>(value), 0, 4); break;
    case GHOSTTY_MOUSE_OPT_FORMAT: o.format = std::clamp(*static_cast<const int32_t*>(value), 0, 4); break;
    case GHOSTTY_MOUSE_OPT_SIZE: {
      auto s = static_cast<const GhosttyMouseEncoderSize*>(value);
      // Zero sizes become 1 so EncodeMouse never divides by zero; padding is taken as given.
      o.screen_width = std::max(s->screen_width, 1u);
      o.screen_height = std::max(s->screen_height, 1u);
      o.cell_width = std::max(s->cell_width, 1u);
      o.cell_height = std::max(s->cell_height, 1u);
      o.padding_top = s->padding_top;
      o.padding_bottom = s->padding_bottom;
      o.padding_right = s->padding_right;
      o.padding_left = s->padding_left;
      break;
    }
    case GHOSTTY_MOUSE_OPT_ANY_BUTTON_PRESSED: o.any_button_pressed = *static_cast<const bool*>(value); break;
    case GHOSTTY_MOUSE_OPT_TRACK_LAST_CELL: o.track_last_cell = *static_cast<const bool*>(value); break;
    default: return GHOSTTY_INVALID_VALUE;
  }
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_mouse_encoder_setopt_from_terminal(GhosttyMouseEncoder e, GhosttyTerminal t) {
  FAIL_HOOK("ghostty_mouse_encoder_setopt_from_terminal");
  if (!e || !t) return GHOSTTY_INVALID_VALUE;
  // Only the event mode and format change; sizes and padding stay as set.
  sd::MouseOptionsFromTerminal(*term(t), &e->st.opt);
  return GHOSTTY_SUCCESS;
}

void ghostty_mouse_encoder_reset(GhosttyMouseEncoder e) {
  if (!e) return;
  // Forgets the last reported cell, so the next motion is reported even in that same cell.
  e->st.has_last = false;
  e->st.last_x = e->st.last_y = -1;
}

GhosttyResult ghostty_mouse_encoder_encode(GhosttyMouseEncoder e, GhosttyMouseEvent ev, uint8_t* buf, size_t cap,
                                           size_t* out_len) {
  {
    int32_t r;
    size_t len = 0;
    if (injected("ghostty_mouse_encoder_encode", &r, &len)) {
      if (out_len) *out_len = len;
      return r;
    }
  }
  if (!e || !ev) return GHOSTTY_INVALID_VALUE;
  // Events the mode does not report succeed with *out_len 0.
  return fill(sd::EncodeMouse(e->st, ev->in), buf, cap, out_len);
}

GhosttyResult ghostty_mouse_event_new(const GhosttyAllocator*, GhosttyMouseEvent* out) {
  FAIL_HOOK("ghostty_mouse_event_new");
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyMouseEventImpl();
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}

void ghostty_mouse_event_free(GhosttyMouseEvent ev) { delete ev; }
void ghostty_mouse_event_set_action(GhosttyMouseEvent ev, int32_t a) { if (ev) ev->in.action = a; }
void ghostty_mouse_event_set_button(GhosttyMouseEvent ev, int32_t b) { if (ev) ev->in.button = b; }
// Button 0 is "no button", which EncodeMouse reports as code 3.
void ghostty_mouse_event_clear_button(GhosttyMouseEvent ev) { if (ev) ev->in.button = 0; }
void ghostty_mouse_event_set_mods(GhosttyMouseEvent ev, uint16_t m) { if (ev) ev->in.mods = m; }
void ghostty_mouse_event_set_position(GhosttyMouseEvent ev, GhosttyMousePosition p) {
  if (!ev) return;
  ev->in.x = p.x;
  ev->in.y = p.y;
}

// ---- Focus and paste ----

GhosttyResult ghostty_focus_encode(int32_t event, uint8_t* buf, size_t cap, size_t* out_len) {
  FAIL_HOOK("ghostty_focus_encode");
  if (event != GHOSTTY_FOCUS_GAINED && event != GHOSTTY_FOCUS_LOST) return GHOSTTY_INVALID_VALUE;
  return fill(event == GHOSTTY_FOCUS_GAINED ? "\x1b[I" : "\x1b[O", buf, cap, out_len);
}

GhosttyResult ghostty_paste_encode(uint8_t* data, size_t len, bool bracketed, uint8_t* buf, size_t cap,
                                   size_t* out_len) {
  {
    int32_t r;
    size_t n = 0;
    if (injected("ghostty_paste_encode", &r, &n)) {
      if (out_len) *out_len = n;
      return r;
    }
  }
  // data may be null only when len is 0.
  if ((!data && len) || !out_len) return GHOSTTY_INVALID_VALUE;
  std::string_view text(reinterpret_cast<const char*>(data), len);
  return fill(sd::EncodePaste(text, bracketed), buf, cap, out_len);
}

bool ghostty_paste_is_safe(const uint8_t* data, size_t len) {
  // Null data counts as safe, whatever len says.
  if (!data) return true;
  return sd::PasteIsSafe(std::string_view(reinterpret_cast<const char*>(data), len));
}

// Pairs with copyOut's malloc; the allocator and size arguments are ignored.
void ghostty_free(const GhosttyAllocator*, void* ptr, size_t) { std::free(ptr); }

// ---- Selection gestures ----

GhosttyResult ghostty_selection_gesture_new(const GhosttyAllocator*, GhosttySelectionGesture* out) {
  FAIL_HOOK("ghostty_selection_gesture_new");
  if (!out) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyGestureImpl();
  return *out ? GHOSTTY_SUCCESS : GHOSTTY_OUT_OF_MEMORY;
}

void ghostty_selection_gesture_free(GhosttySelectionGesture g, GhosttyTerminal) { delete g; }

void ghostty_selection_gesture_reset(GhosttySelectionGesture g, GhosttyTerminal) {
  if (!g) return;
  // A reset keeps the repeat window and distance taken from earlier presses and clears all else,
  // including the click count and anchor.
  uint64_t interval = g->interval;
  double distance = g->distance;
  *g = GhosttyGestureImpl{};
  g->interval = interval;
  g->distance = distance;
}

GhosttyResult ghostty_selection_gesture_get(GhosttySelectionGesture g, GhosttyTerminal, int32_t query, void* out) {
  FAIL_HOOK("ghostty_selection_gesture_get");
  if (!g || !out) return GHOSTTY_INVALID_VALUE;
  switch (query) {
    case GHOSTTY_GESTURE_DRAGGED: *static_cast<bool*>(out) = g->dragged; return GHOSTTY_SUCCESS;
    case GHOSTTY_GESTURE_AUTOSCROLL: *static_cast<int32_t*>(out) = g->autoscroll; return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

GhosttyResult ghostty_selection_gesture_event_new(const GhosttyAllocator*, GhosttySelectionGestureEvent* out,
                                                  int32_t kind) {
  FAIL_HOOK("ghostty_selection_gesture_event_new");
  // Kinds outside 0..3 are rejected before any allocation.
  if (!out || kind < 0 || kind > 3) return GHOSTTY_INVALID_VALUE;
  *out = new (std::nothrow) GhosttyGestureEventImpl();
  if (!*out) return GHOSTTY_OUT_OF_MEMORY;
  (*out)->kind = kind;
  return GHOSTTY_SUCCESS;
}

void ghostty_selection_gesture_event_free(GhosttySelectionGestureEvent ev) { delete ev; }

GhosttyResult ghostty_selection_gesture_event_set(GhosttySelectionGestureEvent ev, int32_t field, const void* v) {
  FAIL_HOOK("ghostty_selection_gesture_event_set");
  if (!ev) return GHOSTTY_INVALID_VALUE;
  switch (field) {
    case GHOSTTY_GESTURE_FIELD_REF:
      // A null ref or one with a null node clears has_ref instead of failing.
      ev->has_ref = v != nullptr && static_cast<const GhosttyGridRef*>(v)->node != nullptr;
      if (ev->has_ref) ev->ref = *static_cast<const GhosttyGridRef*>(v);
      return GHOSTTY_SUCCESS;
    case GHOSTTY_GESTURE_FIELD_POSITION: if (!v) return GHOSTTY_INVALID_VALUE; ev->pos = *static_cast<const GhosttySurfacePosition*>(v); return GHOSTTY_SUCCESS;
    case GHOSTTY_GESTURE_FIELD_REPEAT_DISTANCE: if (!v) return GHOSTTY_INVALID_VALUE; ev->distance = *static_cast<const double*>(v); return GHOSTTY_SUCCESS;
    case GHOSTTY_GESTURE_FIELD_TIME: if (!v) return GHOSTTY_INVALID_VALUE; ev->time = *static_cast<const uint64_t*>(v); return GHOSTTY_SUCCESS;
    case GHOSTTY_GESTURE_FIELD_REPEAT_INTERVAL: if (!v) return GHOSTTY_INVALID_VALUE; ev->interval = *static_cast<const uint64_t*>(v); return GHOSTTY_SUCCESS;
    case GHOSTTY_GESTURE_FIELD_RECTANGLE: if (!v) return GHOSTTY_INVALID_VALUE; ev->rectangle = *static_cast<const bool*>(v); return GHOSTTY_SUCCESS;
    case GHOSTTY_GESTURE_FIELD_GEOMETRY: if (!v) return GHOSTTY_INVALID_VALUE; ev->geometry = *static_cast<const GhosttySelectionGestureGeometry*>(v); return GHOSTTY_SUCCESS;
    case GHOSTTY_GESTURE_FIELD_POINT: if (!v) return GHOSTTY_INVALID_VALUE; ev->point = *static_cast<const GhosttyPointCoordinate*>(v); return GHOSTTY_SUCCESS;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

}  // extern "C"

namespace {

bool wordChar(uint32_t cp) {
  // Empty cells (code point 0), spaces and tabs are never word characters.
  if (cp == 0 || cp == ' ' || cp == '\t') return false;
  // Code points in this list end a word; any other code point counts as part of one.
  static constexpr std::u32string_view kSeparators = U"`|:;,\"'()[]{}<>$\u2502";
  return kSeparators.find(static_cast<char32_t>(cp)) == std::u32string_view::npos;
}

uint32_t cpAt(const sd::Row& r, int x) {
  // Columns outside the row's stored cells read as 0, an empty cell.
  return x >= 0 && static_cast<size_t>(x) < r.cells.size() ? sd::CellCodepoint(r.cells[static_cast<size_t>(x)]) : 0;
}

// The word (or run of blanks) around column x of a row.
void wordAt(const Terminal& t, const sd::Row& r, int x, int* from, int* to) {
  // Runs extend over cells of the same class as the clicked one, so a double click on blanks
  // selects the whole blank run.
  bool word = wordChar(cpAt(r, x));
  *from = x;
  *to = x;
  auto same = [&](int k) {
    uint64_t c = k >= 0 && static_cast<size_t>(k) < r.cells.size() ? r.cells[static_cast<size_t>(k)] : 0;
    // The right half of a wide character joins whatever run it touches, so a wide character is
    // never split.
    if (sd::CellWide(c) == sd::Wide::SpacerTail) return true;
    return wordChar(sd::CellCodepoint(c)) == word;
  };
  while (*from > 0 && same(*from - 1)) (*from)--;
  while (*to < t.Cols() - 1 && same(*to + 1)) (*to)++;
}

// The logical line (rows joined by soft wraps) around a row index.
void lineAt(const Terminal& t, size_t index, size_t* first, size_t* last) {
  *first = *last = index;
  while (*first > 0 && t.RowAt(*first - 1)->wrapped) (*first)--;
  while (t.RowAt(*last)->wrapped && t.RowAt(*last + 1)) (*last)++;
}

GhosttyResult selectBetween(Terminal& t, GhosttyGestureImpl& g, const sd::Row* row, int x, bool rect,
                            GhosttySelection* out) {
  size_t ai, bi;
  // Both the anchor and the target row must still be rows of the terminal.
  if (!g.anchor || !t.IndexOf(g.anchor, &ai) || !row || !t.IndexOf(row, &bi)) return GHOSTTY_INVALID_VALUE;
  int ax = g.anchor_x;
  sd::Selection s;
  s.active = true;
  // Only a single-click drag can select a rectangle.
  s.rectangle = rect && g.clicks == 1;
  // A triple click takes whole logical lines covering both ends, from column 0 to the last column.
  if (g.clicks >= 3) {
    size_t f1, l1, f2, l2;
    lineAt(t, ai, &f1, &l1);
    lineAt(t, bi, &f2, &l2);
    s.start = t.RowAt(std::min(f1, f2));
    s.end = t.RowAt(std::max(l1, l2));
    s.start_x = 0;
    s.end_x = static_cast<uint16_t>(t.Cols() - 1);
  } else if (g.clicks == 2) {
    int af, at, bf, bt;
    wordAt(t, *g.anchor, ax, &af, &at);
    wordAt(t, *row, x, &bf, &bt);
    bool forward = bi > ai || (bi == ai && x >= ax);
    s.start = forward ? g.anchor : row;
    s.end = forward ? row : g.anchor;
    s.start_x = static_cast<uint16_t>(forward ? af : bf);
    s.end_x = static_cast<uint16_t>(forward ? bt : at);
  } else {
    // A single click keeps the raw ends unordered; begin_update orders them when drawing.
    s.start = g.anchor;
    s.end = row;
    s.start_x = static_cast<uint16_t>(ax);
    s.end_x = static_cast<uint16_t>(x);
  }
  fromSelection(s, out);
  return GHOSTTY_SUCCESS;
}

}  // namespace

extern "C" GhosttyResult ghostty_selection_gesture_event(GhosttySelectionGesture g, GhosttyTerminal h,
                                                         GhosttySelectionGestureEvent ev, GhosttySelection* out) {
  FAIL_HOOK("ghostty_selection_gesture_event");
  if (!g || !h || !ev || !out) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *term(h);
  switch (ev->kind) {
    case GHOSTTY_SELECTION_GESTURE_PRESS: {
      // A press carrying a nonzero interval or a positive distance changes the gesture's defaults
      // for later presses.
      if (ev->interval) g->interval = ev->interval;
      if (ev->distance > 0) g->distance = ev->distance;
      if (!ev->has_ref) return GHOSTTY_INVALID_VALUE;
      const sd::Row* row = refRow(&ev->ref);
      size_t idx;
      // The pressed row must belong to this terminal.
      if (!t.IndexOf(row, &idx)) return GHOSTTY_INVALID_VALUE;
      // Movement is the straight-line distance from the previous press.
      double dx = ev->pos.x - g->last_pos.x, dy = ev->pos.y - g->last_pos.y;
      // A press counts as a repeat only within both the window and the distance; an earlier time
      // than the last press starts over.
      bool repeat = g->clicks > 0 && ev->time >= g->last_time && ev->time - g->last_time <= g->interval &&
                    std::sqrt(dx * dx + dy * dy) <= g->distance;
      // Example: four quick presses in place give 1, 2, 3, then 1 again.
      g->clicks = repeat ? g->clicks % 3 + 1 : 1;
      g->last_time = ev->time;
      g->last_pos = ev->pos;
      g->press_pos = ev->pos;
      g->pressed = true;
      g->dragged = false;
      g->autoscroll = 0;
      g->anchor = row;
      g->anchor_x = static_cast<uint16_t>(std::min<int>(ev->ref.x, t.Cols() - 1));
      if (g->clicks == 1) {
        // A single click clears the selection.
        *out = GhosttySelection{out->size, {}, {}, false};
        return GHOSTTY_SUCCESS;
      }
      // Double and triple clicks select at once, around the anchor alone.
      return selectBetween(t, *g, row, g->anchor_x, false, out);
    }
    case GHOSTTY_SELECTION_GESTURE_DRAG:
    case GHOSTTY_SELECTION_GESTURE_TICK: {
      // Drags and ticks without a preceding press are rejected.
      if (!g->pressed) return GHOSTTY_REJECTED;
      const sd::Row* row = nullptr;
      int x = 0;
      if (ev->kind == GHOSTTY_SELECTION_GESTURE_DRAG) {
        if (!ev->has_ref) return GHOSTTY_INVALID_VALUE;
        row = refRow(&ev->ref);
        x = std::min<int>(ev->ref.x, t.Cols() - 1);
      } else {
        // A tick picks its row from the viewport point, clamped to the last row, so autoscrolling
        // can extend the selection while the pointer is outside.
        int vy = static_cast<int>(std::min<uint32_t>(ev->point.y, static_cast<uint32_t>(t.Rows() - 1)));
        row = t.ViewportRow(vy);
        x = std::min<int>(ev->point.x, t.Cols() - 1);
      }
      double height = std::max<uint32_t>(ev->geometry.screen_height, 1);
      // Example: screen height 600 gives 1 at y -5, 2 at y 610 and 0 in between.
      g->autoscroll = ev->pos.y < 0 ? 1 : ev->pos.y > height ? 2 : 0;
      if (row != g->anchor || x != g->anchor_x) g->dragged = true;
      // An unmoved single click yields no selection, keeping the one cleared at the press.
      if (!g->dragged && g->clicks == 1) return GHOSTTY_NO_VALUE;
      return selectBetween(t, *g, row, x, ev->rectangle, out);
    }
    case GHOSTTY_SELECTION_GESTURE_RELEASE:
      g->pressed = false;
      g->autoscroll = 0;
      // The release keeps the selection as the last step left it.
      return GHOSTTY_NO_VALUE;
    default: return GHOSTTY_INVALID_VALUE;
  }
}

extern "C" {

// ---- Grid references ----

GhosttyResult ghostty_grid_ref_hyperlink_uri(const GhosttyGridRef* ref, uint8_t* buf, size_t cap, size_t* out_len) {
  {
    int32_t r;
    size_t len = 0;
    if (injected("ghostty_grid_ref_hyperlink_uri", &r, &len)) {
      if (out_len) *out_len = len;
      return r;
    }
  }
  const sd::Row* row = refRow(ref);
  if (!row || !out_len) return GHOSTTY_INVALID_VALUE;
  *out_len = 0;
  if (!row->extra) return GHOSTTY_NO_VALUE;
  // Hyperlinks are looked up by column in the row's extra data.
  auto it = row->extra->links.find(ref->x);
  if (it == row->extra->links.end()) return GHOSTTY_NO_VALUE;
  // The row's owner turns the stored link id into its URI; an empty URI counts as none.
  std::string_view uri = row->owner->LinkURI(it->second);
  if (uri.empty()) return GHOSTTY_NO_VALUE;
  return fill(std::string(uri), buf, cap, out_len);
}

GhosttyResult ghostty_grid_ref_graphemes(const GhosttyGridRef* ref, uint32_t* buf, size_t cap, size_t* out_len) {
  FAIL_HOOK("ghostty_grid_ref_graphemes");
  const sd::Row* row = refRow(ref);
  if (!row || !out_len) return GHOSTTY_INVALID_VALUE;
  // The full cluster text of the cell, whose length and cap are counted in code points, not bytes.
  std::u32string text = row->owner->CellText(*row, ref->x);
  *out_len = text.size();
  // Same sizing rule as fill: *out_len holds the needed count even when the buffer is too small.
  if (text.size() > cap || (!buf && !text.empty())) return GHOSTTY_OUT_OF_SPACE;
  if (!text.empty()) std::memcpy(buf, text.data(), text.size() * sizeof(uint32_t));
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_grid_ref_cell(const GhosttyGridRef* ref, GhosttyCell* out) {
  FAIL_HOOK("ghostty_grid_ref_cell");
  const sd::Row* row = refRow(ref);
  if (!row || !out) return GHOSTTY_INVALID_VALUE;
  // Columns past the terminal width are rejected; those within it but beyond the row's stored
  // cells read as 0.
  if (ref->x >= row->owner->Cols()) return GHOSTTY_INVALID_VALUE;
  *out = ref->x < row->cells.size() ? row->cells[ref->x] : 0;
  return GHOSTTY_SUCCESS;
}

const char* ghostty_type_json(void) { return sd::Manifest(); }

// ---- Formatters ----

GhosttyResult ghostty_formatter_terminal_new(const GhosttyAllocator*, GhosttyFormatter* out, GhosttyTerminal t,
                                             GhosttyFormatterTerminalOptions opt) {
  FAIL_HOOK("ghostty_formatter_terminal_new");
  if (!out || !t) return GHOSTTY_INVALID_VALUE;
  // Only plain text and VT output are accepted.
  if (opt.emit != GHOSTTY_FORMAT_PLAIN && opt.emit != GHOSTTY_FORMAT_VT) return GHOSTTY_INVALID_VALUE;
  auto* f = new (std::nothrow) GhosttyFormatterImpl();
  if (!f) return GHOSTTY_OUT_OF_MEMORY;
  f->t = term(t);
  f->opt = opt;
  if (opt.selection) {
    f->sel = *opt.selection;
    f->has_sel = true;
  }
  // The pointer to the caller's selection is dropped once copied, so the formatter never reads
  // through it later.
  f->opt.selection = nullptr;
  *out = f;
  return GHOSTTY_SUCCESS;
}

GhosttyResult ghostty_formatter_format_alloc(GhosttyFormatter f, const GhosttyAllocator*, uint8_t** out,
                                             size_t* out_len) {
  FAIL_HOOK("ghostty_formatter_format_alloc");
  if (!f || !f->t) return GHOSTTY_INVALID_VALUE;
  Terminal& t = *f->t;
  // With a selection only its text is formatted, and it fails if an end is no longer in the
  // terminal.
  if (f->has_sel) {
    sd::Selection s;
    if (!toSelection(t, &f->sel, &s)) return GHOSTTY_INVALID_VALUE;
    return copyOut(t.SelectionText(s, f->opt.unwrap, f->opt.trim, f->opt.emit == GHOSTTY_FORMAT_VT), out, out_len);
  }
  // Without one, VT output formats the whole terminal with the extra options, and plain output
  // uses unwrap and trim.
  if (f->opt.emit == GHOSTTY_FORMAT_VT) return copyOut(t.FormatVT(f->opt.extra), out, out_len);
  return copyOut(t.FormatPlain(f->opt.unwrap, f->opt.trim), out, out_len);
}

void ghostty_formatter_free(GhosttyFormatter f) { delete f; }

// ---- Test hook ----

void ghostty_standin_fail(const char* name, int32_t result, size_t length, int32_t times) {
  // Registers how the named entry point should fail: times 0 removes its entry, a positive count
  // fails that many calls, and a negative one fails every call.
  if (!name) return;
  std::lock_guard lock(g_fail_mu);
  if (times == 0) failures().erase(name);
  else failures()[name] = {result, length, times};
  // Re-arms or disarms the fast path to match whether any entry remains.
  g_armed = !failures().empty();
}

}  // extern "C"
