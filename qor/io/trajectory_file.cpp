/*
 * Turns a simulated run into JSON text and back, and reads lists of disturbance rows. Writing
 * streams the members in a fixed order through a JsonWriter. Reading first parses the whole text
 * into a json tree, then a Reader walks the tree, checking types and filling the result. The
 * Reader's methods answer false or null on failure and leave the reason in its `failure` field,
 * which the public functions return. A member added to the writing half therefore needs a matching
 * read in the other half to survive a round trip.
 */
#include "qor/io/trajectory_file.hpp"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <utility>

#include "qor/io/json_source_internal.hpp"
#include "qor/io/json_writer.hpp"
#include "qor/problem/sha256.hpp"

namespace qor::io {

namespace {

using json = nlohmann::json;
using simulation::StepRecord;

// The order is part of the logic: describe_run indexes this table with the variant index of the
// disturbance source, and Reader::document compares the position with 0 for the seed and 2 for the
// source and its flag. Index 2, for example, must stay "given".
constexpr const char* disturbance_kinds[] = {"random", "worst", "given"};

// The members depend on the kind: a seed for "random", a source and a flag for "given", and the
// kind alone for "worst". Reader::document requires the same members for the same kinds.
void write_disturbance(detail::JsonWriter& w, const DisturbanceDescription& d) {
  w.begin_object();
  w.key("kind");
  w.string(d.kind);
  if (d.kind == "random") {
    w.key("seed");
    w.count(d.seed);
  } else if (d.kind == "given") {
    w.key("source");
    w.string(d.source);
    w.key("outside_allowed");
    w.boolean(d.outside_allowed);
  }
  w.end_object();
}

void write_bool(detail::JsonWriter& w, const char* key, bool value) {
  w.key(key);
  w.boolean(value);
}

// Reading looks members up by name, so their order here shapes the text but not what can be read.
// Enumerators are written as words by using their value as an index into a name table, which must
// list the names in enumerator order.
void write_step(detail::JsonWriter& w, const StepRecord& s) {
  w.begin_object();
  w.key("step");
  w.count(s.step);
  w.key("state");
  w.numbers(s.state);
  w.key("state_objective");
  w.number(s.state_objective);
  w.key("source");
  w.string(simulation::step_source_names[static_cast<std::size_t>(s.source)]);
  w.key("plan_step");
  w.count(s.plan_step);
  w.key("plan");
  w.counts(s.plan);
  w.key("action_index");
  w.count(s.action_index);
  w.key("action");
  w.numbers(s.action);
  w.key("predicted_worst");
  w.number(s.predicted_worst);
  w.key("tube");
  w.begin_object();
  w.key("lower");
  w.begin_array();
  // The boxes are split into two parallel lists. Three boxes give three rows under "lower" and
  // then three under "upper"; Reader::step pairs row i of one with row i of the other, so both
  // loops must go through the tube in the same order.
  for (const auto& box : s.tube) w.numbers(box.lower);
  w.end_array();
  w.key("upper");
  w.begin_array();
  for (const auto& box : s.tube) w.numbers(box.upper);
  w.end_array();
  w.end_object();
  w.key("disturbance");
  w.numbers(s.disturbance);
  write_bool(w, "disturbance_outside", s.disturbance_outside);
  w.key("next_state");
  w.numbers(s.next_state);
  write_bool(w, "next_state_safe", s.next_state_safe);
  w.key("counts");
  w.begin_object();
  for (auto [key, value] : {std::pair{"plans", s.plans}, std::pair{"minimizing", s.minimizing},
                            std::pair{"candidates", s.candidates}, std::pair{"pruned", s.pruned},
                            std::pair{"rejected", s.rejected}}) {
    w.key(key);
    w.count(value);
  }
  w.end_object();
  w.key("solve_seconds");
  // Written as fractional seconds: a solve that took 1.5 ms becomes 0.0015.
  w.number(std::chrono::duration<double>(s.solve_time).count());
  w.end_object();
}

// Reads members in order and keeps the first failure with its JSON Pointer.
class Reader {
 public:
  Reader(std::string_view text, std::string source) : text_(text), source_(std::move(source)) {}

  // Empty until something fails. The public functions dereference it after any false or null
  // result, so a method that gives up must have set it first.
  std::optional<ReadError> failure;

  // Returns false so that a check can end with `return fail(...)`. A later call leaves the first
  // failure in place. The line and column are looked up from the pointer only now, so a successful
  // read never pays for that search.
  bool fail(const std::string& pointer, std::string message) {
    if (!failure) {
      failure = place(text_, source_, pointer, invalid_input("io.trajectory", std::move(message)));
    }
    return false;
  }
  // Appends the key as it is, without the escapes that JSON Pointer needs for '/' and '~'; the
  // member names passed in this code contain neither.
  static std::string at(const std::string& ptr, std::string_view key) { return ptr + "/" + std::string(key); }
  static std::string at(const std::string& ptr, std::size_t i) { return ptr + "/" + std::to_string(i); }

  // A missing member is reported at the object that should hold it, since it has no position
  // itself: without "steps_taken" the pointer is "", the root. The result points into the parsed
  // tree and is valid only while that tree lives.
  const json* member(const json& v, const std::string& ptr, const char* key) {
    if (!v.is_object()) {
      fail(ptr, "Expected an object");
      return nullptr;
    }
    const auto it = v.find(key);
    if (it == v.end()) {
      fail(ptr, std::string("Missing member \"") + key + "\"");
      return nullptr;
    }
    return &*it;
  }
  bool text(const json& v, const std::string& ptr, const char* key, std::string& out) {
    const json* m = member(v, ptr, key);
    if (m == nullptr) return false;
    if (!m->is_string()) return fail(at(ptr, key), "Expected a string");
    out = m->get<std::string>();
    return true;
  }
  // The library stores a non-negative integer as unsigned, so -1, 2.0 and "2" are all refused here
  // and no negative value can wrap round to a huge count.
  bool count(const json* m, const std::string& ptr, std::size_t& out) {
    if (!m->is_number_unsigned()) return fail(ptr, "Expected a count");
    out = m->get<std::size_t>();
    return true;
  }
  // Finds the member, then hands it to the overload above with the pointer extended by the key.
  // The paired overloads of number and numbers divide the work in the same way, which lets array
  // elements and named members share one check.
  bool count(const json& v, const std::string& ptr, const char* key, std::size_t& out) {
    const json* m = member(v, ptr, key);
    return m != nullptr && count(m, at(ptr, key), out);
  }
  // JSON has no NaN, so null is read as one. A caller that needs finite values has to test for
  // them afterwards, as read_disturbances does.
  bool number(const json* m, const std::string& ptr, double& out) {
    if (m->is_null()) {
      out = std::nan("");
      return true;
    }
    if (!m->is_number()) return fail(ptr, "Expected a number");
    out = m->get<double>();
    return true;
  }
  bool number(const json& v, const std::string& ptr, const char* key, double& out) {
    const json* m = member(v, ptr, key);
    return m != nullptr && number(m, at(ptr, key), out);
  }
  bool flag(const json& v, const std::string& ptr, const char* key, bool& out) {
    const json* m = member(v, ptr, key);
    if (m == nullptr) return false;
    if (!m->is_boolean()) return fail(at(ptr, key), "Expected true or false");
    out = m->get<bool>();
    return true;
  }
  bool numbers(const json* m, const std::string& ptr, std::vector<double>& out) {
    if (!m->is_array()) return fail(ptr, "Expected an array of numbers");
    // Sized once so that each element is read straight into its slot. When an element is refused,
    // the vector keeps its full size with only the earlier entries read, so the output is
    // meaningful only after a true result.
    out.resize(m->size());
    for (std::size_t i = 0; i < m->size(); ++i) {
      if (!number(&(*m)[i], at(ptr, i), out[i])) return false;
    }
    return true;
  }
  bool numbers(const json& v, const std::string& ptr, const char* key, std::vector<double>& out) {
    const json* m = member(v, ptr, key);
    return m != nullptr && numbers(m, at(ptr, key), out);
  }
  // Each row is read by numbers, so a bad entry is named by both indices, as in /actions/2/0. Rows
  // may differ in length, and an empty array gives no rows.
  bool rows(const json* m, const std::string& ptr, std::vector<std::vector<double>>& out) {
    if (!m->is_array()) return fail(ptr, "Expected an array of arrays of numbers");
    out.resize(m->size());
    for (std::size_t i = 0; i < m->size(); ++i) {
      if (!numbers(&(*m)[i], at(ptr, i), out[i])) return false;
    }
    return true;
  }
  // Yields the position of the word in the table, with exact, case-sensitive comparison. Callers
  // cast that position to an enumerator, so the table and the enumeration must keep the same
  // order. An unknown word leaves `out` untouched and is quoted in the message.
  template <std::size_t N>
  bool name(const json& v, const std::string& ptr, const char* key, const char* const (&names)[N], std::size_t& out) {
    std::string word;
    if (!text(v, ptr, key, word)) return false;
    for (std::size_t i = 0; i < N; ++i) {
      if (word == names[i]) {
        out = i;
        return true;
      }
    }
    return fail(at(ptr, key), "Unknown name \"" + word + "\"");
  }

  // Checks run in the order of the code, not of the text: a record lacking both "plan" and "step"
  // is reported for "plan". The output record may be partly filled when this returns false.
  bool step(const json& v, const std::string& ptr, StepRecord& s) {
    std::size_t source = 0;
    const json* plan = member(v, ptr, "plan");
    if (plan == nullptr) return false;
    if (!plan->is_array()) return fail(at(ptr, "plan"), "Expected an array of counts");
    s.plan.resize(plan->size());
    for (std::size_t i = 0; i < plan->size(); ++i) {
      if (!count(&(*plan)[i], at(at(ptr, "plan"), i), s.plan[i])) return false;
    }
    if (!count(v, ptr, "step", s.step) || !numbers(v, ptr, "state", s.state) ||
        !number(v, ptr, "state_objective", s.state_objective) || !name(v, ptr, "source", simulation::step_source_names, source) ||
        !count(v, ptr, "plan_step", s.plan_step) || !count(v, ptr, "action_index", s.action_index) ||
        !numbers(v, ptr, "action", s.action) || !number(v, ptr, "predicted_worst", s.predicted_worst)) {
      return false;
    }
    s.source = static_cast<simulation::StepSource>(source);
    const json* tube = member(v, ptr, "tube");
    if (tube == nullptr) return false;
    std::vector<std::vector<double>> lower, upper;
    const std::string tube_ptr = at(ptr, "tube");
    const json* lo = member(*tube, tube_ptr, "lower");
    if (lo == nullptr || !rows(lo, at(tube_ptr, "lower"), lower)) return false;
    const json* hi = member(*tube, tube_ptr, "upper");
    if (hi == nullptr || !rows(hi, at(tube_ptr, "upper"), upper)) return false;
    // Must come before the pairing loop, which uses the index of a lower row for the upper list
    // too. Three lower rows with two upper ones would otherwise read past the end.
    if (lower.size() != upper.size()) return fail(at(tube_ptr, "upper"), "Expected as many upper as lower bounds");
    s.tube.clear();
    // The rows are moved into the boxes, so both lists hold only emptied vectors afterwards.
    for (std::size_t i = 0; i < lower.size(); ++i) s.tube.push_back({std::move(lower[i]), std::move(upper[i])});
    if (!numbers(v, ptr, "disturbance", s.disturbance) || !flag(v, ptr, "disturbance_outside", s.disturbance_outside) ||
        !numbers(v, ptr, "next_state", s.next_state) || !flag(v, ptr, "next_state_safe", s.next_state_safe)) {
      return false;
    }
    const json* counts = member(v, ptr, "counts");
    const std::string counts_ptr = at(ptr, "counts");
    if (counts == nullptr || !count(*counts, counts_ptr, "plans", s.plans) ||
        !count(*counts, counts_ptr, "minimizing", s.minimizing) || !count(*counts, counts_ptr, "candidates", s.candidates) ||
        !count(*counts, counts_ptr, "pruned", s.pruned) || !count(*counts, counts_ptr, "rejected", s.rejected)) {
      return false;
    }
    double seconds = 0.0;
    if (!number(v, ptr, "solve_seconds", seconds)) return false;
    s.solve_time = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::duration<double>(seconds));
    return true;
  }

  // The schema is checked before anything else, so a file of another format is refused for its
  // schema and not for some member it happens to lack. Expects a fresh document, because labels
  // are appended to whatever is already there.
  bool document(const json& root, TrajectoryDocument& d) {
    std::string schema;
    if (!text(root, "", "schema", schema)) return false;
    if (schema != trajectory_schema) return fail("/schema", "Unknown schema \"" + schema + "\"; expected \"qor.trajectory/1\"");
    std::size_t method = 0;
    if (!text(root, "", "problem_id", d.problem_id) || !text(root, "", "request_id", d.request_id) ||
        !text(root, "", "problem_sha256", d.problem_sha256) || !name(root, "", "method", simulation::method_names, method)) {
      return false;
    }
    d.method = static_cast<simulation::Method>(method);
    const json* dist = member(root, "", "disturbance");
    std::size_t kind = 0;
    if (dist == nullptr || !name(*dist, "/disturbance", "kind", disturbance_kinds, kind)) return false;
    d.disturbance.kind = disturbance_kinds[kind];
    // Read into a local of the type that count expects, then assigned to the document. It stays 0
    // for the kinds that have no seed, and a "seed" member present there is not looked at.
    std::size_t seed = 0;
    if (kind == 0 && !count(*dist, "/disturbance", "seed", seed)) return false;
    d.disturbance.seed = seed;
    if (kind == 2 && (!text(*dist, "/disturbance", "source", d.disturbance.source) ||
                      !flag(*dist, "/disturbance", "outside_allowed", d.disturbance.outside_allowed))) {
      return false;
    }
    if (!count(root, "", "horizon", d.horizon) || !count(root, "", "steps_requested", d.steps_requested)) return false;
    const json* labels = member(root, "", "labels");
    if (labels == nullptr) return false;
    if (!labels->is_array()) return fail("/labels", "Expected an array of strings");
    for (std::size_t i = 0; i < labels->size(); ++i) {
      if (!(*labels)[i].is_string()) return fail(at("/labels", i), "Expected a string");
      d.labels.push_back((*labels)[i].get<std::string>());
    }
    const json* actions = member(root, "", "actions");
    if (actions == nullptr || !rows(actions, "/actions", d.actions)) return false;
    const json* safe = member(root, "", "safe");
    if (safe == nullptr) return false;
    // Only the type is checked and the contents are not kept. This is why write_trajectory takes
    // the safe set as a separate argument, which a caller rewriting a document it has read must
    // supply again.
    if (!safe->is_object()) return fail("/safe", "Expected an object");
    const json* steps = member(root, "", "steps");
    if (steps == nullptr) return false;
    if (!steps->is_array()) return fail("/steps", "Expected an array of steps");
    auto& t = d.trajectory;
    // All records are created first and each is then filled in place, so the pointer /steps/i and
    // the slot i refer to the same step.
    t.steps.resize(steps->size());
    for (std::size_t i = 0; i < steps->size(); ++i) {
      if (!step((*steps)[i], at("/steps", i), t.steps[i])) return false;
    }
    std::size_t ending = 0;
    if (!count(root, "", "steps_taken", t.steps_taken) || !name(root, "", "ending", simulation::ending_names, ending) ||
        !flag(root, "", "interrupted", d.interrupted) || !text(root, "", "message", t.message) ||
        !numbers(root, "", "final_state", t.final_state) || !number(root, "", "final_objective", t.final_objective)) {
      return false;
    }
    t.ending = static_cast<simulation::Ending>(ending);
    bool complete = false;
    if (!flag(root, "", "complete", complete)) return false;
    // The writer derives "complete" from the ending, so the two can disagree only in a text that
    // was changed or produced elsewhere. Either mismatch is refused: false with a completed
    // ending, or true with another one.
    if (complete != (t.ending == simulation::Ending::completed)) return fail("/complete", "Contradicts the ending");
    return true;
  }

 private:
  // A view, not a copy: the caller's text must outlive the Reader, since fail searches it for the
  // position.
  std::string_view text_;
  std::string source_;
};

// The shared parser: bounded nesting, duplicate keys refused, positions of every failure.
std::optional<json> parse(std::string_view text, std::string source, Reader& reader) {
  auto parsed = detail::parse_json(text);
  if (auto* f = std::get_if<detail::ParseFailure>(&parsed)) {
    // Filled directly instead of through fail, because the parser already knows the line, the
    // column and its own diagnostic; there is no tree yet to point into.
    reader.failure = ReadError{std::move(source), std::move(f->pointer), f->position.line, f->position.column,
                               std::move(f->diagnostic)};
    return std::nullopt;
  }
  // Moved out of the variant so that a large tree is not copied.
  return std::get<json>(std::move(parsed));
}

}  // namespace

std::string sha256_hex(std::string_view bytes) {
  const auto digest = problem::sha256(std::as_bytes(std::span<const char>(bytes.data(), bytes.size())));
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  // Each byte gives two digits, high half first: 0xba gives digits[11] and digits[10], "ba".
  // Leading zeros are kept, so the length is always twice that of the digest.
  for (const auto byte : digest) {
    out += digits[byte >> 4];
    out += digits[byte & 0xf];
  }
  return out;
}

// Fills in what is known before or apart from the outcome. The trajectory and the `interrupted`
// flag are left for the caller to set. The hash is stored as given, and the source name is used
// only when the disturbances are given ones.
TrajectoryDocument describe_run(const planning::FiniteMinimaxProblem& problem,
                                const simulation::SimulationOptions& options, std::string problem_sha256,
                                std::string disturbance_source) {
  TrajectoryDocument d;
  d.problem_id = problem.problem_id;
  d.request_id = problem.request_id;
  d.problem_sha256 = std::move(problem_sha256);
  d.method = options.method;
  // The variant index picks the word, so the table must follow the order of the variant's
  // alternatives.
  d.disturbance.kind = disturbance_kinds[options.disturbance.index()];
  if (const auto* random = std::get_if<simulation::RandomDisturbance>(&options.disturbance)) d.disturbance.seed = random->seed;
  if (const auto* given = std::get_if<simulation::GivenDisturbance>(&options.disturbance)) {
    d.disturbance.source = std::move(disturbance_source);
    d.disturbance.outside_allowed = given->allow_outside;
  }
  d.horizon = problem.system.horizon();
  d.steps_requested = options.steps;
  d.labels = problem.initial.stored_description().labels;
  d.actions = problem.actions;
  return d;
}

// Does not validate the document; the method and the ending are used directly as table indices and
// must be proper enumerators.
std::string write_trajectory(const TrajectoryDocument& d, const sets::Set& safe) {
  const auto& t = d.trajectory;
  detail::JsonWriter w;
  w.begin_object();
  w.key("schema");
  w.string(trajectory_schema);
  w.key("problem_id");
  w.string(d.problem_id);
  w.key("request_id");
  w.string(d.request_id);
  w.key("problem_sha256");
  w.string(d.problem_sha256);
  w.key("method");
  w.string(simulation::method_names[static_cast<std::size_t>(d.method)]);
  w.key("disturbance");
  write_disturbance(w, d.disturbance);
  w.key("horizon");
  w.count(d.horizon);
  w.key("steps_requested");
  w.count(d.steps_requested);
  w.key("labels");
  w.begin_array();
  for (const auto& label : d.labels) w.string(label);
  w.end_array();
  w.key("actions");
  w.matrix_rows(d.actions);
  w.key("safe");
  detail::write_set(w, safe);
  w.key("steps");
  w.begin_array();
  for (const auto& s : t.steps) write_step(w, s);
  w.end_array();
  w.key("steps_taken");
  w.count(t.steps_taken);
  w.key("ending");
  w.string(simulation::ending_names[static_cast<std::size_t>(t.ending)]);
  // Derived from the ending and not stored in the document, so the two agree in every text written
  // here.
  write_bool(w, "complete", t.ending == simulation::Ending::completed);
  write_bool(w, "interrupted", d.interrupted);
  w.key("message");
  w.string(t.message);
  w.key("final_state");
  w.numbers(t.final_state);
  w.key("final_objective");
  w.number(t.final_objective);
  w.end_object();
  return w.take();
}

TrajectoryReadResult read_trajectory(std::string_view text, std::string source) {
  // The Reader takes its own copy of the source name, which has to happen before parse is given
  // the original by move.
  Reader reader(text, source);
  TrajectoryDocument d;
  if (auto root = parse(text, std::move(source), reader); root && reader.document(*root, d)) return d;
  // Reached only when parsing or the walk through the tree failed, and both record the reason
  // first, so the optional holds a value. The half-filled document is dropped.
  return *reader.failure;
}

// Uses the same parser and Reader as trajectories, so positions and messages have the same form.
// An empty "disturbances" array is accepted and gives an empty list.
DisturbanceReadResult read_disturbances(std::string_view text, std::string source) {
  Reader reader(text, source);
  std::vector<std::vector<double>> rows;
  const auto root = parse(text, std::move(source), reader);
  if (!root) return *reader.failure;
  std::string schema;
  if (!reader.text(*root, "", "schema", schema)) return *reader.failure;
  if (schema != disturbances_schema) {
    reader.fail("/schema", "Unknown schema \"" + schema + "\"; expected \"qor.disturbances/1\"");
    return *reader.failure;
  }
  const json* list = reader.member(*root, "", "disturbances");
  if (list == nullptr || !reader.rows(list, "/disturbances", rows)) return *reader.failure;
  // A second pass is needed because rows lets null through as NaN. It goes row by row and stops at
  // the first bad entry: [[0.1], [null]] fails at k = 1, j = 0, reported as /disturbances/1/0.
  for (std::size_t k = 0; k < rows.size(); ++k) {
    for (std::size_t j = 0; j < rows[k].size(); ++j) {
      if (!std::isfinite(rows[k][j])) {
        reader.fail("/disturbances/" + std::to_string(k) + "/" + std::to_string(j), "Expected a finite number");
        return *reader.failure;
      }
    }
  }
  return rows;
}

}  // namespace qor::io
