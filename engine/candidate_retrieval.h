#ifndef KELVANE_ENGINE_CANDIDATE_RETRIEVAL_H_
#define KELVANE_ENGINE_CANDIDATE_RETRIEVAL_H_

#include <cstdint>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "engine/annotation_options.h"
#include "engine/candidate_map.h"
#include "engine/normalized_token.h"
#include "store/sense_leveldb_model.h"

namespace repository_ostrel::ondevice {

// Walks the windows of consecutive tokens: for each first token, windows of
// 1, 2, ... tokens until `max_tokens`, the last token or the end of the
// token's input text. Each window's text extends the previous one's. Refers
// to the tokens without owning them.
class NgramIterator {
 public:
  // Stands on the first window (the first token alone).
  NgramIterator(const NormalizedToken* tokens, uint32_t num_tokens,
                uint32_t max_tokens);

  bool Done() const { return start_ >= num_tokens_; }
  uint32_t Start() const { return start_; }
  uint32_t End() const { return start_ + length_; }
  int32_t FragmentIndex() const { return tokens_[start_].fragment_index; }
  const std::string& Text() const { return text_; }

  // Grows the window by one token when it may, else moves on to the single
  // token after the current first token.
  void Advance();
  // Moves on to the single token after the current first token, trying no
  // longer window that begins where this one does.
  void SkipExtensions();

 private:
  const NormalizedToken* tokens_;
  uint32_t num_tokens_;
  uint32_t max_tokens_;
  uint32_t start_ = 0;
  uint32_t length_ = 0;
  std::string text_;
};

// Fills `candidates` with one mention per window that names at least one
// entity in the admitted slices, its candidates scored by their best prior.
// A window that no Bloom filter admits is not looked up and ends the growth
// of its first token.
void RetrieveCandidates(const SenseLevelDbModel& model,
                        const AnnotationOptions& options,
                        const std::vector<NormalizedToken>& tokens,
                        CandidateMap* candidates);

// Records one name-table hit on `candidate` for debugging: the hit's slice
// and the window text with the candidate's running prior.
void AddSliceInfo(const NameCandidate& hit, absl::string_view ngram,
                  Candidate* candidate);

}  // namespace repository_ostrel::ondevice

#endif  // KELVANE_ENGINE_CANDIDATE_RETRIEVAL_H_
