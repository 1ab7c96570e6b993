/*
 * Turns a parsed, cascaded SVG element tree into a Doc of nodes, shapes, paths, gradients, clip
 * paths and masks for the renderer. The Compiler indexes every id when it is built. Run then sizes
 * the document from the root's width, height and viewBox and walks the tree through elem, which
 * dispatches on the element's kind and hands each non-empty node to place, which applies the
 * transform and finish. Gradients, clip paths, masks and use targets are resolved by id on demand
 * and memoized per element, with a null entry while one is being built, so a cycle resolves to
 * nothing. Budgets on element count, text read, shape points and several nesting depths limit the
 * work a single document can cause. Everything made lives in doc_, and nodes point at one another
 * inside it.
 */
#include "velk/internal/svg/compile.h"

#include <algorithm>
#include <cmath>
#include <span>
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

#include "base/strings.h"
#include "velk/internal/svg/css.h"
#include "velk/internal/svg/flatten.h"
#include "velk/internal/svg/style.h"
#include "velk/internal/svg/values.h"

namespace velk::svg {
namespace {

// These seven names make Kind::Shape, and they are the only elements a clip path or its use
// targets accept.
bool isShape(std::string_view name) {
  return name == "rect" || name == "circle" || name == "ellipse" || name == "line" || name == "polyline" ||
         name == "polygon" || name == "path";
}

bool isGradient(std::string_view name) { return name == "linearGradient" || name == "radialGradient"; }

// A missing attribute and an empty one read the same.
std::string_view attr(const Elem& e, std::string_view name) {
  const std::string* v = e.Get(name);
  return v != nullptr ? std::string_view(*v) : std::string_view();
}

// The outline of polyline and polygon points: pairs, the first moving.
Path polyPath(std::string_view points, bool close) {
  // A trailing odd number is ignored: the loop needs a full pair, so 5 numbers give 2 points.
  std::vector<double> n = Numbers(points);
  Path p;
  for (size_t i = 0; i + 1 < n.size(); i += 2) {
    Point pt{n[i], n[i + 1]};
    if (i == 0) {
      p.MoveTo(pt);
    } else {
      p.LineTo(pt);
    }
  }
  if (close) p.Close();
  return p;
}

// Restores a value when a scope ends, however it ends.
template <class T>
class Restore {
 public:
  // The value is copied here and written back in the destructor, so every return path restores
  // nesting counters and viewport sizes.
  explicit Restore(T& v) : v_(v), saved_(v) {}
  ~Restore() { v_ = saved_; }
  Restore(const Restore&) = delete;
  Restore& operator=(const Restore&) = delete;

 private:
  T& v_;
  T saved_;
};

class Compiler {
 public:
  // try_emplace keeps the first element with a given id, and empty ids are skipped. The keys are
  // views into the elements' strings, so the tree must outlive the Compiler.
  explicit Compiler(const Elem& root) : root_(root), doc_(std::make_unique<Doc>()) {
    Walk(root, [&](const Elem& e) {
      const std::string* id = e.Get("id");
      if (id != nullptr && !id->empty()) ids_.try_emplace(*id, &e);
    });
  }

  std::unique_ptr<Doc> Run();

 private:
  // Moves the node into the Doc and returns its address there, which parents and definitions keep.
  const Node* add(Node&& n) { return &doc_->Nodes.emplace_back(std::move(n)); }
  // A dash list for shapes, kept once however many shapes share it.
  std::span<const double> dashes(const std::shared_ptr<const std::vector<double>>& list) {
    // The set is keyed by raw pointer. Storing the shared_ptr in the Doc keeps the list alive as
    // long as the returned span is used.
    if (dash_lists_.insert(list.get()).second) doc_->DashLists.push_back(list);  // keeps the key's list alive
    return *list;
  }
  const Elem* byID(std::string_view id) const {
    auto it = ids_.find(id);
    return it != ids_.end() ? it->second : nullptr;
  }
  // The reference for percentages that are neither horizontal nor vertical. For a 300 by 400
  // viewport this is sqrt((90000 + 160000) / 2), about 353.6.
  double diag() const { return std::sqrt((vw_ * vw_ + vh_ * vh_) / 2); }
  double length(const Elem& e, std::string_view name, double ref, double def) const {
    const std::string* v = e.Get(name);
    if (v == nullptr) return def;
    // An unparsable value falls back to def, just as a missing one does.
    return ParseLength(*v, ref).value_or(def);
  }
  Style style(const Elem& e, const Style& parent) { return ComputeStyle(e, parent, vw_, vh_, &dash_cache_); }
  const Style& domStyle(const Elem& e);
  Matrix transform(const Elem& e);
  // Takes the text an element's compilation reads (its declarations and the
  // attributes read afresh each time); false once too much was read.
  bool takeText(const Elem& e) {
    // Only attributes compiled anew each time count, along with declaration values. When the count
    // exceeds what is left, text_left_ drops to 0, so every later element is refused as well.
    size_t n = 0;
    for (const Attr& a : e.Attrs) {
      // Presentation attributes are read as declarations; these are read
      // once or not at all.
      if (IsPresentationProperty(a.Name) || a.Name == "d" || a.Name == "points" || a.Name == "transform" ||
          a.Name == "style" || a.Name == "class" || a.Name == "id") {
        continue;
      }
      n += a.Value.size();
    }
    for (const Decl& d : e.Props) n += d.Value.size();
    if (n > text_left_) {
      text_left_ = 0;
      return false;
    }
    text_left_ -= n;
    return true;
  }
  // Takes room for a shape's points; false once the shapes hold too many.
  bool takePoints(const Path& p) {
    // The check comes before the add, so the last shape accepted can take points_ past
    // kMaxShapePoints by its own size.
    if (points_ >= kMaxShapePoints) return false;
    points_ += p.Pts.size();
    return true;
  }

  enum class Kind : uint8_t { Other, Group, Switch, SVG, Use, Shape };
  static Kind kindOf(std::string_view name) {
    if (isShape(name)) return Kind::Shape;
    // An a element is compiled as a plain group.
    if (name == "g" || name == "a") return Kind::Group;
    if (name == "use") return Kind::Use;
    if (name == "svg") return Kind::SVG;
    if (name == "switch") return Kind::Switch;
    return Kind::Other;
  }
  const Node* elem(const Elem& e, const Style& parent);
  [[gnu::noinline]] const Node* place(Node& n, const Elem& e, const Style& s);
  [[gnu::noinline]] void switchKid(Node& n, const Elem& e, const Style& s);
  [[gnu::noinline]] void nestedSVG(Node& n, const Elem& e, const Style& s);
  [[gnu::noinline]] void shapeNode(Node& n, const Elem& e, const Style& s);
  void group(Node& n, const Elem& e, const Style& s);
  void finish(Node& n, const Style& s);
  std::vector<const Node*> viewport(const Elem& e, const Style& s, double x, double y, double w, double h);
  // The translated, clipped node that holds a viewport's content.
  [[gnu::noinline]] const Node* frameViewport(Node& inner, double x, double y, double w, double h);
  bool use(Node& n, const Elem& e, const Style& s);
  [[gnu::noinline]] bool useSymbol(Node& n, const Elem& e, const Elem& symbol, const Style& s, double x, double y);

  const Path* shapePath(const Elem& e, const Style& s);
  std::pair<double, double> radii(const Elem& e, double xref, double yref) const;
  Paint paint(const PaintSpec& spec, const Style& s);
  const Gradient* gradient(const Elem& e);
  std::vector<Stop> stops(const Elem& e);
  const ClipDef* clipRef(std::string_view id);
  const Node* clipKid(const Elem& e, const Style& s, int depth);
  const MaskDef* maskRef(std::string_view id);

  const Elem& root_;
  std::unique_ptr<Doc> doc_;
  std::unordered_map<std::string_view, const Elem*> ids_;
  // Styles are kept on the heap so that references returned by domStyle stay valid as the map
  // grows.
  std::unordered_map<const Elem*, std::unique_ptr<const Style>> styles_;
  // One result per referenced element; null while it is being built, so that
  // a reference met meanwhile (a cycle) resolves to nothing.
  std::unordered_map<const Elem*, const Gradient*> grads_;
  std::unordered_map<const Elem*, const ClipDef*> clips_;
  std::unordered_map<const Elem*, const MaskDef*> masks_;
  // Outlines of path, polyline and polygon elements (null when empty) and
  // element transforms, read once however many uses reach them.
  std::unordered_map<const Elem*, const Path*> outlines_;
  std::unordered_map<const Elem*, Matrix> transforms_;
  std::unordered_set<const std::vector<double>*> dash_lists_;
  // Targets of the use elements being expanded right now, innermost last.
  std::vector<const Elem*> using_;
  // Shared by elem and clipKid: each element compiled through either one spends one unit.
  int budget_ = kMaxCompilations;
  size_t points_ = 0;
  size_t text_left_ = kMaxCompiledText;
  DashCache dash_cache_;
  int nesting_ = 0;       // elements being compiled inside one another
  int clip_nesting_ = 0;  // clip paths being built inside one another
  int mask_nesting_ = 0;
  double vw_ = 0, vh_ = 0;
  const Style base_ = InitialStyle();
  // Set when any paint or stop needs currentColor but no color is set; copied to Doc::Current.
  bool current_ = false;
};

std::unique_ptr<Doc> Compiler::Run() {
  auto vb = ParseViewBox(attr(root_, "viewBox"));
  // Percentages are refused for the root's size, and ParseLength gets 0 as its reference.
  auto abs_length = [](std::string_view text) -> std::optional<double> {
    std::string_view t = base::TrimSpace(text);
    if (!t.empty() && t.back() == '%') return std::nullopt;
    return ParseLength(t, 0);
  };
  std::optional<double> w, h;
  if (const std::string* v = root_.Get("width")) w = abs_length(*v);
  if (const std::string* v = root_.Get("height")) h = abs_length(*v);
  double width = 0, height = 0;
  // With only one size given, the viewBox supplies the ratio: width="200" with a 100 by 50 viewBox
  // gives a height of 200 * 50 / 100 = 100.
  if (w && h) {
    width = *w;
    height = *h;
  } else if (vb) {
    if (w) {
      width = *w;
      height = *w * vb->H / vb->W;
    } else if (h) {
      height = *h;
      width = *h * vb->W / vb->H;
    } else {
      width = vb->W;
      height = vb->H;
    }
  } else {
    // With neither sizes nor a viewBox, the size defaults to 300 by 150.
    width = w.value_or(300);
    height = h.value_or(150);
  }
  Doc& d = *doc_;
  // Percentages for the whole document resolve against View, which is the viewBox or else 0 0
  // width height.
  d.View = vb.value_or(Box{0, 0, width, height});
  vw_ = d.View.W;
  vh_ = d.View.H;
  d.Par = ParseAspect(attr(root_, "preserveAspectRatio"));
  // A negative size becomes 0, and so does NaN, since NaN > 0 is false.
  d.W = width > 0 ? width : 0;
  d.H = height > 0 ? height : 0;

  Style rs = style(root_, base_);
  // A root with display none gives a Doc with no Root.
  if (!rs.Display) return std::move(doc_);
  Node n;
  // The root goes straight to group and finish rather than through elem, so its transform is not
  // read here and it spends no budget.
  group(n, root_, rs);
  finish(n, rs);
  d.Root = add(std::move(n));
  d.Current = current_;
  return std::move(doc_);
}

const Style& Compiler::domStyle(const Elem& e) {
  // A cached style is returned at once. Otherwise the loop below fills in e and any uncached
  // ancestors.
  if (auto it = styles_.find(&e); it != styles_.end()) return *it->second;
  // The unstyled ancestors, computed from the top down without recursion.
  std::vector<const Elem*> chain{&e};
  const Style* parent = &base_;
  // Climbs until an ancestor with a cached style or the top. The chain then holds e followed by
  // its uncached ancestors.
  for (const Elem* p = e.Parent; p != nullptr; p = p->Parent) {
    if (auto it = styles_.find(p); it != styles_.end()) {
      parent = it->second.get();
      break;
    }
    chain.push_back(p);
  }
  // Walking in reverse computes each parent's style before its child's. The last one computed is
  // e's, and that is what parent refers to at the end.
  for (auto it = chain.rbegin(); it != chain.rend(); ++it) {
    auto s = std::make_unique<const Style>(style(**it, *parent));
    parent = s.get();
    styles_.emplace(*it, std::move(s));
  }
  return *parent;
}

Matrix Compiler::transform(const Elem& e) {
  const std::string* t = e.Get("transform");
  if (t == nullptr) return Matrix{};
  // Only elements that have the attribute are cached; the rest get the identity each time.
  auto [it, fresh] = transforms_.try_emplace(&e);
  if (fresh) it->second = ParseTransform(*t);
  return it->second;
}

// elem recurs once per level of nesting, on threads whose stacks may be
// small, so it keeps its own frame small: the style and node live on the
// heap and each kind's work is a function of its own, off the recursion's
// path where it has locals.
const Node* Compiler::elem(const Elem& e, const Style& parent) {
  const Kind kind = kindOf(e.Name);
  // Kinds that are not compiled, too much nesting, a spent budget or too much text all yield null,
  // and the caller drops that child.
  if (kind == Kind::Other || nesting_ >= kMaxNesting || budget_ <= 0 || !takeText(e)) return nullptr;
  --budget_;
  Restore<int> restore_nesting(nesting_);
  ++nesting_;

  // The style and the node share one heap block, which keeps this recursive frame small.
  auto frame = std::make_unique<std::pair<const Style, Node>>(style(e, parent), Node{});
  const Style& s = frame->first;
  Node& n = frame->second;
  // Display none drops the element and everything below it, after its budget and text are already
  // spent.
  if (!s.Display) return nullptr;
  switch (kind) {
    case Kind::Group: group(n, e, s); break;
    case Kind::Switch: switchKid(n, e, s); break;
    case Kind::SVG: nestedSVG(n, e, s); break;
    case Kind::Use:
      if (!use(n, e, s)) return nullptr;
      break;
    case Kind::Shape: shapeNode(n, e, s); break;
    case Kind::Other: break;
  }
  // A shape without a path, or a container with no surviving children, adds nothing to the Doc.
  if (n.Shape == nullptr && n.Kids.empty()) return nullptr;
  return place(n, e, s);
}

const Node* Compiler::place(Node& n, const Elem& e, const Style& s) {
  // The element's transform is multiplied onto the left of any matrix the kind already set, such
  // as a use's translation.
  if (e.Get("transform") != nullptr) n.M = transform(e).Mul(n.M);
  finish(n, s);
  return add(std::move(n));
}

void Compiler::switchKid(Node& n, const Elem& e, const Style& s) {
  // Only the first child that passes the filters is tried. Compiling stops after it even when it
  // yields nothing.
  for (const Elem* k : e.Kids) {
    const std::string* ext = k->Get("requiredExtensions");
    if ((ext != nullptr && !ext->empty()) || k->Name == "title" || k->Name == "desc" || k->Name == "metadata") {
      continue;
    }
    if (const Node* kid = elem(*k, s)) n.Kids.push_back(kid);
    break;
  }
}

void Compiler::nestedSVG(Node& n, const Elem& e, const Style& s) {
  // Position and size resolve against the enclosing viewport, and the size defaults to all of it.
  double x = length(e, "x", vw_, 0), y = length(e, "y", vh_, 0);
  double w = length(e, "width", vw_, vw_), h = length(e, "height", vh_, vh_);
  // Written as !(w > 0) so that NaN is refused as well.
  if (!(w > 0) || !(h > 0)) return;
  n.Kids = viewport(e, s, x, y, w, h);
}

void Compiler::shapeNode(Node& n, const Elem& e, const Style& s) {
  const Path* path = shapePath(e, s);
  // Without a path, such as a rect of zero width, or once the point budget is spent, n stays empty
  // and elem drops it.
  if (path == nullptr || !takePoints(*path)) return;
  Shape& sh = doc_->Shapes.emplace_back();
  sh.Path = path;
  n.Shape = &sh;
  // A hidden shape takes no paint but keeps its geometry: it still counts
  // in its group's bounding box.
  if (!s.Visible) return;
  sh.Fill = paint(s.Fill, s);
  sh.Stroke = paint(s.Stroke, s);
  sh.FillOpacity = s.FillOpacity;
  sh.StrokeOpacity = s.StrokeOpacity;
  sh.EvenOdd = s.FillEvenOdd;
  sh.Width = s.StrokeWidth;
  sh.Miter = s.MiterLimit;
  sh.Cap = s.Cap;
  sh.Join = s.Join;
  if (s.Dashes) sh.Dashes = dashes(s.Dashes);
  sh.DashOffset = s.DashOffset;
  sh.StrokeFirst = s.StrokeFirst;
}

void Compiler::group(Node& n, const Elem& e, const Style& s) {
  for (const Elem* k : e.Kids) {
    if (const Node* kid = elem(*k, s)) n.Kids.push_back(kid);
  }
}

// A shape's box comes from its path bounds; a container's is the union of its children's boxes
// mapped through each child's matrix. Single holds for a shape lacking fill or stroke, or for a
// container that is empty or has one Flat child, and Flat adds any node with a clip or mask.
void Compiler::finish(Node& n, const Style& s) {
  n.Opacity = s.Opacity;
  n.Clip = clipRef(s.ClipPath);
  n.Mask = maskRef(s.Mask);
  if (n.Shape != nullptr) {
    if (auto b = Bounds(*n.Shape->Path)) {
      n.BBox = *b;
      n.HasBox = true;
    }
    n.Single = n.Shape->Fill.Kind == kPaintNone || n.Shape->Stroke.Kind == kPaintNone;
  } else {
    for (const Node* k : n.Kids) {
      if (!k->HasBox) continue;
      Box b = k->BBox.Transform(k->M);
      n.BBox = n.HasBox ? n.BBox.Union(b) : b;
      n.HasBox = true;
    }
    n.Single = n.Kids.empty() || (n.Kids.size() == 1 && n.Kids.front()->Flat);
  }
  n.Flat = n.Single || n.Clip != nullptr || n.Mask != nullptr;
}

std::vector<const Node*> Compiler::viewport(const Elem& e, const Style& s, double x, double y, double w,
                                            double h) {
  // Restored on return, so percentages after the viewport resolve against the outer one again.
  Restore<double> restore_vw(vw_), restore_vh(vh_);
  auto inner_frame = std::make_unique<Node>();  // off the stack, as in elem
  Node& inner = *inner_frame;
  // With a viewBox, the inner node maps it onto w by h, and percentages inside resolve against the
  // viewBox size.
  if (auto vb = ParseViewBox(attr(e, "viewBox"))) {
    inner.M = ViewBoxTransform(*vb, ParseAspect(attr(e, "preserveAspectRatio")), w, h);
    vw_ = vb->W;
    vh_ = vb->H;
  } else {
    vw_ = w;
    vh_ = h;
  }
  group(inner, e, s);
  if (inner.Kids.empty()) return {};
  return {frameViewport(inner, x, y, w, h)};
}

const Node* Compiler::frameViewport(Node& inner, double x, double y, double w, double h) {
  // The inner and outer nodes are finished with the initial style, so neither takes opacity, clip
  // or mask. The element's own style applies to the node place builds around them.
  finish(inner, base_);
  Node outer;
  outer.M = Translate(x, y);
  outer.Kids.push_back(add(std::move(inner)));
  finish(outer, base_);

  // Overflow is hidden: the viewport rectangle clips its content. The clip
  // is the viewport's own geometry, so it takes nothing of the point budget.
  Path& rect = doc_->Paths.emplace_back();
  // The rectangle runs from 0,0 to w,h, which the outer node's translation puts over the viewport.
  rect.Rect(0, 0, w, h, 0, 0);
  Shape& sh = doc_->Shapes.emplace_back();
  sh.Path = &rect;
  Node clip_kid;
  clip_kid.Shape = &sh;
  ClipDef& clip = doc_->Clips.emplace_back();
  clip.Kids.push_back(add(std::move(clip_kid)));
  outer.Clip = &clip;
  // Set by hand because finish ran before outer.Clip was assigned.
  outer.Flat = true;
  return add(std::move(outer));
}

bool Compiler::use(Node& n, const Elem& e, const Style& s) {
  const Elem* target = byID(HrefID(e));
  if (target == nullptr) return false;
  // A reference back into what is being expanded, or into the use's own
  // ancestors, is a cycle; so is one nested too deep to be anything else.
  if (std::find(using_.begin(), using_.end(), target) != using_.end()) return false;
  for (const Elem* a = &e; a != nullptr; a = a->Parent) {
    if (a == target) return false;
  }
  // Checked after the cycle tests, so a cycle and too deep a nesting are both refused the same
  // way.
  if (using_.size() >= kMaxUseNesting) return false;
  using_.push_back(target);
  // Pops using_ on every return path, including the early false returns below.
  struct Pop {
    std::vector<const Elem*>& v;
    ~Pop() { v.pop_back(); }
  } pop{using_};

  double x = length(e, "x", vw_, 0), y = length(e, "y", vh_, 0);
  if (target->Name == "symbol") return useSymbol(n, e, *target, s, x, y);
  // The target is compiled with the use's style as its parent, so inherited properties come from
  // the use rather than from the target's place in the tree.
  const Node* kid = elem(*target, s);
  if (kid == nullptr) return false;
  // The x and y translation is placed in n.M first; place then multiplies the use's own transform
  // onto it.
  n.M = Translate(x, y);
  n.Kids.push_back(kid);
  return true;
}

bool Compiler::useSymbol(Node& n, const Elem& e, const Elem& symbol, const Style& s, double x, double y) {
  // The symbol's style is computed under the use's style; a symbol with display none makes the use
  // yield nothing.
  auto ss = std::make_unique<const Style>(style(symbol, s));
  if (!ss->Display) return false;
  double w = length(e, "width", vw_, vw_), h = length(e, "height", vh_, vh_);
  if (!(w > 0) || !(h > 0)) return false;
  n.Kids = viewport(symbol, *ss, x, y, w, h);
  return !n.Kids.empty();
}

std::pair<double, double> Compiler::radii(const Elem& e, double xref, double yref) const {
  // Negative or unparsable radii count as absent. One given radius is copied to the other: only
  // rx="5" gives (5, 5), and neither gives (0, 0).
  auto read = [&](std::string_view name, double ref) -> std::optional<double> {
    const std::string* v = e.Get(name);
    if (v == nullptr) return std::nullopt;
    auto r = ParseLength(*v, ref);
    if (!r || !(*r >= 0)) return std::nullopt;
    return r;
  };
  auto rx = read("rx", xref), ry = read("ry", yref);
  if (rx && !ry) ry = rx;
  if (ry && !rx) rx = ry;
  return {rx.value_or(0), ry.value_or(0)};
}

const Path* Compiler::shapePath(const Elem& e, const Style&) {
  const std::string_view name = e.Name;
  if (name == "path" || name == "polyline" || name == "polygon") {
    // Cached per element, null when the outline is empty, so every use reaching the element shares
    // one Path.
    auto [it, fresh] = outlines_.try_emplace(&e, nullptr);
    if (fresh) {
      Path p = name == "path" ? ParsePath(attr(e, "d")) : polyPath(attr(e, "points"), name == "polygon");
      if (!p.Empty()) it->second = &doc_->Paths.emplace_back(std::move(p));
    }
    return it->second;
  }
  Path p;
  if (name == "rect") {
    double x = length(e, "x", vw_, 0), y = length(e, "y", vh_, 0);
    double w = length(e, "width", vw_, 0), h = length(e, "height", vh_, 0);
    if (!(w > 0) || !(h > 0)) return nullptr;
    auto [rx, ry] = radii(e, vw_, vh_);
    // The radii are clamped to half the size: rx 30 on a width of 40 becomes 20.
    p.Rect(x, y, w, h, std::min(rx, w / 2), std::min(ry, h / 2));
  } else if (name == "circle") {
    // A circle's radius percentage resolves against diag().
    double r = length(e, "r", diag(), 0);
    if (!(r > 0)) return nullptr;
    p.Ellipse(length(e, "cx", vw_, 0), length(e, "cy", vh_, 0), r, r);
  } else if (name == "ellipse") {
    auto [rx, ry] = radii(e, vw_, vh_);
    if (!(rx > 0 && ry > 0)) return nullptr;
    p.Ellipse(length(e, "cx", vw_, 0), length(e, "cy", vh_, 0), rx, ry);
  } else if (name == "line") {
    // A line always yields a path, even one of zero length.
    p.MoveTo({length(e, "x1", vw_, 0), length(e, "y1", vh_, 0)});
    p.LineTo({length(e, "x2", vw_, 0), length(e, "y2", vh_, 0)});
  } else {
    return nullptr;
  }
  return &doc_->Paths.emplace_back(std::move(p));
}

Paint Compiler::paint(const PaintSpec& spec, const Style& s) {
  switch (spec.Kind) {
    case kPaintColor:
      return {.Kind = kPaintColor, .Color = spec.Color};
    case kPaintCurrent:
      // currentColor is resolved now when the style sets color; otherwise it is left for drawing
      // time and the Doc is flagged.
      if (s.ColorSet) return {.Kind = kPaintColor, .Color = s.Color};
      current_ = true;
      return {.Kind = kPaintCurrent};
    case kPaintURL: {
      const Elem* target = byID(spec.ID);
      if (target != nullptr && isGradient(target->Name)) {
        const Gradient* g = gradient(*target);
        // A gradient that is cyclic or has no stops gives the default Paint. Otherwise the
        // fallback is resolved now and kept beside the gradient.
        if (g == nullptr || g->Stops.empty()) return {};
        const svg::Paint fb = paint(PaintSpec{.Kind = spec.Fallback, .Color = spec.Color}, s);
        return {.Kind = kPaintGradient, .Grad = g, .Fallback = fb.Kind, .FallbackColor = fb.Color};
      }
      // A URL to a missing element or one that is not a gradient uses the fallback paint, resolved
      // recursively.
      return paint(PaintSpec{.Kind = spec.Fallback, .Color = spec.Color}, s);
    }
    default:
      return {};
  }
}

const Gradient* Compiler::gradient(const Elem& e) {
  auto [slot, fresh] = grads_.try_emplace(&e, nullptr);
  if (!fresh) return slot->second;

  constexpr size_t kMaxChain = 32;
  std::vector<const Elem*> chain{&e};
  // Follows href links through gradients, up to 32 in all, stopping at a missing target, one that
  // is not a gradient, or one already in the chain.
  while (chain.size() < kMaxChain) {
    const Elem* next = byID(HrefID(*chain.back()));
    if (next == nullptr || !isGradient(next->Name) || std::find(chain.begin(), chain.end(), next) != chain.end()) {
      break;
    }
    chain.push_back(next);
  }
  // The first element in the chain that has the attribute wins. Geometry is taken only from
  // gradients of the same kind as e, so a linear gradient ignores a radial one's cx.
  auto find = [&](std::string_view name, bool geometry) -> const std::string* {
    for (const Elem* c : chain) {
      if (geometry && c->Name != e.Name) continue;
      if (const std::string* v = c->Get(name)) return v;
    }
    return nullptr;
  };

  Gradient g;
  g.Radial = e.Name == "radialGradient";
  // Any value except userSpaceOnUse means bounding-box units; when absent everywhere, Gradient's
  // default stays.
  if (const std::string* v = find("gradientUnits", false)) g.BBox = base::TrimSpace(*v) != "userSpaceOnUse";
  if (const std::string* v = find("gradientTransform", false)) g.M = ParseTransform(*v);
  if (const std::string* v = find("spreadMethod", false)) {
    std::string_view t = base::TrimSpace(*v);
    // reflect gives 1, repeat gives 2, and any other value gives 0.
    g.Spread = t == "reflect" ? 1 : t == "repeat" ? 2 : 0;
  }
  // In bounding-box units, percentages resolve against 1, so "50%" is 0.5. An unparsable value
  // falls back to the default.
  auto num = [&](std::string_view name, std::string_view def, double ref) {
    double r = g.BBox ? 1 : ref;
    const std::string* v = find(name, true);
    std::optional<double> n = ParseLength(v != nullptr ? std::string_view(*v) : def, r);
    if (!n) n = ParseLength(def, r);
    return n.value_or(0);
  };
  if (g.Radial) {
    g.CX = num("cx", "50%", vw_);
    g.CY = num("cy", "50%", vh_);
    g.R = num("r", "50%", diag());
    // Absent anywhere in the chain, the focal point is the centre.
    g.FX = find("fx", true) != nullptr ? num("fx", "50%", vw_) : g.CX;
    g.FY = find("fy", true) != nullptr ? num("fy", "50%", vh_) : g.CY;
    g.FR = num("fr", "0%", diag());
    double d = std::hypot(g.FX - g.CX, g.FY - g.CY);
    // A focal point outside the circle is pulled in to 0.999 R: centre (0,0), R 10 and focus
    // (20,0) give d 20, k 0.4995 and focus (9.99,0).
    if (d > 0.999 * g.R && d > 0) {
      double k = 0.999 * g.R / d;
      g.FX = g.CX + (g.FX - g.CX) * k;
      g.FY = g.CY + (g.FY - g.CY) * k;
    }
  } else {
    g.X1 = num("x1", "0%", vw_);
    g.Y1 = num("y1", "0%", vh_);
    g.X2 = num("x2", "100%", vw_);
    g.Y2 = num("y2", "0%", vh_);
  }
  // Stops come from the first element in the chain that has any.
  for (const Elem* c : chain) {
    g.Stops = stops(*c);
    if (!g.Stops.empty()) break;
  }
  const Gradient* made = &doc_->Gradients.emplace_back(std::move(g));
  grads_[&e] = made;
  return made;
}

std::vector<Stop> Compiler::stops(const Elem& e) {
  std::vector<Stop> out;
  for (const Elem* k : e.Kids) {
    if (k->Name != "stop") continue;
    // A stop's style comes from its own place in the tree, not from the element that paints with
    // the gradient.
    const Style& st = domStyle(*k);
    Stop s;
    if (const std::string* off = k->Get("offset")) s.Offset = ParseOpacity(base::TrimSpace(*off), 0);
    // Offsets never decrease: 0.5 after 0.7 becomes 0.7.
    if (!out.empty() && s.Offset < out.back().Offset) s.Offset = out.back().Offset;
    if (st.StopColor.Kind == kPaintCurrent) {
      if (st.ColorSet) {
        s.Color = st.Color;
      } else {
        s.Current = true;
        current_ = true;
      }
    } else {
      s.Color = st.StopColor.Color;
    }
    s.Opacity = st.StopOpacity;
    out.push_back(s);
  }
  return out;
}

const ClipDef* Compiler::clipRef(std::string_view id) {
  if (id.empty()) return nullptr;
  const Elem* e = byID(id);
  if (e == nullptr || e->Name != "clipPath") return nullptr;
  // The entry found may be the null placed below while this clip is built, so a clip path that
  // reaches itself resolves to nothing.
  if (auto it = clips_.find(e); it != clips_.end()) return it->second;
  // Nested too deep: resolved as a cycle is, but not remembered, so that a
  // shallower reference still builds it.
  if (clip_nesting_ >= kMaxRefNesting) return nullptr;
  Restore<int> restore(clip_nesting_);
  ++clip_nesting_;
  // The null entry marks this clip as being built.
  clips_.emplace(e, nullptr);

  ClipDef c;
  c.M = transform(*e);
  c.BBox = base::TrimSpace(attr(*e, "clipPathUnits")) == "objectBoundingBox";
  const Style& cs = domStyle(*e);
  for (const Elem* k : e->Kids) {
    if (const Node* kid = clipKid(*k, cs, 0)) c.Kids.push_back(kid);
  }
  // The clip path's own clip-path is resolved after its children, from its DOM style.
  c.Clip = clipRef(cs.ClipPath);
  const ClipDef* made = &doc_->Clips.emplace_back(std::move(c));
  clips_[e] = made;
  return made;
}

const Node* Compiler::clipKid(const Elem& e, const Style& s, int depth) {
  // The depth limit lets a use inside a clip path reach a shape directly, but never another use.
  if (budget_ <= 0 || depth > 1 || !takeText(e)) return nullptr;
  --budget_;
  const Style ks = style(e, s);
  // Hidden or undisplayed children add nothing to the clip.
  if (!ks.Display || !ks.Visible) return nullptr;
  Node n;
  n.M = transform(e);
  if (e.Name == "use") {
    const Elem* target = byID(HrefID(e));
    if (target == nullptr || !isShape(target->Name)) return nullptr;
    const Node* kid = clipKid(*target, ks, depth + 1);
    if (kid == nullptr) return nullptr;
    // The use's x and y are multiplied in after its transform, in the same way place combines them
    // in elem.
    n.M = n.M.Mul(Translate(length(e, "x", vw_, 0), length(e, "y", vh_, 0)));
    n.Kids.push_back(kid);
  } else if (isShape(e.Name)) {
    const Path* path = shapePath(e, ks);
    if (path == nullptr || !takePoints(*path)) return nullptr;
    Shape& sh = doc_->Shapes.emplace_back();
    sh.Path = path;
    // Clip children take clip-rule, not fill-rule.
    sh.EvenOdd = ks.ClipEvenOdd;
    n.Shape = &sh;
  } else {
    return nullptr;
  }
  return add(std::move(n));
}

const MaskDef* Compiler::maskRef(std::string_view id) {
  if (id.empty()) return nullptr;
  const Elem* e = byID(id);
  if (e == nullptr || e->Name != "mask") return nullptr;
  if (auto it = masks_.find(e); it != masks_.end()) return it->second;
  if (mask_nesting_ >= kMaxRefNesting) return nullptr;
  Restore<int> restore(mask_nesting_);
  ++mask_nesting_;
  masks_.emplace(e, nullptr);

  MaskDef m;
  // Anything other than userSpaceOnUse means bounding-box units. The region then defaults to
  // (-0.1, -0.1, 1.2, 1.2); in user space on a 200 by 100 viewport it defaults to (-20, -10, 240,
  // 120).
  m.Units = base::TrimSpace(attr(*e, "maskUnits")) != "userSpaceOnUse";
  m.Content = base::TrimSpace(attr(*e, "maskContentUnits")) == "objectBoundingBox";
  double rx = m.Units ? 1 : vw_, ry = m.Units ? 1 : vh_;
  m.Region = {length(*e, "x", rx, -0.1 * rx), length(*e, "y", ry, -0.1 * ry), length(*e, "width", rx, 1.2 * rx),
              length(*e, "height", ry, 1.2 * ry)};
  const Style& ms = domStyle(*e);
  m.Alpha = ms.MaskAlpha;
  for (const Elem* k : e->Kids) {
    // Mask children go through elem, so they spend the same budgets and nesting as ordinary
    // content.
    if (const Node* kid = elem(*k, ms)) m.Kids.push_back(kid);
  }
  m.Mask = maskRef(ms.Mask);  // a mask referring back to itself finds none
  const MaskDef* made = &doc_->Masks.emplace_back(std::move(m));
  masks_[e] = made;
  return made;
}

}  // namespace

// Only local references of the form "#id" count; the result is a view into the element's
// attribute.
std::string_view HrefID(const Elem& e) {
  std::string_view v = base::TrimSpace(attr(e, "href"));
  if (v.empty() || v[0] != '#') return {};
  return v.substr(1);
}

std::unique_ptr<Doc> Compile(const Elem& root) { return Compiler(root).Run(); }

base::Result<std::unique_ptr<Doc>> ParseAndCompile(std::string_view data) {
  // A document that does not parse returns the XML error, and nothing is compiled.
  Tree tree = BASE_TRY(ParseXML(data));
  Cascade(*tree.Root());
  return Compile(*tree.Root());
}

}  // namespace velk::svg
