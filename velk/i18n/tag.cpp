// Language tags: parsing, canonical text, likely subtags, matching,
// direction, parent locales and the declared-language list.

#include <algorithm>
#include <array>
#include <mutex>
#include <shared_mutex>
#include <unordered_map>

#include "base/strings.h"
#include "velk/i18n/cldr_tables.h"
#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// ASCII-only character tests and case mapping, independent of the C locale.
bool isAlpha(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isDigit(char c) { return c >= '0' && c <= '9'; }
char lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c - 'A' + 'a') : c; }
char upper(char c) { return (c >= 'a' && c <= 'z') ? static_cast<char>(c - 'a' + 'A') : c; }
bool allAlpha(std::string_view s) { return std::all_of(s.begin(), s.end(), isAlpha); }
bool allDigit(std::string_view s) { return std::all_of(s.begin(), s.end(), isDigit); }
bool allAlnum(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return isAlpha(c) || isDigit(c); });
}
std::string toLower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = lower(c);
  return out;
}
std::string titleCase(std::string_view s) {
  std::string out = toLower(s);
  if (!out.empty()) out[0] = upper(out[0]);
  return out;
}
std::string toUpper(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = upper(c);
  return out;
}

// Binary search of a key-sorted table.
template <class Row, size_t N>
const Row* findRow(const Row (&rows)[N], std::string_view key) {
  // The table must be sorted by key; returns nullptr when the key is absent.
  const Row* end = rows + N;
  const Row* it = std::lower_bound(rows, end, key, [](const Row& r, std::string_view k) { return std::string_view(r.key) < k; });
  return (it != end && std::string_view(it->key) == key) ? it : nullptr;
}

const std::vector<std::string_view>& knownLanguages() {
  // Split once on first use; binary_search below needs the space-separated list to be sorted.
  static const std::vector<std::string_view> langs = base::Split(cldr::kLanguages, " ");
  return langs;
}
bool knownLanguage(std::string_view lang) {
  // "und" counts as known even if the language list lacks it.
  if (lang == "und") return true;
  const auto& langs = knownLanguages();
  return std::binary_search(langs.begin(), langs.end(), lang);
}

// The tag with its first subtags replaced when they are an irregular or
// legacy tag of CLDR ("i-klingon", "no-bok", "sgn-US", "zh-min-nan"), longest
// first; `s` itself otherwise.
std::string_view replaceTagAlias(std::string_view s, std::string& out) {
  // Every key of the table has two or three subtags.
  size_t end = s.find('-');
  // Tries the first three subtags, then the first two, never a single one. The lowercased prefix
  // is the lookup key, and the rest of the tag is appended unchanged. On a hit the returned view
  // points into out, so out must outlive it. A tag with no dash is returned as is.
  if (end == std::string_view::npos) return s;
  end = s.find('-', end + 1);
  if (end != std::string_view::npos) end = s.find('-', end + 1);
  if (end == std::string_view::npos) end = s.size();
  for (;;) {
    if (const auto* a = findRow(cldr::kTagAliases, toLower(s.substr(0, end)))) {
      out = a->value;
      out += s.substr(end);
      return out;
    }
    // Steps back to the previous dash. The loop ends once that dash is the first one, so at most
    // two prefixes are tried.
    end = s.rfind('-', end - 1);
    if (end == std::string_view::npos || s.find('-') == end) return s;
  }
}

// Applies CLDR's aliases of a language with variants ("hy-arevmda" is "hyw",
// "und-aaland" is "und-AX"): the variants go, the replacement's language
// replaces the tag's, its script, region and variants fill what is empty.
// Rules naming the language come before those for any ("zh-hakka" is "hak",
// though "und-hakka" drops the variant).
void replaceVariantAliases(Tag& t) {
  // Two passes: first rules keyed by the tag's own language, then rules keyed by "und". A rule
  // fires only if all its key variants are present. Those variants are removed, and the
  // replacement's parts are sorted by shape: four letters fill an empty script, two characters or
  // three digits fill an empty region, anything else is added as a variant. Several rules may fire
  // in turn, and processing stops as soon as no variants remain. This is how "zh-hakka" becomes
  // "hak" before any "und" rule is tried.
  if (t.variants.empty()) return;
  for (const bool any : {false, true}) {
    for (const auto& a : cldr::kVariantAliases) {
      std::vector<std::string_view> kp = base::Split(a.key, "-");
      if (any ? kp[0] != "und" : kp[0] != t.lang) continue;
      auto has = [&](std::string_view v) {
        return std::find(t.variants.begin(), t.variants.end(), v) != t.variants.end();
      };
      if (!std::all_of(kp.begin() + 1, kp.end(), has)) continue;
      std::erase_if(t.variants,
                    [&](const std::string& v) { return std::find(kp.begin() + 1, kp.end(), v) != kp.end(); });
      std::vector<std::string_view> rp = base::Split(a.value, "-");
      if (rp[0] != "und") t.lang = std::string(rp[0]);
      for (size_t k = 1; k < rp.size(); k++) {
        std::string_view p = rp[k];
        if (p.size() == 4 && allAlpha(p)) {
          if (t.script.empty()) t.script = std::string(p);
        } else if (p.size() == 2 || (p.size() == 3 && allDigit(p))) {
          if (t.region.empty()) t.region = std::string(p);
        } else if (!has(p)) {
          t.variants.emplace_back(p);
        }
      }
      if (t.variants.empty()) return;
    }
  }
}

// Parses a BCP 47 tag ("_" already turned into "-") and canonicalises its
// deprecated and legacy subtags.
std::optional<Tag> parseBCP47(std::string_view s) {
  // Legacy whole-tag aliases are replaced before splitting, so the rest of the parse sees the
  // replacement.
  std::string replaced;
  s = replaceTagAlias(s, replaced);
  std::vector<std::string_view> parts = base::Split(s, "-");
  for (std::string_view p : parts) {
    // Each subtag must be 1 to 8 ASCII letters or digits; a doubled, leading or trailing dash
    // leaves an empty subtag and fails.
    if (p.empty() || p.size() > 8 || !allAlnum(p)) return std::nullopt;
  }
  Tag t;
  size_t i = 0;
  // Only 2–3 letter primary languages are accepted; longer ones fail.
  if (!(parts[0].size() >= 2 && parts[0].size() <= 3 && allAlpha(parts[0]))) return std::nullopt;
  t.lang = toLower(parts[i++]);
  // An extended language subtag names the language itself (zh-yue is yue).
  if (i < parts.size() && parts[i].size() == 3 && allAlpha(parts[i])) {
    std::string ext = toLower(parts[i]);
    // A three-letter subtag here can be neither script nor region, so an unknown one fails the
    // whole parse.
    if (!knownLanguage(ext)) return std::nullopt;
    t.lang = ext;
    i++;
  }
  if (i < parts.size() && parts[i].size() == 4 && allAlpha(parts[i])) t.script = titleCase(parts[i++]);
  if (i < parts.size() && ((parts[i].size() == 2 && allAlpha(parts[i])) || (parts[i].size() == 3 && allDigit(parts[i])))) {
    t.region = toUpper(parts[i++]);
  }
  while (i < parts.size()) {
    std::string_view p = parts[i];
    // A variant is 5–8 characters, or 4 starting with a digit. A repeated variant fails the parse.
    bool variant = p.size() >= 5 || (p.size() == 4 && isDigit(p[0]));
    if (!variant) break;
    std::string v = toLower(p);
    if (std::find(t.variants.begin(), t.variants.end(), v) != t.variants.end()) return std::nullopt;
    t.variants.push_back(std::move(v));
    i++;
  }
  // Extensions, sorted by singleton; private use last.
  std::vector<std::pair<char, std::string>> exts;
  std::string priv;
  while (i < parts.size()) {
    std::string_view p = parts[i];
    // After variants only singletons may start a subtag group; anything else fails.
    if (p.size() != 1) return std::nullopt;
    char single = lower(p[0]);
    i++;
    size_t start = i;
    // "x" takes every remaining subtag, even later singletons. Other singletons take subtags until
    // the next one-character subtag. A singleton with no subtags, or one given twice, fails.
    if (single == 'x') {
      i = parts.size();
    } else {
      while (i < parts.size() && parts[i].size() >= 2) i++;
    }
    if (i == start) return std::nullopt;
    std::string body(1, single);
    for (size_t k = start; k < i; k++) body += "-" + toLower(parts[k]);
    if (single == 'x') {
      priv = std::move(body);
    } else {
      for (const auto& e : exts) {
        if (e.first == single) return std::nullopt;
      }
      exts.emplace_back(single, std::move(body));
    }
  }
  // Extensions are ordered by singleton letter, with private use always last.
  std::sort(exts.begin(), exts.end());
  for (auto& e : exts) t.ext += (t.ext.empty() ? "" : "-") + e.second;
  if (!priv.empty()) t.ext += (t.ext.empty() ? "" : "-") + priv;

  // Deprecated, legacy, overlong and bibliographic codes.
  replaceVariantAliases(t);
  if (const auto* a = findRow(cldr::kLanguageAliases, t.lang)) {
    std::vector<std::string_view> rp = base::Split(a->value, "-");
    t.lang = std::string(rp[0]);
    // Replacement parts of four characters fill an empty script; any other part fills an empty
    // region. Fields the tag already has are kept.
    for (size_t k = 1; k < rp.size(); k++) {
      if (rp[k].size() == 4) {
        if (t.script.empty()) t.script = std::string(rp[k]);
      } else if (t.region.empty()) {
        t.region = std::string(rp[k]);
      }
    }
  }
  if (!knownLanguage(t.lang)) return std::nullopt;
  for (const auto& a : cldr::kScriptAliases) {
    if (t.script == a.key) t.script = a.value;
  }
  if (!t.region.empty()) {
    if (const auto* a = findRow(cldr::kRegionAliases, t.region)) {
      std::string_view rep(a->value);
      size_t sp = rep.find(' ');
      // A value without spaces is a single replacement region. A space-separated value lists the
      // regions a deprecated one split into.
      if (sp == std::string_view::npos) {
        t.region = std::string(rep);
      } else {
        // A split region: the one where the language is most likely spoken,
        // else the first named.
        std::string likely_region = maximize(t.lang, t.script, "").region;
        std::string chosen(rep.substr(0, sp));
        while (!rep.empty()) {
          size_t e = rep.find(' ');
          if (rep.substr(0, e) == likely_region) chosen = likely_region;
          if (e == std::string_view::npos) break;
          rep.remove_prefix(e + 1);
        }
        t.region = chosen;
      }
    }
  }
  return t;
}

struct ModifierRow {
  std::string_view key, script;
};
// Known POSIX "@modifier" names and the script each one selects.
constexpr std::array<ModifierRow, 5> kModifiers{{
    {"latin", "Latn"}, {"cyrillic", "Cyrl"}, {"arabic", "Arab"}, {"devanagari", "Deva"}, {"hebrew", "Hebr"}}};

// Scripts written right to left; membership is a linear search, so order does not matter.
constexpr std::array<std::string_view, 36> kRTLScripts{
    "Adlm", "Arab", "Aran", "Armi", "Avst", "Chrs", "Cprt", "Elym", "Hatr", "Hebr", "Hung", "Khar",
    "Lydi", "Mand", "Mani", "Mend", "Merc", "Mero", "Narb", "Nbat", "Nkoo", "Orkh", "Ougr", "Palm",
    "Phli", "Phlp", "Phnx", "Prti", "Rohg", "Samr", "Sarb", "Sogd", "Sogo", "Syrc", "Thaa", "Yezi"};

// The process-wide normalisation cache: exact input -> canonical text.
struct NormCache {
  std::shared_mutex mu;
  // The transparent hash and equal_to<> let find take the string_view input without building a
  // string.
  std::unordered_map<std::string, std::string, stringHash, std::equal_to<>> m;
};
// Distinct spellings kept; past this the cache starts over.
constexpr std::size_t kMaxNormalized = 4096;
NormCache& normCache() {
  static NormCache* c = new NormCache();  // lives for the process; never destroyed under late callers
  return *c;
}

// Declared languages in first-declaration order, without duplicates, guarded by mu.
struct Declared {
  std::mutex mu;
  std::vector<std::string> langs;
};
Declared& declared() {
  static Declared* d = new Declared();
  return *d;
}

}  // namespace

// Builds lang, script, region, variants, then extensions, joined by dashes.
std::string Tag::String() const {
  std::string out = lang;
  if (!script.empty()) out += "-" + script;
  if (!region.empty()) out += "-" + region;
  for (const auto& v : variants) out += "-" + v;
  if (!ext.empty()) out += "-" + ext;
  return out;
}

// "und" is treated as no language. Lookup keys run from most to least specific, then "und"
// fallbacks when a language is given. The first row found fills only the empty fields; given
// fields are never overwritten. For lang "pt" alone only "pt" is tried. With no row the inputs
// come back unchanged, except that "und" becomes empty.
Likely maximize(std::string_view lang, std::string_view script, std::string_view region) {
  Likely out{std::string(lang == "und" ? "" : lang), std::string(script), std::string(region)};
  std::string l = out.lang.empty() ? "und" : out.lang;
  std::vector<std::string> keys;
  if (!script.empty() && !region.empty()) keys.push_back(l + "-" + std::string(script) + "-" + std::string(region));
  if (!region.empty()) keys.push_back(l + "-" + std::string(region));
  if (!script.empty()) keys.push_back(l + "-" + std::string(script));
  keys.push_back(l);
  if (l != "und") {
    if (!script.empty() && !region.empty()) keys.push_back("und-" + std::string(script) + "-" + std::string(region));
    if (!region.empty()) keys.push_back("und-" + std::string(region));
    if (!script.empty()) keys.push_back("und-" + std::string(script));
  }
  for (const std::string& k : keys) {
    const auto* row = findRow(cldr::kLikelySubtags, k);
    if (!row) continue;
    std::vector<std::string_view> p = base::Split(row->value, "-");
    if (out.lang.empty() && !p.empty()) out.lang = std::string(p[0]);
    if (out.script.empty() && p.size() > 1) out.script = std::string(p[1]);
    if (out.region.empty() && p.size() > 2) out.region = std::string(p[2]);
    break;
  }
  return out;
}

// Trims, splits off an "@modifier", drops a ".charset", and rejects empty, "C" and "POSIX". It
// then turns underscores into dashes and parses. A result of bare "und" is rejected.
std::optional<Tag> parse(std::string_view s) {
  s = base::TrimSpace(s);
  std::string_view modifier;
  if (size_t at = s.find('@'); at != std::string_view::npos) {
    modifier = s.substr(at + 1);
    s = s.substr(0, at);
  }
  if (size_t dot = s.find('.'); dot != std::string_view::npos) s = s.substr(0, dot);
  if (s.empty() || s == "C" || s == "POSIX") return std::nullopt;
  std::string text(s);
  std::replace(text.begin(), text.end(), '_', '-');
  std::optional<Tag> t = parseBCP47(text);
  if (!t || t->String() == "und") return std::nullopt;
  // A known modifier rebuilds the tag as language, modifier script and the given or likely region.
  // Variants and extensions are dropped. If the rebuilt tag fails to parse, the original tag is
  // kept.
  if (!modifier.empty() && t->lang != "und") {
    std::string mod = toLower(modifier);
    for (const auto& row : kModifiers) {
      if (row.key != mod) continue;
      std::string region = t->region.empty() ? maximize(t->lang, "", "").region : t->region;
      std::string rebuilt = t->lang + "-" + std::string(row.script);
      if (!region.empty()) rebuilt += "-" + region;
      if (std::optional<Tag> r = parseBCP47(rebuilt)) t = std::move(r);
      break;
    }
  }
  return t;
}

// Cuts before the first one-character subtag that follows a dash: "en-XA-u-nu-latn" gives "en-XA".
// A tag without one is returned whole.
std::string_view cutSingleton(std::string_view tag) {
  for (size_t i = 0; i + 1 < tag.size(); i++) {
    if (tag[i] == '-' && (i + 2 == tag.size() || tag[i + 2] == '-')) return tag.substr(0, i);
  }
  return tag;
}

// Cached by exact input text, so "en_US" and "en-US" are separate entries. Inputs longer than
// kMaxCachedTagBytes bypass the cache. Unparseable input is cached and returned as an empty
// string. If two threads miss on the same key, both parse, and emplace keeps whichever entry was
// inserted first.
std::string Normalize(std::string_view tag) {
  NormCache& c = normCache();
  const bool keep = tag.size() <= kMaxCachedTagBytes;
  if (keep) {
    std::shared_lock lock(c.mu);
    if (auto it = c.m.find(tag); it != c.m.end()) return it->second;
  }
  std::optional<Tag> t = parse(tag);
  std::string out = t ? t->String() : std::string();
  if (keep) {
    std::unique_lock lock(c.mu);
    if (c.m.size() >= kMaxNormalized) c.m.clear();
    c.m.emplace(std::string(tag), out);
  }
  return out;
}

std::size_t normalizeCacheSize() {
  NormCache& c = normCache();
  std::shared_lock lock(c.mu);
  return c.m.size();
}

// Returns 1 for a right-to-left script, taken from the tag or, failing that, from likely subtags
// of language and region. An unknown script becomes "Zzzz" and gives 0, as does unparseable input.
std::uint8_t Direction(std::string_view locale) {
  std::optional<Tag> t = parse(locale);
  if (!t) return 0;
  std::string script = t->script.empty() ? maximize(t->lang, "", t->region).script : t->script;
  if (script.empty()) script = "Zzzz";
  return std::find(kRTLScripts.begin(), kRTLScripts.end(), script) != kRTLScripts.end() ? 1 : 0;
}

// The explicit parent table is consulted first. A single subtag has parent "". For a
// language-plus-script tag whose script differs from the language's likely script, the parent is
// also "", not the bare language. Otherwise the last subtag is dropped: "en-Latn-US" gives
// "en-Latn".
std::string Parent(std::string_view locale) {
  std::string norm = Normalize(locale);
  std::string_view tag = cutSingleton(norm);
  if (tag.empty()) return "";
  if (const auto* row = findRow(cldr::kParentLocales, tag)) return row->value;
  size_t dash = tag.find('-');
  if (dash == std::string_view::npos) return "";
  std::string_view rest = tag.substr(dash + 1);
  if (rest.size() == 4 && allAlpha(rest)) {
    std::optional<Tag> lang = parse(tag.substr(0, dash));
    if (lang) {
      std::string ls = maximize(lang->lang, "", "").script;
      if (!ls.empty() && ls != rest) return "";
    }
  }
  return std::string(tag.substr(0, tag.rfind('-')));
}

std::vector<std::string> chain(std::string_view locale) {
  std::vector<std::string> out;
  std::string norm = Normalize(locale);
  std::string cur(cutSingleton(norm));
  // The eight-entry cap ends the walk even if parent data were to loop.
  while (!cur.empty() && out.size() < 8) {
    out.push_back(cur);
    cur = Parent(cur);
  }
  return out;
}

namespace {

// Ordered from worst to best so the levels can be compared with < and >.
enum Confidence { kNo, kLow, kHigh, kExact };

struct Maxed {
  Tag tag;
  Likely max;
  std::string text;  // canonical text
};
Maxed maxOf(Tag t) {
  Maxed m;
  m.max = maximize(t.lang, t.script, t.region);
  m.text = t.String();
  m.tag = std::move(t);
  return m;
}

// Linear scan where the first matching row wins. Rows work in both directions unless marked
// one-way. No row means distance 100.
int languageDistance(std::string_view want, std::string_view have) {
  for (const auto& row : cldr::kLanguageMatches) {
    if (want == row.desired && have == row.supported) return row.distance;
    if (!row.oneway && want == row.supported && have == row.desired) return row.distance;
  }
  return 100;
}

// Different maximised scripts never match. The same language with the same region and variants
// counts as exact, ignoring extensions. Otherwise a distance up to 10 is high, 11–29 low, and
// anything more none.
Confidence confidence(const Maxed& want, const Maxed& have) {
  if (want.text == have.text) return kExact;
  if (want.max.script != have.max.script) return kNo;
  if (want.max.lang == have.max.lang) {
    if (want.max.region == have.max.region && want.tag.variants == have.tag.variants) return kExact;
    return kHigh;
  }
  int d = languageDistance(want.max.lang, have.max.lang);
  if (d <= 10) return kHigh;
  if (d < 30) return kLow;
  return kNo;
}

// The regional group of a maximised tag: its CLDR parent region locale
// (en-AU and en-GB share en-001), used to prefer a close variant.
std::string regionGroup(const Likely& l) {
  if (l.region.empty()) return "";
  return Parent(l.lang + "-" + l.region);
}

}  // namespace

// Unparseable entries on either side are skipped. Wanted languages are tried in order, and each is
// scored against every supported entry. Region-group agreement breaks ties only between high,
// same-language candidates. The search stops at the first wanted language reaching high or better.
// The supported entry's original spelling is returned. Low matches are never returned, which
// yields "".
std::string Match(std::span<const std::string> wanted, std::span<const std::string> supported) {
  std::vector<std::pair<Maxed, size_t>> haves;  // parsed entry, index into supported
  for (size_t i = 0; i < supported.size(); i++) {
    if (std::optional<Tag> t = parse(supported[i])) haves.emplace_back(maxOf(std::move(*t)), i);
  }
  std::vector<Maxed> wants;
  for (const std::string& w : wanted) {
    if (std::optional<Tag> t = parse(w)) wants.push_back(maxOf(std::move(*t)));
  }
  if (haves.empty() || wants.empty()) return "";
  Confidence best = kNo;
  int best_group = -1;
  size_t best_index = 0;
  for (const Maxed& want : wants) {
    std::string want_group;
    bool group_known = false;
    for (const auto& [have, index] : haves) {
      Confidence c = confidence(want, have);
      // At equal confidence a candidate replaces the best only by being in the same region group,
      // so earlier supported entries win other ties.
      if (c < best || c == kNo) continue;
      int same_group = 0;
      if (c == kHigh && want.max.lang == have.max.lang) {
        if (!group_known) {
          want_group = regionGroup(want.max);
          group_known = true;
        }
        same_group = (!want_group.empty() && regionGroup(have.max) == want_group) ? 1 : 0;
      }
      if (c > best || same_group > best_group) {
        best = c;
        best_group = same_group;
        best_index = index;
      }
    }
    if (best >= kHigh) break;  // a more preferred language already serves
  }
  return best >= kHigh ? supported[best_index] : std::string();
}

// Empty names and exact duplicates are ignored; names are not normalised, so "en" and "EN" are
// both kept.
void declare(std::string_view first, std::span<const std::string> more) {
  Declared& d = declared();
  std::lock_guard lock(d.mu);
  auto add = [&](std::string_view l) {
    if (l.empty() || std::find(d.langs.begin(), d.langs.end(), l) != d.langs.end()) return;
    d.langs.emplace_back(l);
  };
  add(first);
  for (const std::string& l : more) add(l);
}

std::vector<std::string> Languages() {
  Declared& d = declared();
  std::lock_guard lock(d.mu);
  // Returns a copy taken under the lock, so callers never see concurrent changes.
  return d.langs;
}

}  // namespace velk::i18n
