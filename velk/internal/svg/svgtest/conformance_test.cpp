// The renderer against librsvg and resvg: the project's corpus against the
// committed oracle PNGs (tools/svgref/render.mjs makes them), and Debian's
// Adwaita symbolic icons against rsvg-convert run now. Each run prints its
// report; a picture that matches neither oracle is written beside ours with
// the difference (into VELK_RASTER_PNG, else the temporary folder).
#include "velk/internal/svg/svgtest/conformance.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/context.h"
#include "base/file.h"
#include "base/process.h"
#include "base/strings.h"

namespace velk::svg::svgtest {
namespace {

namespace fs = std::filesystem;

std::string outDir() {
  const char* d = std::getenv("VELK_RASTER_PNG");
  std::string dir = d != nullptr && *d != '\0' ? d : fs::temp_directory_path().string();
  (void)base::MkdirAll(dir);
  return dir;
}

Divergences divergences() {
  auto text = base::ReadFile("testdata/divergences.txt");
  if (!text) base::Misusef("svgtest: {}", text.error());
  auto div = ParseDivergences(*text);
  if (!div) base::Misusef("svgtest: {}", div.error());
  return *div;
}

std::string safe(std::string name) {
  std::replace(name.begin(), name.end(), '/', '_');
  return name;
}

TEST(ScoreTest, CompareAndVerdicts) {
  Pixels a(10, 10), b(10, 10);
  EXPECT_TRUE(Matches(Compare(a, b)));
  b.At(3, 3)[3] = 40;  // one pixel of 100 beyond 32: 1 %
  Score s = Compare(a, b);
  EXPECT_EQ(s.Max, 40);
  EXPECT_DOUBLE_EQ(s.Beyond, 0.01);
  EXPECT_FALSE(Matches(s));
  EXPECT_FALSE(Matches(Compare(a, Pixels(10, 11))));

  auto div = ParseDivergences("# why\nrule text: text is not drawn\n  text-* other\n");
  ASSERT_TRUE(div.has_value()) << div.error().Text();
  EXPECT_FALSE(ParseDivergences("stray\n").has_value());
  const struct {
    const char* name;
    const char* doc;
    const Pixels* rsvg;
    const Pixels* resvg;
    Verdict want;
  } rows[] = {
      {"matches one oracle", "x", &b, &a, Verdict::Match},
      {"listed", "text-1", &b, &b, Verdict::Intended},
      {"oracles disagree", "y", &b, nullptr, Verdict::Unexplained},
      {"both differ from each other", "y", &b, &b, Verdict::Unexplained},
  };
  for (const auto& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Judge(r.doc, a, r.rsvg, r.resvg, *div).V, r.want);
  }
  Pixels c(10, 10);
  c.At(5, 5)[3] = 200;
  EXPECT_EQ(Judge("y", a, &b, &c, *div).V, Verdict::OraclesDisagree);
}

TEST(ConformanceTest, ProjectCorpus) {
  const Divergences div = divergences();
  auto manifest = base::ReadFile("testdata/oracle/manifest.txt");
  ASSERT_TRUE(manifest.has_value()) << manifest.error().Text();
  std::vector<Judgement> js;
  for (std::string_view line : base::Split(base::TrimSpace(*manifest), "\n")) {
    auto f = base::Fields(line);
    ASSERT_EQ(f.size(), 3u) << line;
    const std::string name(f[0]);
    SCOPED_TRACE(name);
    const int64_t w = std::stoll(std::string(f[1])), h = std::stoll(std::string(f[2]));
    auto text = base::ReadFile("testdata/corpus/" + name + ".svg");
    ASSERT_TRUE(text.has_value()) << text.error().Text();
    auto doc = Parse(*text);
    ASSERT_TRUE(doc.has_value()) << doc.error().Text();
    Pixels ours = Render(**doc, w, h);
    Save(ours, "svg-corpus-" + name);
    auto rsvg = ReadPNG("testdata/oracle/" + name + ".rsvg.png");
    auto resvg = ReadPNG("testdata/oracle/" + name + ".resvg.png");
    ASSERT_TRUE(rsvg.has_value()) << rsvg.error().Text();
    ASSERT_TRUE(resvg.has_value()) << resvg.error().Text();
    Judgement j = Judge(name, ours, &*rsvg, &*resvg, div);
    if (j.V != Verdict::Match) {
      EXPECT_TRUE(WriteComparison(fs::path(outDir()) / ("svg-conformance-" + name + ".png"), ours, &*rsvg, &*resvg)
                      .ok());
    }
    EXPECT_NE(j.V, Verdict::Unexplained) << "ours, rsvg, resvg and the difference: "
                                         << (fs::path(outDir()) / ("svg-conformance-" + name + ".png")).string();
    js.push_back(std::move(j));
  }
  std::fputs(Report(js).c_str(), stdout);
}

// Debian's Adwaita symbolic icons (CC-BY-SA-3.0 or LGPL-3, read from the
// installed theme) at 16 and 48 pixels against rsvg-convert.
TEST(ConformanceTest, Adwaita) {
  auto rsvg = base::LookPath("rsvg-convert");
  if (!rsvg) GTEST_SKIP() << "rsvg-convert is missing (Debian librsvg2-bin); the Adwaita icons are not compared";
  const fs::path theme = "/usr/share/icons/Adwaita";
  if (!fs::is_directory(theme)) GTEST_SKIP() << "the Adwaita theme is missing (Debian adwaita-icon-theme)";
  std::vector<fs::path> files;
  for (const auto& e : fs::recursive_directory_iterator(theme)) {
    const std::string n = e.path().filename().string();
    if (e.is_regular_file() && n.ends_with("-symbolic.svg")) files.push_back(e.path());
  }
  std::sort(files.begin(), files.end());
  ASSERT_GT(files.size(), 500u);
  const Divergences div = divergences();
  const std::string tmp = (fs::temp_directory_path() / fmt::format("svgtest-adwaita-{}", ::getpid())).string();
  ASSERT_TRUE(base::MkdirAll(tmp).ok());

  struct Item {
    fs::path file;
    int size;
  };
  std::vector<Item> items;
  for (const fs::path& f : files) {
    for (int size : {16, 48}) items.push_back({f, size});
  }
  std::vector<Judgement> js(items.size());
  std::vector<std::string> failures(items.size());
  std::atomic<size_t> next{0};
  auto work = [&] {
    for (size_t i; (i = next.fetch_add(1)) < items.size();) {
      const Item& it = items[i];
      const std::string name = fmt::format("adwaita/{}/{}@{}", it.file.parent_path().filename().string(),
                                           it.file.stem().string(), it.size);
      const std::string png = fmt::format("{}/{}.png", tmp, i);
      base::RunOutput out = base::Run(base::Background(), {*rsvg, "-w", std::to_string(it.size), "-h",
                                                           std::to_string(it.size), "-o", png, it.file.string()});
      if (!out.err.ok()) {
        failures[i] = fmt::format("{}: rsvg-convert: {} {}", name, out.err.Text(), out.stderr_data);
        continue;
      }
      auto ref = ReadPNG(png);
      std::error_code ec;
      fs::remove(png, ec);
      auto text = base::ReadFile(it.file.string());
      if (!ref || !text) {
        failures[i] = fmt::format("{}: cannot read the icon or rsvg's picture", name);
        continue;
      }
      auto doc = Parse(*text);
      if (!doc) {
        failures[i] = fmt::format("{}: {}", name, doc.error().Text());
        continue;
      }
      Pixels ours = Render(**doc, it.size, it.size);
      js[i] = Judge(name, ours, &*ref, nullptr, div);
      if (js[i].V != Verdict::Match) {
        (void)WriteComparison(fs::path(outDir()) / ("svg-conformance-" + safe(name) + ".png"), ours, &*ref, nullptr);
      }
    }
  };
  std::vector<std::thread> threads;
  for (int t = 0; t < 8; ++t) threads.emplace_back(work);
  for (auto& th : threads) th.join();
  std::error_code ec;
  fs::remove_all(tmp, ec);
  for (const std::string& f : failures) EXPECT_TRUE(f.empty()) << f;
  std::vector<Judgement> shown;
  for (const Judgement& j : js) {
    EXPECT_NE(j.V, Verdict::Unexplained) << j.Name;
    if (j.V != Verdict::Match) shown.push_back(j);
  }
  std::fputs(Report(shown).c_str(), stdout);
  std::fprintf(stdout, "adwaita: %zu pictures of %zu icons compared; the rest match\n", js.size(), files.size());
}

}  // namespace
}  // namespace velk::svg::svgtest
