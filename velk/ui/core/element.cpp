// Element identity and state: ids from parents, positions, kinds and keys;
// the node arena in chunks of 32; state lookup, rekeying and recycling; the
// handles the application holds and how they resolve.
#include <array>
#include <atomic>
#include <cstddef>
#include <cstring>
#include <new>
#include <random>
#include <utility>

#include <xxhash.h>

#include "base/log.h"
#include "base/strings.h"
#include "velk/ui/core/engine.h"

namespace velk::ui {
namespace detail {

namespace {

constexpr std::uint64_t kC = 0x632BE59BD9B4E019ull;
constexpr std::uint64_t kOverlayID = 0x56D6D2F80FBDE250ull;

// Spreads the bits of a 64-bit value with three xor-shifts and two multiplies. Both the ids and
// the state-table probe positions go through it.
std::uint64_t finalize(std::uint64_t x) {
  x ^= x >> 30;
  x *= 0xBF58476D1CE4E5B9ull;
  x ^= x >> 27;
  x *= 0x94D049BB133111EBull;
  x ^= x >> 31;
  return x;
}

std::uint64_t seed() {
  // Drawn once per process from random_device, and never zero, so byte hashes differ from one run
  // to the next.
  static const std::uint64_t s = [] {
    std::random_device rd;
    std::uint64_t v = (static_cast<std::uint64_t>(rd()) << 32) ^ rd();
    // A zero draw is replaced by 1.
    return v ? v : 1;
  }();
  return s;
}

// The engines of the process, by owner index (1-based). An index is
// reused after its engine is gone; pass epochs are drawn from one process
// counter, so a handle of the old engine never matches the new one.
constexpr std::size_t kMaxEngines = 4096;
// Slot i holds the engine with owner index i+1; a null slot is free. Reads take no lock. Writes
// happen under enginesMu and are released so that an acquiring reader sees the whole engine.
std::array<std::atomic<Engine*>, kMaxEngines> engines{};
std::mutex enginesMu;
std::atomic<std::uint64_t> epochs{0};

}  // namespace

std::uint64_t hashBytes(const void* p, std::size_t n) { return XXH3_64bits_withSeed(p, n, seed()); }
std::uint64_t typeHash(const void* tag) {
  auto v = reinterpret_cast<std::uintptr_t>(tag);
  return hashBytes(&v, sizeof v);
}

Engine* engineAt(std::uint32_t owner) {
  // Owner 0 is an empty handle's owner, and indexes past the array are out of range; both resolve
  // to no engine.
  if (owner == 0 || owner > kMaxEngines) return nullptr;
  return engines[owner - 1].load(std::memory_order_acquire);
}

std::uint32_t registerEngine(Engine* e) {
  std::lock_guard lock(enginesMu);
  // First-fit scan for a free slot under the lock; the returned index is 1-based.
  for (std::size_t i = 0; i < kMaxEngines; ++i) {
    if (!engines[i].load(std::memory_order_relaxed)) {
      engines[i].store(e, std::memory_order_release);
      return static_cast<std::uint32_t>(i + 1);
    }
  }
  // Reached only when all 4096 slots hold live engines.
  base::Misuse("ui: more than 4096 windows with content at once; close windows before opening more");
}

void unregisterEngine(std::uint32_t owner) {
  std::lock_guard lock(enginesMu);
  // Owner 0 is ignored, so unregistering an engine that never registered does nothing.
  if (owner) engines[owner - 1].store(nullptr, std::memory_order_release);
}

// Epochs start at 1 and are process-wide, so no two passes of any engines share one.
std::uint64_t nextEpoch() { return epochs.fetch_add(1, std::memory_order_relaxed) + 1; }

// ---- State table ---------------------------------------------------------

State* StateTable::Find(std::uint64_t id) const {
  // Open addressing with linear probing over a power-of-two slot vector. A probe ends at the first
  // empty slot, and grow keeps at least a quarter of the slots empty, so the loop always ends.
  if (slots_.empty()) return nullptr;
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = finalize(id) & mask;; i = (i + 1) & mask) {
    const Slot& s = slots_[i];
    if (!s.st) return nullptr;
    if (s.id == id) return s.st;
  }
}

void StateTable::grow() {
  std::vector<Slot> old = std::move(slots_);
  // Starts at 64 slots and doubles, which keeps the size a power of two for the mask. Entries are
  // put back one by one, since their probe positions depend on the new mask.
  slots_.assign(old.empty() ? 64 : old.size() * 2, Slot{});
  n_ = 0;
  for (const Slot& s : old)
    if (s.st) Put(s.st);
}

void StateTable::Put(State* s) {
  // Grows before an insert would take the table past three quarters. With 64 slots, 48 entries
  // fit; the 49th gives 49*4 = 196 > 192 and doubles the table. An empty table always grows to 64
  // first.
  if ((n_ + 1) * 4 > slots_.size() * 3) grow();
  std::size_t mask = slots_.size() - 1;
  for (std::size_t i = finalize(s->id) & mask;; i = (i + 1) & mask) {
    if (!slots_[i].st) {
      slots_[i] = {s->id, s}, ++n_;
      return;
    }
    // An id already present only has its state pointer replaced, and the count stays the same.
    if (slots_[i].id == s->id) {
      slots_[i].st = s;
      return;
    }
  }
}

void StateTable::Erase(std::uint64_t id) {
  if (slots_.empty()) return;
  std::size_t mask = slots_.size() - 1;
  std::size_t i = finalize(id) & mask;
  while (slots_[i].st && slots_[i].id != id) i = (i + 1) & mask;
  if (!slots_[i].st) return;
  slots_[i] = {}, --n_;
  // Backward shift: move later entries of the probe run into the hole.
  for (std::size_t j = (i + 1) & mask; slots_[j].st; j = (j + 1) & mask) {
    std::size_t home = finalize(slots_[j].id) & mask;
    // The entry at j may stay only if its home lies cyclically in (i, j]; otherwise moving it into
    // the hole keeps it reachable. With i=10: j=11 with home 11 stays, while j=12 with home 9
    // moves to 10 and the hole moves to 12.
    bool between = i <= j ? (home > i && home <= j) : (home > i || home <= j);
    if (!between) {
      slots_[i] = slots_[j], slots_[j] = {}, i = j;
    }
  }
}

// ---- Pass arena ------------------------------------------------------------

std::string_view PassArena::Copy(std::string_view s) {
  // Empty strings take no arena space.
  if (s.empty()) return {};
  auto* p = static_cast<char*>(Alloc(s.size(), 1));
  std::memcpy(p, s.data(), s.size());
  return {p, s.size()};
}

void* PassArena::Alloc(std::size_t n, std::size_t align) {
  // The mask below rounds up correctly only for a power-of-two `align`, which alignof values are.
  // Alignments above max_align_t are refused, since block storage is aligned only that far.
  if (align > alignof(std::max_align_t)) base::Misusef("ui: a stored callable is over-aligned ({} bytes)", align);
  while (true) {
    // Blocks kept from earlier passes are used in order. When the current block cannot fit the
    // request, its remaining space is skipped and the next block is tried. For example, used_ = 5
    // with align 16 gives at = 16.
    if (block_ < blocks_.size()) {
      std::size_t at = (used_ + align - 1) & ~(align - 1);
      if (at + n <= sizes_[block_]) {
        used_ = at + n;
        return reinterpret_cast<char*>(blocks_[block_].get()) + at;
      }
      ++block_, used_ = 0;
      continue;
    }
    // A new block is 4096 bytes at first, then double the last block, or the request itself if
    // that is larger. It is rounded up to whole max_align_t units, and the loop then serves the
    // request from it.
    std::size_t size = std::max<std::size_t>(n, blocks_.empty() ? 4096 : sizes_.back() * 2);
    size = (size + sizeof(std::max_align_t) - 1) / sizeof(std::max_align_t) * sizeof(std::max_align_t);
    blocks_.push_back(std::make_unique<std::max_align_t[]>(size / sizeof(std::max_align_t)));
    sizes_.push_back(size);
  }
}

void PassArena::OnReset(void* obj, void (*dtor)(void*)) {
  // The destructor records live in the arena too, and each one is pushed onto the front of a list.
  // destroy therefore runs them newest first.
  auto* d = static_cast<Dtor*>(Alloc(sizeof(Dtor), alignof(Dtor)));
  dtors_ = ::new (d) Dtor{obj, dtor, dtors_};
}

void PassArena::destroy() {
  // A destructor may not store into the arena; the list is detached first.
  for (Dtor* d = std::exchange(dtors_, nullptr); d; d = d->next) d->fn(d->obj);
}

// ---- Rare parts ----------------------------------------------------------------

Rare& rareOf(Node& n) {
  // The rare parts are made in the arena on first write, so nodes that never use them take no
  // space for them.
  if (!n.rare) n.rare = ::new (n.rt->arena().Alloc(sizeof(Rare), alignof(Rare))) Rare{};
  return *n.rare;
}

const Rare& rareIn(const Node& n) {
  static const Rare blank;
  // A node without rare parts reads a shared, default-made Rare, so reading never allocates.
  return n.rare ? *n.rare : blank;
}

// ---- Identity ------------------------------------------------------------------

std::uint64_t keyedID(std::uint64_t parent, const KeyValue& key) {
  // Gives the same id as Engine::id with a key and as rekey. Every keyed id depends only on the
  // key's hash and the parent's id, never on the element's position.
  return finalize(((key.h ^ 0xA5A5A5A5A5A5A5A5ull) + kC) ^ (parent * kG));
}

std::uint64_t Engine::id(const Node& p, const KeyValue* key, Kind kind) const {
  if (key) return finalize(((key->h ^ 0xA5A5A5A5A5A5A5A5ull) + kC) ^ (p.id * kG));
  // nchild is read before newElement raises it, so this is the zero-based position among siblings,
  // keyed ones included. The kind goes into the top byte, so a Text and a Box at the same position
  // get different ids.
  auto index = static_cast<std::uint64_t>(p.nchild);
  return finalize(((index + (static_cast<std::uint64_t>(kind) << 56)) + kC) ^ (p.id * kG));
}

Node* Engine::alloc() {
  // Nodes live in fixed chunks of 32, so their addresses stay put while a pass adds nodes. Slot s
  // is chunk s/32, entry s%32.
  auto chunk = static_cast<std::size_t>(used_ / 32);
  if (chunk == chunks_.size()) chunks_.push_back(std::make_unique<std::array<Node, 32>>());
  Node& n = (*chunks_[chunk])[static_cast<std::size_t>(used_ % 32)];
  ++used_;
  // The previous pass's id and state at this slot are saved before the reset, so lookState can
  // skip the table probe when the same element comes back.
  prevID_ = n.id, prevSt_ = n.st;
  static const Props blank{};
  static_cast<Props&>(n) = blank;
  n.cols.clear(), n.rows.clear(), n.shadows.clear();
  n.tl.reset(), n.textClient.reset();
  // serial is the 1-based slot index, with 0 meaning never handed out. handle stores serial-1 as
  // the slot, and resolve splits it into chunk and entry.
  n.serial = static_cast<std::int32_t>(used_);
  n.epoch = epoch_;
  n.rt = this;
  return &n;
}

namespace {

// Clears a state record for reuse by another element, keeping the storage
// of its drag record: the rows a reorderable list builds as it scrolls
// register a drag in every pass and would otherwise allocate one each.
void clearForReuse(State& s) {
  // The drag record is moved out before the state is reset, and moved back only if it had been
  // made. Clearing it keeps its storage for the next element that registers a drag.
  Lazy<DragState> dnd;
  dnd = std::move(s.dnd);
  s = State{};
  if (DragState* d = dnd.peek()) {
    clearDrag(*d);
    s.dnd = std::move(dnd);
  }
}

}  // namespace

State* Engine::lookState(std::uint64_t id, bool* already) {
  // The slot's element of the previous pass is usually this one: its
  // state is then found without probing the table.
  State* s = prevSt_ && prevID_ == id && prevSt_->id == id ? prevSt_ : states_.Find(id);
  prevSt_ = nullptr;
  if (s) {
    *already = s->seen == frame_ && s->pass == pass_;
  } else {
    // Released records are reused before a new one is taken. New records come from blocks of 256,
    // and a fresh block is added when the current one is full.
    if (!free_.empty()) {
      s = free_.back();
      free_.pop_back();
      clearForReuse(*s);
    } else {
      if (blockUsed_ == 256) blocks_.push_back(std::make_unique<State[]>(256)), blockUsed_ = 0;
      s = &blocks_.back()[blockUsed_++];
    }
    s->id = id, s->born = frame_;
    states_.Put(s);
    *already = false;
  }
  // The previous seen and pass values are kept, so rekey can undo this look for a record that
  // existed before the pass.
  s->lookedSeen = s->seen, s->lookedPass = s->pass;
  s->seen = frame_, s->pass = pass_;
  return s;
}

void Engine::releaseState(State* s) {
  releaseTextClient(*this, *s);
  forgetScrollDrag(*this, *s);
  states_.Erase(s->id);
  // The record also leaves the engine's input list, so that list keeps no record that is about to
  // be reused.
  std::erase(inputs_, s);
  clearForReuse(*s);
  // Records live in blocks; beyond the 256 kept for reuse a record stays
  // cleared in its block until the engine goes.
  if (free_.size() < 256) free_.push_back(s);
}

namespace {

std::string keyText(const KeyValue& k) {
  switch (k.kind) {
    case KeyValue::kSigned: return fmt::format("{}", k.i);
    case KeyValue::kUnsigned: return fmt::format("0x{:x}", k.u);
    case KeyValue::kString: return base::Quote(k.s);
    default: return fmt::format("key#{:016x}", k.u);
  }
}

}  // namespace

void Engine::duplicateKey(std::uint64_t id, const KeyValue& key, const char* file, std::uint32_t line) {
  // Each id is logged only once, as long as dupKeys_ holds it; later passes with the same clash
  // stay quiet.
  for (std::uint64_t d : dupKeys_)
    if (d == id) return;
  dupKeys_.push_back(id);
  std::string msg = fmt::format(
      "ui: two elements under one parent have the key {}, and share one state: give each a key of its own",
      keyText(key));
  // The call site is appended only when the node has a non-empty file name.
  if (file && *file) msg += fmt::format(" ({}:{})", file, line);
  base::Log(msg);
}

Node* Engine::newElement(Kind kind, const std::source_location& at) {
  if (!parent) base::Misuse("ui: element created outside of a view function");
  if (parent->kind == kText && kind != kText) base::Misuse("ui: only text elements (Text, Link, RichText) go inside a text");
  // Measuring, laying out and painting walk the tree recursively; a bound
  // on the nesting keeps those walks well inside the thread's stack.
  if (parent->depth >= kMaxDepth) {
    base::Misusef("ui: elements nested more than {} deep; flatten the tree or show deep content in a list", kMaxDepth);
  }
  Node* p = parent;
  Node* n = alloc();
  n->kind = kind;
  n->file = at.file_name(), n->line = at.line();
  // A child starts with only the low bit of its parent's dir.
  n->dir = static_cast<std::uint8_t>(p->dir & 1);
  bool keyed = keySet;
  // A key set through Context applies to exactly the next element and is cleared here. A keyed id
  // ignores position, so inserting unkeyed siblings does not move this element's state.
  if (keySet) {
    n->key = nextKey;
    n->id = id(*p, &n->key, kind);
    keySet = false;
  } else {
    n->id = id(*p, nullptr, kind);
  }
  n->parent = p, n->depth = p->depth + 1;
  (p->last ? p->last->next : p->first) = n;
  p->last = n, ++p->nchild;
  bool already = false;
  n->st = lookState(n->id, &already);
  // Only keyed clashes are logged.
  if (keyed && already) duplicateKey(n->id, n->key, n->file, n->line);
  return n;
}

void Engine::rekey(Node& n, const KeyValue& key) {
  // A widget that has already stored its state under the old id cannot move to a new one, so a
  // late Key on it is refused.
  if (!n.widget.empty()) {
    base::Misusef("ui: Key on a {}, whose state was initialized: use Context.Key before construction", n.widget);
  }
  KeyValue k = key;
  if (k.kind == KeyValue::kString) k.s = arena_.Copy(k.s);
  std::uint64_t parent_id = n.parent ? n.parent->id : 0;
  std::uint64_t nid = finalize(((k.h ^ 0xA5A5A5A5A5A5A5A5ull) + kC) ^ (parent_id * kG));
  // A key that gives the element its current id changes nothing.
  if (nid == n.id) return;
  if (State* old = n.st) {
    // A record seen in an earlier look gets its previous seen and pass back, so it does not count
    // as seen in this pass. A record first made by this pass's look is released, and goes back to
    // the free list if there is room.
    if (old->lookedSeen != 0) {
      old->seen = old->lookedSeen, old->pass = old->lookedPass;
    } else {
      releaseState(old);
    }
  }
  bool already = false;
  n.st = lookState(nid, &already);
  if (already) duplicateKey(nid, k, n.file, n.line);
  n.id = nid;
}

Node* Engine::resolve(std::uint32_t slot, std::uint64_t epoch) {
  // A handle resolves only during a frame of an open engine, within the pass whose epoch it holds,
  // and to a slot used in that pass. Otherwise it gives null, so every setter on it does nothing.
  if (!inFrame_ || closed_ || epoch != epoch_ || static_cast<std::int64_t>(slot) >= used_) return nullptr;
  return &(*chunks_[slot >> 5])[slot & 31];
}

Element Engine::handle(const Node& n) const {
  // A node never handed out, or one owned by another engine, gives an empty Element.
  if (n.serial <= 0 || n.rt != this) return {};
  return Element(owner_, static_cast<std::uint32_t>(n.serial - 1), n.epoch);
}

Node* Engine::overlayRoot() {
  // Made once and then returned again on later calls while overlay_ is set. Its fixed id makes
  // lookState find the same record each pass, and it takes the root's direction when a root
  // exists.
  if (overlay_) return overlay_;
  Node* n = alloc();
  n->id = kOverlayID;
  n->flags = kAbsolute | kPassThrough;
  n->dir = root_ ? root_->dir : 0;
  n->inset = {Length{0, 1}, Length{0, 1}, Length{0, 1}, Length{0, 1}};
  n->depth = 1;
  bool already = false;
  n->st = lookState(n->id, &already);
  overlay_ = n;
  return n;
}

void Engine::children(Node& n, FnRef fn) {
  Node* saved = parent;
  parent = &n;
  fn();
  parent = saved;
  // Once the children of a text node are built, inlineText runs on that node.
  if (n.kind == kText && n.first) inlineText(*this, n);
}

// Trims the arena to the chunks in use plus one, clearing stale slots up
// to the high-water mark.
void Engine::finish() {
  // dirty_ is the highest slot used in any pass since the last finish. Slots from used_ up to it
  // are reset, but only within the chunks that are kept. For example, 33 slots then 3: k = 1, end
  // = min(33, 64) = 33, so slots 3 to 32 are reset and two chunks stay.
  std::int64_t limit = std::max(used_, dirty_);
  std::int64_t k = (used_ + 31) / 32;
  std::int64_t end = std::min(limit, (k + 1) * 32);
  static const Props blank{};
  for (std::int64_t i = used_; i < end && i / 32 < static_cast<std::int64_t>(chunks_.size()); ++i) {
    Node& n = (*chunks_[static_cast<std::size_t>(i >> 5)])[static_cast<std::size_t>(i & 31)];
    static_cast<Props&>(n) = blank;
    n.cols.clear(), n.rows.clear(), n.shadows.clear(), n.frags.clear();
    n.tl.reset(), n.textClient.reset();
  }
  // Chunks past the last used one plus one are freed, which keeps one spare chunk ready for the
  // next pass.
  if (static_cast<std::int64_t>(chunks_.size()) > k + 1) chunks_.resize(static_cast<std::size_t>(k + 1));
  dirty_ = used_;
}

}  // namespace detail

// ---- Element -----------------------------------------------------------------

detail::Node* Element::node() const {
  detail::Engine* e = detail::engineAt(owner_);
  // Goes through the process registry and then the engine's epoch and slot checks, so a handle
  // held past its pass or window resolves to null.
  return e ? e->resolve(slot_, epoch_) : nullptr;
}

bool Element::Valid() const { return node() != nullptr; }

detail::Node* detail::nodeOf(const Element& e) { return e.node(); }

void* detail::storeBytes(const Element& e, std::size_t n, std::size_t align) {
  detail::Node* nd = detail::nodeOf(e);
  // Stale handles get no storage. Storage comes from the node's pass arena, so it lasts until the
  // next pass's reset.
  return nd ? nd->rt->arena().Alloc(n, align) : nullptr;
}

void detail::storeDtor(const Element& e, void* obj, void (*dtor)(void*)) {
  if (detail::Node* nd = detail::nodeOf(e)) nd->rt->arena().OnReset(obj, dtor);
}

Element Element::setDraw(detail::DrawFn fn, bool over) const {
  detail::Node* n = node();
  if (!n) return {};
  detail::Rare& r = detail::rareOf(*n);
  (over ? r.paintAfterFn : r.paintFn) = fn;
  return *this;
}

std::uint64_t Element::ID() const {
  detail::Node* n = node();
  // A stale handle reports id 0.
  return n ? n->id : 0;
}

Element Element::children(detail::FnRef fn) const {
  detail::Node* n = node();
  if (!n) return {};
  n->rt->children(*n, fn);
  return *this;
}

Element Element::rekey(const detail::KeyValue& key) const {
  detail::Node* n = node();
  if (!n) return {};
  n->rt->rekey(*n, key);
  return *this;
}

}  // namespace velk::ui
