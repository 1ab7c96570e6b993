// Pages on WebKitGTK through the framework beside a bare WebKitWebView of the
// same web context driven by WebKitGTK's own calls: loading a small HTML
// document until the load finished, and a round trip of an asynchronous
// script function. The application runs for real (its loop on GTK) and the
// benchmarks run inside it once it is ready. Run under a display
// (velk_bench DISPLAY: xvfb-run).
//
// After the table: ours over WebKit's (goals: loads within 1.1×, calls
// within 1.2×). Beside them, a 10 MiB document loaded through the
// framework's "velk" scheme and through "file://" in the same window
// (goal: within 1.3×).
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>

#include "base/file.h"
#include "bench/ratios.h"
#include "velk/app.h"
#include "velk/mainthread.h"
#include "velk/page.h"
#include "velk/window.h"

namespace {

using namespace velk;

// Turns the GTK loop until `done` holds.
template <class F>
void spin(F done) {
  while (!done()) g_main_context_iteration(nullptr, TRUE);
}

struct Fixture {
  std::shared_ptr<Window> window;
  int finished = 0;
  GtkWidget* bare_window = nullptr;
  WebKitWebView* bare = nullptr;
  int bare_finished = 0;
};

Fixture& fixture() {
  static Fixture* f = [] {
    auto* x = new Fixture();
    x->window = NewWindow({.Title = "bench", .Width = 400, .Height = 300});
    x->window->OnDidFinishLoad([x] { ++x->finished; });
    x->bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(x->bare_window), 400, 300);
    x->bare = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                           "user-content-manager", webkit_user_content_manager_new(), nullptr));
    gtk_container_add(GTK_CONTAINER(x->bare_window), GTK_WIDGET(x->bare));
    g_signal_connect(x->bare, "load-changed", G_CALLBACK(+[](WebKitWebView*, WebKitLoadEvent e, gpointer d) {
                       if (e == WEBKIT_LOAD_FINISHED) ++static_cast<Fixture*>(d)->bare_finished;
                     }),
                     x);
    gtk_widget_show_all(x->bare_window);
    return x;
  }();
  return *f;
}

constexpr const char* kDocument = "<html><head><title>bench</title></head><body><p>A small page.</p></body></html>";

void BM_PageLoad_velk(benchmark::State& state) {
  Fixture& f = fixture();
  Page page = *f.window->Page();
  for (auto _ : state) {
    int before = f.finished;
    page.LoadHTML(kDocument);
    spin([&] { return f.finished > before; });
  }
}

void BM_PageLoad_webkit(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    int before = f.bare_finished;
    webkit_web_view_load_html(f.bare, kDocument, nullptr);
    spin([&] { return f.bare_finished > before; });
  }
}

void BM_PageCall_velk(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::optional<std::string> answer;
    f.window->page([&](platform::Window& n) {
      n.CallAsyncFunction("return document.title + 1", [&](std::string text, base::Error) { answer = text; });
    });
    spin([&] { return answer.has_value(); });
    benchmark::DoNotOptimize(answer);
  }
}

void BM_PageCall_webkit(benchmark::State& state) {
  Fixture& f = fixture();
  for (auto _ : state) {
    std::optional<std::string> answer;
    webkit_web_view_call_async_javascript_function(
        f.bare, "return document.title + 1", -1, nullptr, nullptr, nullptr, nullptr,
        [](GObject* source, GAsyncResult* result, gpointer data) {
          JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
          auto* out = static_cast<std::optional<std::string>*>(data);
          gchar* s = v != nullptr ? jsc_value_to_string(v) : nullptr;
          *out = s != nullptr ? s : "";
          g_free(s);
          if (v != nullptr) g_object_unref(v);
        },
        &answer);
    spin([&] { return answer.has_value(); });
    benchmark::DoNotOptimize(answer);
  }
}

// A front-end folder with one 10 MiB document, served in development runs.
const std::string& bigDocumentDir() {
  static const std::string* dir = [] {
    auto* d = new std::string((std::filesystem::temp_directory_path() / "velk-page-bench").string());
    std::filesystem::create_directories(*d);
    std::string doc = "<html><head><title>big</title></head><body><p>big</p><!--";
    doc.append(10 * 1024 * 1024, 'x');
    doc += "--></body></html>";
    (void)base::WriteFile(*d + "/big.html", doc);
    ::setenv("VELK_FRONTEND_DIST", d->c_str(), 1);
    return d;
  }();
  return *dir;
}

void loadUntilFinished(Fixture& f, const std::string& url) {
  int before = f.finished;
  (void)f.window->Page()->LoadURL(url);
  spin([&] { return f.finished > before; });
}

void BM_PageBigDocument_velk(benchmark::State& state) {
  Fixture& f = fixture();
  (void)bigDocumentDir();
  for (auto _ : state) loadUntilFinished(f, "velk://localhost/big.html");
}

void BM_PageBigDocument_file(benchmark::State& state) {
  Fixture& f = fixture();
  std::string url = "file://" + bigDocumentDir() + "/big.html";
  for (auto _ : state) loadUntilFinished(f, url);
}

BENCHMARK(BM_PageLoad_velk)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_PageLoad_webkit)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_PageCall_velk)->Unit(benchmark::kMicrosecond)->MinTime(3);
BENCHMARK(BM_PageCall_webkit)->Unit(benchmark::kMicrosecond)->MinTime(3);
BENCHMARK(BM_PageBigDocument_velk)->Unit(benchmark::kMillisecond)->MinTime(3);
BENCHMARK(BM_PageBigDocument_file)->Unit(benchmark::kMillisecond)->MinTime(3);

class Ratios final : public benchratios::TimesReporter {
 public:
  void Finalize() override {
    TimesReporter::Finalize();
    peerRatios("velk", "ours over WebKit's own calls and file:// (goals: PageLoad 1.1, PageCall 1.2, PageBigDocument 1.3)");
  }
};

}  // namespace

int main(int argc, char** argv) {
  ::setenv("NO_AT_BRIDGE", "1", 1);
  int status = 1;
  App.OnWindowAllClosed([] {});
  App.WhenReady([&] {
    // Both views are ready before timing starts.
    Fixture& f = fixture();
    f.window->Page()->LoadHTML(kDocument);
    webkit_web_view_load_html(f.bare, kDocument, nullptr);
    spin([&] { return f.finished > 0 && f.bare_finished > 0; });
    Ratios reporter;
    status = benchratios::run(argc, argv, reporter);
    App.Quit();
  });
  if (base::Error err = App.Run()) {
    std::fprintf(stderr, "page_bench: %s\n", err.Text().c_str());
    return 1;
  }
  return status;
}
