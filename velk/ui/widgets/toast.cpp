// Toasts: the window's list, its timers and pauses, and the cards.
#include "velk/ui/widgets/toast.h"

#include <algorithm>
#include <chrono>
#include <utility>

#include "velk/ui/widgets/controls.h"
#include "velk/ui/core/lazy_impl.h"
#include "velk/ui/core/extra.h"

namespace velk::ui {
namespace detail {

// Instantiates Lazy<ToastStack> in this file, which includes lazy_impl.h.
template class Lazy<ToastStack>;

namespace {

using std::chrono::milliseconds;

// A toast with a zero Timeout closes after kDefaultTimeout, cards fade in and out over kFade, and
// at most the kVisible newest toasts are shown.
constexpr base::Duration kDefaultTimeout = std::chrono::seconds(4);
constexpr base::Duration kFade = milliseconds(200);
constexpr std::size_t kVisible = 3;

// The timeout that applies: none (zero) for a negative one, 4 s for zero.
base::Duration timeoutOf(const ui::Toast& t) {
  if (t.Timeout < base::Duration::zero()) return base::Duration::zero();
  return t.Timeout == base::Duration::zero() ? kDefaultTimeout : t.Timeout;
}

// spent holds the time banked at the last pause, and while running the time since at is added;
// because pausing banks into spent and resuming resets at, time spent paused never counts.
base::Duration elapsedOf(const ToastStack& s, const ToastRecord& r, base::Time now) {
  return s.paused ? r.spent : r.spent + now.Sub(r.at);
}

// Linear search by ID; IDs stay unique in the list because addToast replaces a record that has the
// same ID.
ToastRecord* find(ToastStack& s, std::string_view id) {
  for (ToastRecord& r : s.list)
    if (r.t.ID == id) return &r;
  return nullptr;
}

// Makes a node as the last child of parent.
Node* childOf(Engine& e, Node& parent, Kind kind) {
  // Restores e.parent afterward, so the caller's own parent is unchanged.
  Node* saved = e.parent;
  e.parent = &parent;
  Node* n = e.newElement(kind, Here::current());
  e.parent = saved;
  return n;
}

Node* textIn(Engine& e, Node& parent, std::string_view s) {
  Node* t = childOf(e, parent, kText);
  t->text = e.copy(s);
  return t;
}

// a divided by b as a fraction; both callers pass kFade as b.
float ratio(base::Duration a, base::Duration b) {
  return static_cast<float>(static_cast<double>(a.count()) / static_cast<double>(b.count()));
}

}  // namespace

// Each call takes the next sequence number as the record's key and the default ID suffix, so the
// third toast added without an ID becomes toast-3. Title and description are queued as
// announcements unless the build is inert. A toast whose ID is already listed replaces that record
// in place, keeping its key so the card element survives while its timer restarts at now.
std::string addToast(Engine& e, ui::Toast t) {
  ToastStack& s = e.toasts.get();
  ++s.next;
  if (t.ID.empty()) t.ID = "toast-" + std::to_string(s.next);
  std::string id = t.ID;
  const bool inert = hooks::buildInert(e);
  if (!inert) {
    if (!t.Title.empty()) e.announcements_.push_back(t.Title);
    if (!t.Description.empty()) e.announcements_.push_back(t.Description);
  }
  ToastRecord r{std::move(t), s.next, base::Duration::zero(), e.now};
  if (ToastRecord* old = find(s, id)) {
    // The card stays the same element; its timer starts again.
    r.key = old->key;
    *old = std::move(r);
  } else {
    s.list.push_back(std::move(r));
  }
  e.requestFrame();
  return id;
}

// An empty id closes every toast. OnClose callbacks are moved out while erasing and run only after
// the list is updated.
void closeToast(Engine& e, std::string_view id) {
  ToastStack& s = e.toasts.get();
  std::vector<std::function<void()>> closed;
  std::erase_if(s.list, [&](ToastRecord& r) {
    if (!id.empty() && r.t.ID != id) return false;
    if (r.t.OnClose) closed.push_back(std::move(r.t.OnClose));
    return true;
  });
  e.consume();
  e.requestFrame();
  // The list no longer holds them: a callback may add or close toasts.
  for (auto& fn : closed) fn();
}

// Returning early when nothing changes matters: toastViewport calls this on every build, and
// resetting at while already running would discard the time since the last resume.
void pauseToasts(Engine& e, bool paused, base::Time now) {
  ToastStack& s = e.toasts.get();
  if (paused == s.paused) return;
  for (ToastRecord& r : s.list) {
    if (paused) {
      // Banks the running time, e.g. a toast resumed at 1 s and paused at 2.5 s adds 1.5 s to
      // spent.
      r.spent += now.Sub(r.at);
    } else {
      r.at = now;
    }
  }
  s.paused = paused;
}

// Runs once per frame and pass, and a later call in the same pass returns null. It expires toasts
// past their timeout, then builds a pass-through overlay viewport and hands build the newest
// kVisible toasts. Hover, focus within the viewport or an unfocused window pauses every timer.
// Unless paused, it schedules a wake-up for the soonest expiry.
Node* toastViewport(Engine& e, bool buildWhenEmpty, Callback<void(Node&, std::span<const ui::Toast>)> build) {
  ToastStack& s = e.toasts.get();
  if (s.frame == e.frame() && s.pass == e.passIndex()) return nullptr;
  s.frame = e.frame(), s.pass = e.passIndex();
  const base::Time now = e.now;

  std::vector<std::function<void()>> expired;
  // Expired callbacks run after the erase, so they may add or close toasts without disturbing it.
  std::erase_if(s.list, [&](ToastRecord& r) {
    const base::Duration limit = timeoutOf(r.t);
    if (limit == base::Duration::zero() || elapsedOf(s, r, now) < limit) return false;
    if (r.t.OnClose) expired.push_back(std::move(r.t.OnClose));
    return true;
  });
  for (auto& fn : expired) fn();

  if (s.list.empty()) {
    // An empty list clears any pause, so the next toast added starts counting at once.
    s.paused = false;
    if (!buildWhenEmpty) return nullptr;
  }
  s.visible.clear();
  // With 5 toasts, from is 2, so indexes 2 to 4, the three newest, are shown in the order they
  // were added.
  const std::size_t from = s.list.size() > kVisible ? s.list.size() - kVisible : 0;
  for (std::size_t i = from; i < s.list.size(); ++i) s.visible.push_back(s.list[i].t);

  Node* vp = nullptr;
  overlay(e, [&] {
    // A fixed key keeps the viewport the same element across frames, so its hover and focus can be
    // read.
    e.nextKey = keyOf(std::string_view("velk.toasts")), e.keySet = true;
    vp = e.newElement(kBox, Here::current());
    vp->flags |= kAbsolute | kPassThrough;
    vp->inset = {Length{0, 1}, Length{0, 1}, Length{0, 1}, Length{0, 1}};
    vp->justify = AlignEnd;
    const bool hovered = ops::Hovered(*vp);
    const bool focused = ops::FocusWithin(*vp);
    e.in.focusRead = true;
    pauseToasts(e, hovered || focused || !e.in.windowFocused, now);
    Node* saved = e.parent;
    e.parent = vp;
    // The span points into s.visible, which belongs to the stack and is not changed during the
    // call.
    build(*vp, std::span<const ui::Toast>(s.visible));
    e.parent = saved;
  });

  if (!s.paused) {
    // E.g. toasts with 4 s and 6 s limits and 1 s elapsed each wake a frame in 3 s; toasts without
    // a timeout are skipped, and a non-positive soonest schedules nothing.
    base::Duration soonest = base::Duration::max();
    for (const ToastRecord& r : s.list) {
      const base::Duration limit = timeoutOf(r.t);
      if (limit != base::Duration::zero()) soonest = std::min(soonest, limit - elapsedOf(s, r, now));
    }
    if (soonest != base::Duration::max() && soonest > base::Duration::zero()) e.scheduleAt(now.Add(soonest));
  }
  return vp;
}

// Keys the card from the record's key when the toast is listed, otherwise from its ID, and reports
// elapsed and remaining time; remaining stays zero for a toast without a timeout. Escape on the
// card closes the toast.
ToastParts coreToastBase(Engine& e, const ui::Toast& t) {
  ToastStack& s = e.toasts.get();
  ToastParts p;
  p.e = &e;
  p.id = e.copy(t.ID);
  if (const ToastRecord* r = find(s, t.ID)) {
    e.nextKey = keyOf(r->key);
    p.elapsed = elapsedOf(s, *r, e.now);
    const base::Duration limit = timeoutOf(r->t);
    p.remaining = limit == base::Duration::zero() ? base::Duration::zero() : limit - p.elapsed;
  } else {
    e.nextKey = keyOf(p.id);
  }
  e.keySet = true;
  Node* card = e.newElement(kBox, Here::current());
  extraOf(*card).role = 22;
  card->flags |= kPressTrack;
  if (ops::Shortcut(*card, 0, KeyEscape)) closeToast(e, p.id);
  p.card = card;
  return p;
}

// Builds the button inside the card. On a click, OnAction is copied before the call because the
// callback may change the list, and then the toast is closed; closeToast on an id no longer listed
// removes nothing.
Node* ToastParts::ActionButton() const {
  Node* saved = e->parent;
  e->parent = card;
  Node* b = buttonBase(*e, Here::current());
  e->parent = saved;
  if (ops::Clicked(*b)) {
    if (ToastRecord* r = find(e->toasts.get(), id); r && r->t.OnAction) {
      std::function<void()> fn = r->t.OnAction;  // the callback may change the list
      fn();
    }
    closeToast(*e, id);
  }
  return b;
}

void buildToasts(Engine& e) {
  const ui::Theme& t = e.passTheme;
  const Color zero{};
  // Falls back to the theme's Text as the card background and its Background as the card text when
  // Inverse or InverseText equal a default-constructed Color.
  const Color cardBg = t.Inverse == zero ? t.Text : t.Inverse;
  const Color cardText = t.InverseText == zero ? t.Background : t.InverseText;
  auto cards = [&](Node& vp, std::span<const ui::Toast> visible) {
    const ui::Theme& th = e.passTheme;
    vp.pad[2] = th.Space(6);
    vp.align = AlignCenter;
    vp.gapX = vp.gapY = th.Space(2);
    for (const ui::Toast& toast : visible) {
      ToastParts parts = coreToastBase(e, toast);
      Node& card = *parts.card;
      card.row = true, card.grid = false;
      card.align = AlignCenter;
      card.gapX = card.gapY = th.Space(4);
      card.pad = {th.Space(2.5f), th.Space(4), th.Space(2.5f), th.Space(4)};
      const float r = th.Space(2);
      card.radius = {r, r, r, r};
      card.maxW = Length{e.w - th.Space(12), 1};
      ops::Background(card, cardBg);
      ops::TextColor(card, cardText);
      ops::Shadow(card, 0, 6, 20, 0, RGBA(0, 0, 0, 0x40));
      // Fades in over the first 200 ms and out over the last 200 ms, e.g. 0.25 at 50 ms elapsed
      // and 0.5 with 100 ms remaining. In between, a frame is scheduled for when the fade-out must
      // begin. While paused, every card stays at opacity 1.
      float o = 1;
      if (!e.toasts.get().paused) {
        if (parts.elapsed < kFade) {
          o = ratio(parts.elapsed, kFade);
          e.setAnimating();
        } else if (parts.remaining > base::Duration::zero() && parts.remaining < kFade) {
          o = ratio(parts.remaining, kFade);
          e.setAnimating();
        } else if (parts.remaining >= kFade) {
          e.scheduleAt(e.now.Add(parts.remaining - kFade));
        }
      }
      ops::Opacity(card, std::clamp(o, 0.0f, 1.0f));
      // A lone title is a single text. With a description, both go in a shrinkable column: the
      // title at weight 600 and the description at 75% text alpha.
      if (toast.Description.empty()) {
        textIn(e, card, toast.Title);
      } else {
        Node* col = childOf(e, card, kBox);
        col->shrink = 1;
        col->gapX = col->gapY = th.Space(0.5f);
        ops::FontWeight(*textIn(e, *col, toast.Title), 600);
        ops::TextColor(*textIn(e, *col, toast.Description), cardText.Alpha(0.75f));
      }
      // The action button is built only when OnAction is set.
      if (toast.OnAction) {
        Node* b = parts.ActionButton();
        b->pad = {th.Space(1), th.Space(2.5f), th.Space(1), th.Space(2.5f)};
        b->radius = {th.Radius, th.Radius, th.Radius, th.Radius};
        ops::TextColor(*b, th.Accent.Mix(cardText, 0.35f));
        ops::FontWeight(*b, 600);
        if (ops::Hovered(*b)) ops::Background(*b, cardText.Alpha(0.12f));
        textIn(e, *b, toast.Action);
      }
    }
  };
  // false means nothing is built while the list is empty.
  toastViewport(e, false, Callback<void(Node&, std::span<const ui::Toast>)>(&cards));
}

}  // namespace detail

// ---- Context --------------------------------------------------------------------

void Context::Toast(std::string_view message) const {
  ui::Toast t;
  // The message doubles as the ID, so showing the same message again restarts that toast rather
  // than adding another.
  t.ID = message, t.Title = message;
  AddToast(std::move(t));
}

void Context::ToastAction(std::string_view message, std::string_view action, std::function<void()> fn) const {
  ui::Toast t;
  t.ID = message, t.Title = message, t.Action = action, t.OnAction = std::move(fn);
  AddToast(std::move(t));
}

// Outside a build, building() gives null, so nothing is added and the ID returned is empty.
std::string Context::AddToast(ui::Toast t) const {
  detail::Engine* e = building();
  return e ? detail::addToast(*e, std::move(t)) : std::string{};
}

void Context::CloseToast(std::string_view id) const {
  // Outside a build, building() gives null, so nothing is closed.
  if (detail::Engine* e = building()) detail::closeToast(*e, id);
}

}  // namespace velk::ui
