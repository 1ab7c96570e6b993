/*
 * Implements the editor's entry points: the check on a TextKey, the edit site backed by a UI
 * engine, and the processing that turns queued platform events into buffer edits. process drains
 * the queue and sends each event to key, insert, the composition path or command; insert and
 * deleteRange call record before replace, while edit skips history and the selection. The
 * composition is never stored in buf: displayText, toDisplay and fromDisplay splice it in at
 * sel.caret, so all three depend on the caret not moving while it is shown.
 */
#include "velk/ui/text/editor.h"

#include <algorithm>

#include "base/error.h"
#include "base/strings.h"
#include "velk/internal/text/text.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/text/ime_client.h"

namespace velk::ui {
namespace {

// Positions throughout the editor are int rune offsets, so the count is narrowed once here.
int runeCount(std::string_view s) { return static_cast<int>(base::RuneCount(s)); }

}  // namespace

// ---- TextKey and the sites ----------------------------------------------------

editor& TextKey::checked() const {
  const std::shared_ptr<editor* const> ed = ed_.lock();
  // A key goes stale in three ways: its editor is destroyed (the lock fails), no hook is running
  // (keying is false), or a later hook run has stamped a new keySeq.
  if (!ed || !(*ed)->keying || (*ed)->keySeq != seq_) {
    base::Misusef("ui: a TextKey is valid only while its OnTextKey fn runs");
  }
  return **ed;
}

std::string engineSite::readClipboard() { return rt_.host().readClipboard(); }
void engineSite::writeClipboard(std::string_view s) { rt_.host().writeClipboard(std::string(s)); }
void engineSite::consume() { rt_.consume(); }

void engineSite::submit(Modifiers mods) {
  if (!rt_.inFrame()) {
    // Outside a frame the notice waits as pendingSubmit; inside one it is raised at once.
    pendingSubmit = true;
  } else {
    submitted = true;
    submitDelivered = false;
    // noticeQueued makes repeated submits in one frame add to notices only once.
    if (!noticeQueued) noticeQueued = true, notices++;
  }
  submitMods = mods;
  rt_.consume();
}

bool engineSite::held(float& px, float& py) {
  if (!pressed) return false;
  // Window points become element-local points: pointer 50 on a box at x 10 gives 40.
  px = pointerX - x, py = pointerY - y;
  return true;
}

// ---- The editor -----------------------------------------------------------------

editor::editor() : now([] { return base::Time::Now(); }), self_(std::make_shared<editor* const>(this)) {
  // An editor starts with an empty buffer, so buf.n is 0 and every clamp to it is valid.
  buf.set("");
}

editor::~editor() = default;

std::string dropLineEndCRs(std::string_view t) {
  // One pass: a carriage return is dropped when only carriage returns lie
  // between it and the next line feed ("\r\n" and "\r\r\n" both end as "\n").
  std::string s;
  s.reserve(t.size());
  std::size_t crs = 0;  // carriage returns held back, not yet written
  for (const char c : t) {
    if (c == '\r') {
      ++crs;
      continue;
    }
    // Held carriage returns are written back only when the next character is not a line feed: in
    // "a\rb" the one before "b" is kept.
    if (c != '\n') s.append(crs, '\r');
    crs = 0;
    s.push_back(c);
  }
  // Carriage returns at the very end have no line feed after them and stay: "a\r\r" is unchanged.
  s.append(crs, '\r');
  return s;
}

void editor::edit(int from, int to, std::string_view t) {
  const replaced r = buf.replace(from, to, t);
  // The area gets the buffer's own account of the replacement so its paragraph layouts follow the
  // text.
  if (area) area->edited(*this, r.first, r.removed, r.count);
}

void editor::insert(std::string_view t) {
  if (readOnly) return;
  const std::string s = dropLineEndCRs(t);
  const auto [lo, hi] = span();
  const std::vector<text::Range> selected = selectedRanges();
  // Only a single rune typed with nothing selected asks to coalesce, so a run of typing stays one
  // undo step while pastes and replaced selections start new ones.
  record(lo == hi && runeCount(s) == 1);
  if (selected.empty()) {
    replace(sel.caret, sel.caret, s);
  } else {
    // Ranges are replaced from last to first, so earlier ranges keep their positions; only the
    // first range receives the text, the others are emptied.
    for (std::size_t i = selected.size(); i-- > 0;) replace(selected[i].Start, selected[i].End, i == 0 ? s : std::string());
  }
  hasDesired = false;
}

void editor::deleteRange(int a, int b) {
  if (a == b || readOnly) return;
  record(false);
  // The order of a and b is free: deleteRange(5, 2) removes [2, 5).
  replace(std::min(a, b), std::max(a, b), "");
  hasDesired = false;
}

void editor::commitCompose() {
  if (!compose.empty()) {
    const std::string c = std::move(compose);
    // A moved-from string has an unspecified value, so compose is cleared explicitly.
    compose.clear();
    replace(sel.caret, sel.caret, c);
    if (client) client->publish();
  }
  // The composition state is reset even when nothing was committed.
  composeCaret = 0;
  composeSelected = {};
  compositionActive = false;
}

void editor::process(editSite& site) {
  std::vector<editEvent> taken;
  // Swapping the queue out means events queued while these run, for example by onPaste, wait for
  // the next process.
  taken.swap(queue);
  for (const editEvent& ev : taken) {
    if (ev.replace) {
      // Ranges from the platform are clamped at both ends: a negative one
      // would otherwise make later slices read outside the text.
      sel.anchor = std::clamp(ev.from, 0, buf.n);
      // A reversed range stays reversed: from 3, to -1 on "abcd" gives anchor 3 and caret 0, so
      // the span [0, 3) is replaced.
      sel.caret = std::clamp(ev.to, 0, buf.n);
      sel.visualSelection = false;
      // A replace range overrides any visual selection made before it.
      sel.selected.clear();
    }
    switch (ev.kind) {
      case editKey:
        // A key first commits any composition, so the key acts on text that includes it.
        commitCompose();
        key(site, ev);
        break;
      case editText:
        // Platform text replaces the marked text instead of committing it.
        compose.clear();
        insert(ev.text);
        break;
      case editCompose: {
        if (readOnly) break;
        revealCaret();
        compose = ev.text;
        // The caret is kept inside the composition: for two runes, 5 becomes 2 and -1 becomes 0.
        composeCaret = std::clamp(ev.caret, 0, runeCount(compose));
        const auto [lo, hi] = span();
        // Starting a composition over a selection deletes the selection first: "hello" with [1, 3)
        // selected becomes "hlo".
        if (!compose.empty() && lo != hi) deleteRange(lo, hi);
        break;
      }
      case editCommand:
        commitCompose();
        command(site, ev.text);
        break;
      default:
        break;
    }
  }
  taken.clear();
  // If nothing was queued meanwhile, the emptied vector goes back so its allocation is reused; new
  // events are left where they are.
  if (queue.empty()) queue.swap(taken);  // keeps the capacity
  float x = 0, y = 0;
  // A drag continues only while the site reports the press as held, using element-local points.
  if (dragging && site.held(x, y)) drag(x, y);
}

void editor::setText(std::string t) {
  compositionActive = false;
  // With history present, the program's change is folded into the latest undo step as one
  // whole-text replacement, and redo is dropped.
  if (!undo.empty()) {
    undoStep& st = undo.back();
    std::string before = st.before(buf.string());
    st.changes.clear();
    st.changes.push_back({0, std::move(before), t, true, runeCount(t)});
    redo.clear();
  }
  buf.set(std::move(t));
  sel.visualSelection = false;
  sel.selected.clear();
  // Caret and anchor are clamped, not reset: "hello world" with anchor 2 becomes "hi" with caret
  // and anchor 2.
  sel.caret = std::min(sel.caret, buf.n);
  sel.anchor = std::min(sel.anchor, buf.n);
  if (!undo.empty()) {
    undoStep& st = undo.back();
    st.caretAfter = sel.caret, st.anchorAfter = sel.anchor, st.selectionAfter = sel;
  }
}

std::string editor::displayText() const {
  std::string s = buf.string();
  // byteOf turns the caret's rune offset into the byte offset where the composition is spliced in.
  if (!compose.empty()) s.insert(static_cast<std::size_t>(buf.byteOf(sel.caret)), compose);
  if (!password) return s;
  std::string bullets;
  // One bullet per rune, composition included: "abcd" with "XYZ" gives seven.
  for (int i = runeCount(s); i > 0; i--) bullets += "\u2022";
  return bullets;
}

// Positions after the caret shift by the composition's length: caret 2 with "XYZ" maps 3 to 6.
int editor::toDisplay(int p) const { return p <= sel.caret ? p : p + runeCount(compose); }

int editor::fromDisplay(int d) const {
  if (d <= sel.caret) return d;
  const int l = runeCount(compose);
  // A display position inside the composition falls back to the caret; 99 past the end clamps to
  // buf.n.
  if (d < sel.caret + l) return sel.caret;
  return std::min(d - l, buf.n);
}

std::pair<int, int> editor::span() const {
  if (sel.visualSelection) {
    if (sel.selected.empty()) return {sel.caret, sel.caret};
    // The visual span runs from the first range's start to the last range's end, so selected must
    // be in text order.
    return {sel.selected.front().Start, sel.selected.back().End};
  }
  return std::minmax(sel.anchor, sel.caret);
}

std::pair<text::LayoutRef, int> editor::caretLayout() {
  if (!area) return {layout, 0};
  // For an area, the layout is the caret paragraph's, paired with that paragraph's first rune.
  const int p = buf.para(sel.caret);
  return {area->paraLayout(*this, p), buf.start(p)};
}

}  // namespace velk::ui
