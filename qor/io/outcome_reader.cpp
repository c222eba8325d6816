/*
 * Turns the text of an outcome file into an OutcomeDocument, or into a ReadError with the JSON
 * Pointer, line and column of the problem. read_outcome_file loads the bytes, read_outcome parses
 * them, and OutcomeReader::document picks a branch from the schema, method, status and record
 * detail. The helpers return false or nullopt on bad input and leave the reason in the reader's
 * failure, which read_outcome turns into a position at the end. The functions in detail read plan
 * records and sets, and take the reader as an argument so that other documents can use them too.
 */
#include "qor/io/outcome_reader.hpp"

#include <cstdio>
#include <limits>
#include <optional>
#include <utility>

#include "qor/io/json_source_internal.hpp"
#include "qor/io/outcome_internal.hpp"
#include "qor/numeric/to_string.hpp"

namespace qor::io {
namespace detail {

// The writer turns infinities and NaN alike into null, so which one it was is lost; the caller
// names the value that makes sense for its member. The pruning threshold, for example, reads null
// as plus infinity.
bool real_or_null(JsonReader& r, const json& v, const std::string& ptr, double null_value, double& out) {
  if (v.is_null()) {
    out = null_value;
    return true;
  }
  return r.real(v, ptr, out);
}

// Each entry is checked under its own pointer, such as "/plans/0/action_indices/2", so that an
// error points at the entry and not at the array. On failure `out` may be partly filled.
bool read_counts(JsonReader& r, const json& v, const std::string& ptr, std::vector<std::size_t>& out) {
  if (!r.array(v, ptr)) return false;
  out.resize(v.size());
  for (std::size_t i = 0; i < v.size(); ++i) {
    if (!r.count(v[i], at(ptr, i), out[i])) return false;
  }
  return true;
}

// The array's own size is passed as the expected length, so any length is accepted here. The array
// check must come first, because size() of a JSON scalar is 1 and would say nothing useful.
bool read_reals(JsonReader& r, const json& v, const std::string& ptr, std::vector<double>& out) {
  return r.array(v, ptr) && r.reals(v, ptr, v.size(), out);
}

namespace {

// A missing member reads as a matrix of 0 rows and n columns, which is how write_set's omitted
// "A_eq" and "rays" come back. The row count is left open, while n is passed as the column count.
// If the conversion fails for a missing member, the error points at the set itself, as there is no
// member to point at.
bool read_matrix(JsonReader& r, const json& set, const std::string& ptr, std::string_view key, std::size_t n,
                 std::optional<numeric::Matrix>& out) {
  numeric::AuthoredMatrix authored{0, n, {}};
  if (const json* m = JsonReader::find(set, key);
      m != nullptr && !r.matrix(*m, at(ptr, key), std::nullopt, n, authored)) {
    return false;
  }
  return r.numeric_matrix(authored, JsonReader::find(set, key) ? at(ptr, key) : ptr, out);
}

// A missing member gives an empty vector, whatever n is; n is the expected length only when the
// member exists.
bool read_vector(JsonReader& r, const json& set, const std::string& ptr, std::string_view key, std::size_t n,
                 std::optional<numeric::Vector>& out) {
  std::vector<double> values;
  const json* v = JsonReader::find(set, key);
  if (v != nullptr && !r.reals(*v, at(ptr, key), n, values)) return false;
  return r.numeric_vector(values, v ? at(ptr, key) : ptr, out);
}

// The number of rows of b (or b_eq), which an H set's matrix must have.
std::size_t rows_of(const json& set, std::string_view key) {
  const json* v = JsonReader::find(set, key);
  return v != nullptr && v->is_array() ? v->size() : 0;
}

}  // namespace

// The kind is not known yet when the members are checked, so the list is the union over all kinds.
// The text does not store the dimension: the caller supplies n, and it goes into the header and
// sets the column count of each matrix. `out` is filled only when the whole set has been read and
// its factory has accepted it.
bool read_set(JsonReader& r, const json& v, const std::string& ptr, std::size_t n, std::optional<sets::Set>& out) {
  if (!r.object(v, ptr, {"kind", "id", "labels", "A", "b", "A_eq", "b_eq", "vertices", "rays", "point"})) return false;
  std::string kind;
  sets::SetHeader header{"", n, {}};
  const json* k = r.require(v, ptr, "kind");
  if (k == nullptr || !r.text(*k, at(ptr, "kind"), kind)) return false;
  const json* id = r.require(v, ptr, "id");
  if (id == nullptr || !r.text(*id, at(ptr, "id"), header.id)) return false;
  if (const json* labels = JsonReader::find(v, "labels")) {
    const std::string labels_ptr = at(ptr, "labels");
    if (!r.array(*labels, labels_ptr)) return false;
    header.labels.resize(labels->size());
    for (std::size_t i = 0; i < labels->size(); ++i) {
      if (!r.text((*labels)[i], at(labels_ptr, i), header.labels[i])) return false;
    }
  }
  // Starts out as a Diagnostic because a Set has no empty state; each known kind below overwrites
  // it.
  std::variant<sets::Set, Diagnostic> made = Diagnostic{};
  if (kind == "h") {
    std::optional<numeric::Matrix> A, A_eq;
    std::optional<numeric::Vector> b, b_eq;
    if (!read_matrix(r, v, ptr, "A", n, A) || !read_vector(r, v, ptr, "b", rows_of(v, "b"), b) ||
        !read_matrix(r, v, ptr, "A_eq", n, A_eq) || !read_vector(r, v, ptr, "b_eq", rows_of(v, "b_eq"), b_eq)) {
      return false;
    }
    // The four optionals can be dereferenced because each read above succeeded, and a successful
    // read fills its optional even when the member is missing.
    made = sets::Set::h_polyhedron(header, sets::HRepresentation{*A, *b, *A_eq, *b_eq});
  } else if (kind == "v") {
    std::optional<numeric::Matrix> V, R;
    if (!read_matrix(r, v, ptr, "vertices", n, V) || !read_matrix(r, v, ptr, "rays", n, R)) return false;
    made = sets::Set::v_polyhedron(header, sets::VRepresentation{*V, *R});
  } else if (kind == "point") {
    std::optional<numeric::Vector> p;
    if (!read_vector(r, v, ptr, "point", n, p)) return false;
    made = sets::Set::singleton(header, *p);
  } else if (kind == "empty") {
    made = sets::Set::empty(header);
  } else if (kind == "universal") {
    made = sets::Set::universal(header);
  } else {
    return r.fail(at(ptr, "kind"), invalid("io.kind", "Unknown set kind " + quote(kind)));
  }
  // A refusal by the factory concerns the set as a whole, so it is reported at the set's pointer
  // and not at one member.
  if (auto* d = std::get_if<Diagnostic>(&made)) return r.fail(ptr, std::move(*d));
  out.emplace(std::get<sets::Set>(std::move(made)));
  return true;
}

namespace {

// The members every record has; `status` is "evaluated" or "rejected".
bool record_head(JsonReader& r, const json& v, const std::string& ptr, std::size_t plan, std::string& status,
                 std::vector<std::size_t>& action_indices) {
  // Only the type is checked here. The allowed members depend on the status, so the body readers
  // check the member list once the status is known.
  if (!v.is_object()) return r.type_error(ptr, "an object", v);
  std::size_t number = 0;
  const json* p = r.require(v, ptr, "plan");
  if (p == nullptr || !r.count(*p, at(ptr, "plan"), number)) return false;
  // The caller says which plan number belongs here, so a record that is out of order, repeated or
  // skipped in a list numbered by position stops the read.
  if (number != plan) {
    return r.fail(at(ptr, "plan"),
                  invalid("io.plan", "Expected plan " + std::to_string(plan) + ", found " + std::to_string(number)));
  }
  const json* s = r.require(v, ptr, "status");
  if (s == nullptr || !r.text(*s, at(ptr, "status"), status)) return false;
  if (status != "evaluated" && status != "rejected") {
    return r.fail(at(ptr, "status"), invalid("io.kind", "Unknown record status " + quote(status)));
  }
  const json* a = r.require(v, ptr, "action_indices");
  return a != nullptr && read_counts(r, *a, at(ptr, "action_indices"), action_indices);
}

// The members shared with evaluated records are listed again, because this check covers the whole
// object. Their values were already read by record_head.
bool rejected_body(JsonReader& r, const json& v, const std::string& ptr, planning::RejectedPlan& out) {
  if (!r.object(v, ptr, {"plan", "status", "action_indices", "stage", "violating_successor"})) return false;
  const json* stage = r.require(v, ptr, "stage");
  if (stage == nullptr || !r.count(*stage, at(ptr, "stage"), out.stage)) return false;
  const json* s = r.require(v, ptr, "violating_successor");
  return s != nullptr && read_reals(r, *s, at(ptr, "violating_successor"), out.violating_successor);
}

// Serves both evaluated types. Only the full one lists "terminal_set" as a member and reads it, so
// a compact record is checked against the shorter list.
template <class Evaluated>
bool evaluated_body(JsonReader& r, const json& v, const std::string& ptr, Evaluated& out) {
  constexpr bool full = std::is_same_v<Evaluated, planning::EvaluatedPlan>;
  if (full ? !r.object(v, ptr,
                       {"plan", "status", "action_indices", "value", "maximizer", "evaluated_vertices", "terminal_set"})
           : !r.object(v, ptr, {"plan", "status", "action_indices", "value", "maximizer", "evaluated_vertices"})) {
    return false;
  }
  const json* value = r.require(v, ptr, "value");
  if (value == nullptr || !r.real(*value, at(ptr, "value"), out.value)) return false;
  const json* m = r.require(v, ptr, "maximizer");
  if (m == nullptr || !read_reals(r, *m, at(ptr, "maximizer"), out.maximizer)) return false;
  const json* e = r.require(v, ptr, "evaluated_vertices");
  if (e == nullptr || !r.count(*e, at(ptr, "evaluated_vertices"), out.evaluated_vertices)) return false;
  if constexpr (full) {
    const json* t = r.require(v, ptr, "terminal_set");
    std::optional<sets::Set> set;
    // The set takes its dimension from the length of the maximizer, so "maximizer" must be read
    // before this point. A maximizer with 3 entries means a terminal set in 3 dimensions.
    if (t == nullptr || !read_set(r, *t, at(ptr, "terminal_set"), out.maximizer.size(), set)) return false;
    out.terminal_set = *set;
  }
  return true;
}

// An EvaluatedPlan holds a Set, which has no empty state: one is made to be overwritten.
planning::EvaluatedPlan blank_evaluated() {
  // std::get throws std::bad_variant_access if the factory ever refuses this header, so the header
  // has to stay one that Set::empty accepts.
  return planning::EvaluatedPlan{
      {}, 0.0, {}, 0, std::get<sets::Set>(sets::Set::empty(sets::SetHeader{"blank", 0, {}}))};
}

// Record is the variant to fill and Evaluated is its evaluated alternative. The head is read first
// because its status picks the body; the action indices are then moved into whichever plan type is
// built. `out` is assigned only after the body has been read in full.
template <class Record, class Evaluated>
bool any_record(JsonReader& r, const json& v, const std::string& ptr, std::size_t plan, Record& out) {
  std::string status;
  std::vector<std::size_t> indices;
  if (!record_head(r, v, ptr, plan, status, indices)) return false;
  if (status == "rejected") {
    planning::RejectedPlan rejected{std::move(indices), 0, {}};
    if (!rejected_body(r, v, ptr, rejected)) return false;
    out = std::move(rejected);
    return true;
  }
  // The lambda picks the starting value at compile time: an EvaluatedPlan needs the blank one
  // because of its Set, while the compact type can be value-initialized.
  Evaluated evaluated = [] {
    if constexpr (std::is_same_v<Evaluated, planning::EvaluatedPlan>) {
      return blank_evaluated();
    } else {
      return Evaluated{};
    }
  }();
  evaluated.action_indices = std::move(indices);
  if (!evaluated_body(r, v, ptr, evaluated)) return false;
  out = std::move(evaluated);
  return true;
}

}  // namespace

bool read_record(JsonReader& r, const json& v, const std::string& ptr, std::size_t plan, planning::PlanRecord& out) {
  return any_record<planning::PlanRecord, planning::EvaluatedPlan>(r, v, ptr, plan, out);
}
bool read_record(JsonReader& r, const json& v, const std::string& ptr, std::size_t plan,
                 planning::CompactPlanRecord& out) {
  return any_record<planning::CompactPlanRecord, planning::CompactEvaluatedPlan>(r, v, ptr, plan, out);
}
// For places where an evaluated plan is not allowed. It fills `out` directly, so after a failure
// `out` may hold the indices or stage of a record that was refused.
bool read_record(JsonReader& r, const json& v, const std::string& ptr, std::size_t plan, planning::RejectedPlan& out) {
  std::string status;
  if (!record_head(r, v, ptr, plan, status, out.action_indices)) return false;
  if (status != "rejected") return r.fail(at(ptr, "status"), invalid("io.kind", "Expected a rejected plan"));
  return rejected_body(r, v, ptr, out);
}

}  // namespace detail

namespace {

using detail::at;
using detail::invalid;
using detail::json;
using detail::JsonReader;
using detail::quote;

// Each method reads one part of the root object and passes failure up as false or nullopt. A path
// that returns nothing must first have recorded a failure in the base reader, since read_outcome
// dereferences it without a test.
class OutcomeReader : public JsonReader {
 public:
  std::optional<OutcomeDocument> document(const json& root) {
    // Every member of every status and method; which of them a status needs is checked one by one.
    if (!object(root, "",
                {"schema", "method", "status", "problem_id", "request_id", "assurance", "value", "minimizing_plans",
                 "records", "plans", "pruning", "diagnostics", "stop"})) {
      return std::nullopt;
    }
    std::string schema;
    const json* s = require(root, "", "schema");
    if (s == nullptr || !text(*s, "/schema", schema)) return std::nullopt;
    // Checked before the other values, so that a file with a different schema is reported as
    // unsupported and not as having some odd member.
    if (schema != outcome_schema) {
      fail("/schema",
           detail::unsupported("io.schema", "Unknown schema " + quote(schema) + "; expected " + quote(outcome_schema)));
      return std::nullopt;
    }
    // "method" is optional: a file without it is read as an exhaustive search.
    bool pruned = false;
    if (const json* m = find(root, "method")) {
      std::string method;
      if (!text(*m, "/method", method)) return std::nullopt;
      if (method != "pruned" && method != "exhaustive") {
        fail("/method", invalid("io.kind", "Unknown method " + quote(method) + "; expected exhaustive or pruned"));
        return std::nullopt;
      }
      pruned = method == "pruned";
    }
    const json* st = require(root, "", "status");
    std::string status;
    if (st == nullptr || !text(*st, "/status", status)) return std::nullopt;
    // The array's size serves as "not found". A match gives the position in outcome_status_names,
    // and the code below relies on that order: 0 is optimal, 1 is infeasible, and 2 to 5 are the
    // endings without plan records.
    std::size_t index = std::size(outcome_status_names);
    for (std::size_t i = 0; i < std::size(outcome_status_names); ++i) {
      if (status == outcome_status_names[i]) index = i;
    }
    if (index == std::size(outcome_status_names)) {
      fail("/status", invalid("io.kind", "Unknown status " + quote(status)));
      return std::nullopt;
    }
    if (pruned) return pruned_outcome(root, index);
    // An ending has no records, so "records" is not asked for and the result is typed as
    // FiniteMinimaxOutcome. Only for optimal and infeasible does "records" choose between the full
    // and the compact type.
    if (index > 1) return wrap(ending<planning::FiniteMinimaxOutcome>(root, index));
    std::string records;
    const json* r = require(root, "", "records");
    if (r == nullptr || !text(*r, "/records", records)) return std::nullopt;
    if (records == "full") return exhaustive<planning::NumericalOptimal, planning::FiniteMinimaxOutcome>(root, index);
    if (records == "compact") return exhaustive<planning::CompactOptimal, planning::CompactMinimaxOutcome>(root, index);
    fail("/records", invalid("io.kind", "Unknown record detail " + quote(records) + "; expected full or compact"));
    return std::nullopt;
  }

 private:
  // Lifts a typed outcome into the document type and passes nullopt through, so that the callers
  // of ending() need no check of their own.
  template <class Outcome>
  static std::optional<OutcomeDocument> wrap(std::optional<Outcome> outcome) {
    if (!outcome) return std::nullopt;
    return OutcomeDocument{std::move(*outcome)};
  }

  bool ids(const json& root, std::string& problem_id, std::string& request_id) {
    const json* p = require(root, "", "problem_id");
    if (p == nullptr || !text(*p, "/problem_id", problem_id)) return false;
    const json* q = require(root, "", "request_id");
    return q != nullptr && text(*q, "/request_id", request_id);
  }

  // Only the numerical assurance is accepted. This is why the callers need no value back and set
  // Assurance::numerical themselves.
  bool assurance(const json& root) {
    std::string a;
    const json* v = require(root, "", "assurance");
    if (v == nullptr || !text(*v, "/assurance", a)) return false;
    if (a != optimization::to_string(planning::Assurance::numerical))
      return fail("/assurance", invalid("io.kind", "Unknown assurance " + quote(a)));
    return true;
  }

  // Keeps only the plan number of each entry. "action_indices" and "actions" are allowed as
  // members, but their values are not read.
  bool minimizing(const json& root, std::vector<std::size_t>& out) {
    const json* m = require(root, "", "minimizing_plans");
    if (m == nullptr || !array(*m, "/minimizing_plans")) return false;
    out.resize(m->size());
    for (std::size_t i = 0; i < m->size(); ++i) {
      const std::string ptr = at("/minimizing_plans", i);
      if (!object((*m)[i], ptr, {"plan", "action_indices", "actions"})) return false;
      const json* p = require((*m)[i], ptr, "plan");
      if (p == nullptr || !count(*p, at(ptr, "plan"), out[i])) return false;
    }
    return true;
  }

  // The position is the plan number here: the entry at "/plans/3" must say "plan": 3. The type of
  // the vector's elements picks the read_record overload, so a vector of RejectedPlan refuses
  // evaluated records.
  template <class Record>
  bool plans(const json& root, std::vector<Record>& out) {
    const json* p = require(root, "", "plans");
    if (p == nullptr || !array(*p, "/plans")) return false;
    out.reserve(p->size());
    for (std::size_t i = 0; i < p->size(); ++i) {
      // Only a starting value to read into; a successful read_record overwrites it.
      Record record = planning::RejectedPlan{};
      if (!detail::read_record(*this, (*p)[i], at("/plans", i), i, record)) return false;
      out.push_back(std::move(record));
    }
    return true;
  }

  // Reads statuses 2 to 5, so callers must have handled 0 and 1 before; anything outside 2 to 4
  // ends up in the "stopped" branch. The two ids are required and checked even though none of
  // these alternatives is built with them.
  template <class Outcome>
  std::optional<Outcome> ending(const json& root, std::size_t index) {
    std::string problem_id, request_id;
    if (!ids(root, problem_id, request_id)) return std::nullopt;
    switch (index) {
      case 2: return Outcome{planning::EmptyCatalogue{}};
      case 3: return Outcome{planning::NoScenarios{}};
      case 4: {
        const json* d = require(root, "", "diagnostics");
        if (d == nullptr || !array(*d, "/diagnostics")) return std::nullopt;
        // Sized up front so that the field and message texts are read straight into their entries.
        // The list is given out only if every entry was read.
        std::vector<Diagnostic> list(d->size());
        for (std::size_t i = 0; i < d->size(); ++i) {
          const std::string ptr = at("/diagnostics", i);
          const json& item = (*d)[i];
          if (!object(item, ptr, {"kind", "field", "message"})) return std::nullopt;
          std::string kind;
          const json* k = require(item, ptr, "kind");
          const json* f = require(item, ptr, "field");
          const json* m = require(item, ptr, "message");
          if (k == nullptr || f == nullptr || m == nullptr || !text(*k, at(ptr, "kind"), kind) ||
              !text(*f, at(ptr, "field"), list[i].field) || !text(*m, at(ptr, "message"), list[i].message)) {
            return std::nullopt;
          }
          // Compared with to_string's own spelling, so the names in files follow that function. A
          // further DiagnosticKind needs a branch here before files that use it can be read.
          if (kind == qor::to_string(DiagnosticKind::invalid_input)) {
            list[i].kind = DiagnosticKind::invalid_input;
          } else if (kind == qor::to_string(DiagnosticKind::unsupported)) {
            list[i].kind = DiagnosticKind::unsupported;
          } else {
            fail(at(ptr, "kind"), invalid("io.kind", "Unknown diagnostic kind " + quote(kind)));
            return std::nullopt;
          }
        }
        return Outcome{std::move(list)};
      }
      default: {
        const json* s = require(root, "", "stop");
        if (s == nullptr || !object(*s, "/stop", {"reason", "message"})) return std::nullopt;
        // The reason is provisional; `known` makes sure it was really matched, so an unrecognized
        // text cannot pass as "cancelled".
        StopReport stop{StopReason::cancelled, ""};
        std::string reason;
        const json* r = require(*s, "/stop", "reason");
        const json* m = require(*s, "/stop", "message");
        if (r == nullptr || m == nullptr || !text(*r, "/stop/reason", reason) ||
            !text(*m, "/stop/message", stop.message)) {
          return std::nullopt;
        }
        bool known = false;
        // A stop reason missing from this list is refused when read, so a new one must be added
        // here as well.
        for (const StopReason candidate :
             {StopReason::cancelled, StopReason::deadline_expired, StopReason::numerical_failure}) {
          if (reason == qor::to_string(candidate)) {
            stop.reason = candidate;
            known = true;
          }
        }
        if (!known) {
          fail("/stop/reason", invalid("io.kind", "Unknown stop reason " + quote(reason)));
          return std::nullopt;
        }
        return Outcome{std::move(stop)};
      }
    }
  }

  // Handles status 0 and 1 only. An infeasible outcome needs the ids, the assurance and the plans;
  // "value" and "minimizing_plans" are required only for an optimal one. Optimal and Outcome have
  // to belong together, as Outcome is built from Optimal.
  template <class Optimal, class Outcome>
  std::optional<OutcomeDocument> exhaustive(const json& root, std::size_t index) {
    std::string problem_id, request_id;
    if (!ids(root, problem_id, request_id) || !assurance(root)) return std::nullopt;
    if (index == 1) {
      planning::Infeasible infeasible{std::move(problem_id), std::move(request_id), {}, planning::Assurance::numerical};
      if (!plans(root, infeasible.rejected_plans)) return std::nullopt;
      return OutcomeDocument{Outcome{std::move(infeasible)}};
    }
    Optimal optimal{std::move(problem_id), std::move(request_id), 0.0, {}, {}, planning::Assurance::numerical};
    const json* v = require(root, "", "value");
    // The parts are read from left to right and the first failure ends the read, so a file with
    // several errors reports the value before the minimizing plans, and those before the records.
    if (v == nullptr || !real(*v, "/value", optimal.value) || !minimizing(root, optimal.minimizing_plan_indices) ||
        !plans(root, optimal.plans)) {
      return std::nullopt;
    }
    return OutcomeDocument{Outcome{std::move(optimal)}};
  }

  bool pruning_summary(const json& root, pruning::CertifiedReport& report) {
    const std::string ptr = "/pruning";
    const json* p = require(root, "", "pruning");
    if (p == nullptr || !object(*p, ptr,
                                {"candidate_plans", "rejected_plans", "pruned_plans", "rejected_subtrees",
                                 "pruned_subtrees", "nodes", "depths", "threshold"})) {
      return false;
    }
    // Pairs each member name with the report field it fills, so that a further plain count needs
    // one pair here and its name in the member list above.
    for (auto [key, target] :
         {std::pair{"candidate_plans", &report.candidate_plans}, std::pair{"rejected_plans", &report.rejected_plans},
          std::pair{"pruned_plans", &report.pruned_plans}, std::pair{"rejected_subtrees", &report.rejected_subtrees},
          std::pair{"pruned_subtrees", &report.pruned_subtrees}, std::pair{"nodes", &report.nodes}}) {
      const json* c = require(*p, ptr, key);
      if (c == nullptr || !count(*c, at(ptr, key), *target)) return false;
    }
    const json* depths = require(*p, ptr, "depths");
    const std::string dptr = at(ptr, "depths");
    if (depths == nullptr || !array(*depths, dptr)) return false;
    // Both vectors get one slot per entry of "depths", and the slot number is the depth itself.
    report.rejected_by_depth.assign(depths->size(), 0);
    report.pruned_by_depth.assign(depths->size(), 0);
    for (std::size_t i = 0; i < depths->size(); ++i) {
      const json& item = (*depths)[i];
      const std::string iptr = at(dptr, i);
      std::size_t depth = 0;
      if (!object(item, iptr, {"depth", "rejected_plans", "pruned_plans"})) return false;
      const json* d = require(item, iptr, "depth");
      const json* r = require(item, iptr, "rejected_plans");
      const json* q = require(item, iptr, "pruned_plans");
      if (d == nullptr || r == nullptr || q == nullptr || !count(*d, at(iptr, "depth"), depth) ||
          !count(*r, at(iptr, "rejected_plans"), report.rejected_by_depth[i]) ||
          !count(*q, at(iptr, "pruned_plans"), report.pruned_by_depth[i])) {
        return false;
      }
      // Entries must run 0, 1, 2 and so on without gaps, because their depth is not stored, only
      // implied by the slot. A third entry that says "depth": 3 is refused with "Expected depth
      // 2".
      if (depth != i) return fail(at(iptr, "depth"), invalid("io.plan", "Expected depth " + std::to_string(i)));
    }
    const json* t = require(*p, ptr, "threshold");
    const std::string tptr = at(ptr, "threshold");
    if (t == nullptr || !object(*t, tptr, {"value", "source", "plan"})) return false;
    const json* tv = require(*t, tptr, "value");
    const json* ts = require(*t, tptr, "source");
    const json* tp = require(*t, tptr, "plan");
    // The members are all looked up before the first value is read, so a missing one is reported
    // ahead of a malformed one. A null value reads as plus infinity, the counterpart of
    // append_double writing infinity as null.
    return tv != nullptr && ts != nullptr && tp != nullptr &&
           detail::real_or_null(*this, *tv, at(tptr, "value"), std::numeric_limits<double>::infinity(),
                                report.threshold.value) &&
           name(*ts, at(tptr, "source"), "name", pruning::all_threshold_sources, report.threshold.source) &&
           count(*tp, at(tptr, "plan"), report.threshold.plan);
  }

  // Candidates are numbered by plan, not by position; a full record brings its compact one.
  bool candidates(const json& root, bool full, std::vector<pruning::CertifiedCandidate>& out) {
    const json* p = require(root, "", "plans");
    if (p == nullptr || !array(*p, "/plans")) return false;
    for (std::size_t i = 0; i < p->size(); ++i) {
      const std::string ptr = at("/plans", i);
      const json& item = (*p)[i];
      std::size_t plan = 0;
      // The entry's own number is read first and then passed as the expected one, so an entry at
      // position 0 may be plan 7. If the entry is not an object or has no "plan", the number stays
      // 0 and read_record reports the problem.
      const json* n = item.is_object() ? find(item, "plan") : nullptr;
      if (n != nullptr && !count(*n, at(ptr, "plan"), plan)) return false;
      pruning::CertifiedCandidate c{plan, planning::RejectedPlan{}, std::nullopt};
      if (full) {
        planning::PlanRecord record = planning::RejectedPlan{};
        if (!detail::read_record(*this, item, ptr, plan, record)) return false;
        // The compact copy must be made before the record is moved into c.full. For compact files
        // c.full stays empty.
        c.record = planning::compact_record(record);
        c.full = std::move(record);
      } else if (!detail::read_record(*this, item, ptr, plan, c.record)) {
        return false;
      }
      out.push_back(std::move(c));
    }
    return true;
  }

  // The pruned counterpart of exhaustive(), with the record detail checked here because one
  // outcome type covers both. The candidates and the summary go into the same report, which is
  // then moved into either the infeasible or the optimal result.
  std::optional<OutcomeDocument> pruned_outcome(const json& root, std::size_t index) {
    if (index > 1) return wrap(ending<pruning::CertifiedMinimaxOutcome>(root, index));
    std::string problem_id, request_id;
    pruning::CertifiedReport report;
    if (!ids(root, problem_id, request_id) || !assurance(root)) return std::nullopt;
    std::string records;
    const json* r = require(root, "", "records");
    if (r == nullptr || !text(*r, "/records", records)) return std::nullopt;
    if (records != "full" && records != "compact") {
      fail("/records", invalid("io.kind", "Unknown record detail " + quote(records) + "; expected full or compact"));
      return std::nullopt;
    }
    if (!candidates(root, records == "full", report.candidates) || !pruning_summary(root, report)) return std::nullopt;
    if (index == 1) {
      return OutcomeDocument{pruning::CertifiedMinimaxOutcome{pruning::CertifiedInfeasible{
          std::move(problem_id), std::move(request_id), std::move(report), planning::Assurance::numerical}}};
    }
    pruning::CertifiedOptimal optimal{std::move(problem_id), std::move(request_id),         0.0, {},
                                      std::move(report),     planning::Assurance::numerical};
    const json* v = require(root, "", "value");
    if (v == nullptr || !real(*v, "/value", optimal.value) || !minimizing(root, optimal.minimizing_plan_indices)) {
      return std::nullopt;
    }
    return OutcomeDocument{pruning::CertifiedMinimaxOutcome{std::move(optimal)}};
  }
};

// For problems with the file as a whole: the pointer is empty, and line and column are 0, which no
// real position uses since those count from 1.
ReadError whole_file(const std::string& source, Diagnostic d) { return ReadError{source, "", 0, 0, std::move(d)}; }

}  // namespace

// The size is checked before parsing, so an oversized text costs no document; a text of exactly
// the limit is still accepted. Syntax errors arrive with their position, while errors found by the
// reader have only a pointer and need locate() to find it in the text.
OutcomeReadResult read_outcome(std::string_view text, std::string source) {
  if (text.size() > max_outcome_file_bytes) {
    return whole_file(source, detail::unsupported("io.file", "Larger than the limit of " +
                                                                 std::to_string(max_outcome_file_bytes) + " bytes"));
  }
  auto parsed = detail::parse_json(text);
  if (auto* f = std::get_if<detail::ParseFailure>(&parsed)) {
    return ReadError{std::move(source), std::move(f->pointer), f->position.line, f->position.column,
                     std::move(f->diagnostic)};
  }
  OutcomeReader reader;
  std::optional<OutcomeDocument> document = reader.document(std::get<json>(parsed));
  if (document) return std::move(*document);
  detail::Failure& failure = *reader.failure;
  // Must run before the next statement, which moves the pointer out of the failure.
  const detail::TextPosition where = detail::locate(text, failure.pointer, failure.at_key);
  return ReadError{std::move(source), std::move(failure.pointer), where.line, where.column,
                   std::move(failure.diagnostic)};
}

OutcomeReadResult read_outcome_file(const std::filesystem::path& path) {
  const std::string source = path.string();
  std::error_code ec;
  // The overload with an error code returns false instead of throwing, so a missing path, a
  // directory and a failed query all end in the same message.
  if (!std::filesystem::is_regular_file(path, ec))
    return whole_file(source, detail::invalid("io.file", "No such regular file"));
  std::FILE* stream = std::fopen(source.c_str(), "rb");
  if (stream == nullptr) return whole_file(source, detail::invalid("io.file", "Cannot be read"));
  std::string text;
  char buffer[65536];
  bool failed = false;
  // Stops soon after the limit is passed, so at most one buffer beyond it is read, however large
  // the file is. The surplus is kept on purpose: it makes read_outcome see a text above the limit
  // and refuse it.
  while (text.size() <= max_outcome_file_bytes) {
    const std::size_t got = std::fread(buffer, 1, sizeof buffer, stream);
    text.append(buffer, got);
    // A short read means either the end of the file or an error, and only ferror tells them apart.
    // It has to be asked before fclose, after which the stream may not be used. A file whose size
    // is a multiple of the buffer ends with a read of 0 bytes.
    if (got < sizeof buffer) {
      failed = std::ferror(stream) != 0;
      break;
    }
  }
  std::fclose(stream);
  if (failed) return whole_file(source, detail::invalid("io.file", "Cannot be read"));
  return read_outcome(text, source);
}

}  // namespace qor::io
