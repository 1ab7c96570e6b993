// Key encodings against two references: xterm's terminfo entry for the legacy
// keys, and the bytes of ghostty-web's libghostty-vt for every key of the
// terminal's key table under every modifier and encoder setting.
//
// The terminfo entry is testdata/infocmp-xterm-256color.txt, written by
// `infocmp -1 -x xterm-256color`; its key capabilities assume the keypad
// transmit mode, which sets cursor-key application mode. The ghostty-web
// vectors are testdata/keys-ghostty-web.json, written by tools/vtref/keys.mjs.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "velk/plugins/terminal/internal/standin/abi.h"
#include "velk/plugins/terminal/internal/standin/encode.h"

namespace velk::standin {
namespace {

// Builds a map from each key capability name in the terminfo dump to its decoded bytes. It keeps
// only lines whose first non-blank character is 'k' and that contain '='. It turns \E into ESC and
// ^X into X & 0x1f, and copies every other character as it stands, including other backslash
// escapes. For example, "kcuu1=\EOA," becomes kcuu1 -> "\x1bOA". If the file cannot be opened, the
// first getline fails and the map is empty.
std::map<std::string, std::string> terminfoKeys() {
  std::map<std::string, std::string> out;
  std::ifstream in("testdata/infocmp-xterm-256color.txt");
  std::string line;
  while (std::getline(in, line)) {
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] != 'k') continue;
    size_t eq = line.find('=', b);
    // Boolean capabilities carry no '=' and are dropped here.
    if (eq == std::string::npos) continue;
    std::string name = line.substr(b, eq - b);
    std::string raw = line.substr(eq + 1);
    // Each capability in the -1 format ends with a comma separator, which is not part of the
    // value.
    if (!raw.empty() && raw.back() == ',') raw.pop_back();
    std::string v;
    for (size_t i = 0; i < raw.size(); i++) {
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'E') {
        v += '\x1b';
        i++;
      } else if (raw[i] == '^' && i + 1 < raw.size()) {
        // For example, ^H gives 'H' (0x48) & 0x1f = 0x08. '?' needs its own case because 0x3f &
        // 0x1f would give 0x1f instead of DEL.
        v += raw[i + 1] == '?' ? '\x7f' : static_cast<char>(raw[i + 1] & 0x1f);
        i++;
      } else {
        v += raw[i];
      }
    }
    // A later line with the same name overwrites the earlier value.
    out[name] = v;
  }
  return out;
}

TEST(Keys, LegacyKeysMatchTerminfo) {
  auto caps = terminfoKeys();
  // An empty map means the reference file was missing or unreadable, so every row below would be
  // skipped without this check.
  ASSERT_FALSE(caps.empty());
  const int S = GHOSTTY_MODS_SHIFT, C = GHOSTTY_MODS_CTRL, A = GHOSTTY_MODS_ALT;
  struct Row {
    const char* cap;
    int key;
    uint16_t mods;
  };
  // Digit suffixes follow the mapping in these rows: 3 for Alt, 5 for Ctrl and 6 for Ctrl+Shift.
  // The unsuffixed capital names are the Shift forms.
  std::vector<Row> rows = {
      {"kcuu1", GHOSTTY_KEY_ARROW_UP, 0},      {"kcud1", GHOSTTY_KEY_ARROW_DOWN, 0},
      {"kcuf1", GHOSTTY_KEY_ARROW_RIGHT, 0},   {"kcub1", GHOSTTY_KEY_ARROW_LEFT, 0},
      {"khome", GHOSTTY_KEY_HOME, 0},          {"kend", GHOSTTY_KEY_END, 0},
      {"kdch1", GHOSTTY_KEY_DELETE, 0},        {"kich1", GHOSTTY_KEY_INSERT, 0},
      {"knp", GHOSTTY_KEY_PAGE_DOWN, 0},       {"kpp", GHOSTTY_KEY_PAGE_UP, 0},
      {"kbs", GHOSTTY_KEY_BACKSPACE, 0},       {"kcbt", GHOSTTY_KEY_TAB, S},
      {"kDC", GHOSTTY_KEY_DELETE, S},          {"kEND", GHOSTTY_KEY_END, S},
      {"kHOM", GHOSTTY_KEY_HOME, S},           {"kIC", GHOSTTY_KEY_INSERT, S},
      {"kLFT", GHOSTTY_KEY_ARROW_LEFT, S},     {"kRIT", GHOSTTY_KEY_ARROW_RIGHT, S},
      {"kNXT", GHOSTTY_KEY_PAGE_DOWN, S},      {"kPRV", GHOSTTY_KEY_PAGE_UP, S},
      {"kUP", GHOSTTY_KEY_ARROW_UP, S},        {"kDN", GHOSTTY_KEY_ARROW_DOWN, S},
      {"kUP5", GHOSTTY_KEY_ARROW_UP, C},       {"kDN5", GHOSTTY_KEY_ARROW_DOWN, C},
      {"kLFT5", GHOSTTY_KEY_ARROW_LEFT, C},    {"kRIT5", GHOSTTY_KEY_ARROW_RIGHT, C},
      {"kUP3", GHOSTTY_KEY_ARROW_UP, A},       {"kLFT3", GHOSTTY_KEY_ARROW_LEFT, A},
      {"kUP6", GHOSTTY_KEY_ARROW_UP, S | C},   {"kHOM5", GHOSTTY_KEY_HOME, C},
      {"kEND5", GHOSTTY_KEY_END, C},           {"kDC5", GHOSTTY_KEY_DELETE, C},
      {"kNXT5", GHOSTTY_KEY_PAGE_DOWN, C},     {"kPRV3", GHOSTTY_KEY_PAGE_UP, A},
  };
  // F1-F12 plain, then with Shift (kf13-24), Ctrl (kf25-36), Ctrl+Shift (kf37-48), Alt (kf49-60).
  const uint16_t fmods[] = {0, static_cast<uint16_t>(S), static_cast<uint16_t>(C), static_cast<uint16_t>(C | S),
                            static_cast<uint16_t>(A)};
  // All names are built before any row takes c_str() from them. Pushing into names after that
  // could reallocate the vector and leave the row pointers dangling.
  std::vector<std::string> names;
  for (int g = 0; g < 5; g++)
    for (int f = 0; f < 12; f++) names.push_back("kf" + std::to_string(g * 12 + f + 1));
  // For example, g = 2 and f = 0 give "kf25", which is F1 with Ctrl.
  for (int g = 0; g < 5; g++)
    for (int f = 0; f < 12; f++)
      rows.push_back({names[static_cast<size_t>(g * 12 + f)].c_str(), GHOSTTY_KEY_F1 + f, fmods[g]});
  KeyOptions opt;
  // Cursor-key application mode is on to match the keypad-transmit assumption of the entry.
  opt.cursor_keys = true;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cap);
    auto it = caps.find(r.cap);
    // A capability this entry lacks is skipped rather than failed.
    if (it == caps.end()) continue;  // not in this entry
    // The oracles disagree on modified F3: xterm's CSI 1;m R reads as a
    // cursor position report, so the library sends CSI 13;m ~ (checked
    // against its vectors below).
    if (r.key == GHOSTTY_KEY_F3 && r.mods != 0) continue;
    KeyInput in;
    in.key = r.key;
    in.mods = r.mods;
    // The comparison uses raw bytes, because the map holds decoded bytes and not the terminfo
    // notation.
    EXPECT_EQ(EncodeKey(opt, in), it->second);
  }
}

// Renders each byte as two lowercase hex digits, for example "\x1b[A" -> "1b5b41". The vector test
// compares with got == want, so the expected strings must be in the same lowercase form.
std::string hex(std::string_view bytes) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string out;
  for (char ch : bytes) {
    const auto c = static_cast<unsigned char>(ch);
    out += kDigits[c >> 4];
    out += kDigits[c & 15];
  }
  return out;
}

// One rule of testdata/key-divergences.txt: the vectors it covers.
struct KeyRule {
  // A vector is covered only when its setting index, key code and modifier mask each appear in
  // these lists.
  std::vector<int> settings, keys, mods;
  // This flag is set by the word "text" in the key list. It stands for every key that carries an
  // unshifted codepoint (see covers).
  bool text_keys = false;
  // The text after the first ':' of the rule line. It is kept only for reading the file and is not
  // used in matching.
  std::string why;
};

// Splits a comma-separated list into integers. An empty list gives an empty vector, and a trailing
// comma ends the loop with no extra item. std::stoi throws on an item that is not a number,
// including "text" when no flag pointer is passed.
std::vector<int> numbers(std::string_view list, bool* text = nullptr) {
  std::vector<int> out;
  size_t i = 0;
  while (i < list.size()) {
    size_t j = list.find(',', i);
    if (j == std::string_view::npos) j = list.size();
    std::string_view item = list.substr(i, j - i);
    if (item == "text" && text) *text = true;
    else out.push_back(std::stoi(std::string(item)));
    i = j + 1;
  }
  return out;
}

// Reads the divergence rules, skipping blank lines and lines that start with '#'. A line that does
// not match the pattern fails the test but does not stop the reading. A missing file yields no
// rules, so every mismatch then counts as unexplained.
std::vector<KeyRule> keyRules() {
  std::vector<KeyRule> out;
  std::ifstream in("testdata/key-divergences.txt");
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    char settings[64], keys[256], mods[64];
    // The mods field accepts only digits and commas, so the scan stops before any following text.
    // sscanf returns 3 only when all three fields were read.
    if (std::sscanf(line.c_str(), "setting %63s key %255s mods %63[0-9,]", settings, keys, mods) != 3) {
      ADD_FAILURE() << "unreadable rule: " << line;
      continue;
    }
    KeyRule r;
    r.settings = numbers(settings);
    r.keys = numbers(keys, &r.text_keys);
    r.mods = numbers(mods);
    // If the line has no ':', find returns npos and npos + 1 wraps to 0, so why becomes the whole
    // line.
    r.why = line.substr(line.find(':') + 1);
    out.push_back(std::move(r));
  }
  return out;
}

bool covers(const KeyRule& r, int setting, const KeyInput& ev) {
  auto has = [](const std::vector<int>& v, int x) { return std::find(v.begin(), v.end(), x) != v.end(); };
  // A text key is any key with an unshifted codepoint except Enter and Tab, which are left out of
  // the "text" group.
  const bool text_key = ev.unshifted != 0 && ev.key != GHOSTTY_KEY_ENTER && ev.key != GHOSTTY_KEY_TAB;
  // Modifiers must equal a listed mask exactly. A rule for mask 2 does not cover mask 6.
  return has(r.settings, setting) && has(r.mods, ev.mods) && (has(r.keys, ev.key) || (r.text_keys && text_key));
}

TEST(Keys, MatchGhosttyWebVectors) {
  const auto rules = keyRules();
  std::ifstream in("testdata/keys-ghostty-web.json");
  ASSERT_TRUE(in) << "testdata/keys-ghostty-web.json is missing (tools/vtref/keys.mjs writes it)";
  const auto doc = nlohmann::json::parse(in);
  std::vector<KeyOptions> settings;
  // The position of each entry in "settings" is the setting index that the vectors refer to. at()
  // throws if a field is missing.
  for (const auto& s : doc.at("settings")) {
    KeyOptions o;
    o.cursor_keys = s.at("cursor_keys").get<bool>();
    o.alt_esc_prefix = s.at("alt_esc_prefix").get<bool>();
    o.modify_other_keys = s.at("modify_other_keys").get<bool>();
    o.kitty_flags = s.at("kitty_flags").get<uint8_t>();
    settings.push_back(o);
  }
  ASSERT_FALSE(settings.empty());
  size_t matched = 0, intended = 0, failed = 0;
  // Each vector is an array: setting index, action, key, mods, consumed mods, unshifted codepoint,
  // text, and the expected bytes in hex.
  for (const auto& v : doc.at("vectors")) {
    const auto setting = v.at(0).get<size_t>();
    // This guards the indexing into settings below.
    ASSERT_LT(setting, settings.size());
    KeyInput ev;
    ev.action = v.at(1).get<int32_t>();
    ev.key = v.at(2).get<int32_t>();
    ev.mods = v.at(3).get<uint16_t>();
    ev.consumed = v.at(4).get<uint16_t>();
    ev.unshifted = v.at(5).get<uint32_t>();
    ev.text = v.at(6).get<std::string>();
    const std::string want = v.at(7).get<std::string>();
    const std::string got = hex(EncodeKey(settings[setting], ev));
    if (got == want) {
      matched++;
      continue;
    }
    // A mismatch that some rule covers is counted as intended. Matching vectors never reach the
    // rules.
    if (std::any_of(rules.begin(), rules.end(), [&](const KeyRule& r) { return covers(r, static_cast<int>(setting), ev); })) {
      intended++;
      continue;
    }
    // Each mismatch names its event so that the row of the file is found.
    if (++failed <= 40)
      ADD_FAILURE() << "setting " << setting << " action " << ev.action << " key " << ev.key << " mods " << ev.mods
                    << " text \"" << ev.text << "\": stand-in " << got << ", ghostty-web " << want;
  }
  // The summary is printed in every case, so the matched and intended counts appear even when the
  // test passes.
  EXPECT_EQ(failed, 0u) << "key vectors differing from " << doc.at("source").get<std::string>();
  std::printf("ghostty-web key vectors: %zu match, %zu intended divergences, %zu unexplained\n", matched, intended,
              failed);
}

}  // namespace
}  // namespace velk::standin
