/* The C interface of libghostty-vt as this stand-in implements it: the records
 * that cross the library boundary, the option, data and field numbers, and the
 * exported functions. This header belongs to the stand-in alone; the binding
 * keeps its own description of the same layouts, so that its layout check
 * against ghostty_type_json is a real cross-check. */
#ifndef VELK_STANDIN_ABI_H
#define VELK_STANDIN_ABI_H

#include <stdbool.h>
#include <stddef.h>
#include <stdint.h>

#if defined(__GNUC__)
/* Default visibility keeps these functions exported from the shared library even when it is built
   with hidden visibility as its default; other compilers get an empty marker. */
#define GHOSTTY_API __attribute__((visibility("default")))
#else
#define GHOSTTY_API
#endif

#ifdef __cplusplus
extern "C" {
#endif

/* Results. */
enum {
  /* Zero is success and every failure is negative, so a caller can test a result against zero
     before telling the failures apart. */
  GHOSTTY_SUCCESS = 0,
  GHOSTTY_OUT_OF_MEMORY = -1,
  GHOSTTY_INVALID_VALUE = -2,
  GHOSTTY_OUT_OF_SPACE = -3,
  GHOSTTY_NO_VALUE = -4,
  GHOSTTY_IO_ERROR = -5,
  GHOSTTY_LIMIT_EXCEEDED = -6,
  GHOSTTY_REJECTED = -7,
};
/* Functions return an int32_t, not the enum, because the width of a C enum is left to the
   compiler, and a boundary between separately built code needs a fixed width. */
typedef int32_t GhosttyResult;

/* Each handle points to a struct that is never defined here. Callers cannot reach inside it, and
   because each struct name is distinct, the compiler rejects a key encoder passed where a terminal
   is wanted. */
typedef struct GhosttyTerminalImpl* GhosttyTerminal;
typedef struct GhosttyRenderStateImpl* GhosttyRenderState;
typedef struct GhosttyRowIteratorImpl* GhosttyRenderStateRowIterator;
typedef struct GhosttyRowCellsImpl* GhosttyRenderStateRowCells;
typedef struct GhosttyKeyEncoderImpl* GhosttyKeyEncoder;
typedef struct GhosttyKeyEventImpl* GhosttyKeyEvent;
typedef struct GhosttyMouseEncoderImpl* GhosttyMouseEncoder;
typedef struct GhosttyMouseEventImpl* GhosttyMouseEvent;
typedef struct GhosttyGestureImpl* GhosttySelectionGesture;
typedef struct GhosttyGestureEventImpl* GhosttySelectionGestureEvent;
typedef struct GhosttyFormatterImpl* GhosttyFormatter;

/* Allocators are accepted for form's sake; the library always uses its own. */
typedef struct GhosttyAllocator {
  void* ctx;
  const void* vtable;
} GhosttyAllocator;

/* A packed cell (see ghostty_type_json for its bit fields). */
typedef uint64_t GhosttyCell;
/* A packed row (bit 0: wrapped; bit 1: continues the row above). */
typedef uint64_t GhosttyRow;

/* Three one-byte fields with byte alignment, so arrays of colors such as the palette pack without
   gaps: 256 entries take 768 bytes. */
typedef struct GhosttyColorRgb {
  uint8_t r, g, b;
} GhosttyColorRgb;

typedef enum {
  GHOSTTY_STYLE_COLOR_NONE = 0,
  GHOSTTY_STYLE_COLOR_PALETTE = 1,
  GHOSTTY_STYLE_COLOR_RGB = 2,
} GhosttyStyleColorTag;

/* The uint64_t member makes the union at least 8 bytes and gives it a 64-bit value's alignment, so
   its layout does not shrink to the largest real member, the three-byte rgb. */
typedef union GhosttyStyleColorValue {
  uint8_t palette;
  GhosttyColorRgb rgb;
  uint64_t _padding;
} GhosttyStyleColorValue;

/* A tagged color: tag carries a GhosttyStyleColorTag in a fixed-width int32_t, with the value
   union beside it. On ABIs where uint64_t is 8-aligned, value starts at offset 8, after 4 bytes of
   padding. */
typedef struct GhosttyStyleColor {
  int32_t tag;
  GhosttyStyleColorValue value;
} GhosttyStyleColor;

/* These values are stored in GhosttyStyle.underline, which is an int32_t rather than this enum so
   that the record keeps a fixed width. */
typedef enum {
  GHOSTTY_SGR_UNDERLINE_NONE = 0,
  GHOSTTY_SGR_UNDERLINE_SINGLE = 1,
  GHOSTTY_SGR_UNDERLINE_DOUBLE = 2,
  GHOSTTY_SGR_UNDERLINE_CURLY = 3,
  GHOSTTY_SGR_UNDERLINE_DOTTED = 4,
  GHOSTTY_SGR_UNDERLINE_DASHED = 5,
} GhosttySgrUnderline;

/* The eight attributes are one bool each. The three colors are full tagged records embedded by
   value, so a style carries its colors inline rather than pointing to them. */
typedef struct GhosttyStyle {
  size_t size;
  GhosttyStyleColor fg_color;
  GhosttyStyleColor bg_color;
  GhosttyStyleColor underline_color;
  bool bold;
  bool italic;
  bool faint;
  bool blink;
  bool inverse;
  bool invisible;
  bool strikethrough;
  bool overline;
  int32_t underline;
} GhosttyStyle;

/* Held in GhosttyRenderStateCursor.visual_style as an int32_t. */
typedef enum {
  GHOSTTY_CURSOR_BAR = 0,
  GHOSTTY_CURSOR_BLOCK = 1,
  GHOSTTY_CURSOR_UNDERLINE = 2,
  GHOSTTY_CURSOR_BLOCK_HOLLOW = 3,
} GhosttyRenderStateCursorVisualStyle;

/* viewport_has_value pairs with viewport_x and viewport_y, which are 16-bit like the column and
   row counts that ghostty_terminal_new takes. */
typedef struct GhosttyRenderStateCursor {
  size_t size;
  bool viewport_has_value;
  uint16_t viewport_x;
  uint16_t viewport_y;
  bool wide_tail;
  bool visible;
  bool blinking;
  bool password_input;
  int32_t visual_style;
} GhosttyRenderStateCursor;

/* cursor_has_value pairs with cursor. palette holds all 256 indexed colors inline, so this record
   is large, and a caller that asks for it provides the whole block of storage. */
typedef struct GhosttyRenderStateColors {
  size_t size;
  GhosttyColorRgb background;
  GhosttyColorRgb foreground;
  GhosttyColorRgb cursor;
  bool cursor_has_value;
  GhosttyColorRgb palette[256];
} GhosttyRenderStateColors;

/* Column bounds within one row, 16-bit like every column count in this interface. */
typedef struct GhosttyRenderStateRowSelection {
  size_t size;
  uint16_t start_x;
  uint16_t end_x;
} GhosttyRenderStateRowSelection;

/* ptr points at len packed 64-bit cells; len counts cells, not bytes. */
typedef struct GhosttyCellsView {
  const GhosttyCell* ptr;
  size_t len;
} GhosttyCellsView;

/* The length travels with the pointer, so a string ends at ptr + len instead of at a terminating
   byte. */
typedef struct GhosttyString {
  const uint8_t* ptr;
  size_t len;
} GhosttyString;

/* Three 64-bit counts, so the scrollback measured here is not bounded by the 16-bit row count of
   the visible grid. */
typedef struct GhosttyTerminalScrollbar {
  uint64_t total;
  uint64_t offset;
  uint64_t len;
} GhosttyTerminalScrollbar;

typedef enum {
  GHOSTTY_SCROLL_VIEWPORT_TOP = 0,
  GHOSTTY_SCROLL_VIEWPORT_BOTTOM = 1,
  GHOSTTY_SCROLL_VIEWPORT_DELTA = 2,
  GHOSTTY_SCROLL_VIEWPORT_ROW = 3,
} GhosttyTerminalScrollViewportTag;

/* Two uint64_t members fix the union at 16 bytes, whatever delta (a signed, pointer-sized step) or
   row would need on their own. */
typedef union GhosttyTerminalScrollViewportValue {
  intptr_t delta;
  size_t row;
  uint64_t _padding[2];
} GhosttyTerminalScrollViewportValue;

/* tag carries a GhosttyTerminalScrollViewportTag as an int32_t. The whole record is passed by
   value to ghostty_terminal_scroll_viewport. */
typedef struct GhosttyTerminalScrollViewport {
  int32_t tag;
  GhosttyTerminalScrollViewportValue value;
} GhosttyTerminalScrollViewport;

/* mode uses the GHOSTTY_MODE_ANSI bit defined below. ANSI mode 4 is stored as 0x8004 = 32772,
   while DEC private mode 4 is stored as plain 4. */
typedef struct GhosttyTerminalModeConfig {
  uint16_t mode;
  bool value;
} GhosttyTerminalModeConfig;

/* x is a column and y a row, both 16-bit. GhosttySelection embeds two of these as its ends. */
typedef struct GhosttyGridRef {
  size_t size;
  void* node;
  uint16_t x;
  uint16_t y;
} GhosttyGridRef;

typedef enum {
  GHOSTTY_POINT_ACTIVE = 0,
  GHOSTTY_POINT_VIEWPORT = 1,
  GHOSTTY_POINT_SCREEN = 2,
  GHOSTTY_POINT_HISTORY = 3,
} GhosttyPointTag;

/* x stays 16-bit like a column count, while y is 32-bit, so a row index can go past the 65535 that
   bounds x. */
typedef struct GhosttyPointCoordinate {
  uint16_t x;
  uint32_t y;
} GhosttyPointCoordinate;

/* The two uint64_t members make the union 16 bytes regardless of the 6 or 8 bytes that coordinate
   needs. */
typedef union GhosttyPointValue {
  GhosttyPointCoordinate coordinate;
  uint64_t _padding[2];
} GhosttyPointValue;

/* tag carries a GhosttyPointTag as an int32_t; ghostty_terminal_grid_ref takes the whole point by
   value. */
typedef struct GhosttyPoint {
  int32_t tag;
  GhosttyPointValue value;
} GhosttyPoint;

/* Both ends are embedded grid references. The record is written by ghostty_terminal_select_all and
   ghostty_selection_gesture_event, and read through the options of the formatting calls. */
typedef struct GhosttySelection {
  size_t size;
  GhosttyGridRef start;
  GhosttyGridRef end;
  bool rectangle;
} GhosttySelection;

typedef enum {
  GHOSTTY_FORMAT_PLAIN = 0,
  GHOSTTY_FORMAT_VT = 1,
} GhosttyFormatterFormat;

/* Passed by value to ghostty_terminal_selection_format_alloc. selection is a pointer, so the
   GhosttySelection it names must stay valid for the length of that call. */
typedef struct GhosttyTerminalSelectionFormatOptions {
  size_t size;
  int32_t emit;
  bool unwrap;
  bool trim;
  const GhosttySelection* selection;
} GhosttyTerminalSelectionFormatOptions;

/* All eight sizes are unsigned 32-bit, so none can be negative. The record is the geometry that a
   mouse encoder is given. */
typedef struct GhosttyMouseEncoderSize {
  size_t size;
  uint32_t screen_width;
  uint32_t screen_height;
  uint32_t cell_width;
  uint32_t cell_height;
  uint32_t padding_top;
  uint32_t padding_bottom;
  uint32_t padding_right;
  uint32_t padding_left;
} GhosttyMouseEncoderSize;

/* Floating-point, so a position can fall between cells or pixels. */
typedef struct GhosttyMousePosition {
  float x;
  float y;
} GhosttyMousePosition;

/* Unsigned 32-bit values, unlike the 16-bit columns of the grid records. */
typedef struct GhosttySelectionGestureGeometry {
  uint32_t columns;
  uint32_t cell_width;
  uint32_t padding_left;
  uint32_t screen_height;
} GhosttySelectionGestureGeometry;

typedef struct GhosttySurfacePosition {
  double x;
  double y;
} GhosttySurfacePosition;

/* Filled in by a GhosttySizeQueryFn. rows and columns are 16-bit like the grid size of
   ghostty_terminal_new, and the cell sizes are 32-bit like those of ghostty_terminal_resize. */
typedef struct GhosttySizeReportSize {
  uint16_t rows;
  uint16_t columns;
  uint32_t cell_width;
  uint32_t cell_height;
} GhosttySizeReportSize;

/* Two length-carrying byte strings: the type name and the bytes of that type. */
typedef struct GhosttyClipboardContent {
  GhosttyString mime;
  GhosttyString data;
} GhosttyClipboardContent;

/* Values for GhosttyClipboardWriteReply.result, which is stored as an int32_t. */
typedef enum {
  GHOSTTY_CLIPBOARD_WRITE_OK = 0,
  GHOSTTY_CLIPBOARD_WRITE_FAILED = 1,
  GHOSTTY_CLIPBOARD_WRITE_UNSUPPORTED = 2,
} GhosttyClipboardWriteResult;

/* The answer passed to a GhosttyClipboardWrite's reply function. */
typedef struct GhosttyClipboardWriteReply {
  size_t size;
  int32_t result;
  bool remember;
} GhosttyClipboardWriteReply;

/* The typedef comes before the struct so that reply, a member of that same struct, can name the
   type it belongs to. */
typedef struct GhosttyClipboardWrite GhosttyClipboardWrite;
/* contents points at contents_len entries. ctx travels inside the request, so the reply function
   gets it back together with the request it answers. */
struct GhosttyClipboardWrite {
  size_t size;
  int32_t location;
  const GhosttyClipboardContent* contents;
  size_t contents_len;
  GhosttyString name;
  bool granted;
  void* ctx;
  void (*reply)(const GhosttyClipboardWrite*, const GhosttyClipboardWriteReply*);
};

/* Two arrays, each with its own count: contents for the data, and available for a list of type
   names. */
typedef struct GhosttyClipboardReadReply {
  size_t size;
  int32_t result;
  const GhosttyClipboardContent* contents;
  size_t contents_len;
  const GhosttyString* available;
  size_t available_len;
  bool remember;
} GhosttyClipboardReadReply;

/* Declared before its body for the same reason as GhosttyClipboardWrite, so that reply can take a
   pointer to this type. */
typedef struct GhosttyClipboardRead GhosttyClipboardRead;
/* mimes points at mimes_len requested type names. The answer goes to reply as a
   GhosttyClipboardReadReply, with ctx carried in the request. */
struct GhosttyClipboardRead {
  size_t size;
  int32_t location;
  const GhosttyString* mimes;
  size_t mimes_len;
  bool list;
  GhosttyString name;
  bool granted;
  bool can_remember;
  void* ctx;
  void (*reply)(const GhosttyClipboardRead*, const GhosttyClipboardReadReply*);
};

/* Reads a MIME type's data: (userdata, mime, mime length, buffer, capacity),
 * answering the bytes written; 0 ends the data. */
typedef struct GhosttyMimeReader {
  size_t (*read)(void*, const uint8_t*, size_t, uint8_t*, size_t);
  void* userdata;
} GhosttyMimeReader;

/* Read through a pointer by ghostty_terminal_paste. The pasted bytes are not in the record; they
   come from reader's read calls, which end when read answers 0. */
typedef struct GhosttyPaste {
  size_t size;
  int32_t location;
  int32_t source;
  const GhosttyString* mimes;
  size_t mimes_len;
  GhosttyMimeReader reader;
  bool allow_unsafe;
} GhosttyPaste;

typedef struct GhosttyTerminalDesktopNotification {
  size_t size;
  GhosttyString title;
  GhosttyString body;
} GhosttyTerminalDesktopNotification;

/* progress is an int8_t, so it can hold -128 through 127. state is a fixed-width int32_t. */
typedef struct GhosttyTerminalProgressReport {
  size_t size;
  int32_t state;
  int8_t progress;
} GhosttyTerminalProgressReport;

/* features is a fixed array of 67 entries, and num_features says how many of them are in use, so
   the count has to stay at or below 67. */
typedef struct GhosttyDeviceAttributesPrimary {
  uint16_t conformance_level;
  uint16_t features[67];
  size_t num_features;
} GhosttyDeviceAttributesPrimary;

typedef struct GhosttyDeviceAttributesSecondary {
  uint16_t device_type;
  uint16_t firmware_version;
  uint16_t rom_cartridge;
} GhosttyDeviceAttributesSecondary;

typedef struct GhosttyDeviceAttributesTertiary {
  uint32_t unit_id;
} GhosttyDeviceAttributesTertiary;

/* The three parts are embedded by value, so a GhosttyDeviceAttributesFn fills one contiguous
   record. */
typedef struct GhosttyDeviceAttributes {
  GhosttyDeviceAttributesPrimary primary;
  GhosttyDeviceAttributesSecondary secondary;
  GhosttyDeviceAttributesTertiary tertiary;
} GhosttyDeviceAttributes;

/* A 128-bit identifier held as two 64-bit words. */
typedef struct GhosttyRenderStateRowId {
  uint64_t bits[2];
} GhosttyRenderStateRowId;

typedef struct GhosttyFormatterScreenExtra {
  size_t size;
  bool cursor;
  bool style;
  bool hyperlink;
  bool protection;
  bool kitty_keyboard;
  bool charsets;
} GhosttyFormatterScreenExtra;

/* screen is embedded by value, so every flag added to the screen extras also changes the size and
   offsets of this record. */
typedef struct GhosttyFormatterTerminalExtra {
  size_t size;
  bool palette;
  bool modes;
  bool scrolling_region;
  bool tabstops;
  bool pwd;
  bool keyboard;
  GhosttyFormatterScreenExtra screen;
} GhosttyFormatterTerminalExtra;

/* Passed by value to ghostty_formatter_terminal_new. selection is a pointer that the call reads,
   and it must stay valid for that call. */
typedef struct GhosttyFormatterTerminalOptions {
  size_t size;
  int32_t emit;
  bool unwrap;
  bool trim;
  GhosttyFormatterTerminalExtra extra;
  const GhosttySelection* selection;
} GhosttyFormatterTerminalOptions;

/* Enumerations. */
typedef enum {
  /* Key actions start with release = 0, while mouse actions start with press = 0, so the two
     numberings cannot stand in for each other. */
  GHOSTTY_KEY_ACTION_RELEASE = 0,
  GHOSTTY_KEY_ACTION_PRESS = 1,
  GHOSTTY_KEY_ACTION_REPEAT = 2,
} GhosttyKeyAction;

typedef enum {
  GHOSTTY_MOUSE_ACTION_PRESS = 0,
  GHOSTTY_MOUSE_ACTION_RELEASE = 1,
  GHOSTTY_MOUSE_ACTION_MOTION = 2,
} GhosttyMouseAction;

typedef enum {
  /* 0 means no known button; the others are numbered 1 to 11 in the order of their names. */
  GHOSTTY_MOUSE_BUTTON_UNKNOWN = 0,
  GHOSTTY_MOUSE_BUTTON_LEFT = 1,
  GHOSTTY_MOUSE_BUTTON_RIGHT = 2,
  GHOSTTY_MOUSE_BUTTON_MIDDLE = 3,
  GHOSTTY_MOUSE_BUTTON_FOUR = 4,
  GHOSTTY_MOUSE_BUTTON_FIVE = 5,
  GHOSTTY_MOUSE_BUTTON_SIX = 6,
  GHOSTTY_MOUSE_BUTTON_SEVEN = 7,
  GHOSTTY_MOUSE_BUTTON_EIGHT = 8,
  GHOSTTY_MOUSE_BUTTON_NINE = 9,
  GHOSTTY_MOUSE_BUTTON_TEN = 10,
  GHOSTTY_MOUSE_BUTTON_ELEVEN = 11,
} GhosttyMouseButton;

typedef enum {
  /* Three levels in rising order: nothing changed, some rows changed, everything changed. */
  GHOSTTY_DIRTY_FALSE = 0,
  GHOSTTY_DIRTY_PARTIAL = 1,
  GHOSTTY_DIRTY_FULL = 2,
} GhosttyRenderStateDirty;

typedef enum {
  /* The width class of a cell: narrow, wide, or one of the two spacer kinds. */
  GHOSTTY_CELL_WIDE_NARROW = 0,
  GHOSTTY_CELL_WIDE_WIDE = 1,
  GHOSTTY_CELL_WIDE_SPACER_TAIL = 2,
  GHOSTTY_CELL_WIDE_SPACER_HEAD = 3,
} GhosttyCellWide;

typedef enum {
  /* The kinds of content a cell can hold. */
  GHOSTTY_CELL_CONTENT_CODEPOINT = 0,
  GHOSTTY_CELL_CONTENT_CODEPOINT_GRAPHEME = 1,
  GHOSTTY_CELL_CONTENT_BG_COLOR_PALETTE = 2,
  GHOSTTY_CELL_CONTENT_BG_COLOR_RGB = 3,
} GhosttyCellContentTag;

typedef enum {
  /* Passed as `kind` to ghostty_selection_gesture_event_new. */
  GHOSTTY_SELECTION_GESTURE_PRESS = 0,
  GHOSTTY_SELECTION_GESTURE_RELEASE = 1,
  GHOSTTY_SELECTION_GESTURE_DRAG = 2,
  GHOSTTY_SELECTION_GESTURE_TICK = 3,
} GhosttySelectionGestureEventType;

/* Mods. */
enum {
  /* Bit flags that combine with OR: shift with ctrl is 1 | 2 = 3. They are passed as uint16_t to
     the key and mouse event setters. */
  GHOSTTY_MODS_SHIFT = 1,
  GHOSTTY_MODS_CTRL = 2,
  GHOSTTY_MODS_ALT = 4,
  GHOSTTY_MODS_SUPER = 8,
};

/* Key numbers, in the order of the W3C UI Events code values. */
#define GHOSTTY_KEY_LIST(GHOSTTY_X_)                                                                       \
  GHOSTTY_X_(UNIDENTIFIED) GHOSTTY_X_(BACKQUOTE) GHOSTTY_X_(BACKSLASH) GHOSTTY_X_(BRACKET_LEFT) GHOSTTY_X_(BRACKET_RIGHT) GHOSTTY_X_(COMMA) GHOSTTY_X_(DIGIT_0)   \
  GHOSTTY_X_(DIGIT_1) GHOSTTY_X_(DIGIT_2) GHOSTTY_X_(DIGIT_3) GHOSTTY_X_(DIGIT_4) GHOSTTY_X_(DIGIT_5) GHOSTTY_X_(DIGIT_6) GHOSTTY_X_(DIGIT_7) GHOSTTY_X_(DIGIT_8)          \
  GHOSTTY_X_(DIGIT_9) GHOSTTY_X_(EQUAL) GHOSTTY_X_(INTL_BACKSLASH) GHOSTTY_X_(INTL_RO) GHOSTTY_X_(INTL_YEN) GHOSTTY_X_(A) GHOSTTY_X_(B) GHOSTTY_X_(C) GHOSTTY_X_(D) GHOSTTY_X_(E) GHOSTTY_X_(F) GHOSTTY_X_(G)  \
  GHOSTTY_X_(H) GHOSTTY_X_(I) GHOSTTY_X_(J) GHOSTTY_X_(K) GHOSTTY_X_(L) GHOSTTY_X_(M) GHOSTTY_X_(N) GHOSTTY_X_(O) GHOSTTY_X_(P) GHOSTTY_X_(Q) GHOSTTY_X_(R) GHOSTTY_X_(S) GHOSTTY_X_(T) GHOSTTY_X_(U) GHOSTTY_X_(V) GHOSTTY_X_(W) GHOSTTY_X_(X) GHOSTTY_X_(Y) GHOSTTY_X_(Z)   \
  GHOSTTY_X_(MINUS) GHOSTTY_X_(PERIOD) GHOSTTY_X_(QUOTE) GHOSTTY_X_(SEMICOLON) GHOSTTY_X_(SLASH) GHOSTTY_X_(ALT_LEFT) GHOSTTY_X_(ALT_RIGHT) GHOSTTY_X_(BACKSPACE)          \
  GHOSTTY_X_(CAPS_LOCK) GHOSTTY_X_(CONTEXT_MENU) GHOSTTY_X_(CONTROL_LEFT) GHOSTTY_X_(CONTROL_RIGHT) GHOSTTY_X_(ENTER) GHOSTTY_X_(META_LEFT)              \
  GHOSTTY_X_(META_RIGHT) GHOSTTY_X_(SHIFT_LEFT) GHOSTTY_X_(SHIFT_RIGHT) GHOSTTY_X_(SPACE) GHOSTTY_X_(TAB) GHOSTTY_X_(CONVERT) GHOSTTY_X_(KANA_MODE)               \
  GHOSTTY_X_(NON_CONVERT) GHOSTTY_X_(DELETE) GHOSTTY_X_(END) GHOSTTY_X_(HELP) GHOSTTY_X_(HOME) GHOSTTY_X_(INSERT) GHOSTTY_X_(PAGE_DOWN) GHOSTTY_X_(PAGE_UP)                \
  GHOSTTY_X_(ARROW_DOWN) GHOSTTY_X_(ARROW_LEFT) GHOSTTY_X_(ARROW_RIGHT) GHOSTTY_X_(ARROW_UP) GHOSTTY_X_(NUM_LOCK) GHOSTTY_X_(NUMPAD_0) GHOSTTY_X_(NUMPAD_1)       \
  GHOSTTY_X_(NUMPAD_2) GHOSTTY_X_(NUMPAD_3) GHOSTTY_X_(NUMPAD_4) GHOSTTY_X_(NUMPAD_5) GHOSTTY_X_(NUMPAD_6) GHOSTTY_X_(NUMPAD_7) GHOSTTY_X_(NUMPAD_8) GHOSTTY_X_(NUMPAD_9)  \
  GHOSTTY_X_(NUMPAD_ADD) GHOSTTY_X_(NUMPAD_BACKSPACE) GHOSTTY_X_(NUMPAD_CLEAR) GHOSTTY_X_(NUMPAD_CLEAR_ENTRY) GHOSTTY_X_(NUMPAD_COMMA)          \
  GHOSTTY_X_(NUMPAD_DECIMAL) GHOSTTY_X_(NUMPAD_DIVIDE) GHOSTTY_X_(NUMPAD_ENTER) GHOSTTY_X_(NUMPAD_EQUAL) GHOSTTY_X_(NUMPAD_MEMORY_ADD)          \
  GHOSTTY_X_(NUMPAD_MEMORY_CLEAR) GHOSTTY_X_(NUMPAD_MEMORY_RECALL) GHOSTTY_X_(NUMPAD_MEMORY_STORE)                            \
  GHOSTTY_X_(NUMPAD_MEMORY_SUBTRACT) GHOSTTY_X_(NUMPAD_MULTIPLY) GHOSTTY_X_(NUMPAD_PAREN_LEFT) GHOSTTY_X_(NUMPAD_PAREN_RIGHT)          \
  GHOSTTY_X_(NUMPAD_SUBTRACT) GHOSTTY_X_(NUMPAD_SEPARATOR) GHOSTTY_X_(NUMPAD_UP) GHOSTTY_X_(NUMPAD_DOWN) GHOSTTY_X_(NUMPAD_RIGHT)               \
  GHOSTTY_X_(NUMPAD_LEFT) GHOSTTY_X_(NUMPAD_BEGIN) GHOSTTY_X_(NUMPAD_HOME) GHOSTTY_X_(NUMPAD_END) GHOSTTY_X_(NUMPAD_INSERT) GHOSTTY_X_(NUMPAD_DELETE)    \
  GHOSTTY_X_(NUMPAD_PAGE_UP) GHOSTTY_X_(NUMPAD_PAGE_DOWN) GHOSTTY_X_(ESCAPE) GHOSTTY_X_(F1) GHOSTTY_X_(F2) GHOSTTY_X_(F3) GHOSTTY_X_(F4) GHOSTTY_X_(F5) GHOSTTY_X_(F6) GHOSTTY_X_(F7) GHOSTTY_X_(F8)  \
  GHOSTTY_X_(F9) GHOSTTY_X_(F10) GHOSTTY_X_(F11) GHOSTTY_X_(F12) GHOSTTY_X_(F13) GHOSTTY_X_(F14) GHOSTTY_X_(F15) GHOSTTY_X_(F16) GHOSTTY_X_(F17) GHOSTTY_X_(F18) GHOSTTY_X_(F19) GHOSTTY_X_(F20) GHOSTTY_X_(F21)        \
  GHOSTTY_X_(F22) GHOSTTY_X_(F23) GHOSTTY_X_(F24) GHOSTTY_X_(F25) GHOSTTY_X_(FN) GHOSTTY_X_(FN_LOCK) GHOSTTY_X_(PRINT_SCREEN) GHOSTTY_X_(SCROLL_LOCK) GHOSTTY_X_(PAUSE)             \
  GHOSTTY_X_(BROWSER_BACK) GHOSTTY_X_(BROWSER_FAVORITES) GHOSTTY_X_(BROWSER_FORWARD) GHOSTTY_X_(BROWSER_HOME) GHOSTTY_X_(BROWSER_REFRESH)       \
  GHOSTTY_X_(BROWSER_SEARCH) GHOSTTY_X_(BROWSER_STOP) GHOSTTY_X_(EJECT) GHOSTTY_X_(LAUNCH_APP_1) GHOSTTY_X_(LAUNCH_APP_2) GHOSTTY_X_(LAUNCH_MAIL)        \
  GHOSTTY_X_(MEDIA_PLAY_PAUSE) GHOSTTY_X_(MEDIA_SELECT) GHOSTTY_X_(MEDIA_STOP) GHOSTTY_X_(MEDIA_TRACK_NEXT) GHOSTTY_X_(MEDIA_TRACK_PREVIOUS)    \
  GHOSTTY_X_(POWER) GHOSTTY_X_(SLEEP) GHOSTTY_X_(AUDIO_VOLUME_DOWN) GHOSTTY_X_(AUDIO_VOLUME_MUTE) GHOSTTY_X_(AUDIO_VOLUME_UP) GHOSTTY_X_(WAKE_UP)        \
  GHOSTTY_X_(COPY) GHOSTTY_X_(CUT) GHOSTTY_X_(PASTE)

/* Each list entry expands to GHOSTTY_KEY_ plus its name and a trailing comma. The enum therefore
   counts from 0 in list order: UNIDENTIFIED is 0, DIGIT_0 is 6, A is 20. */
#define GHOSTTY_KEY_ENUM_(name) GHOSTTY_KEY_##name,
/* GHOSTTY_KEY_COUNT_ ends up equal to the number of keys. Inserting a name anywhere but the end
   renumbers every later key and changes the values that cross the boundary. */
typedef enum { GHOSTTY_KEY_LIST(GHOSTTY_KEY_ENUM_) GHOSTTY_KEY_COUNT_ } GhosttyKey;
#undef GHOSTTY_KEY_ENUM_

/* Terminal set-options. */
enum {
  /* Option numbers are fixed and sparse. Each entry states its own value and the gaps have no name
     here, so a new option needs an explicit number, not its position. */
  GHOSTTY_OPT_USERDATA = 0,
  GHOSTTY_OPT_WRITE_PTY = 1,
  GHOSTTY_OPT_BELL = 2,
  GHOSTTY_OPT_TITLE_CHANGED = 5,
  GHOSTTY_OPT_SIZE_QUERY = 6,
  GHOSTTY_OPT_COLOR_SCHEME_QUERY = 7,
  GHOSTTY_OPT_DEVICE_ATTRIBUTES = 8,
  GHOSTTY_OPT_FOREGROUND = 11,
  GHOSTTY_OPT_BACKGROUND = 12,
  GHOSTTY_OPT_CURSOR_COLOR = 13,
  GHOSTTY_OPT_PALETTE = 14,
  GHOSTTY_OPT_RESERVED_15 = 15,
  GHOSTTY_OPT_SELECTION = 21,
  GHOSTTY_OPT_DEFAULT_CURSOR_STYLE = 22,
  GHOSTTY_OPT_DEFAULT_CURSOR_BLINK = 23,
  GHOSTTY_OPT_PWD_CHANGED = 25,
  GHOSTTY_OPT_CLIPBOARD_WRITE = 26,
  GHOSTTY_OPT_SCROLLBACK_BYTES = 27,
  GHOSTTY_OPT_NOTIFICATION = 29,
  GHOSTTY_OPT_PROGRESS = 30,
  GHOSTTY_OPT_MODE_DEFAULT = 33,
  GHOSTTY_OPT_MODE = 34,
  GHOSTTY_OPT_TERMINFO_NAME = 37,
  GHOSTTY_OPT_CLIPBOARD_READ = 38,
  GHOSTTY_OPT_RESIZE_PULL_BACK = 40,
  GHOSTTY_OPT_RENDER_HOLD = 41,
};

/* Terminal get-data. */
enum {
  /* Numbers for ghostty_terminal_get. Because out is untyped, the caller must supply storage of
     whatever type the chosen entry writes. */
  GHOSTTY_DATA_COLUMNS = 1,
  GHOSTTY_DATA_ROWS = 2,
  GHOSTTY_DATA_CURSOR_X = 3,
  GHOSTTY_DATA_CURSOR_Y = 4,
  GHOSTTY_DATA_ACTIVE_SCREEN = 6,
  GHOSTTY_DATA_KITTY_KEYBOARD_FLAGS = 8,
  GHOSTTY_DATA_SCROLLBAR = 9,
  GHOSTTY_DATA_MOUSE_TRACKING = 11,
  GHOSTTY_DATA_TITLE = 12,
  GHOSTTY_DATA_PWD = 13,
  GHOSTTY_DATA_SCROLLBACK_ROWS = 15,
  GHOSTTY_DATA_AT_BOTTOM = 32,
  GHOSTTY_DATA_MODE = 37,
  GHOSTTY_DATA_MOUSE_SHAPE = 41,
  GHOSTTY_DATA_MODIFY_OTHER_KEYS = 42,
};

/* ANSI modes carry this bit in a mode record; DEC private modes are plain. */
#define GHOSTTY_MODE_ANSI 0x8000u

/* Render state queries, row queries, cell queries and row fields. */
enum {
  /* Numbers for ghostty_render_state_get. The row and cell queries below reuse 1, 2, 3 and more,
     so a number only has meaning together with the getter it is passed to. */
  GHOSTTY_RS_COLUMNS = 1,
  GHOSTTY_RS_ROWS = 2,
  GHOSTTY_RS_DIRTY = 3,
  GHOSTTY_RS_ROW_ITERATOR = 4,
  GHOSTTY_RS_CURSOR = 18,
  GHOSTTY_RS_COLORS = 19,
};
/* Numbers for ghostty_render_state_row_get, which reads the row the iterator currently points at. */
enum {
  GHOSTTY_ROW_DIRTY = 1,
  GHOSTTY_ROW_RAW = 2,
  GHOSTTY_ROW_CELLS = 3,
  GHOSTTY_ROW_SELECTION = 4,
  GHOSTTY_ROW_CELLS_VIEW = 5,
  GHOSTTY_ROW_ID = 7,
};
/* Numbers for ghostty_render_state_row_cells_get, which reads the cell chosen by
   ghostty_render_state_row_cells_select. */
enum {
  GHOSTTY_CELL_RAW = 1,
  GHOSTTY_CELL_STYLE = 2,
  GHOSTTY_CELL_GRAPHEME_LEN = 3,
  GHOSTTY_CELL_GRAPHEMES = 4,
};
/* The fields that ghostty_row_get reads from a packed GhosttyRow. The row type's comment puts
   wrapped at bit 0 and the continuation at bit 1. */
enum {
  GHOSTTY_ROW_FIELD_WRAP = 1,
  GHOSTTY_ROW_FIELD_WRAP_CONTINUATION = 2,
};

/* Key encoder options. */
enum {
  /* Numbers for ghostty_key_encoder_setopt, running from 0 to 6 without gaps. */
  GHOSTTY_KEY_OPT_CURSOR_KEY_APPLICATION = 0,
  GHOSTTY_KEY_OPT_KEYPAD_KEY_APPLICATION = 1,
  GHOSTTY_KEY_OPT_IGNORE_KEYPAD_WITH_NUMLOCK = 2,
  GHOSTTY_KEY_OPT_ALT_ESC_PREFIX = 3,
  GHOSTTY_KEY_OPT_MODIFY_OTHER_KEYS_2 = 4,
  GHOSTTY_KEY_OPT_KITTY_FLAGS = 5,
  GHOSTTY_KEY_OPT_OPTION_AS_ALT = 6,
};

/* Mouse encoder options. */
enum {
  /* Numbers for ghostty_mouse_encoder_setopt. */
  GHOSTTY_MOUSE_OPT_EVENT = 0,
  GHOSTTY_MOUSE_OPT_FORMAT = 1,
  GHOSTTY_MOUSE_OPT_SIZE = 2,
  GHOSTTY_MOUSE_OPT_ANY_BUTTON_PRESSED = 3,
  GHOSTTY_MOUSE_OPT_TRACK_LAST_CELL = 4,
};
/* Mouse tracking events and formats. */
enum {
  /* Mouse tracking event kinds, with 0 meaning none. */
  GHOSTTY_MOUSE_EVENT_NONE = 0,
  GHOSTTY_MOUSE_EVENT_X10 = 1,
  GHOSTTY_MOUSE_EVENT_NORMAL = 2,
  GHOSTTY_MOUSE_EVENT_BUTTON = 3,
  GHOSTTY_MOUSE_EVENT_ANY = 4,
};
enum {
  /* Mouse report formats, numbered from 0 without gaps. */
  GHOSTTY_MOUSE_FORMAT_X10 = 0,
  GHOSTTY_MOUSE_FORMAT_UTF8 = 1,
  GHOSTTY_MOUSE_FORMAT_SGR = 2,
  GHOSTTY_MOUSE_FORMAT_URXVT = 3,
  GHOSTTY_MOUSE_FORMAT_SGR_PIXELS = 4,
};

/* Selection gesture event fields and queries. */
enum {
  /* Fields for ghostty_selection_gesture_event_set. 5 and 6 have no name here. */
  GHOSTTY_GESTURE_FIELD_REF = 0,
  GHOSTTY_GESTURE_FIELD_POSITION = 1,
  GHOSTTY_GESTURE_FIELD_REPEAT_DISTANCE = 2,
  GHOSTTY_GESTURE_FIELD_TIME = 3,
  GHOSTTY_GESTURE_FIELD_REPEAT_INTERVAL = 4,
  GHOSTTY_GESTURE_FIELD_RECTANGLE = 7,
  GHOSTTY_GESTURE_FIELD_GEOMETRY = 8,
  GHOSTTY_GESTURE_FIELD_POINT = 9,
};
enum {
  /* Queries for ghostty_selection_gesture_get, which answers through its untyped out pointer. */
  GHOSTTY_GESTURE_DRAGGED = 1,
  GHOSTTY_GESTURE_AUTOSCROLL = 2,
};

/* Focus events. */
enum {
  /* Values for the event argument of ghostty_focus_encode. */
  GHOSTTY_FOCUS_GAINED = 0,
  GHOSTTY_FOCUS_LOST = 1,
};

/* Callbacks; each receives the terminal and the user-data value first. */
typedef void (*GhosttyWritePtyFn)(GhosttyTerminal, void*, const uint8_t*, size_t);
/* Event callbacks return nothing. The query callbacks below return a bool and answer through their
   last pointer. */
typedef void (*GhosttyEventFn)(GhosttyTerminal, void*);
typedef void (*GhosttyRenderHoldFn)(GhosttyTerminal, void*, bool);
typedef void (*GhosttyClipboardWriteFn)(GhosttyTerminal, void*, const GhosttyClipboardWrite*);
typedef void (*GhosttyClipboardReadFn)(GhosttyTerminal, void*, const GhosttyClipboardRead*);
/* The callee fills the given GhosttySizeReportSize in place; the bool is its answer to the query. */
typedef bool (*GhosttySizeQueryFn)(GhosttyTerminal, void*, GhosttySizeReportSize*);
typedef bool (*GhosttyColorSchemeQueryFn)(GhosttyTerminal, void*, int32_t*);
typedef bool (*GhosttyDeviceAttributesFn)(GhosttyTerminal, void*, GhosttyDeviceAttributes*);
typedef void (*GhosttyNotificationFn)(GhosttyTerminal, void*, const GhosttyTerminalDesktopNotification*);
typedef void (*GhosttyProgressFn)(GhosttyTerminal, void*, const GhosttyTerminalProgressReport*);

/* Terminal. */
GHOSTTY_API GhosttyResult ghostty_terminal_new(const GhosttyAllocator*, GhosttyTerminal*, uint16_t cols, uint16_t rows);
/* Frees the terminal handle; it takes no allocator, unlike the creating call. */
GHOSTTY_API void ghostty_terminal_free(GhosttyTerminal);
GHOSTTY_API void ghostty_terminal_reset(GhosttyTerminal);
/* The grid is 16-bit per side, so 65535 columns or rows is the most one call can ask for. */
GHOSTTY_API GhosttyResult ghostty_terminal_resize(GhosttyTerminal, uint16_t cols, uint16_t rows, uint32_t cell_width, uint32_t cell_height);
/* value is untyped, so the pointed-to type depends on option, and the caller must pass a pointer
   to the type that option reads. */
GHOSTTY_API GhosttyResult ghostty_terminal_set(GhosttyTerminal, int32_t option, const void* value);
GHOSTTY_API GhosttyResult ghostty_terminal_get(GhosttyTerminal, int32_t data, void* out);
/* Returns no result, so this call has no way to report a failure while the bytes are processed. */
GHOSTTY_API void ghostty_terminal_vt_write(GhosttyTerminal, const uint8_t*, size_t);
GHOSTTY_API GhosttyResult ghostty_terminal_compress(GhosttyTerminal, int32_t, int32_t* status);
GHOSTTY_API GhosttyResult ghostty_terminal_compression_activity(GhosttyTerminal, uint64_t* out);
GHOSTTY_API void ghostty_terminal_scroll_viewport(GhosttyTerminal, GhosttyTerminalScrollViewport);
/* Turns a point, passed by value, into a grid reference written through out. */
GHOSTTY_API GhosttyResult ghostty_terminal_grid_ref(GhosttyTerminal, GhosttyPoint, GhosttyGridRef* out);
GHOSTTY_API GhosttyResult ghostty_terminal_select_all(GhosttyTerminal, GhosttySelection* out);
/* The output buffer comes back through out and out_len. It is memory the library allocated, which
   ghostty_free takes back together with its length. */
GHOSTTY_API GhosttyResult ghostty_terminal_selection_format_alloc(GhosttyTerminal, const GhosttyAllocator*, GhosttyTerminalSelectionFormatOptions, uint8_t** out, size_t* out_len);
GHOSTTY_API GhosttyResult ghostty_terminal_paste(GhosttyTerminal, const GhosttyPaste*, bool* handled);

/* Render state. */
GHOSTTY_API GhosttyResult ghostty_render_state_new(const GhosttyAllocator*, GhosttyRenderState*);
GHOSTTY_API void ghostty_render_state_free(GhosttyRenderState);
/* begin_update takes the terminal to read from, and end_update closes that update; the getters in
   between read the updated state. */
GHOSTTY_API GhosttyResult ghostty_render_state_begin_update(GhosttyRenderState, GhosttyTerminal);
GHOSTTY_API GhosttyResult ghostty_render_state_end_update(GhosttyRenderState);
GHOSTTY_API GhosttyResult ghostty_render_state_clean(GhosttyRenderState);
GHOSTTY_API GhosttyResult ghostty_render_state_get(GhosttyRenderState, int32_t query, void* out);
GHOSTTY_API GhosttyResult ghostty_render_state_row_iterator_new(const GhosttyAllocator*, GhosttyRenderStateRowIterator*);
GHOSTTY_API void ghostty_render_state_row_iterator_free(GhosttyRenderStateRowIterator);
/* Returns whether the iterator moved to another row, so a loop runs while it answers true. */
GHOSTTY_API bool ghostty_render_state_row_iterator_next(GhosttyRenderStateRowIterator);
GHOSTTY_API GhosttyResult ghostty_render_state_row_get(GhosttyRenderStateRowIterator, int32_t query, void* out);
GHOSTTY_API GhosttyResult ghostty_render_state_row_cells_new(const GhosttyAllocator*, GhosttyRenderStateRowCells*);
GHOSTTY_API void ghostty_render_state_row_cells_free(GhosttyRenderStateRowCells);
/* Picks column x; ghostty_render_state_row_cells_get then reads that cell. */
GHOSTTY_API GhosttyResult ghostty_render_state_row_cells_select(GhosttyRenderStateRowCells, uint16_t x);
GHOSTTY_API GhosttyResult ghostty_render_state_row_cells_get(GhosttyRenderStateRowCells, int32_t query, void* out);
GHOSTTY_API GhosttyResult ghostty_row_get(GhosttyRow, int32_t field, void* out);

/* Keys. */
GHOSTTY_API GhosttyResult ghostty_key_encoder_new(const GhosttyAllocator*, GhosttyKeyEncoder*);
GHOSTTY_API void ghostty_key_encoder_free(GhosttyKeyEncoder);
/* value is untyped, so its pointed-to type follows the option number. */
GHOSTTY_API GhosttyResult ghostty_key_encoder_setopt(GhosttyKeyEncoder, int32_t option, const void* value);
GHOSTTY_API GhosttyResult ghostty_key_encoder_setopt_from_terminal(GhosttyKeyEncoder, GhosttyTerminal);
/* Writes at most cap bytes into buf and reports the encoded length through out_len. */
GHOSTTY_API GhosttyResult ghostty_key_encoder_encode(GhosttyKeyEncoder, GhosttyKeyEvent, uint8_t* buf, size_t cap, size_t* out_len);
GHOSTTY_API GhosttyResult ghostty_key_event_new(const GhosttyAllocator*, GhosttyKeyEvent*);
GHOSTTY_API void ghostty_key_event_free(GhosttyKeyEvent);
GHOSTTY_API void ghostty_key_event_set_action(GhosttyKeyEvent, int32_t);
GHOSTTY_API void ghostty_key_event_set_key(GhosttyKeyEvent, int32_t);
GHOSTTY_API void ghostty_key_event_set_mods(GhosttyKeyEvent, uint16_t);
GHOSTTY_API void ghostty_key_event_set_consumed_mods(GhosttyKeyEvent, uint16_t);
GHOSTTY_API void ghostty_key_event_set_composing(GhosttyKeyEvent, bool);
GHOSTTY_API void ghostty_key_event_set_utf8(GhosttyKeyEvent, const uint8_t*, size_t);
GHOSTTY_API void ghostty_key_event_set_unshifted_codepoint(GhosttyKeyEvent, uint32_t);

/* Mouse. */
GHOSTTY_API GhosttyResult ghostty_mouse_encoder_new(const GhosttyAllocator*, GhosttyMouseEncoder*);
GHOSTTY_API void ghostty_mouse_encoder_free(GhosttyMouseEncoder);
GHOSTTY_API GhosttyResult ghostty_mouse_encoder_setopt(GhosttyMouseEncoder, int32_t option, const void* value);
GHOSTTY_API GhosttyResult ghostty_mouse_encoder_setopt_from_terminal(GhosttyMouseEncoder, GhosttyTerminal);
/* Returns nothing, so resetting an encoder cannot fail. */
GHOSTTY_API void ghostty_mouse_encoder_reset(GhosttyMouseEncoder);
GHOSTTY_API GhosttyResult ghostty_mouse_encoder_encode(GhosttyMouseEncoder, GhosttyMouseEvent, uint8_t* buf, size_t cap, size_t* out_len);
GHOSTTY_API GhosttyResult ghostty_mouse_event_new(const GhosttyAllocator*, GhosttyMouseEvent*);
GHOSTTY_API void ghostty_mouse_event_free(GhosttyMouseEvent);
GHOSTTY_API void ghostty_mouse_event_set_action(GhosttyMouseEvent, int32_t);
GHOSTTY_API void ghostty_mouse_event_set_button(GhosttyMouseEvent, int32_t);
GHOSTTY_API void ghostty_mouse_event_clear_button(GhosttyMouseEvent);
GHOSTTY_API void ghostty_mouse_event_set_mods(GhosttyMouseEvent, uint16_t);
GHOSTTY_API void ghostty_mouse_event_set_position(GhosttyMouseEvent, GhosttyMousePosition);

/* Focus and paste. */
GHOSTTY_API GhosttyResult ghostty_focus_encode(int32_t event, uint8_t* buf, size_t cap, size_t* out_len);
/* data is a non-const pointer here, unlike the data of ghostty_paste_is_safe; the result is
   written to buf, bounded by cap. */
GHOSTTY_API GhosttyResult ghostty_paste_encode(uint8_t* data, size_t len, bool bracketed, uint8_t* buf, size_t cap, size_t* out_len);
GHOSTTY_API bool ghostty_paste_is_safe(const uint8_t* data, size_t len);

/* Memory the library allocated. */
GHOSTTY_API void ghostty_free(const GhosttyAllocator*, void* ptr, size_t len);

/* Selection gestures. */
GHOSTTY_API GhosttyResult ghostty_selection_gesture_new(const GhosttyAllocator*, GhosttySelectionGesture*);
/* Takes the terminal as well as the gesture, as the other gesture calls do. */
GHOSTTY_API void ghostty_selection_gesture_free(GhosttySelectionGesture, GhosttyTerminal);
GHOSTTY_API void ghostty_selection_gesture_reset(GhosttySelectionGesture, GhosttyTerminal);
GHOSTTY_API GhosttyResult ghostty_selection_gesture_get(GhosttySelectionGesture, GhosttyTerminal, int32_t query, void* out);
GHOSTTY_API GhosttyResult ghostty_selection_gesture_event_new(const GhosttyAllocator*, GhosttySelectionGestureEvent*, int32_t kind);
GHOSTTY_API void ghostty_selection_gesture_event_free(GhosttySelectionGestureEvent);
GHOSTTY_API GhosttyResult ghostty_selection_gesture_event_set(GhosttySelectionGestureEvent, int32_t field, const void* value);
/* Feeds one event to the gesture and writes the resulting selection through out. */
GHOSTTY_API GhosttyResult ghostty_selection_gesture_event(GhosttySelectionGesture, GhosttyTerminal, GhosttySelectionGestureEvent, GhosttySelection* out);

/* Grid references. */
GHOSTTY_API GhosttyResult ghostty_grid_ref_hyperlink_uri(const GhosttyGridRef*, uint8_t* buf, size_t cap, size_t* out_len);
/* buf holds 32-bit values; cap and out_len count those values, not bytes. */
GHOSTTY_API GhosttyResult ghostty_grid_ref_graphemes(const GhosttyGridRef*, uint32_t* buf, size_t cap, size_t* out_len);
GHOSTTY_API GhosttyResult ghostty_grid_ref_cell(const GhosttyGridRef*, GhosttyCell* out);

/* Formatters. */
GHOSTTY_API GhosttyResult ghostty_formatter_terminal_new(const GhosttyAllocator*, GhosttyFormatter*, GhosttyTerminal, GhosttyFormatterTerminalOptions);
/* The formatted text comes back as library-allocated memory with its length, for ghostty_free. */
GHOSTTY_API GhosttyResult ghostty_formatter_format_alloc(GhosttyFormatter, const GhosttyAllocator*, uint8_t** out, size_t* out_len);
/* Frees the formatter itself; any text it already produced is released separately through
   ghostty_free. */
GHOSTTY_API void ghostty_formatter_free(GhosttyFormatter);

/* The library's C types as JSON (sizes, offsets, bit fields, enumerators). */
GHOSTTY_API const char* ghostty_type_json(void);

/* Test hook: the next `times` calls of the export `name` answer `result`,
 * reporting `length` where the export reports a length. */
GHOSTTY_API void ghostty_standin_fail(const char* name, int32_t result, size_t length, int32_t times);

#ifdef __cplusplus
}
#endif

#endif
