// The engine behind the builder API, for the package's own files and its
// test helpers: the node and state records, the per-window engine with its
// frame cycle, the window host with its seams (clock and timers, the GPU
// renderer), and frame statistics. Applications use ui.h.
#pragma once

#include <any>
#include <array>
#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/time.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/scene/scene.h"
#include "velk/internal/text/layout.h"
#include "velk/internal/text/style.h"
#include "velk/ui/core/binding.h"
#include "velk/ui/core/host.h"
#include "velk/ui/core/passes.h"
#include "velk/ui/core/routing.h"
#include "velk/ui/core/span.h"
#include "velk/ui/ui.h"
#include "velk/window.h"

namespace velk::text {
class System;
struct Layout;
using LayoutRef = std::shared_ptr<const Layout>;
}

namespace velk::metal {
struct Binding;
}

namespace velk::ui {
class Canvas;  // paint/canvas.h
class ListState;
class editor;
}

namespace velk::ui::detail {

struct listFrame;
// The painter's records (paint/paint.h, paint/richtext.h): the rare paint
// properties of a node, a state's rich-text cache and the engine's painter,
// each made and read by the paint chapter.
struct PaintExtra;
struct PaintState;
struct spanCache;

// ---- Records of a pass ---------------------------------------------------

using Kind = std::uint8_t;
inline constexpr Kind kBox = 0, kText = 1, kImage = 2, kTextInput = 3, kIcon = 4;
// The deepest an element may be nested below its window's root.
inline constexpr std::int64_t kMaxDepth = 1000;

struct Length {
  float v = 0;
  std::uint8_t u = 0;  // 0 unset, 1 points, 2 percent
  friend bool operator==(const Length&, const Length&) = default;
};

struct TextStyle {
  std::uint32_t set = 0;
  std::string_view family;
  float size = 0;
  int weight = 0;
  bool italic = false;
  Color color;
  float lineHeight = 0;
  bool fixedLine = false;
  Align align = 0;
  bool underline = false, wavy = false, strike = false;
  float spacing = 0;
  std::string_view features, lang;
  Color decoColor;
  float decoThick = 0;
  Color background, selection;
};

struct Stripes {
  Color color;
  float width = 0, gap = 0, angle = 0;
};

struct Shadow {
  float x = 0, y = 0, blur = 0, spread = 0;
  Color color;
  bool inset = false;
};

struct Gradient {
  Color from, to;
  float angle = 0;
};

struct State;
struct Node;
class Engine;
// Forms and toolbars (form.h, toolbar.h).
struct FormBuild;
struct FieldParts;
struct ToolbarItem;
// Fitted table columns (list_cells.cpp).
struct tableFit;
using DrawFn = ui::detail::DrawFn;

// An element's pose of this build (pose.cpp): the target and its motion as
// AnimatePose gave them, and the pose shown (its matrix, unset for the
// identity, and its fade), kept in the pass arena.
struct PoseAt {
  ui::Pose target;
  ui::Animation anim;
  scene::Affine m;
  float fade = 0;
  bool reposed = false;  // re-sampled in the current paint-only frame
};

// The parts few elements have, kept in the pass arena and made on first
// write, so that the node stays small.
struct Rare {
  Gradient grad;
  Stripes stripes;
  std::string_view label;  // the accessibility label
  std::int8_t checked = 0;
  DrawFn paintFn, paintAfterFn;
  // Controls (controls.cpp): the style function the painter runs before it
  // paints the element, so that hover and press colours follow the pointer.
  Callback<void(Node&)> styleFn;
};

// ---- Layout records (layout.cpp, layoutcache.cpp, measure.cpp) -----------

// A grid item's cell: start column and row (1 or more, 0 for automatic) and
// spans. A span is stored as given, so 0 or less may arrive here; the grid
// must read a span below 1 as 1 and never index tracks with it.
struct Cell {
  std::int16_t col = 0, row = 0, colSpan = 0, rowSpan = 0;
  friend bool operator==(const Cell&, const Cell&) = default;
};

// What decides an element's box: compared whole by the layout cache, so
// every field here is a layout input.
struct LayoutStyle {
  std::string_view text;
  Kind kind = kBox;
  bool row = false, wrap = false, reverse = false, wrapReverse = false;
  std::uint8_t dir = 0, logical = 0;  // dir: bit 0 right to left, bit 1 set explicitly
  Align justify = AlignUnset, align = AlignUnset, self = AlignUnset, alignContent = AlignUnset;
  float gapX = 0, gapY = 0;
  std::array<float, 4> pad{}, border{}, margin{};  // top, right, bottom, left
  Length width, height, minW, minH, maxW, maxH;
  float grow = 0, shrink = 1;
  Length basis;
  std::array<Length, 4> inset{};
  float aspect = 0;
  bool grid = false;
  Align justifyItems = AlignUnset, justifySelf = AlignUnset;
  int maxLines = 0;
  bool single = false, noWrap = false;
  float rowMinW = 0;  // a row's minimum width, which scrolls horizontally when positive
  std::string_view ellipsis;
  bool baselines = false;  // a form row whose label follows its field's first line
  Cell cell;
  friend bool operator==(const LayoutStyle&, const LayoutStyle&) = default;
};

// One remembered height: the border-box height at a border-box width.
struct Measure {
  float availW = 0, h = 0;
};

// A node's measurement memo; zero for a new node, carried over with a
// reused layout.
struct Measured {
  std::array<Measure, 4> measures{};
  std::array<float, 2> leaf{};  // a leaf's max-content and min-content widths
  std::array<float, 2> intr{};  // intrinsic width: 0 max-content, 1 min-content
  std::int8_t nmeasure = 0;     // measures in use, 0 to 4
  bool leafOK = false;
  std::uint8_t intrOK = 0;      // bit 1 for index 0, bit 2 for index 1
};

// The text layouts a text element keeps across passes and frames.
struct HeldText {
  std::uint64_t gen = 0;  // the text system's generation of the contents
  text::Params leafKey;
  std::array<float, 2> leaf{};
  bool leafSingle = false, leafOK = false;
  std::array<text::LayoutRef, 2> at;
  std::uint8_t next = 0;
  // Drops the contents, keeping the storage of the key's strings.
  void clear();
};

// The held text of a state. Assigning a blank record (a state cleared for
// reuse) clears the held text but keeps its allocation for the next element.
class HeldTextSlot {
 public:
  HeldTextSlot() = default;
  HeldTextSlot(HeldTextSlot&&) = delete;
  HeldTextSlot& operator=(HeldTextSlot&& o) noexcept;
  ~HeldTextSlot();
  HeldText& get();  // made on first use
  HeldText* peek() const { return p_.get(); }

 private:
  std::unique_ptr<HeldText> p_;
};

// The part of a text style that changes text layout (set bits 0x866f).
struct TextLayoutKey {
  std::uint32_t set = 0;
  std::string_view family, features, lang;
  float size = 0, lineHeight = 0, spacing = 0;
  std::int64_t weight = 0;
  bool italic = false, fixedLine = false;
  Align align = 0;
};

// A node's layout inputs and results from the previous layout pass. Its
// strings are owned copies in one buffer whose storage is reused: the
// style's text and ellipsis, spans and the text key's strings view it.
struct LayoutRecord {
  std::uint64_t layout = 0;  // the layout pass that last compared it
  bool ok = false;
  std::uint8_t attach = 0;
  std::uint16_t ncols = 0;   // tracks: ncols columns, then the rows
  std::uint32_t flags = 0;
  LayoutStyle style;
  TextLayoutKey ts;
  std::string owned;
  std::string_view spans;
  std::vector<Track> tracks;
  std::array<float, 2> media{};
  std::uint64_t placeOn = 0, parent = 0;
  std::int32_t index = 0, nchild = 0;
  Measured measured;
  bool measuredOK = false;
  bool sized = false;
  float w = 0, h = 0;
  text::LayoutRef tl;
  double contentW = 0, contentH = 0;
  ui::Rect box;  // relative to the parent, as its last computed layout left it
  bool boxed = false;
};

// Everything said about one element in one pass. Plain data: a record is
// cleared by copying a blank one over it.
struct Props : LayoutStyle {
  std::uint64_t epoch = 0;
  Engine* rt = nullptr;
  KeyValue key;
  std::uint64_t id = 0;
  std::uint32_t flags = 0;
  struct Node* parent = nullptr;
  struct Node* first = nullptr;
  struct Node* last = nullptr;
  struct Node* next = nullptr;
  std::int64_t nchild = 0, depth = 0;
  State* st = nullptr;
  std::uint8_t attach = 0;
  struct Node* popover = nullptr;
  // Paint.
  Color bg;
  std::uint8_t fill = 0;  // 0 solid, 1 linear gradient, 2 stripes, 4 conic
  Color borderC;
  BorderStyle borderStyle = 0;
  std::array<float, 4> radius{}, barInset{};
  float blur = 0, opacity = 0;
  bool opacitySet = false;
  // Effects and materials (effect.cpp): owned by the application.
  ui::Effect* effect = nullptr;
  ui::Material* material = nullptr;
  bool effecting = false;  // being painted into its own effect layer now
  // Painting (paint.cpp): the accumulated transform set at commit (layout
  // units to the window), the ink rectangle of the subtree (min x, min y,
  // max x, max y), whether ink may cull the subtree, and the rare parts.
  scene::Affine world;
  std::array<float, 4> ink{};
  bool noCull = false;
  PaintExtra* px = nullptr;
  Cursor cursor = 0;  // shape + 1; 0 not set
  bool maximizeButton = false;
  TextStyle ts;
  std::string_view widget;
  Rare* rare = nullptr;  // in the pass arena; none until a rare part is set
  // Geometry after layout, window points.
  float x = 0, y = 0, w = 0, h = 0;
  // Layout (layout.cpp): inputs beside the style, and results (the grid
  // tracks are on the node).
  struct Node* placeOn = nullptr;  // the box that replaces the parent's as the inset reference
  struct Node* followX = nullptr;  // follows that element's horizontal scrolling
  std::uint8_t leaving = 0;        // leaving with an exit transition
  bool ghosts = false;             // carries exit ghosts
  // Widget layouts (list, form, fitted table, toolbar, fitted grid); the
  // widgets set them, and until they do such boxes lay out as plain boxes.
  bool list = false, colFit = false, gridFit = false;
  // Fitted table columns (list_cells.cpp): the column-fit record a table
  // attaches (with colFit set); it runs before the box is measured or laid out.
  tableFit* fitRecord = nullptr;
  // Forms and toolbars (form.cpp, toolbar.cpp): the form record a box
  // carries, the field record of a form field, help and error texts, and
  // the list a toolbar fills with its hidden items.
  FormBuild* form = nullptr;
  FieldParts* field = nullptr;
  std::string_view description;  // the accessible description
  bool invalid = false;          // the element is in error
  std::vector<ToolbarItem>* overflow = nullptr;
  bool collapsed = false;  // hidden by its toolbar's overflow rule
  double scrollBase = 0;            // content offset where a list's laid-out rows begin
  ui::ScrollState* track = nullptr;  // bound with TrackScroll in this build
  ui::ContentTransition content;     // with contentSet: a content transition
  bool contentSet = false;
  double contentW = 0, contentH = 0;  // scroll content size, padding and border included
  std::uint64_t laid = 0;          // sequence stamp of the last layoutBox
  std::uint8_t lay = 0;            // 1 the layout is recorded, 2 it may be restored
  Measured measured;
  std::int32_t serial = 0;
  NodeInput in;  // input handler, caret, focus group (input files)
  WriteBack valueInput = nullptr;  // the binding's write-back of this pass (binding.h)
  const char* file = nullptr;  // the constructor's call site
  std::uint32_t line = 0;
  surface::WebView* webView = nullptr;  // the web view the element shows (webview.cpp)
  // Poses (pose.cpp): this build's pose, in the pass arena; none unposed.
  struct PoseAt* pose = nullptr;
  // Virtualised lists (list_*.cpp): the frame on a list element, on its
  // owner, and a row's mark.
  listFrame* listF = nullptr;
  listFrame* rowsOf = nullptr;
  bool listRow = false;
  std::int32_t rowIndex = 0;
  // Text input (text_input.cpp, text_input_adapter.cpp): whether the
  // input is styled (its input-method client is on the node).
  bool styledInput = false;
  // Rich text (richtext.cpp): the element's spans (in the slot's spanStore),
  // their key for this pass (computed once, on first use), and whether a
  // paragraph with child elements has had its spans made.
  std::span<const Span> spans;
  bool hasSpans = false;
  mutable std::string_view spansKey;
  mutable bool merged = false;
  // Control bases (base.cpp): the accessibility step, a vertical slider,
  // a highlighted option, a popover closed in this pass.
  double accStep = 0;
  bool vertical = false, highlighted = false, dismissed = false;
  // Inline flow (inline_text.cpp): a text element with children is a
  // paragraph whose text joins its own (saved in ownText) and its
  // children's; runes is a child's range in its parent's text.
  std::string_view ownText;
  bool paragraph = false;
  std::array<std::int32_t, 2> runes{};
  // Static text selection (static_selection.cpp): the copy hook set in this
  // pass (in the pass arena), and whether the text was prepared in this pass.
  std::function<transfer::Data(const std::vector<SelectedText>&)>* copyData = nullptr;
  bool selPrepared = false;
};

static_assert(std::is_trivially_copyable_v<Props>, "Props is cleared by copying: keep owning members on Node");

// The members that own something stay out of Props and keep their storage
// from pass to pass.
struct Node : Props {
  std::vector<Track> cols, rows;  // grid tracks; storage kept across reuse
  text::LayoutRef tl;             // a text element's laid-out text
  // The element's input-method client of this pass (text_input.cpp).
  std::shared_ptr<ui::TextInputClient> textClient;
  std::vector<Shadow> shadows;  // storage kept across reuse
  std::vector<Span> spanStore;  // rich text spans; the strings keep their capacity
  std::vector<ui::Rect> frags;  // an inline child's rectangles in its paragraph (inline_text.cpp)
};

// Inline flow of child elements in text (inline_text.cpp).
void inlineText(Engine& e, Node& n);
std::span<const Span> inlineSpans(const Node& n);
Span spanStyle(const Node& c);
Span over(Span s, const Span& t);
void placeInline(Engine& e, Node& p, Node& n, int base);

// The node's rare parts for writing, made in the pass arena on first use.
Rare& rareOf(Node& n);
// The node's rare parts for reading: blank ones when it has none.
const Rare& rareIn(const Node& n);

// An element's motion and scrolling records (motion.h): keyed channels,
// colour motions and sequences, the wheel glide, the drag and content
// records. Made on first use; assigning a blank slot drops them.
struct Motions;
class MotionSlot {
 public:
  MotionSlot() noexcept;
  MotionSlot(MotionSlot&&) = delete;
  MotionSlot& operator=(MotionSlot&& o) noexcept;
  ~MotionSlot();
  Motions& get();  // made on first use
  Motions* peek() const { return p_.get(); }

 private:
  std::unique_ptr<Motions> p_;
};

// The editor of a text input or selectable text, kept in its state.
// Assigning a blank slot drops it.
class textInputAdapter;
class EditorSlot {
 public:
  EditorSlot() noexcept;
  EditorSlot(EditorSlot&&) = delete;
  EditorSlot& operator=(EditorSlot&& o) noexcept;
  ~EditorSlot();
  ui::editor* get() const { return p_.get(); }
  void reset(std::unique_ptr<ui::editor> e);

 private:
  std::unique_ptr<ui::editor> p_;
};

// A record few states or engines need, made on first use and owned
// through a pointer; T is completed in its own file, which instantiates
// the members there (template class Lazy<T>;).
template <class T>
class Lazy {
 public:
  Lazy() noexcept;
  Lazy(Lazy&&) = delete;
  Lazy& operator=(Lazy&& o) noexcept;
  ~Lazy();
  T& get();  // made on first use
  T* peek() const { return p_.get(); }

 private:
  std::unique_ptr<T> p_;
};

// Control bases (base.h) and drag and drop (dragdrop.h, data_drag.h).
struct Locals;
struct CheckGroup;
struct DragState;
struct Drags;
// Records of later chapters an engine keeps, each made and read by its own
// chapter: web views (webview.h), accessibility (access.h), toasts
// (toast.h), tooltips (tooltip.h) and the static text selection
// (static_selection.h).
struct PlacedWebView;
class WebViews;
class Accessibility;
struct ToastStack;
struct Tooltips;
struct textSelection;

// The record that outlives passes, found by the element's id.
struct State {
  std::uint64_t id = 0;
  std::uint64_t seen = 0, born = 0, lookedSeen = 0;
  std::int64_t pass = 0, lookedPass = 0;
  float x = 0, y = 0, w = 0, h = 0;
  std::uint32_t flags = 0;
  std::int64_t clicks = 0, rightClicks = 0, doubleClicks = 0;
  Modifiers clickMods = 0;
  bool pressPending = false, released = false, hasDropped = false;
  float dragX = 0, dragY = 0;
  // Layout (layoutcache.cpp, measure.cpp) and scroll offsets.
  LayoutRecord lay;
  HeldTextSlot text;
  double scrollX = 0, scrollY = 0, startX = 0, startY = 0;  // start: offsets before this frame's change
  std::uint64_t moveFrame = 0;  // the frame of the last scroll change
  // Commit (commit.cpp): what the next frame's input routing reads.
  bool clips = false, rtl = false, pressed = false;
  ui::Rect clipRect;
  std::array<float, 4> clipRadii{};
  float vx = 0, vy = 0, vw = 0, vh = 0;  // visible rectangle, window points
  float cx = 0, cy = 0, cw = 0, ch = 0;  // content box
  std::uint64_t parent = 0, anchor = 0, page = 0;
  Cursor cursor = 0;  // shape + 1; 0 none
  double contentW = 0, contentH = 0;
  std::array<float, 4> barInset{};
  // The element's effect or blur layer (effect.cpp), kept across frames.
  std::shared_ptr<Canvas> effectLayer;
  StateInput in;  // what input routing keeps (input files)
  // Scrolling and motion (scroll.cpp, motion.cpp).
  ui::ScrollState* track = nullptr;  // the bound scroll state
  MotionSlot motion;
  // The committed world transform (geometry.h): untransformed window points
  // to where the element is shown.
  scene::Affine world;
  BindingState bind;  // the value binding and its pending submit (binding.h)
  // File drops (drop.cpp): paths dropped since the element's last build pass.
  std::vector<std::string> dropped;
  surface::WebView* webView = nullptr;  // the web view it showed when committed
  // Layout transitions (transition.cpp): the element's record, owned by the engine.
  struct transition* trec = nullptr;
  // Virtualised lists (list_*.cpp): the list state bound to a list element,
  // the state a list without one keeps, a row's press marks.
  ui::ListState* list = nullptr;
  struct OwnList {
    void operator()(ui::ListState* s) const;
  };
  std::unique_ptr<ui::ListState, OwnList> ownList;
  bool rowPressed = false, pressChose = false;
  // Text input (text_input.cpp, text_input_adapter.cpp): the editor, the
  // committed input-method client and the adapter made for it.
  EditorSlot edit;
  std::shared_ptr<ui::TextInputClient> textClient;
  std::shared_ptr<textInputAdapter> textAdapter;
  Lazy<spanCache> spans;                // rich text (richtext.cpp), made on first use
  std::int8_t expandRequest = 0;        // assistive technology asked to expand (+1) or collapse (-1)
  // Control bases (base.cpp): the element's local values.
  Lazy<Locals> locals;
  // Drag and drop (dragdrop.cpp, data_drag.cpp): what the element offers
  // and takes in the latest pass, and what was dropped on it.
  Lazy<DragState> dnd;
  // Tooltips (tooltip.cpp): the last frame whose build gave it a tooltip.
  std::uint64_t tipFrame = 0;
  // Static text selection (static_selection.cpp): a text's scope (0 none),
  // its place in the engine's texts when textSeq is the engine's textsSeq,
  // and a Selectable container's copy hook.
  std::uint64_t textScope = 0, textSeq = 0;
  std::int32_t textIndex = 0;
  std::function<transfer::Data(const std::vector<SelectedText>&)> copyData;
  // Inline flow (inline_text.cpp): an inline child's fragments as committed
  // (its box is their union); the pointer hits it only inside them.
  std::vector<ui::Rect> frags;
};

// A table from id to state with open addressing; no allocation while its
// size stays below the capacity it once reached.
class StateTable {
 public:
  State* Find(std::uint64_t id) const;
  void Put(State* s);
  void Erase(std::uint64_t id);
  std::size_t Size() const { return n_; }
  template <class F>
  void Each(F&& f) const {
    for (const Slot& s : slots_)
      if (s.st) f(s.st);
  }

 private:
  // The id beside its record, so that probing reads no record.
  struct Slot {
    std::uint64_t id = 0;
    State* st = nullptr;
  };
  void grow();
  std::vector<Slot> slots_;
  std::size_t n_ = 0;
};

// A bump allocator of the pass: copied strings and stored callables. Its
// blocks stay for the next passes, so a steady pass allocates nothing.
// Objects given to OnReset are destroyed, newest first, when the pass's
// arena is reset or the arena goes.
class PassArena {
 public:
  PassArena() = default;
  PassArena(const PassArena&) = delete;
  PassArena& operator=(const PassArena&) = delete;
  ~PassArena() { destroy(); }
  std::string_view Copy(std::string_view s);
  // n bytes aligned to align (at most alignof(std::max_align_t)).
  void* Alloc(std::size_t n, std::size_t align);
  void OnReset(void* obj, void (*dtor)(void*));
  void Reset() { destroy(), block_ = 0, used_ = 0; }
  // Exchanges the contents of two arenas (a build kept one frame longer).
  void Swap(PassArena& o) noexcept;

 private:
  struct Dtor {
    void* obj;
    void (*fn)(void*);
    Dtor* next;
  };
  void destroy();
  std::vector<std::unique_ptr<std::max_align_t[]>> blocks_;
  std::vector<std::size_t> sizes_;  // bytes
  std::size_t block_ = 0, used_ = 0;
  Dtor* dtors_ = nullptr;
};

// ---- Seams of the window host ------------------------------------------



// A GPU renderer (the Metal renderer on macOS) and its optional capabilities.
class GPURenderer {
 public:
  virtual ~GPURenderer() = default;
  virtual void Release() = 0;
  virtual base::Error Render(const scene::Scene& s) = 0;
  // Display waiting: whether a frame can be drawn now; when not, wake is
  // kept and called once, from any thread, when it can.
  virtual bool HasReady() { return false; }
  virtual bool Ready(std::function<void()> wake) { (void)wake; return true; }
  // Wide colour: switches and answers the mode now in force.
  virtual bool HasSetWide() { return false; }
  virtual bool SetWide(bool on) { (void)on; return false; }
  virtual void SetPost(std::function<void(std::function<void()>)> post) { (void)post; }
  virtual std::string FrameInfo() { return {}; }
};

// Makes the GPU renderer for a layer handle; the platform's GPU package
// replaces it. The default fails for a zero layer with "the surface has no
// layer" and otherwise with "no GPU renderer on this platform".
// On macOS the Metal renderer is the factory from the start.
using GPUFactory = std::function<base::Result<std::unique_ptr<GPURenderer>>(std::uintptr_t layer)>;
void setNewGPURenderer(GPUFactory f);
base::Result<std::unique_ptr<GPURenderer>> newGPURenderer(std::uintptr_t layer);

// The Metal renderer drawing into a new layer hosted by `layer`, through
// `binding` (none: the process's own Metal, loaded on first use).
base::Result<std::unique_ptr<GPURenderer>> newMetalRenderer(std::uintptr_t layer,
                                                            const metal::Binding* binding = nullptr);

// Process memory counters for frame statistics (objects and bytes
// allocated); none by default, a test installs an operator new counter.
struct MemoryMetrics {
  double objects = 0, bytes = 0;
};
void setMemoryMetrics(MemoryMetrics (*read)());

// ---- Frame statistics ------------------------------------------------------

struct StatsSetting {
  bool on = false;
  base::Duration threshold{};
};
// Parses VELK_FRAME_STATS; `warn` is set when the value is not understood.
StatsSetting frameStatsSetting(std::string_view value, bool* warn);

class FrameStats {
 public:
  FrameStats(base::Duration threshold, Clock& clock) : threshold_(threshold), clock_(clock) {}
  void Begin(std::uint64_t layouts);
  void Lap(int i);
  void SetPasses(int n) { passes_ = n; }
  // The line for a frame that took at least the threshold, else empty.
  std::string End(std::uint64_t frame, std::uint64_t layouts, std::string_view path);

 private:
  base::Duration threshold_;
  Clock& clock_;
  base::Time start_, last_;
  std::array<base::Duration, 4> laps_{};
  int passes_ = 0;
  MemoryMetrics before_;
  std::uint64_t layouts_ = 0;
};

// ---- The engine --------------------------------------------------------------

// The engine's only way out to the window.
class Host {
 public:
  virtual ~Host() = default;
  virtual void afterTimer(base::Time t) = 0;
  virtual void repaintTimer(base::Time t) = 0;
  virtual void invalidate() = 0;
  virtual bool isDark() = 0;
  virtual platform::Preferences preferences() = 0;
  virtual std::string locale() = 0;
  // The system's regional settings; zero when the window offers none.
  virtual i18n::Region region() { return {}; }
  // Whether frames are drawn on the GPU; false for a host without one.
  virtual bool accelerated() { return false; }
  virtual bool occluded() = 0;
  virtual void openURL(const std::string& url, std::function<void(base::Error)> done) = 0;
  virtual void post(std::function<void()> fn) = 0;
  virtual void present(const scene::Scene& s) = 0;
  virtual std::string readClipboard() = 0;
  virtual platform::TransferData readClipboardData(const std::vector<transfer::Format>& formats) = 0;
  virtual std::vector<transfer::Format> clipboardFormats() = 0;
  virtual void requestFrame() = 0;
  virtual bool rightToLeft() = 0;
  virtual void setCursor(Cursor c) = 0;
  virtual void size(float& w, float& h, float& scale) = 0;
  virtual ui::TitleBar titleBar() = 0;
  virtual bool vibrancy() = 0;
  virtual void writeClipboard(const std::string& s) = 0;
  virtual void writeClipboardData(platform::TransferData data) = 0;
  virtual std::string framePath() = 0;
  virtual base::Time now() = 0;
  virtual Clock& clock() = 0;
  // Input's ways out: the text-input state, an Escape no element took, the
  // window moved by the pointer, the title bar's double-click action.
  virtual void setTextInput(const platform::TextInputState& st) { (void)st; }
  virtual void escape() {}
  virtual void startDrag() {}
  virtual void titleBarDoubleClicked() {}
  // Web views and accessibility (webview.cpp, access.cpp): where embedded
  // web views lie after a frame, the tree for assistive technology, and the
  // platform view behind a framework web view (none when it has none).
  virtual void placeWebViews(const std::vector<PlacedWebView>& list) { (void)list; }
  virtual void updateAccessibility(const platform::AccessTree& tree) { (void)tree; }
  virtual platform::WebView* platformWebView(surface::WebView* v) { (void)v; return nullptr; }
  // Platform data drags (data_drag.cpp): start one from the current press
  // (payload, in-process value, options, pointer), cancel the running one,
  // and register the formats the content takes.
  virtual base::Error startDataDrag(platform::TransferData data, std::shared_ptr<const void> local,
                                    surface::DragOptions options, float x, float y) {
    (void)data, (void)local, (void)options, (void)x, (void)y;
    return {};
  }
  virtual void cancelDataDrag() {}
  virtual void setDropFormats(const std::vector<transfer::Format>& formats) { (void)formats; }
  // Menus (menu.cpp): pops up a native menu at (x, y) window points. done
  // gets the picked item's ID later, on the UI thread, and is not called
  // when the menu is dismissed. A host without a popup service shows nothing.
  virtual void popupMenu(const platform::Menu& menu, float x, float y, std::function<void(std::int64_t)> done) {
    (void)menu, (void)x, (void)y, (void)done;
  }
};

// The part of an engine that outlives it and that other threads reach.
struct Core {
  std::mutex mu;
  Engine* engine = nullptr;  // none once the engine is gone
  bool closed = false;
  std::weak_ptr<surface::Conn> conn;
};

// ---- Layout and commit records of the engine ---------------------------------

// One child being laid out by a flexible box.
struct FlexItem {
  Node* e = nullptr;
  float base = 0, hyp = 0, pad = 0, minMain = 0, maxMain = 0, main = 0, cross = 0, violation = 0;
  float marginMain = 0, marginCr = 0, baseline = 0;
  bool frozen = false, byBase = false, laidOut = false;
  std::int64_t line = 0;
};

// One line of a flexible box: items [start, end).
struct FlexLine {
  std::int64_t start = 0, end = 0;
  float main = 0, cross = 0, baseline = 0;
};

// The engine's layout fields. items and lines are stacks shared by nested
// flexible boxes, addressed by index only: a nested call may grow them.
struct LayoutScratch {
  std::vector<FlexItem> items;
  std::vector<FlexLine> lines;
  std::uint64_t laySeq = 0;   // layoutBox calls
  std::uint64_t layouts = 0;  // layout passes
  std::uint64_t layGen = 0;   // the text generation the records belong to
  bool layGenOK = false;
  std::uint32_t computed = 0;  // nodes computed rather than restored in the last pass
  bool late = false;           // rows were built during layout
  std::vector<Node*> reveal;   // nodes whose reveal the build asked for
  std::vector<Node*> listKids;          // a list layout's scratch (list_layout.cpp)
  std::vector<std::size_t> listOrder;
  std::vector<std::uint64_t> revealIDs;
  text::Params params;  // scratch for text requests
};

// Grid layout's working memory (grid.cpp): stacks shared by nested grids,
// each grid appending its data and cutting them back when it returns.
struct GridItem {
  Node* e = nullptr;
  int col = 0, row = 0, colSpan = 1, rowSpan = 1;  // 0-based lines after placement
  float baseline = 0;    // from the cell top, top margin included
  bool laidOut = false;  // laid out early for baseline alignment
};
// One item's size contribution to a run of tracks, margins included.
struct Contrib {
  int start = 0, span = 1;
  float min = 0, max = 0;
};
struct GridScratch {
  std::vector<GridItem> items;
  std::vector<bool> occ;  // cell occupancy during placement, row-major
  std::vector<Contrib> cs;
  std::vector<float> f;  // per-track and per-item numbers
};

// One entry of the hit list: later entries lie above earlier ones.
struct Hit {
  State* st = nullptr;
  ui::Rect r;
  std::uint32_t flags = 0;
  bool exact = false;  // transformed or under a clip: containment asks the state
};

struct FocusScope {
  std::uint64_t modal = 0, anchor = 0, group = 0;
  friend bool operator==(const FocusScope&, const FocusScope&) = default;
};

// What the commit of a full frame fixes for the rest of the frame and the
// next frame's input, and what pruning keeps consistent.
struct Committed {
  std::vector<Hit> hits;
  std::vector<std::uint64_t> focusOrder;
  std::vector<FocusScope> focusScopes;
  std::vector<Node*> posed;
  ui::Rect maxButton, maxSent;
  std::uint64_t modal = 0, modalLayer = 0, commitPage = 0;
  FocusScope commitScope;
  std::uint64_t focused = 0;           // the element with the keyboard focus
  // An element shown for the first time that would have taken the focus
  // from the text field holding it (ops::AutoFocus): it takes the focus at
  // the commit when that field is no longer shown.
  std::uint64_t heldAutoFocus = 0;
  std::vector<std::uint64_t> kept;     // pages whose states stay while not built
  // An overlay element and the element that opened it.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> openers;
  bool pointerIn = false;              // the pointer is inside the window
  float pointerX = 0, pointerY = 0;    // its last position
  std::vector<State*> hover;           // the hit chain under the pointer
};

// The engine's transition records, matched keys and reusable lists
// (transition.cpp); made on first use.
struct Transitions;
class TransitionSlot {
 public:
  TransitionSlot() noexcept;
  TransitionSlot(TransitionSlot&&) = delete;
  ~TransitionSlot();
  Transitions& get();
  Transitions* peek() const { return p_.get(); }

 private:
  std::unique_ptr<Transitions> p_;
};

// The text system engines made from now on use; none: the shared one.
// Tests install a system with a text engine of known metrics.
void setEngineTextSystem(text::System* s);

struct Picture {
  std::shared_ptr<scene::Image> img;
  std::uint64_t used = 0;
};

// Menus (menu.cpp): one opening of a native menu spans frames: an input asks
// for the menu of an element, the next build pass collects it, it is shown
// after that frame, and the host's choice is reported in a later pass. One
// ask, one menu waiting to be shown and one choice per window.
struct shownMenu;
struct MenuState {
  std::uint64_t asked = 0;       // element whose menu was asked for and not yet built
  float x = 0, y = 0;            // where the asked menu opens, window points
  std::uint64_t text = 0;        // the text element of the asked menu
  std::uint64_t chosenText = 0;  // the text element of the menu whose choice is pending
  bool button = false, chosenButton = false;
  // A context menu deferred to the next pointer release and its text element.
  std::uint64_t release = 0, releaseText = 0;
  std::shared_ptr<shownMenu> pending;  // collected, shown after this frame
  std::uint64_t chosen = 0;            // element whose menu had an item chosen
  std::int64_t choice = 0;             // the chosen number
  std::string label;                   // the chosen entry's label when shown
};

class Engine {
 public:
  Engine(std::function<void(Context&)> view, Host& host);
  ~Engine();
  Engine(const Engine&) = delete;
  Engine& operator=(const Engine&) = delete;

  // Frame cycle (main thread).
  void surfaceFrame();
  void runFrame();
  void repaintFrame(float w, float h, float scale);
  bool holdFrame();
  void requestFrame();
  void changed();
  void repaintNow();
  void scheduleAt(base::Time t);  // any thread
  void close();
  bool event(const platform::SurfaceEvent& e);
  base::Time frameTime();
  // One build pass and the frame's end without layout, paint or present:
  // what the build-pass benchmark measures.
  void buildOnly();

  // Building (main thread, inside a pass).
  Node* newElement(Kind kind, const std::source_location& at);
  void rekey(Node& n, const KeyValue& key);
  Node* resolve(std::uint32_t slot, std::uint64_t epoch);
  Element handle(const Node& n) const;
  Node* overlayRoot();
  void children(Node& n, FnRef fn);
  void consume() { consumed_ = true; }
  std::string_view copy(std::string_view s) { return arena_.Copy(s); }
  PassArena& arena() { return arena_; }

  // What tests and the host read.
  std::uint64_t frame() const { return frame_; }
  int passes() const { return passesRun_; }
  bool inFrame() const { return inFrame_; }
  bool closed() const { return closed_; }
  bool held() const { return held_; }
  bool redraw() const { return redraw_; }
  Node* root() const { return root_; }
  std::int64_t used() const { return used_; }
  std::size_t chunks() const { return chunks_.size(); }
  const Node& slot(std::int64_t i) const { return (*chunks_[static_cast<std::size_t>(i >> 5)])[static_cast<std::size_t>(i & 31)]; }
  const StateTable& states() const { return states_; }
  std::size_t freeStates() const { return free_.size(); }
  State* state(std::uint64_t id) const { return states_.Find(id); }
  const scene::Scene& scene() const { return scene_; }
  std::vector<std::uint64_t>& clickLater() { return clickLater_; }
  // Records that a state holds one-pass input results to clear.
  void noteInput(State* s) { inputs_.push_back(s); }
  std::vector<ShortcutReg>& delivered() { return in.delivered; }
  std::map<std::pair<std::uint64_t, std::uint64_t>, Picture>& svgs() { return svgs_; }
  void setAnimating() { animating_ = true; }
  void setRepainting() { repainting_ = true; }
  void setRepaintAt(base::Time t) { if (repaintAt_.IsZero() || t < repaintAt_) repaintAt_ = t; }
  void setFrameAt(base::Time t) { frameAt_ = t; }
  void themeChanged() { darkKnown_ = false; prefsKnown_ = false; themeOK_ = false; }
  // The system preferences, read from the host once between two theme
  // changes (theme.cpp).
  const ui::Preferences& preferences();
  void forgetRepaint() { redraw_ = false; repaintDue_ = {}; }
  const std::vector<std::string>& announcements() const { return announcements_; }
  const std::string& lang() const { return lang_; }  // the window's language tag
  Host& host() { return host_; }
  const std::shared_ptr<Core>& core() const { return core_; }
  std::uint32_t ownerIndex() const { return owner_; }

  // Layout (layout.cpp, layoutcache.cpp, measure.cpp), commit and pruning
  // (commit.cpp).
  text::System& textSystem() { return text_; }
  std::uint64_t textGen() const { return gen_; }
  std::int64_t passIndex() const { return pass_; }
  Node* overlay() const { return overlay_; }
  LayoutScratch lay;
  GridScratch grid;  // grid layout (grid.cpp)
  // Every grid item sized by its content is measured again, whatever its
  // tracks: for checking layouts against a measuring reference.
  bool noLayoutCache = false;
  Committed committed;
  std::uint64_t dropOver = 0;  // the element under a file drag (drop.cpp)
  // Control bases (base.cpp): the checkbox group being built, if any.
  CheckGroup* checks = nullptr;
  // Value and data drags (dragdrop.cpp, data_drag.cpp).
  Lazy<Drags> drags;
  Lazy<WebViews> web;          // web-view places of the last commit (webview.cpp)
  Lazy<Accessibility> access;  // the accessibility switch (access.cpp)

  // Widgets (toast.cpp, tooltip.cpp): the toast stack and the tooltip decision.
  Lazy<ToastStack> toasts;
  Lazy<Tooltips> tips;

  // The pass's facts (Context operations read them).
  ui::Theme passTheme;
  float w = 0, h = 0;
  ui::TitleBar titleBarBand;
  bool vibrancyOn = false;
  base::Time now;
  KeyValue nextKey;
  bool keySet = false;
  Node* parent = nullptr;
  bool disableAnimations = false;
  std::vector<std::string> announcements_;
  std::vector<ShortcutReg> regs_, nextRegs_;
  // Routers (router.cpp): the router whose page is being built, the routers
  // built in this pass, and whether a leaving page is being built, from
  // which nothing may announce or take window shortcuts. Reset every pass.
  ui::Router* router = nullptr;
  std::int64_t routers = 0;
  bool inert = false;

  // Input routing (input.cpp, pointer.cpp, keyboard.cpp, focus.cpp,
  // textinput.cpp).
  Routing in;
  std::uint64_t epoch() const { return epoch_; }
  std::int64_t passNow() const { return pass_; }
  bool inputEvent(const platform::SurfaceEvent& e);
  bool deliver(State* s, InputEvent ev);
  void modsChanged(Modifiers m);
  void pointerMove(float x, float y);
  void pointerDown(float x, float y, std::int64_t button, Modifiers m, std::int64_t clicks);
  void pointerUp(std::int64_t button, std::int64_t clicks);
  void pointerLeave();
  void windowBlur();
  // `pressed`: the modifier keys as pressed where the platform reports them
  // apart from m (InputEvent::PhysicalMods).
  bool keyDownPhysical(Modifiers m, Key k, Key physical, bool repeat,
                       std::optional<Modifiers> pressed = std::nullopt);
  void keyUp(Modifiers m, Key k, Key physical, std::optional<Modifiers> pressed = std::nullopt);
  bool claimedBy(Modifiers m, Key k, bool window_too);
  void routeKeys();
  void settleKeys();
  void moveFocus(bool backward);
  void setFocus(std::uint64_t id, bool visible);
  bool groupKey(Modifiers m, Key k);
  bool tabStop(std::uint64_t id) const;
  void updateTextInput();
  void editEvent(EditEvent ev);
  bool hasInput(const State* s) const { return s && s->in.handler && s->in.handlerEpoch == epoch_; }
  bool contains(const State* s, const ui::Rect& r, float x, float y) const;
  bool containsState(const State* s, float x, float y) const;
  void appendHitChain(float x, float y, std::vector<State*>& out) const;
  bool setHover(std::vector<State*>& chain);
  // The pointer's cursor from the pressed and hovered elements, sent to the
  // host when it changed; after every hover change and every full frame.
  void updateCursor();
  static constexpr Cursor kWebViewCursor = 255;
  const std::vector<std::uint64_t>& focusChain();
  bool disabledNow(const Node& n) const;
  void inputStartFrame();
  void runPassActions();  // after the view returned: notices, focus requests, actions
  void applyFocusRequests();
  void applyFocusBindings();
  void inputEndPass();
  void inputEndFrame();
  // Painting (paint.cpp): the painter, its scratch lists and counters.
  Lazy<PaintState> paintState;
  // Scrolling and motion (wheel.cpp, scroll.cpp, motion.cpp): containers
  // with a live wheel glide.
  std::vector<std::uint64_t> wheeling;
  std::vector<State*> scrollTargets;  // scratch of keyboard scrolling
  // The window asks for reduced motion (its preferences, read once a frame).
  bool reduceMotion() { return preferences().ReduceMotion; }
  // Animations are off for this frame (Context::DisableAnimations).
  bool instantFrame() const { return disableAnimations && frame_ != 0; }
  // Value bindings of the pass (binding.cpp).
  Bindings binds;
  // Virtualised lists (list_*.cpp): hooks the first list installs, run
  // before a context menu opens and once per frame before the build passes;
  // the cell hooks a table builder installs.
  void (*listMenu)(Engine& e, const std::vector<std::uint64_t>& ids, float x, float y) = nullptr;
  void (*listDrag)(Engine& e) = nullptr;
  void (*cellClick)(listFrame& f, float x, float y, Modifiers m) = nullptr;
  bool (*cellInBlock)(listFrame& f, float x, float y) = nullptr;
  Context& publicContext() { return public_; }
  // The paint pass alone, over the tree of the last frame: what the paint
  // benchmark measures.
  void paintOnly(float scale) { paint(scale); }
  // Layout transitions, poses and timelines (transition.cpp, pose.cpp,
  // timeline.cpp). exitsBuilt: this build declared an exit, so its nodes stay
  // readable during the next frame (keepBuild swaps the node arena).
  TransitionSlot tx;
  bool exitsBuilt = false;
  void keepBuild();
  // The last build kept readable by keepBuild, in its own arena.
  std::vector<std::unique_ptr<std::array<Node, 32>>> keptChunks;
  PassArena keptArena;
  std::int64_t keptUsed = 0, keptDirty = 0;
  // Inline flow (inline_text.cpp): scratch of placement and of joined texts.
  std::vector<text::Rect> inlineRects;
  std::string inlineJoin;
  // Menus (menu.cpp): the window's menu opening.
  MenuState menu;
  // Static text selection (static_selection.cpp): the selectable texts of
  // the frame in tree order (a state's textIndex while its textSeq is
  // textsSeq), the window's selection and a hit-chain scratch.
  std::vector<State*> texts;
  std::uint64_t textsSeq = 0;
  Lazy<textSelection> selection;
  std::vector<State*> textChain;

 private:
  friend class ui::Context;
  Node* alloc();
  // What the slot held in the previous pass: usually the same element.
  std::uint64_t prevID_ = 0;
  State* prevSt_ = nullptr;
  State* lookState(std::uint64_t id, bool* already);
  void releaseState(State* s);
  void duplicateKey(std::uint64_t id, const KeyValue& key, const char* file, std::uint32_t line);
  void reset();
  void finish();
  void endPass();
  void next();
  void prune();
  void layout();
  void paint(float scale);
  void armTimer();
  void endFrame();
  const ui::Theme& defaultTheme();
  std::uint64_t id(const Node& p, const KeyValue* key, Kind kind) const;

  std::function<void(Context&)> view_;
  Host& host_;
  std::shared_ptr<Core> core_;
  Context public_;
  std::uint32_t owner_ = 0;
  text::System& text_;
  std::unique_ptr<FrameStats> stats_;

  // Arena.
  std::vector<std::unique_ptr<std::array<Node, 32>>> chunks_;
  std::int64_t used_ = 0, dirty_ = 0;
  std::uint64_t epoch_ = 0;
  PassArena arena_;  // strings and callables of the pass
  Node* root_ = nullptr;
  Node* overlay_ = nullptr;

  // States.
  StateTable states_;
  std::vector<std::unique_ptr<State[]>> blocks_;  // states made 256 at a time
  std::size_t blockUsed_ = 256;
  std::vector<State*> inputs_;  // states holding one-pass input results
  std::vector<State*> free_;
  std::vector<std::uint64_t> dupKeys_;
  std::vector<State*> scratch_;

  // Frame clock.
  std::uint64_t frame_ = 0;
  std::int64_t pass_ = 0;
  int passesRun_ = 0;
  bool inFrame_ = false, closing_ = false, closed_ = false;
  bool consumed_ = false, input_ = false, animating_ = false, repainting_ = false, redraw_ = false, held_ = false;
  base::Time repaintAt_, repaintDue_, frameAt_;
  std::array<float, 3> painted_{};
  std::uint64_t gen_ = 0;
  std::mutex wakeMu_;
  base::Time wakeAt_;
  std::vector<std::uint64_t> clickLater_;
  Cursor cursor_ = 0;
  std::map<std::pair<std::uint64_t, std::uint64_t>, Picture> svgs_;

  // Theme.
  bool dark_ = false, darkKnown_ = false, prefsKnown_ = false, themeOK_ = false;
  ui::Theme theme_;
  ui::Preferences prefs_;
  std::string lang_;

  scene::Scene scene_;
};

// Menus (menu.cpp): the ask left at the end of a build pass (a text
// element's edit menu, or nothing), and the collected menu shown after the
// frame.
void resolveMenu(Engine& e);
void showMenu(Engine& e);

// The engine of a context that is building a frame, or none.
Engine* engineOf(const Context& c);
// The id of the element keyed by key under the element parent.
std::uint64_t keyedID(std::uint64_t parent, const KeyValue& key);
// The table from owner index to engine (main thread of each engine).
Engine* engineAt(std::uint32_t owner);

// Node operations behind the Element methods (api_gen.cpp).
namespace ops {
void Row(Node& n);
void Column(Node& n);
void Grid(Node& n);
void JustifyItems(Node& n, Align a);
void JustifySelf(Node& n, Align a);
void Reverse(Node& n);
void Wrap(Node& n);
void WrapReverse(Node& n);
void Gap(Node& n, float g);
void GapX(Node& n, float g);
void GapY(Node& n, float g);
void Justify(Node& n, Align a);
void AlignItems(Node& n, Align a);
void AlignContent(Node& n, Align a);
void Center(Node& n);
void Grow(Node& n, float g);
void Shrink(Node& n, float s);
void Basis(Node& n, float v);
void BasisPercent(Node& n, float v);
void AlignSelf(Node& n, Align a);
void AspectRatio(Node& n, float r);
void Width(Node& n, float v);
void Height(Node& n, float v);
void MinWidth(Node& n, float v);
void MinHeight(Node& n, float v);
void MaxWidth(Node& n, float v);
void MaxHeight(Node& n, float v);
void WidthPercent(Node& n, float v);
void HeightPercent(Node& n, float v);
void MinWidthPercent(Node& n, float v);
void MinHeightPercent(Node& n, float v);
void MaxWidthPercent(Node& n, float v);
void MaxHeightPercent(Node& n, float v);
void Size(Node& n, float w, float h);
void FillWidth(Node& n);
void FillHeight(Node& n);
void Fill(Node& n);
void Padding(Node& n, std::span<const float> v);
void PaddingX(Node& n, float v);
void PaddingY(Node& n, float v);
void PaddingStart(Node& n, float v);
void PaddingEnd(Node& n, float v);
void Margin(Node& n, std::span<const float> v);
void MarginX(Node& n, float v);
void MarginY(Node& n, float v);
void MarginStart(Node& n, float v);
void MarginEnd(Node& n, float v);
void BorderWidth(Node& n, std::span<const float> v);
void Border(Node& n, float width, Color c);
void BorderStartWidth(Node& n, float v);
void BorderEndWidth(Node& n, float v);
void ScrollbarInsets(Node& n, std::span<const float> v);
void Radius(Node& n, std::span<const float> v);
void Direction(Node& n, ui::Direction d);
void setDir(Node& n, bool rtl, bool explicit_);
void Absolute(Node& n);
void Top(Node& n, float v);
void Bottom(Node& n, float v);
void Left(Node& n, float v);
void Right(Node& n, float v);
void Start(Node& n, float v);
void End(Node& n, float v);
void TopPercent(Node& n, float v);
void BottomPercent(Node& n, float v);
void LeftPercent(Node& n, float v);
void RightPercent(Node& n, float v);
void StartPercent(Node& n, float v);
void EndPercent(Node& n, float v);
void Attach(Node& n, Anchor a, Anchor b);
void AttachTo(Node& n, Node* target, Anchor a, Anchor b);
void Clip(Node& n);
void ClipX(Node& n);
void ClipY(Node& n);
void Invisible(Node& n);
void Debug(Node& n);
void Focusable(Node& n);
void DragWindow(Node& n);
void PassThrough(Node& n);
void KeepFocus(Node& n);
void Modal(Node& n);
void Selectable(Node& n);
void Unselectable(Node& n);
void RowWidth(Node& n, float w);
void Disabled(Node& n, bool b);
void FocusRing(Node& n, bool show);
void MaximizeButton(Node& n);
bool IsDisabled(Node& n);
void Background(Node& n, Color c);
void Gradient(Node& n, Color from, Color to, float angle);
void Stripes(Node& n, Color c, float width, float gap, float angle);
void BorderColor(Node& n, Color c);
void BorderStyle(Node& n, ui::BorderStyle s);
void Blur(Node& n, float r);
void Material(Node& n, ui::Material* m);
void Effect(Node& n, ui::Effect* e);
void Shadow(Node& n, float x, float y, float blur, float spread, Color c);
void InsetShadow(Node& n, float x, float y, float blur, float spread, Color c);
void Opacity(Node& n, float o);
void Cursor(Node& n, ui::Cursor c);
void Dividers(Node& n, float width, Color c);
// Paint, transform and accessibility setters (paint_setters.cpp).
void LinearGradient(Node& n, ui::LinearGradient g);
void ConicGradient(Node& n, ui::ConicGradient g);
void BorderLinearGradient(Node& n, ui::LinearGradient g);
void BorderConicGradient(Node& n, ui::ConicGradient g);
void Fit(Node& n, ui::Fit f);
void Grayscale(Node& n);
void Translate(Node& n, float x, float y);
void Scale(Node& n, float sx, float sy);
void Rotate(Node& n, float degrees);
void RotateX(Node& n, float degrees);
void RotateY(Node& n, float degrees);
void Skew(Node& n, float x, float y);
void Perspective(Node& n, float distance);
void Transform(Node& n, ui::Transform t);
void TransformOrigin(Node& n, float x, float y);
void BackfaceHidden(Node& n);
void Value(Node& n, std::string_view text);
void Role(Node& n, ui::Role r);
void Level(Node& n, int level);
void Range(Node& n, double min, double max, double now);
void Checked(Node& n, bool b);
void Mixed(Node& n);
void Expanded(Node& n, bool b);
void Selected(Node& n, bool b);
void ActiveDescendant(Node& n, Node* e);
void Access(Node& n, std::function<void(platform::AccessNode&)> fn);
void Description(Node& n, std::string_view text);
void Error(Node& n, std::string_view text);
void Tooltip(Node& n, std::string_view text);
void Step(Node& n, double s);
void Vertical(Node& n);
void Font(Node& n, std::string_view family);
void FontSize(Node& n, float points);
void FontWeight(Node& n, int weight);
void Bold(Node& n);
void Italic(Node& n);
void TextColor(Node& n, Color c);
void SelectionColor(Node& n, Color c);
void LineHeight(Node& n, float multiple);
void FixedLineHeight(Node& n, float points);
void TextAlign(Node& n, Align a);
void Underline(Node& n);
void WavyUnderline(Node& n);
void Strikethrough(Node& n);
void LetterSpacing(Node& n, float points);
void FontFeatures(Node& n, std::span<const std::string_view> features);
void DecorationColor(Node& n, Color c);
void DecorationThickness(Node& n, float points);
void TextBackground(Node& n, Color c);
void Lang(Node& n, std::string_view tag);
void MaxLines(Node& n, int v);
void SingleLine(Node& n);
void NoWrap(Node& n);
void Ellipsis(Node& n, std::string_view text);
void Label(Node& n, std::string_view text);
ui::Rect Bounds(Node& n);
bool Highlighted(Node& n);
// Grid tracks and cells (layout.cpp).
void Columns(Node& n, int count);
void GridRows(Node& n, int count);
void ColumnTracks(Node& n, std::span<const Track> tracks);
void RowTracks(Node& n, std::span<const Track> tracks);
void ColumnStart(Node& n, int v);
void RowStart(Node& n, int v);
void ColumnSpan(Node& n, int v);
void RowSpan(Node& n, int v);
// Scrolling and motion (scroll.cpp, motion.cpp, draggable.cpp, content.cpp).
void TrackScroll(Node& n, ui::ScrollState* s);
// Line handles (text_layout.cpp): attaches t to the element's editor.
void TrackLines(Node& n, ui::TextLines* t);
void ScrollIntoView(Node& n);
void ScrollWith(Node& n, Node* other);
void Draggable(Node& n, ui::Point* pos, const ui::DraggableOptions& o);
ui::Point DragOffset(Node& n);
void ContentTransition(Node& n, const ui::ContentTransition& ct);
// Layout transitions and poses (transition.cpp, pose.cpp).
void Transition(Node& n, ui::ElementTransition&& t);
bool Transitioning(Node& n);
void AnimatePose(Node& n, ui::Pose p, ui::Animation a);
// Coordinate mapping (geometry.cpp).
ui::Point LocalToWindow(Node& n, float x, float y);
std::optional<ui::Point> WindowToLocal(Node& n, float x, float y);
// File drops (drop.cpp).
std::vector<std::string> DroppedFiles(Node& n);
bool FileDragOver(Node& n);
// Text inputs and their input method (text_input.cpp, text_input_adapter.cpp).
void Placeholder(Node& n, std::string_view text);
void ReadOnly(Node& n, bool b);
void OnPaste(Node& n, std::function<bool(std::string_view)> fn);
void OnTextKey(Node& n, std::function<bool(const TextKey&)> fn);
void Password(Node& n);
void Lines(Node& n, int min, int max);
void TextRanges(Node& n, std::span<const TextRange> ranges);
void SetTextSelection(Node& n, int start, int end);
std::pair<int, int> TextSelection(Node& n);
std::pair<int, int> TextAnchorCaret(Node& n);
bool Composing(Node& n);
void HandleTextInput(Node& n, std::shared_ptr<TextInputClient> client);
// Value drags and platform data drags (dragdrop.cpp, data_drag.cpp).
bool Dragging(Node& n);
const std::any* DropValue(Node& n, std::function<bool(const std::any&)> accepts);
void DragData(Node& n, transfer::Data data);
void DragData(Node& n, transfer::Data data, transfer::DragOptions options);
void DragDataFrom(Node& n, std::function<transfer::Data()> data);
void DragDataFrom(Node& n, std::function<transfer::Data()> data, transfer::DragOptions options);
const transfer::Drop* DataDrop(Node& n, transfer::DropOptions options);
// Virtualised lists (list_build.cpp).
void Rows(Node& n, std::function<void(const ListRow&)> fn);
void ItemKey(Node& n, std::function<ListKey(int row)> key);
void Selection(Node& n, Selector* sel);
bool RowDoubleClicked(Node& n);
// Menus (menu.cpp).
void ContextMenu(Node& n, std::function<void(ui::Menu*)> fn);
void Menu(Node& n, std::function<void(ui::Menu*)> fn);
// Static text selection (static_selection.cpp).
std::vector<SelectedText> SelectedTexts(Node& n);
void CopyData(Node& n, std::function<transfer::Data(const std::vector<SelectedText>&)> fn);
}  // namespace ops

// Node flags.
inline constexpr std::uint32_t kClickable = 0x1, kFocusable = 0x2, kDragWindow = 0x8, kScrollX = 0x10,
                               kScrollY = 0x20, kClipX = 0x40, kClipY = 0x80, kAbsolute = 0x100,
                               kDisabled = 0x200, kPassThrough = 0x800, kPressTrack = 0x2000, kNoRing = 0x4000,
                               kSelectable = 0x20000, kInvisible = 0x40000, kDebug = 0x80000, kModal = 0x400000,
                               kKeepFocus = 0x2000000, kDividers = 0x40000000, kUnselectable = 0x80000000;

}  // namespace velk::ui::detail
