#ifndef KELVANE_ENGINE_ENTITY_ANNOTATOR_H_
#define KELVANE_ENGINE_ENTITY_ANNOTATOR_H_

#include <cstdint>
#include <memory>
#include <vector>

#include "absl/status/statusor.h"
#include "absl/strings/string_view.h"
#include "engine/annotation_options.h"
#include "engine/candidate_map.h"
#include "engine/cross_mention_scorer.h"
#include "engine/entity_messages.h"
#include "engine/self_disambiguation.h"
#include "engine/tokenized_document.h"
#include "schema/annotation.pb.h"
#include "schema/entity.pb.h"
#include "schema/model_metadata.pb.h"
#include "schema/options.pb.h"
#include "store/entity_metadata_record.h"
#include "store/file_storage.h"
#include "store/sense_leveldb_model.h"
#include "store/slice_gating.h"

namespace repository_ostrel::ondevice {

// Ties the engine together: owns the model, the collection index, the
// cross-mention scorer (when the model enables it) and the normaliser
// callback, and turns a tokenized request into annotations per text.
class EntityAnnotator {
 public:
  // Refuses a missing piece and a model format the engine does not support.
  // What was handed over is destroyed when it fails.
  static absl::StatusOr<std::unique_ptr<EntityAnnotator>> Create(
      std::unique_ptr<SenseLevelDbModel> model,
      std::unique_ptr<CollectionIndex> collection_index,
      std::unique_ptr<CrossMentionScorer> cross_mention_scorer,
      TextNormalizerCallback text_normalizer);

  EntityAnnotator(const EntityAnnotator&) = delete;
  EntityAnnotator& operator=(const EntityAnnotator&) = delete;
  ~EntityAnnotator();

  // One list per document text: retrieval, metadata lookup, scoring,
  // grouping by text and metadata attachment. Never fails; stage errors
  // only mean fewer or unscored candidates.
  std::vector<EntityAnnotations> Annotate(const TokenizedDocument& document,
                                          const AnnotationOptions& options);

  // The scored candidates of `Annotate`, before any annotation is built,
  // with the records to fill their entities from: a caller that keeps only
  // a few annotations builds and fills only those, and the result is the
  // same.
  struct Unattached {
    CandidateMap candidates;
    EntityRecordMap records;
  };
  Unattached AnnotateUnattached(const TokenizedDocument& document,
                                const AnnotationOptions& options);
  void AttachMetadata(const EntityRecordMap& records,
                      EntityAnnotations* annotations) const;

  const ModelMetadata& model_metadata() const;

  absl::StatusOr<Entity> GetMetadataForMid(absl::string_view mid,
                                           const SliceGating& gating) const;

 private:
  EntityAnnotator(std::unique_ptr<SenseLevelDbModel> model,
                  std::unique_ptr<CollectionIndex> collection_index,
                  std::unique_ptr<CrossMentionScorer> cross_mention_scorer,
                  TextNormalizerCallback text_normalizer);

  // Declared so that destruction runs from the callback back to the model.
  std::unique_ptr<SenseLevelDbModel> model_;
  std::unique_ptr<CollectionIndex> collection_index_;
  std::unique_ptr<CrossMentionScorer> cross_mention_scorer_;
  TextNormalizerCallback text_normalizer_;
};

// Opens the model and builds everything the entity annotator owns from the
// options; `file_storage` is borrowed and must outlive the annotator.
absl::StatusOr<std::unique_ptr<EntityAnnotator>> CreateEntityAnnotator(
    const EntityAnnotatorOptions& options,
    TextNormalizerCallback text_normalizer, LevelDbFileStorage* file_storage);

// One list per text, holding the annotations of its mentions' candidates
// in key order and, within a mention, in candidate order.
std::vector<EntityAnnotations> GroupAnnotationsByFragment(
    const CandidateMap& candidates, int32_t num_texts);

// What FinalizeAnnotations keeps of GroupAnnotationsByFragment's lists,
// building only the annotations it keeps.
std::vector<EntityAnnotations> FinalizeCandidates(
    const AnnotationOptions& options, const CandidateMap& candidates,
    int32_t num_texts);

// Keeps the best annotation per token range (unless `retrieval_only` is set
// or `best_per_range` clear), then those scoring at least `min_score`.
EntityAnnotations FinalizeAnnotations(const AnnotationOptions& options,
                                      const EntityAnnotations& annotations);
// The same, moving the kept annotations out of `annotations`.
EntityAnnotations FinalizeAnnotations(const AnnotationOptions& options,
                                      EntityAnnotations&& annotations);

SliceGating MakeMetadataSliceGating(const AnnotationOptions& options);

// The highest model feature-flag id the engine accepts.
int32_t GetMaxSupportedFeatureFlag();

}  // namespace repository_ostrel::ondevice

#endif  // KELVANE_ENGINE_ENTITY_ANNOTATOR_H_
