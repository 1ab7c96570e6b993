// Unicode tables generated from the Unicode Character Database
// (tools/unicode/generate.py) with Go's definitions, so that the text helpers
// of base/strings.h answer exactly as a current Go build's do.
#pragma once

#include <cstdint>
#include <span>

namespace base::internal {

struct RuneRange {
  char32_t lo, hi;  // inclusive
};

// Go's unicode.CaseRange: deltas to the upper and lower case forms; where
// `upper_lower` is set the range alternates upper, lower, upper, ...
struct CaseRange {
  char32_t lo, hi;
  int32_t upper, lower;
  bool upper_lower;
};

struct FoldPair {
  char32_t from, to;
};

// Sorted, disjoint, maximal runs.
std::span<const RuneRange> WhiteSpaceRanges() noexcept;  // White_Space
std::span<const RuneRange> PrintRanges() noexcept;       // unicode.IsPrint
// Sorted as unicode.CaseRanges.
std::span<const CaseRange> CaseRanges() noexcept;
// Sorted by `from`: the runes whose unicode.SimpleFold is not their other case.
std::span<const FoldPair> CaseOrbit() noexcept;

}  // namespace base::internal
