// Text input elements: the builders behind TextInput, TextInputBase and
// TextAreaBase, the setters that configure an input in a build pass, the
// merging of coloured ranges into disjoint runs, the write-back of edited
// text into the program's variable, and the input routing's calls into the
// element's editor.
#include "velk/ui/text/text_input.h"

#include <algorithm>

#include "base/error.h"
#include "base/strings.h"
#include "velk/internal/text/text.h"
#include "velk/ui/text/editor.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/layout/form.h"
#include "velk/ui/text/ime_client.h"
#include "velk/ui/text/input_layout.h"
#include "velk/ui/layout/layout.h"

namespace velk::ui {

using detail::Engine;
using detail::Node;
using detail::State;

namespace {

// Flag bit that textInputBase sets on every input it builds; editableOf checks it, so ReadOnly,
// OnPaste, OnTextKey and TextRanges act only on such nodes.
constexpr std::uint32_t kEditable = 0x4;

int runeCount(std::string_view s) { return static_cast<int>(base::RuneCount(s)); }

// Null when the node has no state or its state holds no editor; editableOf also needs the
// kEditable bit.
editor* editorOf(const Node& n) { return n.st ? n.st->edit.get() : nullptr; }
editor* editableOf(const Node& n) { return (n.flags & kEditable) ? editorOf(n) : nullptr; }

// The site through which a build pass applies an element's queued edits.
void fillSite(engineSite& site, Engine& rt, const State& st) {
  site.x = st.x, site.y = st.y, site.h = st.h;
  // Pressed only when the engine's recorded pressed state is this very state, not merely one at
  // the same place.
  site.pressed = rt.in.pressed == &st;
  site.pointerX = rt.committed.pointerX, site.pointerY = rt.committed.pointerY;
}

void applyString(Node& n);

// A submit the editor raised while processing its queue (Enter in a single
// line) becomes the element's submit notice: now in a frame, at the next
// pass outside one.
void forwardSubmit(Engine& rt, State& st, const engineSite& site) {
  // Either flag forwards the submit, so one raised inside process and one deferred to later both
  // become a notice.
  if (site.submitted || site.pendingSubmit) detail::submitNotice(rt, st);
}

// The write-back runs with the options under which the user's edits
// arrived: those of the previous pass.
void stringInput(Node& n) {
  editor* ed = editorOf(n);
  if (!ed) return;
  // Holds the options this pass's setters chose; the callbacks are moved out so the editor's slots
  // are free to take the shown copies.
  editorOptions now{ed->readOnly, ed->password, std::move(ed->onPaste), std::move(ed->onTextKey)};
  ed->readOnly = ed->shown.readOnly, ed->password = ed->shown.password;
  ed->onPaste = ed->shown.onPaste, ed->onTextKey = ed->shown.onTextKey;
  // applyString's readOnly test and the editor's queue processing now see the previous pass's
  // settings.
  applyString(n);
  // Puts this pass's options back, so the next pass's textInputBase snapshots them into shown.
  ed->readOnly = now.readOnly, ed->password = now.password;
  ed->onPaste = std::move(now.onPaste), ed->onTextKey = std::move(now.onTextKey);
}

void applyString(Node& n) {
  editor* ed = editorOf(n);
  Engine& rt = *n.rt;
  State& st = *n.st;
  // Edits are applied only to a live, enabled element; otherwise the queue and composition are
  // dropped below.
  const bool on = detail::live(n) && detail::enabled(n);
  if (ed->document) {
    // A document-bound area: edits are published into the document.
    if (on && (rt.committed.focused == n.id || !ed->queue.empty())) {
      engineSite site(rt);
      fillSite(site, rt, st);
      ed->process(site);
      forwardSubmit(rt, st, site);
      // Processing changes only the editor's buffer; publishing is what carries those edits into
      // the shared document.
      if (ed->client) ed->client->publish();
    }
    if (!on) ed->queue.clear();
    if (!on || rt.committed.focused != n.id) ed->compose.clear();
    return;
  }
  std::string* value = ed->value;
  // nativeValue records what the variable held when the native edit happened. If the variable
  // still holds that and editing is allowed, the editor's text wins and is written back; otherwise
  // the program changed the variable meanwhile (say to "z" while the user typed "ab" over "a") and
  // the editor reloads "z".
  if (ed->nativeDirty) {
    std::string recorded = std::move(ed->nativeValue);
    ed->nativeDirty = false;
    ed->nativeValue.clear();
    if (*value == recorded && on && !ed->readOnly) {
      if (!ed->buf.equals(*value)) {
        *value = ed->buf.string();
        detail::changeNotice(rt, st);
      }
    } else {
      ed->setText(*value);
      ed->compose.clear();
    }
  }
  if (on) {
    if (rt.committed.focused == n.id || !ed->queue.empty()) {
      // The version lets a caret-only move skip the write-back; the equals check also skips it
      // when edits end at the variable's current text, so no change notice fires.
      const std::uint64_t before = ed->buf.version;
      engineSite site(rt);
      fillSite(site, rt, st);
      ed->process(site);
      forwardSubmit(rt, st, site);
      if (ed->buf.version != before && !ed->buf.equals(*value)) {
        *value = ed->buf.string();
        detail::changeNotice(rt, st);
      }
    }
    // A composition survives only while the element keeps focus.
    if (rt.committed.focused != n.id) ed->compose.clear();
  } else {
    ed->queue.clear();
    ed->compose.clear();
  }
}

// The forms' border rule, applied each time the input is painted: the
// input is its own box, plain Border unless invalid, focused or hovered.
void styledBorder(Node& n, const ui::Theme& t) {
  // Reset to plain Border each paint so a state that ended (hover left, focus lost) does not keep
  // its colour; inputBorder may then override.
  n.borderC = t.Border;
  detail::inputBorder(t, n, n);
}

}  // namespace

// ---- Editor slot ------------------------------------------------------------------

namespace detail {

EditorSlot::EditorSlot() noexcept = default;
EditorSlot::~EditorSlot() = default;
// Only the owned editor moves; the old editor, if any, is destroyed.
EditorSlot& EditorSlot::operator=(EditorSlot&& o) noexcept {
  p_ = std::move(o.p_);
  return *this;
}
void EditorSlot::reset(std::unique_ptr<ui::editor> e) { p_ = std::move(e); }

// ---- Builders ------------------------------------------------------------------------

Node* textInputBase(Node* n, std::string* value, bool multiline, TextBuffer* doc) {
  // makeInput yields null when the context has no engine, and the null passes through to
  // doneInput.
  if (!n) return nullptr;
  if (!value && !doc) base::Misusef("ui: a text input needs a non-nil pointer to its string");
  Engine& rt = *n->rt;
  n->flags |= kFocusable | kEditable | kPressTrack;
  n->widget = multiline ? "TextArea" : "TextInput";
  if (multiline) n->flags |= kScrollY;
  State& st = *n->st;
  editor* ed = st.edit.get();
  // A fresh editor is needed when none exists or its binding changed: bound to another document,
  // or bound to one when a string is now given, or the reverse.
  if (!ed || (doc ? ed->document != doc : ed->document != nullptr)) {
    auto made = std::make_unique<editor>();
    // The clock captures the engine by reference, so the editor must not outlive it.
    made->now = [&rt] { return rt.host().now(); };
    if (doc) {
      made->document = doc;
      // A document-bound editor is always multiline with its own area, loaded from the document's
      // current snapshot.
      made->multiline = true;
      made->area = std::make_unique<ui::area>();
      made->area->sys = &rt.textSystem();
      made->area->reveal = true;
      made->loadBuffer(doc->Snapshot());
    } else {
      made->setText(*value);
    }
    // A new editor starts with an empty selection at the end of its text.
    made->sel.caret = made->sel.anchor = made->buf.n;
    ed = made.get();
    st.edit.reset(std::move(made));
  }
  // The variable pointer is refreshed each pass, so a caller may pass a different string later.
  ed->value = doc ? nullptr : value;
  // The client is made once per editor; the editor keeps the shared owner and the node gets a copy
  // each pass.
  if (!ed->client) {
    auto client = std::make_shared<widgetTextInput>(ed, &rt, n->id);
    ed->client = client.get();
    ed->clientRef = std::move(client);
  }
  n->textClient = ed->clientRef;
  ed->multiline = multiline;
  if (multiline && !ed->area) {
    ed->area = std::make_unique<ui::area>();
    ed->area->sys = &rt.textSystem();
    ed->area->reveal = true;
  }
  if (doc) {
    // A buffer root different from the published one means edits not yet in the document;
    // publishing first keeps syncBuffer from treating them as lost to another writer.
    if (ed->buf.root != ed->published.Root() && ed->client) ed->client->publish();
    ed->syncBuffer();
  } else if (!ed->nativeDirty && !ed->buf.equals(*value)) {
    ed->setText(*value);
    ed->compose.clear();
  }
  // The previous pass's options become shown, then all are reset to defaults; this pass's setters
  // set them again, and any not called stay off.
  ed->shown = editorOptions{ed->readOnly, ed->password, ed->onPaste, ed->onTextKey};
  ed->readOnly = ed->password = false;
  ed->lines = {0, 0};
  ed->onPaste = nullptr, ed->onTextKey = nullptr;
  // Ranges are rebuilt each pass from TextRanges calls; apart false forces the next lookup to
  // merge them again.
  ed->ranges.clear();
  ed->apart = false;
  registerValueInput(*n, stringInput);
  return n;
}

void textInputStyle(Node& n, bool multiline) {
  const ui::Theme& t = n.rt->passTheme;
  // A theme without positive Spacing falls back to 4, giving paddings of 6 and 10 and an area
  // minimum height of 80.
  const float s = t.Spacing > 0 ? t.Spacing : 4;
  n.pad = {1.5f * s, 2.5f * s, 1.5f * s, 2.5f * s};
  n.radius = {t.Radius, t.Radius, t.Radius, t.Radius};
  n.bg = t.Surface, n.fill = 0;
  n.border = {1, 1, 1, 1};
  n.logical &= static_cast<std::uint8_t>(~0x0c);
  n.borderC = t.Border;
  if (multiline) n.minH = Length{20 * s, 1};
  // Marks the node for inputStyleFn, which reapplies the border rule at paint time.
  n.styledInput = true;
}

void inputStyleFn(Node& n) {
  if (n.styledInput) styledBorder(n, n.rt->passTheme);
}

// ---- Setters ---------------------------------------------------------------------------

namespace ops {

void Placeholder(Node& n, std::string_view text) {
  if (editor* ed = editorOf(n)) ed->placeholder = std::string(text);
}
void ReadOnly(Node& n, bool b) {
  if (editor* ed = editableOf(n)) {
    ed->readOnly = b;
    // Turning read-only on drops any composition in progress; turning it off leaves state as is.
    if (b) ed->compose.clear();
  }
}
void OnPaste(Node& n, std::function<bool(std::string_view)> fn) {
  if (editor* ed = editableOf(n)) ed->onPaste = std::move(fn);
}
void OnTextKey(Node& n, std::function<bool(const TextKey&)> fn) {
  if (editor* ed = editableOf(n)) ed->onTextKey = std::move(fn);
}
void Password(Node& n) {
  // Ignored for multiline editors, so an area never masks its text.
  if (editor* ed = editorOf(n); ed && !ed->multiline) ed->password = true;
}
void Lines(Node& n, int min, int max) {
  // Only editors with an area (multiline) take a line range.
  if (editor* ed = editorOf(n); ed && ed->area) ed->lines = {min, max};
}
void TextRanges(Node& n, std::span<const TextRange> ranges) {
  editor* ed = editableOf(n);
  if (!ed) return;
  for (const TextRange& r : ranges) {
    // Empty and reversed ranges (End at or before Start) are dropped; the rest are appended to
    // this pass's list.
    if (r.End > r.Start) ed->ranges.push_back(r);
  }
  ed->apart = false;
}
void SetTextSelection(Node& n, int start, int end) {
  editor* ed = editorOf(n);
  if (!ed) return;
  // Both ends are clamped to the text length, so a start of -3 becomes 0; anchor and caret may
  // stay reversed.
  start = std::clamp(start, 0, ed->buf.n), end = std::clamp(end, 0, ed->buf.n);
  ed->sel = editorSelection{};
  ed->sel.anchor = start, ed->sel.caret = end;
  // Clearing the remembered column makes the next vertical move start from the new caret.
  ed->hasDesired = false;
  if (ed->area) ed->area->reveal = true;
  n.rt->requestFrame();
}
std::pair<int, int> TextSelection(Node& n) {
  const editor* ed = editorOf(n);
  if (!ed) return {0, 0};
  return ed->span();
}
std::pair<int, int> TextAnchorCaret(Node& n) {
  const editor* ed = editorOf(n);
  if (!ed) return {0, 0};
  return {ed->sel.anchor, ed->sel.caret};
}
bool Composing(Node& n) {
  const editor* ed = editorOf(n);
  return ed && !ed->compose.empty();
}

}  // namespace ops
}  // namespace detail

// ---- Constructors ----------------------------------------------------------------------

namespace {

Node* makeInput(Context& c, const Here& at) {
  Engine* e = detail::engineOf(c);
  if (!e) return nullptr;
  // The building count rises before the element is made; doneInput calls endBuild once the builder
  // has configured it.
  ++e->binds.building;
  return e->newElement(detail::kTextInput, at);
}

Element doneInput(Node* n) {
  if (!n) return {};
  detail::endBuild(*n->rt);
  return n->rt->handle(*n);
}

}  // namespace

Element TextInputBase(Context& c, std::string* value, Here at) {
  // A null string is reported only for a valid context; with no engine the whole build yields an
  // empty element.
  if (!value && c.Valid()) base::Misusef("ui: TextInputBase needs a non-nil pointer to its string");
  return doneInput(detail::textInputBase(makeInput(c, at), value, false, nullptr));
}
Element TextAreaBase(Context& c, std::string* value, Here at) {
  if (!value && c.Valid()) base::Misusef("ui: TextAreaBase needs a non-nil pointer to its string");
  return doneInput(detail::textInputBase(makeInput(c, at), value, true, nullptr));
}
Element TextAreaBase(Context& c, TextBuffer* document, Here at) {
  if (!document && c.Valid()) base::Misusef("ui: TextAreaBase needs a non-nil document");
  return doneInput(detail::textInputBase(makeInput(c, at), nullptr, true, document));
}
Element TextInput(Context& c, std::string* value, Here at) {
  if (!value && c.Valid()) base::Misusef("ui: TextInput needs a non-nil pointer to its string");
  Node* n = detail::textInputBase(makeInput(c, at), value, false, nullptr);
  // Only TextInput gets the default look; the Base builders leave styling to the caller.
  if (n) detail::textInputStyle(*n, false);
  return doneInput(n);
}

// ---- The key hook's operations ----------------------------------------------------------

std::string TextKey::Text() const { return checked().buf.string(); }

void TextKey::SetText(std::string_view s) const {
  editor& ed = checked();
  // A bound editor rewrites the document and reloads from its snapshot; bufferDirty is cleared
  // because the buffer now matches the document.
  if (ed.document) {
    ed.document->Set(s);
    ed.loadBuffer(ed.document->Snapshot());
    ed.bufferDirty = false;
  } else {
    ed.setText(std::string(s));
    ed.compose.clear();
    // An unbound editor also updates the program's variable at once, not at the next write-back.
    if (ed.value) *ed.value = std::string(s);
  }
  if (ed.client && ed.client->rt) {
    // The key is consumed and a frame requested only when the client is tied to an engine.
    ed.client->rt->consume();
    ed.client->rt->requestFrame();
  }
}

// ---- Coloured ranges --------------------------------------------------------------------

namespace {

// The heap orders indexes by their position in `given`: the top is the range
// given last.
void heapPush(std::vector<int>& h, int v) {
  h.push_back(v);
  // std::push_heap keeps the largest index on top, so a later range wins over an earlier one.
  std::push_heap(h.begin(), h.end());
}

// The top range still covering a, dropping ended ranges as they surface.
std::pair<int, bool> heapTop(std::vector<int>& h, const std::vector<TextRange>& given, int a) {
  // Ended ranges are removed lazily, only once they reach the top; buried ended ranges wait.
  while (!h.empty() && given[static_cast<std::size_t>(h.front())].End <= a) {
    std::pop_heap(h.begin(), h.end());
    h.pop_back();
  }
  if (h.empty()) return {0, false};
  return {h.front(), true};
}

bool sameColor(const Color& a, const Color& b) { return a == b; }

}  // namespace

void editor::sortRanges() {
  rangeMerge& m = merge;
  // The input is copied because ranges is rebuilt below as the merged output.
  m.given.assign(ranges.begin(), ranges.end());
  m.points.clear();
  // Every start and end, sorted and deduplicated, cuts the text into segments of uniform coverage.
  for (const TextRange& r : m.given) m.points.push_back(r.Start), m.points.push_back(r.End);
  std::sort(m.points.begin(), m.points.end());
  m.points.erase(std::unique(m.points.begin(), m.points.end()), m.points.end());
  m.starts.resize(m.given.size());
  for (std::size_t i = 0; i < m.starts.size(); ++i) m.starts[i] = static_cast<int>(i);
  // By start, then in the order given (std::sort allocates nothing).
  std::sort(m.starts.begin(), m.starts.end(), [&](int a, int b) {
    const int sa = m.given[static_cast<std::size_t>(a)].Start, sb = m.given[static_cast<std::size_t>(b)].Start;
    return sa != sb ? sa < sb : a < b;
  });
  m.all.clear(), m.colors.clear(), m.weights.clear();
  ranges.clear();
  std::size_t cursor = 0;
  for (std::size_t i = 0; i + 1 < m.points.size(); ++i) {
    const int a = m.points[i], b = m.points[i + 1];
    // Ranges starting at or before the segment's start join the heaps; colour and weight have
    // separate heaps so a later weight-only range does not hide an earlier colour.
    while (cursor < m.starts.size() && m.given[static_cast<std::size_t>(m.starts[cursor])].Start <= a) {
      const int k = m.starts[cursor++];
      const TextRange& r = m.given[static_cast<std::size_t>(k)];
      heapPush(m.all, k);
      if (r.Color.A != 0) heapPush(m.colors, k);
      if (r.Weight != 0) heapPush(m.weights, k);
    }
    // A segment no range covers yields no run, leaving a gap.
    if (!heapTop(m.all, m.given, a).second) continue;
    TextRange run{a, b, {}, 0};
    // Red over 0..10 and weight 700 over 5..8 give points 0, 5, 8, 10 and runs red 0..5, red 700
    // over 5..8, red 8..10.
    if (auto [k, ok] = heapTop(m.colors, m.given, a); ok) run.Color = m.given[static_cast<std::size_t>(k)].Color;
    if (auto [k, ok] = heapTop(m.weights, m.given, a); ok) run.Weight = m.given[static_cast<std::size_t>(k)].Weight;
    // Touching segments with equal colour and weight merge into one run.
    if (!ranges.empty() && ranges.back().End == a && sameColor(ranges.back().Color, run.Color) &&
        ranges.back().Weight == run.Weight) {
      ranges.back().End = b;
    } else {
      ranges.push_back(run);
    }
  }
  // The merged runs are reused until TextRanges or a new pass clears apart.
  apart = true;
}

std::span<const TextRange> editor::inReach(int from) {
  if (!apart) sortRanges();
  // The first run starting at or after from; stepping back takes a run that starts earlier but
  // still reaches past from.
  auto it = std::lower_bound(ranges.begin(), ranges.end(), from,
                             [](const TextRange& r, int v) { return r.Start < v; });
  if (it != ranges.begin() && std::prev(it)->End > from) --it;
  return {it, ranges.end()};
}

std::pair<std::string, const detail::spanPaint*> editor::styleRanges(std::span<const TextRange> runs, int from,
                                                                    int to, bool paint) {
  // Without painting, only weighted runs matter; none overlapping from..to means an empty key.
  if (!paint) {
    bool weighted = false;
    for (const TextRange& r : runs) {
      if (r.Start >= to) break;
      if (r.End > from && r.Weight > 0) weighted = true;
    }
    if (!weighted) return {std::string(), nullptr};
  }
  int l = 0;
  // Composed text is not in the buffer yet, so its rune length l shifts every offset at or after
  // the caret.
  if (!compose.empty() && sel.caret >= from && sel.caret <= to) l = runeCount(compose);
  const int c = sel.caret - from;
  std::vector<text::Span> fresh;
  std::vector<text::Span>& styles = paint ? paintStyles : fresh;
  styles.clear();
  if (paint) paintSpans.clear();
  else fresh.reserve(2 * runs.size() + 1);
  bool weight = false, colour = false;
  auto end = [&] { return styles.empty() ? std::int64_t{0} : styles.back().End; };
  auto emit = [&](int e, const TextRange* r) {
    text::Span s;
    s.End = e;
    if (r) s.Weight = r->Weight;
    styles.push_back(std::move(s));
    if (paint) {
      ui::Span ps;
      if (r) ps.Color = r->Color, ps.Weight = r->Weight;
      paintSpans.push_back(std::move(ps));
    }
  };
  for (const TextRange& r : runs) {
    if (r.Start >= to) break;
    // Offsets become relative to from and clipped to from..to.
    int s = std::max(r.Start, from) - from, e = std::min(r.End, to) - from;
    if (e <= s) continue;
    // A run holding the caret strictly inside splits around the composition: run 2..6, caret 4, l
    // 2 emit ends 4 (run), 6 (unstyled), 8 (run).
    if (l > 0 && c > s && c < e) {
      if (end() < s) emit(s, nullptr);
      emit(c, &r);
      emit(c + l, nullptr);
      emit(e + l, &r);
    } else {
      if (l > 0) {
        // A caret at the run's start pushes the whole run right; one at its end leaves it, so the
        // composition sits outside the run.
        if (c <= s) s += l;
        if (c < e) e += l;
      }
      // Spans carry only their end, so an unstyled span fills any gap before this run.
      if (end() < s) emit(s, nullptr);
      emit(e, &r);
    }
    if (r.Weight > 0) weight = true;
    if (r.Color.A != 0) colour = true;
  }
  // Only weights produce a key; colour-only runs give an empty key.
  std::string key = weight ? text::EncodeSpans(styles) : std::string();
  if (!paint) return {std::move(key), nullptr};
  painted.spans = paintSpans;
  painted.styles = paintStyles;
  // The paint spans are returned only when some run has a visible colour.
  return {std::move(key), colour ? &painted : nullptr};
}

std::string editor::rangeKey(int from, int to) {
  if (ranges.empty()) return {};
  return styleRanges(inReach(from), from, to, false).first;
}

const detail::spanPaint* editor::rangeSpans(int from, int to) {
  if (ranges.empty()) return nullptr;
  return styleRanges(inReach(from), from, to, true).second;
}

// ---- The input routing's calls into the editor --------------------------------------------

namespace detail::hooks {

bool hasEditor(const State* s) { return s && s->edit.get(); }
bool editorReadOnly(const State* s) { return s && s->edit.get() && s->edit.get()->readOnly; }
bool editorHasTextKey(const State* s) {
  const editor* ed = s ? s->edit.get() : nullptr;
  // True also when only the previous pass set the hook, since this pass's textInputBase cleared
  // it.
  return ed && (ed->onTextKey || ed->shown.onTextKey);
}
bool editorWants(Engine&, State* s, Modifiers m, Key k) {
  editor* ed = s ? s->edit.get() : nullptr;
  return ed && ed->wants(m, k);
}
bool editorTextKey(Engine&, State* s, Modifiers m, Key k) {
  editor* ed = s ? s->edit.get() : nullptr;
  if (!ed) return false;
  // A hook cleared by textInputBase and not set again yet is taken from the previous pass.
  if (!ed->onTextKey) ed->onTextKey = ed->shown.onTextKey;
  return ed->textKey(m, k);
}
void editorPress(Engine& e, State* s, float x, float y, std::int64_t clicks, std::int64_t button, Modifiers m) {
  editor* ed = s ? s->edit.get() : nullptr;
  if (!ed) return;
  ed->pressMods = m;
  ed->press(x, y, static_cast<int>(clicks), static_cast<int>(button));
  // The client publishes after the press.
  if (ed->client) ed->client->publish();
  e.requestFrame();
}
void editorRelease(Engine& e, State* s) {
  editor* ed = s ? s->edit.get() : nullptr;
  if (!ed) return;
  ed->dragging = false;
  e.requestFrame();
}
void editorQueue(Engine&, State* s, EditEvent ev) {
  editor* ed = s ? s->edit.get() : nullptr;
  if (!ed) return;
  editEvent q;
  q.kind = ev.kind, q.mods = ev.mods, q.key = ev.key, q.text = std::move(ev.text);
  // Offsets are narrowed to int; the queue is processed by applyString in the next pass.
  q.caret = static_cast<int>(ev.caret), q.replace = ev.replace;
  q.from = static_cast<int>(ev.from), q.to = static_cast<int>(ev.to);
  ed->queue.push_back(std::move(q));
}
void editorSelectAll(Engine& e, State* s) {
  editor* ed = s ? s->edit.get() : nullptr;
  if (!ed) return;
  ed->selectAll();
  e.requestFrame();
}

}  // namespace detail::hooks
}  // namespace velk::ui
