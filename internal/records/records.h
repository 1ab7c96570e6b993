// Package records: a store of numbered JSON records, one file "<id>.json" per
// record in a folder of the team folder, shared with other processes under a
// lock file in the team folder. The task and proposal stores are two of them;
// a Layout says what sets one apart (its folder, lock, IDs and sentinels):
//
//   constexpr records::Layout kLayout{"tasks", "tasks.lock", 'T', ValidID, &ErrNotFound, &ErrBadID};
//   records::Store<Record> store(kLayout, base::json::Unmarshal<Record>, team_dir);
//   base::Result<std::vector<Record>> all = store.List();   // by the number of their IDs
//
// A record type has an `ID` member and a base::json::Describe table.
//
// Listings keep the decoded records of a folder's files for the next listing
// of that folder, in the process: the application lists the stores every few
// seconds while their files rarely change. A file is read and decoded again
// once stat tells it changed (device, inode, size, modification or change
// time); Get and Update always read the file.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/file.h"
#include "base/json.h"

namespace records {

// What sets one store apart from another; a constant that outlives its stores.
struct Layout {
  std::string_view Folder;    // the records' folder in the team folder: "tasks"
  std::string_view LockName;  // the store lock in the team folder: "tasks.lock"
  char Prefix;                // the first character of every record file's name
  bool (*ValidID)(std::string_view id) noexcept;  // the IDs that may name a file
  const base::Error* ErrNotFound;  // a record file that does not exist
  const base::Error* ErrBadID;     // an ID that ValidID refuses

  // Success for an ID ValidID accepts, else ErrBadID wrapped as "<quoted id>：…".
  base::Error CheckID(std::string_view id) const;
  // The number of an ID (T12 gives 12): Go's strconv.Atoi of the text after an
  // optional leading Prefix, so 0 for anything but a decimal integer.
  int64_t Number(std::string_view id) const noexcept;
};

// The decoded records of earlier listings, by folder; one per record type,
// shared by every store of that type. Safe for concurrent use.
class Cache {
 public:
  Cache();
  ~Cache();
  Cache(const Cache&) = delete;
  Cache& operator=(const Cache&) = delete;

 private:
  friend class Files;
  struct Folders;
  std::unique_ptr<Folders> folders_;
};

// The files of one store, whatever their records hold. A plain value holding
// the team folder's path.
class Files {
 public:
  Files(const Layout& layout, std::string team_dir) : layout_(&layout), dir_(std::move(team_dir)) {}

  const std::string& Dir() const noexcept { return dir_; }
  // The path of a record's file, `<Folder>/<id>.json`.
  std::string Path(std::string_view id) const;
  // Takes the store lock, waiting while another holder keeps it. The team
  // folder is not created here.
  base::Result<base::FileLock> Lock() const;
  // Deletes the file of `id`.
  base::Error Remove(std::string_view id) const;

 protected:
  // The bytes of the file of `id`; a missing file is ErrNotFound naming `id`.
  base::Result<std::string> read(std::string_view id) const;
  // Writes the file of `id` whole, creating the records' folder if need be.
  base::Error write(std::string_view id, std::string_view data) const;
  // A decoded record, of the type its store's cache holds.
  using Decoded = std::shared_ptr<const void>;
  // Decodes the bytes of the file of `id`, or fails naming the file.
  using DecodeFile = std::function<base::Result<Decoded>(const std::string& id, std::string_view data)>;
  // The ID and record of every file "<Prefix>*.json", in name order; the
  // first file that cannot be read or decoded fails the whole. A file that
  // vanishes between the listing of the folder and its reading is left out;
  // a folder that cannot be read has none. Records of files unchanged since
  // the last listing of the folder through `cache` with the same `decoder`
  // come from it; the others are read and decoded with `decode`.
  base::Result<std::vector<std::pair<std::string, Decoded>>> scan(Cache& cache, std::uintptr_t decoder,
                                                                  const DecodeFile& decode) const;
  // The error of decoding the file of `id`: `err` naming the file.
  base::Error checkDecoded(base::Error err, std::string_view id) const;

  const Layout* layout_;
  std::string dir_;
};

// What Update gives: the changed record (none when it could not be read) and
// the error of reading or writing it.
template <class Rec>
struct Updated {
  std::optional<Rec> Record;
  base::Error Err;
};

// The records of one store, read and written whole.
template <class Rec>
class Store : public Files {
 public:
  // Decodes a record file (base::json::Unmarshal<Rec>).
  using Decode = base::Error (*)(std::string_view data, Rec& out);

  Store(const Layout& layout, Decode decode, std::string team_dir)
      : Files(layout, std::move(team_dir)), decode_(decode) {}

  // Reads the record `id`. A missing file is ErrNotFound. The file's name is
  // the record's ID, whatever its "id" says.
  base::Result<Rec> Get(std::string_view id) const {
    BASE_RETURN_IF_ERROR(layout_->CheckID(id));
    const std::string data = BASE_TRY(read(id));
    return parse(data, id);
  }
  // Writes the record whole, replacing any previous file.
  base::Error Put(const Rec& rec) const {
    BASE_RETURN_IF_ERROR(layout_->CheckID(rec.ID));
    return write(rec.ID, base::json::MarshalIndent(rec) + "\n");
  }
  // Under the lock: reads the record, changes it with `change`, writes it back.
  Updated<Rec> Update(std::string_view id, const std::function<void(Rec&)>& change) const {
    if (base::Error err = layout_->CheckID(id)) return {std::nullopt, err};
    base::Result<base::FileLock> lock = Lock();
    if (!lock) return {std::nullopt, lock.error()};
    base::Result<Rec> rec = Get(id);
    if (!rec) return {std::nullopt, rec.error()};
    change(*rec);
    base::Error err = Put(*rec);
    return {std::move(*rec), err};
  }
  // Every record, by the number of its ID (T2, T9, T10), each with its file's
  // name as its ID. One unreadable file fails the whole listing. Names come from the folder itself, so they name
  // files of the store even when they are not valid IDs ("Tx.json" sorts as 0).
  base::Result<std::vector<Rec>> List() const {
    const DecodeFile decode = [this](const std::string& id, std::string_view data) -> base::Result<Decoded> {
      auto rec = std::make_shared<Rec>();
      base::Error err = decode_(data, *rec);
      BASE_RETURN_IF_ERROR(checkDecoded(std::move(err), id));
      rec->ID = id;
      return Decoded(std::move(rec));
    };
    const auto files = BASE_TRY(scan(cache(), reinterpret_cast<std::uintptr_t>(decode_), decode));
    std::vector<std::pair<int64_t, const Rec*>> numbered;
    numbered.reserve(files.size());
    for (const auto& [id, rec] : files) numbered.emplace_back(layout_->Number(id), static_cast<const Rec*>(rec.get()));
    std::stable_sort(numbered.begin(), numbered.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    std::vector<Rec> out;
    out.reserve(numbered.size());
    for (const auto& [n, rec] : numbered) out.push_back(*rec);
    return out;
  }

 private:
  // The cache of the listings of every store of records of this type.
  static Cache& cache() {
    // Never destroyed: a listing may still run on another thread while the
    // process exits.
    static Cache* const c = new Cache();
    return *c;
  }

  // The record of the file of `id`. Its ID is the file's name: a stored "id"
  // that differs (a copied file, a hand edit) never makes a later write go to
  // another file, nor stops the listing of the others.
  base::Result<Rec> parse(std::string_view data, std::string_view id) const {
    Rec rec;
    base::Error err = decode_(data, rec);
    BASE_RETURN_IF_ERROR(checkDecoded(std::move(err), id));
    rec.ID = id;
    return rec;
  }

  Decode decode_;
};

}  // namespace records
