// Prints the outcome of a named problem, built from literals with the library's factories (B08
// from the workload catalogue) and solved in C++, one line per record with every double as its
// 64-bit pattern, so that the Python tests can compare the module's outcome with it bit for bit;
// with --problem, the problem file text of the problem instead (status 3 without qor::io).
//   qor_python_reference [--problem] readme|integrator|b08

#include <bit>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

#include "qor/model/builders.hpp"
#include "qor/optimization/builders.hpp"
#include "qor/planning/builders.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/sets/builders.hpp"
#include "qor/testing/workloads.hpp"

#ifdef QOR_REFERENCE_WITH_IO
#include "qor/io/problem_file.hpp"
#endif

namespace {

using namespace qor;

// Unwraps a factory's result: the wanted alternative is moved out, and anything else ends the
// program with status 2, so no caller has to check. T is named by the caller and Result is
// deduced.
template <class T, class Result>
T take(Result result) {
  if (auto* value = std::get_if<T>(&result)) return std::move(*value);
  std::fputs("reference problem refused by a factory\n", stderr);
  std::exit(2);
}

// The values are given row by row. Zero rows with no values give the empty matrix that the sets
// below use where they have no rays or equalities.
numeric::Matrix matrix(std::size_t rows, std::size_t cols, std::vector<double> values) {
  return take<numeric::Matrix>(numeric::Matrix::create(numeric::AuthoredMatrix{rows, cols, std::move(values)}));
}

// vertices holds one point after another, rows of them with n coordinates each. The second matrix
// has no rows, so the set is described by its vertices alone.
sets::Set v_set(std::string id, std::size_t n, std::size_t rows, std::vector<double> vertices) {
  return take<sets::Set>(sets::Set::v_polyhedron(sets::SetHeader{std::move(id), n, {}},
                                                 sets::VRepresentation{matrix(rows, n, std::move(vertices)), matrix(0, n, {})}));
}

sets::Set point(std::string id, std::vector<double> p) {
  const std::size_t n = p.size();
  return take<sets::Set>(sets::Set::singleton(sets::SetHeader{std::move(id), n, {}}, take<numeric::Vector>(numeric::Vector::create(p))));
}

// Builds x(k+1) = A x(k) + B u(k) + E w(k) with a zero offset over T steps. The matrices come row
// by row: A is n by n, B is n by m and E is n by p.
model::System system(std::size_t n, std::size_t m, std::size_t p, std::vector<double> A, std::vector<double> B,
                     std::vector<double> E, std::size_t T) {
  const model::SystemSpec system_spec{{n, m, p}, model::TimeDomain::discrete,
                               model::AuthoredDynamics{{n, n, std::move(A)}, {n, m, std::move(B)}, {n, p, std::move(E)},
                                                       std::vector<double>(n, 0.0)},
                               {}};
  std::vector<double> times;
  // T steps have T + 1 state times: T = 3 gives 0, 1, 2, 3.
  for (std::size_t k = 0; k <= T; ++k) times.push_back(static_cast<double>(k));
  return take<model::System>(model::System::create(system_spec, times));
}

std::string numbered(const char* prefix, std::size_t k) {
  std::string id(prefix);
  id += std::to_string(k);
  return id;
}

constexpr optimization::ObjectivePolicy policy{optimization::Assurance::numerical, 1e-8, 1e-8};

struct Reference {
  planning::FiniteMinimaxProblem problem;
  planning::SearchLimits limits;
};

// The README's double integrator (examples/minimal), written with the builders as there.
Reference readme() {
  auto system = take<model::System>(model::time_invariant_system({{1, 1}, {0, 1}}, {{0.5}, {1}}, 3));
  auto initial = take<sets::Set>(sets::box_corners("x0", {0.9, -0.1}, {1.1, 0.1}, 4));
  auto disturbance = take<sets::Set>(sets::box_corners("w", {-0.05, -0.05}, {0.05, 0.05}, 4));
  auto safe = take<sets::Set>(sets::box("safe", {-2, -1}, {2, 1}));
  auto objective = take<optimization::Objective>(optimization::quadratic_objective({{2, 0}, {0, 2}}));
  // The limits match the size of the problem: 5 actions at 3 stages give 5^3 = 125 plans, and 4
  // corners of x0 with 4 corners of w at each stage give 4 * 4^3 = 256 points.
  return {planning::minimax_problem(std::move(system), std::move(initial), {{-1}, {-0.5}, {0}, {0.5}, {1}}, disturbance,
                                    safe, std::move(objective)),
          {125, 256, 1e-9}};
}

// Position and velocity, u the acceleration, w a disturbance of both; |position| <= 5 and
// |velocity| <= 2 at every state time; terminal cost (x0 - 1)^2 + 0.5 x1^2.
Reference double_integrator() {
  constexpr std::size_t T = 3;
  std::vector<sets::Set> disturbances, safe;
  for (std::size_t k = 0; k < T; ++k) {
    // The four corners of the square from -0.1 to 0.1, the second coordinate changing fastest.
    // There is one set per step, w0 to w2.
    disturbances.push_back(v_set(numbered("w", k), 2, 4, {-0.1, -0.1, -0.1, 0.1, 0.1, -0.1, 0.1, 0.1}));
  }
  // Safe sets belong to state times, not to steps, so there is one more of them than of
  // disturbances: s0 to s3. The rows read x0 <= 5, x1 <= 2, -x0 <= 5 and -x1 <= 2.
  for (std::size_t k = 0; k <= T; ++k) {
    safe.push_back(take<sets::Set>(sets::Set::h_polyhedron(
        sets::SetHeader{numbered("s", k), 2, {}},
        sets::HRepresentation{matrix(4, 2, {1, 0, 0, 1, -1, 0, 0, -1}),
                              take<numeric::Vector>(numeric::Vector::create(std::vector<double>{5, 2, 5, 2})),
                              matrix(0, 2, {}), take<numeric::Vector>(numeric::Vector::create({}))})));
  }
  // Member by member: a braced definition converted to the variant trips a false
  // maybe-uninitialized warning in g++ 12.
  optimization::QuadraticDefinition cost;
  // The quadratic term carries a factor of one half: 0.5 * (2 x0^2 + x1^2) - 2 x0 + 1 equals (x0 -
  // 1)^2 + 0.5 x1^2. At the origin this gives 1, and at (1, 0) it gives 0.
  cost.quadratic = {2, 2, {2.0, 0.0, 0.0, 1.0}};
  cost.linear = {-2.0, 0.0};
  cost.offset = 1.0;
  return {planning::FiniteMinimaxProblem{
              "di", "di-1", system(2, 1, 2, {1, 1, 0, 1}, {0.5, 1}, {1, 0, 0, 1}, T), point("x0", {0.0, 0.0}), 1,
              {{-1.0}, {-0.5}, {0.0}, {0.5}, {1.0}}, std::move(disturbances), std::move(safe),
              take<optimization::Objective>(optimization::Objective::create(cost, policy))},
          {1000000, 1000000, 0.0}};
}

// The catalogue's B08 at four stages: 625 plans, 256 scenarios each.
Reference b08() { return {testing::workloads::b08_problem(4), testing::workloads::limits_for(4)}; }

// The pattern is printed as a decimal integer after a space: 1.0 comes out as 4607182418800017408.
// Nothing is rounded, and 0.0 and -0.0 print differently.
void print_bits(double x) { std::printf(" %llu", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(x))); }

void print_indices(const std::vector<std::size_t>& indices) {
  for (std::size_t i : indices) std::printf(" %zu", i);
}

// Starts with a colon, which separates this list from the fields before it; an empty list leaves
// just the colon.
void print_points(const std::vector<double>& values) {
  std::printf(" :");
  for (double x : values) print_bits(x);
}

}  // namespace

// Status 0 means that output was printed, 1 that the problem could not be written or had no
// optimal outcome, 2 a wrong call or a refusal by a factory, and 3 a build without qor::io.
int main(int argc, char** argv) {
  const bool problem_text = argc == 3 && std::string_view(argv[1]) == "--problem";
  if (argc != 2 && !problem_text) return 2;
  const std::string_view name = argv[argc - 1];
  const Reference reference = name == "b08" ? b08() : name == "readme" ? readme() : double_integrator();
  if (problem_text) {
#ifdef QOR_REFERENCE_WITH_IO
    const auto written = io::write_problem(io::ProblemFile{reference.problem, reference.limits, {}});
    if (written.index() != 0) return 1;
    std::fputs(std::get<std::string>(written).c_str(), stdout);
    return 0;
#else
    return 3;
#endif
  }
  const auto outcome = planning::solve_finite_minimax(reference.problem, reference.limits, planning::RunControl{});
  const auto* optimal = std::get_if<planning::NumericalOptimal>(&outcome);
  if (optimal == nullptr) return 1;
  // The first line holds the word optimal, the bits of the value, a colon and the indices of the
  // minimising plans.
  std::printf("optimal");
  print_bits(optimal->value);
  std::printf(" :");
  print_indices(optimal->minimizing_plan_indices);
  std::printf("\n");
  for (const auto& record : optimal->plans) {
    // The records keep the order of the outcome. An evaluated plan gives its actions, value,
    // maximiser and number of evaluated vertices; a rejected one gives its actions, the stage and
    // the violating successor. The colons keep lists of varying length apart.
    if (const auto* e = std::get_if<planning::EvaluatedPlan>(&record)) {
      std::printf("evaluated");
      print_indices(e->action_indices);
      std::printf(" :");
      print_bits(e->value);
      print_points(e->maximizer);
      std::printf(" : %zu\n", e->evaluated_vertices);
    } else {
      const auto& r = std::get<planning::RejectedPlan>(record);
      std::printf("rejected");
      print_indices(r.action_indices);
      std::printf(" : %zu", r.stage);
      print_points(r.violating_successor);
      std::printf("\n");
    }
  }
  return 0;
}
