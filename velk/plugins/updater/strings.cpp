/*
 * Builds the updater's texts. It picks a language for a tag among the built-in and override
 * languages, and layers the override, the built-in translation and English so every field has a
 * value. It also makes the view for each step of the session. One field list drives both the
 * member-pointer table and the name table, so field(s, i) and fieldNames()[i] refer to the same
 * field, and merge and check walk that order.
 */
#include "velk/plugins/updater/strings.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <set>

#include <fmt/format.h>

#include "base/strings.h"
#include "velk/plugins/updater/format.h"
#include "velk/plugins/updater/internal/markdown/markdown.h"

namespace velk::updater {
namespace {

#define VELK_UPDATER_FIELDS(X)                                                                                   \
  X(Title) X(MenuItem) X(Checking) X(Cancel) X(OK) X(UpToDate) X(UpToDateMessage) X(Unavailable)                 \
  X(UnavailableMessage) X(DevelopmentBuild) X(Error) X(CheckError) X(InstallError) X(Available)                  \
  X(AvailableMessage) X(ReleaseNotes) X(AutomaticDownloads) X(Skip) X(RemindLater) X(Install) X(Downloading)     \
  X(Progress) X(Megabytes) X(Installing) X(Ready) X(ReadyMessage) X(Later) X(Relaunch)

// Member pointers in the list's order, indexed by field position.
constexpr std::array kMembers = {
#define X(name) &Strings::name,
    VELK_UPDATER_FIELDS(X)
#undef X
};

// The format texts and their numbers of arguments.
int formatArgs(size_t index) {
  // The lookup is by name, so each count follows its field rather than its position. Any field not
  // named takes no arguments.
  std::string_view name = fieldNames()[index];
  if (name == "UpToDateMessage" || name == "Progress" || name == "ReadyMessage") return 2;
  if (name == "UnavailableMessage" || name == "Available" || name == "Megabytes") return 1;
  if (name == "AvailableMessage") return 3;
  return 0;
}

std::string format(const std::string& f, std::initializer_list<std::string> args) {
  // The span views the initializer list, which lives until formatText returns.
  return formatText(f, std::span<const std::string>(args.begin(), args.size()));
}

const std::set<std::string, std::less<>>& commaLanguages() {
  // Matched exactly against the chosen candidate key, as spelled by the translations or overrides.
  // The set is allocated once and never freed, so it stays valid during static destruction.
  static const auto* s =
      new std::set<std::string, std::less<>>{"de", "es", "fr", "it", "nl", "pl", "pt-BR", "ru", "tr", "uk"};
  return *s;
}

const std::set<std::string, std::less<>>& rtlLanguages() {
  // Matched by base language, so any regional key of these languages counts as right to left.
  static const auto* s = new std::set<std::string, std::less<>>{"ar", "fa", "he", "ps", "ur", "yi"};
  return *s;
}

bool isDigit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

const std::vector<std::string_view>& fieldNames() {
  static const auto* names = new std::vector<std::string_view>{
#define X(name) #name,
      VELK_UPDATER_FIELDS(X)
#undef X
  };
  return *names;
}

// Indexes kMembers without bounds checks, so the index must be below the field count.
std::string& field(Strings& s, size_t index) { return s.*kMembers[index]; }
const std::string& field(const Strings& s, size_t index) { return s.*kMembers[index]; }

void Strings::merge(const Strings& other) {
  for (size_t i = 0; i < kMembers.size(); ++i) {
    // Only empty fields take the other's value. Merging the most specific source first therefore
    // keeps its texts.
    if (field(*this, i).empty()) field(*this, i) = field(other, i);
  }
}

base::Error Strings::check() const {
  for (size_t i = 0; i < kMembers.size(); ++i) {
    // Empty fields are skipped, since newText fills them from the built-in texts.
    int n = formatArgs(i);
    const std::string& f = field(*this, i);
    if (n == 0 || f.empty()) continue;
    std::vector<std::string> args;
    // Each marker argument is a NUL byte followed by its index. A "%!" in the result means the
    // formatter found a reference it could not satisfy with n arguments.
    for (int k = 0; k < n; ++k) args.push_back(std::string(1, '\0') + std::to_string(k));
    if (formatText(f, args).find("%!") != std::string::npos) {
      return base::Error::New(fmt::format("{} {} is not a format of {} strings", fieldNames()[i], base::Quote(f), n));
    }
  }
  return {};
}

base::Error checkStrings(const StringsByLanguage& overrides) {
  std::vector<base::Error> faults;
  for (const auto& [lang, s] : overrides) {
    // Each language reports its first fault; the joined error is empty when no language has one.
    if (base::Error err = s.check()) faults.push_back(base::Wrapf(err, "strings of {}: {}", base::Quote(lang), err));
  }
  return base::Error::Join(std::move(faults));
}

std::string baseLanguage(std::string_view tag) {
  // For example, "pt-BR" gives "pt", and a tag with no '-' is lower-cased whole.
  return base::ToLower(tag.substr(0, std::min(tag.find('-'), tag.size())));
}

std::string matchLanguage(std::string_view tag, const std::vector<std::string>& candidates) {
  // Drops an encoding after '.' and a modifier after '@', then splits on '-' or '_'. A four-letter
  // part is a script; a two-letter or digit-led three-letter part is a region. For example,
  // "zh_TW.UTF-8" gives zh, region TW and script Hant.
  tag = tag.substr(0, std::min(tag.find('.'), tag.size()));
  tag = tag.substr(0, std::min(tag.find('@'), tag.size()));
  std::vector<std::string> fields;
  std::string cur;
  for (char c : tag) {
    if (c == '-' || c == '_') {
      if (!cur.empty()) fields.push_back(std::move(cur));
      cur.clear();
    } else {
      cur += c;
    }
  }
  if (!cur.empty()) fields.push_back(std::move(cur));
  // An empty tag, or one with only separators, gets English.
  if (fields.empty()) return "en";
  std::string lang = base::ToLower(fields[0]);
  std::string script, region;
  for (size_t i = 1; i < fields.size(); ++i) {
    const std::string& f = fields[i];
    if (f.size() == 4) {
      script = base::ToLower(f);
      script[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(script[0])));
    } else if (f.size() == 2 || (f.size() == 3 && isDigit(f[0]))) {
      region = f;
      for (char& c : region) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    }
  }
  if (lang == "zh" && script.empty()) {
    script = (region == "HK" || region == "MO" || region == "TW") ? "Hant" : "Hans";
  }
  std::vector<std::string> tries;
  // The tries run from most to least specific, and each one is compared with every candidate
  // ignoring case. With no region, "lang-" matches nothing, and "lang" follows.
  if (!script.empty()) {
    tries.push_back(lang + "-" + script + "-" + region);
    tries.push_back(lang + "-" + script);
  }
  tries.push_back(lang + "-" + region);
  tries.push_back(lang);
  for (const std::string& t : tries) {
    for (const std::string& c : candidates) {
      if (base::EqualFold(c, t)) return c;
    }
  }
  // Any other language falls back to the first candidate with the same base language. For zh this
  // fallback is skipped, so a zh tag is never served a candidate with the other script.
  if (lang != "zh") {
    for (const std::string& c : candidates) {
      if (baseLanguage(c) == lang) return c;
    }
  }
  return "en";
}

text newText(std::string_view tag, const StringsByLanguage& overrides) {
  std::vector<std::string> candidates;
  for (const auto& [k, v] : translations()) candidates.push_back(k);
  for (const auto& [k, v] : overrides) candidates.push_back(k);
  // Sorting makes the base-language fallback pick the same candidate each time. A language that
  // has only an override still matches.
  std::sort(candidates.begin(), candidates.end());
  text t;
  t.lang = matchLanguage(tag, candidates);
  t.comma = commaLanguages().contains(t.lang);
  t.rtl = rtlLanguages().contains(baseLanguage(t.lang));
  for (const auto& [k, v] : overrides) {
    // The override key is compared ignoring case, and the first in map order wins. Its fields come
    // first, then the built-in translation's, then English.
    if (base::EqualFold(k, t.lang)) {
      static_cast<Strings&>(t) = v;
      break;
    }
  }
  if (auto it = translations().find(t.lang); it != translations().end()) t.merge(it->second);
  t.merge(englishStrings());
  return t;
}

std::string text::megabytes(int64_t bytes) const {
  // One digit after the point, rounded from the exact double as Go's %.1f.
  std::string n = fmt::format("{:.1f}", static_cast<double>(bytes) / 1e6);
  // For example, 1500000 bytes gives "1.5", or "1,5" in a comma language.
  if (comma) {
    if (size_t dot = n.find('.'); dot != std::string::npos) n[dot] = ',';
  }
  return format(Megabytes, {n});
}

frontend::Texts text::texts() const {
  return {.Title = Title, .ReleaseNotes = ReleaseNotes, .AutomaticDownloads = AutomaticDownloads, .Lang = lang,
          .RTL = rtl};
}

frontend::View text::checkingView() const {
  return {.Title = Checking, .Bar = true, .Progress = -1, .Buttons = {{.Action = "cancel", .Label = Cancel, .Cancel = true}}};
}

namespace {
frontend::Buttons okButton(const Strings& s) {
  return {{.Action = "ok", .Label = s.OK, .Default = true, .Cancel = true}};
}
}  // namespace

frontend::View text::upToDateView(const std::string& name, const std::string& version) const {
  return {.Title = UpToDate, .Message = format(UpToDateMessage, {name, version}), .Buttons = okButton(*this)};
}

frontend::View text::unavailableView(const std::string& name, bool production) const {
  return {.Title = Unavailable,
          .Message = production ? format(UnavailableMessage, {name}) : DevelopmentBuild,
          .Buttons = okButton(*this)};
}

frontend::View text::errorView(const std::string& message, const base::Error& err) const {
  return {.Title = Error, .Message = message, .Detail = err.Text(), .Buttons = okButton(*this)};
}

frontend::View text::availableView(const std::string& name, const std::string& version, const std::string& current,
                                   std::string_view notes, bool automatic) const {
  frontend::View v{.Title = format(Available, {name}),
                   .Message = format(AvailableMessage, {name, version, current}),
                   .Notes = markdown::Parse(notes),
                   .Checkbox = true,
                   .Checked = automatic,
                   .Buttons = {{.Action = "skip", .Label = Skip, .Aside = true},
                               {.Action = "later", .Label = RemindLater, .Cancel = true},
                               {.Action = "install", .Label = Install, .Default = true}}};
  // A view is a release view exactly when its notes parse to something; the session sizes its
  // window from this.
  v.Release = !v.Notes.empty();
  return v;
}

frontend::View text::downloadingView(int64_t read, int64_t total) const {
  frontend::View v{.Title = Downloading, .Bar = true, .Progress = -1,
                   .Buttons = {{.Action = "cancel", .Label = Cancel, .Cancel = true}}};
  // With no known total, the bar stays indeterminate at -1 and no message is shown. For example,
  // 500000 of 1000000 gives a progress of 0.5.
  if (total > 0) {
    v.Message = format(Progress, {megabytes(read), megabytes(total)});
    v.Progress = static_cast<double>(read) / static_cast<double>(total);
  }
  return v;
}

frontend::View text::installingView() const {
  // Cancel is disabled, so Respond ignores it while installing.
  return {.Title = Installing, .Bar = true, .Progress = -1,
          .Buttons = {{.Action = "cancel", .Label = Cancel, .Cancel = true, .Disabled = true}}};
}

frontend::View text::readyView(const std::string& name, const std::string& version) const {
  return {.Title = Ready, .Message = format(ReadyMessage, {name, version}),
          .Buttons = {{.Action = "later", .Label = Later, .Cancel = true},
                      {.Action = "relaunch", .Label = Relaunch, .Default = true}}};
}

}  // namespace velk::updater
