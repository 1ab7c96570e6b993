// Package task: the records of work handed down the team tree, one JSON file
// per task in `.tavro-team/tasks/`, shared with the `tavro-team` tool and its
// steward under the store lock `tasks.lock`.
//
// A record is a Todo (from the user to the Orchestrator) or a Task (from a
// Member to one of its direct children). The file format and the lock are the
// contract between the processes that share the folder:
//
//   task::Store store(team_dir);
//   base::Result<base::FileLock> lock = store.Lock();   // waits for the lock
//   std::string id = BASE_TRY(store.NextID());
//   BASE_RETURN_IF_ERROR(store.Put(record));
//
// The package also checks a Task text for its required sections (Check) and
// makes the one-line headline of a task text (Headline).
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/json.h"
#include "base/time.h"
#include "internal/records/records.h"

namespace task {

// Delivery states of a message the team owes a Member (`Delivery`, `Notice`).
inline constexpr std::string_view kPending = "pending";  // not yet in the pane; tried again later
inline constexpr std::string_view kSent = "sent";        // typed and submitted
inline constexpr std::string_view kMissed = "missed";    // the receiver left the team; nobody tries again

// The values of `Unsubmitted`: which of the record's texts stands typed,
// unsubmitted, in its recipient's prompt.
inline constexpr std::string_view kUnsubmittedTask = "task";
inline constexpr std::string_view kUnsubmittedNotice = "notice";

// One task.
struct Record {
  std::string ID;    // "T" and a number without leading zeros: T1, T27
  std::string From;  // the delegating Member; empty for the user (a Todo)
  std::string To;    // the receiving Member
  std::string Task;  // the task text, trimmed
  base::Time Sent;   // when the record was created
  std::string Result;                  // handed back by the receiver
  std::optional<base::Time> Returned;  // when the result was handed back
  std::optional<base::Time> Cancelled; // when the delegator withdrew the task
  std::string Notice;       // delivery state of the answering notice
  std::string Delivery;     // delivery state of the task text
  std::string Unsubmitted;  // "task" or "notice": that text stands typed, unsubmitted
  bool Resend = false;      // the task text must be typed again (session restarted)

  // Neither returned nor withdrawn: its receiver is busy.
  bool Open() const noexcept { return !Returned && !Cancelled; }
  // Open and its text not yet in the receiver's pane.
  bool Undelivered() const noexcept { return Open() && Delivery == kPending; }

  friend bool operator==(const Record&, const Record&) = default;
};

// A record file that does not exist: "<id>：没有这个 Task".
inline const base::Error ErrNotFound = base::Error::New("没有这个 Task");
// An ID that is not "T" and a number without leading zeros: "<id>：不是有效的 Task ID".
inline const base::Error ErrBadID = base::Error::New("不是有效的 Task ID");

// Whether `id` has the form of a task ID (T1, T27; not T0, T01 or T1/x), so
// that it can name a file of the store.
bool ValidID(std::string_view id) noexcept;
// Success for a valid ID, else ErrBadID naming it.
base::Error CheckID(std::string_view id);

// The number of an ID (T12 gives 12); 0 for text that is not a decimal
// integer after an optional leading "T".
int64_t number(std::string_view id) noexcept;

// What Update gives: the changed record (none when it could not be read) and
// the error of reading or writing it.
using UpdateResult = records::Updated<task::Record>;

// The records of one team folder. A plain value holding the folder's path.
class Store : private records::Store<Record> {
 public:
  explicit Store(std::string team_dir);

  using records::Files::Dir;
  // The path of a record's file, `tasks/<id>.json`.
  using records::Files::Path;

  // Takes the store lock, waiting while another holder keeps it; dropping
  // (or Unlock of) the result releases it. Not re-entrant: a holder uses Get,
  // Put, List, NextID and Remove, never Update.
  using records::Files::Lock;
  // "T" and one more than the highest number stored (T1 for an empty store).
  // Call it under the lock so that the ID is still free when written.
  base::Result<std::string> NextID() const;
  // Reads `tasks/<id>.json`. A missing file is ErrNotFound; a record whose
  // "id" is not its file's name is refused.
  using records::Store<Record>::Get;
  // Writes the record whole, replacing any previous file.
  using records::Store<Record>::Put;
  // Under the lock: reads the record, changes it with `change`, writes it back.
  using records::Store<Record>::Update;
  // Deletes `tasks/<id>.json`.
  using records::Files::Remove;
  // Every record, by the number of its ID (T2, T9, T10). One unreadable file
  // fails the whole listing.
  using records::Store<Record>::List;
};

// Success when a Task text has every required section (要求, 期望交付, 验收条件,
// each under a "## " heading with at least one line of content), else the
// error that lists the missing ones.
base::Error Check(std::string_view text);

// The one-line summary of a task text: its first plain line under the 要求
// section, else its first plain line, else empty.
std::string Headline(std::string_view text);

}  // namespace task

template <>
struct base::json::Describe<task::Record> {
  static constexpr auto fields = std::tuple{
      F("id", &task::Record::ID),
      F("from", &task::Record::From, kOmitEmpty),
      F("to", &task::Record::To),
      F("task", &task::Record::Task),
      F("sent", &task::Record::Sent),
      F("result", &task::Record::Result, kOmitEmpty),
      F("returned", &task::Record::Returned, kOmitEmpty),
      F("cancelled", &task::Record::Cancelled, kOmitEmpty),
      F("notice", &task::Record::Notice, kOmitEmpty),
      F("delivery", &task::Record::Delivery, kOmitEmpty),
      F("unsubmitted", &task::Record::Unsubmitted, kOmitEmpty),
      F("resend", &task::Record::Resend, kOmitEmpty)};
};
