// The adapter between the platform's input method and an element's text
// client. The engine hands the platform one adapter per element with a
// client; the adapter answers only while its element is the focused,
// enabled element of a focused window, maps geometry between the element's
// local coordinates and the window, normalises ranges, and asks for a frame
// after every change. It holds the engine weakly: after the window closes
// every call answers nothing.
#include <algorithm>

#include "base/error.h"
#include "velk/ui/core/engine.h"
#include "velk/ui/text/input_layout.h"
#include "velk/ui/text/text_input.h"

namespace velk::ui::detail {

// Every interface call goes through client(), and an empty client gives the empty answer.
class textInputAdapter final : public platform::TextInputClient {
 public:
  textInputAdapter(std::weak_ptr<Core> core, std::uint64_t id) : core_(std::move(core)), id_(id) {}

  std::uint64_t id() const { return id_; }

  platform::RangeBounds BoundsForRange(platform::TextRange r) override {
    State* st = nullptr;
    ui::TextInputClient* c = client(&st);
    if (!c) return {};
    const ui::TextInputClient::Bounds b = c->BoundsForRange(r);
    // Local rectangle moved by the element's origin: local 2, 3 in an element at 100, 50 becomes
    // 102, 53, then bounded through the world transform when one is set.
    const scene::Rect box{st->x + b.Rect.X, st->y + b.Rect.Y, b.Rect.W, b.Rect.H};
    const scene::Rect m = st->world.Set ? st->world.Bounds(box) : box;
    auto d = [](float v) { return static_cast<double>(v); };
    return {{d(m.X), d(m.Y), d(m.W), d(m.H)}, b.Actual, b.Ok};
  }

  std::optional<std::int64_t> IndexForPoint(double x, double y) override {
    State* st = nullptr;
    ui::TextInputClient* c = client(&st);
    if (!c) return std::nullopt;
    float lx = static_cast<float>(x), ly = static_cast<float>(y);
    if (st->world.Set) {
      // A transformed element without a valid inverse cannot map the point, so no index.
      if (!st->in.invOK) return std::nullopt;
      const scene::Vec v = st->in.inv.Point(lx, ly);
      lx = v.X, ly = v.Y;
    }
    // Window point made local by subtracting the element's origin, reversing BoundsForRange.
    const auto [i, ok] = c->IndexForPoint({lx - st->x, ly - st->y});
    if (!ok) return std::nullopt;
    return i;
  }

  std::optional<platform::TextRange> MarkedRange() override {
    ui::TextInputClient* c = client(nullptr);
    if (!c) return std::nullopt;
    const auto [r, ok] = c->MarkedRange();
    if (!ok) return std::nullopt;
    return normal(r);
  }

  void ReplaceText(std::optional<platform::TextRange> r, const std::string& text) override {
    ui::TextInputClient* c = client(nullptr);
    if (!c) return;
    c->ReplaceText(r, text);
    changed();
  }

  platform::TextSelection Selection() override {
    ui::TextInputClient* c = client(nullptr);
    if (!c) return {};
    platform::TextSelection s = c->Selection();
    s.Range = normal(s.Range);
    return s;
  }

  void SetMarkedText(std::optional<platform::TextRange> r, const std::string& text,
                     platform::TextRange selected) override {
    ui::TextInputClient* c = client(nullptr);
    if (!c) return;
    c->SetMarkedText(r, text, selected);
    changed();
  }

  platform::RangeText TextForRange(platform::TextRange r) override {
    ui::TextInputClient* c = client(nullptr);
    if (!c) return {};
    // Only this call normalises the incoming range; ReplaceText and SetMarkedText pass theirs as
    // given.
    return c->TextForRange(normal(r));
  }

  void UnmarkText() override {
    ui::TextInputClient* c = client(nullptr);
    if (!c) return;
    c->UnmarkText();
    changed();
  }

  // Accepts an unfinished composition as typed text; the focus and window
  // checks do not apply.
  void release(State& st) {
    if (st.textAdapter.get() != this || !st.textClient) return;
    // Committing the composition keeps what the user typed when the element loses its client.
    if (st.textClient->MarkedRange().second) st.textClient->UnmarkText();
  }

 private:
  static platform::TextRange normal(platform::TextRange r) {
    // Ends are ordered and clamped at 0: 5, -2 becomes 0, 5.
    return {std::max<std::int64_t>(std::min(r.Start, r.End), 0), std::max<std::int64_t>(std::max(r.Start, r.End), 0)};
  }

  Engine* engine() const {
    const std::shared_ptr<Core> core = core_.lock();
    // A core gone or marked closed answers nothing even if the engine still exists.
    if (!core || core->closed) return nullptr;
    return core->engine;
  }

  ui::TextInputClient* client(State** out) {
    Engine* e = engine();
    if (!e || e->closed()) return nullptr;
    // Set before the window focus test, so the read is recorded even when the call then answers
    // nothing.
    e->in.focusRead = true;
    if (!e->in.windowFocused) return nullptr;
    if (e->committed.focused != id_) return nullptr;
    State* st = e->state(id_);
    // A replaced adapter, a missing client or a disabled element also answers nothing.
    if (!st || st->textAdapter.get() != this || !st->textClient || (st->flags & kDisabled)) return nullptr;
    if (out) *out = st;
    return st->textClient.get();
  }

  void changed() {
    Engine* e = engine();
    if (!e) return;
    // Outside a frame a new one is requested; the platform's input state is updated either way.
    if (!e->inFrame()) e->requestFrame();
    e->updateTextInput();
  }

  std::weak_ptr<Core> core_;
  std::uint64_t id_;
};

void commitTextClient(Engine& e, Node& n, State& st) {
  // The old adapter releases before textClient is replaced, because release checks that client.
  if (n.textClient != st.textClient) {
    if (st.textAdapter) st.textAdapter->release(st);
    st.textClient = n.textClient;
    st.textAdapter.reset();
  }
  // A new adapter is made whenever the state has a client but none, keyed by the state's id.
  if (st.textClient && !st.textAdapter) st.textAdapter = std::make_shared<textInputAdapter>(e.core(), st.id);
}

void releaseTextClient(Engine& e, State& st) {
  (void)e;
  if (st.textAdapter) st.textAdapter->release(st);
}

void releaseReplaced(Engine& e, const std::shared_ptr<platform::TextInputClient>& old,
                     const std::shared_ptr<platform::TextInputClient>& now) {
  if (!old || old == now) return;
  auto* a = dynamic_cast<textInputAdapter*>(old.get());
  if (!a) return;
  // Only adapters of this kind are released, and only when their element's state still exists.
  if (State* st = e.state(a->id())) a->release(*st);
}

namespace ops {

void HandleTextInput(Node& n, std::shared_ptr<ui::TextInputClient> client) {
  n.textClient = std::move(client);
  if (n.textClient) {
    n.flags |= kFocusable | kPressTrack;
    n.cursor = platform::kCursorText + 1;
  }
}

}  // namespace ops

namespace hooks {

std::shared_ptr<platform::TextInputClient> textClient(Engine&, State* s) {
  // The platform sees the adapter, never the client, so every call passes the focus checks.
  if (!s || !s->textClient) return nullptr;
  return s->textAdapter;
}

std::optional<platform::RectF> textCaret(Engine&, State* s) {
  if (!s || !s->textAdapter) return std::nullopt;
  const platform::TextSelection sel = s->textAdapter->Selection();
  const std::int64_t c = sel.Caret();
  // A collapsed range at the caret gives its rectangle in window coordinates.
  return s->textAdapter->BoundsForRange({c, c}).Bounds;
}

void textReplace(Engine&, State* s, const EditEvent& ev) {
  if (!s || !s->textAdapter) return;
  std::optional<platform::TextRange> r;
  // Without replace the range stays empty and the client picks what to replace.
  if (ev.replace) r = platform::TextRange{ev.from, ev.to};
  s->textAdapter->ReplaceText(r, ev.text);
}

void textSetMarked(Engine&, State* s, const EditEvent& ev, std::int64_t utf16_caret) {
  if (!s || !s->textAdapter) return;
  std::optional<platform::TextRange> r;
  if (ev.replace) r = platform::TextRange{ev.from, ev.to};
  // The selection inside the marked text collapses to the given UTF-16 caret.
  s->textAdapter->SetMarkedText(r, ev.text, {utf16_caret, utf16_caret});
}

}  // namespace hooks
}  // namespace velk::ui::detail
