/*
 * Builds the entity annotator from its options and turns tokenized documents into one list of
 * entity annotations per text. CreateEntityAnnotator opens the model first, derives the collection
 * index and the optional cross-mention scorer from its metadata, and hands everything to
 * EntityAnnotator::Create, which checks the set and takes ownership. A request fills a candidate
 * map keyed by token range, looks up records, scores the candidates in place, and after that
 * builds annotation messages and attaches metadata. The two Finalize routes, one over candidates
 * and one over finished lists, apply the same selection and have to be changed together.
 */
#include "engine/entity_annotator.h"

#include <map>
#include <utility>

#include "absl/status/status.h"
#include "absl/strings/str_cat.h"
#include "engine/candidate_retrieval.h"
#include "engine/entity_messages.h"
#include "engine/scoring.h"
#include "store/diagnostics.h"
#include "store/entity_metadata_tables.h"

namespace repository_ostrel::ondevice {
namespace {

// The limit is inclusive: a model whose max_feature_flag_id is 11 loads and one with 12 is
// refused. Raise it together with the code that handles the new flag.
constexpr int32_t kMaxSupportedFeatureFlag = 11;

}  // namespace

absl::StatusOr<std::unique_ptr<EntityAnnotator>> EntityAnnotator::Create(
    std::unique_ptr<SenseLevelDbModel> model,
    std::unique_ptr<CollectionIndex> collection_index,
    std::unique_ptr<CrossMentionScorer> cross_mention_scorer,
    TextNormalizerCallback text_normalizer) {
  // The null checks come first because the format checks read the metadata through model.
  if (model == nullptr) {
    return absl::InvalidArgumentError("Argument model can not be nullptr.");
  }
  if (collection_index == nullptr) {
    return absl::InvalidArgumentError(
        "Argument collection_index can not be nullptr.");
  }
  if (!text_normalizer) {
    return absl::InvalidArgumentError(
        "Argument text_normalizer can not be nullptr.");
  }
  const ModelMetadata& metadata = model->model_metadata();
  if (metadata.max_feature_flag_id() > kMaxSupportedFeatureFlag) {
    DiscardDiagnostic("Model has unknown enabled feature flag id, (",
                      metadata.max_feature_flag_id(), " v.s. ",
                      kMaxSupportedFeatureFlag, ")");
    return absl::FailedPreconditionError("Model format not supported.");
  }
  // Reached with an acceptable flag id only, so a model that breaks both rules is refused for its
  // id.
  if (metadata.feature_flags().context_ml_scorer() &&
      metadata.feature_flags().cross_mention_scorer()) {
    DiscardDiagnostic(
        "Model has both context_ml_scorer and cross_mention_scorer enabled.");
    return absl::FailedPreconditionError("Model format not supported.");
  }
  // The constructor is private, so std::make_unique could not call it.
  return std::unique_ptr<EntityAnnotator>(new EntityAnnotator(
      std::move(model), std::move(collection_index),
      std::move(cross_mention_scorer), std::move(text_normalizer)));
}

// Checks nothing itself and relies on Create for that. The cross-mention scorer is the one pointer
// that may be null here.
EntityAnnotator::EntityAnnotator(
    std::unique_ptr<SenseLevelDbModel> model,
    std::unique_ptr<CollectionIndex> collection_index,
    std::unique_ptr<CrossMentionScorer> cross_mention_scorer,
    TextNormalizerCallback text_normalizer)
    : model_(std::move(model)),
      collection_index_(std::move(collection_index)),
      cross_mention_scorer_(std::move(cross_mention_scorer)),
      text_normalizer_(std::move(text_normalizer)) {}

EntityAnnotator::~EntityAnnotator() = default;

const ModelMetadata& EntityAnnotator::model_metadata() const {
  return model_->model_metadata();
}

std::vector<EntityAnnotations> EntityAnnotator::Annotate(
    const TokenizedDocument& document, const AnnotationOptions& options) {
  const Unattached result = AnnotateUnattached(document, options);
  // An empty candidate map still gives one empty list per text, so callers can index the result by
  // text.
  std::vector<EntityAnnotations> annotations = GroupAnnotationsByFragment(
      result.candidates, static_cast<int32_t>(document.texts.size()));
  AttachMetadataToAnnotations(*collection_index_, result.records,
                              &annotations);
  return annotations;
}

EntityAnnotator::Unattached EntityAnnotator::AnnotateUnattached(
    const TokenizedDocument& document, const AnnotationOptions& options) {
  Unattached result;
  RetrieveCandidates(*model_, options, document.tokens, &result.candidates);
  // With nothing retrieved there is nothing to look up or score, and both maps go back empty.
  if (result.candidates.empty()) return result;

  // Lookup precedes scoring because the scorer takes the records as input.
  result.records =
      LookupCandidateMetadata(*model_, options, &result.candidates);
  ScoreCandidates(*model_, cross_mention_scorer_.get(), text_normalizer_,
                  options, result.records, document, &result.candidates);
  return result;
}

// For callers of AnnotateUnattached: pass the records that came back with the candidates the
// annotations were built from.
void EntityAnnotator::AttachMetadata(const EntityRecordMap& records,
                                     EntityAnnotations* annotations) const {
  AttachMetadataToAnnotations(*collection_index_, records, annotations);
}

absl::StatusOr<Entity> EntityAnnotator::GetMetadataForMid(
    absl::string_view mid, const SliceGating& gating) const {
  // The qualified name is needed: inside the class an unqualified GetMetadataForMid finds this
  // member, which hides the free function.
  return ::repository_ostrel::ondevice::GetMetadataForMid(
      *model_, *collection_index_, mid, gating);
}

absl::StatusOr<std::unique_ptr<EntityAnnotator>> CreateEntityAnnotator(
    const EntityAnnotatorOptions& options,
    TextNormalizerCallback text_normalizer, LevelDbFileStorage* file_storage) {
  absl::StatusOr<std::unique_ptr<SenseLevelDbModel>> model =
      SenseLevelDbModel::Create(options, file_storage);
  // Keeps the inner status code, so callers can still branch on it, and puts the context after the
  // inner message. The wrappers further down put it in front.
  if (!model.ok()) {
    return absl::Status(
        model.status().code(),
        absl::StrCat(model.status().message(),
                     ". Failed to initialize SenseLevelDbModel while creating "
                     "EntityAnnotator:"));
  }
  // Has to happen before the model is moved into EntityAnnotator::Create below.
  std::unique_ptr<CollectionIndex> collection_index =
      BuildCollectionIndex((*model)->model_metadata());

  std::unique_ptr<CrossMentionScorer> cross_mention_scorer;
  if ((*model)->model_metadata().feature_flags().cross_mention_scorer()) {
    absl::optional<std::string> unk_embedding =
        (*model)->GetWordEmbedding("<UNK>");
    // The scorer takes this embedding as an argument, so a missing one ends creation before the
    // scorer is built from the model file.
    if (!unk_embedding.has_value()) {
      return absl::FailedPreconditionError(
          "Failed to initialize CrossMentionScorer: embedding for unknown "
          "tokens is missing.");
    }
    absl::StatusOr<std::unique_ptr<CrossMentionScorer>> scorer =
        CrossMentionScorer::Create(options.model_file_path(), *unk_embedding,
                                   file_storage);
    if (!scorer.ok()) {
      return absl::Status(
          scorer.status().code(),
          absl::StrCat("Failed to initialize CrossMentionScorer while "
                       "creating EntityAnnotator: ",
                       scorer.status().message()));
    }
    cross_mention_scorer = *std::move(scorer);
  }

  // The model leaves its StatusOr here and must not be used afterwards. The refusal of two enabled
  // scorers happens inside this call, hence after the cross-mention scorer has been loaded.
  absl::StatusOr<std::unique_ptr<EntityAnnotator>> annotator =
      EntityAnnotator::Create(*std::move(model), std::move(collection_index),
                              std::move(cross_mention_scorer),
                              std::move(text_normalizer));
  if (!annotator.ok()) {
    return absl::Status(annotator.status().code(),
                        absl::StrCat("Failed to create EntityAnnotator: ",
                                     annotator.status().message()));
  }
  return annotator;
}

namespace {

// A mention can only come from a text of the document; one that names
// another text has nowhere to go.
bool InText(const Mention& mention, int32_t num_texts) {
  // Keeps the vector accesses of both callers in bounds. With num_texts zero or negative it
  // rejects every mention, which matches their empty vectors.
  return mention.fragment_index >= 0 && mention.fragment_index < num_texts;
}

}  // namespace

std::vector<EntityAnnotations> GroupAnnotationsByFragment(
    const CandidateMap& candidates, int32_t num_texts) {
  // A negative count becomes zero; converted to size_t as it is, it would request an enormous
  // vector.
  std::vector<EntityAnnotations> grouped(num_texts < 0 ? 0 : num_texts);
  std::vector<int> sizes(grouped.size(), 0);
  // Counts first so that each list reserves its space once. Mentions of text 0 with 3, 1, 0 and 2
  // candidates reserve 6 slots. The building loop below must skip the same mentions for the sizes
  // to fit.
  for (const auto& [range, mention] : candidates) {
    if (!InText(mention, num_texts)) continue;
    sizes[mention.fragment_index] +=
        static_cast<int>(mention.candidates.size());
  }
  for (size_t i = 0; i < grouped.size(); ++i) {
    grouped[i].mutable_annotations()->Reserve(sizes[i]);
  }
  for (const auto& [range, mention] : candidates) {
    if (!InText(mention, num_texts)) continue;
    EntityAnnotations& list = grouped[mention.fragment_index];
    for (const Candidate& candidate : mention.candidates) {
      *list.add_annotations() = MakeAnnotation(range, mention, candidate);
    }
  }
  return grouped;
}

std::vector<EntityAnnotations> FinalizeCandidates(
    const AnnotationOptions& options, const CandidateMap& candidates,
    int32_t num_texts) {
  std::vector<EntityAnnotations> finalized(num_texts < 0 ? 0 : num_texts);
  // retrieval_only wins over best_per_range, as in FinalizeAnnotations.
  const bool best_per_range = !options.retrieval_only && options.best_per_range;
  auto keep = [&](const TokenRange& range, const Mention& mention,
                  const Candidate& candidate) {
    // A score equal to min_score stays. A NaN score fails the comparison and is dropped whatever
    // the limit.
    if (candidate.score() >= options.min_score) {
      *finalized[mention.fragment_index].add_annotations() =
          MakeAnnotation(range, mention, candidate);
    }
  };
  // A token range is one mention, so the best per range is the mention's
  // first best candidate, and key order is range order.
  for (const auto& [range, mention] : candidates) {
    // The emptiness test protects front() below, and InText protects the index used by keep.
    if (!InText(mention, num_texts) || mention.candidates.empty()) continue;
    if (best_per_range) {
      const Candidate* best = &mention.candidates.front();
      for (const Candidate& candidate : mention.candidates) {
        // Strictly greater, so the earlier of equal scores wins: 0.25, 0.75, 0.75 picks the
        // second. A NaN in front is never displaced, since every comparison with it is false.
        if (candidate.score() > best->score()) best = &candidate;
      }
      keep(range, mention, *best);
    } else {
      for (const Candidate& candidate : mention.candidates) {
        keep(range, mention, candidate);
      }
    }
  }
  return finalized;
}

EntityAnnotations FinalizeAnnotations(const AnnotationOptions& options,
                                      const EntityAnnotations& annotations) {
  // The explicit copy is an rvalue and selects the moving overload. Passing annotations as it is
  // would call this function again without end.
  return FinalizeAnnotations(options, EntityAnnotations(annotations));
}

EntityAnnotations FinalizeAnnotations(const AnnotationOptions& options,
                                      EntityAnnotations&& annotations) {
  EntityAnnotations result;
  auto keep = [&](EntityAnnotation* annotation) {
    if (annotation->score() >= options.min_score) {
      *result.add_annotations() = std::move(*annotation);
    }
  };
  if (!options.retrieval_only && options.best_per_range) {
    // An absent token range reads as (0, 0), so a pointfix answer is one
    // range.
    std::map<std::pair<int32_t, int32_t>, EntityAnnotation*> best;
    // The map points into the repeated field, so nothing may be added to it or moved from it until
    // the selection is finished.
    for (EntityAnnotation& annotation : *annotations.mutable_annotations()) {
      const std::pair<int32_t, int32_t> key(annotation.token_range().begin(),
                                            annotation.token_range().end());
      auto [entry, inserted] = best.try_emplace(key, &annotation);
      if (!inserted && annotation.score() > entry->second->score()) {
        entry->second = &annotation;
      }
    }
    // Output follows (begin, end) order here and input order in the other branch. The limit is
    // tested on the winner alone, so a NaN that was recorded first takes its whole range with it.
    for (const auto& [key, annotation] : best) keep(annotation);
  } else {
    for (EntityAnnotation& annotation : *annotations.mutable_annotations()) {
      keep(&annotation);
    }
  }
  return result;
}

SliceGating MakeMetadataSliceGating(const AnnotationOptions& options) {
  // Filled by position, so group 1 has to stay ahead of group 2.
  return SliceGating{options.include_opt_in_group_1,
                     options.include_opt_in_group_2};
}

int32_t GetMaxSupportedFeatureFlag() { return kMaxSupportedFeatureFlag; }

}  // namespace repository_ostrel::ondevice
