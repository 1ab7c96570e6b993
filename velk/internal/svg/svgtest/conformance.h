// The conformance harness: scores the renderer's pictures against those of
// reference renderers (librsvg and resvg) and sorts every difference into
// a verdict, so that only divergences nobody has explained fail a test.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/internal/svg/svgtest/svgtest.h"

namespace velk::svg::svgtest {

// How far two pictures of one size are apart, in premultiplied bytes.
struct Score {
  int Max = 0;         // the largest difference of one byte
  double Mean = 0;     // the mean difference over every byte
  double Beyond = 0;   // the share of pixels with some byte off by more than 32
};

// Pictures of different sizes score as far apart as can be.
Score Compare(const Pixels& a, const Pixels& b);
// Close enough to call the same picture: a mean of at most 1 and at most
// 0.5 % of the pixels beyond 32.
bool Matches(const Score& s);

enum class Verdict {
  Match,            // we match at least one oracle
  Intended,         // listed in the divergences with the rule behind it
  OraclesDisagree,  // we match neither, and neither oracle matches the other
  Unexplained,
};
std::string_view VerdictName(Verdict v);

// The intended divergences: rules, each with the documents it explains.
//
//   # comment
//   rule <id>: <why we draw differently>
//     <document> <document> ...      names, or patterns with * for any run
struct Divergences {
  struct Rule {
    std::string ID;
    std::string Why;
    std::vector<std::string> Docs;
  };
  std::vector<Rule> Rules;
  // The rule explaining a document, or none.
  const Rule* Find(std::string_view doc) const;
};
base::Result<Divergences> ParseDivergences(std::string_view text);

struct Judgement {
  std::string Name;
  Verdict V = Verdict::Unexplained;
  std::optional<Score> Rsvg, Resvg, Oracles;
  std::string Rule;  // the divergence rule, for Intended
};

// Judges our picture against whichever oracles there are.
Judgement Judge(std::string_view name, const Pixels& ours, const Pixels* rsvg, const Pixels* resvg,
                const Divergences& div);

// Ours, each oracle there is, and the difference of ours from the first
// oracle, side by side on a grey checkerboard, written to `path`.
base::Error WriteComparison(const std::string& path, const Pixels& ours, const Pixels* rsvg, const Pixels* resvg);

// One line per judgement and a count per verdict.
std::string Report(const std::vector<Judgement>& js);

}  // namespace velk::svg::svgtest
