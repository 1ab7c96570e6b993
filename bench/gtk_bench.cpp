// The GTK surface's presenting beside a bare GTK drawing area painting the same
// Cairo image: a 2880 × 1800 frame (the dashboard of the raster corpus, drawn
// by the CPU renderer) presented whole and as a 10 % damage, in a window of
// 1440 × 900 points at two pixels per point. Each iteration hands the frame
// over and turns the loop until the window painted it; times are the
// process's CPU time (waiting for the frame clock costs none). Run under a
// display (velk_bench DISPLAY: xvfb-run).
//
// Then a key press against an application menu of 300 items with
// shortcuts: a GdkEventKey through our key handler (which finds the item and
// reports it) beside GTK's own accelerator lookup of the same accelerators
// (gtk_accel_groups_activate on a window with one GtkAccelGroup).
//
// And the clipboard: xclip reading 10 MB of text that our clipboard offers,
// beside the same text offered by xclip itself (another client, the same X
// transfer); wall time, since the reader is another process.
//
// And embedded web views: PlaceWebViews moving 8 web views by a point each
// frame, beside moving 8 containers of the same kind (GtkLayout) with bare
// gtk_fixed_move and gtk_widget_set_size_request; and the same placement
// list handed over again (nothing changed: it should cost next to nothing).
//
// After the table: the bare area's time over ours (goal: ours within 1.1×),
// presenting over rendering (goal: presenting adds under 10 %), our
// placing over the bare moves (goal: at most 1.2), and GTK's key
// lookup over ours (goal: at least 1, and ours under 1 µs), and reading our
// clipboard over reading xclip's (goal: at most 1.2).
#include <gtk/gtk.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <cstring>
#include <memory>
#include <vector>

#include <benchmark/benchmark.h>

#include "velk/internal/gtk/embedded.h"
#include "velk/internal/gtk/gtk.h"
#include "velk/internal/gtk/gtktest/gtktest.h"
#include "velk/internal/raster/raster.h"
#include "velk/internal/raster/rastertest/corpus.h"
#include "velk/transfer/transfer.h"

namespace {

using namespace velk;
namespace gtktest = velk::gtk::gtktest;

constexpr std::int64_t kWidth = 2880, kHeight = 1800;
// The damage: a tenth of the frame's pixels.
constexpr platform::Rect kDamage{400, 300, 1152, 450};

// Counts menu clicks instead of recording them (millions arrive).
class CountingApp : public gtktest::RecordingApp {
 public:
  std::int64_t clicks = 0;
  void MenuItemClicked(std::int64_t) override { ++clicks; }
};

constexpr int kMenuItems = 300;

struct Fixture {
  std::unique_ptr<platform::Backend> backend;
  CountingApp app;
  raster::Renderer renderer;
  std::vector<std::uint8_t> frame;  // the rendered dashboard
  std::vector<std::uint8_t> other;  // the same frame, brighter (what a damage brings)
  // Ours.
  gtktest::RecordingWindow handler;
  std::unique_ptr<platform::Window> window;
  // The bare peer: a window whose drawing area paints a Cairo image.
  GtkWidget* bare = nullptr;
  GtkWidget* area = nullptr;
  cairo_surface_t* image = nullptr;
  std::int64_t bare_paints = 0;
  // The key looked up: the last item's shortcut.
  guint keyval = 0;
  guint state = 0;
  std::int64_t gtk_accels = 0;
  // Eight embedded web views in our window (made on first use).
  gtktest::RecordingWindow page_handler;
  std::vector<std::unique_ptr<platform::WebView>> views;
};

Fixture* fixture = nullptr;

gboolean paintBare(GtkWidget*, cairo_t* cr, gpointer) {
  cairo_set_operator(cr, CAIRO_OPERATOR_SOURCE);
  cairo_set_source_surface(cr, fixture->image, 0, 0);
  cairo_paint(cr);
  ++fixture->bare_paints;
  return TRUE;
}

// Turns the loop until `painted` holds.
template <class F>
void untilPainted(F painted) {
  while (!painted()) g_main_context_iteration(nullptr, TRUE);
}

bool setUp() {
  auto* f = new Fixture();
  fixture = f;
  f->backend = gtk::New();
  if (f->backend->Init(f->app, {})) return false;
  scene::Scene s = raster::rastertest::Dashboard(kWidth, kHeight);
  f->renderer.Render(s);
  f->frame.assign(f->renderer.Image.Pix.begin(), f->renderer.Image.Pix.end());
  f->other = f->frame;
  for (std::uint8_t& b : f->other) b = static_cast<std::uint8_t>(b | 0x20);

  platform::WindowOptions o;
  o.Title = "gtk bench";
  o.Width = kWidth / 2;
  o.Height = kHeight / 2;
  o.UseContentSize = true;
  o.Frameless = true;
  o.Surface = true;
  auto made = f->backend->NewWindow(o, f->handler);
  if (!made) return false;
  f->window = std::move(*made);
  f->window->Show();

  f->bare = gtk_window_new(GTK_WINDOW_TOPLEVEL);
  gtk_window_set_decorated(GTK_WINDOW(f->bare), FALSE);
  gtk_window_set_default_size(GTK_WINDOW(f->bare), static_cast<gint>(kWidth / 2), static_cast<gint>(kHeight / 2));
  f->area = gtk_drawing_area_new();
  gtk_container_add(GTK_CONTAINER(f->bare), f->area);
  f->image = cairo_image_surface_create(CAIRO_FORMAT_ARGB32, static_cast<int>(kWidth), static_cast<int>(kHeight));
  cairo_surface_set_device_scale(f->image, 2, 2);
  g_signal_connect_data(f->area, "draw", reinterpret_cast<GCallback>(&paintBare), nullptr, nullptr,
                        GConnectFlags(0));
  gtk_widget_show_all(f->bare);

  // The same 300 shortcuts as an application menu and as a GtkAccelGroup of
  // the bare window. Modifier sets as accelerators write them, with the GDK
  // state of the keys a user presses for them (Cmd is the Ctrl key).
  struct ModSet {
    const char* text;
    guint state;
  };
  const ModSet mods[] = {
      {"Cmd", GDK_CONTROL_MASK},
      {"Cmd+Shift", GDK_CONTROL_MASK | GDK_SHIFT_MASK},
      {"Cmd+Alt", GDK_CONTROL_MASK | GDK_MOD1_MASK},
      {"Ctrl", GDK_SUPER_MASK},
      {"Ctrl+Shift", GDK_SUPER_MASK | GDK_SHIFT_MASK},
      {"Alt", GDK_MOD1_MASK},
      {"Cmd+Ctrl", GDK_CONTROL_MASK | GDK_SUPER_MASK},
      {"Alt+Shift", GDK_MOD1_MASK | GDK_SHIFT_MASK},
      {"Cmd+Alt+Shift", GDK_CONTROL_MASK | GDK_MOD1_MASK | GDK_SHIFT_MASK},
  };
  const std::string keys = "abcdefghijklmnopqrstuvwxyz0123456789";
  platform::Menu menu;
  GtkAccelGroup* group = gtk_accel_group_new();
  for (int i = 0; i < kMenuItems; ++i) {
    const ModSet& m = mods[static_cast<std::size_t>(i) / keys.size()];
    char key = keys[static_cast<std::size_t>(i) % keys.size()];
    platform::MenuItem item;
    item.ID = i + 1;
    item.Label = "item";
    item.Accelerator = std::string(m.text) + "+" + key;
    item.Enabled = item.Visible = true;
    menu.Items.push_back(item);
    GClosure* closure = g_cclosure_new(reinterpret_cast<GCallback>(+[](GtkAccelGroup*, GObject*, guint,
                                                                       GdkModifierType, gpointer) -> gboolean {
                                         ++fixture->gtk_accels;
                                         return TRUE;
                                       }),
                                       nullptr, nullptr);
    gtk_accel_group_connect(group, gdk_unicode_to_keyval(static_cast<guint32>(key)), GdkModifierType(m.state),
                            GtkAccelFlags(0), closure);
    f->keyval = gdk_unicode_to_keyval(static_cast<guint32>(key));
    f->state = m.state;
  }
  f->backend->SetApplicationMenu(menu);
  gtk_window_add_accel_group(GTK_WINDOW(f->bare), group);
  g_object_unref(group);
  return gtktest::Until(*f->backend, [&] {
    return f->window->Surface()->Size().Scale == 2 && gtk_widget_get_mapped(f->area) &&
           gtk::Probe(*f->window->Surface()).Paints >= 0;
  });
}

void BM_render_velk(benchmark::State& state) {
  scene::Scene s = raster::rastertest::Dashboard(kWidth, kHeight);
  for (auto _ : state) {
    fixture->renderer.Invalidate();
    benchmark::DoNotOptimize(fixture->renderer.Render(s).size());
  }
}
BENCHMARK(BM_render_velk)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_present_velk(benchmark::State& state) {
  platform::Surface& s = *fixture->window->Surface();
  bool flip = false;
  for (auto _ : state) {
    std::int64_t paints = gtk::Probe(s).Paints;
    const std::vector<std::uint8_t>& px = (flip = !flip) ? fixture->other : fixture->frame;
    s.PresentPixels(px, kWidth * 4, kWidth, kHeight);
    untilPainted([&] { return gtk::Probe(s).Paints > paints; });
  }
}
BENCHMARK(BM_present_velk)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_present_gtk(benchmark::State& state) {
  bool flip = false;
  for (auto _ : state) {
    std::int64_t paints = fixture->bare_paints;
    const std::vector<std::uint8_t>& px = (flip = !flip) ? fixture->other : fixture->frame;
    cairo_surface_flush(fixture->image);
    std::memcpy(cairo_image_surface_get_data(fixture->image), px.data(), px.size());
    cairo_surface_mark_dirty(fixture->image);
    gtk_widget_queue_draw(fixture->area);
    untilPainted([&] { return fixture->bare_paints > paints; });
  }
}
BENCHMARK(BM_present_gtk)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_damage_velk(benchmark::State& state) {
  platform::Surface& s = *fixture->window->Surface();
  platform::DamageSurface& d = *s.AsDamageSurface();
  s.PresentPixels(fixture->frame, kWidth * 4, kWidth, kHeight);
  bool flip = false;
  for (auto _ : state) {
    std::int64_t paints = gtk::Probe(s).Paints;
    const std::vector<std::uint8_t>& px = (flip = !flip) ? fixture->other : fixture->frame;
    d.PresentDamage(px, kWidth * 4, kWidth, kHeight, {kDamage});
    untilPainted([&] { return gtk::Probe(s).Paints > paints; });
  }
}
BENCHMARK(BM_damage_velk)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_damage_gtk(benchmark::State& state) {
  bool flip = false;
  for (auto _ : state) {
    std::int64_t paints = fixture->bare_paints;
    const std::vector<std::uint8_t>& px = (flip = !flip) ? fixture->other : fixture->frame;
    cairo_surface_flush(fixture->image);
    std::uint8_t* dst = cairo_image_surface_get_data(fixture->image);
    const platform::Rect& r = kDamage;
    for (std::int64_t y = r.Y; y < r.Y + r.Height; ++y) {
      std::memcpy(dst + (y * kWidth + r.X) * 4, px.data() + (y * kWidth + r.X) * 4,
                  static_cast<std::size_t>(r.Width * 4));
    }
    cairo_surface_mark_dirty_rectangle(fixture->image, static_cast<int>(r.X), static_cast<int>(r.Y),
                                       static_cast<int>(r.Width), static_cast<int>(r.Height));
    gtk_widget_queue_draw_area(fixture->area, static_cast<int>(r.X / 2), static_cast<int>(r.Y / 2),
                               static_cast<int>(r.Width / 2), static_cast<int>(r.Height / 2));
    untilPainted([&] { return fixture->bare_paints > paints; });
  }
}
BENCHMARK(BM_damage_gtk)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime();

void BM_menu_key_velk(benchmark::State& state) {
  GdkEvent* e = gdk_event_new(GDK_KEY_PRESS);
  auto* top = static_cast<GtkWidget*>(gtk::NativeWindow(*fixture->window));
  e->key.window = GDK_WINDOW(g_object_ref(gtk_widget_get_window(top)));
  e->key.keyval = fixture->keyval;
  e->key.state = fixture->state;
  e->key.hardware_keycode = 19;
  std::int64_t before = fixture->app.clicks;
  for (auto _ : state) gtk::HandleKey(*fixture->window, e);
  if (fixture->app.clicks - before != static_cast<std::int64_t>(state.iterations())) {
    state.SkipWithError("the key did not reach its menu item");
  }
  gdk_event_free(e);
}
BENCHMARK(BM_menu_key_velk);

void BM_menu_key_gtk(benchmark::State& state) {
  std::int64_t before = fixture->gtk_accels;
  for (auto _ : state) {
    gtk_accel_groups_activate(G_OBJECT(fixture->bare), fixture->keyval, GdkModifierType(fixture->state));
  }
  if (fixture->gtk_accels - before != static_cast<std::int64_t>(state.iterations())) {
    state.SkipWithError("GTK did not find the accelerator");
  }
}
BENCHMARK(BM_menu_key_gtk);

const std::string& bigText() {
  static const std::string text = [] {
    std::string t;
    t.reserve(10 << 20);
    const std::string line = "The team's clipboard carries ten megabytes of text, 文字 included.\n";
    while (t.size() + line.size() <= (10u << 20)) t += line;
    t.resize(10u << 20, 'x');
    return t;
  }();
  return text;
}

void readClipboard(benchmark::State& state) {
  for (auto _ : state) {
    auto out = gtktest::Run(*fixture->backend, {"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-o"});
    if (!out || out->size() != bigText().size()) {
      state.SkipWithError("xclip did not read the text");
      return;
    }
  }
}

void BM_clipboard_velk(benchmark::State& state) {
  auto data = std::make_shared<const transfer::Data>(transfer::TextData(bigText()));
  if (fixture->backend->Clipboard().WriteData(data, nullptr)) {
    state.SkipWithError("the clipboard was not taken");
    return;
  }
  readClipboard(state);
}
BENCHMARK(BM_clipboard_velk)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

void BM_clipboard_xclip(benchmark::State& state) {
  auto in = gtktest::Run(*fixture->backend, {"xclip", "-selection", "clipboard", "-t", "UTF8_STRING", "-i"}, bigText(),
                         false);
  if (!in) {
    state.SkipWithError("xclip did not take the clipboard");
    return;
  }
  // Once xclip serves it.
  gtktest::Until(*fixture->backend, [] {
    auto targets = fixture->backend->Clipboard().AvailableFormats();
    return std::find(targets.begin(), targets.end(), "MULTIPLE") == targets.end() && !targets.empty();
  });
  readClipboard(state);
}
BENCHMARK(BM_clipboard_xclip)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(3);

// An open window with nothing to draw, over 10 s of the loop: the CPU share
// it takes (goal: under 1 %; a plain GTK window takes about 0.1 %).
void BM_idle_velk(benchmark::State& state) {
  platform::Surface& s = *fixture->window->Surface();
  if (platform::IdleSurface* idle = s.AsIdleSurface()) idle->Idle();
  for (auto _ : state) {
    bool done = false;
    g_timeout_add_seconds(
        10,
        [](gpointer data) -> gboolean {
          *static_cast<bool*>(data) = true;
          return G_SOURCE_REMOVE;
        },
        &done);
    std::int64_t ticks = gtk::Probe(s).Ticks;
    while (!done) g_main_context_iteration(nullptr, TRUE);
    state.counters["ticks"] = static_cast<double>(gtk::Probe(s).Ticks - ticks);
  }
}
BENCHMARK(BM_idle_velk)->Unit(benchmark::kMillisecond)->MeasureProcessCPUTime()->UseRealTime()->Iterations(1);

// ---- Embedded web views ----

constexpr int kViews = 8;

// The eight web views, made once, hidden until placed.
std::vector<std::unique_ptr<platform::WebView>>& webViews() {
  Fixture& f = *fixture;
  if (f.views.empty()) {
    platform::WindowOptions o;
    o.Zoom = 1;
    for (int i = 0; i < kViews; ++i) {
      auto made = f.window->Surface()->NewWebView(o, f.page_handler);
      if (!made) {
        std::fprintf(stderr, "gtk_bench: %s\n", made.error().Text().c_str());
        std::exit(1);
      }
      f.views.push_back(std::move(*made));
    }
  }
  return f.views;
}

// Placements of the eight web views in a grid, shifted by `dx` points.
std::vector<platform::WebViewPlacement> grid(double dx) {
  std::vector<platform::WebViewPlacement> list;
  int i = 0;
  for (const std::unique_ptr<platform::WebView>& v : webViews()) {
    platform::RectF r{dx + 20 + (i % 4) * 300.0, 40 + (i / 4) * 300.0, 280, 280};
    list.push_back({v.get(), r, r, {}});
    ++i;
  }
  return list;
}

void BM_place_velk(benchmark::State& state) {
  platform::Surface& s = *fixture->window->Surface();
  std::vector<platform::WebViewPlacement> lists[2] = {grid(0), grid(1)};
  s.PlaceWebViews(lists[1]);
  std::size_t n = 0;
  for (auto _ : state) s.PlaceWebViews(lists[++n % 2]);
}
BENCHMARK(BM_place_velk);

void BM_place_gtk(benchmark::State& state) {
  // The bare peer: eight containers of the same kind in a GtkFixed of a
  // window of its own, moved and sized directly.
  static GtkWidget* fixed = nullptr;
  static std::vector<GtkWidget*> boxes;
  if (fixed == nullptr) {
    GtkWidget* win = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(win), 1440, 900);
    fixed = gtk_fixed_new();
    gtk_container_add(GTK_CONTAINER(win), fixed);
    for (int i = 0; i < kViews; ++i) {
      GtkWidget* box = gtk_layout_new(nullptr, nullptr);
      gtk_fixed_put(GTK_FIXED(fixed), box, 20 + (i % 4) * 300, 40 + (i / 4) * 300);
      boxes.push_back(box);
    }
    gtk_widget_show_all(win);
  }
  std::size_t n = 0;
  for (auto _ : state) {
    int dx = static_cast<int>(++n % 2);
    for (int i = 0; i < kViews; ++i) {
      gtk_fixed_move(GTK_FIXED(fixed), boxes[static_cast<std::size_t>(i)], dx + 20 + (i % 4) * 300, 40 + (i / 4) * 300);
      gtk_widget_set_size_request(boxes[static_cast<std::size_t>(i)], 280, 280);
    }
  }
}
BENCHMARK(BM_place_gtk);

void BM_place_unchanged_velk(benchmark::State& state) {
  platform::Surface& s = *fixture->window->Surface();
  std::vector<platform::WebViewPlacement> list = grid(0);
  s.PlaceWebViews(list);
  for (auto _ : state) s.PlaceWebViews(list);
}
BENCHMARK(BM_place_unchanged_velk);

// The table, then the ratios of CPU times (the window system's waits cost
// none, and the renderer's workers count).
class Ratios : public benchmark::ConsoleReporter {
 public:
  void ReportRuns(const std::vector<Run>& runs) override {
    ConsoleReporter::ReportRuns(runs);
    for (const Run& r : runs) {
      if (r.run_type == Run::RT_Iteration && r.iterations > 0 && !r.error_occurred) {
        cpu_[r.benchmark_name()] =
            r.benchmark_name().starts_with("BM_clipboard") ? r.GetAdjustedRealTime() : r.GetAdjustedCPUTime();
      }
    }
  }
  void Finalize() override {
    ConsoleReporter::Finalize();
    GetOutputStream() << "\nbare GTK CPU time / velk CPU time (goal: at least 0.91)\n";
    ratio("present whole frame", "BM_present_gtk/process_time", "BM_present_velk/process_time");
    ratio("present 10 % damage", "BM_damage_gtk/process_time", "BM_damage_velk/process_time");
    GetOutputStream() << "\npresenting CPU time / rendering CPU time (goal: under 0.10)\n";
    ratio("present whole frame", "BM_present_velk/process_time", "BM_render_velk/process_time");
    ratio("present 10 % damage", "BM_damage_velk/process_time", "BM_render_velk/process_time");
    GetOutputStream() << "\nplacing 8 web views / bare GTK moves of their containers, CPU time (goal: at most 1.2)\n";
    ratio("moving 8 web views", "BM_place_velk", "BM_place_gtk");
    ratio("unchanged list / moving", "BM_place_unchanged_velk", "BM_place_velk");
    GetOutputStream() << "\nGTK key lookup CPU time / velk menu key CPU time (goal: at least 1)\n";
    ratio("menu key, 300 items", "BM_menu_key_gtk", "BM_menu_key_velk");
    GetOutputStream() << "\nreading our clipboard / reading xclip's, wall time (goal: at most 1.2)\n";
    ratio("10 MB of text", "BM_clipboard_velk/min_time:3.000/real_time", "BM_clipboard_xclip/min_time:3.000/real_time");
    GetOutputStream() << "\nCPU share of an idle window over 10 s, percent (goal: under 1)\n";
    auto idle = cpu_.find("BM_idle_velk/iterations:1/process_time/real_time");
    if (idle != cpu_.end()) {
      char text[64];
      // Milliseconds of CPU over 10,000 of the loop.
      std::snprintf(text, sizeof text, "  %-24s %8.2f\n", "idle window", idle->second / 100.0);
      GetOutputStream() << text;
    }
  }

 private:
  void ratio(const char* what, const std::string& a, const std::string& b) {
    auto x = cpu_.find(a), y = cpu_.find(b);
    if (x == cpu_.end() || y == cpu_.end() || y->second <= 0) return;
    char text[128];
    std::snprintf(text, sizeof text, "  %-24s %8.2f\n", what, x->second / y->second);
    GetOutputStream() << text;
  }
  std::map<std::string, double> cpu_;
};

}  // namespace

int main(int argc, char** argv) {
  // Two pixels per point; GDK reads this once, when it opens the display.
  ::setenv("GDK_SCALE", "2", 1);
  ::setenv("NO_AT_BRIDGE", "1", 1);
  if (!setUp()) {
    std::fprintf(stderr, "gtk_bench: no display (run it under xvfb-run)\n");
    return 1;
  }
  benchmark::Initialize(&argc, argv);
  if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
  Ratios reporter;
  const std::size_t ran = benchmark::RunSpecifiedBenchmarks(&reporter);
  benchmark::Shutdown();
  return ran == 0 ? 1 : 0;
}
