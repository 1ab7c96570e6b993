#include "internal/records/records.h"

#include <unistd.h>

#include <filesystem>
#include <limits>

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
      {"another ID", R"({"id":"N7"})", dir_ + "/notes/N2.json：记录的 ID \"N7\" 与文件名不符"},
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

TEST_F(StoreTest, LockNeedsTheTeamFolder) {
  store_ = Store<Note>(kNotes, base::json::Unmarshal<Note>, dir_ + "/missing");
  base::Result<base::FileLock> lock = store_.Lock();
  ASSERT_FALSE(lock);
  EXPECT_TRUE(base::Is(lock.error(), base::ErrNotExist));
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/missing"));
}

}  // namespace
}  // namespace records
