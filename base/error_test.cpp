/*
 * Exercises Error's value semantics: success is empty, and identity is by object, not text.
 * Wrapping keeps the cause searchable, Join skips successes, and Also adds a sentinel. BASE_TRY
 * and BASE_RETURN_IF_ERROR propagate errors, and Misuse aborts.
 */
#include "base/error.h"

#include <gtest/gtest.h>

namespace base {
namespace {

const Error ErrSentinel = Error::New("sentinel");

struct Coded {
  std::string code;
};

TEST(Error, SuccessIsEmpty) {
  Error e;
  EXPECT_FALSE(e);
  EXPECT_EQ(e.Text(), "");
  EXPECT_FALSE(Is(e, ErrSentinel));
  EXPECT_EQ(As<Coded>(e), nullptr);
}

TEST(Error, WrapKeepsCauseReachable) {
  Error inner = Error::WithPayload("no such tab（tab_not_found）", Coded{"tab_not_found"});
  // The inner error's text is formatted into the message, and inner stays the cause, so As finds
  // its Coded payload.
  Error wrapped = Wrapf(inner, "{}：{}", "步骤", inner);
  // The sentinel appears only in the formatted text; outer's cause is `wrapped`, whose chain never
  // reaches ErrSentinel.
  Error outer = Wrapf(wrapped, "b: {}", Wrapf(ErrSentinel, "a: {}", ErrSentinel));
  EXPECT_EQ(wrapped.Text(), "步骤：no such tab（tab_not_found）");
  ASSERT_NE(As<Coded>(wrapped), nullptr);
  EXPECT_EQ(As<Coded>(wrapped)->code, "tab_not_found");
  EXPECT_FALSE(Is(wrapped, ErrSentinel));
  EXPECT_TRUE(Is(Wrapf(ErrSentinel, "x: {}", ErrSentinel), ErrSentinel));
  EXPECT_FALSE(Is(outer, ErrSentinel)) << "only the cause chain counts, not texts";
}

TEST(Error, IdentityNotText) {
  Error same_text = Error::New("sentinel");
  EXPECT_FALSE(Is(same_text, ErrSentinel));
  Error copy = ErrSentinel;
  EXPECT_TRUE(Is(copy, ErrSentinel));
}

TEST(Error, JoinSkipsSuccessAndSearchesEach) {
  EXPECT_FALSE(Error::Join({Error{}, Error{}}));
  // The Error{} entry is dropped, leaving three joined errors. As finds "two"'s payload because
  // "one" carries none.
  Error j = Error::Join({Error::New("one"), Error{}, Error::WithPayload("two", Coded{"c2"}), ErrSentinel});
  EXPECT_EQ(j.Text(), "one\ntwo\nsentinel");
  EXPECT_TRUE(Is(j, ErrSentinel));
  ASSERT_NE(As<Coded>(j), nullptr);
  EXPECT_EQ(As<Coded>(j)->code, "c2");
  EXPECT_EQ(j.Joined().size(), 3u);
}

TEST(Error, AlsoCountsAsSentinel) {
  Error e = Error::New("open x: no such file or directory").Also(ErrSentinel);
  EXPECT_TRUE(Is(e, ErrSentinel));
  EXPECT_TRUE(Is(Wrapf(e, "w: {}", e), ErrSentinel));
  EXPECT_EQ(e.Text(), "open x: no such file or directory");
}

Result<int> Half(int n) {
  if (n % 2) return std::unexpected(Errorf("odd: {}", n));
  return n / 2;
}

Result<int> Quarter(int n) {
  int h = BASE_TRY(Half(n));
  // For 6, Half gives 3 and the second Half fails, so Quarter(6) returns "odd: 3".
  return BASE_TRY(Half(h));
}

Error Check(int n) {
  if (n < 0) return Errorf("negative: {}", n);
  return {};
}

Error CheckQuarter(int n) {
  BASE_RETURN_IF_ERROR(Check(n));
  (void)BASE_TRY(Quarter(n));
  return {};
}

TEST(Error, TryPropagates) {
  EXPECT_EQ(Quarter(8).value(), 2);
  EXPECT_EQ(Quarter(6).error().Text(), "odd: 3");
  EXPECT_FALSE(CheckQuarter(4));
  // Check passes for 2, Half(2) gives 1, and Half(1) fails with "odd: 1".
  EXPECT_EQ(CheckQuarter(2).Text(), "odd: 1");
  EXPECT_EQ(CheckQuarter(-4).Text(), "negative: -4");
}

TEST(ErrorDeathTest, MisuseStopsWithMessage) {
  // EXPECT_DEATH matches the given text against what the dying process wrote to stderr.
  EXPECT_DEATH(Misuse("ui: element used in a later pass; keep a ui.Handle instead"), "keep a ui.Handle instead");
}

}  // namespace
}  // namespace base
