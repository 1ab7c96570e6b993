/*
 * Tests ExtractArchive on gzip tar streams built by updatetest::TarGz and served from memory by
 * StringReader. Each test extracts into work/app under a fresh temporary folder that also holds
 * decoy files above and beside the target. Tests of hostile input compare the decoys before and
 * after, so any write that escapes the target shows. Table-driven tests reset the target for each
 * row and check the error's text, its kind, or that the finished tree holds no link leading out.
 */
#include "velk/internal/update/archive.h"

#include <gtest/gtest.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>

#include <filesystem>

#include "base/file.h"
#include "base/root.h"
#include "base/strings.h"
#include "velk/internal/update/delta.h"
#include "velk/internal/update/updatetest/updatetest.h"

namespace velk::update {
namespace {

namespace fs = std::filesystem;
using updatetest::TarEntry;
using updatetest::TreeEntry;

// Serves a string in pieces as large as the caller asks, returns zero once the string is used up,
// and never fails.
class StringReader : public Reader {
 public:
  explicit StringReader(std::string data) : data_(std::move(data)) {}
  base::Result<size_t> Read(std::span<char> buf) override {
    size_t n = std::min(buf.size(), data_.size() - at_);
    std::copy_n(data_.data() + at_, n, buf.data());
    at_ += n;
    return n;
  }

 private:
  std::string data_;
  size_t at_ = 0;
};

// A target folder inside a tree of decoys: files above and beside it that
// no archive may reach.
class ArchiveTest : public ::testing::Test {
 protected:
  // mkdtemp fills the X's in tmpl with a unique name, so dir_ is read from tmpl after the call.
  void SetUp() override {
    char tmpl[] = "/tmp/velk-archive-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    ASSERT_FALSE(updatetest::WriteTree(dir_, {
                                                 {.Path = "decoy.txt", .Data = "above"},
                                                 {.Path = "work/beside/decoy.txt", .Data = "beside"},
                                                 {.Path = "work/app", .Kind = 'd'},
                                             }));
    // The target exists from the start, as ExtractArchive requires.
    target_ = dir_ + "/work/app";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // The decoys: everything but the target's content.
  std::vector<TreeEntry> decoys() {
    base::Result<std::vector<TreeEntry>> all = updatetest::ReadTree(dir_);
    EXPECT_TRUE(all);
    std::vector<TreeEntry> out;
    for (const TreeEntry& e : *all) {
      // Everything under work/app is the target's content; the folder itself and all else count as
      // decoys.
      if (!e.Path.starts_with("work/app/")) out.push_back(e);
    }
    return out;
  }

  std::string dir_, target_;
};

TEST_F(ArchiveTest, ExtractsFilesFoldersAndLinks) {
  // The names test cleaning: a leading "./", a doubled slash and an "x/.." step all fold away. The
  // 70000-byte file takes more than one 64 KiB copy.
  std::vector<TarEntry> entries = {
      {.Name = "./X.app/", .Type = '5', .Mode = 0700},
      {.Name = "X.app/Contents/MacOS/run", .Mode = 0755, .Data = "#!/bin/sh\n"},
      {.Name = "X.app//Contents/Info.plist", .Mode = 0400, .Data = std::string(70000, 'p')},
      {.Name = "X.app/Contents/Resources/", .Type = '5'},
      {.Name = "X.app/Contents/Resources/latest", .Type = '2', .Link = "../Info.plist"},
      {.Name = "X.app/Contents/x/../empty", .Data = ""},
  };
  StringReader in(updatetest::TarGz(entries));
  ASSERT_FALSE(ExtractArchive(in, target_));
  base::Result<std::vector<TreeEntry>> got = updatetest::ReadTree(target_);
  ASSERT_TRUE(got);
  // Modes come out changed. Folders are 0755 whatever their entry said, the 0400 file gains owner
  // write, and MacOS, which has no entry of its own, exists as a made parent.
  std::vector<TreeEntry> want = updatetest::Digested({
      {.Path = "X.app", .Kind = 'd', .Mode = 0755},
      {.Path = "X.app/Contents", .Kind = 'd', .Mode = 0755},
      {.Path = "X.app/Contents/Info.plist", .Mode = 0600, .Data = std::string(70000, 'p')},
      {.Path = "X.app/Contents/MacOS", .Kind = 'd', .Mode = 0755},
      {.Path = "X.app/Contents/MacOS/run", .Mode = 0755, .Data = "#!/bin/sh\n"},
      {.Path = "X.app/Contents/Resources", .Kind = 'd', .Mode = 0755},
      {.Path = "X.app/Contents/Resources/latest", .Kind = 'l', .Link = "../Info.plist"},
      {.Path = "X.app/Contents/empty", .Mode = 0644, .Data = ""},
  });
  EXPECT_EQ(*got, want);
}

TEST_F(ArchiveTest, HostileArchivesFailBeforeReachingOutside) {
  std::string evil = "evil";
  struct Row {
    std::string label;
    std::vector<TarEntry> entries;
    std::string want;  // the error's text; empty for ErrPathEscapes, "*" for any error
  };
  // In "a chain of links" each link text cleans inside the tree, so the name and text checks pass.
  // l1 makes X.app/l1 the target itself, and l2, made there, climbs to work, so writing
  // beside/decoy.txt through them is caught by the root. "a file through a link" reopens l2 as a
  // file over the link and may fail in any way. The size rows exceed kMaxArchiveOutput through
  // claimed sizes.
  std::vector<Row> rows = {
      {"parent", {{.Name = "../decoy.txt", .Data = evil}}, "invalid path in update archive: \"../decoy.txt\""},
      {"parent of parent",
       {{.Name = "X.app/../../beside/decoy.txt", .Data = evil}},
       "invalid path in update archive: \"X.app/../../beside/decoy.txt\""},
      {"absolute", {{.Name = "/tmp/x", .Data = evil}}, "invalid path in update archive: \"/tmp/x\""},
      {"root itself", {{.Name = "./", .Type = '5'}}, "invalid path in update archive: \"./\""},
      {"link to /etc",
       {{.Name = "X.app/etc", .Type = '2', .Link = "/etc"}},
       "update archive link \"X.app/etc\" points outside the app"},
      {"link upward",
       {{.Name = "X.app/up", .Type = '2', .Link = "../../decoy.txt"}},
       "update archive link \"X.app/up\" points outside the app"},
      {"a chain of links",
       {{.Name = "X.app/", .Type = '5'},
        {.Name = "X.app/l1", .Type = '2', .Link = ".."},
        {.Name = "X.app/l1/l2", .Type = '2', .Link = ".."},
        {.Name = "X.app/l1/l2/beside/decoy.txt", .Data = evil}},
       ""},
      {"a file through a link",
       {{.Name = "X.app/", .Type = '5'},
        {.Name = "X.app/l1", .Type = '2', .Link = ".."},
        {.Name = "X.app/l1/l2", .Type = '2', .Link = ".."},
        {.Name = "X.app/l1/l2", .Data = evil}},
       "*"},
      {"hard link",
       {{.Name = "X.app/a", .Data = "a"}, {.Name = "X.app/h", .Type = '1', .Link = "X.app/a"}},
       "unsupported entry in update archive: \"X.app/h\""},
      {"device", {{.Name = "X.app/tty", .Type = '3'}}, "unsupported entry in update archive: \"X.app/tty\""},
      {"a 9 GiB claim", {{.Name = "X.app/huge", .Claimed = int64_t{9} << 30}}, "update archive is too large"},
      {"8 GiB in two",
       {{.Name = "X.app/a", .Data = "0123456789"}, {.Name = "X.app/b", .Claimed = (int64_t{8} << 30) - 9}},
       "update archive is too large"},
  };
  // Taken once before the rows; every row must leave the decoys exactly as they were found.
  std::vector<TreeEntry> before = decoys();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    // Each row starts from an empty target, since the previous row may have left files behind.
    fs::remove_all(target_);
    fs::create_directory(target_);
    StringReader in(updatetest::TarGz(r.entries));
    base::Error err = ExtractArchive(in, target_);
    ASSERT_TRUE(err);
    // An empty want means the root itself caught the escape, as ErrPathEscapes.
    if (r.want.empty()) {
      EXPECT_TRUE(base::Is(err, base::ErrPathEscapes)) << err.Text();
    } else if (r.want != "*") {
      EXPECT_EQ(err.Text(), r.want);
    }
    EXPECT_EQ(decoys(), before);
  }
}

// A link's text is read from where the link really lands, and through
// the links it passes: an earlier link on a link's path, or one its text
// goes through, must not carry it out of the tree.
TEST_F(ArchiveTest, LinksAreCheckedWhereTheyLand) {
  struct Row {
    std::string label;
    std::vector<TarEntry> entries;
    std::string want;  // the error's text; empty when the archive is sound
  };
  // X.app, Contents and six a's make eight folders, matching the eight ".." steps of the text, so
  // the link passes the lexical check. Because a points at ".", the link really lies in
  // X.app/Contents, and its text climbs out from there.
  const std::string pad = "X.app/Contents/a/a/a/a/a/a";
  // In "a later link under an earlier text", a does not exist yet when up is made, so only judging
  // every link after extraction catches it. A loop and a text through a file cannot be resolved
  // and are refused. A text to a missing file inside the tree is kept.
  std::vector<Row> rows = {
      {"a padded chain",
       {{.Name = "X.app/Contents/", .Type = '5'},
        {.Name = "X.app/Contents/a", .Type = '2', .Link = "."},
        {.Name = pad + "/passwd", .Type = '2', .Link = "../../../../../../../../etc/passwd"}},
       "update archive link \"" + pad + "/passwd\" points outside the app"},
      {"a text through an earlier link",
       {{.Name = "X.app/Contents/", .Type = '5'},
        {.Name = "X.app/Contents/a", .Type = '2', .Link = "."},
        {.Name = "X.app/Contents/up", .Type = '2', .Link = "a/../../../decoy.txt"}},
       "update archive link \"X.app/Contents/up\" points outside the app"},
      {"a later link under an earlier text",
       {{.Name = "X.app/Contents/up", .Type = '2', .Link = "a/../../../decoy.txt"},
        {.Name = "X.app/Contents/a", .Type = '2', .Link = "."}},
       "update archive link \"X.app/Contents/up\" points outside the app"},
      {"a loop",
       {{.Name = "X.app/Contents/l", .Type = '2', .Link = "m"}, {.Name = "X.app/Contents/m", .Type = '2', .Link = "l"}},
       "update archive link \"X.app/Contents/l\" points outside the app"},
      {"a text through a file",
       {{.Name = "X.app/Contents/f", .Data = "f"}, {.Name = "X.app/Contents/l", .Type = '2', .Link = "f/x"}},
       "update archive link \"X.app/Contents/l\" points outside the app"},
      {"a link to a file not in the bundle", {{.Name = "X.app/Contents/l", .Type = '2', .Link = "gone/x"}}, ""},
      {"a framework's links",
       {{.Name = "X.app/Contents/Frameworks/F.framework/Versions/A/Resources/r", .Data = "r"},
        {.Name = "X.app/Contents/Frameworks/F.framework/Versions/Current", .Type = '2', .Link = "A"},
        {.Name = "X.app/Contents/Frameworks/F.framework/Resources", .Type = '2', .Link = "Versions/Current/Resources"},
        {.Name = "X.app/Contents/Frameworks/F.framework/Resources/here", .Type = '2', .Link = "../../../Info.plist"}},
       ""},
  };
  std::vector<TreeEntry> before = decoys();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    fs::remove_all(target_);
    fs::create_directory(target_);
    StringReader in(updatetest::TarGz(r.entries));
    base::Error err = ExtractArchive(in, target_);
    if (r.want.empty()) {
      EXPECT_FALSE(err) << err.Text();
      // A sound archive leaves no link whose target lies outside.
      EXPECT_EQ(updatetest::LinksLeadingOut(target_), std::vector<std::string>{});
    } else {
      EXPECT_EQ(err.Text(), r.want);
    }
    EXPECT_EQ(decoys(), before);
  }
}

// A folder link ("a" -> ".") lets a link's name pass through as many links
// as it likes while the link itself lands beside it, and its text climbs
// out from there. Following the name inside the tree stops at the link
// limit; that must refuse the link, for the system, reaching it by a
// shorter name, follows it out. A refused tree keeps no way out either.
TEST_F(ArchiveTest, ALinkPastTheLinkLimitIsRefused) {
  struct Row {
    int levels;
    bool made;  // the link's own name is within the limit, so the link is made
  } rows[] = {{39, true}, {40, true}, {41, false}, {64, false}};
  std::vector<TreeEntry> before = decoys();
  for (const Row& r : rows) {
    SCOPED_TRACE(r.levels);
    // With n levels the name has n+2 folders and the text has n+2 ".." steps, so the text cleans
    // to "etc/passwd" and passes the lexical check. For 39 levels, X.app, Contents and 39 a's
    // cancel the 41 steps.
    std::string name = "X.app/Contents/", to;
    for (int i = 0; i < r.levels; ++i) name += "a/";
    name += "passwd";
    for (int i = 0; i < r.levels + 2; ++i) to += "../";
    to += "etc/passwd";
    fs::remove_all(target_);
    fs::create_directory(target_);
    StringReader in(updatetest::TarGz({
        {.Name = "X.app/Contents/", .Type = '5'},
        {.Name = "X.app/Contents/a", .Type = '2', .Link = "."},
        {.Name = name, .Type = '2', .Link = to},
    }));
    // At 39 and 40 levels Symlink succeeds and the later stat refuses the link. At 41 and more,
    // making the link already fails with ELOOP, because its name passes through too many links.
    base::Error err = ExtractArchive(in, target_);
    ASSERT_TRUE(err);
    if (r.made) {
      EXPECT_EQ(err.Text(), "update archive link " + base::Quote(name) + " points outside the app");
    } else {
      const base::PathError* cause = base::As<base::PathError>(err);
      ASSERT_NE(cause, nullptr) << err.Text();
      EXPECT_EQ(cause->errnum, ELOOP) << err.Text();
    }
    // Either way no link to passwd is left, and nothing exists where the link would land.
    EXPECT_EQ(updatetest::LinksLeadingOut(target_), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(fs::path(target_) / "X.app/Contents/passwd"));
    EXPECT_EQ(decoys(), before);
  }
}

// A file system may report a failed write only at close: that fails the
// archive as a failed write would.
TEST_F(ArchiveTest, AFailedCloseFails) {
  // closeFile is swapped for one that closes the descriptor but reports EIO. It is restored right
  // after the call, before any check.
  int (*was)(int) = closeFile;
  closeFile = [](int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
  };
  StringReader in(updatetest::TarGz({{.Name = "X.app/a", .Data = "data"}}));
  base::Error err = ExtractArchive(in, target_);
  closeFile = was;
  // The path in the message is the root's name joined with the entry's name.
  EXPECT_EQ(err.Text(), "close " + target_ + "/X.app/a: input/output error");
}

TEST_F(ArchiveTest, OnlyGzipTarIsRead) {
  std::string tar_gz = updatetest::TarGz({{.Name = "X.app/a", .Data = std::string(5000, 'a')}});
  struct Row {
    std::string label, data;
  } rows[] = {
      {"plain tar", std::string(1024, '\0')},
      {"garbage", "not an archive at all"},
      {"cut short", tar_gz.substr(0, tar_gz.size() / 2)},
      {"empty", ""},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    StringReader in(r.data);
    base::Error err = ExtractArchive(in, target_);
    EXPECT_TRUE(err);
  }
}

}  // namespace
}  // namespace velk::update
