#include "engine/candidate_map.h"

#include <charconv>
#include <system_error>

#include "absl/strings/str_cat.h"
#include "absl/strings/str_format.h"

namespace repository_ostrel::ondevice {
namespace {

constexpr absl::string_view kUnnormalizedPrefix =
    "Unnormalized cross mention score: ";

}  // namespace

void AppendScoreLine(absl::string_view prefix, float value, std::string* out) {
  // to_chars rounds the exact binary value to the same digits as printf,
  // without parsing a format for each of a request's many candidates.
  char digits[64];
  const std::to_chars_result result =
      std::to_chars(digits, digits + sizeof(digits), static_cast<double>(value),
                    std::chars_format::fixed, 4);
  if (result.ec != std::errc()) {
    absl::StrAppendFormat(out, "%s%.4f\n", prefix, value);
    return;
  }
  absl::StrAppend(out, prefix, absl::string_view(digits, result.ptr - digits),
                  "\n");
}

Candidate::Candidate(const Candidate& other)
    : id_(other.id_),
      score_(other.score_),
      deferred_score_(other.deferred_score_) {
  if (const Extras* extras = other.extras()) {
    extras_ = reinterpret_cast<uintptr_t>(new Extras(*extras));
  }
  if (other.HasDeferredLine()) extras_ |= kDeferredLine;
}

Candidate& Candidate::operator=(const Candidate& other) {
  if (this != &other) *this = Candidate(other);
  return *this;
}

Candidate::Candidate(Candidate&& other) noexcept
    : id_(other.id_),
      score_(other.score_),
      deferred_score_(other.deferred_score_),
      extras_(other.extras_) {
  other.extras_ = 0;
}

Candidate& Candidate::operator=(Candidate&& other) noexcept {
  if (this != &other) {
    delete extras();
    id_ = other.id_;
    score_ = other.score_;
    deferred_score_ = other.deferred_score_;
    extras_ = other.extras_;
    other.extras_ = 0;
  }
  return *this;
}

Candidate::~Candidate() { delete extras(); }

std::string Candidate::debug_string() const {
  std::string text =
      extras() == nullptr ? std::string() : extras()->debug_string;
  if (HasDeferredLine()) {
    AppendScoreLine(kUnnormalizedPrefix, deferred_score_, &text);
  }
  return text;
}

std::string* Candidate::mutable_debug_string() {
  Extras* extras = MutableExtras();
  extras->has_debug_string = true;
  if (HasDeferredLine()) {
    AppendScoreLine(kUnnormalizedPrefix, deferred_score_,
                    &extras->debug_string);
    extras_ &= ~kDeferredLine;
  }
  return &extras->debug_string;
}

void Candidate::AppendUnnormalizedScoreLine(float score) {
  // A second line would follow the first in the text.
  if (HasDeferredLine()) mutable_debug_string();
  deferred_score_ = score;
  extras_ |= kDeferredLine;
}

const std::vector<std::string>& Candidate::source_slices() const {
  static const std::vector<std::string>* const empty =
      new std::vector<std::string>();
  return extras() == nullptr ? *empty : extras()->source_slices;
}

void Candidate::add_source_slice(absl::string_view slice_name) {
  MutableExtras()->source_slices.emplace_back(slice_name);
}

Candidate::Extras* Candidate::MutableExtras() {
  static_assert(alignof(Extras) > kDeferredLine);
  if (extras() == nullptr) {
    extras_ |= reinterpret_cast<uintptr_t>(new Extras());
  }
  return extras();
}

}  // namespace repository_ostrel::ondevice
