// Package proposal: the team's proposals to change itself, one JSON file per
// proposal in `.tavro-team/proposals/`, shared with the `tavro-team` tool
// (which creates them and marks superseded ones) under the store lock
// `proposals.lock`.
//
// This system never creates a record: it reads them, decides them and records
// the answer to the proposer.
//
//   proposal::Store store(team_dir);
//   base::Result<std::vector<proposal::Record>> all = store.List();
//   proposal::UpdateResult u = store.Update("P3", [](proposal::Record& r) { ... });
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
#include "internal/team/team.h"

namespace proposal {

// Status words. Only a pending proposal can be decided.
inline constexpr std::string_view kPending = "pending";        // waits for the user
inline constexpr std::string_view kApproved = "approved";      // the configuration was replaced
inline constexpr std::string_view kRejected = "rejected";      // the configuration is unchanged
inline constexpr std::string_view kSuperseded = "superseded";  // a newer proposal (By) took its place

// Delivery states of the answer (`Notice`): kPending, or these.
inline constexpr std::string_view kSent = "sent";
inline constexpr std::string_view kMissed = "missed";

// One proposal.
struct Record {
  std::string ID;      // "P" and a decimal number: P1, P12
  std::string From;    // the proposing Member
  std::string Reason;  // why, as the proposer wrote it
  std::vector<team::Member> Members;  // the complete member list after approval
  std::string Base;    // digest of the member list the proposal was made against
  std::vector<team::Change> Changes;  // from the base list to Members, for display
  base::Time Submitted;
  std::string Status;                // a status word
  std::optional<base::Time> Decided;  // when the user approved or rejected it
  std::string Note;     // the user's reason for rejecting, trimmed
  std::string By;       // of a superseded proposal: the one that took its place
  std::string Notice;   // delivery state of the answer; empty while there is none
  std::string Message;  // the answer text to type into the proposer's agent
  bool Unsubmitted = false;  // the answer stands typed, unsubmitted, in the prompt

  friend bool operator==(const Record&, const Record&) = default;
};

// A record file that does not exist: "<id>：没有这份 Team 变更提议".
inline const base::Error ErrNotFound = base::Error::New("没有这份 Team 变更提议");
// An ID that is not "P" and decimal digits: "<id>：不是有效的 Team 变更提议 ID".
inline const base::Error ErrBadID = base::Error::New("不是有效的 Team 变更提议 ID");

// Whether `id` has the form of a proposal ID (P1, P12), so that it can name a
// file of the store.
bool ValidID(std::string_view id) noexcept;
// Success for a valid ID, else ErrBadID naming it.
base::Error CheckID(std::string_view id);

// The number of an ID (P12 gives 12); 0 for text that is not a decimal
// integer after an optional leading "P".
int64_t number(std::string_view id) noexcept;

// What Update gives: the changed record (none when it could not be read) and
// the error of reading or writing it.
using UpdateResult = records::Updated<proposal::Record>;

// The proposals of one team folder. A plain value holding the folder's path.
class Store : private records::Store<Record> {
 public:
  explicit Store(std::string team_dir);

  using records::Files::Dir;
  // The path of a record's file, `proposals/<id>.json`.
  using records::Files::Path;

  // Takes the store lock, waiting while another holder keeps it; dropping
  // (or Unlock of) the result releases it. The team folder is not created
  // here. Not re-entrant: a holder uses Get and Put, never Update.
  using records::Files::Lock;
  // Reads `proposals/<id>.json`. A missing file is ErrNotFound; a record whose
  // "id" is not its file's name is refused.
  using records::Store<Record>::Get;
  // Writes the record whole, replacing any previous file.
  using records::Store<Record>::Put;
  // Under the lock: reads the record, changes it with `change`, writes it back.
  using records::Store<Record>::Update;
  // Every record, by the number of its ID (P2, P9, P10). One unreadable file
  // fails the whole listing.
  using records::Store<Record>::List;
};

// How one attempt to hand a message to a Member ended: the delivery state to
// record and whether the text now stands typed, unsubmitted, in its prompt.
struct Handed {
  std::string State;  // kPending, kSent or kMissed
  bool Unsubmitted = false;
};
// Hands `text` to the Member `to` once; `unsubmitted` says whether this very
// text already stands typed in its prompt. The engine's message delivery
// supplies it, bound to the context, environment and agents of the caller.
using Hand = std::function<Handed(std::string_view to, std::string_view text, bool unsubmitted)>;

// Delivers a recorded answer that is still pending to its proposer once and
// records how that went: a record whose Notice is not pending comes back
// unchanged; otherwise `hand` types the Message to From and the record's
// Notice and Unsubmitted are updated under the lock.
UpdateResult Answer(const Store& store, const Record& rec, const Hand& hand);

}  // namespace proposal

template <>
struct base::json::Describe<proposal::Record> {
  static constexpr auto fields = std::tuple{
      F("id", &proposal::Record::ID),
      F("from", &proposal::Record::From),
      F("reason", &proposal::Record::Reason),
      F("members", &proposal::Record::Members),
      F("base", &proposal::Record::Base),
      F("changes", &proposal::Record::Changes),
      F("submitted", &proposal::Record::Submitted),
      F("status", &proposal::Record::Status),
      F("decided", &proposal::Record::Decided, kOmitEmpty),
      F("note", &proposal::Record::Note, kOmitEmpty),
      F("by", &proposal::Record::By, kOmitEmpty),
      F("notice", &proposal::Record::Notice, kOmitEmpty),
      F("message", &proposal::Record::Message, kOmitEmpty),
      F("unsubmitted", &proposal::Record::Unsubmitted, kOmitEmpty)};
};
