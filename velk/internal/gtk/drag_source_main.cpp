// gtk-drag-source: another program's drag, for the tests of drops across
// processes. A small GTK window that, when pressed and dragged out of,
// offers what its arguments give:
//
//   gtk-drag-source [--session TOKEN] [--file PATH]... [FORMAT=TEXT]...
//
// Files travel as one "text/uri-list" of file URIs; each FORMAT=TEXT is a
// target of that name with those bytes; --session adds the drag-session
// marker carrying TOKEN, as a drag of a velk program does. Once shown it
// prints "at X Y" (its origin on the screen; again for each line it reads
// on its standard input); when the drag ends,
// "end copy", "end move" or "end none", and quits. A guard quits it after
// a minute.
#include <gtk/gtk.h>

#include <cstdio>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace {

struct Source {
  std::vector<std::pair<std::string, std::string>> targets;  // name and bytes, in offer order
  GtkWidget* window = nullptr;
  GtkWidget* box = nullptr;
  bool shown = false;
  void (*report)(Source*) = nullptr;
};

int usage() {
  std::fputs("usage: gtk-drag-source [--session TOKEN] [--file PATH]... [FORMAT=TEXT]...\n", stderr);
  return 2;
}

}  // namespace

int main(int argc, char** argv) {
  gtk_init(&argc, &argv);
  Source src;
  std::string uris, session;
  bool marked = false;
  for (int i = 1; i < argc; ++i) {
    const std::string_view arg = argv[i];
    if ((arg == "--file" || arg == "--session") && i + 1 < argc) {
      if (arg == "--session") {
        session = argv[++i];
        marked = true;
        continue;
      }
      gchar* uri = g_filename_to_uri(argv[++i], nullptr, nullptr);
      if (!uri) return usage();  // not an absolute path
      uris += uri;
      uris += "\r\n";
      g_free(uri);
    } else if (const std::size_t eq = arg.find('='); eq != std::string_view::npos && eq > 0) {
      src.targets.emplace_back(std::string(arg.substr(0, eq)), std::string(arg.substr(eq + 1)));
    } else {
      return usage();
    }
  }
  if (!uris.empty()) src.targets.emplace_back("text/uri-list", std::move(uris));
  if (marked) src.targets.emplace_back("application/x-velk-drag-session", std::move(session));
  if (src.targets.empty()) return usage();

  src.window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_title(GTK_WINDOW(src.window), "gtk-drag-source");
  gtk_window_move(GTK_WINDOW(src.window), 60, 60);
  gtk_window_set_keep_above(GTK_WINDOW(src.window), TRUE);
  GtkWidget* box = src.box = gtk_event_box_new();
  gtk_widget_set_size_request(box, 160, 100);
  gtk_container_add(GTK_CONTAINER(src.window), box);
  GtkTargetList* list = gtk_target_list_new(nullptr, 0);
  for (std::size_t i = 0; i < src.targets.size(); ++i) {
    gtk_target_list_add(list, gdk_atom_intern(src.targets[i].first.c_str(), FALSE), 0, static_cast<guint>(i));
  }
  gtk_drag_source_set(box, GDK_BUTTON1_MASK, nullptr, 0, GdkDragAction(GDK_ACTION_COPY | GDK_ACTION_MOVE));
  gtk_drag_source_set_target_list(box, list);
  gtk_target_list_unref(list);

  g_signal_connect(box, "drag-data-get",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkSelectionData* sd, guint info, guint, gpointer d) {
                     const auto& targets = static_cast<Source*>(d)->targets;
                     if (info >= targets.size()) return;
                     const std::string& bytes = targets[info].second;
                     gtk_selection_data_set(sd, gtk_selection_data_get_target(sd), 8,
                                            reinterpret_cast<const guchar*>(bytes.data()),
                                            static_cast<gint>(bytes.size()));
                   }),
                   &src);
  g_signal_connect(box, "drag-end", G_CALLBACK(+[](GtkWidget*, GdkDragContext* ctx, gpointer) {
                     const GdkDragAction action = gdk_drag_context_get_selected_action(ctx);
                     std::printf("end %s\n", action == GDK_ACTION_COPY   ? "copy"
                                             : action == GDK_ACTION_MOVE ? "move"
                                                                         : "none");
                     std::fflush(stdout);
                     gtk_main_quit();
                   }),
                   nullptr);
  // A refused drag ends without an action: no animation back to the window.
  g_signal_connect(box, "drag-failed",
                   G_CALLBACK(+[](GtkWidget*, GdkDragContext*, GtkDragResult, gpointer) { return TRUE; }), nullptr);
  // Where the window is, once shown and again on each line read from the
  // standard input (the window manager may move it after showing it).
  auto report = +[](Source* s) {
    GdkWindow* gw = gtk_widget_get_window(s->box);
    gint x = 0, y = 0;
    if (gw) gdk_window_get_origin(gw, &x, &y);
    std::printf("at %d %d\n", x, y);
    std::fflush(stdout);
  };
  g_signal_connect(box, "map-event", G_CALLBACK(+[](GtkWidget*, GdkEvent*, gpointer d) {
                     auto* s = static_cast<Source*>(d);
                     if (!std::exchange(s->shown, true)) s->report(s);
                     return FALSE;
                   }),
                   &src);
  src.report = report;
  GIOChannel* in = g_io_channel_unix_new(0);
  g_io_add_watch(in, GIOCondition(G_IO_IN | G_IO_HUP | G_IO_ERR), +[](GIOChannel* ch, GIOCondition, gpointer d) -> gboolean {
    gchar* line = nullptr;
    if (g_io_channel_read_line(ch, &line, nullptr, nullptr, nullptr) != G_IO_STATUS_NORMAL) return G_SOURCE_REMOVE;
    g_free(line);
    auto* s = static_cast<Source*>(d);
    s->report(s);
    return G_SOURCE_CONTINUE;
  }, &src);
  g_io_channel_unref(in);
  g_signal_connect(src.window, "destroy", G_CALLBACK(gtk_main_quit), nullptr);
  g_timeout_add_seconds(60, +[](gpointer) {
    gtk_main_quit();
    return G_SOURCE_REMOVE;
  }, nullptr);
  gtk_widget_add_events(box, GDK_STRUCTURE_MASK);
  gtk_widget_show_all(src.window);
  gtk_main();
  return 0;
}
