// Package markdown reads release notes: a fixed subset of Markdown
// (paragraphs, ATX headings, fenced code, rules, quotes, lists, code spans,
// emphasis, links and autolinks) into a small tree of blocks and inline
// runs, and writes that tree as an HTML fragment. It never fails; links
// survive only with a safe scheme, and nesting deeper than kMaxDepth stays
// text, so hostile notes cannot exhaust the stack.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace velk::markdown {

enum BlockKind : uint8_t {
  BlockParagraph = 0,
  BlockHeading = 1,
  BlockList = 2,
  BlockQuote = 3,
  BlockCode = 4,
  BlockRule = 5,
};

enum InlineKind : uint8_t {
  InlineText = 0,
  InlineCode = 1,
  InlineEmphasis = 2,
  InlineStrong = 3,
  InlineLink = 4,
};

struct Inline {
  InlineKind Kind = InlineText;
  std::string Text;
  std::vector<Inline> Children;
  std::string URL;  // always passes SafeURL
  friend bool operator==(const Inline&, const Inline&) = default;
};

struct Block {
  BlockKind Kind = BlockParagraph;
  int Level = 0;
  std::vector<Inline> Inlines;
  std::string Text;
  bool Ordered = false;
  std::vector<std::vector<Block>> Items;
  std::vector<Block> Blocks;
  friend bool operator==(const Block&, const Block&) = default;
};

// Quotes, list items, links and emphasis nest at most this deep; deeper
// markers are text.
inline constexpr int kMaxDepth = 32;

// The blocks of a text; never fails.
std::vector<Block> Parse(std::string_view text);
// The inline runs of a text read without remembering any earlier search:
// slow on long texts, and the reference the remembering reader must match.
std::vector<Inline> ParseInlineRepeatingSearches(std::string_view text);
// Whether a link may be opened: "https://", "http://" or "mailto:" in any case.
bool SafeURL(std::string_view url);
// Appends the HTML of blocks; `tight` inside list items.
void writeBlocks(std::string& out, const std::vector<Block>& blocks, bool tight);
void writeInlines(std::string& out, const std::vector<Inline>& inlines);

}  // namespace velk::markdown
