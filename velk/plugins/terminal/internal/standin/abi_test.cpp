#include "velk/plugins/terminal/internal/standin/abi.h"

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velk/plugins/terminal/internal/standin/manifest.h"
#include "velk/plugins/terminal/internal/standin/terminal.h"

namespace velk::standin {
namespace {

using nlohmann::json;

// One C struct as the binding sees it: its name, its total size in bytes, and the byte offset of
// each field it reads. Fields not listed here are not checked.
struct Layout {
  const char* type;
  uint64_t size;
  std::vector<std::pair<const char*, uint64_t>> fields;
};

// The layouts the binding checks, with the offsets it expects.
const std::vector<Layout>& layouts() {
  // Built once on first call and returned by reference, so every test reads the same table.
  static const std::vector<Layout> v = {
      {"GhosttyColorRgb", 3, {{"r", 0}, {"g", 1}, {"b", 2}}},
      {"GhosttyStyleColor", 16, {{"tag", 0}, {"value", 8}}},
      {"GhosttyStyle", 72, {{"fg_color", 8}, {"bg_color", 24}, {"underline_color", 40}, {"bold", 56}, {"italic", 57},
                            {"faint", 58}, {"blink", 59}, {"inverse", 60}, {"invisible", 61}, {"strikethrough", 62},
                            {"overline", 63}, {"underline", 64}}},
      {"GhosttyRenderStateCursor", 24, {{"viewport_has_value", 8}, {"viewport_x", 10}, {"viewport_y", 12},
                                        {"wide_tail", 14}, {"visible", 15}, {"blinking", 16}, {"password_input", 17},
                                        {"visual_style", 20}}},
      {"GhosttyRenderStateColors", 792, {{"background", 8}, {"foreground", 11}, {"cursor", 14},
                                         {"cursor_has_value", 17}, {"palette", 18}}},
      {"GhosttyRenderStateRowSelection", 16, {{"start_x", 8}, {"end_x", 10}}},
      {"GhosttyCellsView", 16, {{"ptr", 0}, {"len", 8}}},
      {"GhosttyString", 16, {{"ptr", 0}, {"len", 8}}},
      {"GhosttyTerminalScrollbar", 24, {{"total", 0}, {"offset", 8}, {"len", 16}}},
      {"GhosttyTerminalScrollViewport", 24, {{"tag", 0}, {"value", 8}}},
      {"GhosttyTerminalModeConfig", 4, {{"mode", 0}, {"value", 2}}},
      {"GhosttyGridRef", 24, {{"node", 8}, {"x", 16}, {"y", 18}}},
      {"GhosttyPoint", 24, {{"tag", 0}, {"value", 8}}},
      {"GhosttyPointCoordinate", 8, {{"x", 0}, {"y", 4}}},
      {"GhosttySelection", 64, {{"start", 8}, {"end", 32}, {"rectangle", 56}}},
      {"GhosttyTerminalSelectionFormatOptions", 24, {{"emit", 8}, {"unwrap", 12}, {"trim", 13}, {"selection", 16}}},
      {"GhosttyMouseEncoderSize", 40, {{"screen_width", 8}, {"screen_height", 12}, {"cell_width", 16},
                                       {"cell_height", 20}, {"padding_top", 24}, {"padding_left", 36}}},
      {"GhosttyMousePosition", 8, {{"x", 0}, {"y", 4}}},
      {"GhosttySelectionGestureGeometry", 16, {{"columns", 0}, {"cell_width", 4}, {"padding_left", 8},
                                               {"screen_height", 12}}},
      {"GhosttySurfacePosition", 16, {{"x", 0}, {"y", 8}}},
      {"GhosttySizeReportSize", 12, {{"rows", 0}, {"columns", 2}, {"cell_width", 4}, {"cell_height", 8}}},
      {"GhosttyClipboardWrite", 72, {{"location", 8}, {"contents", 16}, {"contents_len", 24}, {"name", 32},
                                     {"granted", 48}, {"ctx", 56}, {"reply", 64}}},
      {"GhosttyClipboardContent", 32, {{"mime", 0}, {"data", 16}}},
      {"GhosttyClipboardWriteReply", 16, {{"result", 8}, {"remember", 12}}},
      {"GhosttyClipboardRead", 80, {{"location", 8}, {"mimes", 16}, {"mimes_len", 24}, {"list", 32}, {"name", 40},
                                    {"granted", 56}, {"can_remember", 57}, {"ctx", 64}, {"reply", 72}}},
      {"GhosttyClipboardReadReply", 56, {{"result", 8}, {"contents", 16}, {"contents_len", 24}, {"available", 32},
                                         {"available_len", 40}, {"remember", 48}}},
      {"GhosttyPaste", 56, {{"location", 8}, {"source", 12}, {"mimes", 16}, {"mimes_len", 24}, {"reader", 32},
                            {"allow_unsafe", 48}}},
      {"GhosttyMimeReader", 16, {{"read", 0}, {"userdata", 8}}},
      {"GhosttyTerminalDesktopNotification", 40, {{"title", 8}, {"body", 24}}},
      {"GhosttyTerminalProgressReport", 16, {{"state", 8}, {"progress", 12}}},
      {"GhosttyDeviceAttributes", 160, {{"primary", 0}, {"secondary", 144}, {"tertiary", 152}}},
      {"GhosttyRenderStateRowId", 16, {{"bits", 0}}},
      {"GhosttyFormatterTerminalOptions", 56, {{"emit", 8}, {"unwrap", 12}, {"trim", 13}, {"extra", 16},
                                               {"selection", 48}}},
      {"GhosttyFormatterTerminalExtra", 32, {{"keyboard", 13}, {"screen", 16}}},
      {"GhosttyFormatterScreenExtra", 16, {{"charsets", 13}}},
  };
  return v;
}

// Parses the built-in manifest. A null text is recorded as a non-fatal failure and parsed as an
// empty object instead, so the test goes on to fail at its first lookup rather than crashing in
// the parser.
json manifest() {
  const char* text = Manifest();
  EXPECT_NE(text, nullptr);
  return json::parse(text ? text : "{}");
}

TEST(Manifest, LayoutsMatchTheBinding) {
  json m = manifest();
  // The offsets below assume 8-byte pointers; for example the len after the ptr at offset 0 in
  // GhosttyString sits at 8.
  EXPECT_EQ(m["abi"]["pointer_size"], 8);
  // Guards the table itself: a dropped or duplicated row changes the count before any offset is
  // compared.
  ASSERT_EQ(layouts().size(), 35u);
  for (const Layout& l : layouts()) {
    SCOPED_TRACE(l.type);
    // ASSERT ends this test at a missing type, because the lookups below would otherwise read null
    // entries.
    ASSERT_TRUE(m["types"].contains(l.type));
    const json& t = m["types"][l.type];
    EXPECT_EQ(t["size"].get<uint64_t>(), l.size);
    // Each listed field must exist and sit at exactly the expected offset. Extra fields in the
    // manifest are allowed.
    for (auto& [field, offset] : l.fields) {
      SCOPED_TRACE(field);
      ASSERT_TRUE(t["fields"].contains(field));
      EXPECT_EQ(t["fields"][field]["offset"].get<uint64_t>(), offset);
    }
  }
}

TEST(Manifest, Enumerators) {
  json m = manifest();
  struct Row {
    const char* type;
    const char* name;
    int64_t value;
  };
  // Spot checks by name, covering the keys the encoders use and one member of each other enum. A
  // type or name absent from the manifest fails at the ASSERT below.
  const std::vector<Row> rows = {
      {"GhosttyKey", "A", 20},
      {"GhosttyKey", "ARROW_UP", 78},
      {"GhosttyKey", "ESCAPE", 120},
      {"GhosttyKey", "F1", 121},
      {"GhosttyKey", "ENTER", 58},
      {"GhosttyKey", "BACKSPACE", 53},
      {"GhosttyKey", "TAB", 64},
      {"GhosttyKey", "SPACE", 63},
      {"GhosttyKey", "DELETE", 68},
      {"GhosttyKey", "INSERT", 72},
      {"GhosttyKey", "HOME", 71},
      {"GhosttyKey", "END", 69},
      {"GhosttyKey", "PAGE_UP", 74},
      {"GhosttyKey", "PAGE_DOWN", 73},
      {"GhosttyKey", "ARROW_LEFT", 76},
      {"GhosttyKey", "ARROW_RIGHT", 77},
      {"GhosttyKey", "ARROW_DOWN", 75},
      {"GhosttyKey", "F12", 132},
      {"GhosttyKey", "MINUS", 46},
      {"GhosttyKey", "EQUAL", 16},
      {"GhosttyKey", "COMMA", 5},
      {"GhosttyKey", "PERIOD", 47},
      {"GhosttyKey", "SLASH", 50},
      {"GhosttyKey", "SEMICOLON", 49},
      {"GhosttyKey", "QUOTE", 48},
      {"GhosttyKey", "BRACKET_LEFT", 3},
      {"GhosttyKey", "BRACKET_RIGHT", 4},
      {"GhosttyKey", "BACKSLASH", 2},
      {"GhosttyKey", "BACKQUOTE", 1},
      {"GhosttyKey", "CONTEXT_MENU", 55},
      {"GhosttyKey", "DIGIT_0", 6},
      {"GhosttyKey", "DIGIT_9", 15},
      {"GhosttyKey", "Z", 45},
      {"GhosttyKeyAction", "REPEAT", 2},
      {"GhosttyMouseAction", "MOTION", 2},
      {"GhosttyMouseButton", "FIVE", 5},
      {"GhosttyRenderStateCursorVisualStyle", "BLOCK_HOLLOW", 3},
      {"GhosttyRenderStateDirty", "FULL", 2},
      {"GhosttyCellWide", "SPACER_HEAD", 3},
      {"GhosttyStyleColorTag", "RGB", 2},
      {"GhosttySgrUnderline", "DASHED", 5},
      {"GhosttyTerminalScrollViewportTag", "ROW", 3},
      {"GhosttyPointTag", "VIEWPORT", 1},
      {"GhosttyClipboardWriteResult", "UNSUPPORTED", 2},
      {"GhosttySelectionGestureEventType", "DRAG", 2},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(std::string(r.type) + " " + r.name);
    ASSERT_TRUE(m["types"][r.type]["values"].contains(r.name));
    EXPECT_EQ(m["types"][r.type]["values"][r.name].get<int64_t>(), r.value);
  }
}

// Reads a field of a packed cell as the binding does: (lsb, width) from the manifest.
uint64_t field(uint64_t cell, const json& bits) {
  // Shifts the cell right by lsb and keeps the low width bits. Shifting by 64 or more is undefined
  // in C++, so an lsb of 64 or more yields 0 and a width of 64 or more skips the mask. Example:
  // cell 0xF0 with lsb 4 and width 3 shifts to 0xF, and masking with 7 gives 7.
  uint64_t lsb = bits["lsb"], width = bits["width"];
  uint64_t v = lsb >= 64 ? 0 : cell >> lsb;
  return width >= 64 ? v : v & ((uint64_t{1} << width) - 1);
}

TEST(Manifest, PackedCellDecodes) {
  json m = manifest();
  const json& cell = m["types"]["GhosttyCell"];
  EXPECT_EQ(cell["kind"], "packed");
  EXPECT_EQ(cell["size"], 8);
  const json& bits = cell["bits"];
  // Arm fields are numbered from the start of the content field, so arm() adds content_lsb to make
  // them absolute before field() reads them.
  uint64_t content_lsb = bits["content"]["lsb"];
  auto arm = [&](const char* a, const char* f) {
    json b = bits["content"]["arms"][a]["bits"][f];
    b["lsb"] = b["lsb"].get<uint64_t>() + content_lsb;
    return b;
  };
  // A wide cell holding one codepoint with style id 1234, with the hyperlink flag set separately.
  // content_tag 1 is the codepoint form.
  uint64_t c = MakeCell(0x1F600, 1234, Wide::Wide, true);
  c = WithFlag(c, cellbits::kHyperlinkLsb, true);
  EXPECT_EQ(field(c, bits["content_tag"]), 1u);
  EXPECT_EQ(field(c, arm("CODEPOINT", "codepoint")), 0x1F600u);
  EXPECT_EQ(field(c, bits["style_id"]), 1234u);
  EXPECT_EQ(field(c, bits["wide"]), 1u);
  EXPECT_EQ(field(c, bits["hyperlink"]), 1u);
  // Background-only cells.
  uint64_t pal = 2 | (uint64_t{200} << content_lsb);
  // Tag 2 sits in the low bits, ahead of the content field, which here holds palette index 200.
  EXPECT_EQ(field(pal, arm("BG_COLOR_PALETTE", "index")), 200u);
  // Tag 3 carries an RGB triple with r in the lowest byte of the content, so 0x030201 reads back
  // as r 1, g 2, b 3.
  uint64_t rgb = 3 | (uint64_t{0x030201} << content_lsb);
  EXPECT_EQ(field(rgb, arm("BG_COLOR_RGB", "r")), 1u);
  EXPECT_EQ(field(rgb, arm("BG_COLOR_RGB", "g")), 2u);
  EXPECT_EQ(field(rgb, arm("BG_COLOR_RGB", "b")), 3u);
}

TEST(Manifest, EnvironmentReplacesIt) {
  // The override file is written under the test temp directory. The inner block closes it before
  // the library reads it.
  std::string path = ::testing::TempDir() + "standin_manifest.json";
  {
    std::ofstream out(path);
    out << R"({"abi": {"pointer_size": 4}})";
  }
  ::setenv("GHOSTTY_STANDIN_MANIFEST", path.c_str(), 1);
  // With the variable set, the export returns the file's text unchanged. The result is copied into
  // a string before the variable is removed, and the later call without the variable must return
  // different text.
  std::string replaced = ghostty_type_json();
  ::unsetenv("GHOSTTY_STANDIN_MANIFEST");
  EXPECT_EQ(replaced, R"({"abi": {"pointer_size": 4}})");
  EXPECT_NE(std::string(ghostty_type_json()), replaced);
}

TEST(Hooks, FailMakesTheNextCallsFail) {
  // Arguments are the export name, the result to return, a length to report, and how many calls
  // fail. Here the next two calls fail and the third runs normally.
  ghostty_standin_fail("ghostty_terminal_new", GHOSTTY_OUT_OF_MEMORY, 0, 2);
  GhosttyTerminal t = nullptr;
  EXPECT_EQ(ghostty_terminal_new(nullptr, &t, 10, 5), GHOSTTY_OUT_OF_MEMORY);
  EXPECT_EQ(ghostty_terminal_new(nullptr, &t, 10, 5), GHOSTTY_OUT_OF_MEMORY);
  // ASSERT, because the terminal made by this call is used by the gets below and freed at the end.
  ASSERT_EQ(ghostty_terminal_new(nullptr, &t, 10, 5), GHOSTTY_SUCCESS);

  // A length rides with the result where the export reports one.
  ghostty_standin_fail("ghostty_key_encoder_encode", GHOSTTY_OUT_OF_SPACE, 200, 1);
  GhosttyKeyEncoder enc = nullptr;
  GhosttyKeyEvent ev = nullptr;
  ASSERT_EQ(ghostty_key_encoder_new(nullptr, &enc), 0);
  ASSERT_EQ(ghostty_key_event_new(nullptr, &ev), 0);
  uint8_t buf[8];
  size_t len = 0;
  // The 200 comes from the hook, not from the encoder. The buffer is only 8 bytes, yet len reports
  // the length given to ghostty_standin_fail.
  EXPECT_EQ(ghostty_key_encoder_encode(enc, ev, buf, sizeof buf, &len), GHOSTTY_OUT_OF_SPACE);
  EXPECT_EQ(len, 200u);
  // Cancelled with times 0.
  ghostty_standin_fail("ghostty_terminal_get", GHOSTTY_NO_VALUE, 0, -1);
  uint16_t cols = 0;
  EXPECT_EQ(ghostty_terminal_get(t, GHOSTTY_DATA_COLUMNS, &cols), GHOSTTY_NO_VALUE);
  EXPECT_EQ(ghostty_terminal_get(t, GHOSTTY_DATA_COLUMNS, &cols), GHOSTTY_NO_VALUE);
  ghostty_standin_fail("ghostty_terminal_get", 0, 0, 0);
  EXPECT_EQ(ghostty_terminal_get(t, GHOSTTY_DATA_COLUMNS, &cols), GHOSTTY_SUCCESS);
  EXPECT_EQ(cols, 10);
  ghostty_key_event_free(ev);
  ghostty_key_encoder_free(enc);
  ghostty_terminal_free(t);
}

// The shared library opens with dlopen and binds every export.
TEST(SharedLibrary, OpensAndBinds) {
  // Needs the build's binary directory from the test runner. Without it the test is skipped rather
  // than failed.
  const char* dir = std::getenv("VELK_TEST_BINARY_DIR");
  if (!dir) GTEST_SKIP() << "VELK_TEST_BINARY_DIR is set by CTest";
  std::string path = std::string(dir) + "/lib/libghostty-vt.so";
  // RTLD_NOW resolves every undefined symbol at load, so a missing dependency fails here.
  // RTLD_LOCAL keeps the library's symbols out of the global scope, so the dlsym calls below see
  // only what this handle exports.
  void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(h, nullptr) << dlerror();
  // The list of names is read relative to the working directory. A missing file yields no lines,
  // and the count check below then fails.
  std::ifstream names("exports.txt");
  std::string name;
  int n = 0;
  while (std::getline(names, name)) {
    SCOPED_TRACE(name);
    EXPECT_NE(dlsym(h, name.c_str()), nullptr);
    n++;
  }
  // The number of names read guards the list itself as well as the library.
  EXPECT_EQ(n, 76);
  auto type_json = reinterpret_cast<const char* (*)()>(dlsym(h, "ghostty_type_json"));
  ASSERT_NE(type_json, nullptr);
  // The manifest from the loaded library must parse and agree with the in-process layout of
  // GhosttySelection.
  json m = json::parse(type_json());
  EXPECT_EQ(m["types"]["GhosttySelection"]["size"], 64);
  // The emulator's own C++ names stay inside.
  EXPECT_EQ(dlsym(h, "_ZN4velk7standin8TerminalC1Eii"), nullptr);
  dlclose(h);
}

}  // namespace
}  // namespace velk::standin
