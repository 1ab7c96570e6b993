// Grapheme clusters (UAX #29), line-break opportunities (UAX #14) and words
// of a text given as runes.
#pragma once

#include <span>
#include <utility>
#include <vector>

namespace velk::text {

// The segmentation of the Unicode annexes, default rules without tailoring,
// except the numbers of line breaking, which follow the annex's example of
// a tailoring (as its test data and ICU do). Keeps no state between texts.
class segmenter {
 public:
  // Appends to `starts` the start of every grapheme cluster of `runes` after
  // the first.
  void graphemes(std::span<const char32_t> runes, std::vector<int>& starts) const;
  // Sets breaks[j] for every j in 1 .. runes.size() before which a line may
  // break; `breaks` holds runes.size() + 1 entries, all false, on entry.
  void lines(std::span<const char32_t> runes, std::vector<bool>& breaks) const;
};

// The grapheme and word boundaries of one text at a time. The text is held
// by reference, not copied: call Reset again whenever it changes.
class Boundaries {
 public:
  // Takes the text and finds its grapheme boundaries; the storage of the last
  // text is reused.
  void Reset(std::span<const char32_t> runes);
  // 0, the start of every further grapheme cluster, and the rune count; just
  // 0 for an empty text; empty before the first Reset.
  std::vector<int> GraphemeOffsets() const { return graphemes_; }
  // The first boundary after i, or the rune count.
  int NextGrapheme(int i) const;
  // The last boundary before i, or 0.
  int PrevGrapheme(int i) const;
  // Words are runs of grapheme clusters whose first rune is a word rune; no
  // word boundary falls inside a cluster.
  // From i, past the clusters that are not word clusters, then past the word
  // clusters: the end of the next word, or the rune count.
  int NextWord(int i) const;
  // Back from i, past the non-word runes before it, then the word runes: the
  // start of the previous word, or 0.
  int PrevWord(int i) const;
  // The word, or the run of non-word runes, around i; a line feed is never
  // inside it. (0, 0) for an empty text.
  std::pair<int, int> WordAt(int i) const;

 private:
  segmenter seg_;
  std::span<const char32_t> runes_;
  std::vector<int> graphemes_;
  // The grapheme boundaries with every line feed set apart, for the words.
  void units() const;
  mutable std::vector<int> units_;
};

// Whether a grapheme cluster boundary falls between the runes a and b
// whatever text comes before a. False also when that text would decide it
// (a pictograph after a joiner, a pair of regional indicators).
bool certainGraphemeBreak(char32_t a, char32_t b) noexcept;

// A letter (general category L), a decimal digit (Nd) or "_".
bool isWordRune(char32_t r) noexcept;

// `breaks` resized to runes.size() + 1 entries, entry j true where a line may
// break before rune j (mandatory and optional breaks alike); its storage is
// reused.
std::vector<bool>& lineBreaks(const segmenter& seg, std::vector<bool>& breaks, std::span<const char32_t> runes);

}  // namespace velk::text
