// The message parser: one forward pass with one position shared by every
// nesting level, so that each error offset counts from the start of the whole
// message. A message parses completely or yields exactly one SyntaxError.

#include <algorithm>
#include <charconv>
#include <set>

#include "base/strings.h"
#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// Whether `r` lies in one of the sorted, disjoint runs.
bool inRuns(std::span<const RuneRun> runs, char32_t r) noexcept {
  // upper_bound finds the first run starting above r, so only the run before it can hold r. With
  // runs {0xA1, 0xA7} and {0xA9, 0xA9}, r = 0xA8 stops before the second run and exceeds the first
  // one's hi.
  auto it = std::upper_bound(runs.begin(), runs.end(), r, [](char32_t c, const RuneRun& run) { return c < run.lo; });
  return it != runs.begin() && r <= (it - 1)->hi;
}

}  // namespace

// Relies on kLetterRuns being sorted and disjoint, as inRuns requires.
bool isLetter(char32_t r) noexcept { return inRuns({kLetterRuns, kLetterRunCount}, r); }

namespace {

// Case bodies may nest this deep.
constexpr int kMaxDepth = 32;

bool isPatternWhiteSpace(char32_t r) {
  return (r >= 0x09 && r <= 0x0D) || r == 0x20 || r == 0x85 || r == 0x200E || r == 0x200F || r == 0x2028 ||
         r == 0x2029;
}

// In ASCII, every printable character that is not a letter or digit counts, except '_' (0x5F), so
// names may contain underscores. Above ASCII, a fixed run table decides.
bool isPatternSyntax(char32_t r) {
  if (r < 0x80) {
    return (r >= 0x21 && r <= 0x2F) || (r >= 0x3A && r <= 0x40) || (r >= 0x5B && r <= 0x5E) || r == 0x60 ||
           (r >= 0x7B && r <= 0x7E);
  }
  static constexpr RuneRun kRuns[] = {
      {0x00A1, 0x00A7}, {0x00A9, 0x00A9}, {0x00AB, 0x00AC}, {0x00AE, 0x00AE}, {0x00B0, 0x00B1},
      {0x00B6, 0x00B6}, {0x00BB, 0x00BB}, {0x00BF, 0x00BF}, {0x00D7, 0x00D7}, {0x00F7, 0x00F7},
      {0x2010, 0x2027}, {0x2030, 0x203E}, {0x2041, 0x2053}, {0x2055, 0x205E}, {0x2190, 0x245F},
      {0x2500, 0x2775}, {0x2794, 0x2BFF}, {0x2E00, 0x2E7F}, {0x3001, 0x3003}, {0x3008, 0x3020},
      {0x3030, 0x3030}, {0xFD3E, 0xFD3F}, {0xFE45, 0xFE46}};
  return inRuns(kRuns, r);
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

// The caller passes a nonempty name. A name starting with a digit must be all digits with no
// leading zero: "0" and "12" pass, "01" and "1a" fail. Otherwise only the first rune is checked,
// for '_' or a letter.
bool validName(std::string_view name) {
  if (isDigit(name.front())) {
    return std::all_of(name.begin(), name.end(), isDigit) && (name.size() == 1 || name.front() != '0');
  }
  char32_t first = base::DecodeRune(name).rune;
  return first == '_' || isLetter(first);
}

// Keeps the span from the first to the last rune that is not pattern white space; empty or
// all-space input yields an empty view.
std::string_view trimPatternWhiteSpace(std::string_view s) {
  size_t start = s.size(), end = 0;
  for (size_t i = 0; i < s.size();) {
    base::RuneAt r = base::DecodeRune(s.substr(i));
    if (!isPatternWhiteSpace(r.rune)) {
      start = std::min(start, i);
      end = i + r.width;
    }
    i += r.width;
  }
  return start >= end ? std::string_view() : s.substr(start, end - start);
}

struct failure {
  std::string err;
};

// A recursive-descent parser over src_ with one byte position, pos_, that every method advances.
// On failure, pos_ stays where the error was found, and parseMessage reports it as the offset.
// src_ must outlive the parser.
class parser {
 public:
  explicit parser(std::string_view src) : src_(src) {}

  // Fails with a reason at the current position.
  std::unexpected<failure> fail(std::string err) { return std::unexpected(failure{std::move(err)}); }

  // The top-level sequence stops at a '}' it cannot match, so any input left over is an unmatched
  // brace.
  std::expected<std::vector<node>, failure> message() {
    std::vector<node> nodes;
    if (auto r = sequence(0, false, nodes); !r) return std::unexpected(r.error());
    if (pos_ < src_.size()) return fail("unmatched }");
    return nodes;
  }

  size_t pos() const { return pos_; }

 private:
  using status = std::expected<void, failure>;

  bool atEnd() const { return pos_ >= src_.size(); }
  // Callers check atEnd first.
  char peek() const { return src_[pos_]; }

  void skipSpace() {
    while (!atEnd()) {
      base::RuneAt r = base::DecodeRune(src_.substr(pos_));
      if (!isPatternWhiteSpace(r.rune)) return;
      pos_ += r.width;
    }
  }

  // Reads up to the next pattern white space or syntax rune; it returns empty, without moving,
  // when the current rune is one of those.
  std::string_view word() {
    size_t start = pos_;
    while (!atEnd()) {
      base::RuneAt r = base::DecodeRune(src_.substr(pos_));
      if (isPatternWhiteSpace(r.rune) || isPatternSyntax(r.rune)) break;
      pos_ += r.width;
    }
    return src_.substr(start, pos_ - start);
  }

  // Appends nodes until a '}' or the end, leaving the '}' for the caller to consume. Text from
  // ordinary runs and quotes collects in buf and becomes a single text node. buf is flushed before
  // each argument or '#' and at the end. depth counts case bodies, which bounds the recursion.
  status sequence(int depth, bool in_plural, std::vector<node>& out) {
    if (depth > kMaxDepth) return fail("arguments nest too deep");
    std::string buf;
    auto emit = [&] {
      if (buf.empty()) return;
      node n;
      n.kind = nodeKind::text;
      n.text = std::move(buf);
      buf.clear();
      out.push_back(std::move(n));
    };
    while (!atEnd()) {
      char c = peek();
      if (c == '\'') {
        quote(in_plural, buf);
      } else if (c == '{') {
        emit();
        node n;
        if (auto r = argument(depth, n); !r) return r;
        out.push_back(std::move(n));
      } else if (c == '}') {
        break;
      } else if (c == '#' && in_plural) {
        emit();
        out.push_back(node{nodeKind::pound, {}, {}, 0, {}});
        pos_++;
      } else {
        // Copy a run of ordinary bytes at once.
        size_t start = pos_;
        while (pos_ < src_.size()) {
          char d = src_[pos_];
          if (d == '\'' || d == '{' || d == '}' || (d == '#' && in_plural)) break;
          pos_++;
        }
        buf.append(src_, start, pos_ - start);
      }
    }
    emit();
    return {};
  }

  // The apostrophe at the current position.
  void quote(bool in_plural, std::string& buf) {
    pos_++;
    if (atEnd()) {
      buf += '\'';
      return;
    }
    char c = peek();
    if (c == '\'') {
      buf += '\'';
      pos_++;
      return;
    }
    if (c == '{' || c == '}' || (c == '#' && in_plural)) {
      while (!atEnd()) {
        char d = peek();
        if (d == '\'') {
          if (pos_ + 1 < src_.size() && src_[pos_ + 1] == '\'') {
            buf += '\'';
            pos_ += 2;
            continue;
          }
          pos_++;
          return;
        }
        buf += d;
        pos_++;
      }
      // An unclosed quote runs to the end of the message without error.
      return;
    }
    buf += '\'';
  }

  // Parses "{name}"; "{name, type}" or "{name, type, style}" for number, date and time; and
  // "{name, plural|selectordinal|select, cases}" through choice. It is called with pos_ on the '{'
  // and, on success, leaves pos_ past the closing '}'.
  status argument(int depth, node& n) {
    pos_++;  // "{"
    skipSpace();
    std::string_view name = word();
    if (name.empty()) return fail("an argument has no name");
    if (!validName(name)) return fail(fmt::format("{} is not an argument name", base::Quote(name)));
    n.text = std::string(name);
    skipSpace();
    if (atEnd()) return fail(fmt::format("unclosed argument {{{}", name));
    if (peek() == '}') {
      pos_++;
      n.kind = nodeKind::placeholder;
      return {};
    }
    if (peek() != ',') {
      return fail(fmt::format("expected , or }} after the argument name {}", base::Quote(name)));
    }
    pos_++;
    skipSpace();
    std::string_view type = word();
    skipSpace();
    if (type.empty()) return fail(fmt::format("the argument {} has no type", base::Quote(name)));
    if (type == "number") {
      n.kind = nodeKind::number;
    } else if (type == "date") {
      n.kind = nodeKind::date;
    } else if (type == "time") {
      n.kind = nodeKind::time;
    } else if (type == "plural") {
      n.kind = nodeKind::plural;
    } else if (type == "selectordinal") {
      n.kind = nodeKind::selectordinal;
    } else if (type == "select") {
      n.kind = nodeKind::select;
    } else {
      return fail(fmt::format(
          "unknown argument type {} (want number, date, time, plural, selectordinal or select)", base::Quote(type)));
    }
    if (n.kind == nodeKind::number || n.kind == nodeKind::date || n.kind == nodeKind::time) {
      if (!atEnd() && peek() == ',') {
        pos_++;
        // style stops on the closing '}' without consuming it, so the check below still sees it.
        if (auto r = style(n.style); !r) return r;
        if (n.style.empty()) {
          return fail(fmt::format("the {} argument {} has an empty style", type, base::Quote(name)));
        }
      }
      if (atEnd() || peek() != '}') return fail(fmt::format("unclosed argument {{{}, {}", name, type));
      pos_++;
      return {};
    }
    return choice(depth, n, type);
  }

  // Collects the raw style up to the '}' at nesting level 0. It counts inner braces and skips
  // quoted text whole, so braces inside quotes do not count. The quotes stay in the text, which is
  // then trimmed, so ", #,##0.00 }" gives "#,##0.00".
  status style(std::string& out) {
    size_t start = pos_;
    int level = 0;
    while (true) {
      if (atEnd()) return fail("unclosed style");
      char c = peek();
      if (c == '\'') {
        size_t close = src_.find('\'', pos_ + 1);
        if (close == std::string_view::npos) return fail("unclosed quote in a style");
        pos_ = close + 1;
        continue;
      }
      if (c == '{') {
        level++;
      } else if (c == '}') {
        if (level == 0) break;
        level--;
      }
      pos_++;
    }
    out = std::string(trimPatternWhiteSpace(src_.substr(start, pos_ - start)));
    return {};
  }

  // Parses the cases after the type. For plural and selectordinal, an optional "offset:" with 1 to
  // 15 digits must come before any case, and keys are either "=N" exact values or the six plural
  // categories. select accepts any word as a key. A duplicate key or a missing "other" is an
  // error.
  status choice(int depth, node& n, std::string_view type) {
    const std::string& name = n.text;
    if (atEnd() || peek() != ',') return fail(fmt::format("expected , after {}", type));
    pos_++;
    skipSpace();
    bool plural = n.kind != nodeKind::select;
    if (plural && src_.substr(pos_, 7) == "offset:") {
      pos_ += 7;
      skipSpace();
      size_t start = pos_;
      while (!atEnd() && isDigit(peek())) pos_++;
      size_t count = pos_ - start;
      if (count == 0 || count > 15) return fail("offset: needs a number");
      // The digit count is checked above, so only 1 to 15 digits reach from_chars.
      std::from_chars(src_.data() + start, src_.data() + pos_, n.offset);
    }
    bool has_other = false;
    std::set<std::string, std::less<>> keys;
    while (true) {
      skipSpace();
      if (atEnd()) return fail(fmt::format("unclosed {} argument {}", type, base::Quote(name)));
      if (peek() == '}') {
        pos_++;
        if (!has_other) return fail(fmt::format("the {} argument {} has no other case", type, base::Quote(name)));
        return {};
      }
      msgCase c;
      if (plural && peek() == '=') {
        pos_++;
        size_t start = pos_;
        while (!atEnd() && (isDigit(peek()) || peek() == '.')) pos_++;
        std::string_view num = src_.substr(start, pos_ - start);
        // Exact values allow digits and dots, but not a dot at either end: "=1.5" passes, "=1."
        // fails. Keys compare as text, so "=1" and "=1.0" are distinct cases.
        if (num.empty() || num.front() == '.' || num.back() == '.') {
          return fail(fmt::format("={} is not a number", num));
        }
        base::Result<Operands> ops = parseOperands(num);
        if (!ops) return fail(fmt::format("={} is not a number", num));
        c.key = "=" + std::string(num);
        c.exact = *ops;
      } else {
        std::string_view key = word();
        if (key.empty()) return fail(fmt::format("expected a case of the {} argument {}", type, base::Quote(name)));
        if (plural && key != "zero" && key != "one" && key != "two" && key != "few" && key != "many" &&
            key != "other") {
          return fail(fmt::format("{} is not a plural category (zero, one, two, few, many, other)", base::Quote(key)));
        }
        c.key = std::string(key);
      }
      if (!keys.insert(c.key).second) {
        return fail(fmt::format("the {} argument {} has the case {} twice", type, base::Quote(name), c.key));
      }
      if (c.key == "other") has_other = true;
      skipSpace();
      if (atEnd() || peek() != '{') return fail(fmt::format("expected {{ after the case {}", c.key));
      pos_++;
      // '#' handling in a body follows its own choice's kind, so a select nested in a plural
      // passes in_plural false and its '#' is text.
      if (auto r = sequence(depth + 1, plural, c.nodes); !r) return r;
      // The sequence stopped at the end of input instead of at the case's '}'.
      if (atEnd()) return fail(fmt::format("unclosed case {}", c.key));
      pos_++;
      n.cases.push_back(std::move(c));
    }
  }

  std::string_view src_;
  size_t pos_ = 0;
};

// Packs the source, offset and reason into a SyntaxError carried as the error's payload, with its
// Error() text as the message.
base::Error syntaxError(std::string_view source, size_t offset, std::string err) {
  SyntaxError se{std::string(source), static_cast<std::int64_t>(offset), std::move(err)};
  std::string text = se.Error();
  return base::Error::WithPayload(std::move(text), std::move(se));
}

// Walks the tree pre-order and lists each argument name once, in first-seen order. A plain
// placeholder has no kind, and a later typed use of the same name fills it in, so "{n} {n,
// number}" gives one Arg n of kind number.
void collectArgs(const std::vector<node>& nodes, std::vector<Arg>& out) {
  for (const node& n : nodes) {
    if (n.kind == nodeKind::text || n.kind == nodeKind::pound) continue;
    std::string_view kind;
    switch (n.kind) {
      case nodeKind::number: kind = "number"; break;
      case nodeKind::date: kind = "date"; break;
      case nodeKind::time: kind = "time"; break;
      case nodeKind::plural: kind = "plural"; break;
      case nodeKind::selectordinal: kind = "selectordinal"; break;
      case nodeKind::select: kind = "select"; break;
      default: break;
    }
    auto it = std::find_if(out.begin(), out.end(), [&](const Arg& a) { return a.Name == n.text; });
    if (it == out.end()) {
      out.push_back(Arg{n.text, std::string(kind)});
    } else if (it->Kind.empty()) {
      it->Kind = std::string(kind);
    }
    for (const msgCase& c : n.cases) collectArgs(c.nodes, out);
  }
}

// Gathers, without repeats and in first-seen order, the case keys of every choice argument named
// `name` anywhere in the tree. The bodies of every choice are searched, whatever that choice's own
// name.
void collectCases(const std::vector<node>& nodes, std::string_view name, std::vector<std::string>& out) {
  for (const node& n : nodes) {
    if (n.cases.empty()) continue;
    if (n.text == name) {
      for (const msgCase& c : n.cases) {
        if (std::find(out.begin(), out.end(), c.key) == out.end()) out.push_back(c.key);
      }
    }
    for (const msgCase& c : n.cases) collectCases(c.nodes, name, out);
  }
}

}  // namespace

struct Message::Key {};

std::string SyntaxError::Error() const {
  return fmt::format("i18n: {} at offset {} of {}", Err, Offset, base::Quote(Message));
}

// Over-long input is rejected before parsing, with the offset set to the byte limit. Otherwise the
// offset is wherever the parser stopped.
base::Result<std::unique_ptr<const Message>> parseMessage(std::string_view source) {
  if (source.size() > kMaxMessageBytes) {
    return std::unexpected(
        syntaxError(source, kMaxMessageBytes, fmt::format("the message is longer than {} bytes", kMaxMessageBytes)));
  }
  parser p(source);
  auto nodes = p.message();
  if (!nodes) return std::unexpected(syntaxError(source, p.pos(), std::move(nodes.error().err)));
  return std::make_unique<const Message>(Message::Key{}, std::string(source), std::move(*nodes));
}

std::vector<Arg> Message::Args() const {
  std::vector<Arg> out;
  collectArgs(nodes_, out);
  return out;
}

std::vector<std::string> Message::Cases(std::string_view name) const {
  std::vector<std::string> out;
  collectCases(nodes_, name, out);
  return out;
}

}  // namespace velk::i18n
