#include "velk/internal/gtk/dragdrop.h"

#include <algorithm>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <gtk/gtk.h>

#include "velk/transfer/transfer.h"

namespace velk::gtk {

namespace {

using transfer::Format;

constexpr std::string_view kTextAliases[] = {"UTF8_STRING", "TEXT", "STRING", "text/plain;charset=utf-8",
                                             "COMPOUND_TEXT"};

std::string atomName(GdkAtom atom) {
  gchar* name = gdk_atom_name(atom);
  std::string out = name ? name : "";
  g_free(name);
  return out;
}

// The format a target stands for; none for X's own targets and for names
// that are no format (another program names them: they may hold anything).
std::optional<Format> formatOf(const std::string& target) {
  if (target == transfer::kFormatText ||
      std::find(std::begin(kTextAliases), std::end(kTextAliases), target) != std::end(kTextAliases)) {
    return Format(transfer::kFormatText);
  }
  if (target.find('/') == std::string::npos || !transfer::ValidFormat(target)) return std::nullopt;
  return target;
}

transfer::Operation operationsOf(GdkDragAction actions) {
  transfer::Operation ops = 0;
  if (actions & GDK_ACTION_COPY) ops |= transfer::kCopy;
  if (actions & GDK_ACTION_MOVE) ops |= transfer::kMove;
  return ops;
}

GdkDragAction actionOf(transfer::Operation op) {
  if (op & transfer::kCopy) return GDK_ACTION_COPY;
  if (op & transfer::kMove) return GDK_ACTION_MOVE;
  return GdkDragAction(0);
}

// The session token of the drag this process runs, empty when none: a drag
// over one of our surfaces whose source is in this process is that drag.
std::string& outgoingSession() {
  static std::string session;
  return session;
}

template <class F>
void connect(gpointer instance, const char* signal, F* f, gpointer data) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(f), data, nullptr, GConnectFlags(0));
}

}  // namespace

struct DropTarget::State {
  GtkWidget* area = nullptr;
  std::function<bool(const platform::SurfaceEvent&)> send;
  bool closed = false;
  // The targets a drag must offer one of to reach the content.
  std::vector<std::string> accepted;
  // The drag over the area reached the content: its leave is told.
  bool entered = false;
  // What the drag over the area offers, by format: the target to ask for.
  std::vector<std::pair<Format, std::string>> targets;
  // A leave that waits: GTK leaves the area before every drop.
  guint leave_source = 0;
  // The drop being read.
  GdkDragContext* dropping = nullptr;
  guint time = 0;
  double x = 0, y = 0;
  std::shared_ptr<const transfer::Offer> offer;
  bool has_files = false;
  std::map<std::string, std::optional<transfer::Bytes>> got;  // by target
  std::size_t pending = 0;                                     // targets not yet answered

  // The drag event for `ctx`, remembering which target serves each format.
  platform::DataDragEvent event(GdkDragContext* ctx) {
    targets.clear();
    has_files = false;
    bool marked = false;
    auto o = std::make_shared<transfer::Offer>();
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
      const std::string name = atomName(GDK_POINTER_TO_ATOM(l->data));
      std::optional<Format> f = formatOf(name);
      if (f && *f == transfer::kFormatDragSession) marked = true;
      if (!f || *f == transfer::kFormatDragSession) continue;
      auto add = [&](const Format& format) {
        if (std::ranges::find(o->Formats, format) != o->Formats.end()) return;
        o->Formats.push_back(format);
        targets.emplace_back(format, name);
      };
      add(*f);
      if (*f == transfer::kFormatURIList || *f == transfer::kFormatFileList) {
        has_files = true;
        // A URI list of files is a file list: each reads from the other.
        add(Format(transfer::kFormatFileList));
        add(Format(transfer::kFormatURIList));
      }
    }
    o->Operations = operationsOf(gdk_drag_context_get_actions(ctx));
    o->Suggested = operationsOf(gdk_drag_context_get_suggested_action(ctx));
    offer = o;
    platform::DataDragEvent e;
    e.Offer = o;
    e.HasFiles = has_files;
    if (marked && gtk_drag_get_source_widget(ctx) != nullptr) e.Session = outgoingSession();
    return e;
  }

  // The targets that stand for the content's formats: text under every name
  // X programs give it, files (and URI lists) as the URI list they travel as;
  // the drag-session marker lets every drag of this process's own through.
  void setFormats(const std::vector<Format>& formats) {
    accepted.clear();
    auto add = [&](std::string_view target) {
      if (std::ranges::find(accepted, target) == accepted.end()) accepted.emplace_back(target);
    };
    for (const Format& f : formats) {
      if (!transfer::ValidFormat(f)) continue;
      add(f);
      if (f == transfer::kFormatText) {
        for (std::string_view alias : kTextAliases) add(alias);
      } else if (f == transfer::kFormatFileList || f == transfer::kFormatURIList) {
        add(transfer::kFormatURIList);
      }
    }
  }

  // Whether the drag offers a target the content takes.
  bool takes(GdkDragContext* ctx) const {
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
      if (std::ranges::find(accepted, atomName(GDK_POINTER_TO_ATOM(l->data))) != accepted.end()) return true;
    }
    return false;
  }

  std::string targetOf(const Format& f) const {
    for (const auto& [format, target] : targets) {
      if (format == f) return target;
    }
    return {};
  }

  void cancelLeave() {
    if (leave_source != 0) g_source_remove(leave_source);
    leave_source = 0;
  }

  static gboolean motion(GtkWidget*, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* s = static_cast<State*>(data);
    if (s->closed) return FALSE;
    s->cancelLeave();
    if (!s->takes(ctx)) {
      // The formats changed under a drag the content had: it leaves.
      if (std::exchange(s->entered, false)) (void)leaveNow(s);
      gdk_drag_status(ctx, GdkDragAction(0), time);
      return TRUE;
    }
    s->entered = true;
    platform::DataDragEvent drag = s->event(ctx);
    platform::SurfaceEvent e;
    e.Kind = platform::kEventDataDragOver;
    e.X = x, e.Y = y;
    e.Drag = &drag;
    const bool taken = s->send(e);
    gdk_drag_status(ctx, taken ? actionOf(drag.Operation) : GdkDragAction(0), time);
    return TRUE;
  }

  static gboolean leaveNow(gpointer data) {
    auto* s = static_cast<State*>(data);
    s->leave_source = 0;
    if (s->closed) return G_SOURCE_REMOVE;
    s->entered = false;
    platform::DataDragEvent drag;
    drag.Offer = s->offer;
    drag.HasFiles = s->has_files;
    platform::SurfaceEvent e;
    e.Kind = platform::kEventDataDragLeave;
    e.Drag = &drag;
    (void)s->send(e);
    return G_SOURCE_REMOVE;
  }

  static void leave(GtkWidget*, GdkDragContext*, guint, gpointer data) {
    auto* s = static_cast<State*>(data);
    if (s->closed || s->leave_source != 0 || !s->entered) return;
    s->leave_source = g_idle_add(&State::leaveNow, s);
  }

  // A drop: every offered format is read first (GTK reads only
  // asynchronously), so that the one drop event the content and the window
  // answer carries the data and the files.
  static gboolean drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* s = static_cast<State*>(data);
    if (s->closed) return FALSE;
    s->cancelLeave();
    if (s->dropping) gtk_drag_finish(s->dropping, FALSE, FALSE, s->time);  // a drop still being read is refused
    s->dropping = nullptr;
    if (!s->takes(ctx)) {
      if (std::exchange(s->entered, false)) (void)leaveNow(s);
      gtk_drag_finish(ctx, FALSE, FALSE, time);
      return TRUE;
    }
    s->entered = false;
    s->dropping = ctx;
    s->time = time;
    s->x = x, s->y = y;
    (void)s->event(ctx);
    s->got.clear();
    for (const auto& [format, target] : s->targets) {
      if (!s->got.contains(target)) s->got[target] = std::nullopt;
    }
    s->pending = s->got.size();
    if (s->pending == 0) {
      s->deliver();
      return TRUE;
    }
    // A source in this process may answer inside the call, the last answer
    // delivering the drop: ask from a list of our own.
    std::vector<std::string> asked;
    for (const auto& [target, bytes] : s->got) asked.push_back(target);
    for (const std::string& target : asked) {
      if (s->dropping != ctx) break;
      gtk_drag_get_data(w, ctx, gdk_atom_intern(target.c_str(), FALSE), time);
    }
    return TRUE;
  }

  static void received(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sd, guint, guint,
                       gpointer data) {
    auto* s = static_cast<State*>(data);
    if (s->closed || ctx != s->dropping || s->pending == 0) return;
    auto it = s->got.find(atomName(gtk_selection_data_get_target(sd)));
    if (it == s->got.end()) return;
    if (const gint length = gtk_selection_data_get_length(sd); length >= 0) {
      const guchar* bytes = gtk_selection_data_get_data(sd);
      it->second = transfer::Bytes(bytes, bytes + length);
    }
    if (--s->pending == 0) s->deliver();
  }

  // Everything read: the drop event with its data; the source hears the
  // content's answer and operation.
  void deliver() {
    GdkDragContext* ctx = std::exchange(dropping, nullptr);
    std::vector<transfer::Representation> reps;
    for (const auto& [format, target] : targets) {
      auto it = got.find(target);
      if (it != got.end() && it->second) reps.push_back(transfer::MakeBytes(format, *it->second));
    }
    got.clear();
    platform::DataDragEvent drag = event(ctx);
    if (!reps.empty()) {
      drag.Data = std::make_shared<const transfer::Data>(transfer::New({transfer::NewItem(std::move(reps))}));
    }
    platform::SurfaceEvent e;
    e.Kind = platform::kEventDataDrop;
    e.X = x, e.Y = y;
    e.Drag = &drag;
    if (has_files && drag.Data) {
      if (base::Result<std::vector<std::string>> files = drag.Data->Files()) e.Files = std::move(*files);
    }
    const bool taken = send(e);
    const transfer::Operation op = taken ? drag.Operation : transfer::Operation{0};
    gtk_drag_finish(ctx, op != 0, op == transfer::kMove, time);
  }
};

DropTarget::DropTarget(void* area, std::function<bool(const platform::SurfaceEvent&)> send)
    : s_(std::make_unique<State>()) {
  s_->area = static_cast<GtkWidget*>(area);
  s_->send = std::move(send);
  s_->setFormats({Format(transfer::kFormatFileList)});
  // No defaults: every drag reaches the signals, which check what it offers.
  gtk_drag_dest_set(s_->area, GtkDestDefaults(0), nullptr, 0, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  connect(s_->area, "drag-motion", &State::motion, s_.get());
  connect(s_->area, "drag-leave", &State::leave, s_.get());
  connect(s_->area, "drag-drop", &State::drop, s_.get());
  connect(s_->area, "drag-data-received", &State::received, s_.get());
}

DropTarget::~DropTarget() { close(); }

void DropTarget::setFormats(const std::vector<transfer::Format>& formats) { s_->setFormats(formats); }

void DropTarget::close() {
  if (s_->closed) return;
  s_->closed = true;
  s_->cancelLeave();
  if (s_->dropping) gtk_drag_finish(std::exchange(s_->dropping, nullptr), FALSE, FALSE, s_->time);
  if (s_->area) g_signal_handlers_disconnect_by_data(s_->area, s_.get());
  s_->area = nullptr;
}

// ---- The source ------------------------------------------------------------------------

struct DragSource::State {
  GtkWidget* area = nullptr;
  bool closed = false;
  GdkEvent* press = nullptr;  // the left press in progress
  // The running drag.
  GdkDragContext* ctx = nullptr;
  platform::DragRequest request;
  std::vector<Format> formats;  // by target info; the marker's info is formats.size()
  base::Error err;              // the first failed read
  bool failed = false, escaped = false;

  void forgetPress() {
    if (press) gdk_event_free(std::exchange(press, nullptr));
  }

  static gboolean pressed(GtkWidget*, GdkEventButton* e, gpointer data) {
    auto* s = static_cast<State*>(data);
    if (e->button == 1 && e->type == GDK_BUTTON_PRESS) {
      s->forgetPress();
      s->press = gdk_event_copy(reinterpret_cast<GdkEvent*>(e));
    }
    return FALSE;
  }
  static gboolean released(GtkWidget*, GdkEventButton* e, gpointer data) {
    if (e->button == 1) static_cast<State*>(data)->forgetPress();
    return FALSE;
  }

  static void dataGet(GtkWidget*, GdkDragContext* ctx, GtkSelectionData* sd, guint info, guint, gpointer data) {
    auto* s = static_cast<State*>(data);
    if (ctx != s->ctx || !s->request.Data) return;
    if (info == s->formats.size()) {
      const std::string& token = s->request.Session;
      gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8, reinterpret_cast<const guchar*>(token.data()),
                             static_cast<gint>(token.size()));
      return;
    }
    if (info > s->formats.size()) return;
    base::Result<transfer::Bytes> bytes = s->request.Data->Read(s->formats[info]);
    if (!bytes) {
      if (!s->err) s->err = bytes.error();
      return;  // the receiver gets nothing for this target
    }
    gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8, bytes->data(), static_cast<gint>(bytes->size()));
  }

  static gboolean dragFailed(GtkWidget*, GdkDragContext* ctx, GtkDragResult result, gpointer data) {
    auto* s = static_cast<State*>(data);
    if (ctx != s->ctx) return FALSE;
    s->failed = true;
    if (result == GTK_DRAG_RESULT_USER_CANCELLED) s->escaped = true;
    return FALSE;
  }

  static void dragEnd(GtkWidget*, GdkDragContext* ctx, gpointer data) {
    auto* s = static_cast<State*>(data);
    if (ctx == s->ctx) s->finish(s->failed ? GdkDragAction(0) : gdk_drag_context_get_selected_action(ctx));
  }

  // Reports the end once and lets go of the request.
  void finish(GdkDragAction action) {
    if (!ctx && !request.Done) return;
    GdkDragContext* c = std::exchange(ctx, nullptr);
    std::function<void(const transfer::Result&)> done = std::exchange(request.Done, nullptr);
    transfer::Result r;
    r.Err = std::exchange(err, {});
    r.Operation = r.Err ? transfer::Operation{0} : operationsOf(action);
    if (r.Operation != 0 && r.Operation != transfer::kCopy && r.Operation != transfer::kMove) r.Operation = 0;
    r.Canceled = r.Operation == 0;
    r.Escaped = r.Canceled && escaped;
    r.Point = pointer(c);
    request = {};
    formats.clear();
    outgoingSession().clear();
    if (c) g_object_unref(c);
    if (done) done(r);
  }

  // Where the pointer is on the screen.
  transfer::Point pointer(GdkDragContext* c) {
    GdkDevice* device = c ? gdk_drag_context_get_device(c) : nullptr;
    if (!device) {
      GdkSeat* seat = gdk_display_get_default_seat(gdk_display_get_default());
      device = seat ? gdk_seat_get_pointer(seat) : nullptr;
    }
    gint x = 0, y = 0;
    if (device) gdk_device_get_position(device, nullptr, &x, &y);
    return {x, y};
  }
};

DragSource::DragSource(void* area) : s_(std::make_unique<State>()) {
  s_->area = static_cast<GtkWidget*>(area);
  // Connected before the surface's input, whose press handler takes the event.
  connect(s_->area, "button-press-event", &State::pressed, s_.get());
  connect(s_->area, "button-release-event", &State::released, s_.get());
  connect(s_->area, "drag-data-get", &State::dataGet, s_.get());
  connect(s_->area, "drag-failed", &State::dragFailed, s_.get());
  connect(s_->area, "drag-end", &State::dragEnd, s_.get());
}

DragSource::~DragSource() { close(); }

void DragSource::start(platform::DragRequest request) {
  State& s = *s_;
  if (!request.Done) return;
  if (s.closed || !s.press || !request.Data) {
    transfer::Result r;
    r.Err = base::Error::New("velk: native drag needs a pointer gesture");
    request.Done(r);
    return;
  }
  if (s.ctx || s.request.Done) cancel();  // one drag per surface
  s.request = std::move(request);
  s.err = {};
  s.failed = s.escaped = false;
  s.formats.clear();
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  for (const Format& f : s.request.Data->Formats()) {
    gtk_target_list_add(list, gdk_atom_intern(f.c_str(), FALSE), 0, static_cast<guint>(s.formats.size()));
    s.formats.push_back(f);
  }
  gtk_target_list_add(list, gdk_atom_intern(std::string(transfer::kFormatDragSession).c_str(), FALSE), 0,
                      static_cast<guint>(s.formats.size()));
  const auto actions = GdkDragAction((s.request.Operations & transfer::kCopy ? GDK_ACTION_COPY : 0) |
                                     (s.request.Operations & transfer::kMove ? GDK_ACTION_MOVE : 0));
  const bool at_press = s.request.X < 0 || s.request.Y < 0;
  const int x = at_press ? -1 : static_cast<int>(s.request.X), y = at_press ? -1 : static_cast<int>(s.request.Y);
  outgoingSession() = s.request.Session;
  GdkDragContext* ctx = gtk_drag_begin_with_coordinates(s.area, list, actions, 1, s.press, x, y);
  gtk_target_list_unref(list);
  if (!ctx) {
    s.err = base::Error::New("velk: GTK failed to start drag");
    s.finish(GdkDragAction(0));
    return;
  }
  s.forgetPress();  // one drag per gesture; GTK's grab takes the release
  s.ctx = GDK_DRAG_CONTEXT(g_object_ref(ctx));
  const platform::DragRequest& r = s.request;
  if (r.Width > 0 && r.Height > 0 && r.Preview.size() >= static_cast<std::size_t>(r.Width * r.Height * 4)) {
    // Cairo's ARGB32 is premultiplied blue, green, red, alpha in memory: the preview's own layout.
    cairo_surface_t* icon =
        cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(r.Width), static_cast<int>(r.Height));
    cairo_surface_flush(icon);
    unsigned char* dst = cairo_image_surface_get_data(icon);
    const int stride = cairo_image_surface_get_stride(icon);
    for (std::int64_t row = 0; row < r.Height; ++row) {
      std::copy_n(r.Preview.data() + row * r.Width * 4, r.Width * 4, dst + row * stride);
    }
    cairo_surface_mark_dirty(icon);
    cairo_surface_set_device_offset(icon, static_cast<double>(-r.HotX), static_cast<double>(-r.HotY));
    gtk_drag_set_icon_surface(ctx, icon);
    cairo_surface_destroy(icon);
  } else {
    gtk_drag_set_icon_default(ctx);
  }
}

void DragSource::cancel() {
  State& s = *s_;
  if (!s.ctx) return;
  s.escaped = true;
  gtk_drag_cancel(s.ctx);  // drag-failed, then drag-end, which reports
  s.failed = true;
  s.finish(GdkDragAction(0));  // when GTK's end came first or never comes
}

void DragSource::close() {
  if (s_->closed) return;
  cancel();
  s_->closed = true;
  s_->forgetPress();
  if (s_->area) g_signal_handlers_disconnect_by_data(s_->area, s_.get());
  s_->area = nullptr;
}

}  // namespace velk::gtk
