#include "engine/entity_messages.h"

#include <algorithm>
#include <utility>

#include "absl/container/flat_hash_set.h"
#include "absl/strings/substitute.h"
#include "engine/entity_annotator.h"
#include "store/diagnostics.h"

namespace repository_ostrel::ondevice {

EntityRecordMap LookupCandidateMetadata(const SenseLevelDbModel& model,
                                        const AnnotationOptions& options,
                                        CandidateMap* candidates) {
  EntityRecordMap records;
  for (const auto& [range, mention] : *candidates) {
    for (const Candidate& candidate : mention.candidates) {
      records.try_emplace(candidate.id());
    }
  }
  const SliceGating gating = MakeMetadataSliceGating(options);
  absl::flat_hash_set<PackedMid> failed;
  for (auto& [packed_id, record] : records) {
    if (!model.GetEntityMetadataByPackedId(packed_id, &record, gating)) {
      failed.insert(packed_id);
      DiscardDiagnostic("Failed to look up metadata for entity key: ",
                        packed_id);
    }
  }
  if (failed.empty()) return records;
  for (auto& [range, mention] : *candidates) {
    std::vector<Candidate>& list = mention.candidates;
    list.erase(std::remove_if(list.begin(), list.end(),
                              [&failed](const Candidate& candidate) {
                                return failed.contains(candidate.id());
                              }),
               list.end());
  }
  return records;
}

EntityAnnotation MakeAnnotation(const TokenRange& range, const Mention& mention,
                                const Candidate& candidate) {
  EntityAnnotation annotation;
  Entity* entity = annotation.mutable_entity();
  entity->set_id(candidate.id());
  entity->set_mid(MidToString(PackedMidToMidValue(candidate.id())));
  annotation.set_score(candidate.score());
  annotation.mutable_token_range()->set_begin(range.first);
  annotation.mutable_token_range()->set_end(range.second);
  annotation.mutable_byte_range()->set_begin(mention.byte_begin);
  annotation.mutable_byte_range()->set_end(mention.byte_end);
  if (candidate.has_debug_string()) {
    annotation.set_debug_string(candidate.debug_string());
  }
  for (const std::string& slice_name : candidate.source_slices()) {
    annotation.add_source_slices()->set_slice_name(slice_name);
  }
  return annotation;
}

Entity FillEntityFromMetadata(const EntityMetadataRecord& record,
                              const CollectionIndex& collection_index) {
  Entity entity;
  entity.set_mid(MidToString(record.mid_value));
  entity.set_human_readable_name(record.name);
  if (!record.text_11.empty()) entity.set_text_11(record.text_11);
  if (record.int_13 >= 0) entity.set_int_13(record.int_13);
  for (int32_t id : record.collection_ids) {
    auto it = collection_index.find(id);
    if (it != collection_index.end() && !it->second.empty()) {
      entity.add_collections(it->second);
    }
  }
  if (record.int_5_6.has_value()) {
    entity.set_int_5(record.int_5_6->first);
    entity.set_int_6(record.int_5_6->second);
  }
  if (record.value_9.has_value()) entity.set_value_9(*record.value_9);
  if (record.value_10.has_value()) entity.set_value_10(*record.value_10);
  for (const auto& [key, value] : record.properties) {
    Entity::Property* property = entity.add_properties();
    property->set_key(key);
    property->set_value(value);
  }
  for (const Deeplink& deeplink : record.deeplinks) {
    *entity.add_deeplinks() = deeplink;
  }
  for (const BroaderUserInterest& interest : record.broader_user_interests) {
    *entity.add_broader_user_interests() = interest;
  }
  for (const std::string& alias : record.aliases) entity.add_aliases(alias);
  return entity;
}

void AttachMetadataToAnnotations(const CollectionIndex& collection_index,
                                 const EntityRecordMap& records,
                                 std::vector<EntityAnnotations>* annotations) {
  for (EntityAnnotations& list : *annotations) {
    AttachMetadataToAnnotations(collection_index, records, &list);
  }
}

void AttachMetadataToAnnotations(const CollectionIndex& collection_index,
                                 const EntityRecordMap& records,
                                 EntityAnnotations* annotations) {
  for (EntityAnnotation& annotation : *annotations->mutable_annotations()) {
    auto it = records.find(annotation.entity().id());
    // Every annotation descends from a looked-up candidate; one that does
    // not keeps its entity rather than taking a made-up one.
    if (it == records.end()) continue;
    *annotation.mutable_entity() =
        FillEntityFromMetadata(it->second, collection_index);
  }
}

absl::StatusOr<Entity> GetMetadataForMid(const SenseLevelDbModel& model,
                                         const CollectionIndex& collection_index,
                                         absl::string_view mid,
                                         const SliceGating& gating) {
  const MidValue mid_value = ParseMid(mid);
  if (mid_value == kInvalidMidValue) {
    return absl::InvalidArgumentError(
        absl::Substitute("Invalid mid_str: '$0'.", mid));
  }
  EntityMetadataRecord record;
  if (!model.GetEntityMetadataByMidValue(mid_value, &record, gating)) {
    return absl::NotFoundError(absl::Substitute(
        "No metadata found for mid=$0('$1').", mid_value, mid));
  }
  return FillEntityFromMetadata(record, collection_index);
}

}  // namespace repository_ostrel::ondevice
