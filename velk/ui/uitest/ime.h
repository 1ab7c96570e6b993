// A scripted input method: it takes the text-input client the window last
// handed to the platform and calls it as the system's input method does on
// macOS (queries first, then marked text, the candidate window's bounds, and
// a commit), recording every answer. Scripts: pinyin, a dead key, Hangul,
// dictation over a range and reconversion of a range.
#pragma once

#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/platform/access.h"
#include "velk/ui/uitest/uitest.h"

namespace velk::ui::uitest {

class ScriptedIME {
 public:
  explicit ScriptedIME(Window& w) : w_(w) {}

  // The client of the last text-input state handed to the host, or none.
  std::shared_ptr<platform::TextInputClient> Client() const;

  // Composes the letters one at a time as pinyin marked text, then commits
  // the chosen candidate.
  void Pinyin(std::string_view letters, std::string_view candidate);
  // A dead key shows its accent as marked text; the next letter commits the
  // combined character.
  void DeadKey(std::string_view accent, std::string_view combined);
  // Hangul jamo composed into syllables: each step replaces the marked text;
  // the last step's text is committed.
  void Hangul(const std::vector<std::string>& steps);
  // Dictation replaces a range with recognised text.
  void Dictation(platform::TextRange range, std::string_view text);
  // Reconversion: the range's text becomes marked text again (its reading),
  // then the chosen candidate replaces it.
  void Reconvert(platform::TextRange range, std::string_view reading, std::string_view candidate);

  // One line per call and answer: "selection 3..8", "marked 3..5",
  // "bounds 31,10 1x20 ok", "text 😀b 1..5".
  std::vector<std::string> Log;

 private:
  // The queries an input method makes before it changes anything.
  void query(platform::TextInputClient& c);
  void bounds(platform::TextInputClient& c);
  Window& w_;
};

}  // namespace velk::ui::uitest
