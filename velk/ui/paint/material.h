// Materials: element backgrounds painted by application code.
//
//   struct Frosted : ui::Material {
//     void PaintMaterial(ui::Painter& p, ui::Rect box, std::array<float, 4> radii) override {
//       p.ShaderEffect(frost, box, radii[0], {});
//     }
//   };
//   ui::Box(c).Material(&frosted);
//
// The application owns its materials; an element keeps a pointer for the
// frames that show it.
#pragma once

#include <array>

#include "velk/ui/ui.h"

namespace velk::ui {

class Painter;

class Material {
 public:
  virtual ~Material() = default;
  // Paints the background into box (the element's own space) with the
  // element's corner radii (top-left, top-right, bottom-right, bottom-left).
  virtual void PaintMaterial(Painter& p, Rect box, std::array<float, 4> radii) = 0;
};

// A material that makes one material per element it is set on; it owns
// what it builds.
class MaterialBuilder : public Material {
 public:
  virtual Material* BuildMaterial(Element e) = 0;
};

}  // namespace velk::ui
