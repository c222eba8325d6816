// Matrix::create from a DenseView (any layout code, any strides, any shape, any claimed size,
// nonfinite values in and between the addressed elements), from an AuthoredMatrix, and
// Vector::create. A reference model written from the rules decides which single Diagnostic is
// due, or that a matrix is due whose every element is the addressed caller value; the overlap
// rule is checked against a brute-force search of all index pairs whenever the shape is small.

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <limits>
#include <numeric>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "qor/numeric/finite.hpp"
#include "qor/numeric/matrix.hpp"
#include "qor/numeric/vector.hpp"

namespace {

using qor::Diagnostic;
using qor::DiagnosticKind;
using qor::fuzz::describe;
using qor::fuzz::Input;
using qor::fuzz::same_bits;
using qor::numeric::AuthoredMatrix;
using qor::numeric::DenseView;
using qor::numeric::Matrix;
using qor::numeric::Vector;
using u128 = unsigned __int128;

constexpr std::size_t size_max = std::numeric_limits<std::size_t>::max();

// Result of the reference model in one of three states: a diagnostic means rejection, no
// diagnostic with reads_data false means an empty shape is accepted, and reads_data true means
// finish_view_expectation still has to judge size and values.
struct Expected {
  std::optional<Diagnostic> diagnostic;  // empty: a matrix is due
  bool reads_data = false;               // the factory gets as far as reading the buffer
  std::size_t extent = 0;                // addressed extent of a nonempty accepted view
};

// The stride rejections share kind and field and differ only in the message, so the exact
// comparison later also tells which rule fired.
Diagnostic stride(const char* message) { return Diagnostic{DiagnosticKind::unsupported, "numeric.dense.stride", message}; }

// Two different index pairs with one address, found by listing every address.
std::optional<bool> brute_force_overlap(std::size_t rows, std::size_t cols, std::size_t rs, std::size_t cs) {
  // Bounding each factor first keeps the product from wrapping: 2^32 times 2^32 would become 0 and
  // look small. An empty result means the shape was not searched, not that it has no overlap.
  if (rows > 4096 || cols > 4096 || rows * cols > 4096) return std::nullopt;
  std::vector<u128> addresses;
  addresses.reserve(rows * cols);
  for (std::size_t i = 0; i < rows; ++i) {
    // Strides can come close to 2^63, so sums in size_t could wrap and report duplicates that do
    // not exist.
    for (std::size_t j = 0; j < cols; ++j) addresses.push_back(u128{i} * rs + u128{j} * cs);
  }
  std::sort(addresses.begin(), addresses.end());
  return std::adjacent_find(addresses.begin(), addresses.end()) != addresses.end();
}

// The rules for a view, up to (not including) the size and value checks, which need the buffer.
Expected expect_view_shape(const DenseView& v) {
  Expected e;
  // Only one Diagnostic is due, so the order of these tests is part of the rules: a view with a
  // bad layout and a negative stride must report the layout.
  if (v.layout < 0 || v.layout > 2) {
    e.diagnostic = Diagnostic{DiagnosticKind::unsupported, "numeric.dense.layout", "Unknown dense layout."};
    return e;
  }
  // Must precede the casts to size_t below, which would turn a negative stride into a huge
  // positive one.
  if (v.row_stride < 0 || v.col_stride < 0) {
    e.diagnostic = stride("Negative strides are unsupported.");
    return e;
  }
  // An empty shape is accepted with any nonnegative strides, zero included. Leaving here also
  // keeps rows - 1 and cols - 1 in the extent from wrapping.
  if (v.rows == 0 || v.cols == 0) return e;
  if (v.row_stride == 0 || v.col_stride == 0) {
    e.diagnostic = stride("Nonempty shapes require positive strides.");
    return e;
  }
  const auto rs = static_cast<std::size_t>(v.row_stride);
  const auto cs = static_cast<std::size_t>(v.col_stride);
  // Layout 0 needs unit column stride and rows that do not run into each other: 3 columns with row
  // stride 2 fail. Layout 1 mirrors this, and layout 2 leaves everything to the overlap test.
  const bool rule = v.layout == 0 ? (cs == 1 && rs >= v.cols) : v.layout == 1 ? (rs == 1 && cs >= v.rows) : true;
  if (!rule) {
    e.diagnostic = stride("Strides are inconsistent with the declared layout.");
    return e;
  }
  // The smallest nonzero solution of di * rs = dj * cs is (cs / g, rs / g).
  const std::size_t g = std::gcd(rs, cs);
  // Both steps must fit inside the shape. With strides 4 and 6, g is 2 and the steps are 3 rows
  // and 2 columns (12 = 12), so a 4 by 3 shape overlaps and a 3 by 3 shape does not.
  const bool overlap = cs / g < v.rows && rs / g < v.cols;
  // This compares the model with itself, before the factory is called, so a failure here points at
  // the closed formula above.
  if (const auto brute = brute_force_overlap(v.rows, v.cols, rs, cs)) {
    QOR_FUZZ_CHECK(*brute == overlap, "rows " + std::to_string(v.rows) + " cols " + std::to_string(v.cols) +
                                          " strides " + std::to_string(rs) + "," + std::to_string(cs));
  }
  if (overlap) {
    e.diagnostic = stride("Overlapping coefficient addresses are unsupported.");
    return e;
  }
  // Offset of the last element plus one: 3 rows, 2 columns and strides 4 and 1 give 8 + 1 + 1 =
  // 10. Strides stay below 2^63 and dimensions below 2^64, so the sum fits in 128 bits.
  const u128 extent = u128{rs} * (v.rows - 1) + u128{cs} * (v.cols - 1) + 1;
  if (extent > size_max) {
    e.diagnostic = Diagnostic{DiagnosticKind::invalid_input, "numeric.dense.extent", "Dense addressed extent overflows size_t."};
    return e;
  }
  e.extent = static_cast<std::size_t>(extent);
  e.reads_data = true;
  return e;
}

// Second half of the model, to be called once v.size has its final value. It leaves e unchanged
// when the view was already decided or turns out valid.
void finish_view_expectation(const DenseView& v, Expected& e) {
  if (!e.reads_data) return;
  // Also guards the loop below: the caller caps v.size at the real buffer, so a covered extent
  // means every index read is in bounds.
  if (v.size < e.extent) {
    e.diagnostic =
        Diagnostic{DiagnosticKind::invalid_input, "numeric.dense.storage", "Dense storage does not cover the addressed extent."};
    return;
  }
  const auto rs = static_cast<std::size_t>(v.row_stride);
  const auto cs = static_cast<std::size_t>(v.col_stride);
  for (std::size_t i = 0; i < v.rows; ++i) {
    for (std::size_t j = 0; j < v.cols; ++j) {
      // Only addressed elements count; a NaN in a gap between them does not reject the view.
      if (!qor::is_finite(v.data[i * rs + j * cs])) {
        e.diagnostic =
            Diagnostic{DiagnosticKind::invalid_input, "numeric.values", "Numeric coefficients must be finite doubles."};
        return;
      }
    }
  }
}

void check_same_diagnostic(const std::variant<Matrix, Diagnostic>& result, const Diagnostic& expected) {
  const auto* d = std::get_if<Diagnostic>(&result);
  QOR_FUZZ_CHECK(d != nullptr, "expected " + describe(expected) + ", got a matrix");
  QOR_FUZZ_CHECK(*d == expected, "expected " + describe(expected) + ", got " + describe(*d));
}

void fuzz_view(Input& in) {
  std::vector<double> buffer = in.numbers(in.byte() % 97);
  DenseView v{};
  v.layout = in.int32_code(3);
  v.rows = in.size(9);
  v.cols = in.size(9);
  v.row_stride = in.stride();
  v.col_stride = in.stride();
  const std::size_t claimed = in.size(100);
  // An empty buffer short-circuits the test and consumes no input byte; otherwise the byte 255
  // gives a null pointer despite a nonempty buffer.
  v.data = buffer.empty() || in.byte() == 255 ? nullptr : buffer.data();

  Expected e = expect_view_shape(v);
  // The buffer is bounded: only a factory that must reject before reading may be told more.
  const std::size_t real = v.data == nullptr ? 0 : buffer.size();
  // An empty shape keeps the raw claim too, even with a null pointer, since no element is
  // addressed.
  v.size = e.reads_data ? std::min(claimed, real) : claimed;
  finish_view_expectation(v, e);

  const auto result = Matrix::create(v);
  if (e.diagnostic) return check_same_diagnostic(result, *e.diagnostic);
  const auto* m = std::get_if<Matrix>(&result);
  QOR_FUZZ_CHECK(m != nullptr, "expected a matrix, got " + describe(std::get<Diagnostic>(result)));
  QOR_FUZZ_CHECK(m->rows() == v.rows && m->cols() == v.cols, "shape");
  const auto* dense = m->dense();
  QOR_FUZZ_CHECK(dense != nullptr, "dense form");
  QOR_FUZZ_CHECK(static_cast<std::int32_t>(dense->layout) == v.layout, "layout kept");
  // Empty matrices have one normal form whatever strides the caller gave, so the strides-kept
  // check below must be skipped for them.
  if (v.rows == 0 || v.cols == 0) {
    QOR_FUZZ_CHECK(dense->row_stride == 0 && dense->col_stride == 0 && dense->values.empty(), "empty storage");
    return;
  }
  QOR_FUZZ_CHECK(dense->row_stride == v.row_stride && dense->col_stride == v.col_stride, "strides kept");
  QOR_FUZZ_CHECK(dense->values.size() == e.extent, "stored extent " + std::to_string(dense->values.size()) +
                                                       ", expected " + std::to_string(e.extent));
  // Gaps included: the whole extent is copied unchanged.
  for (std::size_t k = 0; k < e.extent; ++k) QOR_FUZZ_CHECK(same_bits(dense->values[k], v.data[k]), "copy at " + std::to_string(k));
  const auto rs = static_cast<std::size_t>(v.row_stride);
  const auto cs = static_cast<std::size_t>(v.col_stride);
  for (std::size_t i = 0; i < v.rows; ++i) {
    for (std::size_t j = 0; j < v.cols; ++j) {
      QOR_FUZZ_CHECK(same_bits(m->at(i, j), v.data[i * rs + j * cs]),
                     "at(" + std::to_string(i) + ", " + std::to_string(j) + ")");
    }
  }
}

void fuzz_authored(Input& in) {
  AuthoredMatrix a;
  a.rows = in.size(5);
  a.cols = in.size(5);
  // The bound of 16 keeps the product, and so the allocation, small. Larger shapes get 0 to 16
  // values, which still match when the other dimension is zero.
  const bool fits = a.rows <= 16 && a.cols <= 16 && in.byte() < 200;
  a.values = in.numbers(fits ? a.rows * a.cols : in.byte() % 17);

  std::optional<Diagnostic> expected;
  // In size_t, 2^33 times 2^33 would wrap to 0 and wrongly match empty storage.
  const u128 count = u128{a.rows} * a.cols;
  if (count > size_max) {
    expected = Diagnostic{DiagnosticKind::invalid_input, "numeric.dense.shape", "Dense shape product overflows size_t."};
  } else if (count != a.values.size()) {
    expected = Diagnostic{DiagnosticKind::invalid_input, "numeric.dense.storage",
                          "Authored dense storage must equal rows times columns."};
  } else if (!std::all_of(a.values.begin(), a.values.end(), [](double x) { return qor::is_finite(x); })) {
    expected = Diagnostic{DiagnosticKind::invalid_input, "numeric.values", "Numeric coefficients must be finite doubles."};
  }

  const auto result = Matrix::create(a);
  if (expected) return check_same_diagnostic(result, *expected);
  const auto* m = std::get_if<Matrix>(&result);
  QOR_FUZZ_CHECK(m != nullptr, "expected a matrix, got " + describe(std::get<Diagnostic>(result)));
  QOR_FUZZ_CHECK(m->rows() == a.rows && m->cols() == a.cols, "shape");
  const auto* dense = m->dense();
  QOR_FUZZ_CHECK(dense != nullptr && dense->layout == qor::numeric::DenseLayout::row_major, "row-major form");
  QOR_FUZZ_CHECK(same_bits(dense->values, a.values), "stored values are the authored ones");
  // The test on cols matters for an accepted shape such as SIZE_MAX by 0, where the outer loop
  // would otherwise spin through every row doing nothing.
  for (std::size_t i = 0; i < a.rows && a.cols != 0; ++i) {
    for (std::size_t j = 0; j < a.cols; ++j) QOR_FUZZ_CHECK(same_bits(m->at(i, j), a.values[i * a.cols + j]), "at");
  }
}

void fuzz_vector(Input& in) {
  const std::vector<double> values = in.numbers(in.byte() % 33);
  const auto result = Vector::create(values);
  // An empty vector passes this test, so it is due to be accepted with size 0.
  if (!std::all_of(values.begin(), values.end(), [](double x) { return qor::is_finite(x); })) {
    const auto* d = std::get_if<Diagnostic>(&result);
    const Diagnostic expected{DiagnosticKind::invalid_input, "numeric.values", "Vector values must be finite doubles."};
    QOR_FUZZ_CHECK(d != nullptr && *d == expected, "nonfinite vector accepted or misreported");
    return;
  }
  const auto* v = std::get_if<Vector>(&result);
  QOR_FUZZ_CHECK(v != nullptr, "finite vector rejected");
  QOR_FUZZ_CHECK(v->size() == values.size(), "vector size");
  for (std::size_t i = 0; i < values.size(); ++i) QOR_FUZZ_CHECK(same_bits(v->at(i), values[i]), "vector element");
}

}  // namespace

// The first byte picks the target, with views getting two of the four values. An empty input reads
// as zeros: a 0 by 0 view with strides of -2, for which the negative stride Diagnostic is due.
extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  switch (in.byte() % 4) {
    case 0:
    case 1: fuzz_view(in); break;
    case 2: fuzz_authored(in); break;
    default: fuzz_vector(in); break;
  }
  return 0;
}
