#ifndef KELVANE_ENGINE_CONTEXT_SCORER_H_
#define KELVANE_ENGINE_CONTEXT_SCORER_H_

// The context scorer: a one-unit logistic layer over a candidate's retrieval
// prior and the cosine similarity between its entity embedding and the
// summed word embeddings of the tokens around its mention, with weights
// chosen by the mention's capitalization.

#include <array>
#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "engine/candidate_map.h"
#include "engine/normalized_token.h"
#include "schema/scorer_settings.pb.h"
#include "store/sense_leveldb_model.h"

namespace repository_ostrel::ondevice {

// The new score of `candidate` (read for its prior; at debug level 1 its
// debug text grows), a candidate of `mention` under `range`. `tokens` are
// all tokens of the request and `fragment_text` the mention's input text as
// the host passed it. Every problem gives back the prior; a null candidate
// gives 0.
float ScoreContext(absl::string_view entity_embedding,
                   absl::Span<const NormalizedToken> tokens,
                   absl::string_view fragment_text, const TokenRange& range,
                   const Mention& mention, const SenseLevelDbModel& model,
                   int32_t debug_level, Candidate* candidate);

// The texts of up to `window` tokens on each side of `range`, in token
// order, never the range's own tokens. The window reaches across texts.
std::vector<absl::string_view> CollectContextWords(
    absl::Span<const NormalizedToken> tokens, const TokenRange& range,
    int32_t window);

// Cosine of two embedding vectors; 0 when either is all zeros.
float CosineSimilarity(const std::array<int32_t, kEmbeddingDimension>& a,
                       const std::array<int32_t, kEmbeddingDimension>& b);

// The weights of a `Capitalization` class when the settings hold them, else
// the default weights.
ContextScorerModelInfo::PredictionLayerWeights SelectPredictionLayerWeights(
    const ContextScorerModelInfo& info, int32_t capitalization);

// The `Capitalization` class of the bytes [begin, end) of `text`, by the
// share of ASCII capitals per word; CAPITALIZATION_UNSPECIFIED when the
// range does not fit the text or holds no word.
int32_t ComputeCapitalization(absl::string_view text, int32_t begin,
                              int32_t end);

// The number of non-empty pieces between the bytes " \n\t,.!?".
int32_t CountWords(absl::string_view text);

}  // namespace repository_ostrel::ondevice

#endif  // KELVANE_ENGINE_CONTEXT_SCORER_H_
