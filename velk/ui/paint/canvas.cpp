#include "velk/ui/paint/canvas.h"

#include <algorithm>

#include "velk/internal/scene/scene.h"
#include "velk/ui/paint/bitmap.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {

struct Canvas::Lists {
  std::vector<detail::OpaqueBox> under;
  std::vector<Rect> holes;
};

Canvas::Canvas(std::int64_t w, std::int64_t h)
    : img_(std::make_shared<scene::Image>()), painter_(std::make_unique<Painter>()), lists_(std::make_unique<Lists>()) {
  // Sized in place rather than by resize, so that a new canvas's image is at version 1.
  img_->W = std::max<std::int64_t>(w, 1), img_->H = std::max<std::int64_t>(h, 1);
  img_->Scene = std::make_shared<scene::Scene>();
  img_->Scene->Width = img_->W, img_->Scene->Height = img_->H, img_->Scene->Scale = 1;
  bm_ = std::make_shared<ui::Bitmap>(img_);
}

Canvas::~Canvas() = default;

std::pair<std::int64_t, std::int64_t> Canvas::Size() const { return {img_->W, img_->H}; }

std::int64_t Canvas::width() const { return img_->W; }
std::int64_t Canvas::height() const { return img_->H; }

void Canvas::resize(std::int64_t w, std::int64_t h) {
  // Resize keeps a scene-backed surface without pixels as it is, and makes a
  // pixel buffer exactly W × H × 4 bytes, reusing its storage when it can.
  img_->Resize(std::max<std::int64_t>(w, 1), std::max<std::int64_t>(h, 1));
  if (img_->Scene) img_->Scene->Width = img_->W, img_->Scene->Height = img_->H;
  bm_ = std::make_shared<ui::Bitmap>(img_);
  part_.reset();
}

const std::shared_ptr<ui::Bitmap>& Canvas::partBitmap(std::int64_t w, std::int64_t h) {
  if (w == img_->W && h == img_->H) return bm_;
  if (!part_ || part_->w != w || part_->h != h) {
    part_ = std::make_shared<ui::Bitmap>(img_);
    part_->w = w, part_->h = h;
  }
  return part_;
}

void Canvas::draw(Painter& p, float scale, std::int64_t w, std::int64_t h, void* fn, void (*call)(void*, Painter&)) {
  scene::Scene& cs = *img_->Scene;
  cs.Reset(img_->W, img_->H, {});
  const bool part = w != img_->W || h != img_->H;
  if (part) cs.Drawn = {w, h};
  cs.Scale = scale;
  // The window's text parameters and glyph atlases: glyphs painted here use
  // the same atlas images as the window.
  if (p.s != nullptr) {
    cs.Text = p.s->Text;
    cs.MaskAtlas = p.s->MaskAtlas;
    cs.ColorAtlas = p.s->ColorAtlas;
  }
  Painter& q = *painter_;
  const float lw = static_cast<float>(w) / scale, lh = static_cast<float>(h) / scale;
  q.rt = p.rt, q.s = &cs, q.txt = p.txt, q.scale = scale, q.opacity = 1;
  q.clip = {0, 0, lw, lh}, q.transform = {}, q.inlineNode = nullptr, q.opaque = false;
  lists_->under.clear(), lists_->holes.clear();
  q.under = &lists_->under, q.holes = &lists_->holes, q.cull = false;
  if (part) {
    q.Clip({0, 0, lw, lh}, 0, [&] { call(fn, q); });
  } else {
    call(fn, q);
  }
  // A canvas's scene is drawn apart from the window's, by renderers that
  // may not read shared blocks.
  scene::InlineBlocks(cs);
  img_->Changed();
  if (p.s != nullptr) p.s->Canvases.push_back(img_);
}

}  // namespace velk::ui
