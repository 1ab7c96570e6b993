// Proposals as the tavro-team tool files them: the changes between two member
// lists, and the record written to the store.
#include "internal/tavro/tavrotest/propose.h"

#include <cstdlib>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include <gtest/gtest.h>

#include "base/file.h"
#include "internal/session/approve.h"

namespace tavro::tavrotest {
namespace {

// The fixed before list of both tests: kLead is the root and kDev reports to it.
const team::Member kLead{.ID = "lead", .Name = "协调", .Instructions = "拆分", .Agent = "claude"};
const team::Member kDev{.ID = "dev", .Name = "开发", .Parent = "lead", .Instructions = "写代码", .Agent = "codex"};

TEST(Propose, Changes) {
  team::Member dev2 = kDev;
  dev2.Instructions = "写代码和测试";
  dev2.Skills = {"go", "review"};
  const team::Member qa{.ID = "qa", .Name = "质检", .Parent = "dev", .Instructions = "测试", .Agent = "pi",
                        .Args = {"--fast"}, .Skills = {"e2e"}};
  // Every field of qa is set, so all six keys appear, and each one-item list is joined to that
  // item alone.
  const team::Change qa_added{.Kind = "added",
                              .Member = "qa",
                              .Name = "质检",
                              .Fields = {{"name", "", "质检"},
                                         {"parent", "", "dev"},
                                         {"instructions", "", "测试"},
                                         {"agent", "", "pi"},
                                         {"args", "", "--fast"},
                                         {"skills", "", "e2e"}}};
  // With no name and no instructions, only parent and agent appear and the Change's Name stays
  // empty.
  const team::Member bare{.ID = "bare", .Parent = "lead", .Agent = "claude"};
  struct Row {
    std::string name;
    std::vector<team::Member> after;
    std::vector<team::Change> want;
  };
  // Each row compares {kLead, kDev} with its after list. The last row drops kDev and lists qa
  // first, so the added qa comes before dev's removal.
  const Row rows[] = {
      {"nothing changed", {kLead, kDev}, {}},
      {"an added Member carries every field it sets",
       {kLead, kDev, qa},
       {qa_added}},
      {"an added Member without a name", {kLead, kDev, bare},
       {{.Kind = "added", .Member = "bare", .Name = "", .Fields = {{"parent", "", "lead"}, {"agent", "", "claude"}}}}},
      {"an adjusted Member carries the fields that differ",
       {kLead, dev2},
       {{.Kind = "adjusted",
         .Member = "dev",
         .Name = "开发",
         .Fields = {{"instructions", "写代码", "写代码和测试"}, {"skills", "", "go, review"}}}}},
      {"a removed Member carries none, after the others", {qa, kLead},
       {qa_added,
        {.Kind = "removed", .Member = "dev", .Name = "开发", .Fields = {}}}},
  };
  for (const Row& r : rows) {
    SCOPED_TRACE(r.name);
    EXPECT_EQ(Changes({kLead, kDev}, r.after), r.want);
  }
}

// Filing twice with the same cfg checks the numbering: the second call finds P1 in the store and
// takes P2.
TEST(Propose, FilesAPendingRecordUnderTheNextID) {
  std::string dir = ::testing::TempDir() + "propose_XXXXXX";
  // mkdtemp fills in the XXXXXX of dir in place.
  ASSERT_NE(::mkdtemp(dir.data()), nullptr);
  base::Result<session::Project> p = session::Open(dir);
  ASSERT_TRUE(p);
  // The team directory must exist before the store can lock and write in it.
  ASSERT_FALSE(base::MkdirAll(p->teamDir()));
  team::Config cfg;
  cfg.Project = "demo";
  cfg.Members = {kLead, kDev};
  // A fixed time keeps the returned record comparable with the one read back.
  const base::Time at = base::Time::FromUnix(1'800'000'000, 0);
  const team::Member qa{.ID = "qa", .Parent = "lead", .Agent = "pi"};
  for (const std::string_view want : {"P1", "P2"}) {
    base::Result<proposal::Record> rec =
        Propose(*p, cfg, {.From = "lead", .Reason = "缺人", .Members = {kLead, kDev, qa}, .Submitted = at});
    ASSERT_TRUE(rec) << rec.error().Text();
    EXPECT_EQ(rec->ID, want);
    base::Result<proposal::Record> read = proposal::Store(p->teamDir()).Get(std::string(want));
    ASSERT_TRUE(read) << read.error().Text();
    EXPECT_EQ(*read, *rec);
    EXPECT_EQ(read->Status, proposal::kPending);
    EXPECT_EQ(read->Base, session::baseDigest(cfg)) << "approvable against the configuration";
    // The stored Changes match a fresh comparison of the unchanged cfg with the stored Members.
    EXPECT_EQ(read->Changes, Changes(cfg.Members, read->Members));
  }
  std::filesystem::remove_all(dir);
}

}  // namespace
}  // namespace tavro::tavrotest
