/*
 * Ties the proposal store to the shared records store through one Layout: folder "proposals", lock
 * "proposals.lock" and prefix 'P'. ID checks, numbering and file access all go through it. Answer
 * hands a pending answer over once and records the outcome.
 */
#include "internal/proposal/proposal.h"

#include <algorithm>
#include <utility>

#include "base/json_read.h"

namespace proposal {

namespace {

constexpr records::Layout kLayout{"proposals", "proposals.lock", 'P', ValidID, &ErrNotFound, &ErrBadID};

}  // namespace

bool ValidID(std::string_view id) noexcept {
  if (id.size() < 2 || id[0] != 'P') return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

base::Error CheckID(std::string_view id) { return kLayout.CheckID(id); }

int64_t number(std::string_view id) noexcept { return kLayout.Number(id); }

Store::Store(std::string team_dir)
    : records::Store<Record>(kLayout, base::json::Unmarshal<Record>, std::move(team_dir)) {}

UpdateResult Answer(const Store& store, const Record& rec, const Hand& hand) {
  // Any other Notice (sent, missed or empty) returns the record as given, with no error and no
  // write.
  if (rec.Notice != kPending) return {rec, {}};
  // The hand-over runs before Update takes the lock; Update then rereads the record and overwrites
  // only Notice and Unsubmitted.
  Handed handed = hand(rec.From, rec.Message, rec.Unsubmitted);
  return store.Update(rec.ID, [&](Record& r) {
    r.Notice = handed.State;
    r.Unsubmitted = handed.Unsubmitted;
  });
}

}  // namespace proposal
