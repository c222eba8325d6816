/*
 * Turns a planning problem and its solver settings into one JSON text, or returns a diagnostic
 * when the problem holds something the format cannot state. All checks run before the writer
 * exists, so a refusal never leaves partial output. After that, a single JsonWriter is passed by
 * reference through the helpers, each adding its part at the writer's current position, so the
 * call order fixes the key order and every begin needs its matching end. Stage coefficients are
 * compared bit by bit to decide between a shared and a per-stage layout.
 */
#include <cstring>
#include <string>
#include <variant>

#include "qor/io/json_writer.hpp"
#include "qor/io/problem_file.hpp"

namespace qor::io {
namespace {

using detail::JsonWriter;

// Compares bit patterns instead of using ==, so 0.0 and -0.0 count as different while two NaNs
// with the same bits count as equal. Merging stages on this test therefore loses no sign or
// payload. Shapes are compared first, which keeps the at() calls on b within range.
bool same_bits(const numeric::Matrix& a, const numeric::Matrix& b) {
  if (a.rows() != b.rows() || a.cols() != b.cols()) return false;
  for (std::size_t i = 0; i < a.rows(); ++i) {
    for (std::size_t j = 0; j < a.cols(); ++j) {
      const double x = a.at(i, j);
      const double y = b.at(i, j);
      if (std::memcmp(&x, &y, sizeof x) != 0) return false;
    }
  }
  return true;
}

// The size test comes first so that memcmp reads equal lengths, and two empty vectors match
// without handing memcmp a data pointer that may be null.
bool same_bits(const numeric::Vector& a, const numeric::Vector& b) {
  return a.size() == b.size() && (a.size() == 0 || std::memcmp(a.values().data(), b.values().data(),
                                                               a.size() * sizeof(double)) == 0);
}

bool same_stage(const model::Dynamics& a, const model::Dynamics& b) {
  return same_bits(a.A, b.A) && same_bits(a.B, b.B) && same_bits(a.E, b.E) && same_bits(a.offset, b.offset);
}

// Writes bare keys without opening an object, so the caller must already be inside one. That lets
// the same four keys sit directly in the system object or in one element of the dynamics array.
// The offset vector goes under "c".
void write_stage(JsonWriter& w, const model::Dynamics& d) {
  w.key("A");
  w.matrix(d.A);
  w.key("B");
  w.matrix(d.B);
  w.key("E");
  w.matrix(d.E);
  w.key("c");
  w.numbers(d.offset.values());
}

void write_system(JsonWriter& w, const model::System& system) {
  const auto dims = system.dimensions();
  const std::size_t T = system.horizon();
  w.begin_object();
  w.key("dimensions");
  w.begin_object();
  w.key("state");
  w.count(dims.state_dim);
  w.key("control");
  w.count(dims.control_dim);
  w.key("disturbance");
  w.count(dims.external_dim);
  w.end_object();
  w.key("stages");
  w.count(T);
  w.key("state_times");
  w.numbers(system.state_times());
  // Identical stages are written once: every stage reads back with the same coefficients.
  bool uniform = T > 0;
  // Comparing each stage with stage 0 is enough, since bitwise equality is transitive, and the
  // loop stops at the first mismatch. With T = 1 the body never runs and the single stage takes
  // the shared form; with T = 0 uniform starts false, so an empty dynamics array is written.
  for (std::size_t k = 1; uniform && k < T; ++k) uniform = same_stage(system.stored_stage(0), system.stored_stage(k));
  if (uniform) {
    write_stage(w, system.stored_stage(0));
  } else {
    w.key("dynamics");
    w.begin_array();
    for (std::size_t k = 0; k < T; ++k) {
      w.begin_object();
      write_stage(w, system.stored_stage(k));
      w.end_object();
    }
    w.end_array();
  }
  w.end_object();
}

// The "kind" string tells which terminal alternative was stored and so which keys follow it. The
// policy tolerances are written for every kind.
void write_objective(JsonWriter& w, const optimization::Objective& objective) {
  w.begin_object();
  const optimization::Terminal& t = objective.terminal();
  if (const auto* q = std::get_if<optimization::QuadraticTerminal>(&t)) {
    w.key("kind");
    w.string("quadratic");
    w.key("Q");
    w.matrix(q->quadratic);
    w.key("q");
    w.numbers(q->linear.values());
    w.key("offset");
    w.number(q->offset);
  } else if (const auto* r = std::get_if<optimization::ResidualNormTerminal>(&t)) {
    w.key("kind");
    w.string("residual_norm");
    w.key("C");
    w.matrix(r->map);
    w.key("target");
    w.numbers(r->target.values());
  } else {
    // Reached once the other two alternatives are ruled out. std::get throws
    // std::bad_variant_access if the variant holds anything else, so a newly added terminal type
    // needs its own branch above.
    const auto& a = std::get<optimization::AffineTerminal>(t);
    w.key("kind");
    w.string("affine");
    w.key("coefficients");
    w.numbers(a.coefficients.values());
    w.key("offset");
    w.number(a.offset);
  }
  const optimization::ObjectivePolicy policy = objective.policy();
  w.key("policy");
  w.begin_object();
  w.key("absolute_tolerance");
  w.number(policy.absolute_tolerance);
  w.key("relative_tolerance");
  w.number(policy.relative_tolerance);
  w.end_object();
  w.end_object();
}

// A set passes if its ambient dimension fits its use and its affine dimension, when present, did
// not originate from the caller. A set with no recorded affine dimension is accepted.
bool writable(const sets::Set& set, std::size_t dim) {
  const auto& d = set.stored_description();
  return d.ambient_dimension == dim && !(d.affine_dimension && d.affine_dimension->origin == sets::fact_origin_caller);
}

}  // namespace

std::variant<std::string, Diagnostic> write_problem(const ProblemFile& file) {
  const planning::FiniteMinimaxProblem& p = file.problem;
  const auto dims = p.system.dimensions();
  const std::size_t T = p.system.horizon();
  if (!p.system.channels().empty()) {
    return unsupported("io.channels", "Observation channels cannot be stated in a problem file.");
  }
  // There is one disturbance set per stage but one more safe set than stages: a horizon of 3 needs
  // 3 disturbance sets and 4 safe sets.
  if (p.action_dimension != dims.control_dim || p.disturbances.size() != T || p.safe.size() != T + 1) {
    return unsupported("io.dimension", "Action, stage or set counts differ from the system.");
  }
  // Initial and safe sets are measured against the state dimension, disturbance sets against the
  // external one. The result accumulates, so one failing set refuses the whole problem.
  bool sets_ok = writable(p.initial, dims.state_dim);
  for (const auto& w : p.disturbances) sets_ok = sets_ok && writable(w, dims.external_dim);
  for (const auto& s : p.safe) sets_ok = sets_ok && writable(s, dims.state_dim);
  if (!sets_ok) {
    return unsupported("io.set", "A set's dimension differs from its use, or it carries a caller-stated fact.");
  }

  JsonWriter w;
  w.begin_object();
  w.key("schema");
  w.string(problem_schema);
  w.key("problem_id");
  w.string(p.problem_id);
  w.key("request_id");
  w.string(p.request_id);
  w.key("system");
  write_system(w, p.system);
  w.key("initial");
  detail::write_set(w, p.initial);
  w.key("disturbance");
  w.begin_array();
  for (const auto& set : p.disturbances) detail::write_set(w, set);
  w.end_array();
  w.key("safe");
  w.begin_array();
  for (const auto& set : p.safe) detail::write_set(w, set);
  w.end_array();
  w.key("actions");
  w.matrix_rows(p.actions);
  w.key("objective");
  write_objective(w, p.objective);
  w.key("limits");
  w.begin_object();
  w.key("max_plans");
  w.count(file.limits.max_plans);
  w.key("max_points_per_stage");
  w.count(file.limits.max_points_per_stage);
  w.key("near_optimal_tolerance");
  w.number(file.limits.near_optimal_tolerance);
  w.end_object();
  w.key("search");
  w.begin_object();
  w.key("threads");
  w.count(file.search.threads);
  w.key("records");
  // Any record detail other than compact is written as "full", so a new enumerator would need its
  // own case here.
  w.string(file.search.records == RecordDetail::compact ? "compact" : "full");
  // Written only when it is not the default, so that files of the exhaustive search stay as they were.
  if (file.search.method == SearchMethod::pruned) {
    w.key("method");
    w.string("pruned");
  }
  w.key("absolute_tolerance");
  w.number(file.search.absolute_tolerance);
  w.key("relative_tolerance");
  w.number(file.search.relative_tolerance);
  w.end_object();
  w.end_object();
  return w.take();
}

}  // namespace qor::io
