#include "internal/records/records.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <filesystem>
#include <functional>
#include <limits>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "base/json_read.h"
#include "base/strings.h"

namespace records {
namespace {

// A record of a store of notes, "notes/N<n>.json" under "notes.lock".
struct Note {
  std::string ID;
  std::string Text;
  friend bool operator==(const Note&, const Note&) = default;
};

}  // namespace
}  // namespace records

template <>
struct base::json::Describe<records::Note> {
  static constexpr auto fields = std::tuple{F("id", &records::Note::ID), F("text", &records::Note::Text)};
};

namespace records {
namespace {

const base::Error ErrNoNote = base::Error::New("no such note");
const base::Error ErrBadNote = base::Error::New("not a note ID");

bool validNote(std::string_view id) noexcept {
  return id.size() >= 2 && id[0] == 'N' &&
         std::all_of(id.begin() + 1, id.end(), [](char c) { return c >= '0' && c <= '9'; });
}

constexpr Layout kNotes{"notes", "notes.lock", 'N', validNote, &ErrNoNote, &ErrBadNote};

class StoreTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = ::testing::TempDir() + "records_test_XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl.data()), nullptr);
    dir_ = tmpl;
    store_ = Store<Note>(kNotes, base::json::Unmarshal<Note>, dir_);
  }
  void TearDown() override { std::filesystem::remove_all(dir_); }

  std::string notes() const { return dir_ + "/notes"; }
  void writeRaw(std::string_view name, std::string_view data) {
    ASSERT_FALSE(base::MkdirAll(notes()));
    ASSERT_FALSE(base::WriteFile(notes() + "/" + std::string(name), data));
  }
  std::vector<std::string> listedIDs() {
    base::Result<std::vector<Note>> recs = store_.List();
    EXPECT_TRUE(recs) << recs.error().Text();
    std::vector<std::string> ids;
    if (recs)
      for (const Note& n : *recs) ids.push_back(n.ID);
    return ids;
  }

  std::string dir_;
  Store<Note> store_{kNotes, base::json::Unmarshal<Note>, ""};
};

TEST(LayoutTest, NumberIsGoAtoiAfterThePrefix) {
  struct Row {
    std::string_view id;
    int64_t want;
  };
  for (const Row& row : {Row{"N12", 12}, Row{"12", 12}, Row{"N007", 7}, Row{"N", 0}, Row{"", 0}, Row{"Nx", 0},
                         Row{"N1x", 0}, Row{"NN1", 0}, Row{"N-3", -3}, Row{"N+4", 4}, Row{"N+", 0}, Row{"N-", 0},
                         Row{"N 1", 0}, Row{"N9223372036854775807", std::numeric_limits<int64_t>::max()},
                         Row{"N9223372036854775808", 0},
                         Row{"N-9223372036854775808", std::numeric_limits<int64_t>::min()},
                         Row{"N-9223372036854775809", 0}, Row{"N99999999999999999999", 0}}) {
    SCOPED_TRACE(row.id);
    EXPECT_EQ(kNotes.Number(row.id), row.want);
  }
}

TEST(LayoutTest, CheckIDWrapsTheSentinelWithTheQuotedID) {
  EXPECT_FALSE(kNotes.CheckID("N1"));
  base::Error err = kNotes.CheckID("N1/../x");
  EXPECT_TRUE(base::Is(err, ErrBadNote));
  EXPECT_EQ(err.Text(), "\"N1/../x\"：not a note ID");
}

TEST_F(StoreTest, PutGetUpdateRemove) {
  EXPECT_EQ(store_.Path("N3"), dir_ + "/notes/N3.json");
  ASSERT_FALSE(store_.Put(Note{"N3", "hello"}));
  EXPECT_EQ(base::ReadFile(store_.Path("N3")).value_or(""), "{\n  \"id\": \"N3\",\n  \"text\": \"hello\"\n}\n");
  EXPECT_EQ(store_.Get("N3").value_or(Note{}), (Note{"N3", "hello"}));

  Updated<Note> u = store_.Update("N3", [](Note& n) { n.Text = "changed"; });
  ASSERT_FALSE(u.Err) << u.Err.Text();
  EXPECT_EQ(u.Record, (Note{"N3", "changed"}));
  EXPECT_EQ(store_.Get("N3").value_or(Note{}), (Note{"N3", "changed"}));
  // The lock was released: it can be taken again at once.
  EXPECT_TRUE(base::FileLock::TryLock(dir_ + "/notes.lock"));

  ASSERT_FALSE(store_.Remove("N3"));
  base::Result<Note> gone = store_.Get("N3");
  ASSERT_FALSE(gone);
  EXPECT_TRUE(base::Is(gone.error(), ErrNoNote));
  EXPECT_EQ(gone.error().Text(), "N3：no such note");
  u = store_.Update("N3", [](Note& n) { n.Text = "x"; });
  EXPECT_FALSE(u.Record);
  EXPECT_TRUE(base::Is(u.Err, ErrNoNote));
  EXPECT_FALSE(std::filesystem::exists(store_.Path("N3")));
}

TEST_F(StoreTest, BadIDsNameNoFile) {
  for (std::string_view id : {"", "N", "../N1", "N1/../../x", "T1"}) {
    SCOPED_TRACE(id);
    EXPECT_TRUE(base::Is(store_.Get(id).error(), ErrBadNote));
    EXPECT_TRUE(base::Is(store_.Put(Note{std::string(id), ""}), ErrBadNote));
    EXPECT_TRUE(base::Is(store_.Update(id, [](Note&) {}).Err, ErrBadNote));
    EXPECT_TRUE(base::Is(store_.Remove(id), ErrBadNote));
  }
  EXPECT_FALSE(std::filesystem::exists(notes()));
}

TEST_F(StoreTest, ListsByNumberAndLeavesOutVanishedFiles) {
  EXPECT_EQ(listedIDs(), std::vector<std::string>{});  // no folder
  for (const char* id : {"N10", "N2", "N9"}) ASSERT_FALSE(store_.Put(Note{id, ""}));
  writeRaw("Nx.json", R"({"id":"Nx"})");  // no number: sorts as 0
  writeRaw("N4.json.tmp", "{");
  writeRaw("other.json", "{");
  // Listed by the folder but gone by the time it is read, as a record
  // removed meanwhile.
  ASSERT_EQ(::symlink("missing-target", (notes() + "/N5.json").c_str()), 0);
  EXPECT_EQ(listedIDs(), (std::vector<std::string>{"Nx", "N2", "N9", "N10"}));
}

TEST_F(StoreTest, AnUnreadableFileFailsTheListingWithItsPath) {
  struct Row {
    const char* name;
    std::string_view data;  // empty: a folder in the file's place
    std::string want;
  };
  const Row rows[] = {
      {"not JSON", "{\"id\": ", dir_ + "/notes/N2.json："},
      {"a folder", "", "read " + dir_ + "/notes/N2.json: is a directory"},
  };
  ASSERT_FALSE(store_.Put(Note{"N1", ""}));
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    std::filesystem::remove_all(notes() + "/N2.json");
    if (row.data.empty()) {
      ASSERT_TRUE(std::filesystem::create_directory(notes() + "/N2.json"));
    } else {
      writeRaw("N2.json", row.data);
    }
    base::Result<std::vector<Note>> recs = store_.List();
    ASSERT_FALSE(recs);
    EXPECT_TRUE(recs.error().Text().starts_with(row.want)) << recs.error().Text();
    EXPECT_FALSE(store_.Get("N2"));
  }
}

// The file's name is the record's ID: a stored "id" that differs is read as
// the name, so one stray file neither stops listings nor sends a later write
// to another file.
TEST_F(StoreTest, TheFileNameIsTheID) {
  ASSERT_FALSE(store_.Put(Note{"N1", "a"}));
  for (const char* claimed : {"N7", "../x", ""}) {
    SCOPED_TRACE(claimed);
    writeRaw("N2.json", fmt::format(R"({{"id":"{}","text":"b"}})", claimed));
    EXPECT_EQ(listedIDs(), (std::vector<std::string>{"N1", "N2"}));
    EXPECT_EQ(store_.Get("N2").value_or(Note{}), (Note{"N2", "b"}));
    Updated<Note> u = store_.Update("N2", [](Note& n) { n.Text = "c"; });
    ASSERT_FALSE(u.Err) << u.Err.Text();
    EXPECT_EQ(u.Record, (Note{"N2", "c"}));
    EXPECT_EQ(base::ReadFile(store_.Path("N2")).value_or(""), "{\n  \"id\": \"N2\",\n  \"text\": \"c\"\n}\n");
  }
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(notes()), {}), 2);
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/x.json"));
}

TEST_F(StoreTest, LockNeedsTheTeamFolder) {
  store_ = Store<Note>(kNotes, base::json::Unmarshal<Note>, dir_ + "/missing");
  base::Result<base::FileLock> lock = store_.Lock();
  ASSERT_FALSE(lock);
  EXPECT_TRUE(base::Is(lock.error(), base::ErrNotExist));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
}

// Decodes a note, counting the decodings.
std::atomic<int> decodings{0};
base::Error countingDecode(std::string_view data, Note& out) {
  ++decodings;
  return base::json::Unmarshal<Note>(data, out);
}

// Listings through a store that counts its decodings. Files written by the
// tests get modification times long past where the case needs the cache to
// trust them, as files written a while before.
class CacheTest : public StoreTest {
 protected:
  void SetUp() override {
    StoreTest::SetUp();
    counted_ = Store<Note>(kNotes, countingDecode, dir_);
  }

  std::string path(std::string_view id) const { return notes() + "/" + std::string(id) + ".json"; }
  // Sets the modification time of the file of `id` to `sec` after 2020-01-01.
  void setMtime(std::string_view id, int64_t sec) {
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 1577836800 + sec;
    times[0].tv_nsec = times[1].tv_nsec = 123456789;
    ASSERT_EQ(::utimensat(AT_FDCWD, path(id).c_str(), times, 0), 0);
  }
  struct timespec mtime(std::string_view id) const {
    struct stat st {};
    EXPECT_EQ(::stat(path(id).c_str(), &st), 0);
    struct timespec t {};
    t.tv_sec = st.st_mtime;
#if defined(__APPLE__)
    t.tv_nsec = st.st_mtimespec.tv_nsec;
#else
    t.tv_nsec = st.st_mtim.tv_nsec;
#endif
    return t;
  }
  void put(std::string_view id, std::string_view text, int64_t sec) {
    ASSERT_FALSE(store_.Put(Note{std::string(id), std::string(text)}));
    setMtime(id, sec);
  }
  // The texts listed by `store` (by default the counting one), "ID=text" each,
  // and the number of files it decoded.
  std::pair<std::vector<std::string>, int> listed(const Store<Note>* store = nullptr) {
    decodings = 0;
    base::Result<std::vector<Note>> recs = (store ? store : &counted_)->List();
    EXPECT_TRUE(recs) << recs.error().Text();
    std::vector<std::string> texts;
    if (recs)
      for (const Note& n : *recs) texts.push_back(n.ID + "=" + n.Text);
    return {texts, decodings.load()};
  }

  Store<Note> counted_{kNotes, countingDecode, ""};
};

using Listed = std::pair<std::vector<std::string>, int>;

TEST_F(CacheTest, ListingDecodesOnlyNewAndChangedFiles) {
  put("N1", "a", 1);
  put("N2", "b", 1);
  put("N10", "c", 1);
  EXPECT_EQ(listed(), (Listed{{"N1=a", "N2=b", "N10=c"}, 3}));
  EXPECT_EQ(listed(), (Listed{{"N1=a", "N2=b", "N10=c"}, 0}));
  // Stores are values made afresh for each use: they share the decoded records.
  const Store<Note> fresh(kNotes, countingDecode, dir_);
  EXPECT_EQ(listed(&fresh), (Listed{{"N1=a", "N2=b", "N10=c"}, 0}));

  struct Row {
    const char* name;
    std::function<void()> change;
    Listed want;
    int again = 0;  // what the next listing decodes; -1: depends on the time taken
  };
  const Row rows[] = {
      {"replaced whole", [&] { put("N1", "x", 2); }, {{"N1=x", "N2=b", "N10=c"}, 1}},
      {"rewritten in place, same size, new mtime",
       [&] {
         writeRaw("N2.json", "{\n  \"id\": \"N2\",\n  \"text\": \"y\"\n}\n");
         setMtime("N2", 3);
       },
       {{"N1=x", "N2=y", "N10=c"}, 1}},
      {"rewritten in place, same size, mtime put back",
       [&] {
         const struct timespec was = mtime("N2");
         writeRaw("N2.json", "{\n  \"id\": \"N2\",\n  \"text\": \"z\"\n}\n");
         const struct timespec times[2] = {was, was};
         ASSERT_EQ(::utimensat(AT_FDCWD, path("N2").c_str(), times, 0), 0);
       },
       {{"N1=x", "N2=z", "N10=c"}, 1}},
      {"removed", [&] { ASSERT_EQ(::unlink(path("N2").c_str()), 0); }, {{"N1=x", "N10=c"}, 0}},
      {"added", [&] { put("N3", "d", 1); }, {{"N1=x", "N3=d", "N10=c"}, 1}},
      // Just written: the file system's clock may not have moved on by the
      // next write in place, so the file is read until it settles.
      {"rewritten in place at once",
       [&] {
         writeRaw("N3.json", "{\n  \"id\": \"N3\",\n  \"text\": \"e\"\n}\n");
         ASSERT_EQ(listed(), (Listed{{"N1=x", "N3=e", "N10=c"}, 1}));
         writeRaw("N3.json", "{\n  \"id\": \"N3\",\n  \"text\": \"f\"\n}\n");
       },
       {{"N1=x", "N3=f", "N10=c"}, 1},
       -1},
      // As a file written by a host whose clock is ahead.
      {"modified in the future",
       [&] {
         put("N3", "g", 0);
         struct timespec times[2];
         ASSERT_EQ(::clock_gettime(CLOCK_REALTIME, &times[0]), 0);
         times[0].tv_sec += 3600;
         times[1] = times[0];
         ASSERT_EQ(::utimensat(AT_FDCWD, path("N3").c_str(), times, 0), 0);
       },
       {{"N1=x", "N3=g", "N10=c"}, 1},
       1},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    row.change();
    EXPECT_EQ(listed(), row.want);
    if (row.again >= 0) {
      EXPECT_EQ(listed(), (Listed{row.want.first, row.again}));
    }
  }
}

TEST_F(CacheTest, AFileThatFailsIsReadAgainUntilFixed) {
  put("N1", "a", 1);
  put("N2", "b", 1);
  ASSERT_EQ(listed(), (Listed{{"N1=a", "N2=b"}, 2}));
  struct Row {
    const char* name;
    std::string_view data;
    std::string want;
  };
  const Row rows[] = {
      {"not JSON", "{\"id\": \"N2\", \"text\": ", path("N2") + "："},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    writeRaw("N2.json", row.data);
    setMtime("N2", 5);
    for (int i = 0; i < 2; ++i) {
      decodings = 0;
      base::Result<std::vector<Note>> recs = counted_.List();
      ASSERT_FALSE(recs);
      EXPECT_TRUE(recs.error().Text().starts_with(row.want)) << recs.error().Text();
      EXPECT_EQ(decodings, 1);  // the failure was not kept; N1 was
    }
    put("N2", "fixed", 5);
    EXPECT_EQ(listed(), (Listed{{"N1=a", "N2=fixed"}, 1}));
    EXPECT_EQ(listed(), (Listed{{"N1=a", "N2=fixed"}, 0}));
  }

  // A kept file that can no longer be read fails as reading it fails
  // (unless the tests run with the right to read anything).
  ASSERT_EQ(::chmod(path("N2").c_str(), 0), 0);
  if (!base::ReadFile(path("N2"))) {
    base::Result<std::vector<Note>> recs = counted_.List();
    ASSERT_FALSE(recs);
    EXPECT_EQ(recs.error().Text(), "open " + path("N2") + ": permission denied");
  }
  ASSERT_EQ(::chmod(path("N2").c_str(), 0644), 0);
  EXPECT_EQ(listed(), (Listed{{"N1=a", "N2=fixed"}, 1}));  // its change time moved
}

TEST_F(CacheTest, ForgetsAFolderThatIsGone) {
  put("N1", "a", 1);
  ASSERT_EQ(listed(), (Listed{{"N1=a"}, 1}));
  std::filesystem::remove_all(notes());
  EXPECT_EQ(listed(), (Listed{{}, 0}));
  put("N1", "b", 1);
  EXPECT_EQ(listed(), (Listed{{"N1=b"}, 1}));
}

// Listings on several threads while another replaces, removes and adds files
// as the writers of the team folder do ("<name>.tmp", then rename): every
// listing sees each file whole, and the last sees the last writes.
TEST_F(CacheTest, ConcurrentListingsWhileFilesAreReplaced) {
  constexpr int kFiles = 12;
  constexpr int kRounds = 40;
  constexpr int kReaders = 4;
  const auto text = [](int round) { return "v" + std::to_string(1000 + round); };
  const auto replace = [&](int f, int round) {
    const std::string id = "N" + std::to_string(f);
    const std::string tmp = path(id) + ".tmp";
    const std::string data = base::json::MarshalIndent(Note{id, text(round)}) + "\n";
    ASSERT_FALSE(base::WriteFile(tmp, data));
    struct timespec times[2];
    times[0].tv_sec = times[1].tv_sec = 1577836800 + round;
    times[0].tv_nsec = times[1].tv_nsec = 0;
    ASSERT_EQ(::utimensat(AT_FDCWD, tmp.c_str(), times, 0), 0);
    ASSERT_EQ(::rename(tmp.c_str(), path(id).c_str()), 0);
  };
  ASSERT_FALSE(base::MkdirAll(notes()));
  for (int f = 1; f <= kFiles; ++f) replace(f, 0);

  std::atomic<bool> done{false};
  std::atomic<int> failures{0};
  std::vector<std::thread> readers;
  for (int r = 0; r < kReaders; ++r) {
    readers.emplace_back([&] {
      const Store<Note> store(kNotes, countingDecode, dir_);
      while (!done) {
        base::Result<std::vector<Note>> recs = store.List();
        if (!recs) {
          ++failures;
          continue;
        }
        int64_t last = 0;
        for (const Note& n : *recs) {
          const int64_t num = kNotes.Number(n.ID);
          if (num <= last || num > kFiles || n.Text.size() != 5 || n.Text[0] != 'v') ++failures;
          last = num;
        }
      }
    });
  }
  for (int round = 1; round <= kRounds; ++round) {
    for (int f = 1; f <= kFiles; ++f) {
      if ((f + round) % 7 == 0) {
        ASSERT_EQ(::unlink(path("N" + std::to_string(f)).c_str()), 0);
        continue;
      }
      replace(f, round);
    }
    // Let the readers list between rounds.
    std::this_thread::yield();
  }
  done = true;
  for (std::thread& t : readers) t.join();
  EXPECT_EQ(failures, 0);

  std::vector<std::string> want;
  for (int f = 1; f <= kFiles; ++f)
    if ((f + kRounds) % 7 != 0) want.push_back("N" + std::to_string(f) + "=" + text(kRounds));
  EXPECT_EQ(listed().first, want);
  EXPECT_EQ(listed(), (Listed{want, 0}));
}

}  // namespace
}  // namespace records
