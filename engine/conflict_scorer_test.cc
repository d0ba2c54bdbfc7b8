/*
 * Checks conflict scoring from the single rule matchers up to a whole annotation run. Small
 * builders make rules, records and mentions, mostly around one rule: a newspaper conflicts with a
 * city inside its name. The lower tests call the matchers and ComputeCompatibility directly, the
 * ScoreConflicts tests fill a CandidateMap and read back the changed scores, and the last test
 * goes through model files, where renormalisation follows. Many expectations compare
 * floating-point values exactly, so they also pin the order of roundings.
 */
#include "engine/conflict_scorer.h"

#include <cmath>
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
using ::testing::SizeIs;
using fixture::AnnotateWithModel;
using fixture::FindAnnotation;
using fixture::MakeMention;

// These are collection ids; the entity ids 8, 16 and 24 defined further down are a separate number
// space.
constexpr int32_t kNewspapers = 1;
constexpr int32_t kCities = 2;
constexpr int32_t kPeople = 3;

EntityCollections Collections(std::vector<int32_t> ids) {
  EntityCollections collections;
  for (int32_t id : ids) collections.add_collections()->set_id(id);
  return collections;
}

// Writing through the mutable accessor selects the oneof case even for an empty list, so AnyOf({})
// is a set concept that matches nothing.
ConflictRule::Concept AnyOf(std::vector<int32_t> ids) {
  ConflictRule::Concept concept_;
  *concept_.mutable_any_of() = Collections(std::move(ids));
  return concept_;
}

// NoneOf({}) holds for every set, which is how the tests build a rule that matches any pair.
ConflictRule::Concept NoneOf(std::vector<int32_t> ids) {
  ConflictRule::Concept concept_;
  *concept_.mutable_none_of() = Collections(std::move(ids));
  return concept_;
}

// Passing {} leaves that side of the rule absent, so it puts no condition on its entity. A
// default-constructed Concept is different: the side is then present but has no case selected, and
// the whole rule fails.
ConflictRule Rule(absl::optional<ConflictRule::Concept> first,
                  absl::optional<ConflictRule::Concept> second) {
  ConflictRule rule;
  if (first.has_value()) *rule.mutable_first() = *first;
  if (second.has_value()) *rule.mutable_second() = *second;
  return rule;
}

// A newspaper named after a city conflicts with the city inside its name.
ConflictScorerInfo NewspaperCityRule() {
  // The rule has a direction: the newspaper must be the containing entity and the city the
  // contained one.
  ConflictScorerInfo info;
  *info.add_conflict_rules() = Rule(AnyOf({kNewspapers}), AnyOf({kCities}));
  return info;
}

// Reads through at(), which adds no entry, so a mistyped range cannot pass as an empty list.
// Scores come back in candidate order, as ElementsAre needs.
std::vector<float> Scores(const CandidateMap& candidates, TokenRange range) {
  std::vector<float> scores;
  for (const Candidate& c : candidates.at(range).candidates) {
    scores.push_back(c.score());
  }
  return scores;
}

// Entity ids 8, 16, ... with the collections given per entity.
EntityRecordMap Records(
    std::vector<std::pair<PackedMid, std::vector<int32_t>>> collections) {
  EntityRecordMap records;
  // The pairs are taken by non-const reference so that each id list can be moved into its record;
  // a repeated entity id would overwrite the earlier list.
  for (auto& [id, ids] : collections) {
    records[id].mid_value = PackedMidToMidValue(id);
    records[id].collection_ids = std::move(ids);
  }
  return records;
}

constexpr PackedMid kNewspaper = 8;
constexpr PackedMid kCity = 16;
constexpr PackedMid kPerson = 24;

TEST(MatchesRuleTest, ConceptsAndRulesAsSpecified) {
  const CollectionIdSet cities = {kCities};
  const CollectionIdSet people = {kPeople};
  const CollectionIdSet none;
  // A collection without an id matches nothing.
  EntityCollections without_id;
  without_id.add_collections()->set_name("unnamed");
  // The set holds 0 on purpose, so that an absent id read as zero would show up as a false match.
  EXPECT_FALSE(ContainsAnyCollection(without_id, {0}));
  EXPECT_FALSE(ContainsAnyCollection(EntityCollections(), cities));
  // One shared id is enough; the set need not contain every listed collection.
  EXPECT_TRUE(ContainsAnyCollection(Collections({kPeople, kCities}), cities));

  EXPECT_TRUE(MatchesConcept(AnyOf({kCities}), cities));
  EXPECT_FALSE(MatchesConcept(AnyOf({kCities}), people));
  EXPECT_TRUE(MatchesConcept(NoneOf({kCities}), people));
  EXPECT_FALSE(MatchesConcept(NoneOf({kCities}), cities));
  // Nothing is excluded, so even an entity without collections passes.
  EXPECT_TRUE(MatchesConcept(NoneOf({}), none));
  EXPECT_FALSE(MatchesConcept(ConflictRule::Concept(), none));

  // With `second` absent its set is not looked at, so an empty one does no harm.
  EXPECT_TRUE(MatchesRule(Rule(AnyOf({kCities}), {}), cities, none));
  // The first concept holds for cities but the second does not, and a rule needs both.
  EXPECT_FALSE(
      MatchesRule(Rule(AnyOf({kCities}), AnyOf({kPeople})), cities, cities));
  EXPECT_TRUE(MatchesRule(Rule({}, AnyOf({kPeople})), none, people));
  // A rule with no concept at all matches nothing, rather than everything.
  EXPECT_FALSE(MatchesRule(Rule({}, {}), cities, people));
  // A present `first` whose oneof is unset matches nothing.
  EXPECT_FALSE(MatchesRule(Rule(ConflictRule::Concept(), AnyOf({kPeople})),
                           cities, people));
}

TEST(IsConflictTest, NonConflictRulesWinAndNoRuleMeansNoConflict) {
  const CollectionIdSet newspaper = {kNewspapers};
  const CollectionIdSet city = {kCities};
  ConflictScorerInfo info = NewspaperCityRule();
  EXPECT_TRUE(IsConflict(info, newspaper, city));
  // Swapping the sets breaks the match, because rules are not symmetric.
  EXPECT_FALSE(IsConflict(info, city, newspaper));
  *info.add_non_conflict_rules() = Rule({}, AnyOf({kCities}));
  // The exemption names only the contained side, yet it overrides the conflict rule that matches
  // the same pair.
  EXPECT_FALSE(IsConflict(info, newspaper, city));
  EXPECT_FALSE(IsConflict(ConflictScorerInfo(), newspaper, city));

  const EntityCollectionMap entity_collections = {{kNewspaper, newspaper},
                                                  {kCity, city}};
  EXPECT_TRUE(AreConflicting(entity_collections, NewspaperCityRule(),
                             kNewspaper, kCity));
  // An entity never conflicts with itself, and an unknown one has no
  // collections.
  ConflictScorerInfo everything;
  *everything.add_conflict_rules() = Rule({}, NoneOf({}));
  // The rule accepts any pair, so this false can come only from the check for equal entities.
  EXPECT_FALSE(AreConflicting(entity_collections, everything, kCity, kCity));
  // Entity 99 is not in the map and gets the empty set, which NoneOf({}) accepts but the AnyOf in
  // the next check cannot.
  EXPECT_TRUE(AreConflicting(entity_collections, everything, kCity, 99));
  EXPECT_FALSE(
      AreConflicting(entity_collections, NewspaperCityRule(), kNewspaper, 99));
}

TEST(ComputeCompatibilityTest, PenaltiesPerDirection) {
  const EntityCollectionMap entity_collections = {
      {kNewspaper, {kNewspapers}}, {kCity, {kCities}}, {kPerson, {kPeople}}};
  const ConflictScorerInfo info = NewspaperCityRule();
  // The person matches no rule, so its 0.25 stays out of the sum and S is 0.5.
  const Mention city = MakeMention({{kCity, 0.5f}, {kPerson, 0.25f}});
  // Scores are added up within a mention before the penalty is taken: 0.25 + 0.25 gives S = 0.5
  // and min(0.25, 0.025) = 0.025, the same as for `city`. The factors of the two mentions are then
  // multiplied.
  const Mention two_cities = MakeMention({{kCity, 0.25f}, {kCity, 0.25f}});
  // Inner: f = min(S^2, 0.05 S); only the city conflicts.
  EXPECT_EQ(ComputeCompatibility(entity_collections, info, kNewspaper,
                                 {&city, &two_cities}, kInnerMentions),
            (1.0 - 0.025) * (1.0 - 0.025));
  // Below S = 0.05 the square is the smaller term: 0.0001 against 0.0005. The expectation widens
  // 0.01f to double as the code does, since the double 0.01 is a slightly different number.
  const Mention small = MakeMention({{kCity, 0.01f}});
  EXPECT_EQ(ComputeCompatibility(entity_collections, info, kNewspaper, {&small},
                                 kInnerMentions),
            1.0 - static_cast<double>(0.01f) * static_cast<double>(0.01f));
  // Outer: f = min(S^0.3, 1.5 S).
  const Mention newspaper = MakeMention({{kNewspaper, 0.8f}});
  // At 0.8 the power, about 0.935, is below 1.5 * 0.8 = 1.2, so it decides.
  EXPECT_EQ(ComputeCompatibility(entity_collections, info, kCity, {&newspaper},
                                 kOuterMentions),
            1.0 - std::pow(static_cast<double>(0.8f), 0.3));
  // For a faint score the line decides instead: 0.09375 against a power of about 0.435.
  const Mention faint = MakeMention({{kNewspaper, 0.0625f}});
  EXPECT_EQ(ComputeCompatibility(entity_collections, info, kCity, {&faint},
                                 kOuterMentions),
            1.0 - 1.5 * 0.0625);
  // The roles follow the direction: as the outer entity the city has no
  // conflict with an inner newspaper.
  EXPECT_EQ(ComputeCompatibility(entity_collections, info, kCity, {&newspaper},
                                 kInnerMentions),
            1.0);
  // An empty list of related mentions leaves the neutral product.
  EXPECT_EQ(
      ComputeCompatibility(entity_collections, info, kCity, {}, kOuterMentions),
      1.0);
}

TEST(ComputeCompatibilityTest, FactorsClampAtZeroSoTwoPenaltiesNeverCancel) {
  const EntityCollectionMap entity_collections = {{kNewspaper, {kNewspapers}},
                                                  {kCity, {kCities}}};
  // Unnormalised scores summing to 1.2 make 1 - 1.2^0.3 negative; the
  // product of two such factors must not turn into a positive share.
  const Mention heavy = MakeMention({{kNewspaper, 0.6f}, {kNewspaper, 0.6f}});
  // Each factor would be about -0.056, and two of them would multiply to about +0.003 if only the
  // final product were clamped.
  EXPECT_EQ(ComputeCompatibility(entity_collections, NewspaperCityRule(), kCity,
                                 {&heavy, &heavy}, kOuterMentions),
            0.0);
  EXPECT_EQ(ComputeCompatibility(entity_collections, NewspaperCityRule(), kCity,
                                 {&heavy}, kOuterMentions),
            0.0);
}

TEST(ScoreConflictsTest, NewspaperAroundCityLosesLittleCityLosesMuch) {
  const EntityRecordMap records =
      Records({{kNewspaper, {kNewspapers}}, {kCity, {kCities}}});
  CandidateMap candidates;
  // Both ranges begin at token 0, so this covers nesting where the mentions share a begin and
  // differ only in their end.
  candidates[{0, 3}] = MakeMention({{kNewspaper, 0.6f}});
  candidates[{0, 2}] = MakeMention({{kCity, 0.8f}});
  ScoreConflicts(records, NewspaperCityRule(), 1, &candidates);
  // 0.6 * (1 - min(0.64, 0.04)) = 0.576; 0.8 * (1 - 0.6^0.3) = 0.1137.
  EXPECT_THAT(Scores(candidates, {0, 3}), ElementsAre(0x1.26e97ap-1f));
  // Hexadecimal literals spell out the float exactly and ElementsAre compares for equality, so a
  // changed narrowing step can fail here even when the printed decimals agree.
  EXPECT_THAT(Scores(candidates, {0, 2}), ElementsAre(0x1.d193b0p-4f));
  // The logged number is the factor, 1 - 0.04, and not the resulting score of 0.576.
  EXPECT_EQ(candidates[TokenRange(0, 3)].candidates[0].debug_string(),
            "Compatibility score: 0.9600\n");
  EXPECT_EQ(candidates[TokenRange(0, 2)].candidates[0].debug_string(),
            "Compatibility score: 0.1421\n");
  // The open-world shares are left to the renormalisation.
  EXPECT_EQ(candidates[TokenRange(0, 3)].open_world_score, 0.0f);
}

TEST(ScoreConflictsTest, CompatibilitiesUseTheScoresOnEntry) {
  // [1, 2) lies inside [0, 3): the newspaper's penalty comes from the city's
  // entry score 0.8, not from its lowered one.
  const EntityRecordMap records =
      Records({{kNewspaper, {kNewspapers}}, {kCity, {kCities}}});
  CandidateMap candidates;
  candidates[{0, 3}] = MakeMention({{kNewspaper, 0.6f}});
  candidates[{1, 2}] = MakeMention({{kCity, 0.8f}});
  ScoreConflicts(records, NewspaperCityRule(), 0, &candidates);
  EXPECT_THAT(Scores(candidates, {0, 3}), ElementsAre(0x1.26e97ap-1f));
  // If scores were changed during the first walk, the newspaper, which comes first, would already
  // be at 0.576 when the city is scored. The city would then end near 0.122 instead of 0.1137.
  EXPECT_THAT(Scores(candidates, {1, 2}), ElementsAre(0x1.d193b0p-4f));
  // At debug level 0 the field must stay unset, not merely empty.
  EXPECT_FALSE(candidates[TokenRange(0, 3)].candidates[0].has_debug_string());
}

TEST(ScoreConflictsTest, UnrelatedOrAllowedPairsKeepTheirScores) {
  const EntityRecordMap records = Records(
      {{kNewspaper, {kNewspapers}}, {kCity, {kCities}}, {kPerson, {kPeople}}});
  // The same pair of concepts stands in both lists, so only the precedence between the lists
  // decides the outcome.
  ConflictScorerInfo allowed = NewspaperCityRule();
  *allowed.add_non_conflict_rules() =
      Rule(AnyOf({kNewspapers}), AnyOf({kCities}));
  // Each row must leave all of its scores unchanged, and `name` tells which row failed.
  struct Case {
    const char* name;
    ConflictScorerInfo info;
    std::vector<std::pair<TokenRange, Mention>> mentions;
  };
  const Case cases[] = {
      {"overlapping only",
       NewspaperCityRule(),
       {{{0, 2}, MakeMention({{kNewspaper, 0.6f}})},
        {{1, 3}, MakeMention({{kCity, 0.8f}})}}},
      {"touching",
       NewspaperCityRule(),
       {{{0, 2}, MakeMention({{kNewspaper, 0.6f}})},
        {{2, 3}, MakeMention({{kCity, 0.8f}})}}},
      {"non-conflict rule wins",
       allowed,
       {{{0, 3}, MakeMention({{kNewspaper, 0.6f}})},
        {{0, 2}, MakeMention({{kCity, 0.8f}})}}},
      {"same entity inside itself",
       NewspaperCityRule(),
       {{{0, 3}, MakeMention({{kCity, 0.6f}})},
        {{1, 2}, MakeMention({{kCity, 0.8f}})}}},
      {"no rules",
       ConflictScorerInfo(),
       {{{0, 3}, MakeMention({{kNewspaper, 0.6f}})},
        {{1, 2}, MakeMention({{kCity, 0.8f}})}}},
  };
  for (const Case& c : cases) {
    // The map is built from copies, so c.mentions still holds the entry scores to compare with
    // after the call.
    CandidateMap candidates(c.mentions.begin(), c.mentions.end());
    ScoreConflicts(records, c.info, 1, &candidates);
    for (const auto& [range, mention] : c.mentions) {
      EXPECT_EQ(Scores(candidates, range),
                std::vector<float>{mention.candidates[0].score()})
          << c.name;
      // Candidates without any nested partner also get a debug line, because the factor is applied
      // to every candidate, including a factor of one.
      EXPECT_EQ(candidates[range].candidates[0].debug_string(),
                "Compatibility score: 1.0000\n")
          << c.name;
    }
  }
}

TEST(ScoreConflictsTest, CatchAllRuleMakesEveryNestedPairConflict) {
  // Two of the entities have no collections at all, and the rule below still matches them.
  const EntityRecordMap records =
      Records({{kNewspaper, {}}, {kCity, {}}, {kPerson, {kPeople}}});
  ConflictScorerInfo info;
  *info.add_conflict_rules() = Rule({}, NoneOf({}));
  CandidateMap candidates;
  // Three nested mentions; [0, 4) holds both others.
  candidates[{0, 4}] = MakeMention({{kNewspaper, 0.5f}});
  // Seen from the newspaper, both candidates conflict and add up to 0.75. Inside this mention they
  // do not affect each other, since only other mentions are compared.
  candidates[{1, 3}] = MakeMention({{kCity, 0.5f}, {kPerson, 0.25f}});
  candidates[{2, 3}] = MakeMention({{kPerson, 0.5f}});
  // Far away: no relation.
  candidates[{6, 7}] = MakeMention({{kCity, 0.5f}});
  ScoreConflicts(records, info, 0, &candidates);
  // The newspaper: inner sums 0.75 and 0.5.
  EXPECT_THAT(
      Scores(candidates, {0, 4}),
      ElementsAre(static_cast<float>(
          static_cast<double>(0.5f) *
          static_cast<float>((1.0 - 0.05 * 0.75) * (1.0 - 0.05 * 0.5)))));
  // The person of [2, 3) conflicts with the city of [1, 3) (0.5) but not
  // with itself there, and with the newspaper (0.5); min(0.5^0.3, 0.75) is
  // 0.75 for each.
  const double outer = 0.25 * 0.25;
  // Both outer factors are 1 - 0.75 = 0.25, so the score drops from 0.5 to 0.03125.
  EXPECT_THAT(Scores(candidates, {2, 3}),
              ElementsAre(0.5f * static_cast<float>(outer)));
  // A mention without relations gets a factor of exactly one, so its score comes back unchanged.
  EXPECT_THAT(Scores(candidates, {6, 7}), ElementsAre(0.5f));
}

TEST(ScoreConflictsTest, OverfullOuterMentionsRemoveTheInnerScore) {
  const EntityRecordMap records =
      Records({{kNewspaper, {kNewspapers}}, {kCity, {kCities}}});
  CandidateMap candidates;
  candidates[{0, 3}] = MakeMention({{kNewspaper, 0.6f}, {kNewspaper, 0.6f}});
  // This mention nests in [0, 3) as well, but both hold the same entity, so neither penalises the
  // other and each still sums to 1.2 when the city is scored.
  candidates[{0, 2}] = MakeMention({{kNewspaper, 0.6f}, {kNewspaper, 0.6f}});
  candidates[{1, 2}] = MakeMention({{kCity, 0.5f}});
  ScoreConflicts(records, NewspaperCityRule(), 0, &candidates);
  // Without the clamp on each factor, the two negative ones would leave the city about 0.0016
  // instead of nothing.
  EXPECT_THAT(Scores(candidates, {1, 2}), ElementsAre(0.0f));
}

TEST(ConflictScorerModelTest, NestedMentionsConflictThroughTheModelFiles) {
  fixture::ModelBuilder builder;
  *builder.metadata().mutable_conflict_scorer_info() = NewspaperCityRule();
  builder.AddCollection(kNewspapers, "Newspaper");
  builder.AddCollection(kCities, "City");
  // The priors leave an open-world share of 0.4 for this mention and 0.2 for the city's, and these
  // shares enter the renormalised scores below.
  builder.AddEntity(fixture::EntitySpec("/m/07nyt", "New York Times")
                        .WithPrior(0.6f)
                        .WithCollections({kNewspapers}));
  builder.AddEntity(fixture::EntitySpec("/m/02nyc", "New York")
                        .WithPrior(0.8f)
                        .WithCollections({kCities}));

  std::vector<EntityAnnotations> result =
      AnnotateWithModel(builder, {"The New York Times"}, 1);
  ASSERT_THAT(result, SizeIs(1));
  const EntityAnnotation* paper = FindAnnotation(result[0], "/m/07nyt");
  const EntityAnnotation* city = FindAnnotation(result[0], "/m/02nyc");
  // Fatal on purpose, because the checks that follow dereference both pointers.
  ASSERT_TRUE(paper != nullptr && city != nullptr);
  // 0.576 against the open world 0.4, and 0.1137 against 0.2, renormalised.
  EXPECT_EQ(paper->score(), 0x1.2e29f8p-1f);
  // The paper ends at 0.576 / 0.976, about 0.5902, and the city at 0.1137 / 0.3137, about 0.3624.
  EXPECT_EQ(city->score(), 0x1.7313a2p-2f);
  // The expected text runs on into the normalising step, which pins that conflicts are scored
  // directly before it.
  EXPECT_THAT(paper->debug_string(), HasSubstr("Compatibility score: 0.9600\n"
                                               "\nNormalizing scores\n"));
  EXPECT_THAT(city->debug_string(), HasSubstr("Compatibility score: 0.1421\n"));

  // An empty settings message still runs the stage: every candidate gets a
  // compatibility of 1.
  builder.metadata().mutable_conflict_scorer_info()->Clear();
  // The earlier pointers were looked up in the old result, so the annotations are looked up again
  // after this assignment.
  result = AnnotateWithModel(builder, {"The New York Times"}, 1);
  ASSERT_THAT(result, SizeIs(1));
  // With a factor of one, 0.6 against an open world of 0.4 already sums to one, so renormalising
  // changes nothing.
  EXPECT_EQ(FindAnnotation(result[0], "/m/07nyt")->score(), 0.6f);
  EXPECT_THAT(FindAnnotation(result[0], "/m/02nyc")->debug_string(),
              HasSubstr("Compatibility score: 1.0000\n"));
}

}  // namespace
}  // namespace repository_ostrel::ondevice
