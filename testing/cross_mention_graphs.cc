#include "testing/cross_mention_graphs.h"

#include <algorithm>
#include <random>

#include "engine/cross_mention_contract.h"
#include "testing/cross_mention_contract_model.h"
#include "testing/random_values.h"
#include "testing/tflite_writer.h"

namespace tflite {
namespace testutil {
namespace {

std::vector<uint8_t> Bytes(std::mt19937* rng, size_t n) {
  return RandomInts<uint8_t>(rng, n, 0, 255);
}

}  // namespace

CrossMentionInputTensors AddCrossMentionInputs(ModelWriter* w) {
  namespace ondevice = repository_ostrel::ondevice;
  const ondevice::fixture::ContractModelWriter contract(
      {kBenchTokens, kBenchWordEmbeddingSize, kBenchCandidates,
       kBenchEntityEmbeddingSize});
  const std::vector<int> t =
      ondevice::fixture::AddContractInputs(contract.inputs, w);
  CrossMentionInputTensors in;
  in.word_embeddings = t[ondevice::kWordEmbeddingsInput];
  in.num_words = t[ondevice::kNumWordsInput];
  in.num_candidates = t[ondevice::kNumCandidatesInput];
  in.token_range = t[ondevice::kTokenRangeInput];
  in.capitalization = t[ondevice::kCapitalizationInput];
  in.prior = t[ondevice::kPriorInput];
  in.entity_embedding = t[ondevice::kEntityEmbeddingInput];
  in.entity_links = t[ondevice::kEntityLinksInput];
  in.context_entity_links = t[ondevice::kContextEntityLinksInput];
  // The graphs read the byte inputs as values around 0.
  w->SetQuantization(in.word_embeddings, 1.0f / 128, 128);
  w->SetQuantization(in.entity_embedding, 1.0f / 128, 128);
  w->SetInputs(t);
  return in;
}

std::string BuildCrossMentionShapedModel(uint32_t seed) {
  std::mt19937 rng(seed);
  const int n = kBenchCandidates;
  const int h1 = 128;
  const int h2 = 64;
  ModelWriter w;
  const CrossMentionInputTensors in = AddCrossMentionInputs(&w);
  const int words = in.word_embeddings;
  const int entities = in.entity_embedding;
  const int prior = in.prior;

  // Entities through two dense layers.
  const int e = w.AddTensor(TensorType_FLOAT32, {n, kBenchEntityEmbeddingSize});
  w.AddOperator(BuiltinOperator_DEQUANTIZE, {entities}, {e});
  const int w1 = w.AddConstant<float>(
      TensorType_FLOAT32, {h1, kBenchEntityEmbeddingSize},
      RandomFloats(&rng, h1 * kBenchEntityEmbeddingSize, 0.2f));
  const int b1 = w.AddConstant<float>(TensorType_FLOAT32, {h1},
                                      RandomFloats(&rng, h1, 0.1f));
  const int a1 = w.AddTensor(TensorType_FLOAT32, {n, h1});
  OpOptions relu;
  relu.activation = ActivationFunctionType_RELU;
  w.AddOperator(BuiltinOperator_FULLY_CONNECTED, {e, w1, b1}, {a1}, relu);
  const int w2 = w.AddConstant<float>(TensorType_FLOAT32, {h2, h1},
                                      RandomFloats(&rng, h2 * h1, 0.1f));
  const int b2 = w.AddConstant<float>(TensorType_FLOAT32, {h2},
                                      RandomFloats(&rng, h2, 0.1f));
  const int a2 = w.AddTensor(TensorType_FLOAT32, {n, h2});
  w.AddOperator(BuiltinOperator_FULLY_CONNECTED, {a1, w2, b2}, {a2}, relu);

  // The tokens' mean embedding, projected and added to every candidate.
  const int t = w.AddTensor(TensorType_FLOAT32,
                            {kBenchTokens, kBenchWordEmbeddingSize});
  w.AddOperator(BuiltinOperator_DEQUANTIZE, {words}, {t});
  const int axis0 = w.AddConstant<int32_t>(TensorType_INT32, {1}, {0});
  const int pooled = w.AddTensor(TensorType_FLOAT32,
                                 {1, kBenchWordEmbeddingSize});
  OpOptions keep;
  keep.keep_dims = true;
  w.AddOperator(BuiltinOperator_MEAN, {t, axis0}, {pooled}, keep);
  const int wt = w.AddConstant<float>(
      TensorType_FLOAT32, {h2, kBenchWordEmbeddingSize},
      RandomFloats(&rng, h2 * kBenchWordEmbeddingSize, 0.2f));
  const int context = w.AddTensor(TensorType_FLOAT32, {1, h2});
  w.AddOperator(BuiltinOperator_FULLY_CONNECTED, {pooled, wt, -1}, {context});
  const int combined = w.AddTensor(TensorType_FLOAT32, {n, h2});
  w.AddOperator(BuiltinOperator_ADD, {a2, context}, {combined});

  // One logit per candidate, plus its prior; softmax over the candidates.
  const int w3 = w.AddConstant<float>(TensorType_FLOAT32, {1, h2},
                                      RandomFloats(&rng, h2, 0.3f));
  const int b3 = w.AddConstant<float>(TensorType_FLOAT32, {1}, {0.05f});
  const int logit = w.AddTensor(TensorType_FLOAT32, {n, 1});
  w.AddOperator(BuiltinOperator_FULLY_CONNECTED, {combined, w3, b3}, {logit});
  const int row_shape = w.AddConstant<int32_t>(TensorType_INT32, {2}, {1, n});
  const int row = w.AddTensor(TensorType_FLOAT32, {1, n});
  w.AddOperator(BuiltinOperator_RESHAPE, {logit, row_shape}, {row});
  const int prior_row = w.AddTensor(TensorType_FLOAT32, {1, n});
  w.AddOperator(BuiltinOperator_RESHAPE, {prior, row_shape}, {prior_row});
  const int scored = w.AddTensor(TensorType_FLOAT32, {1, n});
  w.AddOperator(BuiltinOperator_ADD, {row, prior_row}, {scored});
  const int soft = w.AddTensor(TensorType_FLOAT32, {1, n});
  OpOptions softmax;
  softmax.beta = 1.0f;
  w.AddOperator(BuiltinOperator_SOFTMAX, {scored}, {soft}, softmax);
  const int out_shape = w.AddConstant<int32_t>(TensorType_INT32, {1}, {n});
  const int out = w.AddTensor(TensorType_FLOAT32, {n}, "scores");
  w.AddOperator(BuiltinOperator_RESHAPE, {soft, out_shape}, {out});

  w.SetOutputs({out});
  return w.Build();
}

std::vector<ReferenceTensor> CrossMentionShapedInputs(uint32_t seed) {
  std::mt19937 rng(seed);
  const int n = kBenchCandidates;
  std::vector<int32_t> ranges;
  std::vector<int32_t> caps;
  for (int i = 0; i < n; ++i) {
    ranges.push_back(i);
    ranges.push_back(i + 1);
    caps.push_back(i % 3);
  }
  return {
      ReferenceTensor::Of<uint8_t>(
          kTfLiteUInt8, {kBenchTokens, kBenchWordEmbeddingSize},
          Bytes(&rng, kBenchTokens * kBenchWordEmbeddingSize)),
      ReferenceTensor::Of<int32_t>(kTfLiteInt32, {1}, {kBenchTokens}),
      ReferenceTensor::Of<int32_t>(kTfLiteInt32, {1}, {n}),
      ReferenceTensor::Of<int32_t>(kTfLiteInt32, {n, 2}, ranges),
      ReferenceTensor::Of<int32_t>(kTfLiteInt32, {n}, caps),
      ReferenceTensor::Of<float>(kTfLiteFloat32, {n}, RandomFloats(&rng, n, 1.0f)),
      ReferenceTensor::Of<uint8_t>(
          kTfLiteUInt8, {n, kBenchEntityEmbeddingSize},
          Bytes(&rng, n * kBenchEntityEmbeddingSize)),
      ReferenceTensor::Of<float>(kTfLiteFloat32, {n, n},
                                 RandomFloats(&rng, n * n, 1.0f)),
      ReferenceTensor::Of<float>(kTfLiteFloat32, {n}, RandomFloats(&rng, n, 1.0f)),
  };
}

namespace {

// Adds an operator with a new output tensor and returns that tensor, so
// that the realistic graph reads as a list of steps.
class GraphSteps {
 public:
  GraphSteps(ModelWriter* w, std::mt19937* rng) : w_(w), rng_(rng) {}

  int Op(BuiltinOperator op, std::vector<int> inputs, TensorType type,
         std::vector<int> shape, OpOptions options = OpOptions()) {
    const int out = w_->AddTensor(type, std::move(shape));
    w_->AddOperator(op, std::move(inputs), {out}, options);
    return out;
  }
  int Float(BuiltinOperator op, std::vector<int> inputs,
            std::vector<int> shape, OpOptions options = OpOptions()) {
    return Op(op, std::move(inputs), TensorType_FLOAT32, std::move(shape),
              options);
  }
  int Int(BuiltinOperator op, std::vector<int> inputs, std::vector<int> shape,
          OpOptions options = OpOptions()) {
    return Op(op, std::move(inputs), TensorType_INT32, std::move(shape),
              options);
  }

  int FloatConst(std::vector<int> shape, std::vector<float> values) {
    return w_->AddConstant<float>(TensorType_FLOAT32, std::move(shape),
                                  values);
  }
  int IntConst(std::vector<int> shape, std::vector<int32_t> values) {
    return w_->AddConstant<int32_t>(TensorType_INT32, std::move(shape),
                                    values);
  }
  int Iota(int n) {
    std::vector<int32_t> v(n);
    for (int i = 0; i < n; ++i) v[i] = i;
    return IntConst({n}, v);
  }

  // [batch, depth] -> [batch, units] with random weights and bias.
  int Dense(int input, int batch, int depth, int units, float weight_scale,
            ActivationFunctionType activation = ActivationFunctionType_NONE) {
    const int weights =
        FloatConst({units, depth}, RandomFloats(rng_, units * depth, weight_scale));
    const int bias = FloatConst({units}, RandomFloats(rng_, units, 0.1f));
    OpOptions options;
    options.activation = activation;
    return Float(BuiltinOperator_FULLY_CONNECTED, {input, weights, bias},
                 {batch, units}, options);
  }

  // Bytes [rows, cols] to floats centred on 0 with scale 1/128.
  int Centre(int bytes, int rows, int cols) {
    const int f = Float(BuiltinOperator_CAST, {bytes}, {rows, cols});
    const int c = Float(BuiltinOperator_SUB, {f, FloatConst({1}, {128.f})},
                        {rows, cols});
    return Float(BuiltinOperator_MUL, {c, FloatConst({1}, {1.f / 128})},
                 {rows, cols});
  }

  // Sum over axis 1, kept: [rows, cols] -> [rows, 1].
  int RowSum(int x, int rows, BuiltinOperator op = BuiltinOperator_SUM) {
    OpOptions keep;
    keep.keep_dims = true;
    return Float(op, {x, IntConst({1}, {1})}, {rows, 1}, keep);
  }

  // int [rows, 1] -> float, at least 1 (a divisor).
  int AtLeastOne(int length, int rows) {
    const int f = Float(BuiltinOperator_CAST, {length}, {rows, 1});
    return Float(BuiltinOperator_MAXIMUM, {f, FloatConst({1}, {1.f})},
                 {rows, 1});
  }

 private:
  ModelWriter* w_;
  std::mt19937* rng_;
};

}  // namespace

std::string BuildRealisticCrossMentionModel(uint32_t seed,
                                            PrefixSums prefix_sums) {
  std::mt19937 rng(seed);
  const int t = kBenchTokens;
  const int n = kBenchCandidates;
  const int h = 64;
  const int window = 3;
  ModelWriter w;
  GraphSteps g(&w, &rng);
  const CrossMentionInputTensors in = AddCrossMentionInputs(&w);

  // Word rows through a dense layer, rows past num_words zeroed.
  const int words = g.Centre(in.word_embeddings, t, kBenchWordEmbeddingSize);
  const int wd = g.Dense(words, t, kBenchWordEmbeddingSize, h, 0.25f);
  const int wh = g.Float(BuiltinOperator_TANH, {wd}, {t, h});
  const int word_live = g.Op(BuiltinOperator_LESS, {g.Iota(t), in.num_words},
                             TensorType_BOOL, {t});
  const int word_mask_flat =
      g.Float(BuiltinOperator_CAST, {word_live}, {t});
  const int word_mask = g.Float(BuiltinOperator_RESHAPE,
                                {word_mask_flat, g.IntConst({2}, {t, 1})},
                                {t, 1});
  const int hidden = g.Float(BuiltinOperator_MUL, {wh, word_mask}, {t, h});

  // Entity rows through a dense layer.
  const int entities =
      g.Centre(in.entity_embedding, n, kBenchEntityEmbeddingSize);
  const int ed = g.Dense(entities, n, kBenchEntityEmbeddingSize, h, 0.25f);
  const int entity = g.Float(BuiltinOperator_TANH, {ed}, {n, h});

  // Row i of the prefix sums is the sum of the hidden rows before i.
  int prefix;
  if (prefix_sums == PrefixSums::kCumsum) {
    const int padded = g.Float(
        BuiltinOperator_PAD, {hidden, g.IntConst({2, 2}, {1, 0, 0, 0})},
        {t + 1, h});
    prefix = g.Float(BuiltinOperator_CUMSUM, {padded, g.IntConst({}, {0})},
                     {t + 1, h});
  } else {
    std::vector<float> triangle((t + 1) * t, 0.f);
    for (int i = 0; i <= t; ++i) {
      for (int j = 0; j < i; ++j) triangle[i * t + j] = 1.f;
    }
    const int perm = g.IntConst({2}, {1, 0});
    const int columns =
        g.Float(BuiltinOperator_TRANSPOSE, {hidden, perm}, {h, t});
    const int sums = g.Float(BuiltinOperator_FULLY_CONNECTED,
                             {columns, g.FloatConst({t + 1, t}, triangle), -1},
                             {h, t + 1});
    prefix = g.Float(BuiltinOperator_TRANSPOSE, {sums, perm}, {t + 1, h});
  }
  // The sum and mean of the hidden rows in [from, to), per candidate.
  auto span_mean = [&](int from, int to, int from_rows, int to_rows) {
    const int sum = g.Float(
        BuiltinOperator_SUB,
        {g.Float(BuiltinOperator_GATHER, {prefix, to_rows}, {n, h}),
         g.Float(BuiltinOperator_GATHER, {prefix, from_rows}, {n, h})},
        {n, h});
    const int length = g.Int(BuiltinOperator_SUB, {to, from}, {n, 1});
    return g.Float(BuiltinOperator_DIV, {sum, g.AtLeastOne(length, n)},
                   {n, h});
  };
  const int flat = g.IntConst({1}, {n});
  auto rows = [&](int column) {
    return g.Int(BuiltinOperator_RESHAPE, {column, flat}, {n});
  };
  auto dot_with_entity = [&](int x) {
    return g.RowSum(g.Float(BuiltinOperator_MUL, {x, entity}, {n, h}), n);
  };

  // Token ranges, kept inside the words.
  const int range =
      g.Int(BuiltinOperator_MINIMUM, {in.token_range, in.num_words}, {n, 2});
  const int range_begin = w.AddTensor(TensorType_INT32, {n, 1});
  const int range_end = w.AddTensor(TensorType_INT32, {n, 1});
  OpOptions split;
  split.num_splits = 2;
  w.AddOperator(BuiltinOperator_SPLIT, {g.IntConst({}, {1}), range},
                {range_begin, range_end}, split);
  const int begin_rows = rows(range_begin);
  const int end_rows = rows(range_end);
  const int span_length =
      g.Int(BuiltinOperator_SUB, {range_end, range_begin}, {n, 1});
  const int span_size = g.AtLeastOne(span_length, n);
  const int span = span_mean(range_begin, range_end, begin_rows, end_rows);

  // The span against the entity: dot product and cosine.
  const int span_dot = dot_with_entity(span);
  const int span_cosine = g.RowSum(
      g.Float(BuiltinOperator_MUL,
              {g.Float(BuiltinOperator_L2_NORMALIZATION, {span}, {n, h}),
               g.Float(BuiltinOperator_L2_NORMALIZATION, {entity}, {n, h})},
              {n, h}),
      n);

  // The windows before and after the span against the entity.
  const int left = g.Int(
      BuiltinOperator_MAXIMUM,
      {g.Int(BuiltinOperator_SUB, {range_begin, g.IntConst({1}, {window})},
             {n, 1}),
       g.IntConst({1}, {0})},
      {n, 1});
  const int left_dot =
      dot_with_entity(span_mean(left, range_begin, rows(left), begin_rows));
  const int right = g.Int(
      BuiltinOperator_MINIMUM,
      {g.Int(BuiltinOperator_ADD, {range_end, g.IntConst({1}, {window})},
             {n, 1}),
       in.num_words},
      {n, 1});
  const int right_dot =
      dot_with_entity(span_mean(range_end, right, end_rows, rows(right)));

  // Links: the link-weighted mean of the other entities, its agreement
  // with this one, the strongest link.
  const int entity_columns = g.Float(
      BuiltinOperator_TRANSPOSE, {entity, g.IntConst({2}, {1, 0})}, {h, n});
  const int linked = g.Float(BuiltinOperator_FULLY_CONNECTED,
                             {in.entity_links, entity_columns, -1}, {n, h});
  const int link_total = g.Float(
      BuiltinOperator_ADD,
      {g.RowSum(in.entity_links, n), g.FloatConst({1}, {1e-3f})}, {n, 1});
  const int linked_mean =
      g.Float(BuiltinOperator_DIV, {linked, link_total}, {n, h});
  const int coherence = dot_with_entity(linked_mean);
  const int strongest =
      g.RowSum(in.entity_links, n, BuiltinOperator_REDUCE_MAX);
  const int column = g.IntConst({2}, {n, 1});
  const int context = g.Float(BuiltinOperator_RESHAPE,
                              {in.context_entity_links, column}, {n, 1});
  const int prior =
      g.Float(BuiltinOperator_RESHAPE, {in.prior, column}, {n, 1});
  OpOptions last_axis;
  last_axis.axis = -1;
  const int capitalization = g.Float(
      BuiltinOperator_ONE_HOT,
      {in.capitalization, g.IntConst({}, {4}), g.FloatConst({}, {1.f}),
       g.FloatConst({}, {0.f})},
      {n, 4}, last_axis);

  // Everything side by side, two dense layers, a probability per live
  // candidate.
  const std::vector<int> parts = {span,        entity,    linked_mean,
                                  span_dot,    span_cosine, left_dot,
                                  right_dot,   coherence, strongest,
                                  context,     prior,     span_size,
                                  capitalization};
  const int features = 3 * h + 9 + 4;
  OpOptions concat;
  concat.axis = 1;
  const int joined =
      g.Float(BuiltinOperator_CONCATENATION, parts, {n, features}, concat);
  const int layer = g.Dense(joined, n, features, h, 0.1f,
                            ActivationFunctionType_RELU);
  const int logit = g.Dense(layer, n, h, 1, 0.3f);
  const int probability = g.Float(
      BuiltinOperator_LOGISTIC,
      {g.Float(BuiltinOperator_RESHAPE, {logit, flat}, {n})}, {n});
  const int live = g.Float(
      BuiltinOperator_CAST,
      {g.Op(BuiltinOperator_LESS, {g.Iota(n), in.num_candidates},
            TensorType_BOOL, {n})},
      {n});
  const int scores = w.AddTensor(TensorType_FLOAT32, {n}, "scores");
  w.AddOperator(BuiltinOperator_MUL, {probability, live}, {scores});
  w.SetOutputs({scores});
  return w.Build();
}

std::vector<ReferenceTensor> RealisticCrossMentionInputs(uint32_t seed,
                                                         int num_words,
                                                         int num_candidates) {
  std::mt19937 rng(seed);
  const int n = kBenchCandidates;
  std::uniform_int_distribution<int> start(0, num_words - 1);
  std::uniform_int_distribution<int> length(1, 4);
  std::uniform_int_distribution<int> cap(0, 3);
  std::vector<int32_t> ranges(2 * n, 0);
  std::vector<int32_t> caps(n, 0);
  std::vector<float> links(n * n, 0.f);
  std::vector<float> prior(n, 0.f);
  std::vector<float> context(n, 0.f);
  std::uniform_real_distribution<float> unit(0.f, 1.f);
  for (int i = 0; i < num_candidates; ++i) {
    ranges[2 * i] = start(rng);
    ranges[2 * i + 1] = std::min(ranges[2 * i] + length(rng), num_words);
    caps[i] = cap(rng);
    prior[i] = unit(rng);
    context[i] = unit(rng);
    // Row length num_candidates, as a scoring call writes the links.
    for (int j = 0; j < num_candidates; ++j) {
      if (i != j && unit(rng) < 0.3f) links[i * num_candidates + j] = unit(rng);
    }
  }
  std::vector<uint8_t> words = Bytes(&rng, kBenchTokens * kBenchWordEmbeddingSize);
  std::fill(words.begin() + num_words * kBenchWordEmbeddingSize, words.end(),
            128);
  return {
      ReferenceTensor::Of<uint8_t>(
          kTfLiteUInt8, {kBenchTokens, kBenchWordEmbeddingSize}, words),
      ReferenceTensor::Of<int32_t>(kTfLiteInt32, {1}, {num_words}),
      ReferenceTensor::Of<int32_t>(kTfLiteInt32, {1}, {num_candidates}),
      ReferenceTensor::Of<int32_t>(kTfLiteInt32, {n, 2}, ranges),
      ReferenceTensor::Of<int32_t>(kTfLiteInt32, {n}, caps),
      ReferenceTensor::Of<float>(kTfLiteFloat32, {n}, prior),
      ReferenceTensor::Of<uint8_t>(
          kTfLiteUInt8, {n, kBenchEntityEmbeddingSize},
          Bytes(&rng, n * kBenchEntityEmbeddingSize)),
      ReferenceTensor::Of<float>(kTfLiteFloat32, {n, n}, links),
      ReferenceTensor::Of<float>(kTfLiteFloat32, {n}, context),
  };
}

}  // namespace testutil
}  // namespace tflite
