#ifndef KELVANE_ENGINE_CONFLICT_SCORER_H_
#define KELVANE_ENGINE_CONFLICT_SCORER_H_

// Conflict scoring between nested mentions: a candidate loses score by how
// much score the conflicting candidates of its containing or contained
// mentions carry, conflicts being decided by rules over collections.

#include <cstdint>
#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/container/flat_hash_set.h"
#include "engine/candidate_map.h"
#include "engine/entity_messages.h"
#include "schema/scorer_settings.pb.h"
#include "store/mid.h"

namespace repository_ostrel::ondevice {

using CollectionIdSet = absl::flat_hash_set<int32_t>;
// Candidate entity (packed id) to its collection ids.
using EntityCollectionMap = absl::flat_hash_map<PackedMid, CollectionIdSet>;

// Which related mentions `ComputeCompatibility` is given: those inside the
// candidate's mention (0) or those containing it (1).
enum ConflictDirection : int32_t {
  kInnerMentions = 0,
  kOuterMentions = 1,
};

// Multiplies every candidate's score by its compatibility with the
// candidates of the mentions nested in or around its own, all computed from
// the scores as they were on entry. Does not renormalise.
void ScoreConflicts(const EntityRecordMap& records,
                    const ConflictScorerInfo& info, int32_t debug_level,
                    CandidateMap* candidates);

// Whether `first`, a candidate of a containing mention, conflicts with
// `second`, a candidate of a contained one. An entity never conflicts with
// itself.
bool AreConflicting(const EntityCollectionMap& entity_collections,
                    const ConflictScorerInfo& info, PackedMid first,
                    PackedMid second);

// The rule decision: a matching non-conflict rule wins over every conflict
// rule; no matching rule means no conflict.
bool IsConflict(const ConflictScorerInfo& info, const CollectionIdSet& first,
                const CollectionIdSet& second);

// True when at least one concept is present and every present one holds.
bool MatchesRule(const ConflictRule& rule, const CollectionIdSet& first,
                 const CollectionIdSet& second);

// any_of: some listed id is in the set; none_of: none is; unset: false.
bool MatchesConcept(const ConflictRule::Concept& concept_,
                    const CollectionIdSet& set);

// Whether some listed collection has an id that is in the set.
bool ContainsAnyCollection(const EntityCollections& collections,
                           const CollectionIdSet& set);

// The product, over `related` mentions, of one minus the penalty for the
// score that their conflicting candidates carry; at least 0.
double ComputeCompatibility(const EntityCollectionMap& entity_collections,
                            const ConflictScorerInfo& info, PackedMid entity,
                            const std::vector<const Mention*>& related,
                            int32_t direction);

}  // namespace repository_ostrel::ondevice

#endif  // KELVANE_ENGINE_CONFLICT_SCORER_H_
