/*
 * Tests the bridge's script builders and JSON marshalling. Script must wrap the Runtime text
 * unchanged in a function that takes the configuration as JSON. TitleBarScript must scale the
 * title-bar metrics by the zoom. Marshal must produce the exact JSON forms the page reads.
 */
#include "velk/internal/bridge/bridge.h"

#include <gtest/gtest.h>

#include <chrono>
#include <map>
#include <string>
#include <vector>

namespace velk::bridge {
namespace {

TEST(ScriptTest, WrapsTheRuntimeAroundTheConfiguration) {
  Config c{.Platform = "linux", .WindowID = 7, .Version = "0.5.5", .Secret = "ABCDEFGHIJKLMNOPQRSTUVWXYZ",
           .Locale = "zh-Hans", .Dir = "ltr", .Handler = "velkQRSTUVWXYZ234567ABCDEFGHIJ"};
  std::string s = Script(c);
  const std::string head = "(function(__VELK_CONFIG__){\n";
  const std::string tail =
      R"(})({"platform":"linux","windowId":7,"version":"0.5.5","secret":"ABCDEFGHIJKLMNOPQRSTUVWXYZ",)"
      R"("locale":"zh-Hans","dir":"ltr","handler":"velkQRSTUVWXYZ234567ABCDEFGHIJ"});)";
  ASSERT_TRUE(s.starts_with(head));
  ASSERT_TRUE(s.ends_with(tail)) << s.substr(s.size() - tail.size());
  // Everything between the wrapper's head and tail must be the runtime text exactly, with nothing
  // added or changed.
  EXPECT_EQ(s.substr(head.size(), s.size() - head.size() - tail.size()), Runtime());
  EXPECT_NE(Runtime().find("__VELK_CONFIG__"), std::string::npos);
  // The runtime must not name a fixed message handler, because the handler's name comes from the
  // configuration's Handler field.
  EXPECT_EQ(Runtime().find("messageHandlers.velk"), std::string::npos) << "the handler's name is the window's";
}

TEST(ScriptTest, TitleBarScriptDividesByTheZoom) {
  struct Row {
    const char* label;
    double zoom;
    const char* payload;
  };
  // At zoom 0.8, height 28 / 0.8 = 35, left 78 / 0.8 = 97.5 and right 10 / 0.8 = 12.5. A zero or
  // negative zoom counts as 1 and leaves the values as they are.
  const Row rows[] = {
      {"zoom 1", 1, R"({"height":28,"left":78,"right":10})"},
      {"zoom 2 halves", 2, R"({"height":14,"left":39,"right":5})"},
      {"zoom 0 counts as 1", 0, R"({"height":28,"left":78,"right":10})"},
      {"negative zoom counts as 1", -3, R"({"height":28,"left":78,"right":10})"},
      {"zoom 0.8", 0.8, R"({"height":35,"left":97.5,"right":12.5})"},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.label);
    EXPECT_EQ(TitleBarScript(28, 78, 10, r.zoom),
              std::string(R"(window.__velk&&window.__velk.receive({"t":"event","n":"velk:title-bar","p":)") +
                  r.payload + "});");
  }
}

TEST(MarshalTest, BridgeSettings) {
  EXPECT_EQ(Marshal(std::vector<int>{}), "[]");
  EXPECT_EQ(Marshal(std::map<std::string, int>{}), "{}");
  // Durations marshal as whole nanoseconds, so 2 s becomes 2000000000.
  EXPECT_EQ(Marshal(std::chrono::nanoseconds(std::chrono::seconds(2))), "2000000000");
  // U+2028, U+2029 and angle brackets are escaped so the JSON can sit inside JavaScript source and
  // a script element without ending it.
  EXPECT_EQ(Marshal(std::string("a\u2028b\u2029c</script>")), R"("a\u2028b\u2029c\u003c/script\u003e")");
  EXPECT_EQ(Marshal(Locale{"ar", "rtl"}), R"({"locale":"ar","dir":"rtl"})");
}

}  // namespace
}  // namespace velk::bridge
