#include "engine/entity_messages.h"

#include <string>
#include <vector>

#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "testing/model_fixture.h"

namespace repository_ostrel::ondevice {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::UnorderedElementsAre;

PackedMid Packed(absl::string_view mid) { return *fixture::PackedIdOf(mid); }

Candidate MidCandidate(absl::string_view mid) {
  return Candidate(Packed(mid), 0.0f);
}

std::vector<std::string> Mids(const Mention& mention) {
  std::vector<std::string> mids;
  for (const Candidate& candidate : mention.candidates) {
    mids.push_back(MidToString(PackedMidToMidValue(candidate.id())));
  }
  return mids;
}

class EntityMessagesTest : public ::testing::Test {
 protected:
  void SetUp() override {
    builder_.AddCollection(9, "nine");
    builder_.AddSlice("group 1", true, false);
    builder_.AddEntity(fixture::EntitySpec("/m/0b", "Bee").WithCollections({4, 9}));
    builder_.AddEntity(fixture::EntitySpec("/m/0c", "Cee"));
    builder_.AddEntity(fixture::EntitySpec("/m/0d", "Dee").InSlice(1));
  }
  void Open() {
    absl::StatusOr<EntityAnnotatorOptions> options = builder_.Write(dir_.path());
    ASSERT_TRUE(options.ok()) << options.status();
    absl::StatusOr<std::unique_ptr<SenseLevelDbModel>> model =
        fixture::OpenModel(*options);
    ASSERT_TRUE(model.ok()) << model.status();
    model_ = std::move(*model);
    collection_index_ = BuildCollectionIndex(model_->model_metadata());
  }

  fixture::ScopedTempDir dir_{"entity_messages"};
  fixture::ModelBuilder builder_;
  std::unique_ptr<SenseLevelDbModel> model_;
  std::unique_ptr<CollectionIndex> collection_index_;
};

TEST_F(EntityMessagesTest, LooksEachEntityUpOnceAndDropsTheUnknown) {
  ASSERT_NO_FATAL_FAILURE(Open());
  CandidateMap candidates;
  candidates[TokenRange(0, 1)].candidates = {MidCandidate("/m/0b"), MidCandidate("/m/0f"),
                                   MidCandidate("/m/0c")};
  candidates[TokenRange(0, 2)].candidates = {MidCandidate("/m/0b"), MidCandidate("/m/0d")};
  candidates[TokenRange(1, 2)].candidates = {MidCandidate("/m/0f")};
  AnnotationOptions options;

  EntityRecordMap records =
      LookupCandidateMetadata(*model_, options, &candidates);
  EXPECT_EQ(records.size(), 4u);
  EXPECT_EQ(records[Packed("/m/0b")].name, "Bee");
  EXPECT_EQ(records[Packed("/m/0c")].name, "Cee");
  // Not found: the entry stays with its default record.
  EXPECT_EQ(records[Packed("/m/0f")].mid_value, 0u);
  EXPECT_EQ(records[Packed("/m/0d")].name, "");

  EXPECT_THAT(Mids(candidates[TokenRange(0, 1)]), ElementsAre("/m/0b", "/m/0c"));
  EXPECT_THAT(Mids(candidates[TokenRange(0, 2)]), ElementsAre("/m/0b"));
  EXPECT_EQ(candidates.size(), 3u);
  EXPECT_THAT(candidates[TokenRange(1, 2)].candidates, IsEmpty());

  // The options' opt-in groups gate the lookup.
  candidates[TokenRange(0, 2)].candidates = {MidCandidate("/m/0d")};
  options.include_opt_in_group_1 = true;
  records = LookupCandidateMetadata(*model_, options, &candidates);
  EXPECT_EQ(records[Packed("/m/0d")].name, "Dee");
  EXPECT_THAT(Mids(candidates[TokenRange(0, 2)]), ElementsAre("/m/0d"));
}

TEST_F(EntityMessagesTest, FillsEntitiesFromRecords) {
  ASSERT_NO_FATAL_FAILURE(Open());
  EntityMetadataRecord record;
  record.mid_value = ParseMid("/g/1bcd");
  record.collection_ids = {4, 9, 12};
  record.int_13 = -1;
  record.int_5_6 = std::make_pair(-1, 2);
  record.value_10 = 7;
  record.properties = {{"k", ""}};
  record.aliases = {"a1", "a2"};
  BroaderUserInterest interest;
  interest.set_mid("/m/0c");
  interest.set_title("Cee");
  record.broader_user_interests.push_back(interest);
  Deeplink deeplink;
  deeplink.set_url("u");
  record.deeplinks.push_back(deeplink);

  Entity entity = FillEntityFromMetadata(record, *collection_index_);
  EXPECT_EQ(entity.mid(), "/g/1bcd");
  EXPECT_TRUE(entity.has_human_readable_name());
  EXPECT_EQ(entity.human_readable_name(), "");
  EXPECT_FALSE(entity.has_id());
  EXPECT_FALSE(entity.has_text_11());
  EXPECT_FALSE(entity.has_int_13());
  EXPECT_THAT(entity.collections(), ElementsAre("nine"));
  EXPECT_EQ(entity.int_5(), -1);
  EXPECT_EQ(entity.int_6(), 2);
  EXPECT_FALSE(entity.has_value_9());
  EXPECT_TRUE(entity.has_value_10());
  EXPECT_EQ(entity.value_10(), 7u);
  ASSERT_EQ(entity.properties_size(), 1);
  EXPECT_TRUE(entity.properties(0).has_value());
  EXPECT_TRUE(entity.IsInitialized());
  EXPECT_THAT(entity.aliases(), ElementsAre("a1", "a2"));
  ASSERT_EQ(entity.broader_user_interests_size(), 1);
  EXPECT_EQ(entity.broader_user_interests(0).title(), "Cee");
  ASSERT_EQ(entity.deeplinks_size(), 1);
  EXPECT_EQ(entity.deeplinks(0).url(), "u");

  record.int_13 = 0;
  record.text_11 = "t";
  record.mid_value = uint64_t{6} << 59;  // No text form.
  entity = FillEntityFromMetadata(record, *collection_index_);
  EXPECT_EQ(entity.int_13(), 0);
  EXPECT_EQ(entity.text_11(), "t");
  EXPECT_TRUE(entity.has_mid());
  EXPECT_EQ(entity.mid(), "");
}

TEST_F(EntityMessagesTest, AttachReplacesEveryEntityWhole) {
  ASSERT_NO_FATAL_FAILURE(Open());
  CandidateMap candidates;
  candidates[TokenRange(0, 1)].candidates = {MidCandidate("/m/0b")};
  candidates[TokenRange(3, 4)].candidates = {MidCandidate("/m/0c")};
  const EntityRecordMap records =
      LookupCandidateMetadata(*model_, AnnotationOptions(), &candidates);

  std::vector<EntityAnnotations> lists(2);
  *lists[0].add_annotations() =
      MakeAnnotation(TokenRange(0, 1), candidates[TokenRange(0, 1)],
                     candidates[TokenRange(0, 1)].candidates[0]);
  EntityAnnotation second =
      MakeAnnotation(TokenRange(3, 4), candidates[TokenRange(3, 4)],
                     candidates[TokenRange(3, 4)].candidates[0]);
  second.mutable_entity()->add_aliases("stale");
  second.set_score(0.5f);
  *lists[1].add_annotations() = second;
  AttachMetadataToAnnotations(*collection_index_, records, &lists);

  const Entity& bee = lists[0].annotations(0).entity();
  EXPECT_FALSE(bee.has_id());
  EXPECT_EQ(bee.mid(), "/m/0b");
  EXPECT_EQ(bee.human_readable_name(), "Bee");
  EXPECT_THAT(bee.collections(), ElementsAre("nine"));
  const EntityAnnotation& cee = lists[1].annotations(0);
  EXPECT_FALSE(cee.entity().has_id());
  EXPECT_EQ(cee.entity().human_readable_name(), "Cee");
  EXPECT_THAT(cee.entity().aliases(), IsEmpty());
  EXPECT_FLOAT_EQ(cee.score(), 0.5f);
}

TEST_F(EntityMessagesTest, MetadataForOneMid) {
  ASSERT_NO_FATAL_FAILURE(Open());
  const SliceGating all{true, true};
  absl::StatusOr<Entity> entity =
      GetMetadataForMid(*model_, *collection_index_, "/m/0b", all);
  ASSERT_TRUE(entity.ok()) << entity.status();
  EXPECT_EQ(entity->human_readable_name(), "Bee");
  EXPECT_EQ(entity->mid(), "/m/0b");

  entity = GetMetadataForMid(*model_, *collection_index_, "/m/0d", all);
  ASSERT_TRUE(entity.ok()) << entity.status();
  entity = GetMetadataForMid(*model_, *collection_index_, "/m/0d",
                             SliceGating{false, true});
  EXPECT_EQ(entity.status().code(), absl::StatusCode::kNotFound);

  entity = GetMetadataForMid(*model_, *collection_index_, "/m/0", all);
  EXPECT_EQ(entity.status().code(), absl::StatusCode::kNotFound);
  EXPECT_EQ(entity.status().message(), "No metadata found for mid=0('/m/0').");
  entity = GetMetadataForMid(*model_, *collection_index_, "/g/10", all);
  EXPECT_EQ(entity.status().message(),
            "No metadata found for mid=576460752303423488('/g/10').");

  entity = GetMetadataForMid(*model_, *collection_index_, "/q/0", all);
  EXPECT_EQ(entity.status().code(), absl::StatusCode::kInvalidArgument);
  EXPECT_EQ(entity.status().message(), "Invalid mid_str: '/q/0'.");
}

}  // namespace
}  // namespace repository_ostrel::ondevice
