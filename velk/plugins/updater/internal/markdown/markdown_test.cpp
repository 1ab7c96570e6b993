/*
 * Pins the reader and writer together: rows of notes against the exact fragment writeBlocks
 * appends, containers nested up to and past kMaxDepth, a long paragraph of alternating runs, a
 * randomised comparison of Parse's inline reading with ParseInlineRepeatingSearches, SafeURL's
 * schemes, and hostile inputs whose tree depth must stay bounded. Most cases go through html(),
 * which parses and writes with tight false, so the expected strings are top-level output with no
 * newlines between tags.
 */
#include "velk/plugins/updater/internal/markdown/markdown.h"

#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <string>

namespace velk::markdown {
namespace {

// Parse then writeBlocks with tight false, the form every table row below is compared against.
std::string html(std::string_view notes) {
  std::string out;
  writeBlocks(out, Parse(notes), false);
  return out;
}

TEST(Markdown, HTMLOfTheSubset) {
  struct Row {
    std::string label, notes, want;
  };
  // Each row pins one rule with its exact output; for instance the unsafe link keeps only its text
  // "click", and the ")" after the URL's first closing parenthesis stays as text, while an image
  // becomes a link whose alt text is left unread as Markdown.
  std::vector<Row> rows = {
      {"empty", "", ""},
      {"blank lines only", "\n  \n\t\n", ""},
      {"heading with closing hashes", "## Notes ##", "<h2>Notes</h2>"},
      {"seven hashes", "####### x", "<p>####### x</p>"},
      {"hash then letter", "#x", "<p>#x</p>"},
      {"rules", "***\n- - -\n_ _ _", "<hr><hr><hr>"},
      {"rule under a paragraph", "text\n---", "<p>text</p><hr>"},
      {"2. continues a paragraph", "one\n2. two", "<p>one 2. two</p>"},
      {"1. interrupts a paragraph", "one\n1. two", "<p>one</p><ol><li>two</li></ol>"},
      {"a bullet interrupts a paragraph", "one\n- two", "<p>one</p><ul><li>two</li></ul>"},
      {"blank between items", "- a\n\n- b", "<ul><li>a</li><li>b</li></ul>"},
      {"bullet then number", "- a\n1. b", "<ul><li>a</li></ul><ol><li>b</li></ol>"},
      {"item with two paragraphs", "- a\n\n  b", "<ul><li>a<br>b</li></ul>"},
      {"nested list", "- a\n  - b\n- c", "<ul><li>a<ul><li>b</li></ul></li><li>c</li></ul>"},
      {"lazy continuation", "- a\nb", "<ul><li>a b</li></ul>"},
      {"unclosed fence", "```go\n*x*\n  y", "<pre><code>*x*\n  y</code></pre>"},
      {"closed fence", "~~~\na < b\n~~~\nafter", "<pre><code>a &lt; b</code></pre><p>after</p>"},
      {"quote", "> a\n> > b\n\nc", "<blockquote><p>a</p><blockquote><p>b</p></blockquote></blockquote><p>c</p>"},
      {"javascript link", "[click](javascript:alert(1))", "<p>click)</p>"},
      {"safe link", "[a *b*](https://x.test/p \"title\")", "<p><a href=\"https://x.test/p\">a <em>b</em></a></p>"},
      {"mailto autolink", "<mailto:a@b.test>", "<p><a href=\"mailto:a@b.test\">mailto:a@b.test</a></p>"},
      {"javascript autolink", "<javascript:x>", "<p>&lt;javascript:x&gt;</p>"},
      {"image", "![alt *t*](https://i.test/a.png)", "<p><a href=\"https://i.test/a.png\">alt *t*</a></p>"},
      {"bare link at a sentence end", "see (https://a.test/x).",
       "<p>see (<a href=\"https://a.test/x\">https://a.test/x</a>).</p>"},
      {"bare link with parentheses", "https://a.test/w_(x)",
       "<p><a href=\"https://a.test/w_(x)\">https://a.test/w_(x)</a></p>"},
      {"bare link after a letter", "xhttps://a.test", "<p>xhttps://a.test</p>"},
      {"bare link after CJK", "见https://a.test", "<p>见https://a.test</p>"},
      {"snake_case words", "snake_case_words", "<p>snake_case_words</p>"},
      {"strong", "a **word** b", "<p>a <strong>word</strong> b</p>"},
      {"emphasis", "_a_ and *b*", "<p><em>a</em> and <em>b</em></p>"},
      {"asterisk and space", "* not a list?", "<ul><li>not a list?</li></ul>"},
      {"asterisk then space inside", "a * b", "<p>a * b</p>"},
      {"escaped asterisk", "\\*x\\*", "<p>*x*</p>"},
      {"code span with a backtick", "``a ` b``", "<p><code>a ` b</code></p>"},
      {"unclosed code span", "`a", "<p>`a</p>"},
      {"a star after an unmatched one finds its closer behind a backslash", "*a *\\*b", "<p>*a <em>\\</em>b</p>"},
      {"the same star alone", "a *\\*b", "<p>a <em>\\</em>b</p>"},
      {"a star after an unmatched one finds its closer inside a code span", "*a *`*b`", "<p>*a <em>`</em>b`</p>"},
      {"escaping", "a & 'b' \"c\"", "<p>a &amp; &#39;b&#39; &#34;c&#34;</p>"},
      {"CRLF and tabs", "a\r\n\tb", "<p>a b</p>"},
      {"ordered from 3 counts from 1", "3. c\n4. d", "<ol><li>c</li><li>d</li></ol>"},
      {"1. alone", "1.", "<p>1.</p>"},
  };
  for (const Row& r : rows) {
    // Labels each failure with its row, and EXPECT_EQ lets the loop go on, so one run reports
    // every mismatching row.
    SCOPED_TRACE(r.label);
    EXPECT_EQ(html(r.notes), r.want);
  }
}

TEST(Markdown, NestedContainers) {
  struct Row {
    std::string label, notes, want;
  };
  // Each row puts one container inside another; the expected HTML shows which item or quote each
  // continuation, lazy line, fence or blank-separated paragraph ends up in.
  std::vector<Row> rows = {
      {"continuation lines of a nested item", "- a\n  - b\n    c\n  d\n- e",
       "<ul><li>a<ul><li>b c d</li></ul></li><li>e</li></ul>"},
      {"lazy line in a nested item", "- a\n  - b\nlazy\n- c", "<ul><li>a<ul><li>b lazy</li></ul></li><li>c</li></ul>"},
      {"quote in an item", "- a\n  > q\n  > r\n- b", "<ul><li>a<blockquote><p>q r</p></blockquote></li><li>b</li></ul>"},
      {"fence in a nested item", "- a\n  - b\n    ```\n    *k*\n    ```\n  - c",
       "<ul><li>a<ul><li>b<pre><code>*k*</code></pre></li><li>c</li></ul></li></ul>"},
      {"paragraph after a blank in a nested item", "1. a\n   1. b\n      - c\n\n      d\n   2. e",
       "<ol><li>a<ol><li>b<ul><li>c</li></ul><br>d</li><li>e</li></ol></li></ol>"},
      {"indented quote markers", "  >   > x", "<blockquote><blockquote><p>x</p></blockquote></blockquote>"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(html(r.notes), r.want);
  }

  // Items nest up to the cap; deeper markers are text of the innermost item.
  std::string notes, want, closing;
  // Line i is indented 2·i spaces, one level deeper than the line before: kMaxDepth + 3 = 35 lines
  // in all.
  for (int i = 0; i < kMaxDepth + 3; ++i) notes += std::string(static_cast<size_t>(i) * 2, ' ') + "- x\n";
  // Only the first kMaxDepth (32) lines open lists; the last three become text of the 32nd item,
  // each joined by a space, hence " - x - x - x" before the closings.
  for (int i = 0; i < kMaxDepth; ++i) {
    want += "<ul><li>x";
    closing += "</li></ul>";
  }
  EXPECT_EQ(html(notes), want + " - x - x - x" + closing);
}

// A paragraph of many runs keeps each of them, in order, and text runs still
// merge with the text before them.
TEST(Markdown, ParagraphOfManyRuns) {
  std::string notes, want;
  // Each repeat is a code span, then an escaped star and x; the escape yields a literal "*" that
  // merges with the "x" after it into one text run, so 1500 repeats give exactly 3000 runs.
  for (int i = 0; i < 1500; ++i) {
    notes += "`a`\\*x";
    want += "<code>a</code>*x";
  }
  std::vector<Block> blocks = Parse(notes);
  ASSERT_EQ(blocks.size(), 1u);
  const std::vector<Inline>& runs = blocks[0].Inlines;
  ASSERT_EQ(runs.size(), 3000u);
  for (size_t i = 0; i < runs.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(runs[i], (i % 2 == 0 ? Inline{.Kind = InlineCode, .Text = "a"} : Inline{.Kind = InlineText, .Text = "*x"}));
  }
  EXPECT_EQ(html(notes), "<p>" + want + "</p>");
}

// The reader remembers failed searches (for closers, backtick runs, ")" and
// ">") so that long notes stay linear; what it reads must be what the same
// rules read without that memory. Random paragraphs, fixed seed.
TEST(Markdown, RememberedSearchesChangeNothing) {
  // Every marker appears twice so openers and closers, escapes, and bracket, parenthesis and
  // angle-bracket pairs turn up often in a short text.
  const std::string_view alphabet = "**__``\\  ab[]()<>h";
  // A fixed seed makes any mismatch reproducible from the printed text.
  std::mt19937 rng(20261216);
  int compared = 0;
  for (int i = 0; i < 12000; ++i) {
    // The text opens with "x" and has no newline, so its one line cannot start a heading, list,
    // quote, rule or fence and stays one paragraph, which the ASSERT below checks.
    std::string text = "x";
    const size_t len = 1 + rng() % 24;
    for (size_t k = 0; k < len; ++k) text += alphabet[rng() % alphabet.size()];
    text += "x";
    std::vector<Block> blocks = Parse(text);
    ASSERT_EQ(blocks.size(), 1u) << text;
    std::vector<Inline> want = ParseInlineRepeatingSearches(text);
    if (blocks[0].Inlines != want) {
      std::string got_html, want_html;
      writeInlines(got_html, blocks[0].Inlines);
      writeInlines(want_html, want);
      ADD_FAILURE() << text << "\n read: " << got_html << "\n  want: " << want_html;
      // compared counts mismatches, not comparisons: the loop stops after the eleventh to keep the
      // report short.
      if (++compared > 10) break;
    }
  }
}

TEST(Markdown, SafeURL) {
  // The scheme matches in any case, an empty URL is refused, and "http:/a" shows that the whole
  // prefix, both slashes included, must be present.
  for (auto [url, want] : std::vector<std::pair<std::string, bool>>{{"https://a", true},
                                                                    {"HTTP://a", true},
                                                                    {"MailTo:x", true},
                                                                    {"javascript:x", false},
                                                                    {"ftp://a", false},
                                                                    {"", false},
                                                                    {"http:/a", false}}) {
    SCOPED_TRACE(url);
    EXPECT_EQ(SafeURL(url), want);
  }
}

// 0 for no runs, 1 for runs without children, one more for each level of Children below.
int inlineDepth(const std::vector<Inline>& runs) {
  int d = 0;
  for (const Inline& r : runs) d = std::max(d, 1 + inlineDepth(r.Children));
  return d;
}

// A block counts its own inline depth, plus one for each list item's blocks and for its nested
// Blocks; inline depth starts over in each block.
int blockDepth(const std::vector<Block>& blocks) {
  int d = 0;
  for (const Block& b : blocks) {
    int here = inlineDepth(b.Inlines);
    for (const auto& item : b.Items) here = std::max(here, 1 + blockDepth(item));
    here = std::max(here, 1 + blockDepth(b.Blocks));
    d = std::max(d, here);
  }
  return d;
}

TEST(Markdown, HostileNestingStaysBounded) {
  struct Row {
    std::string label, notes;
  };
  // Each row drives one kind of nesting far past the cap; the backtick row uses runs of lengths 1
  // to 599, all different, so no run finds a closer of its own length.
  std::vector<Row> rows = {
      {"quotes", std::string(100000, '>') + " x"},
      {"brackets", std::string(100000, '[') + "x" + std::string(100000, ']') + "(https://a.test)"},
      {"nested links", [] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "[";
         s += "x";
         for (int i = 0; i < 20000; ++i) s += "](https://a.test)";
         return s;
       }()},
      {"emphasis", [] {
         std::string s;
         for (int i = 0; i < 20000; ++i) s += "*a ";
         for (int i = 0; i < 20000; ++i) s += "a* ";
         return s;
       }()},
      {"lists", [] {
         std::string s;
         for (int i = 0; i < 500; ++i) s += std::string(static_cast<size_t>(i) * 2, ' ') + "- x\n";
         return s;
       }()},
      {"asterisk runs", std::string(200000, '*') + "a"},
      {"backtick runs", [] {
         std::string s;
         for (int i = 1; i < 600; ++i) s += std::string(static_cast<size_t>(i), '`') + " ";
         return s;
       }()},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    std::vector<Block> blocks = Parse(r.notes);
    // The bound leaves room for block nesting near the cap with inline nesting near the cap inside
    // the innermost block.
    EXPECT_LE(blockDepth(blocks), 2 * kMaxDepth + 4);
    std::string out;
    writeBlocks(out, blocks, false);
    // Non-empty output shows the deep input was kept as text rather than dropped.
    EXPECT_FALSE(out.empty());
  }
  // Ordinary nesting is untouched.
  EXPECT_EQ(html("> > > x"), "<blockquote><blockquote><blockquote><p>x</p></blockquote></blockquote></blockquote>");
}

}  // namespace
}  // namespace velk::markdown
