#include "engine/link_scorer.h"

#include <algorithm>
#include <utility>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"
#include "store/diagnostics.h"

namespace repository_ostrel::ondevice {
namespace {

void SortUnique(std::vector<PackedMid>* ids) {
  std::sort(ids->begin(), ids->end());
  ids->erase(std::unique(ids->begin(), ids->end()), ids->end());
}

void DiscardMissingRecord(PackedMid id) {
  DiscardDiagnostic("Missing entity information for key: ", id,
                    ", this should never occur");
}

// The record of `entity`, or null, which the diagnostics are told of.
const EntityMetadataRecord* FindRecord(const EntityRecordMap& records,
                                       PackedMid entity) {
  const auto record = records.find(entity);
  if (record == records.end()) {
    DiscardMissingRecord(entity);
    return nullptr;
  }
  return &record->second;
}

// The boost of `entity` (with `record`) from `partners`, ascending: each
// partner adds the entity's own link to it, else its link to the entity.
float SumLinks(PackedMid entity, const EntityMetadataRecord& record,
               absl::Span<const PackedMid> partners,
               const EntityRecordMap& records, int32_t debug_level,
               Candidate* candidate) {
  const absl::flat_hash_map<PackedMid, float>& links = record.links;
  float sum = 0.0f;
  for (const PackedMid other : partners) {
    if (other == entity) continue;
    // The other entity's record is needed only for the reverse link and the
    // debug text.
    const EntityMetadataRecord* other_record = nullptr;
    float link_value;
    if (const auto link = links.find(other); link != links.end()) {
      link_value = link->second;
    } else {
      const auto found = records.find(other);
      if (found == records.end()) {
        DiscardMissingRecord(other);
        continue;
      }
      const auto reverse = found->second.links.find(entity);
      if (reverse == found->second.links.end()) continue;
      link_value = reverse->second;
      other_record = &found->second;
    }
    sum += link_value;
    if (debug_level == 1) {
      if (other_record == nullptr) {
        const auto found = records.find(other);
        if (found != records.end()) other_record = &found->second;
      }
      if (other_record != nullptr) {
        absl::StrAppendFormat(candidate->mutable_debug_string(),
                              "Boosted by: %s, mid: %s, link: %.4f\n",
                              other_record->name,
                              MidToString(other_record->mid_value), link_value);
      } else {
        absl::StrAppendFormat(candidate->mutable_debug_string(),
                              "Boosted by key: %d, link: %.4f\n", other,
                              link_value);
        DiscardMissingRecord(other);
      }
    }
  }
  // Written so that a sum that is not a number gives no boost.
  return sum > 1.0f ? sum : 1.0f;
}

// Per entity, the entities whose records link to it.
using ReverseLinks = absl::flat_hash_map<PackedMid, std::vector<PackedMid>>;

// Only sources in the (ascending) linking context are ever used.
ReverseLinks BuildReverseLinks(const EntityRecordMap& records,
                               absl::Span<const PackedMid> linking_context) {
  ReverseLinks reverse;
  for (const auto& [entity, record] : records) {
    if (!std::binary_search(linking_context.begin(), linking_context.end(),
                            entity)) {
      continue;
    }
    for (const auto& [linked, value] : record.links) {
      reverse[linked].push_back(entity);
    }
  }
  return reverse;
}

// The entities of the linking context without the mention's own (both
// ascending) that can add to the boost of `entity`: those it links to and
// those that link to it, ascending. Every other context entity adds
// nothing, so leaving them out changes no sum.
void LinkPartners(PackedMid entity, const EntityMetadataRecord& record,
                  const ReverseLinks& reverse,
                  absl::Span<const PackedMid> linking_context,
                  absl::Span<const PackedMid> own,
                  std::vector<PackedMid>* partners) {
  partners->clear();
  auto in_context = [linking_context, own](PackedMid id) {
    return std::binary_search(linking_context.begin(), linking_context.end(),
                              id) &&
           !std::binary_search(own.begin(), own.end(), id);
  };
  for (const auto& [linked, value] : record.links) {
    if (in_context(linked)) partners->push_back(linked);
  }
  if (const auto from = reverse.find(entity); from != reverse.end()) {
    for (const PackedMid source : from->second) {
      if (in_context(source)) partners->push_back(source);
    }
  }
  SortUnique(partners);
}

}  // namespace

void ScoreLinks(const EntityRecordMap& records, const LinkScorerInfo& info,
                int32_t debug_level, CandidateMap* candidates) {
  if (!info.has_min_linking_score() || !info.has_link_weight_base()) {
    DiscardDiagnostic(
        "Missing required link scorer information, skipping link scoring.");
    return;
  }
  const float min_linking_score = info.min_linking_score();

  // Ascending and without repeats, so that every boost adds its terms in
  // the same order in every run and process.
  std::vector<PackedMid> linking_context;
  for (const auto& [range, mention] : *candidates) {
    for (const Candidate& candidate : mention.candidates) {
      if (candidate.score() >= min_linking_score) {
        linking_context.push_back(candidate.id());
      }
    }
  }
  SortUnique(&linking_context);

  const ReverseLinks reverse = BuildReverseLinks(records, linking_context);
  std::vector<PackedMid> own;
  std::vector<PackedMid> partners;
  for (auto& [range, mention] : *candidates) {
    // A mention is never boosted by its own entities.
    own.clear();
    for (const Candidate& candidate : mention.candidates) {
      own.push_back(candidate.id());
    }
    SortUnique(&own);
    for (Candidate& candidate : mention.candidates) {
      const PackedMid entity = candidate.id();
      float boost = 1.0f;
      if (const EntityMetadataRecord* record = FindRecord(records, entity)) {
        LinkPartners(entity, *record, reverse, linking_context, own,
                     &partners);
        boost = SumLinks(entity, *record, partners, records, debug_level,
                         &candidate);
      }
      candidate.set_score(candidate.score() * boost);
      if (debug_level == 1) {
        absl::StrAppend(candidate.mutable_debug_string(),
                        "Final link boost: ", boost, "\n");
      }
    }
  }
}

float ComputeLinkBoost(absl::Span<const PackedMid> context,
                       const EntityRecordMap& records, int32_t debug_level,
                       Candidate* candidate) {
  const PackedMid entity = candidate->id();
  const EntityMetadataRecord* record = FindRecord(records, entity);
  if (record == nullptr) return 1.0f;
  return SumLinks(entity, *record, context, records, debug_level, candidate);
}

absl::flat_hash_map<PackedMid, float> ComputeContextEntityLinks(
    const EntityRecordMap& records, const CandidateMap& candidates) {
  absl::flat_hash_map<PackedMid, float> totals;
  absl::flat_hash_map<PackedMid, float> result;
  for (const auto& [range, mention] : candidates) {
    for (const Candidate& candidate : mention.candidates) {
      const PackedMid id = candidate.id();
      totals[id] += candidate.score();
      result[id] = 0.0f;
    }
  }
  // Entities and each one's links are walked by ascending packed id, so
  // that every result adds its terms in the same order in every run and
  // process.
  std::vector<std::pair<PackedMid, float>> ordered_totals(totals.begin(),
                                                          totals.end());
  std::sort(ordered_totals.begin(), ordered_totals.end());
  std::vector<std::pair<PackedMid, float>> ordered_links;
  for (const auto& [entity, total] : ordered_totals) {
    const EntityMetadataRecord* record = FindRecord(records, entity);
    if (record == nullptr) continue;
    // Links to entities without a total add nothing.
    ordered_links.clear();
    for (const auto& link : record->links) {
      if (totals.contains(link.first)) ordered_links.push_back(link);
    }
    std::sort(ordered_links.begin(), ordered_links.end());
    for (const auto& [linked, value] : ordered_links) {
      const auto linked_total = totals.find(linked);
      if (linked_total == totals.end()) continue;
      result[linked] += total * value;
      result[entity] += value * linked_total->second;
    }
  }
  return result;
}

std::vector<std::vector<float>> BuildEntityLinkMatrix(
    absl::Span<const PackedMid> ids, const EntityRecordMap& records) {
  const size_t n = ids.size();
  std::vector<std::vector<float>> matrix(n, std::vector<float>(n, 0.0f));
  for (size_t i = 0; i < n; ++i) {
    const auto record = records.find(ids[i]);
    if (record == records.end()) {
      DiscardMissingRecord(ids[i]);
      continue;
    }
    const absl::flat_hash_map<PackedMid, float>& links = record->second.links;
    for (size_t j = 0; j < n; ++j) {
      const auto link = links.find(ids[j]);
      if (link == links.end()) continue;
      matrix[i][j] = link->second;
      matrix[j][i] = link->second;
    }
  }
  return matrix;
}

}  // namespace repository_ostrel::ondevice
