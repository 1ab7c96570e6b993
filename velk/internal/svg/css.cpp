/*
 * Builds each element's ordered property list from three sources, in rising precedence: its
 * presentation attributes, the style-sheet rules that match it, and its style attribute. ParseCSS
 * turns each accepted style element's text into rules, and all selectors of one selector list
 * share one parsed declaration block. Cascade reduces each block once with fold and puts each rule
 * into one lookup bucket. It then walks the tree and, per element, concatenates attribute entries,
 * matched rules' reduced entries sorted by specificity then source order, and style-attribute
 * entries. A final fold keeps, per property and viewport class, the last valid declaration, and
 * copies of those become Props.
 */
#include "velk/internal/svg/css.h"

#include <algorithm>
#include <array>
#include <unordered_map>

#include "base/strings.h"
#include "velk/internal/svg/style.h"

namespace velk::svg {
namespace {


bool startsWith(std::string_view s, std::string_view p) noexcept { return s.substr(0, p.size()) == p; }

// The index of the first ASCII-case-insensitive occurrence of `needle`
// (lowercase ASCII) in s, or npos. Lowercasing the whole value instead could
// move byte offsets (some characters change length), so the search runs over
// the original bytes; no non-ASCII character lowercases into this needle.
size_t findFold(std::string_view s, std::string_view needle) noexcept {
  if (needle.size() > s.size()) return std::string_view::npos;
  for (size_t i = 0; i + needle.size() <= s.size(); ++i) {
    size_t j = 0;
    for (; j < needle.size(); ++j) {
      char c = s[i + j];
      // Only ASCII capitals are folded, byte by byte, so "!IMPORTANT" matches while every other
      // byte compares as it is.
      if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
      if (c != needle[j]) break;
    }
    if (j == needle.size()) return i;
  }
  return std::string_view::npos;
}

// A selector tested against an element whose id and classes were read once.
struct Target {
  std::string_view name;
  std::string_view id;
  std::vector<std::string_view> classes;
};

// Each part the selector gives must hold. Type and id compare exactly, case included, and every
// class must be among the element's; a class repeated on either side changes nothing. Example:
// ".a.c" fails against class " a\tb  " because "c" is missing.
bool matches(const Selector& sel, const Target& t) {
  if (!sel.Tag.empty() && sel.Tag != t.name) return false;
  if (!sel.ID.empty() && sel.ID != t.id) return false;
  for (const std::string& c : sel.Classes) {
    if (std::find(t.classes.begin(), t.classes.end(), c) == t.classes.end()) return false;
  }
  return true;
}

// The views point into the element's name and attribute strings, so a Target is good only while
// those stay unchanged. Classes are the whitespace-separated fields of the class attribute, so
// padding and tabs vanish.
Target targetOf(const Elem& e) {
  Target t{.name = e.Name};
  if (const std::string* id = e.Get("id")) t.id = *id;
  if (const std::string* cls = e.Get("class")) t.classes = base::Fields(*cls);
  return t;
}

// One declaration on its way into an element's Props.
struct Entry {
  uint8_t prop;
  uint8_t mask;  // DeclValidity
  // Points into a declaration list that must outlive the entry; Cascade copies each Decl out
  // before its list is reused or freed.
  const Decl* decl;
};

// A declaration list reduced to the entries that can decide a computed
// style: per property and viewport class, the last valid one. Applying the
// reduced list in order gives the same style as the whole list, and reducing
// a concatenation of reduced lists gives the reduction of the whole.
void fold(std::vector<Entry>& entries) {
  // last[p][c] is the index of the last entry of property p valid in viewport class c, or kNone,
  // which no real index equals.
  constexpr size_t kNone = SIZE_MAX;
  std::array<std::array<size_t, 2>, kProperties> last;
  for (auto& l : last) l.fill(kNone);
  for (size_t i = 0; i < entries.size(); ++i) {
    // Bit c of the mask marks validity in class c; an entry valid in both classes can be last in
    // both.
    for (int c = 0; c < 2; ++c) {
      if (entries[i].mask & (1u << c)) last[entries[i].prop][static_cast<size_t>(c)] = i;
    }
  }
  size_t out = 0;
  // Compacts in place, keeping survivors in their order. Example: stroke-width 3, 5 and -10%, the
  // first two valid in both classes and the last in only one. Last then holds 1 for one class and
  // 2 for the other, so 5 and -10% stay and 3 goes.
  for (size_t i = 0; i < entries.size(); ++i) {
    const auto& l = last[entries[i].prop];
    if (std::find(l.begin(), l.end(), i) != l.end()) entries[out++] = entries[i];
  }
  entries.resize(out);
}

// Unknown names and values valid in neither class are skipped. Each entry keeps a pointer to its
// Decl, so decls must outlive every use of out.
void appendEntries(std::vector<Entry>& out, const std::vector<Decl>& decls) {
  for (const Decl& d : decls) {
    int prop = PropertyIndex(d.Name);
    if (prop < 0) continue;
    uint8_t mask = DeclValidity(prop, d.Value);
    if (mask != 0) out.push_back({static_cast<uint8_t>(prop), mask, &d});
  }
}

// A parsed sheet's rule with its declarations reduced once, so that matching
// elements copy at most a few entries per rule whatever the block's length.
struct IndexedRule {
  const Rule* rule;
  std::vector<Entry> entries;
};

}  // namespace

// Linear, exact search over the 22 names. Sheet and style names are lowercased before reaching
// here; attribute names are used as they stand.
int PropertyIndex(std::string_view name) noexcept {
  for (size_t i = 0; i < kPropertyNames.size(); ++i) {
    if (kPropertyNames[i] == name) return static_cast<int>(i);
  }
  return -1;
}

// Bytes from 0x80 up count as name characters, so UTF-8 names such as "ünï" stay whole.
bool IsNameChar(char c) noexcept {
  auto u = static_cast<unsigned char>(c);
  return c == '-' || c == '_' || (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         u >= 0x80;
}

size_t NameEnd(std::string_view text, size_t i) noexcept {
  while (i < text.size() && IsNameChar(text[i])) ++i;
  return i;
}

// Braces are counted with no regard to strings or comments, and open must index a "{". Example:
// "{a{b}c}d" from 0 returns to depth 0 at index 6 and gives 7.
size_t BlockEnd(std::string_view text, size_t open) noexcept {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    if (text[i] == '{') {
      ++depth;
    } else if (text[i] == '}') {
      if (--depth == 0) return i + 1;
    }
  }
  return text.size();
}

std::string StripComments(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (;;) {
    size_t i = text.find("/*");
    if (i == std::string_view::npos) {
      out.append(text);
      return out;
    }
    out.append(text.substr(0, i));
    size_t j = text.find("*/", i + 2);
    if (j == std::string_view::npos) return out;
    out.push_back(' ');
    text.remove_prefix(j + 2);
  }
}

std::optional<Selector> ParseSelector(std::string_view text) {
  if (text.empty()) return std::nullopt;
  Selector sel;
  size_t i = 0;
  // A leading "*" adds nothing to the selector or its specificity. "*rect" then fails because "r"
  // is neither "." nor "#".
  if (text[0] == '*') {
    i = 1;
  } else if (IsNameChar(text[0])) {
    i = NameEnd(text, 0);
    sel.Tag = std::string(text.substr(0, i));
    sel.Spec = 1;
  }
  while (i < text.size()) {
    char c = text[i];
    // Any other character, space included, is a combinator, pseudo-class or attribute selector,
    // and the whole selector is refused.
    if (c != '.' && c != '#') return std::nullopt;
    size_t end = NameEnd(text, i + 1);
    if (end == i + 1) return std::nullopt;
    std::string name(text.substr(i + 1, end - i - 1));
    if (c == '.') {
      sel.Classes.push_back(std::move(name));
      sel.Spec += 100;
    } else {
      // A second id replaces the first, yet both add to Spec: "#a#b" gives ID "b" and 20000.
      sel.ID = std::move(name);
      sel.Spec += 10000;
    }
    i = end;
  }
  return sel;
}

// Builds a fresh Target on each call; Cascade instead reads each element's Target once.
bool Selector::Match(const Elem& e) const { return matches(*this, targetOf(e)); }

std::vector<Decl> ParseDecls(std::string_view text) {
  std::vector<Decl> out;
  // The split ignores parentheses, so "url(a;b)" keeps only "url(a".
  for (std::string_view piece : base::Split(text, ";")) {
    size_t colon = piece.find(':');
    if (colon == std::string_view::npos) continue;
    std::string name = base::ToLower(base::TrimSpace(piece.substr(0, colon)));
    std::string_view value = base::TrimSpace(piece.substr(colon + 1));
    // Everything from the first "!important", in any case, is cut. With a space after "!" the text
    // stays in the value.
    if (size_t imp = findFold(value, "!important"); imp != std::string_view::npos) {
      value = base::TrimSpace(value.substr(0, imp));
    }
    // The name was lowercased above, so "FILL" passes this exact-name check.
    if (value.empty() || !IsPresentationProperty(name)) continue;
    out.push_back({std::move(name), std::string(value)});
  }
  return out;
}

std::vector<Rule> ParseCSS(std::string_view text, size_t max_rules) {
  std::vector<Rule> rules;
  for (;;) {
    std::string_view trimmed = base::TrimSpace(text);
    // The max_rules cap is also checked between rules.
    if (trimmed.empty() || rules.size() >= max_rules) return rules;
    // Only leading space goes: what follows is looked for in the whole rest.
    text.remove_prefix(static_cast<size_t>(trimmed.data() - text.data()));
    // Comments between rules are skipped; an unclosed one ends the sheet.
    if (startsWith(text, "/*")) {
      size_t j = text.find("*/", 2);
      if (j == std::string_view::npos) return rules;
      text.remove_prefix(j + 2);
      continue;
    }
    // HTML comment markers are dropped on their own, so rules between them still count.
    if (startsWith(text, "<!--")) {
      text.remove_prefix(4);
      continue;
    }
    if (startsWith(text, "-->")) {
      text.remove_prefix(3);
      continue;
    }
    // At-rules are skipped whole: a statement up to its ";", or a block through its matching "}",
    // which drops every rule nested inside.
    if (text[0] == '@') {
      size_t j = text.find_first_of(";{");
      if (j == std::string_view::npos) return rules;
      text.remove_prefix(text[j] == ';' ? j + 1 : BlockEnd(text, j));
      continue;
    }
    size_t open = text.find('{');
    if (open == std::string_view::npos) return rules;
    size_t end = BlockEnd(text, open);
    std::string_view content = text.substr(open + 1, end - open - 1);
    // When the block closed, content ends with that "}". An unclosed block runs to the end of the
    // text and still becomes the last rule.
    if (!content.empty() && content.back() == '}') content.remove_suffix(1);
    // One parsed block is shared by every selector of the list, so Cascade reduces it only once.
    auto decls = std::make_shared<const std::vector<Decl>>(ParseDecls(StripComments(content)));
    std::string selectors = StripComments(text.substr(0, open));
    // Each selector stands alone: "rect, g rect" keeps rect even though "g rect" is refused.
    for (std::string_view piece : base::Split(selectors, ",")) {
      if (rules.size() >= max_rules) break;
      if (auto sel = ParseSelector(base::TrimSpace(piece))) rules.push_back({std::move(*sel), decls});
    }
    text.remove_prefix(end);
  }
}

void Cascade(Elem& root) {
  std::vector<Rule> rules;
  Walk(std::as_const(root), [&](const Elem& e) {
    // Sheets stop being read once kMaxRules are kept, and each sheet gets only the remaining room.
    if (e.Name != "style" || rules.size() >= kMaxRules) return;
    const std::string* type = e.Get("type");
    // A missing or empty type, or exactly "text/css", marks a sheet.
    if (type != nullptr && !type->empty() && *type != "text/css") return;
    std::vector<Rule> more = ParseCSS(e.Text, kMaxRules - rules.size());
    std::move(more.begin(), more.end(), std::back_inserter(rules));
  });

  // Each rule's declarations reduced once, and the rules indexed by their
  // most selective key.
  std::vector<IndexedRule> indexed;
  indexed.reserve(rules.size());
  std::unordered_map<const std::vector<Decl>*, size_t> reduced;  // shared blocks reduced once
  std::unordered_map<std::string_view, std::vector<uint32_t>> by_id, by_class, by_tag;
  std::vector<uint32_t> universal;
  for (const Rule& r : rules) {
    // n is the rule's index in both rules and indexed, since both grow in step. rules is not
    // changed after this loop, so the pointers and string_view keys into it stay valid.
    auto n = static_cast<uint32_t>(indexed.size());
    IndexedRule ir{.rule = &r};
    // Rules from one selector list share a Decls pointer, so later ones copy the first one's
    // reduced entries.
    if (auto it = reduced.find(r.Decls.get()); it != reduced.end()) {
      ir.entries = indexed[it->second].entries;
    } else {
      appendEntries(ir.entries, *r.Decls);
      fold(ir.entries);
      reduced.emplace(r.Decls.get(), indexed.size());
    }
    indexed.push_back(std::move(ir));
    const Selector& s = r.Sel;
    // Each rule goes into one bucket: id, else first class, else type, else universal. Every part
    // must match, so looking up the element's type, id and each class later finds every rule that
    // could apply.
    if (!s.ID.empty()) {
      by_id[s.ID].push_back(n);
    } else if (!s.Classes.empty()) {
      by_class[s.Classes.front()].push_back(n);
    } else if (!s.Tag.empty()) {
      by_tag[s.Tag].push_back(n);
    } else {
      universal.push_back(n);
    }
  }

  uint64_t candidates_left = kMaxCandidates;
  std::vector<const std::vector<uint32_t>*> lists;
  std::vector<uint32_t> matched;
  std::vector<Entry> entries;
  std::vector<Decl> attr_decls;
  Walk(root, [&](Elem& e) {
    entries.clear();
    attr_decls.clear();
    // Attributes come first, at the lowest precedence. Their names must match exactly, so "Fill"
    // is ignored.
    for (const Attr& a : e.Attrs) {
      if (IsPresentationProperty(a.Name)) attr_decls.push_back({a.Name, std::string(base::TrimSpace(a.Value))});
    }
    appendEntries(entries, attr_decls);

    // The candidate budget is shared by the whole document, not reset per element.
    if (candidates_left > 0 && !indexed.empty()) {
      Target t = targetOf(e);
      lists.clear();
      auto add = [&](const auto& map, std::string_view key) {
        if (auto it = map.find(key); it != map.end()) lists.push_back(&it->second);
      };
      lists.push_back(&universal);
      add(by_tag, t.name);
      if (!t.id.empty()) add(by_id, t.id);
      for (std::string_view c : t.classes) add(by_class, c);
      uint64_t count = 0;
      for (const auto* l : lists) count += l->size();
      // Once an element would exceed the budget, it and every later element get no sheet rules;
      // attributes and style attributes still apply. Example: 4096 universal rules cost 4096 per
      // element, so 4194304 covers 1024 elements.
      if (count > candidates_left) {
        candidates_left = 0;
      } else {
        candidates_left -= count;
        matched.clear();
        for (const auto* l : lists) {
          for (uint32_t n : *l) {
            if (matches(rules[n].Sel, t)) matched.push_back(n);
          }
        }
        // Equal specificity falls back to source order. A rule found twice, as through class "a
        // a", lands twice in a row, and unique drops the repeat.
        std::sort(matched.begin(), matched.end(), [&](uint32_t a, uint32_t b) {
          int sa = rules[a].Sel.Spec, sb = rules[b].Sel.Spec;
          return sa != sb ? sa < sb : a < b;
        });
        matched.erase(std::unique(matched.begin(), matched.end()), matched.end());
        for (uint32_t n : matched) {
          // Rules arrive in rising precedence. Folding this concatenation of reduced blocks gives
          // the same result as folding the whole blocks.
          entries.insert(entries.end(), indexed[n].entries.begin(), indexed[n].entries.end());
        }
      }
    }

    // Style-attribute declarations go last and win. style_decls lives until this element is done,
    // because entries point into it.
    std::vector<Decl> style_decls;
    if (const std::string* style = e.Get("style")) {
      style_decls = ParseDecls(StripComments(*style));  // comments may sit anywhere in the attribute
      appendEntries(entries, style_decls);
    }
    fold(entries);
    std::vector<Decl> props;
    props.reserve(entries.size());
    // Decls are copied because entries point into attr_decls, style_decls and rule blocks that are
    // reused or freed after the walk.
    for (const Entry& en : entries) props.push_back(*en.decl);
    e.Props = std::move(props);
  });
}

}  // namespace velk::svg
