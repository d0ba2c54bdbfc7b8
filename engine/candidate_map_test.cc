#include "engine/candidate_map.h"

#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"

namespace repository_ostrel::ondevice {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

TEST(CandidateTest, DebugTextIsPresentOnceWrittenAndDeferredLinesKeepOrder) {
  Candidate candidate(8, 0.5f);
  EXPECT_FALSE(candidate.has_debug_string());
  EXPECT_EQ(candidate.debug_string(), "");
  EXPECT_THAT(candidate.source_slices(), IsEmpty());

  // Written but empty still counts, as for a message field.
  Candidate empty(8, 0.5f);
  empty.mutable_debug_string();
  EXPECT_TRUE(empty.has_debug_string());

  // A deferred line reads as text, and what is written after it follows it.
  candidate.AppendUnnormalizedScoreLine(1.25f);
  EXPECT_TRUE(candidate.has_debug_string());
  EXPECT_EQ(candidate.debug_string(),
            "Unnormalized cross mention score: 1.2500\n");
  candidate.AppendUnnormalizedScoreLine(0.0625f);
  candidate.mutable_debug_string()->append("after\n");
  candidate.AppendUnnormalizedScoreLine(2.0f);
  EXPECT_EQ(candidate.debug_string(),
            "Unnormalized cross mention score: 1.2500\n"
            "Unnormalized cross mention score: 0.0625\n"
            "after\n"
            "Unnormalized cross mention score: 2.0000\n");
  EXPECT_EQ(candidate.id(), 8u);
  EXPECT_EQ(candidate.score(), 0.5f);
}

TEST(CandidateTest, CopiesAreDeepAndMovesTakeEverything) {
  Candidate original(3, 0.25f);
  original.mutable_debug_string()->append("text\n");
  original.add_source_slice("global");
  original.AppendUnnormalizedScoreLine(1.5f);

  Candidate copy = original;
  copy.mutable_debug_string()->append("copy only\n");
  copy.add_source_slice("second");
  EXPECT_EQ(original.debug_string(),
            "text\nUnnormalized cross mention score: 1.5000\n");
  EXPECT_THAT(original.source_slices(), ElementsAre("global"));
  EXPECT_THAT(copy.source_slices(), ElementsAre("global", "second"));

  Candidate assigned(9, 0.0f);
  assigned = original;
  EXPECT_EQ(assigned.debug_string(), original.debug_string());
  EXPECT_EQ(assigned.id(), 3u);

  Candidate moved = std::move(original);
  EXPECT_EQ(moved.debug_string(),
            "text\nUnnormalized cross mention score: 1.5000\n");
  EXPECT_EQ(moved.score(), 0.25f);
  moved = std::move(copy);
  EXPECT_EQ(moved.debug_string(),
            "text\nUnnormalized cross mention score: 1.5000\ncopy only\n");

  // A plain candidate stays small: a long text holds millions.
  EXPECT_LE(sizeof(Candidate), 24u);
}

}  // namespace
}  // namespace repository_ostrel::ondevice
