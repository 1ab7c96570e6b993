// Drawing kept across frames: what a drawing function appended to the
// frame's scene, replayed into later frames for as long as it still draws
// the same. A component that shows mostly unchanged content every frame (a
// terminal's rows, a code view's lines) records each part once and replays
// it until the part changes. Plain fills, shadows, glyph runs and the
// replays of such recordings are kept as a shared block that the scene
// refers to, so that a replay costs one item and the damage tracker knows
// it unchanged by its identity; other drawing is copied into the scene,
// where it is compared item by item. Recordings nest: a group of parts
// recorded while replaying each (the rows of a screen) replays as one item.
//
//   if (!row.rec.Replay(p)) row.rec.Record(p, [&] { drawRow(p, row); });
//
// Many recordings replayed at one place (every row of a view) read the
// painter's state once, as a Place, and compare only that:
//
//   ui::Recording::Place here = ui::Recording::Here(p);
//   for (Row& row : rows) {
//     if (row.rec.Replay(p, here)) continue;
//     row.rec.Record(p, [&] { drawRow(p, row); });
//     here = ui::Recording::Here(p);  // drawing afresh may repack an atlas
//   }
//
// A recording replays only where it was made: at the same scale, space,
// clip and opacity, over the same background kind, with the glyph atlases
// not repacked since. A recording of drawing that wrote new glyph images,
// drew into a canvas or an effect, or found an atlas full, is kept for no
// replay: the next Record makes a clean one. The caller forgets a recording
// (Clear) whenever what it drew changes.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <utility>

#include "velk/internal/scene/scene.h"
#include "velk/ui/paint/paint.h"

namespace velk::ui {

class Recording {
  struct where;

 public:
  // The painter's state a replay depends on, read once for many replays.
  // It stays true until the painter's scale, space, clip, opacity or
  // background change or anything is drawn other than by replay (which may
  // repack a glyph atlas); read it again after either.
  class Place;
  static Place Here(Painter& p);

  // Draws with fn() on p and keeps what it drew.
  template <class F>
  void Record(Painter& p, F&& fn) {
    begin(p);
    std::forward<F>(fn)();
    end(p);
  }
  // Appends what was recorded to p's scene; false, appending nothing, when
  // nothing replayable was recorded or it would no longer draw the same.
  bool Replay(Painter& p) const;
  // The same at a place read from p (Here) since p last changed.
  bool Replay(Painter& p, const Place& here) const;
  // Forgets what was recorded, keeping the storage.
  void Clear() { ok_ = false; }
  // Whether a replayable recording is held.
  bool Held() const { return ok_; }
  // Whether it is held as a block the scene refers to: a replay costs one
  // item whatever was drawn. Others are copied into the scene at each replay.
  bool Shared() const { return ok_ && shared_; }

 private:
  // The painter's state that what was drawn depends on.
  struct where {
    float scale = 0, opacity = 0;
    bool opaque = false;
    Rect clip;
    scene::Affine transform;
    const scene::Atlas* mask = nullptr;
    const scene::Atlas* color = nullptr;
    std::uint64_t maskGen = 0, colorGen = 0, textGen = 0;
    friend bool operator==(const where&, const where&) = default;
  };
  static where of(Painter& p);
  void begin(Painter& p);
  void end(Painter& p);
  void merge(scene::Scene& s) const;
  // Appends a reference to the block.
  void refer(scene::Scene& s) const;
  void append(Painter& p) const;

  bool ok_ = false;
  bool shared_ = false;  // replayed by reference rather than by copy
  where at_;
  std::uint64_t maskVersion_ = 0, colorVersion_ = 0;
  std::size_t op0_ = 0, glyph0_ = 0, stop0_ = 0, wide0_ = 0, effect0_ = 0, words0_ = 0, canvas0_ = 0;
  // What was drawn, its glyph runs, stops and wide colours relative to its
  // own lists; reused for the next recording once no scene holds it.
  std::shared_ptr<scene::Block> block_;
};

class Recording::Place {
 private:
  friend class Recording;
  Recording::where at_;
};

}  // namespace velk::ui
