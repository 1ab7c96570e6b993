/*
 * Implements the task ID rules, the store's numbering and two readings of a task text. ValidID
 * goes into kLayout, and CheckID, number and the Store all check IDs or derive numbers through
 * that layout. NextID lists every record and returns one past the highest number. Check and
 * Headline both walk the trimmed lines of a text while tracking which "## " section each line
 * falls under.
 */
#include "internal/task/task.h"

#include <algorithm>
#include <array>
#include <limits>
#include <utility>

#include "base/json_read.h"
#include "base/strings.h"

namespace task {

namespace {

// Binds the store to the tasks folder, the tasks.lock file, the 'T' prefix, ValidID and the two
// errors; CheckID and number below only delegate to it.
constexpr records::Layout kLayout{"tasks", "tasks.lock", 'T', ValidID, &ErrNotFound, &ErrBadID};

// The lines of `text`, each trimmed of surrounding white space.
std::vector<std::string_view> trimmedLines(std::string_view text) {
  std::vector<std::string_view> lines = base::Split(text, "\n");
  // Trimming lets indented headings still start with "## ".
  for (std::string_view& l : lines) l = base::TrimSpace(l);
  return lines;
}

struct Section {
  std::string_view name;
  // Kept lower-case because the heading text is lowered before it is compared against these.
  std::array<std::string_view, 2> headings;  // lower-case; the first is shown
};

constexpr std::array<Section, 3> kSections{{
    {"要求", {"要求", "requirements"}},
    {"期望交付", {"期望交付", "expected output"}},
    {"验收条件", {"验收条件", "acceptance criteria"}},
}};

bool isRequirements(std::string_view heading) {
  return heading == kSections[0].headings[0] || heading == kSections[0].headings[1];
}

}  // namespace

bool ValidID(std::string_view id) noexcept {
  // Requires a non-zero first digit, so "T0", "T01" and a bare "T" are all refused.
  if (id.size() < 2 || id[0] != 'T' || id[1] < '1' || id[1] > '9') return false;
  // Every later character must be an ASCII digit, so no slash, dot or space can reach a file name
  // built from the ID.
  return std::all_of(id.begin() + 2, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

base::Error CheckID(std::string_view id) { return kLayout.CheckID(id); }

int64_t number(std::string_view id) noexcept { return kLayout.Number(id); }

Store::Store(std::string team_dir)
    : records::Store<Record>(kLayout, base::json::Unmarshal<Record>, std::move(team_dir)) {}

base::Result<std::string> Store::NextID() const {
  // One unreadable record fails the listing, and with it NextID.
  std::vector<Record> recs = BASE_TRY(List());
  const Record* highest = nullptr;
  int64_t max = 0;
  for (const Record& r : recs) {
    // IDs with no number count as 0, and negative ones fall below it, so neither raises max. For
    // example, T2, T9 and T10 leave max at 10.
    if (int64_t n = number(r.ID); n > max) {
      max = n;
      highest = &r;
    }
  }
  // A file numbered at the top of the range leaves no next number.
  if (max == std::numeric_limits<int64_t>::max()) {
    // highest cannot be null here, because max only becomes non-zero together with it.
    return std::unexpected(base::Errorf("{}：编号已到上限，没有下一个 Task ID", Path(highest->ID)));
  }
  // An empty store leaves max at 0 and gives "T1"; T2, T9 and T10 give "T11".
  return "T" + std::to_string(max + 1);
}

base::Error Check(std::string_view text) {
  // Headings (lower-case) that have at least one line of content.
  std::vector<std::string> filled;
  std::string current;
  bool in_section = false;
  for (std::string_view line : trimmedLines(text)) {
    if (line.starts_with("## ")) {
      // The text after "## " is trimmed and lowered, so "## Requirements" matches "requirements".
      current = base::ToLower(base::TrimSpace(line.substr(3)));
      in_section = true;
    } else if (line.size() >= 2 && line.starts_with("# ")) {
      in_section = false;
    } else if (line.empty()) {
      continue;
    } else if (in_section) {
      // Each heading is recorded once, however many lines it has.
      if (std::find(filled.begin(), filled.end(), current) == filled.end()) filled.push_back(current);
    }
  }
  std::vector<std::string> missing;
  for (const Section& s : kSections) {
    // A section is present when either its Chinese or its English heading got content.
    bool present = std::any_of(s.headings.begin(), s.headings.end(), [&](std::string_view h) {
      return std::find(filled.begin(), filled.end(), h) != filled.end();
    });
    if (!present) missing.push_back(fmt::format("{}（## {}）", s.name, s.headings[0]));
  }
  if (missing.empty()) return {};
  return base::Errorf(
      "Task 缺少{}；Task 要在“## 要求”“## 期望交付”“## 验收条件”三个小节下分别写明，可另加“## 背景”",
      base::Join(missing, "、"));
}

std::string Headline(std::string_view text) {
  bool in_requirements = false;
  std::string_view first;
  bool have_first = false;
  for (std::string_view line : trimmedLines(text)) {
    if (line.starts_with("## ")) {
      // Every "## " heading resets the flag, so a following section ends the requirements.
      in_requirements = isRequirements(base::ToLower(base::TrimSpace(line.substr(3))));
      continue;
    }
    // Unlike Check, every line starting with "#" is skipped here, including "###" and a lone "#".
    if (line.empty() || line.starts_with('#')) continue;
    // The first content line under a requirements heading wins at once.
    if (in_requirements) return std::string(line);
    // Only the first plain line anywhere is kept as the fallback.
    if (!have_first) {
      first = line;
      have_first = true;
    }
  }
  return std::string(first);
}

}  // namespace task
