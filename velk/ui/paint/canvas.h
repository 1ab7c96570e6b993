// Canvases: off-screen drawing surfaces. Painting into a canvas records scene
// items into the canvas's own scene; the window's renderer draws that scene
// into the canvas image before the frame that uses it, after which the
// image is drawn like any bitmap.
//
//   canvas->Draw(p, [](ui::Painter& q) { q.Fill({0, 0, 64, 64}, 8, ui::RGBA(255, 0, 0)); });
//   p.Image(*canvas->Bitmap(), {0, 0, 32, 32}, ui::FitFill);
#pragma once

#include <cstdint>
#include <memory>
#include <type_traits>
#include <utility>
#include <vector>

#include "velk/ui/ui.h"

namespace velk::scene {
struct Image;
}

namespace velk::ui {

class Painter;
struct Bitmap;

class Canvas {
 public:
  // A canvas of max(w, 1) × max(h, 1) pixels with a scene of its own.
  Canvas(std::int64_t w, std::int64_t h);
  ~Canvas();
  Canvas(const Canvas&) = delete;
  Canvas& operator=(const Canvas&) = delete;

  // The bitmap that draws the whole surface.
  const std::shared_ptr<ui::Bitmap>& Bitmap() const { return bm_; }
  std::pair<std::int64_t, std::int64_t> Size() const;
  // Paints the whole canvas at scale 1 with fn(Painter&), in the frame p paints.
  template <class F>
  void Draw(Painter& p, F&& fn) {
    drawPart(p, 1, width(), height(), fn);
  }

  // ---- The engine's own ----

  // Paints the top-left w × h pixels at `scale` with fn (clipped to them when
  // they are not the whole surface), and lists the canvas in p's scene.
  template <class F>
  void drawPart(Painter& p, float scale, std::int64_t w, std::int64_t h, F&& fn) {
    // A reference to the callable, so that drawing allocates nothing.
    auto call = [](void* o, Painter& q) { (*static_cast<std::remove_reference_t<F>*>(o))(q); };
    draw(p, scale, w, h, const_cast<void*>(static_cast<const void*>(&fn)), call);
  }
  // The surface becomes max(w, 1) × max(h, 1); the bitmaps are made anew.
  void resize(std::int64_t w, std::int64_t h);
  // A bitmap of the surface that declares only its top-left w × h pixels.
  const std::shared_ptr<ui::Bitmap>& partBitmap(std::int64_t w, std::int64_t h);
  const std::shared_ptr<scene::Image>& image() const { return img_; }

 private:
  std::int64_t width() const;
  std::int64_t height() const;
  void draw(Painter& p, float scale, std::int64_t w, std::int64_t h, void* fn, void (*call)(void*, Painter&));

  std::shared_ptr<scene::Image> img_;
  std::shared_ptr<ui::Bitmap> bm_;
  std::shared_ptr<ui::Bitmap> part_;
  // The painter of the canvas's scene and its opaque-background lists, kept
  // so that a steady canvas draws without allocating.
  std::unique_ptr<Painter> painter_;
  struct Lists;
  std::unique_ptr<Lists> lists_;
};

}  // namespace velk::ui
