// Package look: everything the application's look depends on. A Theme holds
// the toolkit theme handed to the window, the terminals' colours, the status
// and canvas colours, three font families and a few shape choices; the
// catalog gathers the built-in themes, the user's theme files (JSON and
// ".quibtheme"), the sibling terminal product's themes and Ghostty's, first
// name first; the settings say which theme to use in light and dark
// appearance and which fonts, and live in "appearance.json" of the settings
// folder.
//
//   look::Settings s = look::LoadSettings(look::ConfigDir());
//   look::Catalog c = look::LoadCatalog(dir + "/themes", look::QuibThemesDir());
//   const look::Theme* t = c.Find(s.Theme);   // null: fall back to Builtins()[0]
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "velk/plugins/terminal/theme.h"
#include "velk/ui/ui.h"

namespace app::look {

namespace ui = velk::ui;
namespace terminal = velk::terminal;

// The canvas background pattern.
enum GridKind : int { GridNone = 0, GridDots = 1, GridLines = 2 };

// A theme; never changed once built (the application copies UI and Term
// before changing them).
struct Theme {
  std::string Name;    // unique in the catalog, stored in the settings
  std::string Source;  // "内置", "自定义", "Quib" or "Ghostty"
  ui::Theme UI;        // the toolkit theme given to the window
  terminal::Theme Term;  // the colours of every terminal
  ui::Color Work;      // working status and the application's highlight
  ui::Color Wait;      // waiting and blocked statuses
  ui::Color Done;      // done status and success marks
  ui::Color Idle;      // idle status
  ui::Color Edge;      // connector lines between cards
  ui::Color Inset;     // inset areas (a card's screen excerpt)
  ui::Color Grid;      // the canvas background pattern
  std::string FontUI;    // interface families; empty: the system's
  std::string FontName;  // Member names; empty: the interface family
  std::string FontMono;  // monospaced; empty: "monospace"
  float NameSize = 0;    // points of Member names on the cards
  bool IDCaps = false;   // identifiers in capitals with wide spacing
  float Radius = 0;      // corner radius of cards and boxes
  bool Float = false;    // cards float with shadows; off: flat with borders
  bool Ruled = false;    // screen excerpts between rules, not in an inset box
  GridKind Pattern = GridNone;
  bool Square = false;   // connector lines turn at square corners
  bool March = false;    // connector lines march

  bool Dark() const { return UI.Dark; }
};

// The colour texts a built-in theme is made from (Inset may be empty: the
// background).
struct ThemeColors {
  std::string Background, Surface, Hover, Border, Text, Muted, Accent, Work, Wait, Done, Idle, Edge, Inset;
  ui::Color Grid;
};

// The six built-in themes, built once: "轻灰", "轻灰·夜", "纸本", "纸本·夜",
// "蓝图", "蓝图·夜". The first is the fallback of light appearance, the
// second of dark.
const std::vector<Theme>& Builtins();
// A built-in theme from its colour texts; a text that does not parse stops
// the program.
Theme NewTheme(std::string name, bool dark, const ThemeColors& c);
// Sets the accent and its derived shades (hover, pressed, text on it,
// focus, selection).
void SetAccent(ui::Theme& t, ui::Color accent);
// A whole theme derived from terminal colours (Ghostty themes, theme files
// that give terminal colours).
Theme FromTerminal(std::string name, std::string source, const terminal::Theme& term);

// (0.299·R + 0.587·G + 0.114·B) / 255.
double luminance(ui::Color c);

}  // namespace app::look
