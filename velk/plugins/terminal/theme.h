// Terminal colours and lettering: the records a program puts into a
// terminal's options or changes later (Theme, Font), the two built-in
// themes, the emulator's 256-colour palette, and the font key from which the
// painter derives its cell metrics.
//
//   std::unique_ptr<terminal::Theme> t = terminal::DarkTheme();
//   t->Palette[4] = ui::Hex("#3b8eea");
//   auto key = terminal::Font{.Family = "Menlo", .Size = 14}.key(2);
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "velk/ui/ui.h"

namespace velk::terminal {

// The emulator's 3-byte colour.
struct RGB {
  std::uint8_t R = 0, G = 0, B = 0;
  friend bool operator==(const RGB&, const RGB&) = default;
};

// A terminal's colours. Only the red, green and blue of Foreground,
// Background, Cursor and Palette reach the emulator. An alpha of 0 means
// "not given" for Cursor (the program's cursor colour, else the
// foreground), CursorText (the background), Selection (the foreground at
// alpha 77) and SelectionText (selected text keeps its colours).
struct Theme {
  ui::Color Foreground;
  ui::Color Background;
  ui::Color Cursor;
  ui::Color CursorText;
  ui::Color Selection;
  ui::Color SelectionText;
  std::array<ui::Color, 16> Palette{};  // the 8 ANSI colours, then their bright forms

  // The 256-entry palette in the xterm layout: Palette, a 6×6×6 colour
  // cube, a 24-step grey ramp.
  std::array<RGB, 256> palette() const;
  friend bool operator==(const Theme&, const Theme&) = default;
};

// The built-in themes, newly made on every call: the caller owns and may
// change them. Foreground and background are the toolkit's own theme's text
// and background; the cursor and selection colours are not given.
std::unique_ptr<Theme> DarkTheme();
std::unique_ptr<Theme> LightTheme();

// The shared defaults the view uses when a program configured no theme: one
// record each for the life of the process, never to be changed.
const Theme& defaultLightTheme();
const Theme& defaultDarkTheme();

// The resolved font of a terminal at one device scale; the painter
// recomputes its cell metrics only when the key changes.
struct fontKey {
  std::string family;
  float size = 0;  // points
  int weight = 0;
  std::string features;  // featureList of the font's Features
  float lineHeight = 0;
  bool thicken = false;
  float scale = 0;  // device pixels per point
  friend bool operator==(const fontKey&, const fontKey&) = default;
};

// A terminal's lettering; zero fields take the defaults key applies.
struct Font {
  std::string Family;                 // "monospace" when empty or blank
  float Size = 0;                     // points; 13 when not above 0
  int Weight = 0;                     // 100 to 900; 400 when not above 0
  std::vector<std::string> Features;  // OpenType switches: "liga", "+calt", "-liga"
  float LineHeight = 0;               // multiple of the natural line height; 1 when not above 0
  bool Thicken = false;               // glyphs drawn slightly bolder

  fontKey key(float scale) const;
};

// The feature string of a feature list: entries trimmed, "-x" as "x=0",
// "+x" as "x", empty entries dropped, joined with ",".
std::string featureList(const std::vector<std::string>& features);

}  // namespace velk::terminal
