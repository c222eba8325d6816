#pragma once
// The transition's arithmetic for callers that push many points through one stage: the
// accumulation into a caller's buffer, the step of a validated stage, and the stage resolved once
// for a whole propagation. Internal to the library (never installed): the public step is
// System::step.

#include <cstddef>
#include <optional>
#include <span>

#include "qor/model/step.hpp"

namespace qor::model::detail {

// The one arithmetic path of the transition: writes offset.size() entries into out (caller-owned,
// out.size() == offset.size()); returns the StopReport of the first nonfinite product or sum, or
// nothing. On failure the contents of out are unspecified. Allocates only on failure.
[[nodiscard]] std::optional<StopReport> accumulate_affine_into(const numeric::Vector& offset,
                                                               std::span<const AffineTerm> terms, const char* context,
                                                               std::span<double> out);

// The step's arithmetic, context "step", for a validated stage and vectors whose lengths match
// its dimensions (x: n, u: m, w: p, out: n); the caller checks the vectors.
[[nodiscard]] std::optional<StopReport> step_into(const Dynamics& d, std::span<const double> x,
                                                  std::span<const double> u, std::span<const double> w,
                                                  std::span<double> out);

// The transition of one stage under one control, resolved once for the many (x, w) pairs that a
// propagation pushes through it. Same arithmetic and same failures as step_into, whose
// preconditions it shares; holds references to d and u, which must outlive it.
class StageStep {
 public:
  StageStep(const Dynamics& d, std::span<const double> u) noexcept;
  [[nodiscard]] std::optional<StopReport> operator()(std::span<const double> x, std::span<const double> w,
                                                     std::span<double> out) const;

  // The successors of x_count states (n coordinates each, one after another at xs), each under
  // `count` disturbances (p coordinates each, one after another at ws), written state-major one
  // after another to out: each exactly what operator() writes for that pair. Stops at the first
  // pair whose step fails; `done` is its index (x_count * count when none failed) and `stop` its
  // StopReport.
  struct Batch {
    std::size_t done;
    std::optional<StopReport> stop;
  };
  [[nodiscard]] Batch each(const double* xs, std::size_t x_count, const double* ws, std::size_t count, std::size_t p,
                           double* out) const;

  // A dense matrix as raw strides; values is null for any other form.
  struct Strided {
    const double* values = nullptr;
    std::ptrdiff_t row_stride = 0;
    std::ptrdiff_t col_stride = 0;
  };

 private:
  // The checked pass names the first failing operation (or computes a form the unrolled path skips).
  [[nodiscard]] std::optional<StopReport> checked(std::span<const double> x, std::span<const double> w,
                                                  std::span<double> out) const;
  template <std::size_t Rows>
  [[nodiscard]] Batch unrolled_each(const double* xs, std::size_t x_count, const double* ws, std::size_t count,
                                    std::size_t p, double* out) const;

  const Dynamics* dynamics_;
  std::span<const double> u_;
  Strided a_, b_, e_;
  bool unrolled_;  // every term dense and at most four rows: the register-resident fast path
};

}  // namespace qor::model::detail
