// Scoring through generated models whose output is a simple function of one
// input, so that the filling of every input shows in the scores.

#include <algorithm>
#include <cmath>
#include <deque>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/ascii.h"
#include "absl/strings/match.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_split.h"
#include "engine/cross_mention_chunks.h"
#include "engine/cross_mention_scorer.h"
#include "engine/entity_annotator.h"
#include "engine/op_resolver.h"
#include "engine/text_normalizer.h"
#include "engine/tokenizer.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "leveldb/env.h"
#include "store/file_storage.h"
#include "testing/cross_mention_contract_model.h"
#include "testing/engine_annotate.h"
#include "testing/model_fixture.h"
#include "testing/tflite_writer.h"

namespace repository_ostrel::ondevice {
namespace {

using ::testing::ElementsAre;
using ::testing::FloatEq;
using ::testing::Pointwise;
using ::testing::SizeIs;

// ---- Probe models -----------------------------------------------------------

// The probe models' limits: 8 tokens of 2 bytes, 4 candidates with 2-byte
// embeddings.
constexpr CrossMentionLimits kProbeLimits = {8, 2, 4, 2};

// What the probe model's output (before `scale` and `bias`) is, per
// candidate i.
enum class Probe {
  kPrior,            // input 5 [i]
  kContextLink,      // input 8 [i]
  kCapitalization,   // input 4 [i]
  kTokenRange,       // weights . input 3 [i]
  kEntityEmbedding,  // weights . input 6 [i]
  kWordEmbedding,    // weights . input 0 [input 3 [i][0]]: the first token
  kCounts,           // weights . (input 1, input 2)
  kLinks,            // input 7 (flattened) [indices[i]]
  kNumWordsIndex,    // zeros[input 1]: Invoke fails when input 1 is max_tokens
  kMixed,            // LOGISTIC of every input above but the counts, weighed
};

struct ProbeSpec {
  CrossMentionLimits limits = kProbeLimits;
  Probe probe = Probe::kPrior;
  std::vector<float> weights;
  std::vector<int32_t> indices;
  float scale = 1.0f;
  float bias = 0.0f;
};

class ProbeBuilder {
 public:
  explicit ProbeBuilder(const ProbeSpec& spec) : spec_(spec) {}

  std::string Build() {
    return fixture::ContractModelWriter(spec_.limits)
        .Build([this](fixture::ContractGraph* g) { Write(g); });
  }

 private:
  void Write(fixture::ContractGraph* g) {
    w_ = g->writer;
    const int mc = spec_.limits.max_candidates;
    const int x = Value(spec_.probe, g->inputs);
    const int scaled = Mul(x, FloatConstant({1}, {spec_.scale}), {mc});
    w_->AddOperator(tflite::BuiltinOperator_ADD,
                    {scaled, FloatConstant({1}, {spec_.bias})},
                    {g->outputs[0]});
  }

  // The tensor of `probe`'s values, [max_candidates].
  int Value(Probe probe, const std::vector<int>& in) {
    using namespace tflite;  // NOLINT: the writer's enum names.
    const CrossMentionLimits& l = spec_.limits;
    const int mc = l.max_candidates;
    int x = -1;
    switch (probe) {
      case Probe::kPrior:
        x = in[5];
        break;
      case Probe::kContextLink:
        x = in[8];
        break;
      case Probe::kCapitalization:
        x = Cast(in[4], {mc});
        break;
      case Probe::kTokenRange:
        x = WeightedRowSum(Cast(in[3], {mc, 2}), mc, 2);
        break;
      case Probe::kEntityEmbedding:
        x = WeightedRowSum(Cast(in[6], {mc, l.entity_embedding_size}), mc,
                           l.entity_embedding_size);
        break;
      case Probe::kWordEmbedding: {
        const int rows = WeightedRowSum(
            Cast(in[0], {l.max_chunk_tokens, l.word_embedding_size}),
            l.max_chunk_tokens, l.word_embedding_size);
        const int begins = w_->AddTensor(TensorType_INT32, {mc, 1});
        w_->AddOperator(
            BuiltinOperator_SLICE,
            {in[3], IntConstant({2}, {0, 0}), IntConstant({2}, {mc, 1})},
            {begins});
        // Rows past the chunk's candidates hold whatever was left there:
        // keep their indices in range.
        const int index = Clamp(Reshape(begins, TensorType_INT32, {mc}), 0,
                                l.max_chunk_tokens - 1, {mc});
        x = w_->AddTensor(TensorType_FLOAT32, {mc});
        w_->AddOperator(BuiltinOperator_GATHER, {rows, index}, {x});
        break;
      }
      case Probe::kCounts: {
        const int words =
            Mul(Cast(in[1], {1}), FloatConstant({1}, {spec_.weights[0]}), {1});
        const int candidates =
            Mul(Cast(in[2], {1}), FloatConstant({1}, {spec_.weights[1]}), {1});
        const int sum = Add(words, candidates, {1});
        x = Add(sum, FloatConstant({mc}, std::vector<float>(mc, 0.0f)), {mc});
        break;
      }
      case Probe::kLinks: {
        const int flat = Reshape(in[7], TensorType_FLOAT32, {mc * mc});
        x = w_->AddTensor(TensorType_FLOAT32, {mc});
        w_->AddOperator(BuiltinOperator_GATHER,
                        {flat, IntConstant({mc}, spec_.indices)}, {x});
        break;
      }
      case Probe::kNumWordsIndex: {
        const int picked = w_->AddTensor(TensorType_FLOAT32, {1});
        w_->AddOperator(
            BuiltinOperator_GATHER,
            {FloatConstant({l.max_chunk_tokens},
                           std::vector<float>(l.max_chunk_tokens, 0.0f)),
             in[1]},
            {picked});
        x = Add(picked, FloatConstant({mc}, std::vector<float>(mc, 0.0f)),
                {mc});
        break;
      }
      case Probe::kMixed: {
        const std::pair<Probe, float> terms[] = {
            {Probe::kPrior, 1.0f},
            {Probe::kContextLink, 1.0f},
            {Probe::kCapitalization, 0.1f},
            {Probe::kTokenRange, 0.01f},
            {Probe::kEntityEmbedding, 1e-3f},
            {Probe::kWordEmbedding, 1e-4f},
            {Probe::kLinks, 0.1f}};
        int sum = FloatConstant({1}, {-1.0f});
        for (const auto& [term, factor] : terms) {
          sum =
              Add(sum, Mul(Value(term, in), FloatConstant({1}, {factor}), {mc}),
                  {mc});
        }
        x = w_->AddTensor(TensorType_FLOAT32, {mc});
        w_->AddOperator(BuiltinOperator_LOGISTIC, {sum}, {x});
        break;
      }
    }
    return x;
  }

  int FloatConstant(std::vector<int> shape, std::vector<float> values) {
    return w_->AddConstant<float>(tflite::TensorType_FLOAT32, std::move(shape),
                                  values);
  }
  int IntConstant(std::vector<int> shape, std::vector<int32_t> values) {
    return w_->AddConstant<int32_t>(tflite::TensorType_INT32, std::move(shape),
                                    values);
  }
  int Cast(int input, std::vector<int> shape) {
    const int out = w_->AddTensor(tflite::TensorType_FLOAT32, std::move(shape));
    w_->AddOperator(tflite::BuiltinOperator_CAST, {input}, {out});
    return out;
  }
  int Binary(tflite::BuiltinOperator op, int a, int b, std::vector<int> shape,
             tflite::TensorType type = tflite::TensorType_FLOAT32) {
    const int out = w_->AddTensor(type, std::move(shape));
    w_->AddOperator(op, {a, b}, {out});
    return out;
  }
  int Mul(int a, int b, std::vector<int> shape) {
    return Binary(tflite::BuiltinOperator_MUL, a, b, std::move(shape));
  }
  int Add(int a, int b, std::vector<int> shape) {
    return Binary(tflite::BuiltinOperator_ADD, a, b, std::move(shape));
  }
  int Reshape(int input, tflite::TensorType type, std::vector<int> shape) {
    const int out = w_->AddTensor(type, shape);
    tflite::testutil::OpOptions options;
    options.new_shape = shape;
    w_->AddOperator(
        tflite::BuiltinOperator_RESHAPE,
        {input, IntConstant({static_cast<int>(shape.size())}, shape)}, {out},
        options);
    return out;
  }
  int Clamp(int input, int32_t low, int32_t high, std::vector<int> shape) {
    const int raised =
        Binary(tflite::BuiltinOperator_MAXIMUM, input, IntConstant({1}, {low}),
               shape, tflite::TensorType_INT32);
    return Binary(tflite::BuiltinOperator_MINIMUM, raised,
                  IntConstant({1}, {high}), shape, tflite::TensorType_INT32);
  }
  // Row r of `input` [rows, cols] dotted with the probe's weights.
  int WeightedRowSum(int input, int rows, int cols) {
    const int products =
        Mul(input, FloatConstant({cols}, spec_.weights), {rows, cols});
    const int out = w_->AddTensor(tflite::TensorType_FLOAT32, {rows});
    w_->AddOperator(tflite::BuiltinOperator_SUM,
                    {products, IntConstant({1}, {1})}, {out});
    return out;
  }

  const ProbeSpec& spec_;
  tflite::testutil::ModelWriter* w_ = nullptr;
};

std::string BuildProbeModel(const ProbeSpec& spec) {
  return ProbeBuilder(spec).Build();
}

// ---- Fixtures ---------------------------------------------------------------

// Returns `bytes` of the given values.
std::string Bytes(std::vector<uint8_t> values) {
  return std::string(values.begin(), values.end());
}

struct CandidateSpec {
  int32_t begin = 0;
  int32_t end = 1;
  float prior = 0.5f;
  int32_t capitalization = 0;
  float context_link = 0.0f;
  std::string embedding = Bytes({0, 0});
};

// A chunk made by hand over annotations, token texts and embeddings it
// owns.
struct ChunkHolder {
  std::deque<Candidate> candidates;
  std::vector<std::string> tokens;
  std::deque<std::string> embeddings;
  CrossMentionChunk chunk;
};

std::unique_ptr<ChunkHolder> MakeChunk(
    std::vector<std::string> tokens, const std::vector<CandidateSpec>& specs) {
  auto holder = std::make_unique<ChunkHolder>();
  holder->tokens = std::move(tokens);
  holder->chunk.tokens.assign(holder->tokens.begin(), holder->tokens.end());
  for (const CandidateSpec& spec : specs) {
    holder->candidates.emplace_back();
    holder->candidates.back().set_score(spec.prior);
    ChunkCandidate candidate;
    candidate.candidate = &holder->candidates.back();
    candidate.entity_embedding =
        holder->embeddings.emplace_back(spec.embedding);
    candidate.token_begin = spec.begin;
    candidate.token_end = spec.end;
    candidate.capitalization = spec.capitalization;
    candidate.context_link = spec.context_link;
    holder->chunk.candidates.push_back(candidate);
  }
  holder->chunk.links.assign(specs.size(),
                             std::vector<float>(specs.size(), 0.0f));
  return holder;
}

std::vector<float> Scores(const ChunkHolder& holder) {
  std::vector<float> scores;
  for (const Candidate& candidate : holder.candidates) {
    scores.push_back(candidate.score());
  }
  return scores;
}

class CrossMentionScoringTest : public ::testing::Test {
 protected:
  // A scorer over `model_bytes`; null (with a test failure) when creation
  // fails.
  std::unique_ptr<CrossMentionScorer> MakeScorer(const std::string& model_bytes,
                                                 std::string unk = Bytes({1,
                                                                          2})) {
    const std::string path =
        dir_.File(absl::StrCat("model_", model_count_++, ".tflite"));
    absl::Status written = fixture::WriteFile(path, model_bytes);
    EXPECT_TRUE(written.ok()) << written;
    auto scorer = CrossMentionScorer::Create(path, std::move(unk), &storage_);
    EXPECT_TRUE(scorer.ok()) << scorer.status();
    return scorer.ok() ? *std::move(scorer) : nullptr;
  }
  std::unique_ptr<CrossMentionScorer> MakeScorer(const ProbeSpec& spec) {
    return MakeScorer(BuildProbeModel(spec));
  }

  // A model store whose word-embeddings table holds "alpha" {10, 20},
  // "beta" {30, 40} and "long" (three bytes); other tokens have none.
  const SenseLevelDbModel& store() {
    if (store_ == nullptr) {
      fixture::ModelBuilder builder;
      // The store opens its word embeddings only for a model that uses them.
      builder.feature_flags().set_cross_mention_scorer(true);
      builder.AddWordEmbedding("alpha", Bytes({10, 20}));
      builder.AddWordEmbedding("beta", Bytes({30, 40}));
      builder.AddWordEmbedding("long", Bytes({1, 2, 3}));
      auto options = builder.Write(store_dir_.path());
      EXPECT_TRUE(options.ok()) << options.status();
      auto model = fixture::OpenModel(*options);
      EXPECT_TRUE(model.ok()) << model.status();
      store_ = *std::move(model);
    }
    return *store_;
  }

  fixture::ScopedTempDir dir_{"cross_mention_scoring"};
  fixture::ScopedTempDir store_dir_{"cross_mention_store"};
  LevelDbFileStorage storage_{leveldb::Env::Default()};
  std::unique_ptr<SenseLevelDbModel> store_;
  int model_count_ = 0;
};

// ---- ScoreChunk -------------------------------------------------------------

// Each probe model turns one input into the scores, so every input's
// filling is checked: by row, by candidate, and with the "<UNK>" embedding
// for a token without its own.
TEST_F(CrossMentionScoringTest, EveryInputReachesTheModel) {
  struct Case {
    const char* name;
    Probe probe;
    std::vector<float> weights;
    std::vector<int32_t> indices;
    float scale;
    std::vector<float> expected;
  };
  const Case cases[] = {
      {"prior", Probe::kPrior, {}, {}, 1.0f, {0.25f, 0.5f, 0.75f}},
      {"context link",
       Probe::kContextLink,
       {},
       {},
       1.0f,
       {0.125f, 0.375f, 0.0625f}},
      {"capitalization",
       Probe::kCapitalization,
       {},
       {},
       0.1f,
       {0.1f, 0.4f, 0.3f}},
      // begin + 10 * end.
      {"token range",
       Probe::kTokenRange,
       {1, 10},
       {},
       0.01f,
       {0.1f, 0.31f, 0.32f}},
      // byte 0 + 100 * byte 1.
      {"entity embedding",
       Probe::kEntityEmbedding,
       {1, 100},
       {},
       0.001f,
       {0.201f, 0.403f, 0.605f}},
      // The first token's word embedding: "alpha", "beta", then "gamma"
      // with the "<UNK>" bytes {1, 2}.
      {"word embeddings",
       Probe::kWordEmbedding,
       {1, 100},
       {},
       1e-4f,
       {0.201f, 0.403f, 0.0201f}},
      // 0.1 * words + 0.01 * candidates.
      {"counts",
       Probe::kCounts,
       {0.1f, 0.01f},
       {},
       1.0f,
       {0.33f, 0.33f, 0.33f}},
      // Values 3 to 5 of input 7 are row 1 of the 3 x 3 matrix.
      {"links", Probe::kLinks, {}, {3, 4, 5, 6}, 1.0f, {0.4f, 0.5f, 0.6f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    ProbeSpec spec;
    spec.probe = c.probe;
    spec.weights = c.weights;
    spec.indices = c.indices;
    spec.scale = c.scale;
    std::unique_ptr<CrossMentionScorer> scorer = MakeScorer(spec);
    ASSERT_NE(scorer, nullptr);
    auto holder = MakeChunk({"alpha", "beta", "gamma"},
                            {{0, 1, 0.25f, 1, 0.125f, Bytes({1, 2})},
                             {1, 3, 0.5f, 4, 0.375f, Bytes({3, 4})},
                             {2, 3, 0.75f, 3, 0.0625f, Bytes({5, 6})}});
    holder->chunk.links = {
        {0.1f, 0.2f, 0.3f}, {0.4f, 0.5f, 0.6f}, {0.7f, 0.8f, 0.9f}};
    ASSERT_TRUE(scorer->ScoreChunk(store(), holder->chunk).ok());
    EXPECT_THAT(Scores(*holder),
                Pointwise(::testing::FloatNear(1e-6f), c.expected));
  }
}

// A token range may end anywhere up to the model's token limit, past the
// chunk's own tokens.
TEST_F(CrossMentionScoringTest, TokenRangeIsBoundByTheModelLimit) {
  ProbeSpec spec;
  spec.probe = Probe::kTokenRange;
  spec.weights = {1, 10};
  spec.scale = 0.01f;
  std::unique_ptr<CrossMentionScorer> scorer = MakeScorer(spec);
  ASSERT_NE(scorer, nullptr);
  auto holder = MakeChunk({"alpha"}, {{7, 8}});
  ASSERT_TRUE(scorer->ScoreChunk(store(), holder->chunk).ok());
  EXPECT_THAT(Scores(*holder), ElementsAre(FloatEq(0.87f)));
}

// Every check of the chunk, in its order: the first failing one is
// reported, and nothing is scored.
TEST_F(CrossMentionScoringTest, RejectsChunksThatDoNotFitTheModel) {
  using Holder = std::unique_ptr<ChunkHolder>;
  const CandidateSpec ok;
  struct Case {
    const char* name;
    std::function<Holder()> make;
    absl::StatusCode code;
    std::string message;
  };
  const auto precondition = absl::StatusCode::kFailedPrecondition;
  const auto out_of_range = absl::StatusCode::kOutOfRange;
  const Case cases[] = {
      {"no candidate", [&] { return MakeChunk({}, {}); }, precondition,
       "Received invalid number of candidates: expected [1, 4], got 0"},
      {"too many candidates",
       [&] {
         return MakeChunk({"alpha"}, {ok, ok, ok, ok, ok});
       },
       precondition,
       "Received invalid number of candidates: expected [1, 4], got 5"},
      {"no token", [&] { return MakeChunk({}, {ok}); }, precondition,
       "Chunk has 0 tokens, but must be in [1, 8]."},
      {"too many tokens",
       [&] { return MakeChunk(std::vector<std::string>(9, "alpha"), {ok}); },
       precondition, "Chunk has 9 tokens, but must be in [1, 8]."},
      {"word embedding size",
       [&] {
         return MakeChunk({"alpha", "long"}, {ok});
       },
       precondition, "Wrong word embedding size: expected 2, got 3"},
      {"word embedding before links",
       [&] {
         Holder h = MakeChunk({"long"}, {ok});
         h->chunk.links.clear();
         return h;
       },
       precondition, "Wrong word embedding size: expected 2, got 3"},
      {"link rows",
       [&] {
         Holder h = MakeChunk({"alpha"}, {ok, ok});
         h->chunk.links.pop_back();
         return h;
       },
       precondition, "Wrong candidate links size: expected 2, got 1"},
      {"negative begin",
       [&] {
         return MakeChunk({"alpha"}, {{-1, 1}});
       },
       out_of_range, "Token range [-1, 1) out of range [0, 8)"},
      {"empty range",
       [&] {
         return MakeChunk({"alpha"}, {ok, {2, 2}});
       },
       out_of_range, "Token range [2, 2) out of range [0, 8)"},
      {"end past the limit",
       [&] {
         return MakeChunk({"alpha"}, {{3, 9}});
       },
       out_of_range, "Token range [3, 9) out of range [0, 8)"},
      {"entity embedding size",
       [&] {
         CandidateSpec wrong;
         wrong.embedding = Bytes({1, 2, 3});
         return MakeChunk({"alpha"}, {ok, wrong});
       },
       precondition, "Wrong entity embedding size: expected 2, got 3"},
      {"token range before entity embedding",
       [&] {
         CandidateSpec wrong{5, 4};
         wrong.embedding = Bytes({1});
         return MakeChunk({"alpha"}, {wrong});
       },
       out_of_range, "Token range [5, 4) out of range [0, 8)"},
      {"link row length",
       [&] {
         Holder h = MakeChunk({"alpha"}, {ok, ok});
         h->chunk.links[1].push_back(0.0f);
         return h;
       },
       precondition,
       "Wrong candidate links size for candidate 1: expected 2, got 3"},
  };
  std::unique_ptr<CrossMentionScorer> scorer = MakeScorer(ProbeSpec());
  ASSERT_NE(scorer, nullptr);
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Holder holder = c.make();
    const std::vector<float> before = Scores(*holder);
    absl::Status status = scorer->ScoreChunk(store(), holder->chunk);
    EXPECT_EQ(status.code(), c.code);
    EXPECT_EQ(status.message(), c.message);
    EXPECT_EQ(Scores(*holder), before);
  }
}

TEST_F(CrossMentionScoringTest, UnknownTokensTakeTheUnkEmbedding) {
  ProbeSpec spec;
  spec.probe = Probe::kWordEmbedding;
  spec.weights = {1, 100};
  spec.scale = 1e-4f;
  // An "<UNK>" embedding of the wrong length fails every chunk that needs
  // it, and only those.
  std::unique_ptr<CrossMentionScorer> scorer =
      MakeScorer(BuildProbeModel(spec), Bytes({1, 2, 3}));
  ASSERT_NE(scorer, nullptr);
  auto unknown = MakeChunk({"alpha", "gamma"}, {{0, 1}});
  absl::Status status = scorer->ScoreChunk(store(), unknown->chunk);
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(status.message(), "Wrong word embedding size: expected 2, got 3");
  auto known = MakeChunk({"alpha", "beta"}, {{1, 2}});
  ASSERT_TRUE(scorer->ScoreChunk(store(), known->chunk).ok());
  EXPECT_THAT(Scores(*known), ElementsAre(FloatEq(0.403f)));
}

TEST_F(CrossMentionScoringTest, FailedInvocationIsReported) {
  ProbeSpec spec;
  spec.probe = Probe::kNumWordsIndex;
  std::unique_ptr<CrossMentionScorer> scorer = MakeScorer(spec);
  ASSERT_NE(scorer, nullptr);
  auto fits = MakeChunk(std::vector<std::string>(7, "alpha"), {{0, 1}});
  EXPECT_TRUE(scorer->ScoreChunk(store(), fits->chunk).ok());
  // Eight tokens make the model index past its table.
  auto fails = MakeChunk(std::vector<std::string>(8, "alpha"), {{0, 1}});
  absl::Status status = scorer->ScoreChunk(store(), fails->chunk);
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(status.message(), "Failed to invoke interpreter");
  EXPECT_THAT(Scores(*fails), ElementsAre(0.5f));
}

// A value outside [0, 1] stops the chunk at that candidate: those before it
// keep their new values, those after it their priors.
TEST_F(CrossMentionScoringTest, PredictionOutsideTheUnitIntervalFails) {
  ProbeSpec spec;
  spec.scale = 0.5f;
  std::unique_ptr<CrossMentionScorer> scorer = MakeScorer(spec);
  ASSERT_NE(scorer, nullptr);
  struct Case {
    float prior;
    std::string message;
  };
  const Case cases[] = {
      {3.0f, "Predicted value needs to be in [0, 1], got 1.500000"},
      {-1.0f, "Predicted value needs to be in [0, 1], got -0.500000"},
      {std::numeric_limits<float>::quiet_NaN(),
       "Predicted value needs to be in [0, 1], got nan"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.message);
    auto holder = MakeChunk(
        {"alpha"}, {{0, 1, 0.4f}, {0, 1, 0.6f}, {0, 1, c.prior}, {0, 1, 2.0f}});
    absl::Status status = scorer->ScoreChunk(store(), holder->chunk);
    EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(status.message(), c.message);
    const std::vector<float> scores = Scores(*holder);
    EXPECT_FLOAT_EQ(scores[0], 0.2f);
    EXPECT_FLOAT_EQ(scores[1], 0.3f);
    EXPECT_FLOAT_EQ(scores[3], 2.0f);
  }
}

// ---- The tensors themselves
// --------------------------------------------------

// A scorer over a model whose inputs have the given element types, built
// without Create's checks.
std::unique_ptr<CrossMentionScorer> ScorerWithInputTypes(
    const std::vector<tflite::TensorType>& types, const CrossMentionLimits& l) {
  using namespace tflite;  // NOLINT: the writer's enum names.
  fixture::ContractModelWriter writer(l);
  for (int i = 0; i < kCrossMentionInputCount; ++i) {
    writer.inputs[i].type = types[i];
  }

  auto bytes = std::make_unique<std::string>(
      writer.Build(fixture::ConstantScores(0.0f)));
  auto model =
      FlatBufferModel::VerifyAndBuildFromBuffer(bytes->data(), bytes->size());
  if (model == nullptr) return nullptr;
  std::unique_ptr<Interpreter> interpreter;
  if (InterpreterBuilder(
          *model, *CreateCrossMentionOpResolver())(&interpreter) != kTfLiteOk ||
      interpreter->AllocateTensors() != kTfLiteOk) {
    return nullptr;
  }
  return std::make_unique<CrossMentionScorer>(
      std::move(interpreter), std::move(model), std::move(bytes), Bytes({1, 2}),
      l.max_chunk_tokens, l.word_embedding_size, l.max_candidates,
      l.entity_embedding_size);
}

// The inputs are taken in a fixed order, each failing with its own message
// when its element type is not the expected one.
TEST_F(CrossMentionScoringTest, InputsAreTakenInOrder) {
  using tflite::TensorType;
  const std::vector<TensorType> right = {
      tflite::TensorType_UINT8,  tflite::TensorType_INT32,
      tflite::TensorType_INT32,  tflite::TensorType_INT32,
      tflite::TensorType_INT32,  tflite::TensorType_FLOAT32,
      tflite::TensorType_UINT8,  tflite::TensorType_FLOAT32,
      tflite::TensorType_FLOAT32};
  struct Step {
    int input;
    std::string message;
  };
  const Step order[] = {
      {6, "Failed to initialize entity embedding input"},
      {2, "Failed to initialize num candidates input"},
      {3, "Failed to initialize token range input"},
      {4, "Failed to initialize capitalization input"},
      {5, "Failed to initialize prior input"},
      {0, "Failed to initialize word_embeddings input"},
      {1, "Failed to initialize num words input"},
      {7, "Failed to initialize entity links input"},
      {8, "Failed to initialize context entity links input"},
  };
  const CrossMentionLimits limits = kProbeLimits;
  // Step k: the inputs of steps k and later all have a wrong type.
  for (size_t k = 0; k < std::size(order); ++k) {
    SCOPED_TRACE(order[k].message);
    std::vector<TensorType> types = right;
    for (size_t j = k; j < std::size(order); ++j) {
      TensorType& type = types[order[j].input];
      type = type == tflite::TensorType_FLOAT32 ? tflite::TensorType_INT32
             : type == tflite::TensorType_INT32 ? tflite::TensorType_FLOAT32
                                                : tflite::TensorType_INT8;
    }
    std::unique_ptr<CrossMentionScorer> scorer =
        ScorerWithInputTypes(types, limits);
    ASSERT_NE(scorer, nullptr);
    auto holder = MakeChunk({"alpha"}, {{0, 1}});
    absl::Status status = scorer->ScoreChunk(store(), holder->chunk);
    EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
    EXPECT_EQ(status.message(), order[k].message);
  }
  // All types right: the constant model scores 0.
  std::unique_ptr<CrossMentionScorer> scorer =
      ScorerWithInputTypes(right, limits);
  ASSERT_NE(scorer, nullptr);
  auto holder = MakeChunk({"alpha"}, {{0, 1}});
  ASSERT_TRUE(scorer->ScoreChunk(store(), holder->chunk).ok());
  EXPECT_THAT(Scores(*holder), ElementsAre(0.0f));
}

// Only the chunk's own entries are written: a smaller chunk after a larger
// one leaves the rest as it was, and the counts tell the model how much to
// read.
TEST_F(CrossMentionScoringTest, CountsAndRowsOfASmallerChunk) {
  std::unique_ptr<CrossMentionScorer> scorer = MakeScorer(ProbeSpec());
  ASSERT_NE(scorer, nullptr);
  auto large = MakeChunk({"alpha", "beta", "gamma"},
                         {{0, 1, 0.1f}, {1, 2, 0.2f}, {2, 3, 0.3f}});
  ASSERT_TRUE(scorer->ScoreChunk(store(), large->chunk).ok());
  auto small = MakeChunk({"beta"}, {{0, 1, 0.9f}});
  ASSERT_TRUE(scorer->ScoreChunk(store(), small->chunk).ok());

  tflite::Interpreter* interpreter = scorer->interpreter();
  EXPECT_EQ(interpreter->typed_input_tensor<int32_t>(1)[0], 1);
  EXPECT_EQ(interpreter->typed_input_tensor<int32_t>(2)[0], 1);
  const float* prior = interpreter->typed_input_tensor<float>(5);
  EXPECT_THAT(std::vector<float>(prior, prior + 3),
              ElementsAre(0.9f, 0.2f, 0.3f));
  const uint8_t* words = interpreter->typed_input_tensor<uint8_t>(0);
  // Row 0 now "beta"; row 1 still "beta" and row 2 "<UNK>" from before.
  EXPECT_THAT(std::vector<uint8_t>(words, words + 6),
              ElementsAre(30, 40, 30, 40, 1, 2));
}

// ---- Score ------------------------------------------------------------------

// A request of `num_tokens` tokens ("t0", ...; none has a word embedding).
TokenizedDocument MakeDocument(int num_tokens) {
  TokenizedDocument document;
  for (int t = 0; t < num_tokens; ++t) {
    NormalizedToken token;
    token.text = absl::StrCat("t", t);
    document.tokens.push_back(token);
  }
  document.texts.push_back("");
  return document;
}

// Adds a mention over [begin, end) with a candidate per (id, prior).
Mention& AddMention(CandidateMap* map, int32_t begin, int32_t end,
                    std::vector<std::pair<PackedMid, float>> candidates) {
  Mention& mention = (*map)[{begin, end}];
  for (const auto& [id, prior] : candidates) {
    mention.candidates.emplace_back(id, prior);
  }
  return mention;
}

std::vector<float> MentionScores(const Mention& mention) {
  std::vector<float> scores;
  for (const Candidate& candidate : mention.candidates) {
    scores.push_back(candidate.score());
  }
  return scores;
}

std::vector<std::string> DebugStrings(const Mention& mention) {
  std::vector<std::string> texts;
  for (const Candidate& candidate : mention.candidates) {
    texts.push_back(candidate.debug_string());
  }
  return texts;
}

class CrossMentionScoreTest : public CrossMentionScoringTest {
 protected:
  void SetUp() override {
    // The model predicts each candidate's prior (times `scale`).
    scorer_ = MakeScorer(spec_);
    ASSERT_NE(scorer_, nullptr);
    for (PackedMid id : {1, 2, 3, 4, 5}) {
      records_[id].entity_embedding = Bytes({1, 1});
    }
    records_[9];  // an entity without an embedding
  }

  absl::Status Score(int32_t debug_level) {
    return scorer_->Score(document_, records_, store(), debug_level, &map_);
  }

  ProbeSpec spec_;
  std::unique_ptr<CrossMentionScorer> scorer_;
  TokenizedDocument document_ = MakeDocument(10);
  EntityRecordMap records_;
  CandidateMap map_;
};

TEST_F(CrossMentionScoreTest, EmptyMapIsLeftAsItIs) {
  EXPECT_TRUE(Score(1).ok());
  EXPECT_TRUE(map_.empty());
}

// A sum over 1.00001 is divided out, the raw values kept in the debug text
// at every debug level; the open-world share is what the sum leaves.
TEST_F(CrossMentionScoreTest, SharesAndDivisionOfEachMention) {
  struct Case {
    int32_t debug_level;
    std::vector<float> priors;
    std::vector<float> scores;
    float open_world;
    std::vector<std::string> debug;
  };
  const Case cases[] = {
      {0,
       {0.7f, 0.6f},
       {0.7f / 1.3f, 0.6f / 1.3f},
       0.0f,
       {"Unnormalized cross mention score: 0.7000\n",
        "Unnormalized cross mention score: 0.6000\n"}},
      {2,
       {0.7f, 0.6f},
       {0.7f / 1.3f, 0.6f / 1.3f},
       0.0f,
       {"Unnormalized cross mention score: 0.7000\n",
        "Unnormalized cross mention score: 0.6000\n"}},
      {1,
       {0.7f, 0.6f},
       {0.7f / 1.3f, 0.6f / 1.3f},
       0.0f,
       {"Unnormalized cross mention score: 0.7000\n"
        "Cross mention score: 0.5385\n",
        "Unnormalized cross mention score: 0.6000\n"
        "Cross mention score: 0.4615\n"}},
      {0, {0.5f, 0.2f}, {0.5f, 0.2f}, 1.0f - (0.5f + 0.2f), {"", ""}},
      {1,
       {0.5f, 0.2f},
       {0.5f, 0.2f},
       1.0f - (0.5f + 0.2f),
       {"Cross mention score: 0.5000\n", "Cross mention score: 0.2000\n"}},
      // 1.000005 is not over the limit: nothing divided, no share left.
      {0, {0.6f, 0.400005f}, {0.6f, 0.400005f}, 0.0f, {"", ""}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(absl::StrCat("level ", c.debug_level, ", priors ", c.priors[0],
                              " ", c.priors[1]));
    map_.clear();
    Mention& mention =
        AddMention(&map_, 2, 3, {{1, c.priors[0]}, {2, c.priors[1]}});
    ASSERT_TRUE(Score(c.debug_level).ok());
    EXPECT_THAT(MentionScores(mention), Pointwise(FloatEq(), c.scores));
    EXPECT_FLOAT_EQ(mention.open_world_score, c.open_world);
    EXPECT_EQ(DebugStrings(mention), c.debug);
  }
}

// Empty mentions (wherever they stand) get the whole open-world share;
// candidates without an entity embedding keep their priors, which still
// count for their mention's share.
TEST_F(CrossMentionScoreTest, MentionsTheModelDoesNotSee) {
  spec_.scale = 0.5f;
  scorer_ = MakeScorer(spec_);
  ASSERT_NE(scorer_, nullptr);
  Mention& first = AddMention(&map_, 0, 1, {});
  Mention& unembedded = AddMention(&map_, 1, 2, {{9, 0.3f}});
  Mention& mixed = AddMention(&map_, 3, 4, {{1, 0.8f}, {9, 0.1f}});
  Mention& middle = AddMention(&map_, 4, 5, {});
  ASSERT_TRUE(Score(1).ok());
  EXPECT_FLOAT_EQ(first.open_world_score, 1.0f);
  EXPECT_FLOAT_EQ(middle.open_world_score, 1.0f);
  EXPECT_THAT(MentionScores(unembedded), ElementsAre(0.3f));
  EXPECT_FLOAT_EQ(unembedded.open_world_score, 0.7f);
  EXPECT_THAT(MentionScores(mixed), ElementsAre(FloatEq(0.4f), 0.1f));
  EXPECT_FLOAT_EQ(mixed.open_world_score, 1.0f - (0.4f + 0.1f));
  EXPECT_EQ(DebugStrings(unembedded),
            std::vector<std::string>{"Cross mention score: 0.3000\n"});
}

// The debug texts carry printf's "%.4f" digits for any value a mention
// may hold: a tie rounds to even, a negative zero keeps its sign, and
// values without digits read as printf writes them.
TEST_F(CrossMentionScoreTest, DebugTextsKeepPrintfDigits) {
  const float large = 1e10f;
  const float tie = 0.53125f;
  Mention& kept = AddMention(&map_, 0, 1, {{9, tie}, {9, large}, {9, -0.0f}});
  const float infinity = std::numeric_limits<float>::infinity();
  Mention& inf = AddMention(&map_, 1, 2, {{9, infinity}});
  ASSERT_TRUE(Score(1).ok());
  const float sum = tie + large;
  EXPECT_EQ(DebugStrings(kept),
            (std::vector<std::string>{
                "Unnormalized cross mention score: 0.5312\n" +
                    absl::StrFormat("Cross mention score: %.4f\n", tie / sum),
                "Unnormalized cross mention score: 10000000000.0000\n"
                "Cross mention score: 1.0000\n",
                "Unnormalized cross mention score: -0.0000\n"
                "Cross mention score: -0.0000\n"}));
  // inf / inf: the processor's NaN, with whatever sign it gives.
  EXPECT_EQ(
      DebugStrings(inf),
      std::vector<std::string>{
          "Unnormalized cross mention score: inf\n" +
          absl::StrFormat("Cross mention score: %.4f\n", infinity / infinity)});
}

// A failing chunk ends the call: earlier chunks stay rescored, later ones
// keep their priors, and no mention gets its share or a debug text.
TEST_F(CrossMentionScoreTest, FailingChunkStopsTheCall) {
  spec_.limits.max_candidates = 2;
  spec_.scale = 0.5f;
  scorer_ = MakeScorer(spec_);
  ASSERT_NE(scorer_, nullptr);
  Mention& a = AddMention(&map_, 0, 1, {{1, 0.4f}, {2, 0.6f}});
  Mention& b = AddMention(&map_, 1, 2, {{3, 0.2f}, {4, 3.0f}});
  Mention& c = AddMention(&map_, 2, 3, {{5, 0.8f}});
  for (Mention* mention : {&a, &b, &c}) mention->open_world_score = 0.125f;

  absl::Status status = Score(0);
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(status.message(),
            "Predicted value needs to be in [0, 1], got 1.500000");
  EXPECT_THAT(MentionScores(a), ElementsAre(FloatEq(0.2f), FloatEq(0.3f)));
  EXPECT_THAT(MentionScores(b), ElementsAre(FloatEq(0.1f), 3.0f));
  EXPECT_THAT(MentionScores(c), ElementsAre(0.8f));
  for (Mention* mention : {&a, &b, &c}) {
    EXPECT_EQ(mention->open_world_score, 0.125f);
    for (const std::string& text : DebugStrings(*mention)) EXPECT_EQ(text, "");
  }
}

// A failure while building the chunks changes nothing at all.
TEST_F(CrossMentionScoreTest, ChunkThatCannotBeBuiltChangesNothing) {
  Mention& a = AddMention(&map_, 0, 1, {{1, 0.9f}});
  Mention& b = AddMention(&map_, 1, 10, {{2, 0.9f}});
  document_ = MakeDocument(12);
  // Limits: 8 tokens; b's range holds 9.
  absl::Status status = Score(1);
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(status.message(),
            "Chunk for has 9 tokens, but at most 8 are supported.");
  EXPECT_THAT(MentionScores(a), ElementsAre(0.9f));
  EXPECT_THAT(MentionScores(b), ElementsAre(0.9f));
  EXPECT_EQ(a.open_world_score, 0.0f);
}

// A document of several chunks through a model that reads every input:
// the scores, shares and debug texts are pinned bit for bit, so that no
// change to how chunks are cut or tensors filled goes unnoticed. Priors and
// link values are powers of two, so the context links do not depend on the
// order they are summed in.
TEST_F(CrossMentionScoringTest, DocumentScoresStayAsRecorded) {
  ProbeSpec spec;
  spec.probe = Probe::kMixed;
  spec.weights = {1, 2};
  spec.indices = {1, 4, 6, 9};
  std::unique_ptr<CrossMentionScorer> scorer = MakeScorer(spec);
  ASSERT_NE(scorer, nullptr);

  const std::string text =
      "Alpha beta GAMMA alpha Beta delta ALPHA beta gamma Alpha epsilon beta "
      "Gamma alpha BETA zeta";
  TokenizedDocument document;
  document.texts.push_back(text);
  for (size_t begin = 0; begin < text.size();) {
    size_t end = text.find(' ', begin);
    if (end == std::string::npos) end = text.size();
    NormalizedToken token;
    token.text = absl::AsciiStrToLower(text.substr(begin, end - begin));
    token.begin = static_cast<int32_t>(begin);
    token.end = static_cast<int32_t>(end);
    document.tokens.push_back(token);
    begin = end + 1;
  }

  EntityRecordMap records;
  for (PackedMid id = 1; id <= 8; ++id) {
    records[id].entity_embedding =
        Bytes({static_cast<uint8_t>(10 * id), static_cast<uint8_t>(7 * id)});
  }
  records[2].links = {{1, 0.5f}, {3, 0.25f}};
  records[4].links = {{5, 1.0f}};
  records[6].links = {{2, 0.125f}, {7, 0.5f}};
  records[8].links = {{8, 0.25f}};
  records[9];  // no embedding

  CandidateMap map;
  const struct {
    int32_t begin;
    int32_t end;
    std::vector<std::pair<PackedMid, float>> candidates;
  } mentions[] = {
      {0, 1, {{1, 0.5f}, {2, 0.25f}}},
      {2, 3, {{3, 0.75f}}},
      {3, 5, {{2, 0.5f}, {4, 0.25f}, {9, 0.125f}}},
      {6, 7, {{5, 0.5f}, {6, 0.5f}}},
      {8, 9, {{7, 0.25f}}},
      {9, 11, {{1, 0.125f}, {8, 0.625f}, {3, 0.25f}}},
      {12, 13, {{6, 0.75f}, {4, 0.5f}}},
      {14, 16, {{8, 0.375f}}},
  };
  for (const auto& m : mentions) {
    Mention& mention = AddMention(&map, m.begin, m.end, m.candidates);
    mention.byte_begin = document.tokens[m.begin].begin;
    mention.byte_end = document.tokens[m.end - 1].end;
  }

  ASSERT_TRUE(scorer->Score(document, records, store(), 1, &map).ok());
  std::vector<float> scores;
  std::vector<float> open_world;
  std::string debug;
  for (const auto& [range, mention] : map) {
    for (const Candidate& candidate : mention.candidates) {
      scores.push_back(candidate.score());
      debug += candidate.debug_string();
    }
    open_world.push_back(mention.open_world_score);
  }
  const std::vector<float> expected_scores = {
      0x1.f4243p-2f,  0x1.05ede8p-1f, 0x1.40802cp-1f, 0x1.f4ae8ep-2f,
      0x1.ae797p-2f,  0x1.73600ep-4f, 0x1.199956p-1f, 0x1.cccd52p-2f,
      0x1.2b8a6cp-1f, 0x1.2e3baep-2f, 0x1.a5cd52p-2f, 0x1.2bf6fep-2f,
      0x1.020a06p-1f, 0x1.fbebf4p-2f, 0x1.55e292p-1f};
  const std::vector<float> expected_open_world = {0.0f, 0x1.7effa8p-2f, 0.0f,
                                                  0.0f, 0x1.a8eb28p-2f, 0.0f,
                                                  0.0f, 0x1.543adcp-2f};
  EXPECT_EQ(scores, expected_scores);
  EXPECT_EQ(open_world, expected_open_world);
  // The raw values of the 12 candidates of divided mentions, and every
  // final score.
  const std::vector<std::string> lines = absl::StrSplit(debug, '\n');
  ASSERT_EQ(lines.size(), 28u);
  EXPECT_EQ(lines[0], "Unnormalized cross mention score: 0.5924");
  EXPECT_EQ(lines[1], "Cross mention score: 0.4884");
  EXPECT_EQ(std::count_if(lines.begin(), lines.end(),
                          [](const std::string& line) {
                            return absl::StartsWith(line, "Unnormalized");
                          }),
            12);
}

TEST_F(CrossMentionScoreTest, ScorerWithoutInterpreterFails) {
  CrossMentionScorer scorer(nullptr, nullptr, nullptr, Bytes({1, 2}), 8, 2, 4,
                            2);
  AddMention(&map_, 0, 1, {{1, 0.5f}});
  absl::Status status = scorer.Score(document_, records_, store(), 0, &map_);
  EXPECT_EQ(status.code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(status.message(), "Interpreter not initialized.");
}

// ---- Through the annotator --------------------------------------------------

// A model that enables the cross-mention scorer: its predictions replace
// the priors of the entities that have an embedding.
TEST(CrossMentionAnnotatorTest, AnnotatesWithTheCrossMentionModel) {
  fixture::ScopedTempDir dir("cross_mention_annotator");
  fixture::ModelBuilder builder;
  builder.feature_flags().set_cross_mention_scorer(true);
  builder.AddWordEmbedding("<UNK>", Bytes({1, 2}));
  builder.AddWordEmbedding("paris", Bytes({3, 4}));
  // byte 0 + 100 * byte 1 of the entity embedding, times 0.01.
  ProbeSpec spec;
  spec.probe = Probe::kEntityEmbedding;
  spec.weights = {1, 100};
  spec.scale = 0.01f;
  builder.SetCrossMentionModel(BuildProbeModel(spec));
  builder.AddEntity(fixture::EntitySpec("/m/05qtj", "Paris")
                        .WithPrior(0.6f)
                        .WithEmbedding(Bytes({50, 0})));
  builder.AddEntity(
      fixture::EntitySpec("/m/0bcd", "Paris Hilton").NotIndexed());
  builder.AddName(0, "paris", "/m/0bcd", 0.2f);
  builder.AddEntity(fixture::EntitySpec("/m/0dfg", "Texas")
                        .WithPrior(0.9f)
                        .WithEmbedding(Bytes({20, 0})));
  absl::StatusOr<EntityAnnotatorOptions> options = builder.Write(dir.path());
  ASSERT_TRUE(options.ok()) << options.status();

  std::unique_ptr<TextNormalizer> normalizer = *CreateTextNormalizer();
  LevelDbFileStorage storage(leveldb::Env::Default());
  absl::StatusOr<std::unique_ptr<EntityAnnotator>> annotator =
      CreateEntityAnnotator(
          *options,
          [&](absl::string_view text) { return normalizer->Normalize(text); },
          &storage);
  ASSERT_TRUE(annotator.ok()) << annotator.status();

  const std::vector<std::string> texts = {"I love Paris", "Paris, Texas"};
  AsciiTokenizer tokenizer;
  const TokenizedDocument document =
      fixture::TokenizeTexts(*normalizer, tokenizer, texts);
  AnnotationOptions annotation_options;
  annotation_options.max_ngram_tokens = 3;
  annotation_options.debug_level = 1;
  const std::vector<EntityAnnotations> result =
      (*annotator)->Annotate(document, annotation_options);
  ASSERT_THAT(result, SizeIs(2));

  // Per text: mid to (score, debug text); several annotations of a mid
  // keep the last.
  auto by_mid = [](const EntityAnnotations& list) {
    std::map<std::string, std::pair<float, std::string>> found;
    for (const EntityAnnotation& a : list.annotations()) {
      found[a.entity().mid()] = {a.score(), a.debug_string()};
    }
    return found;
  };
  // Paris: 0.5 from the model; Paris Hilton, without an embedding, keeps
  // its prior 0.2; Texas 0.2 from the model.
  const auto first = by_mid(result[0]);
  ASSERT_EQ(first.size(), 2u);
  EXPECT_FLOAT_EQ(first.at("/m/05qtj").first, 0.5f);
  EXPECT_THAT(first.at("/m/05qtj").second,
              ::testing::EndsWith("Cross mention score: 0.5000\n"));
  EXPECT_FLOAT_EQ(first.at("/m/0bcd").first, 0.2f);
  const auto second = by_mid(result[1]);
  ASSERT_EQ(second.size(), 3u);
  EXPECT_FLOAT_EQ(second.at("/m/05qtj").first, 0.5f);
  EXPECT_FLOAT_EQ(second.at("/m/0dfg").first, 0.2f);
}

}  // namespace
}  // namespace repository_ostrel::ondevice
