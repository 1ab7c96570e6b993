// The layout check over manifests changed one way at a time from the
// stand-in's own.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>

#include "velk/plugins/terminal/internal/standin/manifest.h"
#include "velk/plugins/terminal/internal/vt/lib.h"

namespace velk::vt {
namespace {

using nlohmann::json;

json good() { return json::parse(standin::Manifest()); }

// Each row changes one thing in a good manifest, then expects either a pass or this exact error
// text.
TEST(CheckManifest, Table) {
  struct Row {
    const char* name;
    // Edits the parsed manifest in place; the loop then dumps it back to text for the check.
    std::function<void(json&)> change;
    const char* want;  // empty: passes
  } rows[] = {
      {"the stand-in's own", [](json&) {}, ""},
      {"pointer size 4", [](json& j) { j["abi"]["pointer_size"] = 4; }, "built for 4-byte pointers"},
      {"no abi", [](json& j) { j.erase("abi"); }, "built for 0-byte pointers"},
      {"mode config of 6 bytes", [](json& j) { j["types"]["GhosttyTerminalModeConfig"]["size"] = 6; },
       "GhosttyTerminalModeConfig is 6 bytes, not 4"},
      {"a moved offset", [](json& j) { j["types"]["GhosttyStyle"]["fields"]["underline"]["offset"] = 68; },
       "GhosttyStyle.underline is at 68, not 64"},
      {"a missing field", [](json& j) { j["types"]["GhosttyGridRef"]["fields"].erase("node"); },
       "GhosttyGridRef has no field node"},
      {"a missing type", [](json& j) { j["types"].erase("GhosttyPaste"); }, "no type GhosttyPaste"},
      {"a changed enumerator", [](json& j) { j["types"]["GhosttyKey"]["values"]["ARROW_UP"] = 77; },
       "GhosttyKey ARROW_UP is not 78"},
      {"a missing enumerator", [](json& j) { j["types"]["GhosttyPointTag"]["values"].erase("VIEWPORT"); },
       "GhosttyPointTag VIEWPORT is not 1"},
      {"cell without wide and BG_COLOR_RGB",
       [](json& j) {
         // Both removals come back in one error, one problem per line, so the check keeps going
         // after the first problem; the removed arm is named three times in the expected text.
         auto& bits = j["types"]["GhosttyCell"]["bits"];
         bits.erase("wide");
         bits["content"]["arms"].erase("BG_COLOR_RGB");
       },
       "GhosttyCell has no wide\nGhosttyCell content has no BG_COLOR_RGB\nGhosttyCell content has no "
       "BG_COLOR_RGB\nGhosttyCell content has no BG_COLOR_RGB"},
      {"cell arm without its field",
       [](json& j) { j["types"]["GhosttyCell"]["bits"]["content"]["arms"]["BG_COLOR_PALETTE"]["bits"].erase("index"); },
       "GhosttyCell content has no BG_COLOR_PALETTE.index"},
      {"cell of kind struct", [](json& j) { j["types"]["GhosttyCell"]["kind"] = "struct"; },
       "GhosttyCell is not a packed 64-bit value"},
      {"cell of 4 bytes", [](json& j) { j["types"]["GhosttyCell"]["size"] = 4; },
       "GhosttyCell is not a packed 64-bit value"},
      {"extra types, fields and enumerators",
       [](json& j) {
         // Additions the check does not ask for are ignored: a new type, a new field, a new
         // enumerator and a new top-level key still pass.
         j["types"]["GhosttyNew"] = {{"kind", "struct"}, {"size", 1}};
         j["types"]["GhosttyStyle"]["fields"]["extra"] = {{"offset", 70}};
         j["types"]["GhosttyKey"]["values"]["NEW_KEY"] = 999;
         j["extra"] = true;
       },
       ""},
      {"size of the wrong type", [](json& j) { j["types"]["GhosttyStyle"]["size"] = "72"; },
       "type manifest: cannot unmarshal string into types.GhosttyStyle.size (an unsigned 64-bit integer)"},
  };
  // SCOPED_TRACE tags any failure below with the row's name.
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    json j = good();
    row.change(j);
    // checkManifest takes text and parses it itself, so the edited JSON is dumped first.
    auto got = lib::checkManifest(j.dump());
    // An empty want means the row must pass.
    if (*row.want == 0) {
      // The text after << is only built when the expectation fails, so error() is read only when
      // there is no value.
      EXPECT_TRUE(got.has_value()) << got.error().Text();
    } else {
      // ASSERT leaves the whole test, so the rows after a failing one are not run.
      ASSERT_FALSE(got.has_value());
      EXPECT_EQ(got.error().Text(), row.want);
    }
  }
}

// Text that is not JSON fails with the "type manifest: " prefix; an array is valid JSON but is
// rejected because a manifest must be an object.
TEST(CheckManifest, BadJSON) {
  for (const char* text : {"", "{", "{\"abi\": }", "[1, 2"}) {
    SCOPED_TRACE(text);
    auto got = lib::checkManifest(text);
    ASSERT_FALSE(got.has_value());
    EXPECT_TRUE(got.error().Text().starts_with("type manifest: ")) << got.error().Text();
  }
  auto array = lib::checkManifest("[]");
  ASSERT_FALSE(array.has_value());
  EXPECT_EQ(array.error().Text(), "type manifest: cannot unmarshal array into the manifest (an object)");
}

// The positions come from the manifest, arms offset by the content field.
TEST(CheckManifest, CellPositions) {
  json j = good();
  auto& bits = j["types"]["GhosttyCell"]["bits"];
  // With content moved to bit 10, the g arm at bit 8 inside content lands at 10 + 8 = 18, and
  // codepoint lands at 10, the start of the content field.
  bits["content"]["lsb"] = 10;
  bits["content"]["arms"]["BG_COLOR_RGB"]["bits"]["g"] = {{"lsb", 8}, {"width", 8}};
  // hyperlink starts at bit 70, past the end of a 64-bit word; style_id covers the whole word.
  bits["hyperlink"] = {{"lsb", 70}, {"width", 1}};
  bits["style_id"] = {{"lsb", 0}, {"width", 64}};
  auto got = lib::checkManifest(j.dump());
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(got->g.lsb, 18u);
  EXPECT_EQ(got->g.width, 8u);
  EXPECT_EQ(got->codepoint.lsb, 10u);
  // A shift of 64 or more reads nothing; a width of 64 or more keeps all bits.
  EXPECT_EQ(got->hyperlink.Read(~uint64_t{0}), 0u);
  EXPECT_EQ(got->style_id.Read(0x8000'0000'0000'0001ull), 0x8000'0000'0000'0001ull);
  // Above a shift of 62 only bits 62 and 63 remain, so a width of 8 still gives 0b11 = 3.
  EXPECT_EQ(lib::BitField(62, 8).Read(0xC000'0000'0000'0000ull), 3u);
  EXPECT_EQ(lib::BitField(64, 8).Read(~uint64_t{0}), 0u);
  // A width of 0 reads nothing even when every bit is set.
  EXPECT_EQ(lib::BitField(3, 0).Read(~uint64_t{0}), 0u);
}

}  // namespace
}  // namespace velk::vt
