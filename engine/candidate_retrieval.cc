#include "engine/candidate_retrieval.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "absl/strings/str_format.h"
#include "store/slice_gating.h"

namespace repository_ostrel::ondevice {

NgramIterator::NgramIterator(const NormalizedToken* tokens,
                             uint32_t num_tokens, uint32_t max_tokens)
    : tokens_(tokens), num_tokens_(num_tokens), max_tokens_(max_tokens) {
  Advance();
}

void NgramIterator::Advance() {
  const uint32_t end = start_ + length_;
  if (length_ != max_tokens_ && end != num_tokens_ &&
      tokens_[start_].fragment_index == tokens_[end].fragment_index) {
    ++length_;
    if (!text_.empty()) text_.push_back(' ');
    text_.append(tokens_[end].text);
    return;
  }
  ++start_;
  length_ = 1;
  text_.clear();
  if (start_ < num_tokens_) text_ = tokens_[start_].text;
}

void NgramIterator::SkipExtensions() {
  length_ = max_tokens_;
  Advance();
}

void AddSliceInfo(const NameCandidate& hit, absl::string_view ngram,
                  Candidate* candidate) {
  if (!hit.slice_name.empty()) candidate->add_source_slice(hit.slice_name);
  absl::StrAppendFormat(
      candidate->mutable_debug_string(),
      "\nRetrieved in slice: %s\n  normalized_range: %s\n  prior: %.4f\n",
      hit.slice_name.empty() ? absl::string_view("<unnamed-slice>")
                             : hit.slice_name,
      ngram, candidate->score());
}

void RetrieveCandidates(const SenseLevelDbModel& model,
                        const AnnotationOptions& options,
                        const std::vector<NormalizedToken>& tokens,
                        CandidateMap* candidates) {
  // Windows grow while their length differs from the limit, so a limit
  // below one would let them grow to the end of every text: such a request
  // has no windows at all.
  if (options.max_ngram_tokens < 1) return;
  const SliceGating gating{options.include_opt_in_group_1,
                           options.include_opt_in_group_2};
  const bool debug = options.debug_level == 1;

  for (NgramIterator it(tokens.data(), static_cast<uint32_t>(tokens.size()),
                        static_cast<uint32_t>(options.max_ngram_tokens));
       !it.Done();) {
    if (!model.MayContainName(it.Text(), gating)) {
      it.SkipExtensions();
      continue;
    }
    const int32_t first = static_cast<int32_t>(it.Start());
    const int32_t end = static_cast<int32_t>(it.End());
    const int32_t byte_begin = tokens[first].begin;
    const int32_t byte_end = tokens[end - 1].end;

    // Ordered by packed id: this fixes the order of the mention's
    // candidates, whatever the order of hits and slices. The sort is
    // stable, so the hits of one entity keep their order.
    std::vector<NameCandidate> hits = model.LookupName(it.Text(), gating);
    if (!hits.empty()) {
      std::stable_sort(hits.begin(), hits.end(),
                       [](const NameCandidate& a, const NameCandidate& b) {
                         return a.packed_id < b.packed_id;
                       });
      Mention mention;
      size_t distinct = 0;
      for (size_t i = 0; i < hits.size(); ++i) {
        if (i == 0 || hits[i].packed_id != hits[i - 1].packed_id) ++distinct;
      }
      mention.candidates.reserve(distinct);
      for (size_t i = 0; i < hits.size(); ++i) {
        const NameCandidate& hit = hits[i];
        if (i == 0 || hit.packed_id != hits[i - 1].packed_id) {
          mention.candidates.emplace_back(hit.packed_id, hit.prior);
        } else if (mention.candidates.back().score() < hit.prior) {
          mention.candidates.back().set_score(hit.prior);
        }
        if (debug) AddSliceInfo(hit, it.Text(), &mention.candidates.back());
      }
      mention.ngram = it.Text();
      mention.fragment_index = it.FragmentIndex();
      mention.byte_begin = byte_begin;
      mention.byte_end = byte_end;
      mention.open_world_score = 0.0f;
      (*candidates)[{first, end}] = std::move(mention);
    }
    it.Advance();
  }
}

}  // namespace repository_ostrel::ondevice
