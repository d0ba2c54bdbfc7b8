#ifndef KELVANE_TESTING_ENGINE_ANNOTATE_H_
#define KELVANE_TESTING_ENGINE_ANNOTATE_H_

// Drives the engine for tests and benchmarks the way the annotator service
// does: texts normalised with their original offsets and tokenized into one
// document, annotated by an annotator created from model files.
//
//   fixture::ModelBuilder builder;
//   builder.AddEntity(fixture::EntitySpec("/m/02nyc", "New York"));
//   std::vector<EntityAnnotations> lists =
//       fixture::AnnotateWithModel(builder, {"I love New York"}, 1);

#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"
#include "absl/types/span.h"
#include "engine/annotation_options.h"
#include "engine/candidate_map.h"
#include "engine/text_normalizer.h"
#include "engine/tokenized_document.h"
#include "engine/tokenizer.h"
#include "schema/annotation.pb.h"
#include "schema/model_metadata.pb.h"
#include "store/sense_leveldb_model.h"
#include "testing/model_fixture.h"

namespace repository_ostrel::ondevice::fixture {

// The request the C interface makes for every text: both opt-in groups,
// self-disambiguation, best per range, minimum score 0.3, n-grams of up to
// 8 tokens, no debug texts.
AnnotationOptions InterfaceAnnotationOptions();

// One document of `texts`, each normalised with its original offsets and
// tokenized with its index as fragment index. The document points into
// `texts`, which must outlive it.
TokenizedDocument TokenizeTexts(const TextNormalizer& normalizer,
                                Tokenizer& tokenizer,
                                absl::Span<const std::string> texts);

// Writes the model into a temporary directory, creates the annotator from
// its files and annotates `texts` (ASCII tokens, n-grams of up to 8 tokens,
// `debug_level`): the engine's own lists, with no self-disambiguation and
// no final selection. A model that cannot be written or opened is a test
// failure and gives no lists.
std::vector<EntityAnnotations> AnnotateWithModel(
    const ModelBuilder& builder, const std::vector<std::string>& texts,
    int32_t debug_level);

// The annotation of `mid` in `list`, or null.
const EntityAnnotation* FindAnnotation(const EntityAnnotations& list,
                                       absl::string_view mid);

// A mention of one candidate per (id, score) pair, in that order.
Mention MakeMention(std::vector<std::pair<PackedMid, float>> candidates);

// A model without tables that holds only `metadata`: enough for the stages
// and checks that read nothing else.
std::unique_ptr<SenseLevelDbModel> ModelWithMetadata(ModelMetadata metadata);

}  // namespace repository_ostrel::ondevice::fixture

#endif  // KELVANE_TESTING_ENGINE_ANNOTATE_H_
