/*
 * Drives a text-input client as an input method does and writes each call and answer to Log, so
 * tests can compare the whole exchange. Every script takes the client of the last text-input state
 * the surface received. With none, it logs "no client" and calls nothing. Each script alternates
 * queries (selection, marked range, nearby text) with marked-text updates, asks for the bounds of
 * the marked or selected range, and ends with a ReplaceText commit.
 */
#include "velk/ui/uitest/ime.h"

#include <fmt/format.h>

#include "base/strings.h"

namespace velk::ui::uitest {
namespace {

std::string range(platform::TextRange r) { return fmt::format("{}..{}", r.Start, r.End); }

// Counts UTF-16 code units of UTF-8 text: a 4-byte sequence is a surrogate pair and counts 2,
// every other rune counts 1. For example, "a😀" gives 3.
std::int64_t units(std::string_view s) {
  std::int64_t n = 0;
  for (std::size_t i = 0; i < s.size();) {
    const base::RuneAt r = base::DecodeRune(s.substr(i));
    n += r.width == 4 ? 2 : 1;
    i += r.width;
  }
  return n;
}

}  // namespace

std::shared_ptr<platform::TextInputClient> ScriptedIME::Client() const {
  const auto& states = w_.Surface().TextInputs;
  return states.empty() ? nullptr : states.back().Client;
}

void ScriptedIME::query(platform::TextInputClient& c) {
  const platform::TextSelection s = c.Selection();
  Log.push_back(fmt::format("selection {}{}", range(s.Range), s.Reversed ? " reversed" : ""));
  const auto m = c.MarkedRange();
  Log.push_back(m ? "marked " + range(*m) : "marked none");
  const std::int64_t at = s.Range.Start;
  // Asks for the selection plus up to two units before it, clamped at 0: selection 3..8 asks for
  // 1..8, and 1..1 asks for 0..1. The log shows the range the client actually returned.
  const platform::RangeText t = c.TextForRange({std::max<std::int64_t>(at - 2, 0), s.Range.End});
  Log.push_back(fmt::format("text {} {}", t.Text, range(t.Actual)));
}

void ScriptedIME::bounds(platform::TextInputClient& c) {
  const auto m = c.MarkedRange();
  // Bounds of the marked text while composing, otherwise of the selection.
  const platform::TextRange r = m ? *m : c.Selection().Range;
  const platform::RangeBounds b = c.BoundsForRange(r);
  Log.push_back(fmt::format("bounds {},{} {}x{} {} {}", b.Bounds.X, b.Bounds.Y, b.Bounds.W, b.Bounds.H, range(b.Actual),
                            b.Ok ? "ok" : "outside"));
}

void ScriptedIME::Pinyin(std::string_view letters, std::string_view candidate) {
  auto c = Client();
  if (!c) return Log.push_back("no client");
  std::string marked;
  for (char ch : letters) {
    query(*c);
    marked += ch;
    // The selection inside the marked text is a caret at its end, in UTF-16 units: after "ni" it
    // is 2..2.
    c->SetMarkedText(std::nullopt, marked, {units(marked), units(marked)});
    bounds(*c);
  }
  query(*c);
  c->ReplaceText(std::nullopt, std::string(candidate));
  Log.push_back(fmt::format("commit {}", candidate));
}

void ScriptedIME::DeadKey(std::string_view accent, std::string_view combined) {
  auto c = Client();
  if (!c) return Log.push_back("no client");
  query(*c);
  c->SetMarkedText(std::nullopt, std::string(accent), {units(accent), units(accent)});
  bounds(*c);
  query(*c);
  c->ReplaceText(std::nullopt, std::string(combined));
  Log.push_back(fmt::format("commit {}", combined));
}

void ScriptedIME::Hangul(const std::vector<std::string>& steps) {
  auto c = Client();
  // An empty step list also logs "no client" and leaves the client untouched.
  if (!c || steps.empty()) return Log.push_back("no client");
  for (const std::string& s : steps) {
    query(*c);
    c->SetMarkedText(std::nullopt, s, {units(s), units(s)});
    bounds(*c);
  }
  // Unlike Pinyin and DeadKey, no query precedes the commit; the last step's text is committed as
  // it is.
  c->ReplaceText(std::nullopt, steps.back());
  Log.push_back(fmt::format("commit {}", steps.back()));
}

void ScriptedIME::Dictation(platform::TextRange r, std::string_view text) {
  auto c = Client();
  if (!c) return Log.push_back("no client");
  query(*c);
  c->ReplaceText(r, std::string(text));
  Log.push_back(fmt::format("replace {} {}", range(r), text));
}

void ScriptedIME::Reconvert(platform::TextRange r, std::string_view reading, std::string_view candidate) {
  auto c = Client();
  if (!c) return Log.push_back("no client");
  query(*c);
  const platform::RangeText t = c->TextForRange(r);
  Log.push_back(fmt::format("reconvert {} {}", t.Text, range(t.Actual)));
  // Marks the range the client reported rather than the one asked for, and selects the whole
  // reading (0 to its length).
  c->SetMarkedText(t.Actual, std::string(reading), {0, units(reading)});
  bounds(*c);
  c->ReplaceText(std::nullopt, std::string(candidate));
  Log.push_back(fmt::format("commit {}", candidate));
}

}  // namespace velk::ui::uitest
