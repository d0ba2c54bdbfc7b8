// The scoring calls of CrossMentionScorer: cutting the candidates into
// chunks, one model invocation per chunk, and the final pass that gives
// every mention its open-world share.

#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "absl/strings/string_view.h"
#include "engine/cross_mention_chunks.h"
#include "engine/cross_mention_contract.h"
#include "engine/cross_mention_scorer.h"
#include "engine/link_scorer.h"

namespace repository_ostrel::ondevice {
namespace {

// The data of input `index` as T when the tensor exists, has T's element
// type and holds at least `min_elements` values; else null. The sizes were
// checked at creation, but a tensor whose shape the graph computes can be
// resized when the model runs.
template <typename T>
T* TypedInput(tflite::Interpreter* interpreter, int index,
              int64_t min_elements) {
  T* data = interpreter->typed_input_tensor<T>(index);
  if (data == nullptr) return nullptr;
  const TfLiteTensor* tensor = interpreter->input_tensor(index);
  if (min_elements < 0 ||
      tensor->bytes < static_cast<uint64_t>(min_elements) * sizeof(T)) {
    return nullptr;
  }
  return data;
}

// The data of `input` as its contract gives it; a tensor that does not
// meet it fails with the input's own message.
template <typename T>
absl::Status TakeInput(tflite::Interpreter* interpreter,
                       CrossMentionInput input,
                       const CrossMentionLimits& limits, T** data) {
  const CrossMentionTensorSpec& spec = kCrossMentionInputs[input];
  *data = TypedInput<T>(interpreter, input, ContractElements(spec, limits));
  if (*data == nullptr) {
    return absl::FailedPreconditionError(
        absl::StrCat("Failed to initialize ", spec.name, " input"));
  }
  return absl::OkStatus();
}

// Input data are made readable in the interpreter's own tensor order, and
// a failure names the tensor index, not the input position.
absl::Status InvokeModel(tflite::Interpreter* interpreter) {
  for (const int tensor_index : interpreter->inputs()) {
    if (interpreter->EnsureTensorDataIsReadable(tensor_index) != kTfLiteOk) {
      return absl::FailedPreconditionError(
          absl::StrFormat("Input tensor %d is not readable", tensor_index));
    }
  }
  if (interpreter->Invoke() != kTfLiteOk) {
    return absl::FailedPreconditionError("Failed to invoke interpreter");
  }
  return absl::OkStatus();
}

// The open-world share is what the mention's scores leave of 1; scores
// summing to more than 1.00001 are divided by their sum.
void ShareAndNormalize(Mention* mention) {
  if (mention->candidates.empty()) {
    mention->open_world_score = 1.0f;
    return;
  }
  float sum = 0.0f;
  for (const Candidate& candidate : mention->candidates) {
    sum += candidate.score();
  }
  // Written so that a sum that is not a number leaves no share.
  const float rest = 1.0f - sum;
  mention->open_world_score = rest > 0.0f ? rest : 0.0f;
  if (!(sum > 1.00001f)) return;
  // The model's raw values are kept in the debug text at every level: the
  // division hides that the model overshot.
  for (Candidate& candidate : mention->candidates) {
    candidate.AppendUnnormalizedScoreLine(candidate.score());
    candidate.set_score(candidate.score() / sum);
  }
}

void AppendFinalScores(Mention* mention) {
  for (Candidate& candidate : mention->candidates) {
    AppendScoreLine("Cross mention score: ", candidate.score(),
                    candidate.mutable_debug_string());
  }
}

}  // namespace

// In the order the scorer has always taken them; the candidate count is
// written as soon as its tensor is in hand.
absl::Status CrossMentionScorer::TakeInputs(tflite::Interpreter* interpreter,
                                            const CrossMentionLimits& limits,
                                            int32_t num_candidates,
                                            ChunkInputs* inputs) {
  absl::Status status = TakeInput(interpreter, kEntityEmbeddingInput, limits,
                                  &inputs->entity_embeddings);
  if (!status.ok()) return status;
  status = TakeInput(interpreter, kNumCandidatesInput, limits,
                     &inputs->num_candidates);
  if (!status.ok()) return status;
  inputs->num_candidates[0] = num_candidates;
  status =
      TakeInput(interpreter, kTokenRangeInput, limits, &inputs->token_range);
  if (!status.ok()) return status;
  status = TakeInput(interpreter, kCapitalizationInput, limits,
                     &inputs->capitalization);
  if (!status.ok()) return status;
  status = TakeInput(interpreter, kPriorInput, limits, &inputs->prior);
  if (!status.ok()) return status;
  status = TakeInput(interpreter, kWordEmbeddingsInput, limits,
                     &inputs->word_embeddings);
  if (!status.ok()) return status;
  status = TakeInput(interpreter, kNumWordsInput, limits, &inputs->num_words);
  if (!status.ok()) return status;
  status =
      TakeInput(interpreter, kEntityLinksInput, limits, &inputs->entity_links);
  if (!status.ok()) return status;
  return TakeInput(interpreter, kContextEntityLinksInput, limits,
                   &inputs->context_links);
}

absl::Status CrossMentionScorer::Score(const TokenizedDocument& document,
                                       const EntityRecordMap& records,
                                       const SenseLevelDbModel& model,
                                       int32_t debug_level,
                                       CandidateMap* candidates) {
  if (interpreter_ == nullptr) {
    return absl::FailedPreconditionError("Interpreter not initialized.");
  }
  if (candidates->empty()) return absl::OkStatus();

  // Chunks are cut and scored one at a time, so that a long request holds
  // one chunk, not all; a first walk checks every chunk's span, because a
  // chunk that cannot be cut fails the request before any is scored.
  const ContextLinks context_links =
      ComputeContextEntityLinks(records, *candidates);
  CrossMentionChunk chunk;
  {
    CrossMentionChunker chunker(document, records, context_links,
                                limits_.max_chunk_tokens,
                                limits_.max_candidates, candidates);
    while (chunker.NextCandidates(&chunk)) {
      absl::Status status = chunker.CheckSpan(chunk);
      if (!status.ok()) return status;
    }
  }
  CrossMentionChunker chunker(document, records, context_links,
                              limits_.max_chunk_tokens, limits_.max_candidates,
                              candidates);
  while (chunker.NextCandidates(&chunk)) {
    absl::Status status = chunker.Complete(&chunk);
    if (!status.ok()) return status;
    status = ScoreChunk(model, chunk);
    if (!status.ok()) return status;
  }

  for (auto& [range, mention] : *candidates) {
    ShareAndNormalize(&mention);
    if (debug_level == 1) AppendFinalScores(&mention);
  }
  return absl::OkStatus();
}

absl::Status CrossMentionScorer::ScoreChunk(const SenseLevelDbModel& model,
                                            const CrossMentionChunk& chunk) {
  const int64_t n = static_cast<int64_t>(chunk.candidates.size());
  if (n == 0 || n > limits_.max_candidates) {
    return absl::FailedPreconditionError(absl::StrFormat(
        "Received invalid number of candidates: expected [1, %d], got %d",
        limits_.max_candidates, n));
  }
  tflite::Interpreter* interpreter = interpreter_.get();
  ChunkInputs inputs;
  absl::Status status =
      TakeInputs(interpreter, limits_, static_cast<int32_t>(n), &inputs);
  if (!status.ok()) return status;
  status = FillWordEmbeddings(model, chunk.tokens, inputs);
  if (!status.ok()) return status;
  status = FillCandidates(chunk, inputs);
  if (!status.ok()) return status;
  status = InvokeModel(interpreter);
  if (!status.ok()) return status;
  return WriteBackPredictions(interpreter, chunk);
}

absl::Status CrossMentionScorer::FillWordEmbeddings(
    const SenseLevelDbModel& model,
    const std::vector<absl::string_view>& tokens,
    const ChunkInputs& inputs) const {
  const int64_t w = static_cast<int64_t>(tokens.size());
  if (w == 0 || w > limits_.max_chunk_tokens) {
    return absl::FailedPreconditionError(absl::StrFormat(
        "Chunk has %d tokens, but must be in [1, %d].", w,
        limits_.max_chunk_tokens));
  }
  inputs.num_words[0] = static_cast<int32_t>(w);

  const size_t word_size = static_cast<size_t>(limits_.word_embedding_size);
  // One buffer for the whole chunk: its storage is reused token after token.
  std::string embedding;
  for (int64_t t = 0; t < w; ++t) {
    const std::string& bytes = model.ReadWordEmbedding(tokens[t], &embedding)
                                   ? embedding
                                   : unk_embedding_;
    if (bytes.size() != word_size) {
      return absl::FailedPreconditionError(
          absl::StrFormat("Wrong word embedding size: expected %d, got %d",
                          limits_.word_embedding_size, bytes.size()));
    }
    if (word_size > 0) {
      std::memcpy(inputs.word_embeddings + t * word_size, bytes.data(),
                  word_size);
    }
  }
  return absl::OkStatus();
}

absl::Status CrossMentionScorer::FillCandidates(
    const CrossMentionChunk& chunk, const ChunkInputs& inputs) const {
  const int64_t n = static_cast<int64_t>(chunk.candidates.size());
  if (static_cast<int64_t>(chunk.links.size()) != n) {
    return absl::FailedPreconditionError(
        absl::StrFormat("Wrong candidate links size: expected %d, got %d", n,
                        chunk.links.size()));
  }

  const size_t entity_size = static_cast<size_t>(limits_.entity_embedding_size);
  for (int64_t i = 0; i < n; ++i) {
    const ChunkCandidate& candidate = chunk.candidates[i];
    if (candidate.token_begin < 0 ||
        candidate.token_begin >= candidate.token_end ||
        candidate.token_end > limits_.max_chunk_tokens) {
      return absl::OutOfRangeError(absl::StrFormat(
          "Token range [%d, %d) out of range [0, %d)", candidate.token_begin,
          candidate.token_end, limits_.max_chunk_tokens));
    }
    inputs.token_range[2 * i] = candidate.token_begin;
    inputs.token_range[2 * i + 1] = candidate.token_end;
    inputs.capitalization[i] = candidate.capitalization;
    inputs.prior[i] = candidate.candidate->score();
    inputs.context_links[i] = candidate.context_link;

    if (candidate.entity_embedding.size() != entity_size) {
      return absl::FailedPreconditionError(absl::StrFormat(
          "Wrong entity embedding size: expected %d, got %d",
          limits_.entity_embedding_size, candidate.entity_embedding.size()));
    }
    if (entity_size > 0) {
      std::memcpy(inputs.entity_embeddings + i * entity_size,
                  candidate.entity_embedding.data(), entity_size);
    }

    // Rows are n long, not max_candidates: the model reads the first n * n
    // values.
    const std::vector<float>& row = chunk.links[i];
    if (static_cast<int64_t>(row.size()) != n) {
      return absl::FailedPreconditionError(absl::StrFormat(
          "Wrong candidate links size for candidate %d: expected %d, got %d", i,
          n, row.size()));
    }
    std::memcpy(inputs.entity_links + i * n, row.data(), n * sizeof(float));
  }
  return absl::OkStatus();
}

absl::Status CrossMentionScorer::WriteBackPredictions(
    tflite::Interpreter* interpreter, const CrossMentionChunk& chunk) const {
  const int64_t n = static_cast<int64_t>(chunk.candidates.size());
  const float* output = interpreter->typed_output_tensor<float>(kScoresOutput);
  // The output's shape may be computed when the model runs: it must still
  // hold a value for every candidate.
  if (output == nullptr || interpreter->output_tensor(kScoresOutput)->bytes <
                               static_cast<uint64_t>(n) * sizeof(float)) {
    return absl::FailedPreconditionError("Failed to initialize output");
  }
  for (int64_t i = 0; i < n; ++i) {
    const float value = output[i];
    if (!(value >= 0.0f && value <= 1.0f)) {
      return absl::FailedPreconditionError(absl::StrFormat(
          "Predicted value needs to be in [0, 1], got %f", value));
    }
    chunk.candidates[i].candidate->set_score(value);
  }
  return absl::OkStatus();
}

}  // namespace repository_ostrel::ondevice
