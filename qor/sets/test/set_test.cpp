/*
 * Tables of cases exercise the Set factories, and separate tests cover emptiness, ownership and
 * text. Small helpers build matrices and vectors of a given shape, mostly filled with zeros,
 * because the factories look at shapes and not at coefficients. Rejection cases often carry
 * several defects at once, so they fix the order of the checks as well as their wording. Success
 * cases compare the whole description and the index of the representation. The ownership tests
 * compare addresses and read through handles after their source has been destroyed, changed or
 * moved from.
 */
#include <gtest/gtest.h>

#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <tuple>
#include <utility>
#include <variant>
#include <vector>

#include "qor/numeric/matrix.hpp"
#include "qor/numeric/vector.hpp"
#include "qor/sets/set.hpp"
#include "qor/testing/matchers.hpp"
#include "qor/testing/moved_from.hpp"

namespace qor::sets {
namespace {

using numeric::Matrix;
using numeric::Vector;
using qor::testing::HasDiagnostic;
using Result = std::variant<Set, Diagnostic>;

constexpr auto invalid = DiagnosticKind::invalid_input;
// Repeats the text that the set factories store as evidence. The two must stay equal, or the
// expected descriptions of empty, universal and singleton sets no longer match.
constexpr const char* definition_text = "Exact elementary set definition over real coordinates.";

Matrix matrix(std::size_t rows, std::size_t cols, std::vector<double> values = {}) {
  // Leaving the values out gives a zero matrix of the requested shape. For 0 rows or 0 columns the
  // product is 0, so the list stays empty while the shape is still passed on.
  if (values.empty()) values.assign(rows * cols, 0.0);
  auto made = Matrix::create(numeric::AuthoredMatrix{rows, cols, std::move(values)});
  return std::get<Matrix>(std::move(made));
}

Vector vector(std::vector<double> values) { return std::get<Vector>(Vector::create(values)); }
Vector zeros(std::size_t n) { return vector(std::vector<double>(n, 0.0)); }

// On a refusal this first records the field and message, then std::get throws and ends the test.
// Without the first step the log would show only a bad variant access.
Set take(Result result) {
  if (const auto* d = std::get_if<Diagnostic>(&result)) {
    ADD_FAILURE() << "unexpected Diagnostic " << d->field << ": " << d->message;
  }
  return std::get<Set>(std::move(result));
}

// One interval-like H set per shape: k inequality rows, e equality rows, n columns each.
HRepresentation h_rep(std::size_t k, std::size_t e, std::size_t n) {
  // Vector lengths follow the row counts, so the result is consistent in itself. It can fail the
  // shape check only through n differing from the header's dimension.
  return HRepresentation{matrix(k, n), zeros(k), matrix(e, n), zeros(e)};
}
// Takes the lengths of b and b_eq separately from the matrices, so that a case can make exactly
// one of them disagree.
HRepresentation h_rep_raw(Matrix A, std::size_t b, Matrix A_eq, std::size_t b_eq) {
  return HRepresentation{std::move(A), zeros(b), std::move(A_eq), zeros(b_eq)};
}
VRepresentation v_rep(std::size_t vertices, std::size_t rays, std::size_t n) {
  return VRepresentation{matrix(vertices, n), matrix(rays, n)};
}

// Carries no evidence, which is enough here: the factories test only the dimension and store the
// evidence as given.
AffineDimensionFact fact(std::optional<std::size_t> dimension) {
  return AffineDimensionFact{dimension, std::monostate{}};
}

// The expected form of a fact that a factory states itself: definition evidence with origin
// fact_origin_definition, unlike the caller facts in the tables below.
StoredAffineDimensionFact stated(std::optional<std::size_t> dimension, const char* statement) {
  return StoredAffineDimensionFact{AffineDimensionFact{dimension, DefinitionEvidence{statement, definition_text}},
                                   fact_origin_definition};
}

// Valid header in R^1 without labels, used where a case is about something other than the header.
const SetHeader line{"line", 1, {}};

// ---------------------------------------------------------------------------------------------
// Rejections: where several defects meet, the first check in order names the error.

struct Rejection {
  std::string name;
  // A callable rather than a finished result, so the factory runs inside the loop, next to the
  // check that names the case.
  std::function<Result()> make;
  std::string field;
  std::string message;
};

// The messages are compared in full, so a change of wording in the factories has to be repeated
// here.
constexpr const char* id_message = "Set identity must be nonempty.";
constexpr const char* count_message = "Supply no labels or one label per ambient coordinate.";
constexpr const char* unique_message = "Coordinate labels must be nonempty and unique.";
constexpr const char* h_shape_message = "H matrices require ambient columns and one scalar per constraint row.";
constexpr const char* v_shape_message = "V vertices and rays require ambient columns.";
constexpr const char* exceed_message = "Affine dimension cannot exceed ambient dimension.";
constexpr const char* emptiness_message = "Under conv(V)+cone(R), the set is empty exactly when V has no rows.";
constexpr const char* singleton_message = "Singleton point length must equal ambient dimension.";

TEST(SetFactories, RejectTheFirstFailedCheck) {
  // Fails twice within the header, by its empty id and by 2 labels for 3 coordinates, and the
  // shapes passed with it do not fit R^3 either. Only the id may be reported.
  const SetHeader no_id_wrong_labels{"", 3, {"x", "y"}};
  const SetHeader wrong_count{"s", 3, {"x", "y"}};
  const SetHeader duplicate{"s", 1, {"x", "x"}};  // count is checked before uniqueness
  // The count is right, 2 labels for R^2, so the check goes on to the blank label.
  const SetHeader blank{"s", 2, {"x", ""}};
  // The cases with "before" in their name combine defects. For example, h_rep(1, 0, 2) has 2
  // columns against n = 1 and comes with dimension 5; the shape is reported because it is tested
  // first. Likewise v_rep(0, 0, 1) with dimension 2 breaks both fact rules, 2 > 1 and a dimension
  // without vertices, and the bound on the dimension wins. The other shape cases spoil one matrix
  // or vector and keep the rest valid, so each condition of the combined test is reached by
  // itself.
  const std::vector<Rejection> cases = {
      {"h: id before labels and shape", [&] { return Set::h_polyhedron(no_id_wrong_labels, h_rep(1, 0, 1)); },
       "sets.id", id_message},
      {"v: id before labels and shape", [&] { return Set::v_polyhedron(no_id_wrong_labels, v_rep(1, 0, 1)); },
       "sets.id", id_message},
      {"empty: id before labels", [&] { return Set::empty(no_id_wrong_labels); }, "sets.id", id_message},
      {"universal: id before labels", [&] { return Set::universal(no_id_wrong_labels); }, "sets.id", id_message},
      {"singleton: id before labels and point", [&] { return Set::singleton(no_id_wrong_labels, zeros(7)); }, "sets.id",
       id_message},
      {"count before uniqueness", [&] { return Set::empty(duplicate); }, "sets.labels", count_message},
      {"labels before h shape", [&] { return Set::h_polyhedron(wrong_count, h_rep(1, 0, 1)); }, "sets.labels",
       count_message},
      {"labels before v shape", [&] { return Set::v_polyhedron(wrong_count, v_rep(1, 0, 1)); }, "sets.labels",
       count_message},
      {"labels before singleton shape", [&] { return Set::singleton(blank, zeros(1)); }, "sets.labels", unique_message},
      {"universal checks labels", [&] { return Set::universal(blank); }, "sets.labels", unique_message},
      {"h shape before affine dimension", [&] { return Set::h_polyhedron(line, h_rep(1, 0, 2), fact(5)); },
       "sets.h.shape", h_shape_message},
      {"h: A columns", [&] { return Set::h_polyhedron(line, h_rep_raw(matrix(2, 2), 2, matrix(0, 1), 0)); },
       "sets.h.shape", h_shape_message},
      {"h: A without rows still needs n columns",
       [&] { return Set::h_polyhedron(line, h_rep_raw(matrix(0, 0), 0, matrix(0, 1), 0)); }, "sets.h.shape",
       h_shape_message},
      {"h: A_eq without rows still needs n columns",
       [&] { return Set::h_polyhedron(line, h_rep_raw(matrix(2, 1), 2, matrix(0, 0), 0)); }, "sets.h.shape",
       h_shape_message},
      {"h: b shorter than A", [&] { return Set::h_polyhedron(line, h_rep_raw(matrix(2, 1), 1, matrix(0, 1), 0)); },
       "sets.h.shape", h_shape_message},
      {"h: b_eq longer than A_eq", [&] { return Set::h_polyhedron(line, h_rep_raw(matrix(2, 1), 2, matrix(1, 1), 2)); },
       "sets.h.shape", h_shape_message},
      {"h: dimension above n", [&] { return Set::h_polyhedron(line, h_rep(2, 0, 1), fact(2)); },
       "sets.affine_dimension", exceed_message},
      {"v shape before affine dimension", [&] { return Set::v_polyhedron(line, v_rep(1, 0, 2), fact(5)); },
       "sets.v.shape", v_shape_message},
      {"v: V columns",
       [&] {
         // V has 2 columns where n is 1; R is valid, so V alone causes the refusal.
         return Set::v_polyhedron(line, VRepresentation{matrix(1, 2), matrix(0, 1)});
       },
       "sets.v.shape", v_shape_message},
      {"v: R without rows still needs n columns",
       [&] {
         // Here R is 0 x 0 instead of 0 x 1: having no rays does not excuse a wrong column count.
         return Set::v_polyhedron(line, VRepresentation{matrix(1, 1), matrix(0, 0)});
       },
       "sets.v.shape", v_shape_message},
      {"v: V without rows still needs n columns",
       [&] {
         // The same for V. With 0 x 1 in its place the set would be accepted as one without
         // vertices.
         return Set::v_polyhedron(line, VRepresentation{matrix(0, 0), matrix(0, 1)});
       },
       "sets.v.shape", v_shape_message},
      {"v: exceeding before emptiness rule", [&] { return Set::v_polyhedron(line, v_rep(0, 0, 1), fact(2)); },
       "sets.affine_dimension", exceed_message},
      {"v: dimension given but no vertices", [&] { return Set::v_polyhedron(line, v_rep(0, 1, 1), fact(0)); },
       "sets.affine_dimension", emptiness_message},
      {"v: no dimension but vertices", [&] { return Set::v_polyhedron(line, v_rep(1, 0, 1), fact(std::nullopt)); },
       "sets.affine_dimension", emptiness_message},
      {"singleton: point too long", [&] { return Set::singleton(line, zeros(2)); }, "sets.singleton.shape",
       singleton_message},
      {"singleton: point too short", [&] { return Set::singleton(line, zeros(0)); }, "sets.singleton.shape",
       singleton_message},
  };
  for (const Rejection& c : cases) {
    EXPECT_THAT(c.make(), HasDiagnostic(invalid, c.field, c.message)) << c.name;
  }
}

// ---------------------------------------------------------------------------------------------
// Label rules: bytes decide, in order.

TEST(SetHeaderCheck, LabelRules) {
  struct Case {
    std::string name;
    std::size_t n;
    std::vector<std::string> labels;
    const char* message;  // null when accepted
  };
  // Labels are compared as bytes, without folding case or normalising Unicode. The two accented
  // labels display alike but are c3 a9 and 65 cc 81, so both are kept. The label with a nul is
  // built with an explicit length of 2, because construction from the plain literal would stop at
  // the nul and give "x" again, a duplicate. For R^0 the only acceptable list is the empty one: a
  // single label is already 1 against 0.
  const std::vector<Case> cases = {
      {"no labels in R^3", 3, {}, nullptr},
      {"no labels in R^0", 0, {}, nullptr},
      {"one per coordinate", 3, {"x", "y", "z"}, nullptr},
      {"too few", 3, {"x", "y"}, count_message},
      {"too many", 1, {"x", "y"}, count_message},
      {"labels for R^0", 0, {"x"}, count_message},
      {"duplicate", 2, {"x", "x"}, unique_message},
      {"distant duplicate", 4, {"a", "b", "c", "a"}, unique_message},
      {"empty last", 2, {"x", ""}, unique_message},
      {"empty first", 2, {"", "x"}, unique_message},
      {"case differs", 2, {"x", "X"}, nullptr},
      {"embedded nul makes a different label", 2, {"x", std::string("x\0", 2)}, nullptr},
      {"prefix is not a duplicate", 2, {"x", "x1"}, nullptr},
      {"composed and decomposed accents differ as bytes", 2, {"\xc3\xa9", "e\xcc\x81"}, nullptr},
  };
  for (const Case& c : cases) {
    // The universal factory checks nothing beyond the header, so the outcome depends on the labels
    // alone.
    const Result result = Set::universal(SetHeader{"s", c.n, c.labels});
    if (c.message == nullptr) {
      // Must stop the test on a refusal, since the next line takes the Set out of the variant.
      ASSERT_TRUE(std::holds_alternative<Set>(result)) << c.name;
      EXPECT_EQ(std::get<Set>(result).stored_description().labels, c.labels) << c.name;
    } else {
      EXPECT_THAT(result, HasDiagnostic(invalid, "sets.labels", c.message)) << c.name;
    }
  }
}

// ---------------------------------------------------------------------------------------------
// What each factory stores.

struct Stored {
  std::string name;
  std::function<Result()> make;
  SetDescription description;
  // Position in SetRepresentation: 0 for H, 1 for V, 2 empty, 3 universal, 4 singleton. Reordering
  // the variant breaks these cases.
  std::size_t representation_index;
};

TEST(SetFactories, StoreTagBoundednessAndFact) {
  const SetHeader xy{"plane", 2, {"x", "y"}};
  const SetHeader r0{"point-space", 0, {}};
  // Together the three facts cover computed, witness and reference evidence. Their contents need
  // only come back unchanged; the factories do not check them against the matrices.
  const AffineDimensionFact computed{1, ComputedEvidence{7, 1, 0x3e45798ee2308c3aULL, "rank by pivoting"}};
  // Has no dimension because it is used with a V set without vertices, where a dimension would be
  // refused.
  const AffineDimensionFact witness{
      std::nullopt, WitnessEvidence{"no vertices", "exact", {0, 1}, {-3, 4}, {1, 2}, {0, 2}}};
  const AffineDimensionFact reference{2, ReferenceEvidence{"handbook", "table 4"}};
  // Each expected description lists id, dimension, tag, format version, semantics version,
  // boundedness, labels and fact, in that order. A 0 after a caller's fact is its origin,
  // fact_origin_caller. The V cases walk through the boundedness rule: 3 vertices without rays are
  // bounded, 1 vertex with 1 ray is unknown, and 2 rays without vertices are bounded because the
  // set is empty. The R^0 cases matter for the whole space, which is bounded there, and for H
  // sets, which stay unknown even in zero dimensions.
  const std::vector<Stored> cases = {
      {"h without fact",
       [&] { return Set::h_polyhedron(line, h_rep(2, 0, 1)); },
       {"line", 1, "qor.polyhedron.h", 1, 1, Boundedness::unknown, {}, std::nullopt},
       0},
      {"h keeps a fact without dimension (no emptiness test for H)",
       [&] { return Set::h_polyhedron(line, h_rep(2, 1, 1), fact(std::nullopt)); },
       {"line",
        1,
        "qor.polyhedron.h",
        1,
        1,
        Boundedness::unknown,
        {},
        StoredAffineDimensionFact{fact(std::nullopt), 0}},
       0},
      {"h keeps computed evidence",
       [&] { return Set::h_polyhedron(xy, h_rep(3, 0, 2), computed); },
       {"plane", 2, "qor.polyhedron.h", 1, 1, Boundedness::unknown, {"x", "y"}, StoredAffineDimensionFact{computed, 0}},
       0},
      {"h over R^0",
       [&] { return Set::h_polyhedron(r0, h_rep(0, 0, 0)); },
       {"point-space", 0, "qor.polyhedron.h", 1, 1, Boundedness::unknown, {}, std::nullopt},
       0},
      {"v polytope",
       [&] { return Set::v_polyhedron(xy, v_rep(3, 0, 2), reference); },
       {"plane",
        2,
        "qor.polyhedron.v",
        1,
        1,
        Boundedness::bounded,
        {"x", "y"},
        StoredAffineDimensionFact{reference, 0}},
       1},
      {"v with vertices and rays",
       [&] { return Set::v_polyhedron(xy, v_rep(1, 1, 2)); },
       {"plane", 2, "qor.polyhedron.v", 1, 1, Boundedness::unknown, {"x", "y"}, std::nullopt},
       1},
      {"v with rays but no vertices is empty, so bounded",
       [&] { return Set::v_polyhedron(xy, v_rep(0, 2, 2), witness); },
       {"plane", 2, "qor.polyhedron.v", 1, 1, Boundedness::bounded, {"x", "y"}, StoredAffineDimensionFact{witness, 0}},
       1},
      {"v without any rows",
       [&] { return Set::v_polyhedron(line, v_rep(0, 0, 1), fact(std::nullopt)); },
       {"line",
        1,
        "qor.polyhedron.v",
        1,
        1,
        Boundedness::bounded,
        {},
        StoredAffineDimensionFact{fact(std::nullopt), 0}},
       1},
      {"v fact at the ambient dimension",
       [&] { return Set::v_polyhedron(line, v_rep(2, 1, 1), fact(1)); },
       {"line", 1, "qor.polyhedron.v", 1, 1, Boundedness::unknown, {}, StoredAffineDimensionFact{fact(1), 0}},
       1},
      {"v over R^0",
       [&] { return Set::v_polyhedron(r0, v_rep(1, 0, 0)); },
       {"point-space", 0, "qor.polyhedron.v", 1, 1, Boundedness::bounded, {}, std::nullopt},
       1},
      {"empty",
       [&] { return Set::empty(xy); },
       {"plane",
        2,
        "qor.empty",
        1,
        1,
        Boundedness::bounded,
        {"x", "y"},
        stated(std::nullopt, "aff(empty) has dimension -1 by convention")},
       2},
      {"empty over R^0",
       [&] { return Set::empty(r0); },
       {"point-space",
        0,
        "qor.empty",
        1,
        1,
        Boundedness::bounded,
        {},
        stated(std::nullopt, "aff(empty) has dimension -1 by convention")},
       2},
      {"universal",
       [&] { return Set::universal(xy); },
       {"plane", 2, "qor.universal", 1, 1, Boundedness::unbounded, {"x", "y"}, stated(2, "aff(R^n) has dimension n")},
       3},
      {"universal over R^0 is bounded",
       [&] { return Set::universal(r0); },
       {"point-space", 0, "qor.universal", 1, 1, Boundedness::bounded, {}, stated(0, "aff(R^n) has dimension n")},
       3},
      {"singleton",
       [&] {
         return Set::singleton(xy, vector({1.5, -2.0}));
       },
       {"plane", 2, "qor.singleton", 1, 1, Boundedness::bounded, {"x", "y"}, stated(0, "aff({p}) has dimension zero")},
       4},
      {"singleton over R^0",
       [&] { return Set::singleton(r0, zeros(0)); },
       {"point-space", 0, "qor.singleton", 1, 1, Boundedness::bounded, {}, stated(0, "aff({p}) has dimension zero")},
       4},
  };
  for (const Stored& c : cases) {
    const Set set = take(c.make());
    // Description and index are each read twice, by reference and through the owning or copying
    // accessor, so the two ways cannot drift apart.
    EXPECT_EQ(set.stored_description(), c.description) << c.name;
    EXPECT_EQ(*set.description(), c.description) << c.name;
    EXPECT_EQ(set.stored_representation().index(), c.representation_index) << c.name;
    EXPECT_EQ(set.representation().index(), c.representation_index) << c.name;
  }
}

TEST(SetKnownEmpty, OnlyEvidentEmptiness) {
  const struct Case {
    std::string name;
    std::function<Result()> make;
    bool empty;
  } cases[] = {
      {"empty kind", [] { return Set::empty(line); }, true},
      {"v without vertices or rays", [] { return Set::v_polyhedron(line, v_rep(0, 0, 1)); }, true},
      {"v with rays only", [] { return Set::v_polyhedron(line, v_rep(0, 1, 1)); }, false},
      {"v with a vertex", [] { return Set::v_polyhedron(line, v_rep(1, 0, 1)); }, false},
      {"infeasible h is never reported",
       [] {
         // The rows say x <= -1 and -x <= -1, that is x >= 1, so no point satisfies both. The
         // expected answer is still false, because is_known_empty looks at the kind and row counts
         // and does not solve constraints.
         return Set::h_polyhedron(
             line, HRepresentation{matrix(2, 1, {1.0, -1.0}), vector({-1.0, -1.0}), matrix(0, 1), zeros(0)});
       },
       false},
      {"universal", [] { return Set::universal(line); }, false},
      {"singleton", [] { return Set::singleton(line, zeros(1)); }, false},
  };
  for (const Case& c : cases) EXPECT_EQ(take(c.make()).is_known_empty(), c.empty) << c.name;
}

// ---------------------------------------------------------------------------------------------
// Ownership: handles are shared, never deep-copied, and descriptions keep the payload alive.

TEST(SetOwnership, DescriptionOutlivesTheSet) {
  // Declared outside the block so that it survives the set, which is destroyed at the closing
  // brace.
  std::shared_ptr<const SetDescription> description;
  const SetDescription* stored = nullptr;
  {
    const Set set = take(Set::universal(SetHeader{"kept", 1, {"t"}}));
    description = set.description();
    stored = &set.stored_description();
    // Equal addresses show that description() hands out the stored object itself and not a copy.
    EXPECT_EQ(description.get(), stored);
    EXPECT_EQ(set.description(), description);  // every call aliases the same payload
  }
  // From here on the shared pointer is the only owner of the payload. Reading the id and labels
  // works because it owns the whole payload, not just a borrowed address.
  ASSERT_NE(description, nullptr);
  EXPECT_EQ(description->id, "kept");
  EXPECT_EQ(description->labels, std::vector<std::string>{"t"});
}

TEST(SetOwnership, RepresentationSharesCoefficients) {
  // Local handles are kept so that what the set returns can be compared with what went in.
  const Matrix V = matrix(2, 1, {0.0, 3.0});
  const Matrix R = matrix(0, 1);
  const Set set = take(Set::v_polyhedron(line, VRepresentation{V, R}));
  const SetRepresentation copy = set.representation();
  const auto& v = std::get<VRepresentation>(copy);
  EXPECT_EQ(v.V.dense(), V.dense());
  EXPECT_EQ(std::get<VRepresentation>(set.stored_representation()).V.dense(), V.dense());

  const Vector p = vector({4.0});
  const Set point = take(Set::singleton(line, p));
  // Compares the addresses of the coefficients, not their values: equal numbers in a fresh buffer
  // would fail. The point has thus passed into the set and out again without its data being
  // copied.
  EXPECT_EQ(std::get<SingletonRepresentation>(point.representation()).point.values().data(), p.values().data());
}

TEST(SetOwnership, HeaderIsCopied) {
  SetHeader header{"first", 2, {"a", "b"}};
  const Set set = take(Set::empty(header));
  // Changes both the id and one label after the set was made. If the description referred to the
  // caller's header, the old values expected below would be gone.
  header.id = "changed";
  header.labels[0] = "z";
  EXPECT_EQ(set.stored_description().id, "first");
  EXPECT_EQ(set.stored_description().labels, (std::vector<std::string>{"a", "b"}));
}

TEST(SetOwnership, MovedFromSetsStayTheSetTheyWere) {
  // Identifies a payload by the address of its description: two handles give the same address
  // exactly when they share one payload.
  const auto payload = [](const Set& set) { return &set.stored_description(); };
  const auto read = [](const Set& set) {
    // Reads through description(), representation() and is_known_empty(), each of which
    // dereferences the payload and so needs a handle that is not null. The description is copied
    // into the tuple, so the result stays comparable after the handle changes.
    return std::tuple(*set.description(), set.representation().index(), set.is_known_empty());
  };
  // Its id differs from those in the list, so its description cannot be mistaken for one of
  // theirs.
  const Set other = take(Set::universal(SetHeader{"other", 1, {}}));
  // One set of each representation kind, since a move must leave the source readable whatever it
  // holds.
  const std::vector<Set> kinds = {
      take(Set::h_polyhedron(SetHeader{"h", 2, {"a", "b"}}, h_rep(2, 1, 2), fact(1))),
      take(Set::v_polyhedron(line, v_rep(2, 0, 1))),
      take(Set::empty(line)),
      take(Set::universal(line)),
      take(Set::singleton(line, zeros(1))),
  };
  for (const Set& set : kinds) {
    // Adds the tag to failure messages from the shared helper, which otherwise would not say which
    // kind was being moved.
    SCOPED_TRACE(set.stored_description().representation_tag);
    testing::ExpectMovesKeepTheSource(set, other, payload, read);
  }
}

TEST(SetOwnership, AMovedFromRepresentationStillMakesTheSameSet) {
  HRepresentation source = h_rep(2, 0, 1);
  // Moves member by member, as the struct declares no operations of its own. Reading source
  // afterwards is the point of the test: its matrices and vectors must still have their shapes, or
  // the first factory call below would be refused.
  const HRepresentation taken = std::move(source);
  const Set a = take(Set::h_polyhedron(line, source));
  const Set b = take(Set::h_polyhedron(line, taken));
  const auto& ha = std::get<HRepresentation>(a.stored_representation());
  const auto& hb = std::get<HRepresentation>(b.stored_representation());
  EXPECT_EQ(ha.A.dense(), hb.A.dense());
  // The same address on both sides means that the moved-from and the moved-to vector share one
  // buffer.
  EXPECT_EQ(ha.b.values().data(), hb.b.values().data());
  EXPECT_EQ(a.stored_description().representation_tag, "qor.polyhedron.h");
}

TEST(SetText, BoundednessNames) {
  EXPECT_EQ(to_string(Boundedness::unknown), "unknown");
  EXPECT_EQ(to_string(Boundedness::bounded), "bounded");
  EXPECT_EQ(to_string(Boundedness::unbounded), "unbounded");
  // 7 has no enumerator but is a valid value of the enum, whose underlying type is fixed, so the
  // cast is well defined and reaches the numeric fallback.
  EXPECT_EQ(to_string(static_cast<Boundedness>(7)), "Boundedness(7)");
}

}  // namespace
}  // namespace qor::sets
