// Message catalogs: language files listed when a tree is added, loaded on
// first use; the language order per locale and the texts formatted without
// arguments are cached and made stale by any Add on any catalog.

#include <algorithm>
#include <atomic>
#include <map>
#include <mutex>
#include <shared_mutex>
#include <span>
#include <unordered_map>

#include "base/json_read.h"
#include "base/strings.h"
#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// Cache limits. Neither cache evicts single entries: the text cache is emptied when it holds 4096
// entries before an insert, and the candidate cache when it holds more than 64.
constexpr size_t kMaxCachedTexts = 4096;
constexpr size_t kMaxCachedCandidates = 64;

// The owning key is stored in the map. textKeyView lets Format look up with string_views without
// building strings, through the transparent hash and equality below.
struct textKey {
  std::string locale, key;
};
struct textKeyView {
  std::string_view locale, key;
};
struct textHash {
  using is_transparent = void;
  size_t operator()(textKeyView k) const noexcept {
    size_t h = std::hash<std::string_view>{}(k.locale);
    // The locale hash is mixed with a shifted copy of itself before the key hash joins it, so the
    // result depends on which string is the locale and which the key.
    return h ^ (std::hash<std::string_view>{}(k.key) + 0x9e3779b97f4a7c15ULL + (h << 6) + (h >> 2));
  }
  size_t operator()(const textKey& k) const noexcept { return (*this)(textKeyView{k.locale, k.key}); }
};
struct textEq {
  using is_transparent = void;
  // These overloads let operator() compare any mix of owned and viewed keys.
  static textKeyView view(const textKey& k) { return {k.locale, k.key}; }
  static textKeyView view(textKeyView k) { return k; }
  template <class A, class B>
  bool operator()(const A& a, const B& b) const noexcept {
    textKeyView x = view(a), y = view(b);
    return x.locale == y.locale && x.key == y.key;
  }
};

// Process-wide: the catalog version, bumped by every Add, and the registry of
// application catalogs, both under the registry mutex.
std::atomic<std::uint64_t> catalogVersion{0};

// The catalogs given to registerCatalog, in the order they were registered; that order is the
// order namespaced lookups try them.
struct registry {
  std::mutex mu;
  std::vector<const Catalog*> list;
};
registry& theRegistry() {
  static registry r;
  return r;
}

struct localeFuncSlot {
  std::mutex mu;
  // Held in a shared_ptr so localeFunc can hand out a copy to be called without the mutex, and a
  // later SetLocaleFunc does not destroy a function in use.
  std::shared_ptr<const std::function<std::string()>> f;
};
localeFuncSlot& theLocaleFunc() {
  static localeFuncSlot s;
  return s;
}

}  // namespace

// One language file, read on its first lookup.
struct langMsgs {
  std::shared_ptr<const FS> fsys;
  std::string file;
  // The first find loads the file; concurrent finds wait on the once_flag, and msgs is only read
  // after that.
  std::once_flag once;
  std::unordered_map<std::string, std::unique_ptr<const Message>, stringHash, std::equal_to<>> msgs;

  void load();
  const i18n::Message* find(std::string_view key) {
    std::call_once(once, [this] { load(); });
    auto it = msgs.find(key);
    return it == msgs.end() ? nullptr : it->second.get();
  }
};

// A read failure, non-JSON text or a non-object document leaves msgs empty, so every key then
// misses. Keys starting with '@', non-string values and messages that parseMessage rejects are
// skipped one by one.
void langMsgs::load() {
  base::Result<std::string> data = fsys->ReadFile(file, kMaxCatalogBytes);
  if (!data) return;
  base::Result<base::json::Value> doc = base::json::Parse(*data);
  if (!doc || !doc->is_object()) return;
  for (auto it = doc->begin(); it != doc->end(); ++it) {
    const std::string& key = it.key();
    if (key.starts_with('@') || !it.value().is_string()) continue;
    base::Result<std::unique_ptr<const Message>> m = parseMessage(it.value().get_ref<const std::string&>());
    if (m) msgs.insert_or_assign(key, std::move(*m));
  }
}

namespace {

using langFiles = std::map<std::string, std::shared_ptr<langMsgs>, std::less<>>;

// A language set, never changed once published.
struct langSet {
  std::vector<std::string> langs;  // the source first, then the others in byte order
  langFiles data;
};

// The candidate languages worked out for one locale, valid only while catalogVersion still equals
// version.
struct candidates {
  std::uint64_t version = 0;
  std::shared_ptr<const std::vector<std::string>> tags;  // shared with lookups in progress
};

struct lookupSource {
  const Catalog* catalog;
  std::string prefix;
};

// The catalog files at the root of a tree; nothing is read yet.
base::Result<langFiles> catalogFiles(const std::shared_ptr<const FS>& fsys) {
  // Only *.json files at the root are taken. The tag is the name without its five-character
  // ".json" and must already be in normalized form. A single bad name fails the whole listing.
  std::vector<std::string> names = BASE_TRY(fsys->Glob("*.json"));
  langFiles files;
  for (const std::string& name : names) {
    std::string_view cut = std::string_view(name).substr(0, name.size() - 5);
    std::string tag = Normalize(cut);
    if (tag.empty() || tag != cut) {
      return std::unexpected(base::Errorf("i18n: {} is not named after a BCP 47 tag, as en.json or zh-Hant.json", name));
    }
    if (IsPseudo(tag)) {
      return std::unexpected(
          base::Errorf("i18n: {}: the pseudo locales come from the source language and have no files", name));
    }
    auto rec = std::make_shared<langMsgs>();
    rec->fsys = fsys;
    rec->file = name;
    files.emplace(std::move(tag), std::move(rec));
  }
  return files;
}

// For example, source "en" with files de, en and fr gives [en, de, fr]: the map's byte order
// follows the source.
std::vector<std::string> orderedLangs(const std::string& source, const langFiles& data) {
  std::vector<std::string> langs{source};
  for (const auto& [tag, rec] : data) {
    if (tag != source) langs.push_back(tag);
  }
  return langs;
}

}  // namespace

struct Catalog::impl {
  const Catalog* self = nullptr;
  std::string source;
  std::string ns;

  // Readers load the current set without a lock. Every published set stays in `sets` for the
  // catalog's lifetime, so a pointer taken before a later Add stays valid.
  std::atomic<const langSet*> set{nullptr};
  std::mutex addMu;
  std::vector<std::unique_ptr<const langSet>> sets;  // every set ever published, under addMu

  mutable std::mutex candMu;
  mutable std::unordered_map<std::string, candidates, stringHash, std::equal_to<>> cands;

  mutable std::shared_mutex textMu;
  mutable std::unordered_map<textKey, std::string, textHash, textEq> texts;
  mutable std::uint64_t textsVersion = 0;

  // Called with addMu held in Add, or before the catalog is shared in makeCatalog.
  void publish(std::unique_ptr<const langSet> s) {
    set.store(s.get(), std::memory_order_release);
    sets.push_back(std::move(s));
  }
  const langSet& current() const { return *set.load(std::memory_order_acquire); }

  std::shared_ptr<const std::vector<std::string>> candidatesFor(std::string_view locale,
                                                                std::span<const lookupSource> srcs) const;
  const i18n::Message* message(std::string_view tag, std::string_view prefix, std::string_view key) const;
  FoundMessage lookup(std::string_view locale, std::string_view key) const;
  std::string format(std::string_view locale, std::string_view key, const Values& args) const;
};

// lookup needs self to put this catalog among its own lookup sources.
Catalog::Catalog(std::unique_ptr<impl> p) : p_(std::move(p)) { p_->self = this; }
Catalog::~Catalog() = default;

const std::string& Catalog::Source() const noexcept { return p_->source; }
const std::string& Catalog::Namespace() const noexcept { return p_->ns; }
std::vector<std::string> Catalog::Languages() const { return p_->current().langs; }

std::shared_ptr<const std::vector<std::string>> Catalog::impl::candidatesFor(
    std::string_view locale, std::span<const lookupSource> srcs) const {
  // The version is read before the cache check. If an Add bumps it while the list is built, the
  // stored entry carries the older version and the next call builds again.
  std::uint64_t version = catalogVersion.load(std::memory_order_acquire);
  {
    std::lock_guard lock(candMu);
    if (auto it = cands.find(locale); it != cands.end() && it->second.version == version) return it->second.tags;
  }
  auto made = std::make_shared<std::vector<std::string>>();
  std::vector<std::string>& list = *made;
  // Appends the tag's chain, skipping tags already in the list, so each tag keeps its first
  // position.
  auto addChain = [&](std::string_view tag) {
    for (std::string& t : chain(tag)) {
      if (std::find(list.begin(), list.end(), t) == list.end()) list.push_back(std::move(t));
    }
  };
  std::string norm = Normalize(locale);
  std::string cut(cutSingleton(norm));
  // An empty or pseudo locale skips straight to the source-language fallbacks below.
  if (!cut.empty() && !IsPseudo(cut)) {
    addChain(cut);
    for (const lookupSource& src : srcs) {
      const std::vector<std::string>& langs = src.catalog->p_->current().langs;
      // A source that lacks the exact tag contributes the chain of its closest language, if Match
      // finds one.
      if (std::find(langs.begin(), langs.end(), cut) != langs.end()) continue;
      std::string want[] = {cut};
      std::string m = Match(want, langs);
      if (!m.empty()) addChain(m);
    }
  }
  // Namespaced lookups have more than one source. The first registered catalog's source language
  // then comes before this catalog's own.
  if (srcs.size() > 1) addChain(srcs.front().catalog->Source());
  addChain(source);
  // Overlong locales are answered but never cached.
  if (locale.size() > kMaxCachedTagBytes) return made;
  std::lock_guard lock(candMu);
  if (cands.size() > kMaxCachedCandidates) cands.clear();
  std::shared_ptr<const std::vector<std::string>> tags = std::move(made);
  cands.insert_or_assign(std::string(locale), candidates{version, tags});
  return tags;
}

// Returns null when the current set has no file for the tag. With a prefix the key is looked up as
// prefix plus key, e.g. namespace "ui" and key "ok" become "ui.ok".
const i18n::Message* Catalog::impl::message(std::string_view tag, std::string_view prefix, std::string_view key) const {
  const langSet& s = current();
  auto it = s.data.find(tag);
  if (it == s.data.end()) return nullptr;
  if (prefix.empty()) return it->second->find(key);
  std::string full(prefix);
  full += key;
  return it->second->find(full);
}

// Plain catalog: the first candidate language holding the key wins.
FoundMessage Catalog::impl::lookup(std::string_view locale, std::string_view key) const {
  if (ns.empty()) {
    lookupSource one{self, {}};
    std::shared_ptr<const std::vector<std::string>> tags = candidatesFor(locale, {&one, 1});
    for (const std::string& tag : *tags) {
      if (const i18n::Message* m = message(tag, {}, key)) return FoundMessage{m, tag, true};
    }
    return {};
  }
  // Namespaced catalog: for each candidate language, the registered application catalogs are tried
  // with the "ns." prefix before this catalog's own files. Language order therefore outranks
  // source order.
  std::vector<lookupSource> srcs;
  for (const Catalog* c : registered()) srcs.push_back(lookupSource{c, ns + "."});
  srcs.push_back(lookupSource{self, {}});
  std::shared_ptr<const std::vector<std::string>> tags = candidatesFor(locale, srcs);
  for (const std::string& tag : *tags) {
    for (const lookupSource& src : srcs) {
      if (const i18n::Message* m = src.catalog->p_->message(tag, src.prefix, key)) return FoundMessage{m, tag, true};
    }
  }
  return {};
}

std::string Catalog::impl::format(std::string_view locale, std::string_view key, const Values& args) const {
  FoundMessage f = lookup(locale, key);
  // A missing key formats to the key itself.
  if (!f.Found) return std::string(key);
  // An empty locale formats with the language the message was found in.
  return f.Message->format(locale.empty() ? std::string_view(f.Language) : locale, f.Language, args);
}

std::string Catalog::Format(std::string_view locale, std::string_view key, const Values& args) const {
  // Read before the cache check, so a text stored under an older version is never returned.
  std::uint64_t version = catalogVersion.load(std::memory_order_acquire);
  // Texts with arguments are formatted each time and never cached.
  if (!args.empty()) return p_->format(locale, key, args);
  {
    std::shared_lock lock(p_->textMu);
    if (p_->textsVersion == version) {
      if (auto it = p_->texts.find(textKeyView{locale, key}); it != p_->texts.end()) return it->second;
    }
  }
  std::string text = p_->format(locale, key, args);
  if (locale.size() > kMaxCachedTagBytes) return text;
  std::unique_lock lock(p_->textMu);
  // A stale version or a full cache empties the whole map before storing.
  if (p_->textsVersion != version || p_->texts.size() >= kMaxCachedTexts) {
    p_->texts.clear();
    p_->textsVersion = version;
  }
  p_->texts.insert_or_assign(textKey{std::string(locale), std::string(key)}, text);
  return text;
}

FoundMessage Catalog::Message(std::string_view locale, std::string_view key) const { return p_->lookup(locale, key); }

// The files are listed outside the lock. If any tag already exists, nothing is published and the
// current set stays as it was. The new set copies the old map, sharing its langMsgs, so messages
// already loaded stay loaded.
base::Error Catalog::Add(std::shared_ptr<const FS> fsys) {
  base::Result<langFiles> files = catalogFiles(fsys);
  if (!files) return files.error();
  std::vector<std::string> added;
  {
    std::lock_guard lock(p_->addMu);
    const langSet& cur = p_->current();
    auto next = std::make_unique<langSet>();
    next->data = cur.data;
    for (auto& [tag, rec] : *files) {
      if (cur.data.contains(tag)) return base::Errorf("i18n: the catalog has {} already", tag);
      next->data.emplace(tag, rec);
      added.push_back(tag);
    }
    next->langs = orderedLangs(p_->source, next->data);
    p_->publish(std::move(next));
  }
  bool is_registered;
  {
    registry& r = theRegistry();
    std::lock_guard lock(r.mu);
    is_registered = std::find(r.list.begin(), r.list.end(), this) != r.list.end();
    // Bumping the version makes every catalog's cached candidates and texts stale.
    catalogVersion.fetch_add(1, std::memory_order_acq_rel);
  }
  // Only registered catalogs declare their new languages.
  if (is_registered) declare(p_->source, added);  // `added` is in byte order already
  return {};
}

namespace {

// The source tag is normalized, must not be pseudo, and must have its own file.
base::Result<std::unique_ptr<Catalog::impl>> makeCatalog(std::shared_ptr<const FS> fsys, std::string_view source) {
  std::string tag = Normalize(source);
  if (tag.empty() || IsPseudo(tag)) {
    return std::unexpected(base::Errorf("i18n: the source language {} is not a language", base::Quote(source)));
  }
  langFiles files = BASE_TRY(catalogFiles(fsys));
  if (!files.contains(tag)) {
    return std::unexpected(base::Errorf("i18n: the catalog has no {}.json, the messages of its source language", tag));
  }
  auto p = std::make_unique<Catalog::impl>();
  p->source = tag;
  auto s = std::make_unique<langSet>();
  s->langs = orderedLangs(tag, files);
  s->data = std::move(files);
  p->publish(std::move(s));
  return p;
}

}  // namespace

base::Result<std::unique_ptr<Catalog>> newCatalog(std::shared_ptr<const FS> fsys, std::string_view source) {
  std::unique_ptr<Catalog::impl> p = BASE_TRY(makeCatalog(std::move(fsys), source));
  return std::make_unique<Catalog>(std::move(p));
}

base::Result<std::unique_ptr<Catalog>> newLibraryCatalog(std::shared_ptr<const FS> fsys, std::string_view source,
                                                         std::string_view ns) {
  // A namespace must be non-empty and contain no '.', '@' or whitespace rune; lookups join it to
  // keys with a '.'.
  bool bad = ns.empty();
  for (std::string_view rest = ns; !bad && !rest.empty();) {
    base::RuneAt r = base::DecodeRune(rest);
    bad = r.rune == '.' || r.rune == '@' || base::IsSpace(r.rune);
    rest.remove_prefix(r.width);
  }
  if (bad) return std::unexpected(base::Errorf("i18n: {} is not a namespace", base::Quote(ns)));
  std::unique_ptr<Catalog::impl> p = BASE_TRY(makeCatalog(std::move(fsys), source));
  p->ns = std::string(ns);
  return std::make_unique<Catalog>(std::move(p));
}

// Registering twice keeps one entry, but the version is still bumped.
void registerCatalog(const Catalog* c) {
  registry& r = theRegistry();
  std::lock_guard lock(r.mu);
  if (std::find(r.list.begin(), r.list.end(), c) == r.list.end()) r.list.push_back(c);
  catalogVersion.fetch_add(1, std::memory_order_acq_rel);
}

void unregisterCatalog(const Catalog* c) {
  registry& r = theRegistry();
  std::lock_guard lock(r.mu);
  std::erase(r.list, c);
  catalogVersion.fetch_add(1, std::memory_order_acq_rel);
}

// A copy, so callers iterate without holding the registry mutex.
std::vector<const Catalog*> registered() {
  registry& r = theRegistry();
  std::lock_guard lock(r.mu);
  return r.list;
}

void SetLocaleFunc(std::function<std::string()> f) {
  localeFuncSlot& s = theLocaleFunc();
  // An empty function is stored as null.
  auto next = f ? std::make_shared<const std::function<std::string()>>(std::move(f)) : nullptr;
  std::lock_guard lock(s.mu);
  s.f = std::move(next);
}

std::shared_ptr<const std::function<std::string()>> localeFunc() {
  localeFuncSlot& s = theLocaleFunc();
  std::lock_guard lock(s.mu);
  return s.f;
}

}  // namespace velk::i18n
