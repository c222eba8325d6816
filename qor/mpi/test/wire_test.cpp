/*
 * Writes plan ranges to bytes and reads them back, feeds the reader cut and impossible input, and
 * checks the arithmetic that numbers plans and deals them into chunks, all without sending a
 * message. sample_ranges() supplies both the round-trip and the truncation test, so an end added
 * there is covered by both. read_range() takes the stage and action counts from its caller, and
 * they must be those the records were built with, 3 and 3 here.
 */
#include "qor/mpi/wire_internal.hpp"

#include <gtest/gtest.h>

#include <bit>
#include <cmath>
#include <limits>
#include <set>
#include <string>
#include <vector>

#include "qor/mpi/schedule_internal.hpp"

namespace qor::mpi::detail {
namespace {

using planning::CompactEvaluatedPlan;
using planning::CompactPlanRecord;
using planning::RejectedPlan;
using planning::SearchEnd;
using Range = planning::PlanRangeResult<CompactPlanRecord>;

// Compares bits because == would take -0.0 for 0.0 and would call a NaN different from itself, and
// the samples contain both.
bool same_bits(const std::vector<double>& a, const std::vector<double>& b) {
  if (a.size() != b.size()) return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    if (std::bit_cast<std::uint64_t>(a[i]) != std::bit_cast<std::uint64_t>(b[i])) return false;
  }
  return true;
}

bool same_record(const CompactPlanRecord& a, const CompactPlanRecord& b) {
  if (a.index() != b.index()) return false;
  if (const auto* x = std::get_if<CompactEvaluatedPlan>(&a)) {
    const auto& y = std::get<CompactEvaluatedPlan>(b);
    return x->action_indices == y.action_indices && same_bits({x->value}, {y.value}) &&
           same_bits(x->maximizer, y.maximizer) && x->evaluated_vertices == y.evaluated_vertices;
  }
  const auto& x = std::get<RejectedPlan>(a);
  const auto& y = std::get<RejectedPlan>(b);
  return x.action_indices == y.action_indices && x.stage == y.stage &&
         same_bits(x.violating_successor, y.violating_successor);
}

// Plans 7, 8, 9 of a three-stage search over three actions, with values whose bits a decimal
// detour would lose, and each kind of end.
std::vector<Range> sample_ranges() {
  // A quiet NaN with payload bits of its own, so that a reader producing just some NaN would be
  // caught.
  const double nan = std::bit_cast<double>(std::uint64_t{0x7ff8000000000abcULL});
  // The records must be consecutive from the range's first plan, 7. In base 3 the plans are 0 2 1,
  // 0 2 2 and 1 0 0, so the step from 8 to 9 carries into stage 0. The empty maximizer covers a
  // vector of length zero.
  std::vector<CompactPlanRecord> records = {
      CompactEvaluatedPlan{action_indices(7, 3, 3), 0.1 + 0.2, {-0.0, 5e-324}, 16},
      RejectedPlan{action_indices(8, 3, 3), 2, {std::numeric_limits<double>::infinity(), nan}},
      CompactEvaluatedPlan{action_indices(9, 3, 3), -1e308, {}, 0},
  };
  std::vector<Range> out;
  const std::vector<std::optional<SearchEnd>> ends = {
      std::nullopt,
      SearchEnd{planning::EmptyCatalogue{}},
      SearchEnd{planning::NoScenarios{}},
      SearchEnd{std::vector<Diagnostic>{{DiagnosticKind::unsupported, "fixed_plan.capacity", "Too many."},
                                        {DiagnosticKind::invalid_input, "", ""}}},
      SearchEnd{StopReport{StopReason::numerical_failure, "Overflow in the step."}},
  };
  for (const auto& end : ends) out.push_back(Range{7, records, end});
  // A range stopped before its first plan: an end, but no records.
  out.push_back(Range{0, {}, SearchEnd{StopReport{StopReason::cancelled, "Cancelled."}}});
  return out;
}

TEST(Wire, RangesRoundTripBitForBit) {
  for (const Range& range : sample_ranges()) {
    Writer w;
    write_range(w, range);
    Reader r(w.bytes());
    auto back = read_range(r, 3, 3);
    ASSERT_TRUE(back.has_value());
    // The reader must use up the whole message; leftover bytes would mean that writer and reader
    // disagree on the layout.
    EXPECT_TRUE(r.at_end());
    EXPECT_EQ(back->first, range.first);
    ASSERT_EQ(back->records.size(), range.records.size());
    for (std::size_t i = 0; i < range.records.size(); ++i)
      EXPECT_TRUE(same_record(back->records[i], range.records[i])) << i;
    ASSERT_EQ(back->end.has_value(), range.end.has_value());
    if (range.end) {
      EXPECT_EQ(back->end->index(), range.end->index());
      if (const auto* d = std::get_if<std::vector<Diagnostic>>(&*range.end)) {
        EXPECT_EQ(std::get<std::vector<Diagnostic>>(*back->end), *d);
      }
      if (const auto* s = std::get_if<StopReport>(&*range.end)) {
        EXPECT_EQ(std::get<StopReport>(*back->end), *s);
      }
    }
  }
}

// Every proper prefix of a message is refused, never read as a shorter message.
TEST(Wire, TruncatedMessagesAreRefused) {
  for (const Range& range : sample_ranges()) {
    Writer w;
    write_range(w, range);
    const auto& bytes = w.bytes();
    for (std::size_t n = 0; n < bytes.size(); ++n) {
      Reader r(std::span<const std::byte>(bytes.data(), n));
      EXPECT_FALSE(read_range(r, 3, 3).has_value()) << n << " of " << bytes.size();
    }
  }
}

TEST(Wire, LengthsBeyondTheBytesAreRefusedBeforeAllocating) {
  Writer w;
  // The message is a length and nothing after it. A check that added the 8 bytes already read to
  // this length would wrap round to 7 and let it pass.
  w.u64(std::numeric_limits<std::uint64_t>::max());
  Reader strings(w.bytes());
  EXPECT_TRUE(strings.text().empty());
  EXPECT_FALSE(strings.ok());
  // A fresh reader, because the first has already consumed the length and is in its failed state.
  Reader numbers(w.bytes());
  EXPECT_TRUE(numbers.doubles().empty());
  EXPECT_FALSE(numbers.ok());
}

// The plan number is written in base `actions` with stage 0 as the highest digit: with 3 stages
// and 5 actions, plan 5 is 0 1 0. Zero stages give an empty list, and a single action gives zeros
// throughout.
TEST(Wire, ActionIndicesAreThePlanNumberDigitsStageZeroFirst) {
  struct Case {
    std::size_t plan, stages, actions;
    std::vector<std::size_t> expected;
  };
  const Case cases[] = {
      {0, 3, 5, {0, 0, 0}}, {1, 3, 5, {0, 0, 1}}, {5, 3, 5, {0, 1, 0}}, {124, 3, 5, {4, 4, 4}},
      {0, 0, 5, {}},        {0, 2, 1, {0, 0}},    {6, 3, 2, {1, 1, 0}},
  };
  for (const Case& c : cases) EXPECT_EQ(action_indices(c.plan, c.stages, c.actions), c.expected) << c.plan;
}

// For 7 plans in chunks of 3 over 2 ranks, rank 0 owns chunks 0 and 2, rank 1 owns chunk 1, and
// the chunks hold 3, 3 and 1 plans.
TEST(Schedule, EveryChunkHasExactlyOneOwnerAndTheChunksTileThePlans) {
  for (std::size_t plans : {1, 2, 7, 64, 625}) {
    for (std::size_t chunk : {1, 3, 25, 1000}) {
      for (std::size_t ranks : {1, 2, 3, 4, 9}) {
        const Schedule s{plans, chunk, ranks};
        std::set<std::size_t> seen;
        for (std::size_t r = 0; r < ranks; ++r) {
          for (std::size_t i = 0; i < s.owned(r); ++i) {
            const std::size_t c = s.owned_chunk(r, i);
            EXPECT_LT(c, s.chunks());
            // insert() reports a chunk that already has an owner; together with the size check
            // after the loops, each chunk is owned exactly once.
            EXPECT_TRUE(seen.insert(c).second);
          }
        }
        EXPECT_EQ(seen.size(), s.chunks());
        // Holds the plans covered so far, so each chunk must start where the one before it ended,
        // without gap or overlap.
        std::size_t next = 0;
        for (std::size_t c = 0; c < s.chunks(); ++c) {
          EXPECT_EQ(s.first(c), next);
          EXPECT_GE(s.count(c), 1u);
          next += s.count(c);
        }
        EXPECT_EQ(next, plans) << plans << " " << chunk << " " << ranks;
      }
    }
  }
}

TEST(Schedule, DefaultChunkIsAPowerOfTheCatalogueGivingEveryWorkerSeveralChunks) {
  struct Case {
    std::size_t plans, actions, ranks, threads, expected;
  };
  // In the second case the target is 122 and 122 / 5 is 24, so the chunk grows from 1 to 5 to 25
  // and stops there, as 25 is above 24.
  const Case cases[] = {
      {15625, 5, 1, 1, 625},  // 15625 / 16 = 976: 5^4
      {15625, 5, 4, 2, 25},   // / 128 = 122: 5^2
      {625, 5, 8, 1, 1},      // fewer plans than workers x 16
      {1, 5, 4, 1, 1},
      {1, 0, 1, 1, 1},
      {100000000, 10, 1, 1, 1000},  // capped below 4096
      {4096, 1, 1, 1, 256},         // one action: no power to follow
  };
  for (const Case& c : cases) {
    EXPECT_EQ(default_chunk(c.plans, c.actions, c.ranks, c.threads), c.expected) << c.plans << " " << c.ranks;
  }
}

TEST(Schedule, ChunksOfLargeStatesAreCutToBoundAMessage) {
  struct Case {
    std::size_t chunk, state_dim, expected;
  };
  // A record counts as 8 * (state_dim + 4) bytes against a bound of 2^28. At 8189 coordinates that
  // is 65,544 bytes, and only 4095 whole records fit. A chunk of 0 is raised to 1.
  const Case cases[] = {
      {4096, 4, 4096},                         // 64 bytes a record: far below the bound
      {4096, 8188, 4096},                      // 65,536 bytes a record: exactly 4096 fit
      {4096, 8189, 4095},
      {4096, std::size_t{1} << 30, 1},         // one record above the bound still travels alone
      {0, 4, 1},
  };
  for (const Case& c : cases) EXPECT_EQ(fit_chunk_to_messages(c.chunk, c.state_dim), c.expected) << c.state_dim;
}

}  // namespace
}  // namespace qor::mpi::detail
