#include "engine/self_disambiguation.h"

#include <cmath>
#include <limits>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace repository_ostrel::ondevice {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

constexpr uint64_t kE = 16;

std::string Identity(absl::string_view text) { return std::string(text); }

// Adds a candidate of `id` scoring `score` on [begin, end), creating the
// mention with `ngram` and open-world share `open_world` on first use.
void Add(CandidateMap* candidates, int32_t begin, int32_t end, uint64_t id,
         float score, const std::string& ngram = "", float open_world = 0.0f) {
  auto [entry, inserted] = candidates->try_emplace({begin, end});
  Mention& mention = entry->second;
  if (inserted) {
    mention.ngram = ngram;
    mention.open_world_score = open_world;
  }
  mention.candidates.emplace_back(id, score);
}

float ScoreOf(CandidateMap& candidates, int32_t begin, int32_t end,
              size_t index = 0) {
  return candidates[TokenRange(begin, end)].candidates[index].score();
}

float OpenWorld(CandidateMap& candidates, int32_t begin, int32_t end) {
  return candidates[TokenRange(begin, end)].open_world_score;
}

EntityRecordMap Records(std::string name) {
  EntityRecordMap records;
  records[kE].name = std::move(name);
  return records;
}

TEST(NextOverlapGroupTest, GroupsRunsThatBeginBeforeTheLargestEndSoFar) {
  CandidateMap candidates;
  Add(&candidates, 0, 2, kE, 0.1f);
  Add(&candidates, 1, 3, kE, 0.1f);
  Add(&candidates, 2, 4, kE, 0.1f);
  Add(&candidates, 4, 5, kE, 0.1f);  // touches [2, 4): a new group
  Add(&candidates, 6, 9, kE, 0.1f);
  Add(&candidates, 7, 8, kE, 0.1f);
  std::vector<GroupMember> list;
  for (auto& [range, mention] : candidates) {
    list.push_back({&range, &mention, &mention.candidates[0]});
  }

  OverlapGroupCursor cursor;
  cursor.members = &list;
  std::vector<size_t> sizes;
  for (NextOverlapGroup(&cursor); !cursor.group.empty();
       NextOverlapGroup(&cursor)) {
    sizes.push_back(cursor.group.size());
  }
  EXPECT_THAT(sizes, ElementsAre(3, 1, 2));
  EXPECT_EQ(cursor.index, 6);
}

TEST(SelfDisambiguateTest, TitleMatchTakesOverTheBestScore) {
  CandidateMap candidates;
  Add(&candidates, 0, 2, kE, 0.4f, "new york", 0.6f);
  Add(&candidates, 1, 2, kE, 0.6f, "york", 0.4f);
  // The callback normalises the name before it is compared.
  SelfDisambiguate(Records("NEW YORK"),
                   [](absl::string_view text) {
                     std::string lower(text);
                     for (char& c : lower) c = static_cast<char>(std::tolower(c));
                     return lower;
                   },
                   1, &candidates);
  EXPECT_EQ(ScoreOf(candidates, 0, 2), 0.6f);
  EXPECT_EQ(OpenWorld(candidates, 0, 2), 0.6f - (0.6f - 0.4f));
  EXPECT_EQ(ScoreOf(candidates, 1, 2), 0.0f);
  EXPECT_EQ(OpenWorld(candidates, 1, 2), 0.4f + 0.6f);
  EXPECT_EQ(candidates[TokenRange(0, 2)].candidates[0].debug_string(),
            "\nSelf disambiguation scoring:\n Transferring score 0.6000 from "
            "highest scoring mention 'york' in range [1, 2]\nReducing open "
            "world score by (0.6000 - 0.4000) to 0.4000\n"
            "Annotation matched entity title\n"
            "Open world after self-disambiguation: 0.4000\n");
  EXPECT_EQ(candidates[TokenRange(1, 2)].candidates[0].debug_string(),
            "\nSelf disambiguation scoring:\nScore demoted to 0.0\nchosen "
            "annotation in the group is 'new york' in range [0, 2]\n"
            "Open world after self-disambiguation: 1.0000\n");
}

TEST(SelfDisambiguateTest, WithoutTitleTheBestNameScoreIsChosen) {
  CandidateMap candidates;
  Add(&candidates, 0, 2, kE, 0.4f, "new york", 0.6f);
  Add(&candidates, 1, 2, kE, 0.6f, "york", 0.4f);
  SelfDisambiguate(Records("Big Apple"), Identity, 1, &candidates);
  EXPECT_EQ(ScoreOf(candidates, 0, 2), 0.6f);
  EXPECT_EQ(ScoreOf(candidates, 1, 2), 0.0f);
  EXPECT_THAT(candidates[TokenRange(0, 2)].candidates[0].debug_string(),
              ::testing::HasSubstr("Annotation had best name score\n"));
}

TEST(SelfDisambiguateTest, EqualBestScoresTransferNothingButStillPrint) {
  CandidateMap candidates;
  Add(&candidates, 0, 1, kE, 0.5f, "a", 0.5f);
  Add(&candidates, 0, 2, kE, 0.5f, "a b", 0.5f);
  SelfDisambiguate(Records("x"), Identity, 1, &candidates);
  // Name scores 0.5 and 1.0: the later one is chosen, the earlier is best.
  EXPECT_EQ(ScoreOf(candidates, 0, 2), 0.5f);
  EXPECT_EQ(OpenWorld(candidates, 0, 2), 0.5f);
  EXPECT_EQ(ScoreOf(candidates, 0, 1), 0.0f);
  EXPECT_EQ(OpenWorld(candidates, 0, 1), 1.0f);
  EXPECT_THAT(candidates[TokenRange(0, 2)].candidates[0].debug_string(),
              ::testing::StartsWith(
                  "\nSelf disambiguation scoring:\n Transferring score 0.5000 "
                  "from highest scoring mention 'a' in range [0, 1]\n"
                  "Reducing open world score by (0.5000 - 0.5000) to 0.5000\n"));
}

TEST(SelfDisambiguateTest, NegativeShareRenormalizesEveryCandidateOfTheMention) {
  CandidateMap candidates;
  // Chosen by title with 0.3 while the best is 0.6: its mention's share of
  // 0.1 would drop to -0.2, so the mention is divided by 1.2.
  Add(&candidates, 0, 1, kE, 0.3f, "title", 0.1f);
  Add(&candidates, 0, 1, kE + 8, 0.6f);
  Add(&candidates, 0, 2, kE, 0.6f, "title x", 0.4f);
  SelfDisambiguate(Records("title"), Identity, 1, &candidates);
  const float share = 0.1f - (0.6f - 0.3f);
  const float divisor = 1.0f - share;
  EXPECT_EQ(OpenWorld(candidates, 0, 1), 0.0f);
  EXPECT_EQ(ScoreOf(candidates, 0, 1, 0), 0.6f / divisor);
  EXPECT_EQ(ScoreOf(candidates, 0, 1, 1), 0.6f / divisor);
  EXPECT_EQ(ScoreOf(candidates, 0, 2), 0.0f);
  EXPECT_EQ(OpenWorld(candidates, 0, 2), 0.4f + 0.6f);
  EXPECT_THAT(
      candidates[TokenRange(0, 1)].candidates[1].debug_string(),
      ::testing::StartsWith(absl::StrFormat(
          "Re-normalizing due to score transfer for a mention on this range\n"
          "Open world: 0.0\nUnnormalized score sum on range: %.4f\n"
          "Normalized score: %.4f\n",
          divisor, 0.6f / divisor)));
}

TEST(SelfDisambiguateTest, SeparateGroupsAndZeroScoresMoveNothing) {
  CandidateMap candidates;
  Add(&candidates, 0, 1, kE, 0.3f, "a", 0.7f);
  Add(&candidates, 1, 2, kE, 0.6f, "b", 0.4f);
  Add(&candidates, 3, 4, kE, 0.0f, "c", 1.0f);
  Add(&candidates, 3, 5, kE, 0.0f, "c d", 1.0f);
  SelfDisambiguate(Records("z"), Identity, 0, &candidates);
  EXPECT_EQ(ScoreOf(candidates, 0, 1), 0.3f);
  EXPECT_EQ(ScoreOf(candidates, 1, 2), 0.6f);
  EXPECT_EQ(OpenWorld(candidates, 0, 1), 0.7f);
  EXPECT_EQ(OpenWorld(candidates, 3, 4), 1.0f);
  EXPECT_EQ(OpenWorld(candidates, 3, 5), 1.0f);
  EXPECT_FALSE(candidates[TokenRange(0, 1)].candidates[0].has_debug_string());
}

TEST(SelfDisambiguateTest, LaterEntitiesSeeEarlierEntitiesChanges) {
  // Entity 8 is handled first; its transfer drives the [0, 1) share
  // negative, and the renormalisation divides entity 16's candidate there
  // before entity 16's own group is disambiguated.
  CandidateMap candidates;
  Add(&candidates, 0, 1, 8, 0.5f, "a", 0.0f);
  Add(&candidates, 0, 1, 16, 0.5f);
  Add(&candidates, 0, 2, 8, 0.9f, "a b", 0.1f);
  Add(&candidates, 1, 2, 16, 0.2f, "b", 0.8f);
  EntityRecordMap records;
  records[8].name = "a";
  records[16].name = "none";
  SelfDisambiguate(records, Identity, 0, &candidates);
  const float divisor = 1.0f - (0.0f - (0.9f - 0.5f));
  EXPECT_EQ(ScoreOf(candidates, 0, 1, 0), 0.9f / divisor);
  // Entity 16: [0, 1) now scores 0.5 / 1.4, beating 0.2 on [1, 2) but the
  // ranges do not overlap, so both stay.
  EXPECT_EQ(ScoreOf(candidates, 0, 1, 1), 0.5f / divisor);
  EXPECT_EQ(ScoreOf(candidates, 1, 2), 0.2f);
  EXPECT_EQ(ScoreOf(candidates, 0, 2), 0.0f);
}

TEST(SelfDisambiguateTest, GroupWithoutAScoreAboveMinusOneStaysUnchanged) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const std::vector<std::pair<float, float>> cases = {
      {-1.0f, -1.0f}, {-2.0f, -1.5f}, {nan, nan}, {nan, -1.0f}};
  for (const auto& [first, second] : cases) {
    CandidateMap candidates;
    Add(&candidates, 0, 2, kE, first, "x y", 0.5f);
    Add(&candidates, 1, 2, kE, second, "y", 0.5f);
    SelfDisambiguate(Records("x y"), Identity, 1, &candidates);
    const float got_first = ScoreOf(candidates, 0, 2);
    const float got_second = ScoreOf(candidates, 1, 2);
    EXPECT_TRUE(got_first == first || (std::isnan(first) && std::isnan(got_first)));
    EXPECT_TRUE(got_second == second ||
                (std::isnan(second) && std::isnan(got_second)));
    EXPECT_EQ(OpenWorld(candidates, 0, 2), 0.5f);
    EXPECT_EQ(OpenWorld(candidates, 1, 2), 0.5f);
    // Only the closing line of the stage is added.
    EXPECT_EQ(candidates[TokenRange(0, 2)].candidates[0].debug_string(),
              "Open world after self-disambiguation: 0.5000\n");
  }
}

TEST(SelfDisambiguateTest, NormalizesEachEntityNameOnce) {
  CandidateMap candidates;
  Add(&candidates, 0, 1, kE, 0.5f, "a");
  Add(&candidates, 2, 3, kE, 0.5f, "b");
  Add(&candidates, 2, 3, kE + 8, 0.5f);
  EntityRecordMap records = Records("n");
  records[kE + 8].name = "m";
  std::vector<std::string> calls;
  SelfDisambiguate(records,
                   [&](absl::string_view text) {
                     calls.emplace_back(text);
                     return std::string(text);
                   },
                   0, &candidates);
  EXPECT_THAT(calls, ElementsAre("n", "m"));
}

}  // namespace
}  // namespace repository_ostrel::ondevice
