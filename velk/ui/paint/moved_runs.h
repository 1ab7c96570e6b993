// The text painters' split of a line into runs that share one inline
// transform.
#pragma once

#include "velk/internal/text/text.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {

template <class F>
void Painter::movedRuns(const text::Line& line, int i, int j, F&& fn) {
  if (!inlineMoved) {
    fn(i, j);
    return;
  }
  const scene::Affine saved = transform;
  while (i < j) {
    const scene::Affine t = inlineTransform(line.Glyphs[static_cast<std::size_t>(i)].Cluster);
    int k = i + 1;
    while (k < j && inlineTransform(line.Glyphs[static_cast<std::size_t>(k)].Cluster) == t) ++k;
    transform = t.Set ? saved.Mul(t) : saved;
    fn(i, k);
    i = k;
  }
  transform = saved;
}

}  // namespace velk::ui
