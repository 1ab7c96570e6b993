/*
 * Judges our renderings against two reference renderers, rsvg and resvg. Compare scores the pixel
 * differences and Matches decides whether a score is close enough. Judge picks a verdict for each
 * document, consulting the divergences rules that ParseDivergences reads from a text file. Report
 * turns the judgements into a table with a tally. WriteComparison writes an enlarged side-by-side
 * PNG of the renderings and their difference.
 */
#include "velk/internal/svg/svgtest/conformance.h"

#include <algorithm>
#include <cstdlib>
#include <map>

#include <fmt/format.h>

#include "base/strings.h"

namespace velk::svg::svgtest {

// A size mismatch scores as totally different: Max 255, Mean 255, Beyond 1. Otherwise Mean is the
// average absolute difference per channel, and Beyond is the share of pixels whose worst channel
// differs by more than 32.
Score Compare(const Pixels& a, const Pixels& b) {
  if (a.W != b.W || a.H != b.H || a.Pix.size() != b.Pix.size()) return {255, 255, 1};
  Score s;
  uint64_t sum = 0;
  size_t beyond = 0;
  for (size_t i = 0; i < a.Pix.size(); i += 4) {
    int worst = 0;
    for (size_t c = 0; c < 4; ++c) {
      int d = std::abs(int{a.Pix[i + c]} - int{b.Pix[i + c]});
      sum += static_cast<uint64_t>(d);
      worst = std::max(worst, d);
    }
    s.Max = std::max(s.Max, worst);
    if (worst > 32) ++beyond;
  }
  const size_t pixels = a.Pix.size() / 4;
  // Empty images leave Mean and Beyond at Score's defaults instead of dividing by zero.
  if (pixels > 0) {
    // Divides by channels, not pixels: one channel off by 40 in a 100-pixel image gives a Mean of
    // 40 / 400 = 0.1.
    s.Mean = static_cast<double>(sum) / static_cast<double>(a.Pix.size());
    s.Beyond = static_cast<double>(beyond) / static_cast<double>(pixels);
  }
  return s;
}

// For 64 × 64 (4096 pixels), 0.005 allows at most 20 pixels off by more than 32, and the mean
// channel difference must be at most 1.
bool Matches(const Score& s) { return s.Mean <= 1 && s.Beyond <= 0.005; }

std::string_view VerdictName(Verdict v) {
  switch (v) {
    case Verdict::Match:
      return "match";
    case Verdict::Intended:
      return "intended divergence";
    case Verdict::OraclesDisagree:
      return "oracles disagree";
    case Verdict::Unexplained:
      return "unexplained";
  }
  // Reached only for a value outside the enumerators.
  return "?";
}

namespace {

// Glob with * only.
bool match(std::string_view pat, std::string_view s) {
  // Without a star the match must be exact; otherwise the text before the first star must be a
  // prefix, and the rest of the pattern is tried against every suffix. "a*c" matches "abbc" when
  // "c" meets the suffix "c".
  size_t star = pat.find('*');
  if (star == std::string_view::npos) return pat == s;
  std::string_view head = pat.substr(0, star);
  if (!s.starts_with(head)) return false;
  pat.remove_prefix(star + 1);
  s.remove_prefix(head.size());
  for (size_t i = 0; i <= s.size(); ++i) {
    if (match(pat, s.substr(i))) return true;
  }
  return false;
}

}  // namespace

// The first rule in file order with any matching pattern wins; none gives null.
const Divergences::Rule* Divergences::Find(std::string_view doc) const {
  for (const Rule& r : Rules) {
    for (const std::string& d : r.Docs) {
      if (match(d, doc)) return &r;
    }
  }
  return nullptr;
}

// Blank and "#" lines are skipped. "rule <id>: <why>" opens a rule, and each following indented
// line adds whitespace-separated document patterns to the latest rule.
base::Result<Divergences> ParseDivergences(std::string_view text) {
  Divergences div;
  int line_no = 0;
  for (std::string_view line : base::Split(text, "\n")) {
    ++line_no;
    std::string_view t = base::TrimSpace(line);
    if (t.empty() || t.starts_with("#")) continue;
    if (t.starts_with("rule ")) {
      size_t colon = t.find(':');
      if (colon == std::string_view::npos) {
        return std::unexpected(base::Errorf("svgtest: divergences line {}: a rule needs \"rule <id>: <why>\"", line_no));
      }
      // The id is the text between "rule " and the first colon, and the rest after that colon is
      // the second field, both trimmed.
      div.Rules.push_back({std::string(base::TrimSpace(t.substr(5, colon - 5))),
                           std::string(base::TrimSpace(t.substr(colon + 1))), {}});
      continue;
    }
    // Indentation is checked on the untrimmed line; a document line before any rule, or not
    // indented, is an error naming its line number.
    if (div.Rules.empty() || line.empty() || !IsSpace(line[0])) {
      return std::unexpected(base::Errorf("svgtest: divergences line {}: documents belong indented under a rule", line_no));
    }
    for (std::string_view f : base::Fields(t)) div.Rules.back().Docs.emplace_back(f);
  }
  return div;
}

// Checks in a fixed order: a match with either oracle wins, even for a document listed under a
// rule; then a divergence rule; then oracle disagreement, which needs both oracles; otherwise
// unexplained.
Judgement Judge(std::string_view name, const Pixels& ours, const Pixels* rsvg, const Pixels* resvg,
                const Divergences& div) {
  Judgement j;
  j.Name = name;
  if (rsvg != nullptr) j.Rsvg = Compare(ours, *rsvg);
  if (resvg != nullptr) j.Resvg = Compare(ours, *resvg);
  if (rsvg != nullptr && resvg != nullptr) j.Oracles = Compare(*rsvg, *resvg);
  if ((j.Rsvg && Matches(*j.Rsvg)) || (j.Resvg && Matches(*j.Resvg))) {
    j.V = Verdict::Match;
  } else if (const Divergences::Rule* r = div.Find(name)) {
    j.V = Verdict::Intended;
    j.Rule = r->ID;
  } else if (j.Oracles && !Matches(*j.Oracles)) {
    j.V = Verdict::OraclesDisagree;
  } else {
    j.V = Verdict::Unexplained;
  }
  return j;
}

base::Error WriteComparison(const std::string& path, const Pixels& ours, const Pixels* rsvg, const Pixels* resvg) {
  std::vector<const Pixels*> panels{&ours};
  if (rsvg != nullptr) panels.push_back(rsvg);
  if (resvg != nullptr) panels.push_back(resvg);
  // The diff panel compares against rsvg when given, else resvg, and only when the sizes agree.
  const Pixels* ref = rsvg != nullptr ? rsvg : resvg;
  Pixels diff(ours.W, ours.H);
  if (ref != nullptr && ref->W == ours.W && ref->H == ours.H) {
    for (size_t i = 0; i < ours.Pix.size(); i += 4) {
      int d = 0;
      for (size_t c = 0; c < 4; ++c) d = std::max(d, std::abs(int{ours.Pix[i + c]} - int{ref->Pix[i + c]}));
      // Red grows with the difference; anything beyond 32 is fully red.
      const uint8_t v = static_cast<uint8_t>(std::min(255, d * 8));
      diff.Pix[i] = v;
      // Pixels with no difference stay transparent, so the checkerboard shows through them.
      diff.Pix[i + 3] = v == 0 ? 0 : 255;
    }
    panels.push_back(&diff);
  }
  // Small pictures are enlarged (each pixel a square) so that a person sees
  // which pixels differ.
  int64_t zoom = 1;
  // Aims for panels about 192 pixels tall: H = 16 gives 12, H = 8 gives 24, which is capped at 16,
  // and H above 192 keeps 1.
  for (const Pixels* p : panels) zoom = std::max(zoom, 192 / std::max<int64_t>(p->H, 1));
  zoom = std::min<int64_t>(zoom, 16);
  int64_t w = 0, h = 0;
  for (const Pixels* p : panels) {
    // Each panel is followed by a 4-pixel gap.
    w += p->W * zoom + 4;
    h = std::max(h, p->H * zoom);
  }
  Pixels out(w, h);
  // A checkerboard shows transparency.
  for (int64_t y = 0; y < h; ++y) {
    for (int64_t x = 0; x < w; ++x) {
      // Alternating 8 × 8 squares of grey 204 and white 255.
      uint8_t g = ((x / 8 + y / 8) % 2) != 0 ? 204 : 255;
      uint8_t* p = out.At(x, y);
      p[0] = p[1] = p[2] = g;
      p[3] = 255;
    }
  }
  int64_t ox = 0;
  for (const Pixels* p : panels) {
    for (int64_t y = 0; y < p->H * zoom; ++y) {
      for (int64_t x = 0; x < p->W * zoom; ++x) {
        // Nearest-neighbour enlargement: each source pixel fills a zoom × zoom square.
        const uint8_t* s = p->At(x / zoom, y / zoom);
        uint8_t* d = out.At(ox + x, y);
        const uint32_t inv = 255u - s[3];
        for (size_t c = 0; c < 4; ++c) {
          // Premultiplied source-over onto the opaque background, rounded: alpha 0 leaves the
          // checkerboard, alpha 255 replaces it.
          d[c] = static_cast<uint8_t>(s[c] + (d[c] * inv + 127) / 255);
        }
      }
    }
    ox += p->W * zoom + 4;
  }
  return WritePNG(path, out);
}

std::string Report(const std::vector<Judgement>& js) {
  std::string s = fmt::format("{:<40} {:<20} {:>22} {:>22} {:>22}\n", "document", "verdict", "rsvg max/mean/>32",
                              "resvg max/mean/>32", "oracles max/mean/>32");
  auto col = [](const std::optional<Score>& sc) {
    // A missing score shows as "-"; Beyond is printed as a percentage.
    return sc ? fmt::format("{}/{:.2f}/{:.2f}%", sc->Max, sc->Mean, sc->Beyond * 100) : std::string("-");
  };
  // std::map orders the closing tally by verdict name.
  std::map<std::string_view, int> counts;
  for (const Judgement& j : js) {
    ++counts[VerdictName(j.V)];
    std::string verdict(VerdictName(j.V));
    if (!j.Rule.empty()) verdict += " (" + j.Rule + ")";
    s += fmt::format("{:<40} {:<20} {:>22} {:>22} {:>22}\n", j.Name, verdict, col(j.Rsvg), col(j.Resvg),
                     col(j.Oracles));
  }
  s += fmt::format("{} documents:", js.size());
  for (const auto& [v, n] : counts) s += fmt::format(" {} {};", v, n);
  s += "\n";
  return s;
}

}  // namespace velk::svg::svgtest
