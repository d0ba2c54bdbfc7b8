#include "service/ondevice_annotator.h"

#include <string>
#include <utility>

#include "absl/base/dynamic_annotations.h"
#include "absl/base/thread_annotations.h"
#include "engine/pointfix.h"
#include "engine/tokenized_document.h"

namespace repository_ostrel::ondevice {
namespace {

// Holds an annotator's mutex for one call. The Debian build of Abseil is not
// built for ThreadSanitizer, which then cannot see absl::Mutex order the
// calls; the annotations tell it (they are empty in every other build).
class AnnotatorLock {
 public:
  explicit AnnotatorLock(absl::Mutex* mutex) ABSL_EXCLUSIVE_LOCK_FUNCTION(mutex)
      : mutex_(mutex) {
    mutex_->Lock();
    ABSL_ANNOTATE_RWLOCK_ACQUIRED(mutex_, 1);
  }
  ~AnnotatorLock() ABSL_UNLOCK_FUNCTION() {
    ABSL_ANNOTATE_RWLOCK_RELEASED(mutex_, 1);
    mutex_->Unlock();
  }

  AnnotatorLock(const AnnotatorLock&) = delete;
  AnnotatorLock& operator=(const AnnotatorLock&) = delete;

 private:
  absl::Mutex* const mutex_;
};

}  // namespace

absl::StatusOr<std::unique_ptr<OstrelOndeviceAnnotator>>
NewOstrelOndeviceAnnotator(const EntityAnnotatorOptions& options,
                           leveldb::Env* env) {
  // Each early return destroys, through the unique_ptrs, what was built.
  absl::StatusOr<std::unique_ptr<TextNormalizer>> normalizer =
      CreateTextNormalizer();
  if (!normalizer.ok()) return normalizer.status();

  auto file_storage = std::make_unique<LevelDbFileStorage>(env);

  // The normaliser outlives the entity annotator (member order), so the
  // callback may refer to it.
  const TextNormalizer* normalizer_ptr = normalizer->get();
  absl::StatusOr<std::unique_ptr<EntityAnnotator>> entity_annotator =
      CreateEntityAnnotator(
          options,
          [normalizer_ptr](absl::string_view text) {
            return normalizer_ptr->Normalize(text);
          },
          file_storage.get());
  if (!entity_annotator.ok()) return entity_annotator.status();

  std::unique_ptr<Tokenizer> tokenizer;
  const ModelMetadata& metadata = (*entity_annotator)->model_metadata();
  if (metadata.model_version().language() == "ja") {
    absl::StatusOr<std::unique_ptr<IcuWordTokenizer>> icu_tokenizer =
        CreateIcuWordTokenizer();
    if (!icu_tokenizer.ok()) return icu_tokenizer.status();
    tokenizer = *std::move(icu_tokenizer);
  } else {
    tokenizer = std::make_unique<AsciiTokenizer>();
  }

  std::unique_ptr<OstrelOndeviceAnnotator> annotator(
      new OstrelOndeviceAnnotator(
          *std::move(normalizer), *std::move(entity_annotator),
          std::move(file_storage), std::move(tokenizer)));

  // A later entry with the same fingerprint replaces the earlier one whole.
  const ModelMetadata& model_metadata =
      annotator->entity_annotator_->model_metadata();
  for (const PointFix& point_fix : model_metadata.point_fixes()) {
    annotator->pointfix_table_.insert_or_assign(point_fix.text_fingerprint(),
                                                point_fix);
  }
  return annotator;
}

OstrelOndeviceAnnotator::OstrelOndeviceAnnotator(
    std::unique_ptr<TextNormalizer> normalizer,
    std::unique_ptr<EntityAnnotator> entity_annotator,
    std::unique_ptr<LevelDbFileStorage> file_storage,
    std::unique_ptr<Tokenizer> tokenizer)
    : normalizer_(std::move(normalizer)),
      entity_annotator_(std::move(entity_annotator)),
      file_storage_(std::move(file_storage)),
      tokenizer_(std::move(tokenizer)) {}

AnnotateResult OstrelOndeviceAnnotator::Annotate(
    const AnnotateRequest& request) {
  AnnotatorLock lock(&mutex_);
  const AnnotationOptions& options = request.options;

  TokenizedDocument document;
  document.texts = request.texts;
  std::vector<EntityAnnotations> pointfix_answers;
  pointfix_answers.reserve(request.texts.size());
  std::vector<int32_t> original_indices;
  for (size_t i = 0; i < request.texts.size(); ++i) {
    const std::string normalized = normalizer_->NormalizeWithOriginalIndices(
        request.texts[i], &original_indices);
    if (options.retrieval_only) {
      pointfix_answers.emplace_back();
    } else {
      pointfix_answers.push_back(LookupPointFix(
          pointfix_table_, *entity_annotator_, normalized, options));
    }
    tokenizer_->Tokenize(normalized, static_cast<int32_t>(i), original_indices,
                         &document.tokens);
  }
  // A long text's offsets and spare token room would otherwise stay for the
  // whole request, beside its candidates.
  std::vector<int32_t>().swap(original_indices);
  document.tokens.shrink_to_fit();

  // The engine sees every text, also those with a pointfix answer.
  // Topicality reads every engine annotation with its entity; otherwise
  // only the annotations that finalisation keeps are built and get theirs,
  // which gives the same result for a fraction of the work and memory.
  const bool run_topicality =
      options.run_topicality && topicality_scorer_ != nullptr;
  EntityAnnotator::Unattached engine =
      entity_annotator_->AnnotateUnattached(document, options);
  const int32_t num_texts = static_cast<int32_t>(request.texts.size());
  std::vector<EntityAnnotations> engine_results;
  std::vector<EntityAnnotations> engine_finalized;
  if (run_topicality) {
    engine_results =
        GroupAnnotationsByFragment(engine.candidates, num_texts);
    for (EntityAnnotations& list : engine_results) {
      entity_annotator_->AttachMetadata(engine.records, &list);
    }
  } else {
    engine_finalized =
        FinalizeCandidates(options, engine.candidates, num_texts);
  }
  // Everything kept has its annotation now.
  CandidateMap().swap(engine.candidates);

  AnnotateResult result;
  result.annotations.reserve(request.texts.size());
  for (size_t i = 0; i < request.texts.size(); ++i) {
    EntityAnnotations finalized;
    if (pointfix_answers[i].annotations_size() > 0) {
      finalized =
          FinalizeAnnotations(options, std::move(pointfix_answers[i]));
    } else if (run_topicality) {
      finalized = FinalizeAnnotations(options, engine_results[i]);
    } else {
      finalized = std::move(engine_finalized[i]);
      entity_annotator_->AttachMetadata(engine.records, &finalized);
    }
    for (EntityAnnotation& annotation : *finalized.mutable_annotations()) {
      Entity* entity = annotation.mutable_entity();
      if (options.debug_level == 0) {
        entity->clear_id();
        annotation.clear_token_range();
        annotation.clear_source_slices();
      }
    }
    result.annotations.push_back(std::move(finalized));
  }
  // Topicality sees every scored annotation of the engine, before pointfix
  // answers and finalisation. Without a scorer the list stays empty.
  if (run_topicality) {
    result.topicality_annotations = topicality_scorer_->RunTopicalityModel(
        engine_results, request.bounding_boxes,
        MakeMetadataSliceGating(options), options.debug_level);
  }
  return result;
}

void OstrelOndeviceAnnotator::SetTopicalityScorerForTesting(
    std::unique_ptr<TopicalityScorer> scorer) {
  AnnotatorLock lock(&mutex_);
  topicality_scorer_ = std::move(scorer);
}

absl::StatusOr<Entity> OstrelOndeviceAnnotator::GetEntityMetadata(
    absl::string_view mid, const SliceGating& gating) {
  AnnotatorLock lock(&mutex_);
  return entity_annotator_->GetMetadataForMid(mid, gating);
}

}  // namespace repository_ostrel::ondevice
