// ImeDocument: the text an input method sees when the content gives the
// surface no client of its own. The document is the state's text with its
// selection replaced by the marked (composing) text while composing, else
// the text itself. The input method speaks in UTF-16 ranges (a location and
// a length, unsigned 64-bit, kNotFound for none); the content speaks in
// characters (code points). This file converts between the two, keeps the
// marked text, makes the surface events a composition produces (kind 11
// marked text, kind 10 committed text) and decides what a new text-input
// state means for the input method. Main thread only, like every surface.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "velk/internal/platform/access.h"
#include "velk/internal/platform/window.h"

namespace velk::nativecore {

// The location of "no range" (NSNotFound).
inline constexpr std::uint64_t kNotFound = 0x7FFFFFFFFFFFFFFF;
// Positions handed to a client are clamped to 2^31.
inline constexpr std::uint64_t kClientLimit = std::uint64_t{1} << 31;

// A range of UTF-16 units as input methods and accessibility give them.
struct UnitRange16 {
  std::uint64_t Location = kNotFound;
  std::uint64_t Length = 0;
  friend bool operator==(const UnitRange16&, const UnitRange16&) = default;
};

// a + b, stopping at the largest value instead of wrapping: the end of a
// range whose length runs past the end of everything.
constexpr std::uint64_t SaturatingAdd(std::uint64_t a, std::uint64_t b) noexcept {
  return b > ~std::uint64_t{0} - a ? ~std::uint64_t{0} : a + b;
}

// The range a client is given: none for kNotFound; otherwise start =
// location and end = location + length, each clamped to 2^31.
std::optional<platform::TextRange> ClientRange(UnitRange16 r) noexcept;
// A client's range as the input method takes it: location = start (not
// below 0), length = end - start (not below 0).
UnitRange16 FromClientRange(platform::TextRange r) noexcept;

// How many characters of `text` its first `units` UTF-16 units cover (the
// count clamped to the text; a count ending inside a surrogate pair counts
// that character).
std::int64_t RunesBefore(std::string_view text, std::uint64_t units) noexcept;
// The text a key press commits without an input method: its characters
// without controls below U+0020, U+007F and the function-key range U+F700
// to U+F8FF.
std::string TypedChars(std::string_view characters);

// What a new text-input state asks of the input method.
struct ImeDecision {
  bool Discard = false;     // throw the system's marked text away
  bool Invalidate = false;  // the caret moved: the candidate window follows
};

// What the input method sees of the content's text.
class ImeDocument {
 public:
  // Stores the content's state and says what the input method must be told:
  // a change of client, a switch to no input method or the end of an active
  // state while composing discards the composition; an active state whose
  // caret moved (or that became active) invalidates the character positions.
  ImeDecision SetState(const platform::TextInputState& state);
  const platform::TextInputState& State() const noexcept { return state_; }

  bool HasMarkedText() const noexcept { return !marked_.empty(); }
  const std::string& Marked() const noexcept { return marked_; }
  UnitRange16 MarkedSelection() const noexcept { return marked_sel_; }

  // The marked text's place in the document; (kNotFound, 0) when not
  // composing.
  UnitRange16 MarkedRange() const noexcept;
  // The selection in the document; (kNotFound, 0) when the state is not
  // active. While composing it is the selection inside the marked text.
  UnitRange16 SelectedRange() const noexcept;
  // A document range in characters of the state's text (start, end). While
  // composing, a position inside the marked text moves to the selection it
  // replaces and one after it moves back by what the composition added.
  platform::TextRange TextRange(UnitRange16 r) const noexcept;

  // The text of a document range, clipped to the document (an unpaired
  // surrogate at an edge as U+FFFD), and the range it covers.
  struct Substring {
    std::string Text;
    UnitRange16 Actual;
  };
  Substring TextFor(UnitRange16 r) const;

  // The input method marks text: answers the kind 11 event to send (Caret
  // the caret inside the text in characters; a replacement range, when not
  // kNotFound, mapped before the marked text changes).
  platform::SurfaceEvent SetMarkedText(std::string text, UnitRange16 selected, UnitRange16 replacement);
  // The input method commits text: the events to send, in order (the end of
  // the composition, kind 11 with empty text; then kind 10 unless the text
  // is empty and nothing is replaced).
  std::vector<platform::SurfaceEvent> InsertText(std::string text, UnitRange16 replacement);
  // The composition ends as it is: the kind 11 event to send, none when not
  // composing.
  std::optional<platform::SurfaceEvent> UnmarkText();

 private:
  platform::TextInputState state_;
  std::string marked_;
  UnitRange16 marked_sel_{0, 0};
  // Whether the text and the marked text are valid UTF-8, which lets their
  // characters be counted eight bytes at a time.
  bool valid_ = true;
  bool marked_valid_ = true;
};

}  // namespace velk::nativecore
