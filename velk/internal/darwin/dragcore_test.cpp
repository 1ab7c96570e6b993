/*
 * Checks, with plain values and no native objects, the drag decisions declared in dragcore.h. It
 * covers mask conversion in both directions, the operation the modifiers suggest, the formats a
 * set of pasteboard items offers, and which formats and pasteboard types a drop reads. It also
 * checks how readDrop walks items through the fallback types and the file-URL hook, and the size
 * checks on pixel buffers and previews. Each test that needs a pasteboardTypes builds one from two
 * null arguments.
 */
#include "velk/internal/darwin/dragcore.h"

#include <map>

#include <gtest/gtest.h>

namespace velk::darwin {
namespace {

TEST(Drag, OperationMasks) {
  EXPECT_EQ(operationsFromMask(1), transfer::kCopy);
  EXPECT_EQ(operationsFromMask(16), transfer::kMove);
  // An all-ones mask keeps only the copy and move bits: unmapped bits are dropped, not treated as
  // an error.
  EXPECT_EQ(operationsFromMask(~std::uint64_t{0}), transfer::kCopy | transfer::kMove);
  EXPECT_EQ(operationsFromMask(2 | 4 | 32), 0);  // link, generic, delete: not ours
  EXPECT_EQ(maskFromOperations(transfer::kCopy | transfer::kMove), 17u);
  // An operation set holding neither kCopy nor kMove gives an empty mask, however many other bits
  // it has.
  EXPECT_EQ(maskFromOperations(0xfc), 0u);
  // With both Option (kModAlt) and Command (kModSuper) held, Option wins and copy is suggested.
  EXPECT_EQ(suggestedOperation(platform::kModAlt | platform::kModSuper), transfer::kCopy);
  EXPECT_EQ(suggestedOperation(platform::kModSuper), transfer::kMove);
  EXPECT_EQ(suggestedOperation(platform::kModShift), 0);
}

TEST(Drag, OfferedFormatsOnceEachWithFiles) {
  pasteboardTypes types(nullptr, nullptr);
  // The drag-session marker comes from types.macType so that offerOf sees the exact type it must
  // drop. Both items hold a file URL, yet the file list and URI list appear once each, first. The
  // two plain-text types give a single text/plain, the unknown type is kept as it is, and
  // public.url adds no format of its own here.
  auto offer = offerOf({{"public.file-url", "public.utf8-plain-text", types.macType("application/x-velk-drag-session")},
                        {"public.file-url", "NSStringPboardType", "dev.velk.mime.746578740a", "public.url"}},
                       types);
  EXPECT_TRUE(offer.HasFiles);
  EXPECT_EQ(offer.Formats, (std::vector<transfer::Format>{"application/x-velk-file-list", "text/uri-list",
                                                          "text/plain", "dev.velk.mime.746578740a"}));
}

TEST(Drag, DropsReadEachValidFormatOnce) {
  pasteboardTypes types(nullptr, nullptr);
  // The repeated text/plain is kept once, while the empty name and the name holding a newline are
  // left out as invalid.
  EXPECT_EQ(dropFormats({"text/plain", "text/uri-list", "text/plain", "", "a\nb"}),
            (std::vector<transfer::Format>{"text/plain", "text/uri-list"}));
  // A URI list is read from the framework's own type first, then the system's single URL, then a
  // file URL; plain text has its one system type only.
  EXPECT_EQ(dropTypes("text/uri-list", types),
            (std::vector<std::string>{"dev.velk.uri-list", "public.url", "public.file-url"}));
  EXPECT_EQ(dropTypes("text/plain", types), std::vector<std::string>{"public.utf8-plain-text"});
}

TEST(Drag, ADropReadsTheWantedFormatsThroughTheFallbacks) {
  pasteboardTypes types(nullptr, nullptr);
  // Builds a pasteboardItem from a type-to-text map; it answers nullopt for any type the map
  // lacks, which is how readDrop learns an item does not hold a type.
  auto item = [](std::map<std::string, std::string> held) -> pasteboardItem {
    return [held](const std::string& type) -> std::optional<transfer::Bytes> {
      auto it = held.find(type);
      if (it == held.end()) return std::nullopt;
      return transfer::Bytes(it->second.begin(), it->second.end());
    };
  };
  int resolved = 0;
  // Counts each call and rewrites a URL starting with the file-reference prefix into a path URL;
  // other data passes through unchanged.
  auto file_url = [&](const transfer::Bytes& b) {
    resolved++;
    std::string s(b.begin(), b.end());
    if (s.starts_with("file:///.file/")) s = "file:///Users/a/b.txt";
    return transfer::Bytes(s.begin(), s.end());
  };
  // The first item holds plain text and a public.url, so it has both wanted formats. The second
  // holds only a file URL, reached through the last URI-list fallback. The PNG item holds no
  // wanted format, and text/uri-list is asked for twice but read once.
  transfer::Data d = readDrop({item({{"public.utf8-plain-text", "hello"}, {"public.url", "https://x.test/"}}),
                               item({{"public.file-url", "file:///.file/id=6571367.2"}}),
                               item({{"public.png", "png"}})},
                              {"text/uri-list", "text/plain", "text/uri-list"}, types, file_url);
  ASSERT_EQ(d.Items().size(), 2u);  // the picture was not wanted
  // An item's formats follow the wanted order (URI list before plain text), not the order the item
  // held its types in.
  EXPECT_EQ(d.Items()[0].Formats(), (std::vector<transfer::Format>{"text/uri-list", "text/plain"}));
  auto url = d.Items()[1].Read("text/uri-list");
  ASSERT_TRUE(url);
  EXPECT_EQ(std::string(url->begin(), url->end()), "file:///Users/a/b.txt");
  // Only the second item's data came from the file-URL type, so the hook ran once; the first
  // item's public.url did not go through it.
  EXPECT_EQ(resolved, 1);
}

TEST(Drag, PixelsAndPreviewsAreCheckedBeforeTheSystemSeesThem) {
  struct Row {
    const char* name;
    std::size_t bytes;
    std::int64_t stride, width, height;
    bool ok;
  };
  const Row rows[] = {
      {"exact", 2 * 8, 8, 2, 2, true},
      {"padded rows", 3 * 16, 16, 2, 3, true},
      {"short buffer", 15, 8, 2, 2, false},
      {"stride below four bytes a pixel", 100, 7, 2, 2, false},
      {"negative width", 100, 8, -2, 2, false},
      {"zero height", 100, 8, 2, 0, false},
      {"negative stride", 100, -8, 2, 2, false},
      {"height times stride overflows", 64, INT64_C(1) << 62, 1, 8, false},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.name);
    // The last row asks for 8 × 2^62 = 2^65 bytes, beyond std::int64_t, so it must be refused
    // rather than wrapped to a small product.
    EXPECT_EQ(presentablePixels(row.bytes, row.stride, row.width, row.height), row.ok);
  }
  // A 2 × 2 preview needs 16 bytes, so 15 is short. A zero width is refused even though no bytes
  // are needed, and 2^40 × 2^40 pixels overflows 64 bits.
  EXPECT_TRUE(usablePreview(16, 2, 2));
  EXPECT_FALSE(usablePreview(15, 2, 2));
  EXPECT_FALSE(usablePreview(0, 0, 4));
  EXPECT_FALSE(usablePreview(64, INT64_C(1) << 40, INT64_C(1) << 40));
}

}  // namespace
}  // namespace velk::darwin
