// The engine conformance suite: the rules every text engine keeps, written
// once as typed tests. An engine plugs in with a type whose static `plug()`
// returns an `enginePlug` (how to make the engine, what it can do), and one
// line in its own test file:
//
//   struct MyPlug { static enginePlug plug(); };
//   INSTANTIATE_TYPED_TEST_SUITE_P(Mine, EngineConformance, ::testing::Types<MyPlug>);
//
// The checks live in engine_conformance_test.cpp and are linked into the
// text package's test binary; an engine's test file must be part of it.
#pragma once

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

#include "velk/internal/text/engine.h"

namespace velk::text::conformance {

// What an engine is made of and what it can do; checks an engine cannot
// pass by design are skipped by these flags, never weakened.
struct enginePlug {
  std::function<std::unique_ptr<engine>()> make;
  // The base style of the texts shaped (its font covers Latin, Hebrew,
  // Arabic digits and the emoji U+1F600, or falls back for them).
  Style style;
  // Breaks lines to fit a width (the stub never does).
  bool breaks = true;
  // Honours inline objects: one glyph per object rune, advance its width.
  bool objects = true;
  // Keeps the rules of native engines: `positions` 3, 2, 1 for 12 px at
  // scale 1 and 2 and a size-0 font; baseline snapping by ceil(y − 0.001);
  // zero text parameters; `join` false.
  bool nativeRules = true;
  // Right-to-left runes (Hebrew) come out right to left.
  bool bidi = true;
  // Shapes clusters: a base letter and its combining mark share one
  // cluster index (the stub gives every rune its own).
  bool clusters = true;
  // Draws the glyph of the bitmap geometry example: ink bounds x 0.3,
  // y −2.2, width 4.9, height 9.3 (font units at scale 1, y up), pen
  // offset 0.5, with font smoothing on or off. Empty: not checked.
  std::function<bitmap(engine& e, bool smooth)> geometry;
};

// The checks, one per rule.
void linesInTextOrder(const enginePlug& p);
void visualOrder(const enginePlug& p);
void sharedClusters(const enginePlug& p);
void objectRunes(const enginePlug& p);
void linesFitWidth(const enginePlug& p);
void noBreakWordsMovesLater(const enginePlug& p);
void noBreakInSurrogates(const enginePlug& p);
void positionsAndBaseline(const enginePlug& p);
void bitmapGeometry(const enginePlug& p);
void emptyText(const enginePlug& p);

template <class T>
class EngineConformance : public ::testing::Test {};

TYPED_TEST_SUITE_P(EngineConformance);

TYPED_TEST_P(EngineConformance, LinesInTextOrder) { linesInTextOrder(TypeParam::plug()); }
TYPED_TEST_P(EngineConformance, VisualOrder) { visualOrder(TypeParam::plug()); }
TYPED_TEST_P(EngineConformance, SharedClusters) { sharedClusters(TypeParam::plug()); }
TYPED_TEST_P(EngineConformance, ObjectRunes) { objectRunes(TypeParam::plug()); }
TYPED_TEST_P(EngineConformance, LinesFitWidth) { linesFitWidth(TypeParam::plug()); }
TYPED_TEST_P(EngineConformance, NoBreakWordsMovesLater) { noBreakWordsMovesLater(TypeParam::plug()); }
TYPED_TEST_P(EngineConformance, NoBreakInSurrogates) { noBreakInSurrogates(TypeParam::plug()); }
TYPED_TEST_P(EngineConformance, PositionsAndBaseline) { positionsAndBaseline(TypeParam::plug()); }
TYPED_TEST_P(EngineConformance, BitmapGeometry) { bitmapGeometry(TypeParam::plug()); }
TYPED_TEST_P(EngineConformance, EmptyText) { emptyText(TypeParam::plug()); }

REGISTER_TYPED_TEST_SUITE_P(EngineConformance, LinesInTextOrder, VisualOrder, SharedClusters, ObjectRunes,
                            LinesFitWidth, NoBreakWordsMovesLater, NoBreakInSurrogates, PositionsAndBaseline,
                            BitmapGeometry, EmptyText);

}  // namespace velk::text::conformance
