/*
 * Resolves system file drags against the hit chain. fileDropEvent passes over, leave and drop
 * events to fileDrag and fileDrop, which pick the innermost enabled element flagged kFileDrop.
 * fileDrag keeps the hovered target in dropOver and asks for a frame only when that target
 * changes. fileDrop clears the hover, then appends the paths to the target's dropped list. Both
 * ops set the flag, so an element becomes a target only once a frame that called one of them has
 * committed.
 */
#include "velk/ui/input/drop.h"

#include "velk/ui/core/engine.h"

namespace velk::ui::detail {

State* dropTargetIn(std::span<State* const> chain) {
  for (State* s : chain) {
    if ((s->flags & kFileDrop) && !(s->flags & kDisabled)) return s;
  }
  return nullptr;
}

void hitChainAt(Engine& e, float x, float y, std::vector<State*>& chain) {
  // The pointer's own hit chain: transforms, rounded clips and text
  // fragments count as they do for a click.
  chain.clear();
  e.appendHitChain(x, y, chain);
}

State* dropTarget(Engine& e, float x, float y) {
  // thread_local keeps the vector's capacity from one event to the next.
  thread_local std::vector<State*> chain;
  hitChainAt(e, x, y, chain);
  return dropTargetIn(chain);
}

bool fileDrag(Engine& e, float x, float y) {
  std::uint64_t id = 0;
  if (x >= 0 && y >= 0) {
    if (State* s = dropTarget(e, x, y)) id = s->id;
  }
  if (id != e.dropOver) {
    e.dropOver = id;
    e.requestFrame();
  }
  return id != 0;
}

bool fileDrop(Engine& e, float x, float y, std::span<const std::string> paths) {
  (void)fileDrag(e, -1, -1);
  State* s = dropTarget(e, x, y);
  if (!s || paths.empty()) return false;
  s->dropped.insert(s->dropped.end(), paths.begin(), paths.end());
  e.noteInput(s);  // emptied at the end of the next pass that builds it
  e.requestFrame();
  return true;
}

bool fileDropEvent(Engine& e, const platform::SurfaceEvent& ev) {
  const float x = static_cast<float>(ev.X), y = static_cast<float>(ev.Y);
  switch (ev.Kind) {
    case platform::kEventFileDragOver: return fileDrag(e, x, y);
    case platform::kEventFileDragLeave: return fileDrag(e, -1, -1);
    case platform::kEventFileDrop: return fileDrop(e, x, y, ev.Files);
    default: return false;
  }
}

namespace ops {

std::vector<std::string> DroppedFiles(Node& n) {
  n.flags |= kFileDrop;
  // Every call in a pass returns the same paths until the list is emptied after that pass.
  if (!n.st || n.st->dropped.empty()) return {};
  n.rt->noteInput(n.st);
  n.rt->consume();
  return n.st->dropped;
}

bool FileDragOver(Node& n) {
  n.flags |= kFileDrop;
  return n.st && n.rt->dropOver == n.id;
}

}  // namespace ops

}  // namespace velk::ui::detail
