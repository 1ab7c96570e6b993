// Rich text's public record: one styled run. It lives in the core chapter
// because every node can carry spans (rich text and inline flow); what is
// done with them is in paint/richtext.h.
#pragma once

#include <string>

#include "velk/ui/ui.h"

namespace velk::ui {

// One styled run of rich text. Zero values keep the paragraph's style.
struct Span {
  std::string Text;
  std::string Font;  // family
  float Size = 0;
  int Weight = 0;
  bool Italic = false;
  ui::Color Color;  // alpha 0: the element's text colour
  bool Underline = false;
  bool WavyUnderline = false;
  bool Strikethrough = false;
  ui::Color DecorationColor;      // alpha 0: the element's decoration colour
  float DecorationThickness = 0;  // 0 or less: the element's thickness
  ui::Color Background;           // alpha 0: none
  float Radius = 0;               // above 0: a padded rounded background
  float LetterSpacing = 0;
  std::string Features;
  std::string Lang;
  float ObjectWidth = 0;  // above 0: every rune is an inline object box
  float ObjectHeight = 0;
  friend bool operator==(const Span&, const Span&) = default;
};

}  // namespace velk::ui
