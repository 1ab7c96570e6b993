// Layout, enter, exit and matched transitions of elements, colour fades,
// poses and timelines: the records the engine keeps for them and the steps
// layout, commit, paint and paint-only frames call.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "velk/ui/core/engine.h"
#include "velk/ui/motion/motion.h"

namespace velk::ui::detail {

// The animated box: the position relative to the parent's box before
// placement, the size, and the opacity, scale and rotation (degrees).
struct tbox {
  float x = 0, y = 0, w = 0, h = 0, alpha = 1, scale = 1, rot = 0;
  float& at(int i) { return (&x)[i]; }
  float at(int i) const { return (&x)[i]; }
  // The scale and rotation as a transform; false at rest (1 and 0).
  std::pair<ui::Transform, bool> turn() const;
  bool turned() const { return scale != 1 || rot != 0; }
};

// Property groups over the seven box fields.
inline constexpr std::uint8_t kGroupPosition = 1, kGroupSize = 2, kGroupOpacity = 4, kGroupTurn = 8, kGroupsAll = 15;

// A detached copy of an element subtree shown while the element leaves:
// nodes, states and paint parts owned here, strings re-owned.
struct Ghost;

// One transitioning element's record, kept in the engine by element id. The
// fields a transition at rest reads every frame come first, so that it
// touches a few cache lines; the channels, read only while moving, follow.
struct transition {
  std::uint64_t built = 0, laid = 0;
  Node* elem = nullptr;
  std::uint64_t parent = 0;
  std::uint8_t moving = 0;
  bool fresh = false;
  std::uint8_t collapse = 0;  // 1 the width, 2 the height
  // Colour fade (match_color.cpp): background then border.
  bool colorMoving = false, colorSet = false;
  bool matching = false;
  // Read from the options when they are set (options()), so that a record
  // at rest does not read them: the animated groups, a Match key, an Exit.
  std::uint8_t groups = 7;
  bool matchSet = false, exits = false;
  tbox target, next, shown;
  std::uint64_t colorFrame = 0;
  Node* ghost = nullptr;  // the exit ghost while the element leaves
  std::array<Color, 2> colorTarget{}, colorShown{};
  ElementTransition t;
  std::array<channel, 7> ch;
  std::array<Color, 2> colorFrom{};
  channel colorK;
  std::unique_ptr<Ghost> ghostTree;  // owns ghost
  tbox gone;
  float opacity = 1;
  ui::Transform turn;
  int index = 0;
  // Matched motion (match_color.cpp): x, y, width, height in window points.
  std::array<channel, 4> match;

  transition();
  ~transition();
  ui::Animation animation() const;
  void head(const tbox& box, std::uint8_t heading, base::Time now);
  void follow(const tbox& box, std::uint8_t animated);
  tbox sample(const tbox& box, base::Time now);
  void restAt(const tbox& box, base::Time now);
  // Takes the options of this build.
  void options(ElementTransition&& o);
  // The groups the options animate (position, size, colours).
  std::uint8_t animated() const { return groups; }
};

// One transition use of the build.
struct transitionUse {
  transitionUse(Node* e, std::int64_t d, ElementTransition&& o) : n(e), depth(d), t(std::move(o)) {}
  Node* n = nullptr;
  transition* rec = nullptr;  // set by the record pass
  std::int64_t depth = 0;     // the element's, kept so that sorting reads no node
  ElementTransition t;
};

// One leaving element of the exit step.
struct exitUse {
  std::uint64_t id = 0;
  transition* rec = nullptr;
  Node* parent = nullptr;
};

// The holder of a Match key in the current or previous frame.
struct matchRec {
  std::uint64_t frame = 0, id = 0;
  ui::Rect box;
  std::array<Color, 2> colors{};
};

struct MatchKeyHash {
  std::size_t operator()(const MatchKey& k) const noexcept { return static_cast<std::size_t>(k.Value().h); }
};

// The engine's records and reusable lists.
struct Transitions {
  std::vector<std::pair<std::uint64_t, std::unique_ptr<transition>>> trans;  // sorted by id
  std::vector<transitionUse> uses;
  std::vector<std::uint32_t> sorted;  // indices into uses, by depth
  std::uint64_t usesEpoch = 0;
  std::vector<std::int64_t> depthStarts;
  std::vector<std::pair<std::uint64_t, Node*>> byID;  // sorted by id
  std::uint64_t byIDFrame = 0;
  std::vector<exitUse> going;
  float laidW = -1, laidH = -1;
  std::unordered_map<MatchKey, matchRec, MatchKeyHash> matched;  // by key; records stay in place
  std::vector<Node*> matchUses;  // this build's elements with a Match key, in build order
  std::uint64_t worldUpdates = 0;  // subtrees whose world transforms paint-only frames recomputed
  transition* find(std::uint64_t id) const;
  transition& put(std::uint64_t id, bool* made);
  void erase(std::uint64_t id);
};

void animateExits(Engine& e, Node& root, base::Time now, bool reduce, bool instant);
// The colour step of one element at paint time (match_color.cpp).
void animateColors(Engine& e, Node& n, transition& tr);
// a and b mixed at t with premultiplied alpha.
Color mixPremultiplied(Color a, Color b, float t);
// Shows an element at a window box, moving or laying out its subtree.
void showAt(Node& n, float x, float y, float w, float h);
// Writes a shown box into the element.
void applyBox(Node& n, const transition& tr, const tbox& shown);
// A detached copy of an element subtree (the inert mark set).
std::unique_ptr<Ghost> ghostOf(Engine& e, const Node& n, Node** root);
// The elements of the current build under root, by id (built once a frame).
Node* elementByID(Engine& e, Node& root, std::uint64_t id);
// Whether a transition use is the element's live record of this frame.
inline bool transitionDeclared(const Engine& e, const Node& n) {
  const transition* tr = n.st ? n.st->trec : nullptr;
  return tr && tr->elem == &n && tr->built == e.frame();
}
bool transitionMoving(const Engine& e, const State& st);

// Poses (pose.cpp).
struct poseRec {
  std::array<channel, 5> ch;  // x, y, scale, rotation, fade
  std::uint64_t frame = 0;
};
// Gives the element a pose in this build (the neutral one unless
// AnimatePose sets another): draggable elements are shown through it.
PoseAt& markPosed(Node& n);
void showPose(Engine& e, Node& n, poseRec& rec);
void updateWorld(Engine& e, Node& n);
bool poseMoving(const Engine& e, const State& st);

// Timelines (timeline.cpp): one record per key in the element's state.
struct tweenSeg {
  std::int64_t start = 0, duration = 0;
  float from = 0, to = 0;
  Easing ease = nullptr;
};
struct timelineLabel {
  std::string name;
  std::int64_t at = 0;
};
struct timelineState {
  KeyValue key;
  std::string keyText;  // a string key, owned
  Engine* rt = nullptr;
  Node* node = nullptr;
  std::uint64_t frame = 0;
  std::int64_t pass = -1;
  base::Time at;
  bool started = false, built = false, moving = false, reverse = false, holding = false;
  std::uint64_t run = 0;
  std::int64_t raw = 0, duration = 0, build = 0, t = 0;  // nanoseconds
  bool done = false, over = false, atStart = false;
  std::uint64_t rested = 0;
  std::vector<tweenSeg> segs;
  std::vector<timelineLabel> labels;
  std::size_t nlabels = 0;  // labels in use; the rest keep their storage
  std::int64_t prevStart = 0, prevEnd = 0;
};

// Moves a laid-out subtree's boxes (effect.cpp).
void shift(Node& n, float dx, float dy);

// Keys compared by type and value.
bool sameKey(const KeyValue& a, const KeyValue& b);

}  // namespace velk::ui::detail
