/*
 * Runs a closed-loop simulation from the command line and turns its result into a trajectory
 * document and an exit status. The arguments are parsed first, without opening any file; then the
 * problem is read into memory, and those same bytes are parsed and later hashed into the document.
 * Command-line choices and the file's tolerances are combined into the options and control handed
 * to the simulator, which reports each step through a callback. A refusal at any stage prints to
 * standard error and returns before a document is written, while a run that starts and ends early
 * still has its trajectory written.
 */
#include "cli/simulate/simulate_main.hpp"

#include <charconv>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <sstream>

#include "cli/support/support.hpp"
#include "qor/io/trajectory_file.hpp"
#include "qor/numeric/float_environment.hpp"

namespace qor::cli {

namespace {

// Reads an unsigned whole number that must fill the entire text. The check of the first character
// refuses empty text, signs and spaces; the end check refuses "12x", where parsing stops at the x;
// and a number too large for T comes back as an error code.
template <class T>
bool whole(std::string_view digits, T& out) {
  if (digits.empty() || digits.front() < '0' || digits.front() > '9') return false;
  const auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), out);
  return ec == std::errc{} && end == digits.data() + digits.size();
}

// Like whole(), the text must be consumed to its end. from_chars also accepts "inf" and "nan", so
// finiteness is tested separately. The output may already be changed when the result is false, as
// with "12x".
bool real(std::string_view text, double& out) {
  if (text.empty()) return false;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), out);
  return ec == std::errc{} && end == text.data() + text.size() && std::isfinite(out);
}

// Returns nothing on success and a message on failure; the output is assigned only on success.
std::optional<std::string> read_bytes(const std::string& path, std::string& out) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return path + ": cannot be opened";
  std::ostringstream buffer;
  // For an empty file this sets the failure flag of the buffer, not of the input, so an empty file
  // is read as empty text and left to the parser to refuse.
  buffer << in.rdbuf();
  if (in.bad()) return path + ": cannot be read";
  out = std::move(buffer).str();
  return std::nullopt;
}

// The option a refusal of the simulation's own checks is about.
std::string subject(const std::string& field, const SimulateCommandLine& line) {
  if (field == "simulation.steps") return "--steps";
  if (field == "simulation.threads") return "--threads";
  // The initial state has two possible sources, so the answer depends on whether the option was
  // given.
  if (field == "simulation.initial_state") return line.initial ? "--initial" : line.problem_path + " at /initial";
  // The trailing dot separates entries of the given sequence, which come from the disturbance
  // file, from the bare field below, which is about the problem's own disturbance.
  if (field.starts_with("simulation.disturbance.")) return "--disturbance " + line.disturbance_path;
  if (field == "simulation.disturbance") return line.problem_path + " at /disturbance";
  if (field == "simulation.time_varying") return line.problem_path + " at /system";
  if (field == "simulation.horizon") return line.problem_path + " at /system/stages";
  if (field == "simulation.actions") return line.problem_path + " at /actions";
  // Other fields are looked up as search fields; one without a pointer is blamed on the problem
  // file as a whole.
  const std::string pointer = io::pointer_for_search_field(field);
  return pointer.empty() ? line.problem_path : line.problem_path + " at " + pointer;
}

std::string show(const std::vector<double>& x) {
  std::string out = "[";
  for (std::size_t i = 0; i < x.size(); ++i) {
    char buffer[32];
    // Six significant digits with a sign, an exponent and the separator take at most 15
    // characters, so 32 is enough for any finite value.
    std::snprintf(buffer, sizeof buffer, "%s%.6g", i == 0 ? "" : ", ", x[i]);
    out += buffer;
  }
  return out + "]";
}

}  // namespace

// Returns either the filled command line or the text of the first error. The flags below record
// which options were seen where the field has a default and cannot tell; optional fields answer
// that themselves.
std::variant<SimulateCommandLine, std::string> parse_simulate_command_line(std::span<const char* const> args) {
  SimulateCommandLine line;
  bool have_problem = false, have_steps = false, have_disturbance = false, have_method = false;
  for (std::size_t i = 0; i < args.size(); ++i) {
    const std::string_view arg = args[i];
    // Advances the loop index, so it may be called only once per option. It takes the next
    // argument whatever it looks like: "--steps --quiet" fails as a bad number instead of treating
    // --quiet as an option.
    const auto value = [&]() -> const char* { return i + 1 < args.size() ? args[++i] : nullptr; };
    const auto twice = [&](bool seen) { return seen ? std::optional<std::string>(std::string(arg) + " given twice") : std::nullopt; };
    if (arg == "--help" || arg == "-h") {
      // The loop goes on after this, so "--help --steps 0" still reports the bad step count.
      line.help = true;
    } else if (arg == "--quiet") {
      if (auto e = twice(line.quiet)) return *e;
      line.quiet = true;
    } else if (arg == "--allow-outside-disturbances") {
      if (auto e = twice(line.allow_outside)) return *e;
      line.allow_outside = true;
    } else if (arg == "--steps") {
      if (auto e = twice(have_steps)) return *e;
      const char* text = value();
      if (text == nullptr || !whole(std::string_view(text), line.steps) || line.steps == 0 ||
          line.steps > simulation::max_steps) {
        return "--steps needs a whole number from 1 to " + std::to_string(simulation::max_steps) +
               (text == nullptr ? std::string() : ", not \"" + std::string(text) + "\"");
      }
      have_steps = true;
    } else if (arg == "--threads") {
      if (auto e = twice(line.threads.has_value())) return *e;
      const char* text = value();
      // Parsed into a local so that the optional stays empty unless the text is valid. Zero is
      // accepted here, unlike for --steps.
      std::size_t n = 0;
      if (text == nullptr || !whole(std::string_view(text), n)) {
        return "--threads needs a nonnegative whole number" +
               (text == nullptr ? std::string() : ", not \"" + std::string(text) + "\"");
      }
      line.threads = n;
    } else if (arg == "--method") {
      if (auto e = twice(have_method)) return *e;
      const char* text = value();
      // A string_view must not be built from a null pointer, so a missing value becomes empty
      // text, which matches neither name and ends in the error.
      const std::string_view name = text == nullptr ? "" : text;
      if (name == "pruned") {
        line.method = simulation::Method::pruned;
      } else if (name == "exhaustive") {
        line.method = simulation::Method::exhaustive;
      } else {
        return "--method needs exhaustive or pruned" + (text == nullptr ? std::string() : ", not \"" + std::string(name) + "\"");
      }
      have_method = true;
    } else if (arg == "--disturbance") {
      if (auto e = twice(have_disturbance)) return *e;
      const char* text = value();
      const std::string_view choice = text == nullptr ? "" : text;
      if (choice == "worst") {
        line.disturbance = SimulateCommandLine::Disturbance::worst;
      } else if (choice.starts_with("random:")) {
        line.disturbance = SimulateCommandLine::Disturbance::random;
        // 7 is the length of "random:". The upper end in the message is 2^64 - 1; an empty seed is
        // refused by whole().
        if (!whole(choice.substr(7), line.seed)) {
          return "--disturbance random:SEED needs a seed from 0 to 18446744073709551615, not \"" +
                 std::string(choice.substr(7)) + "\"";
        }
      } else if (choice.starts_with("file:") && choice.size() > 5) {
        line.disturbance = SimulateCommandLine::Disturbance::file;
        line.disturbance_path = choice.substr(5);
      } else {
        return "--disturbance needs random:SEED, worst or file:W.json" +
               (text == nullptr ? std::string() : ", not \"" + std::string(choice) + "\"");
      }
      have_disturbance = true;
    } else if (arg == "--initial") {
      if (auto e = twice(line.initial.has_value())) return *e;
      const char* text = value();
      if (text == nullptr) return std::string("--initial needs the coordinates, separated by commas");
      std::vector<double> x;
      std::string_view rest = text;
      while (true) {
        // With "-5,-2" the first pass takes "-5" and leaves "-2"; the second finds no comma, takes
        // all that is left and stops. A trailing comma leaves an empty last piece, which real()
        // refuses.
        const auto comma = rest.find(',');
        double v = 0;
        if (!real(rest.substr(0, comma), v)) {
          return "--initial needs finite numbers separated by commas, not \"" + std::string(text) + "\"";
        }
        x.push_back(v);
        if (comma == std::string_view::npos) break;
        rest = rest.substr(comma + 1);
      }
      line.initial = std::move(x);
    } else if (arg == "--output") {
      if (auto e = twice(line.output.has_value())) return *e;
      if (auto e = take_file_name(arg, value(), line.output)) return *e;
    } else if (auto e = take_problem_file(arg, have_problem, line.problem_path)) {
      return *e;
    }
  }
  // Help is returned before the required arguments are checked, so it works without a problem file
  // or steps.
  if (line.help) return line;
  if (!have_problem) return std::string("no problem file");
  if (!have_steps) return std::string("--steps is required");
  // Checked after the loop so that the two options can come in either order.
  if (line.allow_outside && line.disturbance != SimulateCommandLine::Disturbance::file) {
    return std::string("--allow-outside-disturbances applies to --disturbance file:W.json only");
  }
  return line;
}

int simulate_main(int argc, const char* const* argv) {
  // With the signal ignored, writing to a closed pipe fails with an error the program can report
  // instead of ending the process.
  std::signal(SIGPIPE, SIG_IGN);
  // argc may be 0, in which case argv + 1 must not be formed; an empty span is used instead.
  const std::span<const char* const> args =
      argc > 1 ? std::span<const char* const>(argv + 1, static_cast<std::size_t>(argc - 1)) : std::span<const char* const>();
  auto parsed = parse_simulate_command_line(args);
  if (const auto* error = std::get_if<std::string>(&parsed)) {
    std::fprintf(stderr, "qor-simulate: %s\n%s\n", error->c_str(), simulate_usage);
    return exit_usage;
  }
  const SimulateCommandLine line = std::get<SimulateCommandLine>(std::move(parsed));
  if (line.help) {
    std::printf("%s\n", simulate_usage);
    return exit_solved;
  }
  Interrupt interrupt;
  // A named object, so the guard holds until the function returns and covers the reading, the
  // simulation and the writing.
  const numeric::FloatEnvironmentGuard environment;

  std::string text;
  if (auto failure = read_bytes(line.problem_path, text)) {
    std::fprintf(stderr, "qor-simulate: %s\n", failure->c_str());
    return exit_invalid;
  }
  io::ReadResult read = io::read_problem(text, line.problem_path);
  if (const auto* error = std::get_if<io::ReadError>(&read)) {
    std::fprintf(stderr, "%s\n", io::to_string(*error).c_str());
    return exit_invalid;
  }
  // A reference into the variant above, which therefore has to stay alive and unmoved until the
  // end of the run.
  const io::ProblemFile& file = std::get<io::ProblemFile>(read);

  simulation::SimulationOptions options;
  options.steps = line.steps;
  options.method = line.method;
  // Presence decides, not the value: an explicit "--threads 0" also overrides the file.
  options.search.threads = line.threads.value_or(file.search.threads);
  options.initial_state = line.initial;
  if (line.disturbance == SimulateCommandLine::Disturbance::worst) {
    options.disturbance = simulation::WorstDisturbance{};
  } else if (line.disturbance == SimulateCommandLine::Disturbance::random) {
    options.disturbance = simulation::RandomDisturbance{line.seed};
  } else {
    std::string w;
    if (auto failure = read_bytes(line.disturbance_path, w)) {
      std::fprintf(stderr, "qor-simulate: --disturbance: %s\n", failure->c_str());
      return exit_invalid;
    }
    auto sequence = io::read_disturbances(w, line.disturbance_path);
    if (const auto* error = std::get_if<io::ReadError>(&sequence)) {
      std::fprintf(stderr, "%s\n", io::to_string(*error).c_str());
      return exit_invalid;
    }
    options.disturbance = simulation::GivenDisturbance{std::get<0>(std::move(sequence)), line.allow_outside};
  }

  planning::RunControl control;
  control.stop_token = interrupt.token();
  control.absolute_tolerance = file.search.absolute_tolerance;
  control.relative_tolerance = file.search.relative_tolerance;
  // Step lines are meant for someone watching, so they are left out when standard error goes to a
  // file or pipe; the final summary depends on --quiet alone.
  const bool chatty = !line.quiet && is_terminal(stderr);
  const auto progress = [&](const simulation::StepRecord& s) {
    if (!chatty) return;
    std::fprintf(stderr, "step %zu/%zu: %s action %s, predicted worst %.6g, %.3f s\n", s.step + 1, line.steps,
                 simulation::step_source_names[static_cast<std::size_t>(s.source)], show(s.action).c_str(),
                 s.predicted_worst, std::chrono::duration<double>(s.solve_time).count());
  };
  auto outcome = simulation::simulate(file.problem, file.limits, control, options, progress);
  if (const auto* refused = std::get_if<Diagnostic>(&outcome)) {
    std::fprintf(stderr, "qor-simulate: %s: %s\n", subject(refused->field, line).c_str(), refused->message.c_str());
    return exit_invalid;
  }
  // The hash is taken over the bytes that were parsed, not over a second read, so it matches the
  // problem that was run even if the file has changed since.
  io::TrajectoryDocument document = io::describe_run(file.problem, options, io::sha256_hex(text), line.disturbance_path);
  document.trajectory = std::get<simulation::Trajectory>(std::move(outcome));
  // Both conditions are needed: a signal that arrives after the last step leaves the ending as
  // completed, and the run is then not reported as interrupted.
  document.interrupted = interrupt.interrupted() && document.trajectory.ending == simulation::Ending::stopped;
  if (auto failure = write_output(line.output, io::write_trajectory(document, file.problem.safe[1]))) {
    std::fprintf(stderr, "qor-simulate: %s\n", failure->c_str());
    return exit_invalid;
  }
  const auto& t = document.trajectory;
  if (!line.quiet) {
    double solve = 0.0;
    std::size_t tails = 0;
    for (const auto& s : t.steps) {
      solve += std::chrono::duration<double>(s.solve_time).count();
      if (s.source == simulation::StepSource::tail) ++tails;
    }
    // The summary goes to standard error, which keeps it apart from a document written to standard
    // output.
    std::fprintf(stderr, "%s: %s after %zu of %zu steps (%zu on a tail), final state %s, objective %.6g, solves %.3f s\n",
                 line.problem_path.c_str(), simulation::ending_names[static_cast<std::size_t>(t.ending)], t.steps_taken,
                 line.steps, tails, show(t.final_state).c_str(), t.final_objective, solve);
    if (!t.message.empty()) std::fprintf(stderr, "%s\n", t.message.c_str());
  }
  // Tested before the switch because an interrupted run also has the ending stopped, which would
  // otherwise give exit_invalid.
  if (document.interrupted) return exit_interrupted;
  switch (t.ending) {
    case simulation::Ending::completed: return exit_solved;
    case simulation::Ending::no_tail: return exit_no_tail;
    case simulation::Ending::stopped:
    // A stop without an interrupt and a failure share the status returned after the switch.
    case simulation::Ending::failed: break;
  }
  return exit_invalid;
}

}  // namespace qor::cli
