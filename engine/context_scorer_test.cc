/*
 * Checks the context scorer from its parts up to its effect on finished annotations. The first
 * tests call the helpers for cosine, word count, capitalization, weight choice and context window
 * directly. The `ScoreContext` tests then build a `FakeWordModel` from metadata and a map of word
 * embeddings, make a `Subject`, and pass both through `ScoreSubject`, reading the returned score
 * and the debug text left in the candidate. The last two tests build a model with `ModelBuilder`
 * and run whole requests. Most scores are compared exactly, so a change in the order of the
 * arithmetic or in where it narrows to float can fail a test.
 */
#include "engine/context_scorer.h"

#include <cstdint>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "schema/enums.pb.h"
#include "schema/model_metadata.pb.h"
#include "store/entity_metadata_tables.h"
#include "testing/engine_annotate.h"
#include "testing/model_fixture.h"

namespace repository_ostrel::ondevice {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using fixture::AnnotateWithModel;
using fixture::FindAnnotation;

using Vector = std::array<int32_t, kEmbeddingDimension>;

// 32 signed bytes: `leading` first, zeros after.
std::string Embedding(std::vector<int8_t> leading) {
  // Positions past `leading` stay zero and add nothing to a dot product or a norm, so a test's
  // cosine can be worked out from the listed values alone. `leading` must hold at most
  // kEmbeddingDimension values, since the loop writes by index into this fixed length.
  std::string bytes(kEmbeddingDimension, '\0');
  for (size_t i = 0; i < leading.size(); ++i) {
    // The cast keeps the bit pattern: -3 is stored as the byte 0xFD, which has to be read back as
    // a signed value to be -3 again.
    bytes[i] = static_cast<char>(leading[i]);
  }
  return bytes;
}

// Two filled vectors are parallel or exactly opposite whatever their size, so their cosine must be
// 1 or -1.
Vector Filled(int32_t value) {
  Vector vector;
  vector.fill(value);
  return vector;
}

// A model without tables whose word embeddings come from a map; it counts
// the lookups.
class FakeWordModel : public SenseLevelDbModel {
 public:
  // The base class gets empty table and filter lists. What reaches the scorer from here is
  // `metadata`, which carries the context window and the weights, and the embeddings served by the
  // override below.
  FakeWordModel(ModelMetadata metadata,
                std::map<std::string, std::string> embeddings)
      : SenseLevelDbModel(std::vector<SliceTable>(), std::vector<BloomFilter>(),
                          std::vector<BloomFilter>(), absl::nullopt,
                          std::make_unique<EntityMetadataTables>(
                              std::vector<SliceTable>(), std::move(metadata))),
        embeddings_(std::move(embeddings)) {}

  // Hands out the stored bytes without checking their length, so a test can plant a malformed
  // embedding such as "short". An unknown token gives false and leaves `*embedding` untouched.
  bool ReadWordEmbedding(absl::string_view token,
                         std::string* embedding) const override {
    // Counted before the search, so a lookup that finds nothing counts too.
    ++lookups_;
    auto found = embeddings_.find(std::string(token));
    if (found == embeddings_.end()) return false;
    *embedding = found->second;
    return true;
  }

  int lookups() const { return lookups_; }

 private:
  std::map<std::string, std::string> embeddings_;
  // Mutable because the overridden lookup is const.
  mutable int lookups_ = 0;
};

// All tokens of one call share a fragment index; a request of several texts is made by joining the
// results of several calls. The texts are used as given, so a test must pass them in the form in
// which the embedding map spells them.
std::vector<NormalizedToken> Tokens(std::vector<std::string> texts,
                                    int32_t fragment_index = 0) {
  std::vector<NormalizedToken> tokens;
  for (std::string& text : texts) {
    NormalizedToken token;
    token.text = std::move(text);
    token.fragment_index = fragment_index;
    tokens.push_back(std::move(token));
  }
  return tokens;
}

// Token ranges are half open: Range(1, 2) is the single token at index 1.
TokenRange Range(int32_t begin, int32_t end) { return TokenRange(begin, end); }

// A candidate with its mention's ranges, as the scorer reads it.
struct Subject {
  // Counts tokens over the whole request, while the mention's byte_begin and byte_end count bytes
  // within its own text. The two must be chosen to describe the same words.
  TokenRange range;
  Mention mention;
  Candidate candidate;

  float score() const { return candidate.score(); }
  // Tells a debug text that was never written from one that is merely empty, which is how the
  // tests prove that debug level 0 leaves the candidate alone.
  bool has_debug_string() const { return candidate.has_debug_string(); }
  std::string debug_string() const { return candidate.debug_string(); }
};

// For token 1 of "left mention right" the call is MakeSubject(0.4f, 1, 2, 5, 12): "left " takes
// five bytes and "mention" the seven bytes from 5 up to, not including, 12.
Subject MakeSubject(float prior, int32_t token_begin, int32_t token_end,
                    int32_t byte_begin, int32_t byte_end) {
  Subject subject;
  subject.range = Range(token_begin, token_end);
  subject.mention.byte_begin = byte_begin;
  subject.mention.byte_end = byte_end;
  subject.candidate.set_score(prior);
  return subject;
}

// The new score is the return value. The candidate is passed by pointer, so the debug text of the
// run can be read from `subject` afterwards, and a second run on the same subject would add to it.
float ScoreSubject(absl::string_view entity_embedding,
                   absl::Span<const NormalizedToken> tokens,
                   absl::string_view fragment_text,
                   const SenseLevelDbModel& model, int32_t debug_level,
                   Subject* subject) {
  return ScoreContext(entity_embedding, tokens, fragment_text, subject->range,
                      subject->mention, model, debug_level,
                      &subject->candidate);
}

// The argument order is cosine, prior, bias. Each field is set even when its value is 0.0, so it
// counts as present, unlike the fields of a message that was never filled.
ContextScorerModelInfo::PredictionLayerWeights Weights(double cosine,
                                                       double prior,
                                                       double bias) {
  ContextScorerModelInfo::PredictionLayerWeights weights;
  weights.set_cosine_weight(cosine);
  weights.set_prior_weight(prior);
  weights.set_bias(bias);
  return weights;
}

// Leaves all weights absent. Tests that need a particular result add them to the returned
// metadata, and AbsentWeightsGiveOneHalf relies on their absence.
ModelMetadata ContextMetadata(int32_t window) {
  ModelMetadata metadata;
  metadata.mutable_feature_flags()->set_context_ml_scorer(true);
  metadata.mutable_context_scorer_info()->set_context_window(window);
  return metadata;
}

TEST(CosineSimilarityTest, IntegerSumsThenDoubleRootsNarrowedOnce) {
  // The dot product is 12 + 12 = 24 and both norms are 5, so the cosine is 24 / 25.
  EXPECT_EQ(CosineSimilarity(Vector{3, 4}, Vector{4, 3}), 0.96f);
  // The dot product is 3 + 8 = 11 and the norms are 5 and 3, so the cosine is 11 / 15. That has no
  // exact binary form, hence the expected float is spelled in hex.
  EXPECT_EQ(CosineSimilarity(Vector{3, 4}, Vector{1, 2, 2}), 0x1.777778p-1f);
  EXPECT_EQ(CosineSimilarity(Vector{1}, Vector{-1}), -1.0f);
  // A zero vector has norm 0, which would otherwise be a divisor; both argument positions are
  // tried.
  EXPECT_EQ(CosineSimilarity(Vector{}, Vector{1, 2}), 0.0f);
  EXPECT_EQ(CosineSimilarity(Vector{1, 2}, Vector{}), 0.0f);
  // The sum of 1000 extreme word vectors: its squared norm is far beyond
  // 32 bits, yet the direction is exact.
  EXPECT_EQ(CosineSimilarity(Filled(-128), Filled(-128 * 1000)), 1.0f);
  // A single squared component of the second vector is already 128000 * 128000 = 16,384,000,000,
  // more than 32 bits hold, before the components are summed.
  EXPECT_EQ(CosineSimilarity(Filled(127), Filled(-128 * 1000)), -1.0f);
}

TEST(CountWordsTest, CountsNonEmptyPiecesBetweenSeparators) {
  EXPECT_EQ(CountWords(""), 0);
  EXPECT_EQ(CountWords(" \n\t,.!?"), 0);
  EXPECT_EQ(CountWords("new york"), 2);
  // Neighbouring separators enclose empty pieces, which do not count: ",,", ". " and "!?" each
  // part two words, leaving a, b, c and d.
  EXPECT_EQ(CountWords("a,,b. c!?d"), 4);
  // Other punctuation and non-ASCII bytes are part of words.
  EXPECT_EQ(CountWords("rock-n-roll caf\xC3\xA9;x"), 2);
}

TEST(ComputeCapitalizationTest, ClassifiesByCapitalsPerWord) {
  // Each word takes two bytes with its trailing space, so 90 words fill the range [0, 180) used
  // below. The last space is a separator and adds no word.
  const std::string ninety_words_63_capitals = [] {
    std::string text;
    for (int i = 0; i < 90; ++i) text += i < 63 ? "A " : "a ";
    return text;
  }();
  const std::string ten_words_3_capitals = [] {
    std::string text;
    for (int i = 0; i < 10; ++i) text += i < 3 ? "A " : "a ";
    return text;
  }();
  struct Case {
    std::string text;
    // `begin` and `end` are byte offsets, with `end` exclusive; a letter such as \xC3\x89 takes
    // two.
    int32_t begin;
    int32_t end;
    int32_t expected;
  };
  const Case cases[] = {
      {"New York", 0, 8, CAPITALIZED},            // 2 > 1.4
      {"New york", 0, 8, PARTIALLY_CAPITALIZED},  // 1 > 0.6, not > 1.4
      {"new york", 0, 8, LOWER_CASE},
      {"NASA", 0, 4, CAPITALIZED},
      {"a, !", 1, 4, CAPITALIZATION_UNSPECIFIED},  // separators only
      {"", 0, 0, CAPITALIZATION_UNSPECIFIED},
      // UTF-8 capitals are not ASCII capitals.
      {"\xC3\x89mile \xC3\x89mile", 0, 12, LOWER_CASE},
      // Only the range counts.
      {"big New York", 4, 12, CAPITALIZED},
      {"Big new york", 4, 12, LOWER_CASE},
      // An end beyond the text, also a negative one read as unsigned.
      {"New York", 0, 9, CAPITALIZATION_UNSPECIFIED},
      {"New York", 0, -1, CAPITALIZATION_UNSPECIFIED},
      // Inverted range.
      {"New York", 5, 4, CAPITALIZATION_UNSPECIFIED},
      // 0.7 * 90 is 62.99999999999999 in doubles: 63 capitals are above it.
      {ninety_words_63_capitals, 0, 180, CAPITALIZED},
      // 10 * 0.3 is exactly 3: three capitals are not above it.
      {ten_words_3_capitals, 0, 20, LOWER_CASE},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(ComputeCapitalization(c.text, c.begin, c.end), c.expected)
        << "'" << c.text << "' [" << c.begin << ", " << c.end << ")";
  }
}

// Each message has its own bias, so the bias alone tells which one was returned.
TEST(SelectPredictionLayerWeightsTest, ClassWeightsWhenPresentElseDefault) {
  ContextScorerModelInfo info;
  *info.mutable_default_weights() = Weights(0.0, 0.0, 9.0);
  *info.mutable_lower_case_weights() = Weights(0.0, 0.0, 1.0);
  *info.mutable_sentence_beginning_weights() = Weights(0.0, 0.0, 2.0);
  *info.mutable_partially_capitalized_weights() = Weights(0.0, 0.0, 3.0);
  *info.mutable_capitalized_weights() = Weights(0.0, 0.0, 4.0);
  // Classes 1 to 4 have weights of their own. 0 stands for the unspecified class, and 5 and -1 lie
  // outside the known values; all three must fall back to the default instead of failing.
  const std::pair<int32_t, double> cases[] = {
      {0, 9.0}, {1, 1.0}, {2, 2.0}, {3, 3.0}, {4, 4.0}, {5, 9.0}, {-1, 9.0}};
  for (const auto& [capitalization, bias] : cases) {
    EXPECT_EQ(SelectPredictionLayerWeights(info, capitalization).bias(), bias)
        << capitalization;
  }

  // A present but empty class message is still the class's own.
  ContextScorerModelInfo sparse;
  *sparse.mutable_default_weights() = Weights(1.0, 2.0, 3.0);
  // Calling the mutable accessor is enough to make the submessage present. Presence decides, not
  // content, so the bias reads as 0.0 and not as the default's 3.0.
  sparse.mutable_capitalized_weights();
  EXPECT_EQ(SelectPredictionLayerWeights(sparse, CAPITALIZED).bias(), 0.0);
  EXPECT_EQ(SelectPredictionLayerWeights(sparse, LOWER_CASE).prior_weight(),
            2.0);
  // With neither class 3 nor default weights in the settings, the result is an empty message whose
  // fields are unset, not merely zero.
  const auto none = SelectPredictionLayerWeights(ContextScorerModelInfo(), 3);
  EXPECT_FALSE(none.has_cosine_weight() || none.has_prior_weight() ||
               none.has_bias());
}

TEST(CollectContextWordsTest, WindowOnEachSideClampedToTheTokens) {
  const std::vector<NormalizedToken> tokens = Tokens({"a", "b", "c", "d", "e"});
  EXPECT_THAT(CollectContextWords(tokens, Range(2, 3), 1),
              ElementsAre("b", "d"));
  // The left side would start at index -1 and is cut to 0, giving just "a"; the right side still
  // takes its full two tokens. A short side is not made up for on the other.
  EXPECT_THAT(CollectContextWords(tokens, Range(1, 3), 2),
              ElementsAre("a", "d", "e"));
  EXPECT_THAT(CollectContextWords(tokens, Range(0, 1), 2),
              ElementsAre("b", "c"));
  EXPECT_THAT(CollectContextWords(tokens, Range(0, 5), 3), IsEmpty());
  EXPECT_THAT(CollectContextWords(tokens, Range(2, 3), 0), IsEmpty());
  EXPECT_THAT(CollectContextWords(tokens, Range(2, 3), -2), IsEmpty());
  // Windows from a hostile model file neither overflow nor leave the list.
  EXPECT_THAT(CollectContextWords(tokens, Range(2, 3),
                                  std::numeric_limits<int32_t>::max()),
              ElementsAre("a", "b", "d", "e"));
  EXPECT_THAT(CollectContextWords(tokens, Range(2, 3),
                                  std::numeric_limits<int32_t>::min()),
              IsEmpty());
  // The range starts inside the five tokens but ends past them: the left side gives indexes 2 and
  // 3, and nothing remains on the right.
  EXPECT_THAT(CollectContextWords(tokens, Range(4, 9), 2),
              ElementsAre("c", "d"));
}

TEST(ScoreContextTest, NullCandidateScoresZero) {
  // Debug level 1 is used below on purpose: with a null candidate there is nowhere to put debug
  // text, so the null check has to come before any of it is written.
  FakeWordModel model(ContextMetadata(2), {});
  EXPECT_EQ(ScoreContext(Embedding({1}), Tokens({"a"}), "a", Range(0, 1),
                         Mention(), model, 1, nullptr),
            0.0f);
}

TEST(ScoreContextTest, EveryMissingInputReturnsThePrior) {
  const std::string entity = Embedding({1, 2});
  struct Case {
    const char* name;
    std::string entity_embedding;
    int32_t window;
    std::map<std::string, std::string> words;
    // The complete expected debug text, which also shows how far scoring got. An entity embedding
    // of the wrong length stops right after the first line, while a broken word embedding stops
    // after the words already added have been listed.
    std::string debug;
  };
  const Case cases[] = {
      {"no entity embedding",
       "",
       2,
       {{"left", Embedding({1})}},
       "\nStarting context scoring\nMissing entity embedding, returning "
       "original prior=0.4000\n"},
      {"window 0",
       entity,
       0,
       {{"left", Embedding({1})}},
       "\nStarting context scoring\nMissing context words, returning original "
       "prior=0.4000\n"},
      {"negative window",
       entity,
       -3,
       {{"left", Embedding({1})}},
       "\nStarting context scoring\nMissing context words, returning original "
       "prior=0.4000\n"},
      {"31-byte entity embedding",
       entity.substr(1),
       2,
       {{"left", Embedding({1})}},
       "\nStarting context scoring"},
      {"33-byte entity embedding",
       entity + "x",
       2,
       {{"left", Embedding({1})}},
       "\nStarting context scoring"},
      {"no word has an embedding",
       entity,
       2,
       {},
       "\nStarting context scoring\nContext words: left, right\n\nNo context "
       "words with embeddings, returning original prior=0.4000\n"},
      // The good word before it is discarded too.
      {"a broken word embedding",
       entity,
       2,
       {{"left", Embedding({1})}, {"right", "short"}},
       "\nStarting context scoring\nContext words: left, right\nleft(0.4472) "},
  };
  for (const Case& c : cases) {
    FakeWordModel model(ContextMetadata(c.window), c.words);
    Subject candidate = MakeSubject(0.4f, 1, 2, 5, 12);
    EXPECT_EQ(
        ScoreSubject(c.entity_embedding, Tokens({"left", "mention", "right"}),
                     "left mention right", model, 1, &candidate),
        0.4f)
        << c.name;
    // In the last case "left" shows 0.4472, the cosine of (1) and (1, 2), which is 1 / sqrt(5).
    // The text ends there because "right" could not be used.
    EXPECT_EQ(candidate.debug_string(), c.debug) << c.name;
    EXPECT_EQ(candidate.score(), 0.4f) << c.name;

    // A fresh subject, because the first one already carries debug text and could not show that
    // level 0 writes none.
    Subject quiet = MakeSubject(0.4f, 1, 2, 5, 12);
    ScoreSubject(c.entity_embedding, Tokens({"left", "mention", "right"}),
                 "left mention right", model, 0, &quiet);
    EXPECT_FALSE(quiet.has_debug_string()) << c.name;
  }
}

// Unset weights read as zero, so z is 0 and the sigmoid gives 0.5 whatever the prior and the
// cosine are. Missing weights therefore do not bring back the prior of 0.9, as a missing embedding
// or context would.
TEST(ScoreContextTest, AbsentWeightsGiveOneHalf) {
  FakeWordModel model(ContextMetadata(1), {{"left", Embedding({5, -3})}});
  Subject candidate = MakeSubject(0.9f, 1, 2, 5, 12);
  EXPECT_EQ(ScoreSubject(Embedding({1, 2}), Tokens({"left", "mention"}),
                         "left mention", model, 0, &candidate),
            0.5f);
}

TEST(ScoreContextTest, LogisticLayerOverPriorAndCosineWithDebugText) {
  // Entity (1, 0, ...) against sixteen ones: cosine exactly 0.25, so
  // 2 * 0.25 + 1 * 0.5 - 1 = 0.
  ModelMetadata metadata = ContextMetadata(1);
  *metadata.mutable_context_scorer_info()->mutable_default_weights() =
      Weights(2.0, 1.0, -1.0);
  // Each word covers eight different positions, so the sum has sixteen ones and norm 4, and its
  // cosine with the entity is 1 / 4. Alone, "aa" gives 1 / sqrt(8) = 0.3536 and "cc" gives 0, the
  // values listed in the debug text.
  FakeWordModel model(
      metadata,
      {{"aa", Embedding({1, 1, 1, 1, 1, 1, 1, 1})},
       {"cc", Embedding({0, 0, 0, 0, 0, 0, 0, 0, 1, 1, 1, 1, 1, 1, 1, 1})}});
  // Bytes [3, 5) are "bb", which is lower case, hence capitalization_score=1 below. There are no
  // lower case weights, so the default ones apply.
  Subject candidate = MakeSubject(0.5f, 1, 2, 3, 5);
  EXPECT_EQ(ScoreSubject(Embedding({1}), Tokens({"aa", "bb", "cc"}), "aa bb cc",
                         model, 1, &candidate),
            0.5f);
  EXPECT_EQ(candidate.debug_string(),
            "\nStarting context scoring\nContext words: aa, cc\n"
            "aa(0.3536) cc(0.0000) \nprior=0.5000, cosine_sim(entity, "
            "context)=0.2500, capitalization_score=1, score=sigmoid(0.2500 * "
            "2.0000 + 0.5000 * 1.0000 + -1.0000) = 0.5000\n");
  // One lookup for each context word; the mention's own token "bb" is not looked up.
  EXPECT_EQ(model.lookups(), 2);
}

TEST(ScoreContextTest, ArithmeticNarrowsAtTheFixedPoints) {
  // Entity (3, 4) against the context (1, 0, 0) + (0, 2, 2): cosine
  // 0x1.777778p-1. Each case tells the prescribed order apart from a
  // near miss: full double precision, z not narrowed, or the bias added
  // before the prior's product.
  struct Case {
    double cosine_weight;
    double prior_weight;
    double bias;
    float expected;
  };
  const Case cases[] = {
      {2.236, -1.489, -0.611, 0x1.48774ap-1f},
      {-0.088, -4.526, -1.677, 0x1.615c28p-5f},
      {-0.01, -3.161, 1.085, 0x1.108930p-1f},
  };
  for (const Case& c : cases) {
    ModelMetadata metadata = ContextMetadata(1);
    *metadata.mutable_context_scorer_info()->mutable_default_weights() =
        Weights(c.cosine_weight, c.prior_weight, c.bias);
    // The sum of both words is (1, 2, 2), so the cosine with (3, 4) is 11 / (5 * 3).
    FakeWordModel model(metadata,
                        {{"x", Embedding({1})}, {"y", Embedding({0, 2, 2})}});
    Subject candidate = MakeSubject(0.3f, 1, 2, 2, 3);
    EXPECT_EQ(ScoreSubject(Embedding({3, 4}), Tokens({"x", "m", "y"}), "x m y",
                           model, 0, &candidate),
              c.expected)
        << c.cosine_weight;
  }
}

TEST(ScoreContextTest, CapitalizationOfTheInputTextPicksTheWeights) {
  ModelMetadata metadata = ContextMetadata(1);
  // The cosine and prior weights are zero in every set, so the result depends on the bias alone:
  // near 0 for lower case, near 1 for capitalized and 0.5 for the default.
  ContextScorerModelInfo& info = *metadata.mutable_context_scorer_info();
  *info.mutable_default_weights() = Weights(0.0, 0.0, 0.0);
  *info.mutable_lower_case_weights() = Weights(0.0, 0.0, -100.0);
  *info.mutable_capitalized_weights() = Weights(0.0, 0.0, 100.0);
  FakeWordModel model(metadata, {{"the", Embedding({1})}});
  // The tokens stay lower case in every case while the input text changes, so the class can come
  // only from the text's bytes.
  const std::vector<NormalizedToken> tokens = Tokens({"the", "nasa"});
  struct Case {
    std::string text;
    int32_t byte_end;
    float expected;
  };
  const Case cases[] = {
      {"the NASA", 8, 1.0f},
      {"the nasa", 8, 0.0f},
      // Partially capitalized has no weights of its own here.
      {"the Na sa", 9, 0.5f},
      // The byte range does not fit the text: class 0.
      {"the", 8, 0.5f},
  };
  for (const Case& c : cases) {
    // The mention always starts at byte 4, after "the ". In "the Na sa" the range [4, 9) has one
    // capital in two words, which is above 0.6 but not above 1.4.
    Subject candidate = MakeSubject(0.2f, 1, 2, 4, c.byte_end);
    EXPECT_EQ(
        ScoreSubject(Embedding({1}), tokens, c.text, model, 0, &candidate),
        c.expected)
        << c.text;
  }
}

TEST(ScoreContextTest, LeftContextReachesIntoThePreviousText) {
  ModelMetadata metadata = ContextMetadata(2);
  // No word has an embedding, so the prior comes back; the test is about which words the debug
  // text lists.
  FakeWordModel model(metadata, {});
  std::vector<NormalizedToken> tokens = Tokens({"first", "text"}, 0);
  for (NormalizedToken& token : Tokens({"second", "one"}, 1)) {
    tokens.push_back(std::move(token));
  }
  // Token 2 is "second", counted over both texts, while its bytes [0, 6) count from the start of
  // the second text. Two tokens to the left lie in the first text and one remains on the right.
  Subject candidate = MakeSubject(0.2f, 2, 3, 0, 6);
  ScoreSubject(Embedding({1}), tokens, "second one", model, 1, &candidate);
  EXPECT_EQ(candidate.debug_string(),
            "\nStarting context scoring\nContext words: first, text, one\n\nNo "
            "context words with embeddings, returning original prior=0.2000\n");
}

TEST(ContextScorerModelTest, ContextWordsPickTheEntityThroughTheModelFiles) {
  // Cosine 1 for the city, 0 for the person: z = 2 * cos - 1 = +1 or -1.
  fixture::ModelBuilder builder;
  builder.feature_flags().set_context_ml_scorer(true);
  ContextScorerModelInfo& info =
      *builder.metadata().mutable_context_scorer_info();
  info.set_context_window(2);
  *info.mutable_default_weights() = Weights(2.0, 0.0, -1.0);
  builder.AddEntity(fixture::EntitySpec("/m/05qtj", "Paris")
                        .WithPrior(0.5f)
                        .WithEmbedding(Embedding({1})));
  // The alias makes both entities candidates for "Paris", and with equal priors only the context
  // can separate them.
  builder.AddEntity(fixture::EntitySpec("/m/0phlt", "Paris Hilton")
                        .WithAliases({"Paris"})
                        .WithPrior(0.5f)
                        .WithEmbedding(Embedding({0, 1})));
  // The length of a word vector does not matter to the cosine: (5) points the same way as the
  // city's (1) and is at right angles to the person's (0, 1).
  builder.AddWordEmbedding("france", Embedding({5}));

  std::vector<EntityAnnotations> result =
      AnnotateWithModel(builder, {"Paris, France"}, 1);
  ASSERT_THAT(result, SizeIs(1));
  const EntityAnnotation* city = FindAnnotation(result[0], "/m/05qtj");
  const EntityAnnotation* person = FindAnnotation(result[0], "/m/0phlt");
  ASSERT_NE(city, nullptr);
  ASSERT_NE(person, nullptr);
  // sigmoid(1) and sigmoid(-1) in the prescribed float steps; they sum to
  // one, so the normalisation leaves them.
  EXPECT_EQ(city->score(), 0x1.764d50p-1f);
  EXPECT_EQ(person->score(), 0x1.136562p-2f);
  EXPECT_EQ(city->debug_string(),
            "\nRetrieved in slice: global\n  normalized_range: paris\n"
            "  prior: 0.5000\n"
            "\nStarting context scoring\nContext words: france\n"
            "france(1.0000) \nprior=0.5000, cosine_sim(entity, "
            "context)=1.0000, capitalization_score=4, score=sigmoid(1.0000 * "
            "2.0000 + 0.5000 * 0.0000 + -1.0000) = 0.7311\n"
            "Score already normalized.\n");

  // Without context words (a lone mention) every candidate keeps its prior.
  result = AnnotateWithModel(builder, {"paris"}, 0);
  ASSERT_THAT(result, SizeIs(1));
  ASSERT_THAT(result[0].annotations(), SizeIs(2));
  // Both scores are equal, so the checks hold in whichever order the two annotations come.
  EXPECT_EQ(result[0].annotations(0).score(), 0.5f);
  EXPECT_EQ(result[0].annotations(1).score(), 0.5f);
}

TEST(ContextScorerModelTest, AbsentSettingsKeepThePriors) {
  // No context_scorer_info: the window is 0.
  fixture::ModelBuilder builder;
  builder.feature_flags().set_context_ml_scorer(true);
  // The entity has an embedding and "france" stands right beside the mention with one too, so the
  // zero window is the one thing that keeps the context out.
  builder.AddEntity(fixture::EntitySpec("/m/05qtj", "Paris")
                        .WithPrior(0.25f)
                        .WithEmbedding(Embedding({1})));
  builder.AddWordEmbedding("france", Embedding({5}));
  std::vector<EntityAnnotations> result =
      AnnotateWithModel(builder, {"paris france"}, 1);
  ASSERT_THAT(result, SizeIs(1));
  ASSERT_THAT(result[0].annotations(), SizeIs(1));
  // The single annotation keeps 0.25; normalisation does not raise a lone score to 1.
  EXPECT_EQ(result[0].annotations(0).score(), 0.25f);
  // Looks for a part of the text, because other stages write to the same debug string.
  EXPECT_THAT(result[0].annotations(0).debug_string(),
              HasSubstr("\nMissing context words, returning original "
                        "prior=0.2500\n"));
}

}  // namespace
}  // namespace repository_ostrel::ondevice
