// Evaluation is on the hot path of the searches: it must not allocate when it succeeds. The
// global allocation functions of this test program are replaced by counting ones.

#include <gtest/gtest.h>

#include <cstddef>
#include <cstdlib>
#include <new>
#include <vector>

#include "qor/optimization/objective.hpp"
#include "qor/optimization/test/builders.hpp"

namespace {
std::size_t allocation_count = 0;

void* counted_allocation(std::size_t size) noexcept {
  ++allocation_count;
  return std::malloc(size == 0 ? 1 : size);
}
}  // namespace

void* operator new(std::size_t size) {
  if (void* p = counted_allocation(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](std::size_t size) { return ::operator new(size); }
void* operator new(std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept { return counted_allocation(size); }
void operator delete(void* p) noexcept { std::free(p); }
void operator delete[](void* p) noexcept { std::free(p); }
void operator delete(void* p, std::size_t) noexcept { std::free(p); }
void operator delete[](void* p, std::size_t) noexcept { std::free(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { std::free(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { std::free(p); }

namespace qor::optimization {
namespace {

using test::affine;
using test::make_objective;
using test::quadratic;
using test::residual;

TEST(ObjectiveEvaluateAllocation, SuccessfulEvaluationsAllocateNothing) {
  const std::vector<Objective> objectives = {
      make_objective(affine({1, -2, 3, 0.5}, 1.0)),
      make_objective(quadratic(4, 4, {2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2, 0, 0, 0, 0, 2}, {1, 1, 1, 1}, 0.0)),
      make_objective(residual(4, 4, {1, 2, 0, 0, 0, 1, 2, 0, 0, 0, 1, 2, 2, 0, 0, 1}, {1, 2, 3, 4})),
  };
  const std::vector<double> point{0.5, -1.5, 2.0, 3.0};
  double total = 0.0;
  const std::size_t before = allocation_count;
  for (const Objective& objective : objectives) {
    for (int repeat = 0; repeat < 100; ++repeat) {
      const EvaluationResult result = objective.evaluate(point);
      total += std::get<double>(result);
    }
  }
  EXPECT_EQ(allocation_count - before, 0u);
  EXPECT_GT(total, 0.0);
}

}  // namespace
}  // namespace qor::optimization
