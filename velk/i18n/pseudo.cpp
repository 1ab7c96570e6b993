// Pseudo-locales: "en-XA" accents and pads every message, "ar-XB" forces it
// right to left, so untranslated or badly laid-out text shows without any
// translation work.

#include <array>

#include "base/strings.h"
#include "velk/i18n/internal.h"

namespace velk::i18n {
namespace {

// Indexed by the letter's offset from 'a' or 'A'. Each of the 26 entries replaces one ASCII
// letter.
constexpr std::array<char32_t, 26> kLowerAccents{
    0x00E5, 0x0180, 0x00E7, 0x00F0, 0x00E9, 0x0192, 0x011D, 0x0125, 0x00EE, 0x0135, 0x0137, 0x013C, 0x0271,
    0x00F1, 0x00F6, 0x00FE, 0x01EB, 0x0155, 0x0161, 0x0163, 0x00FB, 0x1E7D, 0x0175, 0x1E8B, 0x00FD, 0x017E};
constexpr std::array<char32_t, 26> kUpperAccents{
    0x00C5, 0x0181, 0x00C7, 0x00D0, 0x00C9, 0x0191, 0x011C, 0x0124, 0x00CE, 0x0134, 0x0136, 0x013B, 0x1E40,
    0x00D1, 0x00D6, 0x00DE, 0x01EA, 0x0154, 0x0160, 0x0162, 0x00DB, 0x1E7C, 0x0174, 0x1E8A, 0x00DD, 0x017D};
// Padding words are cycled from the start of this list, wrapping after the last one.
constexpr std::array<std::string_view, 20> kPadding{
    "one", "two", "three", "four", "five", "six", "seven", "eight", "nine", "ten",
    "eleven", "twelve", "thirteen", "fourteen", "fifteen", "sixteen", "seventeen", "eighteen", "nineteen", "twenty"};

// The Unicode right-to-left mark, right-to-left override and pop directional formatting
// characters.
constexpr std::string_view kRLM = "\u200F";
constexpr std::string_view kRLO = "\u202E";
constexpr std::string_view kPDF = "\u202C";

// text swaps ASCII letters for their accented forms and counts every decoded code point in
// length_, across all text calls on the object. placeholder passes arguments through uncounted.
// wrap brackets the result and adds padding words until at least (2×length+4)/5 characters are
// added. "Undo" counts 4, so target 2, and " one" adds 4. With nothing counted the target is 0 and
// no padding is added. Because length_ is never reset, each formatting call needs a fresh object.
class accents final : public pseudoMethod {
 public:
  std::string placeholder(std::string_view s) override { return std::string(s); }
  std::string text(std::string_view s) override {
    std::string out;
    out.reserve(s.size() * 2);
    while (!s.empty()) {
      // The loop relies on every decode having a positive width to make progress. Per the tests,
      // an invalid byte comes out as U+FFFD.
      base::RuneAt r = base::DecodeRune(s);
      s.remove_prefix(r.width);
      char32_t c = r.rune;
      if (c >= 'a' && c <= 'z') {
        c = kLowerAccents[c - 'a'];
      } else if (c >= 'A' && c <= 'Z') {
        c = kUpperAccents[c - 'A'];
      }
      base::AppendRune(out, c);
      length_++;
    }
    return out;
  }
  std::string wrap(std::string_view s) override {
    // For 17 counted characters, (34+4)/5 is 7, so " one two" (8 characters) is added.
    long target = (2 * length_ + 4) / 5;
    std::string out = "[";
    out += s;
    long added = 0;
    for (size_t w = 0; added < target; w = (w + 1) % kPadding.size()) {
      out += ' ';
      out += kPadding[w];
      added += static_cast<long>(kPadding[w].size()) + 1;
    }
    out += ']';
    return out;
  }

 private:
  long length_ = 0;
};

// text wraps each run of non-space code points in RLM RLO … PDF RLM. Spaces, as base::IsSpace
// judges them, end a run and pass through unwrapped. Placeholders get only RLM on both sides, so
// their text is not overridden. wrap leaves the result unchanged.
class bidi final : public pseudoMethod {
 public:
  std::string placeholder(std::string_view s) override {
    std::string out(kRLM);
    out += s;
    out += kRLM;
    return out;
  }
  std::string text(std::string_view s) override {
    std::string out;
    bool in_run = false;
    auto close = [&] {
      if (in_run) {
        out += kPDF;
        out += kRLM;
        in_run = false;
      }
    };
    while (!s.empty()) {
      base::RuneAt r = base::DecodeRune(s);
      std::string_view piece = s.substr(0, r.width);
      s.remove_prefix(r.width);
      if (base::IsSpace(r.rune)) {
        close();
      } else if (!in_run) {
        out += kRLM;
        out += kRLO;
        in_run = true;
      }
      out += piece;
    }
    // Closes a run still open at the end of the text so every RLO gets its PDF.
    close();
    return out;
  }
  std::string wrap(std::string_view s) override { return std::string(s); }
};

// 1 for en-XA, 2 for ar-XB, 0 otherwise.
int pseudoKind(std::string_view locale) {
  // Normalising first lets "en_XA", "EN-xa" and "ar_XB.UTF-8" match. Cutting at the first
  // singleton lets "en-XA-u-nu-latn" and "en-XA-x-test" match.
  std::string norm = Normalize(locale);
  std::string_view tag = cutSingleton(norm);
  if (tag == "en-XA") return 1;
  if (tag == "ar-XB") return 2;
  return 0;
}

}  // namespace

bool IsPseudo(std::string_view locale) { return pseudoKind(locale) != 0; }

// Returns nullptr for any locale that is not a pseudo-locale, so callers must check before use.
std::unique_ptr<pseudoMethod> pseudoFor(std::string_view locale) {
  switch (pseudoKind(locale)) {
    case 1: return std::make_unique<accents>();
    case 2: return std::make_unique<bidi>();
    default: return nullptr;
  }
}

}  // namespace velk::i18n
