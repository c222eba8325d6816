// The five set factories with arbitrary headers (empty identities, label lists of any length with
// duplicates and empty names), shapes that match or miss the ambient dimension, and affine-dimension
// facts with every evidence kind. A reference model of the checks, in their order, names the one
// Diagnostic that is due; a created set must describe exactly its header, kind, boundedness and
// fact, share the caller's matrix and vector payloads, and answer is_known_empty by its kind.

#include <cstddef>
#include <cstdint>
#include <limits>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "fuzz/fuzz_input.hpp"
#include "qor/numeric/matrix.hpp"
#include "qor/numeric/vector.hpp"
#include "qor/sets/set.hpp"

namespace {

using qor::Diagnostic;
using qor::DiagnosticKind;
using qor::fuzz::describe;
using qor::fuzz::Input;
using qor::numeric::AuthoredMatrix;
using qor::numeric::Matrix;
using qor::numeric::Vector;
namespace sets = qor::sets;

// One byte picks which of the five Set factories is driven, and the header is judged before
// anything else. Each case then decodes its payload, adds its own rules to the shared Due only
// while no diagnostic is set, so that the first failure in order is the one owed, and fills in the
// description a created set should have. check_created compares the factory's answer with that
// Due. Where there are matrix or vector payloads, a copy is taken before the argument is moved, so
// that storage identity can be tested afterwards.
constexpr const char* definition_text = "Exact elementary set definition over real coordinates.";

Diagnostic invalid(const char* field, const char* message) { return Diagnostic{DiagnosticKind::invalid_input, field, message}; }

// A dimension close to n: mostly n itself, sometimes one off or zero.
std::size_t near(Input& in, std::size_t n) {
  // Five of the eight remainders keep n. For n = 0 the cases 1 and 2 also give 0, so only
  // remainder 0 produces a mismatch there.
  switch (in.byte() % 8) {
    case 0: return n + 1;
    case 1: return n == 0 ? 0 : n - 1;
    case 2: return 0;
    default: return n;
  }
}

// The result has the columns asked for but maybe not the rows: asking for 3 by 9 gives 0 by 9 with
// no values. Callers must therefore take the row count from the matrix and not from their
// argument.
Matrix matrix(Input& in, std::size_t rows, std::size_t cols) {
  // Only a matrix without rows can have a column count too large to hold.
  if (cols > 8) rows = 0;
  AuthoredMatrix a{rows, cols, {}};
  a.values.reserve(rows * cols);
  for (std::size_t k = 0; k < rows * cols; ++k) a.values.push_back(in.finite_number());
  auto created = Matrix::create(a);
  QOR_FUZZ_CHECK(created.index() == 0, "finite authored matrix rejected");
  return std::get<Matrix>(std::move(created));
}

// Allocates the full size asked for, so callers have to keep it small; unlike matrix, it has no
// cap of its own.
Vector vector(Input& in, std::size_t size) {
  std::vector<double> values(size);
  for (double& v : values) v = in.finite_number();
  auto created = Vector::create(values);
  QOR_FUZZ_CHECK(created.index() == 0, "finite vector rejected");
  return std::get<Vector>(std::move(created));
}

// The contents are arbitrary and need not make sense together. No check in the model looks at
// them, so evidence can never be the reason for a refusal and must come back unchanged in the
// stored fact.
sets::FactEvidence evidence(Input& in) {
  switch (in.byte() % 5) {
    case 0: return std::monostate{};
    case 1: return sets::ComputedEvidence{in.bits(64), in.bits(64), in.bits(64), in.text()};
    case 2: return sets::DefinitionEvidence{in.text(), in.text()};
    case 3: return sets::ReferenceEvidence{in.text(), in.text()};
    default: {
      // The four lists get separate lengths of 0 to 3, so they usually do not match one another.
      sets::WitnessEvidence w{in.text(), in.text(), {}, {}, {}, {}};
      for (std::size_t k = in.byte() % 4; k > 0; --k) w.point_indices.push_back(in.bits(64));
      for (std::size_t k = in.byte() % 4; k > 0; --k) w.numerators.push_back(static_cast<std::int64_t>(in.bits(64)));
      for (std::size_t k = in.byte() % 4; k > 0; --k) w.denominators.push_back(in.bits(64));
      for (std::size_t k = in.byte() % 4; k > 0; --k) w.row_offsets.push_back(in.bits(64));
      return w;
    }
  }
}

// Three outcomes matter to the callers: no fact, a fact without a dimension, and a fact with one.
// The second is a claim in its own right, since for a V polyhedron it says that the set is empty.
std::optional<sets::AffineDimensionFact> fact(Input& in, std::size_t n) {
  if (!in.flag()) return std::nullopt;
  sets::AffineDimensionFact f;
  // For small n the limit is n + 1, one above what is allowed: with n = 2 a dimension of 2 is
  // accepted and 3 is refused.
  if (in.flag()) f.dimension = in.byte() < 240 ? in.below_or_equal(n < 8 ? n + 1 : 8) : in.size(4);
  f.evidence = evidence(in);
  return f;
}

// The identity is judged before the labels, and the label count before their contents. Having no
// labels is valid in any dimension, while two labels in dimension 3 fail on the count even if both
// are empty.
std::optional<Diagnostic> header_failure(const sets::SetHeader& h) {
  if (h.id.empty()) return invalid("sets.id", "Set identity must be nonempty.");
  if (h.labels.empty()) return std::nullopt;
  if (h.labels.size() != h.ambient_dimension) {
    return invalid("sets.labels", "Supply no labels or one label per ambient coordinate.");
  }
  std::set<std::string> seen;
  for (const auto& label : h.labels) {
    // insert reports false for a name already present, so the labels x, x fail at the second one.
    // An empty name is caught before it is inserted.
    if (label.empty() || !seen.insert(label).second) {
      return invalid("sets.labels", "Coordinate labels must be nonempty and unique.");
    }
  }
  return std::nullopt;
}

// A dimension equal to n is allowed. A missing fact or a fact without a dimension has nothing to
// compare and passes.
std::optional<Diagnostic> dimension_failure(const std::optional<sets::AffineDimensionFact>& f, std::size_t n) {
  if (f && f->dimension && *f->dimension > n) {
    return invalid("sets.affine_dimension", "Affine dimension cannot exceed ambient dimension.");
  }
  return std::nullopt;
}

// Compares addresses, not values: equal numbers held in separate storage do not count as shared.
bool shares(const Matrix& a, const Matrix& b) { return &a.storage() == &b.storage(); }
bool shares(const Vector& a, const Vector& b) { return a.values().data() == b.values().data() && a.size() == b.size(); }

// The defaults for boundedness and known_empty are what an H polyhedron must report, so that case
// leaves them alone. Once diagnostic is set, check_created ignores the other fields.
struct Due {
  std::optional<Diagnostic> diagnostic;
  std::string tag;
  sets::Boundedness boundedness = sets::Boundedness::unknown;
  std::optional<sets::StoredAffineDimensionFact> fact;
  bool known_empty = false;
};

// Builds the fact that a factory supplies itself, marked with the definition origin. from_caller
// marks the caller's facts with the other origin, so a mix-up shows in the comparison of
// descriptions.
sets::StoredAffineDimensionFact definitional(std::optional<std::size_t> dimension, const char* statement) {
  return {sets::AffineDimensionFact{dimension, sets::DefinitionEvidence{statement, definition_text}},
          sets::fact_origin_definition};
}

// An absent fact stays absent; the stored description must not gain one.
std::optional<sets::StoredAffineDimensionFact> from_caller(const std::optional<sets::AffineDimensionFact>& f) {
  if (!f) return std::nullopt;
  return sets::StoredAffineDimensionFact{*f, sets::fact_origin_caller};
}

// representation_index is the position of the alternative in the stored representation: 0 for H, 1
// for V, 2 for empty, 3 for universal and 4 for singleton. Reordering that variant means changing
// the calls below.
void check_created(const std::variant<sets::Set, Diagnostic>& result, const sets::SetHeader& header, const Due& due,
                   std::size_t representation_index) {
  if (due.diagnostic) {
    const auto* d = std::get_if<Diagnostic>(&result);
    QOR_FUZZ_CHECK(d != nullptr, "expected " + describe(*due.diagnostic) + ", got a set");
    QOR_FUZZ_CHECK(*d == *due.diagnostic, "expected " + describe(*due.diagnostic) + ", got " + describe(*d));
    return;
  }
  const auto* set = std::get_if<sets::Set>(&result);
  QOR_FUZZ_CHECK(set != nullptr, "expected a set, got " + describe(std::get<Diagnostic>(result)));
  const auto description = set->description();
  QOR_FUZZ_CHECK(description.get() == &set->stored_description(), "description shares the payload");
  const sets::SetDescription expected{header.id, header.ambient_dimension, due.tag, 1, 1, due.boundedness,
                                      header.labels, due.fact};
  QOR_FUZZ_CHECK(*description == expected, "description of " + due.tag + " does not reflect its header");
  QOR_FUZZ_CHECK(set->stored_representation().index() == representation_index, "representation kind");
  QOR_FUZZ_CHECK(set->representation().index() == representation_index, "representation copy kind");
  QOR_FUZZ_CHECK(set->is_known_empty() == due.known_empty, "is_known_empty");
}

sets::SetHeader header(Input& in) {
  sets::SetHeader h;
  h.id = in.text();
  h.ambient_dimension = in.byte() < 240 ? in.below_or_equal(4) : in.size(4);
  const std::uint8_t labels = in.byte();
  if (labels >= 64) {
    // The byte that turned labels on also sets how many there are. From 64 to 199 the count
    // matches a dimension of up to 8; otherwise it is the remainder, so 200 gives 2 labels. This
    // keeps the list short when the dimension is huge.
    const std::size_t count = labels < 200 && h.ambient_dimension <= 8 ? h.ambient_dimension : labels % 6;
    for (std::size_t k = 0; k < count; ++k) h.labels.push_back(in.text());
  }
  return h;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  Input in(data, size);
  const std::uint8_t kind = in.byte() % 5;
  const sets::SetHeader h = header(in);
  const std::size_t n = h.ambient_dimension;
  Due due;
  // A bad header does not end the run: the payload is still decoded and the factory called, to
  // show that the header failure takes precedence over later ones.
  due.diagnostic = header_failure(h);

  switch (kind) {
    case 0: {
      const std::size_t k = in.below_or_equal(3);
      const std::size_t e = in.below_or_equal(2);
      // Items in a braced list are evaluated left to right, so the four payloads take their bytes
      // in a fixed order.
      sets::HRepresentation r{matrix(in, k, near(in, n)), vector(in, near(in, k)),
                              matrix(in, e, near(in, n)), vector(in, near(in, e))};
      const auto f = fact(in, n);
      // Sizes are read back from the matrices because matrix may have dropped the rows. The column
      // rule holds without rows too: an empty equality block must still have n columns.
      if (!due.diagnostic && (r.A.cols() != n || r.A_eq.cols() != n || r.b.size() != r.A.rows() ||
                              r.b_eq.size() != r.A_eq.rows())) {
        due.diagnostic = invalid("sets.h.shape", "H matrices require ambient columns and one scalar per constraint row.");
      }
      if (!due.diagnostic) due.diagnostic = dimension_failure(f, n);
      due.tag = "qor.polyhedron.h";
      due.fact = from_caller(f);
      // Must be taken before r is moved from. The sharing test below holds only if neither this
      // copy nor the factory duplicates the buffers.
      const sets::HRepresentation kept = r;
      const auto result = sets::Set::h_polyhedron(h, std::move(r), f);
      check_created(result, h, due, 0);
      if (const auto* set = std::get_if<sets::Set>(&result)) {
        const auto& stored = std::get<sets::HRepresentation>(set->stored_representation());
        QOR_FUZZ_CHECK(shares(stored.A, kept.A) && shares(stored.b, kept.b) && shares(stored.A_eq, kept.A_eq) &&
                           shares(stored.b_eq, kept.b_eq),
                       "H payloads are shared, not copied");
      }
      break;
    }
    case 1: {
      const std::size_t v = in.below_or_equal(3);
      const std::size_t rays = in.byte() < 160 ? 0 : in.below_or_equal(2);
      sets::VRepresentation r{matrix(in, v, near(in, n)), matrix(in, rays, near(in, n))};
      const auto f = fact(in, n);
      if (!due.diagnostic && (r.V.cols() != n || r.R.cols() != n)) {
        due.diagnostic = invalid("sets.v.shape", "V vertices and rays require ambient columns.");
      }
      if (!due.diagnostic) due.diagnostic = dimension_failure(f, n);
      const bool no_vertices = r.V.rows() == 0;
      // The two sides are equal exactly when fact and vertices contradict each other: no vertices
      // but a dimension given, or vertices with the dimension missing. Without a fact there is
      // nothing to contradict.
      if (!due.diagnostic && f && f->dimension.has_value() == no_vertices) {
        due.diagnostic =
            invalid("sets.affine_dimension", "Under conv(V)+cone(R), the set is empty exactly when V has no rows.");
      }
      due.tag = "qor.polyhedron.v";
      // Without rays the set is the hull of finitely many points, and without vertices it is
      // empty, so both are bounded. With vertices and rays the answer stays unknown, since a ray
      // row may be all zeros.
      due.boundedness = no_vertices || r.R.rows() == 0 ? sets::Boundedness::bounded : sets::Boundedness::unknown;
      due.fact = from_caller(f);
      due.known_empty = no_vertices && r.R.rows() == 0;
      const sets::VRepresentation kept = r;
      const auto result = sets::Set::v_polyhedron(h, std::move(r), f);
      check_created(result, h, due, 1);
      if (const auto* set = std::get_if<sets::Set>(&result)) {
        const auto& stored = std::get<sets::VRepresentation>(set->stored_representation());
        QOR_FUZZ_CHECK(shares(stored.V, kept.V) && shares(stored.R, kept.R), "V payloads are shared, not copied");
      }
      break;
    }
    case 2:
      due.tag = "qor.empty";
      due.boundedness = sets::Boundedness::bounded;
      // The dimension is left out because an unsigned size cannot hold -1.
      due.fact = definitional(std::nullopt, "aff(empty) has dimension -1 by convention");
      due.known_empty = true;
      check_created(sets::Set::empty(h), h, due, 2);
      break;
    case 3:
      due.tag = "qor.universal";
      // For n = 0 the whole space is a single point and therefore bounded.
      due.boundedness = n > 0 ? sets::Boundedness::unbounded : sets::Boundedness::bounded;
      due.fact = definitional(n, "aff(R^n) has dimension n");
      check_created(sets::Set::universal(h), h, due, 3);
      break;
    default: {
      // Above 8 the dimension can be too large to allocate, so a short length is drawn instead. It
      // can never equal n, and with a valid header the shape Diagnostic is then due.
      Vector point = vector(in, n <= 8 ? near(in, n) : in.below_or_equal(3));
      if (!due.diagnostic && point.size() != n) {
        due.diagnostic = invalid("sets.singleton.shape", "Singleton point length must equal ambient dimension.");
      }
      due.tag = "qor.singleton";
      due.boundedness = sets::Boundedness::bounded;
      due.fact = definitional(0, "aff({p}) has dimension zero");
      const Vector kept = point;
      const auto result = sets::Set::singleton(h, std::move(point));
      check_created(result, h, due, 4);
      if (const auto* set = std::get_if<sets::Set>(&result)) {
        QOR_FUZZ_CHECK(shares(std::get<sets::SingletonRepresentation>(set->stored_representation()).point, kept),
                       "singleton point is shared, not copied");
      }
      break;
    }
  }
  return 0;
}
