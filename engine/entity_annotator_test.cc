/*
 * Tests the final selection on hand-built lists and candidate maps, then the argument checks of
 * EntityAnnotator::Create, and then whole models written to disk and run on text. The small
 * builders and the Tags, Ids and Mids readers reduce a result to a short list that shows both what
 * was kept and in which order. In the model tests the builder has to be filled before Create,
 * which writes it out and opens the result; changing the builder and calling Create again gives a
 * new annotator. The fixture's Annotate then covers the path from raw text to finalized
 * annotations.
 */
#include "engine/entity_annotator.h"

#include <limits>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "leveldb/env.h"
#include "engine/text_normalizer.h"
#include "engine/tokenizer.h"
#include "store/entity_metadata_tables.h"
#include "testing/cross_mention_contract_model.h"
#include "testing/engine_annotate.h"
#include "testing/model_fixture.h"

namespace repository_ostrel::ondevice {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::SizeIs;
using fixture::InterfaceAnnotationOptions;
using fixture::ModelWithMetadata;

// Leaves text as it is. Create checks that a callback is set, not what it does, so this is enough
// for the argument tests.
std::string Identity(absl::string_view text) { return std::string(text); }

EntityAnnotation Scored(float score, int32_t begin, int32_t end,
                        bool with_range = true) {
  EntityAnnotation annotation;
  annotation.set_score(score);
  // Without a range the field stays absent, which differs from an explicit (0, 0) in the message
  // but reads the same.
  if (with_range) {
    annotation.mutable_token_range()->set_begin(begin);
    annotation.mutable_token_range()->set_end(end);
  }
  // The score in hundredths becomes the tag that Tags reads, so 0.31 gives 31. Scores in one list
  // need distinct hundredths to be told apart.
  annotation.mutable_byte_range()->set_begin(static_cast<int32_t>(score * 100));
  return annotation;
}

EntityAnnotations List(std::vector<EntityAnnotation> annotations) {
  EntityAnnotations list;
  for (EntityAnnotation& a : annotations) *list.add_annotations() = std::move(a);
  return list;
}

// The byte_range begin of each annotation tells them apart.
std::vector<int32_t> Tags(const EntityAnnotations& list) {
  std::vector<int32_t> tags;
  for (const EntityAnnotation& a : list.annotations()) {
    tags.push_back(a.byte_range().begin());
  }
  return tags;
}

TEST(FinalizeAnnotationsTest, BestPerRangeKeepsTheFirstHighestPerRange) {
  EntityAnnotations input = List({Scored(0.5f, 2, 4), Scored(0.7f, 2, 4),
                                  Scored(0.7f, 2, 4)});
  // Equal scores leave the earlier one recorded.
  input.mutable_annotations(1)->set_debug_string("first of the best");
  AnnotationOptions options = InterfaceAnnotationOptions();
  // input is an lvalue, so the copying overload runs and the list is still whole for the second
  // call below.
  EntityAnnotations result = FinalizeAnnotations(options, input);
  ASSERT_THAT(result.annotations(), SizeIs(1));
  EXPECT_EQ(result.annotations(0).score(), 0.7f);
  EXPECT_EQ(result.annotations(0).debug_string(), "first of the best");
  // The winner's 0.7 is under the new limit, and no other annotation of the range takes its place.
  options.min_score = 0.75f;
  EXPECT_THAT(FinalizeAnnotations(options, input).annotations(), IsEmpty());
}

TEST(FinalizeAnnotationsTest, SelectionIsInRangeOrderAndMissingRangeIsZero) {
  // The absent range and the explicit (0, 0) share one key, where 0.35 beats 0.34, so tag 34
  // disappears. The remaining keys sort as (0, 0), (0, 1), (0, 2), (3, 5), which gives 35, 33, 32,
  // 31 although the input began with 31.
  const EntityAnnotations input =
      List({Scored(0.31f, 3, 5), Scored(0.32f, 0, 2), Scored(0.33f, 0, 1),
            Scored(0.34f, 0, 0, /*with_range=*/false), Scored(0.35f, 0, 0)});
  EXPECT_THAT(Tags(FinalizeAnnotations(InterfaceAnnotationOptions(), input)),
              ElementsAre(35, 33, 32, 31));
}

TEST(FinalizeAnnotationsTest, WithoutBestPerRangeEveryAnnotationAboveMinStays) {
  const EntityAnnotations input =
      List({Scored(0.5f, 2, 4), Scored(0.2f, 2, 4), Scored(0.7f, 2, 4),
            Scored(0.3f, 0, 1)});
  AnnotationOptions options = InterfaceAnnotationOptions();
  options.best_per_range = false;
  // Input order is kept: 30 comes last although its range (0, 1) sorts first. The annotation at
  // 0.2 falls under the default limit, while the one at 0.3 passes it.
  EXPECT_THAT(Tags(FinalizeAnnotations(options, input)),
              ElementsAre(50, 70, 30));
  // best_per_range is on again, yet the result does not change, because retrieval_only switches
  // the selection off.
  options.best_per_range = true;
  options.retrieval_only = true;
  EXPECT_THAT(Tags(FinalizeAnnotations(options, input)),
              ElementsAre(50, 70, 30));
}

TEST(FinalizeAnnotationsTest, NaNRecordedFirstRemovesItsWholeRange) {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  const EntityAnnotations input =
      List({Scored(nan, 0, 1), Scored(0.9f, 0, 1), Scored(0.8f, 1, 2)});
  // NaN is recorded first for (0, 1); 0.9 > NaN is false, so 0.9 cannot replace it, and NaN then
  // fails the limit. Only the other range is left.
  EXPECT_THAT(Tags(FinalizeAnnotations(InterfaceAnnotationOptions(), input)),
              ElementsAre(80));
  AnnotationOptions options = InterfaceAnnotationOptions();
  options.best_per_range = false;
  // With no selection each score is judged alone, so just the NaN goes and 90 returns.
  EXPECT_THAT(Tags(FinalizeAnnotations(options, input)), ElementsAre(90, 80));
}

// The packed id of each annotation tells them apart.
std::vector<uint64_t> Ids(const EntityAnnotations& list) {
  std::vector<uint64_t> ids;
  for (const EntityAnnotation& a : list.annotations()) {
    ids.push_back(a.entity().id());
  }
  return ids;
}

// Mentions (range, text, candidates as (id, score)) over three texts, one
// naming a text the document does not have.
CandidateMap MixedCandidates() {
  const float nan = std::numeric_limits<float>::quiet_NaN();
  CandidateMap candidates;
  auto add = [&](int32_t begin, int32_t end, int32_t fragment,
                 std::vector<std::pair<uint64_t, float>> entries) {
    // Indexing creates the mention, so a range added without entries still leaves a mention with
    // no candidates in the map.
    Mention& mention = candidates[TokenRange(begin, end)];
    mention.fragment_index = fragment;
    // Byte offsets are ten times the token offsets, so tokens 0 to 2 cover bytes 0 to 20.
    mention.byte_begin = begin * 10;
    mention.byte_end = end * 10;
    for (const auto& [id, score] : entries) {
      mention.candidates.emplace_back(id, score);
    }
  };
  // The ranges go in unsorted, so a sorted result shows that the order comes from the map's keys
  // and not from insertion.
  add(3, 4, 1, {{7, 0.5f}});
  // Ids 1 and 4 tie at 0.75 behind a lower first candidate, which exercises both replacing the
  // first and keeping the earlier of equals.
  add(0, 2, 0, {{2, 0.25f}, {1, 0.75f}, {4, 0.75f}});
  add(0, 1, 0, {{3, 0.125f}});
  // Has no candidates: grouping must add nothing for it, and FinalizeCandidates must not ask for
  // its first candidate.
  add(1, 2, 0, {});
  // The NaN comes first, so with the best per range id 6 is lost in spite of its 0.9.
  add(2, 3, 0, {{5, nan}, {6, 0.9f}});
  add(5, 6, 4, {{9, 1.0f}});  // names no text of the document
  return candidates;
}

TEST(GroupAnnotationsByFragmentTest, ListsFollowKeyThenCandidateOrder) {
  CandidateMap candidates = MixedCandidates();
  // Index 1 of this mention is id 1. In the grouped list it lands at index 2, behind id 3 from
  // range (0, 1) and id 2 from its own range.
  candidates[TokenRange(0, 2)].candidates[1].mutable_debug_string()->append(
      "kept");
  std::vector<EntityAnnotations> grouped = GroupAnnotationsByFragment(candidates, 3);
  ASSERT_THAT(grouped, SizeIs(3));
  // Range (0, 1) gives 3, (0, 2) gives 2, 1, 4 and (2, 3) gives 5, 6. Grouping applies no limit,
  // so the NaN of id 5 is still there.
  EXPECT_THAT(Ids(grouped[0]), ElementsAre(3, 2, 1, 4, 5, 6));
  EXPECT_THAT(Ids(grouped[1]), ElementsAre(7));
  EXPECT_THAT(grouped[2].annotations(), IsEmpty());

  // Each annotation takes its mention's ranges and its own score and text.
  const EntityAnnotation& one = grouped[0].annotations(2);
  EXPECT_EQ(one.entity().mid(), MidToString(PackedMidToMidValue(1)));
  EXPECT_EQ(one.score(), 0.75f);
  EXPECT_EQ(one.token_range().begin(), 0);
  EXPECT_EQ(one.token_range().end(), 2);
  EXPECT_EQ(one.byte_range().begin(), 0);
  EXPECT_EQ(one.byte_range().end(), 20);
  EXPECT_EQ(one.debug_string(), "kept");
  // The neighbour from the same mention has no text of its own, and its field stays unset instead
  // of being set to an empty string.
  EXPECT_FALSE(grouped[0].annotations(1).has_debug_string());
}

TEST(FinalizeCandidatesTest, KeepsWhatFinalizingEveryAnnotationKeeps) {
  const CandidateMap candidates = MixedCandidates();
  struct Case {
    bool best_per_range;
    bool retrieval_only;
    float min_score;
  };
  // The rows cover the selection on, off, and overridden by retrieval_only, each with a zero limit
  // and a higher one. At 0.5, id 7 scores exactly the limit and has to stay; at 0.6 it goes.
  const Case cases[] = {{true, false, 0.0f},  {true, false, 0.5f},
                        {false, false, 0.0f}, {false, false, 0.6f},
                        {true, true, 0.0f},   {true, true, 0.3f}};
  for (const Case& c : cases) {
    AnnotationOptions options = InterfaceAnnotationOptions();
    options.best_per_range = c.best_per_range;
    options.retrieval_only = c.retrieval_only;
    options.min_score = c.min_score;
    // The slow route: build every annotation, then finalize each list. It serves as the reference
    // for the direct route below.
    const std::vector<EntityAnnotations> all =
        GroupAnnotationsByFragment(candidates, 3);
    const std::vector<EntityAnnotations> kept =
        FinalizeCandidates(options, candidates, 3);
    ASSERT_THAT(kept, SizeIs(3));
    for (int i = 0; i < 3; ++i) {
      const EntityAnnotations expected = FinalizeAnnotations(options, all[i]);
      // Comparing the serialized bytes covers the order of the annotations and every field set on
      // them, not just ids and scores.
      EXPECT_EQ(kept[i].SerializeAsString(), expected.SerializeAsString())
          << c.best_per_range << c.retrieval_only << c.min_score << " " << i;
    }
  }
  // With the best per range: the first of equals, and a NaN first keeps
  // nothing of its range.
  AnnotationOptions options = InterfaceAnnotationOptions();
  // A zero limit lets id 3 through with its 0.125, which the default limit would drop.
  options.min_score = 0.0f;
  const std::vector<EntityAnnotations> best =
      FinalizeCandidates(options, candidates, 3);
  // Range (0, 1) leaves 3 and (0, 2) leaves 1, the first of the tied pair. Range (2, 3) leaves
  // nothing.
  EXPECT_THAT(Ids(best[0]), ElementsAre(3, 1));
}

TEST(EntityAnnotatorTest, SmallHelpers) {
  AnnotationOptions options;
  // Opposite values, so swapping the two groups would fail the test.
  options.include_opt_in_group_1 = false;
  options.include_opt_in_group_2 = true;
  const SliceGating gating = MakeMetadataSliceGating(options);
  EXPECT_FALSE(gating.include_opt_in_group_1);
  EXPECT_TRUE(gating.include_opt_in_group_2);
  EXPECT_EQ(GetMaxSupportedFeatureFlag(), 11);
}

ModelMetadata MaxFlag(int32_t id) {
  ModelMetadata metadata;
  metadata.set_max_feature_flag_id(id);
  return metadata;
}

TEST(EntityAnnotatorCreateTest, ChecksInOrder) {
  // Breaks both format rules at once: its id is 12, above the limit of 11, and both scorers are
  // enabled.
  ModelMetadata both = MaxFlag(12);
  both.mutable_feature_flags()->set_context_ml_scorer(true);
  both.mutable_feature_flags()->set_cross_mention_scorer(true);
  struct Case {
    bool model;
    bool index;
    bool callback;
    ModelMetadata metadata;
    absl::StatusCode code;
    std::string message;
  };
  // Each of the first three rows supplies one more argument while later faults remain, so the
  // message shows which check ran first. The last two rows share one message and cannot tell the
  // two format checks apart.
  const Case cases[] = {
      {false, false, false, both, absl::StatusCode::kInvalidArgument,
       "Argument model can not be nullptr."},
      {true, false, false, both, absl::StatusCode::kInvalidArgument,
       "Argument collection_index can not be nullptr."},
      {true, true, false, both, absl::StatusCode::kInvalidArgument,
       "Argument text_normalizer can not be nullptr."},
      {true, true, true, MaxFlag(12), absl::StatusCode::kFailedPrecondition,
       "Model format not supported."},
      {true, true, true, both, absl::StatusCode::kFailedPrecondition,
       "Model format not supported."},
  };
  for (const Case& c : cases) {
    // Create takes ownership of what it is given, so every case builds its own model and index.
    absl::StatusOr<std::unique_ptr<EntityAnnotator>> annotator =
        EntityAnnotator::Create(
            c.model ? ModelWithMetadata(c.metadata) : nullptr,
            c.index ? std::make_unique<CollectionIndex>() : nullptr, nullptr,
            c.callback ? TextNormalizerCallback(Identity)
                       : TextNormalizerCallback());
    EXPECT_EQ(annotator.status().code(), c.code) << c.message;
    EXPECT_EQ(annotator.status().message(), c.message);
  }
  // With the id brought down to 11 the id check passes, which leaves the two enabled scorers as
  // the reason for refusal.
  ModelMetadata both_at_11 = both;
  both_at_11.set_max_feature_flag_id(11);
  EXPECT_EQ(EntityAnnotator::Create(ModelWithMetadata(both_at_11),
                                    std::make_unique<CollectionIndex>(),
                                    nullptr, Identity)
                .status()
                .message(),
            "Model format not supported.");
  // The highest accepted id, one below the refused 12. It also shows that a null cross-mention
  // scorer is accepted.
  EXPECT_TRUE(EntityAnnotator::Create(ModelWithMetadata(MaxFlag(11)),
                                      std::make_unique<CollectionIndex>(),
                                      nullptr, Identity)
                  .ok());
}

// Writes a model into a temporary directory and opens it through CreateEntityAnnotator. The
// storage and the normaliser are members because an annotator keeps using them: tests hold the
// annotator as a local variable, which is destroyed before the fixture.
class EntityAnnotatorModelTest : public ::testing::Test {
 protected:
  absl::StatusOr<std::unique_ptr<EntityAnnotator>> Create() {
    // Writes the builder's present contents on every call, so changes to it have no effect on
    // annotators created earlier.
    absl::StatusOr<EntityAnnotatorOptions> options = builder_.Write(dir_.path());
    if (!options.ok()) return options.status();
    // Kept in a member so that a test can look at the paths the builder set.
    options_ = *options;
    return CreateEntityAnnotator(options_, normalize_, &storage_);
  }

  // Uses EXPECT because ASSERT needs a function that returns void. A failure comes back as null,
  // which is why callers assert on the pointer before using it.
  std::unique_ptr<EntityAnnotator> CreateOrDie() {
    absl::StatusOr<std::unique_ptr<EntityAnnotator>> annotator = Create();
    EXPECT_TRUE(annotator.ok()) << annotator.status();
    return annotator.ok() ? *std::move(annotator) : nullptr;
  }

  // Normalises and tokenizes every text the way the annotator service does,
  // then runs the engine and the final selection.
  std::vector<EntityAnnotations> Annotate(
      EntityAnnotator& annotator, const std::vector<std::string>& texts,
      const AnnotationOptions& options, Tokenizer* tokenizer = nullptr) {
    // Declared outside the condition so that it outlives the pointer that may refer to it.
    AsciiTokenizer ascii;
    if (tokenizer == nullptr) tokenizer = &ascii;
    const TokenizedDocument document =
        fixture::TokenizeTexts(*normalizer_, *tokenizer, texts);
    std::vector<EntityAnnotations> result = annotator.Annotate(document, options);
    // Holds for empty texts as well, so tests can index the result by text.
    EXPECT_EQ(result.size(), texts.size());
    for (EntityAnnotations& list : result) {
      // The argument is an lvalue, so the copying overload runs and list can be assigned from its
      // own selection.
      list = FinalizeAnnotations(options, list);
    }
    return result;
  }

  std::unique_ptr<TextNormalizer> normalizer_ = *CreateTextNormalizer();
  // Captures the fixture and reads normalizer_ when it is called, so the fixture has to outlive
  // every annotator holding this callback.
  TextNormalizerCallback normalize_ = [this](absl::string_view text) {
    return normalizer_->Normalize(text);
  };
  LevelDbFileStorage storage_{leveldb::Env::Default()};
  fixture::ScopedTempDir dir_{"entity_annotator"};
  fixture::ModelBuilder builder_;
  EntityAnnotatorOptions options_;
};

std::vector<std::string> Mids(const EntityAnnotations& list) {
  std::vector<std::string> mids;
  for (const EntityAnnotation& a : list.annotations()) {
    mids.push_back(a.entity().mid());
  }
  return mids;
}

TEST_F(EntityAnnotatorModelTest, PriorOnlyModelAnnotatesEndToEnd) {
  // The entity stores the collection's id 1; the annotation is expected to show the name City,
  // which is resolved when metadata is attached.
  builder_.AddCollection(1, "City");
  builder_.AddEntity(fixture::EntitySpec("/m/02nyc", "New York")
                         .WithAliases({"NYC", "York"})
                         .WithCollections({1})
                         .WithPrior(0.9f));
  builder_.AddEntity(fixture::EntitySpec("/m/0cf", "Café Paris").NotIndexed());
  // Listed in lower case and without the accent. The text says CAFÉ Paris, so a match shows that
  // lookup uses normalised text.
  builder_.AddName(0, "cafe paris", "/m/0cf", 0.5f);
  std::unique_ptr<EntityAnnotator> annotator = CreateOrDie();
  ASSERT_NE(annotator, nullptr);

  std::vector<EntityAnnotations> result = Annotate(
      *annotator, {"I love New York.", "", "CAFÉ Paris and nyc"},
      InterfaceAnnotationOptions());
  ASSERT_THAT(result, SizeIs(3));
  // "york" alone lost its score to "new york", which is the title.
  ASSERT_THAT(Mids(result[0]), ElementsAre("/m/02nyc"));
  const EntityAnnotation& ny = result[0].annotations(0);
  EXPECT_EQ(ny.entity().human_readable_name(), "New York");
  EXPECT_THAT(ny.entity().collections(), ElementsAre("City"));
  // Grouping puts a packed id on the entity; after metadata has been attached it is no longer set.
  EXPECT_FALSE(ny.entity().has_id());
  EXPECT_EQ(ny.byte_range().begin(), 7);
  EXPECT_EQ(ny.byte_range().end(), 15);
  EXPECT_EQ(ny.token_range().begin(), 2);
  EXPECT_EQ(ny.token_range().end(), 4);
  EXPECT_EQ(ny.score(), 0.9f);
  EXPECT_FALSE(ny.has_debug_string());
  EXPECT_THAT(result[1].annotations(), IsEmpty());
  // Byte ranges point into the text before normalisation.
  ASSERT_THAT(Mids(result[2]), ElementsAre("/m/0cf", "/m/02nyc"));
  EXPECT_EQ(result[2].annotations(0).byte_range().begin(), 0);
  // É takes two bytes in UTF-8, so CAFÉ is five, the space one and Paris five, which makes 11.
  EXPECT_EQ(result[2].annotations(0).byte_range().end(), 11);
  EXPECT_EQ(result[2].annotations(1).byte_range().begin(), 16);
  // Token numbers run on across texts. The first text has four tokens, as the full stop is not
  // counted, and the empty one has none, so CAFÉ is 4, Paris 5, "and" 6 and nyc 7.
  EXPECT_EQ(result[2].annotations(1).token_range().begin(), 7);
}

TEST_F(EntityAnnotatorModelTest, DebugLevelOneShowsEveryStage) {
  builder_.AddEntity("/m/02nyc", "New York");
  std::unique_ptr<EntityAnnotator> annotator = CreateOrDie();
  ASSERT_NE(annotator, nullptr);
  AnnotationOptions options = InterfaceAnnotationOptions();
  options.debug_level = 1;
  std::vector<EntityAnnotations> result = Annotate(*annotator, {"new york"}, options);
  ASSERT_THAT(result[0].annotations(), SizeIs(1));
  // The stages append in the order they run, from retrieval through scoring and the title match to
  // self-disambiguation. The whole string is compared, so rewording any stage's line means
  // updating it here.
  EXPECT_EQ(result[0].annotations(0).debug_string(),
            "\nRetrieved in slice: global\n  normalized_range: new york\n"
            "  prior: 1.0000\n"
            "Score already normalized.\n"
            "Annotation matched entity title\n"
            "Open world after self-disambiguation: 0.0000\n");
  ASSERT_THAT(result[0].annotations(0).source_slices(), SizeIs(1));
  EXPECT_EQ(result[0].annotations(0).source_slices(0).slice_name(), "global");
}

TEST_F(EntityAnnotatorModelTest, RetrievalOnlyReturnsPriorsOfEveryWindow) {
  builder_.AddEntity(fixture::EntitySpec("/m/02nyc", "New York").WithPrior(0.9f));
  builder_.AddEntity(fixture::EntitySpec("/m/0yrk", "York").WithPrior(0.8f));
  std::unique_ptr<EntityAnnotator> annotator = CreateOrDie();
  ASSERT_NE(annotator, nullptr);
  AnnotationOptions options = InterfaceAnnotationOptions();
  // Stops both the engine's scoring stages and the best-per-range step of the final selection,
  // which the fixture's Annotate runs with the same options.
  options.retrieval_only = true;
  std::vector<EntityAnnotations> result = Annotate(*annotator, {"new york"}, options);
  // "york" overlaps "new york" and would lose its score in a full run. Here it stays, with its
  // stored prior of 0.8 as the score.
  ASSERT_THAT(Mids(result[0]), ElementsAre("/m/02nyc", "/m/0yrk"));
  EXPECT_EQ(result[0].annotations(1).score(), 0.8f);
}

TEST_F(EntityAnnotatorModelTest, CandidatesWithoutMetadataYieldNothing) {
  // Listed in the name table, stored nowhere.
  builder_.AddName(0, "ghost", "/m/0ghst", 0.9f);
  builder_.AddEntity(fixture::EntitySpec("/m/0rl", "Real").NotIndexed());
  std::unique_ptr<EntityAnnotator> annotator = CreateOrDie();
  ASSERT_NE(annotator, nullptr);
  // The name does match, and its prior of 0.9 is well above the default limit, so the empty list
  // is due to the absent record.
  EXPECT_THAT(Annotate(*annotator, {"a ghost"}, InterfaceAnnotationOptions())[0].annotations(),
              IsEmpty());
}

TEST_F(EntityAnnotatorModelTest, SlicesAndStoredFormsAreMergedIntoEntities) {
  // Flags 6 and 11: stored as EntityMetadataStorage with titled categories.
  builder_.feature_flags().set_entity_metadata_storage(true);
  builder_.feature_flags().set_metadata_broader_interests(true);
  // Set to the highest accepted id; one more and creation would be refused.
  builder_.metadata().set_max_feature_flag_id(11);
  const int second = builder_.AddSlice("second");
  builder_.AddEntity(fixture::EntitySpec("/m/0lyn", "Lyon")
                         .WithCategory("/m/0cty", "City", 0.75f));
  // Stored in the second slice, while Lyon uses the default one. Both have to turn up in a single
  // list for the test to pass.
  builder_.AddEntity(
      fixture::EntitySpec("/m/0nc", "Nice").InSlice(second).WithPrior(0.7f));
  std::unique_ptr<EntityAnnotator> annotator = CreateOrDie();
  ASSERT_NE(annotator, nullptr);
  std::vector<EntityAnnotations> result =
      Annotate(*annotator, {"Lyon or Nice"}, InterfaceAnnotationOptions());
  // Token order decides the sequence, not the slice: Lyon is token 0 and Nice is token 2.
  ASSERT_THAT(Mids(result[0]), ElementsAre("/m/0lyn", "/m/0nc"));
  const Entity& lyon = result[0].annotations(0).entity();
  ASSERT_THAT(lyon.broader_user_interests(), SizeIs(1));
  EXPECT_EQ(lyon.broader_user_interests(0).title(), "City");
  EXPECT_EQ(lyon.broader_user_interests(0).score(), 0.75f);
  EXPECT_EQ(result[0].annotations(1).score(), 0.7f);
}

TEST_F(EntityAnnotatorModelTest, JapaneseModelWithIcuTokens) {
  builder_.metadata().mutable_model_version()->set_language("ja");
  // The name and the entity are added separately because the entity is marked as not indexed, so
  // this entry supplies the match and its prior.
  builder_.AddName(0, "東京", "/m/07dfk", 0.8f);
  builder_.AddEntity(fixture::EntitySpec("/m/07dfk", "東京").NotIndexed());
  std::unique_ptr<EntityAnnotator> annotator = CreateOrDie();
  ASSERT_NE(annotator, nullptr);
  absl::StatusOr<std::unique_ptr<IcuWordTokenizer>> tokenizer =
      CreateIcuWordTokenizer();
  ASSERT_TRUE(tokenizer.ok());
  // The sentence has no spaces, so the word boundary after 東京 comes from the ICU tokenizer.
  std::vector<EntityAnnotations> result = Annotate(
      *annotator, {"東京に行きます"}, InterfaceAnnotationOptions(), tokenizer->get());
  ASSERT_THAT(Mids(result[0]), ElementsAre("/m/07dfk"));
  EXPECT_EQ(result[0].annotations(0).byte_range().begin(), 0);
  // Two characters of three UTF-8 bytes each.
  EXPECT_EQ(result[0].annotations(0).byte_range().end(), 6);
  EXPECT_EQ(result[0].annotations(0).entity().human_readable_name(), "東京");
}

TEST_F(EntityAnnotatorModelTest, EmptyDocumentGivesOneEmptyListPerText) {
  builder_.AddEntity("/m/02nyc", "New York");
  std::unique_ptr<EntityAnnotator> annotator = CreateOrDie();
  ASSERT_NE(annotator, nullptr);
  TokenizedDocument document;
  // Texts are given but no tokens, so retrieval finds nothing and the engine returns before lookup
  // and scoring. The three lists come from the number of texts alone.
  document.texts = {"", "  ", "..."};
  std::vector<EntityAnnotations> result =
      annotator->Annotate(document, InterfaceAnnotationOptions());
  ASSERT_THAT(result, SizeIs(3));
  for (const EntityAnnotations& list : result) {
    EXPECT_THAT(list.annotations(), IsEmpty());
  }
}

TEST_F(EntityAnnotatorModelTest, GetMetadataForMidAndModelMetadata) {
  builder_.AddEntity("/m/02nyc", "New York");
  // Has to be set before the annotator is created, since that is when the metadata is written and
  // read back.
  builder_.metadata().set_min_open_world_score(0.25f);
  std::unique_ptr<EntityAnnotator> annotator = CreateOrDie();
  ASSERT_NE(annotator, nullptr);
  EXPECT_EQ(annotator->model_metadata().min_open_world_score(), 0.25f);
  absl::StatusOr<Entity> entity =
      annotator->GetMetadataForMid("/m/02nyc", SliceGating{true, true});
  ASSERT_TRUE(entity.ok()) << entity.status();
  EXPECT_EQ(entity->human_readable_name(), "New York");
  // An identifier of the wrong form is reported as an invalid argument, so callers can tell it
  // from a well-formed one.
  EXPECT_EQ(annotator->GetMetadataForMid("/q/0", SliceGating{}).status().code(),
            absl::StatusCode::kInvalidArgument);
}

TEST_F(EntityAnnotatorModelTest, CreationErrorsWrapTheInnerMessages) {
  // Carries no paths at all, so opening the model is the first step to fail.
  EntityAnnotatorOptions empty;
  absl::StatusOr<std::unique_ptr<EntityAnnotator>> annotator =
      CreateEntityAnnotator(empty, normalize_, &storage_);
  EXPECT_EQ(annotator.status().code(), absl::StatusCode::kInvalidArgument);
  // The doubled full stop is expected: the inner message ends with one and the wrapper adds its
  // own before the context.
  EXPECT_EQ(annotator.status().message(),
            "Empty options.model_metadata_file_path.. Failed to initialize "
            "SenseLevelDbModel while creating EntityAnnotator:");

  // The model itself still loads with this id. The refusal comes from EntityAnnotator::Create, so
  // the context now stands in front of the message.
  builder_.metadata().set_max_feature_flag_id(12);
  annotator = Create();
  EXPECT_EQ(annotator.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(annotator.status().message(),
            "Failed to create EntityAnnotator: Model format not supported.");
}

TEST_F(EntityAnnotatorModelTest, CrossMentionFlagNeedsTheUnknownTokenFirst) {
  // Checked before the two-scorer refusal, and before the model file.
  builder_.feature_flags().set_cross_mention_scorer(true);
  builder_.feature_flags().set_context_ml_scorer(true);
  absl::StatusOr<std::unique_ptr<EntityAnnotator>> annotator = Create();
  EXPECT_EQ(annotator.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(annotator.status().message(),
            "Failed to initialize CrossMentionScorer: embedding for unknown "
            "tokens is missing.");
}

TEST_F(EntityAnnotatorModelTest, ModelWithoutCrossMentionNeedsNoModelFile) {
  builder_.AddEntity("/m/02nyc", "New York");
  absl::StatusOr<std::unique_ptr<EntityAnnotator>> annotator = Create();
  ASSERT_TRUE(annotator.ok()) << annotator.status();
  // Both paths are unset and creation still succeeded, so neither file is needed while the
  // cross-mention flag is off.
  EXPECT_FALSE(options_.has_model_file_path());
  EXPECT_FALSE(options_.has_word_embeddings_file_path());
}

// A cross-mention model that meets the scorer's contract: 64 tokens of 32
// bytes, 20 candidates with 16-byte embeddings.
std::string ContractModel() {
  // The sizes are tokens, token bytes, candidates and candidate bytes, in that order. Embeddings
  // added by the tests below use the same 32 and 16 bytes.
  return fixture::ContractModelWriter({64, 32, 20, 16})
      .Build(fixture::LogisticOfSum({kPriorInput}));
}

TEST_F(EntityAnnotatorModelTest, BothScorersAreRefusedAfterTheModelIsLoaded) {
  // Everything the cross-mention scorer needs is supplied below, so it loads, and the pair of
  // flags is the one thing left to refuse.
  builder_.feature_flags().set_cross_mention_scorer(true);
  builder_.feature_flags().set_context_ml_scorer(true);
  builder_.AddWordEmbedding("<UNK>", std::string(32, '\1'));
  builder_.SetCrossMentionModel(ContractModel());
  absl::StatusOr<std::unique_ptr<EntityAnnotator>> annotator = Create();
  EXPECT_EQ(annotator.status().code(), absl::StatusCode::kFailedPrecondition);
  EXPECT_EQ(annotator.status().message(),
            "Failed to create EntityAnnotator: Model format not supported.");

  // A broken model file fails before the two-scorer check is reached.
  builder_.SetCrossMentionModel("not a model");
  // Writes the model again with the broken content. Both flags are still set, so the different
  // message proves the order of the two checks.
  annotator = Create();
  EXPECT_THAT(std::string(annotator.status().message()),
              ::testing::StartsWith("Failed to initialize CrossMentionScorer "
                                    "while creating EntityAnnotator: "));
  EXPECT_NE(annotator.status().code(), absl::StatusCode::kOk);
}

TEST_F(EntityAnnotatorModelTest, CrossMentionModelReplacesThePriorStage) {
  builder_.feature_flags().set_cross_mention_scorer(true);
  // Set high so that it would show: the prior stage would turn the prior of 0.5 into 0.5 / 1.4,
  // about 0.36.
  builder_.metadata().set_min_open_world_score(0.9f);
  builder_.AddWordEmbedding("<UNK>", std::string(32, '\1'));
  builder_.SetCrossMentionModel(ContractModel());
  builder_.AddEntity(fixture::EntitySpec("/m/02nyc", "New York")
                         .WithEmbedding(std::string(16, '\2'))
                         .WithPrior(0.5f));
  std::unique_ptr<EntityAnnotator> annotator = CreateOrDie();
  ASSERT_NE(annotator, nullptr);
  AnnotationOptions options = InterfaceAnnotationOptions();
  // Lifts the limit so that the annotation reaches the checks below whatever score the model gives
  // it.
  options.min_score = 0.0f;
  std::vector<EntityAnnotations> result =
      Annotate(*annotator, {"new york"}, options);
  ASSERT_THAT(Mids(result[0]), ElementsAre("/m/02nyc"));
  // The minimum open-world share of the prior stage (which would leave
  // 0.1 of 0.5 + 0.9) plays no part: the model's output stands.
  EXPECT_NE(result[0].annotations(0).score(), 0.5f / (0.5f + 0.9f));
  // The logistic function of a positive input is above 0.5, so a positive prior as the model's
  // input must give more than that.
  EXPECT_GT(result[0].annotations(0).score(), 0.5f);
}

}  // namespace
}  // namespace repository_ostrel::ondevice
