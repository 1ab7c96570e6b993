// Package ui is the framework's immediate-mode user-interface toolkit. A
// window's view function runs again on every build pass and describes the
// whole element tree through the constructors below and the chained methods
// of Element; what must outlive a pass lives in per-element state found again
// by the element's identity (its parent, position and kind, or a key). The
// engine then lays the tree out, paints it into a scene and presents it on
// the GPU or in software.
//
//   auto content = ui::View([&model](ui::Context& c) {
//     ui::Column(c).Padding(16).Gap(8).Children([&] {
//       ui::Text(c, model.title).FontSize(20).Bold();
//       for (const Member& m : model.members) {
//         c.Key(m.id);
//         ui::Row(c).Padding(4, 8).Background(m.color).Children([&] { ui::Text(c, m.name); });
//       }
//     });
//   });
//
// Everything here runs on the window's main thread inside a build pass,
// except Services and Context::Invalidate, which any thread may call. An
// Element is valid only in the pass that made it; a stale, zero or
// out-of-frame handle does nothing and answers zero values. Callbacks the
// engine stores (Draw, DrawOver) are copied into the pass's arena, run after
// the view has returned and are destroyed when the next pass begins: they
// must capture values or objects that outlive the frame, never the view's
// locals.
#pragma once

#include <algorithm>
#include <any>
#include <array>
#include <chrono>
#include <concepts>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <new>
#include <optional>
#include <source_location>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "velk/internal/scene/affine.h"
#include "velk/ui/core/handle.h"
#include "velk/ui/core/events.h"
#include "velk/window.h"

namespace velk::platform {
struct AccessNode;
}
namespace velk::transfer {
struct DragOptions;
struct DropOptions;
struct Drop;
}

namespace velk::ui {

// Virtualised lists (list_state.h).
class ListKey;
struct ListRow;
class Selector;

// Menus (menu.h).
class Menu;

// ---- Colour -------------------------------------------------------------

// Extended-range red, green and blue in extended sRGB (the sRGB curve
// mirrored around 0), in units of 1/8192, each within ±32767 (just under
// ±4); all zero means the colour has no extended value (black is in gamut).
struct wideRGB {
  std::int16_t R = 0, G = 0, B = 0;
  bool Zero() const { return R == 0 && G == 0 && B == 0; }
  friend bool operator==(const wideRGB&, const wideRGB&) = default;
};

// An 8-bit sRGB colour with straight alpha; the zero colour is transparent.
struct Color {
  std::uint8_t R = 0, G = 0, B = 0, A = 0;
  wideRGB wide;  // extended components, or none; the 8-bit channels are their in-gamut fallback

  // The alpha multiplied by f (0 to 1 after the product).
  Color Alpha(float f) const;
  // The mix toward o by t (clamped to 0..1); in extended sRGB when either
  // colour has extended components.
  Color Mix(const Color& o, float t) const;
  // This colour composited over bg; the result keeps bg's alpha.
  Color Over(const Color& bg) const;
  // The colour without its extended value.
  Color SRGB() const { return Color{R, G, B, A, {}}; }
  friend bool operator==(const Color&, const Color&) = default;
};

constexpr Color RGBA(std::uint8_t r, std::uint8_t g, std::uint8_t b, std::uint8_t a = 255) { return {r, g, b, a, {}}; }
// "#rgb", "#rgba", "#rrggbb", "#rrggbbaa" ("#" optional, surrounding spaces
// ignored); an error "ui: invalid color %q" otherwise.
base::Result<Color> parseHex(std::string_view s);
// parseHex for colour constants in source: a bad string stops the process.
Color Hex(std::string_view s);

// ---- Geometry and enumerations ------------------------------------------

struct Rect {
  float X = 0, Y = 0, W = 0, H = 0;
  // X ≤ px < X+W and Y ≤ py < Y+H; a NaN is never contained.
  bool Contains(float px, float py) const { return px >= X && px < X + W && py >= Y && py < Y + H; }
  friend bool operator==(const Rect&, const Rect&) = default;
};

struct TitleBar {
  float Height = 0, Left = 0, Right = 0;
  friend bool operator==(const TitleBar&, const TitleBar&) = default;
};

using Align = std::uint8_t;
inline constexpr Align AlignStart = 0, AlignCenter = 1, AlignEnd = 2, AlignStretch = 3, AlignSpaceBetween = 4,
                       AlignSpaceAround = 5, AlignSpaceEvenly = 6, AlignBaseline = 7, AlignUnset = 8;
using Anchor = std::uint8_t;  // 0 to 14
using Direction = std::uint8_t;  // 0 left to right, 1 right to left
inline constexpr Direction LTR = 0, RTL = 1;
using Cursor = std::uint8_t;  // the platform's cursor numbers
using BorderStyle = std::uint8_t;
using Modifiers = std::uint8_t;
using Key = std::uint16_t;

// A grid track size: its kind (TrackFraction, a share of the free space,
// for the tracks Columns and GridRows make) and its value.
struct Track {
  std::uint8_t Kind = 0;
  float Value = 0;
  friend bool operator==(const Track&, const Track&) = default;
};
inline constexpr std::uint8_t TrackFraction = 2;

// ---- Theme ---------------------------------------------------------------

// The design tokens every element is painted with when it sets nothing of
// its own. The engine's default theme is LightTheme or DarkTheme by the
// system appearance, adapted to the system preferences; a theme set with
// Context::SetTheme is used as it is.
struct Theme {
  bool Dark = false;  // a dark theme
  Color Background;   // window background
  Color Surface;      // fill of controls and panels
  Color SurfaceHover;
  Color SurfacePressed;
  Color Border;       // borders and separators
  Color Text;
  Color TextMuted;    // secondary text
  Color Accent;
  Color AccentHover;
  Color AccentPressed;
  Color AccentText;   // text on the accent colour
  Color Danger;
  Color Warning;
  Color Success;
  Color Selection;    // selection highlight
  Color Focus;        // focus ring
  Color Inverse;      // inverse surface
  Color InverseText;
  Color Scrollbar;
  float ScrollbarWidth = 0;  // points; 0 or less means 6
  float Radius = 0;          // default corner radius, points
  float Spacing = 0;         // spacing unit, points
  float FontSize = 0;        // default font size, points
  std::string Font;          // default font family; empty leaves it unset

  // n spacing units (4 points each while Spacing is not positive).
  float Space(float n) const;
  // n times the font size (13 points while FontSize is not positive).
  float Rem(float n) const;
};
// The built-in themes, newly made: the caller owns and may change them.
std::unique_ptr<Theme> LightTheme();
std::unique_ptr<Theme> DarkTheme();

// The system's appearance and accessibility preferences.
struct Preferences {
  Color Accent;               // the user's accent colour; alpha 0 means none
  bool ReduceMotion = false;  // less motion
  bool HighContrast = false;  // more contrast
  float TextScale = 1;        // text size factor, greater than 0 once read
  friend bool operator==(const Preferences&, const Preferences&) = default;
};

// ---- Paint values ----------------------------------------------------------

struct Point {
  float X = 0, Y = 0;
  friend bool operator==(const Point&, const Point&) = default;
};

inline constexpr BorderStyle BorderSolid = 0, BorderDashed = 1;

struct GradientStop {
  ui::Color Color;
  float At = 0;  // 0 to 1
  friend bool operator==(const GradientStop&, const GradientStop&) = default;
};

// A linear gradient. Angle 0 runs from bottom to top, 90 from left to right.
// From and To sit at Start and End along the gradient line (both 0 means 0
// and 1); Stops, when given, replace From, To, Start and End.
struct LinearGradient {
  ui::Color From, To;
  float Angle = 0;
  float Start = 0, End = 0;
  bool Oklab = false;  // interpolate in Oklab rather than sRGB
  std::vector<GradientStop> Stops;
  friend bool operator==(const LinearGradient&, const LinearGradient&) = default;
};

// A conic gradient swept around Center (fractions of the box; (0, 0) means
// the middle) from the direction Angle (degrees).
struct ConicGradient {
  std::vector<GradientStop> Stops;
  Point Center;
  float Angle = 0;
  bool Oklab = false;
  friend bool operator==(const ConicGradient&, const ConicGradient&) = default;
};

// How an image is placed in its box; every other value is FitNone.
using Fit = std::uint8_t;
inline constexpr Fit FitContain = 0, FitCover = 1, FitFill = 2, FitScaleDown = 3, FitNone = 4;

// A 4×4 matrix, row-major, applied to column vectors (x, y, z, 1): entry
// [4·r + c] is row r, column c.
using mat4 = std::array<float, 16>;

// An element transform: a 2-D projective map (scene::Affine) or, once a 3-D
// rotation or a perspective took part, a 4×4 matrix. The zero value is the
// identity. A built 4×4 matrix is never changed, so copies share it; 2-D
// transforms never allocate. Every constructor stops the process on a value
// that is not finite ("ui: transform values must be finite").
struct Transform {
  scene::Affine m;                       // the 2-D transform, used while d3 is none
  std::shared_ptr<const ui::mat4> d3;    // the 4×4 matrix; when set, m is zero

  // This transform, then u.
  Transform Then(const Transform& u) const;
  // The 4×4 form: d3, or the embedding of m.
  ui::mat4 mat4() const;
  // The 2-D projective map used for drawing and hit testing.
  scene::Affine flat() const;
  // Whether the front face is turned away from the viewer.
  bool facesAway() const;
  // The identity as a 2-D transform (a 3-D identity is not).
  bool Identity() const { return !d3 && !m.Set; }
  friend bool operator==(const Transform& a, const Transform& b) {
    return a.m == b.m && (a.d3 == b.d3 || (a.d3 && b.d3 && *a.d3 == *b.d3));
  }
};
// Constructors; angles in degrees, positive turning x toward y (clockwise
// on screen). RotationX, RotationY and Perspective are always 3-D.
Transform Translation(float x, float y);
Transform Scaling(float x, float y);
Transform Rotation(float degrees);
Transform Skewing(float x, float y);
Transform RotationX(float degrees);
Transform RotationY(float degrees);
// d must be positive ("ui: Perspective's distance must be positive").
Transform Perspective(float d);

// An accessibility role: 0 derived from the element, 1 hidden, n of 2 or
// more the platform role n − 2.
using Role = std::uint16_t;

// ---- Motion and scrolling values ---------------------------------------------

// A curve from progress 0..1 to eased progress; a plain function so that
// animations stay plain values.
using Easing = float (*)(float);
float Linear(float t);   // t
float EaseOut(float t);  // 1 − (1 − t)³

// A damped spring: by Duration (period, 0 means 500 ms) and Bounce (−1 to 1,
// 0 critically damped), or by Stiffness and Damping (either non-zero gives
// the other its default: 170 and 26), never both. Mass 0 means 1, Precision
// (the rest threshold) 0 means 0.001; a non-zero Velocity replaces the
// moving value's velocity when the spring starts.
struct SpringOptions {
  base::Duration Duration{};
  double Bounce = 0, Mass = 0, Stiffness = 0, Damping = 0, Precision = 0;
  float Velocity = 0;
};

// How a value moves to a new target: a tween of Duration (eased, EaseOut
// when Ease is none) or, with Duration 0, the spring. A positive Delay
// defers a change of target. The zero value is the default spring.
struct Animation {
  base::Duration Duration{};
  Easing Ease = nullptr;
  SpringOptions Spring;
  base::Duration Delay{};
};

// One timed value of a keyframe sequence; Ease shapes the segment that ends
// here (Linear when none).
struct Keyframe {
  base::Duration At{};
  float Value = 0;
  Easing Ease = nullptr;
};
inline constexpr int RepeatForever = -1;
// A sequence restarts whenever Run differs from the one it started with.
struct KeyframeOptions {
  std::uint64_t Run = 0;
  int Repeat = 0;  // plays after the first; RepeatForever
  bool Alternate = false;
  base::Duration Delay{}, RepeatDelay{};
};

// A change of an element's text, picture or bitmap blended at paint time:
// numbers roll only their changed characters. Animation none means a spring
// of 350 ms without bounce.
struct ContentTransition {
  bool Numeric = false;
  bool Down = false;
  std::optional<ui::Animation> Animation;
};

// How a draggable element moves: Axis 0 or 3 both axes; Bounds the allowed
// offsets (rubber-banded past them unless Rigid); Snap picks the resting
// place from the projected landing point.
struct DraggableOptions {
  Orientation Axis = 0;
  std::optional<Rect> Bounds;
  bool Rigid = false;
  std::function<Point(Point)> Snap;
  ui::Animation Animation;
};

// The rubber-band clamp: v past [min, max] is pulled back so that it never
// gets d beyond the limit (d 0 clamps hard).
float Rubberband(float v, float min, float max, float d);

// A dragged value that carries several items (rows of a list) says how
// many; the drag image shows the count in a badge when it is above 1.
template <class T>
concept ItemCounted = requires(const T& v) {
  { v.ItemCount() } -> std::convertible_to<std::int64_t>;
};
// The item count of a dragged value, read through the counter Drag keeps
// beside it.
using DragCountFn = std::int64_t (*)(const std::any&);

class Element;
namespace detail {
struct scrollGlide;
struct KeyValue;
// The keyed animations behind Element's templates (motion.cpp).
float animateTo(const Element& e, const KeyValue& key, float target, const Animation& a);
float jump(const Element& e, const KeyValue& key, float v);
float velocity(const Element& e, const KeyValue& key);
bool settled(const Element& e, const KeyValue& key);
// Keyed tweens and loops (keyed.cpp); a stale element yields 0.
float animateFor(const Element& e, const KeyValue& key, float target, base::Duration d, Easing ease);
float loop(const Element& e, const KeyValue& key, base::Duration period, Easing ease);
bool arrived(const Element& e, const KeyValue& key);
Color animateColor(const Element& e, const KeyValue& key, Color target, const Animation& a);
float keyframes(const Element& e, const KeyValue& key, std::span<const Keyframe> frames, const KeyframeOptions& o);
}  // namespace detail

// A scroll container's offsets as the application sees them, bound to one
// container per build with TrackScroll. The engine writes X, Y, MaxX and
// MaxY; assigning X or Y moves the container in the next layout (a NaN
// counts as 0). Keep it alive as long as it is bound; it is neither copied
// nor moved.
class ScrollState {
 public:
  ScrollState();
  ~ScrollState();
  ScrollState(const ScrollState&) = delete;
  ScrollState& operator=(const ScrollState&) = delete;

  float X = 0, Y = 0;
  float MaxX = 0, MaxY = 0;

  // An animated scroll to (x, y), clamped to the maxima when it starts.
  void ScrollTo(float x, float y, const ui::Animation& a = {});
  // Whether an animated scroll is in progress.
  bool Scrolling() const;

  // The engine's own: the bound element and the animated scroll.
  std::uint32_t owner_ = 0;
  std::uint64_t id_ = 0;
  std::unique_ptr<detail::scrollGlide> glide_;
};

// A short notification card at the bottom centre of the window (Context's
// Toast, ToastAction, AddToast and CloseToast). It stays for Timeout (0
// means 4 s, negative until closed), counted only while the window has
// focus and the pointer and keyboard focus are away from the toasts.
struct Toast {
  std::string ID;           // identity; empty: the window assigns "toast-<n>"
  std::string Title;        // the first line of the card
  std::string Description;  // an optional second text
  std::string Type;         // kept for the program; not shown
  base::Duration Timeout{};
  std::string Action;                // label of the action button
  std::function<void()> OnAction;    // the button exists only when this is set
  std::function<void()> OnClose;     // called once when the toast leaves the list
  std::any Data;                     // kept for the program
};

class Context;
class Services;
class Element;
class Router;  // router.h
class Painter;  // the drawing context of the paint pass
class Material;  // effect.h
class Effect;    // effect.h
struct Span;     // richtext.h

namespace detail {
struct Core;
class Engine;
struct Node;
Engine* engineOf(const Context& c);
Node* nodeOf(const Element& e);

// A key as the identity of an element: its 64-bit hash with the category
// tag folded in, and what the duplicate-key line shows.
struct KeyValue {
  std::uint64_t h = 0;
  enum Kind : std::uint8_t { kNone, kSigned, kUnsigned, kString, kOther } kind = kNone;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  std::string_view s;  // a string key (copied into the pass arena) or a type name
};

std::uint64_t hashBytes(const void* p, std::size_t n);  // seeded per process
std::uint64_t typeHash(const void* type_tag);
inline constexpr std::uint64_t kG = 0x9E3779B97F4A7C15ull;
template <class T>
inline constexpr char typeTag = 0;

template <class T>
concept AdlKeyHash = requires(const T& v) {
  { velk_key_hash(v) } -> std::convertible_to<std::uint64_t>;
};

template <class T>
KeyValue keyOf(const T& v) {
  using U = std::remove_cvref_t<T>;
  KeyValue k;
  if constexpr (std::is_same_v<U, int>) {
    k.h = static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) * kG + 1, k.kind = KeyValue::kSigned, k.i = v;
  } else if constexpr (std::is_same_v<U, long> || std::is_same_v<U, long long>) {
    k.h = static_cast<std::uint64_t>(static_cast<std::int64_t>(v)) * kG + 2, k.kind = KeyValue::kSigned, k.i = v;
  } else if constexpr (std::is_same_v<U, unsigned long> || std::is_same_v<U, unsigned long long>) {
    k.h = static_cast<std::uint64_t>(v) * kG + 3, k.kind = KeyValue::kUnsigned, k.u = v;
  } else if constexpr (std::is_convertible_v<const U&, std::string_view>) {
    std::string_view s = v;
    k.h = hashBytes(s.data(), s.size()), k.kind = KeyValue::kString, k.s = s;
  } else if constexpr (std::is_integral_v<U> || std::is_enum_v<U>) {
    std::uint64_t raw = 0;
    if constexpr (std::is_enum_v<U>) {
      raw = static_cast<std::uint64_t>(static_cast<std::underlying_type_t<U>>(v));
    } else {
      raw = static_cast<std::uint64_t>(v);
    }
    k.h = hashBytes(&raw, sizeof raw) ^ (typeHash(&typeTag<U>) * kG);
    k.kind = std::is_signed_v<U> ? KeyValue::kSigned : KeyValue::kUnsigned;
    k.i = static_cast<std::int64_t>(raw), k.u = raw;
  } else {
    static_assert(AdlKeyHash<U>, "ui: a key must be an integer, an enum, a string, or a type with velk_key_hash");
    k.h = static_cast<std::uint64_t>(velk_key_hash(v)) ^ (typeHash(&typeTag<U>) * kG);
    k.kind = KeyValue::kOther, k.u = k.h;
  }
  return k;
}

// A borrowed callable of no arguments, called while the borrower runs.
class FnRef {
 public:
  template <class F>
  FnRef(F& f) : obj_(&f), call_([](void* o) { (*static_cast<F*>(o))(); }) {}  // NOLINT
  void operator()() const { call_(obj_); }

 private:
  void* obj_;
  void (*call_)(void*);
};

// A callable stored in a pass's arena by store(): two words, copied freely,
// valid until the next pass of its window begins. The zero value holds none.
template <class Sig>
class Callback;
template <class R, class... A>
class Callback<R(A...)> {
 public:
  using Owned = std::unique_ptr<void, void (*)(void*)>;
  Callback() = default;
  template <class F>
  explicit Callback(F* f) : obj_(f), call_([](void* o, A... a) -> R { return (*static_cast<F*>(o))(static_cast<A>(a)...); }) {}
  explicit operator bool() const { return call_ != nullptr; }
  R operator()(A... a) const { return call_(obj_, static_cast<A>(a)...); }

  // Outliving the pass: a callback whose callable can be copied (the ones
  // the engine stores) gives a heap copy of it, owned by the second member;
  // any other gives the zero Callback and no owner.
  template <class F>
  static Callback Copyable(F* f) {
    Callback c(f);
    if constexpr (std::is_copy_constructible_v<F>) {
      c.copy_ = [](const void* o) {
        return Owned(new F(*static_cast<const F*>(o)), [](void* p) { delete static_cast<F*>(p); });
      };
    }
    return c;
  }
  std::pair<Callback, Owned> Keep() const {
    if (!copy_) return {Callback{}, Owned(nullptr, nullptr)};
    Owned o = copy_(obj_);
    Callback c = *this;
    c.obj_ = o.get();
    return {c, std::move(o)};
  }

 private:
  void* obj_ = nullptr;
  R (*call_)(void*, A...) = nullptr;
  Owned (*copy_)(const void*) = nullptr;
};

// Room in the arena of e's pass (null when e does not resolve), and a
// destructor the arena runs when the pass's arena is reset.
void* storeBytes(const Element& e, std::size_t n, std::size_t align);
void storeDtor(const Element& e, void* obj, void (*dtor)(void*));

// Moves or copies f into the arena of e's pass; the zero Callback when e
// does not resolve.
template <class Sig, class F>
Callback<Sig> store(const Element& e, F&& f) {
  using U = std::decay_t<F>;
  void* p = storeBytes(e, sizeof(U), alignof(U));
  if (!p) return {};
  U* obj = ::new (p) U(std::forward<F>(f));
  if constexpr (!std::is_trivially_destructible_v<U>) storeDtor(e, obj, [](void* o) { static_cast<U*>(o)->~U(); });
  return Callback<Sig>::Copyable(obj);
}
using DrawFn = Callback<void(Painter&, Rect)>;

// What focus bindings need of a variable's type, made once per type.
struct FocusType {
  bool (*eq)(const void* a, const void* b);
  bool (*zero)(const void* a);
  void (*assign)(void* dst, const void* src);
  std::shared_ptr<void> (*clone)(const void* src);
  void (*reset)(void* dst);  // *dst = T{}
};
template <class T>
const FocusType& focusTypeOf() {
  static const FocusType t{
      [](const void* a, const void* b) { return static_cast<bool>(*static_cast<const T*>(a) == *static_cast<const T*>(b)); },
      [](const void* a) { return static_cast<bool>(*static_cast<const T*>(a) == T{}); },
      [](void* dst, const void* src) { *static_cast<T*>(dst) = *static_cast<const T*>(src); },
      [](const void* src) -> std::shared_ptr<void> { return std::make_shared<T>(*static_cast<const T*>(src)); },
      [](void* dst) { *static_cast<T*>(dst) = T{}; }};
  return t;
}
}  // namespace detail

// ---- Transitions, poses and timelines (transition.cpp, pose.cpp, timeline.cpp) ----

// A key of any type kept beyond the pass, compared by type and value: the
// key of a matched-element transition. The zero value is no key.
class MatchKey {
 public:
  MatchKey() = default;
  template <class K>
    requires(!std::is_same_v<std::remove_cvref_t<K>, MatchKey>)
  MatchKey(const K& key) : MatchKey(detail::keyOf(key), 0) {}  // NOLINT: any key converts
  MatchKey(const MatchKey& o) : MatchKey(o.k_, 0) { set_ = o.set_; }
  MatchKey(MatchKey&& o) noexcept : k_(o.k_), s_(std::move(o.s_)), set_(o.set_) { k_.s = k_.kind == detail::KeyValue::kString ? std::string_view(s_) : k_.s; }
  MatchKey& operator=(const MatchKey& o);
  MatchKey& operator=(MatchKey&& o) noexcept;
  bool Set() const { return set_; }
  // The key as the engine compares and prints it (its string owned here).
  const detail::KeyValue& Value() const { return k_; }
  friend bool operator==(const MatchKey& a, const MatchKey& b);

 private:
  MatchKey(const detail::KeyValue& k, int);
  detail::KeyValue k_;
  std::string s_;
  bool set_ = false;
};

// An enter start state or an exit end state, relative to the element's box.
// Opacity is clamped to 0..1 (0: fully transparent); Collapse starts or ends
// the size along the parent's main axis at 0; Scale 0 means 1; degrees.
struct Motion {
  float X = 0, Y = 0;
  float Opacity = 0;
  bool Collapse = false;
  float Scale = 0;
  float Rotate = 0;
};

// How an element animates its layout changes, its entry and exit. Duration
// 0 or less means 200 ms, Ease none EaseOut; Animation replaces both. With
// none of Position, Size and Colors set, all three are animated. Match keys
// a matched-element transition.
struct ElementTransition {
  base::Duration Duration{};
  Easing Ease = nullptr;
  std::optional<ui::Animation> Animation;
  bool Position = false, Size = false, Colors = false;
  std::optional<Motion> Enter, Exit;
  MatchKey Match;
};

// A pose on top of the element's layout and transform: points, a uniform
// scale (0 means 1), degrees, and how far it is faded out (0..1).
struct Pose {
  float X = 0, Y = 0, Scale = 0, Rotate = 0, Fade = 0;
};

// How a timeline's clock runs; zero fields are the defaults. Run restarts it
// when it changes; Repeat counts plays after the first (RepeatForever); Seek
// and Progress fix the clock.
struct TimelineOptions {
  std::uint64_t Run = 0;
  int Repeat = 0;
  bool Alternate = false;
  base::Duration Delay{}, RepeatDelay{};
  bool Paused = false, Reverse = false;
  std::optional<base::Duration> Seek;
  std::optional<float> Progress;
};

// One tween of a timeline; Ease none is EaseOut.
struct Tween {
  float From = 0, To = 0;
  base::Duration Duration{};
  Easing Ease = nullptr;
};

// Where a timeline item starts: kind 0 after the previous tween of the
// build, 1 with it, 2 at an absolute time, 3 at a label; each plus At.
struct Placement {
  std::uint8_t Kind = 0;
  base::Duration At{};
  std::string_view Label;
};
inline Placement After(base::Duration at = {}) { return {0, at, {}}; }
inline Placement With(base::Duration at = {}) { return {1, at, {}}; }
inline Placement At(base::Duration at) { return {2, at, {}}; }
inline Placement AtLabel(std::string_view label, base::Duration at = {}) { return {3, at, label}; }

namespace detail {
struct timelineState;
}
// The handle of an element's timeline in this build. A handle of no element
// (the zero value) does nothing and answers zero values.
class Timeline {
 public:
  Timeline() = default;
  explicit Timeline(detail::timelineState* st) : st_(st) {}
  explicit operator bool() const { return st_ != nullptr; }
  // Places a tween and returns its value at the playhead.
  float Tween(const ui::Tween& tw, std::initializer_list<Placement> at = {}) const;
  // Places a label (by default at the end of the previous tween).
  void Label(std::string_view name, std::initializer_list<Placement> at = {}) const;
  base::Duration Duration() const;
  base::Duration Time() const;
  float Progress() const;
  bool Settled() const;
  bool Arrived() const;

 private:
  detail::timelineState* st_ = nullptr;
};

namespace detail {
Timeline timeline(const Element& e, const KeyValue& key, const TimelineOptions& o);
}
// ---- Text inputs (text_input.h) ----------------------------------------------

// A coloured or weighted range of a text input's runes [Start, End); used only
// when End exceeds Start.
struct TextRange {
  int Start = 0;
  int End = 0;
  ui::Color Color;  // alpha 0: no colour
  int Weight = 0;   // 0: unchanged
  friend bool operator==(const TextRange&, const TextRange&) = default;
};

// One piece of a static text selection: the text element, its whole text
// and the selected rune range [Start, End).
struct SelectedText {
  std::uint64_t ID = 0;
  std::string Text;
  int Start = 0;
  int End = 0;
  friend bool operator==(const SelectedText&, const SelectedText&) = default;
};
class TextKey;          // the key offered to an input's OnTextKey hook (editor.h)
class TextInputClient;  // an element's input-method client (text_input.h)
class TextBuffer;       // a document shared with other threads (text_buffer.h)
class TextLines;        // the logical lines of a tracked text area (text_layout.h)

// ---- Element ---------------------------------------------------------------

// The application's handle on one element of the current build pass: 16
// bytes, copied freely. Every method of a handle that does not resolve
// (stale, zero, outside a frame) does nothing and returns a zero value.
class Element {
 public:
  Element() = default;

  bool Valid() const;
  // The element's 64-bit id (0 for no element).
  std::uint64_t ID() const;
  // Runs fn with this element as the parent of the elements fn creates.
  template <class F>
  Element Children(F&& fn) const {
    return children(detail::FnRef(fn));
  }
  // Gives the element a key after construction: its state becomes the one of
  // that key under the same parent.
  template <class K>
  Element Key(const K& key) const {
    return rekey(detail::keyOf(key));
  }

  // Custom drawing below the element's content (Draw) or above its children
  // (DrawOver): fn(Painter&, Rect box) runs while the frame paints, in the
  // element's layout space. fn is stored in the pass (see the file comment).
  template <class F>
    requires std::is_invocable_v<std::decay_t<F>&, Painter&, Rect>
  Element Draw(F&& fn) const {
    return setDraw(detail::store<void(Painter&, Rect)>(*this, std::forward<F>(fn)), false);
  }
  template <class F>
    requires std::is_invocable_v<std::decay_t<F>&, Painter&, Rect>
  Element DrawOver(F&& fn) const {
    return setDraw(detail::store<void(Painter&, Rect)>(*this, std::forward<F>(fn)), true);
  }

  // ---- Keyed animations: values kept under key in the element's state ----
  // Each returns the value to show in this frame. The first request of a
  // key shows its target at once.
  template <class K>
  float AnimateTo(const K& key, float target, const ui::Animation& a = {}) const {
    return detail::animateTo(*this, detail::keyOf(key), target, a);
  }
  // A tween of d (at least 1 ms) with EaseOut, or with ease.
  template <class K>
  float Animate(const K& key, float target, base::Duration d) const {
    return AnimateWith(key, target, d, EaseOut);
  }
  template <class K>
  float AnimateWith(const K& key, float target, base::Duration d, Easing ease) const {
    return detail::animateFor(*this, detail::keyOf(key), target, d, ease);
  }
  // A repeating phase: ease of the fraction of period (at least 1 ms) gone
  // since the key was first asked for, in [0, 1]; frames keep coming while
  // it is asked for. ease is required (Linear for a plain ramp).
  template <class K>
  float Loop(const K& key, base::Duration period, Easing ease) const {
    return detail::loop(*this, detail::keyOf(key), period, ease);
  }
  template <class K>
  float Spring(const K& key, float target, const SpringOptions& o = {}) const {
    ui::Animation a;
    a.Spring = o;
    return detail::animateTo(*this, detail::keyOf(key), target, a);
  }
  // Sets the value at once; successive jumps within 0.1 s measure a velocity
  // that a following spring starts with.
  template <class K>
  float Jump(const K& key, float v) const {
    return detail::jump(*this, detail::keyOf(key), v);
  }
  template <class K>
  float Velocity(const K& key) const {
    return detail::velocity(*this, detail::keyOf(key));
  }
  // At rest (true for a key never used), and came to rest in this frame.
  template <class K>
  bool Settled(const K& key) const {
    return detail::settled(*this, detail::keyOf(key));
  }
  template <class K>
  bool Arrived(const K& key) const {
    return detail::arrived(*this, detail::keyOf(key));
  }
  template <class K>
  Color AnimateColor(const K& key, Color target, const ui::Animation& a = {}) const {
    return detail::animateColor(*this, detail::keyOf(key), target, a);
  }
  // A keyframe sequence, started on its first request and restarted only
  // when the options' Run changes.
  template <class K>
  float Keyframes(const K& key, std::span<const Keyframe> frames, const KeyframeOptions& o = {}) const {
    return detail::keyframes(*this, detail::keyOf(key), frames, o);
  }
  template <class K>
  float Keyframes(const K& key, std::initializer_list<Keyframe> frames, const KeyframeOptions& o = {}) const {
    return detail::keyframes(*this, detail::keyOf(key), std::span<const Keyframe>(frames.begin(), frames.size()), o);
  }
  // The timeline under key: its clock lives in the element's state; ask for
  // it once per build.
  template <class K>
  ui::Timeline Timeline(const K& key, const TimelineOptions& o = {}) const {
    return detail::timeline(*this, detail::keyOf(key), o);
  }

  // The element's own input handler: fn(const InputEvent&) gets pointer,
  // key, text and command events in local coordinates and returns true when
  // it handled one (a handled event asks for a frame). fn is stored in the
  // pass (see the file comment); the handler of the last build is the one
  // events reach.
  template <class F>
    requires std::is_invocable_r_v<bool, std::decay_t<F>&, const InputEvent&>
  Element HandleInput(F&& fn) const {
    return setInput(detail::store<bool(const InputEvent&)>(*this, std::forward<F>(fn)));
  }

  // Binds h to this element for this pass (Bind and Ref are the same).
  Element Bind(Handle& h) const;
  Element Ref(Handle& h) const { return Bind(h); }
  // Callbacks run after the view returned, in the pass that saw the click,
  // the change, the submission or the shortcut; they are stored in the pass
  // (see the file comment).
  template <class F>
    requires std::is_invocable_v<std::decay_t<F>&>
  Element OnClick(F&& fn) const {
    return on(0, 0, 0, detail::store<void()>(*this, std::forward<F>(fn)));
  }
  template <class F>
    requires std::is_invocable_v<std::decay_t<F>&>
  Element OnChange(F&& fn) const {
    return on(1, 0, 0, detail::store<void()>(*this, std::forward<F>(fn)));
  }
  template <class F>
    requires std::is_invocable_v<std::decay_t<F>&>
  Element OnSubmit(F&& fn) const {
    return on(2, 0, 0, detail::store<void()>(*this, std::forward<F>(fn)));
  }
  template <class F>
    requires std::is_invocable_v<std::decay_t<F>&>
  Element OnShortcut(Modifiers mods, ui::Key key, F&& fn) const {
    return on(3, mods, key, detail::store<void()>(*this, std::forward<F>(fn)));
  }

  // Ties which element of a set has focus to *field: while *field equals
  // this element's value the element is focused, and focus moving onto one
  // of the set writes its value (the type's zero value when focus leaves
  // the set). A binding whose pass registers none of its members is dropped:
  // a variable may not outlive its window, and a later FocusBind starts anew
  // from the variable's current value.
  template <class T>
    requires std::equality_comparable<T> && std::default_initializable<T> && std::copyable<T>
  Element FocusBind(T* field, const T& value) const {
    if (!field) base::Misuse("ui: FocusBind needs a non-nil pointer to a comparable value");
    return focusBind(field, &value, detail::focusTypeOf<T>());
  }

  // Makes the element a drag source of value for this pass: pressing it,
  // or a plain element inside it, and moving the pointer 4 points drags the
  // value to a target that accepts it (DropValue). The dragged value
  // follows the latest build. A value whose type has ItemCount() shows its
  // count in a badge when above 1.
  template <class T>
  Element Drag(T&& value) const {
    using U = std::remove_cvref_t<T>;
    DragCountFn count = nullptr;
    if constexpr (ItemCounted<U>) {
      count = [](const std::any& a) -> std::int64_t {
        const U* p = std::any_cast<U>(&a);
        return p ? static_cast<std::int64_t>(p->ItemCount()) : 0;
      };
    }
    return dragAny(std::any(std::forward<T>(value)), count);
  }

#include "velk/ui/core/api_gen.inc"

 private:
  friend class detail::Engine;
  friend detail::Node* detail::nodeOf(const Element&);
  Element(std::uint32_t owner, std::uint32_t slot, std::uint64_t epoch) : owner_(owner), slot_(slot), epoch_(epoch) {}
  detail::Node* node() const;
  Element children(detail::FnRef fn) const;
  Element rekey(const detail::KeyValue& key) const;
  Element setDraw(detail::DrawFn fn, bool over) const;
  Element setInput(detail::Callback<bool(const InputEvent&)> fn) const;
  Element on(std::uint8_t kind, Modifiers mods, ui::Key key, detail::Callback<void()> fn) const;
  Element focusBind(void* field, const void* value, const detail::FocusType& type) const;
  Element dragAny(std::any value, DragCountFn count) const;

  std::uint32_t owner_ = 0;  // 1-based index of the engine in the process's table
  std::uint32_t slot_ = 0;   // position in the pass's node arena
  std::uint64_t epoch_ = 0;  // the pass that made the element; never repeats
};

// ---- Services and Context -------------------------------------------------

// A window's clipboard, links and rebuild request, kept and used from any
// thread. It refers to the window weakly: once the window is closed or gone
// every operation does nothing (Invalidate works until the window is gone).
class Services {
 public:
  Services() = default;
  void Invalidate() const;
  std::string ReadClipboard() const;
  void WriteClipboard(std::string_view s) const;
  platform::TransferData ReadClipboardData(const std::vector<transfer::Format>& formats) const;
  std::vector<transfer::Format> ClipboardFormats() const;
  void WriteClipboardData(platform::TransferData data) const;
  void OpenURL(std::string_view url) const;

 private:
  friend class Context;
  explicit Services(std::weak_ptr<detail::Core> core) : core_(std::move(core)) {}
  std::weak_ptr<detail::Core> core_;
};

// The application's handle on one window, handed to the view in every pass.
// Copies share one core; operations outside a frame or after the window
// closed do nothing and answer zero values (Invalidate works until the
// window is gone).
class Context {
 public:
  Context() = default;

  bool Valid() const;
  // The theme of the pass; none outside a frame.
  const ui::Theme* Theme() const;
  // Replaces the theme for the rest of the pass and restyles the root.
  void SetTheme(const ui::Theme& t) const;
  // The system preferences, read from the window once between two system
  // changes; zero values outside a frame.
  ui::Preferences Preferences() const;
  // The window's locale tag as read at the start of the current pass; empty
  // outside a frame.
  std::string Locale() const;
  // The system's regional formatting settings, asked from the window on
  // every call; zero outside a frame.
  i18n::Region Region() const;
  // Window content size in points.
  std::pair<float, float> Size() const;
  ui::TitleBar TitleBar() const;
  bool Vibrancy() const;
  // The frame time; every element of a pass sees the same.
  base::Time Now() const;
  Element Root() const;
  ui::Direction Direction() const;
  // The next element created in this pass gets the key.
  template <class K>
  void Key(const K& key) const {
    setKey(detail::keyOf(key));
  }
  void Invalidate() const;
  void AnimationFrame() const;
  void DisableAnimations() const;
  // A frame no later than the pass time plus d.
  void After(base::Duration d) const;
  std::string ReadClipboard() const;
  void WriteClipboard(std::string_view s) const;
  void Announce(std::string_view message) const;
  void OpenURL(std::string_view url) const;
  void OpenURLThen(std::string_view url, std::function<void(base::Error)> fn) const;
  // Registers a window shortcut for the next input; true when it was delivered now.
  bool Shortcut(ui::Modifiers mods, ui::Key key) const;
  ui::Services Services() const;
  // The held modifiers.
  ui::Modifiers Modifiers() const;
  // The router whose page is being built (router.h), or none.
  ui::Router* Router() const;
  // A shortcut of the current parent element inside an element's children,
  // of the window at the top level of the view; fn runs after the view
  // returned, in the pass the key was delivered.
  template <class F>
    requires std::is_invocable_v<std::decay_t<F>&>
  void OnShortcut(ui::Modifiers mods, ui::Key key, F&& fn) const {
    onShortcut(mods, key, detail::store<void()>(Root(), std::forward<F>(fn)));
  }
  // The size of the spans (richtext.h) laid out within `width` in the
  // theme's font, as Painter::MeasureText gives it while painting.
  std::pair<float, float> MeasureText(float width, std::span<const Span> spans) const;
  // Toasts, while a frame is being built (elsewhere they do nothing).
  // Toast and ToastAction use the message as the ID, so showing the same
  // message again replaces its card and restarts its timer. AddToast adds
  // t, or replaces the toast with its ID in place: the card stays and its
  // timer restarts, and the replaced toast's OnClose is not called since it
  // never left the list. It returns the ID ("" outside a frame). CloseToast
  // removes the toast with the ID, or every toast for "", then calls their
  // OnClose in order.
  void Toast(std::string_view message) const;
  void ToastAction(std::string_view message, std::string_view action, std::function<void()> fn) const;
  std::string AddToast(ui::Toast t) const;
  void CloseToast(std::string_view id) const;
  // The Handle forms, answered the same.
  bool Focused(const Handle& h) const { return h.Focused(*this); }
  bool FocusWithin(const Handle& h) const { return h.FocusWithin(*this); }
  Element Resolve(const Handle& h) const;

 private:
  void onShortcut(ui::Modifiers mods, ui::Key key, detail::Callback<void()> fn) const;
  friend class detail::Engine;
  friend detail::Engine* detail::engineOf(const Context&);
  friend class Handle;
  explicit Context(std::shared_ptr<detail::Core> core) : core_(std::move(core)) {}
  detail::Engine* building() const;
  void setKey(const detail::KeyValue& key) const;
  std::shared_ptr<detail::Core> core_;
};

// ---- Content -------------------------------------------------------------

// A window's native content: the view function run on every build pass.
class Content : public velk::Content {
 public:
  explicit Content(std::function<void(Context&)> view) : view_(std::move(view)) {}
  void AttachContent(std::shared_ptr<surface::Conn> conn) override;

 private:
  std::function<void(Context&)> view_;
};

std::shared_ptr<Content> View(std::function<void(Context&)> view);

template <class F>
  requires std::is_invocable_v<std::decay_t<F>&>
void Handle::OnShortcut(const Context& c, std::uint8_t mods, std::uint16_t key, F&& fn) {
  detail::Callback<void()> cb = detail::store<void()>(c.Root(), std::forward<F>(fn));
  if (cb) onShortcut(c, mods, key, cb);
}

// ---- Constructors -----------------------------------------------------------
// Each creates one element as the last child of the current parent and
// returns its handle; outside a frame they return the zero Element.

using Here = std::source_location;

Element Box(Context& c, Here at = Here::current());
Element Column(Context& c, Here at = Here::current());
Element Row(Context& c, Here at = Here::current());
Element Scroll(Context& c, Here at = Here::current());
Element ScrollHorizontal(Context& c, Here at = Here::current());
Element Spacer(Context& c, Here at = Here::current());
Element Divider(Context& c, Here at = Here::current());
Element Text(Context& c, std::string_view s, Here at = Here::current());
Element Link(Context& c, std::string_view text, std::string_view target, Here at = Here::current());
Element Button(Context& c, std::string_view label, Here at = Here::current());
Element PrimaryButton(Context& c, std::string_view label, Here at = Here::current());
Element Checkbox(Context& c, bool* checked, std::string_view label, Here at = Here::current());
Element Progress(Context& c, double value, Here at = Here::current());
Element Select(Context& c, std::string* selected, std::span<const std::string> options, Here at = Here::current());
Element TextInputBase(Context& c, std::string* value, Here at = Here::current());
Element TextAreaBase(Context& c, std::string* value, Here at = Here::current());
Element TextInput(Context& c, std::string* value, Here at = Here::current());
// A text area showing a shared document (text_buffer.h), which must outlive it.
Element TextAreaBase(Context& c, TextBuffer* document, Here at = Here::current());
// -1 while closed or open, the chosen button's index, -2 when dismissed; 0
// outside a frame.
int AlertDialog(Context& c, bool* open, std::string_view title, std::string_view message,
                std::span<const std::string> buttons, Here at = Here::current());

}  // namespace velk::ui
