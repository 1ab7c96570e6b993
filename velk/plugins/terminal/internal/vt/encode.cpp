// The key, mouse, focus and paste encoders over the library's.
#include "velk/plugins/terminal/internal/vt/encode.h"

#include <algorithm>
#include <utility>

#include "velk/plugins/terminal/internal/vt/lib.h"

namespace velk::vt {

namespace {
// Wraps the library's key and mouse encoders, plus its focus and paste encoding, turning input
// into bytes for the child. KeyEncoder and MouseEncoder each own an encoder handle and one
// reusable event handle. Sync copies a terminal's current modes and the host's settings into the
// encoder. Encode then fills the event and returns a view into the encoder's own buffer, which the
// next Encode overwrites. Moves hand both handles over and null the source, so only one owner
// frees them.
enum : int32_t { kKeyOptOptionAsAlt = 6 };
enum : int32_t { kMouseOptSize = 2, kMouseOptButtonHeld = 3, kMouseOptTrackLastCell = 4 };
}  // namespace

base::Result<KeyEncoder> NewKeyEncoder() {
  if (!Loaded()) return std::unexpected(ErrNotLoaded);
  KeyEncoder e;
  // Both handles must exist; if the event fails, Free releases the encoder already made.
  if (int32_t r = lib::fns.key_encoder_new(nullptr, &e.h_); r != 0) return std::unexpected(ResultError(r));
  if (int32_t r = lib::fns.key_event_new(nullptr, &e.ev_); r != 0) {
    e.Free();
    return std::unexpected(ResultError(r));
  }
  return e;
}

// Exchanging in nulls leaves the source nothing for its Free to release.
KeyEncoder::KeyEncoder(KeyEncoder&& o) noexcept
    : h_(std::exchange(o.h_, nullptr)), ev_(std::exchange(o.ev_, nullptr)), big_(std::move(o.big_)) {}

KeyEncoder& KeyEncoder::operator=(KeyEncoder&& o) noexcept {
  if (this != &o) {
    // The current handles are released before taking the other's; a self-move does nothing.
    Free();
    h_ = std::exchange(o.h_, nullptr);
    ev_ = std::exchange(o.ev_, nullptr);
    big_ = std::move(o.big_);
  }
  return *this;
}

void KeyEncoder::Free() {
  // Null handles are skipped and both are nulled, so a second Free does nothing.
  if (ev_) lib::fns.key_event_free(ev_);
  if (h_) lib::fns.key_encoder_free(h_);
  h_ = ev_ = nullptr;
  big_ = {};
}

void KeyEncoder::Sync(const Terminal& t, bool option_as_alt) {
  (void)lib::fns.key_encoder_setopt_from_terminal(h_, t.handle());
  const uint32_t v = option_as_alt ? 1 : 0;
  (void)lib::fns.key_encoder_setopt(h_, kKeyOptOptionAsAlt, &v);
}

std::string_view KeyEncoder::Encode(const KeyEvent& ev) {
  // The event is reused, so every field is set on each call and nothing carries over from the
  // previous key.
  lib::fns.key_event_set_action(ev_, ev.Action);
  lib::fns.key_event_set_key(ev_, ev.Key);
  lib::fns.key_event_set_mods(ev_, ev.Mods);
  lib::fns.key_event_set_consumed_mods(ev_, ev.Consumed);
  lib::fns.key_event_set_composing(ev_, ev.Composing);
  lib::fns.key_event_set_unshifted_codepoint(ev_, ev.Unshifted);
  // The caller's text stays in place until this call returns; the event
  // lets go of it before then.
  if (!ev.Text.empty())
    lib::fns.key_event_set_utf8(ev_, reinterpret_cast<const uint8_t*>(ev.Text.data()), ev.Text.size());
  else
    lib::fns.key_event_set_utf8(ev_, nullptr, 0);
  size_t n = 0;
  int32_t r = lib::fns.key_encoder_encode(h_, ev_, buf_, sizeof buf_, &n);
  const uint8_t* used = buf_;
  // A return of -3 with n nonzero is taken as the size to retry with, into big_; the second call's
  // length is capped at big_'s size.
  if (r == -3 && n > 0) {
    big_.assign(n, '\0');
    size_t m = 0;
    r = lib::fns.key_encoder_encode(h_, ev_, reinterpret_cast<uint8_t*>(big_.data()), big_.size(), &m);
    n = std::min(m, big_.size());
    used = reinterpret_cast<const uint8_t*>(big_.data());
  } else if (n > sizeof buf_) {
    n = 0;
  }
  lib::fns.key_event_set_utf8(ev_, nullptr, 0);
  // An empty view means nothing to send, whether from an error or an empty encoding.
  if (r != 0 || n == 0) return {};
  return {reinterpret_cast<const char*>(used), n};
}

base::Result<MouseEncoder> NewMouseEncoder() {
  if (!Loaded()) return std::unexpected(ErrNotLoaded);
  MouseEncoder e;
  if (int32_t r = lib::fns.mouse_encoder_new(nullptr, &e.h_); r != 0) return std::unexpected(ResultError(r));
  if (int32_t r = lib::fns.mouse_event_new(nullptr, &e.ev_); r != 0) {
    e.Free();
    return std::unexpected(ResultError(r));
  }
  // Set once at creation; Sync does not change it.
  const bool on = true;
  (void)lib::fns.mouse_encoder_setopt(e.h_, kMouseOptTrackLastCell, &on);
  return e;
}

MouseEncoder::MouseEncoder(MouseEncoder&& o) noexcept
    : h_(std::exchange(o.h_, nullptr)), ev_(std::exchange(o.ev_, nullptr)) {}

MouseEncoder& MouseEncoder::operator=(MouseEncoder&& o) noexcept {
  if (this != &o) {
    Free();
    h_ = std::exchange(o.h_, nullptr);
    ev_ = std::exchange(o.ev_, nullptr);
  }
  return *this;
}

void MouseEncoder::Free() {
  if (ev_) lib::fns.mouse_event_free(ev_);
  if (h_) lib::fns.mouse_encoder_free(h_);
  h_ = ev_ = nullptr;
}

void MouseEncoder::Sync(const Terminal& t, int screen_width, int screen_height, int cell_width, int cell_height,
                        int pad_left, int pad_top, bool button_held) {
  (void)lib::fns.mouse_encoder_setopt_from_terminal(h_, t.handle());
  // The sizes go to the library unsigned: a width of 0 becomes 1 and a padding of -4 becomes 0.
  auto atLeast1 = [](int v) { return static_cast<uint32_t>(v <= 0 ? 1 : v); };
  auto atLeast0 = [](int v) { return static_cast<uint32_t>(v < 0 ? 0 : v); };
  lib::MouseEncoderSize s{};
  s.size = sizeof s;
  s.screen_width = atLeast1(screen_width);
  s.screen_height = atLeast1(screen_height);
  s.cell_width = atLeast1(cell_width);
  s.cell_height = atLeast1(cell_height);
  s.padding_top = atLeast0(pad_top);
  s.padding_left = atLeast0(pad_left);
  (void)lib::fns.mouse_encoder_setopt(h_, kMouseOptSize, &s);
  (void)lib::fns.mouse_encoder_setopt(h_, kMouseOptButtonHeld, &button_held);
}

std::string_view MouseEncoder::Encode(MouseAction action, int button, Mods mods, float x, float y) {
  lib::fns.mouse_event_set_action(ev_, action);
  // Button 0 means no button, so the event's button is cleared rather than set.
  if (button == 0) lib::fns.mouse_event_clear_button(ev_);
  else lib::fns.mouse_event_set_button(ev_, button);
  lib::fns.mouse_event_set_mods(ev_, mods);
  lib::fns.mouse_event_set_position(ev_, lib::MousePosition{x, y});
  size_t n = 0;
  // There is no larger retry here: output that does not fit the fixed buffer gives an empty view.
  if (lib::fns.mouse_encoder_encode(h_, ev_, buf_, sizeof buf_, &n) != 0 || n == 0 || n > sizeof buf_) return {};
  return {reinterpret_cast<const char*>(buf_), n};
}

std::string EncodeFocus(bool focused) {
  if (!Loaded()) return {};
  uint8_t buf[8];
  size_t n = 0;
  // The library is passed 0 for focus gained and 1 for focus lost.
  if (lib::fns.focus_encode(focused ? 0 : 1, buf, sizeof buf, &n) != 0 || n > sizeof buf) return {};
  return std::string(reinterpret_cast<const char*>(buf), n);
}

std::string EncodePaste(std::string_view text, bool bracketed) {
  if (text.empty() || !Loaded()) return {};
  // The library may change the text it is given: each attempt gets a fresh
  // writable copy.
  std::string copy(text);
  // The first attempt allows the text plus 16 bytes; -3 with n nonzero retries at exactly n.
  std::string out(text.size() + 16, '\0');
  size_t n = 0;
  int32_t r = lib::fns.paste_encode(reinterpret_cast<uint8_t*>(copy.data()), copy.size(), bracketed,
                                    reinterpret_cast<uint8_t*>(out.data()), out.size(), &n);
  if (r == -3 && n > 0) {
    copy.assign(text);
    out.assign(n, '\0');
    r = lib::fns.paste_encode(reinterpret_cast<uint8_t*>(copy.data()), copy.size(), bracketed,
                              reinterpret_cast<uint8_t*>(out.data()), out.size(), &n);
  }
  if (r != 0 || n > out.size()) return {};
  // Trimmed to the length written; a failure returns an empty string, the same as empty input.
  out.resize(n);
  return out;
}

}  // namespace velk::vt
