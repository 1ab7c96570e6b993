// FakeCT: Core Foundation, Core Text and Core Graphics as a table of fake
// functions registered in an objctest::FakeLoader, so that the Core Text
// engine runs here. Native objects are counted (a release too many, or use
// of a released object, stops the process); fonts have fixed metrics and
// traits; the typesetter lays one glyph per UTF-16 unit with a fixed advance
// (right to left for Hebrew), honouring run delegates, tracking and
// kerning, and suggests line breaks by width or from a script; bitmap
// contexts record their settings; glyph paths have known elements.
#pragma once

#include <array>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "velk/internal/objc/objctest/fake.h"
#include "velk/internal/text/coretext_binding.h"

namespace velk::text::texttest {

// One face the fake knows.
struct FakeFace {
  std::string Family;
  double Weight = 0;  // the native weight trait
  bool Italic = false;
  bool Mono = false;
  bool Color = false;
  // Metrics in units of the font size at size 1 (scaled by the size).
  double Ascent = 0.8, Descent = 0.2, Leading = 0;
  double UnderlinePosition = -0.1, UnderlineThickness = 0.05, XHeight = 0.5;
  unsigned UnitsPerEm = 1000;
  std::vector<uint8_t> OS2;  // the OS/2 table; empty: none
  // Absolute metrics at any size when set (tests of the formulas).
  std::optional<double> FixedAscent, FixedDescent, FixedUnderlinePosition, FixedUnderlineThickness, FixedXHeight;
};

// What the last bitmap context was set to.
struct FakeContext {
  size_t W = 0, H = 0, BytesPerRow = 0;
  bool Colorspace = false;
  uint32_t Info = 0;
  bool Antialias = false, Smooth = false, SubpixelPositioning = false, SubpixelPosition = false;
  bool SubpixelQuantization = true, SubpixelQuantize = true;
  double Gray = -1, Scale = 0, DrawX = 0, DrawY = 0;
  int Drawn = 0;
};

class FakeCT {
 public:
  FakeCT();
  ~FakeCT();
  FakeCT(const FakeCT&) = delete;
  FakeCT& operator=(const FakeCT&) = delete;

  // The libraries and symbols; remove any to test the loader.
  objc::objctest::FakeLoader Loader;
  objc::objctest::FakeRuntime Runtime;

  // loadCoreText over Loader, its typed sends made the fake's.
  base::Result<ctBinding> Load();
  // The engine (or the stub), log lines going to Logs.
  std::unique_ptr<engine> Engine();
  // An engine over a fake of its own, which it owns; `setup` configures
  // the fake first.
  static std::unique_ptr<engine> NewEngine(const std::function<void(FakeCT&)>& setup = {});
  std::vector<std::string> Logs;

  // Installed faces; "Helvetica Neue", "Times", "Menlo" and the UI font
  // ".AppleSystemUIFont" are there at first.
  std::vector<FakeFace> Installed;
  // Offers NSFont's system fonts (weights kept in the font); off at first.
  void EnableNSFont();
  // The "AppleFontSmoothing" default; none: absent.
  void SetSmoothing(std::optional<int> v);
  // Font data holding these faces, for register.
  static std::vector<uint8_t> FontData(const std::vector<FakeFace>& faces);

  // Units a glyph advances, times the font size.
  double Advance = 0.5;
  // Line-break suggestions returned in order before fitting by width.
  std::deque<long> Suggestions;

  // Native objects alive (constants left out).
  int Live() const;
  // Whether a native object is alive, and its retain count.
  bool Alive(cfRef p) const;
  int Retains(cfRef p) const;
  // Describes a native font: "<family> <size> w<weight>[ italic][ slanted][ cascade=a,b][ features=n]".
  std::string Describe(cfRef font) const;
  FakeContext LastContext;
  int DelegatesMade = 0;
  // Ascent, descent and width of every delegate unit laid, in order.
  std::vector<std::array<double, 3>> DelegateMetrics;

  struct state;
  std::unique_ptr<state> s_;
};

}  // namespace velk::text::texttest
