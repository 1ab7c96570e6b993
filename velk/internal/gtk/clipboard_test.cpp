/*
 * Tests the GTK clipboard against xclip, which stands for another X program, through the shared
 * test app's backend. xclipOut prints what xclip reads for a target, and xclipIn makes xclip take
 * the clipboard, then waits until the backend sees xclip's target and no longer sees GTK's
 * MULTIPLE. The tests cover lazy provision of a payload, a single release once another program
 * takes the clipboard, the mapping of X targets to formats, the skipping of invalid names, and
 * round trips of text, HTML and PNG images.
 */
#include <gtk/gtk.h>

#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/gtk/testenv_test.h"
#include "velk/transfer/transfer.h"

namespace velk::gtk {
namespace {

// xclip on the CLIPBOARD selection: what another X program reads and offers.
base::Result<std::string> xclipOut(const std::string& target) {
  return gtktest::Run(*testApp().backend, {"xclip", "-selection", "clipboard", "-t", target, "-o"});
}
void xclipIn(const std::string& target, const std::string& bytes) {
  auto r = gtktest::Run(*testApp().backend, {"xclip", "-selection", "clipboard", "-t", target, "-i"}, bytes, false);
  ASSERT_TRUE(r.has_value()) << r.error().Text();
  // Once xclip owns it: its offer, without GTK's own MULTIPLE.
  EXPECT_TRUE(gtktest::Until(*testApp().backend, [&] {
    std::vector<std::string> f = testApp().backend->Clipboard().AvailableFormats();
    return std::find(f.begin(), f.end(), target) != f.end() &&
           std::find(f.begin(), f.end(), "MULTIPLE") == f.end();
  }));
}

// Splits on '\n' with no trailing empty element; e.g. "a\n" gives {"a"} and "a\n\nb" gives {"a",
// "", "b"}.
std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t end = text.find('\n', start);
    if (end == std::string::npos) end = text.size();
    out.push_back(text.substr(start, end - start));
    start = end + 1;
  }
  return out;
}

bool has(const std::vector<std::string>& list, const std::string& s) {
  return std::find(list.begin(), list.end(), s) != list.end();
}

TEST(ClipboardTest, AnotherProgramReadsOurPayloadLazilyAndTakesTheClipboard) {
  platform::Clipboard& clip = testApp().backend->Clipboard();
  int provided = 0, released = 0;
  // Non-text bytes, built with an explicit length so every byte is kept.
  const std::string secret("\x00\x01private\xff", 10);
  auto data = std::make_shared<const transfer::Data>(transfer::New({transfer::NewItem({
      transfer::MakeBytes("text/plain", "héllo 文字"),
      transfer::MakeBytes("text/uri-list", "https://example.com/a\r\n"),
      transfer::FromProvider("application/x-velk-test",
                             [&]() -> base::Result<transfer::Bytes> {
                               ++provided;
                               return transfer::Bytes(secret.begin(), secret.end());
                             }),
  })}));
  ASSERT_FALSE(clip.WriteData(data, [&] { ++released; }));

  auto targets = xclipOut("TARGETS");
  ASSERT_TRUE(targets.has_value()) << targets.error().Text();
  std::vector<std::string> t = lines(*targets);
  // Text is advertised under each alias except COMPOUND_TEXT.
  for (const char* want : {"text/plain", "UTF8_STRING", "TEXT", "STRING", "text/plain;charset=utf-8", "text/uri-list",
                           "application/x-velk-test"}) {
    EXPECT_TRUE(has(t, want)) << want << " in " << *targets;
  }
  // Listing the targets must not call the lazy provider.
  EXPECT_EQ(provided, 0);
  // Formats folds the text aliases back into one "text/plain" entry.
  EXPECT_EQ(clip.Formats(), (std::vector<std::string>{"text/plain", "text/uri-list", "application/x-velk-test"}));

  struct Row {
    const char* target;
    std::string bytes;
  };
  const Row rows[] = {{"text/plain", "héllo 文字"},
                      {"UTF8_STRING", "héllo 文字"},
                      {"text/uri-list", "https://example.com/a\r\n"},
                      {"application/x-velk-test", secret}};
  for (const Row& r : rows) {
    auto got = xclipOut(r.target);
    ASSERT_TRUE(got.has_value()) << r.target << ": " << got.error().Text();
    EXPECT_EQ(*got, r.bytes) << r.target;
  }
  // Only the private format's row asks the provider, so it has run exactly once.
  EXPECT_EQ(provided, 1);
  // While our offer holds the clipboard, ReadText gets our own text back.
  EXPECT_EQ(clip.ReadText(), "héllo 文字");
  EXPECT_EQ(released, 0);

  // Another program takes the clipboard: our payload is let go, once.
  xclipIn("text/html", "<b>x</b>");
  // Ownership passes asynchronously, so the release callback is awaited.
  EXPECT_TRUE(gtktest::Until(*testApp().backend, [&] { return released > 0; }));
  EXPECT_EQ(released, 1);
  auto read = clip.ReadData({"image/png", "text/html", "text/plain"});
  ASSERT_TRUE(read.has_value()) << read.error().Text();
  EXPECT_EQ((*read)->Formats(), (std::vector<std::string>{"text/html"}));
  auto html = (*read)->Read("text/html");
  ASSERT_TRUE(html.has_value());
  EXPECT_EQ(std::string(html->begin(), html->end()), "<b>x</b>");
  EXPECT_EQ(clip.ReadHTML(), "<b>x</b>");
  auto none = clip.ReadData({"image/png"});
  ASSERT_FALSE(none.has_value());
  EXPECT_TRUE(base::Is(none.error(), transfer::ErrUnavailable));

  // A private format of another program, and a target that names no format
  // (a line break in it): skipped, not fatal.
  xclipIn("application/x-velk-other", "other bytes");
  // A private format with a slash and a valid name is listed and can be read.
  EXPECT_EQ(clip.Formats(), (std::vector<std::string>{"application/x-velk-other"}));
  read = clip.ReadData({"application/x-velk-other"});
  ASSERT_TRUE(read.has_value());
  auto other = (*read)->Read("application/x-velk-other");
  ASSERT_TRUE(other.has_value());
  EXPECT_EQ(std::string(other->begin(), other->end()), "other bytes");
  xclipIn("application/x-bad\nname", "bad");
  // A target that ValidFormat rejects shows up in neither Formats nor ReadData.
  EXPECT_TRUE(clip.Formats().empty());
  EXPECT_FALSE(clip.ReadData({"application/x-bad\nname", "application/x-bad"}).has_value());
}

TEST(ClipboardTest, TextHTMLAndImagesGoBothWays) {
  platform::Clipboard& clip = testApp().backend->Clipboard();
  clip.WriteText("纯文本");
  auto got = xclipOut("UTF8_STRING");
  ASSERT_TRUE(got.has_value()) << got.error().Text();
  EXPECT_EQ(*got, "纯文本");
  xclipIn("UTF8_STRING", "from xclip");
  EXPECT_EQ(clip.ReadText(), "from xclip");

  clip.WriteHTML("<i>hi</i>");
  got = xclipOut("text/html");
  ASSERT_TRUE(got.has_value());
  EXPECT_EQ(*got, "<i>hi</i>");
  EXPECT_EQ(clip.ReadHTML(), "<i>hi</i>");

  // A 3 × 2 image: written as PNG, read back as PNG of the same size.
  GdkPixbuf* pixbuf = gdk_pixbuf_new(GDK_COLORSPACE_RGB, FALSE, 8, 3, 2);
  gdk_pixbuf_fill(pixbuf, 0x3366ccff);
  gchar* png = nullptr;
  gsize size = 0;
  ASSERT_TRUE(gdk_pixbuf_save_to_buffer(pixbuf, &png, &size, "png", nullptr, nullptr));
  g_object_unref(pixbuf);
  // A falsy error means success, so ASSERT_FALSE checks that the write went through.
  ASSERT_FALSE(clip.WriteImage({reinterpret_cast<std::uint8_t*>(png), size}));
  g_free(png);
  EXPECT_TRUE(has(clip.Formats(), "image/png"));
  platform::Bytes back = clip.ReadImage();
  ASSERT_FALSE(back.empty());
  GdkPixbufLoader* loader = gdk_pixbuf_loader_new();
  ASSERT_TRUE(gdk_pixbuf_loader_write(loader, back.data(), back.size(), nullptr));
  ASSERT_TRUE(gdk_pixbuf_loader_close(loader, nullptr));
  EXPECT_EQ(gdk_pixbuf_get_width(gdk_pixbuf_loader_get_pixbuf(loader)), 3);
  g_object_unref(loader);
  // Bytes that no pixbuf loader decodes give an error.
  EXPECT_TRUE(clip.WriteImage(platform::Bytes{1, 2, 3}));

  clip.Clear();
  // The selection's owner goes asynchronously.
  EXPECT_TRUE(gtktest::Until(*testApp().backend, [&] { return clip.Formats().empty(); }, std::chrono::seconds(3)));
}

}  // namespace
}  // namespace velk::gtk
