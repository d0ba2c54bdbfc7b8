#include "engine/self_disambiguation.h"

#include <algorithm>
#include <cstdint>
#include <string>
#include <tuple>
#include <vector>

#include "absl/strings/str_format.h"

namespace repository_ostrel::ondevice {
namespace {

// One candidate by its entity and its place among all candidates in key
// order. A long text has millions of candidates: sorting these 12-byte
// entries groups them by entity without a container per entity.
struct Entry {
  uint32_t entity_high;
  uint32_t entity_low;
  uint32_t ordinal;

  PackedMid entity() const {
    return (PackedMid{entity_high} << 32) | entity_low;
  }
  bool operator<(const Entry& other) const {
    return std::tie(entity_high, entity_low, ordinal) <
           std::tie(other.entity_high, other.entity_low, other.ordinal);
  }
};

void DisambiguateGroup(const std::vector<GroupMember>& group,
                       const std::string& normalized_name,
                       int32_t debug_level) {
  const GroupMember* best = nullptr;
  float best_score = -1.0f;
  for (const GroupMember& member : group) {
    if (member.candidate->score() > best_score) {
      best = &member;
      best_score = member.candidate->score();
    }
  }
  // No score above the starting -1.0 (or only NaN scores): there is no
  // score worth handing on, so the group stays as it is.
  if (best == nullptr) return;

  const GroupMember* chosen = nullptr;
  bool by_title = false;
  for (const GroupMember& member : group) {
    if (member.mention->ngram == normalized_name) {
      chosen = &member;
      by_title = true;
      break;
    }
  }
  if (chosen == nullptr) {
    float best_name_score = 0.0f;
    for (const GroupMember& member : group) {
      const float name_score =
          static_cast<float>(member.range->second - member.range->first) *
          member.candidate->score();
      if (name_score > best_name_score) {
        chosen = &member;
        best_name_score = name_score;
      }
    }
    if (chosen == nullptr) chosen = &group.front();
  }

  Mention& mention = *chosen->mention;
  Candidate* chosen_candidate = chosen->candidate;
  const float old_score = chosen_candidate->score();
  if (chosen != best) {
    chosen_candidate->set_score(best_score);
    mention.open_world_score -= best_score - old_score;
    if (debug_level == 1) {
      absl::StrAppendFormat(
          chosen_candidate->mutable_debug_string(),
          "\nSelf disambiguation scoring:\n Transferring score %.4f from "
          "highest scoring mention '%s' in range [%d, %d]\nReducing open "
          "world score by (%.4f - %.4f) to %.4f\n",
          best_score, best->mention->ngram, best->range->first,
          best->range->second, best_score, old_score,
          mention.open_world_score);
    }
  }
  if (debug_level == 1) {
    chosen_candidate->mutable_debug_string()->append(
        by_title ? "Annotation matched entity title\n"
                 : "Annotation had best name score\n");
  }

  if (mention.open_world_score < 0.0f) {
    // The mention's scores now sum to more than one: scale them back.
    const float divisor = 1.0f - mention.open_world_score;
    mention.open_world_score = 0.0f;
    for (Candidate& candidate : mention.candidates) {
      candidate.set_score(candidate.score() / divisor);
      if (debug_level == 1) {
        absl::StrAppendFormat(
            candidate.mutable_debug_string(),
            "Re-normalizing due to score transfer for a mention on this "
            "range\nOpen world: 0.0\nUnnormalized score sum on range: "
            "%.4f\nNormalized score: %.4f\n",
            divisor, candidate.score());
      }
    }
  }

  const std::string& chosen_ngram = mention.ngram;
  for (const GroupMember& member : group) {
    if (&member == chosen) continue;
    member.mention->open_world_score += member.candidate->score();
    member.candidate->set_score(0.0f);
    if (debug_level == 1) {
      absl::StrAppendFormat(
          member.candidate->mutable_debug_string(),
          "\nSelf disambiguation scoring:\nScore demoted to 0.0\nchosen "
          "annotation in the group is '%s' in range [%d, %d]\n",
          chosen_ngram, chosen->range->first, chosen->range->second);
    }
  }
}

}  // namespace

void NextOverlapGroup(OverlapGroupCursor* cursor) {
  cursor->group.clear();
  const std::vector<GroupMember>& list = *cursor->members;
  const int32_t size = static_cast<int32_t>(list.size());
  if (cursor->index >= size) return;
  int32_t group_end = list[cursor->index].range->second;
  while (true) {
    const GroupMember& member = list[cursor->index];
    if (member.range->first >= group_end) break;
    cursor->group.push_back(member);
    if (member.range->second > group_end) group_end = member.range->second;
    ++cursor->index;
    if (cursor->index == size) break;
  }
}

void SelfDisambiguate(const EntityRecordMap& records,
                      const TextNormalizerCallback& text_normalizer,
                      int32_t debug_level, CandidateMap* candidates) {
  // Per mention in key order, the ordinal of its first candidate.
  std::vector<CandidateMap::iterator> mentions;
  std::vector<uint32_t> first_ordinals;
  mentions.reserve(candidates->size());
  first_ordinals.reserve(candidates->size());
  size_t total = 0;
  for (auto it = candidates->begin(); it != candidates->end(); ++it) {
    mentions.push_back(it);
    first_ordinals.push_back(static_cast<uint32_t>(total));
    total += it->second.candidates.size();
  }
  std::vector<Entry> entries;
  entries.reserve(total);
  for (const CandidateMap::iterator& it : mentions) {
    for (const Candidate& candidate : it->second.candidates) {
      entries.push_back({static_cast<uint32_t>(candidate.id() >> 32),
                         static_cast<uint32_t>(candidate.id()),
                         static_cast<uint32_t>(entries.size())});
    }
  }
  // Entities in ascending order, each one's candidates in key order.
  std::sort(entries.begin(), entries.end());

  std::vector<GroupMember> members;
  for (size_t first = 0; first < entries.size();) {
    const PackedMid entity_id = entries[first].entity();
    members.clear();
    size_t next = first;
    for (; next < entries.size() && entries[next].entity() == entity_id;
         ++next) {
      const uint32_t ordinal = entries[next].ordinal;
      const size_t m = static_cast<size_t>(
          std::upper_bound(first_ordinals.begin(), first_ordinals.end(),
                           ordinal) -
          first_ordinals.begin() - 1);
      Mention& mention = mentions[m]->second;
      members.push_back({&mentions[m]->first, &mention,
                         &mention.candidates[ordinal - first_ordinals[m]]});
    }
    first = next;

    const auto record = records.find(entity_id);
    const std::string normalized_name =
        text_normalizer(record == records.end() ? absl::string_view()
                                                : record->second.name);
    OverlapGroupCursor cursor;
    cursor.members = &members;
    for (NextOverlapGroup(&cursor); !cursor.group.empty();
         NextOverlapGroup(&cursor)) {
      DisambiguateGroup(cursor.group, normalized_name, debug_level);
    }
  }

  if (debug_level == 1) {
    for (auto& [range, mention] : *candidates) {
      for (Candidate& candidate : mention.candidates) {
        absl::StrAppendFormat(candidate.mutable_debug_string(),
                              "Open world after self-disambiguation: %.4f\n",
                              mention.open_world_score);
      }
    }
  }
}

}  // namespace repository_ostrel::ondevice
