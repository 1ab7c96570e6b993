// Ops as the GPU tests and the corpus write them.
#pragma once

#include "velk/internal/scene/scene.h"

namespace velk::gpu::gputest {

// A fill of `r` in `c`, its corners rounded by `radius` (continuous: the
// smooth corner).
inline scene::Op Fill(scene::Rect r, scene::Color c, float radius = 0, bool continuous = false) {
  scene::Op op;
  op.Kind = scene::Kind::Fill;
  op.Rect = r;
  op.Radii = {radius, radius, radius, radius};
  op.Continuous = continuous;
  op.Color = c;
  return op;
}

// A clip to `r` under `t`, its corners rounded by `radius`.
inline scene::Op PushClip(scene::Rect r, float radius = 0, bool continuous = false, scene::Affine t = {}) {
  scene::Op op;
  op.Kind = scene::Kind::PushClip;
  op.Rect = r;
  op.Radii = {radius, radius, radius, radius};
  op.Continuous = continuous;
  op.Transform = t;
  return op;
}

inline scene::Op PopClip() {
  scene::Op op;
  op.Kind = scene::Kind::PopClip;
  return op;
}

}  // namespace velk::gpu::gputest
