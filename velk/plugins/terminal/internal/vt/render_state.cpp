// Reading a render state: snapshot, rows, packed cells and styles.
#include "velk/plugins/terminal/internal/vt/render_state.h"

#include <fmt/format.h>

#include "velk/plugins/terminal/internal/vt/lib.h"

namespace velk::vt {

namespace {

// These are the selectors for render_state_get; the next two lines number row and cell queries
// separately, so one value means different things in each group (kColumns and kRowDirty are both
// 1).
enum : int32_t { kColumns = 1, kRows = 2, kDirty = 3, kRowIterator = 4, kCursor = 18, kColors = 19 };
enum : int32_t { kRowDirty = 1, kRowRaw = 2, kRowCells = 3, kRowSelection = 4, kRowCellsView = 5, kRowId = 7 };
enum : int32_t { kCellStyle = 2, kCellGraphemeLen = 3, kCellGraphemes = 4 };

RGB rgb(const lib::ColorRgb& c) { return {c.r, c.g, c.b}; }

// Tag 1 is a palette colour with its index in value[0], and tag 2 is an RGB colour in value[0..2];
// any other tag leaves Kind 0, the default colour. For example, tag 2 with values 255, 128, 0
// gives Kind 2 and RGB {255, 128, 0}.
Color color(const lib::StyleColor& c) {
  Color out;
  if (c.tag == 1) {
    out.Kind = 1;
    out.Index = c.value[0];
  } else if (c.tag == 2) {
    out.Kind = 2;
    out.RGB = {c.value[0], c.value[1], c.value[2]};
  }
  return out;
}

}  // namespace

// Creates the state, its row iterator and its row-cells object in that order. When a later
// creation fails, Free releases whichever handles are already set, since it skips null ones, and
// the library's code becomes the error.
base::Result<RenderState> NewRenderState() {
  if (!Loaded()) return std::unexpected(ErrNotLoaded);
  RenderState rs;
  if (int32_t r = lib::fns.render_state_new(nullptr, &rs.h_); r != 0) return std::unexpected(ResultError(r));
  if (int32_t r = lib::fns.render_state_row_iterator_new(nullptr, &rs.rows_); r != 0) {
    rs.Free();
    return std::unexpected(ResultError(r));
  }
  if (int32_t r = lib::fns.render_state_row_cells_new(nullptr, &rs.cells_); r != 0) {
    rs.Free();
    return std::unexpected(ResultError(r));
  }
  return rs;
}

// The source is left with null handles, so its destructor frees nothing that this object now owns.
RenderState::RenderState(RenderState&& o) noexcept
    : h_(std::exchange(o.h_, nullptr)),
      rows_(std::exchange(o.rows_, nullptr)),
      cells_(std::exchange(o.cells_, nullptr)),
      raw_(std::move(o.raw_)) {}

RenderState& RenderState::operator=(RenderState&& o) noexcept {
  // Without the self-check, Free would release the very handles that are about to be taken back
  // from the same object.
  if (this != &o) {
    Free();
    h_ = std::exchange(o.h_, nullptr);
    rows_ = std::exchange(o.rows_, nullptr);
    cells_ = std::exchange(o.cells_, nullptr);
    raw_ = std::move(o.raw_);
  }
  return *this;
}

// Releases the objects in reverse order of creation and nulls every handle, so a second Free,
// including the destructor's, does nothing; clearing raw_ also ends any list RowCells returned.
void RenderState::Free() {
  if (cells_) lib::fns.render_state_row_cells_free(cells_);
  if (rows_) lib::fns.render_state_row_iterator_free(rows_);
  if (h_) lib::fns.render_state_free(h_);
  h_ = rows_ = cells_ = nullptr;
  raw_ = {};
}

base::Error RenderState::BeginUpdate(const Terminal& t) {
  return ResultError(lib::fns.render_state_begin_update(h_, t.handle()));
}

void RenderState::EndUpdate() { (void)lib::fns.render_state_end_update(h_); }

// A failed begin returns its error without calling EndUpdate. On success the update is ended at
// once, so the snapshot can then be read apart from the terminal.
base::Error RenderState::Update(const Terminal& t) {
  BASE_RETURN_IF_ERROR(BeginUpdate(t));
  EndUpdate();
  return {};
}

// Clears the dirty marks so the next update reports only what changed after this call; the
// library's result is ignored.
void RenderState::Clean() { (void)lib::fns.render_state_clean(h_); }

// A failed read reports 0 rather than an error.
vt::Dirty RenderState::Dirty() const {
  int32_t v = 0;
  return lib::fns.render_state_get(h_, kDirty, &v) == 0 ? v : 0;
}

// Each dimension is read separately; a failed read gives 0 for just that dimension.
std::pair<int, int> RenderState::Size() const {
  uint16_t c = 0, r = 0;
  if (lib::fns.render_state_get(h_, kColumns, &c) != 0) c = 0;
  if (lib::fns.render_state_get(h_, kRows, &r) != 0) r = 0;
  return {c, r};
}

// The struct goes in carrying its own size. A failed read returns default colours, and on success
// all 256 palette entries are converted.
vt::Colors RenderState::Colors() const {
  lib::RenderColors c{};
  c.size = sizeof c;
  vt::Colors out;
  if (lib::fns.render_state_get(h_, kColors, &c) != 0) return out;
  out.Background = rgb(c.background);
  out.Foreground = rgb(c.foreground);
  out.Cursor = rgb(c.cursor);
  out.HasCursor = c.cursor_has_value;
  for (size_t i = 0; i < 256; i++) out.Palette[i] = rgb(c.palette[i]);
  return out;
}

// Sends a sized request as Colors does and returns defaults on failure; X and Y come from the
// viewport and only mean something when InView is set.
vt::Cursor RenderState::Cursor() const {
  lib::RenderCursor c{};
  c.size = sizeof c;
  vt::Cursor out;
  if (lib::fns.render_state_get(h_, kCursor, &c) != 0) return out;
  out.InView = c.viewport_has_value;
  out.X = c.viewport_x;
  out.Y = c.viewport_y;
  out.WideTail = c.wide_tail;
  out.Visible = c.visible;
  out.Blinking = c.blinking;
  out.Password = c.password_input;
  out.Style = c.visual_style;
  return out;
}

// Points the iterator made in NewRenderState at this update's rows. Call it after an update and
// before NextRow, whose first call moves onto the first row.
base::Error RenderState::Rows() { return ResultError(lib::fns.render_state_get(h_, kRowIterator, &rows_)); }

bool RenderState::NextRow() { return lib::fns.render_state_row_iterator_next(rows_); }

bool RenderState::RowDirty() const {
  bool v = false;
  return lib::fns.render_state_row_get(rows_, kRowDirty, &v) == 0 && v;
}

// Reads the row's raw word, then asks row_get for flag 1 of it; a failure at either step reads as
// not wrapped.
bool RenderState::RowWrapped() const {
  uint64_t raw = 0;
  if (lib::fns.render_state_row_get(rows_, kRowRaw, &raw) != 0) return false;
  bool v = false;
  return lib::fns.row_get(raw, 1, &v) == 0 && v;
}

vt::RowID RenderState::RowID() const {
  vt::RowID id;
  // A failed read returns a default-constructed id.
  if (lib::fns.render_state_row_get(rows_, kRowId, &id) != 0) return {};
  return id;
}

std::tuple<int, int, bool> RenderState::RowSelection() const {
  // The request starts sized with zero columns; a failed read means no selection.
  lib::RowSelection s{sizeof(lib::RowSelection), 0, 0};
  if (lib::fns.render_state_row_get(rows_, kRowSelection, &s) != 0) return {0, 0, false};
  return {s.start_x, s.end_x, true};
}

// Decodes the current row's packed 64-bit cell words into raw_, which keeps its capacity from row
// to row. A failed read or a null view returns a shared empty list instead and leaves raw_ alone.
const std::vector<Cell>& RenderState::RowCells() {
  lib::CellsView v{nullptr, 0};
  if (lib::fns.render_state_row_get(rows_, kRowCellsView, &v) != 0 || !v.ptr) {
    static const std::vector<Cell> kEmpty;
    return kEmpty;
  }
  raw_.resize(v.len);
  // The positions are read once per row rather than once per cell.
  const lib::CellPositions p = lib::cells;
  Cell* out = raw_.data();
  for (size_t i = 0; i < v.len; i++) {
    const uint64_t w = v.ptr[i];
    // Every field is stored straight into the list: a cell assembled on the
    // stack and copied costs a store-forwarding stall per cell.
    Cell& c = out[i];
    const uint64_t tag = p.content_tag.Read(w);
    c.Style = static_cast<uint16_t>(p.style_id.Read(w));
    c.Wide = static_cast<uint8_t>(p.wide.Read(w));
    c.Hyperlink = p.hyperlink.Read(w) != 0;
    // Tags 0 and 1 hold a character, and 1 marks further code points for CellGraphemes; the
    // background fields are cleared because raw_ still holds the previous row's values.
    if (tag <= 1) [[likely]] {
      c.Codepoint = static_cast<int32_t>(static_cast<uint32_t>(p.codepoint.Read(w)));
      c.Grapheme = tag == 1;
      c.Background = {};
      c.HasBackground = c.Palette = false;
    } else {
      // Tag 2 is a palette background with its index in R, tag 3 an RGB one, and a higher tag has
      // no character and no background. For example, tag 2 with index 1 gives Background {1, 0,
      // 0}, HasBackground and Palette.
      c.Codepoint = 0;
      c.Grapheme = false;
      c.HasBackground = tag == 2 || tag == 3;
      c.Palette = tag == 2;
      if (tag == 2) c.Background = {static_cast<uint8_t>(p.palette_index.Read(w)), 0, 0};
      else if (tag == 3) c.Background = {static_cast<uint8_t>(p.r.Read(w)), static_cast<uint8_t>(p.g.Read(w)),
                                         static_cast<uint8_t>(p.b.Read(w))};
      else c.Background = {};
    }
  }
  (void)lib::fns.render_state_row_get(rows_, kRowCells, &cells_);
  // cells_ was bound to this row just before, so CellStyle and CellGraphemes read the same row;
  // the result of that binding is ignored.
  return raw_;
}

// A column outside 0 to 65535, or a select or style read the library refuses, gives the default
// Style. Selecting moves the library's cell position, so every call selects again.
Style RenderState::CellStyle(int x) const {
  lib::Style s{};
  s.size = sizeof s;
  Style out;
  if (x < 0 || x > 65535 || lib::fns.render_state_row_cells_select(cells_, static_cast<uint16_t>(x)) != 0 ||
      lib::fns.render_state_row_cells_get(cells_, kCellStyle, &s) != 0)
    return out;
  out.FG = color(s.fg_color);
  out.BG = color(s.bg_color);
  out.UnderlineColor = color(s.underline_color);
  out.Bold = s.bold;
  out.Italic = s.italic;
  out.Faint = s.faint;
  out.Blink = s.blink;
  out.Inverse = s.inverse;
  out.Invisible = s.invisible;
  out.Strikethrough = s.strikethrough;
  out.Overline = s.overline;
  out.Underline = s.underline;
  return out;
}

// Appends the cell's extra code points to buf and returns buf. It reads the length first and grows
// buf by that much; a failed second read shrinks buf back, so on any failure buf holds only its
// old contents. For example, with 2 entries and n of 1, buf grows to 3 and the code point lands at
// index 2.
std::vector<uint32_t>& RenderState::CellGraphemes(int x, std::vector<uint32_t>& buf) const {
  if (x < 0 || x > 65535 || lib::fns.render_state_row_cells_select(cells_, static_cast<uint16_t>(x)) != 0) return buf;
  uint32_t n = 0;
  if (lib::fns.render_state_row_cells_get(cells_, kCellGraphemeLen, &n) != 0 || n == 0) return buf;
  const size_t at = buf.size();
  buf.resize(at + n);
  if (lib::fns.render_state_row_cells_get(cells_, kCellGraphemes, buf.data() + at) != 0) buf.resize(at);
  return buf;
}

// Starts from reset code 0 so no earlier attribute survives. Underline 1 is a plain 4, and any
// other kind becomes a 4:n subparameter, so Underline 3 gives ";4:3".
std::string Style::SGR() const {
  std::string out = "\x1b[0";
  if (Bold) out += ";1";
  if (Faint) out += ";2";
  if (Italic) out += ";3";
  if (Underline == 1) out += ";4";
  else if (Underline != 0) fmt::format_to(std::back_inserter(out), ";4:{}", Underline);
  if (Blink) out += ";5";
  if (Inverse) out += ";7";
  if (Invisible) out += ";8";
  if (Strikethrough) out += ";9";
  if (Overline) out += ";53";
  // Palette colours use the 5:n form and RGB colours the 2:: form with an empty colour-space slot,
  // so a palette-1 foreground adds ";38:5:1"; default colours add nothing.
  auto add = [&](const Color& c, const char* prefix) {
    if (c.Kind == 1) fmt::format_to(std::back_inserter(out), ";{}:5:{}", prefix, c.Index);
    else if (c.Kind == 2) fmt::format_to(std::back_inserter(out), ";{}:2::{}:{}:{}", prefix, c.RGB.R, c.RGB.G, c.RGB.B);
  };
  add(FG, "38");
  add(BG, "48");
  add(UnderlineColor, "58");
  out += 'm';
  return out;
}

}  // namespace velk::vt
