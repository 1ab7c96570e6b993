// The library's C interface as this package binds it: the records that cross
// into libghostty-vt, each at the size and field offsets the library is
// checked against, the table of its 75 functions, and the bit positions of
// the packed cell read from the library's type manifest. Private to the
// package.
#pragma once

#include <cstddef>
#include <cstdint>

#include "velk/plugins/terminal/internal/vt/vt.h"

namespace velk::vt::lib {

using Handle = void*;

// Three bytes with no padding, so the 256-entry palette in RenderColors takes 768 bytes.
struct ColorRgb {
  uint8_t r, g, b;
};

// A tag, then eight bytes aligned to 8 at offset 8, for a size of 16.
struct StyleColor {
  int32_t tag;
  alignas(8) uint8_t value[8];
};

// The three colors sit at 8, 24 and 40. The eight flags are packed one byte each at 56..63, and
// underline follows at 64, for 72 in all.
struct Style {
  size_t size;
  StyleColor fg_color, bg_color, underline_color;
  bool bold, italic, faint, blink, inverse, invisible, strikethrough, overline;
  int32_t underline;
};

// The flags and coordinates pack from offset 8 to 17. visual_style is padded to 20 for its 4-byte
// alignment, giving 24.
struct RenderCursor {
  size_t size;
  bool viewport_has_value;
  uint16_t viewport_x, viewport_y;
  bool wide_tail, visible, blinking, password_input;
  int32_t visual_style;
};

// The colors sit at 8, 11 and 14, the flag at 17 and the palette at 18..785. The size_t member
// rounds the total up from 786 to 792.
struct RenderColors {
  size_t size;
  ColorRgb background, foreground, cursor;
  bool cursor_has_value;
  ColorRgb palette[256];
};

// After the size, two uint16_t fields at 8 and 10, padded to 16.
struct RowSelection {
  size_t size;
  uint16_t start_x, end_x;
};

// A pointer to len uint64_t values and their count.
struct CellsView {
  const uint64_t* ptr;
  size_t len;
};

// Bytes and a length; the record itself carries no terminator.
struct String {
  const uint8_t* ptr;
  size_t len;
};

// Passed by value to terminal_scroll_viewport. The 16-byte value is aligned to 8, which makes the
// record 24 bytes.
struct ScrollViewport {
  int32_t tag;
  alignas(8) uint64_t value[2];
};

// Four bytes: the mode number at 0 and the flag at 2.
struct ModeConfig {
  uint16_t mode;
  bool value;
};

// x is 16 bits wide and y 32 bits at offset 4, which is why Gesture::Tick clamps the column to
// 0..65535.
struct PointCoordinate {
  uint16_t x;
  uint32_t y;
};

// The union pads the value to 16 bytes at offset 8, so the record is 24. It is passed by value to
// terminal_grid_ref.
struct Point {
  int32_t tag;
  union {
    PointCoordinate coordinate;
    uint64_t padding[2];
  } value;
};

// Passed by value to terminal_selection_format_alloc. The two flags pack at 12 and 13, and the
// pointer lands at 16.
struct SelectionFormatOptions {
  size_t size;
  int32_t emit;
  bool unwrap, trim;
  const Selection* selection;
};

// Eight uint32_t after the size. The paddings lie in the order top, bottom, right, left (24, 28,
// 32, 36), which is not the order of the encoder's Sync parameters.
struct MouseEncoderSize {
  size_t size;
  uint32_t screen_width, screen_height, cell_width, cell_height;
  uint32_t padding_top, padding_bottom, padding_right, padding_left;
};

// Two floats, passed by value to mouse_event_set_position.
struct MousePosition {
  float x, y;
};

// Unsigned fields with no size header. gesture.cpp builds it through geometry(), which keeps each
// size at least 1.
struct GestureGeometry {
  uint32_t columns, cell_width, padding_left, screen_height;
};

// Two doubles, stored through the gesture's position field.
struct SurfacePosition {
  double x, y;
};

// No size header: rows and columns take two bytes each, followed by the cell sizes at 4 and 8, for
// 12 in all.
struct SizeReportSize {
  uint16_t rows, columns;
  uint32_t cell_width, cell_height;
};

// Two Strings, the MIME type and the data, 16 bytes each.
struct ClipboardContent {
  String mime, data;
};

// The flag at 12 pads the record to 16.
struct ClipboardWriteReply {
  size_t size;
  int32_t result;
  bool remember;
};

// Holds a context pointer and a reply function that takes the request and a reply record. The
// asserts place ctx at 56 and reply at 64.
struct ClipboardWrite {
  size_t size;
  int32_t location;
  const ClipboardContent* contents;
  size_t contents_len;
  String name;
  bool granted;
  void* ctx;
  void (*reply)(const ClipboardWrite*, const ClipboardWriteReply*);
};

// Two arrays, each a pointer with its count. The closing flag at 48 pads the record to 56.
struct ClipboardReadReply {
  size_t size;
  int32_t result;
  const ClipboardContent* contents;
  size_t contents_len;
  const String* available;
  size_t available_len;
  bool remember;
};

// The list flag sits at 32 and name at 40. The two permission flags pack at 56 and 57, and ctx and
// reply follow at 64 and 72, for 80.
struct ClipboardRead {
  size_t size;
  int32_t location;
  const String* mimes;
  size_t mimes_len;
  bool list;
  String name;
  bool granted, can_remember;
  void* ctx;
  void (*reply)(const ClipboardRead*, const ClipboardReadReply*);
};

using MimeReadFn = size_t (*)(void*, const uint8_t*, size_t, uint8_t*, size_t);

// A read function with its userdata pointer, 16 bytes. EntryPoints::no_data has the same function
// type.
struct MimeReader {
  MimeReadFn read;
  void* userdata;
};

// Passed by pointer to terminal_paste together with a bool out-parameter. reader is embedded at
// 32, and the final flag pads the record to 56.
struct Paste {
  size_t size;
  int32_t location, source;
  const String* mimes;
  size_t mimes_len;
  MimeReader reader;
  bool allow_unsafe;
};

// Title and body Strings at 8 and 24, for 40 in all.
struct DesktopNotification {
  size_t size;
  String title, body;
};

// progress is a signed byte at 12, and the record pads to 16.
struct ProgressReport {
  size_t size;
  int32_t state;
  int8_t progress;
};

// No size header. Primary has 2 bytes of level and 67 two-byte features (2..135), then
// num_features aligned to 136, for 144. Secondary's six bytes start at 144, tertiary starts at
// 152, and the total rounds to 160.
struct DeviceAttributes {
  struct {
    uint16_t conformance_level;
    uint16_t features[67];
    uint64_t num_features;
  } primary;
  struct {
    uint16_t device_type, firmware_version, rom_cartridge;
  } secondary;
  struct {
    uint32_t unit_id;
  } tertiary;
};

// Six flags at 8..13, padded to 16.
struct FormatterScreenExtra {
  size_t size;
  bool cursor, style, hyperlink, protection, kitty_keyboard, charsets;
};

// Six flags at 8..13, then the screen record aligned to 16, for 32 in all.
struct FormatterTerminalExtra {
  size_t size;
  bool palette, modes, scrolling_region, tabstops, pwd, keyboard;
  FormatterScreenExtra screen;
};

// Passed by value to formatter_terminal_new. The 16-byte extra record starts at 16 and the
// selection pointer at 48.
struct FormatterTerminalOptions {
  size_t size;
  int32_t emit;
  bool unwrap, trim;
  FormatterTerminalExtra extra;
  const Selection* selection;
};

// The library's 75 functions, in the order they are bound: (name without the
// "ghostty_" prefix, return type, parameters). The five that take a record by
// value are typed with that record, so each call follows the platform's C
// convention for it.
#define VELK_VT_FUNCTIONS(X)                                                                          \
  X(terminal_new, int32_t, (const void*, Handle*, uint16_t, uint16_t))                                \
  X(terminal_free, void, (Handle))                                                                    \
  X(terminal_reset, void, (Handle))                                                                   \
  X(terminal_resize, int32_t, (Handle, uint16_t, uint16_t, uint32_t, uint32_t))                       \
  X(terminal_set, int32_t, (Handle, int32_t, const void*))                                            \
  X(terminal_get, int32_t, (Handle, int32_t, void*))                                                  \
  X(terminal_vt_write, void, (Handle, const uint8_t*, size_t))                                        \
  X(terminal_compress, int32_t, (Handle, int32_t, int32_t*))                                          \
  X(terminal_compression_activity, int32_t, (Handle, uint64_t*))                                      \
  X(terminal_scroll_viewport, void, (Handle, ScrollViewport))                                         \
  X(terminal_grid_ref, int32_t, (Handle, Point, GridRef*))                                            \
  X(render_state_new, int32_t, (const void*, Handle*))                                                \
  X(render_state_free, void, (Handle))                                                                \
  X(render_state_begin_update, int32_t, (Handle, Handle))                                             \
  X(render_state_end_update, int32_t, (Handle))                                                       \
  X(render_state_clean, int32_t, (Handle))                                                            \
  X(render_state_get, int32_t, (Handle, int32_t, void*))                                              \
  X(render_state_row_iterator_new, int32_t, (const void*, Handle*))                                   \
  X(render_state_row_iterator_free, void, (Handle))                                                   \
  X(render_state_row_iterator_next, bool, (Handle))                                                   \
  X(render_state_row_get, int32_t, (Handle, int32_t, void*))                                          \
  X(render_state_row_cells_new, int32_t, (const void*, Handle*))                                      \
  X(render_state_row_cells_free, void, (Handle))                                                      \
  X(render_state_row_cells_select, int32_t, (Handle, uint16_t))                                       \
  X(render_state_row_cells_get, int32_t, (Handle, int32_t, void*))                                    \
  X(key_encoder_new, int32_t, (const void*, Handle*))                                                 \
  X(key_encoder_free, void, (Handle))                                                                 \
  X(key_encoder_setopt, int32_t, (Handle, int32_t, const void*))                                      \
  X(key_encoder_setopt_from_terminal, int32_t, (Handle, Handle))                                      \
  X(key_encoder_encode, int32_t, (Handle, Handle, uint8_t*, size_t, size_t*))                         \
  X(key_event_new, int32_t, (const void*, Handle*))                                                   \
  X(key_event_free, void, (Handle))                                                                   \
  X(key_event_set_action, void, (Handle, int32_t))                                                    \
  X(key_event_set_key, void, (Handle, int32_t))                                                       \
  X(key_event_set_mods, void, (Handle, uint16_t))                                                     \
  X(key_event_set_consumed_mods, void, (Handle, uint16_t))                                            \
  X(key_event_set_composing, void, (Handle, bool))                                                    \
  X(key_event_set_utf8, void, (Handle, const uint8_t*, size_t))                                       \
  X(key_event_set_unshifted_codepoint, void, (Handle, uint32_t))                                      \
  X(mouse_encoder_new, int32_t, (const void*, Handle*))                                               \
  X(mouse_encoder_free, void, (Handle))                                                               \
  X(mouse_encoder_setopt, int32_t, (Handle, int32_t, const void*))                                    \
  X(mouse_encoder_setopt_from_terminal, int32_t, (Handle, Handle))                                    \
  X(mouse_encoder_reset, void, (Handle))                                                              \
  X(mouse_encoder_encode, int32_t, (Handle, Handle, uint8_t*, size_t, size_t*))                       \
  X(mouse_event_new, int32_t, (const void*, Handle*))                                                 \
  X(mouse_event_free, void, (Handle))                                                                 \
  X(mouse_event_set_action, void, (Handle, int32_t))                                                  \
  X(mouse_event_set_button, void, (Handle, int32_t))                                                  \
  X(mouse_event_clear_button, void, (Handle))                                                         \
  X(mouse_event_set_mods, void, (Handle, uint16_t))                                                   \
  X(mouse_event_set_position, void, (Handle, MousePosition))                                          \
  X(focus_encode, int32_t, (int32_t, uint8_t*, size_t, size_t*))                                      \
  X(paste_encode, int32_t, (uint8_t*, size_t, bool, uint8_t*, size_t, size_t*))                       \
  X(terminal_paste, int32_t, (Handle, const Paste*, bool*))                                           \
  X(paste_is_safe, bool, (const uint8_t*, size_t))                                                    \
  X(free, void, (const void*, void*, size_t))                                                         \
  X(selection_gesture_new, int32_t, (const void*, Handle*))                                           \
  X(selection_gesture_free, void, (Handle, Handle))                                                   \
  X(selection_gesture_reset, void, (Handle, Handle))                                                  \
  X(selection_gesture_get, int32_t, (Handle, Handle, int32_t, void*))                                 \
  X(selection_gesture_event_new, int32_t, (const void*, Handle*, int32_t))                            \
  X(selection_gesture_event_free, void, (Handle))                                                     \
  X(selection_gesture_event_set, int32_t, (Handle, int32_t, const void*))                             \
  X(selection_gesture_event, int32_t, (Handle, Handle, Handle, Selection*))                           \
  X(terminal_select_all, int32_t, (Handle, Selection*))                                               \
  X(terminal_selection_format_alloc, int32_t,                                                         \
    (Handle, const void*, SelectionFormatOptions, uint8_t**, size_t*))                                \
  X(grid_ref_hyperlink_uri, int32_t, (const GridRef*, uint8_t*, size_t, size_t*))                     \
  X(grid_ref_graphemes, int32_t, (const GridRef*, uint32_t*, size_t, size_t*))                        \
  X(grid_ref_cell, int32_t, (const GridRef*, uint64_t*))                                              \
  X(row_get, int32_t, (uint64_t, int32_t, void*))                                                     \
  X(type_json, const char*, ())                                                                       \
  X(formatter_terminal_new, int32_t, (const void*, Handle*, Handle, FormatterTerminalOptions))        \
  X(formatter_format_alloc, int32_t, (Handle, const void*, uint8_t**, size_t*))                       \
  X(formatter_free, void, (Handle))

// The X-macro expands each entry into a function pointer member that starts null. Nothing here
// fills them, and a test may swap entries for wrappers, as gesture_test does.
struct Functions {
#define VELK_VT_MEMBER_(name, ret, params) ret(*name) params = nullptr;
  VELK_VT_FUNCTIONS(VELK_VT_MEMBER_)
#undef VELK_VT_MEMBER_
};

// One field of the packed cell: (cell >> lsb) masked to width bits; a shift
// of 64 or more reads 0, a width of 64 or more keeps every bit.
struct BitField {
  // A default field has a mask of 0, so it reads 0 from any cell.
  BitField() = default;
  // Settles shift and mask once. For example, lsb 8 and width 4 give shift 8 and mask 0xF, so cell
  // 0x1234 reads 2. A width of 64 takes the all-ones branch because 1 << 64 is undefined. An lsb
  // of 64 or more gives mask 0.
  BitField(uint64_t l, uint64_t w)
      : lsb(l), width(w), shift(l >= 64 ? 0 : static_cast<uint32_t>(l)),
        mask(l >= 64 ? 0 : w >= 64 ? ~uint64_t{0} : (uint64_t{1} << w) - 1) {}
  // Branch-free: the shift and mask are settled when the field is made.
  uint64_t Read(uint64_t cell) const { return (cell >> shift) & mask; }

  // lsb and width keep the values as given; Read uses only shift and mask.
  uint64_t lsb = 0, width = 0;
  uint32_t shift = 0;
  uint64_t mask = 0;
};

// Where the packed cell keeps its fields, as the library's manifest says.
struct CellPositions {
  // The nine packed-cell fields whose positions checkManifest fills from the library's manifest.
  BitField content_tag, style_id, wide, hyperlink;
  BitField codepoint, palette_index, r, g, b;
};

// The bound functions and cell positions: written once by the one successful
// load, before it is published, and only read afterwards.
extern Functions fns;
// Filled from checkManifest's result.
extern CellPositions cells;

// The callback entry points, created once with the load.
struct EntryPoints {
  // C-callable functions, each taking a handle and a void* userdata first. size, color_scheme and
  // device_attributes return a bool and fill the record they are given.
  void (*write_pty)(Handle, void*, const uint8_t*, size_t);
  void (*bell)(Handle, void*);
  void (*title_changed)(Handle, void*);
  void (*pwd_changed)(Handle, void*);
  void (*render_hold)(Handle, void*, bool);
  void (*clipboard_write)(Handle, void*, const ClipboardWrite*);
  void (*clipboard_read)(Handle, void*, const ClipboardRead*);
  bool (*size)(Handle, void*, SizeReportSize*);
  bool (*color_scheme)(Handle, void*, int32_t*);
  bool (*device_attributes)(Handle, void*, DeviceAttributes*);
  void (*notify)(Handle, void*, const DesktopNotification*);
  void (*progress)(Handle, void*, const ProgressReport*);
  MimeReadFn no_data;
};
// Returns the one set of entry points that exists once the library is loaded.
const EntryPoints& Entries();

// Checks the library's type manifest against the layouts this package was
// written for; on success, the packed cell's field positions.
base::Result<CellPositions> checkManifest(std::string_view json);

// Sizes and offsets, checked against the layouts the manifest is held to.
static_assert(sizeof(void*) == 8, "the binding is written for 64-bit pointers");
// ColorRgb must stay a packed three bytes, or the palette offsets in RenderColors would shift.
static_assert(sizeof(ColorRgb) == 3 && offsetof(ColorRgb, g) == 1 && offsetof(ColorRgb, b) == 2);
static_assert(sizeof(StyleColor) == 16 && offsetof(StyleColor, value) == 8);
static_assert(sizeof(Style) == 72 && offsetof(Style, fg_color) == 8 && offsetof(Style, bg_color) == 24 &&
              offsetof(Style, underline_color) == 40 && offsetof(Style, bold) == 56 && offsetof(Style, italic) == 57 &&
              offsetof(Style, faint) == 58 && offsetof(Style, blink) == 59 && offsetof(Style, inverse) == 60 &&
              offsetof(Style, invisible) == 61 && offsetof(Style, strikethrough) == 62 &&
              offsetof(Style, overline) == 63 && offsetof(Style, underline) == 64);
static_assert(sizeof(RenderCursor) == 24 && offsetof(RenderCursor, viewport_has_value) == 8 &&
              offsetof(RenderCursor, viewport_x) == 10 && offsetof(RenderCursor, viewport_y) == 12 &&
              offsetof(RenderCursor, wide_tail) == 14 && offsetof(RenderCursor, visible) == 15 &&
              offsetof(RenderCursor, blinking) == 16 && offsetof(RenderCursor, password_input) == 17 &&
              offsetof(RenderCursor, visual_style) == 20);
// 18 plus 768 palette bytes is 786, which size_t alignment rounds up to 792.
static_assert(sizeof(RenderColors) == 792 && offsetof(RenderColors, background) == 8 &&
              offsetof(RenderColors, foreground) == 11 && offsetof(RenderColors, cursor) == 14 &&
              offsetof(RenderColors, cursor_has_value) == 17 && offsetof(RenderColors, palette) == 18);
static_assert(sizeof(RowSelection) == 16 && offsetof(RowSelection, start_x) == 8 && offsetof(RowSelection, end_x) == 10);
static_assert(sizeof(CellsView) == 16 && offsetof(CellsView, ptr) == 0 && offsetof(CellsView, len) == 8);
static_assert(sizeof(String) == 16 && offsetof(String, ptr) == 0 && offsetof(String, len) == 8);
// Scrollbar from vt.h: three 8-byte fields in order.
static_assert(sizeof(Scrollbar) == 24 && offsetof(Scrollbar, Total) == 0 && offsetof(Scrollbar, Offset) == 8 &&
              offsetof(Scrollbar, Len) == 16);
static_assert(sizeof(ScrollViewport) == 24 && offsetof(ScrollViewport, tag) == 0 && offsetof(ScrollViewport, value) == 8);
static_assert(sizeof(ModeConfig) == 4 && offsetof(ModeConfig, mode) == 0 && offsetof(ModeConfig, value) == 2);
// GridRef from vt.h: node at 8, then the two uint16_t coordinates at 16 and 18.
static_assert(sizeof(GridRef) == 24 && offsetof(GridRef, node) == 8 && offsetof(GridRef, x) == 16 &&
              offsetof(GridRef, y) == 18);
static_assert(sizeof(Point) == 24 && offsetof(Point, tag) == 0 && offsetof(Point, value) == 8);
static_assert(sizeof(PointCoordinate) == 8 && offsetof(PointCoordinate, x) == 0 && offsetof(PointCoordinate, y) == 4);
// Selection from vt.h: start and end refs of 24 bytes each at 8 and 32, then rectangle at 56.
static_assert(sizeof(Selection) == 64 && offsetof(Selection, start) == 8 && offsetof(Selection, end) == 32 &&
              offsetof(Selection, rectangle) == 56);
static_assert(sizeof(SelectionFormatOptions) == 24 && offsetof(SelectionFormatOptions, emit) == 8 &&
              offsetof(SelectionFormatOptions, unwrap) == 12 && offsetof(SelectionFormatOptions, trim) == 13 &&
              offsetof(SelectionFormatOptions, selection) == 16);
static_assert(sizeof(MouseEncoderSize) == 40 && offsetof(MouseEncoderSize, screen_width) == 8 &&
              offsetof(MouseEncoderSize, screen_height) == 12 && offsetof(MouseEncoderSize, cell_width) == 16 &&
              offsetof(MouseEncoderSize, cell_height) == 20 && offsetof(MouseEncoderSize, padding_top) == 24 &&
              offsetof(MouseEncoderSize, padding_left) == 36);
static_assert(sizeof(MousePosition) == 8 && offsetof(MousePosition, x) == 0 && offsetof(MousePosition, y) == 4);
static_assert(sizeof(GestureGeometry) == 16 && offsetof(GestureGeometry, columns) == 0 &&
              offsetof(GestureGeometry, cell_width) == 4 && offsetof(GestureGeometry, padding_left) == 8 &&
              offsetof(GestureGeometry, screen_height) == 12);
static_assert(sizeof(SurfacePosition) == 16 && offsetof(SurfacePosition, x) == 0 && offsetof(SurfacePosition, y) == 8);
static_assert(sizeof(SizeReportSize) == 12 && offsetof(SizeReportSize, rows) == 0 &&
              offsetof(SizeReportSize, columns) == 2 && offsetof(SizeReportSize, cell_width) == 4 &&
              offsetof(SizeReportSize, cell_height) == 8);
static_assert(sizeof(ClipboardWrite) == 72 && offsetof(ClipboardWrite, location) == 8 &&
              offsetof(ClipboardWrite, contents) == 16 && offsetof(ClipboardWrite, contents_len) == 24 &&
              offsetof(ClipboardWrite, name) == 32 && offsetof(ClipboardWrite, granted) == 48 &&
              offsetof(ClipboardWrite, ctx) == 56 && offsetof(ClipboardWrite, reply) == 64);
static_assert(sizeof(ClipboardContent) == 32 && offsetof(ClipboardContent, mime) == 0 &&
              offsetof(ClipboardContent, data) == 16);
static_assert(sizeof(ClipboardWriteReply) == 16 && offsetof(ClipboardWriteReply, result) == 8 &&
              offsetof(ClipboardWriteReply, remember) == 12);
static_assert(sizeof(ClipboardRead) == 80 && offsetof(ClipboardRead, location) == 8 &&
              offsetof(ClipboardRead, mimes) == 16 && offsetof(ClipboardRead, mimes_len) == 24 &&
              offsetof(ClipboardRead, list) == 32 && offsetof(ClipboardRead, name) == 40 &&
              offsetof(ClipboardRead, granted) == 56 && offsetof(ClipboardRead, can_remember) == 57 &&
              offsetof(ClipboardRead, ctx) == 64 && offsetof(ClipboardRead, reply) == 72);
static_assert(sizeof(ClipboardReadReply) == 56 && offsetof(ClipboardReadReply, result) == 8 &&
              offsetof(ClipboardReadReply, contents) == 16 && offsetof(ClipboardReadReply, contents_len) == 24 &&
              offsetof(ClipboardReadReply, available) == 32 && offsetof(ClipboardReadReply, available_len) == 40 &&
              offsetof(ClipboardReadReply, remember) == 48);
static_assert(sizeof(Paste) == 56 && offsetof(Paste, location) == 8 && offsetof(Paste, source) == 12 &&
              offsetof(Paste, mimes) == 16 && offsetof(Paste, mimes_len) == 24 && offsetof(Paste, reader) == 32 &&
              offsetof(Paste, allow_unsafe) == 48);
static_assert(sizeof(MimeReader) == 16 && offsetof(MimeReader, read) == 0 && offsetof(MimeReader, userdata) == 8);
static_assert(sizeof(DesktopNotification) == 40 && offsetof(DesktopNotification, title) == 8 &&
              offsetof(DesktopNotification, body) == 24);
static_assert(sizeof(ProgressReport) == 16 && offsetof(ProgressReport, state) == 8 &&
              offsetof(ProgressReport, progress) == 12);
static_assert(sizeof(DeviceAttributes) == 160 && offsetof(DeviceAttributes, primary) == 0 &&
              offsetof(DeviceAttributes, secondary) == 144 && offsetof(DeviceAttributes, tertiary) == 152);
// RowID from vt.h is 16 bytes, with Bits at the start.
static_assert(sizeof(RowID) == 16 && offsetof(RowID, Bits) == 0);
static_assert(sizeof(FormatterTerminalOptions) == 56 && offsetof(FormatterTerminalOptions, emit) == 8 &&
              offsetof(FormatterTerminalOptions, unwrap) == 12 && offsetof(FormatterTerminalOptions, trim) == 13 &&
              offsetof(FormatterTerminalOptions, extra) == 16 && offsetof(FormatterTerminalOptions, selection) == 48);
static_assert(sizeof(FormatterTerminalExtra) == 32 && offsetof(FormatterTerminalExtra, keyboard) == 13 &&
              offsetof(FormatterTerminalExtra, screen) == 16);
static_assert(sizeof(FormatterScreenExtra) == 16 && offsetof(FormatterScreenExtra, charsets) == 13);
// RGB from vt.h has the same three-byte size as ColorRgb.
static_assert(sizeof(RGB) == 3);

// Option, data and query numbers of the library.
enum TerminalOption : int32_t {
  // The library's option numbers, passed as int32_t to terminal_set. Only the numbers named here
  // are listed, so the gaps stay unnamed.
  kOptUserdata = 0, kOptWritePty = 1, kOptBell = 2, kOptTitleChanged = 5, kOptSizeQuery = 6,
  kOptColorScheme = 7, kOptDeviceAttributes = 8, kOptForeground = 11, kOptBackground = 12,
  kOptCursorColor = 13, kOptPalette = 14, kOptReserved15 = 15, kOptSelection = 21,
  kOptDefaultCursorStyle = 22, kOptDefaultCursorBlink = 23, kOptPwdChanged = 25,
  kOptClipboardWrite = 26, kOptScrollback = 27, kOptNotification = 29, kOptProgress = 30,
  kOptModeDefault = 33, kOptMode = 34, kOptTerminfo = 37, kOptClipboardRead = 38,
  kOptResizePullBack = 40, kOptRenderHold = 41,
};
// The library's data numbers, passed to terminal_get. The gaps are numbers not named here.
enum TerminalData : int32_t {
  kDataColumns = 1, kDataRows = 2, kDataCursorX = 3, kDataCursorY = 4, kDataActiveScreen = 6,
  kDataKittyFlags = 8, kDataScrollbar = 9, kDataMouseTracking = 11, kDataTitle = 12, kDataPwd = 13,
  kDataScrollbackRows = 15, kDataAtBottom = 32, kDataMode = 37, kDataMouseShape = 41,
  kDataModifyOtherKeys = 42,
};

}  // namespace velk::vt::lib
