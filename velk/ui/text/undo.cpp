/*
 * Keeps an editor's undo and redo history. record opens a step, or lets a quick continuing edit
 * join the open one, and saves the selection before it. replace logs each buffer change into the
 * newest step, then saves the selection after it. takeBack replays a step's changes backward for
 * undo or forward for redo, moving the step between the two stacks. undoStep::before rebuilds a
 * step's starting text from its ending text without touching the editor.
 */
#include "velk/ui/text/undo.h"

#include <algorithm>
#include <chrono>

#include "base/strings.h"
#include "velk/ui/text/editor.h"

namespace velk::ui {
namespace {

int runeCount(std::string_view s) { return static_cast<int>(base::RuneCount(s)); }

// The byte offset of rune k of s (its length past the end).
std::size_t byteOfRuneIn(std::string_view s, int k) {
  std::size_t b = 0;
  for (int i = 0; i < k && b < s.size(); i++) b += base::DecodeRune(s.substr(b)).width;
  return b;
}

}  // namespace

std::string undoStep::before(std::string t) const {
  // A program's whole-text replacement at the front already holds the entire starting text, so the
  // later changes need not be undone.
  if (!changes.empty() && changes.front().app) return changes.front().removed;
  // Newest first, because each change's rune offset refers to the text the earlier changes left.
  // For {2,"xy","A"},{0,"","é"} on "éabA", "é" is dropped to give "abA", then "A" becomes "xy":
  // "abxy".
  for (auto it = changes.rbegin(); it != changes.rend(); ++it) {
    const std::size_t b = byteOfRuneIn(t, it->at);
    const std::size_t e = std::min(t.size(), b + it->inserted.size());
    t.replace(b, e - b, it->removed);
  }
  return t;
}

void editor::record(bool c) {
  const base::Time t = now ? now() : base::Time{};
  // A continuing edit under 1 s after the last one joins the open step. lastEdit still moves, so
  // steady 900 ms pauses stay one step. Without a clock every time is zero, so such edits always
  // join.
  if (c && coalesce && t.Sub(lastEdit) < std::chrono::seconds(1) && !undo.empty()) {
    lastEdit = t;
    return;
  }
  undoStep& st = undo.emplace_back();
  st.caret = sel.caret;
  st.anchor = sel.anchor;
  st.selectionBefore = sel;
  if (undo.size() > kUndoSteps) undo.pop_front();
  redo.clear();
  coalesce = c;
  lastEdit = t;
}

void editor::replace(int from, int to, std::string_view t) {
  std::string text(t);
  if (!multiline) std::replace_if(text.begin(), text.end(), [](char c) { return c == '\n' || c == '\r'; }, ' ');
  const int runes = runeCount(text);
  if (!undo.empty()) {
    undoStep& st = undo.back();
    change* last = st.changes.empty() ? nullptr : &st.changes.back();
    // A pure insertion right after the last change's inserted runes extends that change, so typing
    // "abcde" is one change. The slice is read before edit alters the buffer.
    if (last && from == to && !last->app && from == last->at + last->insertedRunes) {
      last->inserted += text;
      last->insertedRunes += runes;
    } else {
      st.changes.push_back({from, buf.slice(from, to), text, false, runes});
    }
  }
  edit(from, to, text);
  sel.caret = sel.anchor = from + runes;
  sel.caretAffinity = sel.anchorAffinity = text::Downstream;
  sel.visualSelection = false;
  sel.selected.clear();
  if (!undo.empty()) {
    undoStep& st = undo.back();
    st.caretAfter = sel.caret, st.anchorAfter = sel.anchor, st.selectionAfter = sel;
  }
}

void editor::takeBack(bool r) {
  if (r ? redo.empty() : undo.empty()) return;
  undoStep st;
  if (r) {
    st = std::move(redo.back());
    redo.pop_back();
  } else {
    st = std::move(undo.back());
    undo.pop_back();
  }
  if (!r) {
    // Each change is put back by replacing its inserted runes with its removed text. For "q",
    // typing "abc" and two Backspaces give "qa"; undo restores "b" at 2, then "c" at 3, then
    // removes "abc" at 1.
    for (auto it = st.changes.rbegin(); it != st.changes.rend(); ++it) {
      edit(it->at, it->at + it->insertedRunes, it->removed);
    }
    sel = st.selectionBefore;
    sel.caret = st.caret, sel.anchor = st.anchor;
    redo.push_back(std::move(st));
  } else {
    // Forward order replays changes as they were made, each replacing the removed text's runes
    // with the inserted text.
    for (const change& c : st.changes) edit(c.at, c.at + runeCount(c.removed), c.inserted);
    sel = st.selectionAfter;
    sel.caret = st.caretAfter, sel.anchor = st.anchorAfter;
    undo.push_back(std::move(st));
  }
  // Undo and redo end any typing run, so the next letter opens its own step.
  coalesce = false;
  revealCaret();
}

}  // namespace velk::ui
