#ifndef KELVANE_ENGINE_CROSS_MENTION_CHUNKS_H_
#define KELVANE_ENGINE_CROSS_MENTION_CHUNKS_H_

// Cuts a request's candidates into the groups the cross-mention model sees
// in one invocation: candidates close together in the text, each group with
// a window of tokens around them.

#include <cstdint>
#include <string>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/status.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "engine/candidate_map.h"
#include "engine/entity_messages.h"
#include "engine/tokenized_document.h"
#include "store/mid.h"

namespace repository_ostrel::ondevice {

// One candidate as the model sees it.
struct ChunkCandidate {
  // Points into its mention's `candidates`: the score is read as the prior
  // and overwritten with the prediction.
  Candidate* candidate = nullptr;
  // The mention it belongs to.
  const Mention* mention = nullptr;
  // The bytes of the entity's record, which outlives the chunk: a view, so
  // that cutting the chunks copies no embedding.
  absl::string_view entity_embedding;
  // The candidate's token range: over the request while the chunk's
  // candidates are taken, relative to the chunk's window once it is
  // complete.
  int32_t token_begin = 0;
  int32_t token_end = 0;
  int32_t capitalization = 0;
  float context_link = 0.0f;
};

// The candidates of one invocation with their window of tokens.
struct CrossMentionChunk {
  // The texts of the window's tokens, in order; views of the document's
  // tokens, which outlive the chunk.
  std::vector<absl::string_view> tokens;
  // In the order they were taken from the map.
  std::vector<ChunkCandidate> candidates;
  // The entity-link matrix of the candidates, one row per candidate.
  std::vector<std::vector<float>> links;
};

// The context link value of each entity, as link scoring gives them.
using ContextLinks = absl::flat_hash_map<PackedMid, float>;

// Deals, in map order, the candidates whose entity has an embedding into
// chunks of at most `max_candidates` candidates spanning at most
// `max_chunk_tokens` tokens, one chunk at a time, so that a long request
// never holds more than one. Candidates without an embedding, and mentions
// without candidates, take no part. The chunks point into `candidates`,
// `records` and `document`, and the chunker into those and
// `context_links`: all must outlive it and keep their entries.
class CrossMentionChunker {
 public:
  CrossMentionChunker(const TokenizedDocument& document,
                      const EntityRecordMap& records,
                      const ContextLinks& context_links,
                      int32_t max_chunk_tokens, int32_t max_candidates,
                      CandidateMap* candidates);

  CrossMentionChunker(const CrossMentionChunker&) = delete;
  CrossMentionChunker& operator=(const CrossMentionChunker&) = delete;

  // Replaces the candidates of `chunk` by those of the next chunk, their
  // token ranges still over the request and their features not yet set;
  // false when none is left.
  bool NextCandidates(CrossMentionChunk* chunk);

  // Fails when the chunk's candidates span more than `max_chunk_tokens`.
  absl::Status CheckSpan(const CrossMentionChunk& chunk) const;

  // CheckSpan, then centres a window of `max_chunk_tokens` tokens on the
  // candidates and fixes their capitalization classes, context links and
  // relative token ranges, the token texts and the link matrix.
  absl::Status Complete(CrossMentionChunk* chunk) const;

 private:
  const TokenizedDocument& document_;
  const EntityRecordMap& records_;
  const ContextLinks& context_links_;
  const int64_t max_chunk_tokens_;
  const int64_t max_candidates_;
  CandidateMap* candidates_;
  // The candidate the walk stands on.
  CandidateMap::iterator mention_;
  size_t index_ = 0;
  // The first token the current chunk is measured from: at first the first
  // mention with candidates, whether or not they take part.
  int64_t chunk_start_ = 0;
  // Set when the candidate the walk stands on did not fit the last chunk
  // and so begins the next one.
  bool starts_chunk_ = false;
};

// All chunks at once, each complete; the first failing chunk fails the
// whole cut.
absl::StatusOr<std::vector<CrossMentionChunk>> BuildCrossMentionChunks(
    const TokenizedDocument& document, const EntityRecordMap& records,
    int32_t max_chunk_tokens, int32_t max_candidates, CandidateMap* candidates);

// The chunks view the document and the records: temporaries would leave
// them dangling.
absl::StatusOr<std::vector<CrossMentionChunk>> BuildCrossMentionChunks(
    TokenizedDocument&& document, const EntityRecordMap& records,
    int32_t max_chunk_tokens, int32_t max_candidates,
    CandidateMap* candidates) = delete;
absl::StatusOr<std::vector<CrossMentionChunk>> BuildCrossMentionChunks(
    const TokenizedDocument& document, EntityRecordMap&& records,
    int32_t max_chunk_tokens, int32_t max_candidates,
    CandidateMap* candidates) = delete;
absl::StatusOr<std::vector<CrossMentionChunk>> BuildCrossMentionChunks(
    TokenizedDocument&& document, EntityRecordMap&& records,
    int32_t max_chunk_tokens, int32_t max_candidates,
    CandidateMap* candidates) = delete;

}  // namespace repository_ostrel::ondevice

#endif  // KELVANE_ENGINE_CROSS_MENTION_CHUNKS_H_
