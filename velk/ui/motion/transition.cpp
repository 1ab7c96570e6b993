// Layout, enter and exit transitions: the record each transitioning element
// keeps in the engine, the layout step that glides boxes to their new place
// and plays enter motions, the exit step whose ghosts stay on screen while
// their element leaves, and the build kept readable for one more frame so
// that a ghost can be copied from it.
#include "velk/ui/motion/transition.h"

#include <algorithm>
#include <bit>
#include <cmath>
#include <deque>

#include "velk/internal/scene/fold.h"
#include "velk/ui/layout/layout.h"

namespace velk::ui {

// ---- Match keys -------------------------------------------------------------------

MatchKey::MatchKey(const detail::KeyValue& k, int) : k_(k), set_(true) {
  // A string key's view is pointed at this key's own copy, so the key stays readable after the
  // caller's string is gone.
  if (k_.kind == detail::KeyValue::kString) s_.assign(k.s), k_.s = s_;
}

// Copying k_ alone would leave the view on the other key's buffer; the view is pointed again at
// this key's own copy of the string.
MatchKey& MatchKey::operator=(const MatchKey& o) {
  if (this == &o) return *this;
  k_ = o.k_, set_ = o.set_;
  if (k_.kind == detail::KeyValue::kString) s_.assign(o.s_), k_.s = s_;
  return *this;
}

// The buffers are swapped and both views pointed again, so each key's view refers to the buffer it
// now holds; the source is left holding this key's former string.
MatchKey& MatchKey::operator=(MatchKey&& o) noexcept {
  if (this == &o) return *this;
  k_ = o.k_, set_ = o.set_;
  if (k_.kind == detail::KeyValue::kString) s_.swap(o.s_), k_.s = s_, o.k_.s = o.s_;
  return *this;
}

// Two unset keys are equal whatever they store; a set key equals only a set key of the same kind,
// hash and value.
bool operator==(const MatchKey& a, const MatchKey& b) {
  return a.set_ == b.set_ && (!a.set_ || detail::sameKey(a.k_, b.k_));
}

namespace detail {

// Kind and hash are checked first as a cheap reject; a kind without a payload of its own is equal
// once both agree.
bool sameKey(const KeyValue& a, const KeyValue& b) {
  if (a.kind != b.kind || a.h != b.h) return false;
  switch (a.kind) {
    case KeyValue::kSigned: return a.i == b.i;
    case KeyValue::kUnsigned: return a.u == b.u;
    case KeyValue::kString: return a.s == b.s;
    default: return true;
  }
}

namespace {

// Node flag bits: kExitGhost marks every node of a ghost copy, and kPageRoot is cleared from those
// copies.
constexpr std::uint32_t kExitGhost = 0x8000000, kPageRoot = 0x10000000;

// Removes a record, unlinking it from its element's state.
void dropRecord(Engine& e, Transitions& T, std::size_t i) {
  // The id is read before the erase, which invalidates the entry; the state's link is cleared only
  // while it still points at this record, and the erase keeps trans sorted by id.
  const std::uint64_t id = T.trans[i].first;
  if (State* st = e.state(id); st && st->trec == T.trans[i].second.get()) st->trec = nullptr;
  T.trans.erase(T.trans.begin() + static_cast<std::ptrdiff_t>(i));
}

// Maps a tbox field index, 0 to 6 in the order x, y, w, h, alpha, scale, rot, to its group: x and
// y to position, w and h to size, alpha to opacity, scale and rot to turn.
std::uint8_t groupOf(int field) {
  static constexpr std::uint8_t g[7] = {kGroupPosition, kGroupPosition, kGroupSize, kGroupSize,
                                        kGroupOpacity,  kGroupTurn,     kGroupTurn};
  return g[field];
}

// The laid-out box at rest: full alpha, scale 1, no rotation.
tbox boxOf(const Node& n) { return {n.x, n.y, n.w, n.h, 1, 1, 0}; }

// Exact float equality on all seven fields, used to tell that a record's box is unchanged since
// the last frame.
bool sameBox(const tbox& a, const tbox& b) {
  return a.x == b.x && a.y == b.y && a.w == b.w && a.h == b.h && a.alpha == b.alpha && a.scale == b.scale &&
         a.rot == b.rot;
}

float clamp01(float v) { return std::clamp(v, 0.0f, 1.0f); }

// The collapse kind along the parent's main axis: the width in a plain row,
// else the height.
std::uint8_t collapseKind(const Node& parent) { return parent.row && !parent.list && !parent.grid ? 1 : 2; }

// The box a motion starts from (enter) or ends at (exit).
tbox motionBox(tbox b, const Motion& m, bool reduce, std::uint8_t collapse) {
  // Opacity applies even under reduced motion; the offset, scale, rotation and collapse only
  // without it. Example: box {10, 20, 50, 30} with X 30 and Opacity 0 gives {40, 20, 50, 30, alpha
  // 0}. A Scale of 0 leaves the scale as it was; collapse 1 zeroes the width, 2 the height.
  b.alpha = clamp01(m.Opacity);
  if (reduce) return b;
  b.x += m.X, b.y += m.Y;
  if (m.Scale != 0) b.scale = m.Scale;
  b.rot = m.Rotate;
  if (collapse == 1) b.w = 0;
  if (collapse == 2) b.h = 0;
  return b;
}

// Whether a motion plays: under reduced motion only a fade without collapse.
bool plays(const Motion& m, bool reduce) { return !reduce || (clamp01(m.Opacity) < 1 && !m.Collapse); }

}  // namespace

// ---- The record -----------------------------------------------------------------

std::pair<ui::Transform, bool> tbox::turn() const {
  // The identity with false when there is neither scale nor rotation; otherwise the scale, then
  // the rotation.
  if (scale == 1 && rot == 0) return {{}, false};
  return {Scaling(scale, scale).Then(Rotation(rot)), true};
}

// An explicit Animation wins; otherwise the Duration if positive, else 200 ms, with the given Ease
// or EaseOut.
ui::Animation transition::animation() const {
  if (t.Animation) return *t.Animation;
  ui::Animation a;
  a.Duration = t.Duration.count() > 0 ? t.Duration : base::Duration(std::chrono::milliseconds(200));
  a.Ease = t.Ease ? t.Ease : EaseOut;
  return a;
}

namespace {

// Bitwise equality of options, so that equal options leave the record as it
// is (a record at rest is then only read).
template <class F>
bool sameBits(F a, F b) {
  // Bit patterns rather than float equality: a NaN equals itself and 0.0 differs from -0.0, so
  // only options identical to the bit leave the record untouched.
  if constexpr (sizeof(F) == 4) {
    return std::bit_cast<std::uint32_t>(a) == std::bit_cast<std::uint32_t>(b);
  } else {
    return std::bit_cast<std::uint64_t>(a) == std::bit_cast<std::uint64_t>(b);
  }
}

// Every timing and spring field must agree.
bool sameAnimation(const ui::Animation& a, const ui::Animation& b) {
  const SpringOptions &s = a.Spring, &z = b.Spring;
  return a.Duration == b.Duration && a.Ease == b.Ease && a.Delay == b.Delay && s.Duration == z.Duration &&
         sameBits(s.Bounce, z.Bounce) && sameBits(s.Mass, z.Mass) && sameBits(s.Stiffness, z.Stiffness) &&
         sameBits(s.Damping, z.Damping) && sameBits(s.Precision, z.Precision) && sameBits(s.Velocity, z.Velocity);
}

// Absent on both sides is equal; present on one side only is not.
bool sameMotion(const std::optional<Motion>& a, const std::optional<Motion>& b) {
  if (a.has_value() != b.has_value()) return false;
  return !a || (sameBits(a->X, b->X) && sameBits(a->Y, b->Y) && sameBits(a->Opacity, b->Opacity) &&
                a->Collapse == b->Collapse && sameBits(a->Scale, b->Scale) && sameBits(a->Rotate, b->Rotate));
}

// Every option must agree, the Match key included, or options() takes the new set.
bool sameOptions(const ElementTransition& a, const ElementTransition& b) {
  return a.Duration == b.Duration && a.Ease == b.Ease && a.Position == b.Position && a.Size == b.Size &&
         a.Colors == b.Colors && a.Animation.has_value() == b.Animation.has_value() &&
         (!a.Animation || sameAnimation(*a.Animation, *b.Animation)) && sameMotion(a.Enter, b.Enter) &&
         sameMotion(a.Exit, b.Exit) && a.Match == b.Match;
}

}  // namespace

// Repeated options return at once, so a record at rest keeps its derived fields and is only read.
// The groups come from the Position, Size and Colors flags, bit 4 standing for colours; with none
// of them set all three animate, 7. Example: Position alone gives groups 1, so size and colours
// snap.
void transition::options(ElementTransition&& o) {
  if (sameOptions(t, o)) return;
  t = std::move(o);
  const std::uint8_t g = (t.Position ? kGroupPosition : 0) | (t.Size ? kGroupSize : 0) | (t.Colors ? 4 : 0);
  groups = g == 0 ? 7 : g;
  matchSet = t.Match.Set(), exits = t.Exit.has_value();
}

// For each of the seven fields whose group is in heading, headFor starts its channel from its
// current value toward the box's value at now; those groups join moving. A heading of 0 does
// nothing.
void transition::head(const tbox& box, std::uint8_t heading, base::Time now) {
  if (heading == 0) return;
  const ui::Animation a = animation();
  for (int i = 0; i < 7; ++i)
    if (heading & groupOf(i)) headFor(ch[static_cast<std::size_t>(i)], static_cast<double>(box.at(i)), a, now);
  moving |= heading;
}

// Carries the layout's change into position and size channels that still move for a group the
// options do not animate, such as an enter under Colors only. A size is scaled by now over was
// when was is positive, otherwise shifted. Example: a width target 100 laid at 200 scales the
// channel by 2, and a y from 20 to 60 shifts it by 40.
void transition::follow(const tbox& box, std::uint8_t animated_groups) {
  for (int i = 0; i < 4; ++i) {
    const std::uint8_t g = groupOf(i);
    if ((animated_groups & g) || !(moving & g)) continue;
    const float was = target.at(i), now = box.at(i);
    if (now == was) continue;
    channel& c = ch[static_cast<std::size_t>(i)];
    if (g == kGroupSize && was > 0) {
      c.scale(static_cast<double>(now) / static_cast<double>(was));
    } else {
      c.shift(static_cast<double>(now) - static_cast<double>(was));
    }
  }
}

// Groups not moving rest at the laid box; moving ones advance to now, and a group stays in moving
// only while one of its channels is active. Once none moves the collapse ends and the laid box is
// returned as it is; otherwise all seven fields are read from the channels.
tbox transition::sample(const tbox& box, base::Time now) {
  std::uint8_t still = 0;
  for (int i = 0; i < 7; ++i) {
    channel& c = ch[static_cast<std::size_t>(i)];
    const std::uint8_t g = groupOf(i);
    if (!(moving & g)) {
      c.rest(static_cast<double>(box.at(i)), now);
      continue;
    }
    c.advance(now);
    if (c.active()) still |= g;
  }
  moving &= still;
  if (moving == 0) {
    collapse = 0;
    return box;
  }
  tbox out;
  for (int i = 0; i < 7; ++i) out.at(i) = static_cast<float>(ch[static_cast<std::size_t>(i)].value);
  return out;
}

// Every channel is placed at rest on the box, with no motion left in it.
void transition::restAt(const tbox& box, base::Time now) {
  for (int i = 0; i < 7; ++i) ch[static_cast<std::size_t>(i)].rest(static_cast<double>(box.at(i)), now);
}

// ---- The engine's table ------------------------------------------------------------

TransitionSlot::TransitionSlot() noexcept = default;
TransitionSlot::~TransitionSlot() = default;
// The table is made on first use, so an engine without transitions holds only an empty pointer.
Transitions& TransitionSlot::get() {
  if (!p_) p_ = std::make_unique<Transitions>();
  return *p_;
}

namespace {
// Binary search by id; v must be sorted by its pairs' first members.
template <class V>
auto lowerID(V& v, std::uint64_t id) {
  return std::lower_bound(v.begin(), v.end(), id, [](const auto& p, std::uint64_t k) { return p.first < k; });
}
}  // namespace

// Null when no record has this id.
transition* Transitions::find(std::uint64_t id) const {
  auto it = lowerID(trans, id);
  return it != trans.end() && it->first == id ? it->second.get() : nullptr;
}

// A new record is inserted at the lower bound to keep trans sorted, and made reports whether one
// was created. Records are held through unique_ptr, so a record's address, which states keep in
// trec, survives the vector growing.
transition& Transitions::put(std::uint64_t id, bool* made) {
  auto it = lowerID(trans, id);
  *made = false;
  if (it != trans.end() && it->first == id) return *it->second;
  *made = true;
  return *trans.insert(it, {id, std::make_unique<transition>()})->second;
}

// Unlike dropRecord, this leaves any state's trec untouched.
void Transitions::erase(std::uint64_t id) {
  auto it = lowerID(trans, id);
  if (it != trans.end() && it->first == id) trans.erase(it);
}

// ---- Element methods --------------------------------------------------------------

namespace ops {

// Does nothing without an engine or on a closed one.
void Transition(Node& n, ui::ElementTransition&& t) {
  if (!n.rt || n.rt->closed()) return;
  Transitions& T = n.rt->tx.get();
  // The first use in a new build epoch clears the uses and Match holders of the previous epoch.
  if (T.usesEpoch != n.epoch) T.uses.clear(), T.matchUses.clear(), T.usesEpoch = n.epoch;
  if (t.Match.Set()) T.matchUses.push_back(&n);  // in build order
  // Every call appends a use, so an element given two transitions has two; the later one's options
  // apply last in animateLayout.
  T.uses.emplace_back(&n, n.depth, std::move(t));
  // The static's initialiser turns translation folding on once per process, on the first call.
  static const bool folding = (scene::EnableTranslationFolding(), true);
  (void)folding;
}

// True while either a pose or a transition of the element still moves.
bool Transitioning(Node& n) {
  if (!n.rt || !n.st || n.rt->closed()) return false;
  return poseMoving(*n.rt, *n.st) || transitionMoving(*n.rt, *n.st);
}

}  // namespace ops

// A drag counts only while its channels move and it was updated this frame or the one before.
bool transitionMoving(const Engine& e, const State& st) {
  const Motions* mo = st.motion.peek();
  if (mo && mo->drag && mo->drag->frame + 1 >= e.frame() && (mo->drag->ch[0].active() || mo->drag->ch[1].active())) {
    return true;
  }
  const transition* tr = st.trec;
  if (!tr) return false;
  // Channels count only for a record built this frame or the one before; a record left behind
  // longer moves only through its Match flag.
  if (tr->built + 1 >= e.frame()) {
    for (std::size_t i = 0; i < 7; ++i)
      if ((tr->moving & groupOf(static_cast<int>(i))) && tr->ch[i].active()) return true;
    if (tr->colorMoving && tr->colorK.active()) return true;
  }
  return tr->matching;
}

// ---- Writing boxes -------------------------------------------------------------------

void applyBox(Node& n, const transition& tr, const tbox& shown) {
  // While collapsing, the shown size is written as it is and the content is clipped, not laid out
  // again; any other size change lays the subtree out at the shown size. A negative value is
  // written as zero.
  if (shown.w != n.w || shown.h != n.h) {
    if (tr.collapse != 0) {
      n.w = std::max(shown.w, 0.0f), n.h = std::max(shown.h, 0.0f);
      n.flags |= kClipX | kClipY;
    } else {
      layoutBox(n, std::max(shown.w, 0.0f), std::max(shown.h, 0.0f));
    }
  }
  n.x = shown.x, n.y = shown.y;
  // The alpha multiplies into the element's own opacity: 0.8 with alpha 0.5 gives 0.4; an element
  // without one counts as 1.
  if (shown.alpha < 1) {
    n.opacity = (n.opacitySet ? n.opacity : 1) * std::max(shown.alpha, 0.0f);
    n.opacitySet = true;
  }
  // The scale and rotation go after any transform the element already has.
  if (shown.turned()) {
    PaintExtra& px = extraOf(n);
    px.transform = px.transform.Then(shown.turn().first);
  }
}

// ---- Ghosts ---------------------------------------------------------------------------

struct Ghost {
  // Deques keep every stored object at its address as more are appended, which the pointers
  // between copied nodes, states and paint parts rely on.
  std::deque<Node> nodes;
  std::deque<State> states;
  std::deque<PaintExtra> extras;
  std::deque<Rare> rares;
  std::deque<std::string> strings;
  std::deque<std::vector<GradientStop>> stops;
  std::deque<DrawFn::Owned> fns;  // Draw and DrawOver callables, copied out of the pass

  // Keep gives a callable and, when it holds state, the owner that keeps that state alive; the
  // owner is stored here so the callable outlives the pass.
  DrawFn own(const DrawFn& f) {
    auto [c, owner] = f.Keep();
    if (owner) fns.push_back(std::move(owner));
    return c;
  }

  // Empty views stay empty; anything else is copied into strings and the view points at the copy.
  std::string_view own(std::string_view s) {
    if (s.empty()) return {};
    return strings.emplace_back(s);
  }
  // The gradient stops get the same treatment as strings.
  std::span<const GradientStop> own(std::span<const GradientStop> s) {
    if (s.empty()) return {};
    return stops.emplace_back(s.begin(), s.end());
  }
  Node& copy(Engine& e, const Node& n);
};

// Out of line where a ghost is complete: a record owns its ghost tree.
transition::transition() = default;
// Defined here, where Ghost is a complete type, so the record's unique_ptr to it can be destroyed.
transition::~transition() = default;

// Copies the node and its subtree depth first: each copy is appended to nodes, its links cleared,
// and its children attached again through addChild.
Node& Ghost::copy(Engine& e, const Node& n) {
  Node& c = nodes.emplace_back(n);
  c.rt = &e;
  // The copied links point into the pass; addChild links the children anew.
  c.parent = c.first = c.last = c.next = nullptr;
  c.nchild = 0;
  c.serial = 0, c.epoch = 0;
  c.key = {};
  // Strings re-owned: the pass's arena is reused while the ghost plays.
  c.text = own(n.text), c.ellipsis = own(n.ellipsis), c.widget = own(n.widget);
  c.ts.family = own(n.ts.family), c.ts.features = own(n.ts.features), c.ts.lang = own(n.ts.lang);
  // None of the per-build links.
  c.popover = nullptr, c.placeOn = nullptr, c.followX = nullptr, c.track = nullptr;
  c.tl = nullptr, c.in = {}, c.valueInput = nullptr, c.webView = nullptr, c.pose = nullptr;
  // The list, form, table-fit and toolbar records live in the pass that
  // built them: a ghost list stacks the rows it kept, the ones in view, as a
  // plain column at its kept scroll base.
  c.listF = nullptr, c.rowsOf = nullptr, c.fitRecord = nullptr, c.form = nullptr, c.field = nullptr;
  c.overflow = nullptr, c.copyData = nullptr;
  c.contentSet = false, c.content = {};
  c.ghosts = false, c.leaving = 0;
  c.measured = {}, c.lay = 0, c.laid = 0;
  // A ghost is never modal, a page root or focusable, and its kExitGhost flag lets elementByID and
  // this copy skip it.
  c.flags &= ~(kModal | kPageRoot | kFocusable);
  c.flags |= kExitGhost;
  // The rare part is copied with its label and paint callables owned by the ghost.
  if (n.rare) {
    Rare& r = rares.emplace_back(*n.rare);
    r.label = own(r.label);
    r.paintFn = own(n.rare->paintFn), r.paintAfterFn = own(n.rare->paintAfterFn);  // the pass's copies go with it
    c.rare = &r;
  }
  // Gradient stops and the accessible value are owned anew; the accessibility links into the pass
  // are dropped.
  if (n.px) {
    PaintExtra& x = extras.emplace_back(*n.px);
    x.grad.Stops = own(x.grad.Stops), x.conic.Stops = own(x.conic.Stops);
    x.borderLinear.Stops = own(x.borderLinear.Stops), x.borderConic.Stops = own(x.borderConic.Stops);
    x.accValue = own(x.accValue);
    x.activeDescendant = nullptr, x.accFill = nullptr;
    c.px = &x;
  }
  // A fresh state carries only identity, geometry, scroll and world fields, and trec stays null so
  // a ghost never links a record.
  State& s = states.emplace_back();
  if (const State* o = n.st) {
    s.id = o->id, s.seen = o->seen, s.born = o->born, s.pass = o->pass;
    s.x = o->x, s.y = o->y, s.w = o->w, s.h = o->h, s.flags = o->flags;
    s.scrollX = o->scrollX, s.scrollY = o->scrollY, s.startX = o->startX, s.startY = o->startY;
    s.contentW = o->contentW, s.contentH = o->contentH, s.barInset = o->barInset, s.world = o->world;
  }
  s.trec = nullptr;
  c.st = &s;
  // Children that are themselves ghosts are skipped, so a ghost already playing inside this node
  // is not copied a second time.
  for (const Node* k = n.first; k; k = k->next) {
    if (k->flags & kExitGhost) continue;
    addChild(c, copy(e, *k));
  }
  return c;
}

// root receives the copy's top node, which the returned Ghost owns.
std::unique_ptr<Ghost> ghostOf(Engine& e, const Node& n, Node** root) {
  auto g = std::make_unique<Ghost>();
  *root = &g->copy(e, n);
  return g;
}

// ---- The kept build --------------------------------------------------------------------

void PassArena::Swap(PassArena& o) noexcept {
  // Swaps every piece of arena bookkeeping, so each arena keeps blocks, sizes and destructors
  // consistent with each other.
  std::swap(blocks_, o.blocks_), std::swap(sizes_, o.sizes_);
  std::swap(block_, o.block_), std::swap(used_, o.used_), std::swap(dtors_, o.dtors_);
}

// The current build's chunks and arena change places with the kept ones, so the build just made
// stays readable through the next frame, when a ghost may be copied from it. The last looked-up id
// and state are reset, so no lookup carries across the swap.
void Engine::keepBuild() {
  std::swap(chunks_, keptChunks);
  arena_.Swap(keptArena);
  std::swap(used_, keptUsed), std::swap(dirty_, keptDirty);
  prevID_ = 0, prevSt_ = nullptr;
}

// ---- Elements by id --------------------------------------------------------------------

Node* elementByID(Engine& e, Node& root, std::uint64_t id) {
  // The index is rebuilt at most once a frame, from root down, leaving out ghost subtrees, and
  // then found by binary search.
  Transitions& T = e.tx.get();
  if (T.byIDFrame != e.frame()) {
    T.byIDFrame = e.frame();
    T.byID.clear();
    auto walk = [&](auto& self, Node& n) -> void {
      T.byID.push_back({n.id, &n});
      for (Node* c = n.first; c; c = c->next)
        if (!(c->flags & kExitGhost)) self(self, *c);
    };
    walk(walk, root);
    std::sort(T.byID.begin(), T.byID.end(),
              [](const auto& a, const auto& b) { return a.first < b.first; });
  }
  auto it = lowerID(T.byID, id);
  return it != T.byID.end() && it->first == id ? it->second : nullptr;
}

// ---- The layout step ----------------------------------------------------------------------

namespace {

// A stable counting sort of the uses by depth, shallowest first.
void byDepth(Transitions& T) {
  // Example: depths 2, 0, 2, 1 give starts 0, 1, 2, 4 and sorted 1, 3, 0, 2; equal depths keep
  // their build order. Depths must not be negative.
  std::int64_t deepest = 0;
  for (const transitionUse& u : T.uses) deepest = std::max(deepest, u.depth);
  T.depthStarts.assign(static_cast<std::size_t>(deepest) + 2, 0);
  for (const transitionUse& u : T.uses) ++T.depthStarts[static_cast<std::size_t>(u.depth) + 1];
  for (std::size_t i = 1; i < T.depthStarts.size(); ++i) T.depthStarts[i] += T.depthStarts[i - 1];
  T.sorted.resize(T.uses.size());
  for (std::size_t i = 0; i < T.uses.size(); ++i) {
    std::int64_t& at = T.depthStarts[static_cast<std::size_t>(T.uses[i].depth)];
    T.sorted[static_cast<std::size_t>(at++)] = static_cast<std::uint32_t>(i);
  }
}

}  // namespace

// Runs after layout each frame: gathers this build's uses into records, moves their boxes and
// writes the shown ones, then hands the records left behind to the exit step.
void animateLayout(Engine& e, Node& root, float w, float h) {
  Transitions& T = e.tx.get();
  const std::uint64_t frame = e.frame();
  // 1. Instant frames: a resize, or DisableAnimations.
  const bool instant = w != T.laidW || h != T.laidH || e.instantFrame();
  T.laidW = w, T.laidH = h;
  // Reset here and set again below by any record of this build that has an Exit.
  e.exitsBuilt = false;
  // The uses, and the elements with a Match key among them, are gathered
  // by Transition during this build.
  if (T.usesEpoch != e.epoch()) T.uses.clear(), T.matchUses.clear();
  // 2.
  if (T.uses.empty() && T.trans.empty()) return;
  // 3.
  const bool reduce = e.reduceMotion();
  const base::Time now = e.now;
  // Shallowest first, so a parent's shown box is written before its descendants' boxes.
  byDepth(T);
  // 4. Records.
  std::size_t kept = 0;
  // Records pass: each use gets a record and the sorted list is compacted to the uses that got
  // one.
  for (std::size_t i = 0; i < T.sorted.size(); ++i) {
    transitionUse& u = T.uses[T.sorted[i]];
    Node& n = *u.n;
    // Elements without a parent or a state are left out.
    if (!n.parent || !n.st) continue;
    // The state links its element's live record: no search for a known one.
    bool made = false;
    transition& r = n.st->trec ? *n.st->trec : T.put(n.id, &made);
    // A further use on the same element in this build only replaces the options.
    if (!made && r.built == frame) {
      r.options(std::move(u.t));
      continue;
    }
    // Fresh means new, or absent for at least one frame: not built in the frame before.
    r.fresh = made || r.built + 1 < frame;
    r.options(std::move(u.t));
    r.elem = &n, r.parent = n.parent->id, r.built = frame;
    r.next = boxOf(n);
    // The element is back while its ghost plays: the ghost is dropped and the channels, still at
    // the ghost's values, head to the new box, so it moves on from where the ghost was.
    if (r.ghost) {
      r.ghostTree.reset(), r.ghost = nullptr;
      r.fresh = false, r.collapse = 0;
      r.head(r.next, kGroupsAll, now);
    }
    n.st->trec = &r, u.rec = &r;
    if (r.exits) e.exitsBuilt = true;
    // Compacts the uses that got a record to the front of sorted, in depth order.
    T.sorted[kept++] = T.sorted[i];
  }
  // 5. Motion.
  for (std::size_t i = 0; i < kept; ++i) {
    const transitionUse& u = T.uses[T.sorted[i]];
    Node& n = *u.n;
    transition& r = *u.rec;
    const tbox cur = r.next;
    // Idle means laid last frame at the same box with nothing moving; the closing restAt is then
    // skipped.
    const bool idle = !r.fresh && r.moving == 0 && r.laid + 1 == frame && sameBox(cur, r.target);
    // A fresh record starts at rest on its box. An enter plays only when its motion plays, the
    // frame is not instant, and the element but not its parent was born this frame, so only the
    // topmost new element enters. Then the channels rest at the motion box and head to the laid
    // box.
    if (r.fresh) {
      r.restAt(cur, now);
      r.moving = 0, r.collapse = 0;
      const Motion* m = r.t.Enter ? &*r.t.Enter : nullptr;
      const bool parentNew = n.parent->st && n.parent->st->born == frame;
      if (m && plays(*m, reduce) && !instant && n.st->born == frame && !parentNew) {
        const std::uint8_t collapse = m->Collapse && !reduce ? collapseKind(*n.parent) : 0;
        const tbox s = motionBox(cur, *m, reduce, collapse);
        r.restAt(s, now);
        r.collapse = collapse;
        r.head(cur, kGroupsAll, now);
      }
    } else if (instant || (reduce && (r.moving & ~kGroupOpacity) != 0)) {
      r.restAt(cur, now);
      r.moving = 0, r.collapse = 0;
    } else {
      // Otherwise changes of the animated groups against the last target start a glide, unless
      // motion is reduced, when they simply snap; groups left moving from the last frame first
      // follow the layout.
      const std::uint8_t anim = r.animated();
      std::uint8_t changed = 0;
      if ((anim & kGroupPosition) && (cur.x != r.target.x || cur.y != r.target.y)) changed |= kGroupPosition;
      if ((anim & kGroupSize) && (cur.w != r.target.w || cur.h != r.target.h)) changed |= kGroupSize;
      if (r.laid + 1 == frame && r.moving != 0) r.follow(cur, anim);
      if (!reduce && changed != 0) r.head(cur, changed, now);
    }
    // The target is the laid box of this frame, which the next frame compares against.
    r.target = cur, r.laid = frame;
    tbox shown = cur;
    if (r.moving != 0) shown = r.sample(cur, now);
    // A record still moving asks for another frame.
    if (r.moving != 0) {
      e.setAnimating();
    } else if (!idle) {
      r.restAt(cur, now);  // at rest where it was, the channels already are
      r.collapse = 0;
    }
    // The shown box is kept for an exit or a returning element to start from.
    r.shown = shown;
    applyBox(n, r, shown);
  }
  // Both lists are cleared for reuse by the next build.
  T.sorted.clear();
  T.uses.clear();
  // 6.
  animateExits(e, root, now, reduce, instant);
}

// ---- The exit step ------------------------------------------------------------------------

void animateExits(Engine& e, Node& root, base::Time now, bool reduce, bool instant) {
  (void)instant;  // a resize alone lets exits play
  // Runs after the layout step: records not built this frame either start leaving as a ghost or
  // keep playing one, until their channels rest.
  Transitions& T = e.tx.get();
  const std::uint64_t frame = e.frame();
  // The box a ghost ends at: where the element was shown, moved by its Exit or by a default Motion
  // when it has none.
  auto exitBox = [&](const transition& r) {
    return motionBox(r.gone, r.t.Exit ? *r.t.Exit : Motion{}, reduce, r.collapse);
  };
  // 1.
  for (std::size_t i = 0; i < T.trans.size();) {
    transition& r = *T.trans[i].second;
    const std::uint64_t id = T.trans[i].first;
    if (r.built == frame) {
      ++i;
      continue;
    }
    // No ghost yet means the element has just left.
    const bool left = r.ghost == nullptr;
    bool keep = true;
    if (left) {
      // A new exit needs an Exit that plays, a frame that is not instant, a build exactly one
      // frame back and a known element.
      keep = r.t.Exit && plays(*r.t.Exit, reduce) && !e.instantFrame() && r.built + 1 == frame && r.elem;
    }
    // The parent must be in this build and not a ghost itself; a child whose parent leaves too is
    // dropped, since it shows only inside its parent's ghost.
    Node* parent = keep ? elementByID(e, root, r.parent) : nullptr;
    if (!parent || (parent->flags & kExitGhost)) {
      dropRecord(e, T, i);
      continue;
    }
    if (left) {
      // The element is read from the build kept by keepBuild, a frame old.
      const Node& old = *r.elem;
      r.ghostTree = ghostOf(e, old, &r.ghost);
      r.elem = nullptr;
      Node& g = *r.ghost;
      // The ghost is absolute so it takes no place in its parent's layout; leaving records whether
      // the element already was, 2, or not, 1.
      g.leaving = (old.flags & kAbsolute) ? 2 : 1;
      g.flags |= kAbsolute;
      // The element's own opacity, with the alpha applyBox multiplied in taken out again: 0.4
      // shown at alpha 0.5 gives 0.8. The floor keeps the divisor above zero.
      r.opacity = old.opacitySet ? old.opacity / std::max(r.shown.alpha, 0.001f) : 1;
      r.turn = old.px ? old.px->transform : ui::Transform{};
      r.gone = r.shown;
      // Exit is present here, since a new exit was kept only with one.
      r.collapse = r.t.Exit->Collapse && !reduce ? collapseKind(*parent) : 0;
      // The count of siblings before the element in its old parent orders the ghosts below.
      r.index = 0;
      if (old.parent) {
        for (const Node* s = old.parent->first; s && s != &old; s = s->next) ++r.index;
      }
      // Every group heads from its current channel value to the exit box.
      r.head(exitBox(r), kGroupsAll, now);
    }
    T.going.push_back({id, &r, parent});
    ++i;
  }
  // 2. Former order, then id.
  for (std::size_t i = 1; i < T.going.size(); ++i) {
    exitUse x = T.going[i];
    std::size_t j = i;
    for (; j > 0; --j) {
      const exitUse& p = T.going[j - 1];
      if (p.rec->index < x.rec->index || (p.rec->index == x.rec->index && p.id <= x.id)) break;
      T.going[j] = T.going[j - 1];
    }
    T.going[j] = x;
  }
  // 3.
  for (const exitUse& x : T.going) {
    transition& r = *x.rec;
    const tbox shown = r.sample(exitBox(r), now);
    if (r.moving == 0) {
      auto it = lowerID(T.trans, x.id);
      dropRecord(e, T, static_cast<std::size_t>(it - T.trans.begin()));
      continue;
    }
    Node& g = *r.ghost;
    // The ghost is attached again each frame, since its parent is a node of this build.
    addChild(*x.parent, g);
    x.parent->ghosts = true;
    // The ghost is laid out at its leaving size, then clipped to the shown size when a collapse
    // shrinks it.
    layoutBox(g, r.gone.w, r.gone.h);
    if (shown.w != g.w || shown.h != g.h) {
      g.w = std::max(shown.w, 0.0f), g.h = std::max(shown.h, 0.0f);
      g.flags |= kClipX | kClipY;
    }
    g.x = shown.x, g.y = shown.y;
    // The element's own opacity times the sampled alpha.
    g.opacity = r.opacity * std::max(shown.alpha, 0.0f), g.opacitySet = true;
    // The element's kept transform, then the sampled scale and rotation.
    ui::Transform t = r.turn;
    if (auto [tt, ok] = shown.turn(); ok) t = t.Then(tt);
    if (g.px) {
      g.px->transform = t;
    } else if (auto [tt, ok] = shown.turn(); ok) {
      r.ghostTree->extras.emplace_back();
      g.px = &r.ghostTree->extras.back();
      g.px->transform = t;
    }
    r.shown = shown;
    e.setAnimating();
  }
  // 4.
  T.going.clear();
}

}  // namespace detail
}  // namespace velk::ui
