// The editing state behind every text input and text area, and behind the
// read-only caret model of selectable static text: the text in a buffer, the
// selection, the input method's composition held beside the text, a queue of
// edit events applied in order during the next build, the undo history, and
// the keyboard and pointer behaviour. The editor works headless: the layouts
// it asks for geometry (the single-line layout, or a text area's paragraph
// layouts) and the window it reaches through an edit site are given to it.
// Everything here runs on the UI thread.
#pragma once

#include <array>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <tuple>
#include <utility>
#include <vector>

#include "base/time.h"
#include "velk/internal/text/layout.h"
#include "velk/internal/text/style.h"
#include "velk/ui/text/buffer.h"
#include "velk/ui/text/editkeys.h"
#include "velk/ui/paint/richtext.h"
#include "velk/ui/text/selection.h"
#include "velk/ui/text/text_area.h"
#include "velk/ui/text/text_buffer.h"
#include "velk/ui/text/undo.h"

namespace velk::text {
class System;
}

namespace velk::ui {

namespace detail {
class Engine;
}

class editor;

// ---- Edit events -------------------------------------------------------------

using editKind = std::uint8_t;
inline constexpr editKind editKey = 0,  // a key press the editor wants
    editText = 1,                       // text from the platform
    editCompose = 2,                    // marked text from the platform
    editCommand = 3;                    // a named command ("copy", "undo", ...)

struct editEvent {
  editKind kind = editKey;
  Modifiers mods = 0;
  Key key = 0;
  std::string text;  // the text, or the command's name
  int caret = 0;     // a composition's caret, in runes
  bool replace = false;
  int from = 0, to = 0;  // with replace: the selection (anchor, caret) the event applies to
};

// The key offered to an input's OnTextKey hook. Valid only while the hook
// runs; its operations stop the process when used after that.
class TextKey {
 public:
  ui::Key Key = 0;
  Modifiers Mods = 0;

  // The key's editor; stops the process unless the hook it was given to is
  // running.
  editor& checked() const;
  // The input's whole text, and its replacement (recorded in the undo
  // history as a program change).
  std::string Text() const;
  void SetText(std::string_view s) const;

 private:
  friend class editor;
  std::weak_ptr<editor* const> ed_;
  std::uint64_t seq_ = 0;
};

// The options of one build pass.
struct editorOptions {
  bool readOnly = false;
  bool password = false;
  std::function<bool(std::string_view)> onPaste;
  std::function<bool(const TextKey&)> onTextKey;
};

// ---- The window around an edit ------------------------------------------------

// What applying edits asks of the window and of the edited element.
class editSite {
 public:
  virtual ~editSite() = default;
  virtual std::string readClipboard() = 0;
  virtual void writeClipboard(std::string_view s) = 0;
  // The pass consumed input: the frame builds again.
  virtual void consume() = 0;
  // Enter in a single-line input.
  virtual void submit(Modifiers mods) = 0;
  // The element's visible height, in points.
  virtual float height() = 0;
  // Whether the pointer press on the element is still held, and where the
  // pointer is in the element's local coordinates.
  virtual bool held(float& x, float& y) = 0;
};

// The site of an element built by a UI engine: the engine's clipboard and
// input mark. The element's submit notice, the pointer held on it and its
// geometry are kept here, set by the caller, until the engine's element
// state holds them.
class engineSite final : public editSite {
 public:
  explicit engineSite(detail::Engine& rt) : rt_(rt) {}
  std::string readClipboard() override;
  void writeClipboard(std::string_view s) override;
  void consume() override;
  void submit(Modifiers mods) override;
  float height() override { return h; }
  bool held(float& px, float& py) override;

  float x = 0, y = 0, h = 0;  // the element's committed box
  bool pressed = false;       // the pointer press on the element is held
  float pointerX = 0, pointerY = 0;  // the engine's last pointer position, window points
  // The submit notice: raised in a frame, or pending until the next one.
  bool submitted = false, pendingSubmit = false, submitDelivered = false, noticeQueued = false;
  int notices = 0;
  Modifiers submitMods = 0;

 private:
  detail::Engine& rt_;
};

// The input-method client of an editor (ime_client.h).
class widgetTextInput;

// ---- The editor ------------------------------------------------------------------

// Inserted text with its Windows line ends made plain: each run of carriage
// returns just before a line feed is dropped; other carriage returns stay.
std::string dropLineEndCRs(std::string_view t);

class editor {
 public:
  editor();
  ~editor();
  editor(const editor&) = delete;
  editor& operator=(const editor&) = delete;

  // The text, without the composition.
  std::string String() const { return buf.string(); }
  // Raw replacement of [from, to): no history, no selection change.
  void edit(int from, int to, std::string_view t);
  // Replaces the selection by t as one undoable edit.
  void insert(std::string_view t);
  // Deletes [a, b) as one undoable edit.
  void deleteRange(int a, int b);
  // Turns the composition into ordinary text at the caret.
  void commitCompose();
  // Applies and empties the queue, and continues a selection drag.
  void process(editSite& site);
  // Replaces the whole text from outside (the program's value).
  void setText(std::string t);

  // The displayed text: the composition shown at the caret, bullets for a
  // password; and positions between buffer and display.
  std::string displayText() const;
  int toDisplay(int p) const;
  int fromDisplay(int d) const;
  // The selection span: [lo, hi) in text order.
  std::pair<int, int> span() const;

  // History.
  void record(bool coalesce);
  void replace(int from, int to, std::string_view t);
  void takeBack(bool redo);

  // Selection and caret movement.
  std::vector<text::Range> selectedRanges() const;
  std::string selectedText() const;
  // The plain move: the caret to p (clamped), downstream, the anchor
  // following unless extending; the selection logical.
  void moveTo(int p, bool extend);
  void movePosition(int p, text::Affinity a, bool extend);
  std::vector<text::Range> visualRanges();
  text::CaretPosition visualNext(int d);
  bool caretParagraphRTL();
  text::CaretPosition hitPosition(float x, float y);
  text::CaretPosition collapseVisual(int d);
  void selectAll();

  // Keys, commands and pointer.
  bool wants(Modifiers mods, Key key) const;
  bool textKey(Modifiers mods, Key key);
  void key(editSite& site, const editEvent& ev);
  bool emacsKey(Key key, bool shift);
  void command(editSite& site, std::string_view name);
  std::pair<int, int> lineEdges(int pos);
  void vertical(int lines, bool extend);
  void press(float x, float y, int clicks, int button);
  void drag(float x, float y);

  buffer buf;
  ui::graphemes graphemes;
  editorSelection sel;
  std::string compose;            // the composition (marked text); never part of buf
  int composeCaret = 0;           // the caret inside it, in runes
  text::Range composeSelected;    // the input method's selected part of it, UTF-16 units
  bool compositionActive = false;
  widgetTextInput* client = nullptr;  // the input-method client, if any
  std::shared_ptr<TextInputClient> clientRef;  // owns client when the editor made it
  std::string* value = nullptr;       // the bound program string
  bool nativeDirty = false;           // the input method changed the text between frames
  std::string nativeValue;            // the program's value at the first such change
  std::vector<editEvent> queue;       // oldest first
  bool multiline = false;
  bool readOnly = false;
  std::string source;
  bool password = false;
  std::function<bool(std::string_view)> onPaste;
  std::function<bool(const TextKey&)> onTextKey;
  bool keying = false;
  std::uint64_t keySeq = 0;
  bool leaveEmptyBackspace = false;
  editorOptions shown;
  std::array<int, 2> lines{};
  std::string placeholder;
  text::LayoutRef layout;  // the single-line layout of the displayed text
  std::uint64_t layoutVersion = 0;
  std::string layoutCompose;
  bool layoutPassword = false;
  std::unique_ptr<ui::area> area;  // a text area's layout; none for a single-line input
  float scrollX = 0;
  float originX = 0, originY = 0;
  float desiredX = 0;
  bool hasDesired = false;
  std::deque<undoStep> undo;  // oldest first
  std::vector<undoStep> redo;  // most recently undone last
  base::Time lastEdit;
  std::function<base::Time()> now;  // the engine's clock
  bool coalesce = false;
  bool dragging = false;
  int dragUnit = 0;
  std::array<int, 2> dragStart{};
  Modifiers pressMods = 0;
  float contentW = 0;

  // ---- Text inputs: styled ranges, input painting, shared documents
  // (text_input.cpp, input_layout.cpp, text_buffer.cpp) ----
  std::vector<TextRange> ranges;  // the program's ranges, or the merged runs when apart
  bool apart = false;
  struct rangeMerge {
    std::vector<TextRange> given;
    std::vector<int> points, starts;
    std::vector<int> all, colors, weights;  // max-heaps of indexes into given
  } merge;
  std::vector<text::Span> paintStyles;  // the paint spans of the last rangeSpans
  std::vector<ui::Span> paintSpans;
  detail::spanPaint painted;
  std::uint64_t layoutGeneration = 0;
  TextBuffer* document = nullptr;  // the shared document shown, if any
  TextSnapshot published;          // the snapshot last loaded or published
  bool bufferDirty = false;
  TextSnapshot nativeBufferBefore;

  // Merges ranges into disjoint runs (sets apart).
  void sortRanges();
  // The merged runs reaching position from or lying after it.
  std::span<const TextRange> inReach(int from);
  // The spans key (shaping) and, with paint, the paint spans of [from, to).
  std::pair<std::string, const detail::spanPaint*> styleRanges(std::span<const TextRange> runs, int from, int to,
                                                              bool paint);
  std::string rangeKey(int from, int to);
  const detail::spanPaint* rangeSpans(int from, int to);
  // Loads a document snapshot, forgetting history and composition; brings
  // the buffer up to date with the document when someone else changed it.
  void loadBuffer(const TextSnapshot& s);
  void syncBuffer();

 private:
  void revealCaret() {
    if (area) area->reveal = true;
  }
  // The layout holding the caret: the single-line layout, or the caret
  // paragraph's; with the paragraph's first rune.
  std::pair<text::LayoutRef, int> caretLayout();
  std::shared_ptr<editor* const> self_;  // what TextKeys refer to
};

// The largest number of undo steps kept.
inline constexpr std::size_t kUndoSteps = 200;

}  // namespace velk::ui
