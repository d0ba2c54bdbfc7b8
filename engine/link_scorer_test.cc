#include "engine/link_scorer.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/engine_annotate.h"
#include "testing/model_fixture.h"

namespace repository_ostrel::ondevice {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Pair;
using ::testing::SizeIs;
using ::testing::UnorderedElementsAre;
using fixture::AnnotateWithModel;
using fixture::FindAnnotation;
using fixture::MakeMention;

// Packed ids of namespace 0: the mid texts are "/m/01", "/m/02", ...
constexpr PackedMid kA = 1 << 3;
constexpr PackedMid kB = 2 << 3;
constexpr PackedMid kC = 3 << 3;

EntityMetadataRecord Record(PackedMid id, std::string name,
                            absl::flat_hash_map<PackedMid, float> links = {}) {
  EntityMetadataRecord record;
  record.mid_value = PackedMidToMidValue(id);
  record.name = std::move(name);
  record.links = std::move(links);
  return record;
}

LinkScorerInfo Settings(float min_linking_score) {
  LinkScorerInfo info;
  info.set_min_linking_score(min_linking_score);
  info.set_link_weight_base(2.0f);
  return info;
}

float ScoreOf(const CandidateMap& candidates, TokenRange range, size_t index) {
  return candidates.at(range).candidates.at(index).score();
}

TEST(ScoreLinksTest, SkipsWithoutBothSettings) {
  EntityRecordMap records;
  records[kA] = Record(kA, "A", {{kB, 3.0f}});
  records[kB] = Record(kB, "B");
  LinkScorerInfo only_threshold;
  only_threshold.set_min_linking_score(0.1f);
  LinkScorerInfo only_base;
  only_base.set_link_weight_base(2.0f);
  for (const LinkScorerInfo& info : {only_threshold, only_base}) {
    CandidateMap candidates;
    candidates[{0, 1}] = MakeMention({{kA, 0.5f}});
    candidates[{1, 2}] = MakeMention({{kB, 0.5f}});
    ScoreLinks(records, info, 1, &candidates);
    EXPECT_EQ(ScoreOf(candidates, {0, 1}, 0), 0.5f);
    EXPECT_EQ(ScoreOf(candidates, {1, 2}, 0), 0.5f);
    EXPECT_FALSE(candidates[TokenRange(0, 1)].candidates[0].has_debug_string());
  }
}

TEST(ScoreLinksTest, LinkedEntitiesOfOtherMentionsBoostEachOther) {
  EntityRecordMap records;
  records[kA] = Record(kA, "Alpha", {{kB, 3.0f}});
  records[kB] = Record(kB, "Beta");
  CandidateMap candidates;
  candidates[{0, 1}] = MakeMention({{kA, 0.25f}});
  candidates[{1, 2}] = MakeMention({{kB, 0.2f}});
  ScoreLinks(records, Settings(0.2f), 1, &candidates);
  EXPECT_EQ(ScoreOf(candidates, {0, 1}, 0), 0.75f);
  // B has no link of its own: A's link counts in reverse.
  EXPECT_EQ(ScoreOf(candidates, {1, 2}, 0), 0.2f * 3.0f);
  EXPECT_EQ(
      candidates[TokenRange(0, 1)].candidates[0].debug_string(),
      "Boosted by: Beta, mid: /m/02, link: 3.0000\nFinal link boost: 3\n");
  EXPECT_EQ(
      candidates[TokenRange(1, 2)].candidates[0].debug_string(),
      "Boosted by: Alpha, mid: /m/01, link: 3.0000\nFinal link boost: 3\n");

  // B's own link to A takes precedence over the reverse one.
  records[kB] = Record(kB, "Beta", {{kA, 1.5f}});
  candidates[{0, 1}] = MakeMention({{kA, 0.25f}});
  candidates[{1, 2}] = MakeMention({{kB, 0.2f}});
  ScoreLinks(records, Settings(0.2f), 0, &candidates);
  EXPECT_EQ(ScoreOf(candidates, {0, 1}, 0), 0.75f);
  EXPECT_EQ(ScoreOf(candidates, {1, 2}, 0), 0.2f * 1.5f);
  EXPECT_FALSE(candidates[TokenRange(0, 1)].candidates[0].has_debug_string());
}

TEST(ScoreLinksTest, ThresholdDecidesOnlyWhoBoosts) {
  EntityRecordMap records;
  records[kA] = Record(kA, "A", {{kB, 2.0f}, {kC, 4.0f}});
  records[kB] = Record(kB, "B");
  records[kC] = Record(kC, "C");
  CandidateMap candidates;
  // A is below the threshold: boosted by B and C, but boosts neither. A NaN
  // score never enters the context.
  candidates[{0, 1}] = MakeMention({{kA, 0.1f}});
  candidates[{1, 2}] = MakeMention({{kB, 0.5f}});
  candidates[{2, 3}] = MakeMention({{kC, std::nanf("")}});
  ScoreLinks(records, Settings(0.3f), 0, &candidates);
  EXPECT_EQ(ScoreOf(candidates, {0, 1}, 0), 0.1f * 2.0f);
  EXPECT_EQ(ScoreOf(candidates, {1, 2}, 0), 0.5f);
}

TEST(ScoreLinksTest, SumsOfOneOrLessAndOwnMentionsGiveNoBoost) {
  EntityRecordMap records;
  records[kA] = Record(kA, "A", {{kB, 0.6f}, {kC, 0.3f}});
  records[kB] = Record(kB, "B", {{kA, 5.0f}});
  records[kC] = Record(kC, "C");
  CandidateMap candidates;
  candidates[{0, 1}] = MakeMention({{kA, 0.5f}});
  // A and B are candidates of a second mention too; a mention's own
  // entities never boost it, wherever else they score.
  candidates[{1, 2}] = MakeMention({{kB, 0.5f}, {kC, 0.5f}});
  candidates[{1, 3}] = MakeMention({{kA, 0.5f}, {kB, 0.5f}});
  ScoreLinks(records, Settings(0.1f), 1, &candidates);
  // A in [0, 1): 0.6 + 0.3 = 0.9, not above one.
  EXPECT_EQ(ScoreOf(candidates, {0, 1}, 0), 0.5f);
  EXPECT_THAT(candidates[TokenRange(0, 1)].candidates[0].debug_string(),
              testing::EndsWith("Final link boost: 1\n"));
  // B in [1, 2): A gives 5 (its own link).
  EXPECT_EQ(ScoreOf(candidates, {1, 2}, 0), 2.5f);
  // C in [1, 2): A's reverse link 0.3 only.
  EXPECT_EQ(ScoreOf(candidates, {1, 2}, 1), 0.5f);
  // In [1, 3) both A and B are removed from the context; C remains, linked
  // to A by 0.3 only.
  EXPECT_EQ(ScoreOf(candidates, {1, 3}, 0), 0.5f);
  EXPECT_EQ(ScoreOf(candidates, {1, 3}, 1), 0.5f);
}

TEST(ScoreLinksTest, SingleMentionIsNeverBoosted) {
  EntityRecordMap records;
  records[kA] = Record(kA, "A", {{kB, 7.0f}});
  records[kB] = Record(kB, "B", {{kA, 7.0f}});
  CandidateMap candidates;
  candidates[{0, 1}] = MakeMention({{kA, 0.5f}, {kB, 0.5f}});
  ScoreLinks(records, Settings(0.0f), 1, &candidates);
  EXPECT_EQ(ScoreOf(candidates, {0, 1}, 0), 0.5f);
  EXPECT_EQ(ScoreOf(candidates, {0, 1}, 1), 0.5f);
  EXPECT_EQ(candidates[TokenRange(0, 1)].candidates[1].debug_string(),
            "Final link boost: 1\n");
}

// Float addition is not associative: D's links to A, B and C give 0 in
// ascending id order (1e8 + 2 rounds back to 1e8) but 2 in some other
// orders. The sums must come out the same in every run and process.
constexpr PackedMid kD = 4 << 3;

EntityRecordMap RecordsWhoseSumsDependOnOrder() {
  EntityRecordMap records;
  records[kA] = Record(kA, "A");
  records[kB] = Record(kB, "B");
  records[kC] = Record(kC, "C");
  records[kD] = Record(kD, "D", {{kC, -1e8f}, {kA, 1e8f}, {kB, 2.0f}});
  return records;
}

TEST(ScoreLinksTest, BoostAddsTermsByAscendingPackedId) {
  const EntityRecordMap records = RecordsWhoseSumsDependOnOrder();
  CandidateMap candidates;
  candidates[{0, 1}] = MakeMention({{kC, 0.3f}});
  candidates[{1, 2}] = MakeMention({{kA, 0.3f}, {kB, 0.3f}});
  candidates[{2, 3}] = MakeMention({{kD, 0.5f}});
  ScoreLinks(records, Settings(0.1f), 1, &candidates);
  EXPECT_EQ(ScoreOf(candidates, {2, 3}, 0), 0.5f);
  EXPECT_EQ(candidates[TokenRange(2, 3)].candidates[0].debug_string(),
            "Boosted by: A, mid: /m/01, link: 100000000.0000\n"
            "Boosted by: B, mid: /m/02, link: 2.0000\n"
            "Boosted by: C, mid: /m/03, link: -100000000.0000\n"
            "Final link boost: 1\n");
}

TEST(ComputeContextEntityLinksTest, SumsByAscendingPackedId) {
  const EntityRecordMap records = RecordsWhoseSumsDependOnOrder();
  CandidateMap candidates;
  candidates[{0, 1}] = MakeMention({{kA, 1.0f}, {kB, 1.0f}, {kC, 1.0f}});
  candidates[{1, 2}] = MakeMention({{kD, 1.0f}});
  EXPECT_EQ(ComputeContextEntityLinks(records, candidates).at(kD), 0.0f);
}

TEST(ComputeLinkBoostTest, ContextEntityWithoutRecordIsNamedByItsKey) {
  constexpr PackedMid kUnknown = std::numeric_limits<uint64_t>::max();
  EntityRecordMap records;
  records[kA] = Record(kA, "A", {{kUnknown, 1.25f}, {kB, 0.5f}});
  const std::vector<PackedMid> context = {kA, kB, kC, kUnknown};
  Candidate candidate = Candidate(kA, 0.5f);
  // B and C have no record either: B is found through A's link, C not at
  // all; A itself is skipped.
  EXPECT_EQ(ComputeLinkBoost(context, records, 1, &candidate), 1.75f);
  EXPECT_THAT(candidate.debug_string(),
              HasSubstr("Boosted by key: 18446744073709551615, link: "
                        "1.2500\n"));
  EXPECT_THAT(candidate.debug_string(),
              HasSubstr("Boosted by key: 16, link: 0.5000\n"));

  // A candidate without a record gets no boost.
  Candidate orphan = Candidate(kC, 0.5f);
  EXPECT_EQ(ComputeLinkBoost(context, records, 1, &orphan), 1.0f);
  EXPECT_FALSE(orphan.has_debug_string());
}

TEST(ComputeContextEntityLinksTest, EachLinkCountsForBothEnds) {
  EntityRecordMap records;
  records[kA] = Record(kA, "A", {{kB, 2.0f}});
  records[kB] = Record(kB, "B");
  records[kC] = Record(kC, "C", {{kC, 0.5f}, {kA + 1, 9.0f}});
  CandidateMap candidates;
  candidates[{0, 1}] = MakeMention({{kA, 0.25f}, {kC, 0.5f}});
  candidates[{1, 2}] = MakeMention({{kA, 0.25f}, {kB, 0.2f}});
  // A's total is 0.5: A gets 2 * 0.2, B gets 0.5 * 2; C's self-link counts
  // twice, its link to a non-candidate not at all.
  EXPECT_THAT(
      ComputeContextEntityLinks(records, candidates),
      UnorderedElementsAre(Pair(kA, 0.4f), Pair(kB, 1.0f), Pair(kC, 0.5f)));

  // Mutual links add both values to both ends (two terms each, so the
  // map's order cannot change the sums).
  records[kB] = Record(kB, "B", {{kA, 1.0f}});
  EXPECT_THAT(ComputeContextEntityLinks(records, candidates),
              UnorderedElementsAre(Pair(kA, 0.4f + 0.2f), Pair(kB, 1.5f),
                                   Pair(kC, 0.5f)));
}

TEST(BuildEntityLinkMatrixTest, SymmetricWithTheLaterRowWinning) {
  EntityRecordMap records;
  records[kA] = Record(kA, "A", {{kB, 2.0f}, {kA, 0.5f}});
  records[kB] = Record(kB, "B", {{kA, 5.0f}});
  records[kC] = Record(kC, "C", {{kA, 3.0f}});
  const std::vector<PackedMid> ab = {kA, kB};
  EXPECT_THAT(BuildEntityLinkMatrix(ab, records),
              ElementsAre(ElementsAre(0.5f, 5.0f), ElementsAre(5.0f, 0.0f)));
  const std::vector<PackedMid> ba = {kB, kA};
  EXPECT_THAT(BuildEntityLinkMatrix(ba, records),
              ElementsAre(ElementsAre(0.0f, 2.0f), ElementsAre(2.0f, 0.5f)));
  // An id without a record only receives links; a repeated id gets the same
  // links at each position.
  const std::vector<PackedMid> mixed = {kA + 1, kC, kA, kC};
  EXPECT_THAT(BuildEntityLinkMatrix(mixed, records),
              ElementsAre(ElementsAre(0.0f, 0.0f, 0.0f, 0.0f),
                          ElementsAre(0.0f, 0.0f, 3.0f, 0.0f),
                          ElementsAre(0.0f, 3.0f, 0.5f, 3.0f),
                          ElementsAre(0.0f, 0.0f, 3.0f, 0.0f)));
  EXPECT_TRUE(BuildEntityLinkMatrix({}, records).empty());
}

TEST(LinkScorerModelTest, StoredLinksBoostThroughTheModelFiles) {
  // Ford links to the car with weight 2: value 2^2 = 4.
  fixture::ModelBuilder builder;
  LinkScorerInfo& info = *builder.metadata().mutable_link_scorer_info();
  info.set_min_linking_score(0.3f);
  info.set_link_weight_base(2.0f);
  builder.AddEntity(
      fixture::EntitySpec("/m/0fd", "Ford").WithLink("/m/0jgcr", 2));
  builder.AddEntity(fixture::EntitySpec("/m/0jgcr", "Jaguar"));
  builder.AddEntity(fixture::EntitySpec("/m/0jgct", "Jaguar"));

  std::vector<EntityAnnotations> result =
      AnnotateWithModel(builder, {"Ford Jaguar"}, 1);
  ASSERT_THAT(result, SizeIs(1));
  const EntityAnnotation* ford = FindAnnotation(result[0], "/m/0fd");
  const EntityAnnotation* car = FindAnnotation(result[0], "/m/0jgcr");
  const EntityAnnotation* cat = FindAnnotation(result[0], "/m/0jgct");
  ASSERT_TRUE(ford != nullptr && car != nullptr && cat != nullptr);
  // Ford: 1 * 4, renormalised to 1. The car: 0.5 * 4 by the reverse link,
  // the cat 0.5; their range sums to 2.5.
  EXPECT_EQ(ford->score(), 1.0f);
  EXPECT_EQ(car->score(), 0.8f);
  EXPECT_EQ(cat->score(), 0.2f);
  EXPECT_THAT(car->debug_string(),
              HasSubstr("Boosted by: Ford, mid: /m/0fd, link: 4.0000\n"
                        "Final link boost: 4\n"));
  EXPECT_THAT(cat->debug_string(), HasSubstr("Final link boost: 1\n"));

  // Settings without a base: records carry no links and nothing changes.
  info.clear_link_weight_base();
  result = AnnotateWithModel(builder, {"Ford Jaguar"}, 0);
  ASSERT_THAT(result, SizeIs(1));
  EXPECT_EQ(FindAnnotation(result[0], "/m/0jgcr")->score(), 0.5f);
  EXPECT_EQ(FindAnnotation(result[0], "/m/0jgct")->score(), 0.5f);
}

}  // namespace
}  // namespace repository_ostrel::ondevice
