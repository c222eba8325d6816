/*
 * Reads a problem document in one pass from parsed JSON to the built problem, stopping at the
 * first failure. read_problem checks the size, parses, and lets Reader::problem walk the root
 * members; each reader checks shapes and numbers and then calls the factory of the type it builds.
 * The order of the walk matters: the limits give the corner limit for boxes, and the system gives
 * the dimensions and stage count that the sets, actions and objective are checked against. A
 * failure is kept in the Reader as a JSON Pointer with a Diagnostic, and the text is searched for
 * its line and column only at the end.
 */
#include <algorithm>
#include <charconv>
#include <initializer_list>
#include <limits>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "qor/io/json_reader_internal.hpp"
#include "qor/io/json_source_internal.hpp"
#include "qor/io/problem_file.hpp"
#include "qor/optimization/builders.hpp"
#include "qor/sets/builders.hpp"

namespace qor::io {
namespace {

using namespace detail;
using numeric::AuthoredMatrix;

// Where a set is used decides what a box becomes (corners where points are enumerated,
// inequalities where containment is tested) and which kinds the analyses can use there.
enum class SetUse { points, containment };

// The use decides how a set is built and which kinds pass; the name appears in the message when a
// kind is refused.
struct SetRole {
  SetUse use;
  const char* name;  // "an initial set", for messages
};

constexpr SetRole initial_role{SetUse::points, "an initial set"};
constexpr SetRole disturbance_role{SetUse::points, "a disturbance set"};
constexpr SetRole safe_role{SetUse::containment, "a safe set"};

// The members every set kind shares, and what it needs to be built.
struct SetContext {
  // The value and pointer are references to the arguments of Reader::set, so a context must not
  // outlive that call.
  const json& v;
  const std::string& ptr;
  std::size_t dim;
  SetRole role;
  // The problem's max_points_per_stage; box_set lowers it further to max_box_corners.
  std::size_t corner_limit;
  // Starts with the default id, the dimension and no labels; set_header then puts in what the file
  // states.
  sets::SetHeader header;
};

using SetResult = std::variant<sets::Set, Diagnostic>;

// The readers share one contract: true means the output is filled, false means a failure has been
// recorded and the output must not be used. Callers return at once on false, so the first failure
// is the one reported.
class Reader : public JsonReader {
 public:
  bool set(const json& v, const std::string& ptr, std::size_t dim, SetRole role, const std::string& default_id,
           std::size_t corner_limit, std::optional<sets::Set>& out);
  bool set_list(const json& v, const std::string& ptr, std::size_t count, std::size_t dim, SetRole role,
                const std::string& id_stem, std::size_t corner_limit, std::vector<sets::Set>& out);
  bool dimensions(const json& v, const std::string& ptr, model::SystemDimensions& out);
  bool dynamics(const json& v, const std::string& ptr, const model::SystemDimensions& dims,
                model::AuthoredDynamics& out);
  bool system(const json& v, const std::string& ptr, std::optional<model::System>& out);
  bool objective(const json& v, const std::string& ptr, std::size_t n, std::optional<optimization::Objective>& out);
  bool limits(const json& v, const std::string& ptr, planning::SearchLimits& out);
  bool search(const json& v, const std::string& ptr, SearchSettings& out);
  bool actions(const json& v, const std::string& ptr, std::size_t m, std::vector<std::vector<double>>& out);
  std::optional<ProblemFile> problem(const json& root);

  // One reader per set kind: each checks its members, reads them and builds the set (or
  // returns false with the failure recorded).
  bool set_header(SetContext& c);
  bool box_set(SetContext& c, std::optional<SetResult>& made);
  bool h_set(SetContext& c, std::optional<SetResult>& made);
  bool v_set(SetContext& c, std::optional<SetResult>& made);
  bool point_set(SetContext& c, std::optional<SetResult>& made);
  bool empty_set(SetContext& c, std::optional<SetResult>& made);
  bool universal_set(SetContext& c, std::optional<SetResult>& made);
};

// A set factory's Diagnostic belongs to the member it is about.
std::string set_member(const std::string& ptr, const Diagnostic& d, const json& v) {
  // The member is named only when the file has it. A fault in a default id has no text of its own,
  // so it is placed at the set.
  if (d.field == "sets.labels" && v.contains("labels")) return at(ptr, "labels");
  if (d.field == "sets.id" && v.contains("id")) return at(ptr, "id");
  return ptr;
}

std::string shortest(double x) {
  char buffer[32];
  return std::string(buffer, std::to_chars(buffer, buffer + sizeof buffer, x).ptr);
}

// Reads the two optional members that the set kinds share. Each kind calls it after its own member
// check and before it builds, because the factories take the finished header. An absent id leaves
// the default from Reader::set in place.
bool Reader::set_header(SetContext& c) {
  if (const json* id = find(c.v, "id"); id != nullptr && !text(*id, at(c.ptr, "id"), c.header.id)) return false;
  const json* labels = find(c.v, "labels");
  if (labels == nullptr) return true;
  const std::string labels_ptr = at(c.ptr, "labels");
  if (!array(*labels, labels_ptr)) return false;
  // The number of labels is not compared with the dimension here, which is why box_set makes that
  // test before it uses a label to name a coordinate.
  for (std::size_t i = 0; i < labels->size(); ++i) {
    std::string label;
    if (!text((*labels)[i], at(labels_ptr, i), label)) return false;
    c.header.labels.push_back(std::move(label));
  }
  return true;
}

bool Reader::box_set(SetContext& c, std::optional<SetResult>& made) {
  if (!object(c.v, c.ptr, {"kind", "id", "labels", "lower", "upper"}) || !set_header(c)) return false;
  std::vector<double> lower;
  std::vector<double> upper;
  const json* lo = require(c.v, c.ptr, "lower");
  if (lo == nullptr || !reals(*lo, at(c.ptr, "lower"), c.dim, lower)) return false;
  const json* hi = require(c.v, c.ptr, "upper");
  if (hi == nullptr || !reals(*hi, at(c.ptr, "upper"), c.dim, upper)) return false;
  // Crossed bounds belong to the first upper bound below its lower bound; the message gives the
  // coordinate and both values, which the file has and the builder's message does not.
  for (std::size_t i = 0; i < c.dim; ++i) {
    // Equal bounds pass, so a box may be flat in a coordinate. With lower [0, 2] and upper [1,
    // 1.5], coordinate 0 passes and coordinate 1 fails at "upper/1" with the values 2 and 1.5.
    if (lower[i] <= upper[i]) continue;
    std::string coordinate = "coordinate " + std::to_string(i);
    if (c.header.labels.size() == c.dim) coordinate += " (" + quote(c.header.labels[i]) + ")";
    return fail(at(at(c.ptr, "upper"), i),
                invalid("sets.box.bounds", "Lower bound " + shortest(lower[i]) + " exceeds upper bound " +
                                               shortest(upper[i]) + " in " + coordinate));
  }
  // The same two bounds give inequalities for a safe set and a list of corners elsewhere. Corners
  // double with each dimension: 10 coordinates make 1024, which a max_points_per_stage of 1000
  // does not allow. The smaller of the two limits goes to the builder so that it can refuse before
  // making them.
  if (c.role.use == SetUse::containment) {
    made = sets::box(c.header.id, lower, upper, c.header.labels);
  } else {
    made = sets::box_corners(c.header.id, lower, upper, std::min(c.corner_limit, max_box_corners), c.header.labels);
  }
  return true;
}

bool Reader::h_set(SetContext& c, std::optional<SetResult>& made) {
  if (!object(c.v, c.ptr, {"kind", "id", "labels", "A", "b", "A_eq", "b_eq"}) || !set_header(c)) return false;
  // The matrices start with no rows but with the full column count, so equalities left out of the
  // file still reach the factory as a 0 by dim matrix of the right width.
  AuthoredMatrix A{0, c.dim, {}};
  AuthoredMatrix A_eq{0, c.dim, {}};
  std::vector<double> b;
  std::vector<double> b_eq;
  const json* a = require(c.v, c.ptr, "A");
  if (a == nullptr || !matrix(*a, at(c.ptr, "A"), std::nullopt, c.dim, A)) return false;
  const json* bv = require(c.v, c.ptr, "b");
  // A comes first because its row count is the length that b must have; A_eq and b_eq follow the
  // same order.
  if (bv == nullptr || !reals(*bv, at(c.ptr, "b"), A.rows, b)) return false;
  const json* ae = find(c.v, "A_eq");
  if (ae != nullptr && !matrix(*ae, at(c.ptr, "A_eq"), std::nullopt, c.dim, A_eq)) return false;
  const json* be = find(c.v, "b_eq");
  // b_eq may be left out only when there are no equality rows. The opposite case, b_eq without
  // A_eq, is held to length 0, so just an empty array passes.
  if (be == nullptr && A_eq.rows != 0) return fail(c.ptr, invalid("io.missing_member", "Missing member \"b_eq\""));
  if (be != nullptr && !reals(*be, at(c.ptr, "b_eq"), A_eq.rows, b_eq)) return false;
  std::optional<numeric::Matrix> mA, mA_eq;
  std::optional<numeric::Vector> vb, vb_eq;
  // Each conversion fills its optional on success and records a failure otherwise. The chain stops
  // at the first false, so the four dereferences below are reached only with values present.
  if (!numeric_matrix(A, at(c.ptr, "A"), mA) || !numeric_vector(b, at(c.ptr, "b"), vb) ||
      !numeric_matrix(A_eq, at(c.ptr, "A_eq"), mA_eq) || !numeric_vector(b_eq, at(c.ptr, "b_eq"), vb_eq)) {
    return false;
  }
  made = sets::Set::h_polyhedron(c.header, sets::HRepresentation{*mA, *vb, *mA_eq, *vb_eq});
  return true;
}

bool Reader::v_set(SetContext& c, std::optional<SetResult>& made) {
  if (!object(c.v, c.ptr, {"kind", "id", "labels", "vertices", "rays"}) || !set_header(c)) return false;
  AuthoredMatrix V{0, c.dim, {}};
  // Without "rays" this stays a 0 by dim matrix, which describes a set spanned by its vertices
  // alone.
  AuthoredMatrix R{0, c.dim, {}};
  const json* vv = require(c.v, c.ptr, "vertices");
  if (vv == nullptr || !matrix(*vv, at(c.ptr, "vertices"), std::nullopt, c.dim, V)) return false;
  const json* rv = find(c.v, "rays");
  if (rv != nullptr && !matrix(*rv, at(c.ptr, "rays"), std::nullopt, c.dim, R)) return false;
  std::optional<numeric::Matrix> mV, mR;
  if (!numeric_matrix(V, at(c.ptr, "vertices"), mV) || !numeric_matrix(R, at(c.ptr, "rays"), mR)) return false;
  made = sets::Set::v_polyhedron(c.header, sets::VRepresentation{*mV, *mR});
  return true;
}

// The point needs one number per coordinate; the resulting set is accepted for both uses, unlike
// the h and v kinds.
bool Reader::point_set(SetContext& c, std::optional<SetResult>& made) {
  if (!object(c.v, c.ptr, {"kind", "id", "labels", "point"}) || !set_header(c)) return false;
  std::vector<double> point;
  const json* pv = require(c.v, c.ptr, "point");
  if (pv == nullptr || !reals(*pv, at(c.ptr, "point"), c.dim, point)) return false;
  std::optional<numeric::Vector> vp;
  if (!numeric_vector(point, at(c.ptr, "point"), vp)) return false;
  made = sets::Set::singleton(c.header, *vp);
  return true;
}

// With no numbers in the file, the dimension of this set comes from the header alone, which took
// it from the place where the set is used. The universal set works the same way.
bool Reader::empty_set(SetContext& c, std::optional<SetResult>& made) {
  if (!object(c.v, c.ptr, {"kind", "id", "labels"}) || !set_header(c)) return false;
  made = sets::Set::empty(c.header);
  return true;
}

bool Reader::universal_set(SetContext& c, std::optional<SetResult>& made) {
  if (!object(c.v, c.ptr, {"kind", "id", "labels"}) || !set_header(c)) return false;
  made = sets::Set::universal(c.header);
  return true;
}

// The set kinds of the format, the uses the analyses accept each in, and their readers.
struct SetKind {
  const char* name;
  bool for_points;       // initial and disturbance sets, whose points are enumerated
  bool for_containment;  // safe sets, tested by their constraints
  bool (Reader::*read)(SetContext&, std::optional<SetResult>&);
};

// Lookup, the check of use and the lists in messages all read this table, so a new kind needs a
// row here and a reader. The names must stay distinct, since the lookup in Reader::set goes
// through the whole table and keeps the last match.
constexpr SetKind set_kinds[] = {
    {"box", true, true, &Reader::box_set},     {"h", false, true, &Reader::h_set},
    {"v", true, false, &Reader::v_set},        {"point", true, true, &Reader::point_set},
    {"empty", true, true, &Reader::empty_set}, {"universal", false, true, &Reader::universal_set},
};

// "box, h, v, point, empty or universal": the kinds a use accepts (every kind for none).
std::string kind_list(std::optional<SetUse> use) {
  std::vector<std::string> names;
  for (const SetKind& k : set_kinds) {
    // An empty optional equals neither use, so with no use given both filters are passed over and
    // the list names all the kinds.
    if (use == SetUse::points && !k.for_points) continue;
    if (use == SetUse::containment && !k.for_containment) continue;
    names.push_back(k.name);
    if (use == SetUse::points && names.back() == "box") names.back() += " (read as its corners)";
  }
  std::string list;
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The last name is joined with "or" and the earlier ones with commas. For points the result is
    // "box (read as its corners), v, point or empty".
    if (i != 0) list += i + 1 == names.size() ? " or " : ", ";
    list += names[i];
  }
  return list;
}

bool Reader::set(const json& v, const std::string& ptr, std::size_t dim, SetRole role, const std::string& default_id,
                 std::size_t corner_limit, std::optional<sets::Set>& out) {
  if (!v.is_object()) return type_error(ptr, "an object", v);
  // The kind is read before the other members are checked, because it decides which members are
  // allowed.
  const json* kind_value = require(v, ptr, "kind");
  std::string kind;
  if (kind_value == nullptr || !text(*kind_value, at(ptr, "kind"), kind)) return false;
  const SetKind* found = nullptr;
  for (const SetKind& k : set_kinds) found = kind == k.name ? &k : found;
  if (found == nullptr) {
    return fail(at(ptr, "kind"), invalid("io.kind", "Unknown set kind " + quote(kind) + "; expected " + kind_list({})));
  }
  // A kind the analyses cannot use in this place is refused here, where the file says it.
  const bool points = role.use == SetUse::points;
  if (!(points ? found->for_points : found->for_containment)) {
    const char* why = points ? ", whose points are enumerated" : ", which is tested by its constraints";
    return fail(at(ptr, "kind"), unsupported("io.kind", "Set kind " + quote(kind) + " cannot be " + role.name + why +
                                                            "; expected " + kind_list(role.use)));
  }

  SetContext c{v, ptr, dim, role, corner_limit, sets::SetHeader{default_id, dim, {}}};
  std::optional<SetResult> made;
  // A reader that returns true has stored a factory result in made, so the dereference below
  // holds. That result may still be the factory's refusal.
  if (!(this->*found->read)(c, made)) return false;
  if (auto* d = std::get_if<Diagnostic>(&*made)) {
    // The place is worked out before the Diagnostic is moved from, since set_member reads its
    // field.
    std::string where = set_member(ptr, *d, v);
    return fail(std::move(where), std::move(*d));
  }
  out.emplace(std::get<sets::Set>(std::move(*made)));
  return true;
}

// One set for every stage (an object), or one per stage (an array of exactly `count`).
bool Reader::set_list(const json& v, const std::string& ptr, std::size_t count, std::size_t dim, SetRole role,
                      const std::string& id_stem, std::size_t corner_limit, std::vector<sets::Set>& out) {
  // The single form is read and checked once, then copied, so the stages share one id. It is
  // checked even when count is 0 and no copy is kept. In the array form each set has its own
  // default id, such as "disturbance-0".
  if (v.is_object()) {
    std::optional<sets::Set> one;
    if (!set(v, ptr, dim, role, id_stem, corner_limit, one)) return false;
    out.assign(count, *one);
    return true;
  }
  if (!v.is_array()) return type_error(ptr, "a set or an array of sets", v);
  // The length is settled before the loop, which then indexes v up to count without a further
  // check.
  if (!length(v, ptr, count, "set")) return false;
  out.reserve(count);
  for (std::size_t k = 0; k < count; ++k) {
    std::optional<sets::Set> one;
    if (!set(v[k], at(ptr, k), dim, role, id_stem + "-" + std::to_string(k), corner_limit, one)) return false;
    out.push_back(std::move(*one));
  }
  return true;
}

bool Reader::dynamics(const json& v, const std::string& ptr, const model::SystemDimensions& dims,
                      model::AuthoredDynamics& out) {
  const std::size_t n = dims.state_dim;
  const std::size_t m = dims.control_dim;
  const std::size_t p = dims.external_dim;
  const json* a = require(v, ptr, "A");
  // The expected shapes come from dims: A is n by n, B is n by m, and E, when stated, is n by p. A
  // dimension taken from the first stage is thus tested against each matrix in full.
  if (a == nullptr || !matrix(*a, at(ptr, "A"), n, n, out.A)) return false;
  const json* b = require(v, ptr, "B");
  if (b == nullptr || !matrix(*b, at(ptr, "B"), n, m, out.B)) return false;
  // The defaults are sized only after A has shown, value by value, that n is as large as stated.
  if (const json* e = find(v, "E")) {
    if (!matrix(*e, at(ptr, "E"), n, p, out.E)) return false;
  } else if (p != n) {
    return fail(ptr, invalid("io.missing_member",
                             "Missing member \"E\" (the identity default needs as many disturbance as state coordinates)"));
  } else {
    out.E = AuthoredMatrix{n, n, std::vector<double>(n * n, 0.0)};
    // The values are stored row by row, so the diagonal of an n by n matrix is at i * n + i. For n
    // = 2 that sets entries 0 and 3 to 1.
    for (std::size_t i = 0; i < n; ++i) out.E.values[i * n + i] = 1.0;
  }
  if (const json* c = find(v, "c")) {
    if (!reals(*c, at(ptr, "c"), n, out.offset)) return false;
  } else {
    out.offset.assign(n, 0.0);
  }
  return true;
}

// The stated dimensions, or those the first stage's matrices show: the rows of A, the columns
// of B and of E (as many as the state when E is left to its identity default). What the
// matrices then hold is checked against them as they are read, so a shape that cannot show a
// dimension (a missing or mistyped matrix) is reported there.
bool Reader::dimensions(const json& v, const std::string& ptr, model::SystemDimensions& out) {
  if (const json* stated = find(v, "dimensions")) {
    const std::string dims_ptr = at(ptr, "dimensions");
    if (!object(*stated, dims_ptr, {"state", "control", "disturbance"})) return false;
    // A stated "dimensions" must give all three members; none of them is filled in from the
    // matrices.
    for (auto [key, target] : {std::pair{"state", &out.state_dim}, std::pair{"control", &out.control_dim},
                               std::pair{"disturbance", &out.external_dim}}) {
      const json* d = require(*stated, dims_ptr, key);
      if (d == nullptr || !count(*d, at(dims_ptr, key), *target)) return false;
    }
    return true;
  }
  const auto cannot_show = [&](const char* why) {
    return fail(ptr, invalid("io.missing_member", std::string("Missing member \"dimensions\" (") + why + ")"));
  };
  const json* first = &v;
  if (const json* per_stage = find(v, "dynamics")) {
    // An empty stage list has no first matrix to measure, so the dimensions must be stated. This
    // applies even to a problem with zero stages.
    if (per_stage->is_array() && per_stage->empty()) return cannot_show("no stage has matrices to show them");
    // True here is not approval: the dimensions stay as the caller set them, and system refuses
    // the mistyped member when it reads it, with a pointer to that member.
    if (!per_stage->is_array() || !(*per_stage)[0].is_object()) return true;
    first = &(*per_stage)[0];
  }
  const auto columns = [&](const char* name) -> std::size_t {
    const json* m = find(*first, name);
    // Only the first row is measured. Anything that is not an array whose first entry is an array
    // counts as width 0, and the later matrix check compares the real rows with that.
    return m != nullptr && m->is_array() && !m->empty() && (*m)[0].is_array() ? (*m)[0].size() : 0;
  };
  const json* A = find(*first, "A");
  // A missing or mistyped A is left to dynamics, which requires it and can point to its place.
  if (A == nullptr || !A->is_array()) return true;
  out.state_dim = A->size();
  if (out.state_dim == 0) {
    return cannot_show("matrices without rows do not show the control and disturbance dimensions");
  }
  out.control_dim = columns("B");
  // With E absent the disturbance takes the state dimension, which is what the identity default
  // needs. For A with 2 rows, B = [[0], [1]] and no E, the result is state 2, control 1 and
  // disturbance 2.
  out.external_dim = find(*first, "E") != nullptr ? columns("E") : out.state_dim;
  return true;
}

bool Reader::system(const json& v, const std::string& ptr, std::optional<model::System>& out) {
  if (!object(v, ptr, {"dimensions", "stages", "state_times", "A", "B", "E", "c", "dynamics"})) return false;
  model::SystemDimensions dims{};
  if (!dimensions(v, ptr, dims)) return false;
  std::size_t T = 0;
  const json* stages = require(v, ptr, "stages");
  if (stages == nullptr || !count(*stages, at(ptr, "stages"), T)) return false;
  // Tested before the stage count sizes anything: the list of dynamics, the times and the copies
  // of the sets all grow with it, and a short file could state a huge number.
  if (T > max_stages) {
    return fail(at(ptr, "stages"), unsupported("io.size", "More stages than the limit of " + std::to_string(max_stages)));
  }

  model::SystemSpec system_spec{dims, model::TimeDomain::discrete, model::AuthoredDynamics{}, {}};
  std::string dynamics_ptr = ptr;
  if (const json* per_stage = find(v, "dynamics")) {
    // Both forms together would leave it open which matrices count, so the first shorthand member
    // found next to "dynamics" is refused instead of ignored.
    for (const char* shorthand : {"A", "B", "E", "c"}) {
      if (v.contains(shorthand)) {
        return fail(at(ptr, shorthand), invalid("io.conflict", "Member \"dynamics\" excludes the shorthand A, B, E, c"),
                    true);
      }
    }
    dynamics_ptr = at(ptr, "dynamics");
    // Exactly one entry per stage is required, which also keeps the index k within the array
    // below.
    if (!array(*per_stage, dynamics_ptr) || !length(*per_stage, dynamics_ptr, T, "stage")) return false;
    std::vector<model::AuthoredDynamics> list(T);
    for (std::size_t k = 0; k < T; ++k) {
      const std::string stage_ptr = at(dynamics_ptr, k);
      // Later stages are held to the same dims as the first one, so the state, control and
      // disturbance sizes cannot change along the horizon.
      if (!object((*per_stage)[k], stage_ptr, {"A", "B", "E", "c"}) ||
          !dynamics((*per_stage)[k], stage_ptr, dims, list[k])) {
        return false;
      }
    }
    system_spec.dynamics = std::move(list);
  } else {
    // No member check is needed for the shorthand form: its matrices are members of the system
    // object, whose names were checked at the start.
    model::AuthoredDynamics single;
    if (!dynamics(v, ptr, dims, single)) return false;
    system_spec.dynamics = std::move(single);
  }

  std::vector<double> times;
  if (const json* t = find(v, "state_times")) {
    // There is one time more than there are stages, since a state exists before the first stage
    // and after each one. The default for T = 3 is 0, 1, 2, 3.
    if (!reals(*t, at(ptr, "state_times"), T + 1, times)) return false;
  } else {
    for (std::size_t k = 0; k <= T; ++k) times.push_back(static_cast<double>(k));
  }
  auto made = model::System::create(system_spec, times);
  if (auto* d = std::get_if<Diagnostic>(&made)) {
    // A fault in the times is placed at "state_times" only if the file has that member. Other
    // faults go to "dynamics", or to the system object when the shorthand is used.
    std::string where = d->field == "model.times" && v.contains("state_times") ? at(ptr, "state_times") : dynamics_ptr;
    return fail(std::move(where), std::move(*d));
  }
  out.emplace(std::get<model::System>(std::move(made)));
  return true;
}

bool Reader::objective(const json& v, const std::string& ptr, std::size_t n,
                       std::optional<optimization::Objective>& out) {
  if (!v.is_object()) return type_error(ptr, "an object", v);
  // As with sets, the kind comes first because each kind has its own list of allowed members.
  const json* kind_value = require(v, ptr, "kind");
  std::string kind;
  if (kind_value == nullptr || !text(*kind_value, at(ptr, "kind"), kind)) return false;

  // Starts from the default policy, and read_policy replaces just the tolerances that the file
  // states, so a policy with one member keeps the default for the other.
  optimization::ObjectivePolicy policy = optimization::default_objective_policy();
  const auto read_policy = [&] {
    const json* pv = find(v, "policy");
    if (pv == nullptr) return true;
    const std::string policy_ptr = at(ptr, "policy");
    if (!object(*pv, policy_ptr, {"absolute_tolerance", "relative_tolerance"})) return false;
    for (auto [key, target] : {std::pair{"absolute_tolerance", &policy.absolute_tolerance},
                               std::pair{"relative_tolerance", &policy.relative_tolerance}}) {
      const json* t = find(*pv, key);
      if (t != nullptr && !real(*t, at(policy_ptr, key), *target)) return false;
    }
    return true;
  };
  const auto read_offset = [&](double& offset) {
    const json* o = find(v, "offset");
    return o == nullptr || real(*o, at(ptr, "offset"), offset);
  };

  optimization::ObjectiveDefinition definition;
  // Follows the kind to the member that holds its main data: Q, C or coefficients. A refusal by
  // the factory that is not about the policy or the offset is placed there.
  std::string matrix_ptr = ptr;
  if (kind == "quadratic") {
    if (!object(v, ptr, {"kind", "policy", "Q", "q", "offset"}) || !read_policy()) return false;
    // The linear part starts as n zeros and the offset as 0, so a file may give Q alone.
    optimization::QuadraticDefinition q{{}, std::vector<double>(n, 0.0), 0.0};
    matrix_ptr = at(ptr, "Q");
    const json* Q = require(v, ptr, "Q");
    if (Q == nullptr || !matrix(*Q, matrix_ptr, n, n, q.quadratic)) return false;
    if (const json* lin = find(v, "q"); lin != nullptr && !reals(*lin, at(ptr, "q"), n, q.linear)) return false;
    if (!read_offset(q.offset)) return false;
    definition = std::move(q);
  } else if (kind == "residual_norm") {
    if (!object(v, ptr, {"kind", "policy", "C", "target"}) || !read_policy()) return false;
    optimization::ResidualNormDefinition r;
    matrix_ptr = at(ptr, "C");
    const json* C = require(v, ptr, "C");
    // C may have as many rows as it likes but needs n columns. Its row count then fixes the length
    // of target, so C must be read first: a C with 3 rows needs 3 target values.
    if (C == nullptr || !matrix(*C, matrix_ptr, std::nullopt, n, r.map)) return false;
    const json* target = require(v, ptr, "target");
    if (target == nullptr || !reals(*target, at(ptr, "target"), r.map.rows, r.target)) return false;
    definition = std::move(r);
  } else if (kind == "affine") {
    if (!object(v, ptr, {"kind", "policy", "coefficients", "offset"}) || !read_policy()) return false;
    optimization::AffineDefinition a{{}, 0.0};
    matrix_ptr = at(ptr, "coefficients");
    const json* c = require(v, ptr, "coefficients");
    if (c == nullptr || !reals(*c, matrix_ptr, n, a.coefficients) || !read_offset(a.offset)) return false;
    definition = std::move(a);
  } else {
    return fail(at(ptr, "kind"),
                invalid("io.kind", "Unknown objective kind " + quote(kind) + "; expected quadratic, residual_norm or affine"));
  }

  auto made = optimization::Objective::create(definition, policy);
  if (auto* d = std::get_if<Diagnostic>(&made)) {
    // Policy and offset are optional, so a fault in one that the file leaves out is placed at the
    // objective as a whole.
    std::string where = d->field == "objective.policy" || d->field == "objective.assurance"
                            ? (v.contains("policy") ? at(ptr, "policy") : ptr)
                        : d->field == "objective.offset" ? (v.contains("offset") ? at(ptr, "offset") : ptr)
                                                         : matrix_ptr;
    return fail(std::move(where), std::move(*d));
  }
  // The factory can also stop without an answer. A read has no such result, so the stop becomes an
  // unsupported-input failure that keeps its message.
  if (auto* stop = std::get_if<StopReport>(&made)) {
    return fail(matrix_ptr, unsupported("io.objective", stop->message));
  }
  out.emplace(std::get<optimization::Objective>(std::move(made)));
  return true;
}

// The three limits are required and have no defaults, unlike the search settings. The file has to
// say how much work it allows.
bool Reader::limits(const json& v, const std::string& ptr, planning::SearchLimits& out) {
  if (!object(v, ptr, {"max_plans", "max_points_per_stage", "near_optimal_tolerance"})) return false;
  const json* plans = require(v, ptr, "max_plans");
  if (plans == nullptr || !count(*plans, at(ptr, "max_plans"), out.max_plans)) return false;
  const json* points = require(v, ptr, "max_points_per_stage");
  if (points == nullptr || !count(*points, at(ptr, "max_points_per_stage"), out.max_points_per_stage)) return false;
  const json* tolerance = require(v, ptr, "near_optimal_tolerance");
  return tolerance != nullptr && real(*tolerance, at(ptr, "near_optimal_tolerance"), out.near_optimal_tolerance);
}

// Each member is optional and out arrives holding the defaults, so a setting that is absent keeps
// its default. An empty object gives the same settings as no "search" member.
bool Reader::search(const json& v, const std::string& ptr, SearchSettings& out) {
  if (!object(v, ptr, {"threads", "records", "method", "absolute_tolerance", "relative_tolerance"})) return false;
  if (const json* t = find(v, "threads"); t != nullptr && !count(*t, at(ptr, "threads"), out.threads)) return false;
  if (const json* r = find(v, "records")) {
    std::string detail;
    if (!text(*r, at(ptr, "records"), detail)) return false;
    if (detail == "full") {
      out.records = RecordDetail::full;
    } else if (detail == "compact") {
      out.records = RecordDetail::compact;
    } else {
      return fail(at(ptr, "records"), invalid("io.kind", "Unknown record detail " + quote(detail) + "; expected full or compact"));
    }
  }
  if (const json* m = find(v, "method")) {
    std::string method;
    if (!text(*m, at(ptr, "method"), method)) return false;
    if (method == "exhaustive") {
      out.method = SearchMethod::exhaustive;
    } else if (method == "pruned") {
      out.method = SearchMethod::pruned;
    } else {
      return fail(at(ptr, "method"),
                  invalid("io.kind", "Unknown search method " + quote(method) + "; expected exhaustive or pruned"));
    }
  }
  // Each key is paired with a pointer to its field, so a stated value goes straight into out and
  // an absent one leaves the field alone.
  for (auto [key, target] : {std::pair{"absolute_tolerance", &out.absolute_tolerance},
                             std::pair{"relative_tolerance", &out.relative_tolerance}}) {
    const json* t = find(v, key);
    if (t != nullptr && !real(*t, at(ptr, key), *target)) return false;
  }
  return true;
}

// The order of the rows matters: a row's position is the action index by which plans and outcomes
// refer to it. Each row needs m numbers, and an empty array passes this reader.
bool Reader::actions(const json& v, const std::string& ptr, std::size_t m, std::vector<std::vector<double>>& out) {
  if (!array(v, ptr)) return false;
  out.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!reals(v[i], at(ptr, i), m, out[i])) return false;
  }
  return true;
}

std::optional<ProblemFile> Reader::problem(const json& root) {
  if (!root.is_object()) {
    type_error("", "an object", root);
    return std::nullopt;
  }
  // The schema first: a file of another schema is refused as such, not member by member.
  std::string schema;
  const json* schema_value = require(root, "", "schema");
  if (schema_value == nullptr || !text(*schema_value, "/schema", schema)) return std::nullopt;
  if (schema != problem_schema) {
    fail("/schema", unsupported("io.schema", "Unknown schema " + quote(schema) + "; expected " + quote(problem_schema)));
    return std::nullopt;
  }
  if (!object(root, "", {"schema", "problem_id", "request_id", "system", "initial", "disturbance", "safe", "actions",
                         "objective", "limits", "search"})) {
    return std::nullopt;
  }
  std::string problem_id;
  std::string request_id;
  const json* pid = require(root, "", "problem_id");
  if (pid == nullptr || !text(*pid, "/problem_id", problem_id)) return std::nullopt;
  const json* rid = require(root, "", "request_id");
  if (rid == nullptr || !text(*rid, "/request_id", request_id)) return std::nullopt;

  planning::SearchLimits search_limits{};
  // Read ahead of the system and the sets because max_points_per_stage bounds the corners made for
  // a box.
  const json* lim = require(root, "", "limits");
  if (lim == nullptr || !limits(*lim, "/limits", search_limits)) return std::nullopt;
  SearchSettings settings;
  if (const json* s = find(root, "search"); s != nullptr && !search(*s, "/search", settings)) return std::nullopt;

  std::optional<model::System> sys;
  const json* sv = require(root, "", "system");
  if (sv == nullptr || !system(*sv, "/system", sys)) return std::nullopt;
  // A copy, taken from the built system and not from the file, so the control dimension can still
  // be read below after the system has been moved into the problem.
  const auto dims = sys->dimensions();
  const std::size_t T = sys->horizon();
  const std::size_t corner_limit = search_limits.max_points_per_stage;

  std::optional<sets::Set> initial;
  const json* iv = require(root, "", "initial");
  if (iv == nullptr || !set(*iv, "/initial", dims.state_dim, initial_role, "initial", corner_limit, initial)) {
    return std::nullopt;
  }
  std::vector<sets::Set> disturbances;
  const json* dv = require(root, "", "disturbance");
  // A disturbance acts during a stage, so there are T of these sets, while the safe sets below
  // cover the T + 1 states. For T = 3 the array forms need 3 and 4 entries.
  if (dv == nullptr || !set_list(*dv, "/disturbance", T, dims.external_dim, disturbance_role, "disturbance",
                                 corner_limit, disturbances)) {
    return std::nullopt;
  }
  std::vector<sets::Set> safe;
  const json* safe_value = require(root, "", "safe");
  if (safe_value == nullptr ||
      !set_list(*safe_value, "/safe", T + 1, dims.state_dim, safe_role, "safe", corner_limit, safe)) {
    return std::nullopt;
  }
  std::vector<std::vector<double>> catalogue;
  const json* av = require(root, "", "actions");
  if (av == nullptr || !actions(*av, "/actions", dims.control_dim, catalogue)) return std::nullopt;
  std::optional<optimization::Objective> obj;
  const json* ov = require(root, "", "objective");
  if (ov == nullptr || !objective(*ov, "/objective", dims.state_dim, obj)) return std::nullopt;

  return ProblemFile{
      planning::FiniteMinimaxProblem{std::move(problem_id), std::move(request_id), std::move(*sys), std::move(*initial),
                                     dims.control_dim, std::move(catalogue), std::move(disturbances), std::move(safe),
                                     std::move(*obj)},
      search_limits, settings};
}

ReadError file_error(const std::string& source, Diagnostic d) { return ReadError{source, "", 0, 0, std::move(d)}; }

}  // namespace

ReadError place(std::string_view text, std::string source, std::string pointer, Diagnostic diagnostic) {
  // The position is found first, because the pointer is moved into the result on the next line.
  const detail::TextPosition where = detail::locate(text, pointer, false);
  return ReadError{std::move(source), std::move(pointer), where.line, where.column, std::move(diagnostic)};
}

ReadResult read_problem(std::string_view text, std::string source) {
  // Also covers text that did not come from a file, and stops oversized input before the parser
  // builds a tree from it.
  if (text.size() > max_problem_file_bytes) {
    return file_error(source, unsupported("io.file", "Larger than the limit of " +
                                                         std::to_string(max_problem_file_bytes) + " bytes"));
  }
  auto parsed = detail::parse_json(text);
  // A parse failure brings its own position, so the text is not searched again as it is for
  // failures of the walk.
  if (auto* f = std::get_if<detail::ParseFailure>(&parsed)) {
    return ReadError{std::move(source), std::move(f->pointer), f->position.line, f->position.column,
                     std::move(f->diagnostic)};
  }
  json& document = std::get<json>(parsed);
  // Declared after the parse result it refers to, so it is destroyed first and acts on a document
  // that still exists, whichever return is taken.
  const detail::ReleaseOnExit released(document);
  Reader reader;
  std::optional<ProblemFile> file = reader.problem(document);
  if (file) return std::move(*file);
  // Relies on the Reader's contract: no problem returned means a failure was recorded. A reader
  // that gave up without recording one would make this dereference invalid.
  Failure& failure = *reader.failure;
  // The walk carries pointers and no positions, so the line and column are looked up in the text
  // here, once and only for a refused document. This must come before the pointer is moved into
  // the error.
  const detail::TextPosition where = detail::locate(text, failure.pointer, failure.at_key);
  return ReadError{std::move(source), std::move(failure.pointer), where.line, where.column,
                   std::move(failure.diagnostic)};
}

}  // namespace qor::io
