/*
 * Tests the filled page and the page service. The checks cover escaping of texts, the single-pass
 * filling, a fresh nonce per page, JSON that cannot close its script element, omitted empty fields
 * and right-to-left layout. A last test checks that service methods refuse callers outside the
 * update window.
 */
#include "velk/plugins/updater/page.h"

#include <gtest/gtest.h>

#include <set>
#include <string>

#include "velk/plugins/updater/plugin.h"
#include "velk/services.h"

namespace velk::updater {
namespace {

// The title holds both a placeholder and HTML-special characters, so one string shows escaping and
// the one-pass rule together.
frontend::Texts texts() {
  return {.Title = "Update {{nonce}} & <more>", .ReleaseNotes = "Notes", .AutomaticDownloads = "Auto \"yes\"",
          .Lang = "en", .RTL = false};
}

// Returns "" when `from` is absent. When `to` is absent, the count passed to substr runs past the
// end, so everything after `from` is returned.
std::string between(const std::string& s, const std::string& from, const std::string& to) {
  size_t a = s.find(from);
  if (a == std::string::npos) return "";
  a += from.size();
  return s.substr(a, s.find(to, a) - a);
}

TEST(PageTemplate, Filling) {
  frontend::View v;
  v.Prompt = 3;
  v.Title = "Downloading";
  v.Message = "</script>";
  v.Bar = true;
  v.Progress = 0;  // a known total at 0 bytes: unknown to the page
  v.Notes = markdown::Parse("Fixes </script><script>alert(1)</script> and \u2028 line");
  // The icon is given as four raw bytes; the test expects their exact base64 form in the src
  // attribute.
  std::string html = page(texts(), v, iconURL(std::string("\x89PNG", 4)));

  EXPECT_EQ(between(html, "<title>", "</title>"), "Update {{nonce}} &amp; &lt;more&gt;")
      << "one pass: a replaced value is never searched again";
  EXPECT_NE(html.find("<span>Auto &#34;yes&#34;</span>"), std::string::npos);
  EXPECT_NE(html.find(R"(<html lang="en" dir="ltr">)"), std::string::npos);
  EXPECT_NE(html.find(R"(src="data:image/png;base64,iVBORw==")"), std::string::npos);
  for (const char* key : {"{{view}}", "{{icon}}", "{{lang}}", "{{background}}", "{{releaseNotes}}"}) {
    EXPECT_EQ(html.find(key), std::string::npos) << key;
  }

  std::string nonce = between(html, "script-src 'nonce-", "'");
  // 16 random bytes in base64 take 24 characters.
  EXPECT_EQ(nonce.size(), 24u);
  EXPECT_NE(html.find("<script nonce=\"" + nonce + "\">"), std::string::npos);
  std::set<std::string> nonces{nonce};
  // Four more fillings; the set reaches 5 only if all five nonces differ.
  for (int i = 0; i < 4; ++i) nonces.insert(between(page(texts(), v, ""), "script-src 'nonce-", "'"));
  EXPECT_EQ(nonces.size(), 5u) << "each filling draws a new nonce";

  // The view JSON is what the template places between "const first = " and ";\n".
  std::string json = between(html, "const first = ", ";\n");
  EXPECT_EQ(json.find("</script>"), std::string::npos) << json;
  EXPECT_EQ(json.find("\u2028"), std::string::npos) << "U+2028 is escaped";
  EXPECT_NE(json.find(R"(\u003c/script\u003e)"), std::string::npos) << json;
  EXPECT_EQ(json.find("progress"), std::string::npos) << "a progress of 0 is left out";
  EXPECT_NE(json.find(R"("prompt":3,"title":"Downloading","message":"\u003c/script\u003e","bar":true)"),
            std::string::npos)
      << json;
  // The markdown renderer escapes the tags in the notes, and the JSON encoder then escapes that
  // HTML's "<" and "&" again.
  EXPECT_NE(json.find(R"("notes":"\u003cp\u003eFixes \u0026lt;/script\u0026gt;)"), std::string::npos) << json;
  EXPECT_EQ(html.find("<script>alert"), std::string::npos);
}

TEST(PageTemplate, RightToLeftAndNoIcon) {
  frontend::Texts t = texts();
  t.Lang = "he";
  t.RTL = true;
  frontend::View v;
  std::string html = page(t, v, iconURL(std::nullopt));
  EXPECT_NE(html.find(R"(<html lang="he" dir="rtl">)"), std::string::npos);
  EXPECT_NE(html.find(R"(<img id="icon" src="" alt="">)"), std::string::npos);
  EXPECT_EQ(iconURL(std::string()), "");
  // An empty view serializes with only prompt, title and buttons; the other fields are left out.
  EXPECT_EQ(between(html, "const first = ", ";\n"), R"({"prompt":0,"title":"","buttons":[]})");
}

TEST(PageService, OnlyTheUpdateWindowMayCall) {
  Hooks h;
  h.Enabled = [] { return true; };
  // The hooks report the updater as enabled, but no session is ever opened, so `current()` is
  // empty for every call.
  auto u = std::make_shared<updater>(Options{}, [](std::shared_ptr<frontend::Session>) {}, h);
  ASSERT_FALSE(velk::bindInternal("plugin:updatertest", pageService(u)));
  for (const char* method : {"Fit", "Respond", "Watch"}) {
    SCOPED_TRACE(method);
    bool found = false;
    // Each method fails in `callerSession` before its arguments are used.
    base::Result<std::string> r =
        velk::callMethod(std::string("plugin:updatertest.") + method, {}, "k", {{"1"}}, found);
    ASSERT_TRUE(found);
    ASSERT_FALSE(r);
    EXPECT_EQ(r.error().Text(), "only the update window may call the updater");
  }
}

}  // namespace
}  // namespace velk::updater
