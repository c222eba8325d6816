/*
 * Five factories turn a header and a representation into a Set, or into the Diagnostic of the
 * first check that fails. Control runs one way: header, then shape, then the caller's
 * affine-dimension fact where the kind takes one, and only then build, which checks nothing
 * itself. build puts description and representation into one constant heap payload, which the
 * accessors read and copies of the handle share.
 */
#include "qor/sets/set.hpp"

#include <string_view>
#include <unordered_set>

namespace qor {

SetPayload::~SetPayload() = default;

}  // namespace qor

namespace qor::sets {
namespace {

constexpr std::int32_t current_version = 1;
constexpr const char* definition_text = "Exact elementary set definition over real coordinates.";

// An empty optional means the header passed. The count is compared before the labels are read, so
// {"x", "x"} in R^1 is reported as a wrong count, not as a duplicate.
std::optional<Diagnostic> check_header(const SetHeader& header) {
  if (header.id.empty()) return invalid_input("sets.id", "Set identity must be nonempty.");
  if (header.labels.empty()) return std::nullopt;
  if (header.labels.size() != header.ambient_dimension) {
    return invalid_input("sets.labels", "Supply no labels or one label per ambient coordinate.");
  }
  // Holds views into header.labels, which outlives it, so no label text is copied. Views compare
  // by length and bytes.
  std::unordered_set<std::string_view> seen;
  seen.reserve(header.labels.size());
  for (const std::string& label : header.labels) {
    if (label.empty() || !seen.insert(label).second) {
      return invalid_input("sets.labels", "Coordinate labels must be nonempty and unique.");
    }
  }
  return std::nullopt;
}

// A missing fact and a fact without a dimension both pass. With n = 1, dimension 1 passes and 2 is
// refused.
std::optional<Diagnostic> check_affine_dimension(const std::optional<AffineDimensionFact>& fact, std::size_t n) {
  if (fact && fact->dimension && *fact->dimension > n) {
    return invalid_input("sets.affine_dimension", "Affine dimension cannot exceed ambient dimension.");
  }
  return std::nullopt;
}

std::optional<StoredAffineDimensionFact> from_caller(std::optional<AffineDimensionFact> fact) {
  if (!fact) return std::nullopt;
  return StoredAffineDimensionFact{std::move(*fact), fact_origin_caller};
}

StoredAffineDimensionFact from_definition(std::optional<std::size_t> dimension, const char* statement) {
  return StoredAffineDimensionFact{AffineDimensionFact{dimension, DefinitionEvidence{statement, definition_text}},
                                   fact_origin_definition};
}

}  // namespace

// Callers must have finished their checks. The payload has to be made as a detail::Storage,
// because storage() casts down to that type without a runtime check. The header is copied, so
// later changes to the caller's strings do not reach the set.
Set Set::build(const SetHeader& header, const char* tag, Boundedness boundedness,
               std::optional<StoredAffineDimensionFact> fact, SetRepresentation representation) {
  return Set(std::make_shared<const detail::Storage>(
      SetDescription{header.id, header.ambient_dimension, tag, current_version, current_version, boundedness,
                     header.labels, std::move(fact)},
      std::move(representation)));
}

std::variant<Set, Diagnostic> Set::h_polyhedron(const SetHeader& header, HRepresentation representation,
                                                std::optional<AffineDimensionFact> fact) {
  if (auto d = check_header(header)) return *std::move(d);
  const std::size_t n = header.ambient_dimension;
  const auto& r = representation;
  // The column tests hold for matrices without rows too: in R^2 an unused A_eq must be 0 x 2, not
  // 0 x 0.
  if (r.A.cols() != n || r.A_eq.cols() != n || r.b.size() != r.A.rows() || r.b_eq.size() != r.A_eq.rows()) {
    return invalid_input("sets.h.shape", "H matrices require ambient columns and one scalar per constraint row.");
  }
  if (auto d = check_affine_dimension(fact, n)) return *std::move(d);
  // Boundedness stays unknown because nothing here solves the inequalities to find out.
  return build(header, "qor.polyhedron.h", Boundedness::unknown, from_caller(std::move(fact)),
               std::move(representation));
}

std::variant<Set, Diagnostic> Set::v_polyhedron(const SetHeader& header, VRepresentation representation,
                                                std::optional<AffineDimensionFact> fact) {
  if (auto d = check_header(header)) return *std::move(d);
  const std::size_t n = header.ambient_dimension;
  if (representation.V.cols() != n || representation.R.cols() != n) {
    return invalid_input("sets.v.shape", "V vertices and rays require ambient columns.");
  }
  if (auto d = check_affine_dimension(fact, n)) return *std::move(d);
  const bool no_vertices = representation.V.rows() == 0;
  // The equality catches both contradictions in one test: a dimension given though V has no rows
  // (true == true), and no dimension given though V has rows (false == false).
  if (fact && fact->dimension.has_value() == no_vertices) {
    return invalid_input("sets.affine_dimension",
                         "Under conv(V)+cone(R), the set is empty exactly when V has no rows.");
  }
  // Without vertices the set is empty whatever R holds, hence bounded. Three vertices and no rays
  // give bounded; one vertex and one ray give unknown, as the rays' values are not examined.
  const Boundedness boundedness =
      no_vertices || representation.R.rows() == 0 ? Boundedness::bounded : Boundedness::unknown;
  return build(header, "qor.polyhedron.v", boundedness, from_caller(std::move(fact)), std::move(representation));
}

std::variant<Set, Diagnostic> Set::empty(const SetHeader& header) {
  if (auto d = check_header(header)) return *std::move(d);
  return build(header, "qor.empty", Boundedness::bounded,
               from_definition(std::nullopt, "aff(empty) has dimension -1 by convention"), EmptyRepresentation{});
}

std::variant<Set, Diagnostic> Set::universal(const SetHeader& header) {
  if (auto d = check_header(header)) return *std::move(d);
  const std::size_t n = header.ambient_dimension;
  // R^0 is a single point, so the whole space is bounded there and unbounded from n = 1 upwards.
  return build(header, "qor.universal", n > 0 ? Boundedness::unbounded : Boundedness::bounded,
               from_definition(n, "aff(R^n) has dimension n"), UniversalRepresentation{});
}

std::variant<Set, Diagnostic> Set::singleton(const SetHeader& header, numeric::Vector point) {
  if (auto d = check_header(header)) return *std::move(d);
  if (point.size() != header.ambient_dimension) {
    return invalid_input("sets.singleton.shape", "Singleton point length must equal ambient dimension.");
  }
  return build(header, "qor.singleton", Boundedness::bounded, from_definition(0, "aff({p}) has dimension zero"),
               SingletonRepresentation{std::move(point)});
}

std::shared_ptr<const SetDescription> Set::description() const {
  // The aliasing constructor points at the description inside the payload but counts references on
  // the payload as a whole, so nothing is copied.
  return std::shared_ptr<const SetDescription>(payload_, &storage().description);
}

SetRepresentation Set::representation() const { return storage().representation; }

bool Set::is_known_empty() const {
  const SetRepresentation& r = storage().representation;
  if (std::holds_alternative<EmptyRepresentation>(r)) return true;
  const auto* v = std::get_if<VRepresentation>(&r);
  return v != nullptr && v->V.rows() == 0 && v->R.rows() == 0;
}

std::string to_string(Boundedness boundedness) {
  switch (boundedness) {
    case Boundedness::unknown: return "unknown";
    case Boundedness::bounded: return "bounded";
    case Boundedness::unbounded: return "unbounded";
  }
  // The enum has a fixed underlying type, so a cast can carry a value with no enumerator past the
  // switch.
  return "Boundedness(" + std::to_string(static_cast<std::int32_t>(boundedness)) + ")";
}

}  // namespace qor::sets
