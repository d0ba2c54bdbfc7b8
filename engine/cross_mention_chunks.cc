#include "engine/cross_mention_chunks.h"

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/strings/str_format.h"
#include "absl/strings/string_view.h"
#include "engine/context_scorer.h"
#include "engine/link_scorer.h"
#include "store/mid.h"

namespace repository_ostrel::ondevice {
namespace {

// The text the mention's byte ranges point into; empty when its fragment
// is not one of the request's texts.
absl::string_view MentionText(const TokenizedDocument& document,
                              const Mention& mention) {
  return mention.fragment_index >= 0 &&
                 static_cast<size_t>(mention.fragment_index) <
                     document.texts.size()
             ? document.texts[mention.fragment_index]
             : absl::string_view();
}

// The first token of the chunk's first candidate and the largest end of
// them all, over the request. 64-bit arithmetic: token ranges come from the
// map and the limit from the model file, and neither is trusted not to
// overflow a sum.
void Extent(const CrossMentionChunk& chunk, int64_t* start, int64_t* end) {
  *start = chunk.candidates.front().token_begin;
  *end = 0;
  for (const ChunkCandidate& candidate : chunk.candidates) {
    *end = std::max<int64_t>(*end, candidate.token_end);
  }
}

}  // namespace

CrossMentionChunker::CrossMentionChunker(const TokenizedDocument& document,
                                         const EntityRecordMap& records,
                                         const ContextLinks& context_links,
                                         int32_t max_chunk_tokens,
                                         int32_t max_candidates,
                                         CandidateMap* candidates)
    : document_(document),
      records_(records),
      context_links_(context_links),
      max_chunk_tokens_(max_chunk_tokens),
      max_candidates_(max_candidates),
      candidates_(candidates),
      mention_(candidates->begin()) {
  // The first candidate in map order anchors the first chunk, whether or
  // not it takes part. Mentions left without candidates by the metadata
  // lookup are passed over wherever they stand, and a first chunk that is
  // still empty when a candidate does not fit it becomes that candidate's
  // chunk: neither fails the whole request.
  for (const auto& [range, mention] : *candidates) {
    if (!mention.candidates.empty()) {
      chunk_start_ = range.first;
      break;
    }
  }
}

bool CrossMentionChunker::NextCandidates(CrossMentionChunk* chunk) {
  chunk->candidates.clear();
  for (; mention_ != candidates_->end(); ++mention_, index_ = 0) {
    const TokenRange& range = mention_->first;
    Mention& mention = mention_->second;
    for (; index_ < mention.candidates.size(); ++index_) {
      Candidate& candidate = mention.candidates[index_];
      const auto record = records_.find(candidate.id());
      if (record == records_.end() || record->second.entity_embedding.empty()) {
        continue;
      }
      const int64_t end = range.second;
      const bool fits =
          !starts_chunk_ &&
          static_cast<int64_t>(chunk->candidates.size()) < max_candidates_ &&
          end - chunk_start_ <= max_chunk_tokens_;
      if (!fits && !starts_chunk_) {
        chunk_start_ = range.first;
        if (!chunk->candidates.empty()) {
          // This candidate begins the next chunk.
          starts_chunk_ = true;
          return true;
        }
      }
      starts_chunk_ = false;

      ChunkCandidate& taken = chunk->candidates.emplace_back();
      taken.candidate = &candidate;
      taken.mention = &mention;
      taken.entity_embedding = record->second.entity_embedding;
      taken.token_begin = range.first;
      taken.token_end = range.second;
    }
  }
  return !chunk->candidates.empty();
}

absl::Status CrossMentionChunker::CheckSpan(
    const CrossMentionChunk& chunk) const {
  int64_t start = 0;
  int64_t end = 0;
  Extent(chunk, &start, &end);
  const int64_t span = end - start;
  if (span > max_chunk_tokens_) {
    return absl::FailedPreconditionError(absl::StrFormat(
        "Chunk for has %d tokens, but at most %d are supported.", span,
        max_chunk_tokens_));
  }
  return absl::OkStatus();
}

absl::Status CrossMentionChunker::Complete(CrossMentionChunk* chunk) const {
  absl::Status status = CheckSpan(*chunk);
  if (!status.ok()) return status;
  const int64_t num_tokens = static_cast<int64_t>(document_.tokens.size());
  const int64_t max_tokens = max_chunk_tokens_;
  int64_t start = 0;
  int64_t end = 0;
  Extent(*chunk, &start, &end);
  const int64_t span = end - start;

  // A window of max_tokens centred on the candidates, shifted to stay
  // inside the request.
  int64_t window_end = end + (max_tokens - span) / 2;
  if (window_end > num_tokens) window_end = num_tokens;
  int64_t window_start = window_end - max_tokens;
  if (window_start < 0) window_start = 0;
  window_end = window_start + max_tokens;
  if (window_end > num_tokens) window_end = num_tokens;

  std::vector<PackedMid> entity_ids;
  entity_ids.reserve(chunk->candidates.size());
  // The candidates of a mention share its byte range: its capitalization
  // class is computed once.
  const Mention* class_mention = nullptr;
  int32_t capitalization = 0;
  for (ChunkCandidate& candidate : chunk->candidates) {
    const Mention& mention = *candidate.mention;
    if (class_mention != &mention) {
      capitalization = ComputeCapitalization(MentionText(document_, mention),
                                             mention.byte_begin,
                                             mention.byte_end);
      class_mention = &mention;
    }
    candidate.capitalization = capitalization;
    const auto link = context_links_.find(candidate.candidate->id());
    candidate.context_link = link == context_links_.end() ? 0.0f : link->second;
    candidate.token_begin =
        static_cast<int32_t>(candidate.token_begin - window_start);
    candidate.token_end =
        static_cast<int32_t>(candidate.token_end - window_start);
    entity_ids.push_back(candidate.candidate->id());
  }
  chunk->tokens.clear();
  chunk->tokens.reserve(static_cast<size_t>(window_end - window_start));
  for (int64_t t = window_start; t < window_end; ++t) {
    chunk->tokens.emplace_back(document_.tokens[static_cast<size_t>(t)].text);
  }
  chunk->links = BuildEntityLinkMatrix(entity_ids, records_);
  return absl::OkStatus();
}

absl::StatusOr<std::vector<CrossMentionChunk>> BuildCrossMentionChunks(
    const TokenizedDocument& document, const EntityRecordMap& records,
    int32_t max_chunk_tokens, int32_t max_candidates,
    CandidateMap* candidates) {
  std::vector<CrossMentionChunk> chunks;
  if (candidates->empty()) return chunks;

  const ContextLinks context_links =
      ComputeContextEntityLinks(records, *candidates);
  CrossMentionChunker chunker(document, records, context_links,
                              max_chunk_tokens, max_candidates, candidates);
  CrossMentionChunk chunk;
  while (chunker.NextCandidates(&chunk)) {
    absl::Status status = chunker.Complete(&chunk);
    if (!status.ok()) return status;
    chunks.push_back(std::move(chunk));
    chunk = CrossMentionChunk();
  }
  return chunks;
}

}  // namespace repository_ostrel::ondevice
