// Translation folding: ops whose transform is only a whole-pixel translation
// are rewritten into untransformed geometry before drawing, so that the
// renderers take their fast paths.
#pragma once

#include <span>

#include "velk/internal/scene/scene.h"

namespace velk::scene {

// Switches folding on for the whole process; it stays on. The UI engine calls
// it the first time an element uses a transition or is made draggable.
void EnableTranslationFolding();
// Whether folding was switched on.
bool TranslationFoldingEnabled();

// Whether the op folds: its transform is exactly a translation, and fills and
// shadows fold for any, images and glyph runs (whose glyphs in `glyphs` have
// no transform of their own) only for whole pixels; other kinds never.
// The process switch is not consulted.
bool Folds(const Op& op, std::span<const Glyph> glyphs);

// Whether the op is drawn through a transformed path: a glyph run holding a
// glyph with its own transform, or a set transform that folding (once
// switched on) would not remove.
bool Moved(const Op& op, std::span<const Glyph> glyphs);

// Folds the translations of a scene into a copy it keeps. One folder belongs
// to one renderer and is reused every frame; its storage is kept.
class TranslationFolder {
 public:
  // The scene to draw: `s` itself when folding is off or no op folds, else
  // the folder's folded copy, valid until the next Fold. `s` is never changed.
  const Scene& Fold(const Scene& s);

 private:
  Scene s_;
};

}  // namespace velk::scene
