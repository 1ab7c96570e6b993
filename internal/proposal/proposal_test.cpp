/*
 * Tests the proposal store in a fresh mkdtemp team folder per test, removed afterwards. They cover
 * the exact JSON bytes and file mode against golden files, listing by ID number, refusal of IDs
 * that could leave the folder, the file name overriding a stored "id", missing records and
 * folders, and Answer's one-time delivery.
 */
#include "internal/proposal/proposal.h"

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/strings.h"

namespace proposal {
namespace {

// A parse failure marks the test failed but still returns a default Time, so the record builders
// keep going.
base::Time at(std::string_view rfc3339) {
  base::Result<base::Time> t = base::Time::ParseRFC3339(rfc3339);
  if (!t) ADD_FAILURE() << t.error().Text();
  return t.value_or(base::Time());
}

// An unreadable file becomes marker text instead of an assertion, so the error shows inside the
// failing comparison.
std::string readAll(const std::string& path) {
  base::Result<std::string> data = base::ReadFile(path);
  return data ? *data : std::string("<unreadable: ") + data.error().Text() + ">";
}

// The records of testdata/proposal_*.golden.json. Those files were written by
// Go's encoding/json as the companion tool writes proposal records;
// regenerate them with `go run golden_gen.go` in testdata/ after changing both.
Record decidedRecord() {
  Record r;
  r.ID = "P12";
  r.From = "lead";
  // <, >, & and U+2029 make the golden comparison cover how these characters are written into the
  // JSON.
  r.Reason = "需要 <测试> & 文档\u2029";
  r.Members = {
      {.ID = "lead", .Name = "编排者", .Instructions = "分派", .Agent = "claude"},
      {.ID = "tester",
       .Name = "测试员",
       .Parent = "lead",
       .Instructions = "写测试",
       .Agent = "pi",
       .Skills = {"go-test"}},
  };
  r.Base = "0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef";
  r.Changes = {
      {.Kind = "added", .Member = "tester", .Name = "测试员"},
      {.Kind = "adjusted",
       .Member = "lead",
       .Name = "编排者",
       .Fields = {{.Field = "instructions", .Before = "旧", .After = "分派"}, {.Field = "args", .Before = "--x"}}},
  };
  r.Submitted = at("2026-03-31T23:59:59.999999999-03:00");
  r.Status = "rejected";
  r.Decided = at("2026-04-01T10:30:00.12+08:00");
  r.Note = "先不要";
  r.Notice = "pending";
  r.Message = "[tavro-team] Team 变更提议 P12 未获用户批准，Team 配置不变。用户的理由：\n\n先不要";
  r.Unsubmitted = true;
  return r;
}
// Every kOmitEmpty field is left empty, so its golden file shows those keys left out.
Record pendingRecord() {
  Record r;
  r.ID = "P3";
  r.From = "lead";
  r.Submitted = at("2026-01-02T03:04:05Z");
  r.Status = "pending";
  return r;
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "proposal_test_XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the created folder's name.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    // The member starts as Store{""} because the folder only exists from here on.
    store_ = Store(dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes bytes directly, bypassing Put, so names and contents that the store would refuse or
  // never produce can be placed.
  void writeRaw(std::string_view name, std::string_view data) {
    ASSERT_FALSE(base::MkdirAll(dir_ + "/proposals"));
    ASSERT_FALSE(base::WriteFile(dir_ + "/proposals/" + std::string(name), data));
  }
  Record record(std::string id) {
    Record r = pendingRecord();
    r.ID = std::move(id);
    return r;
  }
  // A failed List is reported as a test failure, and the result is then an empty list.
  std::vector<std::string> listedIDs() {
    base::Result<std::vector<Record>> recs = store_.List();
    EXPECT_TRUE(recs) << recs.error().Text();
    std::vector<std::string> ids;
    if (recs)
      for (const Record& r : *recs) ids.push_back(r.ID);
    return ids;
  }

  std::string dir_;
  Store store_{""};
};

TEST_F(StoreTest, GoldenBytesAndRoundTrip) {
  struct Row {
    const char* golden;
    Record rec;
  };
  for (const Row& row : {Row{"testdata/proposal_decided.golden.json", decidedRecord()},
                         Row{"testdata/proposal_pending.golden.json", pendingRecord()}}) {
    SCOPED_TRACE(row.golden);
    ASSERT_FALSE(store_.Put(row.rec));
    // The path is built by hand, so a change to the proposals/<id>.json layout shows here.
    const std::string path = dir_ + "/proposals/" + row.rec.ID + ".json";
    EXPECT_EQ(readAll(path), readAll(row.golden));
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // The mask drops the file-type bits, leaving only the permission bits that ReplaceFile was
    // given.
    EXPECT_EQ(st.st_mode & 07777, 0644u);

    base::Result<Record> back = store_.Get(row.rec.ID);
    ASSERT_TRUE(back) << back.error().Text();
    EXPECT_EQ(*back, row.rec);
    EXPECT_EQ(back->Submitted.Offset(), row.rec.Submitted.Offset());
  }
}

TEST_F(StoreTest, ListsInNumericOrder) {
  EXPECT_EQ(listedIDs(), std::vector<std::string>{});  // no folder
  ASSERT_FALSE(base::MkdirAll(dir_ + "/proposals"));
  EXPECT_EQ(listedIDs(), std::vector<std::string>{});  // empty folder
  // By name these would list P10, P2, P9; by number they list P2, P9, P10.
  for (const char* id : {"P2", "P10", "P9"}) ASSERT_FALSE(store_.Put(record(id)));
  // Neither name ends in ".json", so the listing skips both the lock file and the unfinished
  // temporary file.
  writeRaw("P2.deliver.lock", "");
  writeRaw("P9.json.tmp", "{");
  EXPECT_EQ(listedIDs(), (std::vector<std::string>{"P2", "P9", "P10"}));

  // A stray record without a number counts as 0 and lists first.
  writeRaw("Pdraft.json", R"({"id":"Pdraft","status":"pending","submitted":"2026-01-01T00:00:00Z"})");
  // Name order gives P10, P2, P9, Pdraft, with numbers 10, 2, 9, 0. The stable sort by number puts
  // Pdraft (0) first.
  EXPECT_EQ(listedIDs(), (std::vector<std::string>{"Pdraft", "P2", "P9", "P10"}));

  // One that does not decode fails the listing, naming its file.
  writeRaw("Pdraft.json", "草稿");
  base::Result<std::vector<Record>> recs = store_.List();
  ASSERT_FALSE(recs);
  // The decode error is wrapped as "<path>：<error>".
  EXPECT_TRUE(recs.error().Text().starts_with(dir_ + "/proposals/Pdraft.json："));
}

TEST(Number, Table) {
  struct Row {
    std::string_view id;
    int64_t want;
  };
  // One leading P is stripped before the decimal parse, so "7" still gives 7 and "P" becomes ""
  // and gives 0.
  for (const Row& row : {Row{"P12", 12}, Row{"P0", 0}, Row{"P007", 7}, Row{"P", 0}, Row{"Px", 0}, Row{"7", 7}}) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(number(row.id), row.want);
  }
}

TEST_F(StoreTest, MissingRecord) {
  base::Result<Record> r = store_.Get("P4");
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrNotFound));
  EXPECT_EQ(r.error().Text(), "P4：没有这份 Team 变更提议");

  // Without the team folder, Update would fail on the lock with ErrNotExist, not on the missing
  // record.
  ASSERT_FALSE(base::MkdirAll(dir_));
  UpdateResult u = store_.Update("P4", [](Record& rec) { rec.Status = "approved"; });
  EXPECT_FALSE(u.Record);
  EXPECT_TRUE(base::Is(u.Err, ErrNotFound));
  // The change never runs on a record that could not be read, so nothing is written.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/proposals/P4.json"));
}

TEST_F(StoreTest, LockNeedsTheTeamFolderAndListDoesNot) {
  store_ = Store(dir_ + "/missing");
  base::Result<base::FileLock> lock = store_.Lock();
  ASSERT_FALSE(lock);
  EXPECT_TRUE(base::Is(lock.error(), base::ErrNotExist));
  // The lock needs the team folder but does not create it. A folder that cannot be opened lists as
  // empty.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
  EXPECT_EQ(listedIDs(), std::vector<std::string>{});
}

TEST_F(StoreTest, IDsFromOutsideAreChecked) {
  // Both "P1/../../victim" and "../victim" would resolve to this file if they reached Path.
  ASSERT_FALSE(base::WriteFile(dir_ + "/victim.json", "{}"));
  struct Row {
    std::string_view id;
    bool valid;
  };
  for (const Row& row : {Row{"P1", true}, Row{"P0", true}, Row{"P007", true}, Row{"P", false}, Row{"", false},
                         Row{"p1", false}, Row{"T1", false}, Row{"P1x", false}, Row{"P-1", false},
                         Row{"P1/../../victim", false}, Row{"../victim", false}}) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(ValidID(row.id), row.valid);
    // Only refused IDs go on to the store calls, each of which must stop at CheckID.
    if (row.valid) continue;
    base::Error err = CheckID(row.id);
    EXPECT_EQ(err.Text(), base::Quote(row.id) + "：不是有效的 Team 变更提议 ID");
    EXPECT_TRUE(base::Is(store_.Get(row.id).error(), ErrBadID));
    EXPECT_TRUE(base::Is(store_.Update(row.id, [](Record&) {}).Err, ErrBadID));
    EXPECT_TRUE(base::Is(store_.Put(record(std::string(row.id))), ErrBadID));
  }
  // The unchanged content shows that no call wrote through a crafted path.
  EXPECT_EQ(readAll(dir_ + "/victim.json"), "{}");
}

TEST_F(StoreTest, RecordIDIsItsFileName) {
  writeRaw("P5.json", R"({"id":"../../victim","status":"pending","submitted":"2026-01-01T00:00:00Z"})");
  EXPECT_EQ(store_.Get("P5").value_or(Record{}).ID, "P5");
  base::Result<std::vector<Record>> all = store_.List();
  ASSERT_TRUE(all) << all.error().Text();
  ASSERT_EQ(all->size(), 1u);
  EXPECT_EQ(all->front().ID, "P5");
  UpdateResult u = store_.Update("P5", [](Record& rec) { rec.Status = "approved"; });
  ASSERT_FALSE(u.Err) << u.Err.Text();
  // MarshalIndent writes a space after the colon. The rewrite keeps the file's own name as the ID.
  EXPECT_NE(readAll(dir_ + "/proposals/P5.json").find(R"("id": "P5")"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/victim.json"));
}

TEST_F(StoreTest, AnswerDeliversAPendingAnswerOnce) {
  struct Row {
    const char* name;
    std::string_view notice;
    bool unsubmitted;
    Handed handed;
    bool want_hand;
  };
  // Whatever hand returns is recorded as is, so the already-typed row stays pending with
  // Unsubmitted true. The rows whose Notice is sent or empty must never call hand.
  const Row rows[] = {
      {"pending, typed and submitted", "pending", false, {"sent", false}, true},
      {"pending and already typed", "pending", true, {"pending", true}, true},
      {"proposer gone", "pending", false, {"missed", false}, true},
      {"already sent", "sent", false, {}, false},
      {"no answer recorded", "", false, {}, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    Record rec = record("P1");
    rec.Message = "[tavro-team] 回复";
    rec.Notice = std::string(row.notice);
    rec.Unsubmitted = row.unsubmitted;
    ASSERT_FALSE(store_.Put(rec));

    int calls = 0;
    // The proposer is From, which pendingRecord sets to "lead".
    UpdateResult u = Answer(store_, rec, [&](std::string_view to, std::string_view text, bool unsubmitted) {
      ++calls;
      EXPECT_EQ(to, "lead");
      EXPECT_EQ(text, "[tavro-team] 回复");
      EXPECT_EQ(unsubmitted, row.unsubmitted);
      return row.handed;
    });
    ASSERT_FALSE(u.Err) << u.Err.Text();
    ASSERT_TRUE(u.Record);
    EXPECT_EQ(calls, row.want_hand ? 1 : 0);
    Record want = rec;
    if (row.want_hand) {
      want.Notice = row.handed.State;
      want.Unsubmitted = row.handed.Unsubmitted;
    }
    EXPECT_EQ(*u.Record, want);
    // Reading the file again shows the outcome was written, not only returned.
    EXPECT_EQ(store_.Get("P1").value_or(Record{}), want);
  }
}

}  // namespace
}  // namespace proposal
