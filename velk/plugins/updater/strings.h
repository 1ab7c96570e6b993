// The updater's user-visible texts: 28 texts in 15 built-in languages, the
// program's overrides per language, the choice of language from a tag, and
// the check that the format texts a program gives take their arguments.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "velk/plugins/updater/internal/frontend/frontend.h"

namespace velk::updater {

// The texts; format texts take text arguments by one-based index ("%[1]s"),
// so that a translation may reorder or repeat them.
struct Strings {
  std::string Title;
  std::string MenuItem;
  std::string Checking;
  std::string Cancel;
  std::string OK;
  std::string UpToDate;
  std::string UpToDateMessage;     // application name, version
  std::string Unavailable;
  std::string UnavailableMessage;  // application name
  std::string DevelopmentBuild;
  std::string Error;
  std::string CheckError;
  std::string InstallError;
  std::string Available;           // application name
  std::string AvailableMessage;    // application name, new version, installed version
  std::string ReleaseNotes;
  std::string AutomaticDownloads;
  std::string Skip;
  std::string RemindLater;
  std::string Install;
  std::string Downloading;
  std::string Progress;            // amount downloaded, total (Megabytes texts)
  std::string Megabytes;           // the number
  std::string Installing;
  std::string Ready;
  std::string ReadyMessage;        // application name, new version
  std::string Later;
  std::string Relaunch;

  // Fills every empty field with the same field of `other`.
  void merge(const Strings& other);
  // The first format text that does not take its number of arguments:
  // "<Field> <quoted text> is not a format of <n> strings".
  [[nodiscard]] base::Error check() const;

  friend bool operator==(const Strings&, const Strings&) = default;
};

// Overrides by language tag.
using StringsByLanguage = std::map<std::string, Strings>;

// The texts of one language, every field filled.
struct text : Strings {
  std::string lang;    // the matched key, or "en"
  bool comma = false;  // the language writes a decimal comma
  bool rtl = false;    // the language is written right to left

  // A byte count as a Megabytes text: decimal megabytes with one digit.
  std::string megabytes(int64_t bytes) const;
  frontend::Texts texts() const;

  // The views of the session's steps.
  frontend::View checkingView() const;
  frontend::View upToDateView(const std::string& name, const std::string& version) const;
  frontend::View unavailableView(const std::string& name, bool production) const;
  frontend::View errorView(const std::string& message, const base::Error& err) const;
  frontend::View availableView(const std::string& name, const std::string& version, const std::string& current,
                               std::string_view notes, bool automatic) const;
  frontend::View downloadingView(int64_t read, int64_t total) const;
  frontend::View installingView() const;
  frontend::View readyView(const std::string& name, const std::string& version) const;
};

// The built-in English texts and translations (by exact tag).
const Strings& englishStrings();
const std::map<std::string, Strings>& translations();

// The candidate serving a language tag such as "zh_TW.UTF-8", or "en".
std::string matchLanguage(std::string_view tag, const std::vector<std::string>& candidates);
// The part of a tag before its first "-", in lower case.
std::string baseLanguage(std::string_view tag);
// The texts for a tag and the program's overrides; never fails.
text newText(std::string_view tag, const StringsByLanguage& overrides);
// Every override's faults, one line each ("strings of \"de\": ..."), or none.
[[nodiscard]] base::Error checkStrings(const StringsByLanguage& overrides);

// The field names in record order, and a field by its position.
const std::vector<std::string_view>& fieldNames();
std::string& field(Strings& s, size_t index);
const std::string& field(const Strings& s, size_t index);

}  // namespace velk::updater
