// The application's looks: building the theme catalog (the six built-in
// themes and every Ghostty theme of the terminal's table derived), the
// ".quibtheme" reader beside toml++ on the same 200 files (the ratio is
// printed after the runs), and the per-frame theme application with an
// unchanged look, which must not allocate.
#define TOML_HEADER_ONLY 1
#include <toml++/toml.h>

#include <benchmark/benchmark.h>

#include <fmt/format.h>

#include <string>
#include <vector>

#include "app/app.h"
#include "app/look/catalog.h"
#include "app/look/files.h"
#include "ratios.h"
#include "velk/plugins/terminal/ghostty_themes.h"
#include "velk/ui/uitest/uitest.h"

namespace {

namespace look = app::look;

void BM_Look_Catalog(benchmark::State& state) {
  look::Ghostty builtins;  // the terminal's table only, not the machine's theme folder
  builtins.List = [] { return velk::terminal::ghosttyThemes(""); };
  builtins.Lookup = [](std::string_view name) { return velk::terminal::ghosttyTheme(name, ""); };
  size_t themes = 0;
  for (auto _ : state) {
    look::Catalog c = look::LoadCatalog("", "", builtins);
    themes = c.themes.size();
    benchmark::DoNotOptimize(c);
  }
  state.counters["themes"] = static_cast<double>(themes);
}
BENCHMARK(BM_Look_Catalog)->Unit(benchmark::kMillisecond);

// 200 ".quibtheme" files of the usual shape, each a little different.
const std::vector<std::string>& quibFiles() {
  static const std::vector<std::string> files = [] {
    std::vector<std::string> out;
    for (int i = 0; i < 200; ++i) {
      std::string palette;
      for (int p = 0; p < 16; ++p) palette += fmt::format("{}\"#{:02x}{:02x}{:02x}\"", p ? ", " : "", i, p * 15, 255 - i);
      out.push_back(fmt::format(
          "# theme {0}\ninherits = \"base\"\n\n[meta]\nname = \"Theme {0}\"\nmode = \"{1}\"\n\n"
          "[terminal]\nbackground = \"#{0:02x}2c34\"  # the window\nforeground = \"#abb2bf\"\ncursor = \"#528bff\"\n"
          "palette = [\n  {2}\n]\n\n[panel]\nbackground = \"#21252b\"\nsurface = \"#2c313a\"\nborder = \"#3e4451\"\n\n"
          "[token]\nforeground = \"#abb2bf\"\nsecondary = \"#7f848e\"\naccent = \"#61afef\"\nwarning = \"#d19a66\"\n"
          "success = \"#98c379\"\nradius = {3}\nshadow = true\n"
          "font-ui = \"-apple-system, BlinkMacSystemFont, 'Segoe UI', sans-serif\"\nfont-mono = \"'Menlo', ui-monospace\"\n",
          i, i % 2 ? "light" : "dark", palette, 2 + i % 7));
    }
    return out;
  }();
  return files;
}

void BM_Look_TOML_velk(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& f : quibFiles()) {
      base::Result<look::TOMLTables> t = look::ParseTOML(f);
      if (!t) state.SkipWithError("a file did not parse");
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Look_TOML_velk)->Unit(benchmark::kMicrosecond);

void BM_Look_TOML_tomlplusplus(benchmark::State& state) {
  for (auto _ : state) {
    for (const std::string& f : quibFiles()) {
      toml::table t = toml::parse(f);
      benchmark::DoNotOptimize(t);
    }
  }
  state.SetItemsProcessed(state.iterations() * 200);
}
BENCHMARK(BM_Look_TOML_tomlplusplus)->Unit(benchmark::kMicrosecond);

// applyTheme with an unchanged look, inside one frame of a window without a
// display; "allocs" counts heap allocations per call.
void BM_Look_ApplyTheme(benchmark::State& state) {
  std::shared_ptr<app::App> a = app::newApp(app::model::Team{}, "");
  a->terms = {nullptr, nullptr};
  int restyled = 0;
  a->restyle = [&](auto*, const auto&, const auto&) { ++restyled; };
  velk::ui::uitest::Window w;
  std::uint64_t allocs = 0;
  bool measured = false;
  w.Attach([&](velk::ui::Context& c) {
    a->applyTheme(c);  // the first call gives the terminals their look
    if (measured) return;
    measured = true;
    const std::uint64_t before = velk::ui::uitest::Allocations();
    for (auto _ : state) a->applyTheme(c);
    allocs = velk::ui::uitest::Allocations() - before;
  });
  w.Frame();
  state.counters["allocs"] = benchmark::Counter(static_cast<double>(allocs), benchmark::Counter::kAvgIterations);
  state.counters["restyled"] = restyled;
}
BENCHMARK(BM_Look_ApplyTheme);

class Ratios : public benchratios::TimesReporter {
  void Finalize() override {
    TimesReporter::Finalize();
    peerRatios("tomlplusplus", "toml++ time / velk time (above 1: velk is faster)");
  }
};

}  // namespace

int main(int argc, char** argv) {
  Ratios reporter;
  return benchratios::run(argc, argv, reporter);
}
