// solve_finite_minimax on small problems decoded from the input: systems of up to 3 states over up
// to 3 stages, catalogues of up to 3 rows, initial, disturbance and safe sets of every kind,
// affine, quadratic and residual objectives, tight or loose limits, and run controls that are
// untouched, cancelled or past their deadline. An input whose first byte is 250 or more decodes
// instead to a long problem: up to 64 stages that draw their disturbance and safe sets from a
// pool of at most three shared handles, sets of up to 128 vertices, catalogues of up to 15 rows
// and limits up to SIZE_MAX; one whose search would take many steps is stopped before the call,
// so that it ends at the first poll. Oracles:
// - the search's own checks (identities, tolerance, dimensions, rows, catalogue, plan count) give
//   exactly the Diagnostic or outcome due;
// - a reference search, written from the rules on top of the public propagate_fixed_plan and
//   evaluate_worst_case, gives the same outcome record for record;
// - the outcome's invariants hold: one record per plan in plan-number order with the plan's digits
//   as indices, the value is the least evaluated worst value, the minimising indices are exactly
//   the evaluated plans within the tolerance, Infeasible has one rejected plan per plan;
// - a second run gives an identical outcome, and so does the same problem with row-major sets;
// - evaluate_worst_case, called on every set of the problem, follows its own rules;
// - memory: a search, or a plan's propagation, that ends before it steps a scenario (a rejected
//   request, a stop requested before the call, a first stage without points), and every
//   evaluate_worst_case call, allocates no more than a small multiple of what it took to build
//   the input, however many plans or scenarios the limits allow.

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <limits>
#include <optional>
#include <stop_token>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include <sanitizer/allocator_interface.h>

#include "fuzz/fuzz_input.hpp"
#include "qor/numeric/finite.hpp"
#include "qor/planning/finite_minimax.hpp"
#include "qor/planning/fixed_plan.hpp"
#include "qor/planning/worst_case.hpp"

namespace {

using qor::Diagnostic;
using qor::DiagnosticKind;
using qor::StopReport;
using qor::fuzz::describe;
using qor::fuzz::Input;
using qor::fuzz::same_bits;
using qor::numeric::AuthoredMatrix;
using qor::numeric::Matrix;
using qor::numeric::Vector;
namespace model = qor::model;
namespace opt = qor::optimization;
namespace planning = qor::planning;
namespace sets = qor::sets;

// ---- the memory oracle ----------------------------------------------------------------------

// Bytes requested while a measurement is open, seen through the sanitizer's malloc hook (which
// also sees operator new), so that nothing of the code under test is replaced.
struct AllocationMeter {
  bool open = false;
  std::size_t bytes = 0;
  std::size_t largest = 0;
};
AllocationMeter meter;

void count_allocation(const volatile void*, std::size_t size) {
  if (!meter.open) return;
  meter.bytes += size;
  meter.largest = std::max(meter.largest, size);
}
void ignore_release(const volatile void*) {}

// f() with the bytes it allocated, the result's own included.
template <class F>
auto measured(std::size_t& bytes, std::size_t& largest, F&& f) {
  const AllocationMeter outer = meter;
  meter = AllocationMeter{true, 0, 0};
  auto result = f();
  bytes = meter.bytes;
  largest = meter.largest;
  meter = outer;
  if (meter.open) meter.bytes += bytes;
  return result;
}

// What a call may spend that ends before doing the work its limits allow: two copies of its
// input, and room for the messages and the per-stage bookkeeping of a small problem.
constexpr std::size_t memory_factor = 2;
constexpr std::size_t memory_slack = 8192;

// The bytes it took to decode the problem: its descriptions and the temporaries that made them.
std::size_t input_bytes = 0;

void check_memory(const std::string& call, std::size_t bytes, std::size_t largest) {
  QOR_FUZZ_CHECK(bytes <= memory_factor * input_bytes + memory_slack,
                 call + " allocated " + std::to_string(bytes) + " bytes (largest block " + std::to_string(largest) +
                     ") for an input built with " + std::to_string(input_bytes));
}

std::size_t near(Input& in, std::size_t n) {
  switch (in.byte() % 16) {
    case 0: return n + 1;
    case 1: return n == 0 ? 0 : n - 1;
    default: return n;
  }
}

double finite_coefficient(Input& in) {
  const double v = in.coefficient();
  return qor::is_finite(v) ? v : 1.0;
}

template <class T>
std::optional<T> created(std::variant<T, Diagnostic> result) {
  if (result.index() != 0) return std::nullopt;
  return std::get<0>(std::move(result));
}

// Set matrices are laid out row-major, column-major or strided, with NaN in every gap, unless
// plain_layouts asks for the authored row-major form; both read the same input bytes, so one
// input decodes to the same problem in two layouts, whose outcomes must be identical.
bool plain_layouts = false;

// The most vertices a decoded V set has: 3, or 128 for a long problem.
std::size_t vertex_bound = 3;

std::optional<Matrix> matrix(Input& in, std::size_t rows, std::size_t cols) {
  AuthoredMatrix a{rows, cols, std::vector<double>(rows * cols)};
  for (double& v : a.values) v = finite_coefficient(in);
  const std::uint8_t layout = in.byte();
  const std::size_t pad = in.below_or_equal(2);
  const std::size_t extra = in.below_or_equal(2);
  if (plain_layouts || layout < 128 || rows * cols == 0) return created(Matrix::create(a));
  std::size_t rs = cols + pad;
  std::size_t cs = 1;
  std::int32_t code = 0;
  if (layout % 3 == 1) {
    rs = 1;
    cs = rows + pad;
    code = 1;
  } else if (layout % 3 == 2) {  // row strides beyond a row's span: no two addresses meet
    cs = 1 + pad;
    rs = cols * cs + extra;
    code = 2;
  }
  std::vector<double> buffer(rs * (rows - 1) + cs * (cols - 1) + 1, std::numeric_limits<double>::quiet_NaN());
  for (std::size_t i = 0; i < rows; ++i) {
    for (std::size_t j = 0; j < cols; ++j) buffer[i * rs + j * cs] = a.values[i * cols + j];
  }
  return created(Matrix::create(qor::numeric::DenseView{buffer.data(), buffer.size(), rows, cols,
                                                        static_cast<std::ptrdiff_t>(rs),
                                                        static_cast<std::ptrdiff_t>(cs), code}));
}

std::optional<Vector> vector(Input& in, std::size_t size, double shift = 0.0) {
  std::vector<double> v(size);
  for (double& x : v) x = finite_coefficient(in) + shift;
  return created(Vector::create(v));
}

std::vector<std::string> labels(Input& in, std::size_t dim) {
  const std::uint8_t selector = in.byte();
  if (selector < 192 || dim > 4) return {};
  std::vector<std::string> out;
  for (std::size_t i = 0; i < dim; ++i) out.push_back("x" + std::to_string(i));
  if (selector >= 240 && dim > 0) out[in.below_or_equal(dim - 1)] = "q";
  return out;
}

enum class Role { scenario, safe };

// A set of (mostly) the given dimension; kinds weighted by role so that most problems get past
// validation: scenario sets are mostly points and polytopes, safe sets mostly H or universal.
std::optional<sets::Set> make_set(Input& in, std::size_t dim, Role role, const std::string& id) {
  sets::SetHeader h{in.byte() < 248 ? id : in.text(), in.byte() < 240 ? dim : near(in, dim), {}};
  h.labels = labels(in, h.ambient_dimension);
  const std::size_t n = h.ambient_dimension;
  // Only sets without points can be wider than a few coordinates.
  const bool wide = n > 8;
  const std::uint8_t selector = in.byte();
  int kind = 0;  // 0 singleton, 1 V, 2 empty, 3 H, 4 universal
  if (role == Role::scenario) {
    kind = selector < 110 ? 0 : selector < 220 ? 1 : selector < 232 ? 2 : selector < 244 ? 3 : 4;
  } else {
    kind = selector < 140 ? 3 : selector < 220 ? 4 : selector < 232 ? 0 : selector < 244 ? 2 : 1;
  }
  switch (kind) {
    case 0: {
      if (wide) return created(sets::Set::empty(h));
      auto p = vector(in, n);
      if (!p) return std::nullopt;
      return created(sets::Set::singleton(h, *p));
    }
    case 1: {
      const std::size_t rows = in.byte() < 224 && !wide ? 1 + in.below_or_equal(vertex_bound - 1) : 0;
      const std::size_t rays = in.byte() < 248 || wide ? 0 : 1;
      auto V = matrix(in, rows, n);
      auto R = matrix(in, rays, n);
      if (!V || !R) return std::nullopt;
      return created(sets::Set::v_polyhedron(h, sets::VRepresentation{*V, *R}));
    }
    case 2: return created(sets::Set::empty(h));
    case 3: {
      const std::size_t k = wide ? 0 : in.below_or_equal(2);
      const std::size_t e = in.byte() < 232 || wide ? 0 : 1;
      auto A = matrix(in, k, n);
      auto b = vector(in, k, in.byte() < 128 ? 6.0 : 0.0);  // often loose bounds, so that plans often stay safe
      auto A_eq = matrix(in, e, n);
      auto b_eq = vector(in, e);
      if (!A || !b || !A_eq || !b_eq) return std::nullopt;
      return created(sets::Set::h_polyhedron(h, sets::HRepresentation{*A, *b, *A_eq, *b_eq}));
    }
    default: return created(sets::Set::universal(h));
  }
}

std::optional<model::System> make_system(Input& in, std::size_t n, std::size_t m, std::size_t p, std::size_t T) {
  auto stage = [&] {
    model::AuthoredDynamics d{{n, n, {}}, {n, m, {}}, {n, p, {}}, {}};
    for (auto* a : {&d.A, &d.B, &d.E}) {
      a->values.resize(a->rows * a->cols);
      for (double& v : a->values) v = in.coefficient();
    }
    d.offset = in.coefficients(n);
    return d;
  };
  model::SystemSpec system_spec{{n, m, p}, model::TimeDomain::discrete, model::AuthoredDynamics{}, {}};
  if (in.flag()) {
    system_spec.dynamics = stage();
  } else {
    std::vector<model::AuthoredDynamics> list;
    for (std::size_t k = 0; k < T; ++k) list.push_back(stage());
    system_spec.dynamics = std::move(list);
  }
  std::vector<double> times(T + 1);
  for (std::size_t k = 0; k <= T; ++k) times[k] = static_cast<double>(k);
  return created(model::System::create(system_spec, times));
}

std::optional<opt::Objective> make_objective(Input& in, std::size_t n) {
  const std::size_t dim = near(in, n);
  opt::ObjectiveDefinition def;
  switch (in.byte() % 3) {
    case 0: {
      opt::AffineDefinition a{std::vector<double>(dim), finite_coefficient(in)};
      for (double& c : a.coefficients) c = finite_coefficient(in);
      def = a;
      break;
    }
    case 1: {  // B B' with one column: symmetric and PSD
      std::vector<double> b(dim);
      for (double& x : b) x = finite_coefficient(in);
      opt::QuadraticDefinition q{{dim, dim, std::vector<double>(dim * dim)}, std::vector<double>(dim), finite_coefficient(in)};
      for (std::size_t i = 0; i < dim; ++i) {
        for (std::size_t j = 0; j < dim; ++j) q.quadratic.values[i * dim + j] = b[i] * b[j];
        q.linear[i] = finite_coefficient(in);
      }
      def = q;
      break;
    }
    default: {
      const std::size_t rows = in.below_or_equal(2);
      opt::ResidualNormDefinition r{{rows, dim, std::vector<double>(rows * dim)}, std::vector<double>(rows)};
      for (double& v : r.map.values) v = finite_coefficient(in);
      for (double& v : r.target) v = finite_coefficient(in);
      def = r;
      break;
    }
  }
  auto result = opt::Objective::create(def, opt::ObjectivePolicy{opt::Assurance::numerical, 1e-8, 1e-8});
  if (result.index() != 0) return std::nullopt;
  return std::get<opt::Objective>(std::move(result));
}

// ---- deep comparison of outcomes -------------------------------------------------------------

bool same_matrix(const Matrix& a, const Matrix& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (std::size_t i = 0; i < a.rows(); ++i) {
    for (std::size_t j = 0; j < a.cols(); ++j) {
      if (!same_bits(a.at(i, j), b.at(i, j))) return false;
    }
  }
  return true;
}

bool same_vector(const Vector& a, const Vector& b) {
  return same_bits(std::vector<double>(a.values().begin(), a.values().end()),
                   std::vector<double>(b.values().begin(), b.values().end()));
}

bool same_set(const sets::Set& a, const sets::Set& b) {
  if (!(a.stored_description() == b.stored_description())) return false;
  const auto& ra = a.stored_representation();
  const auto& rb = b.stored_representation();
  if (ra.index() != rb.index()) return false;
  if (const auto* h = std::get_if<sets::HRepresentation>(&ra)) {
    const auto& g = std::get<sets::HRepresentation>(rb);
    return same_matrix(h->A, g.A) && same_vector(h->b, g.b) && same_matrix(h->A_eq, g.A_eq) && same_vector(h->b_eq, g.b_eq);
  }
  if (const auto* v = std::get_if<sets::VRepresentation>(&ra)) {
    const auto& w = std::get<sets::VRepresentation>(rb);
    return same_matrix(v->V, w.V) && same_matrix(v->R, w.R);
  }
  if (const auto* s = std::get_if<sets::SingletonRepresentation>(&ra)) {
    return same_vector(s->point, std::get<sets::SingletonRepresentation>(rb).point);
  }
  return true;
}

bool same_record(const planning::PlanRecord& a, const planning::PlanRecord& b) {
  if (a.index() != b.index()) return false;
  if (const auto* e = std::get_if<planning::EvaluatedPlan>(&a)) {
    const auto& f = std::get<planning::EvaluatedPlan>(b);
    return e->action_indices == f.action_indices && same_bits(e->value, f.value) && same_bits(e->maximizer, f.maximizer) &&
           e->evaluated_vertices == f.evaluated_vertices && same_set(e->terminal_set, f.terminal_set);
  }
  const auto& r = std::get<planning::RejectedPlan>(a);
  const auto& s = std::get<planning::RejectedPlan>(b);
  return r.action_indices == s.action_indices && r.stage == s.stage && same_bits(r.violating_successor, s.violating_successor);
}

bool same_outcome(const planning::FiniteMinimaxOutcome& a, const planning::FiniteMinimaxOutcome& b) {
  if (a.index() != b.index()) return false;
  if (const auto* o = std::get_if<planning::NumericalOptimal>(&a)) {
    const auto& p = std::get<planning::NumericalOptimal>(b);
    if (o->problem_id != p.problem_id || o->request_id != p.request_id || !same_bits(o->value, p.value) ||
        o->minimizing_plan_indices != p.minimizing_plan_indices || o->assurance != p.assurance ||
        o->plans.size() != p.plans.size()) {
      return false;
    }
    for (std::size_t i = 0; i < o->plans.size(); ++i) {
      if (!same_record(o->plans[i], p.plans[i])) return false;
    }
    return true;
  }
  if (const auto* f = std::get_if<planning::Infeasible>(&a)) {
    const auto& g = std::get<planning::Infeasible>(b);
    if (f->problem_id != g.problem_id || f->request_id != g.request_id || f->assurance != g.assurance ||
        f->rejected_plans.size() != g.rejected_plans.size()) {
      return false;
    }
    for (std::size_t i = 0; i < f->rejected_plans.size(); ++i) {
      if (!same_record(f->rejected_plans[i], g.rejected_plans[i])) return false;
    }
    return true;
  }
  if (const auto* d = std::get_if<std::vector<Diagnostic>>(&a)) return *d == std::get<std::vector<Diagnostic>>(b);
  if (const auto* s = std::get_if<StopReport>(&a)) return *s == std::get<StopReport>(b);
  return true;  // EmptyCatalogue, NoScenarios
}

std::string name_of(const planning::FiniteMinimaxOutcome& o) {
  if (const auto* d = std::get_if<std::vector<Diagnostic>>(&o)) {
    return d->size() == 1 ? describe(d->front()) : std::to_string(d->size()) + " Diagnostics";
  }
  if (const auto* s = std::get_if<StopReport>(&o)) return describe(*s);
  return "alternative " + std::to_string(o.index());
}

// ---- the rules ----------------------------------------------------------------------------------

std::vector<Diagnostic> one(DiagnosticKind kind, const char* field, const char* message) {
  return {Diagnostic{kind, field, message}};
}

// The search's own checks and the plan count; an empty optional outcome means the plans run.
std::optional<planning::FiniteMinimaxOutcome> expect_before_plans(const planning::FiniteMinimaxProblem& problem,
                                                                  const planning::SearchLimits& limits, std::size_t& count) {
  const auto dims = problem.system.dimensions();
  const std::size_t T = problem.system.horizon();
  const std::size_t K = problem.actions.size();
  constexpr auto invalid = DiagnosticKind::invalid_input;
  if (problem.problem_id.empty() || problem.request_id.empty()) {
    return one(invalid, "finite_minimax.identity", "Nonempty problem and request identities are required.");
  }
  if (!qor::is_finite(limits.near_optimal_tolerance) || limits.near_optimal_tolerance < 0.0) {
    return one(invalid, "finite_minimax.tolerance", "Near-optimal tolerance must be finite and nonnegative.");
  }
  if (problem.action_dimension != dims.control_dim || problem.disturbances.size() != T ||
      problem.safe.size() != T + 1 || problem.objective.dimension() != dims.state_dim) {
    return one(invalid, "finite_minimax.dimension", "Action, stage, or objective dimensions differ from the model.");
  }
  for (const auto& row : problem.actions) {
    if (row.size() != dims.control_dim) return one(invalid, "finite_minimax.action", "Action row has the wrong dimension.");
    for (const double v : row) {
      if (!qor::is_finite(v)) return one(invalid, "finite_minimax.action", "Action rows must be finite.");
    }
  }
  if (T > 0 && K == 0) return planning::EmptyCatalogue{};
  // K^T in wide arithmetic, left as soon as it passes the limit: K < 2^64, so no step overflows.
  unsigned __int128 product = 1;
  for (std::size_t k = 0; k < T && product <= limits.max_plans; ++k) product *= K;
  if (product > limits.max_plans) {
    return one(DiagnosticKind::unsupported, "finite_minimax.capacity", "Action product exceeds the caller plan limit.");
  }
  count = static_cast<std::size_t>(product);
  return std::nullopt;
}

std::vector<std::size_t> digits(std::size_t number, std::size_t K, std::size_t T) {
  std::vector<std::size_t> d(T, 0);
  for (std::size_t i = T; i-- > 0;) {
    d[i] = number % K;
    number /= K;
  }
  return d;
}

// A propagation that ends before it steps a scenario (its request refused, a stop requested
// before the call, no initial or first-stage points) is held to the memory oracle.
void check_first_propagation_memory(const planning::FixedPlanOutcome& outcome, std::size_t bytes, std::size_t largest) {
  bool early = std::holds_alternative<StopReport>(outcome) &&
               std::get<StopReport>(outcome).reason != qor::StopReason::numerical_failure;
  if (const auto* d = std::get_if<std::vector<Diagnostic>>(&outcome)) {
    early = d->front().field.starts_with("fixed_plan.") && d->front().field != "fixed_plan.storage";
  }
  if (const auto* none = std::get_if<planning::NoScenarioPoints>(&outcome)) early = none->stage <= 1;
  if (early) check_memory("a propagation ending early", bytes, largest);
}

// The search written out from its rules on the public analyses, one full propagation per plan.
planning::FiniteMinimaxOutcome reference_search(const planning::FiniteMinimaxProblem& problem,
                                                const planning::SearchLimits& limits, const planning::RunControl& control,
                                                std::size_t count) {
  const std::size_t T = problem.system.horizon();
  const std::size_t K = problem.actions.size();
  std::vector<planning::PlanRecord> plans;
  double best = std::numeric_limits<double>::infinity();
  for (std::size_t N = 0; N < count; ++N) {
    const auto indices = digits(N, K, T);
    planning::FixedPlanProblem fixed{problem.system, problem.initial, {}, problem.disturbances, problem.safe,
                                     problem.request_id + "/plan/" + std::to_string(N)};
    for (const std::size_t i : indices) fixed.controls.push_back(problem.actions[i]);
    std::size_t bytes = 0;
    std::size_t largest = 0;
    auto outcome = measured(bytes, largest,
                            [&] { return planning::propagate_fixed_plan(fixed, limits.max_points_per_stage, control); });
    if (N == 0) check_first_propagation_memory(outcome, bytes, largest);
    if (auto* d = std::get_if<std::vector<Diagnostic>>(&outcome)) return *d;
    if (auto* s = std::get_if<StopReport>(&outcome)) return *s;
    if (N == 0) {
      bool empty = problem.initial.is_known_empty();
      for (const auto& w : problem.disturbances) empty = empty || w.is_known_empty();
      if (empty) return planning::NoScenarios{};
    }
    if (std::holds_alternative<planning::NoScenarioPoints>(outcome)) return planning::NoScenarios{};
    if (auto* v = std::get_if<planning::SafetyViolation>(&outcome)) {
      plans.push_back(planning::RejectedPlan{indices, v->stage, v->violating_successor});
      continue;
    }
    const auto& reachable = std::get<planning::PropagatedPlan>(outcome).reachable;
    QOR_FUZZ_CHECK(reachable.size() == T + 1, "a propagated plan has T + 1 reachable sets");
    auto worst = planning::evaluate_worst_case(reachable.back(), problem.objective, limits.max_points_per_stage, control);
    if (auto* d = std::get_if<std::vector<Diagnostic>>(&worst)) return *d;
    if (auto* s = std::get_if<StopReport>(&worst)) return *s;
    if (std::holds_alternative<planning::EmptyVertexSet>(worst)) return planning::NoScenarios{};
    const auto& w = std::get<planning::WorstCaseValue>(worst);
    best = std::min(best, w.value);
    plans.push_back(planning::EvaluatedPlan{indices, w.value, w.maximizer, w.evaluated_vertices, reachable.back()});
  }
  if (best == std::numeric_limits<double>::infinity()) {
    planning::Infeasible out{problem.problem_id, problem.request_id, {}, planning::Assurance::numerical};
    for (auto& p : plans) out.rejected_plans.push_back(std::get<planning::RejectedPlan>(p));
    return out;
  }
  planning::NumericalOptimal out{problem.problem_id, problem.request_id, best, plans, {}, planning::Assurance::numerical};
  for (std::size_t i = 0; i < plans.size(); ++i) {
    const auto* e = std::get_if<planning::EvaluatedPlan>(&plans[i]);
    if (e != nullptr && e->value - best <= limits.near_optimal_tolerance) out.minimizing_plan_indices.push_back(i);
  }
  return out;
}

// ---- one plan, computed independently of the analyses ---------------------------------------

// The points of a scenario set: a singleton's point, a V set's rows, nothing for the empty set.
std::vector<std::vector<double>> points_of(const sets::Set& set) {
  std::vector<std::vector<double>> points;
  const auto& rep = set.stored_representation();
  const std::size_t d = set.stored_description().ambient_dimension;
  if (const auto* s = std::get_if<sets::SingletonRepresentation>(&rep)) {
    points.emplace_back(s->point.values().begin(), s->point.values().end());
  } else if (const auto* v = std::get_if<sets::VRepresentation>(&rep)) {
    for (std::size_t i = 0; i < v->V.rows(); ++i) {
      std::vector<double> p(d);
      for (std::size_t j = 0; j < d; ++j) p[j] = v->V.at(i, j);
      points.push_back(std::move(p));
    }
  }
  return points;
}

enum class Inside { inside, outside, nonfinite };

// The tolerant containment test written out from its rules.
Inside contains(const sets::Set& safe, const std::vector<double>& x, double a, double r) {
  const auto& rep = safe.stored_representation();
  if (std::holds_alternative<sets::UniversalRepresentation>(rep)) return Inside::inside;
  if (std::holds_alternative<sets::EmptyRepresentation>(rep)) return Inside::outside;
  if (const auto* s = std::get_if<sets::SingletonRepresentation>(&rep)) {
    for (std::size_t i = 0; i < x.size(); ++i) {
      const double si = s->point.at(i);
      const double scale = std::max({1.0, std::fabs(x[i]), std::fabs(si)});
      const double tol = r * scale + a;
      if (!qor::is_finite(tol)) return Inside::nonfinite;
      if (std::fabs(x[i] - si) > tol) return Inside::outside;
    }
    return Inside::inside;
  }
  const auto& h = std::get<sets::HRepresentation>(rep);
  const auto rows = [&](const Matrix& m, const Vector& b, bool equality) {
    for (std::size_t i = 0; i < m.rows(); ++i) {
      double sum = 0.0;
      for (std::size_t j = 0; j < x.size(); ++j) sum = sum + m.at(i, j) * x[j];
      if (!qor::is_finite(sum)) return Inside::nonfinite;
      const double scale = std::max({1.0, std::fabs(sum), std::fabs(b.at(i))});
      const double tol = r * scale + a;
      if (!qor::is_finite(tol)) return Inside::nonfinite;
      const double d = equality ? std::fabs(sum - b.at(i)) : sum - b.at(i);
      if (d > tol) return Inside::outside;
    }
    return Inside::inside;
  };
  const Inside first = rows(h.A, h.b, false);
  return first != Inside::inside ? first : rows(h.A_eq, h.b_eq, true);
}

// x' = A x + B u + E w + c, row by row from +0.0 in the written order; empty when nonfinite.
std::optional<std::vector<double>> step(const model::Dynamics& d, const std::vector<double>& x,
                                        const std::vector<double>& u, const std::vector<double>& w) {
  std::vector<double> y(d.offset.size());
  for (std::size_t i = 0; i < y.size(); ++i) {
    double s = 0.0;
    for (const auto& [m, v] : {std::pair<const Matrix&, const std::vector<double>&>{d.A, x}, {d.B, u}, {d.E, w}}) {
      for (std::size_t j = 0; j < v.size(); ++j) {
        const double f = m.at(i, j) * v[j];
        s = s + f;
        if (!qor::is_finite(f) || !qor::is_finite(s)) return std::nullopt;
      }
    }
    s = s + d.offset.at(i);
    if (!qor::is_finite(s)) return std::nullopt;
    y[i] = s;
  }
  return y;
}

struct Evaluated {
  double value;
  std::vector<double> maximizer;
  std::vector<std::vector<double>> terminal;  // the vertices of the terminal set, in order
};
struct Rejected {
  std::size_t stage;
  std::vector<double> point;
};
struct Other {};  // a stop, a numerical failure or no scenarios: no record

// Plan N pushed through every scenario with the arithmetic above, for a problem whose search
// produced plan records (so the request was valid and no run control stop applies).
std::variant<Evaluated, Rejected, Other> independent_plan(const planning::FiniteMinimaxProblem& problem,
                                                          const planning::RunControl& control,
                                                          const std::vector<std::size_t>& indices) {
  const double a = control.absolute_tolerance;
  const double r = control.relative_tolerance;
  std::vector<std::vector<double>> current = points_of(problem.initial);
  if (current.empty()) return Other{};
  for (const auto& x : current) {
    const Inside c = contains(problem.safe[0], x, a, r);
    if (c == Inside::outside) return Rejected{0, x};
    if (c == Inside::nonfinite) return Other{};
  }
  for (std::size_t k = 0; k < indices.size(); ++k) {
    const auto w_points = points_of(problem.disturbances[k]);
    if (w_points.empty()) return Other{};
    const model::Dynamics& d = problem.system.stored_stage(k);
    std::vector<std::vector<double>> next;
    for (const auto& x : current) {
      for (const auto& w : w_points) {
        auto y = step(d, x, problem.actions[indices[k]], w);
        if (!y) return Other{};
        const Inside c = contains(problem.safe[k + 1], *y, a, r);
        if (c == Inside::outside) return Rejected{k + 1, *y};
        if (c == Inside::nonfinite) return Other{};
        next.push_back(std::move(*y));
      }
    }
    current = std::move(next);
  }
  Evaluated e{-std::numeric_limits<double>::infinity(), {}, current};
  for (const auto& v : current) {
    const auto value = problem.objective.evaluate(v);
    if (value.index() != 0) return Other{};
    if (std::get<double>(value) > e.value) {
      e.value = std::get<double>(value);
      e.maximizer = v;
    }
  }
  return e;
}

std::string length_prefixed(const std::string& s) { return std::to_string(s.size()) + ":" + s; }

// Every record of a search that produced records, against its independent computation.
void check_records_independently(const planning::FiniteMinimaxOutcome& outcome,
                                 const planning::FiniteMinimaxProblem& problem, const planning::RunControl& control) {
  const std::size_t T = problem.system.horizon();
  const auto check = [&](std::size_t N, const std::vector<std::size_t>& indices, const planning::PlanRecord& record) {
    const auto expected = independent_plan(problem, control, indices);
    const std::string plan = "plan " + std::to_string(N) + ": ";
    QOR_FUZZ_CHECK(!std::holds_alternative<Other>(expected), plan + "a record where no scenario completes");
    if (const auto* rejected = std::get_if<Rejected>(&expected)) {
      const auto* got = std::get_if<planning::RejectedPlan>(&record);
      QOR_FUZZ_CHECK(got != nullptr, plan + "evaluated, but a scenario leaves its safe set");
      QOR_FUZZ_CHECK(got->stage == rejected->stage && same_bits(got->violating_successor, rejected->point),
                     plan + "not the first violation in scenario order");
      return;
    }
    const auto& e = std::get<Evaluated>(expected);
    const auto* got = std::get_if<planning::EvaluatedPlan>(&record);
    QOR_FUZZ_CHECK(got != nullptr, plan + "rejected, but every scenario stays safe");
    QOR_FUZZ_CHECK(same_bits(got->value, e.value) && same_bits(got->maximizer, e.maximizer), plan + "worst value");
    QOR_FUZZ_CHECK(got->evaluated_vertices == e.terminal.size(), plan + "evaluated vertices");
    const sets::Set& terminal = got->terminal_set;
    if (T == 0) {
      QOR_FUZZ_CHECK(&terminal.stored_description() == &problem.initial.stored_description(),
                     plan + "without stages the terminal set is the initial set itself");
      return;
    }
    const auto& initial = problem.initial.stored_description();
    const auto& description = terminal.stored_description();
    const std::string id = "fixed-plan/" + length_prefixed(initial.id) +
                           length_prefixed(problem.request_id + "/plan/" + std::to_string(N)) + std::to_string(T);
    QOR_FUZZ_CHECK(description.id == id, plan + "terminal identity " + description.id + ", expected " + id);
    QOR_FUZZ_CHECK(description.labels == initial.labels && description.representation_tag == "qor.polyhedron.v" &&
                       description.boundedness == sets::Boundedness::bounded && !description.affine_dimension,
                   plan + "terminal description");
    const auto& v = std::get<sets::VRepresentation>(terminal.stored_representation());
    QOR_FUZZ_CHECK(v.R.rows() == 0 && v.V.rows() == e.terminal.size(), plan + "terminal vertex count");
    for (std::size_t i = 0; i < e.terminal.size(); ++i) {
      for (std::size_t j = 0; j < e.terminal[i].size(); ++j) {
        QOR_FUZZ_CHECK(same_bits(v.V.at(i, j), e.terminal[i][j]), plan + "terminal vertex in scenario order");
      }
    }
  };
  if (const auto* o = std::get_if<planning::NumericalOptimal>(&outcome)) {
    for (std::size_t N = 0; N < o->plans.size(); ++N) {
      const auto& record = o->plans[N];
      check(N, record.index() == 0 ? std::get<0>(record).action_indices : std::get<1>(record).action_indices, record);
    }
  } else if (const auto* f = std::get_if<planning::Infeasible>(&outcome)) {
    for (std::size_t N = 0; N < f->rejected_plans.size(); ++N) {
      check(N, f->rejected_plans[N].action_indices, planning::PlanRecord{f->rejected_plans[N]});
    }
  }
}

// evaluate_worst_case on any set of the problem (not only the terminal sets the search builds):
// its checks in order, the polls, and the first vertex of the largest value.
planning::WorstCaseOutcome expected_worst_case(const sets::Set& set, const opt::Objective& objective,
                                               std::size_t max_vertices, const planning::RunControl& control) {
  constexpr auto unsupported = DiagnosticKind::unsupported;
  if (objective.dimension() != set.stored_description().ambient_dimension) {
    return one(DiagnosticKind::invalid_input, "worst_case.dimension", "Set and objective dimensions differ.");
  }
  const auto& rep = set.stored_representation();
  if (std::holds_alternative<sets::EmptyRepresentation>(rep)) return planning::EmptyVertexSet{};
  if (const auto* v = std::get_if<sets::VRepresentation>(&rep)) {
    if (v->R.rows() != 0) return one(unsupported, "worst_case.bounded", "V rays make the set unbounded.");
    if (v->V.rows() == 0) return planning::EmptyVertexSet{};
  } else if (!std::holds_alternative<sets::SingletonRepresentation>(rep)) {
    return one(unsupported, "worst_case.representation",
               "A complete bounded native V description or singleton is required.");
  }
  const auto vertices = points_of(set);
  if (vertices.size() > max_vertices) {
    return one(unsupported, "worst_case.capacity", "Vertex count exceeds the caller limit.");
  }
  if (control.stop_token.stop_requested()) {
    return StopReport{qor::StopReason::cancelled, "Worst-case vertex evaluation cancelled."};
  }
  // Decoded deadlines always lie in the past.
  if (control.deadline) return StopReport{qor::StopReason::deadline_expired, "Worst-case vertex evaluation deadline expired."};
  planning::WorstCaseValue best{-std::numeric_limits<double>::infinity(), {}, vertices.size(), planning::Assurance::numerical};
  for (const auto& v : vertices) {
    const auto value = objective.evaluate(v);
    if (const auto* d = std::get_if<Diagnostic>(&value)) return std::vector<Diagnostic>{*d};
    if (const auto* stop = std::get_if<StopReport>(&value)) return *stop;
    if (std::get<double>(value) > best.value) {
      best.value = std::get<double>(value);
      best.maximizer = v;
    }
  }
  return best;
}

bool same_worst_case(const planning::WorstCaseOutcome& a, const planning::WorstCaseOutcome& b) {
  if (a.index() != b.index()) return false;
  if (const auto* v = std::get_if<planning::WorstCaseValue>(&a)) {
    const auto& w = std::get<planning::WorstCaseValue>(b);
    return same_bits(v->value, w.value) && same_bits(v->maximizer, w.maximizer) &&
           v->evaluated_vertices == w.evaluated_vertices && v->assurance == w.assurance;
  }
  if (const auto* d = std::get_if<std::vector<Diagnostic>>(&a)) return *d == std::get<std::vector<Diagnostic>>(b);
  if (const auto* s = std::get_if<StopReport>(&a)) return *s == std::get<StopReport>(b);
  return true;
}

void check_worst_case_directly(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits,
                               const planning::RunControl& control) {
  std::vector<const sets::Set*> all{&problem.initial};
  // Once per distinct set: stages of a long problem share a few handles.
  const auto add = [&all](const sets::Set& set) {
    for (const sets::Set* seen : all) {
      if (&seen->stored_description() == &set.stored_description()) return;
    }
    all.push_back(&set);
  };
  for (const auto& w : problem.disturbances) add(w);
  for (const auto& s : problem.safe) add(s);
  for (const sets::Set* set : all) {
    std::size_t bytes = 0;
    std::size_t largest = 0;
    const auto got = measured(bytes, largest, [&] {
      return planning::evaluate_worst_case(*set, problem.objective, limits.max_points_per_stage, control);
    });
    check_memory("evaluate_worst_case", bytes, largest);
    const auto due = expected_worst_case(*set, problem.objective, limits.max_points_per_stage, control);
    QOR_FUZZ_CHECK(same_worst_case(got, due), "evaluate_worst_case on " + set->stored_description().id +
                                                  ": alternative " + std::to_string(got.index()) + ", expected " +
                                                  std::to_string(due.index()));
  }
}

// The documented invariants, checked on the outcome itself.
void check_invariants(const planning::FiniteMinimaxOutcome& outcome, const planning::FiniteMinimaxProblem& problem,
                      const planning::SearchLimits& limits, std::size_t count) {
  const std::size_t T = problem.system.horizon();
  const std::size_t K = problem.actions.size();
  const std::size_t n = problem.system.dimensions().state_dim;
  if (const auto* d = std::get_if<std::vector<Diagnostic>>(&outcome)) {
    QOR_FUZZ_CHECK(d->size() == 1, "exactly one Diagnostic");
    return;
  }
  if (const auto* o = std::get_if<planning::NumericalOptimal>(&outcome)) {
    QOR_FUZZ_CHECK(o->problem_id == problem.problem_id && o->request_id == problem.request_id, "identities copied");
    QOR_FUZZ_CHECK(o->assurance == planning::Assurance::numerical, "assurance");
    QOR_FUZZ_CHECK(o->plans.size() == count, "one record per plan");
    double least = std::numeric_limits<double>::infinity();
    std::size_t evaluated = 0;
    for (std::size_t N = 0; N < count; ++N) {
      const auto& record = o->plans[N];
      const auto& indices = record.index() == 0 ? std::get<0>(record).action_indices : std::get<1>(record).action_indices;
      QOR_FUZZ_CHECK(indices == digits(N, K, T), "plan " + std::to_string(N) + " has its base-K digits as indices");
      if (const auto* e = std::get_if<planning::EvaluatedPlan>(&record)) {
        ++evaluated;
        QOR_FUZZ_CHECK(qor::is_finite(e->value), "finite worst value");
        QOR_FUZZ_CHECK(e->maximizer.size() == n, "maximizer length");
        least = std::min(least, e->value);
      } else {
        QOR_FUZZ_CHECK(std::get<planning::RejectedPlan>(record).stage <= T, "violation stage on the grid");
      }
    }
    QOR_FUZZ_CHECK(evaluated > 0, "an optimum has an evaluated plan");
    QOR_FUZZ_CHECK(same_bits(o->value, least), "value is the least evaluated worst value");
    std::vector<std::size_t> within;
    for (std::size_t N = 0; N < count; ++N) {
      const auto* e = std::get_if<planning::EvaluatedPlan>(&o->plans[N]);
      if (e != nullptr && e->value - o->value <= limits.near_optimal_tolerance) within.push_back(N);
    }
    QOR_FUZZ_CHECK(o->minimizing_plan_indices == within,
                   "minimising indices are exactly the evaluated plans within the tolerance");
    return;
  }
  if (const auto* f = std::get_if<planning::Infeasible>(&outcome)) {
    QOR_FUZZ_CHECK(f->problem_id == problem.problem_id && f->request_id == problem.request_id, "identities copied");
    QOR_FUZZ_CHECK(f->rejected_plans.size() == count, "Infeasible has one rejected plan per plan");
    for (std::size_t N = 0; N < count; ++N) {
      const auto& r = f->rejected_plans[N];
      QOR_FUZZ_CHECK(r.action_indices == digits(N, K, T), "rejected plan indices");
      QOR_FUZZ_CHECK(r.violating_successor.size() == n && r.stage <= T, "rejected plan violation");
    }
  }
}

struct Case {
  planning::FiniteMinimaxProblem problem;
  planning::SearchLimits limits;
  std::stop_source stop;
  planning::RunControl control;
};

// The points a scenario set offers, as the propagation counts them (sets it refuses count one).
double scenario_points(const sets::Set& set) {
  const auto& rep = set.stored_representation();
  if (std::holds_alternative<sets::EmptyRepresentation>(rep)) return 0.0;
  if (const auto* v = std::get_if<sets::VRepresentation>(&rep)) return static_cast<double>(v->V.rows());
  return 1.0;
}

// About how many steps and evaluations a search of this problem takes (0 when its limits refuse
// it before the first plan): plans times the scenario steps of one plan, or one plan's steps when
// a set without points ends the search there.
double search_work(const planning::FiniteMinimaxProblem& problem, const planning::SearchLimits& limits) {
  const std::size_t T = problem.disturbances.size();
  const double plans = std::pow(static_cast<double>(problem.actions.size()), static_cast<double>(T));
  if (plans > static_cast<double>(limits.max_plans)) return 0.0;
  double scenarios = scenario_points(problem.initial);
  double steps = scenarios;
  for (const sets::Set& w : problem.disturbances) {
    scenarios *= scenario_points(w);
    if (scenarios > static_cast<double>(limits.max_points_per_stage)) return 0.0;
    steps += scenarios;
  }
  return scenarios == 0.0 ? steps : plans * steps;
}

// Long problems whose search would take more steps than this are stopped before the call.
constexpr double long_problem_work = 20000.0;

// The sets of the stages, drawn from a pool of one to three handles, so that stages share them.
std::optional<std::vector<sets::Set>> stage_sets(Input& in, std::size_t count, std::size_t dim, Role role,
                                                 const char* prefix) {
  std::vector<sets::Set> pool;
  for (std::size_t i = 1 + in.below_or_equal(2); i > 0; --i) {
    auto set = make_set(in, dim, role, prefix + std::to_string(i));
    if (!set) return std::nullopt;
    pool.push_back(*set);
  }
  std::vector<sets::Set> stages;
  for (std::size_t k = 0; k < count; ++k) stages.push_back(pool[in.byte() % pool.size()]);
  return stages;
}

std::size_t one_of(Input& in, std::initializer_list<std::size_t> choices, std::size_t other_bound) {
  const std::uint8_t selector = in.byte();
  if (selector < 64 * choices.size()) return choices.begin()[selector / 64];
  return in.size(other_bound);
}

std::optional<Case> decode(Input& in, bool long_problem) {
  vertex_bound = long_problem ? 128 : 3;
  const std::size_t n = in.below_or_equal(3);
  std::size_t m = in.below_or_equal(2);
  std::size_t p = in.below_or_equal(2);
  const std::size_t T = in.below_or_equal(long_problem ? 64 : 3);
  // Without states, control and external dimensions may be as wide as size_t allows.
  if (n == 0 && in.byte() >= 248) {
    const bool wide_control = in.flag();
    (wide_control ? m : p) = in.size(2);
  }

  auto system = make_system(in, n, m, p, T);
  if (!system) return std::nullopt;
  auto initial = make_set(in, n, Role::scenario, "x0");
  if (!initial) return std::nullopt;
  std::vector<sets::Set> disturbances;
  std::vector<sets::Set> safe;
  if (long_problem) {
    auto w = stage_sets(in, near(in, T), p, Role::scenario, "w");
    if (!w) return std::nullopt;
    auto s = stage_sets(in, near(in, T + 1), n, Role::safe, "s");
    if (!s) return std::nullopt;
    disturbances = std::move(*w);
    safe = std::move(*s);
  } else {
    for (std::size_t k = near(in, T); k > 0; --k) {
      auto w = make_set(in, p, Role::scenario, "w" + std::to_string(k));
      if (!w) return std::nullopt;
      disturbances.push_back(*w);
    }
    for (std::size_t k = near(in, T + 1); k > 0; --k) {
      auto s = make_set(in, n, Role::safe, "s" + std::to_string(k));
      if (!s) return std::nullopt;
      safe.push_back(*s);
    }
  }
  auto objective = make_objective(in, n);
  if (!objective) return std::nullopt;

  Case c{planning::FiniteMinimaxProblem{in.byte() < 248 ? "problem" : in.text(),
                                        in.byte() < 248 ? "request" : in.text(),
                                        *system,
                                        *initial,
                                        near(in, m),
                                        {},
                                        disturbances,
                                        safe,
                                        *objective},
         planning::SearchLimits{1000, 64, 0.0},
         {},
         {}};
  for (std::size_t k = in.below_or_equal(long_problem ? 15 : 3); k > 0; --k) {
    std::vector<double> row(m > 8 ? in.below_or_equal(2) : near(in, m));
    for (double& v : row) v = in.byte() < 252 ? finite_coefficient(in) : in.number();
    c.problem.actions.push_back(std::move(row));
  }

  if (long_problem) {
    constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();
    c.limits.max_plans = one_of(in, {size_max, 1000, std::size_t{1} << 20}, 30);
    c.limits.max_points_per_stage = one_of(in, {size_max, 1000000, 64}, 30);
  } else {
    if (in.byte() >= 224) c.limits.max_plans = in.size(30);
    if (in.byte() >= 224) c.limits.max_points_per_stage = in.size(30);
  }
  const std::uint8_t selector = in.byte();
  constexpr double palette[] = {0.0, 0.5, 1e-9, 2.0};
  c.limits.near_optimal_tolerance = selector < 224 ? palette[selector % 4] : in.number();

  // Containment tolerances: the defaults, none at all (so that boundary points decide by a single
  // comparison), a loose pair, or anything.
  const std::uint8_t tolerances = in.byte();
  if (tolerances >= 224) {
    c.control.absolute_tolerance = in.number();
    c.control.relative_tolerance = in.number();
  } else if (tolerances >= 192) {
    c.control.absolute_tolerance = 0.5;
    c.control.relative_tolerance = 0.25;
  } else if (tolerances >= 128) {
    c.control.absolute_tolerance = 0.0;
    c.control.relative_tolerance = 0.0;
  }
  switch (in.byte()) {
    case 255: c.stop.request_stop(); [[fallthrough]];
    case 254: c.control.stop_token = c.stop.get_token(); break;
    case 253: c.control.deadline = std::chrono::steady_clock::now() - std::chrono::seconds(1); break;
    default: break;
  }
  if (long_problem && search_work(c.problem, c.limits) > long_problem_work) {
    c.stop.request_stop();
    c.control.stop_token = c.stop.get_token();
  }
  return c;
}

// Whether a search ended before its first plan stepped a scenario: a rejected request (the
// search's own checks and the first plan's validation), a stop requested before the call, or
// a first plan without initial or first-stage points.
bool ended_before_stepping(const planning::FiniteMinimaxOutcome& outcome, const planning::FiniteMinimaxProblem& problem) {
  if (const auto* d = std::get_if<std::vector<Diagnostic>>(&outcome)) {
    const std::string& field = d->front().field;
    return field.starts_with("finite_minimax.") || (field.starts_with("fixed_plan.") && field != "fixed_plan.storage");
  }
  if (const auto* s = std::get_if<StopReport>(&outcome)) return s->reason != qor::StopReason::numerical_failure;
  if (std::holds_alternative<planning::NoScenarios>(outcome)) {
    return points_of(problem.initial).empty() ||
           (!problem.disturbances.empty() && points_of(problem.disturbances.front()).empty());
  }
  return std::holds_alternative<planning::EmptyCatalogue>(outcome);
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int*, char***) {
  __sanitizer_install_malloc_and_free_hooks(count_allocation, ignore_release);
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const bool long_problem = size > 0 && data[0] >= 250;
  const std::size_t skip = long_problem ? 1 : 0;
  Input in(data + skip, size - skip);
  plain_layouts = false;
  std::size_t largest = 0;
  const auto decoded = measured(input_bytes, largest, [&] { return decode(in, long_problem); });
  if (!decoded) return 0;
  // Plain references: clang 14 cannot capture structured bindings in a lambda.
  const planning::FiniteMinimaxProblem& problem = decoded->problem;
  const planning::SearchLimits& limits = decoded->limits;
  const planning::RunControl& control = decoded->control;

  std::size_t bytes = 0;
  const auto outcome =
      measured(bytes, largest, [&] { return planning::solve_finite_minimax(problem, limits, control); });
  if (ended_before_stepping(outcome, problem)) check_memory("a search ending with " + name_of(outcome), bytes, largest);

  std::size_t count = 0;
  if (auto due = expect_before_plans(problem, limits, count)) {
    QOR_FUZZ_CHECK(same_outcome(outcome, *due), "expected " + name_of(*due) + ", got " + name_of(outcome));
  } else {
    const auto reference = reference_search(problem, limits, control, count);
    QOR_FUZZ_CHECK(same_outcome(outcome, reference),
                   "search and reference differ: " + name_of(outcome) + " vs " + name_of(reference));
    check_invariants(outcome, problem, limits, count);
    check_records_independently(outcome, problem, control);
  }

  check_worst_case_directly(problem, limits, control);

  const planning::FiniteMinimaxProblem copy = problem;
  const auto again = planning::solve_finite_minimax(copy, limits, control);
  QOR_FUZZ_CHECK(same_outcome(outcome, again), "a second run differs: " + name_of(again));

  // The same problem with every set matrix in the authored row-major layout.
  Input replay(data + skip, size - skip);
  plain_layouts = true;
  const auto plain = decode(replay, long_problem);
  QOR_FUZZ_CHECK(plain.has_value(), "the row-major replay decodes");
  const auto row_major = planning::solve_finite_minimax(plain->problem, plain->limits, plain->control);
  QOR_FUZZ_CHECK(same_outcome(outcome, row_major), "the layout of set matrices changed the outcome: " +
                                                       name_of(outcome) + " vs " + name_of(row_major));
  return 0;
}
