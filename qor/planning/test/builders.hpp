#pragma once
// Small builders for planning tests: every description is made through its factory and a failed
// factory fails the test at once.

#include <gtest/gtest.h>

#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qor/model/system.hpp"
#include "qor/optimization/objective.hpp"
#include "qor/planning/records.hpp"
#include "qor/sets/set.hpp"

namespace qor::planning::testing {

using numeric::AuthoredMatrix;
using numeric::Matrix;
using numeric::Vector;
using sets::Set;
using sets::SetHeader;

template <class T, class Result>
T take(Result&& result) {
  if (!std::holds_alternative<T>(result)) {
    ADD_FAILURE() << "factory failed (alternative " << result.index() << ")";
    std::abort();
  }
  return std::get<T>(std::forward<Result>(result));
}

inline Matrix matrix(std::size_t rows, std::size_t cols, std::vector<double> values) {
  return take<Matrix>(Matrix::create(AuthoredMatrix{rows, cols, std::move(values)}));
}
inline Vector vector(std::vector<double> values) { return take<Vector>(Vector::create(values)); }

// V set whose vertices are the given points, each of dimension `dim`.
inline Set points(const std::string& id, std::size_t dim, const std::vector<std::vector<double>>& rows,
                  std::vector<std::string> labels = {}) {
  std::vector<double> flat;
  for (const auto& r : rows) flat.insert(flat.end(), r.begin(), r.end());
  return take<Set>(Set::v_polyhedron(SetHeader{id, dim, std::move(labels)},
                                     sets::VRepresentation{matrix(rows.size(), dim, flat), matrix(0, dim, {})}));
}
inline Set singleton(const std::string& id, std::vector<double> p) {
  const std::size_t dim = p.size();
  return take<Set>(Set::singleton(SetHeader{id, dim, {}}, vector(std::move(p))));
}
inline Set universal(const std::string& id, std::size_t dim) {
  return take<Set>(Set::universal(SetHeader{id, dim, {}}));
}
inline Set empty(const std::string& id, std::size_t dim) { return take<Set>(Set::empty(SetHeader{id, dim, {}})); }

// The box lo <= x <= hi as an H-polyhedron: rows e_i x <= hi_i, then -e_i x <= -lo_i.
inline Set box(const std::string& id, const std::vector<double>& lo, const std::vector<double>& hi,
               std::vector<std::string> labels = {}) {
  const std::size_t n = lo.size();
  std::vector<double> a(2 * n * n, 0.0);
  std::vector<double> b(2 * n);
  for (std::size_t i = 0; i < n; ++i) {
    a[i * n + i] = 1.0;
    b[i] = hi[i];
    a[(n + i) * n + i] = -1.0;
    b[n + i] = -lo[i];
  }
  return take<Set>(
      Set::h_polyhedron(SetHeader{id, n, std::move(labels)},
                        sets::HRepresentation{matrix(2 * n, n, a), vector(b), matrix(0, n, {}), vector({})}));
}

// x' = A x + B u + E w + c with constant coefficients over `horizon` stages (state times 0..T).
inline model::System system(std::size_t n, std::size_t m, std::size_t p, std::vector<double> A, std::vector<double> B,
                            std::vector<double> E, std::vector<double> c, std::size_t horizon) {
  std::vector<double> times;
  for (std::size_t k = 0; k <= horizon; ++k) times.push_back(static_cast<double>(k));
  model::SystemSpec system_spec{model::SystemDimensions{n, m, p}, model::TimeDomain::discrete,
                         model::AuthoredDynamics{AuthoredMatrix{n, n, std::move(A)}, AuthoredMatrix{n, m, std::move(B)},
                                                 AuthoredMatrix{n, p, std::move(E)}, std::move(c)},
                         {}};
  return take<model::System>(model::System::create(system_spec, times));
}

// The scalar integrator x' = x + u + w.
inline model::System integrator(std::size_t horizon) { return system(1, 1, 1, {1}, {1}, {1}, {0}, horizon); }

inline optimization::ObjectivePolicy policy() { return {optimization::Assurance::numerical, 1e-8, 1e-8}; }

inline optimization::Objective affine(std::vector<double> c, double offset) {
  return take<optimization::Objective>(
      optimization::Objective::create(optimization::AffineDefinition{std::move(c), offset}, policy()));
}

// (x - 1)^2 in the 0.5 x'Qx + q'x + c form.
inline optimization::Objective squared_distance_to_one() {
  return take<optimization::Objective>(optimization::Objective::create(
      optimization::QuadraticDefinition{AuthoredMatrix{1, 1, {2.0}}, {-2.0}, 1.0}, policy()));
}

}  // namespace qor::planning::testing
