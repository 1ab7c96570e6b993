// The layout of a multi-line text area: the buffer's paragraphs stacked top
// to bottom, each shaped on its own and cached in its paragraph record, and
// only those that are needed (in and near the viewport, or touched by a
// caret, hit or selection query). Paragraphs never shaped count with an
// estimated height; the heights live in a pair of prefix-sum trees, so the
// top of any paragraph and the paragraph at any height cost O(log P).
// Scrolling is anchored to a paragraph, so measurements replacing estimates
// above the viewport do not move the visible text. UI thread only.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "velk/internal/text/layout.h"
#include "velk/internal/text/style.h"
#include "velk/ui/text/buffer.h"

namespace velk::text {
class System;
}

namespace velk::ui {

class editor;

// The paragraph heights: measured heights and the count of unmeasured
// paragraphs, each in a 1-based binary indexed tree (entry p+1 stands for
// paragraph p), and the height assumed for an unmeasured one.
struct heights {
  std::vector<double> measured;
  std::vector<std::int32_t> unknown;
  double est = 0;

  // Rebuilds both trees from the records in O(P), reusing the arrays
  // unless they are more than four times too large.
  void reset(std::span<const paragraph> paras);
  // The number of paragraphs indexed.
  int count() const { return measured.empty() ? 0 : static_cast<int>(measured.size()) - 1; }
  // The top of paragraph k; the total height for k = count().
  double top(int k) const;
  // The sum of measured heights and the count of unmeasured paragraphs
  // before k.
  std::pair<double, std::int32_t> sums(int k) const;
  // Adds dh to paragraph p's measured height and du to its unknown count.
  void add(int p, double dh, std::int32_t du);
  // The paragraph whose [top, top + height) holds y; the last for y past
  // the end; 0 without paragraphs.
  int at(double y) const;
};

class area {
 public:
  text::System* sys = nullptr;  // shapes the paragraphs
  heights hs;
  text::Params params;  // style and width of every paragraph (Text and Spans set per paragraph)
  std::uint64_t version = 0;  // the buffer version hs reflects
  text::Line line;            // the first line of an empty text: the fallback estimate
  double scroll = 0;          // document y at the top of the viewport
  int anchor = 0;             // the paragraph holding scroll
  double anchorOff = 0;       // scroll minus the anchor's top
  double lastScroll = 0;      // the scroll last written to the element's state
  bool reveal = false;        // bring the caret into view at the next layout
  int first = 0, last = 0;    // paragraphs laid out for the viewport
  int laid = 0;               // paragraph records holding a layout (approximately)
  std::vector<int> held;      // the paragraphs given a layout since the index was last rebuilt
  bool synced = false;        // synchronised with parameters at least once
  std::uint64_t shapes = 0;   // paragraphs shaped so far
  float wrapped = 0;          // the natural height, and its cache key
  text::Params wrappedParams;
  std::uint64_t wrappedVersion = 0;
  std::string wrappedCompose;
  bool wrappedOK = false;
  // The layout the natural height was last taken from (held only here): the
  // next one, after an edit, is made from it and shapes only what changed.
  text::LayoutRef wrappedLayout;

  // Takes the parameters (dropping every layout when they changed) and the
  // buffer's version (rebuilding the height index when it changed).
  void sync(editor& e, const text::Params& p);
  // After a buffer replacement, with what the buffer reported.
  void edited(editor& e, int first, std::span<const paragraph> removed, int count);
  // Paragraph p's layout, the composition inserted at the caret in the
  // caret's paragraph; measures p.
  text::LayoutRef paraLayout(editor& e, int p);
  // The top of paragraph p, and the total height.
  double top(editor& e, int p);
  double total(editor& e);
  // Document index to and from an index in paragraph p's layout.
  int local(editor& e, int p, int i);
  int global(editor& e, int p, int k);
  // The caret of index i, offset extra within the composition: x, document
  // y, height.
  std::tuple<float, double, float> caretAt(editor& e, int i, int extra);
  std::pair<int, int> lineEdges(editor& e, int i);
  // The position at x and document y; with display, an index into the
  // displayed text (the composition included).
  text::CaretPosition hitPosition(editor& e, float x, double y, bool display);
  // Scrolls to document y, anchoring it.
  void setScroll(double y);
  // Lays out the paragraphs of a viewport H high with paddings T and B.
  void place(editor& e, float H, float T, float B);
  // Brings the caret into view in a viewport H high.
  void revealCaret(editor& e, float H, float T, float B);
  // Drops the layouts far from the viewport when too many are kept.
  void trim(editor& e);
  // The last rune of paragraph p (before its "\n", or the end of the text).
  int paraEnd(const editor& e, int p) const;

 private:
  // Rebuilds the height index when the buffer moved on without telling.
  void ensure(editor& e);
  // Rebuilds the height index and the list of paragraphs holding layouts.
  void rebuild(editor& e);
};

}  // namespace velk::ui
