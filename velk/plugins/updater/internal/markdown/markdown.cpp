/*
 * Parses a subset of Markdown into blocks (paragraphs, headings, fenced code, rules, quotes and
 * lists) that hold inline runs (text, code, emphasis, strong and links), and writes those blocks
 * as HTML. Parse normalizes line ends and tabs and splits the text into lines for parseBlocks.
 * parseBlocks recurses into quotes and list items, with a depth capped by kMaxDepth, and hands
 * each paragraph or heading text to an InlineParser. An InlineParser remembers its searches
 * (bracket matches, backtick runs, the next ')' or '>', and failed emphasis scans) so that long
 * inputs stay near linear; ParseInlineRepeatingSearches turns the remembered searches off. A link
 * is kept only when SafeURL accepts its URL, and the writers escape text, code and URLs.
 */
#include "velk/plugins/updater/internal/markdown/markdown.h"

#include <algorithm>
#include <array>
#include <iterator>
#include <map>

#include "base/strings.h"

namespace velk::markdown {
namespace {

constexpr size_t npos = std::string_view::npos;

// ASCII punctuation in four ranges; only these characters can be escaped with a backslash.
bool isPunct(char c) {
  return (c >= '!' && c <= '/') || (c >= ':' && c <= '@') || (c >= '[' && c <= '`') || (c >= '{' && c <= '~');
}
bool isAlnum(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9'); }
bool nonASCII(char c) { return static_cast<unsigned char>(c) >= 0x80; }
bool isDigit(char c) { return c >= '0' && c <= '9'; }

size_t leadingSpaces(std::string_view s) {
  size_t n = 0;
  while (n < s.size() && s[n] == ' ') ++n;
  return n;
}

// A rule is three or more of one of '-', '*' or '_', with only spaces between them. For example "-
// - -" and "***" are rules, while "--x" and "-*-" are not.
bool isRule(std::string_view t) {
  if (t.size() < 3 || (t[0] != '-' && t[0] != '*' && t[0] != '_')) return false;
  int count = 0;
  for (char c : t) {
    if (c == t[0]) {
      ++count;
    } else if (c != ' ') {
      return false;
    }
  }
  return count >= 3;
}

bool isFence(std::string_view t) { return t.size() >= 3 && (t.starts_with("```") || t.starts_with("~~~")); }

// The heading level of a trimmed line, or 0.
int headingLevel(std::string_view t) {
  size_t n = 0;
  while (n < t.size() && t[n] == '#') ++n;
  if (n < 1 || n > 6) return 0;
  // A '#' run must end the line or be followed by a space, so "#tag" stays text; seven '#'s give
  // 0.
  if (n < t.size() && t[n] != ' ') return 0;
  return static_cast<int>(n);
}

// The marker's indent, whether it is ordered (a number) rather than a bullet, and whether the line
// starts a list item at all.
struct Marker {
  size_t indent = 0;
  bool number = false;
  bool ok = false;
};

// A line of a block container with its count of leading spaces. Nested
// containers see ever shorter views of the same lines; carrying the count
// keeps a deep list from recounting the indentation at every level.
struct Line {
  std::string_view text;
  size_t indent = 0;
};

Line lineOf(std::string_view s) { return {s, leadingSpaces(s)}; }

// The line without its first c characters, all spaces.
Line dropIndent(Line l, size_t c) { return {l.text.substr(c), l.indent - c}; }

// The line without surrounding white space.
std::string_view trimmed(Line l) { return base::TrimSpace(l.text.substr(l.indent)); }

// The marker must be followed by a space. For example "12. x" has d = 2 with '.' at 2 and ' ' at
// 3, so it is ordered. A bare "-" is too short to be a marker.
Marker listMarker(Line line) {
  Marker m;
  m.indent = line.indent;
  std::string_view rest = line.text.substr(m.indent);
  if (rest.size() < 2) return m;
  if ((rest[0] == '-' || rest[0] == '*' || rest[0] == '+') && rest[1] == ' ') {
    // A line such as "- - -" is a rule, not an item.
    m.ok = !isRule(base::TrimSpace(rest));
    return m;
  }
  size_t d = 0;
  while (d < rest.size() && d < 10 && isDigit(rest[d])) ++d;
  // From 1 to 9 digits are allowed, and at least two characters must follow them for the delimiter
  // and the space.
  if (d < 1 || d > 9 || d + 1 >= rest.size()) return m;
  if ((rest[d] == '.' || rest[d] == ')') && rest[d + 1] == ' ') {
    m.number = true;
    m.ok = true;
  }
  return m;
}

// These are the lines that start a block of their own; in a list they end a lazy continuation
// line.
bool beginsBlock(std::string_view t) {
  return headingLevel(t) > 0 || isFence(t) || isRule(t) || t.starts_with(">");
}

class InlineParser {
 public:
  // When remember is false, each search is repeated instead of reused; the output is the same.
  InlineParser(std::string_view s, int depth, bool remember = true) : s_(s), depth_(depth), remember_(remember) {}

  std::vector<Inline> parse() {
    size_t i = 0;
    while (i < s_.size()) {
      char c = s_[i];
      // Only punctuation can be escaped, so "\a" stays as the two characters.
      if (c == '\\' && i + 1 < s_.size() && isPunct(s_[i + 1])) {
        text(s_.substr(i + 1, 1));
        i += 2;
      } else if (c == '\n') {
        text(" ");
        ++i;
      } else if (c == '`') {
        i = codeSpan(i);
      } else if ((c == '[' || (c == '!' && i + 1 < s_.size() && s_[i + 1] == '[')) && link(i)) {
        // consumed by link
        i = after_;
      } else if (c == '<' && autolink(i)) {
        i = after_;
      } else if ((c == '*' || c == '_')) {
        // Any '*' or '_' comes here; emphasis itself falls back to text when no valid closer
        // exists.
        i = emphasis(i);
      } else if (c == 'h' && bareLink(i)) {
        i = after_;
      } else {
        // A run of characters no rule starts at is text as it stands.
        size_t n = utf8Length(i);
        while (i + n < s_.size() && !special(s_[i + n])) ++n;
        text(s_.substr(i, n));
        i += n;
      }
    }
    return finish();
  }

 private:
  // Characters at which a rule may start; a UTF-8 sequence never holds one.
  static bool special(char c) {
    // Each rule in parse begins at one of these bytes, and 'h' is here for bare links. UTF-8 bytes
    // are at least 0x80, so none of them is special.
    switch (c) {
      case '\\': case '\n': case '`': case '[': case '!': case '<': case '*': case '_': case 'h': return true;
      default: return false;
    }
  }

  // Steps over one whole UTF-8 sequence so a text run never splits it. A stray continuation byte
  // or a truncated sequence counts only the bytes present, at least 1.
  size_t utf8Length(size_t i) const {
    unsigned char c = static_cast<unsigned char>(s_[i]);
    size_t n = c < 0x80 ? 1 : c >= 0xF0 ? 4 : c >= 0xE0 ? 3 : c >= 0xC0 ? 2 : 1;
    size_t k = 1;
    while (k < n && i + k < s_.size() && (static_cast<unsigned char>(s_[i + k]) & 0xC0) == 0x80) ++k;
    return k;
  }

  // Runs are gathered in chunks of bounded size and moved into one vector of
  // the exact length at the end: a text of a great many runs then never
  // copies a growing array, and its memory is touched about once.
  static constexpr size_t kChunk = 512;

  // A full chunk is set aside only when another run arrives, so out_ never exceeds kChunk.
  void put(Inline r) {
    if (out_.size() == kChunk) {
      full_.push_back(std::move(out_));
      out_ = {};
      out_.reserve(kChunk);
    }
    out_.push_back(std::move(r));
  }

  // A text of at most one chunk returns out_ directly, with no copy.
  std::vector<Inline> finish() {
    if (full_.empty()) return std::move(out_);
    size_t total = out_.size();
    for (const auto& chunk : full_) total += chunk.size();
    std::vector<Inline> all;
    all.reserve(total);
    for (auto& chunk : full_) std::move(chunk.begin(), chunk.end(), std::back_inserter(all));
    std::move(out_.begin(), out_.end(), std::back_inserter(all));
    full_.clear();
    out_.clear();
    return all;
  }

  void text(std::string_view t) {
    // A full chunk moves aside only when the next run arrives, so the last
    // run is always in out_.
    if (!out_.empty() && out_.back().Kind == InlineText) {
      out_.back().Text.append(t);
    } else {
      put(Inline{.Kind = InlineText, .Text = std::string(t)});
    }
  }
  // Appends runs, merging a leading text run with the text before.
  void add(std::vector<Inline> runs) {
    for (Inline& r : runs) {
      if (r.Kind == InlineText) {
        text(r.Text);
      } else {
        put(std::move(r));
      }
    }
  }

  size_t runLength(size_t i, char c) const {
    size_t n = 0;
    while (i + n < s_.size() && s_[i + n] == c) ++n;
    return n;
  }

  // The first run of exactly n backticks at or after `from`, or npos. A
  // search is remembered per length, so runs of many lengths stay linear.
  // `from` always follows a whole run, so a later start up to what was
  // found meets the same runs.
  size_t findTicks(size_t n, size_t from) {
    // There is one cache per run length n.
    auto& cache = ticks_[n];
    // A remembered result holds when the new start is not before the earlier start and not past
    // the run found; everything in between is the same scan.
    if (remember_ && cache.searched && from >= cache.from && (cache.at == npos || from <= cache.at)) return cache.at;
    size_t k = from;
    size_t found = npos;
    while ((k = s_.find('`', k)) != npos) {
      size_t r = runLength(k, '`');
      if (r == n) {
        found = k;
        break;
      }
      k += r;
    }
    cache = {true, from, found};
    return found;
  }

  size_t codeSpan(size_t i) {
    // For example, in "``a ` b``" n is 2; the single tick is skipped because its length differs,
    // the closer is found at 7, and the code is "a ` b".
    size_t n = runLength(i, '`');
    size_t j = findTicks(n, i + n);
    // An opener with no closer of the same length is literal text, as the whole run.
    if (j == npos) {
      text(s_.substr(i, n));
      return i + n;
    }
    std::string code(s_.substr(i + n, j - i - n));
    // Newlines inside code become spaces and the ends are trimmed, so "` x `" gives "x".
    std::replace(code.begin(), code.end(), '\n', ' ');
    put(Inline{.Kind = InlineCode, .Text = std::string(base::TrimSpace(code))});
    return j + n;
  }

  // The "]" matching each "[", found once for the whole text.
  size_t matchBracket(size_t b) {
    // The table is built on the first call by one pass with a stack; later calls only look up a
    // position.
    if (!matched_) {
      matched_ = true;
      // Without any "]" nothing matches: no table is needed.
      if (s_.find(']') == npos) return npos;
      match_.assign(s_.size(), npos);
      std::vector<size_t> open;
      for (size_t k = 0; k < s_.size(); ++k) {
        // An escaped character is skipped, so "\]" never closes and "\[" never opens.
        if (s_[k] == '\\') {
          ++k;
        } else if (s_[k] == '[') {
          open.push_back(k);
        } else if (s_[k] == ']' && !open.empty()) {
          match_[open.back()] = k;
          open.pop_back();
        }
      }
    }
    return match_.empty() ? npos : match_[b];
  }

  // Reuses the last search for c when the new start falls between the earlier start and the
  // position found, since the answer cannot differ.
  size_t nextChar(char c, size_t from, size_t& cache_from, size_t& cache_at) {
    if (remember_ && cache_from != npos && from >= cache_from && (cache_at == npos || from <= cache_at)) return cache_at;
    cache_from = from;
    cache_at = s_.find(c, from);
    return cache_at;
  }

  bool link(size_t i) {
    // At the depth limit, link returns false and parse takes the '[' as text.
    if (depth_ >= kMaxDepth) return false;
    bool image = s_[i] == '!';
    size_t b = image ? i + 1 : i;
    size_t close = matchBracket(b);
    // The '(' must follow the ']' directly: "[a] (b)" is not a link.
    if (close == npos || close + 1 >= s_.size() || s_[close + 1] != '(') return false;
    size_t end = nextChar(')', close + 2, paren_from_, paren_at_);
    if (end == npos) return false;
    std::string_view dest = base::TrimSpace(s_.substr(close + 2, end - close - 2));
    if (size_t cut = dest.find_first_of(" \n"); cut != npos) dest = dest.substr(0, cut);
    if (dest.starts_with('<')) dest.remove_prefix(1);
    if (dest.ends_with('>')) dest.remove_suffix(1);
    std::string_view label = s_.substr(b + 1, close - b - 1);
    std::vector<Inline> children;
    if (image) {
      // An image becomes a link whose label is plain, unparsed text.
      if (!label.empty()) children.push_back(Inline{.Kind = InlineText, .Text = std::string(label)});
    } else {
      children = InlineParser(label, depth_ + 1, remember_).parse();
    }
    if (SafeURL(dest)) {
      put(Inline{.Kind = InlineLink, .Children = std::move(children), .URL = std::string(dest)});
    } else {
      // For an unsafe destination only the label is kept, merged into the text around it;
      // "[x](javascript:y)" leaves "x".
      add(std::move(children));
    }
    after_ = end + 1;
    return true;
  }

  bool autolink(size_t i) {
    size_t g = nextChar('>', i + 1, gt_from_, gt_at_);
    // "<>" and a '<' with no later '>' are not autolinks.
    if (g == npos || g == i + 1) return false;
    std::string_view inner = s_.substr(i + 1, g - i - 1);
    // Spaces, another '<' or an unsafe scheme reject it, so a tag such as "<b>" stays text.
    if (inner.find_first_of(" <") != npos || !SafeURL(inner)) return false;
    put(Inline{.Kind = InlineLink,
                          .Children = {Inline{.Kind = InlineText, .Text = std::string(inner)}},
                          .URL = std::string(inner)});
    after_ = g + 1;
    return true;
  }

  // The closer of a run of n c's whose content starts at `from`, or npos.
  // The scan jumps over code spans and escaped characters, so where it
  // lands depends on where it starts. A failed scan marks the positions it
  // landed on: a later scan that lands on one goes on exactly as it did,
  // and fails too. A start the failed scan jumped over is scanned afresh.
  size_t closing(char c, size_t n, size_t from) {
    // The bits 0 and 1 are for "*" and "**", and the bits 2 and 3 are for "_" and "__"; for
    // example "__" gives 1 << 3.
    const auto bit = static_cast<uint8_t>(1u << ((c == '*' ? 0u : 2u) + (n - 1)));
    auto scan = [&](bool mark) -> size_t {
      size_t k = from;
      while (k < s_.size()) {
        // Landing where a failed scan for the same opener landed means this scan would repeat it
        // and fail.
        if (remember_ && k < failed_.size() && (failed_[k] & bit)) return npos;
        if (mark) failed_[k] |= bit;
        char x = s_[k];
        if (x == '`') {
          size_t r = runLength(k, '`');
          size_t j = findTicks(r, k + r);
          // A backtick run with no matching closer is stepped over by its own length only.
          k = j == npos ? k + r : j + r;
          continue;
        }
        if (x == '\\') {
          k += 2;
          continue;
        }
        if (x == c && k + n <= s_.size() && (n == 1 || s_[k + 1] == c)) {
          char before = s_[k - 1];
          // A delimiter right after a space or newline cannot close, so it is passed over.
          if (before == ' ' || before == '\n') {
            ++k;
            continue;
          }
          // A single opener skips a doubled run, so in "*a**b*" the closer is the last '*'.
          if (n == 1 && k + 1 < s_.size() && s_[k + 1] == c) {
            k += 2;
            continue;
          }
          // A '_' followed by a letter, digit or non-ASCII byte is inside a word. In
          // "_snake_case_" the closer is therefore the final '_'.
          if (c == '_' && k + n < s_.size() && (isAlnum(s_[k + n]) || nonASCII(s_[k + n]))) {
            ++k;
            continue;
          }
          return k;
        }
        ++k;
      }
      return npos;
    };
    // The first scan marks nothing, so the failed_ table is allocated and filled only after a
    // failure.
    size_t found = scan(false);
    if (found == npos && remember_) {
      if (failed_.empty()) failed_.assign(s_.size(), 0);
      (void)scan(true);
    }
    return found;
  }

  size_t emphasis(size_t i) {
    char c = s_[i];
    // "**" or "__" opens strong emphasis and a single delimiter opens emphasis; a third delimiter
    // is left for the content.
    size_t n = i + 1 < s_.size() && s_[i + 1] == c ? 2 : 1;
    auto asText = [&] {
      text(s_.substr(i, n));
      return i + n;
    };
    if (depth_ >= kMaxDepth) return asText();
    // A '_' after a letter or digit is inside a word and opens nothing.
    if (c == '_' && i > 0 && (isAlnum(s_[i - 1]) || nonASCII(s_[i - 1]))) return asText();
    // An opener at the end or before a space is text, so "a * b" keeps its '*'.
    if (i + n >= s_.size() || s_[i + n] == ' ' || s_[i + n] == '\n') return asText();
    // The search starts one character past the content start, so the content is never empty. For
    // example "*a*" finds the closer at 2 and parses "a".
    size_t j = closing(c, n, i + n + 1);
    if (j == npos) return asText();
    std::vector<Inline> children = InlineParser(s_.substr(i + n, j - i - n), depth_ + 1, remember_).parse();
    put(Inline{.Kind = n == 2 ? InlineStrong : InlineEmphasis, .Children = std::move(children)});
    return j + n;
  }

  bool bareLink(size_t i) {
    std::string_view rest = s_.substr(i);
    if (!rest.starts_with("https://") && !rest.starts_with("http://")) return false;
    if (i > 0 && (nonASCII(s_[i - 1]) || isAlnum(s_[i - 1]))) return false;
    size_t end = 0;
    while (end < rest.size() && static_cast<unsigned char>(rest[end]) > ' ' && rest[end] != '<') ++end;
    std::string_view url = rest.substr(0, end);
    while (!url.empty() && std::string_view(".,:;!?\"')").find(url.back()) != npos) url.remove_suffix(1);
    if (std::count(url.begin(), url.end(), '(') > std::count(url.begin(), url.end(), ')') && url.size() < rest.size() &&
        rest[url.size()] == ')') {
      url = rest.substr(0, url.size() + 1);
    }
    put(Inline{.Kind = InlineLink,
                          .Children = {Inline{.Kind = InlineText, .Text = std::string(url)}},
                          .URL = std::string(url)});
    // after_ is where link, autolink and bareLink report the end of what they consumed.
    after_ = i + url.size();
    return true;
  }

  // A TickCache records whether a search ran, where it started, and what it found.
  struct TickCache {
    bool searched = false;
    size_t from = 0;
    size_t at = npos;
  };

  std::string_view s_;
  // The nesting level of this text; links and emphasis stop nesting at kMaxDepth.
  int depth_;
  std::vector<Inline> out_;
  std::vector<std::vector<Inline>> full_;
  size_t after_ = 0;
  std::map<size_t, TickCache> ticks_;
  bool matched_ = false;
  std::vector<size_t> match_;
  size_t paren_from_ = npos, paren_at_ = npos;
  size_t gt_from_ = npos, gt_at_ = npos;
  bool remember_;
  // Per position, a bit per opener ("*", "**", "_", "__") whose closer
  // search landed there and failed.
  std::vector<uint8_t> failed_;
};

// The remembered searches are on.
std::vector<Inline> parseInline(std::string_view s, int depth) { return InlineParser(s, depth).parse(); }

}  // namespace

// Gives the same runs as the remembered path while repeating every search, as a reference to
// compare against.
std::vector<Inline> ParseInlineRepeatingSearches(std::string_view text) { return InlineParser(text, 0, false).parse(); }

namespace {

std::vector<Block> parseBlocks(const std::vector<Line>& lines, int depth);

// Gathers consecutive items with the same marker indent and kind into one list block, parses each
// item's lines as blocks at depth + 1, and returns the index of the first line not consumed.
size_t parseList(const std::vector<Line>& lines, size_t i, Marker first, std::vector<Block>& out, int depth) {
  Block list{.Kind = BlockList, .Ordered = first.number};
  while (i < lines.size()) {
    Marker m = listMarker(lines[i]);
    // A bullet after a numbered list, or a marker at a different indent, ends this list.
    if (!m.ok || m.indent != first.indent || m.number != first.number) break;
    std::string_view line = lines[i].text;
    size_t c = first.indent;
    while (c < line.size() && line[c] != ' ') ++c;
    for (int sp = 0; sp < 4 && c < line.size() && line[c] == ' '; ++sp) ++c;
    std::vector<Line> item{lineOf(line.substr(c))};
    ++i;
    bool after_blank = false;
    while (i < lines.size()) {
      Line l = lines[i];
      std::string_view t = trimmed(l);
      if (t.empty()) {
        // A blank line is kept empty so paragraphs inside the item stay separate.
        item.emplace_back();
        after_blank = true;
        ++i;
        continue;
      }
      size_t ind = l.indent;
      // A line indented to the content column belongs to the item, minus that indent.
      if (ind >= c) {
        item.push_back(dropIndent(l, c));
      } else if (Marker mk = listMarker(l); ind > first.indent && mk.ok) {
        item.push_back(dropIndent(l, ind));
      } else if (after_blank || mk.ok || beginsBlock(t)) {
        break;
      } else {
        // A lazy continuation line joins the item's paragraph with its indent removed.
        item.push_back(Line{t});
      }
      after_blank = false;
      ++i;
    }
    while (!item.empty() && item.back().text.empty()) item.pop_back();
    list.Items.push_back(parseBlocks(item, depth + 1));
  }
  out.push_back(std::move(list));
  return i;
}

std::vector<Block> parseBlocks(const std::vector<Line>& lines, int depth) {
  std::vector<Block> out;
  std::vector<std::string_view> para;
  // The paragraph lines are joined with '\n', which the inline parser turns into spaces.
  auto flush = [&] {
    if (para.empty()) return;
    std::string joined;
    for (size_t k = 0; k < para.size(); ++k) {
      if (k > 0) joined += '\n';
      joined.append(para[k]);
    }
    out.push_back(Block{.Kind = BlockParagraph, .Inlines = parseInline(joined, depth)});
    para.clear();
  };
  size_t i = 0;
  while (i < lines.size()) {
    Line line = lines[i];
    std::string_view t = trimmed(line);
    if (t.empty()) {
      flush();
      ++i;
      continue;
    }
    if (isFence(t)) {
      flush();
      std::string_view fence = t.substr(0, 3);
      std::string code;
      ++i;
      bool first = true;
      // The fence closes at a line starting with the same three characters, so "~~~" does not
      // close "```"; without a closer the code runs to the end.
      while (i < lines.size() && !trimmed(lines[i]).starts_with(fence)) {
        if (!first) code += '\n';
        // Code lines keep their indentation, since the untrimmed text is used.
        code.append(lines[i++].text);
        first = false;
      }
      if (i < lines.size()) ++i;
      out.push_back(Block{.Kind = BlockCode, .Text = std::move(code)});
      continue;
    }
    if (int level = headingLevel(t); level > 0) {
      flush();
      std::string_view rest = base::TrimSpace(t.substr(static_cast<size_t>(level)));
      while (rest.ends_with('#')) rest.remove_suffix(1);
      rest = base::TrimSpace(rest);
      out.push_back(Block{.Kind = BlockHeading, .Level = level, .Inlines = parseInline(rest, depth)});
      ++i;
      continue;
    }
    if (isRule(t)) {
      flush();
      out.push_back(Block{.Kind = BlockRule});
      ++i;
      continue;
    }
    // At the depth limit a '>' line is neither a quote nor a list, and becomes paragraph text.
    if (t.starts_with('>') && depth < kMaxDepth) {
      flush();
      std::vector<Line> quoted;
      while (i < lines.size()) {
        std::string_view q = trimmed(lines[i]);
        if (!q.starts_with('>')) break;
        q.remove_prefix(1);
        // Only one space after each '>' is dropped; any further indentation stays for the nested
        // blocks.
        if (q.starts_with(' ')) q.remove_prefix(1);
        quoted.push_back(lineOf(q));
        ++i;
      }
      out.push_back(Block{.Kind = BlockQuote, .Blocks = parseBlocks(quoted, depth + 1)});
      continue;
    }
    // A bullet list can interrupt a paragraph, but a numbered one can do so only when it starts
    // with "1".
    if (Marker m = listMarker(line); m.ok && depth < kMaxDepth && (para.empty() || !m.number || t.starts_with('1'))) {
      flush();
      i = parseList(lines, i, m, out, depth);
      continue;
    }
    para.push_back(t);
    ++i;
  }
  flush();
  return out;
}

// Copies the runs that need no change whole and replaces each of the five HTML-special characters
// with its entity.
void escape(std::string& out, std::string_view s) {
  // Runs of characters that need no escape are copied whole.
  size_t start = 0;
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c != '&' && c != '\'' && c != '<' && c != '>' && c != '"') continue;
    out.append(s.substr(start, i - start));
    start = i + 1;
    switch (c) {
      case '&': out += "&amp;"; break;
      case '\'': out += "&#39;"; break;
      case '<': out += "&lt;"; break;
      case '>': out += "&gt;"; break;
      case '"': out += "&#34;"; break;
      default: break;
    }
  }
  out.append(s.substr(start));
}

}  // namespace

std::vector<Block> Parse(std::string_view text) {
  std::string s;
  s.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    // A CR before an LF is dropped, and a lone CR is kept as text.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    if (text[i] == '\t') {
      s += "    ";
    } else {
      s += text[i];
    }
  }
  std::vector<Line> lines;
  std::string_view all = s;
  size_t at = 0;
  // The text is split at each '\n'. A trailing newline yields an empty last line, which
  // parseBlocks skips as blank.
  for (;;) {
    size_t nl = all.find('\n', at);
    lines.push_back(lineOf(all.substr(at, nl == npos ? npos : nl - at)));
    if (nl == npos) break;
    at = nl + 1;
  }
  // The lines are views into s, but the blocks hold their own strings, so s may end here.
  return parseBlocks(lines, 0);
}

bool SafeURL(std::string_view url) {
  std::string lower = base::ToLower(url.substr(0, 8));
  return lower.starts_with("https://") || lower.starts_with("http://") || lower.starts_with("mailto:");
}

// Writes each run as HTML, escaping text, code and URLs and recursing into the children.
void writeInlines(std::string& out, const std::vector<Inline>& inlines) {
  for (const Inline& r : inlines) {
    switch (r.Kind) {
      case InlineText:
        escape(out, r.Text);
        break;
      case InlineCode:
        out += "<code>";
        escape(out, r.Text);
        out += "</code>";
        break;
      case InlineEmphasis:
        out += "<em>";
        writeInlines(out, r.Children);
        out += "</em>";
        break;
      case InlineStrong:
        out += "<strong>";
        writeInlines(out, r.Children);
        out += "</strong>";
        break;
      case InlineLink:
        out += "<a href=\"";
        escape(out, r.URL);
        out += "\">";
        writeInlines(out, r.Children);
        out += "</a>";
        break;
    }
  }
}

// In a tight block list, paragraphs are not wrapped in <p> and are separated by <br> instead.
void writeBlocks(std::string& out, const std::vector<Block>& blocks, bool tight) {
  bool first_paragraph = true;
  for (const Block& b : blocks) {
    switch (b.Kind) {
      case BlockParagraph:
        if (tight) {
          if (!first_paragraph) out += "<br>";
          writeInlines(out, b.Inlines);
        } else {
          out += "<p>";
          writeInlines(out, b.Inlines);
          out += "</p>";
        }
        first_paragraph = false;
        break;
      case BlockHeading: {
        // The heading level is clamped to the range from 1 to 6.
        std::string name = "h" + std::to_string(std::clamp(b.Level, 1, 6));
        out += "<" + name + ">";
        writeInlines(out, b.Inlines);
        out += "</" + name + ">";
        break;
      }
      case BlockList: {
        const char* name = b.Ordered ? "ol" : "ul";
        out += std::string("<") + name + ">";
        for (const std::vector<Block>& item : b.Items) {
          out += "<li>";
          // A list item's blocks are written tight.
          writeBlocks(out, item, true);
          out += "</li>";
        }
        out += std::string("</") + name + ">";
        break;
      }
      case BlockQuote:
        out += "<blockquote>";
        // A quote's blocks are written with normal paragraphs.
        writeBlocks(out, b.Blocks, false);
        out += "</blockquote>";
        break;
      case BlockCode:
        out += "<pre><code>";
        escape(out, b.Text);
        out += "</code></pre>";
        break;
      case BlockRule:
        out += "<hr>";
        break;
    }
  }
}

}  // namespace velk::markdown
