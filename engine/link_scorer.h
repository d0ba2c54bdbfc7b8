#ifndef KELVANE_ENGINE_LINK_SCORER_H_
#define KELVANE_ENGINE_LINK_SCORER_H_

// Scoring by the stored links between co-occurring entities: the link boost
// stage, and the two link features of the cross-mention scorer.

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/types/span.h"
#include "engine/candidate_map.h"
#include "engine/entity_messages.h"
#include "schema/scorer_settings.pb.h"
#include "store/mid.h"

namespace repository_ostrel::ondevice {

// Multiplies every candidate's score by its boost from the entities that
// the other mentions' candidates scoring at least `min_linking_score` put
// into the linking context. Does nothing unless both settings are present.
// Does not renormalise.
void ScoreLinks(const EntityRecordMap& records, const LinkScorerInfo& info,
                int32_t debug_level, CandidateMap* candidates);

// The sum of the link values between the candidate's entity and each entity
// of `context` (its own link first, else the reverse link), or 1 when that
// sum is not above 1. At debug level 1 each link found is described in the
// candidate's debug text. The terms are added in the order of `context`,
// which the caller keeps ascending.
float ComputeLinkBoost(absl::Span<const PackedMid> context,
                       const EntityRecordMap& records, int32_t debug_level,
                       Candidate* candidate);

// Per candidate entity, its links weighted by the total scores of the
// linked candidate entities, each link counting for both of its ends.
absl::flat_hash_map<PackedMid, float> ComputeContextEntityLinks(
    const EntityRecordMap& records, const CandidateMap& candidates);

// The symmetric matrix of link values between the entities `ids`; for
// i < j, p(j)'s link to p(i) wins over p(i)'s link to p(j).
std::vector<std::vector<float>> BuildEntityLinkMatrix(
    absl::Span<const PackedMid> ids, const EntityRecordMap& records);

}  // namespace repository_ostrel::ondevice

#endif  // KELVANE_ENGINE_LINK_SCORER_H_
