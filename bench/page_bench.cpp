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
// (goal: within 1.3×); a page's velk.call round trip beside a plain loop in
// the same engine (the page posts to a bare script-message handler, the
// program answers by evaluating a call of a page function; goal within
// 1.3×); a channel streaming 64 KiB values beside that plain loop pushing
// the same bytes (goal at least 0.7× its MB/s); channel framing into a
// fake page (goal 500 MB/s or more); and 1,000 small events queued and
// flushed into a fake page in one evaluation beside nlohmann::json writing
// the same batch's text (goal: faster, under 1 µs per event).
#include <webkit2/webkit2.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>

#include <benchmark/benchmark.h>
#include <nlohmann/json.hpp>

#include "base/file.h"
#include "bench/ratios.h"
#include "velk/app.h"
#include "velk/bridge.h"
#include "velk/fake_native_window_test.h"
#include "velk/mainthread.h"
#include "velk/services.h"
#include "velk/page.h"
#include "velk/window.h"

// A small event's payload: a progress step.
struct progress {
  std::int64_t N = 0;
  std::string Text;
};

template <>
struct base::json::Describe<progress> {
  static constexpr auto fields =
      std::tuple{base::json::F("n", &progress::N), base::json::F("text", &progress::Text)};
};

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
  // The plain loop's messages: "call <n>" or "stream <chunks>".
  std::string bare_message;
};

constexpr std::int64_t kChunk = 64 * 1024;
constexpr int kCalls = 100;
constexpr std::int64_t kStreamChunks = 160;  // 10 MiB

// The page side of the plain loop: a call posts to the bare handler and
// waits for the program's answer; a stream collects pushed values.
constexpr const char* kPlainScript = R"(
window.plainWaiting = null;
window.plainAnswer = (v) => { const r = window.plainWaiting; window.plainWaiting = null; r(v); };
window.plainCall = (n) => new Promise((r) => { window.plainWaiting = r;
  window.webkit.messageHandlers.plain.postMessage("call " + n); });
window.plainStreamTotal = 0;
window.plainPush = (s) => { window.plainStreamTotal += s.length; };
window.plainStream = (n) => new Promise((r) => { window.plainStreamTotal = 0; window.plainWaiting = r;
  window.webkit.messageHandlers.plain.postMessage("stream " + n); });
)";

// The bound service the page calls.
void bindBench() {
  static const bool bound = [] {
    Service s("Bench");
    s.Method("Echo", [](std::int64_t n) { return n + 1; })
        .Method("Stream", [](Channel<std::string> ch, std::int64_t chunks) -> base::Error {
          std::string value(static_cast<size_t>(kChunk), 'x');
          for (std::int64_t i = 0; i < chunks; ++i) BASE_RETURN_IF_ERROR(ch.Send(value));
          return {};
        });
    if (base::Error err = Bind("", std::move(s))) std::fprintf(stderr, "page_bench: %s\n", err.Text().c_str());
    return true;
  }();
  (void)bound;
}

Fixture& fixture() {
  static Fixture* f = [] {
    auto* x = new Fixture();
    x->window = NewWindow({.Title = "bench", .Width = 400, .Height = 300});
    x->window->OnDidFinishLoad([x] { ++x->finished; });
    x->bare_window = gtk_window_new(GTK_WINDOW_TOPLEVEL);
    gtk_window_set_default_size(GTK_WINDOW(x->bare_window), 400, 300);
    WebKitUserContentManager* ucm = webkit_user_content_manager_new();
    webkit_user_content_manager_register_script_message_handler(ucm, "plain");
    webkit_user_content_manager_add_script(
        ucm, webkit_user_script_new(kPlainScript, WEBKIT_USER_CONTENT_INJECT_TOP_FRAME,
                                    WEBKIT_USER_SCRIPT_INJECT_AT_DOCUMENT_START, nullptr, nullptr));
    g_signal_connect(ucm, "script-message-received::plain",
                     G_CALLBACK(+[](WebKitUserContentManager*, WebKitJavascriptResult* r, gpointer d) {
                       gchar* text = jsc_value_to_string(webkit_javascript_result_get_js_value(r));
                       static_cast<Fixture*>(d)->bare_message = text;
                       g_free(text);
                     }),
                     x);
    x->bare = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", webkit_web_context_get_default(),
                                           "user-content-manager", ucm, nullptr));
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

// Runs `body` as an async function in the bare view, answering the plain
// loop's messages, until it resolves.
void runBare(Fixture& f, const std::string& body) {
  bool done = false;
  webkit_web_view_call_async_javascript_function(
      f.bare, body.c_str(), -1, nullptr, nullptr, nullptr, nullptr,
      [](GObject* source, GAsyncResult* result, gpointer data) {
        JSCValue* v = webkit_web_view_call_async_javascript_function_finish(WEBKIT_WEB_VIEW(source), result, nullptr);
        if (v != nullptr) g_object_unref(v);
        *static_cast<bool*>(data) = true;
      },
      &done);
  const std::string value = "\"" + std::string(static_cast<size_t>(kChunk), 'x') + "\"";
  while (!done) {
    g_main_context_iteration(nullptr, TRUE);
    if (f.bare_message.empty()) continue;
    std::string m = std::move(f.bare_message);
    f.bare_message.clear();
    if (m.starts_with("call ")) {
      std::string script = "plainAnswer(" + std::to_string(std::stoll(m.substr(5)) + 1) + ")";
      webkit_web_view_evaluate_javascript(f.bare, script.c_str(), -1, nullptr, nullptr, nullptr, nullptr, nullptr);
    } else if (m.starts_with("stream ")) {
      std::int64_t n = std::stoll(m.substr(7));
      for (std::int64_t i = 0; i < n; ++i) {
        std::string script = "plainPush(" + value + ")";
        webkit_web_view_evaluate_javascript(f.bare, script.c_str(), static_cast<gssize>(script.size()), nullptr,
                                            nullptr, nullptr, nullptr, nullptr);
      }
      webkit_web_view_evaluate_javascript(f.bare, "plainAnswer(plainStreamTotal)", -1, nullptr, nullptr, nullptr,
                                          nullptr, nullptr);
    }
  }
}

// Runs `script` in the framework's page until its promise settles.
void runVelk(Fixture& f, const std::string& script) {
  base::Result<std::optional<base::json::Value>> v = f.window->Page()->Eval(script);
  if (!v) std::fprintf(stderr, "page_bench: %s\n", v.error().Text().c_str());
}

void BM_PageRoundTrip_velk(benchmark::State& state) {
  Fixture& f = fixture();
  std::string script =
      "(async () => { for (let i = 0; i < " + std::to_string(kCalls) + "; i++) await velk.call('Bench.Echo', i); })()";
  for (auto _ : state) runVelk(f, script);
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_PageRoundTrip_plain(benchmark::State& state) {
  Fixture& f = fixture();
  std::string body = "for (let i = 0; i < " + std::to_string(kCalls) + "; i++) await plainCall(i);";
  for (auto _ : state) runBare(f, body);
  state.SetItemsProcessed(state.iterations() * kCalls);
}

void BM_PageStream_velk(benchmark::State& state) {
  Fixture& f = fixture();
  std::string script = "(async () => { const ch = velk.channel(); const d = velk.call('Bench.Stream', ch, " +
                       std::to_string(kStreamChunks) +
                       "); let n = 0; for await (const s of ch) n += s.length; await d; return n; })()";
  for (auto _ : state) runVelk(f, script);
  state.SetBytesProcessed(state.iterations() * kStreamChunks * kChunk);
}

void BM_PageStream_plain(benchmark::State& state) {
  Fixture& f = fixture();
  std::string body = "return await plainStream(" + std::to_string(kStreamChunks) + ");";
  for (auto _ : state) runBare(f, body);
  state.SetBytesProcessed(state.iterations() * kStreamChunks * kChunk);
}

// Channel values framed into the page's evaluations: the channel's send, the
// outbox and the batch text, against a fake page that acknowledges at once.
void BM_PageChannelFraming(benchmark::State& state) {
  auto native = std::make_unique<testing::FakeNativeWindow>();
  std::shared_ptr<std::vector<std::string>> evals = native->calls;
  auto w = std::make_shared<Window>(std::move(native));
  w->secret = "framing";
  w->resetPage();
  detail::callState call{.page = w->pageContext(), .ctx = w->pageContext(), .cancel = nullptr, .key = "k",
                         .channels = {}};
  std::shared_ptr<pageChannel> ch = detail::openChannel(call, 1);
  std::string value = "\"" + std::string(static_cast<size_t>(kChunk), 'x') + "\"";
  std::int64_t seq = 0;
  for (auto _ : state) {
    if (base::Error err = detail::channelSend(*ch, value)) {
      state.SkipWithError(err.Text().c_str());
      break;
    }
    ++seq;
    if (seq % 8 == 0) {
      w->flush();
      evals->clear();  // the fake page keeps nothing
      w->channelAck(1, "k", seq);
    }
  }
  w->flush();
  state.SetBytesProcessed(state.iterations() * static_cast<std::int64_t>(value.size()));
  detail::channelClose(*ch);
  w->flush();
  mainLoop().Drain();
}

constexpr int kEvents = 1000;
constexpr std::string_view kEventName = "app:progress";

progress progressStep(int i) { return {.N = i, .Text = "step " + std::to_string(i % 10)}; }

// A page window over a fake native window that keeps its evaluations.
struct fakePage {
  std::shared_ptr<std::vector<std::string>> evals;
  std::shared_ptr<Window> window;
};

fakePage newFakePage() {
  auto native = std::make_unique<testing::FakeNativeWindow>();
  fakePage p{.evals = native->calls, .window = std::make_shared<Window>(std::move(native))};
  p.window->secret = "events";
  p.window->resetPage();
  return p;
}

// The batch text the page receives for kEvents progress events: each event
// encoded, queued, and the one posted flush run.
std::string velkEventBatch(fakePage& p) {
  for (int i = 0; i < kEvents; ++i) {
    base::Result<message> m = encodeEvent(kEventName, progressStep(i));
    p.window->enqueue(std::move(*m), false);
  }
  mainLoop().Drain();
  std::string text = p.evals->empty() ? std::string() : std::move(p.evals->back());
  p.evals->clear();
  return text;
}

// The same text written by nlohmann::json from the same values.
std::string nlohmannEventBatch() {
  nlohmann::ordered_json batch = nlohmann::ordered_json::array();
  for (int i = 0; i < kEvents; ++i) {
    progress step = progressStep(i);
    batch.push_back({{"t", "event"}, {"n", kEventName}, {"p", {{"n", step.N}, {"text", step.Text}}}});
  }
  return "__velk.receive(" + batch.dump() + ")";
}

void BM_PageEventBatch_velk(benchmark::State& state) {
  fakePage p = newFakePage();
  // The fake page records "eval " and the script.
  if (std::string text = velkEventBatch(p); text != "eval " + nlohmannEventBatch()) {
    state.SkipWithError("the batch differs from nlohmann::json's text");
    return;
  }
  for (auto _ : state) {
    std::string text = velkEventBatch(p);
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
}

void BM_PageEventBatch_nlohmann(benchmark::State& state) {
  for (auto _ : state) {
    std::string text = nlohmannEventBatch();
    benchmark::DoNotOptimize(text);
  }
  state.SetItemsProcessed(state.iterations() * kEvents);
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
BENCHMARK(BM_PageRoundTrip_velk)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_PageRoundTrip_plain)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_PageStream_velk)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_PageStream_plain)->Unit(benchmark::kMillisecond)->MinTime(3)->UseRealTime();
BENCHMARK(BM_PageChannelFraming)->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BM_PageEventBatch_velk)->Unit(benchmark::kMicrosecond)->MinTime(1);
BENCHMARK(BM_PageEventBatch_nlohmann)->Unit(benchmark::kMicrosecond)->MinTime(1);

class Ratios final : public benchratios::TimesReporter {
 public:
  void Finalize() override {
    TimesReporter::Finalize();
    peerRatios("velk",
               "ours over WebKit's own calls, file://, the plain loop and nlohmann::json (goals: PageLoad 1.1, "
               "PageCall 1.2, PageBigDocument 1.3, PageRoundTrip 1.3, PageStream 1/0.7, PageEventBatch below 1)");
    const auto subjects = bySubject();
    if (auto it = subjects.find("PageEventBatch"); it != subjects.end() && it->second.contains("velk")) {
      line("  %-44s %8.3f µs (goal: under 1)\n", "PageEventBatch per event", it->second.at("velk") * 1e6 / kEvents);
    }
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
    bindBench();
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
