// Input encoders: keys (legacy xterm, modifyOtherKeys and the kitty keyboard
// protocol), mouse reports, focus reports and pastes.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace velk::standin {

class Terminal;

struct KeyOptions {
  bool cursor_keys = false;       // DECCKM: SS3 arrows
  bool keypad = false;            // DECKPAM
  bool alt_esc_prefix = true;     // Alt sends ESC before the key
  bool modify_other_keys = false; // modifyOtherKeys 2
  uint8_t kitty_flags = 0;
  bool option_as_alt = false;
};

struct KeyInput {
  int32_t action = 1;  // 0 release, 1 press, 2 repeat
  int32_t key = 0;     // GhosttyKey
  uint16_t mods = 0;   // shift 1, ctrl 2, alt 4, super 8
  uint16_t consumed = 0;
  bool composing = false;
  std::string text;
  uint32_t unshifted = 0;
};

// The bytes for a key event; empty when the key sends nothing.
std::string EncodeKey(const KeyOptions& opt, const KeyInput& ev);

struct MouseOptions {
  int event = 0;   // 0 none, 1 X10, 2 normal, 3 button, 4 any
  int format = 0;  // 0 X10, 1 UTF-8, 2 SGR, 3 urxvt, 4 SGR pixels
  uint32_t screen_width = 1, screen_height = 1, cell_width = 1, cell_height = 1;
  uint32_t padding_top = 0, padding_bottom = 0, padding_right = 0, padding_left = 0;
  bool any_button_pressed = false;
  bool track_last_cell = false;
};

struct MouseInput {
  int32_t action = 0;  // 0 press, 1 release, 2 motion
  int32_t button = 0;  // 0 none
  uint16_t mods = 0;
  float x = 0, y = 0;
};

struct MouseEncoderState {
  MouseOptions opt;
  bool has_last = false;
  int last_x = -1, last_y = -1;
};

// The bytes for a mouse event; empty when the mode reports nothing.
std::string EncodeMouse(MouseEncoderState& st, const MouseInput& ev);

// Mouse tracking event and format from a terminal's modes.
void MouseOptionsFromTerminal(const Terminal& t, MouseOptions* opt);
void KeyOptionsFromTerminal(const Terminal& t, KeyOptions* opt);

// Rewrites a paste in place for sending: unsafe control bytes become spaces;
// without brackets LF becomes CR. Returns the bytes to send.
std::string EncodePaste(std::string_view text, bool bracketed);
bool PasteIsSafe(std::string_view text);

}  // namespace velk::standin
