// Keys, mouse, focus and pastes as bytes for the program, in the forms its
// terminal modes ask for. The encoders copy the terminal's modes before each
// use (Sync) and reuse one library event and a fixed output buffer, so that a
// key press or a mouse move allocates nothing.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/error.h"
#include "velk/plugins/terminal/internal/vt/vt.h"

namespace velk::vt {

using KeyAction = int32_t;  // 0 release, 1 press, 2 repeat
using Key = int32_t;        // the library's key numbers (A 20, ARROW_UP 78, ESCAPE 120, F1 121)
using Mods = uint16_t;      // Shift 1, Ctrl 2, Alt 4, Super 8
using MouseAction = int32_t;  // 0 press, 1 release, 2 motion

struct KeyEvent {
  KeyAction Action = 1;
  vt::Key Key = 0;
  vt::Mods Mods = 0;
  vt::Mods Consumed = 0;  // modifiers used up in producing Text
  std::string Text;       // what the key typed, UTF-8
  uint32_t Unshifted = 0;
  bool Composing = false;
};

class KeyEncoder {
 public:
  KeyEncoder() = default;
  ~KeyEncoder() { Free(); }
  KeyEncoder(KeyEncoder&& o) noexcept;
  KeyEncoder& operator=(KeyEncoder&& o) noexcept;

  void Free();
  // Takes the terminal's keyboard modes, and whether Option acts as Alt.
  void Sync(const Terminal& t, bool option_as_alt);
  // The key's bytes, empty for none; valid until the next Encode.
  std::string_view Encode(const KeyEvent& ev);

 private:
  friend base::Result<KeyEncoder> NewKeyEncoder();
  void* h_ = nullptr;
  void* ev_ = nullptr;
  uint8_t buf_[128] = {};
  std::string big_;  // an encoding longer than buf_
};

base::Result<KeyEncoder> NewKeyEncoder();

class MouseEncoder {
 public:
  MouseEncoder() = default;
  ~MouseEncoder() { Free(); }
  MouseEncoder(MouseEncoder&& o) noexcept;
  MouseEncoder& operator=(MouseEncoder&& o) noexcept;

  void Free();
  // Takes the terminal's mouse mode and format and the geometry in pixels.
  void Sync(const Terminal& t, int screen_width, int screen_height, int cell_width, int cell_height, int pad_left,
            int pad_top, bool button_held);
  // The event's bytes, empty for none (also when they need more than 64
  // bytes); valid until the next Encode.
  std::string_view Encode(MouseAction action, int button, Mods mods, float x, float y);

 private:
  friend base::Result<MouseEncoder> NewMouseEncoder();
  void* h_ = nullptr;
  void* ev_ = nullptr;
  uint8_t buf_[64] = {};
};

base::Result<MouseEncoder> NewMouseEncoder();

// Focus in or out as the program reads it; the caller sends it only with
// focus reporting (mode 1004) on. Empty on failure.
std::string EncodeFocus(bool focused);
// A paste as typed input: bracketed when the program asked (mode 2004);
// empty text gives nothing.
std::string EncodePaste(std::string_view text, bool bracketed);

}  // namespace velk::vt
