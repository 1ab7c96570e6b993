// Opening the library once per process, binding its functions and checking
// its type manifest against the layouts the binding was written for.
#include <dlfcn.h>

#include <array>
#include <cstring>
#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "velk/plugins/terminal/internal/vt/lib.h"
#include "velk/plugins/terminal/internal/vt/vt.h"

namespace velk::vt {

namespace lib {
// Filled only by a successful load, which assigns it after every symbol and the manifest have
// passed; until then it holds its default value.
Functions fns;
CellPositions cells;
}  // namespace lib

// Maps the known negative codes to fixed messages; any other code, positive or negative, is
// printed as a number, so code -9 gives "libghostty-vt: error -9".
std::string Result::Error() const {
  switch (Code) {
    case -7: return "libghostty-vt: rejected";
    case -6: return "libghostty-vt: limit exceeded";
    case -5: return "libghostty-vt: I/O error";
    case -4: return "libghostty-vt: no value";
    case -3: return "libghostty-vt: out of space";
    case -2: return "libghostty-vt: invalid value";
    case -1: return "libghostty-vt: out of memory";
    default: return fmt::format("libghostty-vt: error {}", Code);
  }
}

// Zero is success and yields an empty error; any other code becomes an error whose payload is the
// Result, so a caller can get the numeric code back as well as the text.
base::Error ResultError(int32_t code) {
  if (code == 0) return {};
  Result r{code};
  return base::Error::WithPayload(r.Error(), r);
}

namespace {

// One entry per bound function: the exported name to look up, and a function that stores the
// looked-up address into the matching member of lib::Functions.
struct Symbol {
  const char* name;
  void (*store)(lib::Functions&, void*);
};

// Expanded once per entry of VELK_VT_FUNCTIONS, prefixing "ghostty_" to the name; memcpy copies
// the bytes of the void* into the function-pointer member, which avoids a direct cast between
// object and function pointers.
#define VELK_VT_SYMBOL_(name, ret, params) \
  Symbol{"ghostty_" #name, [](lib::Functions& f, void* p) { std::memcpy(&f.name, &p, sizeof p); }},
constexpr Symbol kSymbols[] = {VELK_VT_FUNCTIONS(VELK_VT_SYMBOL_)};
#undef VELK_VT_SYMBOL_
// Pins the number of bound functions, so adding or removing an entry in VELK_VT_FUNCTIONS fails
// the build until this count is updated too.
static_assert(std::size(kSymbols) == 75);

// Layouts the binding relies on: type, size, checked fields with offsets.
struct FieldLayout {
  const char* name;
  uint64_t offset;
};
struct TypeLayout {
  const char* name;
  uint64_t size;
  std::vector<FieldLayout> fields;
};

// Built once, on the first call, as a function-local static; checkManifest compares each entry's
// size and listed field offsets against the manifest, and fields not listed here are not checked.
const std::vector<TypeLayout>& expectedLayouts() {
  static const std::vector<TypeLayout> layouts = {
      {"GhosttyColorRgb", 3, {{"r", 0}, {"g", 1}, {"b", 2}}},
      {"GhosttyStyleColor", 16, {{"tag", 0}, {"value", 8}}},
      {"GhosttyStyle", 72, {{"fg_color", 8}, {"bg_color", 24}, {"underline_color", 40}, {"bold", 56}, {"italic", 57},
                            {"faint", 58}, {"blink", 59}, {"inverse", 60}, {"invisible", 61}, {"strikethrough", 62},
                            {"overline", 63}, {"underline", 64}}},
      {"GhosttyRenderStateCursor", 24, {{"viewport_has_value", 8}, {"viewport_x", 10}, {"viewport_y", 12},
                                        {"wide_tail", 14}, {"visible", 15}, {"blinking", 16},
                                        {"password_input", 17}, {"visual_style", 20}}},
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
  return layouts;
}

struct EnumValue {
  const char* type;
  const char* name;
  int64_t value;
};
// Each pair must appear in the manifest under its type with exactly this value; a missing type, a
// missing name and a different value all fail the same way.
constexpr EnumValue kEnumValues[] = {
    {"GhosttyKey", "A", 20},
    {"GhosttyKey", "ARROW_UP", 78},
    {"GhosttyKey", "ESCAPE", 120},
    {"GhosttyKey", "F1", 121},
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

// ---- Decoding the manifest ----
//
// Members are matched by exact name and unknown ones ignored; a missing or
// null member reads as zero or empty; a member of the wrong JSON type is a
// decoding error.

using nlohmann::json;

// Thrown anywhere inside decode and caught only in checkManifest, which turns its text into the
// returned error.
struct DecodeError {
  std::string text;
};

// Any JSON type not named here falls to the default and is reported as "number".
const char* kindOf(const json& j) {
  switch (j.type()) {
    case json::value_t::object: return "object";
    case json::value_t::array: return "array";
    case json::value_t::string: return "string";
    case json::value_t::boolean: return "bool";
    default: return "number";
  }
}

// The member `key` of object `j` when present and not null.
const json* member(const json& j, const char* key) {
  // A null member is treated exactly like an absent one, which is what lets null read as zero or
  // empty everywhere below.
  auto it = j.find(key);
  if (it == j.end() || it->is_null()) return nullptr;
  return &*it;
}

// Returns null when the member is absent or null; throws when it is present but not an object.
const json* object(const json& j, const char* key, const std::string& where) {
  const json* m = member(j, key);
  if (m && !m->is_object())
    throw DecodeError{fmt::format("cannot unmarshal {} into {}.{} (an object)", kindOf(*m), where, key)};
  return m;
}

// Rejects negative and fractional numbers as well as non-numbers; for a number the message shows
// its JSON text, so {"size": -1} on type T gives "cannot unmarshal -1 into types.T.size (an
// unsigned 64-bit integer)".
uint64_t unsignedField(const json& j, const char* key, const std::string& where) {
  const json* m = member(j, key);
  if (!m) return 0;
  if (!m->is_number_unsigned()) {
    throw DecodeError{fmt::format("cannot unmarshal {} into {}.{} (an unsigned 64-bit integer)",
                                  m->is_number() ? m->dump() : kindOf(*m), where, key)};
  }
  return m->get<uint64_t>();
}

// nlohmann reports unsigned numbers as integers too, so the unsigned case is checked first:
// 9223372036854775807 passes, 9223372036854775808 exceeds INT64_MAX and throws. Fractional numbers
// are rejected.
int64_t signedValue(const json& m, const std::string& where) {
  if (m.is_number_unsigned()) {
    if (m.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      throw DecodeError{fmt::format("cannot unmarshal {} into {} (a signed 64-bit integer)", m.dump(), where)};
    return static_cast<int64_t>(m.get<uint64_t>());
  }
  if (m.is_number_integer()) return m.get<int64_t>();
  throw DecodeError{fmt::format("cannot unmarshal {} into {} (a signed 64-bit integer)",
                                m.is_number() ? m.dump() : kindOf(m), where)};
}

// A bit position: lsb and width, plus, for a field that is a union, the positions of each arm's
// fields relative to this field.
struct Bits {
  uint64_t lsb = 0, width = 0;
  std::map<std::string, std::map<std::string, Bits>> arms;  // arm → field → bits
};

struct TypeInfo {
  std::string kind;
  uint64_t size = 0;
  std::map<std::string, uint64_t> fields;
  std::map<std::string, Bits> bits;
  std::map<std::string, int64_t> values;
};

struct Manifest {
  int64_t pointer_size = 0;
  std::map<std::string, TypeInfo> types;
};

// Decodes a map from field name to bit position; a null map gives an empty result, and a null
// entry gives a position of zero width at bit zero.
std::map<std::string, Bits> decodeBits(const json* j, const std::string& where, bool arms_allowed) {
  std::map<std::string, Bits> out;
  if (!j) return out;
  for (auto& [name, v] : j->items()) {
    std::string at = where + "." + name;
    if (v.is_null()) {
      out[name] = {};
      continue;
    }
    if (!v.is_object()) throw DecodeError{fmt::format("cannot unmarshal {} into {} (an object)", kindOf(v), at)};
    Bits b;
    b.lsb = unsignedField(v, "lsb", at);
    b.width = unsignedField(v, "width", at);
    if (arms_allowed) {
      if (const json* arms = object(v, "arms", at)) {
        for (auto& [arm, av] : arms->items()) {
          std::string aat = at + ".arms." + arm;
          if (!av.is_null() && !av.is_object())
            throw DecodeError{fmt::format("cannot unmarshal {} into {} (an object)", kindOf(av), aat)};
          std::map<std::string, Bits> fields;
          if (av.is_object()) {
            auto inner = decodeBits(object(av, "bits", aat), aat + ".bits", true);
            // Only one level of arms is kept: arms nested inside an arm's fields are dropped.
            for (auto& [fname, fb] : inner) fields[fname] = Bits{fb.lsb, fb.width, {}};
          }
          b.arms[arm] = std::move(fields);
        }
      }
    }
    out[name] = std::move(b);
  }
  return out;
}

// Parse errors become DecodeError, so checkManifest sees every manifest problem as one kind of
// failure.
Manifest decode(std::string_view text) {
  json root;
  try {
    root = json::parse(text);
  } catch (const json::exception& e) {
    throw DecodeError{e.what()};
  }
  Manifest m;
  // A JSON null document decodes to an empty manifest, which then fails the pointer-size check as
  // "built for 0-byte pointers".
  if (root.is_null()) return m;
  if (!root.is_object()) throw DecodeError{fmt::format("cannot unmarshal {} into the manifest (an object)", kindOf(root))};
  if (const json* abi = object(root, "abi", "manifest")) {
    if (const json* ps = member(*abi, "pointer_size")) m.pointer_size = signedValue(*ps, "manifest.abi.pointer_size");
  }
  if (const json* types = object(root, "types", "manifest")) {
    for (auto& [name, v] : types->items()) {
      std::string at = "types." + name;
      TypeInfo t;
      // A null type still records the name, with kind, size and fields all empty, so the later
      // failure names its size or fields rather than a missing type.
      if (v.is_null()) {
        m.types[name] = t;
        continue;
      }
      if (!v.is_object()) throw DecodeError{fmt::format("cannot unmarshal {} into {} (an object)", kindOf(v), at)};
      if (const json* kind = member(v, "kind")) {
        if (!kind->is_string()) throw DecodeError{fmt::format("cannot unmarshal {} into {}.kind (a string)", kindOf(*kind), at)};
        t.kind = kind->get<std::string>();
      }
      t.size = unsignedField(v, "size", at);
      if (const json* fields = object(v, "fields", at)) {
        for (auto& [fname, fv] : fields->items()) {
          std::string fat = at + ".fields." + fname;
          if (!fv.is_null() && !fv.is_object())
            throw DecodeError{fmt::format("cannot unmarshal {} into {} (an object)", kindOf(fv), fat)};
          // A null field entry records offset 0, so the name counts as present.
          t.fields[fname] = fv.is_object() ? unsignedField(fv, "offset", fat) : 0;
        }
      }
      t.bits = decodeBits(object(v, "bits", at), at + ".bits", true);
      if (const json* values = object(v, "values", at)) {
        for (auto& [vname, vv] : values->items()) {
          // A null value reads as 0; any other value must fit in a signed 64-bit integer.
          t.values[vname] = vv.is_null() ? 0 : signedValue(vv, at + ".values." + vname);
        }
      }
      m.types[name] = std::move(t);
    }
  }
  return m;
}

// ---- Loading ----

std::mutex g_load_mu;
// Set only by a load that succeeded; g_load_error keeps the first failure. Both are read and
// written only under g_load_mu.
bool g_loaded = false;
base::Error g_load_error;

// Opens the library, binds every symbol, checks the manifest, and only then publishes lib::fns and
// lib::cells, so a failure at any step leaves both unchanged.
base::Error load(std::string_view path_view) {
  const std::string path(path_view);
  // RTLD_NOW resolves all of the library's own references at open time, so a library with
  // unresolved dependencies fails here; RTLD_LOCAL keeps its symbols out of the global namespace.
  void* handle = dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
  if (!handle) {
    const char* why = dlerror();
    base::Error cause = base::Error::New(why ? why : "dlopen failed");
    return base::Wrapf(cause, "loading {}: {}", path, cause);
  }
  // The handle stays open for the life of the process, also after a failure.
  lib::Functions fns;
  for (const Symbol& s : kSymbols) {
    // Clears any pending dlerror message, so that the message read after a failed dlsym belongs to
    // this lookup.
    dlerror();
    void* p = dlsym(handle, s.name);
    if (!p) {
      const char* why = dlerror();
      // dlerror can return null even when dlsym returned null, so a message naming the symbol is
      // used in its place.
      base::Error cause = base::Error::New(why ? why : fmt::format("{}: undefined symbol", s.name));
      return base::Wrapf(cause, "{} is not a libghostty-vt this package binds: {}", path, cause);
    }
    s.store(fns, p);
  }
  // The manifest comes from the library itself through a bound function; a null pointer counts as
  // a missing manifest.
  const char* text = fns.type_json();
  base::Result<lib::CellPositions> cells =
      text ? lib::checkManifest(text) : base::Result<lib::CellPositions>(std::unexpected(base::Error::New("no type manifest")));
  if (!cells) return base::Wrapf(cells.error(), "{} is not a libghostty-vt this package binds: {}", path, cells.error());
  lib::fns = fns;
  lib::cells = *cells;
  (void)lib::Entries();
  return {};
}

}  // namespace

namespace lib {

// Runs the checks in order: decoding, pointer size, struct layouts, enum values, then the packed
// cell. It returns at the first failure, except for the cell's bit fields, whose problems are all
// collected first.
base::Result<CellPositions> checkManifest(std::string_view text) {
  Manifest m;
  try {
    m = decode(text);
  } catch (const DecodeError& e) {
    base::Error cause = base::Error::New(e.text);
    return std::unexpected(base::Wrapf(cause, "type manifest: {}", cause));
  } catch (const std::exception& e) {
    base::Error cause = base::Error::New(e.what());
    return std::unexpected(base::Wrapf(cause, "type manifest: {}", cause));
  }
  // An absent pointer_size reads as 0 and fails here too.
  if (m.pointer_size != 8) return std::unexpected(base::Errorf("built for {}-byte pointers", m.pointer_size));
  // Stops at the first type that is missing, has a different size or has a listed field at another
  // offset.
  for (const TypeLayout& want : expectedLayouts()) {
    auto it = m.types.find(want.name);
    if (it == m.types.end()) return std::unexpected(base::Errorf("no type {}", want.name));
    const TypeInfo& got = it->second;
    if (got.size != want.size)
      return std::unexpected(base::Errorf("{} is {} bytes, not {}", want.name, got.size, want.size));
    for (const FieldLayout& f : want.fields) {
      auto fit = got.fields.find(f.name);
      if (fit == got.fields.end()) return std::unexpected(base::Errorf("{} has no field {}", want.name, f.name));
      if (fit->second != f.offset)
        return std::unexpected(base::Errorf("{}.{} is at {}, not {}", want.name, f.name, fit->second, f.offset));
    }
  }
  for (const EnumValue& e : kEnumValues) {
    auto it = m.types.find(e.type);
    bool ok = false;
    if (it != m.types.end()) {
      auto vit = it->second.values.find(e.name);
      ok = vit != it->second.values.end() && vit->second == e.value;
    }
    if (!ok) return std::unexpected(base::Errorf("{} {} is not {}", e.type, e.name, e.value));
  }
  // Every cell position below assumes a packed type of exactly 8 bytes.
  auto cell = m.types.find("GhosttyCell");
  if (cell == m.types.end() || cell->second.kind != "packed" || cell->second.size != 8)
    return std::unexpected(base::Error::New("GhosttyCell is not a packed 64-bit value"));
  const auto& bits = cell->second.bits;
  CellPositions out;
  // Missing top-level fields and missing content arms are all gathered so that one error lists
  // every gap.
  std::vector<std::string> problems;
  const std::pair<const char*, BitField*> top[] = {
      {"content_tag", &out.content_tag}, {"style_id", &out.style_id}, {"wide", &out.wide}, {"hyperlink", &out.hyperlink}};
  for (auto [name, field] : top) {
    auto it = bits.find(name);
    if (it == bits.end()) {
      problems.push_back(fmt::format("GhosttyCell has no {}", name));
      continue;
    }
    *field = BitField(it->second.lsb, it->second.width);
  }
  // When content is absent, the empty Bits has no arms, so every arm below is reported as missing.
  Bits content;
  if (auto it = bits.find("content"); it != bits.end()) content = it->second;
  const std::tuple<const char*, const char*, BitField*> arms[] = {
      {"CODEPOINT", "codepoint", &out.codepoint}, {"BG_COLOR_PALETTE", "index", &out.palette_index},
      {"BG_COLOR_RGB", "r", &out.r},              {"BG_COLOR_RGB", "g", &out.g},
      {"BG_COLOR_RGB", "b", &out.b}};
  // Each entry names an arm of content and a field within it; both arms and fields are looked up
  // by exact name.
  for (auto [arm, name, field] : arms) {
    auto ait = content.arms.find(arm);
    if (ait == content.arms.end()) {
      problems.push_back(fmt::format("GhosttyCell content has no {}", arm));
      continue;
    }
    auto fit = ait->second.find(name);
    if (fit == ait->second.end()) {
      problems.push_back(fmt::format("GhosttyCell content has no {}.{}", arm, name));
      continue;
    }
    // The arm's own position is relative to the content field; a sum past
    // 64 bits reads as nothing rather than wrapping round.
    uint64_t lsb = content.lsb + fit->second.lsb;
    if (lsb < content.lsb) lsb = UINT64_MAX;
    *field = BitField(lsb, fit->second.width);
  }
  // The problems are joined with newlines in the order they were found: top-level fields first,
  // then arms.
  if (!problems.empty()) {
    std::string text_out;
    for (size_t i = 0; i < problems.size(); i++) {
      if (i) text_out += "\n";
      text_out += problems[i];
    }
    return std::unexpected(base::Error::New(text_out));
  }
  return out;
}

}  // namespace lib

// The first call decides the result for the whole process: after a success or a failure, later
// calls ignore their path and return the stored result, which is empty on success.
base::Error Load(std::string_view path) {
  std::lock_guard lock(g_load_mu);
  // g_load_error is tested as well so that a failed load is not retried with another path.
  if (g_loaded || g_load_error) return g_load_error;
  g_load_error = load(path);
  g_loaded = !g_load_error;
  return g_load_error;
}

// True only after a successful Load; the lock orders this read with the write made in Load.
bool Loaded() {
  std::lock_guard lock(g_load_mu);
  return g_loaded;
}

}  // namespace velk::vt
