// The type manifest: every record of abi.h with its size and field offsets,
// the enumerations with their values, and the packed cell's bit fields.
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <deque>
#include <mutex>
#include <string>

#include "velk/plugins/terminal/internal/standin/manifest.h"
#include "velk/plugins/terminal/internal/standin/terminal.h"

namespace velk::standin {

namespace {

// Builds the manifest's JSON text by appending to a single string. A call to Type opens a type
// object, and Field or Value add entries to a "fields" or "values" sub-object. Each sub-object is
// opened the first time it is needed and closed when the section changes or when EndType runs.
// Every Type must be matched by an EndType, or the braces are left unbalanced.
class Writer {
 public:
  void Type(const char* name, const char* kind, size_t size) {
    // A comma goes before every type except the first.
    if (!first_type_) out_ += ",";
    first_type_ = false;
    out_ += "\n    \"" + std::string(name) + "\": {\"kind\": \"" + kind + "\", \"size\": " + std::to_string(size);
    // No sub-object is open yet for the new type.
    section_ = 0;
  }
  void Field(const char* name, size_t offset) {
    Open(1, "fields");
    out_ += "\"" + std::string(name) + "\": {\"offset\": " + std::to_string(offset) + "}";
  }
  void Value(const char* name, long long v) {
    Open(2, "values");
    out_ += "\"" + std::string(name) + "\": " + std::to_string(v);
  }
  void EndType() {
    // This closes whichever sub-object is open, then the type object itself.
    if (section_ != 0) out_ += "}";
    out_ += "}";
  }
  // build uses this to write the header and the hand-written packed entries around the typed ones.
  std::string& Out() { return out_; }

 private:
  // For example, Type, then Field a, then Field b produce {"kind": ..., "size": n, "fields": {"a":
  // {...}, "b": {...}}. A first Value after those fields closes "fields" and opens "values".
  void Open(int section, const char* key) {
    if (section_ != section) {
      if (section_ != 0) out_ += "}";
      out_ += ", \"" + std::string(key) + "\": {";
      section_ = section;
    } else {
      out_ += ", ";
    }
  }
  std::string out_;
  bool first_type_ = true;
  // 0 means no sub-object is open, 1 means "fields" and 2 means "values".
  int section_ = 0;
};

// These macros expect a Writer named w in scope. E ignores its argument and is called empty, as
// E().
#define T(type) w.Type(#type, "struct", sizeof(type))
#define F(type, field) w.Field(#field, offsetof(type, field))
#define E(name) w.EndType()

std::string build() {
  Writer w;
  // Opens the root and the "types" object, which are closed at the end of build. The pointer size
  // is that of the build that produced the manifest.
  w.Out() = "{\n  \"abi\": {\"pointer_size\": " + std::to_string(sizeof(void*)) + "},\n  \"types\": {";

  // Offsets come from offsetof, so they are the layout this compiler actually gives each record.
  T(GhosttyColorRgb); F(GhosttyColorRgb, r); F(GhosttyColorRgb, g); F(GhosttyColorRgb, b); E();
  T(GhosttyStyleColor); F(GhosttyStyleColor, tag); F(GhosttyStyleColor, value); E();
  T(GhosttyStyle);
  F(GhosttyStyle, size); F(GhosttyStyle, fg_color); F(GhosttyStyle, bg_color); F(GhosttyStyle, underline_color);
  F(GhosttyStyle, bold); F(GhosttyStyle, italic); F(GhosttyStyle, faint); F(GhosttyStyle, blink);
  F(GhosttyStyle, inverse); F(GhosttyStyle, invisible); F(GhosttyStyle, strikethrough);
  F(GhosttyStyle, overline); F(GhosttyStyle, underline); E();
  T(GhosttyRenderStateCursor);
  F(GhosttyRenderStateCursor, size); F(GhosttyRenderStateCursor, viewport_has_value);
  F(GhosttyRenderStateCursor, viewport_x); F(GhosttyRenderStateCursor, viewport_y);
  F(GhosttyRenderStateCursor, wide_tail); F(GhosttyRenderStateCursor, visible);
  F(GhosttyRenderStateCursor, blinking); F(GhosttyRenderStateCursor, password_input);
  F(GhosttyRenderStateCursor, visual_style); E();
  T(GhosttyRenderStateColors);
  F(GhosttyRenderStateColors, size); F(GhosttyRenderStateColors, background);
  F(GhosttyRenderStateColors, foreground); F(GhosttyRenderStateColors, cursor);
  F(GhosttyRenderStateColors, cursor_has_value); F(GhosttyRenderStateColors, palette); E();
  T(GhosttyRenderStateRowSelection);
  F(GhosttyRenderStateRowSelection, size); F(GhosttyRenderStateRowSelection, start_x);
  F(GhosttyRenderStateRowSelection, end_x); E();
  T(GhosttyCellsView); F(GhosttyCellsView, ptr); F(GhosttyCellsView, len); E();
  T(GhosttyString); F(GhosttyString, ptr); F(GhosttyString, len); E();
  T(GhosttyTerminalScrollbar);
  F(GhosttyTerminalScrollbar, total); F(GhosttyTerminalScrollbar, offset); F(GhosttyTerminalScrollbar, len); E();
  T(GhosttyTerminalScrollViewport);
  F(GhosttyTerminalScrollViewport, tag); F(GhosttyTerminalScrollViewport, value); E();
  T(GhosttyTerminalModeConfig); F(GhosttyTerminalModeConfig, mode); F(GhosttyTerminalModeConfig, value); E();
  T(GhosttyGridRef); F(GhosttyGridRef, size); F(GhosttyGridRef, node); F(GhosttyGridRef, x); F(GhosttyGridRef, y); E();
  T(GhosttyPoint); F(GhosttyPoint, tag); F(GhosttyPoint, value); E();
  T(GhosttyPointCoordinate); F(GhosttyPointCoordinate, x); F(GhosttyPointCoordinate, y); E();
  T(GhosttySelection);
  F(GhosttySelection, size); F(GhosttySelection, start); F(GhosttySelection, end); F(GhosttySelection, rectangle); E();
  T(GhosttyTerminalSelectionFormatOptions);
  F(GhosttyTerminalSelectionFormatOptions, size); F(GhosttyTerminalSelectionFormatOptions, emit);
  F(GhosttyTerminalSelectionFormatOptions, unwrap); F(GhosttyTerminalSelectionFormatOptions, trim);
  F(GhosttyTerminalSelectionFormatOptions, selection); E();
  T(GhosttyMouseEncoderSize);
  F(GhosttyMouseEncoderSize, size); F(GhosttyMouseEncoderSize, screen_width);
  F(GhosttyMouseEncoderSize, screen_height); F(GhosttyMouseEncoderSize, cell_width);
  F(GhosttyMouseEncoderSize, cell_height); F(GhosttyMouseEncoderSize, padding_top);
  F(GhosttyMouseEncoderSize, padding_bottom); F(GhosttyMouseEncoderSize, padding_right);
  F(GhosttyMouseEncoderSize, padding_left); E();
  T(GhosttyMousePosition); F(GhosttyMousePosition, x); F(GhosttyMousePosition, y); E();
  T(GhosttySelectionGestureGeometry);
  F(GhosttySelectionGestureGeometry, columns); F(GhosttySelectionGestureGeometry, cell_width);
  F(GhosttySelectionGestureGeometry, padding_left); F(GhosttySelectionGestureGeometry, screen_height); E();
  T(GhosttySurfacePosition); F(GhosttySurfacePosition, x); F(GhosttySurfacePosition, y); E();
  T(GhosttySizeReportSize);
  F(GhosttySizeReportSize, rows); F(GhosttySizeReportSize, columns);
  F(GhosttySizeReportSize, cell_width); F(GhosttySizeReportSize, cell_height); E();
  T(GhosttyClipboardWrite);
  F(GhosttyClipboardWrite, size); F(GhosttyClipboardWrite, location); F(GhosttyClipboardWrite, contents);
  F(GhosttyClipboardWrite, contents_len); F(GhosttyClipboardWrite, name); F(GhosttyClipboardWrite, granted);
  F(GhosttyClipboardWrite, ctx); F(GhosttyClipboardWrite, reply); E();
  T(GhosttyClipboardContent); F(GhosttyClipboardContent, mime); F(GhosttyClipboardContent, data); E();
  T(GhosttyClipboardWriteReply);
  F(GhosttyClipboardWriteReply, size); F(GhosttyClipboardWriteReply, result); F(GhosttyClipboardWriteReply, remember); E();
  T(GhosttyClipboardRead);
  F(GhosttyClipboardRead, size); F(GhosttyClipboardRead, location); F(GhosttyClipboardRead, mimes);
  F(GhosttyClipboardRead, mimes_len); F(GhosttyClipboardRead, list); F(GhosttyClipboardRead, name);
  F(GhosttyClipboardRead, granted); F(GhosttyClipboardRead, can_remember); F(GhosttyClipboardRead, ctx);
  F(GhosttyClipboardRead, reply); E();
  T(GhosttyClipboardReadReply);
  F(GhosttyClipboardReadReply, size); F(GhosttyClipboardReadReply, result); F(GhosttyClipboardReadReply, contents);
  F(GhosttyClipboardReadReply, contents_len); F(GhosttyClipboardReadReply, available);
  F(GhosttyClipboardReadReply, available_len); F(GhosttyClipboardReadReply, remember); E();
  T(GhosttyPaste);
  F(GhosttyPaste, size); F(GhosttyPaste, location); F(GhosttyPaste, source); F(GhosttyPaste, mimes);
  F(GhosttyPaste, mimes_len); F(GhosttyPaste, reader); F(GhosttyPaste, allow_unsafe); E();
  T(GhosttyMimeReader); F(GhosttyMimeReader, read); F(GhosttyMimeReader, userdata); E();
  T(GhosttyTerminalDesktopNotification);
  F(GhosttyTerminalDesktopNotification, size); F(GhosttyTerminalDesktopNotification, title);
  F(GhosttyTerminalDesktopNotification, body); E();
  T(GhosttyTerminalProgressReport);
  F(GhosttyTerminalProgressReport, size); F(GhosttyTerminalProgressReport, state);
  F(GhosttyTerminalProgressReport, progress); E();
  T(GhosttyDeviceAttributes);
  F(GhosttyDeviceAttributes, primary); F(GhosttyDeviceAttributes, secondary); F(GhosttyDeviceAttributes, tertiary); E();
  T(GhosttyRenderStateRowId); F(GhosttyRenderStateRowId, bits); E();
  T(GhosttyFormatterTerminalOptions);
  F(GhosttyFormatterTerminalOptions, size); F(GhosttyFormatterTerminalOptions, emit);
  F(GhosttyFormatterTerminalOptions, unwrap); F(GhosttyFormatterTerminalOptions, trim);
  F(GhosttyFormatterTerminalOptions, extra); F(GhosttyFormatterTerminalOptions, selection); E();
  T(GhosttyFormatterTerminalExtra);
  F(GhosttyFormatterTerminalExtra, size); F(GhosttyFormatterTerminalExtra, palette);
  F(GhosttyFormatterTerminalExtra, modes); F(GhosttyFormatterTerminalExtra, scrolling_region);
  F(GhosttyFormatterTerminalExtra, tabstops); F(GhosttyFormatterTerminalExtra, pwd);
  F(GhosttyFormatterTerminalExtra, keyboard); F(GhosttyFormatterTerminalExtra, screen); E();
  T(GhosttyFormatterScreenExtra);
  F(GhosttyFormatterScreenExtra, size); F(GhosttyFormatterScreenExtra, cursor);
  F(GhosttyFormatterScreenExtra, style); F(GhosttyFormatterScreenExtra, hyperlink);
  F(GhosttyFormatterScreenExtra, protection); F(GhosttyFormatterScreenExtra, kitty_keyboard);
  F(GhosttyFormatterScreenExtra, charsets); E();

  // Enumerations.
  auto en = [&](const char* name, std::initializer_list<std::pair<const char*, long long>> values) {
    // Every enumeration written through this lambda reports the size of int32_t. Its names and
    // values are literals here and do not follow abi.h, so a change to those enums must be
    // repeated in this list.
    w.Type(name, "enum", sizeof(int32_t));
    for (auto& [k, v] : values) w.Value(k, v);
    w.EndType();
  };
  {
    // Unlike the literal enums, the key names and values are expanded from GHOSTTY_KEY_LIST. They
    // therefore follow the header, and the size is that of GhosttyKey itself.
    w.Type("GhosttyKey", "enum", sizeof(GhosttyKey));
#define KEY_VALUE_(name) w.Value(#name, GHOSTTY_KEY_##name);
    GHOSTTY_KEY_LIST(KEY_VALUE_)
#undef KEY_VALUE_
    w.EndType();
  }
  en("GhosttyKeyAction", {{"RELEASE", 0}, {"PRESS", 1}, {"REPEAT", 2}});
  en("GhosttyMouseAction", {{"PRESS", 0}, {"RELEASE", 1}, {"MOTION", 2}});
  en("GhosttyMouseButton", {{"UNKNOWN", 0}, {"LEFT", 1}, {"RIGHT", 2}, {"MIDDLE", 3}, {"FOUR", 4}, {"FIVE", 5},
                            {"SIX", 6}, {"SEVEN", 7}, {"EIGHT", 8}, {"NINE", 9}, {"TEN", 10}, {"ELEVEN", 11}});
  en("GhosttyRenderStateCursorVisualStyle", {{"BAR", 0}, {"BLOCK", 1}, {"UNDERLINE", 2}, {"BLOCK_HOLLOW", 3}});
  en("GhosttyRenderStateDirty", {{"FALSE", 0}, {"PARTIAL", 1}, {"FULL", 2}});
  en("GhosttyCellWide", {{"NARROW", 0}, {"WIDE", 1}, {"SPACER_TAIL", 2}, {"SPACER_HEAD", 3}});
  en("GhosttyCellContentTag", {{"CODEPOINT", 0}, {"CODEPOINT_GRAPHEME", 1}, {"BG_COLOR_PALETTE", 2}, {"BG_COLOR_RGB", 3}});
  en("GhosttyStyleColorTag", {{"NONE", 0}, {"PALETTE", 1}, {"RGB", 2}});
  en("GhosttySgrUnderline", {{"NONE", 0}, {"SINGLE", 1}, {"DOUBLE", 2}, {"CURLY", 3}, {"DOTTED", 4}, {"DASHED", 5}});
  en("GhosttyTerminalScrollViewportTag", {{"TOP", 0}, {"BOTTOM", 1}, {"DELTA", 2}, {"ROW", 3}});
  en("GhosttyPointTag", {{"ACTIVE", 0}, {"VIEWPORT", 1}, {"SCREEN", 2}, {"HISTORY", 3}});
  en("GhosttyClipboardWriteResult", {{"OK", 0}, {"FAILED", 1}, {"UNSUPPORTED", 2}});
  en("GhosttySelectionGestureEventType", {{"PRESS", 0}, {"RELEASE", 1}, {"DRAG", 2}, {"TICK", 3}});
  en("GhosttyResult", {{"SUCCESS", 0}, {"OUT_OF_MEMORY", -1}, {"INVALID_VALUE", -2}, {"OUT_OF_SPACE", -3},
                       {"NO_VALUE", -4}, {"IO_ERROR", -5}, {"LIMIT_EXCEEDED", -6}, {"REJECTED", -7}});

  // The packed cell.
  using namespace cellbits;
  // Produces "name": {"lsb": L, "width": W}.
  auto bits = [](const char* name, int lsb, int width) {
    return "\"" + std::string(name) + "\": {\"lsb\": " + std::to_string(lsb) + ", \"width\": " + std::to_string(width) + "}";
  };
  // This entry is written directly rather than through Writer, so it starts with its own comma
  // after the preceding types. The content field carries one arm per content tag, and each arm
  // lists its bits from 0. The size of 8 is a literal and is not taken from sizeof.
  w.Out() += ",\n    \"GhosttyCell\": {\"kind\": \"packed\", \"size\": 8, \"bits\": {" +
             bits("content_tag", kTagLsb, kTagWidth) + ", " +
             "\"content\": {\"lsb\": " + std::to_string(kContentLsb) + ", \"width\": " + std::to_string(kContentWidth) +
             ", \"arms\": {\"CODEPOINT\": {\"bits\": {" + bits("codepoint", 0, kCodepointWidth) +
             "}}, \"CODEPOINT_GRAPHEME\": {\"bits\": {" + bits("codepoint", 0, kCodepointWidth) +
             "}}, \"BG_COLOR_PALETTE\": {\"bits\": {" + bits("index", 0, 8) +
             "}}, \"BG_COLOR_RGB\": {\"bits\": {" + bits("r", 0, 8) + ", " + bits("g", 8, 8) + ", " + bits("b", 16, 8) +
             "}}}}, " + bits("style_id", kStyleLsb, kStyleWidth) + ", " + bits("wide", kWideLsb, kWideWidth) + ", " +
             bits("hyperlink", kHyperlinkLsb, 1) + ", " + bits("protected", kProtectedLsb, 1) + "}}";
  // The row entry records only two flags, at bits 0 and 1.
  w.Out() += ",\n    \"GhosttyRow\": {\"kind\": \"packed\", \"size\": 8, \"bits\": {" + bits("wrap", 0, 1) + ", " +
             bits("wrap_continuation", 1, 1) + "}}";
  // Closes "types" and the root object.
  w.Out() += "\n  }\n}\n";
  return w.Out();
}

#undef T
#undef F
#undef E

}  // namespace

// Returns the manifest text, or nullptr if the override file named by the environment variable
// cannot be opened. An empty variable is treated as unset. Without an override, the text is built
// once, on the first call, and shared by all later calls.
const char* Manifest() {
  // A test may replace the manifest with a file of its own; the text handed
  // out is never released, as callers keep the pointer.
  if (const char* path = std::getenv("GHOSTTY_STANDIN_MANIFEST"); path && *path) {
    std::FILE* f = std::fopen(path, "rb");
    if (!f) return nullptr;
    std::string text;
    char buf[4096];
    size_t n;
    while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) text.append(buf, n);
    std::fclose(f);
    static std::mutex mu;
    // Each call with an override reads the file again and keeps a new copy. A deque is used
    // because push_back never moves existing elements, so pointers already handed out stay valid.
    // The mutex serializes calls that append at the same time.
    static std::deque<std::string> kept;
    std::lock_guard lock(mu);
    kept.push_back(std::move(text));
    return kept.back().c_str();
  }
  // The function-local static is initialized once, even when several threads make the first call
  // together.
  static const std::string text = build();
  return text.c_str();
}

}  // namespace velk::standin
