// The Core Text engine's record, shared by its font, shaping and drawing
// files. Private to the package.
#pragma once

#include <array>
#include <memory>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "velk/internal/text/boundaries.h"
#include "velk/internal/text/coretext_binding.h"
#include "velk/internal/text/engine.h"

namespace velk::text {

// The weight table: a CSS-like weight (clamped to 100 … 900) as Core Text's
// weight trait, interpolated between the hundreds.
double ctWeight(double weight) noexcept;

// The inline-object metrics Core Text asks its run delegates for: ascent,
// descent and width per delegate, at fixed addresses until the next reset.
class ctDelegates {
 public:
  explicit ctDelegates(const ctBinding& b);
  // n zero entries; delegates made before are no longer in use.
  void reset(size_t n);
  // A new run delegate for entry i with the object's size, or none.
  cfRef delegate(size_t i, float width, float height);

 private:
  const ctBinding& b_;
  runDelegateCallbacks callbacks_;
  std::unique_ptr<std::array<double, 3>[]> metrics_;
  size_t n_ = 0;
};

struct ctStyleKey {
  std::string family;
  float size = 0;
  int weight = 0;
  bool italic = false;
  std::string features;
  friend bool operator==(const ctStyleKey&, const ctStyleKey&) = default;
};
struct ctStyleKeyHash {
  size_t operator()(const ctStyleKey& k) const noexcept;
};
struct ctAttrsKey {
  cfRef font = nullptr;
  bool rtl = false;
  std::string lang;
  friend bool operator==(const ctAttrsKey&, const ctAttrsKey&) = default;
};
struct ctAttrsKeyHash {
  size_t operator()(const ctAttrsKey& k) const noexcept;
};
struct ctBandKey {
  cfRef font = nullptr;
  uint32_t glyph = 0;
  float lo = 0, hi = 0;
  friend bool operator==(const ctBandKey&, const ctBandKey&) = default;
};
struct ctBandKeyHash {
  size_t operator()(const ctBandKey& k) const noexcept;
};

struct ctRegisteredFace {
  cfRef desc = nullptr;  // retained by the engine
  double weight = 0;
  bool italic = false;
  bool mono = false;
};

class coreText final : public engine, public fontForgetter {
 public:
  explicit coreText(std::shared_ptr<const ctBinding> b);
  ~coreText() override;
  coreText(const coreText&) = delete;
  coreText& operator=(const coreText&) = delete;

  // engine
  std::vector<FontFamily> appFamilies() override;
  float baseline(float y) override;
  std::vector<Stroke> decorate(const decoRange& r) override;
  FontRef font(const Style& style) override;
  bitmap glyph(const Font& font, uint32_t id, float scale, float x, Shade shade, bool subpixel) override;
  bool join() override { return false; }
  std::pair<int, bool> positions(const Font& font, float scale, bool subpixel) override;
  base::Error registerFont(std::span<const uint8_t> data, const std::string& name) override;
  void resetScratch() override { scratch_.resetScratch(); }
  std::span<const shapedLine> shape(std::span<const char32_t> runes, const Style& base, std::span<const Span> spans,
                                    float width, bool rtl, bool no_break_words) override;
  familyLister systemFamilies() override;
  std::pair<scene::TextParams, bool> textParams() override { return {{}, false}; }
  fontForgetter* asFontForgetter() override { return this; }

  // fontForgetter
  int fontCount() override;
  void forgetFonts() override;

  // Internals the tests reach.
  size_t primaryCount() const { return primary_.size(); }
  size_t attrsCount() const { return attrs_.size(); }
  size_t bandsCount() const { return bands_.size(); }
  bool smooth() const { return smooth_; }
  cfRef ctFont(const Style& style);
  FontRef fontOf(cfRef native);
  // Underline offset below the baseline and thickness; strikethrough height
  // above it and thickness (units of the font size).
  std::pair<float, float> underline(cfRef font);
  std::pair<float, float> strikethrough(cfRef font);
  // The ink of a glyph inside the band [lo, hi] (y up), (a, b, ok).
  std::tuple<float, float, bool> inkInBand(cfRef font, uint32_t glyph, float lo, float hi);

 private:
  void forgetPrimary();
  cfRef systemFont(double size, int weight, bool italic, bool mono);
  cfRef named(const std::string& family, double size, int weight, bool italic);
  cfRef registeredFont(const std::vector<ctRegisteredFace>& faces, const ctStyleKey& k);
  cfRef withFeatures(cfRef font, const std::vector<feature>& fs);
  cfRef syntheticItalic(cfRef font);
  bool isColor(cfRef font);
  FontRef runFont(cfRef native, bool synthetic);
  cfRef styleSpans(cfRef attributed, const Style& base, std::span<const Span> spans, std::span<const char32_t> runes);
  void line(cfRef ln, size_t n, bool italic);
  cfRef number(double v);
  bool fontSmoothing();

  std::shared_ptr<const ctBinding> bp_;
  const ctBinding& b_;
  shapeScratch scratch_;
  cfRef styles_[2] = {};
  cfRef srgb_ = nullptr;
  bool smooth_ = true;
  std::unordered_map<ctBandKey, std::pair<float, float>, ctBandKeyHash> bands_;
  std::unordered_map<ctStyleKey, cfRef, ctStyleKeyHash> primary_;
  std::unordered_map<unsigned long, std::vector<FontRef>> fonts_;
  std::unordered_map<cfRef, FontRef> native_;
  std::unordered_map<const Font*, FontRef> oblique_;
  cfRef italic_ = nullptr;
  std::unordered_map<ctAttrsKey, cfRef, ctAttrsKeyHash> attrs_;
  segmenter seg_;
  std::vector<bool> breaks_;
  std::unordered_map<cfRef, bool> color_;
  std::u16string u16_;
  std::vector<int> index_, at_;
  std::vector<cfRef> keys_, values_;
  std::vector<uint16_t> runIDs_;
  std::vector<cgPoint> runPoints_;
  std::vector<cgSize> runAdvances_;
  std::vector<cfIndex> runIndices_;
  std::unordered_map<std::string, std::vector<ctRegisteredFace>> registered_;
  std::vector<std::string> names_;
  ctDelegates delegates_;
};

}  // namespace velk::text
