/*
 * Turns key, command and pointer input into edits and caret moves for the editor. wants only
 * answers whether a key with its modifiers belongs to the editor and changes nothing. key carries
 * the key out: it first rewrites Control+letter into the navigation key it stands for or into an
 * emacs line binding, then falls through to Primary-modifier shortcuts that route into command.
 * command serves clipboard, delete, select-all and undo names, whether they come from shortcuts or
 * from callers. Vertical moves share desiredX through hasDesired, which horizontal moves, edits
 * and presses reset. press must run before drag, because it sets the dragUnit and dragStart that
 * drag reads.
 */
#include "velk/ui/text/editkeys.h"

#include <algorithm>
#include <array>

#include "velk/ui/text/editor.h"

namespace velk::ui {
namespace {


// Letter keys used by the shortcut and emacs bindings below.
constexpr Key kA = KeyLetter('A'), kC = KeyLetter('C'), kE = KeyLetter('E'), kK = KeyLetter('K'),
              kV = KeyLetter('V'), kX = KeyLetter('X'), kY = KeyLetter('Y'), kZ = KeyLetter('Z');

// Restores a flag when its scope ends, also when the scope is left early.
class clearOnExit {
 public:
  explicit clearOnExit(bool& flag) : flag_(flag) {}
  ~clearOnExit() { flag_ = false; }
  clearOnExit(const clearOnExit&) = delete;
  clearOnExit& operator=(const clearOnExit&) = delete;

 private:
  // Held by reference, so the flag must outlive the guard.
  bool& flag_;
};

}  // namespace

// Maps through ControlKeyEquivalent, which gives the key back unchanged when Control+k has no
// meaning; that case becomes nullopt.
std::optional<Key> controlKey(Key k) {
  const Key t = ControlKeyEquivalent(k);
  if (t == k) return std::nullopt;
  return t;
}

// Shift is stripped into m for most checks, but read-only copy and select-all compare the full
// mods, so Primary+Shift+C is refused there.
bool editor::wants(Modifiers mods, Key k) const {
  const auto m = static_cast<Modifiers>(mods & ~ModShift);
  const bool shift = (mods & ModShift) != 0;
  // A read-only editor takes only Shift with a navigation key (extending the selection), plus copy
  // and select-all.
  if (readOnly) {
    switch (k) {
      case KeyHome:
      case KeyEnd:
      case KeyLeft:
      case KeyRight:
      case KeyUp:
      case KeyDown:
        return shift;
      case kA:
      case kC:
        return mods == PrimaryModifier;
      default:
        return false;
    }
  }
  switch (k) {
    case KeyEnter:
      // Shift+Enter is still taken, because m has Shift removed.
      return m == 0;
    case KeyEscape:
    case KeyTab:
      return false;
    case KeyBackspace:
      // With leaveEmptyBackspace, a plain Backspace on empty text is refused so it can reach
      // others; any modifier still claims it.
      return !(leaveEmptyBackspace && buf.n == 0) || m != 0;
    case KeyDelete:
    case KeyHome:
    case KeyEnd:
    case KeyLeft:
    case KeyRight:
      return true;
    case KeyPageUp:
    case KeyPageDown:
    case KeyUp:
    case KeyDown:
      // A single line leaves plain vertical and paging keys to others; with a modifier, key sends
      // them to the text's ends.
      return multiline || m != 0;
    default:
      break;
  }
  // Function keys and two further key codes never belong to the editor.
  if ((k >= KeyF1 && k <= KeyF12) || k == 76 || k == 77) return false;
  if ((k == kA || k == kC || k == kV || k == kX || k == kY || k == kZ) && m == PrimaryModifier) return true;
  // Control is taken only for letters that controlKey remaps and for the emacs A, E and K
  // bindings.
  if (m == ModCtrl) return controlKey(k).has_value() || k == kA || k == kE || k == kK;
  // Plain and Alt-modified keys are text input; any other mix, such as Super or Alt+Control, is
  // refused.
  return m == 0 || m == ModAlt;
}

bool editor::textKey(Modifiers mods, Key k) {
  if (!onTextKey) return false;
  // Calls through a local copy, so the handler may replace or clear onTextKey while it runs
  // without destroying the function being executed.
  const std::function<bool(const TextKey&)> fn = onTextKey;
  // keySeq stamps this call into the TextKey, and keying marks the call as running; the guard
  // clears keying however fn returns, after which the stamped TextKey fails checked.
  keySeq++;
  keying = true;
  const clearOnExit done(keying);
  TextKey tk;
  tk.Key = k;
  tk.Mods = mods;
  tk.ed_ = self_;
  tk.seq_ = keySeq;
  return fn(tk);
}

void editor::key(editSite& site, const editEvent& ev) {
  Key k = ev.key;
  auto m = static_cast<Modifiers>(ev.mods & ~ModShift);
  const bool shift = (ev.mods & ModShift) != 0;
  // Control+B/F/P/N/H/D become their navigation keys with no modifier but keep Shift, so
  // Control+Shift+F extends the selection; Control+A/E/K run the emacs bindings and stop here;
  // other Control keys go on unchanged.
  if (m == ModCtrl) {
    if (const std::optional<Key> t = controlKey(k)) {
      k = *t;
      m = 0;
    } else if (emacsKey(k, shift)) {
      return;
    }
  }
  const auto [lo, hi] = span();
  const bool selected = lo != hi;
  switch (k) {
    case KeyEnter:
      if (multiline) {
        insert("\n");
      } else {
        // A single line hands Enter to the site as a submit, passing the full modifiers including
        // Shift.
        site.submit(ev.mods);
      }
      return;
    case KeyBackspace:
      if (selected) {
        // Inserting an empty string replaces the selection; this is how every key here deletes a
        // selection.
        insert("");
      } else if (m == ModSuper) {
        // Super deletes back to the start of the caret's visual line, and Alt deletes back to the
        // previous word start.
        deleteRange(lineEdges(sel.caret).first, sel.caret);
      } else if (m == ModAlt) {
        deleteRange(buf.prevWord(sel.caret), sel.caret);
      } else if (sel.caret > 0 && !readOnly) {
        // Typing and Backspace undo together.
        record(true);
        // Steps back one grapheme cluster, so a flag pair or a letter with its combining accent
        // goes as one.
        replace(graphemes.prev(buf, sel.caret), sel.caret, "");
        hasDesired = false;
      }
      return;
    case KeyDelete:
      if (selected) {
        insert("");
      } else if (m == ModAlt) {
        deleteRange(sel.caret, buf.nextWord(sel.caret));
      } else if (sel.caret < buf.n) {
        deleteRange(sel.caret, graphemes.next(buf, sel.caret));
      }
      return;
    case KeyHome:
    case KeyEnd:
      // Control, or a single line, sends Home/End to the text's ends; otherwise they go to the
      // visual line's edges from lineEdges.
      if (m == ModCtrl || !multiline) {
        moveTo(k == KeyHome ? 0 : buf.n, shift);
      } else {
        const auto [s, e] = lineEdges(sel.caret);
        moveTo(k == KeyHome ? s : e, shift);
      }
      return;
    case KeyPageUp:
    case KeyPageDown: {
      // Line height falls back to 18 when neither the area nor the layout has one, and the max
      // with 1 guards the division. A page is one line short of the visible height, and at least
      // 1: a 200-high site with 20-high lines gives 200/20 - 1 = 9 lines.
      float lh = 18;
      if (area && area->line.Height > 0) {
        lh = area->line.Height;
      } else if (layout && !layout->Lines.empty()) {
        lh = layout->Lines.front().Height;
      }
      const int page = std::max(static_cast<int>(site.height() / std::max(lh, 1.0f)) - 1, 1);
      vertical(k == KeyPageUp ? -page : page, shift);
      return;
    }
    case KeyLeft:
    case KeyRight: {
      const bool left = k == KeyLeft;
      if (m == ModSuper) {
        const auto [s, e] = lineEdges(sel.caret);
        // The test left != RTL picks the start for Left in a left-to-right paragraph and the end
        // for Left in a right-to-left one, so the caret moves visually.
        moveTo(left != caretParagraphRTL() ? s : e, shift);
      } else if (m == ModAlt) {
        moveTo(left != caretParagraphRTL() ? buf.prevWord(sel.caret) : buf.nextWord(sel.caret), shift);
      } else if (selected && !shift) {
        const text::CaretPosition q = collapseVisual(left ? -1 : 1);
        movePosition(q.Index, q.Affinity, false);
      } else {
        const text::CaretPosition q = visualNext(left ? -1 : 1);
        movePosition(q.Index, q.Affinity, shift);
      }
      // Drops the remembered column so the next vertical move starts from the new caret x.
      hasDesired = false;
      return;
    }
    case KeyUp:
    case KeyDown:
      if (m == ModSuper || !multiline) {
        moveTo(k == KeyUp ? 0 : buf.n, shift);
      } else {
        vertical(k == KeyUp ? -1 : 1, shift);
      }
      return;
    default:
      break;
  }
  // Shortcuts need exactly the Primary modifier; Shift was already stripped into shift, which
  // turns Z into redo.
  if (m != PrimaryModifier) return;
  switch (k) {
    case kA:
      selectAll();
      break;
    case kC:
      command(site, "copy");
      break;
    case kV:
      command(site, "paste");
      break;
    case kX:
      command(site, "cut");
      break;
    case kY:
      command(site, "redo");
      break;
    case kZ:
      command(site, shift ? "redo" : "undo");
      break;
    default:
      break;
  }
}

// Works on the caret's paragraph between newlines, not on visual lines. e is the index of the
// newline that ends the paragraph, or the text end for the last paragraph: in "abc\nde" with the
// caret at 1, s = 0 and e = 3.
bool editor::emacsKey(Key k, bool shift) {
  if (k != kA && k != kE && k != kK) return false;
  const int p = buf.para(sel.caret);
  const int s = buf.start(p);
  const int e = p + 1 < buf.count() ? buf.start(p + 1) - 1 : buf.n;
  if (k == kA) {
    moveTo(s, shift);
  } else if (k == kE) {
    moveTo(e, shift);
  } else {
    // Control+K first drops any selection, so only caret-to-end is cut; at the paragraph end it
    // deletes the newline instead and joins the next paragraph, so "abc\nde" with the caret at 3
    // becomes "abcde".
    sel.anchor = sel.caret;
    sel.anchorAffinity = sel.caretAffinity;
    if (sel.caret < e) {
      deleteRange(sel.caret, e);
    } else if (e < buf.n) {
      deleteRange(e, e + 1);
    }
  }
  hasDesired = false;
  return true;
}

void editor::command(editSite& site, std::string_view name) {
  // A read-only editor serves only copy and selectAll; any other name returns with nothing
  // changed.
  if (readOnly && name != "copy" && name != "selectAll") return;
  const auto [lo, hi] = span();
  if (name == "cut" || name == "copy") {
    // There is nothing to copy without a selection, and password text never reaches the clipboard.
    if (lo == hi || password) return;
    site.writeClipboard(selectedText());
    if (name == "cut") insert("");
  } else if (name == "paste" || name == "pasteAndMatchStyle") {
    const std::string t = site.readClipboard();
    if (onPaste) {
      // The site is told the event was consumed before onPaste runs, whatever the handler then
      // decides; a true return skips the default insert.
      site.consume();
      const std::function<bool(std::string_view)> fn = onPaste;
      if (fn(t)) return;
    }
    // An empty clipboard inserts nothing and leaves the selection in place.
    if (!t.empty()) insert(t);
  } else if (name == "delete") {
    if (lo != hi) insert("");
  } else if (name == "selectAll") {
    selectAll();
  } else if (name == "undo") {
    takeBack(false);
  } else if (name == "redo") {
    takeBack(true);
  }
}

// Finds the visual line holding pos. An area handles this itself; with no layout, the whole text
// counts as one line. Otherwise it picks the first line whose End lies beyond the display index,
// or equals it where the next line does not begin there, so a caret at a wrap point belongs to the
// later line. It falls back to the last line and converts the edges back from display indices.
std::pair<int, int> editor::lineEdges(int pos) {
  if (area) return area->lineEdges(*this, pos);
  if (!layout || layout->Lines.empty()) return {0, buf.n};
  const int d = toDisplay(pos);
  const std::vector<text::Line>& ls = layout->Lines;
  std::size_t at = ls.size() - 1;
  for (std::size_t j = 0; j < ls.size(); j++) {
    if (d < ls[j].End || (d == ls[j].End && (j + 1 == ls.size() || d < ls[j + 1].Start))) {
      at = j;
      break;
    }
  }
  return {fromDisplay(ls[at].Start), fromDisplay(ls[at].End)};
}

// Moves n lines up (negative) or down, at desiredX. desiredX is taken from the caret only while
// hasDesired is unset, so a run of vertical moves keeps its first column across shorter lines.
void editor::vertical(int n, bool extend) {
  float x = 0, h = 0;
  double top = 0, total = 0;
  if (area) {
    const auto [cx, cy, ch] = area->caretAt(*this, sel.caret, 0);
    x = cx, top = cy, h = ch;
    total = area->total(*this);
  } else {
    if (!layout) return;
    const text::CaretBox box = layout->CaretAt({sel.caret, sel.caretAffinity});
    x = box.X, top = static_cast<double>(box.Top), h = box.Height;
    total = static_cast<double>(layout->Height);
  }
  if (!hasDesired) {
    desiredX = x;
    hasDesired = true;
  }
  // Aims at the caret's middle shifted by n line heights: with the top at 0, height 20 and n = 1,
  // y = 0 + 10 + 20 = 30, the middle of the next line.
  const double y = top + static_cast<double>(h) / 2.0 + n * static_cast<double>(h);
  // A point above the text goes to the start, and one below it goes to the end, whatever desiredX
  // is.
  if (y < 0) {
    moveTo(0, extend);
    return;
  }
  if (y > total) {
    moveTo(buf.n, extend);
    return;
  }
  text::CaretPosition q;
  if (area) {
    q = area->hitPosition(*this, desiredX, y, false);
  } else {
    q = layout->PositionAt(desiredX, static_cast<float>(y));
    // Layout positions are display indices and must be mapped back to buffer indices.
    q.Index = fromDisplay(q.Index);
  }
  movePosition(q.Index, q.Affinity, extend);
}

void editor::press(float x, float y, int clicks, int button) {
  // Only the primary button acts, and only once an area has synced or a layout exists, since hit
  // testing needs one.
  if (button != 0) return;
  if (!(area ? area->synced : layout != nullptr)) return;
  // Committing the composition first makes the hit test run on the text that will stay.
  commitCompose();
  const text::CaretPosition q = hitPosition(x, y);
  dragging = true;
  hasDesired = false;
  // Clicks clamp to 1..3, meaning character, word or line, so four or more clicks act as three;
  // word and line modes drop any visual selection.
  dragUnit = std::clamp(clicks, 1, 3);
  if (dragUnit != 1) {
    sel.visualSelection = false;
    sel.selected.clear();
  }
  if (dragUnit == 1) {
    movePosition(q.Index, q.Affinity, (pressMods & ModShift) != 0);
  } else {
    std::pair<int, int> r;
    if (dragUnit == 2) {
      r = buf.wordAt(q.Index);
    } else if (area) {
      r = lineEdges(q.Index);
    } else {
      r = {0, buf.n};
    }
    sel.anchor = r.first, sel.caret = r.second;
    sel.anchorAffinity = sel.caretAffinity = text::Downstream;
  }
  // Keeps the press's range for drag to grow from.
  dragStart = {sel.anchor, sel.caret};
  revealCaret();
}

void editor::drag(float x, float y) {
  // A word drag keeps the pressed word selected. Dragging before it puts the caret at the hit
  // word's start and the anchor at the pressed word's end; otherwise the anchor goes to its start
  // and the caret to whichever end is later. A line drag (unit 3) changes nothing.
  const text::CaretPosition q = hitPosition(x, y);
  if (dragUnit == 2) {
    const auto [ws, we] = buf.wordAt(q.Index);
    if (q.Index < dragStart[0]) {
      sel.caret = ws, sel.anchor = dragStart[1];
    } else {
      sel.caret = std::max(we, dragStart[1]), sel.anchor = dragStart[0];
    }
  } else if (dragUnit != 3) {
    movePosition(q.Index, q.Affinity, true);
  }
  revealCaret();
}

}  // namespace velk::ui
