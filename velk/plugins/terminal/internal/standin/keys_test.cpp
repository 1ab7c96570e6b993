// Legacy key encodings against xterm's terminfo entry. The entry is
// testdata/infocmp-xterm-256color.txt, written by
// `infocmp -1 -x xterm-256color`; its key capabilities assume the keypad
// transmit mode, which sets cursor-key application mode.
#include <gtest/gtest.h>

#include <fstream>
#include <map>
#include <string>
#include <vector>

#include "velk/plugins/terminal/internal/standin/abi.h"
#include "velk/plugins/terminal/internal/standin/encode.h"

namespace velk::standin {
namespace {

std::map<std::string, std::string> terminfoKeys() {
  std::map<std::string, std::string> out;
  std::ifstream in("testdata/infocmp-xterm-256color.txt");
  std::string line;
  while (std::getline(in, line)) {
    size_t b = line.find_first_not_of(" \t");
    if (b == std::string::npos || line[b] != 'k') continue;
    size_t eq = line.find('=', b);
    if (eq == std::string::npos) continue;
    std::string name = line.substr(b, eq - b);
    std::string raw = line.substr(eq + 1);
    if (!raw.empty() && raw.back() == ',') raw.pop_back();
    std::string v;
    for (size_t i = 0; i < raw.size(); i++) {
      if (raw[i] == '\\' && i + 1 < raw.size() && raw[i + 1] == 'E') {
        v += '\x1b';
        i++;
      } else if (raw[i] == '^' && i + 1 < raw.size()) {
        v += raw[i + 1] == '?' ? '\x7f' : static_cast<char>(raw[i + 1] & 0x1f);
        i++;
      } else {
        v += raw[i];
      }
    }
    out[name] = v;
  }
  return out;
}

TEST(Keys, LegacyKeysMatchTerminfo) {
  auto caps = terminfoKeys();
  ASSERT_FALSE(caps.empty());
  const int S = GHOSTTY_MODS_SHIFT, C = GHOSTTY_MODS_CTRL, A = GHOSTTY_MODS_ALT;
  struct Row {
    const char* cap;
    int key;
    uint16_t mods;
  };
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
  std::vector<std::string> names;
  for (int g = 0; g < 5; g++)
    for (int f = 0; f < 12; f++) names.push_back("kf" + std::to_string(g * 12 + f + 1));
  for (int g = 0; g < 5; g++)
    for (int f = 0; f < 12; f++)
      rows.push_back({names[static_cast<size_t>(g * 12 + f)].c_str(), GHOSTTY_KEY_F1 + f, fmods[g]});
  KeyOptions opt;
  opt.cursor_keys = true;
  for (const Row& r : rows) {
    SCOPED_TRACE(r.cap);
    auto it = caps.find(r.cap);
    if (it == caps.end()) continue;  // not in this entry
    KeyInput in;
    in.key = r.key;
    in.mods = r.mods;
    EXPECT_EQ(EncodeKey(opt, in), it->second);
  }
}

}  // namespace
}  // namespace velk::standin
