#pragma once
// Set: an immutable, shared handle over one exact elementary set of R^n (H-polyhedron,
// V-polyhedron, empty set, whole space or single point) together with its identity, coordinate
// labels, representation tag, boundedness and affine-dimension fact. A set is validated once by
// its factory and never changes; matrix and vector handles are shared, never copied. Moving a
// Set copies the handle: a moved-from Set is still the same set, and every operation on it is valid.

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <variant>
#include <vector>

#include "qor/numeric/diagnostic.hpp"
#include "qor/numeric/matrix.hpp"
#include "qor/numeric/vector.hpp"

namespace qor {

// Polymorphic root of set payloads, so that a payload can be held without naming its layout.
class SetPayload {
 public:
  virtual ~SetPayload();
};

}  // namespace qor

namespace qor::sets {

// Caller input common to every factory.
struct SetHeader {
  std::string id;                   // nonempty
  std::size_t ambient_dimension;    // n
  std::vector<std::string> labels;  // empty, or n nonempty pairwise different names

  friend bool operator==(const SetHeader&, const SetHeader&) = default;
};

// All x with A x <= b row by row and A_eq x = b_eq row by row.
struct HRepresentation {
  numeric::Matrix A;     // k x n
  numeric::Vector b;     // k
  numeric::Matrix A_eq;  // e x n
  numeric::Vector b_eq;  // e
};

// conv(rows of V) + cone(rows of R); empty exactly when V has no rows.
struct VRepresentation {
  numeric::Matrix V;  // one point per row
  numeric::Matrix R;  // one direction per row
};

// The empty set and the whole space carry no data.
struct EmptyRepresentation {};
struct UniversalRepresentation {};

// The single point.
struct SingletonRepresentation {
  numeric::Vector point;  // n
};

// The alternative order is part of the interface: callers switch on index().
using SetRepresentation = std::variant<HRepresentation, VRepresentation, EmptyRepresentation,
                                       UniversalRepresentation, SingletonRepresentation>;

// Evidence kinds other than DefinitionEvidence are produced elsewhere; sets only store and copy
// them unchanged.

// A rank found numerically: which method, the rank, and the bit pattern of the tolerance used.
struct ComputedEvidence {
  std::uint64_t method_code;     // the method, as a number
  std::uint64_t rank;            // the rank found
  std::uint64_t tolerance_bits;  // the tolerance's double, as its bit pattern
  std::string method;            // the method, by name

  friend bool operator==(const ComputedEvidence&, const ComputedEvidence&) = default;
};

// The fact follows from the definition of the set's kind.
struct DefinitionEvidence {
  std::string statement;   // what is stated, e.g. "aff({p}) has dimension zero"
  std::string definition;  // the definition it follows from

  friend bool operator==(const DefinitionEvidence&, const DefinitionEvidence&) = default;
};

// The fact is taken from an outside source.
struct ReferenceEvidence {
  std::string source;    // where the fact is stated
  std::string citation;  // the place within that source

  friend bool operator==(const ReferenceEvidence&, const ReferenceEvidence&) = default;
};

// An exact witness: affinely independent points given as rationals, row by row.
struct WitnessEvidence {
  std::string statement;                     // what the witness shows
  std::string method;                        // how the witness was found
  std::vector<std::uint64_t> point_indices;  // the indices of the witness points
  std::vector<std::int64_t> numerators;      // the coordinates' numerators, row after row
  std::vector<std::uint64_t> denominators;   // their denominators, one per numerator
  std::vector<std::uint64_t> row_offsets;    // where the rows begin in those two lists

  friend bool operator==(const WitnessEvidence&, const WitnessEvidence&) = default;
};

// Index order is part of the interface: 0 none, 1 computed, 2 definition, 3 reference, 4 witness.
using FactEvidence =
    std::variant<std::monostate, ComputedEvidence, DefinitionEvidence, ReferenceEvidence, WitnessEvidence>;

// The dimension of the set's affine hull, with the evidence for it.
struct AffineDimensionFact {
  std::optional<std::size_t> dimension;  // no value stands for -1, the empty set's dimension
  FactEvidence evidence;                 // why it holds

  friend bool operator==(const AffineDimensionFact&, const AffineDimensionFact&) = default;
};

// What is known of a set's boundedness: unknown for an H-polyhedron and for a V-polyhedron with
// both vertices and rays.
enum class Boundedness : std::int32_t { unknown = 0, bounded = 1, unbounded = 2 };

// "unknown", "bounded", "unbounded"; an out-of-range code as "Boundedness(7)".
[[nodiscard]] std::string to_string(Boundedness boundedness);

// Who stated a stored fact.
inline constexpr std::int32_t fact_origin_caller = 0;
// A fact the factory derived from the set's kind.
inline constexpr std::int32_t fact_origin_definition = 1;

// An affine-dimension fact as a set holds it: the fact and who stated it.
struct StoredAffineDimensionFact {
  AffineDimensionFact fact;  // the fact
  std::int32_t origin;       // fact_origin_caller or fact_origin_definition

  friend bool operator==(const StoredAffineDimensionFact&, const StoredAffineDimensionFact&) = default;
};

// Everything a set is but its representation: identity, dimension, kind, versions, what is
// known of it, labels.
struct SetDescription {
  std::string id;                 // the header's id
  std::size_t ambient_dimension;  // n
  // "qor.polyhedron.h", "qor.polyhedron.v", "qor.empty", "qor.universal" or "qor.singleton"
  std::string representation_tag;
  std::int32_t format_version;      // 1 for every set built here
  std::int32_t semantics_version;   // 1 for every set built here
  Boundedness boundedness;          // as derived from the representation
  std::vector<std::string> labels;  // the header's labels
  // The caller's fact, or the one the set's kind gives.
  std::optional<StoredAffineDimensionFact> affine_dimension;

  friend bool operator==(const SetDescription&, const SetDescription&) = default;
};

namespace detail {

// The one payload layout of a Set: description first, then representation.
struct Storage final : SetPayload {
  Storage(SetDescription d, SetRepresentation r) : description(std::move(d)), representation(std::move(r)) {}

  SetDescription description;
  SetRepresentation representation;
};

}  // namespace detail

// An immutable set of R^n (see the header's opening comment).
class Set {
 public:
  // Declared so that no move operations are: a move is this copy, which shares the immutable
  // payload and leaves the source a valid handle (a stolen pointer would leave it null).
  Set(const Set&) noexcept = default;
  Set& operator=(const Set&) noexcept = default;

  // The factories check the header (a nonempty id: "sets.id"; no labels or n nonempty distinct
  // ones: "sets.labels"), then the representation's shapes ("sets.h.shape", "sets.v.shape",
  // "sets.singleton.shape") and a caller's affine-dimension fact ("sets.affine_dimension"); the
  // empty set, the whole space and a point state their fact themselves.
  [[nodiscard]] static std::variant<Set, Diagnostic> h_polyhedron(
      const SetHeader& header, HRepresentation representation,
      std::optional<AffineDimensionFact> fact = std::nullopt);
  // conv(rows of V) + cone(rows of R); bounded when it has no rays or no vertices.
  [[nodiscard]] static std::variant<Set, Diagnostic> v_polyhedron(
      const SetHeader& header, VRepresentation representation,
      std::optional<AffineDimensionFact> fact = std::nullopt);
  // The empty set of R^n.
  [[nodiscard]] static std::variant<Set, Diagnostic> empty(const SetHeader& header);
  // R^n itself.
  [[nodiscard]] static std::variant<Set, Diagnostic> universal(const SetHeader& header);
  // The one point, of length n.
  [[nodiscard]] static std::variant<Set, Diagnostic> singleton(const SetHeader& header, numeric::Vector point);

  // Shares ownership with the set: the description outlives every Set handle that made it.
  [[nodiscard]] std::shared_ptr<const SetDescription> description() const;
  // A copy whose matrix and vector handles share the stored payloads.
  [[nodiscard]] SetRepresentation representation() const;
  // True only where emptiness is evident from the representation alone; an H-polyhedron is
  // never reported empty.
  [[nodiscard]] bool is_known_empty() const;

  // Hot-path read access, without copying handles or touching reference counts.
  [[nodiscard]] const SetDescription& stored_description() const noexcept { return storage().description; }
  // The stored representation, by reference.
  [[nodiscard]] const SetRepresentation& stored_representation() const noexcept {
    return storage().representation;
  }

 private:
  explicit Set(std::shared_ptr<const SetPayload> payload) : payload_(std::move(payload)) {}
  [[nodiscard]] static Set build(const SetHeader& header, const char* tag, Boundedness boundedness,
                                 std::optional<StoredAffineDimensionFact> fact, SetRepresentation representation);

  // Every payload is a detail::Storage; the factories make no other kind.
  [[nodiscard]] const detail::Storage& storage() const noexcept {
    return static_cast<const detail::Storage&>(*payload_);
  }

  std::shared_ptr<const SetPayload> payload_;
};

}  // namespace qor::sets
