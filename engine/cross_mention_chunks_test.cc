#include "engine/cross_mention_chunks.h"

#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "schema/enums.pb.h"

namespace repository_ostrel::ondevice {
namespace {

using ::testing::ElementsAre;
using ::testing::SizeIs;

// A request of one text with `num_tokens` tokens "t0", "t1", ...
TokenizedDocument MakeDocument(int num_tokens, absl::string_view text = "") {
  TokenizedDocument document;
  for (int t = 0; t < num_tokens; ++t) {
    NormalizedToken token;
    token.text = absl::StrCat("t", t);
    document.tokens.push_back(token);
  }
  document.texts.push_back(text);
  return document;
}

// Adds a mention over [begin, end) with one candidate per id.
void AddMention(CandidateMap* map, int32_t begin, int32_t end,
                std::vector<PackedMid> ids) {
  Mention& mention = (*map)[{begin, end}];
  for (PackedMid id : ids) {
    mention.candidates.emplace_back(id, 0.5f);
  }
}

// Records with a one-byte embedding for every id in `ids`.
EntityRecordMap RecordsWithEmbeddings(std::vector<PackedMid> ids) {
  EntityRecordMap records;
  for (PackedMid id : ids) {
    records[id].entity_embedding = std::string(1, static_cast<char>(id));
  }
  return records;
}

std::vector<std::pair<int32_t, int32_t>> RelativeRanges(
    const CrossMentionChunk& chunk) {
  std::vector<std::pair<int32_t, int32_t>> ranges;
  for (const ChunkCandidate& candidate : chunk.candidates) {
    ranges.emplace_back(candidate.token_begin, candidate.token_end);
  }
  return ranges;
}

std::vector<PackedMid> Ids(const CrossMentionChunk& chunk) {
  std::vector<PackedMid> ids;
  for (const ChunkCandidate& candidate : chunk.candidates) {
    ids.push_back(candidate.candidate->id());
  }
  return ids;
}

TEST(BuildCrossMentionChunksTest, EmptyMapGivesNoChunks) {
  CandidateMap map;
  const TokenizedDocument document = MakeDocument(5);
  const EntityRecordMap records = EntityRecordMap();
  auto chunks = BuildCrossMentionChunks(document, records, 64, 20, &map);
  ASSERT_TRUE(chunks.ok()) << chunks.status();
  EXPECT_TRUE(chunks->empty());
}

// The window of 64 tokens is centred on the candidates and clipped to the
// 100 tokens of the request.
TEST(BuildCrossMentionChunksTest, WindowIsCentredAndClipped) {
  struct Case {
    int32_t begin, end;
    int32_t window_start;
    int32_t relative_begin, relative_end;
  };
  const Case cases[] = {
      {10, 14, 0, 10, 14}, {50, 54, 20, 30, 34}, {95, 99, 36, 59, 63}};
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrCat("[", c.begin, ", ", c.end, ")"));
    CandidateMap map;
    AddMention(&map, c.begin, c.end, {7});
    const TokenizedDocument document = MakeDocument(100);
    const EntityRecordMap records = RecordsWithEmbeddings({7});
    auto chunks = BuildCrossMentionChunks(document, records, 64, 20, &map);
    ASSERT_TRUE(chunks.ok()) << chunks.status();
    ASSERT_THAT(*chunks, SizeIs(1));
    const CrossMentionChunk& chunk = (*chunks)[0];
    ASSERT_THAT(chunk.tokens, SizeIs(64));
    EXPECT_EQ(chunk.tokens.front(), absl::StrCat("t", c.window_start));
    EXPECT_EQ(chunk.tokens.back(), absl::StrCat("t", c.window_start + 63));
    EXPECT_THAT(RelativeRanges(chunk),
                ElementsAre(std::make_pair(c.relative_begin, c.relative_end)));
    EXPECT_EQ(chunk.candidates[0].candidate,
              &map.begin()->second.candidates[0]);
    EXPECT_EQ(chunk.candidates[0].entity_embedding, std::string(1, '\x07'));
  }
}

TEST(BuildCrossMentionChunksTest, ShortRequestGivesAllItsTokens) {
  CandidateMap map;
  AddMention(&map, 3, 5, {7});
  const TokenizedDocument document = MakeDocument(10);
  const EntityRecordMap records = RecordsWithEmbeddings({7});
  auto chunks = BuildCrossMentionChunks(document, records, 64, 20, &map);
  ASSERT_TRUE(chunks.ok()) << chunks.status();
  ASSERT_THAT(*chunks, SizeIs(1));
  EXPECT_THAT((*chunks)[0].tokens, SizeIs(10));
  EXPECT_EQ((*chunks)[0].tokens.front(), "t0");
  EXPECT_THAT(RelativeRanges((*chunks)[0]), ElementsAre(std::make_pair(3, 5)));
}

// A full chunk, or a candidate ending too far from the chunk's start, opens
// a new chunk that starts at that candidate.
TEST(BuildCrossMentionChunksTest, CandidateAndTokenLimitsOpenNewChunks) {
  {
    // Five candidates close together, three per chunk. The fifth ends 9
    // tokens after the first begins (over the limit of 8) but within 8 of the
    // fourth: it joins the second chunk only because that chunk starts at
    // the fourth candidate.
    CandidateMap map;
    AddMention(&map, 0, 1, {1});
    AddMention(&map, 1, 2, {2});
    AddMention(&map, 2, 3, {3});
    AddMention(&map, 3, 4, {4});
    AddMention(&map, 8, 9, {5});
    const TokenizedDocument document = MakeDocument(20);
    const EntityRecordMap records = RecordsWithEmbeddings({1, 2, 3, 4, 5});
    auto chunks = BuildCrossMentionChunks(document, records, 8, 3, &map);
    ASSERT_TRUE(chunks.ok()) << chunks.status();
    ASSERT_THAT(*chunks, SizeIs(2));
    EXPECT_THAT(Ids((*chunks)[0]), ElementsAre(1, 2, 3));
    EXPECT_THAT(Ids((*chunks)[1]), ElementsAre(4, 5));
    // Second chunk: candidates over [3, 9), span 6, window end
    // 9 + (8 - 6) / 2 = 10, window start 2.
    EXPECT_EQ((*chunks)[1].tokens.front(), "t2");
    EXPECT_THAT(RelativeRanges((*chunks)[1]),
                ElementsAre(std::make_pair(1, 2), std::make_pair(6, 7)));
  }
  {
    // Two candidates of one mention stay together; a candidate ending 9
    // tokens after the chunk start opens a new chunk.
    CandidateMap map;
    AddMention(&map, 0, 2, {1, 2});
    AddMention(&map, 7, 8, {3});
    AddMention(&map, 8, 9, {4});
    const TokenizedDocument document = MakeDocument(20);
    const EntityRecordMap records = RecordsWithEmbeddings({1, 2, 3, 4});
    auto chunks = BuildCrossMentionChunks(document, records, 8, 20, &map);
    ASSERT_TRUE(chunks.ok()) << chunks.status();
    ASSERT_THAT(*chunks, SizeIs(2));
    EXPECT_THAT(Ids((*chunks)[0]), ElementsAre(1, 2, 3));
    EXPECT_THAT(Ids((*chunks)[1]), ElementsAre(4));
  }
}

TEST(BuildCrossMentionChunksTest, CandidateLongerThanTheLimitFails) {
  CandidateMap map;
  AddMention(&map, 0, 1, {1});
  AddMention(&map, 2, 12, {2});
  const TokenizedDocument document = MakeDocument(20);
  const EntityRecordMap records = RecordsWithEmbeddings({1, 2});
  auto chunks = BuildCrossMentionChunks(document, records, 8, 20, &map);
  ASSERT_FALSE(chunks.ok());
  EXPECT_EQ(chunks.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(chunks.status().message(),
            "Chunk for has 10 tokens, but at most 8 are supported.");
}

// Candidates without an entity embedding, and mentions the metadata lookup
// emptied, take no part wherever they stand. The first candidate in map
// order anchors the first chunk even when it takes no part; a first chunk
// still empty when a candidate does not fit it becomes that candidate's.
TEST(BuildCrossMentionChunksTest,
     PassesOverEmptyMentionsAndUnembeddedCandidates) {
  {
    CandidateMap map;
    AddMention(&map, 0, 1, {});
    AddMention(&map, 1, 2, {9});  // no embedding
    AddMention(&map, 30, 31, {});
    AddMention(&map, 40, 41, {1});
    AddMention(&map, 42, 43, {2, 9});
    const TokenizedDocument document = MakeDocument(50);
    const EntityRecordMap records = RecordsWithEmbeddings({1, 2});
    auto chunks = BuildCrossMentionChunks(document, records, 8, 20, &map);
    ASSERT_TRUE(chunks.ok()) << chunks.status();
    ASSERT_THAT(*chunks, SizeIs(1));
    EXPECT_THAT(Ids((*chunks)[0]), ElementsAre(1, 2));
    // Candidates over [40, 43): window end 43 + (8 - 3) / 2 = 45.
    EXPECT_EQ((*chunks)[0].tokens.front(), "t37");
  }
  {
    // The first mention's only candidate has no embedding; the next one,
    // far beyond the token limit, still opens the first chunk.
    CandidateMap map;
    AddMention(&map, 0, 1, {9});
    AddMention(&map, 20, 21, {1});
    const TokenizedDocument document = MakeDocument(30);
    const EntityRecordMap records = RecordsWithEmbeddings({1});
    auto chunks = BuildCrossMentionChunks(document, records, 8, 20, &map);
    ASSERT_TRUE(chunks.ok()) << chunks.status();
    ASSERT_THAT(*chunks, SizeIs(1));
    EXPECT_THAT(Ids((*chunks)[0]), ElementsAre(1));
    EXPECT_THAT(RelativeRanges((*chunks)[0]),
                ElementsAre(std::make_pair(4, 5)));
  }
  {
    // The unembedded first candidate at token 0 still anchors the first
    // chunk: [9, 10) ends 10 tokens after it, over the limit of 8, and opens
    // a second chunk although it is within 8 of [5, 6).
    CandidateMap map;
    AddMention(&map, 0, 1, {9});
    AddMention(&map, 5, 6, {1});
    AddMention(&map, 9, 10, {2});
    const TokenizedDocument document = MakeDocument(30);
    const EntityRecordMap records = RecordsWithEmbeddings({1, 2});
    auto chunks = BuildCrossMentionChunks(document, records, 8, 20, &map);
    ASSERT_TRUE(chunks.ok()) << chunks.status();
    ASSERT_THAT(*chunks, SizeIs(2));
    EXPECT_THAT(Ids((*chunks)[0]), ElementsAre(1));
    EXPECT_THAT(Ids((*chunks)[1]), ElementsAre(2));
  }
  {
    // Nothing takes part: no chunks, and no failure.
    CandidateMap map;
    AddMention(&map, 0, 1, {});
    AddMention(&map, 1, 2, {9});
    const TokenizedDocument document = MakeDocument(5);
    const EntityRecordMap records = RecordsWithEmbeddings({});
    auto chunks = BuildCrossMentionChunks(document, records, 8, 20, &map);
    ASSERT_TRUE(chunks.ok()) << chunks.status();
    EXPECT_TRUE(chunks->empty());
  }
}

// Capitalization from the mention's own text and byte range, context links
// over the whole request, the link matrix per chunk.
TEST(BuildCrossMentionChunksTest, FillsFeaturesOfEachCandidate) {
  TokenizedDocument document = MakeDocument(4, "first text");
  document.texts.push_back("see New York");
  CandidateMap map;
  auto add = [&map](int32_t begin, int32_t end, int32_t fragment,
                    int32_t byte_begin, int32_t byte_end, PackedMid id,
                    float score) {
    Mention& mention = map[{begin, end}];
    mention.fragment_index = fragment;
    mention.byte_begin = byte_begin;
    mention.byte_end = byte_end;
    mention.candidates.emplace_back(id, score);
  };
  add(0, 1, 0, 0, 5, 1, 0.5f);
  add(2, 4, 1, 4, 12, 2, 0.2f);
  // A byte range beyond its text has no capitalization class.
  add(3, 4, 1, 4, 40, 3, 0.1f);
  EntityRecordMap records = RecordsWithEmbeddings({1, 2, 3});
  records[1].links[2] = 2.0f;
  records[2].links[3] = 5.0f;

  auto chunks = BuildCrossMentionChunks(document, records, 8, 20, &map);
  ASSERT_TRUE(chunks.ok()) << chunks.status();
  ASSERT_THAT(*chunks, SizeIs(1));
  const CrossMentionChunk& chunk = (*chunks)[0];
  ASSERT_THAT(chunk.candidates, SizeIs(3));
  EXPECT_EQ(chunk.candidates[0].capitalization, LOWER_CASE);
  EXPECT_EQ(chunk.candidates[1].capitalization, CAPITALIZED);
  EXPECT_EQ(chunk.candidates[2].capitalization, CAPITALIZATION_UNSPECIFIED);
  // 1 -> 2 (2.0): 1 gets 2.0 * 0.2, 2 gets 0.5 * 2.0; 2 -> 3 (5.0): 2 gets
  // 5.0 * 0.1, 3 gets 0.2 * 5.0.
  EXPECT_FLOAT_EQ(chunk.candidates[0].context_link, 0.4f);
  EXPECT_FLOAT_EQ(chunk.candidates[1].context_link, 1.5f);
  EXPECT_FLOAT_EQ(chunk.candidates[2].context_link, 1.0f);
  EXPECT_THAT(chunk.links, ElementsAre(ElementsAre(0.0f, 2.0f, 0.0f),
                                       ElementsAre(2.0f, 0.0f, 5.0f),
                                       ElementsAre(0.0f, 5.0f, 0.0f)));
  EXPECT_THAT(chunk.tokens, ElementsAre("t0", "t1", "t2", "t3"));
}

}  // namespace
}  // namespace repository_ostrel::ondevice
