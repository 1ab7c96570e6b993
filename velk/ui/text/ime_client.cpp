/*
 * Implements the input-method client over an editor. The platform speaks UTF-16 offsets into a
 * virtual text: the buffer with the composition string spliced in at the caret. The helpers here
 * convert those offsets to and from rune indexes of the buffer and the composition. Each query or
 * change first calls prepare, which publishes edits to a bound document, reloads the buffer and
 * drains the editor's event queue under a re-entrance flag; each change ends with publish.
 * Geometry answers come from the single-line layout, reshaped when stale, or from the text area's
 * paragraph layouts.
 */
#include "velk/ui/text/ime_client.h"

#include <algorithm>

#include "base/strings.h"
#include "velk/internal/platform/helpers.h"
#include "velk/internal/text/boundaries.h"
#include "velk/internal/text/text.h"
#include "velk/ui/text/editor.h"
#include "velk/ui/core/engine.h"

namespace velk::ui {
namespace {

int runeCount(std::string_view s) { return static_cast<int>(base::RuneCount(s)); }

// The UTF-16 units of the first k runes of s.
int unitsOfRunes(std::string_view s, int k) {
  int units = 0;
  for (std::size_t i = 0; i < s.size() && k > 0; --k) {
    const base::RuneAt r = base::DecodeRune(s.substr(i));
    // A 4-byte UTF-8 rune lies outside the basic plane and takes a surrogate pair, and every
    // shorter rune takes one unit; for "a😀b" and k = 2 the result is 1 + 2 = 3. When s has fewer
    // than k runes, the loop stops at its end and counts all of them.
    units += r.width == 4 ? 2 : 1;
    i += r.width;
  }
  return units;
}

// The runes of s lying wholly within its first u units: the rune holding
// unit u, a unit inside a surrogate pair giving the pair's rune.
int runesInUnits(std::string_view s, int u) {
  int runes = 0, units = 0;
  for (std::size_t i = 0; i < s.size();) {
    const base::RuneAt r = base::DecodeRune(s.substr(i));
    const int w = r.width == 4 ? 2 : 1;
    // Stops before a rune that would cross u: for "a😀" and u = 2, "a" takes 1 unit, "😀" would
    // reach 3 > 2, so the result is 1 and the unit inside the pair falls back to the pair's start.
    if (units + w > u) break;
    units += w, i += r.width, ++runes;
  }
  return runes;
}

// The bytes of runes [a, b) of s; runes past the end of s are dropped.
std::string runeSlice(std::string_view s, int a, int b) {
  std::size_t i = 0, from = 0;
  int k = 0;
  for (; i < s.size() && k < b; ++k) {
    if (k == a) from = i;
    i += base::DecodeRune(s.substr(i)).width;
  }
  // Nothing when b <= a or when s has no more than a runes, since k then never passed a.
  if (k <= a) return {};
  return std::string(s.substr(from, i - from));
}

// Orders a platform range's ends and raises negatives to 0, so a reversed or negative range reads
// as [lo, hi].
std::pair<std::int64_t, std::int64_t> ordered(platform::TextRange r) {
  return {std::max<std::int64_t>(std::min(r.Start, r.End), 0), std::max<std::int64_t>(std::max(r.Start, r.End), 0)};
}

// Narrows a 64-bit platform offset to int, pinned to [0, 2^30] before it meets the int rune
// arithmetic below.
int clampInt(std::int64_t v) { return static_cast<int>(std::clamp<std::int64_t>(v, 0, 1 << 30)); }

// One replacement turning a into b: runes [start, end) of a became text.
struct oneChange {
  int start = 0, end = 0;
  std::string text;
  // The change in rune count: replacing runes [2, 5) by "xy" gives 2 - 3 = -1.
  int delta() const { return runeCount(text) - (end - start); }
};

oneChange difference(const rope::Rope& a, const rope::Rope& b) {
  std::string sa, sb;
  if (a) rope::Read(a, 0, a->Sum().Bytes, sa);
  if (b) rope::Read(b, 0, b->Sum().Bytes, sb);
  const std::size_t limit = std::min(sa.size(), sb.size());
  // The common byte prefix; it is backed off UTF-8 continuation bytes (top bits 10) so it ends on
  // a rune start. An empty rope reads as an empty string.
  std::size_t p = static_cast<std::size_t>(std::mismatch(sa.begin(), sa.begin() + static_cast<std::ptrdiff_t>(limit),
                                                         sb.begin()).first - sa.begin());
  while (p > 0 && p < sa.size() && (static_cast<unsigned char>(sa[p]) & 0xC0) == 0x80) --p;
  // The common suffix is bounded by limit - p so it never overlaps the prefix, then backed off
  // continuation bytes likewise. For "abcd" to "aXd", p = 1 and q = 1, giving runes [1, 3)
  // replaced by "X"; rope::Prefix turns the byte offsets into rune indexes of a.
  std::size_t q = 0;
  while (q < limit - p && sa[sa.size() - 1 - q] == sb[sb.size() - 1 - q]) ++q;
  while (q > 0 && (static_cast<unsigned char>(sa[sa.size() - q]) & 0xC0) == 0x80) --q;
  oneChange c;
  c.start = static_cast<int>(rope::Prefix(a, static_cast<std::int64_t>(p)).Runes);
  c.end = static_cast<int>(rope::Prefix(a, static_cast<std::int64_t>(sa.size() - q)).Runes);
  c.text = sb.substr(p, sb.size() - q - p);
  return c;
}

// Whether two changes of one text touch the same runes; two insertions at
// one place overlap too (their order is unknown).
bool overlaps(const oneChange& x, const oneChange& y) {
  const bool empties = x.start == x.end && y.start == y.end;
  // Touching ends do not overlap: [2, 4) and [4, 6) are apart, as are an insertion at 4 and a
  // deletion of [2, 4). Two insertions at 3 overlap because both 'before' and 'after' are false.
  const bool before = x.end < y.start || (x.end == y.start && !(empties && x.start == y.start));
  const bool after = x.start > y.end || (x.start == y.end && !(empties && x.start == y.start));
  return !before && !after;
}

}  // namespace

bool widgetTextInput::mine() const {
  // Without an engine the editor stands alone and counts as its own; otherwise the element's state
  // must exist and still point at this same editor.
  if (!rt) return true;
  const detail::State* st = rt->state(id);
  return st && st->edit.get() == ed;
}

text::System* widgetTextInput::system() const {
  if (sys) return sys;
  return rt ? &rt->textSystem() : nullptr;
}

void widgetTextInput::prepare() {
  // The document sync runs even when the queue is empty or a call is already processing, so each
  // query sees the document's current text.
  if (ed->document) {
    // Unpublished edits go first: reloading would drop them.
    if (ed->buf.root != ed->published.Root()) publishDocument();
    ed->syncBuffer();
  }
  // Re-entrant calls made while ed->process runs stop here, as do calls with an empty queue. An
  // engine is needed to build the window site the queue is processed against.
  if (processing || ed->queue.empty() || !rt) return;
  detail::State* st = rt->state(id);
  if (!st || st->edit.get() != ed) return;
  processing = true;
  // The guard's destructor clears the flag on every exit from this scope, an exception included.
  struct Clear {
    bool& flag;
    ~Clear() { flag = false; }
  } clear{processing};
  engineSite site(*rt);
  // The site takes the element's committed position and height from its state.
  site.x = st->x, site.y = st->y, site.h = st->h;
  ed->process(site);
  // Enter processed here submits at the next pass.
  if (site.submitted || site.pendingSubmit) detail::submitNotice(*rt, *st);
  publish();
}

void widgetTextInput::publish() {
  if (ed->document) {
    publishDocument();
  } else if (ed->value && !ed->nativeDirty && !ed->buf.equals(*ed->value)) {
    ed->nativeValue = *ed->value;
    ed->nativeDirty = true;
  }
  if (rt) rt->in.blinkStart = rt->host().now();
}

// Publishing into a document is a compare-and-swap on the snapshot the
// editor last loaded. When another writer got there first, the editor's
// change and the other change are each taken as one replacement; when they
// do not overlap the editor's change is applied to the document's text (moved
// by the other change when it lies after it) and tried again, so nothing the
// user typed is lost. Only overlapping changes let the document win.
void widgetTextInput::publishDocument() {
  TextBuffer& doc = *ed->document;
  if (ed->buf.root == ed->published.Root()) return;
  // The snapshot from before the first unwritten change is kept once; later publishes before the
  // flag is cleared do not overwrite it.
  if (!ed->bufferDirty) ed->nativeBufferBefore = ed->published, ed->bufferDirty = true;
  const TextSnapshot base = ed->published;
  TextSnapshot expected = base;
  rope::Rope proposal = ed->buf.root;
  oneChange mine, theirs;
  bool rebased = false;
  for (;;) {
    // Swaps only if the document still holds expected. The returned snapshot is then what the
    // document holds, or on failure the newer one another writer left, which the rebase below
    // reads.
    auto [now, swapped] = doc.compareRestore(expected, proposal);
    if (swapped) {
      if (!rebased) {
        ed->published = now;
        return;
      }
      // The document holds both changes: show it with the selection moved
      // past the other change when it lay after it.
      const int theirsAt = theirs.start + (mine.end <= theirs.start ? mine.delta() : 0);
      auto moved = [&](int p) { return p >= theirsAt ? p + theirs.delta() : p; };
      const int caret = moved(ed->sel.caret), anchor = moved(ed->sel.anchor);
      ed->loadBuffer(now);
      ed->sel.caret = std::clamp(caret, 0, ed->buf.n), ed->sel.anchor = std::clamp(anchor, 0, ed->buf.n);
      return;
    }
    // Mine is taken once against the base. Theirs is recomputed each round, still against the
    // base, so it covers every other change the latest snapshot holds.
    if (!rebased) mine = difference(base.Root(), ed->buf.root);
    theirs = difference(base.Root(), now.Root());
    if (overlaps(mine, theirs)) {
      ed->loadBuffer(now);
      return;
    }
    // Moves my change past theirs when it lies after it. Example: base "abc", theirs adds "YY" at
    // 1, mine replaces [2, 3); 2 >= 1 gives shift 2, so [4, 5) of "aYYbc" is replaced, which is
    // the same "c".
    const int shift = mine.start >= theirs.end ? theirs.delta() : 0;
    proposal = rope::Replace(now.Root(), mine.start + shift, mine.end + shift, mine.text);
    // The next swap compares against the snapshot just seen; the loop ends only on a successful
    // swap or an overlap.
    expected = now;
    rebased = true;
  }
}

// ---- Positions ------------------------------------------------------------------

int widgetTextInput::virtualRune(int u) const {
  const std::string& cs = ed->compose;
  const int c = ed->sel.caret;
  // Without a composition, virtual and buffer indexes coincide.
  if (cs.empty()) return ed->buf.runeAtUTF16(u);
  const int cu = ed->buf.utf16At(c), l16 = countUnits(cs);
  if (u < cu) return ed->buf.runeAtUTF16(u);
  // Inside the composition, cu through cu + l16, the caret plus the composition's runes within u -
  // cu. Example: buffer "ab", caret 1, composition "😀": u = 2 gives 1 + 0 = 1 (inside the pair),
  // and u = 3 gives 2.
  if (u <= cu + l16) return c + runesInUnits(cs, std::max(u - cu, 0));
  // After the composition, the offset moves back by its units into the buffer and forward by its
  // runes: u = 4 above gives runeAtUTF16(2) + 1 = 3.
  return ed->buf.runeAtUTF16(u - l16) + runeCount(cs);
}

int widgetTextInput::virtualUnits(int r) const {
  const std::string& cs = ed->compose;
  const int c = ed->sel.caret;
  // The inverse mapping. With the example above, r = 2 gives utf16At(1) + 2 = 3 and r = 3 gives
  // utf16At(2) + 2 = 4.
  if (cs.empty() || r <= c) return ed->buf.utf16At(r);
  const int l = runeCount(cs);
  if (r <= c + l) return ed->buf.utf16At(c) + unitsOfRunes(cs, r - c);
  return ed->buf.utf16At(r - l) + countUnits(cs);
}

std::string widgetTextInput::virtualSlice(int a, int b) const {
  const std::string& cs = ed->compose;
  if (cs.empty()) {
    // The whole buffer is read in one piece rather than sliced.
    if (a <= 0 && b >= ed->buf.n) return ed->buf.string();
    return ed->buf.slice(a, b);
  }
  // Up to three pieces, each clipped to [a, b): buffer runes before the caret, composition runes,
  // and buffer runes after it, whose virtual indexes are shifted back by the composition's rune
  // count l.
  const int c = ed->sel.caret, l = runeCount(cs);
  std::string out;
  if (a < c) out += ed->buf.slice(a, std::min(b, c));
  if (b > c && a < c + l) out += runeSlice(cs, std::clamp(a - c, 0, l), std::clamp(b - c, 0, l));
  if (b > c + l) out += ed->buf.slice(std::max(a, c + l) - l, b - l);
  return out;
}

// ---- Queries ----------------------------------------------------------------------

platform::RangeText widgetTextInput::TextForRange(platform::TextRange r) {
  prepare();
  const auto [lo, hi] = ordered(r);
  platform::RangeText out;
  // A password input exposes only its composition. Offsets become byte offsets into it, clamped to
  // its length, and Actual is re-measured from the clamped bytes.
  if (ed->password) {
    const std::string& cs = ed->compose;
    const auto b0 = static_cast<std::size_t>(platform::UTF16ByteOffset(cs, lo));
    const auto b1 = static_cast<std::size_t>(platform::UTF16ByteOffset(cs, hi));
    out.Text = cs.substr(std::min(b0, cs.size()), std::min(b1, cs.size()) - std::min(b0, cs.size()));
    out.Actual = {countUnits(std::string_view(cs).substr(0, std::min(b0, cs.size()))),
                  countUnits(std::string_view(cs).substr(0, std::min(b1, cs.size())))};
  } else {
    // Offsets snap to rune boundaries first, and Actual reports the snapped range so the platform
    // learns where the request landed.
    const int vlo = virtualRune(clampInt(lo)), vhi = virtualRune(clampInt(hi));
    out.Actual = {virtualUnits(vlo), virtualUnits(vhi)};
    out.Text = virtualSlice(vlo, vhi);
  }
  // The text handed out is always valid UTF-8; any invalid bytes are replaced.
  if (!base::ValidUTF8(out.Text)) out.Text = base::ToValidUTF8(out.Text);
  return out;
}

platform::TextSelection widgetTextInput::Selection() {
  prepare();
  if (!ed->compose.empty()) {
    const std::int64_t at = ed->password ? 0 : ed->buf.utf16At(ed->sel.caret);
    // A composition's selection is reported relative to its start, the caret's offset, or 0 for a
    // password input.
    return {{at + ed->composeSelected.Start, at + ed->composeSelected.End}, false};
  }
  if (ed->password) return {};
  auto [lo, hi] = ed->span();
  const int c = ed->sel.caret;
  // A visual selection split into several ranges reports only the piece holding the caret, or an
  // empty range at the caret when no piece holds it.
  if (ed->sel.visualSelection && ed->sel.selected.size() > 1) {
    lo = hi = c;
    for (const text::Range& q : ed->sel.selected) {
      if (q.Start <= c && q.End >= c) {
        lo = q.Start, hi = q.End;
        break;
      }
    }
  }
  // The flag is set when the caret sits at the low end of a non-empty range.
  return {{ed->buf.utf16At(lo), ed->buf.utf16At(hi)}, lo == c && lo != hi};
}

std::pair<platform::TextRange, bool> widgetTextInput::MarkedRange() {
  prepare();
  if (ed->compose.empty()) return {{0, 0}, false};
  const std::int64_t at = ed->password ? 0 : ed->buf.utf16At(ed->sel.caret);
  return {{at, at + countUnits(ed->compose)}, true};
}

// ---- Changes --------------------------------------------------------------------------

void widgetTextInput::ReplaceText(std::optional<platform::TextRange> r, const std::string& t) {
  prepare();
  // A read-only editor ignores the change, though queued events were still applied by prepare.
  if (ed->readOnly) return;
  if (r && !ed->password) {
    const auto [lo, hi] = ordered(*r);
    // The offsets are mapped before commitCompose changes the state the mapping reads, then
    // clamped to the buffer's length.
    const int a = virtualRune(clampInt(lo)), b = virtualRune(clampInt(hi));
    const bool active = ed->compositionActive;
    ed->commitCompose();
    // An undo step is recorded only when no composition was active; SetMarkedText records when a
    // composition begins.
    if (!active) ed->record(false);
    ed->replace(std::min(a, ed->buf.n), std::min(b, ed->buf.n), t);
  } else if (!ed->compose.empty()) {
    ed->compose.clear();
    ed->replace(ed->sel.caret, ed->sel.caret, t);
  } else {
    ed->insert(t);
  }
  // Every path ends with the composition state reset in full and the desired column forgotten.
  ed->compose.clear();
  ed->compositionActive = false;
  ed->composeCaret = 0;
  ed->composeSelected = {};
  ed->hasDesired = false;
  if (ed->area) ed->area->reveal = true;
  publish();
}

void widgetTextInput::SetMarkedText(std::optional<platform::TextRange> r, const std::string& t,
                                    platform::TextRange s) {
  prepare();
  if (ed->readOnly) return;
  // A new composition, or one given a replacement range, first removes its target: that range, or
  // else the selection.
  if (ed->compose.empty() || r) {
    int a = 0, b = 0;
    if (r && !ed->password) {
      const auto [lo, hi] = ordered(*r);
      a = virtualRune(clampInt(lo)), b = virtualRune(clampInt(hi));
    } else {
      std::tie(a, b) = ed->span();
    }
    const std::vector<text::Range> ranges = ed->selectedRanges();
    const bool continuing = ed->compositionActive && !ed->compose.empty();
    ed->commitCompose();
    if (!continuing) ed->record(false);
    ed->compositionActive = true;
    a = std::min(a, ed->buf.n), b = std::min(b, ed->buf.n);
    // A multi-range selection is cleared from its last range back, so the indexes of earlier
    // ranges stay valid while later ones go.
    if (!r && ranges.size() > 1) {
      for (std::size_t i = ranges.size(); i-- > 0;) ed->replace(ranges[i].Start, ranges[i].End, "");
    } else {
      ed->replace(a, b, "");
    }
  }
  const int u = countUnits(t);
  // Clamps a selection offset to [0, u] and re-measures the units over the bytes UTF16ByteOffset
  // gives, so the result is counted over whole runes of t.
  auto snap = [&](std::int64_t v) {
    const auto k = std::clamp<std::int64_t>(v, 0, u);
    const auto byte = static_cast<std::size_t>(platform::UTF16ByteOffset(t, k));
    return countUnits(std::string_view(t).substr(0, std::min(byte, t.size())));
  };
  const int s0 = snap(std::min(s.Start, s.End)), s1 = snap(std::max(s.Start, s.End));
  ed->compose = t;
  ed->composeSelected = {s0, s1};
  // The composition caret counts the runes before the selection's end.
  ed->composeCaret = runesInUnits(t, s1);
  if (ed->area) ed->area->reveal = true;
  publish();
}

void widgetTextInput::UnmarkText() {
  prepare();
  const bool active = ed->compositionActive;
  ed->commitCompose();
  // The active flag survives the commit, so a ReplaceText or SetMarkedText that follows still
  // skips recording an undo step.
  ed->compositionActive = active;
  publish();
}

// ---- Geometry -----------------------------------------------------------------------

text::LayoutRef widgetTextInput::layout() {
  if (ed->area || !ed->layout) return nullptr;
  text::System* ts = system();
  // Any change to the text, the composition, masking or the text system's generation makes the
  // shaped layout stale.
  const bool stale = ed->buf.version != ed->layoutVersion || ed->compose != ed->layoutCompose ||
                     ed->password != ed->layoutPassword || (ts && ts->Generation() != ed->layoutGeneration);
  if (stale && ts) {
    text::Params p = ed->layout->Params;
    p.Text = ed->displayText();
    // A password input's layout carries no span styling.
    p.Spans = ed->password ? std::string() : ed->rangeKey(0, ed->buf.n + runeCount(ed->compose));
    ed->layout = ts->Shape(p);
    ed->layoutGeneration = ts->Generation();
    ed->layoutVersion = ed->buf.version, ed->layoutCompose = ed->compose, ed->layoutPassword = ed->password;
  }
  return ed->layout;
}

TextInputClient::Bounds widgetTextInput::BoundsForRange(platform::TextRange r) {
  prepare();
  Bounds out;
  const detail::State* st = rt ? rt->state(id) : nullptr;
  // With an engine, an element whose state no longer holds this editor gets empty Bounds, with Ok
  // false.
  if (rt && (!st || st->edit.get() != ed)) return out;
  const auto [lo, hi] = ordered(r);
  const int l = runeCount(ed->compose);
  // A password input's offsets index only its composition, so the position is the composition
  // caret.
  const int v = ed->password ? ed->sel.caret + ed->composeCaret : virtualRune(clampInt(lo));
  text::LayoutRef lay;
  int k = v;
  double top = 0;
  if (ed->area) {
    area& ar = *ed->area;
    int b = v;
    // A virtual rune past the caret is moved back by the composition's length to find its buffer
    // paragraph, then k is made relative to that paragraph. When the caret lies in an earlier
    // paragraph, k drops the composition's runes too.
    if (!ed->compose.empty() && v > ed->sel.caret) b = std::max(ed->sel.caret, v - l);
    b = std::min(b, ed->buf.n);
    const int p = ed->buf.para(b);
    lay = ar.paraLayout(*ed, p);
    k = v - ed->buf.start(p);
    if (!ed->compose.empty() && ed->buf.para(ed->sel.caret) < p) k -= l;
    // The paragraph's top in the area, less the area's scroll.
    top = ar.top(*ed, p) - ar.scroll;
  } else {
    lay = layout();
  }
  if (!lay) return out;
  k = std::clamp(k, 0, static_cast<int>(lay->Runes.size()));
  // Only the composition caret's own position takes the editor's caret affinity; any other takes
  // Downstream.
  const bool own = v == ed->sel.caret + ed->composeCaret;
  const text::CaretBox box = lay->CaretAt({k, own ? ed->sel.caretAffinity : text::Downstream});
  const float sx = ed->area ? 0 : ed->scrollX;
  // A 1-point-wide caret rectangle in window terms; only a single line subtracts its horizontal
  // scroll.
  out.Rect = {box.X + ed->originX - sx, static_cast<float>(top) + ed->originY + box.Top, 1, box.Height};
  const int vu = virtualUnits(v);
  out.Actual = {vu, vu};
  // A non-empty range widens to the first grapheme, but no further than the runes asked for, at
  // least 1: asking for 1 rune of a 3-rune cluster gives k to k + 1.
  if (hi > lo && k < static_cast<int>(lay->Runes.size())) {
    // The first grapheme cluster of the range.
    text::Boundaries gb;
    gb.Reset(lay->Runes);
    int end = gb.NextGrapheme(k);
    const int want = virtualRune(clampInt(hi)) - virtualRune(clampInt(lo));
    end = std::min(end, k + std::max(want, 1));
    std::vector<text::Rect> rects;
    lay->AppendSelection(rects, k, end, false);
    if (!rects.empty()) {
      const text::Rect& q = rects.front();
      out.Rect = {q.X + ed->originX - sx, static_cast<float>(top) + ed->originY + q.Y, q.W, q.H};
      out.Actual.End = virtualUnits(v + (end - k));
    }
  }
  if (ed->password) {
    const int cu = countUnits(ed->compose);
    out.Actual.Start = std::min<std::int64_t>(out.Actual.Start, cu);
    out.Actual.End = std::min<std::int64_t>(out.Actual.End, cu);
  }
  const float w = st ? st->w : 0, h = st ? st->h : 0;
  // Ok when the rectangle touches 0..w by 0..h taken from the element's state, which is 0 by 0
  // without one.
  out.Ok = out.Rect.X + out.Rect.W >= 0 && out.Rect.X <= w && out.Rect.Y + out.Rect.H >= 0 && out.Rect.Y <= h;
  return out;
}

std::pair<std::int64_t, bool> widgetTextInput::IndexForPoint(Point pt) {
  prepare();
  // A password input gives the platform no index for a point.
  if (ed->password) return {0, false};
  int pos = 0;
  if (ed->area) {
    // An area not yet synced has no layouts to hit-test.
    if (!ed->area->synced) return {0, false};
    pos = ed->area->hitPosition(*ed, pt.X - ed->originX, static_cast<double>(pt.Y - ed->originY) + ed->area->scroll,
                                true).Index;
  } else {
    const text::LayoutRef lay = layout();
    if (!lay) return {0, false};
    // Adding scrollX back maps the point into the unscrolled layout.
    pos = lay->PositionAt(pt.X - ed->originX + ed->scrollX, pt.Y - ed->originY).Index;
  }
  return {virtualUnits(pos), true};
}

}  // namespace velk::ui
