/*
 * Exercises the keychain backend against a fake Security framework. It covers the update-then-add
 * write path, reads and deletes, the add race, how OSStatus codes become error text, and a missing
 * framework. After each test, teardown requires that every object the fake handed out was
 * released.
 */
#include "velk/internal/darwin/secrets.h"

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "velk/internal/darwin/darwintest/fake_appkit.h"
#include "velk/internal/darwin/darwintest/keychain_fake.h"

namespace velk::darwin {
namespace {

using darwintest::FakeAppKit;
using darwintest::FakeKeychain;
using Bytes = std::vector<std::uint8_t>;

Bytes bytes(std::string_view s) { return Bytes(s.begin(), s.end()); }

class Secrets : public ::testing::Test {
 protected:
  void SetUp() override { fake.Load(b); }
  // This catches any path that leaks a copied result or error message.
  void TearDown() override { EXPECT_EQ(keychain.Unreleased(), 0); }
  FakeAppKit fake;
  FakeKeychain keychain{fake};
  Binding b;
  secrets sec{b};
};

TEST_F(Secrets, SetReadUpdateAndDelete) {
  // The first write finds no item and adds it; the second updates it. Each stored item's label is
  // its service.
  ASSERT_FALSE(sec.SetSecret("dev.velk.t", "me", bytes("one")));
  ASSERT_FALSE(sec.SetSecret("dev.velk.t", "me", bytes("two")));
  // Empty data is still stored as an item and reads back as empty bytes.
  ASSERT_FALSE(sec.SetSecret("dev.velk.t", "empty", {}));
  EXPECT_EQ(keychain.Items(), (std::map<std::pair<std::string, std::string>, FakeKeychain::Item>{
                                  {{"dev.velk.t", "empty"}, {{}, "dev.velk.t"}},
                                  {{"dev.velk.t", "me"}, {bytes("two"), "dev.velk.t"}}}));
  auto got = sec.Secret("dev.velk.t", "me");
  ASSERT_TRUE(got) << got.error().Text();
  EXPECT_EQ(*got, bytes("two"));
  auto empty = sec.Secret("dev.velk.t", "empty");
  ASSERT_TRUE(empty) << empty.error().Text();
  EXPECT_TRUE(empty->empty());

  ASSERT_FALSE(sec.DeleteSecret("dev.velk.t", "me"));
  // After deletion, a read reports the shared not-found error.
  EXPECT_EQ(sec.Secret("dev.velk.t", "me").error(), platform::ErrSecretNotFound);
  EXPECT_FALSE(sec.DeleteSecret("dev.velk.t", "me"));  // missing: success
}

TEST_F(Secrets, AnotherWriterAddingFirstTurnsTheAddIntoAnUpdate) {
  // The fake inserts "theirs" just before our add, so the add sees a duplicate. SetSecret then
  // updates again, which is why the calls run update, add, update and our bytes win.
  keychain.RaceNextAdd(bytes("theirs"));
  ASSERT_FALSE(sec.SetSecret("s", "a", bytes("ours")));
  EXPECT_EQ(keychain.Items().at({"s", "a"}).Data, bytes("ours"));
  EXPECT_EQ(keychain.Calls(), (std::vector<std::string>{"update", "add", "update"}));
}

TEST_F(Secrets, StatusesBecomeMessages) {
  keychain.SetMessage(-25293, "The user name or passphrase you entered is not correct.");
  struct row {
    const char* name;
    std::string op;
    std::int32_t status;
    std::string err;
  };
  // The item must exist so that the failing update below is reached rather than the add path.
  ASSERT_FALSE(sec.SetSecret("s", "a", bytes("x")));
  for (const row& r : std::vector<row>{
           {"update with a message", "update", -25293,
            "keychain: update: The user name or passphrase you entered is not correct. (OSStatus -25293)"},
           {"read without a message", "copy", -34018, "keychain: read: unknown error (OSStatus -34018)"},
           {"delete", "delete", -25293,
            "keychain: delete: The user name or passphrase you entered is not correct. (OSStatus -25293)"},
       }) {
    SCOPED_TRACE(r.name);
    // The next call of the named operation returns the given status. -34018 has no message in the
    // fake, so it falls back to "unknown error".
    keychain.FailNext(r.op, r.status);
    base::Error err;
    if (r.op == "update") err = sec.SetSecret("s", "a", bytes("y"));
    if (r.op == "copy") err = sec.Secret("s", "a").error();
    if (r.op == "delete") err = sec.DeleteSecret("s", "a");
    EXPECT_EQ(err.Text(), r.err);
  }
  // Account "new" does not exist, so the update reports not found and the add is the call that
  // fails.
  keychain.FailNext("add", -61);
  EXPECT_EQ(sec.SetSecret("s", "new", bytes("x")).Text(), "keychain: add: unknown error (OSStatus -61)");
  // The read succeeds but yields no object.
  keychain.NoDataNextRead();
  EXPECT_EQ(sec.Secret("s", "a").error().Text(), "keychain: read: no data");
}

TEST_F(Secrets, WithoutSecurityEveryOperationFailsWithTheLoadError) {
  // All three operations return the load error, which starts with the recoverable message.
  keychain.RemoveSecurity();
  std::vector<base::Error> errs{sec.SetSecret("s", "a", bytes("x")), sec.Secret("s", "a").error(),
                                sec.DeleteSecret("s", "a")};
  for (const auto& err : errs) EXPECT_EQ(err.Text().rfind("cannot load the Security framework: ", 0), 0u) << err.Text();
  auto opened = fake.Loader.Opened();
  // The framework is opened only once, however many operations fail, and no keychain function is
  // ever called.
  EXPECT_EQ(std::ranges::count(opened, std::string(kSecurity)), 1);
  EXPECT_TRUE(keychain.Calls().empty());
}

}  // namespace
}  // namespace velk::darwin
