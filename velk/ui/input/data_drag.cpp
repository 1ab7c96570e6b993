// Platform data drags: starting one from a source with its preview, the
// target under an incoming drag and the agreed operation, the drop with
// only the accepted formats read, and the formats registered with the
// window after each frame.
#include "velk/ui/input/data_drag.h"

#include <algorithm>
#include <cmath>

#include "velk/internal/raster/raster.h"
#include "velk/ui/input/drop.h"

namespace velk::ui::detail {

namespace {

// The two operations a target may ask for; agree ignores any other bit in a target's operations.
constexpr transfer::Operation kBoth = transfer::kCopy | transfer::kMove;
// Largest side, in points, of a generated preview; a larger element is cut to the first 512 points
// from its visible origin.
constexpr std::int64_t kPreviewMax = 512;

// The operation agreed with a data target: the suggested one when wanted
// and offered, else copy, else move.
transfer::Operation agree(const transfer::DropOptions& target, const transfer::Offer& offer) {
  // A target that names neither operation is treated as wanting copy. For example, a target
  // wanting copy and move with an offer of move only that suggests copy gets move, since the
  // suggestion is not allowed; with nothing in common the result is 0.
  transfer::Operation wanted = target.Operations & kBoth;
  if (wanted == 0) wanted = transfer::kCopy;
  const auto allowed = static_cast<transfer::Operation>(wanted & offer.Operations);
  const transfer::Operation s = offer.Suggested;
  // Only a suggestion of exactly copy or exactly move is honoured; a combined suggestion falls
  // through to the copy-then-move order.
  if ((s == transfer::kCopy || s == transfer::kMove) && (allowed & s)) return s;
  if (allowed & transfer::kCopy) return transfer::kCopy;
  if (allowed & transfer::kMove) return transfer::kMove;
  return 0;
}

void requestUnlessBuilding(Engine& e) {
  if (!e.closed()) e.requestFrame();  // asks for nothing while a frame is built
}

}  // namespace

// Reads the drag's in-process value as the std::any that makeLocal stored, or null when the drag
// carries none.
const std::any* localValue(const platform::DataDragEvent& ev) { return static_cast<const std::any*>(ev.Local.get()); }

// An empty value gives null, so a drag with no local value gives accepts nothing to test in
// dataTargetAt and dataDrop.
std::shared_ptr<const void> makeLocal(const std::any& value) {
  if (!value.has_value()) return nullptr;
  return std::make_shared<const std::any>(value);
}

// Renders the whole current scene, then copies the element's visible rectangle (vx, vy, vw, vh)
// into the preview by nearest sampling at the scene scale. Returns none when the visible area is
// empty.
std::optional<Preview> dataPreview(Engine& e, const State& s) {
  const auto w = std::min<std::int64_t>(static_cast<std::int64_t>(s.vw), kPreviewMax);
  const auto h = std::min<std::int64_t>(static_cast<std::int64_t>(s.vh), kPreviewMax);
  if (w <= 0 || h <= 0) return std::nullopt;
  const scene::Scene& sc = e.scene();
  Preview p;
  p.image.Width = static_cast<std::int32_t>(w), p.image.Height = static_cast<std::int32_t>(h);
  // The buffer starts zeroed, so pixels that fall outside the rendered frame stay zero, alpha
  // included.
  p.image.Pixels.assign(static_cast<std::size_t>(w * h * 4), 0);
  if (sc.Width > 0 && sc.Height > 0) {
    raster::Image frame = raster::NewImage(sc.Width, sc.Height);
    raster::Render(frame, sc);
    const float scale = sc.Scale > 0 ? sc.Scale : 1;
    for (std::int64_t j = 0; j < h; ++j) {
      // For example, at scale 2 with vy of 10, preview row 3 reads frame row (3 + 10) * 2 = 26.
      const auto fy = static_cast<std::int64_t>((static_cast<float>(j) + s.vy) * scale);
      if (fy < 0 || fy >= frame.H) continue;
      for (std::int64_t i = 0; i < w; ++i) {
        const auto fx = static_cast<std::int64_t>((static_cast<float>(i) + s.vx) * scale);
        if (fx < 0 || fx >= frame.W) continue;
        const std::uint8_t* src = &frame.Pix[static_cast<std::size_t>(fy * frame.Stride + fx * 4)];
        std::uint8_t* dst = &p.image.Pixels[static_cast<std::size_t>((j * w + i) * 4)];
        // The first and third channels are swapped between the raster's layout and the preview's,
        // and alpha is copied unchanged.
        dst[0] = src[2], dst[1] = src[1], dst[2] = src[0], dst[3] = src[3];
      }
    }
  }
  // The press point, in window points, relative to the visible origin.
  float px = s.x + s.in.pressX, py = s.y + s.in.pressY;
  // When a world transform is set, the press point is mapped through it before being made relative
  // to the visible origin.
  if (s.in.world.Set) {
    const scene::Vec v = s.in.world.Point(px, py);
    px = v.X, py = v.Y;
  }
  // The hotspot is clamped into the preview: a press 600 points right of the visible origin on a
  // preview cut to 512 wide gives hot.X 511.
  const auto hx = static_cast<std::int64_t>(px - s.vx), hy = static_cast<std::int64_t>(py - s.vy);
  p.hot.X = static_cast<std::int32_t>(std::clamp<std::int64_t>(hx, 0, w - 1));
  p.hot.Y = static_cast<std::int32_t>(std::clamp<std::int64_t>(hy, 0, h - 1));
  return p;
}

// Starts the platform drag only for a registered data source while a drag is in progress. A
// preview set in the options wins over a generated one, and no preview is sent when dataPreview
// finds an empty area.
void startDataDrag(Engine& e, State& s, float x, float y) {
  DragState* reg = registered(e, &s);
  Drags& d = e.drags.get();
  if (!reg || !reg->dataSource || !d.drag) return;
  const DataSource& src = *reg->dataSource;
  surface::DragOptions o;
  o.Operations = src.options.Operations;
  if (src.options.Preview) {
    o.Preview = src.options.Preview->Pixels;
    o.PreviewWidth = src.options.Preview->Width, o.PreviewHeight = src.options.Preview->Height;
    o.Hotspot = {src.options.Hotspot.X, src.options.Hotspot.Y};
  } else if (std::optional<Preview> p = dataPreview(e, s)) {
    o.Preview = std::move(p->image.Pixels);
    o.PreviewWidth = p->image.Width, o.PreviewHeight = p->image.Height;
    o.Hotspot = {p->hot.X, p->hot.Y};
  }
  // The end of the platform drag: the engine forgets the drag and the
  // press, then the application hears how it ended.
  std::weak_ptr<Core> core = e.core();
  // The callback holds only a weak pointer to the core, so a drag that ends after the engine is
  // gone or closed skips the engine cleanup but still reports to the application.
  o.Done = [core, done = src.options.Done](const transfer::Result& r) {
    if (auto c = core.lock(); c && c->engine && !c->closed) {
      Engine& en = *c->engine;
      if (Drags* dd = en.drags.peek()) dd->drag.reset();
      if (State* p = en.in.pressed) p->pressed = false, en.in.pressed = nullptr;
      clearDataOver(en);
      requestUnlessBuilding(en);
    }
    if (done) done(r);
  };
  // Copied before o is moved into the host call, so a failure to start can still report through
  // the same callback with the error set.
  std::function<void(const transfer::Result&)> finish = o.Done;
  // The data is produced once, when the drag starts; a source without a producer sends empty data.
  auto data = std::make_shared<const transfer::Data>(src.data ? src.data() : transfer::Data{});
  if (base::Error err = e.host().startDataDrag(std::move(data), makeLocal(d.drag->value), std::move(o), x, y)) {
    transfer::Result r;
    r.Err = err;
    finish(r);
  }
}

// Walks the hit chain under the point in order and returns the first enabled, registered element
// that takes the drag, setting ev's operation and formats for it. A local value its accepts
// callback takes wins when the offer allows copy; otherwise a data target needs at least one of
// its formats in the offer and a nonzero agreed operation.
State* dataTargetAt(Engine& e, platform::DataDragEvent& ev, float x, float y) {
  ev.Operation = 0;
  ev.Formats.clear();
  static const transfer::Offer kNone;
  const transfer::Offer& offer = ev.Offer ? *ev.Offer : kNone;
  const std::any* local = localValue(ev);
  Drags& d = e.drags.get();
  // The chain is scratch storage kept in the drag state and refilled on each call.
  d.chain.clear();
  e.appendHitChain(x, y, d.chain);
  for (State* s : d.chain) {
    if (s->flags & kDisabled) continue;
    const DragState* reg = registered(e, s);
    if (!reg) continue;
    if (reg->accepts && local && reg->accepts(*local)) {
      if (offer.Operations & transfer::kCopy) {
        ev.Operation = transfer::kCopy;
        return s;
      }
    }
    if (!reg->hasTarget || !reg->dataTarget) continue;
    for (const transfer::Format& f : reg->dataTarget->Formats) {
      // The drag-session format is never listed; a format listed twice by the target is added
      // once, in the target's order.
      if (f == transfer::kFormatDragSession) continue;
      if (std::find(offer.Formats.begin(), offer.Formats.end(), f) == offer.Formats.end()) continue;
      if (std::find(ev.Formats.begin(), ev.Formats.end(), f) != ev.Formats.end()) continue;
      ev.Formats.push_back(f);
    }
    const transfer::Operation op = agree(*reg->dataTarget, offer);
    if (!ev.Formats.empty() && op != 0) {
      ev.Operation = op;
      return s;
    }
    // Formats gathered for a target that was not chosen are cleared, so the next candidate starts
    // from an empty list.
    ev.Formats.clear();
  }
  ev.Operation = 0;
  return nullptr;
}

// Keeps the latest incoming event, the hovered target's ID (0 for none) and the point, and asks
// for a frame so the view can show the hover.
bool dataDragOver(Engine& e, platform::DataDragEvent* ev, float x, float y) {
  if (!ev) return false;
  State* t = dataTargetAt(e, *ev, x, y);
  Drags& d = e.drags.get();
  d.incoming = *ev;
  d.dataOver = t ? t->id : 0;
  d.x = x, d.y = y;
  e.requestFrame();
  return t != nullptr;
}

// Acts only while an incoming drag is recorded, so repeated leave events request no extra frames.
void clearDataOver(Engine& e) {
  Drags* d = e.drags.peek();
  if (!d || !d->incoming) return;
  d->incoming.reset();
  d->dataOver = 0;
  requestUnlessBuilding(e);
}

// Clears the hover, then finds the target again at the drop point. A local value the target
// accepts is stored with the drop point; otherwise only the formats chosen by dataTargetAt are
// materialized, and a failure sets the operation to 0 and refuses the drop.
bool dataDrop(Engine& e, platform::DataDragEvent* ev, float x, float y) {
  clearDataOver(e);
  if (!ev) return false;
  State* t = dataTargetAt(e, *ev, x, y);
  if (!t) return false;
  DragState& reg = t->dnd.get();
  const std::any* local = localValue(*ev);
  if (reg.accepts && local && reg.accepts(*local)) {
    reg.droppedValue = *local;
    reg.dropX = x, reg.dropY = y;
    t->hasDropped = true;
  } else {
    base::Result<transfer::Data> data = ev->Data
                                            ? ev->Data->Materialize(ev->Formats)
                                            : base::Result<transfer::Data>(std::unexpected(transfer::ErrUnavailable));
    if (!data) {
      ev->Operation = 0;
      return false;
    }
    // The drop object is created once and then overwritten by later drops.
    if (!reg.dataDropped) reg.dataDropped = std::make_unique<transfer::Drop>();
    reg.dataDropped->Data = std::move(*data);
    reg.dataDropped->Operation = ev->Operation;
  }
  e.noteInput(t);
  e.requestFrame();
  return true;
}

bool dragEvent(Engine& e, const platform::SurfaceEvent& ev) {
  const auto x = static_cast<float>(ev.X), y = static_cast<float>(ev.Y);
  switch (ev.Kind) {
    case platform::kEventDataDragOver: return dataDragOver(e, ev.Drag, x, y);
    case platform::kEventDataDragLeave: clearDataOver(e); return false;
    case platform::kEventDataDrop: return dataDrop(e, ev.Drag, x, y);
    default: return fileDropEvent(e, ev);
  }
}

// Gathers the fixed formats plus those of every enabled target registered in this frame and pass,
// removes duplicates and sorts them, and tells the host only when the set differs from the one
// sent last.
void syncDropFormats(Engine& e) {
  Drags& d = e.drags.get();
  // The frame's list views the targets' own strings: a steady set is
  // compared without copying or allocating anything.
  std::vector<std::string_view>& next = d.dropScratch;
  next.clear();
  auto add = [&](std::string_view f) {
    if (std::find(next.begin(), next.end(), f) == next.end()) next.push_back(f);
  };
  for (std::string_view f : kFixedFormats) add(f);
  for (std::uint64_t id : d.targets) {
    State* s = e.state(id);
    // A target not built in the current frame and pass is skipped, so one that stopped calling
    // DataDrop leaves the set.
    if (!s || s->seen != e.frame() || s->pass != e.passIndex() || (s->flags & kDisabled)) continue;
    const DragState* reg = registered(e, s);
    if (!reg || !reg->hasTarget || !reg->dataTarget) continue;
    for (const transfer::Format& f : reg->dataTarget->Formats) add(f);
  }
  // DataDrop registers targets again on each build, so the list starts empty for the next frame.
  d.targets.clear();
  std::sort(next.begin(), next.end());
  if (std::equal(next.begin(), next.end(), d.dropFormats.begin(), d.dropFormats.end())) return;
  d.dropFormats.assign(next.begin(), next.end());
  e.host().setDropFormats(d.dropFormats);
}

namespace ops {

namespace {
// Creates the source on first use and marks the registration as a source.
DataSource& source(Node& n) {
  DragState& reg = registration(n);
  if (!reg.dataSource) reg.dataSource = std::make_unique<DataSource>();
  reg.hasSource = true;
  return *reg.dataSource;
}
}  // namespace

// A null producer is reported as misuse. The tracking flags are set even on a node without state
// or in a closed engine, but the producer and options are recorded only for a live state.
void DragDataFrom(Node& n, std::function<transfer::Data()> data, transfer::DragOptions options) {
  if (!data) base::Misuse("ui: nil drag data source");
  n.flags |= kTracksDrags | kPressTrack;
  if (!n.st || n.rt->closed()) return;
  DataSource& s = source(n);
  s.data = std::move(data);
  s.options = std::move(options);
}
void DragDataFrom(Node& n, std::function<transfer::Data()> data) { DragDataFrom(n, std::move(data), {}); }
void DragData(Node& n, transfer::Data data, transfer::DragOptions options) {
  // Wraps fixed data in a producer that returns a copy each time it is called.
  DragDataFrom(
      n, [d = std::move(data)] { return d; }, std::move(options));
}
void DragData(Node& n, transfer::Data data) { DragData(n, std::move(data), {}); }

// Registers the node as a data target for this build and returns the stored drop, or null when
// there is none; returning a drop also notes input on the element and calls consume.
const transfer::Drop* DataDrop(Node& n, transfer::DropOptions options) {
  if (!n.st || n.rt->closed()) return nullptr;
  DragState& reg = registration(n);
  if (!reg.dataTarget) reg.dataTarget = std::make_unique<transfer::DropOptions>();
  *reg.dataTarget = std::move(options);
  reg.hasTarget = true;
  n.rt->drags.get().targets.push_back(n.id);
  if (!reg.dataDropped) return nullptr;
  n.rt->noteInput(n.st);
  n.rt->consume();
  return reg.dataDropped.get();
}

}  // namespace ops

}  // namespace velk::ui::detail
