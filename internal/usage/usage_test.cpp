#include "internal/usage/usage.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <atomic>
#include <filesystem>
#include <limits>
#include <thread>

#include <gtest/gtest.h>

#include "base/file.h"

namespace usage {
namespace {

constexpr int32_t kEast8 = 8 * 3600;

// Minute `m` after 2026-01-01 00:00 at +08:00.
base::Time t(int64_t m) { return base::Time::FromUnix(1767196800 + m * 60, 0, kEast8); }

Record rec(std::string session, std::string request, int64_t minute, int64_t input, int64_t output = 0) {
  Record r;
  r.At = t(minute);
  r.Kind = "claude";
  r.Session = std::move(session);
  r.Request = std::move(request);
  r.Input = input;
  r.Output = output;
  return r;
}

std::string line(const Record& r) { return base::json::Marshal(r) + "\n"; }

std::string readAll(const std::string& path) {
  base::Result<std::string> data = base::ReadFile(path);
  return data ? *data : std::string("<unreadable: ") + data.error().Text() + ">";
}

class LedgerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "usage_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    root_ = tmpl;
    ledger_.Dir = root_ + "/usage";
  }
  void TearDown() override { std::filesystem::remove_all(root_); }

  void append(std::string_view member, std::string_view data) {
    ASSERT_FALSE(base::MkdirAll(ledger_.Dir));
    std::FILE* f = std::fopen(ledger_.Path(member).c_str(), "ab");
    ASSERT_NE(f, nullptr);
    ASSERT_EQ(std::fwrite(data.data(), 1, data.size(), f), data.size());
    std::fclose(f);
  }
  // Replaces the Member's file by a new one (a new file identity).
  void replace(std::string_view member, std::string_view data) {
    ASSERT_FALSE(base::ReplaceFile(ledger_.Path(member), data));
  }

  std::string root_;
  Ledger ledger_;
};

// testdata/ledger.golden.jsonl was written by Go's encoding/json as the
// companion tool's steward appends records; regenerate it with
// `go run golden_gen.go` in testdata/ after changing both.
TEST_F(LedgerTest, AppendWritesGoLinesAndReadsThemBack) {
  Record a;
  a.At = base::Time::FromUnix(1778022489, 10, kEast8);  // 2026-05-06T07:08:09.00000001+08:00
  a.Kind = "claude";
  a.Session = "s-1";
  a.Request = "req_01";
  a.Turn = "t1";
  a.Model = "claude-opus";
  a.Provider = "anthropic";
  a.Input = 12;
  a.Output = 3400;
  a.CacheRead = 90000000000;
  a.Source = "/home/u/.claude/<p>&.jsonl";
  Record b;
  b.At = base::Time::FromUnix(1778025600, 0, 0);  // 2026-05-06T00:00:00Z
  b.Kind = "pi";
  b.Session = "会话";
  b.Request = "2";
  b.Input = 1;
  b.Output = 2;
  b.CacheRead = 3;
  b.CacheWrite = 4;

  ASSERT_FALSE(ledger_.Append("coder", {a}));
  ASSERT_FALSE(ledger_.Append("coder", {b}));
  EXPECT_EQ(readAll(ledger_.Path("coder")), readAll("testdata/ledger.golden.jsonl"));
  struct stat st {};
  ASSERT_EQ(::stat(ledger_.Path("coder").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0644u);

  base::Result<std::vector<Record>> back = ledger_.Records("coder");
  ASSERT_TRUE(back) << back.error().Text();
  EXPECT_EQ(*back, (std::vector<Record>{a, b}));
  EXPECT_EQ(back->front().Tokens(), 12 + 3400 + 90000000000);
}

TEST_F(LedgerTest, AppendOfNothingTouchesNothing) {
  ASSERT_FALSE(ledger_.Append("coder", {}));
  EXPECT_FALSE(std::filesystem::exists(ledger_.Dir));
}

TEST_F(LedgerTest, AppendRefusesALinkInTheLedgersPlace) {
  const std::string outside = root_ + "/outside";
  ASSERT_FALSE(base::WriteFile(outside, "precious\n"));
  ASSERT_FALSE(base::MkdirAll(ledger_.Dir));
  std::filesystem::create_symlink(outside, ledger_.Path("coder"));
  base::Error err = ledger_.Append("coder", {rec("s", "1", 1, 10)});
  EXPECT_TRUE(base::Is(err, base::ErrSymlink)) << err.Text();
  EXPECT_EQ(readAll(outside), "precious\n");
}

// A writer killed inside a line leaves a torn tail: the next append starts on
// a line of its own, and only the torn piece is lost.
TEST_F(LedgerTest, AppendAfterATornTailStartsANewLine) {
  const std::string torn = line(rec("s", "2", 2, 20)).substr(0, 30);
  append("coder", line(rec("s", "1", 1, 10)) + torn);
  ASSERT_FALSE(ledger_.Append("coder", {rec("s", "3", 3, 30)}));
  ASSERT_FALSE(ledger_.Append("coder", {rec("s", "4", 4, 40)}));
  EXPECT_EQ(readAll(ledger_.Path("coder")), line(rec("s", "1", 1, 10)) + torn + "\n" + line(rec("s", "3", 3, 30)) +
                                                line(rec("s", "4", 4, 40)));
  EXPECT_EQ(ledger_.Records("coder").value_or(std::vector<Record>{}),
            (std::vector<Record>{rec("s", "1", 1, 10), rec("s", "3", 3, 30), rec("s", "4", 4, 40)}));
}

TEST_F(LedgerTest, RecordsKeepsOnePerRequestAndSkipsBadLines) {
  EXPECT_EQ(ledger_.Records("nobody").value_or(std::vector<Record>{{}}), std::vector<Record>{});

  std::string data;
  data += line(rec("s", "1", 5, 10));
  data += "not json\n";
  data += line(rec("s", "", 1, 1000));  // no request: ignored
  data += R"({"at":"2026-01-01T00:00:00+08:00","kind":"pi","session":"s"})" "\n";
  data += line(rec("s", "2", 3, 20));
  data += line(rec("s", "1", 5, 11, 7));  // the same request again: replaces the first in place
  data += line(rec("u", "1", 3, 30));     // another session
  append("coder", data);

  base::Result<std::vector<Record>> got = ledger_.Records("coder");
  ASSERT_TRUE(got) << got.error().Text();
  // By time, ties in file order: s/2 and u/1 (minute 3), then s/1 (minute 5).
  EXPECT_EQ(*got, (std::vector<Record>{rec("s", "2", 3, 20), rec("u", "1", 3, 30), rec("s", "1", 5, 11, 7)}));
}

// One line over the line limit must not make the ledger unreadable for good:
// it is skipped, and the lines after it are read.
TEST_F(LedgerTest, OverlongLineIsSkipped) {
  std::string huge = R"({"at":"2026-01-01T00:00:00+08:00","session":"s","request":"big","input":1,"source":")" +
                     std::string(kMaxLine, 'x') + "\"}\n";
  append("coder", line(rec("s", "1", 1, 10)) + huge + line(rec("s", "2", 2, 20)));
  base::Result<std::vector<Record>> got = ledger_.Records("coder");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, (std::vector<Record>{rec("s", "1", 1, 10), rec("s", "2", 2, 20)}));

  Book book(ledger_);
  ASSERT_FALSE(book.Read({"coder"}));
  EXPECT_EQ(book.Total("coder"), (Sum{30, 0, 0, 0, 2}));
  append("coder", line(rec("s", "3", 3, 5)));
  ASSERT_FALSE(book.Read({"coder"}));
  EXPECT_EQ(book.Total("coder"), (Sum{35, 0, 0, 0, 3}));
}

TEST_F(LedgerTest, Members) {
  EXPECT_EQ(ledger_.Members().value_or(std::vector<std::string>{"x"}), std::vector<std::string>{});
  append("tester", "");
  append("coder", "");
  ASSERT_FALSE(base::WriteFile(ledger_.Dir + "/notes.txt", ""));
  EXPECT_EQ(ledger_.Members().value_or(std::vector<std::string>{}), (std::vector<std::string>{"coder", "tester"}));
}

TEST(CountTest, Table) {
  struct Row {
    int64_t n;
    std::string_view want;
  };
  for (const Row& row : {Row{0, "0"}, Row{999, "999"}, Row{-5000, "-5000"}, Row{1000, "1k"}, Row{1500, "1.5k"},
                         Row{1050, "1.1k"}, Row{100000, "100k"}, Row{999999, "1000k"}, Row{1000000, "1M"},
                         Row{1250000, "1.25M"}, Row{2000000, "2M"}, Row{10000000, "10M"},
                         Row{1234567890, "1234.57M"}}) {
    SCOPED_TRACE(row.n);
    EXPECT_EQ(Count(row.n), row.want);
  }
}

TEST(SumTest, WithinAndArithmetic) {
  std::vector<Record> recs{rec("s", "1", 0, 1), rec("s", "2", 10, 2), rec("s", "3", 20, 4)};
  recs[2].Output = 1;
  recs[2].CacheRead = 2;
  recs[2].CacheWrite = 3;
  EXPECT_EQ(Within(recs, t(0), base::Time()), (Sum{7, 1, 2, 3, 3}));  // zero `to`: no bound
  EXPECT_EQ(Within(recs, t(0), t(20)), (Sum{3, 0, 0, 0, 2}));         // at `from` counts, at `to` not
  EXPECT_EQ(Within(recs, t(30), base::Time()), Sum{});
  EXPECT_EQ((Sum{1, 2, 3, 4, 5}).Plus(Sum{10, 20, 30, 40, 50}), (Sum{11, 22, 33, 44, 55}));
  EXPECT_EQ((Sum{1, 2, 3, 4, 5}).Tokens(), 10);

  ByMember by;
  by.Records["a"] = recs;
  by.Records["b"] = {rec("x", "1", 15, 100)};
  EXPECT_EQ(by.Sum("a", t(5), t(25)), (Sum{6, 1, 2, 3, 2}));
  EXPECT_EQ(by.Sum("nobody", t(0), base::Time()), Sum{});
  EXPECT_EQ(by.Within(t(5), base::Time()), (Sum{106, 1, 2, 3, 3}));
}

TEST(TodayTest, Table) {
  struct Row {
    const char* name;
    base::Time in;
    base::Time want;
  };
  const Row rows[] = {
      {"23:59 east", base::Time::FromUnix(1767196800 + 86399, 5, kEast8), base::Time::FromUnix(1767196800, 0, kEast8)},
      {"midnight itself", base::Time::FromUnix(1767196800, 0, kEast8), base::Time::FromUnix(1767196800, 0, kEast8)},
      // 2026-01-01T01:00+08:00 is still 2025-12-31 in UTC; the zone decides.
      {"utc", base::Time::FromUnix(1767196800 + 3600, 0, 0), base::Time::FromUnix(1767139200, 0, 0)},
      {"west", base::Time::FromUnix(1767225600 + 3600, 0, -5 * 3600),
       base::Time::FromUnix(1767157200, 0, -5 * 3600)},
      {"before 1970", base::Time::FromUnix(-1, 0, 0), base::Time::FromUnix(-86400, 0, 0)},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    base::Time got = Today(row.in);
    EXPECT_EQ(got, row.want);
    EXPECT_EQ(got.Offset(), row.in.Offset());
  }
}

TEST_F(LedgerTest, BookCatchesUpIncrementally) {
  Book book(ledger_);
  EXPECT_EQ(book.Total("coder"), Sum{});  // never read
  ASSERT_FALSE(book.Read({"coder"}));     // no file yet
  EXPECT_EQ(book.Total("coder"), Sum{});

  // A line without its final newline is left for the next read.
  const std::string second = line(rec("s", "2", 2, 20));
  append("coder", line(rec("s", "1", 1, 10)) + second.substr(0, 17));
  ASSERT_FALSE(book.Read({"coder"}));
  EXPECT_EQ(book.Total("coder"), (Sum{10, 0, 0, 0, 1}));
  append("coder", second.substr(17));
  ASSERT_FALSE(book.Read({"coder"}));
  EXPECT_EQ(book.Total("coder"), (Sum{30, 0, 0, 0, 2}));
  ASSERT_FALSE(book.Read({"coder"}));  // nothing new
  EXPECT_EQ(book.Total("coder"), (Sum{30, 0, 0, 0, 2}));

  // The same request again with larger counts: only the later counts.
  append("coder", line(rec("s", "1", 1, 15, 5)));
  ASSERT_FALSE(book.Read({"coder"}));
  EXPECT_EQ(book.Total("coder"), (Sum{35, 5, 0, 0, 2}));

  // An earlier record arriving late is placed in time order.
  append("coder", line(rec("s", "0", 0, 100)) + "garbage\n" + line(rec("s", "", 0, 1000)));
  ASSERT_FALSE(book.Read({"coder"}));
  EXPECT_EQ(book.Sum("coder", t(0), t(1)), (Sum{100, 0, 0, 0, 1}));
  EXPECT_EQ(book.Sum("coder", t(1), t(2)), (Sum{15, 5, 0, 0, 1}));
  EXPECT_EQ(book.Sum("coder", t(1), base::Time()), (Sum{35, 5, 0, 0, 2}));
  EXPECT_EQ(book.Sum("coder", t(2), t(1)), Sum{});  // from after to
  EXPECT_EQ(book.Total("coder"), (Sum{135, 5, 0, 0, 3}));
}

// Window sums over the book agree with a plain count over the ledger, for
// records in and out of order, with repeats.
TEST_F(LedgerTest, BookWindowsAgreeWithWithin) {
  Book book(ledger_);
  const int64_t minutes[] = {5, 1, 9, 9, 3, 7, 2, 8, 0, 6};
  for (int round = 0; round < 3; ++round) {
    std::string data;
    for (int i = 0; i < 10; ++i) {
      int64_t m = minutes[i] + round;
      data += line(rec("s", std::to_string((i * 7 + round * 3) % 13), m, i + 1, round));
    }
    append("coder", data);
    ASSERT_FALSE(book.Read({"coder"}));
    std::vector<Record> all = ledger_.Records("coder").value_or(std::vector<Record>{});
    for (int64_t from = -1; from <= 13; ++from) {
      for (int64_t to = from; to <= 14; ++to) {
        SCOPED_TRACE(fmt::format("round {} window [{}, {})", round, from, to));
        EXPECT_EQ(book.Sum("coder", t(from), t(to)), Within(all, t(from), t(to)));
      }
    }
    EXPECT_EQ(book.Total("coder"), Within(all, base::Time(), base::Time()));
  }
}

// A damaged line may carry any count: totals wrap as Go's int64 does instead
// of overflowing, and a window that leaves the huge record out stays exact.
TEST_F(LedgerTest, HugeCountsWrapAndWindowsStayExact) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  append("coder", line(rec("s", "1", 0, kMax, kMax)) + line(rec("s", "2", 10, 12, 3)) + line(rec("s", "3", 20, 5)));
  Book book(ledger_);
  ASSERT_FALSE(book.Read({"coder"}));
  EXPECT_EQ(book.Sum("coder", t(5), base::Time()), (Sum{17, 3, 0, 0, 2}));
  EXPECT_EQ(book.Total("coder").Input, std::numeric_limits<int64_t>::min() + 16);
  std::vector<Record> all = ledger_.Records("coder").value_or(std::vector<Record>{});
  EXPECT_EQ(book.Total("coder"), Within(all, base::Time(), base::Time()));
  EXPECT_EQ(all[0].Tokens(), -2);
}

TEST_F(LedgerTest, BookStartsOverWhenTheFileChanges) {
  Book book(ledger_);
  append("coder", line(rec("s", "1", 1, 10)) + line(rec("s", "2", 2, 20)));
  ASSERT_FALSE(book.Read({"coder"}));
  ASSERT_EQ(book.Total("coder"), (Sum{30, 0, 0, 0, 2}));

  // Truncated to a shorter file.
  ASSERT_FALSE(base::WriteFile(ledger_.Path("coder"), line(rec("s", "9", 1, 1))));
  ASSERT_FALSE(book.Read({"coder"}));
  EXPECT_EQ(book.Total("coder"), (Sum{1, 0, 0, 0, 1}));

  // Replaced by another file of the same size: the offset alone cannot tell.
  const std::string old_data = readAll(ledger_.Path("coder"));
  replace("coder", line(rec("s", "8", 1, 7)));
  ASSERT_EQ(readAll(ledger_.Path("coder")).size(), old_data.size());
  ASSERT_FALSE(book.Read({"coder"}));
  EXPECT_EQ(book.Total("coder"), (Sum{7, 0, 0, 0, 1}));

  // Replaced by a longer file: not just its new tail.
  replace("coder", line(rec("s", "5", 1, 3)) + line(rec("s", "6", 2, 4)));
  ASSERT_FALSE(book.Read({"coder"}));
  EXPECT_EQ(book.Total("coder"), (Sum{7, 0, 0, 0, 2}));

  // Deleted: the Member's totals become zero; a new file is read from its start.
  ASSERT_FALSE(base::Remove(ledger_.Path("coder")));
  ASSERT_FALSE(book.Read({"coder"}));
  EXPECT_EQ(book.Total("coder"), Sum{});
  append("coder", line(rec("s", "1", 1, 2)));
  ASSERT_FALSE(book.Read({"coder"}));
  EXPECT_EQ(book.Total("coder"), (Sum{2, 0, 0, 0, 1}));
}

TEST_F(LedgerTest, BookReadKeepsGoingAfterOneMembersError) {
  Book book(ledger_);
  append("coder", line(rec("s", "1", 1, 10)));
  ASSERT_FALSE(base::MkdirAll(ledger_.Path("broken")));  // a folder in place of a file
  base::Error err = book.Read({"broken", "coder"});
  ASSERT_TRUE(err);
  EXPECT_NE(err.Text().find(ledger_.Path("broken")), std::string::npos);
  EXPECT_EQ(book.Total("coder"), (Sum{10, 0, 0, 0, 1}));
  EXPECT_EQ(book.Total("broken"), Sum{});
}

// The live view reads while other threads ask for totals.
TEST_F(LedgerTest, BookIsSafeToShareBetweenThreads) {
  Book book(ledger_);
  std::atomic<bool> done{false};
  std::thread reader([&] {
    for (int i = 0; i < 50; ++i) {
      append("coder", line(rec("s", std::to_string(i), i, 1)));
      EXPECT_FALSE(book.Read({"coder", "tester"}));
    }
    done = true;
  });
  int64_t last = 0;
  while (!done) {
    Sum s = book.Total("coder");
    EXPECT_GE(s.Records, last);  // totals only grow while lines are appended
    last = s.Records;
    (void)book.Sum("tester", t(0), t(10));
  }
  reader.join();
  EXPECT_EQ(book.Total("coder").Records, 50);
}

// A summer with fixed per-Member records.
ByMember team() {
  ByMember by;
  by.Records["lead"] = {rec("l", "1", 10, 1), rec("l", "2", 30, 2), rec("l", "3", 200, 4)};
  by.Records["coder"] = {rec("c", "1", 25, 10), rec("c", "2", 45, 20), rec("c", "3", 100, 40)};
  by.Records["tester"] = {rec("t", "1", 95, 100), rec("t", "2", 150, 200)};
  by.Records["helper"] = {rec("h", "1", 41, 1000)};
  return by;
}

TEST(OfTaskTest, Table) {
  const ByMember by = team();
  const std::vector<Span> spans{
      {.ID = "T1", .From = "", .To = "lead", .Sent = t(0), .End = t(60)},
      {.ID = "T2", .From = "lead", .To = "coder", .Sent = t(20), .End = t(50)},
      {.ID = "T3", .From = "lead", .To = "tester", .Sent = t(90), .End = t(160)},
      {.ID = "T4", .From = "coder", .To = "helper", .Sent = t(40), .End = t(42)},
      {.ID = "T5", .From = "", .To = "coder", .Sent = t(90)},  // open
      {.ID = "T6", .From = "lead", .To = "tester", .Sent = t(-5), .End = t(200)},  // before T1 was sent
  };
  struct Row {
    const char* name;
    std::string_view id;
    base::Time now;
    Sum want;
    base::Duration took;
    std::vector<std::string> tasks;
  };
  using std::chrono::minutes;
  const Row rows[] = {
      // The Todo counts the lead in [0, 60], the coder's T2 in [20, 50] and
      // what the coder delegated in that time (T4); T3 came after T1 ended.
      {"todo with delegated work", "T1", t(500), Sum{1 + 2 + 10 + 20 + 1000, 0, 0, 0, 5}, minutes(60),
       {"T1", "T2", "T4"}},
      {"task between members: receiver only", "T2", t(500), Sum{10 + 20, 0, 0, 0, 2}, minutes(30), {"T2"}},
      {"open todo runs to now", "T5", t(120), Sum{40, 0, 0, 0, 1}, minutes(30), {"T5"}},
      {"unknown task", "T9", t(500), Sum{}, minutes(0), {}},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    TaskUsage got = OfTask(by, spans, row.id, row.now);
    EXPECT_EQ(static_cast<const Sum&>(got), row.want);
    EXPECT_EQ(got.Took, row.took);
    EXPECT_EQ(got.Tasks, row.tasks);
  }
}

TEST(OfTaskTest, EachTaskCountedOnceAndTookNeverNegative) {
  ByMember by;
  by.Records["a"] = {rec("a", "1", 5, 1)};
  by.Records["b"] = {rec("b", "1", 5, 10)};
  // a delegates to b and b to a within the window: T2 would be reached again
  // through T3.
  const std::vector<Span> spans{
      {.ID = "T1", .To = "a", .Sent = t(0), .End = t(10)},
      {.ID = "T2", .From = "a", .To = "b", .Sent = t(1), .End = t(9)},
      {.ID = "T3", .From = "b", .To = "a", .Sent = t(2), .End = t(8)},
      {.ID = "T2", .From = "a", .To = "b", .Sent = t(3), .End = t(7)},
  };
  TaskUsage got = OfTask(by, spans, "T1", t(100));
  EXPECT_EQ(got.Tasks, (std::vector<std::string>{"T1", "T2", "T3"}));
  EXPECT_EQ(got.Records, 3);
  EXPECT_EQ(got.Input, 1 + 10 + 1);

  const std::vector<Span> backwards{{.ID = "T1", .To = "a", .Sent = t(10), .End = t(5)}};
  EXPECT_EQ(OfTask(by, backwards, "T1", t(100)).Took, base::Duration(0));
}

TEST(OfTaskTest, EncodesTotalsAtTheTopLevel) {
  TaskUsage u;
  u.Input = 1;
  u.Output = 2;
  u.CacheRead = 3;
  u.CacheWrite = 4;
  u.Records = 5;
  u.Took = std::chrono::seconds(2);
  u.Tasks = {"T1", "T2"};
  EXPECT_EQ(base::json::Marshal(u),
            R"({"input":1,"output":2,"cache_read":3,"cache_write":4,"records":5,"took_ns":2000000000,"tasks":["T1","T2"]})");
  EXPECT_EQ(base::json::Marshal(TaskUsage{}),
            R"({"input":0,"output":0,"cache_read":0,"cache_write":0,"records":0,"took_ns":0,"tasks":null})");
}

}  // namespace
}  // namespace usage
