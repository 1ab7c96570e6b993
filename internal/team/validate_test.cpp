/*
 * Table-driven tests of Template::Validate and of how a Problem renders as text. Each row builds a
 * Template from its Members and lists the Problems it expects, in report order. The test then
 * checks that every joined error carries a Problem payload whose text matches. It also checks that
 * the joined text is those texts separated by newlines.
 */
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "internal/team/team.h"

namespace team {
namespace {

// Agent defaults to "claude", which the rows expect to be supported, so a row fails only on what
// it sets itself.
Member m(std::string id, std::string parent, std::string agent = "claude", std::string name = "") {
  return Member{.ID = std::move(id), .Name = std::move(name), .Parent = std::move(parent), .Agent = std::move(agent)};
}

// The 16 here must equal kMaxIDLength: the "valid ID forms" row accepts a 16-letter ID and the "17
// letters" row rejects one.
const std::string kIDRule = "Member ID 只能由小写字母、数字和连字符组成，以字母开头，至多 16 个字符";

TEST(Validate, Table) {
  struct Row {
    const char* label;
    std::vector<Member> members;
    // An empty list means Validate must return no error. Otherwise the order matters: per-Member
    // problems in list order, then the root problem, then the cycle.
    std::vector<Problem> want;
  } rows[] = {
      {"valid tree", {m("lead", ""), m("coder", "lead", "codex"), m("qa", "coder", "pi")}, {}},
      {"valid ID forms", {m("a-", ""), m("a1", "a-"), m("abcdefghijklmnop", "a-")}, {}},
      {"empty list", {}, {{"", "Team 必须恰好有一个根 Member，现在没有"}}},
      {"two roots", {m("a", ""), m("b", "")}, {{"", "Team 必须恰好有一个根 Member，现在有 2 个：a、b"}}},
      {"three roots", {m("a", ""), m("x", "a"), m("b", ""), m("c", "")},
       {{"", "Team 必须恰好有一个根 Member，现在有 3 个：a、b、c"}}},
      {"mutual parents: no root, then the cycle",
       {m("a", "b"), m("b", "a")},
       {{"", "Team 必须恰好有一个根 Member，现在没有"}, {"", "Member a、b 的组织关系成环"}}},
      {"cycle below a root",
       {m("r", ""), m("a", "b"), m("b", "c"), m("c", "b")},
       {{"", "Member b、c 的组织关系成环"}}},
      {"own parent", {m("r", ""), m("x", "x")}, {{"", "Member x 的组织关系成环"}}},
      {"only the first cycle", {m("r", ""), m("a", "a"), m("b", "b")}, {{"", "Member a 的组织关系成环"}}},
      {"empty ID at position 3", {m("lead", ""), m("b", "lead"), m("", "lead")}, {{"#3", "Member ID 为空"}}},
      {"two empty IDs are not duplicates", {m("", ""), m("", "")}, {{"#1", "Member ID 为空"}, {"#2", "Member ID 为空"}}},
      {"upper case ID", {m("Coder", "")}, {{"Coder", kIDRule}}},
      {"malformed ID with a name", {m("Coder", "", "claude", "写代码的人")}, {{"Coder（写代码的人）", kIDRule}}},
      {"17 letters", {m("abcdefghijklmnopq", "")}, {{"abcdefghijklmnopq", kIDRule}}},
      {"digit first", {m("7up", "")}, {{"7up", kIDRule}}},
      {"hyphen first", {m("-a", "")}, {{"-a", kIDRule}}},
      {"underscore", {m("a_b", "")}, {{"a_b", kIDRule}}},
      {"non-ASCII", {m("aü", "")}, {{"aü", kIDRule}}},
      {"malformed duplicates report the format only", {m("A", ""), m("A", "")}, {{"A", kIDRule}, {"A", kIDRule}}},
      {"duplicate ID", {m("a", ""), m("b", "a"), m("b", "a", "pi", "测试")}, {{"b（测试）", "Member ID 重复"}}},
      {"unknown agent, quoted",
       {m("a", "", "cl\"aude\n"), m("b", "a", "Claude"), m("c", "a", "")},
       {{"a", "不支持的 Agent 类型 \"cl\\\"aude\\n\"，可用 claude、codex、pi"},
        {"b", "不支持的 Agent 类型 \"Claude\"，可用 claude、codex、pi"},
        {"c", "不支持的 Agent 类型 \"\"，可用 claude、codex、pi"}}},
      {"agent before parent",
       {m("a", ""), m("b", "nobody", "gpt")},
       {{"b", "不支持的 Agent 类型 \"gpt\"，可用 claude、codex、pi"}, {"b", "父 Member nobody 不存在"}}},
      {"every rule of one Member, in order",
       {m("a", ""), m("a", "zz", "x")},
       {{"a", "Member ID 重复"}, {"a", "不支持的 Agent 类型 \"x\"，可用 claude、codex、pi"}, {"a", "父 Member zz 不存在"}}},
      {"unknown parent hides root and cycle problems",
       {m("a", ""), m("b", ""), m("c", "d"), m("d", "c"), m("e", "nope")},
       {{"e", "父 Member nope 不存在"}}},
      {"parent may name a later Member", {m("x", "lead"), m("lead", "")}, {}},
  };

  for (const Row& row : rows) {
    SCOPED_TRACE(row.label);
    Template t{.Members = row.members};
    base::Error err = t.Validate();
    if (row.want.empty()) {
      EXPECT_FALSE(err) << err.Text();
      continue;
    }
    // ASSERT ends the whole test, so a failure here stops every later row too.
    ASSERT_TRUE(err);

    std::vector<Problem> got;
    std::string want_text;
    // Each joined error must be a Problem, and its own text must equal Problem::Error.
    for (const base::Error& e : err.Joined()) {
      const Problem* p = base::As<Problem>(e);
      ASSERT_NE(p, nullptr) << e.Text();
      EXPECT_EQ(e.Text(), p->Error());
      got.push_back(*p);
    }
    for (const Problem& p : row.want) {
      if (!want_text.empty()) want_text += "\n";
      want_text += p.Error();
    }
    EXPECT_EQ(got, row.want);
    // The joined text is the expected problem texts separated by "\n", e.g. two problems give
    // "A\nB".
    EXPECT_EQ(err.Text(), want_text);
    // As on the joined error itself finds the first problem's payload.
    EXPECT_EQ(*base::As<Problem>(err), row.want.front());
  }
}

TEST(Validate, ProblemText) {
  // A labelled problem is prefixed "Member <label>："; "#3" is the 1-based position used when an ID
  // is empty.
  EXPECT_EQ((Problem{"#3", "Member ID 为空"}.Error()), "Member #3：Member ID 为空");
  // With an empty label only the message remains.
  EXPECT_EQ((Problem{"", "Team 必须恰好有一个根 Member，现在没有"}.Error()), "Team 必须恰好有一个根 Member，现在没有");
}

}  // namespace
}  // namespace team
