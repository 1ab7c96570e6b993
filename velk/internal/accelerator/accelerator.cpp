/*
 * Parses accelerator strings: the text is cut at "+" signs, every part but the last must be a
 * modifier word whose bit is ORed into the result, and the last part becomes a canonical key name.
 * splitParts fixes up the pieces when the key itself is "+", modifier maps words to bits with
 * "CmdOrCtrl" chosen by the target system, and parseKey tries a single character, the alias table,
 * function keys and number-pad digits in that order. Errors quote the offending part and the whole
 * text; a key error is wrapped so its own message stays reachable as the cause.
 */
#include "velk/internal/accelerator/accelerator.h"

#include <array>
#include <charconv>
#include <optional>
#include <utility>
#include <vector>

#include "base/strings.h"

namespace velk::accelerator {

namespace {

// Lower-case key names and their canonical spelling.
constexpr std::array<std::pair<std::string_view, std::string_view>, 36> kAliases = {{
    {"plus", "+"},
    {"space", "Space"},
    {"tab", "Tab"},
    {"capslock", "CapsLock"},
    {"numlock", "NumLock"},
    {"scrolllock", "ScrollLock"},
    {"backspace", "Backspace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"ins", "Insert"},
    {"return", "Enter"},
    {"enter", "Enter"},
    {"up", "Up"},
    {"down", "Down"},
    {"left", "Left"},
    {"right", "Right"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "PageUp"},
    {"pagedown", "PageDown"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"volumeup", "VolumeUp"},
    {"volumedown", "VolumeDown"},
    {"volumemute", "VolumeMute"},
    {"medianexttrack", "MediaNextTrack"},
    {"mediaprevioustrack", "MediaPreviousTrack"},
    {"mediastop", "MediaStop"},
    {"mediaplaypause", "MediaPlayPause"},
    {"printscreen", "PrintScreen"},
    {"numdec", "NumDec"},
    {"numadd", "NumAdd"},
    {"numsub", "NumSub"},
    {"nummult", "NumMult"},
    {"numdiv", "NumDiv"},
}};

// The parts between "+" signs. A "+" key is recognised only at the very end,
// written "++" after a modifier, or as the whole text.
std::vector<std::string_view> splitParts(std::string_view s) {
  // A trailing "+" key leaves empty pieces: "Ctrl++" splits into "Ctrl", "" and "", and the last
  // two are folded into one "+" part. "++" becomes "" and "+", whose empty first part Parse
  // refuses; "Cmd++Q" does not end in "++" and keeps its empty middle part.
  std::vector<std::string_view> parts = base::Split(s, "+");
  if (s.size() >= 2 && s.ends_with("++")) {
    parts.pop_back();
    parts.back() = "+";
  } else if (s == "+") {
    parts = {"+"};
  }
  return parts;
}

// The bit of a modifier word; none for any other word.
std::optional<std::uint8_t> modifier(std::string_view part, std::string_view system) {
  // Words are lower-cased first, so "COMMAND" and "Command" both match.
  const std::string word = base::ToLower(part);
  if (word == "cmd" || word == "command" || word == "meta" || word == "super" || word == "win") return kCmd;
  if (word == "ctrl" || word == "control") return kCtrl;
  if (word == "alt" || word == "option" || word == "altgr") return kAlt;
  if (word == "shift") return kShift;
  // Only the exact system string "darwin" gives Cmd; any other value, empty included, gives Ctrl.
  if (word == "cmdorctrl" || word == "commandorcontrol") return system == "darwin" ? kCmd : kCtrl;
  return std::nullopt;
}

// "F1" to "F24" for a function-key name printed exactly so ("f12"), else none.
std::optional<std::string> functionKey(std::string_view lower) {
  // At least "f" and one digit are needed, so a lone "f" is not a function key.
  if (lower.size() < 2 || lower.front() != 'f') return std::nullopt;
  std::string_view digits = lower.substr(1);
  int n = 0;
  // from_chars must consume every character, so "f1x" is refused here.
  auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n);
  if (ec != std::errc() || end != digits.data() + digits.size() || n < 1 || n > 24) return std::nullopt;
  if (std::to_string(n) != digits) return std::nullopt;  // no sign, no leading zero
  return "F" + std::string(digits);
}

base::Result<std::string> parseKey(std::string_view part) {
  // The check counts code points, not bytes, so a two-byte UTF-8 letter is one key; single
  // characters such as "+", "=" and "{" are returned lower-cased without looking at the alias
  // table.
  if (base::RuneCount(part) == 1) return base::ToLower(part);
  const std::string lower = base::ToLower(part);
  for (const auto& [alias, key] : kAliases) {
    if (lower == alias) return std::string(key);
  }
  if (auto f = functionKey(lower)) return *f;
  // Exactly "num" plus one digit gives "Num0" to "Num9"; "numpad5" is longer and fails, while
  // names such as "numadd" were already found in the alias table.
  if (lower.size() == 4 && lower.starts_with("num") && lower[3] >= '0' && lower[3] <= '9') {
    return "Num" + lower.substr(3);
  }
  // This message carries no "accelerator:" prefix; Parse wraps it with the prefix and the whole
  // text.
  return std::unexpected(base::Errorf("unknown key {}", base::Quote(part)));
}

}  // namespace

base::Result<Accelerator> Parse(std::string_view accelerator, std::string_view system) {
  // A text of only spaces gets its own message before any splitting.
  if (base::TrimSpace(accelerator).empty()) return std::unexpected(base::Error::New("accelerator: empty accelerator"));

  const std::vector<std::string_view> parts = splitParts(accelerator);
  Accelerator out;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    // Spaces around each part are trimmed ("cmd + q" works), but a part that is only spaces
    // becomes empty and is refused, as in "Cmd+ +Q".
    const std::string_view part = base::TrimSpace(parts[i]);
    if (part.empty()) {
      return std::unexpected(base::Errorf("accelerator: invalid accelerator {}", base::Quote(accelerator)));
    }
    // Every part before the last must be a modifier and the last is always the key, so "Cmd+Shift"
    // fails as an unknown key.
    if (i + 1 < parts.size()) {
      std::optional<std::uint8_t> bit = modifier(part, system);
      if (!bit) {
        return std::unexpected(base::Errorf("accelerator: unknown modifier {} in {}", base::Quote(part),
                                            base::Quote(accelerator)));
      }
      // Bits are ORed, so a repeated modifier such as "Alt+Alt+X" counts once.
      out.Modifiers |= *bit;
      continue;
    }
    base::Result<std::string> key = parseKey(part);
    if (!key) {
      // Wrapf keeps the parseKey error as the cause beneath the prefixed message.
      return std::unexpected(
          base::Wrapf(key.error(), "accelerator: {} in {}", key.error(), base::Quote(accelerator)));
    }
    out.Key = std::move(*key);
  }
  return out;
}

}  // namespace velk::accelerator
