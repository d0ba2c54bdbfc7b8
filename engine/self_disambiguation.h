#ifndef KELVANE_ENGINE_SELF_DISAMBIGUATION_H_
#define KELVANE_ENGINE_SELF_DISAMBIGUATION_H_

#include <cstdint>
#include <functional>
#include <string>
#include <vector>

#include "absl/strings/string_view.h"
#include "engine/candidate_map.h"
#include "engine/entity_messages.h"

namespace repository_ostrel::ondevice {

// Returns the normalised form of a text (the normaliser without offsets).
using TextNormalizerCallback = std::function<std::string(absl::string_view)>;

// One candidate of an entity, with the mention it belongs to.
struct GroupMember {
  const TokenRange* range = nullptr;
  Mention* mention = nullptr;
  Candidate* candidate = nullptr;
};

// The walk over one entity's candidates (in mention key order) that cuts
// them into groups of overlapping token ranges.
struct OverlapGroupCursor {
  int32_t index = 0;
  const std::vector<GroupMember>* members = nullptr;
  std::vector<GroupMember> group;
};

// Replaces the cursor's group by the next run of candidates each of which
// begins before the largest end of the run so far; empty when the list is
// exhausted. Ranges that only touch fall into different groups.
void NextOverlapGroup(OverlapGroupCursor* cursor);

// Keeps one candidate per entity and group of overlapping mentions: the one
// whose mention text is the entity's normalised name, else the one with the
// best token count times score. It takes over the group's best score and
// the others drop to 0.0, each mention's open-world share absorbing the
// difference so that every mention still sums to one.
void SelfDisambiguate(const EntityRecordMap& records,
                      const TextNormalizerCallback& text_normalizer,
                      int32_t debug_level, CandidateMap* candidates);

}  // namespace repository_ostrel::ondevice

#endif  // KELVANE_ENGINE_SELF_DISAMBIGUATION_H_
