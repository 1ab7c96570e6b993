// Handles for applications that build their own text widgets.
//
// TextLayout is a laid-out rich text that speaks UTF-16 offsets (as input
// methods and accessibility do): caret boxes, hit tests, visual caret
// movement, selection ranges and rectangles, grapheme stops and inline
// objects. Every operation holds the handle's own mutex, so one handle may
// be used from several threads; Painter::TextLayout paints it.
//
//   auto tl = ui::NewTextLayout(spans, {.Width = 300});
//   ui::Rect caret = tl->Caret(5);
//
// TextLines is a view of the logical lines of a multi-line input, for
// gutters and line numbers; attach it with the element setter TrackLines
// and read it while building. It takes no lock: once tracked, it belongs to
// the UI thread that tracked it, and a read from another thread stops the
// process.
#pragma once

#include <cstdint>
#include <memory>
#include <mutex>
#include <span>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "velk/internal/platform/access.h"
#include "velk/ui/paint/richtext.h"
#include "velk/ui/ui.h"

namespace velk::text {
class System;
}

namespace velk::ui {

class editor;

// A caret position in UTF-16 offsets; Affinity as text::Affinity (0
// downstream: the position belongs to the text after it, 1 upstream).
struct TextCaretPosition {
  int Index = 0;
  std::uint8_t Affinity = 0;
  friend bool operator==(const TextCaretPosition&, const TextCaretPosition&) = default;
};

// One inline object of a text: the UTF-16 offset of its rune and its box,
// standing on the line's baseline, in the layout's coordinates.
struct TextObject {
  int Index = 0;
  ui::Rect Rect;
  friend bool operator==(const TextObject&, const TextObject&) = default;
};

// How a TextLayout is laid out; zero values take the text system's
// defaults (the UI font at 14 points, no wrapping).
struct TextLayoutParams {
  float Width = 0;  // wrap width; 0 or less: no wrapping
  std::string Font;
  float Size = 0;
  int Weight = 0;
  float LineHeight = 0;  // a multiple of the size; 0: the font's own
  std::string Lang;
  int MaxLines = 0;  // 0: no limit
  std::uint8_t Align = 0;  // as text::Align
  bool RTL = false;  // direction of paragraphs without a strong letter
};

class TextLayout {
 public:
  TextLayout(const TextLayout&) = delete;
  TextLayout& operator=(const TextLayout&) = delete;
  ~TextLayout();

  // The caret box (one point wide) at a position or at an index.
  Rect CaretAt(TextCaretPosition p) const;
  Rect Caret(int index) const;
  // The position nearest to a point, and its index.
  TextCaretPosition PositionAt(Point p) const;
  int IndexAt(Point p) const;
  // One visual step left (dir < 0) or right (dir > 0).
  TextCaretPosition MoveCaret(TextCaretPosition p, int dir) const;
  // The logical ranges the visual selection between a and b covers.
  std::vector<platform::TextRange> SelectionRanges(TextCaretPosition a, TextCaretPosition b) const;
  // The highlight rectangles of the ranges; partial clusters are covered whole.
  std::vector<Rect> SelectionRects(std::span<const platform::TextRange> ranges) const;
  // The caret stop before and after an index (grapheme boundaries).
  int PreviousBoundary(int index) const;
  int NextBoundary(int index) const;
  std::vector<TextObject> Objects() const;
  std::pair<float, float> Size() const;

 private:
  friend class Painter;
  friend std::shared_ptr<TextLayout> detail_newTextLayout(text::System&, std::span<const Span>,
                                                           const TextLayoutParams&);
  struct impl;
  explicit TextLayout(std::unique_ptr<impl> p);
  mutable std::mutex mu_;
  std::unique_ptr<impl> p_;
};

// A layout of the spans in the shared text system.
std::shared_ptr<TextLayout> NewTextLayout(std::span<const Span> spans, const TextLayoutParams& params = {});
// The same in a given text system (tests, custom engines).
std::shared_ptr<TextLayout> detail_newTextLayout(text::System& sys, std::span<const Span> spans,
                                                 const TextLayoutParams& params);

// The logical lines of a tracked multi-line input. Untracked (or with an
// input that has no editor) it has no lines.
class TextLines {
 public:
  int Count() const;
  float Top(int line) const;
  float Height() const;
  int At(float y) const;
  std::vector<int> Rows(int line) const;
  std::vector<int>& AppendRows(std::vector<int>& out, int line) const;

  // Attaches the handle to an editor (the element setter does this, on the
  // UI thread).
  void track(editor* ed) { ed_ = ed, ui_ = std::this_thread::get_id(); }

 private:
  editor* ed_ = nullptr;
  std::thread::id ui_;  // the thread that tracked the handle; none until then
  // Stops the process when a tracked handle is read off its UI thread.
  void onUIThread(const char* op) const;
  // The area when it can answer (laid out once), brought in sync.
  class area* usableArea() const;
  float lineHeight() const;
};

}  // namespace velk::ui
