// The terminal handle: creation and the registry that routes callbacks to
// it, settings, queries, scrolling, text and the paste event.
#include <algorithm>
#include <cstring>
#include <mutex>
#include <unordered_map>

#include "velk/plugins/terminal/internal/vt/lib.h"
#include "velk/plugins/terminal/internal/vt/registry.h"
#include "velk/plugins/terminal/internal/vt/vt.h"

namespace velk::vt {

namespace {

// The mutex guards both the map and the id counter. The first NewTerminal allocates the map, which
// is kept for the life of the process, so lookups before that find nothing.
std::mutex g_registry_mu;
std::unordered_map<uintptr_t, Terminal*>* g_registry = nullptr;
// Ids are handed out by pre-increment, so the first id is 1 and 0 is never used.
uintptr_t g_next_id = 0;

// For example, 0 becomes 1 and 70000 becomes 65535, the range of a 16-bit dimension.
uint16_t clampDimension(int v) { return static_cast<uint16_t>(std::clamp(v, 1, 65535)); }

// Passes a value where the library takes it in place of a pointer.
template <class T>
const void* byValue(T v) {
  // The static_assert keeps T no larger than a pointer. Its bytes are copied into a null pointer,
  // so any unused bytes stay zero; id 3, for example, goes in as a pointer with value 3.
  static_assert(sizeof(T) <= sizeof(void*));
  void* p = nullptr;
  std::memcpy(&p, &v, sizeof v);
  return p;
}

// Null or empty text gives an empty string; otherwise the bytes are copied, so the result stays
// valid after the library's buffer changes.
std::string copyText(const lib::String& s) {
  if (!s.ptr || s.len == 0) return {};
  return std::string(reinterpret_cast<const char*>(s.ptr), s.len);
}

}  // namespace

// Before any terminal exists the map is null, so every id misses.
Terminal* registryFind(uintptr_t id) {
  std::lock_guard lock(g_registry_mu);
  if (!g_registry) return nullptr;
  auto it = g_registry->find(id);
  return it == g_registry->end() ? nullptr : it->second;
}

// The Terminal holds the effects before the library handle exists. If terminal_new fails, the
// unique_ptr deletes it while h_ is still null, so Free returns early and the registry is never
// touched.
base::Result<std::unique_ptr<Terminal>> NewTerminal(int columns, int rows, Effects effects) {
  if (!Loaded()) return std::unexpected(ErrNotLoaded);
  std::unique_ptr<Terminal> t(new Terminal(std::move(effects)));
  void* h = nullptr;
  if (int32_t r = lib::fns.terminal_new(nullptr, &h, clampDimension(columns), clampDimension(rows)); r != 0)
    return std::unexpected(ResultError(r));
  t->h_ = h;
  {
    // Registration happens under the lock before any callback is installed, so a callback carrying
    // the new id can already find this terminal.
    std::lock_guard lock(g_registry_mu);
    if (!g_registry) g_registry = new std::unordered_map<uintptr_t, Terminal*>();
    t->id_ = ++g_next_id;
    (*g_registry)[t->id_] = t.get();
  }
  const lib::EntryPoints& e = lib::Entries();
  // Each callback entry is passed by value, with the terminal's id as userdata; the results of
  // these calls are ignored.
  auto set = [&](int32_t option, const void* value) { (void)lib::fns.terminal_set(h, option, value); };
  set(lib::kOptUserdata, byValue(t->id_));
  set(lib::kOptWritePty, byValue(e.write_pty));
  set(lib::kOptBell, byValue(e.bell));
  set(lib::kOptTitleChanged, byValue(e.title_changed));
  set(lib::kOptPwdChanged, byValue(e.pwd_changed));
  set(lib::kOptRenderHold, byValue(e.render_hold));
  set(lib::kOptClipboardWrite, byValue(e.clipboard_write));
  set(lib::kOptClipboardRead, byValue(e.clipboard_read));
  set(lib::kOptSizeQuery, byValue(e.size));
  set(lib::kOptColorScheme, byValue(e.color_scheme));
  set(lib::kOptDeviceAttributes, byValue(e.device_attributes));
  set(lib::kOptNotification, byValue(e.notify));
  set(lib::kOptProgress, byValue(e.progress));
  // This option takes the address of a 64-bit zero rather than a value.
  const uint64_t zero = 0;
  set(lib::kOptReserved15, &zero);
  return t;
}

Terminal::~Terminal() { Free(); }

void Terminal::Free() {
  // The null check makes Free repeatable, since the destructor runs it again. The handle is
  // released before the id leaves the registry, and the lock is held only for the erase.
  if (!h_) return;
  lib::fns.terminal_free(h_);
  h_ = nullptr;
  std::lock_guard lock(g_registry_mu);
  if (g_registry) g_registry->erase(id_);
}

void Terminal::Write(std::string_view bytes) {
  // Empty input and a freed terminal send nothing to the library.
  if (bytes.empty() || !h_) return;
  deferred_.reset();
  lib::fns.terminal_vt_write(h_, reinterpret_cast<const uint8_t*>(bytes.data()), bytes.size());
  deferred_.reset();
  silent_ = false;
}

base::Error Terminal::Resize(int columns, int rows, int cell_width, int cell_height) {
  // Non-positive cell sizes become 1, and columns and rows are clamped as they are at creation.
  auto cell = [](int v) { return static_cast<uint32_t>(v <= 0 ? 1 : v); };
  return ResultError(
      lib::fns.terminal_resize(h_, clampDimension(columns), clampDimension(rows), cell(cell_width), cell(cell_height)));
}

void Terminal::Reset() { lib::fns.terminal_reset(h_); }

// The cursor and palette pointers are passed straight through, and every result is ignored.
void Terminal::SetColors(RGB foreground, RGB background, const RGB* cursor, const RGB* palette256) {
  (void)lib::fns.terminal_set(h_, lib::kOptForeground, &foreground);
  (void)lib::fns.terminal_set(h_, lib::kOptBackground, &background);
  (void)lib::fns.terminal_set(h_, lib::kOptCursorColor, cursor);
  (void)lib::fns.terminal_set(h_, lib::kOptPalette, palette256);
}

void Terminal::SetScrollback(int64_t limit) {
  // A negative limit becomes 0.
  const size_t v = limit < 0 ? 0 : static_cast<size_t>(limit);
  (void)lib::fns.terminal_set(h_, lib::kOptScrollback, &v);
}

void Terminal::SetTerminfoName(std::string_view name) {
  // An empty name is sent as a null pointer with length 0.
  lib::String s{name.empty() ? nullptr : reinterpret_cast<const uint8_t*>(name.data()), name.size()};
  (void)lib::fns.terminal_set(h_, lib::kOptTerminfo, &s);
}

void Terminal::SetDefaultCursor(CursorStyle style, bool blinking) {
  (void)lib::fns.terminal_set(h_, lib::kOptDefaultCursorStyle, &style);
  (void)lib::fns.terminal_set(h_, lib::kOptDefaultCursorBlink, &blinking);
}

void Terminal::SetMode(Mode mode, bool value) {
  // The mode and its value travel together in one struct; SetModeDefault sends the same struct
  // under kOptModeDefault.
  lib::ModeConfig m{mode, value};
  (void)lib::fns.terminal_set(h_, lib::kOptMode, &m);
}

void Terminal::SetModeDefault(Mode mode, bool value) {
  lib::ModeConfig m{mode, value};
  (void)lib::fns.terminal_set(h_, lib::kOptModeDefault, &m);
}

void Terminal::SetResizePullBack(bool on) { (void)lib::fns.terminal_set(h_, lib::kOptResizePullBack, &on); }

void Terminal::SetSelection(const Selection* selection) {
  // The counter rises on every call, whatever selection is passed.
  ++selections_;
  (void)lib::fns.terminal_set(h_, lib::kOptSelection, selection);
}

namespace {

template <class T>
T query(void* h, int32_t data, T fallback) {
  // v starts zeroed, and fallback replaces it whenever the library returns a non-zero result.
  T v{};
  return lib::fns.terminal_get(h, data, &v) == 0 ? v : fallback;
}

}  // namespace

std::pair<int, int> Terminal::Size() const {
  // A failed read gives 0 for just that dimension; Cursor works the same way.
  return {query<uint16_t>(h_, lib::kDataColumns, 0), query<uint16_t>(h_, lib::kDataRows, 0)};
}

std::pair<int, int> Terminal::Cursor() const {
  return {query<uint16_t>(h_, lib::kDataCursorX, 0), query<uint16_t>(h_, lib::kDataCursorY, 0)};
}

// Each query copies the library's text, and a failed query gives an empty string.
std::string Terminal::Title() const { return copyText(query<lib::String>(h_, lib::kDataTitle, {})); }
std::string Terminal::Pwd() const { return copyText(query<lib::String>(h_, lib::kDataPwd, {})); }

bool Terminal::GetMode(Mode mode) const {
  // The mode goes in through the struct and its value comes back in it; a failed query reads as
  // off.
  lib::ModeConfig m{mode, false};
  return lib::fns.terminal_get(h_, lib::kDataMode, &m) == 0 && m.value;
}

bool Terminal::MouseTracking() const { return query<bool>(h_, lib::kDataMouseTracking, false); }
int Terminal::MouseShape() const { return query<int32_t>(h_, lib::kDataMouseShape, 0); }
// Only an active-screen value of 1 counts as the alternate screen.
bool Terminal::AltScreen() const { return query<int32_t>(h_, lib::kDataActiveScreen, 0) == 1; }
vt::Scrollbar Terminal::Scrollbar() const { return query<vt::Scrollbar>(h_, lib::kDataScrollbar, {}); }
// When the query fails, the viewport counts as being at the bottom.
bool Terminal::AtBottom() const { return query<bool>(h_, lib::kDataAtBottom, true); }
uint64_t Terminal::ScrollbackRows() const { return query<size_t>(h_, lib::kDataScrollbackRows, 0); }
uint8_t Terminal::KittyKeyboardFlags() const { return query<uint8_t>(h_, lib::kDataKittyFlags, 0); }
bool Terminal::ModifyOtherKeys() const { return query<uint8_t>(h_, lib::kDataModifyOtherKeys, 0) != 0; }

// The column is clamped to 0 through 65535 and a negative row to 0, so (-3, -1) asks for (0, 0);
// found is false when the library gives no reference.
std::pair<GridRef, bool> Terminal::CellAt(int column, int row) const {
  lib::Point p{};
  p.tag = 1;
  p.value.coordinate.x = static_cast<uint16_t>(std::clamp(column, 0, 65535));
  p.value.coordinate.y = static_cast<uint32_t>(std::max(row, 0));
  GridRef ref;
  const bool found = lib::fns.terminal_grid_ref(h_, p, &ref) == 0;
  return {ref, found};
}

// Walks the row's columns and stops at the first one without a reference. Spacer cells of kind 2
// or 3 are skipped, every code point is recorded with its column, and a cell that reports no code
// points becomes a space; a wide character at columns 2 and 3 contributes only at column 2.
TextRow Terminal::RowText(int row) const {
  TextRow out;
  const int columns = Size().first;
  uint32_t buf[16];
  for (int x = 0; x < columns; x++) {
    auto [ref, found] = CellAt(x, row);
    if (!found) break;
    uint64_t cell = 0;
    // If the cell word cannot be read, the cell is not treated as a spacer.
    if (lib::fns.grid_ref_cell(&ref, &cell) == 0) {
      const uint64_t wide = lib::cells.wide.Read(cell);
      if (wide == 2 || wide == 3) continue;
    }
    size_t n = 0;
    if (lib::fns.grid_ref_graphemes(&ref, buf, 16, &n) == 0 && n > 0) {
      // At most 16 code points per cell are kept, even if n reports more.
      n = std::min<size_t>(n, 16);
      for (size_t i = 0; i < n; i++) {
        out.Codepoints.push_back(buf[i]);
        out.Columns.push_back(x);
      }
    } else {
      out.Codepoints.push_back(' ');
      out.Columns.push_back(x);
    }
  }
  return out;
}

std::string Terminal::Hyperlink(const GridRef& ref) const {
  // Tries a 512-byte stack buffer first. A -3 result with a non-zero n is taken as the needed
  // length, and one retry is made with a buffer of that size; a reported length past the buffer in
  // either reply gives an empty string.
  char buf[512];
  size_t n = 0;
  int32_t r = lib::fns.grid_ref_hyperlink_uri(&ref, reinterpret_cast<uint8_t*>(buf), sizeof buf, &n);
  if (r == 0) return n <= sizeof buf ? std::string(buf, n) : std::string();
  if (r != -3 || n == 0) return {};
  std::string big(n, '\0');
  size_t m = 0;
  r = lib::fns.grid_ref_hyperlink_uri(&ref, reinterpret_cast<uint8_t*>(big.data()), big.size(), &m);
  if (r != 0 || m > big.size()) return {};
  big.resize(m);
  return big;
}

std::pair<Selection, bool> Terminal::SelectAll() const {
  Selection s;
  const bool ok = lib::fns.terminal_select_all(h_, &s) == 0;
  return {s, ok};
}

namespace {

// Copies text the library allocated and releases it.
std::string takeText(uint8_t* p, size_t n) {
  // A null pointer is neither copied nor released; the length goes back to free along with the
  // pointer.
  std::string out;
  if (p && n) out.assign(reinterpret_cast<const char*>(p), n);
  if (p) lib::fns.free(nullptr, p, n);
  return out;
}

std::string format(void* h, const lib::FormatterTerminalOptions& opt) {
  // The formatter is released before the result is checked, so it is freed on both paths; any
  // failure yields an empty string.
  void* f = nullptr;
  if (lib::fns.formatter_terminal_new(nullptr, &f, h, opt) != 0) return {};
  uint8_t* p = nullptr;
  size_t n = 0;
  const int32_t r = lib::fns.formatter_format_alloc(f, nullptr, &p, &n);
  lib::fns.formatter_free(f);
  if (r != 0) return {};
  return takeText(p, n);
}

lib::FormatterTerminalOptions formatterOptions() {
  // Each nested options struct is stamped with its own size, and every other field starts zeroed.
  lib::FormatterTerminalOptions o{};
  o.size = sizeof o;
  o.extra.size = sizeof o.extra;
  o.extra.screen.size = sizeof o.extra.screen;
  return o;
}

}  // namespace

std::pair<std::string, bool> Terminal::SelectionText() const {
  // A failure gives ("", false), so a failed call can be told apart from a successful one with
  // empty text.
  lib::SelectionFormatOptions o{sizeof(lib::SelectionFormatOptions), 0, true, true, nullptr};
  uint8_t* p = nullptr;
  size_t n = 0;
  if (lib::fns.terminal_selection_format_alloc(h_, nullptr, o, &p, &n) != 0) return {"", false};
  return {takeText(p, n), true};
}

std::string Terminal::Text() const {
  // Asks for emit 0 with unwrap and trim on.
  lib::FormatterTerminalOptions o = formatterOptions();
  o.emit = 0;
  o.unwrap = true;
  o.trim = true;
  return format(h_, o);
}

std::string Terminal::VT() const {
  // Asks for emit 1 with every extra and screen flag set.
  lib::FormatterTerminalOptions o = formatterOptions();
  o.emit = 1;
  o.extra.modes = o.extra.scrolling_region = o.extra.tabstops = o.extra.pwd = o.extra.keyboard = true;
  auto& s = o.extra.screen;
  s.cursor = s.style = s.hyperlink = s.protection = s.kitty_keyboard = s.charsets = true;
  return format(h_, o);
}

bool Terminal::Compress() {
  int32_t status = 0;
  // True only when the call succeeds and reports status 1.
  return lib::fns.terminal_compress(h_, 0, &status) == 0 && status == 1;
}

uint64_t Terminal::Activity() const {
  uint64_t v = 0;
  // A failed read gives 0.
  return lib::fns.terminal_compression_activity(h_, &v) == 0 ? v : 0;
}

namespace {

void scroll(void* h, int32_t tag, uint64_t value) {
  // The wrappers below use tags 0 to 3 for top, bottom, relative and absolute scrolling, with the
  // amount in value[0]; the call's result is not read.
  lib::ScrollViewport s{};
  s.tag = tag;
  s.value[0] = value;
  lib::fns.terminal_scroll_viewport(h, s);
}

}  // namespace

void Terminal::ScrollToTop() { scroll(h_, 0, 0); }
void Terminal::ScrollToBottom() { scroll(h_, 1, 0); }
// A negative delta keeps its two's-complement bits, so -1 is sent as 0xFFFFFFFFFFFFFFFF.
void Terminal::ScrollBy(int64_t delta) { scroll(h_, 2, static_cast<uint64_t>(delta)); }
// A negative row clamps to 0.
void Terminal::ScrollToRow(int64_t row) { scroll(h_, 3, static_cast<uint64_t>(std::max<int64_t>(row, 0))); }

bool Terminal::PasteEvent(const std::vector<std::string>& mimes) {
  // Returns false without calling terminal_paste unless mode 5522 reads back as set and a
  // ClipboardRead effect is present.
  lib::ModeConfig m{5522, false};
  if (lib::fns.terminal_get(h_, lib::kDataMode, &m) != 0 || !m.value || !effects_.ClipboardRead) return false;
  // list points into copies, which stays alive through terminal_paste; empty strings are sent as
  // null pointers.
  std::vector<std::string> copies(mimes);
  std::vector<lib::String> list;
  list.reserve(copies.size());
  for (const std::string& s : copies)
    list.push_back({s.empty() ? nullptr : reinterpret_cast<const uint8_t*>(s.data()), s.size()});
  lib::Paste p{};
  p.size = sizeof p;
  // With no MIME types, the list, its length and the reader all stay zeroed.
  if (!list.empty()) {
    p.mimes = list.data();
    p.mimes_len = list.size();
    p.reader = {lib::Entries().no_data, nullptr};
  }
  bool handled = false;
  // True only when the call succeeds and the library reports the paste as handled.
  return lib::fns.terminal_paste(h_, &p, &handled) == 0 && handled;
}

}  // namespace velk::vt
