// The certified search's answers at horizons the exhaustive search cannot reach. Each row was
// computed by the enumerating pruned search, which decided and stored every plan one by one (at
// T = 11 of the double integrator: 127 s and 18.6 GB) and agreed with the exhaustive search
// wherever that could run; the certified search gave the same rows when they were taken. The
// minimisers are compared by their count, their first and last numbers and a hash of the list.

#include <gtest/gtest.h>

#include <bit>
#include <cstdint>
#include <string>
#include <variant>
#include <vector>

#include "qor/pruning/certified_search.hpp"
#include "qor/testing/workloads.hpp"

namespace qor::pruning {
namespace {

std::uint64_t fnv1a(const std::vector<std::size_t>& plans) {
  std::uint64_t h = 1469598103934665603ULL;
  for (const std::size_t p : plans) {
    h ^= p;
    h *= 1099511628211ULL;
  }
  return h;
}

struct Answer {
  bool close;  // the close-plans problem, else the constrained double integrator
  std::size_t T;
  std::uint64_t value_bits;
  std::size_t minimizers, first, last;
  std::uint64_t hash;
};

// clang-format off
constexpr Answer answers[] = {
    {false, 6, 0x4035851eb851eb7fULL, 1, 15586, 15586, 0x44f909d47432b1d3ULL},
    {false, 7, 0x4032bd70a3d70a37ULL, 1, 77932, 77932, 0x43ed97d4726c3f1dULL},
    {false, 8, 0x4030f851eb851eb1ULL, 1, 389662, 389662, 0x40ab45d46ce28dc7ULL},
    {false, 9, 0x40350f5c28f5c28dULL, 1, 1948310, 1948310, 0x2872bdd443ba7eafULL},
    {false, 10, 0x403f3ffffffffffbULL, 27, 9366560, 9741552, 0xdc11c28470a286c1ULL},
    {false, 11, 0x4046628f5c28f5bfULL, 263, 38957810, 48707778, 0x04707e0135130813ULL},
    {true, 6, 0x401453a1d323feeaULL, 84, 0, 9375, 0x5943065a2523bbedULL},
    {true, 7, 0x4016ee13f4a98ab1ULL, 36, 0, 31250, 0xa3075090dbf925e6ULL},
    {true, 8, 0x4019b0ab2e1693cbULL, 45, 0, 156250, 0x32240695862b8c91ULL},
    {true, 9, 0x401c9b677f6b1a38ULL, 55, 0, 781250, 0x374bf1c16655c216ULL},
    {true, 10, 0x401fae48e8a71df6ULL, 66, 0, 3906250, 0x71694eb34aeab5b5ULL},
};
// clang-format on

TEST(CertifiedSearch, LongHorizonAnswersAreThoseOfThePlanByPlanSearch) {
  using namespace testing::workloads;
  for (const Answer& a : answers) {
    SCOPED_TRACE(std::string(a.close ? "close plans" : "double integrator") + ", T = " + std::to_string(a.T));
    const auto problem = a.close ? close_plans_problem(a.T) : double_integrator_problem(a.T);
    const auto limits = a.close ? close_plans_limits(a.T) : limits_for(a.T);
    const CertifiedMinimaxOutcome outcome = search_certified_minimax(problem, limits, {});
    const auto* optimal = std::get_if<CertifiedOptimal>(&outcome);
    ASSERT_NE(optimal, nullptr) << "alternative " << outcome.index();
    EXPECT_EQ(std::bit_cast<std::uint64_t>(optimal->value), a.value_bits) << optimal->value;
    const std::vector<std::size_t>& plans = optimal->minimizing_plan_indices;
    ASSERT_EQ(plans.size(), a.minimizers);
    EXPECT_EQ(plans.front(), a.first);
    EXPECT_EQ(plans.back(), a.last);
    EXPECT_EQ(fnv1a(plans), a.hash);
  }
}

}  // namespace
}  // namespace qor::pruning
