/*
 * Tests the task store in a fresh temporary folder and tests the pure helpers ValidID, number,
 * Check and Headline. StoreTest builds store_ with an empty path because dir_ is only known after
 * SetUp. Each store test must call initStore, or assign store_ itself, before using it. The tests
 * cover the exact file bytes against golden files, ID checks, numeric ordering and numbering,
 * damaged and interrupted files, locking, and two processes numbering at once.
 */
#include "internal/task/task.h"

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <map>

#include <gtest/gtest.h>

#include "base/file.h"
#include "base/strings.h"

namespace task {
namespace {

// On a parse failure the test is marked failed and gets a default Time, so the test can still run
// to its end.
base::Time at(std::string_view rfc3339) {
  base::Result<base::Time> t = base::Time::ParseRFC3339(rfc3339);
  if (!t) ADD_FAILURE() << t.error().Text();
  return t.value_or(base::Time());
}

std::string readAll(const std::string& path) {
  base::Result<std::string> data = base::ReadFile(path);
  // A read error becomes text in the result, so an EXPECT_EQ against it shows the cause in its
  // diff.
  return data ? *data : std::string("<unreadable: ") + data.error().Text() + ">";
}

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "task_test_XXXXXX";
    // mkdtemp rewrites the XXXXXX in place, so tmpl then holds the created folder's name.
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  // Writes raw bytes as tasks/<name>.
  void writeRaw(std::string_view name, std::string_view data) {
    // These base calls return an error, so ASSERT_FALSE means success.
    ASSERT_FALSE(base::MkdirAll(dir_ + "/tasks"));
    ASSERT_FALSE(base::WriteFile(dir_ + "/tasks/" + std::string(name), data));
  }
  // The smallest record Put accepts here: an ID, a receiver, a text, a time and a pending
  // delivery.
  Record record(std::string id, std::string to = "coder") {
    Record r;
    r.ID = std::move(id);
    r.To = std::move(to);
    r.Task = "做点事";
    r.Sent = at("2026-01-02T03:04:05+08:00");
    r.Delivery = std::string(kPending);
    return r;
  }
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
  // Must run after SetUp has set dir_.
  void initStore() { store_ = Store(dir_); }
};

// The records of testdata/task_*.golden.json. Those files were written by Go's
// encoding/json as the companion tool writes task records; regenerate them
// with `go run golden_gen.go` in testdata/ after changing both.
Record fullRecord() {
  Record r;
  r.ID = "T27";
  r.From = "coder";
  r.To = "tester";
  // Go's encoding/json escapes <, >, & and U+2028 by default, so matching the golden bytes checks
  // that Put escapes the same way. The tab, quote, backslash and newlines check the ordinary
  // escapes.
  r.Task = "## 要求\n检查 <a> & <b>\u2028\t\"引号\" \\\n\n## 期望交付\n报告\n\n## 验收条件\n通过";
  // Nanosecond precision with a +08:00 offset; Returned below uses a half-hour offset, -05:30.
  r.Sent = at("2026-03-04T05:06:07.123456789+08:00");
  r.Result = "完成 ✓ 😀";
  r.Returned = at("2026-03-05T09:00:01.5-05:30");
  r.Notice = "sent";
  r.Delivery = "sent";
  r.Unsubmitted = "notice";
  r.Resend = true;
  return r;
}
// Leaves From, Result and the optional times empty, so the golden file checks that omitted fields
// are left out.
Record todoRecord() {
  Record r;
  r.ID = "T1";
  r.To = "lead";
  r.Task = "整理发布说明";
  r.Sent = at("2026-12-13T14:05:09Z");
  r.Delivery = "pending";
  return r;
}

TEST_F(StoreTest, GoldenBytesAndRoundTrip) {
  initStore();
  struct Row {
    const char* golden;
    Record rec;
  };
  for (const Row& row : {Row{"testdata/task_full.golden.json", fullRecord()},
                         Row{"testdata/task_todo.golden.json", todoRecord()}}) {
    SCOPED_TRACE(row.golden);
    const std::string golden = readAll(row.golden);
    ASSERT_FALSE(store_.Put(row.rec));
    const std::string path = dir_ + "/tasks/" + row.rec.ID + ".json";
    EXPECT_EQ(readAll(path), golden);
    struct stat st {};
    ASSERT_EQ(::stat(path.c_str(), &st), 0);
    // Record files are written with mode 0644.
    EXPECT_EQ(st.st_mode & 07777, 0644u);
    // The temporary file of the write must be gone after Put succeeds.
    EXPECT_FALSE(std::filesystem::exists(path + ".tmp"));

    base::Result<Record> back = store_.Get(row.rec.ID);
    ASSERT_TRUE(back) << back.error().Text();
    // Compares every field, including the optional times.
    EXPECT_EQ(*back, row.rec);
    // The offsets survive, not only the instants.
    EXPECT_EQ(back->Sent.Offset(), row.rec.Sent.Offset());
    if (row.rec.Returned) {
      EXPECT_EQ(back->Returned->Offset(), row.rec.Returned->Offset());
    }
  }
}

TEST_F(StoreTest, ReadingIgnoresUnknownKeysAndAcceptsAnyRFC3339) {
  initStore();
  // The unknown "extra" key is skipped, and a one-digit fraction of a second is accepted.
  writeRaw("T3.json", R"({"id":"T3","to":"a","task":"x","sent":"2026-01-02T03:04:05.1Z","extra":[1,2],
                         "cancelled":"2026-01-02T04:00:00-07:00"})");
  base::Result<Record> r = store_.Get("T3");
  ASSERT_TRUE(r) << r.error().Text();
  EXPECT_EQ(r->Sent, at("2026-01-02T03:04:05.100Z"));
  ASSERT_TRUE(r->Cancelled);
  // Offsets are in seconds: -7 * 3600 is -25200.
  EXPECT_EQ(r->Cancelled->Offset(), -7 * 3600);
  EXPECT_FALSE(r->Open());
}

TEST_F(StoreTest, EmptyOrMissingFolder) {
  initStore();
  // No tasks folder at all: an empty listing and T1. Creating an empty folder below changes
  // neither.
  EXPECT_EQ(listedIDs(), std::vector<std::string>{});
  base::Result<std::string> next = store_.NextID();
  ASSERT_TRUE(next);
  EXPECT_EQ(*next, "T1");
  ASSERT_FALSE(base::MkdirAll(dir_ + "/tasks"));
  EXPECT_EQ(listedIDs(), std::vector<std::string>{});
  EXPECT_EQ(store_.NextID().value_or(""), "T1");
}

TEST_F(StoreTest, ListsInNumericOrderAndNumbersOnward) {
  initStore();
  for (const char* id : {"T2", "T10", "T9"}) ASSERT_FALSE(store_.Put(record(id)));
  // Files that are not records of the listing: no "T" prefix, not ".json",
  // claims and leftovers of an interrupted write.
  writeRaw("notes.json", "{");
  writeRaw("T4.json.tmp", "{");
  writeRaw("T2.deliver.lock", "");
  // Numeric order, not name order, which would give T10, T2, T9. The stray files above do not
  // appear.
  EXPECT_EQ(listedIDs(), (std::vector<std::string>{"T2", "T9", "T10"}));
  EXPECT_EQ(store_.NextID().value_or(""), "T11");

  // A stray record whose name has no number counts as 0: first, and no
  // influence on the next number.
  writeRaw("Tx.json", R"({"id":"Tx","to":"a","task":"","sent":"2026-01-01T00:00:00Z"})");
  // "Tx" has number 0, so it sorts before T2.
  EXPECT_EQ(listedIDs(), (std::vector<std::string>{"Tx", "T2", "T9", "T10"}));
  EXPECT_EQ(store_.NextID().value_or(""), "T11");
}

// The highest number there is leaves no next one: an error naming the file,
// never a number that wraps around.
TEST_F(StoreTest, NoNextIDAfterTheHighestNumber) {
  initStore();
  ASSERT_FALSE(store_.Put(record("T2")));
  // One below the int64 maximum still has a next number, the maximum itself.
  ASSERT_FALSE(store_.Put(record("T9223372036854775806")));
  EXPECT_EQ(store_.NextID().value_or(""), "T9223372036854775807");
  ASSERT_FALSE(store_.Put(record("T9223372036854775807")));
  base::Result<std::string> next = store_.NextID();
  ASSERT_FALSE(next);
  // The error names the file holding the highest number, followed by a full-width colon.
  EXPECT_EQ(next.error().Text(), dir_ + "/tasks/T9223372036854775807.json：编号已到上限，没有下一个 Task ID");
}

TEST(Number, Table) {
  struct Row {
    std::string_view id;
    int64_t want;
  };
  // number strips one leading "T", accepts a sign, and returns 0 on overflow, so
  // T99999999999999999999 gives 0. "TT1" gives 0 because the second "T" is not a digit.
  for (const Row& row : {Row{"T12", 12}, Row{"12", 12}, Row{"T", 0}, Row{"Tx", 0}, Row{"T1x", 0}, Row{"", 0},
                         Row{"T-3", -3}, Row{"T+4", 4}, Row{"TT1", 0}, Row{"T99999999999999999999", 0},
                         Row{"T9223372036854775807", 9223372036854775807}}) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(number(row.id), row.want);
  }
}

TEST_F(StoreTest, DamagedFileFailsTheListingWithItsPath) {
  initStore();
  ASSERT_FALSE(store_.Put(record("T1")));
  // Truncated JSON.
  writeRaw("T2.json", "{\"id\": \"T2\", ");
  base::Result<std::vector<Record>> recs = store_.List();
  ASSERT_FALSE(recs);
  EXPECT_TRUE(recs.error().Text().starts_with(dir_ + "/tasks/T2.json："));
  // NextID lists first, so the damaged file fails it too.
  EXPECT_FALSE(store_.NextID());
}

TEST_F(StoreTest, MissingRecordIsNotFound) {
  initStore();
  base::Result<Record> r = store_.Get("T5");
  ASSERT_FALSE(r);
  EXPECT_TRUE(base::Is(r.error(), ErrNotFound));
  // The message is the ID, a full-width colon, then ErrNotFound's text.
  EXPECT_EQ(r.error().Text(), "T5：没有这个 Task");

  // Update of a missing record leaves no file behind.
  bool called = false;
  // The change is never called for a missing record, and nothing is written.
  UpdateResult u = store_.Update("T5", [&](Record&) { called = true; });
  EXPECT_FALSE(called);
  EXPECT_FALSE(u.Record);
  EXPECT_TRUE(base::Is(u.Err, ErrNotFound));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/tasks/T5.json"));
}

// IDs from outside (a withdrawal, a look-up, a claim) name files: only
// well-formed ones are accepted, so none can reach outside tasks/.
TEST_F(StoreTest, IDsFromOutsideAreChecked) {
  initStore();
  ASSERT_FALSE(base::MkdirAll(dir_ + "/tasks"));
  // A file one level above tasks/ that a path like "../victim" would reach; it must stay as it is.
  ASSERT_FALSE(base::WriteFile(dir_ + "/victim.json", R"({"id":"../victim"})"));
  struct Row {
    std::string_view id;
    bool valid;
  };
  // Refused: a zero or a leading zero, lowercase "t", another letter, a trailing letter, a sign, a
  // slash or dots, and a trailing newline or a leading space.
  for (const Row& row : {Row{"T1", true}, Row{"T27", true}, Row{"T1234567890", true}, Row{"T0", false},
                         Row{"T01", false}, Row{"T", false}, Row{"", false}, Row{"t1", false}, Row{"P1", false},
                         Row{"T1a", false}, Row{"T-1", false}, Row{"T1/../../victim", false},
                         Row{"../victim", false}, Row{"T1\n", false}, Row{" T1", false}}) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(ValidID(row.id), row.valid);
    if (row.valid) {
      EXPECT_FALSE(CheckID(row.id));
      continue;
    }
    base::Error err = CheckID(row.id);
    EXPECT_TRUE(base::Is(err, ErrBadID));
    // The bad ID is quoted in the message, so blanks and control characters show.
    EXPECT_EQ(err.Text(), base::Quote(row.id) + "：不是有效的 Task ID");

    base::Result<Record> got = store_.Get(row.id);
    ASSERT_FALSE(got);
    EXPECT_TRUE(base::Is(got.error(), ErrBadID));
    // Remove, Update and Put refuse the same IDs as Get.
    EXPECT_TRUE(base::Is(store_.Remove(row.id), ErrBadID));
    UpdateResult u = store_.Update(row.id, [](Record& r) { r.Result = "x"; });
    EXPECT_TRUE(base::Is(u.Err, ErrBadID));
    Record bad = record(std::string(row.id));
    EXPECT_TRUE(base::Is(store_.Put(bad), ErrBadID));
  }
  EXPECT_EQ(readAll(dir_ + "/victim.json"), R"({"id":"../victim"})");
  EXPECT_TRUE(std::filesystem::exists(dir_ + "/victim.json"));
}

// A record's ID is its file's name: one whose "id" differs (a copied file, a
// hand edit) lists under its file's name and is written back to that file
// only, and the other records still list.
TEST_F(StoreTest, RecordIDIsItsFileName) {
  initStore();
  ASSERT_FALSE(store_.Put(record("T1")));
  for (const char* id : {"../x", "T99", ""}) {
    SCOPED_TRACE(id);
    // Stores a record whose "id" differs from its file name T3; the doubled braces are fmt's
    // escape for literal braces.
    writeRaw("T3.json", fmt::format(R"({{"id":"{}","to":"a","task":"","sent":"2026-01-01T00:00:00Z"}})", id));
    base::Result<std::vector<Record>> all = store_.List();
    ASSERT_TRUE(all) << all.error().Text();
    ASSERT_EQ(all->size(), 2u);
    // Listed after T1 under its file's name, whatever its "id" says.
    EXPECT_EQ((*all)[1].ID, "T3");
    EXPECT_EQ(store_.Get("T3").value_or(Record{}).ID, "T3");
    UpdateResult u = store_.Update("T3", [](Record& rec) { rec.Result = "x"; });
    ASSERT_FALSE(u.Err) << u.Err.Text();
    EXPECT_EQ(u.Record->ID, "T3");
    // The write goes back to T3.json, and its "id" becomes "T3".
    EXPECT_NE(readAll(dir_ + "/tasks/T3.json").find(R"("id": "T3")"), std::string::npos);
  }
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/tasks/T99.json"));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/x.json"));
  // Exactly T1.json and T3.json remain: no file for T99 or x, and no temporary file left.
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(dir_ + "/tasks"), {}), 2);
}

TEST_F(StoreTest, UpdateChangesAndWritesUnderTheLock) {
  initStore();
  ASSERT_FALSE(store_.Put(record("T7")));
  UpdateResult u = store_.Update("T7", [](Record& r) {
    r.Result = "好了";
    r.Returned = at("2026-01-03T00:00:00+08:00");
  });
  ASSERT_FALSE(u.Err) << u.Err.Text();
  ASSERT_TRUE(u.Record);
  EXPECT_EQ(u.Record->Result, "好了");
  EXPECT_EQ(store_.Get("T7").value_or(Record{}), *u.Record);
  // The lock was released: it can be taken again at once.
  base::Result<base::FileLock> lock = base::FileLock::TryLock(dir_ + "/tasks.lock");
  EXPECT_TRUE(lock);
}

TEST_F(StoreTest, LockNeedsTheTeamFolder) {
  store_ = Store(dir_ + "/missing");
  base::Result<base::FileLock> lock = store_.Lock();
  ASSERT_FALSE(lock);
  // Lock does not create a missing team folder.
  EXPECT_TRUE(base::Is(lock.error(), base::ErrNotExist));
}

TEST_F(StoreTest, RemoveDeletesTheRecord) {
  initStore();
  ASSERT_FALSE(store_.Put(record("T1")));
  ASSERT_FALSE(store_.Remove("T1"));
  EXPECT_TRUE(base::Is(store_.Get("T1").error(), ErrNotFound));
  // A second Remove reports base::ErrNotExist, not ErrNotFound.
  EXPECT_TRUE(base::Is(store_.Remove("T1"), base::ErrNotExist));
}

// An interrupted write leaves the previous record readable: a leftover
// partial ".tmp" file is not read, and a write that fails leaves the old file.
TEST_F(StoreTest, InterruptedWriteLeavesTheOldRecord) {
  initStore();
  Record old = record("T1");
  ASSERT_FALSE(store_.Put(old));
  // A leftover partial temporary file beside the real record.
  writeRaw("T1.json.tmp", "{\"id\": \"T1\", \"to\": \"tes");
  EXPECT_EQ(store_.Get("T1").value_or(Record{}), old);
  EXPECT_EQ(listedIDs(), std::vector<std::string>{"T1"});

  // The temporary file cannot be written: the write fails, the old stays.
  std::filesystem::remove(dir_ + "/tasks/T1.json.tmp");
  // A directory at the temporary path makes the next write of that file fail.
  ASSERT_FALSE(base::MkdirAll(dir_ + "/tasks/T1.json.tmp"));
  Record changed = old;
  changed.Result = "新的";
  // Put returns an error, so true means it failed.
  EXPECT_TRUE(store_.Put(changed));
  EXPECT_EQ(store_.Get("T1").value_or(Record{}), old);
}

// Two processes numbering and writing records at once, each under the store
// lock, as the application and the companion tool do: every number is taken
// once and every record survives.
TEST_F(StoreTest, TwoProcessesCreatingAtOnce) {
  initStore();
  constexpr int kEach = 40;
  auto create = [&](const std::string& who) -> bool {
    for (int i = 0; i < kEach; ++i) {
      // The lock is held across NextID and Put, and is released when it goes out of scope at the
      // end of each pass.
      base::Result<base::FileLock> lock = store_.Lock();
      if (!lock) return false;
      base::Result<std::string> id = store_.NextID();
      if (!id) return false;
      if (store_.Put(record(*id, who))) return false;
    }
    return true;
  };
  // The child gets its own copy of store_, which points at the same folder.
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  // _exit keeps the child from returning into the test and running TearDown, which would delete
  // the folder the parent still uses.
  if (child == 0) ::_exit(create("child") ? 0 : 1);
  bool ok = create("parent");
  int status = 0;
  // The child is reaped before any assertion can leave the test early.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(ok);
  ASSERT_TRUE(WIFEXITED(status));
  ASSERT_EQ(WEXITSTATUS(status), 0);

  base::Result<std::vector<Record>> recs = store_.List();
  ASSERT_TRUE(recs) << recs.error().Text();
  ASSERT_EQ(recs->size(), 2u * kEach);
  std::map<std::string, int> by;
  for (size_t i = 0; i < recs->size(); ++i) {
    // The IDs run T1 to T80 without a gap, so no number was taken twice and no record was lost.
    EXPECT_EQ((*recs)[i].ID, "T" + std::to_string(i + 1));
    by[(*recs)[i].To]++;
  }
  EXPECT_EQ(by["child"], kEach);
  EXPECT_EQ(by["parent"], kEach);
}

TEST(RecordTest, OpenAndUndelivered) {
  struct Row {
    const char* name;
    bool returned, cancelled;
    std::string_view delivery;
    bool open, undelivered;
  };
  for (const Row& row : {Row{"open pending", false, false, "pending", true, true},
                         Row{"open sent", false, false, "sent", true, false},
                         Row{"returned pending", true, false, "pending", false, false},
                         Row{"cancelled pending", false, true, "pending", false, false}}) {
    SCOPED_TRACE(row.name);
    Record r;
    // Any value counts; only whether the optional is set matters to Open.
    if (row.returned) r.Returned = base::Time();
    if (row.cancelled) r.Cancelled = base::Time();
    r.Delivery = std::string(row.delivery);
    EXPECT_EQ(r.Open(), row.open);
    EXPECT_EQ(r.Undelivered(), row.undelivered);
  }
}

constexpr std::string_view kMissingTail =
    "；Task 要在“## 要求”“## 期望交付”“## 验收条件”三个小节下分别写明，可另加“## 背景”";

TEST(CheckTest, Table) {
  struct Row {
    const char* name;
    std::string_view text;
    std::string_view missing;  // empty: passes
  };
  // The "###" and lone "#" lines count as content for Check, though Headline skips them. "##要求"
  // without a space is not a heading, so its line belongs to no section.
  const Row rows[] = {
      {"all three", "## 要求\n做 A\n## 期望交付\n代码\n## 验收条件\n测试通过", ""},
      {"english with capitals", "## Requirements\ndo A\n## Expected Output\ncode\n## Acceptance Criteria\ntests pass",
       ""},
      {"indented with ideographic spaces", "\u3000## 要求\u3000\n\u3000做 A\n  ## 期望交付 \n代码\n## 验收条件\n通过",
       ""},
      {"extra background section", "## 背景\n为什么\n## 要求\nA\n## 期望交付\nB\n## 验收条件\nC", ""},
      {"### and lone # count as content", "## 要求\n### 细节\n## 期望交付\n#\n## 验收条件\n- 通过", ""},
      {"requirements without content", "## 要求\n\n   \n## 期望交付\nB\n## 验收条件\nC", "要求（## 要求）"},
      {"top-level heading ends the section", "## 要求\n# 另一部分\n文字\n## 期望交付\nB\n## 验收条件\nC",
       "要求（## 要求）"},
      {"text before any heading", "前言\n## 期望交付\nB\n## 验收条件\nC", "要求（## 要求）"},
      {"all missing", "随便写写", "要求（## 要求）、期望交付（## 期望交付）、验收条件（## 验收条件）"},
      {"empty", "", "要求（## 要求）、期望交付（## 期望交付）、验收条件（## 验收条件）"},
      {"heading needs the space", "##要求\nA\n## 期望交付\nB\n## 验收条件\nC", "要求（## 要求）"},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    base::Error err = Check(row.text);
    if (row.missing.empty()) {
      EXPECT_FALSE(err) << err.Text();
    } else {
      EXPECT_EQ(err.Text(), "Task 缺少" + std::string(row.missing) + std::string(kMissingTail));
    }
  }
}

TEST(HeadlineTest, Table) {
  struct Row {
    const char* name;
    std::string_view text;
    std::string_view want;
  };
  // In "other heading ends requirements" the 要求 section has no content, so the fallback first
  // plain line "代码" is returned.
  const Row rows[] = {
      {"requirements after background", "## 背景\n历史原因\n## 要求\n\n  修好登录  \n更多", "修好登录"},
      {"english requirements heading", "intro\n## REQUIREMENTS\nfix it", "fix it"},
      {"no requirements: first plain line", "# 标题\n\n第一行\n第二行\n## 期望交付\n代码", "第一行"},
      {"ideographic spaces trimmed", "\u3000\u3000第一行\u3000\n", "第一行"},
      {"headings and blanks only", "# a\n\n## 要求\n### b\n", ""},
      {"other heading ends requirements", "## 要求\n## 期望交付\n代码", "代码"},
      {"empty", "", ""},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    EXPECT_EQ(Headline(row.text), row.want);
  }
}

}  // namespace
}  // namespace task
