// SVG documents as icons and pictures. An icon is drawn as a coverage mask
// in one colour (normally the element's text colour), from the text
// system's mask atlas, in steps of 1/16 degree of rotation; a picture keeps
// the document's own colours and is rendered at the exact device size,
// kept by the engine while it is in use.
//
//   static const auto kGear = ui::MustParseSVG(gearSource);
//   // in a Draw callback:
//   p.Icon(*kGear, {r.X, r.Y, 16, 16}, theme.Text);
#pragma once

#include <cstdint>
#include <memory>
#include <source_location>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "velk/ui/ui.h"

namespace velk::svg {
struct Doc;
}
namespace velk::scene {
struct Image;
}
namespace velk::text {
struct MaskBitmap;
}

namespace velk::ui {

// A parsed SVG document, never changed after parsing; share it freely
// between windows and threads.
class SVG {
 public:
  ~SVG();
  SVG(const SVG&) = delete;
  SVG& operator=(const SVG&) = delete;

  // The intrinsic size in points.
  std::pair<float, float> Size() const { return {w_, h_}; }
  std::uint64_t ID() const { return id_; }
  const svg::Doc& Doc() const { return *doc_; }

 private:
  friend base::Result<std::shared_ptr<const SVG>> ParseSVG(std::string_view source);
  explicit SVG(std::unique_ptr<svg::Doc> doc);
  std::unique_ptr<svg::Doc> doc_;
  std::uint64_t id_ = 0;
  float w_ = 0, h_ = 0;
};

// Parses an SVG document; errors are the SVG reader's ("svg: ...").
base::Result<std::shared_ptr<const SVG>> ParseSVG(std::string_view source);
// As ParseSVG; an error stops the process with "ui: " and its text. For
// documents built into the program.
std::shared_ptr<const SVG> MustParseSVG(std::string_view source);

// An icon element: the document drawn as a mask in the element's text
// colour, as high as its font size. The SVG must outlive the frame; keep
// icons in statics or in the model. A null SVG makes an empty icon.
Element Icon(Context& c, const SVG* icon, std::source_location at = std::source_location::current());
inline Element Icon(Context& c, const std::shared_ptr<const SVG>& icon,
                    std::source_location at = std::source_location::current()) {
  return Icon(c, icon.get(), at);
}

namespace detail {

class Engine;
struct Node;
// The icon element's node; its aspect ratio is the document's.
Node* coreIcon(Engine& e, const SVG* icon, const std::source_location& at);

// What the icon mask callback reads.
struct iconJob {
  const SVG* s = nullptr;  // cleared after the atlas call
  int w = 0, h = 0;        // the icon, device pixels
  int cw = 0, ch = 0;      // the canvas, larger when rotated
  float rotate = 0;        // degrees, 0 ≤ rotate < 360
};

// The engine's icon scratch: one canvas and one mask buffer, reused.
struct svgs {
  iconJob job;
  std::vector<std::uint8_t> canvas;
  int canvasW = 0, canvasH = 0;
  std::vector<std::uint8_t> mask;
  std::uint64_t rasterized = 0;  // icon masks made
  std::uint64_t rendered = 0;    // pictures rendered
};

// Pictures past this many bytes in one engine evict those not drawn in the
// current frame, oldest use first.
inline constexpr std::uint64_t kPictureBudget = 256u << 20;

// An icon's rotation reduced to [0, 360) and rounded to 1/16 degree.
float iconRotation(float degrees);
// The canvas of an iw × ih icon turned by r degrees.
std::pair<int, int> iconCanvas(int iw, int ih, float r);
// Renders the job's icon into the scratch's mask.
text::MaskBitmap rasterizeIcon(svgs& s);
// The engine's picture of s at w × h device pixels, in `color` when the
// document uses currentColor, stretched or fitted.
std::shared_ptr<scene::Image> picture(Engine& e, const SVG& s, int w, int h, Color color, bool stretch);

}  // namespace detail
}  // namespace velk::ui
