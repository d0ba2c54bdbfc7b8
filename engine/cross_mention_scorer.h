#ifndef KELVANE_ENGINE_CROSS_MENTION_SCORER_H_
#define KELVANE_ENGINE_CROSS_MENTION_SCORER_H_

// Rescores all candidates of a text together with a TensorFlow Lite model
// that sees every candidate of a window of tokens at once. The model file
// must have nine inputs and one output; the sizes of inputs 0 and 6 set the
// scorer's limits.

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "engine/candidate_map.h"
#include "engine/cross_mention_contract.h"
#include "engine/entity_messages.h"
#include "engine/tokenized_document.h"
#include "store/file_storage.h"
#include "store/sense_leveldb_model.h"
#include "tflite/c/common.h"
#include "tflite/interpreter.h"
#include "tflite/model.h"

namespace repository_ostrel::ondevice {

struct CrossMentionChunk;

class CrossMentionScorer {
 public:
  // Reads the model file once through `file_storage`, builds the model over
  // those bytes, builds and allocates its interpreter and checks the
  // model's nine inputs and its output. `unk_embedding` stands in for every
  // token without an embedding of its own.
  static absl::StatusOr<std::unique_ptr<CrossMentionScorer>> Create(
      absl::string_view model_file_path, std::string unk_embedding,
      LevelDbFileStorage* file_storage);

  // Takes the values as they are; the model must point into
  // `*model_bytes` and the interpreter must come from the model.
  CrossMentionScorer(std::unique_ptr<tflite::Interpreter> interpreter,
                     std::unique_ptr<tflite::FlatBufferModel> model,
                     std::unique_ptr<std::string> model_bytes,
                     std::string unk_embedding, int32_t max_chunk_tokens,
                     int32_t word_embedding_size, int32_t max_candidates,
                     int32_t entity_embedding_size);

  CrossMentionScorer(const CrossMentionScorer&) = delete;
  CrossMentionScorer& operator=(const CrossMentionScorer&) = delete;

  // Replaces the priors of the candidates whose entity has an embedding by
  // the model's predictions.
  virtual absl::Status Score(const TokenizedDocument& document,
                             const EntityRecordMap& records,
                             const SenseLevelDbModel& model,
                             int32_t debug_level, CandidateMap* candidates);

  virtual ~CrossMentionScorer() = default;

  // Fills the inputs from one chunk, invokes the model and writes the
  // predictions into the chunk's candidates. Score calls it for every
  // chunk; it is public so that tests and benchmarks can score one chunk.
  absl::Status ScoreChunk(const SenseLevelDbModel& model,
                          const CrossMentionChunk& chunk);

  // For tests, benchmarks and fuzzers.
  tflite::Interpreter* interpreter() const { return interpreter_.get(); }
  const std::string& unk_embedding() const { return unk_embedding_; }
  int32_t max_chunk_tokens() const { return limits_.max_chunk_tokens; }
  int32_t word_embedding_size() const { return limits_.word_embedding_size; }
  int32_t max_candidates() const { return limits_.max_candidates; }
  int32_t entity_embedding_size() const {
    return limits_.entity_embedding_size;
  }

 private:
  // The data of the nine inputs, taken afresh for every chunk.
  struct ChunkInputs {
    uint8_t* word_embeddings = nullptr;
    int32_t* num_words = nullptr;
    int32_t* num_candidates = nullptr;
    int32_t* token_range = nullptr;
    int32_t* capitalization = nullptr;
    float* prior = nullptr;
    uint8_t* entity_embeddings = nullptr;
    float* entity_links = nullptr;
    float* context_links = nullptr;
  };

  // The steps of ScoreChunk, in its order.
  static absl::Status TakeInputs(tflite::Interpreter* interpreter,
                                 const CrossMentionLimits& limits,
                                 int32_t num_candidates, ChunkInputs* inputs);
  absl::Status FillWordEmbeddings(const SenseLevelDbModel& model,
                                  const std::vector<absl::string_view>& tokens,
                                  const ChunkInputs& inputs) const;
  absl::Status FillCandidates(const CrossMentionChunk& chunk,
                              const ChunkInputs& inputs) const;
  absl::Status WriteBackPredictions(tflite::Interpreter* interpreter,
                                    const CrossMentionChunk& chunk) const;

  // Declared in this order so that destruction releases the interpreter
  // before the model it was built from, and the model before the bytes it
  // points into. The bytes sit behind a pointer so that their address never
  // changes, however the owner moves.
  std::unique_ptr<std::string> model_bytes_;
  std::unique_ptr<tflite::FlatBufferModel> model_;
  std::unique_ptr<tflite::Interpreter> interpreter_;
  std::string unk_embedding_;
  CrossMentionLimits limits_;
};

// The tensor of input `input_index` (a position in the interpreter's input
// list) when it has `expected_type` and `expected_dims` (-1: any size).
absl::StatusOr<TfLiteTensor*> ValidateInputTensor(
    int32_t input_index, TfLiteType expected_type,
    std::vector<int32_t> expected_dims, tflite::Interpreter* interpreter);

// ValidateInputTensor's status alone.
absl::Status CheckInputTensor(int32_t input_index, TfLiteType expected_type,
                              std::vector<int32_t> expected_dims,
                              tflite::Interpreter* interpreter);

}  // namespace repository_ostrel::ondevice

#endif  // KELVANE_ENGINE_CROSS_MENTION_SCORER_H_
