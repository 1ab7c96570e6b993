#include "internal/proposal/proposal.h"

#include <algorithm>
#include <utility>

#include "base/json_read.h"

namespace proposal {

const base::Error ErrNotFound = base::Error::New("没有这份 Team 变更提议");
const base::Error ErrBadID = base::Error::New("不是有效的 Team 变更提议 ID");

namespace {

constexpr records::Layout kLayout{"proposals", "proposals.lock", 'P', ValidID, &ErrNotFound, &ErrBadID};

}  // namespace

bool ValidID(std::string_view id) noexcept {
  if (id.size() < 2 || id[0] != 'P') return false;
  return std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

base::Error CheckID(std::string_view id) { return kLayout.CheckID(id); }

int64_t number(std::string_view id) noexcept { return kLayout.Number(id); }

Store::Store(std::string team_dir) : records_(kLayout, base::json::Unmarshal<Record>, std::move(team_dir)) {}

std::string Store::Path(std::string_view id) const { return records_.Path(id); }

base::Result<base::FileLock> Store::Lock() const { return records_.Lock(); }

base::Result<Record> Store::Get(std::string_view id) const { return records_.Get(id); }

base::Error Store::Put(const Record& rec) const { return records_.Put(rec); }

UpdateResult Store::Update(std::string_view id, const std::function<void(Record&)>& change) const {
  auto [rec, err] = records_.Update(id, change);
  return {std::move(rec), std::move(err)};
}

base::Result<std::vector<Record>> Store::List() const { return records_.List(); }

UpdateResult Answer(const Store& store, const Record& rec, const Hand& hand) {
  if (rec.Notice != kPending) return {rec, {}};
  Handed handed = hand(rec.From, rec.Message, rec.Unsubmitted);
  return store.Update(rec.ID, [&](Record& r) {
    r.Notice = handed.State;
    r.Unsubmitted = handed.Unsubmitted;
  });
}

}  // namespace proposal
