#include "velk/ui/paint/material.h"

#include "velk/ui/core/engine.h"

namespace velk::ui::detail::ops {

void Material(Node& n, ui::Material* m) {
  // A builder makes the element's own material (which the builder owns).
  if (auto* b = dynamic_cast<MaterialBuilder*>(m)) m = b->BuildMaterial(n.rt->handle(n));
  n.material = m;
  n.fill = 3;
}

}  // namespace velk::ui::detail::ops
