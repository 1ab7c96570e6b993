/*
 * Turns a GTK drawing area's input and its GTK input-method context into platform surface events.
 * The constructor connects the widget's and the context's signals to static handlers in Signals,
 * which recover the Input from the user data and forward to its members. Every outgoing event
 * passes through emit, whose copy of the shared alive_ flag lets callers notice that the send
 * destroyed or closed this object. Keys flow through key, which decides whether the content, the
 * input method or a direct commit sees them. The input method answers through commit,
 * preeditChanged and the surrounding-text handlers, which either drive the content's
 * TextInputClient or emit compose and commit events.
 */
#include "velk/internal/gtk/input.h"

#include <algorithm>
#include <cmath>

#include <gtk/gtk.h>

#include "base/strings.h"
#include "velk/internal/gtk/keys.h"
#include "velk/internal/platform/helpers.h"

namespace velk::gtk {

namespace {

// How far around the selection the input method may read, in UTF-16 units.
constexpr std::int64_t kSurrounding = 256;

// Casts any handler to GCallback so one helper serves every signal signature; no destroy notifier
// is given, so disconnecting frees nothing and `data` stays owned by the caller.
template <class F>
void connect(gpointer instance, const char* signal, F* f, gpointer data) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(f), data, nullptr, GConnectFlags(0));
}

// UTF-16 units of the first `chars` characters of `text`.
std::int64_t unitsOf(std::string_view text, std::int64_t chars) {
  std::int64_t units = 0;
  std::size_t i = 0;
  // Code points at or above 0x10000 take a surrogate pair in UTF-16, so they count two: "a"
  // followed by such a code point and then "b", with chars 2, gives 3 units. Asking past the end
  // yields the units of the whole text.
  for (std::int64_t n = 0; n < chars && i < text.size(); ++n) {
    base::RuneAt r = base::DecodeRune(text.substr(i));
    units += r.rune >= 0x10000 ? 2 : 1;
    i += r.width;
  }
  return units;
}

// The byte offset of character `chars` of `text` (its length past the end).
std::size_t byteOfChar(std::string_view text, std::int64_t chars) {
  std::size_t i = 0;
  // Advances by each rune's encoded width: since "é" takes two bytes in UTF-8, byteOfChar("héllo",
  // 2) is 3.
  for (std::int64_t n = 0; n < chars && i < text.size(); ++n) i += base::DecodeRune(text.substr(i)).width;
  return i;
}

std::int64_t charsOf(std::string_view text) { return static_cast<std::int64_t>(base::RuneCount(text)); }

// A typed key's text without control characters and macOS's function-key
// range.
std::string typedChars(std::string_view text) {
  std::string out;
  std::size_t i = 0;
  while (i < text.size()) {
    base::RuneAt r = base::DecodeRune(text.substr(i));
    // Keeps runes from space upward and drops DEL and the U+F700 to U+F8FF block, so a carriage
    // return (0x0D) yields an empty string and no commit follows.
    if (r.rune >= 0x20 && r.rune != 0x7F && !(r.rune >= 0xF700 && r.rune <= 0xF8FF)) {
      out.append(text.substr(i, r.width));
    }
    i += r.width;
  }
  return out;
}

}  // namespace

// Static trampolines for the GTK signals; each recovers the Input from the user data given at
// connect time, and most do nothing once closed_ is set.
struct Input::Signals {
  static Input* of(gpointer data) { return static_cast<Input*>(data); }

  static gboolean press(GtkWidget* widget, GdkEventButton* e, gpointer data) {
    Input* self = of(data);
    // GDK's own double and triple presses: clicks are counted here.
    if (e->type != GDK_BUTTON_PRESS || self->closed_) return TRUE;
    gtk_widget_grab_focus(widget);
    platform::Modifiers mods = modifiersOf(e->state);
    // When sideKey maps the button to a key, the press becomes a key down and stops here, so it
    // neither starts a click run nor reaches the window.
    if (platform::Key k = sideKey(e->button)) {
      platform::SurfaceEvent ev;
      ev.Kind = platform::kEventKeyDown;
      ev.Key = k;
      ev.Mods = mods;
      self->emit(ev);
      return TRUE;
    }
    // Fallbacks in case the settings do not fill these in: 400 ms and 5 pixels.
    gint time_ms = 400, distance = 5;
    g_object_get(gtk_widget_get_settings(widget), "gtk-double-click-time", &time_ms, "gtk-double-click-distance",
                 &distance, nullptr);
    // A press extends the run only for the same button within the double-click time and distance
    // of the previous press. With 400 ms and 5 px, a second left press 60 ms later and 2 px away
    // makes clicks_ 2, and a right press then resets it to 1.
    bool again = self->clicks_ > 0 && e->button == self->last_button_ &&
                 e->time - self->last_time_ <= static_cast<std::uint32_t>(time_ms) &&
                 std::abs(e->x - self->last_x_) <= distance && std::abs(e->y - self->last_y_) <= distance;
    self->clicks_ = again ? self->clicks_ + 1 : 1;
    self->last_button_ = e->button;
    self->last_time_ = e->time;
    self->last_x_ = e->x, self->last_y_ = e->y;
    self->pointer(platform::kEventPointerDown, e->x, e->y, buttonOf(e->button), self->clicks_, e->state);
    // On to the window, which keeps the press for a window drag.
    return FALSE;
  }

  static gboolean release(GtkWidget*, GdkEventButton* e, gpointer data) {
    Input* self = of(data);
    if (self->closed_) return TRUE;
    if (platform::Key k = sideKey(e->button)) {
      platform::SurfaceEvent ev;
      ev.Kind = platform::kEventKeyUp;
      ev.Key = k;
      ev.Mods = modifiersOf(e->state);
      self->emit(ev);
      return TRUE;
    }
    // A release reports the current run's count only when it matches the last pressed button;
    // otherwise it counts as a single click.
    std::int64_t clicks = e->button == self->last_button_ ? self->clicks_ : 1;
    self->pointer(platform::kEventPointerUp, e->x, e->y, buttonOf(e->button), clicks, e->state);
    return TRUE;
  }

  static gboolean motion(GtkWidget*, GdkEventMotion* e, gpointer data) {
    Input* self = of(data);
    if (self->closed_) return TRUE;
    self->inside_ = true;
    // Left wins over right, and right over middle and the other button masks. With no button held
    // the value stays 0, the same as left.
    std::int64_t button = 0;
    if (e->state & GDK_BUTTON1_MASK) {
      button = 0;
    } else if (e->state & GDK_BUTTON3_MASK) {
      button = 1;
    } else if (e->state & (GDK_BUTTON2_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK)) {
      button = 2;
    }
    self->pointer(platform::kEventPointerMove, e->x, e->y, button, 0, e->state);
    return TRUE;
  }

  static gboolean enter(GtkWidget*, GdkEventCrossing*, gpointer data) {
    Input* self = of(data);
    // Reapplies the cursor on entry; returning FALSE leaves the crossing to other handlers.
    self->inside_ = true;
    self->applyCursor();
    return FALSE;
  }

  static gboolean leave(GtkWidget* widget, GdkEventCrossing* e, gpointer data) {
    Input* self = of(data);
    // A crossing into a child window (GDK_NOTIFY_INFERIOR) is not a leave, and neither is a second
    // leave after inside_ was already cleared.
    if (self->closed_ || !self->inside_ || e->detail == GDK_NOTIFY_INFERIOR) return FALSE;
    // Still over the area: the pointer went onto something drawn over it
    // (the window buttons of a hidden title bar).
    if (e->x >= 0 && e->y >= 0 && e->x < gtk_widget_get_allocated_width(widget) &&
        e->y < gtk_widget_get_allocated_height(widget) && e->mode == GDK_CROSSING_NORMAL) {
      return FALSE;
    }
    // The pointer really left: windowLeft clears inside_ and sends a single pointer-leave event.
    self->windowLeft();
    return FALSE;
  }

  static gboolean scroll(GtkWidget*, GdkEventScroll* e, gpointer data) {
    Input* self = of(data);
    if (self->closed_) return TRUE;
    double dx = 0, dy = 0;
    // Discrete wheel steps become unit deltas, and smooth events bring their own. Both are scaled
    // by 40 below, so one notch down gives DY 40 and one up gives -40.
    switch (e->direction) {
      case GDK_SCROLL_UP: dy = -1; break;
      case GDK_SCROLL_DOWN: dy = 1; break;
      case GDK_SCROLL_LEFT: dx = -1; break;
      case GDK_SCROLL_RIGHT: dx = 1; break;
      case GDK_SCROLL_SMOOTH: gdk_event_get_scroll_deltas(reinterpret_cast<GdkEvent*>(e), &dx, &dy); break;
    }
    GdkDevice* source = gdk_event_get_source_device(reinterpret_cast<GdkEvent*>(e));
    platform::SurfaceEvent ev;
    ev.Kind = platform::kEventScroll;
    ev.X = e->x;
    ev.Y = e->y;
    // GTK's sign: down and right are positive.
    ev.DX = dx * 40;
    ev.DY = dy * 40;
    // Only touchpad sources count as precise; a missing source device counts as not precise.
    ev.Precise = source && gdk_device_get_source(source) == GDK_SOURCE_TOUCHPAD;
    ev.Mods = modifiersOf(e->state);
    ev.PhysicalMods = pressedModifiersOf(e->state);
    self->emit(ev);
    return TRUE;
  }

  static gboolean keyEvent(GtkWidget*, GdkEventKey* e, gpointer data) {
    // Both presses and releases go to key; TRUE keeps GTK's default key handling away from the
    // area.
    of(data)->key(e);
    return TRUE;
  }

  static gboolean focusIn(GtkWidget*, GdkEvent*, gpointer data) {
    Input* self = of(data);
    if (!self->closed_) {
      gtk_im_context_focus_in(GTK_IM_CONTEXT(self->im_));
      // Sends the candidate position again so the input method's window sits at the current caret
      // after a focus change.
      self->placeCandidates();
    }
    return FALSE;
  }

  static gboolean focusOut(GtkWidget*, GdkEvent*, gpointer data) {
    Input* self = of(data);
    // Keys released elsewhere are never seen here.
    self->held_.clear();
    if (!self->closed_) gtk_im_context_focus_out(GTK_IM_CONTEXT(self->im_));
    return FALSE;
  }

  static void realize(GtkWidget* widget, gpointer data) {
    Input* self = of(data);
    // The context needs the widget's GdkWindow as its client window, which exists only after
    // realization; the constructor calls this directly when the area is already realized.
    gtk_im_context_set_client_window(GTK_IM_CONTEXT(self->im_), gtk_widget_get_window(widget));
    self->applyCursor();
  }

  static void unrealize(GtkWidget*, gpointer data) {
    gtk_im_context_set_client_window(GTK_IM_CONTEXT(of(data)->im_), nullptr);
  }

  static void commit(GtkIMContext*, const gchar* text, gpointer data) {
    Input* self = of(data);
    // Commits and preedit changes raised while setTextInput resets the context are dropped, so the
    // content hears nothing of a composition it abandoned.
    if (!self->closed_ && !self->resetting_) self->commit(base::ToValidUTF8(text ? text : ""));
  }

  static void preedit(GtkIMContext*, gpointer data) {
    Input* self = of(data);
    if (!self->closed_ && !self->resetting_) self->preeditChanged();
  }

  static gboolean retrieve(GtkIMContext*, gpointer data) {
    Input* self = of(data);
    // FALSE tells GTK that no surrounding text is available, either because the input closed or
    // because retrieveSurrounding declined.
    return !self->closed_ && self->retrieveSurrounding();
  }

  static gboolean deleteSurrounding(GtkIMContext*, gint offset, gint chars, gpointer data) {
    Input* self = of(data);
    return !self->closed_ && self->deleteSurrounding(offset, chars);
  }
};

Input::Input(void* area, std::function<bool(const platform::SurfaceEvent&)> send)
    : area_(area), im_(gtk_im_multicontext_new()), send_(std::move(send)) {
  auto* w = static_cast<GtkWidget*>(area_);
  // Without these masks the area would not be sent the pointer, key, scroll, crossing and focus
  // events the handlers below rely on.
  gtk_widget_add_events(w, GDK_POINTER_MOTION_MASK | GDK_BUTTON_PRESS_MASK | GDK_BUTTON_RELEASE_MASK |
                               GDK_SCROLL_MASK | GDK_SMOOTH_SCROLL_MASK | GDK_ENTER_NOTIFY_MASK |
                               GDK_LEAVE_NOTIFY_MASK | GDK_KEY_PRESS_MASK | GDK_KEY_RELEASE_MASK |
                               GDK_FOCUS_CHANGE_MASK);
  connect(w, "button-press-event", &Signals::press, this);
  connect(w, "button-release-event", &Signals::release, this);
  connect(w, "motion-notify-event", &Signals::motion, this);
  connect(w, "enter-notify-event", &Signals::enter, this);
  connect(w, "leave-notify-event", &Signals::leave, this);
  connect(w, "scroll-event", &Signals::scroll, this);
  connect(w, "key-press-event", &Signals::keyEvent, this);
  connect(w, "key-release-event", &Signals::keyEvent, this);
  connect(w, "focus-in-event", &Signals::focusIn, this);
  connect(w, "focus-out-event", &Signals::focusOut, this);
  connect(w, "realize", &Signals::realize, this);
  connect(w, "unrealize", &Signals::unrealize, this);
  connect(im_, "commit", &Signals::commit, this);
  connect(im_, "preedit-changed", &Signals::preedit, this);
  connect(im_, "retrieve-surrounding", &Signals::retrieve, this);
  connect(im_, "delete-surrounding", &Signals::deleteSurrounding, this);
  if (gtk_widget_get_realized(w)) Signals::realize(w, this);
}

Input::~Input() {
  *alive_ = false;
  close();
  g_object_unref(im_);
}

// Idempotent. The first call disconnects every handler bound to this from both the context and the
// area, and detaches the client window; clearing area_ makes applyCursor a no-op from then on.
void Input::close() {
  if (closed_) return;
  closed_ = true;
  g_signal_handlers_disconnect_by_data(im_, this);
  gtk_im_context_set_client_window(GTK_IM_CONTEXT(im_), nullptr);
  if (area_) g_signal_handlers_disconnect_by_data(area_, this);
  area_ = nullptr;
}

// The send callback may destroy this Input, so a local copy of alive_ keeps the flag readable and
// no member is touched afterwards. taken_ records the handler's answer for the chord check in key.
// The result is false when the send closed or destroyed the input, which tells callers to stop.
bool Input::emit(const platform::SurfaceEvent& event) {
  if (closed_) return false;
  std::shared_ptr<bool> alive = alive_;
  const bool taken = send_(event);
  if (!*alive) return false;
  taken_ = taken;
  return !closed_;
}

void Input::pointer(platform::SurfaceEventKind kind, double x, double y, std::int64_t button, std::int64_t clicks,
                    unsigned state) {
  platform::SurfaceEvent ev;
  ev.Kind = kind;
  ev.X = x;
  ev.Y = y;
  ev.Button = button;
  ev.Clicks = clicks;
  ev.Mods = modifiersOf(state);
  ev.PhysicalMods = pressedModifiersOf(state);
  emit(ev);
}

void Input::windowLeft() {
  if (closed_ || !inside_) return;
  inside_ = false;
  platform::SurfaceEvent ev;
  ev.Kind = platform::kEventPointerLeave;
  emit(ev);
}

// With a client, the client's marked range decides; without one, marked_ holds the preedit that
// was shown through compose events.
bool Input::composing() const {
  if (input_.Client) return input_.Client->MarkedRange().has_value();
  return !marked_.empty();
}

void Input::key(void* event) {
  auto* e = static_cast<GdkEventKey*>(event);
  if (closed_) return;
  bool press = e->type == GDK_KEY_PRESS;
  platform::Modifiers mods = modifiersOf(e->state);
  // Modifier keys send only a modifiers event. GDK's state is the state before the key, so the
  // key's own bit is added on press and removed on release: pressing Shift with state 0 reports
  // kModShift.
  if (e->is_modifier) {
    // The state after the change.
    platform::Modifiers bit = modifiersOf(modifierMaskOf(e->keyval));
    mods = press ? static_cast<platform::Modifiers>(mods | bit) : static_cast<platform::Modifiers>(mods & ~bit);
    platform::Modifiers pressed = pressedModifiersOf(e->state);
    const platform::Modifiers key_bit = pressedModifiersOf(modifierMaskOf(e->keyval));
    pressed = press ? static_cast<platform::Modifiers>(pressed | key_bit)
                    : static_cast<platform::Modifiers>(pressed & ~key_bit);
    platform::SurfaceEvent ev;
    ev.Kind = platform::kEventModifiers;
    ev.Mods = mods;
    ev.PhysicalMods = pressed;
    emit(ev);
    return;
  }
  platform::SurfaceEvent ev;
  ev.Kind = press ? platform::kEventKeyDown : platform::kEventKeyUp;
  ev.Key = keyForKeyval(e->keyval);
  ev.PhysicalKey = physicalKey(e->hardware_keycode);
  ev.Mods = mods;
  ev.PhysicalMods = pressedModifiersOf(e->state);
  // Text reaches the content only while the input is active and neither kModCtrl nor kModSuper is
  // set in the shortcut-mapped modifiers; to_im also needs the input method to be allowed.
  bool text_input = input_.Active && (mods & (platform::kModCtrl | platform::kModSuper)) == 0;
  bool to_im = text_input && !input_.NoInputMethod;
  // The window left this chord to the content (WindowImpl::menuKey).
  const bool own_chord = press && readsKeys() && controlChord(e->state);
  // A release drops the key from held_ and is sent first. The input method sees the release only
  // if the send left the input open.
  if (!press) {
    held_.erase(e->hardware_keycode);
    if (emit(ev) && to_im) filter(e);
    return;
  }
  // insert fails when the keycode is already held, which marks the press as a repeat; a release or
  // a focus-out clears the entry.
  ev.Repeat = !held_.insert(e->hardware_keycode).second;
  if (to_im) {
    // While composing, the input method gets the key first, and the content sees it only if the
    // method did not take it. Otherwise the content sees it first, and the method gets it only if
    // the send left the input open.
    if (composing()) {
      // A key the input method takes while composing reaches only it.
      std::shared_ptr<bool> alive = alive_;
      filter(e);
      if (*alive && !closed_ && !filter_took_) emit(ev);
    } else if (emit(ev)) {
      filter(e);
    }
    return;
  }
  const bool sent = emit(ev);
  // A chord that this content reads itself but did not act on goes to declined_ for the window's
  // menus, and no text is committed for it.
  if (sent && own_chord && !taken_ && declined_) {
    // A copy: a menu item's action may close the window, and this input.
    const std::function<void(const void*)> fn = declined_;
    fn(e);
    return;
  }
  if (!sent || !text_input) return;
  // No input method: the typed character is committed as it is.
  gunichar c = gdk_keyval_to_unicode(e->keyval);
  std::string text;
  if (c != 0) base::AppendRune(text, static_cast<char32_t>(c));
  text = typedChars(text);
  if (!text.empty()) commit(text);
}

void Input::filter(void* event) {
  // The context stays while the input method answers, whatever the content
  // does meanwhile.
  GtkIMContext* im = GTK_IM_CONTEXT(im_);
  g_object_ref(im);
  std::shared_ptr<bool> alive = alive_;
  // filtering_ marks the span in which preeditChanged defers an emptied composition. If no commit
  // cancels it by the time filtering ends, unmark runs here.
  filtering_ = true;
  unmark_pending_ = false;
  filter_took_ = gtk_im_context_filter_keypress(im, static_cast<GdkEventKey*>(event)) != FALSE;
  // Skipped when this Input was destroyed during filtering; the extra reference still keeps `im`
  // valid for the unref below.
  if (*alive) {
    filtering_ = false;
    if (unmark_pending_ && !closed_) {
      unmark_pending_ = false;
      unmark();
    }
  }
  g_object_unref(im);
}

// Ends a composition. A client is given empty marked text; otherwise marked_ is cleared and an
// empty compose event is sent.
void Input::unmark() {
  if (input_.Client) {
    input_.Client->SetMarkedText(std::nullopt, "", {0, 0});
    return;
  }
  marked_.clear();
  platform::SurfaceEvent ev;
  ev.Kind = platform::kEventCompose;
  emit(ev);
}

void Input::commit(const std::string& text) {
  // A commit replaces the composition itself, so any deferred unmark is cancelled.
  unmark_pending_ = false;
  if (input_.Client) {
    input_.Client->ReplaceText(std::nullopt, text);
    return;
  }
  // Without a client, an open composition is first ended with an empty compose event; if that send
  // closed the input, the text is not sent.
  if (!marked_.empty()) {
    marked_.clear();
    platform::SurfaceEvent ended;
    ended.Kind = platform::kEventCompose;
    if (!emit(ended)) return;
  }
  if (text.empty()) return;
  platform::SurfaceEvent ev;
  ev.Kind = platform::kEventCommit;
  ev.Text = text;
  emit(ev);
}

void Input::preeditChanged() {
  gchar* raw = nullptr;
  gint cursor = 0;
  gtk_im_context_get_preedit_string(GTK_IM_CONTEXT(im_), &raw, nullptr, &cursor);
  std::string text = base::ToValidUTF8(raw ? raw : "");
  g_free(raw);
  // An empty composition that was never open (GTK clears it again after a
  // commit) is no change.
  if (text.empty() && !composing()) return;
  if (text.empty()) {
    if (filtering_) {
      unmark_pending_ = true;
    } else {
      unmark();
    }
    return;
  }
  unmark_pending_ = false;
  // GTK gives the cursor in characters. It is clamped to the preedit's length and, for a client,
  // converted to UTF-16 units: preedit "´" with cursor 1 gives caret 1, and a client is sent
  // selection 1-1.
  std::int64_t caret = std::clamp<std::int64_t>(cursor, 0, charsOf(text));
  if (input_.Client) {
    std::int64_t u = unitsOf(text, caret);
    input_.Client->SetMarkedText(std::nullopt, text, {u, u});
    return;
  }
  marked_ = text;
  platform::SurfaceEvent ev;
  ev.Kind = platform::kEventCompose;
  ev.Text = text;
  ev.Caret = caret;
  emit(ev);
}

// Gives the input method the text around the selection together with the caret's byte offset. With
// a client, the window reaches kSurrounding units beyond each end of the selection, so a selection
// starting at 300 is asked for from 44. The caret's UTF-16 offset from the returned range's actual
// start becomes a byte offset. Without a client, the whole of input_.Text is passed, and
// input_.End is taken as a character index.
bool Input::retrieveSurrounding() {
  if (!input_.Active) return false;
  std::string text;
  std::size_t cursor = 0;
  if (input_.Client) {
    platform::TextSelection sel = input_.Client->Selection();
    std::int64_t from = std::max<std::int64_t>(0, sel.Range.Start - kSurrounding);
    platform::RangeText rt = input_.Client->TextForRange({from, sel.Range.End + kSurrounding});
    text = base::ToValidUTF8(rt.Text);
    cursor = static_cast<std::size_t>(platform::UTF16ByteOffset(text, sel.Caret() - rt.Actual.Start));
  } else {
    text = input_.Text;
    std::int64_t n = charsOf(text);
    cursor = byteOfChar(text, std::clamp<std::int64_t>(input_.End, 0, n));
  }
  gtk_im_context_set_surrounding(GTK_IM_CONTEXT(im_), text.c_str(), static_cast<gint>(text.size()),
                                 static_cast<gint>(cursor));
  return true;
}

// offset and chars count characters from the caret, so both paths turn the caret into a character
// index and clamp the span to the text. With the caret at 5, offset -2 and chars 2 delete
// characters 3 to 5. A client gets a ReplaceText over the matching UTF-16 range; otherwise a
// replacing commit event carries the character span. A negative count is refused.
bool Input::deleteSurrounding(int offset, int chars) {
  if (!input_.Active || chars < 0) return false;
  if (input_.Client) {
    platform::TextSelection sel = input_.Client->Selection();
    std::int64_t from = std::max<std::int64_t>(0, sel.Range.Start - kSurrounding);
    platform::RangeText rt = input_.Client->TextForRange({from, sel.Range.End + kSurrounding});
    std::string text = base::ToValidUTF8(rt.Text);
    std::int64_t n = charsOf(text);
    auto cursor_byte = static_cast<std::size_t>(platform::UTF16ByteOffset(text, sel.Caret() - rt.Actual.Start));
    std::int64_t cursor = charsOf(std::string_view(text).substr(0, cursor_byte));
    std::int64_t start = std::clamp<std::int64_t>(cursor + offset, 0, n);
    std::int64_t end = std::clamp<std::int64_t>(start + chars, start, n);
    input_.Client->ReplaceText(
        platform::TextRange{rt.Actual.Start + unitsOf(text, start), rt.Actual.Start + unitsOf(text, end)}, "");
    return true;
  }
  std::int64_t n = charsOf(input_.Text);
  std::int64_t cursor = std::clamp<std::int64_t>(input_.End, 0, n);
  platform::SurfaceEvent ev;
  ev.Kind = platform::kEventCommit;
  ev.Replace = true;
  ev.From = std::clamp<std::int64_t>(cursor + offset, 0, n);
  ev.To = std::clamp<std::int64_t>(ev.From + chars, ev.From, n);
  emit(ev);
  return true;
}

void Input::setTextInput(const platform::TextInputState& state) {
  if (closed_) return;
  // `old` refers to input_ itself, so every comparison with it must happen before the assignment
  // below.
  const platform::TextInputState& old = input_;
  bool reset = false;
  // The composition is reset when an active input changes client, when the input method is
  // switched off, or when the input goes inactive mid-composition.
  if (old.Client != state.Client && old.Active) reset = true;
  if (old.Active && state.Active && state.NoInputMethod && !old.NoInputMethod) reset = true;
  if (old.Active && !state.Active && composing()) reset = true;
  bool caret_changed = old.Active != state.Active || old.Caret.X != state.Caret.X || old.Caret.Y != state.Caret.Y ||
                       old.Caret.W != state.Caret.W || old.Caret.H != state.Caret.H;
  input_ = state;
  if (reset) {
    // The content dropped the composition: it hears nothing of it.
    marked_.clear();
    // resetting_ silences the commit and preedit signals that gtk_im_context_reset may raise.
    resetting_ = true;
    gtk_im_context_reset(GTK_IM_CONTEXT(im_));
    resetting_ = false;
  }
  // With a client the bounds are read again every time, because its selection can move without the
  // caret rectangle changing.
  if (input_.Active && (caret_changed || input_.Client)) placeCandidates();
}

// The client's bounds for the selection take precedence over input_.Caret when Ok. The rectangle
// is rounded and made at least one pixel wide, so bounds {30,40,0,18} become {30,40,1,18};
// candidate_ keeps a copy for candidateAt.
void Input::placeCandidates() {
  if (closed_ || !input_.Active) return;
  platform::RectF r = input_.Caret;
  if (input_.Client) {
    platform::RangeBounds b = input_.Client->BoundsForRange(input_.Client->Selection().Range);
    if (b.Ok) r = b.Bounds;
  }
  GdkRectangle at{static_cast<int>(std::lround(r.X)), static_cast<int>(std::lround(r.Y)),
                  std::max(1, static_cast<int>(std::lround(r.W))), static_cast<int>(std::lround(r.H))};
  candidate_ = {at.x, at.y, at.width, at.height};
  gtk_im_context_set_cursor_location(GTK_IM_CONTEXT(im_), &at);
}

void Input::setCursor(platform::Cursor cursor) {
  cursor_ = cursor;
  applyCursor();
}

// There is no GdkWindow before realization, and realize calls this again then. When the theme
// lacks the name, the cursor falls back to "default", and cursor_name_ records the name actually
// set.
void Input::applyCursor() {
  if (closed_ || !area_) return;
  GdkWindow* g = gtk_widget_get_window(static_cast<GtkWidget*>(area_));
  if (!g) return;
  GdkDisplay* display = gdk_window_get_display(g);
  const char* name = cursorName(cursor_);
  GdkCursor* c = gdk_cursor_new_from_name(display, name);
  if (!c) {
    // The theme lacks it.
    name = "default";
    c = gdk_cursor_new_from_name(display, name);
  }
  cursor_name_ = name;
  gdk_window_set_cursor(g, c);
  if (c) g_object_unref(c);
}

}  // namespace velk::gtk
