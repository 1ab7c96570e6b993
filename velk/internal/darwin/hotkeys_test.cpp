/*
 * Tests the hot-key table, the translation of accelerator texts into key codes and Carbon masks,
 * and Backend registration against a fake Carbon service. The fixture initializes a Backend whose
 * handler records every identifier reported to it. carbon.Press stands for the system delivering a
 * press for a registered reference, so each press travels through hotkeyPressed to that handler.
 */
#include "velk/internal/darwin/hotkeys.h"

#include <memory>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/backend.h"
#include "velk/internal/darwin/darwintest/carbon_fake.h"
#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/headless/headless.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeCarbon;

// Both columns are checked for duplicates; the spot rows sample each group and include two names
// outside the table.
TEST(HotkeyTable, HoldsOneHundredDistinctKeysAndTheirCodes) {
  auto keys = hotkeyKeys();
  EXPECT_EQ(keys.size(), 100u);
  std::set<std::string_view> names;
  std::set<std::uint32_t> codes;
  for (const auto& k : keys) names.insert(k.name), codes.insert(k.code);
  EXPECT_EQ(names.size(), keys.size());
  EXPECT_EQ(codes.size(), keys.size());
  struct row {
    std::string_view name;
    std::optional<std::uint32_t> code;
  };
  for (const row& r : std::vector<row>{{"a", 0},       {"k", 40},      {"0", 29},         {"'", 39},
                                       {"\\", 42},     {"`", 50},      {"Enter", 36},     {"Delete", 117},
                                       {"F17", 64},    {"F20", 90},    {"VolumeMute", 74}, {"NumDec", 65},
                                       {"NumSub", 78}, {"F21", std::nullopt}, {"A", std::nullopt}}) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(hotkeyCode(r.name), r.code);
  }
}

TEST(HotkeyTable, AcceleratorsBecomeCodesAndMasks) {
  struct row {
    std::string accelerator;
    hotkeySpec want;
    std::string err;
  };
  // CmdOrCtrl gives Command here, so with Shift the mask is 0x100 | 0x200 = 0x300. num0 reaches
  // the table as Num0, and an unknown modifier fails inside the parser with the parser's own text.
  for (const row& r : std::vector<row>{
           {"CmdOrCtrl+Shift+K", {40, 0x300}, ""},
           {"Ctrl+Alt+F5", {96, 0x1800}, ""},
           {"Cmd+Plus", {24, 0x300}, ""},
           {"Alt+num0", {82, 0x800}, ""},
           {"Cmd+MediaPlayPause", {}, "velk: key \"MediaPlayPause\" cannot be used in a global shortcut"},
           {"Cmd+F24", {}, "velk: key \"F24\" cannot be used in a global shortcut"},
           {"Hyper+K", {}, "accelerator: unknown modifier \"Hyper\" in \"Hyper+K\""},
       }) {
    SCOPED_TRACE(r.accelerator);
    auto got = hotkeySpecOf(r.accelerator);
    if (!r.err.empty()) {
      ASSERT_FALSE(got);
      EXPECT_EQ(got.error().Text(), r.err);
      continue;
    }
    ASSERT_TRUE(got) << got.error().Text();
    EXPECT_EQ(*got, r.want);
  }
}

// Records each identifier the press handler reports, in order.
class pressHandler final : public headless::QuietHandler {
 public:
  void HotkeyPressed(std::int64_t id) override { pressed.push_back(id); }
  std::vector<std::int64_t> pressed;
};

class Hotkeys : public ::testing::Test {
 protected:
  void SetUp() override {
    fake.Load(b);
    be = std::make_unique<Backend>(b);
    ASSERT_FALSE(be->Init(h, {}));
  }
  FakeAppKit fake;
  FakeCarbon carbon{fake};
  Binding b;
  pressHandler h;
  std::unique_ptr<Backend> be;
};

TEST_F(Hotkeys, RegisteredKeysReportTheirIdentifierWhenPressed) {
  ASSERT_FALSE(be->RegisterHotkey(3, "CmdOrCtrl+Shift+K"));
  // An identifier wider than 32 bits is registered under its low 32 bits.
  ASSERT_FALSE(be->RegisterHotkey((std::int64_t{1} << 32) + 7, "Cmd+Plus"));
  auto keys = carbon.Registered();
  ASSERT_EQ(keys.size(), 2u);
  EXPECT_EQ(keys[0], (FakeCarbon::HotKey{40, 0x300, kHotkeySignature, 3, keys[0].Ref}));
  EXPECT_EQ(keys[1], (FakeCarbon::HotKey{24, 0x300, kHotkeySignature, 7, keys[1].Ref}));
  // Two registrations install the handler once, for kHotkeyPressedEvent's class and kind.
  EXPECT_EQ(carbon.Installs(), 1);
  ASSERT_EQ(carbon.InstalledTypes().size(), 1u);
  EXPECT_EQ(carbon.InstalledTypes()[0].eventClass, 0x6B657962u);
  EXPECT_EQ(carbon.InstalledTypes()[0].eventKind, 5u);

  EXPECT_TRUE(carbon.Press(keys[1].Ref));
  EXPECT_TRUE(carbon.Press(keys[0].Ref));
  EXPECT_EQ(h.pressed, (std::vector<std::int64_t>{7, 3}));  // the identifier's low 32 bits
}

TEST_F(Hotkeys, FailuresStoreNothingAndTheHandlerIsInstalledOnTheNextTry) {
  // A parse failure stops before the handler install. The refused install after it leaves
  // hkInstalled false, so the third call installs the handler.
  EXPECT_EQ(be->RegisterHotkey(1, "Cmd+Mouse4").Text().substr(0, 13), "accelerator: ");
  carbon.FailNextInstall(-108);
  EXPECT_EQ(be->RegisterHotkey(1, "Cmd+K").Text(), "velk: cannot install hot key handler (-108)");
  EXPECT_FALSE(be->hkInstalled);
  ASSERT_FALSE(be->RegisterHotkey(1, "Cmd+K"));
  EXPECT_TRUE(be->hkInstalled);
  // The same key under another identifier is refused; nothing is stored for 2, and the first
  // registration and the single install remain.
  EXPECT_EQ(be->RegisterHotkey(2, "Cmd+K").Text(),
            "velk: cannot register shortcut Cmd+K, it may be used by another application (-9878)");
  EXPECT_EQ(be->hotkeys.count(2), 0u);
  EXPECT_EQ(carbon.Registered().size(), 1u);
  EXPECT_EQ(carbon.Installs(), 1);
}

TEST_F(Hotkeys, RegisteringAnIdentifierAgainReplacesItsKey) {
  ASSERT_FALSE(be->RegisterHotkey(5, "Cmd+K"));
  // Re-registering 5 leaves a single registration, now with the J key's code 38.
  ASSERT_FALSE(be->RegisterHotkey(5, "Cmd+J"));
  ASSERT_EQ(carbon.Registered().size(), 1u);
  EXPECT_EQ(carbon.Registered()[0].Code, 38u);
  // The same shortcut again under its own identifier works too.
  ASSERT_FALSE(be->RegisterHotkey(5, "Cmd+J"));
  be->UnregisterHotkey(5);
  // Unregistering an identifier that was never registered is a no-op.
  be->UnregisterHotkey(99);  // never registered
  EXPECT_TRUE(carbon.Registered().empty());
  EXPECT_TRUE(be->hotkeys.empty());
}

// A new shortcut the system refuses leaves the identifier with the one it
// had, still registered and still reaching the handler.
TEST_F(Hotkeys, ARefusedReRegistrationKeepsTheEarlierKey) {
  ASSERT_FALSE(be->RegisterHotkey(5, "Cmd+K"));
  const auto before = carbon.Registered();
  ASSERT_EQ(before.size(), 1u);
  // After the refusal, Cmd+K must keep its registration, its reference in hotkeys and its press
  // delivery.
  carbon.RefuseNextRegistration(-9878);
  EXPECT_EQ(be->RegisterHotkey(5, "Cmd+J").Text(),
            "velk: cannot register shortcut Cmd+J, it may be used by another application (-9878)");
  EXPECT_EQ(carbon.Registered(), before);
  EXPECT_EQ(be->hotkeys.at(5), before[0].Ref);
  EXPECT_TRUE(carbon.Press(before[0].Ref));
  EXPECT_EQ(h.pressed, (std::vector<std::int64_t>{5}));
  be->UnregisterHotkey(5);
  EXPECT_TRUE(carbon.Registered().empty());
}

}  // namespace
}  // namespace velk::darwin
