/*
 * Lowers the scores of entity candidates whose mentions nest, according to how much score the
 * conflicting candidates on the other side hold. ScoreConflicts finds the nested pairs, gathers
 * each entity's collections, computes a factor per candidate with ComputeCompatibility and only
 * then multiplies the factors in. The yes-or-no decision runs from AreConflicting through
 * IsConflict and the rule matchers, which keep no state. Argument order matters all the way down:
 * the entity of the containing mention goes first.
 */
#include "engine/conflict_scorer.h"

#include <algorithm>
#include <cmath>
#include <utility>

#include "absl/strings/str_format.h"

namespace repository_ostrel::ondevice {
namespace {

// Strictly inside: contained in `outer` and not the same range.
bool LiesStrictlyInside(const TokenRange& inner, const TokenRange& outer) {
  // A shared end still counts as nesting, so [0, 2) lies inside [0, 3).
  return inner.first >= outer.first && inner.second <= outer.second &&
         inner != outer;
}

const CollectionIdSet& CollectionsOf(
    const EntityCollectionMap& entity_collections, PackedMid entity) {
  // Allocated once and never destroyed, so the returned reference to it stays valid. A reference
  // to a found entry lasts only until the map is changed.
  static const CollectionIdSet* const kEmpty = new CollectionIdSet();
  const auto found = entity_collections.find(entity);
  return found == entity_collections.end() ? *kEmpty : found->second;
}

}  // namespace

bool ContainsAnyCollection(const EntityCollections& collections,
                           const CollectionIdSet& set) {
  for (const EntityCollection& collection : collections.collections()) {
    // An unset id would read as the field's default value and could match a set holding that
    // number, so presence is tested first.
    if (collection.has_id() && set.contains(collection.id())) return true;
  }
  return false;
}

bool MatchesConcept(const ConflictRule::Concept& concept_,
                    const CollectionIdSet& set) {
  switch (concept_.condition_case()) {
    case ConflictRule::Concept::kAnyOf:
      return ContainsAnyCollection(concept_.any_of(), set);
    case ConflictRule::Concept::kNoneOf:
      // An empty none_of list therefore holds for every set, even that of an entity without
      // collections.
      return !ContainsAnyCollection(concept_.none_of(), set);
    default:
      return false;
  }
}

bool MatchesRule(const ConflictRule& rule, const CollectionIdSet& first,
                 const CollectionIdSet& second) {
  if (rule.has_first()) {
    if (!MatchesConcept(rule.first(), first)) return false;
    if (!rule.has_second()) return true;
    return MatchesConcept(rule.second(), second);
  }
  if (rule.has_second()) return MatchesConcept(rule.second(), second);
  return false;
}

bool IsConflict(const ConflictScorerInfo& info, const CollectionIdSet& first,
                const CollectionIdSet& second) {
  // Each loop stops at its first match, so order within a list is irrelevant, but the two loops
  // cannot be swapped without letting conflict rules beat exemptions.
  for (const ConflictRule& rule : info.non_conflict_rules()) {
    if (MatchesRule(rule, first, second)) return false;
  }
  for (const ConflictRule& rule : info.conflict_rules()) {
    if (MatchesRule(rule, first, second)) return true;
  }
  return false;
}

bool AreConflicting(const EntityCollectionMap& entity_collections,
                    const ConflictScorerInfo& info, PackedMid first,
                    PackedMid second) {
  // Tested before the rules, since a rule matching everything would otherwise set an entity
  // against itself.
  if (first == second) return false;
  return IsConflict(info, CollectionsOf(entity_collections, first),
                    CollectionsOf(entity_collections, second));
}

double ComputeCompatibility(const EntityCollectionMap& entity_collections,
                            const ConflictScorerInfo& info, PackedMid entity,
                            const std::vector<const Mention*>& related,
                            int32_t direction) {
  // With no related mentions the loop is skipped and the candidate keeps its full score.
  double product = 1.0;
  for (const Mention* mention : related) {
    double conflicting_score = 0.0;
    for (const Candidate& other : mention->candidates) {
      const PackedMid other_entity = other.id();
      // `entity` is the containing side when the related mentions are inner ones and the contained
      // side otherwise, so the arguments trade places.
      const bool conflict =
          direction == kInnerMentions
              ? AreConflicting(entity_collections, info, entity, other_entity)
              : AreConflicting(entity_collections, info, other_entity, entity);
      if (conflict) conflicting_score += static_cast<double>(other.score());
    }
    const double s = conflicting_score;
    const double penalty = direction == kInnerMentions
                               ? std::min(s * s, 0.05 * s)
                               : std::min(std::pow(s, 0.3), 1.5 * s);
    // Scores that add up to more than one can push a penalty past one; a
    // factor below zero would let two such penalties multiply into a gain.
    product *= std::max(0.0, 1.0 - penalty);
  }
  return std::max(0.0, product);
}

void ScoreConflicts(const EntityRecordMap& records,
                    const ConflictScorerInfo& info, int32_t debug_level,
                    CandidateMap* candidates) {
  // Mentions in key order; the relations refer to them by position.
  std::vector<std::pair<const TokenRange*, Mention*>> mentions;
  mentions.reserve(candidates->size());
  for (auto& [range, mention] : *candidates) {
    mentions.emplace_back(&range, &mention);
  }
  const size_t count = mentions.size();
  // Both lists are indexed by position in `mentions`: entry i holds the mentions inside, or
  // around, mention i.
  std::vector<std::vector<const Mention*>> inner_mentions(count);
  std::vector<std::vector<const Mention*>> outer_mentions(count);
  for (size_t i = 0; i < count; ++i) {
    const TokenRange& m1 = *mentions[i].first;
    // Later mentions begin no earlier; past m1's end none can nest with it.
    for (size_t j = i + 1; j < count; ++j) {
      const TokenRange& m2 = *mentions[j].first;
      if (m2.first > m1.second || m2.second < m1.first) break;
      if (LiesStrictlyInside(m2, m1)) {
        inner_mentions[i].push_back(mentions[j].second);
        outer_mentions[j].push_back(mentions[i].second);
      }
      // Both directions are tested because, of two mentions with the same begin, the later one can
      // be the longer.
      if (LiesStrictlyInside(m1, m2)) {
        inner_mentions[j].push_back(mentions[i].second);
        outer_mentions[i].push_back(mentions[j].second);
      }
    }
  }

  // Filled completely before any lookup, because growing a flat_hash_map moves its entries and
  // would invalidate references from CollectionsOf.
  EntityCollectionMap entity_collections;
  for (const auto& [range, mention] : *candidates) {
    for (const Candidate& candidate : mention.candidates) {
      const PackedMid id = candidate.id();
      const auto record = records.find(id);
      // Metadata lookup leaves only candidates with a record; one without
      // would simply belong to no collection.
      if (record == records.end()) continue;
      // A later candidate of the same entity would set the same set again.
      entity_collections.try_emplace(id, record->second.collection_ids.begin(),
                                     record->second.collection_ids.end());
    }
  }

  // Every compatibility is taken from the entry scores before any changes;
  // they are applied by a second walk in the same order.
  std::vector<float> compatibilities;
  for (size_t i = 0; i < count; ++i) {
    for (const Candidate& candidate : mentions[i].second->candidates) {
      const PackedMid id = candidate.id();
      const double x = ComputeCompatibility(entity_collections, info, id,
                                            inner_mentions[i], kInnerMentions);
      const double y = ComputeCompatibility(entity_collections, info, id,
                                            outer_mentions[i], kOuterMentions);
      // Narrowed to float here, before the multiplication below, which fixes the rounding of the
      // final scores.
      compatibilities.push_back(static_cast<float>(x * y));
    }
  }

  // One running index is enough because neither walk skips a candidate; a filter in only one of
  // them would shift every later factor onto the wrong candidate.
  size_t next = 0;
  for (size_t i = 0; i < count; ++i) {
    for (Candidate& candidate : mentions[i].second->candidates) {
      const float compatibility = compatibilities[next++];
      candidate.set_score(candidate.score() * compatibility);
      if (debug_level == 1) {
        absl::StrAppendFormat(candidate.mutable_debug_string(),
                              "Compatibility score: %.4f\n", compatibility);
      }
    }
  }
}

}  // namespace repository_ostrel::ondevice
