/*
 * Tests writeAppFile, createSibling, the recent-documents store and the empty kind registry, each
 * test in a fresh folder of its own. Tests write their inputs with base::WriteFile, drive the code
 * and then check the file's bytes, the change count and, through strays(), that no temporary
 * sibling was left behind. store() builds a RecentStore over the test's file whose change callback
 * counts saves in changes_.
 */
#include "velk/documents.h"

#include <filesystem>
#include <set>

#include <unistd.h>

#include <gtest/gtest.h>

#include "base/file.h"

namespace velk {
namespace {

namespace fs = std::filesystem;
using Strings = std::vector<std::string>;

class DocumentsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // The folder is named after the running test so tests never share files, and it is emptied
    // first so that leftovers of an earlier run are not taken for strays.
    dir_ = ::testing::TempDir() + "velk-documents-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
    fs::remove_all(dir_);
    ASSERT_FALSE(base::MkdirAll(dir_));
    file_ = dir_ + "/recent-documents.json";
  }

  // The names in the folder other than the given ones.
  Strings strays(std::set<std::string> known) const {
    Strings out;
    for (const auto& e : fs::directory_iterator(dir_)) {
      std::string name = e.path().filename().string();
      if (!known.contains(name)) out.push_back(name);
    }
    return out;
  }

  // Each call makes a new store, and so a new first read of the file; one store reads its file
  // once and keeps the list.
  std::unique_ptr<RecentStore> store() {
    return std::make_unique<RecentStore>([this]() -> base::Result<std::string> { return file_; },
                                         [this] { ++changes_; });
  }

  std::string dir_;
  std::string file_;
  // Incremented by every store from store(); a single successful Clear must leave it at exactly 1.
  int changes_ = 0;
};

TEST_F(DocumentsTest, WriteAppFileReplacesWhole) {
  ASSERT_FALSE(base::WriteFile(file_, "old"));
  ASSERT_FALSE(writeAppFile(file_, [](AppFileWriter& w) { return w.Write("new contents"); }));
  EXPECT_EQ(base::ReadFile(file_), "new contents");
  // The replaced file must still be writable by its owner, since the sibling that replaces it is
  // created 0666 before the umask.
  EXPECT_EQ(fs::status(file_).permissions() & fs::perms::owner_write, fs::perms::owner_write);
  EXPECT_TRUE(strays({"recent-documents.json"}).empty());
}

TEST_F(DocumentsTest, FailedWriteLeavesTheOldFileAndNoTemporary) {
  ASSERT_FALSE(base::WriteFile(file_, "[\"/old\"]"));
  base::Error boom = base::Error::New("disk full");
  // Both rows must surface the writer's own error (checked with base::Is), keep the old bytes and
  // leave no sibling, whether the writer fails at once or after writing part of its text.
  struct Row {
    const char* label;
    std::function<base::Error(AppFileWriter&)> writer;
  } rows[] = {
      {"fails at once", [&](AppFileWriter&) { return boom; }},
      {"fails after writing part", [&](AppFileWriter& w) {
         if (base::Error err = w.Write("[\"/par")) return err;
         return boom;
       }},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    base::Error err = writeAppFile(file_, r.writer);
    EXPECT_TRUE(base::Is(err, boom));
    EXPECT_EQ(base::ReadFile(file_), "[\"/old\"]");
    EXPECT_TRUE(strays({"recent-documents.json"}).empty());
  }

  // A rename that fails (the target is a non-empty folder) also cleans up.
  std::string target = dir_ + "/taken";
  // A rename over a non-empty folder fails, so writeAppFile must report the error and remove its
  // sibling; the folder's surviving child shows the target was left untouched.
  ASSERT_FALSE(base::MkdirAll(target + "/inside"));
  base::Error err = writeAppFile(target, [](AppFileWriter& w) { return w.Write("x"); });
  EXPECT_TRUE(err);
  EXPECT_TRUE(fs::is_directory(target + "/inside"));
  EXPECT_TRUE(strays({"recent-documents.json", "taken"}).empty());
}

TEST_F(DocumentsTest, SiblingsAreHiddenAndNeverShared) {
  base::Result<Sibling> a = createSibling(file_);
  base::Result<Sibling> b = createSibling(file_);
  ASSERT_TRUE(a && b);
  EXPECT_NE(a->Path, b->Path);
  for (const Sibling* s : {&*a, &*b}) {
    std::string name = fs::path(s->Path).filename().string();
    // ".recent-documents.json." + 8 characters + ".tmp"
    EXPECT_TRUE(name.starts_with(".recent-documents.json.")) << name;
    EXPECT_TRUE(name.ends_with(".tmp")) << name;
    EXPECT_EQ(name.size(), std::string(".recent-documents.json.").size() + 8 + 4) << name;
    // ".recent-documents.json." is 23 characters, so substr(23, 8) picks the random part, which
    // may use only the listed capitals and digits; the length check is 23 + 8 + 4 = 35.
    EXPECT_EQ(name.substr(23, 8).find_first_not_of("ABCDEFGHIJKLMNOPQRSTUVWXYZ234567"), std::string::npos);
    EXPECT_EQ(fs::path(s->Path).parent_path(), fs::path(dir_));
    ::close(s->Fd);
  }
  // With a missing folder the exclusive create fails, and the error must match base::ErrNotExist.
  base::Result<Sibling> missing = createSibling(dir_ + "/no/such/folder/f");
  ASSERT_FALSE(missing);
  EXPECT_TRUE(base::Is(missing.error(), base::ErrNotExist));
}

TEST_F(DocumentsTest, RecentList) {
  std::string kept = dir_ + "/kept.txt";
  ASSERT_FALSE(base::WriteFile(kept, "x"));
  std::string gone = dir_ + "/gone.txt";
  ASSERT_FALSE(base::WriteFile(file_, "[\"" + kept + "\",\"" + gone + "\"]"));
  std::unique_ptr<RecentStore> s = store();
  // gone.txt was never created, so it is left out of the answer even though the file still lists
  // it.
  EXPECT_EQ(s->Documents(), Strings{kept});
  // The file still lists the vanished path until the next save.
  EXPECT_NE(base::ReadFile(file_)->find(gone), std::string::npos);

  ASSERT_FALSE(s->Clear());
  // Clear saves the empty list as the two bytes "[]".
  EXPECT_EQ(base::ReadFile(file_), "[]");
  EXPECT_TRUE(s->Documents().empty());
  EXPECT_EQ(changes_, 1);
  EXPECT_TRUE(strays({"recent-documents.json", "kept.txt"}).empty());
}

TEST_F(DocumentsTest, UnreadableFilesGiveAnEmptyList) {
  // Empty text, an object, a list of numbers, text that is not JSON and null each read as the
  // empty list, never as an error.
  for (const char* text : {"", "{\"a\":1}", "[1,2]", "not json", "null"}) {
    SCOPED_TRACE(text);
    ASSERT_FALSE(base::WriteFile(file_, text));
    EXPECT_TRUE(store()->Documents().empty());
  }
  fs::remove(file_);
  EXPECT_TRUE(store()->Documents().empty());
  // The file is read once: later changes on disk are not seen.
  std::unique_ptr<RecentStore> s = store();
  EXPECT_TRUE(s->Documents().empty());
  ASSERT_FALSE(base::WriteFile(file_, "[\"" + file_ + "\"]"));
  // The first Documents() call loaded the file, so rewriting it afterwards is not seen by this
  // store.
  EXPECT_TRUE(s->Documents().empty());
}

TEST_F(DocumentsTest, FailedSaveKeepsTheOldFile) {
  std::string kept = dir_ + "/kept.txt";
  ASSERT_FALSE(base::WriteFile(kept, "x"));
  std::string text = "[\"" + kept + "\"]";
  ASSERT_FALSE(base::WriteFile(file_, text));
  base::Error no_folder = base::Error::New("no user-data folder");
  bool fail = false;
  // The path function succeeds for the first load and fails for the save, and no change callback
  // is passed.
  RecentStore s([&]() -> base::Result<std::string> {
    if (fail) return std::unexpected(no_folder);
    return file_;
  }, nullptr);
  EXPECT_EQ(s.Documents(), Strings{kept});
  fail = true;
  // Clear returns the path function's own error, and the file keeps its old text.
  EXPECT_TRUE(base::Is(s.Clear(), no_folder));
  EXPECT_EQ(base::ReadFile(file_), text);
  EXPECT_TRUE(strays({"recent-documents.json", "kept.txt"}).empty());
}

TEST(DocumentKindsTest, EmptyRegistry) {
  EXPECT_EQ(defaultDocKind(), nullptr);
  EXPECT_FALSE(linkedDocuments("/x.txt"));
}

}  // namespace
}  // namespace velk
