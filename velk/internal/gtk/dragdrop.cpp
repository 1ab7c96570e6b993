#include "velk/internal/gtk/dragdrop.h"

#include <algorithm>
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

template <class F>
void connect(gpointer instance, const char* signal, F* f, gpointer data) {
  g_signal_connect_data(instance, signal, reinterpret_cast<GCallback>(f), data, nullptr, GConnectFlags(0));
}

}  // namespace

struct DropTarget::State {
  GtkWidget* area = nullptr;
  std::function<bool(const platform::SurfaceEvent&)> send;
  bool closed = false;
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
  std::vector<Format> wanted;            // the content's formats, in order
  std::vector<std::string> asked;        // the target asked for each
  std::vector<std::optional<transfer::Bytes>> got;
  std::size_t pending = 0;

  // The drag event for `ctx`, remembering which target serves each format.
  platform::DataDragEvent event(GdkDragContext* ctx) {
    targets.clear();
    has_files = false;
    auto o = std::make_shared<transfer::Offer>();
    for (GList* l = gdk_drag_context_list_targets(ctx); l; l = l->next) {
      const std::string name = atomName(GDK_POINTER_TO_ATOM(l->data));
      std::optional<Format> f = formatOf(name);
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
    return e;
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
    if (s->closed || s->leave_source != 0) return;
    s->leave_source = g_idle_add(&State::leaveNow, s);
  }

  static gboolean drop(GtkWidget* w, GdkDragContext* ctx, gint x, gint y, guint time, gpointer data) {
    auto* s = static_cast<State*>(data);
    if (s->closed) return FALSE;
    s->cancelLeave();
    if (s->dropping) gtk_drag_finish(s->dropping, FALSE, FALSE, s->time);  // a drop still being read is refused
    platform::DataDragEvent drag = s->event(ctx);
    platform::SurfaceEvent e;
    e.Kind = platform::kEventDataDrop;
    e.X = x, e.Y = y;
    e.Drag = &drag;
    const bool taken = s->send(e);
    s->wanted.clear(), s->asked.clear(), s->got.clear();
    for (const Format& f : drag.Formats) {
      std::string target = s->targetOf(f);
      if (target.empty() || std::ranges::find(s->wanted, f) != s->wanted.end()) continue;
      s->wanted.push_back(f);
      s->asked.push_back(std::move(target));
    }
    if (!taken || drag.Operation == 0 || s->wanted.empty()) {
      gtk_drag_finish(ctx, FALSE, FALSE, time);
      s->dropping = nullptr;
      return TRUE;
    }
    s->dropping = ctx;
    s->time = time;
    s->x = x, s->y = y;
    s->got.assign(s->wanted.size(), std::nullopt);
    // Targets asked twice (a file list read from the URI list) answer once.
    std::vector<std::string> distinct;
    for (const std::string& t : s->asked) {
      if (std::ranges::find(distinct, t) == distinct.end()) distinct.push_back(t);
    }
    s->pending = distinct.size();
    for (const std::string& t : distinct) gtk_drag_get_data(w, ctx, gdk_atom_intern(t.c_str(), FALSE), time);
    return TRUE;
  }

  static void received(GtkWidget*, GdkDragContext* ctx, gint, gint, GtkSelectionData* sd, guint, guint,
                       gpointer data) {
    auto* s = static_cast<State*>(data);
    if (s->closed || ctx != s->dropping || s->pending == 0) return;
    const std::string target = atomName(gtk_selection_data_get_target(sd));
    const gint length = gtk_selection_data_get_length(sd);
    for (std::size_t i = 0; i < s->asked.size(); ++i) {
      if (s->asked[i] != target || length < 0) continue;
      const guchar* bytes = gtk_selection_data_get_data(sd);
      s->got[i] = transfer::Bytes(bytes, bytes + length);
    }
    if (--s->pending == 0) s->deliver();
  }

  // Every asked target answered: the drop with its data.
  void deliver() {
    GdkDragContext* ctx = std::exchange(dropping, nullptr);
    std::vector<transfer::Representation> reps;
    for (std::size_t i = 0; i < wanted.size(); ++i) {
      if (got[i]) reps.push_back(transfer::MakeBytes(wanted[i], std::move(*got[i])));
    }
    platform::DataDragEvent drag;
    drag.Offer = offer;
    drag.HasFiles = has_files;
    drag.Formats = wanted;
    if (!reps.empty()) drag.Data = std::make_shared<const transfer::Data>(transfer::New({transfer::NewItem(std::move(reps))}));
    platform::SurfaceEvent e;
    e.Kind = platform::kEventDataDrop;
    e.X = x, e.Y = y;
    e.Drag = &drag;
    if (has_files && drag.Data) {
      if (base::Result<std::vector<std::string>> files = drag.Data->Files()) e.Files = std::move(*files);
    }
    const bool taken = drag.Data && send(e);
    const transfer::Operation op = taken ? drag.Operation : transfer::Operation{0};
    gtk_drag_finish(ctx, taken && op != 0, op == transfer::kMove, time);
  }
};

DropTarget::DropTarget(void* area, std::function<bool(const platform::SurfaceEvent&)> send)
    : s_(std::make_unique<State>()) {
  s_->area = static_cast<GtkWidget*>(area);
  s_->send = std::move(send);
  // No defaults: every drag reaches the signals, whatever it offers.
  gtk_drag_dest_set(s_->area, GtkDestDefaults(0), nullptr, 0, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  connect(s_->area, "drag-motion", &State::motion, s_.get());
  connect(s_->area, "drag-leave", &State::leave, s_.get());
  connect(s_->area, "drag-drop", &State::drop, s_.get());
  connect(s_->area, "drag-data-received", &State::received, s_.get());
}

DropTarget::~DropTarget() { close(); }

void DropTarget::close() {
  if (s_->closed) return;
  s_->closed = true;
  s_->cancelLeave();
  if (s_->dropping) gtk_drag_finish(std::exchange(s_->dropping, nullptr), FALSE, FALSE, s_->time);
  if (s_->area) g_signal_handlers_disconnect_by_data(s_->area, s_.get());
  s_->area = nullptr;
}

}  // namespace velk::gtk
