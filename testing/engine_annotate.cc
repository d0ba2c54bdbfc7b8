#include "testing/engine_annotate.h"

#include <utility>

#include "absl/status/statusor.h"
#include "engine/entity_annotator.h"
#include "gtest/gtest.h"
#include "leveldb/env.h"
#include "store/entity_metadata_tables.h"
#include "store/file_storage.h"

namespace repository_ostrel::ondevice::fixture {

AnnotationOptions InterfaceAnnotationOptions() {
  AnnotationOptions options;
  options.min_score = 0.3f;
  options.max_ngram_tokens = 8;
  options.self_disambiguation = true;
  options.best_per_range = true;
  options.include_opt_in_group_1 = true;
  options.include_opt_in_group_2 = true;
  return options;
}

TokenizedDocument TokenizeTexts(const TextNormalizer& normalizer,
                                Tokenizer& tokenizer,
                                absl::Span<const std::string> texts) {
  TokenizedDocument document;
  for (size_t i = 0; i < texts.size(); ++i) {
    document.texts.push_back(texts[i]);
    std::vector<int32_t> indices;
    const std::string normalized =
        normalizer.NormalizeWithOriginalIndices(texts[i], &indices);
    tokenizer.Tokenize(normalized, static_cast<int32_t>(i), indices,
                       &document.tokens);
  }
  return document;
}

std::vector<EntityAnnotations> AnnotateWithModel(
    const ModelBuilder& builder, const std::vector<std::string>& texts,
    int32_t debug_level) {
  ScopedTempDir dir("annotate_with_model");
  absl::StatusOr<EntityAnnotatorOptions> options = builder.Write(dir.path());
  if (!options.ok()) {
    ADD_FAILURE() << options.status();
    return {};
  }
  std::unique_ptr<TextNormalizer> normalizer = *CreateTextNormalizer();
  LevelDbFileStorage storage(leveldb::Env::Default());
  absl::StatusOr<std::unique_ptr<EntityAnnotator>> annotator =
      CreateEntityAnnotator(
          *options,
          [&normalizer](absl::string_view text) {
            return normalizer->Normalize(text);
          },
          &storage);
  if (!annotator.ok()) {
    ADD_FAILURE() << annotator.status();
    return {};
  }
  AsciiTokenizer tokenizer;
  const TokenizedDocument document =
      TokenizeTexts(*normalizer, tokenizer, texts);
  AnnotationOptions request;
  request.debug_level = debug_level;
  request.max_ngram_tokens = 8;
  return (*annotator)->Annotate(document, request);
}

const EntityAnnotation* FindAnnotation(const EntityAnnotations& list,
                                       absl::string_view mid) {
  for (const EntityAnnotation& annotation : list.annotations()) {
    if (annotation.entity().mid() == mid) return &annotation;
  }
  return nullptr;
}

Mention MakeMention(std::vector<std::pair<PackedMid, float>> candidates) {
  Mention mention;
  for (const auto& [id, score] : candidates) {
    mention.candidates.emplace_back(id, score);
  }
  return mention;
}

std::unique_ptr<SenseLevelDbModel> ModelWithMetadata(ModelMetadata metadata) {
  return std::make_unique<SenseLevelDbModel>(
      std::vector<SliceTable>(), std::vector<BloomFilter>(),
      std::vector<BloomFilter>(), absl::nullopt,
      std::make_unique<EntityMetadataTables>(std::vector<SliceTable>(),
                                             std::move(metadata)));
}

}  // namespace repository_ostrel::ondevice::fixture
