/*
 * Flattens a problem file into one string through overloads of describe that call each other, from
 * the file down to sets, matrices and vectors, where bits() writes each double. Sizes and variant
 * indices go in front of the contents, so values that are equal but shaped or typed differently
 * give different texts. Nothing is parsed back; the strings are for comparing and for reading a
 * mismatch.
 */
#pragma once
// A canonical text of everything a problem file states, every double as its bit pattern, so that
// two problems compare equal exactly when their descriptions agree bit for bit, and a mismatch
// shows where.

#include <bit>
#include <cstdint>
#include <cstdio>
#include <string>

#include "qor/io/problem_file.hpp"

namespace qor::io::testing {

// Sixteen hex digits with leading zeros, so 1.0 gives 3ff0000000000000 and -0.0 differs from 0.0.
// With the terminator that takes 17 of the buffer's 24 bytes.
inline std::string bits(double v) {
  char buffer[24];
  std::snprintf(buffer, sizeof buffer, "%016llx", static_cast<unsigned long long>(std::bit_cast<std::uint64_t>(v)));
  return buffer;
}

// The shape comes first, as a 2x3 and a 3x2 matrix can list the same six numbers, and an empty
// matrix has nothing else to tell it apart.
inline std::string describe(const numeric::Matrix& m) {
  std::string s = std::to_string(m.rows()) + "x" + std::to_string(m.cols()) + "[";
  for (std::size_t i = 0; i < m.rows(); ++i) {
    for (std::size_t j = 0; j < m.cols(); ++j) s += bits(m.at(i, j)) + " ";
  }
  return s + "]";
}

inline std::string describe(std::span<const double> v) {
  std::string s = std::to_string(v.size()) + "(";
  for (double x : v) s += bits(x) + " ";
  return s + ")";
}
inline std::string describe(const numeric::Vector& v) { return describe(v.values()); }

inline std::string describe(const sets::Set& set) {
  const auto& d = set.stored_description();
  std::string s = "set " + d.id + " n=" + std::to_string(d.ambient_dimension) + " " + d.representation_tag +
                  " bounded=" + std::to_string(static_cast<int>(d.boundedness)) + " labels=";
  for (const auto& l : d.labels) s += l + ",";
  s += " fact=" + std::to_string(d.affine_dimension.has_value());
  // Written only when the set carries the fact. 99999 stands for a fact that names no dimension,
  // which keeps it apart from a dimension of 0.
  if (d.affine_dimension) {
    s += ":" + std::to_string(d.affine_dimension->fact.dimension.value_or(99999)) + "/" +
         std::to_string(d.affine_dimension->origin) + "/" + std::to_string(d.affine_dimension->fact.evidence.index());
  }
  // The index tells the representations apart even where their numbers agree. A kind that has no
  // branch below adds its index and nothing more.
  const auto& r = set.stored_representation();
  s += " rep" + std::to_string(r.index()) + " ";
  if (const auto* h = std::get_if<sets::HRepresentation>(&r)) {
    s += describe(h->A) + describe(h->b) + describe(h->A_eq) + describe(h->b_eq);
  } else if (const auto* v = std::get_if<sets::VRepresentation>(&r)) {
    s += describe(v->V) + describe(v->R);
  } else if (const auto* p = std::get_if<sets::SingletonRepresentation>(&r)) {
    s += describe(p->point);
  }
  return s + "\n";
}

inline std::string describe(const ProblemFile& f) {
  const auto& p = f.problem;
  const auto dims = p.system.dimensions();
  std::string s = "ids " + p.problem_id + " " + p.request_id + "\n";
  s += "dims " + std::to_string(dims.state_dim) + " " + std::to_string(dims.control_dim) + " " +
       std::to_string(dims.external_dim) + " times " + describe(p.system.state_times()) + "\n";
  for (std::size_t k = 0; k < p.system.horizon(); ++k) {
    const auto& d = p.system.stored_stage(k);
    s += "stage " + describe(d.A) + describe(d.B) + describe(d.E) + describe(d.offset) + "\n";
  }
  s += describe(p.initial);
  for (const auto& w : p.disturbances) s += describe(w);
  for (const auto& x : p.safe) s += describe(x);
  s += "actions " + std::to_string(p.action_dimension);
  for (const auto& a : p.actions) s += describe(a);
  s += "\nobjective " + std::to_string(p.objective.terminal().index()) + " ";
  // The index written before this says which terminal it is. The last branch takes whatever is
  // neither affine nor quadratic and needs it to have a map and a target, so another kind without
  // them would not compile.
  std::visit(
      [&](const auto& t) {
        using T = std::decay_t<decltype(t)>;
        if constexpr (std::is_same_v<T, optimization::AffineTerminal>) {
          s += describe(t.coefficients) + bits(t.offset);
        } else if constexpr (std::is_same_v<T, optimization::QuadraticTerminal>) {
          s += describe(t.quadratic) + describe(t.linear) + bits(t.offset);
        } else {
          s += describe(t.map) + describe(t.target);
        }
      },
      p.objective.terminal());
  const auto policy = p.objective.policy();
  s += " policy " + bits(policy.absolute_tolerance) + " " + bits(policy.relative_tolerance) + "\n";
  s += "limits " + std::to_string(f.limits.max_plans) + " " + std::to_string(f.limits.max_points_per_stage) + " " +
       bits(f.limits.near_optimal_tolerance) + "\n";
  s += "search " + std::to_string(f.search.threads) + " " + std::to_string(static_cast<int>(f.search.records)) + " " +
       bits(f.search.absolute_tolerance) + " " + bits(f.search.relative_tolerance) + "\n";
  return s;
}

}  // namespace qor::io::testing
