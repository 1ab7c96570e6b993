// Package usage: the token usage of the team's agents, one JSON-lines ledger
// per Member in `.tavro-team/usage/<member>.jsonl`, appended to by the
// steward of the `tavro-team` tool and by the reporter of `pi` agents.
//
// A Ledger reads and appends whole files; a Book follows the growing files
// incrementally for the live view, so that each refresh reads only the new
// lines and every window total is two binary searches; OfTask attributes usage
// to a task and the work delegated under it.
//
//   usage::Book book(usage::Ledger{team_dir + "/usage"});
//   base::Error err = book.Read(member_ids);             // every refresh
//   usage::Sum today = book.Sum("coder", usage::Today(now), base::Time());
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <utility>
#include <vector>

#include "base/error.h"
#include "base/json.h"
#include "base/time.h"

namespace usage {

// One model request of a Member's agent. Identified by (Session, Request):
// a later line with the same pair replaces the earlier one.
struct Record {
  base::Time At;         // when the request was made, as its writer recorded it
  std::string Kind;      // the agent kind: "claude", "codex" or "pi"
  std::string Session;   // the agent session's ID
  std::string Request;   // the request's ID in the session; records without one are ignored
  std::string Turn;      // a turn identifier, where the writer records one
  std::string Model;
  std::string Provider;
  int64_t Input = 0;
  int64_t Output = 0;
  int64_t CacheRead = 0;
  int64_t CacheWrite = 0;
  std::string Source;  // the transcript file it was taken from

  int64_t Tokens() const noexcept;
  friend bool operator==(const Record&, const Record&) = default;
};

// Token counts add as Go's int64 does, wrapping past the largest: a damaged
// ledger line may hold any number, and adding it must not be undefined. With
// wrapping, the differences of running totals stay exact.
constexpr int64_t wrapAdd(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) + static_cast<uint64_t>(b));
}
constexpr int64_t wrapSub(int64_t a, int64_t b) noexcept {
  return static_cast<int64_t>(static_cast<uint64_t>(a) - static_cast<uint64_t>(b));
}

inline int64_t Record::Tokens() const noexcept { return wrapAdd(wrapAdd(Input, Output), wrapAdd(CacheRead, CacheWrite)); }

// Token totals.
struct Sum {
  int64_t Input = 0;
  int64_t Output = 0;
  int64_t CacheRead = 0;
  int64_t CacheWrite = 0;
  int64_t Records = 0;  // how many records were added

  void Add(const Record& r) noexcept {
    Input = wrapAdd(Input, r.Input);
    Output = wrapAdd(Output, r.Output);
    CacheRead = wrapAdd(CacheRead, r.CacheRead);
    CacheWrite = wrapAdd(CacheWrite, r.CacheWrite);
    ++Records;
  }
  Sum Plus(const Sum& o) const noexcept {
    return {wrapAdd(Input, o.Input), wrapAdd(Output, o.Output), wrapAdd(CacheRead, o.CacheRead),
            wrapAdd(CacheWrite, o.CacheWrite), Records + o.Records};
  }
  int64_t Tokens() const noexcept { return wrapAdd(wrapAdd(Input, Output), wrapAdd(CacheRead, CacheWrite)); }
  friend bool operator==(const Sum&, const Sum&) = default;
};

// The ledger folder, `.tavro-team/usage`.
struct Ledger {
  std::string Dir;

  // `<Dir>/<member>.jsonl`.
  std::string Path(std::string_view member) const;
  // Appends the records to the Member's file in one write of whole lines;
  // with none, touches nothing.
  base::Error Append(std::string_view member, const std::vector<Record>& records) const;
  // Every distinct record of the Member, oldest first. A missing file has
  // none; lines that do not decode, have no request or are longer than the
  // line limit are skipped.
  base::Result<std::vector<Record>> Records(std::string_view member) const;
  // The Members that have a ledger file, in name order; none without a folder.
  base::Result<std::vector<std::string>> Members() const;
};

// The longest ledger line read; a longer one is skipped.
inline constexpr size_t kMaxLine = size_t{1} << 20;

// The records with from <= At and, unless `to` is the zero time, At < to.
Sum Within(const std::vector<Record>& records, const base::Time& from, const base::Time& to);

// Totals of one Member over a window [from, to); a zero `to` has no bound.
class Summer {
 public:
  virtual ~Summer() = default;
  virtual usage::Sum Sum(std::string_view member, const base::Time& from, const base::Time& to) const = 0;
};

// Records held in memory per Member (sample data in place of a Book). Not
// guarded: it belongs to its owner.
struct ByMember final : Summer {
  std::map<std::string, std::vector<Record>, std::less<>> Records;

  usage::Sum Sum(std::string_view member, const base::Time& from, const base::Time& to) const override;
  // The totals of every Member over the window.
  usage::Sum Within(const base::Time& from, const base::Time& to) const;
};

// A token count for display: 999, 1.5k, 1000k, 1.25M.
std::string Count(int64_t n);

// Midnight starting the calendar day of `t`, in `t`'s own zone offset.
base::Time Today(const base::Time& t);

// Follows the ledger files of a folder incrementally. Safe to use from
// several threads: the live view reads while others ask for totals.
class Book final : public Summer {
 public:
  explicit Book(Ledger l) : l_(std::move(l)) {}
  Book(const Book&) = delete;
  Book& operator=(const Book&) = delete;

  // Catches up each listed Member with its ledger file: reads what was
  // appended since the last call, starts over when the file was truncated or
  // replaced, and empties the Member when the file is gone. One Member's
  // failure does not stop the others; the failures come back joined.
  base::Error Read(const std::vector<std::string>& members);
  // Totals of a Member's records read so far over [from, to); zero for a
  // Member never read.
  usage::Sum Sum(std::string_view member, const base::Time& from, const base::Time& to) const override;
  // Everything read of the Member.
  usage::Sum Total(std::string_view member) const;

 private:
  struct PairHash {
    size_t operator()(const std::pair<std::string, std::string>& p) const noexcept;
  };
  // What the book knows of one Member's file.
  struct page {
    int64_t offset = 0;             // bytes consumed: always the end of a complete line
    std::vector<Record> recs;       // distinct records, by At (stable)
    std::unordered_map<std::pair<std::string, std::string>, size_t, PairHash> at;  // (Session, Request) to index
    std::vector<usage::Sum> sums{usage::Sum{}};  // sums[i]: total of recs[0, i)
    // The identity of the file read, so that a replacement is noticed even
    // when it is not shorter.
    bool known = false;
    uint64_t dev = 0;
    uint64_t ino = 0;

    void reset();
  };
  base::Error readPage(const std::string& member, page& pg);

  Ledger l_;
  mutable std::mutex mu_;
  std::map<std::string, page, std::less<>> pages_;
};

// One task as the attribution sees it.
struct Span {
  std::string ID;
  std::string From;  // the delegator; empty for the user (a Todo)
  std::string To;    // the receiver
  base::Time Sent;
  base::Time End;  // returned, else withdrawn, else zero while open
};

// The usage attributed to one task.
struct TaskUsage : usage::Sum {
  base::Duration Took{0};          // from sending to its end (or now)
  std::vector<std::string> Tasks;  // the tasks counted, the asked one first

  friend bool operator==(const TaskUsage&, const TaskUsage&) = default;
};

// The receiver's usage while it held the task; for a Todo from the user also
// the usage of the work its receiver delegated within that time, recursively,
// each task counted once.
TaskUsage OfTask(const Summer& summer, const std::vector<Span>& spans, std::string_view task_id,
                 const base::Time& now);

}  // namespace usage

template <>
struct base::json::Describe<usage::Record> {
  static constexpr auto fields = std::tuple{
      F("at", &usage::Record::At),
      F("kind", &usage::Record::Kind),
      F("session", &usage::Record::Session),
      F("request", &usage::Record::Request),
      F("turn", &usage::Record::Turn, kOmitEmpty),
      F("model", &usage::Record::Model, kOmitEmpty),
      F("provider", &usage::Record::Provider, kOmitEmpty),
      F("input", &usage::Record::Input),
      F("output", &usage::Record::Output),
      F("cache_read", &usage::Record::CacheRead),
      F("cache_write", &usage::Record::CacheWrite),
      F("source", &usage::Record::Source, kOmitEmpty)};
};

template <>
struct base::json::Describe<usage::Sum> {
  static constexpr auto fields = std::tuple{
      F("input", &usage::Sum::Input),          F("output", &usage::Sum::Output),
      F("cache_read", &usage::Sum::CacheRead), F("cache_write", &usage::Sum::CacheWrite),
      F("records", &usage::Sum::Records)};
};

// The totals' keys at the top level, then "took_ns" (nanoseconds) and "tasks".
template <>
struct base::json::Codec<usage::TaskUsage> {
  static void Write(Writer& w, const usage::TaskUsage& u);
  static Error Read(const Value& v, usage::TaskUsage& u);
  static bool Empty(const usage::TaskUsage&) { return false; }
};
