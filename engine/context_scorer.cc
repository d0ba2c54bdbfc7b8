/*
 * Rescores an entity candidate by how well its embedding fits the words around its mention.
 * ScoreContext sums the embeddings of the nearby words, takes the cosine with the entity's vector,
 * and feeds it with the prior into a logistic layer whose weights depend on the capitalisation of
 * the mention. When an input is missing or malformed, it falls back to the prior. The helpers keep
 * no state; they pick the context words, compare vectors, choose weights and classify
 * capitalisation.
 */
#include "engine/context_scorer.h"

#include <algorithm>
#include <cmath>

#include "absl/status/statusor.h"
#include "absl/strings/str_format.h"
#include "absl/strings/str_join.h"
#include "absl/strings/str_split.h"
#include "schema/enums.pb.h"
#include "store/diagnostics.h"

namespace repository_ostrel::ondevice {

// The new score is returned and the candidate's own score is left as it was; only its debug string
// may be written. All early exits return that score, except for a null candidate, which yields 0.
float ScoreContext(absl::string_view entity_embedding,
                   absl::Span<const NormalizedToken> tokens,
                   absl::string_view fragment_text, const TokenRange& range,
                   const Mention& mention, const SenseLevelDbModel& model,
                   int32_t debug_level, Candidate* candidate) {
  if (candidate == nullptr) {
    DiscardDiagnostic("ML scorer received an null annotation to evaluate");
    return 0.0f;
  }
  const bool debug = debug_level == 1;
  // Stays null unless debugging is on, so each use below must remain behind `debug`. Fetching it
  // unconditionally would create the field on every candidate.
  std::string* debug_string = nullptr;
  if (debug) {
    debug_string = candidate->mutable_debug_string();
    debug_string->append("\nStarting context scoring");
  }
  const float prior = candidate->score();

  if (entity_embedding.empty()) {
    if (debug) {
      absl::StrAppendFormat(
          debug_string,
          "\nMissing entity embedding, returning original prior=%.4f\n", prior);
    }
    return prior;
  }

  const ContextScorerModelInfo& info =
      model.model_metadata().context_scorer_info();
  const std::vector<absl::string_view> context_words =
      CollectContextWords(tokens, range, info.context_window());
  if (context_words.empty()) {
    if (debug) {
      absl::StrAppendFormat(
          debug_string,
          "\nMissing context words, returning original prior=%.4f\n", prior);
    }
    return prior;
  }

  absl::StatusOr<std::array<int32_t, kEmbeddingDimension>> entity_vector =
      ParseEmbeddingString(entity_embedding);
  if (!entity_vector.ok()) {
    DiscardDiagnostic(
        "Error when parsing entity embedding string with status: ",
        entity_vector.status());
    return prior;
  }

  if (debug) {
    absl::StrAppendFormat(debug_string, "\nContext words: %s\n",
                          absl::StrJoin(context_words, ", "));
  }

  // Starts at zero because the word vectors are added into it. A plain sum is enough: cosine
  // ignores length, so dividing by the number of words would not change the result.
  std::array<int32_t, kEmbeddingDimension> context_vector{};
  bool any_embedding = false;
  std::string embedding;  // one buffer for all the words
  for (const absl::string_view word : context_words) {
    // Words without an embedding are skipped and do not end the scoring, unlike malformed ones.
    if (!model.ReadWordEmbedding(word, &embedding)) continue;
    absl::StatusOr<std::array<int32_t, kEmbeddingDimension>> word_vector =
        ParseEmbeddingString(embedding);
    if (!word_vector.ok()) {
      // A malformed word embedding ends this candidate's scoring, whatever
      // the earlier words gave.
      DiscardDiagnostic(
          "Error when parsing word embedding string with status: ",
          word_vector.status());
      return prior;
    }
    any_embedding = true;
    for (int i = 0; i < kEmbeddingDimension; ++i) {
      context_vector[i] += (*word_vector)[i];
    }
    if (debug) {
      absl::StrAppendFormat(debug_string, "%s(%.4f) ", word,
                            CosineSimilarity(*entity_vector, *word_vector));
    }
  }
  // Tested by flag and not by looking for a zero sum, since vectors that were found can cancel
  // out. In that case the cosine is 0 and the logistic layer still runs.
  if (!any_embedding) {
    if (debug) {
      absl::StrAppendFormat(
          debug_string,
          "\nNo context words with embeddings, returning original "
          "prior=%.4f\n",
          prior);
    }
    return prior;
  }

  const float cosine = CosineSimilarity(*entity_vector, context_vector);
  const int32_t capitalization =
      ComputeCapitalization(fragment_text, mention.byte_begin, mention.byte_end);
  const ContextScorerModelInfo::PredictionLayerWeights weights =
      SelectPredictionLayerWeights(info, capitalization);

  // The narrowing points are part of the model's contract: trained scores
  // are reproduced only with this exact sequence of roundings.
  const double z = (static_cast<double>(prior) * weights.prior_weight() +
                    weights.cosine_weight() * static_cast<double>(cosine)) +
                   weights.bias();
  const float negated_z = -static_cast<float>(z);
  const float e = static_cast<float>(std::exp(static_cast<double>(negated_z)));
  // Logistic function of z: z = 0 gives e = 1 and a score of 0.5, and a larger z gives a score
  // nearer to 1.
  const float score = 1.0f / (e + 1.0f);

  if (debug) {
    absl::StrAppendFormat(debug_string,
                          "\nprior=%.4f, cosine_sim(entity, context)=%.4f, "
                          "capitalization_score=%d, score=",
                          prior, cosine, capitalization);
    absl::StrAppendFormat(debug_string,
                          "sigmoid(%.4f * %.4f + %.4f * %.4f + %.4f) = %.4f\n",
                          cosine, weights.cosine_weight(), prior,
                          weights.prior_weight(), weights.bias(), score);
  }
  return score;
}

// Takes up to `window` tokens on each side and leaves out the mention itself: with 10 tokens,
// range [3, 5) and window 2, it returns tokens 1, 2, 5 and 6 in text order. The views refer to the
// tokens' text, which must outlive the result.
std::vector<absl::string_view> CollectContextWords(
    absl::Span<const NormalizedToken> tokens, const TokenRange& range,
    int32_t window) {
  // The window comes from the model file: computed in 64 bits and clamped
  // to the token list, no window value can overflow or reach outside it.
  const int64_t n = static_cast<int64_t>(tokens.size());
  const auto clamp = [n](int64_t value) {
    return std::min(std::max<int64_t>(value, 0), n);
  };
  const int64_t begin = range.first;
  const int64_t end = range.second;
  // Near the start of the text the window is cut, not shifted: begin 1 with window 3 gives -2,
  // clamped to 0, so just one word comes from the left.
  const int64_t left_begin = clamp(begin - window);
  const int64_t left_end = clamp(begin);
  const int64_t right_begin = clamp(end);
  const int64_t right_end = clamp(end + window);

  std::vector<absl::string_view> words;
  // A negative window leaves a side inverted, and so empty.
  const int64_t left = std::max<int64_t>(left_end - left_begin, 0);
  const int64_t right = std::max<int64_t>(right_end - right_begin, 0);
  // Each side was floored at zero first, because a negative total would turn into a huge size_t
  // here.
  words.reserve(static_cast<size_t>(left + right));
  for (int64_t i = left_begin; i < left_end; ++i) {
    words.push_back(tokens[i].text);
  }
  for (int64_t i = right_begin; i < right_end; ++i) {
    words.push_back(tokens[i].text);
  }
  return words;
}

float CosineSimilarity(const std::array<int32_t, kEmbeddingDimension>& a,
                       const std::array<int32_t, kEmbeddingDimension>& b) {
  // 64-bit sums: the squared norm of a context vector leaves the 32-bit
  // range once some 64 words are summed.
  int64_t dot = 0;
  int64_t norm_a = 0;
  int64_t norm_b = 0;
  for (int i = 0; i < kEmbeddingDimension; ++i) {
    dot += int64_t{a[i]} * b[i];
    norm_a += int64_t{a[i]} * a[i];
    norm_b += int64_t{b[i]} * b[i];
  }
  // A zero vector has no direction, and dividing by its norm would give NaN, which would spread
  // into the score.
  if (norm_a == 0 || norm_b == 0) return 0.0f;
  // The roots are taken separately because the product of the two squared norms might not fit in
  // 64 bits. For example, (3, 4) and (4, 3) give 24 / (5 * 5) = 0.96.
  const double root_a = std::sqrt(static_cast<double>(norm_a));
  const double root_b = std::sqrt(static_cast<double>(norm_b));
  return static_cast<float>(static_cast<double>(dot) / (root_a * root_b));
}

// A class whose own weights are absent from the model falls through to the default weights, as
// does an unspecified capitalisation.
ContextScorerModelInfo::PredictionLayerWeights SelectPredictionLayerWeights(
    const ContextScorerModelInfo& info, int32_t capitalization) {
  switch (capitalization) {
    case LOWER_CASE:
      if (info.has_lower_case_weights()) return info.lower_case_weights();
      break;
    case SENTENCE_BEGINNING:
      if (info.has_sentence_beginning_weights()) {
        return info.sentence_beginning_weights();
      }
      break;
    case PARTIALLY_CAPITALIZED:
      if (info.has_partially_capitalized_weights()) {
        return info.partially_capitalized_weights();
      }
      break;
    case CAPITALIZED:
      if (info.has_capitalized_weights()) return info.capitalized_weights();
      break;
    default:
      break;
  }
  return info.default_weights();
}

// Compares the number of capital letters, not of capitalised words, with the number of words.
// "USA" has three capitals for one word and counts as CAPITALIZED. Just the ASCII letters A to Z
// are counted.
int32_t ComputeCapitalization(absl::string_view text, int32_t begin,
                              int32_t end) {
  // Offsets compare as unsigned numbers, so a negative end never fits.
  const uint64_t first = static_cast<uint32_t>(begin);
  const uint64_t last = static_cast<uint32_t>(end);
  if (text.size() < last) return CAPITALIZATION_UNSPECIFIED;
  // An inverted range is never produced by the tokenizers; it has no span.
  if (first > last) return CAPITALIZATION_UNSPECIFIED;
  // The checks above guarantee first <= last <= text.size(), so substr cannot start past the end
  // and the length cannot wrap around.
  const absl::string_view span = text.substr(first, last - first);

  const int32_t words = CountWords(span);
  // A span that is empty or holds only separators has no words to compare with.
  if (words == 0) return CAPITALIZATION_UNSPECIFIED;
  const int64_t upper = std::count_if(
      span.begin(), span.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
  const double upper_count = static_cast<double>(upper);
  const double word_count = static_cast<double>(words);
  // Three capitals in three words exceed 2.1 and give CAPITALIZED. One in three exceeds only 0.9
  // and gives PARTIALLY_CAPITALIZED, while one in four stays below 1.2 and gives LOWER_CASE.
  if (upper_count > 0.7 * word_count) return CAPITALIZED;
  if (upper_count > word_count * 0.3) return PARTIALLY_CAPITALIZED;
  return LOWER_CASE;
}

// Splits at blanks, line breaks, tabs and , . ! ? alone, so "U.S." counts as two words and a
// hyphenated name as one. Runs of separators add nothing because empty pieces are skipped.
int32_t CountWords(absl::string_view text) {
  int32_t count = 0;
  for (absl::string_view piece :
       absl::StrSplit(text, absl::ByAnyChar(" \n\t,.!?"), absl::SkipEmpty())) {
    (void)piece;
    ++count;
  }
  return count;
}

}  // namespace repository_ostrel::ondevice
