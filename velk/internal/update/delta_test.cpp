/*
 * Tests uvarint decoding, the byte-budget writer, Patch and ApplyDelta. Patch is run on
 * hand-built, random and real bsdiff-derived patches, and each result is checked against
 * updatetest's slow reference applier. patchString is the shared way in for patch tests: it caps
 * output at the size the caller expects, so a patch that makes too much may stop with ErrTooLong
 * rather than ErrDamagedPatch. DeltaTest gives each test a fresh scratch folder holding the
 * installed bundle, an "out" folder for the target and a file named "outside". Many tests end by
 * checking that the folder still holds only those three names, so nothing was written beyond the
 * target.
 */
#include "velk/internal/update/delta.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <filesystem>
#include <fstream>
#include <random>

#include <gtest/gtest.h>

#include "base/crypto.h"
#include "base/file.h"
#include "base/strings.h"
#include "velk/internal/update/updatetest/updatetest.h"

namespace velk::update {
namespace {

namespace fs = std::filesystem;
using updatetest::Control;
using updatetest::DeltaPart;
using updatetest::TreeEntry;

// Runs Patch with a limitWriter whose budget is `new_size`, so output past the declared size is
// refused at the writer. `out` gets whatever was written even when an error is returned.
base::Error patchString(std::string_view old_data, std::string_view patch, int64_t new_size, std::string& out) {
  BytesReaderAt old(old_data), p(patch);
  StringWriter w;
  limitWriter limited(w, new_size);
  // The old data and the patch are both read through in-memory ReaderAt views; the sizes passed
  // must match those views, since Patch never asks the readers for their length.
  base::Error err = Patch(limited, new_size, old, static_cast<int64_t>(old_data.size()), p, static_cast<int64_t>(patch.size()));
  out = std::move(w.out);
  return err;
}

// Each row's bytes are decoded into `n` slots. Example: "\x80\x01" has the low seven bits zero in
// its first byte and one in its second, so the value is 1<<7 = 128 and 2 bytes are used.
TEST(Uvarints, Decoding) {
  struct Row {
    const char* label;
    std::string bytes;
    size_t n;
    bool ok;
    std::vector<uint64_t> want;
    size_t used;
  } rows[] = {
      {"small", std::string("\x00\x01\x7f", 3), 3, true, {0, 1, 127}, 3},
      {"two bytes", "\x80\x01", 1, true, {128}, 2},
      {"largest", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x01", 1, true, {UINT64_MAX}, 10},
      {"tenth byte 2", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x02", 1, false, {}, 0},
      {"eleven bytes", "\xff\xff\xff\xff\xff\xff\xff\xff\xff\x80\x00", 1, false, {}, 0},
      {"cut", "\x80", 1, false, {}, 0},
      {"too few", "\x01", 2, false, {}, 0},
  };
  // Every failure must be ErrDamagedPatch; for failing rows neither the slots nor the count are
  // checked.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    std::vector<uint64_t> got(r.n);
    auto used = uvarints(r.bytes, got);
    ASSERT_EQ(used.has_value(), r.ok);
    if (!used) {
      EXPECT_TRUE(base::Is(used.error(), ErrDamagedPatch));
      continue;
    }
    EXPECT_EQ(*used, r.used);
    EXPECT_EQ(got, r.want);
  }
}

// With a budget of 5, "abc" leaves 2, so "def" is refused whole and nothing of it reaches `w`.
// "de" then fits exactly, which leaves 0, so even one more byte is refused.
TEST(LimitWriter, RefusesWhatIsOverBudget) {
  StringWriter w;
  limitWriter l(w, 5);
  EXPECT_FALSE(l.Write("abc"));
  EXPECT_TRUE(base::Is(l.Write("def"), ErrTooLong));
  EXPECT_FALSE(l.Write("de"));
  EXPECT_EQ(w.out, "abcde");
  EXPECT_EQ(l.Write("x").Text(), "too long");
}

// Controls are (add, copy, seek) triples over old "0123456789". In "add and copy", 4 diff bytes of
// 1 are added to "0123" giving "1234", then "xyz" is copied from extra, then the old position
// moves from 4 by +2 to 6, and the last 2 zero diff bytes give "67": 9 bytes in all.
TEST(Patch, Controls) {
  const std::string old_data = "0123456789";
  struct Row {
    const char* label;
    std::vector<Control> controls;
    std::string diff, extra;
    int64_t new_size;
    const char* want;  // null: damaged
  } rows[] = {
      {"add and copy", {{4, 3, 2}, {2, 0, 0}}, std::string(4, '\x01') + std::string(2, '\0'), "xyz", 9, "1234xyz67"},
      {"negative seek reads zeros", {{0, 0, -3}, {5, 0, 0}}, "AAAAA", "", 5, "AAAqr"},  // 'A' + '0' is 'q'
      {"past the end reads zeros", {{0, 0, 8}, {4, 0, 0}}, std::string("\x01\x01\x01\x01", 4), "", 4, "9:\x01\x01"},
      {"exactly 2^40", {{1, 0, (int64_t{1} << 40) - 1}}, "z", "", 1, "\xaa"},  // 'z' + '0' wraps
      {"add past 2^40", {{1, 0, (int64_t{1} << 40) - 1}, {1, 0, 0}}, "zz", "", 2, nullptr},
      {"seek past 2^40", {{0, 0, (int64_t{1} << 40) + 1}}, "", "", 0, nullptr},
      {"seek below -2^40", {{0, 0, -(int64_t{1} << 40) - 1}}, "", "", 0, nullptr},
      {"seek of 2^63-1", {{1, 0, INT64_MAX}}, "a", "", 1, nullptr},
      {"seek of -2^63", {{0, 0, -1}, {0, 0, INT64_MIN}}, "", "", 0, nullptr},
      {"one byte short", {{4, 0, 0}}, "abcd", "", 5, nullptr},
      {"one byte long", {{4, 2, 0}}, "abcd", "ef", 5, nullptr},
      {"add beyond int64", {{UINT64_MAX, 0, 0}}, "", "", 5, nullptr},
      {"add + copy overflow", {{2, UINT64_MAX - 1, 0}}, "ab", "", 5, nullptr},
      {"diff stream short", {{4, 0, 0}}, "abc", "", 4, nullptr},
      {"extra stream short", {{0, 4, 0}}, "", "abc", 4, nullptr},
      {"empty", {}, "", "", 0, ""},
  };
  // A null `want` means the row must fail in Patch and in the reference both; otherwise both must
  // produce exactly `want`.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    std::string out;
    std::string expected = r.want ? r.want : "";
    std::string patch = updatetest::EncodePatch(r.controls, r.diff, r.extra);
    base::Error err = patchString(old_data, patch, r.new_size, out);
    auto slow = updatetest::ApplyPatchSlowly(old_data, patch, r.new_size);
    // In "exactly 2^40" the old position reaches 1 + 2^40 - 1 = 2^40 and is still accepted. In
    // "add past 2^40" the next add moves it one further and is refused.
    if (r.want) {
      EXPECT_FALSE(err) << err.Text();
      EXPECT_EQ(out, expected);
      ASSERT_TRUE(slow.has_value());
      EXPECT_EQ(*slow, expected);
    } else {
      // Either error is allowed, because a patch that makes more than `new_size` may be stopped
      // first by patchString's limitWriter.
      EXPECT_TRUE(base::Is(err, ErrDamagedPatch) || base::Is(err, ErrTooLong)) << err.Text();
      EXPECT_FALSE(slow.has_value());
    }
  }
}

// `ok` makes one byte from diff "a"; `copied` makes one byte from extra "b". The rows damage these
// or hand-write headers, and each must give ErrDamagedPatch against old data "x".
TEST(Patch, DamagedHeaders) {
  std::string ok = updatetest::EncodePatch({{1, 0, 0}}, "a", "");
  std::string copied = updatetest::EncodePatch({{0, 1, 0}}, "", "b");
  struct Row {
    const char* label;
    std::string patch;
    int64_t new_size;
  } rows[] = {
      {"empty", "", 1},
      {"cut header", "\x01\x80", 1},
      {"negative size", ok, -1},
      {"N over size + 1", updatetest::PutUvarint(3) + ok.substr(1), 1},
      {"C past the end", ok.substr(0, 1) + updatetest::PutUvarint(ok.size()) + ok.substr(2), 1},
      {"not deflate", std::string("\x01\x03\x03", 3) + "\xff\xff\xff\xff\xff\xff\xff\xff", 1},
      {"extra stream cut", copied.substr(0, copied.size() - 2), 1},
  };
  // Each row is expected to fail inside Patch itself, so only ErrDamagedPatch is accepted here,
  // not ErrTooLong.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    std::string out;
    base::Error err = patchString("x", r.patch, r.new_size, out);
    EXPECT_TRUE(base::Is(err, ErrDamagedPatch)) << err.Text();
  }
}

// The fixed seed keeps the 120 rounds the same on every run. Old data uses only 4 byte values and
// diff only 3; seeks range from -3500 to 3499, which also reads before and past old data.
TEST(Patch, RandomPatchesAgreeWithTheReference) {
  std::mt19937_64 rng(11);
  auto rnd = [&](uint64_t n) { return n == 0 ? 0 : rng() % n; };
  for (int round = 0; round < 120; ++round) {
    SCOPED_TRACE(round);
    std::string old_data(rnd(3000), '\0');
    for (char& c : old_data) c = static_cast<char>(rnd(4));
    std::vector<Control> controls(rnd(8));
    std::string diff, extra;
    int64_t size = 0;
    for (Control& c : controls) {
      c.Add = rnd(40000);
      c.Copy = rnd(300);
      c.Seek = static_cast<int64_t>(rnd(7000)) - 3500;
      // `size` adds up what the controls really produce, so a `new_size` equal to it is a patch
      // that holds together.
      size += static_cast<int64_t>(c.Add + c.Copy);
      for (uint64_t k = 0; k < c.Add; ++k) diff += static_cast<char>(rnd(3));
      for (uint64_t k = 0; k < c.Copy; ++k) extra += static_cast<char>(rnd(256));
    }
    // Now and then a size that does not fit, or a stream one byte short.
    int64_t new_size = size + (round % 7 == 3 ? 1 : round % 7 == 4 ? -1 : 0);
    // Dropping the last diff byte leaves the diff stream one byte short of what the controls ask
    // for, so the patch must fail.
    if (round % 11 == 5 && !diff.empty()) diff.pop_back();
    std::string patch = updatetest::EncodePatch(controls, diff, extra);
    std::string out;
    base::Error err = patchString(old_data, patch, new_size, out);
    auto slow = updatetest::ApplyPatchSlowly(old_data, patch, new_size);
    // Patch must fail exactly when the reference fails, and where both succeed the bytes must
    // match.
    ASSERT_EQ(!err, slow.has_value()) << err.Text();
    if (slow) {
      ASSERT_EQ(out, *slow);
    }
  }
}

// Real binaries and the bsdiff patches between them, converted by
// tools/velkpatch (`velkpatch.py fixtures` writes them again).
TEST(Patch, AppliesRealBsdiffPatchesByteForByte) {
  // Each fixture is an old file, its new file and the patch between them, read from testdata
  // relative to the working directory.
  for (std::string name : {"small", "medium", "large"}) {
    SCOPED_TRACE(name);
    auto old_data = base::ReadFile("testdata/patches/" + name + ".old");
    auto new_data = base::ReadFile("testdata/patches/" + name + ".new");
    auto patch = base::ReadFile("testdata/patches/" + name + ".patch");
    ASSERT_TRUE(old_data && new_data && patch);
    const auto size = static_cast<int64_t>(new_data->size());
    std::string out;
    base::Error err = patchString(*old_data, *patch, size, out);
    ASSERT_FALSE(err) << err.Text();
    EXPECT_TRUE(out == *new_data);
    // One byte short or long of what the patch makes is damaged.
    for (int64_t wrong : {size - 1, size + 1}) {
      EXPECT_TRUE(base::Is(patchString(*old_data, *patch, wrong, out), ErrDamagedPatch));
    }
  }
}

// A folder per test: the installed bundle "old", the target "new" and the
// delta file.
class DeltaTest : public ::testing::Test {
 protected:
  // mkdtemp fills in the X's and creates the folder, so tests running at once get separate
  // folders. The target "out/new.app" is left uncreated because ApplyDelta requires that it not
  // exist.
  void SetUp() override {
    char tmpl[] = "/tmp/velk-delta-XXXXXX";
    ASSERT_NE(::mkdtemp(tmpl), nullptr);
    dir_ = tmpl;
    old_ = dir_ + "/old.app";
    target_ = dir_ + "/out/new.app";
    fs::create_directories(dir_ + "/out");
    ASSERT_FALSE(updatetest::WriteTree(old_, {
                                                 {.Path = "Contents/MacOS/tool", .Mode = 0755, .Data = "tool v1"},
                                                 {.Path = "Contents/Resources/big", .Data = big(1)},
                                                 {.Path = "Contents/Resources/same", .Data = "same bytes"},
                                                 {.Path = "Contents/Resources/folder", .Kind = 'd'},
                                                 {.Path = "Contents/link", .Kind = 'l', .Link = "Resources/same"},
                                             }));
    // "outside" sits beside the bundles as a place links try to reach; outsideFiles checks that no
    // new name shows up next to it.
    std::ofstream(dir_ + "/outside") << "secret";
  }
  void TearDown() override { fs::remove_all(dir_); }

  // 100000 bytes in a fixed pattern. Version 2 overwrites bytes 500, 1497, … with 'X', which is
  // 100 bytes, so the patch between the two versions is far smaller than the file.
  static std::string big(int version) {
    std::string s(100000, '\0');
    for (size_t i = 0; i < s.size(); ++i) s[i] = static_cast<char>((i * 31 + i / 1000) % 251);
    if (version == 2) {
      for (size_t i = 500; i < s.size(); i += 997) s[i] = 'X';
    }
    return s;
  }

  // Defaults say the delta updates 1.0 to 2.0; the old bundle is the installed tree and the target
  // is the path that must not exist yet.
  base::Error apply(const std::string& delta, std::string_view from = "1.0", std::string_view to = "2.0") {
    BytesReaderAt r(delta);
    return ApplyDelta(r, static_cast<int64_t>(delta.size()), from, to, old_, target_);
  }

  // Makes a file entry whose Size and SHA256 describe the final `data`. `from` names the installed
  // file to start from. `payload` is a patch applied to that file, deflated bytes when `from` is
  // empty, or empty for a plain copy of `from`.
  static DeltaPart file(std::string path, std::string data, std::string from = "", std::string payload = "",
                        unsigned mode = 0644) {
    DeltaPart p;
    p.Entry.Path = std::move(path);
    p.Entry.Mode = mode;
    p.Entry.Size = static_cast<int64_t>(data.size());
    p.Entry.SHA256 = base::Sha256Hex(data);
    p.Entry.From = std::move(from);
    p.Payload = std::move(payload);
    return p;
  }
  // A file with no installed source: its payload is the whole content, deflated.
  static DeltaPart newFile(std::string path, const std::string& data) {
    return file(std::move(path), data, "", updatetest::Deflate(data));
  }
  static DeltaPart folder(std::string path) {
    DeltaPart p;
    p.Entry.Path = std::move(path);
    p.Entry.Dir = true;
    return p;
  }
  static DeltaPart link(std::string path, std::string target) {
    DeltaPart p;
    p.Entry.Path = std::move(path);
    p.Entry.Link = std::move(target);
    return p;
  }

  // Lists the names directly in the scratch folder, sorted, so tests can compare them with the
  // expected three.
  std::vector<std::string> outsideFiles() {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(dir_)) out.push_back(e.path().filename().string());
    std::sort(out.begin(), out.end());
    return out;
  }

  std::string dir_, old_, target_;
};

// Covers each entry kind: patched files, a plain copy, a copy read through a link in the installed
// bundle, a new file in folders not listed, a link, an empty folder and a read-only file.
TEST_F(DeltaTest, RebuildsTheBundle) {
  std::string tool2 = "tool v2, longer";
  std::string delta = updatetest::WriteDelta(
      "1.0", "2.0",
      {
          folder("Contents"),
          file("Contents/MacOS/tool", tool2, "Contents/MacOS/tool", updatetest::MakePatch("tool v1", tool2), 0755),
          file("Contents/Resources/big", big(2), "Contents/Resources/big", updatetest::MakePatch(big(1), big(2))),
          file("Contents/Resources/same", "same bytes", "Contents/Resources/same"),
          // Copied through a link inside the installed bundle.
          file("Contents/Resources/via-link", "same bytes", "Contents/link"),
          newFile("Contents/Resources/new/deep/file", "brand new"),
          link("Contents/MacOS/alias", "../Resources/same"),
          folder("Contents/Empty"),
          file("Contents/readonly", "r", "", updatetest::Deflate("r"), 0444),
      });
  // Folders such as Contents/MacOS and Contents/Resources/new/deep are not listed in the delta,
  // yet they are expected in the tree below, so ApplyDelta makes them.
  base::Error err = apply(delta);
  ASSERT_FALSE(err) << err.Text();
  auto tree = updatetest::ReadTree(target_);
  ASSERT_TRUE(tree);
  std::vector<TreeEntry> want = updatetest::Digested({
      {.Path = "Contents", .Kind = 'd'},
      {.Path = "Contents/Empty", .Kind = 'd'},
      {.Path = "Contents/MacOS", .Kind = 'd'},
      {.Path = "Contents/MacOS/alias", .Kind = 'l', .Link = "../Resources/same"},
      {.Path = "Contents/MacOS/tool", .Mode = 0755, .Data = tool2},
      {.Path = "Contents/Resources", .Kind = 'd'},
      {.Path = "Contents/Resources/big", .Data = big(2)},
      {.Path = "Contents/Resources/new", .Kind = 'd'},
      {.Path = "Contents/Resources/new/deep", .Kind = 'd'},
      {.Path = "Contents/Resources/new/deep/file", .Data = "brand new"},
      {.Path = "Contents/Resources/same", .Data = "same bytes"},
      {.Path = "Contents/Resources/via-link", .Data = "same bytes"},
      {.Path = "Contents/readonly", .Mode = 0644, .Data = "r"},
  });
  // The owner may always write.
  want.back().Mode = 0644;
  // The read-only 0444 entry is expected as 0644: the owner's write bit is added.
  EXPECT_EQ(*tree, want);
  // The installed bundle is untouched.
  auto before = updatetest::ReadTree(old_);
  ASSERT_TRUE(before);
  // 8 entries: the 5 written in SetUp plus the folders Contents, Contents/MacOS and
  // Contents/Resources made on the way.
  EXPECT_EQ(before->size(), 8u);
}

// Each row must fail with the given text and leave no target at all, because the index is checked
// whole before anything is written.
TEST_F(DeltaTest, RefusesBadDeltasBeforeWriting) {
  const std::string one = "x";
  auto d = [](std::vector<DeltaPart> parts, updatetest::DeltaFaults f = {}) {
    return updatetest::WriteDelta("1.0", "2.0", parts, f);
  };
  auto withData = [](DeltaPart p, int64_t data) {
    p.Entry.Data = data;
    p.KeepData = true;
    return p;
  };
  auto sized = [](DeltaPart p, int64_t size) {
    p.Entry.Size = size;
    return p;
  };
  DeltaPart nf = newFile("a", one);
  DeltaPart both = folder("d");
  both.Entry.Link = "x";
  DeltaPart dir_size = folder("d");
  dir_size.Entry.Size = 1;
  DeltaPart link_from = link("l", "x");
  link_from.Entry.From = "a";
  DeltaPart nothing = file("f", one);
  // `good` is a well-formed one-file delta.
  std::string good = d({nf});
  struct Row {
    const char* label;
    std::string delta;
    std::string want;
  } rows[] = {
      {"12 bytes", std::string(kDeltaMagic.substr(0, 12)), "not a delta update"},
      {"other magic", d({nf}, {.Magic = "velk delta 2\n"}), "not a delta update"},
      {"empty", "", "not a delta update"},
      {"index length 0", d({}, {.IndexLength = 0}), "damaged delta update"},
      {"index length beyond the file", d({nf}, {.IndexLength = 1u << 20}), "damaged delta update"},
      {"index length overlong", std::string(kDeltaMagic) + std::string(11, '\xff'), "damaged delta update"},
      {"index not an object", d({}, {.IndexText = "[1]"}), "damaged delta update"},
      {"index not JSON", d({}, {.IndexText = "{"}), "damaged delta update"},
      {"index with a duplicated member", d({}, {.IndexText = R"({"from":"1.0","from":"1.0","version":"2.0"})"}),
       "damaged delta update"},
      {"index not deflate", std::string(kDeltaMagic) + "\x03" + "\xff\xff\xff", "damaged delta update"},
      {"versions", updatetest::WriteDelta("0.9", "2.0", {nf}), "the delta updates 0.9 to 2.0, not 1.0 to 2.0"},
      {"a/../b", d({newFile("a/../b", one)}), "damaged delta update"},
      {"/a", d({newFile("/a", one)}), "damaged delta update"},
      {"a//b", d({newFile("a//b", one)}), "damaged delta update"},
      {"a/", d({newFile("a/", one)}), "damaged delta update"},
      {".", d({folder(".")}), "damaged delta update"},
      {"empty path", d({folder("")}), "damaged delta update"},
      {"NUL in a path", d({newFile(std::string("a\0b", 3), one)}), "damaged delta update"},
      {"same path twice", d({nf, newFile("a", one)}), "damaged delta update"},
      {"negative size", d({sized(nf, -1)}), "damaged delta update"},
      {"negative data", d({withData(nf, -1)}), "damaged delta update"},
      {"data past the end", d({withData(nf, static_cast<int64_t>(nf.Payload.size()) + 1)}), "damaged delta update"},
      {"payload ends early", d({nf}, {.Trailing = "z"}), "damaged delta update"},
      {"folder and link", d({both}), "damaged delta update"},
      {"folder with a size", d({dir_size}), "damaged delta update"},
      {"link with a from", d({link_from}), "damaged delta update"},
      {"from not a path", d({file("f", one, "../x")}), "damaged delta update"},
      {"file without from or data", d({nothing}), "damaged delta update"},
      {"link up and out", d({link("Contents/MacOS/tool", "../../../x")}),
       "delta update link \"Contents/MacOS/tool\" points outside the app"},
      {"absolute link", d({link("Contents/MacOS/tool", "/usr/bin/x")}),
       "delta update link \"Contents/MacOS/tool\" points outside the app"},
      {"over 8 GiB in all", d({sized(newFile("a", one), int64_t{4} << 30), sized(newFile("b", one), (int64_t{4} << 30) + 1)}),
       "damaged delta update"},
  };
  // One text per row: the two wrong-magic cases give "not a delta update", the version mismatch
  // and outward links have their own messages, and every other damage gives "damaged delta
  // update".
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    base::Error err = apply(r.delta);
    EXPECT_EQ(err.Text(), r.want);
    EXPECT_FALSE(fs::exists(target_));
  }
  // Nothing was written beside the bundles by any of the rows.
  EXPECT_EQ(outsideFiles(), (std::vector<std::string>{"old.app", "out", "outside"}));
}

// The index is sound in each row, so writing starts, and the file comes out different from what
// its entry declares or its source is not a regular file.
TEST_F(DeltaTest, FilesThatComeOutWrong) {
  DeltaPart upper = newFile("a", "abc");
  // The digest is made upper-case and is then expected to fail; only the form the test helper
  // writes matches.
  for (char& c : upper.Entry.SHA256) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
  DeltaPart no_sha = newFile("a", "abc");
  no_sha.Entry.SHA256.clear();
  DeltaPart short_file = newFile("a", "abc");
  short_file.Entry.Size = 4;
  DeltaPart long_file = newFile("a", "abc");
  long_file.Entry.Size = 2;
  // The patch makes "tool v1" (7 bytes) while the entry declares "tool v1!" (8). The next line
  // declares 6 bytes for the same 7-byte output.
  DeltaPart short_patch = file("a", "tool v1!", "Contents/MacOS/tool", updatetest::MakePatch("tool v1", "tool v1"));
  DeltaPart long_patch = file("a", "tool v", "Contents/MacOS/tool", updatetest::MakePatch("tool v1", "tool v1"));
  DeltaPart bad_patch = file("a", "x", "Contents/MacOS/tool", "\x01\x05\x05garbage");
  // A plain copy of "same bytes" (10 bytes) against an entry that declares "same" (4 bytes).
  DeltaPart copy_long = file("a", "same", "Contents/Resources/same");
  struct Row {
    const char* label;
    DeltaPart part;
    std::string want;
  } rows[] = {
      {"upper-case SHA", upper, "the delta update made a wrong"},
      {"empty SHA", no_sha, "the delta update made a wrong"},
      {"one byte short", short_file, "the delta update made a wrong"},
      {"one byte long", long_file, "the delta update made a wrong"},
      {"patch one byte short", short_patch, "the delta update made a wrong"},
      {"patch one byte long", long_patch, "the delta update made a wrong"},
      {"damaged patch", bad_patch, "the delta update made a wrong"},
      {"copy longer than its size", copy_long, "the delta update made a wrong"},
      {"from a folder", file("a", "x", "Contents/Resources/folder"), "Contents/Resources/folder is not a file"},
      {"from the bundle itself", file("a", "x", "."), ". is not a file"},
      {"from nothing", file("a", "x", "Contents/none"), "openat Contents/none: no such file or directory"},
  };
  // A failure while writing leaves what was written, so the target is removed before each row.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    fs::remove_all(target_);
    base::Error err = apply(updatetest::WriteDelta("1.0", "2.0", {r.part}));
    EXPECT_EQ(err.Text(), r.want);
  }
}

// testdata/bundle.delta, written by tools/velkpatch from a bundle whose tool
// is small.old and becomes small.new.
TEST_F(DeltaTest, AppliesTheFixture) {
  // The fixture bundle starts from a tool holding small.old and a text file; the delta should make
  // small.new, add a note and a link, and keep the text file.
  auto small_old = base::ReadFile("testdata/patches/small.old");
  auto small_new = base::ReadFile("testdata/patches/small.new");
  auto delta = base::ReadFile("testdata/bundle.delta");
  ASSERT_TRUE(small_old && small_new && delta);
  std::string same;
  for (int i = 0; i < 20; ++i) same += "unchanged\n";
  // SetUp's old bundle is replaced by the one the fixture was made from.
  fs::remove_all(old_);
  ASSERT_FALSE(updatetest::WriteTree(old_, {{.Path = "Contents/MacOS/tool", .Data = *small_old},
                                            {.Path = "Contents/Resources/same.txt", .Data = same}}));
  base::Error err = apply(*delta);
  ASSERT_FALSE(err) << err.Text();
  auto tree = updatetest::ReadTree(target_);
  ASSERT_TRUE(tree);
  EXPECT_EQ(*tree, updatetest::Digested({
                       {.Path = "Contents", .Kind = 'd'},
                       {.Path = "Contents/Empty", .Kind = 'd'},
                       {.Path = "Contents/MacOS", .Kind = 'd'},
                       {.Path = "Contents/MacOS/same", .Kind = 'l', .Link = "../Resources/same.txt"},
                       {.Path = "Contents/MacOS/tool", .Mode = 0755, .Data = *small_new},
                       {.Path = "Contents/Resources", .Kind = 'd'},
                       {.Path = "Contents/Resources/notes.md", .Data = "# 2.0\n\nNew in this version.\n"},
                       {.Path = "Contents/Resources/same.txt", .Data = same},
                   }));
  fs::remove_all(target_);
  // The same bytes applied with the wrong installed version are refused by name. Cutting one byte
  // from the end is damage, and neither run leaves a target behind.
  EXPECT_EQ(apply(*delta, "1.1", "2.0").Text(), "the delta updates 1.0 to 2.0, not 1.1 to 2.0");
  EXPECT_EQ(apply(delta->substr(0, delta->size() - 1)).Text(), "damaged delta update");
  EXPECT_FALSE(fs::exists(target_));
}

// A link's text is read from where the link really lands, and through
// the links it passes; a bundle that holds a link leading out fails.
TEST_F(DeltaTest, LinksAreCheckedWhereTheyLand) {
  // A non-empty `want` is the error text expected. Even then, the scratch folder must still hold
  // only its three names.
  struct Row {
    std::string label;
    std::vector<DeltaPart> parts;
    std::string want;  // the error's text; empty when the delta is sound
  };
  // In "a text through an earlier link", Contents/a leads to Contents. Read as text,
  // "a/../../outside" ends at new.app/outside, inside the tree. Really, a/.. leads to new.app, ..
  // to out, and outside is out/outside, which is outside the tree. "a loop" and "a text through a
  // file" cannot be followed to their end, so they are refused too. "gone/x" only misses its
  // target, so it is allowed.
  std::vector<Row> rows = {
      {"a padded chain",
       {folder("Contents"), link("Contents/a", "."),
        link("Contents/a/a/a/a/a/passwd", "../../../../../../etc/passwd")},
       "delta update link \"Contents/a/a/a/a/a/passwd\" points outside the app"},
      {"a text through an earlier link",
       {folder("Contents"), link("Contents/a", "."), link("Contents/up", "a/../../outside")},
       "delta update link \"Contents/up\" points outside the app"},
      {"a later link under an earlier text",
       {folder("Contents"), link("Contents/up", "a/../../outside"), link("Contents/a", ".")},
       "delta update link \"Contents/up\" points outside the app"},
      {"a loop",
       {folder("Contents"), link("Contents/l", "m"), link("Contents/m", "l")},
       "delta update link \"Contents/l\" points outside the app"},
      {"a text through a file",
       {newFile("Contents/f", "f"), link("Contents/l", "f/x")},
       "delta update link \"Contents/l\" points outside the app"},
      {"a link to a file not in the bundle", {folder("Contents"), link("Contents/l", "gone/x")}, ""},
      {"a framework's links",
       {newFile("Contents/Frameworks/F.framework/Versions/A/Resources/r", "r"),
        link("Contents/Frameworks/F.framework/Versions/Current", "A"),
        link("Contents/Frameworks/F.framework/Resources", "Versions/Current/Resources"),
        link("Contents/Frameworks/F.framework/Resources/here", "../../../Info.plist")},
       ""},
  };
  // Each row starts from an empty target, since a refused tree may still hold what was written.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    fs::remove_all(target_);
    base::Error err = apply(updatetest::WriteDelta("1.0", "2.0", r.parts));
    if (r.want.empty()) {
      EXPECT_FALSE(err) << err.Text();
      // A sound delta must leave no link in the target that leads out.
      EXPECT_EQ(updatetest::LinksLeadingOut(target_), std::vector<std::string>{});
    } else {
      EXPECT_EQ(err.Text(), r.want);
    }
    EXPECT_EQ(outsideFiles(), (std::vector<std::string>{"old.app", "out", "outside"}));
  }
}

// A folder link ("a" -> ".") lets a link's name pass through as many links
// as it likes while the link itself lands beside it, and its text climbs
// out from there. Following the name inside the tree stops at the link
// limit; that must refuse the link, for the system, reaching it by a
// shorter name, follows it out. A refused tree keeps no way out either.
TEST_F(DeltaTest, ALinkPastTheLinkLimitIsRefused) {
  struct Row {
    int levels;
    bool made;  // the link's own name is within the limit, so the link is made
  } rows[] = {{39, true}, {40, true}, {41, false}, {64, false}};
  // For 39 levels the name's folder is Contents plus 39 "a", 40 deep, and 40 "../" reach the tree
  // root, so the text alone looks inside. Really the link lands in Contents, where the second
  // "../" leaves the tree. At 41 and 64 levels, making the link itself fails with ELOOP.
  for (const Row& r : rows) {
    SCOPED_TRACE(r.levels);
    std::string name = "Contents/", to;
    for (int i = 0; i < r.levels; ++i) name += "a/";
    name += "passwd";
    for (int i = 0; i < r.levels + 1; ++i) to += "../";
    to += "etc/passwd";
    fs::remove_all(target_);
    base::Error err = apply(updatetest::WriteDelta("1.0", "2.0", {folder("Contents"), link("Contents/a", "."), link(name, to)}));
    ASSERT_TRUE(err);
    if (r.made) {
      EXPECT_EQ(err.Text(), "delta update link " + base::Quote(name) + " points outside the app");
    } else {
      const base::PathError* cause = base::As<base::PathError>(err);
      ASSERT_NE(cause, nullptr) << err.Text();
      EXPECT_EQ(cause->errnum, ELOOP) << err.Text();
    }
    // Whether it was refused or never made, no link leading out is left, and none landed as
    // Contents/passwd.
    EXPECT_EQ(updatetest::LinksLeadingOut(target_), std::vector<std::string>{});
    EXPECT_FALSE(fs::exists(fs::path(target_) / "Contents/passwd"));
    EXPECT_EQ(outsideFiles(), (std::vector<std::string>{"old.app", "out", "outside"}));
  }
}

// A file system may report a failed write only at close: the entry fails.
TEST_F(DeltaTest, AFailedCloseFails) {
  // The hook closes the descriptor but reports EIO. The old hook is put back before any check
  // runs, so a failed check cannot leave the fake in place for later tests.
  int (*was)(int) = closeFile;
  closeFile = [](int fd) {
    ::close(fd);
    errno = EIO;
    return -1;
  };
  base::Error err = apply(updatetest::WriteDelta("1.0", "2.0", {newFile("a", "data")}));
  closeFile = was;
  EXPECT_EQ(err.Text(), "close a: input/output error");
}

// Three cases share one target. The first fails at reading, before anything is written in the
// target. The second writes a tree. The third finds that tree already there.
TEST_F(DeltaTest, ConfinedToItsRoots) {
  // A From that leaves the installed bundle through a link of its own.
  fs::create_symlink("../../outside", old_ + "/Contents/escape");
  // The installed bundle's own link leads out, so opening From through it is refused with "path
  // escapes from parent".
  base::Error err = apply(updatetest::WriteDelta("1.0", "2.0", {file("a", "secret", "Contents/escape")}));
  EXPECT_EQ(err.Text(), "openat Contents/escape: path escapes from parent");

  // An entry written through a link made earlier in the same delta stays inside.
  fs::remove_all(target_);
  // "l" leads to the target root, so "l/f" is written as the root's file "f" and stays inside.
  err = apply(updatetest::WriteDelta("1.0", "2.0", {link("l", "."), newFile("l/f", "x")}));
  EXPECT_FALSE(err) << err.Text();
  EXPECT_TRUE(fs::exists(target_ + "/f"));

  // A target that exists already fails at its creation.
  err = apply(updatetest::WriteDelta("1.0", "2.0", {newFile("g", "x")}));
  // The target left by the previous apply makes mkdir fail before "g" is written.
  EXPECT_EQ(err.Text(), "mkdir " + target_ + ": file exists");
  EXPECT_FALSE(fs::exists(target_ + "/g"));
  EXPECT_EQ(outsideFiles(), (std::vector<std::string>{"old.app", "out", "outside"}));
}

}  // namespace
}  // namespace velk::update
