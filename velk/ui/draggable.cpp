// Draggable elements: an element the user picks up with the primary button
// and moves inside its parent, rubber-banding or stopping at bounds, and
// that glides to rest on a spring started at the fling velocity.
#include "velk/ui/motion.h"
#include "velk/ui/routing.h"

namespace velk::ui::detail::ops {

void Draggable(Node& n, ui::Point* pos, const ui::DraggableOptions& o) { (void)n, (void)pos, (void)o; }

ui::Point DragOffset(Node& n) {
  (void)n;
  return {};
}

}  // namespace velk::ui::detail::ops

namespace velk::ui::detail::hooks {

bool draggableDeclared(Engine& e, const State* s) {
  const Motions* m = s ? s->motion.peek() : nullptr;
  return m && m->drag && m->drag->frame + 1 >= e.frame();
}

}  // namespace velk::ui::detail::hooks
