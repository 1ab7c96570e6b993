/*
 * Test helpers for the GTK backend on a real X display. Every wait goes through Until, which turns
 * the backend's loop and GLib's default context until a predicate holds or a bound passes;
 * EnsureWindowManager, Child::Line, Run and MapKeysyms all rely on it, so their answers can arrive
 * while they wait. Programs run through GLib's spawning: synchronously when nothing needs the
 * loop, as GSubprocess when they must talk back through the X server. Screenshots go through
 * ImageMagick's import and come back as blue, green, red, alpha pixels. The only state shared
 * between calls is the process id of the openbox this process started.
 */
#include "velk/internal/gtk/gtktest/gtktest.h"

#include <gtk/gtk.h>
#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <fstream>

#include <fmt/format.h>

#include "velk/internal/gtk/gtk.h"

// Last: Xlib's macros (Bool, Status, None) would break the headers above.
#include <gdk/gdkx.h>
#include <X11/Xlib.h>

namespace velk::gtk::gtktest {

namespace {

// The openbox this process spawned, or 0; EnsureWindowManager spawns only while it is 0, so a
// process starts at most one.
GPid wm_pid = 0;

// Registered with atexit once openbox is spawned; resetting to 0 makes a second call do nothing.
void stopWindowManager() {
  if (wm_pid != 0) ::kill(wm_pid, SIGTERM);
  wm_pid = 0;
}

// Asks for at most one 32-bit unit of any type, since only presence counts: true when the server
// returned data of nonzero length.
bool hasProperty(GdkWindow* window, const char* name) {
  GdkAtom type = GDK_NONE;
  gint format = 0, length = 0;
  guchar* data = nullptr;
  gboolean ok = gdk_property_get(window, gdk_atom_intern(name, FALSE), GDK_NONE, 0, 1, FALSE, &type, &format,
                                 &length, &data);
  g_free(data);
  return ok && length > 0;
}

// An EWMH window manager sets _NET_SUPPORTING_WM_CHECK on the root window; its presence is read as
// "one runs".
bool windowManagerRuns() {
  GdkWindow* root = gdk_get_default_root_window();
  return root && hasProperty(root, "_NET_SUPPORTING_WM_CHECK");
}

// Runs `argv` to its end; its failure (with what it wrote) is the error.
base::Error run(const std::vector<std::string>& args) {
  // The pointers borrow the strings of `args`, which outlive the synchronous spawn.
  std::vector<gchar*> argv;
  for (const std::string& a : args) argv.push_back(const_cast<gchar*>(a.c_str()));
  argv.push_back(nullptr);
  gchar* err_out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  // Only standard error is captured, for the message; standard output goes where this process's
  // does.
  if (!g_spawn_sync(nullptr, argv.data(), nullptr, G_SPAWN_SEARCH_PATH, nullptr, nullptr, nullptr, &err_out, &status,
                    &error)) {
    std::string message = fmt::format("gtktest: {}: {}", args.at(0), error->message);
    g_error_free(error);
    g_free(err_out);
    return base::Error::New(message);
  }
  std::string text = err_out ? err_out : "";
  g_free(err_out);
  // A nonzero exit status or a death by signal counts as failure, reported with what the program
  // wrote to standard error.
  if (!g_spawn_check_wait_status(status, nullptr)) {
    return base::Error::New(fmt::format("gtktest: {} failed: {}", args.at(0), text));
  }
  return {};
}

}  // namespace

base::Error EnsureWindowManager(platform::Backend& backend) {
  if (windowManagerRuns()) return {};
  // A second call, after a wait that gave up, waits again for the openbox already spawned instead
  // of starting another.
  if (wm_pid == 0) {
    gchar* argv[] = {const_cast<gchar*>("openbox"), const_cast<gchar*>("--sm-disable"), nullptr};
    GError* error = nullptr;
    if (!g_spawn_async(nullptr, argv, nullptr, GSpawnFlags(G_SPAWN_SEARCH_PATH | G_SPAWN_STDOUT_TO_DEV_NULL), nullptr,
                       nullptr, &wm_pid, &error)) {
      std::string message = fmt::format("gtktest: openbox: {}", error->message);
      g_error_free(error);
      return base::Error::New(message);
    }
    std::atexit(stopWindowManager);
  }
  if (!Until(backend, windowManagerRuns)) return base::Error::New("gtktest: openbox did not start");
  // It announces itself before it manages, and a window mapped while it
  // starts may stay unmanaged: probe until one is framed.
  for (int attempt = 0; attempt < 5; ++attempt) {
    GtkWidget* probe = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(probe), 10, 10);
    gtk_widget_show(probe);
    bool framed = Until(
        backend,
        [&] {
          GdkWindow* g = gtk_widget_get_window(probe);
          return g && hasProperty(g, "_NET_FRAME_EXTENTS");
        },
        std::chrono::seconds(3));
    // Destroyed whether or not it was framed, so no probe window is left behind.
    gtk_widget_destroy(probe);
    if (framed) return {};
  }
  return base::Error::New("gtktest: openbox does not manage windows");
}

// False for a window of another backend (no native window) and for one not yet realized (no
// GdkWindow).
bool Managed(platform::Window& window) {
  auto* widget = static_cast<GtkWidget*>(NativeWindow(window));
  GdkWindow* g = widget ? gtk_widget_get_window(widget) : nullptr;
  return g && hasProperty(g, "_NET_FRAME_EXTENTS");
}

// The predicate is checked before the deadline, so one that already holds returns true even with a
// zero limit.
bool Until(platform::Backend& backend, const std::function<bool()>& predicate, base::Duration limit) {
  auto end = std::chrono::steady_clock::now() + limit;
  while (!predicate()) {
    if (std::chrono::steady_clock::now() > end) return false;
    // Short waits: the predicate may turn true without an event (another
    // process's work).
    backend.Wake();
    backend.Step();
    // One step serves only the most urgent ready sources; a predicate that
    // itself makes X traffic (a screenshot) would keep GTK's lower-priority
    // work (painting, the frame clock) from ever running. Drain what is ready.
    for (int i = 0; i < 100 && g_main_context_pending(nullptr); ++i) g_main_context_iteration(nullptr, FALSE);
    // Sleeps 2 ms only when nothing is pending, which keeps a poll of another process's work from
    // spinning.
    if (!g_main_context_pending(nullptr)) g_usleep(2000);
  }
  return true;
}

// Standard input and output are piped, standard error is inherited; the constructor is private, so
// each Child comes from here.
base::Result<std::unique_ptr<Child>> Child::Start(const std::vector<std::string>& args) {
  std::vector<const gchar*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  GError* error = nullptr;
  GSubprocess* p =
      g_subprocess_newv(argv.data(), GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE | G_SUBPROCESS_FLAGS_STDOUT_PIPE),
                        &error);
  if (!p) {
    std::string message = fmt::format("gtktest: {}: {}", args.at(0), error->message);
    g_error_free(error);
    return std::unexpected(base::Error::New(message));
  }
  std::unique_ptr<Child> c(new Child());
  c->process_ = p;
  // Line reads whole lines through this stream over the child's standard output.
  c->lines_ = g_data_input_stream_new(g_subprocess_get_stdout_pipe(p));
  return c;
}

Child::~Child() {
  auto* p = static_cast<GSubprocess*>(process_);
  // Kills the child and reaps it before dropping the references, the stream first, then the
  // process.
  g_subprocess_force_exit(p);
  (void)g_subprocess_wait(p, nullptr, nullptr);
  g_object_unref(lines_);
  g_object_unref(p);
}

// Blocks until the line is written and flushed; a write to a child that has ended fails and is
// ignored.
void Child::Send(const std::string& line) {
  const std::string text = line + "\n";
  GOutputStream* in = g_subprocess_get_stdin_pipe(static_cast<GSubprocess*>(process_));
  (void)g_output_stream_write_all(in, text.data(), text.size(), nullptr, nullptr, nullptr);
  (void)g_output_stream_flush(in, nullptr, nullptr);
}

std::optional<std::string> Child::Line(platform::Backend& backend) {
  struct Read {
    bool done = false;
    std::optional<std::string> line;
  };
  // On the heap: a read still waiting when the bound passed answers late.
  auto* r = new Read();
  g_data_input_stream_read_line_async(
      static_cast<GDataInputStream*>(lines_), G_PRIORITY_DEFAULT, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* got = static_cast<Read*>(data);
        gsize length = 0;
        // Null at the end of the stream or on a read error: `line` stays empty, so Line answers
        // none. The length excludes the newline.
        if (char* line = g_data_input_stream_read_line_finish(G_DATA_INPUT_STREAM(source), result, &length, nullptr)) {
          got->line = std::string(line, length);
          g_free(line);
        }
        got->done = true;
      },
      r);
  // Until's default bound of 20 seconds applies here.
  if (!Until(backend, [&] { return r->done; })) return std::nullopt;  // r is the late answer's
  std::optional<std::string> line = std::move(r->line);
  delete r;
  return line;
}

base::Result<std::string> Run(platform::Backend& backend, const std::vector<std::string>& args,
                              const std::string& input, bool keep_output) {
  std::vector<const gchar*> argv;
  for (const std::string& a : args) argv.push_back(a.c_str());
  argv.push_back(nullptr);
  // Standard input is always piped, even when `input` is empty, so the program sees end of input
  // once it is written.
  auto flags = GSubprocessFlags(G_SUBPROCESS_FLAGS_STDIN_PIPE |
                                (keep_output ? G_SUBPROCESS_FLAGS_STDOUT_PIPE | G_SUBPROCESS_FLAGS_STDERR_PIPE
                                             : G_SUBPROCESS_FLAGS_STDOUT_SILENCE | G_SUBPROCESS_FLAGS_STDERR_SILENCE));
  GError* error = nullptr;
  GSubprocess* p = g_subprocess_newv(argv.data(), flags, &error);
  if (!p) {
    std::string message = fmt::format("gtktest: {}: {}", args.at(0), error->message);
    g_error_free(error);
    return std::unexpected(base::Error::New(message));
  }
  struct Outcome {
    bool done = false;
    GBytes* out = nullptr;
    GBytes* err = nullptr;
    GError* error = nullptr;
  };
  // On the heap: a program that never ends leaves it to its late callback.
  auto* o = new Outcome();
  Outcome& outcome = *o;
  GBytes* in = g_bytes_new(input.data(), input.size());
  g_subprocess_communicate_async(
      p, in, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        auto* got = static_cast<Outcome*>(data);
        g_subprocess_communicate_finish(G_SUBPROCESS(source), result, &got->out, &got->err, &got->error);
        got->done = true;
      },
      o);
  g_bytes_unref(in);
  // Up to 20 seconds for the program. Past that it is killed, and the callback is given 5 more
  // seconds to come once the pipes close; if it still has not come, `o` stays allocated for it.
  bool finished = Until(backend, [&] { return outcome.done; });
  if (!finished) {
    g_subprocess_force_exit(p);
    if (!Until(backend, [&] { return outcome.done; }, std::chrono::seconds(5))) {
      g_object_unref(p);
      return std::unexpected(base::Error::New(fmt::format("gtktest: {} did not end", args.at(0))));
    }
  }
  auto text = [](GBytes* b) {
    if (!b) return std::string();
    gsize size = 0;
    const auto* d = static_cast<const char*>(g_bytes_get_data(b, &size));
    return std::string(d, size);
  };
  std::string out = text(outcome.out), err = text(outcome.err);
  if (outcome.out) g_bytes_unref(outcome.out);
  if (outcome.err) g_bytes_unref(outcome.err);
  base::Error failure;
  // Order of blame: not ending, then an I/O error, then the exit status. `false`, for example,
  // ends with status 1 and no I/O error, giving "gtktest: false failed: " followed by its empty
  // standard error. With `keep_output` false that text is always empty.
  if (!finished) {
    failure = base::Error::New(fmt::format("gtktest: {} did not end", args.at(0)));
  } else if (outcome.error) {
    failure = base::Error::New(fmt::format("gtktest: {}: {}", args.at(0), outcome.error->message));
  } else if (!g_subprocess_get_successful(p)) {
    failure = base::Error::New(fmt::format("gtktest: {} failed: {}", args.at(0), err));
  }
  if (outcome.error) g_error_free(outcome.error);
  delete o;
  g_object_unref(p);
  if (failure) return std::unexpected(failure);
  return out;
}

// xdotool is looked up on PATH by `run`.
base::Error Xdo(const std::vector<std::string>& args) {
  std::vector<std::string> all{"xdotool"};
  all.insert(all.end(), args.begin(), args.end());
  return run(all);
}

// With no default display, seat or pointer, no button can be held, so the answer is true.
bool ButtonsReleased() {
  GdkDisplay* display = gdk_display_get_default();
  GdkSeat* seat = display ? gdk_display_get_default_seat(display) : nullptr;
  GdkDevice* pointer = seat ? gdk_seat_get_pointer(seat) : nullptr;
  if (!pointer) return true;
  GdkModifierType mask{};
  gdk_device_get_state(pointer, gdk_get_default_root_window(), nullptr, &mask);
  // Buttons 1 to 5, the wheel's buttons included.
  constexpr guint kButtons = GDK_BUTTON1_MASK | GDK_BUTTON2_MASK | GDK_BUTTON3_MASK | GDK_BUTTON4_MASK | GDK_BUTTON5_MASK;
  return (static_cast<guint>(mask) & kButtons) == 0;
}

base::Error MapKeysyms(platform::Backend& backend, const std::vector<std::string>& names) {
  GdkDisplay* gdisplay = gdk_display_get_default();
  // Keycodes are remapped through Xlib, which needs the X11 GDK backend.
  if (!gdisplay || !GDK_IS_X11_DISPLAY(gdisplay)) return base::Error::New("gtktest: keysyms need an X display");
  Display* display = gdk_x11_display_get_xdisplay(gdisplay);
  GdkKeymap* keymap = gdk_keymap_get_for_display(gdisplay);
  int min_code = 0, max_code = 0;
  XDisplayKeycodes(display, &min_code, &max_code);
  std::vector<guint> wanted;
  for (const std::string& name : names) {
    KeySym sym = XStringToKeysym(name.c_str());
    // Stops at the first unknown name; keysyms already given codes by earlier names stay mapped.
    if (sym == NoSymbol) return base::Error::New(fmt::format("gtktest: no keysym {}", name));
    GdkKeymapKey* keys = nullptr;
    gint n = 0;
    bool known = gdk_keymap_get_entries_for_keyval(keymap, static_cast<guint>(sym), &keys, &n) && n > 0;
    g_free(keys);
    if (known) continue;
    int per = 0;
    // Fetched anew for each name, so a code taken for an earlier name in the list is no longer
    // empty and is not reused.
    KeySym* map = XGetKeyboardMapping(display, static_cast<KeyCode>(min_code), max_code - min_code + 1, &per);
    int spare = 0;
    // From the top: the low spare codes are the ones xdotool borrows.
    for (int code = max_code; code >= min_code && spare == 0; --code) {
      bool empty = true;
      // A code is spare only when every one of its `per` columns is NoSymbol.
      for (int i = 0; i < per; ++i) empty = empty && map[(code - min_code) * per + i] == NoSymbol;
      if (empty) spare = code;
    }
    XFree(map);
    if (spare == 0) return base::Error::New("gtktest: no spare keycode");
    // The keysym fills both the plain and the shifted column, so typing it with or without Shift
    // gives the same keysym.
    KeySym both[2] = {sym, sym};
    XChangeKeyboardMapping(display, spare, 2, both, 1);
    // Makes the server apply the change before GDK is waited on.
    XSync(display, False);
    wanted.push_back(static_cast<guint>(sym));
  }
  // GDK updates its keymap only as it handles the server's notice of the change, which needs the
  // loop turning.
  bool seen = Until(backend, [&] {
    for (guint sym : wanted) {
      GdkKeymapKey* keys = nullptr;
      gint n = 0;
      bool known = gdk_keymap_get_entries_for_keyval(keymap, sym, &keys, &n) && n > 0;
      g_free(keys);
      if (!known) return false;
    }
    return true;
  });
  return seen ? base::Error{} : base::Error::New("gtktest: GDK did not see the new keysyms");
}

// The window's handle is taken as its X window id.
base::Result<Image> Screenshot(platform::Window& window) { return Screenshot(window.Handle()); }

base::Result<Image> Screenshot(std::uintptr_t xid) {
  // Waits until the server has handled every request sent so far, so import reads what was last
  // drawn.
  gdk_display_sync(gdk_display_get_default());
  // One file name per process, so test processes running side by side do not overwrite each
  // other's shots.
  auto path = std::filesystem::temp_directory_path() / fmt::format("gtktest-shot-{}.png", ::getpid());
  BASE_RETURN_IF_ERROR(run({"import", "-window", fmt::format("{}", xid), path.string()}));
  GError* error = nullptr;
  GdkPixbuf* pixbuf = gdk_pixbuf_new_from_file(path.c_str(), &error);
  std::filesystem::remove(path);
  if (!pixbuf) {
    std::string message = fmt::format("gtktest: screenshot: {}", error->message);
    g_error_free(error);
    return std::unexpected(base::Error::New(message));
  }
  Image img;
  img.Width = gdk_pixbuf_get_width(pixbuf);
  img.Height = gdk_pixbuf_get_height(pixbuf);
  int channels = gdk_pixbuf_get_n_channels(pixbuf);
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  const guchar* src = gdk_pixbuf_read_pixels(pixbuf);
  // Four bytes per pixel whatever the pixbuf has (three or four channels).
  img.Pixels.resize(static_cast<std::size_t>(img.Width * img.Height * 4));
  for (std::int64_t y = 0; y < img.Height; ++y) {
    for (std::int64_t x = 0; x < img.Width; ++x) {
      const guchar* p = src + y * stride + x * channels;
      std::uint8_t* d = img.Pixels.data() + (y * img.Width + x) * 4;
      // RGB(A) turned into blue, green, red, with alpha forced opaque: a red pixel (255, 0, 0)
      // becomes {0, 0, 255, 255}.
      d[0] = p[2], d[1] = p[1], d[2] = p[0], d[3] = 255;
    }
  }
  g_object_unref(pixbuf);
  return img;
}

base::Error SavePNG(const Image& image, const std::string& name) {
  const char* dir = std::getenv("VELK_RASTER_PNG");
  // Unset or empty: success without writing anything.
  if (!dir || !*dir) return {};
  std::filesystem::create_directories(dir);
  // A pixbuf with alpha has four channels, which the x·4 offsets below assume.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, TRUE, 8, static_cast<int>(image.Width),
                                     static_cast<int>(image.Height));
  int stride = gdk_pixbuf_get_rowstride(pixbuf);
  guchar* dst = gdk_pixbuf_get_pixels(pixbuf);
  for (std::int64_t y = 0; y < image.Height; ++y) {
    for (std::int64_t x = 0; x < image.Width; ++x) {
      const std::uint8_t* s = image.Pixels.data() + (y * image.Width + x) * 4;
      guchar* d = dst + y * stride + x * 4;
      // Back from blue, green, red, alpha to red, green, blue, alpha; alpha is kept.
      d[0] = s[2], d[1] = s[1], d[2] = s[0], d[3] = s[3];
    }
  }
  std::string path = (std::filesystem::path(dir) / name).string();
  GError* error = nullptr;
  bool ok = gdk_pixbuf_save(pixbuf, path.c_str(), "png", &error, nullptr) != FALSE;
  g_object_unref(pixbuf);
  if (!ok) {
    std::string message = fmt::format("gtktest: {}: {}", path, error->message);
    g_error_free(error);
    return base::Error::New(message);
  }
  return {};
}

// The call is recorded before OnCall runs, so a Count made inside OnCall includes it.
void RecordingWindow::note(std::string call) {
  if (closed_) CalledAfterClosed = true;
  Calls.push_back(std::move(call));
  if (OnCall) OnCall(Calls.back());
}

// Recorded as "menu <id>", with the id also kept in MenuIDs.
void RecordingWindow::MenuItemClicked(std::int64_t id) {
  note(fmt::format("menu {}", id));
  MenuIDs.push_back(id);
}

// Exact matches only: "surface 0" does not count "surface 0 paced".
int RecordingWindow::Count(const std::string& call) const {
  return static_cast<int>(std::count(Calls.begin(), Calls.end(), call));
}

// Keeps the window-state calls in the order they came.
std::vector<std::string> RecordingWindow::StateCalls() const {
  std::vector<std::string> out;
  for (const std::string& c : Calls) {
    if (c == "maximized" || c == "unmaximized" || c == "minimized" || c == "restored" ||
        c == "entered full screen" || c == "left full screen" || c == "title bar changed") {
      out.push_back(c);
    }
  }
  return out;
}

// A key press is answered with TakeKeys and a paced frame with DeferFrames; everything else with
// false. OnEvent sees the event after it is stored in Events.
bool RecordingWindow::SurfaceEvent(const platform::SurfaceEvent& event) {
  note(fmt::format("surface {}{}", event.Kind, event.Paced ? " paced" : ""));
  Events.push_back(event);
  if (OnEvent) OnEvent(event);
  if (event.Kind == platform::kEventKeyDown) return TakeKeys;
  return event.Kind == platform::kEventFrame && event.Paced && DeferFrames;
}

ChildRun RunSelf(const std::string& filter, const std::vector<std::pair<std::string, std::string>>& env) {
  const std::string arg = "--gtest_filter=" + filter;
  // /proc/self/exe runs this same binary again, and gtest's filter limits it to the named test.
  gchar* argv[] = {const_cast<gchar*>("/proc/self/exe"), const_cast<gchar*>(arg.c_str()), nullptr};
  gchar** envp = g_get_environ();
  // TRUE overwrites a variable this process already has.
  for (const auto& [name, value] : env) envp = g_environ_setenv(envp, name.c_str(), value.c_str(), TRUE);
  gchar* out = nullptr;
  gint status = 0;
  GError* error = nullptr;
  ChildRun run;
  // Standard output is captured and standard error inherited; the child's environment is the copy
  // built above.
  run.spawned = g_spawn_sync(nullptr, argv, envp, G_SPAWN_DEFAULT, nullptr, nullptr, &out, nullptr, &status, &error);
  g_strfreev(envp);
  if (!run.spawned) {
    // The message is copied before the GError is freed.
    run.error = error ? error->message : "spawn failed";
    if (error) g_error_free(error);
    return run;
  }
  run.ok = g_spawn_check_wait_status(status, nullptr);
  if (out) run.output = out;
  g_free(out);
  return run;
}

// Matches lines such as "VmRSS:   12345 kB"; requiring ':' right after the name keeps a shorter
// name from matching a longer key. stoll skips the spaces and stops at " kB", giving 12345. A file
// that cannot be read also gives -1.
std::int64_t ResidentKiB(std::string_view what) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(what) && line.size() > what.size() && line[what.size()] == ':') {
      return std::stoll(line.substr(what.size() + 1));
    }
  }
  return -1;
}

// Writing "5" to clear_refs makes the kernel reset the peak resident size (VmHWM) to the size now;
// a kernel without it refuses the write, and the flush then fails.
bool ResetPeakResident() {
  std::ofstream clear("/proc/self/clear_refs");
  clear << "5";
  return static_cast<bool>(clear.flush());
}

}  // namespace velk::gtk::gtktest
