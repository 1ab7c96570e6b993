// AppKit's accessibility side, installed on every FakeAppKit:
// NSAccessibilityElement, whose setters store the attribute (objects
// retained, as AppKit's copy) and can call back into the element while a
// tree is applied, as AppKit does; the notification functions, recorded
// with their user info; attributed strings with their attribute runs;
// immutable dictionaries (dictionaryWithObjects:forKeys:count:); double numbers; CGColors; fonts and a
// font manager with a few faces ("Helvetica" in four styles, "Menlo"), every
// other family missing; and the view and window conversions of frames to
// the screen. FakeAccess reads and steers it.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/darwin/darwintest/fake_appkit.h"

namespace velk::darwin::darwintest {

class FakeAccess {
 public:
  // Reads the accessibility side of the live FakeAppKit.
  explicit FakeAccess(FakeAppKit& f);

  // The last value an element's setter stored, by the setter's attribute
  // ("Role" for setAccessibilityRole:); none when never set.
  std::optional<uintptr_t> Attr(Handle element, const std::string& name) const;
  // The same as text (a string's), number (an NSNumber's) or items (an
  // array's); empty or none for another kind.
  std::string Text(Handle element, const std::string& name) const;
  std::optional<double> Number(Handle element, const std::string& name) const;
  std::vector<Handle> Items(Handle element, const std::string& name) const;
  // The selected text range last set.
  std::optional<nsRange> SelectedRange(Handle element) const;
  // "<element> <attribute>" of each setter call since the last take.
  std::vector<std::string> TakeSets();
  // Runs fn(element) inside the setter `selector` of every element, after
  // the value is stored (AppKit calling back while attributes are set).
  void DuringSet(const std::string& selector, std::function<void(Handle element)> fn);

  // Notifications posted, in order, and taking them.
  struct Note {
    std::string Name;
    Handle Element = 0;
    bool ElementAlive = false;  // retained when it was posted
    std::map<std::string, std::string> Info;  // texts, numbers as decimal
  };
  std::vector<Note> TakeNotes();

  // An attributed string's text and attribute runs, in the order added.
  struct Run {
    std::string Name;
    std::uint64_t Location = 0, Length = 0;
    Handle Value = 0;
  };
  struct Attributed {
    std::string Text;
    std::vector<Run> Runs;
  };
  std::optional<Attributed> AttributedOf(Handle str) const;
  // A dictionary's entries (those made by dictionaryWithObjects:forKeys:count:).
  std::map<std::string, Handle> Dict(Handle dict) const;
  // A number's value (double numbers and NSNumber's integers).
  std::optional<double> NumberOf(Handle number) const;
  // A CGColor's sRGB components.
  std::optional<std::array<double, 4>> ColorOf(Handle cg_color) const;
  // A font's face; and the font manager's family requests (family, traits,
  // weight, size).
  struct Font {
    std::string Family, Name;
    double Size = 0, Weight = 0;
    bool Bold = false, Italic = false, Monospace = false;
  };
  std::optional<Font> FontOf(Handle font) const;
  // The face of the font made last.
  std::optional<Font> LastFont() const;
  struct FamilyRequest {
    std::string Family;
    std::uint64_t Traits = 0;
    std::int64_t Weight = 0;
    double Size = 0;
  };
  std::vector<FamilyRequest> FamilyRequests() const;
};

}  // namespace velk::darwin::darwintest
