#ifndef KELVANE_ENGINE_CANDIDATE_MAP_H_
#define KELVANE_ENGINE_CANDIDATE_MAP_H_

#include <cstdint>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "absl/strings/string_view.h"
#include "store/mid.h"

namespace repository_ostrel::ondevice {

// (first token, end token), end exclusive, over all tokens of a request.
// Ordered by first token, then end token.
using TokenRange = std::pair<int32_t, int32_t>;

// One candidate entity of a mention while the request is scored. A long
// text has millions of them, so each holds only what scoring changes: its
// ranges are its mention's, and its output message is built only if the
// request returns it. Debug texts and slice names live apart, allocated by
// the first write, because most requests have neither.
class Candidate {
 public:
  Candidate() = default;
  Candidate(PackedMid id, float score) : id_(id), score_(score) {}
  Candidate(const Candidate& other);
  Candidate& operator=(const Candidate& other);
  Candidate(Candidate&& other) noexcept;
  Candidate& operator=(Candidate&& other) noexcept;
  ~Candidate();

  // The entity's packed id (`Entity.id` of the output).
  PackedMid id() const { return id_; }
  void set_id(PackedMid id) { id_ = id; }

  float score() const { return score_; }
  void set_score(float score) { score_ = score; }

  // As for a message field: present once written, even if left empty.
  bool has_debug_string() const {
    return HasDeferredLine() ||
           (extras() != nullptr && extras()->has_debug_string);
  }
  std::string debug_string() const;
  std::string* mutable_debug_string();

  // Appends "Unnormalized cross mention score: " and `score` to the debug
  // text, kept as a number until the text is read or written: that line is
  // often a candidate's whole text, and most candidates are never returned.
  void AppendUnnormalizedScoreLine(float score);

  // The names of the slices the entity was retrieved in, in hit order.
  const std::vector<std::string>& source_slices() const;
  void add_source_slice(absl::string_view slice_name);

 private:
  struct Extras {
    bool has_debug_string = false;
    std::string debug_string;
    std::vector<std::string> source_slices;
  };
  static constexpr uintptr_t kDeferredLine = 1;

  Extras* extras() const {
    return reinterpret_cast<Extras*>(extras_ & ~kDeferredLine);
  }
  bool HasDeferredLine() const { return (extras_ & kDeferredLine) != 0; }
  Extras* MutableExtras();

  PackedMid id_ = 0;
  float score_ = 0.0f;
  float deferred_score_ = 0.0f;
  // The owned extras, or 0. The lowest bit, free because the extras are
  // aligned, is set while a deferred line is pending: this keeps a
  // candidate at 24 bytes, which a long text has millions of.
  uintptr_t extras_ = 0;
};

// Appends `prefix`, `value` as "%.4f" prints it, and a newline.
void AppendScoreLine(absl::string_view prefix, float value, std::string* out);

// Everything known about one token range.
struct Mention {
  // One per candidate entity, in ascending packed-id order.
  std::vector<Candidate> candidates;
  // The normalised texts of the range's tokens joined by single spaces.
  std::string ngram;
  // The share of probability that the range names none of its candidates.
  float open_world_score = 0.0f;
  // The input text the range's tokens come from.
  int32_t fragment_index = 0;
  // The bytes of that text the range covers, end exclusive.
  int32_t byte_begin = 0;
  int32_t byte_end = 0;
};

// Filled by retrieval and rewritten in place by every later stage; always
// walked in key order.
using CandidateMap = std::map<TokenRange, Mention>;

}  // namespace repository_ostrel::ondevice

#endif  // KELVANE_ENGINE_CANDIDATE_MAP_H_
