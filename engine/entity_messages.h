#ifndef KELVANE_ENGINE_ENTITY_MESSAGES_H_
#define KELVANE_ENGINE_ENTITY_MESSAGES_H_

#include <vector>

#include "absl/container/flat_hash_map.h"
#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "engine/annotation_options.h"
#include "engine/candidate_map.h"
#include "schema/annotation.pb.h"
#include "schema/entity.pb.h"
#include "store/entity_metadata_record.h"
#include "store/mid.h"
#include "store/sense_leveldb_model.h"
#include "store/slice_gating.h"

namespace repository_ostrel::ondevice {

// Per request: a candidate's packed id to its stored
// information, read once before scoring.
using EntityRecordMap = absl::flat_hash_map<PackedMid, EntityMetadataRecord>;

// Reads the stored information of every distinct candidate entity once and
// removes, keeping the order of the rest, the candidates that have none; a
// mention left without candidates stays in the map.
EntityRecordMap LookupCandidateMetadata(const SenseLevelDbModel& model,
                                        const AnnotationOptions& options,
                                        CandidateMap* candidates);

// The annotation of one candidate of the mention under `range`, its entity
// as retrieval knows it: the packed id (`Entity.id`) and the mid.
EntityAnnotation MakeAnnotation(const TokenRange& range, const Mention& mention,
                                const Candidate& candidate);

// The output entity of a record: always `mid` and `human_readable_name`,
// never `id`; collections named through `collection_index`.
Entity FillEntityFromMetadata(const EntityMetadataRecord& record,
                              const CollectionIndex& collection_index);

// Replaces the entity of every annotation by the one filled from its
// record.
void AttachMetadataToAnnotations(const CollectionIndex& collection_index,
                                 const EntityRecordMap& records,
                                 std::vector<EntityAnnotations>* annotations);
// The same for the annotations of one text.
void AttachMetadataToAnnotations(const CollectionIndex& collection_index,
                                 const EntityRecordMap& records,
                                 EntityAnnotations* annotations);

// The entity of one mid text: invalid argument for a text that is not a
// mid, not found when no admitted slice stores it.
absl::StatusOr<Entity> GetMetadataForMid(const SenseLevelDbModel& model,
                                         const CollectionIndex& collection_index,
                                         absl::string_view mid,
                                         const SliceGating& gating);

}  // namespace repository_ostrel::ondevice

#endif  // KELVANE_ENGINE_ENTITY_MESSAGES_H_
