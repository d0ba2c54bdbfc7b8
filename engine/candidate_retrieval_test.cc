#include "engine/candidate_retrieval.h"

#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/str_split.h"
#include "gmock/gmock.h"
#include "gtest/gtest.h"
#include "engine/entity_messages.h"
#include "store/entity_metadata_tables.h"
#include "testing/model_fixture.h"

namespace repository_ostrel::ondevice {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Pair;

// Tokens of space-separated words, each text given as one string; byte
// ranges count from the start of their own text.
std::vector<NormalizedToken> Tokens(const std::vector<std::string>& texts) {
  std::vector<NormalizedToken> tokens;
  for (size_t fragment = 0; fragment < texts.size(); ++fragment) {
    int32_t offset = 0;
    for (absl::string_view word : absl::StrSplit(texts[fragment], ' ')) {
      NormalizedToken token;
      token.text = std::string(word);
      token.begin = offset;
      token.end = offset + static_cast<int32_t>(word.size());
      token.fragment_index = static_cast<int32_t>(fragment);
      tokens.push_back(std::move(token));
      offset = tokens.back().end + 1;
    }
  }
  return tokens;
}

struct Window {
  uint32_t start;
  uint32_t end;
  std::string text;
  bool operator==(const Window& other) const {
    return start == other.start && end == other.end && text == other.text;
  }
};

void PrintTo(const Window& w, std::ostream* os) {
  *os << "[" << w.start << "," << w.end << ") '" << w.text << "'";
}

// Every window, skipping the extensions of the windows listed in `reject`.
std::vector<Window> Walk(const std::vector<NormalizedToken>& tokens,
                         uint32_t max_tokens,
                         const std::vector<std::string>& reject = {}) {
  std::vector<Window> windows;
  NgramIterator it(tokens.data(), static_cast<uint32_t>(tokens.size()),
                   max_tokens);
  while (!it.Done()) {
    windows.push_back({it.Start(), it.End(), it.Text()});
    if (std::find(reject.begin(), reject.end(), it.Text()) != reject.end()) {
      it.SkipExtensions();
    } else {
      it.Advance();
    }
  }
  return windows;
}

TEST(NgramIteratorTest, GrowsEachStartUpToTheLimitWithinOneText) {
  const auto tokens = Tokens({"a b c", "d e"});
  EXPECT_THAT(Walk(tokens, 3),
              ElementsAre(Window{0, 1, "a"}, Window{0, 2, "a b"},
                          Window{0, 3, "a b c"}, Window{1, 2, "b"},
                          Window{1, 3, "b c"}, Window{2, 3, "c"},
                          Window{3, 4, "d"}, Window{3, 5, "d e"},
                          Window{4, 5, "e"}));
  EXPECT_THAT(Walk(tokens, 1),
              ElementsAre(Window{0, 1, "a"}, Window{1, 2, "b"},
                          Window{2, 3, "c"}, Window{3, 4, "d"},
                          Window{4, 5, "e"}));
  EXPECT_THAT(Walk({}, 8), IsEmpty());
}

TEST(NgramIteratorTest, SkipExtensionsMovesToTheNextFirstToken) {
  EXPECT_THAT(Walk(Tokens({"a b c"}), 8, {"a", "b c"}),
              ElementsAre(Window{0, 1, "a"}, Window{1, 2, "b"},
                          Window{1, 3, "b c"}, Window{2, 3, "c"}));
  const auto tokens = Tokens({"x", "y"});
  NgramIterator it(tokens.data(), 2, 8);
  EXPECT_EQ(it.FragmentIndex(), 0);
  it.Advance();
  EXPECT_EQ(it.FragmentIndex(), 1);
}

// A model that records the texts retrieval asks about, answered by a real
// model from the fixture writer.
class RecordingModel : public SenseLevelDbModel {
 public:
  explicit RecordingModel(std::unique_ptr<SenseLevelDbModel> inner)
      : SenseLevelDbModel({}, {}, {}, absl::nullopt,
                          std::make_unique<EntityMetadataTables>(
                              std::vector<SliceTable>(),
                              inner->model_metadata())),
        inner_(std::move(inner)) {}

  bool MayContainName(absl::string_view text,
                      const SliceGating& gating) const override {
    filter_tests.emplace_back(text);
    return inner_->MayContainName(text, gating);
  }
  std::vector<NameCandidate> LookupName(
      absl::string_view text, const SliceGating& gating) const override {
    lookups.emplace_back(text);
    return inner_->LookupName(text, gating);
  }

  mutable std::vector<std::string> filter_tests;
  mutable std::vector<std::string> lookups;

 private:
  std::unique_ptr<SenseLevelDbModel> inner_;
};

class RetrievalTest : public ::testing::Test {
 protected:
  std::unique_ptr<RecordingModel> Open() {
    absl::StatusOr<EntityAnnotatorOptions> options = builder_.Write(dir_.path());
    EXPECT_TRUE(options.ok()) << options.status();
    absl::StatusOr<std::unique_ptr<SenseLevelDbModel>> model =
        fixture::OpenModel(*options);
    EXPECT_TRUE(model.ok()) << model.status();
    return std::make_unique<RecordingModel>(*std::move(model));
  }

  CandidateMap Retrieve(const SenseLevelDbModel& model,
                        const std::vector<std::string>& texts,
                        int32_t debug_level = 0, int32_t max_tokens = 8) {
    AnnotationOptions options;
    options.debug_level = debug_level;
    options.max_ngram_tokens = max_tokens;
    CandidateMap candidates;
    RetrieveCandidates(model, options, Tokens(texts), &candidates);
    return candidates;
  }

  fixture::ScopedTempDir dir_{"retrieval"};
  fixture::ModelBuilder builder_;
};

TEST_F(RetrievalTest, MentionsCarryRangesPriorsAndMids) {
  builder_.AddEntity(fixture::EntitySpec("/m/02nyc", "New York").WithPrior(0.6f));
  builder_.AddEntity(fixture::EntitySpec("/m/0yrk", "York").WithPrior(0.3f));
  auto model = Open();
  CandidateMap candidates = Retrieve(*model, {"in new york"});
  ASSERT_THAT(candidates, ElementsAre(Pair(TokenRange(1, 3), testing::_),
                                      Pair(TokenRange(2, 3), testing::_)));
  const Mention& mention = candidates[TokenRange(1, 3)];
  EXPECT_EQ(mention.ngram, "new york");
  EXPECT_EQ(mention.fragment_index, 0);
  EXPECT_EQ(mention.open_world_score, 0.0f);
  ASSERT_EQ(mention.candidates.size(), 1u);
  const EntityAnnotation annotation =
      MakeAnnotation(TokenRange(1, 3), mention, mention.candidates[0]);
  EXPECT_EQ(annotation.entity().mid(), "/m/02nyc");
  EXPECT_EQ(annotation.entity().id(), *fixture::PackedIdOf("/m/02nyc"));
  EXPECT_EQ(annotation.score(), 0.6f);
  EXPECT_EQ(annotation.token_range().begin(), 1);
  EXPECT_EQ(annotation.token_range().end(), 3);
  EXPECT_EQ(annotation.byte_range().begin(), 3);
  EXPECT_EQ(annotation.byte_range().end(), 11);
  EXPECT_FALSE(annotation.has_debug_string());
  EXPECT_EQ(annotation.source_slices_size(), 0);
}

TEST_F(RetrievalTest, WindowsNeverSpanTwoTexts) {
  builder_.AddEntity("/m/02nyc", "New York");
  auto model = Open();
  EXPECT_THAT(Retrieve(*model, {"old new", "york"}), IsEmpty());
  EXPECT_THAT(model->filter_tests,
              ElementsAre("old", "new", "york"));
  CandidateMap candidates = Retrieve(*model, {"x", "new york"});
  EXPECT_THAT(candidates, ElementsAre(Pair(TokenRange(1, 3), testing::_)));
  EXPECT_EQ(candidates[TokenRange(1, 3)].fragment_index, 1);
}

TEST_F(RetrievalTest, RejectedWindowIsNotLookedUpAndEndsItsGrowth) {
  builder_.AddEntity("/m/02nyc", "New York");
  builder_.AddEntity("/m/0yrk", "York");
  // Neither filter admits "new", although the table lists "new york".
  builder_.slice(0).prefix_filter =
      fixture::FilterSpec::Texts({"york", "york city"});
  builder_.slice(0).name_filter =
      fixture::FilterSpec::Texts({"york", "new york"});
  auto model = Open();
  CandidateMap candidates = Retrieve(*model, {"new york city"});
  EXPECT_THAT(candidates, ElementsAre(Pair(TokenRange(1, 2), testing::_)));
  EXPECT_THAT(model->filter_tests,
              ElementsAre("new", "york", "york city", "city"));
  // A window that passed is extended whether or not it found anything.
  EXPECT_THAT(model->lookups, ElementsAre("york", "york city"));
}

TEST_F(RetrievalTest, MaxNgramTokensBoundsWindows) {
  builder_.AddEntity("/m/02nyc", "New York");
  builder_.AddEntity("/m/0yrk", "York");
  auto model = Open();
  EXPECT_THAT(Retrieve(*model, {"new york"}, 0, 1),
              ElementsAre(Pair(TokenRange(1, 2), testing::_)));
  EXPECT_THAT(model->filter_tests, ElementsAre("new", "york"));
  // A limit below one gives no windows at all.
  model->filter_tests.clear();
  EXPECT_THAT(Retrieve(*model, {"new york"}, 0, 0), IsEmpty());
  EXPECT_THAT(Retrieve(*model, {"new york"}, 0, -1), IsEmpty());
  EXPECT_THAT(model->filter_tests, IsEmpty());
}

TEST_F(RetrievalTest, RepeatedHitsKeepTheBestPriorAndOrderByPackedId) {
  builder_.AddSlice("second");
  builder_.AddName(0, "paris", "/m/09", 0.2f);
  builder_.AddName(0, "paris", "/m/05", 0.7f);
  builder_.AddName(1, "paris", "/m/09", 0.7f);
  builder_.AddName(1, "paris", "/m/05", 0.2f);
  auto model = Open();
  for (int32_t debug_level : {0, 1, 2, -1}) {
    CandidateMap candidates = Retrieve(*model, {"paris"}, debug_level);
    ASSERT_EQ(candidates.size(), 1u);
    const Mention& mention = candidates[TokenRange(0, 1)];
    ASSERT_EQ(mention.candidates.size(), 2u);
    const EntityAnnotation first =
        MakeAnnotation(TokenRange(0, 1), mention, mention.candidates[0]);
    EXPECT_EQ(first.entity().mid(), "/m/05");
    EXPECT_EQ(mention.candidates[1].id(), *fixture::PackedIdOf("/m/09"));
    EXPECT_EQ(mention.candidates[0].score(), 0.7f);
    EXPECT_EQ(mention.candidates[1].score(), 0.7f);
    if (debug_level != 1) {
      EXPECT_FALSE(first.has_debug_string());
      EXPECT_EQ(first.source_slices_size(), 0);
      continue;
    }
    // The printed prior is the running maximum of this window's hits.
    EXPECT_EQ(mention.candidates[1].debug_string(),
              "\nRetrieved in slice: global\n  normalized_range: paris\n"
              "  prior: 0.2000\n"
              "\nRetrieved in slice: second\n  normalized_range: paris\n"
              "  prior: 0.7000\n");
    EXPECT_EQ(mention.candidates[0].debug_string(),
              "\nRetrieved in slice: global\n  normalized_range: paris\n"
              "  prior: 0.7000\n"
              "\nRetrieved in slice: second\n  normalized_range: paris\n"
              "  prior: 0.7000\n");
    ASSERT_EQ(first.source_slices_size(), 2);
    EXPECT_EQ(first.source_slices(0).slice_name(), "global");
    EXPECT_EQ(first.source_slices(1).slice_name(), "second");
    EXPECT_FALSE(first.source_slices(0).has_slice_id());
  }
}

TEST_F(RetrievalTest, UnnamedSliceAddsNoSourceSlice) {
  builder_.AddSlice("");
  builder_.AddName(1, "rome", "/m/06", 0.5f);
  builder_.AddName(1, "rome", "/m/06", 0.5f);
  auto model = Open();
  CandidateMap candidates = Retrieve(*model, {"rome"}, 1);
  const Mention& mention = candidates[TokenRange(0, 1)];
  const EntityAnnotation annotation =
      MakeAnnotation(TokenRange(0, 1), mention, mention.candidates[0]);
  EXPECT_EQ(annotation.source_slices_size(), 0);
  EXPECT_EQ(annotation.debug_string(),
            "\nRetrieved in slice: <unnamed-slice>\n  normalized_range: rome\n"
            "  prior: 0.5000\n"
            "\nRetrieved in slice: <unnamed-slice>\n  normalized_range: rome\n"
            "  prior: 0.5000\n");
}

TEST_F(RetrievalTest, GatedSlicesAreNeitherScreenedNorLookedUp) {
  const int opt_in = builder_.AddSlice("opt-in", /*opt_in_group_1=*/true);
  builder_.AddName(opt_in, "oslo", "/m/07", 0.5f);
  auto model = Open();
  EXPECT_THAT(Retrieve(*model, {"oslo"}), IsEmpty());
  EXPECT_THAT(model->lookups, IsEmpty());

  AnnotationOptions options;
  options.max_ngram_tokens = 8;
  options.include_opt_in_group_1 = true;
  CandidateMap candidates;
  RetrieveCandidates(*model, options, Tokens({"oslo"}), &candidates);
  EXPECT_EQ(candidates.size(), 1u);
}

}  // namespace
}  // namespace repository_ostrel::ondevice
