// The requests of the text engine: styles, rich-text spans and the parameters
// that determine a laid-out text, and the fonts and families it answers with.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace velk::text {

// The request for a font and the base style of a text.
struct Style {
  std::string Family;       // empty: the UI family; generic names are resolved by the engine
  float Size = 0;           // 0 or less (or not a number): 14
  int Weight = 0;           // 1 to 999; 0 or less: 400; more than 999: 999
  bool Italic = false;
  float LineHeight = 0;     // a multiple of the size; 0 or less: the font's natural height
  float LetterSpacing = 0;  // extra space between letters
  std::string Features;     // OpenType feature settings, "liga=0, kern"
  std::string Lang;         // language tag; empty: the system's language

  // Size when it is greater than 0, else 14 (also for a size that is not a number).
  float FontSize() const noexcept { return Size > 0 ? Size : 14; }
  // Weight normalised: 400 for 0 or less, at most 999.
  int weight() const noexcept { return Weight <= 0 ? 400 : Weight > 999 ? 999 : Weight; }

  friend bool operator==(const Style&, const Style&) = default;
};

// A range of rich text: its style over the base style, or an inline object.
// Span i covers the runes from the previous span's End (0 for the first) to
// its own End; runes after the last span have the base style.
struct Span {
  int64_t End = 0;            // rune index, exclusive
  std::string Family;         // empty: the base style's
  float Size = 0;             // 0 or less: the base style's
  int64_t Weight = 0;         // 0 or less: the base style's
  bool Italic = false;        // true makes the range italic
  float LetterSpacing = 0;    // 0: the base style's
  std::string Features;       // empty: the base style's
  std::string Lang;           // empty: the base style's
  float ObjectWidth = 0;      // greater than 0: every rune is an inline object this wide
  float ObjectHeight = 0;     // the object's height above the baseline

  // `base` with each field this span sets replaced; LineHeight stays the base's.
  Style style(const Style& base) const;

  friend bool operator==(const Span&, const Span&) = default;
};

// The packed form of a span list, the `Spans` field of Params: each span's
// fields one after another as varints, little-endian float32s and
// length-prefixed strings. Negative End and Weight are written as 0.
std::string EncodeSpans(const std::vector<Span>& spans);
// The spans of a packed list, up to the first that cannot be read completely.
std::vector<Span> DecodeSpans(std::string_view packed);

// Horizontal alignment of each line in its box; on a right-to-left line 0
// and 2 exchange their meaning.
using Align = uint8_t;
inline constexpr Align AlignStart = 0;    // flush left (right on a right-to-left line)
inline constexpr Align AlignCenter = 1;   // centred
inline constexpr Align AlignEnd = 2;      // flush right (left on a right-to-left line)
inline constexpr Align AlignRight = 4;    // flush right in both directions

// Everything that determines a laid-out text; the key of the layout cache.
// Compared field by field: strings by content, floats by value (so a request
// holding a NaN equals nothing, not even itself).
struct Params {
  std::string Text;      // UTF-8; line feeds separate paragraphs
  text::Style Style;
  float Width = 0;       // wrap and alignment width; 0 or less: no wrapping
  int MaxLines = 0;      // 0 or less: no limit
  std::string Ellipsis;  // empty: "…"
  bool NoWrap = false;
  text::Align Align = AlignStart;
  bool RTL = false;           // direction of paragraphs without a strong letter
  bool KeepSpaces = false;    // white space at a line's end stays part of it
  bool NoBreakWords = false;  // lines break only between words
  std::string Spans;          // EncodeSpans; empty for plain text

  friend bool operator==(const Params&, const Params&) = default;
};

// The engine's handle of a native font. Copies share it; the engine's
// release runs when the last copy goes, so a font kept by a layout stays
// valid after the engine forgot it.
using NativeFont = std::shared_ptr<const void>;

// A font at a size, as the engine describes it. Fonts are shared and
// compared by identity.
struct Font {
  float Size = 0;
  float Ascent = 0;   // positive
  float Descent = 0;  // positive
  float LineGap = 0;
  NativeFont native;
  bool shaded = false;    // glyph images depend on the shade
  bool thin = false;      // glyph images are flagged thin
  bool thickens = false;  // the font honours the thickened shade
  float underlineTop = 0;
  float underlineThick = 0;
  float strikeTop = 0;
  float strikeThick = 0;
};
using FontRef = std::shared_ptr<const Font>;

// An installed or registered font family.
struct FontFamily {
  std::string Name;
  bool Monospaced = false;
  bool Registered = false;  // from fonts the application registered
  friend bool operator==(const FontFamily&, const FontFamily&) = default;
};

}  // namespace velk::text
